// The MIE board: ports 1, 5 and 6, its 93C46, the cabinet inputs and coins,
// the SH-4s' hold register, the builder, and a Z80 program that is a JVS
// master talking to the imitated I/O board through the UART.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "games/game.h"
#include "io/mie_board.h"
#include "mie_board_test_util.h"
#include "mie_test_util.h"

namespace vesk {
namespace {

using test::EnvScope;
using mie_board_test::game_with;
using mie_test::Bytes;
using mie_test::contents;
using mie_test::program;

// Fixture that builds a real MieBoard around a small Z80 program and keeps what the board
// exchanges with the outside: RAM, the panel's next inputs, the bytes sent to port D and the line
// printed while building. The board holds a pointer into ram and callbacks that capture this, so a
// Board must stay where it was constructed. The board member is declared last and is therefore
// destroyed first, while the buffers it refers to still exist.
struct Board {
  explicit Board(const Bytes& code, bool turns = true, const char* io = "837-13551") : ram(32768, 0) {
    game = game_with(code, io);
    ::testing::internal::CaptureStdout();
    board = build_mie_board(game, ram.data(), static_cast<uint32_t>(ram.size()), 200000000,
                            [this](CabinetInputs& in) {
                              // Counts each call, so a test can tell whether an access asked the
                              // panel again or used the inputs already stored.
                              ++polls;
                              in = next;
                              next.coin[0] = next.coin[1] = 0;  // the panel hands a coin once
                            },
                            [this](uint8_t v) { port_d.push_back(v); });
    printed = ::testing::internal::GetCapturedStdout();
    // The builder's choice is saved before the next line replaces it with the test's own setting;
    // TraceFromTheEnvironment checks the saved one.
    built_turns = board->mie.turns;
    board->mie.turns = turns;
    board->mie.report_file = nullptr;
  }
  // Halting is only looked at between slices, and the budget counts requested cycles. A program
  // that never halts ends the loop without an error, so callers must assert halted afterwards.
  void run_to_halt(uint32_t slice = 4000, uint64_t budget = 100000000) {
    for (uint64_t done = 0; !board->mie.z80.halted && done < budget; done += slice) board->run_cycles(slice);
  }
  // RAM starts at 0x8000 in the Z80's map. A lower address wraps to a huge index, so pass 0x8000
  // to 0xFFFF only.
  uint8_t at(uint16_t address) const { return ram[address - 0x8000u]; }

  Game game;
  Bytes ram;
  CabinetInputs next = {};
  int polls = 0;
  Bytes port_d;
  std::string printed;
  bool built_turns = false;  // as the builder left it
  std::unique_ptr<MieBoard> board;
};

TEST(MieBoard, BuilderTakesTheImitation) {
  // 0x76 is the Z80's HALT, enough for tests that drive the board directly and need no running
  // program.
  Board b(Bytes{0x76});
  EXPECT_EQ(b.printed, "I/O board 837-13551: its imitation\n");
  ASSERT_TRUE(b.board->imitation);
  EXPECT_EQ(b.board->jvs_bus.head, b.board->imitation.get());
  EXPECT_EQ(b.board->mie.jvs_bus, &b.board->jvs_bus);
  EXPECT_EQ(b.board->line_board, nullptr);
  EXPECT_EQ(b.board->card_reader, nullptr);
  EXPECT_EQ(b.board->mie_rom[0], 0x76);
  // At the 16 MHz that MasterCyclesBecomeMieCycles works with, 64,000 cycles are 4 ms of
  // programming time.
  EXPECT_EQ(b.board->eeprom.write_time, 64000u);
  Board b2(Bytes{0x76}, true, "837-13741");
  EXPECT_EQ(b2.printed, "I/O board 837-13741: its imitation\n");
  EXPECT_STREQ(b2.board->imitation->identification(), "SEGA ENTERPRISES,LTD.;837-13741  I/O CONTROL BD2;Ver0.15;99/06");
}

TEST(MieBoard, TraceFromTheEnvironment) {
  const std::string path = std::string(VESK_BINARY_DIR) + "/tests/io/mie-trace-test.txt";
  // A file left by an earlier run would make the count-of-0 check below fail.
  remove(path.c_str());
  {
    EnvScope trace("VESK_MIE_TRACE", path.c_str());
    EnvScope count("VESK_MIE_TRACE_N", "0");
    Board b(Bytes{0x76});
    EXPECT_EQ(b.board->trace_file, nullptr);
    EXPECT_TRUE(b.built_turns);
    FILE* f = fopen(path.c_str(), "r");
    EXPECT_EQ(f, nullptr) << "a count of 0 opens nothing";
    if (f) fclose(f);
  }
  {
    EnvScope trace("VESK_MIE_TRACE", path.c_str());
    // The leading space is deliberate input: the count must still parse as 3.
    EnvScope count("VESK_MIE_TRACE_N", " 3");
    EnvScope start("VESK_MIE_TRACE_START", "1");
    // NOP; NOP; NOP; NOP; HALT: three steps from 0x0001.
    Board b(Bytes{0x00, 0x00, 0x00, 0x00, 0x76}, false);
    ASSERT_NE(b.board->trace_file, nullptr);
    EXPECT_FALSE(b.built_turns) << "a trace keeps the turns off";
    EXPECT_EQ(b.board->mie.trace_steps, 3u);
    EXPECT_EQ(b.board->mie.trace_start, 1);
    b.board->mie.turns = true;  // the trace keeps the turns off regardless
    b.run_to_halt(100);
    // The three counted steps are used up by now, yet the host's write is still expected in the
    // trace.
    b.board->write_hold(0, 0x100);
    // Destroying the board ends its use of the trace file, so the lines are complete before the
    // test opens it for reading.
    b.board.reset();
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(contents(f), "z80 0001 r 0001 1 00\nz80 0002 r 0002 1 00\nz80 0003 r 0003 1 00\n"
                           "host 0000 q 0100 1 01\n");
    fclose(f);
  }
  {
    // A trace that can't be opened is reported on stderr, and the board is still built, just
    // without a trace.
    EnvScope trace("VESK_MIE_TRACE", "/nonexistent-folder/trace.txt");
    ::testing::internal::CaptureStderr();
    Board b(Bytes{0x76});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: MIE: can't open trace file '/nonexistent-folder/trace.txt'\n");
    EXPECT_EQ(b.board->trace_file, nullptr);
  }
  {
    EnvScope turns("VESK_TURNS", "false");
    Board b(Bytes{0x76});
    EXPECT_FALSE(b.built_turns);
  }
  remove(path.c_str());
}

TEST(MieBoard, PortOneAndPortFive) {
  Board b(Bytes{0x76});
  MieBoard& m = *b.board;
  m.status_byte = 0x11;
  m.mie.out(5, 0x70);  // latch while port 5 is an input
  EXPECT_EQ(m.mie.in(1), 0x11) << "port 5 as an input: the status byte alone";
  // A clear bit in port 8 makes the port of that number an output: 0xDF clears bit 5 only, and
  // 0xD7 below clears bits 5 and 3.
  m.mie.out(8, 0xDF);  // port 5 an output
  // Port 5's latch comes back on port 1 three bits lower: 0x70 gives 0x0E, and 0x20 below gives
  // 0x04.
  EXPECT_EQ(m.mie.in(1), 0x11 | 0x0E);
  m.mie.out(5, 0x20);
  EXPECT_EQ(m.mie.in(1), 0x11 | 0x04);
  EXPECT_EQ(m.mie.in(0), 0xFF);  // an input port nobody drives
  m.mie.out(8, 0xD7);  // port 3 an output: its latch goes to port D
  m.mie.out(3, 0xE9);
  // The 0x00 comes ahead of the only byte the test writes to port 3, so both the values and their
  // order matter.
  EXPECT_EQ(b.port_d, (Bytes{0x00, 0xE9}));
}

TEST(MieBoard, PortSixAndTheInputs) {
  Board b(Bytes{0x76});
  MieBoard& m = *b.board;
  const struct {
    uint8_t byte;
    uint8_t port6;
  } cases[] = {{0xFF, 0xFF}, {0, 0xF7}, {4, 0xFB}, {3, 0xF7}, {7, 0xFB}, {8, 0xFF}};
  for (const auto& k : cases) {
    b.next = {};
    // Indexes the raw bytes of CabinetInputs, so the table depends on the order of its fields;
    // 0xFF stands for no input. Bytes 0 and 3 pull bit 3 low, 4 and 7 pull bit 2 low, and byte 8
    // leaves the port alone.
    if (k.byte != 0xFF) reinterpret_cast<uint8_t*>(&b.next)[k.byte] = 1;
    EXPECT_EQ(m.mie.in(6), k.port6) << "byte " << int(k.byte);
  }
  b.next = {};
  b.next.system[8] = 0x80;
  b.next.switches[0] = 0x8421;
  b.next.switches[1] = 0x1248;
  for (unsigned i = 0; i < 8; ++i) b.next.analog[i] = static_cast<uint16_t>(0x1000 * i + 1);
  const int polls = b.polls;
  // The new inputs reach the board only through a poll, so this call has to come before the
  // switches and analog values are read.
  EXPECT_EQ(m.poll_system(), 0x80);
  EXPECT_EQ(b.polls, polls + 1);
  EXPECT_EQ(m.player_switches(0), 0x8421);
  EXPECT_EQ(m.player_switches(1), 0x1248);
  // Players and channels past the end get a neutral value: no switches here, and the middle of the
  // range, 0x8000, for analog channel 8.
  EXPECT_EQ(m.player_switches(2), 0);
  EXPECT_EQ(m.analog(7), 0x7001);
  EXPECT_EQ(m.analog(8), 0x8000);
}

TEST(MieBoard, CoinsOnePerPollUpToTheLimit) {
  Board b(Bytes{0x76});
  MieBoard& m = *b.board;
  b.next.coin[1] = 1;
  m.poll_cabinet();
  EXPECT_EQ(m.imitation->coin_counters[0], 0);
  EXPECT_EQ(m.imitation->coin_counters[1], 1);
  m.poll_cabinet();  // the flag was handed once
  EXPECT_EQ(m.imitation->coin_counters[1], 1);
  // A poll function that keeps its flag up adds one coin per poll.
  m.poll = [](CabinetInputs& in) { in.coin[0] = 1; };
  m.poll_cabinet();
  m.poll_cabinet();
  EXPECT_EQ(m.imitation->coin_counters[0], 2);
  // The counter stops at 14 bits: from 0x3FFE the first poll gives 0x3FFF and the second must
  // neither pass it nor wrap to 0.
  m.imitation->coin_counters[0] = 0x3FFE;
  m.poll_cabinet();
  m.poll_cabinet();
  EXPECT_EQ(m.imitation->coin_counters[0], 0x3FFF);
}

TEST(MieBoard, EepromFromItsProgram) {
  Board b(program("eeprom"));
  b.run_to_halt(1000);
  ASSERT_TRUE(b.board->mie.z80.halted);
  ASSERT_EQ(b.at(0x8005), 1);
  // Bytes 10 and 11 are the chip's 16-bit word 5, stored high byte first: 0x1234.
  EXPECT_EQ(b.board->eeprom.image[10], 0x12);
  EXPECT_EQ(b.board->eeprom.image[11], 0x34);
  EXPECT_EQ(b.at(0x8000), 0x12);
  EXPECT_EQ(b.at(0x8001), 0x34);
  EXPECT_EQ(b.at(0x8004), 0xFE) << "data out 0 while programming, all other bits 1";
  // The program leaves its poll count low byte first. 64,000 / 36 is about 1,777, which the two
  // limits bracket.
  const unsigned polls = b.at(0x8002) | b.at(0x8003) << 8;
  // 64,000 cycles of programming at about 36 cycles a poll.
  EXPECT_GT(polls, 1500u);
  EXPECT_LT(polls, 2000u);
  EXPECT_EQ(b.board->eeprom.busy, 0u);
}

// Two CPUs share the hold line, each with its own bit, and only bit 8 of a written value counts:
// 0x1FF holds, 0x0FF releases. The Z80 runs again once both have let go. A read shows the hold as
// bit 8 low, 0x600 instead of 0x700, but only while bit 6 of the interrupt mask is set.
TEST(MieBoard, HoldRegister) {
  Board b(Bytes{0x76});
  MieBoard& m = *b.board;
  FILE* trace = tmpfile();
  m.trace_file = trace;
  EXPECT_EQ(m.read_hold(), 0x700);
  m.write_hold(0, 0x100);
  EXPECT_TRUE(m.mie.held);
  EXPECT_EQ(m.read_hold(), 0x700) << "held, but the mask's bit 6 is clear";
  m.mie.interrupt_mask = 0x40;
  EXPECT_EQ(m.read_hold(), 0x600);
  EXPECT_EQ(m.read_hold(), 0x600);
  m.write_hold(1, 0x1FF);
  m.write_hold(0, 0x0FF);
  EXPECT_TRUE(m.mie.held) << "the slave still holds it";
  m.write_hold(1, 0);
  EXPECT_FALSE(m.mie.held);
  EXPECT_EQ(m.hold_bits, 0);
  EXPECT_EQ(m.read_hold(), 0x700);
  // Detached before the file is closed, since the board outlives it. In the expected text each
  // write gives a q line, while a read gives a k line only when its value differs from the last:
  // five reads, two k lines.
  m.trace_file = nullptr;
  EXPECT_EQ(contents(trace),
            "host 0000 q 0100 1 01\nhost 0000 k 0100 1 01\nhost 0000 q 0100 1 01\nhost 0000 q 0100 1 01\n"
            "host 0000 q 0100 1 00\nhost 0000 k 0100 1 00\n");
  fclose(trace);
}

// Master cycles at 200 MHz are scaled by 16/200. The fraction is carried in remainder, and cycles
// run past the request because an instruction can't be split are carried in overshoot and taken
// off the next call.
TEST(MieBoard, MasterCyclesBecomeMieCycles) {
  // loop: JR loop (12 cycles a trip).
  Board b(Bytes{0x18, 0xFE}, false);
  MieBoard& m = *b.board;
  m.run_master(100);  // 8 MIE cycles: one trip, 4 beyond
  EXPECT_EQ(m.cycles, 8u);
  EXPECT_EQ(m.overshoot, 4);
  m.run_master(12);  // 0.96 cycles: nothing yet
  EXPECT_EQ(m.cycles, 8u);
  // 12 * 16 = 192 was left over; 13 * 16 = 208 makes it 400, exactly 2 cycles with no remainder.
  // They come out of the overshoot of 4, so no instruction runs.
  m.run_master(13);  // 2 cycles, inside the overshoot
  EXPECT_EQ(m.cycles, 10u);
  EXPECT_EQ(m.overshoot, 2);
  EXPECT_EQ(m.remainder, 0u);
  // Each call is worth 252.24 cycles. Dropping the fraction every time would lose 240 cycles over
  // the loop.
  for (int i = 0; i < 1000; ++i) m.run_master(3153);
  EXPECT_EQ(m.cycles, 10u + 3153u * 1000 * 16 / 200);
}

// A JVS master program against the imitated 837-13551: set address, then
// switches, coins and analog in one frame.
TEST(MieBoard, JvsMasterThroughTheUart) {
  // Both settings must give the same bytes, which shows that skipping cycles doesn't change what
  // the program sees.
  for (bool turns : {false, true}) {
    Board b(program("jvs_master"), turns);
    b.next.system[8] = 0x80;
    b.next.switches[0] = 0x8123;
    b.next.switches[1] = 0x4256;
    // Only the high bytes are reported. 0xE012 and 0xD0FF are there to put 0xE0 and 0xD0 into the
    // reply, the two values that need escaping.
    const uint16_t channels[8] = {0x8000, 0x1234, 0xE012, 0xD0FF, 0x0000, 0xFFFF, 0x7F00, 0x0100};
    memcpy(b.next.analog, channels, sizeof channels);
    b.next.coin[1] = 1;
    // The coin went in before the master asked: it reaches the counter at
    // the first poll, which the switches command makes.
    b.run_to_halt(777);
    ASSERT_TRUE(b.board->mie.z80.halted) << turns;
    ASSERT_EQ(b.at(0x8002), 1);

    // E0 00 03 01 01 05: to the master, status normal, report normal.
    const Bytes first{0xE0, 0x00, 0x03, 0x01, 0x01, 0x05};
    ASSERT_EQ(b.at(0x8000), first.size());
    EXPECT_EQ(Bytes(b.ram.begin() + 0x100, b.ram.begin() + 0x100 + first.size()), first);

    // Status 01; 01 80 81 23 42 56; 01 00 00 00 01; 01 then per channel the
    // high byte and 00: 80 12 E0 D0 00 FF 7F 01. Length 0x1E, checksum 0xA0.
    Bytes plain{0x00, 0x1E, 0x01, 0x01, 0x80, 0x81, 0x23, 0x42, 0x56, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01,
                0x80, 0x00, 0x12, 0x00, 0xE0, 0x00, 0xD0, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x7F, 0x00, 0x01, 0x00};
    // The length counts everything after itself, including the checksum that is not appended yet:
    // 29 bytes so far plus 1 is 0x1E, and the address and length bytes bring plain to 31.
    ASSERT_EQ(plain.size(), 0x1Eu + 1);
    uint8_t sum = 0;
    for (uint8_t v : plain) sum = static_cast<uint8_t>(sum + v);
    EXPECT_EQ(sum, 0xA0);
    plain.push_back(sum);
    Bytes wire{0xE0};
    for (uint8_t v : plain) {
      // 0xE0 goes out as D0 DF and 0xD0 as D0 CF, so a bare 0xE0 occurs only as the sync byte. The
      // checksum is taken over the unescaped bytes, hence it is summed before this loop.
      if (v == 0xE0 || v == 0xD0) {
        wire.push_back(0xD0);
        wire.push_back(static_cast<uint8_t>(v - 1));
      } else {
        wire.push_back(v);
      }
    }
    // The program stores the low byte of its end pointer: 33 bytes plus 2 for the escapes is 35,
    // so 0x23.
    ASSERT_EQ(b.at(0x8001), (0x8200 + wire.size()) & 0xFF);
    EXPECT_EQ(Bytes(b.ram.begin() + 0x200, b.ram.begin() + 0x200 + wire.size()), wire) << turns;
    EXPECT_EQ(b.board->imitation->address, 1);
    if (turns)
      EXPECT_GT(b.board->mie.skipped_cycles, 0u);
    else
      EXPECT_EQ(b.board->mie.skipped_cycles, 0u);
  }
}

TEST(MieBoard, ResetClearsTheBoardSide) {
  Board b(program("jvs_master"));
  // The full exchange leaves an address of 1, counted cycles and bus traffic, so the checks after
  // the reset can't pass on a board that was merely new.
  b.run_to_halt(777);
  MieBoard& m = *b.board;
  m.write_hold(0, 0x100);
  m.reset();
  EXPECT_EQ(m.cycles, 0u);
  EXPECT_EQ(m.hold_bits, 0);
  // 0xFF means no address assigned; a master has to set one again after the reset.
  EXPECT_EQ(m.imitation->address, 0xFF);
  EXPECT_EQ(m.jvs_bus.send_count, 0u);
  EXPECT_EQ(m.mie.z80.PC, 0);
  EXPECT_EQ(m.mie.divisor, 0);
  EXPECT_EQ(m.eeprom.state, Eeprom93c46::Idle);
}

}  // namespace
}  // namespace vesk
