// The runner: its time rule driven with chosen arrival times, its bound on
// arrivals, and its thread handing frames to the board.
#include "io/net_board_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net_test_util.h"

namespace vesk {
namespace {

constexpr uint64_t host_start = 5'000'000'000;  // ns: any moment of the monotonic clock
constexpr uint64_t step = 100000;               // cycles between the senders' frames
constexpr uint64_t duration = 8 * 10 + 16;      // of a 10-byte frame

struct TimeRule {
  const char* name;
  std::vector<int64_t> offsets;  // of the frames in turn: local arrival - sender's start
  uint64_t board_ahead;          // the receiver's board time before the last frame
  uint64_t first_start;          // the sender's start of the first frame
  int64_t last_start_jump;       // added to the last frame's start (the sender's board made again)
  uint64_t last_due_minus_start; // expected due of the last frame - its start (or absolute when
                                 // `absolute`)
  bool absolute = false;
};

std::vector<int64_t> repeat(int64_t value, size_t n, std::vector<int64_t> tail = {}) {
  std::vector<int64_t> v(n, value);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

std::vector<int64_t> concat(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const TimeRule time_rules[] = {
    // A steady 300-cycle offset: due at S + 300 + its duration.
    {"SteadyOffset", repeat(300, 10), 0, 1'000'000, 0, 300 + duration},
    // The receiver's board is already later: due its time + the duration.
    {"ReceiverLater", repeat(300, 3), 50'000'000, 1'000'000, 0, 50'000'000 + duration, true},
    // A frame late by 1000 makes the spread: the next, on time, waits for it.
    {"SpreadDelays", repeat(300, 8, {1300, 300}), 0, 1'000'000, 0, 1300 + duration},
    // A spread beyond 2000 counts as 2000.
    {"SpreadAtMost2000", repeat(300, 8, {5300, 300}), 0, 1'000'000, 0, 2300 + duration},
    // A frame ahead of the steady offset is held back to it.
    {"EarlyFrameHeldBack", repeat(300, 9, {-200}), 0, 1'000'000, 0, 300 + duration},
    // Only the last 128 offsets count.
    {"OldOffsetsForgotten", concat(repeat(5000, 128), repeat(300, 129)), 0, 1'000'000, 0, 300 + duration},
    // The sender's time went back by far more than its offsets: the frame's
    // own arrival counts, not a time before 0.
    {"SenderTimeWentBack", repeat(-2'000'000'000, 4, {500}), 0, 3'000'000'000, -3'000'000'000,
     500 + duration},
};

void PrintTo(const TimeRule& r, std::ostream* os) { *os << r.name; }

class NetRunnerTimeRule : public testing::TestWithParam<TimeRule> {};

TEST_P(NetRunnerTimeRule, DueTime) {
  const TimeRule& rule = GetParam();
  auto board = std::make_unique<NetBoard837_13404>();
  NetBoardRunner runner(*board);
  runner.start_ns = host_start;
  runner.base = 0;
  uint64_t start = rule.first_start;
  for (size_t i = 0; i < rule.offsets.size(); ++i) {
    const bool last = i + 1 == rule.offsets.size();
    if (last) {
      if (rule.board_ahead) board->run(rule.board_ahead);
      start = uint64_t(int64_t(start) + rule.last_start_jump);
    }
    const uint64_t local = uint64_t(int64_t(start) + rule.offsets[i]);
    runner.hand_over({std::vector<uint8_t>(10, uint8_t(i)), start, duration, host_start + local * 100});
    if (!last) {
      board->received.clear();  // each frame on its own: no frame before it
      start += step;
    }
  }
  ASSERT_EQ(board->received.size(), 1u);
  const uint64_t due = board->received.back().due;
  EXPECT_EQ(due, rule.absolute ? rule.last_due_minus_start : start + rule.last_due_minus_start);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetRunnerTimeRule, testing::ValuesIn(time_rules),
                         [](const testing::TestParamInfo<TimeRule>& info) { return std::string(info.param.name); });

TEST(NetRunner, NeverBeforeTheFrameBeforeIt) {
  auto net = std::make_unique<NetBoard837_13404>();
  NetBoardRunner runner(*net);
  runner.start_ns = host_start;
  // A long frame, then a short one right behind it.
  runner.hand_over({std::vector<uint8_t>(1000), 0, 8 * 1000 + 16, host_start + 300 * 100});
  runner.hand_over({std::vector<uint8_t>(1), 10, 24, host_start + 310 * 100});
  ASSERT_EQ(net->received.size(), 2u);
  EXPECT_EQ(net->received[0].due, 300u + 8016);
  EXPECT_EQ(net->received[1].due, 300u + 8016);
}

TEST(NetRunner, ArrivalsBeyond256DroppedAndCounted) {
  auto board = std::make_unique<NetBoard837_13404>();
  NetBoardRunner runner(*board);
  const uint8_t byte = 1;
  for (int i = 0; i < 300; ++i) runner.arrived({&byte, 1}, uint64_t(i), 24);
  EXPECT_EQ(runner.waiting(), 256u);
  EXPECT_EQ(runner.dropped(), 44u);
}

TEST(NetRunner, ItsThreadHandsFramesToTheBoard) {
  // The 68000 held in reset: each frame, when due, is lost and counted.
  auto board = std::make_unique<NetBoard837_13404>();
  NetBoardRunner runner(*board);
  runner.start();
  const uint8_t bytes[4] = {};
  for (uint64_t i = 0; i < 50; ++i) runner.arrived(bytes, i * 1000, 48);
  EXPECT_TRUE(test::wait_until([&] {
    std::lock_guard<std::mutex> lock(runner.mutex());
    return board->counters.lost_in_reset == 50;
  }));
  runner.stop();
  EXPECT_EQ(runner.waiting(), 0u);
  EXPECT_GT(board->now(), 0u);  // its time ran with the host's
}

}  // namespace
}  // namespace vesk
