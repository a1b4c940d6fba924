// The loop fast-forward and its analysis on cross-assembled loops (loops/*.s):
// which loops get a record and which do not, that a recognised loop reaches
// its exit with the same registers, memory and time with fast-forward on as
// with it off, the counter reload bound, the per-head back-off, the record
// store and the share of a polling second that is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sh4/loops.h"
#include "sh4/onchip.h"

namespace vesk {
namespace {

using namespace sh4;

constexpr uint32_t ram_base = 0x0C000000;
constexpr uint32_t ram_size = 1u << 20;
constexpr uint32_t load_at = 0x8C010000;
constexpr uint32_t done_at = load_at + 4;   // every program's `done`
constexpr uint32_t head_word = load_at + 8; // holds the loop's head
constexpr uint32_t param_word = load_at + 12;
constexpr uint32_t flag_at = 0x8C080004;
constexpr uint32_t io_page = 0x14000;  // physical page of 0xB4000000

enum class Kind { hikaru, gaelco };

// One SH-4 with 1 MiB of RAM at 0x0C000000, a quiet I/O page at 0x14000000
// whose reads answer io_value, and `done` as its watch address: the first
// arrival there notes the time and stops the run.
class LoopBoard final : public Sh4Bus {
 public:
  LoopBoard(Kind kind, bool fast_forward, bool host_code = false)
      : onchip(Sh4::onchip_image_size), ram(ram_size) {
    cpu = make_sh4_core(this, onchip.data(), onchip.size(), true, true, kind == Kind::gaelco ? 3 : 5);
    for (uint32_t page = 0; page < ram_size / 4096; page++)
      cpu->map_page((ram_base >> 12) + page, ram.data() + page * 4096, ram.data() + page * 4096);
    cpu->quiet[io_page] = 1;
    cpu->known_loops_on = kind == Kind::gaelco;
    cpu->fast_forward_on = fast_forward;
    cpu->watch_on = 1;
    cpu->watch_pc = done_at & 0x1FFFFFFF;
    cpu->drop_blocks();
    if (host_code) cpu->enable_host_code();
  }

  bool read(uint32_t address, uint32_t size, uint64_t* value) override {
    if ((address >> 12) != io_page || size != 4) return false;
    if (on_io_read) on_io_read();
    *value = io_value;
    return true;
  }
  bool write(uint32_t, uint32_t, uint64_t) override { return false; }
  Span read_block(uint32_t) override { return {}; }
  Span write_block(uint32_t) override { return {}; }
  void note_write(uint32_t, uint32_t) override {}
  uint16_t read_port() override { return 0; }
  void write_port(uint16_t) override {}
  void report_unhandled(bool, uint32_t address, uint32_t, uint64_t) override {
    ADD_FAILURE() << "nothing answers at " << std::hex << address;
  }
  void skip_idle() override {
    if (done) return;
    done = true;
    exit_time = cpu->slice_base + uint64_t(int64_t(cpu->slice_length) - cpu->reg.cycles_left);
    cpu->request_stop();
  }

  uint8_t* host(uint32_t address) { return ram.data() + ((address & 0x1FFFFFFF) - ram_base); }
  uint32_t get32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, host(address), 4);
    return v;
  }
  void put32(uint32_t address, uint32_t v) { std::memcpy(host(address), &v, 4); }
  uint16_t get16(uint32_t address) {
    uint16_t v;
    std::memcpy(&v, host(address), 2);
    return v;
  }
  void put16(uint32_t address, uint16_t v) { std::memcpy(host(address), &v, 2); }

  void load(const std::string& name) {
    std::ifstream in(std::string(SH4_LOOP_PROGRAMS) + "/" + name + ".bin", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << name;
    std::memcpy(host(load_at), bytes.data(), bytes.size());
    cpu->reg.pc = load_at;
  }
  uint32_t head() { return get32(head_word); }

  // Copies a record's registers in: the CPU arrives at the loop's head as the
  // record saw it.
  void at_record(const Sh4Core::LoopRecord& record) { std::memcpy(&cpu->reg, record.registers, 70 * 4); }

  std::vector<uint8_t> onchip;
  std::vector<uint8_t> ram;
  Sh4CorePtr cpu;
  uint32_t io_value = 0;
  std::function<void()> on_io_read;
  bool done = false;
  uint64_t exit_time = 0;
};

// Runs in slices of `chunk` cycles, calling `between` before each, until the
// program reaches `done` or `limit` cycles have run.
void run_to_done(LoopBoard& board, uint32_t chunk, uint64_t limit,
                 const std::function<void(int)>& between = nullptr) {
  uint64_t total = 0;
  for (int k = 0; !board.done && total < limit; k++) {
    if (between) between(k);
    board.cpu->run(int(chunk));
    total += board.cpu->cycles_run;
  }
}

// ---- The table of loops. ----

enum class Expect { polling, idle, none };
enum class Event { none, flag, io };  // what the board changes after 10 slices

struct Case {
  const char* program;
  Kind kind;
  Expect expect;
  Event event;
  const char* why;
};

const Case cases[] = {
    {"tcnt_sub", Kind::hikaru, Expect::polling, Event::none, "one TCNT0 read, the counts since the start by SUB, CMP/HS"},
    {"tcnt_sub", Kind::gaelco, Expect::polling, Event::none, "the same on a Gaelco CPU"},
    {"tcnt_float", Kind::hikaru, Expect::polling, Event::none, "TCNT1 through LDS, FLOAT and FMUL to FCMP/GT and BF"},
    {"tcnt_reload", Kind::hikaru, Expect::polling, Event::none, "TCNT0 compared with CMP/HS, the counter reloading"},
    {"two_tcnt", Kind::hikaru, Expect::none, Event::none, "a second TCNT read in the trip"},
    {"braf", Kind::hikaru, Expect::none, Event::none, "BRAF is not in the analysis table"},
    {"bsrf", Kind::hikaru, Expect::none, Event::none, "BSRF is not in the analysis table"},
    {"rte", Kind::hikaru, Expect::none, Event::none, "RTE is not in the analysis table"},
    {"add_self", Kind::hikaru, Expect::none, Event::none, "ADD R0,R0 reads the derived value as both operands"},
    {"store_change", Kind::hikaru, Expect::none, Event::none, "the trip stores a value that changes"},
    {"store_change", Kind::gaelco, Expect::polling, Event::none, "a derived store, replayed into memory"},
    {"store_restore", Kind::gaelco, Expect::idle, Event::flag, "a store and then its old value back: unchanged"},
    {"store_restore", Kind::hikaru, Expect::none, Event::flag, "no timer read, and stores that change memory"},
    {"quiet_io", Kind::gaelco, Expect::idle, Event::io, "a quiet I/O register that reads the same"},
    {"quiet_io", Kind::hikaru, Expect::none, Event::io, "no timer read; quiet pages are not logged"},
    {"long_trip", Kind::hikaru, Expect::none, Event::none, "135 steps, more than 128"},
};

struct Outcome {
  bool done = false;
  uint64_t exit_time = 0;
  uint32_t registers[70] = {};
  std::vector<uint8_t> ram;
  bool saw_polling = false, saw_idle = false, failed_head = false;
  uint32_t trip = 0;
  uint64_t skipped = 0;
  bool whole_trips = true;
  bool host_code = false;
};

Outcome run_case(const Case& c, bool fast_forward, bool host_code = false) {
  LoopBoard board(c.kind, fast_forward, host_code);
  board.load(c.program);
  Outcome out;
  auto between = [&](int k) {
    if (k == 10 && c.event == Event::flag) board.put32(flag_at, 1);
    if (k == 10 && c.event == Event::io) board.io_value = 1;
    for (const Sh4Core::LoopRecord& record : board.cpu->loop_records) {
      (record.idle ? out.saw_idle : out.saw_polling) = true;
      out.trip = std::max(out.trip, record.trip_cycles);
      // Only polling trips are skipped here, each whole.
      if (!record.idle && board.cpu->cycles_skipped % record.trip_cycles != 0) out.whole_trips = false;
    }
  };
  run_to_done(board, 50000, 20000000, between);
  between(-1);
  out.done = board.done;
  out.exit_time = board.exit_time;
  std::memcpy(out.registers, &board.cpu->reg, sizeof out.registers);
  out.ram = board.ram;
  out.skipped = board.cpu->cycles_skipped;
  out.host_code = board.cpu->has_host_code;
  for (const Sh4Core::FailedHead& failed : board.cpu->failed_heads)
    if (failed.head != 1) out.failed_head = true;
  return out;
}

std::string name_of(const Case& c) {
  return std::string(c.program) + (c.kind == Kind::gaelco ? " (Gaelco)" : " (Hikaru)") + ": " + c.why;
}

TEST(Sh4Loops, EachLoopGetsTheRecordItShould) {
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c));
    const Outcome out = run_case(c, true);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.saw_polling, c.expect == Expect::polling);
    EXPECT_EQ(out.saw_idle, c.expect == Expect::idle);
    if (c.expect == Expect::none) {
      // The analysis was tried, failed, and nothing was skipped.
      EXPECT_TRUE(out.failed_head);
      EXPECT_EQ(out.skipped, 0u);
    } else {
      EXPECT_GT(out.skipped, 0u);
    }
    if (c.expect == Expect::polling) {
      EXPECT_TRUE(out.whole_trips);
    }
  }
}

// Blocks run as chained handlers or, where the host allows, as translated code.
TEST(Sh4Loops, FastForwardReachesTheSameExitAsRunningTheLoop) {
  for (const Case& c : cases) {
    for (const bool host_code : {false, true}) {
      SCOPED_TRACE(name_of(c) + (host_code ? ", translated" : ""));
      const Outcome on = run_case(c, true, host_code);
      if (host_code && !on.host_code) continue;
      const Outcome off = run_case(c, false);
      ASSERT_TRUE(on.done && off.done);
      for (int w = 0; w < 70; w++) EXPECT_EQ(on.registers[w], off.registers[w]) << "register word " << w;
      EXPECT_TRUE(on.ram == off.ram);
      EXPECT_FALSE(off.saw_idle || off.saw_polling);
      const int64_t apart = int64_t(on.exit_time) - int64_t(off.exit_time);
      if (c.expect == Expect::none) {
        EXPECT_EQ(apart, 0);
      } else {
        EXPECT_LT(std::abs(apart), int64_t(on.trip)) << "exits " << on.exit_time << " and " << off.exit_time;
        EXPECT_GT(on.skipped, on.exit_time * 9 / 10);
      }
    }
  }
}

// ---- Applying records. ----

// Runs until the CPU has a record and returns the board with it.
void run_until_record(LoopBoard& board, uint32_t chunk = 20000) {
  for (int k = 0; k < 100 && board.cpu->loop_records.empty() && !board.done; k++) board.cpu->run(int(chunk));
  ASSERT_FALSE(board.cpu->loop_records.empty());
}

// Sets the slice so that `left` cycles remain of `length`, starting at `base`.
void set_slice(Sh4Core& cpu, uint64_t base, int32_t length, int32_t left) {
  cpu.slice_base = base;
  cpu.slice_length = length;
  cpu.reg.cycles_left = left;
}

// A trip of 10 cycles with 100 left: M = 1. Two trips go when trip 1 still
// goes round, one when it would leave; at least 74 cycles always remain.
TEST(Sh4Loops, PollingRecordWithAHundredCyclesLeft) {
  for (const bool second_goes_round : {true, false}) {
    SCOPED_TRACE(second_goes_round ? "trip 1 goes round" : "trip 1 would leave");
    LoopBoard board(Kind::hikaru, true);
    board.load("tcnt_sub");
    run_until_record(board);
    Sh4Core& cpu = *board.cpu;
    const Sh4Core::LoopRecord& record = cpu.loop_records.front();
    ASSERT_EQ(record.trip_cycles, 10u);
    ASSERT_EQ(record.read_offset, 0u);
    ASSERT_EQ(record.registers[16], board.head());
    board.at_record(record);
    const uint32_t start = cpu.reg.r[3], wait = cpu.reg.r[4];

    // The coming trip reads at 16k + 10, trip 1 at 16k + 20: one count apart.
    const uint64_t t0 = 16 * 1000000 + 10;
    set_slice(cpu, t0, 100, 100);
    cpu.timers_time = t0;
    const uint32_t c0 = second_goes_round ? start - wait + 1000 : start - wait + 1;  // counts so far: wait - 1
    cpu.tcnt[0] = c0;
    const uint64_t skipped = cpu.cycles_skipped;
    uint32_t head = cpu.reg.pc;
    ASSERT_TRUE(cpu.fast_forward(head));
    EXPECT_EQ(head, board.head());
    const uint32_t trips = second_goes_round ? 2 : 1;
    EXPECT_EQ(cpu.reg.cycles_left, 100 - 10 * int32_t(trips));
    EXPECT_EQ(cpu.cycles_skipped - skipped, 10u * trips);
    // The registers hold what the last applied trip computed.
    const uint32_t read = trips == 2 ? c0 - 1 : c0;
    EXPECT_EQ(cpu.reg.r[2], read);
    EXPECT_EQ(cpu.reg.r[0], start - read);
    EXPECT_EQ(cpu.reg.t, 0u);
    EXPECT_EQ(cpu.reg.pc, board.head());
  }
}

TEST(Sh4Loops, IdleRecordWithAHundredCyclesLeft) {
  LoopBoard board(Kind::gaelco, true);
  board.load("quiet_io");
  run_until_record(board);
  Sh4Core& cpu = *board.cpu;
  const Sh4Core::LoopRecord& record = cpu.loop_records.front();
  ASSERT_TRUE(record.idle);
  ASSERT_EQ(record.trip_cycles, 7u);
  ASSERT_EQ(record.reads.size(), 1u);  // the I/O register
  board.at_record(record);
  set_slice(cpu, cpu.slice_base, 100, 100);
  const uint64_t skipped = cpu.cycles_skipped;
  uint32_t head = cpu.reg.pc;
  ASSERT_TRUE(cpu.fast_forward(head));
  EXPECT_EQ(cpu.reg.cycles_left, 2);
  EXPECT_EQ(cpu.cycles_skipped - skipped, 98u);

  // The register reads otherwise now: the record goes.
  board.io_value = 5;
  set_slice(cpu, cpu.slice_base, 100, 100);
  EXPECT_FALSE(cpu.fast_forward(head));
  EXPECT_TRUE(cpu.loop_records.empty());
  EXPECT_TRUE(cpu.known_loops.empty());
  EXPECT_EQ(cpu.cycles_skipped - skipped, 98u);
}

// With TCOR0 = 1000 and UNIE clear nothing bounds the slice. With a
// threshold of 0 the loop goes round whatever the count, after the reload as
// before it, but no trip is applied past the reload.
TEST(Sh4Loops, NoTripIsAppliedAcrossACounterReload) {
  LoopBoard board(Kind::hikaru, true);
  board.load("tcnt_reload");
  board.put32(param_word, 0);
  run_until_record(board, 2000);
  Sh4Core& cpu = *board.cpu;
  const Sh4Core::LoopRecord& record = cpu.loop_records.front();
  ASSERT_EQ(record.trip_cycles, 3u);
  board.at_record(record);
  for (const uint32_t c0 : {500u, 37u, 0u}) {
    SCOPED_TRACE(c0);
    const uint64_t t0 = cpu.timers_time + 5;
    set_slice(cpu, t0, 1000000, 1000000);
    cpu.timers_time = t0;
    cpu.tcnt[0] = c0;
    const uint32_t period = cpu.timer_divisor(0);
    ASSERT_EQ(period, 16u);
    uint32_t head = cpu.reg.pc;
    ASSERT_TRUE(cpu.fast_forward(head));
    const uint64_t trips = uint64_t(1000000 - cpu.reg.cycles_left) / 3;
    const uint64_t last_read = t0 + (trips - 1) * 3;
    // The last applied trip read the counter before it reloaded; the next
    // one would have read it after.
    EXPECT_LE(last_read / period - t0 / period, c0);
    EXPECT_GT((last_read + 3) / period - t0 / period, c0);
    EXPECT_EQ(cpu.reg.r[2], c0 - uint32_t(last_read / period - t0 / period));
  }
}

// Overwriting an instruction of the loop removes its record at the next
// arrival; the head is analysed again and the loop still ends as it would.
TEST(Sh4Loops, OverwrittenLoopCodeRemovesItsRecord) {
  static constexpr uint16_t cmp_hs_r4_r0 = 0x3042, cmp_hi_r4_r0 = 0x3046;
  auto run = [](bool fast_forward, bool& rebuilt) {
    LoopBoard board(Kind::hikaru, fast_forward);
    board.load("tcnt_sub");
    const uint32_t at = board.head() + 16;
    EXPECT_EQ(board.get16(at), cmp_hs_r4_r0);
    run_to_done(board, 50000, 20000000, [&](int k) {
      if (k == 3) {
        if (fast_forward) {
          EXPECT_EQ(board.cpu->loop_records.size(), 1u);
        }
        board.put16(at, cmp_hi_r4_r0);
        board.cpu->bump_generation();
      }
      if (k == 4 && fast_forward) {
        ASSERT_EQ(board.cpu->loop_records.size(), 1u);
        bool has_new = false;
        for (const auto& code : board.cpu->loop_records.front().code_words)
          if (code.address == at) has_new = code.word == cmp_hi_r4_r0;
        rebuilt = has_new;
      }
    });
    EXPECT_TRUE(board.done);
    return std::pair(board.exit_time, board.cpu->reg);
  };
  bool rebuilt = false, unused = false;
  const auto [on_exit, on_regs] = run(true, rebuilt);
  const auto [off_exit, off_regs] = run(false, unused);
  EXPECT_TRUE(rebuilt);
  EXPECT_LT(std::abs(int64_t(on_exit) - int64_t(off_exit)), 10);
  EXPECT_EQ(std::memcmp(&on_regs, &off_regs, 70 * 4), 0);
}

// On the Hikaru a loop whose store changes memory never gets a record, and
// its head lets 1, 2, 4, ... 4096 calls pass between analyses.
TEST(Sh4Loops, AFailingHeadBacksOffUpTo4096Calls) {
  LoopBoard board(Kind::hikaru, true);
  board.load("store_change");
  board.cpu->run(5000);
  Sh4Core& cpu = *board.cpu;
  const uint32_t head = board.head();
  cpu.forget_failed_heads();
  std::vector<uint32_t> passes;
  uint32_t passed = 0;
  bool first = true;
  while (passes.size() < 15) {
    cpu.slice_base += 1000;  // time passes between arrivals: the stored count changes
    cpu.reg.pc = head;
    cpu.reg.cycles_left = 100000;
    std::memcpy(cpu.loop_snapshot, &cpu.reg, sizeof cpu.loop_snapshot);
    cpu.timer_read = 1;
    cpu.head_from_analysis = 0;
    uint32_t h = head;
    ASSERT_FALSE(cpu.fast_forward(h));
    const bool analysed = cpu.reg.cycles_left != 100000;  // the trial ran part of a trip
    if (analysed) {
      if (!first) passes.push_back(passed);
      first = false;
      passed = 0;
    } else {
      passed++;
    }
  }
  const std::vector<uint32_t> expected = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 4096, 4096};
  EXPECT_EQ(passes, expected);
  EXPECT_TRUE(cpu.loop_records.empty());
}

TEST(Sh4Loops, TheSeventeenthRecordPushesOutTheOldest) {
  LoopBoard board(Kind::gaelco, true);
  Sh4Core& cpu = *board.cpu;
  for (uint32_t i = 0; i < 17; i++) {
    Sh4Core::LoopRecord record;
    const uint32_t head = 0x8C020000 + 0x100 * i;
    record.registers[16] = head;
    record.code_words = {{head, 0x0009}, {head + 2, 0x0009}, {head + 4, 0xAFFB}, {head + 6, 0x0009}};
    store_loop_record(cpu, std::move(record));
  }
  ASSERT_EQ(cpu.loop_records.size(), 16u);
  EXPECT_EQ(cpu.loop_records.front().registers[16], 0x8C020100u);
  EXPECT_EQ(cpu.known_loops.size(), 16u * 3);
  for (const uint32_t offset : {0u, 2u, 4u, 6u}) EXPECT_FALSE(cpu.known_loops.count(0x8C020000 + offset));
  EXPECT_EQ(cpu.known_loops.at(0x8C020104), 0x8C020100u);
  EXPECT_FALSE(cpu.known_loops.count(0x8C020100));  // a head maps to nothing
  EXPECT_EQ(cpu.known_loops.at(0x8C021006), 0x8C021000u);

  cpu.reset();
  EXPECT_TRUE(cpu.loop_records.empty());
  EXPECT_TRUE(cpu.known_loops.empty());
}

// A Gaelco slice that begins inside a known loop watches the loop's head.
TEST(Sh4Loops, ASliceStartingInsideAKnownLoopWatchesItsHead) {
  LoopBoard board(Kind::gaelco, true);
  board.load("quiet_io");
  run_until_record(board);
  Sh4Core& cpu = *board.cpu;
  board.at_record(cpu.loop_records.front());
  cpu.reg.pc = board.head() + 2;  // the I/O read, behind the head's NOP
  uint32_t watched = 0;
  uint8_t from_analysis = 0;
  bool seen = false;
  board.on_io_read = [&] {
    if (seen) return;
    seen = true;
    watched = cpu.loop_snapshot[16];
    from_analysis = cpu.head_from_analysis;
  };
  const uint64_t skipped = cpu.cycles_skipped;
  cpu.run(1000);
  EXPECT_TRUE(seen);
  EXPECT_EQ(watched, board.head());
  EXPECT_EQ(from_analysis, 1);
  EXPECT_GT(cpu.cycles_skipped - skipped, 900u);  // applied at the first arrival
}

TEST(Sh4Loops, SameRegistersComparesTheMaskedLoopRegistersAndTheRest) {
  uint32_t a[70] = {}, b[70] = {};
  for (uint32_t w = 0; w < 70; w++) a[w] = b[w] = w * 7 + 1;
  EXPECT_TRUE(Sh4Core::same_registers(a, b, loop_reg::all, false));
  b[3] = 0;       // R3
  b[27] ^= 1;     // T
  b[44] = 0;      // FR8
  const uint64_t differing = uint64_t(1) << 3 | uint64_t(1) << loop_reg::t | uint64_t(1) << (loop_reg::fr0 + 8);
  EXPECT_FALSE(Sh4Core::same_registers(a, b, loop_reg::all, false));
  EXPECT_TRUE(Sh4Core::same_registers(a, b, loop_reg::all & ~differing, false));
  // Words outside the loop registers: PC, GBR, VBR, DBR, SR, FPSCR, XF always;
  // MACH, MACL, SPC, SSR, SGR and the other bank unless loose.
  for (const uint32_t w : {16u, 18u, 19u, 20u, 26u, 69u, 52u, 67u}) {
    uint32_t c[70];
    std::memcpy(c, a, sizeof c);
    c[w]++;
    EXPECT_FALSE(Sh4Core::same_registers(a, c, 0, true)) << w;
  }
  for (const uint32_t w : {21u, 22u, 23u, 24u, 25u, 28u, 35u}) {
    uint32_t c[70];
    std::memcpy(c, a, sizeof c);
    c[w]++;
    EXPECT_FALSE(Sh4Core::same_registers(a, c, 0, false)) << w;
    EXPECT_TRUE(Sh4Core::same_registers(a, c, 0, true)) << w;
  }
}

// One emulated second (200,000,000 cycles in 60 frames) of a loop that polls
// TCNT0 for longer than that: the fast-forward must skip nearly all of it.
TEST(Sh4Loops, OneSecondOfPollingIsAlmostAllSkipped) {
  LoopBoard board(Kind::hikaru, true);
  board.load("tcnt_sub");
  board.put32(param_word, 20000000);  // 1.6 s of counts
  Sh4Core& cpu = *board.cpu;
  uint64_t total = 0;
  for (int frame = 0; frame < 60; frame++) {
    cpu.run(200000000 / 60 + (frame < 200000000 % 60 ? 1 : 0));
    total += cpu.cycles_run;
  }
  ASSERT_EQ(total, 200000000u);
  EXPECT_FALSE(board.done);
  ASSERT_EQ(cpu.loop_records.size(), 1u);
  EXPECT_EQ(cpu.cycles_skipped % cpu.loop_records.front().trip_cycles, 0u);
  const double share = double(cpu.cycles_skipped) / double(total);
  std::printf("one second of TCNT polling: %.4f%% of %lu cycles skipped, %lu instructions run\n", 100.0 * share,
              static_cast<unsigned long>(total), static_cast<unsigned long>(cpu.instructions_run));
  RecordProperty("skipped_share", std::to_string(share));
  EXPECT_GT(share, 0.99);
}

}  // namespace
}  // namespace vesk
