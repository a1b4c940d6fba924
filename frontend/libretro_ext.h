// What Debian's libretro headers lack: the members that version 2 of the Vulkan
// context negotiation interface adds, and a frontend's multi-channel sound extension.
#pragma once

#include <libretro.h>
#include <cstddef>
#include <cstdint>

#include <libretro_vulkan.h>

// Version 2 lets the core make the instance and asks devices through a wrapper of the frontend's.
typedef VkInstance (*retro_vulkan_create_instance_wrapper_t)(void* opaque, const VkInstanceCreateInfo* create_info);
typedef VkInstance (*retro_vulkan_create_instance_t)(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                     const VkApplicationInfo* app,
                                                     retro_vulkan_create_instance_wrapper_t create_instance_wrapper,
                                                     void* opaque);
typedef VkDevice (*retro_vulkan_create_device_wrapper_t)(VkPhysicalDevice gpu, void* opaque,
                                                         const VkDeviceCreateInfo* create_info);
typedef bool (*retro_vulkan_create_device2_t)(struct retro_vulkan_context* context, VkInstance instance,
                                              VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                              PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                              retro_vulkan_create_device_wrapper_t create_device_wrapper,
                                              void* opaque);

// The version 1 record followed by the version 2 members, in the frontend's field order.
struct retro_hw_render_context_negotiation_interface_vulkan_v2 {
  enum retro_hw_render_context_negotiation_interface_type interface_type;
  unsigned interface_version;
  retro_vulkan_get_application_info_t get_application_info;
  retro_vulkan_create_device_t create_device;
  retro_vulkan_destroy_device_t destroy_device;
  retro_vulkan_create_instance_t create_instance;
  retro_vulkan_create_device2_t create_device2;
};

// The multi-channel sound extension: the core clears the 16-byte record, sends it,
// and uses only the batch callback the frontend fills in (frames taken back).
#define VESK_ENVIRONMENT_SET_MULTICHANNEL_AUDIO 0x1005E
typedef size_t (*vesk_multichannel_batch_t)(const int16_t* samples, size_t frames, unsigned channels,
                                            uint32_t channel_mask);
struct vesk_multichannel_audio {
  vesk_multichannel_batch_t batch;
  uint8_t reserved[8];
};
static_assert(sizeof(vesk_multichannel_audio) == 16, "the extension's record is 16 bytes");
