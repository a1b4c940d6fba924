// The translucent cases drawn by any drawing: layers of translucent quads over
// an opaque background in the calls the Renderer makes, the picture read back
// by the caller, and the CPU reference of the sort they must give.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/render/gl/sort_reference.h"
#include "tests/render/scene.h"

namespace vesk::test {

constexpr PolygonTypeState translucent_type{0, 1, 1.0f / 255.0f, 1};
constexpr uint32_t translucent_width = 200, translucent_height = 150;
const Rgba translucent_background{40, 90, 160, 255};
constexpr float background_depth = 50;  // what lies behind it is not seen

// The picture the layers give over the background, pixel by pixel.
inline Picture translucent_reference(const std::vector<Layer>& layers) {
  const uint32_t width = translucent_width, height = translucent_height;
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      std::vector<Fragment> list;
      for (size_t k = 0; k < layers.size(); ++k)
        if (covers(layers[k], x, y) && layers[k].depth < background_depth)
          list.push_back(fragment_of(layers[k], uint32_t(k)));
      Rgba c = list.empty() ? translucent_background : sort_reference(translucent_background, list);
      std::memcpy(&p.bytes[(size_t(y) * width + x) * 4], &c, 4);
    }
  return p;
}

struct Drawn {
  Picture picture;  // the list target, width x height from the lower left
  uint32_t counted = 0, later = 0, none = 0;
};

// The layers as one viewport's translucent polygons over an opaque
// background, in the calls the Renderer makes, slot 1. The list picture comes
// from `read` and is taken at one pixel of each scale x scale block.
// Mirrored: a viewport whose vertical focal length is negative, which takes
// eye y down to the same pixels, and the triangles wound the other way, as
// they then face the eye.
inline Drawn draw_translucent(Drawing& d, uint32_t scale, const std::function<Picture()>& read,
                              const std::vector<Layer>& layers, bool mirrored = false) {
  const uint32_t width = translucent_width, height = translucent_height;
  const Rgba background = translucent_background;
  Scene s;
  // Alpha 0 added over the clear, so the picture still lets all through.
  uint32_t back = s.quad(0, 0, float(width), float(height), colour(background.r, background.g, background.b, 0),
                         -background_depth);
  MeshState back_state;
  back_state.blend_index = 2;
  std::vector<Draw> draws;
  for (const Layer& l : layers) {
    uint32_t first = s.quad(float(l.x0), float(l.y0), float(l.x1), float(l.y1),
                            colour(l.colour.r, l.colour.g, l.colour.b, l.colour.a), -l.depth);
    MeshState state;
    state.variant.collect = true;
    state.blend_index = uint8_t(2 + l.mode);
    state.blend_mode = l.mode;
    state.weigh_by_alpha = l.weigh;
    draws.push_back({mesh_of(first, 2), state});
  }
  if (mirrored) {
    s.list.viewport_store[0].f2 = bits_of(-1.0f);
    for (HikaruVertex& v : s.list.vertex_store) v.position[1] = -v.position[1];
    for (size_t i = 0; i + 2 < s.list.index_store.size(); i += 3)
      std::swap(s.list.index_store[i + 1], s.list.index_store[i + 2]);
  }
  // As the GPU counts them: the drawing keeps the solid depth for these.
  s.list.mesh_counts[0][6] = uint32_t(layers.size());
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  d.draw_triangles(mesh_of(back, 2), back_state);
  d.end_polygon_type();
  d.begin_polygon_type(translucent_type);
  d.begin_translucent();
  d.collect_fragments(0, 1);
  for (const Draw& w : draws) d.draw_triangles(w.mesh, w.state);
  d.end_collecting();
  Drawn out;
  out.counted = d.count_fragments(0, 1);
  d.count_fragments_later(0, 1);
  d.end_translucent(true);
  d.end_list();
  out.later = d.fragment_count(1, 1);
  out.none = d.fragment_count(1, 0);
  Picture whole = read();
  out.picture = {width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(&out.picture.bytes[(size_t(y) * width + x) * 4],
                  &whole.bytes[(size_t(y) * scale * whole.width + x * scale) * 4], 4);
    }
  return out;
}

struct TranslucentCase {
  std::string name;
  std::vector<Layer> layers;
};

inline std::vector<Layer> reversed(std::vector<Layer> l) {
  std::reverse(l.begin(), l.end());
  return l;
}

// Layers at depths 2, 3, ... over overlapping rectangles.
inline std::vector<Layer> stack(uint32_t count, uint32_t mode = 0) {
  std::vector<Layer> l;
  for (uint32_t k = 0; k < count; ++k)
    l.push_back({10 + 4 * k, 8 + 3 * k, 150 - 2 * k, 120 - k, 2.0f + float((k * 7) % count),
                 {uint8_t(30 + 17 * k), uint8_t(200 - 13 * k), uint8_t(90 + 11 * k), uint8_t(60 + 12 * k)}, mode});
  return l;
}

inline std::vector<TranslucentCase> translucent_cases() {
  std::vector<Layer> four = {
      {20, 20, 120, 100, 3.0f, {250, 10, 10, 100}},
      {40, 30, 140, 110, 5.0f, {10, 250, 10, 150}},
      {60, 10, 100, 130, 2.0f, {10, 10, 250, 77}},
      {0, 50, 200, 70, 4.0f, {200, 200, 20, 201}},
  };
  // Equal depths: the same rectangle three times, only the sent order tells.
  std::vector<Layer> same = {
      {30, 30, 90, 90, 4.0f, {250, 0, 0, 128}},
      {30, 30, 90, 90, 4.0f, {0, 250, 0, 128}},
      {30, 30, 90, 90, 4.0f, {0, 0, 250, 128}},
      {50, 50, 70, 70, 6.0f, {90, 90, 90, 50}},
  };
  std::vector<TranslucentCase> c = {
      {"four layers", four},
      {"four layers sent the other way", reversed(four)},
      {"equal depths", same},
      {"equal depths sent the other way", reversed(same)},
      {"twelve layers", stack(12)},
      {"nine layers", stack(9)},
  };
  for (uint32_t mode = 0; mode < 4; ++mode) {
    std::vector<Layer> two = {{20, 20, 100, 100, 3.0f, {120, 60, 200, 140}, mode},
                              {60, 40, 160, 120, 2.0f, {250, 180, 30, 90}, mode}};
    c.push_back({"mode " + std::to_string(mode), two});
  }
  c.push_back({"behind the solid", {{20, 20, 100, 100, 60.0f, {250, 250, 250, 200}},
                                    {60, 40, 160, 120, 2.0f, {250, 180, 30, 90}}}});
  c.push_back({"weighed by alpha", {{20, 20, 100, 100, 3.0f, {120, 60, 200, 140}, 0, true},
                                    {60, 40, 160, 120, 2.0f, {250, 180, 30, 90}, 2, true}}});
  return c;
}

// Fragments the layers give: one a covered pixel and layer.
inline uint64_t covered(const std::vector<Layer>& layers) {
  uint64_t n = 0;
  for (const Layer& l : layers)
    if (l.depth < background_depth) n += uint64_t(l.x1 - l.x0) * (l.y1 - l.y0);
  return n;
}

}  // namespace vesk::test
