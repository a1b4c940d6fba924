#include "io/tmp90ph44.h"

#include <algorithm>
#include <cstring>

#include "common/services.h"

namespace vesk {

namespace {

// Special function register indices (address - 0xFFC0).
enum : unsigned {
  sfr_port5 = 0x0A,
  sfr_port6 = 0x0B,
  sfr_port7 = 0x0C,
  sfr_port67_direction = 0x0D,
  sfr_watchdog_mode = 0x12,
  sfr_watchdog_control = 0x13,
  sfr_timer0 = 0x14,
  sfr_timer_clock01 = 0x18,
  sfr_timer_clock23 = 0x19,
  sfr_timer_run = 0x1C,
  sfr_serial_mode = 0x26,
  sfr_serial_status = 0x27,
  sfr_serial_buffer = 0x28,
  sfr_serial_control = 0x29,
  sfr_request_clear = 0x2A,
  sfr_request_flags = 0x2B,
  sfr_ad_mode = 0x2F,
  sfr_ad_result = 0x30,
  sfr_enable_low = 0x34,
  sfr_enable_high = 0x35,
};

constexpr uint64_t clock_divisors[4] = {0, 4, 64, 1024};

[[noreturn]] void refuse(const char* what, unsigned value) {
  fatal("TMP90PH44: %s %02X, which is not known", what, value);
}

}  // namespace

Tmp90ph44::Tmp90ph44(Tmp90ph44Board* board, std::span<const uint8_t> program) : board(board) {
  memset(rom, 0xFF, sizeof rom);
  if (!program.empty()) memcpy(rom, program.data(), std::min<size_t>(program.size(), sizeof rom));
  reset();
}

void Tmp90ph44::reset() {
  rx_buffer = 0;
  rx_full = false;
  serial_status = 0;
  memset(sfr, 0, sizeof sfr);
  sfr[sfr_watchdog_mode] = 0x80;  // on, 2^13 states
  sfr[0x06] = 0xFF;               // port 3's latch
  prescaler = 0;
  memset(timer_counts, 0, sizeof timer_counts);
  watchdog_count = 0;
  transmit_countdown = -1;
  transmit_byte = 0;
  requests = 0;
  states = 0;
  peripheral_time = 0;
  cpu.reset();
  watch = Watch::off;
  history_count = 0;
  for (Cooling& c : cooling) c = Cooling();
  spoiled = failed = false;
  update_next_event();
}

// Memory map ------------------------------------------------------------------

uint8_t Tmp90ph44::read(uint16_t address) {
  if (address < rom_size) return rom[address];
  if (address >= sfr_base) return read_sfr(address - sfr_base);
  if (address >= ram_base) return ram[address - ram_base];
  if (watch != Watch::off) fail();
  return board->read_external(address);
}

void Tmp90ph44::write(uint16_t address, uint8_t value) {
  if (address < rom_size) return;
  if (address >= sfr_base) {
    if (watch != Watch::off) fail();
    write_sfr(address - sfr_base, value);
    return;
  }
  if (address >= ram_base) {
    uint8_t& b = ram[address - ram_base];
    if (b != value && watch != Watch::off) spoil();
    b = value;
    return;
  }
  if (watch != Watch::off) fail();
  board->write_external(address, value);
}

// Special function registers ----------------------------------------------------

void Tmp90ph44::note_port(unsigned port, uint8_t value) {
  if (watch != Watch::watching) return;
  const uint8_t bit = static_cast<uint8_t>(1u << port);
  if ((ports_read & bit) && port_values[port] != value) fail();
  ports_read |= bit;
  port_values[port] = value;
}

void Tmp90ph44::note_channel(unsigned channel, uint8_t value) {
  if (watch != Watch::watching) return;
  const uint8_t bit = static_cast<uint8_t>(1u << channel);
  if ((channels_read & bit) && channel_values[channel] != value) fail();
  channels_read |= bit;
  channel_values[channel] = value;
}

uint8_t Tmp90ph44::read_sfr(unsigned index) {
  switch (index) {
    case 0x00: case 0x02: case 0x04: case 0x06: case 0x08: {
      const unsigned port = index / 2;
      const uint8_t control = sfr[index + 1];
      const uint8_t pins = board->read_port(port);
      note_port(port, pins);
      return static_cast<uint8_t>((sfr[index] & control) | (pins & ~control));
    }
    case sfr_port6: case sfr_port7: {
      const unsigned port = index == sfr_port6 ? 6 : 7;
      const uint8_t direction =
          static_cast<uint8_t>(port == 6 ? sfr[sfr_port67_direction] & 0x0F : sfr[sfr_port67_direction] >> 4);
      const uint8_t pins = board->read_port(port);
      note_port(port, pins);
      return static_cast<uint8_t>(((pins & ~direction) | (sfr[index] & direction)) & 0x0F);
    }
    case sfr_serial_status: {
      const uint8_t v = static_cast<uint8_t>((sfr[index] & 0xE3) | serial_status);
      // Reading clears the bits: a loop that reads them set changes the chip.
      if (serial_status && watch != Watch::off) spoil();
      serial_status = 0;
      return v;
    }
    case sfr_serial_buffer:
      if (rx_full && watch != Watch::off) spoil();
      rx_full = false;
      return rx_buffer;
    case sfr_request_flags:
      return static_cast<uint8_t>(requests >> 3);
    case sfr_ad_result: case sfr_ad_result + 1: case sfr_ad_result + 2: case sfr_ad_result + 3: {
      if (sfr[sfr_ad_mode] != 0xF7) refuse("A/D mode", sfr[sfr_ad_mode]);
      const unsigned channel = index - sfr_ad_result;
      const uint8_t v = board->read_analog(channel);
      note_channel(channel, v);
      return v;
    }
    default:
      return sfr[index];
  }
}

void Tmp90ph44::check_timer_clocks() {
  for (unsigned t = 0; t < 4; ++t) {
    if (!(sfr[sfr_timer_run] & (1u << t))) continue;
    const uint8_t clocks = sfr[sfr_timer_clock01 + t / 2];
    if (((clocks >> ((t & 1) * 2)) & 3) == 0) refuse("timer clock", clocks);
  }
}

void Tmp90ph44::write_sfr(unsigned index, uint8_t value) {
  advance();
  switch (index) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04:
    case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: {
      sfr[index] = value;
      const unsigned latch = index & ~1u;
      board->write_port(index / 2, sfr[latch], sfr[latch + 1]);
      break;
    }
    case sfr_port5:
      sfr[index] = value;
      board->write_port(5, value, 0xC0);
      break;
    case sfr_port6:
      sfr[index] = value;
      board->write_port(6, value & 0x0F, sfr[sfr_port67_direction] & 0x0F);
      break;
    case sfr_port7:
      sfr[index] = value;
      board->write_port(7, value & 0x0F, sfr[sfr_port67_direction] >> 4);
      break;
    case sfr_port67_direction:
      sfr[index] = value;
      board->write_port(6, sfr[sfr_port6] & 0x0F, value & 0x0F);
      board->write_port(7, sfr[sfr_port7] & 0x0F, value >> 4);
      break;
    case sfr_watchdog_control:
      // Only the clear code acts; nothing is stored.
      if (value == 0x4E) watchdog_count = 0;
      break;
    case sfr_timer_clock01: case sfr_timer_clock23:
      if (value > 15) refuse("timer mode", value);
      sfr[index] = value;
      check_timer_clocks();
      break;
    case sfr_timer_run: {
      const uint8_t stopped = static_cast<uint8_t>(sfr[index] & ~value);
      sfr[index] = value;
      for (unsigned t = 0; t < 4; ++t)
        if (stopped & (1u << t)) timer_counts[t] = 0;
      if (stopped & 0x20) prescaler = 0;
      check_timer_clocks();
      break;
    }
    case sfr_serial_buffer:
      if (transmit_countdown >= 0) refuse("byte written while one is being sent:", value);
      transmit_byte = value;
      transmit_countdown = transmit_states;
      break;
    case sfr_request_clear:
      sfr[index] = value;
      requests &= ~(1u << (value & 31));
      break;
    default:
      sfr[index] = value;
      break;
  }
  update_next_event();
}

// Peripherals ---------------------------------------------------------------------

void Tmp90ph44::advance() {
  const uint64_t e = states - peripheral_time;
  if (e == 0) return;
  peripheral_time = states;
  const uint8_t run = sfr[sfr_timer_run];
  if (run & 0x20) {
    for (unsigned t = 0; t < 4; ++t) {
      if (!(run & (1u << t))) continue;
      const uint64_t v = clock_divisors[(sfr[sfr_timer_clock01 + t / 2] >> ((t & 1) * 2)) & 3];
      if (v == 0) continue;
      const uint64_t ticks = (prescaler + e) / v - prescaler / v;
      const uint64_t period = sfr[sfr_timer0 + t] ? sfr[sfr_timer0 + t] : 256;
      const uint64_t total = timer_counts[t] + ticks;
      if (total >= period) {
        if (t == 1) requests |= request_timer1;
        if (t == 3) requests |= request_timer3;
      }
      timer_counts[t] = static_cast<uint32_t>(total % period);
    }
    prescaler += e;
  }
  const uint8_t mode = sfr[sfr_watchdog_mode];
  if (mode & 0x80) {
    const uint64_t period = 1ull << (13 + 2 * ((mode >> 5) & 3));
    const uint64_t count = watchdog_count + e;
    if (count >= period) requests |= request_watchdog;
    watchdog_count = static_cast<uint32_t>(count % period);
  }
  if (transmit_countdown >= 0) {
    transmit_countdown -= static_cast<int64_t>(e);
    if (transmit_countdown < 0) {
      const unsigned nibble = sfr[sfr_serial_mode] & 0x0F;
      if (sfr[sfr_serial_control] != 2 || nibble != 9) refuse("serial mode", sfr[sfr_serial_control] * 16u + nibble);
      transmit_countdown = -1;
      board->send_serial(transmit_byte);
      requests |= request_transmit;
    }
  }
}

void Tmp90ph44::update_next_event() {
  uint64_t next = none;
  const uint8_t mode = sfr[sfr_watchdog_mode];
  if (mode & 0x80) next = states + ((1ull << (13 + 2 * ((mode >> 5) & 3))) - watchdog_count);
  if (transmit_countdown >= 0) next = std::min(next, states + static_cast<uint64_t>(transmit_countdown) + 1);
  const uint8_t run = sfr[sfr_timer_run];
  if (run & 0x20) {
    for (unsigned t : {1u, 3u}) {
      if (!(run & (1u << t))) continue;
      const uint64_t v = clock_divisors[(sfr[sfr_timer_clock01 + t / 2] >> ((t & 1) * 2)) & 3];
      if (v == 0) continue;
      const uint64_t period = sfr[sfr_timer0 + t] ? sfr[sfr_timer0 + t] : 256;
      const uint64_t needed = period - timer_counts[t];
      const uint64_t at = (prescaler / v + needed) * v;
      next = std::min(next, states + (at - prescaler));
    }
  }
  next_event = next;
}

void Tmp90ph44::restart_after_load() {
  peripheral_time = states;
  watch = Watch::off;
  history_count = 0;
  for (Cooling& c : cooling) c = Cooling();
  spoiled = failed = false;
  update_next_event();
}

void Tmp90ph44::receive(uint8_t value) {
  // A byte changes what a replayed loop may see.
  end_watch(false);
  if (!(sfr[sfr_serial_mode] & 0x20)) return;
  if (rx_full) {
    serial_status |= 0x10;
    return;
  }
  rx_buffer = value;
  rx_full = true;
  requests |= request_receive;
}

uint16_t Tmp90ph44::acknowledge(bool enabled) {
  if (!enabled || requests == 0) return 0;
  auto take = [this](uint32_t bit, uint16_t vector) {
    requests &= ~bit;
    return vector;
  };
  if (requests & request_watchdog) return take(request_watchdog, 0x0020);
  const uint8_t high = sfr[sfr_enable_high];
  if ((requests & request_timer1) && (high & 0x04)) return take(request_timer1, 0x0028);
  if ((requests & request_timer3) && (high & 0x01)) return take(request_timer3, 0x0038);
  if ((high & 0x48) == 0x48 && (sfr[sfr_enable_low] & 0x0C) == 0x0C) {
    if (requests & request_receive) return take(request_receive, 0x0060);
    if (requests & request_transmit) return take(request_transmit, 0x0068);
  }
  return 0;
}

// Running and the loop watch --------------------------------------------------------

void Tmp90ph44::run(uint64_t count) {
  const uint64_t stop = states + count;
  if (!turns) {
    while (states < stop) {
      states += cpu.step();
      if (states >= next_event) {
        advance();
        update_next_event();
      }
    }
    return;
  }
  if (watch == Watch::confirmed) {
    if (replay_holds())
      skip_idle(stop);
    else
      end_watch(false);
  }
  while (states < stop) {
    if (watch == Watch::watching) {
      steps[watch_count].offset = states - watch_base;
      steps[watch_count].regs = cpu.regs;
    }
    spoiled = failed = false;
    states += cpu.step();
    const bool event = states >= next_event;
    if (event) {
      advance();
      update_next_event();
    }
    after_step(event, stop);
  }
}

void Tmp90ph44::end_watch(bool cool) {
  if (cool && watch != Watch::off) {
    Cooling& c = cooling[head & 15];
    c.target = head;
    c.until = states + cool_states;
  }
  watch = Watch::off;
}

bool Tmp90ph44::replay_holds() { return cpu.regs == steps[position].regs && inputs_hold(); }

bool Tmp90ph44::inputs_hold() {
  for (unsigned p = 0; p < 8; ++p)
    if ((ports_read & (1u << p)) && board->read_port(p) != port_values[p]) return false;
  for (unsigned c = 0; c < 4; ++c)
    if ((channels_read & (1u << c)) && board->read_analog(c) != channel_values[c]) return false;
  return true;
}

void Tmp90ph44::after_step(bool event, uint64_t stop) {
  const bool interrupt = cpu.last_step == Tlcs90::Step::interrupt;
  if (watch != Watch::off) {
    if (failed) {
      end_watch(true);
    } else if (interrupt || spoiled || event) {
      end_watch(false);
    } else if (watch == Watch::confirmed) {
      position = position + 1 == loop_length ? 0 : position + 1;
      if (cpu.regs.pc != steps[position].regs.pc) end_watch(false);
      return;
    } else {
      ++watch_count;
      if (cpu.regs.pc == head) {
        if (!(cpu.regs == steps[0].regs)) {
          end_watch(true);
        } else if (!inputs_hold()) {
          // The inputs changed between two runs inside the pass.
          end_watch(false);
        } else {
          loop_length = watch_count;
          loop_states = states - watch_base;
          position = 0;
          watch = Watch::confirmed;
          skip_idle(stop);
        }
      } else if (watch_count >= watch_steps) {
        end_watch(true);
      }
      return;
    }
  }
  if (interrupt || cpu.last_step != Tlcs90::Step::instruction) return;
  const uint16_t from = cpu.instruction_pc;
  const uint16_t to = cpu.regs.pc;
  if (to > from || from >= rom_size) return;
  const Tlcs90::Decoded& d = cpu.decoded[from];
  if (d.length == 0) return;
  if (d.operation == Tlcs90::Op::jp || d.operation == Tlcs90::Op::jr || d.operation == Tlcs90::Op::jrl ||
      d.operation == Tlcs90::Op::djnz)
    backward_jump(to);
}

void Tmp90ph44::backward_jump(uint16_t target) {
  bool seen = false;
  for (uint32_t i = 0; i < history_count; ++i) seen |= history[i] == target;
  // Newest first; the oldest drops out.
  if (history_count < 8) ++history_count;
  memmove(history + 1, history, (history_count - 1) * sizeof history[0]);
  history[0] = target;
  if (!seen) return;
  const Cooling& c = cooling[target & 15];
  if (c.target == target && states < c.until) return;
  watch = Watch::watching;
  head = target;
  watch_base = states;
  watch_count = 0;
  ports_read = channels_read = 0;
}

void Tmp90ph44::skip_idle(uint64_t stop) {
  const uint64_t target = std::min(stop, next_event);
  if (target <= states) return;
  const uint64_t d = target - states - 1;
  const uint64_t e = d + steps[position].offset;
  const uint64_t f = e % loop_states;
  uint32_t landing = 0;
  for (uint32_t i = 1; i < loop_length && steps[i].offset <= f; ++i) landing = i;
  const uint64_t skip = d - (f - steps[landing].offset);
  states += skip;
  skipped_states += skip;
  cpu.regs = steps[landing].regs;
  position = landing;
}

}  // namespace vesk
