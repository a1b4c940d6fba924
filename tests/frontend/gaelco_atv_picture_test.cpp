// The atvtrack set drawing a scene of its own through the frontend linked
// in-process: its boot program, out of the FPGA bits alone, reads the scene
// out of the NAND for the slave to copy into video RAM and start the PMX1,
// counts its power-ons in a NAND block, fills the sound window and drives
// the cabinet's outputs. The picture on OpenGL (llvmpipe) and on Vulkan
// (lavapipe), the count across unload, load and reset, the sound and the
// rumble.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/core_state.h"
#include "frontend/gaelco_fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/test_frontend.h"
#include "frontend/test_gl.h"

namespace vesk::test {
namespace {

using frontend::core;

Script atv_script(const GaelcoFixtureSet& set, bool threaded) {
  Script script;
  script.system_dir = set.system.path();
  script.save_dir = set.saves.path();
  script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
  return script;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
// A pixel of a 640 x 480 picture whose rows come top first.
Rgb pixel(const std::vector<uint8_t>& rgba, unsigned x, unsigned y) {
  const uint8_t* p = &rgba[(size_t(y) * 640 + x) * 4];
  return {p[0], p[1], p[2]};
}
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1; }

// OpenGL's picture at scale 1, top row first.
std::vector<uint8_t> gl_picture() {
  const std::vector<uint8_t> bottom_first = TestGl::read(640, 480);
  std::vector<uint8_t> picture;
  for (unsigned y = 0; y < 480; ++y)
    picture.insert(picture.end(), bottom_first.begin() + (479 - y) * 640 * 4, bottom_first.begin() + (480 - y) * 640 * 4);
  return picture;
}

// The set's picture after 600 frames at scale 1, top row first: OpenGL's
// framebuffer (cleared before the last frame, so that what is read was drawn
// by it) or the Vulkan image handed at the last frame.
std::vector<uint8_t> atv_picture(bool vulkan, bool threaded) {
  GaelcoFixtureSet set("atvtrack", true);
  Script script = atv_script(set, threaded);
  if (vulkan) {
    script.variables["vesk_renderer"] = "vulkan";
    script.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
  }
  TestFrontend frontend(script, linked_core());
  frontend.connect();
  std::vector<uint8_t> picture;
  if (!frontend.load(set.content())) {
    ADD_FAILURE() << frontend.log_text();
    return picture;
  }
  frontend.run(599);
  if (!vulkan) TestGl::clear(0, 0, 255, 255);
  frontend.run(1);
  core->board_thread.wait();
  EXPECT_EQ(frontend.video_frames.size(), 600u);
  EXPECT_TRUE(frontend.video_frames.back().hw && frontend.video_frames.back().has_data);
  EXPECT_EQ(frontend.video_frames.back().width, 640u);
  // The PMX1 turned the video on and renders every round.
  EXPECT_EQ(core->gaelco->board->pmx.state.implicit[0x0A9] & 1, 1u);
  if (vulkan) {
    EXPECT_EQ(frontend.vulkan->picture_width, 640u);
    EXPECT_EQ(frontend.vulkan->picture_height, 480u);
    picture = frontend.vulkan->picture;
  } else {
    picture = gl_picture();
  }
  frontend.api().unload_game();
  if (vulkan) {
    frontend.context_destroy();
    EXPECT_EQ(frontend.vulkan->validation_errors(), 0);
  }
  frontend.api().deinit();
  return picture;
}

// The triangle over (4, 2), (28, 2), (4, 14): the 565 red texels times white
// vertices inside, black beside it.
void expect_triangle(const std::vector<uint8_t>& picture, bool exact) {
  ASSERT_EQ(picture.size(), 640u * 480 * 4);
  const Rgb red{248, 0, 0}, black{0, 0, 0};
  for (auto [x, y] : {std::pair{5u, 3u}, {20u, 4u}, {6u, 11u}, {12u, 6u}}) {
    if (exact) EXPECT_EQ(pixel(picture, x, y), red) << x << ", " << y;
    else EXPECT_TRUE(near(pixel(picture, x, y), red)) << x << ", " << y;
  }
  for (auto [x, y] : {std::pair{3u, 3u}, {20u, 12u}, {30u, 3u}, {5u, 16u}, {300u, 200u}, {639u, 479u}}) {
    if (exact) EXPECT_EQ(pixel(picture, x, y), black) << x << ", " << y;
    else EXPECT_TRUE(near(pixel(picture, x, y), black)) << x << ", " << y;
  }
}

TEST(AtvScene, TriangleTexturedOnOpenGlInLineAndThreaded) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    expect_triangle(atv_picture(false, threaded), true);
  }
}

TEST(AtvScene, VulkanPictureWithinOneOfOpenGl) {
  ASSERT_TRUE(TestGl::use()) << "no OpenGL context on this machine";
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    const std::vector<uint8_t> gl = atv_picture(false, threaded);
    const std::vector<uint8_t> vk = atv_picture(true, threaded);
    expect_triangle(vk, false);
    ASSERT_EQ(gl.size(), vk.size());
    unsigned differing = 0;
    for (unsigned y = 0; y < 480; ++y)
      for (unsigned x = 0; x < 640; ++x) differing += !near(pixel(vk, x, y), pixel(gl, x, y));
    EXPECT_EQ(differing, 0u);
  }
}

// The drawing made again and the board reset mid-game: the builder decodes
// the texture anew for the new drawing and the triangle is textured again.
TEST(AtvScene, TriangleTexturedAfterAContextDestroyAndAReset) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("atvtrack", true);
    TestFrontend frontend(atv_script(set, threaded), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(30);
    frontend.context_destroy();
    frontend.context_reset();
    frontend.run(30);
    frontend.api().reset();
    frontend.run(59);
    TestGl::clear(0, 0, 255, 255);
    frontend.run(1);
    core->board_thread.wait();
    EXPECT_EQ(core->gaelco->board->frame_count, 60u);
    expect_triangle(gl_picture(), true);
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

// The count in NAND block 1 (byte lane i in chip i), and the one the
// program saw, left in the master's RAM.
uint32_t nand_count() {
  core->board_thread.wait();
  uint32_t n = 0;
  for (int chip = 0; chip < 4; chip++)
    n |= uint32_t(core->gaelco->board->nand.chip(chip).image[atv_count_block * NandFlash::block_bytes]) << (8 * chip);
  return n;
}
uint32_t seen_count() {
  core->board_thread.wait();
  uint32_t n;
  std::memcpy(&n, core->gaelco->board->ram_m.data() + scene_count_at, 4);
  return n;
}

TEST(AtvScene, PowerOnCountKeptAcrossUnloadLoadAndReset) {
  GaelcoFixtureSet set("atvtrack", true);
  TestFrontend frontend(atv_script(set, true), linked_core());
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_EQ(nand_count(), 0xFFFFFFFFu);  // erased: no power-on yet
  frontend.run(3);
  EXPECT_EQ(seen_count(), 1u);
  EXPECT_EQ(nand_count(), 1u);
  frontend.api().unload_game();
  // The erased and programmed block, of each chip.
  const std::vector<uint8_t> kept = test::file_bytes(set.kept_path());
  ASSERT_EQ(kept.size(), 8 + 4 * (8 + NandFlash::block_bytes));
  for (uint32_t chip = 0; chip < 4; chip++) {
    const uint8_t* record = kept.data() + 8 + chip * (8 + NandFlash::block_bytes);
    uint32_t head[2];
    std::memcpy(head, record, 8);
    EXPECT_EQ(head[0], chip);
    EXPECT_EQ(head[1], atv_count_block);
    EXPECT_EQ(record[8], chip == 0 ? 1 : 0);
    EXPECT_EQ(record[9], 0xFF);  // the rest of the block erased
  }

  // Read back at the next load, before the first frame; the program sees it.
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_EQ(nand_count(), 1u);
  frontend.run(3);
  EXPECT_EQ(seen_count(), 2u);
  // A reset writes the file and the new board reads it back, its program
  // counting one more power-on.
  frontend.api().reset();
  EXPECT_EQ(core->gaelco->board->frame_count, 0u);
  EXPECT_EQ(nand_count(), 2u);
  frontend.run(3);
  EXPECT_EQ(seen_count(), 3u);
  // The picture is still drawn.
  EXPECT_EQ(core->gaelco->board->pmx.state.implicit[0x0A9] & 1, 1u);
  frontend.api().unload_game();
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_EQ(nand_count(), 3u);
  frontend.run(3);
  EXPECT_EQ(seen_count(), 4u);
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(AtvScene, SoundPatternInMainAndTheOutputsItDrives) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("atvtrack", true);
    Script script = atv_script(set, threaded);
    script.variables["vesk_atvtrack_sound_mode"] = "main";
    script.rumble = true;
    TestFrontend frontend(script, linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(60);
    core->board_thread.wait();

    // Speakers on channels 3 and 2, the scene programs' eight samples of both
    // banks in turn (the first frame's first samples came before the pattern
    // was written).
    std::lock_guard<std::mutex> hold(frontend.sound_lock);
    ASSERT_GE(frontend.audio_batches.size(), 2u);
    for (size_t batch : frontend.audio_batches) EXPECT_TRUE(batch == 537 || batch == 538) << batch;
    const size_t from = 2 * frontend.audio_batches[0];
    ASSERT_GT(frontend.audio.size(), from + 16);
    unsigned sample = 0;
    while (sample < 8 && frontend.audio[from] != scene_sound_sample(sample)[3]) sample++;
    ASSERT_LT(sample, 8u) << frontend.audio[from];
    for (size_t i = from; i + 1 < frontend.audio.size(); i += 2, sample = (sample + 1) % 8) {
      ASSERT_EQ(frontend.audio[i], scene_sound_sample(sample)[3]) << i;
      ASSERT_EQ(frontend.audio[i + 1], scene_sound_sample(sample)[2]) << i;
    }

    // Outputs 4 and 5 latched; levels 0 and 1 (outputs 17 and 18, the
    // wheel's two ways) and 2 (output 19, the platform's rumble output)
    // shifted out.
    const frontend::GaelcoMachine& machine = *core->gaelco;
    EXPECT_EQ(machine.board->port.output_bits & 0x7FF, 0x018);
    EXPECT_EQ(machine.board->port.output_levels,
              (std::array<uint8_t, 4>{scene_levels[0], scene_levels[1], scene_levels[2], 0}));
    EXPECT_EQ(machine.outputs[0], 0x18);  // outputs 4 and 5, the first at bit 7
    EXPECT_EQ(core->last_force, (200 - 50) * 63 / 255);
    // The wheel's first pull a shock on pad 0, then output 19's level alone:
    // floor(128 x 12 / 255) x 4096.
    std::vector<uint16_t> strong;
    for (const TestFrontend::Rumble& r : frontend.rumble_calls)
      if (r.port == 0 && r.effect == RETRO_RUMBLE_STRONG) strong.push_back(r.strength);
    ASSERT_GE(strong.size(), 2u);
    EXPECT_EQ(strong.front(), 0xF000);
    EXPECT_EQ(strong.back(), 6u * 4096);
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

}  // namespace
}  // namespace vesk::test
