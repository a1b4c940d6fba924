// The Neon 250 scenes of the Gaelco boards: the PMX1's triangles drawn at the
// drawing's scale straight into the window picture, with the chip's depth
// compares and blend codes; with 4.3 the translucent draws go to per-pixel
// lists of 16-byte nodes that a sort pass blends in the chip's order.
#include <algorithm>
#include <cstring>

#include "pmx1/pmx_scene.h"
#include "render/gl/gl_drawing.h"
#include "render/warnings.h"
#include "shaders/shaders.h"

namespace vesk {

namespace {

// Draws a whole PmxScene at the picture's scale and copies its colour into the window framebuffer.
// make_pmx_programs builds the programs and fixed buffers once, either early through prepare_pmx
// or at the first draw_pmx. Each scene then updates textures and the fog table, draws in scene
// order, and gathers neighbouring list draws into runs that a sort pass blends before the next
// ordinary draw. The Pmx object keeps textures, samplers and buffer sizes between scenes. The node
// count of one scene decides the room of a later one through two read-back buffers in turn.
constexpr GLenum depth_functions[8] = {GL_NEVER, GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                       GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// Codes 2 and 3 mean the other side's colour, so they differ between this table and the next.
// Source 4 with destination 5 is the usual mix by source alpha. As the scene keeps destination
// alpha at 1, code 6 acts as one and code 7 as zero.
constexpr GLenum source_factors[8] = {GL_ZERO,      GL_ONE,       GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                      GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
constexpr GLenum destination_factors[8] = {GL_ZERO,      GL_ONE,       GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                           GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};

// A rank shifted left by 6 must fit the node's 32-bit order.
constexpr size_t most_list_triangles = size_t{1} << 26;
// The floor for the first node buffer, about 39 MB at 16 bytes a node. It decides at scales 1 and
// 2; at scale 3 the picture's 2764800 pixels are more.
constexpr uint64_t least_nodes = 2457600;

// Packs the draw's switches into one word for u_flags: four single bits, then shading in bits 4
// and 5 and fog in bits 6 and 7. An image with alpha, shading 3 and fog 1 gives 1 + 2 + 48 + 64 =
// 115. The fragment shader has to read the same layout.
uint32_t flags_of(const PmxDraw& d) {
  return (d.image != 0 ? 1u : 0u) | (d.use_alpha ? 2u : 0u) | (d.ignore_texture_alpha ? 4u : 0u) |
         (d.offset ? 8u : 0u) | uint32_t(d.shading & 3) << 4 | uint32_t(d.fog & 3) << 6;
}

// Drops the top byte and sends red, green and blue as 0 to 1: 0xFF8000 becomes 1, about 0.502 and
// 0.
void set_colour(GLint at, uint32_t argb) {
  glUniform3f(at, float(argb >> 16 & 0xFF) / 255.0f, float(argb >> 8 & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f);
}

}  // namespace

// Needs the GL context to be current. Most names may be zero, as the list objects exist only with
// 4.3 and others are made by the first scene that needs them.
GlDrawing::Pmx::~Pmx() {
  for (auto& [id, t] : images) glDeleteTextures(1, &t);
  for (auto& [key, s] : samplers) glDeleteSamplers(1, &s);
  if (depth_fb) glDeleteFramebuffers(1, &depth_fb);
  if (depth_texture) glDeleteTextures(1, &depth_texture);
  for (GLsync f : fences)
    if (f) glDeleteSync(f);
  glDeleteBuffers(2, read_back);
  if (nodes) glDeleteBuffers(1, &nodes);
  if (counter) glDeleteBuffers(1, &counter);
  if (heads_fb) glDeleteFramebuffers(1, &heads_fb);
  if (heads) glDeleteTextures(1, &heads);
  if (copy) glDeleteTextures(1, &copy);
  // A program in use is only marked for deletion, so it is released first; the vertex array below
  // is likewise unbound before it goes.
  glUseProgram(0);
  if (sort) glDeleteProgram(sort);
  glBindVertexArray(0);
  if (vbo) glDeleteBuffers(1, &vbo);
  if (vao) glDeleteVertexArrays(1, &vao);
  if (fog) glDeleteTextures(1, &fog);
  for (Program& p : programs)
    if (p.program) glDeleteProgram(p.program);
}

// Builds everything in a local object and stores it in pmx_ at the very end, so a set pmx_ means
// that the programs and buffers are there. Progress runs from 0 to 5 with lists (four draw
// programs and the sort) or from 0 to 2 without.
void GlDrawing::make_pmx_programs(const std::function<void(uint32_t, uint32_t)>& progress) {
  auto pmx = std::make_shared<Pmx>();
  const bool lists = features_.gl43;
  const uint32_t total = lists ? 5 : 2;
  uint32_t done = 0;
  if (progress) progress(0, total);
  auto step = [&] {
    ++done;
    if (progress) progress(done, total);
  };

  // This define has to go with the glClipControl call in draw_pmx: both depend on the same
  // feature, and the shader's depth range must match the one set there.
  std::string vertex = features_.clip_control ? "#define DEPTH_FROM_0 1\n" : "";
  vertex += shaders::pmx_vert;
  std::string geometry = shaders::pmx_geom;
  static const char* const names[4] = {"pmx", "pmx-native", "pmx-list", "pmx-native-list"};
  for (uint32_t i = 0; i < (lists ? 4u : 2u); ++i) {
    // Bit 0 of the index means native and bit 1 means list, and draw_pmx picks its program by the
    // same sum. Program 3, for example, is native with lists. Only native programs have a geometry
    // stage.
    const bool native = (i & 1) != 0, list = i >= 2;
    std::string fragment = std::string(native ? "#define NATIVE 1\n" : "") + (list ? "#define LIST 1\n" : "") +
                           shaders::pmx_frag;
    Pmx::Program& p = pmx->programs[i];
    p.program = make_cached_program(names[i], vertex, fragment, native ? &geometry : nullptr);
    p.most_w = uniform_location(p.program, "u_most_w");
    p.lod_bias = uniform_location(p.program, "u_lod_bias");
    p.flags = uniform_location(p.program, "u_flags");
    p.fog_density = uniform_location(p.program, "u_fog_density");
    p.fog_color = uniform_location(p.program, "u_fog_color");
    p.fog_vertex_color = uniform_location(p.program, "u_fog_vertex_color");
    if (native) p.scale = uniform_location(p.program, "u_scale");
    if (list) {
      p.order = uniform_location(p.program, "u_order");
      p.mode = uniform_location(p.program, "u_mode");
    }
    glUseProgram(p.program);
    // The fog table stays on texture unit 1 for all draws, so this is set once. The image uses
    // unit 0, the default of a sampler uniform.
    glUniform1i(uniform_location(p.program, "u_fog"), 1);
    step();
  }
  if (lists) {
    pmx->sort = make_cached_program("pmx-sort", shaders::picture_vert, shaders::pmx_sort_frag, nullptr);
    glUseProgram(pmx->sort);
    glUniform1i(uniform_location(pmx->sort, "u_below"), 0);
    step();
    // The node buffer gets only a name here; draw_pmx gives it storage when a scene first has
    // lists. The counter and the two read-back buffers hold one 32-bit count each.
    glGenBuffers(1, &pmx->nodes);
    glGenBuffers(1, &pmx->counter);
    glBindBuffer(GL_COPY_WRITE_BUFFER, pmx->counter);
    glBufferData(GL_COPY_WRITE_BUFFER, 4, nullptr, GL_DYNAMIC_COPY);
    glGenBuffers(2, pmx->read_back);
    for (GLuint b : pmx->read_back) {
      glBindBuffer(GL_COPY_WRITE_BUFFER, b);
      glBufferData(GL_COPY_WRITE_BUFFER, 4, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    GLint64 most = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &most);
    // The largest storage block the driver allows, counted in nodes of 16 bytes: 128 MiB would be
    // 8388608 nodes.
    pmx->limit = uint64_t(most) / 16;
  }
  glUseProgram(0);

  glGenVertexArrays(1, &pmx->vao);
  glBindVertexArray(pmx->vao);
  glGenBuffers(1, &pmx->vbo);
  glBindBuffer(GL_ARRAY_BUFFER, pmx->vbo);
  glEnableVertexAttribArray(0);
  // The offsets fix the layout of PmxVertex: three floats at 0, two floats at 12, and four bytes
  // each at 20 and 24, which reach the shader as 0 to 1. A change to that struct must be repeated
  // here. The vertex array remembers the buffer, so it can be unbound afterwards.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(PmxVertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(PmxVertex), reinterpret_cast<const void*>(12));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(PmxVertex), reinterpret_cast<const void*>(20));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(PmxVertex), reinterpret_cast<const void*>(24));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  // 128 entries of two bytes, the 256 bytes that draw_pmx compares and uploads. Nearest filtering
  // hands the shader exact entries, not mixtures of neighbours.
  pmx->fog = make_gl_texture(GL_RG8, 128, 1);
  glBindTexture(GL_TEXTURE_2D, pmx->fog);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  texture0_ = none;
  pmx_ = std::move(pmx);
  check_gl("the programs of the Neon 250");
}

// Lets the slow building happen ahead of the first scene, with progress shown. Once the programs
// exist it does nothing and reports nothing.
void GlDrawing::prepare_pmx(std::span<const uint32_t>, const std::function<void(uint32_t, uint32_t)>& progress) {
  if (!pmx_) make_pmx_programs(progress);
}

// Textures outlive the scene: it brings only images to add or replace and ids to forget, and its
// draws name images by id. The context state is put back to neutral values at the end, since other
// drawing shares the context.
void GlDrawing::draw_pmx(const PmxScene& scene, uint32_t anisotropy) {
  if (!pmx_) make_pmx_programs({});
  Pmx& x = *pmx_;
  const uint32_t width = 640 * scale_, height = 480 * scale_;

  // Images: the forgotten first, so that a new image may take an old id's place.
  for (uint32_t id : scene.forgotten) {
    auto it = x.images.find(id);
    if (it == x.images.end()) continue;
    glDeleteTextures(1, &it->second);
    x.images.erase(it);
  }
  glActiveTexture(GL_TEXTURE0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (const auto& image : scene.images) {
    const PmxImage& im = *image;
    // An image without levels is passed over, and a texture already held under its id stays.
    if (im.levels.empty()) continue;
    const auto levels = GLsizei(im.levels.size());
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // Tells GL that the chain ends here. Otherwise a mipmapped sampler would expect levels down to
    // 1 by 1 and treat a shorter chain as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    if (features_.texture_storage)
      glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, GLsizei(im.width), GLsizei(im.height));
    for (GLsizei i = 0; i < levels; ++i) {
      // Each side halves per level but stops at 1: level 4 of a 64 by 8 image is 4 by 1.
      const GLsizei w = std::max<GLsizei>(1, GLsizei(im.width) >> i), h = std::max<GLsizei>(1, GLsizei(im.height) >> i);
      if (size_t(w) * size_t(h) > im.levels[size_t(i)].size()) continue;  // a short level stays undefined
      if (features_.texture_storage)
        glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, im.levels[size_t(i)].data());
      else
        glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, im.levels[size_t(i)].data());
    }
    auto [it, fresh] = x.images.try_emplace(im.id, t);
    // An id that is still held gets the new texture, and the old one is deleted so that it does
    // not leak.
    if (!fresh) {
      glDeleteTextures(1, &it->second);
      it->second = t;
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);

  // The fog table, only when it changed.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, x.fog);
  glBindSampler(1, 0);
  // The flag covers the first scene, when the remembered table has not yet been sent to the
  // texture.
  if (!x.fog_uploaded || std::memcmp(x.fog_table, scene.fog_table.data(), 256) != 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 128, 1, GL_RG, GL_UNSIGNED_BYTE, scene.fog_table.data());
    std::memcpy(x.fog_table, scene.fog_table.data(), 256);
    x.fog_uploaded = 1;
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Fragment lists: the heads at the picture's size and room from the count
  // read back two scenes ago.
  bool lists = false;
  // Without the sort program, or with too many triangles for the order value, lists stays false
  // and the list draws are blended directly like the others.
  if (x.sort && scene.triangles.size() / 3 < most_list_triangles)
    for (const PmxDraw& d : scene.draws)
      if (d.list) {
        lists = true;
        break;
      }
  if (lists) {
    // The heads hold one 32-bit value per pixel, so they follow the picture's size. The colour
    // copy is made only where the sort pass cannot read the picture it draws into.
    if (x.heads_width != width || x.heads_height != height) {
      if (x.heads_fb) glDeleteFramebuffers(1, &x.heads_fb);
      if (x.heads) glDeleteTextures(1, &x.heads);
      if (x.copy) glDeleteTextures(1, &x.copy);
      x.copy = 0;
      x.heads = make_gl_texture(GL_R32UI, width, height);
      x.heads_fb = make_framebuffer(x.heads);
      if (!features_.texture_barrier) x.copy = make_rgba8_texture(width, height);
      x.heads_width = width;
      x.heads_height = height;
    }
    uint64_t wanted = x.room ? x.room : std::max<uint64_t>(uint64_t{width} * height, least_nodes);
    GLsync& fence = x.fences[x.ring];
    if (fence) {
      // A timeout of 0 means that the scene does not wait for the GPU. If the count is not ready,
      // the present room is kept.
      GLenum state = glClientWaitSync(fence, 0, 0);
      if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED) {
        glBindBuffer(GL_COPY_READ_BUFFER, x.read_back[x.ring]);
        if (const void* p = glMapBufferRange(GL_COPY_READ_BUFFER, 0, 4, GL_MAP_READ_BIT)) {
          uint32_t c = 0;
          std::memcpy(&c, p, 4);
          // Grows once less than a quarter of the count is left spare, and then to one and a half
          // times the count. With room for 4000000 and a count of 3600000, 4500000 is too much, so
          // 5400000 are wanted.
          if (uint64_t{c} + c / 4 > x.room) wanted = uint64_t{c} + c / 2;
        }
        glUnmapBuffer(GL_COPY_READ_BUFFER);
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        glDeleteSync(fence);
        fence = nullptr;
      }
    }
    const uint64_t nodes = std::min(x.limit, wanted);
    // The room only grows, up to the driver's limit. New storage loses the old nodes, which is
    // harmless here because no run of this scene has started.
    if (x.room < nodes) {
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, x.nodes);
      glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(nodes * 16), nullptr, GL_DYNAMIC_COPY);
      glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
      x.room = nodes;
    }
  }

  // The target: the list framebuffer, or with clip control one of its colour
  // and a float depth, for depths from 0 to 1.
  GLuint target = list_fb_;
  if (features_.clip_control) {
    if (x.depth_width != width || x.depth_height != height) {
      if (x.depth_fb) glDeleteFramebuffers(1, &x.depth_fb);
      if (x.depth_texture) glDeleteTextures(1, &x.depth_texture);
      x.depth_texture = make_gl_texture(GL_DEPTH_COMPONENT32F, width, height);
      glGenFramebuffers(1, &x.depth_fb);
      glBindFramebuffer(GL_FRAMEBUFFER, x.depth_fb);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, x.depth_texture, 0);
      x.depth_width = width;
      x.depth_height = height;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, x.depth_fb);
    // The colour is attached in each scene, so a list_color_ that was remade in the meantime is
    // taken up. Sharing it with list_fb_ also lets the final blit read from list_fb_ in both
    // cases.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, list_color_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      renderer_fatal("the framebuffer of the Neon 250 is not complete");
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    target = x.depth_fb;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  // Clears obey the scissor and the write masks, so these are opened before the clear below.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  // Depth starts at 0 for the greater compares: a fragment at 0.3 passes over the empty picture,
  // and one at 0.5 then passes over that. The clear value goes back to GL's default of 1 right
  // after.
  glClearDepth(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearDepth(1);
  // The scene never writes alpha: the destination alpha stays 1.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
  glEnable(GL_DEPTH_TEST);

  glBindVertexArray(x.vao);
  glBindBuffer(GL_ARRAY_BUFFER, x.vbo);
  if (!scene.triangles.empty())
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.triangles.size() * sizeof(PmxVertex)), scene.triangles.data(),
                 GL_STREAM_DRAW);
  glActiveTexture(GL_TEXTURE0);

  const Pmx::Program* bound = nullptr;
  bool run_open = false, counted = false;
  const size_t draw_count = scene.draws.size();
  for (size_t n = 0; n < draw_count; ++n) {
    const PmxDraw& d = scene.draws[n];
    const bool to_list = lists && d.list;
    // The first list draw of a run empties the heads, which needs the colour mask open. The
    // counter is zeroed only for the scene's first run, so that the count read back later covers
    // all runs together.
    if (to_list && !run_open) {
      const GLuint zero[4] = {};
      glBindFramebuffer(GL_FRAMEBUFFER, x.heads_fb);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glClearBufferuiv(GL_COLOR, 0, zero);
      glBindFramebuffer(GL_FRAMEBUFFER, target);
      if (!counted) {
        glBindBuffer(GL_COPY_WRITE_BUFFER, x.counter);
        glBufferSubData(GL_COPY_WRITE_BUFFER, 0, 4, zero);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        counted = true;
      }
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, x.nodes);
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, x.counter);
      glBindImageTexture(0, x.heads, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
      // Colour writes are off during the run: its fragments reach the picture only through the
      // sort pass.
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      run_open = true;
    }
    // Without clip control code 4 also lets equal depths pass; with it the compare is strictly
    // greater.
    glDepthFunc(d.depth_compare == 4 && !features_.clip_control ? GL_GEQUAL : depth_functions[d.depth_compare & 7]);
    glDepthMask(d.depth_write ? GL_TRUE : GL_FALSE);
    uint32_t index = d.native ? 1 : 0;
    if (to_list) {
      // GL blending stays off for list draws; their blend codes travel in u_mode instead.
      glDisable(GL_BLEND);
      index += 2;
    } else if (d.blending) {
      glEnable(GL_BLEND);
      glBlendFunc(source_factors[d.src_blend & 7], destination_factors[d.dst_blend & 7]);
    } else {
      glDisable(GL_BLEND);
    }
    const Pmx::Program& p = x.programs[index];
    // These values are the same for the whole scene, so they are sent only when the program
    // changes. bound starts empty, so a program's first draw in a scene refreshes what the last
    // scene left in it.
    if (&p != bound) {
      glUseProgram(p.program);
      glUniform1f(p.most_w, scene.most_w);
      if (p.scale >= 0) glUniform1f(p.scale, float(scale_));
      glUniform1f(p.fog_density, scene.fog_density);
      set_colour(p.fog_color, scene.fog_color);
      set_colour(p.fog_vertex_color, scene.fog_vertex_color);
      bound = &p;
    }
    glUniform1ui(p.flags, flags_of(d));
    glUniform1f(p.lod_bias, d.lod_bias);
    if (to_list) {
      // The number of the draw's first triangle within the scene: first 300 gives 100. The mode
      // below fits in six bits, so source 4 and destination 5 give 5 * 8 + 4 = 44.
      glUniform1ui(p.order, uint32_t(d.first) / 3);
      glUniform1ui(p.mode, uint32_t(d.dst_blend & 7) << 3 | uint32_t(d.src_blend & 7));
    }
    if (d.image != 0) {
      auto it = x.images.find(d.image);
      glBindTexture(GL_TEXTURE_2D, it == x.images.end() ? 0 : it->second);
      // One sampler is kept per mix of settings, so the same image can be drawn with different
      // ones. Anisotropy 4, u clamped, v repeated, bilinear and mipmapped give 256 + 2 + 16 + 32 =
      // 306.
      const uint32_t key = anisotropy << 6 | uint32_t(d.u_mode & 3) | uint32_t(d.v_mode & 3) << 2 |
                           uint32_t(d.bilinear ? 1 : 0) << 4 | uint32_t(d.mipmapped ? 1 : 0) << 5;
      GLuint& sampler = x.samplers[key];
      if (!sampler) {
        auto wrap = [](uint8_t code) -> GLint {
          return code == 2 ? GL_CLAMP_TO_EDGE : code == 1 ? GL_MIRRORED_REPEAT : GL_REPEAT;
        };
        glGenSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap(d.u_mode));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap(d.v_mode));
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, d.bilinear ? GL_LINEAR : GL_NEAREST);
        GLint min = d.bilinear ? GL_LINEAR : GL_NEAREST;
        // A single mipmap level is chosen in either case; bilinear filtering works only within
        // that level.
        if (d.mipmapped) min = d.bilinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min);
        if (anisotropy > 1 && d.mipmapped && features_.anisotropic)
          glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(anisotropy));
      }
      glBindSampler(0, sampler);
    }
    glDrawArrays(GL_TRIANGLES, d.first, d.count);

    // A run ends at the last draw or before one that is not a list draw. Blending it now keeps the
    // scene's order, as a later draw must land on top of it.
    if (run_open && (n + 1 == draw_count || !scene.draws[n + 1].list)) {
      // The run's lists sorted and blended over what is below them.
      glMemoryBarrier(GL_ALL_BARRIER_BITS);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
      glActiveTexture(GL_TEXTURE0);
      glBindSampler(0, 0);
      // The sort shader needs the colour below the lists. With a texture barrier it reads the very
      // texture it draws into, and the barrier makes the earlier draws visible there; otherwise it
      // reads a copy taken from the bound target.
      if (features_.texture_barrier) {
        glBindTexture(GL_TEXTURE_2D, list_color_);
        if (glTextureBarrier)
          glTextureBarrier();
        else
          glTextureBarrierNV();
      } else {
        glBindTexture(GL_TEXTURE_2D, x.copy);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, GLsizei(width), GLsizei(height));
      }
      // The sort pass blends in its shader and must cover each pixel whatever its depth. With the
      // depth test off it leaves the depth values alone too.
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_BLEND);
      glUseProgram(x.sort);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindTexture(GL_TEXTURE_2D, 0);
      glEnable(GL_DEPTH_TEST);
      glMemoryBarrier(GL_ALL_BARRIER_BITS);
      // The sort program has replaced the draw program, so the next draw must bind its own again.
      bound = nullptr;
      run_open = false;
    }
  }

  // The count is copied on the GPU and fenced after the copy, so a signalled fence means that the
  // copy is done. The slots take turns, and a slot's older fence that was never seen signalled is
  // thrown away with its count. Scenes without lists leave the ring where it is.
  if (counted) {
    glBindBuffer(GL_COPY_READ_BUFFER, x.counter);
    glBindBuffer(GL_COPY_WRITE_BUFFER, x.read_back[x.ring]);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, 4);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (x.fences[x.ring]) glDeleteSync(x.fences[x.ring]);
    x.fences[x.ring] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    x.ring ^= 1;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
  }
  // The clip range holds for the whole context, so it returns to GL's default for the other
  // drawing.
  if (features_.clip_control) glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);

  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The mesh path's kept state is no longer what the context holds.
  program_ = nullptr;
  key_ = ~uint64_t{0};
  texture0_ = sampler0_ = none;
  for (GLenum& f : blend_factors_) f = GLenum(none);
  viewport_set_ = none;

  // Both sides have the same size, so this is an exact copy, and it replaces the whole window
  // picture.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, list_fb_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, window_fb_);
  glBlitFramebuffer(0, 0, GLint(width), GLint(height), 0, 0, GLint(width), GLint(height), GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("a scene of the Neon 250");
}

}  // namespace vesk
