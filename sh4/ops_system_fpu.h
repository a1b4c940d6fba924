// The handlers of the system instructions (decode rows 113-177) and of the
// floating-point unit (rows 178-208), each one template on the form like the
// integer handlers of sh4_internal.h.
#pragma once

#include "sh4/sh4_internal.h"

namespace vesk::sh4 {

// In decode-table order; nop also serves LDTLB, PREF, OCBI, OCBP and OCBWB.
#define SH4_SYSTEM_HANDLERS(X)                                                                  \
  X(rte) X(clrt) X(sett) X(clrs) X(sets) X(clrmac) X(nop) X(sleep) X(trapa) X(ldc_sr) X(ldc_gbr) \
  X(ldc_vbr) X(ldc_ssr) X(ldc_spc) X(ldc_dbr) X(ldc_rn_bank) X(ldc_l_sr) X(ldc_l_gbr)           \
  X(ldc_l_vbr) X(ldc_l_ssr) X(ldc_l_spc) X(ldc_l_dbr) X(ldc_l_rn_bank) X(lds_mach) X(lds_macl)  \
  X(lds_pr) X(lds_l_mach) X(lds_l_macl) X(lds_l_pr) X(stc_sr) X(stc_gbr) X(stc_vbr) X(stc_ssr)  \
  X(stc_spc) X(stc_sgr) X(stc_dbr) X(stc_rm_bank) X(stc_l_sr) X(stc_l_gbr) X(stc_l_vbr)         \
  X(stc_l_ssr) X(stc_l_spc) X(stc_l_sgr) X(stc_l_dbr) X(stc_l_rm_bank) X(sts_mach) X(sts_macl)  \
  X(sts_pr) X(sts_l_mach) X(sts_l_macl) X(sts_l_pr) X(movca_l)

#define SH4_FPU_HANDLERS(X)                                                                      \
  X(lds_fpul) X(lds_fpscr) X(lds_l_fpul) X(lds_l_fpscr) X(sts_fpul) X(sts_fpscr) X(sts_l_fpul)    \
  X(sts_l_fpscr) X(fschg) X(frchg) X(fsts) X(flds) X(float_fpul) X(ftrc) X(fneg) X(fabs) X(fsqrt) \
  X(fsrra) X(fldi0) X(fldi1) X(fcnvsd) X(fcnvds) X(fipr) X(fsca) X(ftrv) X(fadd) X(fsub) X(fmul)  \
  X(fdiv) X(fcmp_eq) X(fcmp_gt) X(fmov_s_at_r0_rm) X(fmov_s_frm_at_r0_rn) X(fmov_s_at_rm)         \
  X(fmov_s_at_rm_plus) X(fmov_s_frm_at_rn) X(fmov_s_frm_at_minus_rn) X(fmov_frm_frn) X(fmac)

#define SH4_DECLARE_EACH(name) SH4_HANDLER(name);
SH4_SYSTEM_HANDLERS(SH4_DECLARE_EACH)
SH4_FPU_HANDLERS(SH4_DECLARE_EACH)
#undef SH4_DECLARE_EACH

#define SH4_INSTANTIATE_EACH(name) SH4_INSTANTIATE(name);

}  // namespace vesk::sh4
