// Every row's instruction against binutils' SH-4 disassembler, over all
// 65,536 instruction words.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "sh4/sh4_internal.h"

namespace vesk::sh4 {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The mnemonic of a row: the first word of its text, in lower case.
std::string our_mnemonic(uint32_t row) {
  const std::string text = row_text[row];
  return lower(text.substr(0, text.find(' ')));
}

TEST(Sh4Objdump, MnemonicsOfAllWords) {
#ifndef SH4_OBJDUMP
  GTEST_SKIP() << "sh4-linux-gnu-objdump was not found when the build was configured";
#else
  char path[] = "/tmp/vesk-sh4-words-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> words(2 * 65536);
  for (uint32_t w = 0; w < 65536; w++) words[2 * w] = uint8_t(w), words[2 * w + 1] = uint8_t(w >> 8);
  ASSERT_EQ(write(fd, words.data(), words.size()), ssize_t(words.size()));
  close(fd);
  const std::string command = std::string(SH4_OBJDUMP) + " -D -b binary -m sh4 -EL " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> theirs(65536);
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    unsigned address = 0, lo = 0, hi = 0;
    char mnemonic[64] = {};
    if (std::sscanf(line, " %x: %x %x %63s", &address, &lo, &hi, mnemonic) == 4 && address % 2 == 0 &&
        address < 2 * 65536)
      theirs[address / 2] = mnemonic;
  }
  pclose(pipe);
  unlink(path);

  // Known differences (ours, objdump's) and how many words each covers:
  // binutils spells BT/S and BF/S with a dot and the SZ-dependent FMOV.S forms
  // without the size; it decodes LDC and LDC.L to SGR, which only the SH-4A
  // has; and it refuses an odd register in the DR operand of FCNVDS and FCNVSD,
  // which the SH-4 table takes whole.
  const std::map<std::pair<std::string, std::string>, int> known = {
      {{"bf/s", "bf.s"}, 256},    {{"bt/s", "bt.s"}, 256},    {{"fmov.s", "fmov"}, 1536},
      {{".word", "ldc"}, 16},     {{".word", "ldc.l"}, 16},   {{"fcnvds", ".word"}, 8},
      {{"fcnvsd", ".word"}, 8},
  };
  std::map<std::pair<std::string, std::string>, std::pair<int, uint32_t>> differences;
  uint32_t compared = 0;
  for (uint32_t w = 0; w < 65536; w++) {
    const uint32_t row = row_of(uint16_t(w));
    const std::string ours = row ? our_mnemonic(row - 1) : ".word";
    ASSERT_FALSE(theirs[w].empty()) << "objdump gave nothing for " << std::hex << w;
    compared++;
    if (ours == theirs[w]) continue;
    auto& d = differences[{ours, theirs[w]}];
    if (d.first++ == 0) d.second = w;
  }
  EXPECT_EQ(compared, 65536u);
  for (const auto& [pair, count] : differences) {
    const auto it = known.find(pair);
    if (it != known.end() && it->second == count.first) continue;
    ADD_FAILURE() << "ours " << pair.first << ", objdump " << pair.second << ": " << count.first
                  << " words, the first " << std::hex << count.second;
  }
  for (const auto& [pair, count] : known)
    EXPECT_TRUE(differences.count(pair)) << "no longer differs: " << pair.first << " " << pair.second;
#endif
}

}  // namespace
}  // namespace vesk::sh4
