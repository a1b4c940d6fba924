/*
 * Checks how ZIP and 7z archives are listed and read, against the bytes that were packed, against
 * 7-Zip's own listing and against archives damaged on purpose. The tests write their inputs to a
 * scratch folder, pack them with the zip and 7z command-line programs or with the in-memory 7z
 * writer, then go through open_archive and read entries by index. Both programs must therefore be
 * on the machine. Two rules run through the tests: directories are not entries, and bad input ends
 * in a null archive or an empty result, not in a crash.
 */
#include "games/archive.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "loading_test_util.h"
#include "seven_zip_writer.h"

namespace vesk::test {
namespace {

// One file of `7z l -slt`, the reference listing.
struct Listed {
  std::string path;
  uint64_t size = 0;
  std::string crc;  // as 7-Zip prints it; empty when none is stored
  bool directory = false;
};

// Turns the "key = value" lines into records: a Path line opens a record and the lines after it
// fill in the newest one. Directories stay in the result, marked as such, so that callers can
// count them or leave them out.
std::vector<Listed> seven_zip_listing(const std::string& folder, const std::string& archive) {
  std::istringstream text(output_of(folder, "7z l -slt " + quoted(archive)));
  std::vector<Listed> files;
  std::string line;
  bool in_files = false;
  while (std::getline(text, line)) {
    // 7-Zip first describes the archive itself, also with a Path line. Without waiting for the
    // dashes, the archive would be listed as one of its own files.
    if (line.rfind("----------", 0) == 0) {
      in_files = true;
      continue;
    }
    if (!in_files) continue;
    // Tells a missing key (nullopt) from a key without a value (empty string), which is how an
    // entry without a CRC appears. The key must start the line, so "Packed Size = 5" is not taken
    // for Size.
    auto value = [&](const char* key) -> std::optional<std::string> {
      std::string k = std::string(key) + " = ";
      if (line.rfind(k, 0) == 0) return line.substr(k.size());
      if (line == std::string(key) + " =") return std::string();
      return std::nullopt;
    };
    if (auto v = value("Path")) files.push_back(Listed{*v, 0, "", false});
    // Until the first Path line there is no record, and back() on an empty vector is undefined.
    if (files.empty()) continue;
    if (auto v = value("Size")) files.back().size = std::stoull(*v);
    if (auto v = value("CRC")) files.back().crc = *v;
    // Either sign is enough, attributes that begin with D or a Folder value of "+", hence the |=
    // on both lines.
    if (auto v = value("Attributes")) files.back().directory |= !v->empty() && (*v)[0] == 'D';
    if (auto v = value("Folder")) files.back().directory |= *v == "+";
  }
  return files;
}

// Pads to eight capital digits to match 7-Zip's text: 0x1A2B becomes "00001A2B". The ninth byte is
// for the terminating zero.
std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Compares by position once directories are dropped, so a different order fails too. The count is
// asserted first because the loop indexes both lists. A failed assertion leaves only this helper,
// and the calling test goes on.
void expect_listed_like_seven_zip(const Archive& archive, const std::vector<Listed>& reference) {
  std::vector<Listed> files;
  for (const Listed& l : reference)
    if (!l.directory) files.push_back(l);
  ASSERT_EQ(archive.entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Archive::Entry& e = archive.entries[i];
    EXPECT_EQ(e.name, files[i].path) << i;
    EXPECT_EQ(e.size, files[i].size) << e.name;
    EXPECT_EQ(e.has_crc, !files[i].crc.empty()) << e.name;
    EXPECT_EQ(e.has_crc ? hex8(e.crc) : std::string(), files[i].crc) << e.name;
  }
}

// ---- ZIP ----

class ZipReader : public ::testing::Test {
 protected:
  Scratch dir;
};

TEST_F(ZipReader, ListsFilesInOrderWithoutDirectories) {
  Bytes c = pattern_bytes(5000, 1), b = pattern_bytes(777, 2), a = pattern_bytes(1, 3);
  write_bytes(dir / "c.bin", c);
  write_bytes(dir / "sub/b.bin", b);
  write_bytes(dir / "a.bin", a);
  write_bytes(dir / "empty.bin", {});
  // Naming sub by itself puts a directory entry into the ZIP, which the reader has to skip. The
  // names are deliberately unsorted, so a reader that sorted them would fail.
  ASSERT_TRUE(run_in(dir.path(), "zip -q t.zip c.bin sub sub/b.bin empty.bin a.bin"));
  auto zip = open_archive(dir / "t.zip");
  ASSERT_TRUE(zip);
  struct Want {
    const char* name;
    const Bytes* bytes;
  };
  Bytes none;
  const Want want[] = {{"c.bin", &c}, {"sub/b.bin", &b}, {"empty.bin", &none}, {"a.bin", &a}};
  ASSERT_EQ(zip->entries.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Archive::Entry& e = zip->entries[i];
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.size, want[i].bytes->size());
    EXPECT_TRUE(e.has_crc);
    EXPECT_EQ(e.crc, zlib_crc(*want[i].bytes));
  }
  // Any order, any number of times.
  for (size_t i : {3, 0, 1, 2, 0}) {
    auto bytes = zip->read(i);
    ASSERT_TRUE(bytes) << i;
    EXPECT_EQ(*bytes, *want[i].bytes);
  }
  // Four entries have indexes 0 to 3; an index past the end gives nothing.
  EXPECT_FALSE(zip->read(4));
}

TEST_F(ZipReader, ArchiveOfOnlyAnEndRecordOpensEmpty) {
  Bytes end_record = {0x50, 0x4B, 0x05, 0x06};
  // Four signature bytes and 18 zeros make up the 22 bytes of an end record without a comment. The
  // zeros also set its entry counts to 0.
  end_record.resize(22);
  write_bytes(dir / "empty.zip", end_record);
  auto zip = open_archive(dir / "empty.zip");
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->entries.empty());
}

// Flips a byte of the first entry's data: ZIP data starts after the 30-byte
// local header, the name and the extra field.
void damage_first_entry(const std::string& path, size_t at) {
  Bytes z = read_bytes(path);
  // The two lengths are little-endian 16-bit fields of the local header, at 26 and 28. With a
  // 5-byte name and a 28-byte extra field, data starts at 30 + 5 + 28 = 63, and at = 100 hits file
  // byte 163.
  size_t data = 30 + (z[26] | z[27] << 8) + (z[28] | z[29] << 8);
  z[data + at] ^= 0x55;
  write_bytes(path, z);
}

TEST_F(ZipReader, DamagedEntryReadsAsNothing) {
  // Level 0 stores the bytes as they are, so nothing but the CRC can reveal the damage there;
  // level 9 sends it through the decompressor as well.
  for (const char* level : {"-0", "-9"}) {
    SCOPED_TRACE(level);
    Bytes a = pattern_bytes(40000, 4), b = pattern_bytes(3000, 5);
    write_bytes(dir / "a.bin", a);
    write_bytes(dir / "b.bin", b);
    // zip updates an archive that already exists, so the one from the first level has to go.
    std::filesystem::remove(dir / "t.zip");
    ASSERT_TRUE(run_in(dir.path(), std::string("zip -q ") + level + " t.zip a.bin b.bin"));
    damage_first_entry(dir / "t.zip", 100);
    auto zip = open_archive(dir / "t.zip");
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->entries.size(), 2u);
    EXPECT_FALSE(zip->read(0));
    auto other = zip->read(1);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, b);
  }
}

TEST_F(ZipReader, HostileSizesAndTruncationFailQuietly) {
  Bytes a = pattern_bytes(10000, 6);
  write_bytes(dir / "a.bin", a);
  ASSERT_TRUE(run_in(dir.path(), "zip -q -0 t.zip a.bin"));
  Bytes z = read_bytes(dir / "t.zip");

  // The central directory claims almost 4 GiB uncompressed.
  Bytes huge = z;
  // Looks for the signature of a central directory entry and overwrites the uncompressed size, a
  // 32-bit field 24 bytes behind it.
  for (size_t i = 0; i + 4 <= huge.size(); ++i)
    if (huge[i] == 0x50 && huge[i + 1] == 0x4B && huge[i + 2] == 0x01 && huge[i + 3] == 0x02)
      for (int k = 0; k < 4; ++k) huge[i + 24 + k] = 0xFF;
  write_bytes(dir / "huge.zip", huge);
  auto zip = open_archive(dir / "huge.zip");
  // Refusing the whole archive is as good as listing the entry and failing its read.
  if (zip) {
    ASSERT_EQ(zip->entries.size(), 1u);
    EXPECT_FALSE(zip->read(0));
  }

  // Cuts of the file: no archive, or entries that cannot be read.
  for (size_t cut = 0; cut < z.size(); cut += (cut < 40 || cut + 200 > z.size()) ? 1 : 97) {
    // The cut grows byte by byte through the first 40 and the last 200 bytes, where the headers
    // lie, and by 97 in between. It starts with an empty file.
    write_bytes(dir / "cut.zip", Bytes(z.begin(), z.begin() + long(cut)));
    auto cut_zip = open_archive(dir / "cut.zip");
    // The results are ignored on purpose, since some cuts may leave something readable; the reads
    // only have to return.
    if (cut_zip)
      for (size_t i = 0; i < cut_zip->entries.size(); ++i) cut_zip->read(i);
  }
}

// ---- 7z made by 7-Zip ----

class SevenZipReader : public ::testing::Test {
 protected:
  Scratch dir;
  // What each packed file held, keyed by its path inside the archive, so that entries can be
  // checked in whatever order 7-Zip stored them.
  std::map<std::string, Bytes> contents;

  // The file is written before the bytes are moved into the map; the other way round it would be
  // written from a moved-from buffer.
  void file(const std::string& name, Bytes bytes) {
    write_bytes(dir / ("in/" + name), bytes);
    contents[name] = std::move(bytes);
  }

  // Runs 7z inside the input folder, so names are stored relative to it, and writes the archive
  // one level up, where it cannot pack itself. The old archive is removed first because "7z a"
  // adds to an existing one. A failed open is reported but still returned as null, so callers
  // assert before using the result.
  std::unique_ptr<Archive> make(const std::string& switches, const std::string& inputs = ".") {
    std::filesystem::remove(dir / "t.7z");
    EXPECT_TRUE(run_in(dir / "in", "7z a -t7z " + switches + " ../t.7z " + inputs)) << switches;
    auto archive = open_archive(dir / "t.7z");
    EXPECT_TRUE(archive) << switches;
    return archive;
  }

  // A name that file() never recorded yields empty bytes from the map and so fails the comparison,
  // unless the entry is empty too.
  void expect_every_entry_read(Archive& archive) {
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      auto bytes = archive.read(i);
      ASSERT_TRUE(bytes) << archive.entries[i].name;
      EXPECT_EQ(*bytes, contents[archive.entries[i].name]) << archive.entries[i].name;
    }
  }
};

TEST_F(SevenZipReader, ListsLikeSevenZipItself) {
  file("b.bin", pattern_bytes(1000, 1));
  file("a.rom", pattern_bytes(3000, 2));
  file("sub/c.ic37", pattern_bytes(20000, 3));
  file("empty.bin", {});
  std::filesystem::create_directories(dir / "in/emptydir");
  auto archive = make("-ms=on");
  ASSERT_TRUE(archive);
  auto listing = seven_zip_listing(dir.path(), "t.7z");
  // Counting the directories proves that the listing had some; otherwise the check that ours
  // leaves them out would pass without testing anything.
  size_t dirs = 0;
  for (const Listed& l : listing) dirs += l.directory;
  ASSERT_EQ(dirs, 2u);  // sub and emptydir are listed by 7-Zip, not by us
  expect_listed_like_seven_zip(*archive, listing);
  expect_every_entry_read(*archive);
}

TEST_F(SevenZipReader, ReadsEveryCoderSevenZipWrites) {
  file("one.bin", pattern_bytes(70000, 4));
  file("two.bin", pattern_bytes(12345, 5));
  file("three.rom", pattern_bytes(1, 6));
  // Besides plain coders, the list has filters that need a second decoding stage. In the BCJ2 line
  // the -mb switches bind three of its four streams to coders of their own, and the fourth is
  // stored as it is. The last two change the layout instead: an uncompressed header, and a block
  // for each file.
  const char* methods[] = {
      "-m0=LZMA2",
      "-m0=LZMA",
      "-m0=LZMA:eos",
      "-m0=Copy",
      "-m0=PPMd",
      "-m0=BZip2",
      "-m0=Deflate",
      "-m0=BCJ -m1=LZMA2",
      "-m0=ARM -m1=LZMA",
      "-m0=ARM64 -m1=LZMA2",
      "-m0=Delta:4 -m1=LZMA2",
      "-m0=BCJ2 -m1=LZMA2 -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3",
      "-m0=LZMA2 -mhc=off",
      "-m0=LZMA2 -ms=off",
  };
  for (const char* m : methods) {
    SCOPED_TRACE(m);
    auto archive = make(m);
    ASSERT_TRUE(archive);
    expect_listed_like_seven_zip(*archive, seven_zip_listing(dir.path(), "t.7z"));
    expect_every_entry_read(*archive);
  }
}

TEST_F(SevenZipReader, SolidBlockIsDecodedOnceForEntriesReadInTurn) {
  for (int i = 0; i < 4; ++i) file(std::string("f").append(std::to_string(i)).append(".bin"), pattern_bytes(50000, 10 + i));
  // Two files a block: blocks {0, 1} and {2, 3}.
  auto archive = make("-m0=LZMA2 -ms=2f");
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 4u);
  auto read = [&](size_t i) {
    auto bytes = archive->read(i);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, contents[archive->entries[i].name]);
  };
  // The counter is a running total, not one per archive, so only differences from this point mean
  // anything.
  uint64_t before = seven_zip_blocks_decoded();
  read(0);
  read(1);
  EXPECT_EQ(seven_zip_blocks_decoded() - before, 1u);
  read(2);
  EXPECT_EQ(seven_zip_blocks_decoded() - before, 2u);
  // This third decode shows that only the latest block is kept: reading entry 2 pushed out the
  // block of entries 0 and 1.
  read(0);  // the first block again
  EXPECT_EQ(seven_zip_blocks_decoded() - before, 3u);

  // The later file of a block first: the earlier one is kept on the way.
  auto again = make("-m0=LZMA2 -ms=2f");
  before = seven_zip_blocks_decoded();
  for (size_t i : {1, 0, 3, 2}) {
    auto bytes = again->read(i);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, contents[again->entries[i].name]);
  }
  EXPECT_EQ(seven_zip_blocks_decoded() - before, 2u);
}

TEST_F(SevenZipReader, NameOutsideTheBasicPlaneKeepsItsUtf8Form) {
  // 7z stores names as UTF-16, where U+1F600 takes two units. A reader converting unit by unit
  // would give two broken characters instead of these four bytes.
  std::string name = "rom-\xF0\x9F\x98\x80-\xC3\xA9.bin";  // U+1F600, U+00E9
  file(name, pattern_bytes(100, 7));
  auto archive = make("");
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 1u);
  EXPECT_EQ(archive->entries[0].name, name);
}

TEST_F(SevenZipReader, DamagedEntryReadsAsNothing) {
  file("a.bin", pattern_bytes(30000, 8));
  file("b.bin", pattern_bytes(30000, 9));
  // Copy has no decoder that could stumble, so the entry's CRC has to catch the damage; LZMA2 may
  // fail in decoding already.
  for (const char* m : {"-m0=Copy", "-m0=LZMA2"}) {
    SCOPED_TRACE(m);
    auto archive = make(std::string(m) + " -ms=on -mhc=off");
    ASSERT_TRUE(archive);
    // Lets go of the old archive before its file is rewritten.
    archive.reset();
    // The packed data starts right after the 32-byte signature header.
    Bytes z = read_bytes(dir / "t.7z");
    z[32 + 2000] ^= 0x10;
    write_bytes(dir / "t.7z", z);
    archive = open_archive(dir / "t.7z");
    ASSERT_TRUE(archive);
    EXPECT_FALSE(archive->read(0));
    // With Copy the flipped byte lies in the first entry's 30,000 bytes and leaves the second
    // whole. With LZMA2 both share one compressed stream, so nothing is claimed about the second.
    if (std::string(m) == "-m0=Copy") {
      auto second = archive->read(1);
      ASSERT_TRUE(second);
      EXPECT_EQ(*second, contents[archive->entries[1].name]);
    }
  }
}

// ---- 7z made by our writer ----

class CraftedSevenZip : public ::testing::Test {
 protected:
  Scratch dir;

  std::unique_ptr<Archive> open(const std::vector<SzFile>& files, const SzOptions& o = {}) {
    write_bytes(dir / "t.7z", make_seven_zip(files, o));
    return open_archive(dir / "t.7z");
  }
};

// Has 7-Zip itself test and list the writer's output first, because the tests below mean little if
// the writer makes malformed archives.
TEST_F(CraftedSevenZip, SevenZipAcceptsTheWritersArchives) {
  std::vector<SzFile> files = {
      {u"a.bin", pattern_bytes(3000, 1)},
      {u"dir", {}, true},
      {u"dir/b.bin", pattern_bytes(5, 2), false, false},
      {u"empty", {}},
  };
  for (SzOptions o : {SzOptions{}, SzOptions{.solid = false, .lzma2 = true, .pack_header = true, .folder_crcs = true}}) {
    write_bytes(dir / "t.7z", make_seven_zip(files, o));
    EXPECT_TRUE(run_in(dir.path(), "7z t t.7z"));
    auto listing = seven_zip_listing(dir.path(), "t.7z");
    ASSERT_EQ(listing.size(), 4u);
    EXPECT_EQ(listing[2].crc, "");  // stored without a CRC
    auto archive = open_archive(dir / "t.7z");
    ASSERT_TRUE(archive);
    expect_listed_like_seven_zip(*archive, listing);
  }
}

TEST_F(CraftedSevenZip, NamesAreConvertedFromUtf16) {
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  // The second row holds the edges of the one, two and three byte forms. A pair joins as 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600, and a surrogate without its partner becomes U+FFFD, the bytes
  // EF BF BD. The "B" stands in its own literal because \x80B would be read as one longer hex
  // escape.
  const Case cases[] = {
      {u"plain.ic37", "plain.ic37"},
      {std::u16string{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {std::u16string{'A', 0xD83D, 0xDE00, 'B'}, "A\xF0\x9F\x98\x80" "B"},        // a pair: U+1F600
      {std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},                       // U+10FFFF
      {std::u16string{'A', 0xD800}, "A\xEF\xBF\xBD"},                             // high at the end
      {std::u16string{0xD800, 'x'}, "\xEF\xBF\xBDx"},                             // high, then no low
      {std::u16string{0xDC00, 'x'}, "\xEF\xBF\xBDx"},                             // low alone
      {std::u16string{0xD800, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // the unit after stands alone
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // low then high: two
  };
  std::vector<SzFile> files;
  for (const Case& c : cases) files.push_back({c.units, pattern_bytes(10, uint32_t(files.size()))});
  auto archive = open(files);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(archive->entries[i].name, cases[i].utf8) << i;
}

TEST_F(CraftedSevenZip, EntryWithoutCrcHasNoneAndStillReads) {
  Bytes a = pattern_bytes(1000, 3), b = pattern_bytes(2000, 4);
  auto archive = open({{u"a", a, false, false}, {u"b", b}});
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 2u);
  EXPECT_FALSE(archive->entries[0].has_crc);
  EXPECT_EQ(archive->entries[0].crc, 0u);
  EXPECT_TRUE(archive->entries[1].has_crc);
  EXPECT_EQ(archive->entries[1].crc, zlib_crc(b));
  EXPECT_EQ(archive->read(0), a);
  EXPECT_EQ(archive->read(1), b);
}

// The CRC is stored for the block, not the file. With one file in a block the two are the same, so
// the entry can take it over.
TEST_F(CraftedSevenZip, SingleFileBlocksTakeTheBlockCrc) {
  Bytes a = pattern_bytes(1000, 5), b = pattern_bytes(10, 6);
  auto archive = open({{u"a", a}, {u"b", b}}, {.solid = false, .lzma2 = true, .folder_crcs = true});
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 2u);
  EXPECT_TRUE(archive->entries[0].has_crc);
  EXPECT_EQ(archive->entries[0].crc, zlib_crc(a));
  EXPECT_EQ(archive->read(1), b);
}

TEST_F(CraftedSevenZip, ArchivesOfNothingAndWithoutNames) {
  auto empty = open({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  auto only_dirs = open({{u"d", {}, true}, {u"e", {}}});
  ASSERT_TRUE(only_dirs);
  ASSERT_EQ(only_dirs->entries.size(), 1u);
  EXPECT_EQ(only_dirs->entries[0].size, 0u);
  EXPECT_FALSE(only_dirs->entries[0].has_crc);
  // An empty file reads as empty bytes, which is a success and differs from the missing result of
  // a failed read.
  EXPECT_EQ(only_dirs->read(0), Bytes());
  auto unnamed = open({{u"x", pattern_bytes(9, 7)}}, {.write_names = false});
  ASSERT_TRUE(unnamed);
  ASSERT_EQ(unnamed->entries.size(), 1u);
  EXPECT_EQ(unnamed->entries[0].name, "");
}

TEST_F(CraftedSevenZip, HostileHeadersFailQuietly) {
  std::vector<SzFile> files = {{u"a", pattern_bytes(4000, 8)}, {u"b", pattern_bytes(4000, 9)}};
  // No archive at all.
  EXPECT_FALSE(open(files, {.unterminated_name = true}));
  // The packed data would start 1 GiB into a file of a few thousand bytes.
  EXPECT_FALSE(open(files, {.pack_pos = 1u << 30}));
  // This position is 2^64 - 9; adding the 32-byte signature header wraps round to 23, which lies
  // inside the file, so a bounds check on the plain sum would miss it.
  EXPECT_FALSE(open(files, {.pack_pos = ~uint64_t(0) - 8}));
  Bytes good = make_seven_zip(files);
  // Byte 9 is in the start header's own CRC, 13 in the header's offset, 20 in its size, and the
  // last one in the header at the end of the file.
  for (size_t at : {size_t(9), size_t(13), size_t(20), good.size() - 3}) {
    Bytes bad = good;
    bad[at] ^= 1;  // a CRC-guarded byte of the start header or of the header
    write_bytes(dir / "bad.7z", bad);
    EXPECT_FALSE(open_archive(dir / "bad.7z")) << at;
  }
  // Every cut through the signature header and the header, some through the data.
  for (size_t cut = 0; cut < good.size(); cut += (cut < 40 || cut + 300 > good.size()) ? 1 : 61) {
    write_bytes(dir / "cut.7z", Bytes(good.begin(), good.begin() + long(cut)));
    // Stricter than the ZIP cuts: the 7z header sits at the end, so even one missing byte must
    // refuse the archive.
    EXPECT_FALSE(open_archive(dir / "cut.7z")) << cut;
  }

  // Entries that claim more than the data holds: listed, never read.
  for (uint64_t extra : {uint64_t(1), uint64_t(1) << 40}) {
    for (bool lzma2 : {false, true}) {
      auto archive = open(files, {.lzma2 = lzma2, .extra_unpack = extra});
      ASSERT_TRUE(archive);
      ASSERT_EQ(archive->entries.size(), 2u);
      EXPECT_EQ(archive->entries[1].size, 4000 + extra);
      EXPECT_TRUE(archive->read(0));
      EXPECT_FALSE(archive->read(1));
    }
  }
}

// Puts right the two CRCs of a damaged 7z's headers, so that the damage reaches
// the header reader instead of stopping at the CRC check.
void mend_seven_zip_crcs(Bytes& b) {
  // Leaves the ZIP seeds alone, which go through the same loop, and 7z data whose first two bytes
  // were hit.
  if (b.size() < 32 || b[0] != 0x37 || b[1] != 0x7A) return;
  uint64_t offset = 0, size = 0;
  for (int i = 0; i < 8; ++i) {
    offset |= uint64_t(b[12 + i]) << (8 * i);
    size |= uint64_t(b[20 + i]) << (8 * i);
  }
  if (offset < b.size() && size <= b.size() - 32 - offset) {
    uint32_t c = uint32_t(::crc32(0, b.data() + 32 + offset, uInt(size)));
    for (int i = 0; i < 4; ++i) b[28 + i] = uint8_t(c >> (8 * i));
  }
  // This has to come last: the 20 bytes from 12 to 31 include the header CRC just stored at 28.
  uint32_t s = uint32_t(::crc32(0, b.data() + 12, 20));
  for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(s >> (8 * i));
}

// Random damage to small archives of both kinds: never a crash, a hang or an
// unbounded allocation (the sanitizer build watches), whatever is listed.
TEST_F(CraftedSevenZip, RandomDamageNeverCrashes) {
  std::vector<Bytes> seeds;
  std::vector<SzFile> files = {{u"a.bin", pattern_bytes(3000, 10)}, {u"d", {}, true}, {u"b.bin", pattern_bytes(700, 11)}};
  seeds.push_back(make_seven_zip(files, {.lzma2 = true, .pack_header = true}));
  seeds.push_back(make_seven_zip(files, {.solid = false, .lzma2 = false}));
  write_bytes(dir / "a.bin", files[0].data);
  write_bytes(dir / "b.bin", files[2].data);
  ASSERT_TRUE(run_in(dir.path(), "zip -q t.zip a.bin b.bin && 7z a -t7z -m0=BZip2 t.7z a.bin b.bin"));
  seeds.push_back(read_bytes(dir / "t.zip"));
  seeds.push_back(read_bytes(dir / "t.7z"));
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int opened = 0;
  for (const Bytes& seed : seeds) {
    for (int round = 0; round < 600; ++round) {
      Bytes b = seed;
      int flips = 1 + int(rng() % 4);
      for (int k = 0; k < flips; ++k) {
        // Half of the hits stay anywhere in the file; the rest split evenly between the first 64
        // and the last 200 bytes.
        size_t at = rng() % b.size();
        // Mostly the headers, which sit at both ends.
        if (rng() % 2) at = rng() % 2 ? rng() % std::min<size_t>(b.size(), 64) : b.size() - 1 - rng() % std::min<size_t>(b.size(), 200);
        b[at] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
      }
      // Even rounds keep the wrong CRCs and so test the checks themselves; odd rounds get past
      // them.
      if (round % 2) mend_seven_zip_crcs(b);
      write_bytes(dir / "fuzz.bin", b);
      auto archive = open_archive(dir / "fuzz.bin");
      if (!archive) continue;
      ++opened;
      // A damaged count may list a great many entries, so eight reads are the limit for each
      // round.
      for (size_t i = 0; i < archive->entries.size() && i < 8; ++i) archive->read(i);
    }
  }
  // Guards against a loop in which no archive opened and nothing was ever read.
  EXPECT_GT(opened, 0);
}

// ---- The kind comes from the bytes ----

TEST(ArchiveKind, ComesFromTheLeadingBytesNeverTheName) {
  Scratch dir;
  Bytes a = pattern_bytes(500, 1);
  write_bytes(dir / "a.bin", a);
  // The -t7z switch sets the format whatever the file is called, and zip keeps a name that has an
  // extension, so both names contradict their contents.
  ASSERT_TRUE(run_in(dir.path(), "7z a -t7z real7z.zip a.bin && zip -q realzip.7z a.bin"));
  for (const char* name : {"real7z.zip", "realzip.7z"}) {
    auto archive = open_archive(dir / name);
    ASSERT_TRUE(archive) << name;
    ASSERT_EQ(archive->entries.size(), 1u);
    EXPECT_EQ(archive->read(0), a);
  }
  // Covers an empty file, signatures one byte short (three of ZIP's four, five of 7z's six), plain
  // text, and whole signatures with too little behind them.
  const std::pair<const char*, Bytes> not_archives[] = {
      {"none.zip", {}},
      {"three.zip", {0x50, 0x4B, 0x03}},
      {"five.7z", {0x37, 0x7A, 0xBC, 0xAF, 0x27}},
      {"text.zip", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"headonly.zip", {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0}},
      {"headonly.7z", {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4}},
  };
  for (const auto& [name, bytes] : not_archives) {
    write_bytes(dir / name, bytes);
    EXPECT_FALSE(open_archive(dir / name)) << name;
  }
  EXPECT_FALSE(open_archive(dir / "missing.zip"));
}

}  // namespace
}  // namespace vesk::test
