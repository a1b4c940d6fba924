// The 837-13741 run from its program: its input latches, outputs, coin
// pulses, the D71054 and its interrupt, its side of the line, the builder's
// choice of it, and a JVS board program of our own answering the main MIE's
// master program over the timed line, with the turns on and off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "games/game.h"
#include "io/io_837_13741.h"
#include "io/mie_board.h"
#include "mie_board_test_util.h"
#include "mie_test_util.h"

namespace vesk {
namespace {

using test::EnvScope;
using mie_board_test::Inputs;
using mie_board_test::LineBoard;
using mie_test::Bytes;
using mie_test::contents;
using mie_test::program;

Bytes rom_of(Bytes code, size_t size = Io837_13741::rom_size) {
  code.resize(size, 0xFF);
  return code;
}

struct IoBoard {
  explicit IoBoard(const Bytes& code = {}) : board(&inputs, rom_of(code)) { board.mie.report_file = nullptr; }
  Inputs inputs;
  Io837_13741 board;
};

TEST(Io837_13741, InputLatches) {
  // Port 0 bits 2 and 3 are always low; the rest active low as wired. The
  // ports of each case: 0, 1, 2 and 6.
  const mie_board_test::InputCase cases[] = {
      {0x00, 0x0000, 0x0000, {0xF3, 0xFF, 0xFF, 0xFF}},
      {0x80, 0x0000, 0x0000, {0xB3, 0xFF, 0xFF, 0xFF}},  // Test
      {0x40, 0x0000, 0x0000, {0x73, 0xFF, 0xFF, 0xFF}},
      {0x3F, 0x000F, 0x000F, {0xF3, 0xFF, 0xFF, 0xFF}},  // bits nobody reads
      {0x00, 0x8000, 0x0000, {0xF3, 0xFE, 0xFF, 0xFF}},  // START
      {0x00, 0x0100, 0x0000, {0xF3, 0x7F, 0xFF, 0xFF}},
      {0x00, 0x0080, 0x0000, {0xF3, 0xFF, 0xFF, 0xFE}},
      {0x00, 0x0010, 0x0000, {0xF3, 0xFF, 0xFF, 0xF7}},
      {0x00, 0x0000, 0x4000, {0xF3, 0xFF, 0xFD, 0xFF}},
      {0x00, 0x0000, 0x0080, {0xF3, 0xFF, 0xFF, 0xEF}},
      {0x00, 0x0000, 0x0010, {0xF3, 0xFF, 0xFF, 0x7F}},
      {0xC0, 0x8C23, 0x1256, {0x33, 0xCE, 0xB7, 0x5B}},
  };
  IoBoard b;
  Mie& m = b.board.mie;
  static const uint16_t ports[4] = {0, 1, 2, 6};
  mie_board_test::expect_inputs(
      b, cases, [&](int i) { return m.in(ports[i]); },
      [&] {
        for (unsigned port : {3u, 4u, 5u, 7u}) EXPECT_EQ(m.in(static_cast<uint16_t>(port)), 0xFF) << port;
      });
}

TEST(Io837_13741, AnalogChannelsInTurnOnPortF) {
  IoBoard b;
  for (unsigned i = 0; i < 8; ++i) b.inputs.channels[i] = static_cast<uint16_t>(0x1100 * (i + 1) + 0x77);
  b.board.latch_inputs();
  Mie& m = b.board.mie;
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(m.in(0x0F), 0x11 * (i + 1)) << i;
  EXPECT_EQ(m.in(0x0F), 0x11) << "channel 0 again";
  EXPECT_EQ(m.in(0x0F), 0x22);
  m.out(0x0F, 0);
  EXPECT_EQ(m.in(0x0F), 0x11) << "a write starts again at 0";
}

TEST(Io837_13741, OutputBits) {
  // Bit k at byte k / 8, mask 0x80 >> (k mod 8): port 3 pins 2-7 are bits
  // 0-5, port 4 pins 0-7 bits 6-13, port 5 pins 0-7 bits 14-21.
  const struct {
    uint8_t direction;
    uint8_t port3, port4, port5;
    uint8_t bytes[4];
  } cases[] = {
      {0xFF, 0x00, 0x00, 0x00, {0, 0, 0, 0}},           // all inputs
      {0xC7, 0xFF, 0xFF, 0xFF, {0, 0, 0, 0}},           // outputs, all high
      {0xF7, 0xFB, 0x00, 0x00, {0x80, 0, 0, 0}},        // port 3 pin 2
      {0xF7, 0x7C, 0x00, 0x00, {0x04, 0, 0, 0}},        // port 3 pin 7; pins 0, 1 unwired
      {0xEF, 0x00, 0xFE, 0x00, {0x02, 0, 0, 0}},        // port 4 pin 0
      {0xEF, 0x00, 0x7F, 0x00, {0, 0x80 >> 5, 0, 0}},   // port 4 pin 7: bit 13
      {0xDF, 0x00, 0x00, 0xFE, {0, 0x02, 0, 0}},        // port 5 pin 0: bit 14
      {0xDF, 0x00, 0x00, 0x7F, {0, 0, 0x04, 0}},        // port 5 pin 7: bit 21
      {0xC7, 0x00, 0x00, 0x00, {0xFF, 0xFF, 0xFC, 0}},  // everything low
  };
  IoBoard b;
  Mie& m = b.board.mie;
  for (const auto& k : cases) {
    m.out(8, 0xFF);
    m.out(3, k.port3);
    m.out(4, k.port4);
    m.out(5, k.port5);
    m.out(8, k.direction);
    const std::span<const uint8_t> out = b.board.outputs();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(k.bytes, k.bytes + 4)) << int(k.direction) << " " << int(k.port3)
                                                                           << " " << int(k.port4) << " " << int(k.port5);
  }
}

TEST(Io837_13741, TwoCoinsTwoPulsesWithAGap) {
  IoBoard b;
  b.board.add_coin(2);  // slot AND 1
  b.board.add_coin(0);
  b.board.add_coin(1);
  EXPECT_EQ(b.board.coins[0].pending, 2u);
  // Port 0 bit 4 low for 800,000 cycles (50 ms), high for as long, low
  // again; slot 1's on bit 5.
  mie_board_test::expect_two_pulses_with_a_gap(
      b, 1000, 800000,
      [&](uint64_t at) {
        b.board.cycles = at;
        b.board.latch_inputs();
      },
      [&](int slot) { return (b.board.port_input[0] & (slot ? 0x20 : 0x10)) == 0; });
  EXPECT_EQ(b.board.port_input[0], 0xF3);
}

TEST(Io837_13741, TimerInterruptEvery4096Cycles) {
  IoBoard b(program("io_timer"));
  Io837_13741& io = b.board;
  while (io.timer_due == Io837_13741::none) io.run(io.now() + 576 * 8);
  // The count's last byte goes out 94 cycles in (ten instructions of 7 and
  // 11 cycles, one of 4): 0x0100 × 0x0010 from there.
  const uint64_t first = 4096 + 94;
  EXPECT_EQ(io.timer_due, first);
  for (uint32_t k = 1; k <= 5; ++k) {
    io.run((first + 4096 * (k - 1) - 1) * 576);
    EXPECT_EQ(b.board.ram[0], k - 1) << k;
    io.run((first + 4096 * (k - 1) + 200) * 576);
    EXPECT_EQ(io.ram[0], k) << k;
    EXPECT_EQ(io.timer_due, first + 4096 * k);
  }
  EXPECT_EQ(io.modes[0], 2);
  EXPECT_EQ(io.modes[2], 3);
  EXPECT_FALSE(io.timer_refused);
}

TEST(Io837_13741, TimerSettingsNotRunAreToldOnce) {
  IoBoard b;
  Io837_13741& io = b.board;
  Mie& m = io.mie;
  m.out(0xA3, 0x34);
  m.out(0xA0, 0x00);
  m.out(0xA0, 0x01);
  ::testing::internal::CaptureStderr();
  m.out(0xA3, 0xC2);  // read-back
  m.out(0xA3, 0x00);  // counter 0 latched
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: 837-13741: the D71054 set in a way that is not run\n");
  EXPECT_EQ(io.modes[0], 2) << "the read-back and the latch change nothing";
  EXPECT_EQ(io.counts[0], 0x0100);
  EXPECT_TRUE(io.loaded[0]);
  // Stored but refused (counter 2 in mode 2, BCD counting on counter 1):
  // already told.
  ::testing::internal::CaptureStderr();
  m.out(0xA3, 0xB4);
  m.out(0xA3, 0x71);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(io.modes[2], 2);
  EXPECT_EQ(io.modes[1], 0);
  // Modes 6 and 7 are 2 and 3; counter 1 in any mode is run.
  IoBoard b2;
  ::testing::internal::CaptureStderr();
  b2.board.mie.out(0xA3, 0x3C);  // counter 0, mode 6
  b2.board.mie.out(0xA3, 0xBE);  // counter 2, mode 7
  b2.board.mie.out(0xA3, 0x7A);  // counter 1, mode 5
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(b2.board.modes[0], 2);
  EXPECT_EQ(b2.board.modes[2], 3);
  EXPECT_EQ(b2.board.modes[1], 5);
  // A port beside the timer is not the board's.
  FILE* report = tmpfile();
  IoBoard b3(Bytes{0x3E, 0x55, 0xD3, 0xA4, 0xD3, 0xA4, 0x76});  // LD A,0x55; OUT (0xA4),A twice; HALT
  b3.board.mie.report_file = report;
  b3.board.run(576 * 100);
  EXPECT_TRUE(b3.board.mie.z80.halted);
  EXPECT_EQ(contents(report), "i/o board: unknown o port 00a4 pc 0002 value 55\n");
  fclose(report);
}

TEST(Io837_13741, UpperHalfOfItsProgramNeverRead) {
  Bytes code(Io837_13741::rom_size, 0);
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i >> 8);
  Inputs inputs;
  Io837_13741 io(&inputs, code);
  io.mie.report_file = nullptr;
  EXPECT_EQ(io.mie.read(0x7FFF), 0x7F);
  EXPECT_EQ(io.mie.read(0x0123), 0x01);
  for (uint32_t a : {0x8000u, 0xABCDu, 0xFFFFu}) EXPECT_EQ(io.mie.read(static_cast<uint16_t>(a)), 0) << a << ": its RAM";
  io.mie.write(0x9000, 0x5A);
  EXPECT_EQ(io.ram[0x1000], 0x5A);
  io.mie.write(0x1000, 0x5A);
  EXPECT_EQ(io.mie.read(0x1000), 0x10) << "the program is not written";
}

TEST(Io837_13741, ItsSideOfTheLine) {
  IoBoard b;
  Io837_13741& io = b.board;
  uint8_t v = 0;
  EXPECT_TRUE(io.read_sense(&v));
  EXPECT_EQ(v, 0xFF);
  EXPECT_EQ(io.mie.in(0x91), 0xFF) << "the chip reads 0xFF on its sense port";
  EXPECT_EQ(io.mie.line_board, &io.chip_line);
  // Sense changes at the chip's present time; bytes it sends 800,000 later.
  io.chip_base = 576 * 5000;
  io.mie.line_offset = 576 * 3;
  io.mie.out(0x90, 0x02);
  io.mie.out(0x90, 0x03);  // bit 1 unchanged: nothing
  io.chip_line.receive(0x77, 576 * 4);
  io.mie.out(0x90, 0x00);
  ASSERT_EQ(io.line.to_count, 3u);
  EXPECT_EQ(io.line.to_mie[0].time, 576u * 5003);
  EXPECT_EQ(io.line.to_mie[0].sense, 1);
  EXPECT_EQ(io.line.to_mie[0].value, 1);
  EXPECT_EQ(io.line.to_mie[1].time, 576u * 5003);
  EXPECT_EQ(io.line.to_mie[1].value, 0);
  EXPECT_EQ(io.line.to_mie[2].time, 576u * 5004 + 800000);
  EXPECT_EQ(io.line.to_mie[2].value, 0x77);
  EXPECT_EQ(io.next_byte_time(), 576u * 5003);
  // A byte the main MIE sends at T reaches the chip's queue at T + 800,000.
  io.set_mie_time(576 * 10);
  io.receive(0x42, 1234);
  EXPECT_EQ(io.line.from_mie[0].time, 576u * 10 + 1234 + 800000);
  // And its receive ring when the chip's time gets there.
  io.reset();
  io.set_mie_time(0);
  io.receive(0x42, 0);
  io.run(800000 - 576);
  EXPECT_EQ(io.mie.rx_count, 0u);
  io.run(800000 + 576 * 100);
  EXPECT_EQ(io.mie.rx_count, 1u);
  EXPECT_EQ(io.line.from_count, 0u);
}

TEST(Io837_13741, ResetStartsAgain) {
  IoBoard b(program("io_timer"));
  Io837_13741& io = b.board;
  io.run(576 * 10000);
  io.add_coin(1);
  io.set_mie_time(io.now());
  io.receive(1, 0);
  io.line.to_mie_event(5, false, 1);
  ASSERT_NE(io.timer_due, Io837_13741::none);
  const int polls = b.inputs.polls;
  io.reset();
  EXPECT_EQ(b.inputs.polls, polls + 1) << "inputs latched again";
  EXPECT_EQ(io.cycles, 0u);
  EXPECT_EQ(io.now(), 0u);
  EXPECT_EQ(io.timer_due, Io837_13741::none);
  EXPECT_EQ(io.line.from_count + io.line.to_count, 0u);
  EXPECT_EQ(io.counts[0] | io.counts[2], 0);
  EXPECT_FALSE(io.loaded[0]);
  EXPECT_EQ(io.coins[1].pending, 0u);
  EXPECT_EQ(io.ram[0], 0);
  EXPECT_EQ(io.mie.z80.PC, 0);
  EXPECT_EQ(io.mie.interrupt_mask, 0);
  EXPECT_FALSE(io.sense);
}

// The builder -------------------------------------------------------------

TEST(Io837_13741, BuilderChoosesTheBoardRunFromItsProgram) {
  const Bytes right(65536, 0x76), short_rom(65535, 0x76), rom_13551(16384, 0x76);
  {
    LineBoard b(Bytes{0x76}, "837-13741", &short_rom);
    EXPECT_EQ(b.printed, "I/O board 837-13741: its imitation\n");
    EXPECT_EQ(b.board->io_13741.get(), nullptr);
    EXPECT_EQ(b.board->line_board, nullptr);
    EXPECT_EQ(b.board->jvs_bus.head, b.board->imitation.get());
    EXPECT_EQ(b.board->mie.jvs_bus, &b.board->jvs_bus);
  }
  {
    EnvScope io("VESK_IO", "imitation");
    LineBoard b(Bytes{0x76}, "837-13741", &right);
    EXPECT_EQ(b.printed, "I/O board 837-13741: its imitation\n");
    EXPECT_EQ(b.board->io_13741.get(), nullptr);
    EXPECT_EQ(b.board->mie.line_board, nullptr);
  }
  {
    EnvScope io("VESK_IO", "program");  // only "imitation" forbids it
    EnvScope turns("VESK_TURNS", "0");
    LineBoard b(Bytes{0x76}, "837-13741", &right);
    EXPECT_EQ(b.printed, "I/O board 837-13741: its program run (io_rom)\n");
    ASSERT_NO_FATAL_FAILURE(b.expect_on_the_line(b.board->io_13741.get()));
    EXPECT_FALSE(b.board->mie.turns);
    EXPECT_FALSE(b.board->io_13741->mie.turns);
    EXPECT_EQ(b.board->io_13741->rom[0], 0x76);
  }
  {
    LineBoard b(Bytes{0x76}, "837-13741", &right);
    EXPECT_EQ(b.printed, "I/O board 837-13741: its program run (io_rom)\n");
    EXPECT_TRUE(b.board->io_13741->mie.turns);
    EXPECT_EQ(b.board->mie.in(0x91), 0x8C) << "the line's sense, low";
  }
  {
    LineBoard b(Bytes{0x76}, "837-13741", &rom_13551);
    EXPECT_EQ(b.printed, "I/O board 837-13741: its imitation\n");
  }
  {
    LineBoard b(Bytes{0x76}, "837-13551", &right);
    EXPECT_EQ(b.printed, "I/O board 837-13551: its imitation\n") << "another board's size";
  }
}

// The program exchange ------------------------------------------------------

Bytes io_program() { return rom_of(program("io_13741")); }

TEST(Io837_13741, AnswersTheMieOverTheLine) {
  const Bytes io_rom = io_program();
  // Switches: system NOT 0x93 (Test on port 0 bit 6, the coin of slot 1 on
  // bit 5, bits 2 and 3 tied low) AND 0xF0 = 0x60; player 1's 0x8C becomes
  // port 1 = 0xCE, sent inverted as 0x31; its 0x23's bits 7-4 give port 6's
  // low nibble 0xB, sent as 0x04; player 2's 0x12 gives port 2 = 0xB7, sent
  // 0x48; its 0x56, port 6's high nibble 0x5, sent 0x0A. Coins: slot 0
  // none, slot 1 one. Analog: the high bytes, each with 00; 0xE0 and 0xD0
  // escaped. Length 1 + 6 + 5 + 17 + 1 = 0x1E; checksum 0xCB.
  const Bytes wire{0xE0, 0x00, 0x1E, 0x01, 0x01, 0x60, 0x31, 0x04, 0x48, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01,
                   0x01, 0x80, 0x00, 0x12, 0x00, 0xD0, 0xDF, 0x00, 0xD0, 0xCF, 0x00, 0x00, 0x00, 0xFF, 0x00,
                   0x7F, 0x00, 0x01, 0x00, 0xCB};
  mie_board_test::expect_line_exchange_both_ways(
      [&] {
        auto b = std::make_unique<LineBoard>(program("jvs_line_master"), "837-13741", &io_rom);
        EXPECT_NE(b->board->io_13741.get(), nullptr);
        return b;
      },
      wire,
      [](const LineBoard& b, bool turns) {
        const Io837_13741& io = *b.board->io_13741;
        EXPECT_EQ(io.ram[0x0000], 0x01) << "its address";
        EXPECT_EQ(io.ram[0x0006], 3) << "three frames answered";
        EXPECT_TRUE(io.sense);
        EXPECT_TRUE(b.board->mie.sense);
        if (turns) {
          EXPECT_GT(io.mie.skipped_cycles, 0u);
          EXPECT_GT(b.board->mie.skipped_cycles, 0u);
        } else {
          EXPECT_EQ(io.mie.skipped_cycles + b.board->mie.skipped_cycles, 0u);
        }
      });
}

TEST(Io837_13741, BoardResetStartsTheLineAgain) {
  const Bytes io_rom = io_program();
  LineBoard b(program("jvs_line_master"), "837-13741", &io_rom);
  MieBoard& m = *b.board;
  Io837_13741& io = *m.io_13741;
  b.run_into_exchange(io);
  ASSERT_TRUE(io.sense);
  ASSERT_TRUE(m.mie.sense);
  m.reset();
  EXPECT_EQ(m.cycles, 0u);
  EXPECT_EQ(io.now(), 0u);
  EXPECT_EQ(io.line.to_count + io.line.from_count, 0u);
  EXPECT_FALSE(io.sense);
  EXPECT_FALSE(m.mie.sense);
  EXPECT_EQ(io.mie.z80.PC, 0);
  ASSERT_NO_FATAL_FAILURE(b.expect_line_exchange_again());
  EXPECT_EQ(io.ram[0x0006], 3) << "three frames answered since the reset";
}

// What both MIEs and the line hold; the first difference, or "".
std::string difference(const LineBoard& a, const LineBoard& b) {
  const MieBoard& x = *a.board;
  const MieBoard& y = *b.board;
  if (x.cycles != y.cycles || x.overshoot != y.overshoot) return "main clock";
  const Io837_13741& p = *x.io_13741;
  const Io837_13741& q = *y.io_13741;
  const Mie* chips[2][2] = {{&x.mie, &y.mie}, {&p.mie, &q.mie}};
  const char* names[2] = {"main MIE", "I/O chip"};
  for (int i = 0; i < 2; ++i) {
    const Mie& m = *chips[i][0];
    const Mie& n = *chips[i][1];
    Z80::Registers r, s;
    m.z80.save_registers(r);
    n.z80.save_registers(s);
    const std::string name = names[i];
    if (!(r == s)) return name + " registers";
    if (m.z80.halted != n.z80.halted || m.z80.iff1 != n.z80.iff1) return name + " halt";
    if (m.tx_count != n.tx_count || m.tx_remaining != n.tx_remaining || m.rx_count != n.rx_count ||
        m.rx_read != n.rx_read || m.thre_pending != n.thre_pending || m.sense != n.sense ||
        memcmp(m.rx_ring, n.rx_ring, sizeof m.rx_ring) != 0 || m.source7_latch != n.source7_latch)
      return name + " serial";
    if (memcmp(m.ram, n.ram, m.ram_length) != 0) return name + " RAM";
  }
  if (p.cycles != q.cycles) return "I/O chip clock";
  if (!mie_board_test::same_queues(p.line, q.line)) return "line queues";
  if (p.sense != q.sense || p.timer_due != q.timer_due) return "I/O board";
  if (!mie_board_test::same_coins(p.coins, q.coins)) return "coins";
  return "";
}

TEST(Io837_13741, SameStateWithAndWithoutTurns) {
  const Bytes io_rom = io_program();
  LineBoard on(program("jvs_poll_master"), "837-13741", &io_rom);
  LineBoard off(program("jvs_poll_master"), "837-13741", &io_rom);
  on.set_turns(true);
  off.set_turns(false);
  ASSERT_NO_FATAL_FAILURE(mie_board_test::run_side_by_side(on, off, difference));
  const Io837_13741& io = *on.board->io_13741;
  EXPECT_GT(on.at(0x8006), 10) << "frames answered";
  EXPECT_EQ(io.ram[2] | io.ram[3] << 8, 2) << "coins of slot 0";
  EXPECT_EQ(io.ram[4] | io.ram[5] << 8, 1) << "coins of slot 1";
  EXPECT_EQ(off.board->mie.skipped_cycles + off.board->io_13741->mie.skipped_cycles, 0u);
  EXPECT_GT(io.mie.skipped_cycles, io.cycles / 2) << "the board mostly waits";
  EXPECT_GT(on.board->mie.skipped_cycles, 0u);
}

}  // namespace
}  // namespace vesk
