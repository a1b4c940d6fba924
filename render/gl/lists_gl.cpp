// A display list drawn into the list target: its vertices once per list, the
// viewport groups, the polygon types and each mesh's program and uniforms,
// every value cached and sent only when it changes.
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "render/gl/gl_drawing.h"
#include "render/hikaru_values.h"
#include "render/warnings.h"

namespace vesk {

namespace {

// Draws a display list into the list target, or into one of two family framebuffers that share its
// colour. begin_list uploads the vertices and resets the caches, begin_viewport clears depth,
// begin_polygon_type fixes the state common to its meshes, and draw_triangles then does the work
// mesh by mesh until end_list. Two levels of cache save GL calls: the drawing remembers bindings
// and fixed state, and each program remembers the uniforms it was last given. Code that changes a
// cached binding elsewhere must also reset its cache field, or a later mesh will skip a call it
// needs.
constexpr uint16_t patterns[32] = {0xFFFF, 0xFBFE, 0xFAFA, 0x7ADA, 0x5A5A, 0x5258, 0x5050, 0x1040,
                                   0x0000, 0x0401, 0x0505, 0x8525, 0xA5A5, 0xADA7, 0xAFAF, 0xEFBF,
                                   0xFFFF, 0xFDF7, 0xF5F5, 0xE5B5, 0xA5A5, 0xA4A1, 0xA0A0, 0x8020,
                                   0x0000, 0x0208, 0x0A0A, 0x1A4A, 0x5A5A, 0x5B5E, 0x5F5F, 0x7FDF};

// Colour source, colour destination, alpha source, alpha destination. The
// target's alpha keeps what the picture lets through.
constexpr GLenum blend_rows[6][4] = {
    {GL_ONE, GL_ZERO, GL_ZERO, GL_ZERO},
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
    {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
    {GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ZERO},
    {GL_ONE, GL_ONE, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
    {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
};

}  // namespace

// Sizes everything from scale_, so scale 2 gives 1280 x 960. The names are overwritten without
// being deleted, so after the first time delete_scene_buffers must run before this, with the same
// flag. With the flag false, the kept and list pictures survive and the list pictures only get new
// framebuffers around them.
void GlDrawing::make_scene_buffers(bool with_pictures) {
  uint32_t w = 640 * scale_, h = 480 * scale_;
  list_color_ = make_rgba8_texture(w, h);
  glGenRenderbuffers(1, &list_depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, list_depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, GLsizei(w), GLsizei(h));
  glGenFramebuffers(1, &list_fb_);
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, list_color_, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, list_depth_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    renderer_fatal("the framebuffer of the lists is not complete");

  for (GLuint& e : eye_) e = make_gl_texture(GL_RG32F, w, h);
  glGenRenderbuffers(1, &depth2_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth2_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, GLsizei(w), GLsizei(h));
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(2, families_fb_);
  // Both families write the one list colour, but each has its own eye texture and depth: family 0
  // shares list_depth_ with the plain target and family 1 uses depth2_.
  for (int f = 0; f < 2; ++f) {
    glBindFramebuffer(GL_FRAMEBUFFER, families_fb_[f]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, list_color_, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, eye_[f], 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, f == 0 ? list_depth_ : depth2_);
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // Draw buffers belong to the framebuffer and start with attachment 0 alone. Without this call
    // nothing would reach the eye texture.
    glDrawBuffers(2, both);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      renderer_fatal("a framebuffer of the families is not complete");
  }

  // The pictures start opaque black.
  auto black = [&](GLuint fb) {
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  if (with_pictures) {
    for (GLuint& k : kept_) k = make_rgba8_texture(w, h);
    for (GLuint& p : list_pictures_) p = make_rgba8_texture(w, h);
    for (GLuint k : kept_) {
      GLuint fb = make_framebuffer(k);
      black(fb);
      // The framebuffer was only needed for the clear, and deleting it leaves the texture alive.
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fb);
    }
  }
  for (int i = 0; i < 3; ++i) {
    list_picture_fb_[i] = make_framebuffer(list_pictures_[i]);
    if (with_pictures) black(list_picture_fb_[i]);
  }
  window_texture_ = make_rgba8_texture(w, h);
  window_fb_ = make_framebuffer(window_texture_);
  black(window_fb_);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The call above emptied the texture binding, so the cache must forget it and let the next
  // textured mesh bind again.
  texture0_ = none;
  check_gl("the buffers");
}

// The flag has the same meaning as in make_scene_buffers: false spares the kept and list pictures
// while still deleting the framebuffers around the latter.
void GlDrawing::delete_scene_buffers(bool with_pictures) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &list_fb_);
  glDeleteTextures(1, &list_color_);
  glDeleteRenderbuffers(1, &list_depth_);
  glDeleteFramebuffers(2, families_fb_);
  glDeleteTextures(2, eye_);
  glDeleteRenderbuffers(1, &depth2_);
  glDeleteFramebuffers(3, list_picture_fb_);
  glDeleteFramebuffers(1, &window_fb_);
  glDeleteTextures(1, &window_texture_);
  if (with_pictures) {
    glDeleteTextures(2, kept_);
    glDeleteTextures(3, list_pictures_);
  }
  // GL may hand a deleted name out again for a new texture, and a remembered name would then match
  // by accident and skip the bind.
  texture0_ = none;
}

// Replaces the whole contents of both buffers, so one list's geometry is held at a time. The
// objects and the vertex layout are made once, at the first call.
void GlDrawing::upload_vertices(const void* vertices, size_t vertex_bytes, const void* indices, size_t index_bytes) {
  if (!scene_vao_) {
    glGenVertexArrays(1, &scene_vao_);
    glGenBuffers(1, &scene_vbo_);
    glGenBuffers(1, &scene_ibo_);
    // The vertex array records the index buffer binding and the attribute pointers, so it must be
    // bound before they are set.
    glBindVertexArray(scene_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, scene_vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, scene_ibo_);
    struct Attribute {
      GLuint index;
      GLint size;
      GLenum type;
      uintptr_t offset;
    };
    static const Attribute attributes[9] = {
        {0, 3, GL_FLOAT, 0},          {2, 3, GL_UNSIGNED_BYTE, 12}, {7, 1, GL_UNSIGNED_BYTE, 15},
        {1, 3, GL_FLOAT, 16},         {3, 3, GL_FLOAT, 28},         {6, 2, GL_FLOAT, 40},
        {4, 4, GL_UNSIGNED_BYTE, 48}, {5, 3, GL_UNSIGNED_BYTE, 52}, {8, 1, GL_UNSIGNED_BYTE, 55},
    };
    // The nine attributes fill the 56 bytes of a vertex without a gap, the last being the single
    // byte at 55. Byte attributes are normalized, so 255 reaches the shader as 1.0, while floats
    // pass unchanged. A change to the vertex layout must also change the stride here and the size
    // in begin_list.
    for (const Attribute& a : attributes) {
      glEnableVertexAttribArray(a.index);
      glVertexAttribPointer(a.index, a.size, a.type, a.type == GL_UNSIGNED_BYTE, 56,
                            reinterpret_cast<const void*>(a.offset));
    }
  }
  glBindVertexArray(scene_vao_);
  glBindBuffer(GL_ARRAY_BUFFER, scene_vbo_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_bytes), vertices, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, scene_ibo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(index_bytes), indices, GL_DYNAMIC_DRAW);
  check_gl("the vertices");
}

// Keeps a pointer to the list, which must stay alive and unchanged while its meshes are drawn; the
// options are copied. The new list number makes each program drop its remembered uniforms at its
// first use in this list.
void GlDrawing::begin_list(const DisplayList& list, const ListOptions& options) {
  ++list_number_;
  list_ = &list;
  options_ = options;
  viewport_set_ = none;
  texture0_ = none;
  sampler0_ = none;
  // Spoiling one factor is enough, since set_blend compares all four together.
  blend_factors_[0] = GLenum(none);
  program_ = nullptr;
  key_ = ~uint64_t{0};
  upload_vertices(list.vertices.data, size_t(list.vertices.count) * 56, list.indices.data,
                  size_t(list.indices.count) * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  glViewport(0, 0, GLsizei(640 * scale_), GLsizei(480 * scale_));
  // Clears obey the depth mask and the scissor test, and an earlier draw may have left writes off
  // or a small box, so both are opened first.
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The whole picture until a viewport sets its own: an inverted first
  // viewport keeps this one.
  glScissor(0, 0, GLsizei(640 * scale_), GLsizei(480 * scale_));
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  // A later triangle at an equal depth passes and draws over the earlier one.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
}

// Clears depth but not colour, so each viewport draws over the ones before it without being hidden
// by their depths. The clear covers the whole target, and the scissor box itself stays as it was.
void GlDrawing::begin_viewport() {
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  families_on_ = false;
  target_ = 2;
}

// Clears each eye texture by its draw buffer index, 1, which leaves the shared colour in buffer 0
// untouched. Only family 1's depth is cleared, because family 0 uses the list depth that
// begin_viewport has cleared. It must therefore follow begin_viewport, which also turns
// families_on_ off.
void GlDrawing::begin_families() {
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  static const float clear_eye[4] = {0, 0, 0, 0};
  const float one = 1.0f;
  glBindFramebuffer(GL_FRAMEBUFFER, families_fb_[1]);
  glClearBufferfv(GL_COLOR, 1, clear_eye);
  glClearBufferfv(GL_DEPTH, 0, &one);
  glBindFramebuffer(GL_FRAMEBUFFER, families_fb_[0]);
  glClearBufferfv(GL_COLOR, 1, clear_eye);
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  glEnable(GL_SCISSOR_TEST);
  families_on_ = true;
  target_ = 2;
}

void GlDrawing::begin_polygon_type(const PolygonTypeState& state) {
  glEnablei(GL_BLEND, 0);
  // Attachment 1 receives eye depths, which blending would mix with the old values.
  glDisablei(GL_BLEND, 1);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ZERO);
  // Keeps the cache equal to the factors just set, so a first mesh with blend index 0 sends
  // nothing.
  std::memcpy(blend_factors_, blend_rows[0], sizeof blend_factors_);
  glDepthMask(state.depth_writes ? GL_TRUE : GL_FALSE);
  // The bias switch and the alpha reference are only stored here; draw_triangles turns them into
  // uniforms for whichever program a mesh uses.
  depth_bias_ = state.depth_bias_on != 0;
  alpha_ref_ = state.alpha_reference;
  glBindVertexArray(scene_vao_);
}

void GlDrawing::end_polygon_type() { check_gl("a polygon type"); }

// Undoes the state that would disturb later picture drawing: the sampler on unit 0, the scissor, a
// depth mask left off, and the clockwise winding a mirrored viewport leaves behind.
void GlDrawing::end_list() {
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  glBindVertexArray(0);
  glBindSampler(0, 0);
  // Zero rather than none, because unit 0 is now known to hold no sampler.
  sampler0_ = 0;
  glDepthMask(GL_TRUE);
  glDisable(GL_SCISSOR_TEST);
  glFrontFace(GL_CCW);
  glViewport(0, 0, GLsizei(640 * scale_), GLsizei(480 * scale_));
  check_gl("a scene");
}

// Target 2 is the plain list framebuffer, while 0 and 1 are the families. A family reads the
// other's eye texture (0 ^ 1 = 1, 1 ^ 1 = 0), never the one it is writing, which would be a
// feedback loop.
void GlDrawing::bind_target(uint32_t target) {
  if (target == 2) {
    glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, families_fb_[target]);
    // The other family's eye depths.
    glActiveTexture(GL_TEXTURE8);
    glBindTexture(GL_TEXTURE_2D, eye_[target ^ 1]);
    // draw_triangles binds mesh textures without choosing a unit, so unit 0 must be active again.
    glActiveTexture(GL_TEXTURE0);
  }
  target_ = target;
}

// An index of 6 or more falls back to row 0, which overwrites. Comparing factors rather than
// indices also saves the call between rows 2 and 5, which are equal. Under row 1, a source alpha
// of 0.25 over a target alpha of 1 leaves 0.75.
void GlDrawing::set_blend(uint32_t index) {
  const GLenum* row = blend_rows[index < 6 ? index : 0];
  if (std::memcmp(row, blend_factors_, sizeof blend_factors_) == 0) return;
  glBlendFuncSeparate(row[0], row[1], row[2], row[3]);
  std::memcpy(blend_factors_, row, sizeof blend_factors_);
}

// Brings target, blending, program and uniforms in line with the mesh, then draws its instances.
// The program must be chosen before any uniform, since glUniform acts on the current one. Needs a
// begun list and polygon type, whose stored values it reads.
void GlDrawing::draw_triangles(const HikaruMesh& mesh, const MeshState& state) {
  const DisplayList& list = *list_;
  const MeshVariant& v = state.variant;
  FILE* trace = options_.trace;

  // Peeling plays the translucent draws again once a layer.
  if (peeling_ && v.collect && !replaying_) {
    // Stores copies of the mesh and its state and draws nothing. During the replay replaying_ is
    // set, so the same call passes this test and goes on to draw.
    recorded_.push_back({mesh, state});
    return;
  }

  // Target.
  uint32_t bias_value = uint32_t(int32_t(mesh.depth_bias));
  // Bit 10 of the bias picks the family: 1023 gives 0 and 1024 gives 1. Collecting draws leave the
  // bound target as it is.
  uint32_t target = v.families ? (bias_value >> 10) & 1 : 2;
  if (target != target_ && !v.collect) bind_target(target);

  set_blend(state.blend_index);

  // Program.
  uint64_t key = v.key();
  if (!program_ || key != key_) {
    variant_ = v;
    key_ = key;
    auto it = cache_.programs.find(key);
    if (it == cache_.programs.end()) {
      // A key not yet in the cache is written out before its program is made, and flushed at once
      // so that it is not lost if the process ends early.
      if (cache_.list_file) {
        std::fprintf(cache_.list_file, "%016" PRIx64 "\n", key);
        std::fflush(cache_.list_file);
      }
      program_ = &mesh_program(v);
    } else {
      // The pointer stays good while programs are added, because unordered_map does not move its
      // elements.
      program_ = &it->second;
    }
    glUseProgram(program_->program);
  }
  GlMeshProgram& p = *program_;
  if (p.list != list_number_) p.reset_values(list_number_);

  if (v.has_pattern && mesh.pattern != p.pattern_value) {
    p.pattern_value = mesh.pattern;
    // Only the low five bits choose the row, so pattern 33 takes entry 1.
    glUniform1ui(p.pattern, patterns[mesh.pattern & 31]);
  }
  // Written as a negated equality so that the NAN left by reset_values counts as a change.
  if (!(alpha_ref_ == p.alpha_ref_value)) {
    p.alpha_ref_value = alpha_ref_;
    glUniform1f(p.alpha_ref, alpha_ref_);
  }
  if (state.weigh_by_alpha != p.weigh) {
    p.weigh = state.weigh_by_alpha;
    glUniform1f(p.weigh_by_alpha, state.weigh_by_alpha ? 1.0f : 0.0f);
  }
  if (state.snap != p.snap_value) {
    p.snap_value = state.snap;
    glUniform1ui(p.snap, state.snap);
  }
  if (v.native_2d && !(float(scale_) == p.scale_value)) {
    p.scale_value = float(scale_);
    glUniform1f(p.scale, float(scale_));
  }

  // An index past the list's viewports gives null, and the mesh is then drawn with the scissor,
  // winding and projection already loaded.
  const HikaruViewport* vp = mesh.viewport < list.viewports.count ? &list.viewports.data[mesh.viewport] : nullptr;
  // Scissor and winding of the viewport.
  if (mesh.viewport != viewport_set_ && vp) {
    viewport_set_ = mesh.viewport;
    ViewBox box = view_box(*vp, scale_);
    // An inverted viewport is drawn after its warning: its box cannot be a
    // scissor, so the one before stays.
    if (box.width >= 0 && box.height >= 0) glScissor(box.x, box.y, box.width, box.height);
    glFrontFace(box.mirrored ? GL_CW : GL_CCW);
  }

  // Projection, fog and cue of the viewport.
  if (mesh.viewport != p.viewport && vp) {
    p.viewport = mesh.viewport;
    check_viewport(*vp);
    if (trace) std::fprintf(trace, "\tHR: vp  = %s\n", viewport_text(*vp));
    ViewValues values = view_values(*vp, options_);
    glUniformMatrix4fv(p.projection, 1, GL_FALSE, values.projection);
    if (v.has_cue) glUniform2fv(p.fog, 1, values.cue);
    // Cue and fog share one uniform, so for a variant with both the fog values win by coming
    // second.
    if (v.has_fog) {
      glUniform2fv(p.fog, 1, values.fog);
      glUniform3fv(p.fog_color, 1, values.fog_color);
    }
  }

  // Texture and sampler on unit 0.
  if (v.has_texture) {
    if (state.texture != texture0_) {
      glBindTexture(GL_TEXTURE_2D, state.texture);
      texture0_ = state.texture;
    }
    // With texture 0 the sampler is left alone, and the cache still names the one that is bound.
    if (state.texture != 0 && state.sampler != sampler0_) {
      glBindSampler(0, state.sampler);
      sampler0_ = state.sampler;
    }
  }

  // Lights.
  if (v.has_lighting && (mesh.lightset != p.lightset || mesh.viewport != p.viewport_lit)) {
    p.lightset = mesh.lightset;
    p.viewport_lit = mesh.viewport;
    if (mesh.lightset < list.lightsets.count) {
      const HikaruLightset& set = list.lightsets.data[mesh.lightset];
      if (trace)
        std::fprintf(trace, "\tHR: lightset [%u] mask=%X = %s\n", mesh.lightset, (set.mask >> 1) & 15,
                     lightset_text(set));
      float ambient[3] = {0, 0, 0};
      if (vp) view_ambient(*vp, options_, ambient);
      glUniform3fv(p.ambient, 1, ambient);
      // Lights that are off keep whatever they held.
      for (uint32_t n = 0; n < 4; ++n) {
        LightValues light = light_values(list, mesh.lightset, n, options_);
        if (!light.on) continue;
        const GlMeshProgram::Light& at = p.lights[n];
        glUniform3fv(at.position, 1, light.position);
        glUniform3fv(at.direction, 1, light.direction);
        glUniform3fv(at.color, 1, light.color);
        glUniform1f(at.ambient, light.ambient);
        glUniform2fv(at.extents, 1, light.extents);
        glUniform3fv(at.spot, 1, light.spot);
        glUniform2fv(at.cone, 1, light.cone);
        glUniform1fv(at.table, 16, light.table);
      }
    }
  }

  // Depth bias.
  DepthValues depth = depth_values(bias_value, depth_bias_, families_on_);
  if (!(depth.depth_scale == p.depth_scale_value)) {
    p.depth_scale_value = depth.depth_scale;
    glUniform1f(p.depth_scale, depth.depth_scale);
  }
  if (v.collect) {
    if (!(depth.sort_scale == p.sort_scale_value)) {
      p.sort_scale_value = depth.sort_scale;
      glUniform1f(p.sort_scale, depth.sort_scale);
    }
    // Blend mode and family have no cached copy and go out with every collecting mesh.
    glUniform1ui(p.blend_mode, state.blend_mode);
    glUniform1f(p.family, depth.family);
  }

  // One draw per instance, each with its own modelview.
  for (uint32_t i = 0; i < mesh.instances; ++i) {
    uint32_t m = mesh.modelview + i, s = mesh.second_modelview;
    // A mesh without a modelview keeps that mark for all its instances; adding the instance number
    // would turn it into some other index.
    if (mesh.modelview == DisplayList::none) m = DisplayList::none;
    // Either index changing reloads both matrices, as modelview_pair resolves them together.
    if (m != p.modelview_index || s != p.modelview2_index) {
      p.modelview_index = m;
      p.modelview2_index = s;
      ModelviewPair pair = modelview_pair(list, m, s);
      const HikaruModelview* first = pair.first;
      glUniformMatrix4fv(p.modelview, 1, GL_FALSE, &first->m[0][0]);
      glUniformMatrix4fv(p.modelview2, 1, GL_FALSE, &pair.second->m[0][0]);
      if (trace) {
        const float* a = &first->m[0][0];
        std::fprintf(trace,
                     "\tHR: mv  = [%u+%u] |%f %f %f %f| |%f %f %f %f| |%f %f %f %f| |%f %f %f %f|\n",
                     mesh.modelview, i, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                     a[12], a[13], a[14], a[15]);
      }
    }
    if (v.collect) {
      // Gives the draw the number of triangles collected before it, then moves on by its own. From
      // 0, three instances of 10 triangles get 0, 10 and 20, so their ranges do not overlap and
      // follow drawing order.
      glUniform1ui(p.order, order_);
      order_ += mesh.triangles;
    }
    // The last argument is a byte offset into the index buffer: first index 300 starts at byte
    // 1200, and 10 triangles read 30 indices from there.
    glDrawElements(GL_TRIANGLES, GLsizei(mesh.triangles * 3), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(uintptr_t(mesh.first_index) * 4));
  }
}

}  // namespace vesk
