// The OpenGL picture filter: a chain of shader passes read from a preset that
// brings the window picture to the frontend's window in place of the plain
// area mean. Each pass reads the picture before it (the first, the window
// picture reduced to the boards' 640 x 480) and, from the second on, the
// reduced picture and every earlier pass's picture of the same frame.
#pragma once

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/filter_preset.h"

namespace vesk {

struct GlFilterPass;

class GlPictureFilter {
 public:
  // A picture a pass reads.
  struct Picture {
    GLuint texture = 0, framebuffer = 0;
    float out_w = 0, out_h = 0;  // the area in use, in texels
    float tex_w = 0, tex_h = 0;  // the texture's size
    bool linear = false;         // read with linear filtering
    bool float_colours = false;  // GL_RGBA32F rather than GL_RGBA8
    GLint wrap = GL_CLAMP_TO_BORDER;
  };

  GlPictureFilter();
  ~GlPictureFilter();
  GlPictureFilter(const GlPictureFilter&) = delete;
  GlPictureFilter& operator=(const GlPictureFilter&) = delete;

  std::vector<GlFilterPass> passes;
  Picture orig;  // the window picture at 640 x 480, input of pass 0
  int32_t orig_w = 0, orig_h = 0;
  int32_t output_w = 0, output_h = 0;  // the rectangle the pass pictures were sized for
  std::map<std::pair<bool, GLint>, GLuint> samplers;  // (linear, wrap), shared by every pass
};

struct GlFilterPass {
  GLuint program = 0, vertex_array = 0, vertex_buffer = 0;  // four vertices of x, y, u, v
  int32_t scale_type[2] = {0, 0};
  float scale[2] = {1.0f, 1.0f};
  bool to_window = false;  // the last pass
  GlPictureFilter::Picture picture;  // what the pass writes
  GLint texture = -1, input_size = -1, texture_size = -1, output_size = -1, frame_count = -1,
        frame_direction = -1, mvp_matrix = -1, orig_texture = -1, orig_input_size = -1, orig_texture_size = -1;
  // For K from 1 to the pass's number: PassKTexture, PassKTextureSize, PassKInputSize.
  std::vector<std::array<GLint, 3>> pass_locations;
  struct Parameter {
    GLint location;
    float value;
  };
  std::vector<Parameter> parameters;  // the preset's parameters the program has as uniforms
};

// One stage's text: the version directive in front, the stage's define and
// "#line 1" before the source, parameter pragmas and texture defines blanked.
std::string prepare_filter_source(const std::string& source, const char* stage);
// "uniform float NAME;" of every parameter made a constant of its value.
std::string inline_filter_parameters(const std::string& source, const std::vector<FilterParameter>& parameters);
// 0 on failure, after "ERROR: filter: ..." on the standard error stream.
GLuint compile_filter_stage(GLenum stage, const std::string& text, const std::string& path);
GLuint build_filter_program(const std::string& source, const std::string& path);
void find_filter_uniforms(GlFilterPass& pass, uint32_t number, const std::vector<FilterParameter>& parameters);
// (Re)allocates the picture's texture and framebuffer, cleared to (0, 0, 0, 1).
void make_filter_picture(GlPictureFilter::Picture& picture, int32_t width, int32_t height, bool float_colours);
// The picture on texture unit `unit` (which then goes up) with the filter's
// sampler of (linear, the picture's wrap).
void bind_filter_texture(uint32_t& unit, GlPictureFilter& filter, GLint location,
                         const GlPictureFilter::Picture& picture, bool linear);
// Every pass built, or none (with the messages of the failure).
std::unique_ptr<GlPictureFilter> build_picture_filter(const FilterPreset& preset, const std::string& path);

}  // namespace vesk
