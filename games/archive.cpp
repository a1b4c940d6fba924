#include "games/archive.h"

#include <cstdio>
#include <cstring>

namespace vesk {

Archive::~Archive() = default;

std::unique_ptr<Archive> open_archive(const std::string& path) {
  uint8_t head[6] = {};
  size_t got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  if (got < 4) return nullptr;
  // A local file header, or the end record of an archive with no entries.
  static const uint8_t zip_local[4] = {0x50, 0x4B, 0x03, 0x04};
  static const uint8_t zip_end[4] = {0x50, 0x4B, 0x05, 0x06};
  static const uint8_t seven_zip[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (std::memcmp(head, zip_local, 4) == 0 || std::memcmp(head, zip_end, 4) == 0) return open_zip(path);
  if (got == 6 && std::memcmp(head, seven_zip, 6) == 0) return open_seven_zip(path);
  return nullptr;
}

}  // namespace vesk
