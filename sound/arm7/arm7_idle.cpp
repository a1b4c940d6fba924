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
  uint32_t marked = 0;
  auto is = [&](uint32_t n) { return (marked >> n) & 1; };
  auto mark = [&](uint32_t n) { marked |= 1u << n; };
  auto unmark = [&](uint32_t n) { marked &= ~(1u << n); };
  for (uint32_t p = 0; p < core.trip_length; p++) {
    const Arm7::TripRecord& rec = core.trip_records[p];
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
  if (!reduced_compare) return std::memcmp(&now, &snapshot, sizeof now) == 0;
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
  for (uint32_t i = 0; i < outside_count; i++) {
    const OutsideRead& e = outside_log[i];
    const uint64_t mask = e.size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * e.size)) - 1;
    if ((bus->peek(e.address, e.size) & mask) != (e.value & mask)) return false;
  }
  return true;
}

bool Arm7::collect_loop_writes() {
  recheck.clear();
  final_bytes.clear();
  held_ranges.clear();
  if (log_overflow) return false;
  const bool counted = counter_word != 0xFFFFFFFF;
  auto in_counter = [&](uint32_t a) { return counted && a >= counter_word && a < counter_word + 4; };
  std::unordered_map<uint32_t, uint8_t> written;
  for (const RamLogEntry& e : ram_log) {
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
      recheck.push_back({e.address, e.value, e.size});
    else if (before != e.size)
      return false;
  }
  for (const auto& [address, value] : written)
    if (!in_counter(address)) final_bytes.push_back({address, value});
  may_hold = true;
  return true;
}

void Arm7::drop_recording() {
  if (idle_mode != 2) return;
  idle_mode = 1;
  countdown = 0;
}

void Arm7::settle() {
  if (idle_mode == 2)
    drop_recording();
  else if (idle_mode == 3)
    wake();
}

void Arm7::before_other_read(uint32_t address, uint32_t length) {
  if (idle_mode == 3 && length != 0 && ends_in(*this, changed_pages, address, length)) wake();
}

void Arm7::before_other_write(uint32_t address, uint32_t length) {
  if (idle_mode == 2)
    drop_recording();
  else if (idle_mode == 3 && length != 0 && ends_in(*this, touched_pages, address, length))
    wake();
}

void Arm7::idle_before_run() {
  if (idle_mode == 3) {
    if (trip_length == 0)
      idle_mode = 1;  // no trip behind it (set from outside): run normally
    else if (!reads_unchanged())
      wake();
    return;
  }
  if (idle_mode != 1 || remembered_loop) return;
  if (interrupt_due(*this) || countdown != 0) {
    if (countdown != 0) countdown--;
    return;
  }
  const uint32_t mode = cpsr & 0x1F;
  if (mode == mode_fiq || mode == mode_irq || trace || ram_size > 0x800000) return;
  save_registers(start_snapshot);
  trip_length = 0;
  miss_count = 0;
  cumulative_cycles[0] = 0;
  cumulative_executed[0] = 0;
  std::memset(changed_pages, 0, sizeof changed_pages);
  std::memset(touched_pages, 0, sizeof touched_pages);
  spoiled = false;
  old_byte_count = 0;
  outside_count = 0;
  counter_word = 0xFFFFFFFF;
  counter_step = 0;
  trips = 0;
  ram_log.clear();
  log_overflow = false;
  reduced_compare = true;
  idle_mode = 2;
}

namespace {

void fail_recording(Arm7& core) {
  core.idle_mode = 1;
  core.countdown = core.back_off;
  core.back_off = core.back_off == 0 ? 1 : std::min<uint32_t>(core.back_off * 2, 64);
  if (core.back_off == 64) core.trip_limit = kMaxTrip;
}

// The trip from the snapshot to now changed at most one aligned word that the
// counter analysis accepts, and read the same outside RAM.
bool trip_proven(Arm7& core) {
  if (!core.reads_unchanged()) return false;
  uint32_t word = 0xFFFFFFFF;
  for (uint32_t i = 0; i < core.old_byte_count; i++) {
    const Arm7::OldByte& old = core.old_bytes[i];
    if (core.ram[old.address] == old.value) continue;
    const uint32_t w = old.address & ~3u;
    if (word != 0xFFFFFFFF && w != word) return false;
    word = w;
  }
  if (word == 0xFFFFFFFF) {
    core.counter_word = 0xFFFFFFFF;
    core.counter_step = 0;
    return true;
  }
  if (!counter_accepted(core, word)) return false;
  uint32_t before = 0;
  for (uint32_t i = 0; i < 4; i++) {
    const uint32_t a = (word + i) & core.ram_mask;
    uint8_t b = core.ram[a];
    for (uint32_t k = 0; k < core.old_byte_count; k++)
      if (core.old_bytes[k].address == a) b = core.old_bytes[k].value;
    before |= uint32_t(b) << (8 * i);
  }
  core.counter_word = word;
  core.counter_step = int32_t(ram_word(core, word) - before);
  return true;
}

}  // namespace

uint32_t Arm7::record_step() {
  const uint32_t p = trip_length;
  const uint64_t before = executed;
  const uint32_t cycles = step_uncached();
  trip_length = p + 1;
  cumulative_cycles[p + 1] = cumulative_cycles[p] + cycles;
  cumulative_executed[p + 1] = uint16_t(cumulative_executed[p] + (executed - before));
  if (idle_mode != 2) return cycles;  // dropped by the bus during the step
  if (spoiled) {
    fail_recording(*this);
    return cycles;
  }
  const uint32_t word = trip_records[p].word;
  if ((cpsr & 0x1F) != (start_snapshot.cpsr & 0x1F) ||
      (trip_records[p].passed && (word & 0x0E400000) == 0x08400000))
    reduced_compare = false;
  if (pc == start_snapshot.pc && cpsr == start_snapshot.cpsr) {
    Registers now;
    save_registers(now);
    if (std::memcmp(&now, &start_snapshot, sizeof now) == 0) {
      if (trip_proven(*this)) {
        idle_mode = 3;
        remembered_loop = collect_loop_writes();
        position = 0;
        catch_up_start = 0;
        back_off = 0;
        trip_limit = std::min(2 * trip_length, kMaxTrip);
        return cycles;
      }
      if (++miss_count >= 16) {
        fail_recording(*this);
        return cycles;
      }
    }
  }
  if (trip_length >= trip_limit) fail_recording(*this);
  return cycles;
}

uint32_t Arm7::skip(uint32_t cycles, uint32_t budget) {
  uint32_t remaining = budget - cycles;
  const uint32_t length = trip_length;
  const uint32_t trip_cycles = cumulative_cycles[length];
  skipped_cycles += remaining;
  for (;;) {
    const uint32_t base = cumulative_cycles[position];
    if (trip_cycles - base < remaining) {
      // The rest of the trip, then whole trips at once.
      remaining -= trip_cycles - base;
      executed += uint32_t(cumulative_executed[length] - cumulative_executed[position]);
      trips++;
      position = 0;
      if (trip_cycles != 0 && remaining > trip_cycles) {
        const uint32_t whole = (remaining - 1) / trip_cycles;
        remaining -= whole * trip_cycles;
        executed += uint64_t(whole) * cumulative_executed[length];
        trips += whole;
      }
      continue;
    }
    // The first position whose cycles from here reach the remaining budget.
    const auto begin = cumulative_cycles.begin();
    const uint32_t k = uint32_t(std::lower_bound(begin + position + 1, begin + length + 1, base + remaining) - begin);
    const uint32_t over = cumulative_cycles[k] - base - remaining;
    executed += uint32_t(cumulative_executed[k] - cumulative_executed[position]);
    skipped_cycles += over;
    if (k == length) {
      trips++;
      position = 0;
    } else {
      position = k;
    }
    return budget + over;
  }
}

void Arm7::wake() {
  if (idle_mode != 3) return;
  if (counter_word != 0xFFFFFFFF && trips != 0) {
    const uint32_t value = ram_word(*this, counter_word) + uint32_t(int64_t(trips) * counter_step);
    for (uint32_t i = 0; i < 4; i++) ram[(counter_word + i) & ram_mask] = uint8_t(value >> (8 * i));
  }
  trips = 0;
  idle_mode = 4;
  const uint64_t kept = executed;
  replay_cursor = 0;
  while (replay_cursor < outside_count && outside_log[replay_cursor].position < catch_up_start) replay_cursor++;
  const uint32_t again = trip_length ? (trip_length + position - catch_up_start) % trip_length : 0;
  for (uint32_t i = 0; i < again; i++) {
    const uint32_t address = pc & ~3u;
    if (decoded && address < ram_size && (address & ram_mask) <= 0x7FFFFF)
      step_cached();
    else
      step_uncached();
  }
  executed = kept;
  idle_mode = 1;
  countdown = 0;
  remembered_countdown = 0x10000;
  remembered_misses = 0;
  if (remembered_loop && may_hold && counter_word == 0xFFFFFFFF) {
    held = true;
    if (held_ranges.empty()) {
      std::vector<uint32_t> bytes;
      bytes.reserve(ram_log.size() * 4);
      for (const RamLogEntry& e : ram_log)
        for (uint32_t i = 0; i < e.size; i++) bytes.push_back((e.address + i) & ram_mask);
      std::sort(bytes.begin(), bytes.end());
      bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
      for (uint32_t a : bytes) {
        if (!held_ranges.empty() && held_ranges.back().start + held_ranges.back().length == a)
          held_ranges.back().length++;
        else
          held_ranges.push_back({a, 1});
      }
      uint32_t total = 0;
      for (const HeldRange& r : held_ranges) total += r.length;
      held_bytes.resize(total);
    }
    held_position = position;
    save_registers(held_snapshot);
    uint8_t* out = held_bytes.data();
    for (const HeldRange& r : held_ranges) {
      std::memcpy(out, ram + r.start, r.length);
      out += r.length;
    }
  } else {
    held = false;
  }
}

bool Arm7::reenter() {
  if (held && held_snapshot.pc == pc && (held_snapshot.cpsr & 0x1F) == (cpsr & 0x1F) &&
      held_snapshot.irq_input == irq_input && held_snapshot.fiq_input == fiq_input) {
    held = false;
    may_hold = false;
    bool same = same_registers(held_snapshot);
    const uint8_t* kept = held_bytes.data();
    for (size_t i = 0; same && i < held_ranges.size(); i++) {
      same = std::memcmp(ram + held_ranges[i].start, kept, held_ranges[i].length) == 0;
      kept += held_ranges[i].length;
    }
    if (same && reads_unchanged()) {
      may_hold = true;
      idle_mode = 3;
      catch_up_start = position = held_position;
      return true;
    }
  }
  if (pc == start_snapshot.pc && cpsr == start_snapshot.cpsr && irq_input == bool(start_snapshot.irq_input) &&
      fiq_input == bool(start_snapshot.fiq_input)) {
    bool same = same_registers(start_snapshot);
    for (size_t i = 0; same && i < recheck.size(); i++) {
      const RecheckEntry& e = recheck[i];
      uint32_t v = 0;
      for (uint32_t b = 0; b < e.size; b++) v |= uint32_t(ram[(e.address + b) & ram_mask]) << (8 * b);
      same = v == e.value;
    }
    for (size_t i = 0; same && i < final_bytes.size(); i++) same = ram[final_bytes[i].address] == final_bytes[i].value;
    if (same && reads_unchanged()) {
      idle_mode = 3;
      position = 0;
      catch_up_start = 0;
      return true;
    }
    remembered_misses++;
  }
  if (remembered_countdown > 0) remembered_countdown--;
  if (remembered_countdown == 0 || remembered_misses >= 16) remembered_loop = false;
  return false;
}

}  // namespace vesk
