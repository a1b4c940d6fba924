// The Gaelco sets through the frontend, linked in-process: load, frames in
// line and threaded, the sound the board's window makes in "main" and
// "quad", the rumble of the seat motor and the wheel, and "kept.bin" across
// unload, load and reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "frontend/core_state.h"
#include "frontend/gaelco_fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/test_frontend.h"
#include "frontend/test_gl.h"
#include "render/pmx_scenes.h"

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
      // 2,000 slices of 120,000 a second: 1/60 s, at 33,000,000 / 122,880,000
      // samples a slice (32,226.6 a second).
      EXPECT_EQ(av.timing.sample_rate, 32227.0);
      EXPECT_EQ(av.timing.fps, 60.0);
      frontend.run(600);
      core->board_thread.wait();
      EXPECT_EQ(core->gaelco->board->last_frame_slices, 2000u);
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
    // The builder's images were the old drawing's: the new one gets them again.
    core->gaelco->board->scene_builder.cache[1] = {};
    frontend.context_reset();
    EXPECT_TRUE(core->gaelco_drawing);
    EXPECT_TRUE(core->gaelco->board->scene_builder.cache.empty());
    frontend.run(5);
    core->board_thread.wait();
    EXPECT_GE(core->gaelco->board->frame_count, frames + 4);
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

// Pixel (x, y) of the frontend's framebuffer counted from the top.
Rgba framebuffer_pixel(const std::vector<uint8_t>& back, uint32_t x, uint32_t y) {
  const size_t at = (size_t(TestGl::height - 1 - y) * TestGl::width + x) * 4;
  return {back[at], back[at + 1], back[at + 2], back[at + 3]};
}

// The board's ready scene is taken after its frame and drawn at the frame's
// scale, the builder having been handed the scale; with bit 0 of the PMX1's
// video control register clear the picture is black.
TEST(GaelcoGame, SceneTakenAndDrawnVideoOffBlack) {
  const Rgba black{0, 0, 0, 255}, red{255, 0, 0, 255};
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("smashdrv");
    Script script = gaelco_script(set, threaded);
    script.variables["vesk_scale"] = "2";
    TestFrontend frontend(script, linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(2);
    core->board_thread.wait();
    AtvTrack& board = *core->gaelco->board;
    EXPECT_EQ(board.scene_builder.scale, 2u);
    EXPECT_EQ(board.scene_builder.upscale, core->gaelco_frame_input.upscale_mode);
    EXPECT_EQ(board.scene_builder.lists, core->gaelco_drawing->has_fragment_lists());

    // A red quad in the board's scene as its builder leaves one, the picture on.
    PmxScene& made = board.scene_builder.scene;
    add_draw(made, {100, 100, 200, 200, 1, 1, 0xFFFF0000});
    made.ready = true;
    board.pmx.state.implicit[0x0A9] |= 1;
    TestGl::clear(0, 0, 255, 255);
    frontend.run(1);
    EXPECT_TRUE(made.triangles.empty() && made.draws.empty());
    EXPECT_FALSE(made.ready);
    EXPECT_EQ(core->taken_scene.triangles.size(), 6u);
    EXPECT_FALSE(core->scene_taken);
    std::vector<uint8_t> back = TestGl::read(TestGl::width, TestGl::height);
    EXPECT_EQ(framebuffer_pixel(back, 300, 300), red);
    EXPECT_EQ(framebuffer_pixel(back, 100, 100), black);
    EXPECT_TRUE(frontend.video_frames.back().hw);
    EXPECT_EQ(frontend.video_frames.back().width, 1280u);

    // The video off: black over the whole picture.
    core->board_thread.wait();
    board.pmx.state.implicit[0x0A9] &= ~1u;
    TestGl::clear(0, 0, 255, 255);
    frontend.run(1);
    back = TestGl::read(TestGl::width, TestGl::height);
    EXPECT_EQ(framebuffer_pixel(back, 300, 300), black);
    EXPECT_EQ(framebuffer_pixel(back, 1279, 959), black);
    EXPECT_TRUE(frontend.video_frames.back().hw && frontend.video_frames.back().has_data);
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

// The scene program's set: the SH-4 copies the PMX1 program and its data
// into video RAM, the PMX1 turns the video on and renders its triangle over
// and over; the picture read back holds the triangle's texels (565 red,
// times white vertices) at its pixels and black beside it.
TEST(GaelcoGame, SceneProgramsTriangleTexturedInLineAndThreaded) {
  const Rgba black{0, 0, 0, 255}, red{248, 0, 0, 255};
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("smashdrv", true);
    Script script = gaelco_script(set, threaded);
    script.variables["vesk_scale"] = "2";  // the picture fills the framebuffer
    TestFrontend frontend(script, linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(60);
    TestGl::clear(0, 0, 255, 255);
    frontend.run(1);
    core->board_thread.wait();
    AtvTrack& board = *core->gaelco->board;
    EXPECT_EQ(board.pmx.state.implicit[0x0A9] & 1, 1u);
    EXPECT_TRUE(frontend.video_frames.back().hw);
    EXPECT_EQ(frontend.video_frames.back().width, 1280u);
    const std::vector<uint8_t> back = TestGl::read(TestGl::width, TestGl::height);
    for (auto [x, y] : {std::pair{10u, 6u}, {40u, 8u}, {12u, 22u}, {24u, 12u}})
      EXPECT_EQ(framebuffer_pixel(back, x, y), red) << x << ", " << y;
    for (auto [x, y] : {std::pair{6u, 6u}, {40u, 24u}, {60u, 6u}, {10u, 32u}, {600u, 400u}})
      EXPECT_EQ(framebuffer_pixel(back, x, y), black) << x << ", " << y;
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

// ---- The scene program's set: what its own program does. ----

// The scene set's script with HORN (RetroPad START of port 0) held while
// `horn` is set.
Script scene_script(const GaelcoFixtureSet& set, bool threaded, const bool& horn) {
  Script script = gaelco_script(set, threaded);
  script.variables["vesk_scale"] = "2";  // the picture fills the framebuffer
  script.input = [&horn](unsigned port, unsigned device, unsigned, unsigned id) -> int16_t {
    return port == 0 && device == RETRO_DEVICE_JOYPAD && id == RETRO_DEVICE_ID_JOYPAD_START && horn;
  };
  return script;
}

// The triangle's texels (565 red times white vertices) at its pixels and
// black beside it, at scale 2; or black all over.
void expect_scene_picture(bool triangle) {
  const Rgba black{0, 0, 0, 255}, red{248, 0, 0, 255};
  const std::vector<uint8_t> back = TestGl::read(TestGl::width, TestGl::height);
  for (auto [x, y] : {std::pair{10u, 6u}, {40u, 8u}, {12u, 22u}, {24u, 12u}})
    EXPECT_EQ(framebuffer_pixel(back, x, y), triangle ? red : black) << x << ", " << y;
  for (auto [x, y] : {std::pair{6u, 6u}, {40u, 24u}, {60u, 6u}, {10u, 32u}, {600u, 400u}, {1279u, 959u}})
    EXPECT_EQ(framebuffer_pixel(back, x, y), black) << x << ", " << y;
}

// One frame drawn into a framebuffer cleared to blue first, so that a picture
// not handed over shows.
void run_and_expect_picture(TestFrontend& frontend, bool triangle) {
  TestGl::clear(0, 0, 255, 255);
  frontend.run(1);
  ASSERT_TRUE(frontend.video_frames.back().hw && frontend.video_frames.back().has_data);
  EXPECT_EQ(frontend.video_frames.back().width, 1280u);
  expect_scene_picture(triangle);
}

// The sound the program's window makes, `channels` a frame, from the
// `skip`th frame on (past the first frames, before the window was filled):
// the window's eight samples one after the other, each frame `pick` of one.
void expect_window_pattern(const std::vector<int16_t>& sound, unsigned channels, size_t skip,
                           const std::function<std::vector<int16_t>(const std::array<int16_t, 4>&)>& pick) {
  ASSERT_GT(sound.size(), (skip + 8) * channels);
  const std::vector<int16_t> first(sound.begin() + skip * channels, sound.begin() + (skip + 1) * channels);
  unsigned j = 0;
  while (j < 8 && pick(scene_sound_sample(j)) != first) j++;
  ASSERT_LT(j, 8u) << "the first frame is none of the window's samples";
  for (size_t f = skip; (f + 1) * channels <= sound.size(); f++, j = (j + 1) % 8)
    ASSERT_EQ(std::vector<int16_t>(sound.begin() + f * channels, sound.begin() + (f + 1) * channels),
              pick(scene_sound_sample(j)))
        << "frame " << f;
}

uint32_t power_on_count() {
  uint32_t count;
  std::memcpy(&count, core->gaelco->board->ram_m.data() + scene_count_at, 4);
  return count;
}

// The program's own run of 600 frames, in line and threaded: its triangle
// textured, its sound window's samples at 32,227 a second in "main", the
// levels it shifts out reaching the rumble (the seat motor, output 19, and
// the wheel's pull, 17 against 18), and HORN held turning the video off:
// black, then the triangle again once let go.
TEST(GaelcoProgram, SixHundredFramesPictureSoundRumbleAndVideoOff) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("smashdrv", true);
    bool horn = false;
    Script script = scene_script(set, threaded, horn);
    script.variables["vesk_smashdrv_sound_mode"] = "main";
    script.rumble = true;
    script.variables["vesk_rumble"] = "large";
    TestFrontend frontend(script, linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content())) << frontend.log_text();
    frontend.run(599);
    run_and_expect_picture(frontend, true);
    EXPECT_EQ(frontend.video_frames.size(), 600u);
    core->board_thread.wait();
    EXPECT_EQ(power_on_count(), 1u);

    // The sound.
    retro_system_av_info av;
    frontend.api().get_system_av_info(&av);
    size_t frames = 0;
    for (size_t i = 0; i < frontend.audio_batches.size(); i++) {
      EXPECT_TRUE(frontend.audio_batches[i] == 537 || frontend.audio_batches[i] == 538) << i;
      frames += frontend.audio_batches[i];
    }
    EXPECT_EQ(frontend.audio_batches.size(), threaded ? 599u : 600u);
    EXPECT_NEAR(frames / (double(frontend.audio_batches.size()) / av.timing.fps), av.timing.sample_rate,
                av.timing.sample_rate * 0.001);
    {
      std::lock_guard<std::mutex> hold(frontend.sound_lock);
      expect_window_pattern(frontend.audio, 2, 5 * 538, [](const std::array<int16_t, 4>& c) {
        return std::vector<int16_t>{c[3], c[2]};
      });
    }

    // The levels: held by the holder as outputs 17 to 19, the seat motor's
    // floor(128 x 12 / 255) x 4096 on pad 0 once the wheel's shock (the pull
    // of (200 - 50) x 63 / 255 arriving at once) has faded.
    for (unsigned i = 0; i < 3; i++) EXPECT_EQ(core->gaelco->output_levels[16 + i], scene_levels[i]) << i;
    EXPECT_EQ(core->last_force, 37);
    std::vector<uint16_t> pad0, pad1;
    for (const TestFrontend::Rumble& r : frontend.rumble_calls) {
      if (r.effect == unsigned(RETRO_RUMBLE_WEAK)) {
        EXPECT_EQ(r.strength, 0u);  // "large"
      } else {
        (r.port ? pad1 : pad0).push_back(r.strength);
      }
    }
    // The program sets its levels in the first frame: the shock at its full
    // strength (low 12 bits clear), fading to the seat motor's.
    ASSERT_GE(pad0.size(), 2u);
    EXPECT_EQ(pad0.front(), 61440u);
    EXPECT_EQ(pad0.back(), 24576u);
    EXPECT_EQ(pad1, std::vector<uint16_t>{0});

    // HORN held: the program turns the video off.
    horn = true;
    frontend.run(4);
    core->board_thread.wait();
    EXPECT_EQ(core->gaelco->board->pmx.state.implicit[0x0A9] & 1, 0u);
    EXPECT_TRUE(core->gaelco_blank);
    run_and_expect_picture(frontend, false);
    horn = false;
    frontend.run(4);
    run_and_expect_picture(frontend, true);
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

// The window's samples in "quad" through the extension: the speakers'
// channels 3 and 2 in front, the woofer's channel 1 unfiltered behind.
TEST(GaelcoProgram, FourChannelsOfTheWindowThroughTheExtension) {
  GaelcoFixtureSet set("smashdrv", true);
  const bool horn = false;
  Script script = scene_script(set, false, horn);
  script.multichannel = true;
  script.variables["vesk_smashdrv_sound_mode"] = "quad";
  TestFrontend frontend(script, linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(10);
  ASSERT_EQ(frontend.multichannel_batches.size(), 10u);
  for (const TestFrontend::MultiBatch& batch : frontend.multichannel_batches) {
    EXPECT_EQ(batch.channels, 4u);
    EXPECT_EQ(batch.mask, 0x33u);
    EXPECT_TRUE(batch.frames == 537 || batch.frames == 538);
  }
  EXPECT_TRUE(frontend.audio.empty());
  expect_window_pattern(frontend.multichannel_audio, 4, 2 * 538, [](const std::array<int16_t, 4>& c) {
    return std::vector<int16_t>{c[3], c[2], c[1], c[1]};
  });
  frontend.api().unload_game();
  frontend.api().deinit();
}

// The count in the program's flash sector as "kept.bin" holds it.
uint32_t kept_count(const std::string& path) {
  const std::vector<uint8_t> kept = test::file_bytes(path);
  if (kept.size() != 8 + 8 + ProgramFlash::sector_bytes) {
    ADD_FAILURE() << path << " holds " << kept.size() << " bytes";
    return 0;
  }
  int32_t first, sector;
  uint32_t count;
  std::memcpy(&first, kept.data() + 8, 4);
  std::memcpy(&sector, kept.data() + 12, 4);
  std::memcpy(&count, kept.data() + 16, 4);
  EXPECT_EQ(std::string(kept.begin(), kept.begin() + 8), "VESKATV1");
  EXPECT_EQ(first, -1);
  EXPECT_EQ(sector, int32_t(scene_count_sector));
  return count;
}

// The program counts its power-ons in its flash sector: "kept.bin" written at
// unload carries the count to the next load and across a reset; the context
// lost and made again mid-game (threaded, then in line) leaves the triangle
// textured; a ".new" file
// that cannot be made is named and the old file kept; a kept file of another
// form is told and the board starts from its ROM contents, the count again
// from 1.
TEST(GaelcoProgram, PowerOnsCountedThroughTheKeptFile) {
  GaelcoFixtureSet set("smashdrv", true);
  const bool horn = false;
  const std::string kept = set.kept_path();
  {
    TestFrontend frontend(scene_script(set, true, horn), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(5);
    core->board_thread.wait();
    EXPECT_EQ(power_on_count(), 1u);
    frontend.api().unload_game();
    EXPECT_EQ(kept_count(kept), 1u);

    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(5);
    core->board_thread.wait();
    EXPECT_EQ(power_on_count(), 2u);
    frontend.context_destroy();
    frontend.context_reset();
    frontend.run(3);
    run_and_expect_picture(frontend, true);

    // The reset writes the file, and the board made again reads it.
    frontend.api().reset();
    EXPECT_EQ(kept_count(kept), 2u);
    frontend.run(5);
    core->board_thread.wait();
    EXPECT_EQ(power_on_count(), 3u);
    run_and_expect_picture(frontend, true);

    // A folder where the ".new" file goes.
    std::filesystem::create_directory(kept + ".new");
    testing::internal::CaptureStderr();
    frontend.api().unload_game();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: atvtrack: cannot write '" + kept + ".new'\n");
    EXPECT_EQ(kept_count(kept), 2u);
    std::filesystem::remove(kept + ".new");
    frontend.api().deinit();
  }

  test::write_bytes(kept, {'g', 'a', 'r', 'b', 'a', 'g', 'e', '!', 1, 2, 3});
  TestFrontend frontend(scene_script(set, false, horn), linked_core());
  frontend.connect();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("ERROR: atvtrack: '" + kept + "' is not what this board keeps\n"));
  EXPECT_TRUE(core->gaelco->board->flash.modified_sectors.empty());
  frontend.run(5);
  EXPECT_EQ(power_on_count(), 1u);
  frontend.context_destroy();
  frontend.context_reset();
  frontend.run(2);
  run_and_expect_picture(frontend, true);
  frontend.api().unload_game();
  EXPECT_EQ(kept_count(kept), 1u);
  frontend.api().deinit();
}

// ---- Save states through the exports. ----

// A state as the frontend holds it: 8 bytes of length, then the state file.
std::vector<uint8_t> save(TestFrontend& frontend) {
  std::vector<uint8_t> data(frontend.api().serialize_size());
  if (!frontend.api().serialize(data.data(), data.size())) return {};
  uint64_t n;
  std::memcpy(&n, data.data(), 8);
  data.resize(8 + n);
  return data;
}

// Where each item of the wrapped state begins (its length word).
std::vector<size_t> item_offsets(const std::vector<uint8_t>& data) {
  std::vector<size_t> at;
  for (size_t i = 8 + 32; i + 4 <= data.size();) {
    at.push_back(i);
    uint32_t n;
    std::memcpy(&n, data.data() + i, 4);
    i += 4 + n;
  }
  return at;
}

// Item 22 replaced by other bytes (with their own length, unless told).
std::vector<uint8_t> with_kept_item(std::vector<uint8_t> data, const std::vector<uint8_t>& kept,
                                    std::optional<uint32_t> length = std::nullopt) {
  const std::vector<size_t> at = item_offsets(data);
  data.resize(at.at(21));
  const uint32_t n = length.value_or(uint32_t(kept.size()));
  data.insert(data.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
  data.insert(data.end(), kept.begin(), kept.end());
  const uint64_t size = data.size() - 8;
  std::memcpy(data.data(), &size, 8);
  return data;
}

bool load(TestFrontend& frontend, const std::vector<uint8_t>& data) {
  return frontend.api().unserialize(data.data(), data.size());
}

// What a state carries of the board, hashed a word at a time; the flash and
// NAND too when asked.
uint64_t board_hash(const AtvTrack& b, bool kept = true) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* p, size_t n) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      h = (h ^ w) * 1099511628211ull;
    }
    for (; i < n; i++) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  for (const std::vector<uint8_t>* m : {&b.boot_ram, &b.ram_m, &b.ram_s, &b.vram}) add(m->data(), m->size());
  add(&b.pmx.state, sizeof b.pmx.state);
  add(&b.frame_count, 4);
  add(&b.sound_phase, 4);
  add(b.sound_window.data(), 64);
  if (kept) {
    for (int c = 0; c < 4; c++) add(b.nand.chip(c).image.data(), b.nand.chip(c).image.size());
    add(b.flash.bytes.data(), b.flash.bytes.size());
  }
  return h;
}

std::vector<uint8_t> nand_record(uint32_t chip, uint32_t block, uint8_t fill) {
  std::vector<uint8_t> r(8 + NandFlash::block_bytes, fill);
  std::memcpy(r.data(), &chip, 4);
  std::memcpy(r.data() + 4, &block, 4);
  return r;
}

std::vector<uint8_t> kept_image(std::initializer_list<std::vector<uint8_t>> records) {
  std::vector<uint8_t> image = {'V', 'E', 'S', 'K', 'A', 'T', 'V', '1'};
  for (const std::vector<uint8_t>& r : records) image.insert(image.end(), r.begin(), r.end());
  return image;
}

TEST(GaelcoState, RunsAgainAlikeAfterALoad) {
  for (const char* name : {"atvtrack", "smashdrv"})
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(name) + (threaded ? " threaded" : " in line"));
      GaelcoFixtureSet set(name);
      TestFrontend frontend(gaelco_script(set, threaded), linked_core());
      frontend.connect();
      ASSERT_TRUE(frontend.load(set.content()));
      fill_sound_window(*core->gaelco->board, 11, 22, 33);
      frontend.run(10);
      core->board_thread.wait();
      // Something of each memory the state carries, and a changed NAND block.
      AtvTrack& b = *core->gaelco->board;
      b.ram_m[123] = 1, b.ram_s[456] = 2, b.vram[789] = 3, b.pmx.state.registers[1][2] = 0x1234;
      if (b.flash.bytes.empty()) {
        b.nand.chip(3).image[2 * NandFlash::block_bytes] = 0x77;
        b.nand.modified().insert({3, 2});
      } else {
        b.flash.bytes[5 * ProgramFlash::sector_bytes] = 0x66;
        b.flash.modified_sectors.insert(5);
      }
      const std::vector<uint8_t> state = save(frontend);
      ASSERT_FALSE(state.empty());
      EXPECT_EQ(item_offsets(state).size(), 22u);
      auto sixty = [&] {
        std::vector<uint64_t> hashes;
        for (int i = 0; i < 6; i++) {
          frontend.run(10);
          core->board_thread.wait();
          hashes.push_back(board_hash(*core->gaelco->board, i == 5));
        }
        // Threaded, the frame before the save hands its sound over after it,
        // and the frame after a load none: the sound is alike in line only.
        std::lock_guard<std::mutex> hold(frontend.sound_lock);
        if (!threaded)
          hashes.push_back(std::hash<std::string_view>()(std::string_view(
            reinterpret_cast<const char*>(frontend.audio.data()), frontend.audio.size() * 2)));
        frontend.audio.clear();
        return hashes;
      };
      frontend.audio.clear();
      const uint64_t saved = board_hash(*core->gaelco->board);
      const std::vector<uint64_t> first = sixty();
      ASSERT_TRUE(load(frontend, state));
      EXPECT_EQ(board_hash(*core->gaelco->board), saved);
      EXPECT_EQ(sixty(), first);
      frontend.api().unload_game();
      frontend.api().deinit();
    }
}

// The scene set's program saved mid-game: 60 frames after the save and 60
// after loading it back give the same memories, PMX1 block, kept flash and
// pictures (threaded, the frame after the load shows none, but each tenth
// frame's picture is that of the same board frame), and the program goes on
// counting from the state's flash at the next power-on.
TEST(GaelcoState, TheProgramRunsAgainAlikeAfterALoad) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("smashdrv", true);
    const bool horn = false;
    TestFrontend frontend(scene_script(set, threaded, horn), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(30);
    const std::vector<uint8_t> state = save(frontend);
    ASSERT_FALSE(state.empty());
    auto sixty = [&] {
      std::vector<uint64_t> hashes;
      for (int i = 0; i < 6; i++) {
        frontend.run(10);
        const std::vector<uint8_t> picture = TestGl::read(TestGl::width, TestGl::height);
        hashes.push_back(std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(picture.data()), picture.size())));
        core->board_thread.wait();
        hashes.push_back(board_hash(*core->gaelco->board));
      }
      return hashes;
    };
    const std::vector<uint64_t> first = sixty();
    expect_scene_picture(true);
    ASSERT_TRUE(load(frontend, state));
    EXPECT_EQ(sixty(), first);
    EXPECT_EQ(power_on_count(), 1u);
    frontend.api().unload_game();
    EXPECT_EQ(kept_count(set.kept_path()), 1u);
    frontend.api().deinit();
  }
}

TEST(GaelcoState, RefusedStates) {
  GaelcoFixtureSet smash("smashdrv");
  std::vector<uint8_t> smash_state;
  {
    TestFrontend frontend(gaelco_script(smash, false), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(smash.content()));
    frontend.run(3);
    smash_state = save(frontend);
    // A NAND record in a Ref010131 state: refused, the board reset.
    const std::vector<uint8_t> nand = with_kept_item(smash_state, kept_image({nand_record(0, 1, 0xAB)}));
    frontend.run(3);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(frontend, nand));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("could not be read: resetting the board\n"));
    EXPECT_THAT(frontend.log_text(), HasSubstr("save state: not one of this game and build; the game started again\n"));
    EXPECT_EQ(core->gaelco->board->frame_count, 0u);
    frontend.api().unload_game();
    frontend.api().deinit();
  }

  GaelcoFixtureSet set("atvtrack");
  TestFrontend frontend(gaelco_script(set, true), linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(5);
  const std::vector<uint8_t> state = save(frontend);
  ASSERT_FALSE(state.empty());
  frontend.run(5);
  core->board_thread.wait();

  // Refused before the board is touched: another set, padding after the header's line feed.
  std::vector<uint8_t> padded = state;
  padded[8 + 25] = 1;
  for (const std::vector<uint8_t>* refused : {&smash_state, &padded}) {
    const uint64_t before = board_hash(*core->gaelco->board);
    frontend.log.clear();
    EXPECT_FALSE(load(frontend, *refused));
    EXPECT_THAT(frontend.log_text(), HasSubstr("save state: not one of this game and build; nothing loaded\n"));
    EXPECT_EQ(board_hash(*core->gaelco->board), before);
  }
  // The board's own checks, for a frontend's file that got past none of the above.
  {
    const std::string path = set.saves / "other.state";
    test::write_bytes(path, std::vector<uint8_t>(smash_state.begin() + 8, smash_state.end()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(core->gaelco->board->load_state(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: load state: '" + path + "' is a state of another game\n");
    test::write_bytes(path, std::vector<uint8_t>(padded.begin() + 8, padded.end()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(core->gaelco->board->load_state(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: load state: '" + path + "' is missing or is not a state of this build\n");
  }

  // Refused after the reset: a PMX1 queue head or count, a transfer waiter
  // or a tile accelerator position out of range (the saved accelerator is
  // idle, at its reset values), an item 22 longer than the file.
  const size_t pmx = item_offsets(state).at(13) + 4;
  using Crafted = std::vector<std::pair<size_t, uint32_t>>;
  using Ta = Pmx1Core::TaState;
  const size_t ta = offsetof(Pmx1Core::State, ta);
  const size_t box = ta + offsetof(Ta, box);
  const Crafted crafted[] = {
      {{offsetof(Pmx1Core::State, queue_head) + 4, 16}},
      {{offsetof(Pmx1Core::State, queue_count), 17}},
      {{offsetof(Pmx1Core::State, transfer_waiter), 5}},
      {{ta + offsetof(Ta, header_length), 6}},  // past the five header words
      {{ta + offsetof(Ta, input_count), 4097}},
      {{ta + offsetof(Ta, input_read), 1}},  // past the count of 0
      {{ta + offsetof(Ta, running), 2}},
      {{ta + offsetof(Ta, binning), 1}, {box + offsetof(Pmx1Core::TaRect, last_row), 128}},
      {{ta + offsetof(Ta, binning), 1}, {box + offsetof(Pmx1Core::TaRect, first_column), 0x80000000u}},
      {{ta + offsetof(Ta, binning), 1}, {ta + offsetof(Ta, next_column), 1}},
      {{ta + offsetof(Ta, binning), 1}, {ta + offsetof(Ta, next_row), 2}},
  };
  std::vector<std::vector<uint8_t>> broken;
  for (const Crafted& c : crafted) {
    broken.push_back(state);
    for (auto [offset, value] : c) std::memcpy(broken.back().data() + pmx + offset, &value, 4);
  }
  // A strip being binned at the last tile of its box is sound.
  std::vector<uint8_t> binning = state;
  for (auto [offset, value] : Crafted{{ta + offsetof(Ta, binning), 1}, {ta + offsetof(Ta, next_row), 1}})
    std::memcpy(binning.data() + pmx + offset, &value, 4);
  broken.push_back(with_kept_item(state, kept_image({}), 0x7FFFFFF0));
  for (const std::vector<uint8_t>& b : broken) {
    frontend.run(2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(frontend, b));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("could not be read: resetting the board\n"));
    EXPECT_EQ(core->gaelco->board->frame_count, 0u);
  }
  // A good state still loads after them.
  EXPECT_TRUE(load(frontend, binning));
  EXPECT_TRUE(load(frontend, state));
  EXPECT_EQ(core->gaelco->board->frame_count, 5u);
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(GaelcoState, AFailedLoadLeavesTheKeptFileAlone) {
  GaelcoFixtureSet set("atvtrack");
  TestFrontend frontend(gaelco_script(set, false), linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(2);
  // A good record, then one cut short: the good one must not reach kept.bin.
  std::vector<uint8_t> cut = nand_record(1, 3, 0xCD);
  cut.resize(100);
  const std::vector<uint8_t> broken = with_kept_item(save(frontend), kept_image({nand_record(2, 4, 0xEE), cut}));
  EXPECT_FALSE(load(frontend, broken));
  EXPECT_TRUE(core->gaelco->board->nand.modified().empty());
  EXPECT_EQ(core->gaelco->board->nand.chip(2).image[4 * NandFlash::block_bytes], 0);
  frontend.api().unload_game();
  EXPECT_FALSE(std::filesystem::exists(set.kept_path()));
  frontend.api().deinit();
}

TEST(GaelcoState, RightAfterAResetFrameZeroAndTheSlaveHeld) {
  GaelcoFixtureSet set("smashdrv");
  TestFrontend frontend(gaelco_script(set, true), linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(5);
  frontend.api().reset();
  const std::vector<uint8_t> state = save(frontend);
  frontend.run(10);
  ASSERT_TRUE(load(frontend, state));
  EXPECT_EQ(core->gaelco->board->frame_count, 0u);
  EXPECT_FALSE(core->gaelco->board->slave_released);
  frontend.run(3);
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(GaelcoState, ASaveIntoAFullFolderFails) {
  GaelcoFixtureSet set("atvtrack");
  TestFrontend frontend(gaelco_script(set, false), linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(2);
  // The writes of a full disk fail only when the buffer is flushed.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frontend::write_gaelco_state(*core->gaelco->board, "/dev/full"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: save state: cannot write '/dev/full'\n");
  // A state file that cannot be made: no state.
  std::filesystem::create_directory(frontend::state_temp_path());
  std::vector<uint8_t> data(64 << 20);
  EXPECT_FALSE(frontend.api().serialize(data.data(), data.size()));
  std::filesystem::remove(frontend::state_temp_path());
  frontend.api().unload_game();
  frontend.api().deinit();
}

}  // namespace
}  // namespace vesk::test
