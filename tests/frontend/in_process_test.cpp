// The frontend library linked into the test: the board thread's handshake,
// the screen's busy protocol, the board's state frame by frame threaded and in
// line, and a reset whose board cannot be made again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <GL/glew.h>

#include "frontend/core_state.h"
#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/test_frontend.h"
#include "frontend/test_gl.h"
#include "hikaru/board_test_util.h"

namespace vesk::test {
namespace {

using frontend::BoardThread;
using frontend::core;
using frontend::LibretroScreen;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(BoardThread, AStopAfterAKickRunsThatFrameFirst) {
  BoardThread thread;
  std::atomic<int> frames{0};
  thread.wait();  // no thread: at once
  thread.stop();  // nothing to stop
  thread.start([&] { frames++; });
  for (int i = 0; i < 3; ++i) {
    thread.wait();
    thread.kick();
  }
  thread.stop();
  EXPECT_EQ(frames.load(), 3);
  EXPECT_FALSE(thread.running());
  // Started again with another job, as a reset does.
  std::atomic<int> others{0};
  thread.start([&] { others++; });
  thread.kick();
  thread.wait();
  EXPECT_EQ(others.load(), 1);
  EXPECT_EQ(frames.load(), 3);
}

TEST(BoardThreadDeathTest, KickWithoutAThreadEndsWithAMessage) {
  EXPECT_DEATH(
      {
        BoardThread thread;
        thread.kick();
      },
      "FATAL: board thread: a frame was asked of a board thread that is not running");
}

TEST(Screen, TextureWritesWaitWhileTheFrontendDraws) {
  LibretroScreen screen;
  screen.texture_written(0, 0, 0, 16, 16);  // not busy, no renderer: returns
  screen.list_begun();
  screen.forget_texture_ram();
  std::mutex order_lock;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> hold(order_lock);
    order.push_back(what);
  };
  screen.set_busy();
  std::thread board([&] {
    screen.texture_written(1, 0, 0, 2048, 1024);
    note("written");
    screen.wait_idle();
    note("idle");
  });
  // Time for the board to reach its wait; a screen that does not wait writes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  note("drawn");
  screen.clear_busy();
  board.join();
  EXPECT_EQ(order, (std::vector<std::string>{"drawn", "written", "idle"}));
  EXPECT_FALSE(screen.is_busy());
}

TEST(FrameLoop, ThreadedBoardGoesThroughTheSameStatesOneFrameLater) {
  constexpr int frames = 8;
  FixtureSet set;
  std::vector<uint64_t> in_line, threaded;
  {
    TestFrontend frontend(fixture_script(set, false), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    in_line.push_back(board_hash(*core->hikaru));
    for (int i = 0; i < frames; ++i) {
      frontend.api().run();
      in_line.push_back(board_hash(*core->hikaru));
    }
    frontend.api().deinit();
  }
  {
    TestFrontend frontend(fixture_script(set, true), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    // What each retro_run finds when it takes the board's frame.
    for (int i = 0; i <= frames; ++i) {
      core->board_thread.wait();
      threaded.push_back(board_hash(*core->hikaru));
      frontend.api().run();
    }
    frontend.api().deinit();
  }
  // The first run takes nothing (the board as reset); the k-th takes frame k - 1.
  ASSERT_EQ(threaded.size(), in_line.size());
  EXPECT_EQ(threaded, in_line);
  // The states change from frame to frame: the comparison sees something.
  std::set<uint64_t> distinct(in_line.begin(), in_line.end());
  EXPECT_GT(distinct.size(), size_t(frames / 2));
}

TEST(Reset, ABoardThatCannotBeMadeAgainKeepsRunning) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "in line");
    FixtureSet set;
    TestFrontend frontend(fixture_script(set, threaded), linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(5);
    Hikaru* old_board = core->hikaru.get();
    // A record the builder refuses: the BOOTROM cut short.
    for (Section& section : core->game->sections)
      if (section.name == "bootrom") section.bytes.resize(1024);
    testing::internal::CaptureStderr();
    frontend.api().reset();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("ERROR: 'bootrom' has no BOOTROM of 2 MB\n"));
    EXPECT_THAT(frontend.log_text(), HasSubstr("reset: the board could not be made again\n"));
    EXPECT_THAT(frontend.log_text(), HasSubstr(threaded ? "reset: the old board runs on with its board thread started again\n"
                                                        : "reset: the old board runs on\n"));
    EXPECT_EQ(core->hikaru.get(), old_board);
    EXPECT_EQ(core->board_thread.running(), threaded);
    core->board_thread.wait();
    const uint32_t before = core->hikaru->frame();
    frontend.run(5);  // returns: no frame is asked of a missing thread
    core->board_thread.wait();
    EXPECT_EQ(core->hikaru->frame(), before + 5);
    frontend.api().unload_game();
    EXPECT_FALSE(core);
    frontend.api().deinit();
  }
}

// At scale 4 the rule of the room asks 4,915,200 fragments and at 6
// 11,059,200: more than the card's storage blocks address (4,194,304 of 32
// bytes on llvmpipe). The frontend keeps the room to what the card takes.
TEST(FrameLoop, LargeScalesKeepTheFragmentRoomToTheCard) {
  ASSERT_TRUE(TestGl::use()) << "no OpenGL context on this machine";
  for (uint32_t scale : {4u, 6u}) {
    SCOPED_TRACE(scale);
    FixtureSet set;
    Script script = fixture_script(set, false);
    script.variables["vesk_scale"] = std::to_string(scale);
    TestFrontend frontend(script, linked_core());
    frontend.connect();
    ASSERT_TRUE(frontend.load(set.content()));
    frontend.run(3);
    ASSERT_TRUE(core->screen.renderer);
    Renderer& renderer = *core->screen.renderer;
    EXPECT_EQ(renderer.scale, scale);
    const uint32_t most = renderer.drawing().most_fragments();
    EXPECT_EQ(renderer.room, std::min(scale * scale * 307200, most));
    const char* card = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (card && std::string(card).find("llvmpipe") != std::string::npos && renderer.drawing().has_fragment_lists()) {
      EXPECT_EQ(renderer.room, 4194304u);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (const auto& [level, text] : frontend.log) EXPECT_THAT(text, Not(HasSubstr("OpenGL error")));
    ASSERT_FALSE(frontend.video_frames.empty());
    const VideoFrame& last = frontend.video_frames.back();
    EXPECT_TRUE(last.hw);
    EXPECT_EQ(last.width, 640 * scale);
    EXPECT_EQ(last.height, 480 * scale);
    frontend.api().deinit();
  }
}

}  // namespace
}  // namespace vesk::test
