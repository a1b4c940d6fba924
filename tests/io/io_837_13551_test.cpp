// The 837-13551 run from its program: the TMP90PH44's map, ports, watchdog,
// timers, A/D, serial port and interrupts, the board's inputs, outputs,
// coins and side of the line, the builder's choice of it, and a TLCS-90 JVS
// board program of our own answering the main MIE's master program over the
// timed line, with the loop watch on and off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "games/game.h"
#include "io/io_837_13551.h"
#include "io/mie_board.h"
#include "mie_board_test_util.h"
#include "mie_test_util.h"

namespace vesk {
namespace {

using test::EnvScope;
using mie_board_test::Inputs;
using mie_test::Bytes;
using mie_test::program;

Bytes rom_of(Bytes code) {
  code.resize(Io837_13551::rom_size, 0xFF);
  return code;
}

struct IoBoard {
  explicit IoBoard(const Bytes& code = {}) : board(&inputs, rom_of(code)) {}
  Inputs inputs;
  Io837_13551 board;
  Tmp90ph44& chip() { return board.chip; }
  // The chip's own accesses, as an instruction makes them.
  uint8_t in(uint16_t address) { return board.chip.read(address); }
  void out(uint16_t address, uint8_t value) { board.chip.write(address, value); }
  // Time passes with no instruction run: the peripherals catch up.
  void pass(uint64_t states) {
    board.chip.states += states;
    board.chip.advance();
  }
};

// The map ---------------------------------------------------------------------

TEST(Tmp90ph44, MemoryMap) {
  Bytes code(Io837_13551::rom_size);
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i ^ (i >> 8));
  IoBoard b(code);
  EXPECT_EQ(b.in(0x0000), 0x00);
  EXPECT_EQ(b.in(0x3FFF), 0xC0);
  b.out(0x1234, 0x00);
  EXPECT_EQ(b.in(0x1234), 0x26) << "the ROM is not written";
  for (uint16_t a : {0x4000, 0x8000, 0xFDBF}) {
    b.out(a, 0x12);
    EXPECT_EQ(b.in(a), 0xFF) << a << ": nothing outside the chip";
  }
  b.out(0xFDC0, 0x5A);
  b.out(0xFFBF, 0xA5);
  EXPECT_EQ(b.in(0xFDC0), 0x5A);
  EXPECT_EQ(b.in(0xFFBF), 0xA5);
  EXPECT_EQ(b.chip().ram[0], 0x5A);
  EXPECT_EQ(b.chip().ram[511], 0xA5);
  // A short program is filled with 0xFF.
  IoBoard s(Bytes{0x01});
  Io837_13551 shorter(&s.inputs, Bytes{0x01, 0x02});
  EXPECT_EQ(shorter.chip.read(0x0001), 0x02);
  EXPECT_EQ(shorter.chip.read(0x0002), 0xFF);
}

TEST(Tmp90ph44, ResetValues) {
  IoBoard b;
  Tmp90ph44& c = b.chip();
  for (unsigned i = 0; i < 64; ++i) {
    const uint8_t expected = i == 0x12 ? 0x80 : i == 0x06 ? 0xFF : 0x00;
    EXPECT_EQ(c.sfr[i], expected) << std::hex << 0xFFC0 + i;
  }
  EXPECT_EQ(c.next_event, 8192u) << "the watchdog runs with 2^13 states";
  EXPECT_EQ(c.cpu.regs.pc, 0);
  EXPECT_EQ(b.board.now(), 0u);
  EXPECT_FALSE(b.board.sense);
  EXPECT_EQ(b.board.port_latch[3], 0) << "the board's latches, not the chip's";
}

// Ports -----------------------------------------------------------------------

TEST(Tmp90ph44, PortsReadTheirLatchWhereOutputsAndThePinsElsewhere) {
  IoBoard b;
  b.inputs.players[0] = 0x8000;  // port 2 pin 0 low
  b.board.latch_inputs();
  const struct {
    uint16_t latch;
    uint8_t control, value, pins;
  } cases[] = {
      {0xFFC4, 0x00, 0x00, 0xFE},  // all inputs: the pins
      {0xFFC4, 0xFF, 0x5A, 0x5A},  // all outputs: the latch
      {0xFFC4, 0x0F, 0x00, 0xF0},
      {0xFFC4, 0xF0, 0x00, 0x0E},
      {0xFFC0, 0x81, 0x01, 0x7F},
      {0xFFC8, 0x00, 0x00, 0xFF},
  };
  for (const auto& k : cases) {
    b.out(static_cast<uint16_t>(k.latch + 1), k.control);
    b.out(k.latch, k.value);
    EXPECT_EQ(b.in(k.latch), k.pins) << std::hex << k.latch << " " << int(k.control);
    EXPECT_EQ(b.in(static_cast<uint16_t>(k.latch + 1)), k.control);
    const unsigned port = (k.latch - 0xFFC0) / 2;
    EXPECT_EQ(b.board.port_latch[port], k.value);
    EXPECT_EQ(b.board.port_direction[port], k.control);
  }
  // Port 5: what was stored; the board gets it with pins 6 and 7 as outputs.
  b.out(0xFFCA, 0x4C);
  EXPECT_EQ(b.in(0xFFCA), 0x4C);
  EXPECT_EQ(b.board.port_latch[5], 0x4C);
  EXPECT_EQ(b.board.port_direction[5], 0xC0);
  // Ports 6 and 7: four pins each, directions in 0xFFCD's nibbles.
  b.board.port_input[6] = 0x05;
  b.board.port_input[7] = 0x0A;
  b.out(0xFFCB, 0xFF);
  b.out(0xFFCC, 0xF0);
  b.out(0xFFCD, 0x3C);  // port 6 pins 2, 3 and port 7 pins 0, 1 outputs
  EXPECT_EQ(b.in(0xFFCB), 0x0D) << "pins 0-1 (01), latch 2-3 (11)";
  EXPECT_EQ(b.in(0xFFCC), 0x08) << "latch 0-1 (00), pins 2-3 (10)";
  EXPECT_EQ(b.board.port_latch[6], 0x0F);
  EXPECT_EQ(b.board.port_direction[6], 0x0C);
  EXPECT_EQ(b.board.port_latch[7], 0x00);
  EXPECT_EQ(b.board.port_direction[7], 0x03);
}

TEST(Io837_13551, InputPorts) {
  // Active low; port 2 = p1 bits 15 10 11 13 12 9 8 7, port 1 = p1 bits 6 5
  // 4 3 14, Test, coin; ports 0 and 4 the same for p2, system bit 6. The
  // ports of each case: 0, 1, 2 and 4.
  const mie_board_test::InputCase cases[] = {
      {0x00, 0x0000, 0x0000, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x80, 0x0000, 0x0000, {0xFF, 0xDF, 0xFF, 0xFF}},  // Test
      {0x40, 0x0000, 0x0000, {0xFF, 0xFF, 0xFF, 0xDF}},
      {0x3F, 0x0007, 0x0007, {0xFF, 0xFF, 0xFF, 0xFF}},  // bits nobody reads
      {0x00, 0x8000, 0x0000, {0xFF, 0xFF, 0xFE, 0xFF}},  // START
      {0x00, 0x4000, 0x0000, {0xFF, 0xEF, 0xFF, 0xFF}},
      {0x00, 0x2000, 0x0000, {0xFF, 0xFF, 0xF7, 0xFF}},
      {0x00, 0x1000, 0x0000, {0xFF, 0xFF, 0xEF, 0xFF}},
      {0x00, 0x0800, 0x0000, {0xFF, 0xFF, 0xFB, 0xFF}},
      {0x00, 0x0400, 0x0000, {0xFF, 0xFF, 0xFD, 0xFF}},
      {0x00, 0x0200, 0x0000, {0xFF, 0xFF, 0xDF, 0xFF}},
      {0x00, 0x0100, 0x0000, {0xFF, 0xFF, 0xBF, 0xFF}},
      {0x00, 0x0080, 0x0000, {0xFF, 0xFF, 0x7F, 0xFF}},
      {0x00, 0x0040, 0x0000, {0xFF, 0xFE, 0xFF, 0xFF}},
      {0x00, 0x0020, 0x0000, {0xFF, 0xFD, 0xFF, 0xFF}},
      {0x00, 0x0010, 0x0000, {0xFF, 0xFB, 0xFF, 0xFF}},
      {0x00, 0x0008, 0x0000, {0xFF, 0xF7, 0xFF, 0xFF}},
      {0x00, 0x0000, 0x8000, {0xFE, 0xFF, 0xFF, 0xFF}},
      {0x00, 0x0000, 0x4040, {0xFF, 0xFF, 0xFF, 0xEE}},
      {0x00, 0x0000, 0x0180, {0x3F, 0xFF, 0xFF, 0xFF}},
      {0xC0, 0x8C23, 0x1256, {0xCF, 0xDD, 0xF8, 0xDA}},
  };
  IoBoard b;
  static const uint16_t addresses[4] = {0xFFC0, 0xFFC2, 0xFFC4, 0xFFC8};
  mie_board_test::expect_inputs(
      b, cases, [&](int i) { return b.in(addresses[i]); },
      [&] {
        EXPECT_EQ(b.in(0xFFC6), 0xFF) << "port 3";
        EXPECT_EQ(b.board.port_input[5], 0xFF);
        EXPECT_EQ(b.in(0xFFCB), 0x0F);
        EXPECT_EQ(b.in(0xFFCC), 0x0F);
      });
}

TEST(Io837_13551, TwoCoinsTwoPulsesWithAGap) {
  IoBoard b;
  b.board.add_coin(2);  // slot AND 1
  b.board.add_coin(0);
  b.board.add_coin(1);
  // Port 1 pin 6 low for 0x5A000 states (50 ms), high as long, low again;
  // slot 1's on port 4 pin 6.
  mie_board_test::expect_two_pulses_with_a_gap(
      b, 100, 0x5A000,
      [&](uint64_t at) {
        b.chip().states = at;
        b.board.latch_inputs();
      },
      [&](int slot) { return (b.board.port_input[slot ? 4 : 1] & 0x40) == 0; });
  EXPECT_EQ(b.board.port_input[1], 0xFF);
}

TEST(Io837_13551, SenseAndOutputPins) {
  IoBoard b;
  b.board.chip.states = 1000;
  // Port 3 pin 2: the sense when an output driven low.
  b.out(0xFFC6, 0xFB);  // low, but an input
  EXPECT_EQ(b.board.line.to_count, 0u);
  b.out(0xFFC7, 0x04);
  b.out(0xFFC6, 0x00);  // still low: no change
  b.board.chip.states = 2000;
  b.out(0xFFC6, 0x04);
  b.out(0xFFC7, 0x00);  // an input again: no change
  ASSERT_EQ(b.board.line.to_count, 2u);
  EXPECT_EQ(b.board.line.to_mie[0].time, 1000u * 1250);
  EXPECT_EQ(b.board.line.to_mie[0].sense, 1);
  EXPECT_EQ(b.board.line.to_mie[0].value, 1);
  EXPECT_EQ(b.board.line.to_mie[1].time, 2000u * 1250);
  EXPECT_EQ(b.board.line.to_mie[1].value, 0);
  EXPECT_FALSE(b.board.sense);

  // Pins 6.1-6.3, 7.1-7.3, outputs driven low, are bits 7-2 of byte 0.
  const struct {
    uint8_t directions, port6, port7, byte0;
  } cases[] = {
      {0x00, 0x00, 0x00, 0x00}, {0xFF, 0x0F, 0x0F, 0x00}, {0xFF, 0x00, 0x00, 0xFC}, {0x0F, 0x00, 0x00, 0xE0},
      {0xF0, 0x00, 0x00, 0x1C}, {0x22, 0x0D, 0x0D, 0x90}, {0x11, 0x00, 0x00, 0x00}, {0x88, 0x07, 0x07, 0x24},
  };
  for (const auto& k : cases) {
    b.out(0xFFCB, k.port6);
    b.out(0xFFCC, k.port7);
    b.out(0xFFCD, k.directions);
    const std::span<const uint8_t> out = b.board.outputs();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{k.byte0, 0, 0, 0}))
        << int(k.directions) << " " << int(k.port6) << " " << int(k.port7);
  }
}

// A/D ---------------------------------------------------------------------------

TEST(Tmp90ph44, AnalogChannelsInTwoGroups) {
  IoBoard b;
  for (unsigned i = 0; i < 8; ++i) b.inputs.channels[i] = static_cast<uint16_t>(0x1100 * (i + 1) + 0x77);
  b.board.latch_inputs();
  b.out(0xFFEF, 0xF7);
  b.out(0xFFCA, 0x40);
  for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(b.in(static_cast<uint16_t>(0xFFF0 + c)), 0x11 * (c + 1)) << c;
  b.out(0xFFCA, 0xBF);
  for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(b.in(static_cast<uint16_t>(0xFFF0 + c)), 0x11 * (c + 5)) << c + 4;
  b.out(0xFFF0, 0x12);
  EXPECT_EQ(b.chip().sfr[0x30], 0x12) << "a write is stored";
}

TEST(Tmp90ph44DeathTest, AnalogReadInAnotherMode) {
  IoBoard b;
  b.out(0xFFEF, 0xF6);
  EXPECT_DEATH(b.in(0xFFF1), "FATAL: TMP90PH44: A/D mode F6, which is not known");
}

// Watchdog ------------------------------------------------------------------------

TEST(Tmp90ph44, WatchdogPeriodsAndClear) {
  const struct {
    uint8_t mode;
    uint64_t period;  // 0: off
  } cases[] = {{0x80, 8192}, {0xA0, 32768}, {0xC0, 131072}, {0xE0, 524288}, {0x60, 0}, {0x9F, 8192}};
  for (const auto& k : cases) {
    IoBoard b;
    b.out(0xFFD2, k.mode);
    EXPECT_EQ(b.in(0xFFD2), k.mode);
    if (k.period == 0) {
      EXPECT_EQ(b.chip().next_event, Tmp90ph44::none);
      b.pass(1u << 22);
      EXPECT_EQ(b.chip().requests, 0u);
      continue;
    }
    EXPECT_EQ(b.chip().next_event, k.period) << int(k.mode);
    b.pass(k.period - 1);
    EXPECT_EQ(b.chip().requests, 0u) << int(k.mode);
    b.pass(1);
    EXPECT_EQ(b.chip().requests, Tmp90ph44::request_watchdog) << int(k.mode);
    EXPECT_EQ(b.chip().watchdog_count, 0u) << "the count drops by the period";
  }
  IoBoard b;
  b.pass(8000);
  b.out(0xFFD3, 0x4D);  // not the clear code; not stored either
  EXPECT_EQ(b.in(0xFFD3), 0x00);
  EXPECT_EQ(b.chip().next_event, 8192u);
  b.out(0xFFD3, 0x4E);
  EXPECT_EQ(b.in(0xFFD3), 0x00);
  EXPECT_EQ(b.chip().next_event, 8000u + 8192);
  b.pass(8191);
  EXPECT_EQ(b.chip().requests, 0u);
}

// Timers ----------------------------------------------------------------------------

TEST(Tmp90ph44, TimerOverflowsFromThePrescaler) {
  // Timer 1 or 3 with period n on divisor v overflows after n × v states of
  // a prescaler started with it; timers 0 and 2 raise nothing.
  const struct {
    unsigned timer;
    uint8_t clocks;  // 0xFFD8 or 0xFFD9
    uint8_t period;
    uint64_t states;
    uint32_t request;
  } cases[] = {
      {1, 0x04, 10, 40, Tmp90ph44::request_timer1},       {1, 0x08, 3, 192, Tmp90ph44::request_timer1},
      {1, 0x0C, 1, 1024, Tmp90ph44::request_timer1},      {1, 0x04, 0, 1024, Tmp90ph44::request_timer1},
      {3, 0x0C, 2, 2048, Tmp90ph44::request_timer3},      {3, 0x04, 255, 1020, Tmp90ph44::request_timer3},
      {0, 0x01, 1, 4, 0},                                 {2, 0x01, 1, 4, 0},
  };
  for (const auto& k : cases) {
    IoBoard b;
    b.out(0xFFD2, 0x00);  // no watchdog
    b.out(static_cast<uint16_t>(0xFFD4 + k.timer), k.period);
    b.out(k.timer < 2 ? 0xFFD8 : 0xFFD9, k.clocks);
    b.out(0xFFDC, static_cast<uint8_t>(0x20 | (1u << k.timer)));
    if (k.request) {
      EXPECT_EQ(b.chip().next_event, k.states) << k.timer << " " << int(k.period);
    }
    b.pass(k.states - 1);
    EXPECT_EQ(b.chip().requests, 0u) << k.timer << " " << int(k.period);
    b.pass(1);
    EXPECT_EQ(b.chip().requests, k.request) << k.timer << " " << int(k.period);
    EXPECT_EQ(b.chip().timer_counts[k.timer], 0u) << "it starts again";
    b.out(0xFFEA, k.timer == 1 ? 5 : 7);
    b.pass(k.states);
    EXPECT_EQ(b.chip().requests, k.request) << "and overflows again";
  }
}

TEST(Tmp90ph44, TimersStoppedAndTheirPrescaler) {
  IoBoard b;
  b.out(0xFFD2, 0x00);
  b.out(0xFFD5, 100);
  b.out(0xFFD8, 0x04);  // timer 1 on 4 states
  b.out(0xFFDC, 0x02);  // without the prescaler nothing counts
  b.pass(1000);
  EXPECT_EQ(b.chip().timer_counts[1], 0u);
  EXPECT_EQ(b.chip().next_event, Tmp90ph44::none);
  b.out(0xFFDC, 0x22);
  b.pass(22);
  EXPECT_EQ(b.chip().timer_counts[1], 5u);
  EXPECT_EQ(b.chip().prescaler, 22u);
  EXPECT_EQ(b.chip().next_event, b.chip().states + 95 * 4 - 2) << "the next tick is 2 states away";
  b.out(0xFFDC, 0x20);  // timer 1 stops: its count clears
  EXPECT_EQ(b.chip().timer_counts[1], 0u);
  EXPECT_EQ(b.chip().prescaler, 22u);
  b.out(0xFFDC, 0x02);  // the prescaler stops: it clears
  EXPECT_EQ(b.chip().prescaler, 0u);
  EXPECT_EQ(b.in(0xFFDC), 0x02);
  EXPECT_EQ(b.in(0xFFD5), 100);
}

TEST(Tmp90ph44DeathTest, TimerSettingsRefused) {
  {
    IoBoard b;
    EXPECT_DEATH(b.out(0xFFD9, 0x10), "FATAL: TMP90PH44: timer mode 10, which is not known");
  }
  {
    IoBoard b;
    b.out(0xFFD8, 0x01);  // timer 0 clocked, timer 1 not
    b.out(0xFFDC, 0x01);
    EXPECT_DEATH(b.out(0xFFDC, 0x03), "FATAL: TMP90PH44: timer clock 01, which is not known");
  }
}

// Serial port and interrupts ---------------------------------------------------------

struct Serial : IoBoard {
  explicit Serial(const Bytes& code = {}) : IoBoard(code) {
    out(0xFFD2, 0x00);
    out(0xFFE9, 0x02);
    out(0xFFE6, 0x29);
    out(0xFFC7, 0x10);  // port 3 pin 4 an output, driven low: the line driver on
    out(0xFFC6, 0x00);
  }
};

TEST(Tmp90ph44, ByteSentIn640States) {
  Serial b;
  b.pass(100);
  b.out(0xFFE8, 0x5A);
  EXPECT_EQ(b.chip().next_event, 100u + 641);
  b.pass(640);
  EXPECT_EQ(b.board.line.to_count, 0u) << "not yet past the end";
  EXPECT_EQ(b.chip().requests, 0u);
  b.pass(1);
  EXPECT_EQ(b.chip().requests, Tmp90ph44::request_transmit);
  ASSERT_EQ(b.board.line.to_count, 1u);
  EXPECT_EQ(b.board.line.to_mie[0].time, 741u * 1250);
  EXPECT_EQ(b.board.line.to_mie[0].value, 0x5A);
  EXPECT_EQ(b.board.line.to_mie[0].sense, 0);
  EXPECT_EQ(b.chip().transmit_countdown, -1);
  // With the line driver off (pin 4 high) a byte never reaches the MIE.
  b.out(0xFFC6, 0x10);
  b.out(0xFFE8, 0x33);
  b.pass(641);
  EXPECT_EQ(b.board.line.to_count, 1u);
  EXPECT_EQ(b.chip().requests, Tmp90ph44::request_transmit) << "though the transmitter finished";
  // As an input, the pin does not drive the line either.
  b.out(0xFFC7, 0x00);
  b.out(0xFFC6, 0x00);
  b.out(0xFFE8, 0x34);
  b.pass(641);
  EXPECT_EQ(b.board.line.to_count, 1u);
}

TEST(Tmp90ph44DeathTest, SerialRefusals) {
  {
    Serial b;
    b.out(0xFFE8, 0x01);
    b.pass(10);
    EXPECT_DEATH(b.out(0xFFE8, 0x41), "FATAL: TMP90PH44: byte written while one is being sent: 41, which is not known");
  }
  {
    Serial b;
    b.out(0xFFE9, 0x03);
    b.out(0xFFE8, 0x01);
    EXPECT_DEATH(b.pass(641), "FATAL: TMP90PH44: serial mode 39, which is not known");
  }
  {
    Serial b;
    b.out(0xFFE6, 0x28);
    b.out(0xFFE8, 0x01);
    EXPECT_DEATH(b.pass(641), "FATAL: TMP90PH44: serial mode 28, which is not known");
  }
}

TEST(Tmp90ph44, Reception) {
  Serial b;
  b.chip().receive(0x42);
  EXPECT_EQ(b.chip().requests, Tmp90ph44::request_receive);
  EXPECT_TRUE(b.chip().rx_full);
  b.chip().receive(0x43);  // the buffer still full: an overrun
  EXPECT_EQ(b.in(0xFFE7), 0x10);
  EXPECT_EQ(b.in(0xFFE7), 0x00) << "a read clears the status";
  EXPECT_EQ(b.in(0xFFE8), 0x42);
  EXPECT_FALSE(b.chip().rx_full);
  b.chip().receive(0x44);
  EXPECT_EQ(b.in(0xFFE8), 0x44);
  b.out(0xFFE7, 0xFF);
  EXPECT_EQ(b.in(0xFFE7), 0xE3) << "what was stored, bits 2-4 aside";
  // Reception off: the byte is lost.
  b.out(0xFFEA, 12);
  b.out(0xFFE6, 0x09);
  b.chip().receive(0x45);
  EXPECT_EQ(b.chip().requests, 0u);
  EXPECT_EQ(b.in(0xFFE8), 0x44);
}

TEST(Tmp90ph44, InterruptsAcceptedInOrder) {
  using T = Tmp90ph44;
  const uint32_t all = T::request_watchdog | T::request_timer1 | T::request_timer3 | T::request_receive |
                       T::request_transmit;
  const struct {
    uint32_t requests;
    uint8_t enable_low, enable_high;
    bool enabled;
    uint16_t vector;
  } cases[] = {
      {all, 0x00, 0x00, false, 0},
      {0, 0xFF, 0xFF, true, 0},
      {all, 0x00, 0x00, true, 0x0020},  // the watchdog needs no enable
      {T::request_timer1, 0x00, 0x00, true, 0},
      {T::request_timer1 | T::request_timer3, 0x00, 0x05, true, 0x0028},
      {T::request_timer3, 0x00, 0x01, true, 0x0038},
      {T::request_receive | T::request_transmit, 0x0C, 0x48, true, 0x0060},
      {T::request_transmit, 0x0C, 0x48, true, 0x0068},
      {T::request_receive, 0x08, 0x48, true, 0},
      {T::request_receive, 0x0C, 0x40, true, 0},
      {T::request_transmit | T::request_timer3, 0x0C, 0x49, true, 0x0038},
  };
  for (const auto& k : cases) {
    IoBoard b;
    b.out(0xFFF4, k.enable_low);
    b.out(0xFFF5, k.enable_high);
    b.chip().requests = k.requests;
    EXPECT_EQ(b.chip().acknowledge(k.enabled), k.vector) << std::hex << k.requests;
    uint32_t left = k.requests;
    if (k.vector == 0x20) left &= ~T::request_watchdog;
    if (k.vector == 0x28) left &= ~T::request_timer1;
    if (k.vector == 0x38) left &= ~T::request_timer3;
    if (k.vector == 0x60) left &= ~T::request_receive;
    if (k.vector == 0x68) left &= ~T::request_transmit;
    EXPECT_EQ(b.chip().requests, left) << "the request taken is cleared";
  }
  IoBoard b;
  b.chip().requests = all;
  EXPECT_EQ(b.in(0xFFEB), static_cast<uint8_t>(all >> 3));
  b.out(0xFFEA, 32 + 5);  // number AND 31
  EXPECT_EQ(b.chip().requests, all & ~T::request_timer1);
  EXPECT_EQ(b.in(0xFFEA), 37);
}

TEST(Tmp90ph44, InterruptFromAProgram) {
  // Timer 1 every 4 × 20 states; its routine at 0x28 counts at FE00 and
  // returns; the main loop spins (the data book's encodings). The prescaler
  // starts 46 states in (ld sp 6, four short loads of 10): overflows at
  // 126, 206, ..., 1966, the last one perhaps still unanswered at 2000.
  Bytes code(0x40, 0x00);
  const Bytes start{
      0x3E, 0xC0, 0xFF,  // ld sp,0xffc0
      0x37, 0xD2, 0x00,  // ld (0xffd2),0: no watchdog
      0x37, 0xD5, 0x14,  // ld (0xffd5),20
      0x37, 0xD8, 0x04,  // ld (0xffd8),0x04
      0x37, 0xF5, 0x04,  // ld (0xfff5),0x04
      0x37, 0xDC, 0x22,  // ld (0xffdc),0x22
      0x03,              // ei
      0xC8, 0xFE,        // jr $
  };
  std::copy(start.begin(), start.end(), code.begin());
  const Bytes isr{0xE3, 0x00, 0xFE, 0x87, 0x1F};  // inc (0xfe00); reti
  std::copy(isr.begin(), isr.end(), code.begin() + 0x28);
  IoBoard b(code);
  b.chip().turns = false;
  b.chip().run(2000);
  EXPECT_GE(b.chip().ram[0xFE00 - 0xFDC0], 23);
  EXPECT_LE(b.chip().ram[0xFE00 - 0xFDC0], 24);
  const uint16_t sp = b.chip().cpu.regs.sp;
  EXPECT_TRUE(sp == 0xFFC0 || sp == 0xFFBC) << "in the loop, or in the routine with PC and AF pushed: " << sp;
  // The same in runs of 250 with the loop watch on and off: the
  // one-instruction loop is passed over up to each overflow.
  IoBoard stepping(code), skipping(code);
  stepping.chip().turns = false;
  skipping.chip().turns = true;
  for (int i = 0; i < 8; ++i) {
    stepping.chip().run(250);
    skipping.chip().run(250);
  }
  EXPECT_EQ(skipping.chip().states, stepping.chip().states);
  EXPECT_TRUE(skipping.chip().cpu.regs == stepping.chip().cpu.regs);
  EXPECT_EQ(skipping.chip().ram[0x40], stepping.chip().ram[0x40]);
  EXPECT_EQ(skipping.chip().requests, stepping.chip().requests);
  EXPECT_GT(skipping.chip().skipped_states, 0u);
}

// The loop watch -------------------------------------------------------------------

// Waits for START (port 2 pin 0), marks FE00, counts B down from 200 (a loop
// whose registers change), then rewrites FE01 with the same value while it
// waits for port 2 pin 1, marks FE02, and ends rewriting port 5 (a loop with a
// register write). The data book's encodings.
const Bytes loops{
    0x3E, 0xC0, 0xFF,              // 0000 ld sp,0xffc0
    0x37, 0xD2, 0x00,              // 0003 ld (0xffd2),0
    0xA8, 0xC4,                    // 0006 bit 0,(0xffc4)
    0xCE, 0xFC,                    // 0008 jr nz,0006
    0xEB, 0x00, 0xFE, 0x37, 0x01,  // 000A ld (0xfe00),1
    0x30, 0xC8,                    // 000F ld b,200
    0x18, 0xFE,                    // 0011 djnz 0011
    0xEB, 0x01, 0xFE, 0x37, 0x05,  // 0013 ld (0xfe01),5
    0xA9, 0xC4,                    // 0018 bit 1,(0xffc4)
    0xCE, 0xF7,                    // 001A jr nz,0013
    0xEB, 0x02, 0xFE, 0x37, 0x02,  // 001C ld (0xfe02),2
    0x37, 0xCA, 0x40,              // 0021 ld (0xffca),0x40
    0xC8, 0xFB,                    // 0024 jr 0021
};

std::string chip_difference(const Io837_13551& p, const Io837_13551& q) {
  const Tmp90ph44& c = p.chip;
  const Tmp90ph44& d = q.chip;
  if (!(c.cpu.regs == d.cpu.regs)) return "registers";
  if (c.states != d.states) return "states";
  if (memcmp(c.ram, d.ram, sizeof c.ram) != 0) return "RAM";
  if (memcmp(c.sfr, d.sfr, sizeof c.sfr) != 0) return "special registers";
  if (c.peripheral_time != d.peripheral_time || c.next_event != d.next_event || c.requests != d.requests ||
      c.watchdog_count != d.watchdog_count)
    return "peripherals";
  if (memcmp(p.port_latch, q.port_latch, 8) != 0) return "latches";
  return "";
}

TEST(Tmp90ph44, LoopWatchSkipsOnlyWhatChangesNothing) {
  IoBoard on(loops), off(loops);
  on.chip().turns = true;
  off.chip().turns = false;
  uint64_t until = 0;
  uint64_t skipped_before_start = 0, skipped_in_second = 0;
  for (int i = 0; i < 120; ++i) {
    if (i == 10) on.inputs.players[0] = off.inputs.players[0] = 0x8000;
    if (i == 60) on.inputs.players[0] = off.inputs.players[0] = 0x8400;
    until += 1250 * (3000 + 17 * (i % 7));
    on.board.run(until);
    off.board.run(until);
    ASSERT_EQ(chip_difference(on.board, off.board), "") << "run " << i;
    if (i == 9) {
      skipped_before_start = on.chip().skipped_states;
      EXPECT_EQ(on.chip().ram[0x40], 0) << "still waiting for START";
    }
    if (i == 59) {
      skipped_in_second = on.chip().skipped_states;
      EXPECT_EQ(on.chip().ram[0x41], 5);
      EXPECT_EQ(on.chip().ram[0x42], 0);
      // The counting loop failed its watch: its head cooled down.
      EXPECT_EQ(on.chip().cooling[0x11 & 15].target, 0x0011);
    }
  }
  EXPECT_EQ(on.chip().ram[0x40], 1);
  EXPECT_EQ(on.chip().ram[0x42], 2);
  const uint16_t pc = on.chip().cpu.regs.pc;
  EXPECT_TRUE(pc == 0x0021 || pc == 0x0024) << pc;
  EXPECT_GT(skipped_before_start, 9u * 3000 / 2) << "the port loop mostly skipped";
  EXPECT_GT(skipped_in_second, skipped_before_start + 40u * 3000 / 2) << "a write of the same value changes nothing";
  EXPECT_EQ(on.chip().skipped_states, skipped_in_second) << "a loop writing a register is never skipped";
  // So did the register-writing loop (its head in the same slot).
  EXPECT_EQ(on.chip().cooling[0x21 & 15].target, 0x0021);
  EXPECT_EQ(off.chip().skipped_states, 0u);
}

TEST(Tmp90ph44, LoopWatchSeesInputsChangeBetweenRuns) {
  // The START loop of `loops` with the watchdog left on (its overflows end
  // each replay, and the loop is watched again) in runs of a step; START
  // pressed before a long run at every point after the first overflow in
  // turn: also in the middle of a watched pass, after the port was read and
  // before the jump back.
  Bytes code = loops;
  code[5] = 0x80;
  for (int at = 0; at < 24; ++at) {
    IoBoard on(code), off(code);
    on.chip().turns = true;
    off.chip().turns = false;
    uint64_t until;
    int after = -1;
    for (int i = 0; i < 3000 && after < 40; ++i) {
      if (after < 0 && on.chip().states >= 8192) after = 0;
      const bool press = after == at;
      if (press) on.inputs.players[0] = off.inputs.players[0] = 0x8000;
      until = on.board.now() + (press ? 1250 * 5000 : 1250);
      on.board.run(until);
      off.board.run(until);
      ASSERT_EQ(chip_difference(on.board, off.board), "") << "START at " << at << ", run " << i;
      if (after >= 0) ++after;
    }
    EXPECT_EQ(on.chip().ram[0x40], 1) << at;
  }
}

// The line ------------------------------------------------------------------------

TEST(Io837_13551, ItsSideOfTheLine) {
  Serial b(Bytes{0xC8, 0xFE});  // jr $
  // A byte the MIE starts to send at T reaches the chip's queue at T + 680,000,
  // its serial input when the chip's time gets there.
  b.board.set_mie_time(576 * 10);
  b.board.receive(0x42, 1234);
  EXPECT_EQ(b.board.line.from_mie[0].time, 576u * 10 + 1234 + 680000);
  b.board.reset();
  b.board.chip.turns = false;
  b.board.set_mie_time(0);
  b.board.receive(0x42, 0);
  b.board.run(680000 - 1250);
  EXPECT_EQ(b.board.line.from_count, 1u);
  b.board.run(680000 + 1250 * 100);
  EXPECT_EQ(b.board.line.from_count, 0u);
  EXPECT_FALSE(b.chip().rx_full) << "reception is off after the reset";
  EXPECT_EQ(b.board.now() % 1250, 0u);
  EXPECT_EQ(b.board.next_byte_time(), ~0ull);
}

TEST(Io837_13551, ResetStartsAgain) {
  Serial b;
  b.pass(5000);
  b.board.add_coin(1);
  b.board.set_mie_time(b.board.now());
  b.board.receive(1, 0);
  b.chip().receive(7);
  b.out(0xFFE8, 0x11);
  b.out(0xFFC7, 0x04);
  b.out(0xFFCD, 0xFF);
  b.chip().ram[3] = 0x77;
  const int polls = b.inputs.polls;
  b.board.reset();
  EXPECT_EQ(b.inputs.polls, polls + 1) << "inputs latched again";
  EXPECT_EQ(b.board.now(), 0u);
  EXPECT_EQ(b.board.line.from_count + b.board.line.to_count, 0u);
  EXPECT_EQ(b.chip().requests, 0u);
  EXPECT_FALSE(b.chip().rx_full);
  EXPECT_EQ(b.chip().transmit_countdown, -1);
  EXPECT_EQ(b.board.coins[1].pending, 0u);
  EXPECT_EQ(b.board.port_direction[3], 0);
  EXPECT_FALSE(b.board.sense);
  EXPECT_EQ(b.board.outputs()[0], 0);
  EXPECT_EQ(b.chip().sfr[0x12], 0x80);
  EXPECT_EQ(b.chip().sfr[0x06], 0xFF);
  EXPECT_EQ(b.chip().sfr[0x07], 0x00);
  EXPECT_EQ(b.chip().ram[3], 0x77) << "the RAM keeps its bytes";
}

// The builder -------------------------------------------------------------

// The board with the 837-13551 on its line; the test program's RAM read
// at the chip's own addresses.
struct LineBoard : mie_board_test::LineBoard {
  LineBoard(const Bytes& master, const Bytes* io_rom, const char* io = "837-13551")
      : mie_board_test::LineBoard(master, io, io_rom) {}
  uint16_t chip_word(uint16_t address) const {
    const uint8_t* r = board->io_13551->chip.ram;
    return static_cast<uint16_t>(r[address - 0xFDC0] | r[address - 0xFDC0 + 1] << 8);
  }
  uint8_t chip_byte(uint16_t address) const { return board->io_13551->chip.ram[address - 0xFDC0]; }
};

TEST(Io837_13551, BuilderChoosesTheBoardRunFromItsProgram) {
  const Bytes right(16384, 0x01), short_rom(16383, 0x01), long_rom(16385, 0x01);
  for (const Bytes* wrong : {&short_rom, &long_rom}) {
    LineBoard b(Bytes{0x76}, wrong);
    EXPECT_EQ(b.printed, "I/O board 837-13551: its imitation\n");
    EXPECT_EQ(b.board->io_13551.get(), nullptr);
    EXPECT_EQ(b.board->line_board, nullptr);
    EXPECT_EQ(b.board->jvs_bus.head, b.board->imitation.get());
  }
  {
    LineBoard b(Bytes{0x76}, nullptr);
    EXPECT_EQ(b.printed, "I/O board 837-13551: its imitation\n") << "no io_rom at all";
  }
  {
    EnvScope io("VESK_IO", "imitation");
    LineBoard b(Bytes{0x76}, &right);
    EXPECT_EQ(b.printed, "I/O board 837-13551: its imitation\n");
    EXPECT_EQ(b.board->io_13551.get(), nullptr);
    EXPECT_EQ(b.board->mie.line_board, nullptr);
  }
  {
    EnvScope turns("VESK_TURNS", "0");
    LineBoard b(Bytes{0x76}, &right);
    EXPECT_EQ(b.printed, "I/O board 837-13551: its program run (io_rom)\n");
    ASSERT_NO_FATAL_FAILURE(b.expect_on_the_line(b.board->io_13551.get()));
    EXPECT_EQ(b.board->io_13741.get(), nullptr);
    EXPECT_FALSE(b.board->io_13551->chip.turns);
    EXPECT_EQ(b.board->io_13551->chip.rom[0], 0x01);
  }
  {
    EnvScope io("VESK_IO", "program");  // only "imitation" forbids it
    LineBoard b(Bytes{0x76}, &right);
    EXPECT_EQ(b.printed, "I/O board 837-13551: its program run (io_rom)\n");
    EXPECT_TRUE(b.board->io_13551->chip.turns);
  }
  {
    LineBoard b(Bytes{0x76}, &right, "837-13741");
    EXPECT_EQ(b.printed, "I/O board 837-13741: its imitation\n") << "another board's size";
  }
}

// The program exchange ------------------------------------------------------

Bytes io_program() {
  Bytes bytes;
  if (FILE* f = fopen(IO_13551_PROGRAM, "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  EXPECT_FALSE(bytes.empty());
  return rom_of(bytes);
}

// The test program's RAM.
constexpr uint16_t prog_addr = 0xFE43, prog_coin0 = 0xFE46, prog_coin1 = 0xFE48, prog_frames = 0xFE4A,
                   prog_ticks = 0xFE4C, prog_dog = 0xFE4E;

TEST(Io837_13551, AnswersTheMieOverTheLine) {
  const Bytes io_rom = io_program();
  // Switches: system 0x80 (Test); the players' words as wired, bits 2-0
  // lost: 0x8C23 gives 8C 20, 0x1256 gives 12 50. Coins: slot 0 none, slot
  // 1 one. Analog: the high bytes, each with 00; 0xE0 and 0xD0 escaped.
  // Length 1 + 6 + 5 + 17 + 1 = 0x1E; checksum 0x72.
  const Bytes wire{0xE0, 0x00, 0x1E, 0x01, 0x01, 0x80, 0x8C, 0x20, 0x12, 0x50, 0x01, 0x00, 0x00, 0x00, 0x01,
                   0x01, 0x80, 0x00, 0x12, 0x00, 0xD0, 0xDF, 0x00, 0xD0, 0xCF, 0x00, 0x00, 0x00, 0xFF, 0x00,
                   0x7F, 0x00, 0x01, 0x00, 0x72};
  mie_board_test::expect_line_exchange_both_ways(
      [&] {
        auto b = std::make_unique<LineBoard>(program("jvs_line_master"), &io_rom);
        EXPECT_NE(b->board->io_13551.get(), nullptr);
        return b;
      },
      wire,
      [](const LineBoard& b, bool turns) {
        const Io837_13551& io = *b.board->io_13551;
        EXPECT_EQ(b.chip_byte(prog_addr), 0x01) << "its address";
        EXPECT_EQ(b.chip_word(prog_frames), 3) << "three frames answered";
        EXPECT_EQ(b.chip_word(prog_coin1), 1);
        EXPECT_EQ(b.chip_byte(prog_dog), 0) << "the watchdog was cleared in time";
        EXPECT_TRUE(io.sense);
        EXPECT_TRUE(b.board->mie.sense);
        if (turns) {
          EXPECT_GT(io.chip.skipped_states, 0u);
        } else {
          EXPECT_EQ(io.chip.skipped_states, 0u);
        }
      });
}

// The full-load bench's MIE program and this board: nothing asked, nothing
// exchanged; each request the host makes through the chip's memory, holding
// it as an SH-4 does, brings one exchange whose reports reach the mailbox
// with their escapes undone, the cabinet as it is at that request.
TEST(Io837_13551, ServesEachRequestOfTheHostWithOneExchange) {
  const Bytes io_rom = io_program();
  for (bool turns : {false, true}) {
    SCOPED_TRACE(turns ? "turns on" : "turns off");
    LineBoard b(program("jvs_frame_master"), &io_rom);
    b.set_turns(turns);
    MieBoard& m = *b.board;
    b.hand_exchange_inputs();
    auto run = [&](uint32_t cycles) {
      for (uint32_t done = 0; done < cycles; done += 504) m.run_cycles(504);
    };
    auto request = [&](uint8_t n) {
      m.write_hold(0, 0x100);
      ASSERT_EQ(m.read_hold(), 0x600) << "the program lets the SH-4s hold it";
      m.mie.write(0x8000, n);
      m.write_hold(0, 0);
      for (uint32_t done = 0; b.at(0x8001) != n && done < 2000000; done += 504) m.run_cycles(504);
      ASSERT_EQ(b.at(0x8001), n) << "request " << int(n) << " served";
    };
    auto exchanges = [&] { return b.at(0x8002) | b.at(0x8003) << 8; };
    auto mailbox = [&] { return Bytes(b.ram.begin() + 0x10, b.ram.begin() + 0x10 + 29); };
    run(2000000);
    EXPECT_EQ(b.chip_byte(prog_addr), 0x01) << "addressed";
    EXPECT_EQ(exchanges(), 0) << "nothing asked";
    EXPECT_EQ(b.chip_word(prog_frames), 1) << "only the addressing answered";

    // As the wire of AnswersTheMieOverTheLine carries it, without its sync,
    // destination, length and checksum.
    Bytes reports{0x01, 0x01, 0x80, 0x8C, 0x20, 0x12, 0x50, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x80, 0x00,
                  0x12, 0x00, 0xE0, 0x00, 0xD0, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x7F, 0x00, 0x01, 0x00};
    ASSERT_NO_FATAL_FAILURE(request(1));
    EXPECT_EQ(exchanges(), 1);
    EXPECT_EQ(mailbox(), reports);
    b.next.switches[0] = 0x0000;
    b.next.system[8] = 0;
    b.next.analog[2] = 0x4400;
    ASSERT_NO_FATAL_FAILURE(request(2));
    reports[2] = 0x00;
    reports[3] = reports[4] = 0x00;
    reports[17] = 0x44;
    EXPECT_EQ(mailbox(), reports);
    run(2000000);
    EXPECT_EQ(exchanges(), 2) << "one exchange a request";
    EXPECT_EQ(b.chip_word(prog_frames), 3);
    if (turns) {
      EXPECT_GT(m.mie.skipped_cycles, 3000000u) << "the MIE mostly waits for its host";
    }
  }
}

TEST(Io837_13551, BoardResetStartsTheLineAgain) {
  const Bytes io_rom = io_program();
  LineBoard b(program("jvs_line_master"), &io_rom);
  MieBoard& m = *b.board;
  Io837_13551& io = *m.io_13551;
  b.run_into_exchange(io);
  ASSERT_TRUE(io.sense);
  m.reset();
  EXPECT_EQ(io.now(), 0u);
  EXPECT_EQ(io.line.to_count + io.line.from_count, 0u);
  EXPECT_FALSE(io.sense);
  EXPECT_FALSE(m.mie.sense);
  EXPECT_EQ(io.chip.cpu.regs.pc, 0);
  ASSERT_NO_FATAL_FAILURE(b.expect_line_exchange_again());
  EXPECT_EQ(b.chip_word(prog_frames), 3) << "three frames answered since the reset";
}

// What both boards hold; the first difference, or "".
std::string difference(const LineBoard& a, const LineBoard& b) {
  const MieBoard& x = *a.board;
  const MieBoard& y = *b.board;
  if (x.cycles != y.cycles || x.overshoot != y.overshoot) return "main clock";
  Z80::Registers r, s;
  x.mie.z80.save_registers(r);
  y.mie.z80.save_registers(s);
  if (!(r == s)) return "main MIE registers";
  if (memcmp(x.mie.ram, y.mie.ram, x.mie.ram_length) != 0) return "main MIE RAM";
  if (x.mie.rx_count != y.mie.rx_count || x.mie.sense != y.mie.sense) return "main MIE serial";
  const Io837_13551& p = *x.io_13551;
  const Io837_13551& q = *y.io_13551;
  const Tmp90ph44& c = p.chip;
  const Tmp90ph44& d = q.chip;
  if (!(c.cpu.regs == d.cpu.regs)) return "chip registers";
  if (c.states != d.states) return "chip states";
  if (memcmp(c.ram, d.ram, sizeof c.ram) != 0) return "chip RAM";
  if (memcmp(c.sfr, d.sfr, sizeof c.sfr) != 0) return "special registers";
  if (c.peripheral_time != d.peripheral_time || c.next_event != d.next_event || c.prescaler != d.prescaler ||
      memcmp(c.timer_counts, d.timer_counts, sizeof c.timer_counts) != 0 || c.watchdog_count != d.watchdog_count ||
      c.requests != d.requests)
    return "peripherals";
  if (c.rx_buffer != d.rx_buffer || c.rx_full != d.rx_full || c.serial_status != d.serial_status ||
      c.transmit_countdown != d.transmit_countdown || c.transmit_byte != d.transmit_byte)
    return "serial port";
  if (!mie_board_test::same_queues(p.line, q.line)) return "line queues";
  if (p.sense != q.sense || memcmp(p.port_latch, q.port_latch, 8) != 0 || memcmp(p.port_input, q.port_input, 8) != 0)
    return "I/O board";
  if (!mie_board_test::same_coins(p.coins, q.coins)) return "coins";
  return "";
}

TEST(Io837_13551, SameStateWithAndWithoutTurns) {
  const Bytes io_rom = io_program();
  LineBoard on(program("jvs_poll_master"), &io_rom);
  LineBoard off(program("jvs_poll_master"), &io_rom);
  on.set_turns(true);
  off.set_turns(false);
  ASSERT_NO_FATAL_FAILURE(mie_board_test::run_side_by_side(on, off, difference));
  const Io837_13551& io = *on.board->io_13551;
  EXPECT_GT(on.at(0x8006), 10) << "frames answered";
  EXPECT_EQ(on.chip_word(prog_coin0), 2) << "coins of slot 0";
  EXPECT_EQ(on.chip_word(prog_coin1), 1) << "coins of slot 1";
  EXPECT_GT(on.chip_word(prog_ticks), 5) << "timer 1 interrupts";
  EXPECT_EQ(on.chip_byte(prog_dog), 0);
  EXPECT_EQ(off.board->io_13551->chip.skipped_states, 0u);
  EXPECT_GT(io.chip.skipped_states, io.chip.states / 2) << "the board mostly waits";
}

}  // namespace
}  // namespace vesk
