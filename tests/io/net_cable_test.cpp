// The cable against hostile and broken peers on loopback: each case ends with
// the cable still serving a real cabinet.
#include "io/net_cable.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <functional>
#include <memory>
#include <random>

#include "net_test_util.h"

namespace vesk {
namespace {

using test::closed_by_peer;
using test::connect_raw;
using test::fitting_duration;
using test::free_port;
using test::helo_record;
using test::record_header;
using test::send_raw;
using test::wait_until;

// Moves on by one character after each match, so it finds the text anywhere and not just at a
// line's start. Callers end their text with a newline, so a line that goes on further is not
// counted.
size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// The descriptor of this process's socket bound to `local` and connected to
// `peer` (port 0: not connected), or -1.
int find_socket(uint16_t local, uint16_t peer) {
  // Tries each small descriptor number: getsockname fails on a closed one or one that is no
  // socket. Both ends of a loopback connection live in this process, so the order of the two ports
  // tells which end is found.
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in a = {}, b = {};
    socklen_t la = sizeof a, lb = sizeof b;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 || a.sin_family != AF_INET) continue;
    if (ntohs(a.sin_port) != local) continue;
    // getpeername fails on a listening socket, which is how a peer of 0 picks out the listener
    // among sockets that share its local port.
    bool connected = getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) == 0;
    if (peer == 0 ? !connected : connected && ntohs(b.sin_port) == peer) return fd;
  }
  return -1;
}

uint16_t local_port(int fd) {
  sockaddr_in a = {};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

int option(int fd, int level, int name) {
  int v = -1;
  socklen_t l = sizeof v;
  getsockopt(fd, level, name, &v, &l);
  return v;
}

// The cable under test, the real cabinet that comes in as its previous, and
// both output streams captured from the start.
struct Bench {
  // Capturing starts before the cable exists, so its first messages are counted too. With next
  // left at 0 the cable gets a free port as its next cabinet, where nobody is expected to listen.
  explicit Bench(std::string game, std::string listen = "127.0.0.1", uint16_t next = 0)
      : game(std::move(game)), listen(std::move(listen)) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The parameters hide the members of the same names and have been moved from, hence this->
    // here and below.
    port = free_port(this->listen.c_str());
    cable = std::make_unique<NetCable>(got, this->game, port, "127.0.0.1", next ? next : free_port(),
                                       this->listen);
    EXPECT_TRUE(cable->listen());
    cable->start();
  }
  // googletest allows one capture of a stream at a time, so a case that did not end its own must
  // have it ended here, or the next case's capture would abort the run.
  ~Bench() {
    if (capturing) end_capture();
    cable.reset();
    real.reset();
  }

  // A raw previous cabinet that greeted and was taken.
  int greeted_peer() {
    int fd = connect_raw(port, listen.c_str());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(send_raw(fd, helo_record(game, 2)));
    // The greeting is taken on the cable's side some time after the send returns, so the flag has
    // to be waited for. The caller owns the descriptor returned and closes it.
    EXPECT_TRUE(wait_until([&] { return cable->linked_from_previous.load(); }));
    return fd;
  }

  // A real cabinet comes in as the previous, and its frames reach the cable.
  void expect_serves_real() {
    // The real cabinet is made on the first call and kept, so a later call checks that the same
    // one is still served, or comes back.
    if (!real) {
      real_port = free_port();
      real = std::make_unique<NetCable>(real_got, game, real_port, listen, port);
      ASSERT_TRUE(real->listen());
      real->start();
    }
    ASSERT_TRUE(wait_until([&] { return real->linked_to_next && cable->linked_from_previous; }));
    // Each call uses a start not used before, so a frame left from an earlier call cannot satisfy
    // the wait. The first is 0x5EA1001, the second 0x5EA1002.
    const uint64_t start = 0x5EA1000 + ++real_frames;
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    // The same frame is sent again every 20 ms until it shows up, so one lost on the way does not
    // fail the case; the collector may hold it several times.
    ASSERT_TRUE(wait_until([&] {
      real->send(NetFrame{bytes, start, start + fitting_duration(bytes.size())});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return got.has_start(start);
    }));
  }

  void end_capture() {
    // Cleared first so that the destructor does not fetch the streams again: a capture can be
    // fetched just once. What the cables print after this is not in out or err.
    capturing = false;
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }

  std::string game, listen;
  uint16_t port = 0;
  // Declared ahead of the cables that deliver into them, so they are destroyed after them.
  test::Collector got, real_got;
  std::unique_ptr<NetCable> cable;
  uint16_t real_port = 0;
  std::unique_ptr<NetCable> real;
  unsigned real_frames = 0;
  bool capturing = true;
  std::string out, err;
};

// Neither text says which cabinet it was, so the counts below add up raw peers and the real one.
const char gone[] = "network board: the previous cabinet is gone\n";
const char linked[] = "network board: the previous cabinet is linked\n";

// A greeting refused, 20 times over: the error is told once, and nothing links.
void refused_twenty_times(Bench& b, const std::string& name, uint32_t version) {
  for (int i = 0; i < 20; ++i) {
    int fd = connect_raw(b.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_raw(fd, helo_record(name, version)));
    EXPECT_TRUE(closed_by_peer(fd));
    close(fd);
    EXPECT_FALSE(b.cable->linked_from_previous);
  }
  // Run before the capture ends, so that the real cabinet's linked line is in the output counted
  // below.
  b.expect_serves_real();
  b.end_capture();
  const std::string error = "ERROR: network board: the previous cabinet runs " + name + " (cable " +
                            std::to_string(version) + "), this one " + b.game + " (cable 2)\n";
  EXPECT_EQ(count_of(b.err, error), 1u) << b.err;
  EXPECT_EQ(count_of(b.out, linked), 1u) << b.out;  // the real cabinet only
}

// A greeted peer sends `bytes` and is then cut off, told gone.
void cut_off_after(Bench& b, const std::vector<uint8_t>& bytes) {
  int fd = b.greeted_peer();
  ASSERT_TRUE(send_raw(fd, bytes));
  EXPECT_TRUE(closed_by_peer(fd));
  close(fd);
  EXPECT_TRUE(wait_until([&] { return !b.cable->linked_from_previous; }));
  // Checked before the real cabinet sends its frames, while a count above zero could come from the
  // bad record alone.
  EXPECT_EQ(b.got.count(), 0u);
  b.expect_serves_real();
  b.end_capture();
  // The raw peer is linked and then gone; the real cabinet is linked and still there when the
  // capture ends. That makes one gone and two linked.
  EXPECT_EQ(count_of(b.out, gone), 1u) << b.out;
  EXPECT_EQ(count_of(b.out, linked), 2u) << b.out;
}

// The cable's listener bound to `own` (host order) alone: a connection to
// `other` on its port is refused.
void listens_on_alone(Bench& b, uint32_t own, const char* other) {
  // Nothing has connected yet, so the one socket on this port without a peer is the listener.
  int fd = find_socket(b.port, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a = {};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), own);
  EXPECT_EQ(connect_raw(b.port, other), -1);
  b.expect_serves_real();
}

struct Hostile {
  const char* name;
  std::function<void(Bench&)> act;
  const char* listen = "127.0.0.1";
};

// Each row becomes one test, so the names must be unique and fit a C++ identifier. A frame record
// has 12 bytes ahead of its frame of up to 65,536, so the lengths 11 and 65,549 lie one outside
// the range of 12 to 65,548.
const Hostile hostile_peers[] = {
    {"AnotherGame", [](Bench& b) { refused_twenty_times(b, "sgnascar", 2); }},
    {"CableVersion1", [](Bench& b) { refused_twenty_times(b, b.game, 1); }},
    {"GreetingOfAnotherLength",
     [](Bench& b) {
       // A proper greeting's length is 36: one less, one more and none at all are tried. Unlike
       // another game or version, these are refused without a word on stderr.
       for (uint32_t length : {35u, 37u, 0u}) {
         int fd = connect_raw(b.port);
         ASSERT_TRUE(send_raw(fd, helo_record(b.game, 2, length)));
         EXPECT_TRUE(closed_by_peer(fd)) << length;
         close(fd);
       }
       EXPECT_FALSE(b.cable->linked_from_previous);
       b.expect_serves_real();
       b.end_capture();
       EXPECT_EQ(count_of(b.out, linked), 1u);
       EXPECT_EQ(b.err, "");
     }},
    {"TwoSecondsOfSilence",
     [](Bench& b) {
       int fd = connect_raw(b.port);
       EXPECT_TRUE(closed_by_peer(fd));
       close(fd);
       EXPECT_FALSE(b.cable->linked_from_previous);
       b.expect_serves_real();
     }},
    {"FramLength11", [](Bench& b) { cut_off_after(b, record_header("FRAM", 11)); }},
    {"FramLength65549", [](Bench& b) { cut_off_after(b, record_header("FRAM", 65549)); }},
    {"DurationNotFittingItsLength",
     [](Bench& b) {
       std::vector<uint8_t> bytes(10, 0xAA);
       cut_off_after(b, test::fram_record(77, fitting_duration(10) + 8, bytes));
     }},
    {"HalfARecordThenSilence",
     [](Bench& b) {
       std::vector<uint8_t> bytes(100, 0x55);
       std::vector<uint8_t> record = test::fram_record(77, fitting_duration(100), bytes);
       // The header is whole but promises more than follows: of 8 + 12 + 100 bytes, 60 are sent.
       // The peer keeps the connection open, so its end has to come from the cable.
       record.resize(record.size() / 2);
       cut_off_after(b, record);
     }},
    {"AThousandConnectionsOfRandomBytes",
     [](Bench& b) {
       // The fixed seed gives the same thousand connections on every run.
       std::mt19937 rng(13404);
       for (int i = 0; i < 1000; ++i) {
         std::vector<uint8_t> bytes;
         // A third begin as a greeting, a third as a frame, a third as anything.
         if (i % 3 == 0) bytes = record_header("HELO", 36);
         // Lengths from 0 to 69,999 fall on both sides of the largest record allowed, and at most
         // 63 bytes follow.
         if (i % 3 == 1) bytes = record_header("FRAM", uint32_t(rng() % 70000));
         size_t more = rng() % 64;
         for (size_t k = 0; k < more; ++k) bytes.push_back(uint8_t(rng()));
         int fd = connect_raw(b.port);
         ASSERT_GE(fd, 0) << i;
         // The result is left unchecked, since the cable may close before all the bytes are
         // written.
         send_raw(fd, bytes);
         // Ends the stream but keeps the reading side, so the cable sees the end at once instead
         // of waiting out a silence, and closed_by_peer can still watch for its close.
         shutdown(fd, SHUT_WR);
         EXPECT_TRUE(closed_by_peer(fd)) << i;
         close(fd);
       }
       EXPECT_FALSE(b.cable->linked_from_previous);
       EXPECT_EQ(b.got.count(), 0u);
       b.expect_serves_real();
     }},
    {"SilentNewcomerWhileTheLiveCabinetStreams",
     [](Bench& b) {
       b.expect_serves_real();
       std::atomic<bool> streaming{true}, stayed_linked{true};
       std::thread streamer([&] {
         std::vector<uint8_t> bytes(32, 7);
         for (uint64_t start = 1; streaming; ++start) {
           b.real->send(NetFrame{bytes, start, start + fitting_duration(bytes.size())});
           if (!b.cable->linked_from_previous) stayed_linked = false;
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
       });
       int fd = connect_raw(b.port);
       const size_t before = b.got.count();
       // EXPECT, not ASSERT, until the join: an early return would destroy a running std::thread,
       // which ends the whole process, and the thread uses locals by reference.
       EXPECT_TRUE(closed_by_peer(fd));
       const size_t after = b.got.count();
       close(fd);
       streaming = false;
       streamer.join();
       EXPECT_GT(after, before);  // frames came while the newcomer kept silent
       EXPECT_TRUE(stayed_linked);
       b.expect_serves_real();
     }},
    {"ListensOnLoopback", [](Bench& b) { listens_on_alone(b, 0x7F000001u, "127.0.0.2"); }},
    {"ListensOnTheAddressGiven", [](Bench& b) { listens_on_alone(b, 0x7F000002u, "127.0.0.1"); }, "127.0.0.2"},
};

// googletest finds this by the argument's type and prints the name; without it a failing row would
// show as raw bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class NetCableHostile : public testing::TestWithParam<Hostile> {};

TEST_P(NetCableHostile, StillServesARealCabinet) {
  Bench b(std::string("hostile") + GetParam().name, GetParam().listen);
  GetParam().act(b);
}

INSTANTIATE_TEST_SUITE_P(Peers, NetCableHostile, testing::ValuesIn(hostile_peers),
                         [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

TEST(NetCable, KeepaliveOnBothConnections) {
  // The next cabinet is a raw listener here.
  const uint16_t next = free_port();
  // The listener is open before the cable starts, so its first try to reach the next cabinet can
  // succeed and accept below does not wait for a retry.
  int listener = test::listen_raw(next);
  ASSERT_GE(listener, 0);
  Bench b("keepalive", "127.0.0.1", next);
  int to_next = accept(listener, nullptr, nullptr);
  ASSERT_GE(to_next, 0);
  int previous = b.greeted_peer();

  sockaddr_in peer = {};
  socklen_t l = sizeof peer;
  getpeername(to_next, reinterpret_cast<sockaddr*>(&peer), &l);
  // Both are the cable's own ends. The first has the cable's port locally and the raw peer's port
  // remotely; the second has the port that accept saw as its peer locally, and next remotely.
  const int fds[] = {find_socket(b.port, local_port(previous)), find_socket(ntohs(peer.sin_port), next)};
  for (int fd : fds) {
    ASSERT_GE(fd, 0);
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_LE(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    // With at most 5 seconds idle and 5 more for all the probes together, a peer that vanished is
    // noticed within about 10 seconds.
    EXPECT_LE(option(fd, IPPROTO_TCP, TCP_KEEPINTVL) * option(fd, IPPROTO_TCP, TCP_KEEPCNT), 5);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  }
  // The raw previous is still open here, so this also asks that a newcomer be served while an
  // older connection stands.
  b.expect_serves_real();
  close(previous);
  close(to_next);
  close(listener);
}

TEST(NetCable, NoNextCabinetWaitsTellingItOnceThenLinks) {
  testing::internal::CaptureStdout();
  test::Collector nothing, got;
  const uint16_t port = free_port(), next = free_port();
  NetCable cable(nothing, "nonext", port, "127.0.0.1", next);
  ASSERT_TRUE(cable.listen());
  cable.start();
  // Six tries or more; every frame meanwhile is dropped and counted.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  uint64_t sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    cable.send(NetFrame{{1, 2}, sent, sent + 32});
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(cable.linked_to_next);
  // Exact, not a bound: every frame sent without a next cabinet is counted as dropped, and none is
  // left queued to come out late once a link is made.
  EXPECT_EQ(cable.dropped_at_send, sent);
  EXPECT_EQ(cable.queued(), 0u);

  // Opens the very port the first cable has been trying, under the same game name, so the link
  // must come from the cable's own retries.
  NetCable later(got, "nonext", next, "127.0.0.1", free_port());
  ASSERT_TRUE(later.listen());
  later.start();
  ASSERT_TRUE(wait_until([&] { return cable.linked_to_next && later.linked_from_previous; }));
  ASSERT_TRUE(wait_until([&] {
    cable.send(NetFrame{{9}, 1000, 1024});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return got.has_start(1000);
  }));
  // Both cables are stopped before the capture is fetched, so none of their messages can come
  // after it.
  cable.stop();
  later.stop();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string waiting = "network board: waiting for the next cabinet at 127.0.0.1:" + std::to_string(next) + "\n";
  EXPECT_EQ(count_of(out, waiting), 1u) << out;
  EXPECT_EQ(count_of(out, "network board: linked to the next cabinet at 127.0.0.1:" + std::to_string(next) + "\n"),
            1u)
      << out;
}

TEST(NetCable, PortAlreadyTaken) {
  // The port the system hands out, held from the start: no other test can
  // take it between its choice and the cable's try.
  int taken = test::listen_raw(0);
  ASSERT_GE(taken, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const uint16_t port = ntohs(bound.sin_port);
  testing::internal::CaptureStderr();
  test::Collector nothing;
  NetCable cable(nothing, "taken", port, "127.0.0.1", free_port());
  EXPECT_FALSE(cable.listen());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: network board: port " + std::to_string(port) + " cannot be opened\n");
  close(taken);
}

TEST(NetCable, EndJoinsWithPeersStuckInARecord) {
  // The next cabinet takes the connection and reads nothing; the previous one
  // stops inside a record.
  const uint16_t next = free_port();
  int listener = test::listen_raw(next);
  ASSERT_GE(listener, 0);
  // Held by pointer so that the bench can be destroyed before the raw sockets are closed: the
  // cable has to end while both peers are still stuck.
  auto b = std::make_unique<Bench>("stuck", "127.0.0.1", next);
  int to_next = accept(listener, nullptr, nullptr);
  ASSERT_TRUE(wait_until([&] { return b->cable->linked_to_next.load(); }));
  int previous = b->greeted_peer();
  std::vector<uint8_t> half = test::fram_record(1, fitting_duration(1000), std::vector<uint8_t>(1000));
  half.resize(500);
  ASSERT_TRUE(send_raw(previous, half));
  // 64 frames of 65,536 bytes make 4 MiB for a peer that reads nothing, so sending can back up
  // with a record partly written.
  for (int i = 0; i < 64; ++i) b->cable->send(NetFrame{std::vector<uint8_t>(65536), 0, fitting_duration(65536)});

  std::atomic<bool> ended{false};
  const auto begun = std::chrono::steady_clock::now();
  // Stopped on its own thread so that the wait below can tell a slow end from one in time. That
  // check is an EXPECT because the thread must be joined either way.
  std::thread ender([&] {
    b->cable->stop();
    ended = true;
  });
  EXPECT_TRUE(wait_until([&] { return ended.load(); }));
  ender.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  RecordProperty("end_seconds", std::to_string(seconds));
  b.reset();
  close(previous);
  close(to_next);
  close(listener);
}

}  // namespace
}  // namespace vesk
