// build/tools/sh4run --translate: the SH-4 test programs give the same output
// through translated blocks as through interpreted ones, to the last byte of
// the register lines, counts and memory dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sh4/sh4run_output.h"

namespace vesk::test {
namespace {

constexpr const char* temp_prefix = "vesk-sh4run-translate-";

using Output = Sh4RunOutput;

Output sh4run(const std::vector<std::string>& args) { return run_sh4run(SH4RUN, args, temp_prefix); }

// Stores the words in the host's byte order. The caller removes the file.
std::string data_file(const std::vector<uint32_t>& words) {
  const std::string path = temp_path(temp_prefix, "data");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                              std::streamsize(4 * words.size()));
  return path;
}

std::string program(const char* name) { return std::string(SH4_PROGRAMS) + "/" + name + ".bin"; }

// Runs each command line twice, as given and with --translate added, and compares standard output
// as text, so no expected results are worked out here.
TEST(Sh4RunTranslate, ProgramsPrintTheSameThroughTranslatedBlocks) {
  std::mt19937 random(11);
  // One table serves the programs in different shapes: 4800 bytes for checksum, 300 entries of
  // three words for divide, and 400 words for sort.
  std::vector<uint32_t> words(1200);
  for (uint32_t& w : words) w = uint32_t(random());
  for (size_t i = 0; i < 300; i++) {
    words[3 * i + 2] |= 1;                // divide: a divisor, and the high word below it
    // Needs the divisor made nonzero on the line before. The remainder is below the divisor, so
    // each quotient fits in 32 bits.
    words[3 * i] %= words[3 * i + 2];
  }
  const std::string data = data_file(words);
  const std::string load = "0x8C010000=";
  // The first four runs end at the stop address. The last two have only a budget, 3001 cycles or
  // 20000 steps, so both ways must also agree on where a cut run ends. Each run loads the file
  // afresh, so results written over the table do not reach the next.
  const std::vector<std::vector<std::string>> runs = {
      {"--load", load + program("checksum"), "--load", "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg",
       "R5=4800", "--reg", "R6=0xAC200000", "--stop", "0x8C010004", "--dump-mem", "0x8C200000:8"},
      {"--load", load + program("divide"), "--load", "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg",
       "R5=300", "--stop", "0x8C010004", "--dump-mem", "0x8C100000:3600"},
      {"--load", load + program("sort"), "--load", "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg",
       "R5=400", "--stop", "0x8C010004", "--dump-mem", "0x8C100000:1600"},
      {"--load", load + program("calls"), "--reg", "R4=1000", "--reg", "R5=1001", "--stop", "0x8C010004"},
      {"--load", load + program("checksum"), "--load", "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg",
       "R5=4800", "--reg", "R6=0x8C200000", "--cycles", "3001"},
      {"--load", load + program("sort"), "--load", "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg",
       "R5=400", "--steps", "20000", "--dump-mem", "0x8C100000:64"},
  };
  for (const std::vector<std::string>& args : runs) {
    const Output blocks = sh4run(args);
    std::vector<std::string> translated_args = args;
    translated_args.push_back("--translate");
    const Output translated = sh4run(translated_args);
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    ASSERT_EQ(translated.status, 0) << translated.err;
    // args[1] is the load argument, which names the program in a failure message.
    EXPECT_EQ(translated.out, blocks.out) << args[1];
    // Guards against two empty outputs passing as equal.
    EXPECT_NE(translated.out.find("instructions="), std::string::npos);
  }
  unlink(data.c_str());
}

// Each option picks a way to run the code, so giving both has to end in the usage text and a
// failing status, not in one of them winning.
TEST(Sh4RunTranslate, InterpretAndTranslateTogetherAreRefused) {
  const Output o = sh4run({"--load", "0x8C010000=" + program("calls"), "--steps", "5", "--interpret", "--translate"});
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("usage:"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace vesk::test
