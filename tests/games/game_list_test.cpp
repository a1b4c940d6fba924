/*
 * Tests reading the game list from disk, the checks made on it, and the small JSON readers built
 * on jansson. The open_game_list tests prepare a scratch folder, call it, and compare the file
 * left behind with the builtin text. The read_game_list tests write a small list, read it back,
 * and look sets up with find_game. Messages are judged by the whole of stderr, so a capture starts
 * before the call and has to end before another can start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "games/game_list.h"
#include "tests/games/games_test_util.h"

namespace vesk {
namespace {

using test::builtin_text;
using test::read_text;
using test::ScratchFolder;
using test::write_text;

// Each failed read here prints its own ERROR line and then this one, so the expected texts end
// with it.
const std::string kLogLine = "[Vesk] the game list could not be read\n";

TEST(BuiltinGameList, IsTheTabIndentedAsciiFileOfTheSourceTree) {
  const std::string text = builtin_text();
  EXPECT_EQ(text, read_text(VESK_SOURCE_DIR "/games/vesk-games.json"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // Stays true through the tabs that open a line, so a blank after them is caught as well as one
  // in the first column, while a blank between words is allowed.
  bool line_start = true;
  for (char c : text) {
    ASSERT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c <= 0x7E)) << "byte " << int(c);
    if (line_start) {
      EXPECT_NE(c, ' ') << "a line indented with blanks";
    }
    line_start = c == '\n' || (line_start && c == '\t');
  }
}

TEST(OpenGameList, WritesTheBuiltinListIntoAFreshSystemFolder) {
  ScratchFolder scratch;
  const std::string system = scratch / "a/system";
  testing::internal::CaptureStderr();
  JsonDocument document = open_game_list(system);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(document);
  EXPECT_EQ(read_text(system + "/vesk/vesk-games.json"), builtin_text());
  // Nothing else is left in the folder.
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(system + "/vesk")) names.push_back(file.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"vesk-games.json"});
}

TEST(OpenGameList, ReplacesACopyThatDiffers) {
  const std::string builtin = builtin_text();
  std::string one_byte = builtin;
  one_byte[one_byte.find("Air Trix")] = 'B';
  // Four ways to differ: the same length with one letter changed, one byte short, one byte long,
  // and empty. The first would pass for current if only sizes were compared.
  for (const std::string& old : {one_byte, builtin.substr(0, builtin.size() - 1), builtin + " ", std::string()}) {
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "vesk");
    write_text(scratch / "vesk/vesk-games.json", old);
    JsonDocument document = open_game_list(scratch.path());
    ASSERT_TRUE(document);
    EXPECT_EQ(read_text(scratch / "vesk/vesk-games.json"), builtin);
    // This also shows that the returned document comes from the new text, since one of the old
    // copies says Bir Trix.
    EXPECT_STREQ(json_string_value(json_object_get(find_game(document.get(), "airtrix"), "title")), "Air Trix");
  }
}

TEST(OpenGameList, ReplacesACopyByRenamingANewFileOverIt) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch / "vesk");
  // The second name made below lies in the scratch folder itself, outside vesk, so the listing at
  // the end still has to show one file.
  const std::string path = scratch / "vesk/vesk-games.json";
  write_text(path, "{\"edited\": true}");
  // A second name of the old file: a rewrite in place would change it too.
  std::filesystem::create_hard_link(path, scratch / "old-list.json");
  ASSERT_TRUE(open_game_list(scratch.path()));
  EXPECT_EQ(read_text(path), builtin_text());
  EXPECT_EQ(read_text(scratch / "old-list.json"), "{\"edited\": true}");
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(scratch / "vesk")) names.push_back(file.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"vesk-games.json"});
}

TEST(OpenGameList, LeavesAnIdenticalCopyUnwritten) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch / "vesk");
  const std::string path = scratch / "vesk/vesk-games.json";
  write_text(path, builtin_text());
  // A year back is a time that no write during the test would leave, however coarse the clock of
  // the file system.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  std::filesystem::last_write_time(path, long_ago);
  ASSERT_TRUE(open_game_list(scratch.path()));
  EXPECT_EQ(std::filesystem::last_write_time(path), long_ago);
}

TEST(OpenGameList, AFolderThatCannotBeMadeGivesTheOpenMessage) {
  ScratchFolder scratch;
  // A plain file where the system folder should be makes creating vesk below it fail whatever
  // rights the test runs with; a read-only folder would not stop root.
  write_text(scratch / "plain", "not a folder");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open_game_list(scratch / "plain"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: could not open game list '" + (scratch / "plain") + "/vesk/vesk-games.json'\n" + kLogLine);
  EXPECT_EQ(read_text(scratch / "plain"), "not a folder");
}

TEST(GameList, FindsTheFifteenSetsInTheirOrder) {
  struct Set {
    const char* name;
    const char* title;
    const char* mach;
    const char* parent;
  };
  // A null parent stands for an entry with no "parent" key. Each parent named here has a null
  // parent itself, as the list allows one level of clones.
  const Set sets[] = {
      {"bootrom", "Hikaru BIOS", "hikaru", nullptr},
      {"airtrix", "Air Trix", "hikaru", nullptr},
      {"airtrixo", "Air Trix (original)", "hikaru", "airtrix"},
      {"braveff", "Brave Firefighters", "hikaru", nullptr},
      {"pharrier", "Planet Harriers", "hikaru", nullptr},
      {"swracer", "Star Wars Racer Arcade", "hikaru", nullptr},
      {"sgnascar", "NASCAR Arcade", "hikaru", nullptr},
      {"sgnascaro", "NASCAR Arcade (original)", "hikaru", "sgnascar"},
      {"von4", "Virtual-On", "hikaru", nullptr},
      {"atvtrack", "ATV Track", "atvtrack", nullptr},
      {"atvtracka", "ATV Track (set 2)", "atvtrack", "atvtrack"},
      {"gfootbal", "Gaelco Football", "atvtrack", nullptr},
      {"smashdrv", "Smashing Drive", "smashdrv", nullptr},
      {"smashdrvb", "Smashing Drive (UK)", "smashdrv", "smashdrv"},
      {"smashdrvs", "Smashing Drive (Spain, Portugal)", "smashdrv", "smashdrv"},
  };
  JsonDocument document = test::builtin_document();
  ASSERT_TRUE(document);
  const json_t* roms = json_object_get(document.get(), "roms");
  ASSERT_EQ(json_array_size(roms), std::size(sets));
  for (size_t i = 0; i < std::size(sets); i++) {
    SCOPED_TRACE(sets[i].name);
    const json_t* entry = find_game(document.get(), sets[i].name);
    // Compares addresses: the lookup has to return the array's own object at this position, which
    // pins the order of the sets too.
    EXPECT_EQ(entry, json_array_get(roms, i));
    EXPECT_STREQ(json_string_value(json_object_get(entry, "title")), sets[i].title);
    EXPECT_STREQ(json_string_value(json_object_get(entry, "mach")), sets[i].mach);
    // json_string_value gives null for a missing key, and EXPECT_STREQ takes two nulls as equal,
    // so this also fails if a parent appears where none is expected.
    EXPECT_STREQ(json_string_value(json_object_get(entry, "parent")), sets[i].parent);
  }
  // Names match whole and by case: a prefix or a trailing blank finds nothing.
  for (const char* unknown : {"AIRTRIX", "Airtrix", "airtri", "airtrix ", ""}) EXPECT_EQ(find_game(document.get(), unknown), nullptr) << unknown;
  EXPECT_EQ(find_game(nullptr, "airtrix"), nullptr);
}

TEST(GameList, BadDocumentsGiveTheirOneMessage) {
  struct Case {
    const char* what;
    const char* text;
    std::string message;
  };
  // The first failure decides the message: version, then the roms list, then name and mach of
  // every entry, then the parents. So the entry "b" without mach is reported although "a" before
  // it has a bad parent. A version of 2.0 counts as missing because jansson keeps reals apart from
  // integers, and a key looked up in a list finds nothing.
  const Case cases[] = {
      {"no version", R"({"roms": []})", "ERROR: the game list has no version number\n"},
      {"version as a real", R"({"version": 2.0, "roms": []})", "ERROR: the game list has no version number\n"},
      {"version as text", R"({"version": "2", "roms": []})", "ERROR: the game list has no version number\n"},
      {"version 3", R"({"version": 3, "roms": []})", "ERROR: invalid game list version: found 3, expected 2\n"},
      {"version 1", R"({"version": 1, "roms": []})", "ERROR: invalid game list version: found 1, expected 2\n"},
      {"no roms", R"({"version": 2})", "ERROR: invalid game list format\n"},
      {"roms an object", R"({"version": 2, "roms": {}})", "ERROR: invalid game list format\n"},
      {"a list, not an object", R"([2])", "ERROR: the game list has no version number\n"},
      {"entry without mach", R"({"version": 2, "roms": [{"name": "a"}]})", "ERROR: failed to parse rom list\n"},
      {"entry without name", R"({"version": 2, "roms": [{"mach": "hikaru"}]})", "ERROR: failed to parse rom list\n"},
      {"name not a string", R"({"version": 2, "roms": [{"name": 1, "mach": "hikaru"}]})",
       "ERROR: failed to parse rom list\n"},
      {"entry not an object", R"({"version": 2, "roms": ["airtrix"]})", "ERROR: failed to parse rom list\n"},
      {"missing mach checked before an earlier bad parent",
       R"({"version": 2, "roms": [{"name": "a", "mach": "hikaru", "parent": "zz"}, {"name": "b"}]})",
       "ERROR: failed to parse rom list\n"},
      {"parent is a clone",
       R"({"version": 2, "roms": [{"name": "a", "mach": "h"}, {"name": "b", "mach": "h", "parent": "a"},
           {"name": "c", "mach": "h", "parent": "b"}]})",
       "ERROR: game 'c': \"parent\" is not another game of the list\n"},
      {"parent is itself", R"({"version": 2, "roms": [{"name": "a", "mach": "h", "parent": "a"}]})",
       "ERROR: game 'a': \"parent\" is not another game of the list\n"},
      {"parent absent", R"({"version": 2, "roms": [{"name": "a", "mach": "h"}, {"name": "b", "mach": "h", "parent": "x"}]})",
       "ERROR: game 'b': \"parent\" is not another game of the list\n"},
      {"parent not a string", R"({"version": 2, "roms": [{"name": "a", "mach": "h", "parent": 1}]})",
       "ERROR: game 'a': \"parent\" is not another game of the list\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    write_text(scratch / "list.json", c.text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_game_list(scratch / "list.json"));
    // The whole output is compared, so a second message would fail the case as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message + kLogLine);
  }
}

TEST(GameList, TextThatIsNotJsonGivesTheParsersPlace) {
  const std::string text = "{\n\t\"version\": 2,\n\t\"roms\": [}\n";
  json_error_t error;
  // Asks jansson itself for the text, line and column, so the expectation does not depend on the
  // wording of one library version.
  ASSERT_EQ(json_loadb(text.data(), text.size(), 0, &error), nullptr);
  ScratchFolder scratch;
  const std::string path = scratch / "list.json";
  write_text(path, text);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_game_list(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: can't load game list '" + path + "': " + error.text + " (line " + std::to_string(error.line) + ", column " +
                std::to_string(error.column) + ")\n" + kLogLine);
}

TEST(GameList, AMissingFileGivesTheOpenMessage) {
  ScratchFolder scratch;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_game_list(scratch / "none.json"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: could not open game list '" + (scratch / "none.json") + "'\n" + kLogLine);
}

TEST(GameList, AnEmptyListIsValidAndHoldsNoSet) {
  ScratchFolder scratch;
  write_text(scratch / "list.json", R"({"version": 2, "roms": []})");
  JsonDocument document = read_game_list(scratch / "list.json");
  ASSERT_TRUE(document);
  EXPECT_EQ(find_game(document.get(), "airtrix"), nullptr);
}

TEST(GameList, DuplicateNamesFindTheFirst) {
  JsonDocument document = test::document_of(
      R"({"version": 2, "roms": [{"name": "a", "mach": "one"}, {"name": "a", "mach": "two"}]})");
  EXPECT_STREQ(json_string_value(json_object_get(find_game(document.get(), "a"), "mach")), "one");
}

TEST(GameList, ACloneSharesWhatItTakesAndKeepsWhatItHas) {
  ScratchFolder scratch;
  // The clone stands before its parent, so inheriting must not depend on the order of the list. It
  // has controls and sections of its own and lacks outputs, link, io and title.
  write_text(scratch / "list.json", R"({"version": 2, "roms": [
      {"name": "clone", "mach": "hikaru", "parent": "base", "controls": [{"id": "own"}], "sections": [{"name": "c"}]},
      {"name": "base", "title": "Base", "mach": "atvtrack", "io": "x", "controls": [{"id": "a"}, {"id": "b"}],
       "outputs": [{"id": "o"}], "link": {"cabinets": 2}, "sections": [{"name": "p"}]}]})");
  JsonDocument document = read_game_list(scratch / "list.json");
  ASSERT_TRUE(document);
  const json_t* clone = find_game(document.get(), "clone");
  const json_t* base = find_game(document.get(), "base");
  // Inherited values are the parent's own objects; the clone's are its own.
  EXPECT_EQ(json_object_get(clone, "outputs"), json_object_get(base, "outputs"));
  EXPECT_EQ(json_object_get(clone, "link"), json_object_get(base, "link"));
  EXPECT_STREQ(json_string_value(json_object_get(clone, "io")), "x");
  // A list of the clone's own replaces the parent's two controls; the lists are not merged.
  EXPECT_EQ(json_array_size(json_object_get(clone, "controls")), 1u);
  EXPECT_STREQ(json_string_value(json_object_get(clone, "mach")), "hikaru");
  // The title is not inherited, so a clone without one has none.
  EXPECT_EQ(json_object_get(clone, "title"), nullptr);
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(json_object_get(clone, "sections"), 0), "name")), "c");
  // The parent keeps just the eight keys written above; filling in the clone adds nothing to it.
  EXPECT_EQ(json_object_size(base), 8u);
}

TEST(JsonReaders, IntBoolAndByte) {
  JsonDocument object = test::document_of(
      R"({"zero": 0, "seven": 7, "big": 8, "minus": -1, "real": 1.0, "text": "1", "yes": true, "no": false})");
  const json_t* o = object.get();
  EXPECT_EQ(json_int(o, "absent", 9, 7), 9u);  // the default is not checked against the maximum
  EXPECT_EQ(json_int(o, "zero", 5, 7), 0u);
  EXPECT_EQ(json_int(o, "seven", 5, 7), 7u);
  // A key that is present but wrong gives nullopt, not the default of 5, so a caller can tell a
  // bad value from an absent one. 8 is over the maximum of 7, and 1.0 and true are not integers to
  // jansson.
  for (const char* key : {"big", "minus", "real", "text", "yes"}) EXPECT_EQ(json_int(o, key, 5, 7), std::nullopt) << key;

  JsonDocument bytes = test::document_of(R"([0, 255, 256, -1, 1.0, "1", null])");
  // Only JSON integers from 0 to 255 pass; 1.0 and "1" are refused for their type, 256 and -1 for
  // their range.
  const bool expected[] = {true, true, false, false, false, false, false};
  for (size_t i = 0; i < std::size(expected); i++)
    EXPECT_EQ(json_is_byte(json_array_get(bytes.get(), i)), expected[i]) << i;

  // An absent key succeeds and leaves the flag as it was, so the caller's initial value is the
  // default.
  bool flag = true;
  EXPECT_TRUE(json_bool(o, "absent", "set", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(json_bool(o, "no", "set", flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(json_bool(o, "yes", "set", flag));
  EXPECT_TRUE(flag);
  testing::internal::CaptureStderr();
  flag = false;
  // The number 0 is not taken for false: the call fails and names the set and the key.
  EXPECT_FALSE(json_bool(o, "zero", "set", flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: game 'set': \"zero\" is not true or false\n");
}

}  // namespace
}  // namespace vesk
