// The libretro exports, driven through the test frontend against the built core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "frontend/test_frontend.h"

using namespace vesk::test;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// Holds the built core to the libretro interface: its exported symbols, its fixed answers, and the
// environment commands it sends when a frontend connects. A test sets up a Script where the
// frontend's answers matter, builds a TestFrontend from it and calls connect(), after which the
// commands, options and controllers the core announced can be read from the frontend's records.
// The table of expected options is the one source for the structured forms and, through
// variables_form, for the plain text form, so a changed option is changed there first.
struct ExpectedOption {
  const char* key;
  const char* desc;
  std::vector<std::pair<std::string, std::string>> values;  // value, label ("" = none)
  const char* default_value;
};

std::vector<std::pair<std::string, std::string>> db_levels(int low, int high) {
  std::vector<std::pair<std::string, std::string>> values;
  // Both ends are included, so -12 to 12 gives 25 levels. Only the label of a level above zero
  // gets a plus sign, as in "+3 dB" beside "0 dB" and "-3 dB"; the value itself stays a bare
  // number.
  for (int db = low; db <= high; ++db)
    values.push_back({std::to_string(db), std::string(db > 0 ? "+" : "").append(std::to_string(db)).append(" dB")});
  return values;
}

// The 23 options in registration order, as the user sees them.
const std::vector<ExpectedOption>& expected_options() {
  // The choice lists shared by several options come first, because the table below copies them
  // when it is built on the first call.
  static const std::vector<std::pair<std::string, std::string>> main_mode = {
      {"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Optional Only"}};
  static const std::vector<std::pair<std::string, std::string>> woofer_mode = {
      {"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Woofer Only"}};
  static const std::vector<std::pair<std::string, std::string>> cutoff = {
      {"80", "80 Hz"}, {"120", "120 Hz"}, {"160", "160 Hz"}, {"200", "200 Hz"}, {"off", "Off"}};
  // The order counts: the checks compare by place, and the tests of the info texts and of the
  // variables form pick options by their index here.
  static const std::vector<ExpectedOption> options = {
      {"vesk_renderer", "Renderer (Restart)", {{"auto", "Automatic"}, {"opengl", "OpenGL"}, {"vulkan", "Vulkan"}}, "auto"},
      {"vesk_scale", "Internal Resolution",
       {{"1", "1x (640x480)"}, {"2", "2x (1280x960)"}, {"3", "3x (1920x1440)"}, {"4", "4x (2560x1920)"},
        {"5", "5x (3200x2400)"}, {"6", "6x (3840x2880)"}},
       "1"},
      {"vesk_upscale_mode", "HUD at Higher Resolutions", {{"snap", "Snap"}, {"native", "Native"}, {"raw", "Raw"}}, "snap"},
      {"vesk_threaded", "Threaded Board (Restart)", {{"enabled", ""}, {"disabled", ""}}, "enabled"},
      {"vesk_rumble", "Rumble", {{"enabled", ""}, {"large", "Large Motor Only"}, {"disabled", ""}}, "enabled"},
      {"vesk_pharrier_sound_mode", "Sound Mode", main_mode, "mix"},
      {"vesk_pharrier_option_level", "Optional Board Level", db_levels(-12, 12), "0"},
      {"vesk_swracer_sound_mode", "Sound Mode", main_mode, "mix"},
      {"vesk_swracer_option_level", "Optional Board Level", db_levels(-12, 12), "0"},
      {"vesk_sgnascar_sound_mode", "Sound Mode", main_mode, "mix"},
      {"vesk_sgnascar_option_level", "Optional Board Level", db_levels(-24, 0), "-12"},
      {"vesk_atvtrack_sound_mode", "Sound Mode", woofer_mode, "mix"},
      {"vesk_atvtrack_option_level", "Woofer Level", db_levels(-12, 12), "0"},
      {"vesk_atvtrack_woofer_cutoff", "Woofer Cutoff", cutoff, "120"},
      {"vesk_gfootbal_sound_mode", "Sound Mode", woofer_mode, "mix"},
      {"vesk_gfootbal_option_level", "Woofer Level", db_levels(-12, 12), "0"},
      {"vesk_gfootbal_woofer_cutoff", "Woofer Cutoff", cutoff, "120"},
      {"vesk_smashdrv_sound_mode", "Sound Mode", woofer_mode, "mix"},
      {"vesk_smashdrv_option_level", "Woofer Level", db_levels(-12, 12), "0"},
      {"vesk_smashdrv_woofer_cutoff", "Woofer Cutoff", cutoff, "120"},
      {"vesk_smashdrv_start_volume", "Start Volume", {{"0", ""}, {"25", ""}, {"50", ""}, {"75", ""}, {"96", ""}}, "75"},
      {"vesk_anisotropy", "Anisotropic Filtering",
       {{"1", "Off"}, {"2", "2x"}, {"4", "4x"}, {"8", "8x"}, {"16", "16x"}}, "1"},
      {"vesk_audio_thread", "Audio Thread (Restart)", {{"disabled", ""}, {"enabled", ""}}, "disabled"},
  };
  return options;
}

// The options that belong to one set, places 5 to 20 of the table above and in the same order. The
// display test compares by place too, so a new option of this kind needs its key in both lists.
const std::vector<std::string> per_set_keys = {
    "vesk_pharrier_sound_mode",    "vesk_pharrier_option_level", "vesk_swracer_sound_mode",
    "vesk_swracer_option_level",   "vesk_sgnascar_sound_mode",   "vesk_sgnascar_option_level",
    "vesk_atvtrack_sound_mode",    "vesk_atvtrack_option_level", "vesk_atvtrack_woofer_cutoff",
    "vesk_gfootbal_sound_mode",    "vesk_gfootbal_option_level", "vesk_gfootbal_woofer_cutoff",
    "vesk_smashdrv_sound_mode",    "vesk_smashdrv_option_level", "vesk_smashdrv_woofer_cutoff",
    "vesk_smashdrv_start_volume"};

// Checks keys, values, defaults and, when `with_texts`, descriptions and labels.
void expect_options(const std::vector<Option>& got, bool with_texts) {
  const auto& want = expected_options();
  // Stops here on a different count, since the loop indexes both lists by the same number. The
  // assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].default_value, std::optional<std::string>(want[i].default_value));
    ASSERT_EQ(got[i].values.size(), want[i].values.size());
    for (size_t v = 0; v < want[i].values.size(); ++v) {
      EXPECT_EQ(got[i].values[v].first, want[i].values[v].first);
      // In the list without texts the label must be absent even where the table has one, since
      // that list repeats just keys, values and defaults.
      const std::string& label = want[i].values[v].second;
      if (with_texts)
        EXPECT_EQ(got[i].values[v].second, label.empty() ? std::nullopt : std::optional<std::string>(label));
      else
        EXPECT_EQ(got[i].values[v].second, std::nullopt);
    }
    if (with_texts) {
      EXPECT_EQ(got[i].desc, std::optional<std::string>(want[i].desc));
      EXPECT_TRUE(got[i].info.has_value());
    } else {
      EXPECT_EQ(got[i].desc, std::nullopt);
      EXPECT_EQ(got[i].info, std::nullopt);
    }
    // Neither list puts an option in a category, which goes with the empty category list checked
    // for the second version of the options.
    EXPECT_EQ(got[i].category, std::nullopt);
  }
}

// The variables form: "Description; default|the others in order".
std::string variables_form(const ExpectedOption& option) {
  // This form has no field for the default: a libretro frontend takes the first value as the
  // default. It is therefore moved to the front and left out of its usual place, so 0, 25, 50, 75,
  // 96 with default 75 becomes "75|0|25|50|96".
  std::string text = std::string(option.desc) + "; " + option.default_value;
  for (const auto& [value, label] : option.values)
    if (value != option.default_value) text += "|" + value;
  return text;
}

}  // namespace

TEST(Exports, ExactlyTheTwentyFiveLibretroFunctions) {
  // Lists the dynamic symbols the library defines itself, so what it merely imports from other
  // libraries doesn't count.
  const std::string command = std::string("nm -D --defined-only ") + TestFrontend::core_path();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::set<std::string> symbols;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    char kind[8], name[400];
    // A line is an address, a kind and a name. The address is skipped and not counted, so 2 means
    // both others were read; the widths 7 and 399 leave a byte for the closing zero in each
    // buffer.
    if (sscanf(line, "%*s %7s %399s", kind, name) == 2) symbols.insert(name);
  }
  // The exit status is checked before the symbols, so that a failed nm is reported as such and not
  // as missing exports.
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected = {
      "retro_api_version", "retro_set_environment", "retro_set_video_refresh", "retro_set_audio_sample",
      "retro_set_audio_sample_batch", "retro_set_input_poll", "retro_set_input_state", "retro_init",
      "retro_deinit", "retro_get_system_info", "retro_get_system_av_info", "retro_set_controller_port_device",
      "retro_reset", "retro_run", "retro_serialize_size", "retro_serialize", "retro_unserialize",
      "retro_cheat_reset", "retro_cheat_set", "retro_load_game", "retro_load_game_special",
      "retro_unload_game", "retro_get_region", "retro_get_memory_data", "retro_get_memory_size"};
  // Comparing whole sets catches an export too many as well as one that is gone.
  EXPECT_EQ(symbols, expected);
}

// Asked without connect(), so these answers can't depend on anything the frontend tells the core.
TEST(Exports, IdentityAndFixedAnswers) {
  TestFrontend frontend;
  const CoreApi& core = frontend.api();
  EXPECT_EQ(core.api_version(), 1u);
  retro_system_info info;
  core.get_system_info(&info);
  EXPECT_STREQ(info.library_name, "Vesk");
  // The pattern must match the whole string: the version, then exactly eight lowercase hexadecimal
  // digits in the brackets.
  EXPECT_THAT(info.library_version, MatchesRegex(R"(v0\.1\.1 \(libretro core [0-9a-f]{8}\))"));
  EXPECT_STREQ(info.valid_extensions, "zip|7z");
  // The core wants a path and, by block_extract, the archive itself and not its unpacked content.
  // That is why a game without a path is refused below, like no game at all.
  EXPECT_TRUE(info.need_fullpath);
  EXPECT_TRUE(info.block_extract);
  EXPECT_EQ(core.get_region(), 0u);
  EXPECT_EQ(core.get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
  EXPECT_EQ(core.get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u);
  EXPECT_FALSE(core.load_game_special(1, nullptr, 0));
  EXPECT_FALSE(core.load_game(nullptr));
  retro_game_info no_path = {};
  EXPECT_FALSE(core.load_game(&no_path));
}

TEST(Exports, AvInfoBeforeAnyLoad) {
  TestFrontend frontend;
  frontend.connect();
  retro_system_av_info av;
  // Filled with a pattern first, so a field the core forgets to set fails the test and doesn't
  // pass as a lucky zero.
  memset(&av, 0xAB, sizeof av);
  frontend.api().get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 640u);
  EXPECT_EQ(av.geometry.base_height, 480u);
  // The largest internal resolution, six times 640 by 480, is announced as the maximum even while
  // the base size is 1x.
  EXPECT_EQ(av.geometry.max_width, 3840u);
  EXPECT_EQ(av.geometry.max_height, 2880u);
  EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, 4.0f / 3.0f);
  EXPECT_EQ(av.timing.fps, 60.0);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);
}

TEST(Environment, AsksLogInterfaceAndNeedsContent) {
  TestFrontend frontend;
  frontend.connect();
  // The first two commands and the last are pinned; what comes between, the options among them, is
  // left to the other tests.
  ASSERT_GE(frontend.commands.size(), 2u);
  EXPECT_EQ(frontend.commands[0].id, unsigned(RETRO_ENVIRONMENT_GET_LOG_INTERFACE));
  EXPECT_EQ(frontend.commands[1].id, unsigned(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME));
  EXPECT_EQ(frontend.commands.back().id, unsigned(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO));
}

TEST(Environment, ControllerInfoOffersPadAndGunOnBothPorts) {
  TestFrontend frontend;
  frontend.connect();
  using Entry = std::pair<std::string, unsigned>;
  ASSERT_EQ(frontend.controllers.size(), 2u);
  for (const auto& port : frontend.controllers)
    EXPECT_THAT(port, ElementsAre(Entry{"RetroPad", 1}, Entry{"Light Gun", 4}));
}

TEST(Environment, PortDevicesAreStoredSilently) {
  TestFrontend frontend;
  frontend.connect();
  const size_t before = frontend.commands.size();
  // Port 2 is the first past the two offered and ~0u the largest possible; 99 is no device from
  // the list. None of these calls may send the frontend a command.
  frontend.api().set_controller_port_device(2, 4);
  frontend.api().set_controller_port_device(1, 4);
  frontend.api().set_controller_port_device(0, 99);
  frontend.api().set_controller_port_device(~0u, 1);
  EXPECT_EQ(frontend.commands.size(), before);
}

TEST(Environment, EveryPerSetOptionIsHiddenAtStart) {
  TestFrontend frontend;
  frontend.connect();
  ASSERT_EQ(frontend.option_display.size(), per_set_keys.size());
  for (size_t i = 0; i < per_set_keys.size(); ++i) {
    EXPECT_EQ(frontend.option_display[i].first, per_set_keys[i]);
    EXPECT_FALSE(frontend.option_display[i].second);
  }
}

// One registration, in the newest form the frontend knows.
struct RegistrationCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // The options version the frontend reports; without a value it refuses the question, which
  // counts like version 0.
  std::optional<unsigned> version;
  // The language number it reports; without a value the core gets no answer and sends the English
  // list alone.
  std::optional<unsigned> language;
  unsigned sent;
  // Whether a second list for the frontend's language comes along with the English one.
  bool local;
};

// Fixture of the parameterised test only; the plain tests under the same name run once, without a
// case.
class Registration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(Registration, SendsExactlyOneForm) {
  const RegistrationCase& c = GetParam();
  Script script;
  script.options_version = c.version;
  script.language = c.language;
  TestFrontend frontend(script);
  frontend.connect();
  const unsigned forms[] = {RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL,
                            RETRO_ENVIRONMENT_SET_VARIABLES};
  // Each form is counted, so sending an older form in addition to the newest one fails as well.
  for (unsigned form : forms) EXPECT_EQ(frontend.count(form), form == c.sent ? 1u : 0u) << form;
  EXPECT_EQ(frontend.options_local.has_value(), c.local);
  if (c.sent == RETRO_ENVIRONMENT_SET_VARIABLES) {
    const auto& want = expected_options();
    ASSERT_EQ(frontend.options_us.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(frontend.options_us[i].key, want[i].key);
      EXPECT_EQ(frontend.options_us[i].desc, variables_form(want[i]));
    }
    // The text form has no place for a second language, so the core must not even ask for it.
    EXPECT_EQ(frontend.count(RETRO_ENVIRONMENT_GET_LANGUAGE), 0u);
  } else {
    expect_options(frontend.options_us, true);
    if (c.local) expect_options(*frontend.options_local, false);
  }
  if (c.sent == RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL) {
    EXPECT_TRUE(frontend.v2_categories_empty);
  }
}

// The cases lie on both sides of each limit. Version 3 is served like 2, so a frontend newer than
// the core still gets the newest form. Language 35 gets a local list and 36 does not; language 0
// is English and needs none.
INSTANTIATE_TEST_SUITE_P(
    OptionsVersions, Registration,
    ::testing::Values(RegistrationCase{"v2_english", 2, 0, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, false},
                      RegistrationCase{"v2_french", 2, 2, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, true},
                      RegistrationCase{"v2_language_35", 2, 35, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, true},
                      RegistrationCase{"v2_language_36", 2, 36, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, false},
                      RegistrationCase{"v2_no_language", 2, std::nullopt, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, false},
                      RegistrationCase{"v3", 3, 1, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, true},
                      RegistrationCase{"v1_english", 1, 0, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, false},
                      RegistrationCase{"v1_german", 1, 4, RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, true},
                      RegistrationCase{"v0", 0, 0, RETRO_ENVIRONMENT_SET_VARIABLES, false},
                      RegistrationCase{"refused", std::nullopt, 0, RETRO_ENVIRONMENT_SET_VARIABLES, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Registration, InfoTextsReachTheFrontendAsWritten) {
  TestFrontend frontend;
  frontend.connect();
  // Asserted first because the places up to 21 are read below; they are those of the table of
  // expected options, 10 for example being the sgnascar level.
  ASSERT_EQ(frontend.options_us.size(), 23u);
  EXPECT_EQ(frontend.options_us[0].info,
            "OpenGL or Vulkan. Automatic takes the one of RetroArch's video driver (glcore or vulkan).");
  EXPECT_EQ(frontend.options_us[10].info,
            "The optional sound board of NASCAR Arcade against the main one, with Sound Mode Both or 4.0: -24 dB to "
            "0 dB (its engines are loud).");
  EXPECT_EQ(frontend.options_us[15].info,
            "The woofer of Gaelco Football against the speakers, with Sound Mode Both, 4.0 or Woofer Only.");
  EXPECT_EQ(frontend.options_us[21].info, "Of the texture filter; Off as on the board.");
  // Just the first 60 characters are compared, which is why the text breaks off inside a word.
  EXPECT_EQ(frontend.options_us[7].info->substr(0, 60), "Star Wars Racer Arcade has an optional sound board: Main, th");
}

TEST(Registration, VariablesFormPutsTheDefaultFirst) {
  Script script;
  // Version 0 forces the text form, in which the whole option arrives as the description.
  script.options_version = 0;
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_EQ(frontend.options_us.size(), 23u);
  // Here the default is already the first value, so the order stays as registered; the next two
  // options have theirs moved forward.
  EXPECT_EQ(frontend.options_us[0].desc, "Renderer (Restart); auto|opengl|vulkan");
  EXPECT_EQ(frontend.options_us[20].desc, "Start Volume; 75|0|25|50|96");
  // -12 leads and the rest follow from -24 upwards; the cut after 40 characters falls inside -21.
  EXPECT_EQ(frontend.options_us[10].desc->substr(0, 40), "Optional Board Level; -12|-24|-23|-22|-2");
}

// Has no expectations of its own: it passes if the calls return. It covers a second deinit in a
// row, and an unload and a reset that come after it with no game ever loaded.
TEST(Deinit, WithoutAGameIsHarmless) {
  TestFrontend frontend;
  frontend.connect();
  frontend.api().init();
  frontend.api().deinit();
  frontend.api().deinit();
  frontend.api().unload_game();
  frontend.api().reset();
}
