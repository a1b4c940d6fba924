/*
 * Steps several small serial devices from the bit patterns written to one 16-bit port. write()
 * stores the value, then advances whichever devices its select bits 11-15 address; read() builds
 * the input levels from that stored value and the counters write() left behind. Clock and strobe
 * edges are found by comparing with a level kept from an earlier write, so writes must arrive in
 * bus order.
 */
#include "gaelco/cabinet_port.h"

namespace vesk {

namespace {

uint16_t output_mask(uint32_t pctra) {
  uint16_t m = 0;
  for (int i = 0; i < 16; i++)
    if (pctra & (1u << (2 * i))) m |= uint16_t(1u << i);
  return m;
}

int bit(uint32_t v, int n) { return (v >> n) & 1; }

}  // namespace

uint16_t CabinetPort::read() const {
  const uint16_t p = port_value;
  const uint32_t sel = p >> 11;
  uint32_t v = 0xFFFF;
  // Switch bits are active low, and several bytes can be selected at once; their pressed bits then
  // merge.
  for (int i = 0; i < 4; i++)
    if (!bit(p, 11 + i)) v &= ~(uint32_t(switches[i]) << 3);
  // Counts 5 to 12 present the converted value from bit 7 down to bit 0; the range check also
  // keeps the shift from going negative.
  if (!bit(p, 11) && converter_count >= 5 && converter_count <= 12 &&
      !bit(converter_value, int(12 - converter_count)))
    v &= ~(1u << 9);
  if (kick_present && sel == 14) {
    const uint32_t n = kick_count;
    int b9 = 1, b10 = 1;
    if (n == 1) {
      b9 = b10 = 0;
    } else if (n == 2) {
      b9 = kick_busy[0];
      b10 = kick_busy[1];
    } else if (n >= 3 && n <= 26) {
      // Each player's three bytes go out low bit first: count 12 gives k = 9, bit 1 of byte 1.
      const uint32_t k = n - 3;
      b9 = bit(kick_bytes[0][k / 8], int(k % 8));
      b10 = bit(kick_bytes[1][k / 8], int(k % 8));
    }
    v = (v & ~0x600u) | uint32_t(b9) << 9 | uint32_t(b10) << 10;
  }
  return uint16_t(v);
}

void CabinetPort::write(uint16_t value, uint32_t pctra) {
  const uint32_t v = value;
  const uint32_t sel = v >> 11;
  const uint16_t m = output_mask(pctra);
  port_value = value;

  if (kick_present) {
    if (sel == 7 || sel == 11 || sel == 13) {
      // Both edges of bit 10 count, so one full clock pulse advances the sensor by two.
      kick_count = 0;
    } else if (sel == 15 && !bit(v, 1) && bool(bit(v, 10)) != kick_clock) {
      kick_count++;
      kick_clock = bit(v, 10);
    }
  }

  if ((v & 0xF000) == 0x7000 && bit(v, 8)) slave_release_permit = true;

  if (sel == 31) {
    const bool clk = bit(v, 5);
    if (bit(v, 6)) {
      converter_count = 0;
      converter_input = 0;
    } else if (!converter_clock && clk) {
      const uint32_t n = converter_count;
      if (n <= 3) {
        converter_input |= uint32_t(bit(v, 3)) << n;
        converter_count++;
      } else if (n == 4) {
        // The fifth clock samples the channel named by the last two input bits: 1, 1, 0, 1 makes
        // 11, and 11 >> 2 is channel 2.
        converter_value = analog[(converter_input >> 2) & 3];
        converter_count = 5;
      } else {
        converter_count++;
      }
    }
    converter_clock = clk;

    if (!bit(v, 1)) {
      const bool pins_456 = (m & 0x70) == 0x70;
      // register_enable still holds bit 5 of an earlier write here, so a bit shifts in only when
      // bit 5 falls; it must be updated after this test.
      if (bit(v, 6) && !bit(v, 5) && pins_456 && register_enable)
        serial_register = uint16_t(((serial_register << 1) | bit(v, 4)) & 0x7FF);
      if (m & 0x80) {
        // Loads on the rising strobe: 0x4FF puts 0xFF in level 2.
        if (!load_strobe && bit(v, 7))
          output_levels[(serial_register >> 9) & 3] = uint8_t(serial_register & 0xFF);
        if (m & 0x20) register_enable = bit(v, 5);
        load_strobe = bit(v, 7);
      } else if (m & 0x20) {
        register_enable = bit(v, 5);
      }
      motor_bits = uint16_t(((m & v) | (~m & motor_bits)) & 0x700);
    }
  }

  if ((m & 0xF800) == 0xF800 && sel == 15 && !bit(v, 1)) {
    const uint16_t mm = uint16_t(m | 0xC000);
    output_bits = uint16_t((mm & v) | (~mm & output_bits));
  }
}

void CabinetPort::reset() {
  port_value = 0;
  converter_count = 0;
  converter_input = 0;
  converter_clock = false;
  kick_clock = false;
  kick_count = 0;
  slave_release_permit = false;
}

}  // namespace vesk
