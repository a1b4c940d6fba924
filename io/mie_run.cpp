// The MIE's run loop and its loop watch. The MIE program spends most of its
// time in polling loops on the UART's line status and in delay loops, with
// its interrupts masked; the watch recognises a trip that changes nothing the
// loop can see and passes over the trips up to the next event the loop could
// see, leaving registers, R, the cycle count and the serial port exactly as
// stepping would.
#include <algorithm>
#include <cstddef>

#include "io/mie.h"

namespace vesk {
namespace {

// Flag bits of F.
constexpr uint8_t flag_s = 0x80, flag_z = 0x40, flag_pv = 0x04, flag_c = 0x01;

// What one instruction of a counted loop reads and writes. Registers by
// operand number: bit 0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A.
struct Kind {
  bool allowed = false;
  uint8_t reads = 0, writes = 0;
  uint8_t flags_read = 0, flags_written = 0;
  int8_t decrements = -1;  // DEC r: r
  bool djnz = false;
  bool z_branch = false;  // JR or JP on Z/NZ
};

constexpr uint8_t reg_bit(unsigned r) { return static_cast<uint8_t>(1u << r); }

Kind classify(uint8_t op, uint8_t next) {
  Kind k;
  k.allowed = true;
  const unsigned r = op & 7, y = (op >> 3) & 7;
  if (op == 0x00 || op == 0x18 || op == 0xC3) return k;  // NOP, JR e, JP nn
  if ((op & 0xC7) == 0x04 && y != 6) {  // INC r
    k.reads = k.writes = reg_bit(y);
    k.flags_written = 0xFE;
    return k;
  }
  if ((op & 0xC7) == 0x05 && y != 6) {  // DEC r
    k.reads = k.writes = reg_bit(y);
    k.flags_written = 0xFE;
    k.decrements = static_cast<int8_t>(y);
    return k;
  }
  if (op == 0x10) {  // DJNZ
    k.reads = k.writes = reg_bit(0);
    k.djnz = true;
    return k;
  }
  if (op == 0x20 || op == 0x28) {
    k.flags_read = flag_z;
    k.z_branch = true;
    return k;
  }
  if (op == 0x30 || op == 0x38) {
    k.flags_read = flag_c;
    return k;
  }
  if ((op & 0xC7) == 0xC2) {  // JP cc,nn
    static constexpr uint8_t tested[4] = {flag_z, flag_c, flag_pv, flag_s};
    k.flags_read = tested[y >> 1];
    k.z_branch = y < 2;
    return k;
  }
  if (op == 0xDB) {  // IN A,(n)
    k.reads = k.writes = reg_bit(7);
    return k;
  }
  if (op == 0x3A) {  // LD A,(nn)
    k.writes = reg_bit(7);
    return k;
  }
  if (op >= 0x40 && op < 0x80 && op != 0x76 && r != 6 && y != 6) {  // LD r,r'
    k.reads = reg_bit(r);
    k.writes = reg_bit(y);
    return k;
  }
  if ((op >= 0x80 && op < 0xC0 && r != 6) || (op & 0xC7) == 0xC6) {  // ALU A,r / ALU A,n
    k.reads = reg_bit(7);
    if (op < 0xC0) k.reads |= reg_bit(r);
    if (y == 1 || y == 3) k.flags_read = flag_c;
    if (y != 7) k.writes = reg_bit(7);
    k.flags_written = 0xFF;
    return k;
  }
  if (op == 0xCB && next >= 0x40 && next < 0x80 && (next & 7) != 6) {  // BIT n,r
    k.reads = reg_bit(next & 7);
    k.flags_written = 0xFE;
    return k;
  }
  k.allowed = false;
  return k;
}

static_assert(offsetof(Z80::Registers, B) == 2 && offsetof(Z80::Registers, L) == 7);

uint8_t* counter_register(Z80& z, unsigned counter) {
  uint8_t* const regs[6] = {&z.B, &z.C, &z.D, &z.E, &z.H, &z.L};
  return regs[counter];
}

}  // namespace

void Mie::end_replay() {
  if (!watch_.replay) return;
  watch_.replay = false;
  resnap_ = true;
}

uint32_t Mie::run(uint32_t limit) {
  Watch& w = watch_;
  line_offset = 0;
  uint32_t done = 0;
  resnap_ = false;
  w.interval = 4;
  w.backoff_count = 0;
  take_snapshot(done);

  const bool active = turns && trace_file == nullptr;
  if (active && w.replay && !(held && (interrupt_mask & 0x40))) {
    // A loop confirmed in an earlier run goes on while the chip is still in it.
    const Step& at = w.trip[w.position];
    Z80::Registers now;
    z80.save_registers(now);
    now.R = at.registers.R;
    if (now == at.registers && (!w.replay_lsr_polled || line_status() == w.replay_lsr))
      fast_forward(done, limit);
    else
      w.replay = false;
  }

  while (done < limit) {
    if (held && (interrupt_mask & 0x40)) {
      advance_serial(limit - done);
      return limit;
    }
    const bool watching = active && !w.replay && (interrupt_mask & 0xBF) == 0;
    // Most steps are neither at the snapshot's PC nor due for a new snapshot.
    if (watching && (z80.PC == w.snapshot.PC || w.watch_pc >= 0 || w.stale || w.since_head >= w.interval))
      watch_before_step(done, limit);
    if (trace_pending && z80.PC == trace_start) {
      z80.trace = trace_file;
      trace_pending = false;
      tracing_ = true;
    }
    update_int_line();
    const uint32_t t = z80.step();
    if (tracing_ && --trace_steps == 0) {
      z80.trace = nullptr;
      tracing_ = false;
    }
    done += t;
    advance_serial(t);
    if (resnap_) {
      resnap_ = false;
      take_snapshot(done);
    } else if (w.replay) {
      if (++w.position == w.length) w.position = 0;
    } else if (watching) {
      count_step(done);
    } else {
      w.stale = true;
    }
  }
  return done;
}

void Mie::take_snapshot(uint32_t done) {
  Watch& w = watch_;
  z80.save_registers(w.snapshot);
  w.at = done;
  w.io = false;
  w.lsr_polled = false;
  w.lsr = line_status();
  z80.r_read = false;
  w.steps = 0;
  w.since_head = 0;
  w.watch_pc = -1;
  w.stale = false;
  w.full = false;
  w.record[0].offset = 0;
  w.record[0].registers = w.snapshot;
}

void Mie::count_step(uint32_t done) {
  Watch& w = watch_;
  ++w.steps;
  ++w.since_head;
  if (w.steps < 64) {
    Step& s = w.record[w.steps];
    s.offset = done - w.at;
    if (w.full)
      z80.save_registers(s.registers);
    else
      s.registers.PC = z80.PC;
  }
}

void Mie::watch_before_step(uint32_t& done, uint32_t limit) {
  Watch& w = watch_;
  if (w.stale) {
    take_snapshot(done);
    return;
  }
  const uint16_t pc = z80.PC;
  if (w.watch_pc >= 0) {
    if (pc == w.watch_pc) {
      take_snapshot(done);
      return;
    }
  } else if (pc == w.snapshot.PC && done != w.at) {
    w.since_head = 0;
    if (w.backoff_count != 0) {
      --w.backoff_count;
      return;
    }
    examine(done, limit);
    return;
  }
  if (w.since_head >= w.interval) {
    w.interval = std::min<uint32_t>(w.interval * 2, 1024);
    take_snapshot(done);
  }
}

void Mie::skip(uint32_t& done, uint32_t cycles) {
  if (cycles == 0) return;
  done += cycles;
  skipped_cycles += cycles;
  advance_serial(cycles);
}

uint32_t Mie::next_target(uint32_t done, uint32_t limit, bool lsr_polled, bool& serial) const {
  serial = false;
  if (!lsr_polled) return limit;
  bool any = false;
  uint64_t units = 0;
  if (tx_remaining > 0) {
    units = tx_remaining;
    any = true;
  } else if (tx_count > 0) {
    any = true;
  }
  if (reply_index < reply_length && (!any || reply_wait < units)) {
    units = reply_wait;
    any = true;
  }
  if (!any) return limit;
  const uint64_t t = done + (units + cycle_units - 1) / cycle_units + 1;
  if (t >= limit) return limit;
  serial = true;
  return static_cast<uint32_t>(t);
}

void Mie::examine(uint32_t& done, uint32_t limit) {
  Watch& w = watch_;
  Z80::Registers now;
  z80.save_registers(now);
  const uint32_t cycles = done - w.at;
  bool ok = !w.io && !z80.r_read && (!w.lsr_polled || line_status() == w.lsr);
  bool equal = false;
  int counter = -1;
  if (ok) {
    Z80::Registers a = now;
    a.R = w.snapshot.R;
    if (a == w.snapshot) {
      equal = true;
    } else {
      // One byte of B to L apart (the record lays them out at 2 to 7).
      const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
      const uint8_t* y = reinterpret_cast<const uint8_t*>(&w.snapshot);
      int differing = -1;
      for (unsigned i = 0; i < sizeof a; ++i) {
        if (x[i] == y[i]) continue;
        if (differing >= 0 || i < 2 || i > 7) {
          differing = -2;
          break;
        }
        differing = static_cast<int>(i);
      }
      if (differing >= 0) counter = differing - 2;
      ok = counter >= 0;
    }
  }
  if (ok) {
    const uint8_t growth = static_cast<uint8_t>((now.R - w.snapshot.R) & 0x7F);
    if (equal && w.steps > 64) {
      bool serial;
      const uint32_t target = next_target(done, limit, w.lsr_polled, serial);
      const uint32_t budget = target > done + 1 ? target - done - 1 : 0;
      const uint32_t trips = budget / cycles;
      if (trips != 0) {
        z80.R = static_cast<uint8_t>((z80.R & 0x80) | ((z80.R + trips * growth) & 0x7F));
        skip(done, trips * cycles);
        w.backoff_exponent = 0;
      }
      take_snapshot(done);
      return;
    }
    if (equal) {
      if (!w.full) {
        // The steps of a trip are kept whole only from here: the next trip
        // is the same one, recorded.
        take_snapshot(done);
        w.full = true;
        return;
      }
      std::copy(w.record, w.record + w.steps, w.trip);
      w.replay = true;
      w.length = w.steps;
      w.cycles = cycles;
      w.growth = growth;
      w.position = 0;
      w.replay_lsr_polled = w.lsr_polled;
      w.replay_lsr = w.lsr;
      w.backoff_exponent = 0;
      fast_forward(done, limit);
      return;
    }
    if (counter_loop(static_cast<unsigned>(counter), growth, cycles, done, limit)) return;
  }
  w.backoff_exponent = std::min<uint32_t>(w.backoff_exponent + 1, 6);
  w.backoff_count = (1u << w.backoff_exponent) - 1;
  take_snapshot(done);
}

void Mie::analyse_counter_loop(unsigned counter, uint32_t n) {
  Watch::Analysis& a = watch_.analysis;
  a.valid = true;
  a.ok = false;
  a.n = n;
  a.counter = counter;
  a.low = 0xFFFF;
  a.high = 0;
  for (uint32_t i = 0; i < n; ++i) {
    a.pcs[i] = watch_.record[i].registers.PC;
    a.low = std::min(a.low, a.pcs[i]);
    a.high = std::max<uint16_t>(a.high, static_cast<uint16_t>(a.pcs[i] + 1));
  }
  Kind kinds[64];
  int d = -1;
  for (uint32_t i = 0; i < n; ++i) {
    kinds[i] = classify(peek(a.pcs[i]), peek(static_cast<uint16_t>(a.pcs[i] + 1)));
    if (!kinds[i].allowed) return;
    if (d < 0 && (kinds[i].decrements == static_cast<int>(counter) || (kinds[i].djnz && counter == 0)))
      d = static_cast<int>(i);
  }
  if (d < 0) return;
  const bool is_dec = !kinds[d].djnz;
  if (is_dec && n < 2) return;
  const uint8_t bit = reg_bit(counter);
  // Walk the trip from the decrement: the counter is touched nowhere else,
  // and the DEC's flags go to the branch right after it and die before the
  // trip is over.
  uint8_t live = is_dec ? 0xFE : 0;
  uint32_t last_overwrite = 0;
  for (uint32_t p = 1; p < n; ++p) {
    const Kind& k = kinds[(static_cast<uint32_t>(d) + p) % n];
    if ((k.reads | k.writes) & bit) return;
    if (is_dec && p == 1) {
      if (!k.z_branch) return;
    } else if (k.flags_read & live) {
      return;
    }
    if (live & k.flags_written) {
      live &= static_cast<uint8_t>(~k.flags_written);
      if (live == 0) last_overwrite = p;
    }
  }
  if (live != 0) return;
  a.ok = true;
  a.is_dec = is_dec;
  a.decrement = static_cast<uint32_t>(d);
  a.last_overwrite = last_overwrite;
}

bool Mie::counter_loop(unsigned counter, uint8_t growth, uint32_t cycles, uint32_t& done, uint32_t limit) {
  Watch& w = watch_;
  const uint32_t n = w.steps;
  if (n < 1 || n > 64) return false;
  Watch::Analysis& a = w.analysis;
  bool known = a.valid && a.n == n && a.counter == counter;
  for (uint32_t i = 0; known && i < n; ++i) known = a.pcs[i] == w.record[i].registers.PC;
  if (!known) analyse_counter_loop(counter, n);
  if (!a.ok) return false;
  // A snapshot taken while the DEC's flags are alive holds flags of one
  // particular count: start the next one at the decrement.
  const uint32_t pos0 = (n - a.decrement) % n;
  if (a.is_dec && pos0 >= 1 && pos0 <= a.last_overwrite) {
    w.watch_pc = a.pcs[a.decrement];
    return true;
  }
  // The counter now holds what the last decrement left; the trips passed over
  // must each leave it non-zero, as the trip seen did.
  uint8_t* c = counter_register(z80, counter);
  const uint32_t left = *c == 0 ? 0 : *c - 1u;
  bool serial;
  const uint32_t target = next_target(done, limit, w.lsr_polled, serial);
  const uint32_t budget = target > done + 1 ? target - done - 1 : 0;
  const uint32_t trips = std::min(budget / cycles, left);
  if (trips != 0) {
    *c = static_cast<uint8_t>(*c - trips);
    z80.R = static_cast<uint8_t>((z80.R & 0x80) | ((z80.R + trips * growth) & 0x7F));
    skip(done, trips * cycles);
    w.backoff_exponent = 0;
  }
  take_snapshot(done);
  return true;
}

void Mie::fast_forward(uint32_t& done, uint32_t limit) {
  Watch& w = watch_;
  bool serial;
  const uint32_t target = next_target(done, limit, w.replay_lsr_polled, serial);
  if (target <= done + 1) {
    if (serial) {
      w.replay = false;
      take_snapshot(done);
    }
    return;
  }
  const uint32_t budget = target - done - 1;
  const Step& at = w.trip[w.position];
  const uint64_t e = static_cast<uint64_t>(budget) + at.offset;
  const uint64_t f = e % w.cycles;
  uint32_t j = 0;
  for (uint32_t i = 1; i < w.length && w.trip[i].offset <= f; ++i) j = i;
  const Step& land = w.trip[j];
  const uint32_t passed = static_cast<uint32_t>(budget - (f - land.offset));
  const uint64_t trips = (e - f) / w.cycles;
  Z80::Registers r = land.registers;
  r.R = static_cast<uint8_t>((r.R & 0x80) | ((r.R + trips * w.growth + (z80.R - at.registers.R)) & 0x7F));
  z80.load_registers(r);
  w.position = j;
  skip(done, passed);
  if (serial) {
    w.replay = false;
    take_snapshot(done);
  }
}

}  // namespace vesk
