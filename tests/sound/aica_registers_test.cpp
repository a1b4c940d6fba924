// The AICA's register window, timers, interrupts, DMA, ARM7 reset bit, clock
// and the trace of unknown registers, by the chip's register descriptions.
#include <cstdio>
#include <cstring>
#include <string>

#include "aica_test_util.h"

namespace vesk::test {
namespace {

TEST_F(AicaTest, ResetHoldsTheArmAndLowersBothLines) {
  // Built: reset(true) asked the board to hold the ARM7 and lower FIQ and the host line.
  ASSERT_FALSE(host.holds.empty());
  EXPECT_TRUE(host.holds.back());
  EXPECT_FALSE(host.fiq);
  EXPECT_FALSE(host.host_line);
  // The image holds 0 at 0x2C00, the read shows the reset bit.
  EXPECT_EQ(aica.reg(0x2C00), 0);
  EXPECT_EQ(r16(0x2C00), 1u);
  host.holds.clear();
  w16(0x2C00, 0x0001);  // already held: nothing
  EXPECT_TRUE(host.holds.empty());
  w16(0x2C00, 0x0000);  // releases
  ASSERT_EQ(host.holds.size(), 1u);
  EXPECT_FALSE(host.holds[0]);
  EXPECT_EQ(r16(0x2C00), 0u);
  w16(0x2C00, 0x0301);  // VREG kept in the image, the ARM7 held again
  EXPECT_EQ(host.holds.size(), 2u);
  EXPECT_TRUE(host.holds[1]);
  EXPECT_EQ(r16(0x2C00), 0x301u);
}

TEST_F(AicaTest, WritesKeepSixteenBitsAndMergeBytes) {
  aica.write_register(0x2000, 4, 0x12345678);
  EXPECT_EQ(aica.reg(0x2000), 0x5678);
  EXPECT_EQ(aica.regs[0x2002], 0);
  EXPECT_EQ(aica.regs[0x2003], 0);
  aica.write_register(0x2002, 2, 0xFFFF);  // lanes 2 and 3 change nothing
  aica.write_register(0x2003, 1, 0xFF);
  EXPECT_EQ(aica.read_register(0x2000, 4, true), 0x5678u);
  w8(0x2001, 0xAB);
  EXPECT_EQ(aica.reg(0x2000), 0xAB78);
  w8(0x2000, 0xCD);
  EXPECT_EQ(aica.reg(0x2000), 0xABCD);
  // Reads by lane: lane 1 the high byte, lanes 2-3 nothing.
  EXPECT_EQ(aica.read_register(0x2001, 1, true), 0xABu);
  EXPECT_EQ(aica.read_register(0x2000, 1, true), 0xCDu);
  EXPECT_EQ(aica.read_register(0x2002, 2, true), 0u);
  EXPECT_EQ(aica.read_register(0x2001, 2, true), 0xABu);
}

// The frames until the timer's first FIQ: (256 - start) << prescale.
TEST_F(AicaTest, TimerFirstInterruptAfterItsCount) {
  struct Case {
    uint32_t timer, start, prescale;
  } cases[] = {{0, 0xF0, 0}, {0, 0xFF, 3}, {1, 0xC0, 2}, {2, 0xFE, 7}, {0, 0x00, 0}};
  for (const Case& c : cases) {
    aica.reset(true);
    host.fiq = false;
    const uint32_t at = 0x2890 + 4 * c.timer;
    w16(0x289C, 0x40u << c.timer);
    w8(at, c.start);               // counter only, prescale 0
    w8(at + 1, c.prescale);        // prescale: the countdown restarts
    const uint32_t expected = (256 - c.start) << c.prescale;
    uint32_t n = 0;
    while (!host.fiq && n < 70000) {
      frame();
      n++;
    }
    EXPECT_EQ(n, expected) << "timer " << c.timer << " start " << c.start << " prescale " << c.prescale;
    EXPECT_EQ(aica.reg(0x28A0) & (0x40u << c.timer), 0x40u << c.timer);
    EXPECT_EQ(aica.reg(at) & 0xFF, 0);  // the counter wrapped to 0
  }
}

TEST_F(AicaTest, TimerHighByteWriteRestartsFromTheCurrentCount) {
  w16(0x289C, 0x40);
  w16(0x2890, 0x00F0);  // prescale 0, counter 0xF0
  frames(3);
  EXPECT_EQ(aica.reg(0x2890) & 0xFF, 0xF3);
  w8(0x2891, 1);  // prescale 1; the counter is the low byte now, 0xF3
  uint32_t n = 0;
  while (!host.fiq && n < 1000) {
    frame();
    n++;
  }
  EXPECT_EQ(n, (256u - 0xF3) * 2);
}

TEST_F(AicaTest, InterruptLevelAndClearing) {
  // Timer A (source 6) at level 5; timer C (source 8) takes column 7, level 2.
  w16(0x28A8, 0x0140);  // SCILV0: bit 6; high byte dropped
  EXPECT_EQ(aica.reg(0x28A8), 0x40);
  w16(0x28AC, 0x0080);  // SCILV1: bit 7
  w16(0x28B0, 0x0040);  // SCILV2: bit 6
  w16(0x289C, 0x0140);
  w16(0x2890, 0x00FF);
  frame();
  EXPECT_TRUE(host.fiq);
  EXPECT_EQ(r16(0x2D00), 5u);
  // SCIRE clears the source but does not lower the FIQ.
  w16(0x28A4, 0x40);
  EXPECT_EQ(aica.reg(0x28A0) & 0x40, 0);
  EXPECT_TRUE(host.fiq);
  EXPECT_EQ(r16(0x2D04), 0u);
  w16(0x2D04, 1);
  EXPECT_FALSE(host.fiq);
  EXPECT_FALSE(aica.fiq_asserted);
  w16(0x2898, 0x00FF);
  frame();
  EXPECT_TRUE(host.fiq);
  EXPECT_EQ(r16(0x2D00), 2u);
  // A software interrupt through SCIPD; other bits of the write are ignored.
  w16(0x28A4, 0x7FF);
  w16(0x2D04, 1);
  w16(0x289C, 0x20);
  w16(0x28A0, 0x0061);
  EXPECT_EQ(aica.reg(0x28A0), 0x20);
  EXPECT_TRUE(host.fiq);
}

TEST_F(AicaTest, HostLineFollowsPendingAndEnable) {
  w16(0x28B8, 0x20);  // pending, not enabled
  EXPECT_FALSE(host.host_line);
  EXPECT_EQ(r16(0x28B8), 0x20u);
  w16(0x28B4, 0xFFFF);
  EXPECT_EQ(aica.reg(0x28B4), 0x7FF);
  EXPECT_TRUE(host.host_line);
  w16(0x28BC, 0x20);
  EXPECT_FALSE(host.host_line);
  EXPECT_EQ(r16(0x28B8), 0u);
  // The frame interrupt, enabled on the host side only, pends on both sides.
  w16(0x28B4, 0x400);
  frame();
  EXPECT_TRUE(host.host_line);
  EXPECT_EQ(aica.reg(0x28A0) & 0x400, 0x400);
  EXPECT_FALSE(host.fiq);  // not enabled for the ARM7
}

struct DmaCase {
  const char* name;
  bool to_memory, gate;
};

class AicaDma : public AicaTest, public ::testing::WithParamInterface<DmaCase> {};

TEST_P(AicaDma, MovesRegistersAndWaveRam) {
  const DmaCase c = GetParam();
  const uint32_t memory = 0x120040;  // bits 16-22 in 0x2880, bits 2-15 in 0x2884
  for (uint32_t i = 0; i < 32; i++) wave[memory + i] = uint8_t(0x10 + i);
  for (uint32_t i = 0; i < 8; i++) w16(0x3000 + 4 * i, 0xA000 + i);
  w16(0x2880, 0x12 << 9);
  w16(0x2884, 0x0040 | 3);  // the low bits of the address do not count
  w16(0x2888, (c.gate ? 0x8000 : 0) | 0x3000 | 2);
  w16(0x288C, (c.to_memory ? 0x8000 : 0) | 8 | 1);  // length 8: four transfers
  EXPECT_EQ(aica.reg(0x288C) & 1, 0);
  EXPECT_EQ(aica.reg(0x28A0) & 0x10, 0x10);
  for (uint32_t i = 0; i < 8; i++) {
    const uint32_t m = memory + 4 * i;
    const bool moved = i < 4;
    uint16_t reg_expected = uint16_t(0xA000 + i);
    uint8_t lo = uint8_t(0x10 + 4 * i), hi = uint8_t(0x11 + 4 * i);
    if (moved && !c.to_memory) reg_expected = c.gate ? 0 : uint16_t(lo | hi << 8);
    if (moved && c.to_memory) {
      lo = c.gate ? 0 : uint8_t(reg_expected);
      hi = c.gate ? 0 : uint8_t(reg_expected >> 8);
    }
    EXPECT_EQ(aica.reg(0x3000 + 4 * i), reg_expected) << c.name << " transfer " << i;
    if (m + 3 < memory + 32) {
      EXPECT_EQ(wave[m], lo) << c.name << " transfer " << i;
      EXPECT_EQ(wave[m + 1], hi) << c.name << " transfer " << i;
      EXPECT_EQ(wave[m + 2], uint8_t(0x12 + 4 * i));  // the bytes between are left alone
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, AicaDma,
                         ::testing::Values(DmaCase{"memory to registers", false, false},
                                           DmaCase{"zero to registers", false, true},
                                           DmaCase{"registers to memory", true, false},
                                           DmaCase{"zero to memory", true, true}));

TEST_F(AicaTest, DmaOfLengthZeroStillEnds) {
  w16(0x3000, 0x1234);
  w16(0x2888, 0x3000);
  w16(0x289C, 0x10);
  w16(0x288C, 0x0001);
  EXPECT_EQ(aica.reg(0x288C), 0);
  EXPECT_EQ(aica.reg(0x28A0) & 0x10, 0x10);
  EXPECT_TRUE(host.fiq);
  EXPECT_EQ(aica.reg(0x3000), 0x1234);
}

TEST_F(AicaTest, DmaThatRewritesItsOwnStartDoesNotRecurse) {
  // Memory to registers over 0x288C itself, with DEXE set in the data.
  wave[0] = 0x05;  // DEXE and a length of 4 again
  wave[1] = 0x00;
  w16(0x2888, 0x288C);
  w16(0x288C, 0x0005);  // length 4: transfers at 0x288C and 0x2890
  EXPECT_EQ(aica.reg(0x288C) & 1, 0);
}

TEST_F(AicaTest, UnknownRegistersTracedSixtyFourTimes) {
  FILE* trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  aica.trace = trace;
  for (int i = 0; i < 10; i++) EXPECT_EQ(peek16(0x28C0), 0u);  // no side effects: not traced
  EXPECT_EQ(r16(0x2C04), 0u);
  aica.write_register(0x45C9, 1, 0x5A);
  w16(0x2D08, 1);  // dropped without a trace
  for (int i = 0; i < 70; i++) r16(0x2D10);
  rewind(trace);
  std::string text;
  char line[256];
  int lines = 0;
  while (fgets(line, sizeof line, trace)) {
    if (lines < 2) text += line;
    lines++;
  }
  fclose(trace);
  aica.trace = nullptr;
  EXPECT_EQ(lines, 64);
  EXPECT_EQ(text,
            "aica: unknown register R offset 2C04 size 2 value 00000000\n"
            "aica: unknown register W offset 45C9 size 1 value 0000005A\n");
}

TEST_F(AicaTest, ClockRegisters) {
  aica.clock = 0x12345678;
  aica.clock_frames = 100;
  EXPECT_EQ(aica.read_clock(0x710000), 0x1234u);
  EXPECT_EQ(aica.read_clock(0x710004), 0x5678u);
  EXPECT_EQ(aica.read_clock(0x710008), 0u);
  EXPECT_FALSE(aica.write_clock(0x710004, 0x1111));  // no write enable
  EXPECT_EQ(aica.clock, 0x12345678u);
  EXPECT_EQ(aica.clock_frames, 100u);
  EXPECT_FALSE(aica.write_clock(0x710008, 3));
  EXPECT_TRUE(aica.clock_write_enable);
  EXPECT_TRUE(aica.write_clock(0x710004, 0x1111));
  EXPECT_EQ(aica.clock, 0x12341111u);
  EXPECT_EQ(aica.clock_frames, 0u);
  EXPECT_TRUE(aica.clock_write_enable);  // only the high half ends the enable
  EXPECT_TRUE(aica.write_clock(0x710000, 0x2222));
  EXPECT_EQ(aica.clock, 0x22221111u);
  EXPECT_FALSE(aica.clock_write_enable);
  EXPECT_FALSE(aica.write_clock(0x710000, 0x3333));
  EXPECT_EQ(aica.clock, 0x22221111u);
  // A second of frames steps the clock.
  frames(44099);
  EXPECT_EQ(aica.clock, 0x22221111u);
  frame();
  EXPECT_EQ(aica.clock, 0x22221112u);
  EXPECT_EQ(aica.clock_frames, 0u);
}

TEST_F(AicaTest, HostClockCountsFrom1964) {
  // The same sum by the calendar: days from 1964-01-01 to today, plus the time of day.
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  const uint32_t value = host_clock_seconds();
  int64_t days = 0;
  for (int y = 1964; y < t.tm_year + 1900; y++) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  days += t.tm_yday;
  const int64_t expected = days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  EXPECT_LE(std::llabs(int64_t(value) - expected), 2);
}

TEST_F(AicaTest, KeyOnAndOff) {
  ch16(0, 0x0C, 100);
  ch16(0, 0x2C, 0x1234);  // FLV0
  ch16(0, 0x00, 0xC000);
  EXPECT_EQ(aica.reg(0x00), 0x4000);  // KYONEX is not kept
  EXPECT_EQ(aica.channels[0].level, 0x280u);
  EXPECT_EQ(aica.channels[0].state, 0);
  EXPECT_EQ(aica.channels[0].step, 127);
  EXPECT_EQ(aica.channels[0].filter_level, 0x1234u);
  EXPECT_TRUE(aica.channels[0].playing);
  // Channel 1 silent, keyed off: only its states change.
  EXPECT_EQ(aica.channels[1].level, 0x1FFFu);
  frames(5);
  const uint32_t position = aica.channels[0].position;
  EXPECT_EQ(position, 5u);
  // Key-on again while sounding: left alone.
  ch16(1, 0x00, 0x8000);
  EXPECT_EQ(aica.channels[0].position, position);
  EXPECT_EQ(aica.channels[1].level, 0x1FFFu);
  EXPECT_EQ(aica.channels[1].state, 3);
  EXPECT_EQ(aica.channels[1].filter_state, 3);
  // Key-off: both envelopes release; key-on from release restarts.
  ch16(0, 0x00, 0x8000);
  EXPECT_EQ(aica.channels[0].state, 3);
  EXPECT_EQ(aica.channels[0].filter_state, 3);
  EXPECT_EQ(aica.channels[0].level, 0x280u);
  ch16(0, 0x00, 0xC000);
  EXPECT_EQ(aica.channels[0].position, 0u);
  EXPECT_EQ(aica.channels[0].state, 0);
}

TEST_F(AicaTest, MonitorRegisters) {
  ch16(3, 0x0C, 4);
  ch16(3, 0x2C, 0x0ABC);
  ch16(3, 0x00, 0xC200);
  frames(4);  // wrapped once: loop-end flag set
  w16(0x280C, 3 << 8);
  EXPECT_EQ(peek16(0x2810), 0x8000u | 0x280);
  EXPECT_EQ(peek16(0x2814), 0u);
  frame();
  EXPECT_EQ(peek16(0x2814), 1u);
  EXPECT_TRUE(aica.channels[3].loop_end);  // peek does not clear it
  aica.read_register(0x2810, 1, true);     // low byte: kept
  EXPECT_TRUE(aica.channels[3].loop_end);
  EXPECT_EQ(aica.read_register(0x2811, 1, true), 0x82u);  // high byte: cleared
  EXPECT_FALSE(aica.channels[3].loop_end);
  w16(0x280C, (3 << 8) | 0x4000);  // AFSEL: the filter envelope
  EXPECT_EQ(r16(0x2810), 0x0ABCu);
  w16(0x280C, 5 << 8);
  EXPECT_EQ(r16(0x2810), 0x6000u | 0x1FFF);  // silent, in release
}

TEST_F(AicaTest, DspRegisters) {
  w16(0x4000 + 8 * 5 + 4, 0x8123);
  w16(0x4000 + 8 * 5, 0x1FF);
  EXPECT_EQ(aica.dsp.temp[5], int32_t(0xFF8123FF));  // sign-extended from 24 bits
  EXPECT_EQ(r16(0x4000 + 8 * 5), 0xFFu);
  EXPECT_EQ(r16(0x4000 + 8 * 5 + 4), 0x8123u);
  w16(0x4400 + 8 * 31 + 4, 0x1234);
  EXPECT_EQ(aica.dsp.mems[31], 0x123400);
  w16(0x4580 + 4 * 3, 0xBEEF);
  EXPECT_EQ(r16(0x4580 + 4 * 3), 0xBEEFu);
  aica.dsp.mixs[2] = 0x12345 << 4;
  EXPECT_EQ(r16(0x4500 + 8 * 2), 0x5u);
  EXPECT_EQ(r16(0x4500 + 8 * 2 + 4), 0x1234u);
  w16(0x4500 + 8 * 2, 0);  // ignored
  EXPECT_EQ(aica.dsp.mixs[2], 0x12345 << 4);
  aica.dsp.exts[1] = -2;
  EXPECT_EQ(r16(0x45C4), 0xFFFEu);
  w16(0x45C4, 0);
  EXPECT_EQ(aica.dsp.exts[1], -2);
}

}  // namespace
}  // namespace vesk::test
