// A 16-bit PCM WAV file of a board's sound. The header is rewritten after every
// block, so the file is complete and playable whenever the process stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vesk {

class WavWriter {
 public:
  WavWriter(const char* path, uint32_t rate, uint16_t channels);
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  // count: 16-bit samples of all channels together, not frames.
  void write(const int16_t* samples, size_t count);
  void write_header();

  FILE* file = nullptr;
  uint32_t rate;
  uint16_t channels;
  uint32_t data_bytes = 0;
};

}  // namespace vesk
