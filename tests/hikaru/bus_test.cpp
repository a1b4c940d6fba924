// The two SH-4 address maps window by window, the DMA block windows, port A,
// the once-only report of unanswered accesses and the slave's wait loop.
#include <gtest/gtest.h>

#include "board_test_util.h"

namespace vesk::test {
namespace {

struct MapRow {
  const char* name;
  uint32_t cpu;
  uint32_t address;
  uint32_t size;
  std::vector<uint8_t> Hikaru::*memory;  // where the bytes land; null: a device
  uint32_t offset;
};

// Memories: a write through the bus lands at the offset, and reads back.
TEST(HikaruBus, MemoryWindowsOfBothCpus) {
  const MapRow rows[] = {
      {"master RAM", 0, 0x0C000000, 8, &Hikaru::ram_m, 0},
      {"master RAM end", 0, 0x0DFFFFFC, 4, &Hikaru::ram_m, 0x1FFFFFC},
      {"backup RAM", 0, 0x00C0FFFE, 2, &Hikaru::bram, 0xFFFE},
      {"command RAM", 0, 0x14000030, 4, &Hikaru::cmdram, 0x30},
      {"command RAM mirror", 0, 0x14400010, 4, &Hikaru::cmdram, 0x10},
      {"command RAM mirror end", 0, 0x14FFFFFC, 4, &Hikaru::cmdram, 0x3FFFFC},
      {"frame buffer", 0, 0x1B7FFFF8, 8, &Hikaru::fb, 0x7FFFF8},
      {"slave RAM", 1, 0x0C000010, 2, &Hikaru::ram_s, 0x10},
      {"slave command RAM", 1, 0x10000100, 4, &Hikaru::cmdram, 0x100},
      {"slave command RAM top", 1, 0x10FFFFF0, 8, &Hikaru::cmdram, 0x3FFFF0},
  };
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  uint64_t value = 0x1122334455667788ull;
  for (const MapRow& r : rows) {
    SCOPED_TRACE(r.name);
    value = value * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t mask = r.size == 8 ? ~0ull : (1ull << (8 * r.size)) - 1;
    ASSERT_TRUE(b.buses[r.cpu].write(r.address, r.size, value));
    uint64_t stored = 0;
    std::memcpy(&stored, (b.*r.memory).data() + r.offset, r.size);
    EXPECT_EQ(stored, value & mask);
    uint64_t back = 0;
    ASSERT_TRUE(b.buses[r.cpu].read(r.address, r.size, &back));
    EXPECT_EQ(back, value & mask);
  }
}

TEST(HikaruBus, BootRomAndDevicesOfTheMaster) {
  std::vector<uint8_t> program(16);
  for (int i = 0; i < 16; i++) program[i] = uint8_t(0xA0 + i);
  Rig rig(test_game(program));
  Hikaru& b = *rig.board;
  Hikaru::Bus& m = b.buses[0];
  Hikaru::Bus& s = b.buses[1];
  uint64_t v = 0;
  // The boot ROM, seen by both, ignores writes.
  EXPECT_TRUE(m.read(0x00000000, 8, &v));
  EXPECT_EQ(v, 0xA7A6A5A4A3A2A1A0ull);
  EXPECT_TRUE(m.write(0x00000004, 2, 0xFFFF));
  EXPECT_TRUE(s.read(0x00000004, 2, &v));
  EXPECT_EQ(v, 0xA5A4u);
  // 00400000 takes 2 and 4 bytes only.
  EXPECT_TRUE(m.write(0x00400000, 2, 0x1234));
  EXPECT_TRUE(m.read(0x00400000, 4, &v));
  EXPECT_EQ(v, 0x1234u);
  EXPECT_FALSE(m.read(0x00400000, 1, &v));
  // The box, from both sides.
  EXPECT_TRUE(m.write(0x14000010, 4, 0xCAFEF00D));
  EXPECT_EQ(b.box[0x10], 0x0D);
  EXPECT_EQ(b.cmdram[0x10], 0);
  // The GPU's registers.
  EXPECT_TRUE(m.write(0x15000084, 4, 0x0F));
  EXPECT_EQ(b.gpu->regs15[HikaruGpu::int_mask], 0x0Fu);
  EXPECT_TRUE(m.read(0x18001000, 4, &v));
  EXPECT_EQ(v, 0x17C711DBu);
  EXPECT_FALSE(m.read(0x18001000, 2, &v));
  EXPECT_TRUE(m.read(0x1A000018, 4, &v));
  EXPECT_FALSE(m.read(0x15000000, 1, &v));
  // The MIE request port, 2 or 4 bytes; its memory window, not 8.
  EXPECT_TRUE(m.read(0x01000000, 2, &v));
  EXPECT_EQ(v, 0x0700u);
  EXPECT_FALSE(m.read(0x01000000, 1, &v));
  EXPECT_FALSE(m.read(0x00800000, 8, &v));
  // The controller: registers and, through bank byte 0x70, master RAM.
  EXPECT_TRUE(m.write(0x0400001A, 1, 0x70));
  EXPECT_TRUE(m.write(0x02000100, 4, 0x89ABCDEF));
  EXPECT_EQ(rig.ram_m32(0x100), 0x89ABCDEFu);
  EXPECT_TRUE(m.write(0x04000012, 1, 0x70));
  EXPECT_TRUE(m.read(0x16000100, 4, &v));
  EXPECT_EQ(v, 0x89ABCDEFu);
  // Nothing at 1C000000.
  EXPECT_FALSE(m.read(0x1C000000, 4, &v));
  EXPECT_FALSE(m.write(0x1C000000, 4, 0));
}

TEST(HikaruBus, DevicesOfTheSlave) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  Hikaru::Bus& s = b.buses[1];
  uint64_t v = 0;
  EXPECT_TRUE(s.read(0x14000800, 4, &v));
  EXPECT_EQ(v, 0x17C311DBu);
  EXPECT_FALSE(s.read(0x14000804, 4, &v));
  EXPECT_TRUE(s.write(0x14000810, 4, 1));
  EXPECT_TRUE(s.write(0x1400080D, 1, 1));
  EXPECT_FALSE(s.write(0x14000820, 4, 1));
  EXPECT_TRUE(s.read(0x04000000, 4, &v));
  EXPECT_EQ(v, 0xFFFFFFFFu);  // the slave's controller after reset
  EXPECT_TRUE(s.write(0x10000008, 4, 0x55AA55AA));
  EXPECT_TRUE(b.buses[0].read(0x14000008, 4, &v));
  EXPECT_EQ(v, 0x55AA55AAu);
  EXPECT_TRUE(s.read(0x1B000100, 4, &v));
  EXPECT_EQ(v, 0x0700u);
  EXPECT_FALSE(s.read(0x1A800100, 2, &v));
  // No banked windows on the slave.
  EXPECT_FALSE(s.read(0x02000000, 4, &v));
  EXPECT_FALSE(s.read(0x17000000, 4, &v));
}

TEST(HikaruBusDeathTest, SlaveConfigurationSpaceSizes) {
  Rig rig(test_game({}));
  Hikaru::Bus& s = rig.board->buses[1];
  uint64_t v;
  EXPECT_DEATH(s.read(0x14000800, 2, &v), "14000800 is 32 bits wide \\(2 bytes at 14000800\\)");
  EXPECT_DEATH(s.write(0x14000804, 2, 0), "the configuration space at 14000800 is 32 bits wide");
  EXPECT_DEATH(s.write(0x1400080D, 4, 0), "1400080D is 8 bits wide \\(4 bytes at 1400080D\\)");
  EXPECT_DEATH(s.write_port(0xFFFE), "the slave SH-4 pulls its line to the master, which is not implemented");
}

TEST(HikaruBus, FrameBufferPageStamps) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  b.fb_stamp = 7;
  EXPECT_TRUE(b.buses[0].write(0x1B000FFE, 4, 0));
  EXPECT_EQ(b.fb_page_stamps[0], 7u);
  EXPECT_EQ(b.fb_page_stamps[1], 7u);
  EXPECT_EQ(b.fb_page_stamps[2], 1u);
}

TEST(HikaruBus, BlockWindowsOnlyForTheMastersBanks) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  EXPECT_EQ(b.buses[1].read_block(0x02000000).data, nullptr);
  EXPECT_EQ(b.buses[0].read_block(0x0C000000).data, nullptr);
  b.buses[0].write(0x0400001B, 1, 0x70);
  const Sh4Bus::Span span = b.buses[0].read_block(0x03FFFFF0);
  EXPECT_EQ(span.data, b.ram_m.data() + 0xFFFFF0);
  EXPECT_EQ(span.size, 16u);
  EXPECT_EQ(b.buses[0].write_block(0x03000000).size, 0x1000000u);
}

TEST(HikaruBus, PortA) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  // Idle 93C46 (data line 1), no interrupt: every bit set.
  EXPECT_EQ(b.buses[0].read_port(), 0xFFFF);
  b.interrupt_status = 0x11;
  EXPECT_EQ(b.buses[0].read_port(), 0xFFFF & ~(1u << 6) & ~(1u << 7));
  b.buses[1].write_port(0x1235);
  EXPECT_EQ(b.buses[1].read_port(), 0x1235);
}

TEST(HikaruBus, UnansweredAccessesToldOncePerCpuAndAccess) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  testing::internal::CaptureStderr();
  b.buses[0].report_unhandled(false, 0x1E000010, 4, 0);
  b.buses[0].report_unhandled(false, 0x1E000010, 4, 0);
  b.buses[1].report_unhandled(false, 0x1E000010, 4, 0);
  b.buses[0].report_unhandled(true, 0x1E000010, 2, 0xBEEF);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "ERROR: M @A0000000 @00000000 700000F0 : unhandled R32 @1E000010 (told once)\n"
            "ERROR: S @A0000000 @00000000 700000F0 : unhandled R32 @1E000010 (told once)\n"
            "ERROR: M @A0000000 @00000000 700000F0 : unhandled W16 @1E000010 = BEEF (told once)\n");
  testing::internal::CaptureStderr();
  b.buses[0].report_unhandled(false, 0x00400000, 1, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: M @A0000000 @00000000 700000F0 : unhandled R8 @00400000 (told once)\n");
}

// Both SH-4s sweep 8 MiB that nobody answers: each keeps the first 4,096
// accesses, says once that the rest are counted, and from then on the sets
// hold still while the count grows; every read still yields 0.
TEST(HikaruBus, UnansweredSweepKeepsABoundedSetAndCountsTheRest) {
  EnvScope stats("VESK_STATS", "1");
  const std::string told[2] = {"ERROR: M: more unanswered accesses than are told; the rest are counted\n",
                               "ERROR: S: more unanswered accesses than are told; the rest are counted\n"};
  std::string err, unload;
  uint64_t past[2];
  {
    Rig rig("sweep");
    Hikaru& b = *rig.board;
    testing::internal::CaptureStderr();
    rig.frames(2);
    size_t buckets[2];
    for (uint32_t i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      ASSERT_EQ(b.unhandled[i].size(), Hikaru::unhandled_kept);
      EXPECT_GT(b.unhandled_past[i], 100000u);
      past[i] = b.unhandled_past[i];
      buckets[i] = b.unhandled[i].bucket_count();
      for (uint64_t key : b.unhandled[i]) {
        EXPECT_EQ(key >> 32, 4u | uint64_t(i) << 9);  // 4-byte reads of this CPU
        EXPECT_EQ(uint32_t(key) & 0xFF800003, 0xBE000000u);  // as the program addresses them
      }
    }
    rig.frames(3);
    err = testing::internal::GetCapturedStderr();
    for (uint32_t i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(b.unhandled[i].size(), Hikaru::unhandled_kept);
      EXPECT_EQ(b.unhandled[i].bucket_count(), buckets[i]);
      EXPECT_GT(b.unhandled_past[i], past[i]);
      past[i] = b.unhandled_past[i];
      EXPECT_EQ(b.cpu(i).reg.r[5], 0u);
    }
    testing::internal::CaptureStderr();
    rig.board.reset();
    unload = testing::internal::GetCapturedStderr();
  }
  for (uint32_t i = 0; i < 2; i++) {
    size_t count = 0;
    for (size_t at = err.find(told[i]); at != std::string::npos; at = err.find(told[i], at + 1)) count++;
    EXPECT_EQ(count, 1u) << err;
    const std::string stat = std::string("sh4 ") + (i ? 'S' : 'M') + ": 4096 unanswered accesses kept, " +
                             std::to_string(past[i]) + " more counted\n";
    EXPECT_NE(unload.find(stat), std::string::npos) << unload;
  }
}

// The slave's wait loop: its trips passed over at its head change the slave
// exactly as running them does.
TEST(HikaruBus, SlaveWaitLoopSkippedExactly) {
  auto run = [](bool watch) {
    Rig rig("timing");
    if (!watch) rig.board->slave_watch_set = true;  // the watch is never set
    rig.frames(3);
    Sh4::State s;
    rig.board->slave->get_state(s);
    return std::make_tuple(s.r[7], s.pc, rig.board->slave->cycles_skipped, rig.board->ram_s);
  };
  const auto [r7_watched, pc_watched, skipped_watched, ram_watched] = run(true);
  EnvScope turns("VESK_TURNS", "0");
  const auto [r7_run, pc_run, skipped_run, ram_run] = run(false);
  EXPECT_EQ(r7_watched, r7_run);
  EXPECT_EQ(pc_watched, pc_run);
  EXPECT_TRUE(ram_watched == ram_run);
  EXPECT_GT(skipped_watched, 1000000u);
  EXPECT_EQ(skipped_run, 0u);
  // 513 a trip of 10 cycles: R7 tells how many trips the slave made.
  EXPECT_GT(r7_watched, 0u);
}

}  // namespace
}  // namespace vesk::test
