// Z80 unprefixed and CB instructions, and the arithmetic they share with the
// prefixed groups. Under a DD or FD prefix the same code runs with the index
// pointers on IX or IY (see z80_indexed.cpp).
#include "cpu/z80.h"

#include "cpu/z80_internal.h"

namespace vesk {

using namespace z80;

// The operation number is bits 3 to 5 of the opcode, for both the register and the immediate
// forms. The sums are done in unsigned, so a carry or borrow out of 8 bits shows up in bit 8 of r.
void Z80::alu(unsigned operation, uint8_t value) {
  unsigned a = A, v = value, r;
  switch (operation) {
    case 0:  // ADD
    case 1:  // ADC
      r = a + v + (operation == 1 ? (F & flag_c) : 0);
      // a ^ v ^ r exposes the carry into bit 4. Overflow needs operands of equal sign and a result
      // of the other sign, and the shift by 5 moves bit 7 onto P/V. For example 0x7F + 0x01 gives
      // 0x80 with F = 0x94.
      F = static_cast<uint8_t>(flags.sz53[r & 0xFF] | ((a ^ v ^ r) & flag_h) | ((r >> 8) & flag_c) |
                               (((a ^ ~v) & (a ^ r) & 0x80) >> 5));
      A = static_cast<uint8_t>(r);
      break;
    case 2:  // SUB
    case 3:  // SBC
    case 7:  // CP
      // A borrow wraps r below zero and so sets bit 8: 0x00 - 0x01 leaves 0xFF and F = 0xBB.
      r = a - v - (operation == 3 ? (F & flag_c) : 0);
      F = static_cast<uint8_t>(flags.sz53[r & 0xFF] | flag_n | ((a ^ v ^ r) & flag_h) | ((r >> 8) & flag_c) |
                               (((a ^ v) & (a ^ r) & 0x80) >> 5));
      if (operation == 7) {
        // CP takes bits 5 and 3 from the operand.
        F = static_cast<uint8_t>((F & ~flags_53) | (v & flags_53));
      } else {
        A = static_cast<uint8_t>(r);
      }
      break;
    case 4:
      A = static_cast<uint8_t>(a & v);
      F = flags.sz53p[A] | flag_h;
      break;
    case 5:
      A = static_cast<uint8_t>(a ^ v);
      F = flags.sz53p[A];
      break;
    default:
      A = static_cast<uint8_t>(a | v);
      F = flags.sz53p[A];
      break;
  }
  q = flags_53;
}

// RLC RRC RL RR SLA SRA SLL SRL.
uint8_t Z80::rotate(unsigned operation, uint8_t value) {
  // carry holds the bit shifted out as 0 or 1, which is also its place in F. RL and RR take the
  // old carry from F, so F may be written only after the switch.
  unsigned carry, r;
  switch (operation) {
    case 0: carry = value >> 7; r = (value << 1) | carry; break;
    case 1: carry = value & 1; r = (value >> 1) | (carry << 7); break;
    case 2: carry = value >> 7; r = (value << 1) | (F & flag_c); break;
    case 3: carry = value & 1; r = (value >> 1) | ((F & flag_c) << 7); break;
    case 4: carry = value >> 7; r = value << 1; break;
    // SRA keeps the sign bit: 0x81 becomes 0xC0 with carry set.
    case 5: carry = value & 1; r = (value >> 1) | (value & 0x80); break;
    case 6: carry = value >> 7; r = (value << 1) | 1; break;
    default: carry = value & 1; r = value >> 1; break;
  }
  uint8_t result = static_cast<uint8_t>(r);
  F = static_cast<uint8_t>(flags.sz53p[result] | carry);
  q = flags_53;
  return result;
}

uint8_t Z80::increment(uint8_t value) {
  uint8_t r = static_cast<uint8_t>(value + 1);
  // C survives, unlike in an ADD of 1. The table is looked up by the new value.
  F = static_cast<uint8_t>((F & flag_c) | flags.inc[r]);
  q = flags_53;
  return r;
}

uint8_t Z80::decrement(uint8_t value) {
  uint8_t r = static_cast<uint8_t>(value - 1);
  F = static_cast<uint8_t>((F & flag_c) | flags.dec[r]);
  q = flags_53;
  return r;
}

void Z80::add_hl(uint16_t value) {
  unsigned h = hl(), r = h + value;
  // WZ is taken from HL before the addition. Under a prefix hl() and set_hl work on IX or IY.
  WZ = static_cast<uint16_t>(h + 1);
  // S, Z and P/V are kept, unlike in adc_hl and sbc_hl. H is the carry out of bit 11: for 0x0FFF +
  // 0x0001 the exclusive-or has bit 12 set, which the shift by 8 puts on flag_h.
  F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv)) | ((r >> 8) & flags_53) |
                           (((h ^ value ^ r) >> 8) & flag_h) | ((r >> 16) & flag_c));
  set_hl(static_cast<uint16_t>(r));
  q = flags_53;
}

void Z80::adc_hl(uint16_t value) {
  unsigned h = hl(), r = h + value + (F & flag_c);
  WZ = static_cast<uint16_t>(h + 1);
  // Z looks at all 16 bits of the result and S at bit 15. The shift by 13 brings the overflow test
  // from bit 15 down to P/V.
  F = static_cast<uint8_t>(((r >> 8) & (flag_s | flags_53)) | ((r & 0xFFFF) == 0 ? flag_z : 0) |
                           (((h ^ value ^ r) >> 8) & flag_h) | (((h ^ ~value) & (h ^ r) & 0x8000) >> 13) |
                           ((r >> 16) & flag_c));
  set_hl(static_cast<uint16_t>(r));
  q = flags_53;
}

void Z80::sbc_hl(uint16_t value) {
  // A borrow wraps the unsigned result, so bit 16 becomes the carry flag: 0x0000 - 0x0001 gives
  // 0xFFFF with C set.
  unsigned h = hl(), r = h - value - (F & flag_c);
  WZ = static_cast<uint16_t>(h + 1);
  F = static_cast<uint8_t>(((r >> 8) & (flag_s | flags_53)) | ((r & 0xFFFF) == 0 ? flag_z : 0) | flag_n |
                           (((h ^ value ^ r) >> 8) & flag_h) | (((h ^ value) & (h ^ r) & 0x8000) >> 13) |
                           ((r >> 16) & flag_c));
  set_hl(static_cast<uint16_t>(r));
  q = flags_53;
}

// BIT: bits 5 and 3 come from whatever the form exposes (r, WZ's high byte,
// the high byte of IX+d).
void Z80::bit_flags(unsigned bit, uint8_t value, uint8_t xy) {
  // The bit is tested in place, so S can be set only by a test of bit 7. P/V follows Z.
  unsigned tested = value & (1u << bit);
  F = static_cast<uint8_t>((F & flag_c) | flag_h | (xy & flags_53) | (tested ? 0 : flag_z | flag_pv) |
                           (tested & flag_s));
  q = flags_53;
}

void Z80::daa() {
  uint8_t a = A;
  unsigned diff = 0, carry = F & flag_c;
  // Both corrections are chosen from the value before adjustment. After 0x15 + 0x27 = 0x3C the low
  // digit exceeds 9, so 0x06 is added to give 0x42. For 0x9A the correction is 0x66, giving 0x00
  // with carry.
  if ((F & flag_h) || (a & 0x0F) > 9) diff = 0x06;
  if (carry || a > 0x99) {
    diff |= 0x60;
    carry = flag_c;
  }
  unsigned half;
  if (F & flag_n) {
    A = static_cast<uint8_t>(a - diff);
    // After a subtraction H stays set only if taking 6 from the low digit borrows again.
    half = ((F & flag_h) && (a & 0x0F) < 6) ? flag_h : 0;
  } else {
    A = static_cast<uint8_t>(a + diff);
    half = (a & 0x0F) > 9 ? flag_h : 0;
  }
  F = static_cast<uint8_t>(flags.sz53p[A] | (F & flag_n) | half | carry);
  q = flags_53;
}

// The caller has already charged the base time, so the cases add only what a taken branch or an
// index form costs beyond it. The operand helpers follow the index pointers, which is how the same
// cases serve IX and IY.
void Z80::execute(uint8_t opcode) {
  switch (opcode) {
    case 0x00:
      break;
    case 0x01: case 0x11: case 0x21: case 0x31:
      set_pair(opcode >> 4, fetch_word());
      break;
    case 0x02: case 0x12: {  // LD (BC),A / LD (DE),A
      uint16_t address = pair(opcode >> 4);
      write(address, A);
      // The low byte wraps without carrying into the high byte, which comes from A. With BC =
      // 0x12FF and A = 0x55, WZ becomes 0x5500.
      WZ = static_cast<uint16_t>(A << 8 | ((address + 1) & 0xFF));
      break;
    }
    case 0x0A: case 0x1A: {  // LD A,(BC) / LD A,(DE)
      uint16_t address = pair(opcode >> 4);
      A = read(address);
      WZ = static_cast<uint16_t>(address + 1);
      break;
    }
    case 0x03: case 0x13: case 0x23: case 0x33:
      set_pair(opcode >> 4, static_cast<uint16_t>(pair(opcode >> 4) + 1));
      break;
    case 0x0B: case 0x1B: case 0x2B: case 0x3B:
      set_pair(opcode >> 4, static_cast<uint16_t>(pair(opcode >> 4) - 1));
      break;
    case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x34: case 0x3C: {
      unsigned r = opcode >> 3 & 7;
      // For (HL) this is a bus read followed by a write to the same address. Under a prefix the
      // second use gets the stored address.
      set_register(r, increment(register_value(r)));
      break;
    }
    case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x35: case 0x3D: {
      unsigned r = opcode >> 3 & 7;
      set_register(r, decrement(register_value(r)));
      break;
    }
    case 0x36: {  // LD (HL),n: under DD/FD the displacement comes before n
      // Has to be sampled first, because memory_operand_address puts the pointers back on H and L.
      bool was_indexed = index_high != &H;
      uint16_t address = memory_operand_address();
      write(address, fetch_byte());
      // The general index charge is 8 T, but this form needs only 5. The whole comes to 4 + 10 + 8
      // - 3 = 19 T.
      if (was_indexed) t_states -= 3;
      break;
    }
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
      set_register(opcode >> 3 & 7, fetch_byte());
      break;
    case 0x07:  // RLCA
      A = static_cast<uint8_t>(A << 1 | A >> 7);
      // Bit 7 has moved to bit 0, where flag_c is, so the carry is read from the new A: 0x80
      // becomes 0x01 with C set.
      F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv)) | (A & (flags_53 | flag_c)));
      q = flags_53;
      break;
    case 0x0F: {  // RRCA
      uint8_t carry = A & 1;
      A = static_cast<uint8_t>(A >> 1 | A << 7);
      F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv)) | (A & flags_53) | carry);
      q = flags_53;
      break;
    }
    case 0x17: {  // RLA
      uint8_t carry = A >> 7;
      // The old carry enters at bit 0, so F must not be rewritten before this line.
      A = static_cast<uint8_t>(A << 1 | (F & flag_c));
      F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv)) | (A & flags_53) | carry);
      q = flags_53;
      break;
    }
    case 0x1F: {  // RRA
      uint8_t carry = A & 1;
      A = static_cast<uint8_t>(A >> 1 | (F & flag_c) << 7);
      F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv)) | (A & flags_53) | carry);
      q = flags_53;
      break;
    }
    case 0x08: {  // EX AF,AF' (F changes, but Q stays 0)
      uint8_t a = A, f = F;
      A = A_alt; F = F_alt;
      A_alt = a; F_alt = f;
      break;
    }
    case 0x09: case 0x19: case 0x29: case 0x39:
      add_hl(pair(opcode >> 4));
      break;
    case 0x10: {  // DJNZ
      int8_t d = static_cast<int8_t>(fetch_byte());
      // B = 0 on entry wraps to 0xFF and branches, so the loop runs 256 times. F is untouched.
      if (--B != 0) {
        // PC is already past the displacement, so a displacement of -2 jumps back to this
        // instruction.
        PC = WZ = static_cast<uint16_t>(PC + d);
        t_states += 5;
      }
      break;
    }
    case 0x18: {
      int8_t d = static_cast<int8_t>(fetch_byte());
      PC = WZ = static_cast<uint16_t>(PC + d);
      break;
    }
    case 0x20: case 0x28: case 0x30: case 0x38: {
      int8_t d = static_cast<int8_t>(fetch_byte());
      // The mask limits the relative jumps to the Z and C conditions: 0x20 gives 0 and 0x38 gives
      // 3.
      if (condition(opcode >> 3 & 3)) {
        PC = WZ = static_cast<uint16_t>(PC + d);
        t_states += 5;
      }
      break;
    }
    case 0x22: {
      uint16_t address = fetch_word();
      write_word(address, hl());
      WZ = static_cast<uint16_t>(address + 1);
      break;
    }
    case 0x2A: {
      uint16_t address = fetch_word();
      set_hl(read_word(address));
      WZ = static_cast<uint16_t>(address + 1);
      break;
    }
    case 0x27:
      daa();
      break;
    case 0x2F:  // CPL
      A = static_cast<uint8_t>(~A);
      F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv | flag_c)) | flag_h | flag_n | (A & flags_53));
      q = flags_53;
      break;
    case 0x32: {
      uint16_t address = fetch_word();
      write(address, A);
      WZ = static_cast<uint16_t>(A << 8 | ((address + 1) & 0xFF));
      break;
    }
    case 0x3A: {
      uint16_t address = fetch_word();
      A = read(address);
      WZ = static_cast<uint16_t>(address + 1);
      break;
    }
    case 0x37:  // SCF: bits 5 and 3 see F only when the last instruction left it alone
      // With A = 0 and F = 0x28, bits 5 and 3 come out clear if the last instruction set Q and
      // both set if it did not.
      F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv)) | flag_c | ((A | (F & ~last_q)) & flags_53));
      q = flags_53;
      break;
    case 0x3F:  // CCF
      // The old carry moves into H while C is inverted.
      F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_pv)) | ((F & flag_c) ? flag_h : flag_c) |
                               ((A | (F & ~last_q)) & flags_53));
      q = flags_53;
      break;
    case 0x76:
      // PC already points past this opcode. step idles there until an interrupt clears halted.
      halted = true;
      break;
    case 0x40 ... 0x75: case 0x77 ... 0x7F: {
      unsigned dst = opcode >> 3 & 7, src = opcode & 7;
      if (src == 6) {
        uint8_t value = read(memory_operand_address());
        set_register(dst, value);  // the real H or L after (IX+d)
      } else if (dst == 6) {
        // The address must come before the source is read. It puts the pointers back, so that LD
        // (IX+d),H stores H and not the high half of IX.
        uint16_t address = memory_operand_address();
        write(address, register_value(src));
      } else {
        // With no memory operand the pointers stay on the index register, so H and L here mean its
        // halves under a prefix.
        set_register(dst, register_value(src));
      }
      break;
    }
    case 0x80 ... 0xBF:
      alu(opcode >> 3 & 7, register_value(opcode & 7));
      break;
    case 0xC0: case 0xC8: case 0xD0: case 0xD8: case 0xE0: case 0xE8: case 0xF0: case 0xF8:
      if (condition(opcode >> 3 & 7)) {
        // A taken return costs 5 + 6 = 11 T.
        PC = WZ = pop();
        t_states += 6;
      }
      break;
    case 0xC1: case 0xD1: case 0xE1:
      set_pair(opcode >> 4 & 3, pop());
      break;
    case 0xF1: {  // POP AF (F changes, but Q stays 0)
      uint16_t value = pop();
      A = static_cast<uint8_t>(value >> 8);
      F = static_cast<uint8_t>(value);
      break;
    }
    case 0xC5: case 0xD5: case 0xE5:
      push(pair(opcode >> 4 & 3));
      break;
    case 0xF5:
      push(static_cast<uint16_t>(A << 8 | F));
      break;
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xE2: case 0xEA: case 0xF2: case 0xFA: {
      uint16_t target = fetch_word();
      // WZ receives the target even when the jump is not taken. The conditional calls do the same.
      WZ = target;
      if (condition(opcode >> 3 & 7)) PC = target;
      break;
    }
    case 0xC3:
      PC = WZ = fetch_word();
      break;
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xE4: case 0xEC: case 0xF4: case 0xFC: {
      uint16_t target = fetch_word();
      WZ = target;
      if (condition(opcode >> 3 & 7)) {
        // The operand has been fetched by now, so the pushed address is that of the next
        // instruction. A taken call costs 10 + 7 = 17 T.
        push(PC);
        PC = target;
        t_states += 7;
      }
      break;
    }
    case 0xCD: {
      uint16_t target = fetch_word();
      push(PC);
      PC = WZ = target;
      break;
    }
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
      alu(opcode >> 3 & 7, fetch_byte());
      break;
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
      push(PC);
      // Bits 3 to 5 of the opcode are the target itself: 0xDF goes to 0x0018.
      PC = WZ = opcode & 0x38;
      break;
    case 0xC9:
      PC = WZ = pop();
      break;
    case 0xCB:
      execute_cb();
      break;
    case 0xD3: {  // OUT (n),A
      uint8_t n = fetch_byte();
      port_out(static_cast<uint16_t>(A << 8 | n), A);
      WZ = static_cast<uint16_t>(A << 8 | ((n + 1) & 0xFF));
      break;
    }
    case 0xDB: {  // IN A,(n)
      // The port is formed while A still holds its high half, since the next line overwrites A. WZ
      // then carries across bytes: A = 0x12 and n = 0xFF give 0x1300, where OUT (n),A would give
      // 0x1200.
      uint16_t port = static_cast<uint16_t>(A << 8 | fetch_byte());
      A = port_in(port);
      WZ = static_cast<uint16_t>(port + 1);
      break;
    }
    case 0xD9: {  // EXX, always the real HL
      uint8_t t;
      t = B; B = B_alt; B_alt = t;
      t = C; C = C_alt; C_alt = t;
      t = D; D = D_alt; D_alt = t;
      t = E; E = E_alt; E_alt = t;
      t = H; H = H_alt; H_alt = t;
      t = L; L = L_alt; L_alt = t;
      break;
    }
    case 0xDD: case 0xFD:
      execute_indexed(opcode);
      break;
    case 0xE3: {  // EX (SP),HL
      uint16_t value = read_word(SP);
      // The old pair is saved before set_hl replaces it. The write-back goes high byte first, the
      // reverse of the read order.
      uint16_t old = hl();
      write(static_cast<uint16_t>(SP + 1), static_cast<uint8_t>(old >> 8));
      write(SP, static_cast<uint8_t>(old));
      set_hl(value);
      WZ = value;
      break;
    }
    case 0xE9:
      // Jumps to the value of the pair itself, with no memory read, and leaves WZ alone.
      PC = hl();
      break;
    case 0xEB: {  // EX DE,HL, always the real HL
      uint8_t t;
      t = D; D = H; H = t;
      t = E; E = L; L = t;
      break;
    }
    case 0xED:
      execute_prefixed();
      break;
    case 0xF3:
      iff1 = iff2 = false;
      break;
    case 0xFB:
      iff1 = iff2 = true;
      // Holds off /INT for one more instruction, so a RET right after EI can finish before the
      // next interrupt is taken.
      ei_delay = true;
      break;
    case 0xF9:
      SP = hl();
      break;
  }
}

void Z80::execute_cb() {
  uint8_t opcode = fetch_opcode();
  unsigned r = opcode & 7, bit = opcode >> 3 & 7;
  // A register form takes 8 T, BIT on (HL) 12, and the forms that write (HL) back 15. The CB byte
  // has a base time of 0, so these are whole times.
  t_states += r == 6 ? ((opcode & 0xC0) == 0x40 ? 12 : 15) : 8;
  uint8_t value = register_value(r);
  switch (opcode >> 6) {
    case 0:
      set_register(r, rotate(bit, value));
      break;
    case 1:
      // Reading (HL) does not change WZ, so the high byte seen here was left by an earlier
      // instruction.
      bit_flags(bit, value, r == 6 ? static_cast<uint8_t>(WZ >> 8) : value);
      break;
    case 2:
      set_register(r, static_cast<uint8_t>(value & ~(1u << bit)));
      break;
    default:
      set_register(r, static_cast<uint8_t>(value | 1u << bit));
      break;
  }
}

}  // namespace vesk
