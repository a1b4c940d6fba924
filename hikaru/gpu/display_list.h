// One frame of the Hikaru GPU as its command processor builds it: tables of
// viewports, modelview matrices, materials, texture heads and light sets, the
// meshes that refer to them (by viewport group and polygon type), and the
// vertices and indices of the meshes' triangles. The renderer reads the spans;
// the vertex array goes to the graphics card unchanged.
//
// Records are compared byte for byte when a mesh opens, so none of them has
// padding the compiler could leave undefined: where alignment needs a gap, it
// is a named field kept at zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk {

struct HikaruViewport {
  float clip[6];  // 021 form 2: [0] [1] low halves of words 2, 3; [2] [3] high halves; form 0: [4] f, [5] n
  uint32_t f2;    // 021 form 0 word 2, an f32 bit pattern
  float offset_x, offset_y;
  float range_b, range_a;
  float dq_p, dq_q;
  uint8_t dq_mask[4];
  uint32_t func;  // depth function, also the viewport group of its meshes
  uint32_t dq_type, dq_behind, dq_unk;
  uint8_t clear[4];
  uint16_t ambient_r;
  uint16_t zero_;  // alignment gap, always 0
  uint32_t ambient_gb;  // green low half, blue high half
  uint32_t flags;  // bit 0 021/0, 1 021/2, 2 021/4, 3 021/6, 4 011, 5 191
};
static_assert(sizeof(HikaruViewport) == 88);

// Rows 0-2 the axes, row 3 the translation; points are row vectors (p·M).
struct HikaruModelview {
  float m[4][4];
};
static_assert(sizeof(HikaruModelview) == 64);

struct HikaruMaterial {
  uint8_t diffuse[3];
  uint8_t ambient[3];
  uint8_t specular[4];
  uint16_t form6_a, form6_b, form6_c;
  uint32_t word_081, flags_word, blend_word, word_c81;
  uint32_t flags;  // bits 0-3 091 forms 0 2 4 6; 4 081/0; 5 081/8; 6 081 or 091 form A; 7 081/C
};
static_assert(sizeof(HikaruMaterial) == 36);

struct HikaruTexhead {
  uint32_t word_0c1;
  uint32_t word_2c1;  // size exponents 16-18 and 19-21, format 26-28, mode 29-31, bit 14 coordinate scale
  uint32_t word_4c1;  // bank bit 12, slot x 16-23, slot y 24-31
  uint32_t flags;
};
static_assert(sizeof(HikaruTexhead) == 16);

struct HikaruLight {
  float position[3];
  float direction[3];
  float attenuation[2];
  uint16_t diffuse[3];  // 10-bit values
  uint16_t zero_;       // alignment gap, always 0
  float spot[3];
  float cone[2];
  // bit 0 061; 1 051/0; 2 051/4; 3 position; 4 direction; 5-6 attenuation
  // type; 7-10 amb; 11 051/0 word 0 bit 23; 12 spot; 13 cone on
  uint32_t flags;
};
static_assert(sizeof(HikaruLight) == 64);

struct HikaruLightset {
  HikaruLight lights[4];
  uint32_t mask;  // bit 0 recalled from a committed entry; bits 1-4 light 0-3 off
};
static_assert(sizeof(HikaruLightset) == 260);

struct HikaruMesh {
  uint32_t first_index;
  uint32_t triangles;
  uint32_t open_address, close_address;
  uint32_t viewport;
  uint32_t modelview, second_modelview;
  uint32_t instances;
  uint32_t material, texhead, lightset;
  float depth_bias;
  uint32_t pattern;
  float alpha;
  uint32_t serial;
  uint32_t poly_type;
};

// The card's vertex layout.
struct HikaruVertex {
  float position[3];
  uint8_t color0[3];  // material diffuse
  uint8_t alpha;
  float normal[3];
  float form6[3];  // material form6_a, form6_b, form6_c over 255
  float texcoord[2];
  uint8_t specular[4];
  uint8_t color1[3];  // material ambient
  uint8_t flags;      // bit 0 word bit 12; bit 6 NOT word bit 13; bit 7 NOT word bit 14
};
static_assert(sizeof(HikaruVertex) == 56);
static_assert(offsetof(HikaruVertex, color0) == 12 && offsetof(HikaruVertex, alpha) == 15);
static_assert(offsetof(HikaruVertex, normal) == 16 && offsetof(HikaruVertex, form6) == 28);
static_assert(offsetof(HikaruVertex, texcoord) == 40 && offsetof(HikaruVertex, specular) == 48);
static_assert(offsetof(HikaruVertex, color1) == 52 && offsetof(HikaruVertex, flags) == 55);

template <class T>
struct ListSpan {
  T* data = nullptr;
  uint32_t count = 0;
};

class DisplayList {
 public:
  static constexpr uint32_t none = 0xFFFFFFFF;
  static constexpr uint32_t spot_points = 64;  // per light set: 16 per light

  DisplayList();
  DisplayList(const DisplayList&) = delete;
  DisplayList& operator=(const DisplayList&) = delete;

  // Room for one more viewport, material, texture head and light set, two more
  // modelviews and the spot points of every light-set entry.
  void grow();
  // The same, at the cost of a count while the room made before lasts.
  void make_room_for_mesh_records() {
    if (records_room == 0) grow();
    --records_room;
  }
  // Empties every table, bucket and array; the storage stays.
  void clear();
  // Room for one more mesh in bucket (group, type); refreshes its pointer.
  void grow_bucket(uint32_t group, uint32_t type);
  void make_room_for_mesh(uint32_t group, uint32_t type) {
    if (mesh_counts[group][type] >= mesh_store[group][type].size()) grow_bucket(group, type);
  }
  // Room for the vertices and indices of one two-sided triangle.
  void make_room_for_triangle() {
    if (vertices.count + 6ull > vertex_room || indices.count + 6ull > index_room) grow_arrays();
  }
  void grow_arrays();
  void refresh_arrays() {
    vertices.data = vertex_store.data();
    indices.data = index_store.data();
    vertex_room = vertex_store.size();
    index_room = index_store.size();
  }

  // What the renderer reads.
  ListSpan<HikaruViewport> viewports;
  ListSpan<HikaruModelview> modelviews;
  uint32_t last_second = none;
  ListSpan<HikaruMaterial> materials;
  ListSpan<HikaruTexhead> texheads;
  ListSpan<HikaruLightset> lightsets;
  uint16_t* spot_tables = nullptr;  // light n of set s: points 64s + 16n to 64s + 16n + 15
  HikaruMesh* meshes[8][8] = {};    // [viewport group][polygon type]
  uint32_t mesh_counts[8][8] = {};
  uint32_t mesh_serial = 0;
  ListSpan<HikaruVertex> vertices;
  ListSpan<uint32_t> indices;

  // The storage behind the spans.
  std::vector<HikaruViewport> viewport_store;
  std::vector<HikaruModelview> modelview_store;
  std::vector<HikaruMaterial> material_store;
  std::vector<HikaruTexhead> texhead_store;
  std::vector<HikaruLightset> lightset_store;
  std::vector<uint16_t> spot_store;
  std::vector<HikaruMesh> mesh_store[8][8];
  std::vector<HikaruVertex> vertex_store;
  std::vector<uint32_t> index_store;

  uint32_t last_spot_words[4][8] = {};
  uint32_t last_modelview = none;
  uint64_t vertex_room = 0, index_room = 0;  // sizes of the two stores
  uint32_t records_room = 0;  // meshes whose records fit without a grow()
};

}  // namespace vesk
