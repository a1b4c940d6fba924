// The run loop: slices bounded by the next timer underflow that can raise an
// interrupt, the cycle debt an overrunning block carries into the next slice,
// and between blocks the loop check, interrupt acceptance, the board's idle
// hook and the block dispatch.
#include <algorithm>

#include "sh4/onchip.h"
#include "sh4/sh4_internal.h"

namespace vesk {

using namespace sh4;

void Sh4Core::run(int cycles) {
  stop_run = 0;
  cycles_run = 0;
  int32_t remaining = cycles;
  while (remaining > 0 && !stop_run) {
    const uint32_t before = cycles_run;
    run_slice(remaining);
    remaining -= int32_t(cycles_run - before);
  }
}

void Sh4Core::run_slice(int32_t remaining) {
  // The slice ends at the next underflow that can interrupt; a channel whose
  // underflow is already due gives a slice of one cycle.
  uint64_t bound = 0x7FFFFFFF;
  for (int ch = 0; ch < 3; ch++) {
    if (!tmu_running[ch] || !(read_onchip16(reg_tcr(ch)) & tcr_unie)) continue;
    const uint64_t underflow = next_underflow(ch);
    bound = std::min(bound, underflow > slice_base ? underflow - slice_base : 1);
  }

  now = slice_base;
  const uint64_t skipped_before = cycles_skipped;
  const int32_t length = int32_t(std::min<int64_t>(int64_t(bound), remaining));
  end_slice = 0;
  loop_checked = 0;
  slice_length = length;
  reg.cycles_left = length - reg.debt;
  reg.debt = 0;
  const int32_t start_left = reg.cycles_left;

  // Code in a watched page was stamped last slice: compare it again in this one.
  if (advance_at_slice) {
    advance_at_slice = 0;
    bump_generation();
  }

  check_interval = 4;
  take_loop_snapshot();
  backoff_wait = 0;
  backoff_exponent = 0;
  if (known_loops_on && !known_loops.empty()) {
    const auto known = known_loops.find(reg.pc);
    if (known != known_loops.end()) {
      loop_snapshot[16] = known->second;
      head_from_analysis = 1;
      check_countdown = 132;
    }
  }

  // How the slice ends: asked to (at a boundary), out of cycles, or with the
  // CPU held or asleep, when the rest of the slice passes without instructions.
  bool asked_to_end = false, ran_out = false;
  if (reg.run_state == running) {
    ran_out = reg.cycles_left <= 0;
    while (!ran_out) {
      if (end_slice) {
        asked_to_end = true;
        break;
      }
      if (loop_checked) loop_checked = 0;
      else check_loop();
      if (interrupt_pending) accept_interrupt();
      if (at_watch(reg.pc)) {
        bus->skip_idle();
        bump_generation();
        if ((ran_out = reg.cycles_left <= 0)) break;  // the board used up the slice
      }
      dispatch_block();
      ran_out = reg.cycles_left <= 0;
      if (reg.run_state != running) break;
    }
  }

  // A slice asked to end counts what it used, its debt included; any other
  // counts whole, and an overrun becomes the next slice's debt.
  int32_t counted = length;
  if (asked_to_end) counted = length - reg.cycles_left;
  else if (ran_out) reg.debt = -reg.cycles_left;

  slice_base += uint64_t(counted);
  if (slice_base > timers_time) advance_timers(slice_base);
  count_performance(uint32_t(counted));
  instructions_run += uint64_t(int64_t(start_left) - reg.cycles_left) - (cycles_skipped - skipped_before);
  cycles_run += uint32_t(counted);
}

void Sh4Core::take_loop_snapshot() {
  // In two halves: whole, GCC copies it with rep movsq, whose start-up costs
  // more than the rest of a check; each half it copies with vector moves.
  constexpr size_t half = sizeof loop_snapshot / 2;
  std::memcpy(loop_snapshot, &reg, half);
  std::memcpy(reinterpret_cast<char*>(loop_snapshot) + half, reinterpret_cast<const char*>(&reg) + half, half);
  snapshot_cycles = reg.cycles_left;
  check_countdown = check_interval;
  head_from_analysis = 0;
  outside_access = 0;
  timer_read = 0;
}

void Sh4Core::back_off() {
  if (backoff_exponent <= 5) backoff_exponent++;
  backoff_wait = (1 << backoff_exponent) - 1;
  take_loop_snapshot();
}

void Sh4Core::check_loop() {
  const uint32_t pc = reg.pc;
  if (pc != loop_snapshot[16]) {
    if (--check_countdown <= 0) {
      if (check_interval <= 1023) check_interval *= 2;
      take_loop_snapshot();
    }
    return;
  }
  const int32_t trip = snapshot_cycles - reg.cycles_left;
  if (trip <= 0) return;
  if (backoff_wait > 0) {
    backoff_wait--;
    return;
  }
  // Register words 0-15 and 17-69: everything but PC.
  const uint32_t* live = &reg.r[0];
  if (!head_from_analysis && !outside_access && std::memcmp(live, loop_snapshot, 16 * 4) == 0 &&
      std::memcmp(live + 17, loop_snapshot + 17, 53 * 4) == 0) {
    // The trip changed nothing it can see: skip the rest of the slice in whole
    // trips, keeping the phase at which the slice would have ended.
    const int32_t left = (reg.cycles_left - 1) % trip + 1;
    cycles_skipped += uint64_t(reg.cycles_left - left);
    reg.cycles_left = left;
    take_loop_snapshot();
    return;
  }
  if (!fast_forward_on) return back_off();
  uint32_t head = pc;
  const bool applied = fast_forward(head);
  if (applied) backoff_exponent = 0;
  if (!applied && head == pc) return back_off();
  take_loop_snapshot();
  if (head != pc) {
    loop_snapshot[16] = head;
    head_from_analysis = 1;
    check_countdown = check_interval + 128;
  }
}

bool Sh4Core::memory_equals(uint32_t address, uint32_t size, uint64_t expected) {
  if (size == 0 || size > 8) return false;
  uint64_t value = 0;
  if (const uint8_t* page = read_pages[address >> 12]) {
    const uint32_t offset = address & 0xFFF;
    if (offset + size > 4096) return false;  // not one host page
    std::memcpy(&value, page + offset, size);
    return value == expected;
  }
  if (!known_loops_on || address >= 0xE0000000 || !quiet[(address >> 12) & 0x1FFFF]) return false;
  if (!bus->read(address & 0x1FFFFFFF, size, &value)) return false;
  if (size < 8) value &= (uint64_t(1) << (8 * size)) - 1;
  return value == expected;
}

}  // namespace vesk
