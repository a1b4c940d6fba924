// What the ARM7 translator's files share: the maps of emitted moves,
// operations and shifts, the RAM operand, the page tables of blocks, the RAM
// window's test and the remembered loop's tests.
#pragma once

#include "hostcode/x64.h"
#include "sound/arm7/arm7_internal.h"

namespace vesk::arm7 {

// The ARM-register index map of emitted moves, and the ALU map of emitted operations.
constexpr x64::Reg32 index_map[4] = {x64::eax, x64::ecx, x64::edx, x64::r8d};
enum AluOperation : uint8_t { alu_add, alu_adc, alu_sub, alu_sbb, alu_and, alu_or, alu_xor };
constexpr x64::Alu alu_map[7] = {x64::Alu::add, x64::Alu::adc,  x64::Alu::sub, x64::Alu::sbb,
                                 x64::Alu::and_, x64::Alu::or_, x64::Alu::xor_};
// Index-map positions.
constexpr uint8_t ix_eax = 0, ix_ecx = 1, ix_edx = 2, ix_r8d = 3;
// The shift map: SHL, SHR, SAR, ROR for LSL, LSR, ASR, ROR.
constexpr x64::Shift shift_map[4] = {x64::Shift::shl, x64::Shift::shr, x64::Shift::sar, x64::Shift::ror};

// [r8 + r13 + displacement]: RAM at the masked address in r8d.
constexpr x64::Mem in_ram(uint32_t displacement) {
  return x64::mem(x64::r8, x64::r13, 1, int32_t(displacement));
}

inline bool in_window(const Arm7& core, uint32_t address) {
  return address < core.ram_size && address < 0x800000 && (address & core.ram_mask) < 0x800000;
}

inline uint32_t* map_slot(Arm7& core, uint32_t address) {
  auto& page = Arm7::Inside(core).block_map()[address >> 12];
  return page ? &page[(address >> 2) & 0x3FF] : nullptr;
}

// The page's block map and block lengths, made (zeroed) when missing.
void make_tables(Arm7& core, uint32_t address);

inline uint32_t block_length(Arm7& core, uint32_t address) {
  const auto& page = Arm7::Inside(core).block_lengths()[address >> 12];
  return page ? page[(address >> 2) & 0x3FF] : 0;
}

inline bool at_loop_start(const Arm7& core, uint32_t pc) {
  const Arm7::Idle& idle = core.idle();
  return pc == idle.start_snapshot.pc || (idle.held && pc == idle.held_snapshot.pc);
}

// The block of `length` instructions at `start` holds a loop's start after its first instruction.
inline bool holds_loop_start(const Arm7& core, uint32_t start, uint32_t length) {
  const Arm7::Idle& idle = core.idle();
  const auto inside = [&](uint32_t x) { return x > start && x < start + 4 * length; };
  return inside(idle.start_snapshot.pc) || (idle.held && inside(idle.held_snapshot.pc));
}

// The remembered loop's countdown after `run` more instructions.
inline void count_down(Arm7& core, uint64_t run) {
  Arm7::Idle& idle = core.idle();
  if (idle.remembered_countdown <= run || idle.remembered_misses >= 16)
    idle.remembered_loop = false;
  else
    idle.remembered_countdown -= uint32_t(run);
}

}  // namespace vesk::arm7
