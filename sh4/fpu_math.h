// Arithmetic kernels of the SH-4 floating-point unit that need more than one
// host instruction: FTRC's saturation, FSRRA's two roundings, the fused
// multiply-adds of FMAC, FIPR and FTRV, and the FSCA table.
//
// The fused operations come in two forms giving the same bits on every finite
// input: one on the host's FMA3 instructions, one in plain double arithmetic.
// sh4_use_fma picks one on each call, so a build runs the same on any x86-64.
#pragma once

#include <bit>
#include <cstdint>

#include "common/services.h"

namespace vesk {

// FTRC FRm,FPUL: truncation toward zero; out of range and NaN give 0x80000000.
inline uint32_t ftrc_single(float value) {
  if (value >= -2147483648.0f && value < 2147483648.0f) {
    return static_cast<uint32_t>(static_cast<int32_t>(value));
  }
  return 0x80000000u;
}

// FTRC DRm,FPUL: the range is open below at -2^31 - 1, so -2147483648.5 truncates to -2^31.
inline uint32_t ftrc_double(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) {
    return static_cast<uint32_t>(static_cast<int32_t>(value));
  }
  return 0x80000000u;
}

// FSRRA FRn: 1/sqrt(x) with the root rounded to single before the division.
// A negative operand leaves the register as it was; NaN and -0 are not below 0.
float fsrra_single(float value);

// One rounding to single of a*b + c.
float fused_host(float a, float b, float c);
float fused_soft(float a, float b, float c);

// FMAC FR0,FRm,FRn: FR0 * FRm + FRn, rounded once.
float fmac_fused(float frm, float fr0, float frn);
float fmac_soft(float frm, float fr0, float frn);
// A NaN operand gives what translated code's VFMADD gives: FRm's NaN, else
// FR0's, else FRn's, made quiet, whatever order the compiler gave the fused
// builtin's operands.
inline float fmac(float frm, float fr0, float frn) {
  if (__builtin_isnan(frm) || __builtin_isnan(fr0) || __builtin_isnan(frn)) [[unlikely]] {
    const float nan = __builtin_isnan(frm) ? frm : __builtin_isnan(fr0) ? fr0 : frn;
    return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, nan) | 0x00400000u);
  }
  return sh4_use_fma ? fmac_fused(frm, fr0, frn) : fmac_soft(frm, fr0, frn);
}

// FIPR FVm,FVn: the inner product that becomes FRn+3.
float fipr_fused(const float* fvn, const float* fvm);
float fipr_soft(const float* fvn, const float* fvm);
inline float fipr(const float* fvn, const float* fvm) {
  return sh4_use_fma ? fipr_fused(fvn, fvm) : fipr_soft(fvn, fvm);
}

// FTRV XMTRX,FVn: fvn = xmtrx * fvn, xmtrx column j being xmtrx[4j..4j+3].
void ftrv_fused(float* fvn, const float* xmtrx);
void ftrv_soft(float* fvn, const float* xmtrx);
inline void ftrv(float* fvn, const float* xmtrx) {
  if (sh4_use_fma) {
    ftrv_fused(fvn, xmtrx);
  } else {
    ftrv_soft(fvn, xmtrx);
  }
}

// FSCA's table: 65,536 (sine, cosine) pairs of single words, entry i being the
// angle i * 2pi/65536. Built on the first call, read-only afterwards.
const uint32_t* fsca_table();

// The stored corrections that make the computed table match the chip, each
// word index << 1 | (1 to raise the word's pattern by one, 0 to lower it).
extern const uint32_t fsca_corrections[];
extern const unsigned fsca_correction_count;

}  // namespace vesk
