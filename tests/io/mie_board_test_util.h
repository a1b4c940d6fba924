// Fixtures of the MIE board's tests: a game of a MIE program and an I/O
// board's ROM, the cabinet's inputs as an I/O board polls them, and a whole
// board built from a game with its I/O board's program on the line, run
// beside another.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "env_scope.h"
#include "fake_jvs_inputs.h"
#include "games/game.h"
#include "io/jvs.h"
#include "io/jvs_line.h"
#include "io/mie_board.h"

namespace vesk::mie_board_test {

// A game of a MIE program, padded to the chip's 2 KB, and the I/O board's ROM
// when there is one.
inline Game game_with(const std::vector<uint8_t>& mie_rom, const char* io = "837-13551",
                      const std::vector<uint8_t>* io_rom = nullptr) {
  Game g;
  g.name = "test";
  g.io = io;
  Section s;
  s.name = "mie";
  s.bytes = mie_rom;
  s.bytes.resize(2048, 0xFF);
  g.sections.push_back(std::move(s));
  if (io_rom) {
    Section r;
    r.name = "io_rom";
    r.bytes = *io_rom;
    g.sections.push_back(std::move(r));
  }
  return g;
}

// The cabinet as an I/O board reads it, the analog channels centred.
using Inputs = test::FakeJvsInputs;

// A cabinet, the system bits and the players' words, and the four input
// ports an I/O board latches from it.
struct InputCase {
  uint8_t system;
  uint16_t p1, p2;
  uint8_t ports[4];
};

// Each case latched by the board (an I/O board with its `inputs`);
// `port(i)` reads the i-th port of the case, `rest()` checks the ports the
// cabinet leaves alone.
template <typename Board, size_t N, typename Port, typename Rest>
void expect_inputs(Board& b, const InputCase (&cases)[N], Port port, Rest rest) {
  for (const InputCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << "system " << int(k.system) << ", players " << k.p1 << " " << k.p2);
    b.inputs.system = k.system;
    b.inputs.players[0] = k.p1;
    b.inputs.players[1] = k.p2;
    b.board.latch_inputs();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(port(i), k.ports[i]) << "port " << i << " of the case";
    rest();
  }
}

// After coins added to slots 2 (which counts as slot 0), 0 and 1: from
// `start` on, slot 0's pin low for `width`, high as long, low again as long,
// then high for good; slot 1's first pulse at the same time as slot 0's.
// `latch_at(t)` latches the inputs at time t; `low(slot)` reads a slot's pin.
template <typename Board, typename LatchAt, typename Low>
void expect_two_pulses_with_a_gap(Board& b, uint64_t start, uint64_t width, LatchAt latch_at, Low low) {
  const struct {
    uint64_t at;
    bool low;
  } slot0[] = {{start, true},
               {start + width - 1, true},
               {start + width, false},
               {start + 2 * width - 1, false},
               {start + 2 * width, true},
               {start + 3 * width - 1, true},
               {start + 3 * width, false},
               {start + 4 * width, false},
               {9000000, false}};
  for (const auto& s : slot0) {
    latch_at(s.at);
    EXPECT_EQ(low(0), s.low) << s.at;
    if (s.at == start) {
      EXPECT_TRUE(low(1)) << "slot 1's pulse at the same time";
    }
  }
  EXPECT_EQ(b.board.coins[0].state, CoinPulse::Idle);
}

// The main MIE board as the builder makes it, the I/O board run from its ROM
// when the builder takes it; what the builder printed kept.
struct LineBoard {
  using Bytes = std::vector<uint8_t>;
  LineBoard(const Bytes& master, const char* io, const Bytes* io_rom) : ram(32768, 0) {
    game = game_with(master, io, io_rom);
    ::testing::internal::CaptureStdout();
    board = build_mie_board(game, ram.data(), static_cast<uint32_t>(ram.size()), 200000000,
                            [this](CabinetInputs& in) {
                              in = next;
                              next.coin[0] = next.coin[1] = 0;  // the panel hands a coin once
                            },
                            nullptr);
    printed = ::testing::internal::GetCapturedStdout();
    board->mie.report_file = nullptr;
    if (board->io_13741) board->io_13741->mie.report_file = nullptr;
  }
  void set_turns(bool on) {
    board->mie.turns = on;
    if (board->io_13551) board->io_13551->chip.turns = on;
    if (board->io_13741) board->io_13741->mie.turns = on;
  }
  // Runs until the main MIE's program halts, at most 4 M cycles, and a few
  // slices past it: the I/O board counts a frame once its reply's last byte
  // has left, which may be after the master has it.
  void run_to_halt() {
    for (uint64_t done = 0; !board->mie.z80.halted && done < 4000000; done += 504) board->run_cycles(504);
    for (int i = 0; i < 4; ++i) board->run_cycles(504);
  }
  // Runs into the middle of an exchange: the board addressed, bytes on the line.
  template <typename Io>
  void run_into_exchange(const Io& io) {
    for (uint64_t done = 0; !(board->mie.sense && io.line.to_count != 0) && done < 4000000; done += 100)
      board->run_cycles(100);
  }
  // The cabinet of the exchange tests: Test held, a word of switches for
  // each player, channels whose high bytes need escapes, one coin in slot 1.
  void hand_exchange_inputs() {
    next.system[8] = 0x80;  // Test
    next.switches[0] = 0x8C23;
    next.switches[1] = 0x1256;
    const uint16_t channels[8] = {0x8000, 0x1234, 0xE012, 0xD0FF, 0x0000, 0xFFFF, 0x7F00, 0x0100};
    memcpy(next.analog, channels, sizeof channels);
    next.coin[1] = 1;  // handed at the board's first poll
  }
  uint8_t at(uint16_t address) const { return ram[address - 0x8000u]; }
  Bytes stored(uint16_t from, uint8_t end_low) const {
    return Bytes(ram.begin() + (from - 0x8000), ram.begin() + (((from & 0xFF00) | end_low) - 0x8000));
  }

  // The I/O board `io` run from its program on the line, the imitation made
  // but off the bus.
  template <typename Io>
  void expect_on_the_line(const Io* io) const {
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(board->line_board, io);
    EXPECT_EQ(board->mie.line_board, io);
    EXPECT_EQ(board->mie.jvs_bus, nullptr);
    EXPECT_EQ(board->jvs_bus.head, nullptr) << "the imitation stays off the bus";
    EXPECT_TRUE(board->imitation) << "though it is always made";
  }

  // jvs_line_master's exchange with the board on the line, on the cabinet of
  // hand_exchange_inputs: the sense low before addressing and high after, the
  // inputs frame answered with `wire` (as sent, escapes and all), the frame
  // with a wrong checksum with status 03 alone. Call it inside
  // ASSERT_NO_FATAL_FAILURE.
  void expect_line_exchange(const Bytes& wire) {
    hand_exchange_inputs();
    run_to_halt();
    ASSERT_TRUE(board->mie.z80.halted);
    ASSERT_EQ(at(0x8002), 1);
    EXPECT_EQ(at(0x8003), 0x8C) << "sense before addressing";
    EXPECT_EQ(at(0x8004), 0x8E) << "sense once addressed";
    EXPECT_EQ(stored(0x8100, at(0x8000)), addressed);
    EXPECT_EQ(stored(0x8200, at(0x8001)), wire);
    EXPECT_EQ(stored(0x8300, at(0x8005)), refused);
    // The expected reply checked once more: after its sync, with its escapes
    // undone, it adds up to its last byte.
    Bytes plain;
    for (size_t i = 1; i < wire.size(); ++i)
      plain.push_back(wire[i] == 0xD0 && i + 1 < wire.size() ? static_cast<uint8_t>(wire[++i] + 1) : wire[i]);
    ASSERT_FALSE(plain.empty());
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < plain.size(); ++i) sum = static_cast<uint8_t>(sum + plain[i]);
    EXPECT_EQ(sum, plain.back()) << "the checksum of the expected reply";
  }
  // The same exchange run again after a board reset, the cabinet left alone.
  void expect_line_exchange_again() {
    run_to_halt();
    ASSERT_TRUE(board->mie.z80.halted);
    EXPECT_EQ(at(0x8003), 0x8C);
    EXPECT_EQ(stored(0x8100, at(0x8000)), addressed);
    EXPECT_EQ(stored(0x8300, at(0x8005)), refused);
  }
  // To the master: status 01, report 01; 00 + 03 + 01 + 01 = 05.
  inline static const Bytes addressed{0xE0, 0x00, 0x03, 0x01, 0x01, 0x05};
  // The frame with a wrong checksum: status 03 alone.
  inline static const Bytes refused{0xE0, 0x00, 0x02, 0x03, 0x05};

  Game game;
  Bytes ram;
  CabinetInputs next = {};
  std::string printed;
  std::unique_ptr<MieBoard> board;
};

// jvs_line_master's exchange (LineBoard::expect_line_exchange) with the turns
// off and then on, each on a board `make()` gives; `check(board, turns)`
// looks at it after.
template <typename Make, typename Check>
void expect_line_exchange_both_ways(Make make, const std::vector<uint8_t>& wire, Check check) {
  for (bool turns : {false, true}) {
    SCOPED_TRACE(turns ? "turns on" : "turns off");
    auto b = make();
    b->set_turns(turns);
    ASSERT_NO_FATAL_FAILURE(b->expect_line_exchange(wire));
    check(*b, turns);
  }
}

// Two boards, one with the turns on and one with them off, in slices of a
// Hikaru frame's share of 200 MHz, 6305 master cycles, now and then one of
// another length; coins in both slots and a switch over the run. Both must
// hold the same after every slice: `difference` names the first thing they
// do not. Call it inside ASSERT_NO_FATAL_FAILURE.
template <typename Board, typename Difference>
void run_side_by_side(Board& on, Board& off, Difference difference) {
  for (int i = 0; i < 4000; ++i) {
    if (i == 3 || i == 1700) on.next.coin[0] = off.next.coin[0] = 1;
    if (i == 10) on.next.coin[1] = off.next.coin[1] = 1;
    if (i == 2000) on.next.switches[0] = off.next.switches[0] = 0x8000;
    const uint32_t master = i % 97 == 0 ? 1000 + 37 * (i % 13) : 6305;
    on.board->run_master(master);
    off.board->run_master(master);
    ASSERT_EQ(difference(on, off), "") << "slice " << i;
  }
}

// The line's queues alike in two runs of a board.
inline bool same_queues(const LineQueues& p, const LineQueues& q) {
  return p.from_count == q.from_count && p.to_count == q.to_count &&
         memcmp(p.from_mie, q.from_mie, sizeof p.from_mie) == 0 && memcmp(p.to_mie, q.to_mie, sizeof p.to_mie) == 0;
}

// Both coin slots alike in two runs of a board.
inline bool same_coins(const CoinPulse (&a)[2], const CoinPulse (&b)[2]) {
  for (int i = 0; i < 2; ++i)
    if (a[i].state != b[i].state || a[i].end != b[i].end || a[i].pending != b[i].pending) return false;
  return true;
}

}  // namespace vesk::mie_board_test
