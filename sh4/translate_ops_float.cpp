// The SH-4 translator's floating point: the FMOV forms for the SZ they were
// translated with (tested again when they run), the moves through FPUL, and
// single precision on SSE behind the PR test (double precision goes to the
// handlers). FMAC only with the host's fused multiply-add.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

void Sh4Translator::emit_pr_test(SlowPath& slow) {
  slow.sources[slow.source_count++] = emit_test_jump(w_fpscr, fpscr_pr, Cond::ne);
}

void Sh4Translator::emit_fd_test(SlowPath& slow) {
  slow.sources[slow.source_count++] = emit_test_jump(w_sr, sr_fd, Cond::ne);
}

// ---- FMOV for the SZ it was translated with. ----

void Sh4Translator::emit_fmov_frm_frn(const OpAt& o) {
  const uint32_t n = o.op.n, m = o.op.m;
  SlowPath slow = open_slow_path();
  emit_sz_test(slow, o.sz);
  if (o.sz) {
    emit_mov(rax, qword_ptr(word_mem(pair_word(m))));
    emit_mov(qword_ptr(word_mem(pair_word(n))), rax);
  } else {
    emit_move(w_fr0 + m, w_fr0 + n);
  }
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fmov_load(const OpAt& o, uint32_t index, bool post_increment) {
  const uint32_t s = o.sz ? 8 : 4;
  const uint32_t value = o.sz ? pair_word(o.op.n) : w_fr0 + o.op.n;
  emit_load_path(o.cpu, o.i, {s, o.op.m, index, value, 0, post_increment, false, true, o.sz});
}

void Sh4Translator::emit_fmov_store(const OpAt& o, uint32_t index, bool pre_decrement) {
  const uint32_t s = o.sz ? 8 : 4;
  const uint32_t value = o.sz ? pair_word(o.op.m) : w_fr0 + o.op.m;
  emit_store_path(o.cpu, o.i, {s, o.op.n, index, value, 0, false, pre_decrement, true, o.sz});
}

void Sh4Translator::emit_fmov_s_at_rm(const OpAt& o) { emit_fmov_load(o, no_word, false); }
void Sh4Translator::emit_fmov_s_at_r0_rm(const OpAt& o) { emit_fmov_load(o, w_r0, false); }
void Sh4Translator::emit_fmov_s_at_rm_plus(const OpAt& o) { emit_fmov_load(o, no_word, true); }
void Sh4Translator::emit_fmov_s_frm_at_rn(const OpAt& o) { emit_fmov_store(o, no_word, false); }
void Sh4Translator::emit_fmov_s_frm_at_r0_rn(const OpAt& o) { emit_fmov_store(o, w_r0, false); }
void Sh4Translator::emit_fmov_s_frm_at_minus_rn(const OpAt& o) { emit_fmov_store(o, no_word, true); }

// ---- Through FPUL. ----

void Sh4Translator::emit_fsts(const OpAt& o) { emit_move(w_fpul, w_fr0 + o.op.n); }
void Sh4Translator::emit_flds(const OpAt& o) { emit_move(w_fr0 + o.op.n, w_fpul); }

void Sh4Translator::emit_lds_fpul(const OpAt& o) {
  SlowPath slow = open_slow_path();
  emit_fd_test(slow);
  emit_move(o.op.n, w_fpul);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_sts_fpul(const OpAt& o) {
  SlowPath slow = open_slow_path();
  emit_fd_test(slow);
  emit_move(w_fpul, o.op.n);
  add_slow_path(o.cpu, slow, o.i);
}

// ---- Single precision, with the PR test: set, the handler. ----

Sh4Translator::SlowPath Sh4Translator::open_pr_tested() {
  SlowPath slow = open_slow_path();
  emit_pr_test(slow);
  return slow;
}

void Sh4Translator::emit_float_fpul(const OpAt& o) {
  SlowPath slow = open_pr_tested();
  emit_cvtsi2ss(xmm0, word_mem(w_fpul));
  emit_movss(word_mem(w_fr0 + o.op.n), xmm0);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_ftrc(const OpAt& o) {
  // cvttss2si eax, [FRm]: out of range and NaN give 0x80000000
  SlowPath slow = open_pr_tested();
  emit_cvttss2si(eax, word_mem(w_fr0 + o.op.n));
  emit_store(w_fpul);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fneg(const OpAt& o) {
  const uint32_t frn = w_fr0 + o.op.n;
  SlowPath slow = open_pr_tested();
  emit_load(frn);
  emit_xor(eax, int32_t(0x80000000));
  emit_store(frn);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fabs(const OpAt& o) {
  const uint32_t frn = w_fr0 + o.op.n;
  SlowPath slow = open_pr_tested();
  emit_load(frn);
  emit_and(eax, 0x7FFFFFFF);
  emit_store(frn);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fldi0(const OpAt& o) {
  SlowPath slow = open_pr_tested();
  emit_store_imm(w_fr0 + o.op.n, 0);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fldi1(const OpAt& o) {
  SlowPath slow = open_pr_tested();
  emit_store_imm(w_fr0 + o.op.n, 0x3F800000);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fadd(const OpAt& o) { emit_single_arith(o, &HostCode::emit_addss, true); }  // FRm + FRn
void Sh4Translator::emit_fsub(const OpAt& o) { emit_single_arith(o, &HostCode::emit_subss, false); }  // FRn - FRm
void Sh4Translator::emit_fmul(const OpAt& o) { emit_single_arith(o, &HostCode::emit_mulss, true); }  // FRm * FRn

void Sh4Translator::emit_single_arith(const OpAt& o, SingleArith op, bool frm_first) {
  // FRm first where the handlers have it so.
  const uint32_t frn = w_fr0 + o.op.n, frm = w_fr0 + o.op.m;
  SlowPath slow = open_pr_tested();
  emit_movss(xmm0, word_mem(frm_first ? frm : frn));
  (this->*op)(xmm0, word_mem(frm_first ? frn : frm));
  emit_movss(word_mem(frn), xmm0);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fcmp_gt(const OpAt& o) {
  // ucomiss; seta: unordered gives 0
  SlowPath slow = open_pr_tested();
  emit_movss(xmm0, word_mem(w_fr0 + o.op.n));
  emit_ucomiss(xmm0, word_mem(w_fr0 + o.op.m));
  emit_set_word(Cond::a, w_t);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_fmac(const OpAt& o) {
  // FRm * FR0 + FRn rounded once; FRm in the first operand, FR0 in the
  // last, so that NaN operands win in the order the handler's have.
  const uint32_t frn = w_fr0 + o.op.n;
  SlowPath slow = open_pr_tested();
  emit_movss(xmm0, word_mem(w_fr0 + o.op.m));
  emit_movss(xmm1, word_mem(frn));
  emit_movss(xmm2, word_mem(w_fr0));
  emit_vfmadd132ss(xmm0, xmm1, xmm2);
  emit_movss(word_mem(frn), xmm0);
  add_slow_path(o.cpu, slow, o.i);
}

}  // namespace vesk
