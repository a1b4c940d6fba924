/*
 * Runs a network board on its own thread, turning host nanoseconds into board cycles at 100 ns
 * each. Incoming frames are stamped and queued under one mutex; the thread swaps the queue out,
 * then hands the frames to the board and runs it up to the present under the other. The two locks
 * are not nested here, so queuing a frame does not wait for a board slice.
 */
#include "io/net_board_runner.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace vesk {

uint64_t monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

NetBoardRunner::NetBoardRunner(NetBoard837_13404& board) : board(board) {}

NetBoardRunner::~NetBoardRunner() { stop(); }

void NetBoardRunner::start() {
  if (thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(runner_mutex);
    start_ns = monotonic_ns();
    // Board time resumes from where it stood, so time spent stopped is not caught up.
    base = board.now();
  }
  {
    std::lock_guard<std::mutex> lock(arrivals_mutex);
    stopping = false;
  }
  thread = std::thread([this] { thread_main(); });
}

// The caller must not hold the runner mutex: the thread may need it to finish its pass, and the
// join would then deadlock.
void NetBoardRunner::stop() {
  {
    std::lock_guard<std::mutex> lock(arrivals_mutex);
    stopping = true;
  }
  arrivals_cv.notify_all();
  if (thread.joinable()) thread.join();
}

void NetBoardRunner::arrived(std::span<const uint8_t> bytes, uint64_t start, uint64_t duration) {
  {
    std::lock_guard<std::mutex> lock(arrivals_mutex);
    if (arrivals.size() >= max_arrivals) {
      ++dropped_arrivals;
      return;
    }
    arrivals.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), start, duration, monotonic_ns()});
  }
  arrivals_cv.notify_one();
}

size_t NetBoardRunner::waiting() const {
  std::lock_guard<std::mutex> lock(arrivals_mutex);
  return arrivals.size();
}

uint64_t NetBoardRunner::dropped() const {
  std::lock_guard<std::mutex> lock(arrivals_mutex);
  return dropped_arrivals;
}

void NetBoardRunner::hand_over(Arrival frame) {
  const uint64_t t = local_time(frame.arrival_ns);
  // The unsigned difference wraps and is read as signed, so a sender whose clock is ahead gives a
  // negative offset.
  offsets.push_back(int64_t(t - frame.start));
  if (offsets.size() > max_offsets) offsets.pop_front();
  std::vector<int64_t> sorted(offsets.begin(), offsets.end());
  std::sort(sorted.begin(), sorted.end());
  const int64_t least = sorted.front();
  // The 90th percentile ignores the slowest arrivals: with 128 offsets it is entry 115, with one
  // it is the least itself and the spread is 0.
  const int64_t spread = std::min(sorted[sorted.size() * 9 / 10] - least, max_spread);
  uint64_t local = std::max(board.now(), t);
  // The sender's start moved by the steadiest offset. An offset learnt before
  // the sender's time went back (its board made again) can put this before
  // time 0: the arrival then stands alone.
  const int64_t steady = int64_t(frame.start) + least + spread;
  if (steady > 0) local = std::max(local, uint64_t(steady));
  board.receive_frame(NetFrame{std::move(frame.bytes), frame.start, local}, frame.duration);
}

void NetBoardRunner::thread_main() {
  std::deque<Arrival> taken;
  for (;;) {
    uint64_t deadline;
    {
      std::lock_guard<std::mutex> lock(runner_mutex);
      for (Arrival& f : taken) hand_over(std::move(f));
      taken.clear();
      const uint64_t now_ns = monotonic_ns();
      board.run(local_time(now_ns));
      uint64_t event = board.next_timer;
      if (board.sending) event = std::min(event, board.send_done);
      if (!board.received.empty()) event = std::min(event, board.received.front().due);
      deadline = now_ns + (!board.running || board.quiet ? idle_sleep_ns : busy_sleep_ns);
      // An event already due must not set the deadline, or the wait would return at once; one
      // before base would wrap the subtraction.
      if (event != NetBoard837_13404::never && event > board.now() && event >= base)
        deadline = std::min(deadline, start_ns + (event - base) * 100);
    }
    std::unique_lock<std::mutex> lock(arrivals_mutex);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    arrivals_cv.wait_until(lock, until, [this] { return stopping || !arrivals.empty(); });
    if (stopping) break;
    // The frames reach the board at the top of the next pass, under the runner mutex.
    taken.swap(arrivals);
  }
}

}  // namespace vesk
