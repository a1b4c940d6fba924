// Toshiba TMP90PH44: a TLCS-90 core with 16 KB of internal ROM, 512 bytes of
// RAM and its peripherals behind 64 special function registers: ports 0-7,
// four 8-bit timers on a prescaler, a watchdog, a serial port, an A/D
// converter and the interrupt controller. The pins belong to the board.
#pragma once

#include <cstdint>
#include <span>

#include "cpu/tlcs90.h"

namespace vesk {

// What the chip's pins are wired to.
class Tmp90ph44Board {
 public:
  virtual ~Tmp90ph44Board() = default;
  virtual uint8_t read_external(uint16_t address) = 0;
  virtual void write_external(uint16_t address, uint8_t value) = 0;
  // Input pins of port 0-7.
  virtual uint8_t read_port(uint32_t port) = 0;
  // The port's output latch and direction (1 = output) as the chip now sets them.
  virtual void write_port(uint32_t port, uint8_t latch, uint8_t direction) = 0;
  // A/D channel 0-3.
  virtual uint8_t read_analog(uint32_t channel) = 0;
  // A byte the serial transmitter has finished sending.
  virtual void send_serial(uint8_t value) = 0;
};

class Tmp90ph44 final : public Tlcs90Bus {
 public:
  static constexpr uint32_t rom_size = 16384;
  static constexpr uint32_t ram_size = 512;
  static constexpr uint16_t ram_base = 0xFDC0;
  static constexpr uint16_t sfr_base = 0xFFC0;
  static constexpr uint64_t none = ~0ull;
  // One byte at the board's 115,200 baud, in states.
  static constexpr int64_t transmit_states = 640;
  static constexpr uint32_t watch_steps = 64;
  static constexpr uint64_t cool_states = 0x8000;

  // Interrupt request flags.
  enum : uint32_t {
    request_watchdog = 1u << 4,
    request_timer1 = 1u << 5,
    request_timer3 = 1u << 7,
    request_receive = 1u << 12,
    request_transmit = 1u << 13,
  };

  // `rom` is copied (16,384 bytes, short ones filled with 0xFF).
  Tmp90ph44(Tmp90ph44Board* board, std::span<const uint8_t> rom);
  Tmp90ph44(const Tmp90ph44&) = delete;
  Tmp90ph44& operator=(const Tmp90ph44&) = delete;

  // Tlcs90Bus.
  uint8_t read(uint16_t address) override;
  void write(uint16_t address, uint8_t value) override;
  uint16_t acknowledge(bool enabled) override;

  // Registers and counts as at the reset pin; the RAM keeps its bytes.
  void reset();
  // Runs instruction steps until at least `count` more states have passed.
  void run(uint64_t count);
  // A byte at the serial input.
  void receive(uint8_t value);
  // The peripherals brought up to `states`.
  void advance();
  // Jumps a confirmed idle loop forward towards `stop` (or the next event).
  void skip_idle(uint64_t stop);
  // After a state load: the peripherals up to date at `states`, the next
  // event computed again, the loop watch off and its history forgotten.
  void restart_after_load();

  Tmp90ph44Board* board;
  uint8_t rom[rom_size];
  uint8_t ram[ram_size] = {};
  uint8_t sfr[64] = {};  // index = address - 0xFFC0
  uint64_t states = 0;   // the board's line time is states × 1250
  uint64_t peripheral_time = 0;
  uint64_t next_event = none;
  uint64_t prescaler = 0;
  uint32_t timer_counts[4] = {};
  uint32_t watchdog_count = 0;
  uint8_t rx_buffer = 0;
  bool rx_full = false;
  uint8_t serial_status = 0;  // bits 2-4 of 0xFFE7; a read clears them
  int64_t transmit_countdown = -1;  // -1 idle
  uint8_t transmit_byte = 0;
  uint32_t requests = 0;
  bool turns = true;
  uint64_t skipped_states = 0;  // states passed over by the loop watch
  Tlcs90 cpu{this};

  // The loop watch: a loop head found twice among the recent backward jump
  // targets is watched for one pass; a pass that comes back to the same
  // registers and changed nothing the loop can see is confirmed and replayed.
  enum class Watch : uint8_t { off, watching, confirmed };
  struct WatchStep {
    uint64_t offset;  // states from the loop head
    Tlcs90::Registers regs;
  };
  struct Cooling {
    uint16_t target = 0;
    uint64_t until = 0;
  };
  Watch watch = Watch::off;
  uint16_t history[8] = {};
  uint32_t history_count = 0;
  Cooling cooling[16];
  uint16_t head = 0;
  uint64_t watch_base = 0;
  uint32_t watch_count = 0;
  WatchStep steps[watch_steps];
  uint8_t ports_read = 0;  // mask of ports 0-7 read in the pass
  uint8_t port_values[8] = {};
  uint8_t channels_read = 0;  // mask of A/D channels 0-3
  uint8_t channel_values[4] = {};
  uint32_t loop_length = 0;
  uint64_t loop_states = 0;
  uint32_t position = 0;

 private:
  uint8_t read_sfr(unsigned index);
  void write_sfr(unsigned index, uint8_t value);
  void update_next_event();
  void check_timer_clocks();
  // A step inside a watched pass that changed what the loop can see.
  void spoil() { spoiled = true; }
  // One that the watch cannot follow: the head cools down.
  void fail() { failed = true; }
  void note_port(unsigned port, uint8_t value);
  void note_channel(unsigned channel, uint8_t value);
  void after_step(bool event, uint64_t stop);
  void end_watch(bool cool);
  void backward_jump(uint16_t target);
  bool replay_holds();
  // Every port and A/D channel the pass read still reads as it did.
  bool inputs_hold();

  bool spoiled = false;
  bool failed = false;
};

}  // namespace vesk
