// The SH-4 translator's system ops: T cleared and set, the NOP group (NOP,
// LDTLB, PREF and the cache ops, which change nothing the translated code
// sees), and the moves between the general registers and MACH, MACL, PR and
// GBR.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

void Sh4Translator::emit_clrt(const OpAt&) {
  emit_store_imm(w_t, 0);
  t_known = 0;
}
void Sh4Translator::emit_sett(const OpAt&) {
  emit_store_imm(w_t, 1);
  t_known = 1;
}
void Sh4Translator::emit_nop(const OpAt&) {}

void Sh4Translator::emit_lds_mach(const OpAt& o) { emit_move(o.op.n, w_mach); }
void Sh4Translator::emit_lds_macl(const OpAt& o) { emit_move(o.op.n, w_macl); }
void Sh4Translator::emit_lds_pr(const OpAt& o) { emit_move(o.op.n, w_pr); }
void Sh4Translator::emit_ldc_gbr(const OpAt& o) { emit_move(o.op.n, w_gbr); }
void Sh4Translator::emit_sts_mach(const OpAt& o) {
  if (mach_at != size) return emit_move(w_mach, o.op.n);
  // Straight from the product's high half, still in edx.
  const int h = caching && held_word(o.op.n) ? allocate_reg(o.op.n) : -1;
  if (h < 0) return emit_mov(word_mem(o.op.n), edx);
  emit_mov(cache_regs[h], edx);
  cache.dirty |= uint8_t(1 << h);
}
void Sh4Translator::emit_sts_macl(const OpAt& o) { emit_move(w_macl, o.op.n); }
void Sh4Translator::emit_sts_pr(const OpAt& o) { emit_move(w_pr, o.op.n); }
void Sh4Translator::emit_stc_gbr(const OpAt& o) { emit_move(w_gbr, o.op.n); }

void Sh4Translator::emit_clrmac(const OpAt&) {
  emit_store_imm(w_mach, 0);
  emit_store_imm(w_macl, 0);
}

}  // namespace vesk
