// What everything that makes a picture asks of the graphics card: the Hikaru
// renderer (lists, meshes, translucency, pictures, layers), the frontend
// (presentation, program warm-up, save states) and the Gaelco boards' Neon 250
// scenes. The OpenGL and Vulkan drawings implement it; no graphics API header
// is seen here, handles cross as plain 32-bit numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "hikaru/gpu/display_list.h"

namespace vesk {

struct PmxScene;

// Owned by the drawing that made them; given back through the matching forget
// slot. 0 is no texture.
using HostTexture = uint32_t;
using HostSampler = uint32_t;

// A 640 x 480 2D layer's texels.
enum class LayerTexels : uint32_t {
  texels16 = 0,  // red bits 0-4, green 5-9, blue 10-14, alpha bit 15
  texels32 = 1,  // red bits 0-9, green 10-19, blue 20-29, alpha 30-31
};

// A texture's texels as make_texture receives them (16 bits each).
enum class TextureTexels : uint8_t {
  abgr1555 = 0,  // red bits 0-4, green 5-9, blue 10-14, alpha bit 15
  abgr4444 = 1,  // red bits 0-3, green 4-7, blue 8-11, alpha 12-15
  la8 = 2,       // low byte intensity (red, green and blue), high byte alpha
};

// One mip level: a rectangle of 16-bit texels inside rows of row_length
// texels (a texture RAM bank: 2048; a decode buffer: the width, at 0, 0).
struct TextureLevel {
  const uint16_t* texels;
  uint32_t row_length;
  uint32_t x, y;
  uint32_t width, height;
};

struct Sampling {
  uint8_t wrap_u, wrap_v;  // 0 clamp to the edge, 1 repeat, 2 mirrored repeat
  uint8_t filter;          // 0 nearest, 1 linear, 2 linear between linear mip levels
  float lod_bias;
};

struct ListOptions {
  FILE* trace;  // none when nothing is traced
  uint8_t switch_a, switch_d;
};

struct PolygonTypeState {
  uint8_t depth_writes;
  uint8_t depth_bias_on;
  float alpha_reference;  // a fragment at or below it is discarded
  uint8_t drawn_over;
};

// The program of a mesh. Each field is a constant of the mesh programs.
struct MeshVariant {
  struct Light {
    bool has_light = false;
    uint32_t type = 0;             // 0 directional, 1 point, 2 spot, 3 colour only
    uint32_t attenuation_type = 0;  // 0 d, 1 d², 2 1/d, 3 1/d², 4 none
    bool operator==(const Light&) const = default;
  };
  bool has_texture = false;
  bool has_lighting = false;
  uint32_t shading_mode = 0;  // 1 ambient term, 2 emission term, 3 neither and no specular
  bool alpha_mode = false;
  uint32_t texture_mode = 0;  // 0-4
  Light lights[4];
  bool has_fog = false;
  bool has_cue = false;
  bool collect = false;
  bool has_pattern = false;
  bool native_2d = false;
  bool families = false;

  // Names, caches and prepares the program: bits 0-37, fields shifted into
  // place without masking.
  uint64_t key() const;
  // None when a field is out of range or the key does not pack back to itself.
  static std::optional<MeshVariant> from_key(uint64_t key);
  bool operator==(const MeshVariant&) const = default;
};

// What the renderer prepared for one mesh; the drawing reads the mesh's
// viewport, modelviews, light set and material from the list it was given.
struct MeshState {
  MeshVariant variant;
  uint8_t blend_index = 0;  // 0 none; 1 fade by alpha (colourless cue); 2-5 the material's blend mode 0-3
  uint8_t weigh_by_alpha = 0;
  uint32_t blend_mode = 0;  // of translucent fragments, for sorting
  HostTexture texture = 0;
  HostSampler sampler = 0;
  uint8_t snap = 0;
};

struct Composition {
  uint8_t front_source, back_source;  // 0 the list picture shown, 1 layer 1, 2 layer 2
  float factor;                       // how much of the back source goes into the front one
  uint8_t layer1_on, layer2_on;
  float front_multiplier, back_multiplier;
  float layer1_multiplier, layer2_multiplier;
  uint8_t layer1_keyed, layer2_keyed, keyed_3d;
  uint8_t layer1_above, layer2_above;
  uint8_t front_upside_down, back_upside_down;
  float clear[4];  // red, green, blue, alpha, 0 to 1
};

struct WindowPicture {
  uint32_t handle;  // OpenGL framebuffer name, or the Vulkan drawing's picture number 1
  uint32_t width, height;
};

struct LoadingRect {
  int32_t x, y, width, height;
  float grey;
};

// The slots in their order; a frame's calls come in the order the renderer
// documents. All calls come from the frontend's thread.
class Drawing {
 public:
  virtual ~Drawing() = default;
  virtual void set_scale(uint32_t scale) = 0;
  virtual bool can_draw_native() = 0;
  virtual bool has_fragment_lists() = 0;
  virtual void begin_list(const DisplayList& list, const ListOptions& options) = 0;
  virtual void begin_viewport() = 0;
  virtual void begin_polygon_type(const PolygonTypeState& state) = 0;
  virtual void draw_triangles(const HikaruMesh& mesh, const MeshState& state) = 0;
  virtual void end_polygon_type() = 0;
  virtual void end_list() = 0;
  virtual void begin_families() = 0;
  virtual void begin_translucent() = 0;
  virtual void collect_fragments(uint32_t group, uint32_t slot) = 0;
  virtual void end_collecting() = 0;
  virtual void count_fragments_later(uint32_t group, uint32_t slot) = 0;
  virtual uint32_t count_fragments(uint32_t group, uint32_t slot) = 0;
  virtual void end_translucent(bool any) = 0;
  // Waits for the list's queued counts; the largest of the groups in the mask.
  virtual uint32_t fragment_count(uint32_t slot, uint32_t group_mask) = 0;
  virtual void forget_fence(uint32_t slot) = 0;
  virtual void size_fragments(uint32_t count) = 0;
  virtual uint32_t most_fragments() = 0;
  virtual void set_cache_folder(const std::string& folder) = 0;
  virtual void open_program_list(const std::string& path) = 0;
  virtual bool has_program(uint64_t key) = 0;
  virtual void begin_preparing() = 0;
  virtual void prepare_program(uint64_t key) = 0;
  virtual void end_preparing() = 0;
  virtual uint32_t programs_read_back() = 0;
  virtual uint32_t programs_compiled() = 0;
  virtual bool has_stamps() = 0;
  virtual uint32_t make_stamp() = 0;
  virtual bool stamp_ready(uint32_t stamp) = 0;
  virtual uint64_t stamp_time(uint32_t stamp) = 0;
  virtual void forget_stamp(uint32_t stamp, bool read) = 0;
  virtual void flush() = 0;
  virtual void picture_list(uint32_t slot) = 0;
  virtual void blend_list(uint32_t slot, uint32_t kept, uint32_t rate) = 0;
  virtual void keep_picture(uint32_t slot, uint32_t kept) = 0;
  // 640 x 480 texels, rows top first.
  virtual void set_layer(uint32_t layer, LayerTexels texels, const void* data) = 0;
  virtual void compose(const Composition& composition, uint32_t shown_slot, const bool layers_shown[2]) = 0;
  virtual void present(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t target_width,
                       uint32_t target_height) = 0;
  virtual WindowPicture window_picture() = 0;
  virtual void draw_pmx(const PmxScene& scene, uint32_t anisotropy) = 0;
  virtual void prepare_pmx(std::span<const uint32_t> keys,
                           const std::function<void(uint32_t done, uint32_t total)>& progress) = 0;
  virtual void open_pmx_list(const std::string& path) = 0;
  virtual void set_filter(const std::string& preset) = 0;
  virtual void draw_loading_screen(const LoadingRect* rects, uint32_t count, uint32_t target_width,
                                   uint32_t target_height) = 0;
  // Kept 0 and 1, list slots 0 to 2 at 640 x 480, 4 bytes a pixel.
  static constexpr uint32_t pictures_size = 6144000;
  virtual void save_pictures(uint8_t* buffer) = 0;
  virtual void load_pictures(const uint8_t* buffer) = 0;
  // Exactly those levels, the largest first; 0 when none was made.
  virtual HostTexture make_texture(TextureTexels texels, const TextureLevel* levels, uint32_t count) = 0;
  virtual void forget_textures(std::span<const HostTexture> textures) = 0;
  virtual HostSampler make_sampler(const Sampling& sampling, uint32_t anisotropy) = 0;
  virtual void forget_sampler(HostSampler sampler) = 0;
};

}  // namespace vesk
