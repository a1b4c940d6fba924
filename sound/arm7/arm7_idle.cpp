// Idle-loop skipping: one trip around a waiting loop is recorded, proven to
// bring the processor back to the state it started from (apart from at most
// one counter word), and then passed over by cycles until something the loop
// could see may have changed. A wake executes the trip up to the position
// reached again, so that registers, RAM and counts are exact.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "sound/arm7/arm7_internal.h"

namespace vesk {

using namespace arm7;

namespace {

constexpr uint32_t kMaxTrip = 8192;

bool page_in(const uint8_t* pages, uint32_t offset) {
  const uint32_t page = (offset >> 12) & 2047;
  return (pages[page >> 3] >> (page & 7)) & 1;
}

// The first or the last byte of [address, address + length) lies on a page of the set.
bool ends_in(const Arm7& core, const uint8_t* pages, uint32_t address, uint32_t length) {
  const uint32_t first = address & core.ram_mask;
  const uint32_t last = (address + length - 1) & core.ram_mask;
  return page_in(pages, first) || page_in(pages, last);
}

bool interrupt_due(const Arm7& core) {
  return (core.fiq_input && !(core.cpsr & Arm7::flag_f)) || (core.irq_input && !(core.cpsr & Arm7::flag_i));
}

uint32_t ram_word(const Arm7& core, uint32_t offset) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; i++) v |= uint32_t(core.ram[(offset + i) & core.ram_mask]) << (8 * i);
  return v;
}

// A record's range [start, end) against the counter word (masked).
bool overlaps(const Arm7& core, uint32_t start, uint32_t end, uint32_t word) {
  if (end == 0) return false;
  const uint32_t s = start & core.ram_mask;
  const uint32_t e = s + (end - start);
  return s < word + 4 && word < e;
}

bool exactly(const Arm7& core, uint32_t start, uint32_t end, uint32_t word) {
  return end != 0 && (start & core.ram_mask) == word && end - start == 4;
}

// Does every instruction of the trip keep values derived from the counter
// word away from everything but the counter itself? The mask holds the
// registers that carry such a value.
bool counter_accepted(const Arm7& core, uint32_t word_address) {
  const Arm7::Idle& idle = core.idle();
  uint32_t marked = 0;
  auto is = [&](uint32_t n) { return (marked >> n) & 1; };
  auto mark = [&](uint32_t n) { marked |= 1u << n; };
  auto unmark = [&](uint32_t n) { marked &= ~(1u << n); };
  for (uint32_t p = 0; p < idle.trip_length; p++) {
    const Arm7::Idle::TripRecord& rec = idle.trip_records[p];
    if (!rec.passed) continue;
    const uint32_t w = rec.word;
    const uint32_t cls = (w >> 25) & 7;
    const uint32_t rn = (w >> 16) & 15, rd = (w >> 12) & 15, rm = w & 15, rs = (w >> 8) & 15;
    const bool touches = overlaps(core, rec.read_start, rec.read_end, word_address) ||
                         overlaps(core, rec.write_start, rec.write_end, word_address);
    // Multiply, halfword transfer, swap, coprocessor, software interrupt, undefined.
    auto plain_only = [&]() { return marked == 0 && !touches; };
    if (cls == 5) {
      if (w & (1u << 24)) unmark(14);
      continue;
    }
    if (cls == 6 || cls == 7) {
      if (!plain_only()) return false;
      continue;
    }
    if (cls == 4) {
      const bool load = w & (1u << 20);
      if (is(rn) || (w & (1u << 22)) || touches) return false;
      const uint32_t list = w & 0xFFFF;
      if (load) {
        marked &= ~list;
      } else if (marked & list) {
        return false;
      }
      continue;
    }
    if (cls == 2 || (cls == 3 && !(w & 0x10))) {
      const bool load = w & (1u << 20), byte = w & (1u << 22);
      if (is(rn) || (cls == 3 && is(rm))) return false;
      if (load) {
        if (!overlaps(core, rec.read_start, rec.read_end, word_address)) {
          unmark(rd);
        } else if (!byte && rd != 15 && exactly(core, rec.read_start, rec.read_end, word_address)) {
          mark(rd);
        } else {
          return false;
        }
      } else if (!is(rd)) {
        if (overlaps(core, rec.write_start, rec.write_end, word_address)) return false;
      } else if (byte || !exactly(core, rec.write_start, rec.write_end, word_address)) {
        return false;
      }
      continue;
    }
    if (cls == 3) {  // undefined
      if (!plain_only()) return false;
      continue;
    }
    if (cls == 0 && (w & 0x90) == 0x90) {  // multiply, halfword transfer, swap
      if (!plain_only()) return false;
      continue;
    }
    // Data processing and the status-register transfer space.
    if ((w & 0x0FBF0FFF) == 0x010F0000) {  // MRS
      unmark(rd);
      continue;
    }
    if ((w & 0x0FB0FFF0) == 0x0120F000) {  // MSR from a register
      if (is(rm)) return false;
      continue;
    }
    if ((w & 0x0FB0F000) == 0x0320F000) continue;        // MSR immediate
    if ((w & 0x01900000) == 0x01000000) return false;    // TST, TEQ, CMP, CMN without S
    const uint32_t op = (w >> 21) & 15;
    const bool s = w & (1u << 20), immediate = cls == 1;
    const bool register_shift = !immediate && (w & 0x10);
    const bool move = op == 13 || op == 15;
    bool operand_marked = false;
    if (!immediate) operand_marked = is(rm) || (register_shift && is(rs));
    if (!move) operand_marked = operand_marked || is(rn);
    if (!operand_marked) {
      if (op < 8 || op > 11) unmark(rd);
      continue;
    }
    if (rd == 15 || s) return false;
    if (immediate && (op == 4 || op == 2) && is(rn)) {
      mark(rd);
    } else if (op == 13 && !immediate && (w & 0xFF0) == 0 && is(rm)) {
      mark(rd);
    } else {
      return false;
    }
  }
  return marked == 0;
}

}  // namespace

bool Arm7::same_registers(const Registers& snapshot) const {
  Registers now;
  save_registers(now);
  if (!idle().reduced_compare) return std::memcmp(&now, &snapshot, sizeof now) == 0;
  if (now.pc != snapshot.pc || now.cpsr != snapshot.cpsr || now.irq_input != snapshot.irq_input ||
      now.fiq_input != snapshot.fiq_input)
    return false;
  const uint32_t mode = cpsr & 0x1F;
  const uint32_t index = spsr_index(mode);
  if (index != 5 && now.spsr[index] != snapshot.spsr[index]) return false;
  if (std::memcmp(now.r, snapshot.r, sizeof now.r) != 0) return false;
  // r8-r14 from the slots of the current mode.
  auto high = [mode](const Registers& regs, uint32_t n) -> uint32_t {
    if (mode == mode_fiq) return regs.fiq[n - 8];
    if (n < 13) return regs.user[n - 8];
    switch (mode) {
      case mode_irq: return regs.irq[n - 13];
      case mode_svc: return regs.svc[n - 13];
      case mode_abt: return regs.abt[n - 13];
      case mode_und: return regs.und[n - 13];
      default: return regs.user[n - 8];
    }
  };
  for (uint32_t n = 8; n < 15; n++)
    if (high(now, n) != high(snapshot, n)) return false;
  return true;
}

bool Arm7::reads_unchanged() {
  for (uint32_t i = 0; i < idle().outside_count; i++) {
    const Idle::OutsideRead& e = idle().outside_log[i];
    const uint64_t mask = e.size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * e.size)) - 1;
    if ((bus->peek(e.address, e.size) & mask) != (e.value & mask)) return false;
  }
  return true;
}

bool Arm7::collect_loop_writes() {
  Idle& idle = this->idle();
  idle.recheck.clear();
  idle.final_bytes.clear();
  idle.held_ranges.clear();
  if (idle.log_overflow) return false;
  const bool counted = idle.counter_word != 0xFFFFFFFF;
  auto in_counter = [&](uint32_t a) { return counted && a >= idle.counter_word && a < idle.counter_word + 4; };
  std::unordered_map<uint32_t, uint8_t> written;
  for (const Idle::RamLogEntry& e : idle.ram_log) {
    if (e.write) {
      for (uint32_t i = 0; i < e.size; i++) written[(e.address + i) & ram_mask] = uint8_t(e.value >> (8 * i));
      continue;
    }
    uint32_t inside = 0, before = 0;
    for (uint32_t i = 0; i < e.size; i++) {
      const uint32_t a = (e.address + i) & ram_mask;
      inside += in_counter(a);
      before += written.count(a) != 0;
    }
    if (inside == e.size) continue;
    if (inside != 0) return false;
    if (before == 0)
      idle.recheck.push_back({e.address, e.value, e.size});
    else if (before != e.size)
      return false;
  }
  for (const auto& [address, value] : written)
    if (!in_counter(address)) idle.final_bytes.push_back({address, value});
  idle.may_hold = true;
  return true;
}

void Arm7::drop_recording() {
  Idle& idle = this->idle();
  if (idle.mode != 2) return;
  idle.mode = 1;
  idle.countdown = 0;
}

const uint8_t* Arm7::read_watch() const { return idle().mode == 3 ? idle().changed_pages : nullptr; }

const uint8_t* Arm7::write_watch() const {
  const Idle& idle = this->idle();
  return idle.mode == 2 || idle.mode == 3 ? idle.touched_pages : nullptr;
}

void Arm7::settle() {
  if (idle().mode == 2)
    drop_recording();
  else if (idle().mode == 3)
    wake();
}

void Arm7::before_other_read(uint32_t address, uint32_t length) {
  if (idle().mode == 3 && length != 0 && ends_in(*this, idle().changed_pages, address, length)) wake();
}

void Arm7::before_other_write(uint32_t address, uint32_t length) {
  Idle& idle = this->idle();
  if (idle.mode == 2)
    drop_recording();
  else if (idle.mode == 3 && length != 0 && ends_in(*this, idle.touched_pages, address, length))
    wake();
}

void Arm7::idle_before_run() {
  Idle& idle = this->idle();
  if (idle.mode == 3) {
    if (idle.trip_length == 0)
      idle.mode = 1;  // no trip behind it (set from outside): run normally
    else if (!reads_unchanged())
      wake();
    return;
  }
  if (idle.mode != 1 || idle.remembered_loop) return;
  if (interrupt_due(*this) || idle.countdown != 0) {
    if (idle.countdown != 0) idle.countdown--;
    return;
  }
  const uint32_t mode = cpsr & 0x1F;
  if (mode == mode_fiq || mode == mode_irq || trace || ram_size > 0x800000) return;
  save_registers(idle.start_snapshot);
  idle.trip_length = 0;
  idle.miss_count = 0;
  idle.cumulative_cycles[0] = 0;
  idle.cumulative_executed[0] = 0;
  std::memset(idle.changed_pages, 0, sizeof idle.changed_pages);
  std::memset(idle.touched_pages, 0, sizeof idle.touched_pages);
  idle.spoiled = false;
  idle.old_byte_count = 0;
  idle.outside_count = 0;
  idle.counter_word = 0xFFFFFFFF;
  idle.counter_step = 0;
  idle.trips = 0;
  idle.ram_log.clear();
  idle.log_overflow = false;
  idle.reduced_compare = true;
  idle.mode = 2;
}

namespace {

void fail_recording(Arm7& core) {
  Arm7::Idle& idle = core.idle();
  idle.mode = 1;
  idle.countdown = idle.back_off;
  idle.back_off = idle.back_off == 0 ? 1 : std::min<uint32_t>(idle.back_off * 2, 64);
  if (idle.back_off == 64) idle.trip_limit = kMaxTrip;
}

// The trip from the snapshot to now changed at most one aligned word that the
// counter analysis accepts, and read the same outside RAM.
bool trip_proven(Arm7& core) {
  Arm7::Idle& idle = core.idle();
  if (!Arm7::Inside(core).reads_unchanged()) return false;
  uint32_t word = 0xFFFFFFFF;
  for (uint32_t i = 0; i < idle.old_byte_count; i++) {
    const Arm7::Idle::OldByte& old = idle.old_bytes[i];
    if (core.ram[old.address] == old.value) continue;
    const uint32_t w = old.address & ~3u;
    if (word != 0xFFFFFFFF && w != word) return false;
    word = w;
  }
  if (word == 0xFFFFFFFF) {
    idle.counter_word = 0xFFFFFFFF;
    idle.counter_step = 0;
    return true;
  }
  if (!counter_accepted(core, word)) return false;
  uint32_t before = 0;
  for (uint32_t i = 0; i < 4; i++) {
    const uint32_t a = (word + i) & core.ram_mask;
    uint8_t b = core.ram[a];
    for (uint32_t k = 0; k < idle.old_byte_count; k++)
      if (idle.old_bytes[k].address == a) b = idle.old_bytes[k].value;
    before |= uint32_t(b) << (8 * i);
  }
  idle.counter_word = word;
  idle.counter_step = int32_t(ram_word(core, word) - before);
  return true;
}

}  // namespace

uint32_t Arm7::record_step() {
  Idle& idle = this->idle();
  const uint32_t p = idle.trip_length;
  const uint64_t before = executed;
  const uint32_t cycles = step_uncached();
  idle.trip_length = p + 1;
  idle.cumulative_cycles[p + 1] = idle.cumulative_cycles[p] + cycles;
  idle.cumulative_executed[p + 1] = uint16_t(idle.cumulative_executed[p] + (executed - before));
  if (idle.mode != 2) return cycles;  // dropped by the bus during the step
  if (idle.spoiled) {
    fail_recording(*this);
    return cycles;
  }
  const uint32_t word = idle.trip_records[p].word;
  if ((cpsr & 0x1F) != (idle.start_snapshot.cpsr & 0x1F) ||
      (idle.trip_records[p].passed && (word & 0x0E400000) == 0x08400000))
    idle.reduced_compare = false;
  if (pc == idle.start_snapshot.pc && cpsr == idle.start_snapshot.cpsr) {
    Registers now;
    save_registers(now);
    if (std::memcmp(&now, &idle.start_snapshot, sizeof now) == 0) {
      if (trip_proven(*this)) {
        idle.mode = 3;
        idle.remembered_loop = collect_loop_writes();
        idle.position = 0;
        idle.catch_up_start = 0;
        idle.back_off = 0;
        idle.trip_limit = std::min(2 * idle.trip_length, kMaxTrip);
        return cycles;
      }
      if (++idle.miss_count >= 16) {
        fail_recording(*this);
        return cycles;
      }
    }
  }
  if (idle.trip_length >= idle.trip_limit) fail_recording(*this);
  return cycles;
}

uint32_t Arm7::skip(uint32_t cycles, uint32_t budget) {
  Idle& idle = this->idle();
  uint32_t remaining = budget - cycles;
  const uint32_t length = idle.trip_length;
  const uint32_t trip_cycles = idle.cumulative_cycles[length];
  skipped_cycles += remaining;
  for (;;) {
    const uint32_t base = idle.cumulative_cycles[idle.position];
    if (trip_cycles - base < remaining) {
      // The rest of the trip, then whole trips at once.
      remaining -= trip_cycles - base;
      executed += uint32_t(idle.cumulative_executed[length] - idle.cumulative_executed[idle.position]);
      idle.trips++;
      idle.position = 0;
      if (trip_cycles != 0 && remaining > trip_cycles) {
        const uint32_t whole = (remaining - 1) / trip_cycles;
        remaining -= whole * trip_cycles;
        executed += uint64_t(whole) * idle.cumulative_executed[length];
        idle.trips += whole;
      }
      continue;
    }
    // The first position whose cycles from here reach the remaining budget.
    const auto begin = idle.cumulative_cycles.begin();
    const uint32_t k =
        uint32_t(std::lower_bound(begin + idle.position + 1, begin + length + 1, base + remaining) - begin);
    const uint32_t over = idle.cumulative_cycles[k] - base - remaining;
    executed += uint32_t(idle.cumulative_executed[k] - idle.cumulative_executed[idle.position]);
    skipped_cycles += over;
    if (k == length) {
      idle.trips++;
      idle.position = 0;
    } else {
      idle.position = k;
    }
    return budget + over;
  }
}

void Arm7::wake() {
  Idle& idle = this->idle();
  if (idle.mode != 3) return;
  if (idle.counter_word != 0xFFFFFFFF && idle.trips != 0) {
    const uint32_t value = ram_word(*this, idle.counter_word) + uint32_t(int64_t(idle.trips) * idle.counter_step);
    for (uint32_t i = 0; i < 4; i++) ram[(idle.counter_word + i) & ram_mask] = uint8_t(value >> (8 * i));
  }
  idle.trips = 0;
  idle.mode = 4;
  const uint64_t kept = executed;
  idle.replay_cursor = 0;
  while (idle.replay_cursor < idle.outside_count && idle.outside_log[idle.replay_cursor].position < idle.catch_up_start)
    idle.replay_cursor++;
  const uint32_t again =
      idle.trip_length ? (idle.trip_length + idle.position - idle.catch_up_start) % idle.trip_length : 0;
  for (uint32_t i = 0; i < again; i++) {
    const uint32_t address = pc & ~3u;
    if (decoded && address < ram_size && (address & ram_mask) <= 0x7FFFFF)
      step_cached();
    else
      step_uncached();
  }
  executed = kept;
  idle.mode = 1;
  idle.countdown = 0;
  idle.remembered_countdown = 0x10000;
  idle.remembered_misses = 0;
  if (idle.remembered_loop && idle.may_hold && idle.counter_word == 0xFFFFFFFF) {
    idle.held = true;
    if (idle.held_ranges.empty()) {
      std::vector<uint32_t> bytes;
      bytes.reserve(idle.ram_log.size() * 4);
      for (const Idle::RamLogEntry& e : idle.ram_log)
        for (uint32_t i = 0; i < e.size; i++) bytes.push_back((e.address + i) & ram_mask);
      std::sort(bytes.begin(), bytes.end());
      bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
      for (uint32_t a : bytes) {
        if (!idle.held_ranges.empty() && idle.held_ranges.back().start + idle.held_ranges.back().length == a)
          idle.held_ranges.back().length++;
        else
          idle.held_ranges.push_back({a, 1});
      }
      uint32_t total = 0;
      for (const Idle::HeldRange& r : idle.held_ranges) total += r.length;
      idle.held_bytes.resize(total);
    }
    idle.held_position = idle.position;
    save_registers(idle.held_snapshot);
    uint8_t* out = idle.held_bytes.data();
    for (const Idle::HeldRange& r : idle.held_ranges) {
      std::memcpy(out, ram + r.start, r.length);
      out += r.length;
    }
  } else {
    idle.held = false;
  }
}

bool Arm7::reenter() {
  Idle& idle = this->idle();
  if (idle.held && idle.held_snapshot.pc == pc && (idle.held_snapshot.cpsr & 0x1F) == (cpsr & 0x1F) &&
      idle.held_snapshot.irq_input == irq_input && idle.held_snapshot.fiq_input == fiq_input) {
    idle.held = false;
    idle.may_hold = false;
    bool same = same_registers(idle.held_snapshot);
    const uint8_t* kept = idle.held_bytes.data();
    for (size_t i = 0; same && i < idle.held_ranges.size(); i++) {
      same = std::memcmp(ram + idle.held_ranges[i].start, kept, idle.held_ranges[i].length) == 0;
      kept += idle.held_ranges[i].length;
    }
    if (same && reads_unchanged()) {
      idle.may_hold = true;
      idle.mode = 3;
      idle.catch_up_start = idle.position = idle.held_position;
      return true;
    }
  }
  if (pc == idle.start_snapshot.pc && cpsr == idle.start_snapshot.cpsr &&
      irq_input == bool(idle.start_snapshot.irq_input) && fiq_input == bool(idle.start_snapshot.fiq_input)) {
    bool same = same_registers(idle.start_snapshot);
    for (size_t i = 0; same && i < idle.recheck.size(); i++) {
      const Idle::RecheckEntry& e = idle.recheck[i];
      uint32_t v = 0;
      for (uint32_t b = 0; b < e.size; b++) v |= uint32_t(ram[(e.address + b) & ram_mask]) << (8 * b);
      same = v == e.value;
    }
    for (size_t i = 0; same && i < idle.final_bytes.size(); i++)
      same = ram[idle.final_bytes[i].address] == idle.final_bytes[i].value;
    if (same && reads_unchanged()) {
      idle.mode = 3;
      idle.position = 0;
      idle.catch_up_start = 0;
      return true;
    }
    idle.remembered_misses++;
  }
  if (idle.remembered_countdown > 0) idle.remembered_countdown--;
  if (idle.remembered_countdown == 0 || idle.remembered_misses >= 16) idle.remembered_loop = false;
  return false;
}

}  // namespace vesk
