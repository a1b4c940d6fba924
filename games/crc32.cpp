#include "games/crc32.h"

#include <array>

namespace vesk {
namespace {

using Table = std::array<uint32_t, 256>;

// tables[0][i] is the register after feeding byte i into a register of 0;
// tables[k] advances tables[k-1] by one more zero byte, so that eight bytes can
// be folded in with eight independent lookups.
constexpr std::array<Table, 8> make_tables() {
  std::array<Table, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr std::array<Table, 8> tables = make_tables();
static_assert(tables[0][1] == 0x77073096u && tables[0][255] == 0x2D02EF8Du);

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crc32(uint32_t crc, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    uint32_t x = c ^ load_le32(p);
    uint32_t w1 = load_le32(p + 4);
    c = tables[7][x & 0xFF] ^ tables[6][(x >> 8) & 0xFF] ^ tables[5][(x >> 16) & 0xFF] ^ tables[4][x >> 24] ^
        tables[3][w1 & 0xFF] ^ tables[2][(w1 >> 8) & 0xFF] ^ tables[1][(w1 >> 16) & 0xFF] ^ tables[0][w1 >> 24];
  }
  for (; size > 0; --size, ++p) c = (c >> 8) ^ tables[0][(c ^ *p) & 0xFF];
  return ~c;
}

}  // namespace vesk
