/*
 * Offers the core's options to the frontend in the newest form it takes, shows those of the game's
 * set, and copies the chosen values into CoreState. Registration starts from the static definition
 * tables, which are handed over directly, converted to version 1 records, or flattened to plain
 * strings. The per-game options have keys built as "vesk_", a set name and a suffix, and the same
 * lists of sets and suffixes serve both showing and reading them. A key, value or default
 * therefore has to agree between the English table, the text-less table, those lists and the
 * comparisons in read_options.
 */
#include "frontend/options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::frontend {

namespace {

// The option definitions in registration order (generated once from the option list; edit here).
const retro_core_option_v2_definition english_definitions[] = {
    {"vesk_renderer", "Renderer (Restart)", nullptr,
     "OpenGL or Vulkan. Automatic takes the one of RetroArch's video driver (glcore or vulkan).",
     nullptr, nullptr, {{"auto", "Automatic"}, {"opengl", "OpenGL"}, {"vulkan", "Vulkan"}}, "auto"},
    {"vesk_scale", "Internal Resolution", nullptr,
     "The 3D drawn that many times finer than the board's 640x480 screen; the 2D layers stay as they are.",
     nullptr, nullptr, {{"1", "1x (640x480)"}, {"2", "2x (1280x960)"}, {"3", "3x (1920x1440)"}, {"4", "4x (2560x1920)"}, {"5", "5x (3200x2400)"}, {"6", "6x (3840x2880)"}}, "1"},
    {"vesk_upscale_mode", "HUD at Higher Resolutions", nullptr,
     "How the meshes flat to the screen (the HUD, its text) are drawn above 1x: Snap, their corners on the board's pixels (default); Native, over the pixels they cover there; Raw, as fine as the rest.",
     nullptr, nullptr, {{"snap", "Snap"}, {"native", "Native"}, {"raw", "Raw"}}, "snap"},
    {"vesk_threaded", "Threaded Board (Restart)", nullptr,
     "The board runs the next frame on a thread of its own while the frame before is drawn, as the desktop Vesk does: faster on most machines, one frame more of latency. Off: each frame is run and drawn in turn.",
     nullptr, nullptr, {{"enabled", nullptr}, {"disabled", nullptr}}, "enabled"},
    {"vesk_rumble", "Rumble", nullptr,
     "The pads shake as the cabinet does: its rumble outputs, the vibration device the optional sound board drives (Star Wars Racer Arcade) and the shocks of the steering wheel (NASCAR Arcade), as the desktop Vesk shakes a gamepad. Large Motor Only leaves the small motor still, for a pad where the shocks of the wheel are too much on it.",
     nullptr, nullptr, {{"enabled", nullptr}, {"large", "Large Motor Only"}, {"disabled", nullptr}}, "enabled"},
    {"vesk_pharrier_sound_mode", "Sound Mode", nullptr,
     "Planet Harriers has an optional sound board: Main, the main board alone; Both, the two mixed, the optional one at Optional Board Level; 4.0, as the desktop's Quad: four channels, the main board in the front speakers, the optional one in the rear at Optional Board Level (RetroArch folds them for stereo; a RetroArch without multi-channel sound gets Both); Optional Only, the optional board alone.",
     nullptr, nullptr, {{"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Optional Only"}}, "mix"},
    {"vesk_pharrier_option_level", "Optional Board Level", nullptr,
     "The optional sound board of Planet Harriers against the main one, with Sound Mode Both.",
     nullptr, nullptr, {{"-12", "-12 dB"}, {"-11", "-11 dB"}, {"-10", "-10 dB"}, {"-9", "-9 dB"}, {"-8", "-8 dB"}, {"-7", "-7 dB"}, {"-6", "-6 dB"}, {"-5", "-5 dB"}, {"-4", "-4 dB"}, {"-3", "-3 dB"}, {"-2", "-2 dB"}, {"-1", "-1 dB"}, {"0", "0 dB"}, {"1", "+1 dB"}, {"2", "+2 dB"}, {"3", "+3 dB"}, {"4", "+4 dB"}, {"5", "+5 dB"}, {"6", "+6 dB"}, {"7", "+7 dB"}, {"8", "+8 dB"}, {"9", "+9 dB"}, {"10", "+10 dB"}, {"11", "+11 dB"}, {"12", "+12 dB"}}, "0"},
    {"vesk_swracer_sound_mode", "Sound Mode", nullptr,
     "Star Wars Racer Arcade has an optional sound board: Main, the main board alone; Both, the two mixed, the optional one at Optional Board Level; 4.0, as the desktop's Quad: four channels, the main board in the front speakers, the optional one in the rear at Optional Board Level (RetroArch folds them for stereo; a RetroArch without multi-channel sound gets Both); Optional Only, the optional board alone.",
     nullptr, nullptr, {{"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Optional Only"}}, "mix"},
    {"vesk_swracer_option_level", "Optional Board Level", nullptr,
     "The optional sound board of Star Wars Racer Arcade against the main one, with Sound Mode Both.",
     nullptr, nullptr, {{"-12", "-12 dB"}, {"-11", "-11 dB"}, {"-10", "-10 dB"}, {"-9", "-9 dB"}, {"-8", "-8 dB"}, {"-7", "-7 dB"}, {"-6", "-6 dB"}, {"-5", "-5 dB"}, {"-4", "-4 dB"}, {"-3", "-3 dB"}, {"-2", "-2 dB"}, {"-1", "-1 dB"}, {"0", "0 dB"}, {"1", "+1 dB"}, {"2", "+2 dB"}, {"3", "+3 dB"}, {"4", "+4 dB"}, {"5", "+5 dB"}, {"6", "+6 dB"}, {"7", "+7 dB"}, {"8", "+8 dB"}, {"9", "+9 dB"}, {"10", "+10 dB"}, {"11", "+11 dB"}, {"12", "+12 dB"}}, "0"},
    {"vesk_sgnascar_sound_mode", "Sound Mode", nullptr,
     "NASCAR Arcade has an optional sound board: Main, the main board alone; Both, the two mixed, the optional one at Optional Board Level; 4.0, as the desktop's Quad: four channels, the main board in the front speakers, the optional one in the rear at Optional Board Level (RetroArch folds them for stereo; a RetroArch without multi-channel sound gets Both); Optional Only, the optional board alone.",
     nullptr, nullptr, {{"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Optional Only"}}, "mix"},
    {"vesk_sgnascar_option_level", "Optional Board Level", nullptr,
     "The optional sound board of NASCAR Arcade against the main one, with Sound Mode Both or 4.0: -24 dB to 0 dB (its engines are loud).",
     nullptr, nullptr, {{"-24", "-24 dB"}, {"-23", "-23 dB"}, {"-22", "-22 dB"}, {"-21", "-21 dB"}, {"-20", "-20 dB"}, {"-19", "-19 dB"}, {"-18", "-18 dB"}, {"-17", "-17 dB"}, {"-16", "-16 dB"}, {"-15", "-15 dB"}, {"-14", "-14 dB"}, {"-13", "-13 dB"}, {"-12", "-12 dB"}, {"-11", "-11 dB"}, {"-10", "-10 dB"}, {"-9", "-9 dB"}, {"-8", "-8 dB"}, {"-7", "-7 dB"}, {"-6", "-6 dB"}, {"-5", "-5 dB"}, {"-4", "-4 dB"}, {"-3", "-3 dB"}, {"-2", "-2 dB"}, {"-1", "-1 dB"}, {"0", "0 dB"}}, "-12"},
    {"vesk_atvtrack_sound_mode", "Sound Mode", nullptr,
     "ATV Track has a woofer, fed by the board's second pair of channels: Main, the speakers alone; Both, the woofer's lows mixed in at Woofer Level, as the desktop plays it; 4.0, four channels, the speakers in front and the woofer's channel in the rear (RetroArch folds them for stereo; a RetroArch without multi-channel sound gets Both); Woofer Only, the woofer alone: its channel's lows below Woofer Cutoff.",
     nullptr, nullptr, {{"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Woofer Only"}}, "mix"},
    {"vesk_atvtrack_option_level", "Woofer Level", nullptr,
     "The woofer of ATV Track against the speakers, with Sound Mode Both, 4.0 or Woofer Only.",
     nullptr, nullptr, {{"-12", "-12 dB"}, {"-11", "-11 dB"}, {"-10", "-10 dB"}, {"-9", "-9 dB"}, {"-8", "-8 dB"}, {"-7", "-7 dB"}, {"-6", "-6 dB"}, {"-5", "-5 dB"}, {"-4", "-4 dB"}, {"-3", "-3 dB"}, {"-2", "-2 dB"}, {"-1", "-1 dB"}, {"0", "0 dB"}, {"1", "+1 dB"}, {"2", "+2 dB"}, {"3", "+3 dB"}, {"4", "+4 dB"}, {"5", "+5 dB"}, {"6", "+6 dB"}, {"7", "+7 dB"}, {"8", "+8 dB"}, {"9", "+9 dB"}, {"10", "+10 dB"}, {"11", "+11 dB"}, {"12", "+12 dB"}}, "0"},
    {"vesk_atvtrack_woofer_cutoff", "Woofer Cutoff", nullptr,
     "The lows of the woofer's channel played with Sound Mode Both and Woofer Only: below that many Hz, or all of it (Off).",
     nullptr, nullptr, {{"80", "80 Hz"}, {"120", "120 Hz"}, {"160", "160 Hz"}, {"200", "200 Hz"}, {"off", "Off"}}, "120"},
    {"vesk_gfootbal_sound_mode", "Sound Mode", nullptr,
     "Gaelco Football has a woofer, fed by the board's second pair of channels: Main, the speakers alone; Both, the woofer's lows mixed in at Woofer Level, as the desktop plays it; 4.0, four channels, the speakers in front and the woofer's channel in the rear (RetroArch folds them for stereo; a RetroArch without multi-channel sound gets Both); Woofer Only, the woofer alone: its channel's lows below Woofer Cutoff.",
     nullptr, nullptr, {{"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Woofer Only"}}, "mix"},
    {"vesk_gfootbal_option_level", "Woofer Level", nullptr,
     "The woofer of Gaelco Football against the speakers, with Sound Mode Both, 4.0 or Woofer Only.",
     nullptr, nullptr, {{"-12", "-12 dB"}, {"-11", "-11 dB"}, {"-10", "-10 dB"}, {"-9", "-9 dB"}, {"-8", "-8 dB"}, {"-7", "-7 dB"}, {"-6", "-6 dB"}, {"-5", "-5 dB"}, {"-4", "-4 dB"}, {"-3", "-3 dB"}, {"-2", "-2 dB"}, {"-1", "-1 dB"}, {"0", "0 dB"}, {"1", "+1 dB"}, {"2", "+2 dB"}, {"3", "+3 dB"}, {"4", "+4 dB"}, {"5", "+5 dB"}, {"6", "+6 dB"}, {"7", "+7 dB"}, {"8", "+8 dB"}, {"9", "+9 dB"}, {"10", "+10 dB"}, {"11", "+11 dB"}, {"12", "+12 dB"}}, "0"},
    {"vesk_gfootbal_woofer_cutoff", "Woofer Cutoff", nullptr,
     "The lows of the woofer's channel played with Sound Mode Both and Woofer Only: below that many Hz, or all of it (Off).",
     nullptr, nullptr, {{"80", "80 Hz"}, {"120", "120 Hz"}, {"160", "160 Hz"}, {"200", "200 Hz"}, {"off", "Off"}}, "120"},
    {"vesk_smashdrv_sound_mode", "Sound Mode", nullptr,
     "Smashing Drive has a woofer, fed by the board's second pair of channels: Main, the speakers alone; Both, the woofer's lows mixed in at Woofer Level, as the desktop plays it; 4.0, four channels, the speakers in front and the woofer's channel in the rear (RetroArch folds them for stereo; a RetroArch without multi-channel sound gets Both); Woofer Only, the woofer alone: its channel's lows below Woofer Cutoff.",
     nullptr, nullptr, {{"main", "Main"}, {"mix", "Both"}, {"quad", "4.0"}, {"option", "Woofer Only"}}, "mix"},
    {"vesk_smashdrv_option_level", "Woofer Level", nullptr,
     "The woofer of Smashing Drive against the speakers, with Sound Mode Both, 4.0 or Woofer Only.",
     nullptr, nullptr, {{"-12", "-12 dB"}, {"-11", "-11 dB"}, {"-10", "-10 dB"}, {"-9", "-9 dB"}, {"-8", "-8 dB"}, {"-7", "-7 dB"}, {"-6", "-6 dB"}, {"-5", "-5 dB"}, {"-4", "-4 dB"}, {"-3", "-3 dB"}, {"-2", "-2 dB"}, {"-1", "-1 dB"}, {"0", "0 dB"}, {"1", "+1 dB"}, {"2", "+2 dB"}, {"3", "+3 dB"}, {"4", "+4 dB"}, {"5", "+5 dB"}, {"6", "+6 dB"}, {"7", "+7 dB"}, {"8", "+8 dB"}, {"9", "+9 dB"}, {"10", "+10 dB"}, {"11", "+11 dB"}, {"12", "+12 dB"}}, "0"},
    {"vesk_smashdrv_woofer_cutoff", "Woofer Cutoff", nullptr,
     "The lows of the woofer's channel played with Sound Mode Both and Woofer Only: below that many Hz, or all of it (Off).",
     nullptr, nullptr, {{"80", "80 Hz"}, {"120", "120 Hz"}, {"160", "160 Hz"}, {"200", "200 Hz"}, {"off", "Off"}}, "120"},
    {"vesk_smashdrv_start_volume", "Start Volume", nullptr,
     "The volume Smashing Drive is set to at each power-on, as an operator would with VOLUME - and VOLUME + (the board keeps none of its own at first).",
     nullptr, nullptr, {{"0", nullptr}, {"25", nullptr}, {"50", nullptr}, {"75", nullptr}, {"96", nullptr}}, "75"},
    {"vesk_anisotropy", "Anisotropic Filtering", nullptr,
     "Of the texture filter; Off as on the board.",
     nullptr, nullptr, {{"1", "Off"}, {"2", "2x"}, {"4", "4x"}, {"8", "8x"}, {"16", "16x"}}, "1"},
    {"vesk_audio_thread", "Audio Thread (Restart)", nullptr,
     "The sound handed to RetroArch's audio thread as the board makes it, instead of in each frame: RetroArch then plays what is buffered while a frame takes long (a shader compiled), where the frames' own sound would stutter. Off by default.",
     nullptr, nullptr, {{"disabled", nullptr}, {"enabled", nullptr}}, "disabled"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
};

// Every other language: keys, values and defaults only, so the English texts show.
const retro_core_option_v2_definition textless_definitions[] = {
    {"vesk_renderer", nullptr, nullptr, nullptr, nullptr, nullptr, {{"auto", nullptr}, {"opengl", nullptr}, {"vulkan", nullptr}}, "auto"},
    {"vesk_scale", nullptr, nullptr, nullptr, nullptr, nullptr, {{"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}, {"6", nullptr}}, "1"},
    {"vesk_upscale_mode", nullptr, nullptr, nullptr, nullptr, nullptr, {{"snap", nullptr}, {"native", nullptr}, {"raw", nullptr}}, "snap"},
    {"vesk_threaded", nullptr, nullptr, nullptr, nullptr, nullptr, {{"enabled", nullptr}, {"disabled", nullptr}}, "enabled"},
    {"vesk_rumble", nullptr, nullptr, nullptr, nullptr, nullptr, {{"enabled", nullptr}, {"large", nullptr}, {"disabled", nullptr}}, "enabled"},
    {"vesk_pharrier_sound_mode", nullptr, nullptr, nullptr, nullptr, nullptr, {{"main", nullptr}, {"mix", nullptr}, {"quad", nullptr}, {"option", nullptr}}, "mix"},
    {"vesk_pharrier_option_level", nullptr, nullptr, nullptr, nullptr, nullptr, {{"-12", nullptr}, {"-11", nullptr}, {"-10", nullptr}, {"-9", nullptr}, {"-8", nullptr}, {"-7", nullptr}, {"-6", nullptr}, {"-5", nullptr}, {"-4", nullptr}, {"-3", nullptr}, {"-2", nullptr}, {"-1", nullptr}, {"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}, {"8", nullptr}, {"9", nullptr}, {"10", nullptr}, {"11", nullptr}, {"12", nullptr}}, "0"},
    {"vesk_swracer_sound_mode", nullptr, nullptr, nullptr, nullptr, nullptr, {{"main", nullptr}, {"mix", nullptr}, {"quad", nullptr}, {"option", nullptr}}, "mix"},
    {"vesk_swracer_option_level", nullptr, nullptr, nullptr, nullptr, nullptr, {{"-12", nullptr}, {"-11", nullptr}, {"-10", nullptr}, {"-9", nullptr}, {"-8", nullptr}, {"-7", nullptr}, {"-6", nullptr}, {"-5", nullptr}, {"-4", nullptr}, {"-3", nullptr}, {"-2", nullptr}, {"-1", nullptr}, {"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}, {"8", nullptr}, {"9", nullptr}, {"10", nullptr}, {"11", nullptr}, {"12", nullptr}}, "0"},
    {"vesk_sgnascar_sound_mode", nullptr, nullptr, nullptr, nullptr, nullptr, {{"main", nullptr}, {"mix", nullptr}, {"quad", nullptr}, {"option", nullptr}}, "mix"},
    {"vesk_sgnascar_option_level", nullptr, nullptr, nullptr, nullptr, nullptr, {{"-24", nullptr}, {"-23", nullptr}, {"-22", nullptr}, {"-21", nullptr}, {"-20", nullptr}, {"-19", nullptr}, {"-18", nullptr}, {"-17", nullptr}, {"-16", nullptr}, {"-15", nullptr}, {"-14", nullptr}, {"-13", nullptr}, {"-12", nullptr}, {"-11", nullptr}, {"-10", nullptr}, {"-9", nullptr}, {"-8", nullptr}, {"-7", nullptr}, {"-6", nullptr}, {"-5", nullptr}, {"-4", nullptr}, {"-3", nullptr}, {"-2", nullptr}, {"-1", nullptr}, {"0", nullptr}}, "-12"},
    {"vesk_atvtrack_sound_mode", nullptr, nullptr, nullptr, nullptr, nullptr, {{"main", nullptr}, {"mix", nullptr}, {"quad", nullptr}, {"option", nullptr}}, "mix"},
    {"vesk_atvtrack_option_level", nullptr, nullptr, nullptr, nullptr, nullptr, {{"-12", nullptr}, {"-11", nullptr}, {"-10", nullptr}, {"-9", nullptr}, {"-8", nullptr}, {"-7", nullptr}, {"-6", nullptr}, {"-5", nullptr}, {"-4", nullptr}, {"-3", nullptr}, {"-2", nullptr}, {"-1", nullptr}, {"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}, {"8", nullptr}, {"9", nullptr}, {"10", nullptr}, {"11", nullptr}, {"12", nullptr}}, "0"},
    {"vesk_atvtrack_woofer_cutoff", nullptr, nullptr, nullptr, nullptr, nullptr, {{"80", nullptr}, {"120", nullptr}, {"160", nullptr}, {"200", nullptr}, {"off", nullptr}}, "120"},
    {"vesk_gfootbal_sound_mode", nullptr, nullptr, nullptr, nullptr, nullptr, {{"main", nullptr}, {"mix", nullptr}, {"quad", nullptr}, {"option", nullptr}}, "mix"},
    {"vesk_gfootbal_option_level", nullptr, nullptr, nullptr, nullptr, nullptr, {{"-12", nullptr}, {"-11", nullptr}, {"-10", nullptr}, {"-9", nullptr}, {"-8", nullptr}, {"-7", nullptr}, {"-6", nullptr}, {"-5", nullptr}, {"-4", nullptr}, {"-3", nullptr}, {"-2", nullptr}, {"-1", nullptr}, {"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}, {"8", nullptr}, {"9", nullptr}, {"10", nullptr}, {"11", nullptr}, {"12", nullptr}}, "0"},
    {"vesk_gfootbal_woofer_cutoff", nullptr, nullptr, nullptr, nullptr, nullptr, {{"80", nullptr}, {"120", nullptr}, {"160", nullptr}, {"200", nullptr}, {"off", nullptr}}, "120"},
    {"vesk_smashdrv_sound_mode", nullptr, nullptr, nullptr, nullptr, nullptr, {{"main", nullptr}, {"mix", nullptr}, {"quad", nullptr}, {"option", nullptr}}, "mix"},
    {"vesk_smashdrv_option_level", nullptr, nullptr, nullptr, nullptr, nullptr, {{"-12", nullptr}, {"-11", nullptr}, {"-10", nullptr}, {"-9", nullptr}, {"-8", nullptr}, {"-7", nullptr}, {"-6", nullptr}, {"-5", nullptr}, {"-4", nullptr}, {"-3", nullptr}, {"-2", nullptr}, {"-1", nullptr}, {"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}, {"8", nullptr}, {"9", nullptr}, {"10", nullptr}, {"11", nullptr}, {"12", nullptr}}, "0"},
    {"vesk_smashdrv_woofer_cutoff", nullptr, nullptr, nullptr, nullptr, nullptr, {{"80", nullptr}, {"120", nullptr}, {"160", nullptr}, {"200", nullptr}, {"off", nullptr}}, "120"},
    {"vesk_smashdrv_start_volume", nullptr, nullptr, nullptr, nullptr, nullptr, {{"0", nullptr}, {"25", nullptr}, {"50", nullptr}, {"75", nullptr}, {"96", nullptr}}, "75"},
    {"vesk_anisotropy", nullptr, nullptr, nullptr, nullptr, nullptr, {{"1", nullptr}, {"2", nullptr}, {"4", nullptr}, {"8", nullptr}, {"16", nullptr}}, "1"},
    {"vesk_audio_thread", nullptr, nullptr, nullptr, nullptr, nullptr, {{"disabled", nullptr}, {"enabled", nullptr}}, "disabled"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
};

// The closing null definition is not counted. The plain-string form in register_options loops by
// this number, while to_version1 stops at the null key instead.
constexpr size_t option_count = sizeof english_definitions / sizeof english_definitions[0] - 1;

// Holds the terminator alone, which is an empty category list. It is not const because the options
// record takes a pointer to non-const.
retro_core_option_v2_category no_categories[] = {{nullptr, nullptr, nullptr}};

// The cast is needed because libretro's record has a non-const definitions pointer. The table
// itself is const, so nothing may write through it.
retro_core_options_v2 english_options = {no_categories,
                                         const_cast<retro_core_option_v2_definition*>(english_definitions)};

// One record per language 1 to 35, each over the text-less definitions.
struct LocalTables {
  // Slot 0 belongs to language 1, since English, language 0, has its own record.
  retro_core_options_v2 tables[option_languages];
  // Being constexpr, this lets the whole array be filled at compile time. It stores only the
  // addresses of static tables, so every language shares the same definitions.
  constexpr LocalTables() : tables{} {
    for (auto& table : tables)
      table = {no_categories, const_cast<retro_core_option_v2_definition*>(textless_definitions)};
  }
};
// constinit makes the build fail if the records ever needed code at startup, so they are ready
// before any dynamic initialiser runs.
constinit LocalTables local_tables;

// Gives null for English (0) and for a number past the last known language, which the callers pass
// on as "no local table". Language 1 takes slot 0, and language 35 takes slot 34.
const retro_core_options_v2* local_table(unsigned language) {
  if (language < 1 || language > option_languages) return nullptr;
  return &local_tables.tables[language - 1];
}

// Falls back to English when the frontend refuses the query, whatever it may have left in the
// variable.
unsigned frontend_language() {
  unsigned language = RETRO_LANGUAGE_ENGLISH;
  if (!environment(RETRO_ENVIRONMENT_GET_LANGUAGE, &language)) return RETRO_LANGUAGE_ENGLISH;
  return language;
}

// A version 1 table from a version 2 one, ending in a definition with a null key.
std::vector<retro_core_option_definition> to_version1(const retro_core_option_v2_definition* from) {
  // Only pointers are copied, so the texts of the source table must outlive the result; here they
  // are string literals. The category and the categorised texts have no field in version 1 and are
  // dropped.
  std::vector<retro_core_option_definition> table;
  for (; from->key; ++from) {
    // Zeroed first, so a field not assigned below is null.
    retro_core_option_definition definition = {};
    definition.key = from->key;
    definition.desc = from->desc;
    definition.info = from->info;
    // Copies every slot, used or not, so the null entry that ends the value list comes along with
    // it. Both versions size the array by the same constant.
    for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX; ++i) definition.values[i] = from->values[i];
    definition.default_value = from->default_value;
    table.push_back(definition);
  }
  // The value-initialised record has the null key at which the frontend stops reading. It is also
  // there for an empty source, so the result is never an empty vector.
  table.push_back({});
  return table;
}

// "Description; default|other|other", the default first.
std::string variables_form(const retro_core_option_v2_definition& definition) {
  // Builds the text from the stored values, not their labels, since read_options compares those
  // values later. For vesk_atvtrack_woofer_cutoff, whose default is second in its list, it gives
  // "Woofer Cutoff; 120|80|160|200|off".
  const retro_core_option_value* values = definition.values;
  // Stays at the first value when the default is null or matches none of the list.
  size_t first = 0;
  for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && values[i].value; ++i)
    if (definition.default_value && strcmp(values[i].value, definition.default_value) == 0) {
      // This form has no field for a default: the frontend takes the first value listed, so the
      // default's place has to be found before the text is built.
      first = i;
      break;
    }
  // The description and the first value must not be null, as both go into a std::string. Each
  // English definition before the terminator has them.
  std::string text = std::string(definition.desc) + "; ";
  text += values[first].value;
  // The remaining values keep their table order, and the one already written is skipped so that it
  // does not appear twice.
  for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && values[i].value; ++i)
    if (i != first) text += std::string("|") + values[i].value;
  return text;
}

// The middle part of the per-game keys. option_set_name also matches these against the start of a
// game's name, so an entry is both a piece of a key and a name prefix.
constexpr const char* option_sets[] = {"pharrier", "swracer", "sgnascar", "atvtrack", "gfootbal", "smashdrv"};
// The positions are used as numbers elsewhere: set_has_suffix and read_options take 2 for the
// woofer cutoff and 3 for the start volume, and show_game_options counts to 4. A new suffix goes
// at the end, with those places changed too.
constexpr const char* set_suffixes[] = {"_sound_mode", "_option_level", "_woofer_cutoff", "_start_volume"};

// Tells which keys exist in the definition tables: the first two suffixes for every set, the
// cutoff for the three sets with a woofer, the start volume for smashdrv alone. It must follow the
// tables, or keys that were never registered would be asked for.
bool set_has_suffix(std::string_view set, size_t suffix) {
  if (suffix < 2) return true;
  if (suffix == 2) return set == "atvtrack" || set == "gfootbal" || set == "smashdrv";
  return set == "smashdrv";
}

// The frontend's answer to GET_VARIABLE, null when it gives none.
const char* variable(const std::string& key) {
  // The value starts as null, so a frontend that accepts the call but has no value for the key
  // still gives null to the caller. The text returned belongs to the frontend and is not freed
  // here.
  retro_variable query = {key.c_str(), nullptr};
  if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE, &query)) return nullptr;
  return query.value;
}

}  // namespace

// Picks one of three forms by the version the frontend reports. All three come from
// english_definitions, and the first two can add the text-less table for another language.
void register_options() {
  unsigned version = 0;
  // A frontend that does not know the query counts as version 0 and gets the plain strings.
  if (!environment(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version)) version = 0;
  if (version >= 2) {
    // The local pointer is null for English or an unknown language, leaving the English record
    // alone. For the others the text-less table is passed, whose null texts let the English ones
    // show.
    retro_core_options_v2_intl intl = {&english_options,
                                       const_cast<retro_core_options_v2*>(local_table(frontend_language()))};
    environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL, &intl);
  } else if (version == 1) {
    // Both converted tables are held in vectors of this branch, because the record below only
    // points at them and they have to last through the call.
    std::vector<retro_core_option_definition> us = to_version1(english_definitions);
    std::vector<retro_core_option_definition> local;
    const retro_core_options_v2* table = local_table(frontend_language());
    // An empty local vector stands for "no other language" and is turned into a null pointer
    // below. The key test keeps a table holding nothing but its terminator from being sent.
    if (table && table->definitions && table->definitions->key) local = to_version1(table->definitions);
    retro_core_options_intl intl = {us.data(), local.empty() ? nullptr : local.data()};
    environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, &intl);
  } else {
    // This form carries neither labels nor translations, so only the English descriptions and the
    // raw values are sent.
    std::vector<std::string> texts;
    // Needed before the loop: variables takes c_str() pointers while texts is still growing.
    // Without the room reserved, a reallocation would move the strings, and short ones hold their
    // characters inside the object, so earlier pointers would dangle.
    texts.reserve(option_count);
    std::vector<retro_variable> variables;
    for (size_t i = 0; i < option_count; ++i) {
      const retro_core_option_v2_definition& definition = english_definitions[i];
      if (definition.desc) {
        texts.push_back(variables_form(definition));
        variables.push_back({definition.key, texts.back().c_str()});
      } else {
        variables.push_back({definition.key, nullptr});
      }
    }
    // The null key ends the list, as the call passes no length.
    variables.push_back({nullptr, nullptr});
    environment(RETRO_ENVIRONMENT_SET_VARIABLES, variables.data());
  }
}

// Maps a game's name to its option set, or to null if it has none. Names of eight characters or
// more match by prefix, so variants share the options of their set: "smashdrvx" would give
// "smashdrv".
const char* option_set_name(std::string_view name) {
  // At exactly seven characters only "swracer" itself can match, as the other sets are eight
  // characters long.
  if (name.size() == 7) return name == "swracer" ? "swracer" : nullptr;
  if (name.size() < 8) return nullptr;
  for (const char* set : option_sets) {
    const size_t length = strlen(set);
    // Returns the entry of option_sets, not a part of the name given, so the pointer stays valid
    // for the life of the process and is null-terminated.
    if (name.substr(0, length) == set) return set;
  }
  return nullptr;
}

// Goes through the options of every set and sends each one's visibility, so those shown for an
// earlier game are hidden in the same pass. A null option_set hides them all. Options common to
// all games are not touched.
void show_game_options(const char* option_set) {
  for (const char* set : option_sets)
    for (size_t suffix = 0; suffix < 4; ++suffix) {
      // Leaves out combinations that were never registered, such as a start volume for swracer.
      if (!set_has_suffix(set, suffix)) continue;
      // Kept in a named string because the display record holds only a pointer to it during the
      // call.
      const std::string key = std::string("vesk_") + set + set_suffixes[suffix];
      retro_core_option_display display = {key.c_str(), option_set && strcmp(option_set, set) == 0};
      environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY, &display);
    }
}

// Works out a second-order low-pass of the Butterworth kind, with the coefficients divided by a0
// so that the filter needs no a0 of its own. The b coefficients add up to the same as 1 + a1 + a2,
// so a constant signal passes at gain 1.
void set_woofer_cutoff(CoreState::Biquad& filter, double cutoff) {
  // The sampling rate the cutoff is measured against; the filter has the wanted cutoff only for
  // sound at this rate.
  constexpr double rate = 32227.0;
  // Resets the whole record, not just the coefficients, so anything else kept in it starts afresh
  // as well.
  filter = {};
  // A cutoff of 0, which read_options passes for "off", or one at or above half the rate (16113.5
  // Hz) leaves the filter as just reset, with no low-pass worked out.
  if (cutoff <= 0 || 2 * cutoff >= rate) return;
  // The cutoff as an angle per sample: 120 Hz gives about 0.0234 radians.
  const double w = 2 * M_PI * cutoff / rate;
  // This is sin(w) / (2Q) with Q = 1 / sqrt(2), the value that gives the flattest pass band
  // without a peak at the cutoff.
  const double alpha = sin(w) / sqrt(2.0);
  const double a0 = 1 + alpha;
  filter.b0 = filter.b2 = (1 - cos(w)) / 2 / a0;
  filter.b1 = (1 - cos(w)) / a0;
  filter.a1 = -2 * cos(w) / a0;
  filter.a2 = (1 - alpha) / a0;
}

// Copies the frontend's current values into the state. Most fields keep what they had when a query
// gets no answer; the sound mode, the level and the cutoff have fallbacks of their own. The
// renderer, threaded board and audio thread options are not read here.
void read_options(CoreState& state) {
  if (frontend_environment) {
    if (const char* value = variable("vesk_scale")) {
      const long v = strtol(value, nullptr, 10);
      // Text without a leading number parses as 0 and gives 1. Values 1 to 6 are taken as they
      // are, and anything else gives 6, so the scale stays between 1 and 6.
      state.scale = v == 0 ? 1 : (v >= 1 && v <= 6) ? static_cast<uint32_t>(v) : 6;
    }
    if (const char* value = variable("vesk_anisotropy")) {
      const long v = strtol(value, nullptr, 10);
      // The same rule with 16 as the limit. A number between the listed steps, such as 12, is kept
      // and not rounded to a power of two.
      state.anisotropy = v == 0 ? 1 : (v >= 1 && v <= 16) ? static_cast<uint32_t>(v) : 16;
    }
  }
  // Set before the game's own options are looked up, so that a game without a set, or a query
  // without an answer, does not inherit the mode and level of an earlier read.
  state.sound_mode = "main";
  state.option_level_db = 0.0;
  // No game loaded and a game outside the sets both end in null here, which skips all the per-game
  // options.
  if (const char* set = state.game ? option_set_name(state.game->name) : nullptr) {
    const std::string prefix = std::string("vesk_") + set;
    if (const char* value = variable(prefix + "_sound_mode")) state.sound_mode = value;
    // The values are plain decibel numbers, so "-12" becomes -12.0.
    if (const char* value = variable(prefix + "_option_level")) state.option_level_db = strtod(value, nullptr);
    if (set_has_suffix(set, 2)) {
      const char* value = variable(prefix + "_woofer_cutoff");
      // Three cases: no answer gives 120, the tables' default; "off" gives 0, which
      // set_woofer_cutoff takes as no low-pass; a number such as "80" is used as Hz.
      const double cutoff = !value ? 120.0 : strcmp(value, "off") == 0 ? 0.0 : strtod(value, nullptr);
      // Setting the filter resets its whole record, so it is done only when the cutoff differs
      // from the one stored. Rereading the options for another change leaves the woofer's filter
      // alone.
      if (cutoff != state.woofer_cutoff) {
        if (!value) {
          // The 120 Hz filter, worked out beforehand.
          state.woofer = {};
          // These match set_woofer_cutoff at 120 Hz: w is about 0.023396 and alpha 0.016542, so a0
          // is 1.016542 and b0 is 0.00027367 / 2 / 1.016542, about 0.0001346. If the rate or the
          // formula there changes, these four numbers must change with it.
          state.woofer.b0 = state.woofer.b2 = 0.00013461001265551405;
          state.woofer.b1 = 0.0002692200253110281;
          state.woofer.a1 = -1.9669160329571955;
          state.woofer.a2 = 0.9674544730078176;
        } else {
          set_woofer_cutoff(state.woofer, cutoff);
        }
      }
      // Remembered for the comparison at the next read, which is why "off" is stored as 0.
      state.woofer_cutoff = cutoff;
    }
    if (set_has_suffix(set, 3))
      if (const char* value = variable(prefix + "_start_volume")) {
        // The state gets the position in this list, not the number itself: "75" gives 3. A text
        // not listed leaves start_volume unchanged, so the strings and their order must stay in
        // step with the option's values.
        static constexpr const char* volumes[] = {"0", "25", "50", "75", "96"};
        for (uint32_t i = 0; i < 5; ++i)
          if (strcmp(value, volumes[i]) == 0) state.start_volume = i;
      }
  }
  // "enabled" turns on both flags, and "large" keeps rumble on but clears rumble_small. "disabled"
  // clears rumble_on and leaves rumble_small set, so the small flag means something only together
  // with rumble_on.
  if (const char* value = variable("vesk_rumble")) {
    state.rumble_on = strcmp(value, "disabled") != 0;
    state.rumble_small = strcmp(value, "large") != 0;
    // Overwritten at every read that gets an answer, even if the choice is the same, so what was
    // recorded for either entry before is lost.
    state.rumble_sent[0] = state.rumble_sent[1] = 0xFFFF;
  }
  // Maps the text to the number kept in the state: raw is 0, native is 2, and snap or any unknown
  // text is 1. Without an answer the mode stays as it was.
  if (const char* value = variable("vesk_upscale_mode"))
    state.upscale_mode = strcmp(value, "native") == 0 ? 2 : strcmp(value, "raw") == 0 ? 0 : 1;
}

}  // namespace vesk::frontend
