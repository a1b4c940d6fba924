// The Gaelco sets through the frontend, linked in-process: load, frames in
// line and threaded, the sound the board's window makes in "main" and
// "quad", the rumble of the seat motor and the wheel, and "kept.bin" across
// unload, load and reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "frontend/core_state.h"
#include "frontend/gaelco_fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/test_frontend.h"

namespace vesk::test {
namespace {

using frontend::core;
using ::testing::HasSubstr;

Script gaelco_script(const GaelcoFixtureSet& set, bool threaded) {
  Script script;
  script.system_dir = set.system.path();
  script.save_dir = set.saves.path();
  script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
  return script;
}

// Every sample of both banks: the speakers on channels 3 and 2, the woofer on 1.
void fill_sound_window(AtvTrack& board, int16_t c3, int16_t c2, int16_t c1) {
  for (uint32_t sample = 0; sample < 8; sample++) {
    const int16_t channels[4] = {0, c1, c2, c3};
    std::memcpy(board.sound_window.data() + 8 * sample, channels, 8);
  }
}

TEST(GaelcoGame, LoadsAndRunsInLineAndThreaded) {
  for (const char* name : {"atvtrack", "smashdrv"})
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(name) + (threaded ? " threaded" : " in line"));
      GaelcoFixtureSet set(name);
      Script script = gaelco_script(set, threaded);
      script.variables[std::string("vesk_") + name + "_sound_mode"] = "main";
      TestFrontend frontend(script, linked_core());
      frontend.connect();
      ASSERT_TRUE(frontend.load(set.content())) << frontend.log_text();
      EXPECT_THAT(frontend.log_text(), HasSubstr(std::string("(") + name + ") loaded"));
      ASSERT_TRUE(core && core->gaelco && !core->hikaru);
      EXPECT_TRUE(core->gaelco_drawing);
      fill_sound_window(*core->gaelco->board, 1000, -2000, 300);
      retro_system_av_info av;
      frontend.api().get_system_av_info(&av);
      EXPECT_EQ(av.timing.sample_rate, 32227.0);
      frontend.run(600);
      EXPECT_EQ(frontend.video_frames.size(), 600u);
      size_t frames = 0;
      for (size_t i = 0; i < frontend.audio_batches.size(); i++) {
        EXPECT_TRUE(frontend.audio_batches[i] == 537 || frontend.audio_batches[i] == 538) << i;
        frames += frontend.audio_batches[i];
      }
      // One frame's sound is still with the board thread.
      EXPECT_EQ(frontend.audio_batches.size(), threaded ? 599u : 600u);
      // The frame the frontend is told is the frame the board makes: the
      // samples handed over a told second are the told rate.
      const double seconds = double(frontend.audio_batches.size()) / av.timing.fps;
      EXPECT_NEAR(frames / seconds, av.timing.sample_rate, av.timing.sample_rate * 0.001);
      ASSERT_GE(frontend.audio.size(), 4u);
      for (size_t i = 0; i + 1 < frontend.audio.size(); i += 2) {
        ASSERT_EQ(frontend.audio[i], 1000) << i;
        ASSERT_EQ(frontend.audio[i + 1], -2000) << i;
      }
      // The speed line once 600 frames are counted after the first.
      frontend.run(1);
      EXPECT_THAT(frontend.log_text(), HasSubstr("frames a second (60 is full speed), frame "));
      frontend.api().unload_game();
      frontend.api().deinit();
    }
}

TEST(GaelcoGame, FourChannelsThroughTheExtension) {
  GaelcoFixtureSet set("atvtrack");
  Script script = gaelco_script(set, false);
  script.multichannel = true;
  script.variables["vesk_atvtrack_sound_mode"] = "quad";
  TestFrontend frontend(script, linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_THAT(frontend.log_text(), HasSubstr("sound: multi-channel taken (4.0 has four channels)\n"));
  fill_sound_window(*core->gaelco->board, 1000, -2000, 300);
  frontend.run(10);
  ASSERT_EQ(frontend.multichannel_batches.size(), 10u);
  for (const TestFrontend::MultiBatch& batch : frontend.multichannel_batches) {
    EXPECT_EQ(batch.channels, 4u);
    EXPECT_EQ(batch.mask, 0x33u);
    EXPECT_TRUE(batch.frames == 537 || batch.frames == 538);
  }
  // The woofer's channel in the rear, unfiltered, at 0 dB.
  for (size_t i = 0; i + 3 < frontend.multichannel_audio.size(); i += 4)
    ASSERT_EQ(std::vector<int16_t>(frontend.multichannel_audio.begin() + i, frontend.multichannel_audio.begin() + i + 4),
              (std::vector<int16_t>{1000, -2000, 300, 300}))
        << i;
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(GaelcoGame, SeatMotorAndWheelReachTheRumble) {
  GaelcoFixtureSet set("atvtrack");
  Script script = gaelco_script(set, false);
  script.rumble = true;
  script.variables["vesk_rumble"] = "large";
  TestFrontend frontend(script, linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(2);
  frontend.rumble_calls.clear();
  // The looping master leaves the latched levels alone: output 19 (the
  // platform's rumble output) on, and output 17 pulling the wheel.
  core->gaelco->board->port.output_levels = {255, 0, 255, 0};
  frontend.run(1);
  ASSERT_FALSE(frontend.rumble_calls.empty());
  EXPECT_EQ(frontend.rumble_calls[0].port, 0u);
  EXPECT_EQ(frontend.rumble_calls[0].effect, unsigned(RETRO_RUMBLE_STRONG));
  // floor(255 x 12 / 255) x 4096, or the wheel's shock above it.
  EXPECT_GE(frontend.rumble_calls[0].strength, 49152u);
  EXPECT_EQ(core->last_force, 63);
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(GaelcoGame, KeptFileAcrossUnloadLoadAndReset) {
  GaelcoFixtureSet set("atvtrack");
  constexpr uint32_t at = 7 * NandFlash::block_bytes + 100;
  {
    TestFrontend frontend(gaelco_script(set, true), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(3);
    frontend.api().unload_game();
    // Nothing changed: no kept file.
    EXPECT_FALSE(std::filesystem::exists(set.kept_path()));
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(3);
    core->board_thread.wait();
    AtvTrack& board = *core->gaelco->board;
    board.nand.chip(1).image[at] = 0x5C;
    board.nand.modified().insert({1, 7});
    frontend.api().unload_game();
    ASSERT_TRUE(std::filesystem::exists(set.kept_path()));
    ASSERT_TRUE(frontend.load(set.content()));
    EXPECT_EQ(core->gaelco->board->nand.chip(1).image[at], 0x5C);
    frontend.run(3);
    // A reset writes the file and the new board reads it back.
    frontend.api().reset();
    EXPECT_EQ(core->gaelco->board->nand.chip(1).image[at], 0x5C);
    EXPECT_EQ(core->gaelco->board->frame_count, 0u);
    frontend.run(3);
    frontend.api().unload_game();
    frontend.api().deinit();
  }
  // A kept file of another form: told, and the board starts from its ROM contents.
  test::write_bytes(set.kept_path(), {'g', 'a', 'r', 'b', 'a', 'g', 'e', '!', 1, 2, 3});
  TestFrontend frontend(gaelco_script(set, false), linked_core());
  frontend.connect();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: atvtrack: '" + set.kept_path() + "' is not what this board keeps\n"));
  EXPECT_EQ(core->gaelco->board->nand.chip(1).image[at], 0);
  frontend.run(2);
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(GaelcoGame, ContextDestroyedMidGame) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("smashdrv");
    TestFrontend frontend(gaelco_script(set, threaded), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(5);
    frontend.context_destroy();
    EXPECT_FALSE(core->gaelco_drawing);
    // No drawing: the last picture again, and no board frame.
    const uint32_t frames = core->gaelco->board->frame_count;
    frontend.run(1);
    EXPECT_EQ(core->gaelco->board->frame_count, frames);
    frontend.context_reset();
    EXPECT_TRUE(core->gaelco_drawing);
    frontend.run(5);
    core->board_thread.wait();
    EXPECT_GE(core->gaelco->board->frame_count, frames + 4);
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

}  // namespace
}  // namespace vesk::test
