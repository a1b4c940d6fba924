/*
 * Rearranges raw dumps into the byte order the board sees. One function merges the program ROMs
 * into a single image; the others collect scattered bits from the FPGA data, undo their
 * permutation and return a 1024-byte boot program. take_boot_bits() checks no length, so
 * take_boot_program() tests the size first.
 */
#include "gaelco/images.h"

#include <algorithm>
#include <cstring>

namespace vesk {

std::vector<uint8_t> make_rom_image(std::span<const uint8_t> sdra, std::span<const uint8_t> sdrb,
                                    std::span<const uint8_t> sdrc) {
  std::vector<uint8_t> image(gaelco_rom_bytes, 0xFF);
  const auto interleave = [&](std::span<const uint8_t> rom, size_t lane) {
    // Each 16-bit word fills half of a 32-bit one: for k = 1, sdra goes to bytes 4-5 and sdrb to
    // 6-7. An odd last byte is dropped.
    const size_t words = std::min<size_t>(rom.size(), 0x2000000) / 2;
    for (size_t k = 0; k < words; k++) {
      image[4 * k + lane] = rom[2 * k];
      image[4 * k + lane + 1] = rom[2 * k + 1];
    }
  };
  interleave(sdra, 0);
  interleave(sdrb, 2);
  // Copied last, so it overwrites interleaved data reaching past 0x2000000.
  if (!sdrc.empty()) std::memcpy(image.data() + 0x2000000, sdrc.data(), std::min<size_t>(sdrc.size(), 0x2000000));
  return image;
}

std::array<uint8_t, 512> take_boot_bits(std::span<const uint8_t> fpga, int half) {
  std::array<uint8_t, 512> out{};
  for (uint32_t i = 0; i < 4096; i++) {
    // The XOR reverses the row order: i = 0 gives row 63 and bit 47,729, while i = 16 gives row
    // 62.
    const uint32_t b = ((i & 7) | ((i >> 10) & 3) << 3 | ((i >> 3) & 0x7F) << 5) ^ 0xFC0;
    const size_t pos = size_t(b >> 6) * 616 + (b & 0x1F) + ((b & 0x20) ? 63 : 0) + 8921 + (half ? 77616 : 0);
    if ((fpga[pos / 8] >> (pos % 8)) & 1) out[i / 8] |= uint8_t(1u << (i % 8));
  }
  return out;
}

namespace {

constexpr uint8_t p1[16] = {13, 5, 7, 11, 9, 1, 3, 15, 2, 14, 12, 10, 8, 4, 0, 6};
constexpr uint8_t p0[16] = {3, 5, 7, 9, 1, 15, 11, 13, 4, 12, 14, 6, 2, 10, 0, 8};

}  // namespace

std::vector<uint8_t> take_boot_program(std::span<const uint8_t> fpga) {
  if (fpga.size() <= fpga_too_short) return {};
  const std::array<uint8_t, 512> h0 = take_boot_bits(fpga, 0);
  const std::array<uint8_t, 512> h1 = take_boot_bits(fpga, 1);
  std::vector<uint8_t> program(1024);
  for (int k = 0; k < 256; k++) {
    const uint32_t lo = h1[2 * k] | uint32_t(h1[2 * k + 1]) << 8;
    const uint32_t hi = h0[2 * k] | uint32_t(h0[2 * k + 1]) << 8;
    uint32_t word = 0;
    for (int j = 0; j < 16; j++) {
      // Each table must name all 16 positions once, or bits would collide in the OR.
      word |= ((lo >> j) & 1) << p1[j];
      word |= ((hi >> j) & 1) << (16 + p0[j]);
    }
    for (int n = 0; n < 4; n++) program[4 * k + n] = uint8_t(word >> (8 * n));
  }
  return program;
}

}  // namespace vesk
