// The Ref010131's ROM image and the Ref020419's boot program out of the FPGA
// configuration.
#include "gaelco/images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gaelco/gaelco_test_util.h"

namespace vesk {
namespace {

// Each ROM gets its own byte ramp, so a byte taken from the wrong ROM or a shifted place is likely
// to show. The first two ROMs alternate in 16-bit words over the lower 32 MiB, and the third
// follows in one piece.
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
  // last is 0x7FFFFF, so 4 * last + 3 is 0x1FFFFFF, the final byte before the third ROM begins at
  // 0x2000000.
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

TEST(BootProgram, ComesWholeOutOfTheConfiguration) {
  std::vector<uint8_t> program(1024);
  // i * 37 alone would repeat after 256 bytes; the (i >> 8) * 11 term makes the four quarters
  // differ, so swapped quarters show.
  for (size_t i = 0; i < program.size(); i++) program[i] = uint8_t(i * 37 + (i >> 8) * 11 + 3);
  struct Case {
    size_t size;
    bool taken;
  };
  // fpga_holding places its highest bit at 125439, in byte 15679, so even the smallest size holds
  // the whole program. The refusal at 25446 therefore rests on the length alone.
  for (const Case& c : {Case{25446, false}, Case{25447, true}, Case{131072, true}}) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> got = take_boot_program(test::fpga_holding(program, c.size));
    if (c.taken) EXPECT_EQ(got, program);
    else EXPECT_TRUE(got.empty());
  }
  EXPECT_TRUE(take_boot_program({}).empty());
}

}  // namespace
}  // namespace vesk
