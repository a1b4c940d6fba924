// What the drawing tests read back, without a graphics API.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::test {

// A temporary folder that goes with the test.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    char name[] = "/tmp/vesk-drawing-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Rgba& c) {
  return o << "(" << int(c.r) << " " << int(c.g) << " " << int(c.b) << " " << int(c.a) << ")";
}

// A picture read back whole; rows bottom first, as OpenGL keeps them (the
// Vulkan drawing's pictures hold their rows in the same order).
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  Rgba at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

}  // namespace vesk::test
