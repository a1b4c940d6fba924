// The SH-4 translator's shifts and rotates: by one with the bit shifted out
// into T, by 2, 8 and 16, the rotates through T, and SHAD and SHLD by a
// register.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

void Sh4Translator::emit_shift_word(uint32_t k, uint32_t w, uint8_t count) {
  emit_load(w);
  emit_shift_imm(k, count);
  emit_store(w);
}

// ---- By one, the bit shifted out into T. ----

void Sh4Translator::emit_shll(const OpAt& o) {
  const uint32_t n = o.op.n;
  if (caching) {
    // The bit shifted out is the carry.
    emit_held_group(0xD1, 4, held_reg(n, true));
    return emit_t_unless_dead(0x2);
  }
  if (!t_dead) {
    emit_load(n);
    emit_shift_imm(s_shr, 31);
    emit_store(w_t);
  }
  emit_shift_word(s_shl, n, 1);
}

void Sh4Translator::emit_shift_right(const Sh4::Op& op, uint32_t k) {
  const uint32_t n = op.n;
  if (caching) {
    emit_held_group(0xD1, k == s_shr ? 5 : 7, held_reg(n, true));
    return emit_t_unless_dead(0x2);
  }
  if (!t_dead) {
    emit_load(n);
    emit_alu_imm(k_and, 1);
    emit_store(w_t);
  }
  emit_shift_word(k, n, 1);
}

void Sh4Translator::emit_shlr(const OpAt& o) { emit_shift_right(o.op, s_shr); }
void Sh4Translator::emit_shar(const OpAt& o) { emit_shift_right(o.op, s_sar); }

// ---- By 2, 8 and 16. ----

void Sh4Translator::emit_shift_by(const Sh4::Op& op, uint32_t k, uint8_t count) {
  if (caching) {
    emit_held_group(0xC1, k == s_shl ? 4 : 5, held_reg(op.n, true));
    return put({count});
  }
  emit_shift_word(k, op.n, count);
}

void Sh4Translator::emit_shll2(const OpAt& o) { emit_shift_by(o.op, s_shl, 2); }
void Sh4Translator::emit_shll8(const OpAt& o) { emit_shift_by(o.op, s_shl, 8); }
void Sh4Translator::emit_shll16(const OpAt& o) { emit_shift_by(o.op, s_shl, 16); }
void Sh4Translator::emit_shlr2(const OpAt& o) { emit_shift_by(o.op, s_shr, 2); }
void Sh4Translator::emit_shlr8(const OpAt& o) { emit_shift_by(o.op, s_shr, 8); }
void Sh4Translator::emit_shlr16(const OpAt& o) { emit_shift_by(o.op, s_shr, 16); }

// ---- Rotates: rol, ror, rcl, rcr by one, the bit shifted out into T. ----

void Sh4Translator::emit_rotate(const Sh4::Op& op, uint8_t ext, bool through_t) {
  const uint32_t n = op.n;
  if (caching) {
    const uint8_t r = held_reg(n, true);
    if (through_t) emit_t_to_carry();
    emit_held_group(0xD1, ext, r);
    return emit_t_unless_dead(0x2);
  }
  emit_load(n);
  if (through_t) emit_t_to_carry();
  put({0xD1, uint8_t(0xC0 | ext << 3)});  // rol, ror, rcl, rcr eax, 1
  emit_store(n);
  emit_carry_to_t();
}

void Sh4Translator::emit_rotl(const OpAt& o) { emit_rotate(o.op, 0, false); }
void Sh4Translator::emit_rotr(const OpAt& o) { emit_rotate(o.op, 1, false); }
void Sh4Translator::emit_rotcl(const OpAt& o) { emit_rotate(o.op, 2, true); }
void Sh4Translator::emit_rotcr(const OpAt& o) { emit_rotate(o.op, 3, true); }

// ---- By a register. ----

void Sh4Translator::emit_shift_by_rm(const Sh4::Op& op, uint8_t right) {
  // Left by Rm & 31 when Rm >= 0, else right by 32 - (Rm & 31): by ~Rm & 31
  // and then by one more, 32 when Rm & 31 is 0.
  emit_load(op.n);
  emit_rm(0, {0x8B}, 1, op.m);  // mov ecx, [Rm]
  put({0x85, 0xC9, 0x78, 0x04, 0xD3, 0xE0, 0xEB, 0x06});  // test ecx, ecx; js; shl eax, cl; jmp
  put({0xF7, 0xD1, 0xD3, right, 0xD1, right});             // not ecx; s?r eax, cl; s?r eax, 1
  emit_store(op.n);
}

void Sh4Translator::emit_shad(const OpAt& o) { emit_shift_by_rm(o.op, 0xF8); }  // sar
void Sh4Translator::emit_shld(const OpAt& o) { emit_shift_by_rm(o.op, 0xE8); }  // shr

}  // namespace vesk
