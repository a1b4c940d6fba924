// The Ref010131's ROM image and the Ref020419's boot program out of the FPGA
// configuration.
#include "gaelco/images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vesk {
namespace {

TEST(RomImage, HalvesInterleaveAndTheThirdRomSitsAbove) {
  const size_t mb16 = 16u << 20;
  std::vector<uint8_t> sdra(mb16), sdrb(mb16), sdrc(mb16);
  for (size_t i = 0; i < mb16; i++) {
    sdra[i] = uint8_t(i * 7 + 1);
    sdrb[i] = uint8_t(i * 13 + 5);
    sdrc[i] = uint8_t(i * 3 + 2);
  }
  const std::vector<uint8_t> image = make_rom_image(sdra, sdrb, sdrc);
  ASSERT_EQ(image.size(), 64u << 20);
  struct Case {
    size_t offset;
    uint8_t expected;
  };
  const size_t last = mb16 / 2 - 1;  // the last word of each half
  const Case cases[] = {
      {0, sdra[0]},          {1, sdra[1]},          {2, sdrb[0]},
      {3, sdrb[1]},          {4, sdra[2]},          {6, sdrb[2]},
      {4 * last, sdra[2 * last]}, {4 * last + 3, sdrb[2 * last + 1]},
      {0x2000000, sdrc[0]},  {0x2FFFFFF, sdrc[mb16 - 1]},
      {0x3000000, 0xFF},     {0x3FFFFFF, 0xFF},
  };
  for (const Case& c : cases) EXPECT_EQ(image[c.offset], c.expected) << std::hex << c.offset;

  // Missing sections leave 0xFF; an odd last byte is dropped.
  const std::vector<uint8_t> odd = {0x11, 0x22, 0x33};
  const std::vector<uint8_t> sparse = make_rom_image(odd, {}, {});
  EXPECT_EQ(sparse[0], 0x11);
  EXPECT_EQ(sparse[1], 0x22);
  EXPECT_EQ(sparse[2], 0xFF);
  EXPECT_EQ(sparse[4], 0xFF);
  EXPECT_EQ(sparse[0x2000000], 0xFF);
}

// Puts a boot program into configuration bits the other way round: each word
// split into its two 16-bit halves through the data lines, each half's bits
// scattered to their configuration positions.
std::vector<uint8_t> fpga_holding(const std::vector<uint8_t>& program, size_t size) {
  static const int lines1[16] = {13, 5, 7, 11, 9, 1, 3, 15, 2, 14, 12, 10, 8, 4, 0, 6};
  static const int lines0[16] = {3, 5, 7, 9, 1, 15, 11, 13, 4, 12, 14, 6, 2, 10, 0, 8};
  std::vector<uint8_t> fpga(size, 0x5A);  // noise between the program's bits
  std::vector<uint8_t> half[2] = {std::vector<uint8_t>(512), std::vector<uint8_t>(512)};
  for (int k = 0; k < 256; k++) {
    uint32_t word;
    std::memcpy(&word, program.data() + 4 * k, 4);
    uint32_t v1 = 0, v0 = 0;
    for (int j = 0; j < 16; j++) {
      v1 |= ((word >> lines1[j]) & 1) << j;
      v0 |= ((word >> (16 + lines0[j])) & 1) << j;
    }
    half[1][2 * k] = uint8_t(v1), half[1][2 * k + 1] = uint8_t(v1 >> 8);
    half[0][2 * k] = uint8_t(v0), half[0][2 * k + 1] = uint8_t(v0 >> 8);
  }
  for (int h = 0; h < 2; h++) {
    for (int i = 0; i < 4096; i++) {
      const int low3 = i & 7, mid7 = (i >> 3) & 0x7F, top2 = (i >> 10) & 3;
      const int b = (low3 | top2 << 3 | mid7 << 5) ^ 0xFC0;
      const int column = (b & 0x1F) + ((b & 0x20) ? 63 : 0);
      const size_t pos = size_t(b >> 6) * 616 + column + 8921 + (h ? 77616 : 0);
      const uint8_t mask = uint8_t(1u << (pos % 8));
      if ((half[h][i / 8] >> (i % 8)) & 1) fpga[pos / 8] |= mask;
      else fpga[pos / 8] &= uint8_t(~mask);
    }
  }
  return fpga;
}

TEST(BootProgram, ComesWholeOutOfTheConfiguration) {
  std::vector<uint8_t> program(1024);
  for (size_t i = 0; i < program.size(); i++) program[i] = uint8_t(i * 37 + (i >> 8) * 11 + 3);
  struct Case {
    size_t size;
    bool taken;
  };
  for (const Case& c : {Case{25446, false}, Case{25447, true}, Case{131072, true}}) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> got = take_boot_program(fpga_holding(program, c.size));
    if (c.taken) EXPECT_EQ(got, program);
    else EXPECT_TRUE(got.empty());
  }
  EXPECT_TRUE(take_boot_program({}).empty());
}

}  // namespace
}  // namespace vesk
