// The JVS I/O board 837-13741 run from its own 64 KB program ("io_rom") on a
// MIE-type chip: a second MIE in its I/O-board map with the board's own 32 KB
// RAM, and a NEC D71054 timer on the chip's ports 0xA0-0xA3. The board turns
// the cabinet inputs into the chip's input latches, offers the chip's output
// pins as output bits, and sits on the main MIE's JVS line.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "io/jvs.h"
#include "io/jvs_line.h"
#include "io/mie.h"

namespace vesk {

class Io837_13741 final : public IoLineBoard, public MieHost {
 public:
  static constexpr uint32_t rom_size = 65536;
  static constexpr uint32_t ram_size = 32768;
  static constexpr uint64_t latency = latency_837_13741;
  // 50 ms of the chip's 16 MHz: a coin's pulse, and the gap after it.
  static constexpr uint64_t coin_cycles = 800000;
  static constexpr uint64_t none = ~0ull;
  // The board's rows of a state.
  static constexpr uint32_t block_size = 36616;

  // The chip's serial output, back to the main MIE.
  class ChipLine final : public MieLine {
   public:
    explicit ChipLine(Io837_13741* board) : board(board) {}
    void receive(uint8_t value, uint64_t time) override;
    Io837_13741* board;
  };

  // `rom` is copied (65,536 bytes, short ones filled with 0xFF); the chip is
  // made and the board reset.
  Io837_13741(JvsInputs* inputs, std::span<const uint8_t> rom);
  Io837_13741(const Io837_13741&) = delete;
  Io837_13741& operator=(const Io837_13741&) = delete;

  // IoLineBoard.
  void receive(uint8_t value, uint64_t time) override;
  void reset() override;
  void add_coin(uint32_t slot) override;
  void run(uint64_t until) override;
  uint64_t now() override { return cycles * Mie::cycle_units; }
  void set_mie_time(uint64_t time) override { line.mie_time = time; }
  uint64_t next_byte_time() override { return line.next_byte_time(); }
  void deliver_bytes(Mie& main_mie, uint64_t time) override { line.deliver(main_mie, time); }
  std::span<const uint8_t> outputs() override;

  // MieHost: the chip's pins.
  uint8_t read_port(uint32_t port) override { return port_input[port & 7]; }
  void write_port(uint32_t, uint8_t) override {}
  uint8_t read_sequence(uint32_t index) override { return analog_sequence[index & 7]; }
  bool write_other(uint32_t port, uint8_t value) override;
  bool read_sense(uint8_t* out) override;
  void write_jvs_control(uint8_t value) override;

  // The cabinet inputs into the input latches, coin pulses moved on.
  void latch_inputs();

  // The board's rows of a state (block_size bytes); a load refuses counts
  // and indices out of range (false, nothing changed).
  void save_block(uint8_t* block) const;
  bool load_block(const uint8_t* block);
  static bool block_valid(const uint8_t* block);

  JvsInputs* inputs;
  std::unique_ptr<uint8_t[]> rom;
  std::unique_ptr<uint8_t[]> ram;

  // The D71054: counters 0 and 2 chained make the chip's interrupt source 7.
  uint16_t counts[3] = {};
  uint8_t modes[3] = {};
  bool low_written[3] = {};  // the next data byte is the high one
  bool loaded[3] = {};
  uint64_t timer_due = none;  // chip cycle of the next output pulse
  bool timer_refused = false;  // the refusal has been told

  ChipLine chip_line{this};
  LineQueues line{"837-13741", latency};
  uint64_t cycles = 0;     // the chip's; its line time is cycles × 576
  uint64_t chip_base = 0;  // line time at which the chip's current run began
  bool sense = false;      // the level last queued towards the main MIE
  uint8_t port_input[8] = {};
  uint8_t analog_sequence[8] = {};
  CoinPulse coins[2];
  uint8_t output_bits[4] = {};

  Mie mie;

 private:
  // Line time at the chip's present instruction.
  uint64_t chip_time() const { return chip_base + mie.line_offset; }
  void write_timer(uint32_t port, uint8_t value);
  // Counter 0 in mode 2 into counter 2 in mode 3, both loaded.
  bool timer_runs() const;
  uint64_t timer_period() const;
  void refuse_timer();
};

}  // namespace vesk
