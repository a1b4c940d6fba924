// The core on a Vulkan frontend: the test frontend's Vulkan side on lavapipe
// under the validation layer. The negotiation in both versions, the render
// interface and its failures, the device's end and the cycles of a context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <filesystem>
#include <fstream>
#include <regex>

#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/gaelco_fixture_set.h"
#include "frontend/test_frontend.h"
#include "frontend/test_gl.h"

using namespace vesk::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> errors_of(const TestFrontend& frontend) {
  std::vector<std::string> errors;
  for (const auto& [level, line] : frontend.log)
    if (level == RETRO_LOG_ERROR) errors.push_back(line.substr(7));  // after "[Vesk] "
  return errors;
}

Script vulkan_script(const FixtureSet& set, bool threaded) {
  Script script = fixture_script(set, threaded);
  script.variables["vesk_renderer"] = "vulkan";
  script.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
  return script;
}

// The frames since `from` repeat the last picture at 640 x 480.
void expect_repeats(const TestFrontend& frontend, size_t from) {
  ASSERT_GT(frontend.video_frames.size(), from);
  for (size_t i = from; i < frontend.video_frames.size(); ++i) {
    EXPECT_FALSE(frontend.video_frames[i].has_data) << i;
    EXPECT_EQ(frontend.video_frames[i].width, 640u) << i;
    EXPECT_EQ(frontend.video_frames[i].height, 480u) << i;
  }
}

bool has(const std::vector<std::string>& list, const char* name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(VulkanNegotiation, VersionTwoMakesTheInstanceAndTheDeviceThroughTheWrappers) {
  FixtureSet set;
  TestFrontend frontend(vulkan_script(set, true));
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  ASSERT_TRUE(frontend.vulkan);
  TestVulkan& vulkan = *frontend.vulkan;
  EXPECT_TRUE(vulkan.made_instance);
  ASSERT_EQ(vulkan.instance_asks.size(), 1u);
  const InstanceAsk& instance = vulkan.instance_asks[0];
  EXPECT_EQ(instance.application, "Vesk");
  EXPECT_EQ(instance.engine, "Vesk");
  EXPECT_EQ(instance.application_version, 1u);
  EXPECT_EQ(instance.engine_version, 1u);
  EXPECT_EQ(instance.api_version, VK_API_VERSION_1_3);
  EXPECT_EQ(instance.layers, 0u);
  EXPECT_EQ(instance.extensions, 0u);
  // The wrapper got the context's description unchanged.
  ASSERT_EQ(vulkan.device_asks.size(), 1u);
  const DeviceAsk& device = vulkan.device_asks[0];
  EXPECT_TRUE(device.features2_first);
  EXPECT_TRUE(device.features.fragmentStoresAndAtomics);
  EXPECT_TRUE(device.layers.empty());
  EXPECT_FALSE(has(device.extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME));
  EXPECT_EQ(device.device, vulkan.device);
  const std::string log = frontend.log_text();
  EXPECT_THAT(log, HasSubstr("renderer: Vulkan\n"));
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[Vesk\\] Vulkan on llvmpipe \\(.*\\)\n")));
  EXPECT_THAT(errors_of(frontend), ::testing::IsEmpty());
  frontend.run(6);
  EXPECT_EQ(vulkan.locks, vulkan.unlocks);
  frontend.api().unload_game();
  frontend.context_destroy();
  EXPECT_EQ(vulkan.validation_errors(), 0);
  frontend.api().deinit();
}

TEST(VulkanNegotiation, VersionOneMergesTheFrontendsNeedsIntoTheContextsDevice) {
  FixtureSet set;
  Script script = vulkan_script(set, false);
  script.vk_negotiation = 1;
  // The context enables VK_KHR_dynamic_rendering itself on lavapipe.
  script.vk_device_extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME};
  script.vk_device_layers = {"VK_LAYER_KHRONOS_validation"};
  VkPhysicalDeviceFeatures required{};
  required.fillModeNonSolid = VK_TRUE;
  script.vk_required_features = required;
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  TestVulkan& vulkan = *frontend.vulkan;
  EXPECT_FALSE(vulkan.made_instance);
  EXPECT_TRUE(vulkan.instance_asks.empty());
  // vkCreateDevice came through the frontend's get_instance_proc_addr.
  ASSERT_EQ(vulkan.device_asks.size(), 1u);
  const DeviceAsk& device = vulkan.device_asks[0];
  EXPECT_EQ(std::count(device.extensions.begin(), device.extensions.end(),
                       std::string(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME)),
            1);
  EXPECT_TRUE(has(device.extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME));
  EXPECT_EQ(device.layers, script.vk_device_layers);
  EXPECT_TRUE(device.features2_first);
  EXPECT_TRUE(device.features.fillModeNonSolid);
  EXPECT_TRUE(device.features.fragmentStoresAndAtomics);
  EXPECT_EQ(device.device, vulkan.device);
  EXPECT_THAT(frontend.log_text(), HasSubstr("Vulkan on llvmpipe"));
  frontend.run(3);
  frontend.api().unload_game();
  frontend.context_destroy();
  EXPECT_EQ(vulkan.validation_errors(), 0);
  frontend.api().deinit();
}

TEST(VulkanContext, AnInterfaceOfAnotherTypeGivesOneErrorThenRepeatedFrames) {
  FixtureSet set;
  Script script = vulkan_script(set, true);
  script.vk_interface_type = RETRO_HW_RENDER_INTERFACE_DUMMY;
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(4);
  EXPECT_THAT(errors_of(frontend), ::testing::ElementsAre("no Vulkan interface from the frontend\n"));
  expect_repeats(frontend, 0);
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(VulkanContext, AResetWithoutADeviceMadeByTheCoreSaysSoAndDrawsNothing) {
  FixtureSet set;
  Script script = vulkan_script(set, false);
  script.vk_negotiation = 0;
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(3);
  EXPECT_THAT(errors_of(frontend), ::testing::ElementsAre(
                                       "the frontend did not let the core make its Vulkan device (negotiation "
                                       "interface 2)\n"));
  expect_repeats(frontend, 0);
  // A destroy with no device context: its lines, nothing else.
  frontend.log.clear();
  frontend.context_destroy();
  std::vector<std::string> lines;
  for (const auto& [level, line] : frontend.log) lines.push_back(line);
  EXPECT_THAT(lines, ::testing::ElementsAre("[Vesk] context destroyed\n", "[Vesk] Vulkan: the device goes\n"));
  frontend.api().unload_game();
  frontend.api().deinit();
}

TEST(VulkanContext, ProgramsOfTheUsedListMadeReadyOnTheVulkanDrawing) {
  FixtureSet set;
  const auto list = std::filesystem::path(set.system.path()) / "vesk/cache/shaders/bootrom.txt";
  std::filesystem::create_directories(list.parent_path());
  std::ofstream(list, std::ios::binary) << "vesk mesh programs 1\n0000000130c30d06\n0000000030c30d06\n";
  TestFrontend frontend(vulkan_script(set, true));
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_EQ(occurrences(frontend.log_text(), "programs: 2 ready\n"), 1u);
  frontend.api().unload_game();
  frontend.context_destroy();
  EXPECT_EQ(frontend.vulkan->validation_errors(), 0);
  frontend.api().deinit();
}

// Unload, reset, five ends of the context each negotiated and reset again,
// and a second negotiation while the drawing lives: each makes the drawing
// again, without a validation error.
TEST(VulkanContext, CyclesOfTheContextAndASecondNegotiationUnderALiveDrawing) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    FixtureSet set;
    const auto list = std::filesystem::path(set.system.path()) / "vesk/cache/shaders/bootrom.txt";
    std::filesystem::create_directories(list.parent_path());
    std::ofstream(list, std::ios::binary) << "vesk mesh programs 1\n0000000130c30d06\n";
    TestFrontend frontend(vulkan_script(set, threaded));
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(3);
    frontend.api().reset();
    frontend.run(3);
    for (int cycle = 0; cycle < 5; ++cycle) {
      frontend.context_destroy();
      const size_t before = frontend.video_frames.size();
      frontend.run(1);
      expect_repeats(frontend, before);
      ASSERT_TRUE(frontend.vk_negotiate());
      frontend.context_reset();
      frontend.run(3);
    }
    // The frontend makes a new device without ending the context first.
    ASSERT_TRUE(frontend.vk_negotiate());
    frontend.run(1);
    frontend.context_reset();
    frontend.run(3);
    const std::string log = frontend.log_text();
    // The load, the reset, five cycles and the second negotiation.
    EXPECT_EQ(occurrences(log, "programs: 1 ready\n"), 8u);
    EXPECT_EQ(occurrences(log, "Vulkan: the device goes\n"), 6u);
    EXPECT_EQ(occurrences(log, "context destroyed\n"), 5u);
    EXPECT_THAT(errors_of(frontend), ::testing::IsEmpty());
    EXPECT_EQ(frontend.vulkan->locks, frontend.vulkan->unlocks);
    frontend.api().unload_game();
    frontend.context_destroy();
    EXPECT_EQ(frontend.vulkan->validation_errors(), 0);
    frontend.api().deinit();
  }
}

// The screenshot test's set: one rectangle a frame, (100, 100)-(300, 250)
// from the lower left corner in 0x804020, black around it.
struct PictureSet : FixtureSet {
  PictureSet() : FixtureSet(CP_PICTURE_PROGRAM) {}
};

struct Rgb {
  int r, g, b;
};
// A pixel of a picture whose rows come top first.
Rgb top_first(const std::vector<uint8_t>& rgba, unsigned width, unsigned x, unsigned y) {
  const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2]};
}
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1; }

// The frames whose pictures both runs keep.
bool sampled(unsigned frame) { return (frame >= 2 && frame <= 4) || frame % 100 == 99; }

// The handed pictures of 1,200 frames as the frontend shows them: the Vulkan
// image top row first, OpenGL's framebuffer bottom row first.
TEST(VulkanPicture, TwelveHundredFramesEqualTheOpenGlRunsAsEachFrontendShowsThem) {
  ASSERT_TRUE(TestGl::use()) << "no OpenGL context on this machine";
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    std::map<unsigned, std::vector<uint8_t>> opengl;
    {
      PictureSet set;
      TestFrontend frontend(fixture_script(set, threaded));
      frontend.connect();
      ASSERT_TRUE(frontend.load(set.content()));
      for (unsigned frame = 0; frame < 1200; ++frame) {
        frontend.run(1);
        if (!sampled(frame)) continue;
        ASSERT_TRUE(frontend.video_frames.back().hw) << frame;
        // Turned top row first.
        const std::vector<uint8_t> bottom_first = TestGl::read(640, 480);
        std::vector<uint8_t>& picture = opengl[frame];
        for (unsigned y = 0; y < 480; ++y)
          picture.insert(picture.end(), bottom_first.begin() + (479 - y) * 640 * 4,
                         bottom_first.begin() + (480 - y) * 640 * 4);
      }
      frontend.api().unload_game();
      frontend.api().deinit();
    }
    PictureSet set;
    Script script = vulkan_script(set, threaded);
    TestFrontend frontend(script);
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    TestVulkan& vulkan = *frontend.vulkan;
    size_t handed = 0;
    for (unsigned frame = 0; frame < 1200; ++frame) {
      const size_t before = vulkan.handed.size();
      frontend.run(1);
      handed += vulkan.handed.size() - before;
      if (!sampled(frame)) continue;
      SCOPED_TRACE(frame);
      ASSERT_TRUE(frontend.video_frames.back().hw);
      ASSERT_EQ(vulkan.picture_width, 640u);
      ASSERT_EQ(vulkan.picture_height, 480u);
      const std::vector<uint8_t>& gl = opengl[frame];
      unsigned differing = 0;
      for (unsigned y = 0; y < 480; ++y)
        for (unsigned x = 0; x < 640; ++x)
          differing += !near(top_first(vulkan.picture, 640, x, y), top_first(gl, 640, x, y));
      EXPECT_EQ(differing, 0u);
      // The rectangle's rows are 230 to 379 from the top: a picture upside
      // down fails here whatever the other run shows. The list of a frame is
      // shown two frames later, one more with the board on its thread.
      if (frame < 4) continue;
      EXPECT_TRUE(near(top_first(vulkan.picture, 640, 150, 240), {0x80, 0x40, 0x20}));
      EXPECT_TRUE(near(top_first(vulkan.picture, 640, 150, 379), {0x80, 0x40, 0x20}));
      EXPECT_TRUE(near(top_first(vulkan.picture, 640, 150, 100), {0, 0, 0}));
      EXPECT_TRUE(near(top_first(vulkan.picture, 640, 150, 381), {0, 0, 0}));
    }
    // Threaded, the first frame repeats the frontend's last picture.
    EXPECT_EQ(handed, threaded ? 1199u : 1200u);
    frontend.api().unload_game();
    frontend.context_destroy();
    EXPECT_EQ(vulkan.validation_errors(), 0);
    frontend.api().deinit();
  }
}

// What set_image is given: an image of the sync index's own, in shader-read
// layout, its view's alpha one; the images remade once when the scale
// changes; a sync index past the 32 slots repeats the picture. The pipeline
// cache is on disk after the unload.
TEST(VulkanPicture, ImagesBySyncIndexRemadeOnceAtAScaleChange) {
  PictureSet set;
  Script script = vulkan_script(set, false);
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  TestVulkan& vulkan = *frontend.vulkan;
  frontend.run(6);
  ASSERT_EQ(vulkan.handed.size(), 6u);
  for (const HandedImage& h : vulkan.handed) {
    const VkImageViewCreateInfo& view = h.image.create_info;
    EXPECT_EQ(h.image.image_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_NE(h.image.image_view, VK_NULL_HANDLE);
    EXPECT_EQ(view.sType, VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    EXPECT_EQ(view.viewType, VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ(view.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(view.components.r, VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(view.components.g, VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(view.components.b, VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(view.components.a, VK_COMPONENT_SWIZZLE_ONE);
    EXPECT_EQ(view.subresourceRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(view.subresourceRange.levelCount, 1u);
    EXPECT_EQ(view.subresourceRange.layerCount, 1u);
    EXPECT_EQ(h.semaphores, 0u);
    EXPECT_EQ(h.queue_family, VK_QUEUE_FAMILY_IGNORED);
  }
  // Each sync index keeps its own image from frame to frame.
  std::map<uint32_t, std::set<VkImage>> images;
  for (const HandedImage& h : vulkan.handed) images[h.sync_index].insert(h.image.create_info.image);
  ASSERT_EQ(images.size(), 3u);
  std::set<VkImage> all;
  for (const auto& [index, made] : images) {
    EXPECT_EQ(made.size(), 1u) << index;
    all.insert(made.begin(), made.end());
  }
  EXPECT_EQ(all.size(), 3u);

  frontend.script.variables["vesk_scale"] = "2";
  frontend.script.variables_updated = true;
  frontend.run(1);
  frontend.script.variables_updated = false;
  frontend.run(8);
  images.clear();
  for (const HandedImage& h : vulkan.handed) images[h.sync_index].insert(h.image.create_info.image);
  for (const auto& [index, made] : images) EXPECT_EQ(made.size(), 2u) << index;
  EXPECT_EQ(frontend.video_frames.back().width, 1280u);
  EXPECT_EQ(frontend.video_frames.back().height, 960u);
  EXPECT_EQ(vulkan.picture_width, 1280u);
  // The rectangle at twice the size, rows 460 to 759 from the top.
  EXPECT_TRUE(near(top_first(vulkan.picture, 1280, 300, 460), {0x80, 0x40, 0x20}));
  EXPECT_TRUE(near(top_first(vulkan.picture, 1280, 300, 759), {0x80, 0x40, 0x20}));
  EXPECT_TRUE(near(top_first(vulkan.picture, 1280, 300, 300), {0, 0, 0}));
  EXPECT_TRUE(near(top_first(vulkan.picture, 1280, 300, 761), {0, 0, 0}));
  ASSERT_EQ(frontend.geometries.size(), 2u);
  EXPECT_EQ(frontend.geometries[1].base_width, 1280u);

  // Sync index 32 has no slot: the frontend repeats its picture.
  frontend.script.vk_sync_indices = {32};
  const size_t handed = vulkan.handed.size(), frames = frontend.video_frames.size();
  frontend.run(3);
  EXPECT_EQ(vulkan.handed.size(), handed);
  ASSERT_EQ(frontend.video_frames.size(), frames + 3);
  for (size_t i = frames; i < frames + 3; ++i) {
    EXPECT_FALSE(frontend.video_frames[i].has_data);
    EXPECT_EQ(frontend.video_frames[i].width, 1280u);
    EXPECT_EQ(frontend.video_frames[i].height, 960u);
  }
  EXPECT_EQ(vulkan.locks, vulkan.unlocks);
  EXPECT_GE(vulkan.locks, vulkan.handed.size());

  frontend.api().unload_game();
  size_t caches = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(set.system.path()) / "vesk/cache/programs")) {
    const std::string name = entry.path().filename().string();
    caches += name.rfind("vulkan-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bin";
  }
  EXPECT_EQ(caches, 1u);
  frontend.context_destroy();
  EXPECT_EQ(vulkan.validation_errors(), 0);
  frontend.api().deinit();
}

// A Gaelco set on the Vulkan drawing: its frames in line and threaded, repeated while
// the video is off, a reset and an unload, no validation error.
TEST(VulkanGaelco, SetRunsInLineAndThreaded) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("atvtrack");
    Script script;
    script.system_dir = set.system.path();
    script.save_dir = set.saves.path();
    script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
    script.variables["vesk_renderer"] = "vulkan";
    script.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
    TestFrontend frontend(script);
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content())) << frontend.log_text();
    EXPECT_THAT(frontend.log_text(), HasSubstr("renderer: Vulkan\n"));
    frontend.run(30);
    EXPECT_EQ(frontend.video_frames.size(), 30u);
    // The fixture's program never turns the PMX1's video on: each frame repeats.
    expect_repeats(frontend, 0);
    frontend.api().reset();
    frontend.run(5);
    EXPECT_EQ(frontend.video_frames.size(), 35u);
    frontend.api().unload_game();
    frontend.context_destroy();
    EXPECT_EQ(frontend.vulkan->validation_errors(), 0);
    EXPECT_TRUE(errors_of(frontend).empty());
    frontend.api().deinit();
  }
}

// The smashdrv set with its scene program: after 60 frames the Vulkan
// picture equals OpenGL's within 1 and shows the triangle's texels (565 red
// times white) at its pixels, black beside it.
TEST(VulkanGaelco, ScenePictureEqualsTheOpenGlOne) {
  ASSERT_TRUE(TestGl::use()) << "no OpenGL context on this machine";
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    std::vector<uint8_t> gl;
    for (bool vulkan : {false, true}) {
      GaelcoFixtureSet set("smashdrv", true);
      Script script;
      script.system_dir = set.system.path();
      script.save_dir = set.saves.path();
      script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
      if (vulkan) {
        script.variables["vesk_renderer"] = "vulkan";
        script.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
      }
      TestFrontend frontend(script);
      frontend.connect();
      ASSERT_TRUE(frontend.load(set.content())) << frontend.log_text();
      frontend.run(61);
      ASSERT_TRUE(frontend.video_frames.back().hw);
      if (!vulkan) {
        const std::vector<uint8_t> bottom_first = TestGl::read(640, 480);
        for (unsigned y = 0; y < 480; ++y)
          gl.insert(gl.end(), bottom_first.begin() + (479 - y) * 640 * 4, bottom_first.begin() + (480 - y) * 640 * 4);
      } else {
        const std::vector<uint8_t>& picture = frontend.vulkan->picture;
        ASSERT_EQ(frontend.vulkan->picture_width, 640u);
        ASSERT_EQ(frontend.vulkan->picture_height, 480u);
        unsigned differing = 0;
        for (unsigned y = 0; y < 480; ++y)
          for (unsigned x = 0; x < 640; ++x)
            differing += !near(top_first(picture, 640, x, y), top_first(gl, 640, x, y));
        EXPECT_EQ(differing, 0u);
        for (auto [x, y] : {std::pair{5u, 3u}, {20u, 4u}, {6u, 11u}, {12u, 6u}})
          EXPECT_TRUE(near(top_first(picture, 640, x, y), {248, 0, 0})) << x << ", " << y;
        for (auto [x, y] : {std::pair{3u, 3u}, {20u, 12u}, {30u, 3u}, {5u, 16u}, {300u, 200u}})
          EXPECT_TRUE(near(top_first(picture, 640, x, y), {0, 0, 0})) << x << ", " << y;
      }
      frontend.api().unload_game();
      if (vulkan) {
        frontend.context_destroy();
        EXPECT_EQ(frontend.vulkan->validation_errors(), 0);
      }
      frontend.api().deinit();
    }
  }
}

// The smashdrv scene set's program turns the video off while HORN (RetroPad
// START) is held: on Vulkan each of those frames repeats the last picture,
// and once HORN is let go the triangle is shown again.
TEST(VulkanGaelco, VideoTurnedOffByTheProgramRepeatsTheFrame) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    GaelcoFixtureSet set("smashdrv", true);
    bool horn = false;
    Script script;
    script.system_dir = set.system.path();
    script.save_dir = set.saves.path();
    script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
    script.variables["vesk_renderer"] = "vulkan";
    script.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
    script.input = [&horn](unsigned port, unsigned device, unsigned, unsigned id) -> int16_t {
      return port == 0 && device == RETRO_DEVICE_JOYPAD && id == RETRO_DEVICE_ID_JOYPAD_START && horn;
    };
    TestFrontend frontend(script);
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content())) << frontend.log_text();
    frontend.run(30);
    ASSERT_TRUE(frontend.video_frames.back().has_data);
    horn = true;
    frontend.run(4);
    const size_t off = frontend.video_frames.size();
    frontend.run(3);
    expect_repeats(frontend, off);
    horn = false;
    frontend.run(4);
    ASSERT_TRUE(frontend.video_frames.back().has_data);
    const std::vector<uint8_t>& picture = frontend.vulkan->picture;
    ASSERT_EQ(frontend.vulkan->picture_width, 640u);
    for (auto [x, y] : {std::pair{5u, 3u}, {20u, 4u}, {6u, 11u}, {12u, 6u}})
      EXPECT_TRUE(near(top_first(picture, 640, x, y), {248, 0, 0})) << x << ", " << y;
    EXPECT_TRUE(near(top_first(picture, 640, 300, 200), {0, 0, 0}));
    frontend.api().unload_game();
    frontend.context_destroy();
    EXPECT_EQ(frontend.vulkan->validation_errors(), 0);
    frontend.api().deinit();
  }
}

}  // namespace
