// The AICA's 64 channels (sample fetch, pitch, filter, envelopes, sends) and
// the output mix.
#include <algorithm>
#include <cstring>

#include "sound/aica.h"

namespace vesk {

namespace {

// Filter resonance by Q: added to the feedback as R / 4096.
constexpr int32_t kResonance[32] = {2048,  1536,  1024,  512,   0,     -256,  -512,  -768,  -1024, -1280, -1536,
                                    -1792, -2048, -2176, -2304, -2432, -2560, -2688, -2816, -2944, -3072, -3136,
                                    -3200, -3264, -3328, -3392, -3456, -3520, -3584, -3648, -3712, -3776};

// Envelope steps at the effective rates 48-60, four per rate.
constexpr uint8_t kAttackShift[52] = {4, 4, 4, 4, 3, 4, 4, 4, 3, 4, 3, 4, 3, 3, 3, 4, 3, 3, 3, 3, 2, 3, 3, 3, 2, 3,
                                      2, 3, 2, 2, 2, 3, 2, 2, 2, 2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 1, 1, 2, 1, 1, 1, 1};
constexpr uint8_t kDecayStep[52] = {1, 1, 1, 1, 2, 1, 1, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2, 2, 2, 4, 2, 2, 2, 4, 2,
                                    4, 2, 4, 4, 4, 2, 4, 4, 4, 4, 8, 4, 4, 4, 8, 4, 8, 4, 8, 8, 8, 4, 8, 8, 8, 8};

// LFO phase step per frame by LFOF.
constexpr uint32_t kLfoStep[32] = {16448,  18808,  21959,  26379,   33026,   37786,   44150,   53092,
                                   66576,  76260,  89240,  107546,  135300,  155344,  182361,  220752,
                                   279620, 322638, 381300, 466033,  599186,  699050,  838860,  1048576,
                                   1398101, 1677721, 2097152, 2796202, 4194304, 5592405, 8388608, 16777216};

// The most frames a block of channel frames makes.
constexpr uint32_t kBlockFrames = 128;

constexpr uint32_t kAdpcmScale[8] = {230, 230, 230, 230, 307, 409, 512, 614};

inline int32_t adpcm(uint32_t nibble, int32_t value, int32_t& step) {
  // The step stays within 127..0x6000, so these products fit 32 bits unsigned.
  const uint32_t k = nibble & 7, size = uint32_t(step);
  const uint32_t scaled = size * (2 * k + 1);
  const int32_t d = scaled > 0x3FFFF ? 0x7FFF : int32_t(scaled / 8);
  const uint32_t grown = size * kAdpcmScale[k];
  step = grown > 0x6000FF ? 0x6000 : std::max(int32_t(grown / 256), 127);
  const int32_t out = (nibble & 8) ? value - d : value + d;
  return std::clamp(out, -32768, 32767);
}

inline uint16_t r16(const uint8_t* r, uint32_t offset) { return uint16_t(r[offset] | r[offset + 1] << 8); }

inline int32_t octave(uint16_t r18) { return int32_t(((r18 >> 11) & 0xF) ^ 8) - 8; }

// The effective rate 2-60 of an envelope rate, 0 when the rate never steps.
int effective_rate(uint32_t rate, const uint8_t* r) {
  if (rate == 0) return 0;
  int o = int(2 * rate);
  const int krs = (r16(r, 0x14) >> 10) & 0xF;
  const uint16_t r18 = r16(r, 0x18);
  if (krs == 15) {
    if (rate == 31) o = 60;
  } else {
    o += std::max(2 * (krs + octave(r18)), 0) + ((r18 >> 9) & 1);
    if (o > 60) o = 60;
  }
  return o;
}

// Whether an envelope of effective rate o steps at sample count n; index is
// the table entry for the fast rates, -1 for the slow ones.
inline bool envelope_tick(int o, uint32_t n, int& index) {
  if (o <= 47) {
    const int s = 12 - ((o - 1) >> 2);
    if (n & ((1u << s) - 1)) return false;
    const int bit = ((o - 1) & 3) * 8 + int((n >> s) & 7);
    index = -1;
    return (0xFFFDDDD5u >> bit) & 1;
  }
  if (n & 1) return false;
  index = (o - 48) * 4 + int(n & 3);
  return true;
}

// Pan attenuations: 0-15 lower the left side, 16-31 the right; 15 and 31 silence it.
void pan_attenuation(uint32_t pan, int& left, int& right) {
  if (pan < 16) {
    left = pan == 15 ? 32 : int(pan);
    right = 0;
  } else {
    left = 0;
    right = pan == 31 ? 32 : int(pan - 16);
  }
}

inline int64_t send(int64_t x, int t) {
  if ((t >> 1) > 13) return 0;
  return (x * (4 - (t & 1))) >> ((t >> 1) + 2);
}

inline uint32_t loop_end_of(uint16_t control, uint16_t lea) {
  return ((control >> 7) & 3) == 3 ? (uint32_t(lea) + 3) & ~3u : lea;
}

}  // namespace

int32_t Aica::adpcm_step(uint32_t nibble, int32_t value, int32_t& step) { return adpcm(nibble, value, step); }

void Aica::decode_adpcm(AicaChannel& ch, uint32_t sa, uint32_t lsa, uint32_t pcms) {
  const uint32_t p = ch.position;
  int32_t value = ch.s0;
  if (p == lsa) {
    if (!ch.loop_saved) {
      ch.loop_step = ch.step;
      ch.loop_value = ch.s0;
      ch.loop_saved = 1;
    } else if (pcms == 2) {
      ch.step = ch.loop_step;
      value = ch.loop_value;
    }
  }
  const uint32_t nibble = uint32_t(wave.read8(sa + p / 2) >> ((p & 1) * 4)) & 0xF;
  ch.s0 = adpcm(nibble, value, ch.step);
}

void Aica::fetch_samples(AicaChannel& ch, const uint8_t* r) {
  const uint16_t control = r16(r, 0x00);
  const uint32_t sa = uint32_t(control & 0x7F) << 16 | r16(r, 0x04);
  const uint32_t lsa = r16(r, 0x08);
  const uint32_t end = loop_end_of(control, r16(r, 0x0C));
  const uint32_t p = ch.position;
  const uint32_t f = (lsa < end && p + 1 >= end) ? lsa : p + 1;
  if (control & 0x400) {
    ch.s0 = int32_t(next_noise()) >> 16;
    ch.s1 = int32_t(next_noise()) >> 16;
    return;
  }
  const uint32_t pcms = (control >> 7) & 3;
  if (pcms == 0) {
    const uint32_t base = sa & ~1u;
    ch.s0 = int16_t(wave.read16(base + 2 * p));
    ch.s1 = int16_t(wave.read16(base + 2 * f));
    return;
  }
  if (pcms == 1) {
    ch.s0 = int32_t(int8_t(wave.read8(sa + p))) * 256;
    ch.s1 = int32_t(int8_t(wave.read8(sa + f))) * 256;
    return;
  }
  auto nibble = [&](uint32_t q) { return uint32_t(wave.read8(sa + q / 2) >> ((q & 1) * 4)) & 0xF; };
  decode_adpcm(ch, sa, lsa, pcms);
  int32_t ahead_step = ch.step, ahead_value = ch.s0;
  if (pcms == 2 && f == lsa && ch.loop_saved) {
    ahead_step = ch.loop_step;
    ahead_value = ch.loop_value;
  }
  ch.s1 = adpcm_step(nibble(f), ahead_value, ahead_step);
}

void Aica::end_channel(AicaChannel& ch) {
  ch.phase = 0;
  ch.position = 0;
  ch.level = 0x1FFF;
  ch.state = 3;
  ch.playing = 0;
}

bool Aica::move_position(AicaChannel& ch, const uint8_t* r) {
  const uint16_t control = r16(r, 0x00);
  const bool loop = control & 0x200;
  const uint32_t lsa = r16(r, 0x08);
  const uint32_t end = loop_end_of(control, r16(r, 0x0C));
  const uint32_t v = ch.position + 1;
  const bool link = r16(r, 0x14) & 0x4000;
  if (link && ch.state == 0) {
    if (v >= lsa) {
      ch.state = 1;
      if (v >= end) {
        ch.loop_end = 1;
        if (end < lsa || !loop) return end_channel(ch), false;
        ch.position = lsa;
      } else {
        ch.position = v;
      }
    } else {
      ch.position = v;
    }
  } else if (v < end) {
    ch.position = v;
  } else if (end >= lsa) {
    ch.loop_end = 1;
    if (!loop) return end_channel(ch), false;
    ch.position = lsa;
  } else if (v >= lsa) {
    ch.loop_end = 1;
    return end_channel(ch), false;
  } else {
    ch.position = v;
  }
  return true;
}

void Aica::build_setup(AicaChannelSetup& cs, const uint8_t* r) const {
  const uint16_t r10 = r16(r, 0x10), r14 = r16(r, 0x14), r18 = r16(r, 0x18), r1c = r16(r, 0x1C);
  const uint16_t r20 = r16(r, 0x20), r24 = r16(r, 0x24), r28 = r16(r, 0x28), r40 = r16(r, 0x40), r44 = r16(r, 0x44);
  cs.q = r28 & 0x1F;
  bool open = cs.q == 4;
  for (uint32_t k = 0; open && k < 5; k++) open = (r16(r, 0x2C + 4 * k) & 0x1FFF) > 0x1FF7;
  cs.filter = !(r28 & 0x20) && !open;
  cs.envelope = !(r28 & 0x40);
  cs.tl4 = uint32_t(r28 >> 8) * 4;
  cs.alfos = uint8_t(r1c & 7);
  cs.alfo_wave = uint8_t((r1c >> 3) & 3);
  cs.plfos = uint8_t((r1c >> 5) & 7);
  cs.plfo_wave = uint8_t((r1c >> 8) & 3);
  cs.lfo_held = r1c & 0x8000;
  cs.lfo_step = kLfoStep[(r1c >> 10) & 0x1F];

  const uint32_t disdl = (r24 >> 8) & 0xF;
  cs.direct = disdl != 0;
  int pl = 0, pr = 0;
  if (!(reg(0x2800) & 0x8000)) pan_attenuation(r24 & 0x1F, pl, pr);
  const int sides[2] = {int(15 - disdl) + pl, int(15 - disdl) + pr};
  for (int k = 0; k < 2; k++) {
    const int t = sides[k];
    cs.send_gain[k] = (t >> 1) > 13 ? 0 : 4 - (t & 1);
    cs.send_shift[k] = uint32_t(t >> 1) + 2;
  }
  const uint16_t control = r16(r, 0x00);
  cs.sa = uint32_t(control & 0x7F) << 16 | r16(r, 0x04);
  cs.lsa = r16(r, 0x08);
  cs.loop_end = loop_end_of(control, r16(r, 0x0C));
  cs.pcms = (control >> 7) & 3;
  const uint32_t imxl = (r20 >> 4) & 0xF;
  cs.effect = imxl != 0;
  cs.isel = r20 & 0xF;
  cs.mix_gain = (imxl & 1) ? 4 : 3;
  cs.mix_shift = ((imxl >> 1) ^ 7) + 2;

  cs.link = r14 & 0x4000;
  cs.decay_level = (r14 >> 5) & 0x1F;
  const uint32_t rates[4] = {r10 & 0x1Fu, (r10 >> 6) & 0x1Fu, (r10 >> 11) & 0x1Fu, r14 & 0x1Fu};
  const uint32_t filter_rates[4] = {(r40 >> 8) & 0x1Fu, r40 & 0x1Fu, (r44 >> 8) & 0x1Fu, r44 & 0x1Fu};
  for (int k = 0; k < 4; k++) {
    cs.env_rate[k] = uint8_t(effective_rate(rates[k], r));
    cs.filter_rate[k] = uint8_t(effective_rate(filter_rates[k], r));
    cs.filter_target[k] = r16(r, 0x30 + 4 * k) & 0x1FFF;
    auto period = [](int o) { return o == 0 ? ~0u : o <= 47 ? (1u << (12 - ((o - 1) >> 2))) - 1 : 1u; };
    cs.env_period[k] = period(cs.env_rate[k]);
    cs.filter_period[k] = period(cs.filter_rate[k]);
  }
  cs.pitch = (0x400u | (r18 & 0x3FF)) << (octave(r18) + 8);
  cs.noise = (control & 0x400) || (cs.alfos != 0 && cs.alfo_wave == 3) || (cs.plfos != 0 && cs.plfo_wave == 3);
  // The made-for forms of a block's frames (the noise waves never come there):
  // sample form (16-bit, 8-bit, ADPCM) by pitch LFO wave (none, saw, square,
  // triangle), and filter off or on by amplitude LFO wave.
  const uint32_t plfo = cs.plfos != 0 ? std::min(cs.plfo_wave + 1u, 3u) : 0;
  const uint32_t alfo = cs.alfos != 0 && cs.envelope ? std::min(cs.alfo_wave + 1u, 3u) : 0;
  cs.frames_form = uint8_t(std::min(cs.pcms, 2u) * 4 + plfo);
  cs.signal_form = uint8_t((cs.filter ? 4 : 0) + alfo);
}

inline void Aica::step_envelope(AicaChannel& ch, const AicaChannelSetup& cs) {
  const int o = cs.env_rate[ch.state < 3 ? ch.state : 3];
  int index;
  if (o != 0 && envelope_tick(o, step_counter, index)) {
    if (ch.state == 0) {
      if (ch.level != 0) {
        ch.level = ch.level - (ch.level >> (index < 0 ? 4 : kAttackShift[index])) - 1;
        if (ch.level == 0 && !cs.link) ch.state = 1;
      }
    } else {
      ch.level += index < 0 ? 1 : kDecayStep[index];
    }
  }
  if (ch.state == 1 && (ch.level >> 5) >= cs.decay_level) ch.state = 2;
  if (ch.state != 0 && ch.level > 959) end_channel(ch);
}

inline void Aica::step_filter_envelope(AicaChannel& ch, const AicaChannelSetup& cs) {
  const int o = cs.filter_rate[ch.filter_state & 3];
  int index;
  if (o == 0 || !envelope_tick(o, step_counter, index)) return;
  const uint32_t step = index < 0 ? 1 : kDecayStep[index];
  const uint32_t target = cs.filter_target[ch.filter_state & 3];
  if (ch.filter_level == target) {
    if (ch.filter_state < 2) ch.filter_state++;
  } else if (ch.filter_level < target) {
    ch.filter_level = std::min(ch.filter_level + step, target);
  } else {
    ch.filter_level = ch.filter_level - std::min(ch.filter_level - target, step);
  }
}

void Aica::run_channel(AicaChannel& ch, const AicaChannelSetup& cs, const uint8_t* r, int64_t& left,
                       int64_t& right) {
  // Linear interpolation between the two fetched samples, to 20 bits.
  const int32_t w = int32_t((ch.phase >> 4) & 0x3FFF);
  int64_t x = int64_t((w * ch.s1 + (0x4000 - w) * ch.s0) >> 14) * 16;

  if (cs.filter) {
    const uint32_t q = cs.q;
    const uint32_t level = ch.filter_level & 0x1FFF;
    const int e = int(level >> 9);
    const int64_t key = int64_t(level) * 32 + q;
    if (key != ch.filter_key) {
      ch.filter_key = key;
      const int64_t m = 0x200 | (level & 0x1FF);
      ch.c_in = (((m << 30) >> (30 - 2 * e)) * (((level & 0x1FF) + 511) >> 3)) >> 17;
      int64_t h = (m << e) << 5;
      h = h + (kResonance[q] * h) / 4096;
      ch.c_1 = 0x80000000LL - ch.c_in - h;
      ch.c_2 = 0x40000000LL - h;
    }
    const int64_t carried = e != 0 ? ch.remainder : 0;
    const int64_t v = int64_t(ch.y1) * ch.c_1 - x * ch.c_in - int64_t(ch.y2) * ch.c_2 - carried;
    const int64_t out = v >> 30;
    ch.remainder = int32_t(uint32_t(uint64_t((out << 30) - v)));
    x = std::clamp<int64_t>(out, -0x80000, 0x7FFFF);
    ch.y2 = ch.y1;
    ch.y1 = int32_t(x);
  }

  const int32_t lfo = ch.lfo_phase;
  if (cs.envelope) {
    uint32_t a = ch.level + cs.tl4;
    if (cs.alfos != 0) {
      const uint32_t s = 7 - cs.alfos;
      switch (cs.alfo_wave) {
        case 0: a += (uint32_t(lfo) >> 24) >> s; break;
        case 1: a += lfo < 0 ? 255u >> s : 0; break;
        case 2: a += ((uint32_t(lfo >> 23) ^ (lfo < 0 ? 0xFFFFFFFFu : 0)) & 0xFF) >> s; break;
        default: a += ((next_noise() >> 16) & 0xFF) >> s; break;
      }
    }
    x = a > 959 ? 0 : (x * (128 - (a & 63))) >> (a / 64 + 7);
  }

  if (cs.direct) {
    left += (x * cs.send_gain[0]) >> cs.send_shift[0];
    right += (x * cs.send_gain[1]) >> cs.send_shift[1];
  }
  if (cs.effect) step_mix[cs.isel] += int32_t((x * cs.mix_gain) >> cs.mix_shift);

  step_envelope(ch, cs);
  if (ch.level == 0x1FFF) return;
  step_filter_envelope(ch, cs);

  if (!ch.playing) return;
  uint32_t t = cs.pitch;
  if (cs.plfos != 0) {
    const uint32_t p = uint32_t(lfo);
    uint32_t u;
    switch (cs.plfo_wave) {
      case 0: u = p + 0x80000000u; break;
      case 1: u = lfo >= 0 ? 0xFFFFFFFFu : 0; break;
      case 2: u = (0x7FFFFFFFu - 2 * p) ^ (int32_t(p - 0x40000000u) < 0 ? 0xFFFFFFFFu : 0); break;
      default: u = next_noise() & 0xFFFF0000u; break;
    }
    const uint32_t y = t >> (10 - cs.plfos);
    t += uint32_t((uint64_t(u) * y * 2) >> 32) - y;
  }
  ch.phase += t;
  ch.lfo_phase = cs.lfo_held ? 0 : int32_t(uint32_t(lfo) + cs.lfo_step);
  if (ch.phase <= 0x3FFFF) return;
  const uint32_t pcms = cs.pcms;
  if ((r16(r, 0x00) & 0x400) || read_watch_active()) {
    // Noise steps its generator and a watched page tells its reads: each position fetches.
    while (ch.phase > 0x3FFFF) {
      ch.phase -= 0x40000;
      if (!move_position(ch, r)) break;
      fetch_samples(ch, r);
    }
    return;
  }
  // Only the last position's pair is interpolated: the positions passed on the
  // way are not read, except that ADPCM decodes through them.
  const uint32_t sa = cs.sa, lsa = cs.lsa, end = cs.loop_end;
  const uint32_t steps = ch.phase >> 18, p = ch.position;
  ch.phase &= 0x3FFFF;
  const bool adpcm_loop_start = pcms >= 2 && lsa > p && lsa < p + steps;
  if (!(cs.link && ch.state == 0) && p + steps < end && !adpcm_loop_start) {
    // A run short of the loop end (and, for ADPCM, of the loop start).
    if (pcms >= 2) {
      const uint8_t* data = wave.data;
      const uint32_t mask = wave.mask;
      int32_t value = ch.s0, step = ch.step;
      for (uint32_t q = p + 1; q < p + steps; q++)
        value = adpcm((data[(sa + q / 2) & mask] >> ((q & 1) * 4)) & 0xF, value, step);
      ch.s0 = value;
      ch.step = step;
    }
    ch.position = p + steps;
  } else {
    for (uint32_t k = 0; k < steps; k++) {
      if (!move_position(ch, r)) return;
      if (pcms >= 2 && k + 1 < steps) decode_adpcm(ch, sa, lsa, pcms);
    }
  }
  if (pcms >= 2) return fetch_samples(ch, r);
  // PCM: the pair read from wave RAM directly, nothing watching it.
  const uint32_t at = ch.position, next = (lsa < end && at + 1 >= end) ? lsa : at + 1;
  const uint8_t* data = wave.data;
  const uint32_t mask = wave.mask;
  if (pcms == 0) {
    const uint32_t base = sa & ~1u;
    const uint32_t a0 = (base + 2 * at) & mask, a1 = (base + 2 * next) & mask;
    ch.s0 = int16_t(data[a0] | data[(a0 + 1) & mask] << 8);
    ch.s1 = int16_t(data[a1] | data[(a1 + 1) & mask] << 8);
  } else {
    ch.s0 = int32_t(int8_t(data[(sa + at) & mask])) * 256;
    ch.s1 = int32_t(int8_t(data[(sa + next) & mask])) * 256;
  }
}

void Aica::mix_output(int64_t left, int64_t right, int16_t& out_left, int16_t& out_right) {
  const uint16_t common = reg(0x2800);
  const bool mono = common & 0x8000;
  for (uint32_t j = 0; j < 18; j++) {
    const uint16_t r = reg(0x2000 + 4 * j);
    const uint32_t level = (r >> 8) & 0xF;
    if (level == 0) continue;
    const int64_t y = int64_t(j < 16 ? dsp.efreg[j] : dsp.exts[j - 16]) * 16;
    const int k = int(15 - level);
    if (mono) {
      const int64_t part = (y * (4 - (k & 1))) >> ((k >> 1) + 2);
      left += part;
      right += part;
    } else {
      int pl, pr;
      pan_attenuation(r & 0x1F, pl, pr);
      left += send(y, k + pl);
      right += send(y, k + pr);
    }
  }
  const uint32_t mvol = common & 0xF;
  const int64_t g = (mvol & 1) ? 4 : 3;
  const int s = int(((mvol >> 1) & 7) ^ 7) + 6;
  out_left = int16_t(std::clamp<int64_t>((left * g) >> s, -32768, 32767));
  out_right = int16_t(std::clamp<int64_t>((right * g) >> s, -32768, 32767));
}

inline void Aica::end_frame(int32_t* mix, int64_t sum_left, int64_t sum_right, int16_t& left, int16_t& right) {
  // The sends are latched for the effect processor and cleared for the next frame.
  for (uint32_t i = 0; i < 16; i++) {
    dsp.mixs[i] = std::clamp(mix[i], -0x80000, 0x7FFFF) * 16;
    mix[i] = 0;
  }
  run_dsp();
  mix_output(sum_left, sum_right, left, right);
  last_output[0] = left;
  last_output[1] = right;
  sample_counter++;
  step_timers();
  if (++clock_frames >= kFramesPerSecond) {
    clock_frames = 0;
    clock++;
  }
}

void Aica::run_frame(int16_t& left, int16_t& right) {
  int64_t sum_left = 0, sum_right = 0;
  step_counter = sample_counter;
  step_mix = dsp.mix_sums;
  for (uint32_t n = 0; n < 64; n++) {
    AicaChannel& ch = channels[n];
    if (ch.level == 0x1FFF) continue;
    const uint8_t* r = regs + 0x80 * n;
    if (setups_stale >> n & 1) {
      build_setup(setups[n], r);
      setups_stale &= ~(1ull << n);
    }
    run_channel(ch, setups[n], r, sum_left, sum_right);
  }
  end_frame(dsp.mix_sums, sum_left, sum_right, left, right);
}


// What a channel's first passes over a block leave for its signal pass, by frame.
struct AicaChannelFrames {
  int32_t inputs[kBlockFrames];  // the interpolated sample
  int32_t lfos[kBlockFrames];    // the LFO phase
  // Runs of frames with the same envelope level and filter envelope (level |
  // state << 16): run i starts at frame starts[i]; the last ends with the block.
  uint32_t runs;
  uint32_t starts[kBlockFrames], levels[kBlockFrames], filter_levels[kBlockFrames];
  uint32_t filter_after;  // the filter envelope after the last frame
};

// The signal of a channel's frames through the filter, envelope and sends.
template <bool kFilter, uint32_t kAlfo>
void Aica::signal_frames(AicaChannel& ch, const AicaChannelSetup& cs, const AicaChannelFrames& in, uint32_t made,
                         int64_t* left, int64_t* right, int32_t (*mix)[16]) {
  const int32_t* const inputs = in.inputs;
  const int32_t* const lfos = in.lfos;
  int32_t y1 = ch.y1, y2 = ch.y2, remainder = ch.remainder;
  int64_t key = ch.filter_key, c_in = ch.c_in, c_1 = ch.c_1, c_2 = ch.c_2;
  const bool envelope = cs.envelope, direct = cs.direct, effect = cs.effect;
  const uint32_t resonance = cs.q, tl4 = cs.tl4, alfo_depth = 7 - cs.alfos;
  // The attenuation's gain and shift, worked out again only when it moves.
  uint32_t last_a = ~0u;
  int64_t gain = 0;
  uint32_t shift = 0;
  const int32_t gain_left = cs.send_gain[0], gain_right = cs.send_gain[1];
  const uint32_t shift_left = cs.send_shift[0], shift_right = cs.send_shift[1];
  const uint32_t isel = cs.isel, mix_gain = cs.mix_gain, mix_shift = cs.mix_shift;
  for (uint32_t run = 0; run < in.runs && in.starts[run] < made; run++) {
    const uint32_t level = in.levels[run];
    const uint32_t run_end = run + 1 < in.runs ? std::min(in.starts[run + 1], made) : made;
    // The filter's coefficients for the run's level.
    const uint32_t fl = in.filter_levels[run] & 0x1FFF;
    const int e = int(fl >> 9);
    const int64_t carry = e != 0 ? -1 : 0;  // the rounding remainder carries unless e is 0
    if constexpr (kFilter) {
      const int64_t want = int64_t(fl) * 32 + resonance;
      if (want != key) {
        key = want;
        const int64_t m = 0x200 | (fl & 0x1FF);
        c_in = (((m << 30) >> (30 - 2 * e)) * (((fl & 0x1FF) + 511) >> 3)) >> 17;
        int64_t h = (m << e) << 5;
        h = h + (kResonance[resonance] * h) / 4096;
        c_1 = 0x80000000LL - c_in - h;
        c_2 = 0x40000000LL - h;
      }
    }
    for (uint32_t k = in.starts[run]; k < run_end; k++) {
      int64_t x = inputs[k];
      if constexpr (kFilter) {
        const int64_t carried = remainder & carry;
        const int64_t v = int64_t(y1) * c_1 - x * c_in - int64_t(y2) * c_2 - carried;
        const int64_t out = v >> 30;
        remainder = int32_t(uint32_t(uint64_t((out << 30) - v)));
        x = std::clamp<int64_t>(out, -0x80000, 0x7FFFF);
        y2 = y1;
        y1 = int32_t(x);
      }
      if (envelope) {
        uint32_t a = level + tl4;
        if constexpr (kAlfo != 0) {
          const uint32_t p = uint32_t(lfos[k]), sign = uint32_t(int32_t(p) >> 31);
          const uint32_t v = kAlfo == 1 ? p >> 24 : kAlfo == 2 ? sign & 0xFF : ((p >> 23) ^ sign) & 0xFF;
          a += v >> alfo_depth;
        }
        if (a != last_a) {
          last_a = a;
          gain = a > 959 ? 0 : 128 - (a & 63);
          shift = a > 959 ? 0 : a / 64 + 7;
        }
        x = (x * gain) >> shift;
      }
      if (direct) {
        left[k] += (x * gain_left) >> shift_left;
        right[k] += (x * gain_right) >> shift_right;
      }
      if (effect) mix[k][isel] += int32_t((x * mix_gain) >> mix_shift);
    }
  }
  ch.y1 = y1;
  ch.y2 = y2;
  ch.remainder = remainder;
  ch.filter_key = key;
  ch.c_in = c_in;
  ch.c_1 = c_1;
  ch.c_2 = c_2;
}

// A block's frames of one channel that neither links its attack to the loop
// start nor draws on the noise generator, nothing watching its reads: the
// state in locals, positions moved and samples read from wave RAM directly,
// and a PCMS 2 loop's values, once decoded, taken from the channel's kept loop.
// Made for each sample form (0 16-bit, 1 8-bit, 2 ADPCM) with the filter on or off.
template <uint32_t kForm, uint32_t kPlfo>
uint32_t Aica::run_channel_frames_as(uint32_t n, uint32_t frames, AicaChannelFrames& out) {
  constexpr uint32_t kKeptLoop = 4096;  // longest loop kept, in samples: its bytes are compared every block
  AicaChannel& ch = channels[n];
  const AicaChannelSetup& cs = setups[n];
  const uint32_t first_counter = sample_counter;

  // Three passes, each with few values live: the envelopes frame by frame up
  // to the frame the channel ends; the LFO, pitch and positions; then the
  // signal through the filter, envelope and sends.
  int32_t* const inputs = out.inputs;
  int32_t* const lfos = out.lfos;

  // The envelopes. An envelope can only step where the sample count is a
  // multiple of its rate's period: the frames between leave it as it is.
  uint32_t made = frames;
  int envelope_end = 0;  // 1: the level passed 959 (the channel ends), 2: the level is 0x1FFF
  {
    uint32_t level = ch.level, filter_level = ch.filter_level;
    uint8_t state = ch.state, filter_state = ch.filter_state;
    uint32_t env_period[4], filter_period[4], filter_target[4];
    uint8_t env_rate[4], filter_rate[4];
    std::memcpy(env_rate, cs.env_rate, 4);
    std::memcpy(filter_rate, cs.filter_rate, 4);
    std::memcpy(env_period, cs.env_period, sizeof env_period);
    std::memcpy(filter_period, cs.filter_period, sizeof filter_period);
    std::memcpy(filter_target, cs.filter_target, sizeof filter_target);
    const uint32_t decay_level = cs.decay_level;
    uint32_t runs = 0;
    // A new run where the values before frame k differ from the last run's.
    auto mark = [&](uint32_t k) {
      const uint32_t filter = filter_level | uint32_t(filter_state) << 16;
      if (runs == 0 || out.levels[runs - 1] != level || out.filter_levels[runs - 1] != filter) {
        out.starts[runs] = k;
        out.levels[runs] = level;
        out.filter_levels[runs] = filter;
        runs++;
      }
    };
    for (uint32_t k = 0; k < frames;) {
      const uint32_t counter = first_counter + k;
      mark(k);
      if (k == 0 || (counter & env_period[state < 3 ? state : 3]) == 0) {
        const int o = env_rate[state < 3 ? state : 3];
        int index;
        if (o != 0 && envelope_tick(o, counter, index)) {
          if (state == 0) {
            if (level != 0) {
              level = level - (level >> (index < 0 ? 4 : kAttackShift[index])) - 1;
              if (level == 0) state = 1;  // no link here
            }
          } else {
            level += index < 0 ? 1 : kDecayStep[index];
          }
        }
        if (state == 1 && (level >> 5) >= decay_level) state = 2;
        envelope_end = state != 0 && level > 959 ? 1 : level == 0x1FFF ? 2 : 0;
        if (envelope_end) {
          made = k + 1;
          break;
        }
      }
      if ((counter & filter_period[filter_state & 3]) == 0) {
        const int o = filter_rate[filter_state & 3];
        int index;
        if (o != 0 && envelope_tick(o, counter, index)) {
          const uint32_t size = index < 0 ? 1 : kDecayStep[index];
          const uint32_t target = filter_target[filter_state & 3];
          if (filter_level == target) {
            if (filter_state < 2) filter_state++;
          } else if (filter_level < target) {
            filter_level = std::min(filter_level + size, target);
          } else {
            filter_level = filter_level - std::min(filter_level - target, size);
          }
        }
      }
      // The frames before either envelope's next chance to step keep these values.
      const uint32_t to_step = std::min((0u - (counter + 1)) & env_period[state < 3 ? state : 3],
                                        (0u - (counter + 1)) & filter_period[filter_state & 3]);
      const uint32_t run = std::min(to_step, frames - k - 1);
      if (run != 0) mark(k + 1);
      k += run + 1;
    }
    out.runs = runs;
    // After the last frame made: the filter envelope's level and state as they are now.
    out.filter_after = filter_level | uint32_t(filter_state) << 16;
    ch.level = level;
    ch.state = state;
  }

  const uint32_t envelope_made = made;

  // The LFO, pitch and positions, and each frame's interpolated input.
  bool position_end = false;
  {
    const uint8_t* const data = wave.data;
    const uint32_t mask = wave.mask;
    const uint32_t pcms = cs.pcms, sa = cs.sa, lsa = cs.lsa, end = cs.loop_end;
    const bool loop = r16(regs + 0x80 * n, 0x00) & 0x200;
    uint32_t phase = ch.phase, position = ch.position;
    int32_t s0 = ch.s0, s1 = ch.s1, step = ch.step, lfo = ch.lfo_phase;
    uint8_t loop_end = ch.loop_end;
    const bool playing = ch.playing, lfo_held = cs.lfo_held;
    const uint32_t plfos = cs.plfos, pitch = cs.pitch, lfo_step = cs.lfo_step;
    const uint32_t plfo_y = pitch >> (10 - plfos);
    const uint32_t lfo_keep = lfo_held ? 0 : 0xFFFFFFFFu;
    // The next sample after this position is the loop start's (when the loop has one).
    const uint32_t last_before_wrap = lsa < end ? end - 1 : 0xFFFFFFFFu;

    // The kept loop: valid for the registers, the saved values and its bytes as
    // they are now; followed while the channel's value and step are the kept ones.
    AicaAdpcmLoop* kept = nullptr;
    const uint32_t* table = nullptr;
    uint32_t filled = 0;  // entries in the table
    bool following = false;
    if (kForm == 2 && pcms == 2 && loop && ch.loop_saved && lsa < end && end - lsa <= kKeptLoop &&
        sa + end / 2 < mask) {
      kept = &adpcm_loops[n];
      if (kept->sa != sa || kept->lsa != lsa || kept->end != end || kept->loop_step != ch.loop_step ||
          kept->loop_value != ch.loop_value ||
          (!kept->bytes.empty() && std::memcmp(kept->bytes.data(), data + sa + lsa / 2, kept->bytes.size()) != 0)) {
        kept->sa = sa;
        kept->lsa = lsa;
        kept->end = end;
        kept->loop_step = ch.loop_step;
        kept->loop_value = ch.loop_value;
        kept->decoded.clear();
        kept->bytes.clear();
        kept->decoded.reserve(end - lsa);
      }
      // Reserved for the whole loop: the entries stay where they are as the table grows.
      table = kept->decoded.data();
      filled = uint32_t(kept->decoded.size());
      following =
          position >= lsa && position - lsa < filled && table[position - lsa] == (uint32_t(step) << 16 | uint16_t(s0));
    }
    auto nibble = [&](uint32_t q) { return uint32_t(data[(sa + q / 2) & mask] >> ((q & 1) * 4)) & 0xF; };
    auto take = [&](uint32_t e) {
      s0 = int16_t(e & 0xFFFF);
      step = int32_t(e >> 16);
    };
    auto keep = [&](uint32_t q) {
      kept->decoded.push_back(uint32_t(step) << 16 | uint16_t(s0));
      filled++;
      if (kept->bytes.size() < q / 2 - lsa / 2 + 1) kept->bytes.push_back(data[sa + q / 2]);
    };
    // s0 at a new position, decoded from the value and step before it.
    auto decode_at = [&](uint32_t q) {
      if (kept) {
        if (q == lsa) {
          following = true;
          if (filled != 0) return take(table[0]);
          step = ch.loop_step;
          s0 = adpcm(nibble(q), ch.loop_value, step);
          return keep(q);
        }
        if (following && q > lsa && q - lsa <= filled) {
          if (q - lsa < filled) return take(table[q - lsa]);
          s0 = adpcm(nibble(q), s0, step);
          return keep(q);
        }
        following = false;
      }
      int32_t value = s0;
      if (q == lsa) {
        if (!ch.loop_saved) {
          ch.loop_step = step;
          ch.loop_value = s0;
          ch.loop_saved = 1;
        } else if (pcms == 2) {
          step = ch.loop_step;
          value = ch.loop_value;
        }
      }
      s0 = adpcm(nibble(q), value, step);
    };

    // The frame the envelope ended the channel in makes its input but no step.
    const uint32_t stepped = !playing ? 0 : envelope_end ? made - 1 : made;
    for (uint32_t k = 0; k < stepped; k++) {
      const int32_t w = int32_t((phase >> 4) & 0x3FFF);
      inputs[k] = ((w * s1 + (0x4000 - w) * s0) >> 14) * 16;
      lfos[k] = lfo;
      if constexpr (kPlfo == 0) {
        phase += pitch;
      } else {
        // The pitch LFO's wave: 1 saw, 2 square, 3 triangle.
        const uint32_t p = uint32_t(lfo);
        const uint32_t u = kPlfo == 1   ? p + 0x80000000u
                           : kPlfo == 2 ? ~uint32_t(int32_t(p) >> 31)
                                        : (0x7FFFFFFFu - 2 * p) ^ uint32_t(int32_t(p - 0x40000000u) >> 31);
        phase += pitch + uint32_t((uint64_t(u) * plfo_y * 2) >> 32) - plfo_y;
      }
      lfo = int32_t((uint32_t(lfo) + lfo_step) & lfo_keep);
      if (phase <= 0x3FFFF) continue;
      uint32_t steps = phase >> 18;
      phase &= 0x3FFFF;
      // Positions in one go short of the loop end, else one at a time.
      while (steps != 0) {
        if (position + steps < end) {
          if constexpr (kForm < 2) {
            position += steps;
          } else if (following && position >= lsa && position + steps - lsa < filled) {
            position += steps;
            take(table[position - lsa]);
          } else {
            for (; steps != 0; steps--) decode_at(++position);
          }
          break;
        }
        const uint32_t v = position + 1;
        if (v < end) {
          position = v;
        } else if (end >= lsa) {
          loop_end = 1;
          if (!loop) {
            position_end = true;
            break;
          }
          position = lsa;
        } else if (v >= lsa) {
          loop_end = 1;
          position_end = true;
          break;
        } else {
          position = v;
        }
        if constexpr (kForm == 2) decode_at(position);
        steps--;
      }
      if (position_end) {
        made = k + 1;
        break;
      }
      const uint32_t next = position >= last_before_wrap ? lsa : position + 1;
      if constexpr (kForm == 0) {
        const uint32_t base = sa & ~1u;
        const uint32_t a0 = (base + 2 * position) & mask, a1 = (base + 2 * next) & mask;
        // Even addresses under an odd mask: the second byte never wraps.
        s0 = int16_t(data[a0] | data[a0 + 1] << 8);
        s1 = int16_t(data[a1] | data[a1 + 1] << 8);
      } else if constexpr (kForm == 1) {
        s0 = int32_t(int8_t(data[(sa + position) & mask])) * 256;
        s1 = int32_t(int8_t(data[(sa + next) & mask])) * 256;
      } else if (filled != 0 && next == lsa) {
        s1 = int16_t(table[0] & 0xFFFF);
      } else if (following && next == position + 1 && next > lsa && next - lsa < filled) {
        s1 = int16_t(table[next - lsa] & 0xFFFF);
      } else {
        int32_t ahead_step = step, ahead_value = s0;
        if (pcms == 2 && next == lsa && ch.loop_saved) {
          ahead_step = ch.loop_step;
          ahead_value = ch.loop_value;
        }
        s1 = adpcm(nibble(next), ahead_value, ahead_step);
      }
    }
    // Frames with no step: the channel not playing, or the frame the envelope ended it in.
    for (uint32_t k = position_end ? made : stepped; k < made; k++) {
      const int32_t w = int32_t((phase >> 4) & 0x3FFF);
      inputs[k] = ((w * s1 + (0x4000 - w) * s0) >> 14) * 16;
      lfos[k] = lfo;
    }
    ch.phase = phase;
    ch.position = position;
    ch.s0 = s0;
    ch.s1 = s1;
    ch.step = step;
    ch.lfo_phase = lfo;
    ch.loop_end = loop_end;
  }
  // The filter envelope as it is after the last frame made: when the positions
  // ended the channel early, as it was before the frame after.
  uint32_t filter = out.filter_after;
  if (made < envelope_made) {
    uint32_t run = 0;
    while (run + 1 < out.runs && out.starts[run + 1] <= made) run++;
    filter = out.filter_levels[run];
  }
  ch.filter_level = filter & 0xFFFF;
  ch.filter_state = uint8_t(filter >> 16);
  if (position_end || envelope_end == 1) {
    ch.phase = 0;
    ch.position = 0;
    ch.level = 0x1FFF;
    ch.state = 3;
    ch.playing = 0;
  }

  return made;
}

void Aica::run_channel_frames(uint32_t n, uint32_t frames, int64_t* left, int64_t* right, int32_t (*mix)[16]) {
  using Run = uint32_t (Aica::*)(uint32_t, uint32_t, AicaChannelFrames&);
  static constexpr Run kRuns[12] = {
      &Aica::run_channel_frames_as<0, 0>, &Aica::run_channel_frames_as<0, 1>, &Aica::run_channel_frames_as<0, 2>,
      &Aica::run_channel_frames_as<0, 3>, &Aica::run_channel_frames_as<1, 0>, &Aica::run_channel_frames_as<1, 1>,
      &Aica::run_channel_frames_as<1, 2>, &Aica::run_channel_frames_as<1, 3>, &Aica::run_channel_frames_as<2, 0>,
      &Aica::run_channel_frames_as<2, 1>, &Aica::run_channel_frames_as<2, 2>, &Aica::run_channel_frames_as<2, 3>,
  };
  using Signal = void (Aica::*)(AicaChannel&, const AicaChannelSetup&, const AicaChannelFrames&, uint32_t, int64_t*,
                                int64_t*, int32_t(*)[16]);
  static constexpr Signal kSignals[8] = {
      &Aica::signal_frames<false, 0>, &Aica::signal_frames<false, 1>, &Aica::signal_frames<false, 2>,
      &Aica::signal_frames<false, 3>, &Aica::signal_frames<true, 0>,  &Aica::signal_frames<true, 1>,
      &Aica::signal_frames<true, 2>,  &Aica::signal_frames<true, 3>,
  };
  const AicaChannelSetup& cs = setups[n];
  AicaChannelFrames out;
  const uint32_t made = (this->*kRuns[cs.frames_form])(n, frames, out);
  (this->*kSignals[cs.signal_form])(channels[n], cs, out, made, left, right, mix);
}

bool Aica::block_overlaps_dsp_writes(uint64_t active) const {
  bool writes = false;
  for (uint32_t i = 0; i < dsp_step_count && !writes; i++) writes = dsp_steps[i].flags & AicaDspStep::kMwt;
  if (!writes) return false;
  // The effect processor writes within 64K words of the ring's base.
  const uint64_t size = uint64_t(wave.mask) + 1;
  const uint64_t ring = uint64_t(reg(0x2804) & 0xFFF) * 2048 & wave.mask, ring_length = 0x20000;
  for (uint32_t n = 0; n < 64; n++) {
    if (!(active >> n & 1)) continue;
    const AicaChannelSetup& cs = setups[n];
    // The positions a channel reads before its next register write stay at or below this one.
    const uint64_t last = uint64_t(std::max({channels[n].position, cs.loop_end, cs.lsa})) + 1;
    uint64_t start = cs.sa, length;
    if (cs.pcms == 0) {
      start &= ~1u;
      length = 2 * last + 2;
    } else {
      length = cs.pcms == 1 ? last + 1 : last / 2 + 1;
    }
    start &= wave.mask;
    if (length >= size || ((ring - start) & wave.mask) < length || ((start - ring) & wave.mask) < ring_length)
      return true;
  }
  return false;
}

void Aica::run_frames(uint32_t count, const int16_t* exts, int16_t* out) {
  int64_t left[kBlockFrames], right[kBlockFrames];
  int32_t mix[kBlockFrames][16];
  while (count > 0) {
    const uint32_t frames = std::min(count, kBlockFrames);
    uint64_t active = 0, noisy = 0;
    for (uint32_t n = 0; n < 64; n++) {
      if (channels[n].level == 0x1FFF) continue;
      if (setups_stale >> n & 1) {
        build_setup(setups[n], regs + 0x80 * n);
        setups_stale &= ~(1ull << n);
      }
      active |= 1ull << n;
      if (setups[n].noise) noisy |= 1ull << n;
    }
    if (read_watch_active() || block_overlaps_dsp_writes(active)) {
      // Reads that tell a watcher, or samples the effect processor may write: frame by frame.
      for (uint32_t k = 0; k < frames; k++) {
        dsp.exts[0] = exts[2 * k];
        dsp.exts[1] = exts[2 * k + 1];
        run_frame(out[2 * k], out[2 * k + 1]);
      }
    } else {
      std::fill_n(left, frames, 0);
      std::fill_n(right, frames, 0);
      std::fill_n(&mix[0][0], 16 * frames, 0);
      // Nothing else touches a channel within the block: each runs its frames
      // in one go, except that channels drawing on the noise generator take it
      // in their order, frame by frame.
      for (uint64_t rest = active & ~noisy; rest != 0; rest &= rest - 1) {
        const uint32_t n = uint32_t(__builtin_ctzll(rest));
        // (A filter level beyond 16 bits, only from a state load, takes the
        // frame by frame path too: the block keeps the level and state in one word.)
        if (setups[n].link || channels[n].filter_level > 0xFFFF) {
          AicaChannel& ch = channels[n];
          const AicaChannelSetup& cs = setups[n];
          const uint8_t* r = regs + 0x80 * n;
          for (uint32_t k = 0; k < frames && ch.level != 0x1FFF; k++) {
            step_counter = sample_counter + k;
            step_mix = mix[k];
            run_channel(ch, cs, r, left[k], right[k]);
          }
        } else {
          run_channel_frames(n, frames, left, right, mix);
        }
      }
      for (uint32_t k = 0; k < frames && noisy != 0; k++) {
        step_counter = sample_counter + k;
        step_mix = mix[k];
        for (uint64_t rest = noisy; rest != 0; rest &= rest - 1) {
          const uint32_t n = uint32_t(__builtin_ctzll(rest));
          if (channels[n].level != 0x1FFF)
            run_channel(channels[n], setups[n], regs + 0x80 * n, left[k], right[k]);
        }
      }
      for (uint32_t k = 0; k < frames; k++) {
        dsp.exts[0] = exts[2 * k];
        dsp.exts[1] = exts[2 * k + 1];
        end_frame(mix[k], left[k], right[k], out[2 * k], out[2 * k + 1]);
      }
    }
    count -= frames;
    exts += 2 * frames;
    out += 2 * frames;
  }
}

}  // namespace vesk
