// The test frontend's Vulkan side, as a Vulkan frontend drives a core: the
// instance made through the core's create_instance with a wrapper that adds
// the validation layer (and VK_KHR_surface when its device asks
// VK_KHR_swapchain), the device through create_device2 with a wrapper that
// records what the core asked (or through version 1's create_device, whose
// vkCreateDevice is recorded on its way through get_instance_proc_addr), the
// render interface with a scripted sync index, and each image set_image hands
// over read back. Everything runs on lavapipe under the tests' one Vulkan
// instance (tests/render/vulkan), which keeps the driver loaded.
#pragma once

#include <vulkan/vulkan.h>

#include <libretro.h>
#include <libretro_vulkan.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/libretro_ext.h"

namespace vesk::test {

struct Script;

// What one device creation was asked for.
struct DeviceAsk {
  std::vector<std::string> extensions, layers;
  bool features2_first = false;  // a features-2 record heads the chain
  VkPhysicalDeviceFeatures features{};  // of that record, or the plain one
  VkDevice device = VK_NULL_HANDLE;
};

// What the core's create_instance asked for.
struct InstanceAsk {
  std::string application, engine;
  uint32_t application_version, engine_version, api_version;
  uint32_t layers, extensions;
};

// One set_image call.
struct HandedImage {
  uint32_t sync_index;
  retro_vulkan_image image;
  uint32_t semaphores;
  uint32_t queue_family;
};

class TestVulkan {
 public:
  explicit TestVulkan(const Script& script);
  ~TestVulkan();
  TestVulkan(const TestVulkan&) = delete;
  TestVulkan& operator=(const TestVulkan&) = delete;

  // The negotiation as the script says (2: create_instance and
  // create_device2, 1: create_device, 0: none); the core's answer. A device
  // made earlier is destroyed after the core made its new one.
  bool negotiate(const retro_hw_render_context_negotiation_interface_vulkan_v2* negotiation);
  // The frontend's device and instance go (after the core's context_destroy).
  void forget_device();
  // GET_HW_RENDER_INTERFACE's answer.
  const retro_hw_render_interface* render_interface();
  // Before each retro_run: the next sync index of the script's cycle.
  void next_frame();
  // At a video_refresh with a frame: the image last set read back.
  void frame_shown(unsigned width, unsigned height);
  int validation_errors() const;

  const Script& script;
  bool made_instance = false;  // through the core
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;

  // Recorded.
  std::vector<InstanceAsk> instance_asks;
  std::vector<DeviceAsk> device_asks;
  std::vector<HandedImage> handed;
  size_t locks = 0, unlocks = 0, waits = 0;
  uint32_t sync_index = 0;
  size_t frame = 0;
  // The last image read back: RGBA, rows top first.
  std::vector<uint8_t> picture;
  unsigned picture_width = 0, picture_height = 0;

 private:
  static VkInstance VKAPI_CALL create_instance(void* self, const VkInstanceCreateInfo* info);
  static VkDevice VKAPI_CALL create_device(VkPhysicalDevice gpu, void* self, const VkDeviceCreateInfo* info);
  static PFN_vkVoidFunction VKAPI_CALL instance_proc_address(VkInstance instance, const char* name);
  static VkResult VKAPI_CALL recording_create_device(VkPhysicalDevice gpu, const VkDeviceCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator, VkDevice* device);
  void record_device(const VkDeviceCreateInfo& info);
  void destroy_device_objects();

  retro_hw_render_interface_vulkan interface_{};
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<VkDevice> old_devices_;
  std::optional<retro_vulkan_image> last_image_;
  int errors_ = 0;
  int shared_errors_at_start_ = 0;
};

}  // namespace vesk::test
