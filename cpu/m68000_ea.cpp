// Effective addresses and operand access.
#include "cpu/m68000_internal.h"

namespace vesk::m68000 {

namespace {

// Bit 15 of the extension word picks A or D, bits 14-12 the register, bit 11 the full long over a
// sign-extended word, and the low byte is a signed displacement. With 0x10FE and D1 = 0x0001FFFF
// the word gives -1, the displacement -2, and the sum is 0xFFFFFFFD.
uint32_t index_value(const M68000& c, uint16_t extension) {
  unsigned reg = (extension >> 12) & 7;
  uint32_t v = (extension & 0x8000) ? c.A[reg] : c.D[reg];
  if (!(extension & 0x800)) v = static_cast<uint32_t>(static_cast<int16_t>(v));
  return v + static_cast<uint32_t>(static_cast<int8_t>(extension));
}

}  // namespace

// Modes 0 to 6 return from the first switch; mode 7 falls through to the second, which goes by
// register number. As this consumes extension words and moves An, an operand that is read and then
// written must be resolved once and its Ea used for both.
Ea resolve(M68000& c, unsigned mode, unsigned reg, unsigned size, bool predecrement_cycles) {
  Ea ea{Ea::memory, static_cast<uint8_t>(reg), false, 0};
  // A byte step through A7 is 2 rather than 1, which keeps the stack pointer even.
  uint32_t step = size == 2 ? 4 : size == 1 ? 2 : (reg == 7 ? 2 : 1);
  switch (mode) {
    case 0: ea.kind = Ea::data_register; return ea;
    case 1: ea.kind = Ea::address_register; return ea;
    case 2: ea.address = c.A[reg]; return ea;
    case 3:
      ea.address = c.A[reg];
      // A long at an odd address faults before An steps.
      if (size != 2 || !(ea.address & 1)) c.A[reg] += step;
      return ea;
    case 4:
      if (predecrement_cycles) c.cycles += 2;
      // An is already lowered when the operand is accessed, unlike the long MOVE to -(An), which
      // op_move handles itself.
      c.A[reg] -= step;
      ea.address = c.A[reg];
      return ea;
    case 5: ea.address = c.A[reg] + static_cast<uint32_t>(static_cast<int16_t>(c.extension())); return ea;
    case 6:
      c.cycles += 2;
      ea.address = c.A[reg] + index_value(c, c.extension());
      return ea;
    default: break;
  }
  switch (reg) {
    case 0: ea.address = static_cast<uint32_t>(static_cast<int16_t>(c.extension())); return ea;
    case 1: ea.address = c.extension_long(); return ea;
    case 2: {
      // The base is the address of the extension word itself. It must be taken before extension(),
      // which moves fetch on.
      uint32_t base = c.fetch - 2;
      ea.program = true;
      ea.address = base + static_cast<uint32_t>(static_cast<int16_t>(c.extension()));
      return ea;
    }
    case 3: {
      uint32_t base = c.fetch - 2;
      ea.program = true;
      c.cycles += 2;
      ea.address = base + index_value(c, c.extension());
      return ea;
    }
    default:
      ea.kind = Ea::immediate;
      // The value travels in the address field. A byte immediate occupies a whole extension word,
      // of which the mask keeps the low half.
      ea.address = size == 2 ? c.extension_long() : c.extension() & size_mask(size);
      return ea;
  }
}

// Register operands come back with the bits above the operand size cleared, so a caller that needs
// a signed value has to extend it.
uint32_t read(M68000& c, const Ea& ea, unsigned size) {
  switch (ea.kind) {
    case Ea::data_register: return c.D[ea.reg] & size_mask(size);
    case Ea::address_register: return c.A[ea.reg] & size_mask(size);
    case Ea::immediate: return ea.address;
    default: break;
  }
  if (size == 0) return c.read_byte(ea.address, ea.program);
  if (size == 1) return c.read_word(ea.address, ea.program);
  return c.read_long(ea.address, ea.program);
}

void write_long(M68000& c, uint32_t address, uint32_t value, bool low_first) {
  // The order of the two word writes shows on the bus, and decides which half is already stored if
  // the second one faults. The layout is the same either way: 0x12345678 puts 0x1234 at address
  // and 0x5678 at address + 2.
  if (low_first) {
    c.write_word(address + 2, static_cast<uint16_t>(value));
    c.write_word(address, static_cast<uint16_t>(value >> 16));
  } else {
    c.write_word(address, static_cast<uint16_t>(value >> 16));
    c.write_word(address + 2, static_cast<uint16_t>(value));
  }
}

// Bits above the size survive: a byte 0xAA written to 0x11223344 gives 0x112233AA.
void set_data(M68000& c, unsigned reg, unsigned size, uint32_t value) {
  uint32_t mask = size_mask(size);
  c.D[reg] = (c.D[reg] & ~mask) | (value & mask);
}

void write(M68000& c, const Ea& ea, unsigned size, uint32_t value, bool low_first) {
  switch (ea.kind) {
    case Ea::data_register: set_data(c, ea.reg, size, value); return;
    // An address register takes all 32 bits whatever the size, so the caller must have extended a
    // word beforehand.
    case Ea::address_register: c.A[ea.reg] = value; return;
    case Ea::immediate: return;
    default: break;
  }
  if (size == 0) c.write_byte(ea.address, static_cast<uint8_t>(value));
  else if (size == 1) c.write_word(ea.address, static_cast<uint16_t>(value));
  else write_long(c, ea.address, value, low_first);
}

}  // namespace vesk::m68000
