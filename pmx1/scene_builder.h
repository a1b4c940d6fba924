// The Neon 250's scene builder: what the PMX1 left in video RAM for a frame
// (the region array, its per-tile object lists and the tile accelerator's strip
// records) becomes a vesk::PmxScene of screen-space triangles grouped into
// draws, each texture decoded once and kept while its bytes stay the same.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pmx1/pmx_scene.h"

namespace vesk {

class PmxSceneBuilder {
 public:
  // One triangle on its way to the scene.
  struct TriangleRecord {
    uint32_t isp_tsp = 0, tsp = 0, texture = 0;
    struct Vertex {
      float x = 0, y = 0, z = 0, u = 0, v = 0;  // z is 1/W
      uint32_t base = 0, offset = 0;            // ARGB
    } vertices[3];
    uint8_t kind = 0;  // 0 opaque, 1 translucent list
    uint8_t native = 0;
    uint8_t no_depth_write = 0;
    uint8_t to_list = 0;
  };

  // The frame's triangles in drawing order before conversion.
  std::vector<TriangleRecord> records;

  // Puts records [first, end) back to front: by the sum of 1/W, then, for up
  // to 8,192 triangles, pair by pair where two overlap on the screen. None of
  // them writes depth.
  void sort_translucent(uint64_t first);
};

// A point inside both triangles on the 640 x 480 screen, or x = -1 when they
// share less than a quarter of a pixel.
std::pair<double, double> triangle_overlap_point(const PmxSceneBuilder::TriangleRecord& a,
                                                 const PmxSceneBuilder::TriangleRecord& b);

}  // namespace vesk
