// What travels between the network boards of a ring of cabinets: frames with
// their times in the sender's board time (68000 cycles at 10 MHz).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

struct NetFrame {
  std::vector<uint8_t> bytes;
  uint64_t start = 0;  // when its sending starts
  uint64_t end = 0;    // when it ends
};

// Where a board's sent frames go.
class NetLink {
 public:
  virtual ~NetLink() = default;
  virtual void send(NetFrame frame) = 0;
};

// Where frames received from the previous cabinet go.
class NetArrivals {
 public:
  virtual ~NetArrivals() = default;
  virtual void arrived(std::span<const uint8_t> bytes, uint64_t start, uint64_t duration) = 0;
};

}  // namespace vesk
