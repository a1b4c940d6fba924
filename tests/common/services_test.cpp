/*
 * Checks logging, the fatal exit, environment flags, reading and writing whole files, and the FMA
 * switch. The logging tests point the global frontend_log at a recording function and compare what
 * it leaves in the shared logged record. Code that ends the process, or that changes the
 * environment for one case, runs in a forked child, which the parent judges by its wait status or
 * captured standard error. The file tests work in a scratch folder and use put_file and slurp for
 * the other half of each exchange, so reading and writing are each tested on their own.
 */
#include "common/services.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <iostream>
#include <string>

#include "temp_folder.h"

namespace vesk {
namespace {

using test::ChildResult;
using test::put_file;
using test::run_in_child;
using test::slurp;
using test::TempFolder;

// --- log_message ---------------------------------------------------------

struct LoggedCall {
  int level = -1;
  std::string format;
  std::string line;
  int calls = 0;
};
LoggedCall logged;

// Formats the call as a real frontend would. The buffer is far larger than the 2047 characters
// log_message passes on, so a cut seen in logged.line was not made here.
void fake_frontend_log(int level, const char* format, ...) {
  logged.level = level;
  logged.format = format;
  ++logged.calls;
  char line[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  logged.line = line;
}

class LogMessage : public ::testing::Test {
 protected:
  // The record is shared by the tests, so counts and text from an earlier one must go first.
  void SetUp() override { logged = {}; }
  // The fixture's tests without a frontend need a null pointer here, which selects standard error.
  void TearDown() override { frontend_log = nullptr; }
};

TEST_F(LogMessage, LongTextReachesTheFrontendCutTo2047CharactersBehindThePrefix) {
  frontend_log = fake_frontend_log;
  std::string text;
  // The repeating alphabet shows where the cut falls: the last character kept, at index 2046, is
  // 's', since 2046 % 26 is 18.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  log_message(2, "%s", text.c_str());
  EXPECT_EQ(logged.calls, 1);
  EXPECT_EQ(logged.level, 2);
  // The finished text travels as an argument, not as the format, so a percent sign in it is not
  // interpreted a second time.
  EXPECT_EQ(logged.format, "[Vesk] %s");
  EXPECT_EQ(logged.line, "[Vesk] " + text.substr(0, 2047));
}

TEST_F(LogMessage, FrontendGetsEachLevelAsGiven) {
  frontend_log = fake_frontend_log;
  for (unsigned level : {0u, 1u, 2u, 3u}) {
    log_message(level, "step %u of %s\n", level, "four");
    EXPECT_EQ(logged.level, static_cast<int>(level));
    EXPECT_EQ(logged.line, "[Vesk] step " + std::to_string(level) + " of four\n");
  }
}

TEST_F(LogMessage, WithoutALogInterfaceGoesToStandardErrorWithoutTheLevel) {
  ::testing::internal::CaptureStderr();
  log_message(3, "x\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Vesk] x\n");
  EXPECT_EQ(logged.calls, 0);
}

// --- fatal -----------------------------------------------------------------

TEST(Fatal, WritesTheLineFlushesTheStreamAndAborts) {
  const ChildResult child = run_in_child([] {
    // A fully buffered stream: the line only reaches the file if fatal flushes.
    static char buffer[4096];
    // setvbuf has to come before any output on the stream; run_in_child has only just reopened it.
    // The buffer is static because the stream uses it until the process ends.
    setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    fatal("unsupported %s %d", "opcode", 7);
  });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
  EXPECT_EQ(child.error, "FATAL: unsupported opcode 7\n");
}

TEST(Fatal, TextIsCutTo1023Characters) {
  const std::string text(1500, 'q');
  const ChildResult child = run_in_child([&] { fatal("%s", text.c_str()); });
  ASSERT_TRUE(WIFSIGNALED(child.status));
  // The limit covers the formatted text alone: 7 characters of prefix, 1023 of text and the
  // newline make 1031.
  EXPECT_EQ(child.error, "FATAL: " + text.substr(0, 1023) + "\n");
}

// --- env_flag ----------------------------------------------------------------

struct FlagCase {
  const char* value;  // null: unset
  int expected;       // 1 true, 0 false, -1 the default
};

TEST(EnvFlag, Table) {
  // Only whole words count, in either case. Spaces around a value, extra characters and other
  // numbers give the default, as does an empty string.
  const FlagCase cases[] = {
      {nullptr, -1}, {"true", 1},  {"True", 1},  {"TRUE", 1}, {"tRuE", 1}, {"1", 1},
      {"false", 0},  {"FALSE", 0}, {"False", 0}, {"0", 0},    {"", -1},    {"2", -1},
      {" 1", -1},    {"1 ", -1},   {"on", -1},   {"10", -1},  {"yes", -1}, {"00", -1},
      {"true ", -1}, {"truex", -1},
  };
  const char* name = "VESK_TEST_ENV_FLAG";
  for (const FlagCase& c : cases) {
    if (c.value)
      setenv(name, c.value, 1);
    else
      unsetenv(name);
    for (bool fallback : {false, true}) {
      // Each row runs with both defaults. "2" must follow the default, so false and then true are
      // expected; "0" must give false both times.
      const bool expected = c.expected < 0 ? fallback : c.expected == 1;
      EXPECT_EQ(env_flag(name, fallback), expected)
          << "value " << (c.value ? "'" + std::string(c.value) + "'" : "unset") << ", default " << fallback;
    }
  }
  // The variable would otherwise stay set for later tests and for the children they fork.
  unsetenv(name);
}

// --- write_file --------------------------------------------------------------

TEST(WriteFile, CreatesMissingFoldersAndLeavesNoNewFile) {
  const TempFolder temp;
  const std::string path = temp / "one/two/kept.bin";
  const std::vector<uint8_t> bytes = {1, 2, 3, 0, 255};
  EXPECT_TRUE(write_file(path, bytes.data(), bytes.size()));
  EXPECT_EQ(slurp(path), bytes);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  // Counts the folder's entries, so a leftover under any other name would be noticed too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path / "one/two"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WriteFile, ReplacesAnOlderLongerFile) {
  const TempFolder temp;
  const std::string path = temp / "eeprom.bin";
  // With 300 old bytes and 3 new ones, writing over the old file without shortening it would leave
  // 297 stale bytes.
  put_file(path, std::vector<uint8_t>(300, 0xEE));
  const std::vector<uint8_t> bytes = {9, 8, 7};
  EXPECT_TRUE(write_file(path, bytes.data(), bytes.size()));
  EXPECT_EQ(slurp(path), bytes);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST(WriteFile, ZeroBytesMakeAnEmptyFile) {
  const TempFolder temp;
  const std::string path = temp / "empty/none.bin";
  // A null pointer is accepted when the size is 0, and the missing folder is still made.
  EXPECT_TRUE(write_file(path, nullptr, 0));
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(WriteFile, FolderThatCannotBeMadeReportsThePathAsGiven) {
  const TempFolder temp;
  put_file(temp / "plain", {1});  // a file where a folder would have to be
  // Written with a doubled slash and a ".": the message must show it unchanged.
  const std::string path = temp.path.string() + "/plain//sub/./card.bin";
  const uint8_t byte = 0x5A;
  ::testing::internal::CaptureStderr();
  const bool ok = write_file(path, &byte, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: cannot write '" + path + "'\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(slurp(temp / "plain"), std::vector<uint8_t>{1});
}

TEST(WriteFile, FailedRenameRemovesTheNewFileAndKeepsTheOld) {
  const TempFolder temp;
  // A folder that is not empty cannot be replaced by a file.
  const std::string path = temp / "busy";
  std::filesystem::create_directory(path);
  put_file(path + "/inside", {4, 4});
  const uint8_t bytes[2] = {1, 2};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write_file(path, bytes, sizeof bytes));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: cannot write '" + path + "'\n");
  // The folder above exists, so it is the final rename that fails; the file written beside the
  // target must then be cleaned up.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  EXPECT_EQ(slurp(path + "/inside"), (std::vector<uint8_t>{4, 4}));
}

// --- read_file, read_file_of_size ----------------------------------------------

std::vector<uint8_t> pattern_bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Gives 3, 10, 17 and so on, wrapping at 256: index 37 makes 262, stored as 6.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(ReadFile, SizesAroundTheEdges) {
  const TempFolder temp;
  const size_t sizes[] = {0, 1, 4, 5};
  for (size_t file_size : sizes) {
    const std::string path = temp / ("file" + std::to_string(file_size));
    put_file(path, pattern_bytes(file_size));

    const auto whole = read_file(path.c_str());
    // An empty file must give an empty vector, not an empty optional. The assertion also guards
    // the dereference below.
    ASSERT_TRUE(whole.has_value()) << "file of " << file_size;
    EXPECT_EQ(*whole, pattern_bytes(file_size));

    // Every size is asked of every file, so files both shorter and longer than requested are
    // refused.
    for (size_t asked : sizes) {
      const auto exact = read_file_of_size(path.c_str(), asked);
      if (asked == file_size) {
        ASSERT_TRUE(exact.has_value()) << "file of " << file_size;
        EXPECT_EQ(*exact, pattern_bytes(file_size));
      } else {
        EXPECT_FALSE(exact.has_value()) << "file of " << file_size << ", asked " << asked;
      }
    }
  }
}

TEST(ReadFile, FileOfSeveralChunks) {
  const TempFolder temp;
  const std::string path = temp / "big.bin";
  // 131075 bytes: two blocks of 65536 and a remainder of 3, so the end does not fall on a block
  // boundary.
  const std::vector<uint8_t> bytes = pattern_bytes(2 * 65536 + 3);
  put_file(path, bytes);
  const auto whole = read_file(path.c_str());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, bytes);
}

TEST(ReadFile, MissingFileOrFolderGivesNothing) {
  const TempFolder temp;
  const std::string missing = temp / "missing.bin";
  EXPECT_FALSE(read_file(missing.c_str()).has_value());
  // Asking for 0 bytes shows that a missing file is not mistaken for an empty one.
  EXPECT_FALSE(read_file_of_size(missing.c_str(), 0).has_value());
  EXPECT_FALSE(read_file(temp.path.c_str()).has_value());
  EXPECT_FALSE(read_file_of_size(temp.path.c_str(), 0).has_value());
}

// A FIFO with no writer would hold a blocking open for ever; /dev/null is
// another file that is not regular. Each is refused at once.
TEST(ReadFile, OnlyRegularFiles) {
  const TempFolder temp;
  const std::string fifo = temp / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), temp.path.string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(read_file(path.c_str()).has_value());
    EXPECT_FALSE(read_file_of_size(path.c_str(), 0).has_value());
    // Starts at the opposite of the expected answer, so the check passes only if the function sets
    // it.
    bool not_regular = false;
    EXPECT_EQ(open_regular_file(path.c_str(), &not_regular), nullptr);
    EXPECT_TRUE(not_regular);
  }
  // Reversed here: a missing file also gives null, but the flag must be cleared so that callers
  // can tell the two failures apart.
  bool not_regular = true;
  EXPECT_EQ(open_regular_file((temp / "missing").c_str(), &not_regular), nullptr);
  EXPECT_FALSE(not_regular);
  put_file(temp / "file", {1, 2, 3});
  FILE* file = open_regular_file((temp / "file").c_str(), &not_regular);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(not_regular);
  EXPECT_EQ(fgetc(file), 1);
  // The stream belongs to the caller, who has to close it.
  fclose(file);
}

// --- the FMA switch --------------------------------------------------------------

// FMA3 from CPUID itself: the FMA bit, and the OS keeping the AVX state.
bool host_has_fma3() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool fma = ecx & (1u << 12), osxsave = ecx & (1u << 27), avx = ecx & (1u << 28);
  // This check must precede xgetbv, which is an invalid instruction when the OS has not set
  // OSXSAVE.
  if (!fma || !osxsave || !avx) return false;
  unsigned xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  // Bits 1 and 2 stand for the SSE and AVX register state, and both are needed: 7 passes, while 3
  // leaves only 2 after the mask and fails.
  return (xcr0_low & 6) == 6;
}

TEST(Sh4Fma, SwitchReadInAFreshProcess) {
  const bool fma3 = host_has_fma3();
  std::cout << "host FMA3: " << (fma3 ? "yes" : "no") << "\n";
  // Here expected is 1 when FMA stays allowed. The variable forbids it, so "1" gives 0, and text
  // that is no flag value leaves it allowed.
  const FlagCase cases[] = {
      {nullptr, 1}, {"1", 0}, {"0", 1}, {"TRUE", 0}, {"true", 0}, {"FALSE", 1}, {"", 1}, {"yes", 1}, {" 1", 1},
  };
  for (const FlagCase& c : cases) {
    const ChildResult child = run_in_child([&] {
      if (c.value)
        setenv("VESK_SH4_NO_FMA", c.value, 1);
      else
        unsetenv("VESK_SH4_NO_FMA");
      // The answer travels back as the exit status. _exit skips the exit handlers and stdio
      // buffers inherited from the test process.
      _exit(host_allows_sh4_fma() ? 1 : 0);
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    // On a host without FMA3 every row expects 0, whatever the variable says. A child that could
    // not redirect its standard error ends with 125 and fails either way.
    EXPECT_EQ(WEXITSTATUS(child.status), fma3 && c.expected == 1 ? 1 : 0)
        << "VESK_SH4_NO_FMA " << (c.value ? "'" + std::string(c.value) + "'" : "unset");
  }
}

}  // namespace
}  // namespace vesk
