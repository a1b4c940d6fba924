// The loop fast-forward: records of loops seen through one trip, checked at
// every arrival at their head and applied as many whole trips at once as the
// slice and the timers allow. An idle loop's trips change nothing and are
// skipped whole; a polling loop's trips are replayed from the counter value
// the timer will show, to find the last trip that still goes round.
// The analysis that makes records is loop_analysis.cpp.
#include <algorithm>
#include <bit>
#include <cmath>

#include "sh4/loops.h"
#include "sh4/onchip.h"

namespace vesk {

using namespace sh4;

namespace {

static_assert(sizeof(Sh4Core::LogRecord) == 32);

inline uint32_t physical_page(uint32_t address) { return (address >> 12) & 0x1FFFF; }

inline uint32_t* words(Sh4::Registers& reg) { return &reg.r[0]; }

inline float as_float(uint32_t v) { return std::bit_cast<float>(v); }
inline bool is_number(uint32_t v) { return !std::isnan(as_float(v)); }
inline bool is_finite(uint32_t v) { return std::isfinite(as_float(v)); }
inline bool same_sign(uint32_t a, uint32_t b) { return ((a ^ b) >> 31) == 0; }

// A derived store can be replayed into memory: its page takes direct writes
// (or holds its write entry) and the store does not land on code of this
// generation.
bool derived_stores_possible(const Sh4Core& cpu, const Sh4Core::LoopRecord& record) {
  for (const Sh4Core::LoopStep& step : record.steps) {
    if (step.role != 4) continue;
    const uint32_t page = physical_page(step.address);
    if (step.address % step.size != 0) return false;
    if (cpu.writes_code(step.address, step.size)) return false;
    if (!cpu.write_pages[step.address >> 12] && !(step.address < 0xE0000000 && cpu.held_writes[page]))
      return false;
  }
  return true;
}

// The record still describes the CPU and its memory.
bool record_holds(Sh4Core& cpu, const Sh4Core::LoopRecord& record) {
  if (cpu.interrupt_pending || cpu.reg.run_state != Sh4::running) return false;
  if (!Sh4Core::same_registers(words(cpu.reg), record.registers, record.input_mask, cpu.known_loops_on)) return false;
  for (const Sh4Core::LoopRecord::CodeWord& code : record.code_words) {
    if (cpu.watch_on && (code.address & 0x1FFFFFFF) == cpu.watch_pc) return false;
    const uint32_t page = physical_page(code.address);
    if (const uint8_t* host = cpu.read_pages[page]) {
      uint16_t word;
      std::memcpy(&word, host + (code.address & 0xFFF), 2);
      if (word != code.word) return false;
    } else {
      uint64_t word = 0;
      if (!cpu.known_loops_on || !cpu.quiet[page]) return false;
      if (!cpu.bus->read(code.address & 0x1FFFFFFF, 2, &word) || uint16_t(word) != code.word) return false;
    }
  }
  for (const Sh4Core::LogRecord& read : record.reads)
    if (!cpu.memory_equals(read.address, read.size, read.value)) return false;
  for (const Sh4Core::LogRecord& write : record.writes)
    if (!cpu.memory_equals(write.address, write.size, write.value)) return false;
  for (const Sh4Core::LoopStep& step : record.steps)
    if (step.from_memory && !cpu.read_pages[step.address >> 12]) return false;
  return derived_stores_possible(cpu, record);
}

// Trip n of a polling record (trip 0 is the coming one, its TCNT read at t0
// showing c0) goes round like the coming one, and nothing it computes has
// wrapped on the way there. Leaves trip n's values in replay_n.
bool trip_holds(Sh4Core& cpu, const Sh4Core::LoopRecord& record, uint64_t t0, uint32_t c0, int64_t n) {
  const int channel = int(record.timer_channel);
  const uint64_t tn = t0 + uint64_t(n) * record.trip_cycles;
  if (cpu.tmu_running[channel] && tn > t0) {
    // The counter must not underflow and reload before that read.
    const uint32_t period = cpu.timer_divisor(channel);
    if (divide_by_period(tn, period) - divide_by_period(t0, period) > c0) return false;
  }
  if (!replay_trip(cpu, record, cpu.peek_tcnt(channel, tn), cpu.replay_n)) return false;
  for (size_t i = 0; i < record.steps.size(); i++) {
    const Sh4Core::LoopStep& step = record.steps[i];
    if (step.role != 2) continue;
    const Sh4Core::ReplayStep& at_n = cpu.replay_n.steps[i];
    const Sh4Core::ReplayStep& first = cpu.replay_first.steps[i];
    const uint32_t t = at_n.input, u = first.input, out_n = at_n.output, out_0 = first.output;
    const uint32_t other = first.other;
    const bool sign = same_sign(t, u);
    const bool numbers = is_number(t) && is_number(u) && is_number(out_n) && is_number(out_0);
    bool ok = false;
    switch (step.op_class) {
      case 1: ok = true; break;
      case 2: ok = sign && out_n == (t - u) + out_0; break;
      case 3: {
        const bool minuend = step.source == step.op.n;
        ok = sign && out_n == (minuend ? t - u : u - t) + out_0;
        break;
      }
      case 4:
      case 5: ok = sign && out_n == (u - t) + out_0; break;
      case 6: ok = sign && out_n == ((t - u) << step.shift) + out_0; break;
      case 7:
      case 8: ok = sign; break;
      case 9: {
        auto in_range = [](uint32_t v) {
          const float f = as_float(v);
          return !std::isnan(f) && f >= -2147483648.0f && f < 2147483648.0f;
        };
        ok = in_range(t) && in_range(u);
        break;
      }
      case 10:
      case 11:
      case 12: ok = is_finite(other) && numbers; break;
      case 13: ok = is_finite(other) && as_float(other) != 0.0f && numbers; break;
      case 14: ok = is_number(t) && is_number(u); break;
      case 15:
      case 16:
      case 17:
      case 18:
      case 19:
      case 20: ok = sign && out_n == out_0; break;
      case 21: ok = is_number(t) && is_number(u) && is_number(other) && out_n == out_0; break;
      default: ok = false; break;
    }
    if (!ok) return false;
  }
  return true;
}

// The slow write path's restoring of a parked write entry.
void restore_held_write(Sh4Core& cpu, uint32_t page) {
  cpu.set_write_entry(page, cpu.held_writes[page]);
  cpu.held_writes[page] = nullptr;
}

}  // namespace

bool Sh4Core::same_registers(const uint32_t* live, const uint32_t* recorded, uint64_t mask, bool loose) {
  for (int r = 0; r < loop_reg::count; r++) {
    const uint32_t w = loop_reg::word(r);
    if (((mask >> r) & 1) && live[w] != recorded[w]) return false;
  }
  // PC, GBR, VBR, DBR, SR, FPSCR.
  for (const uint32_t w : {16u, 18u, 19u, 20u, 26u, 69u})
    if (live[w] != recorded[w]) return false;
  if (std::memcmp(live + 52, recorded + 52, 16 * 4) != 0) return false;  // XF0-XF15
  if (loose) return true;
  // MACH, MACL, SPC, SSR, SGR, R0_BANK-R7_BANK.
  for (uint32_t w = 21; w <= 25; w++)
    if (live[w] != recorded[w]) return false;
  return std::memcmp(live + 28, recorded + 28, 8 * 4) == 0;
}

bool Sh4Core::fast_forward(uint32_t& head) {
  const uint32_t h = reg.pc;
  const auto found = std::find_if(loop_records.begin(), loop_records.end(),
                                  [h](const LoopRecord& record) { return record.registers[16] == h; });
  if (found != loop_records.end()) {
    const LoopUse use = use_loop_record(*this, *found, true);
    if (use != LoopUse::invalid) return use == LoopUse::applied;
    // No longer true of the code, the registers or memory: analyse it afresh.
    loop_records.erase(found);
    rebuild_known_loops(*this);
  } else if (const auto known = known_loops.find(h); known != known_loops.end()) {
    head = known->second;
    return false;
  }
  // Only sampled heads are analysed.
  if (head_from_analysis) return false;
  if (failed_heads.empty()) failed_heads.assign(failed_head_slots, FailedHead{1, 0, 0});
  FailedHead& failed = failed_heads[(h >> 1) & (failed_head_slots - 1)];
  if (failed.head == h && failed.wait > 0) {
    failed.wait--;
    return false;
  }
  bool applied = false;
  if (analyse_loop(*this, h, applied)) return applied;
  if (failed.head == h) {
    failed.interval = std::min(2 * failed.interval, failed_head_slots);
    failed.wait = failed.interval;
  } else {
    failed = FailedHead{h, 1, 1};
  }
  return false;
}

// ---- The trial trip's logs. ----

void Sh4Core::log_read(uint32_t address, uint32_t size, const uint8_t* host) {
  uint64_t value = 0;
  std::memcpy(&value, host, size);
  read_log.push_back(LogRecord{address, size, value, log_step, 0, 0});
}

void Sh4Core::log_write(uint32_t address, uint32_t size, const uint8_t* old_bytes, const uint8_t* new_bytes) {
  const bool changed = std::memcmp(old_bytes, new_bytes, size) != 0;
  // Without known loops only stores that leave memory as it was may pass.
  if (changed && !known_loops_on) {
    log_abandon = 1;
    return;
  }
  uint64_t value = 0, old_value = 0;
  std::memcpy(&value, new_bytes, size);
  std::memcpy(&old_value, old_bytes, size);
  write_log.push_back(LogRecord{address, size, value, log_step, uint8_t(changed), old_value});
}

void Sh4Core::log_slow_read(uint32_t address, uint32_t size, uint64_t value) {
  if (known_loops_on && address < 0xE0000000 && quiet[physical_page(address)]) {
    if (size < 8) value &= (uint64_t(1) << (8 * size)) - 1;
    read_log.push_back(LogRecord{address, size, value, log_step, 0, 0});
    return;
  }
  const uint32_t top = address >> 24;
  if (size == 4 && (top == 0xFF || top == 0x1F)) {
    for (uint32_t channel = 0; channel < 3; channel++) {
      if ((address & 0xFFFFFF) != reg_tcnt(int(channel))) continue;
      if (timer_reads++ == 0) {
        timer_read_step = log_step;
        timer_read_channel = channel;
        timer_read_time = now;
      } else {
        log_abandon = 1;  // one counter read a trip, no more
      }
      return;
    }
  }
  log_abandon = 1;
}

namespace sh4 {

void rebuild_known_loops(Sh4Core& cpu) {
  cpu.known_loops.clear();
  for (const Sh4Core::LoopRecord& record : cpu.loop_records) {
    const uint32_t head = record.registers[16];
    for (const Sh4Core::LoopRecord::CodeWord& code : record.code_words)
      if (code.address != head) cpu.known_loops[code.address] = head;
  }
}

void store_loop_record(Sh4Core& cpu, Sh4Core::LoopRecord&& record) {
  if (cpu.loop_records.size() >= max_loop_records) cpu.loop_records.erase(cpu.loop_records.begin());
  cpu.loop_records.push_back(std::move(record));
  rebuild_known_loops(cpu);
}

bool replay_trip(Sh4Core& cpu, const Sh4Core::LoopRecord& record, uint32_t count, Sh4Core::Replay& out) {
  const Sh4::Registers saved = cpu.reg;
  uint32_t* live = words(cpu.reg);
  uint32_t v[loop_reg::count];
  for (int r = 0; r < loop_reg::count; r++) v[r] = live[loop_reg::word(r)];
  out.steps.assign(record.steps.size(), Sh4Core::ReplayStep{0, 0, 0});
  bool ok = true;
  for (size_t i = 0; i < record.steps.size() && ok; i++) {
    const Sh4Core::LoopStep& step = record.steps[i];
    Sh4Core::ReplayStep& result = out.steps[i];
    switch (step.role) {
      case 1:
        v[step.dest] = count;
        result = {count, 0, count};
        break;
      case 5: {
        const uint32_t value = out.steps[step.copy_of].output;
        v[step.dest] = value;
        result = {value, 0, value};
        break;
      }
      case 3:
        result = {v[step.source], 0, v[step.source]};
        ok = v[step.source] == step.expected;
        break;
      case 4:
        result = {v[step.source], 0, v[step.source]};
        break;
      case 2: {
        const uint32_t input = v[step.source];
        live[loop_reg::word(step.source)] = input;
        uint32_t other = 0;
        if (step.source2 != loop_reg::none) {
          if (step.from_memory) {
            const uint8_t* page = cpu.read_pages[step.address >> 12];
            if (!page) {
              ok = false;
              break;
            }
            std::memcpy(&other, page + (step.address & 0xFFF), step.size);
            if (step.size == 2) other = sext16(other);  // as MOV.W loaded it
          } else {
            other = step.before[loop_reg::word(step.source2)];
          }
          live[loop_reg::word(step.source2)] = other;
        }
        step.returning(cpu, &step.op);
        v[step.dest] = live[loop_reg::word(step.dest)];
        result = {input, other, v[step.dest]};
        break;
      }
      default:
        break;
    }
  }
  std::memcpy(out.values, v, sizeof v);
  cpu.reg = saved;
  return ok;
}

LoopUse use_loop_record(Sh4Core& cpu, const Sh4Core::LoopRecord& record, bool check) {
  const int64_t left = cpu.reg.cycles_left;
  const int64_t trip = record.trip_cycles;
  if (trip <= 0) return LoopUse::not_applied;
  if (left < (record.idle ? trip + 1 : 2 * trip + 64)) return LoopUse::not_applied;
  if (check) {
    if (!record_holds(cpu, record)) return LoopUse::invalid;
  } else if (!derived_stores_possible(cpu, record)) {
    return LoopUse::not_applied;
  }

  if (record.idle) {
    // Whole trips, leaving 1 to trip cycles for the loop to run on.
    const int64_t skip = (left - 1) - ((left - 1) % trip);
    cpu.cycles_skipped += uint64_t(skip);
    cpu.reg.cycles_left -= int32_t(skip);
    return LoopUse::applied;
  }

  // The coming trip reads its counter at t0.
  const uint64_t t0 = cpu.slice_base + uint64_t(int64_t(cpu.slice_length) - left) + record.read_offset;
  const uint32_t c0 = cpu.peek_tcnt(int(record.timer_channel), t0);
  if (!replay_trip(cpu, record, c0, cpu.replay_first)) return LoopUse::not_applied;

  // The last trip that still goes round, with 64 cycles and a trip to spare.
  const int64_t fit = (left - 64) / trip;
  const int64_t most = fit - 2;
  auto holds = [&](int64_t n) { return trip_holds(cpu, record, t0, c0, n); };
  int64_t last = 0;
  if (holds(most)) {
    last = most;
  } else if (most > 0) {
    int64_t lo = 0, hi = fit - 1, limit = most;
    for (;;) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (holds(mid)) {
        if (mid >= limit) {
          last = mid;
          break;
        }
        lo = mid;
      } else {
        limit = mid - 1;
        if (lo >= limit) {
          last = lo;
          break;
        }
        hi = mid;
      }
    }
  }
  const Sh4Core::Replay* result = &cpu.replay_first;
  if (last > 0) {
    holds(last);
    result = &cpu.replay_n;
  }

  const int64_t cycles = (last + 1) * trip;
  cpu.reg.cycles_left -= int32_t(cycles);
  cpu.cycles_skipped += uint64_t(cycles);
  uint32_t* live = words(cpu.reg);
  for (int r = 0; r < loop_reg::count; r++)
    if ((record.output_mask >> r) & 1) live[loop_reg::word(r)] = result->values[r];
  for (size_t i = 0; i < record.steps.size(); i++) {
    const Sh4Core::LoopStep& step = record.steps[i];
    if (step.role != 4) continue;
    const uint32_t page = physical_page(step.address);
    if (!cpu.write_pages[step.address >> 12] && step.address < 0xE0000000 && cpu.held_writes[page])
      restore_held_write(cpu, page);
    uint8_t* host = cpu.write_pages[step.address >> 12];
    if (!host || step.address % step.size != 0 || cpu.writes_code(step.address, step.size)) continue;
    const uint32_t value = result->steps[i].output;
    std::memcpy(host + (step.address & 0xFFF), &value, step.size);
  }
  return LoopUse::applied;
}

}  // namespace sh4
}  // namespace vesk
