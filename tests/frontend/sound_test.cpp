// The frame's mixing by sound mode, level and woofer, its hand-over through
// the batches, the multi-channel extension and the audio thread's buffer.
// Expected samples are worked out here from the mixing rules, sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frontend/core_state.h"
#include "frontend/linked_core.h"
#include "frontend/sound.h"
#include "frontend/test_frontend.h"

namespace vesk::test {
namespace {

using frontend::CoreState;

// The callers hand in whole numbers, already floored, rounded or summed, so the cast drops no
// fraction and only the saturation can change a value.
int16_t clamp(double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); }
// Q15, with 32768 for 0 dB. At +12 dB the gain is about 130452, past 16 bits, hence the wide type.
int64_t gain_of(double db) { return std::llround(std::pow(10.0, db / 20.0) * 32768.0); }
// The Q15 product rounded down, as an arithmetic shift does.
int16_t at_level(int16_t s, double db) { return clamp(std::floor(double(gain_of(db)) * s / 32768.0)); }

// The mixing tests never push sound, so what counts there is that a batch function is set, not
// what it returns.
size_t fake_batch(const int16_t*, size_t frames, unsigned, uint32_t) { return frames; }

// Extremes, signs and sums past full scale.
const std::vector<int16_t> main_stream = {32767, -32768, 1000, -1000, 20000, 20000, 5, -7, -30000, 12345};
// Five samples are two whole frames and a left sample without its right one. Quad expects silence
// for that half frame, while mix and option still use the lone 20000.
const std::vector<int16_t> short_option = {32767, -32768, 3000, -3001, 20000};  // a frame and a half short
// One frame longer than the main stream. The expected length follows the main stream, so 11 and 12
// must not appear.
const std::vector<int16_t> long_option = {16384, -16384, -1, 1, 30000, -30000, 7, 8, 9, 10, 11, 12};

TEST(SoundLevel, Gains) {
  EXPECT_EQ(frontend::level_gain(0), 32768);
  // 10^(-12/20) * 32768 is 8230.95, so the gain has to be rounded; cutting it off would give 8230.
  EXPECT_EQ(frontend::level_gain(-12), 8231);
  for (int db = -24; db <= 12; ++db) EXPECT_EQ(frontend::level_gain(db), gain_of(db)) << db;
}

TEST(HikaruMix, EveryModeAndLevel) {
  for (bool offered : {false, true}) {
    // The extension is global and outlives each CoreState, so it is set for both passes and
    // cleared at the end; left set, it would turn quad into four channels for later tests.
    frontend::set_multichannel(offered ? vesk_multichannel_audio{fake_batch, {}} : vesk_multichannel_audio{});
    for (const char* mode : {"main", "mix", "quad", "option", "stereo"}) {
      for (double db : {-24.0, -12.0, 0.0, 5.0, 12.0}) {
        for (const std::vector<int16_t>* option : {&short_option, &long_option}) {
          SCOPED_TRACE(std::string(mode) + (offered ? " offered " : " not offered ") + std::to_string(db));
          CoreState state;
          state.sound_mode = mode;
          state.option_level_db = db;
          frontend::mix_hikaru_sound(state, main_stream, *option);
          const std::vector<int16_t>& m = main_stream;
          auto o = [&](size_t i) -> int16_t { return i < option->size() ? (*option)[i] : 0; };
          std::vector<int16_t> expected;
          unsigned channels = 2;
          const std::string name = mode;
          if (name == "quad" && offered) {
            channels = 4;
            for (size_t i = 0; i + 1 < m.size(); i += 2) {
              const bool whole = i + 1 < option->size();
              expected.insert(expected.end(), {m[i], m[i + 1], whole ? at_level(o(i), db) : int16_t(0),
                                               whole ? at_level(o(i + 1), db) : int16_t(0)});
            }
          } else {
            // Quad without the extension falls back to mix, and "stereo" is expected to give the
            // main stream alone. Option passes its samples without the level. In a mix at -12 dB,
            // -3001 becomes floor(-753.8) = -754, and with -1000 from the main stream -1754. The
            // option sample is clamped at its level first, then the sum is clamped again.
            for (size_t i = 0; i < m.size(); ++i) {
              if (name == "option")
                expected.push_back(o(i));
              else if (name == "mix" || name == "quad")
                expected.push_back(clamp(double(m[i]) + at_level(o(i), db)));
              else
                expected.push_back(m[i]);
            }
          }
          EXPECT_EQ(state.frame_sound, expected);
          EXPECT_EQ(state.channels, channels);
          EXPECT_TRUE(state.sound_pending);
        }
      }
    }
  }
  frontend::set_multichannel({});
}

// The 120 Hz woofer filter with the coefficients the options give it.
struct Reference {
  // The b values add up to 1 + a1 + a2, about 0.00053844, so a steady input comes out at its own
  // level once the filter has settled.
  double b0 = 0.00013461001265551405, b1 = 0.0002692200253110281, b2 = 0.00013461001265551405;
  double a1 = -1.9669160329571955, a2 = 0.9674544730078176;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // The history keeps y as an unrounded, unclamped double; only the returned sample is rounded.
  // Feeding the rounded value back would make later samples drift. The older values must be
  // shifted before the newer ones are overwritten.
  int16_t step(int16_t in) {
    const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = in, y2 = y1, y1 = y;
    return clamp(std::round(y));
  }
};

TEST(GaelcoMix, EveryModeLevelAndCutoff) {
  // Speakers and a woofer pair whose left channel steps up and down.
  std::vector<int16_t> speakers, woofer;
  // The left woofer sample changes sign every 50 frames, which gives the filter steps to smooth.
  // The constant 1234 on the right is in no expected sample, so a mixer that read that channel
  // would fail.
  for (int i = 0; i < 400; ++i) {
    speakers.insert(speakers.end(), {int16_t(i * 150 - 30000), int16_t(30000 - i * 149)});
    woofer.insert(woofer.end(), {int16_t((i / 50) % 2 ? 30000 : -30000), int16_t(1234)});
  }
  // 390 woofer frames remain against 400 speaker frames; the last ten must be mixed with silence.
  woofer.resize(woofer.size() - 20);  // ten woofer frames short
  for (bool offered : {false, true}) {
    frontend::set_multichannel(offered ? vesk_multichannel_audio{fake_batch, {}} : vesk_multichannel_audio{});
    for (const char* mode : {"main", "mix", "quad", "option", "both"}) {
      for (bool filter : {false, true}) {
        for (double db : {-12.0, 0.0, 6.0}) {
          SCOPED_TRACE(std::string(mode) + (offered ? " offered" : "") + (filter ? " 120 Hz " : " off ") +
                       std::to_string(db));
          CoreState state;
          state.sound_mode = mode;
          state.option_level_db = db;
          // Made once per case, beside the state, so both filters start from zero and carry their
          // history into the second frame together.
          Reference reference;
          if (filter) {
            state.woofer.b0 = reference.b0, state.woofer.b1 = reference.b1, state.woofer.b2 = reference.b2;
            state.woofer.a1 = reference.a1, state.woofer.a2 = reference.a2;
          }
          const std::string name = mode;
          const bool quad = name == "quad" && offered;
          const bool main_only = name == "main", woofer_only = name == "option";
          // Main and quad leave the woofer unfiltered even when coefficients are set: main doesn't
          // mix it, and quad sends it to its own channel pair.
          const bool filtered = !main_only && !quad;
          // Two frames: the filter's history goes on across them.
          for (int frame = 0; frame < 2; ++frame) {
            frontend::mix_gaelco_sound(state, speakers, woofer);
            std::vector<int16_t> low;
            // The filter steps once per woofer frame and the level comes after it, with its own
            // clamp before the sum. Unfiltered at 6 dB, 30000 would be 59858 and is held at 32767;
            // with the left speaker's -22500 in frame 50 that makes 10267, where clamping only the
            // sum would give 32767.
            for (size_t i = 0; i + 1 < woofer.size(); i += 2) {
              const int16_t v = filtered && filter ? reference.step(woofer[i]) : woofer[i];
              low.push_back(at_level(v, db));
            }
            std::vector<int16_t> expected;
            for (size_t f = 0; f < speakers.size() / 2; ++f) {
              const int16_t w = f < low.size() ? low[f] : 0;
              const int16_t l = speakers[2 * f], r = speakers[2 * f + 1];
              if (quad)
                expected.insert(expected.end(), {l, r, w, w});
              else if (woofer_only)
                expected.insert(expected.end(), {w, w});
              else if (main_only)
                expected.insert(expected.end(), {l, r});
              else
                expected.insert(expected.end(), {clamp(double(l) + w), clamp(double(r) + w)});
            }
            // An assertion that stops the test, since after one wrong frame the filter histories
            // may differ and the next comparison would say little.
            ASSERT_EQ(state.frame_sound, expected) << "frame " << frame;
            EXPECT_EQ(state.channels, quad ? 4u : 2u);
            // Two samples per whole woofer frame, 780 here, in every mode, main included, although
            // main doesn't mix them.
            EXPECT_EQ(state.woofer_out.size(), 2 * low.size());
          }
        }
      }
    }
  }
  frontend::set_multichannel({});
}

// A single sample makes no left and right pair, so it counts as no woofer at all and the speakers
// pass unchanged.
TEST(GaelcoMix, AWooferOfLessThanAFrameIsSilent) {
  CoreState state;
  state.sound_mode = "mix";
  const std::vector<int16_t> speakers = {100, -100, 200, -200};
  frontend::mix_gaelco_sound(state, speakers, std::vector<int16_t>{5000});
  EXPECT_TRUE(state.woofer_out.empty());
  EXPECT_EQ(state.frame_sound, speakers);
}

Script sound_script(bool multichannel) {
  Script script;
  script.multichannel = multichannel;
  // Smaller than a 735-frame push, so the hand-over has to go on from where the frontend stopped:
  // 300, 300, then 135.
  script.batch_limit = 300;
  return script;
}

// Neighbouring samples differ by one, so a lost, repeated or swapped sample shows in a comparison.
// The start plus 19999 must fit 16 bits for ramps of full length.
std::vector<int16_t> ramp(size_t samples, int16_t from) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = int16_t(from + int(i % 20000));
  return out;
}

TEST(SoundHandOver, FourChannelsThroughTheExtension) {
  TestFrontend frontend(sound_script(true), linked_core());
  frontend.connect();
  frontend::offer_multichannel("pharrier");
  EXPECT_NE(frontend.log_text().find("sound: multi-channel taken (4.0 has four channels)\n"), std::string::npos);
  CoreState state;
  state.sound_mode = "quad";
  const std::vector<int16_t> m = ramp(2 * 735, -9000), o = ramp(2 * 735, 4000);
  frontend::mix_hikaru_sound(state, m, o);
  ASSERT_EQ(state.channels, 4u);
  // A trailing partial frame is dropped; the frontend takes 300 frames a call.
  std::vector<int16_t> samples = state.frame_sound;
  // Three samples are less than one frame of four channels; with them pushed, the received audio
  // must still equal the mixed frame alone.
  samples.insert(samples.end(), {1, 2, 3});
  frontend::push_sound(state, samples, 4);
  ASSERT_EQ(frontend.multichannel_batches.size(), 3u);
  const size_t frames[] = {300, 300, 135};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frontend.multichannel_batches[i].frames, frames[i]);
    EXPECT_EQ(frontend.multichannel_batches[i].channels, 4u);
    // The mask has one bit per channel: 0, 1, 4 and 5 for four channels, against 0 and 1 for the
    // stereo push below.
    EXPECT_EQ(frontend.multichannel_batches[i].mask, 0x33u);
  }
  EXPECT_EQ(frontend.multichannel_audio, state.frame_sound);
  EXPECT_TRUE(frontend.audio_batches.empty());

  // Stereo goes through the extension too, with the mask of two channels.
  state.sound_mode = "mix";
  frontend::mix_hikaru_sound(state, m, o);
  frontend::push_sound(state, state.frame_sound, state.channels);
  ASSERT_EQ(frontend.multichannel_batches.size(), 6u);
  EXPECT_EQ(frontend.multichannel_batches[3].channels, 2u);
  EXPECT_EQ(frontend.multichannel_batches[3].mask, 0x3u);
  // The extension is global, so it is dropped before the test ends.
  frontend::drop_multichannel();
  EXPECT_EQ(frontend::multichannel_batch(), nullptr);
}

TEST(SoundHandOver, WithoutTheExtensionQuadIsBothOnTwoChannels) {
  for (bool option_set : {true, false}) {
    TestFrontend frontend(sound_script(false), linked_core());
    frontend.connect();
    // With no set name the frontend isn't even asked, so the count stays 0; with one it is asked
    // once and this script refuses. Both ways end in the same two-channel mix.
    frontend::offer_multichannel(option_set ? "swracer" : nullptr);
    EXPECT_NE(frontend.log_text().find("sound: multi-channel not offered (4.0 is Both)\n"), std::string::npos);
    EXPECT_EQ(frontend.count(0x1005E), option_set ? 1u : 0u);
    CoreState state, both;
    state.sound_mode = "quad";
    both.sound_mode = "mix";
    const std::vector<int16_t> m = ramp(2 * 735, 100), o = ramp(2 * 735, -20000);
    frontend::mix_hikaru_sound(state, m, o);
    frontend::mix_hikaru_sound(both, m, o);
    EXPECT_EQ(state.channels, 2u);
    EXPECT_EQ(state.frame_sound, both.frame_sound);
    frontend::push_sound(state, state.frame_sound, state.channels);
    EXPECT_EQ(frontend.audio_batches, (std::vector<size_t>{300, 300, 135}));
    EXPECT_EQ(frontend.audio, both.frame_sound);
  }
}

TEST(AudioThreadBuffer, BoundedAcrossAStalledFrontend) {
  TestFrontend frontend(Script{}, linked_core());
  frontend.connect();
  frontend::set_multichannel({});
  CoreState state;
  // From here push_sound fills the shared buffer, and only audio_callback hands batches to the
  // frontend.
  state.audio_thread = true;
  {
    // An empty buffer: nothing is sent.
    frontend::audio_callback();
    EXPECT_TRUE(frontend.audio_batches.empty());
  }
  // Two seconds of frames and nobody draining.
  std::vector<int16_t> all;
  // 120 frames of 735 make 88200, twice the 44100 the buffer holds. It is full after frame 60, and
  // each later push has to discard the oldest 735.
  for (int frame = 0; frame < 120; ++frame) {
    const std::vector<int16_t> samples = ramp(2 * 735 + 1, int16_t(frame * 100 - 12000));
    frontend::push_sound(state, samples, 2);
    // The ramp has one sample too many for whole stereo frames; it is left out here because the
    // push drops it.
    all.insert(all.end(), samples.begin(), samples.end() - 1);
    ASSERT_LE(frontend::audio_buffer_frames(), 44100u);
  }
  EXPECT_EQ(frontend::audio_buffer_frames(), 44100u);
  // The newest second stays, drained 1024 frames a call.
  frontend::audio_callback();
  frontend::audio_callback();
  EXPECT_EQ(frontend.audio_batches, (std::vector<size_t>{1024, 1024}));
  // The oldest 2048 frames of the newest 44100, two samples each: draining starts at the old end
  // of what was kept.
  const std::vector<int16_t> newest(all.end() - 2 * 44100, all.end() - 2 * 44100 + 2 * 2048);
  EXPECT_EQ(frontend.audio, newest);
  EXPECT_EQ(frontend::audio_buffer_frames(), 44100u - 2048);
  // Four channels empty the buffer once; four more stay with them.
  frontend::push_sound(state, std::vector<int16_t>(4 * 10, 7), 4);
  EXPECT_EQ(frontend::audio_buffer_frames(), 10u);
  frontend::push_sound(state, std::vector<int16_t>(4 * 4, 8), 4);
  EXPECT_EQ(frontend::audio_buffer_frames(), 14u);
  frontend::set_up_audio(state);  // a load empties it at two channels
  EXPECT_EQ(frontend::audio_buffer_frames(), 0u);
  EXPECT_FALSE(state.audio_thread);  // vesk_audio_thread unanswered
}

}  // namespace
}  // namespace vesk::test
