// The AICA's effect processor: the 16-bit float form, the program's decoded
// form, the memory pipeline and addressing, the mixer inputs reaching the
// output through EFREG, the main board's external inputs, a state load, and a
// reverb and random programs against a plain model of the chip's rules
// written here step by step from the program words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "aica_test_util.h"
#include "common/state_stream.h"
#include "sound/sound_board.h"

namespace vesk::test {
namespace {

// One program step by its fields, packed into its four words.
struct Step {
  unsigned tra = 0, twt = 0, twa = 0;                       // word 0
  unsigned xsel = 0, ysel = 0, ira = 0, iwt = 0, iwa = 0;   // word 1
  unsigned table = 0, mwt = 0, mrd = 0, ewt = 0, ewa = 0, adrl = 0, frcl = 0, shift = 0, yrl = 0, negb = 0,
           zero = 0, bsel = 0;                              // word 2
  unsigned nofl = 0, masa = 0, adreb = 0, nxadr = 0;        // word 3
};

std::array<uint16_t, 4> pack(const Step& s) {
  return {uint16_t(s.tra << 9 | s.twt << 8 | s.twa << 1),
          uint16_t(s.xsel << 15 | s.ysel << 13 | s.ira << 7 | s.iwt << 6 | s.iwa << 1),
          uint16_t(s.table << 15 | s.mwt << 14 | s.mrd << 13 | s.ewt << 12 | s.ewa << 8 | s.adrl << 7 | s.frcl << 6 |
                   s.shift << 4 | s.yrl << 3 | s.negb << 2 | s.zero << 1 | s.bsel),
          uint16_t(s.nofl << 15 | s.masa << 9 | s.adreb << 8 | s.nxadr << 7)};
}

// ---- The model: the chip's rules in their plainest form. ----

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int32_t to24(int64_t v) {
  int64_t low = v & 0xFFFFFF;
  return int32_t(low >= 0x800000 ? low - 0x1000000 : low);
}

int32_t wrap32(int64_t v) {
  int64_t low = v & 0xFFFFFFFF;
  return int32_t(low >= 0x80000000LL ? low - 0x100000000LL : low);
}

int32_t model_float_decode(uint16_t w) {
  const int s = w >> 15, e = (w >> 11) & 15, m = w & 0x7FF;
  if (e > 11) return s ? m - 2048 : m;
  const int64_t top = s ? -0x800000 + (int64_t(m) << 11) : 0x400000 + (int64_t(m) << 11);
  return int32_t(floor_div(top, int64_t(1) << e));
}

uint16_t model_float_encode(int32_t t) {
  const bool s = (t >> 23) & 1;
  const uint32_t v = (s ? ~uint32_t(t) : uint32_t(t)) & 0x7FFFFF;
  int e = 0;
  while (e < 12 && !(v & (0x400000u >> e))) e++;
  const uint32_t m = e < 12 ? (v >> (11 - e)) & 0x7FF : v & 0x7FF;
  uint16_t w = uint16_t(e << 11 | m);
  if (s) w ^= 0x87FF;
  return w;
}

struct Model {
  int32_t temp[128] = {}, mems[32] = {}, mixs[16] = {}, pipe[4] = {};
  int16_t efreg[16] = {}, exts[2] = {};
  int32_t acc = 0, frc = 0, y = 0, adrs = 0;
  uint32_t ct = 0;

  // Every one of the 128 steps runs, the empty ones too; an all-empty program runs none.
  void frame(const uint16_t (&mpro)[128][4], const uint16_t (&coef)[128], const uint16_t (&madrs)[64], uint16_t r2804,
             std::vector<uint8_t>& wave, uint32_t wave_mask) {
    bool any = false;
    for (auto& w : mpro) any |= (w[0] | w[1] | w[2] | w[3]) != 0;
    if (any) {
      for (int s = 0; s < 128; s++) step(s, mpro[s], coef[s], madrs, r2804, wave, wave_mask);
    }
    ct = ct - 1;
  }

  void step(int s, const uint16_t (&w)[4], uint16_t coef, const uint16_t (&madrs)[64], uint16_t r2804,
            std::vector<uint8_t>& wave, uint32_t wave_mask) {
    auto bits = [&](int word, int low, int count) { return (w[word] >> low) & ((1 << count) - 1); };
    const int tra = bits(0, 9, 7), twt = bits(0, 8, 1), twa = bits(0, 1, 7);
    const int xsel = bits(1, 15, 1), ysel = bits(1, 13, 2), ira = bits(1, 7, 6), iwt = bits(1, 6, 1),
              iwa = bits(1, 1, 5);
    const int table = bits(2, 15, 1), mwt = bits(2, 14, 1), mrd = bits(2, 13, 1), ewt = bits(2, 12, 1),
              ewa = bits(2, 8, 4), adrl = bits(2, 7, 1), frcl = bits(2, 6, 1), shift = bits(2, 4, 2),
              yrl = bits(2, 3, 1), negb = bits(2, 2, 1), zero = bits(2, 1, 1), bsel = bits(2, 0, 1);
    const int nofl = bits(3, 15, 1), masa = bits(3, 9, 6), adreb = bits(3, 8, 1), nxadr = bits(3, 7, 1);

    int32_t inputs = 0;
    if (ira <= 31)
      inputs = mems[ira];
    else if (ira <= 47)
      inputs = mixs[ira - 32];
    else if (ira <= 49)
      inputs = exts[ira - 48] * 256;
    if (iwt) mems[iwa] = pipe[s % 4];

    const int32_t t = temp[(ct + uint32_t(tra)) % 128];
    const int32_t b = zero ? 0 : bsel ? acc : t;
    int64_t yop;
    if (ysel == 0)
      yop = frc;
    else if (ysel == 1)
      yop = floor_div(int16_t(coef), 8);
    else if (ysel == 2)
      yop = floor_div(y, 2048);
    else
      yop = floor_div(y, 16) & 0xFFF;

    int64_t shifted = acc;
    if (shift == 1 || shift == 2) shifted *= 2;
    if (shift <= 1)
      shifted = std::clamp<int64_t>(shifted, -0x800000, 0x7FFFFF);
    else
      shifted = to24(shifted);

    if (twt) temp[(ct + uint32_t(twa)) % 128] = int32_t(shifted);
    if (yrl) y = inputs;
    const int64_t x = xsel ? inputs : t;
    acc = wrap32((negb ? -int64_t(b) : int64_t(b)) + floor_div(x * yop, 4096));
    if (frcl) frc = int32_t(shift == 3 ? shifted & 0xFFF : floor_div(shifted, 2048));

    if ((s % 2 == 1) && (mrd || mwt)) {
      const uint32_t a = uint32_t(madrs[masa]) + (adreb ? uint32_t(adrs) % 4096 : 0) + uint32_t(nxadr);
      const uint32_t ring_words = 8192u << ((r2804 >> 13) & 3);
      const uint32_t word = table ? a % 65536 : (a + ct) % ring_words;
      const uint32_t at = (word * 2 + uint32_t(r2804 & 0xFFF) * 2048) & wave_mask;
      if (mrd) {
        const uint16_t data = uint16_t(wave[at] + 256 * wave[(at + 1) & wave_mask]);
        pipe[(s + 2) % 4] = nofl ? int16_t(data) * 256 : model_float_decode(data);
      }
      if (mwt) {
        const uint16_t data = nofl ? uint16_t(floor_div(shifted, 256)) : model_float_encode(int32_t(shifted));
        wave[at] = uint8_t(data & 0xFF);
        wave[(at + 1) & wave_mask] = uint8_t(data >> 8);
      }
    }
    if (adrl) adrs = int32_t((shift == 3 ? floor_div(shifted, 4096) : floor_div(inputs, 65536)) & 0xFFF);
    if (ewt) efreg[ewa] = int16_t(floor_div(shifted, 256));
  }
};

// ---- Tests on one AICA. ----

// Carries ACC on (its coefficient left at 0): an empty step in its place would
// load ACC from TEMP.
constexpr Step kPass{.ysel = 1, .bsel = 1};

class AicaDsp : public AicaTest {
 protected:
  void step(int n, const Step& s) {
    const auto w = pack(s);
    for (int k = 0; k < 4; k++) {
      w16(0x3400 + 16 * n + 4 * k, w[k]);
      mpro[n][k] = w[k];
    }
  }
  void coef(int n, uint16_t v) {
    w16(0x3000 + 4 * n, v);
    coefs[n] = v;
  }
  void madrs(int n, uint16_t v) {
    w16(0x3200 + 4 * n, v);
    madrss[n] = v;
  }
  uint16_t get16(uint32_t address) const { return uint16_t(wave[address] | wave[address + 1] << 8); }

  // The DSP's registers and the model's made equal, drawn from `bits`.
  template <class Bits>
  void seed_state(Model& m, Bits& bits) {
    auto s24 = [&]() { return to24(bits(24)); };
    for (int i = 0; i < 128; i++) m.temp[i] = aica.dsp.temp[i] = s24();
    for (int i = 0; i < 32; i++) m.mems[i] = aica.dsp.mems[i] = s24();
    for (int i = 0; i < 4; i++) m.pipe[i] = aica.dsp.pipeline[i] = s24();
    for (int i = 0; i < 16; i++) m.efreg[i] = aica.dsp.efreg[i] = int16_t(bits(16));
    m.acc = aica.dsp.acc = int32_t(bits(32));
    m.frc = aica.dsp.frc = to24(bits(13) << 11) >> 11;
    m.y = aica.dsp.y = s24();
    m.adrs = aica.dsp.adrs = int32_t(bits(12));
    m.ct = aica.dsp.mdec_ct = bits(32);
  }
  // The DSP's registers against the model's.
  void expect_state(const Model& m) {
    ASSERT_EQ(aica.dsp.acc, m.acc);
    ASSERT_EQ(aica.dsp.frc, m.frc);
    ASSERT_EQ(aica.dsp.y, m.y);
    ASSERT_EQ(aica.dsp.adrs, m.adrs);
    ASSERT_EQ(aica.dsp.mdec_ct, m.ct);
    ASSERT_TRUE(std::equal(m.temp, m.temp + 128, aica.dsp.temp));
    ASSERT_TRUE(std::equal(m.mems, m.mems + 32, aica.dsp.mems));
    ASSERT_TRUE(std::equal(m.pipe, m.pipe + 4, aica.dsp.pipeline));
    ASSERT_TRUE(std::equal(m.efreg, m.efreg + 16, aica.dsp.efreg));
  }

  uint16_t mpro[128][4] = {};
  uint16_t coefs[128] = {};
  uint16_t madrss[64] = {};
};

TEST_F(AicaDsp, FloatForm) {
  struct Case {
    int32_t value;  // a 24-bit value
    uint16_t word;
    int32_t back;  // the word decoded
  } cases[] = {
      {0x400000, 0x0000, 0x400000},   // the largest exponent step
      {-1, 0xE7FF, -1},               // all ones: no leading one, mantissa kept, inverted
      {0, 0x6000, 0},                 // exponent 12, mantissa 0
      {0x7FFFFF, 0x07FF, 0x7FF800},   // the low 11 bits fall off
      {0x123, 0x6123, 0x123},         // small values are kept as they are
      {0x800, 0x5800, 0x800},         // exponent 11: the leading one is bit 11
      {0x000FFF, 0x5FFF, 0xFFF},      // exponent 11, full mantissa
      {-0x800000, 0x8000, -0x800000}, // the most negative value
      {-0x400001, 0x87FF, -0x400800}, // negative values round down
      {0x00C000, 0x3C00, 0xC000},     // exponent 7: 0x400000 >> 7 plus half of it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aica_float_encode(c.value), c.word) << std::hex << c.value;
    EXPECT_EQ(aica_float_decode(c.word), c.back) << std::hex << c.word;
  }
  // A word of exponent 0-12 comes back from its own decode, and both forms agree with the model.
  for (uint32_t w = 0; w < 0x10000; w++) {
    const int32_t v = aica_float_decode(uint16_t(w));
    ASSERT_EQ(v, model_float_decode(uint16_t(w))) << std::hex << w;
    if (((w >> 11) & 15) <= 12) {
      ASSERT_EQ(aica_float_encode(v), w) << std::hex << w;
    }
  }
  for (int32_t v = -0x800000; v < 0x800000; v += 77) {
    ASSERT_EQ(aica_float_encode(v), model_float_encode(v)) << v;
  }
}

TEST_F(AicaDsp, DecodeDropsRepeatedEmptySteps) {
  EXPECT_EQ(aica.dsp_step_count, 0u);
  step(0, {.twt = 1, .twa = 3});
  step(5, {.ewt = 1, .ewa = 2});
  // 0, the first empty step after it, 5, and the first empty step after that.
  ASSERT_EQ(aica.dsp_step_count, 4u);
  const uint8_t numbers[4] = {0, 1, 5, 6};
  for (int i = 0; i < 4; i++) EXPECT_EQ(aica.dsp_steps[i].step, numbers[i]);
  EXPECT_EQ(aica.dsp_steps[0].twa, 3);
  EXPECT_EQ(aica.dsp_steps[2].ewa, 2);
  // A byte write decodes too.
  w8(0x3400 + 16 * 5 + 8, 0);
  w8(0x3400 + 16 * 5 + 9, 0);
  EXPECT_EQ(aica.dsp_step_count, 2u);
  step(0, {});
  EXPECT_EQ(aica.dsp_step_count, 0u);
  step(127, {.yrl = 1});
  EXPECT_EQ(aica.dsp_step_count, 2u);  // step 0 (empty, first) and 127
  aica.reset(false);
  EXPECT_EQ(aica.dsp_step_count, 0u);
}

TEST_F(AicaDsp, EmptyProgramRunsNothingButTheRingMoves) {
  step(3, {.zero = 1});
  step(3, {});  // all 128 steps empty again
  aica.dsp.acc = 123;
  aica.dsp.temp[0] = 0x1000;
  aica.dsp.frc = 0x800;
  for (int f = 1; f <= 5; f++) {
    frame();
    EXPECT_EQ(aica.dsp.mdec_ct, uint32_t(-f));
  }
  EXPECT_EQ(aica.dsp.acc, 123);  // step 0 would have made it TEMP + TEMP * FRC
}

TEST_F(AicaDsp, MemoryReadReachesMemsTwoStepsLater) {
  w16(0x2804, 1);  // ring base 2048 bytes
  madrs(0, 0x100);
  put16(0x800 + 0x200, 0x1234);
  step(3, {.table = 1, .mrd = 1, .nofl = 1, .masa = 0});
  step(4, {.iwt = 1, .iwa = 1});
  step(5, {.iwt = 1, .iwa = 2});
  aica.dsp.mems[1] = aica.dsp.mems[2] = 77;
  aica.run_dsp();
  EXPECT_EQ(aica.dsp.pipeline[1], 0x123400);
  EXPECT_EQ(aica.dsp.mems[1], 0);  // slot 0: nothing read into it
  EXPECT_EQ(aica.dsp.mems[2], 0x123400);
  // The float form by default.
  step(3, {.table = 1, .mrd = 1, .masa = 0});
  put16(0x800 + 0x200, int16_t(0xE7FF));
  aica.run_dsp();
  EXPECT_EQ(aica.dsp.mems[2], -1);
}

TEST_F(AicaDsp, EvenStepsLeaveMemoryAlone) {
  madrs(0, 0x40);
  for (uint32_t i = 0; i < 0x4000; i++) wave[i] = uint8_t(i * 7 + 1);
  const std::vector<uint8_t> before = wave;
  step(0, kPass);
  step(1, kPass);
  step(2, {.ysel = 1, .table = 1, .mwt = 1, .mrd = 1, .bsel = 1, .masa = 0});
  step(3, kPass);
  step(4, {.iwt = 1, .iwa = 3});
  aica.dsp.acc = 0x123456;
  aica.dsp.pipeline[0] = 55;
  aica.dsp.mems[3] = 1;
  frame();
  EXPECT_EQ(wave, before);
  EXPECT_EQ(aica.dsp.mems[3], 55);  // pipeline slot 0 untouched by step 2's read
  // The same step at 3 writes SHIFTED of the ACC carried from the frame's start, in the float form.
  step(2, kPass);
  step(3, {.ysel = 1, .table = 1, .mwt = 1, .bsel = 1, .masa = 0});
  aica.dsp.acc = 0x123456;
  frame();
  EXPECT_EQ(get16(0x80), aica_float_encode(0x123456));
  EXPECT_EQ(get16(0x80), 0x111A);  // exponent 2: the leading one at bit 20
}

TEST_F(AicaDsp, RingAddressing) {
  // RBL 0: 8192 words; base 0x20 * 2048 bytes. A write at MADRS 0x3005 lands at
  // (0x3005 + MDEC_CT) & 0x1FFF, with TABLE at 0x3005 whatever MDEC_CT.
  w16(0x2804, 0x0020);
  const uint32_t base = 0x20 * 2048;
  madrs(1, 0x3005);
  aica.dsp.acc = 0x7FFF00;
  step(0, kPass);
  step(1, {.ysel = 1, .mwt = 1, .bsel = 1, .nofl = 1, .masa = 1});
  step(2, kPass);
  step(3, {.ysel = 1, .table = 1, .mwt = 1, .bsel = 1, .nofl = 1, .masa = 1});
  aica.dsp.mdec_ct = 2;
  aica.run_dsp();
  EXPECT_EQ(get16(base + 2 * 0x1007), 0x7FFF);
  EXPECT_EQ(get16(base + 2 * 0x3005), 0x7FFF);
  EXPECT_EQ(aica.dsp.mdec_ct, 1u);
  // The ring moves down one word a frame and wraps.
  aica.dsp.acc = 0x111100;
  aica.run_dsp();
  EXPECT_EQ(get16(base + 2 * 0x1006), 0x1111);
  aica.dsp.acc = 0x222200;
  aica.run_dsp();
  aica.dsp.acc = 0x333300;
  aica.dsp.mdec_ct = 0xFFFFFFFF - 0x1004;
  aica.run_dsp();
  EXPECT_EQ(get16(base + 2 * 0x1005), 0x2222);
  EXPECT_EQ(get16(base + 2 * 0x0000), 0x3333);  // (0x3005 - 0x1005) & 0x1FFF
  EXPECT_EQ(get16(base + 2 * 0x3005), 0x3333);  // TABLE: always the same word
  // RBL 3 (65536 words): the ring no longer folds 0x3005 down.
  w16(0x2804, 0x6020);
  aica.dsp.mdec_ct = 0x10005;
  aica.dsp.acc = 0x444400;
  aica.run_dsp();
  EXPECT_EQ(get16(base + 2 * 0x300A), 0x4444);
  EXPECT_NE(get16(base + 2 * 0x100A), 0x4444);
  // ADRS and NXADR add to MADRS; the byte address wraps with the 2 MB mask.
  w16(0x2804, 0x0FFF);  // base 0x7FF800, seen at 0x1FF800
  madrs(2, 0x10);
  aica.dsp.adrs = 0x1003;  // 12 bits count
  step(4, kPass);
  step(5, {.ysel = 1, .table = 1, .mwt = 1, .bsel = 1, .nofl = 1, .masa = 2, .adreb = 1, .nxadr = 1});
  aica.dsp.acc = 0x555500;
  aica.run_dsp();
  EXPECT_EQ(get16((0x7FF800 + 2 * 0x14) & 0x1FFFFF), 0x5555);
}

TEST_F(AicaDsp, MixsToEfregReachesTheOutput) {
  const int16_t sample[6] = {12345, -32768, 32767, 0, -7, 1};
  for (int i = 0; i < 6; i++) put16(0x1000 + 2 * i, sample[i]);
  w16(0x2800, 15);
  ch16(0, 0x04, 0x1000);
  ch16(0, 0x0C, 6);
  ch16(0, 0x20, 0x00F4);  // IMXL 15 into MIXS 4, no direct send
  ch16(0, 0x28, 0x0060);
  ch16(0, 0x00, 0xC200);  // 16-bit, loop, key on
  w16(0x2000 + 4 * 9, 0x0F00);  // EFREG 9 at full level, centre
  // ACC = -MIXS (X times -4096 / 4096), then ACC = -ACC, then EFREG 9 = ACC >> 8.
  coef(0, 0x8000);
  step(0, {.xsel = 1, .ysel = 1, .ira = 36, .zero = 1});
  step(1, {.negb = 1, .bsel = 1});
  step(2, {.ewt = 1, .ewa = 9});
  for (int f = 0; f < 12; f++) {
    int16_t out[2];
    frame(out);
    EXPECT_EQ(aica.dsp.mixs[4], sample[f % 6] * 256) << f;
    EXPECT_EQ(aica.dsp.efreg[9], sample[f % 6]) << f;
    EXPECT_EQ(out[0], sample[f % 6]) << f;
    EXPECT_EQ(out[1], sample[f % 6]) << f;
  }
}

struct Watch : WaveMemory::Watcher {
  void before_read(uint32_t address, uint64_t length) override { reads.push_back({address, length}); }
  void before_write(uint32_t address, uint64_t length) override { writes.push_back({address, length}); }
  std::vector<std::pair<uint32_t, uint64_t>> reads, writes;
};

TEST_F(AicaDsp, WatchedPagesAreToldFirst) {
  Watch watch;
  uint8_t read_set[256] = {}, write_set[256] = {};
  read_set[0x45 >> 3] |= 1 << (0x45 & 7);
  write_set[0x46 >> 3] |= 1 << (0x46 & 7);
  aica.wave.watcher = &watch;
  aica.wave.read_watch = read_set;
  aica.wave.write_watch = write_set;
  w16(0x2804, 0x80);  // base 0x40000
  madrs(0, 0x2800);   // 0x45000
  madrs(1, 0x3008);   // 0x46010
  step(1, {.table = 1, .mrd = 1, .masa = 0});
  step(3, {.table = 1, .mwt = 1, .masa = 1});
  step(5, {.table = 1, .mrd = 1, .masa = 1});  // the write-watched page, not read-watched
  step(7, {.table = 1, .mwt = 1, .masa = 0});
  aica.run_dsp();
  ASSERT_EQ(watch.reads.size(), 1u);
  EXPECT_EQ(watch.reads[0], std::make_pair(0x45000u, uint64_t(2)));
  ASSERT_EQ(watch.writes.size(), 1u);
  EXPECT_EQ(watch.writes[0], std::make_pair(0x46010u, uint64_t(2)));
  aica.wave.read_watch = aica.wave.write_watch = nullptr;
  aica.wave.watcher = nullptr;
}

// A comb filter and an allpass on a short burst, as a reverb would: the
// echoes outlast the burst. The model runs beside it from the same words.
TEST_F(AicaDsp, ReverbAgainstModel) {
  std::vector<int16_t> burst(64);
  for (int i = 0; i < 64; i++) burst[i] = int16_t((i * 2654435761u) >> 16);
  for (int i = 0; i < 64; i++) put16(0x1000 + 2 * i, burst[i]);
  w16(0x2800, 15);
  ch16(0, 0x04, 0x1000);
  ch16(0, 0x0C, 64);
  ch16(0, 0x20, 0x00F0);  // IMXL 15 into MIXS 0
  ch16(0, 0x28, 0x0060);
  ch16(0, 0x00, 0xC000);  // 16-bit, no loop, key on
  w16(0x2000 + 4 * 0, 0x0F1F);  // EFREG 0: left only
  w16(0x2000 + 4 * 1, 0x0F0F);  // EFREG 1: right only
  w16(0x2804, 0x0010);          // ring of 8192 words at 0x8000
  madrs(0, 0);                  // comb in
  madrs(1, 37);                 // comb out, 37 frames later
  madrs(2, 50);                 // allpass in
  madrs(3, 50 + 23);            // allpass out
  madrs(4, 0x100);              // a table word
  coef(0, 0x4000);              // 0.5
  coef(4, 0x6000);              // 0.75 feedback
  coef(6, 0xC000);              // -0.5
  coef(7, 0x7FF8);              // about 1
  coef(8, 0x4000);              // 0.5
  step(0, {.xsel = 1, .ysel = 1, .ira = 32, .zero = 1});  // ACC = input / 2
  step(1, {.ysel = 1, .mrd = 1, .bsel = 1, .masa = 1});   // comb tap, float form
  step(2, {.ysel = 1, .bsel = 1});
  step(3, {.ysel = 1, .iwt = 1, .iwa = 0, .mrd = 1, .bsel = 1, .masa = 3});  // MEMS 0 = comb tap
  step(4, {.xsel = 1, .ysel = 1, .ira = 0, .bsel = 1});                                 // + 0.75 tap
  step(5, {.twt = 1, .twa = 5, .ysel = 1, .iwt = 1, .iwa = 1, .mwt = 1, .bsel = 1, .masa = 0});
  step(6, {.tra = 5, .xsel = 1, .ysel = 1, .ira = 1});  // w = comb out - 0.5 allpass tap
  step(7, {.twt = 1, .twa = 7, .xsel = 1, .ysel = 1, .ira = 1, .mwt = 1, .zero = 1, .masa = 2});
  step(8, {.tra = 7, .ysel = 1, .bsel = 1});  // y = tap + 0.5 w
  step(9, {.ysel = 1, .ewt = 1, .ewa = 0, .bsel = 1});
  step(10, {.ysel = 1, .ewt = 1, .ewa = 1, .shift = 1, .bsel = 1});
  step(11, {.ira = 32, .yrl = 1, .bsel = 1});
  step(12, {.xsel = 1, .ysel = 2, .ira = 0, .adrl = 1, .frcl = 1, .shift = 3, .zero = 1});
  step(13, {.table = 1, .mrd = 1, .bsel = 1, .masa = 4, .adreb = 1, .nxadr = 1});
  step(14, {.ewt = 1, .ewa = 2, .shift = 2, .zero = 1});
  step(15, {.xsel = 1, .ysel = 3, .ira = 2, .iwt = 1, .iwa = 2, .negb = 1, .bsel = 1});
  step(16, {.ewt = 1, .ewa = 3, .shift = 3});
  // The ring cleared with the float form's 0 (a zero word stands for 0x400000).
  for (int i = 0; i < 8192; i++) put16(0x8000 + 2 * i, 0x6000);
  std::vector<uint8_t> model_wave = wave;
  Model m;

  int64_t tail = 0;
  for (int f = 0; f < 300; f++) {
    int16_t out[2];
    frame(out);
    m.mixs[0] = f < 64 ? burst[f] * 256 : 0;
    ASSERT_EQ(aica.dsp.mixs[0], m.mixs[0]) << f;
    m.frame(mpro, coefs, madrss, 0x0010, model_wave, 0x1FFFFF);
    for (int j = 0; j < 4; j++) ASSERT_EQ(aica.dsp.efreg[j], m.efreg[j]) << "frame " << f << " EFREG " << j;
    // Full level, one side each, master volume 15: the output is EFREG itself.
    ASSERT_EQ(out[0], m.efreg[0]) << f;
    ASSERT_EQ(out[1], m.efreg[1]) << f;
    if (f >= 200) tail += std::abs(out[0]);
  }
  EXPECT_GT(tail, 0);
  EXPECT_EQ(wave, model_wave);
  expect_state(m);
}

// Random programs, coefficients, addresses, rings and states, frame by frame.
TEST_F(AicaDsp, RandomProgramsAgainstModel) {
  std::mt19937_64 rng(0xD5B);
  auto bits = [&](int n) { return uint32_t(rng() & ((uint64_t(1) << n) - 1)); };
  for (size_t i = 0; i < wave.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&wave[i], &v, 8);
  }
  std::vector<uint8_t> model_wave = wave;
  for (int program = 0; program < 40; program++) {
    const bool big = program & 1;
    const uint16_t r2804 = uint16_t(bits(16) & 0x6FFF);
    w16(0x2800, big ? 0x200 : 0);
    w16(0x2804, r2804);
    const int length = 1 + int(bits(7));
    for (int n = 0; n < 128; n++) {
      Step empty;
      step(n, empty);
      if (n < length && bits(2) != 0) {
        for (int k = 0; k < 4; k++) {
          mpro[n][k] = uint16_t(bits(16));
          w16(0x3400 + 16 * n + 4 * k, mpro[n][k]);
        }
      }
      coef(n, uint16_t(bits(16)));
    }
    for (int n = 0; n < 64; n++) madrs(n, uint16_t(bits(16)));

    Model m;
    seed_state(m, bits);
    for (int f = 0; f < 8; f++) {
      if (f == 4) {  // coefficients and addresses changed under the running program
        for (int k = 0; k < 8; k++) {
          coef(int(bits(7)), uint16_t(bits(16)));
          madrs(int(bits(6)), uint16_t(bits(16)));
        }
      }
      for (int i = 0; i < 16; i++) m.mixs[i] = aica.dsp.mixs[i] = to24(bits(20) << 4);
      for (int i = 0; i < 2; i++) m.exts[i] = aica.dsp.exts[i] = int16_t(bits(16));
      aica.run_dsp();
      m.frame(mpro, coefs, madrss, r2804, model_wave, big ? 0x7FFFFF : 0x1FFFFF);
      SCOPED_TRACE(testing::Message() << "program " << program << " frame " << f);
      ASSERT_NO_FATAL_FAILURE(expect_state(m));
    }
    ASSERT_TRUE(wave == model_wave) << "program " << program;
  }
}

// The program runs as host code where it can: across program words rewritten
// between frames (new code), coefficients and addresses rewritten (the same
// code reading them), frames whose ring reaches a watched page (the plain
// loop, which tells the watcher), rings that wrap at the end of wave RAM (the
// plain loop too) and host code switched off and on again,
// every frame matches the model.
TEST_F(AicaDsp, HostCodeAcrossProgramWritesAndWatchedFrames) {
  std::mt19937_64 rng(0x47);
  auto bits = [&](int n) { return uint32_t(rng() & ((uint64_t(1) << n) - 1)); };
  for (size_t i = 0; i < wave.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&wave[i], &v, 8);
  }
  std::vector<uint8_t> model_wave = wave;
  Watch watch;
  uint8_t read_set[256] = {}, write_set[256] = {};
  aica.wave.watcher = &watch;
  auto random_step = [&](int n) {
    for (int k = 0; k < 4; k++) {
      mpro[n][k] = uint16_t(bits(16));
      w16(0x3400 + 16 * n + 4 * k, mpro[n][k]);
    }
  };
  for (int program = 0; program < 24; program++) {
    // Every fourth program a ring of 64K words from near the top of 2 MB, which
    // wraps: those run the plain loop throughout.
    const bool wraps = program % 4 == 3;
    const uint16_t r2804 = uint16_t(wraps ? 0x6000 | (0x3F8 + bits(3)) : bits(16) & 0x61FF);
    w16(0x2800, 0);
    w16(0x2804, r2804);
    const int length = 2 + int(bits(7) % 127);
    for (int n = 0; n < 128; n++) {
      step(n, Step{});
      // Many steps without effect of their own: ACC alone, read or not by the next.
      if (n < length && bits(1)) {
        random_step(n);
        if (bits(1)) {
          Step pure{.tra = bits(7), .xsel = bits(1), .ysel = bits(2), .ira = bits(6), .shift = bits(2),
                    .negb = bits(1), .zero = bits(1), .bsel = bits(1)};
          step(n, pure);
        }
      }
      coef(n, uint16_t(bits(16)));
    }
    for (int n = 0; n < 64; n++) madrs(n, uint16_t(bits(16)));
    Model m;
    seed_state(m, bits);
    for (int f = 0; f < 8; f++) {
      SCOPED_TRACE(testing::Message() << "program " << program << " frame " << f);
      if (f == 2 || f == 6) {
        for (int k = 0; k < 3; k++) random_step(int(bits(7)) % length);
      }
      if (f == 3) {
        for (int k = 0; k < 8; k++) {
          coef(int(bits(7)), uint16_t(bits(16)));
          madrs(int(bits(6)), uint16_t(bits(16)));
        }
      }
      aica.dsp_translate = f != 7;
      // Frame 5: a page of the ring watched for reads and one for writes.
      const uint32_t ring_base = (r2804 & 0xFFF) * 2048u;
      const uint32_t read_page = ((ring_base >> 12) + bits(4)) & 511, write_page = ((ring_base >> 12) + bits(4)) & 511;
      std::memset(read_set, 0, sizeof read_set);
      std::memset(write_set, 0, sizeof write_set);
      read_set[read_page >> 3] |= uint8_t(1 << (read_page & 7));
      write_set[write_page >> 3] |= uint8_t(1 << (write_page & 7));
      aica.wave.read_watch = f == 5 ? read_set : nullptr;
      aica.wave.write_watch = f == 5 ? write_set : nullptr;
      watch.reads.clear();
      watch.writes.clear();
      for (int i = 0; i < 16; i++) m.mixs[i] = aica.dsp.mixs[i] = to24(bits(20) << 4);
      for (int i = 0; i < 2; i++) m.exts[i] = aica.dsp.exts[i] = int16_t(bits(16));
      aica.run_dsp();
      m.frame(mpro, coefs, madrss, r2804, model_wave, 0x1FFFFF);
      if (f < 5 && !wraps && aica.dsp_step_count != 0) {
        ASSERT_FALSE(aica.dsp_code_stale);  // the frame ran as host code made for this program
      }
      for (const auto& [address, length] : watch.reads) ASSERT_EQ(address >> 12, read_page);
      for (const auto& [address, length] : watch.writes) ASSERT_EQ(address >> 12, write_page);
      ASSERT_NO_FATAL_FAILURE(expect_state(m));
      ASSERT_TRUE(wave == model_wave);
    }
  }
  aica.wave.read_watch = aica.wave.write_watch = nullptr;
  aica.wave.watcher = nullptr;
}

// A frame whose ring reaches a watched page, at either end of the ring, runs
// the plain loop and tells the watcher; pages just outside leave the host code
// running.
TEST_F(AicaDsp, WatchedRingPagesAtTheRingsEnds) {
  struct Case {
    uint16_t madrs;
    bool write;
    uint32_t page;  // watched
    bool told;
  } cases[] = {
      {0, false, 0x40, true},      // the first page
      {8191, false, 0x43, true},   // the last
      {8191, true, 0x43, true},    // written
      {8191, false, 0x44, false},  // the page after the ring
      {0, true, 0x3F, false},      // the page before
  };
  Watch watch;
  aica.wave.watcher = &watch;
  w16(0x2804, 0x0080);  // 8192 words at 0x40000: pages 0x40-0x43
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "MADRS " << c.madrs << " page " << c.page);
    uint8_t set[256] = {};
    set[c.page >> 3] = uint8_t(1 << (c.page & 7));
    aica.wave.read_watch = c.write ? nullptr : set;
    aica.wave.write_watch = c.write ? set : nullptr;
    madrs(0, c.madrs);
    step(1, {.ysel = 1, .mwt = c.write, .mrd = !c.write, .bsel = 1, .masa = 0});
    watch.reads.clear();
    watch.writes.clear();
    aica.dsp.mdec_ct = 0;
    aica.run_dsp();
    EXPECT_EQ((c.write ? watch.writes : watch.reads).size(), c.told ? 1u : 0u);
    EXPECT_EQ(aica.dsp_code_stale, c.told);  // host code made and run only where no page was told
  }
  aica.wave.read_watch = aica.wave.write_watch = nullptr;
  aica.wave.watcher = nullptr;
}

// ---- On the sound board. ----

struct Board {
  explicit Board(unsigned index = 0)
      : wave(SoundBoard::kWaveRamSize, 0), board(std::make_unique<SoundBoard>(index, 44100, wave.data(), nullptr)) {}
  void reg16(uint32_t offset, uint32_t value) { board->host_write(0x700000 + offset, 2, value); }
  std::vector<uint8_t> wave;
  std::unique_ptr<SoundBoard> board;
};

TEST(AicaDspBoard, OptionBoardOutputAsExternalInput) {
  Board main_board, option(1);
  main_board.board->partner = option.board.get();
  option.board->samples = {1000, -2000, 300, 400};  // two frames made ahead
  SoundBoard& m = *main_board.board;
  main_board.reg16(0x2800, 15);
  main_board.reg16(0x2000 + 4 * 0, 0x0F1F);  // EFREG 0 left only
  main_board.reg16(0x2000 + 4 * 1, 0x0F0F);  // EFREG 1 right only
  // ACC = -(EXTS << 8), then ACC = -ACC, then EFREG = ACC >> 8; for both inputs.
  main_board.reg16(0x3000, 0x8000);
  main_board.reg16(0x3000 + 4 * 2, 0x8000);
  const Step steps[5] = {{.xsel = 1, .ysel = 1, .ira = 48, .zero = 1},
                         {.negb = 1, .bsel = 1},
                         {.xsel = 1, .ysel = 1, .ira = 49, .ewt = 1, .ewa = 0, .zero = 1},
                         {.negb = 1, .bsel = 1},
                         {.ewt = 1, .ewa = 1}};
  for (int n = 0; n < 5; n++) {
    const auto w = pack(steps[n]);
    for (int k = 0; k < 4; k++) main_board.reg16(0x3400 + 16 * n + 4 * k, w[k]);
  }
  for (int f = 0; f < 3; f++) m.run(1);
  ASSERT_EQ(m.samples.size(), 6u);
  EXPECT_EQ(m.samples[0], 1000);
  EXPECT_EQ(m.samples[1], -2000);
  EXPECT_EQ(m.samples[2], 300);
  EXPECT_EQ(m.samples[3], 400);
  EXPECT_EQ(m.samples[4], 0);  // the option board has not made frame 2: both inputs 0
  EXPECT_EQ(m.samples[5], 0);
}

TEST(AicaDspBoard, StateLoadDecodesTheProgram) {
  Board a;
  a.reg16(0x2800, 15);
  a.reg16(0x2000, 0x0F00);
  a.reg16(0x2804, 0x0004);
  a.reg16(0x3200, 5);
  a.reg16(0x3000 + 4 * 2, 0xC000);
  for (int i = 0x2000; i < 0x6000; i++) a.wave[i] = uint8_t(i * 37);
  // Ring words read into MEMS 0 move ACC and EFREG 0 every frame.
  const Step steps[5] = {{.tra = 1, .twt = 1, .twa = 2, .ysel = 1, .bsel = 1},
                         {.ysel = 1, .mwt = 1, .mrd = 1, .bsel = 1, .masa = 0},
                         {.tra = 2, .xsel = 1, .ysel = 1, .ira = 0},
                         {.ysel = 1, .iwt = 1, .iwa = 0, .bsel = 1},
                         {.ysel = 1, .ewt = 1, .ewa = 0, .bsel = 1}};
  for (int n = 0; n < 5; n++) {
    const auto w = pack(steps[n]);
    for (int k = 0; k < 4; k++) a.reg16(0x3400 + 16 * n + 4 * k, w[k]);
  }
  a.board->aica.dsp.temp[1] = 0x7654;
  a.board->aica.dsp.acc = 0x300000;
  for (int f = 0; f < 10; f++) a.board->run(1);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StateStream out(file, StateStream::writing);
    ASSERT_TRUE(a.board->save_state(out));
    out.file = nullptr;
  }
  Board b;
  b.wave = a.wave;
  rewind(file);
  {
    StateStream in(file, StateStream::reading);
    ASSERT_TRUE(b.board->load_state(in));
  }
  EXPECT_EQ(b.board->aica.dsp_step_count, a.board->aica.dsp_step_count);
  EXPECT_EQ(std::memcmp(&b.board->aica.dsp, &a.board->aica.dsp, sizeof(AicaDspState)), 0);
  a.board->samples.clear();
  for (int f = 0; f < 20; f++) {
    a.board->run(1);
    b.board->run(1);
  }
  EXPECT_EQ(b.board->samples, a.board->samples);
  EXPECT_EQ(b.wave, a.wave);
  EXPECT_TRUE(std::any_of(a.board->samples.begin(), a.board->samples.end(), [](int16_t s) { return s != 0; }));
}

}  // namespace
}  // namespace vesk::test
