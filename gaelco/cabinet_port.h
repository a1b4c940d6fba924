// The Gaelco cabinet on the master SH-4's port A: four switch bytes chosen by
// select bits 11-14, a serial ADC for four analog channels, the Gaelco
// Football kick sensor, the 11-bit serial register that sets four output
// levels, the motor bits and the cabinet's output latch. The port's writes
// also carry the permit that lets the master release the slave.
#pragma once

#include <array>
#include <cstdint>

namespace vesk {

struct CabinetPort {
  uint16_t port_value = 0;
  std::array<uint8_t, 4> switches{};  // bit set = pressed
  std::array<uint8_t, 4> analog{};    // 0x80 centre
  uint32_t converter_count = 0;
  uint32_t converter_input = 0;
  uint32_t converter_value = 0;
  bool converter_clock = false;
  std::array<uint8_t, 4> output_levels{};
  uint16_t serial_register = 0;
  uint16_t motor_bits = 0;
  bool register_enable = false;
  bool load_strobe = false;
  std::array<std::array<uint8_t, 3>, 2> kick_bytes{};  // players 1 and 2
  std::array<bool, 2> kick_busy{};
  bool kick_present = false;
  bool kick_clock = false;
  uint32_t kick_count = 0;
  uint16_t output_bits = 0;
  bool slave_release_permit = false;

  // The input levels the master sees.
  uint16_t read() const;
  // A write of the port's data register; pctra is the master's PCTRA, which
  // tells the output pins (pin i drives when bit 2i is set).
  void write(uint16_t value, uint32_t pctra);
  // What the board's reset clears; levels, registers and latches stay.
  void reset();
};

}  // namespace vesk
