// Load through a proxy that parses the records between two cables and, by a
// seeded plan, drops, delays, trickles and twice cuts them; then a board whose
// 68000 never re-arms receive, flooded through a cable.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <set>

#include "games/crc32.h"
#include "io/net_board_runner.h"
#include "io/net_cable.h"
#include "net_test_util.h"

namespace vesk {
namespace {

using test::fitting_duration;
using test::free_port;
using test::wait_until;

constexpr uint64_t frames_sent = 20000;
constexpr uint64_t stride = 1'000'000;  // frame n starts at n × stride
// Counted from 0 over all connections, in the order the proxy reads records. These are not frame
// numbers: a frame that A refused or lost on a break does not reach the proxy.
constexpr uint64_t cut_at[] = {5000, 10000};  // the proxy's FRAM records it cuts inside

// The result depends on the input alone, so the sender and the final check each build frame n from
// its number and no copy is kept.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Lowest byte first, as frame_bytes writes its number and CRC and as the record header holds its
// length.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Frame n: 0 to 65,536 bytes, most under 256; from 8 bytes on, it begins with
// its number and the CRC-32 of the rest.
std::vector<uint8_t> frame_bytes(uint64_t n) {
  uint64_t r = mix(n);
  const unsigned pick = unsigned(r % 100);
  // Of each hundred picks, 85 give 0 to 255 bytes, 13 give 256 to 4,096 (256 + 3,840), and 2 give
  // anything from 0 to 65,536.
  size_t size = pick < 85 ? (r >> 8) % 256 : pick < 98 ? 256 + (r >> 8) % 3841 : (r >> 8) % 65537;
  // The frames sent after the plan just show that the line is through, so they are kept small.
  if (n >= frames_sent) size = 16;
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i += 8) {
    r = mix(r);
    for (size_t k = i; k < std::min(size, i + 8); ++k) bytes[k] = uint8_t(r >> (8 * (k - i)));
  }
  // Overwrites the first eight bytes of the filling. A shorter frame has no room for this and is
  // known by its start alone; one of exactly 8 bytes carries the CRC of nothing.
  if (size >= 8) {
    const uint32_t crc = crc32(0, bytes.data() + 8, size - 8);
    for (int i = 0; i < 4; ++i) {
      bytes[i] = uint8_t(n >> (8 * i));
      bytes[4 + i] = uint8_t(crc >> (8 * i));
    }
  }
  return bytes;
}

NetFrame frame(uint64_t n) {
  std::vector<uint8_t> bytes = frame_bytes(n);
  const uint64_t start = n * stride;
  // Taken before the bytes are moved into the frame, while their size can still be read.
  const uint64_t end = start + fitting_duration(bytes.size());
  return NetFrame{std::move(bytes), start, end};
}

int open_listener(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  // The proxy opens the same port again after each cut, when old connections may still occupy it;
  // without this the bind could fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = test::loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes, giving up when stopped or the peer is gone.
bool read_exact(int fd, uint8_t* into, size_t n, const std::atomic<bool>& stop) {
  // recv gives up after 100 ms, so a silent peer cannot keep the thread from seeing stop. Such a
  // timeout is not an error: the loop goes on with the bytes it already has.
  timeval step{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
  size_t done = 0;
  while (done < n) {
    if (stop) return false;
    ssize_t k = recv(fd, into + done, n - done, 0);
    if (k == 0) return false;
    if (k < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    done += size_t(k);
  }
  return true;
}

// Sits between cable A (its next) and cable B (its previous), record by record.
class Proxy {
 public:
  Proxy(uint16_t port, uint16_t to, const NetCable& a, const NetCable& b) : port(port), to(to), a(a), b(b) {}
  ~Proxy() { stop(); }

  // The listener is opened on the caller's thread, so A can connect as soon as this returns.
  void start() {
    listener = open_listener(port);
    ASSERT_GE(listener, 0);
    thread = std::thread([this] { main(); });
  }
  // The thread closes and replaces the listener itself, so it is joined before the listener is
  // touched here. A second call, as from the destructor, finds nothing left to do.
  void stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
    listener = -1;
  }

  uint64_t records_seen() const { return records; }
  // Guards the four records below, which the proxy's thread fills.
  std::mutex mutex;
  std::set<uint64_t> dropped;    // the frames the plan dropped whole
  std::vector<uint64_t> cut;     // the frames cut in two
  std::vector<bool> fell, rose;  // both flags, after each cut / at each link

 private:
  struct Item {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point release;
    bool trickle = false, cut = false;
  };

  void main() {
    while (!stopping) {
      fd_set reads;
      FD_ZERO(&reads);
      FD_SET(listener, &reads);
      // Waits at most 100 ms at a time so that stop is noticed; a bare accept would block until
      // someone connects.
      timeval timeout{0, 100000};
      if (select(listener + 1, &reads, nullptr, nullptr, &timeout) <= 0) continue;
      int from = accept(listener, nullptr, nullptr);
      if (from < 0) continue;
      int into = test::connect_raw(to);
      // session closes into itself, and sets from to -1 when it has closed that too, so the next
      // line does not close a descriptor twice.
      const bool was_cut = into >= 0 && session(from, into);
      if (from >= 0) close(from);
      if (!was_cut) continue;
      // Closed until both flags are seen down, so that their fall shows.
      close(listener);
      bool down = wait_until([&] { return !a.linked_to_next && !b.linked_from_previous; });
      {
        std::lock_guard<std::mutex> lock(mutex);
        fell.push_back(down);
      }
      listener = open_listener(port);
    }
  }

  // One connection from A: true when it ended in a cut (A's side then closed).
  bool session(int& from, int into) {
    // The 8-byte header and the 36 bytes of the greeting, passed on unchanged.
    uint8_t helo[44];
    if (!read_exact(from, helo, sizeof helo, stopping) || !test::send_raw(into, helo)) {
      close(into);
      return false;
    }
    bool up = wait_until([&] { return a.linked_to_next && b.linked_from_previous; });
    {
      std::lock_guard<std::mutex> lock(mutex);
      rose.push_back(up);
    }
    std::mutex items_mutex;
    std::condition_variable items_cv;
    std::deque<Item> items;
    bool done = false;
    // Writing has its own thread so that a delayed or trickled record does not stop the reading
    // from A. One queue keeps the order: a record held back holds back all behind it.
    std::thread writer([&] {
      for (;;) {
        Item item;
        {
          std::unique_lock<std::mutex> lock(items_mutex);
          items_cv.wait(lock, [&] { return done || !items.empty(); });
          // Empty here means done as well, so what was queued before the end is still sent.
          if (items.empty()) break;
          item = std::move(items.front());
          items.pop_front();
        }
        std::this_thread::sleep_until(item.release);
        bool ok = true;
        if (item.trickle) {
          for (uint8_t byte : item.bytes) ok = ok && test::send_raw(into, {&byte, 1});
        } else {
          ok = test::send_raw(into, item.bytes);
        }
        // After the half record the connection to B is closed, which leaves B inside a record
        // whose header promised twice as much.
        if (item.cut || !ok) break;
      }
      close(into);
    });
    auto push = [&](Item item) {
      std::lock_guard<std::mutex> lock(items_mutex);
      items.push_back(std::move(item));
      items_cv.notify_one();
    };

    bool was_cut = false;
    for (;;) {
      std::vector<uint8_t> record(8);
      if (!read_exact(from, record.data(), 8, stopping)) break;
      const uint32_t length = get32(record.data() + 4);
      // Counted once the header is read, across connections, so each cut happens once and not
      // again after the relink.
      const uint64_t k = records++;
      const auto now = std::chrono::steady_clock::now();
      record.resize(8 + length);
      if (!read_exact(from, record.data() + 8, length, stopping)) break;
      uint64_t start = 0;
      // The start is in bytes 12 to 19 of the record, lowest first, so the loop runs from the top
      // byte down. A start of 3,000,000 divided by the stride gives frame 3.
      for (int i = 7; i >= 0; --i) start = start << 8 | record[12 + i];
      if (k == cut_at[0] || k == cut_at[1]) {
        // B gets half of it.
        record.resize(8 + length / 2);
        {
          std::lock_guard<std::mutex> lock(mutex);
          cut.push_back(start / stride);
        }
        push({std::move(record), now, false, true});
        // Reset at once: what A sends on goes nowhere and fails.
        linger reset{1, 0};
        setsockopt(from, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(from);
        from = -1;
        was_cut = true;
        break;
      }
      const unsigned roll = unsigned(plan() % 100);
      Item item{std::move(record), now};
      // 0 to 4 drops the whole record, which B cannot notice since the next one begins cleanly; 5
      // to 9 holds it 1 to 50 ms; 10 to 12 trickles it; the rest pass at once.
      if (roll < 5) {
        std::lock_guard<std::mutex> lock(mutex);
        dropped.insert(start / stride);
        continue;
      }
      if (roll < 10) item.release = now + std::chrono::milliseconds(1 + plan() % 50);
      // Limited to frames of 4,096 bytes, since each byte is a send of its own.
      if (roll >= 10 && roll < 13 && length <= 4096 + 12) item.trickle = true;
      push(std::move(item));
    }
    {
      std::lock_guard<std::mutex> lock(items_mutex);
      done = true;
      items_cv.notify_one();
    }
    // The writer uses the queue, its mutex and done by reference, so it must end before they go
    // out of scope.
    writer.join();
    return was_cut;
  }

  uint16_t port, to;
  const NetCable& a;
  const NetCable& b;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::mt19937_64 plan{41};
  uint64_t records = 0;
};

// Samples a size throughout, keeping the largest.
struct Sampler {
  template <class F>
  explicit Sampler(F sample) : thread([this, sample] {
      while (running) {
        // This thread alone writes largest, so reading and then storing it loses nothing. A peak
        // shorter than the pause between samples can be missed.
        largest = std::max<size_t>(largest, sample());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }) {}
  ~Sampler() { end(); }
  size_t end() {
    running = false;
    if (thread.joinable()) thread.join();
    return largest;
  }
  std::atomic<bool> running{true};
  std::atomic<size_t> largest{0};
  // Declared last, so that running and largest are set before the thread reads them.
  std::thread thread;
};

TEST(NetLoad, ThroughAProxyThatDropsDelaysTricklesAndCuts) {
  test::Collector nothing, got;
  const uint16_t port_a = free_port(), port_b = free_port(), port_proxy = free_port();
  NetCable b(got, "load", port_b, "127.0.0.1", free_port());
  NetCable a(nothing, "load", port_a, "127.0.0.1", port_proxy);
  Proxy proxy(port_proxy, port_b, a, b);
  proxy.start();
  ASSERT_TRUE(b.listen());
  ASSERT_TRUE(a.listen());
  b.start();
  a.start();
  Sampler queue_a([&] { return a.queued(); });

  std::set<uint64_t> refused;  // by A's send
  for (uint64_t n = 0; n < frames_sent; ++n) {
    // Waits for the link and a short queue, so that losses come mainly from the proxy's plan and
    // not from A refusing frames.
    ASSERT_TRUE(wait_until([&] { return a.linked_to_next && a.queued() <= 128; })) << n;
    const uint64_t before = a.dropped_at_send;
    a.send(frame(n));
    if (a.dropped_at_send != before) refused.insert(n);
  }
  // Frames past the plan, until one is through: all before it are in.
  uint64_t tail = frames_sent;
  auto through = [&] {
    std::lock_guard<std::mutex> lock(got.mutex);
    return !got.frames.empty() && got.frames.back().start >= frames_sent * stride;
  };
  ASSERT_TRUE(wait_until([&] {
    // A new number each time, since the proxy may drop these as well.
    a.send(frame(tail++));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return through();
  }));
  EXPECT_LE(queue_a.end(), NetCable::max_queued);
  a.stop();
  b.stop();
  proxy.stop();

  // Byte-identical, with start and duration, in send order, never twice.
  std::vector<bool> arrived(frames_sent);
  int64_t last = -1;
  for (const test::Collector::Got& g : got.taken()) {
    const uint64_t n = g.start / stride;
    ASSERT_EQ(g.start % stride, 0u);
    if (n >= frames_sent) continue;
    // Strictly rising numbers rule out both a repeat and a wrong order; starting from -1 lets
    // frame 0 pass.
    ASSERT_GT(int64_t(n), last) << "out of order or twice";
    last = int64_t(n);
    ASSERT_EQ(g.bytes, frame_bytes(n)) << n;
    ASSERT_EQ(g.duration, fitting_duration(g.bytes.size())) << n;
    if (g.bytes.size() >= 8) {
      EXPECT_EQ(get32(g.bytes.data()), uint32_t(n));
      EXPECT_EQ(get32(g.bytes.data() + 4), crc32(0, g.bytes.data() + 8, g.bytes.size() - 8));
    }
    arrived[n] = true;
  }
  // The missing ones: the proxy's drops, A's refusals, and one unbroken run
  // from each cut frame on.
  std::lock_guard<std::mutex> lock(proxy.mutex);
  ASSERT_EQ(proxy.cut.size(), 2u) << "refused " << refused.size() << ", dropped on break " << a.dropped_on_break
                                  << ", proxy drops " << proxy.dropped.size() << ", arrived " << got.count()
                                  << ", records " << proxy.records_seen();
  // About 5 in 100 are dropped, near 1,000 in all; 500 is asked for, to show that the plan was at
  // work.
  EXPECT_GT(proxy.dropped.size(), frames_sent / 40);
  for (uint64_t n : proxy.dropped) EXPECT_FALSE(arrived[n]) << n;
  for (uint64_t n : refused) EXPECT_FALSE(arrived[n]) << n;
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // first, length
  bool in_run = false;
  for (uint64_t n = 0; n < frames_sent; ++n) {
    // Skipped without touching in_run, so a dropped frame inside a loss does not split it. If 5001
    // is cut, 5002 dropped and 5003 lost, that is one run from 5001 with length 2.
    if (proxy.dropped.count(n) || refused.count(n)) continue;
    if (!arrived[n]) {
      if (!in_run) runs.push_back({n, 0});
      ++runs.back().second;
    }
    in_run = !arrived[n];
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, proxy.cut[0]);
  EXPECT_EQ(runs[1].first, proxy.cut[1]);
  // A bound, not an equality: frames already handed to the connection are lost in the cut without
  // A counting them.
  EXPECT_LE(a.dropped_on_break, runs[0].second + runs[1].second);
  // After each cut both flags fell, and rose again.
  EXPECT_EQ(proxy.fell, std::vector<bool>(2, true));
  // Three links: the first one and one after each of the two cuts.
  EXPECT_EQ(proxy.rose, std::vector<bool>(3, true));
}

// Vectors, then at 0x100: bra.s * (receive never armed).
void start_never_arming(NetBoard837_13404& board) {
  // The 68000 reads its first stack pointer, 0x00008000, and its first program counter,
  // 0x00000100, from address 0, high word first.
  const uint16_t words[] = {0x0000, 0x8000, 0x0000, 0x0100};
  // Each 16-bit word takes four bytes of the host's addresses, so board address 0x100 is written
  // at 0x20000 + 0x200.
  for (unsigned i = 0; i < 4; ++i) board.host_write(0x20000 + i * 4, 2, words[i]);
  board.host_write(0x20000 + 0x100 * 2, 2, 0x60FE);
  board.host_write(0x10000 + 0xC0 * 2, 2, 1);
}

TEST(NetLoad, BoardThatNeverRearmsStaysBounded) {
  auto board = std::make_unique<NetBoard837_13404>();
  start_never_arming(*board);
  NetBoardRunner runner(*board);
  test::Collector nothing;
  const uint16_t port_a = free_port(), port_b = free_port();
  NetCable b(runner, "rearm", port_b, "127.0.0.1", free_port());
  NetCable a(nothing, "rearm", port_a, "127.0.0.1", port_b);
  ASSERT_TRUE(b.listen());
  ASSERT_TRUE(a.listen());
  b.start();
  runner.start();
  a.start();
  // The runner works on the board from its own thread, so the sizes are read under its mutex.
  Sampler held([&] {
    std::lock_guard<std::mutex> lock(runner.mutex());
    return board->held.size();
  });
  Sampler received([&] {
    std::lock_guard<std::mutex> lock(runner.mutex());
    return board->received.size();
  });
  Sampler waiting([&] { return runner.waiting(); });

  constexpr uint64_t flood = 10000;
  const std::vector<uint8_t> bytes(16, 0x3C);
  for (uint64_t n = 0; n < flood; ++n) {
    ASSERT_TRUE(wait_until([&] { return a.linked_to_next && a.queued() <= 128; }));
    a.send(NetFrame{bytes, n * 200, n * 200 + fitting_duration(16)});
  }
  // Every frame is accounted for: refused, waiting, dropped, queued, held or lost.
  auto accounted = [&] {
    std::lock_guard<std::mutex> lock(runner.mutex());
    const NetBoard837_13404::Counters& c = board->counters;
    // c.held counts every frame ever held, those lost since included, so the current size of
    // board->held must not be added. Frames still on their way are in no term, hence the wait for
    // the sum to reach 10,000.
    return a.dropped_at_send + a.dropped_on_break + runner.dropped() + runner.waiting() + c.lost_queue_full +
           board->received.size() + c.held + c.lost_in_reset + c.received;
  };
  EXPECT_TRUE(wait_until([&] { return accounted() == flood; })) << accounted();
  EXPECT_LE(held.end(), NetBoard837_13404::max_frames);
  EXPECT_LE(received.end(), NetBoard837_13404::max_frames);
  EXPECT_LE(waiting.end(), NetBoardRunner::max_arrivals);
  a.stop();
  b.stop();
  // Once the runner has stopped, the board is read without its mutex.
  runner.stop();
  EXPECT_EQ(board->counters.received, 0u);
  EXPECT_EQ(board->counters.held, board->counters.lost_waiting + board->held.size());
  // Shows that the held frames did overflow, so the limits checked above were really reached for.
  EXPECT_GT(board->counters.lost_waiting, 0u);
}

}  // namespace
}  // namespace vesk
