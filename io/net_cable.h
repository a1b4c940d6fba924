// Ring mode's link: a TCP connection to each neighbour of the ring of
// cabinets. The accept thread takes the previous cabinet's "FRAM" records and
// newcomers' "HELO" greetings in one select() loop, so no single peer can hold
// it up; the connect thread keeps a connection to the next cabinet and sends
// the frames the board queues.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/net_link.h"

namespace vesk {

class NetCable final : public NetLink {
 public:
  static constexpr uint32_t cable_version = 2;
  static constexpr uint32_t helo_length = 36;            // 32 bytes of name, the version
  static constexpr uint32_t min_fram_length = 12;        // duration, start
  static constexpr uint32_t max_fram_length = 12 + 65536;
  static constexpr size_t max_queued = 256;
  static constexpr int record_limit_ms = 2000;  // a greeting, or a record once begun, within this
  static constexpr unsigned max_greeting = 8;   // newcomers greeting at a time

  NetCable(NetArrivals& arrivals, std::string game, uint16_t own_port, std::string next_host, uint16_t next_port,
           std::string listen_address = "127.0.0.1");
  NetCable(const NetCable&) = delete;
  NetCable& operator=(const NetCable&) = delete;
  ~NetCable() override;

  // Opens the listening socket on the own port; prints
  // "ERROR: network board: port %u cannot be opened" and answers false when it cannot.
  bool listen();
  // Tells where the cabinets come in and go, starts the accept and connect threads.
  void start();
  // Ends both threads and closes every socket; may be called again.
  void stop();

  // Queued for the connect thread; dropped (and counted) when not linked to
  // the next cabinet or with the queue full.
  void send(NetFrame frame) override;

  size_t queued() const;

  std::atomic<bool> linked_to_next{false};
  std::atomic<bool> linked_from_previous{false};
  // Frames lost here: refused by send, and those taken or left queued when
  // the connection to the next cabinet broke.
  std::atomic<uint64_t> dropped_at_send{0};
  std::atomic<uint64_t> dropped_on_break{0};

 private:
  struct Queued {
    std::vector<uint8_t> bytes;
    uint64_t start, duration;
  };

  void accept_loop();
  void connect_loop();
  int connect_next();
  bool send_all(int fd, const uint8_t* data, size_t size);
  bool wait_stop(int ms);

  NetArrivals& arrivals;
  std::string game;
  uint16_t own_port;
  std::string next_host;
  uint16_t next_port;
  std::string listen_address;
  int listen_fd = -1;

  std::atomic<bool> stopping{false};
  mutable std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<Queued> queue;
  std::thread accept_thread, connect_thread;
};

}  // namespace vesk
