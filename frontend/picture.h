// The drawn picture handed to the frontend, and the option values the Renderer
// draws with.
#pragma once

#include "render/drawing.h"
#include "render/renderer.h"

namespace vesk::vk {
class Context;
}

namespace vesk::frontend {

// Keeps the frontend's geometry in step with the picture's size, then copies
// the picture into the frontend's framebuffer (OpenGL) or into an image of
// the frontend's sync index that set_image hands over (Vulkan); always one
// video_refresh.
void hand_over_picture(const WindowPicture& picture);

// The hand-over's images of the device context, with the device idle.
void destroy_handover_images(vk::Context& context);

// The scale, upscale mode and anisotropy of the options, given to the
// Renderer before it draws.
void apply_renderer_settings(Renderer& renderer);

// Before each Gaelco frame: the panel's image and coins, the scale, the
// upscale mode the drawing can draw and its fragment lists, into the frame's input.
void apply_renderer_settings();

// The Gaelco frame's picture: the taken scene drawn, then handed over, or
// black (OpenGL) or the last picture (Vulkan) while the board's video is off.
void present_frame();

// The room for translucent fragments at a scale, set as the Renderer's room
// and made in the drawing: max(scale² × 307,200, 1,228,800), and never more
// than the card can address.
void size_fragment_room(Renderer& renderer, uint32_t scale);

}  // namespace vesk::frontend
