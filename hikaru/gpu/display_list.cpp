// The ring of display lists, opening and closing meshes with the records they
// share, the strip window that turns vertex pushes into triangles, and the
// vertex instructions.
#include "hikaru/gpu/display_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hikaru/gpu/gpu_internal.h"

namespace vesk {
namespace {

// A growable array holds at least `needed` entries: max(64, twice, needed).
template <class T>
void make_room(std::vector<T>& v, size_t needed) {
  if (v.size() < needed) v.resize(std::max<size_t>({64, v.size() * 2, needed}));
}

template <class T>
bool same(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Appends `record` unless it equals the table's last entry; the index of the last.
template <class T>
uint32_t share(ListSpan<T>& table, const T& record) {
  if (table.count == 0 || !same(table.data[table.count - 1], record)) table.data[table.count++] = record;
  return table.count - 1;
}

}  // namespace

DisplayList::DisplayList() {
  grow();
  for (uint32_t g = 0; g < 8; ++g)
    for (uint32_t t = 0; t < 8; ++t) grow_bucket(g, t);
  grow_arrays();
}

void DisplayList::grow() {
  make_room(viewport_store, viewports.count + 1ull);
  make_room(modelview_store, modelviews.count + 2ull);
  make_room(material_store, materials.count + 1ull);
  make_room(texhead_store, texheads.count + 1ull);
  make_room(lightset_store, lightsets.count + 1ull);
  make_room(spot_store, spot_points * lightset_store.size());
  viewports.data = viewport_store.data();
  modelviews.data = modelview_store.data();
  materials.data = material_store.data();
  texheads.data = texhead_store.data();
  lightsets.data = lightset_store.data();
  spot_tables = spot_store.data();
}

void DisplayList::grow_arrays() {
  make_room(vertex_store, vertices.count + 6ull);
  make_room(index_store, indices.count + 6ull);
  refresh_arrays();
}

void DisplayList::grow_bucket(uint32_t group, uint32_t type) {
  make_room(mesh_store[group][type], mesh_counts[group][type] + 1ull);
  meshes[group][type] = mesh_store[group][type].data();
}

void DisplayList::clear() {
  viewports.count = modelviews.count = materials.count = texheads.count = lightsets.count = 0;
  std::memset(mesh_counts, 0, sizeof mesh_counts);
  mesh_serial = 0;
  last_second = none;
  last_modelview = none;
  vertices.count = indices.count = 0;
  refresh_arrays();
}

void HikaruGpu::advance_ring() {
  ring_index = (ring_index + 1) % 3;
  current = lists[ring_index].get();
  current->clear();
  for (auto& e : window) e.index = e.back_index = DisplayList::none;
}

void HikaruGpu::open_mesh(uint32_t address) {
  uint32_t group = viewport.func, type = poly_type;
  if (open) cp_fatal("a mesh is open already", address);
  // Both come from the game's words or a stored state; they index the buckets.
  if (group > 7 || type > 7) {
    cp_log("CP @%08X: mesh of viewport group %u and polygon type %u refused", address, group, type);
    return;
  }
  DisplayList& l = *current;
  l.grow_bucket(group, type);
  HikaruMesh* mesh = &l.meshes[group][type][l.mesh_counts[group][type]++];
  *mesh = {};
  open = mesh;
  l.grow();

  mesh->viewport = share(l.viewports, viewport);
  mesh->material = share(l.materials, material);
  mesh->texhead = share(l.texheads, texhead);

  uint32_t words[4][8];
  for (uint32_t n = 0; n < 4; ++n) std::memcpy(words[n], spot_words[n], sizeof words[n]);
  if (l.lightsets.count && same(l.lightsets.data[l.lightsets.count - 1], lightset) &&
      std::memcmp(l.last_spot_words, words, sizeof words) == 0) {
    mesh->lightset = l.lightsets.count - 1;
  } else {
    uint32_t s = l.lightsets.count++;
    l.lightsets.data[s] = lightset;
    uint16_t* points = l.spot_tables + DisplayList::spot_points * s;
    for (uint32_t n = 0; n < 4; ++n)
      for (uint32_t k = 0; k < 8; ++k) {
        points[16 * n + 2 * k] = static_cast<uint16_t>(words[n][k] >> 16);
        points[16 * n + 2 * k + 1] = static_cast<uint16_t>(words[n][k] & 0xFFFF);
      }
    std::memcpy(l.last_spot_words, words, sizeof words);
    mesh->lightset = s;
  }

  HikaruModelview m = effective_modelview();
  if (l.last_modelview >= l.modelviews.count || !same(l.modelviews.data[l.last_modelview], m)) {
    l.modelviews.data[l.modelviews.count] = m;
    l.last_modelview = l.modelviews.count++;
  }
  mesh->modelview = l.last_modelview;
  mesh->instances = 1;
  if (l.last_second >= l.modelviews.count || !same(l.modelviews.data[l.last_second], matrix_c)) {
    l.modelviews.data[l.modelviews.count] = matrix_c;
    l.last_second = l.modelviews.count++;
  }
  mesh->second_modelview = l.last_second;

  mesh->depth_bias = static_cast<float>(depth_bias);
  mesh->pattern = pattern;
  mesh->serial = l.mesh_serial++;
  mesh->alpha = mesh_alpha;
  mesh->poly_type = type;
  mesh->open_address = address;
  mesh->first_index = l.indices.count;

  // A strip goes on across meshes, in the new mesh's material.
  uint32_t k = std::min<uint32_t>(strip_count, 3);
  strip_count = k;
  for (uint32_t i = 3 - k; i < 3; ++i) apply_material(window[order[i]]);
  triangle_count = 0;
}

void HikaruGpu::close_mesh(uint32_t address) {
  if (!open) cp_fatal("no mesh is open", address);
  open->triangles = triangle_count;
  open->close_address = address;
  current->refresh_arrays();
  open = nullptr;
}

[[gnu::always_inline]] inline void HikaruGpu::apply_material(WindowEntry& entry) {
  HikaruVertex& v = entry.vertex;
  const HikaruMaterial& m = material;
  std::memcpy(v.color0, m.diffuse, 3);
  uint32_t ab = m.form6_a | static_cast<uint32_t>(m.form6_b) << 16;
  if (ab != memo_ab || m.form6_c != memo_c) {
    memo_ab = ab;
    memo_c = m.form6_c;
    memo_quotients[0] = m.form6_a / 255.0f;
    memo_quotients[1] = m.form6_b / 255.0f;
    memo_quotients[2] = m.form6_c / 255.0f;
  }
  std::memcpy(v.form6, memo_quotients, sizeof v.form6);
  std::memcpy(v.specular, m.specular, 4);
  std::memcpy(v.color1, m.ambient, 3);
  entry.index = entry.back_index = DisplayList::none;
}

namespace {

// 2^-n for the texture sizes' small n, built exactly.
float inverse_power_of_two(uint32_t n) {
  uint32_t bits = (127 - n) << 23;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline void set_texcoords(HikaruGpu& gpu, HikaruGpu::WindowEntry& e, const HikaruGpu::VertexRecord& r) {
  uint32_t t2 = gpu.texhead.word_2c1;
  float s = (t2 & 0x4000) ? 16.0f : 1.0f;
  float u = r.texcoord[0] * s, v = r.texcoord[1] * s;
  uint32_t p = (r.word >> 18) & 3;
  if (p) {
    u += gpu.panning[p].x / 16.0f;
    v += gpu.panning[p].y / 16.0f;
  }
  uint32_t f = ((t2 >> 26) & 7) == 2 ? 1 : 0;
  u *= inverse_power_of_two(4 + ((t2 >> 16) & 7) + f);
  v *= inverse_power_of_two(4 + ((t2 >> 19) & 7) + f);
  e.vertex.texcoord[0] = u;
  e.vertex.texcoord[1] = v;
}

}  // namespace

// Inline in each vertex instruction, so that its parts and count are constants there.
[[gnu::always_inline]] inline void HikaruGpu::push_vertex(const VertexRecord* records, uint32_t parts, uint32_t count) {
  if (count == 3) {
    if (strip_count <= 2) return;
    for (uint32_t i = 0; i < 3; ++i) {
      WindowEntry& e = window[order[2 - i]];
      set_texcoords(*this, e, records[i]);
      e.index = e.back_index = DisplayList::none;
    }
    emit_triangle(records[0].word);
    return;
  }
  const VertexRecord& r = records[0];
  uint32_t w = r.word;
  uint32_t bits = (w >> 9) & 7;
  if (bits != 0 && bits != 7) cp_fatal("triangle bits not known", w);
  WindowEntry* e;
  if (parts & part_position) {
    uint8_t oldest = order[0], middle = order[1], newest = order[2];
    if (!(w & 2)) {  // strip: the oldest slot is reused
      order[0] = middle;
      order[1] = newest;
      order[2] = oldest;
    } else {  // fan: the first vertex stays the oldest
      order[1] = newest;
      order[2] = middle;
    }
    e = &window[order[2]];
    HikaruVertex& v = e->vertex;
    if ((parts & (part_normal | part_texcoord)) != (part_normal | part_texcoord)) v = {};
    std::memcpy(v.position, r.position, sizeof v.position);
    apply_material(*e);
    float a = static_cast<float>(w >> 24) * (1.0f / 255.0f) * mesh_alpha;
    v.alpha = a > 1.0f ? 255 : a >= 0.0f ? static_cast<uint8_t>(a * 255.0f) : 0;
    ++strip_count;
    if (parts & part_normal) std::memcpy(v.normal, r.normal, sizeof v.normal);
    v.flags = static_cast<uint8_t>(((w >> 12) & 1) | (((~w >> 13) & 1) << 6) | (((~w >> 14) & 1) << 7));
  } else {
    e = &window[order[2]];
    if (parts & part_normal) std::memcpy(e->vertex.normal, r.normal, sizeof e->vertex.normal);
  }
  if (parts & part_texcoord) set_texcoords(*this, *e, r);
  e->index = e->back_index = DisplayList::none;
  if ((w & 0xE00) == 0xE00) emit_triangle(w);
}

void HikaruGpu::emit_triangle(uint32_t w) {
  if (strip_count <= 2) return;
  WindowEntry& o = window[order[0]];
  WindowEntry& m = window[order[1]];
  WindowEntry& n = window[order[2]];
  if (o.vertex.flags == m.vertex.flags && m.vertex.flags == n.vertex.flags) {
    const float* p0 = o.vertex.position;
    const float* p1 = m.vertex.position;
    const float* p2 = n.vertex.position;
    float ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
    float bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
    float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    if (cx * cx + cy * cy + cz * cz <= 0.0f) return;  // degenerate; a NaN keeps it
  }
  WindowEntry* seq[3] = {&o, (w & 1) ? &n : &m, (w & 1) ? &m : &n};
  DisplayList& l = *current;
  l.make_room_for_triangle();
  for (WindowEntry* e : seq) {
    if (e->index == DisplayList::none) {
      e->index = l.vertices.count;
      l.vertices.data[l.vertices.count++] = e->vertex;
    }
    l.indices.data[l.indices.count++] = e->index;
  }
  ++triangle_count;
  if (w & (1u << 23)) {  // two-sided: the back face, reversed
    uint32_t* out = l.indices.data + l.indices.count;
    out[0] = add_vertex(*seq[0]);
    out[1] = add_vertex(*seq[2]);
    out[2] = add_vertex(*seq[1]);
    l.indices.count += 3;
    ++triangle_count;
  }
}

uint32_t HikaruGpu::add_vertex(WindowEntry& entry) {
  if (entry.back_index != DisplayList::none) return entry.back_index;
  DisplayList& l = *current;  // room made for the triangle
  entry.back_index = l.vertices.count;
  HikaruVertex& v = l.vertices.data[l.vertices.count++];
  v = entry.vertex;
  for (float& c : v.normal) c = -c;
  return entry.back_index;
}

void op_push_position_s(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  for (int k = 0; k < 3; ++k) {
    r.position[k] = static_cast<float>(static_cast<int32_t>(w[k + 1]) >> 10) * gpu.precision / 64.0f;
    r.normal[k] = static_cast<int16_t>(static_cast<uint16_t>(w[k + 1] << 6)) * (1.0f / 16384.0f);
  }
  gpu.push_vertex(&r, HikaruGpu::part_position | HikaruGpu::part_normal, 1);
}

void op_push_position_d(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  for (int k = 0; k < 3; ++k) r.position[k] = as_float(w[k + 1]);
  gpu.push_vertex(&r, HikaruGpu::part_position, 1);
}

namespace {

void texcoords_of(uint32_t word, float* uv) {
  uv[0] = static_cast<int16_t>(word & 0xFFFF) / 16.0f;
  uv[1] = static_cast<int16_t>(word >> 16) / 16.0f;
}

}  // namespace

void op_push_all(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  for (int k = 0; k < 3; ++k) {
    r.position[k] = as_float(w[k + 1]);
    r.normal[k] = as_float(w[k + 5]);
  }
  texcoords_of(w[4], r.texcoord);
  gpu.push_vertex(&r, HikaruGpu::part_position | HikaruGpu::part_normal | HikaruGpu::part_texcoord, 1);
}

void op_push_texcoords1(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  texcoords_of(w[1], r.texcoord);
  gpu.push_vertex(&r, HikaruGpu::part_texcoord, 1);
}

// A texture head of the table for the next triangle: another one than the
// current head ends the mesh and starts a new one.
void op_push_texcoords3(HikaruGpu& gpu, const uint32_t* w) {
  uint32_t i = (w[0] >> 16) + gpu.texhead_base;
  if (i <= 0xFFFF && !same(gpu.texheads[i], gpu.texhead)) {
    if (gpu.open) gpu.close_mesh(gpu.pc);
    gpu.texhead = gpu.texheads[i];
    gpu.open_mesh(gpu.pc);
    gpu.mesh_open = gpu.open != nullptr;
  }
  HikaruGpu::VertexRecord r[3]{};
  for (int k = 0; k < 3; ++k) {
    r[k].word = w[0] & 0xFFFF;
    texcoords_of(w[k + 1], r[k].texcoord);
  }
  gpu.push_vertex(r, HikaruGpu::part_texcoord, 3);
}

}  // namespace vesk
