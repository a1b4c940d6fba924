// The x86-64 code emitter shared by the SH-4, ARM7 and PMX1 translators: an
// executable buffer mapped within rel32 reach of the program's own code, a write
// position, and encoders that append machine code there.
//
// Registers are x86-64 numbers: 0 eax, 1 ecx, 2 edx, 3 ebx, 4 esp, 5 ebp, 6 esi,
// 7 edi, 8-15 r8d-r15d. Encoders act on 32-bit registers unless they say otherwise.
// Condition codes are the x86 ones (0x4 e, 0x5 ne, 0x3 ae, 0x7 a, 0xD ge, 0xF g).
// A position is a u32 offset from `code`; the address of position p is code + p.
//
// The encoders check nothing: no bound against `capacity`, no register range.
// A translator keeps enough room free before it starts a unit of code. The typed
// verbs below (operands from x64.h) check their operand rules in debug builds only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "hostcode/x64.h"

namespace vesk {

// An anonymous private mapping, readable, writable and executable at once. With an
// address, exactly there and never over an existing mapping (MAP_FIXED_NOREPLACE);
// null when the kernel refuses or places it elsewhere. With null, the kernel chooses.
uint8_t* map_code(void* address, uint32_t length);

// A buffer within rel32 reach of the program's code, so that calls from it reach the
// program's functions in 5 bytes: tried at 64 MiB steps above and below the code,
// 23 steps each way, then wherever the kernel likes (calls then take the long form).
uint8_t* map_near_text(uint32_t length);

// Makes the jump whose 4-byte hole lies at `hole` land on `target`.
void patch_rel32(uint8_t* code, uint32_t target, uint32_t hole);

// The head of every translator object. It owns its buffer: the buffer never moves
// or grows and is unmapped when the head is destroyed.
struct HostCode {
  uint8_t* code = nullptr;  // null when no buffer could be mapped: emit nothing then
  uint32_t capacity = 0;
  uint32_t size = 0;        // write position; every encoder appends here
  uint32_t exit_label = 0;  // position of the shared exit (the epilogue)
  uint64_t far_calls = 0;   // calls emitted in the long form since the head was made

  HostCode() = default;
  // Maps `length` bytes near the program's code (map_near_text).
  explicit HostCode(uint32_t length);
  // Takes over a buffer made by map_code.
  HostCode(uint8_t* mapped, uint32_t length);
  ~HostCode();
  HostCode(const HostCode&) = delete;
  HostCode& operator=(const HostCode&) = delete;

  void emit_u32(uint32_t value);
  // target - (size + 4): the displacement of a jump whose field ends here.
  void emit_rel32(uint32_t target);
  // 0F, second_byte (0x80 | condition), then a hole; returns the hole's position.
  uint32_t emit_jcc(uint8_t second_byte);
  uint32_t emit_jne();
  void emit_jmp(uint32_t target);
  // call rel32 when the target is in reach of this instruction, else
  // mov rax, imm64; call rax (rax is lost), counted in far_calls.
  void emit_call(const void* target);
  template <class F>
    requires std::is_function_v<F>
  void emit_call(F* function) {
    emit_call(reinterpret_cast<const void*>(function));
  }
  // opcode with register r and the operand [rbx + displacement], always disp32;
  // the caller appends any immediate. Byte opcodes with r 4-7 mean ah-bh.
  void emit_state_op(uint8_t opcode, uint8_t r, int32_t displacement);
  // opcode with ModRM mod 3: e.g. 89 mov rm, reg; 8B mov reg, rm; 01 add rm, reg.
  void emit_reg_reg(uint8_t opcode, uint8_t rm, uint8_t reg);
  // Group 1 (0 add, 1 or, 4 and, 5 sub, 6 xor, 7 cmp) of r with an immediate,
  // in the imm8 form when the value fits a signed byte.
  void emit_alu_imm(uint8_t operation, uint8_t r, int32_t value);
  void emit_and_imm(uint8_t r, int32_t value);
  void emit_add_imm(uint8_t r, int32_t value);
  // setcc on the low byte of r (spl-dil for 4-7, never ah-bh), then movzx r, that byte.
  void emit_setcc(uint8_t condition, uint8_t r);
  // Restarts the buffer at position 0 and opens the frame of translated code: saves
  // rbx, r12, rbp, r13, r14, r15, aligns rsp to 16 for calls, rbx = first argument.
  void emit_prologue();
  // Closes that frame and returns with rax as the result; its position is what a
  // translator keeps in exit_label.
  void emit_epilogue();
  // Raw bytes (the translators pass 2 or 3).
  void emit_bytes(const uint8_t* bytes, uint32_t count);

  // ---- Typed verbs. Operands: x64.h. Each appends one instruction in its
  // shortest form: no displacement for [base] (but disp8 0 for rbp and r13),
  // disp8 when it fits, a SIB byte for rsp and r12; imm8 when the value fits a
  // signed byte (the accumulator's form for a wider one), rel8 for a jump to a
  // bound label in reach. A verb with an immediate returns the immediate's
  // position; a jump returns its displacement field's position. ----
  using Operand = x64::Operand;
  using Mem = x64::Mem;
  using Label = x64::Label;
  using Cond = x64::Cond;
  using Alu = x64::Alu;
  using Shift = x64::Shift;
  using Reg64 = x64::Reg64;
  using Reg32 = x64::Reg32;
  using Reg8 = x64::Reg8;
  using Xmm = x64::Xmm;
  using Imm32 = x64::Imm32;

  // mov: register or memory from register or memory (not both memory).
  void emit_mov(Operand to, Operand from);
  // mov of an immediate: a register of 32 bits or less, or memory of its
  // width (qword: a sign-extended imm32). Into a 64-bit register the shortest:
  // the 32-bit move under 2^32, a sign-extended imm32, else movabs.
  uint32_t emit_mov(Operand to, uint64_t value);
  uint32_t emit_movabs(Reg64 to, uint64_t value);  // always the 8-byte immediate
  // movzx/movsx from a byte or word (register, or memory of that width);
  // movsxd from a dword into a 64-bit register.
  void emit_movzx(Operand to, Operand from);
  void emit_movsx(Operand to, Operand from);
  void emit_movsxd(Reg64 to, Operand from);
  void emit_lea(Operand to, const Mem& from);

  // Group 1 (add, or, adc, sbb, and, sub, xor, cmp).
  void emit_alu(Alu operation, Operand to, Operand from);
  uint32_t emit_alu(Alu operation, Operand to, int32_t value);
  uint32_t emit_alu(Alu operation, Operand to, Imm32 value);  // never imm8
  template <class B> auto emit_add(Operand to, B from) { return emit_alu(Alu::add, to, from); }
  template <class B> auto emit_or(Operand to, B from) { return emit_alu(Alu::or_, to, from); }
  template <class B> auto emit_adc(Operand to, B from) { return emit_alu(Alu::adc, to, from); }
  template <class B> auto emit_sbb(Operand to, B from) { return emit_alu(Alu::sbb, to, from); }
  template <class B> auto emit_and(Operand to, B from) { return emit_alu(Alu::and_, to, from); }
  template <class B> auto emit_sub(Operand to, B from) { return emit_alu(Alu::sub, to, from); }
  template <class B> auto emit_xor(Operand to, B from) { return emit_alu(Alu::xor_, to, from); }
  template <class B> auto emit_cmp(Operand to, B from) { return emit_alu(Alu::cmp, to, from); }
  // test rm, reg; test rm, imm (at the operand's width, never sign-extended
  // from a byte).
  void emit_test(Operand a, Operand b);
  uint32_t emit_test(Operand a, uint32_t value);

  // Group 2: by 1 (the short form), by an immediate, or by cl.
  void emit_shift(Shift operation, Operand to, uint8_t count);
  void emit_shift(Shift operation, Operand to, Reg8 count_cl);
  template <class C> void emit_rol(Operand to, C count) { emit_shift(Shift::rol, to, count); }
  template <class C> void emit_ror(Operand to, C count) { emit_shift(Shift::ror, to, count); }
  template <class C> void emit_rcl(Operand to, C count) { emit_shift(Shift::rcl, to, count); }
  template <class C> void emit_rcr(Operand to, C count) { emit_shift(Shift::rcr, to, count); }
  template <class C> void emit_shl(Operand to, C count) { emit_shift(Shift::shl, to, count); }
  template <class C> void emit_shr(Operand to, C count) { emit_shift(Shift::shr, to, count); }
  template <class C> void emit_sar(Operand to, C count) { emit_shift(Shift::sar, to, count); }
  // rorx (BMI2): to = from rotated right, flags untouched.
  void emit_rorx(Operand to, Operand from, uint8_t count);

  // Group 3 and 5 on one operand.
  void emit_not(Operand x);
  void emit_neg(Operand x);
  void emit_inc(Operand x);
  void emit_dec(Operand x);
  void emit_mul(Operand x);   // edx:eax = eax * x, unsigned
  void emit_imul(Operand x);  // the same, signed
  void emit_div(Operand x);   // eax, edx = edx:eax / x, % x, unsigned
  void emit_idiv(Operand x);
  void emit_imul(Operand to, Operand from);
  uint32_t emit_imul(Operand to, Operand from, int32_t value);
  void emit_cdq();  // edx = eax's sign
  void emit_cqo();  // rdx = rax's sign

  // bt: CF = bit `bit` (or bit `index`) of x.
  uint32_t emit_bt(Operand x, uint8_t bit);
  void emit_bt(Operand x, Operand index);
  void emit_cmc();
  // setcc on a byte register or byte of memory (alone: no movzx behind it).
  void emit_setcc(Cond condition, Operand to);
  void emit_cmov(Cond condition, Operand to, Operand from);

  void emit_push(Reg64 r);
  void emit_pop(Reg64 r);
  void emit_ret();
  // `length` bytes of the recommended long NOPs (9 at most each).
  void emit_nops(uint32_t length);

  // Labels. bind: the label is here (or at `position`); every jump waiting for
  // it is patched. A jump to a bound label takes rel8 when it reaches, else
  // rel32; to an unbound one rel32, unless it is a _short one (rel8, which must
  // reach when the label is bound, at most Label::most_short per label).
  void bind(Label& label);
  void bind(Label& label, uint32_t position);
  uint32_t emit_jmp(Label& target);
  uint32_t emit_jmp(const Label& bound_target);
  uint32_t emit_j(Cond condition, Label& target);
  uint32_t emit_j(Cond condition, const Label& bound_target);
  uint32_t emit_jmp_short(Label& target);
  uint32_t emit_j_short(Cond condition, Label& target);
  // A rel32 jump whose hole is left for patch_rel32 (a link patched later).
  uint32_t emit_jcc(Cond condition);
  uint32_t emit_jmp_hole();
  void emit_jmp(Reg64 target);
  void emit_call(Reg64 target);

  // SSE, scalar single (ss) and double (sd): moves between xmm registers and
  // memory, and between xmm and general registers (movd 32 bits, movq 64).
  void emit_movss(Operand to, Operand from);
  void emit_movsd(Operand to, Operand from);
  void emit_movd(Operand to, Operand from);
  void emit_movq(Operand to, Operand from);
  void emit_movaps(Xmm to, Operand from);
  void emit_addss(Xmm to, Operand from);
  void emit_subss(Xmm to, Operand from);
  void emit_mulss(Xmm to, Operand from);
  void emit_divss(Xmm to, Operand from);
  void emit_sqrtss(Xmm to, Operand from);
  void emit_minss(Xmm to, Operand from);
  void emit_maxss(Xmm to, Operand from);
  void emit_addsd(Xmm to, Operand from);
  void emit_subsd(Xmm to, Operand from);
  void emit_mulsd(Xmm to, Operand from);
  void emit_divsd(Xmm to, Operand from);
  void emit_sqrtsd(Xmm to, Operand from);
  void emit_minsd(Xmm to, Operand from);
  void emit_maxsd(Xmm to, Operand from);
  void emit_ucomiss(Xmm a, Operand b);
  void emit_ucomisd(Xmm a, Operand b);
  void emit_comiss(Xmm a, Operand b);
  void emit_comisd(Xmm a, Operand b);
  void emit_xorps(Xmm to, Operand from);
  void emit_andps(Xmm to, Operand from);
  void emit_andnps(Xmm to, Operand from);
  void emit_orps(Xmm to, Operand from);
  void emit_xorpd(Xmm to, Operand from);
  void emit_andpd(Xmm to, Operand from);
  // Conversions: from a 32- or 64-bit integer (register or memory of that
  // width); to one, truncating (tt) or by MXCSR's rounding.
  void emit_cvtsi2ss(Xmm to, Operand from);
  void emit_cvtsi2sd(Xmm to, Operand from);
  void emit_cvttss2si(Operand to, Operand from);
  void emit_cvttsd2si(Operand to, Operand from);
  void emit_cvtss2si(Operand to, Operand from);
  void emit_cvtsd2si(Operand to, Operand from);
  void emit_cvtss2sd(Xmm to, Operand from);
  void emit_cvtsd2ss(Xmm to, Operand from);
  // FMA3, one rounding: 132 to = to * c + b; 213 to = b * to + c; 231 to = b * c + to.
  void emit_vfmadd132ss(Xmm to, Xmm b, Operand c);
  void emit_vfmadd213ss(Xmm to, Xmm b, Operand c);
  void emit_vfmadd231ss(Xmm to, Xmm b, Operand c);
  void emit_vfmadd132sd(Xmm to, Xmm b, Operand c);
  void emit_vfmadd213sd(Xmm to, Xmm b, Operand c);
  void emit_vfmadd231sd(Xmm to, Xmm b, Operand c);

 private:
  void put(uint8_t byte) { code[size++] = byte; }
  // prefix (0: none), REX bits (W 8; 0x40 asks for a REX byte even when no bit
  // is set), 1-3 opcode bytes, the ModRM reg field, and rm; `imm_bytes`
  // follow (for rip-relative displacements).
  void put_rm(uint8_t prefix, uint8_t rex, uint32_t opcode, uint8_t reg, const Operand& rm,
              uint32_t imm_bytes = 0);
  void put_modrm(uint8_t reg, const Operand& rm, uint32_t imm_bytes);
  void put_imm(uint64_t value, uint32_t bytes);
  void put_vex(uint8_t map, uint8_t pp, bool w, uint8_t vvvv, uint8_t opcode, uint8_t reg, const Operand& rm,
               uint32_t imm_bytes = 0);
  void group(uint8_t digit, const Operand& x, uint8_t byte_opcode, uint8_t opcode);
  void sse(uint8_t prefix, uint8_t opcode, uint8_t reg, const Operand& rm, bool w = false);
  uint32_t jump_to(uint8_t short_opcode, uint32_t near_opcode, Label& target, bool short_only);
  void vfmadd(uint8_t opcode, bool w, Xmm to, Xmm b, const Operand& c);
};

}  // namespace vesk
