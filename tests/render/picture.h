// What the drawing tests read back, without a graphics API.
#pragma once

#include <cmath>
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

// How a white triangle drawn at a scale covers the picture: the pixels whose
// hardware pixel centre is in the triangle (left and low edges taken in) should
// be drawn and no others. Counts the pixels over `width` by `height` hardware
// pixels that disagree, and those drawn.
struct Coverage {
  int wrong = 0, drawn = 0;
};
inline Coverage triangle_coverage(const Picture& p, const float (&c)[3][2], uint32_t scale, uint32_t width,
                                  uint32_t height) {
  auto inside = [&](float px, float py) {
    float area = (c[1][0] - c[0][0]) * (c[2][1] - c[0][1]) - (c[1][1] - c[0][1]) * (c[2][0] - c[0][0]);
    float sg = area > 0 ? 1.0f : -1.0f;
    for (int i = 0; i < 3; ++i) {
      const float* a = c[i];
      const float* b = c[(i + 1) % 3];
      float e = ((b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0])) * sg;
      if (e > 0) continue;
      if (e < 0) return false;
      float ddx = (b[0] - a[0]) * sg, ddy = (b[1] - a[1]) * sg;
      if (!(ddy < 0 || (ddy == 0 && ddx > 0))) return false;
    }
    return true;
  };
  Coverage out;
  for (uint32_t y = 0; y < height * scale; ++y)
    for (uint32_t x = 0; x < width * scale; ++x) {
      bool want = inside(float(x / scale) + 0.5f, float(y / scale) + 0.5f);
      bool got = p.at(x, y).r == 255;
      out.wrong += want != got;
      out.drawn += got;
    }
  return out;
}

// What the inverting pass then the linear magnifying pass make of a 640 x 480
// window picture at 1280 x 960: the inverse sampled bilinearly, black past its
// edges, alpha 255.
inline Picture inverted_magnified(const Picture& source) {
  Picture want{1280, 960, std::vector<uint8_t>(1280 * 960 * 4, 255)};
  auto inverted = [&](int x, int y, int ch) {
    return x < 0 || y < 0 || x >= 640 || y >= 480 ? 0.0 : 255.0 - source.bytes[(size_t(y) * 640 + x) * 4 + ch];
  };
  for (int y = 0; y < 960; ++y)
    for (int x = 0; x < 1280; ++x) {
      double tx = (x + 0.5) / 2 - 0.5, ty = (y + 0.5) / 2 - 0.5;
      int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
      double fx = tx - x0, fy = ty - y0;
      for (int ch = 0; ch < 3; ++ch) {
        double v = (inverted(x0, y0, ch) * (1 - fx) + inverted(x0 + 1, y0, ch) * fx) * (1 - fy) +
                   (inverted(x0, y0 + 1, ch) * (1 - fx) + inverted(x0 + 1, y0 + 1, ch) * fx) * fy;
        want.bytes[(size_t(y) * 1280 + x) * 4 + ch] = uint8_t(std::lround(v));
      }
    }
  return want;
}

}  // namespace vesk::test
