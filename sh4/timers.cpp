// The timer unit, the clock ratios and the performance counters. The three
// counters are never stepped: their counts are worked out from elapsed CPU
// cycles when a register is touched and at the end of each slice, and the run
// loop ends slices at the next underflow that can raise an interrupt.
#include "sh4/onchip.h"
#include "sh4/sh4_internal.h"

namespace vesk {

using namespace sh4;

namespace sh4 {

// Gives the CPU cycles per peripheral clock, or 0 when a field selects an unlisted divider or the
// ratio is not whole. FRQCR 0x0A picks dividers 1 and 4, so 4; dividers 3 and 4 give 0. Testing
// cpu for 0 first keeps the remainder from dividing by zero.
uint32_t peripheral_ratio(uint32_t frqcr) {
  static constexpr uint32_t cpu_divider[8] = {1, 2, 3, 4, 6, 8, 0, 0};
  static constexpr uint32_t peripheral_divider[8] = {2, 3, 4, 6, 8, 0, 0, 0};
  const uint32_t cpu = cpu_divider[(frqcr >> 6) & 7];
  const uint32_t peripheral = peripheral_divider[frqcr & 7];
  if (cpu == 0 || peripheral == 0 || peripheral % cpu != 0) return 0;
  return peripheral / cpu;
}

// Returns false, with nothing changed, when the address is no timer register; size and bits are
// checked before any state moves.
bool write_tmu(Sh4Core& cpu, uint32_t address, uint32_t size, uint64_t value) {
  const uint32_t reg = address & 0xFFFFFF;
  auto check = [&](uint32_t want, uint64_t allowed) {
    if (size != want) cpu.fail("on-chip register write with the wrong size", address);
    if (value & ~allowed) cpu.fail("on-chip register write with bits that are not implemented", address);
  };
  int ch = -1;
  enum { tocr, tstr, tcor, tcnt, tcr } kind;
  if (reg == reg_tocr) {
    kind = tocr;
  } else if (reg == reg_tstr) {
    kind = tstr;
  } else {
    for (int c = 0; c < 3; ++c) {
      if (reg == reg_tcor(c)) ch = c, kind = tcor;
      if (reg == reg_tcnt(c)) ch = c, kind = tcnt;
      if (reg == reg_tcr(c)) ch = c, kind = tcr;
    }
    if (ch < 0) return false;
  }
  switch (kind) {
    case tocr: check(1, 1); break;
    case tstr: check(1, 7); break;
    case tcor: check(4, 0xFFFFFFFF); break;
    case tcnt: check(4, 0xFFFFFFFF); break;
    case tcr: check(2, ch == 2 ? 0x37F : 0x13F); break;
  }

  // The cycles up to now must be counted under the old divisor, reload value and run bits, so this
  // comes before the write. The write may also move the next underflow, hence the end of the
  // slice.
  cpu.advance_timers(cpu.now);
  cpu.end_slice = 1;
  cpu.leave_chain = 1;
  const uint32_t v = uint32_t(value);
  switch (kind) {
    case tocr:
    case tcor:
      cpu.write_onchip_bytes(size, address, v);
      break;
    case tstr:
      cpu.write_onchip_bytes(1, address, v);
      for (int c = 0; c < 3; ++c) cpu.tmu_running[c] = (v >> c) & 1;
      break;
    case tcnt:
      // The live count is kept in tcnt, not in the register bytes.
      cpu.tcnt[ch] = v;
      break;
    case tcr: {
      // The flags can only be cleared by software.
      const uint32_t flags = ch == 2 ? 0x300 : 0x100;
      const uint32_t old = cpu.read_onchip16(address);
      // A flag survives only if it was set and is written as 1: old 0x120 with v 0x20 leaves 0x20,
      // while old 0x20 with v 0x120 stays 0x20.
      cpu.write_onchip16(address, (old & v & flags) | (v & 0xFF));
      cpu.update_tmu_interrupt(ch);
      break;
    }
  }
  return true;
}

}  // namespace sh4

// CPU cycles per count of the channel: with ratio 4, TPSC 0 gives 4 << 2 = 16 and TPSC 4 gives 4
// << 10 = 4096.
uint32_t Sh4Core::timer_divisor(int channel) {
  const uint32_t tpsc = read_onchip16(reg_tcr(channel)) & 7;
  if (tpsc > 4) fail("timer on the RTC or the external clock, not implemented", tpsc);
  const uint32_t frqcr = read_onchip16(reg_frqcr);
  const uint32_t ratio = peripheral_ratio(frqcr);
  if (ratio == 0) fail("FRQCR with clock ratios that are not implemented", frqcr);
  return ratio << (2 * (tpsc + 1));  // P-clock / 4, 16, 64, 256, 1024
}

// Catches all channels up to `time`; an earlier or equal time does nothing. With period 16, going
// from 30 to 50 makes 3 - 1 = 2 counts, at 32 and 48.
void Sh4Core::advance_timers(uint64_t time) {
  const uint64_t previous = timers_time;
  if (time <= previous) return;
  for (int ch = 0; ch < 3; ++ch) {
    if (!tmu_running[ch]) continue;
    const uint32_t period = timer_divisor(ch);
    // Counts fall on whole multiples of the period since time 0.
    const uint64_t ticks = divide_by_period(time, period) - divide_by_period(previous, period);
    const TimerCount next = count_down(tcnt[ch], read_onchip32(reg_tcor(ch)), ticks);
    tcnt[ch] = next.count;
    if (next.underflow) {
      write_onchip16(reg_tcr(ch), read_onchip16(reg_tcr(ch)) | tcr_unf);
      update_tmu_interrupt(ch);
    }
  }
  // Moves on for stopped channels too, so a later start does not count the time they stood still.
  timers_time = time;
}

// The count as of `time` without storing it or setting the underflow flag, which is left to
// advance_timers.
uint32_t Sh4Core::peek_tcnt(int channel, uint64_t time) {
  if (!tmu_running[channel] || time <= timers_time) return tcnt[channel];
  const uint32_t period = timer_divisor(channel);
  const uint64_t ticks = divide_by_period(time, period) - divide_by_period(timers_time, period);
  return count_down(tcnt[channel], read_onchip32(reg_tcor(channel)), ticks).count;
}

// The extra 1 is the count that takes 0 to the underflow. With timers_time 50, period 16 and a
// count of 2: (3 + 2 + 1) * 16 = 96. Whether the channel runs is not checked here.
uint64_t Sh4Core::next_underflow(int channel) {
  const uint32_t period = timer_divisor(channel);
  return (divide_by_period(timers_time, period) + tcnt[channel] + 1) * period;
}

void Sh4Core::count_performance(uint32_t cycles) {
  for (int n = 0; n < 2; ++n) {
    // The counters wrap at 48 bits; a disabled one keeps its value.
    if (pmc_enabled[n]) pmc[n] = (pmc[n] + cycles) & ((uint64_t(1) << 48) - 1);
  }
}

}  // namespace vesk
