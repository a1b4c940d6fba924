/*
 * Tests load_game, which turns one entry of the list into a Game, with section assembly replaced
 * by the stub behind fake_sections. The helper one_set writes a list of one set, and load runs it
 * and returns the record with what was printed. A refused key has to give no record and one
 * message, while an absent set, missing sections or a failed assembly gives no record and no
 * message. The stub's state is shared by the tests, so those that read it reset it before loading.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "games/game.h"
#include "games/game_list.h"
#include "tests/games/fake_sections.h"
#include "tests/games/games_test_util.h"

namespace vesk {
namespace {

using test::document_of;
using test::fake_sections;

// Cabinets hold changed copies of a game's controls, so Control has to be copyable.
static_assert(std::is_copy_constructible_v<Control> && std::is_move_constructible_v<Control>);
static_assert(!std::is_copy_constructible_v<Game> && std::is_move_constructible_v<Game>);
static_assert(!std::is_copy_constructible_v<Cabinet> && !std::is_copy_constructible_v<Output> &&
              !std::is_copy_constructible_v<Section>);

// A list of one set "t" on the given board, with one section and the keys.
std::string one_set(const std::string& mach, const std::string& keys) {
  // The keys are passed without a leading comma; it is added here only when there are keys, since
  // JSON allows no trailing one.
  return R"({"version": 2, "roms": [{"name": "t", "mach": ")" + mach + R"(", "sections": [{"name": "s"}])" +
         (keys.empty() ? "" : ", " + keys) + "}]}";
}

struct Loaded {
  std::optional<Game> game;
  std::string errors;
};

// Runs load_game with a null RomSearch, which the stub only records. The document is local, so the
// Game is read after it has gone out of scope; a test that compares entry pointers has to keep a
// document of its own.
Loaded load(const std::string& text, const std::string& set = "t") {
  JsonDocument document = document_of(text);
  // Starts after parsing, so errors holds what load_game printed and nothing else. googletest
  // allows one stderr capture at a time, so a caller must not have one open.
  testing::internal::CaptureStderr();
  Loaded loaded;
  loaded.game = load_game(document.get(), nullptr, set);
  loaded.errors = testing::internal::GetCapturedStderr();
  return loaded;
}

// The same control in two forms: this one has a switch name, the next adds a port. The hikaru
// board takes the first and refuses the second; atvtrack refuses the first.
const std::string kStart = R"({"name": "S", "id": "start", "switch": "1P START", "role": "start"})";
const std::string kPortStart = R"({"name": "S", "id": "start", "switch": "1P START", "role": "start", "port": "1.7"})";
const std::string kWheel = R"({"name": "W", "id": "wheel", "analog": 0, "low": "left", "role": "steer"})";
const std::string kView = R"({"name": "V", "id": "view_change", "switch": "1P DOWN", "role": "button4"})";
const std::string kGear =
    R"({"name": "G", "id": "gear", "positions": [{"name": "N", "switches": []}], "role": "gear"})";
// The two halves of a stick that kicks: a side axis with low left and a forward axis with low up.
// Each is refused without the other.
const std::string kSide = R"({"name": "K", "id": "kick_x", "analog": 0, "low": "left", "role": "stick2_x", "ball": "side"})";
const std::string kForward = R"({"name": "K", "id": "kick_y", "analog": 1, "low": "up", "role": "stick2_y", "ball": "forward"})";
const std::string kLamp = R"({"name": "L", "id": "lamp", "output": 1, "role": "lamp"})";

// One cabinet "d", the id that the messages name. Unlike those of one_set, the keys here bring
// their own leading comma, as "name" stands before them.
std::string cabinet(const std::string& keys) { return R"("cabinets": [{"id": "d", "name": "D")" + keys + "}]"; }

TEST(LoadGame, RefusedKeysGiveTheirOneMessageAndNoRecord) {
  struct Case {
    std::string mach;
    std::string keys;
    std::string message;  // after "ERROR: game 't': "
  };
  // Six titles break this rule: 49 characters, a tab, an accented letter, the DEL character 0x7F,
  // no characters, and a number. The longest that passes, 48 tildes, is in AcceptedEdges.
  const std::string title = "\"title\" is not 1 to 48 printable ASCII characters";
  // Parts are counted from 1. A part needs a place, except an unwired one, which may not have one.
  // With a woofer it names a channel of 0 to 3 and no board; with option_speakers it has to name a
  // board, and the board "option" is refused without that key. A cabinet that the entry does not
  // list is refused, though "standard" passes unlisted.
  const std::string sound = "sound part 1 is not valid";
  // A level needs one of the two options: -12 alone is refused, and so is 0 beside a woofer. With
  // an option set, -60.5 and 12.5 fall just outside the range.
  const std::string level = "\"option_level\" is not -60 to 12 dB for \"option_speakers\" or \"option_vibration\"";
  // The seat is a bit field inside one byte, so shift plus bits may not pass 8: shift 5 with 4
  // bits reaches 9 and is refused, while shift 7 with 1 bit is accepted. The byte's place is a
  // string of four hexadecimal digits, so "1E" and the number 30 are both refused.
  const std::string link =
      "\"link\" is not {\"cabinets\": 2 to 8, \"seat\": {\"in\": \"mie\" or \"backup\", \"byte\": \"hhhh\", "
      "\"shift\", \"bits\", \"first\", \"letter\"}}";
  // On hikaru a port, a span or a ball axis is refused. On atvtrack a bare switch name, a gear and
  // a steering axis without a span are refused, and so is channel 4, where channel 0 with the same
  // span loads. A ball axis also has to match its low: side with up fails, and so does forward
  // with left.
  const std::string board = "control 'start' does not go where its board takes it";
  // Just one pair will do, and for one player: either half alone fails, two complete pairs fail,
  // and so does a side whose forward belongs to player 2.
  const std::string kicks = "a stick that kicks has not one side and one forward";
  // The byte needs four digits, so "016" is refused; a value of 256 and an object without
  // "standard" are refused too.
  const std::string nand = "cabinet 'd': \"nand_setting\" is not a byte, its value and the standard one";
  const std::string drive = "\"drive_board\" has no \"first_output\" of 1 to 25";
  const std::string rom_board = "\"rom_board\" is not valid";
  // 128 bytes take 256 digits: 254 and 258 are one byte off either way, and 255 zeros with a g
  // have the right length but a bad last digit.
  const std::string eeprom = "\"mie_eeprom\" is not 128 bytes in hexadecimal";
  // This and the next go in front of the key under test. option_level gets as far as its range
  // check only with an option set, and a woofer changes what a sound part has to name.
  const std::string woofer = R"("woofer": true)";
  const std::string speakers = R"("option_speakers": true)";
  // Some ids are claimed without being written: an analog control also takes the ends of its axis,
  // so wheel claims wheel_right and stick claims stick_down, a gear claims gear_up, and coin1 and
  // 1p_service are taken although the entry has no such control. A cabinet's changes are keyed by
  // control id and may not alter that id. Their messages count by place in the game's list, so a
  // bad change to start, second there, is control 2. The cabinet id "standard" is refused because
  // it is the default one.
  const Case cases[] = {
      // The record.
      {"hikaru", "\"title\": \"" + std::string(49, 'A') + "\"", title},
      {"hikaru", R"("title": "a\tb")", title},
      {"hikaru", R"("title": "caf\u00e9")", title},
      {"hikaru", R"("title": "\u007f")", title},
      {"hikaru", R"("title": "")", title},
      {"hikaru", R"("title": 5)", title},
      {"hikaru", R"("controls": {})", "\"controls\" is not a list"},
      {"hikaru", "\"controls\": [" + kStart + R"(, {"name": "X"}])", "control 2 is not valid"},
      {"hikaru", R"("controls": [5])", "control 1 is not valid"},
      {"hikaru", R"("outputs": "lamp")", "\"outputs\" is not a list"},
      {"hikaru", R"("outputs": [{"name": "L", "id": "l", "output": 33, "role": "lamp"}])", "output 1 is not valid"},
      {"hikaru", R"("grounded": "1P START")", "\"grounded\" is not a list of switches"},
      {"hikaru", R"("grounded": ["1P START", "1P FOO"])", "\"grounded\" is not a list of switches"},
      {"hikaru", R"("drive_board": 15)", drive},
      {"hikaru", R"("drive_board": {"first_output": 26})", drive},
      {"hikaru", R"("drive_board": {"first_output": 0})", drive},
      {"hikaru", R"("drive_board": {"first_output": "15"})", drive},
      {"hikaru", R"("drive_board": {})", drive},
      {"hikaru", R"("card_reader": "CRP-1231BR-11")", "\"card_reader\" is not \"CRP-1231BR-10\""},
      {"hikaru", R"("card_reader": 5)", "\"card_reader\" is not \"CRP-1231BR-10\""},
      // Ids claimed twice.
      {"hikaru", "\"controls\": [" + kStart + "], \"outputs\": [" + R"({"name": "S", "id": "start", "output": 1, "role": "lamp"}])",
       "the id 'start' is used twice"},
      {"hikaru", "\"controls\": [" + kGear + R"(, {"name": "U", "id": "gear_up", "switch": "1P UP", "role": "up"}])",
       "the id 'gear_up' is used twice"},
      {"hikaru", "\"controls\": [" + kWheel + R"(, {"name": "R", "id": "wheel_right", "switch": "1P UP", "role": "up"}])",
       "the id 'wheel_right' is used twice"},
      {"hikaru",
       R"("controls": [{"name": "S", "id": "stick", "analog": 1, "low": "down", "role": "stick_y"},
                       {"name": "D", "id": "stick_down", "switch": "1P UP", "role": "up"}])",
       "the id 'stick_down' is used twice"},
      {"hikaru", R"("controls": [{"name": "C", "id": "coin1", "switch": "1P UP", "role": "up"}])", "the id 'coin1' is used twice"},
      {"hikaru", R"("outputs": [{"name": "S", "id": "1p_service", "output": 1, "role": "lamp"}])", "the id '1p_service' is used twice"},
      {"hikaru", "\"controls\": [" + kStart + ", " + kStart + "]", "the id 'start' is used twice"},
      // Cabinets.
      {"hikaru", R"("cabinets": {})", "\"cabinets\" is not a list"},
      {"hikaru", R"("cabinets": [{"id": "standard", "name": "S"}])", "cabinet 1 is not valid"},
      {"hikaru", R"("cabinets": [{"id": "d"}])", "cabinet 1 is not valid"},
      {"hikaru", R"("cabinets": [{"id": "Deluxe", "name": "D"}])", "cabinet 1 is not valid"},
      {"hikaru", R"("cabinets": [{"id": "d", "name": "D", "controls": []}])", "cabinet 1 is not valid"},
      {"hikaru", R"("cabinets": [{"id": "d", "name": "D", "grounded": ["1.4"]}])", "cabinet 1 is not valid"},
      {"hikaru", R"("cabinets": [5])", "cabinet 1 is not valid"},
      {"hikaru", R"("cabinets": [{"id": "d", "name": "D"}, {"id": "d", "name": "E"}])", "cabinet 2 is not valid"},
      {"hikaru", "\"controls\": [" + kStart + "], " + cabinet(R"(, "controls": {"start": {"id": "begin"}})"),
       "cabinet 'd': control 1 is not valid"},
      {"hikaru", "\"controls\": [" + kStart + "], " + cabinet(R"(, "controls": {"start": "1P UP"})"),
       "cabinet 'd': control 1 is not valid"},
      {"hikaru", "\"controls\": [" + kView + ", " + kStart + "], " + cabinet(R"(, "controls": {"start": {"switch": "1P FOO"}})"),
       "cabinet 'd': control 2 is not valid"},
      {"hikaru", "\"controls\": [" + kStart + "], " + cabinet(R"(, "controls": {"view_change": {"switch": "1P UP"}})"),
       "cabinet 'd': a control it changes is not in the list"},
      {"hikaru", cabinet(R"(, "controls": {"view_change": {}})"), "cabinet 'd': a control it changes is not in the list"},
      {"hikaru", cabinet(R"(, "grounded_analog": 2)"), "cabinet 'd': \"grounded_analog\" is not a list"},
      {"hikaru", cabinet(R"(, "grounded_analog": [2, 4])"), "cabinet 'd': \"grounded_analog\" is not channels 0-3"},
      {"hikaru", cabinet(R"(, "grounded_analog": [-1])"), "cabinet 'd': \"grounded_analog\" is not channels 0-3"},
      {"hikaru", cabinet(R"(, "grounded_analog": ["2"])"), "cabinet 'd': \"grounded_analog\" is not channels 0-3"},
      {"hikaru", cabinet(R"(, "nand_setting": {"byte": "016", "value": 3, "standard": 2})"), nand},
      {"hikaru", cabinet(R"(, "nand_setting": {"byte": "0016", "value": 256, "standard": 2})"), nand},
      {"hikaru", cabinet(R"(, "nand_setting": {"byte": "0016", "value": 3})"), nand},
      {"hikaru", cabinet(R"(, "nand_setting": "0016")"), nand},
      {"hikaru", cabinet(R"(, "motion_platform": "no")"), "\"motion_platform\" is not true or false"},
      {"hikaru", cabinet(R"(, "seated": 1)"), "\"seated\" is not true or false"},
      {"hikaru", cabinet(R"(, "outputs": {})"), "cabinet 'd': \"outputs\" is not a list"},
      {"hikaru", cabinet(R"(, "outputs": [{"name": "L", "id": "l", "output": 1}])"), "cabinet 'd': output 1 is not valid"},
      // Controls against their board.
      {"hikaru", "\"controls\": [" + kPortStart + "]", board},
      {"hikaru", R"("controls": [{"name": "S", "id": "start", "analog": 0, "low": "left", "role": "steer", "span": [0, 255]}])", board},
      {"hikaru", R"("controls": [{"name": "S", "id": "start", "analog": 0, "low": "left", "role": "stick_x", "ball": "side"}])", board},
      {"atvtrack", "\"controls\": [" + kStart + "]", board},
      {"atvtrack", R"("controls": [{"name": "S", "id": "start", "analog": 4, "low": "left", "role": "steer", "span": [254, 2]}])", board},
      {"atvtrack", R"("controls": [{"name": "S", "id": "start", "analog": 0, "low": "left", "role": "steer"}])", board},
      {"atvtrack", R"("controls": [{"name": "S", "id": "start", "analog": 0, "low": "up", "role": "stick_x", "ball": "side"}])", board},
      {"smashdrv", R"("controls": [{"name": "S", "id": "start", "analog": 0, "low": "left", "role": "stick_x", "ball": "forward"}])", board},
      {"atvtrack", R"("controls": [{"name": "G", "id": "start", "positions": [{"name": "N", "switches": []}], "role": "gear"}])", board},
      {"atvtrack", "\"controls\": [" + kSide + "]", kicks},
      {"atvtrack", "\"controls\": [" + kForward + "]", kicks},
      {"atvtrack", "\"controls\": [" + kSide + ", " + kForward + R"(, {"name": "K", "id": "k2", "analog": 2, "low": "left", "role": "stick_x", "ball": "side"},
                       {"name": "K", "id": "k3", "analog": 3, "low": "up", "role": "stick_y", "ball": "forward"}])",
       kicks},
      {"atvtrack", "\"controls\": [" + kSide + R"(, {"name": "K", "id": "kick_y", "analog": 1, "low": "up", "role": "stick2_y", "ball": "forward", "player": 2}])",
       kicks},
      {"hikaru", R"("grounded": ["1.4"])", "\"grounded\" is not of its board"},
      {"atvtrack", R"("grounded": ["1P START"])", "\"grounded\" is not of its board"},
      {"smashdrv", R"("grounded": ["1.4", "2P UP"])", "\"grounded\" is not of its board"},
      // Options.
      {"hikaru", R"("option_speakers": "yes")", "\"option_speakers\" is not true or false"},
      {"hikaru", R"("option_vibration": 1)", "\"option_vibration\" is not true or false"},
      {"atvtrack", R"("woofer": null)", "\"woofer\" is not true or false"},
      {"atvtrack", R"("wheel_motor": "true")", "\"wheel_motor\" is not true or false"},
      {"atvtrack", R"("motion_platform": 0)", "\"motion_platform\" is not true or false"},
      {"atvtrack", woofer + R"(, "option_vibration": true)", "\"woofer\" with an optional sound board"},
      {"atvtrack", woofer + R"(, "option_speakers": true)", "\"woofer\" with an optional sound board"},
      {"atvtrack", woofer + R"(, "option_level": 0)", level},
      {"hikaru", R"("option_level": -12)", level},
      {"hikaru", speakers + R"(, "option_level": -60.5)", level},
      {"hikaru", speakers + R"(, "option_level": 12.5)", level},
      {"hikaru", speakers + R"(, "option_level": "-12")", level},
      // Sound parts and the seat.
      {"hikaru", R"("seated": "yes")", "\"seated\" is not true or false"},
      {"hikaru", R"("sound_parts": {})", "\"sound_parts\" is not a list"},
      {"hikaru", R"("sound_parts": [{"part": "speaker", "at": "base", "board": "option"}])", sound},
      {"hikaru", speakers + R"(, "sound_parts": [{"part": "speaker", "at": "base", "board": "main", "channel": 1}])", sound},
      {"hikaru", speakers + R"(, "sound_parts": [{"part": "speaker", "at": "base"}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "unwired", "at": "seat", "board": "main"}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "speaker", "board": "main"}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "tweeter", "at": "base", "board": "main"}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "speaker", "at": "roof", "board": "main"}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "speaker", "at": "base", "board": "side"}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "speaker", "at": "base", "board": "main", "cabinet": "deluxe"}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "speaker", "at": "base", "board": "main", "cabinet": 1}])", sound},
      {"hikaru", R"("sound_parts": [{"part": "speaker", "at": "base", "channel": 1}])", sound},
      {"atvtrack", woofer + R"(, "sound_parts": [{"part": "speaker", "at": "base", "board": "main"}])", sound},
      {"atvtrack", woofer + R"(, "sound_parts": [{"part": "speaker", "at": "base", "channel": 4}])", sound},
      {"atvtrack", woofer + R"(, "sound_parts": [{"part": "speaker", "at": "base", "channel": "1"}])", sound},
      {"hikaru", R"("sound_parts": [5])", sound},
      {"hikaru", R"("sound_parts": [{"part": "woofer", "at": "base", "board": "main"}, {"part": "woofer"}])",
       "sound part 2 is not valid"},
      // The link.
      {"hikaru", R"("link": {"cabinets": 1})", link},
      {"hikaru", R"("link": {"cabinets": 9})", link},
      {"hikaru", R"("link": {})", link},
      {"hikaru", R"("link": 4)", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "backup", "byte": "0007", "bits": 0}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "backup", "byte": "0007", "shift": 5, "bits": 4}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "backup", "byte": "0007", "shift": 8, "bits": 1}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "backup", "byte": "0007", "bits": 9}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "ram", "byte": "0007"}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"byte": "0007"}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "mie", "byte": "1E"}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "mie", "byte": 30}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "mie", "byte": "001E", "first": 256}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": {"in": "mie", "byte": "001E", "letter": "yes"}})", link},
      {"hikaru", R"("link": {"cabinets": 2, "seat": "mie"})", link},
      // ROM board and MIE EEPROM.
      {"hikaru", R"("rom_board": {})", rom_board},
      {"hikaru", R"("rom_board": {"eprom_mb": 3})", rom_board},
      {"hikaru", R"("rom_board": {"eprom_mb": 4.0})", rom_board},
      {"hikaru", R"("rom_board": {"eprom_mb": 4, "maskrom_mb": 16})", rom_board},
      {"hikaru", R"("rom_board": 4)", rom_board},
      {"hikaru", "\"mie_eeprom\": \"" + std::string(254, '0') + "\"", eeprom},
      {"hikaru", "\"mie_eeprom\": \"" + std::string(258, '0') + "\"", eeprom},
      {"hikaru", "\"mie_eeprom\": \"" + std::string(255, '0') + "g\"", eeprom},
      {"hikaru", R"("mie_eeprom": 0)", eeprom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mach + ": " + c.keys);
    const Loaded loaded = load(one_set(c.mach, c.keys));
    EXPECT_FALSE(loaded.game);
    // The full text is compared, so a refusal that went on to a later check and printed again
    // would fail.
    EXPECT_EQ(loaded.errors, "ERROR: game 't': " + c.message + "\n");
  }
}

TEST(LoadGame, NoSectionsOrNoSetGivesNoRecordAndNoMessage) {
  const std::string no_sections[] = {
      R"({"version": 2, "roms": [{"name": "t", "mach": "hikaru", "sections": []}]})",
      R"({"version": 2, "roms": [{"name": "t", "mach": "hikaru"}]})",
      R"({"version": 2, "roms": [{"name": "t", "mach": "hikaru", "sections": {"name": "s"}}]})",
      // Sections are looked at before any other key.
      R"({"version": 2, "roms": [{"name": "t", "mach": "hikaru", "title": 5, "sections": []}]})",
  };
  // Clears the call count, so the zero at the end proves that no load in this test got as far as
  // assembling sections.
  fake_sections = {};
  for (const std::string& text : no_sections) {
    const Loaded loaded = load(text);
    EXPECT_FALSE(loaded.game) << text;
    EXPECT_EQ(loaded.errors, "") << text;
  }
  EXPECT_FALSE(load(one_set("hikaru", ""), "u").game);
  EXPECT_FALSE(load_game(nullptr, nullptr, "t"));
  EXPECT_EQ(fake_sections.calls, 0);
}

TEST(LoadGame, ASectionThatCannotBeMadeGivesNoRecord) {
  fake_sections = {};
  fake_sections.fail = true;
  const Loaded loaded = load(one_set("hikaru", ""));
  // The stub outlives this test, and ACabinetHoldsEveryControlWithItsChanges loads without
  // resetting it, so a fail left true would break that one.
  fake_sections.fail = false;
  EXPECT_FALSE(loaded.game);
  EXPECT_EQ(loaded.errors, "");
  EXPECT_EQ(fake_sections.calls, 1);
}

TEST(LoadGame, AMinimalEntryGivesTheDefaults) {
  fake_sections = {};
  // An io that is not a string falls back to the default checked below instead of refusing the
  // set, unlike a title of 5.
  const Loaded loaded = load(one_set("hikaru", R"("io": 5)"));
  ASSERT_TRUE(loaded.game);
  const Game& game = *loaded.game;
  EXPECT_EQ(game.name, "t");
  EXPECT_EQ(game.title, "t");
  EXPECT_EQ(game.mach, "hikaru");
  EXPECT_EQ(game.parent, "");
  EXPECT_EQ(game.io, "837-13551");
  EXPECT_EQ(game.cabinet, "standard");
  EXPECT_TRUE(game.controls.empty() && game.outputs.empty() && game.grounded.empty() && game.grounded_ports.empty() &&
              game.cabinets.empty() && game.grounded_analog.empty() && game.mie_eeprom.empty() &&
              game.sound_parts.empty());
  EXPECT_FALSE(game.option_speakers || game.option_vibration || game.woofer || game.wheel_motor ||
               game.motion_platform || game.seated);
  EXPECT_EQ(game.option_level, 0);
  EXPECT_EQ(game.drive_first_output, 0u);
  EXPECT_EQ(game.card_reader, "");
  EXPECT_EQ(game.link.cabinets, 0u);
  EXPECT_EQ(game.link.seat_in, 0u);
  // Eight bits is a whole byte, the width in force when an entry gives none.
  EXPECT_EQ(game.link.seat_bits, 8u);
  EXPECT_FALSE(game.rom_board);
  ASSERT_EQ(game.sections.size(), 1u);
  EXPECT_EQ(fake_sections.game_name, "t");
}

TEST(LoadGame, AcceptedEdges) {
  fake_sections = {};
  // A tilde is 0x7E, the last printable ASCII character, so this title is at both limits: 48 long,
  // and one code below the refused 0x7F.
  const std::string title48(48, '~');
  auto game = load(one_set("hikaru", "\"title\": \"" + title48 + R"(", "io": "837-13741")")).game;
  ASSERT_TRUE(game);
  EXPECT_EQ(game->title, title48);
  EXPECT_EQ(game->io, "837-13741");

  // Both ends of the range belong to it, and a fraction is kept.
  for (const char* level : {"-60", "12", "-12.5"}) {
    game = load(one_set("hikaru", std::string(R"("option_vibration": true, "option_level": )") + level)).game;
    ASSERT_TRUE(game) << level;
    EXPECT_EQ(game->option_level, std::stod(level));
  }

  // The numbers sit at their limits: 8 cabinets, 255 as first, and shift 7 with 1 bit, which is
  // just the top bit of the byte. "01e1" shows that small hexadecimal digits are read, giving
  // 0x01E1.
  game = load(one_set("hikaru", R"("link": {"cabinets": 8, "seat": {"in": "flash", "byte": "01e1", "shift": 7, "bits": 1, "first": 255, "letter": false}})")).game;
  ASSERT_TRUE(game);
  EXPECT_EQ(game->link.cabinets, 8u);
  EXPECT_EQ(game->link.seat_in, GameLink::Flash);
  EXPECT_EQ(game->link.seat_byte, 0x01E1u);
  EXPECT_EQ(game->link.seat_shift, 7u);
  EXPECT_EQ(game->link.seat_bits, 1u);
  EXPECT_EQ(game->link.seat_first, 255u);
  EXPECT_FALSE(game->link.seat_letter);

  game = load(one_set("hikaru", R"("link": {"cabinets": 2})")).game;
  ASSERT_TRUE(game);
  EXPECT_EQ(game->link.seat_in, GameLink::NoSeat);
  EXPECT_EQ(game->link.seat_bits, 8u);

  // With a woofer the parts name channels, here the lowest and the highest, 0 and 3. The unwired
  // part has no "at" and gets None. The span runs downwards, and its two ends have to stay in the
  // order written, not be sorted.
  game = load(one_set("atvtrack", R"("woofer": true, "sound_parts": [{"part": "unwired", "channel": 0},
      {"part": "shaker", "at": "seat", "channel": 3, "cabinet": "standard"}],
      "controls": [{"name": "W", "id": "w", "analog": 0, "low": "left", "role": "steer", "span": [254, 2]}],
      "grounded": ["0.6", "3.7"])")).game;
  ASSERT_TRUE(game);
  ASSERT_EQ(game->sound_parts.size(), 2u);
  EXPECT_EQ(game->sound_parts[0].part, SoundPart::Unwired);
  EXPECT_EQ(game->sound_parts[0].at, SoundPart::None);
  EXPECT_EQ(game->sound_parts[0].channel, 0);
  EXPECT_EQ(game->sound_parts[1].at, SoundPart::Seat);
  EXPECT_EQ(game->sound_parts[1].cabinet, "standard");
  ASSERT_TRUE(game->controls[0].span);
  EXPECT_EQ(game->controls[0].span->first, 254);
  EXPECT_EQ(game->controls[0].span->second, 2);
  ASSERT_EQ(game->grounded_ports.size(), 2u);
  EXPECT_EQ(game->grounded_ports[1].port, 3);
  EXPECT_EQ(game->grounded_ports[1].bit, 7);

  // 254 digits of f and then 0A make 256, so 128 bytes: the first is 0xFF and the last 0x0A, which
  // shows the order and that digits of either case are read. 25 is the highest first_output.
  game = load(one_set("hikaru", R"("drive_board": {"first_output": 25}, "card_reader": "CRP-1231BR-10",
      "rom_board": {"eprom_mb": 2}, "mie_eeprom": ")" + std::string(254, 'f') + "0A\"")).game;
  ASSERT_TRUE(game);
  EXPECT_EQ(game->drive_first_output, 25u);
  EXPECT_EQ(game->card_reader, "CRP-1231BR-10");
  ASSERT_TRUE(game->rom_board);
  EXPECT_EQ(game->rom_board->eprom_mb, 2u);
  ASSERT_EQ(game->mie_eeprom.size(), 128u);
  EXPECT_EQ(game->mie_eeprom[0], 0xFF);
  EXPECT_EQ(game->mie_eeprom[127], 0x0A);
  // The stub looked at the game during the load, so the ROM board has to be set before the
  // sections are assembled.
  EXPECT_TRUE(fake_sections.had_rom_board);
}

TEST(LoadGame, ACabinetHoldsEveryControlWithItsChanges) {
  const std::string keys = "\"controls\": [" + kWheel + ", " + kStart + ", " + kView + R"(], "outputs": [)" + kLamp +
                           R"(], "cabinets": [{"id": "deluxe", "name": "Deluxe", "grounded": ["1P PUSH1"],
      "controls": {"wheel": {"low": "right", "name": "Wheel"}, "view_change": {"switch": "1P UP"}},
      "motion_platform": false, "grounded_analog": [2, 3], "nand_setting": {"byte": "0016", "value": 3, "standard": 2},
      "outputs": [{"name": "M", "id": "seat_motor", "output": 19, "role": "rumble"}]},
      {"id": "plain", "name": "Plain", "seated": true}])";
  const Loaded loaded = load(one_set("hikaru", keys));
  ASSERT_TRUE(loaded.game) << loaded.errors;
  const Game& game = *loaded.game;
  ASSERT_EQ(game.cabinets.size(), 2u);
  const Cabinet& deluxe = game.cabinets[0];
  EXPECT_EQ(deluxe.id, "deluxe");
  EXPECT_EQ(deluxe.name, "Deluxe");
  ASSERT_EQ(deluxe.controls.size(), 3u);
  // The change is laid over a copy: low and name are new, while the channel comes from the game's
  // control.
  EXPECT_EQ(deluxe.controls[0].low, Control::Low::Right);
  EXPECT_EQ(deluxe.controls[0].name, "Wheel");
  EXPECT_EQ(deluxe.controls[0].channel, 0);
  // The cabinet does not mention start, yet it is here in the game's order, so a cabinet's list
  // can be used alone in place of the game's.
  EXPECT_EQ(deluxe.controls[1].id, "start");
  EXPECT_EQ(deluxe.controls[2].switch_ref.mask, 0x2000);
  // The game's own controls stay as they were: wheel is still low left, and view_change keeps 1P
  // DOWN, 0x1000, while the cabinet's copy has 1P UP, 0x2000.
  EXPECT_EQ(game.controls[0].low, Control::Low::Left);
  EXPECT_EQ(game.controls[2].switch_ref.mask, 0x1000);
  ASSERT_EQ(deluxe.grounded.size(), 1u);
  EXPECT_EQ(deluxe.grounded[0].mask, 0x0200);
  // An explicit false is kept apart from a missing key, which leaves nullopt, as for seated on the
  // next line.
  EXPECT_EQ(deluxe.motion_platform, std::optional<bool>(false));
  EXPECT_EQ(deluxe.seated, std::nullopt);
  EXPECT_EQ(deluxe.grounded_analog, (std::vector<uint32_t>{2, 3}));
  ASSERT_TRUE(deluxe.nand_setting);
  EXPECT_EQ(deluxe.nand_setting->byte, 0x16u);
  EXPECT_EQ(deluxe.nand_setting->value, 3);
  EXPECT_EQ(deluxe.nand_setting->standard, 2);
  // A cabinet's own list holds just what it names, without the game's lamp. A cabinet without the
  // key, such as plain, has no list at all, which is not the same as an empty one.
  ASSERT_TRUE(deluxe.outputs);
  ASSERT_EQ(deluxe.outputs->size(), 1u);
  EXPECT_EQ((*deluxe.outputs)[0].role, Output::Role::Rumble);
  const Cabinet& plain = game.cabinets[1];
  EXPECT_EQ(plain.controls.size(), 3u);
  EXPECT_EQ(plain.seated, std::optional<bool>(true));
  EXPECT_FALSE(plain.outputs);
  EXPECT_FALSE(plain.nand_setting);
}

TEST(LoadGame, SectionsAreTheSetsOwnAndFoundByName) {
  fake_sections = {};
  test::ScratchFolder scratch;
  // Goes through read_game_list, the step that gives the clone its parent's outputs before
  // load_game sees the entry.
  test::write_text(scratch / "list.json", R"({"version": 2, "roms": [
      {"name": "base", "title": "Base", "mach": "hikaru", "controls": [)" + kStart + ", " + kView + R"(],
       "outputs": [)" + kLamp + R"(], "sections": [{"name": "p"}, {"name": "q"}]},
      {"name": "clone", "mach": "hikaru", "parent": "base", "controls": [)" + kWheel + R"(],
       "sections": [{"name": "own"}, {"name": "own"}, {"name": "more"}]}]})");
  JsonDocument document = read_game_list(scratch / "list.json");
  ASSERT_TRUE(document);
  // Gives an address to pass as a RomSearch. The stub stores the pointer and never reads through
  // it; code that did would find a single char there.
  static char token;
  auto* search = reinterpret_cast<RomSearch*>(&token);
  auto clone = load_game(document.get(), search, "clone");
  ASSERT_TRUE(clone);
  // The title "Base" is not inherited, so the set's own name stands in.
  EXPECT_EQ(clone->title, "clone");
  EXPECT_EQ(clone->parent, "base");
  // The clone's own list replaces the two controls of base, while outputs, which it lacks, come
  // from base.
  ASSERT_EQ(clone->controls.size(), 1u);
  EXPECT_EQ(clone->controls[0].id, "wheel");
  ASSERT_EQ(clone->outputs.size(), 1u);
  EXPECT_EQ(clone->outputs[0].id, "lamp");
  EXPECT_EQ(fake_sections.entry, find_game(document.get(), "clone"));
  EXPECT_EQ(fake_sections.search, search);
  EXPECT_EQ(fake_sections.game_parent, "base");
  ASSERT_EQ(clone->sections.size(), 3u);
  // The first section of a name is the one found.
  clone->sections[1].bytes = {9};
  const auto own = clone->section("own");
  EXPECT_EQ(std::string(own.begin(), own.end()), "own");
  EXPECT_EQ(clone->section("more").size(), 4u);
  // The section p belongs to the parent, and sections are not inherited; the start of a name finds
  // nothing either.
  EXPECT_TRUE(clone->section("p").empty());
  EXPECT_TRUE(clone->section("ow").empty());
  EXPECT_TRUE(clone->section("").empty());

  // Lookup by name has to work on the Game that was moved to as well.
  Game moved = std::move(*clone);
  EXPECT_EQ(moved.section("own").size(), 3u);
}

}  // namespace
}  // namespace vesk
