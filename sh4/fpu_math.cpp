// Built with -ffp-contract=off: every product and sum below must be rounded
// where it is written, or the two forms of the fused operations drift apart.
#include "sh4/fpu_math.h"

#include <cmath>
#include <cstring>

namespace vesk {

float fsrra_single(float value) {
  if (value < 0.0f) {
    return value;
  }
  const float root = std::sqrt(value);
  return 1.0f / root;
}

// The host's fused multiply-add; only called when the processor has FMA3. In
// a function built for FMA3 the builtin is one vfmadd instruction.
#define VESK_HOST_FMA __attribute__((target("fma")))

VESK_HOST_FMA float fused_host(float a, float b, float c) { return __builtin_fmaf(a, b, c); }

// a*b is exact in double (24 + 24 bits). The double sum is made round-to-odd
// from its exact error, which makes its rounding to single the correctly
// rounded a*b + c (53 bits are at least 2 more than single's 24).
float fused_soft(float a, float b, float c) {
  const double d = static_cast<double>(a) * static_cast<double>(b);
  const double e = c;
  double s = d + e;
  if (std::isfinite(s)) {
    const double err = (d - (s - (s - d))) + (e - (s - d));
    uint64_t bits = std::bit_cast<uint64_t>(s);
    if (err != 0.0 && (bits & 1) == 0) {
      bits += std::signbit(err) == std::signbit(s) ? 1 : static_cast<uint64_t>(-1);
      s = std::bit_cast<double>(bits);
    }
  }
  return static_cast<float>(s);
}

VESK_HOST_FMA float fmac_fused(float frm, float fr0, float frn) { return __builtin_fmaf(fr0, frm, frn); }
float fmac_soft(float frm, float fr0, float frn) { return fused_soft(fr0, frm, frn); }

// FIPR and FTRV in the chip's order: the second product rounded alone, then
// the first, third and fourth fused onto it. The fused form is written out so
// that its fused steps stay single instructions.
VESK_HOST_FMA float fipr_fused(const float* x, const float* y) {
  float p = x[1] * y[1];
  p = __builtin_fmaf(x[0], y[0], p);
  p = __builtin_fmaf(x[2], y[2], p);
  return __builtin_fmaf(x[3], y[3], p);
}

float fipr_soft(const float* x, const float* y) {
  float p = x[1] * y[1];
  p = fused_soft(x[0], y[0], p);
  p = fused_soft(x[2], y[2], p);
  return fused_soft(x[3], y[3], p);
}

// Every row is computed from the old vector before any element is stored.
VESK_HOST_FMA void ftrv_fused(float* fv, const float* m) {
  const float f0 = fv[0], f1 = fv[1], f2 = fv[2], f3 = fv[3];
  float r[4];
  for (int i = 0; i < 4; ++i) {
    float v = f1 * m[4 + i];
    v = __builtin_fmaf(f0, m[i], v);
    v = __builtin_fmaf(f2, m[8 + i], v);
    r[i] = __builtin_fmaf(f3, m[12 + i], v);
  }
  std::memcpy(fv, r, sizeof r);
}

void ftrv_soft(float* fv, const float* m) {
  const float f0 = fv[0], f1 = fv[1], f2 = fv[2], f3 = fv[3];
  float r[4];
  for (int i = 0; i < 4; ++i) {
    float v = f1 * m[4 + i];
    v = fused_soft(f0, m[i], v);
    v = fused_soft(f2, m[8 + i], v);
    r[i] = fused_soft(f3, m[12 + i], v);
  }
  std::memcpy(fv, r, sizeof r);
}

namespace {

struct FscaTable {
  uint32_t words[2 * 65536];

  FscaTable() {
    words[0] = std::bit_cast<uint32_t>(0.0f);
    words[1] = std::bit_cast<uint32_t>(1.0f);
    const float step = std::bit_cast<float>(0x38C90FDBu);  // 2pi/65536 as a single
    for (unsigned i = 1; i < 65536; ++i) {
      const float angle = static_cast<float>(i) * step;
      words[2 * i] = std::bit_cast<uint32_t>(static_cast<float>(std::sin(static_cast<double>(angle))));
      words[2 * i + 1] = std::bit_cast<uint32_t>(static_cast<float>(std::cos(static_cast<double>(angle))));
    }
    for (unsigned k = 0; k < fsca_correction_count; ++k) {
      const uint32_t c = fsca_corrections[k];
      words[c >> 1] += (c & 1) ? 1u : static_cast<uint32_t>(-1);
    }
  }
};

}  // namespace

const uint32_t* fsca_table() {
  static const FscaTable table;  // thread-safe one-time construction
  return table.words;
}

// The chip's table differs from the computation above in 1750 words (890 sines,
// 860 cosines; 1134 one up, 616 one down). Only these are known here; the list
// must stay in ascending order.
const uint32_t fsca_corrections[] = {
    2893,    // sine of entry 723, one up
    4269,    // sine of entry 1067, one up
    4521,    // sine of entry 1130, one up
    259701,  // sine of entry 64925, one up
    260157,  // sine of entry 65039, one up
};
const unsigned fsca_correction_count = sizeof fsca_corrections / sizeof fsca_corrections[0];

}  // namespace vesk
