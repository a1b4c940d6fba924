// The program cache's files and folders under the system folder, and the key
// lists as the warm-up reads them.
#include "frontend/drawing_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    char name[] = "/tmp/vesk-cache-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path); }
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ProgramCachePaths, SetWithoutBuiltinList) {
  Folder system;
  RendererSettings s;
  frontend::program_cache_paths(system.path.string(), "bootrom", "", s);
  EXPECT_EQ(s.builtin_keys, "");
  EXPECT_EQ(s.used_keys, (system.path / "vesk/cache/shaders/bootrom.txt").string());
  EXPECT_EQ(s.cache_folder, (system.path / "vesk/cache/programs").string());
  EXPECT_TRUE(fs::is_directory(system.path / "vesk/cache/shaders"));
  EXPECT_TRUE(fs::is_directory(system.path / "vesk/cache/programs"));
}

TEST(ProgramCachePaths, BuiltinListWrittenOutAndMendedWhenItDiffers) {
  Folder system;
  const fs::path file = system.path / "vesk/shaders/atvtrack.txt";
  const std::string expected =
      "vesk pmx programs 1\n0000000000000000\n0000000000000100\n0000000000000080\n0000000000000180\n"
      "0000000000000059\n";
  // Missing, then stale, then already right.
  const char* befores[] = {nullptr, "vesk pmx programs 1\n0000000000000000\n", nullptr};
  for (const char* before : befores) {
    if (before) std::ofstream(file, std::ios::binary) << before;
    RendererSettings s;
    frontend::program_cache_paths(system.path.string(), "atvtrack", "", s);
    EXPECT_EQ(s.builtin_keys, file.string());
    EXPECT_EQ(read_text(file), expected);
  }
}

TEST(ProgramCachePaths, CloneUsesItsParentsListAndItsOwnUsedList) {
  Folder system;
  RendererSettings s;
  frontend::program_cache_paths(system.path.string(), "airtrixo", "airtrix", s);
  EXPECT_EQ(s.builtin_keys, (system.path / "vesk/shaders/airtrix.txt").string());
  EXPECT_EQ(s.used_keys, (system.path / "vesk/cache/shaders/airtrixo.txt").string());
  const std::string text = read_text(system.path / "vesk/shaders/airtrix.txt");
  EXPECT_EQ(text.substr(0, 55), "vesk mesh programs 1\n0000000130c30d06\n0000000030c30d06\n");
}

TEST(BuiltinLists, NineSetsInOrderEachAValidListWithoutRepeats) {
  const auto& lists = frontend::builtin_key_lists();
  const char* sets[] = {"airtrix", "braveff", "pharrier", "sgnascar", "swracer",
                        "von4",    "atvtrack", "gfootbal", "smashdrv"};
  ASSERT_EQ(lists.size(), 9u);
  Folder folder;
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_STREQ(lists[i].set, sets[i]);
    const bool mesh = i < 6;
    const fs::path file = folder.path / "list.txt";
    std::ofstream(file, std::ios::binary) << lists[i].text;
    const auto keys = frontend::read_key_list(file.string(), mesh ? "vesk mesh programs 1\n" : "vesk pmx programs 1\n");
    // Every line after the header is a key, none twice.
    size_t lines = 0;
    for (char c : lists[i].text) lines += c == '\n';
    EXPECT_EQ(keys.size(), lines - 1) << sets[i];
    for (size_t a = 0; a < keys.size(); ++a)
      for (size_t b = a + 1; b < keys.size(); ++b) EXPECT_NE(keys[a], keys[b]) << sets[i];
  }
}

TEST(KeyLists, LinesThatAreNotKeysAreSkipped) {
  Folder folder;
  const fs::path file = folder.path / "keys.txt";
  struct Case {
    const char* text;
    std::vector<uint64_t> keys;
  } cases[] = {
      {"vesk mesh programs 1\n0000000130C30d06\nffffffffffffffff\n", {0x0000000130c30d06, ~uint64_t{0}}},
      {"vesk mesh programs 1\n000000130c30d06\n0000000130c30d06 \n 000000130c30d06\n0000000030c30d06\n",
       {0x0000000030c30d06}},
      {"vesk mesh programs 1\n0000000130c30d0g\n00000001030c30d06\n0000000030c30d06", {}},
      {"vesk mesh programs 2\n0000000130c30d06\n", {}},
      {"Vesk mesh programs 1\n0000000130c30d06\n", {}},
      {"vesk mesh programs 1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary) << c.text;
    EXPECT_EQ(frontend::read_key_list(file.string(), "vesk mesh programs 1\n"), c.keys) << c.text;
  }
  EXPECT_TRUE(frontend::read_key_list((folder.path / "missing.txt").string(), "vesk mesh programs 1\n").empty());
  EXPECT_TRUE(frontend::read_key_list("", "vesk mesh programs 1\n").empty());
}

}  // namespace
}  // namespace vesk::test
