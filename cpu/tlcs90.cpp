// TLCS-90 stepping, interrupts, operand access and the flag helpers.
#include "cpu/tlcs90.h"
#include "cpu/tlcs90_internal.h"

#include "common/services.h"

namespace vesk {

using tlcs90::even_parity;

Tlcs90::Tlcs90() : decoded(rom_size) {}

Tlcs90::Tlcs90(Tlcs90Bus* owner_bus) : bus(owner_bus), decoded(rom_size) {}

void Tlcs90::reset() {
  regs.main[reg_f] &= static_cast<uint8_t>(~flag_i);
  regs.pc = 0;
  regs.halted = false;
  regs.ei_pending = false;
  for (Decoded& d : decoded) d.length = 0;
}

void Tlcs90::invalidate(uint16_t first, uint32_t count) {
  // The longest instruction has 6 bytes: records up to 5 before may cover it.
  uint32_t from = first >= 5 ? first - 5u : 0u;
  // Computed in 32 bits so that a range reaching the end of the address space doesn't wrap. A
  // one-byte write at 0x100 clears records 0xFB to 0x100.
  uint32_t to = static_cast<uint32_t>(first) + count;
  if (to > rom_size) to = rom_size;
  for (uint32_t a = from; a < to; ++a) decoded[a].length = 0;
}

// The low three bits choose a test and bit 3 inverts it, so code 0 is never and code 8 always.
// After comparing 3 with 5, S is set and V clear, so code 1, signed less-than, holds.
bool Tlcs90::condition_holds(uint8_t f, unsigned cc) {
  const bool s = f & flag_s, z = f & flag_z, v = f & flag_v, c = f & flag_c;
  bool holds;
  switch (cc & 7) {
    case 0: holds = false; break;
    case 1: holds = s != v; break;
    case 2: holds = (s != v) || z; break;
    case 3: holds = c || z; break;
    case 4: holds = v; break;
    case 5: holds = s; break;
    case 6: holds = z; break;
    default: holds = c; break;
  }
  return (cc & 8) ? !holds : holds;
}

// Runs one interrupt entry, idle slice or instruction and returns its length in states. Interrupts
// come first, as they are what wakes a halted CPU.
uint32_t Tlcs90::step() {
  // A zero result means that no interrupt was taken, so zero can't serve as a vector.
  if (uint16_t vector = bus->acknowledge(regs.main[reg_f] & flag_i)) {
    last_step = Step::interrupt;
    regs.halted = false;
    push(regs.pc);
    push(pair(reg_af));
    regs.main[reg_f] &= static_cast<uint8_t>(~flag_i);
    regs.pc = vector;
    return 20;
  }
  if (regs.halted) {
    last_step = Step::halted;
    return 2;
  }
  last_step = Step::instruction;
  instruction_pc = regs.pc;
  const Decoded* d;
  // ROM addresses keep their decoded record, with length 0 meaning not decoded yet. Code elsewhere
  // is decoded again each time, because its bytes may have changed since.
  if (regs.pc < rom_size) {
    d = &decoded[regs.pc];
    if (d->length == 0) decode(decoded[regs.pc], regs.pc);
  } else {
    decode(scratch, regs.pc);
    d = &scratch;
  }
  if (d->operation == Op::undefined) fatal("TLCS-90: unknown instruction at %04X", instruction_pc);
  // A write into the code may drop this record while it runs: keep a copy.
  const Decoded record = *d;
  const bool ei_was_pending = regs.ei_pending;
  // Advanced before execute(), so that the instruction sees the address of its successor and a
  // jump can simply overwrite it.
  regs.pc = static_cast<uint16_t>(regs.pc + record.length);
  const bool holds = execute(record);
  if (ei_was_pending && regs.ei_pending) {
    regs.main[reg_f] |= flag_i;
    regs.ei_pending = false;
  }
  // The first count applies when execute() reports true, the second otherwise, so conditional
  // instructions can have two lengths.
  return holds ? record.states[0] : record.states[1];
}

void Tlcs90::write(uint16_t address, uint8_t value) {
  bus->write(address, value);
  // Only a bus that lets the ROM range change needs this; the chip's ignores such writes.
  if (address < rom_size) invalidate(address, 1);
}

// The general pairs lie in regs.main with the high byte at the even index. AF is composed
// separately, and IX, IY and SP have fields of their own.
uint16_t Tlcs90::pair(unsigned number) const {
  switch (number) {
    case reg_ix: return regs.ix;
    case reg_iy: return regs.iy;
    case reg_sp: return regs.sp;
    case reg_af: return static_cast<uint16_t>(regs.main[reg_a] << 8 | regs.main[reg_f]);
    default: return static_cast<uint16_t>(regs.main[number * 2] << 8 | regs.main[number * 2 + 1]);
  }
}

void Tlcs90::set_pair(unsigned number, uint16_t value) {
  switch (number) {
    case reg_ix: regs.ix = value; return;
    case reg_iy: regs.iy = value; return;
    case reg_sp: regs.sp = value; return;
    case reg_af:
      regs.main[reg_a] = static_cast<uint8_t>(value >> 8);
      regs.main[reg_f] = static_cast<uint8_t>(value);
      return;
    default:
      regs.main[number * 2] = static_cast<uint8_t>(value >> 8);
      regs.main[number * 2 + 1] = static_cast<uint8_t>(value);
      return;
  }
}

uint16_t Tlcs90::fetch_word() {
  uint16_t value = read_word(regs.pc);
  regs.pc = static_cast<uint16_t>(regs.pc + 2);
  return value;
}

// Low byte first, in its own statement so that the order of the two bus reads is fixed. The second
// address wraps from 0xFFFF to 0.
uint16_t Tlcs90::read_word(uint16_t address) {
  uint8_t lo = read(address);
  return static_cast<uint16_t>(lo | read(static_cast<uint16_t>(address + 1)) << 8);
}

// Goes through write() byte by byte, so records of decoded code are dropped for both addresses.
void Tlcs90::write_word(uint16_t address, uint16_t value) {
  write(address, static_cast<uint8_t>(value));
  write(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

// The stack grows downwards and SP points at the last word pushed: from 0x2000 the low byte goes
// to 0x1FFE and the high byte to 0x1FFF.
void Tlcs90::push(uint16_t value) {
  regs.sp = static_cast<uint16_t>(regs.sp - 2);
  write_word(regs.sp, value);
}

uint16_t Tlcs90::pop() {
  uint16_t value = read_word(regs.sp);
  regs.sp = static_cast<uint16_t>(regs.sp + 2);
  return value;
}

uint16_t Tlcs90::effective_address(const Operand& operand) const {
  if (operand.kind != memory) return operand.value;  // a transfer's immediate target
  if (operand.base == base_none) return operand.value;
  // Assumed: A is taken as signed in (HL+A), like the displacements.
  if (operand.base == base_hl_a) {
    return static_cast<uint16_t>(pair(reg_hl) + static_cast<int8_t>(regs.main[reg_a]));
  }
  // The sum wraps at 16 bits: a base of 0x0010 with a displacement of -0x20 gives 0xFFF0.
  return static_cast<uint16_t>(pair(operand.base) + operand.displacement);
}

// The word flag matters only for memory; registers and immediates bring their own width. A byte
// comes back zero-extended.
uint16_t Tlcs90::operand_value(const Operand& operand, bool word) {
  switch (operand.kind) {
    case reg8: return regs.main[operand.reg];
    case reg16: return pair(operand.reg);
    case immediate: return operand.value;
    case memory: {
      uint16_t address = effective_address(operand);
      return word ? read_word(address) : read(address);
    }
    default: return 0;
  }
}

void Tlcs90::store_operand(const Operand& operand, uint16_t value, bool word) {
  switch (operand.kind) {
    case reg8: regs.main[operand.reg] = static_cast<uint8_t>(value); return;
    case reg16: set_pair(operand.reg, value); return;
    case memory: {
      // The address is worked out afresh, so a base register changed since the operand was read
      // moves the target.
      uint16_t address = effective_address(operand);
      if (word) {
        write_word(address, value);
      } else {
        write(address, static_cast<uint8_t>(value));
      }
      return;
    }
    default: return;
  }
}

// ADD, ADC, SUB, SBC and CP set C and X together; AND, OR and XOR clear
// both and give the parity in V. I is kept.
uint8_t Tlcs90::alu(Op operation, uint8_t a, uint8_t b) {
  uint8_t& f = regs.main[reg_f];
  // Added below as a number, which needs flag_c to be bit 0.
  const unsigned carry_in = f & flag_c;
  unsigned r;
  uint8_t flags = 0;
  switch (operation) {
    case Op::add: case Op::adc: {
      r = a + b + (operation == Op::adc ? carry_in : 0);
      if (r > 0xFF) flags |= flag_c | flag_x;
      if ((a ^ b ^ r) & 0x10) flags |= flag_h;
      // Overflow means that both operands differ in sign from the result: 0x7F + 0x01 = 0x80 sets
      // V.
      if ((a ^ r) & (b ^ r) & 0x80) flags |= flag_v;
      break;
    }
    case Op::sub: case Op::sbc: case Op::cp: {
      // A borrow wraps the unsigned result far above 0xFF, which the next test relies on: 0x10 -
      // 0x20 gives 0xFFFFFFF0, so C and X are set and 0xF0 remains. CP returns the difference too,
      // and its caller has to discard it.
      r = a - b - (operation == Op::sbc ? carry_in : 0);
      if (r > 0xFF) flags |= flag_c | flag_x;
      if ((a ^ b ^ r) & 0x10) flags |= flag_h;
      if ((a ^ b) & (a ^ r) & 0x80) flags |= flag_v;
      flags |= flag_n;
      break;
    }
    case Op::and_: r = a & b; flags |= flag_h; break;
    case Op::xor_: r = a ^ b; break;
    default: r = a | b; break;
  }
  r &= 0xFF;
  if (operation == Op::and_ || operation == Op::xor_ || operation == Op::or_) {
    if (even_parity(r)) flags |= flag_v;
  }
  if (r == 0) flags |= flag_z;
  flags |= r & flag_s;
  f = static_cast<uint8_t>((f & flag_i) | flags);
  return static_cast<uint8_t>(r);
}

// The word forms on HL and words in memory: the same rules at 16 bits, H
// from the carry into bit 12.
uint16_t Tlcs90::alu_word(Op operation, uint16_t a, uint16_t b) {
  uint8_t& f = regs.main[reg_f];
  const uint32_t carry_in = f & flag_c;
  uint32_t r;
  uint8_t flags = 0;
  switch (operation) {
    case Op::addw: case Op::adcw: {
      // Widened to 32 bits so that the carry out of bit 15 is still visible in the next test.
      r = uint32_t{a} + b + (operation == Op::adcw ? carry_in : 0);
      if (r > 0xFFFF) flags |= flag_c | flag_x;
      if ((a ^ b ^ r) & 0x1000) flags |= flag_h;
      if ((a ^ r) & (b ^ r) & 0x8000) flags |= flag_v;
      break;
    }
    case Op::subw: case Op::sbcw: case Op::cpw: {
      r = uint32_t{a} - b - (operation == Op::sbcw ? carry_in : 0);
      if (r > 0xFFFF) flags |= flag_c | flag_x;
      if ((a ^ b ^ r) & 0x1000) flags |= flag_h;
      if ((a ^ b) & (a ^ r) & 0x8000) flags |= flag_v;
      flags |= flag_n;
      break;
    }
    case Op::andw: r = a & b; flags |= flag_h; break;
    case Op::xorw: r = a ^ b; break;
    default: r = a | b; break;
  }
  r &= 0xFFFF;
  if (operation == Op::andw || operation == Op::xorw || operation == Op::orw) {
    if (even_parity(r)) flags |= flag_v;
  }
  if (r == 0) flags |= flag_z;
  // The sign is tested explicitly, as bit 15 doesn't line up with the flag the way bit 7 does in
  // the byte version.
  if (r & 0x8000) flags |= flag_s;
  f = static_cast<uint8_t>((f & flag_i) | flags);
  return static_cast<uint16_t>(r);
}

// INC and DEC of a byte: X takes the carry out of bit 7 (or the borrow), so
// that INCX / DECX can carry into the next byte; C is kept.
void Tlcs90::inc_dec_flags(uint8_t result, bool decrement) {
  uint8_t& f = regs.main[reg_f];
  // C survives here, unlike in alu(), so a loop can count with INC or DEC between multi-byte
  // additions.
  uint8_t flags = static_cast<uint8_t>(f & (flag_i | flag_c));
  flags |= result & flag_s;
  if (result == 0) flags |= flag_z;
  if (decrement) {
    flags |= flag_n;
    if ((result & 0x0F) == 0x0F) flags |= flag_h;
    // The old value isn't passed in, but the result gives it away: a decrement reaches 0x7F only
    // from 0x80, and 0xFF only from 0. A low nibble of 0xF likewise shows a borrow from bit 4.
    if (result == 0x7F) flags |= flag_v;
    if (result == 0xFF) flags |= flag_x;
  } else {
    if ((result & 0x0F) == 0) flags |= flag_h;
    // The mirror case: an increment reaches 0x80 only from 0x7F, and 0 only from 0xFF.
    if (result == 0x80) flags |= flag_v;
    if (result == 0) flags |= flag_x;
  }
  f = flags;
}

}  // namespace vesk
