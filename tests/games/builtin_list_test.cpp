// The built-in list against the sets' tables and the public ROM CRC list.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "games/game.h"
#include "games/game_list.h"
#include "tests/games/fake_sections.h"
#include "tests/games/games_test_util.h"

namespace vesk {
namespace {

using test::fake_sections;

// An absent key, a null pointer or a value that is not a string reads as an empty string. The
// tests lean on this: an item without a "set" key compares equal to an empty expected set, and a
// missing name shows up as a mismatch instead of a crash.
std::string text(const json_t* value) { return json_is_string(value) ? json_string_value(value) : ""; }

// Names come back in document order. An entry without a name still adds an empty string, so the
// size of the result is the number of entries in "roms".
std::vector<std::string> set_names(const json_t* document) {
  std::vector<std::string> names;
  size_t index;
  const json_t* entry;
  json_array_foreach(json_object_get(document, "roms"), index, entry) names.push_back(text(json_object_get(entry, "name")));
  return names;
}

// Loads the sets under their names, in the map's alphabetical order rather than the document's. A
// set that fails to load is left out without a message, so a caller that needs them all has to
// check the size.
std::map<std::string, Game> load_all() {
  // Being static, the document is made on the first call and outlives the returned games. The
  // games themselves are loaded afresh on each call.
  static JsonDocument document = test::builtin_document();
  std::map<std::string, Game> games;
  for (const std::string& name : set_names(document.get())) {
    auto game = load_game(document.get(), nullptr, name);
    if (game) games.emplace(name, std::move(*game));
  }
  return games;
}

TEST(BuiltinSets, EveryEntryPassesEveryStepOfTheRecord) {
  JsonDocument document = test::builtin_document();
  ASSERT_TRUE(document);
  const std::vector<std::string> names = set_names(document.get());
  ASSERT_EQ(names.size(), 15u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Reset before each load so that the call count and entry checked below belong to this set
    // alone. Without it the count would keep growing across the loop.
    fake_sections = {};
    testing::internal::CaptureStderr();
    auto game = load_game(document.get(), nullptr, name);
    // The capture is closed before the assertion that can leave the test, because googletest
    // allows one stderr capture at a time. Any text at all, even for a game that loads, fails the
    // set.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(game);
    EXPECT_EQ(fake_sections.calls, 1);
    // This compares pointers: the sections step must be given the very node inside this document,
    // not an equal copy.
    EXPECT_EQ(fake_sections.entry, find_game(document.get(), name));
  }
  // Nothing a record made, cabinets included, changed the document.
  JsonDocument fresh = test::builtin_document();
  EXPECT_TRUE(json_equal(document.get(), fresh.get()));
  // The deluxe cabinet of this set turns the steering wheel's low end to the right. Reading "left"
  // here shows that the change was not written back into the base controls.
  EXPECT_EQ(text(json_object_get(json_array_get(json_object_get(find_game(document.get(), "sgnascar"), "controls"), 0), "low")),
            "left");
}

// The expected values mix two sources: the title and parent name are the clone's own, while the
// I/O board, drive output and deluxe cabinet are those of sgnascar.
TEST(BuiltinSets, ClonesTakeTheirParentsCabinetButNotItsTitleOrSections) {
  JsonDocument document = test::builtin_document();
  auto parent = load_game(document.get(), nullptr, "sgnascar");
  auto clone = load_game(document.get(), nullptr, "sgnascaro");
  ASSERT_TRUE(parent && clone);
  EXPECT_EQ(clone->title, "NASCAR Arcade (original)");
  EXPECT_EQ(clone->parent, "sgnascar");
  EXPECT_EQ(clone->io, "837-13741");
  EXPECT_EQ(clone->drive_first_output, 15u);
  // An assertion rather than an expectation, as elements of these lists are read by index further
  // down.
  ASSERT_EQ(clone->controls.size(), parent->controls.size());
  ASSERT_EQ(clone->cabinets.size(), 1u);
  const Cabinet& deluxe = clone->cabinets[0];
  EXPECT_EQ(deluxe.id, "deluxe");
  // The cabinet carries a full control list and not just its changes: the changed wheel is at
  // index 0 and view change is still at index 5, the last of the six base controls.
  EXPECT_EQ(deluxe.controls[0].id, "steering_wheel");
  EXPECT_EQ(deluxe.controls[0].low, Control::Low::Right);
  EXPECT_EQ(deluxe.controls[5].switch_ref.mask, 0x2000);  // view change on 1P UP
  // The same wheel outside the cabinet keeps the base direction, so the cabinet's change must not
  // leak into the game's own list.
  EXPECT_EQ(clone->controls[0].low, Control::Low::Left);
  ASSERT_EQ(deluxe.grounded.size(), 1u);
  EXPECT_EQ(deluxe.grounded[0].mask, 0x0200);
  // The clone's sections are its own: its EPROMs are the older ones.
  const json_t* clone_sections = json_object_get(find_game(document.get(), "sgnascaro"), "sections");
  EXPECT_NE(clone_sections, json_object_get(find_game(document.get(), "sgnascar"), "sections"));
  // Index 6 is the "eprom" section: mie, io_rom, drive_rom, eeprom, rombd_eeprom and bootrom come
  // before it in this set. Adding or moving a section means changing this number.
  const json_t* eprom = json_array_get(json_object_get(json_array_get(clone_sections, 6), "data"), 0);
  EXPECT_EQ(text(json_object_get(eprom, "name")), "epr-23485.ic35");
}

// The public list: set, section, file, size, crc (empty when not known).
struct KnownFile {
  int64_t size;
  std::string crc;
  // Set when some item in the document matches this row. Rows still false at the end of the CRC
  // test are reported as belonging to no set.
  bool used = false;
};

// Rows are keyed by keeper and file name; the section column is not part of the key, so a later
// row with the same pair replaces the earlier one. The checks here are expectations because
// googletest's fatal assertions need a function that returns void.
std::map<std::pair<std::string, std::string>, KnownFile> read_public_crcs() {
  std::map<std::pair<std::string, std::string>, KnownFile> files;
  std::ifstream in(VESK_SOURCE_DIR "/tests/games/data/rom-crcs.tsv");
  EXPECT_TRUE(in) << "the public CRC list is missing";
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines, "#" comments and the column header, known by its leading "set" and tab, carry
    // no data.
    if (line.empty() || line[0] == '#' || line.rfind("set\t", 0) == 0) continue;
    std::vector<std::string> fields;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, '\t')) fields.push_back(field);
    // Reading up to tabs yields no field after a trailing tab, so a row whose CRC is empty splits
    // into four fields. The fifth is added back as an empty string, meaning the CRC is not known.
    if (fields.size() == 4) fields.emplace_back();
    EXPECT_EQ(fields.size(), 5u) << line;
    // The expectation above does not stop the function, so this skip is what keeps a malformed row
    // from being indexed past its end.
    if (fields.size() != 5) continue;
    // Keepers that begin with "(shared" are folded into one key, whatever follows in the name. The
    // CRC test builds its lookup key with the same "(shared)" string, so the two must stay alike.
    const std::string keeper = fields[0].rfind("(shared", 0) == 0 ? "(shared)" : fields[0];
    files[{keeper, fields[2]}] = KnownFile{std::stoll(fields[3]), fields[4]};
  }
  return files;
}

// Checks both directions: items in the document are looked up in the public list, and then rows of
// the list that no item used are reported.
TEST(BuiltinSets, CrcsAreThePublicOnesAndNoneIsGuessed) {
  auto files = read_public_crcs();
  ASSERT_GT(files.size(), 100u);
  // Items taken from these sets are filed under "(shared)" in the public list instead of under the
  // set's name. A new set that holds common board files has to be added here or its lookups will
  // fail.
  const std::set<std::string> board_sets = {"mie", "hikaru", "jvs13551", "18wheelr", "srally2"};
  JsonDocument document = test::builtin_document();
  size_t items = 0, with_crc = 0;
  size_t index;
  const json_t* entry;
  json_array_foreach(json_object_get(document.get(), "roms"), index, entry) {
    const std::string set = text(json_object_get(entry, "name"));
    size_t s;
    const json_t* section;
    json_array_foreach(json_object_get(entry, "sections"), s, section) {
      size_t i;
      const json_t* item;
      json_array_foreach(json_object_get(section, "data"), i, item) {
        const std::string name = text(json_object_get(item, "name"));
        const std::string item_set = text(json_object_get(item, "set"));
        // The board sets are tested first, then an item without a set falls back to the entry it
        // stands in. For airtrixo, an item with set "airtrix" is looked up under "airtrix", one
        // with set "mie" under "(shared)", and one with no set under "airtrixo".
        const std::string keeper = board_sets.count(item_set) ? "(shared)" : item_set.empty() ? set : item_set;
        SCOPED_TRACE(set + ": " + name);
        items++;
        const json_t* crc = json_object_get(item, "crc");
        auto known = files.find({keeper, name});
        if (known == files.end()) {
          // The key must be absent altogether: a JSON null is a real node, so it would fail here
          // too.
          EXPECT_EQ(crc, nullptr) << "a CRC for a file the public list does not know";
          EXPECT_EQ(set, "von4") << "only the von4 files are missing from the public list";
          continue;
        }
        // Several sets may use one file, for instance a clone and its parent. Marking it again
        // does no harm.
        known->second.used = true;
        EXPECT_EQ(json_integer_value(json_object_get(item, "size")), known->second.size);
        // A row without a CRC still fixes the size, but the document must then leave the CRC out
        // rather than supply one from elsewhere.
        if (known->second.crc.empty()) {
          EXPECT_EQ(crc, nullptr);
        } else {
          with_crc++;
          EXPECT_EQ(text(crc), known->second.crc);
        }
      }
    }
  }
  for (const auto& [key, file] : files) EXPECT_TRUE(file.used) << key.first << " " << key.second << " is in no set";
  // The total agrees with the shapes in the sections test: 228 items in the sets from bootrom to
  // von4, 15 in the three nand sets and 12 in the three smashdrv sets. A change to either needs
  // the other changed as well.
  EXPECT_EQ(items, 255u);
  // Guards against the comparison passing for want of CRCs to compare.
  EXPECT_GT(with_crc, 200u);
}

// Describes the expected sections as small reusable shapes, then compares them with the document
// by position, so the order within each vector is part of what is tested.
TEST(BuiltinSets, SectionsFollowTheSetsTables) {
  // name, kind ("alt"/"int"), optional, items, item size, keeper of the items.
  struct Shape {
    std::string name;
    bool interleave;
    bool optional;
    size_t items;
    int64_t size;
    // The "set" value expected on the items; empty means that they name no other set.
    std::string set;
  };
  constexpr int64_t MiB = 1 << 20;
  const Shape mie{"mie", false, false, 1, 2048, "mie"};
  const Shape io{"io_rom", false, true, 1, 16384, "jvs13551"};
  // The same section name as the plain I/O ROM, but four times the size and kept by another set,
  // so the nascar sets need a shape of their own.
  const Shape io_nascar{"io_rom", false, true, 1, 65536, "18wheelr"};
  const Shape drive{"drive_rom", false, true, 1, 65536, "srally2"};
  const Shape eeprom{"eeprom", false, false, 1, 128, "hikaru"};
  const Shape rombd{"rombd_eeprom", false, false, 1, 132, "hikaru"};
  const Shape boot{"bootrom", false, false, 3, 2 * MiB, "hikaru"};
  auto eprom = [](size_t n, int64_t size) { return Shape{"eprom", true, false, n, size, ""}; };
  // The optional last argument names the set that keeps the mask ROMs. Clones such as airtrixo
  // pass their parent there, while their EPROMs stay their own.
  auto mask = [](size_t n, int64_t size, std::string set = "") { return Shape{"maskrom", true, false, n, size, set}; };
  auto hikaru = [&](Shape e, Shape m) { return std::vector<Shape>{mie, io, eeprom, rombd, boot, e, m}; };
  auto nascar = [&](Shape m) { return std::vector<Shape>{mie, io_nascar, drive, eeprom, rombd, boot, eprom(2, 4 * MiB), m}; };
  // Gives four one-item sections, nand0 to nand3, followed by fpga. The argument affects the fpga
  // item alone: atvtracka has its own nand files but takes fpga from atvtrack.
  auto nand = [](std::string fpga_set = "") {
    std::vector<Shape> shapes;
    for (int i = 0; i < 4; i++) shapes.push_back({"nand" + std::to_string(i), false, false, 1, 17301504, ""});
    shapes.push_back({"fpga", false, false, 1, 130817, fpga_set});
    return shapes;
  };
  // The program is the set's own in all three variants; the argument applies to the three sdr
  // sections, which the clones take from smashdrv.
  auto smash = [](std::string set = "") {
    return std::vector<Shape>{{"program", false, false, 1, 4 * MiB, ""}, {"sdra", false, false, 1, 16 * MiB, set},
                              {"sdrb", false, false, 1, 16 * MiB, set}, {"sdrc", false, false, 1, 16 * MiB, set}};
  };
  const std::map<std::string, std::vector<Shape>> sets = {
      {"bootrom", {mie, boot}},
      {"airtrix", hikaru(eprom(2, 4 * MiB), mask(8, 16 * MiB))},
      {"airtrixo", hikaru(eprom(2, 4 * MiB), mask(8, 16 * MiB, "airtrix"))},
      {"braveff", hikaru(eprom(6, 2 * MiB), mask(24, 8 * MiB))},
      {"pharrier", hikaru(eprom(8, 4 * MiB), mask(16, 16 * MiB))},
      {"swracer", hikaru(eprom(4, 4 * MiB), mask(32, 8 * MiB))},
      {"sgnascar", nascar(mask(16, 16 * MiB))},
      {"sgnascaro", nascar(mask(16, 16 * MiB, "sgnascar"))},
      {"von4", {boot, mie, io, eeprom, rombd, eprom(4, 4 * MiB), mask(16, 16 * MiB)}},
      {"atvtrack", nand()},
      {"atvtracka", nand("atvtrack")},
      {"gfootbal", nand()},
      {"smashdrv", smash()},
      {"smashdrvb", smash("smashdrv")},
      {"smashdrvs", smash("smashdrv")},
  };
  JsonDocument document = test::builtin_document();
  for (const auto& [set, shapes] : sets) {
    const json_t* sections = json_object_get(find_game(document.get(), set), "sections");
    // An exact count, so a surplus section fails as well as a missing one. It also keeps the
    // indexing below in range.
    ASSERT_EQ(json_array_size(sections), shapes.size()) << set;
    for (size_t s = 0; s < shapes.size(); s++) {
      const Shape& shape = shapes[s];
      const json_t* section = json_array_get(sections, s);
      SCOPED_TRACE(set + " " + shape.name);
      EXPECT_EQ(text(json_object_get(section, "name")), shape.name);
      EXPECT_EQ(text(json_object_get(section, "type")), shape.interleave ? "interleave" : "alternative");
      // Jansson gives 0 for a missing integer, so an alternative section passes with no "amnt" at
      // all, while an interleaved one must say 2.
      EXPECT_EQ(json_integer_value(json_object_get(section, "amnt")), shape.interleave ? 2 : 0);
      EXPECT_EQ(json_is_true(json_object_get(section, "optional")), shape.optional);
      const json_t* data = json_object_get(section, "data");
      ASSERT_EQ(json_array_size(data), shape.items);
      size_t i;
      const json_t* item;
      json_array_foreach(data, i, item) {
        EXPECT_EQ(json_integer_value(json_object_get(item, "size")), shape.size);
        EXPECT_EQ(text(json_object_get(item, "set")), shape.set);
      }
    }
  }
}

// A label is derived from its id unless the table below, keyed by set and id with a space between,
// names it. So "2p_button1" would become "2P BUTTON1", but for gfootbal the table makes it "2P
// BUTTON A".
TEST(BuiltinSets, LabelsAreTheIdsInCapitalsSaveTheNamedOnes) {
  const std::map<std::string, std::string> own = {
      {"airtrix lock_mecha", "LOCK MECHA."},
      {"braveff 1p_sight_x", "1P X AXIS"}, {"braveff 1p_sight_y", "1P Y AXIS"},
      {"braveff 2p_sight_x", "2P X AXIS"}, {"braveff 2p_sight_y", "2P Y AXIS"},
      {"pharrier start_lamp", "START"}, {"pharrier vr_r_lamp", "VR R"}, {"pharrier vr_l_lamp", "VR L"},
      {"pharrier bomb_lamp", "BOMB"},
      {"sgnascar gear", "GEAR POSITION"}, {"sgnascar start", "START BUTTON"},
      {"sgnascar view_change", "VIEW CHANGE BUTTON"},
      {"von4 left_lever_up", "LEFT-LEVER UP"}, {"von4 left_lever_down", "LEFT-LEVER DOWN"},
      {"von4 left_lever_left", "LEFT-LEVER LEFT"}, {"von4 left_lever_right", "LEFT-LEVER RIGHT"},
      {"von4 left_trigger", "LEFT-LEVER TRIGGER"}, {"von4 left_turbo", "LEFT-LEVER TURBO"},
      {"von4 right_lever_up", "RIGHT-LEVER UP"}, {"von4 right_lever_down", "RIGHT-LEVER DOWN"},
      {"von4 right_lever_left", "RIGHT-LEVER LEFT"}, {"von4 right_lever_right", "RIGHT-LEVER RIGHT"},
      {"von4 right_trigger", "RIGHT-LEVER TRIGGER"}, {"von4 right_turbo", "RIGHT-LEVER TURBO"},
      {"von4 pib", "P.I.B."},
      {"atvtrack handlebar", "HANDLEBAR POSITION"}, {"atvtrack left_brake", "LEFT BRAKE LEVER"},
      {"atvtrack right_brake", "RIGHT BRAKE LEVER"}, {"atvtrack start", "START BUTTON"},
      {"gfootbal 1p_button1", "1P BUTTON A"}, {"gfootbal 1p_button2", "1P BUTTON B"},
      {"gfootbal 1p_button3", "1P BUTTON C"}, {"gfootbal 1p_kick_x", "1P KICK SIDE"},
      {"gfootbal 1p_kick_y", "1P KICK FORWARD"}, {"gfootbal 2p_button1", "2P BUTTON A"},
      {"gfootbal 2p_button2", "2P BUTTON B"}, {"gfootbal 2p_button3", "2P BUTTON C"},
      {"gfootbal 2p_kick_x", "2P KICK SIDE"}, {"gfootbal 2p_kick_y", "2P KICK FORWARD"},
      {"smashdrv wheel", "STEERING WHEEL"}, {"smashdrv gas_pedal", "ACCELERATOR"}, {"smashdrv brake_pedal", "BRAKE"},
  };
  std::set<std::string> seen;
  auto check = [&](const std::string& set, const std::string& id, const std::string& name) {
    auto label = own.find(set + " " + id);
    std::string expected = id;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : expected) c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (label != own.end()) {
      expected = label->second;
      // A set, so a label met both in the base outputs and in a cabinet's outputs counts once in
      // the final comparison.
      seen.insert(label->first);
    }
    EXPECT_EQ(name, expected) << set << " " << id;
  };
  for (const auto& [set, game] : load_all()) {
    // The table is keyed by parent names. A clone's key, such as "airtrixo lock_mecha", would find
    // nothing there and the derived label would be expected instead.
    if (!game.parent.empty()) continue;
    for (const Control& control : game.controls) check(set, control.id, control.name);
    for (const Output& output : game.outputs) check(set, output.id, output.name);
    for (const Cabinet& cabinet : game.cabinets)
      if (cabinet.outputs)
        for (const Output& output : *cabinet.outputs) check(set, output.id, output.name);
  }
  // Fails when a table entry matched no control or output, which catches misspelt keys and entries
  // left behind after an id changes.
  EXPECT_EQ(seen.size(), own.size());
}

TEST(BuiltinSets, CabinetsOfTheSets) {
  auto games = load_all();
  // Stops here if a set failed to load, before the lookups by name below would throw.
  ASSERT_EQ(games.size(), 15u);
  struct Counts {
    size_t controls, outputs, cabinets, sound_parts;
  };
  // The numbers follow the member order: controls, outputs, cabinets, sound parts. Clones repeat
  // their parents' numbers, so a change to a parent means changing its clones' rows too.
  const std::map<std::string, Counts> counts = {
      {"bootrom", {0, 0, 0, 0}},  {"airtrix", {7, 6, 0, 3}},   {"braveff", {12, 6, 0, 0}},
      {"pharrier", {8, 5, 0, 5}}, {"swracer", {7, 3, 1, 7}},   {"sgnascar", {6, 1, 1, 6}},
      {"von4", {14, 2, 0, 0}},    {"atvtrack", {7, 4, 1, 4}},  {"gfootbal", {22, 3, 0, 3}},
      {"smashdrv", {6, 3, 1, 4}}, {"airtrixo", {7, 6, 0, 3}},  {"sgnascaro", {6, 1, 1, 6}},
      {"atvtracka", {7, 4, 1, 4}}, {"smashdrvb", {6, 3, 1, 4}}, {"smashdrvs", {6, 3, 1, 4}},
  };
  for (const auto& [set, count] : counts) {
    const Game& game = games.at(set);
    EXPECT_EQ(game.controls.size(), count.controls) << set;
    EXPECT_EQ(game.outputs.size(), count.outputs) << set;
    EXPECT_EQ(game.cabinets.size(), count.cabinets) << set;
    EXPECT_EQ(game.sound_parts.size(), count.sound_parts) << set;
  }

  const Game& swracer = games.at("swracer");
  EXPECT_TRUE(swracer.seated && swracer.option_vibration && !swracer.option_speakers);
  EXPECT_EQ(swracer.option_level, -13);
  EXPECT_EQ(swracer.link.cabinets, 4u);
  EXPECT_EQ(swracer.link.seat_in, GameLink::Backup);
  EXPECT_EQ(swracer.link.seat_byte, 0x0007u);
  EXPECT_EQ(swracer.link.seat_bits, 2u);
  // Index 6 is the last of the seven sound parts, and it is tied to the cabinet by id, not by the
  // display name checked below.
  EXPECT_EQ(swracer.sound_parts[6].part, SoundPart::Unwired);
  EXPECT_TRUE(swracer.sound_parts[6].option);
  EXPECT_EQ(swracer.sound_parts[6].cabinet, "minideluxe");
  EXPECT_EQ(swracer.cabinets[0].name, "Mini Deluxe");

  const Game& nascar = games.at("sgnascar");
  EXPECT_EQ(nascar.io, "837-13741");
  EXPECT_EQ(nascar.option_level, -12);
  EXPECT_TRUE(nascar.option_speakers);
  EXPECT_EQ(nascar.drive_first_output, 15u);
  EXPECT_EQ(nascar.link.cabinets, 8u);
  EXPECT_EQ(nascar.link.seat_byte, 0x14E3u);
  EXPECT_EQ(nascar.link.seat_shift, 2u);
  EXPECT_EQ(nascar.link.seat_bits, 4u);
  EXPECT_EQ(nascar.link.seat_first, 1u);
  const Control& gear = nascar.controls[3];
  ASSERT_EQ(gear.positions.size(), 5u);
  EXPECT_EQ(gear.positions[2].name, "2");
  // One gear position can hold several switches. The size is asserted first because the second
  // switch is read next.
  ASSERT_EQ(gear.positions[2].switches.size(), 2u);
  EXPECT_EQ(gear.positions[2].switches[1].mask, 0x1000);
  EXPECT_EQ(gear.positions[2].switches[1].player, 1);
  EXPECT_EQ(nascar.outputs[0].role, Output::Role::Mute);

  const Game& von4 = games.at("von4");
  EXPECT_EQ(von4.card_reader, "CRP-1231BR-10");
  EXPECT_EQ(von4.link.seat_in, GameLink::Mie);
  EXPECT_EQ(von4.link.seat_byte, 0x001Eu);
  EXPECT_TRUE(von4.link.seat_letter);
  // A control and its switch have separate player numbers: this control belongs to player 0
  // although its switch is on player 1's inputs.
  EXPECT_EQ(von4.controls[6].switch_ref.player, 1);
  EXPECT_EQ(von4.controls[6].player, 0);

  const Game& atv = games.at("atvtrack");
  EXPECT_TRUE(atv.woofer && atv.wheel_motor && atv.motion_platform && atv.seated);
  EXPECT_EQ(atv.link.seat_in, GameLink::Nand);
  EXPECT_EQ(atv.link.seat_byte, 0x17u);
  EXPECT_EQ(atv.link.seat_first, 1u);
  const Cabinet& vibrator = atv.cabinets[0];
  // Cabinet flags are optional, so an explicit false differs from a flag left unset. Here it
  // switches off the motion platform that the base game has.
  EXPECT_EQ(vibrator.motion_platform, std::optional<bool>(false));
  EXPECT_EQ(vibrator.grounded_analog, (std::vector<uint32_t>{2, 3}));
  ASSERT_TRUE(vibrator.nand_setting && vibrator.outputs);
  EXPECT_EQ(vibrator.nand_setting->byte, 0x16u);
  // The index is the place in the cabinet's list and the value is the output number, which need
  // not match: the third entry drives output 19.
  EXPECT_EQ(vibrator.outputs->at(2).output, 19u);
  EXPECT_EQ(atv.controls[0].span->first, 254);
  EXPECT_EQ(atv.sound_parts[0].channel, 3);

  const Game& smash = games.at("smashdrv");
  EXPECT_EQ(smash.link.seat_in, GameLink::Flash);
  EXPECT_EQ(smash.link.seat_byte, 0x01E1u);
  EXPECT_EQ(smash.cabinets[0].seated, std::optional<bool>(false));
  // The cabinet's list stands on its own and is not added to the base one: two outputs here
  // against three in the game.
  EXPECT_EQ(smash.cabinets[0].outputs->size(), 2u);
  EXPECT_FALSE(smash.motion_platform);

  const Game& football = games.at("gfootbal");
  EXPECT_EQ(football.controls[17].ball, Control::Ball::Side);
  EXPECT_EQ(football.controls[17].channel, 2);
  EXPECT_EQ(football.controls[17].player, 1);
  EXPECT_EQ(football.controls[13].port->port, 2);
  EXPECT_EQ(football.controls[13].port->bit, 2);

  // Runs parallel to the names below, so the two arrays and the loop's limit of 6 must change
  // together. The sizes match the EPROM item sizes in the sections test, for instance 2 for
  // braveff, whose items are 2 MiB.
  const uint32_t eprom_mb[] = {4, 2, 4, 4, 4, 4};
  const char* hikaru[] = {"airtrix", "braveff", "pharrier", "swracer", "sgnascar", "von4"};
  for (size_t i = 0; i < 6; i++) {
    ASSERT_TRUE(games.at(hikaru[i]).rom_board) << hikaru[i];
    EXPECT_EQ(games.at(hikaru[i]).rom_board->eprom_mb, eprom_mb[i]) << hikaru[i];
  }
  // This set has no EPROM or mask ROM sections, and accordingly no ROM board is expected.
  EXPECT_FALSE(games.at("bootrom").rom_board);
  EXPECT_TRUE(games.at("pharrier").option_speakers);
  EXPECT_EQ(games.at("pharrier").link.cabinets, 2u);
  EXPECT_EQ(games.at("pharrier").link.seat_in, GameLink::NoSeat);
}

// The games' settings check value, for checking the new-cabinet images.
uint16_t settings_check(const uint8_t* bytes, size_t length) {
  uint32_t r = 0x01A18104;
  auto shift = [&r] {
    // The top bit has to be read before the shift drops it. The XOR then touches bits 16 and up
    // only, so it never disturbs the low byte.
    const bool out = r & 0x80000000u;
    r <<= 1;
    if (out) r ^= 0x10210000;
  };
  for (size_t i = 0; i < length; i++) {
    // Eight shifts after each byte leave zeros in the low eight bits, which is why a plain OR is
    // enough to bring in the following byte.
    r |= bytes[i];
    for (int k = 0; k < 8; k++) shift();
  }
  // After its own eight shifts the last byte lies in bits 8 to 15, below the half that is
  // returned. These further shifts carry it up into the result.
  for (int k = 0; k < 8; k++) shift();
  return static_cast<uint16_t>(r >> 16);
}

TEST(BuiltinSets, NewCabinetMieEepromsHoldTwoValidSettingsCopies) {
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  const std::vector<uint8_t> zeros(62, 0), ones(62, 0xFF);
  // The helper is first held to known values, two of them at the 62-byte length used below. These
  // are assertions because comparing images with a wrong check would mean nothing.
  ASSERT_EQ(settings_check(abc, 3), 0x8AD1);
  ASSERT_EQ(settings_check(zeros.data(), 62), 0x4291);
  ASSERT_EQ(settings_check(ones.data(), 62), 0x489F);
  for (const auto& [set, game] : load_all()) {
    // Sets outside this group must have an empty image, and bootrom is one of them despite its
    // hardware.
    const bool has_image = game.mach == "hikaru" && set != "bootrom";
    ASSERT_EQ(game.mie_eeprom.size(), has_image ? 128u : 0u) << set;
    // The image is two 64-byte copies, at offsets 0 and 64, each with 62 bytes of settings and a
    // two-byte check. Testing has_image in the loop condition keeps sets without an image from
    // being read.
    for (size_t copy = 0; has_image && copy < 128; copy += 64) {
      const uint8_t* settings = game.mie_eeprom.data() + copy;
      // The check is stored low byte first: a value of 0x8AD1 would stand as 0xD1 at offset 62 and
      // 0x8A at offset 63. Each copy is checked against its own bytes, so both must be valid.
      EXPECT_EQ(settings[62] | settings[63] << 8, settings_check(settings, 62)) << set;
      EXPECT_EQ(settings[9], 0) << set << ": a new cabinet is not linked";
    }
  }
}

}  // namespace
}  // namespace vesk
