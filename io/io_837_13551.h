// The JVS I/O board 837-13551 run from its own 16 KB program ("io_rom") on a
// Toshiba TMP90PH44. The cabinet inputs reach the chip's input ports (active
// low), the analog channels its A/D converter; its serial port talks to the
// main MIE over the JVS line, port 3 drives the line's sense and transmitter,
// and ports 6 and 7 are the board's output pins.
#pragma once

#include <cstdint>
#include <span>

#include "io/jvs.h"
#include "io/jvs_line.h"
#include "io/tmp90ph44.h"

namespace vesk {

class Io837_13551 final : public Tmp90ph44Board, public IoLineBoard {
 public:
  static constexpr uint32_t rom_size = Tmp90ph44::rom_size;
  static constexpr uint64_t latency = latency_837_13551;
  static constexpr uint64_t state_units = tmp90ph44_state_units;
  // 50 ms of the chip's 7.3728 MHz: a coin's pulse, and the gap after it.
  static constexpr uint64_t coin_states = 0x5A000;
  // The board's rows of a state.
  static constexpr uint32_t block_size = 1208;

  // `rom` is copied (16,384 bytes, short ones filled with 0xFF); the board is reset.
  Io837_13551(JvsInputs* inputs, std::span<const uint8_t> rom);
  Io837_13551(const Io837_13551&) = delete;
  Io837_13551& operator=(const Io837_13551&) = delete;

  // Tmp90ph44Board: the chip's pins.
  uint8_t read_external(uint16_t) override { return 0xFF; }
  void write_external(uint16_t, uint8_t) override {}
  uint8_t read_port(uint32_t port) override { return port_input[port & 7]; }
  void write_port(uint32_t port, uint8_t latch, uint8_t direction) override;
  uint8_t read_analog(uint32_t channel) override;
  void send_serial(uint8_t value) override;

  // IoLineBoard.
  void receive(uint8_t value, uint64_t time) override { line.from_mie_byte(value, time, now()); }
  void reset() override;
  void add_coin(uint32_t slot) override { ++coins[slot & 1].pending; }
  void run(uint64_t until) override;
  uint64_t now() override { return chip.states * state_units; }
  void set_mie_time(uint64_t time) override { line.mie_time = time; }
  uint64_t next_byte_time() override { return line.next_byte_time(); }
  void deliver_bytes(Mie& mie, uint64_t time) override { line.deliver(mie, time); }
  std::span<const uint8_t> outputs() override { return {output_bits, sizeof output_bits}; }

  // The cabinet inputs into the input ports, coin pulses moved on.
  void latch_inputs();

  // The board's rows of a state (block_size bytes). A load refuses counts
  // out of range (false, nothing changed); it ends the chip's loop watch and
  // rebuilds the peripherals' time and the output bits.
  void save_block(uint8_t* block) const;
  bool load_block(const uint8_t* block);
  static bool block_valid(const uint8_t* block);

  JvsInputs* inputs;
  uint8_t port_latch[8] = {};
  uint8_t port_direction[8] = {};
  uint8_t port_input[8] = {};
  uint8_t output_bits[4] = {};
  uint8_t analog_bytes[8] = {};
  bool sense = false;  // the level last queued towards the MIE
  CoinPulse coins[2];
  LineQueues line{"837-13551", latency};
  Tmp90ph44 chip;

 private:
  // The output bits from ports 6 and 7's latches and directions.
  void update_outputs();
};

}  // namespace vesk
