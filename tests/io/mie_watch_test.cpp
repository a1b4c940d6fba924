// The loop watch: the same program run with the turns on and off, in the
// same slices, must leave the same registers, memory, serial port and cycle
// counts at every slice boundary, while the turns pass over cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "games/game.h"
#include "io/mie_board.h"
#include "mie_test_util.h"

namespace vesk {
namespace {

using mie_test::Bytes;
using mie_test::Chip;
using mie_test::program;

template <class T>
void put(Bytes& out, const T& v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

// Everything the program or the outside can see of a chip.
Bytes visible(const Mie& m) {
  Bytes out;
  Z80::Registers r;
  m.z80.save_registers(r);
  put(out, r);
  out.insert(out.end(), m.ram, m.ram + m.ram_length);
  put(out, m.window);
  put(out, m.registers);
  put(out, m.port_latch);
  for (uint8_t v : {m.direction, m.interrupt_mask, m.interrupt_pending, m.port_50, m.jvs_control, m.ier, m.fcr,
                    m.lcr, m.mcr, m.scr, m.tx_count, m.tx_byte, m.card_data, m.card_command, m.card_echo,
                    m.card_received, m.card_status, m.card_operation})
    out.push_back(v);
  put(out, m.divisor);
  put(out, m.tx_fifo);
  put(out, m.tx_remaining);
  put(out, m.rx_ring);
  put(out, m.rx_read);
  put(out, m.rx_count);
  out.push_back(m.thre_pending);
  put(out, m.reply);
  put(out, m.reply_index);
  put(out, m.reply_length);
  put(out, m.reply_wait);
  put(out, m.card_wait);
  put(out, m.line_offset);
  return out;
}

std::string first_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " / " + std::to_string(b[i]);
  return "";
}

// Slice lengths that fall anywhere in the program's loops.
struct Slices {
  uint32_t state = 12345;
  uint32_t next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = (state >> 16) & 0x7FFF;
    // Mostly long slices, now and then very short ones.
    return r % 8 == 0 ? 1 + r % 40 : 200 + r % 9000;
  }
};

Game game_with(const Bytes& code) {
  Game g;
  g.name = "test";
  Section s;
  s.name = "mie";
  s.bytes = code;
  g.sections.push_back(std::move(s));
  return g;
}

struct Pair {
  explicit Pair(const Bytes& code) : game(game_with(code)), ram_on(32768, 0), ram_off(32768, 0) {
    ::testing::internal::CaptureStdout();
    on = build_mie_board(game, ram_on.data(), 32768, 200000000, nullptr, nullptr);
    off = build_mie_board(game, ram_off.data(), 32768, 200000000, nullptr, nullptr);
    ::testing::internal::GetCapturedStdout();
    on->mie.turns = true;
    off->mie.turns = false;
    on->mie.report_file = off->mie.report_file = nullptr;
  }
  Game game;
  Bytes ram_on, ram_off;
  std::unique_ptr<MieBoard> on, off;
};

TEST(MieLoopWatch, IdleProgramSameWithAndWithoutTurns) {
  Pair p(program("mie_idle"));
  Slices slices;
  uint64_t total = 0;
  for (int i = 0; i < 400; ++i) {
    const uint32_t n = slices.next();
    const uint32_t a = p.on->mie.run(n);
    const uint32_t b = p.off->mie.run(n);
    ASSERT_EQ(a, b) << "slice " << i;
    total += a;
    const std::string d = first_difference(visible(p.on->mie), visible(p.off->mie));
    ASSERT_EQ(d, "") << "slice " << i << " of " << n << " cycles, pc " << p.on->mie.z80.PC << " / "
                     << p.off->mie.z80.PC;
    ASSERT_EQ(p.on->jvs_bus.send_count, p.off->jvs_bus.send_count);
    ASSERT_EQ(0, memcmp(p.on->jvs_bus.send_buffer, p.off->jvs_bus.send_buffer, sizeof p.on->jvs_bus.send_buffer));
  }
  // Several passes of the program, the frames answered each time.
  const unsigned passes = p.ram_on[2] | p.ram_on[3] << 8;
  EXPECT_GE(passes, 5u);
  const Bytes reply{0xE0, 0x00, 0x03, 0x01, 0x01, 0x05};
  EXPECT_EQ(Bytes(p.ram_on.begin() + 0x100, p.ram_on.begin() + 0x106), reply);
  EXPECT_EQ(p.off->mie.skipped_cycles, 0u);
  // The 16-bit count and the work between the waits are stepped.
  EXPECT_GT(p.on->mie.skipped_cycles, total / 4) << "of " << total;
}

TEST(MieLoopWatch, DjnzFromZeroRunsAllItsTrips) {
  // LD B,0; loop: DJNZ loop; LD A,B; LD (0x8000),A; HALT: 256 trips.
  for (bool turns : {false, true}) {
    Chip c(Bytes{0x06, 0x00, 0x10, 0xFE, 0x78, 0x32, 0x00, 0x80, 0x76});
    c.mie->turns = turns;
    c.ram[0] = 0x77;
    uint64_t t = 0;
    while (!c.mie->z80.halted) t += c.mie->run(5000);
    // LD B,n 7; 255 taken DJNZ 13, the last 8; LD A,B 4; LD (nn),A 13; HALT 4:
    // 3351 cycles and 260 fetches, then 413 halted steps of 4 cycles and one
    // fetch each to pass 5000.
    EXPECT_EQ(c.mie->z80.B, 0);
    EXPECT_EQ(c.at(0x8000), 0);
    EXPECT_EQ(t, 5003u) << turns;
    EXPECT_EQ(c.mie->z80.R, (260 + 413) & 0x7F) << turns;
    if (turns) {
      EXPECT_GT(c.mie->skipped_cycles, 0u);
    }
  }
}

// An I/O board on the line that hands every byte back, 680,000 units after
// it arrives (plus a byte time), running in steps of 1000 units.
struct EchoBoard final : IoLineBoard {
  struct Event {
    uint64_t time;
    uint8_t value;
  };
  std::deque<Event> from_mie, to_mie;
  uint64_t time = 0, mie_time = 0;
  std::vector<std::pair<uint64_t, uint8_t>> log;
  void receive(uint8_t value, uint64_t at) override {
    const uint64_t due = at + mie_time + 680000;
    if (due < time) ADD_FAILURE() << "a byte due in the board's past";
    from_mie.push_back({due, value});
    log.push_back({due, value});
  }
  void reset() override {}
  void add_coin(uint32_t) override {}
  void run(uint64_t until) override {
    while (time < until) {
      time += 1000;
      while (!from_mie.empty() && from_mie.front().time <= time) {
        to_mie.push_back({time + 300000, from_mie.front().value});
        from_mie.pop_front();
      }
    }
  }
  uint64_t now() override { return time; }
  void set_mie_time(uint64_t t) override { mie_time = t; }
  uint64_t next_byte_time() override { return to_mie.empty() ? ~0ull : to_mie.front().time; }
  void deliver_bytes(Mie& mie, uint64_t t) override {
    while (!to_mie.empty() && to_mie.front().time <= t) {
      mie.receive_byte(to_mie.front().value);
      to_mie.pop_front();
    }
  }
  std::span<const uint8_t> outputs() override { return {}; }
};

TEST(MieLoopWatch, LineBoardInterleavedSameWithAndWithoutTurns) {
  Pair p(program("mie_loops"));
  EchoBoard echo_on, echo_off;
  p.on->line_board = &echo_on;
  p.on->mie.line_board = &echo_on;
  p.off->line_board = &echo_off;
  p.off->mie.line_board = &echo_off;
  p.on->mie.jvs_bus = p.off->mie.jvs_bus = nullptr;
  // The host interrupt enabled: a hold stops the Z80.
  p.on->mie.interrupt_mask = p.off->mie.interrupt_mask = 0x40;
  Slices slices;
  for (int i = 0; i < 300; ++i) {
    if (i % 40 == 5) {
      // The SH-4 raises the flag; now and then it also holds the chip a while.
      ASSERT_TRUE(p.on->mie.window_write(0, 0x20000 + 2 * 0x8100, 1, 1));
      ASSERT_TRUE(p.off->mie.window_write(0, 0x20000 + 2 * 0x8100, 1, 1));
    }
    const bool hold = i % 40 == 20;
    p.on->write_hold(0, hold ? 0x100 : 0);
    p.off->write_hold(0, hold ? 0x100 : 0);
    const uint32_t n = slices.next();
    p.on->run_cycles(n);
    p.off->run_cycles(n);
    ASSERT_EQ(p.on->overshoot, p.off->overshoot) << i;
    const std::string d = first_difference(visible(p.on->mie), visible(p.off->mie));
    ASSERT_EQ(d, "") << "slice " << i << ", pc " << p.on->mie.z80.PC << " / " << p.off->mie.z80.PC;
    ASSERT_EQ(echo_on.log, echo_off.log) << i;
    ASSERT_EQ(echo_on.time, echo_off.time) << i;
  }
  EXPECT_GE(p.ram_on[0x102], 7);  // flags seen
  EXPECT_GT(p.ram_on[0x108], 10);  // bytes echoed back
  EXPECT_EQ(p.off->mie.skipped_cycles, 0u);
  EXPECT_GT(p.on->mie.skipped_cycles, p.on->cycles / 2) << "of " << p.on->cycles;
}

TEST(MieLoopWatch, PollOfTheReceiverResumesWhenTheByteArrives) {
  // loop: IN A,(0x15); AND 1; JR Z,loop; IN A,(0x10); LD (0x8000),A; HALT
  const Bytes code{0xDB, 0x15, 0xE6, 0x01, 0x28, 0xFA, 0xDB, 0x10, 0x32, 0x00, 0x80, 0x76};
  uint64_t when[2];
  uint8_t r[2];
  for (bool turns : {false, true}) {
    Chip c(code);
    c.mie->turns = turns;
    // A frame reply on its way: its first byte in 1,000,001 units.
    c.mie->reply[0] = 0x3C;
    c.mie->reply_length = 1;
    c.mie->reply_wait = 1000001;
    uint64_t t = 0;
    while (!c.mie->z80.halted) t += c.mie->run(700);
    EXPECT_EQ(c.at(0x8000), 0x3C);
    when[turns] = t;
    r[turns] = c.mie->z80.R;
    if (turns) {
      EXPECT_GT(c.mie->skipped_cycles, 1000u);
    }
  }
  EXPECT_EQ(when[0], when[1]);
  EXPECT_EQ(r[0], r[1]);
}

}  // namespace
}  // namespace vesk
