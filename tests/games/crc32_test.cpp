/*
 * Checks vesk::crc32 against two references, zlib's crc32 and a loop that works one bit at a time.
 * The random bytes come from fixed seeds, so a failure repeats on the next run. The start value is
 * the finished CRC of the bytes before, which lets a buffer be summed in pieces.
 */
#include "games/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The definition one bit at a time, independent of any table.
uint32_t crc_by_bits(uint32_t crc, const uint8_t* p, size_t n) {
  // Inverting on entry undoes the inversion on return, so a finished CRC can be passed back in;
  // with n of 0 the two cancel and crc comes back unchanged.
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST(Crc32, CheckValueAndEmptyBuffer) {
  EXPECT_EQ(vesk::crc32(0, "123456789", 9), 0xCBF43926u);  // the CRC-32/ISO-HDLC check value
  EXPECT_EQ(vesk::crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(vesk::crc32(0x12345678u, "x", 0), 0x12345678u);
}

TEST(Crc32, EqualsZlibOnEveryLengthAndAlignment) {
  // The furthest read is offset 15 with length 64, which ends after 79 of the 80 bytes.
  auto data = random_bytes(64 + 16, 1);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= 64; ++length) {
      const uint8_t* p = data.data() + offset;
      for (uint32_t start : {0u, 0xFFFFFFFFu, 0x89ABCDEFu}) {
        ASSERT_EQ(vesk::crc32(start, p, length), uint32_t(::crc32(start, p, uInt(length))))
            << "offset " << offset << " length " << length << " start " << start;
      }
    }
  auto big = random_bytes(1 << 20, 2);
  EXPECT_EQ(vesk::crc32(0, big.data() + 3, big.size() - 3), uint32_t(::crc32(0, big.data() + 3, uInt(big.size() - 3))));
}

TEST(Crc32, ShortBuffersAtOddAddressesFollowTheBitDefinition) {
  auto data = random_bytes(40, 3);
  for (size_t offset = 1; offset < 16; offset += 2)
    for (size_t length = 0; length <= 16; ++length)
      EXPECT_EQ(vesk::crc32(0, data.data() + offset, length), crc_by_bits(0, data.data() + offset, length));
}

TEST(Crc32, ChainsOverEverySplit) {
  auto data = random_bytes(100, 4);
  uint32_t whole = vesk::crc32(0, data.data(), data.size());
  ASSERT_EQ(whole, uint32_t(::crc32(0, data.data(), uInt(data.size()))));
  // Both ends count: split 0 and split 100 each make one of the two calls empty.
  for (size_t split = 0; split <= data.size(); ++split) {
    uint32_t first = vesk::crc32(0, data.data(), split);
    EXPECT_EQ(vesk::crc32(first, data.data() + split, data.size() - split), whole) << "split at " << split;
  }
}

}  // namespace
