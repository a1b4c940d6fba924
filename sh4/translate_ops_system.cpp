// The SH-4 translator's system ops: T cleared and set, the NOP group (NOP,
// LDTLB, PREF and the cache ops, which change nothing the translated code
// sees), and the moves between the general registers and MACH, MACL, PR and
// GBR.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

void Sh4Translator::emit_clrt(const OpAt&) { emit_store_imm(w_t, 0); }
void Sh4Translator::emit_sett(const OpAt&) { emit_store_imm(w_t, 1); }
void Sh4Translator::emit_nop(const OpAt&) {}

void Sh4Translator::emit_lds_mach(const OpAt& o) { emit_move(o.op.n, w_mach); }
void Sh4Translator::emit_lds_macl(const OpAt& o) { emit_move(o.op.n, w_macl); }
void Sh4Translator::emit_lds_pr(const OpAt& o) { emit_move(o.op.n, w_pr); }
void Sh4Translator::emit_ldc_gbr(const OpAt& o) { emit_move(o.op.n, w_gbr); }
void Sh4Translator::emit_sts_mach(const OpAt& o) { emit_move(w_mach, o.op.n); }
void Sh4Translator::emit_sts_macl(const OpAt& o) { emit_move(w_macl, o.op.n); }
void Sh4Translator::emit_sts_pr(const OpAt& o) { emit_move(w_pr, o.op.n); }
void Sh4Translator::emit_stc_gbr(const OpAt& o) { emit_move(w_gbr, o.op.n); }

void Sh4Translator::emit_clrmac(const OpAt&) {
  emit_store_imm(w_mach, 0);
  emit_store_imm(w_macl, 0);
}

}  // namespace vesk
