// Save states through the frontend's exports: the size the frontend is told,
// the buffers it hands, the refusals that keep the game going, a temporary
// file that cannot be written, and a board that goes on from a load as it went
// on from the save, threaded and in line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "frontend/core_state.h"
#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/test_frontend.h"
#include "frontend/test_gl.h"
#include "hikaru/board_test_util.h"

namespace vesk::test {
namespace {

using frontend::core;
using ::testing::HasSubstr;

bool temp_files_left(const FixtureSet& set) {
  for (const auto& entry : std::filesystem::directory_iterator(set.saves.path()))
    if (entry.path().filename().string().find(".state.tmp") != std::string::npos) return true;
  return false;
}

bool logged(const TestFrontend& frontend, int level, const std::string& text) {
  for (const auto& [l, line] : frontend.log)
    if (l == level && line.find(text) != std::string::npos) return true;
  return false;
}

TEST(SaveStates, SizesBuffersAndRefusals) {
  FixtureSet set;
  TestFrontend frontend(fixture_script(set, true), linked_core());
  frontend.connect();
  EXPECT_EQ(frontend.api().serialize_size(), 0u);  // no game yet
  ASSERT_TRUE(frontend.load(set.content()));
  frontend.run(3);
  const size_t size = frontend.api().serialize_size();
  ASSERT_GT(size, 0x100008u);
  const size_t n = size - 0x100008;
  frontend.run(3);
  EXPECT_EQ(frontend.api().serialize_size(), size);  // fixed until the next load
  EXPECT_FALSE(temp_files_left(set));

  std::vector<uint8_t> state(n + 8, 0xAB);
  ASSERT_TRUE(frontend.api().serialize(state.data(), n + 8));
  uint64_t length;
  std::memcpy(&length, state.data(), 8);
  EXPECT_EQ(length, n);
  EXPECT_EQ(0, std::memcmp(state.data() + 8, "vesk state 00000010\n", 20));
  std::vector<uint8_t> short_buffer(n + 7, 0);
  EXPECT_FALSE(frontend.api().serialize(short_buffer.data(), n + 7));
  char text[160];
  std::snprintf(text, sizeof text, "save state: %zu bytes, more than the %zu the frontend has room for\n", n, n + 7);
  EXPECT_TRUE(logged(frontend, 3, text));

  frontend.run(2);
  ASSERT_TRUE(frontend.api().unserialize(state.data(), state.size()));
  EXPECT_FALSE(core->frame_pending);
  EXPECT_FALSE(temp_files_left(set));
  // Saved again at once, the screen's pictures among the items: the same bytes.
  EXPECT_NE(core->screen.renderer, nullptr);
  std::vector<uint8_t> again(n + 8, 0);
  ASSERT_TRUE(frontend.api().serialize(again.data(), again.size()));
  EXPECT_TRUE(again == state);
  frontend.run(2);

  // Refused before the board is touched.
  core->board_thread.wait();
  const uint64_t before = board_hash(*core->hikaru);
  const uint32_t frame = core->hikaru->frame();
  const uint8_t seven[7] = {};
  EXPECT_FALSE(frontend.api().unserialize(seven, 7));
  const uint8_t empty[8] = {};
  EXPECT_FALSE(frontend.api().unserialize(empty, 8));
  std::vector<uint8_t> other = state;
  other[8 + 36] = 'X';  // the set name
  EXPECT_FALSE(frontend.api().unserialize(other.data(), other.size()));
  other = state;
  other[8 + 18] = '1';  // another build's header
  EXPECT_FALSE(frontend.api().unserialize(other.data(), other.size()));
  EXPECT_FALSE(frontend.api().unserialize(state.data(), state.size() - 1));  // shorter than its length
  size_t refusals = 0;
  for (const auto& [level, line] : frontend.log)
    if (level == 3 && line.find("save state: not one of this game and build; nothing loaded\n") != std::string::npos)
      refusals++;
  EXPECT_EQ(refusals, 3u);
  EXPECT_EQ(board_hash(*core->hikaru), before);
  EXPECT_EQ(core->hikaru->frame(), frame);

  // A state whose items fail after the name: the board starts again.
  other = state;
  other.resize(state.size() / 2);
  const uint64_t half = other.size() - 8;
  std::memcpy(other.data(), &half, 8);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frontend.api().unserialize(other.data(), other.size()));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("ERROR: load state: resetting machine\n"));
  EXPECT_TRUE(logged(frontend, 3, "save state: not one of this game and build; the game started again\n"));
  EXPECT_EQ(core->hikaru->frame(), 0u);
  EXPECT_FALSE(temp_files_left(set));

  // A temporary file that cannot be written: nothing handed over.
  std::filesystem::create_symlink("/dev/full", frontend::state_temp_path());
  std::vector<uint8_t> untouched(n + 8, 0xCD);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frontend.api().serialize(untouched.data(), untouched.size()));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("ERROR: save state: cannot save"));
  EXPECT_EQ(untouched, std::vector<uint8_t>(n + 8, 0xCD));
  EXPECT_FALSE(temp_files_left(set));
  frontend.api().deinit();
}

// The memories, SH-4 states, sound and picture of each frame the board runs next,
// taken while the board thread waits.
std::vector<uint64_t> run_hashed(TestFrontend& frontend, int frames) {
  std::vector<uint64_t> out;
  for (int f = 0; f < frames; f++) {
    frontend.api().run();
    core->board_thread.wait();
    uint64_t h = board_hash(*core->hikaru) ^ core->hikaru->frame();
    for (uint8_t k = 0; k < 2; k++)
      for (int16_t s : core->hikaru->sound(k)) h = (h ^ uint16_t(s)) * 0x100000001b3ull;
    // The picture handed over for the frame, as the frontend reads it back;
    // a load clears the frame pending, so the first picture after it is not
    // the one taken before the save and is left out.
    const VideoFrame& shown = frontend.video_frames.back();
    if (f > 0 && shown.has_data)
      for (uint8_t byte : TestGl::read(shown.width, shown.height)) h = (h ^ byte) * 0x100000001b3ull;
    out.push_back(h);
  }
  return out;
}

TEST(SaveStates, TheFramesAfterALoadAreThoseAfterTheSave) {
  std::vector<uint8_t> kept;
  std::vector<uint64_t> kept_hashes;
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    FixtureSet set("sound_key");
    TestFrontend frontend(fixture_script(set, threaded), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(40);
    // The main board's note keyed by the master; the option board's ARM7
    // keys its own and waits for its timer.
    core->board_thread.wait();
    Hikaru& board = *core->hikaru;
    const uint32_t one = 1;
    std::memcpy(board.ram_m.data() + 0x100, &one, 4);
#ifdef ARM7_IDLE_PROGRAM
    const std::vector<uint8_t> arm_program = read_bytes(ARM7_IDLE_PROGRAM);
    ASSERT_FALSE(arm_program.empty());
    std::memcpy(board.aica_s.data(), arm_program.data(), arm_program.size());
    ASSERT_TRUE(board.write_aica(1, 0x702C00, 4, 0));
#endif
    frontend.run(60);
    const size_t size = frontend.api().serialize_size();
    std::vector<uint8_t> state(size);
    ASSERT_TRUE(frontend.api().serialize(state.data(), size));
    const std::vector<uint64_t> after_save = run_hashed(frontend, 60);
    ASSERT_TRUE(frontend.api().unserialize(state.data(), size));
    EXPECT_EQ(run_hashed(frontend, 60), after_save);
    std::set<uint64_t> distinct(after_save.begin(), after_save.end());
    EXPECT_GT(distinct.size(), 30u);
    size_t sounding = 0;
    for (int16_t v : core->hikaru->sound(0)) sounding += v != 0;
    EXPECT_GT(sounding, 0u);
    if (kept.empty()) {
      kept = state;
      kept_hashes = after_save;
    } else {
      // The in-line board's state in the threaded one.
      ASSERT_TRUE(frontend.api().unserialize(kept.data(), kept.size()));
      EXPECT_EQ(run_hashed(frontend, 60), kept_hashes);
    }
    frontend.api().deinit();
  }
}

}  // namespace
}  // namespace vesk::test
