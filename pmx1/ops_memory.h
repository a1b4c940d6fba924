// The loads and stores, the store loop, the copy latch and the timed transfer
// (kinds 20-25), each written once for both handler forms.
#pragma once

#include <algorithm>

#include "pmx1/ops_alu.h"

namespace vesk::pmx1 {

// Kind 20: the tile accelerator's step, or the queue read of its form.
template <class Form>
int tile_accelerator(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  core.state.pc[t] = e->address + 4;
  if (tile_accelerator_run(core, t, e->word)) return refuse(core, e);
  return go_on_or_leave<Form>(core, e);
}

// Kind 21: through address register B with a word offset.
template <class Form>
int load_store(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  Pmx1Core::State& s = core.state;
  s.pc[t] = e->address + 4;
  const uint32_t w = e->word, top = w >> 24, g = (w >> 1) & 15;
  if ((w & 0xE1) != 0x20 || !((g >= 1 && g <= 4) || g == 6)) return refuse(core, e);
  uint32_t& p = address_reg(core, e->b);
  const uint32_t ea = p + ((w >> 6) & 0xFC);
  if ((top & 15) == 6 || (top & 15) == 7) p = ea;
  if (top == 0xB7) {
    if (g != 6 || s.queue_count[t] == 0) return refuse(core, e);
    const uint32_t* slot = s.queue[t][s.queue_head[t] & 15];
    const uint32_t first = slot[0], second = slot[1];
    uint32_t ignored;
    core.pop_queue(t, ignored);
    if (!core.store32(ea, first) || !core.store32(ea + 4, second)) return refuse(core, e);
  } else if (top == 0xB2 || top == 0xB6) {
    uint32_t value;
    if (g == 6) {
      if (s.queue_count[t] == 0) return refuse(core, e);
      core.pop_queue(t, value);
    } else {
      value = reg(core, g, e->a);
    }
    if (!core.store32(ea, value)) return refuse(core, e);
  } else {
    if (g == 6 || !core.push_queue(t, ea)) return refuse(core, e);
    core.pop_queue(t, reg(core, g, e->a));
  }
  return go_on_or_leave<Form>(core, e);
}

// Kind 22: through address register B plus an index register of its group.
template <class Form>
int indexed_store(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  core.state.pc[t] = e->address + 4;
  const uint32_t w = e->word, g = (w >> 1) & 15;
  if ((w & 0x21E1) != 0x20 || g < 1 || g > 4) return refuse(core, e);
  uint32_t& p = address_reg(core, e->b);
  const uint32_t ea = p + partner_reg(core, e->b, w >> 9);
  if ((w >> 24) == 0xB4) p = ea;
  if (!core.store32(ea, reg(core, g, e->a))) return refuse(core, e);
  return go_on_or_leave<Form>(core, e);
}

// Kind 23: the store loop, set up from the three compares before it; it runs
// again from the same pc until its counter ends. One form for both slots.
int store_loop(Pmx1Core& core, const Pmx1Entry* e, unsigned t);

// Kind 24: the tile accelerator's set-up and the copy latch.
template <class Form>
int copy_latch(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  Pmx1Core::State& s = core.state;
  s.pc[t] = e->address + 4;
  const uint32_t w = e->word;
  if ((w & 0x3FFF) == 4) {
    tile_accelerator_setup(core, reg(core, 3, w >> 19), reg(core, 4, w >> 14));
    return Form::go_on;
  }
  if ((w & 0x37) != 0x30) return refuse(core, e);
  const uint32_t value = reg(core, (w & 8) ? 1 : 3, e->a);
  const uint32_t imm8 = (w >> 6) & 0xFF;
  if (imm8 == 0x65) {
    s.copy_latch = value;
  } else if (imm8 == 0x64) {
    if (!core.store32(value, s.copy_latch)) return refuse(core, e);
  } else {
    return refuse(core, e);
  }
  return go_on_or_leave<Form>(core, e);
}

// The pixel clocks of the transfer that descriptor d starts.
uint32_t transfer_time(const Pmx1Core& core, uint32_t d);

// Kind 25.
template <class Form>
int timed_transfer(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  Pmx1Core::State& s = core.state;
  s.pc[t] = e->address + 4;
  if ((e->word & 0x3FFF) != 0xB) return refuse(core, e);
  if (s.transfer_countdown != 0) {
    s.transfer_waiter = t + 1;
    return result(core, e, 2);
  }
  if (s.queue_count[t] == 0) return refuse(core, e);
  const uint32_t* slot = s.queue[t][s.queue_head[t] & 15];
  const uint32_t f = slot[0], d = slot[1];
  uint32_t ignored;
  core.pop_queue(t, ignored);
  if (d >> 30 == 1) {
    s.transfer[d & 3] = f;
  } else if (d >> 30 == 0) {
    const uint32_t total = transfer_time(core, d);
    s.transfer_countdown = total - std::min(s.transfer_overshoot, total);
    s.transfer_overshoot = 0;
    s.marked_transfers += d >> 29;
  }
  if (!core.push_queue(t, address_reg(core, e->a))) return refuse(core, e);
  return go_on_or_leave<Form>(core, e);
}

}  // namespace vesk::pmx1
