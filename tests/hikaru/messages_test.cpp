// The board's tags and told-once reports, and the SH-4 trace lines.
#include <gtest/gtest.h>

#include "board_test_util.h"
#include "common/tell_once.h"

namespace vesk::test {
namespace {

TEST(HikaruMessages, NineTextsOfOneFormat) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 9; i++) b.report("message test %d", i);
  b.report_with_state("another format %d", 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: M @A0000000 @00000000 700000F0 : message test 7\n"), std::string::npos);
  EXPECT_EQ(err.find("message test 8"), std::string::npos);
  EXPECT_NE(err.find("ERROR: [M @A0000000 @00000000 700000F0 FFFF] [S @A0000000 @00000000 700000F0 FFFF] "
                     "[@00000000 0 15:58=0 1A:24=0 15:84=FF 15:88=0 1A:18=0] : another format 1\n"),
            std::string::npos);
}

TEST(HikaruMessages, LongTextsCutBeforeTheLookup) {
  Rig rig(test_game({}));
  const std::string head(300, 'x');
  testing::internal::CaptureStderr();
  rig.board->report("%s-a", head.c_str());
  rig.board->report("%s-b", head.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ERROR: M @A0000000 @00000000 700000F0 : " + head.substr(0, 255) + "\n");
}

TEST(HikaruMessages, TraceHashOfTheState) {
  Sh4::State s{};
  // FNV-1a over the zero bytes of the record's hashed ranges.
  uint64_t h = 0xcbf29ce484222325ull;
  for (int i = 0; i < 88 + 4 + 4 + 180 + 12 + 4; i++) h *= 0x100000001b3ull;
  EXPECT_EQ(Hikaru::state_hash(s), h);
  s.macl = 1;  // bytes 92-95 come before 88-91
  uint64_t g = 0xcbf29ce484222325ull;
  for (int i = 0; i < 88; i++) g *= 0x100000001b3ull;
  g ^= 1;
  g *= 0x100000001b3ull;
  for (int i = 1; i < 4 + 4 + 180 + 12 + 4; i++) g *= 0x100000001b3ull;
  EXPECT_EQ(Hikaru::state_hash(s), g);
}

}  // namespace
}  // namespace vesk::test
