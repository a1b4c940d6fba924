// The README's example layout, a clone with its parent and the BIOS files,
// read from the README itself, made of stand-in chips of the built-in list's
// names, sizes and CRCs (the boot ROM one of the Hikaru tests' programs) and
// loaded through the test frontend as a new user's frontend would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frontend/fixture_set.h"
#include "frontend/test_frontend.h"
#include "games/games_test_util.h"

namespace vesk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Archive {
  std::string path;                // under the layout's root
  std::vector<std::string> files;  // its files
};

// The first indented block of the README's "ROM sets": each line an archive's
// path and some of its files, a line without a path more of the last one's.
std::vector<Archive> readme_layout() {
  std::ifstream in(std::string(VESK_SOURCE_DIR) + "/README.md");
  std::string line;
  while (std::getline(in, line) && line != "## ROM sets") {
  }
  while (std::getline(in, line) && line.rfind("    ", 0) != 0 && line.rfind("## ", 0) != 0) {
  }
  std::vector<Archive> layout;
  for (; in && line.rfind("    ", 0) == 0; std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (line[4] != ' ') {
      words >> word;
      layout.push_back({word, {}});
    }
    if (layout.empty()) break;
    while (words >> word) layout.back().files.push_back(word);
  }
  return layout;
}

// The data item of that file name in the set's sections, as a stand-in chip
// with a mark of its own.
std::optional<FakeChip> listed_chip(const json_t* entry, const std::string& name, uint8_t mark) {
  size_t si, ii;
  const json_t* section;
  const json_t* item;
  json_array_foreach(json_object_get(entry, "sections"), si, section) {
    json_array_foreach(json_object_get(section, "data"), ii, item) {
      const char* item_name = json_string_value(json_object_get(item, "name"));
      const char* crc = json_string_value(json_object_get(item, "crc"));
      if (!item_name || name != item_name || !crc) continue;
      return FakeChip{name, uint64_t(json_integer_value(json_object_get(item, "size"))),
                      uint32_t(std::stoul(crc, nullptr, 16)), {0x5A, mark, 'V', 'S', 'K'}};
    }
  }
  return std::nullopt;
}

TEST(ReadmeLayout, TheCloneWithItsParentAndTheBiosFilesLoadsAndRuns) {
  const std::vector<Archive> layout = readme_layout();
  ASSERT_EQ(layout.size(), 4u) << "the README's example layout is not where it was";
  EXPECT_EQ(layout[0].path, "roms/airtrixo.zip");  // the content comes first

  JsonDocument list = builtin_document();
  const json_t* entry = find_game(list.get(), "airtrixo");
  ASSERT_TRUE(entry);
  Scratch root, staging, saves;
  uint8_t mark = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    SCOPED_TRACE(layout[i].path);
    const std::string folder = staging / std::to_string(i);
    std::filesystem::create_directories(folder);
    std::string names;
    for (const std::string& file : layout[i].files) {
      // The boot ROM and the MIE's ROM are programs of our own.
      const std::optional<FakeChip> chip = file == "hikaru_0.96.bin" ? fixture_boot_rom("timing")
                                           : file == "315-6146.bin"  ? fixture_mie_rom()
                                                                     : listed_chip(entry, file, ++mark);
      ASSERT_TRUE(chip) << file << " is no file of the set";
      ASSERT_TRUE(chip->write(folder + "/" + file)) << file;
      names += " " + quoted(file);
    }
    const std::string archive = root / layout[i].path;
    std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
    ASSERT_TRUE(run_in(folder, "zip -q -1 " + quoted(archive) + names));
  }

  Script script;
  script.system_dir = root / "system";
  script.save_dir = saves.path();
  script.variables["vesk_threaded"] = "disabled";
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(root / layout[0].path)) << frontend.log_text();
  const std::string log = frontend.log_text();
  EXPECT_THAT(log, HasSubstr("[Vesk] Air Trix (original) (airtrixo) loaded\n"));
  EXPECT_THAT(log, Not(HasSubstr(" is missing; ")));
  EXPECT_THAT(log, Not(HasSubstr("another dump")));
  frontend.run(3);
  ASSERT_EQ(frontend.video_frames.size(), 3u);
  for (const VideoFrame& frame : frontend.video_frames) EXPECT_TRUE(frame.hw);
  frontend.api().unload_game();
  frontend.api().deinit();
}

}  // namespace
}  // namespace vesk::test
