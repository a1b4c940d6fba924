// The decode table: one handler for each of the 65,536 instruction words,
// built from the instruction patterns and the addressing modes each allows.
#include <array>

#include "cpu/m68000_internal.h"

namespace vesk::m68000 {

namespace {

// Addressing-mode classes: Dn, An, (An), (An)+, -(An), d16(An), d8(An,Xn),
// abs.W, abs.L, d16(PC), d8(PC,Xn), #imm.
constexpr unsigned all = 0xFFF;
// Bit k stands for the class that mode_class() numbers k, in the order listed above, with Dn as
// bit 0. This is every class but An (bit 1).
constexpr unsigned data_modes = 0xFFD;
// Classes 0 to 8: the PC-relative modes (bits 9 and 10) and the immediate (bit 11) drop out, as
// neither can be written.
constexpr unsigned alterable = 0x1FF;
constexpr unsigned data_alterable = 0x1FD;
// The writable modes that reach memory: bits 0 and 1, the two register kinds, are cleared as well.
constexpr unsigned memory_alterable = 0x1FC;
// Modes that name an address without moving An or carrying a value: (An), the displacement and
// index forms, the absolutes and both PC-relative ones. (An)+ and -(An) are left out, and MOVEM
// adds the one it needs with 0x08 or 0x10.
constexpr unsigned control = 0x7E4;
constexpr unsigned control_alterable = 0x1E4;

// Modes 0 to 6 are their own class; mode 7 uses the register field to choose among five more. Mode
// 7 with register 4, the immediate, gives 11 and so matches bit 0x800. Registers 5 to 7 under mode
// 7 encode nothing and give -1.
int mode_class(unsigned mode, unsigned reg) {
  if (mode < 7) return static_cast<int>(mode);
  return reg <= 4 ? static_cast<int>(7 + reg) : -1;
}

// Looks at the low six bits only, so a MOVE destination, whose fields lie elsewhere and in the
// other order, has to be tested separately. The sign test must come before the shift, since a
// shift by -1 is undefined.
bool allows(unsigned modes, unsigned op) {
  int k = mode_class((op >> 3) & 7, op & 7);
  return k >= 0 && (modes >> k & 1);
}

// A word fits when its bits under mask equal match and the further tests in decode() pass. A match
// with a bit outside its mask could never fit. The order of the table carries meaning: a narrow
// form such as EXT stands after the wider MOVEM entry with the same upper bits.
struct Pattern {
  uint16_t mask, match;
  unsigned modes;  // of the low six bits; 0 when they are not a mode
  M68000::Handler handler;
  bool byte_no_an = false;  // byte size (bits 7-6 zero) refuses An
};

// Later patterns override earlier ones.
const Pattern patterns[] = {
    // Line 0.
    {0xF1C0, 0x0100, data_modes, op_bit},                  // BTST Dn,<ea>
    {0xF1C0, 0x0140, data_alterable, op_bit},              // BCHG Dn,<ea>
    {0xF1C0, 0x0180, data_alterable, op_bit},
    {0xF1C0, 0x01C0, data_alterable, op_bit},
    {0xF138, 0x0108, 0, op_movep},
    {0xFFC0, 0x0800, data_modes & ~0x800u, op_bit},        // BTST #,<ea>
    {0xFFC0, 0x0840, data_alterable, op_bit},
    {0xFFC0, 0x0880, data_alterable, op_bit},
    {0xFFC0, 0x08C0, data_alterable, op_bit},
    {0xFF00, 0x0000, data_alterable, op_immediate},        // ORI
    {0xFF00, 0x0200, data_alterable, op_immediate},        // ANDI
    {0xFF00, 0x0400, data_alterable, op_immediate},        // SUBI
    {0xFF00, 0x0600, data_alterable, op_immediate},        // ADDI
    {0xFF00, 0x0A00, data_alterable, op_immediate},        // EORI
    {0xFF00, 0x0C00, data_alterable, op_immediate},        // CMPI
    {0xFFFF, 0x003C, 0, op_immediate_sr},
    {0xFFFF, 0x007C, 0, op_immediate_sr},
    {0xFFFF, 0x023C, 0, op_immediate_sr},
    {0xFFFF, 0x027C, 0, op_immediate_sr},
    {0xFFFF, 0x0A3C, 0, op_immediate_sr},
    {0xFFFF, 0x0A7C, 0, op_immediate_sr},
    // Lines 1-3 are MOVE, checked on their own below.
    // Line 4.
    {0xFF00, 0x4000, data_alterable, op_single},           // NEGX
    {0xFF00, 0x4200, data_alterable, op_single},           // CLR
    {0xFF00, 0x4400, data_alterable, op_single},           // NEG
    {0xFF00, 0x4600, data_alterable, op_single},           // NOT
    {0xFFC0, 0x40C0, data_alterable, op_move_from_sr},
    {0xFFC0, 0x44C0, data_modes, op_move_to_ccr},
    {0xFFC0, 0x46C0, data_modes, op_move_to_sr},
    {0xF1C0, 0x4180, data_modes, op_chk},
    {0xF1C0, 0x41C0, control, op_lea},
    {0xFFC0, 0x4800, data_alterable, op_nbcd},
    {0xFFC0, 0x4840, control, op_pea},
    {0xFFF8, 0x4840, 0, op_swap},
    {0xFFC0, 0x4880, control_alterable | 0x10, op_movem},
    {0xFFC0, 0x48C0, control_alterable | 0x10, op_movem},
    {0xFFF8, 0x4880, 0, op_ext},
    {0xFFF8, 0x48C0, 0, op_ext},
    {0xFF00, 0x4A00, data_alterable, op_tst},
    {0xFFC0, 0x4AC0, data_alterable, op_tas},
    {0xFFC0, 0x4C80, control | 0x08, op_movem},
    {0xFFC0, 0x4CC0, control | 0x08, op_movem},
    {0xFFF0, 0x4E40, 0, op_trap},
    {0xFFF8, 0x4E50, 0, op_link},
    {0xFFF8, 0x4E58, 0, op_unlk},
    {0xFFF0, 0x4E60, 0, op_move_usp},
    {0xFFFF, 0x4E70, 0, op_reset},
    {0xFFFF, 0x4E71, 0, op_nop},
    {0xFFFF, 0x4E72, 0, op_stop},
    {0xFFFF, 0x4E73, 0, op_rte},
    {0xFFFF, 0x4E75, 0, op_rts},
    {0xFFFF, 0x4E76, 0, op_trapv},
    {0xFFFF, 0x4E77, 0, op_rtr},
    {0xFFC0, 0x4E80, control, op_jsr},
    {0xFFC0, 0x4EC0, control, op_jmp},
    // Line 5.
    {0xF000, 0x5000, alterable, op_quick, true},
    {0xF0C0, 0x50C0, data_alterable, op_scc},
    {0xF0F8, 0x50C8, 0, op_dbcc},
    // Lines 6 and 7.
    {0xF000, 0x6000, 0, op_bcc},
    {0xF100, 0x7000, 0, op_moveq},
    // Line 8: OR, DIVU, DIVS, SBCD.
    {0xF100, 0x8000, data_modes, op_alu_to_register},
    {0xF100, 0x8100, memory_alterable, op_alu_to_memory},
    {0xF1C0, 0x80C0, data_modes, op_divide},
    {0xF1C0, 0x81C0, data_modes, op_divide},
    {0xF1F0, 0x8100, 0, op_bcd},
    // Line 9: SUB, SUBA, SUBX.
    {0xF100, 0x9000, all, op_alu_to_register, true},
    {0xF100, 0x9100, memory_alterable, op_alu_to_memory},
    {0xF0C0, 0x90C0, all, op_address_arith},
    {0xF130, 0x9100, 0, op_extended},
    // Line B: CMP, CMPA, EOR, CMPM.
    {0xF100, 0xB000, all, op_alu_to_register, true},
    {0xF0C0, 0xB0C0, all, op_address_arith},
    {0xF100, 0xB100, data_alterable, op_eor},
    {0xF138, 0xB108, 0, op_cmpm},
    // Line C: AND, MULU, MULS, ABCD, EXG.
    {0xF100, 0xC000, data_modes, op_alu_to_register},
    {0xF100, 0xC100, memory_alterable, op_alu_to_memory},
    {0xF1C0, 0xC0C0, data_modes, op_multiply},
    {0xF1C0, 0xC1C0, data_modes, op_multiply},
    {0xF1F0, 0xC100, 0, op_bcd},
    {0xF1F8, 0xC140, 0, op_exg},
    {0xF1F8, 0xC148, 0, op_exg},
    {0xF1F8, 0xC188, 0, op_exg},
    // Line D: ADD, ADDA, ADDX.
    {0xF100, 0xD000, all, op_alu_to_register, true},
    {0xF100, 0xD100, memory_alterable, op_alu_to_memory},
    {0xF0C0, 0xD0C0, all, op_address_arith},
    {0xF130, 0xD100, 0, op_extended},
    // Line E: shifts and rotates.
    {0xF000, 0xE000, 0, op_shift_register},
    {0xF8C0, 0xE0C0, memory_alterable, op_shift_memory},
};

// The source is checked with allows(), the destination by hand from bits 8-6 (mode) and 11-9
// (register). For 0x13C0 these are mode 7 and register 1, class 8, which data_alterable admits;
// 0x15C0 has register 2, class 9, a PC-relative destination, and is refused.
bool move_valid(uint16_t op) {
  unsigned size = op >> 12;  // 1 byte, 3 word, 2 long
  if (size == 0) return false;
  if (!allows(all, op)) return false;
  // A byte can't be read from an address register; words and longs can.
  if (size == 1 && ((op >> 3) & 7) == 1) return false;
  unsigned dest_mode = (op >> 6) & 7, dest_reg = (op >> 9) & 7;
  // Settled ahead of the mask test, because data_alterable has no bit for An and would refuse
  // MOVEA. A byte MOVEA doesn't exist.
  if (dest_mode == 1) return size != 1;  // MOVEA
  int k = mode_class(dest_mode, dest_reg);
  return k >= 0 && (data_alterable >> k & 1);
}

// Lines A, F and MOVE are settled directly; the rest goes through the whole pattern table. A word
// that nothing accepts keeps op_illegal, so the result is never null.
M68000::Handler decode(uint16_t op) {
  unsigned line = op >> 12;
  if (line == 0xA) return op_line_a;
  if (line == 0xF) return op_line_f;
  if (line >= 1 && line <= 3) return move_valid(op) ? op_move : op_illegal;
  M68000::Handler found = op_illegal;
  // There is no early exit: the last pattern that accepts the word wins. A pattern that matches
  // but is refused by a later test leaves the earlier find in place.
  for (const Pattern& p : patterns) {
    if ((op & p.mask) != p.match) continue;
    // These handlers take their operand size from bits 7-6, where 3 is no size but marks another
    // instruction. 0xD0C0 matches the ADD pattern, is passed over here for its size of 3, and then
    // falls to op_address_arith. A new handler with such a size field has to join this list.
    bool sized = p.handler == op_immediate || p.handler == op_single || p.handler == op_tst ||
                 p.handler == op_quick || p.handler == op_alu_to_register || p.handler == op_alu_to_memory ||
                 p.handler == op_eor || p.handler == op_shift_register || p.handler == op_extended ||
                 p.handler == op_cmpm;
    if (sized && ((op >> 6) & 3) == 3) continue;
    // Zero means the low six bits are not a mode, so no test is made, rather than that no mode is
    // allowed.
    if (p.modes && !allows(p.modes, op)) continue;
    // 0xD048, a word ADD from A0, passes this test; 0xD008, the same with a byte, is refused here
    // and ends as op_illegal.
    if (p.byte_no_an && ((op >> 6) & 3) == 0 && ((op >> 3) & 7) == 1) continue;
    found = p.handler;
  }
  return found;
}

// The index is the instruction word itself, so a lookup needs no masking. The counter is wider
// than 16 bits because a uint16_t could never reach 65536 and the loop would not end.
std::array<M68000::Handler, 65536> build() {
  std::array<M68000::Handler, 65536> table{};
  for (unsigned op = 0; op < 65536; ++op) table[op] = decode(static_cast<uint16_t>(op));
  return table;
}

// Filled once, during static initialisation. Code that runs instructions from a static initialiser
// in another source file could come before this and find null handlers.
const std::array<M68000::Handler, 65536> table = build();

}  // namespace

// A const at namespace scope is private to its file by default; the extern declaration in the
// internal header is what makes this pointer visible to others.
const M68000::Handler* const decode_table = table.data();

}  // namespace vesk::m68000
