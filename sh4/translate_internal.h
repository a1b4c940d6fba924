// What the files of the SH-4 translator share: the register-block words the
// inline code names and the small helpers every part of it uses. Only the
// translator's own files include this.
#pragma once

#include <cstdint>

#include "sh4/translate.h"

namespace vesk::sh4 {

using namespace x64;

// Register-block words the inline code names.
enum : uint32_t {
  w_r0 = 0,
  w_pc = 16,
  w_pr = 17,
  w_gbr = 18,
  w_mach = 21,
  w_macl = 22,
  w_sr = 26,
  w_t = 27,
  w_fr0 = 36,
  w_xf0 = 52,
  w_fpul = 68,
  w_fpscr = 69,
  w_cycles_left = 71,
  // Not a register-block word: the loop check's counter a self-loop's step
  // steps (the back-off plus one while its block is the watched head, else
  // the countdown), held in a caching register with cycles_left across the
  // trips.
  w_loop_counter = 0xFE,
  no_word = ~0u,
};

constexpr uint32_t fpscr_pr = 1u << 19;
constexpr uint32_t fpscr_sz = 1u << 20;

// With SZ set a floating-point register number names a pair: DRn for an
// even number, XDn-1 for an odd one; the lower word sits at the lower address.
constexpr uint32_t pair_word(uint32_t r) { return (r & 0xE) + ((r & 1) ? w_xf0 : w_fr0); }

// Where a member of the CPU lies from its start (translated code reaches it off rbx).
inline uint32_t offset_in(const Sh4Core& cpu, const void* member) {
  return uint32_t(static_cast<const uint8_t*>(member) - reinterpret_cast<const uint8_t*>(&cpu));
}

// The inline form of an op's row.
inline InlineOp inline_op_of(Sh4Core::ChainedHandler handler) { return InlineOp(inline_id_of(handler)); }
constexpr bool between(InlineOp id, InlineOp first, InlineOp last) { return id >= first && id <= last; }

// The register words (R0-R15 as bits 0-15, GBR as bit 18) an op may write;
// ~0 for branches, handler-only ops and anything not known to leave them.
uint32_t span_writes(const Sh4::Op& op, InlineOp id);

// The returning form of an op, which its handler calls and slow paths call.
inline Sh4Core::ReturningHandler twin(Sh4Core& cpu, const Sh4::Op& op) {
  const Sh4Core::ReturningHandler h = returning_handler_of(op.handler);
  if (!h) cpu.fail("an op without a returning form cannot be translated", op.index);
  return h;
}

}  // namespace vesk::sh4
