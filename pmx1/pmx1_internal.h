// What the PMX1's instruction files share: the two handler forms, register
// access, the condition test, the ALU with its flags, and the decode tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "pmx1/pmx1.h"

namespace vesk {

// A handler is written once as a template on its form. The step form hands
// back 0 to go on; the chained form hands back go_on, and the chain's loop
// (Pmx1Core::run_chain) goes on with the next entry: a chain of any length
// runs in constant stack without relying on tail calls.
constexpr int pmx1_go_on = -1;

int pmx1_not_emulated(Pmx1Core& core, const Pmx1Entry* entry, unsigned thread);
int pmx1_end_of_block(Pmx1Core& core, const Pmx1Entry* entry, unsigned thread);

namespace pmx1 {

struct Step {
  static constexpr int go_on = 0;
};
struct Chained {
  static constexpr int go_on = pmx1_go_on;
};

// The inline forms of the translator, one per kind that has one.
enum class Inline : uint8_t {
  none, nop, alu_imm, load_imm, alu_reg, move_reg, alu_imm_any, cond_alu_imm, cond_alu_reg, cond_shift,
  compare_imm, compare_reg, cond_compare, branch, move, exchange, implicit, load_store,
};

// One row per kind: its name for the tests and the inline form the
// translator gives it (or none: a call of the step handler).
struct KindRow {
  uint8_t kind;
  const char* text;
  Inline inline_form;
};
extern const KindRow kind_rows[26];

// The handlers' twin tables (decode.cpp): main by 16 x form + condition and
// 432 + op for kind 8, the ALU tables by op + 7 x F.
struct HandlerPair {
  Pmx1Handler chained, step;
};
constexpr unsigned main_size = 435;
extern const std::array<HandlerPair, main_size> main_table;
extern const std::array<HandlerPair, 14> immediate_alu_table;
extern const std::array<HandlerPair, 14> register_alu_table;

// Main-table forms.
constexpr unsigned form_move = 0, form_implicit = 9, form_jump = 10, form_exchange = 11, form_branch = 12,
                   form_compare = 13, form_test = 14, form_shift = 15, form_alu_reg = 17, form_alu_imm = 22,
                   form_any_imm = 432;

constexpr bool valid_condition(unsigned code) {
  return code == 0 || code == 1 || code == 2 || code == 9 || code == 11 || code == 12 || code == 13;
}

// Whether condition `Code` holds for a thread's flags; the never slots of the
// codes without a meaning never hold.
template <unsigned Code>
inline bool holds(const Pmx1Core& core, unsigned thread) {
  if constexpr (Code == 0) {
    (void)core, (void)thread;
    return true;
  } else if constexpr (!valid_condition(Code)) {
    (void)core, (void)thread;
    return false;
  } else {
    return (condition_mask(Code) >> (core.state.flags[thread] & 15)) & 1;
  }
}

inline uint32_t& reg(Pmx1Core& core, unsigned group, unsigned index) {
  return core.state.registers[(group - 1) & 3][index & 31];
}

// Address register n: registers 0-15 of group 3, then of group 4; the
// step and index registers of an address register sit in its group.
inline uint32_t& address_reg(Pmx1Core& core, unsigned n) {
  n &= 31;
  return n < 16 ? core.state.registers[2][n] : core.state.registers[3][n - 16];
}
inline uint32_t& partner_reg(Pmx1Core& core, unsigned n, unsigned index) {
  return core.state.registers[2 + ((n >> 4) & 1)][index & 15];
}

inline uint32_t read_vram32(const Pmx1Core& core, uint32_t offset) {
  uint32_t w;
  std::memcpy(&w, core.vram + offset, 4);
  return w;
}

// Ops 0 add, 1 subtract, 2 and, 3 or, 4 exclusive or, 5 shift left, 6 logical
// shift right (the amount 0-31).
inline uint32_t alu(unsigned op, uint32_t a, uint32_t b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a & b;
    case 3: return a | b;
    case 4: return a ^ b;
    case 5: return a << (b & 31);
    default: return a >> (b & 31);
  }
}

// The flags word (bit 0 V, 1 C, 2 Z, 3 N) after op on a and b gave r.
inline uint32_t flags_after(unsigned op, uint32_t a, uint32_t b, uint32_t r, uint32_t old) {
  uint32_t f = ((r >> 31) << 3) | (r == 0 ? 4u : 0u);
  switch (op) {
    case 0: return f | (r < a ? 2u : 0u) | (((a ^ r) & (b ^ r)) >> 31);
    case 1: return f | (a >= b ? 2u : 0u) | (((a ^ b) & (a ^ r)) >> 31);
    case 2: case 3: case 4: return f | (old & 3);
    default: return f;
  }
}

// The result of an entry that does not go on: it is the stopped entry.
inline int result(Pmx1Core& core, const Pmx1Entry* entry, int value) {
  core.stopped_entry = entry;
  return value;
}
inline int refuse(Pmx1Core& core, const Pmx1Entry* entry) { return result(core, entry, 1); }

// After work that may have stored into code or asked to leave.
template <class Form>
inline int go_on_or_leave(Pmx1Core& core, const Pmx1Entry* entry) {
  if (core.leave) return result(core, entry, 3);
  return Form::go_on;
}

// A branch for block building: a write of thread 0's own pc.
inline bool writes_own_pc(const Pmx1Entry& e) {
  if (e.kind == 15 || e.kind == 18) return true;
  const bool any = e.kind == 8 || e.kind == 9 || e.kind == 10 || e.kind == 11 || e.kind == 16;
  return any && e.destination_group == 5 && e.a == 0;
}

// The tile accelerator (tile_accelerator.cpp): the set-up with group 3's
// register A and group 4's register B, and the kind-20 instruction's work,
// 0 done or 1 cannot be run.
void tile_accelerator_setup(Pmx1Core& core, uint32_t a, uint32_t b);
int tile_accelerator_run(Pmx1Core& core, unsigned thread, uint32_t word);

constexpr bool is_store_loop_word(uint32_t w) { return (w >> 24) == 0xBC && (w & 0x21FF) == 0x59; }

}  // namespace pmx1
}  // namespace vesk
