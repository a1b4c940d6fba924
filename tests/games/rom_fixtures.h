// Stand-ins for a set's ROM files: files of the list's names and sizes whose
// bytes are our own (a marker, zeros or a pattern) with the last four bytes
// chosen so that the file's CRC-32 is the list's. An archive then takes them
// by CRC, a loose file raises no "another dump" line, and a file of zeros
// costs no disk (it is written sparse).
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// The four bytes that, appended to bytes whose CRC-32 is `crc`, make the CRC
// `target`. Each byte step of the register is (r >> 8) ^ T[index]; the top
// byte of T[index] is different for every index, so the four indices can be
// read back from the wanted register, and the bytes follow from them.
inline std::array<uint8_t, 4> crc_patch(uint32_t crc, uint32_t target) {
  uint32_t table[256];
  uint8_t index_of_top[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
    index_of_top[c >> 24] = uint8_t(i);
  }
  uint32_t v = ~target;
  uint8_t index[4];
  for (int k = 3; k >= 0; --k) {
    const int shift = 8 * (3 - k);
    index[k] = index_of_top[(v >> (24 - shift)) & 0xFF];
    v ^= table[index[k]] >> shift;
  }
  std::array<uint8_t, 4> patch;
  uint32_t r = ~crc;
  for (int k = 0; k < 4; ++k) {
    patch[k] = uint8_t((index[k] ^ r) & 0xFF);
    r = (r >> 8) ^ table[index[k]];
  }
  return patch;
}

// One ROM file: `head` at its start, zeros, and the CRC patch at its end.
struct FakeChip {
  std::string name;
  uint64_t size = 0;  // at least head.size() + 4
  uint32_t crc = 0;
  std::vector<uint8_t> head;

  // The bytes other than zero, as (offset, byte).
  std::vector<std::pair<uint64_t, uint8_t>> marks() const {
    std::vector<std::pair<uint64_t, uint8_t>> out;
    for (size_t i = 0; i < head.size(); ++i) out.push_back({i, head[i]});
    const auto p = patch();
    for (size_t i = 0; i < 4; ++i) out.push_back({size - 4 + i, p[i]});
    return out;
  }

  std::array<uint8_t, 4> patch() const {
    uLong c = ::crc32(0L, head.data(), uInt(head.size()));
    static const std::vector<uint8_t> zeros(1u << 20);
    for (uint64_t left = size - 4 - head.size(); left;) {
      const uint64_t n = left < zeros.size() ? left : zeros.size();
      c = ::crc32(c, zeros.data(), uInt(n));
      left -= n;
    }
    return crc_patch(uint32_t(c), crc);
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(size);
    for (const auto& [at, value] : marks()) b[at] = value;
    return b;
  }

  // Written sparse: only the head and the patch reach the disk.
  bool write(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    for (const auto& [at, value] : marks()) ok = ok && ::pwrite(fd, &value, 1, off_t(at)) == 1;
    return ::close(fd) == 0 && ok;
  }
};

}  // namespace vesk::test
