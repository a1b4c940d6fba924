// The save-state item stream: each item a u32 length in host order, then its bytes.
// Items carry no tag; the reader knows their order and sizes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vesk {

// Every board's state file begins with this line, "vesk state 00000010\n",
// zero-filled to 32 bytes; it is written and compared as plain bytes.
constexpr uint32_t state_header_size = 32;
void state_header(uint8_t out[state_header_size]);

class StateStream {
 public:
  enum Mode : uint32_t { writing = 0, reading = 1 };

  StateStream() = default;
  StateStream(FILE* file, Mode mode) : file(file), mode(mode) {}
  StateStream(const StateStream&) = delete;
  StateStream& operator=(const StateStream&) = delete;
  ~StateStream();

  bool write(const void* data, uint32_t size);
  // Fails with a message, the buffer untouched, when the stored item has another length.
  bool read(void* buffer, uint32_t size);
  // The next item's length without consuming it; 0 at the end or on an error.
  uint32_t next_size();
  bool skip();

  FILE* file = nullptr;
  Mode mode = writing;
};

}  // namespace vesk
