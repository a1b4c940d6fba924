// The branch, the moves, the exchange, the jump through a register and the
// implicit access (kinds 15-19), each written once for both handler forms.
#pragma once

#include "pmx1/ops_alu.h"

namespace vesk::pmx1 {

// Kind 15: other threads at once, thread 0 after its four delay slots.
template <class Form, unsigned Code>
int branch(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  if (!holds<Code>(core, t)) return Form::go_on;
  Pmx1Core::State& s = core.state;
  if (t != 0) {
    s.pc[t] = e->address + e->operand - 16;
    return Form::go_on;
  }
  if (s.countdown[0] != 0) return refuse(core, e);
  s.pending_pc[0] = e->address + e->operand;
  s.countdown[0] = 4;
  return Form::go_on;
}

// Kind 16 by form: source class 0 (groups 1-4), 1 (the queue), 2 (special);
// destination class 0 (groups 1-4), 1 (a store at an address register), 2 (any
// other destination).
template <class Form, unsigned Source, unsigned Destination, unsigned Code>
int move(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  Pmx1Core::State& s = core.state;
  if constexpr (Source == 2) {
    // Special sources, shared by the three destination classes.
    if (!holds<Code>(core, t)) return Form::go_on;
    s.pc[t] = e->address + 4;
    const int r = core.move_special(t, *e);
    if (r != 0) return result(core, e, r);
    return go_on_or_leave<Form>(core, e);
  } else {
    constexpr bool may_leave = Destination == 1;
    uint32_t value;
    if constexpr (Source == 1) {
      // The head goes whether or not the condition holds.
      if (s.queue_count[t] == 0) return refuse(core, e);
      core.pop_queue(t, value);
      if (!holds<Code>(core, t)) return Form::go_on;
    } else {
      if (!holds<Code>(core, t)) return Form::go_on;
      value = reg(core, e->source_group, e->b);
    }
    if constexpr (may_leave) s.pc[t] = e->address + 4;
    if constexpr (Destination == 0) {
      reg(core, e->destination_group, e->a) = value;
    } else if constexpr (Destination == 1) {
      if (!core.store32(address_reg(core, e->a), value)) return refuse(core, e);
      return go_on_or_leave<Form>(core, e);
    } else {
      if (!core.write_register(t, e->destination_group, e->a, value)) return refuse(core, e);
    }
    return Form::go_on;
  }
}

// Kind 17.
template <class Form, unsigned Code>
int exchange(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  if (!holds<Code>(core, t)) return Form::go_on;
  uint32_t& x = reg(core, e->source_group, e->b);
  uint32_t& y = reg(core, e->destination_group, e->a);
  const uint32_t v = x;
  x = y;
  y = v;
  return Form::go_on;
}

// Kind 18: a thread jumps only through its own field, condition or not.
template <class Form, unsigned Code>
int jump(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  Pmx1Core::State& s = core.state;
  if (e->a != t) return refuse(core, e);
  if (!holds<Code>(core, t)) return Form::go_on;
  uint32_t& r = reg(core, e->source_group, e->b);
  if (t != 0) {
    s.pc[t] = r + 4;
    r = e->address;
    return Form::go_on;
  }
  if (s.countdown[0] != 0) return refuse(core, e);
  s.pending_pc[0] = r + 4;
  s.countdown[0] = 4;
  r = e->address + 16;
  return Form::go_on;
}

// Kind 19.
template <class Form, unsigned Code>
int implicit_access(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  if (!holds<Code>(core, t)) return Form::go_on;
  core.state.pc[t] = e->address + 4;
  core.access_implicit(t, reg(core, e->source_group, e->b), e->address);
  return go_on_or_leave<Form>(core, e);
}

}  // namespace vesk::pmx1
