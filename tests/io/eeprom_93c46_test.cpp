#include "io/eeprom_93c46.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk {
namespace {

// Drives the chip's lines the way a program bit-bangs them: DI set up with CLK
// low, then CLK high.
struct Wires {
  Eeprom93c46& chip;
  bool org16;

  void select() { chip.set_lines(true, false, false, org16); }
  void deselect() { chip.set_lines(false, false, false, org16); }
  void clock_bit(bool di) {
    chip.set_lines(true, false, di, org16);
    chip.set_lines(true, true, di, org16);
  }
  // Start bit, 2 opcode bits, 6 or 7 address bits.
  void command(unsigned opcode, unsigned address) {
    clock_bit(true);
    clock_bit(opcode & 2);
    clock_bit(opcode & 1);
    const int s = org16 ? 6 : 7;
    for (int i = s - 1; i >= 0; --i) clock_bit(address >> i & 1);
  }
  void data(unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) clock_bit(value >> i & 1);
  }
  // One bit read after each rising edge.
  unsigned read_bits(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
      clock_bit(false);
      v = v << 1 | chip.data_line();
    }
    return v;
  }
  void ewen() {
    select();
    command(0, org16 ? 0x30 : 0x60);
    deselect();
  }
};

TEST(Eeprom93c46, StartsErasedWithDataOutHigh) {
  Eeprom93c46 chip;
  for (uint8_t b : chip.image) EXPECT_EQ(b, 0xFF);
  EXPECT_TRUE(chip.data_out);
  EXPECT_EQ(chip.state, Eeprom93c46::Idle);
  EXPECT_TRUE(chip.data_line());
}

TEST(Eeprom93c46, ByteWriteProgramsOnDeselectAndReportsBusy) {
  Eeprom93c46 chip;
  chip.write_time = 64000;
  Wires w{chip, false};
  w.ewen();
  EXPECT_TRUE(chip.write_enabled);
  w.select();
  w.command(1, 0x05);
  w.data(0x3C, 8);
  EXPECT_EQ(chip.image[5], 0x3C);
  EXPECT_EQ(chip.state, Eeprom93c46::Programming);
  w.deselect();
  EXPECT_EQ(chip.state, Eeprom93c46::Idle);
  EXPECT_EQ(chip.busy, 64000u);
  // Selected again: not ready while programming, and a start bit is ignored.
  w.select();
  EXPECT_FALSE(chip.data_line());
  w.clock_bit(true);
  EXPECT_EQ(chip.state, Eeprom93c46::Selected);
  chip.count_down(63999);
  EXPECT_FALSE(chip.data_line());
  chip.count_down(5);
  EXPECT_EQ(chip.busy, 0u);
  EXPECT_TRUE(chip.data_line());
  w.clock_bit(true);
  EXPECT_EQ(chip.state, Eeprom93c46::Command);
}

TEST(Eeprom93c46, WordReadSendsDummyZeroThenRunsOn) {
  Eeprom93c46 chip;
  for (int i = 0; i < 128; ++i) chip.image[i] = static_cast<uint8_t>(i * 7 + 1);
  Wires w{chip, true};
  w.select();
  w.command(2, 0);
  // The dummy bit is on DO as soon as the address is in.
  EXPECT_FALSE(chip.data_line());
  EXPECT_EQ(w.read_bits(16), static_cast<unsigned>(chip.image[0] << 8 | chip.image[1]));
  EXPECT_EQ(w.read_bits(16), static_cast<unsigned>(chip.image[2] << 8 | chip.image[3]));
  // The last word wraps to the first.
  w.deselect();
  w.select();
  w.command(2, 63);
  w.read_bits(16);
  EXPECT_EQ(w.read_bits(16), static_cast<unsigned>(chip.image[0] << 8 | chip.image[1]));
  w.deselect();
  EXPECT_TRUE(chip.data_out);
}

// One READ clocked on and on: every byte or word in turn, round from the last
// to the first, however many bits have gone by.
TEST(Eeprom93c46, OneReadRunsOnThroughTheWholeChip) {
  struct Case {
    const char* name;
    bool org16;
    unsigned start, count;  // bytes or words read
  };
  const Case cases[] = {
      {"x8 from 0, twice round", false, 0, 2 * 128 + 5},
      {"x8 from 0x5B", false, 0x5B, 128 + 40},
      {"x16 from 0, twice round", true, 0, 2 * 64 + 5},
      {"x16 from 0x2A", true, 0x2A, 64 + 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eeprom93c46 chip;
    for (int i = 0; i < 128; ++i) chip.image[i] = static_cast<uint8_t>(i * 7 + 1);
    Wires w{chip, c.org16};
    w.select();
    w.command(2, c.start);
    const unsigned size = c.org16 ? 64 : 128;
    for (unsigned i = 0; i < c.count; ++i) {
      const unsigned n = (c.start + i) % size;
      const unsigned want = c.org16 ? unsigned(chip.image[2 * n] << 8 | chip.image[2 * n + 1]) : chip.image[n];
      ASSERT_EQ(w.read_bits(c.org16 ? 16 : 8), want) << "read " << i;
    }
    EXPECT_EQ(chip.state, Eeprom93c46::ReadOut);
    w.deselect();
  }
}

// Deselected mid-word, the read is over: selected again the chip waits for a
// start bit (DO the ready line), and a new READ starts at its own address.
TEST(Eeprom93c46, DeselectionEndsARead) {
  for (bool org16 : {false, true}) {
    SCOPED_TRACE(org16 ? "x16" : "x8");
    Eeprom93c46 chip;
    for (int i = 0; i < 128; ++i) chip.image[i] = static_cast<uint8_t>(i * 7 + 1);
    Wires w{chip, org16};
    const int width = org16 ? 16 : 8;
    w.select();
    w.command(2, 3);
    w.read_bits(width + 5);
    w.deselect();
    EXPECT_TRUE(chip.data_out);
    EXPECT_EQ(chip.state, Eeprom93c46::Idle);
    w.select();
    EXPECT_EQ(w.read_bits(width), (1u << width) - 1);
    EXPECT_EQ(chip.state, Eeprom93c46::Selected);
    w.command(2, 3);
    const unsigned n = 3 * (width / 8);
    EXPECT_EQ(w.read_bits(width), org16 ? unsigned(chip.image[n] << 8 | chip.image[n + 1]) : chip.image[n]);
  }
}

TEST(Eeprom93c46, WritesAndErasesNeedEnable) {
  struct Case {
    const char* name;
    bool org16;
    unsigned opcode, address, value;
  };
  const Case cases[] = {
      {"write x8", false, 1, 0x10, 0x00},
      {"write x16", true, 1, 0x08, 0x1234},
      {"erase x8", false, 3, 0x10, 0},
      {"wral x16", true, 0, 0x10, 0x0000},
      {"eral x8", false, 0, 0x40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eeprom93c46 chip;
    for (auto& b : chip.image) b = 0x5A;
    Wires w{chip, c.org16};
    w.select();
    w.command(c.opcode, c.address);
    if (c.opcode == 1 || (c.opcode == 0 && c.address >> (c.org16 ? 4 : 5) == 1)) w.data(c.value, c.org16 ? 16 : 8);
    EXPECT_EQ(chip.state, Eeprom93c46::Idle);
    w.deselect();
    EXPECT_EQ(chip.busy, 0u);
    for (uint8_t b : chip.image) ASSERT_EQ(b, 0x5A);
  }
}

TEST(Eeprom93c46, EnabledWordOperations) {
  Eeprom93c46 chip;
  Wires w{chip, true};
  w.ewen();
  w.select();
  w.command(1, 0x41);  // the address wraps to word 1
  w.data(0xBEEF, 16);
  w.deselect();
  EXPECT_EQ(chip.image[2], 0xBE);
  EXPECT_EQ(chip.image[3], 0xEF);
  w.select();
  w.command(3, 1);
  w.deselect();
  EXPECT_EQ(chip.image[2], 0xFF);
  EXPECT_EQ(chip.image[3], 0xFF);
  w.select();
  w.command(0, 0x10);  // WRAL
  w.data(0x0102, 16);
  w.deselect();
  for (int n = 0; n < 64; ++n) {
    ASSERT_EQ(chip.image[2 * n], 1);
    ASSERT_EQ(chip.image[2 * n + 1], 2);
  }
  w.select();
  w.command(0, 0x20);  // ERAL
  w.deselect();
  for (uint8_t b : chip.image) ASSERT_EQ(b, 0xFF);
  w.select();
  w.command(0, 0x00);  // EWDS
  w.deselect();
  EXPECT_FALSE(chip.write_enabled);
}

TEST(Eeprom93c46, OrgPinFollowsOnlyWhileNotInACommand) {
  Eeprom93c46 chip;
  chip.set_lines(false, false, false, true);
  EXPECT_TRUE(chip.org16);
  Wires w{chip, true};
  w.select();
  w.clock_bit(true);
  w.clock_bit(true);
  // Mid-command the pin is not followed.
  chip.set_lines(true, false, false, false);
  EXPECT_TRUE(chip.org16);
}

TEST(SettingsCheck, KnownValues) {
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(settings_check(abc, 3), 0x8AD1);
  std::vector<uint8_t> zeros(62, 0), ones(62, 0xFF);
  EXPECT_EQ(settings_check(zeros.data(), 62), 0x4291);
  EXPECT_EQ(settings_check(ones.data(), 62), 0x489F);
}

}  // namespace
}  // namespace vesk
