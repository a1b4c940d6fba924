// Loading, running, resetting and unloading a game through the test frontend
// against the built core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>

#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/test_frontend.h"

using namespace vesk::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The pattern must describe everything after the "[Vesk] " prefix, the closing newline included,
// because regex_match accepts a whole line or nothing. "content unloaded\n" counts a line, while
// "content unloaded" alone would count none. Lines of each log level are counted, since the level
// is not looked at.
size_t lines_matching(const TestFrontend& frontend, const std::string& pattern) {
  const std::regex re("\\[Vesk\\] " + pattern);
  size_t n = 0;
  for (const auto& [level, line] : frontend.log) n += std::regex_match(line, re);
  return n;
}

// The refusal has to come from the name alone: no file is made in the scratch folder, and no
// hardware context may have been requested by the time the load fails. The name is lower-cased and
// loses its extension first, so NotASet.zip is reported as 'notaset'.
TEST(Load, UnknownSetIsRefusedWithItsMessages) {
  Scratch system;
  Script script;
  script.system_dir = system.path();
  TestFrontend frontend(script);
  frontend.connect();
  EXPECT_FALSE(frontend.load(system / "NotASet.zip"));
  EXPECT_THAT(frontend.log_text(),
              HasSubstr("'notaset' is not a game Vesk knows (a MAME set name: airtrix, braveff, pharrier, sgnascar, "
                        "swracer, von4, atvtrack, gfootbal, smashdrv...)\n"));
  ASSERT_EQ(frontend.messages.size(), 1u);
  EXPECT_EQ(frontend.messages[0].first,
            "Vesk: not a Hikaru or Gaelco game set (airtrix, braveff, pharrier, atvtrack, smashdrv...)");
  EXPECT_EQ(frontend.messages[0].second, 300u);
  EXPECT_EQ(frontend.count(RETRO_ENVIRONMENT_SET_HW_RENDER), 0u);
  frontend.run(2);  // no core state: nothing at all
  EXPECT_TRUE(frontend.video_frames.empty());
}

// Both scratch folders stay empty, so the set is known by its name but none of its files can be
// found. The system folder is separate from the games folder, which lets the last check tell where
// the game list was written.
TEST(Load, MissingFilesAreListedWithTheirArchives) {
  Scratch system, games;
  Script script;
  script.system_dir = system.path();
  TestFrontend frontend(script);
  frontend.connect();
  EXPECT_FALSE(frontend.load(games / "bootrom.zip"));
  std::vector<std::string> errors;
  for (const auto& [level, line] : frontend.log)
    if (level == RETRO_LOG_ERROR) errors.push_back(line.substr(7));  // after "[Vesk] "
  // ElementsAre fixes both the number of errors and their order. The message on screen then names
  // the archives in this same order, mie.zip before hikaru.zip.
  EXPECT_THAT(errors, ::testing::ElementsAre("bootrom: 315-6146.bin is missing; MAME keeps it in mie.zip\n",
                                             "bootrom: hikaru_0.96.bin is missing; MAME keeps it in hikaru.zip\n"));
  ASSERT_EQ(frontend.messages.size(), 1u);
  EXPECT_EQ(frontend.messages[0].first,
            "Vesk: files missing from mie.zip, hikaru.zip (beside the game or in system/vesk)");
  EXPECT_EQ(frontend.messages[0].second, 600u);
  // Without a save folder the game list still went to <system>/vesk.
  EXPECT_TRUE(std::filesystem::exists(system / "vesk/vesk-games.json"));
}

// The content path, SmashDrv.7z, is never created. The load has to take the set name from it, in
// lower case, and find the chips in the smashdrv folder next to it.
TEST(Load, GaelcoSetLoadsItsBoard) {
  Scratch system, games;
  // The set's four chips beside the content, sparse.
  const FakeChip chips[] = {{"prg_world.ic23", 4u << 20, 0x36d0328f, {1}},
                            {"sdra.ic15", 16u << 20, 0xcf702287, {2}},
                            {"sdrb.ic14", 16u << 20, 0x39b76f0e, {3}},
                            {"sdrc.ic20", 16u << 20, 0xc9021dd7, {4}}};
  // The folder has to exist before the chips are written into it. The chip sizes are in bytes: 4u
  // << 20 is 4 MiB and 16u << 20 is 16 MiB.
  std::filesystem::create_directories(games / "smashdrv");
  for (const FakeChip& chip : chips) ASSERT_TRUE(chip.write(games / "smashdrv/" + chip.name));
  Script script;
  script.system_dir = system.path();
  // The scale multiplies the 640 x 480 picture, so the geometry checked below is 3 x 640 = 1920 by
  // 3 x 480 = 1440. It must be set before the load for the reported size to include it.
  script.variables["vesk_scale"] = "3";
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(games / "SmashDrv.7z"));
  EXPECT_THAT(frontend.log_text(), HasSubstr("[Vesk] Smashing Drive (smashdrv) loaded"));
  EXPECT_EQ(frontend.count(RETRO_ENVIRONMENT_SET_HW_RENDER), 1u);
  EXPECT_TRUE(frontend.messages.empty());
  retro_system_av_info av;
  frontend.api().get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 1920u);
  EXPECT_EQ(av.geometry.base_height, 1440u);
  EXPECT_EQ(av.timing.sample_rate, 32227.0);
  // These chips hold no program to run: the set is unloaded unrun.
  frontend.api().unload_game();
}

// The parameter tells whether the board runs on a thread of its own (true) or inside the
// frontend's call (false). The expectations that differ between the two are chosen from it in the
// test body.
class Runs : public ::testing::TestWithParam<bool> {};

TEST_P(Runs, FixtureSetLoadsAndRunsTwelveHundredFrames) {
  const bool threaded = GetParam();
  FixtureSet set;
  Script script = fixture_script(set, threaded);
  script.variables["vesk_scale"] = "2";
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content())) << frontend.log_text();

  // The context asked for: the frontend prefers a core context.
  ASSERT_EQ(frontend.hw_requests.size(), 1u);
  // This reference points into the frontend's list of requests, so it holds only while no further
  // request is added. The test loads once and reads it before running any frame.
  const retro_hw_render_callback& asked = frontend.hw_requests[0].first;
  EXPECT_EQ(asked.context_type, RETRO_HW_CONTEXT_OPENGL_CORE);
  EXPECT_EQ(asked.version_major, 4u);
  EXPECT_EQ(asked.version_minor, 3u);
  EXPECT_TRUE(asked.depth);
  EXPECT_FALSE(asked.stencil);
  EXPECT_TRUE(asked.bottom_left_origin);
  EXPECT_NE(asked.context_reset, nullptr);
  EXPECT_NE(asked.context_destroy, nullptr);
  EXPECT_EQ(frontend.pixel_formats, std::vector<unsigned>{RETRO_PIXEL_FORMAT_XRGB8888});

  const std::string log = frontend.log_text();
  EXPECT_THAT(log, HasSubstr("renderer: OpenGL\n"));
  EXPECT_THAT(log, HasSubstr("sound: multi-channel not offered (4.0 is Both)\n"));
  // The context's own version and renderer (llvmpipe).
  EXPECT_EQ(lines_matching(frontend, R"(OpenGL [0-9]+\.[0-9]+.*, .*\n)"), 1u);
  EXPECT_THAT(log, HasSubstr(threaded ? "Hikaru BIOS (bootrom) loaded, the board on a thread of its own\n"
                                      : "Hikaru BIOS (bootrom) loaded\n"));

  // The buttons told at load, and again when a port's device changes.
  EXPECT_EQ(frontend.input_descriptors.size(), 1u);
  // The count of descriptor sets goes from 1 to 2 over these two calls together, so one of them
  // must send nothing. Port 1 is put back to a joypad before the frames run.
  frontend.api().set_controller_port_device(1, RETRO_DEVICE_LIGHTGUN);
  frontend.api().set_controller_port_device(2, RETRO_DEVICE_LIGHTGUN);
  EXPECT_EQ(frontend.input_descriptors.size(), 2u);
  frontend.api().set_controller_port_device(1, RETRO_DEVICE_JOYPAD);

  // The length is chosen so that exactly one speed line appears: counting starts with frame 1, the
  // line comes at frame 601, and another 600 frames would end at 1201, one past the last. Input
  // must be polled once for each frame, whether or not that frame has a new picture.
  frontend.run(1200);
  EXPECT_EQ(frontend.input_polls, 1200u);
  ASSERT_EQ(frontend.video_frames.size(), 1200u);
  // Threaded, the first frame has no picture yet: the frontend's last again.
  for (size_t i = 0; i < frontend.video_frames.size(); ++i) {
    const VideoFrame& frame = frontend.video_frames[i];
    // Only the first threaded frame may come without data. Its size is still checked below: even a
    // repeated picture is announced at the scaled 2 x 640 by 2 x 480.
    const bool drawn = !(threaded && i == 0);
    EXPECT_EQ(frame.has_data, drawn) << i;
    EXPECT_EQ(frame.hw, drawn) << i;
    EXPECT_EQ(frame.width, 1280u);
    EXPECT_EQ(frame.height, 960u);
  }
  // The first timed frame starts the count; the line comes 600 frames later.
  EXPECT_EQ(lines_matching(frontend, R"(speed: [0-9]+\.[0-9] frames a second \(60 is full speed\), frame [0-9]+\n)"), 1u);
  // In line the count is that of the frame just run; threaded the board may
  // already have finished the next.
  EXPECT_EQ(lines_matching(frontend, threaded ? R"(speed: .*, frame 60[01]\n)" : R"(speed: .*, frame 601\n)"), 1u);
  // The kept files are looked for after the unload and before deinit, so the unload itself must
  // have finished writing them.
  frontend.api().unload_game();
  EXPECT_THAT(frontend.log_text(), HasSubstr("content unloaded\n"));
  // The kept memories went to <save>/vesk/<set>.
  for (const char* name : {"main_eeprom", "rombd_eeprom", "nvram", "mie_eeprom"})
    EXPECT_TRUE(std::filesystem::exists(set.saves / "vesk/bootrom/" + name)) << name;
  frontend.api().deinit();
}

// A save folder called "Vesk" takes the set's folder directly, while "vesk/" and "other" get a
// further vesk folder inside them. Without a save folder the files go under the system folder's
// vesk.
TEST(Load, SaveFolderNamedVeskIsTheBase) {
  FixtureSet set;
  struct Case {
    std::optional<std::string> save;  // under the saves scratch; empty: no save folder
    std::string kept;                 // the main EEPROM's file
  } cases[] = {
      {"Vesk", set.saves / "Vesk/bootrom/main_eeprom"},
      {"vesk/", set.saves / "vesk/vesk/bootrom/main_eeprom"},
      {"other", set.saves / "other/vesk/bootrom/main_eeprom"},
      {std::nullopt, set.system / "vesk/bootrom/main_eeprom"},
  };
  // All cases share one fixture set, so files from earlier cases are still on disk. The check
  // means something only because each case expects a different path; a new case must not reuse
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    Script script = fixture_script(set, false);
    script.save_dir = c.save ? std::optional<std::string>(set.saves / *c.save) : std::nullopt;
    TestFrontend frontend(script);
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    // No frame is run in between: loading and unloading alone must leave the EEPROM file behind.
    frontend.api().unload_game();
    EXPECT_TRUE(std::filesystem::exists(c.kept));
    frontend.api().deinit();
  }
}

// GoogleTest allows only letters, digits and underscores in these suffixes, hence "InLine" without
// a space or hyphen. Bool() supplies false and true, so the whole test runs once for each mode.
INSTANTIATE_TEST_SUITE_P(Frontend, Runs, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Threaded" : "InLine"; });

TEST(Load, CompatibilityContextWhenTheFrontendPrefersIt) {
  FixtureSet set;
  Script script = fixture_script(set, false);
  script.preferred_hw_render = RETRO_HW_CONTEXT_OPENGL;
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  ASSERT_EQ(frontend.hw_requests.size(), 1u);
  EXPECT_EQ(frontend.hw_requests[0].first.context_type, RETRO_HW_CONTEXT_OPENGL);
  // Unlike the core request, which names 4.3, this one leaves both version fields at zero. The log
  // line below repeats the same values: type 1, version 0.0.
  EXPECT_EQ(frontend.hw_requests[0].first.version_major, 0u);
  EXPECT_EQ(frontend.hw_requests[0].first.version_minor, 0u);
  EXPECT_TRUE(frontend.hw_requests[0].first.depth);
  EXPECT_THAT(frontend.log_text(), HasSubstr("OpenGL: asking for a compatibility context (type 1, version 0.0)\n"));
  frontend.api().deinit();
}

// Which kind is asked first, and the other one when it is refused.
TEST(Load, RendererOrderWithItsFallback) {
  constexpr unsigned gl = RETRO_HW_CONTEXT_OPENGL_CORE, vk = RETRO_HW_CONTEXT_VULKAN,
                     compatibility = RETRO_HW_CONTEXT_OPENGL;
  // The accepted set decides which requests succeed, and asked is the trail that results: the core
  // stops at the first success and tries at most two kinds. With "vulkan" chosen and only gl
  // accepted, Vulkan is refused and gl follows, giving {vk, gl}. An explicit choice overrides the
  // preference for the first request, but a preferred compatibility context still decides which
  // OpenGL the fallback asks for. A message appears when a fallback runs (300 frames) or nothing
  // does (600).
  struct Case {
    const char* name;
    std::optional<std::string> choice;   // vesk_renderer; none: not answered
    std::optional<unsigned> preferred;   // GET_PREFERRED_HW_RENDER; none: refused
    std::set<unsigned> accepted;
    std::vector<unsigned> asked;         // the types of SET_HW_RENDER in order
    const char* running;                 // none: the load fails
    const char* message;                 // on screen, or none
    unsigned message_frames;
  } cases[] = {
      {"auto, OpenGL core preferred", "auto", gl, {gl, vk}, {gl}, "OpenGL", nullptr, 0},
      {"auto, Vulkan preferred", "auto", vk, {gl, vk}, {vk}, "Vulkan", nullptr, 0},
      {"no choice, no preference", std::nullopt, std::nullopt, {gl, vk}, {vk}, "Vulkan", nullptr, 0},
      {"vulkan refused", "vulkan", gl, {gl}, {vk, gl}, "OpenGL",
       "Vesk: RetroArch could not give the core Vulkan; running on OpenGL", 300},
      {"vulkan refused, compatibility preferred", "vulkan", compatibility, {compatibility}, {vk, compatibility},
       "OpenGL", "Vesk: RetroArch could not give the core Vulkan; running on OpenGL", 300},
      {"opengl on a Vulkan-only frontend", "opengl", vk, {vk}, {gl, vk}, "Vulkan",
       "Vesk: RetroArch could not give the core OpenGL; running on Vulkan", 300},
      {"both refused", "auto", gl, {}, {gl, vk}, nullptr,
       "Vesk needs Vulkan 1.3 or OpenGL 4.3: set Settings > Drivers > Video to vulkan or glcore", 600},
  };
  // Each case gets its own fixture set and frontend, so requests, messages and saved files cannot
  // carry over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSet set;
    Script script = fixture_script(set, false);
    if (c.choice) script.variables["vesk_renderer"] = *c.choice;
    script.preferred_hw_render = c.preferred;
    script.hw_contexts = c.accepted;
    TestFrontend frontend(script);
    frontend.connect();
    // The load must succeed exactly when the case names a running renderer, so a refused first
    // request is not a failure in itself.
    EXPECT_EQ(frontend.load(set.content()), c.running != nullptr);
    std::vector<unsigned> asked;
    for (const auto& [request, answer] : frontend.hw_requests) asked.push_back(request.context_type);
    EXPECT_EQ(asked, c.asked);
    if (c.message) {
      ASSERT_EQ(frontend.messages.size(), 1u);
      EXPECT_EQ(frontend.messages[0].first, c.message);
      EXPECT_EQ(frontend.messages[0].second, c.message_frames);
    } else {
      EXPECT_TRUE(frontend.messages.empty());
    }
    // The null test has to come first: building a std::string from a null pointer is undefined,
    // and running is null in the case where both kinds are refused.
    const bool vulkan = c.running && std::string(c.running) == "Vulkan";
    // The negotiation interface follows an accepted Vulkan request at once.
    EXPECT_EQ(frontend.count(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE), vulkan ? 1u : 0u);
    // The bound is written as i + 1 < size() because size() - 1 would wrap round to a huge value
    // on an empty list. Each step looks at a pair of neighbouring commands.
    for (size_t i = 0; i + 1 < frontend.commands.size(); ++i)
      if (frontend.commands[i + 1].id == RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE) {
        EXPECT_EQ(frontend.commands[i].id, unsigned(RETRO_ENVIRONMENT_SET_HW_RENDER));
        EXPECT_TRUE(frontend.commands[i].answered);
      }
    // A failed load leaves no renderer and no accepted request to examine, so the case ends here
    // after its log check.
    if (!c.running) {
      EXPECT_THAT(frontend.log_text(), HasSubstr("the frontend gave neither Vulkan nor an OpenGL 4.3 core context\n"));
      continue;
    }
    EXPECT_EQ(lines_matching(frontend, std::string("renderer: ") + c.running + "\n"), 1u);
    ASSERT_TRUE(frontend.hw_render);
    const retro_hw_render_callback& hw = *frontend.hw_render;
    if (vulkan) {
      // For Vulkan the major field carries the packed API version: 1 << 22 is 0x400000 and 3 << 12
      // is 0x3000, together 0x403000 for Vulkan 1.3.0. The minor field is therefore zero.
      EXPECT_EQ(hw.version_major, 0x403000u);
      EXPECT_EQ(hw.version_minor, 0u);
      EXPECT_FALSE(hw.depth);
      EXPECT_FALSE(hw.bottom_left_origin);
      ASSERT_NE(frontend.negotiation, nullptr);
      EXPECT_EQ(frontend.negotiation->interface_type, RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN);
      EXPECT_EQ(frontend.negotiation->interface_version, 2u);
      EXPECT_NE(frontend.negotiation->get_application_info, nullptr);
      EXPECT_NE(frontend.negotiation->create_device, nullptr);
      // A null destroy_device is allowed by the interface. The two entries checked after it,
      // create_instance and create_device2, belong to version 2 of the interface, which is why the
      // version is checked as well.
      EXPECT_EQ(frontend.negotiation->destroy_device, nullptr);
      EXPECT_NE(frontend.negotiation->create_instance, nullptr);
      EXPECT_NE(frontend.negotiation->create_device2, nullptr);
    } else {
      EXPECT_TRUE(hw.depth);
      EXPECT_TRUE(hw.bottom_left_origin);
    }
    EXPECT_NE(hw.context_reset, nullptr);
    EXPECT_NE(hw.context_destroy, nullptr);
    // The fallback's picture reaches the frontend.
    if (!vulkan) {
      frontend.run(3);
      ASSERT_FALSE(frontend.video_frames.empty());
      EXPECT_TRUE(frontend.video_frames.back().hw);
    }
    frontend.api().unload_game();
    frontend.api().deinit();
  }
}

TEST(Unload, QuietsMotorsThatWereTold) {
  FixtureSet set;
  Script script = fixture_script(set, true);
  script.rumble = true;
  script.variables["vesk_rumble"] = "enabled";  // read: every port's last strength unknown
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(1);  // threaded: the first call takes no frame, so no strength is sent yet
  // Clearing the list here leaves only the calls made by the unload to be compared.
  frontend.rumble_calls.clear();
  frontend.api().unload_game();
  std::vector<std::tuple<unsigned, unsigned, unsigned>> calls;
  for (const auto& call : frontend.rumble_calls) calls.push_back({call.port, call.effect, call.strength});
  // The comparison fixes order and number: strong then weak for port 0, then the same for port 1,
  // each with strength 0. A motor whose last strength is unknown must be told to stop too,
  // although no frame ever set it going.
  EXPECT_EQ(calls, (std::vector<std::tuple<unsigned, unsigned, unsigned>>{
                       {0, RETRO_RUMBLE_STRONG, 0}, {0, RETRO_RUMBLE_WEAK, 0}, {1, RETRO_RUMBLE_STRONG, 0},
                       {1, RETRO_RUMBLE_WEAK, 0}}));
  frontend.api().deinit();
}

// With no context type accepted, both requests must be made and both refused before the load gives
// up. A frame asked for afterwards must then produce no video callback at all, not even a repeated
// picture.
TEST(Load, NoContextFailsTheLoad) {
  FixtureSet set;
  Script script = fixture_script(set, true);
  script.hw_contexts.clear();
  TestFrontend frontend(script);
  frontend.connect();
  EXPECT_FALSE(frontend.load(set.content()));
  // OpenGL first, then Vulkan.
  ASSERT_EQ(frontend.hw_requests.size(), 2u);
  EXPECT_FALSE(frontend.hw_requests[0].second);
  EXPECT_FALSE(frontend.hw_requests[1].second);
  EXPECT_THAT(frontend.log_text(), HasSubstr("the frontend gave neither Vulkan nor an OpenGL 4.3 core context\n"));
  ASSERT_EQ(frontend.messages.size(), 1u);
  EXPECT_EQ(frontend.messages[0].first,
            "Vesk needs Vulkan 1.3 or OpenGL 4.3: set Settings > Drivers > Video to vulkan or glcore");
  EXPECT_EQ(frontend.messages[0].second, 600u);
  frontend.run(1);
  EXPECT_TRUE(frontend.video_frames.empty());
}

// The load itself succeeds, because the request is accepted and the version is known only once the
// context exists. The game then stays loaded, but every frame just repeats the frontend's last
// picture.
TEST(Context, TooOldAContextRunsNoFrame) {
  FixtureSet set;
  Script script = fixture_script(set, true);
  // A scale other than 1 makes the size check below meaningful: 640 x 480 shows that it was not
  // applied, where a scaled frame would be 1920 x 1440.
  script.variables["vesk_scale"] = "3";
  script.real_gl = false;
  script.gl_major = 3;
  script.gl_minor = 3;
  script.gl_version = "3.3 (Compatibility Profile)";
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  EXPECT_THAT(frontend.log_text(),
              HasSubstr("the frontend's OpenGL context is 3.3: Vesk needs OpenGL 4.3, or 4.1 at least\n"));
  ASSERT_EQ(frontend.messages.size(), 1u);
  EXPECT_EQ(frontend.messages[0].first, "Vesk needs OpenGL 4.3 (4.1 at least); the frontend gave OpenGL 3.3");
  frontend.run(3);
  ASSERT_EQ(frontend.video_frames.size(), 3u);
  // No board frame: the frontend's last picture at the board's own size.
  for (const VideoFrame& frame : frontend.video_frames) {
    EXPECT_FALSE(frame.has_data);
    EXPECT_EQ(frame.width, 640u);
    EXPECT_EQ(frame.height, 480u);
  }
  frontend.api().deinit();
}

TEST(Context, FramesRunOnlyWhileTheContextIsReady) {
  FixtureSet set;
  Script script = fixture_script(set, true);
  script.variables["vesk_scale"] = "2";
  // The frontend must not reset the context during the load, so that the test can decide between
  // which frames the context comes and goes.
  script.reset_context_on_load = false;
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(2);  // before the context: 640 x 480
  frontend.context_reset();
  frontend.run(3);  // the board runs: 1280 x 960
  frontend.context_destroy();
  frontend.run(1);
  frontend.context_reset();
  frontend.run(1);
  std::vector<unsigned> widths;
  for (const VideoFrame& frame : frontend.video_frames) widths.push_back(frame.width);
  // The widths follow the calls above: two frames before the context at 640, three with it at
  // 1280, one after its destruction at 640, and one after the second reset at 1280. Losing the
  // context therefore does not end the game, and a new one resumes scaled frames without another
  // load.
  EXPECT_EQ(widths, (std::vector<unsigned>{640, 640, 1280, 1280, 1280, 640, 1280}));
  EXPECT_THAT(frontend.log_text(), HasSubstr("context destroyed\n"));
  frontend.api().deinit();
}

TEST(Reset, UnloadAndResetCycles) {
  FixtureSet set;
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    TestFrontend frontend(fixture_script(set, threaded));
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(5);
    frontend.api().reset();
    frontend.run(3);
    if (threaded) {
      frontend.api().reset();  // right after a reset: no frame in between
      frontend.api().reset();
      frontend.run(2);
    }
    frontend.api().unload_game();
    // Threaded there is one reset after the first five frames and two back to back, making 3. In
    // line only the first is done, making 1. Consecutive resets must not be merged into one.
    EXPECT_EQ(lines_matching(frontend, "reset: the board made again\n"), threaded ? 3u : 1u);
    EXPECT_EQ(lines_matching(frontend, "content unloaded\n"), 1u);
    // A second unload in a row does nothing and says nothing; neither do a
    // reset and a frame without a game.
    const size_t lines = frontend.log.size();
    const size_t pictures = frontend.video_frames.size();
    EXPECT_EQ(pictures, threaded ? 10u : 8u);
    frontend.api().unload_game();
    frontend.api().reset();
    frontend.run(1);
    EXPECT_EQ(frontend.log.size(), lines);
    EXPECT_EQ(frontend.video_frames.size(), pictures);
    if (threaded) {
      // A new load over a loaded game replaces it.
      ASSERT_TRUE(frontend.load(set.content()));
      frontend.run(2);
      // This load comes with the previous game still loaded and no unload between them. Each of
      // the two loads is followed by two frames, hence the 4 extra pictures expected below.
      ASSERT_TRUE(frontend.load(set.content()));
      frontend.run(2);
      EXPECT_EQ(frontend.video_frames.size(), pictures + 4);
    }
    frontend.api().deinit();
  }
}

}  // namespace
