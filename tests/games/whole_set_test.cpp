// A whole set of the built-in list, airtrixo (a clone: its mask ROMs are kept
// in its parent airtrix), from files of the list's names, sizes and CRCs with
// contents of our own: loaded from a loose folder, a ZIP and a 7z beside the
// content, with the parent's and the board's files in <system>/vesk; checked
// by vesk-romcheck; and listed when files are missing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "games/game.h"
#include "games/game_list.h"
#include "games/missing_files.h"
#include "games/rom_search.h"
#include "tests/games/loading_test_util.h"
#include "tests/games/rom_fixtures.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const char* const kSet = "airtrixo";

struct SectionPlan {
  std::string name;
  int amnt = 0;                 // 0: the chip itself (alternative)
  std::vector<FakeChip> chips;  // the chips given, in list order
};

struct Fixture {
  Scratch root;
  std::vector<SectionPlan> sections;
  std::map<std::string, std::vector<const FakeChip*>> by_holder;

  std::string system = root / "system";
  std::string system_no_bios = root / "system-nobios";
  std::string system_empty = root / "system-empty";
  std::string content(const std::string& kind) const { return root / ("content-" + kind); }
};

Fixture* fixture = nullptr;

std::string text(const json_t* value) { return json_is_string(value) ? json_string_value(value) : ""; }

std::string crc_text(uint32_t crc) {
  char t[9];
  std::snprintf(t, sizeof t, "%08x", crc);
  return t;
}

// The chips of the set as the built-in list names them. Of the boot ROM only
// its second version is given.
std::vector<SectionPlan> plan_sections(const json_t* entry) {
  std::vector<SectionPlan> plans;
  size_t si, ii;
  const json_t* section;
  const json_t* item;
  uint8_t mark = 0;
  json_array_foreach(json_object_get(entry, "sections"), si, section) {
    SectionPlan plan;
    plan.name = text(json_object_get(section, "name"));
    if (text(json_object_get(section, "type")) == "interleave") plan.amnt = int(json_integer_value(json_object_get(section, "amnt")));
    json_array_foreach(json_object_get(section, "data"), ii, item) {
      FakeChip chip;
      chip.name = text(json_object_get(item, "name"));
      chip.size = uint64_t(json_integer_value(json_object_get(item, "size")));
      chip.crc = uint32_t(std::stoul(text(json_object_get(item, "crc")), nullptr, 16));
      ++mark;
      chip.head = {0x5A, mark, uint8_t(mark * 7), 0x33, 0xC3, 'V', 'S', 'K'};
      if (plan.name == "bootrom" && chip.name != "hikaru_0.92.bin") continue;
      plan.chips.push_back(chip);
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

std::string holder_of(const json_t* entry, const std::string& section, const std::string& chip) {
  size_t si, ii;
  const json_t* s;
  const json_t* item;
  json_array_foreach(json_object_get(entry, "sections"), si, s) {
    if (text(json_object_get(s, "name")) != section) continue;
    json_array_foreach(json_object_get(s, "data"), ii, item) {
      if (text(json_object_get(item, "name")) == chip) {
        const std::string set = text(json_object_get(item, "set"));
        return set.empty() ? kSet : set;
      }
    }
  }
  return kSet;
}

// The chips of one holder written into `folder`; the command then packs them.
void stage(const std::vector<const FakeChip*>& chips, const std::string& folder, const std::string& command = "") {
  fs::create_directories(folder);
  std::string names;
  for (const FakeChip* chip : chips) {
    ASSERT_TRUE(chip->write(folder + "/" + chip->name)) << chip->name;
    names.append(" ").append(test::quoted(chip->name));
  }
  if (!command.empty()) {
    ASSERT_TRUE(run_in(folder, command + names)) << command;
  }
}

// Exit status and standard output of a command.
std::pair<int, std::string> run_tool(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class WholeSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture = new Fixture;
    Fixture& f = *fixture;
    JsonDocument document = open_game_list(f.system);
    ASSERT_TRUE(document);
    const json_t* entry = find_game(document.get(), kSet);
    ASSERT_TRUE(entry);
    f.sections = plan_sections(entry);
    for (const SectionPlan& plan : f.sections)
      for (const FakeChip& chip : plan.chips) f.by_holder[holder_of(entry, plan.name, chip.name)].push_back(&chip);
    ASSERT_EQ(f.by_holder.size(), 5u);  // mie, jvs13551, hikaru, airtrixo, airtrix

    // <system>/vesk: the MIE's program loose, the I/O board's in a ZIP, the
    // board's EEPROMs and boot ROM in a 7z, the parent's mask ROMs in a ZIP.
    const std::string vesk = f.system + "/vesk";
    const std::string staging = f.root / "staging";
    stage(f.by_holder["mie"], vesk + "/mie");
    stage(f.by_holder["jvs13551"], staging + "/jvs13551", "zip -q " + test::quoted(vesk + "/jvs13551.zip"));
    stage(f.by_holder["hikaru"], staging + "/hikaru", "7z a -t7z " + test::quoted(vesk + "/hikaru.7z"));
    stage(f.by_holder["airtrix"], staging + "/airtrix", "zip -q -1 " + test::quoted(vesk + "/airtrix.zip"));
    // The set's own chips beside the content, in each kind of container.
    for (const char* kind : {"zip", "7z", "empty"}) fs::create_directories(f.content(kind));
    stage(f.by_holder[kSet], f.content("loose") + "/airtrixo");
    stage(f.by_holder[kSet], staging + "/zip", "zip -q " + test::quoted(f.content("zip") + "/airtrixo.zip"));
    stage(f.by_holder[kSet], staging + "/7z", "7z a -t7z " + test::quoted(f.content("7z") + "/airtrixo.7z"));

    // The same system folder without the boot ROM.
    const std::string no_bios = f.system_no_bios + "/vesk";
    fs::create_directories(no_bios);
    for (const char* name : {"mie", "jvs13551.zip", "airtrix.zip"}) fs::create_symlink(vesk + "/" + name, no_bios + "/" + name);
    std::vector<const FakeChip*> eeproms;
    for (const FakeChip* chip : f.by_holder["hikaru"])
      if (chip->name != "hikaru_0.92.bin") eeproms.push_back(chip);
    stage(eeproms, staging + "/nobios", "7z a -t7z " + test::quoted(no_bios + "/hikaru.7z"));
    fs::create_directories(f.system_empty);
  }
  static void TearDownTestSuite() {
    delete fixture;
    fixture = nullptr;
  }

  // Each section as the rules make it from the chips, by its size and zlib's CRC.
  static std::vector<std::pair<uint64_t, uint32_t>> expected_sections() {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const SectionPlan& plan : fixture->sections) {
      if (plan.amnt == 0) {
        out.push_back({plan.chips[0].size, plan.chips[0].crc});
        continue;
      }
      const uint64_t size = plan.chips[0].size, a = uint64_t(plan.amnt);
      Bytes bytes(plan.chips.size() * size);
      for (size_t i = 0; i < plan.chips.size(); ++i)
        for (const auto& [at, value] : plan.chips[i].marks())
          bytes[(i / 2) * 2 * size + (at / a) * 2 * a + (i % 2) * a + at % a] = value;
      out.push_back({bytes.size(), zlib_crc(bytes)});
    }
    return out;
  }

  static JsonDocument builtin(const std::string& system) { return open_game_list(system); }
};

TEST_F(WholeSet, LoadsBesideTheContentFromALooseFolderAZipAndA7z) {
  const auto expected = expected_sections();
  for (const char* kind : {"loose", "zip", "7z"}) {
    SCOPED_TRACE(kind);
    JsonDocument document = builtin(fixture->system);
    RomSearch search = make_rom_search(fixture->content(kind) + "/airtrixo.zip", fixture->system);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::optional<Game> game = load_game(document.get(), &search, kSet);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(game);
    ASSERT_EQ(game->sections.size(), fixture->sections.size());
    for (size_t i = 0; i < game->sections.size(); ++i) {
      const Section& section = game->sections[i];
      EXPECT_EQ(section.name, fixture->sections[i].name);
      EXPECT_EQ(section.bytes.size(), expected[i].first) << section.name;
      EXPECT_EQ(zlib_crc(section.bytes), expected[i].second) << section.name;
    }
    EXPECT_EQ(game->section("maskrom").size(), 128u << 20);
    // Every archive was opened, and each once: the set's own, the parent's, the board's.
    EXPECT_EQ(search.archives.count(fixture->system + "/vesk/airtrix.zip"), 1u);
    EXPECT_TRUE(search.archives.at(fixture->system + "/vesk/hikaru.7z"));
  }
}

TEST_F(WholeSet, RomcheckPrintsEverySection) {
  const auto expected = expected_sections();
  std::string lines;
  for (size_t i = 0; i < expected.size(); ++i)
    lines += "section " + fixture->sections[i].name + " " + std::to_string(expected[i].first) + " " +
             crc_text(expected[i].second) + "\n";
  // The boot ROM is the chip itself, so its line carries the list's CRC.
  EXPECT_NE(lines.find("section bootrom 2097152 3d557104\n"), std::string::npos);
  EXPECT_NE(lines.find("section mie 2048 9b197e35\n"), std::string::npos);
  const auto [status, out] = run_tool(test::quoted(std::string(VESK_BINARY_DIR) + "/tools/vesk-romcheck") + " " +
                                      test::quoted(fixture->content("zip") + "/AirTrixO.zip") + " " + test::quoted(fixture->system));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, lines);
}

TEST_F(WholeSet, WithTheBootRomMissingItIsTheOneFileListed) {
  const std::string line = "airtrixo: hikaru_0.96.bin is missing; MAME keeps it in hikaru.zip\n";
  const std::string message = "Vesk: files missing from hikaru.zip (beside the game or in system/vesk)";
  JsonDocument document = builtin(fixture->system_no_bios);
  RomSearch search = make_rom_search(fixture->content("7z") + "/airtrixo.7z", fixture->system_no_bios);
  EXPECT_FALSE(load_game(document.get(), &search, kSet));
  // The listing goes on with the load's search.
  const MissingFilesReport report = report_missing_files(kSet, list_missing_files(document.get(), search, kSet));
  EXPECT_EQ(report.log_lines, std::vector<std::string>{line});
  EXPECT_EQ(report.message, message);

  const auto [status, out] = run_tool(test::quoted(std::string(VESK_BINARY_DIR) + "/tools/vesk-romcheck") + " " +
                                      test::quoted(fixture->content("7z") + "/airtrixo.7z") + " " +
                                      test::quoted(fixture->system_no_bios));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, line + message + "\n");
}

TEST_F(WholeSet, WithNothingThereEveryArchiveIsNamedTheParentsIncluded) {
  JsonDocument document = builtin(fixture->system_empty);
  RomSearch search = make_rom_search(fixture->content("empty") + "/airtrixo.zip", fixture->system_empty);
  const MissingFilesReport report = report_missing_files(kSet, list_missing_files(document.get(), search, kSet));
  std::vector<std::string> lines;
  auto add = [&](const char* file, const char* holder) {
    lines.push_back(std::string("airtrixo: ") + file + " is missing; MAME keeps it in " + holder + ".zip\n");
  };
  add("315-6146.bin", "mie");
  add("93c46.ic115", "hikaru");
  add("x76f100.ic85", "hikaru");
  add("hikaru_0.96.bin", "hikaru");
  add("epr-23601.ic29", "airtrixo");
  add("epr-23602.ic30", "airtrixo");
  for (const char* mask : {"mpr-23573.ic37", "mpr-23577.ic38", "mpr-23574.ic41", "mpr-23578.ic42", "mpr-23575.ic45",
                           "mpr-23579.ic46", "mpr-23576.ic49", "mpr-23580.ic50"})
    add(mask, "airtrix");
  EXPECT_EQ(report.log_lines, lines);
  EXPECT_EQ(report.message,
            "Vesk: files missing from mie.zip, hikaru.zip, airtrixo.zip, airtrix.zip (beside the game or in system/vesk)");
}

TEST(Romcheck, RefusesASetOutsideTheListAndBadUsage) {
  Scratch dir;
  const std::string tool = test::quoted(std::string(VESK_BINARY_DIR) + "/tools/vesk-romcheck");
  const auto [status, out] = run_tool(tool + " " + test::quoted(dir / "roms/NoSuchSet.zip") + " " + test::quoted(dir.path()));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out,
            "'nosuchset' is not a game Vesk knows (a MAME set name: airtrix, braveff, pharrier, sgnascar, swracer, von4, "
            "atvtrack, gfootbal, smashdrv...)\n");
  EXPECT_EQ(run_tool(tool).first, 2);
  EXPECT_EQ(run_tool(tool + " a b c").first, 2);
}

}  // namespace
}  // namespace vesk::test
