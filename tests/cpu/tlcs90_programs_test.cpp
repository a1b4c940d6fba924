// TLCS-90 programs assembled with sdastlcs90 (tests/cpu/programs/tlcs90):
// each runs from 0 to its HALT; the results, worked out by hand from the
// data book's rules, are in its comments and below.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/tlcs90.h"
#include "cpu/tlcs90_test_bus.h"

namespace vesk {
namespace {

using test::Tlcs90TestBus;

struct ProgramRun {
  Tlcs90TestBus bus;
  Tlcs90 cpu{&bus};

  explicit ProgramRun(const char* name) {
#ifndef TLCS90_PROGRAMS
    (void)name;
#else
    std::ifstream in(std::string(TLCS90_PROGRAMS) + "/" + name + ".bin", std::ios::binary);
    std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(code.empty()) << name;
    bus.load(0, code);
    for (int i = 0; i < 100000 && !cpu.regs.halted; ++i) cpu.step();
    EXPECT_TRUE(cpu.regs.halted) << name << " stopped at " << cpu.regs.pc;
#endif
  }

  // The words pushed onto the log below 0xFF00, in push order.
  void expect_log(const std::vector<uint16_t>& words) const {
    for (size_t i = 0; i < words.size(); ++i) {
      uint16_t at = static_cast<uint16_t>(0xFEFE - 2 * i);
      EXPECT_EQ(bus.word(at), words[i]) << "log entry " << i + 1 << std::hex << " at " << at;
    }
  }
  void expect_bytes(uint16_t at, const std::vector<uint8_t>& bytes) const {
    for (size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_EQ(bus.memory[at + i], bytes[i]) << std::hex << "at " << at + i;
    }
  }
};

#ifndef TLCS90_PROGRAMS
#define SKIP_WITHOUT_PROGRAMS() GTEST_SKIP() << "sdastlcs90 was not found"
#else
#define SKIP_WITHOUT_PROGRAMS() (void)0
#endif

TEST(Tlcs90Programs, Loads) {
  SKIP_WITHOUT_PROGRAMS();
  ProgramRun r("loads");
  r.expect_bytes(0xFE00, {
      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x33,  // stores in every mode
      0x44, 0x55, 0x11, 0x22, 0x66, 0xA5, 0x5A, 0x33,  // loads in every mode
      0x77, 0x66, 0x22, 0x55,
      0x34, 0x12, 0xEF, 0xBE, 0xFE, 0xCA, 0xEF, 0xBE,  // words
      0x37, 0x12, 0x20, 0x01,                          // LDA, LDAR
      0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0x22, 0x11,  // EX
      0x99, 0xAA, 0x02, 0x01, 0x04, 0x03,              // EX AF,AF' and EXX
      0xD5, 0x12, 0x22, 0x11, 0xC3,                    // PUSH / POP
  });
  EXPECT_EQ(r.cpu.regs.sp, 0xFF00);
}

TEST(Tlcs90Programs, Alu) {
  SKIP_WITHOUT_PROGRAMS();
  ProgramRun r("alu");
  r.expect_log({
      0x1010, 0x004D, 0x8094, 0xFF9B, 0x7F16, 0x4242, 0x0C14, 0x8184,  // 1-8
      0x0044, 0x80B4, 0x808F, 0x0059, 0x109B, 0x1000, 0x3310,          // 9-14
      0x0000, 0x0059, 0x7FFF, 0x0016, 0x1000, 0x0010, 0x1234, 0x129B,  // 15-18
      0x0034, 0x0010, 0x0000, 0x0044, 0x7E00, 0x0002,                  // 19-21
      0x0000, 0x0019, 0x8000, 0x00C0,                                  // 22-23
  });
  EXPECT_EQ(r.bus.memory[0xFE00], 0x00);
}

TEST(Tlcs90Programs, Bits) {
  SKIP_WITHOUT_PROGRAMS();
  ProgramRun r("bits");
  r.expect_log({
      0x030D, 0x8000, 0x0089, 0x0009, 0x004D, 0x0080, 0x80C0, 0x008D,  // 1-6
      0xFE89, 0x0109, 0x8011, 0x0050, 0x7FC0, 0x0050, 0x0010,          // 7-13
      0x1309, 0x1404, 0x4214, 0x0906, 0xA512,                          // 14-18
      0x0009, 0x0010, 0x0019, 0x0000,                                  // 19-22
      0x0001, 0x0059, 0x8094, 0x00FF, 0x009A, 0x0016,                  // 23-26
      0x0000, 0x0000, 0x0082, 0x0094, 0x009A,                          // 27-31
      0x0000, 0x00DF, 0x0000, 0x00D7,                                  // 32-33
      0x0340, 0xFE01, 0x0534, 0x0000, 0x0004, 0x34ED, 0x0004,          // 34-38
  });
  r.expect_bytes(0xFE00, {0xFF, 0xFF});
  r.expect_bytes(0xFF40, {0x80, 0x08, 0x04, 0x23});
  r.expect_bytes(0xFF50, {0x00, 0x13, 0xFF, 0xFE, 0x00, 0x80});
}

TEST(Tlcs90Programs, Flow) {
  SKIP_WITHOUT_PROGRAMS();
  ProgramRun r("flow");
  // Which of the conditions F LT LE ULE OV MI Z C T GE GT UGT NOV PL NZ NC
  // hold, for the flags of each result block: LT = S xor V, LE = LT or Z,
  // ULE = C or Z, the upper eight the negations.
  const char* holds[] = {
      "0000000011111111",  // none
      "0110010010011011",  // S
      "0011001011001101",  // Z
      "0110100010010111",  // V
      "0001000111101110",  // C
      "0000110011110011",  // S V
      "0011111111000000",  // S Z H X V N C
  };
  for (int block = 0; block < 7; ++block) {
    for (int cc = 0; cc < 16; ++cc) {
      // The program leaves a 1 where JR cc was not taken.
      EXPECT_EQ(r.bus.memory[0xFE00 + block * 16 + cc], holds[block][cc] == '1' ? 0 : 1)
          << "block " << block << " condition " << cc;
    }
  }
  r.expect_bytes(0xFE80, {1, 2, 3, 4, 5, 6});  // every jump target reached
  EXPECT_EQ(r.bus.memory[0xFE8F], 0x00);       // never at bad
  // Return addresses logged by the subroutine against the assembler's labels.
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.bus.word(0xFE90 + 2 * i), r.bus.word(0xFED0 + 2 * i)) << "call " << i + 1;
  }
  EXPECT_EQ(r.bus.word(0xFE98 + 0), 0x0005);  // DJNZ: A = 5, B = 0
  EXPECT_EQ(r.bus.word(0xFE9A), 0x0103);      // DJNZ BC: 0x103 trips
  EXPECT_EQ(r.bus.word(0xFE9C), 0x0000);
  r.expect_bytes(0xFE9E, {7, 0});                    // RET NZ fell through, RET Z returned
  r.expect_bytes(0xFE88, {1, 2, 3, 4, 5, 6});  // marks after each call
  EXPECT_EQ(r.bus.word(0xFEA2), 0x5A01);             // AF inside SWI: I cleared
  EXPECT_EQ(r.bus.word(0xFEA4), 0x5A21);             // RETI gave I back
  EXPECT_EQ(r.bus.word(0xFEA6), r.bus.word(0xFED8));  // pushed PC: the address after SWI
  r.expect_bytes(0xFEB0, {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0, 0x11, 0});
  r.expect_bytes(0xFEC0, {0x11, 0x22, 0x33, 0x44, 0, 0, 0x33, 0x44});
  r.expect_log({
      0x0000, 0x0804, 0xFEB4, 0x0000,  // LDIR: F, HL, DE, BC
      0x07FF, 0xFEB7,                  // LDDR: HL, DE
      0x0004, 0x0001,                  // LDI: F, BC
      0x3347, 0x0803, 0x0001,          // CPIR: found at src + 2
      0x9982, 0x07FF, 0x0000,          // CPDR: not found
      0x2206,                          // CPI
      0x0804, 0xFEC4,                  // LDIRW
      0x0800, 0xFEC4,                  // LDDW
  });
}

TEST(Tlcs90Programs, Forms) {
  SKIP_WITHOUT_PROGRAMS();
  ProgramRun r("forms");
  r.expect_log({
      0x3C00, 0x1500, 0x1002, 0x0054, 0x009B, 0x0016, 0x0051, 0x0084,  // 1-8
      0x00C0, 0x0014, 0x0000, 0x3010, 0xFE02, 0x0000, 0xFE02, 0xFE4A,  // 9-16
      0xBEEF, 0xCF84, 0x6151, 0x0004, 0x0780, 0x0000, 0x8102, 0x5A00,  // 17-24
      0x0042,                                                          // 25
  });
  r.expect_bytes(0xFE00, {0x10, 0x10, 0x30, 0x00, 0x50, 0x60, 0x70, 0x81});
  r.expect_bytes(0xFE40, {0x10, 0x20});
  r.expect_bytes(0xFE4A, {0x00, 0x00, 0x50, 0x60, 0x70, 0x80});
  r.expect_bytes(0xFF60, {0x05, 0xFF, 0x34, 0x12, 0xFF, 0x7F});
}

}  // namespace
}  // namespace vesk
