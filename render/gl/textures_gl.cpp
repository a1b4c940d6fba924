// Host textures and samplers for the texture cache, timer queries for the
// frame timer, and the texture and framebuffer makers of the drawing.
#include "render/gl/gl_drawing.h"
#include "render/warnings.h"

namespace vesk {

namespace {

// Makes GL textures from chains of texel levels, samplers from wrap and filter codes, time stamps
// from timer queries, and the plain textures and framebuffers that passes render into. A texture's
// texel kind picks a row of texel_forms, which gives both its storage and the layout of the
// incoming texels. texture0_ remembers what is bound to unit 0, so code that changes that binding
// has to reset it. Stamp queries go round through free_stamps_: make_stamp takes one, stamp_ready
// and stamp_time read it, and forget_stamp returns or deletes it.
struct TexelForm {
  GLenum stored, format, type;
};
// Rows follow the numeric order of TextureTexels. The 16-bit kinds keep red in the lowest bits and
// alpha in the highest; the third takes two bytes a texel into red and green.
constexpr TexelForm texel_forms[3] = {
    {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4_REV},
    {GL_RGBA8, GL_RG, GL_UNSIGNED_BYTE},
};

}  // namespace

// Needs at least one level, because levels[0] sets the size of the storage. Each further level
// must fit the halved size of the one before it.
HostTexture GlDrawing::make_texture(TextureTexels texels, const TextureLevel* levels, uint32_t count) {
  // The remainder keeps the index inside the three rows.
  const TexelForm& form = texel_forms[uint32_t(texels) % 3];
  GLuint t = 0;
  glActiveTexture(GL_TEXTURE0);
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  texture0_ = none;
  // A single level gives a maximum of 0. Without this limit, mutable storage with a short chain
  // would count as incomplete under a mipmap filter.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(count) - 1);
  if (texels == TextureTexels::la8) {
    // Intensity in red, alpha in green.
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  if (features_.texture_storage) {
    glTexStorage2D(GL_TEXTURE_2D, GLsizei(count), form.stored, GLsizei(levels[0].width), GLsizei(levels[0].height));
  } else {
    uint32_t w = levels[0].width, h = levels[0].height;
    for (uint32_t i = 0; i < count; ++i) {
      // The null pointer only reserves room, so the format and type here need not match the texels
      // uploaded below.
      glTexImage2D(GL_TEXTURE_2D, GLint(i), GLint(form.stored), GLsizei(w), GLsizei(h), 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, nullptr);
      // Sizes halve but stop at 1: 8 by 2 goes on to 4 by 1, 2 by 1 and 1 by 1.
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
  }
  // Rows are packed without padding. With GL's default alignment of 4, a row of three 2-byte
  // texels would advance 8 bytes instead of 6.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (uint32_t i = 0; i < count; ++i) {
    const TextureLevel& l = levels[i];
    // The level may be a rectangle inside a larger image: row_length is the width of that image,
    // and x and y are where the rectangle starts.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(l.row_length));
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, GLint(l.x));
    glPixelStorei(GL_UNPACK_SKIP_ROWS, GLint(l.y));
    glTexSubImage2D(GL_TEXTURE_2D, GLint(i), 0, 0, GLsizei(l.width), GLsizei(l.height), form.format, form.type,
                    l.texels);
  }
  // Unpack settings belong to the context, so a later upload would inherit this level's row length
  // and offsets.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  check_gl("making a texture");
  return t;
}

// GL may hand a deleted name out again. If texture0_ kept it, a new texture of that name would
// seem to be bound already.
void GlDrawing::forget_textures(std::span<const HostTexture> textures) {
  glDeleteTextures(GLsizei(textures.size()), textures.data());
  for (HostTexture t : textures)
    if (t == texture0_) texture0_ = none;
  check_gl("deleting textures");
}

HostSampler GlDrawing::make_sampler(const Sampling& s, uint32_t anisotropy) {
  auto wrap = [](uint8_t w) -> GLint {
    // 1 repeats and 2 mirrors; other values clamp to the edge.
    return w == 1 ? GL_REPEAT : w == 2 ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE;
  };
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap(s.wrap_u));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap(s.wrap_v));
  if (s.filter == 0) {
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  } else if (s.filter == 1) {
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  } else if (s.filter == 2) {
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  }
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, s.lod_bias);
  if (anisotropy > 1 && features_.anisotropic)
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(anisotropy));
  return sampler;
}

// Zero counter bits mean that GL keeps no usable time stamps here.
bool GlDrawing::has_stamps() {
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  return bits > 0;
}

uint32_t GlDrawing::make_stamp() {
  GLuint q = 0;
  if (!free_stamps_.empty()) {
    q = free_stamps_.back();
    free_stamps_.pop_back();
  } else {
    glGenQueries(1, &q);
  }
  // The time is recorded once the GPU has finished the commands before this one, not when the call
  // is made.
  glQueryCounter(q, GL_TIMESTAMP);
  return q;
}

bool GlDrawing::stamp_ready(uint32_t stamp) {
  GLuint ready = 0;
  glGetQueryObjectuiv(stamp, GL_QUERY_RESULT_AVAILABLE, &ready);
  return ready != 0;
}

// Waits for the GPU if the result is not there yet; ask stamp_ready first to avoid the stall. The
// time is in nanoseconds.
uint64_t GlDrawing::stamp_time(uint32_t stamp) {
  GLuint64 t = 0;
  glGetQueryObjectui64v(stamp, GL_QUERY_RESULT, &t);
  return t;
}

// A kept query may be handed out by the next make_stamp and overwritten, so its time must be read
// before this.
void GlDrawing::forget_stamp(uint32_t stamp, bool keep) {
  if (keep)
    free_stamps_.push_back(stamp);
  else
    glDeleteQueries(1, &stamp);
}

// Binds the new texture to the active unit without touching texture0_, so the caller has to reset
// that, as make_translucency_buffers does.
GLuint GlDrawing::make_gl_texture(GLenum internal_format, uint32_t width, uint32_t height) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  if (features_.texture_storage) {
    glTexStorage2D(GL_TEXTURE_2D, 1, internal_format, GLsizei(width), GLsizei(height));
  } else {
    GLenum format = GL_RGBA, type = GL_UNSIGNED_BYTE;
    // Even with no data, GL rejects a depth or integer texture whose format is not of the same
    // class.
    if (internal_format == GL_DEPTH_COMPONENT24 || internal_format == GL_DEPTH_COMPONENT32F) {
      format = GL_DEPTH_COMPONENT;
      type = GL_FLOAT;
    } else if (internal_format == GL_R32UI) {
      format = GL_RED_INTEGER;
      type = GL_UNSIGNED_INT;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), GLsizei(width), GLsizei(height), 0, format, type,
                 nullptr);
  }
  // The default minifying filter wants mipmaps, and integer textures such as GL_R32UI can only be
  // sampled with nearest.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  return t;
}

// The new framebuffer stays bound on return.
GLuint GlDrawing::make_framebuffer(GLuint texture) {
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  GLenum buffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &buffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    renderer_fatal("a framebuffer is not complete");
  return fb;
}

}  // namespace vesk
