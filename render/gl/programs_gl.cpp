// Mesh programs: assembled from a variant's defines, kept on disk as program
// binaries beside the sources they came from, and the list of keys a set used.
#include <cinttypes>
#include <cstring>

#include "common/services.h"
#include "render/gl/gl_drawing.h"
#include "render/program_list.h"
#include "shaders/shaders.h"

namespace vesk {

namespace {

// Turns a mesh variant into a linked GL program with its uniform locations filled in, reusing a
// stored program binary when one matches. mesh_program writes the variant as defines before the
// shader sources and hands them to make_cached_program, which reads the binary from the cache
// folder or links the sources and stores the result. The programs, the folder and the driver
// identity sit in cache_, so set_cache_folder has to run before the programs that should use the
// disk. To prepare programs ahead of drawing, begin_preparing uploads a dummy triangle,
// prepare_program draws it once per key, and end_preparing clears the bindings.
constexpr char binary_magic[] = "vesk program 1\n";  // 15 bytes
// The header is the 15 magic bytes and five 32-bit numbers: binary format at 15, then the lengths
// of identity, text, fragment source and binary at 19, 23, 27 and 31. The four blocks follow in
// that order from byte 35.
constexpr size_t binary_header = 35;

void add_define(std::string& text, const char* name, uint32_t value) {
  text += "#define ";
  text += name;
  text += ' ';
  text += std::to_string(value);
  text += '\n';
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Reads the low byte first, as put_u32 writes it, so 01 02 00 00 gives 513. The top byte is
// widened before its shift because 255 << 24 does not fit an int.
uint32_t get_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Sixteen hex digits and the terminating null fill the 17 bytes; key 42 becomes 000000000000002a.
// The fixed width gives each key its own file name.
std::string key_text(uint64_t key) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, key);
  return text;
}

}  // namespace

// Builds the program even if the key already has an entry, so look in cache_.programs first, as
// prepare_program does. The new program is left in use, which the draw in prepare_program relies
// on.
GlMeshProgram& GlDrawing::mesh_program(const MeshVariant& v) {
  std::string defines;
  add_define(defines, "HAS_TEXTURE", v.has_texture);
  add_define(defines, "HAS_LIGHTING", v.has_lighting);
  add_define(defines, "SHADING_MODE", v.shading_mode);
  add_define(defines, "ALPHA_MODE", v.alpha_mode);
  add_define(defines, "TEX_MODE", v.texture_mode);
  for (int n = 0; n < 4; ++n) {
    std::string has = "HAS_LIGHT" + std::to_string(n), type = "LIGHT" + std::to_string(n) + "_TYPE",
                att = "LIGHT" + std::to_string(n) + "_ATT_TYPE";
    add_define(defines, has.c_str(), v.lights[n].has_light);
    add_define(defines, type.c_str(), v.lights[n].type);
    add_define(defines, att.c_str(), v.lights[n].attenuation_type);
  }
  add_define(defines, "HAS_FOG", v.has_fog);
  add_define(defines, "HAS_CUE", v.has_cue);
  add_define(defines, "COLLECT", v.collect);
  add_define(defines, "HAS_PATTERN", v.has_pattern);
  add_define(defines, "NATIVE_2D", v.native_2d);
  add_define(defines, "FAMILIES", v.families);

  std::string vertex = defines + shaders::mesh_vert;
  std::string fragment = defines + shaders::fragment_lists_glsl + shaders::mesh_frag;
  std::string geometry = shaders::mesh_geom;
  uint64_t key = v.key();
  GlMeshProgram& p = cache_.programs[key];
  p = GlMeshProgram{};
  p.program = make_cached_program(key_text(key), vertex, fragment, v.native_2d ? &geometry : nullptr);

  GLuint g = p.program;
  // A uniform that the linked variant does not use yields -1, and GL ignores a glUniform call on
  // that location.
  auto at = [g](const char* name) { return glGetUniformLocation(g, name); };
  p.projection = at("u_projection");
  p.modelview = at("u_modelview");
  p.modelview2 = at("u_modelview2");
  p.depth_scale = at("u_depth_scale");
  p.sort_scale = at("u_sort_scale");
  p.snap = at("u_snap");
  p.scale = at("u_scale");
  for (int n = 0; n < 4; ++n) {
    std::string base = "u_lights[" + std::to_string(n) + "].";
    auto member = [&](const char* m) { return at((base + m).c_str()); };
    GlMeshProgram::Light& l = p.lights[n];
    l.position = member("position");
    l.direction = member("direction");
    l.color = member("color");
    l.ambient = member("ambient");
    l.extents = member("extents");
    l.spot = member("spot");
    l.cone = member("cone");
    l.table = member("table");
  }
  p.ambient = at("u_ambient");
  p.fog = at("u_fog");
  p.fog_color = at("u_fog_color");
  p.alpha_ref = at("u_alpha_ref");
  p.weigh_by_alpha = at("u_weigh_by_alpha");
  p.order = at("u_order");
  p.blend_mode = at("u_blend_mode");
  p.pattern = at("u_pattern");
  p.lod_bias = at("u_lod_bias");
  p.family = at("u_family");

  // glUniform1i writes to the program in use, so the program must be bound before its samplers get
  // their units.
  glUseProgram(g);
  // Units 6 to 9 must agree with the translucent passes, which bind the solid depth to 6, the last
  // peeled layer to 7 and the two eye textures to 8 and 9.
  static const struct {
    const char* name;
    GLint unit;
  } samplers[] = {{"u_texture", 0}, {"u_solid_depth", 6}, {"u_peel_last", 7}, {"u_eye", 8}, {"u_flagged_eye", 9}};
  for (const auto& s : samplers) {
    GLint loc = at(s.name);
    if (loc >= 0) glUniform1i(loc, s.unit);
  }
  check_gl("a mesh program");
  return p;
}

// A stored binary is taken only if the driver identity and the sources match byte for byte, so an
// edited shader or a new driver leads to a fresh link that replaces the file. With no folder set,
// the program is linked without touching the disk.
GLuint GlDrawing::make_cached_program(const std::string& key, const std::string& vertex, const std::string& fragment,
                                      const std::string* geometry) {
  std::string text = vertex + (geometry ? *geometry : std::string());
  if (cache_.folder.empty()) {
    ++cache_.compiled;
    return link_program(vertex, fragment, false, geometry);
  }
  std::string path = cache_.folder + "/" + key + ".bin";
  if (auto file = read_file(path.c_str())) {
    const std::vector<uint8_t>& f = *file;
    bool taken = false;
    uint32_t format = 0, b = 0;
    size_t binary_at = 0;
    if (f.size() >= binary_header && std::memcmp(f.data(), binary_magic, 15) == 0) {
      format = get_u32(&f[15]);
      uint32_t i = get_u32(&f[19]), t = get_u32(&f[23]), fl = get_u32(&f[27]);
      b = get_u32(&f[31]);
      // Added in 64 bits so that damaged lengths cannot wrap around to a plausible sum. This test
      // comes before the comparisons because it proves that the blocks they read lie inside the
      // file.
      uint64_t sum = uint64_t{i} + t + fl + b;
      if (sum == f.size() - binary_header && b != 0 && i == cache_.identity.size() &&
          std::memcmp(&f[binary_header], cache_.identity.data(), i) == 0 && t == text.size() &&
          std::memcmp(&f[binary_header + i], text.data(), t) == 0 && fl == fragment.size() &&
          std::memcmp(&f[binary_header + i + t], fragment.data(), fl) == 0) {
        taken = true;
        binary_at = binary_header + i + t + fl;
      }
    }
    if (taken) {
      GLuint p = glCreateProgram();
      glProgramBinary(p, format, &f[binary_at], GLsizei(b));
      GLint ok = 0;
      glGetProgramiv(p, GL_LINK_STATUS, &ok);
      if (ok == 1) {
        ++cache_.read_back;
        return p;
      }
      // A driver may still refuse a binary that matched. The failed program is dropped and its GL
      // error taken off the queue, so that a later check_gl does not report it, and the sources
      // are linked below.
      glDeleteProgram(p);
      (void)glGetError();
    }
  }
  GLuint p = link_program(vertex, fragment, true, geometry);
  ++cache_.compiled;
  GLint length = 0;
  glGetProgramiv(p, GL_PROGRAM_BINARY_LENGTH, &length);
  // A length of zero means that the driver offers no binary; the program is still returned, just
  // not stored.
  if (length > 0) {
    std::vector<uint8_t> binary(static_cast<size_t>(length));
    GLsizei got = 0;
    GLenum format = 0;
    glGetProgramBinary(p, length, &got, &format, binary.data());
    if (got > 0) {
      std::vector<uint8_t> out(binary_magic, binary_magic + 15);
      put_u32(out, format);
      put_u32(out, uint32_t(cache_.identity.size()));
      put_u32(out, uint32_t(text.size()));
      put_u32(out, uint32_t(fragment.size()));
      put_u32(out, uint32_t(got));
      out.insert(out.end(), cache_.identity.begin(), cache_.identity.end());
      out.insert(out.end(), text.begin(), text.end());
      out.insert(out.end(), fragment.begin(), fragment.end());
      out.insert(out.end(), binary.begin(), binary.begin() + got);
      write_file(path, out.data(), out.size());
    }
  }
  return p;
}

// Clearing the folder first leaves the disk cache off when the folder is empty or the driver has
// no binary formats.
void GlDrawing::set_cache_folder(const std::string& folder) {
  cache_.folder.clear();
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  if (folder.empty() || formats <= 0) return;
  cache_.folder = folder;
  cache_.identity.clear();
  // The line break after each string keeps neighbours from running together, and a null string
  // still leaves its empty line.
  for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
    const GLubyte* s = glGetString(name);
    if (s) cache_.identity += reinterpret_cast<const char*>(s);
    cache_.identity += '\n';
  }
}

void GlDrawing::open_program_list(const std::string& path) {
  // Opening a second list closes the first, so its handle is not lost.
  if (cache_.list_file) std::fclose(cache_.list_file);
  cache_.list_file = open_program_list_file(path);
}

void GlDrawing::begin_preparing() {
  // Three vertices of 56 zero bytes, matching the three that prepare_program draws.
  static const uint8_t zero[3 * 56] = {};
  upload_vertices(zero, sizeof zero, nullptr, 0);
  // So that collecting variants can run.
  if (!peeling_) {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, nodes_);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, counters_[0]);
    glBindImageTexture(0, heads_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  }
}

void GlDrawing::prepare_program(uint64_t key) {
  auto variant = MeshVariant::from_key(key);
  // A key that does not decode to a variant is skipped without an error.
  if (!variant) return;
  glBindVertexArray(scene_vao_);
  glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
  auto it = cache_.programs.find(key);
  if (it == cache_.programs.end())
    mesh_program(*variant);
  else
    glUseProgram(it->second.program);
  // The driver finishes the program on its first draw; zero vertices leave no pixel.
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void GlDrawing::end_preparing() {
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  program_ = nullptr;
  // The program was unbound without going through program_ and key_, so both are reset; otherwise
  // they would name a program that is no longer in use.
  key_ = ~uint64_t{0};
  check_gl("preparing the programs");
}

void GlDrawing::destroy_program_cache() {
  // GL puts off deleting a program that is in use, so it is unbound first.
  glUseProgram(0);
  for (auto& [key, p] : cache_.programs) glDeleteProgram(p.program);
  if (cache_.list_file) std::fclose(cache_.list_file);
  // Nulled so that a later open_program_list does not close the same file twice.
  cache_.list_file = nullptr;
  cache_.programs.clear();
}

}  // namespace vesk
