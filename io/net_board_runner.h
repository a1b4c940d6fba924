// Ring mode's runner: the network board run on a thread of its own in host
// time (10 MHz of the monotonic clock), the frames of the previous cabinet
// handed to it in the board's own time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "io/net_link.h"
#include "io/netboard_837_13404.h"

namespace vesk {

class NetBoardRunner final : public NetArrivals {
 public:
  static constexpr size_t max_arrivals = 256;
  static constexpr size_t max_offsets = 128;
  static constexpr int64_t max_spread = 2000;       // cycles
  static constexpr uint64_t busy_sleep_ns = 20000;  // while the 68000 works
  static constexpr uint64_t idle_sleep_ns = 250000; // held in reset, or its last slice touched nothing

  struct Arrival {
    std::vector<uint8_t> bytes;
    uint64_t start, duration;  // in the sender's board time
    uint64_t arrival_ns;       // CLOCK_MONOTONIC
  };

  explicit NetBoardRunner(NetBoard837_13404& board);
  NetBoardRunner(const NetBoardRunner&) = delete;
  NetBoardRunner& operator=(const NetBoardRunner&) = delete;
  ~NetBoardRunner() override;

  // Under the runner mutex: start = now, base = the board's time; then the
  // thread. Nothing when it runs already.
  void start();
  // Ends the thread; may be called again.
  void stop();

  // From the accept thread: queued with the present time, at most 256
  // waiting (the others dropped and counted).
  void arrived(std::span<const uint8_t> bytes, uint64_t start, uint64_t duration) override;

  // With the runner mutex held: the frame given to the board at the latest of
  // the board's time, its own arrival and the sender's start plus the least
  // recent offset and the offsets' spread; due that much later than its duration.
  void hand_over(Arrival frame);
  uint64_t local_time(uint64_t ns) const { return base + (ns > start_ns ? ns - start_ns : 0) / 100; }

  // Held by the thread while it runs the board; every other access to the
  // board takes it too.
  std::mutex& mutex() { return runner_mutex; }
  size_t waiting() const;
  uint64_t dropped() const;

  NetBoard837_13404& board;
  // Guarded by the runner mutex.
  uint64_t start_ns = 0;
  uint64_t base = 0;
  std::deque<int64_t> offsets;

 private:
  void thread_main();

  std::mutex runner_mutex;
  mutable std::mutex arrivals_mutex;
  std::condition_variable arrivals_cv;
  std::deque<Arrival> arrivals;
  uint64_t dropped_arrivals = 0;
  bool stopping = false;
  std::thread thread;
};

uint64_t monotonic_ns();

}  // namespace vesk
