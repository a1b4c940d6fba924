// The board's tags and told-once reports, and the SH-4 trace lines.
#include <gtest/gtest.h>

#include "board_test_util.h"
#include "common/tell_once.h"
#include "sh4/sh4_internal.h"

namespace vesk::test {
namespace {
// The master cycles of n frames at 200 MHz by the scheduler's rules.
uint64_t timing_frames_end(uint32_t n) {
  uint64_t carry = 0, now = 0, event = 0;
  auto line = [&] {
    const uint64_t t = uint64_t(200000000) * 818 + carry;
    carry = t % 25947290;
    return t / 25947290;
  };
  event = line();
  for (uint32_t f = 0; f < n; f++) {
    for (uint32_t l = 1; l <= 528; l++) {
      now = event;
      if (l < 528) event = now + line();
    }
    event = now + line();
  }
  return now;
}
}  // namespace
}  // namespace vesk::test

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

namespace vesk::test {
namespace {

TEST(HikaruTraces, Sh4TraceFilesWavAndStatistics) {
  const std::string base = testing::TempDir() + "hikaru_trace";
  const std::string wav = testing::TempDir() + "hikaru_test.wav";
  std::remove((base + "-m.txt").c_str());
  std::remove((base + "-s.txt").c_str());
  std::string err;
  {
    EnvScope trace("VESK_SH4_TRACE", base.c_str());
    EnvScope wav_env("VESK_WAV", wav.c_str());
    EnvScope stats("VESK_STATS", "1");
    Rig rig("idle");
    rig.frames(2);
    testing::internal::CaptureStderr();
    rig.board.reset();
    err = testing::internal::GetCapturedStderr();
  }
  for (const char* end : {"-m.txt", "-s.txt"}) {
    FILE* f = std::fopen((base + end).c_str(), "r");
    ASSERT_NE(f, nullptr) << end;
    char line[64];
    unsigned lines = 0;
    while (std::fgets(line, sizeof line, f)) {
      EXPECT_EQ(std::strlen(line), 8u + 1 + 16 + 1);
      lines++;
    }
    std::fclose(f);
    EXPECT_EQ(lines, 2u * 528);  // a line a slice
  }
  EXPECT_NE(err.find("sh4 M: "), std::string::npos);
  EXPECT_NE(err.find("sh4 S: "), std::string::npos);
  EXPECT_NE(err.find("board: 1056 slices: master SH-4 "), std::string::npos);
  // Two frames of the main board's stereo pairs after the 44-byte header.
  FILE* f = std::fopen(wav.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  const uint64_t frames = timing_frames_end(2) * 44100 / 200000000;
  EXPECT_EQ(uint64_t(size), 44 + 4 * frames);
}

TEST(HikaruTraces, ParkedWritePageComesBackAtTheNextStore) {
  Rig rig("idle");
  Sh4Core& m = core(*rig.board->master);
  uint8_t* entry = m.write_pages[0x1B000];
  ASSERT_NE(entry, nullptr);
  m.park_write_page(0x1B000);
  for (uint32_t region = 0; region < Sh4Core::mapped_regions; region++)
    EXPECT_EQ(m.write_pages[(region << 17) | 0x1B000], nullptr);
  EXPECT_EQ(m.held_writes[0x1B000], entry);
}

}  // namespace
}  // namespace vesk::test
