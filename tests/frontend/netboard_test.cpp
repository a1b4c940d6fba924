// The network board through the test frontend against the built core: a set
// run in loop mode by the boot program that starts the board's 68000, and the
// board's record dumped at unload.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/le_bytes.h"
#include "env_scope.h"
#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/test_frontend.h"

using namespace vesk::test;

namespace {

#ifdef NETBOARD_BOOT_PROGRAM
// The bytes of the state file's network-board item, from the frontend's
// buffer (an 8-byte length, then the file: its 32-byte header and items).
Bytes network_item(const Bytes& state) {
  size_t at = 8 + 32;
  while (at + 4 <= state.size()) {
    const uint32_t length = vesk::get_u32(state.data() + at);
    if (length == 197288 && at + 4 + length <= state.size())
      return Bytes(state.begin() + std::ptrdiff_t(at + 4), state.begin() + std::ptrdiff_t(at + 4 + length));
    at += 4 + size_t(length);
  }
  return {};
}

// The dumps land in the working folder: the test's own for its scope.
struct InFolder {
  explicit InFolder(const std::string& path) : old(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InFolder() { std::filesystem::current_path(old); }
  std::filesystem::path old;
};

TEST(NetBoard, ItsRecordDumpedAtUnloadAsTheStateHoldsIt) {
  FixtureSet set("netboard");
  Scratch work;
  EnvScope netbd("VESK_NETBD", "loop"), dumps("VESK_DUMPS", "1");
  Bytes state;
  {
    InFolder in(work.path());
    TestFrontend frontend(fixture_script(set, false));
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content())) << frontend.log_text();
    frontend.run(8);
    state.resize(frontend.api().serialize_size());
    ASSERT_TRUE(frontend.api().serialize(state.data(), state.size()));
    frontend.api().unload_game();
    frontend.api().deinit();
  }

  const Bytes dump = read_bytes(work / "bootrom-netbd.bin");
  ASSERT_EQ(dump.size(), 197272u);
  EXPECT_TRUE(std::filesystem::exists(work / "bootrom-ram-m.bin"));
  // The 68000's registers first, as its program leaves them in its idle
  // loop: D0 its last frame's count, A0-A2 the link, control and shared
  // regions, the stack back at its top, SR as it set it.
  auto u32 = [&dump](size_t at) { return vesk::get_u32(dump.data() + at); };
  EXPECT_EQ(u32(0) & 0xFFFF, 1000u);
  EXPECT_EQ(u32(32), 0x0C0000u);
  EXPECT_EQ(u32(36), 0x080000u);
  EXPECT_EQ(u32(40), 0x040000u);
  EXPECT_EQ(u32(60), 0x8000u);
  EXPECT_EQ(vesk::get_u32(dump.data() + 72) & 0xFFFF, 0x2000u);
  EXPECT_EQ(dump[81], 0);  // not halted
  // and the whole record as the state holds it (no frame ran in between).
  const Bytes item = network_item(state);
  ASSERT_EQ(item.size(), 197288u);
  EXPECT_EQ(std::memcmp(dump.data(), item.data(), 82), 0);
  EXPECT_TRUE(std::equal(dump.begin(), dump.end(), item.begin()));
  EXPECT_EQ(dump[197266], 1);  // running
}
#endif

}  // namespace
