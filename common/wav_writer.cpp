/*
 * Streams 16-bit PCM samples into a WAV file. A non-empty write appends its samples, rewrites the
 * header at the start with the new length, then returns to the end, so the destructor only closes
 * the file. When the open fails, later calls do nothing.
 */
#include "common/wav_writer.h"

#include <cstring>

namespace vesk {

namespace {
void put16(uint8_t* at, uint16_t v) {
  at[0] = v & 0xFF;
  at[1] = v >> 8;
}
void put32(uint8_t* at, uint32_t v) {
  put16(at, v & 0xFFFF);
  put16(at + 2, v >> 16);
}
}  // namespace

WavWriter::WavWriter(const char* path, uint32_t rate, uint16_t channels) : rate(rate), channels(channels) {
  file = fopen(path, "wb");
  if (file) write_header();
}

WavWriter::~WavWriter() {
  if (file) fclose(file);
}

void WavWriter::write_header() {
  if (!file) return;
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36, plus the samples.
  put32(h + 4, data_bytes + 36);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, channels);
  put32(h + 24, rate);
  put32(h + 28, rate * channels * 2);
  put16(h + 32, channels * 2);
  put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
  fseek(file, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, file);
}

void WavWriter::write(const int16_t* samples, size_t count) {
  if (count == 0 || !file) return;
  uint8_t block[4096];
  size_t filled = 0;
  for (size_t i = 0; i < count; ++i) {
    put16(block + filled, static_cast<uint16_t>(samples[i]));
    filled += 2;
    if (filled == sizeof block) {
      fwrite(block, 1, filled, file);
      filled = 0;
    }
  }
  if (filled) fwrite(block, 1, filled, file);
  data_bytes += static_cast<uint32_t>(count * 2);
  write_header();
  // The header rewrite left the position at byte 44, where the next samples would overwrite old
  // ones.
  fseek(file, 0, SEEK_END);
}

}  // namespace vesk
