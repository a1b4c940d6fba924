// The core on a Vulkan frontend: the test frontend's Vulkan side on lavapipe
// under the validation layer. The negotiation in both versions, the render
// interface and its failures, the device's end and the cycles of a context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/test_frontend.h"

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

}  // namespace
