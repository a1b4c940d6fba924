// The Vulkan drawing over a fixture context, with its pictures read back in
// the rows the pictures hold (bottom first, as the OpenGL drawing's).
#pragma once

#include <cstring>

#include "render/vulkan/vk_drawing.h"
#include "tests/render/scene.h"
#include "vulkan_fixture.h"

namespace vesk::test {

inline Picture read_image(vk::Context& c, vk::Image& image) {
  Picture p{image.width, image.height, std::vector<uint8_t>(size_t(image.width) * image.height * 4)};
  vk::Buffer buffer = c.make_host_buffer(p.bytes.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  read_back_image(c, c.commands(), image, buffer, image.width, image.height);
  std::memcpy(p.bytes.data(), buffer.mapped, p.bytes.size());
  c.destroy_buffer(buffer);
  return p;
}

// One list of one viewport group and one polygon type, made the list picture
// of slot 0 and read back.
inline Picture draw_list(VkDrawing& d, Scene& s, const std::vector<Draw>& draws,
                         const PolygonTypeState& type = opaque_type) {
  make_list_picture(d, s, draws, type);
  return read_image(d.context(), d.picture(2));
}

}  // namespace vesk::test
