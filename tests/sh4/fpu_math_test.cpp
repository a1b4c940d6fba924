// The FPU kernels: FTRC, FSRRA, the two forms of the fused operations and the
// FSCA table. References are the C library's correctly rounded fmaf, long
// double sine and cosine, and the values the chip is documented to give.
#include "sh4/fpu_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace vesk {
namespace {

float f(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// The fused form runs only on a processor with FMA3, whatever the switch says.
bool host_has_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}

TEST(FpuMath, FtrcSaturates) {
  struct Case {
    float in;
    uint32_t out;
  } cases[] = {
      {2147483648.0f, 0x80000000u},
      {INFINITY, 0x80000000u},
      {-INFINITY, 0x80000000u},
      {NAN, 0x80000000u},
      {-2147483648.0f, 0x80000000u},
      {std::nextafter(2147483648.0f, 0.0f), 2147483520u},  // largest single below 2^31
      {-1.75f, 0xFFFFFFFFu},
      {1.75f, 1u},
      {-0.0f, 0u},
      {f(0x00000001u), 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(ftrc_single(c.in), c.out) << c.in;
}

TEST(FpuMath, FtrcDoubleRange) {
  EXPECT_EQ(ftrc_double(-2147483648.5), 0x80000000u);
  EXPECT_EQ(ftrc_double(2147483647.5), 0x7FFFFFFFu);
  EXPECT_EQ(ftrc_double(2147483648.0), 0x80000000u);
  EXPECT_EQ(ftrc_double(-2147483649.0), 0x80000000u);
  EXPECT_EQ(ftrc_double(-2147483648.9999995), 0x80000000u);
  EXPECT_EQ(ftrc_double(NAN), 0x80000000u);
  EXPECT_EQ(ftrc_double(-3.99), static_cast<uint32_t>(-3));
}

TEST(FpuMath, FsrraRoundsTheRootFirst) {
  EXPECT_EQ(bits(fsrra_single(-1.0f)), bits(-1.0f));
  EXPECT_EQ(bits(fsrra_single(0.0f)), bits(INFINITY));
  EXPECT_EQ(fsrra_single(4.0f), 0.5f);
  // 1/sqrt(x) with one rounding differs from two roundings for some x; find one
  // and check that the two-rounding value is the one given.
  int differing = 0;
  for (uint32_t b = 0x3F800000u; b < 0x3F800000u + 200000u; ++b) {
    const float x = f(b);
    const float twice = 1.0f / std::sqrt(x);
    const float once = static_cast<float>(1.0L / std::sqrt(static_cast<long double>(x)));
    EXPECT_EQ(bits(fsrra_single(x)), bits(twice));
    differing += bits(twice) != bits(once);
  }
  EXPECT_GT(differing, 0);
}

TEST(FpuMath, FmacRoundsOnce) {
  const float a = 1.0f + std::ldexp(1.0f, -12);
  const float c = -(1.0f + std::ldexp(1.0f, -11));
  const float expect = std::ldexp(1.0f, -24);
  EXPECT_EQ(fmac_soft(a, a, c), expect);
  if (host_has_fma()) {
    EXPECT_EQ(fmac_fused(a, a, c), expect);
  }
  EXPECT_EQ(a * a + c, 0.0f);  // rounding the product first loses it
}

// Operands that reach the corner cases of a*b + c: subnormals, signed zeros,
// powers of two, nearby and distant magnitudes, exact ties and cancellations.
class Operands {
 public:
  explicit Operands(uint64_t seed) : rng_(seed) {}

  float any() {
    const uint32_t r = next();
    switch (r % 8) {
      case 0: return f(next());  // any pattern, NaN and infinity included
      case 1: return f((next() & 0x807FFFFFu));  // subnormal or zero
      case 2: return (r & 0x100) ? -0.0f : 0.0f;
      case 3: return f((next() & 0x80000000u) | ((120 + next() % 16) << 23));  // power of two
      case 4: return f((next() & 0x80FFFFFFu) | (0x3C000000u + ((next() % 16) << 23)));  // near 1
      case 5: return f((next() & 0x807FF000u) | ((next() % 254 + 1) << 23));  // short mantissa
      default: return f((next() & 0x807FFFFFu) | ((next() % 254 + 1) << 23));  // finite normal
    }
  }

  // A triple (a, b, c) in one of the shapes that stress the rounding.
  void triple(float& a, float& b, float& c) {
    a = any();
    b = any();
    c = any();
    switch (next() % 7) {
      case 0: {  // exact tie: a*b is half a unit of c's last place
        c = f((next() & 0x807FFFFFu) | ((next() % 200 + 30) << 23));
        const int e = ((bits(c) >> 23) & 0xFF) - 150 - 1;
        a = std::ldexp(1.0f, e / 2);
        b = std::ldexp((next() & 1) ? -1.0f : 1.0f, e - e / 2);
        break;
      }
      case 1: {  // cancellation: c near -round(a*b)
        const float p = a * b;
        c = std::isfinite(p) ? -p : c;
        if (next() & 1) c = std::nextafter(c, (next() & 1) ? INFINITY : -INFINITY);
        break;
      }
      case 3: {  // a hair off a tie, closer than the double sum can tell apart
        c = f((next() & 0x807FFFFFu) | ((next() % 200 + 30) << 23));
        const int e = ((bits(c) >> 23) & 0xFF) - 150 - 1;
        const float j = std::ldexp(static_cast<float>(next() % 300 + 1), -23);
        a = std::ldexp((next() & 1) ? -(1.0f + j) : 1.0f + j, e / 2);
        b = std::ldexp((next() & 1) ? 1.0f - j : 1.0f + j, e - e / 2);
        break;
      }
      case 2: {  // tie of the product's low half against c
        a = f((next() & 0x807FFFFFu) | (0x3F800000u));
        b = f((next() & 0x807FFFFFu) | (0x3F800000u));
        c = f((next() & 0x80000000u) | (0x3F800000u + ((next() % 4) << 23)));
        break;
      }
      default: break;
    }
  }

 private:
  uint32_t next() { return static_cast<uint32_t>(rng_() >> 17); }
  std::mt19937_64 rng_;
};

bool same_result(float x, float y) {
  return bits(x) == bits(y) || (std::isnan(x) && std::isnan(y));
}

bool finite3(float a, float b, float c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Ten million triples; the sanitizer build runs a tenth of them (same coverage
// of shapes, less time under instrumentation).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kTriples = 1000000;
#else
constexpr int kTriples = 10000000;
#endif

TEST(FpuMath, FusedAndSoftFormsAgree) {
  const bool fused = host_has_fma();
  Operands ops(0x5348345F464D4143ull);
  int nonfinite_inputs = 0;
  int double_rounding_cases = 0;  // where rounding the double sum to single is wrong
  for (int i = 0; i < kTriples; ++i) {
    float a, b, c;
    ops.triple(a, b, c);
    const float soft = fmac_soft(b, a, c);
    const float ref = std::fmaf(a, b, c);
    if (finite3(a, b, c)) {
      double_rounding_cases += bits(static_cast<float>(static_cast<double>(a) * b + c)) != bits(ref);
      ASSERT_EQ(bits(soft), bits(ref)) << std::hexfloat << a << " " << b << " " << c;
    } else {
      ++nonfinite_inputs;
      ASSERT_TRUE(same_result(soft, ref)) << std::hexfloat << a << " " << b << " " << c;
    }
    if (fused) {
      const float hard = fmac_fused(b, a, c);
      if (finite3(a, b, c) || !std::isnan(hard)) {
        ASSERT_EQ(bits(hard), bits(soft)) << std::hexfloat << a << " " << b << " " << c;
      } else {
        ASSERT_TRUE(std::isnan(soft));
      }
    }
  }
  EXPECT_GT(nonfinite_inputs, 0);
  EXPECT_GT(double_rounding_cases, kTriples / 100);
}

TEST(FpuMath, FiprAndFtrvFormsAgree) {
  const bool fused = host_has_fma();
  Operands ops(0x4649505246545256ull);
  for (int i = 0; i < kTriples / 10; ++i) {
    float x[4], y[4], m[16];
    for (float& v : x) v = ops.any();
    for (float& v : y) v = ops.any();
    for (float& v : m) v = ops.any();
    if (i % 3 == 0) {  // make cancellations likely
      y[3] = -y[0];
      x[3] = x[0];
    }
    // Reference: the same order with the C library's fmaf.
    float ref = x[1] * y[1];
    ref = std::fmaf(x[0], y[0], ref);
    ref = std::fmaf(x[2], y[2], ref);
    ref = std::fmaf(x[3], y[3], ref);
    const float soft = fipr_soft(x, y);
    ASSERT_TRUE(same_result(soft, ref));
    float vs[4], vr[4];
    std::copy(x, x + 4, vs);
    ftrv_soft(vs, m);
    for (int r = 0; r < 4; ++r) {
      float v = x[1] * m[4 + r];
      v = std::fmaf(x[0], m[r], v);
      v = std::fmaf(x[2], m[8 + r], v);
      vr[r] = std::fmaf(x[3], m[12 + r], v);
      ASSERT_TRUE(same_result(vs[r], vr[r]));
    }
    if (fused) {
      const float hard = fipr_fused(x, y);
      ASSERT_TRUE(same_result(hard, soft));
      float vh[4];
      std::copy(x, x + 4, vh);
      ftrv_fused(vh, m);
      for (int r = 0; r < 4; ++r) ASSERT_TRUE(same_result(vh[r], vs[r]));
    }
  }
}

TEST(FpuMath, FtrvReadsTheOldVector) {
  float m[16] = {};
  m[0 + 1] = 1.0f;  // row 1 takes f0
  m[4 + 0] = 1.0f;  // row 0 takes f1
  m[8 + 2] = 1.0f;
  m[12 + 3] = 1.0f;
  float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  ftrv_soft(v, m);
  EXPECT_EQ(v[0], 2.0f);
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[2], 3.0f);
  EXPECT_EQ(v[3], 4.0f);
}

TEST(FpuMath, FscaTableAtKnownPoints) {
  const uint32_t* t = fsca_table();
  EXPECT_EQ(t[0], bits(0.0f));
  EXPECT_EQ(t[1], bits(1.0f));
  EXPECT_EQ(t[2 * 0x4000], bits(1.0f));
  EXPECT_EQ(t[2 * 0x4000 + 1], bits(static_cast<float>(std::cos(1.5707963705062866))));
  EXPECT_NEAR(f(t[2 * 0x4000 + 1]), -4.371139e-8f, 1e-14f);
  EXPECT_EQ(t[2 * 0x8000 + 1], bits(-1.0f));

  // Each entry from long double, independent of the build's double sine.
  auto uncorrected = [](unsigned word) {
    const float angle = static_cast<float>(word >> 1) * f(0x38C90FDBu);
    const long double v = (word & 1) ? std::cos(static_cast<long double>(angle))
                                     : std::sin(static_cast<long double>(angle));
    return bits(static_cast<float>(v));
  };
  // The corrections the chip is known to need, and a few words no correction touches.
  struct Case {
    unsigned word;
    int step;
  } cases[] = {{2 * 723, 1},   {2 * 1067, 1}, {2 * 1130, 1}, {2 * 64925, 1}, {2 * 65039, 1},
               {2 * 722, 0},   {2 * 1000 + 1, 0}, {2 * 12345, 0}, {2 * 40000 + 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(t[c.word], uncorrected(c.word) + c.step) << c.word;
  }
  for (unsigned k = 1; k < fsca_correction_count; ++k) {
    EXPECT_LT(fsca_corrections[k - 1], fsca_corrections[k]);
  }
  EXPECT_EQ(fsca_table(), t);
}

}  // namespace
}  // namespace vesk
