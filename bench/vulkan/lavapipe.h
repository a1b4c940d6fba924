// A device context on lavapipe for the benches, with the instance and device
// it was made on.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "render/vulkan/context.h"

namespace vesk::bench {

struct Lavapipe {
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::unique_ptr<vk::Context> context;
  std::string error;

  // False without a Vulkan 1.3 instance (instance stays null) or without a
  // device context (error says why).
  bool open() {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
      instance = VK_NULL_HANDLE;
      return false;
    }
    context = vk::Context::make(
        vkGetInstanceProcAddr, instance, VK_NULL_HANDLE, VK_NULL_HANDLE,
        [this](VkPhysicalDevice card, const VkDeviceCreateInfo& create) {
          if (vkCreateDevice(card, &create, nullptr, &device) != VK_SUCCESS) device = VK_NULL_HANDLE;
          return device;
        },
        error);
    return context != nullptr;
  }
  // The context first, then its device and instance.
  void close() {
    context.reset();
    if (device) vkDestroyDevice(device, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
    device = VK_NULL_HANDLE;
    instance = VK_NULL_HANDLE;
  }
};

// What the frontend's hand-over does at the end of a frame: the frame's
// commands submitted, the other frame begun.
inline void hand_over(vk::Context& c) {
  c.commands();
  c.submit(c.frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
  c.current_frame ^= 1;
  c.frame().reset_pending = true;
}

// The hand-over, then the wait until the frame handed over is done.
inline void finish_frame(vk::Context& c) {
  hand_over(c);
  c.wait_frame(c.frames[c.current_frame ^ 1]);
}

}  // namespace vesk::bench
