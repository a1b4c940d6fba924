// A loaded game's sound through the frame loop, and an unload while the
// frontend's audio thread drains the shared buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "frontend/core_state.h"
#include "frontend/fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/sound.h"
#include "frontend/test_frontend.h"

namespace vesk::test {
namespace {

Script game_script(const FixtureSet& set, bool threaded, bool audio_thread) {
  Script script;
  script.system_dir = set.system.path();
  script.save_dir = set.saves.path();
  script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
  if (audio_thread) script.variables["vesk_audio_thread"] = "enabled";
  script.audio_callback = true;
  script.multichannel = true;
  return script;
}

TEST(FrameSound, EveryFrameBatchedInLineAndThreaded) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    FixtureSet set;
    TestFrontend frontend(game_script(set, threaded, false), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    // The fixture set has no per-set options: the extension is not offered.
    EXPECT_EQ(frontend.count(0x1005E), 0u);
    EXPECT_NE(frontend.log_text().find("sound: multi-channel not offered (4.0 is Both)\n"), std::string::npos);
    EXPECT_FALSE(frontend.audio_callbacks);
    size_t before = 0;
    for (int frame = 0; frame < 6; ++frame) {
      frontend.run(1);
      // A threaded frame's sound comes with the next call.
      const size_t frames = frontend.audio.size() / 2 - before;
      if (threaded && frame == 0)
        EXPECT_EQ(frames, 0u);
      else
        EXPECT_GT(frames, 700u) << frame;  // about 735 at 44100 Hz
      before = frontend.audio.size() / 2;
    }
    EXPECT_TRUE(frontend.multichannel_batches.empty());
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

TEST(AudioThread, UnloadWhileItDrains) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    FixtureSet set;
    TestFrontend frontend(game_script(set, threaded, true), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    EXPECT_NE(frontend.log_text().find("sound: on RetroArch's audio thread\n"), std::string::npos);
    ASSERT_TRUE(frontend.audio_callbacks && frontend.audio_callbacks->callback && frontend.audio_callbacks->set_state);
    frontend.audio_callbacks->set_state(true);
    // The record a frontend with the extension fills, which the unload clears
    // while the audio thread reads it.
    frontend::offer_multichannel("pharrier");
    const retro_audio_callback_t callback = frontend.audio_callbacks->callback;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::thread audio([&] {
      while (!stop.load()) {
        callback();
        calls++;
      }
    });
    frontend.run(20);
    frontend.api().unload_game();
    EXPECT_EQ(frontend::multichannel_batch(), nullptr);
    // The audio thread goes on calling after the unload.
    const uint64_t at_unload = calls.load();
    while (calls.load() < at_unload + 5) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(frontend::audio_buffer_frames(), 0u);
    std::lock_guard<std::mutex> hold(frontend.sound_lock);
    size_t frames = 0;
    for (const TestFrontend::MultiBatch& batch : frontend.multichannel_batches) {
      EXPECT_EQ(batch.channels, 2u);
      EXPECT_EQ(batch.mask, 0x3u);
      EXPECT_LE(batch.frames, 1024u);
      frames += batch.frames;
    }
    // Through the extension only, none of it lost on the way.
    EXPECT_TRUE(frontend.audio_batches.empty());
    EXPECT_EQ(frames * 2, frontend.multichannel_audio.size());
    EXPECT_GT(frames, 0u);
    frontend.api().deinit();
  }
}

TEST(FrameRumble, StillPadsToldOnceAndLeftAloneAtUnload) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    FixtureSet set;
    Script script = game_script(set, threaded, false);
    script.rumble = true;
    script.variables["vesk_rumble"] = "large";
    TestFrontend frontend(script, linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(threaded ? 4 : 3);
    // The fixture's cabinet drives no rumble output: both pads are told 0 once.
    std::vector<std::tuple<unsigned, unsigned, unsigned>> calls;
    for (const auto& call : frontend.rumble_calls) calls.push_back({call.port, call.effect, call.strength});
    EXPECT_EQ(calls, (std::vector<std::tuple<unsigned, unsigned, unsigned>>{
                         {0, RETRO_RUMBLE_STRONG, 0}, {0, RETRO_RUMBLE_WEAK, 0}, {1, RETRO_RUMBLE_STRONG, 0},
                         {1, RETRO_RUMBLE_WEAK, 0}}));
    frontend.rumble_calls.clear();
    frontend.api().unload_game();
    EXPECT_TRUE(frontend.rumble_calls.empty());
    frontend.api().deinit();
  }
}

}  // namespace
}  // namespace vesk::test
