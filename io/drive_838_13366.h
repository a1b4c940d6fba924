// The drive board 838-13366 of the driving cabinets: a Z80 at 8 MHz running
// the 64 KB "drive_rom", 8 KB of RAM at 0xE000, two CTC-like timer channels
// cascaded onto the NMI, a bit-serial A/D input carrying the wheel position,
// a command byte from the I/O board's outputs, a switch byte back to the
// cabinet inputs, and the motor byte that drives the wheel.
#pragma once

#include <cstdint>
#include <span>

#include "common/cabinet_inputs.h"
#include "cpu/z80.h"

namespace vesk {

class Drive838_13366 final : public Z80Bus {
 public:
  static constexpr uint32_t clock = 8000000;
  static constexpr uint32_t rom_size = 65536;
  static constexpr uint16_t ram_base = 0xE000;
  static constexpr uint32_t ram_size = 8192;
  static constexpr uint32_t max_steps = 64;  // of one watched loop trip
  static constexpr uint32_t max_watched = 8;  // RAM bytes a watched loop may write

  // What a state keeps of the board, as one 8264-byte item (little-endian).
  struct Block {
    Z80::Registers registers;  // written before a save, loaded after a load
    uint8_t ram[ram_size];
    uint8_t reserved[2];
    uint64_t cycles;     // the Z80's T-states since the board was made
    uint64_t timer_due;  // cycle of the next timer pulse, 0 for none
    uint8_t timer_control[2];
    uint8_t timer_constant[2];
    uint8_t expects_constant;  // bit n: channel n takes its constant next
    uint8_t has_constant;      // bit n: channel n has one
    uint8_t command;           // port 0x28
    uint8_t switch_flags;      // port 0x29
    uint8_t adc_shift;
    uint8_t adc_bits;
    uint8_t port_2e;  // motor mode
    uint8_t port_2a;
    uint8_t motor;  // 0x80: no force
    uint8_t port_2d;
    uint8_t reserved2[2];
  };

  // `drive_rom` is copied over 64 KB of 0xFF.
  explicit Drive838_13366(std::span<const uint8_t> drive_rom);
  Drive838_13366(const Drive838_13366&) = delete;
  Drive838_13366& operator=(const Drive838_13366&) = delete;

  // The board's reset: the block and the Z80 as at building; the cycle count
  // runs on.
  void reset();

  // The frame loop's inputs before a slice: the command byte from the I/O
  // board's output bytes, the A/D input from the wheel's analog word.
  void set_inputs(std::span<const uint8_t> outputs, uint32_t first_output, uint16_t analog);
  // Steps until the cycle count reaches `target`; the last step may end past it.
  void run(uint64_t target);
  // The frame loop's share of a slice of master cycles (remainder carried).
  void run_master(uint32_t master_cycles, uint32_t master_clock);

  // Clamped 128 - motor: the wheel's force.
  int wheel_force() const;

  void save_block(Block& out);
  // The turn state starts over.
  void load_block(const Block& in);

  // Z80Bus.
  uint8_t read(uint16_t address) override;
  void write(uint16_t address, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;
  uint8_t acknowledge() override;

  uint8_t program[rom_size];
  Block state = {};
  Z80 z80{this};
  uint8_t adc_input = 0x80;
  bool turns = true;
  uint64_t skipped_time = 0;  // T-states passed over by idle-loop skipping
  uint64_t target = 0;        // run_master's slice end
  uint64_t remainder = 0;     // of run_master's conversion

 private:
  struct StepRecord {
    Z80::Registers registers;
    uint64_t offset;  // T-states from the trip's start
    uint32_t r_advance;  // R's growth from the trip's start
    uint8_t values[max_watched];
  };

  void timer_write(unsigned channel, uint8_t value);
  bool timer_cascaded() const;
  uint64_t timer_period() const;
  void port_access();
  void power_on();
  void restart_watch();
  void record_step();
  void after_step();
  void skip(uint64_t limit);

  // The turn state: a snapshot at the loop's head, one trip recorded, then
  // the trips passed over up to the next event the loop could see.
  Z80::Registers snapshot_ = {};
  uint64_t start_time_ = 0;
  uint32_t steps_ = 0;
  bool aborted_ = false;
  bool recording_ = false;
  bool armed_ = false;
  uint32_t watched_count_ = 0;
  uint16_t watched_address_[max_watched] = {};
  uint8_t watched_value_[max_watched] = {};
  uint32_t loop_steps_ = 0;
  uint64_t loop_time_ = 0;
  uint32_t r_step_ = 0;
  uint32_t position_ = 0;
  StepRecord records_[max_steps] = {};
};

static_assert(sizeof(Drive838_13366::Block) == 8264);
static_assert(offsetof(Drive838_13366::Block, ram) == 38);
static_assert(offsetof(Drive838_13366::Block, cycles) == 8232);
static_assert(offsetof(Drive838_13366::Block, timer_control) == 8248);
static_assert(offsetof(Drive838_13366::Block, command) == 8254);
static_assert(offsetof(Drive838_13366::Block, motor) == 8260);

// NOT of the eight outputs first_output to first_output + 7 (counted from 1;
// output k from 0 is bit 0x80 >> (k mod 8) of byte k / 8; beyond the bytes 0).
uint8_t drive_command(std::span<const uint8_t> outputs, uint32_t first_output);

// The drive board's switch byte into the cabinet poll: its inverted bits 0-3
// become bits 7-4 of player 1's word, bits 4-7 bits 7-4 of player 2's.
void fold_drive_switches(CabinetInputs& inputs, uint8_t switch_flags);

}  // namespace vesk
