// The slave's PMX1 register window: its registers, the thread counters and
// the WAR command port.
#include "gaelco/pmx_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pmx1/pmx1.h"

namespace vesk {
namespace {

// Gives each test a freshly reset core over 32 MiB of video RAM, with a callback that does
// nothing. vram_ must stay declared before pmx_: members are built in declaration order and pmx_
// is built from it.
class PmxWindow : public ::testing::Test {
 protected:
  PmxWindow() : vram_(32u << 20), pmx_(vram_, [](unsigned, unsigned) {}) { pmx_.reset(); }
  std::vector<unsigned char> vram_;
  Pmx1Core pmx_;
};

TEST_F(PmxWindow, AnswersOnlyItsRegisters) {
  struct Case {
    uint32_t offset;
    bool read, write;
  };
  // Reads and writes are judged apart because 0xB0 to 0xBF, the thread counters, take writes but
  // refuse reads. Offsets such as 0x10 and 0x50 lie inside the window and are still refused both
  // ways.
  const Case cases[] = {
      {0x00, true, true},  {0x0C, true, true},  {0x40, true, true},  {0x48, true, true},
      {0x70, true, true},  {0x74, true, true},  {0x80, true, true},  {0xA4, true, true},
      {0xB0, false, true}, {0xBF, false, true}, {0xC0, true, true},  {0xC4, true, true},
      {0xC8, true, true},  {0x50, false, false}, {0x10, false, false}, {0xCC, false, false},
      {0x7FFC, false, false},
  };
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(pmx_window_read(pmx_, pmx_window_base + c.offset, &v), c.read) << std::hex << c.offset;
    EXPECT_EQ(pmx_window_write(pmx_, pmx_window_base + c.offset, 0), c.write) << std::hex << c.offset;
  }
  uint64_t v;
  EXPECT_FALSE(pmx_window_read(pmx_, pmx_window_base + pmx_window_bytes, &v));
  EXPECT_FALSE(pmx_window_write(pmx_, pmx_window_base - 4, 0));
}

TEST_F(PmxWindow, RegistersReadBackThroughTheWindow) {
  uint64_t v = 0;
  ASSERT_TRUE(pmx_window_read(pmx_, pmx_window_base + 0xA4, &v));
  EXPECT_EQ(v, 0x7FFFu);  // reset value of implicit register 0x169
  ASSERT_TRUE(pmx_window_read(pmx_, pmx_window_base + 0x44, &v));
  EXPECT_EQ(v, 0x0403u);
  pmx_window_write(pmx_, pmx_window_base + 0x48, 0xABCD1234);  // low 16 bits only
  pmx_window_read(pmx_, pmx_window_base + 0x48, &v);
  EXPECT_EQ(v, 0x1234u);
  // A 0xC4 write is accepted and changes nothing.
  pmx_.state.window_readback[1] = 0x55;
  // The read-back words run downwards: 0xC4 shows window_readback[1] and 0xC8 shows word 0.
  pmx_window_write(pmx_, pmx_window_base + 0xC4, 0x99);
  pmx_window_read(pmx_, pmx_window_base + 0xC4, &v);
  EXPECT_EQ(v, 0x55u);
}

TEST_F(PmxWindow, ThreadCountersGrowAndWake) {
  pmx_.state.waiting[2] = 1;
  pmx_.recheck_threads = 0;
  // Each counter has four byte offsets, so 0xBB reaches thread 2 just as 0xB8 does. Only the low
  // 15 bits are added: 5 + 0x7FFF = 0x8004. The flag stays 1 although the second value has bit 15
  // clear.
  pmx_window_write(pmx_, pmx_window_base + 0xB8 + 3, 0x8005);
  pmx_window_write(pmx_, pmx_window_base + 0xB8, 0x7FFF);
  EXPECT_EQ(pmx_.state.counter[2], 0x8004u);
  EXPECT_EQ(pmx_.state.counter_flag[2], 1u);
  EXPECT_EQ(pmx_.state.waiting[2], 0u);
  EXPECT_EQ(pmx_.recheck_threads, 1);
  pmx_.recheck_threads = 0;
  pmx_window_write(pmx_, pmx_window_base + 0xB0, 1);  // thread 0: no re-check
  EXPECT_EQ(pmx_.state.counter[0], 1u);
  EXPECT_EQ(pmx_.recheck_threads, 0);
}

TEST_F(PmxWindow, WarWritesReadsAndTellsOnceOfTheRest) {
  // In a command, bit 30 marks a write and bit 26 a read, bit 29 picks the read-back word, and the
  // register number starts at bit 16. A read-back keeps the command's upper half and puts the
  // register's value in the lower one, so the stray 5 below is gone from 0x24121234.
  pmx_window_write(pmx_, pmx_window_base + 0xC0, 0x40121234);  // write 0x12
  EXPECT_EQ(pmx_.state.implicit[0x12], 0x1234u);
  pmx_window_write(pmx_, pmx_window_base + 0xC0, 0x24120000 | 0x5);  // read 0x12 into word 1
  pmx_window_write(pmx_, pmx_window_base + 0xC0, 0x05690000);        // read 0x169 into word 0
  uint64_t v = 0;
  pmx_window_read(pmx_, pmx_window_base + 0xC4, &v);
  EXPECT_EQ(v, 0x24121234u);
  pmx_window_read(pmx_, pmx_window_base + 0xC8, &v);
  EXPECT_EQ(v, 0x05697FFFu);

  testing::internal::CaptureStderr();
  // Both commands are accepted, but the expected text has one line, for the first of them.
  EXPECT_TRUE(pmx_window_write(pmx_, pmx_window_base + 0xC0, 0));
  EXPECT_TRUE(pmx_window_write(pmx_, pmx_window_base + 0xC0, 0xC0000000));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pmx1: WAR 00000000, neither a write nor a read\n");
}

}  // namespace
}  // namespace vesk
