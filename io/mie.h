// The MIE: a Z80 at 16 MHz with its ROM and RAM, eight parallel ports, a small
// interrupt controller, a serial port programmed like a 16550 (the JVS line),
// a byte-wide serial channel (the card reader), a sense input and a block of
// memory-mapped registers. The main board has one; so has the 837-13741 I/O
// board, running its 64 KB program in the same chip. Everything outside the
// chip is reached through the owner's MieHost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "cpu/z80.h"
#include "io/mie_line.h"

namespace vesk {

class JvsBus;

// The owning board's side of the chip's pins.
class MieHost {
 public:
  virtual ~MieHost() = default;
  // Only for a port set as input (direction bit set).
  virtual uint8_t read_port(uint32_t port) = 0;
  // Only for a port set as output.
  virtual void write_port(uint32_t port, uint8_t value) = 0;
  virtual uint8_t read_sequence(uint32_t index) = 0;
  // Ports the chip does not know; false when nobody answers.
  virtual bool read_other(uint32_t port, uint8_t* out);
  virtual bool write_other(uint32_t port, uint8_t value) = 0;
  // Port 0x91; false leaves it to the chip's line or JVS bus.
  virtual bool read_sense(uint8_t* out) = 0;
  virtual void write_jvs_control(uint8_t value) = 0;
};

class Mie final : public Z80Bus {
 public:
  static constexpr uint32_t cycle_units = 576;  // line units per MIE cycle
  static constexpr uint32_t fifo_size = 16;
  static constexpr uint32_t ring_size = 512;
  static constexpr uint32_t reply_size = 512;
  static constexpr uint32_t window_offsets = 0x40000;  // the SH-4 window's extent
  // The chip's rows of a state: registers, window, ports, serial, card channel.
  static constexpr uint32_t block_size = 3260;

  Mie(MieHost* host, const uint8_t* rom, uint32_t rom_length, uint8_t* ram, uint32_t ram_length);
  Mie(const Mie&) = delete;
  Mie& operator=(const Mie&) = delete;

  void reset();
  // Runs at least `cycles` (a little more when the last instruction overshoots);
  // returns the cycles run.
  uint32_t run(uint32_t cycles);
  // Moves the serial port, the frame reply and the card channel on.
  void advance_serial(uint32_t cycles);
  // Line units a serial byte takes at the present divisor.
  uint64_t byte_time() const;
  // Ends a replay of the loop watch (state loads, outside writes).
  void end_replay();

  // The chip's rows of a state (block_size bytes). A load refuses counts and
  // indices out of range (false, nothing changed) and ends the replay.
  void save_block(uint8_t* block) const;
  bool load_block(const uint8_t* block);
  // The counts and indices of a block are in range.
  static bool block_valid(const uint8_t* block);

  // The SH-4 side: every MIE byte takes one halfword of a 0x40000-byte
  // window; offsets below 0x20000 are ports, above them memory. `address` is
  // the SH-4's, for the refusal message. False when refused (value 0).
  bool window_read(uint32_t address, uint32_t offset, uint32_t size, uint64_t& value);
  bool window_write(uint32_t address, uint32_t offset, uint32_t size, uint64_t value);

  // "mie: unknown w rom 1234 pc 0567 value 89" and the like.
  void trace_unhandled(char kind, const char* what, uint32_t address, uint8_t value);

  // Z80Bus: the chip's memory map and ports.
  uint8_t read(uint16_t address) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;
  uint8_t acknowledge() override;

  // Links.
  MieHost* host;
  Z80 z80;
  JvsBus* jvs_bus = nullptr;
  // The other end of the JVS line: the main MIE's I/O board run from its
  // program, or, on the 837-13741's chip, the line back to the main MIE.
  MieLine* line_board = nullptr;
  MieSerialDevice* serial_device = nullptr;

  // Memories.
  const uint8_t* rom;
  uint32_t rom_length;
  bool io_board_map;  // ROM longer than 2048 bytes
  uint8_t* ram;
  uint32_t ram_length;
  uint8_t window[2048] = {};    // 0x7800-0x7FFF, main map only
  uint8_t registers[64] = {};   // 0x7000-0x77FF, 36 addressable

  // Parallel ports and interrupt controller.
  uint8_t port_latch[8] = {};
  uint8_t direction = 0xFF;  // bit n: port n is an input
  uint8_t interrupt_mask = 0;     // port 0x30
  uint8_t interrupt_pending = 0;  // port 0x70
  uint8_t port_50 = 0xFF;
  uint8_t jvs_control = 0;  // port 0x90
  bool held = false;        // an SH-4 holds the chip
  uint8_t sequence_index = 0;  // port 0x0F
  bool source7_latch = false;

  // The 16550-like serial port.
  uint16_t divisor = 0;  // DLL low byte, DLM high byte
  uint8_t ier = 0, fcr = 0, lcr = 0, mcr = 0, scr = 0;
  uint8_t tx_fifo[fifo_size] = {};
  uint8_t tx_count = 0;
  uint32_t tx_remaining = 0;  // line units of the byte in the shift register
  uint8_t tx_byte = 0;
  uint8_t rx_ring[ring_size] = {};
  uint32_t rx_read = 0;
  uint32_t rx_count = 0;
  bool thre_pending = false;

  // The reply of the frame-level JVS bus, arriving byte by byte.
  uint8_t reply[reply_size] = {};
  uint32_t reply_index = 0;
  uint32_t reply_length = 0;
  uint32_t reply_wait = 0;  // line units until the next reply byte

  // The card channel.
  uint8_t card_data = 0;      // port 0x0A
  uint8_t card_command = 0;   // port 9
  uint8_t card_echo = 0;      // port 0x0B
  uint8_t card_received = 0;  // port 0x0C
  uint8_t card_status = 0;    // port 0x0D
  uint8_t card_operation = 0;  // 0 none, 1 send, 2 receive, 3 echo
  uint32_t card_wait = 0;      // cycles left

  // The line.
  bool sense = false;        // written by the line board
  uint64_t line_offset = 0;  // line units since the start of the current run

  // Reporting and trace.
  bool turns = true;  // skip idle loops
  uint64_t skipped_cycles = 0;
  FILE* report_file = nullptr;
  FILE* trace_file = nullptr;  // held until the trace starts
  uint32_t trace_steps = 0;
  uint16_t trace_start = 0;
  bool trace_pending = false;
  // The window's trace (the board's trace file); null for none.
  FILE* host_trace = nullptr;
  // Where the window's refusals go; null: told once on report_file.
  std::function<void(const char* text)> refuse;

  // The receive ring, as the line board fills it.
  void receive_byte(uint8_t value);
  uint8_t line_status() const;

 private:
  // The loop watch: finds polling and delay loops that change nothing they
  // can see and passes over their trips, charging their time.
  struct Step {
    uint32_t offset;  // cycles from the snapshot
    Z80::Registers registers;
  };
  struct Watch {
    Z80::Registers snapshot;
    uint32_t at = 0;  // cycles run at the snapshot
    uint32_t steps = 0;
    uint32_t interval = 4;
    uint32_t since_head = 0;  // steps since the PC was last at the snapshot's
    int32_t watch_pc = -1;    // take the next snapshot there
    bool stale = false;       // steps went by unwatched
    bool full = false;        // the steps' registers are recorded, not only their PCs
    uint32_t backoff_count = 0;
    uint32_t backoff_exponent = 0;
    bool io = false;
    bool lsr_polled = false;
    uint8_t lsr = 0;
    Step record[64];
    // Replay of a confirmed loop: its trip as recorded.
    Step trip[64];
    bool replay = false;
    uint32_t length = 0;
    uint32_t cycles = 0;  // cycles per trip
    uint8_t growth = 0;   // R's growth per trip
    uint32_t position = 0;
    bool replay_lsr_polled = false;
    uint8_t replay_lsr = 0;
    // The last counted loop looked at, by its trip's PCs; a write to its code
    // forgets it.
    struct Analysis {
      bool valid = false;
      bool ok = false;
      bool is_dec = false;
      uint32_t n = 0;
      unsigned counter = 0;
      uint32_t decrement = 0;  // index of the decrement in the trip
      uint32_t last_overwrite = 0;
      uint16_t low = 0, high = 0;
      uint16_t pcs[64];
    } analysis;
  };

  uint8_t peek(uint16_t address) const;
  uint8_t serial_request() const;
  void update_int_line();
  void card_command_write(uint8_t value);
  void frame_end();
  void report_once(uint32_t flag, char kind, const char* what, uint32_t address, uint8_t value);
  void report_line(const void* key, char kind, const char* what, uint32_t address, uint8_t value);

  void take_snapshot(uint32_t done);
  void watch_before_step(uint32_t& done, uint32_t limit);
  void count_step(uint32_t done);
  void examine(uint32_t& done, uint32_t limit);
  bool counter_loop(unsigned counter, uint8_t growth, uint32_t cycles, uint32_t& done, uint32_t limit);
  void analyse_counter_loop(unsigned counter, uint32_t n);
  void fast_forward(uint32_t& done, uint32_t limit);
  uint32_t next_target(uint32_t done, uint32_t limit, bool lsr_polled, bool& serial) const;
  void skip(uint32_t& done, uint32_t cycles);

  Watch watch_;
  bool resnap_ = false;   // a replay ended inside a step
  bool tracing_ = false;  // the trace has started and runs
  bool reported_[516] = {};
};

}  // namespace vesk
