// The 68000's arithmetic, logic, shifts, bit operations, BCD, multiply and
// divide, with the internal cycles each adds.
#include "cpu/m68000_internal.h"

namespace vesk::m68000 {

namespace {

// Carries out the arithmetic, logic, shift and bit instructions whose opcode is in IR. The usual
// path is to decode IR, resolve and read the operand, compute the result with its flags, prefetch,
// then write back. Fields of IR must be taken before prefetch(), which replaces it with the next
// opcode. The handlers add only internal time to cycles, since the bus helpers count each access.
// None of them tests for a fault: after an odd access they run on, and step() has the register and
// flag changes undone.
unsigned size_of(const M68000& c) { return (c.IR >> 6) & 3; }
unsigned reg9(const M68000& c) { return (c.IR >> 9) & 7; }

// The operation of lines 8, 9, B, C, D (and of the immediate forms).
enum Op { op_or, op_and, op_sub, op_add, op_eor_, op_cmp };

// A comparison hands back the destination unchanged; op_immediate() and op_alu_to_register() also
// skip the write for it, so only the flags change.
uint32_t apply(M68000& c, Op op, uint32_t source, uint32_t destination, unsigned size) {
  uint32_t r;
  switch (op) {
    case op_or: r = destination | source; logic_flags(c, r, size); return r;
    case op_and: r = destination & source; logic_flags(c, r, size); return r;
    case op_eor_: r = destination ^ source; logic_flags(c, r, size); return r;
    case op_add: return add(c, source, destination, size, false);
    case op_sub: return subtract(c, source, destination, size, false, false);
    default: subtract(c, source, destination, size, false, true); return destination;
  }
}

Op line_op(const M68000& c) {
  switch (c.IR >> 12) {
    case 0x8: return op_or;
    case 0x9: return op_sub;
    case 0xB: return op_cmp;
    case 0xC: return op_and;
    default: return op_add;
  }
}

}  // namespace

uint32_t add(M68000& c, uint32_t source, uint32_t destination, unsigned size, bool extend) {
  uint32_t mask = size_mask(size), msb = size_msb(size);
  source &= mask;
  destination &= mask;
  // Summed in 64 bits so that the carry of a long addition is still visible as a value above the
  // mask.
  uint64_t wide = static_cast<uint64_t>(source) + destination + (extend && (c.SR & flag_x) ? 1 : 0);
  uint32_t r = static_cast<uint32_t>(wide) & mask;
  uint16_t f = 0;
  if (wide > mask) f |= flag_c | flag_x;
  // Overflow means operands of one sign and a result of the other: byte 0x7F + 0x01 = 0x80 sets V
  // and N but not C.
  if (~(source ^ destination) & (source ^ r) & msb) f |= flag_v;
  if (r & msb) f |= flag_n;
  // With extend, a zero result keeps the earlier Z and cannot set it. After a chain over several
  // words Z then tells whether the whole number is zero, provided it was set at the start.
  if (extend) {
    if (r == 0) f |= c.SR & flag_z;
  } else if (r == 0) {
    f |= flag_z;
  }
  c.SR = static_cast<uint16_t>((c.SR & ~0x1F) | f);
  return r;
}

uint32_t subtract(M68000& c, uint32_t source, uint32_t destination, unsigned size, bool extend, bool keep_x) {
  uint32_t mask = size_mask(size), msb = size_msb(size);
  source &= mask;
  destination &= mask;
  // Formed in 64 bits, because a long source of 0xFFFFFFFF plus X would wrap to 0 and lose the
  // borrow.
  uint64_t take = static_cast<uint64_t>(source) + (extend && (c.SR & flag_x) ? 1 : 0);
  uint32_t r = static_cast<uint32_t>(destination - take) & mask;
  uint16_t f = 0;
  // A comparison passes keep_x: the borrow goes to C alone, and the old X is copied back below.
  if (take > destination) f |= keep_x ? flag_c : flag_c | flag_x;
  // Overflow needs operands of different sign and a result whose sign differs from the
  // destination's: byte 0x80 - 0x01 = 0x7F.
  if ((source ^ destination) & (destination ^ r) & msb) f |= flag_v;
  if (r & msb) f |= flag_n;
  if (extend) {
    if (r == 0) f |= c.SR & flag_z;
  } else if (r == 0) {
    f |= flag_z;
  }
  if (keep_x) f |= c.SR & flag_x;
  c.SR = static_cast<uint16_t>((c.SR & ~0x1F) | f);
  return r;
}

void op_immediate(M68000& c) {
  unsigned size = size_of(c);
  // The immediate comes before the operand's own extension words in the instruction stream, so it
  // must be taken before resolve_low(). A byte immediate still occupies a whole word, hence the
  // mask.
  uint32_t value = size == 2 ? c.extension_long() : c.extension();
  value &= size_mask(size);
  Op op;
  switch ((c.IR >> 9) & 7) {
    case 0: op = op_or; break;
    case 1: op = op_and; break;
    case 2: op = op_sub; break;
    case 3: op = op_add; break;
    case 5: op = op_eor_; break;
    default: op = op_cmp; break;
  }
  Ea ea = resolve_low(c, size);
  if (ea.kind == Ea::data_register) {
    uint32_t r = apply(c, op, value, c.D[ea.reg], size);
    c.prefetch();
    if (size == 2) c.cycles += op == op_cmp ? 2 : 4;
    if (op != op_cmp) set_data(c, ea.reg, size, r);
    return;
  }
  uint32_t destination = read(c, ea, size);
  uint32_t r = apply(c, op, value, destination, size);
  c.prefetch();
  if (op != op_cmp) write(c, ea, size, r, true);
}

void op_immediate_sr(M68000& c) {
  bool whole = (c.IR & 0x40) != 0;
  // The whole SR may be written only in supervisor mode; the byte form reaches just the condition
  // codes and is open to both modes. The test precedes extension(), so a refused instruction has
  // consumed nothing.
  if (whole && !supervisor(c)) return privilege_violation(c);
  uint16_t value = c.extension();
  uint16_t mask = whole ? 0xFFFF : 0x00FF;
  uint16_t sr = c.SR;
  switch ((c.IR >> 9) & 7) {
    case 0: sr = static_cast<uint16_t>(sr | (value & mask)); break;
    // Bits outside the mask are set in the operand, so the AND leaves them alone: in the byte form
    // 0x2715 with value 0x10 becomes 0x2710.
    case 1: sr = static_cast<uint16_t>(sr & (value | ~mask)); break;
    default: sr = static_cast<uint16_t>(sr ^ (value & mask)); break;
  }
  c.set_sr(sr);
  c.cycles += 8;
  c.refetch();
}

void op_alu_to_register(M68000& c) {
  unsigned size = size_of(c);
  Op op = line_op(c);
  Ea ea = resolve_low(c, size);
  uint32_t source = read(c, ea, size);
  unsigned reg = reg9(c);
  uint32_t r = apply(c, op, source, c.D[reg], size);
  c.prefetch();
  if (size == 2) {
    if (op == op_cmp) c.cycles += 2;
    else c.cycles += ea.kind == Ea::memory ? 2 : 4;
  }
  if (op != op_cmp) set_data(c, reg, size, r);
}

void op_alu_to_memory(M68000& c) {
  unsigned size = size_of(c);
  Op op = line_op(c);
  Ea ea = resolve_low(c, size);
  uint32_t destination = read(c, ea, size);
  uint32_t r = apply(c, op, c.D[reg9(c)], destination, size);
  c.prefetch();
  write(c, ea, size, r, true);
}

void op_eor(M68000& c) {
  unsigned size = size_of(c);
  Ea ea = resolve_low(c, size);
  if (ea.kind == Ea::data_register) {
    uint32_t r = apply(c, op_eor_, c.D[reg9(c)], c.D[ea.reg], size);
    c.prefetch();
    if (size == 2) c.cycles += 4;
    set_data(c, ea.reg, size, r);
    return;
  }
  uint32_t destination = read(c, ea, size);
  uint32_t r = apply(c, op_eor_, c.D[reg9(c)], destination, size);
  c.prefetch();
  write(c, ea, size, r, true);
}

void op_address_arith(M68000& c) {
  unsigned size = (c.IR & 0x100) ? 2 : 1;
  Ea ea = resolve_low(c, size);
  // A word source is widened with its sign and takes part in a 32-bit operation: adding word
  // 0xFFFF lowers An by 1. Only the comparison touches the flags.
  uint32_t source = static_cast<uint32_t>(sign_extend(read(c, ea, size), size));
  unsigned reg = reg9(c);
  unsigned line = c.IR >> 12;
  c.prefetch();
  if (line == 0xB) {
    subtract(c, source, c.A[reg], 2, false, true);
    c.cycles += 2;
    return;
  }
  c.A[reg] = line == 0x9 ? c.A[reg] - source : c.A[reg] + source;
  c.cycles += size == 1 || ea.kind != Ea::memory ? 4 : 2;
}

void op_extended(M68000& c) {
  unsigned size = size_of(c);
  bool sub = (c.IR >> 12) == 0x9;
  unsigned rx = reg9(c), ry = c.IR & 7;
  if (!(c.IR & 8)) {
    uint32_t r = sub ? subtract(c, c.D[ry], c.D[rx], size, true, false) : add(c, c.D[ry], c.D[rx], size, true);
    c.prefetch();
    if (size == 2) c.cycles += 4;
    set_data(c, rx, size, r);
    return;
  }
  Ea source, destination;
  uint32_t s, d;
  if (size == 2) {
    // Longs are read low word first, and An steps after its reads.
    auto read_operand = [&](unsigned reg, Ea& ea) -> uint32_t {
      // With An at 0x1008 the operand is at 0x1004: its low word is read at 0x1006, then its high
      // word at 0x1004. Working from An - 4 lets a fault be saved with An not yet stepped.
      ea = {Ea::memory, static_cast<uint8_t>(reg), false, c.A[reg] - 4};
      uint32_t low = c.read_word(ea.address + 2);
      uint32_t v = static_cast<uint32_t>(c.read_word(ea.address)) << 16 | low;
      c.A[reg] -= 4;
      return v;
    };
    c.cycles += 2;
    s = read_operand(ry, source);
    d = read_operand(rx, destination);
  } else {
    source = resolve(c, 4, ry, size);
    s = read(c, source, size);
    destination = resolve(c, 4, rx, size, false);
    d = read(c, destination, size);
  }
  uint32_t r = sub ? subtract(c, s, d, size, true, false) : add(c, s, d, size, true);
  if (size == 2) {
    c.write_word(destination.address + 2, static_cast<uint16_t>(r));
    c.prefetch();
    c.write_word(destination.address, static_cast<uint16_t>(r >> 16));
    return;
  }
  c.prefetch();
  write(c, destination, size, r);
}

void op_cmpm(M68000& c) {
  unsigned size = size_of(c);
  unsigned ry = c.IR & 7;
  Ea source = resolve(c, 3, ry, size);
  // A long source at an odd address still steps An by 2.
  if (size == 2 && (source.address & 1)) c.A[ry] += 2;
  uint32_t s = read(c, source, size);
  // The destination is resolved only after the source has been read and stepped past, so when both
  // fields name the same register two successive elements are compared.
  Ea destination = resolve(c, 3, reg9(c), size);
  uint32_t d = read(c, destination, size);
  subtract(c, s, d, size, false, true);
  c.prefetch();
}

void op_quick(M68000& c) {
  unsigned size = size_of(c);
  uint32_t value = reg9(c);
  // The three-bit field holds 1 to 7 as they are, and 0 stands for 8.
  if (value == 0) value = 8;
  bool sub = (c.IR & 0x100) != 0;
  Ea ea = resolve_low(c, size);
  if (ea.kind == Ea::address_register) {
    // On an address register all 32 bits change whatever the size field says, and the flags are
    // left alone.
    c.A[ea.reg] = sub ? c.A[ea.reg] - value : c.A[ea.reg] + value;
    c.prefetch();
    c.cycles += 4;
    return;
  }
  if (ea.kind == Ea::data_register) {
    uint32_t r = sub ? subtract(c, value, c.D[ea.reg], size, false, false) : add(c, value, c.D[ea.reg], size, false);
    c.prefetch();
    if (size == 2) c.cycles += 4;
    set_data(c, ea.reg, size, r);
    return;
  }
  uint32_t d = read(c, ea, size);
  uint32_t r = sub ? subtract(c, value, d, size, false, false) : add(c, value, d, size, false);
  c.prefetch();
  write(c, ea, size, r, true);
}

void op_single(M68000& c) {
  unsigned size = size_of(c);
  unsigned kind = (c.IR >> 9) & 3;  // NEGX CLR NEG NOT
  Ea ea = resolve_low(c, size);
  // CLR reads its operand too, though the value is not used; the access still costs time and is
  // seen by the bus.
  uint32_t d = read(c, ea, size);
  uint32_t r;
  switch (kind) {
    case 0: r = subtract(c, d, 0, size, true, false); break;
    case 1: r = 0; logic_flags(c, 0, size); break;
    case 2: r = subtract(c, d, 0, size, false, false); break;
    default: r = ~d; logic_flags(c, r, size); break;
  }
  c.prefetch();
  if (ea.kind == Ea::data_register) {
    if (size == 2) c.cycles += 2;
    set_data(c, ea.reg, size, r);
    return;
  }
  write(c, ea, size, r, true);
}

void op_tst(M68000& c) {
  unsigned size = size_of(c);
  Ea ea = resolve_low(c, size);
  logic_flags(c, read(c, ea, size), size);
  c.prefetch();
}

void op_multiply(M68000& c) {
  bool is_signed = (c.IR & 0x100) != 0;
  Ea ea = resolve_low(c, 1);
  uint16_t source = static_cast<uint16_t>(read(c, ea, 1));
  unsigned reg = reg9(c);
  uint32_t r;
  unsigned ones;
  if (is_signed) {
    r = static_cast<uint32_t>(static_cast<int16_t>(source) * static_cast<int16_t>(c.D[reg]));
    // Each place where neighbouring source bits differ costs 2 cycles, with a 0 assumed below bit
    // 0. Source 0xFFFF has one such place and adds 34 + 2 = 36, while the unsigned form counts 16
    // set bits and adds 66.
    ones = static_cast<unsigned>(__builtin_popcount((source ^ (source << 1)) & 0xFFFF));
  } else {
    r = static_cast<uint32_t>(source) * static_cast<uint16_t>(c.D[reg]);
    ones = static_cast<unsigned>(__builtin_popcount(source));
  }
  c.prefetch();
  c.cycles += 34 + 2 * ones;
  c.D[reg] = r;
  logic_flags(c, r, 2);
}

namespace {

// Walks the shift-and-subtract division only for its time. One step stands before the loop and 14
// follow; a quotient bit of 0 is the slowest. With n = 0 and d = 1 that is 80 + 14 * 4 = 136, and
// the 4 cycles counted by prefetch() are taken off to give 132.
unsigned divu_cycles(uint32_t n, uint16_t d) {
  uint32_t big = static_cast<uint32_t>(d) << 16;
  uint32_t r = n * 2;
  unsigned total;
  if (n & 0x80000000) {
    total = 76;
    r -= big;
  } else if (r >= big) {
    total = 78;
    r -= big;
  } else {
    total = 80;
  }
  for (int i = 0; i < 14; ++i) {
    bool last = i == 13;
    // The set top bit is about to be shifted out, so the doubled remainder exceeds big without a
    // comparison. The subtraction comes out right modulo 2^32, and the step adds no time.
    if (static_cast<int32_t>(r) < 0) {
      r = r * 2;
      if (!last) r -= big;
    } else {
      r = r * 2;
      if (r < big) {
        total += 4;
      } else {
        total += 2;
        if (!last) r -= big;
      }
    }
  }
  return total - 4;
}

}  // namespace

void op_divide(M68000& c) {
  bool is_signed = (c.IR & 0x100) != 0;
  Ea ea = resolve_low(c, 1);
  uint16_t divisor = static_cast<uint16_t>(read(c, ea, 1));
  unsigned reg = reg9(c);
  uint32_t dividend = c.D[reg];
  if (divisor == 0) {
    c.cycles += 8;
    set_flags(c, flag_n | flag_z | flag_v | flag_c, flag_z);
    // fetch - 2 is the address of the word in IRC, which is the next instruction once the
    // operand's extension words are consumed. prefetch() is not called, because exception()
    // refills IR and IRC from the handler.
    c.exception(5, c.fetch - 2);
    return;
  }
  if (!is_signed) {
    // The quotient fits 16 bits only if the dividend's high word is below the divisor: 0x20000 / 2
    // = 0x10000 does not fit. The data register is then left unchanged.
    if ((dividend >> 16) >= divisor) {
      c.prefetch();
      c.cycles += 6;
      set_flags(c, flag_n | flag_z | flag_v | flag_c, flag_n | flag_v);
      return;
    }
    uint32_t q = dividend / divisor, rem = dividend % divisor;
    c.prefetch();
    c.cycles += divu_cycles(dividend, divisor);
    c.D[reg] = rem << 16 | q;
    logic_flags(c, q, 1);
    return;
  }
  int32_t n = static_cast<int32_t>(dividend);
  int32_t d = static_cast<int16_t>(divisor);
  // Done in 64 bits because 0x80000000 / -1 does not fit int32_t. C++ truncates toward zero and
  // gives the remainder the dividend's sign: -7 / 2 is -3 with remainder -1, stored as 0xFFFFFFFD.
  int64_t q = static_cast<int64_t>(n) / d;
  int64_t rem = static_cast<int64_t>(n) % d;
  uint32_t abs_n = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  uint32_t abs_d = d < 0 ? static_cast<uint32_t>(-d) : static_cast<uint32_t>(d);
  c.prefetch();
  if ((abs_n >> 16) >= abs_d) {
    c.cycles += n < 0 ? 14 : 12;
    set_flags(c, flag_n | flag_z | flag_v | flag_c, flag_n | flag_v);
    return;
  }
  // The whole division runs; a quotient out of range only then overflows,
  // after the full time.
  uint32_t abs_q = abs_n / abs_d;
  // Each 0 in bits 15 to 1 of the quotient's magnitude costs 2 cycles. For 7 / 2 the quotient 3
  // has 14 of them, so the time is 98 + 2 * (14 + 6 + 3) = 144.
  unsigned zeros = static_cast<unsigned>(__builtin_popcount(~abs_q & 0xFFFE));
  c.cycles += 98 + 2 * (zeros + (n < 0 ? 7 : 6) + (d < 0 ? 4 : n < 0 ? 5 : 3));
  // 40000 / 1 passes the magnitude test above but does not fit a signed word, so the register
  // keeps the dividend.
  if (q > 32767 || q < -32768) {
    set_flags(c, flag_n | flag_z | flag_v | flag_c, flag_n | flag_v);
    return;
  }
  c.D[reg] = (static_cast<uint32_t>(rem) & 0xFFFF) << 16 | (static_cast<uint32_t>(q) & 0xFFFF);
  logic_flags(c, static_cast<uint32_t>(q), 1);
}

namespace {

uint8_t bcd_add(M68000& c, uint8_t s, uint8_t d) {
  unsigned x = (c.SR & flag_x) ? 1 : 0;
  unsigned ss = s + d + x;
  // bc marks the digits that carried in the binary sum and dc those left above 9. Each marked
  // digit gets 6 added, as 0x88 - 0x22 = 0x66. For 0x19 + 0x28 the sum is 0x41, the low digit
  // carried, and 0x41 + 6 = 0x47.
  unsigned bc = ((s & d) | (~ss & (s | d))) & 0x88;
  unsigned dc = (((ss + 0x66) ^ ss) & 0x110) >> 1;
  unsigned corf = (bc | dc) - ((bc | dc) >> 2);
  unsigned r = ss + corf;
  uint16_t f = 0;
  // A decimal carry comes either from the binary sum or from the correction: 0x99 + 0x01 is 0x9A,
  // and adding 0x66 gives 0x100.
  if ((bc | (ss & ~r)) & 0x80) f |= flag_c | flag_x;
  if (~ss & r & 0x80) f |= flag_v;
  if (r & 0x80) f |= flag_n;
  f |= (r & 0xFF) ? 0 : (c.SR & flag_z);
  c.SR = static_cast<uint16_t>((c.SR & ~0x1F) | f);
  return static_cast<uint8_t>(r);
}

uint8_t bcd_sub(M68000& c, uint8_t s, uint8_t d) {
  unsigned x = (c.SR & flag_x) ? 1 : 0;
  unsigned dd = d - s - x;
  // bc marks each digit that had to borrow, and 6 is taken off for it: 0x42 - 0x15 is 0x2D in
  // binary, the low digit borrowed, and 0x2D - 6 = 0x27.
  unsigned bc = ((~d & s) | (dd & ~(d ^ s))) & 0x88;
  unsigned corf = bc - (bc >> 2);
  unsigned r = dd - corf;
  uint16_t f = 0;
  if ((bc | (~dd & r)) & 0x80) f |= flag_c | flag_x;
  if (dd & ~r & 0x80) f |= flag_v;
  if (r & 0x80) f |= flag_n;
  f |= (r & 0xFF) ? 0 : (c.SR & flag_z);
  c.SR = static_cast<uint16_t>((c.SR & ~0x1F) | f);
  return static_cast<uint8_t>(r);
}

}  // namespace

void op_bcd(M68000& c) {
  bool sub = (c.IR >> 12) == 0x8;
  unsigned rx = reg9(c), ry = c.IR & 7;
  if (!(c.IR & 8)) {
    uint8_t r = sub ? bcd_sub(c, static_cast<uint8_t>(c.D[ry]), static_cast<uint8_t>(c.D[rx]))
                    : bcd_add(c, static_cast<uint8_t>(c.D[ry]), static_cast<uint8_t>(c.D[rx]));
    c.prefetch();
    c.cycles += 2;
    set_data(c, rx, 0, r);
    return;
  }
  Ea source = resolve(c, 4, ry, 0);
  uint8_t s = static_cast<uint8_t>(read(c, source, 0));
  Ea destination = resolve(c, 4, rx, 0, false);
  uint8_t d = static_cast<uint8_t>(read(c, destination, 0));
  uint8_t r = sub ? bcd_sub(c, s, d) : bcd_add(c, s, d);
  c.prefetch();
  write(c, destination, 0, r);
}

void op_nbcd(M68000& c) {
  Ea ea = resolve_low(c, 0);
  uint8_t d = static_cast<uint8_t>(read(c, ea, 0));
  // Negates as 0 - d - X in decimal: 0x25 with X clear gives 0x75 and sets C and X.
  uint8_t r = bcd_sub(c, d, 0);
  c.prefetch();
  if (ea.kind == Ea::data_register) {
    c.cycles += 2;
    set_data(c, ea.reg, 0, r);
    return;
  }
  write(c, ea, 0, r);
}

namespace {

// One shift or rotate of a value of the given size by count bits; sets the
// flags.
uint32_t shift(M68000& c, unsigned type, bool left, uint32_t value, unsigned size, unsigned count) {
  uint32_t mask = size_mask(size), msb = size_msb(size);
  value &= mask;
  uint16_t x = c.SR & flag_x;
  bool carry = false, overflow = false;
  // A count of 0 still sets N and Z and clears V. C is cleared too, except that rotation through X
  // (type 2) copies X into it; X itself does not change.
  if (count == 0) {
    uint16_t f = x;
    if (type == 2 && x) f |= flag_c;
    if (value == 0) f |= flag_z;
    if (value & msb) f |= flag_n;
    c.SR = static_cast<uint16_t>((c.SR & ~0x1F) | f);
    return value;
  }
  bool xbit = x != 0;
  // Moving one bit at a time leaves the last bit shifted out in carry, and makes counts above the
  // operand's width, up to 63, work without a special case.
  for (unsigned i = 0; i < count; ++i) {
    if (left) {
      carry = (value & msb) != 0;
      uint32_t in = 0;
      if (type == 2) in = xbit;
      else if (type == 3) in = carry;
      uint32_t next = ((value << 1) | in) & mask;
      // Overflow is kept if the sign changes at any step, not just between start and end: byte
      // 0x40 shifted left by 2 goes through 0x80 to 0x00 and sets V.
      if (type == 0 && ((next ^ value) & msb)) overflow = true;
      value = next;
    } else {
      carry = (value & 1) != 0;
      uint32_t in = 0;
      if (type == 0) in = value & msb;
      else if (type == 2) in = xbit ? msb : 0;
      else if (type == 3) in = carry ? msb : 0;
      value = (value >> 1) | in;
    }
    if (type == 2) xbit = carry;
  }
  uint16_t f = 0;
  // A plain rotate leaves X as it was; the other types copy the last bit out into it.
  if (type == 3) f = x;
  else f = carry ? flag_x : 0;
  if (carry) f |= flag_c;
  if (overflow) f |= flag_v;
  if (value == 0) f |= flag_z;
  if (value & msb) f |= flag_n;
  c.SR = static_cast<uint16_t>((c.SR & ~0x1F) | f);
  return value;
}

}  // namespace

void op_shift_register(M68000& c) {
  unsigned size = size_of(c);
  unsigned count = reg9(c);
  // Here count is first a register number, then that register's value modulo 64, which may be 0.
  // In the immediate form 0 means 8.
  if (c.IR & 0x20) count = c.D[count] & 63;
  else if (count == 0) count = 8;
  unsigned reg = c.IR & 7;
  uint32_t r = shift(c, (c.IR >> 3) & 3, (c.IR & 0x100) != 0, c.D[reg], size, count);
  c.prefetch();
  c.cycles += (size == 2 ? 4 : 2) + 2 * count;
  set_data(c, reg, size, r);
}

void op_shift_memory(M68000& c) {
  Ea ea = resolve_low(c, 1);
  uint32_t v = read(c, ea, 1);
  uint32_t r = shift(c, (c.IR >> 9) & 3, (c.IR & 0x100) != 0, v, 1, 1);
  c.prefetch();
  write(c, ea, 1, r);
}

void op_bit(M68000& c) {
  unsigned kind = (c.IR >> 6) & 3;  // BTST BCHG BCLR BSET
  // An immediate bit number is the first extension word, so it is taken before resolve_low() reads
  // the operand's own.
  uint32_t bit = (c.IR & 0x100) ? c.D[reg9(c)] : c.extension();
  Ea ea = resolve_low(c, 0);
  if (ea.kind == Ea::data_register) {
    bit &= 31;
    uint32_t v = c.D[ea.reg];
    // Z reports the bit as it was before the change. The number counts modulo 32 in a register and
    // modulo 8 in memory.
    set_flags(c, flag_z, (v >> bit & 1) ? 0 : flag_z);
    c.prefetch();
    switch (kind) {
      case 0: c.cycles += 2; return;
      case 1: v ^= 1u << bit; c.cycles += bit >= 16 ? 4 : 2; break;
      case 2: v &= ~(1u << bit); c.cycles += bit >= 16 ? 6 : 4; break;
      default: v |= 1u << bit; c.cycles += bit >= 16 ? 4 : 2; break;
    }
    c.D[ea.reg] = v;
    return;
  }
  bit &= 7;
  uint32_t v = read(c, ea, 0);
  set_flags(c, flag_z, (v >> bit & 1) ? 0 : flag_z);
  c.prefetch();
  if (ea.kind == Ea::immediate) c.cycles += 2;
  switch (kind) {
    case 0: return;
    case 1: v ^= 1u << bit; break;
    case 2: v &= ~(1u << bit); break;
    default: v |= 1u << bit; break;
  }
  write(c, ea, 0, v);
}

void op_chk(M68000& c) {
  Ea ea = resolve_low(c, 1);
  int16_t bound = static_cast<int16_t>(read(c, ea, 1));
  int16_t value = static_cast<int16_t>(c.D[reg9(c)]);
  // X and the old N are the starting point, while V and C end up clear. N is set for a negative
  // value, cleared for one above the bound, and left alone when the value is in range.
  uint16_t f = c.SR & (flag_x | flag_n);
  if (value == 0) f |= flag_z;
  if (value < 0) {
    f |= flag_n;
  } else if (value > bound) {
    f &= static_cast<uint16_t>(~flag_n);
  }
  c.SR = static_cast<uint16_t>((c.SR & ~0x1F) | f);
  // Tested before the negative case, so a negative value above a negative bound takes the shorter
  // time here, yet N was already set.
  if (value > bound) {
    c.cycles += 4 + 4;
    c.exception(6, c.fetch - 2);
    return;
  }
  if (value < 0) {
    c.cycles += 6 + 4;
    c.exception(6, c.fetch - 2);
    return;
  }
  c.prefetch();
  c.cycles += 6;
}

void op_tas(M68000& c) {
  Ea ea = resolve_low(c, 0);
  uint32_t v = read(c, ea, 0);
  logic_flags(c, v, 0);
  if (ea.kind == Ea::data_register) {
    c.prefetch();
    set_data(c, ea.reg, 0, v | 0x80);
    return;
  }
  c.cycles += 2;
  // The write precedes the prefetch, unlike in the other memory handlers here, so no fetch comes
  // between the read and the write.
  write(c, ea, 0, v | 0x80);
  c.prefetch();
}

void op_ext(M68000& c) {
  unsigned reg = c.IR & 7;
  // Bit 6 set widens a word to a long, otherwise a byte to a word: 0x80 becomes 0xFF80.
  if (c.IR & 0x40) {
    c.D[reg] = static_cast<uint32_t>(static_cast<int16_t>(c.D[reg]));
    logic_flags(c, c.D[reg], 2);
  } else {
    set_data(c, reg, 1, static_cast<uint32_t>(static_cast<int8_t>(c.D[reg])));
    logic_flags(c, c.D[reg], 1);
  }
  c.prefetch();
}

void op_swap(M68000& c) {
  unsigned reg = c.IR & 7;
  c.D[reg] = c.D[reg] << 16 | c.D[reg] >> 16;
  // The flags describe all 32 bits after the exchange, so N comes from what was bit 15.
  logic_flags(c, c.D[reg], 2);
  c.prefetch();
}

}  // namespace vesk::m68000
