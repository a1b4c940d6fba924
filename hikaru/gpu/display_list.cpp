// The ring of display lists, opening and closing meshes with the records they
// share, the strip window that turns vertex pushes into triangles, and the
// vertex instructions.
#include "hikaru/gpu/display_list.h"

#include <algorithm>
#include <bit>
#include <cstddef>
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
  // A mesh adds at most one record to each table and two modelviews.
  records_room = static_cast<uint32_t>(std::min<size_t>(
      {viewport_store.size() - viewports.count, (modelview_store.size() - modelviews.count) / 2,
       material_store.size() - materials.count, texhead_store.size() - texheads.count,
       lightset_store.size() - lightsets.count}));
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
  l.make_room_for_mesh(group, type);
  HikaruMesh* mesh = &l.meshes[group][type][l.mesh_counts[group][type]++];
  *mesh = {};
  open = mesh;
  l.make_room_for_mesh_records();

  if (shared_list != &l) {
    shared_list = &l;
    shared_same = 0;
  }
  const uint32_t known = shared_same;
  shared_same = same_viewport | same_lightset | same_second;

  if ((known & same_viewport) && l.viewports.count)
    mesh->viewport = l.viewports.count - 1;
  else
    mesh->viewport = share(l.viewports, viewport);
  mesh->material = share(l.materials, material);
  mesh->texhead = share(l.texheads, texhead);

  // The light set goes with words 0-7 of each row of the spot table.
  auto spot_same = [&] {
    for (uint32_t n = 0; n < 4; ++n)
      if (std::memcmp(l.last_spot_words[n], spot_words[n], sizeof l.last_spot_words[n]) != 0) return false;
    return true;
  };
  if (l.lightsets.count && ((known & same_lightset) ||
                            (same(l.lightsets.data[l.lightsets.count - 1], lightset) && spot_same()))) {
    mesh->lightset = l.lightsets.count - 1;
  } else {
    uint32_t s = l.lightsets.count++;
    l.lightsets.data[s] = lightset;
    uint16_t* points = l.spot_tables + DisplayList::spot_points * s;
    for (uint32_t n = 0; n < 4; ++n)
      for (uint32_t k = 0; k < 8; ++k) {
        points[16 * n + 2 * k] = static_cast<uint16_t>(spot_words[n][k] >> 16);
        points[16 * n + 2 * k + 1] = static_cast<uint16_t>(spot_words[n][k] & 0xFFFF);
        l.last_spot_words[n][k] = spot_words[n][k];
      }
    mesh->lightset = s;
  }

  HikaruModelview product;  // matrix A alone is compared where it lies
  const HikaruModelview& m = matrix_b_on ? (product = effective_modelview()) : matrix_a;
  if (l.last_modelview >= l.modelviews.count || !same(l.modelviews.data[l.last_modelview], m)) {
    l.modelviews.data[l.modelviews.count] = m;
    l.last_modelview = l.modelviews.count++;
  }
  mesh->modelview = l.last_modelview;
  mesh->instances = 1;
  if (l.last_second >= l.modelviews.count ||
      (!(known & same_second) && !same(l.modelviews.data[l.last_second], matrix_c))) {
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

void HikaruGpu::make_material_part() {
  const HikaruMaterial& m = material;
  HikaruVertex& v = material_vertex;
  v = {};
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
  std::memcpy(material_key, &m, sizeof material_key);
  material_vertex_made = true;
}

// Diffuse, ambient, specular and the form 6 values lead the material.
static_assert(offsetof(HikaruMaterial, diffuse) == 0 && offsetof(HikaruMaterial, form6_c) == 14);

[[gnu::always_inline]] inline const HikaruVertex& HikaruGpu::material_part() {
  uint64_t key[2];
  std::memcpy(key, &material, sizeof key);
  if (((key[0] ^ material_key[0]) | (key[1] ^ material_key[1])) != 0 || !material_vertex_made) [[unlikely]]
    make_material_part();
  return material_vertex;
}

[[gnu::always_inline]] inline void HikaruGpu::apply_material(WindowEntry& entry) {
  HikaruVertex& v = entry.vertex;
  const HikaruVertex& t = material_part();
  std::memcpy(v.color0, t.color0, 3);
  std::memcpy(v.form6, t.form6, sizeof v.form6);
  std::memcpy(v.specular, t.specular, 4);
  std::memcpy(v.color1, t.color1, 3);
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

// u and v of a record in the current texture head. Without panning the three
// factors (the sixteenth, the scale, the size) are powers of two, so their
// product gives the same bits in one multiply.
[[gnu::always_inline]] inline void texcoords(HikaruGpu& gpu, const HikaruGpu::VertexRecord& r, float* uv) {
  uint32_t t2 = gpu.texhead.word_2c1;
  if (t2 != gpu.tex_key) [[unlikely]]
    gpu.make_tex_factors(t2);
  uint32_t p = (r.word >> 18) & 3;
  if (!p) {
    uv[0] = static_cast<float>(r.coords[0]) * gpu.tex_whole[0];
    uv[1] = static_cast<float>(r.coords[1]) * gpu.tex_whole[1];
    return;
  }
  float s = gpu.tex_scale;
  float u = r.coords[0] / 16.0f * s, v = r.coords[1] / 16.0f * s;
  u += gpu.panning[p].x / 16.0f;
  v += gpu.panning[p].y / 16.0f;
  uv[0] = u * gpu.tex_size[0];
  uv[1] = v * gpu.tex_size[1];
}

[[gnu::always_inline]] inline void set_texcoords(HikaruGpu& gpu, HikaruGpu::WindowEntry& e,
                                                 const HikaruGpu::VertexRecord& r) {
  texcoords(gpu, r, e.vertex.texcoord);
}

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));
using Shorts8 = int16_t __attribute__((vector_size(16)));

// The bits of 2^-75, the largest float whose square rounds to 0.
constexpr int32_t tiny_root = (127 - 75) << 23;

// Bit k set when lane k of a comparison's result is.
[[gnu::always_inline]] inline uint32_t lanes_set(Ints4 set) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(__builtin_ia32_movmskps(reinterpret_cast<Floats4>(set)));
#else
  return (set[0] & 1) | (set[1] & 2) | (set[2] & 4) | (set[3] & 8);
#endif
}

}  // namespace

void HikaruGpu::make_tex_factors(uint32_t t2) {
  uint32_t f = ((t2 >> 26) & 7) == 2 ? 1 : 0;
  tex_scale = (t2 & 0x4000) ? 16.0f : 1.0f;
  tex_size[0] = inverse_power_of_two(4 + ((t2 >> 16) & 7) + f);
  tex_size[1] = inverse_power_of_two(4 + ((t2 >> 19) & 7) + f);
  tex_whole[0] = tex_scale * tex_size[0] / 16.0f;
  tex_whole[1] = tex_scale * tex_size[1] / 16.0f;
  tex_key = t2;
}

namespace {

// A vertex in three 16-byte rows and a half, stored row by row and read back
// in the same rows, so that each load is fed by one store. Typedefs, not
// aliases: clang keeps a vector's 16-byte alignment through an alias
// declaration's aligned(4), and its aligned moves fault on the rows.
typedef uint32_t Row __attribute__((vector_size(16), aligned(4), may_alias));
typedef uint64_t Half __attribute__((aligned(4), may_alias));
struct Rows {
  Row r[3];
  uint64_t tail;
  [[gnu::always_inline]] void store(HikaruVertex* to) const {
    Row* b = reinterpret_cast<Row*>(to);
    b[0] = r[0];
    b[1] = r[1];
    b[2] = r[2];
    *reinterpret_cast<Half*>(b + 3) = tail;
  }
};

// The flags byte of a vertex by its word's bits 12-14.
constexpr uint8_t vertex_flags[8] = {0xC0, 0xC1, 0x80, 0x81, 0x40, 0x41, 0x00, 0x01};

}  // namespace

[[gnu::always_inline]] inline void HikaruGpu::emit_triangle(uint32_t w) {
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
  HikaruVertex* vertices = l.vertices.data;
  uint32_t vertex_count = l.vertices.count;
  uint32_t* out = l.indices.data + l.indices.count;
  for (WindowEntry* e : seq) {
    uint32_t index = e->index;
    if (index == DisplayList::none) {
      index = e->index = vertex_count;
      vertices[vertex_count++] = e->vertex;
    }
    *out++ = index;
  }
  l.vertices.count = vertex_count;
  l.indices.count += 3;
  ++triangle_count;
  if (w & (1u << 23)) {  // two-sided: the back face, reversed
    out[0] = add_vertex(*seq[0]);
    out[1] = add_vertex(*seq[2]);
    out[2] = add_vertex(*seq[1]);
    l.indices.count += 3;
    ++triangle_count;
  }
}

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
      e = &window[oldest];
    } else {  // fan: the first vertex stays the oldest
      order[1] = newest;
      order[2] = middle;
      e = &window[middle];
    }
    // Made whole in registers and stored in rows: the material part with
    // zeros where the record gives nothing.
    const HikaruVertex& t = material_part();
    uint64_t key = uint64_t{w >> 24} << 32 | std::bit_cast<uint32_t>(mesh_alpha);
    if (key != alpha_key) [[unlikely]] {
      float a = static_cast<float>(w >> 24) * (1.0f / 255.0f) * mesh_alpha;
      alpha_byte = a > 1.0f ? 255 : a >= 0.0f ? static_cast<uint8_t>(a * 255.0f) : 0;
      alpha_key = key;
    }
    ++strip_count;
    uint32_t colour0, form6_0, form6_1, form6_2;
    uint64_t tail;
    std::memcpy(&colour0, t.color0, 4);  // alpha 0
    std::memcpy(&form6_0, &t.form6[0], 4);
    std::memcpy(&form6_1, &t.form6[1], 4);
    std::memcpy(&form6_2, &t.form6[2], 4);
    std::memcpy(&tail, t.specular, 8);  // specular, ambient, flags 0
    float uv[2] = {};
    if (parts & part_texcoord) texcoords(*this, r, uv);
    uint32_t normal[3] = {};
    if (parts & part_normal) std::memcpy(normal, r.normal, sizeof normal);
    uint32_t position[3];
    std::memcpy(position, r.position, sizeof position);
    Rows q{{{position[0], position[1], position[2], colour0 | uint32_t{alpha_byte} << 24},
             {normal[0], normal[1], normal[2], form6_0},
             {form6_1, form6_2, std::bit_cast<uint32_t>(uv[0]), std::bit_cast<uint32_t>(uv[1])}},
            tail | uint64_t{vertex_flags[(w >> 12) & 7]} << 56};
    q.store(&e->vertex);
    e->index = e->back_index = DisplayList::none;
    if ((w & 0xE00) == 0xE00) emit_triangle(w);
    return;
  } else {
    e = &window[order[2]];
    if (parts & part_normal) std::memcpy(e->vertex.normal, r.normal, sizeof e->vertex.normal);
  }
  if (parts & part_texcoord) set_texcoords(*this, *e, r);
  e->index = e->back_index = DisplayList::none;
  if ((w & 0xE00) == 0xE00) emit_triangle(w);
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

namespace {

void texcoords_of(uint32_t word, int16_t* coords) {
  coords[0] = static_cast<int16_t>(word & 0xFFFF);
  coords[1] = static_cast<int16_t>(word >> 16);
}

constexpr uint32_t parts_s = HikaruGpu::part_position | HikaruGpu::part_normal;
constexpr uint32_t parts_d = HikaruGpu::part_position;
constexpr uint32_t parts_all = HikaruGpu::part_position | HikaruGpu::part_normal | HikaruGpu::part_texcoord;

[[gnu::always_inline]] inline HikaruGpu::VertexRecord record_s(const HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  for (int k = 0; k < 3; ++k) {
    r.position[k] = static_cast<float>(static_cast<int32_t>(w[k + 1]) >> 10) * gpu.precision / 64.0f;
    r.normal[k] = static_cast<int16_t>(static_cast<uint16_t>(w[k + 1] << 6)) * (1.0f / 16384.0f);
  }
  return r;
}

[[gnu::always_inline]] inline HikaruGpu::VertexRecord record_d(const HikaruGpu&, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  for (int k = 0; k < 3; ++k) r.position[k] = as_float(w[k + 1]);
  return r;
}

[[gnu::always_inline]] inline HikaruGpu::VertexRecord record_all(const HikaruGpu&, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  for (int k = 0; k < 3; ++k) {
    r.position[k] = as_float(w[k + 1]);
    r.normal[k] = as_float(w[k + 5]);
  }
  texcoords_of(w[4], r.coords);
  return r;
}

// Consecutive instructions of one vertex kind (first word & mask == match), the
// first one's mesh bookkeeping done by the caller; the rest keep the mesh open
// and need none. Stops after `room` of them or before one that starts past
// `last`; pc follows.
template <uint32_t mask, uint32_t match, uint32_t size, uint32_t parts,
          HikaruGpu::VertexRecord (*decode)(const HikaruGpu&, const uint32_t*)>
uint32_t push_run(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room) {
  uint32_t n = 0;
  for (;;) {
    HikaruGpu::VertexRecord r = decode(gpu, reinterpret_cast<const uint32_t*>(at));
    gpu.push_vertex(&r, parts, 1);
    ++n;
    gpu.pc += size;
    at += size;
    if (n == room || at > last || (*reinterpret_cast<const uint32_t*>(at) & mask) != match) return n;
  }
}

}  // namespace

void op_push_position_s(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r = record_s(gpu, w);
  gpu.push_vertex(&r, parts_s, 1);
}

void op_push_position_d(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r = record_d(gpu, w);
  gpu.push_vertex(&r, parts_d, 1);
}

void op_push_all(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r = record_all(gpu, w);
  gpu.push_vertex(&r, parts_all, 1);
}

uint32_t run_push_position_s(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room) {
  return push_run<0x1FC, 0x12C, 16, parts_s, record_s>(gpu, at, last, room);
}

uint32_t run_push_position_d(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room) {
  return push_run<0x1FC, 0x1AC, 16, parts_d, record_d>(gpu, at, last, room);
}

// The strips of "push all": what only changes between runs (the material part,
// the mesh alpha, the texture head, the window's order, the list's counts and
// room, the strip's positions for the degenerate test) is held in registers;
// each vertex is made in rows straight from its words and stored in the window
// and, when its triangle takes it, in the list.
uint32_t run_push_all(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room) {
  using Entry = HikaruGpu::WindowEntry;
  constexpr uint32_t none = DisplayList::none;
  const HikaruVertex& t = gpu.material_part();
  uint32_t colour0, form6_0, form6_1, form6_2;
  uint64_t tail;
  std::memcpy(&colour0, t.color0, 4);  // alpha 0
  std::memcpy(&form6_0, &t.form6[0], 4);
  std::memcpy(&form6_1, &t.form6[1], 4);
  std::memcpy(&form6_2, &t.form6[2], 4);
  std::memcpy(&tail, t.specular, 8);  // specular, ambient, flags 0
  const uint32_t t2 = gpu.texhead.word_2c1;
  if (t2 != gpu.tex_key) gpu.make_tex_factors(t2);
  uint64_t tails[8];  // the last 8 bytes of a vertex by its word's bits 12-14
  for (uint32_t k = 0; k < 8; ++k) tails[k] = tail | uint64_t{vertex_flags[k]} << 56;
  const Floats4 whole = {gpu.tex_whole[0], gpu.tex_whole[1], 0.0f, 0.0f};
  const Row form6_12 = {form6_1, form6_2, 0, 0};
  const uint32_t alpha_bits = std::bit_cast<uint32_t>(gpu.mesh_alpha);
  uint32_t alpha_of = 0x100;  // the word byte whose alpha `colour_alpha` holds; none yet
  uint32_t colour_alpha = colour0;
  Entry* const window = gpu.window;
  Entry* po = window + gpu.order[0];
  Entry* pm = window + gpu.order[1];
  Entry* pn = window + gpu.order[2];
  const uint32_t strip = gpu.strip_count;
  DisplayList& l = *gpu.current;
  // The positions and flags bytes of the oldest, middle and newest vertex,
  // kept in registers for the degenerate test.
  // The fourth lane cleared: whatever bits lay there could make a slow subnormal.
  const Row xyz = {~0u, ~0u, ~0u, 0};
  auto position_of = [&](const Entry* k) {
    return reinterpret_cast<Floats4>(*reinterpret_cast<const Row*>(k) & xyz);
  };
  Floats4 pos_o = position_of(po), pos_m = position_of(pm), pos_n = position_of(pn);
  uint32_t flags_o = po->vertex.flags, flags_m = pm->vertex.flags, flags_n = pn->vertex.flags;
  // The list's arrays and counts; room for `room_left` more two-sided triangles.
  HikaruVertex* vertices = l.vertices.data;
  uint32_t* indices = l.indices.data;
  const uint32_t first_index = l.indices.count;
  uint32_t vertex_count = l.vertices.count, index_count = first_index;
  auto room_of = [&] {
    return std::min(l.vertex_room - vertex_count, l.index_room - index_count) / 6;
  };
  uint64_t room_left = room_of();
  const uint8_t* const first = at;
  const uint32_t most = static_cast<uint32_t>(std::min<uint64_t>(room, (last - at) / 32 + 1));
  const uint8_t* const stop = at + uint64_t{most} * 32;
  // From here on the strip has three vertices, so a vertex can make a triangle.
  const uint8_t* const whole_strip = first + 32 * uint64_t{strip < 2 ? 2 - strip : 0};
  const uint32_t start_pc = gpu.pc;
  for (;;) {
    const uint32_t* w = reinterpret_cast<const uint32_t*>(at);
    const uint32_t w0 = w[0];
    if ((w0 + 0x200) & 0xC00) [[unlikely]] {  // triangle bits (9-11) neither 0 nor 7
      gpu.pc = start_pc + static_cast<uint32_t>(at - first);
      gpu.cp_fatal("triangle bits not known", w0);
    }
    Entry* e;
    if (!(w0 & 2)) {  // strip: the oldest slot is reused
      e = po;
      po = pm;
      pos_o = pos_m;
      flags_o = flags_m;
    } else {  // fan: the first vertex stays the oldest
      e = pm;
    }
    pm = pn;
    pn = e;
    pos_m = pos_n;
    flags_m = flags_n;
    if ((w0 >> 24) != alpha_of) [[unlikely]] {
      alpha_of = w0 >> 24;
      const uint64_t key = uint64_t{alpha_of} << 32 | alpha_bits;
      if (key != gpu.alpha_key) {
        float a = static_cast<float>(alpha_of) * (1.0f / 255.0f) * gpu.mesh_alpha;
        gpu.alpha_byte = a > 1.0f ? 255 : a >= 0.0f ? static_cast<uint8_t>(a * 255.0f) : 0;
        gpu.alpha_key = key;
      }
      colour_alpha = colour0 | uint32_t{gpu.alpha_byte} << 24;
    }
    const Row* words = reinterpret_cast<const Row*>(w);
    Row row2;
    if (!((w0 >> 18) & 3)) {  // u and v side by side, converted and scaled lane by lane
      // Each half doubled into a lane and shifted back down with its sign.
      Shorts8 halves = reinterpret_cast<Shorts8>(Ints4{static_cast<int32_t>(w[4]), 0, 0, 0});
      Ints4 coords = reinterpret_cast<Ints4>(__builtin_shufflevector(halves, halves, 0, 0, 1, 1, 2, 2, 3, 3)) >> 16;
      Floats4 uv = __builtin_convertvector(coords, Floats4) * whole;
      row2 = __builtin_shufflevector(form6_12, reinterpret_cast<Row>(uv), 0, 1, 4, 5);
    } else {
      HikaruGpu::VertexRecord r;
      r.word = w0;
      r.coords[0] = static_cast<int16_t>(w[4] & 0xFFFF);
      r.coords[1] = static_cast<int16_t>(w[4] >> 16);
      float uv[2];
      texcoords(gpu, r, uv);
      row2 = Row{form6_1, form6_2, std::bit_cast<uint32_t>(uv[0]), std::bit_cast<uint32_t>(uv[1])};
    }
    const uint64_t tail_flags = tails[(w0 >> 12) & 7];
    const uint32_t flags = static_cast<uint32_t>(tail_flags >> 56);
    Row row0 = words[0];  // word, x, y, z: the word's lane takes the colour and goes last
    row0[0] = colour_alpha;
    row0 = __builtin_shufflevector(row0, row0, 1, 2, 3, 0);
    Row row1 = words[1];  // texture coordinates, normal x, y, z: likewise
    row1[0] = form6_0;
    row1 = __builtin_shufflevector(row1, row1, 1, 2, 3, 0);
    Rows q{{row0, row1, row2}, tail_flags};
    pos_n = reinterpret_cast<Floats4>(row0 & xyz);
    flags_n = flags;
    q.store(&e->vertex);
    e->index = e->back_index = none;
    if ((w0 & 0xE00) == 0xE00 && at >= whole_strip) {
      Entry& eo = *po;
      Entry& em = *pm;
      if (room_left == 0) [[unlikely]] {
        l.vertices.count = vertex_count;
        l.indices.count = index_count;
        l.grow_arrays();
        vertices = l.vertices.data;
        indices = l.indices.data;
        room_left = room_of();
      }
      // Stored in the list's next slot before the test, so that the rows are
      // not kept through it; a dropped triangle leaves them past the count.
      q.store(vertices + vertex_count);
      bool moved = false;  // an older vertex took that slot
      bool keep = true;
      if (flags_o == flags_m && flags_m == flags) {
        // The cross product lane by lane, each lane the scalar's operations.
        Floats4 u = pos_m - pos_o, v = pos_n - pos_o;
        Floats4 c = __builtin_shufflevector(u, u, 1, 2, 0, 3) * __builtin_shufflevector(v, v, 2, 0, 1, 3) -
                    __builtin_shufflevector(u, u, 2, 0, 1, 3) * __builtin_shufflevector(v, v, 1, 2, 0, 3);
        // cx² + cy² + cz² <= 0 holds when each square is 0 (squares are not
        // negative, and a sum of them is not below the largest), and a square
        // rounds to 0 when |c| <= 2^-75 (2^-150 is the tie with the least
        // subnormal, to even): compared as bits, where a NaN is above and kept.
        Ints4 magnitude = reinterpret_cast<Ints4>(c) & 0x7FFFFFFF;
        keep = lanes_set(magnitude > tiny_root) & 7;
      }
      if (keep) {
        --room_left;
        uint32_t* out = indices + index_count;
        auto old_one = [&](Entry& s) {
          if (s.index == none) [[unlikely]] {
            s.index = vertex_count;
            vertices[vertex_count++] = s.vertex;
            moved = true;
          }
          return s.index;
        };
        auto new_one = [&] {  // the new vertex, in its slot unless an older one took it
          e->index = vertex_count;
          if (moved) [[unlikely]]
            vertices[vertex_count] = e->vertex;
          return vertex_count++;
        };
        // In the order of the words: (O, M, N), or (O, N, M) when bit 0 is set.
        out[0] = old_one(eo);
        if (w0 & 1) {
          out[1] = new_one();
          out[2] = old_one(em);
        } else {
          out[1] = old_one(em);
          out[2] = new_one();
        }
        index_count += 3;
        if (w0 & (1u << 23)) [[unlikely]] {  // two-sided: the back face, reversed
          Entry& second = (w0 & 1) ? *e : em;
          Entry& third = (w0 & 1) ? em : *e;
          l.vertices.count = vertex_count;
          out[3] = gpu.add_vertex(eo);
          out[4] = gpu.add_vertex(third);
          out[5] = gpu.add_vertex(second);
          vertex_count = l.vertices.count;
          index_count += 3;
        }
      }
    }
    at += 32;
    if (at == stop || (*reinterpret_cast<const uint32_t*>(at) & 0x1F8) != 0x1B8) break;
  }
  const uint32_t done = static_cast<uint32_t>(at - first) / 32;
  gpu.order[0] = static_cast<uint8_t>(po - window);
  gpu.order[1] = static_cast<uint8_t>(pm - window);
  gpu.order[2] = static_cast<uint8_t>(pn - window);
  gpu.strip_count = strip + done;
  gpu.triangle_count += (index_count - first_index) / 3;  // three indices a triangle, each face
  l.vertices.count = vertex_count;
  l.indices.count = index_count;
  gpu.pc = start_pc + done * 32;
  return done;
}

void op_push_texcoords1(HikaruGpu& gpu, const uint32_t* w) {
  HikaruGpu::VertexRecord r{};
  r.word = w[0];
  texcoords_of(w[1], r.coords);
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
    texcoords_of(w[k + 1], r[k].coords);
  }
  gpu.push_vertex(r, HikaruGpu::part_texcoord, 3);
}

}  // namespace vesk
