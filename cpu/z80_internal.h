// Tables and flag constants shared by the Z80's instruction files.
#pragma once

#include <cstdint>

namespace vesk::z80 {

constexpr uint8_t flag_c = 0x01;
constexpr uint8_t flag_n = 0x02;
constexpr uint8_t flag_pv = 0x04;
constexpr uint8_t flag_3 = 0x08;
constexpr uint8_t flag_h = 0x10;
constexpr uint8_t flag_5 = 0x20;
constexpr uint8_t flag_z = 0x40;
constexpr uint8_t flag_s = 0x80;
constexpr uint8_t flags_53 = flag_5 | flag_3;

struct FlagTables {
  uint8_t sz53[256];
  uint8_t sz53p[256];
  uint8_t inc[256];
  uint8_t dec[256];
  uint8_t parity[256];  // flag_pv for even parity
};
extern const FlagTables flags;

// Zilog's published T-states; see the instruction files for what the
// conditional and prefixed forms add.
extern const uint8_t base_t_states[256];
extern const uint8_t ed_t_states[256];

}  // namespace vesk::z80
