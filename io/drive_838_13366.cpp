/*
 * Emulates a drive board: a Z80 runs the given program, takes a command byte and an analog value
 * through its ports, and sets switch flags and a motor byte that the host reads back. run_master
 * turns host time into Z80 cycles and run steps the processor, raising an NMI when the timer falls
 * due. When turns is set, run also watches for idle loops: one trip is found, the next recorded,
 * and skip then jumps over further trips. Port accesses and the timer's NMI cancel this.
 */
#include "io/drive_838_13366.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vesk {

Drive838_13366::Drive838_13366(std::span<const uint8_t> drive_rom) {
  // A short ROM leaves 0xFF behind it and a long one is cut. The test for empty avoids a copy from
  // a span that may hold a null pointer.
  memset(program, 0xFF, sizeof program);
  if (!drive_rom.empty()) memcpy(program, drive_rom.data(), std::min<size_t>(drive_rom.size(), sizeof program));
  power_on();
}

void Drive838_13366::power_on() {
  // The cycle count outlives the reset, because target is an absolute time on the same scale.
  const uint64_t cycles = state.cycles;
  state = {};
  state.cycles = cycles;
  state.command = 0xFF;
  state.switch_flags = 0xFF;
  state.port_2a = 0xFF;
  state.port_2d = 0xFF;
  state.port_2e = 0xFF;
  state.motor = 0x80;
  adc_input = 0x80;
  // B to L and the alternate set start at 0.
  z80.load_registers(Z80::Registers{});
  z80.reset();
  z80.r_read = false;
  armed_ = false;
  position_ = 0;
  restart_watch();
}

void Drive838_13366::reset() {
  power_on();
  // Drops time still owed, so the board does not run to catch up after a reset.
  target = state.cycles;
  remainder = 0;
}

// Inputs and outputs -----------------------------------------------------

uint8_t drive_command(std::span<const uint8_t> outputs, uint32_t first_output) {
  // Outputs are numbered from 1, most significant bit first: with first_output 9, output 9 is bit
  // 7 of outputs[1] and becomes command bit 0. The result is inverted, so no output on gives 0xFF.
  // Number 0 is skipped, as k would wrap around.
  uint8_t b = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (first_output + i == 0) continue;
    const uint32_t k = first_output + i - 1;
    if (k / 8 < outputs.size() && (outputs[k / 8] & (0x80u >> (k % 8)))) b |= static_cast<uint8_t>(1u << i);
  }
  return static_cast<uint8_t>(~b);
}

void fold_drive_switches(CabinetInputs& inputs, uint8_t flags) {
  // The flags are active low, with player 0 in the low nibble: 0xFE sets bit 7 of that player's
  // switches. Bits other than 4 to 7 are kept.
  const uint8_t inverted = static_cast<uint8_t>(~flags);
  for (unsigned player = 0; player < 2; ++player) {
    const unsigned nibble = (inverted >> (4 * player)) & 0x0F;
    // Flag 0 of the nibble is bit 7, flag 3 bit 4.
    uint16_t bits = 0;
    for (unsigned f = 0; f < 4; ++f)
      if (nibble & (1u << f)) bits |= static_cast<uint16_t>(0x80u >> f);
    inputs.switches[player] = static_cast<uint16_t>((inputs.switches[player] & ~0x00F0u) | bits);
  }
}

void Drive838_13366::set_inputs(std::span<const uint8_t> outputs, uint32_t first_output, uint16_t analog) {
  state.command = drive_command(outputs, first_output);
  adc_input = static_cast<uint8_t>(analog >> 8);
}

// 0x80 is no force: 0x60 gives 32, and 0x00 gives 128, cut to 63.
int Drive838_13366::wheel_force() const { return std::clamp(128 - static_cast<int>(state.motor), -63, 63); }

// The Z80's bus ------------------------------------------------------------

uint8_t Drive838_13366::read(uint16_t address) {
  return address < ram_base ? program[address] : state.ram[address - ram_base];
}

void Drive838_13366::write(uint16_t address, uint8_t value) {
  if (address < ram_base) return;  // the program's EPROM
  uint8_t& cell = state.ram[address - ram_base];
  if (turns && !armed_ && !aborted_) {
    uint32_t i = 0;
    while (i < watched_count_ && watched_address_[i] != address) ++i;
    if (i == watched_count_) {
      // A loop that writes may still idle when it puts back what it wrote.
      if (!recording_ && watched_count_ < max_watched) {
        watched_address_[watched_count_] = address;
        // Keeps the value from before the loop's first write to this cell, which after_step
        // compares at the end of the trip. A trip being recorded may add no address, since its
        // earlier records would lack that value.
        watched_value_[watched_count_] = cell;
        ++watched_count_;
      } else {
        aborted_ = true;
      }
    }
  }
  cell = value;
}

void Drive838_13366::port_access() {
  // Port accesses have effects or results that a skipped trip would miss, so a loop with one is
  // not skipped.
  armed_ = false;
  aborted_ = true;
}

uint8_t Drive838_13366::in(uint16_t port) {
  port_access();
  switch (port & 0xFF) {
    case 0x24: case 0x25: case 0x26: case 0x27: {
      // The A/D converter's result, most significant bit first.
      if (state.adc_bits == 0) return 0;
      const uint8_t bit = state.adc_shift >> 7;
      state.adc_shift = static_cast<uint8_t>(state.adc_shift << 1);
      --state.adc_bits;
      return bit;
    }
    case 0x28:
      return state.command;
    case 0x2C:
      return 0;
    default:
      return 0xFF;
  }
}

void Drive838_13366::out(uint16_t port, uint8_t value) {
  port_access();
  switch (port & 0xFF) {
    case 0x10: case 0x11:
      timer_write(port & 1, value);
      break;
    case 0x24: case 0x27:
      state.adc_shift = 0x00;
      state.adc_bits = 8;
      break;
    case 0x26:
      state.adc_shift = 0x80;
      state.adc_bits = 8;
      break;
    case 0x25:
      // The input is latched here, so a later set_inputs cannot mix two values within one
      // conversion. The other ports load fixed values.
      state.adc_shift = adc_input;
      state.adc_bits = 8;
      break;
    case 0x29:
      state.switch_flags = value;
      break;
    case 0x2A:
      state.port_2a = value;
      // The motor follows the value while port 0x2E holds 0xFE, and is centred when that port is
      // 0xFF or has bit 3 clear. Otherwise it keeps its last value.
      if (state.port_2e == 0xFE)
        state.motor = value;
      else if (state.port_2e == 0xFF || !(state.port_2e & 0x08))
        state.motor = 0x80;
      break;
    case 0x2D:
      state.port_2d = value;
      break;
    case 0x2E:
      state.port_2e = value;
      break;
    default:
      break;
  }
}

uint8_t Drive838_13366::acknowledge() { return 0xFF; }

// The timer --------------------------------------------------------------
// Channel 0 in timer mode counts the clock through its prescaler; channel 1
// in counter mode counts channel 0's pulses and drives the NMI.

bool Drive838_13366::timer_cascaded() const {
  return (state.has_constant & 3) == 3 && !(state.timer_control[0] & 0x40) && (state.timer_control[1] & 0x40);
}

uint64_t Drive838_13366::timer_period() const {
  // A constant of 0 counts as 256: with prescaler 16, constants 0 and 10 give 256 * 16 * 10 =
  // 40960 cycles.
  const uint64_t prescaler = (state.timer_control[0] & 0x20) ? 256 : 16;
  const uint64_t c0 = state.timer_constant[0] ? state.timer_constant[0] : 256;
  const uint64_t c1 = state.timer_constant[1] ? state.timer_constant[1] : 256;
  return c0 * prescaler * c1;
}

void Drive838_13366::timer_write(unsigned n, uint8_t value) {
  const uint8_t bit = static_cast<uint8_t>(1u << n);
  // A byte that follows a control word with bit 2 set is the constant, whatever its bits, so this
  // test must come before the one for bit 0.
  if (state.expects_constant & bit) {
    state.timer_constant[n] = value;
    state.has_constant |= bit;
    state.expects_constant &= static_cast<uint8_t>(~bit);
  } else if (value & 0x01) {
    state.timer_control[n] = value;
    if (value & 0x02) state.has_constant &= static_cast<uint8_t>(~bit);
    if (value & 0x04) state.expects_constant |= bit;
  }
  // Every write starts a full period from now, or stops the timer with 0 while the channels are
  // not set up.
  state.timer_due = timer_cascaded() ? state.cycles + timer_period() : 0;
}

// Running --------------------------------------------------------------------

void Drive838_13366::run_master(uint32_t master_cycles, uint32_t master_clock) {
  // The remainder carries the fraction over, so no time is lost. With clock at a quarter of
  // master_clock, 10 master cycles give 2 ticks and carry half of one.
  const uint64_t total = static_cast<uint64_t>(master_cycles) * clock + remainder;
  const uint64_t ticks = total / master_clock;
  remainder = total % master_clock;
  if (ticks == 0) return;
  target += ticks;
  run(target);
}

void Drive838_13366::run(uint64_t until) {
  uint64_t& time = state.cycles;
  if (!turns) {
    // Whatever was recorded may not hold once the watch runs again.
    armed_ = false;
    aborted_ = true;
    while (time < until) {
      time += z80.step();
      if (state.timer_due && time >= state.timer_due) {
        z80.nmi_pending = true;
        state.timer_due = timer_cascaded() ? state.timer_due + timer_period() : 0;
      }
    }
    return;
  }
  while (time < until) {
    const uint64_t limit = state.timer_due && state.timer_due < until ? state.timer_due : until;
    if (armed_) {
      // skip stops short of the limit, and the step after it is really executed, so the timer and
      // the end of the run are met as without skipping.
      skip(limit);
      time += z80.step();
      if (++position_ == loop_steps_) position_ = 0;
    } else {
      if (recording_ && steps_ < max_steps) record_step();
      time += z80.step();
      after_step();
    }
    if (state.timer_due && time >= state.timer_due) {
      z80.nmi_pending = true;
      // Counts from the due time and not from now, so an instruction that overruns it does not
      // shift later pulses.
      state.timer_due = timer_cascaded() ? state.timer_due + timer_period() : 0;
      armed_ = false;
      aborted_ = true;
    }
  }
}

void Drive838_13366::restart_watch() {
  z80.save_registers(snapshot_);
  start_time_ = state.cycles;
  steps_ = 0;
  aborted_ = false;
  recording_ = false;
  watched_count_ = 0;
  z80.r_read = false;
}

void Drive838_13366::record_step() {
  StepRecord& r = records_[steps_];
  z80.save_registers(r.registers);
  r.offset = state.cycles - start_time_;
  if (steps_ == 0) {
    r.r_advance = 0;
  } else {
    const StepRecord& previous = records_[steps_ - 1];
    // R counts in 7 bits, so the difference is masked: from 0x7E to 0x01 is 3.
    r.r_advance = previous.r_advance + ((r.registers.R - previous.registers.R) & 0x7Fu);
  }
  for (uint32_t i = 0; i < watched_count_; ++i) r.values[i] = state.ram[watched_address_[i] - ram_base];
}

void Drive838_13366::after_step() {
  ++steps_;
  if (z80.PC != snapshot_.PC) {
    // Gives up a start point that the program does not come back to and tries from the present
    // one.
    if (steps_ > max_steps) restart_watch();
    return;
  }
  Z80::Registers now;
  z80.save_registers(now);
  const uint8_t r = now.R;
  // The low 7 bits of R move with each instruction and would spoil the comparison. A loop that
  // reads R is refused through r_read.
  now.R = static_cast<uint8_t>((r & 0x80) | (snapshot_.R & 0x7F));
  bool same = !aborted_ && !z80.r_read && steps_ <= max_steps && now == snapshot_;
  for (uint32_t i = 0; same && i < watched_count_; ++i)
    if (state.ram[watched_address_[i] - ram_base] != watched_value_[i]) same = false;
  if (!same) {
    restart_watch();
    return;
  }
  const uint64_t time = state.cycles;
  if (!recording_) {
    // The first trip back to an equal state: record the next one.
    loop_time_ = time - start_time_;
    loop_steps_ = steps_;
    r_step_ = (r - snapshot_.R) & 0x7Fu;
    snapshot_.R = r;
    start_time_ = time;
    steps_ = 0;
    recording_ = true;
    return;
  }
  // The recorded trip must match the first in steps, time and advance of R before skipping is
  // armed.
  if (steps_ == loop_steps_ && time - start_time_ == loop_time_) {
    const StepRecord& last = records_[loop_steps_ - 1];
    const uint32_t sum = last.r_advance + ((r - last.registers.R) & 0x7Fu);
    if ((sum & 0x7F) == r_step_) {
      armed_ = true;
      position_ = 0;
      r_step_ = sum;
      recording_ = false;
      return;
    }
  }
  restart_watch();
}

// Passes over whole trips and lands on the last recorded step that starts
// before `limit`, so that the next step is the one that reaches it.
void Drive838_13366::skip(uint64_t limit) {
  uint64_t& time = state.cycles;
  if (limit <= time) return;
  const StepRecord& here = records_[position_];
  // Time from the start of the current trip to the last cycle before limit. With a 20-cycle loop,
  // steps at 0, 7 and 14, time 100 at offset 0 and limit 165, span is 64 and rem 4: it lands on
  // step 0 at 160, and the next step reaches 167.
  const uint64_t span = limit - 1 - time + here.offset;
  const uint64_t rem = span % loop_time_;
  uint32_t j = loop_steps_ - 1;
  while (records_[j].offset > rem) --j;
  const uint64_t whole = span - rem;
  const uint64_t advance = whole - here.offset + records_[j].offset;
  if (advance == 0) return;
  const StepRecord& landing = records_[j];
  Z80::Registers regs = landing.registers;
  // Unsigned wrap-around keeps the sum right modulo 128.
  const uint64_t trips = whole / loop_time_;
  const uint64_t r = z80.R + trips * r_step_ - here.r_advance + landing.r_advance;
  regs.R = static_cast<uint8_t>((z80.R & 0x80) | (r & 0x7F));
  z80.load_registers(regs);
  for (uint32_t i = 0; i < watched_count_; ++i) state.ram[watched_address_[i] - ram_base] = landing.values[i];
  time += advance;
  skipped_time += advance;
  position_ = j;
}

// State ----------------------------------------------------------------------

void Drive838_13366::save_block(Block& out) {
  // The live registers are in z80, so they must be copied into state before it is handed out.
  z80.save_registers(state.registers);
  out = state;
}

void Drive838_13366::load_block(const Block& in) {
  state = in;
  z80.load_registers(state.registers);
  z80.r_read = false;
  armed_ = false;
  position_ = 0;
  // The records belong to the run before the load. The watch starts after the registers are
  // loaded, as it takes its snapshot from them.
  restart_watch();
}

}  // namespace vesk
