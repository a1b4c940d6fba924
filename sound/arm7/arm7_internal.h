// ARM7 internals shared by the decoder, the handlers, the run loops, the
// translator and the tests: the decoder's records, the idle-loop records, the
// view of the private run paths, operand reading, shifters, the ALU and the
// fast RAM paths of the data accesses.
#pragma once

#include <array>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "sound/arm7/arm7.h"

#define VESK_ARM7_INLINE inline __attribute__((always_inline))

namespace vesk {

struct Arm7::DecodedEntry {
  uint32_t word;
  Handler handler;
};
static_assert(sizeof(Arm7::DecodedEntry) == 16);

// What the translator may make of an instruction: the inline body of its
// form's family, or, for none, a call of its handler. The body's own tests
// on the word and the RAM window still apply.
enum class Arm7::Inline : uint8_t { none, data_processing, single_transfer, block_transfer, branch };
// The decoder's answer: the handler and the inline form.
struct Arm7::Decoding {
  Handler handler;
  Inline form;
};

// The idle-loop records (arm7_idle.cpp), in the core's order.
struct Arm7::Idle {
  struct OldByte {
    uint32_t address;
    uint8_t value;
  };
  struct OutsideRead {
    uint32_t position, address, size, value;
  };
  struct TripRecord {
    uint32_t word;
    uint32_t read_start, read_end;    // end 0: none
    uint32_t write_start, write_end;  // end 0: none
    uint8_t passed;
  };
  struct RamLogEntry {
    uint32_t address, value;
    uint8_t size, write;
  };
  struct RecheckEntry {
    uint32_t address, value;
    uint8_t size;
  };
  struct FinalByte {
    uint32_t address;
    uint8_t value;
  };
  struct HeldRange {
    uint32_t start, length;
  };

  // The watch started afresh, as at reset, at a switch and after a state
  // load: no countdown or back-off, the first trip's limit, no loop kept.
  void restart() {
    countdown = 0;
    back_off = 0;
    trip_limit = 8192;
    remembered_loop = false;
  }

  // 0 off, 1 normal, 2 recording, 3 skipping, 4 catching up. Off in a bare
  // core; the sound board switches it by VESK_TURNS.
  uint8_t mode = 0;
  bool spoiled = false;
  uint32_t countdown = 0;
  uint32_t back_off = 0;
  uint32_t trip_limit = 8192;
  uint32_t trip_length = 0;
  uint32_t miss_count = 0;
  uint32_t position = 0;
  uint32_t outside_count = 0;
  uint32_t replay_cursor = 0;
  Arm7::Registers start_snapshot = {};
  std::vector<uint32_t> cumulative_cycles = std::vector<uint32_t>(8193);
  std::vector<uint16_t> cumulative_executed = std::vector<uint16_t>(8193);
  uint8_t changed_pages[256] = {};
  uint8_t touched_pages[256] = {};
  uint32_t old_byte_count = 0;
  OldByte old_bytes[256] = {};
  OutsideRead outside_log[16] = {};
  std::vector<TripRecord> trip_records = std::vector<TripRecord>(8192);
  uint32_t counter_word = 0xFFFFFFFF;
  int32_t counter_step = 0;
  uint32_t trips = 0;
  bool remembered_loop = false;
  bool log_overflow = false;
  bool reduced_compare = false;
  uint32_t remembered_countdown = 0;
  uint32_t remembered_misses = 0;
  uint32_t catch_up_start = 0;
  bool held = false;
  bool may_hold = false;
  uint32_t held_position = 0;
  Arm7::Registers held_snapshot = {};
  std::vector<HeldRange> held_ranges;
  std::vector<uint8_t> held_bytes;
  std::vector<RamLogEntry> ram_log;
  std::vector<RecheckEntry> recheck;
  std::vector<FinalByte> final_bytes;
};

inline Arm7::Idle& Arm7::idle() { return *std::launder(reinterpret_cast<Idle*>(idle_storage)); }
inline const Arm7::Idle& Arm7::idle() const { return *std::launder(reinterpret_cast<const Idle*>(idle_storage)); }

// The run paths and tables behind the board's face, for the core's helpers
// and the tests: Arm7::Inside(core).step_cached().
class Arm7::Inside {
 public:
  explicit Inside(Arm7& core) : core(core) {}
  uint32_t step_cached() { return core.step_cached(); }
  uint32_t run_cached(uint32_t done, uint32_t budget) { return core.run_cached(done, budget); }
  uint32_t step_uncached() { return core.step_uncached(); }
  uint32_t run_blocks(uint32_t cycles, uint32_t budget) { return core.run_blocks(cycles, budget); }
  void log_read(uint32_t address, uint32_t size, uint32_t value) { core.log_read(address, size, value); }
  void log_write(uint32_t address, uint32_t size, uint32_t value) { core.log_write(address, size, value); }
  bool reads_unchanged() { return core.reads_unchanged(); }
  void wake() { core.wake(); }
  auto& decoded_pages() { return core.decoded_pages; }
  auto& block_map() { return core.block_map; }
  auto& block_lengths() { return core.block_lengths; }
  Arm7Translator* translator() { return core.translator.get(); }
  bool translate() const { return core.translate; }

 private:
  Arm7& core;
};

}  // namespace vesk

namespace vesk::arm7 {

VESK_ARM7_INLINE uint32_t ror32(uint32_t value, uint32_t amount) {
  amount &= 31;
  return amount ? (value >> amount) | (value << (32 - amount)) : value;
}

VESK_ARM7_INLINE uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
VESK_ARM7_INLINE void store_le32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// r15 reads as the instruction's address + 8.
VESK_ARM7_INLINE uint32_t reg(const Arm7& core, uint32_t n) { return n == 15 ? core.pc + 4 : core.r[n]; }
// With a register-specified shift the pipeline has moved on: r15 reads as address + 12.
VESK_ARM7_INLINE uint32_t reg_late(const Arm7& core, uint32_t n) { return n == 15 ? core.pc + 8 : core.r[n]; }

VESK_ARM7_INLINE uint32_t carry_flag(const Arm7& core) { return (core.cpsr >> 29) & 1; }

// Shift by an immediate amount (bits 11-7); type LSL, LSR, ASR, ROR.
VESK_ARM7_INLINE uint32_t shift_immediate(uint32_t type, uint32_t value, uint32_t amount, uint32_t carry_in,
                                          uint32_t& carry) {
  switch (type) {
    case 0:
      if (amount == 0) {
        carry = carry_in;
        return value;
      }
      carry = (value >> (32 - amount)) & 1;
      return value << amount;
    case 1:
      if (amount == 0) {
        carry = value >> 31;
        return 0;
      }
      carry = (value >> (amount - 1)) & 1;
      return value >> amount;
    case 2:
      if (amount == 0) {
        carry = value >> 31;
        return uint32_t(int32_t(value) >> 31);
      }
      carry = (value >> (amount - 1)) & 1;
      return uint32_t(int32_t(value) >> amount);
    default:
      if (amount == 0) {  // RRX
        carry = value & 1;
        return (carry_in << 31) | (value >> 1);
      }
      carry = (value >> (amount - 1)) & 1;
      return ror32(value, amount);
  }
}

// Shift by the low byte of a register.
VESK_ARM7_INLINE uint32_t shift_register(uint32_t type, uint32_t value, uint32_t amount, uint32_t carry_in,
                                         uint32_t& carry) {
  if (amount == 0) {
    carry = carry_in;
    return value;
  }
  switch (type) {
    case 0:
      if (amount < 32) {
        carry = (value >> (32 - amount)) & 1;
        return value << amount;
      }
      carry = amount == 32 ? value & 1 : 0;
      return 0;
    case 1:
      if (amount < 32) {
        carry = (value >> (amount - 1)) & 1;
        return value >> amount;
      }
      carry = amount == 32 ? value >> 31 : 0;
      return 0;
    case 2:
      if (amount < 32) {
        carry = (value >> (amount - 1)) & 1;
        return uint32_t(int32_t(value) >> amount);
      }
      carry = value >> 31;
      return uint32_t(int32_t(value) >> 31);
    default: {
      const uint32_t r = amount & 31;
      if (r == 0) {
        carry = value >> 31;
        return value;
      }
      carry = (value >> (r - 1)) & 1;
      return ror32(value, r);
    }
  }
}

VESK_ARM7_INLINE void set_nz(Arm7& core, uint32_t result) {
  core.cpsr = (core.cpsr & 0x3FFFFFFF) | (result & Arm7::flag_n) | (result == 0 ? Arm7::flag_z : 0);
}

VESK_ARM7_INLINE void set_logical(Arm7& core, uint32_t result, uint32_t carry) {
  core.cpsr = (core.cpsr & 0x1FFFFFFF) | (result & Arm7::flag_n) | (result == 0 ? Arm7::flag_z : 0) | (carry << 29);
}

// Operation 0-15 of data processing; with S the flags of the operation table.
VESK_ARM7_INLINE uint32_t alu(Arm7& core, uint32_t op, bool s, uint32_t a, uint32_t b, uint32_t shifter_carry) {
  uint32_t result;
  switch (op) {
    case 0:
    case 8: result = a & b; break;
    case 1:
    case 9: result = a ^ b; break;
    case 2:
    case 10: return s ? core.compare_flags(a, b) : a - b;
    case 3: return s ? core.compare_flags(b, a) : b - a;
    case 4:
    case 11: return s ? core.add_with_flags(a, b, 0) : a + b;
    case 5: return s ? core.add_with_flags(a, b, carry_flag(core)) : a + b + carry_flag(core);
    case 6: return s ? core.subtract_with_flags(a, b, carry_flag(core)) : a - b - (carry_flag(core) ^ 1);
    case 7: return s ? core.subtract_with_flags(b, a, carry_flag(core)) : b - a - (carry_flag(core) ^ 1);
    case 12: result = a | b; break;
    case 13: result = b; break;
    case 14: result = a & ~b; break;
    default: result = ~b; break;
  }
  if (s) set_logical(core, result, shifter_carry);
  return result;
}

// An exception return: the current mode's SPSR becomes the CPSR.
void restore_spsr(Arm7& core);

// Data processing in operand form `column` (0-3 immediate shift, 4 register
// shift, 5 rotated immediate). Without `r15_destination` the caller
// guarantees Rd is not 15.
VESK_ARM7_INLINE void data_processing_body(Arm7& core, uint32_t word, uint32_t column, uint32_t op, bool s,
                                           bool r15_destination) {
  uint32_t carry = carry_flag(core);
  uint32_t op2, a;
  const uint32_t rn = (word >> 16) & 15;
  if (column == 5) {
    const uint32_t rotate = ((word >> 8) & 15) * 2;
    op2 = ror32(word & 0xFF, rotate);
    if (rotate) carry = op2 >> 31;
    a = reg(core, rn);
  } else if (column == 4) {
    core.instruction_cycles += 1;
    const uint32_t rs = (word >> 8) & 15;
    const uint32_t amount = (rs == 15 ? core.pc + 4 : core.r[rs]) & 0xFF;
    op2 = shift_register((word >> 5) & 3, reg_late(core, word & 15), amount, carry, carry);
    a = reg_late(core, rn);
  } else {
    op2 = shift_immediate(column, reg(core, word & 15), (word >> 7) & 31, carry, carry);
    a = reg(core, rn);
  }
  const uint32_t result = alu(core, op, s, a, op2, carry);
  const uint32_t rd = (word >> 12) & 15;
  if (r15_destination && rd == 15 && s) restore_spsr(core);
  if (op >= 8 && op <= 11) {
    core.instruction_cycles += 1;
  } else if (r15_destination && rd == 15) {
    core.pc = result & ~3u;
    core.instruction_cycles += 3;
  } else {
    core.r[rd] = result;
    core.instruction_cycles += 1;
  }
}

// The data accesses with the plain RAM case inline; the rest (bus, trace,
// idle-loop logging) through the core's own accesses.
VESK_ARM7_INLINE bool plain(const Arm7& core, uint32_t address) {
  return address < core.ram_size && core.idle().mode != 2 && !core.trace;
}
VESK_ARM7_INLINE uint32_t load32(Arm7& core, uint32_t address) {
  address &= ~3u;
  if (plain(core, address)) return load_le32(core.ram + (address & core.ram_mask));
  return core.read32(address);
}
VESK_ARM7_INLINE uint32_t load8(Arm7& core, uint32_t address) {
  if (plain(core, address)) return core.ram[address & core.ram_mask];
  return core.read8(address);
}
VESK_ARM7_INLINE uint32_t load16(Arm7& core, uint32_t address) {
  address &= ~1u;
  if (plain(core, address)) {
    const uint8_t* p = core.ram + (address & core.ram_mask);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
  }
  return core.read16(address);
}
VESK_ARM7_INLINE void store16(Arm7& core, uint32_t address, uint32_t value) {
  address &= ~1u;
  if (plain(core, address)) {
    uint8_t* p = core.ram + (address & core.ram_mask);
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    return;
  }
  core.write16(address, value);
}
VESK_ARM7_INLINE void store32(Arm7& core, uint32_t address, uint32_t value) {
  address &= ~3u;
  if (plain(core, address)) return store_le32(core.ram + (address & core.ram_mask), value);
  core.write32(address, value);
}
VESK_ARM7_INLINE void store8(Arm7& core, uint32_t address, uint32_t value) {
  if (plain(core, address)) {
    core.ram[address & core.ram_mask] = uint8_t(value);
    return;
  }
  core.write8(address, value);
}

// LDR, LDRB, STR, STRB in row `row` (P, U, B, W, L) and offset form `column`
// (0-3 register shifted by LSL, LSR, ASR, ROR; 4 immediate).
VESK_ARM7_INLINE void single_transfer_body(Arm7& core, uint32_t word, uint32_t row, uint32_t column) {
  const bool p = row & 16, u = row & 8, b = row & 4, w = row & 2, l = row & 1;
  uint32_t offset;
  if (column == 4) {
    offset = word & 0xFFF;
  } else {
    uint32_t unused;
    offset = shift_immediate(column, reg(core, word & 15), (word >> 7) & 31, carry_flag(core), unused);
  }
  const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15;
  const uint32_t base = reg(core, rn);
  const uint32_t computed = u ? base + offset : base - offset;
  const uint32_t address = p ? computed : base;
  const bool write_back = (!p || w) && rn != 15;
  if (l) {
    const uint32_t value = b ? load8(core, address) : ror32(load32(core, address), 8 * (address & 3));
    if (write_back) core.r[rn] = computed;
    if (rd == 15) {
      core.pc = value & ~3u;
      core.instruction_cycles += 5;
    } else {
      core.r[rd] = value;
      core.instruction_cycles += 3;
    }
  } else {
    const uint32_t value = rd == 15 ? core.pc + 8 : core.r[rd];
    if (b)
      store8(core, address, value & 0xFF);
    else
      store32(core, address, value);
    if (write_back) core.r[rn] = computed;
    core.instruction_cycles += 2;
  }
}

// The specialised handlers (arm7_tables.cpp): one per data-processing row
// (bits 24-20) and operand form, and one per transfer row and offset form.
extern const std::array<Arm7::Handler, 192> data_processing_table;
extern const std::array<Arm7::Handler, 160> transfer_table;

// The class executors under the handler signature.
template <void (Arm7::*Executor)(uint32_t)>
void forward(Arm7& core, uint32_t word) {
  (core.*Executor)(word);
}

}  // namespace vesk::arm7
