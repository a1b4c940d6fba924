// One finished 3D frame of the Neon 250: the triangles the PMX1 rendered, in
// screen pixels of 640 x 480 with the chip's 1/W, grouped into draws that share
// one render state, the fog table and the texture images new in this frame.
// The scene builder fills it, the frontend takes it, the drawings read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

// One vertex, as the vertex buffer holds it (stride 28).
struct PmxVertex {
  float x = 0, y = 0;  // pixels of the 640 x 480 picture, y down
  float z = 0;         // 1/W: larger is nearer
  float u = 0, v = 0;
  uint8_t color[4] = {};   // blue, green, red, alpha (the chip's ARGB word, little-endian)
  uint8_t offset[4] = {};  // the same; its alpha is the vertex fog factor
};
static_assert(sizeof(PmxVertex) == 28);
static_assert(offsetof(PmxVertex, x) == 0 && offsetof(PmxVertex, z) == 8);
static_assert(offsetof(PmxVertex, u) == 12 && offsetof(PmxVertex, v) == 16);
static_assert(offsetof(PmxVertex, color) == 20 && offsetof(PmxVertex, offset) == 24);

struct PmxTriangle {
  PmxVertex corners[3];
};
static_assert(sizeof(PmxTriangle) == 84);

// A run of consecutive triangles that share one render state.
struct PmxDraw {
  int32_t first = 0;  // first vertex, a multiple of 3
  int32_t count = 0;  // vertices
  uint32_t image = 0;  // 0 untextured
  float lod_bias = 0;  // log2 of the mipmap D-adjust factor
  // The ISP/TSP fields, one byte each.
  uint8_t depth_compare = 0;  // 0 never, 1 less, 2 equal, 3 less or equal, 4 greater, 5 not equal, 6 greater or equal, 7 always
  uint8_t src_blend = 0;      // factor codes: 0 zero, 1 one, 2 other colour, 3 one minus it,
  uint8_t dst_blend = 0;      // 4 source alpha, 5 one minus it, 6 destination alpha, 7 one minus it
  uint8_t shading = 0;        // 0 texel, 1 texel colour x colour, 2 decal by texel alpha, 3 modulate
  uint8_t fog = 0;            // 0 table, 1 vertex, 2 none, 3 table fog colour only
  uint8_t u_mode = 0;         // 0 repeat, 1 mirror, 2 clamp
  uint8_t v_mode = 0;
  uint8_t blending = 0;
  uint8_t depth_write = 0;
  uint8_t use_alpha = 0;
  uint8_t ignore_texture_alpha = 0;
  uint8_t offset = 0;
  uint8_t bilinear = 0;
  uint8_t mipmapped = 0;
  uint8_t native = 0;  // Native 2D: grown to whole chip pixels, drawn with the chip's pixel centres
  uint8_t list = 0;    // translucent: may go to the per-pixel fragment lists
};
static_assert(sizeof(PmxDraw) == 32);
static_assert(offsetof(PmxDraw, count) == 4 && offsetof(PmxDraw, image) == 8 && offsetof(PmxDraw, lod_bias) == 12);
static_assert(offsetof(PmxDraw, depth_compare) == 16 && offsetof(PmxDraw, src_blend) == 17 &&
              offsetof(PmxDraw, dst_blend) == 18 && offsetof(PmxDraw, shading) == 19 && offsetof(PmxDraw, fog) == 20 &&
              offsetof(PmxDraw, u_mode) == 21 && offsetof(PmxDraw, v_mode) == 22 && offsetof(PmxDraw, blending) == 23 &&
              offsetof(PmxDraw, depth_write) == 24 && offsetof(PmxDraw, use_alpha) == 25 &&
              offsetof(PmxDraw, ignore_texture_alpha) == 26 && offsetof(PmxDraw, offset) == 27 &&
              offsetof(PmxDraw, bilinear) == 28 && offsetof(PmxDraw, mipmapped) == 29 && offsetof(PmxDraw, native) == 30 &&
              offsetof(PmxDraw, list) == 31);

// A decoded texture, shared by the builder's take and the drawings.
struct PmxImage {
  uint32_t id = 0;  // from 1, never given twice by one builder
  uint32_t width = 0, height = 0;
  // Level i: max(1, width >> i) x max(1, height >> i) texels, rows from the
  // top, RGBA8 with red in the lowest byte.
  std::vector<std::vector<uint32_t>> levels;
};

struct PmxScene {
  std::vector<PmxVertex> triangles;  // three vertices a triangle, in drawing order
  std::vector<PmxDraw> draws;        // cover `triangles` from the start without gaps
  float most_w = 1.0f;               // the largest 1/W of the frame, never below 1
  bool ready = false;
  std::array<uint8_t, 256> fog_table{};  // 128 entries: fog at the step's start, at its end
  float fog_density = 0;
  uint32_t fog_color = 0;         // 0xAARRGGBB, alpha not read
  uint32_t fog_vertex_color = 0;  // the same
  std::vector<std::shared_ptr<PmxImage>> images;  // made since the last take
  std::vector<uint32_t> forgotten;                // ids no longer used since the last take
};

}  // namespace vesk
