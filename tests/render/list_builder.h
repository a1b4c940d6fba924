// Display lists written record by record, as the GPU would leave them, and a
// renderer over a GPU with memories of its own and a recording drawing.
#pragma once

#include <cstring>
#include <memory>

#include "hikaru/gpu_test_util.h"
#include "render/recording_drawing.h"
#include "render/renderer.h"

namespace vesk::test {

class ListBuilder {
 public:
  explicit ListBuilder(DisplayList& list) : l(list) {}

  uint32_t viewport(const HikaruViewport& v) { return put(l.viewport_store, l.viewports, v); }
  uint32_t modelview(const HikaruModelview& m) { return put(l.modelview_store, l.modelviews, m); }
  uint32_t identity() {
    HikaruModelview m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return modelview(m);
  }
  uint32_t material(const HikaruMaterial& m) { return put(l.material_store, l.materials, m); }
  uint32_t texhead(const HikaruTexhead& t) { return put(l.texhead_store, l.texheads, t); }
  uint32_t lightset(const HikaruLightset& s) { return put(l.lightset_store, l.lightsets, s); }
  uint32_t vertex(float x, float y, float z, uint8_t flags = 0) {
    HikaruVertex v{};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.flags = flags;
    return put(l.vertex_store, l.vertices, v);
  }
  void triangle(uint32_t a, uint32_t b, uint32_t c) {
    for (uint32_t i : {a, b, c}) put(l.index_store, l.indices, i);
  }
  // The mesh gets its serial and polygon type; returns its serial.
  uint32_t mesh(uint32_t group, uint32_t type, HikaruMesh m) {
    auto& store = l.mesh_store[group][type];
    uint32_t& count = l.mesh_counts[group][type];
    if (store.size() < count + 1) store.resize(count + 1);
    m.serial = l.mesh_serial++;
    m.poly_type = type;
    if (m.instances == 0) m.instances = 1;
    store[count++] = m;
    l.meshes[group][type] = store.data();
    return m.serial;
  }
  // A mesh naming records 0 of every table and `triangles` triangles from `first`.
  uint32_t plain(uint32_t group, uint32_t type, uint32_t first = 0, uint32_t triangles = 0) {
    HikaruMesh m{};
    m.first_index = first;
    m.triangles = triangles;
    return mesh(group, type, m);
  }
  // One record of every table, all zero but the modelview (identity).
  void zero_records() {
    viewport(HikaruViewport{});
    identity();
    material(HikaruMaterial{});
    texhead(HikaruTexhead{});
    lightset(HikaruLightset{});
  }

  DisplayList& l;

 private:
  template <class T>
  static uint32_t put(std::vector<T>& store, ListSpan<T>& span, const T& record) {
    if (store.size() < span.count + 1ull) store.resize(span.count + 1);
    store[span.count] = record;
    span.data = store.data();
    return span.count++;
  }
};

struct RendererRig {
  GpuRig gpu;
  RecordingDrawing* drawing;
  std::unique_ptr<Renderer> renderer;
  uint32_t frames = 0;

  explicit RendererRig(const FramebufferStamps* stamps = nullptr) {
    auto d = std::make_unique<RecordingDrawing>();
    drawing = d.get();
    renderer = std::make_unique<Renderer>(gpu.gpu.get(), FramebufferView{gpu.fb.data(), gpu.fb.size()}, stamps,
                                          RendererSettings{}, std::move(d));
  }
  DisplayList& list() { return *gpu.gpu->current; }
  // The frontend's frame: the board frame filled the list (begun or not), then take and draw.
  void frame(bool begun) {
    if (begun) renderer->list_begun_request = 1;
    renderer->take_frame(++frames, ViewArea{});
    renderer->draw_frame();
  }
  // The frontend's step before the next board frame.
  void next_list() { gpu.gpu->advance_ring(); }
  std::vector<std::string> calls() {
    std::vector<std::string> c;
    c.swap(drawing->calls);
    return c;
  }
};

}  // namespace vesk::test
