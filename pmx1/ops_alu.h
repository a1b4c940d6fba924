// The ALU, compare and test forms (kinds 2-14), each written once for both
// handler forms. Included by decode.cpp, which builds the tables from them.
#pragma once

#include "pmx1/pmx1_internal.h"

namespace vesk::pmx1 {

template <class Form>
int nop(Pmx1Core&, const Pmx1Entry*, unsigned) {
  return Form::go_on;
}

// Kind 3: A = A op immediate, or A = B shifted by the amount.
template <class Form, unsigned Index>
int alu_immediate(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  constexpr unsigned op = Index % 7;
  constexpr bool sets_flags = Index / 7;
  const uint32_t a = reg(core, e->source_group, e->b);
  const uint32_t r = alu(op, a, e->operand);
  reg(core, e->source_group, e->a) = r;
  if constexpr (sets_flags) core.state.flags[t] = flags_after(op, a, e->operand, r, core.state.flags[t]);
  return Form::go_on;
}

// Kinds 5 and 6: A = B op C; a shift by more than 31 is not emulated.
template <class Form, unsigned Index>
int alu_register(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  constexpr unsigned op = Index % 7;
  constexpr bool sets_flags = Index / 7;
  const uint32_t a = reg(core, e->source_group, e->b), b = reg(core, e->source_group, e->c);
  if (op >= 5 && b > 31) return refuse(core, e);
  const uint32_t r = alu(op, a, b);
  reg(core, e->source_group, e->a) = r;
  if constexpr (sets_flags) core.state.flags[t] = flags_after(op, a, b, r, core.state.flags[t]);
  return Form::go_on;
}

// Kind 4.
template <class Form>
int load_immediate(Pmx1Core& core, const Pmx1Entry* e, unsigned) {
  reg(core, e->source_group, e->a) = e->operand;
  return Form::go_on;
}

// Kind 7.
template <class Form>
int move_register(Pmx1Core& core, const Pmx1Entry* e, unsigned) {
  reg(core, e->source_group, e->a) = reg(core, e->source_group, e->c);
  return Form::go_on;
}

// A destination (group, index) of the ALU forms: a register of groups 1-4,
// or the core's general write (a pc, the queue).
inline bool write_destination(Pmx1Core& core, unsigned t, unsigned group, unsigned index, uint32_t value) {
  if (group >= 1 && group <= 4) {
    reg(core, group, index) = value;
    return true;
  }
  return core.write_register(t, group, index, value);
}

// Kind 8: destination (condition field, A) = B op immediate.
template <class Form, unsigned Op>
int alu_any_immediate(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  const uint32_t r = alu(Op, reg(core, e->source_group, e->b), e->operand);
  if (!write_destination(core, t, e->destination_group, e->a, r)) return refuse(core, e);
  return Form::go_on;
}

// Kind 9: destination (D, A) = B op imm8, under the condition.
template <class Form, unsigned Op, unsigned Code>
int conditional_alu_immediate(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  if (!holds<Code>(core, t)) return Form::go_on;
  const uint32_t r = alu(Op, reg(core, e->source_group, e->b), e->operand);
  if (!write_destination(core, t, e->destination_group, e->a, r)) return refuse(core, e);
  return Form::go_on;
}

// Kind 10: destination (D, A) = B op C, under the condition.
template <class Form, unsigned Op, unsigned Code>
int conditional_alu_register(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  if (!holds<Code>(core, t)) return Form::go_on;
  const uint32_t r = alu(Op, reg(core, e->source_group, e->b), reg(core, e->source_group, e->c));
  if (!write_destination(core, t, e->destination_group, e->a, r)) return refuse(core, e);
  return Form::go_on;
}

// Kind 11: group D register A = B shifted by the amount, under the condition.
template <class Form, unsigned Op, unsigned Code>
int conditional_shift(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  if (!holds<Code>(core, t)) return Form::go_on;
  const uint32_t r = alu(Op, reg(core, e->source_group, e->b), e->operand);
  if (!write_destination(core, t, e->destination_group, e->a, r)) return refuse(core, e);
  return Form::go_on;
}

// Compare (op 1) sets the flags of a - b, test (op 2) those of a & b.
inline void compare(Pmx1Core& core, unsigned t, unsigned op, uint32_t a, uint32_t b) {
  core.state.flags[t] = flags_after(op, a, b, alu(op, a, b), core.state.flags[t]);
}

// Kind 12: register A (B = A) with the 16-bit immediate.
template <class Form, unsigned Op>
int compare_immediate(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  compare(core, t, Op, reg(core, e->source_group, e->b), e->operand);
  return Form::go_on;
}

// Kind 13: B with register C.
template <class Form, unsigned Op>
int compare_register(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  compare(core, t, Op, reg(core, e->source_group, e->b), reg(core, e->source_group, e->c));
  return Form::go_on;
}

// Kind 14: B with the 8-bit immediate, under the condition.
template <class Form, unsigned Op, unsigned Code>
int conditional_compare(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  if (holds<Code>(core, t)) compare(core, t, Op, reg(core, e->source_group, e->b), e->operand);
  return Form::go_on;
}

}  // namespace vesk::pmx1
