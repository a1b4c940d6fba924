// Construction and destruction of the OpenGL drawing, what the context offers,
// and the error check, shader and program helpers its other files share.
#include "render/gl/gl_drawing.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "render/warnings.h"
#include "shaders/shaders.h"

namespace vesk {

// Brings the OpenGL drawing up and down and supplies the error-checked shader and program helpers
// it is built with. Control starts in the constructor, which loads the entry points, reads what
// the context offers and narrows that to what the caller allows. Only then are programs linked,
// because the header put before each shader's source depends on the resulting features. Buffers
// and fixed vertex data follow, and the destructor releases them. GL errors and failed shader
// builds end the process rather than being returned, so callers get no failure value to test.
void load_gl_entry_points() {
  // Without the experimental mode GLEW may leave entry points unset in a core context, since it
  // relies on an extension string such a context no longer supplies.
  glewExperimental = GL_TRUE;
  (void)glewInit();
  // GLEW asks the core context for the old extension string.
  while (glGetError() != GL_NO_ERROR) {
  }
}

// Combines version and extension names: a feature counts as present when the core version includes
// it or the driver lists an extension for it. A 4.2 context has texture_storage by version alone,
// but needs GL_ARB_copy_image listed for copy_image.
GlFeatures GlFeatures::of_context() {
  GlFeatures f;
  glGetIntegerv(GL_MAJOR_VERSION, &f.major);
  glGetIntegerv(GL_MINOR_VERSION, &f.minor);
  std::set<std::string> ext;
  GLint n = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  // A core context gives extension names only one at a time by index, so they are gathered into a
  // set for the lookups below.
  for (GLint i = 0; i < n; ++i) {
    const GLubyte* s = glGetStringi(GL_EXTENSIONS, GLuint(i));
    if (s) ext.insert(reinterpret_cast<const char*>(s));
  }
  auto has = [&](const char* name) { return ext.count(name) != 0; };
  f.gl43 = f.at_least(4, 3);
  f.texture_storage = f.at_least(4, 2) || has("GL_ARB_texture_storage");
  f.copy_image = f.gl43 || has("GL_ARB_copy_image");
  f.invalidate = f.gl43 || has("GL_ARB_invalidate_subdata");
  f.buffer_storage = has("GL_ARB_buffer_storage");
  f.clip_control = has("GL_ARB_clip_control");
  f.anisotropic = has("GL_EXT_texture_filter_anisotropic");
  f.texture_barrier = f.at_least(4, 5) || has("GL_ARB_texture_barrier") || has("GL_NV_texture_barrier");
  return f;
}

// Makes each cached value differ from what a draw will ask for, so the uniforms are sent again.
// Indices must not outlive their list: viewport 0 of the next list is another viewport. NAN works
// for the floats because it equals nothing, not even itself, and the callers test with !(a == b).
void GlMeshProgram::reset_values(uint32_t list_number) {
  list = list_number;
  viewport = lightset = viewport_lit = modelview_index = modelview2_index = none;
  alpha_ref_value = depth_scale_value = sort_scale_value = scale_value = NAN;
  weigh = snap_value = 0xFF;
  pattern_value = none;
}

// Reads one pending error, which may come from any GL call since the last check and not just from
// the named step. Checking after each larger step keeps that range small.
void check_gl(const char* step) {
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return;
  const char* text = "unknown error";
  switch (e) {
    case GL_INVALID_ENUM: text = "invalid enum"; break;
    case GL_INVALID_VALUE: text = "invalid value"; break;
    case GL_INVALID_OPERATION: text = "invalid operation"; break;
    case GL_OUT_OF_MEMORY: text = "out of memory"; break;
    case GL_INVALID_FRAMEBUFFER_OPERATION: text = "invalid framebuffer operation"; break;
  }
  std::fprintf(stderr, "renderer: OpenGL error (%s) after %s\n", text, step);
  std::abort();
}

// The linker drops uniforms that do not affect the output, and those also answer -1. A name looked
// up here must therefore be really used by the shader, not merely declared.
GLint uniform_location(GLuint program, const char* name) {
  GLint at = glGetUniformLocation(program, name);
  if (at < 0) {
    std::fprintf(stderr, "renderer: the uniform '%s' has no location\n", name);
    std::abort();
  }
  return at;
}

// Follows features_.gl43, as peeling_ does, so the shaders and the drawing code agree on the way
// translucency is done.
const char* GlDrawing::version_header() const {
  return features_.gl43 ? "#version 430\n" : "#version 410\n#define PEELING 1\n";
}

GLuint GlDrawing::compile_shader(GLenum stage, const std::string& source) const {
  GLuint s = glCreateShader(stage);
  // The version directive has to precede all other code, so the header goes in as a separate first
  // string and the source must not carry a directive of its own.
  const char* parts[2] = {version_header(), source.c_str()};
  glShaderSource(s, 2, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "renderer: could not compile a shader: '%s'\n%s\n", log, source.c_str());
    std::abort();
  }
  return s;
}

// Returns a program the caller owns. The geometry stage is optional: with a null pointer gs stays
// 0 and is skipped both when attaching and when deleting.
GLuint GlDrawing::link_program(const std::string& vertex, const std::string& fragment, bool retrievable,
                               const std::string* geometry) const {
  GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex);
  GLuint gs = geometry ? compile_shader(GL_GEOMETRY_SHADER, *geometry) : 0;
  GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment);
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  if (gs) glAttachShader(p, gs);
  glAttachShader(p, fs);
  // The hint takes effect at the next link, so it has to be set before glLinkProgram for the
  // binary to be fetched later.
  if (retrievable) glProgramParameteri(p, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glLinkProgram(p);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[256] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    std::fprintf(stderr, "renderer: could not link a program: '%s'\n%s\n%s\n", log, vertex.c_str(),
                 fragment.c_str());
    std::abort();
  }
  // A linked program keeps its own executable, so the shaders can go. Detaching first lets the
  // deletion happen at once instead of waiting for the program's end.
  glDetachShader(p, vs);
  glDeleteShader(vs);
  if (gs) {
    glDetachShader(p, gs);
    glDeleteShader(gs);
  }
  glDetachShader(p, fs);
  glDeleteShader(fs);
  check_gl("a program");
  return p;
}

GlDrawing::GlDrawing(const GlFeatures& allowed) {
  load_gl_entry_points();
  features_ = GlFeatures::of_context();
  // Lowers the version only when the context is above the allowed one: 4.6 with 4.1 allowed
  // becomes 4.1, while 99.99 changes nothing. The flags were already derived from the real
  // version, so each needs its own narrowing below.
  if (!allowed.at_least(features_.major, features_.minor)) {
    features_.major = allowed.major;
    features_.minor = allowed.minor;
  }
  features_.gl43 = features_.gl43 && allowed.gl43;
  features_.texture_storage = features_.texture_storage && allowed.texture_storage;
  features_.copy_image = features_.copy_image && allowed.copy_image;
  features_.invalidate = features_.invalidate && allowed.invalidate;
  features_.buffer_storage = features_.buffer_storage && allowed.buffer_storage;
  features_.clip_control = features_.clip_control && allowed.clip_control;
  features_.anisotropic = features_.anisotropic && allowed.anisotropic;
  features_.texture_barrier = features_.texture_barrier && allowed.texture_barrier;
  // Has to be settled before make_translucency.
  peeling_ = !features_.gl43;

  // Compose.
  compose_program_ = link_program(shaders::compose_vert, shaders::compose_frag, false, nullptr);
  // The order is the index into compose_. The four samplers must stay first, since the loop below
  // gives entries 0 to 3 the texture units 0 to 3.
  static const char* const compose_names[17] = {"u_front",    "u_back",     "u_layer1",  "u_layer2",  "u_factor",
                                                "u_mult_f",   "u_mult_b",   "u_mult_1",  "u_mult_2",  "u_keyed_1",
                                                "u_keyed_2",  "u_keyed_3d", "u_above_1", "u_above_2", "u_invert_f",
                                                "u_invert_b", "u_clear"};
  for (int i = 0; i < 17; ++i) compose_[i] = uniform_location(compose_program_, compose_names[i]);
  // glUniform calls act on the program in use, so it is made current before its samplers are set.
  glUseProgram(compose_program_);
  for (int i = 0; i < 4; ++i) glUniform1i(compose_[i], i);

  // Present.
  present_program_ = link_program(shaders::picture_vert, shaders::present_frag, false, nullptr);
  u_rect_ = uniform_location(present_program_, "u_rect");
  glUseProgram(present_program_);
  glUniform1i(uniform_location(present_program_, "u_picture"), 0);

  // scale_ is still 1 here, so the first buffers are 640 x 480.
  make_scene_buffers(true);

  // Blend.
  blend_program_ = link_program(shaders::picture_vert, shaders::blend_frag, false, nullptr);
  u_rate_ = uniform_location(blend_program_, "u_rate");
  glUseProgram(blend_program_);
  glUniform1i(uniform_location(blend_program_, "u_drawn"), 0);
  glUniform1i(uniform_location(blend_program_, "u_kept"), 1);
  glUseProgram(0);

  // The picture corners: x, y, z, s, t.
  static const float corners[20] = {1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0};
  glGenVertexArrays(1, &picture_vao_);
  glBindVertexArray(picture_vao_);
  glGenBuffers(1, &picture_vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, picture_vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  glGenFramebuffers(1, &copy_read_fb_);
  glGenFramebuffers(1, &copy_draw_fb_);
  staging_ = make_rgba8_texture(640, 480);

  make_translucency();

  // A sampler object overrides the texture's own filtering and wrap, so units are emptied of both
  // to give the first draw a known state.
  for (GLenum unit = 0; unit < 16; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(unit, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  check_gl("building the board drawing");
}

// Needs the context still current.
GlDrawing::~GlDrawing() {
  glBindVertexArray(0);
  // These three are made by the first upload_vertices and are still 0 if no list was ever begun.
  if (scene_vao_) glDeleteVertexArrays(1, &scene_vao_);
  if (scene_vbo_) glDeleteBuffers(1, &scene_vbo_);
  if (scene_ibo_) glDeleteBuffers(1, &scene_ibo_);
  destroy_translucency();
  glDeleteVertexArrays(1, &picture_vao_);
  glDeleteBuffers(1, &picture_vbo_);
  delete_scene_buffers(true);
  glDeleteFramebuffers(1, &copy_read_fb_);
  glDeleteFramebuffers(1, &copy_draw_fb_);
  glDeleteTextures(1, &staging_);
  // A layer never set has the name 0, which glDeleteTextures ignores.
  glDeleteTextures(2, layer_textures_);
  glUseProgram(0);
  glDeleteProgram(blend_program_);
  glDeleteProgram(compose_program_);
  glDeleteProgram(present_program_);
  if (!free_stamps_.empty()) glDeleteQueries(GLsizei(free_stamps_.size()), free_stamps_.data());
  destroy_program_cache();
  filter_path_.clear();
  filter_.reset();
}

}  // namespace vesk
