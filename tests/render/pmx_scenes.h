// Hand-made Neon 250 scenes for the drawings' tests, without a graphics API:
// quads in screen pixels, draws with the chip's state bytes, images, the fog
// table, and the chip's blend and sort as references.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "pmx1/pmx_scene.h"
#include "tests/render/picture.h"

namespace vesk::test {

// 0xAARRGGBB into the vertex's bytes blue, green, red, alpha.
inline void put_argb(uint8_t* bytes, uint32_t argb) {
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(argb >> (8 * i));
}

struct Quad {
  float x0, y0, x1, y1;
  float z0 = 1, z1 = 1;  // 1/W at the left and the right edge
  uint32_t color = 0xFFFFFFFF, color1 = 0;  // color1: at the right edge, 0 for the same
  uint32_t offset = 0, offset1 = 0;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// Two triangles of a quad in screen pixels (y down), appended to the scene.
inline int32_t add_quad(PmxScene& s, const Quad& q) {
  auto vertex = [&](float x, float y, bool right, float u, float v) {
    PmxVertex p;
    p.x = x;
    p.y = y;
    p.z = right ? q.z1 : q.z0;
    p.u = u;
    p.v = v;
    put_argb(p.color, right && q.color1 ? q.color1 : q.color);
    put_argb(p.offset, right && q.offset1 ? q.offset1 : q.offset);
    return p;
  };
  auto first = int32_t(s.triangles.size());
  PmxVertex a = vertex(q.x0, q.y0, false, q.u0, q.v0), b = vertex(q.x1, q.y0, true, q.u1, q.v0),
            c = vertex(q.x1, q.y1, true, q.u1, q.v1), d = vertex(q.x0, q.y1, false, q.u0, q.v1);
  for (const PmxVertex& p : {a, b, c, a, c, d}) s.triangles.push_back(p);
  s.most_w = std::max({s.most_w, q.z0, q.z1});
  return first;
}

// A draw of the quads from `first` on: depth always, no fog, no blending.
inline PmxDraw plain_draw(int32_t first, int32_t count) {
  PmxDraw d;
  d.first = first;
  d.count = count;
  d.depth_compare = 7;
  d.fog = 2;
  return d;
}

inline PmxDraw& add_draw(PmxScene& s, const Quad& q) {
  int32_t first = add_quad(s, q);
  s.draws.push_back(plain_draw(first, 6));
  return s.draws.back();
}

// Pixel (x, y) counted from the top, as the scene counts.
inline Rgba top(const Picture& p, uint32_t x, uint32_t y) { return p.at(x, p.height - 1 - y); }

// An image texel, red in the lowest byte.
inline Rgba texel_rgba(uint32_t t) { return {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)}; }

inline Rgba rgb_of(uint32_t argb) { return {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), 255}; }

inline bool near(const Rgba& a, const Rgba& b, int by = 1) {
  return std::abs(a.r - b.r) <= by && std::abs(a.g - b.g) <= by && std::abs(a.b - b.b) <= by && a.a == b.a;
}

// The chip's blend of one component, 0-255, with destination alpha 1.
inline uint32_t chip_factor(uint32_t code, uint32_t other, uint32_t src_alpha) {
  switch (code) {
    case 0: return 0;
    case 1: return 255;
    case 2: return other;
    case 3: return 255 - other;
    case 4: return src_alpha;
    case 5: return 255 - src_alpha;
    case 6: return 255;
    default: return 0;
  }
}
inline Rgba chip_blend(Rgba dst, uint32_t src_argb, uint32_t s, uint32_t d) {
  Rgba src = rgb_of(src_argb);
  uint32_t a = src_argb >> 24;
  auto one = [&](uint32_t sc, uint32_t dc) {
    uint32_t sum = sc * chip_factor(s, dc, a) + dc * chip_factor(d, sc, a);
    return uint8_t(std::min<uint32_t>((sum + 127) / 255, 255));
  };
  return {one(src.r, dst.r), one(src.g, dst.g), one(src.b, dst.b), 255};
}

struct PmxLayer {
  float z;
  uint32_t argb;
  uint8_t s, d;
};

// The reference of the list sort: farthest first, then in triangle order.
inline Rgba sorted_blend(Rgba below, std::vector<std::pair<uint32_t, PmxLayer>> layers) {
  std::stable_sort(layers.begin(), layers.end(), [](const auto& a, const auto& b) {
    return a.second.z < b.second.z || (a.second.z == b.second.z && a.first < b.first);
  });
  for (const auto& [rank, l] : layers) below = chip_blend(below, l.argb, l.s, l.d);
  return below;
}

inline const PmxLayer list_layers[] = {
    {2, 0x80FF0000, 4, 5}, {6, 0x4000FF40, 4, 5}, {3, 0xFF202020, 1, 1}, {5, 0xC0FFFFFF, 0, 2},
    {4, 0x60102030, 3, 1}, {7, 0xFF808080, 4, 3}, {1, 0x20FFFF00, 4, 6}, {5.5f, 0xA0FF00FF, 5, 4},
};

// Eight overlapping list quads (more than one sort walk with the ninth below).
inline PmxScene list_scene(bool reverse) {
  PmxScene s;
  add_draw(s, {0, 0, 32, 32, 1, 1, 0xFF304050});
  const int n = int(std::size(list_layers));
  for (int k = 0; k < n; ++k) {
    const PmxLayer& l = list_layers[reverse ? n - 1 - k : k];
    PmxDraw& dr = add_draw(s, {0, 0, 32, 32, l.z, l.z, l.argb});
    dr.blending = 1;
    dr.list = 1;
    dr.use_alpha = 1;
    dr.src_blend = l.s;
    dr.dst_blend = l.d;
  }
  s.most_w = 8;
  return s;
}

// The chip's table fog at a 1/W.
inline double table_fog(const PmxScene& s, double inv_w) {
  double z = std::clamp(inv_w * s.fog_density, 1.0, 255.9999);
  int octave = int(std::floor(std::log2(z)));
  double step = z * 16 / std::exp2(octave) - 16;
  int entry = std::min(octave * 16 + int(std::floor(step)), 127);
  double a = s.fog_table[size_t(entry) * 2] / 255.0, b = s.fog_table[size_t(entry) * 2 + 1] / 255.0;
  return a + (b - a) * (step - std::floor(step));
}

inline void fill_fog_table(PmxScene& s) {
  for (size_t i = 0; i < 128; ++i) {
    s.fog_table[2 * i] = uint8_t(i * 2);
    s.fog_table[2 * i + 1] = uint8_t(i * 2 + 9);
  }
}

inline std::shared_ptr<PmxImage> image_of(uint32_t id, uint32_t w, uint32_t h, std::function<uint32_t(uint32_t, uint32_t)> at,
                                   bool mipmapped = false) {
  auto im = std::make_shared<PmxImage>();
  im->id = id;
  im->width = w;
  im->height = h;
  for (uint32_t lw = w, lh = h;; lw = std::max(1u, lw / 2), lh = std::max(1u, lh / 2)) {
    std::vector<uint32_t> level(size_t(lw) * lh);
    for (uint32_t y = 0; y < lh; ++y)
      for (uint32_t x = 0; x < lw; ++x) level[size_t(y) * lw + x] = at(x * (w / lw), y * (h / lh));
    im->levels.push_back(std::move(level));
    if (!mipmapped || (lw == 1 && lh == 1)) break;
  }
  return im;
}

}  // namespace vesk::test
