// The benches' display lists, without a graphics API: the 5,000-mesh list
// both drawings are timed on, and 360 distinct mesh program keys.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "hikaru/gpu/display_list.h"
#include "render/drawing.h"

namespace vesk::bench {

// Builds fixed mesh data and variant keys in memory, the same on every run for the same handles.
// The BigList constructor fills the list's backing stores first and only then points its spans at
// them; meshes[k] and states[k] describe the same draw, with the caller's texture and sampler
// handles placed in the textured states. keys_360 needs no list: it runs a counter through the
// fields of a variant and keeps each new key.
inline uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Three meshes of ten translucent (polygon type 6, alpha 160), or drawn as
// the opaque ones are.
inline bool translucent_mesh(size_t k) { return k % 10 < 3; }

// 5,000 meshes of 20 triangles each, small quads spread over the screen, a
// quarter of them textured, a quarter lit, some stippled.
struct BigList {
  DisplayList list;
  std::vector<MeshState> states;
  std::vector<HikaruMesh> meshes;

  explicit BigList(HostTexture texture, HostSampler sampler) {
    HikaruViewport v{};
    float clip[6] = {0, 640, 0, 480, 1, 0.1f};
    std::memcpy(v.clip, clip, sizeof clip);
    v.f2 = bits_of(1.0f);
    v.offset_y = 480;
    v.ambient_r = 60;
    // The list's stores come sized: records go at the front, as the GPU puts them.
    list.viewport_store.resize(1);
    list.viewport_store[0] = v;
    HikaruModelview m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    list.modelview_store.resize(1);
    list.modelview_store[0] = m;
    HikaruLightset set{};
    set.mask = 0b11100;
    set.lights[0].direction[2] = 1;
    set.lights[0].attenuation[0] = set.lights[0].attenuation[1] = 1;
    set.lights[0].diffuse[0] = set.lights[0].diffuse[1] = set.lights[0].diffuse[2] = 200;
    list.lightset_store.resize(1);
    list.lightset_store[0] = set;
    list.spot_store.assign(64, 512);
    list.vertex_store.clear();
    list.index_store.clear();
    for (uint32_t k = 0; k < 5000; ++k) {
      // Cells of 8 pixels, 80 to a row. Rows wrap after 60, so mesh 4800 lands on the cell of mesh
      // 0, though at z -1.5 instead of -1.0.
      float x = float(k % 80) * 8, y = float(k / 80 % 60) * 8, z = -1.0f - float(k % 7) * 0.1f;
      HikaruMesh mesh{};
      mesh.first_index = uint32_t(list.index_store.size());
      mesh.triangles = 20;
      mesh.modelview = 0;
      mesh.second_modelview = DisplayList::none;
      mesh.instances = 1;
      mesh.lightset = 0;
      mesh.pattern = k % 9 == 0 ? 5 : 0;
      for (uint32_t t = 0; t < 20; ++t) {
        // Triangles share no vertices: each mesh adds 60 vertices and 60 indices, 300,000 of each
        // in the whole list.
        uint32_t base = uint32_t(list.vertex_store.size());
        float tx = x + float(t % 5) * 1.6f, ty = y + float(t / 5) * 2;
        const float corner[3][2] = {{tx, ty}, {tx + 6, ty}, {tx, ty + 6}};
        for (auto& c : corner) {
          HikaruVertex vx{};
          // Scaling by the distance -z cancels the perspective divide, so the corner keeps its
          // pixel position at whatever depth the mesh has.
          vx.position[0] = c[0] * -z;
          vx.position[1] = c[1] * -z;
          vx.position[2] = z;
          vx.color0[0] = uint8_t(k * 7);
          vx.color0[1] = uint8_t(k * 13);
          vx.color0[2] = uint8_t(t * 11);
          vx.alpha = translucent_mesh(k) ? 160 : 255;
          vx.normal[2] = 1;
          vx.texcoord[0] = c[0] / 64;
          vx.texcoord[1] = c[1] / 64;
          list.vertex_store.push_back(vx);
        }
        for (uint32_t i = 0; i < 3; ++i) list.index_store.push_back(base + i);
      }
      MeshState s;
      s.variant.has_texture = k % 4 == 1;
      s.variant.texture_mode = k % 4 == 1 ? 2 : 0;
      s.variant.has_lighting = k % 4 == 2;
      if (s.variant.has_lighting) {
        s.variant.shading_mode = 1;
        s.variant.lights[0] = {true, 0, 4};
      }
      // Must agree with mesh.pattern, which is nonzero for every ninth mesh.
      s.variant.has_pattern = mesh.pattern != 0;
      s.texture = s.variant.has_texture ? texture : 0;
      s.sampler = s.variant.has_texture ? sampler : 0;
      meshes.push_back(mesh);
      states.push_back(s);
    }
    // Set last, because push_back may move the vertex and index stores; the stores must not grow
    // after this.
    list.viewports = {list.viewport_store.data(), 1};
    list.modelviews = {list.modelview_store.data(), 1};
    list.lightsets = {list.lightset_store.data(), 1};
    list.spot_tables = list.spot_store.data();
    list.vertices = {list.vertex_store.data(), uint32_t(list.vertex_store.size())};
    list.indices = {list.index_store.data(), uint32_t(list.index_store.size())};
  }
};

// 360 distinct keys that parse, across the variant's fields.
inline std::vector<uint64_t> keys_360() {
  std::set<uint64_t> seen;
  std::vector<uint64_t> keys;
  // Ends only when 360 different keys are found; a repeated key is skipped, and the order is that
  // of first appearance.
  for (uint32_t i = 0; keys.size() < 360; ++i) {
    MeshVariant v;
    v.has_texture = i & 1;
    v.texture_mode = (i >> 1) % 5;
    v.alpha_mode = (i / 10) & 1;
    v.has_lighting = (i / 20) & 1;
    // Unlit variants keep their default light fields. For i = 23 the variant is lit, with shading
    // mode 0 and lights {true, 0, 3} and {true, 2, 1}.
    if (v.has_lighting) {
      v.shading_mode = (i / 40) % 4;
      v.lights[0] = {true, (i / 160) % 4, (i / 7) % 5};
      v.lights[1] = {((i / 3) & 1) != 0, (i / 11) % 4, (i / 13) % 5};
    }
    v.has_fog = (i / 17) & 1;
    v.has_pattern = (i / 19) & 1;
    v.native_2d = (i / 23) % 5 == 0;
    if (seen.insert(v.key()).second) keys.push_back(v.key());
  }
  return keys;
}

}  // namespace vesk::bench
