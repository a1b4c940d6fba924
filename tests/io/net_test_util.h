// Loopback helpers of the cable tests: free ports, raw peers that speak (or
// break) the records, waits for a condition under a 10 s ceiling, and a
// collector of arrived frames.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "io/net_link.h"

namespace vesk::test {

constexpr int ceiling_ms = 10000;

// Waits until `done()` holds; false when the ceiling passed first.
template <class Done>
bool wait_until(Done done, int limit_ms = ceiling_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline sockaddr_in loopback(uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A port nobody listens on, below the range the kernel picks local ports of
// outgoing connections from (so no connection of ours can take it meanwhile,
// nor connect to itself on it).
inline uint16_t free_port(const char* address = "127.0.0.1") {
  static std::atomic<unsigned> probe{unsigned(getpid()) * 7919u};
  for (;;) {
    uint16_t port = uint16_t(20000 + (probe += 97) % 12000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(port, address);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (free) return port;
  }
}

// A raw listener on loopback `port` (a backlog of 1), -1 when it cannot bind
// or listen.
inline int listen_raw(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A blocking connection, -1 when refused.
inline int connect_raw(uint16_t port, const char* address = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port, address);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool send_raw(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline void put64(std::vector<uint8_t>& v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

inline std::vector<uint8_t> record_header(const char* tag, uint32_t length) {
  std::vector<uint8_t> v(tag, tag + 4);
  put32(v, length);
  return v;
}

// A greeting of `length` bytes of body: the name in 32, then the version.
inline std::vector<uint8_t> helo_record(const std::string& name, uint32_t version, uint32_t length = 36) {
  std::vector<uint8_t> v = record_header("HELO", length);
  std::vector<uint8_t> body(32, 0);
  std::memcpy(body.data(), name.data(), std::min<size_t>(name.size(), 32));
  put32(body, version);
  body.resize(length);
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

inline std::vector<uint8_t> fram_record(uint64_t start, uint32_t duration, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> v = record_header("FRAM", uint32_t(12 + bytes.size()));
  put32(v, duration);
  put64(v, start);
  v.insert(v.end(), bytes.begin(), bytes.end());
  return v;
}

inline uint32_t fitting_duration(size_t n) { return uint32_t(8 * n + 16); }

// True once the other side has closed the connection (a read gives 0 or an error).
inline bool closed_by_peer(int fd, int limit_ms = ceiling_ms) {
  timeval step{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  uint8_t scrap[4096];
  while (std::chrono::steady_clock::now() < end) {
    ssize_t n = recv(fd, scrap, sizeof scrap, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
  }
  return false;
}

// Every frame handed in, in order.
struct Collector final : NetArrivals {
  struct Got {
    std::vector<uint8_t> bytes;
    uint64_t start, duration;
  };
  void arrived(std::span<const uint8_t> bytes, uint64_t start, uint64_t duration) override {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), start, duration});
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
  bool has_start(uint64_t start) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Got& g : frames)
      if (g.start == start) return true;
    return false;
  }
  std::vector<Got> taken() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  mutable std::mutex mutex;
  std::vector<Got> frames;
};

}  // namespace vesk::test
