// The picture filter's passes: built from a preset's shader files, sized by
// the output rectangle, run by present in place of the plain area mean.
#include "render/gl/filter_gl.h"

#include <algorithm>
#include <cstdio>

#include "render/gl/gl_drawing.h"

namespace vesk {

namespace {

// The numbers are those read_filter_pass stores; 0 and anything unknown clamp to the border, which
// bind_filter_texture makes transparent black.
GLint gl_wrap(int32_t wrap) {
  switch (wrap) {
    case 1: return GL_CLAMP_TO_EDGE;
    case 2: return GL_REPEAT;
    case 3: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_BORDER;
  }
}

// The colour mask also governs glClear, and present_filtered turns alpha writes off for its
// passes, so it is opened first or alpha would not become 1. The picture's framebuffer stays bound
// afterwards.
void clear_picture(const GlPictureFilter::Picture& picture) {
  glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

// No GL object is made here; present_filtered creates the orig picture when it first runs.
GlPictureFilter::GlPictureFilter() {
  orig.linear = true;
  orig.wrap = GL_CLAMP_TO_BORDER;
}

// Needs the GL context to be current. The delete calls ignore the name 0, so a filter given up
// halfway through build_picture_filter can be destroyed like a finished one.
GlPictureFilter::~GlPictureFilter() {
  for (GlFilterPass& p : passes) {
    glDeleteProgram(p.program);
    glDeleteVertexArrays(1, &p.vertex_array);
    glDeleteBuffers(1, &p.vertex_buffer);
    glDeleteFramebuffers(1, &p.picture.framebuffer);
    glDeleteTextures(1, &p.picture.texture);
  }
  glDeleteFramebuffers(1, &orig.framebuffer);
  glDeleteTextures(1, &orig.texture);
  // Samplers are shared by all passes through this map, so they are deleted once here and not with
  // each pass.
  for (auto& [key, sampler] : samplers) glDeleteSamplers(1, &sampler);
}

// One file holds both stages, and the defined stage name picks the half to compile. Removed text
// is overwritten with spaces, never cut out, so the remaining lines keep their places and messages
// can be matched to the file.
std::string prepare_filter_source(const std::string& source, const char* stage) {
  std::string text = source;
  auto blank = [&](size_t from, size_t to) { std::fill(text.begin() + long(from), text.begin() + long(to), ' '); };
  // The match is on the start of the directive, so "#define texture2D ..." lines are blanked as
  // well. Once blanked the word is no longer found at that position, so the next search may start
  // from the same place.
  for (const char* word : {"#pragma parameter", "#define texture"})
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
      size_t end = text.find('\n', at);
      blank(at, end == std::string::npos ? text.size() : end);
    }
  std::string directive;
  // GLSL wants #version before everything else but comments and blanks, so it is moved in front of
  // the lines added below.
  size_t version = text.find("#version");
  if (version != std::string::npos) {
    auto skip_blanks = [&](size_t at) {
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      return at;
    };
    auto token_end = [&](size_t at) {
      size_t end = text.find_first_of("\t\n\r ", at);
      return end == std::string::npos ? text.size() : end;
    };
    // 8 is the length of "#version". For "#version 330 core" end first stops after 330, then moves
    // past core. For "#version 130" followed by a newline the profile is empty, because
    // skip_blanks does not cross lines.
    size_t end = token_end(skip_blanks(version + 8));
    // A profile word left behind would stand alone after "#line 1".
    size_t word = skip_blanks(end), word_end = token_end(word);
    std::string profile = text.substr(word, word_end - word);
    if (profile == "core" || profile == "compatibility") end = word_end;
    directive = text.substr(version, end - version);
    blank(version, end);
  }
  return directive + "\n\n#extension GL_ARB_shading_language_420pack : enable\n#define " + stage +
         "\n#define PARAMETER_UNIFORM\n\n#line 1\n" + text;
}

// Turns a parameter's uniform into a constant of its current value, which the GLSL compiler can
// fold. Only the exact spelling "uniform float name;" is matched; a declaration written otherwise
// stays a uniform and is set each frame through find_filter_uniforms.
std::string inline_filter_parameters(const std::string& source, const std::vector<FilterParameter>& parameters) {
  std::string text = source;
  for (const FilterParameter& p : parameters) {
    std::string uniform = "uniform float " + p.name + ";";
    char value[32];
    // Nine significant digits are enough to bring back the same float.
    std::snprintf(value, sizeof value, "%.9g", double(p.value));
    std::string number = value;
    // 2 prints as "2", an integer literal in GLSL, so it becomes "2.0"; a number with a point or
    // an exponent already is a float literal.
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    std::string constant = "const float " + p.name + " = " + number + ";";
    for (size_t at = text.find(uniform); at != std::string::npos; at = text.find(uniform, at + constant.size()))
      text.replace(at, uniform.size(), constant);
  }
  return text;
}

// Returns 0 after printing the log when the text does not compile, and the failed shader is
// deleted. The caller owns a shader that is returned. Logs longer than the buffer are cut.
GLuint compile_filter_stage(GLenum stage, const std::string& text, const std::string& path) {
  GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[1024] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  std::fprintf(stderr, "ERROR: filter: %s (%s) does not build: %s\n", path.c_str(),
               stage == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
  glDeleteShader(shader);
  return 0;
}

GLuint build_filter_program(const std::string& source, const std::string& path) {
  GLuint vertex = compile_filter_stage(GL_VERTEX_SHADER, prepare_filter_source(source, "VERTEX"), path);
  // Compiled even when the vertex stage failed, so one attempt reports the errors of both.
  GLuint fragment = compile_filter_stage(GL_FRAGMENT_SHADER, prepare_filter_source(source, "FRAGMENT"), path);
  GLuint program = 0;
  if (vertex && fragment) {
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // A shader still attached is only marked for deletion; detaching lets the glDeleteShader calls
    // below free it while the program lives on.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      std::fprintf(stderr, "ERROR: filter: %s does not link: %s\n", path.c_str(), log);
      glDeleteProgram(program);
      program = 0;
    }
  }
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

// Run once after linking. A name the program does not use gives -1, which present_filtered tests
// before setting a value.
void find_filter_uniforms(GlFilterPass& pass, uint32_t number, const std::vector<FilterParameter>& parameters) {
  GLuint program = pass.program;
  auto at = [program](const std::string& name) { return glGetUniformLocation(program, name.c_str()); };
  pass.texture = at("Texture");
  pass.input_size = at("InputSize");
  pass.texture_size = at("TextureSize");
  pass.output_size = at("OutputSize");
  pass.frame_count = at("FrameCount");
  pass.frame_direction = at("FrameDirection");
  pass.mvp_matrix = at("MVPMatrix");
  pass.orig_texture = at("OrigTexture");
  pass.orig_input_size = at("OrigInputSize");
  pass.orig_texture_size = at("OrigTextureSize");
  pass.pass_locations.clear();
  // number is the pass's index from 0, which is also how many passes ran before it. "Pass1" is the
  // first pass's picture, so pass 2 looks up Pass1 and Pass2, and pass 0 none. Each entry holds
  // texture, texture size and input size, in that order.
  for (uint32_t k = 1; k <= number; ++k) {
    std::string name = "Pass" + std::to_string(k);
    pass.pass_locations.push_back({at(name + "Texture"), at(name + "TextureSize"), at(name + "InputSize")});
  }
  pass.parameters.clear();
  for (const FilterParameter& p : parameters) {
    GLint location = at(p.name);
    // Parameters that became constants have no location and are dropped here.
    if (location != -1) pass.parameters.push_back({location, p.value});
  }
}

// Can be called again on the same picture: the texture and framebuffer names are kept and the
// storage is replaced. The caller sets tex_w and tex_h itself. Framebuffer 0 is bound on return.
void make_filter_picture(GlPictureFilter::Picture& picture, int32_t width, int32_t height, bool float_colours) {
  if (!picture.texture) glGenTextures(1, &picture.texture);
  glBindTexture(GL_TEXTURE_2D, picture.texture);
  if (float_colours)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Only level 0 is ever given storage, so the level range ends there.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  picture.float_colours = float_colours;
  if (!picture.framebuffer) glGenFramebuffers(1, &picture.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture.texture, 0);
  // The image is usually smaller than its power of two texture. Without this clear, linear reads
  // at its edge would mix in undefined texels.
  clear_picture(picture);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The program must already be in use, as glUniform1i sets the current one. The unit is taken and
// counted even when the location is -1, so the caller's clean-up covers every unit bound here.
void bind_filter_texture(uint32_t& unit, GlPictureFilter& filter, GLint location,
                         const GlPictureFilter::Picture& picture, bool linear) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, picture.texture);
  // A missing key makes an entry of 0, and the reference lets the new name go straight into the
  // map. A bound sampler overrides the texture's own settings, so one picture can be read nearest
  // on one unit and linearly on another.
  GLuint& sampler = filter.samplers[{linear, picture.wrap}];
  if (!sampler) {
    glGenSamplers(1, &sampler);
    GLint filtering = linear ? GL_LINEAR : GL_NEAREST;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filtering);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filtering);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, picture.wrap);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, picture.wrap);
    const GLfloat border[4] = {0, 0, 0, 0};
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  }
  glBindSampler(unit, sampler);
  if (location != -1) glUniform1i(location, GLint(unit));
  ++unit;
}

// Settings are copied first, then each program and its vertex objects are made; sizes and textures
// wait for present_filtered, which knows the output rectangle. Null when a pass does not build.
std::unique_ptr<GlPictureFilter> build_picture_filter(const FilterPreset& preset, const std::string& path) {
  auto filter = std::make_unique<GlPictureFilter>();
  filter->passes.resize(preset.passes.size());
  for (size_t n = 0; n < preset.passes.size(); ++n) {
    const FilterPass& from = preset.passes[n];
    GlFilterPass& p = filter->passes[n];
    for (int a = 0; a < 2; ++a) {
      p.scale_type[a] = from.scale_type[a];
      p.scale[a] = from.scale[a];
    }
    p.picture.linear = from.filter_linear;
    p.picture.float_colours = from.float_framebuffer;
    p.picture.wrap = gl_wrap(from.wrap);
    // Only the last pass draws to the window, so its picture never gets a texture.
    p.to_window = n + 1 == preset.passes.size();
  }
  for (size_t n = 0; n < preset.passes.size(); ++n) {
    GlFilterPass& p = filter->passes[n];
    const FilterPass& from = preset.passes[n];
    p.program = build_filter_program(inline_filter_parameters(from.source, preset.parameters), from.path);
    // Returning destroys the filter, and its destructor frees the passes built so far.
    if (!p.program) return nullptr;
    find_filter_uniforms(p, uint32_t(n), preset.parameters);
    glGenVertexArrays(1, &p.vertex_array);
    glBindVertexArray(p.vertex_array);
    glGenBuffers(1, &p.vertex_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, p.vertex_buffer);
    // Room for four vertices of four floats, 64 bytes. The real values come from present_filtered
    // whenever the output size changes.
    static const float zeros[16] = {};
    glBufferData(GL_ARRAY_BUFFER, sizeof zeros, zeros, GL_DYNAMIC_DRAW);
    GLint position = glGetAttribLocation(p.program, "VertexCoord");
    if (position >= 0) {
      glEnableVertexAttribArray(GLuint(position));
      // Each vertex is x, y, u, v: 16 bytes from one to the next, with the texture coordinate 8
      // bytes in. GL fills in z as 0 and w as 1. An attribute the program does not use has
      // location -1 and is left out.
      glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    }
    GLint coordinate = glGetAttribLocation(p.program, "TexCoord");
    if (coordinate >= 0) {
      glEnableVertexAttribArray(GLuint(coordinate));
      glVertexAttribPointer(GLuint(coordinate), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  std::printf("filter: '%s', %zu passes\n", path.c_str(), filter->passes.size());
  return filter;
}

void GlDrawing::set_filter(const std::string& path) {
  // The path is kept even when the preset is refused, so asking again for the same one neither
  // reads it again nor repeats the error.
  if (path == filter_path_) return;
  filter_path_ = path;
  std::unique_ptr<GlPictureFilter> made;
  if (!path.empty())
    if (std::optional<FilterPreset> preset = read_filter_preset(path)) made = build_picture_filter(*preset, path);
  // Null for an empty path or a failed build, which leaves no filter. The old filter is destroyed
  // only now, after the new one has been built.
  filter_ = std::move(made);
  filtered_frames_ = 0;
}

// Draws the window picture into orig at 640 x 480, then runs the passes in order, each reading the
// picture before it, the last into the given rectangle of the window. filter_ must not be null.
// y_low counts from the bottom, as glViewport does.
void GlDrawing::present_filtered(int32_t x, int32_t y_low, uint32_t width, uint32_t height) {
  GlPictureFilter& f = *filter_;
  using Picture = GlPictureFilter::Picture;
  if (f.orig_w != 640 || f.orig_h != 480) {
    f.orig_w = 640;
    f.orig_h = 480;
    f.orig.out_w = 640;
    f.orig.out_h = 480;
    f.orig.tex_w = 1024;
    f.orig.tex_h = 512;
    make_filter_picture(f.orig, 1024, 512, false);
    // Forces the sizing block below to run, since the passes' sizes and texture coordinates depend
    // on orig.
    f.output_w = f.output_h = 0;
  }

  // Each orig texel the mean of the s x s window picture pixels it covers.
  glBindFramebuffer(GL_FRAMEBUFFER, f.orig.framebuffer);
  glViewport(0, 0, 640, 480);
  glUseProgram(present_program_);
  glUniform4f(u_rect_, 0, 0, float(scale_), float(scale_));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, window_texture_);
  // Sampler 0 means none: the window texture is read with its own settings.
  glBindSampler(0, 0);
  glBindVertexArray(picture_vao_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  uint32_t frame = filtered_frames_++;
  // The strip drawn below runs clockwise, which GL by default takes for a back face; with culling
  // on it could vanish. The setting is put back at the end.
  GLboolean culling = glIsEnabled(GL_CULL_FACE);
  glDisable(GL_CULL_FACE);

  // Sizes, textures and vertices depend only on the output rectangle's size, so a frame of
  // unchanged size skips this; moving the rectangle needs nothing new.
  if (int32_t(width) != f.output_w || int32_t(height) != f.output_h) {
    f.output_w = int32_t(width);
    f.output_h = int32_t(height);
    // Sizes chain from pass to pass: a first pass with source scale 2 gives 1280 x 960 in a 2048 x
    // 1024 texture, and a second at source scale 0.5 then gives 640 x 480.
    const Picture* previous = &f.orig;
    for (GlFilterPass& p : f.passes) {
      const float rect[2] = {float(width), float(height)}, source[2] = {previous->out_w, previous->out_h};
      float size[2];
      pass_output_size(p.scale_type, p.scale, rect, source, size);
      p.picture.out_w = size[0];
      p.picture.out_h = size[1];
      if (!p.to_window) {
        float tex_w = pass_texture_side(size[0]), tex_h = pass_texture_side(size[1]);
        if (p.picture.texture && tex_w == p.picture.tex_w && tex_h == p.picture.tex_h) {
          // The texture can stay, but the image inside it may have shrunk, and old pixels beyond
          // its new edge would show in linear reads.
          clear_picture(p.picture);
        } else {
          p.picture.tex_w = tex_w;
          p.picture.tex_h = tex_h;
          make_filter_picture(p.picture, int32_t(tex_w), int32_t(tex_h), p.picture.float_colours);
        }
      }
      // The share of the input texture that holds the image: for orig 640 / 1024 = 0.625 and 480 /
      // 512 = 0.9375.
      float u = previous->out_w / previous->tex_w, v = previous->out_h / previous->tex_h;
      // Lower left, upper left, lower right, upper right, already in clip space, which is why the
      // matrix handed to the shaders is the identity.
      const float vertices[16] = {-1, -1, 0, 0, -1, 1, 0, v, 1, -1, u, 0, 1, 1, u, v};
      glBindBuffer(GL_ARRAY_BUFFER, p.vertex_buffer);
      glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
      previous = &p.picture;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint32_t units_used = 0;
  const Picture* previous = &f.orig;
  for (size_t n = 0; n < f.passes.size(); ++n) {
    GlFilterPass& p = f.passes[n];
    uint32_t unit = 0;
    // The last pass always reads its input linearly.
    bool input_linear = p.to_window || previous->linear;
    glUseProgram(p.program);
    bind_filter_texture(unit, f, p.texture, *previous, input_linear);
    if (p.input_size != -1) glUniform2f(p.input_size, previous->out_w, previous->out_h);
    if (p.texture_size != -1) glUniform2f(p.texture_size, previous->tex_w, previous->tex_h);
    if (p.output_size != -1) glUniform2f(p.output_size, float(width), float(height));
    if (p.frame_count != -1) glUniform1i(p.frame_count, GLint(frame));
    if (p.frame_direction != -1) glUniform1i(p.frame_direction, 1);
    if (p.mvp_matrix != -1) glUniformMatrix4fv(p.mvp_matrix, 1, GL_FALSE, identity);
    for (const GlFilterPass::Parameter& parameter : p.parameters) glUniform1f(parameter.location, parameter.value);
    // The first pass has orig as its plain input, so these names are set from the second pass on.
    // Units run 0 for the input, 1 for orig, then one for each earlier pass: pass 2 uses four.
    if (n > 0) {
      bind_filter_texture(unit, f, p.orig_texture, f.orig, true);
      if (p.orig_input_size != -1) glUniform2f(p.orig_input_size, 640, 480);
      if (p.orig_texture_size != -1) glUniform2f(p.orig_texture_size, 1024, 512);
      for (size_t k = 1; k <= n; ++k) {
        const Picture& earlier = f.passes[k - 1].picture;
        const std::array<GLint, 3>& at = p.pass_locations[k - 1];
        // Pass n's own number names the picture it also reads as its input, so both are filtered
        // alike; older pictures keep their own setting.
        bind_filter_texture(unit, f, at[0], earlier, k == n ? input_linear : earlier.linear);
        if (at[1] != -1) glUniform2f(at[1], earlier.tex_w, earlier.tex_h);
        if (at[2] != -1) glUniform2f(at[2], earlier.out_w, earlier.out_h);
      }
    }
    if (p.to_window) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glViewport(x, y_low, GLsizei(width), GLsizei(height));
    } else {
      // The picture's alpha stays 1 from its clear.
      glBindFramebuffer(GL_FRAMEBUFFER, p.picture.framebuffer);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
      // The fraction is dropped, as pass_texture_side does, so for sizes of 1 and up the drawn
      // area and the texture agree.
      glViewport(0, 0, GLsizei(p.picture.out_w), GLsizei(p.picture.out_h));
    }
    glBindVertexArray(p.vertex_array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Passes use different numbers of units; the largest tells the loop below how many to release.
    units_used = std::max(units_used, unit);
    previous = &p.picture;
  }

  // A sampler left bound would override the settings of any texture later used on that unit.
  for (uint32_t u = 0; u < units_used; ++u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(u, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  glUseProgram(0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (culling) glEnable(GL_CULL_FACE);
  // These record what the drawing last bound. The passes changed the bindings without going
  // through them, so they are reset, or later code could take a stale binding for the current one.
  texture0_ = none;
  sampler0_ = none;
  program_ = nullptr;
}

}  // namespace vesk
