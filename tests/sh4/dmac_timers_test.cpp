// The timer unit, the clock ratios and the DMA controller. Register addresses
// and bit layouts are the SH7750 hardware manual's; the counting reference is
// a plain step-by-step down-counter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sh4/onchip.h"
#include "sh4/onchip_test_util.h"

namespace vesk::test {
namespace {

// Drives the core's timers and DMA controller through register writes and reads, then checks the
// stored registers, the core's live state and guest memory. Time moves only when a test sets
// cpu.now or calls advance_timers, and timer counts are brought up to date when a register access
// or that call needs them. A DMA transfer by auto-request runs to its end inside the register
// write that enables it, so results are checked right after. Settings the core refuses end the
// process, which the death tests match by message.
constexpr uint32_t TSTR = 0xFFD80004, TCOR0 = 0xFFD80008, TCNT0 = 0xFFD8000C, TCR0 = 0xFFD80010;
constexpr uint32_t TCR2 = 0xFFD80028, FRQCR = 0xFFC00000;
constexpr uint32_t DMAOR = 0xFFA00040;
// The channels' register blocks lie 16 bytes apart, so SAR(1) is 0xFFA00010 and CHCR(2) is
// 0xFFA0002C.
constexpr uint32_t SAR(int ch) { return 0xFFA00000 + 16 * ch; }
constexpr uint32_t DAR(int ch) { return 0xFFA00004 + 16 * ch; }
constexpr uint32_t DMATCR(int ch) { return 0xFFA00008 + 16 * ch; }
constexpr uint32_t CHCR(int ch) { return 0xFFA0000C + 16 * ch; }

// CHCR fields. TS: 0 8 bytes, 1 byte, 2 word, 3 longword, 4 32 bytes.
constexpr uint32_t DM(uint32_t m) { return m << 14; }
// Address modes: 0 holds the address, 1 steps it up by one unit, 2 steps it down.
constexpr uint32_t SM(uint32_t m) { return m << 12; }
// 4 is auto-request, which starts at once; 2 and 3 wait for external requests.
constexpr uint32_t RS(uint32_t r) { return r << 8; }
constexpr uint32_t TS(uint32_t t) { return t << 4; }
// DE enables the channel, TE is set when the count runs out, and IE lets TE request the channel's
// interrupt.
constexpr uint32_t IE = 4, TE = 2, DE = 1;

// ---- Timers ----

TEST(Sh4Timers, CountsAtTheTimerClock) {
  TestCpu t;  // clock mode 5: FRQCR 0x0E0A, Pclk = CPU / 4, TPSC 0: one count every 16 cycles
  Sh4Core& cpu = *t.cpu;
  cpu.now = 0;
  poke(cpu, TCOR0, 4, 99);
  poke(cpu, TCNT0, 4, 99);
  poke(cpu, TCR0, 2, 0);
  // Started last, when reload value, count and prescaler are already in place.
  poke(cpu, TSTR, 1, 1);
  cpu.now = 1600;  // 100 counts: 99 down to 0, then the reload to 99
  // Cleared so that the check below shows the TCNT read itself setting it.
  cpu.timer_read = 0;
  EXPECT_EQ(peek(cpu, TCNT0, 4), 99u);
  EXPECT_TRUE(cpu.timer_read);
  EXPECT_EQ(peek(cpu, TCR0, 2) & 0x100, 0x100u) << "UNF";
  EXPECT_EQ(cpu.interrupts[27].requested, 0u) << "UNIE is clear";
}

TEST(Sh4Timers, CountsFallOnMultiplesOfThePeriod) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.now = 32;
  poke(cpu, TCNT0, 4, 5);
  poke(cpu, TSTR, 1, 1);
  // At 16 cycles a count, 32 and 47 fall in the same period and 48 opens the next, so the count
  // drops exactly there.
  EXPECT_EQ(cpu.peek_tcnt(0, 47), 5u);
  EXPECT_EQ(cpu.peek_tcnt(0, 48), 4u);
  EXPECT_EQ(cpu.peek_tcnt(0, 32), 5u);
  EXPECT_EQ(cpu.tcnt[0], 5u) << "peeking changes nothing";
  cpu.now = 47;
  EXPECT_EQ(peek(cpu, TCNT0, 4), 5u);
  cpu.now = 48;
  EXPECT_EQ(peek(cpu, TCNT0, 4), 4u);
  poke(cpu, TSTR, 1, 0);
  EXPECT_EQ(cpu.peek_tcnt(0, 10000), 4u) << "a stopped channel keeps its count";
}

// The reload arithmetic TCOR - ((ticks - count - 1) mod (TCOR + 1)) meets
// TCOR + 1 = 2^32 at the reset value; it is done in 64 bits.
TEST(Sh4Timers, ResetTcorRunsPastItsUnderflow) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  EXPECT_EQ(cpu.read_onchip32(TCOR0), 0xFFFFFFFFu);
  cpu.now = 0;
  poke(cpu, TCNT0, 4, 3);
  poke(cpu, TCR0, 2, 0x20);  // UNIE
  poke(cpu, TSTR, 1, 1);
  cpu.advance_timers(16 * 14);  // 3, 2, 1, 0, reload to 0xFFFFFFFF, then 10 more
  EXPECT_EQ(cpu.tcnt[0], 0xFFFFFFF5u);
  EXPECT_EQ(cpu.read_onchip16(TCR0) & 0x100, 0x100u);
  EXPECT_EQ(cpu.interrupts[27].requested, 1u);

  // 2^33 + 5 counts from the reload value: two full turns, then five.
  cpu.tcnt[0] = 0xFFFFFFFF;
  poke(cpu, TCR0, 2, 0);  // clear UNF
  // advance_timers takes an absolute time, so the distance is added to the point the counts have
  // already reached.
  const uint64_t start = cpu.timers_time;
  // The distance is built in 64 bits; 2^33 would not fit in 32. Whole turns of 2^32 cancel out,
  // leaving 0xFFFFFFFF - 5.
  cpu.advance_timers(start + 16 * ((uint64_t(1) << 33) + 5));
  EXPECT_EQ(cpu.tcnt[0], 0xFFFFFFFAu);
  EXPECT_EQ(cpu.read_onchip16(TCR0) & 0x100, 0x100u);
}

// count_down is called afresh from the starting count for each number of ticks, while the
// reference moves one step per pass. Zero lasts a full tick before the reload: from 5 with TCOR 3,
// tick 5 gives 0 without underflow and tick 6 gives 3 with it. A count above TCOR is valid.
TEST(Sh4Timers, CountDownMatchesAStepByStepCounter) {
  struct Case {
    uint32_t count, tcor;
  } cases[] = {{0, 0}, {0, 3}, {5, 3}, {3, 5}, {7, 7}, {1, 0}, {0xFFFFFFFF, 0xFFFFFFFF}, {2, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    uint32_t count = c.count;
    bool underflow = false;
    for (uint64_t ticks = 0; ticks <= 40; ++ticks) {
      const sh4::TimerCount got = sh4::count_down(c.count, c.tcor, ticks);
      EXPECT_EQ(got.count, count) << c.count << " " << c.tcor << " " << ticks;
      EXPECT_EQ(got.underflow, underflow) << c.count << " " << c.tcor << " " << ticks;
      // Stepping comes after the comparison, so pass 0 checks that no ticks change nothing. The
      // underflow mark stays set once raised.
      if (count == 0) {
        count = c.tcor;
        underflow = true;
      } else {
        --count;
      }
    }
  }
}

TEST(Sh4Timers, UnfCanOnlyBeClearedAndDrivesTuni) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, TCR0, 2, 0x120);
  EXPECT_EQ(cpu.read_onchip16(TCR0), 0x020u) << "software cannot set UNF";
  poke(cpu, TCNT0, 4, 0);
  poke(cpu, TSTR, 1, 1);
  cpu.now = 16;
  // Read for its effect: it brings the count up to cycle 16, where the 0 underflows and UNF is
  // set.
  peek(cpu, TCNT0, 4);
  EXPECT_EQ(cpu.read_onchip16(TCR0), 0x120u);
  EXPECT_EQ(cpu.interrupts[27].requested, 1u);
  poke(cpu, TCR0, 2, 0x120);  // writing UNF as 1 keeps it
  EXPECT_EQ(cpu.interrupts[27].requested, 1u);
  // UNIE stays on; dropping UNF alone withdraws the request.
  poke(cpu, TCR0, 2, 0x020);
  EXPECT_EQ(cpu.interrupts[27].requested, 0u);
  EXPECT_DEATH(poke(cpu, TCR0, 2, 0x200), "bits that are not implemented \\(FFD80010\\)");

  // TCR2 has ICPF beside UNF; both can only be cleared.
  cpu.write_onchip16(TCR2, 0x0300);
  // Both flags were set beforehand, so writing them as 1 keeps them while the low bits take their
  // new value.
  poke(cpu, TCR2, 2, 0x0305);
  EXPECT_EQ(cpu.read_onchip16(TCR2), 0x0305u);
  // Bit 9 is written as 0 and falls; bit 8 is written as 1 and stays.
  poke(cpu, TCR2, 2, 0x0105);
  EXPECT_EQ(cpu.read_onchip16(TCR2), 0x0105u);
}

TEST(Sh4Timers, WritesBringTheCountsUpFirstAndEndTheSlice) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, TCNT0, 4, 100);
  poke(cpu, TSTR, 1, 1);
  cpu.now = 160;
  // Cleared here so that the flags seen below come from the TCOR write and not from the earlier
  // pokes.
  cpu.end_slice = cpu.leave_chain = 0;
  poke(cpu, TCOR0, 4, 50);
  // The 10 counts due by cycle 160 are taken before the new TCOR applies.
  EXPECT_EQ(cpu.tcnt[0], 90u);
  EXPECT_EQ(cpu.timers_time, 160u);
  EXPECT_TRUE(cpu.end_slice);
  EXPECT_TRUE(cpu.leave_chain);
  poke(cpu, TCNT0, 4, 7);
  EXPECT_EQ(cpu.tcnt[0], 7u);
  // The live count is in cpu.tcnt; the stored register keeps its reset value, so TCNT has to be
  // read through the register access path.
  EXPECT_EQ(cpu.read_onchip32(TCNT0), 0xFFFFFFFFu) << "the image's TCNT is not kept";
  EXPECT_EQ(peek(cpu, TSTR, 1), 1u);
}

TEST(Sh4Timers, NextUnderflowBoundsTheSlice) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, TCNT0, 4, 9);
  poke(cpu, TCR0, 2, 0x20);
  poke(cpu, TSTR, 1, 1);
  // An absolute time: nine counts reach 0 and a tenth underflows, 10 * 16 = 160.
  EXPECT_EQ(cpu.next_underflow(0), 160u);
  cpu.advance_timers(100);  // 6 counts: 9 -> 3
  EXPECT_EQ(cpu.tcnt[0], 3u);
  // Unchanged, because counts fall on multiples of 16: cycle 100 is past tick 6, and the four
  // counts left end at tick 10.
  EXPECT_EQ(cpu.next_underflow(0), 160u);
}

TEST(Sh4Timers, DivisorFollowsTpscAndFrqcr) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  // Pclk / 4 at TPSC 0 and four times slower per step, times the 4 CPU cycles of a Pclk.
  const uint32_t expect[5] = {16, 64, 256, 1024, 4096};
  for (uint32_t tpsc = 0; tpsc < 5; ++tpsc) {
    poke(cpu, TCR0, 2, tpsc);
    EXPECT_EQ(cpu.timer_divisor(0), expect[tpsc]) << tpsc;
  }
  poke(cpu, TCR0, 2, 0);
  poke(cpu, FRQCR, 2, 0x0E13);  // IFC 0, PFC 3: Pclk = CPU / 6
  EXPECT_EQ(cpu.timer_divisor(0), 24u);
  poke(cpu, TCNT0, 4, 10);
  poke(cpu, TSTR, 1, 1);
  cpu.advance_timers(cpu.timers_time + 24 * 4);
  EXPECT_EQ(cpu.tcnt[0], 6u);
  // The write is accepted; the refusal comes only when the divisor is asked for.
  poke(cpu, TCR0, 2, 5);
  EXPECT_DEATH(cpu.timer_divisor(0), "timer on the RTC or the external clock, not implemented \\(00000005\\)");
  // 0x0E41 holds IFC 1 and PFC 1, a pair for which peripheral_ratio gives 0.
  EXPECT_DEATH(poke(cpu, FRQCR, 2, 0x0E41), "FRQCR with clock ratios that are not implemented \\(00000E41\\)");
}

// The ratio is CPU cycles per peripheral clock, and 0 where that is not a whole number or a field
// has no setting. IFC 2 with PFC 3 divides by 3 and by 6, giving 2; IFC 1 with PFC 1 would give 3
// / 2, hence 0.
TEST(Sh4Timers, PeripheralRatios) {
  struct Case {
    uint32_t ifc, pfc, ratio;
  } cases[] = {{0, 2, 4}, {1, 1, 0}, {0, 0, 2}, {1, 0, 1}, {1, 4, 4}, {2, 3, 2}, {2, 1, 1}, {3, 4, 2},
               {4, 4, 0}, {4, 3, 1}, {5, 4, 1}, {5, 3, 0}, {6, 0, 0}, {7, 4, 0}, {0, 5, 0}, {0, 7, 0}};
  for (const Case& c : cases) {
    // 0x38 fills the bits between the two fields, which must not affect the result.
    EXPECT_EQ(sh4::peripheral_ratio(c.ifc << 6 | 0x38 | c.pfc), c.ratio) << c.ifc << " " << c.pfc;
  }
}

// divide_by_period must equal true division for each period the supported ratios and prescalers
// can form, such as 6 << 2 = 24.
TEST(Sh4Timers, DivisionByThePeriod) {
  std::mt19937_64 rng(1);
  for (uint32_t ratio : {1, 2, 3, 4, 6, 8}) {
    for (uint32_t tpsc = 0; tpsc < 5; ++tpsc) {
      const uint32_t period = ratio << (2 * (tpsc + 1));
      for (int i = 0; i < 1000; ++i) {
        // The first ten values sit on a multiple of the period or, for odd i, one below it, where
        // a quotient off by one would show. The rest are random 64-bit times from a fixed seed.
        const uint64_t time = i < 10 ? uint64_t(i) * period - (i & 1) : rng();
        EXPECT_EQ(sh4::divide_by_period(time, period), time / period);
      }
    }
  }
}

// ---- DMA controller ----

void fill(uint8_t* p, uint32_t n, uint8_t seed) {
  // Steps of 7 do not repeat within 256 bytes, so data copied from a wrong offset does not compare
  // equal.
  for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(seed + 7 * i);
}

// CHCR goes last because setting DE there can run the whole transfer, which needs the addresses,
// the count and DMAOR's master enable first. count is in units of the TS size, not bytes.
void start(Sh4Core& cpu, int ch, uint32_t sar, uint32_t dar, uint32_t count, uint32_t chcr) {
  poke(cpu, SAR(ch), 4, sar);
  poke(cpu, DAR(ch), 4, dar);
  poke(cpu, DMATCR(ch), 4, count);
  poke(cpu, DMAOR, 4, 1);
  poke(cpu, CHCR(ch), 4, chcr);
}

TEST(Sh4Dmac, BlockTransferBetweenPages) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  fill(b.host(0x0C010000), 64, 1);
  const uint32_t generation = cpu.reg.generation;
  cpu.leave_chain = 0;
  // Two 32-byte units. 0x8C010000 and 0xAC020000 are the cached and uncached views of RAM at
  // 0x0C010000 and 0x0C020000.
  start(cpu, 1, 0x8C010000, 0xAC020000, 2, DM(1) | SM(1) | RS(4) | TS(4) | IE | DE);
  EXPECT_EQ(std::memcmp(b.host(0x0C020000), b.host(0x0C010000), 64), 0);
  EXPECT_EQ(b.host(0x0C020000)[64], 0) << "nothing past the transfer";
  EXPECT_EQ(cpu.read_onchip32(DMATCR(1)), 0u);
  EXPECT_EQ(cpu.read_onchip32(SAR(1)), 0x8C010040u);
  EXPECT_EQ(cpu.read_onchip32(DAR(1)), 0xAC020040u);
  EXPECT_EQ(cpu.read_onchip32(CHCR(1)) & TE, TE);
  EXPECT_EQ(cpu.interrupts[23].requested, 1u) << "DMTE1";
  EXPECT_FALSE(cpu.dmac_running[1]);
  // A transfer into RAM must also change the generation and make running code leave its chain.
  EXPECT_NE(cpu.reg.generation, generation);
  EXPECT_TRUE(cpu.leave_chain);
  EXPECT_TRUE(cpu.outside_access);
  // RAM to RAM is copied directly, without a bus access.
  EXPECT_TRUE(b.bus.accesses.empty());

  // TE can only be cleared, and clearing it drops DMTE.
  poke(cpu, CHCR(1), 4, DM(1) | SM(1) | RS(4) | TS(4) | IE | TE);
  EXPECT_EQ(cpu.read_onchip32(CHCR(1)) & TE, TE);
  // TE is written as 0 with DE clear, so the flag falls and no new transfer begins.
  poke(cpu, CHCR(1), 4, DM(1) | SM(1) | RS(4) | TS(4) | IE);
  EXPECT_EQ(cpu.read_onchip32(CHCR(1)) & TE, 0u);
  EXPECT_EQ(cpu.interrupts[23].requested, 0u);
  poke(cpu, CHCR(2), 4, TE);
  EXPECT_EQ(cpu.read_onchip32(CHCR(2)), 0u) << "writing TE when it was clear stores it clear";
}

// A decrementing source is stepped before the read: with SAR at ...10 the longword comes from
// ...0C, where SAR also ends. The incrementing destination is stepped after the write.
TEST(Sh4Dmac, DecrementingSourceReadsBelowSar) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  std::memcpy(b.host(0x0C01000C), "\x11\x22\x33\x44", 4);
  start(cpu, 2, 0x8C010010, 0x8C020000, 1, DM(1) | SM(2) | RS(4) | TS(3) | DE);
  EXPECT_EQ(std::memcmp(b.host(0x0C020000), "\x11\x22\x33\x44", 4), 0);
  EXPECT_EQ(cpu.read_onchip32(SAR(2)), 0x8C01000Cu);
  EXPECT_EQ(cpu.read_onchip32(DAR(2)), 0x8C020004u);
  EXPECT_EQ(cpu.interrupts[24].requested, 0u) << "IE clear";
}

TEST(Sh4Dmac, MisalignedAddressSetsAddressError) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  fill(b.host(0x0C010000), 16, 3);
  // An address ending in 2 does not suit longword units, so nothing moves and the count stays at
  // 2. The address error is requested although IE is clear.
  start(cpu, 1, 0x8C010002, 0x8C020000, 2, DM(1) | SM(1) | RS(4) | TS(3) | DE);
  EXPECT_EQ(cpu.read_onchip32(DMAOR) & 4, 4u) << "AE";
  EXPECT_EQ(cpu.read_onchip32(DMATCR(1)), 2u);
  EXPECT_EQ(b.host(0x0C020000)[0], 0);
  EXPECT_EQ(cpu.interrupts[26].requested, 1u) << "DMAE";
  // AE and NMIF can only be cleared; once AE is, the channel may start again.
  poke(cpu, DMAOR, 4, 0x0007);
  EXPECT_EQ(cpu.read_onchip32(DMAOR), 0x0005u);
  // SAR is corrected while AE still holds the channel; the DMAOR write below then clears AE, and
  // the channel runs because its DE is still set.
  poke(cpu, SAR(1), 4, 0x8C010000);
  poke(cpu, DMAOR, 4, 0x0001);
  EXPECT_EQ(cpu.interrupts[26].requested, 0u);
  EXPECT_EQ(cpu.read_onchip32(DMATCR(1)), 0u);
  EXPECT_EQ(std::memcmp(b.host(0x0C020000), b.host(0x0C010000), 8), 0);
}

TEST(Sh4Dmac, OverlappingRangesCopyForward) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  uint8_t* m = b.host(0x0C010000);
  fill(m, 32, 9);
  uint8_t expect[32];
  std::memcpy(expect, m, 32);
  // The destination lies 8 bytes ahead, so the third 4-byte unit reads what the first wrote and
  // the first 8 bytes repeat. One memmove of all 16 bytes would give a different result.
  for (int unit = 0; unit < 4; ++unit) std::memmove(expect + 8 + 4 * unit, expect + 4 * unit, 4);
  start(cpu, 0, 0x8C010000, 0x8C010008, 4, DM(1) | SM(1) | RS(4) | TS(3) | DE);
  EXPECT_EQ(std::memcmp(m, expect, 32), 0);
}

TEST(Sh4Dmac, PageRunsThroughTheBoardsSpans) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  // RAM to device memory the CPU does not map: a write span.
  fill(b.host(0x0C010FF0), 32, 5);  // crosses a RAM page
  start(cpu, 1, 0x8C010FF0, 0x10000100, 8, DM(1) | SM(1) | RS(4) | TS(3) | DE);
  EXPECT_EQ(std::memcmp(b.bus.device.data() + 0x100, b.host(0x0C010FF0), 32), 0);
  // The source meets a page boundary after 16 bytes, so the copy is split and each piece is noted
  // to the board.
  EXPECT_EQ(b.bus.notes, (std::vector<BoardBus::Note>{{0x10000100, 16}, {0x10000110, 16}}));
  EXPECT_TRUE(b.bus.accesses.empty());
  // Device memory to RAM: a read span.
  fill(b.bus.device.data() + 0x200, 64, 8);
  start(cpu, 2, 0x10000200, 0x8C030000, 2, DM(1) | SM(1) | RS(4) | TS(4) | DE);
  EXPECT_EQ(std::memcmp(b.host(0x0C030000), b.bus.device.data() + 0x200, 64), 0);
  EXPECT_TRUE(b.bus.accesses.empty());
}

TEST(Sh4Dmac, UnitsThroughTheBus) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  fill(b.host(0x0C010000), 64, 2);
  // A fixed destination nobody answers: each unit is reported, 32-byte units as four 8-byte writes.
  start(cpu, 3, 0x8C010000, 0x14000000, 2, DM(0) | SM(1) | RS(4) | TS(4) | DE);
  // Two units of four writes each.
  ASSERT_EQ(b.bus.unhandled.size(), 8u);
  uint64_t first;
  std::memcpy(&first, b.host(0x0C010000), 8);
  EXPECT_EQ(b.bus.unhandled[0], (TestBus::Access{true, 0x14000000, 8, first}));
  // Entry 4 opens the second unit. A fixed destination returns to the same address for each unit,
  // though the 8-byte writes inside a unit still step.
  EXPECT_EQ(b.bus.unhandled[4].address, 0x14000000u);
  EXPECT_EQ(b.bus.unhandled[5].address, 0x14000008u);
  EXPECT_EQ(cpu.read_onchip32(DAR(3)), 0x14000000u);
  EXPECT_EQ(cpu.read_onchip32(SAR(3)), 0x8C010040u);
  // A source nobody answers reads 0.
  b.bus.unhandled.clear();
  start(cpu, 3, 0x14000000, 0x8C020000, 1, DM(1) | SM(0) | RS(4) | TS(3) | DE);
  ASSERT_EQ(b.bus.unhandled.size(), 1u);
  EXPECT_EQ(b.bus.unhandled[0], (TestBus::Access{false, 0x14000000, 4, 0}));
}

TEST(Sh4Dmac, TransfersIntoTheOnChipRegisters) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  const uint32_t value = 0x00000001;
  std::memcpy(b.host(0x0C010000), &value, 4);
  start(cpu, 1, 0x8C010000, 0xFFD80004, 1, DM(0) | SM(1) | RS(4) | TS(1) | DE);  // TSTR, one byte
  // The byte reached the timer's register write, not just storage: channel 0 is running.
  EXPECT_EQ(cpu.tmu_running[0], 1);
  // Another channel's address registers may be written; the running channel's
  // own may not, nor any CHCR or DMAOR, which would start transfers inside it.
  start(cpu, 2, 0x8C010000, 0xFFA00010, 1, DM(0) | SM(1) | RS(4) | TS(3) | DE);
  // The longword 1 from RAM landed in channel 1's SAR.
  EXPECT_EQ(cpu.read_onchip32(SAR(1)), 1u);
  EXPECT_DEATH(start(cpu, 1, 0x8C010000, 0xFFA00010, 1, DM(0) | SM(1) | RS(4) | TS(3) | DE),
               "DMAC register written while the channel runs \\(FFA00010\\)");
  // 0xFFA0002C is CHCR(2): even another channel's control register is refused during a transfer.
  EXPECT_DEATH(start(cpu, 1, 0x8C010000, 0xFFA0002C, 1, DM(0) | SM(1) | RS(4) | TS(3) | DE),
               "DMAC register written while the channel runs \\(FFA0002C\\)");
}

TEST(Sh4Dmac, HeldWritePagesAreRestored) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  const uint32_t page = 0x0C020000 >> 12;
  // The page's write entry is moved aside, so direct writes find no mapping until the transfer
  // puts it back.
  cpu.held_writes[page] = cpu.write_pages[page];
  cpu.set_write_entry(page, nullptr);
  fill(b.host(0x0C010000), 8, 4);
  start(cpu, 0, 0x8C010000, 0x8C020000, 2, DM(1) | SM(1) | RS(4) | TS(3) | DE);
  EXPECT_EQ(std::memcmp(b.host(0x0C020000), b.host(0x0C010000), 8), 0);
  EXPECT_EQ(cpu.held_writes[page], nullptr);
  // 0x20000 pages are 512 MB, so this is the same RAM seen at 0xCC020000: the entry comes back for
  // the address aliases too.
  EXPECT_EQ(cpu.write_pages[page + 0x20000 * 6], b.host(0x0C020000));
  EXPECT_TRUE(b.bus.accesses.empty());
}

TEST(Sh4Dmac, ExternalRequestsAreLeftToTheBoard) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  start(cpu, 0, 0x8C010000, 0x8C020000, 5, SM(1) | RS(2) | TS(2) | DE);
  EXPECT_TRUE(cpu.dma0_armed());
  EXPECT_EQ(cpu.read_onchip32(DMATCR(0)), 5u) << "nothing moved";
  poke(cpu, CHCR(0), 4, SM(1) | RS(2) | TS(4) | DE);
  EXPECT_FALSE(cpu.dma0_armed()) << "32-byte units";
  poke(cpu, CHCR(0), 4, SM(1) | RS(3) | TS(1) | DE);
  EXPECT_TRUE(cpu.dma0_armed());
  // NMIF is set by the fall from 1 to 0, which takes both calls.
  cpu.set_nmi(1);
  cpu.set_nmi(0);  // NMIF
  EXPECT_FALSE(cpu.dma0_armed());
  EXPECT_EQ(cpu.read_onchip32(DMAOR) & 2, 2u);
}

TEST(Sh4Dmac, NmiFlagStopsAutoRequests) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  fill(b.host(0x0C010000), 4, 6);
  // Set up without DE, so the channel is ready but idle when the NMI arrives.
  start(cpu, 1, 0x8C010000, 0x8C020000, 1, DM(1) | SM(1) | RS(4) | TS(2));
  cpu.set_nmi(1);
  cpu.set_nmi(0);
  poke(cpu, CHCR(1), 4, DM(1) | SM(1) | RS(4) | TS(2) | DE);
  // DE is set, but NMIF holds the channel, so the count is untouched.
  EXPECT_EQ(cpu.read_onchip32(DMATCR(1)), 1u);
  poke(cpu, DMAOR, 4, 1);  // writing NMIF as 0 clears it: the channel starts
  EXPECT_EQ(cpu.read_onchip32(DMATCR(1)), 0u);
}

TEST(Sh4Dmac, DdtLeavesChannelZeroAlone) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  // Bit 15 is DDT, bit 0 the master enable. With DDT on, writes to channel 0's registers are
  // dropped and they read 0, while channel 1 still accepts its own.
  poke(cpu, DMAOR, 4, 0x8001);
  poke(cpu, SAR(0), 4, 0x1234);
  poke(cpu, CHCR(0), 4, SM(1) | RS(4) | TS(2) | DE);
  EXPECT_EQ(cpu.read_onchip32(SAR(0)), 0u);
  EXPECT_EQ(cpu.read_onchip32(CHCR(0)), 0u);
  poke(cpu, SAR(1), 4, 0x1234);
  EXPECT_EQ(cpu.read_onchip32(SAR(1)), 0x1234u);
}

TEST(Sh4Dmac, RefusedSettings) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  poke(cpu, DMAOR, 4, 1);
  // A death statement runs in a child process, so cpu here is unchanged for the next check. The
  // message carries the whole CHCR value: 0x3000 + 0x400 + 0x20 + 1.
  EXPECT_DEATH(poke(cpu, CHCR(1), 4, SM(3) | RS(4) | TS(2) | DE), "DMAC channel setting \\(00003421\\)");
  EXPECT_DEATH(poke(cpu, CHCR(1), 4, RS(1) | TS(2) | DE), "DMAC channel setting");
  EXPECT_DEATH(poke(cpu, CHCR(1), 4, RS(7) | TS(2) | DE), "DMAC channel setting");
  EXPECT_DEATH(poke(cpu, CHCR(1), 4, RS(4) | TS(5) | DE), "DMAC channel setting");
  EXPECT_DEATH(poke(cpu, CHCR(1), 4, 8), "bits that are not implemented \\(FFA0001C\\)");
  EXPECT_DEATH(poke(cpu, CHCR(2), 4, 1u << 16), "bits that are not implemented \\(FFA0002C\\)");
  poke(cpu, CHCR(1), 4, 1u << 16);  // channels 0 and 1 have bit 16
  EXPECT_DEATH(poke(cpu, DMAOR, 4, 0x10), "bits that are not implemented \\(FFA00040\\)");
  EXPECT_DEATH(poke(cpu, SAR(1), 2, 0), "wrong size");
}

}  // namespace
}  // namespace vesk::test
