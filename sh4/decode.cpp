// The decoder: one row per SH-4 instruction pattern, a byte per instruction
// word naming its row, and the operand extraction by format. Patterns,
// formats and kinds follow the SH7750 programming manual's encodings; no two
// rows match the same word, but the first match wins.
#include <mutex>
#include <unordered_map>

#include "sh4/ops_system_fpu.h"
#include "sh4/sh4_internal.h"

namespace vesk {

using namespace sh4;

// code, mask, handler, format, kind, inline form (an InlineOp, whose value is
// the row's inline id; none: a handler call), instruction. LDTLB, PREF and the
// cache ops share NOP's handler and form, SHAL SHLL's.
#define SH4_ROWS(R) \
  R(0x6003, 0xF00F, mov_rm_rn, 2, 0, mov_rm_rn, "MOV Rm,Rn") \
  R(0x2000, 0xF00F, mov_b_rm_at_rn, 2, 0, mov_b_rm_at_rn, "MOV.B Rm,@Rn") \
  R(0x2001, 0xF00F, mov_w_rm_at_rn, 2, 0, mov_w_rm_at_rn, "MOV.W Rm,@Rn") \
  R(0x2002, 0xF00F, mov_l_rm_at_rn, 2, 0, mov_l_rm_at_rn, "MOV.L Rm,@Rn") \
  R(0x6000, 0xF00F, mov_b_at_rm, 2, 0, mov_b_at_rm, "MOV.B @Rm,Rn") \
  R(0x6001, 0xF00F, mov_w_at_rm, 2, 0, mov_w_at_rm, "MOV.W @Rm,Rn") \
  R(0x6002, 0xF00F, mov_l_at_rm, 2, 0, mov_l_at_rm, "MOV.L @Rm,Rn") \
  R(0x2004, 0xF00F, mov_b_rm_at_minus_rn, 2, 0, mov_b_rm_at_minus_rn, "MOV.B Rm,@-Rn") \
  R(0x2005, 0xF00F, mov_w_rm_at_minus_rn, 2, 0, mov_w_rm_at_minus_rn, "MOV.W Rm,@-Rn") \
  R(0x2006, 0xF00F, mov_l_rm_at_minus_rn, 2, 0, mov_l_rm_at_minus_rn, "MOV.L Rm,@-Rn") \
  R(0x6004, 0xF00F, mov_b_at_rm_plus, 2, 0, mov_b_at_rm_plus, "MOV.B @Rm+,Rn") \
  R(0x6005, 0xF00F, mov_w_at_rm_plus, 2, 0, mov_w_at_rm_plus, "MOV.W @Rm+,Rn") \
  R(0x6006, 0xF00F, mov_l_at_rm_plus, 2, 0, mov_l_at_rm_plus, "MOV.L @Rm+,Rn") \
  R(0x0004, 0xF00F, mov_b_rm_at_r0_rn, 2, 0, mov_b_rm_at_r0_rn, "MOV.B Rm,@(R0,Rn)") \
  R(0x0005, 0xF00F, mov_w_rm_at_r0_rn, 2, 0, mov_w_rm_at_r0_rn, "MOV.W Rm,@(R0,Rn)") \
  R(0x0006, 0xF00F, mov_l_rm_at_r0_rn, 2, 0, mov_l_rm_at_r0_rn, "MOV.L Rm,@(R0,Rn)") \
  R(0x000C, 0xF00F, mov_b_at_r0_rm, 2, 0, mov_b_at_r0_rm, "MOV.B @(R0,Rm),Rn") \
  R(0x000D, 0xF00F, mov_w_at_r0_rm, 2, 0, mov_w_at_r0_rm, "MOV.W @(R0,Rm),Rn") \
  R(0x000E, 0xF00F, mov_l_at_r0_rm, 2, 0, mov_l_at_r0_rm, "MOV.L @(R0,Rm),Rn") \
  R(0xE000, 0xF000, mov_imm, 3, 0, mov_imm, "MOV #imm,Rn") \
  R(0x9000, 0xF000, mov_w_at_disp_pc, 12, 1, mov_w_at_disp_pc, "MOV.W @(disp,PC),Rn") \
  R(0xD000, 0xF000, mov_l_at_disp_pc, 13, 1, mov_l_at_disp_pc, "MOV.L @(disp,PC),Rn") \
  R(0xC400, 0xFF00, mov_b_at_disp_gbr, 9, 0, mov_b_at_disp_gbr, "MOV.B @(disp,GBR),R0") \
  R(0xC500, 0xFF00, mov_w_at_disp_gbr, 10, 0, mov_w_at_disp_gbr, "MOV.W @(disp,GBR),R0") \
  R(0xC600, 0xFF00, mov_l_at_disp_gbr, 11, 0, mov_l_at_disp_gbr, "MOV.L @(disp,GBR),R0") \
  R(0xC000, 0xFF00, mov_b_r0_at_disp_gbr, 9, 0, mov_b_r0_at_disp_gbr, "MOV.B R0,@(disp,GBR)") \
  R(0xC100, 0xFF00, mov_w_r0_at_disp_gbr, 10, 0, mov_w_r0_at_disp_gbr, "MOV.W R0,@(disp,GBR)") \
  R(0xC200, 0xFF00, mov_l_r0_at_disp_gbr, 11, 0, mov_l_r0_at_disp_gbr, "MOV.L R0,@(disp,GBR)") \
  R(0x8000, 0xFF00, mov_b_r0_at_disp_rn, 6, 0, mov_b_r0_at_disp_rn, "MOV.B R0,@(disp,Rn)") \
  R(0x8100, 0xFF00, mov_w_r0_at_disp_rn, 7, 0, mov_w_r0_at_disp_rn, "MOV.W R0,@(disp,Rn)") \
  R(0x1000, 0xF000, mov_l_rm_at_disp_rn, 8, 0, mov_l_rm_at_disp_rn, "MOV.L Rm,@(disp,Rn)") \
  R(0x8400, 0xFF00, mov_b_at_disp_rm, 6, 0, mov_b_at_disp_rm, "MOV.B @(disp,Rm),R0") \
  R(0x8500, 0xFF00, mov_w_at_disp_rm, 7, 0, mov_w_at_disp_rm, "MOV.W @(disp,Rm),R0") \
  R(0x5000, 0xF000, mov_l_at_disp_rm, 8, 0, mov_l_at_disp_rm, "MOV.L @(disp,Rm),Rn") \
  R(0xC700, 0xFF00, mova, 14, 1, mova, "MOVA @(disp,PC),R0") \
  R(0x0029, 0xF0FF, movt, 1, 0, movt, "MOVT Rn") \
  R(0x6008, 0xF00F, swap_b, 2, 0, swap_b, "SWAP.B Rm,Rn") \
  R(0x6009, 0xF00F, swap_w, 2, 0, swap_w, "SWAP.W Rm,Rn") \
  R(0x200D, 0xF00F, xtrct, 2, 0, xtrct, "XTRCT Rm,Rn") \
  R(0x300C, 0xF00F, add, 2, 0, add, "ADD Rm,Rn") \
  R(0x7000, 0xF000, add_imm, 3, 0, add_imm, "ADD #imm,Rn") \
  R(0x300E, 0xF00F, addc, 2, 0, addc, "ADDC Rm,Rn") \
  R(0x300F, 0xF00F, addv, 2, 0, none, "ADDV Rm,Rn") \
  R(0x8800, 0xFF00, cmp_eq_imm, 5, 0, cmp_eq_imm, "CMP/EQ #imm,R0") \
  R(0x3000, 0xF00F, cmp_eq, 2, 0, cmp_eq, "CMP/EQ Rm,Rn") \
  R(0x3002, 0xF00F, cmp_hs, 2, 0, cmp_hs, "CMP/HS Rm,Rn") \
  R(0x3003, 0xF00F, cmp_ge, 2, 0, cmp_ge, "CMP/GE Rm,Rn") \
  R(0x3006, 0xF00F, cmp_hi, 2, 0, cmp_hi, "CMP/HI Rm,Rn") \
  R(0x3007, 0xF00F, cmp_gt, 2, 0, cmp_gt, "CMP/GT Rm,Rn") \
  R(0x4011, 0xF0FF, cmp_pz, 1, 0, cmp_pz, "CMP/PZ Rn") \
  R(0x4015, 0xF0FF, cmp_pl, 1, 0, cmp_pl, "CMP/PL Rn") \
  R(0x200C, 0xF00F, cmp_str, 2, 0, none, "CMP/STR Rm,Rn") \
  R(0x3004, 0xF00F, div1, 2, 0, none, "DIV1 Rm,Rn") \
  R(0x2007, 0xF00F, div0s, 2, 0, none, "DIV0S Rm,Rn") \
  R(0x0019, 0xFFFF, div0u, 0, 0, none, "DIV0U") \
  R(0x300D, 0xF00F, dmuls_l, 2, 0, dmuls_l, "DMULS.L Rm,Rn") \
  R(0x3005, 0xF00F, dmulu_l, 2, 0, dmulu_l, "DMULU.L Rm,Rn") \
  R(0x4010, 0xF0FF, dt, 1, 0, dt, "DT Rn") \
  R(0x600E, 0xF00F, exts_b, 2, 0, exts_b, "EXTS.B Rm,Rn") \
  R(0x600F, 0xF00F, exts_w, 2, 0, exts_w, "EXTS.W Rm,Rn") \
  R(0x600C, 0xF00F, extu_b, 2, 0, extu_b, "EXTU.B Rm,Rn") \
  R(0x600D, 0xF00F, extu_w, 2, 0, extu_w, "EXTU.W Rm,Rn") \
  R(0x000F, 0xF00F, mac_l, 2, 0, none, "MAC.L @Rm+,@Rn+") \
  R(0x400F, 0xF00F, mac_w, 2, 0, none, "MAC.W @Rm+,@Rn+") \
  R(0x0007, 0xF00F, mul_l, 2, 0, mul_l, "MUL.L Rm,Rn") \
  R(0x200F, 0xF00F, muls_w, 2, 0, muls_w, "MULS.W Rm,Rn") \
  R(0x200E, 0xF00F, mulu_w, 2, 0, mulu_w, "MULU.W Rm,Rn") \
  R(0x600B, 0xF00F, neg, 2, 0, neg, "NEG Rm,Rn") \
  R(0x600A, 0xF00F, negc, 2, 0, negc, "NEGC Rm,Rn") \
  R(0x3008, 0xF00F, sub, 2, 0, sub, "SUB Rm,Rn") \
  R(0x300A, 0xF00F, subc, 2, 0, subc, "SUBC Rm,Rn") \
  R(0x300B, 0xF00F, subv, 2, 0, none, "SUBV Rm,Rn") \
  R(0x2009, 0xF00F, and_rm_rn, 2, 0, and_rm_rn, "AND Rm,Rn") \
  R(0xC900, 0xFF00, and_imm, 4, 0, and_imm, "AND #imm,R0") \
  R(0xCD00, 0xFF00, and_b_imm, 4, 0, none, "AND.B #imm,@(R0,GBR)") \
  R(0x6007, 0xF00F, not_rm_rn, 2, 0, not_rm_rn, "NOT Rm,Rn") \
  R(0x200B, 0xF00F, or_rm_rn, 2, 0, or_rm_rn, "OR Rm,Rn") \
  R(0xCB00, 0xFF00, or_imm, 4, 0, or_imm, "OR #imm,R0") \
  R(0xCF00, 0xFF00, or_b_imm, 4, 0, none, "OR.B #imm,@(R0,GBR)") \
  R(0x401B, 0xF0FF, tas_b, 1, 0, none, "TAS.B @Rn") \
  R(0x2008, 0xF00F, tst, 2, 0, tst, "TST Rm,Rn") \
  R(0xC800, 0xFF00, tst_imm, 4, 0, tst_imm, "TST #imm,R0") \
  R(0xCC00, 0xFF00, tst_b_imm, 4, 0, none, "TST.B #imm,@(R0,GBR)") \
  R(0x200A, 0xF00F, xor_rm_rn, 2, 0, xor_rm_rn, "XOR Rm,Rn") \
  R(0xCA00, 0xFF00, xor_imm, 4, 0, xor_imm, "XOR #imm,R0") \
  R(0xCE00, 0xFF00, xor_b_imm, 4, 0, none, "XOR.B #imm,@(R0,GBR)") \
  R(0x4004, 0xF0FF, rotl, 1, 0, rotl, "ROTL Rn") \
  R(0x4005, 0xF0FF, rotr, 1, 0, rotr, "ROTR Rn") \
  R(0x4024, 0xF0FF, rotcl, 1, 0, rotcl, "ROTCL Rn") \
  R(0x4025, 0xF0FF, rotcr, 1, 0, rotcr, "ROTCR Rn") \
  R(0x4020, 0xF0FF, shll, 1, 0, shll, "SHAL Rn") \
  R(0x4021, 0xF0FF, shar, 1, 0, shar, "SHAR Rn") \
  R(0x4000, 0xF0FF, shll, 1, 0, shll, "SHLL Rn") \
  R(0x4001, 0xF0FF, shlr, 1, 0, shlr, "SHLR Rn") \
  R(0x4008, 0xF0FF, shll2, 1, 0, shll2, "SHLL2 Rn") \
  R(0x4009, 0xF0FF, shlr2, 1, 0, shlr2, "SHLR2 Rn") \
  R(0x4018, 0xF0FF, shll8, 1, 0, shll8, "SHLL8 Rn") \
  R(0x4019, 0xF0FF, shlr8, 1, 0, shlr8, "SHLR8 Rn") \
  R(0x4028, 0xF0FF, shll16, 1, 0, shll16, "SHLL16 Rn") \
  R(0x4029, 0xF0FF, shlr16, 1, 0, shlr16, "SHLR16 Rn") \
  R(0x400C, 0xF00F, shad, 2, 0, shad, "SHAD Rm,Rn") \
  R(0x400D, 0xF00F, shld, 2, 0, shld, "SHLD Rm,Rn") \
  R(0x8B00, 0xFF00, bf, 15, 2, bf, "BF label") \
  R(0x8F00, 0xFF00, bf_s, 15, 3, bf_s, "BF/S label") \
  R(0x8900, 0xFF00, bt, 15, 2, bt, "BT label") \
  R(0x8D00, 0xFF00, bt_s, 15, 3, bt_s, "BT/S label") \
  R(0xA000, 0xF000, bra, 16, 4, bra, "BRA label") \
  R(0x0023, 0xF0FF, braf, 1, 4, braf, "BRAF Rn") \
  R(0xB000, 0xF000, bsr, 16, 4, bsr, "BSR label") \
  R(0x0003, 0xF0FF, bsrf, 1, 4, bsrf, "BSRF Rn") \
  R(0x402B, 0xF0FF, jmp, 1, 4, jmp, "JMP @Rn") \
  R(0x400B, 0xF0FF, jsr, 1, 4, jsr, "JSR @Rn") \
  R(0x000B, 0xFFFF, rts, 0, 4, rts, "RTS") \
  R(0x002B, 0xFFFF, rte, 0, 4, none, "RTE") \
  R(0x0008, 0xFFFF, clrt, 0, 0, clrt, "CLRT") \
  R(0x0018, 0xFFFF, sett, 0, 0, sett, "SETT") \
  R(0x0048, 0xFFFF, clrs, 0, 0, none, "CLRS") \
  R(0x0058, 0xFFFF, sets, 0, 0, none, "SETS") \
  R(0x0028, 0xFFFF, clrmac, 0, 0, clrmac, "CLRMAC") \
  R(0x0009, 0xFFFF, nop, 0, 0, nop, "NOP") \
  R(0x001B, 0xFFFF, sleep, 0, 5, none, "SLEEP") \
  R(0xC300, 0xFF00, trapa, 4, 5, none, "TRAPA #imm") \
  R(0x400E, 0xF0FF, ldc_sr, 1, 5, none, "LDC Rm,SR") \
  R(0x401E, 0xF0FF, ldc_gbr, 1, 0, ldc_gbr, "LDC Rm,GBR") \
  R(0x402E, 0xF0FF, ldc_vbr, 1, 0, none, "LDC Rm,VBR") \
  R(0x403E, 0xF0FF, ldc_ssr, 1, 0, none, "LDC Rm,SSR") \
  R(0x404E, 0xF0FF, ldc_spc, 1, 0, none, "LDC Rm,SPC") \
  R(0x40FA, 0xF0FF, ldc_dbr, 1, 0, none, "LDC Rm,DBR") \
  R(0x408E, 0xF08F, ldc_rn_bank, 17, 0, none, "LDC Rm,Rn_BANK") \
  R(0x4007, 0xF0FF, ldc_l_sr, 1, 5, none, "LDC.L @Rm+,SR") \
  R(0x4017, 0xF0FF, ldc_l_gbr, 1, 0, none, "LDC.L @Rm+,GBR") \
  R(0x4027, 0xF0FF, ldc_l_vbr, 1, 0, none, "LDC.L @Rm+,VBR") \
  R(0x4037, 0xF0FF, ldc_l_ssr, 1, 0, none, "LDC.L @Rm+,SSR") \
  R(0x4047, 0xF0FF, ldc_l_spc, 1, 0, none, "LDC.L @Rm+,SPC") \
  R(0x40F6, 0xF0FF, ldc_l_dbr, 1, 0, none, "LDC.L @Rm+,DBR") \
  R(0x4087, 0xF08F, ldc_l_rn_bank, 17, 0, none, "LDC.L @Rm+,Rn_BANK") \
  R(0x400A, 0xF0FF, lds_mach, 1, 0, lds_mach, "LDS Rm,MACH") \
  R(0x401A, 0xF0FF, lds_macl, 1, 0, lds_macl, "LDS Rm,MACL") \
  R(0x402A, 0xF0FF, lds_pr, 1, 0, lds_pr, "LDS Rm,PR") \
  R(0x4006, 0xF0FF, lds_l_mach, 1, 0, none, "LDS.L @Rm+,MACH") \
  R(0x4016, 0xF0FF, lds_l_macl, 1, 0, none, "LDS.L @Rm+,MACL") \
  R(0x4026, 0xF0FF, lds_l_pr, 1, 0, lds_l_pr, "LDS.L @Rm+,PR") \
  R(0x0002, 0xF0FF, stc_sr, 1, 0, none, "STC SR,Rn") \
  R(0x0012, 0xF0FF, stc_gbr, 1, 0, stc_gbr, "STC GBR,Rn") \
  R(0x0022, 0xF0FF, stc_vbr, 1, 0, none, "STC VBR,Rn") \
  R(0x0032, 0xF0FF, stc_ssr, 1, 0, none, "STC SSR,Rn") \
  R(0x0042, 0xF0FF, stc_spc, 1, 0, none, "STC SPC,Rn") \
  R(0x003A, 0xF0FF, stc_sgr, 1, 0, none, "STC SGR,Rn") \
  R(0x00FA, 0xF0FF, stc_dbr, 1, 0, none, "STC DBR,Rn") \
  R(0x0082, 0xF08F, stc_rm_bank, 17, 0, none, "STC Rm_BANK,Rn") \
  R(0x4003, 0xF0FF, stc_l_sr, 1, 0, none, "STC.L SR,@-Rn") \
  R(0x4013, 0xF0FF, stc_l_gbr, 1, 0, none, "STC.L GBR,@-Rn") \
  R(0x4023, 0xF0FF, stc_l_vbr, 1, 0, none, "STC.L VBR,@-Rn") \
  R(0x4033, 0xF0FF, stc_l_ssr, 1, 0, none, "STC.L SSR,@-Rn") \
  R(0x4043, 0xF0FF, stc_l_spc, 1, 0, none, "STC.L SPC,@-Rn") \
  R(0x4032, 0xF0FF, stc_l_sgr, 1, 0, none, "STC.L SGR,@-Rn") \
  R(0x40F2, 0xF0FF, stc_l_dbr, 1, 0, none, "STC.L DBR,@-Rn") \
  R(0x4083, 0xF08F, stc_l_rm_bank, 17, 0, none, "STC.L Rm_BANK,@-Rn") \
  R(0x000A, 0xF0FF, sts_mach, 1, 0, sts_mach, "STS MACH,Rn") \
  R(0x001A, 0xF0FF, sts_macl, 1, 0, sts_macl, "STS MACL,Rn") \
  R(0x002A, 0xF0FF, sts_pr, 1, 0, sts_pr, "STS PR,Rn") \
  R(0x4002, 0xF0FF, sts_l_mach, 1, 0, none, "STS.L MACH,@-Rn") \
  R(0x4012, 0xF0FF, sts_l_macl, 1, 0, none, "STS.L MACL,@-Rn") \
  R(0x4022, 0xF0FF, sts_l_pr, 1, 0, sts_l_pr, "STS.L PR,@-Rn") \
  R(0x0038, 0xFFFF, nop, 0, 0, nop, "LDTLB") \
  R(0x0083, 0xF0FF, nop, 1, 0, nop, "PREF @Rn") \
  R(0x0093, 0xF0FF, nop, 1, 0, nop, "OCBI @Rn") \
  R(0x00A3, 0xF0FF, nop, 1, 0, nop, "OCBP @Rn") \
  R(0x00B3, 0xF0FF, nop, 1, 0, nop, "OCBWB @Rn") \
  R(0x00C3, 0xF0FF, movca_l, 1, 0, movca_l, "MOVCA.L R0,@Rn") \
  R(0x405A, 0xF0FF, lds_fpul, 1, 0, lds_fpul, "LDS Rm,FPUL") \
  R(0x406A, 0xF0FF, lds_fpscr, 1, 0, none, "LDS Rm,FPSCR") \
  R(0x4056, 0xF0FF, lds_l_fpul, 1, 0, none, "LDS.L @Rm+,FPUL") \
  R(0x4066, 0xF0FF, lds_l_fpscr, 1, 0, none, "LDS.L @Rm+,FPSCR") \
  R(0x005A, 0xF0FF, sts_fpul, 1, 0, sts_fpul, "STS FPUL,Rn") \
  R(0x006A, 0xF0FF, sts_fpscr, 1, 0, none, "STS FPSCR,Rn") \
  R(0x4052, 0xF0FF, sts_l_fpul, 1, 0, none, "STS.L FPUL,@-Rn") \
  R(0x4062, 0xF0FF, sts_l_fpscr, 1, 0, none, "STS.L FPSCR,@-Rn") \
  R(0xF3FD, 0xFFFF, fschg, 0, 0, fschg, "FSCHG") \
  R(0xFBFD, 0xFFFF, frchg, 0, 0, none, "FRCHG") \
  R(0xF00D, 0xF0FF, fsts, 1, 0, fsts, "FSTS FPUL,FRn") \
  R(0xF01D, 0xF0FF, flds, 1, 0, flds, "FLDS FRm,FPUL") \
  R(0xF02D, 0xF0FF, float_fpul, 1, 0, float_fpul, "FLOAT FPUL,FRn") \
  R(0xF03D, 0xF0FF, ftrc, 1, 0, ftrc, "FTRC FRm,FPUL") \
  R(0xF04D, 0xF0FF, fneg, 1, 0, fneg, "FNEG FRn") \
  R(0xF05D, 0xF0FF, fabs, 1, 0, fabs, "FABS FRn") \
  R(0xF06D, 0xF0FF, fsqrt, 1, 0, none, "FSQRT FRn") \
  R(0xF07D, 0xF0FF, fsrra, 1, 0, none, "FSRRA FRn") \
  R(0xF08D, 0xF0FF, fldi0, 1, 0, fldi0, "FLDI0 FRn") \
  R(0xF09D, 0xF0FF, fldi1, 1, 0, fldi1, "FLDI1 FRn") \
  R(0xF0AD, 0xF0FF, fcnvsd, 1, 0, none, "FCNVSD FPUL,DRn") \
  R(0xF0BD, 0xF0FF, fcnvds, 1, 0, none, "FCNVDS DRm,FPUL") \
  R(0xF0ED, 0xF0FF, fipr, 18, 0, fipr, "FIPR FVm,FVn") \
  R(0xF0FD, 0xF1FF, fsca, 20, 0, none, "FSCA FPUL,DRn") \
  R(0xF1FD, 0xF3FF, ftrv, 19, 0, ftrv, "FTRV XMTRX,FVn") \
  R(0xF000, 0xF00F, fadd, 2, 0, fadd, "FADD FRm,FRn") \
  R(0xF001, 0xF00F, fsub, 2, 0, fsub, "FSUB FRm,FRn") \
  R(0xF002, 0xF00F, fmul, 2, 0, fmul, "FMUL FRm,FRn") \
  R(0xF003, 0xF00F, fdiv, 2, 0, none, "FDIV FRm,FRn") \
  R(0xF004, 0xF00F, fcmp_eq, 2, 0, none, "FCMP/EQ FRm,FRn") \
  R(0xF005, 0xF00F, fcmp_gt, 2, 0, fcmp_gt, "FCMP/GT FRm,FRn") \
  R(0xF006, 0xF00F, fmov_s_at_r0_rm, 2, 0, fmov_s_at_r0_rm, "FMOV.S @(R0,Rm),FRn") \
  R(0xF007, 0xF00F, fmov_s_frm_at_r0_rn, 2, 0, fmov_s_frm_at_r0_rn, "FMOV.S FRm,@(R0,Rn)") \
  R(0xF008, 0xF00F, fmov_s_at_rm, 2, 0, fmov_s_at_rm, "FMOV.S @Rm,FRn") \
  R(0xF009, 0xF00F, fmov_s_at_rm_plus, 2, 0, fmov_s_at_rm_plus, "FMOV.S @Rm+,FRn") \
  R(0xF00A, 0xF00F, fmov_s_frm_at_rn, 2, 0, fmov_s_frm_at_rn, "FMOV.S FRm,@Rn") \
  R(0xF00B, 0xF00F, fmov_s_frm_at_minus_rn, 2, 0, fmov_s_frm_at_minus_rn, "FMOV.S FRm,@-Rn") \
  R(0xF00C, 0xF00F, fmov_frm_frn, 2, 0, fmov_frm_frn, "FMOV FRm,FRn") \
  R(0xF00E, 0xF00F, fmac, 2, 0, fmac, "FMAC FR0,FRm,FRn")


// The three macros expand the same SH4_ROWS list, so index r stands for the same instruction in
// all three tables. A row in the list gives the code before the mask, while the initializer takes
// the mask first.
#define CHAINED_R(code, mask, h, format, kind, id, text) \
  {mask, code, {.chained = &h<Chained>}, format, kind, uint8_t(InlineOp::id)},
// Only handler.returning is set in this table and only handler.chained in the other, so a reader
// has to take the member that belongs to the table it indexes.
#define RETURNING_R(code, mask, h, format, kind, id, text) \
  {mask, code, {.returning = &h<Returning>}, format, kind, uint8_t(InlineOp::id)},
#define TEXT_R(code, mask, h, format, kind, id, text) text,

// row_count has to equal the number of rows in SH4_ROWS. If it is smaller, the initializers do not
// compile; if it is larger, the tables end in zero-filled rows, and a mask of 0 with a code of 0
// would match each word that no earlier row had claimed.
const Sh4Core::DecodeRow sh4_chained_rows[row_count] = {SH4_ROWS(CHAINED_R)};
const Sh4Core::DecodeRow sh4_returning_rows[row_count] = {SH4_ROWS(RETURNING_R)};
// Indexed by the plain row number, so a result of row_of must be checked for 0 and lowered by one
// before it is used here.
const char* const sh4::row_text[row_count] = {SH4_ROWS(TEXT_R)};

namespace {

// sh4_opcode_rows: per instruction word its row number + 1, 0 when no row
// matches; the first matching row in table order wins.
struct OpcodeRows {
  // A byte can name at most 255 rows, because the stored value is the row number plus one. A 256th
  // row would be stored as 0 and read as no match.
  uint8_t sh4_opcode_rows[65536];
  // Tests the words against the chained rows once, so that decoding later costs one array read
  // instead of a search. Word 0x6123, for example, masked with 0xF00F gives 0x6003, the code of
  // row 0, so its entry becomes 1.
  OpcodeRows() {
    // The counter is wider than the 16-bit words it runs through; a uint16_t would wrap from 65535
    // to 0 and the loop would not end.
    for (uint32_t w = 0; w < 65536; w++) {
      sh4_opcode_rows[w] = 0;
      for (int r = 0; r < row_count; r++) {
        if ((w & sh4_chained_rows[r].mask) == sh4_chained_rows[r].code) {
          sh4_opcode_rows[w] = uint8_t(r + 1);
          break;
        }
      }
    }
  }
};

// The table is built by the first call, and later calls return the same array. It has static
// storage, so the pointer stays good between decodes.
const uint8_t* opcode_rows() {
  static const OpcodeRows rows;  // built once, thread-safe
  return rows.sh4_opcode_rows;
}

// Finds the returning form and the inline id that belong to a chained handler. The handler's
// address is the key because decode_op leaves no row number in the op, so a later pass has only
// that pointer to go by.
struct HandlerMaps {
  std::unordered_map<Sh4Core::ChainedHandler, Sh4Core::ReturningHandler> twin;
  // Holds handlers from the rows only. The four pairs added to twin by hand have no entry here,
  // which is why inline_id_of has an answer for a missing key.
  std::unordered_map<Sh4Core::ChainedHandler, uint32_t> inline_id;
  // emplace keeps the first entry for a key that comes up again. That happens for nop, which
  // serves six rows, and for shll, which serves two. It does no harm as long as rows sharing a
  // handler also share their inline form; give one of them a different form and the later row's id
  // would be dropped without notice.
  HandlerMaps() {
    for (int r = 0; r < row_count; r++) {
      twin.emplace(sh4_chained_rows[r].handler.chained, sh4_returning_rows[r].handler.returning);
      inline_id.emplace(sh4_chained_rows[r].handler.chained, sh4_chained_rows[r].inline_id);
    }
    // decode_op hands this handler out for words without a row, so the loop above cannot have
    // added it.
    twin.emplace(&invalid_instruction<Chained>, &invalid_instruction<Returning>);
    // The two exits and the delay loop are put into blocks by decode_block and have no row either.
    // Their partners are separate host_ functions, not the Returning instances of the same
    // templates. A new handler that decode_block plants needs a pair here too, or
    // returning_handler_of will find nothing for it.
    twin.emplace(&exit_fall_through<Chained>, &host_exit_fall_through);
    twin.emplace(&exit_after_branch<Chained>, &host_exit_after_branch);
    twin.emplace(&fused_delay_loop<Chained>, &host_fused_delay_loop);
  }
};

// Both maps are filled during the first call and are const afterwards, so lookups from several
// threads need no lock.
const HandlerMaps& handler_maps() {
  static const HandlerMaps maps;
  return maps;
}

}  // namespace

// Gives the row number plus one, or 0 for a word that matches no row; it is not an index into the
// row tables as it stands.
uint32_t sh4::row_of(uint16_t word) { return opcode_rows()[word]; }

// Fills op from one instruction word and returns the row's kind, from which decode_block and
// run_fetched learn whether a delay slot follows or the block ends. The address matters only to
// the PC-relative formats 12 to 16, whose results are absolute; such an op is therefore right only
// for the place it was decoded at. The index and the flags are left at their defaults for the
// caller to set afterwards.
uint32_t Sh4Core::decode_op(uint16_t word, uint32_t address, Op& op) {
  // Callers pass ops that may hold old or unset contents. Clearing first means that a field the
  // format does not mention has its default value and not a leftover.
  op = Op{};
  const uint32_t r = opcode_rows()[word];
  // The word itself goes into imm, so the handler can tell which instruction was met. Returning
  // block_end stops decode_block after this op, and the words behind it, which may be data, are
  // not decoded into the block.
  if (r == 0) {
    op.handler = &invalid_instruction<Chained>;
    op.imm = word;
    return block_end;
  }
  // Undoes the plus one of the opcode table; r is at least 1 here.
  const DecodeRow& row = sh4_chained_rows[r - 1];
  op.handler = row.handler.chained;
  const uint32_t w = word;
  // The usual register fields: 0x6123 gives n = 1 and m = 2, which is MOV R2,R1. Formats 17 to 23
  // bits aside, a case that needs another layout takes its bits from w directly.
  const uint32_t n = (w >> 8) & 15, m = (w >> 4) & 15;
  // Displacements are scaled here, so imm holds a byte offset or a finished address and a handler
  // must not scale it again.
  switch (row.format) {
    case 0: break;
    case 1: op.n = uint8_t(n); break;
    case 2: op.n = uint8_t(n); op.m = uint8_t(m); break;
    case 3: op.n = uint8_t(n); op.imm = sext8(w); break;
    // This immediate is zero-extended, unlike those of formats 3 and 5: TST #imm with 0xC8FF uses
    // 0x000000FF, while CMP/EQ #imm with 0x88FF compares with 0xFFFFFFFF.
    case 4: op.imm = w & 0xFF; break;
    case 5: op.imm = sext8(w); break;
    // In formats 6 and 7 the base register comes from bits 4 to 7 and goes into op.m, even for the
    // stores whose text calls it Rn. The upper field is part of the opcode there, so op.n stays
    // unset.
    case 6: op.m = uint8_t(m); op.imm = w & 15; break;
    case 7: op.m = uint8_t(m); op.imm = (w & 15) * 2; break;
    // 0x1234 gives n = 2, m = 3 and imm = 4 * 4 = 16, which is MOV.L R3,@(16,R2).
    case 8: op.n = uint8_t(n); op.m = uint8_t(m); op.imm = (w & 15) * 4; break;
    case 9: op.imm = w & 0xFF; break;
    case 10: op.imm = (w & 0xFF) * 2; break;
    // GBR displacements are unsigned and reach upwards only, here to 0xFF * 4 = 1020 bytes.
    case 11: op.imm = (w & 0xFF) * 4; break;
    // The PC that the displacement counts from is the instruction's address plus 4. At 0x1000,
    // 0x9102 loads from 0x1004 + 2 * 2 = 0x1008.
    case 12: op.n = uint8_t(n); op.imm = address + 4 + (w & 0xFF) * 2; break;
    // Long loads round that PC down to a multiple of 4 before adding, which keeps the operand
    // aligned when the instruction is not. At 0x1002, 0xD101 gives 0x1006, rounded to 0x1004, plus
    // 4 = 0x1008. Without the rounding it would be 0x100A.
    case 13: op.n = uint8_t(n); op.imm = ((address + 4) & ~3u) + (w & 0xFF) * 4; break;
    case 14: op.imm = ((address + 4) & ~3u) + (w & 0xFF) * 4; break;
    // The displacement is signed and counts halfwords. 0x8BFD at 0x1002 holds -3, so the target is
    // 0x1006 - 6 = 0x1000. That is address - 2, the case decode_block looks for when it fuses a DT
    // with the BF behind it.
    case 15: op.imm = address + 4 + sext8(w) * 2; break;
    // Shifting left by 20 drops the opcode and puts bit 11 into the sign bit; the signed shift
    // back extends it. 0xAFFE yields -2, so the target is address + 4 - 4, a branch to itself.
    case 16: op.imm = address + 4 + (uint32_t(int32_t(w << 20) >> 20) * 2); break;
    // Bit 7 is set in the pattern of the banked rows and is not part of the register number, so
    // only three bits are kept: 0x409E gives m = 9 & 7 = 1, for R1_BANK.
    case 17: op.n = uint8_t(n); op.m = uint8_t(m & 7); break;
    // Each vector number has two bits and is turned into the number of its first FR register.
    // 0xF9ED gives n = 8 and m = 4, that is FIPR FV4,FV8.
    case 18: op.n = uint8_t(((w >> 10) & 3) * 4); op.m = uint8_t(((w >> 8) & 3) * 4); break;
    // Bits 8 and 9 belong to the opcode here, so only the destination vector is read: 0xF5FD gives
    // n = 4.
    case 19: op.n = uint8_t(((w >> 10) & 3) * 4); break;
    // The pair number sits in bits 9 to 11, and doubling it gives the even register the pair
    // starts at: 0xF2FD gives n = 2, for DR2.
    case 20: op.n = uint8_t(((w >> 9) & 7) * 2); break;
  }
  return row.kind;
}

// Returns null for a handler without a twin, so the result needs a check before it is called.
// exit_refund<Chained>, which dispatch_block plants for a cut block, is one such handler.
Sh4Core::ReturningHandler returning_handler_of(Sh4Core::ChainedHandler handler) {
  const auto& twin = handler_maps().twin;
  const auto it = twin.find(handler);
  return it == twin.end() ? nullptr : it->second;
}

// A handler that no row names gets 0. This includes fused_delay_loop: once decode_block has put it
// in place of bf, the op no longer leads to bf's inline id.
uint32_t inline_id_of(Sh4Core::ChainedHandler handler) {
  const auto& ids = handler_maps().inline_id;
  const auto it = ids.find(handler);
  return it == ids.end() ? 0 : it->second;
}

}  // namespace vesk
