// Memory access off the page tables: mirrors, held writes, the store queues,
// the cache arrays, unanswered and quiet accesses, and the bus wait cycles.
#include <gtest/gtest.h>

#include "sh4/sh4_test_util.h"

namespace vesk::test {
namespace {

constexpr uint32_t code_at = 0x8C001000;
constexpr uint16_t ADD_1_R3 = 0x7301;

void run_block(TestCpu& t, const std::vector<uint16_t>& code, int cycles = 100) {
  t.put_code(code_at, code);
  t.cpu->reg.pc = code_at;
  t.cpu->reg.cycles_left = cycles;
  auto block = build_block(*t.cpu, code_at, 64, code_at + 2 * uint32_t(code.size()));
  run_chained(*t.cpu, *block);
}

TEST(Sh4Memory, MirroredHostPageSendsStoresToTheBus) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  // Physical page 0x08000 shows the same host page as RAM page 0x0C010.
  uint8_t* host = t.host(0x0C010000);
  cpu.map_page(0x08000, host, host);
  EXPECT_EQ(cpu.write_pages[0x0C010], nullptr);
  EXPECT_EQ(cpu.write_pages[(6u << 17) | 0x08000], nullptr);
  EXPECT_NE(cpu.read_pages[(4u << 17) | 0x0C010], nullptr) << "reads stay fast";
  t.bus.answer_write = [](uint32_t, uint32_t, uint64_t) { return true; };
  t.put32(0x0C010010, 0x11223344);
  // MOV.L R1,@R2 through each address, then MOV.L @R2,R4 and MOV.L @R5,R6.
  for (uint32_t address : {0x8C010010u, 0xA8000010u}) {
    t.bus.accesses.clear();
    t.cpu->reg.r[1] = 0x99;
    t.cpu->reg.r[2] = address;
    run_block(t, {0x2212, 0x6422, 0x6652});
    ASSERT_EQ(t.bus.accesses.size(), 1u) << std::hex << address;
    EXPECT_EQ(t.bus.accesses[0], (TestBus::Access{true, address & 0x1FFFFFFF, 4, 0x99}));
  }
  // The loads ran from host memory (the bus took the stores, so it still holds the old word).
  t.cpu->reg.r[2] = 0x8C010010;
  t.cpu->reg.r[5] = 0x88000010;
  t.bus.accesses.clear();
  run_block(t, {0x6422, 0x6652});
  EXPECT_TRUE(t.bus.accesses.empty());
  EXPECT_EQ(cpu.reg.r[4], 0x11223344u);
  EXPECT_EQ(cpu.reg.r[6], 0x11223344u);
}

TEST(Sh4Memory, HeldWriteIsPutBackByTheFirstStore) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  const uint32_t page = 0x0C020;
  cpu.held_writes[page] = cpu.write_pages[page];
  cpu.set_write_entry(page, nullptr);
  cpu.reg.r[1] = 0xCAFEF00D;
  cpu.reg.r[2] = 0x8C020100;
  run_block(t, {0x2212, ADD_1_R3});
  EXPECT_EQ(t.get32(0x0C020100), 0xCAFEF00Du);
  EXPECT_EQ(cpu.held_writes[page], nullptr);
  for (uint32_t region = 0; region < 7; region++) EXPECT_EQ(cpu.write_pages[(region << 17) | page], t.host(0x0C020000));
  EXPECT_TRUE(t.bus.accesses.empty());
  EXPECT_EQ(cpu.reg.r[3], 1u) << "the store went on";
}

// Translated code reads each entry less its page's address, and the code
// marks the same way, and the write entries of pages without marks; every
// change of an entry keeps those in step.
TEST(Sh4Memory, BiasedEntriesFollowTheEntries) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  auto expect_in_step = [&](uint32_t page) {
    for (uint32_t region = 0; region < 7; region++) {
      const uint32_t index = region << 17 | page;
      const uintptr_t base = uintptr_t(index) << 12;
      uint8_t* const read = cpu.read_pages[index];
      uint8_t* const write = cpu.write_pages[index];
      EXPECT_EQ(cpu.read_bias()[index], read ? read - base : nullptr) << std::hex << index;
      EXPECT_EQ(cpu.write_bias()[index], write ? write - base : nullptr) << std::hex << index;
      if (write) {
        EXPECT_EQ(cpu.marks_bias()[index], cpu.code_marks()[page] - base) << std::hex << index;
      }
      // Where a store needs no test of marks: the write entry of a page without them.
      EXPECT_EQ(cpu.unmarked_bias()[index], cpu.code_marks()[page] == Sh4Core::no_code ? cpu.write_bias()[index] : nullptr)
          << std::hex << index;
    }
  };
  const uint32_t data_page = 0x0C020, code_page = (code_at & 0x1FFFFFFF) >> 12;
  expect_in_step(data_page);
  cpu.park_write_page(data_page);
  EXPECT_EQ(cpu.write_bias()[data_page], nullptr);
  cpu.reg.r[1] = 1;
  cpu.reg.r[2] = 0x8C020100;
  t.put_code(code_at, {0x2212, 0xAFFE, 0x0009});  // MOV.L R1,@R2 puts the entry back; BRA to itself
  cpu.reg.pc = code_at;
  cpu.run(50);
  expect_in_step(data_page);
  EXPECT_NE(cpu.write_bias()[data_page], nullptr);
  // The block's page gets marks of its own, and new ones after a drop.
  EXPECT_NE(cpu.code_marks()[code_page], Sh4Core::no_code);
  expect_in_step(code_page);
  cpu.drop_blocks();
  expect_in_step(code_page);
  cpu.run(50);
  expect_in_step(code_page);
  // One host page behind two physical pages: neither keeps a write entry.
  cpu.map_page(0x08000, t.host(0x0C010000), t.host(0x0C010000));
  expect_in_step(0x08000);
  expect_in_step(0x0C010);
  EXPECT_EQ(cpu.write_bias()[0x0C010], nullptr);
}

TEST(Sh4Memory, StoreQueueWritesThroughAtOnce) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.write_onchip32(0xFF000038, 3 << 2);  // QACR0: area 3, the RAM
  cpu.write_onchip32(0xFF00003C, 0);       // QACR1: area 0, nothing there
  cpu.reg.r[1] = 0x12345678;
  cpu.reg.r[2] = 0xE0000010;
  run_block(t, {0x2212});
  EXPECT_EQ(t.get32(0x0C000010), 0x12345678u);
  EXPECT_TRUE(t.bus.unhandled.empty());

  cpu.reg.r[2] = 0xE0000030;  // address bit 5: QACR1
  run_block(t, {0x2212, ADD_1_R3});
  ASSERT_EQ(t.bus.accesses.size(), 1u);
  EXPECT_EQ(t.bus.accesses[0], (TestBus::Access{true, 0x00000030, 4, 0x12345678}));
  // Reported at the external address and again as the program gave it.
  ASSERT_EQ(t.bus.unhandled.size(), 2u);
  EXPECT_EQ(t.bus.unhandled[0], (TestBus::Access{true, 0x00000030, 4, 0x12345678}));
  EXPECT_EQ(t.bus.unhandled[1], (TestBus::Access{true, 0xE0000030, 4, 0x12345678}));
  EXPECT_EQ(cpu.reg.pc, code_at + 2) << "an access the board saw ends the block";
}

TEST(Sh4Memory, StoreQueueReadOfNothingIsReportedTwice) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.reg.r[2] = 0xE0000024;
  run_block(t, {0x6122 /* MOV.L @R2,R1 */});
  ASSERT_EQ(t.bus.unhandled.size(), 2u);
  EXPECT_EQ(t.bus.unhandled[0], (TestBus::Access{false, 0x00000024, 4, 0}));
  EXPECT_EQ(t.bus.unhandled[1], (TestBus::Access{false, 0xE0000024, 4, 0}));
}

TEST(Sh4Memory, CacheArraysReadZero) {
  TestCpu t;
  t.cpu->reg.r[2] = 0xF4000000;
  t.cpu->reg.r[1] = 0x77;
  run_block(t, {0x6122, ADD_1_R3});
  EXPECT_EQ(t.cpu->reg.r[1], 0u);
  EXPECT_TRUE(t.bus.accesses.empty());
  EXPECT_TRUE(t.bus.unhandled.empty());
  EXPECT_EQ(t.cpu->reg.r[3], 1u) << "no board access, no leave";
}

TEST(Sh4MemoryDeath, CacheArrayWrite) {
  TestCpu t;
  t.cpu->reg.r[2] = 0xF4000000;
  EXPECT_DEATH(run_block(t, {0x2212}), "write to the cache or TLB arrays \\(F4000000\\)");
}

TEST(Sh4Memory, MisalignedAccessesReachTheBusAsGiven) {
  TestCpu t;
  t.cpu->reg.r[2] = 0x8C000102;
  run_block(t, {0x6122, 0x2212});
  ASSERT_EQ(t.bus.accesses.size(), 1u) << "the load left the block";
  EXPECT_EQ(t.bus.accesses[0], (TestBus::Access{false, 0x0C000102, 4, 0}));
  EXPECT_EQ(t.bus.unhandled[0], (TestBus::Access{false, 0x8C000102, 4, 0}));
}

TEST(Sh4Memory, AnsweredAccessesAdvanceTheGenerationUnlessQuiet) {
  for (const bool quiet : {false, true}) {
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    cpu.quiet[0x04000] = quiet;
    t.bus.answer_read = [](uint32_t, uint32_t, uint64_t* value) {
      *value = 0xAB;
      return true;
    };
    cpu.reg.r[2] = 0xA4000000;
    run_block(t, {0x6120 /* MOV.B @R2,R1 */, ADD_1_R3});
    EXPECT_EQ(cpu.reg.r[1], 0xFFFFFFABu);
    EXPECT_EQ(cpu.reg.generation, quiet ? 1u : 2u);
    EXPECT_EQ(cpu.reg.r[3], quiet ? 1u : 0u) << "only a quiet page lets the block go on";
    EXPECT_TRUE(cpu.outside_access);
  }
}

TEST(Sh4Memory, SlowAccessKnowsItsTime) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.slice_base = 1000;
  cpu.slice_length = 100;
  cpu.quiet[0x04000] = 1;
  t.bus.answer_read = [](uint32_t, uint32_t, uint64_t*) { return true; };
  cpu.reg.r[2] = 0xA4000000;
  run_block(t, {ADD_1_R3, ADD_1_R3, ADD_1_R3, 0x6120, ADD_1_R3}, 100);
  EXPECT_EQ(cpu.now, 1003u) << "three instructions ran before the load";
}

TEST(Sh4Memory, BusWaitCycles) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.write_onchip16(0xFFC00000, 0x0E0A);
  cpu.write_onchip32(0xFF800000, 1u << 17);
  cpu.write_onchip32(0xFF80000C, 3u << 7);
  EXPECT_EQ(cpu.bus_wait_cycles(0x04000000, false), 10u);
  EXPECT_EQ(cpu.bus_wait_cycles(0x04000000, true), 10u);
  cpu.write_onchip32(0xFF80000C, 4u << 7);
  EXPECT_EQ(cpu.bus_wait_cycles(0x04000000, false), 6u);
  EXPECT_EQ(cpu.bus_wait_cycles(0x04000000, true), 4u);
  // Which areas are charged.
  cpu.write_onchip32(0xFF80000C, 0);
  struct Case {
    uint32_t bcr1, area;
    bool charged;
  };
  const Case cases[] = {
      {0, 0, false},           {1u << 29, 0, true},     {1u << 17, 1, true},         {1u << 17, 4, true},
      {1u << 17, 2, true},     {(1u << 17) | (3 << 2), 2, false}, {(1u << 17) | (6 << 2), 2, false},
      {1u << 17, 3, false},    {0xFFFFFFFF, 3, false},  {0xFFFFFFFF, 7, false},
      {1u << 17, 5, true},     {(1u << 17) | 1, 6, false}, {0, 5, false},
  };
  for (const Case& c : cases) {
    cpu.write_onchip32(0xFF800000, c.bcr1);
    EXPECT_EQ(cpu.bus_wait_cycles(c.area << 26, false), c.charged ? 2u * 3 : 0u) << std::hex << c.bcr1 << " " << c.area;
  }
}

TEST(Sh4MemoryDeath, ClockRatioOutsideTheTable) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.write_onchip32(0xFF800000, 1u << 17);
  cpu.write_onchip16(0xFFC00000, (1u << 6) | (2u << 3));  // CPU /2, bus /3
  EXPECT_DEATH(cpu.bus_wait_cycles(0x04000000, false), "FRQCR with clock ratios that are not implemented \\(00000050\\)");
}

TEST(Sh4Memory, WaitCyclesBelowZeroLeaveTheBlock) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.quiet[0x04000] = 1;
  cpu.write_onchip32(0xFF800000, 1u << 17);
  t.bus.answer_read = [](uint32_t, uint32_t, uint64_t*) { return true; };
  cpu.reg.r[2] = 0xA4000000;
  run_block(t, {0x6120, ADD_1_R3, ADD_1_R3}, 5);  // 5 - 3 charged, 2 x (2 + 3) waited
  EXPECT_EQ(cpu.reg.r[3], 0u);
  EXPECT_EQ(cpu.reg.cycles_left, 2 - 10 + 2);
  EXPECT_EQ(cpu.reg.pc, code_at + 2);
}

TEST(Sh4Memory, UnansweredStoreIsReported) {
  TestCpu t;
  t.cpu->reg.r[1] = 0xBEEF;
  t.cpu->reg.r[2] = 0x10000000;
  run_block(t, {0x2211 /* MOV.W R1,@R2 */, ADD_1_R3});
  ASSERT_EQ(t.bus.unhandled.size(), 1u);
  EXPECT_EQ(t.bus.unhandled[0], (TestBus::Access{true, 0x10000000, 2, 0xBEEF}));
  EXPECT_EQ(t.cpu->reg.r[3], 0u);
}

TEST(Sh4Memory, MapPageMirrorsSevenRegionsAndClearsFlags) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  static uint8_t rom[4096];
  cpu.quiet[0x00001] = 1;
  cpu.code_watch[0x00001] = 1;
  cpu.map_page(0x00001, rom, nullptr);
  for (uint32_t region = 0; region < 7; region++) {
    EXPECT_EQ(cpu.read_pages[(region << 17) | 1], rom);
    EXPECT_EQ(cpu.write_pages[(region << 17) | 1], nullptr);
  }
  EXPECT_EQ(cpu.read_pages[(7u << 17) | 1], nullptr) << "P4 is never mapped";
  EXPECT_EQ(cpu.quiet[1], 0);
  EXPECT_EQ(cpu.code_watch[1], 0);
  EXPECT_EQ(cpu.host_pages.at(reinterpret_cast<uintptr_t>(rom)), 1u);
}

}  // namespace
}  // namespace vesk::test
