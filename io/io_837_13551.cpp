/*
 * Couples the chip to the cabinet and the JVS line. run() latches the inputs once, then alternates
 * between handing over line bytes that are due and running the chip up to the next one. During
 * those runs the chip calls back through write_port(), read_analog() and send_serial(), which turn
 * pin levels into sense changes, output bits and sent bytes. Line time is derived from the chip's
 * state count, so both share one clock.
 */
#include "io/io_837_13551.h"

#include <algorithm>
#include <cstring>

namespace vesk {

// `inputs` is kept as a pointer and already read by the reset() below, so it must be valid here
// and outlive the board.
Io837_13551::Io837_13551(JvsInputs* inputs, std::span<const uint8_t> program)
    : inputs(inputs), chip(this, program) {
  reset();
}

// The pins ------------------------------------------------------------------

void Io837_13551::write_port(uint32_t port, uint8_t latch, uint8_t direction) {
  port_latch[port & 7] = latch;
  port_direction[port & 7] = direction;
  if (port == 3) {
    // Port 3 pin 2, an output driven low, is the line's sense.
    const bool level = (direction & 0x04) && !(latch & 0x04);
    // Only a change is queued; rewriting port 3 with the same level sends nothing.
    if (level != sense) {
      sense = level;
      line.to_mie_event(now(), true, level ? 1 : 0);
    }
  } else if (port == 6 || port == 7) {
    update_outputs();
  }
}

void Io837_13551::update_outputs() {
  // Pins 6.1-6.3 and 7.1-7.3, outputs driven low, are bits 7-2 of byte 0.
  uint8_t bits = 0;
  for (unsigned p = 0; p < 2; ++p) {
    const uint8_t low = static_cast<uint8_t>(port_direction[6 + p] & ~port_latch[6 + p]);
    // Port 7 pin 3 has p = 1 and pin = 3, so it lands on 0x80 >> 5, which is 0x04.
    for (unsigned pin = 1; pin <= 3; ++pin)
      if (low & (1u << pin)) bits |= static_cast<uint8_t>(0x80 >> (p * 3 + pin - 1));
  }
  output_bits[0] = bits;
}

uint8_t Io837_13551::read_analog(uint32_t channel) {
  // Port 5 pin 6 switches the converter's four inputs between two groups.
  const unsigned c = channel & 3;
  return (port_latch[5] & 0x40) ? analog_bytes[c] : analog_bytes[c + 4];
}

void Io837_13551::send_serial(uint8_t value) {
  // Port 3 pin 4, an output driven low, enables the line driver.
  if ((port_direction[3] & 0x10) && !(port_latch[3] & 0x10)) line.to_mie_event(now(), false, value);
}

// Running -------------------------------------------------------------------

void Io837_13551::run(uint64_t until) {
  latch_inputs();
  while (now() < until) {
    const uint64_t t = now();
    if (line.from_mie_due(t)) {
      chip.receive(line.take_from_mie());
      continue;
    }
    const uint64_t stop = std::min(until, line.first_from_mie());
    // Rounded up so that a gap shorter than one state still runs one; rounding down would give 0
    // and the loop would not end. The chip may therefore stop slightly past `until`.
    chip.run((stop - t + state_units - 1) / state_units);
  }
  chip.advance();
}

void Io837_13551::reset() {
  chip.reset();
  line.clear();
  memset(port_latch, 0, sizeof port_latch);
  // With all directions 0 no pin drives low, which agrees with the cleared output bits and sense.
  memset(port_direction, 0, sizeof port_direction);
  memset(output_bits, 0, sizeof output_bits);
  sense = false;
  coins[0].clear();
  coins[1].clear();
  latch_inputs();
}

// Inputs --------------------------------------------------------------------

namespace {

// Source bits of a player word for port bits 0-4 and 5-7 (wired as below).
constexpr int8_t player_low_port[8] = {15, 10, 11, 13, 12, 9, 8, 7};  // ports 2 and 0
constexpr int8_t player_high_port[5] = {6, 5, 4, 3, 14};              // ports 1 and 4, bits 0-4

// The index is the port bit, the value its source bit: a player word of 0x8000 with
// player_low_port gives 0xFE. Bits from `count` upwards stay 1, which leaves room for test and
// coin in ports 1 and 4.
uint8_t active_low(uint16_t source, const int8_t* bits, unsigned count) {
  uint8_t v = 0xFF;
  for (unsigned i = 0; i < count; ++i)
    if (source & (1u << bits[i])) v &= static_cast<uint8_t>(~(1u << i));
  return v;
}

}  // namespace

void Io837_13551::latch_inputs() {
  // Coin pulses are timed in chip states and move on only here, so a pulse starts or ends at a
  // call, not within a run.
  const CabinetLatch latch = latch_cabinet(*inputs, coins, chip.states, coin_states);
  const uint8_t s = latch.system;
  const uint16_t p1 = latch.players[0], p2 = latch.players[1];
  const bool coin0 = latch.coins[0], coin1 = latch.coins[1];
  for (uint8_t& p : port_input) p = 0xFF;
  port_input[6] = port_input[7] = 0x0F;
  port_input[2] = active_low(p1, player_low_port, 8);
  port_input[0] = active_low(p2, player_low_port, 8);
  port_input[1] = active_low(p1, player_high_port, 5);
  port_input[4] = active_low(p2, player_high_port, 5);
  if (s & 0x80) port_input[1] &= 0xDF;  // Test
  if (s & 0x40) port_input[4] &= 0xDF;
  if (coin0) port_input[1] &= 0xBF;
  if (coin1) port_input[4] &= 0xBF;
  for (unsigned i = 0; i < 8; ++i) analog_bytes[i] = static_cast<uint8_t>(inputs->analog(i) >> 8);
}

}  // namespace vesk
