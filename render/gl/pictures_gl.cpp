// The board's 3D pictures (two kept, three of the lists), the blender of the
// two 3D buffers, the 2D layers, the composed window picture and its
// presentation, save-state pictures and the change of scale.
#include <cstring>
#include <vector>

#include "render/gl/gl_drawing.h"
#include "render/warnings.h"

namespace vesk {

// Carries finished 3D pictures from the list buffer to the window. picture_list copies the list's
// colour, or blend_list mixes it with a kept picture, into one of three list pictures;
// keep_picture stores one of those for later mixing. compose joins a list picture with the two 2D
// layers in the window framebuffer, and present brings that result to the screen. All pictures are
// 640 by 480 times scale_, so set_scale remakes them. Code that binds textures, samplers or
// programs directly resets the remembered names (texture0_, sampler0_, program_), so that later
// code does not skip a bind it needs.
void GlDrawing::picture_state() {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, GLsizei(640 * scale_), GLsizei(480 * scale_));
}

void GlDrawing::picture_list(uint32_t slot) {
  picture_state();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, list_fb_);
  // The depth is not used after this copy, so the driver is told that it may drop it. The colour
  // must stay valid, because the copy below reads it.
  if (features_.invalidate) {
    const GLenum depth = GL_DEPTH_ATTACHMENT;
    glInvalidateFramebuffer(GL_READ_FRAMEBUFFER, 1, &depth);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, list_pictures_[slot]);
  texture0_ = none;
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, GLsizei(640 * scale_), GLsizei(480 * scale_));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("a list");
}

// Mixes in the shader, not with GL blending, which picture_state has turned off: unit 0 holds the
// list just drawn, unit 1 the kept picture, and u_rate_ their rate. The result goes straight into
// the list picture, so this takes the place of picture_list for the slot.
void GlDrawing::blend_list(uint32_t slot, uint32_t kept, uint32_t rate) {
  picture_state();
  if (features_.invalidate) {
    glBindFramebuffer(GL_FRAMEBUFFER, list_fb_);
    const GLenum depth = GL_DEPTH_ATTACHMENT;
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &depth);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, list_picture_fb_[slot]);
  // The old colour of the slot may be dropped only because the draw below replaces the whole
  // picture.
  if (features_.invalidate) {
    const GLenum color = GL_COLOR_ATTACHMENT0;
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &color);
  }
  glUseProgram(blend_program_);
  program_ = nullptr;
  glUniform1ui(u_rate_, rate);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, kept_[kept]);
  // A bound sampler object would override the texture's own filter and wrap settings, so both
  // units are freed of theirs.
  glBindSampler(1, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, list_color_);
  glBindSampler(0, 0);
  texture0_ = none;
  sampler0_ = none;
  glBindVertexArray(picture_vao_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("a list");
}

void GlDrawing::keep_picture(uint32_t slot, uint32_t kept) {
  uint32_t w = 640 * scale_, h = 480 * scale_;
  // The direct image copy touches no bindings. The other way reads through the slot's framebuffer
  // and binds the kept texture on unit 0, hence the reset of texture0_ there alone.
  if (features_.copy_image) {
    glCopyImageSubData(list_pictures_[slot], GL_TEXTURE_2D, 0, 0, 0, 0, kept_[kept], GL_TEXTURE_2D, 0, 0, 0, 0,
                       GLsizei(w), GLsizei(h), 1);
  } else {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, list_picture_fb_[slot]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, kept_[kept]);
    texture0_ = none;
    glDisable(GL_SCISSOR_TEST);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, GLsizei(w), GLsizei(h));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  check_gl("keeping a picture");
}

// Makes the layer's texture on first use and then fills all of its 640 by 480 texels on each call.
// Layers do not follow scale_. Form 0 has 16-bit texels, so data must hold 614400 bytes; the other
// form has 32-bit texels and needs 1228800.
void GlDrawing::set_layer(uint32_t layer, LayerTexels texels, const void* data) {
  glActiveTexture(GL_TEXTURE0);
  if (!layer_textures_[layer]) {
    glGenTextures(1, &layer_textures_[layer]);
    glBindTexture(GL_TEXTURE_2D, layer_textures_[layer]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  glBindTexture(GL_TEXTURE_2D, layer_textures_[layer]);
  texture0_ = none;
  // Rows are read as tightly packed, whatever alignment or row length an earlier upload left
  // behind.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  uint8_t form = uint8_t(texels);
  GLenum type = form == 0 ? GL_UNSIGNED_SHORT_1_5_5_5_REV : GL_UNSIGNED_INT_2_10_10_10_REV;
  // The storage is reused while the texel form stays the same. A change of form needs a new
  // internal format, so the texture is then specified again.
  if (layer_made_[layer] && layer_form_[layer] == form)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_RGBA, type, data);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, form == 0 ? GL_RGB5_A1 : GL_RGB10_A2, 640, 480, 0, GL_RGBA, type, data);
  layer_form_[layer] = form;
  layer_made_[layer] = 1;
  check_gl("a layer");
}

void GlDrawing::compose(const Composition& c, uint32_t shown_slot, const bool layers_shown[2]) {
  picture_state();
  // A hidden layer becomes texture 0 here, and so it also vanishes where the front or back source
  // names it.
  GLuint layer1 = layers_shown[0] ? layer_textures_[0] : 0;
  GLuint layer2 = layers_shown[1] ? layer_textures_[1] : 0;
  glBindFramebuffer(GL_FRAMEBUFFER, window_fb_);
  if (features_.invalidate) {
    const GLenum color = GL_COLOR_ATTACHMENT0;
    glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &color);
  }
  glUseProgram(compose_program_);
  program_ = nullptr;
  // Source code 0 is the shown list picture, 1 the first layer and anything else the second. A
  // layer can thus be the front or back source even when its own layer1_on or layer2_on is off.
  auto source = [&](uint8_t code) { return code == 0 ? list_pictures_[shown_slot] : code == 1 ? layer1 : layer2; };
  const GLuint units[4] = {source(c.front_source), source(c.back_source), c.layer1_on ? layer1 : 0u,
                           c.layer2_on ? layer2 : 0u};
  // Counting down leaves unit 0 active at the end, the unit that texture0_ speaks of.
  for (int u = 3; u >= 0; --u) {
    glActiveTexture(GL_TEXTURE0 + GLenum(u));
    glBindTexture(GL_TEXTURE_2D, units[u]);
    glBindSampler(GLuint(u), 0);
  }
  texture0_ = none;
  sampler0_ = none;
  auto on = [](uint8_t b) { return b ? 1.0f : 0.0f; };
  glUniform1f(compose_[4], c.factor);
  glUniform1f(compose_[5], c.front_multiplier);
  glUniform1f(compose_[6], c.back_multiplier);
  glUniform1f(compose_[7], c.layer1_multiplier);
  glUniform1f(compose_[8], c.layer2_multiplier);
  glUniform1f(compose_[9], on(c.layer1_keyed));
  glUniform1f(compose_[10], on(c.layer2_keyed));
  glUniform1f(compose_[11], on(c.keyed_3d));
  glUniform1f(compose_[12], on(c.layer1_above));
  glUniform1f(compose_[13], on(c.layer2_above));
  glUniform1i(compose_[14], c.front_upside_down);
  glUniform1i(compose_[15], c.back_upside_down);
  glUniform4fv(compose_[16], 1, c.clear);
  glBindVertexArray(picture_vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlDrawing::present(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t target_width,
                        uint32_t target_height) {
  // The sums are made in 64 bits, so a large position plus a size cannot wrap round and pass the
  // test. An empty rectangle, or one that reaches past the right or bottom edge, is not drawn.
  bool inside = width != 0 && height != 0 && int64_t(x) + width <= target_width &&
                int64_t(y) + height <= target_height;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The frontend may give no window at all (the picture is handed over as a
  // framebuffer): then there is nothing to bring the picture to.
  if (inside && glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    // The rectangle is given from the top, while GL counts from the bottom. With a target 1080
    // high, y 0 and height 960, the lowest row is 1080 - 960 = 120.
    int32_t y_low = int32_t(target_height) - (y + int32_t(height));
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    // Whatever the picture leaves uncovered is painted black; a picture that fills the target
    // needs no clear.
    if (width != target_width || height != target_height) {
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    uint32_t w = 640 * scale_, h = 480 * scale_;
    if (filter_) {
      present_filtered(x, y_low, width, height);
      glViewport(0, 0, GLsizei(w), GLsizei(h));
    } else if (width == w && height == h) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, window_fb_);
      glBlitFramebuffer(0, 0, GLint(w), GLint(h), x, y_low, x + GLint(w), y_low + GLint(h), GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    } else {
      glViewport(x, y_low, GLsizei(width), GLsizei(height));
      glUseProgram(present_program_);
      program_ = nullptr;
      // The last two values are picture texels per window pixel: at scale 2 and a width of 1920,
      // 1280 / 1920 is about 0.67.
      glUniform4f(u_rect_, float(x), float(y_low), float(w) / float(width), float(h) / float(height));
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, window_texture_);
      glBindSampler(0, 0);
      texture0_ = none;
      sampler0_ = none;
      glBindVertexArray(picture_vao_);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindVertexArray(0);
      glUseProgram(0);
      glViewport(0, 0, GLsizei(w), GLsizei(h));
    }
  }
  check_gl("a frame");
}

// Copies through two framebuffers made for this purpose and stretches with nearest texels, so
// colours are repeated or dropped but not mixed. It leaves framebuffer 0 bound and the texture
// bindings as they were.
void GlDrawing::copy_picture(GLuint from, uint32_t from_w, uint32_t from_h, GLuint to, uint32_t to_w,
                             uint32_t to_h) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, copy_read_fb_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, from, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy_draw_fb_);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, to, 0);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, GLint(from_w), GLint(from_h), 0, 0, GLint(to_w), GLint(to_h), GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  // Detaching matters to set_scale, which deletes the old textures afterwards: a texture still
  // attached to an unbound framebuffer would keep its memory.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  check_gl("copying a picture");
}

void GlDrawing::set_scale(uint32_t scale) {
  // The old names are noted first because make_scene_buffers overwrites the members. The copies
  // below rely on delete_scene_buffers(false) leaving these five textures alive. scale_ must
  // change between the deleting and the making, since the new sizes come from it.
  GLuint old[5] = {kept_[0], kept_[1], list_pictures_[0], list_pictures_[1], list_pictures_[2]};
  uint32_t old_scale = scale_;
  delete_scene_buffers(false);
  delete_translucency_buffers();
  scale_ = scale;
  make_scene_buffers(true);
  make_translucency_buffers();
  GLuint now[5] = {kept_[0], kept_[1], list_pictures_[0], list_pictures_[1], list_pictures_[2]};
  for (int i = 0; i < 5; ++i)
    copy_picture(old[i], 640 * old_scale, 480 * old_scale, now[i], 640 * scale_, 480 * scale_);
  glDeleteTextures(5, old);
}

// Writes the five pictures one after another at 640 by 480, whatever the scale, so buffer needs 5
// * 1228800 bytes. The order, the two kept and then the three of the lists, must match
// load_pictures.
void GlDrawing::save_pictures(uint8_t* buffer) {
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const GLuint pictures[5] = {kept_[0], kept_[1], list_pictures_[0], list_pictures_[1], list_pictures_[2]};
  uint32_t w = 640 * scale_, h = 480 * scale_;
  // GL hands over a whole texture at once, so the full-size picture is read here first and then
  // thinned out.
  std::vector<uint8_t> whole(size_t(w) * h * 4);
  glActiveTexture(GL_TEXTURE0);
  for (int i = 0; i < 5; ++i) {
    glBindTexture(GL_TEXTURE_2D, pictures[i]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, whole.data());
    uint8_t* out = buffer + size_t(i) * 1228800;
    for (uint32_t y = 0; y < 480; ++y)
      for (uint32_t x = 0; x < 640; ++x)
        std::memcpy(out + (size_t(y) * 640 + x) * 4, &whole[(size_t(y) * scale_ * w + size_t(x) * scale_) * 4], 4);
  }
  texture0_ = none;
  check_gl("saving the pictures");
}

void GlDrawing::load_pictures(const uint8_t* buffer) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const GLuint pictures[5] = {kept_[0], kept_[1], list_pictures_[0], list_pictures_[1], list_pictures_[2]};
  glActiveTexture(GL_TEXTURE0);
  for (int i = 0; i < 5; ++i) {
    // The staging texture is bound anew and refilled for each picture; copy_picture then spreads
    // each texel over a block of scale_ by scale_. A state saved at one scale can therefore be
    // loaded at another.
    glBindTexture(GL_TEXTURE_2D, staging_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, buffer + size_t(i) * 1228800);
    copy_picture(staging_, 640, 480, pictures[i], 640 * scale_, 480 * scale_);
  }
  texture0_ = none;
  check_gl("loading the pictures");
}

// Paints with scissored clears alone, so it needs no program or vertex data. Later rectangles
// cover earlier ones. The scissor and clear colour are read back first and restored at the end,
// while framebuffer 0 stays bound.
void GlDrawing::draw_loading_screen(const LoadingRect* rects, uint32_t count, uint32_t, uint32_t target_height) {
  GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLint box[4];
  GLfloat clear[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  for (uint32_t i = 0; i < count; ++i) {
    const LoadingRect& r = rects[i];
    // Turns a top-based y into GL's bottom-based one: with a target height of 1080, y 100 and
    // height 50 start at row 930.
    glScissor(r.x, int32_t(target_height) - r.height - r.y, r.width, r.height);
    glClearColor(r.grey, r.grey, r.grey, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (scissor)
    glEnable(GL_SCISSOR_TEST);
  else
    glDisable(GL_SCISSOR_TEST);
  glScissor(box[0], box[1], box[2], box[3]);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  check_gl("the loading screen");
}

}  // namespace vesk
