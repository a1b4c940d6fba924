// Z80 DD and FD prefixes: the HL forms on IX or IY, and DD CB / FD CB.
#include "cpu/z80.h"

#include "cpu/z80_internal.h"

namespace vesk {

using namespace z80;

void Z80::execute_indexed(uint8_t prefix) {
  t_states += 4;
  uint8_t opcode;
  // In a run of prefixes the last one decides.
  for (;;) {
    opcode = fetch_opcode();
    if (opcode != 0xDD && opcode != 0xFD) break;
    prefix = opcode;
    t_states += 4;
  }
  if (opcode == 0xED) {  // the index prefix has no effect on ED instructions
    execute_prefixed();
    return;
  }
  uint8_t* index = prefix == 0xDD ? IX : IY;
  if (opcode == 0xCB) {
    index_high = index;
    index_low = index + 1;
    execute_indexed_cb();
  } else {
    index_high = index;
    index_low = index + 1;
    t_states += base_t_states[opcode];
    execute(opcode);
  }
  index_high = &H;
  index_low = &L;
  indexed = false;
}

// DD CB d op: neither the displacement nor the opcode is an M1 cycle, so R
// does not count them. The result also goes to the real register named by
// the low three bits.
void Z80::execute_indexed_cb() {
  int8_t d = static_cast<int8_t>(fetch_byte());
  uint8_t opcode = fetch_byte();
  uint16_t address = static_cast<uint16_t>(hl() + d);
  index_high = &H;
  index_low = &L;
  WZ = address;
  unsigned r = opcode & 7, bit = opcode >> 3 & 7;
  uint8_t value = read(address), result;
  switch (opcode >> 6) {
    case 0:
      result = rotate(bit, value);
      break;
    case 1:
      t_states += 16;
      bit_flags(bit, value, static_cast<uint8_t>(address >> 8));
      return;
    case 2:
      result = static_cast<uint8_t>(value & ~(1u << bit));
      break;
    default:
      result = static_cast<uint8_t>(value | 1u << bit);
      break;
  }
  t_states += 19;
  write(address, result);
  if (r != 6) set_register(r, result);
}

}  // namespace vesk
