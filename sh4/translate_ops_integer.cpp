// The SH-4 translator's integer ops: arithmetic, logic, compares into T, the
// sign and zero extensions, SWAP and XTRCT, the carries of ADDC, SUBC and
// NEGC, the multiplies into MACL (and MACH) and DT. Ops on registers the
// block holds work on the host registers themselves: Rn (R0 for the
// immediate forms) is held, loaded first when its value is used.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

void Sh4Translator::emit_alu_rm_rn(uint32_t k, const Sh4::Op& op) {
  if (caching) return emit_held_rm({alu_load_opcode[k]}, held_reg(op.n, true), op.m);
  emit_load(op.n);
  emit_rm(0, {alu_load_opcode[k]}, 0, op.m);
  emit_store(op.n);
}

void Sh4Translator::emit_alu_imm_to(uint32_t k, uint32_t w, int32_t imm) {
  if (caching) return HostCode::emit_alu_imm(group1[k], held_reg(w, true), imm);
  emit_load(w);
  emit_alu_imm(k, imm);
  emit_store(w);
}

void Sh4Translator::emit_compare_to_t(uint32_t k, uint32_t c, uint32_t a, uint32_t b) {
  emit_load(a);
  emit_rm(0, {alu_load_opcode[k]}, 0, b);
  emit_set_word(c, w_t);
}

void Sh4Translator::emit_compare_rm_rn(uint32_t k, uint32_t c, const Sh4::Op& op) {
  // Straight on the host register only when Rn is held already.
  if (caching && cached_reg(op.n) >= 0) {
    const uint8_t r = held_reg(op.n, true);
    emit_held_rm({uint8_t(k == k_and ? 0x85 : 0x3B)}, r, op.m);  // test or cmp
    return emit_t_unless_dead(condition[c]);
  }
  emit_compare_to_t(k, c, op.n, op.m);
}

// ---- Arithmetic and logic. ----

void Sh4Translator::emit_add(const OpAt& o) { emit_alu_rm_rn(k_add, o.op); }
void Sh4Translator::emit_add_imm(const OpAt& o) { emit_alu_imm_to(k_add, o.op.n, int32_t(o.op.imm)); }
void Sh4Translator::emit_sub(const OpAt& o) { emit_alu_rm_rn(k_sub, o.op); }
void Sh4Translator::emit_and_rm_rn(const OpAt& o) { emit_alu_rm_rn(k_and, o.op); }
void Sh4Translator::emit_and_imm(const OpAt& o) { emit_alu_imm_to(k_and, w_r0, int32_t(o.op.imm)); }
void Sh4Translator::emit_or_rm_rn(const OpAt& o) { emit_alu_rm_rn(k_or, o.op); }
void Sh4Translator::emit_or_imm(const OpAt& o) { emit_alu_imm_to(k_or, w_r0, int32_t(o.op.imm)); }
void Sh4Translator::emit_xor_rm_rn(const OpAt& o) { emit_alu_rm_rn(k_xor, o.op); }
void Sh4Translator::emit_xor_imm(const OpAt& o) { emit_alu_imm_to(k_xor, w_r0, int32_t(o.op.imm)); }

void Sh4Translator::emit_neg(const OpAt& o) {
  const uint32_t n = o.op.n, m = o.op.m;
  if (caching) {
    // mov, then neg
    const uint8_t r = held_reg(n, n == m);
    emit_held_rm({0x8B}, r, m);
    return emit_held_group(0xF7, 3, r);
  }
  emit_load(m);
  emit_alu_imm(k_xor, -1);
  emit_alu_imm(k_add, 1);
  emit_store(n);
}

void Sh4Translator::emit_not_rm_rn(const OpAt& o) {
  const uint32_t n = o.op.n, m = o.op.m;
  if (caching) {
    // mov, then not
    const uint8_t r = held_reg(n, n == m);
    emit_held_rm({0x8B}, r, m);
    return emit_held_group(0xF7, 2, r);
  }
  emit_load(m);
  emit_alu_imm(k_xor, -1);
  emit_store(n);
}

// ---- Compares into T. ----

void Sh4Translator::emit_tst(const OpAt& o) { emit_compare_rm_rn(k_and, c_e, o.op); }

void Sh4Translator::emit_tst_imm(const OpAt& o) {
  emit_load(w_r0);
  emit_alu_imm(k_and, int32_t(o.op.imm));
  emit_set_word(c_e, w_t);
}

void Sh4Translator::emit_cmp_eq(const OpAt& o) { emit_compare_rm_rn(k_cmp, c_e, o.op); }

void Sh4Translator::emit_cmp_eq_imm(const OpAt& o) {
  emit_load(w_r0);
  emit_alu_imm(k_cmp, int32_t(o.op.imm));
  emit_set_word(c_e, w_t);
}

// T = Rn compared with Rm.
void Sh4Translator::emit_cmp_hs(const OpAt& o) { emit_compare_rm_rn(k_cmp, c_ae, o.op); }
void Sh4Translator::emit_cmp_ge(const OpAt& o) { emit_compare_rm_rn(k_cmp, c_ge, o.op); }
void Sh4Translator::emit_cmp_hi(const OpAt& o) { emit_compare_rm_rn(k_cmp, c_a, o.op); }
void Sh4Translator::emit_cmp_gt(const OpAt& o) { emit_compare_rm_rn(k_cmp, c_g, o.op); }

void Sh4Translator::emit_cmp_pz(const OpAt& o) {
  emit_load(o.op.n);
  emit_alu_imm(k_cmp, 0);
  emit_set_word(c_ge, w_t);
}

void Sh4Translator::emit_cmp_pl(const OpAt& o) {
  emit_load(o.op.n);
  emit_alu_imm(k_cmp, 0);
  emit_set_word(c_g, w_t);
}

// ---- Extensions, SWAP, XTRCT. ----

void Sh4Translator::emit_sign_extend(const Sh4::Op& op, uint8_t bits) {
  emit_load(op.m);
  emit_shift_imm(s_shl, bits);
  emit_shift_imm(s_sar, bits);
  emit_store(op.n);
}

void Sh4Translator::emit_exts_b(const OpAt& o) { emit_sign_extend(o.op, 24); }
void Sh4Translator::emit_exts_w(const OpAt& o) { emit_sign_extend(o.op, 16); }

void Sh4Translator::emit_extu_b(const OpAt& o) {
  emit_load(o.op.m);
  emit_alu_imm(k_and, 0xFF);
  emit_store(o.op.n);
}

void Sh4Translator::emit_extu_w(const OpAt& o) {
  emit_load(o.op.m);
  emit_alu_imm(k_and, 0xFFFF);
  emit_store(o.op.n);
}

void Sh4Translator::emit_swap_b(const OpAt& o) {
  emit_load(o.op.m);
  put({0x66, 0xC1, 0xC0, 0x08});  // rol ax, 8
  emit_store(o.op.n);
}

void Sh4Translator::emit_swap_w(const OpAt& o) {
  emit_load(o.op.m);
  put({0xC1, 0xC0, 0x10});  // rol eax, 16
  emit_store(o.op.n);
}

void Sh4Translator::emit_xtrct(const OpAt& o) {
  // Rn >> 16 | Rm << 16
  emit_load(o.op.n);
  emit_rm(0, {0x8B}, 1, o.op.m);  // mov ecx, [Rm]
  put({0xC1, 0xE8, 0x10, 0xC1, 0xE1, 0x10, 0x09, 0xC8});  // shr eax, 16; shl ecx, 16; or eax, ecx
  emit_store(o.op.n);
}

// ---- Carries: T into the carry, adc or sbb, the carry out into T. ----

void Sh4Translator::emit_t_to_carry() {
  emit_rm(0, {0x0F, 0xBA}, 4, w_t);
  put({0x00});  // bt dword [T], 0
}

void Sh4Translator::emit_addc(const OpAt& o) {
  emit_load(o.op.n);
  emit_t_to_carry();
  emit_rm(0, {0x13}, 0, o.op.m);
  emit_store(o.op.n);
  emit_carry_to_t();
}

void Sh4Translator::emit_subc(const OpAt& o) {
  emit_load(o.op.n);
  emit_t_to_carry();
  emit_rm(0, {0x1B}, 0, o.op.m);
  emit_store(o.op.n);
  emit_carry_to_t();
}

void Sh4Translator::emit_negc(const OpAt& o) {
  // 0 - Rm - T
  put({0x31, 0xC0});  // xor eax, eax
  emit_t_to_carry();
  emit_rm(0, {0x1B}, 0, o.op.m);
  emit_store(o.op.n);
  emit_carry_to_t();
}

// ---- Multiplies. ----

void Sh4Translator::emit_mul_l(const OpAt& o) {
  emit_load(o.op.n);
  emit_rm(0, {0x0F, 0xAF}, 0, o.op.m);  // imul eax, [Rm]
  emit_store(w_macl);
}

void Sh4Translator::emit_multiply_words(const Sh4::Op& op, uint8_t extend) {
  // The low halves extended (movsx or movzx), multiplied.
  emit_rm(0, {0x0F, extend}, 0, op.n);
  emit_rm(0, {0x0F, extend}, 1, op.m);
  put({0x0F, 0xAF, 0xC1});  // imul eax, ecx
  emit_store(w_macl);
}

void Sh4Translator::emit_muls_w(const OpAt& o) { emit_multiply_words(o.op, 0xBF); }
void Sh4Translator::emit_mulu_w(const OpAt& o) { emit_multiply_words(o.op, 0xB7); }

void Sh4Translator::emit_multiply_long(const Sh4::Op& op, uint8_t ext) {
  // edx:eax = Rn * Rm
  emit_load(op.n);
  emit_rm(0, {0xF7}, ext, op.m);  // imul (5) or mul (4) dword [Rm]
  put({0x89});
  emit_word_operand(2, w_mach);  // mov [MACH], edx
  emit_store(w_macl);
}

void Sh4Translator::emit_dmuls_l(const OpAt& o) { emit_multiply_long(o.op, 5); }
void Sh4Translator::emit_dmulu_l(const OpAt& o) { emit_multiply_long(o.op, 4); }

// ---- DT. ----

void Sh4Translator::emit_dt(const OpAt& o) {
  if (caching) {
    emit_held_group(0x83, 5, held_reg(o.op.n, true));
    put({0x01});  // sub r, 1
    return emit_t_unless_dead(0x4);
  }
  emit_load(o.op.n);
  emit_alu_imm(k_sub, 1);
  emit_store(o.op.n);  // mov keeps the flags of the subtraction
  if (!t_dead) emit_set_word(c_e, w_t);
}

}  // namespace vesk
