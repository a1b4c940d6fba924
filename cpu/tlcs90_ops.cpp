// TLCS-90 instruction semantics over the decoded records.
#include "cpu/tlcs90.h"
#include "cpu/tlcs90_internal.h"

#include <utility>

namespace vesk {

using tlcs90::even_parity;

// Rotates and shifts (the one-byte A forms included): S, Z and parity from
// the result, H and N cleared, C and X from the bit shifted out. SLL and SLA
// both shift a 0 in.
uint8_t Tlcs90::rotate(Op operation, uint8_t value) {
  uint8_t& f = regs.main[reg_f];
  // The old carry is taken before F is rewritten below, because RL and RR shift it into the
  // vacated bit.
  const unsigned c = f & flag_c;
  unsigned out, r;
  switch (operation) {
    // The bit leaving at the top comes back at the bottom: 0x81 gives out = 1 and r = 0x103, which
    // the mask below reduces to 0x03.
    case Op::rlc: out = value >> 7; r = value << 1 | out; break;
    case Op::rrc: out = value & 1; r = value >> 1 | out << 7; break;
    case Op::rl: out = value >> 7; r = value << 1 | c; break;
    case Op::rr: out = value & 1; r = value >> 1 | c << 7; break;
    case Op::sla: case Op::sll: out = value >> 7; r = value << 1; break;
    // Bit 7 is kept as the sign, so 0x81 becomes 0xC0 with a carry out.
    case Op::sra: out = value & 1; r = value >> 1 | (value & 0x80); break;
    default: out = value & 1; r = value >> 1; break;
  }
  r &= 0xFF;
  // Only the interrupt bit survives from the old F; leaving it out would disable interrupts on
  // every shift.
  uint8_t flags = static_cast<uint8_t>((f & flag_i) | (r & flag_s));
  if (r == 0) flags |= flag_z;
  if (even_parity(r)) flags |= flag_v;
  if (out) flags |= flag_c | flag_x;
  f = flags;
  return static_cast<uint8_t>(r);
}

void Tlcs90::daa() {
  uint8_t& f = regs.main[reg_f];
  uint8_t& a = regs.main[reg_a];
  // All the tests use the value before correction, since A is overwritten before the flags are
  // built.
  const uint8_t old = a;
  uint8_t adjust = 0;
  bool carry = f & flag_c;
  // The low digit needs 6 when it went past 9 or carried out. 0x15 + 0x27 leaves 0x3C in A; adding
  // 0x06 gives 0x42.
  if ((f & flag_h) || (old & 0x0F) > 9) adjust |= 0x06;
  // The limit is 0x99 and not 0x9F, because the low digit's correction can itself push the high
  // digit past 9: 0x9A needs 0x66 and ends as 0x00 with carry.
  if (carry || old > 0x99) {
    adjust |= 0x60;
    carry = true;
  }
  bool half;
  // N records whether the last operation subtracted, and so decides the direction of the
  // correction. After 0x42 - 0x15 = 0x2D with H set, 0x06 is taken away and leaves 0x27. N is kept
  // in the new flags.
  if (f & flag_n) {
    half = (f & flag_h) && (old & 0x0F) < 6;
    a = static_cast<uint8_t>(old - adjust);
  } else {
    half = (old & 0x0F) > 9;
    a = static_cast<uint8_t>(old + adjust);
  }
  uint8_t flags = static_cast<uint8_t>((f & (flag_i | flag_n)) | (a & flag_s));
  if (a == 0) flags |= flag_z;
  if (half) flags |= flag_h;
  if (even_parity(a)) flags |= flag_v;
  if (carry) flags |= flag_c | flag_x;
  f = flags;
}

// Block transfers and searches: one element per run; the repeating forms
// run again (PC back on them) while BC is not 0 and, for the searches, no
// match was found. Returns whether they repeat.
bool Tlcs90::block(Op operation) {
  uint8_t& f = regs.main[reg_f];
  const bool word = operation == Op::ldiw || operation == Op::ldirw || operation == Op::lddw || operation == Op::lddrw;
  const bool down = operation == Op::ldd || operation == Op::lddr || operation == Op::cpd || operation == Op::cpdr ||
                    operation == Op::lddw || operation == Op::lddrw;
  const bool search = operation == Op::cpi || operation == Op::cpir || operation == Op::cpd || operation == Op::cpdr;
  const bool repeat = operation == Op::ldir || operation == Op::lddr || operation == Op::cpir ||
                      operation == Op::cpdr || operation == Op::ldirw || operation == Op::lddrw;
  // HL, and DE for transfers, move by this signed size, from -2 to +2. BC counts elements, so a
  // word form also lowers it by only 1.
  const int step = (down ? -1 : 1) * (word ? 2 : 1);
  const uint16_t hl = pair(reg_hl);
  // BC is lowered before it is tested. Starting from 0 it becomes 0xFFFF, so a repeating transfer
  // then runs 65,536 times.
  const uint16_t bc = static_cast<uint16_t>(pair(reg_bc) - 1);
  set_pair(reg_bc, bc);
  set_pair(reg_hl, static_cast<uint16_t>(hl + step));
  bool matched = false;
  if (search) {
    // Flags of CP A,(HL) except C and X, which stay; V tells BC is not 0.
    const uint8_t a = regs.main[reg_a];
    // Uses the saved address, since HL has already moved on to the next element.
    const uint8_t m = read(hl);
    const uint8_t r = static_cast<uint8_t>(a - m);
    uint8_t flags = static_cast<uint8_t>((f & (flag_i | flag_c | flag_x)) | flag_n | (r & flag_s));
    if (r == 0) flags |= flag_z;
    // The exclusive or of both inputs and the result exposes the borrow out of bit 3: 0x20 - 0x01
    // = 0x1F gives 0x3E, whose bit 4 is set.
    if ((a ^ m ^ r) & 0x10) flags |= flag_h;
    if (bc != 0) flags |= flag_v;
    f = flags;
    matched = r == 0;
  } else {
    const uint16_t de = pair(reg_de);
    if (word) {
      write_word(de, read_word(hl));
    } else {
      write(de, read(hl));
    }
    set_pair(reg_de, static_cast<uint16_t>(de + step));
    f = static_cast<uint8_t>((f & ~(flag_h | flag_n | flag_v)) | (bc != 0 ? flag_v : 0));
  }
  if (repeat && bc != 0 && !matched) {
    // Repetition is done by pointing PC back at the instruction and not by looping here. HL, DE
    // and BC hold the whole progress between passes, so an interrupt can be taken between two
    // elements. instruction_pc must already hold this instruction's address.
    regs.pc = instruction_pc;
    return true;
  }
  // A repeating form that has finished returns false, which selects its second, shorter count.
  // Single forms return true.
  return !repeat;
}

bool Tlcs90::execute(const Decoded& d) {
  uint8_t& f = regs.main[reg_f];
  const Operand& dst = d.destination;
  const Operand& src = d.source;
  switch (d.operation) {
    case Op::nop: return true;
    case Op::halt: regs.halted = true; return true;
    case Op::di:
      f &= static_cast<uint8_t>(~flag_i);
      // An EI that has not yet taken effect is cancelled as well; otherwise interrupts would come
      // on right after the DI.
      regs.ei_pending = false;
      return true;
    case Op::ei:
      if (!(f & flag_i)) regs.ei_pending = true;
      return true;
    case Op::swi:
      push(regs.pc);
      push(pair(reg_af));
      f &= static_cast<uint8_t>(~flag_i);
      regs.pc = 0x0010;
      return true;

    case Op::ld: store_operand(dst, operand_value(src, false), false); return true;
    case Op::ldw: store_operand(dst, operand_value(src, true), true); return true;
    case Op::lda: set_pair(dst.reg, effective_address(src)); return true;
    case Op::ldar: set_pair(dst.reg, src.value); return true;
    case Op::push: push(pair(dst.reg)); return true;
    case Op::pop: set_pair(dst.reg, pop()); return true;
    case Op::ex: {
      // Both values are read before either is stored. Memory is the destination in the memory form
      // and is written first, so in EX (HL),HL the address is still the old HL.
      uint16_t a = operand_value(dst, true);
      uint16_t b = operand_value(src, true);
      store_operand(dst, b, true);
      store_operand(src, a, true);
      return true;
    }
    case Op::ex_af:
      std::swap(regs.main[reg_a], regs.alt[reg_a]);
      std::swap(regs.main[reg_f], regs.alt[reg_f]);
      return true;
    case Op::exx:
      for (unsigned r = reg_b; r <= reg_l; ++r) std::swap(regs.main[r], regs.alt[r]);
      return true;

    case Op::add: case Op::adc: case Op::sub: case Op::sbc:
    case Op::and_: case Op::xor_: case Op::or_: case Op::cp: {
      // alu() sets the flags and returns the result; CP wants only the flags, so its result is
      // dropped below.
      uint8_t r = alu(d.operation, static_cast<uint8_t>(operand_value(dst, false)),
                      static_cast<uint8_t>(operand_value(src, false)));
      if (d.operation != Op::cp) store_operand(dst, r, false);
      return true;
    }
    case Op::addw: case Op::adcw: case Op::subw: case Op::sbcw:
    case Op::andw: case Op::xorw: case Op::orw: case Op::cpw: {
      uint16_t r = alu_word(d.operation, operand_value(dst, true), operand_value(src, true));
      if (d.operation != Op::cpw) store_operand(dst, r, true);
      return true;
    }
    case Op::add_index: {
      // Assumed: like ADD HL,rr of its forerunner, only H, N, C (and X with C).
      uint16_t a = pair(dst.reg);
      uint16_t b = operand_value(src, true);
      // The sum is kept in 32 bits so that the carry out of bit 15 remains visible.
      uint32_t r = uint32_t{a} + b;
      f = static_cast<uint8_t>(f & ~(flag_h | flag_n | flag_c | flag_x));
      // H is the carry into bit 12: 0x0FFF + 0x0001 = 0x1000 makes the exclusive or 0x1FFE, which
      // has that bit set.
      if ((a ^ b ^ r) & 0x1000) f |= flag_h;
      if (r > 0xFFFF) f |= flag_c | flag_x;
      set_pair(dst.reg, static_cast<uint16_t>(r));
      return true;
    }

    case Op::inc: case Op::dec: case Op::incx: case Op::decx: {
      // With X clear the operand is neither read nor written and F stays, and false selects the
      // shorter count.
      if ((d.operation == Op::incx || d.operation == Op::decx) && !(f & flag_x)) return false;
      const bool down = d.operation == Op::dec || d.operation == Op::decx;
      uint8_t r = static_cast<uint8_t>(operand_value(dst, false) + (down ? -1 : 1));
      store_operand(dst, r, false);
      inc_dec_flags(r, down);
      return true;
    }
    case Op::incw: case Op::decw: {
      const bool down = d.operation == Op::decw;
      uint16_t r = static_cast<uint16_t>(operand_value(dst, true) + (down ? -1 : 1));
      store_operand(dst, r, true);
      // A wrap shows in the result alone: counting up can reach 0 only from 0xFFFF, and counting
      // down can reach 0xFFFF only from 0.
      const bool carry = down ? r == 0xFFFF : r == 0;
      if (dst.kind == reg16) {
        // Assumed: a register pair's INC / DEC moves only X, as its carry.
        f = static_cast<uint8_t>((f & ~flag_x) | (carry ? flag_x : 0));
        return true;
      }
      uint8_t flags = static_cast<uint8_t>(f & (flag_i | flag_c));
      if (r & 0x8000) flags |= flag_s;
      if (r == 0) flags |= flag_z;
      if (down) {
        flags |= flag_n;
        // Twelve low ones after a decrement mean a borrow from bit 12, as in 0x1000 to 0x0FFF. V
        // marks the one step that crosses the signed range, 0x8000 to 0x7FFF.
        if ((r & 0x0FFF) == 0x0FFF) flags |= flag_h;
        if (r == 0x7FFF) flags |= flag_v;
      } else {
        if ((r & 0x0FFF) == 0) flags |= flag_h;
        if (r == 0x8000) flags |= flag_v;
      }
      if (carry) flags |= flag_x;
      f = flags;
      return true;
    }

    case Op::rlc: case Op::rrc: case Op::rl: case Op::rr:
    case Op::sla: case Op::sra: case Op::sll: case Op::srl:
      store_operand(dst, rotate(d.operation, static_cast<uint8_t>(operand_value(dst, false))), false);
      return true;
    case Op::rld: case Op::rrd: {
      uint8_t& a = regs.main[reg_a];
      // Three hex digits rotate through A's low digit and the memory byte, while A's high digit
      // stays. With A = 0x12 and memory 0x34, RLD gives A = 0x13 and memory 0x42; RRD gives A =
      // 0x14 and memory 0x23. The new memory byte is formed first because it needs the old A.
      const uint8_t m = static_cast<uint8_t>(operand_value(dst, false));
      uint8_t stored;
      if (d.operation == Op::rld) {
        stored = static_cast<uint8_t>(m << 4 | (a & 0x0F));
        a = static_cast<uint8_t>((a & 0xF0) | m >> 4);
      } else {
        stored = static_cast<uint8_t>(a << 4 | m >> 4);
        a = static_cast<uint8_t>((a & 0xF0) | (m & 0x0F));
      }
      store_operand(dst, stored, false);
      uint8_t flags = static_cast<uint8_t>((f & (flag_i | flag_c | flag_x)) | (a & flag_s));
      if (a == 0) flags |= flag_z;
      if (even_parity(a)) flags |= flag_v;
      f = flags;
      return true;
    }
    case Op::daa: daa(); return true;
    case Op::cpl:
      regs.main[reg_a] = static_cast<uint8_t>(~regs.main[reg_a]);
      f |= flag_h | flag_n;
      return true;
    // Computed as 0 - A, so the flags are those of a subtraction.
    case Op::neg: regs.main[reg_a] = alu(Op::sub, 0, regs.main[reg_a]); return true;
    case Op::ccf:
      // X is set equal to the new C, not toggled by itself. H is kept here, while SCF and RCF
      // clear it.
      f = static_cast<uint8_t>((f & ~(flag_n | flag_c | flag_x)) | ((f & flag_c) ? 0 : flag_c | flag_x));
      return true;
    case Op::scf: f = static_cast<uint8_t>((f & ~(flag_h | flag_n)) | flag_c | flag_x); return true;
    case Op::rcf: f = static_cast<uint8_t>(f & ~(flag_h | flag_n | flag_c | flag_x)); return true;

    case Op::bit: case Op::tset: {
      const uint8_t value = static_cast<uint8_t>(operand_value(dst, false));
      const uint8_t mask = static_cast<uint8_t>(1u << src.reg);
      // Z is set when the tested bit is 0. TSET sets the bit only afterwards, so Z reports its
      // earlier state.
      f = static_cast<uint8_t>((f & ~(flag_z | flag_n)) | flag_h | ((value & mask) ? 0 : flag_z));
      if (d.operation == Op::tset) store_operand(dst, value | mask, false);
      return true;
    }
    case Op::set: case Op::res: {
      const uint8_t value = static_cast<uint8_t>(operand_value(dst, false));
      const uint8_t mask = static_cast<uint8_t>(1u << src.reg);
      store_operand(dst, d.operation == Op::set ? value | mask : value & ~mask, false);
      return true;
    }
    case Op::mul:
      // The largest product, 0xFF * 0xFF = 0xFE01, fits in HL. No flag changes.
      set_pair(reg_hl, static_cast<uint16_t>(regs.main[reg_l] * operand_value(src, false)));
      return true;
    case Op::div: {
      const uint8_t n = static_cast<uint8_t>(operand_value(src, false));
      const uint16_t hl = pair(reg_hl);
      if (n == 0) {
        // Divide by 0: V set, H = the old L, L = NOT the old H.
        set_pair(reg_hl, static_cast<uint16_t>(regs.main[reg_l] << 8 | static_cast<uint8_t>(~regs.main[reg_h])));
        f |= flag_v;
        return true;
      }
      // The remainder goes to H and the quotient to L: 0x0102 / 0x10 leaves 0x0210. A quotient
      // above 0xFF keeps its low byte and sets V, as with 0x1000 / 0x02 = 0x800, which leaves L =
      // 0.
      const unsigned quotient = hl / n;
      const unsigned remainder = hl % n;
      set_pair(reg_hl, static_cast<uint16_t>(remainder << 8 | (quotient & 0xFF)));
      f = static_cast<uint8_t>((f & ~flag_v) | (quotient > 0xFF ? flag_v : 0));
      return true;
    }

    case Op::ldi: case Op::ldir: case Op::ldd: case Op::lddr:
    case Op::cpi: case Op::cpir: case Op::cpd: case Op::cpdr:
    case Op::ldiw: case Op::ldirw: case Op::lddw: case Op::lddrw:
      return block(d.operation);

    case Op::jp: case Op::jr: case Op::jrl:
      // On a failed condition PC already points past the instruction, so returning false is enough
      // to carry on there.
      if (!condition_holds(f, dst.reg)) return false;
      regs.pc = effective_address(dst);
      return true;
    case Op::djnz: {
      // The count is lowered before the test, so a counter that starts at 0 wraps and the jump is
      // taken. F is not touched.
      uint16_t count = static_cast<uint16_t>(operand_value(dst, dst.kind == reg16) - 1);
      store_operand(dst, count, dst.kind == reg16);
      if (count == 0) return false;
      regs.pc = src.value;
      return true;
    }
    case Op::call: case Op::calr:
      if (!condition_holds(f, dst.reg)) return false;
      push(regs.pc);
      regs.pc = effective_address(dst);
      return true;
    case Op::ret:
      if (!condition_holds(f, dst.reg)) return false;
      regs.pc = pop();
      return true;
    case Op::reti:
      // Restoring F also brings back the interrupt bit as it was when AF was pushed.
      set_pair(reg_af, pop());
      regs.pc = pop();
      return true;

    // Changes no register or memory and returns true, so the first state count applies.
    case Op::undefined: break;
  }
  return true;
}

}  // namespace vesk
