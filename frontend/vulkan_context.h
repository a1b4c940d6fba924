// The Vulkan side of the frontend's hardware context: the negotiation through
// which the frontend lets the core make the instance and its device context,
// the render interface fetched at context reset, and the device's end.
#pragma once

namespace vesk::frontend {

// Sends the negotiation interface (made once for the process); right after an
// accepted Vulkan SET_HW_RENDER.
void send_vulkan_negotiation();

// Vulkan's part of context_reset: the render interface, the queue lock given
// to the device context. False after its error line.
bool reset_vulkan_context();

// Ends the device context: the Renderer deleted, the device drained and idle,
// the hand-over's images destroyed, the render interface forgotten.
void destroy_vk_device();

// At unload and reset, before the renderer goes: the device idle when the
// renderer kind is Vulkan and a device context exists.
void idle_vulkan_device();

// The exit destructor of the device context.
void destroy_vk_context();

// What the context's end takes from the core state first (game.cpp): the
// board thread idle, the taken frame and pending sound forgotten, the
// Renderer deleted, the context no longer ready.
void forget_drawing();

}  // namespace vesk::frontend
