// The picture hand-over through the frontend's OpenGL framebuffer.
#include "frontend/picture.h"

#include <GL/glew.h>

#include <algorithm>

#include "common/services.h"
#include "frontend/core_state.h"

namespace vesk::frontend {

void hand_over_picture(const WindowPicture& picture) {
  CoreState& state = *core.get();
  const uint32_t w = picture.width, h = picture.height;
  if (w != 0 && h != 0 && (w != state.geometry_sent[0] || h != state.geometry_sent[1])) {
    retro_game_geometry geometry = {};
    geometry.base_width = w;
    geometry.base_height = h;
    geometry.max_width = 3840;
    geometry.max_height = 2880;
    geometry.aspect_ratio = 4.0f / 3.0f;
    environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
    state.geometry_sent[0] = w;
    state.geometry_sent[1] = h;
  }
  if (!frontend_video_refresh) return;
  if (w == 0 || h == 0 || picture.handle == 0) {
    frontend_video_refresh(nullptr, 640, 480, 0);
    return;
  }
  const GLuint target = hw_render.get_current_framebuffer ? GLuint(hw_render.get_current_framebuffer()) : 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.handle);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, 0, GLint(w), GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    log_message(2, "OpenGL error 0x%04X handing the picture over (%ux%u)\n", unsigned(error), w, h);
  frontend_video_refresh(RETRO_HW_FRAME_BUFFER_VALID, w, h, 0);
}

void size_fragment_room(Renderer& renderer, uint32_t scale) {
  Drawing& drawing = renderer.drawing();
  renderer.room = std::min(std::max<uint32_t>(scale * scale * 307200, 1228800), drawing.most_fragments());
  drawing.size_fragments(renderer.room);
}

void apply_renderer_settings(Renderer& renderer) {
  CoreState& state = *core.get();
  Drawing& drawing = renderer.drawing();
  if (state.scale != renderer.scale) {
    if (state.scale == 0) renderer_fatal("a scale of zero");
    // The list drawn last is finished at the scale it was begun at.
    renderer.finish();
    drawing.set_scale(state.scale);
    renderer.scale = state.scale;
    size_fragment_room(renderer, state.scale);
    renderer.last_texhead = Renderer::none;
  }
  renderer.upscale_mode = state.upscale_mode;
  TextureCache& cache = renderer.texture_cache();
  if (state.anisotropy != cache.anisotropy) {
    cache.anisotropy = state.anisotropy;
    cache.forget_samplers();
  }
}

}  // namespace vesk::frontend
