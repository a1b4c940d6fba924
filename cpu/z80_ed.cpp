// Z80 ED instructions: I/O through (C), 16-bit arithmetic, interrupt control,
// RLD/RRD and the block instructions.
#include "cpu/z80.h"

#include "cpu/z80_internal.h"

namespace vesk {

using namespace z80;

// A repeating block instruction that goes round again: PC back onto the ED
// byte, and bits 5 and 3 of F from PC's high byte.
void Z80::block_repeat() {
  // PC is already past both opcode bytes here. For an LDIR at 0x2800 it goes from 0x2802 back to
  // 0x2800, WZ becomes 0x2801, and 0x28 sets both bits 5 and 3. Each round is a separate step, so
  // an interrupt can be taken between rounds.
  PC = static_cast<uint16_t>(PC - 2);
  WZ = static_cast<uint16_t>(PC + 1);
  F = static_cast<uint8_t>((F & ~flags_53) | ((PC >> 8) & flags_53));
  t_states += 5;
}

// The extra H and P/V changes of INIR/INDR/OTIR/OTDR when they repeat.
void Z80::block_io_flags(uint8_t data) {
  // Expects F as block_in or block_out computed it, with B already decremented. Carry means the k
  // sum overflowed, and bit 7 of the data then decides whether B is adjusted down or up.
  if (F & flag_c) {
    uint8_t b;
    bool half;
    if (data & 0x80) {
      b = static_cast<uint8_t>(B - 1);
      half = (b & 0x0F) == 0x0F;
    } else {
      b = static_cast<uint8_t>(B + 1);
      half = (b & 0x0F) == 0;
    }
    F = static_cast<uint8_t>((F & ~flag_h) | (half ? flag_h : 0));
    // P/V flips when the low three bits have odd parity and stays otherwise. With B = 0x10 and
    // data 0x80, b is 0x0F, so H is set and P/V flips.
    F ^= flags.parity[b & 7] ^ flag_pv;
  } else {
    F ^= flags.parity[B & 7] ^ flag_pv;
  }
}

void Z80::block_transfer(int step, bool repeat) {
  uint16_t hl_value = static_cast<uint16_t>(H << 8 | L), de = static_cast<uint16_t>(D << 8 | E);
  // The count is decremented before it is tested, so BC = 0 on entry becomes 0xFFFF and a
  // repeating form moves 65536 bytes.
  uint16_t bc = static_cast<uint16_t>((B << 8 | C) - 1);
  uint8_t value = read(hl_value);
  write(de, value);
  // Pair 2 is the real HL here even after a DD or FD prefix, because execute_indexed hands ED over
  // before it moves the index pointers.
  set_pair(2, static_cast<uint16_t>(hl_value + step));
  set_pair(1, static_cast<uint16_t>(de + step));
  set_pair(0, bc);
  unsigned n = value + A;
  // Bit 3 of value + A goes to flag 3 and bit 1 to flag 5. With value 0x01 and A 0x09 the sum 0x0A
  // sets both. H and N end up clear.
  F = static_cast<uint8_t>((F & (flag_s | flag_z | flag_c)) | (n & flag_3) | ((n << 4) & flag_5) |
                           (bc != 0 ? flag_pv : 0));
  q = flags_53;
  if (repeat && bc != 0) block_repeat();
}

void Z80::block_compare(int step, bool repeat) {
  uint16_t hl_value = static_cast<uint16_t>(H << 8 | L);
  uint16_t bc = static_cast<uint16_t>((B << 8 | C) - 1);
  uint8_t value = read(hl_value);
  unsigned r = (A - value) & 0xFF;
  unsigned half = (A ^ value ^ r) & flag_h;
  set_pair(2, static_cast<uint16_t>(hl_value + step));
  set_pair(0, bc);
  WZ = static_cast<uint16_t>(WZ + step);
  // Bits 5 and 3 come from the difference less the half-borrow. With A = 0x10 and value 0x08, r is
  // 8 with a half-borrow, so n is 7: flag 5 is set and flag 3 clear.
  unsigned n = r - (half ? 1 : 0);
  F = static_cast<uint8_t>((F & flag_c) | flag_n | half | (flags.sz53[r] & (flag_s | flag_z)) | (n & flag_3) |
                           ((n << 4) & flag_5) | (bc != 0 ? flag_pv : 0));
  q = flags_53;
  // A match stops the search as well as a count of 0. Z tells the program which it was, and P/V
  // whether any count is left.
  if (repeat && bc != 0 && r != 0) block_repeat();
}

void Z80::block_in(int step, bool repeat) {
  uint16_t bc = static_cast<uint16_t>(B << 8 | C);
  // WZ and the port address both use B before the decrement, whereas block_out decrements B first.
  WZ = static_cast<uint16_t>(bc + step);
  uint8_t value = port_in(bc);
  uint16_t hl_value = static_cast<uint16_t>(H << 8 | L);
  write(hl_value, value);
  --B;
  set_pair(2, static_cast<uint16_t>(hl_value + step));
  // C + step is cut to 8 bits before the addition, so C = 0xFF going up adds 0, not 0x100.
  unsigned k = value + ((C + step) & 0xFF);
  F = static_cast<uint8_t>(flags.sz53[B] | ((value & 0x80) ? flag_n : 0) | (k > 0xFF ? flag_h | flag_c : 0) |
                           flags.parity[(k & 7) ^ B]);
  q = flags_53;
  // B = 0 on entry has become 0xFF by now, which gives 256 rounds.
  if (repeat && B != 0) {
    block_repeat();
    block_io_flags(value);
  }
}

void Z80::block_out(int step, bool repeat) {
  uint16_t hl_value = static_cast<uint16_t>(H << 8 | L);
  uint8_t value = read(hl_value);
  --B;
  uint16_t bc = static_cast<uint16_t>(B << 8 | C);
  WZ = static_cast<uint16_t>(bc + step);
  port_out(bc, value);
  set_pair(2, static_cast<uint16_t>(hl_value + step));
  // L is the value after the step, so this must stay below set_pair.
  unsigned k = value + L;
  F = static_cast<uint8_t>(flags.sz53[B] | ((value & 0x80) ? flag_n : 0) | (k > 0xFF ? flag_h | flag_c : 0) |
                           flags.parity[(k & 7) ^ B]);
  q = flags_53;
  if (repeat && B != 0) {
    block_repeat();
    block_io_flags(value);
  }
}

void Z80::execute_prefixed() {
  uint8_t opcode = fetch_opcode();
  // The ED byte itself has a base time of 0, so this entry is the whole cost, apart from the 4 T
  // that execute_indexed adds for each index prefix before it.
  t_states += ed_t_states[opcode];
  if (opcode >= 0x40 && opcode < 0x80) {
    unsigned r = opcode >> 3 & 7, rr = opcode >> 4 & 3;
    switch (opcode & 7) {
      case 0: {  // IN r,(C); ED 70 sets only the flags
        uint16_t bc = static_cast<uint16_t>(B << 8 | C);
        uint8_t value = port_in(bc);
        WZ = static_cast<uint16_t>(bc + 1);
        F = static_cast<uint8_t>(flags.sz53p[value] | (F & flag_c));
        q = flags_53;
        if (r != 6) set_register(r, value);
        return;
      }
      case 1: {  // OUT (C),r; ED 71 outputs 0
        uint16_t bc = static_cast<uint16_t>(B << 8 | C);
        port_out(bc, r == 6 ? 0 : register_value(r));
        WZ = static_cast<uint16_t>(bc + 1);
        return;
      }
      case 2:
        // Bit 3 separates the two directions in this column and the next: ADC from SBC, and load
        // from store.
        if (opcode & 8) adc_hl(pair(rr));
        else sbc_hl(pair(rr));
        return;
      case 3: {
        uint16_t address = fetch_word();
        if (opcode & 8) set_pair(rr, read_word(address));
        else write_word(address, pair(rr));
        WZ = static_cast<uint16_t>(address + 1);
        return;
      }
      case 4: {  // NEG, all eight
        uint8_t value = A;
        A = 0;
        // Computes 0 - A through SUB, so the flags follow: C is set unless A was 0, and P/V is set
        // only for 0x80.
        alu(2, value);
        return;
      }
      case 5:  // RETN / RETI, all eight
        PC = WZ = pop();
        iff1 = iff2;
        return;
      case 6: {
        static constexpr uint8_t modes[8] = {0, 0, 1, 2, 0, 0, 1, 2};
        interrupt_mode = modes[r];
        return;
      }
      default:
        break;
    }
    switch (opcode) {
      case 0x47:
        I = A;
        break;
      case 0x4F:
        R = A;
        break;
      case 0x57:
      case 0x5F:
        // R has already counted both opcode bytes. If it was 0x7F before the instruction, A
        // receives 0x01.
        A = opcode == 0x57 ? I : R;
        F = static_cast<uint8_t>((F & flag_c) | flags.sz53[A] | (iff2 ? flag_pv : 0));
        q = flags_53;
        // If an interrupt is taken before the next instruction, take_interrupt uses this to clear
        // the P/V just copied from iff2.
        after_ld_a_ir = true;
        if (opcode == 0x5F) r_read = true;
        break;
      case 0x67: {  // RRD
        uint16_t address = static_cast<uint16_t>(H << 8 | L);
        uint8_t value = read(address);
        // The low digit of A and the two digits in memory rotate right. A = 0x12 with 0x34 in
        // memory gives 0x23 in memory and A = 0x14.
        write(address, static_cast<uint8_t>(A << 4 | value >> 4));
        A = static_cast<uint8_t>((A & 0xF0) | (value & 0x0F));
        WZ = static_cast<uint16_t>(address + 1);
        F = static_cast<uint8_t>(flags.sz53p[A] | (F & flag_c));
        q = flags_53;
        break;
      }
      case 0x6F: {  // RLD
        uint16_t address = static_cast<uint16_t>(H << 8 | L);
        uint8_t value = read(address);
        // The same rotation to the left: A = 0x12 with 0x34 in memory gives 0x42 in memory and A =
        // 0x13.
        write(address, static_cast<uint8_t>(value << 4 | (A & 0x0F)));
        A = static_cast<uint8_t>((A & 0xF0) | value >> 4);
        WZ = static_cast<uint16_t>(address + 1);
        F = static_cast<uint8_t>(flags.sz53p[A] | (F & flag_c));
        q = flags_53;
        break;
      }
      default:  // ED 77, ED 7F
        break;
    }
    return;
  }
  if ((opcode & 0xE4) == 0xA0) {  // A0-A3, A8-AB, B0-B3, B8-BB
    int step = (opcode & 8) ? -1 : 1;
    bool repeat = (opcode & 0x10) != 0;
    switch (opcode & 3) {
      case 0: block_transfer(step, repeat); break;
      case 1: block_compare(step, repeat); break;
      case 2: block_in(step, repeat); break;
      default: block_out(step, repeat); break;
    }
  }
  // Everything else is a two-byte no-op.
}

}  // namespace vesk
