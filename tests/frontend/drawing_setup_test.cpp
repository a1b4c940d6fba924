// The program cache's files and folders under the system folder, and the key
// lists as the warm-up reads and gathers them.
#include "frontend/drawing_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// Checks, in throwaway folders, where the program cache puts its lists and folders and which lines
// of a key list count as keys. Each test that needs the disk makes its own Folder, which goes with
// all it holds when the test ends, and lets the frontend functions write or read real files there.
// For the warm-up's limit, valid_keys picks keys the drawing accepts and key_list turns them into
// the text that gather_ready_keys reads back.
struct Folder {
  fs::path path;
  Folder() {
    // An array and not a pointer to a literal, since mkdtemp writes the unique name over the six
    // X's in place.
    char name[] = "/tmp/vesk-cache-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path); }
};

// Binary, so that line ends compare byte for byte; a file that can't be opened reads as empty
// text.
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
  // The passes share one folder and build on each other: the first makes the folder the second
  // writes its stale list into, and the third finds the list the second mended.
  for (const char* before : befores) {
    // The stream is a temporary, closed at the end of the statement, so the stale text is on disk
    // before the call looks at it.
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
  // 55 characters are the header's 21 and two lines of 16 digits and a line end: 21 + 2 * 17.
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
    // The first six sets have mesh keys and the last three pmx keys, so the order of the names
    // above also chooses the header.
    const bool mesh = i < 6;
    const fs::path file = folder.path / "list.txt";
    std::ofstream(file, std::ios::binary) << lists[i].text;
    const auto keys = frontend::read_key_list(file.string(), mesh ? "vesk mesh programs 1\n" : "vesk pmx programs 1\n");
    // Every line after the header is a key, none twice.
    size_t lines = 0;
    for (char c : lists[i].text) lines += c == '\n';
    // The reader skips a malformed line without a word, so a bad line in a list shows only as
    // fewer keys than lines.
    EXPECT_EQ(keys.size(), lines - 1) << sets[i];
    for (size_t a = 0; a < keys.size(); ++a)
      for (size_t b = a + 1; b < keys.size(); ++b) EXPECT_NE(keys[a], keys[b]) << sets[i];
  }
}

TEST(KeyLists, NeonKeysTheDrawingCanMake) {
  // Bit 8 narrows what is wanted: 0x001 and 0x0FF are, but 0x101 and 0x1FF are not, while 0x000
  // and 0x080 stay wanted with it, as 0x100 and 0x180.
  struct Case {
    uint64_t key;
    bool wanted;
  } cases[] = {{0x000, true},  {0x080, true},  {0x100, true},  {0x180, true},  {0x059, true},  {0x0FF, true},
               {0x001, true},  {0x1FF, false}, {0x101, false}, {0x002, false}, {0x0C0, false}, {0x200, false},
               {0x280, false}, {~uint64_t{0}, false}};
  for (const Case& c : cases) EXPECT_EQ(frontend::pmx_key_wanted(c.key), c.wanted) << std::hex << c.key;
}

TEST(KeyLists, LinesThatAreNotKeysAreSkipped) {
  Folder folder;
  const fs::path file = folder.path / "keys.txt";
  // A key is exactly 16 hexadecimal digits of either case with a line end right after. 15 or 17
  // digits, a space before or after, or a last line without its end are passed over, and reading
  // goes on with the next line. A header that differs at all, even in one capital or its missing
  // line end, leaves no keys.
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

// `count` distinct keys the drawing accepts, in a scrambled order.
std::vector<uint64_t> valid_keys(size_t count) {
  std::vector<uint64_t> keys;
  // Counts up from 0 and keeps what from_key accepts, so the keys are distinct; it ends only if
  // the drawing has at least `count` of them.
  for (uint64_t k = 0; keys.size() < count; ++k)
    if (MeshVariant::from_key(k)) keys.push_back(k);
  std::vector<uint64_t> scrambled(count);
  // 7919 is prime, so for a count it doesn't divide each key is taken exactly once. With 5,000 the
  // places run 0, 2919, 838 and so on, which would expose a warm-up that sorted its keys.
  for (size_t i = 0; i < count; ++i) scrambled[i] = keys[(i * 7919) % count];
  return scrambled;
}

std::string key_list(const std::vector<uint64_t>& keys) {
  std::string text = "vesk mesh programs 1\n";
  // Room for 16 digits, the line end and the closing zero, 18 in all.
  char line[24];
  for (uint64_t k : keys) {
    std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(k));
    text += line;
  }
  return text;
}

// The warm-up takes each wanted key once, in the lists' order, the first
// 4,096 of them, and counts the distinct keys past those.
TEST(KeyLists, ReadyKeysOncePerKeyAndAtMost4096) {
  Folder folder;
  const std::vector<uint64_t> keys = valid_keys(5000);
  const std::vector<uint64_t> first_300(keys.begin(), keys.begin() + 300);
  std::vector<uint64_t> twice = first_300;
  twice.insert(twice.end(), first_300.begin(), first_300.end());
  const std::vector<uint64_t> first_4000(keys.begin(), keys.begin() + 4000);
  std::vector<uint64_t> rest_and_repeats(keys.begin() + 4000, keys.end());
  rest_and_repeats.insert(rest_and_repeats.end(), keys.begin(), keys.begin() + 100);
  std::string with_foreign_lines = key_list(keys);
  // 21 is the length of the header line, so the two foreign lines come before the first key.
  with_foreign_lines.insert(21, "0000000130c30d0g\n00000000000000ff\n");  // not hexadecimal; texture mode 7
  // In the last case the first list gives 4,000 keys and the second has room for 96 of its 1,000
  // new ones, which leaves 904. The 100 repeats at its end were taken already and are not counted
  // as left out.
  struct Case {
    const char* name;
    std::string builtin, used;
    size_t taken;
    uint32_t left_out;
  } cases[] = {
      {"5,000 distinct keys", "", key_list(keys), 4096, 904},
      {"lines that are no keys take no place", "", with_foreign_lines, 4096, 904},
      {"300 keys each twice in one list", "", key_list(twice), 300, 0},
      {"300 keys in both lists", key_list(first_300), key_list(first_300), 300, 0},
      {"the used list after the built-in one", key_list(first_4000), key_list(rest_and_repeats), 4096, 904},
  };
  const auto accepted = [](uint64_t k) { return MeshVariant::from_key(k).has_value(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path builtin = folder.path / "builtin.txt", used = folder.path / "used.txt";
    std::ofstream(builtin, std::ios::binary) << c.builtin;
    std::ofstream(used, std::ios::binary) << c.used;
    // The call is handed pointers to these strings, so they stay in a named array until it
    // returns.
    const std::string paths[] = {c.builtin.empty() ? "" : builtin.string(), used.string()};
    const frontend::ReadyKeys ready =
        frontend::gather_ready_keys({&paths[0], &paths[1]}, "vesk mesh programs 1\n", accepted);
    EXPECT_EQ(ready.keys, std::vector<uint64_t>(keys.begin(), keys.begin() + c.taken));
    EXPECT_EQ(ready.left_out, c.left_out);
  }
  // Keys the drawing already holds are not gathered and leave room for others.
  const std::string path = (folder.path / "used.txt").string();
  std::ofstream(path, std::ios::binary) << key_list(keys);
  // Refusing two of the 5,000 leaves 4,998: the 4,096 taken are those at places 2 to 4097, and 902
  // are left out.
  const frontend::ReadyKeys ready = frontend::gather_ready_keys(
      {&path}, "vesk mesh programs 1\n", [&](uint64_t k) { return k != keys[0] && k != keys[1]; });
  EXPECT_EQ(ready.keys, std::vector<uint64_t>(keys.begin() + 2, keys.begin() + 4098));
  EXPECT_EQ(ready.left_out, 902u);
}

}  // namespace
}  // namespace vesk::test
