// The CPU object: reset values, the state record and its round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "common/state_stream.h"
#include "sh4/sh4_test_util.h"

namespace vesk::test {
namespace {

// Each test builds a fresh CPU over its own bus and register image, sets fields directly, makes
// one call such as a reset, save or load, and reads the result back through the register
// accessors, the fields or the state record. State passes from CPU to CPU through a temporary
// file, which must be saved and rewound before it is loaded. The death tests at the end match the
// line the CPU prints when it gives up.
uint32_t image32(TestCpu& t, uint32_t address) { return t.cpu->read_onchip32(address); }

TEST(Sh4Cpu, ConstructionLeavesTheResetState) {
  TestCpu master(1 << 20, true);
  TestCpu slave(1 << 20, false);
  for (TestCpu* t : {&master, &slave}) {
    Sh4Core& cpu = *t->cpu;
    EXPECT_EQ(cpu.reg.pc, 0xA0000000u);
    EXPECT_EQ(cpu.sr_with_t(), 0x700000F0u);
    EXPECT_EQ(cpu.reg.fpscr, 0x00040001u);
    EXPECT_EQ(cpu.reg.vbr, 0u);
    EXPECT_EQ(image32(*t, 0xFF800000), 0x80000000u) << "BCR1 on both CPUs";
    // The timer counters exist twice, as words in the register image and as live values in tcnt,
    // and construction must set both.
    for (uint32_t tcnt : {0xFFD8000Cu, 0xFFD80018u, 0xFFD80024u}) EXPECT_EQ(image32(*t, tcnt), 0xFFFFFFFFu);
    for (uint32_t live : cpu.tcnt) EXPECT_EQ(live, 0xFFFFFFFFu);
    EXPECT_FALSE(cpu.interrupt_pending);
    EXPECT_EQ(cpu.pending_source, -1);
    EXPECT_EQ(cpu.reg.generation, 1u);
  }
  EXPECT_EQ(master.cpu->reg.run_state, Sh4::running);
  EXPECT_EQ(slave.cpu->reg.run_state, Sh4::held);
}

TEST(Sh4Cpu, ResetWritesTheOnChipResetValues) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  struct Register {
    uint32_t address, bytes;
    uint64_t value;
  };
  const Register expected[] = {
      {0xFF000024, 4, 0},          {0xFF800004, 2, 0x3FFC},     {0xFF800008, 4, 0x77777777},
      {0xFF80000C, 4, 0xFFFEEFFF}, {0xFF800010, 4, 0x07777777}, {0xFFC00000, 2, 0x0E0A},
      {0xFFD80008, 4, 0xFFFFFFFF}, {0xFFD80014, 4, 0xFFFFFFFF}, {0xFFD80020, 4, 0xFFFFFFFF},
      {0xFFE00004, 1, 0xFF},       {0xFFE0000C, 1, 0xFF},       {0xFFE00010, 1, 0x84},
      {0xFFE80004, 1, 0xFF},       {0xFFE80010, 2, 0x0060},     {0xFFF00000, 2, 0xFFFF},
      {0xFFD80004, 1, 0},          {0xFFD00004, 2, 0} /* IPRA */,
  };
  for (const Register& r : expected)
    EXPECT_EQ(cpu.read_onchip_bytes(r.bytes, r.address), r.value) << std::hex << r.address;
  // Nothing else is set: the image holds exactly the listed bytes.
  size_t nonzero = 0;
  // Bytes are counted, not registers: 0x0060 adds one because its high byte is zero. BCR1 is in
  // the count but not in the table; the construction test checks its value.
  for (uint8_t b : t.onchip) nonzero += b != 0;
  // BCR1 1, BCR2 2, WCR1-3 12, FRQCR 2, six timer words 24, the SCI and SCIF bytes 5, SDIR 2.
  EXPECT_EQ(nonzero, 48u);
}

TEST(Sh4Cpu, FrqcrFollowsTheClockMode) {
  const uint16_t expected[6] = {0x0E1A, 0x0E23, 0x0E13, 0x0E13, 0x0E0A, 0x0E0A};
  for (uint32_t mode = 0; mode < 6; mode++) {
    // The core is given pointers to the bus and the image, so both are declared before it and
    // destroyed after it.
    TestBus bus;
    std::vector<uint8_t> image(0x10000);
    Sh4CorePtr cpu = make_sh4_core(&bus, image.data(), image.size(), true, true, mode);
    EXPECT_EQ(cpu->read_onchip16(0xFFC00000), expected[mode]) << mode;
  }
}

TEST(Sh4Cpu, SlaveBcr1BitComesFromTheBoard) {
  TestBus bus;
  std::vector<uint8_t> image(0x10000);
  // The fourth argument chooses master or slave. The fifth, false here, leaves the top bit of BCR1
  // clear, where the slave in the construction test reads 0x80000000.
  Sh4CorePtr cpu = make_sh4_core(&bus, image.data(), image.size(), false, false, 3);
  EXPECT_EQ(cpu->read_onchip32(0xFF800000), 0u);
}

TEST(Sh4Cpu, ResetKeepsOnlyNmil) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  // One value with bit 15 set and one without show that reset neither sets nor clears it: 0x8180
  // becomes 0x8000, 0x0180 becomes 0.
  for (uint32_t icr : {0x8180u, 0x0180u}) {
    cpu.write_onchip16(0xFFD00000, icr);
    cpu.reset();
    EXPECT_EQ(cpu.read_onchip16(0xFFD00000), icr & 0x8000);
  }
}

TEST(Sh4Cpu, ResetCopiesTheInterruptTable) {
  TestCpu t;
  const auto& s = t.cpu->interrupts;
  // The rows are samples. Sources 1 and 15 pin both ends of a run: 14 sources on, the priority is
  // 14 lower and intevt 0x1C0 higher, which is 0x20 a source.
  struct Row {
    int source;
    uint32_t priority, intevt;
  } rows[] = {{0, 16, 0x1C0},          {1, 15, 0x200},          {15, 1, 0x3C0},
              {16, 13, 0x240},         {17, 10, 0x2A0},         {18, 7, 0x300},
              {19, 4, 0x360},          {20, 0xFFFFFFFF, 0x600}, {22, 0xFFFFFFFF, 0x640},
              {27, 0xFFFFFFFF, 0x400}, {38, 0xFFFFFFFF, 0x700}, {44, 0xFFFFFFFF, 0x5A0}};
  for (const Row& r : rows) {
    EXPECT_EQ(s[r.source].priority, r.priority) << r.source;
    EXPECT_EQ(s[r.source].intevt, r.intevt) << r.source;
    EXPECT_EQ(s[r.source].vector_offset, 0x600u);
    EXPECT_EQ(s[r.source].requested, 0u);
  }
}

// Blocks carry the generation at which they were last known to match memory. If reset took the
// counter back, an old stamp could equal it again and pass as current. The debt, by contrast, is
// cleared with the registers.
TEST(Sh4Cpu, ResetKeepsTheRunLoopWords) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.reg.cycles_left = 77;
  cpu.reg.left_early = 1;
  cpu.reg.generation = 9;
  cpu.reg.debt = 5;
  cpu.reg.r[3] = 3;
  cpu.reg.fr[2] = 2;
  cpu.reset();
  EXPECT_EQ(cpu.reg.cycles_left, 77);
  EXPECT_EQ(cpu.reg.left_early, 1);
  EXPECT_EQ(cpu.reg.generation, 9u);
  EXPECT_EQ(cpu.reg.debt, 0);
  EXPECT_EQ(cpu.reg.r[3], 0u);
  EXPECT_EQ(cpu.reg.fr[2], 0u);
}

// A state through a real item stream.
struct StateFile {
  FILE* file = std::tmpfile();
  bool save(const Sh4Core& cpu) {
    StateStream out(file, StateStream::writing);
    const bool ok = save_sh4_state(out, cpu);
    // The stream lets go of the file before it is destroyed, because this object goes on using it
    // and closes it in the destructor.
    out.file = nullptr;
    // The C library needs a reposition between writing and reading, and load does not rewind by
    // itself, so one save serves one load.
    std::rewind(file);
    return ok;
  }
  bool load(Sh4Core& cpu) {
    StateStream in(file, StateStream::reading);
    const bool ok = load_sh4_state(in, cpu);
    in.file = nullptr;
    return ok;
  }
  ~StateFile() { std::fclose(file); }
};

void fill_some_state(Sh4Core& cpu) {
  for (int i = 0; i < 16; i++) cpu.reg.r[i] = 0x1000 + i;
  cpu.reg.pc = 0x8C001234;
  cpu.reg.sr = 0x40000300;
  // T is held apart from sr, whose bit 0 stays clear here; the record joins them to 0x40000301.
  cpu.reg.t = 1;
  cpu.reg.pr = 1, cpu.reg.gbr = 2, cpu.reg.vbr = 3, cpu.reg.dbr = 4, cpu.reg.mach = 5, cpu.reg.macl = 6;
  cpu.reg.spc = 7, cpu.reg.ssr = 8, cpu.reg.sgr = 9;
  for (int i = 0; i < 8; i++) cpu.reg.r_bank[i] = 0x2000 + i;
  for (int i = 0; i < 16; i++) cpu.reg.fr[i] = 0x3000 + i, cpu.reg.xf[i] = 0x4000 + i;
  cpu.reg.fpul = 10, cpu.reg.fpscr = 0x000C0000;
  cpu.reg.run_state = Sh4::asleep;
  cpu.interrupt_pending = 1;
  cpu.pending_source = 17;
  cpu.interrupts[17].requested = 1;
  cpu.interrupts[30].priority = 5;
  // Setting one flag at an index other than 0 makes a shifted array visible in the layout test.
  cpu.dmac_running[2] = 1;
  cpu.tmu_running[1] = 1;
  cpu.tcnt[0] = 11, cpu.tcnt[1] = 12, cpu.tcnt[2] = 13;
  cpu.pmc_enabled[1] = 1;
  // Both counts need more than 32 bits, so a record that cut them to a word would fail the round
  // trip.
  cpu.pmc[0] = 0x123456789ull, cpu.pmc[1] = 0xABCDEF0123ull;
  cpu.reg.debt = -3;
}

TEST(Sh4Cpu, StateRoundTripsByteForByte) {
  TestCpu a, b;
  fill_some_state(*a.cpu);
  Sh4::State first, second;
  a.cpu->get_state(first);
  StateFile file;
  ASSERT_TRUE(file.save(*a.cpu));
  b.cpu->reg.cycles_left = 42;
  ASSERT_TRUE(file.load(*b.cpu));
  b.cpu->get_state(second);
  // Padding is compared too, and both records start uninitialised, so get_state has to write every
  // byte of the record.
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  EXPECT_EQ(b.cpu->reg.cycles_left, 42) << "the slice's words are not in the record";
  EXPECT_EQ(b.cpu->reg.generation, 2u) << "a load makes every decoded block suspect";
  EXPECT_EQ(first.sr, 0x40000301u);
}

TEST(Sh4Cpu, RecordLayout) {
  TestCpu a;
  fill_some_state(*a.cpu);
  Sh4::State s;
  a.cpu->get_state(s);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
  auto u32 = [&](size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  EXPECT_EQ(u32(0), 0x1000u);
  EXPECT_EQ(u32(64), 0x8C001234u);
  EXPECT_EQ(u32(68), 0x40000301u);
  EXPECT_EQ(u32(108), 0x2000u);
  EXPECT_EQ(u32(140), 0x3000u);
  EXPECT_EQ(u32(204), 0x4000u);
  EXPECT_EQ(u32(276), 2u);
  EXPECT_EQ(u32(284), 17u);
  // Interrupt entries take 16 bytes each from offset 288, with the request first: source 17 is at
  // 288 + 272 = 560. The 45 entries, 0 to 44, end at 1008, where the DMAC flags begin.
  EXPECT_EQ(u32(288 + 17 * 16), 1u);
  EXPECT_EQ(bytes[1008 + 2], 1);
  EXPECT_EQ(bytes[1012 + 1], 1);
  // The byte after tmu_running[2] fills up to the word boundary at 1016 and must read zero.
  EXPECT_EQ(bytes[1015], 0);
  EXPECT_EQ(u32(1016), 11u);
  EXPECT_EQ(bytes[1029], 1);
  EXPECT_EQ(u32(1048), uint32_t(-3));
  EXPECT_EQ(u32(1052), 0u);
}

TEST(Sh4Cpu, LoadedSrSplitsOffT) {
  TestCpu a, b;
  a.cpu->reg.sr = 0x700000F0;
  a.cpu->reg.t = 1;
  StateFile file;
  ASSERT_TRUE(file.save(*a.cpu));
  ASSERT_TRUE(file.load(*b.cpu));
  // The record holds 0x700000F1; loading moves bit 0 into t and leaves it clear in sr.
  EXPECT_EQ(b.cpu->reg.t, 1u);
  EXPECT_EQ(b.cpu->reg.sr, 0x700000F0u);
}

TEST(Sh4Cpu, NonzeroFlagsLoadAsOne) {
  TestCpu a, b;
  Sh4::State s;
  a.cpu->get_state(s);
  s.dmac_running[0] = 2;
  s.tmu_running[2] = 2;
  s.pmc_enabled[0] = 2;
  s.interrupt_pending = 2;
  FILE* f = std::tmpfile();
  {
    StateStream out(f, StateStream::writing);
    // The record is written directly as one item, so its flags reach the load as 2. The other
    // fields come from a real CPU.
    ASSERT_TRUE(out.write(&s, sizeof s));
    out.file = nullptr;
  }
  std::rewind(f);
  {
    StateStream in(f, StateStream::reading);
    ASSERT_TRUE(load_sh4_state(in, *b.cpu));
    in.file = nullptr;
  }
  std::fclose(f);
  Sh4::State back;
  b.cpu->get_state(back);
  EXPECT_EQ(back.dmac_running[0], 1);
  EXPECT_EQ(back.tmu_running[2], 1);
  EXPECT_EQ(back.pmc_enabled[0], 1);
  EXPECT_EQ(back.interrupt_pending, 1u);
}

TEST(Sh4Cpu, ShortItemLeavesTheCpuAlone) {
  TestCpu b;
  b.cpu->reg.r[5] = 55;
  FILE* f = std::tmpfile();
  const uint8_t junk[100] = {};
  {
    StateStream out(f, StateStream::writing);
    ASSERT_TRUE(out.write(junk, sizeof junk));
    out.file = nullptr;
  }
  std::rewind(f);
  // Whatever the failed load prints is kept out of the test output and not checked.
  testing::internal::CaptureStderr();
  {
    StateStream in(f, StateStream::reading);
    EXPECT_FALSE(load_sh4_state(in, *b.cpu));
    in.file = nullptr;
  }
  testing::internal::GetCapturedStderr();
  std::fclose(f);
  EXPECT_EQ(b.cpu->reg.r[5], 55u);
  // The load must reject the size before it touches anything: even the generation, which a
  // successful load advances, is still 1.
  EXPECT_EQ(b.cpu->reg.generation, 1u);
}

TEST(Sh4Cpu, BoardCalls) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.set_held(true);
  EXPECT_EQ(cpu.reg.run_state, Sh4::held);
  cpu.set_held(false);
  EXPECT_EQ(cpu.reg.run_state, Sh4::running);
  cpu.request_stop();
  EXPECT_TRUE(cpu.end_slice && cpu.stop_run && cpu.leave_chain);
  // Adding one would give 0, the value that marks a stamp as old. The counter therefore goes on at
  // 1 and every stamp is cleared; otherwise a block stamped 1 long ago would seem current.
  cpu.reg.generation = 0xFFFFFFFF;
  cpu.page_generation[5] = 0xFFFFFFFF;
  cpu.block_cache[3].generation = 0xFFFFFFFF;
  cpu.bump_generation();
  EXPECT_EQ(cpu.reg.generation, 1u) << "a wrap restarts the generations";
  EXPECT_EQ(cpu.page_generation[5], 0u);
  EXPECT_EQ(cpu.block_cache[3].generation, 0u);
}

TEST(Sh4CpuDeath, ImageOfTheWrongSize) {
  for (size_t size : {size_t(65535), size_t(65537)}) {
    EXPECT_DEATH(
        {
          TestBus bus;
          std::vector<uint8_t> image(size);
          Sh4CorePtr cpu = make_sh4_core(&bus, image.data(), image.size(), true, true, 5);
        },
        "FATAL: sh4 M pc 00000000 pr 00000000 sr 00000000: on-chip register image of the wrong size \\(0001000[1F]\\)|"
        "wrong size \\(0000FFFF\\)");
  }
}

TEST(Sh4CpuDeath, ClockModeAboveFive) {
  // The mode is checked after the registers have their reset values, as the pc and sr in the line
  // show. Modes 0 to 5 are accepted.
  EXPECT_DEATH(
      {
        TestBus bus;
        std::vector<uint8_t> image(0x10000);
        Sh4CorePtr cpu = make_sh4_core(&bus, image.data(), image.size(), false, true, 6);
      },
      "FATAL: sh4 S pc A0000000 pr 00000000 sr 700000F0: clock operating mode that is not implemented \\(00000006\\)");
}

TEST(Sh4CpuDeath, ImageAccessPastTheEnd) {
  TestCpu t;
  // The width counts, not just the start: four bytes from FD and two from FF both reach 100, one
  // byte too far. The message gives the address without its top byte.
  EXPECT_DEATH(t.cpu->read_onchip32(0xFFFF00FD), "on-chip register read past the image \\(00FF00FD\\)");
  EXPECT_DEATH(t.cpu->write_onchip16(0xFFFF00FF, 0), "on-chip register write past the image \\(00FF00FF\\)");
}

TEST(Sh4CpuDeath, FailLine) {
  TestCpu t;
  t.cpu->reg.pr = 0x12;
  t.cpu->reg.t = 1;
  // The printed sr includes T, so F0 becomes F1.
  EXPECT_DEATH(t.cpu->fail("a message", 0xABCDEF01),
               "^FATAL: sh4 M pc A0000000 pr 00000012 sr 700000F1: a message \\(ABCDEF01\\)\n");
}

}  // namespace
}  // namespace vesk::test
