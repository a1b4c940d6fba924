/*
 * Checks that a text is told once per process, within an allowance of eight texts for each key.
 * Told texts are remembered across keys and from one test to the next, so every test uses wording
 * of its own. print_once is checked through a stream in memory.
 */
#include "common/tell_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

bool told(const void* key, const std::string& text) { return tell_once(key, text.size(), text.c_str()); }

TEST(TellOnce, EightTextsAFormatEachOnce) {
  // The tests pass the array's address as the key, so each format needs an object of its own that
  // outlives the calls.
  static const char format_a[] = "a %d";
  static const char format_b[] = "b %d";
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(told(format_a, "tell-once a " + std::to_string(i)));
  EXPECT_FALSE(told(format_a, "tell-once a 8"));
  EXPECT_FALSE(told(format_a, "tell-once a 0"));
  // Another format still tells; the same text under it does not.
  EXPECT_TRUE(told(format_b, "tell-once b 0"));
  // Already told under format_a, so a new key does not make it new.
  EXPECT_FALSE(told(format_b, "tell-once a 3"));
}

TEST(TellOnce, SameTextFromTwoFormatsCountsAgainstTheFirst) {
  static const char first[] = "first";
  static const char second[] = "second";
  EXPECT_TRUE(told(first, "shared text"));
  EXPECT_FALSE(told(second, "shared text"));
  // The refused "shared text" cost this key nothing: it still has all eight, while the first key
  // has seven left.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(told(second, "second " + std::to_string(i)));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(told(first, "first " + std::to_string(i)));
  EXPECT_FALSE(told(first, "first 7"));
}

TEST(TellOnce, LengthLimitsTheBytesCompared) {
  static const char key[] = "len";
  EXPECT_TRUE(tell_once(key, 5, "prefix-one"));
  // Only "prefi" is compared, so the different endings do not count.
  EXPECT_FALSE(tell_once(key, 5, "prefix-two"));
}

TEST(TellOnce, ManyThreadsTellOnce) {
  static const char key[] = "threads";
  std::atomic<int> yes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (told(key, "threaded")) ++yes;
    });
  for (auto& t : threads) t.join();
  // Out of 800 competing calls exactly one may win.
  EXPECT_EQ(yes.load(), 1);
}

TEST(PrintOnce, WritesUnchangedOnceAndCutsAt511) {
  char buffer[2048] = {};
  FILE* stream = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(stream, nullptr);
  print_once(stream, "print-once %d\n", 1);
  print_once(stream, "print-once %d\n", 1);
  print_once(stream, "print-once %d\n", 2);
  std::string long_text(600, 'x');
  print_once(stream, "%s", long_text.c_str());
  // Differs only past the cut: the same text.
  std::string other = long_text;
  other[590] = 'y';
  print_once(stream, "%s", other.c_str());
  // Closing flushes the stream into the buffer, which must happen before the comparison. The
  // zeroed buffer keeps the text terminated.
  fclose(stream);
  EXPECT_EQ(std::string(buffer), "print-once 1\nprint-once 2\n" + std::string(511, 'x'));
}

}  // namespace
}  // namespace vesk
