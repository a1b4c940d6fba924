// The run loop: slices bounded by timer underflows, the cycle debt, held
// CPUs, the loop check's skip and back-off, stop requests, interrupts at block
// boundaries, the known-loop redirect at slice starts and memory_equals; and a
// timer-interrupt program whose tick count the timer arithmetic predicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sh4/sh4_test_util.h"
#include "sh4/sh4_words.h"

namespace vesk::test {
namespace {

using namespace words;

constexpr uint32_t A = 0x8C002000;  // code, in the test RAM
constexpr uint32_t device = 0x10000000;  // area 4: nothing mapped, no wait cycles after reset
constexpr uint32_t TSTR = 0xFFD80004, TCOR0 = 0xFFD80008, TCNT0 = 0xFFD8000C, TCR0 = 0xFFD80010;
constexpr uint32_t IPRA = 0xFFD00004;
constexpr uint16_t UNIE = 0x20;

void poke(Sh4Core& cpu, uint32_t address, uint32_t size, uint64_t value) {
  ASSERT_TRUE(cpu.write_onchip(address, size, value));
}

// Channel 0 counting P/4 (16 cycles with the Hikaru's clocks) from `count`;
// its interrupt never taken (IPRA 0).
void start_timer(Sh4Core& cpu, uint32_t count, uint16_t tcr) {
  poke(cpu, IPRA, 2, 0);
  poke(cpu, TCOR0, 4, count);
  poke(cpu, TCNT0, 4, count);
  poke(cpu, TCR0, 2, tcr);
  poke(cpu, TSTR, 1, 1);
  ASSERT_EQ(cpu.timer_divisor(0), 16u);
}

// Code that keeps reading the device, whose reads note the slice they ran in.
struct SliceLog {
  struct Seen {
    uint64_t base;
    int32_t length;
  };
  std::vector<Seen> seen;
  void attach(TestCpu& t) {
    t.bus.answer_read = [this, &t](uint32_t, uint32_t, uint64_t* value) {
      seen.push_back({t.cpu->slice_base, t.cpu->slice_length});
      *value = 0;
      return true;
    };
  }
};

const std::vector<uint16_t> reading_loop = {mov_l_load(4, 5), bra(A + 2, A), NOP};

TEST(Sh4Run, NoCyclesNoTime) {
  for (const int cycles : {0, -5}) {
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    t.put_code(A, {add_imm(1, 1), bra(A + 2, A), NOP});
    cpu.reg.pc = A;
    cpu.cycles_run = 77;
    cpu.stop_run = 1;
    cpu.run(cycles);
    EXPECT_EQ(cpu.cycles_run, 0u) << cycles;
    EXPECT_EQ(cpu.stop_run, 0) << cycles;
    EXPECT_EQ(cpu.slice_base, 0u);
    EXPECT_EQ(cpu.reg.r[1], 0u);
    EXPECT_EQ(cpu.reg.pc, A);
  }
}

TEST(Sh4Run, HeldCpuLetsTimePass) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  t.put_code(A, {add_imm(1, 1), bra(A + 2, A), NOP});
  cpu.reg.pc = A;
  start_timer(cpu, 1000, 0);
  cpu.set_held(true);
  cpu.run(1000);
  EXPECT_EQ(cpu.cycles_run, 1000u);
  EXPECT_EQ(cpu.slice_base, 1000u);
  EXPECT_EQ(cpu.reg.r[1], 0u);
  EXPECT_EQ(cpu.reg.pc, A);
  EXPECT_EQ(cpu.reg.debt, 0);
  EXPECT_EQ(cpu.timers_time, 1000u);
  EXPECT_EQ(cpu.tcnt[0], 1000u - 1000 / 16);
  EXPECT_EQ(cpu.instructions_run, 0u);
}

// Channel 0 with UNIE, divisor 16 and TCNT 9: underflows every 160 cycles.
TEST(Sh4Run, SlicesEndAtTheUnderflow) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  SliceLog log;
  log.attach(t);
  t.put_code(A, reading_loop);
  cpu.reg.r[4] = device;
  cpu.reg.pc = A;
  start_timer(cpu, 9, UNIE);
  cpu.run(1000);
  EXPECT_EQ(cpu.cycles_run, 1000u);
  ASSERT_FALSE(log.seen.empty());
  EXPECT_EQ(log.seen.front().base, 0u);
  EXPECT_EQ(log.seen.front().length, 160);
  std::vector<uint64_t> bases;
  for (const SliceLog::Seen& s : log.seen) {
    if (bases.empty() || bases.back() != s.base) bases.push_back(s.base);
    EXPECT_EQ(s.length, s.base < 960 ? 160 : 40) << s.base;
  }
  EXPECT_EQ(bases, (std::vector<uint64_t>{0, 160, 320, 480, 640, 800, 960}));
}

// UNIE clear: the channel does not bound the slice; setting it by a TCR write
// ends the slice at the next boundary and the new bound applies.
TEST(Sh4Run, TcrWriteEndsTheSlice) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  SliceLog log;
  log.attach(t);
  std::vector<uint16_t> code = {mov_l_load(4, 5)};
  for (int i = 0; i < 9; i++) code.push_back(add_imm(1, 1));
  code.push_back(mov_w_store(6, 7));  // the 11th instruction, at cycle 10
  code.push_back(mov_l_load(4, 5));
  code.push_back(bra(A + 2 * uint32_t(code.size()), A + 22));
  code.push_back(NOP);
  t.put_code(A, code);
  cpu.reg.r[4] = device;
  cpu.reg.r[6] = UNIE;
  cpu.reg.r[7] = TCR0;
  cpu.reg.pc = A;
  start_timer(cpu, 9, 0);
  cpu.run(1000);
  EXPECT_EQ(cpu.cycles_run, 1000u);
  ASSERT_GE(log.seen.size(), 3u);
  EXPECT_EQ(log.seen[0].base, 0u);
  EXPECT_EQ(log.seen[0].length, 1000);
  EXPECT_EQ(log.seen[1].base, 11u) << "the slice ended behind the write";
  EXPECT_EQ(log.seen[1].length, 160 - 11);
}

// 63 instructions, a BRA and its slot, entered with 64 cycles: one cycle of
// debt, taken from the next slice.
TEST(Sh4Run, OverrunBecomesTheNextSlicesDebt) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  const uint32_t B = A + 0x400;
  std::vector<uint16_t> code(63, add_imm(1, 1));
  code.push_back(bra(A + 126, B));
  code.push_back(add_imm(1, 1));
  t.put_code(A, code);
  t.put_code(B, std::vector<uint16_t>(300, add_imm(1, 1)));
  cpu.reg.pc = A;
  cpu.run(64);
  EXPECT_EQ(cpu.reg.r[1], 64u);
  EXPECT_EQ(cpu.reg.pc, B);
  EXPECT_EQ(cpu.reg.debt, 1);
  EXPECT_EQ(cpu.cycles_run, 64u);
  EXPECT_EQ(cpu.slice_base, 64u);
  cpu.run(100);
  EXPECT_EQ(cpu.reg.r[1], 64u + 99) << "the slice started with 99 cycles";
  EXPECT_EQ(cpu.reg.pc, B + 2 * 99);
  EXPECT_EQ(cpu.reg.debt, 0);
  EXPECT_EQ(cpu.cycles_run, 100u);
  EXPECT_EQ(cpu.slice_base, 164u);
  EXPECT_EQ(cpu.instructions_run, 65u + 99);
}

// A 7-cycle loop that changes nothing comes back to its head with 100 cycles
// left: the rest of the slice is skipped in whole trips, keeping the phase.
TEST(Sh4Run, UnchangedLoopSkipsTheRestOfTheSlice) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  t.put_code(A, {NOP, NOP, NOP, NOP, NOP, bra(A + 10, A), NOP});
  cpu.reg.pc = A;
  cpu.run(107);
  EXPECT_EQ(cpu.cycles_skipped, 98u);
  EXPECT_EQ(cpu.reg.pc, A + 4) << "the last 2 cycles ran the first 2 NOPs";
  EXPECT_EQ(cpu.cycles_run, 107u);
  EXPECT_EQ(cpu.instructions_run, 9u);
  EXPECT_EQ(cpu.reg.debt, 0);
}

// The same loop with a store, or an access to a device, in its trip: no skip;
// with the fast-forward off the head passes 1, 3, 7, 15, 31, then 63 times
// between compares. After n trips the head has come back n - 1 times.
TEST(Sh4Run, ChangingLoopBacksOff) {
  struct Row {
    uint32_t arrivals, exponent;
    int32_t wait;
  };
  const Row rows[] = {{1, 1, 1},   {2, 1, 0},   {3, 2, 3},   {6, 2, 0},   {7, 3, 7},
                      {14, 3, 0},  {15, 4, 15}, {30, 4, 0},  {31, 5, 31}, {62, 5, 0},
                      {63, 6, 63}, {126, 6, 0}, {127, 6, 63}, {190, 6, 0}, {191, 6, 63}};
  for (const bool store : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(store ? "store, " : "device read, ") + std::to_string(row.arrivals));
      TestCpu t;
      Sh4Core& cpu = *t.cpu;
      cpu.fast_forward_on = 0;
      // The device's page is quiet, so its reads do not end the chain.
      cpu.quiet[device >> 12] = 1;
      t.bus.answer_read = [](uint32_t, uint32_t, uint64_t* value) {
        *value = 0;
        return true;
      };
      t.put_code(A, {store ? mov_l_store(0, 2) : mov_l_load(4, 5), bra(A + 2, A), NOP});
      cpu.reg.r[2] = A + 0x1000;
      cpu.reg.r[4] = device;
      cpu.reg.pc = A;
      cpu.run(int(3 * (row.arrivals + 1)));
      EXPECT_EQ(cpu.cycles_skipped, 0u);
      EXPECT_EQ(cpu.backoff_exponent, row.exponent);
      EXPECT_EQ(cpu.backoff_wait, row.wait);
      EXPECT_EQ(cpu.reg.pc, A);
    }
  }
}

// A handler asks for a stop 300 cycles into a 10,000-cycle run.
TEST(Sh4Run, StopRequestEndsTheRun) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  std::vector<uint16_t> code(299, add_imm(1, 1));
  code.push_back(mov_l_load(4, 5));
  code.resize(1000, add_imm(1, 1));
  t.put_code(A, code);
  t.bus.answer_read = [&cpu](uint32_t, uint32_t, uint64_t* value) {
    cpu.request_stop();
    *value = 0;
    return true;
  };
  cpu.reg.r[4] = device;
  cpu.reg.pc = A;
  cpu.run(10000);
  EXPECT_EQ(cpu.cycles_run, 300u);
  EXPECT_EQ(cpu.reg.debt, 0);
  EXPECT_EQ(cpu.reg.r[1], 299u);
  EXPECT_EQ(cpu.reg.pc, A + 600);
  EXPECT_EQ(cpu.slice_base, 300u);
  cpu.run(10);
  EXPECT_EQ(cpu.cycles_run, 10u) << "the next run starts afresh";
}

// Interrupts are taken at block boundaries; the NMI's request is cleared when
// it is taken, an IRL request stays until its device drops it.
TEST(Sh4Run, InterruptsAtBoundaries) {
  for (const bool nmi : {true, false}) {
    SCOPED_TRACE(nmi ? "NMI" : "IRL level 15");
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    cpu.fast_forward_on = 0;
    const uint32_t vbr = 0x8C001000;
    t.put_code(vbr + 0x600, {add_imm(1, 9), SLEEP});
    // The device's page is quiet: only the interrupt ends the chain.
    cpu.quiet[device >> 12] = 1;
    int reads = 0;
    t.bus.answer_read = [&](uint32_t, uint32_t, uint64_t* value) {
      if (++reads == 5) {
        if (nmi) cpu.set_nmi(1);
        else cpu.set_interrupt(1, 1);
      }
      *value = 0;
      return true;
    };
    // R8 and up: the interrupt switches the bank of R0-R7.
    t.put_code(A, {add_imm(1, 10), mov_l_load(13, 12), add_imm(1, 11), bra(A + 6, A), NOP});
    cpu.reg.r[13] = device;
    cpu.reg.vbr = vbr;
    cpu.reg.sr = 0x40000000;  // BL and IMASK clear
    if (nmi) cpu.write_onchip16(0xFFD00000, 0x0100);  // ICR: NMIE, a rising edge
    cpu.reg.pc = A;
    cpu.run(1000);
    EXPECT_EQ(cpu.reg.r[10], 5u);
    EXPECT_EQ(cpu.reg.r[11], 4u) << "the instruction behind the fifth read did not run";
    EXPECT_EQ(cpu.reg.spc, A + 4);
    EXPECT_EQ(cpu.reg.ssr, 0x40000000u);
    EXPECT_EQ(cpu.reg.r[9], 1u);
    EXPECT_EQ(cpu.read_onchip32(0xFF000028), nmi ? 0x1C0u : 0x200u) << "INTEVT";
    EXPECT_EQ(cpu.interrupts[nmi ? 0 : 1].requested, nmi ? 0u : 1u);
    EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
  }
}

// A slice that starts inside a loop the fast-forward knows watches its head
// from the start.
TEST(Sh4Run, KnownLoopIsWatchedFromTheSliceStart) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "known loops on" : "known loops off");
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    cpu.fast_forward_on = 0;
    cpu.known_loops_on = known;
    cpu.known_loops[A + 4] = A;
    cpu.quiet[device >> 12] = 1;
    struct Seen {
      uint32_t head;
      uint8_t from_analysis;
      int32_t countdown;
    } seen{};
    t.bus.answer_read = [&](uint32_t, uint32_t, uint64_t* value) {
      seen = {cpu.loop_snapshot[16], cpu.head_from_analysis, cpu.check_countdown};
      *value = 0;
      return true;
    };
    t.put_code(A, {NOP, NOP, mov_l_load(4, 5), SLEEP});
    cpu.reg.r[4] = device;
    cpu.reg.pc = A + 4;
    cpu.run(100);
    EXPECT_EQ(seen.head, known ? A : A + 4);
    EXPECT_EQ(seen.from_analysis, known ? 1 : 0);
    EXPECT_EQ(seen.countdown, known ? 131 : 4) << "one boundary away from the head, or at it";
  }
}

TEST(Sh4Run, MemoryEquals) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  const uint32_t at = 0x8C004000;
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(t.host(at), bytes, 8);
  struct Row {
    uint32_t address, size;
    uint64_t expected;
    bool equal;
  } rows[] = {{at, 1, 0x01, true},
              {at, 2, 0x0201, true},
              {at, 4, 0x04030201, true},
              {at, 8, 0x0807060504030201, true},
              {at, 3, 0x030201, true},
              {at + 1, 4, 0x05040302, true},
              {at, 4, 0x04030200, false},
              {at, 2, 0x04030201, false},
              {at & 0x1FFFFFFF, 4, 0x04030201, true},  // any mirror
              {at - 2, 4, 0, false},                    // across the page's start: not one host page
              {at, 0, 0, false}};
  for (const Row& r : rows)
    EXPECT_EQ(cpu.memory_equals(r.address, r.size, r.expected), r.equal) << std::hex << r.address << " " << r.size;

  // Unmapped: a Hikaru CPU never asks the bus; a Gaelco CPU asks it for quiet pages.
  t.bus.answer_read = [](uint32_t address, uint32_t size, uint64_t* value) {
    if (address == 0x14000000) *value = size == 2 ? 0xBEEF : 0xDEADBEEF;
    return address == 0x14000000;
  };
  const uint32_t generation = cpu.reg.generation;
  cpu.quiet[0x14000] = 1;
  EXPECT_FALSE(cpu.memory_equals(0xB4000000, 4, 0xDEADBEEF));
  EXPECT_TRUE(t.bus.accesses.empty());
  cpu.known_loops_on = 1;
  EXPECT_TRUE(cpu.memory_equals(0xB4000000, 4, 0xDEADBEEF));
  EXPECT_TRUE(cpu.memory_equals(0x14000000, 2, 0xBEEF));
  EXPECT_FALSE(cpu.memory_equals(0x14000000, 4, 0xDEADBEE0));
  EXPECT_FALSE(cpu.memory_equals(0x14000004, 4, 0)) << "nobody answers";
  EXPECT_FALSE(cpu.memory_equals(0xF4000000, 4, 0xDEADBEEF)) << "P4 is never read";
  cpu.quiet[0x14000] = 0;
  const size_t asked = t.bus.accesses.size();
  EXPECT_FALSE(cpu.memory_equals(0x14000000, 4, 0xDEADBEEF)) << "not quiet";
  EXPECT_EQ(t.bus.accesses.size(), asked);
  EXPECT_EQ(cpu.reg.generation, generation);
}

// tests/sh4/programs/timer_ticks.s: TMU0 counts from 99 at 16 cycles a count
// and interrupts at each underflow; the handler counts them in R8.
// The channel starts at cycle 15 (< 16), so the first underflow falls at
// (0 + 99 + 1) x 16 = 1600 and then every 100 x 16 = 1600 cycles.
uint32_t expected_ticks(uint64_t cycles) { return uint32_t((cycles - 1600) / 1600 + 1); }

std::vector<uint8_t> timer_program() {
#ifdef TIMER_TICKS_BIN
  std::ifstream in(TIMER_TICKS_BIN, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#else
  return {};
#endif
}

TEST(Sh4Run, TimerInterruptProgramCountsTheUnderflows) {
  const std::vector<uint8_t> program = timer_program();
  if (program.empty()) GTEST_SKIP() << "the SH-4 binutils were not found when the build was configured";
  for (const uint64_t cycles : {100000ull, 250000ull}) {
    SCOPED_TRACE(cycles);
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    std::memcpy(t.host(0x8C010000), program.data(), program.size());
    cpu.reg.pc = 0x8C010000;
    // In runs of a board's sort: the ticks do not depend on where runs end.
    for (uint64_t done = 0; done < cycles; done += cpu.cycles_run) cpu.run(int(std::min<uint64_t>(7777, cycles - done)));
    EXPECT_EQ(cpu.reg.r[8], expected_ticks(cycles));
    EXPECT_EQ(cpu.slice_base, cycles);
    EXPECT_GT(cpu.cycles_skipped, cycles / 2) << "the idle loop is skipped";
  }
}

// The same program through build/tools/sh4run, in both of its modes.
TEST(Sh4Run, TimerInterruptProgramThroughSh4run) {
#if !defined(SH4RUN) || !defined(TIMER_TICKS_BIN)
  GTEST_SKIP() << "sh4run or the SH-4 binutils are not part of this build";
#else
  for (const char* mode : {"", " --interpret"}) {
    SCOPED_TRACE(mode);
    const std::string command = std::string(SH4RUN) + " --load 0x8C010000=" + TIMER_TICKS_BIN +
                                " --cycles 100000" + mode + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    char line[32];
    std::snprintf(line, sizeof line, "R8=%08X\n", expected_ticks(100000));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find(" cycles=100000\n"), std::string::npos) << out;
  }
#endif
}

}  // namespace
}  // namespace vesk::test
