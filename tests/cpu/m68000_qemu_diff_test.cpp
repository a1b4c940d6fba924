// The 68000 against qemu-m68k -cpu m68000 (user mode): one freestanding
// program of 400 seeded random sequences of user-mode instructions, each
// storing D0-D7, A0-A6 and the SR into a results area that the program
// writes to standard output. Our core runs the same bytes in user mode on the
// test bus, which answers the program's write and exit calls; the two result
// areas must agree byte for byte. What the program leaves out, and why, is
// listed in its generator (tests/cpu/programs/m68000/differential.py):
// flags the manual leaves undefined (N and Z after a divide, N and V after
// the BCD instructions, cleared after each), privileged instructions and
// exceptions (qemu-user shows neither), absolute short addresses, ASR, LSR
// and ASL of memory and BCD of non-decimal bytes (where qemu is not the chip),
// and A7.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cpu/m68000.h"
#include "cpu/m68000_test_bus.h"

namespace {

constexpr uint32_t load_address = 0x100000;

std::string qemu_output() {
  std::string command = std::string(QEMU_M68K) + " -cpu m68000 " + M68000_DIFF_ELF;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Runs the program in user mode; trap #0 is the system call.
std::string our_output(bool& exited) {
  std::ifstream in(M68000_DIFF_BIN, std::ios::binary);
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  vesk::test::M68000TestBus bus;
  bus.recording = false;
  bus.load(load_address, image);
  vesk::M68000 cpu(&bus);
  cpu.SR = 0x0000;
  cpu.A[7] = 0xF00000;
  cpu.other_sp = 0xF80000;
  cpu.jump(load_address);
  std::string out;
  exited = false;
  for (long steps = 0; steps < 10000000 && !cpu.halted; ++steps) {
    if (cpu.IR == 0x4E40) {  // trap #0
      if (cpu.D[0] == 1) {
        exited = true;
        break;
      }
      if (cpu.D[0] == 4 && cpu.D[1] == 1)
        for (uint32_t i = 0; i < cpu.D[3]; ++i) out.push_back(static_cast<char>(bus.memory[(cpu.D[2] + i) & 0xFFFFFF]));
      cpu.jump(cpu.PC + 2);
      continue;
    }
    if (cpu.SR & 0x2000) break;  // an exception: qemu-user would have stopped
    cpu.step();
  }
  return out;
}

TEST(M68000Qemu, RandomSequencesAgree) {
  std::string theirs = qemu_output();
  ASSERT_EQ(theirs.size(), 400u * 64);
  bool exited = false;
  std::string ours = our_output(exited);
  EXPECT_TRUE(exited);
  ASSERT_EQ(ours.size(), theirs.size());
  const char* names[16] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
                           "A0", "A1", "A2", "A3", "A4", "A5", "A6", "SR"};
  int reported = 0;
  for (size_t s = 0; s < 400; ++s) {
    for (size_t r = 0; r < 16; ++r) {
      size_t at = s * 64 + r * 4;
      if (ours.compare(at, 4, theirs, at, 4) != 0 && reported++ < 20) {
        auto word = [](const std::string& b, size_t i) {
          return static_cast<unsigned>(static_cast<uint8_t>(b[i]) << 24 | static_cast<uint8_t>(b[i + 1]) << 16 |
                                       static_cast<uint8_t>(b[i + 2]) << 8 | static_cast<uint8_t>(b[i + 3]));
        };
        ADD_FAILURE() << "sequence " << s << " " << names[r] << ": ours " << std::hex << word(ours, at)
                      << ", qemu " << word(theirs, at);
      }
    }
  }
}

// Every class of instruction and addressing mode the generator knows
// occurred in the program.
TEST(M68000Qemu, EveryClassOccurs) {
  std::ifstream in(M68000_DIFF_CLASSES);
  std::map<std::string, int> counts;
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.rfind(' ');
    counts[line.substr(0, space)] = std::stoi(line.substr(space + 1));
  }
  const char* expected[] = {
      "alu_to_reg", "alu_to_mem", "eor", "imm", "quick", "addr", "x_reg", "x_mem", "cmpm", "single", "tst", "ext",
      "swap", "exg", "shift_imm", "shift_reg", "shift_mem", "bit_dyn", "bit_imm", "bcd_reg", "bcd_mem", "nbcd",
      "move", "movea", "moveq", "movem", "movep", "mul", "div", "bcc", "dbcc", "scc", "lea", "pea", "link",
      "mode dn", "mode an", "mode ind", "mode inc", "mode dec", "mode dis", "mode idx", "mode abs", "mode pcd",
      "mode pci", "mode imm"};
  for (const char* c : expected) EXPECT_GT(counts[c], 0) << c;
}

}  // namespace
