// The missing-file listing and the report a failed load gives the user.
#include "games/missing_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/game.h"
#include "games/game_list.h"
#include "games/rom_search.h"
#include "tests/games/games_test_util.h"
#include "tests/games/loading_test_util.h"

namespace vesk::test {
namespace {

// Pads to eight lower-case digits, because an item whose CRC text has another length is
// unreadable: 0x1234567 becomes 01234567. The buffer holds the eight digits and the terminator.
std::string crc_text(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

std::vector<std::string> lines_of(const MissingFilesReport& report) { return report.log_lines; }

// A test gets a fixture object of its own, so its folder starts empty and goes away with it. Keep
// root declared first: members are initialised in order of declaration, and content and vesk are
// built from its path.
class MissingFilesTest : public ::testing::Test {
 protected:
  Scratch root;
  std::string content = root / "content";
  std::string vesk = root / "system/vesk";

  // Takes size and CRC from the real bytes, so the list agrees with what a test writes to disk. An
  // empty set leaves the member out. Texts go in unescaped, so a quote or backslash in a name
  // would break the JSON.
  static std::string item(const std::string& name, const Bytes& bytes, const std::string& set = "") {
    return R"({"name": ")" + name + R"(", "size": )" + std::to_string(bytes.size()) + R"(, "crc": ")" +
           crc_text(zlib_crc(bytes)) + "\"" + (set.empty() ? "" : R"(, "set": ")" + set + "\"") + "}";
  }

  // Lists without a load before it. The zip named here need not exist, since files in the folder
  // content/t/ are found too. The document stays in a local because the listing reads through its
  // plain pointer.
  MissingFilesReport listed(const std::string& list, const std::string& set) {
    JsonDocument document = document_of(list);
    RomSearch search = make_rom_search(content + "/" + set + ".zip", root / "system");
    return report_missing_files(set, list_missing_files(document.get(), search, set));
  }
};

TEST_F(MissingFilesTest, ListsWhatTheSearchCannotFindSectionBySection) {
  const Bytes v1 = pattern_bytes(64, 1), v2 = pattern_bytes(64, 2), v3 = pattern_bytes(64, 3);
  const Bytes own = pattern_bytes(32, 4), renamed = pattern_bytes(48, 5), in_parent = pattern_bytes(40, 6);
  const Bytes other = pattern_bytes(16, 7), even = pattern_bytes(8, 8), odd = pattern_bytes(8, 9);
  // Present: one version of the boot chip, the renamed file beside the content
  // (only its CRC tells), the parent's file and one chip of the pair.
  write_bytes(vesk + "/bios/v2.bin", v2);
  write_bytes(content + "/t/unrelated.name", renamed);
  write_bytes(vesk + "/p/inparent.bin", in_parent);
  write_bytes(content + "/t/even.ic1", even);

  // What the sections of t add to the listing: boot nothing, as one alternative (v2.bin) is
  // enough; boot2 only its first choice, w1.bin; io_rom nothing, being optional; own its missing
  // file and three unreadable items (size 0, no name, a seven-digit CRC); other both halves; pair
  // just the absent half; again its file, as optional is false.
  const std::string list = R"({"version": 2, "roms": [{"name": "p", "mach": "hikaru", "sections": []},
    {"name": "t", "mach": "hikaru", "parent": "p", "sections": [
      {"name": "boot", "type": "alternative", "data": [)" + item("v1.bin", v1, "bios") + ", " + item("v2.bin", v2, "bios") +
                           ", " + item("v3.bin", v3, "bios") + R"(]},
      {"name": "boot2", "type": "alternative", "data": [)" + item("w1.bin", v1, "bios") + ", " +
                           item("w2.bin", v3, "bios") + R"(]},
      {"name": "io_rom", "type": "alternative", "optional": true, "data": [)" + item("io.bin", own, "jvs") + R"(]},
      {"name": "own", "type": "concatenate", "data": [)" + item("own.bin", own) + ", " + item("r.bin", renamed) + ", " +
                           item("inparent.bin", in_parent) + R"(,
        {"name": "x", "size": 0}, {"size": 5}, {"name": "y", "size": 4, "crc": "1234567"}]},
      {"name": "other", "type": "interleave", "amnt": 2, "data": [)" + item("o1.bin", other, "other") + ", " +
                           item("o2.bin", other, "other") + R"(]},
      {"name": "pair", "type": "interleave", "amnt": 1, "data": [)" + item("even.ic1", even) + ", " + item("odd.ic2", odd) +
                           R"(]},
      {"name": "again", "type": "alternative", "optional": false, "data": [)" + item("o3.bin", other, "other") + R"(]}]}]})";
  const MissingFilesReport report = listed(list, "t");
  EXPECT_EQ(lines_of(report), (std::vector<std::string>{
                                  "t: w1.bin is missing; MAME keeps it in bios.zip\n",
                                  "t: own.bin is missing; MAME keeps it in t.zip\n",
                                  "t: ? is missing; MAME keeps it in t.zip\n",
                                  "t: ? is missing; MAME keeps it in t.zip\n",
                                  "t: ? is missing; MAME keeps it in t.zip\n",
                                  "t: o1.bin is missing; MAME keeps it in other.zip\n",
                                  "t: o2.bin is missing; MAME keeps it in other.zip\n",
                                  "t: odd.ic2 is missing; MAME keeps it in t.zip\n",
                                  "t: o3.bin is missing; MAME keeps it in other.zip\n",
                              }));
  // Nine lines shrink to three archives, each named once in the order of first need: t.zip comes
  // up again for odd.ic2 after other.zip, but keeps its earlier place.
  EXPECT_EQ(report.message, "Vesk: files missing from bios.zip, t.zip, other.zip (beside the game or in system/vesk)");
}

TEST_F(MissingFilesTest, TheUnreadableItemIsNamedQuestionMarkWithNothingElse) {
  // The size of -1 makes the item unreadable. Its name, its set and the parent of t can be read,
  // yet none may reach the entry, or the report would point at bios.zip.
  JsonDocument document = document_of(R"({"version": 2, "roms": [{"name": "t", "mach": "hikaru", "parent": "p",
      "sections": [{"name": "s", "type": "alternative", "data": [{"name": "x", "size": -1, "set": "bios"}]}]}]})");
  RomSearch search = make_rom_search(content + "/t.zip", root / "system");
  const std::vector<RomItem> missing = list_missing_files(document.get(), search, "t");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].name, "?");
  EXPECT_EQ(missing[0].size, 0);
  EXPECT_EQ(missing[0].crc, 0u);
  EXPECT_FALSE(missing[0].has_crc);
  EXPECT_EQ(missing[0].set, "");
  EXPECT_EQ(missing[0].parent, "");
}

TEST_F(MissingFilesTest, EveryCopyDamagedNamesTheFirstCopyTheLoadCouldNotRead) {
  const Bytes rom = pattern_bytes(400, 11), good = pattern_bytes(64, 12);
  // A stored copy with a flipped byte in its data: found by its CRC, not extractable.
  Bytes damaged;
  {
    // This folder is removed at the closing brace; only the archive's bytes are carried on. The
    // assertion stops the test if zip fails, before an empty buffer is indexed below.
    Scratch work;
    write_bytes(work / "rom.bin", rom);
    ASSERT_TRUE(run_in(work.path(), "zip -q -0 d.zip rom.bin"));
    damaged = read_bytes(work / "d.zip");
  }
  // With a 30-byte header and a 7-byte name this is offset 137. The ROM has 400 bytes, so the flip
  // still lands in its data if zip puts a short extra field after the name. The recorded CRC stays
  // as it was and no longer matches the data.
  damaged[30 + 7 + 100] ^= 1;  // after the local header and the name "rom.bin"
  write_bytes(content + "/t.zip", damaged);
  write_bytes(vesk + "/bios.zip", damaged);
  write_bytes(content + "/t/good.bin", good);
  const std::string list = R"({"version": 2, "roms": [{"name": "t", "mach": "hikaru", "sections": [
      {"name": "boot", "type": "alternative", "data": [)" + item("rom.bin", rom, "bios") + R"(]},
      {"name": "own", "type": "alternative", "data": [)" + item("good.bin", good) + R"(]}]}]})";
  JsonDocument document = document_of(list);
  RomSearch search = make_rom_search(content + "/t.zip", root / "system");
  // Capture must start before the load and ends when it is read. The two errors also fix the order
  // in which copies are tried: beside the content first, then system/vesk.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(load_game(document.get(), &search, "t"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: '" + content + "/t.zip: rom.bin' cannot be read; looking for another copy\n" + "ERROR: '" + vesk +
                "/bios.zip: rom.bin' cannot be read; looking for another copy\n");
  const MissingFilesReport report = report_missing_files("t", list_missing_files(document.get(), search, "t"));
  // The damaged copy named is in t.zip, but the archive to get is bios.zip: the holder comes from
  // the item's set, not from where a copy turned up.
  EXPECT_EQ(lines_of(report), std::vector<std::string>{"t: rom.bin is missing: the copy '" + content +
                                                       "/t.zip: rom.bin' cannot be read; MAME keeps it in bios.zip\n"});
  EXPECT_EQ(report.message, "Vesk: files missing from bios.zip (beside the game or in system/vesk)");
}

TEST(MissingFilesReport, NothingListedNamesTheSetsOwnArchive) {
  // With no item to take a holder from, the message falls back to the set's own name.
  const MissingFilesReport report = report_missing_files("braveff", {});
  EXPECT_TRUE(report.log_lines.empty());
  EXPECT_EQ(report.message, "Vesk: files missing from braveff.zip (beside the game or in system/vesk)");
}

// A parent's name is often the start of its clone's: it is named all the same.
TEST(MissingFilesReport, HoldersAreComparedAsWholeNames) {
  auto item = [](const std::string& name, const std::string& set) {
    RomItem i;
    i.name = name;
    i.size = 1;
    i.set = set;
    return i;
  };
  struct Case {
    std::string set;
    std::vector<RomItem> missing;
    std::string archives;
  };
  // In the first row atvtrack is the start of atvtracka.zip, which is already named, so searching
  // the joined text for it would drop it; ikaru inside hikaru.zip is the same trap. Repeated
  // holders count once, and an empty set means the game's own archive.
  const Case cases[] = {
      {"atvtracka", {item("k9f2808u0b.ic15", ""), item("epc1pc8.ic23", "atvtrack")}, "atvtracka.zip, atvtrack.zip"},
      {"smashdrvb", {item("sdra.ic15", "smashdrv"), item("prg.ic23", "")}, "smashdrv.zip, smashdrvb.zip"},
      {"sgnascaro", {item("a", "sgnascar"), item("b", "sgnascar"), item("c", "")}, "sgnascar.zip, sgnascaro.zip"},
      {"t", {item("a", "hikaru"), item("b", "hikaru2"), item("c", "ikaru"), item("d", "hikaru")},
       "hikaru.zip, hikaru2.zip, ikaru.zip"},
  };
  for (const Case& c : cases) {
    const MissingFilesReport report = report_missing_files(c.set, c.missing);
    EXPECT_EQ(report.log_lines.size(), c.missing.size());
    EXPECT_EQ(report.message, "Vesk: files missing from " + c.archives + " (beside the game or in system/vesk)");
  }
}

// The listing of a built-in clone with nothing there names its parent's archive.
TEST_F(MissingFilesTest, BuiltinCloneWithNothingThereNamesItsParentToo) {
  // This folder stays empty and the content folder is not created, so the listing holds all that
  // the clone needs.
  ScratchFolder system;
  JsonDocument document = open_game_list(system.path());
  ASSERT_TRUE(document);
  RomSearch search = make_rom_search(content + "/atvtracka.zip", system.path());
  const MissingFilesReport report = report_missing_files("atvtracka", list_missing_files(document.get(), search, "atvtracka"));
  EXPECT_EQ(lines_of(report), (std::vector<std::string>{
                                  "atvtracka: k9f2808u0b.ic15 is missing; MAME keeps it in atvtracka.zip\n",
                                  "atvtracka: k9f2808u0b.ic20 is missing; MAME keeps it in atvtracka.zip\n",
                                  "atvtracka: k9f2808u0b.ic14 is missing; MAME keeps it in atvtracka.zip\n",
                                  "atvtracka: k9f2808u0b.ic19 is missing; MAME keeps it in atvtracka.zip\n",
                                  "atvtracka: epc1pc8.ic23 is missing; MAME keeps it in atvtrack.zip\n",
                              }));
  EXPECT_EQ(report.message, "Vesk: files missing from atvtracka.zip, atvtrack.zip (beside the game or in system/vesk)");
}

}  // namespace
}  // namespace vesk::test
