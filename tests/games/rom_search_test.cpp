/*
 * Checks how a wanted ROM file is found among loose files, ZIPs and 7z archives, and how its bytes
 * are then loaded. Each test writes small pattern files into a temporary tree with a content
 * folder and a system folder, builds a search object over the two, and asks for an item by name,
 * size and usually CRC. That object keeps state: the archives looked at and the CRCs computed stay
 * in it, so a test that changes the disk must choose between keeping it and making a new one. The
 * later tests pass items as JSON and compare the exact text on stderr as well as the bytes.
 */
#include "games/rom_search.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include "games/game.h"
#include "loading_test_util.h"
#include "seven_zip_writer.h"

namespace vesk::test {
namespace {

// Size and CRC are taken from `bytes`, so the item describes exactly that content. Without a CRC
// the field is 0, and only `has_crc` tells that apart from a real CRC of 0.
RomItem item_of(const std::string& name, const Bytes& bytes, bool has_crc = true) {
  RomItem item;
  item.name = name;
  item.size = int64_t(bytes.size());
  item.crc = has_crc ? zlib_crc(bytes) : 0;
  item.has_crc = has_crc;
  return item;
}

// Eight digits with leading zeros kept, plus the terminator, fill the nine bytes: 0x1a2b becomes
// "00001a2b".
std::string crc_text(uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

// Makes a ZIP or 7z at `path` holding `files` (name, bytes), with Debian's tools.
void make_archive(const std::string& path, const std::vector<std::pair<std::string, Bytes>>& files, bool seven_zip) {
  // The files are written to a scratch folder and the tool is run from inside it, so entries get
  // the bare names in `files` and not the scratch path.
  Scratch work;
  std::string names;
  for (const auto& [name, bytes] : files) {
    write_bytes(work / name, bytes);
    names.append(" ").append(quoted(name));
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Both tools add to an archive that already exists, so an old file at `path` would leave its
  // entries in the result. One test relies on this when it replaces a three-byte file with a real
  // ZIP.
  std::filesystem::remove(path);
  std::string command = seven_zip ? "7z a -t7z " + quoted(path) + names : "zip -q " + quoted(path) + names;
  // A fatal assertion in a helper returns from the helper only. The calling test is marked failed
  // but runs on.
  ASSERT_TRUE(run_in(work.path(), command)) << command;
}

TEST(RomSearchSetUp, FoldersComeFromTheContentPathAndTheSystemFolder) {
  RomSearch s = make_rom_search("/roms/hikaru/braveff.zip", "/sys");
  EXPECT_EQ(s.content_folder, "/roms/hikaru");
  EXPECT_EQ(s.system_folder, "/sys/vesk");
  EXPECT_EQ(make_rom_search("braveff.zip", "/sys/").system_folder, "/sys/vesk");
  EXPECT_EQ(make_rom_search("braveff.zip", "/sys").content_folder, "");
  EXPECT_EQ(make_rom_search("roms/braveff.7z", "sys").content_folder, "roms");
}

// '@' and '[' stand just outside A-Z in ASCII, and '`' and '{' just outside a-z, so the last case
// catches a range that is off by one at either end.
TEST(NormalizeFileName, DropsDashesAndLowersAsciiOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"MPR-23573.IC37", "mpr23573.ic37"},
      {"mpr23573.ic37", "mpr23573.ic37"},
      {"--A-b--", "ab"},
      {"", ""},
      {"\xC3\x89PR.BIN", "\xC3\x89pr.bin"},  // É stays as its two bytes
      {"Z@[`{", "z@[`{"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_file_name(in), out) << in;
}

class RomSearchTest : public ::testing::Test {
 protected:
  Scratch root;
  std::string content = root / "content";
  std::string system = root / "system";
  std::string vesk = root / "system/vesk";
  Bytes rom = pattern_bytes(4096, 1);

  // Only the folder part of the content path matters here. Most tests never create game.zip, and
  // those that do use it as the game's archive.
  RomSearch search() { return make_rom_search(content + "/game.zip", system); }

  void SetUp() override {
    std::filesystem::create_directories(content);
    std::filesystem::create_directories(vesk);
  }
};

TEST_F(RomSearchTest, LooseFolderMatchesByNameSpellingAndAtLastByCrc) {
  RomSearch s = search();
  std::string folder = content + "/game";
  write_bytes(folder + "/MPR-23573.IC37", rom);
  // One byte short of the 4096 that the item asks for below, so a match by name alone would show.
  write_bytes(folder + "/mpr23574.ic38", pattern_bytes(4095, 2));  // right name, wrong size
  std::filesystem::create_directories(folder + "/mpr23574.ic38.d");

  auto found = find_in_folder(s, folder, item_of("mpr23573.ic37", rom), false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, folder + "/MPR-23573.IC37");
  EXPECT_EQ(found->archive, nullptr);
  // A loose file has entry 0, as does the first file of an archive. The null `archive` is what
  // tells the two apart.
  EXPECT_EQ(found->entry, 0u);
  EXPECT_EQ(archive_entry_name(*found), found->path);
  // The CRC fallback is on, yet nothing in the folder has these bytes, so neither route may give a
  // result.
  EXPECT_FALSE(find_in_folder(s, folder, item_of("mpr23574.ic38", pattern_bytes(4096, 2)), true));
  EXPECT_FALSE(find_in_folder(s, "", item_of("mpr23573.ic37", rom), true));

  // Another name: only by CRC, and only when asked to.
  RomItem other = item_of("epr-21000.ic29", rom);
  EXPECT_FALSE(find_in_folder(s, folder, other, false));
  found = find_in_folder(s, folder, other, true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, folder + "/MPR-23573.IC37");
  RomItem no_crc = other;
  no_crc.has_crc = false;
  // Same name, size and flag as the search that just succeeded. Only the missing CRC makes the
  // fallback impossible.
  EXPECT_FALSE(find_in_folder(s, folder, no_crc, true));

  // A symbolic link counts as the file it names.
  std::filesystem::create_symlink(folder + "/MPR-23573.IC37", folder + "/link.bin");
  found = find_in_folder(s, folder, item_of("link.bin", rom), false);
  ASSERT_TRUE(found);
  // The bytes equal those of MPR-23573.IC37, so the path is checked to show that the link itself
  // matched by name.
  EXPECT_EQ(found->path, folder + "/link.bin");
}

TEST_F(RomSearchTest, LooseCrcIsComputedOncePerLoad) {
  RomSearch s = search();
  std::string folder = content + "/game";
  write_bytes(folder + "/renamed.bin", rom);
  RomItem item = item_of("rom.bin", rom);
  ASSERT_TRUE(find_in_folder(s, folder, item, true));
  // The count must come before the lookups below, because operator[] would insert the key and hide
  // its absence.
  ASSERT_EQ(s.crcs.count(folder + "/renamed.bin"), 1u);
  EXPECT_TRUE(s.crcs[folder + "/renamed.bin"].known);
  EXPECT_EQ(s.crcs[folder + "/renamed.bin"].crc, zlib_crc(rom));
  // Changed on disk during the load: the kept CRC still decides.
  write_bytes(folder + "/renamed.bin", pattern_bytes(4096, 3));
  // The new content has the same 4096 bytes in length, so size cannot give the change away. Only a
  // CRC computed again would, as the fresh search below shows.
  EXPECT_TRUE(find_in_folder(s, folder, item, true));
  RomSearch fresh = search();
  EXPECT_FALSE(find_in_folder(fresh, folder, item, true));
}

TEST_F(RomSearchTest, ArchiveEntryMatchesByCrcWhateverItsNameAndByNameWithoutCrc) {
  RomSearch s = search();
  Bytes same_size = pattern_bytes(4096, 4);
  // Entry 0 has the right name and size but the wrong bytes, and entry 1 the right bytes under
  // another name, so the entry number tells which rule decided.
  make_archive(content + "/a.zip", {{"rom.bin", same_size}, {"other.bin", rom}}, false);
  auto found = find_in_archive(s, content + "/a.zip", item_of("rom.bin", rom));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entry, 1u);
  EXPECT_EQ(found->path, content + "/a.zip");
  ASSERT_TRUE(found->archive);
  EXPECT_EQ(archive_entry_name(*found), content + "/a.zip: other.bin");
  // The right name and size with another CRC is not the file.
  EXPECT_FALSE(find_in_archive(s, content + "/a.zip", item_of("rom.bin", pattern_bytes(4096, 5))));
  // An item without a CRC goes by name and size.
  found = find_in_archive(s, content + "/a.zip", item_of("ROM-.BIN", rom, false));
  ASSERT_TRUE(found);
  // "ROM-.BIN" normalizes to "rom.bin", and entry 0 is accepted although its bytes are not `rom`,
  // since there is no CRC to compare.
  EXPECT_EQ(found->entry, 0u);

  // Entries in folders match by their base name, after "/" or "\".
  write_bytes(content + "/b.7z", make_seven_zip({{u"roms/MPR-23573.IC37", rom, false, false},
                                                 {u"roms\\mpr-23574.ic38", same_size, false, false}}));
  found = find_in_archive(s, content + "/b.7z", item_of("mpr23573.ic37", rom));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entry, 0u);
  found = find_in_archive(s, content + "/b.7z", item_of("mpr23574.ic38", same_size));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entry, 1u);
  EXPECT_EQ(archive_entry_name(*found), content + "/b.7z: roms\\mpr-23574.ic38");
  // The size fits the first entry, so only the name can refuse it: a folder part of an entry's
  // name must not match.
  EXPECT_FALSE(find_in_archive(s, content + "/b.7z", item_of("roms", rom)));

  Scratch work;
  write_bytes(work / "roms/MPR-23573.IC37", rom);
  // On Linux a backslash is an ordinary character in a file name, so this makes one file and no
  // folder. The single quotes in the command below keep the shell from dropping it.
  write_bytes(work / "roms\\mpr-23574.ic38", same_size);
  ASSERT_TRUE(run_in(work.path(), "zip -q " + quoted(content + "/c.zip") + " roms/MPR-23573.IC37 'roms\\mpr-23574.ic38'"));
  for (const auto& [name, bytes, entry] : {std::tuple{"mpr23573.ic37", rom, 0u}, std::tuple{"mpr23574.ic38", same_size, 1u}}) {
    // ZIP entries carry CRCs, which would find these files whatever their names. Leaving the CRC
    // out of the item forces the match by base name.
    found = find_in_archive(s, content + "/c.zip", item_of(name, bytes, false));
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->entry, entry);
  }
}

TEST_F(RomSearchTest, ArchiveKindComesFromItsBytesAndEachPathIsExaminedOnce) {
  RomSearch s = search();
  make_archive(content + "/game.zip", {{"rom.bin", rom}}, true);  // a 7z under a ZIP name
  // One byte less than the four-byte signature that opens a ZIP, so the kind cannot be read from
  // it.
  write_bytes(content + "/short.zip", {0x50, 0x4B, 0x03});
  RomItem item = item_of("rom.bin", rom);
  ASSERT_TRUE(find_in_archive(s, content + "/game.zip", item));
  EXPECT_FALSE(find_in_archive(s, content + "/short.zip", item));
  EXPECT_FALSE(find_in_archive(s, content + "/missing.zip", item));
  // The short and the missing file count too: a failed look is kept just like a good one.
  EXPECT_EQ(s.archives.size(), 3u);
  // operator[] would also give null for a key that is absent, so this proves something only after
  // the size check above.
  EXPECT_EQ(s.archives[content + "/short.zip"], nullptr);

  // Gone, or made good, after the first look: the kept answer stands.
  std::filesystem::remove(content + "/game.zip");
  make_archive(content + "/short.zip", {{"rom.bin", rom}}, false);
  make_archive(content + "/missing.zip", {{"rom.bin", rom}}, false);
  auto found = find_in_archive(s, content + "/game.zip", item);
  ASSERT_TRUE(found);
  // The file's name is already gone from the disk, so the read must work from what the search kept
  // when it first opened the archive.
  EXPECT_EQ(found->archive->read(found->entry), rom);
  EXPECT_FALSE(find_in_archive(s, content + "/short.zip", item));
  EXPECT_FALSE(find_in_archive(s, content + "/missing.zip", item));
}

// Every place holds the file; taking them away one by one shows the order.
TEST_F(RomSearchTest, SearchOrderPutsEveryNameAndArchiveBeforeLooseCrcMatches) {
  RomItem item = item_of("rom.bin", rom);
  item.set = "bios";
  item.parent = "parent";
  struct Place {
    std::string path;  // a folder holding rom.bin, or an archive
    bool seven_zip;
    bool archive;
  };
  // Filled in the order the search must follow, since the expected paths are taken from it in
  // sequence.
  std::vector<Place> places;
  auto folder = [&](const std::string& d) { places.push_back({d, false, false}); };
  auto archives = [&](const std::string& base) {
    places.push_back({base + ".zip", false, true});
    places.push_back({base + ".7z", true, true});
  };
  folder(content + "/game");
  archives(content + "/game");
  // For these sets the archives come before the loose folder, the reverse of the game's own place,
  // and the system folder comes before the content folder.
  for (const char* set : {"bios", "parent"}) {
    archives(vesk + "/" + set);
    folder(vesk + "/" + set);
    archives(content + "/" + set);
    folder(content + "/" + set);
  }
  for (const Place& p : places) {
    if (p.archive) {
      // The first entry is a decoy of the same size, so taking any entry that merely fits the size
      // would be wrong.
      make_archive(p.path, {{"zz.bin", pattern_bytes(4096, 9)}, {"rom.bin", rom}}, p.seven_zip);
    } else {
      write_bytes(p.path + "/rom.bin", rom);
      write_bytes(p.path + "/renamed.bin", rom);  // found by CRC at the very end
    }
  }
  std::vector<std::string> expected;
  for (const Place& p : places) expected.push_back(p.archive ? p.path : p.path + "/rom.bin");
  for (const char* d : {"/content/game", "/system/vesk/bios", "/content/bios", "/system/vesk/parent", "/content/parent"})
    expected.push_back(root.path() + d + "/renamed.bin");

  // There are 20 rounds: 15 places by name or archive, then the 5 loose folders again by CRC. Each
  // round removes the file it found, so the next place in order has to answer.
  for (const std::string& want : expected) {
    // A new search each round, because a kept one would go on answering from an archive that has
    // been removed.
    RomSearch s = search();
    auto found = find_rom_file(s, "game", item);
    ASSERT_TRUE(found) << want;
    EXPECT_EQ(found->path, want);
    EXPECT_EQ(found->archive != nullptr, want.ends_with(".zip") || want.ends_with(".7z"));
    std::filesystem::remove(found->path);
  }
  RomSearch s = search();
  EXPECT_FALSE(find_rom_file(s, "game", item));
}

TEST_F(RomSearchTest, WithoutAContentFolderOnlyTheSystemFolderIsSearched) {
  RomItem item = item_of("rom.bin", rom);
  item.parent = "parent";
  write_bytes(content + "/game/rom.bin", rom);
  RomSearch s = make_rom_search("game.zip", system);
  EXPECT_FALSE(find_rom_file(s, "game", item));
  // The same search object is used again: a loose file that appears later is found, unlike an
  // archive that was missing at the first look.
  write_bytes(vesk + "/parent/renamed.bin", rom);
  auto found = find_rom_file(s, "game", item);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, vesk + "/parent/renamed.bin");
  // rfind with position 0 tests for a prefix. Every archive path tried must be the parent's in the
  // system folder, so the empty content folder led to no path of its own.
  for (const auto& [path, archive] : s.archives) EXPECT_EQ(path.rfind(vesk + "/parent.", 0), 0u) << path;
}

class LoadRomItemTest : public RomSearchTest {
 protected:
  Game game;
  json_t* json = nullptr;

  void SetUp() override {
    RomSearchTest::SetUp();
    game.name = "game";
    game.parent = "parent";
  }
  // json_decref accepts null, so a test that never builds an item is fine.
  void TearDown() override { json_decref(json); }

  // The result belongs to the fixture and lives until the next call or TearDown, so callers must
  // neither keep it across calls nor release it.
  const json_t* item_json(const std::string& name, const Bytes& bytes, const char* set = nullptr) {
    json_decref(json);
    // The "I" format reads a json_int_t from the variable arguments, hence the cast. The temporary
    // string from crc_text lives until the call ends, and json_pack copies it.
    json = json_pack("{s:s, s:I, s:s}", "name", name.c_str(), "size", json_int_t(bytes.size()), "crc",
                     crc_text(zlib_crc(bytes)).c_str());
    if (set) json_object_set_new(json, "set", json_string(set));
    return json;
  }
};

TEST_F(LoadRomItemTest, LooseFileWithAnotherCrcIsUsedAndReported) {
  // The same size as `rom`, so the file is accepted by name and only its CRC differs.
  Bytes other = pattern_bytes(rom.size(), 7);
  write_bytes(content + "/game/rom.bin", other);
  RomSearch s = search();
  testing::internal::CaptureStderr();
  auto bytes = load_rom_item(item_json("rom.bin", rom), s, game);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, other);
  char line[512];
  std::snprintf(line, sizeof line, "ERROR: '%s': CRC %08X, not MAME's %08X: another dump of the chip\n",
                (content + "/game/rom.bin").c_str(), zlib_crc(other), zlib_crc(rom));
  EXPECT_EQ(err, line);
}

TEST_F(LoadRomItemTest, ArchiveEntriesAndMisses) {
  make_archive(vesk + "/parent.7z", {{"rom.bin", rom}}, true);
  RomSearch s = search();
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_rom_item(item_json("rom.bin", rom), s, game), rom);
  EXPECT_FALSE(load_rom_item(item_json("none.bin", pattern_bytes(10, 1)), s, game));
  // Size 0 and no CRC: the item is refused without a message, although an entry named rom.bin does
  // exist in the parent's archive.
  json_t* bad = json_pack("{s:s, s:i}", "name", "rom.bin", "size", 0);
  EXPECT_FALSE(load_rom_item(bad, s, game));
  json_decref(bad);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoadRomItemTest, SevenZipEntryWithoutCrcIsUsedAsItIs) {
  Bytes other = pattern_bytes(rom.size(), 8);
  // The entry is written without a CRC, so it matches by name and size. With nothing to compare,
  // the different bytes give no message, unlike the loose file above.
  write_bytes(content + "/game.7z", make_seven_zip({{u"rom.bin", other, false, false}}));
  RomSearch s = search();
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_rom_item(item_json("rom.bin", rom), s, game), other);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoadRomItemTest, DamagedCopyDoesNotHideAGoodOne) {
  // A stored copy with a flipped byte beside the content, a good one in the system folder.
  Bytes zip_stored;
  {
    Scratch work;
    write_bytes(work / "rom.bin", rom);
    // With -0 the content is stored uncompressed, so one changed byte damages the content alone
    // and the recorded CRC no longer fits.
    ASSERT_TRUE(run_in(work.path(), "zip -q -0 s.zip rom.bin"));
    zip_stored = read_bytes(work / "s.zip");
  }
  // Offset 137 leaves 100 bytes of room after the name, so an extra field of a few dozen bytes
  // there still leaves the flip inside the 4096 bytes of content.
  zip_stored[30 + 7 + 100] ^= 1;  // after the local header and the name "rom.bin"
  write_bytes(content + "/game.zip", zip_stored);
  make_archive(vesk + "/parent.zip", {{"rom.bin", rom}}, false);

  RomSearch s = search();
  testing::internal::CaptureStderr();
  auto bytes = load_rom_item(item_json("rom.bin", rom), s, game);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, rom);
  EXPECT_EQ(err, "ERROR: '" + content + "/game.zip: rom.bin' cannot be read; looking for another copy\n");
  // The listing still counts the damaged copy as found: it is there.
  auto found = find_rom_file(s, "game", item_of("rom.bin", rom));
  ASSERT_TRUE(found);
  // Finding goes by the listed CRC, which the flip did not touch. The damage shows only when the
  // entry is read.
  EXPECT_EQ(found->path, content + "/game.zip");
}

TEST_F(LoadRomItemTest, ItemSetThatIsTheParentIsLookedForOnce) {
  // Only a damaged copy, in the parent's archive: one message shows one look.
  Scratch work;
  write_bytes(work / "rom.bin", rom);
  ASSERT_TRUE(run_in(work.path(), "zip -q -0 s.zip rom.bin"));
  Bytes z = read_bytes(work / "s.zip");
  z[30 + 7 + 100] ^= 1;
  write_bytes(vesk + "/parent.zip", z);
  RomSearch s = search();
  testing::internal::CaptureStderr();
  // The item's set and the game's parent are both "parent". If each were searched in turn, the
  // message would appear twice.
  EXPECT_FALSE(load_rom_item(item_json("rom.bin", rom, "parent"), s, game));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: '" + vesk + "/parent.zip: rom.bin' cannot be read; looking for another copy\n");
}

TEST_F(LoadRomItemTest, EachArchiveIsOpenedOncePerLoad) {
  std::vector<std::pair<std::string, Bytes>> files;
  // Sizes run from 1000 to 1004 with a different pattern each, so no entry can be taken for
  // another.
  for (int i = 0; i < 5; ++i) files.push_back({"rom" + std::to_string(i) + ".bin", pattern_bytes(1000 + i, 20 + i)});
  make_archive(content + "/game.zip", files, false);
  RomSearch s = search();
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(load_rom_item(item_json(files[i].first, files[i].second), s, game), files[i].second);
    // Once open, the archive no longer needs its file's name.
    std::filesystem::remove(content + "/game.zip");
  }
  // The parent's archives were never tried, since each item was found in the game's own archive
  // first.
  EXPECT_EQ(s.archives.size(), 1u);
  EXPECT_EQ(s.archives.count(content + "/game.zip"), 1u);
}

}  // namespace
}  // namespace vesk::test
