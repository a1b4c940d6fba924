/*
 * Carries a network board's frames around a ring of cabinets over TCP, with one thread for the
 * incoming connection and one for the outgoing. send() puts a frame on a locked queue;
 * connect_loop() takes the queue whole and writes each frame as one record; the receiving
 * cabinet's accept_loop() reads, checks and passes it to arrivals.arrived() on its own thread. A
 * connection counts as the previous cabinet only after a greeting with the same name and cable
 * version. listen() must come before start(), since the accept thread reads listen_fd without a
 * lock. Frames are dropped and counted, never sent again, when the link is missing or breaks.
 */
#include "io/net_cable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "common/tell_once.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01. Both
// ends of the cable rely on this.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
// Undoes put32: starting at the highest byte, each step shifts the value up and adds the next
// lower one.
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The name a greeting carries: at most 31 characters.
std::string cut_name(const std::string& name) { return name.substr(0, std::min<size_t>(name.find('\0'), 31)); }

// Keepalive with short times, so that a cabinet gone without closing (its
// host off, its cable pulled) is found gone within seconds; no Nagle delay.
void set_link_options(int fd) {
  // A silent link is probed after 2 s, then each second; three probes without an answer end it, so
  // about 5 s in all.
  int on = 1, idle = 2, interval = 1, count = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// A wake time already past becomes zero, so select() only polls; it would refuse a negative time.
// 1.5 s becomes {1, 500000}.
timeval to_timeval(Clock::duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::max(d, Clock::duration::zero())).count();
  return timeval{time_t(us / 1000000), suseconds_t(us % 1000000)};
}

// One connection's record on its way in: the 8-byte header, then the body.
struct Peer {
  // -1 means no connection. Nothing closes the descriptor when a Peer is destroyed, so its owner
  // must call close_fd(), or set this to -1 after handing it on.
  int fd = -1;
  uint8_t header[8] = {};
  std::vector<uint8_t> body;
  size_t have = 0;              // bytes of the present record so far
  Clock::time_point deadline;   // for the whole record (a newcomer: for its greeting)

  // Has a meaning only once all 8 header bytes are in.
  uint32_t length() const { return get32(header + 4); }
  bool tag(const char* t) const { return std::memcmp(header, t, 4) == 0; }
  void close_fd() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    have = 0;
  }
};

// more: the bytes ran out before the record was whole, call again later. record: header and body
// are complete. failed: closed, broken, or the header was refused.
enum class Read { more, record, failed };

// Reads what is there of the present record without waiting. `header_ok`
// judges a header as soon as it is whole; the body is read to its length.
template <class HeaderOk>
Read read_record(Peer& p, Clock::time_point now, HeaderOk header_ok, bool deadline_from_first_byte) {
  // Each pass asks only for what the header or the body still lacks, so bytes of the following
  // record stay in the socket.
  for (;;) {
    uint8_t* into;
    size_t want;
    if (p.have < 8) {
      into = p.header + p.have;
      want = 8 - p.have;
    } else {
      into = p.body.data() + (p.have - 8);
      want = p.body.size() - (p.have - 8);
    }
    ssize_t n = recv(p.fd, into, want, MSG_DONTWAIT);
    // want is at least 1 here, so 0 can only mean the other side closed. This holds because a
    // complete record returns below and the caller sets have to 0 before reading on.
    if (n == 0) return Read::failed;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Read::more : Read::failed;
    // An idle link has no deadline; the clock starts with a record's first byte. Newcomers pass
    // false, as theirs runs from the moment they were accepted.
    if (p.have == 0 && deadline_from_first_byte) p.deadline = now + milliseconds(NetCable::record_limit_ms);
    p.have += size_t(n);
    // True once per record, when the header has just been completed. header_ok must bound the
    // length before the resize, because the number comes from the other side.
    if (p.have == 8) {
      if (!header_ok(p)) return Read::failed;
      p.body.resize(p.length());
    }
    if (p.have >= 8 && p.have == 8 + p.body.size()) return Read::record;
  }
}

// A greeting's name as it may be shown: bytes outside printable ASCII become '?'.
std::string shown(std::string name) {
  // Works for signed and unsigned char: a byte such as 0xE9 is either negative, so below 0x20, or
  // above 0x7E.
  for (char& c : name)
    if (c < 0x20 || c > 0x7E) c = '?';
  return name;
}

}  // namespace

NetCable::NetCable(NetArrivals& arrivals, std::string game, uint16_t own_port, std::string next_host,
                   uint16_t next_port, std::string listen_address)
    : arrivals(arrivals),
      game(std::move(game)),
      own_port(own_port),
      next_host(std::move(next_host)),
      next_port(next_port),
      listen_address(std::move(listen_address)) {}

// The threads use this object, and destroying a std::thread that is still joinable ends the
// program, so both are joined first.
NetCable::~NetCable() { stop(); }

bool NetCable::listen() {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(own_port);
  // Non-blocking, so that accept_loop() can take connections until none is left without getting
  // stuck in accept4().
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  // The chain ends at the first step that fails. inet_pton() takes only a numeric IPv4 address,
  // not a host name. SO_REUSEADDR lets a restarted program bind while old connections on the port
  // are still in TIME_WAIT.
  bool ok = fd >= 0 && inet_pton(AF_INET, listen_address.c_str(), &address.sin_addr) == 1 &&
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0;
  if (!ok) {
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "ERROR: network board: port %u cannot be opened\n", unsigned(own_port));
    return false;
  }
  listen_fd = fd;
  return true;
}

void NetCable::start() {
  std::printf("network board: the previous cabinet comes in on port %u, the next is %s:%u\n", unsigned(own_port),
              next_host.c_str(), unsigned(next_port));
  accept_thread = std::thread([this] { accept_loop(); });
  connect_thread = std::thread([this] { connect_loop(); });
}

void NetCable::stop() {
  {
    // The flag changes under the mutex that the waiters hold while testing it; otherwise a thread
    // could test it, miss the notify and sleep out its full time.
    std::lock_guard<std::mutex> lock(queue_mutex);
    stopping = true;
  }
  queue_cv.notify_all();
  // joinable() is false after the first call or when start() never ran, which makes a repeated
  // stop() harmless. The listening socket is closed only when the accept thread can no longer use
  // it.
  if (accept_thread.joinable()) accept_thread.join();
  if (connect_thread.joinable()) connect_thread.join();
  if (listen_fd >= 0) ::close(listen_fd);
  listen_fd = -1;
}

// Never waits for the network. The link flag is read before the lock is taken, so a frame can
// still slip in as the link breaks; connect_loop() counts it as dropped when it next links.
void NetCable::send(NetFrame frame) {
  if (linked_to_next) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (queue.size() < max_queued) {
      queue.push_back({std::move(frame.bytes), frame.start, frame.end - frame.start});
      queue_cv.notify_one();
      return;
    }
  }
  // Reached both without a link and with a full queue.
  ++dropped_at_send;
}

size_t NetCable::queued() const {
  std::lock_guard<std::mutex> lock(queue_mutex);
  return queue.size();
}

// Sleeps up to ms but wakes at once on stop(); true means that stopping was set.
bool NetCable::wait_stop(int ms) {
  std::unique_lock<std::mutex> lock(queue_mutex);
  return queue_cv.wait_for(lock, milliseconds(ms), [this] { return stopping.load(); });
}

// ---- the previous cabinet ----

void NetCable::accept_loop() {
  Peer previous;
  std::vector<Peer> newcomers;
  // Cut in the same way as the name in a greeting, so that a name over 31 characters still
  // compares equal.
  const std::string own_name = cut_name(game);

  auto drop_previous = [&] {
    previous.close_fd();
    linked_from_previous = false;
    if (!stopping) std::printf("network board: the previous cabinet is gone\n");
  };

  while (!stopping) {
    fd_set reads;
    FD_ZERO(&reads);
    // With nothing to watch, select() gets 0 descriptors and serves as a plain sleep.
    int top = -1;
    auto watch = [&](int fd) {
      FD_SET(fd, &reads);
      top = std::max(top, fd);
    };
    Clock::time_point now = Clock::now();
    // At most 100 ms, so that stopping is seen soon; an earlier deadline shortens it.
    Clock::time_point wake = now + milliseconds(100);
    // With all 8 places taken the listening socket is left out, as a waiting connection would make
    // every select() return at once.
    if (listen_fd >= 0 && newcomers.size() < max_greeting) watch(listen_fd);
    if (previous.fd >= 0) {
      watch(previous.fd);
      if (previous.have > 0) wake = std::min(wake, previous.deadline);
    }
    for (const Peer& p : newcomers) {
      watch(p.fd);
      wake = std::min(wake, p.deadline);
    }
    timeval timeout = to_timeval(wake - now);
    int ready = select(top + 1, &reads, nullptr, nullptr, &timeout);
    if (ready < 0) {
      // The sets can't be used after an error, so the pass is given up; the pause keeps a lasting
      // error from spinning the thread.
      if (errno != EINTR) wait_stop(100);
      continue;
    }
    now = Clock::now();

    // The previous cabinet's records, as their bytes come.
    if (previous.fd >= 0) {
      bool failed = false;
      if (FD_ISSET(previous.fd, &reads)) {
        auto header_ok = [](const Peer& p) {
          return p.tag("FRAM") && p.length() >= min_fram_length && p.length() <= max_fram_length;
        };
        // At most 64 records a pass, so a busy previous cabinet can't shut out the newcomers. What
        // is left makes the next select() return at once.
        for (int records = 0; records < 64 && !failed; ++records) {
          Read r = read_record(previous, now, header_ok, true);
          if (r == Read::more) break;
          if (r == Read::failed) {
            failed = true;
            break;
          }
          // Makes the next read begin a new header; the body keeps this record's bytes until then.
          previous.have = 0;
          // The body holds the duration at 0, the start at 4 and the frame from 12 on. header_ok
          // has made sure of at least 12 bytes, so n can't wrap below zero.
          uint32_t duration = get32(previous.body.data());
          uint64_t start = get64(previous.body.data() + 4);
          size_t n = previous.body.size() - 12;
          // Every sender's controller takes 8 cycles a byte and 16 more: any
          // other duration would push every later due time out.
          if (duration != 8 * n + 16) {
            failed = true;
            break;
          }
          // The span points into previous.body, which the next record overwrites, so the receiver
          // must copy what it wants to keep.
          arrivals.arrived(std::span<const uint8_t>(previous.body.data() + 12, n), start, duration);
        }
      }
      if (!failed && previous.have > 0 && now >= previous.deadline) failed = true;
      if (failed) drop_previous();
    }

    // Newcomers' greetings.
    for (size_t i = newcomers.size(); i-- > 0;) {
      Peer& p = newcomers[i];
      Read r = Read::more;
      if (FD_ISSET(p.fd, &reads)) {
        auto header_ok = [](const Peer& q) { return q.tag("HELO") && q.length() == helo_length; };
        r = read_record(p, now, header_ok, false);
      }
      // Only an unfinished greeting still in time stays. A judged, failed or late one goes on to
      // be closed and erased below.
      if (r == Read::more && now < p.deadline) continue;
      if (r == Read::record) {
        std::string name(reinterpret_cast<const char*>(p.body.data()), 32);
        name = cut_name(name);
        uint32_t version = get32(p.body.data() + 32);
        if (version == cable_version && name == own_name) {
          // A newcomer with a good greeting replaces the present link, even one not yet found
          // dead; closing also clears a half-read record.
          previous.close_fd();
          previous.fd = p.fd;
          // The descriptor has moved to previous, so the close_fd() below must not find it here.
          p.fd = -1;
          linked_from_previous = true;
          std::printf("network board: the previous cabinet is linked\n");
        } else {
          print_once(stderr, "ERROR: network board: the previous cabinet runs %s (cable %u), this one %s (cable %u)\n",
                     shown(name).c_str(), unsigned(version), own_name.c_str(), unsigned(cable_version));
        }
      }
      p.close_fd();
      newcomers.erase(newcomers.begin() + ptrdiff_t(i));
    }

    // New connections: each has 2 s to greet.
    if (listen_fd >= 0 && FD_ISSET(listen_fd, &reads)) {
      while (newcomers.size() < max_greeting) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // FD_SET() on such a descriptor would write outside the fd_set.
        if (fd >= FD_SETSIZE) {
          ::close(fd);
          continue;
        }
        set_link_options(fd);
        Peer p;
        p.fd = fd;
        p.deadline = now + milliseconds(record_limit_ms);
        newcomers.push_back(std::move(p));
      }
    }
  }
  for (Peer& p : newcomers) p.close_fd();
  previous.close_fd();
  linked_from_previous = false;
}

// ---- the next cabinet ----

bool NetCable::send_all(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  Clock::time_point progress = Clock::now();
  while (done < size) {
    if (stopping) return false;
    // MSG_NOSIGNAL turns a write to a broken connection into an error instead of a SIGPIPE, which
    // would by default end the program.
    ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      // The limit runs from the last bytes taken, not from the beginning, so a slow but moving
      // transfer may last longer than 2 s.
      progress = Clock::now();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // A next cabinet that takes nothing for as long as a record may take is stuck.
      if (Clock::now() - progress > milliseconds(record_limit_ms)) return false;
      fd_set writes;
      FD_ZERO(&writes);
      FD_SET(fd, &writes);
      timeval timeout{0, 100000};
      select(fd + 1, nullptr, &writes, nullptr, &timeout);
      continue;
    }
    return false;
  }
  return true;
}

// Answers a socket that is connected and has its greeting sent, which the caller must close, or
// -1. Only the first address found is tried.
int NetCable::connect_next() {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(next_port);
  if (getaddrinfo(next_host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && fd < FD_SETSIZE;
  if (ok && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    // On a non-blocking socket this is the normal answer: the connection is still being made.
    ok = errno == EINPROGRESS;
    // At most 1 s for the connection, looking at the stop flag between steps.
    bool connected = false;
    for (int step = 0; ok && !connected && step < 10 && !stopping; ++step) {
      fd_set writes;
      FD_ZERO(&writes);
      FD_SET(fd, &writes);
      timeval timeout{0, 100000};
      int ready = select(fd + 1, nullptr, &writes, nullptr, &timeout);
      if (ready < 0 && errno != EINTR) ok = false;
      if (ready > 0) {
        // A socket also turns writable when its connection fails; SO_ERROR tells the two apart.
        int error = 0;
        socklen_t length = sizeof error;
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        connected = ok;
      }
    }
    ok = ok && connected;
  }
  freeaddrinfo(found);
  if (ok) {
    set_link_options(fd);
    // The rest of the array is zero, and the name has at most 31 characters, so its 32-byte field
    // always ends in a zero. The version follows at byte 40, 44 bytes in all.
    uint8_t helo[8 + helo_length] = {'H', 'E', 'L', 'O'};
    put32(helo + 4, helo_length);
    std::string name = cut_name(game);
    std::memcpy(helo + 8, name.data(), name.size());
    put32(helo + 8 + 32, cable_version);
    ok = send_all(fd, helo, sizeof helo);
  }
  if (!ok && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

void NetCable::connect_loop() {
  std::vector<uint8_t> record;
  while (!stopping) {
    linked_to_next = false;
    int fd = connect_next();
    if (fd < 0) {
      if (stopping) break;
      print_once(stdout, "network board: waiting for the next cabinet at %s:%u\n", next_host.c_str(),
                 unsigned(next_port));
      wait_stop(500);
      continue;
    }
    {
      // Frames queued before this link are stale.
      std::lock_guard<std::mutex> lock(queue_mutex);
      // Cleared and linked under one lock, so a frame that send() queues after this belongs to the
      // new link.
      dropped_on_break += queue.size();
      queue.clear();
      linked_to_next = true;
    }
    print_once(stdout, "network board: linked to the next cabinet at %s:%u\n", next_host.c_str(),
               unsigned(next_port));

    bool failed = false;
    while (!stopping && !failed) {
      std::deque<Queued> taken;
      {
        // Swapping out the whole queue keeps the lock short: send() never waits for the network.
        // The 100 ms limit lets an idle link reach the check for a closed connection below.
        std::unique_lock<std::mutex> lock(queue_mutex);
        if (queue.empty())
          queue_cv.wait_for(lock, milliseconds(100), [this] { return !queue.empty() || stopping.load(); });
        taken.swap(queue);
      }
      for (size_t i = 0; i < taken.size(); ++i) {
        const Queued& f = taken[i];
        // A 100-byte frame gives a record of 120 bytes: length field 112, duration 816, the start,
        // then the frame from byte 20.
        record.resize(8 + 12 + f.bytes.size());
        std::memcpy(record.data(), "FRAM", 4);
        put32(record.data() + 4, uint32_t(12 + f.bytes.size()));
        put32(record.data() + 8, uint32_t(f.duration));
        put64(record.data() + 12, f.start);
        if (!f.bytes.empty()) std::memcpy(record.data() + 20, f.bytes.data(), f.bytes.size());
        if (!send_all(fd, record.data(), record.size())) {
          // The frame that failed and those behind it are lost: with 5 taken and a failure at i =
          // 2, that is 3.
          dropped_on_break += taken.size() - i;
          failed = true;
          break;
        }
      }
      if (failed || !taken.empty() || stopping) continue;
      // The next cabinet never sends: a readable socket is one it closed.
      fd_set reads;
      FD_ZERO(&reads);
      FD_SET(fd, &reads);
      timeval timeout{0, 0};
      if (select(fd + 1, &reads, nullptr, nullptr, &timeout) > 0) {
        uint8_t scrap[256];
        ssize_t n = recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
        // Only a close or a real error ends the link; bytes that do arrive are thrown away.
        failed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      }
    }
    // Cleared before the close, so that send() begins refusing frames.
    linked_to_next = false;
    ::close(fd);
    if (failed && !stopping) print_once(stdout, "network board: the next cabinet is gone\n");
  }
  linked_to_next = false;
}

}  // namespace vesk
