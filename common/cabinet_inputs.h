// One poll of the cabinet's controls, as the frontend's panel hands them to a
// board: the MIE and the JVS I/O boards read it on the Hikaru, the cabinet port
// on the Gaelco boards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

struct CabinetInputs {
  // Bytes 0-9; bit 7 of byte 8 is the Test switch.
  uint8_t system[10];
  // Player 1, then player 2; a set bit is a pressed switch: 15 START, 14 SERVICE,
  // 13 UP, 12 DOWN, 11 LEFT, 10 RIGHT, 9 PUSH1 ... 0 PUSH10.
  uint16_t switches[2];
  // 0 to 0xFFFF, 0x8000 at rest.
  uint16_t analog[8];
  // 1 when a coin went in since the last poll (slot 1, slot 2).
  int32_t coin[2];
};

// The MIE board's saved image of the last poll is this record byte for byte.
static_assert(sizeof(CabinetInputs) == 40);
static_assert(offsetof(CabinetInputs, switches) == 10);
static_assert(offsetof(CabinetInputs, analog) == 14);
static_assert(offsetof(CabinetInputs, coin) == 32);

}  // namespace vesk
