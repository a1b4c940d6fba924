// The decoded-instruction cache and the interpreter's run loops. The cache
// keeps, per word of RAM, the word last seen there and the handler chosen for
// it; every use compares the word with RAM, so writes by anyone need no
// invalidation.
#include "sound/arm7/arm7_internal.h"

namespace vesk {

using namespace arm7;

namespace {

Arm7::DecodedEntry* decoded_page(Arm7& core, uint32_t page) {
  auto& slot = Arm7::Inside(core).decoded_pages()[page];
  if (!slot) slot.reset(new Arm7::DecodedEntry[1024]());
  return slot.get();
}

VESK_ARM7_INLINE Arm7::DecodedEntry& refresh(Arm7::DecodedEntry& entry, uint32_t word) {
  if (entry.word != word || !entry.handler) [[unlikely]] {
    entry.word = word;
    entry.handler = Arm7::decode(word);
  }
  return entry;
}

// Interrupt entry at the start of a step, tested inline as it is rarely due.
VESK_ARM7_INLINE uint32_t interrupt_entry(Arm7& core) {
  if ((core.fiq_input && !(core.cpsr & Arm7::flag_f)) || (core.irq_input && !(core.cpsr & Arm7::flag_i)))
    return core.take_interrupt();
  return 0;
}

}  // namespace

Arm7::DecodedEntry& Arm7::lookup(uint32_t offset) {
  return refresh(decoded_page(*this, offset >> 12)[(offset >> 2) & 0x3FF], load_le32(ram + offset));
}

uint32_t Arm7::step_cached() {
  const uint32_t c = interrupt_entry(*this);
  instruction_address = pc;
  instruction_cycles = c;
  const uint32_t address = pc & ~3u;
  uint32_t word;
  Handler handler;
  if (address < ram_size && (address & ram_mask) <= 0x7FFFFF) {
    const DecodedEntry& entry = lookup(address & ram_mask);
    word = entry.word;
    handler = entry.handler;
  } else {
    // Outside RAM (the AICA registers, the open area): fetched every time, not cached.
    word = bus->read32(address);
    handler = decode(word);
  }
  pc += 4;
  if (condition_passes(word, cpsr)) {
    executed++;
    handler(*this, word);
    return instruction_cycles;
  }
  instruction_cycles += 1;
  return instruction_cycles;
}

uint32_t Arm7::run_cached(uint32_t done, uint32_t budget) {
  Idle& idle = this->idle();
  uint32_t last_page = ~0u;
  DecodedEntry* entries = nullptr;
  while (done < budget) {
    // Interrupts are entered by the caller's next step_cached.
    if (fiq_input && !(cpsr & flag_f)) return done;
    if (irq_input && !(cpsr & flag_i)) return done;
    const uint32_t address = pc & ~3u;
    if (address >= ram_size) return done;
    const uint32_t offset = address & ram_mask;
    if (offset > 0x7FFFFF) return done;
    if (idle.remembered_loop) [[unlikely]] {
      if (pc == idle.start_snapshot.pc || (idle.held && pc == idle.held_snapshot.pc)) return done;
      if (idle.remembered_countdown <= 1 || idle.remembered_misses >= 16)
        idle.remembered_loop = false;
      else
        idle.remembered_countdown--;
    }
    const uint32_t page = offset >> 12;
    if (page != last_page) {
      entries = decoded_page(*this, page);
      last_page = page;
    }
    const uint32_t word = load_le32(ram + offset);
    const DecodedEntry& entry = refresh(entries[(offset >> 2) & 0x3FF], word);
    instruction_cycles = 0;
    instruction_address = pc;
    pc += 4;
    if (condition_passes(word, cpsr)) {
      executed++;
      entry.handler(*this, word);
      done += instruction_cycles;
    } else {
      instruction_cycles = 1;
      done += 1;
    }
  }
  return done;
}

uint32_t Arm7::step_uncached() {
  Idle& idle = this->idle();
  const uint32_t c = interrupt_entry(*this);
  instruction_address = pc;
  instruction_cycles = c;
  const uint32_t address = pc & ~3u;
  uint32_t word;
  if (address < ram_size) {
    const uint32_t offset = address & ram_mask;
    word = load_le32(ram + offset);
    if (idle.mode == 2) {
      // A fetch marks its page touched but does not widen the record's read range.
      idle.touched_pages[offset >> 15] |= uint8_t(1u << ((offset >> 12) & 7));
      if (idle.ram_log.size() * 12 >= 0x60000)
        idle.log_overflow = true;
      else
        idle.ram_log.push_back({offset, word, 4, 0});
    }
  } else if (idle.mode == 4 && idle.outside_count != 0) {
    if (idle.replay_cursor >= idle.outside_count) idle.replay_cursor = 0;
    word = idle.outside_log[idle.replay_cursor].value;
    idle.replay_cursor = (idle.replay_cursor + 1) % idle.outside_count;
  } else {
    word = bus->read32(address);
    if (idle.mode == 2) {
      if (idle.outside_count >= 16)
        idle.spoiled = true;
      else
        idle.outside_log[idle.outside_count++] = {idle.trip_length, address, 4, word};
    }
  }
  if (trace) trace_access('f', address, 4, word);
  pc += 4;
  const bool pass = condition_passes(word, cpsr);
  if (idle.mode == 2 && idle.trip_length < idle.trip_records.size())
    idle.trip_records[idle.trip_length] = {word, 0, 0, 0, 0, pass};
  if (pass) {
    executed++;
    execute(word);
    return instruction_cycles;
  }
  instruction_cycles += 1;
  return instruction_cycles;
}

uint32_t Arm7::run(uint32_t budget) {
  Idle& idle = this->idle();
  idle_before_run();
  uint32_t cycles = 0;
  while (cycles < budget) {
    // A skipped loop consumes the rest; a recording runs single logged steps.
    if (idle.mode == 3) return skip(cycles, budget);
    if (idle.mode == 2) {
      cycles += record_step();
      continue;
    }
    if (idle.remembered_loop && reenter()) continue;
    if (!decoded || trace) {
      cycles += step_uncached();
    } else if (translate) {
      cycles += step_cached();
      if (cycles >= budget) return cycles;
      cycles = run_blocks(cycles, budget);
    } else {
      cycles = run_cached(cycles + step_cached(), budget);
    }
  }
  return cycles;
}

}  // namespace vesk
