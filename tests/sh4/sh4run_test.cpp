// build/tools/sh4run: its arguments and output, and the SH-4 test programs
// run through it, checked against the same work done on the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sh4/sh4run_output.h"

namespace vesk::test {
namespace {

constexpr uint32_t load_at = 0x8C010000;
constexpr uint32_t done_at = load_at + 4;  // every program's `done`

constexpr const char* temp_prefix = "vesk-sh4run-";

// The raw output together with what sh4run parses from it; the register values are also kept by
// name for lookup.
struct Result : Sh4RunOutput {
  std::vector<std::string> names;  // register lines in order
  std::map<std::string, uint32_t> value;
  uint64_t instructions = 0, cycles = 0;
  std::map<uint32_t, uint8_t> memory;
};

// The temporary stream closes at the end of its statement, so the data is on file before the tool
// opens it. The caller removes the file.
std::string file_with(const void* data, size_t size, const char* tag) {
  const std::string path = temp_path(temp_prefix, tag);
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
  return path;
}

// Sorts each output line into one of three shapes: the counts, a register as NAME=hex, or a dump
// line of an address, a colon and hex bytes. Other lines are ignored.
Result sh4run(const std::vector<std::string>& args) {
  Result r;
  // Fills only the base part; the parsed members keep their defaults until the loop sets them.
  static_cast<Sh4RunOutput&>(r) = run_sh4run(SH4RUN, args, temp_prefix);
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long instructions, cycles;
    unsigned address;
    // Tried first, because this line also holds an equals sign and would otherwise pass for a
    // register.
    if (std::sscanf(line.c_str(), "instructions=%llu cycles=%llu", &instructions, &cycles) == 2) {
      r.instructions = instructions, r.cycles = cycles;
    } else if (const size_t eq = line.find('='); eq != std::string::npos && line.find(':') == std::string::npos) {
      r.names.push_back(line.substr(0, eq));
      r.value[line.substr(0, eq)] = uint32_t(std::stoul(line.substr(eq + 1), nullptr, 16));
    } else if (std::sscanf(line.c_str(), "%8X:", &address) == 1) {
      std::istringstream bytes(line.substr(line.find(':') + 1));
      // The address advances with each byte, so a dump line may have any length; the loop ends at
      // the first token that is not hex.
      for (unsigned b; bytes >> std::hex >> b;) r.memory[address++] = uint8_t(b);
    }
  }
  return r;
}

std::string program(const char* name) { return std::string(SH4_PROGRAMS) + "/" + name + ".bin"; }

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// Builds a little-endian word from the top byte down: 44 33 22 11 in the dump gives 0x11223344. An
// address that was not dumped makes at() throw, which fails the test.
uint32_t word(const Result& r, uint32_t address) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | r.memory.at(address + uint32_t(i));
  return v;
}

// Both ways the tool runs code.
class Sh4Run : public testing::TestWithParam<bool> {
 protected:
  // The parameter picks the mode: true adds --interpret, false leaves the tool's default.
  std::vector<std::string> with_mode(std::vector<std::string> args) {
    if (GetParam()) args.push_back("--interpret");
    return args;
  }
};

TEST_P(Sh4Run, PrintsEveryRegisterInOrder) {
  const Result r = sh4run(with_mode({"--load", hex(load_at) + "=" + program("calls"), "--steps", "2"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  for (int i = 0; i < 16; i++) expected.push_back(std::string("R").append(std::to_string(i)));
  for (const char* name : {"SR", "GBR", "VBR", "PR", "MACH", "MACL", "FPSCR", "FPUL"}) expected.push_back(name);
  for (int i = 0; i < 16; i++) expected.push_back("FR" + std::to_string(i));
  for (int i = 0; i < 16; i++) expected.push_back("XF" + std::to_string(i));
  expected.push_back("PC");
  expected.push_back("T");
  // Comparing whole lists catches a missing, extra or misplaced name: 16 + 8 + 32 + 2 = 58 in all.
  EXPECT_EQ(r.names, expected);
  // The leading newline ties the match to the start of a line. The parsed value could not show the
  // letter case or padding.
  EXPECT_NE(r.out.find("\nSR=700000F0\n"), std::string::npos) << "upper-case, eight digits";
  EXPECT_NE(r.out.find("\ninstructions=2 cycles=2\n"), std::string::npos) << r.out;
}

// With a budget of zero steps nothing runs, so the printed registers are exactly those given on
// the command line.
TEST_P(Sh4Run, SetsRegistersAndThePc) {
  std::vector<std::string> args = {"--load", hex(load_at) + "=" + program("calls"), "--pc", "0x8C010004",
                                   "--steps", "0"};
  const char* names[] = {"R0", "R7", "R15", "GBR", "VBR", "PR", "MACH", "MACL", "FPUL", "FR3", "XF15"};
  for (size_t i = 0; i < std::size(names); i++) {
    args.push_back("--reg");
    // Each register gets its own value, R0 0x11110000, R7 0x11110001 and so on, so that two
    // swapped registers would show.
    args.push_back(std::string(names[i]) + "=" + hex(0x11110000u + uint32_t(i)));
  }
  for (const char* extra : {"SR=0x400003F3", "FPSCR=0x00180000", "R1=12345"}) {
    args.push_back("--reg");
    args.push_back(extra);
  }
  const Result r = sh4run(with_mode(args));
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < std::size(names); i++) EXPECT_EQ(r.value.at(names[i]), 0x11110000u + i) << names[i];
  EXPECT_EQ(r.value.at("SR"), 0x400003F3u);
  // T is the lowest bit of SR, and 0x400003F3 has it set.
  EXPECT_EQ(r.value.at("T"), 1u);
  EXPECT_EQ(r.value.at("FPSCR"), 0x00180000u);
  EXPECT_EQ(r.value.at("R1"), 12345u) << "decimal without the prefix";
  EXPECT_EQ(r.value.at("PC"), 0x8C010004u);
  EXPECT_EQ(r.instructions, 0u);
}

// R4 takes the data address, R5 the byte count and R6 the place for the results: the sum, then the
// exclusive or. R6 names that place as 0xAC200000 and the dump as 0x8C200000, two mirrors of
// physical 0x0C200000.
TEST_P(Sh4Run, Checksum) {
  std::mt19937 random(3);
  std::vector<uint8_t> bytes(3000);
  for (uint8_t& b : bytes) b = uint8_t(random());
  uint32_t sum = 0, exclusive = 0;
  for (uint8_t b : bytes) sum += b, exclusive ^= b;
  const std::string data = file_with(bytes.data(), bytes.size(), "bytes");
  const Result r = sh4run(with_mode({"--load", hex(load_at) + "=" + program("checksum"), "--load",
                                     "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg", "R5=3000", "--reg",
                                     "R6=0xAC200000", "--stop", hex(done_at), "--dump-mem", "0x8C200000:8"}));
  // Removed before the assertions, since a failed ASSERT leaves the test at once and would leave
  // the file behind.
  unlink(data.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(word(r, 0x8C200000), sum);
  EXPECT_EQ(word(r, 0x8C200004), exclusive);
  EXPECT_EQ(r.value.at("PC"), done_at);
}

TEST_P(Sh4Run, Divide) {
  std::mt19937_64 random(4);
  std::vector<uint32_t> table;
  std::vector<uint32_t> quotients;
  for (int i = 0; i < 100; i++) {
    // The random shift spreads the divisors over all magnitudes, from full 32-bit values down to
    // single bits; a zero is replaced.
    uint32_t divisor = uint32_t(random()) >> (random() % 32);
    if (divisor == 0) divisor = 7;
    // A high word below the divisor keeps the quotient within 32 bits, so the cast further down
    // loses nothing.
    const uint32_t high = uint32_t(random() % divisor), low = uint32_t(random());
    table.insert(table.end(), {high, low, divisor});
    quotients.push_back(uint32_t(((uint64_t(high) << 32) | low) / divisor));
  }
  const std::string data = file_with(table.data(), 4 * table.size(), "table");
  const Result r = sh4run(with_mode({"--load", hex(load_at) + "=" + program("divide"), "--load",
                                     "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg", "R5=100", "--stop",
                                     hex(done_at), "--dump-mem", "0x8C100000:1200"}));
  unlink(data.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  // An entry is 12 bytes, and the program leaves the quotient where the divisor was, at offset 8.
  for (int i = 0; i < 100; i++) EXPECT_EQ(word(r, 0x8C100000 + 12 * i + 8), quotients[i]) << i;
}

TEST_P(Sh4Run, Sort) {
  std::mt19937 random(5);
  std::vector<int32_t> values(300);
  // The shift keeps the sign, so the list mixes negative and positive numbers of many sizes.
  for (int32_t& v : values) v = int32_t(random()) >> (random() % 31);
  const std::string data = file_with(values.data(), 4 * values.size(), "values");
  // Sorted only after the file is written, so the program gets the unsorted list and the host's
  // order is the expected one.
  std::sort(values.begin(), values.end());
  const Result r = sh4run(with_mode({"--load", hex(load_at) + "=" + program("sort"), "--load",
                                     "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg", "R5=300", "--stop",
                                     hex(done_at), "--dump-mem", "0x8C100000:1200"}));
  unlink(data.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 300; i++) EXPECT_EQ(int32_t(word(r, 0x8C100000 + 4 * i)), values[i]) << i;
}

TEST_P(Sh4Run, Calls) {
  for (uint32_t x : {0u, 5u, 1000u, 0xFFFFFFF0u}) {
    const Result r = sh4run(with_mode({"--load", hex(load_at) + "=" + program("calls"), "--reg", "R4=" + hex(x),
                                       "--reg", "R5=" + hex(x + 1), "--stop", hex(done_at)}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The arithmetic wraps as the CPU's does: x = 5 gives 22, and x = 0xFFFFFFF0 gives 0xFFFFFFD7.
    EXPECT_EQ(r.value.at("R0"), 3 * x + 7);
    EXPECT_EQ(r.value.at("R3"), 3 * x + 8);
    // For x = 5 this is 10 * (6 & 3) + 1 = 21.
    EXPECT_EQ(r.value.at("R1"), 10 * ((x + 1) & 3) + 1);
  }
}

TEST_P(Sh4Run, Budgets) {
  // The checksum loop over many bytes, cut by either budget.
  std::vector<uint8_t> bytes(4096, 1);
  const std::string data = file_with(bytes.data(), bytes.size(), "ones");
  // No --stop is given here, so a run that ends in time was ended by its budget.
  const std::vector<std::string> base = {"--load", hex(load_at) + "=" + program("checksum"), "--load",
                                         "0x8C100000=" + data, "--reg", "R4=0x8C100000", "--reg", "R5=4096",
                                         "--reg", "R6=0x8C200000"};
  std::vector<std::string> steps = base, cycles = base;
  steps.insert(steps.end(), {"--steps", "200"});
  cycles.insert(cycles.end(), {"--cycles", "300"});
  const Result by_steps = sh4run(with_mode(steps)), by_cycles = sh4run(with_mode(cycles));
  unlink(data.c_str());
  ASSERT_EQ(by_steps.status, 0) << by_steps.err;
  ASSERT_EQ(by_cycles.status, 0) << by_cycles.err;
  EXPECT_GE(by_steps.instructions, 200u);
  EXPECT_LE(by_steps.instructions, 201u) << "a delayed branch and its slot run together";
  EXPECT_GE(by_cycles.cycles, 300u);
  // The same allowance of one as for the steps.
  EXPECT_LE(by_cycles.cycles, 301u);
}

TEST_P(Sh4Run, AnUnansweredAccessIsToldAndTheRunGoesOn) {
  const uint16_t code[] = {0x6012 /* MOV.L @R1,R0 */, 0x7301 /* ADD #1,R3 */};
  const std::string path = file_with(code, sizeof code, "code");
  const Result r = sh4run(with_mode({"--load", hex(load_at) + "=" + path, "--reg", "R1=0x10000000", "--reg",
                                     "R0=0x55", "--stop", hex(load_at + 4)}));
  unlink(path.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("sh4run: nothing answers a 4-byte read at 10000000"), std::string::npos) << r.err;
  // R0 started as 0x55, so a zero shows that the unanswered load still wrote its register.
  EXPECT_EQ(r.value.at("R0"), 0u);
  EXPECT_EQ(r.value.at("R3"), 1u);
}

TEST_P(Sh4Run, CodeTheHardwareWouldNotRunEndsThroughFatal) {
  // The first word is a valid ADD, which puts the bad one at 8C010002, the address the message
  // must name.
  const uint16_t code[] = {0x7301, 0xFFFF};
  const std::string path = file_with(code, sizeof code, "code");
  const Result r = sh4run(with_mode({"--load", hex(load_at) + "=" + path, "--steps", "10"}));
  unlink(path.c_str());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("FATAL: sh4 M pc 8C010002 pr 00000000 sr 700000F0: invalid instruction (8C010002)\n"),
            std::string::npos)
      << r.err;
}

// What the page tables do not serve reaches RAM through the board's bus: a
// misaligned store and load, a store-queue write onto an instruction ahead
// (area 3 in QACR0), and instructions fetched at an odd address after BRAF.
TEST_P(Sh4Run, RamAnswersTheBus) {
  // Lies past both the 16 bytes of code and the stop address, so the two loaded files do not
  // overlap.
  constexpr uint32_t odd_code = load_at + 0x41;
  constexpr uint32_t stop = load_at + 0x20;
  const uint16_t code[] = {
      0x2122,  // MOV.L R2,@R1 (R1 odd)
      0x6312,  // MOV.L @R1,R3
      0x2452,  // MOV.L R5,@R4: QACR0
      0x26A1,  // MOV.W R10,@R6: through the store queue onto the ADD below
      0x0009,  // NOP
      0x7701,  // ADD #1,R7, becomes ADD #9,R7
      0x0823,  // BRAF R8: to odd_code
      0x0009,  // NOP
  };
  // Given as bytes because the halfwords start at an odd address; 05 7B is read as 0x7B05.
  const uint8_t odd[] = {0x05, 0x7B /* ADD #5,R11 */, 0x2B, 0x49 /* JMP @R9 */, 0x09, 0x00 /* NOP */};
  const std::string code_path = file_with(code, sizeof code, "code");
  const std::string odd_path = file_with(odd, sizeof odd, "odd");
  // R6 is 0xE001000A: the ADD at offset 10, with its area supplied by the 0xC that R5 puts into
  // QACR0. R8 is relative to the BRAF at offset 12 plus 4, so 0x41 - 0x10 = 0x31. R10 holds the
  // replacement instruction, and R9 is where the odd code jumps to finish.
  const Result r = sh4run(with_mode(
      {"--load", hex(load_at) + "=" + code_path, "--load", hex(odd_code) + "=" + odd_path, "--reg", "R1=0x8C100001",
       "--reg", "R2=0x11223344", "--reg", "R4=0xFF000038", "--reg", "R5=0xC", "--reg",
       "R6=" + hex(0xE0000000 | ((load_at + 10) & 0x03FFFFFF)), "--reg", "R10=0x7709", "--reg",
       "R8=" + hex(odd_code - (load_at + 12 + 4)), "--reg", "R9=" + hex(stop), "--stop", hex(stop), "--dump-mem",
       "0x8C100000:8"}));
  unlink(code_path.c_str());
  unlink(odd_path.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("nothing answers"), std::string::npos) << r.err;
  // The store at 0x8C100001 leaves the first byte zero and lays down 44 33 22, with 11 spilling
  // into the next word.
  EXPECT_EQ(word(r, 0x8C100000), 0x22334400u);
  EXPECT_EQ(word(r, 0x8C100004), 0x00000011u);
  EXPECT_EQ(r.value.at("R3"), 0x11223344u);
  EXPECT_EQ(r.value.at("R7"), 9u) << "the instruction the store queue wrote ran";
  EXPECT_EQ(r.value.at("R11"), 5u) << "the instruction at the odd address ran";
  EXPECT_EQ(r.value.at("PC"), stop);
  // Eight from the first file, slot included, and three from the odd one.
  EXPECT_EQ(r.instructions, 11u);
  // The statistics line counts the same instructions.
  EXPECT_NE(r.err.find("sh4 M: 11 instructions run, 0 cycles skipped"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, Sh4Run, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? "interpreted" : "blocks";
});

TEST(Sh4RunUsage, BadArguments) {
  // In turn: no arguments, an option without its value, no program, a file that is not there, and
  // an unknown option. The first list spells out its type so that the plain brace lists after it
  // can take it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--load"}, {"--steps", "5"}, {"--load", "0x8C010000=/nonexistent", "--steps", "1"},
        {"--frobnicate", "1"}}) {
    const Result r = sh4run(args);
    EXPECT_NE(r.status, 0);
  }
  // A file that exists but is loaded below the RAM, so the address alone is at fault.
  const Result outside = sh4run({"--load", "0x00001000=" + program("calls"), "--steps", "1"});
  EXPECT_NE(outside.status, 0);
  EXPECT_NE(outside.err.find("does not fit in RAM"), std::string::npos) << outside.err;
}

}  // namespace
}  // namespace vesk::test
