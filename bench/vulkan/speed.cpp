// vulkan_speed: the device context on this machine's driver (lavapipe, no
// validation layer), in one run: 64 MiB of texels a frame through upload space
// and buffer-to-image copies against a plain memcpy of the same bytes; 10,000
// images of 64 x 64 made and destroyed in shared blocks against memory of
// their own for each; and an empty frame's submit and wait.
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "render/vulkan/context.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the frontend's hand-over does at the end of a frame.
void hand_over(vk::Context& c) {
  c.commands();
  c.submit(c.frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
  c.current_frame ^= 1;
  c.frame().reset_pending = true;
}

}  // namespace

int main() {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
    std::fprintf(stderr, "no Vulkan 1.3 instance\n");
    return 1;
  }
  VkDevice device = VK_NULL_HANDLE;
  std::string error;
  auto context = vk::Context::make(
      vkGetInstanceProcAddr, instance, VK_NULL_HANDLE, VK_NULL_HANDLE,
      [&device](VkPhysicalDevice card, const VkDeviceCreateInfo& create) {
        if (vkCreateDevice(card, &create, nullptr, &device) != VK_SUCCESS) device = VK_NULL_HANDLE;
        return device;
      },
      error);
  if (!context) {
    std::fprintf(stderr, "no device context: %s\n", error.c_str());
    return 1;
  }
  vk::Context& c = *context;
  std::printf("Vulkan on %s\n", c.card_name.c_str());

  // 64 MiB of texels a frame: sixteen 1024 x 1024 images of 4 bytes a texel.
  constexpr uint32_t side = 1024, images_per_frame = 16, frames = 20;
  constexpr size_t image_bytes = size_t(side) * side * 4, frame_bytes = image_bytes * images_per_frame;
  std::vector<uint8_t> texels(frame_bytes);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 131 >> 3);
  std::vector<vk::Image> targets;
  for (uint32_t i = 0; i < images_per_frame; ++i)
    targets.push_back(c.make_image(VK_FORMAT_R8G8B8A8_UNORM, side, side, 1,
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, true));
  constexpr vk::ImageState transfer_destination{VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
  auto upload_frame = [&] {
    VkCommandBuffer cmd = c.commands();
    for (uint32_t i = 0; i < images_per_frame; ++i) {
      vk::Upload u = c.staging_space(image_bytes);
      std::memcpy(u.mapped, texels.data() + i * image_bytes, image_bytes);
      c.image_barrier(cmd, targets[i], transfer_destination);
      VkBufferImageCopy copy{};
      copy.bufferOffset = u.offset;
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {side, side, 1};
      c.vkd.vkCmdCopyBufferToImage(cmd, u.buffer, targets[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    }
    hand_over(c);
  };
  upload_frame();
  upload_frame();  // both frames' upload buffers made
  c.drain();
  auto start = Clock::now();
  for (uint32_t f = 0; f < frames; ++f) upload_frame();
  c.drain();
  double upload_time = seconds_since(start) / frames;
  std::vector<uint8_t> copy_target(frame_bytes);
  std::memcpy(copy_target.data(), texels.data(), frame_bytes);  // its pages touched before the clock
  start = Clock::now();
  for (uint32_t f = 0; f < frames; ++f) {
    std::memcpy(copy_target.data(), texels.data(), frame_bytes);
    asm volatile("" : : "r"(copy_target.data()) : "memory");
  }
  double memcpy_time = seconds_since(start) / frames;
  std::printf("64 MiB of texels a frame: %.2f ms through upload space and copies, %.2f ms by memcpy: %.2f times\n",
              upload_time * 1e3, memcpy_time * 1e3, upload_time / memcpy_time);
  for (vk::Image& i : targets) c.destroy_image(i);

  // 10,000 small images made and destroyed.
  constexpr int count = 10000;
  auto make_and_destroy = [&](bool in_block) {
    std::vector<vk::Image> images;
    images.reserve(count);
    auto begin = Clock::now();
    for (int i = 0; i < count; ++i)
      images.push_back(c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1,
                                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, in_block));
    for (vk::Image& i : images) c.destroy_image(i);
    return seconds_since(begin);
  };
  make_and_destroy(true);  // the blocks exist from here on
  double shared = make_and_destroy(true), own = make_and_destroy(false);
  std::printf("10,000 images of 64 x 64 made and destroyed: %.1f ms in shared blocks, %.1f ms of their own: %.2f times "
              "faster shared\n",
              shared * 1e3, own * 1e3, own / shared);

  // An empty frame's submit and wait.
  constexpr int empty_frames = 2000;
  c.drain();
  start = Clock::now();
  for (int i = 0; i < empty_frames; ++i) {
    c.commands();
    c.submit(c.frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
    c.wait_frame(c.frame());
  }
  std::printf("an empty frame submitted and waited: %.1f us\n", seconds_since(start) / empty_frames * 1e6);

  context.reset();
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  return 0;
}
