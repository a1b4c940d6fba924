// The Neon 250's scene builder: what the PMX1 left in video RAM for a frame
// (the region array, its per-tile object lists and the tile accelerator's strip
// records) becomes a vesk::PmxScene of screen-space triangles grouped into
// draws, each texture decoded once and kept while its bytes stay the same.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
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

  // One decoded texture the drawing holds.
  struct CachedImage {
    uint64_t key = 0;
    uint32_t id = 0;
    uint64_t hash = 0;
    uint32_t last_used = 0;  // frame_count then
    uint64_t stamp = 0;
  };

  explicit PmxSceneBuilder(std::span<const unsigned char> video_ram = {});

  // The scene of the region array at `region_array` whose strips lie in the
  // parameter area of `parameter_base` (3D registers 0x2C and 0x20).
  void build(uint32_t region_array, uint32_t parameter_base);
  // Puts records [first, end) back to front: by the sum of 1/W, then, for up
  // to 8,192 triangles, pair by pair where two overlap on the screen. None of
  // them writes depth.
  void sort_translucent(uint64_t first);
  // The drawing was made anew and holds none of the images: every texture is
  // decoded and handed over again, with a new id, at the next build.
  void forget_cache();

  const unsigned char* video_ram = nullptr;
  uint64_t video_ram_size = 0;
  // Board hooks: no 4 KB page of [start, end) written since the stamp; a
  // stamp that later writes to those pages outdate.
  std::function<bool(uint32_t start, uint32_t end, uint64_t stamp)> pages_unchanged;
  std::function<uint64_t(uint32_t start, uint32_t end)> stamp_pages;
  // The frame's triangles in drawing order before conversion.
  std::vector<TriangleRecord> records;
  uint32_t scale = 1;    // the frontend's picture scale
  uint32_t upscale = 0;  // screen-flat triangles: 0 raw, 1 snapped, 2 native
  bool lists = false;    // the drawing keeps translucent fragments in lists
  uint32_t stride = 640;  // texels a row of stride textures
  PmxScene scene;
  std::unordered_map<uint64_t, CachedImage> cache;
  uint32_t next_image_id = 1;
  uint32_t last_isp = 0, last_tsp = 0, last_texture = 0;
  uint32_t frame_count = 0;
  uint32_t told = 0;
  // One mark a strip offset, 0 between builds: bits 0-5 the triangles
  // (bit 0 triangle 5), 6-8 vertex size - 3, 9 shadow, 10-15 list + 1.
  std::vector<uint16_t> marks;
  std::array<std::vector<uint32_t>, 16> strips;  // 2p opaque, 2p + 1 translucent of pass p

 private:
  uint32_t word(uint64_t offset) const;
  void tell(uint32_t bit, const char* text);
  void walk_list(uint32_t address, unsigned list);
  void read_strip(uint32_t offset, uint32_t parameter_base, unsigned list);
  uint32_t image_for(uint32_t tsp, uint32_t texture);
  void decode_levels(PmxImage& image, uint32_t tsp, uint32_t texture) const;
};

// The texel hash of video RAM bytes that tells a changed texture.
uint64_t pmx_texel_hash(const unsigned char* bytes, uint64_t length);

// A point inside both triangles on the 640 x 480 screen, or x = -1 when they
// share less than a quarter of a pixel.
std::pair<double, double> triangle_overlap_point(const PmxSceneBuilder::TriangleRecord& a,
                                                 const PmxSceneBuilder::TriangleRecord& b);

}  // namespace vesk
