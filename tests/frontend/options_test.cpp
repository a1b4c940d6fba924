// Reading the core options into the core state, against a scripted environment.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "frontend/core_state.h"
#include "frontend/options.h"

using namespace vesk::frontend;

namespace {

// Option key to answer. The fake hands out pointers into these strings, so they hold only until
// the entry is changed or the map is replaced.
std::map<std::string, std::string> answers;
// One entry for each display command, in order and with repeats kept, so that the size counts the
// calls.
std::vector<std::pair<std::string, bool>> displayed;

// Plays the frontend for two commands. A key without an answer returns false and leaves the
// variable's value untouched, which is how a test leaves an option unanswered.
bool fake_environment(unsigned cmd, void* data) {
  if (cmd == RETRO_ENVIRONMENT_GET_VARIABLE) {
    auto* variable = static_cast<retro_variable*>(data);
    auto found = answers.find(variable->key);
    if (found == answers.end()) return false;
    variable->value = found->second.c_str();
    return true;
  }
  if (cmd == RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY) {
    auto* display = static_cast<retro_core_option_display*>(data);
    displayed.push_back({display->key, display->visible});
    return true;
  }
  return false;
}

// Reads the options with a game of that set name loaded.
void read_as(CoreState& state, const char* set_name) {
  // The game is there for this one read. It is removed again below, so a later plain
  // read_options(state) runs without a game.
  state.game.emplace();
  state.game->name = set_name;
  read_options(state);
  state.game.reset();
}

// gtest makes a new object, and so a new state, for each test. The answers, the display record and
// the environment callback are globals and would carry over, so SetUp starts them afresh.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    answers.clear();
    displayed.clear();
    frontend_environment = fake_environment;
  }
  void TearDown() override { frontend_environment = nullptr; }
  CoreState state;
};

}  // namespace

// The scale is kept to 1..6 and the anisotropy to 1..16, so "9" gives 6 and 9. Text that is no
// number gives 1. "-1" lands on the upper limits, as a huge unsigned number would, and not on 1.
TEST_F(Options, ScaleAndAnisotropyAreClamped) {
  struct Case {
    const char* value;
    uint32_t scale, anisotropy;
  };
  for (const Case& c : {Case{"0", 1, 1}, Case{"1", 1, 1}, Case{"3", 3, 3}, Case{"6", 6, 6}, Case{"9", 6, 9},
                        Case{"-1", 6, 16}, Case{"16", 6, 16}, Case{"17", 6, 16}, Case{"x", 1, 1}}) {
    // Both options get the same text, so one table shows the two different limits.
    answers = {{"vesk_scale", c.value}, {"vesk_anisotropy", c.value}};
    read_options(state);
    EXPECT_EQ(state.scale, c.scale) << c.value;
    EXPECT_EQ(state.anisotropy, c.anisotropy) << c.value;
  }
}

// The general options keep what the state held when the frontend has no answer. rumble_sent
// staying 0 shows that an unanswered rumble option does not mark it with 0xFFFF, as an answered
// one does.
TEST_F(Options, UnansweredOptionsKeepTheirValues) {
  state.scale = 4;
  state.upscale_mode = 2;
  read_as(state, "airtrix");
  EXPECT_EQ(state.scale, 4u);
  EXPECT_EQ(state.upscale_mode, 2u);
  EXPECT_EQ(state.rumble_sent[0], 0u);
  // Without a frontend even scale is left alone.
  frontend_environment = nullptr;
  answers = {{"vesk_scale", "2"}};
  read_options(state);
  EXPECT_EQ(state.scale, 4u);
}

// The per-set options behave differently from the general ones: unanswered, they go back to their
// defaults. The state starts at "quad" and 5 dB so that going back can be seen.
TEST_F(Options, NoPerSetAnswerGivesMainZeroDecibelsAnd120Hertz) {
  state.sound_mode = "quad";
  state.option_level_db = 5;
  read_as(state, "atvtrack");
  EXPECT_EQ(state.sound_mode, "main");
  EXPECT_EQ(state.option_level_db, 0.0);
  EXPECT_EQ(state.woofer_cutoff, 120.0);
  // Compared exactly, to the last bit; the next test allows for rounding.
  EXPECT_EQ(state.woofer.b0, 0.00013461001265551405);
  EXPECT_EQ(state.woofer.b1, 0.0002692200253110281);
  EXPECT_EQ(state.woofer.a1, -1.9669160329571955);
  EXPECT_EQ(state.woofer.a2, 0.9674544730078176);
}

// Runs the calculation for 120 Hz and holds it against the same four numbers. The tolerance is
// tighter for b0 and b1 because they are some ten thousand times smaller than a1 and a2.
TEST_F(Options, TheWorkedOut120HertzFilterMatchesTheFormula) {
  CoreState::Biquad filter;
  set_woofer_cutoff(filter, 120);
  EXPECT_NEAR(filter.b0, 0.00013461001265551405, 1e-15);
  EXPECT_NEAR(filter.b1, 0.0002692200253110281, 1e-15);
  EXPECT_NEAR(filter.a1, -1.9669160329571955, 1e-12);
  EXPECT_NEAR(filter.a2, 0.9674544730078176, 1e-12);
}

// smashdrvb is a clone, so its answers are found under the keys of smashdrv.
TEST_F(Options, PerSetValuesAreRead) {
  answers = {{"vesk_smashdrv_sound_mode", "quad"},
             {"vesk_smashdrv_option_level", "-7"},
             {"vesk_smashdrv_woofer_cutoff", "200"},
             {"vesk_smashdrv_start_volume", "96"}};
  read_as(state, "smashdrvb");
  EXPECT_EQ(state.sound_mode, "quad");
  EXPECT_EQ(state.option_level_db, -7.0);
  EXPECT_EQ(state.woofer_cutoff, 200.0);
  EXPECT_EQ(state.start_volume, 4u);
  answers["vesk_smashdrv_start_volume"] = "74";
  read_as(state, "smashdrvb");
  EXPECT_EQ(state.start_volume, 4u);
  // A set of another option set is not asked about smashdrv's keys.
  read_as(state, "pharrier");
  // No key of pharrier is answered, so the default replaces the "quad" that the state still held.
  EXPECT_EQ(state.sound_mode, "main");
}

// x1 and y2 are the filter's memory of past samples. Reading the same 160 Hz again must keep them,
// since clearing them in mid-sound would make the output jump. "off" changes the cutoff to 0,
// which clears them and gives b0 = 1 and a1 = 0: samples pass unchanged.
TEST_F(Options, WooferHistoryIsClearedOnlyWhenTheCutoffChanges) {
  answers = {{"vesk_gfootbal_woofer_cutoff", "160"}};
  read_as(state, "gfootbal");
  state.woofer.x1 = 3;
  state.woofer.y2 = 4;
  read_as(state, "gfootbal");
  EXPECT_EQ(state.woofer.x1, 3);
  EXPECT_EQ(state.woofer.y2, 4);
  answers["vesk_gfootbal_woofer_cutoff"] = "off";
  read_as(state, "gfootbal");
  EXPECT_EQ(state.woofer_cutoff, 0.0);
  EXPECT_EQ(state.woofer.x1, 0);
  EXPECT_EQ(state.woofer.b0, 1);
  EXPECT_EQ(state.woofer.a1, 0);
}

// 16113.5 passes the sound through and 16113 still filters, so the limit lies just above 16113. A
// negative cutoff is a pass-through as well.
TEST_F(Options, CutoffsAtHalfTheRateOrAboveAreAPassThrough) {
  for (double cutoff : {16114.0, 16113.5, 20000.0, -5.0}) {
    CoreState::Biquad filter;
    // Set before the call so that the check below can see the history being cleared.
    filter.x1 = 1;
    set_woofer_cutoff(filter, cutoff);
    EXPECT_EQ(filter.b0, 1) << cutoff;
    EXPECT_EQ(filter.b1, 0) << cutoff;
    EXPECT_EQ(filter.a2, 0) << cutoff;
    EXPECT_EQ(filter.x1, 0) << cutoff;
  }
  CoreState::Biquad below;
  set_woofer_cutoff(below, 16113);
  EXPECT_NE(below.b1, 0);
}

// "disabled" turns rumble off but leaves rumble_small true; only "large" clears it.
TEST_F(Options, RumbleAndUpscaleMode) {
  struct Case {
    const char* rumble;
    bool on, small;
  };
  for (const Case& c : {Case{"enabled", true, true}, Case{"large", true, false}, Case{"disabled", false, true}}) {
    answers = {{"vesk_rumble", c.rumble}};
    // Zeroed before each read, so the 0xFFFF found afterwards must come from that read.
    state.rumble_sent[0] = state.rumble_sent[1] = 0;
    read_options(state);
    EXPECT_EQ(state.rumble_on, c.on) << c.rumble;
    EXPECT_EQ(state.rumble_small, c.small) << c.rumble;
    EXPECT_EQ(state.rumble_sent[0], 0xFFFF);
    EXPECT_EQ(state.rumble_sent[1], 0xFFFF);
  }
  // Only the first entry spells out its type; the others are converted to it.
  for (auto [value, mode] : {std::pair{"native", 2}, {"raw", 0}, {"snap", 1}, {"other", 1}}) {
    answers = {{"vesk_upscale_mode", value}};
    read_options(state);
    EXPECT_EQ(state.upscale_mode, mode) << value;
  }
}

// A game belongs to a set when its name begins with the set's name: swracer2 gives swracer. The
// near misses swrace and atvtrac are one letter short and give a null pointer, as do the empty
// name and games without options of their own.
TEST(OptionSetName, ClonesShareTheirParentsOptions) {
  struct Case {
    const char* name;
    const char* set;
  };
  for (const Case& c : {Case{"sgnascaro", "sgnascar"}, Case{"atvtracka", "atvtrack"}, Case{"smashdrvb", "smashdrv"},
                        Case{"smashdrvs", "smashdrv"}, Case{"swracer", "swracer"}, Case{"swracer2", "swracer"},
                        Case{"pharrier", "pharrier"}, Case{"gfootbal", "gfootbal"}, Case{"airtrix", nullptr},
                        Case{"braveff", nullptr}, Case{"swrace", nullptr}, Case{"atvtrac", nullptr},
                        Case{"hikaru", nullptr}, Case{"", nullptr}}) {
    const char* set = option_set_name(c.name);
    // The texts are compared where a set is expected, not the pointers; a null result needs its
    // own check.
    if (c.set)
      EXPECT_STREQ(set, c.set) << c.name;
    else
      EXPECT_EQ(set, nullptr) << c.name;
  }
}

// Each call tells the frontend about all 16 per-set options, shown or hidden, so changing games
// also hides the last game's. smashdrv shows its 4, and a null set name shows none.
TEST_F(Options, DisplayShowsOnlyTheGamesOptionSet) {
  show_game_options("smashdrv");
  ASSERT_EQ(displayed.size(), 16u);
  int visible = 0;
  for (const auto& [key, shown] : displayed) {
    // rfind with position 0 matches only at the start of the key.
    EXPECT_EQ(shown, key.rfind("vesk_smashdrv_", 0) == 0) << key;
    visible += shown;
  }
  EXPECT_EQ(visible, 4);
  displayed.clear();
  show_game_options(nullptr);
  ASSERT_EQ(displayed.size(), 16u);
  for (const auto& [key, shown] : displayed) EXPECT_FALSE(shown) << key;
}
