// The picture hand-over through the frontend's OpenGL framebuffer or its
// Vulkan render interface.
#include <GL/glew.h>
#include <vulkan/vulkan_core.h>

#include "frontend/picture.h"

#include <algorithm>

#include "common/services.h"
#include "frontend/core_state.h"
#include "render/vulkan/context.h"

namespace vesk::frontend {

namespace {

// One image a sync index of the frontend, kept for the process and remade
// when the picture's size changes; the record set_image is given.
struct HandoverSlot {
  // The record sits beside its image in static storage, so the pointer given to set_image stays
  // valid after the hand-over returns.
  vk::Image image;
  retro_vulkan_image record;
};
HandoverSlot handover_slots[32];

// Null data asks a libretro frontend to show its previous frame again.
void refresh_without_data(uint32_t w, uint32_t h) { frontend_video_refresh(nullptr, w, h, 0); }

// Copies the picture into the image of the frontend's current sync index and hands over that copy,
// so the drawing can go on with its own image. Whatever prevents the copy ends in a repeated
// frame, with 640x480 standing in for a zero size.
void hand_over_vulkan(uint32_t handle, uint32_t w, uint32_t h) {
  vk::Context* context = vk_context.get();
  if (!context || !vk_interface || w == 0 || h == 0 || !context->pictures.count(handle)) {
    refresh_without_data(w ? w : 640, h ? h : 480);
    return;
  }
  // Waits for the GPU work of the current sync index, which may still be reading this slot's
  // image. It has to come before the image is written again.
  vk_interface->wait_sync_index(vk_interface->handle);
  const uint32_t index = vk_interface->get_sync_index(vk_interface->handle);
  if (index > 31) {
    refresh_without_data(w, h);
    return;
  }
  // The frontend samples the image, so it is sampled as well as copied into;
  // its alpha, which the drawing leaves as the board's, shows as one.
  constexpr VkComponentMapping alpha_one = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                            VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ONE};
  HandoverSlot& slot = handover_slots[index];
  if (!slot.image.image || slot.image.width != w || slot.image.height != h) {
    // The old image may still be read by the frame before: it goes late.
    if (slot.image.image) {
      // Captured by value, because slot.image is overwritten right below while the destruction
      // runs later.
      vk::Image old = slot.image;
      context->defer([context, old]() mutable { context->destroy_image(old); });
    }
    slot.image = context->make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1,
                                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                         VK_IMAGE_USAGE_SAMPLED_BIT,
                                     alpha_one, false);
  }
  vk::Image& picture = *context->pictures[handle];
  VkCommandBuffer cmd = context->commands();
  context->image_barrier(cmd, picture,
                         {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                          VK_ACCESS_2_TRANSFER_READ_BIT});
  context->image_barrier(cmd, slot.image,
                         {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                          VK_ACCESS_2_TRANSFER_WRITE_BIT});
  // The drawing keeps its rows as OpenGL does, bottom first; the frontend
  // reads the image top first: the rows are turned on the way.
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[0] = {0, 0, 0};
  blit.srcOffsets[1] = {int32_t(w), int32_t(h), 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // The destination corners have their Y swapped, which makes the blit mirror: with h = 480,
  // source row 0 lands in row 479. Sizes are equal, so nearest filtering copies each texel
  // exactly.
  blit.dstOffsets[0] = {0, int32_t(h), 0};
  blit.dstOffsets[1] = {int32_t(w), 0, 1};
  context->vkd.vkCmdBlitImage(cmd, picture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.image.image,
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
  // Leaves the image in the layout that the record below declares; the two must agree.
  context->image_barrier(cmd, slot.image,
                         {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                          VK_ACCESS_2_SHADER_SAMPLED_READ_BIT});
  context->submit(context->frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
  // The order matters: the frame is submitted first, then the other of the two becomes current,
  // and it is that one which is marked for a reset before its next use.
  context->current_frame ^= 1;
  context->frame().reset_pending = true;

  slot.record = {};
  slot.record.image_view = slot.image.view;
  slot.record.image_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // The frontend may create a view of its own from this description, so format and component
  // mapping repeat those given to make_image; otherwise the alpha would no longer show as one.
  VkImageViewCreateInfo& view = slot.record.create_info;
  view = vk::record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = slot.image.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.components = alpha_one;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // No semaphores and no queue family transfer are passed; the copy has already been submitted
  // above.
  vk_interface->set_image(vk_interface->handle, &slot.record, 0, nullptr, VK_QUEUE_FAMILY_IGNORED);
  frontend_video_refresh(RETRO_HW_FRAME_BUFFER_VALID, w, h, 0);
}

}  // namespace

// Destroys at once instead of through defer, so the GPU must have finished with the images, and
// the context must be the one that made them. Cleared slots get a new image at the next hand-over.
void destroy_handover_images(vk::Context& context) {
  for (HandoverSlot& slot : handover_slots) {
    if (slot.image.image) context.destroy_image(slot.image);
    slot = HandoverSlot{};
  }
}

void hand_over_picture(const WindowPicture& picture) {
  CoreState& state = *core.get();
  const uint32_t w = picture.width, h = picture.height;
  // The geometry is sent only when the size differs from the last one sent, and empty pictures do
  // not count. The aspect ratio stays 4:3 at every scale.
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
  if (renderer_kind == 1) {
    hand_over_vulkan(picture.handle, w, h);
    return;
  }
  if (w == 0 || h == 0 || picture.handle == 0) {
    frontend_video_refresh(nullptr, 640, 480, 0);
    return;
  }
  const GLuint target = hw_render.get_current_framebuffer ? GLuint(hw_render.get_current_framebuffer()) : 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.handle);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  // A scissor left on by the drawing would clip the blit.
  glDisable(GL_SCISSOR_TEST);
  // No mirroring here, unlike the Vulkan path: the source and the frontend's framebuffer both keep
  // the bottom row first.
  glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, 0, GLint(w), GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  // Also clears the flag it returns, which may stem from an earlier call. An error is only logged;
  // the frame is still handed over.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    log_message(2, "OpenGL error 0x%04X handing the picture over (%ux%u)\n", unsigned(error), w, h);
  frontend_video_refresh(RETRO_HW_FRAME_BUFFER_VALID, w, h, 0);
}

void size_fragment_room(Renderer& renderer, uint32_t scale) {
  Drawing& drawing = renderer.drawing();
  // 307200 is 640 x 480, multiplied by the square of the scale. The floor of 1228800 equals scale
  // 2, so scales 1 and 2 get the same room and scale 3 gets 2764800, unless the drawing's own
  // maximum is lower.
  renderer.room = std::min(std::max<uint32_t>(scale * scale * 307200, 1228800), drawing.most_fragments());
  drawing.size_fragments(renderer.room);
}

// Scale and anisotropy are compared with the values in use, so their costly changes happen only
// when the option has changed; the upscale mode is simply copied.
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
    // Samplers made earlier carry the old anisotropy, so they are dropped and have to be made
    // anew.
    cache.forget_samplers();
  }
}

void apply_renderer_settings() {
  CoreState& state = *core.get();
  GaelcoFrameInput& input = state.gaelco_frame_input;
  // The coins the panel holds are taken here: each goes into one frame.
  state.panel.read_inputs(input.inputs);
  input.scale = state.scale;
  Drawing* drawing = state.gaelco_drawing.get();
  // Mode 2 falls back to 1 when the drawing cannot draw natively. While there is no drawing yet,
  // the chosen mode passes unchanged.
  input.upscale_mode = state.upscale_mode == 2 && drawing && !drawing->can_draw_native() ? 1 : state.upscale_mode;
  input.fragment_lists = drawing && drawing->has_fragment_lists();
}

// Draws the scene taken, if there is one, and hands over the drawing's picture; without a new
// scene the last picture goes out again. gaelco_drawing is dereferenced unchecked, so it must
// exist by now.
void present_frame() {
  CoreState& state = *core.get();
  Drawing& drawing = *state.gaelco_drawing;
  if (state.scene_taken) {
    // A new scale waits for a scene to draw, so until then the picture is handed over at its old
    // size.
    if (state.scale != state.gaelco_drawing_scale) {
      drawing.set_scale(state.scale);
      state.gaelco_drawing_scale = state.scale;
    }
    drawing.draw_pmx(state.taken_scene, state.anisotropy);
    state.scene_taken = false;
  }
  // A scene is drawn even while the video is off; only the hand-over differs.
  if (!state.gaelco_blank) {
    hand_over_picture(drawing.window_picture());
    return;
  }
  // The board's video is off: black with OpenGL, the last picture with Vulkan.
  WindowPicture picture = drawing.window_picture();
  // Before there is a picture the size follows the scale: 1280x960 at scale 2.
  const uint32_t w = picture.width ? picture.width : 640 * state.scale;
  const uint32_t h = picture.height ? picture.height : 480 * state.scale;
  if (!frontend_video_refresh) return;
  if (renderer_kind == 1) {
    refresh_without_data(w, h);
    return;
  }
  const GLuint target = hw_render.get_current_framebuffer ? GLuint(hw_render.get_current_framebuffer()) : 0;
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  // glClear obeys the scissor, which would leave part of the frame uncleared.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  frontend_video_refresh(RETRO_HW_FRAME_BUFFER_VALID, w, h, 0);
}

}  // namespace vesk::frontend
