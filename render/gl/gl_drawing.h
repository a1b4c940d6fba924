// The drawing over an OpenGL 4.1-or-later core context that the frontend owns:
// the Hikaru lists into a list target, the five pictures of the board's 3D
// buffers, the 2D layers, the composed window picture and its presentation,
// with every mesh program kept as a program binary on disk.
#pragma once

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/drawing.h"
#include "render/gl/filter_gl.h"

namespace vesk {

// What the context offers, read from the context itself: GLEW's flags are all
// true under its experimental mode, whatever the driver has.
struct GlFeatures {
  int major = 0, minor = 0;
  bool gl43 = false;
  bool texture_storage = false;  // 4.2 or GL_ARB_texture_storage
  bool copy_image = false;       // 4.3 or GL_ARB_copy_image
  bool invalidate = false;       // 4.3 or GL_ARB_invalidate_subdata
  bool buffer_storage = false;   // GL_ARB_buffer_storage
  bool clip_control = false;     // GL_ARB_clip_control
  bool anisotropic = false;      // GL_EXT_texture_filter_anisotropic
  bool texture_barrier = false;  // 4.5, GL_ARB_texture_barrier or GL_NV_texture_barrier

  static GlFeatures of_context();
  static GlFeatures everything() {
    return {99, 99, true, true, true, true, true, true, true, true};
  }
  bool at_least(int ma, int mi) const { return major > ma || (major == ma && minor >= mi); }
};

// Loads the entry points (GLEW), with the context current. GLEW's answer is
// not an error: under EGL it reports that it found no GLX display.
void load_gl_entry_points();

struct GlMeshProgram {
  GLuint program = 0;
  GLint projection = -1, modelview = -1, modelview2 = -1, depth_scale = -1, sort_scale = -1, snap = -1,
        scale = -1;
  struct Light {
    GLint position = -1, direction = -1, color = -1, ambient = -1, extents = -1, spot = -1, cone = -1,
          table = -1;
  } lights[4];
  GLint ambient = -1, fog = -1, fog_color = -1, alpha_ref = -1, weigh_by_alpha = -1, order = -1,
        blend_mode = -1, pattern = -1, lod_bias = -1, family = -1;

  // The values last loaded, valid within one list number.
  static constexpr uint32_t none = 0xFFFFFFFF;
  uint32_t list = none;
  uint32_t viewport = none, lightset = none, viewport_lit = none;
  uint32_t modelview_index = none, modelview2_index = none;
  float alpha_ref_value = NAN, depth_scale_value = NAN, sort_scale_value = NAN, scale_value = NAN;
  uint8_t weigh = 0xFF, snap_value = 0xFF;
  uint32_t pattern_value = none;

  void reset_values(uint32_t list_number);
};

struct GlProgramCache {
  std::unordered_map<uint64_t, GlMeshProgram> programs;
  FILE* list_file = nullptr;
  std::string folder;
  std::string identity;
  uint32_t read_back = 0;
  uint32_t compiled = 0;
};

class GlDrawing final : public Drawing {
 public:
  GlDrawing() : GlDrawing(GlFeatures::everything()) {}
  // Only what both the context and `allowed` offer: tests take the paths of
  // older cards on a newer one.
  explicit GlDrawing(const GlFeatures& allowed);
  ~GlDrawing() override;
  GlDrawing(const GlDrawing&) = delete;
  GlDrawing& operator=(const GlDrawing&) = delete;

  void set_scale(uint32_t scale) override;
  bool can_draw_native() override { return true; }
  bool has_fragment_lists() override { return !peeling_; }
  void begin_list(const DisplayList& list, const ListOptions& options) override;
  void begin_viewport() override;
  void begin_polygon_type(const PolygonTypeState& state) override;
  void draw_triangles(const HikaruMesh& mesh, const MeshState& state) override;
  void end_polygon_type() override;
  void end_list() override;
  void begin_families() override;
  void begin_translucent() override;
  void collect_fragments(uint32_t viewport, uint32_t list) override;
  void end_collecting() override;
  void count_fragments_later(uint32_t viewport, uint32_t list) override;
  uint32_t count_fragments(uint32_t viewport, uint32_t list) override;
  void end_translucent(bool blend) override;
  uint32_t fragment_count(uint32_t list, uint32_t viewport_mask) override;
  void forget_fence(uint32_t list) override;
  void size_fragments(uint32_t count) override;
  uint32_t most_fragments() override { return fragment_limit_; }
  void set_cache_folder(const std::string& folder) override;
  void open_program_list(const std::string& path) override;
  bool has_program(uint64_t key) override { return cache_.programs.count(key) != 0; }
  void begin_preparing() override;
  void prepare_program(uint64_t key) override;
  void end_preparing() override;
  uint32_t programs_read_back() override { return cache_.read_back; }
  uint32_t programs_compiled() override { return cache_.compiled; }
  bool has_stamps() override;
  uint32_t make_stamp() override;
  bool stamp_ready(uint32_t stamp) override;
  uint64_t stamp_time(uint32_t stamp) override;
  void forget_stamp(uint32_t stamp, bool keep) override;
  void flush() override { glFlush(); }
  void picture_list(uint32_t slot) override;
  void blend_list(uint32_t slot, uint32_t kept, uint32_t rate) override;
  void keep_picture(uint32_t slot, uint32_t kept) override;
  void set_layer(uint32_t layer, LayerTexels texels, const void* data) override;
  void compose(const Composition& composition, uint32_t shown_slot, const bool layers_shown[2]) override;
  void present(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t target_width,
               uint32_t target_height) override;
  WindowPicture window_picture() override { return {window_fb_, 640 * scale_, 480 * scale_}; }
  void draw_pmx(const PmxScene& scene, uint32_t anisotropy) override;
  void prepare_pmx(std::span<const uint32_t> keys, const std::function<void(uint32_t, uint32_t)>& progress) override;
  // This drawing keeps no list of Neon 250 programs.
  void open_pmx_list(const std::string&) override {}
  void set_filter(const std::string& preset) override;
  void draw_loading_screen(const LoadingRect* rects, uint32_t count, uint32_t target_width,
                           uint32_t target_height) override;
  void save_pictures(uint8_t* buffer) override;
  void load_pictures(const uint8_t* buffer) override;
  HostTexture make_texture(TextureTexels texels, const TextureLevel* levels, uint32_t count) override;
  void forget_textures(std::span<const HostTexture> textures) override;
  HostSampler make_sampler(const Sampling& sampling, uint32_t anisotropy) override;
  void forget_sampler(HostSampler sampler) override { glDeleteSamplers(1, &sampler); }

  const GlFeatures& features() const { return features_; }
  // The version line (and PEELING) every shader of this context starts with.
  const char* version_header() const;
  uint32_t scale() const { return scale_; }
  // The list target's colour texture and the list pictures (for tests and tools).
  GLuint list_texture() const { return list_color_; }
  GLuint list_picture(uint32_t slot) const { return list_pictures_[slot]; }
  GLuint kept_picture(uint32_t kept) const { return kept_[kept]; }
  GLuint eye_texture(uint32_t family) const { return eye_[family]; }
  const GlPictureFilter* picture_filter() const { return filter_.get(); }
  // The room of the node buffer in fragments, and the draws a peeling
  // viewport holds (for tests).
  uint32_t fragment_room() const { return fragment_room_; }
  size_t recorded_draws() const { return recorded_.size(); }
  const GlMeshProgram* program_of(uint64_t key) const {
    auto it = cache_.programs.find(key);
    return it == cache_.programs.end() ? nullptr : &it->second;
  }

  // Helpers shared by the drawing's files.
  GLuint compile_shader(GLenum stage, const std::string& source) const;
  GLuint link_program(const std::string& vertex, const std::string& fragment, bool retrievable,
                      const std::string* geometry) const;
  GLuint make_gl_texture(GLenum internal_format, uint32_t width, uint32_t height);
  GLuint make_rgba8_texture(uint32_t width, uint32_t height) { return make_gl_texture(GL_RGBA8, width, height); }
  GLuint make_framebuffer(GLuint texture);

  // The Neon 250 scenes: made by prepare_pmx or the first draw_pmx.
  struct Pmx {
    struct Program {
      GLuint program = 0;
      GLint most_w = -1, lod_bias = -1, flags = -1, scale = -1, order = -1, mode = -1, fog_density = -1,
            fog_color = -1, fog_vertex_color = -1;
    };
    Program programs[4];  // "pmx", "pmx-native", "pmx-list", "pmx-native-list"
    GLuint sort = 0;      // "pmx-sort"; 0 without 4.3
    GLuint heads = 0, heads_fb = 0, nodes = 0, counter = 0, copy = 0;
    GLuint read_back[2] = {};
    GLsync fences[2] = {};
    uint32_t heads_width = 0, heads_height = 0;
    uint8_t ring = 0;
    uint64_t room = 0;   // nodes the node buffer holds
    uint64_t limit = 0;  // GL_MAX_SHADER_STORAGE_BLOCK_SIZE / 16
    GLuint vao = 0, vbo = 0, fog = 0;
    uint8_t fog_table[256] = {};
    uint8_t fog_uploaded = 0;
    GLuint depth_fb = 0, depth_texture = 0;
    uint32_t depth_width = 0, depth_height = 0;
    std::unordered_map<uint32_t, GLuint> images;    // image id -> texture
    std::unordered_map<uint32_t, GLuint> samplers;  // sampler key -> sampler
    ~Pmx();
  };
  const Pmx* pmx() const { return pmx_.get(); }

 private:
  static constexpr uint32_t none = 0xFFFFFFFF;

  // Programs.
  GlMeshProgram& mesh_program(const MeshVariant& variant);
  GLuint make_cached_program(const std::string& key, const std::string& vertex, const std::string& fragment,
                             const std::string* geometry);
  void destroy_program_cache();
  // Scene buffers and pictures.
  void make_scene_buffers(bool with_pictures);
  void delete_scene_buffers(bool with_pictures);
  void upload_vertices(const void* vertices, size_t vertex_bytes, const void* indices, size_t index_bytes);
  void bind_target(uint32_t target);
  void copy_picture(GLuint from, uint32_t from_w, uint32_t from_h, GLuint to, uint32_t to_w, uint32_t to_h);
  void picture_state();
  void set_blend(uint32_t index);
  // The filter's passes in place of the plain presentation.
  void present_filtered(int32_t x, int32_t y_low, uint32_t width, uint32_t height);
  // Translucency.
  void make_translucency();
  void destroy_translucency();
  void make_translucency_buffers();
  void delete_translucency_buffers();
  void peel_translucent();

  GlFeatures features_;
  uint32_t scale_ = 1;

  // List target and families.
  GLuint list_fb_ = 0, list_color_ = 0, list_depth_ = 0;
  GLuint eye_[2] = {}, depth2_ = 0, families_fb_[2] = {};
  bool families_on_ = false;
  uint32_t target_ = 2;

  // Pictures.
  GLuint kept_[2] = {}, list_pictures_[3] = {}, list_picture_fb_[3] = {};
  GLuint copy_read_fb_ = 0, copy_draw_fb_ = 0, staging_ = 0;
  GLuint blend_program_ = 0;
  GLint u_rate_ = -1;
  GLuint window_fb_ = 0, window_texture_ = 0;
  GLuint present_program_ = 0;
  GLint u_rect_ = -1;
  GLuint picture_vao_ = 0, picture_vbo_ = 0;
  GLuint compose_program_ = 0;
  GLint compose_[17] = {};
  GLuint layer_textures_[2] = {};
  uint8_t layer_form_[2] = {}, layer_made_[2] = {};

  std::unique_ptr<GlPictureFilter> filter_;
  std::string filter_path_;
  uint32_t filtered_frames_ = 0;

  // The list being drawn.
  const DisplayList* list_ = nullptr;
  ListOptions options_{};
  GLuint scene_vao_ = 0, scene_vbo_ = 0, scene_ibo_ = 0;
  uint32_t list_number_ = 0;

  GlProgramCache cache_;

  // Mesh state cache.
  GlMeshProgram* program_ = nullptr;
  MeshVariant variant_{};
  uint64_t key_ = ~uint64_t{0};
  uint32_t viewport_set_ = none;
  GLuint texture0_ = none, sampler0_ = none;
  GLenum blend_factors_[4] = {GLenum(none), GLenum(none), GLenum(none), GLenum(none)};
  float alpha_ref_ = -1.0f;
  bool depth_bias_ = false;
  uint32_t order_ = 0;

  // Translucency. Solid depth (unit 6) and the colour below (unit 5) for
  // both ways.
  bool peeling_ = false;
  uint32_t fragment_limit_ = 0xFFFFFFFF;
  GLuint solid_depth_ = 0, below_ = 0;
  // Fragment lists: the heads, the nodes, a counter per list x 8 + viewport,
  // their copies for reading a frame later, and a fence per list.
  GLuint sort_program_ = 0;
  GLuint heads_ = 0, heads_fb_ = 0;
  GLuint nodes_ = 0;
  uint32_t fragment_room_ = 0;
  GLuint counters_[24] = {};
  GLuint read_back_ = 0;
  const uint32_t* read_back_map_ = nullptr;
  GLsync fences_[3] = {};
  // Depth peeling: the translucent draws of a viewport recorded and played
  // again once a layer, farthest first.
  struct RecordedDraw {
    HikaruMesh mesh;
    MeshState state;
  };
  std::vector<RecordedDraw> recorded_;
  bool replaying_ = false;
  GLuint peel_depth_ = 0, peel_color_ = 0, peel_info_ = 0, peel_fb_ = 0;
  GLuint accumulated_[2] = {}, last_[2] = {}, ping_pong_fb_[2] = {};
  GLuint peel_program_ = 0, peel_show_program_ = 0;
  GLuint peel_queries_[8] = {};

  std::vector<GLuint> free_stamps_;

  // Neon 250.
  void make_pmx_programs(const std::function<void(uint32_t, uint32_t)>& progress);
  std::shared_ptr<Pmx> pmx_;
};

// "renderer: OpenGL error (%s) after %s\n" and the end of the process on any
// pending error.
void check_gl(const char* step);
// A uniform's location; "renderer: the uniform '%s' has no location\n" and the
// end of the process when the program has none.
GLint uniform_location(GLuint program, const char* name);

}  // namespace vesk
