// What the 68000's own files share beside the class: the decode table, the
// effective addresses and the flag helpers.
#pragma once

#include <cstdint>

#include "cpu/m68000.h"

namespace vesk::m68000 {

extern const M68000::Handler* const decode_table;

constexpr uint16_t flag_c = 0x01;
constexpr uint16_t flag_v = 0x02;
constexpr uint16_t flag_z = 0x04;
constexpr uint16_t flag_n = 0x08;
constexpr uint16_t flag_x = 0x10;

// Sizes: 0 byte, 1 word, 2 long.
constexpr uint32_t size_mask(unsigned size) { return size == 0 ? 0xFF : size == 1 ? 0xFFFF : 0xFFFFFFFF; }
constexpr uint32_t size_msb(unsigned size) { return size == 0 ? 0x80 : size == 1 ? 0x8000 : 0x80000000; }
inline int32_t sign_extend(uint32_t v, unsigned size) {
  return size == 0 ? static_cast<int8_t>(v) : size == 1 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
}

// A resolved operand.
struct Ea {
  enum Kind : uint8_t { data_register, address_register, memory, immediate } kind;
  uint8_t reg;
  bool program;      // PC-relative: read as program space
  uint32_t address;  // memory operands; the value of an immediate
};

// Mode and register of the low six bits (or of a MOVE destination). The
// extension words are taken and An is stepped; -(An) adds its 2 cycles
// unless predecrement_cycles is false.
Ea resolve(M68000& c, unsigned mode, unsigned reg, unsigned size, bool predecrement_cycles = true);
inline Ea resolve_low(M68000& c, unsigned size) { return resolve(c, (c.IR >> 3) & 7, c.IR & 7, size); }
uint32_t read(M68000& c, const Ea& ea, unsigned size);
// Longs in memory are written high word first, or with low_first the low
// word at address + 2 and then the high word.
void write(M68000& c, const Ea& ea, unsigned size, uint32_t value, bool low_first = false);
void write_long(M68000& c, uint32_t address, uint32_t value, bool low_first);
void set_data(M68000& c, unsigned reg, unsigned size, uint32_t value);

inline void set_flags(M68000& c, uint16_t mask, uint16_t value) {
  c.SR = static_cast<uint16_t>((c.SR & ~mask) | value);
}
inline void logic_flags(M68000& c, uint32_t result, unsigned size) {
  uint16_t f = 0;
  if ((result & size_mask(size)) == 0) f |= flag_z;
  if (result & size_msb(size)) f |= flag_n;
  set_flags(c, flag_n | flag_z | flag_v | flag_c, f);
}
uint32_t add(M68000& c, uint32_t source, uint32_t destination, unsigned size, bool extend);
uint32_t subtract(M68000& c, uint32_t source, uint32_t destination, unsigned size, bool extend, bool keep_x);

// The instruction handlers, by kind.
void op_illegal(M68000& c);
void op_line_a(M68000& c);
void op_line_f(M68000& c);
void privilege_violation(M68000& c);
inline bool supervisor(const M68000& c) { return (c.SR & 0x2000) != 0; }

// Arithmetic and logic (m68000_alu.cpp).
void op_immediate(M68000& c);      // ORI ANDI SUBI ADDI EORI CMPI
void op_immediate_sr(M68000& c);   // ORI ANDI EORI to CCR and SR
void op_alu_to_register(M68000& c);
void op_alu_to_memory(M68000& c);
void op_address_arith(M68000& c);  // ADDA SUBA CMPA
void op_extended(M68000& c);       // ADDX SUBX
void op_cmpm(M68000& c);
void op_eor(M68000& c);
void op_quick(M68000& c);          // ADDQ SUBQ
void op_single(M68000& c);         // NEGX CLR NEG NOT
void op_tst(M68000& c);
void op_multiply(M68000& c);
void op_divide(M68000& c);
void op_bcd(M68000& c);            // ABCD SBCD
void op_nbcd(M68000& c);
void op_shift_register(M68000& c);
void op_shift_memory(M68000& c);
void op_bit(M68000& c);
void op_chk(M68000& c);
void op_tas(M68000& c);
void op_ext(M68000& c);
void op_swap(M68000& c);

// Moves, flow and the system instructions (m68000_flow.cpp).
void op_move(M68000& c);
void op_moveq(M68000& c);
void op_movem(M68000& c);
void op_movep(M68000& c);
void op_move_from_sr(M68000& c);
void op_move_to_ccr(M68000& c);
void op_move_to_sr(M68000& c);
void op_move_usp(M68000& c);
void op_lea(M68000& c);
void op_pea(M68000& c);
void op_exg(M68000& c);
void op_link(M68000& c);
void op_unlk(M68000& c);
void op_bcc(M68000& c);
void op_dbcc(M68000& c);
void op_scc(M68000& c);
void op_jmp(M68000& c);
void op_jsr(M68000& c);
void op_rts(M68000& c);
void op_rtr(M68000& c);
void op_rte(M68000& c);
void op_trap(M68000& c);
void op_trapv(M68000& c);
void op_nop(M68000& c);
void op_reset(M68000& c);
void op_stop(M68000& c);

}  // namespace vesk::m68000
