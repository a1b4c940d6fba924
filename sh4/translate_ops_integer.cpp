// The SH-4 translator's integer ops: arithmetic, logic, compares into T, the
// sign and zero extensions, SWAP and XTRCT, the carries of ADDC, SUBC and
// NEGC, the multiplies into MACL (and MACH) and DT. Ops on registers the
// block holds work on the host registers themselves: Rn (R0 for the
// immediate forms) is held, loaded first when its value is used.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

void Sh4Translator::emit_alu_rm_rn(Alu op, const Sh4::Op& o) {
  if (caching) {
    const Reg32 r = held_reg(o.n, true);
    return emit_alu(op, r, word_operand(o.m));
  }
  emit_load(o.n);
  emit_alu(op, eax, word_operand(o.m));
  emit_store(o.n);
}

void Sh4Translator::emit_alu_imm_to(Alu op, uint32_t w, int32_t imm) {
  if (caching) {
    emit_alu(op, held_reg(w, true), imm);
    return;
  }
  emit_load(w);
  emit_alu(op, eax, imm);
  emit_store(w);
}

void Sh4Translator::emit_compare_to_t(Alu op, Cond c, uint32_t a, uint32_t b) {
  emit_load(a);
  emit_alu(op, eax, word_operand(b));
  emit_set_word(c, w_t);
}

void Sh4Translator::emit_compare_rm_rn(Alu op, Cond c, const Sh4::Op& o) {
  // Straight on the host register only when Rn is held already.
  if (caching && cached_reg(o.n) >= 0) {
    const Reg32 r = held_reg(o.n, true);
    const Operand m = word_operand(o.m);
    if (op == Alu::and_) emit_test(m, r);
    else emit_cmp(r, m);
    return emit_t_unless_dead(c);
  }
  emit_compare_to_t(op, c, o.n, o.m);
}

// ---- Arithmetic and logic. ----

void Sh4Translator::emit_add(const OpAt& o) { emit_alu_rm_rn(Alu::add, o.op); }
void Sh4Translator::emit_add_imm(const OpAt& o) { emit_alu_imm_to(Alu::add, o.op.n, int32_t(o.op.imm)); }
void Sh4Translator::emit_sub(const OpAt& o) { emit_alu_rm_rn(Alu::sub, o.op); }
void Sh4Translator::emit_and_rm_rn(const OpAt& o) { emit_alu_rm_rn(Alu::and_, o.op); }
void Sh4Translator::emit_and_imm(const OpAt& o) { emit_alu_imm_to(Alu::and_, w_r0, int32_t(o.op.imm)); }
void Sh4Translator::emit_or_rm_rn(const OpAt& o) { emit_alu_rm_rn(Alu::or_, o.op); }
void Sh4Translator::emit_or_imm(const OpAt& o) { emit_alu_imm_to(Alu::or_, w_r0, int32_t(o.op.imm)); }
void Sh4Translator::emit_xor_rm_rn(const OpAt& o) { emit_alu_rm_rn(Alu::xor_, o.op); }
void Sh4Translator::emit_xor_imm(const OpAt& o) { emit_alu_imm_to(Alu::xor_, w_r0, int32_t(o.op.imm)); }

void Sh4Translator::emit_neg(const OpAt& o) {
  const uint32_t n = o.op.n, m = o.op.m;
  if (caching) {
    // mov, then neg
    const Reg32 r = held_reg(n, n == m);
    emit_mov(r, word_operand(m));
    return emit_neg(r);
  }
  emit_load(m);
  emit_xor(eax, -1);
  emit_add(eax, 1);
  emit_store(n);
}

void Sh4Translator::emit_not_rm_rn(const OpAt& o) {
  const uint32_t n = o.op.n, m = o.op.m;
  if (caching) {
    // mov, then not
    const Reg32 r = held_reg(n, n == m);
    emit_mov(r, word_operand(m));
    return emit_not(r);
  }
  emit_load(m);
  emit_xor(eax, -1);
  emit_store(n);
}

// ---- Compares into T. ----

void Sh4Translator::emit_tst(const OpAt& o) { emit_compare_rm_rn(Alu::and_, Cond::e, o.op); }

void Sh4Translator::emit_tst_imm(const OpAt& o) {
  if (caching && cached_reg(w_r0) >= 0) {
    emit_test(held_reg(w_r0, true), uint32_t(o.op.imm));
    return emit_t_unless_dead(Cond::e);
  }
  emit_load(w_r0);
  emit_and(eax, int32_t(o.op.imm));
  emit_set_word(Cond::e, w_t);
}

void Sh4Translator::emit_cmp_eq(const OpAt& o) { emit_compare_rm_rn(Alu::cmp, Cond::e, o.op); }

void Sh4Translator::emit_cmp_eq_imm(const OpAt& o) {
  if (caching && cached_reg(w_r0) >= 0) {
    emit_cmp(held_reg(w_r0, true), int32_t(o.op.imm));
    return emit_t_unless_dead(Cond::e);
  }
  emit_load(w_r0);
  emit_cmp(eax, int32_t(o.op.imm));
  emit_set_word(Cond::e, w_t);
}

// T = Rn compared with Rm.
void Sh4Translator::emit_cmp_hs(const OpAt& o) { emit_compare_rm_rn(Alu::cmp, Cond::ae, o.op); }
void Sh4Translator::emit_cmp_ge(const OpAt& o) { emit_compare_rm_rn(Alu::cmp, Cond::ge, o.op); }
void Sh4Translator::emit_cmp_hi(const OpAt& o) { emit_compare_rm_rn(Alu::cmp, Cond::a, o.op); }
void Sh4Translator::emit_cmp_gt(const OpAt& o) { emit_compare_rm_rn(Alu::cmp, Cond::g, o.op); }

void Sh4Translator::emit_sign_to_t(uint32_t n, Cond c) {
  // test r, r: the sign and zero flags of Rn, no overflow, as cmp r, 0 gives.
  if (caching && cached_reg(n) >= 0) {
    const Reg32 r = held_reg(n, true);
    emit_test(r, r);
    return emit_t_unless_dead(c);
  }
  emit_load(n);
  emit_cmp(eax, 0);
  emit_set_word(c, w_t);
}

void Sh4Translator::emit_cmp_pz(const OpAt& o) { emit_sign_to_t(o.op.n, Cond::ge); }
void Sh4Translator::emit_cmp_pl(const OpAt& o) { emit_sign_to_t(o.op.n, Cond::g); }

// ---- Extensions, SWAP, XTRCT. ----

void Sh4Translator::emit_extend(const Sh4::Op& op, bool sign, bool byte) {
  // movsx or movzx from Rm's low byte or half straight into Rn's register
  // (Rm's register read after Rn's is taken, which may have written it back).
  const Reg32 r = held_reg(op.n, op.n == op.m);
  const Operand m = word_operand(op.m);
  const Operand low = m.is_memory() ? (byte ? byte_ptr(m.mem) : word_ptr(m.mem))
                                    : (byte ? Operand(as8(Reg32(m.reg))) : Operand(as16(Reg32(m.reg))));
  sign ? emit_movsx(r, low) : emit_movzx(r, low);
}

void Sh4Translator::emit_sign_extend(const Sh4::Op& op, uint8_t bits) {
  if (caching) return emit_extend(op, true, bits == 24);
  emit_load(op.m);
  emit_shl(eax, bits);
  emit_sar(eax, bits);
  emit_store(op.n);
}

void Sh4Translator::emit_exts_b(const OpAt& o) { emit_sign_extend(o.op, 24); }
void Sh4Translator::emit_exts_w(const OpAt& o) { emit_sign_extend(o.op, 16); }

void Sh4Translator::emit_extu_b(const OpAt& o) {
  if (caching) return emit_extend(o.op, false, true);
  emit_load(o.op.m);
  emit_and(eax, 0xFF);
  emit_store(o.op.n);
}

void Sh4Translator::emit_extu_w(const OpAt& o) {
  if (caching) return emit_extend(o.op, false, false);
  emit_load(o.op.m);
  emit_and(eax, 0xFFFF);
  emit_store(o.op.n);
}

void Sh4Translator::emit_swap_b(const OpAt& o) {
  emit_load(o.op.m);
  emit_rol(ax, 8);
  emit_store(o.op.n);
}

void Sh4Translator::emit_swap_w(const OpAt& o) {
  if (caching && o.op.m == o.op.n) return emit_held_rotate(o, 16);
  rotate_end = ~0u;
  emit_load(o.op.m);
  emit_rol(eax, 16);
  emit_store(o.op.n);
}

void Sh4Translator::emit_xtrct(const OpAt& o) {
  // Rn >> 16 | Rm << 16
  emit_load(o.op.n);
  emit_mov(ecx, word_operand(o.op.m));
  emit_shr(eax, 16);
  emit_shl(ecx, 16);
  emit_or(eax, ecx);
  emit_store(o.op.n);
}

// ---- Carries: T into the carry, adc or sbb, the carry out into T. ----

void Sh4Translator::emit_t_to_carry() {
  // T just set from the carry (nothing but moves since) is the carry still.
  if (t_flags_at == size && t_flags_cc == Cond::c) return;
  emit_bt(word_operand(w_t), 0);
}

void Sh4Translator::emit_with_carry(Alu op, const Sh4::Op& o) {
  // An ADDC or SUBC chain keeps T in the carry from op to op (the loads and
  // write-backs of registers between are moves, which keep it).
  // The first of a chain behind CLRT adds or subtracts with no carry in.
  const bool carry_is_t = t_flags_at == size && t_flags_cc == Cond::c;
  const bool no_carry = !carry_is_t && t_known == 0;
  if (no_carry) op = op == Alu::adc ? Alu::add : Alu::sub;
  t_known = -1;
  if (caching) {
    // Straight on Rn's register: a chain's carry goes from T to T with no
    // move of its own (T's register taken last, by moves, which keep it).
    const Reg32 r = held_reg(o.n, true);
    if (!carry_is_t && !no_carry) emit_t_to_carry();
    emit_alu(op, r, word_operand(o.m));
    return emit_carry_to_t();
  }
  emit_load(o.n);
  if (!carry_is_t && !no_carry) emit_t_to_carry();
  emit_alu(op, eax, word_operand(o.m));
  emit_store(o.n);
  emit_carry_to_t();
}

void Sh4Translator::emit_addc(const OpAt& o) { emit_with_carry(Alu::adc, o.op); }
void Sh4Translator::emit_subc(const OpAt& o) { emit_with_carry(Alu::sbb, o.op); }

void Sh4Translator::emit_negc(const OpAt& o) {
  // 0 - Rm - T
  const bool no_carry = t_known == 0 && !(t_flags_at == size && t_flags_cc == Cond::c);
  t_known = -1;
  emit_xor(eax, eax);
  if (no_carry) {
    emit_sub(eax, word_operand(o.op.m));
  } else {
    emit_t_to_carry();
    emit_sbb(eax, word_operand(o.op.m));
  }
  emit_store(o.op.n);
  emit_carry_to_t();
}

// ---- Multiplies. ----

void Sh4Translator::emit_mul_l(const OpAt& o) {
  emit_load(o.op.n);
  emit_imul(eax, word_operand(o.op.m));
  if (!mac_dead_after(o.cpu, w_macl)) return emit_store(w_macl);
  products_unstored++;
  eax_word = w_macl;  // for its STS
  eax_at = size;
}

bool Sh4Translator::mac_dead_after(const Sh4Core& cpu, uint32_t w) const {
  // Between the product and the next multiply of the block that writes w
  // (MACL or MACH) without reading it, only register ops that keep eax and
  // edx, as emit_op has them, and at most one STS of w, which reads it from
  // there: nothing reads w from the register block, calls C++ code or
  // leaves, and the product's store into w is dead. None of it in a span,
  // whose copy of plain accesses lands at every op.
  using enum InlineOp;
  if (!caching || !use_ops) return false;
  auto straight = [&](uint32_t to) {
    for (const Span& sp : spans)
      if (sp.first <= to && use_at < sp.end) return false;
    return true;
  };
  const bool macl = w == w_macl;
  bool read = false, mach_in_edx = inline_op_of(use_ops[use_at].handler) != mul_l;
  for (uint32_t k = use_at + 1; k < use_count; k++) {
    const Sh4::Op& op = use_ops[k];
    const InlineOp id = inline_op_of(op.handler);
    if (op.flags || !has_inline_code(cpu, op)) return false;
    if (id == dmuls_l || id == dmulu_l) return straight(k);
    if (id == mul_l) return macl && straight(k);
    if (id == sts_macl || id == sts_mach) {
      const bool of_w = (id == sts_macl) == macl;
      if (of_w && read) return false;  // a second one reads the register block
      if (of_w) read = true;
      // STS MACH keeps eax only from edx, once.
      if (id == sts_mach && macl && !mach_in_edx) return false;
      if (id == sts_mach) mach_in_edx = false;
      continue;
    }
    uint32_t by;
    const bool kept = id == mov_rm_rn || id == mov_imm || id == add || id == add_imm || id == sub ||
                      between(id, and_rm_rn, xor_imm) || id == mov_l_at_disp_pc || id == mov_w_at_disp_pc ||
                      id == dt || between(id, shll, shlr16) || between(id, rotl, rotcr) || id == addc ||
                      id == subc || id == clrt || id == sett ||
                      ((id == shld || id == shad) && op.n != op.m && known_value(k, op.m, by));
    if (!kept) return false;
  }
  return false;
}

namespace {

// A word operand's low half: its host register's, or the word's own low half.
Operand low_half(const Operand& w) {
  if (w.is_memory()) return word_ptr(w.mem);
  return as16(Reg32(w.reg));
}

}  // namespace

void Sh4Translator::emit_multiply_words(const Sh4::Op& op, bool sign) {
  // The low halves extended (movsx or movzx), multiplied.
  const Operand n = low_half(word_operand(op.n));
  sign ? emit_movsx(eax, n) : emit_movzx(eax, n);
  const Operand m = low_half(word_operand(op.m));
  sign ? emit_movsx(ecx, m) : emit_movzx(ecx, m);
  emit_imul(eax, ecx);
  emit_store(w_macl);
}

void Sh4Translator::emit_muls_w(const OpAt& o) { emit_multiply_words(o.op, true); }
void Sh4Translator::emit_mulu_w(const OpAt& o) { emit_multiply_words(o.op, false); }

void Sh4Translator::emit_multiply_long(const OpAt& o, bool sign) {
  // edx:eax = Rn * Rm
  emit_load(o.op.n);
  const Operand m = word_operand(o.op.m);
  sign ? emit_imul(m) : emit_mul(m);
  if (!mac_dead_after(o.cpu, w_mach)) emit_mov(word_mem(w_mach), edx);
  else products_unstored++;
  if (mac_dead_after(o.cpu, w_macl)) {
    products_unstored++;
    eax_word = w_macl;  // for its STS
    eax_at = size;
  } else {
    emit_store(w_macl);
  }
  mach_at = size;
}

void Sh4Translator::emit_dmuls_l(const OpAt& o) { emit_multiply_long(o, true); }
void Sh4Translator::emit_dmulu_l(const OpAt& o) { emit_multiply_long(o, false); }

// ---- DT. ----

void Sh4Translator::emit_dt(const OpAt& o) {
  if (caching) {
    emit_sub(held_reg(o.op.n, true), 1);
    return emit_t_unless_dead(Cond::e);
  }
  emit_load(o.op.n);
  emit_sub(eax, 1);
  emit_store(o.op.n);  // mov keeps the flags of the subtraction
  if (!t_dead) emit_set_word(Cond::e, w_t);
}

}  // namespace vesk
