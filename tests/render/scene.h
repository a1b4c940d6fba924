// Display lists for the drawing tests, built in memory without a graphics
// API: one viewport that puts eye point (x, y, -1) on window pixel (x, y) at
// scale 1, an identity modelview, and quads whose corners lie on pixel edges;
// and the pictures read back from either drawing.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "hikaru/gpu/display_list.h"
#include "render/drawing.h"
#include "tests/render/picture.h"

namespace vesk::test {

inline uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The whole screen, focal lengths 1, the centre at the lower left corner.
inline HikaruViewport plain_viewport() {
  HikaruViewport v{};
  float clip[6] = {0, 640, 0, 480, 1, 0.1f};
  std::memcpy(v.clip, clip, sizeof clip);
  v.f2 = bits_of(1.0f);
  v.offset_x = 0;
  v.offset_y = 480;
  return v;
}

struct Scene {
  DisplayList list;

  Scene() {
    viewport(plain_viewport());
    HikaruModelview m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    modelview(m);
  }
  template <class T>
  static uint32_t put(std::vector<T>& store, ListSpan<T>& span, const T& v) {
    store.resize(span.count + 1);
    store[span.count] = v;
    span.data = store.data();
    return span.count++;
  }
  uint32_t viewport(const HikaruViewport& v) { return put(list.viewport_store, list.viewports, v); }
  uint32_t modelview(const HikaruModelview& m) { return put(list.modelview_store, list.modelviews, m); }
  uint32_t lightset(const HikaruLightset& s, const uint16_t* spots = nullptr) {
    uint32_t at = put(list.lightset_store, list.lightsets, s);
    list.spot_store.resize(size_t(at + 1) * 64);
    if (spots) std::memcpy(&list.spot_store[size_t(at) * 64], spots, 64 * 2);
    list.spot_tables = list.spot_store.data();
    return at;
  }
  uint32_t vertex(const HikaruVertex& v) { return put(list.vertex_store, list.vertices, v); }
  void index(uint32_t i) { put(list.index_store, list.indices, i); }

  // A quad from (x0, y0) to (x1, y1) in window pixels (y up), counter-clockwise,
  // texture coordinates 0 to 1; returns its first index. All corners share `v`.
  uint32_t quad(float x0, float y0, float x1, float y1, HikaruVertex v, float z = -1) {
    uint32_t first = list.indices.count;
    uint32_t base = list.vertices.count;
    const float corner[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
    for (auto& c : corner) {
      v.position[0] = c[0] * -z;
      v.position[1] = c[1] * -z;
      v.position[2] = z;
      v.texcoord[0] = c[2];
      v.texcoord[1] = c[3];
      vertex(v);
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) index(base + i);
    return first;
  }
  uint32_t triangle(float ax, float ay, float bx, float by, float cx, float cy, HikaruVertex v) {
    uint32_t first = list.indices.count;
    uint32_t base = list.vertices.count;
    for (auto [x, y] : {std::pair{ax, ay}, std::pair{bx, by}, std::pair{cx, cy}}) {
      v.position[0] = x;
      v.position[1] = y;
      v.position[2] = -1;
      vertex(v);
      index(base++);
    }
    return first;
  }
};

inline HikaruVertex colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  HikaruVertex v{};
  v.color0[0] = r;
  v.color0[1] = g;
  v.color0[2] = b;
  v.alpha = a;
  v.normal[2] = 1;
  return v;
}

inline HikaruMesh mesh_of(uint32_t first, uint32_t triangles, uint32_t viewport = 0) {
  HikaruMesh m{};
  m.first_index = first;
  m.triangles = triangles;
  m.viewport = viewport;
  m.modelview = 0;
  m.second_modelview = DisplayList::none;
  m.instances = 1;
  m.lightset = DisplayList::none;
  return m;
}

constexpr PolygonTypeState opaque_type{1, 1, -1.0f, 0};
constexpr PolygonTypeState background_type{0, 0, 1.0f / 255.0f, 1};

struct Draw {
  HikaruMesh mesh;
  MeshState state;
};

// One list of one viewport group and one polygon type, made the list picture
// of slot 0.
inline void make_list_picture(Drawing& d, Scene& s, const std::vector<Draw>& draws,
                              const PolygonTypeState& type = opaque_type) {
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(type);
  for (const Draw& w : draws) d.draw_triangles(w.mesh, w.state);
  d.end_polygon_type();
  d.end_list();
  d.picture_list(0);
}

// A quad at depth 1 lit by one point light with attenuation, specular
// (shininess 8) and fog, over a viewport with its own ambient.
inline Draw lit_fogged_quad(Scene& s) {
  HikaruViewport vp = plain_viewport();
  vp.ambient_r = 40;
  vp.ambient_gb = 60 | 80 << 16;
  vp.dq_p = 0.5f;
  vp.dq_q = 0.05f;  // fog start n / Q - 1 / P = 2 - 2, scale 0.5: half fog at depth 1
  vp.dq_mask[0] = 10;
  vp.dq_mask[1] = 200;
  vp.dq_mask[2] = 90;
  uint32_t view = s.viewport(vp);
  HikaruLightset set{};
  set.mask = 0b11100;  // lights 1-3 off
  HikaruLight& l = set.lights[0];
  l.position[0] = 120;
  l.position[1] = 90;
  l.position[2] = 30;
  l.attenuation[0] = 0.004f;
  l.attenuation[1] = 100;
  l.diffuse[0] = 200;
  l.diffuse[1] = 255;
  l.diffuse[2] = 150;
  l.flags = 5 << 7;
  uint32_t ls = s.lightset(set);
  HikaruVertex v = colour(200, 150, 100);
  v.form6[0] = 0.5f;
  v.form6[1] = 0.25f;
  v.form6[2] = 1.0f;
  v.specular[0] = 255;
  v.specular[1] = 128;
  v.specular[2] = 64;
  v.specular[3] = 8;  // shininess 8
  uint32_t first = s.quad(64, 48, 192, 144, v);
  HikaruMesh m = mesh_of(first, 2, view);
  m.lightset = ls;
  MeshState st;
  st.variant.has_lighting = true;
  st.variant.shading_mode = 1;
  st.variant.lights[0] = {true, 1, 0};
  st.variant.has_fog = true;
  return {m, st};
}

// The window picture: quads of half a board pixel (one fine pixel at scale 2)
// in the lower left corner under a layer of varied texels that covers
// wherever its alpha bit is set, which is everywhere but that corner.
inline void varied_window(Drawing& d) {
  Scene s;
  std::vector<Draw> draws;
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      uint32_t q = s.quad(x * 0.5f, y * 0.5f, x * 0.5f + 0.5f, y * 0.5f + 0.5f,
                          colour(uint8_t(x * 10), uint8_t(y * 10), uint8_t((x ^ y) * 9)));
      draws.push_back({mesh_of(q, 2), MeshState{}});
    }
  make_list_picture(d, s, draws);
  std::vector<uint16_t> layer(640 * 480);
  for (uint32_t row = 0; row < 480; ++row)
    for (uint32_t x = 0; x < 640; ++x) {
      uint32_t i = row * 640 + x;
      bool corner = row >= 460 && x < 20;
      layer[i] = uint16_t(((i * 2654435761u) >> 17) & 0x7FFF) | (corner ? 0 : 0x8000);
    }
  d.set_layer(0, LayerTexels::texels16, layer.data());
  Composition c{};
  c.front_multiplier = 1;
  c.layer1_on = 1;
  c.layer1_multiplier = 1;
  c.layer1_keyed = 1;
  c.layer1_above = 1;
  bool shown[2] = {true, false};
  d.compose(c, 0, shown);
}

}  // namespace vesk::test
