// Section assembly through load_game, on loose files a test writes beside a
// content file: the kinds, their goldens and the rules that refuse a section.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "games/game.h"
#include "games/game_list.h"
#include "games/rom_search.h"
#include "tests/games/games_test_util.h"
#include "tests/games/loading_test_util.h"

namespace vesk::test {
namespace {

// Tests write small chips as loose files in a scratch folder, build a JSON list of one game around
// them and run load_game on it. The helpers nest: chip() or item() gives a data item, section()
// wraps items, and load() wraps sections and returns the game together with what was printed.
// chip() has to run before load(), because the search must find the file on disk. Cases in a loop
// share the scratch folder, so those that reuse a chip name depend on write_bytes replacing the
// earlier file.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Eight zero-padded digits and the terminating zero fill the nine bytes: 1 becomes "00000001".
std::string crc_text(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

struct Loaded {
  std::optional<Game> game;
  std::string out;
  std::string errors;

  // Copies the bytes so that they compare with literals, embedded zeros included. It dereferences
  // `game` unchecked, so a test asserts the game first.
  std::string section(const std::string& name) const {
    auto bytes = game->section(name);
    return std::string(bytes.begin(), bytes.end());
  }
};

class SectionsTest : public ::testing::Test {
 protected:
  // Declared first because `content` and `system` are initialised from it, in declaration order.
  Scratch root;
  std::string content = root / "content";
  std::string system = root / "system";

  // A loose file of the set "t" beside the content file, and its data item.
  std::string chip(const std::string& name, const Bytes& bytes) {
    write_bytes(content + "/t/" + name, bytes);
    // Size and CRC come from the bytes just written, so the item matches its file and loads
    // silently.
    return item(name, bytes.size(), zlib_crc(bytes));
  }
  // Describes a chip without writing it, which is how tests name absent files or state a false
  // CRC. Names are not escaped, so they must be plain JSON text.
  static std::string item(const std::string& name, size_t size, uint32_t crc) {
    return R"({"name": ")" + name + R"(", "size": )" + std::to_string(size) + R"(, "crc": ")" + crc_text(crc) + "\"}";
  }
  // `keys` is pasted in after the data array and must be whole JSON members, such as "amnt": 2;
  // when empty, no comma is left behind.
  static std::string section(const std::string& name, const std::string& kind, const std::vector<std::string>& items,
                             const std::string& keys = "") {
    std::string data;
    for (const std::string& i : items) data += (data.empty() ? "" : ", ") + i;
    return R"({"name": ")" + name + R"(", "type": ")" + kind + R"(", "data": [)" + data + "]" +
           (keys.empty() ? "" : ", " + keys) + "}";
  }

  // Here `keys` are members of the game entry, not of a section.
  Loaded load(const std::vector<std::string>& sections, const std::string& keys = "") {
    std::string list;
    for (const std::string& s : sections) list += (list.empty() ? "" : ", ") + s;
    JsonDocument document = document_of(R"({"version": 2, "roms": [{"name": "t", "mach": "hikaru", )" +
                                        (keys.empty() ? "" : keys + ", ") + R"("sections": [)" + list + "]}]}");
    // No t.zip is written: the path only says where the content file would be, and the chips lie
    // in the folder t next to it.
    RomSearch search = make_rom_search(content + "/t.zip", system);
    Loaded loaded;
    // Capture starts once the list and search exist, so it holds only load_game's output. Both
    // captures must end before the next load, as gtest allows one per stream at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loaded.game = load_game(document.get(), &search, "t");
    loaded.errors = testing::internal::GetCapturedStderr();
    loaded.out = testing::internal::GetCapturedStdout();
    // The document and the search end here, so tests that read sections afterwards rely on the
    // game keeping its own bytes.
    return loaded;
  }
};

// The goldens of small items, byte by byte.
TEST_F(SectionsTest, InterleaveGoldens) {
  struct Case {
    const char* what;
    int amnt;
    std::vector<std::string> items;
    std::string expected;
  };
  // The section is as long as the chips rounded up to whole pairs. Three 2-byte chips give 4 * 2 =
  // 8 bytes, with zeros where the fourth would be. Units are whole only: with amnt 2 a 3-byte chip
  // gives 3 / 2 = 1 word, its last byte is dropped, and the section is still 2 * 3 = 6 bytes, zero
  // at the end. Expected strings with zeros need an explicit length.
  const Case cases[] = {
      {"bytes of two chips", 1, {"AB", "CD"}, "ACBD"},
      {"a third chip opens a pair of its own", 1, {"AB", "CD", "EF"}, std::string("ACBDE\0F\0", 8)},
      {"words", 2, {"ABCD", "EFGH"}, "ABEFCDGH"},
      {"longs", 4, {"ABCDEFGH", "IJKLMNOP"}, "ABCDIJKLEFGHMNOP"},
      {"quads", 8, {"ABCDEFGHabcdefgh", "IJKLMNOPijklmnop"}, "ABCDEFGHIJKLMNOPabcdefghijklmnop"},
      {"chips of one unit each", 2, {"AB", "CD"}, "ABCD"},
      {"a 3-byte chip gives one word", 2, {"ABC", "DEF"}, std::string("ABDE\0\0", 6)},
      {"a chip shorter than the unit gives nothing", 4, {"AB", "CD"}, std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> items;
    for (size_t i = 0; i < c.items.size(); ++i) items.push_back(chip(std::string("c").append(std::to_string(i)), text_bytes(c.items[i])));
    const Loaded loaded = load({section("s", "interleave", items, "\"amnt\": " + std::to_string(c.amnt))});
    ASSERT_TRUE(loaded.game) << loaded.errors;
    EXPECT_EQ(loaded.section("s"), c.expected);
    EXPECT_EQ(loaded.out + loaded.errors, "");
  }
}

// Larger chips against the rule as words: each pair spans twice a chip, in
// which unit k of the first chip is unit 2k and unit k of the second unit 2k+1.
TEST_F(SectionsTest, InterleaveOfWholeChips) {
  struct Case {
    int amnt;
    size_t chips;
    size_t size;
  };
  // Chip counts are even and sizes are multiples of amnt, so the chips cover every byte of
  // `expected`.
  const Case cases[] = {{2, 2, 4u << 20}, {2, 8, 256u << 10}, {1, 2, 1000}, {4, 4, 4096}, {8, 6, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.amnt) + " x " + std::to_string(c.chips) + " x " + std::to_string(c.size));
    std::vector<Bytes> chips;
    std::vector<std::string> items;
    for (size_t i = 0; i < c.chips; ++i) {
      chips.push_back(pattern_bytes(c.size, uint32_t(100 + i)));
      items.push_back(chip("big" + std::to_string(i), chips.back()));
    }
    Bytes expected(c.chips * c.size);
    const size_t a = size_t(c.amnt);
    // With amnt 2, byte 5 of chip 1 is the second byte of its word 2: (5 / 2) * 4 + 2 + 5 % 2 =
    // 11, inside word 5 of the pair. Chip 2 opens the next pair at 2 * size.
    for (size_t i = 0; i < c.chips; ++i)
      for (size_t j = 0; j < c.size; ++j) expected[(i / 2) * 2 * c.size + (j / a) * 2 * a + (i % 2) * a + j % a] = chips[i][j];
    const Loaded loaded = load({section("s", "interleave", items, "\"amnt\": " + std::to_string(c.amnt))});
    ASSERT_TRUE(loaded.game) << loaded.errors;
    auto bytes = loaded.game->section("s");
    // Checked first because std::equal reads as many bytes from `expected` as the section has.
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
  }
}

TEST_F(SectionsTest, SectionsThatCannotBeMadeGiveNoRecordAndNoMessage) {
  const std::string a = chip("a", text_bytes("AB"));
  const std::string b = chip("b", text_bytes("CD"));
  const std::string c = chip("c", text_bytes("EFG"));
  const std::string absent = item("absent", 2, 0x12345678);
  const std::string made = section("made", "alternative", {a});
  // Apart from the first group's bad amnt values (unsupported, left out, or a string), the cases
  // cover a chip that is absent, sizes that differ, an unknown or non-string type, data that is
  // empty or no array, a name that is no string, and a section that is no object.
  const std::string cases[] = {
      section("s", "interleave", {a, b}, R"("amnt": 3)"),
      section("s", "interleave", {a, b}),
      section("s", "interleave", {a, b}, R"("amnt": "2")"),
      section("s", "interleave", {a, b}, R"("amnt": 16)"),
      section("s", "interleave", {a, absent}, R"("amnt": 1)"),
      section("s", "concatenate", {a, absent, b}),
      section("s", "alternative", {absent}),
      // Versions of one chip are one size, even when the first is there.
      section("s", "alternative", {a, c}),
      section("s", "mirror", {a}),
      R"({"name": "s", "type": 1, "data": [)" + a + "]}",
      R"({"name": "s", "type": "alternative", "data": []})",
      R"({"name": "s", "type": "alternative", "data": )" + a + "}",
      R"({"name": 5, "type": "alternative", "data": [)" + a + "]}",
      R"({"type": "alternative", "data": [)" + a + "]}",
      R"("alternative")",
  };
  for (const std::string& s : cases) {
    SCOPED_TRACE(s);
    // Sections made before it do not save the record.
    const Loaded loaded = load({made, s, made});
    EXPECT_FALSE(loaded.game);
    EXPECT_EQ(loaded.out + loaded.errors, "");
  }
}

TEST_F(SectionsTest, AlternativeTakesTheFirstVersionThere) {
  const std::string v1 = chip("v1", text_bytes("one"));
  const std::string v2 = chip("v2", text_bytes("two"));
  // Size 3 like v2, since versions of different sizes would refuse the section for another reason.
  const std::string absent = item("v0", 3, 0x12345678);
  const Loaded loaded = load({section("first", "alternative", {v1, v2}), section("later", "alternative", {absent, v2})});
  ASSERT_TRUE(loaded.game);
  EXPECT_EQ(loaded.section("first"), "one");
  EXPECT_EQ(loaded.section("later"), "two");
}

TEST_F(SectionsTest, ConcatenateAppendsInOrder) {
  const std::string a = chip("a", text_bytes("AB"));
  const std::string b = chip("b", text_bytes("CDE"));
  // An item listed twice is appended twice, and the chips may differ in size: CDE, AB, CDE.
  const Loaded loaded = load({section("two", "concatenate", {b, a, b}), section("one", "concatenate", {a})});
  ASSERT_TRUE(loaded.game);
  EXPECT_EQ(loaded.section("two"), "CDEABCDE");
  EXPECT_EQ(loaded.section("one"), "AB");
}

TEST_F(SectionsTest, OptionalSectionsThatCannotBeMadeAreLeftOut) {
  const std::string a = chip("a", text_bytes("AB"));
  const std::string absent = item("absent", 2, 0x12345678);
  const Loaded loaded = load({section("a", "alternative", {a}), section("io_rom", "alternative", {absent}, R"("optional": true)"),
                              R"({"name": 7, "optional": true})", section("b", "concatenate", {a, a}, R"("optional": true)"),
                              section("c", "alternative", {absent}, R"("optional": 1)")});
  // "optional" other than true is not optional.
  EXPECT_FALSE(loaded.game);
  // Sections are taken in list order, so both lines are out before "c" refuses the game, and "c"
  // adds none. A name that is not a string is shown as "?".
  EXPECT_EQ(loaded.out, "Section io_rom left out: not found\nSection ? left out: not found\n");

  const Loaded kept = load({section("a", "alternative", {a}), section("io_rom", "alternative", {absent}, R"("optional": true)"),
                            section("b", "concatenate", {a, a}, R"("optional": true)")});
  ASSERT_TRUE(kept.game);
  EXPECT_EQ(kept.out, "Section io_rom left out: not found\n");
  EXPECT_EQ(kept.errors, "");
  // A section left out leaves no empty entry, so "b" moves up to index 1; asking for it by name
  // gives empty bytes.
  ASSERT_EQ(kept.game->sections.size(), 2u);
  EXPECT_EQ(kept.game->sections[0].name, "a");
  EXPECT_EQ(kept.game->sections[1].name, "b");
  EXPECT_TRUE(kept.game->section("io_rom").empty());
  EXPECT_EQ(kept.section("b"), "ABAB");
}

// Every "eprom" item must be the ROM board's size; the set is refused when its
// "eprom" section is reached, before any item of it is loaded.
TEST_F(SectionsTest, EpromItemsAreTheRomBoardsSize) {
  const size_t mib = 1u << 20;
  // Loose files whose bytes are not the dump's (CRC 00000001): each one loaded says so.
  const std::map<std::string, Bytes> files = {
      {"pre", text_bytes("AB")}, {"e0", pattern_bytes(2 * mib, 7)}, {"e1", pattern_bytes(2 * mib, 8)}, {"half", Bytes(mib, 1)}};
  std::map<std::string, std::string> items, crc_lines;
  for (const auto& [name, bytes] : files) {
    write_bytes(content + "/t/" + name, bytes);
    // The size is true and the CRC false. Such a file is still loaded, so the error lines trace
    // which files were read, and in what order.
    items[name] = item(name, bytes.size(), 1);
    char line[256];
    std::snprintf(line, sizeof line, "ERROR: '%s/t/%s': CRC %08X, not MAME's 00000001: another dump of the chip\n",
                  content.c_str(), name.c_str(), zlib_crc(bytes));
    crc_lines[name] = line;
  }
  const std::string pre = section("pre", "alternative", {items["pre"]});
  const std::string board2 = R"("rom_board": {"eprom_mb": 2})";
  const std::string refused = "ERROR: game 't': an EPROM is not 2 MB\n";

  struct Case {
    const char* what;
    std::string section;
    std::string keys;
    std::vector<std::string> chips_read;  // after "pre"
    std::string refusal;                  // empty: the record is made
  };
  // The rule counts in units of 1048576 bytes, so eprom_mb 2 asks for 2097152. In the first case
  // e0 has that size and is still not read, because "half" already breaks the rule for the whole
  // section. "optional" does not soften the refusal, and a size given as a string never matches.
  const Case cases[] = {
      {"a chip of half the size", section("eprom", "interleave", {items["e0"], items["half"]}, R"("amnt": 2)"), board2, {},
       refused},
      {"even when optional", section("eprom", "alternative", {items["half"]}, R"("optional": true)"), board2, {}, refused},
      {"a size that is not a number", section("eprom", "alternative", {R"({"name": "e0", "size": "2097152"})"}), board2,
       {}, refused},
      {"2 MB chips on a 4 MB board", section("eprom", "interleave", {items["e0"], items["e1"]}, R"("amnt": 2)"),
       R"("rom_board": {"eprom_mb": 4})", {}, "ERROR: game 't': an EPROM is not 4 MB\n"},
      {"2 MB chips on a 2 MB board", section("eprom", "interleave", {items["e0"], items["e1"]}, R"("amnt": 2)"), board2,
       {"e0", "e1"}, ""},
      {"no ROM board, no rule", section("eprom", "alternative", {items["half"]}), "", {"half"}, ""},
      {"only the section named eprom", section("program", "alternative", {items["half"]}), board2, {"half"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "pre" comes first so that its CRC line shows the earlier section was loaded before the
    // refusal.
    const Loaded loaded = load({pre, c.section}, c.keys);
    EXPECT_EQ(loaded.game.has_value(), c.refusal.empty());
    std::string expected = crc_lines["pre"];
    for (const std::string& name : c.chips_read) expected += crc_lines[name];
    EXPECT_EQ(loaded.errors, expected + c.refusal);
  }
}

}  // namespace
}  // namespace vesk::test
