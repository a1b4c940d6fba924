// The AICA's channels and output mix against goldens worked out here from the
// chip's formulas and tables: sample formats, pitch and interpolation, loops,
// envelopes, LFOs, the filter, sends, pans and the master volume.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "aica_test_util.h"

namespace vesk::test {
namespace {

// One send step: t in 3 dB steps, silent above 27.
int64_t send_ref(int64_t x, int t) { return (t >> 1) > 13 ? 0 : (x * (4 - (t & 1))) >> ((t >> 1) + 2); }

int16_t master_ref(int64_t sum, int mvol) {
  const int64_t g = (mvol & 1) ? 4 : 3;
  const int s = (((mvol >> 1) & 7) ^ 7) + 6;
  return int16_t(std::clamp<int64_t>((sum * g) >> s, -32768, 32767));
}

int pan_left(int p) { return p < 16 ? (p == 15 ? 32 : p) : 0; }
int pan_right(int p) { return p < 16 ? 0 : (p == 31 ? 32 : p - 16); }

// The ADPCM decoder step, as the chip describes it.
int32_t adpcm_ref(int nibble, int32_t value, int32_t& step) {
  static const int m[8] = {230, 230, 230, 230, 307, 409, 512, 614};
  const int k = nibble & 7;
  const int64_t d = int64_t(step) * (2 * k + 1) > 0x3FFFF ? 0x7FFF : int64_t(step) * (2 * k + 1) / 8;
  int64_t next = int64_t(step) * m[k] > 0x6000FF ? 0x6000 : int64_t(step) * m[k] / 256;
  step = int32_t(std::max<int64_t>(next, 127));
  const int64_t v = (nibble & 8) ? value - d : value + d;
  return int32_t(std::clamp<int64_t>(v, -32768, 32767));
}

class AicaChannels : public AicaTest {
 protected:
  // A channel with no envelope, no filter and full direct send at the centre:
  // its output is its sample as it is.
  void plain_channel(int n, uint32_t sa, uint32_t pcms, bool loop, uint32_t lsa, uint32_t lea) {
    ch16(n, 0x04, sa & 0xFFFF);
    ch16(n, 0x08, lsa);
    ch16(n, 0x0C, lea);
    ch16(n, 0x24, 0x0F00);
    ch16(n, 0x28, 0x0060);  // VOFF, LPOFF, TL 0
    control[n] = (loop ? 0x200 : 0) | pcms << 7 | ((sa >> 16) & 0x7F);
    ch16(n, 0x00, control[n]);
  }
  void key_on(int n) { ch16(n, 0x00, 0xC000 | control[n]); }
  void key_off(int n) { ch16(n, 0x00, 0x8000 | control[n]); }
  std::vector<int16_t> run(int count, int side = 0) {
    std::vector<int16_t> out;
    for (int i = 0; i < count; i++) {
      int16_t pair[2];
      frame(pair);
      out.push_back(pair[side]);
    }
    return out;
  }
  uint32_t control[64] = {};
};

TEST_F(AicaChannels, SixteenBitAtUnityGainLoops) {
  const int16_t sample[8] = {1000, -2000, 32767, -32768, 5, -5, 12345, 0};
  for (int i = 0; i < 8; i++) put16(0x1000 + 2 * i, sample[i]);
  w16(0x2800, 15);
  plain_channel(0, 0x1001, 0, true, 0, 8);  // SA bit 0 does not count for 16-bit samples
  key_on(0);
  for (int f = 0; f < 20; f++) {
    int16_t pair[2];
    frame(pair);
    EXPECT_EQ(pair[0], sample[f % 8]) << "frame " << f;
    EXPECT_EQ(pair[1], sample[f % 8]) << "frame " << f;
    EXPECT_EQ(bool(aica.channels[0].loop_end), f >= 7) << "frame " << f;
  }
}

TEST_F(AicaChannels, MemorySizeMasksSampleAddresses) {
  put16(0x300000, 1111);
  put16(0x100000, 2222);
  plain_channel(0, 0x300000, 0, true, 0, 1);
  w16(0x2800, 15);  // 2 MB: 0x300000 is 0x100000
  key_on(0);
  EXPECT_EQ(run(2), (std::vector<int16_t>{2222, 2222}));
  w16(0x2800, 0x200 | 15);  // 8 MB
  key_off(0);
  key_on(0);
  EXPECT_EQ(run(2), (std::vector<int16_t>{1111, 1111}));
}

TEST_F(AicaChannels, ShortLoopAndItsEnd) {
  const int16_t sample[6] = {100, 200, 300, 400, 500, 600};
  for (int i = 0; i < 6; i++) put16(0x2000 + 2 * i, sample[i]);
  w16(0x2800, 15);
  plain_channel(0, 0x2000, 0, true, 0, 4);
  plain_channel(1, 0x2000, 0, false, 0, 4);
  ch16(1, 0x24, 0x0F1F);  // channel 1 on the left only: pan 31
  ch16(0, 0x24, 0x0F0F);  // channel 0 on the right only: pan 15
  key_on(0);
  const std::vector<int16_t> looped = run(10, 1);
  EXPECT_EQ(looped, (std::vector<int16_t>{100, 200, 300, 400, 100, 200, 300, 400, 100, 200}));
  key_on(1);
  EXPECT_EQ(run(6, 0), (std::vector<int16_t>{100, 200, 300, 400, 0, 0}));
  EXPECT_EQ(aica.channels[1].level, 0x1FFFu);
  EXPECT_EQ(aica.channels[1].state, 3);
  EXPECT_FALSE(aica.channels[1].playing);
  EXPECT_TRUE(aica.channels[1].loop_end);
}

TEST_F(AicaChannels, HalfSpeedInterpolates) {
  const int16_t sample[8] = {0, 1000, -1000, 3001, 32767, -32768, 7, -7};
  for (int i = 0; i < 8; i++) put16(0x4000 + 2 * i, sample[i]);
  w16(0x2800, 15);
  plain_channel(0, 0x4000, 0, true, 0, 8);
  ch16(0, 0x18, 0xF << 11);  // OCT -1, FNS 0: half a sample a frame
  key_on(0);
  for (int f = 0; f < 24; f++) {
    const int p = (f / 2) % 8, next = (p + 1) % 8;
    const int32_t w = (f & 1) ? 0x2000 : 0;
    const int64_t x = int64_t((w * sample[next] + (0x4000 - w) * sample[p]) >> 14) * 16;
    int16_t pair[2];
    frame(pair);
    EXPECT_EQ(pair[0], master_ref(send_ref(x, 0), 15)) << "frame " << f;
  }
}

TEST_F(AicaChannels, PitchFromOctaveAndFrequencyNumber) {
  struct Case {
    uint32_t oct, fns;
  } cases[] = {{0, 0}, {0xF, 0}, {1, 0x200}, {0x8, 0x3FF}, {7, 0x3FF}, {0xC, 0x155}};
  for (const Case& c : cases) {
    aica.reset(true);
    plain_channel(0, 0, 0, true, 0, 0xFFFF);
    ch16(0, 0x18, c.oct << 11 | c.fns);
    key_on(0);
    frames(3);
    const int oct = int(c.oct ^ 8) - 8;
    const uint64_t advance = uint64_t(0x400 | c.fns) << (oct + 8);
    const uint64_t total = 3 * advance;
    EXPECT_EQ(aica.channels[0].position, uint32_t(total >> 18)) << c.oct << " " << c.fns;
    EXPECT_EQ(aica.channels[0].phase, uint32_t(total & 0x3FFFF)) << c.oct << " " << c.fns;
  }
}

TEST_F(AicaChannels, EightBitSamples) {
  const int8_t sample[5] = {1, -1, 127, -128, 64};
  for (int i = 0; i < 5; i++) wave[0x10003 + i] = uint8_t(sample[i]);
  w16(0x2800, 15);
  plain_channel(0, 0x10003, 1, true, 1, 5);  // loops over 1-4
  key_on(0);
  const std::vector<int16_t> out = run(9);
  const int order[9] = {0, 1, 2, 3, 4, 1, 2, 3, 4};
  for (int f = 0; f < 9; f++) EXPECT_EQ(out[f], sample[order[f]] * 256) << "frame " << f;
}

TEST_F(AicaChannels, AdpcmLoopForms) {
  const uint8_t bytes[4] = {0x71, 0x3F, 0x08, 0xC5};
  for (int i = 0; i < 4; i++) wave[0x6000 + i] = bytes[i];
  auto nibble = [&](int p) { return (bytes[p / 2] >> ((p & 1) * 4)) & 0xF; };
  w16(0x2800, 15);

  // Long stream (PCMS 3), LSA 2, LEA 7 (taken as 8): the decoder runs on.
  {
    plain_channel(0, 0x6000, 3, true, 2, 7);
    key_on(0);
    const std::vector<int16_t> out = run(20);
    int32_t value = 0, step = 127;
    std::vector<int16_t> expected;
    for (int f = 0, p = 0; f < 20; f++) {
      value = adpcm_ref(nibble(p), value, step);
      expected.push_back(int16_t(value));
      p = p + 1 >= 8 ? 2 : p + 1;
    }
    EXPECT_EQ(out, expected);
  }
  // PCMS 2, LSA 2, LEA 8: every pass from the loop start replays the first one.
  aica.reset(true);
  w16(0x2800, 15);
  plain_channel(0, 0x6000, 2, true, 2, 8);
  key_on(0);
  const std::vector<int16_t> out = run(20);
  std::vector<int16_t> first;
  int32_t value = 0, step = 127;
  for (int p = 0; p < 8; p++) {
    value = adpcm_ref(nibble(p), value, step);
    first.push_back(int16_t(value));
  }
  for (int f = 0, p = 0; f < 20; f++) {
    EXPECT_EQ(out[f], first[p]) << "frame " << f;
    p = p + 1 >= 8 ? 2 : p + 1;
  }
}

TEST_F(AicaChannels, AdpcmStepLimits) {
  int32_t step = 127;
  EXPECT_EQ(Aica::adpcm_step(0, 0, step), 127 / 8);
  EXPECT_EQ(step, 127);  // never below 127
  step = 0x6000;
  EXPECT_EQ(Aica::adpcm_step(7, 30000, step), 32767);  // 0x6000 * 15 > 0x3FFFF: 0x7FFF, clipped
  EXPECT_EQ(step, 0x6000);
  step = 1000;
  EXPECT_EQ(Aica::adpcm_step(0xC, -100, step), -100 - 1000 * 9 / 8);
  EXPECT_EQ(step, 1000 * 307 / 256);
}

TEST_F(AicaChannels, DirectSendLevelsAndPans) {
  for (int i = 0; i < 64; i++) put16(0x8000 + 2 * i, 16000);
  struct Case {
    uint32_t disdl, dipan;
  } cases[] = {{15, 0}, {15, 15}, {15, 31}, {15, 16}, {15, 5}, {15, 20}, {13, 3},
               {8, 14}, {1, 0},   {1, 14},  {0, 0},   {14, 1}, {10, 30}};
  const int64_t x = 16000 * 16;
  for (const Case& c : cases) {
    aica.reset(true);
    w16(0x2800, 15);
    plain_channel(0, 0x8000, 0, true, 0, 64);
    ch16(0, 0x24, c.disdl << 8 | c.dipan);
    key_on(0);
    int16_t pair[2];
    frame(pair);
    int64_t left = 0, right = 0;
    if (c.disdl != 0) {
      const int k = 15 - int(c.disdl);
      left = send_ref(x, k + pan_left(int(c.dipan)));
      right = send_ref(x, k + pan_right(int(c.dipan)));
    }
    EXPECT_EQ(pair[0], master_ref(left, 15)) << c.disdl << "/" << c.dipan;
    EXPECT_EQ(pair[1], master_ref(right, 15)) << c.disdl << "/" << c.dipan;
  }
  // The edges by name: pan 15 silences the left, 31 the right; MONO ignores pans.
  aica.reset(true);
  w16(0x2800, 15);
  plain_channel(0, 0x8000, 0, true, 0, 64);
  ch16(0, 0x24, 0x0F0F);
  key_on(0);
  int16_t pair[2];
  frame(pair);
  EXPECT_EQ(pair[0], 0);
  EXPECT_EQ(pair[1], 16000);
  w16(0x2800, 0x800F);
  frame(pair);
  EXPECT_EQ(pair[0], 16000);
  EXPECT_EQ(pair[1], 16000);
}

TEST_F(AicaChannels, MasterVolumeAndClipping) {
  for (int i = 0; i < 16; i++) put16(0x8000 + 2 * i, 30000);
  for (int i = 0; i < 16; i++) put16(0x9000 + 2 * i, -30000);
  for (int mvol = 0; mvol < 16; mvol++) {
    aica.reset(true);
    w16(0x2800, uint32_t(mvol));
    plain_channel(0, 0x8000, 0, true, 0, 16);
    plain_channel(1, 0x8000, 0, true, 0, 16);
    plain_channel(2, 0x9000, 0, true, 0, 16);
    ch16(2, 0x24, 0x0F1F);  // left only
    ch16(0, 0x24, 0x0F0F);  // right only
    key_on(0);
    key_on(1);
    key_on(2);
    int16_t pair[2];
    frame(pair);
    const int64_t x = 30000 * 16;
    EXPECT_EQ(pair[0], master_ref(x - x, mvol)) << mvol;
    EXPECT_EQ(pair[1], master_ref(2 * x, mvol)) << mvol;
  }
  EXPECT_EQ(master_ref(2 * 30000 * 16, 15), 32767);  // the last case clipped
}

TEST_F(AicaChannels, AttackRateZeroStaysQuiet) {
  for (int i = 0; i < 16; i++) put16(0x8000 + 2 * i, 20000);
  w16(0x2800, 15);
  plain_channel(0, 0x8000, 0, true, 0, 16);
  ch16(0, 0x28, 0x0020);  // envelope on, TL 0, AR 0
  ch16(0, 0x14, 0x001F);  // RR 31
  key_on(0);
  w16(0x280C, 0);
  const int64_t x = 20000 * 16;
  const int64_t quiet = (x * (128 - (0x280 & 63))) >> (0x280 / 64 + 7);
  for (int f = 0; f < 300; f++) {
    int16_t pair[2];
    frame(pair);
    ASSERT_EQ(pair[0], master_ref(quiet, 15)) << "frame " << f;
  }
  EXPECT_EQ(peek16(0x2810) & 0x1FFF, 0x280u);
  key_off(0);
  frames(400);
  EXPECT_EQ(aica.channels[0].level, 0x1FFFu);
}

// Attack at rate 31 (effective 60), TL 16, then decay 2 at rate 31 climbing 8 a
// step on even sample counts until the level passes 959.
TEST_F(AicaChannels, EnvelopeAttackAndDecayToTheEnd) {
  for (int i = 0; i < 16; i++) put16(0x8000 + 2 * i, 20000);
  w16(0x2800, 15);
  plain_channel(0, 0x8000, 0, true, 0, 16);
  ch16(0, 0x28, 0x1020);            // TL 16, envelope on
  ch16(0, 0x10, 31 << 11 | 31);     // D2R 31, D1R 0, AR 31
  ch16(0, 0x14, 0x3C00);            // KRS 15, DL 0
  frames(5);                        // the sample counter is not 0 at key-on
  key_on(0);
  uint32_t level = 0x280, state = 0;
  uint32_t n = 5;
  const int64_t x = 20000 * 16;
  int ended_at = -1;
  for (int f = 0; f < 400; f++, n++) {
    int16_t pair[2];
    frame(pair);
    if (level == 0x1FFF) {
      ASSERT_EQ(pair[0], 0);
      continue;
    }
    const uint32_t a = level + 16 * 4;
    const int64_t y = a > 959 ? 0 : (x * (128 - (a & 63))) >> (a / 64 + 7);
    ASSERT_EQ(pair[0], master_ref(y, 15)) << "frame " << f;
    if ((n & 1) == 0) {
      if (state == 0) {
        if (level != 0) level = level - (level >> 1) - 1;  // A[48..51] are all 1
        if (level == 0) state = 1;
      } else {
        level += 8;  // D[48..51] are all 8
      }
    }
    if (state == 1) state = 2;  // DL 0
    if (state != 0 && level > 959) {
      level = 0x1FFF;
      ended_at = f;
    }
    ASSERT_EQ(aica.channels[0].level, level) << "frame " << f;
  }
  EXPECT_GT(ended_at, 100);
  EXPECT_EQ(aica.channels[0].state, 3);
}

// The slow rates: a step only where the rate's pattern has a bit.
TEST_F(AicaChannels, SlowEnvelopeRateTiming) {
  plain_channel(0, 0x8000, 0, true, 0, 16);
  ch16(0, 0x28, 0x0060);
  ch16(0, 0x14, 0x4000 | 5 << 10 | 5);  // LPSLNK keeps the attack going, KRS 5, RR 5
  ch16(0, 0x18, 2 << 11 | 0x200);       // OCT 2, FNS bit 9
  ch16(0, 0x10, 9);                     // AR 9
  ch16(0, 0x08, 0xFFFF);                // LSA beyond the sample: attack lasts
  ch16(0, 0x0C, 0xFFFF);
  key_on(0);
  // o = 2 * 9 + 2 * (5 + 2) + 1 = 33: s = 12 - 8 = 4, pattern row (32 & 3) = 0.
  const int o = 33, s = 12 - ((o - 1) >> 2);
  uint32_t level = 0x280;
  for (uint32_t n = 0; n < 2000; n++) {
    frame();
    if ((n & ((1u << s) - 1)) == 0 && ((0xFFFDDDD5u >> (((o - 1) & 3) * 8 + ((n >> s) & 7))) & 1) && level)
      level = level - (level >> 4) - 1;
    ASSERT_EQ(aica.channels[0].level, level) << "n " << n;
  }
  EXPECT_EQ(aica.channels[0].state, 0);
}

TEST_F(AicaChannels, AmplitudeLfoSaw) {
  for (int i = 0; i < 16; i++) put16(0x8000 + 2 * i, 20000);
  w16(0x2800, 15);
  plain_channel(0, 0x8000, 0, true, 0, 16);
  ch16(0, 0x28, 0x0020);
  ch16(0, 0x1C, 31 << 10 | 0 << 3 | 7);  // LFOF 31, saw, ALFOS 7
  key_on(0);
  const int64_t x = 20000 * 16;
  uint32_t p = 0;
  for (int f = 0; f < 300; f++) {
    const uint32_t a = 0x280 + (p >> 24);
    const int64_t y = a > 959 ? 0 : (x * (128 - (a & 63))) >> (a / 64 + 7);
    int16_t pair[2];
    frame(pair);
    ASSERT_EQ(pair[0], master_ref(y, 15)) << "frame " << f;
    p += 16777216;
  }
}

TEST_F(AicaChannels, PitchLfoSquare) {
  plain_channel(0, 0, 0, true, 0, 0xFFFF);
  ch16(0, 0x18, 0x155);
  ch16(0, 0x1C, 31 << 10 | 1 << 8 | 6 << 5);  // LFOF 31, square, PLFOS 6: turns over every 128 frames
  key_on(0);
  uint64_t total = 0;
  int32_t lfo = 0;
  for (int f = 0; f < 300; f++) {
    uint32_t t = (0x400 | 0x155) << 8;
    const uint32_t u = lfo >= 0 ? 0xFFFFFFFFu : 0;
    const uint32_t y = t >> (10 - 6);
    t += uint32_t((uint64_t(u) * y * 2) >> 32) - y;
    total += t;
    lfo = int32_t(uint32_t(lfo) + 16777216);
    frame();
    ASSERT_EQ(aica.channels[0].position, uint32_t(total >> 18)) << "frame " << f;
    ASSERT_EQ(aica.channels[0].phase, uint32_t(total & 0x3FFFF)) << "frame " << f;
  }
}

TEST_F(AicaChannels, NoiseSource) {
  w16(0x2800, 15);
  plain_channel(0, 0, 0, true, 0, 0xFFFF);
  control[0] |= 0x400;  // SSCTL
  key_on(0);
  uint32_t state = 0;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int f = 0; f < 50; f++) {
    const int32_t s0 = int32_t(next()) >> 16;
    next();  // the look-ahead sample
    int16_t pair[2];
    frame(pair);
    ASSERT_EQ(pair[0], s0) << "frame " << f;
  }
}

// The resonant low-pass at a fixed filter level: constant input, the output
// from the filter's coefficients and recursion.
TEST_F(AicaChannels, ResonantFilter) {
  for (int i = 0; i < 16; i++) put16(0x8000 + 2 * i, 12000);
  struct Case {
    uint32_t level, q;
  } cases[] = {{0x1000, 8}, {0x0300, 0}, {0x1FFF, 31}, {0x0100, 4}, {0x1A55, 20}};
  static const int32_t resonance[32] = {2048,  1536,  1024,  512,   0,     -256,  -512,  -768,
                                        -1024, -1280, -1536, -1792, -2048, -2176, -2304, -2432,
                                        -2560, -2688, -2816, -2944, -3072, -3136, -3200, -3264,
                                        -3328, -3392, -3456, -3520, -3584, -3648, -3712, -3776};
  for (const Case& c : cases) {
    aica.reset(true);
    w16(0x2800, 15);
    plain_channel(0, 0x8000, 0, true, 0, 16);
    ch16(0, 0x28, 0x0040 | c.q);  // VOFF, filter on
    ch16(0, 0x2C, c.level);       // FLV0; the filter envelope's rates are 0
    key_on(0);
    const int64_t m = 0x200 | (c.level & 0x1FF);
    const int e = int(c.level >> 9);
    const int64_t c_in = (((m << 30) >> (30 - 2 * e)) * (((c.level & 0x1FF) + 511) >> 3)) >> 17;
    int64_t h = (m << e) << 5;
    h += (resonance[c.q] * h) / 4096;
    const int64_t c_1 = 0x80000000LL - c_in - h, c_2 = 0x40000000LL - h;
    int64_t y1 = 0, y2 = 0;
    int32_t remainder = 0;
    for (int f = 0; f < 40; f++) {
      const int64_t x = 12000 * 16;
      const int64_t v = y1 * c_1 - x * c_in - y2 * c_2 - (e ? remainder : 0);
      const int64_t q = v >> 30;
      remainder = int32_t(uint32_t(uint64_t((q << 30) - v)));
      const int64_t out = std::clamp<int64_t>(q, -0x80000, 0x7FFFF);
      y2 = y1;
      y1 = out;
      int16_t pair[2];
      frame(pair);
      ASSERT_EQ(pair[0], master_ref(out, 15)) << "level " << c.level << " q " << c.q << " frame " << f;
    }
  }
  // Q 4 with every filter level above 0x1FF7: no filter at all.
  aica.reset(true);
  w16(0x2800, 15);
  plain_channel(0, 0x8000, 0, true, 0, 16);
  ch16(0, 0x28, 0x0044);
  for (uint32_t k = 0; k < 5; k++) ch16(0, 0x2C + 4 * k, 0x1FF8);
  key_on(0);
  int16_t pair[2];
  frame(pair);
  EXPECT_EQ(pair[0], 12000);
}

TEST_F(AicaChannels, FilterEnvelopeMovesToItsTargets) {
  plain_channel(0, 0, 0, true, 0, 0xFFFF);
  ch16(0, 0x14, 0x3C00);          // KRS 15
  ch16(0, 0x2C, 0x100);           // FLV0
  ch16(0, 0x30, 0x110);           // FLV1
  ch16(0, 0x34, 0x0F0);           // FLV2
  ch16(0, 0x38, 0x0F0);           // FLV3
  ch16(0, 0x3C, 0x000);           // FLV4
  ch16(0, 0x40, 31 << 8 | 31);    // FAR 31, FD1R 31: effective rate 60, steps of 8 on even counts
  ch16(0, 0x44, 0 << 8 | 31);     // FD2R 0, FRR 31
  key_on(0);
  uint32_t level = 0x100, state = 0;
  const uint32_t targets[4] = {0x110, 0x0F0, 0x0F0, 0x000};
  for (uint32_t n = 0; n < 150; n++) {
    if (n == 80) {
      key_off(0);
      state = 3;
    }
    frame();
    if ((n & 1) == 0 && !(state == 2)) {
      const uint32_t target = targets[state];
      if (level == target) {
        if (state < 2) state++;
      } else if (level < target) {
        level = std::min(level + 8, target);
      } else {
        level -= std::min(level - target, 8u);
      }
    }
    ASSERT_EQ(aica.channels[0].filter_level, level) << "n " << n;
    ASSERT_EQ(aica.channels[0].filter_state, state) << "n " << n;
  }
  EXPECT_EQ(level, 0u);
}

TEST_F(AicaChannels, SendsToTheEffectInputsAndEffectOutputs) {
  for (int i = 0; i < 16; i++) put16(0x8000 + 2 * i, 32767);
  w16(0x2800, 15);
  plain_channel(0, 0x8000, 0, true, 0, 16);
  plain_channel(1, 0x8000, 0, true, 0, 16);
  plain_channel(2, 0x8000, 0, true, 0, 16);
  ch16(0, 0x20, 0xF2);  // IMXL 15 to input 2
  ch16(1, 0x20, 0xF2);
  ch16(2, 0x20, 0x95);  // IMXL 9 to input 5
  for (int n = 0; n < 3; n++) ch16(n, 0x24, 0);  // no direct sound
  key_on(0);
  key_on(1);
  key_on(2);
  aica.dsp.exts[0] = 1000;
  aica.dsp.exts[1] = -3000;
  w16(0x2000 + 4 * 16, 0x0F00);       // EXTS 0 at full level, centre
  w16(0x2000 + 4 * 17, 0x0D00 | 20);  // EXTS 1 at 13, pan 20
  int16_t pair[2];
  frame(pair);
  const int64_t x = 32767 * 16;
  EXPECT_EQ(aica.dsp.mixs[2], 0x7FFFF * 16);  // two full sends clipped to 20 bits
  EXPECT_EQ(aica.dsp.mixs[5], int32_t(((x * 4) >> ((4 ^ 7) + 2)) * 16));
  EXPECT_EQ(aica.dsp.mix_sums[2], 0);
  const int64_t y0 = 1000 * 16, y1 = -3000 * 16;
  EXPECT_EQ(pair[0], master_ref(send_ref(y0, 0) + send_ref(y1, 2), 15));
  EXPECT_EQ(pair[1], master_ref(send_ref(y0, 0) + send_ref(y1, 2 + 4), 15));
}

TEST_F(AicaChannels, LoopStartLinkEndsTheAttack) {
  plain_channel(0, 0, 0, true, 6, 10);
  ch16(0, 0x14, 0x4000);  // LPSLNK
  ch16(0, 0x10, 0);       // AR 0: only the loop start ends the attack
  key_on(0);
  for (int f = 0; f < 5; f++) {
    frame();
    EXPECT_EQ(aica.channels[0].state, 0) << f;
  }
  frame();  // position 5 -> 6 reaches LSA
  EXPECT_EQ(aica.channels[0].position, 6u);
  EXPECT_NE(aica.channels[0].state, 0);
}

}  // namespace
}  // namespace vesk::test
