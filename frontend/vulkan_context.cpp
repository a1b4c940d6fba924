// The Vulkan negotiation: the application info, the instance made through the
// frontend's wrapper, and the device context whose device the frontend makes,
// either with the extensions, layers and features it requires merged into the
// context's own description or through its create-device wrapper.
#include <vulkan/vulkan_core.h>

#include "frontend/vulkan_context.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/services.h"
#include "frontend/core_state.h"
#include "frontend/picture.h"
#include "render/vulkan/context.h"

namespace vesk::frontend {

// Filled by make_device_context during the negotiation and empty when no device could be made.
ExitOwned<vk::Context> vk_context;
// Belongs to the frontend. It is null until reset_vulkan_context fetches it and again after
// destroy_vk_device.
const retro_hw_render_interface_vulkan* vk_interface = nullptr;

namespace {

constexpr VkApplicationInfo application_info = {
    VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "Vesk", 1, "Vesk", 1, VK_API_VERSION_1_3};

const VkApplicationInfo* vk_get_application_info() { return &application_info; }

// The instance comes from the frontend's wrapper alone; without one the null handle reports
// failure.
VkInstance vk_create_instance(PFN_vkGetInstanceProcAddr, const VkApplicationInfo* app,
                              retro_vulkan_create_instance_wrapper_t create_instance_wrapper, void* opaque) {
  if (!create_instance_wrapper) return VK_NULL_HANDLE;
  VkInstanceCreateInfo info = vk::record<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pApplicationInfo = app;
  return create_instance_wrapper(opaque, &info);
}

// Given to the context as its queue hook. The interface and its function are tested on each call,
// so without them locking does nothing.
void lock_queue() {
  if (vk_interface && vk_interface->lock_queue) vk_interface->lock_queue(vk_interface->handle);
}
void unlock_queue() {
  if (vk_interface && vk_interface->unlock_queue) vk_interface->unlock_queue(vk_interface->handle);
}

// The device context in place of the earlier one, reported in the
// frontend's context record.
bool make_device_context(retro_vulkan_context* record, VkInstance instance, VkPhysicalDevice gpu,
                         VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                         vk::Context::DeviceMaker maker) {
  // No context_destroy has to come between two negotiations: what holds
  // objects of the earlier device goes before it does.
  if (vk_context) {
    // The drawing goes first because it holds objects of the device that the next call destroys.
    forget_drawing();
    destroy_vk_device();
  }
  std::string error;
  // On failure the pointer ends up empty and error holds the reason; the frontend's record is not
  // written then.
  vk_context.reset(vk::Context::make(get_instance_proc_addr, instance, gpu, surface, std::move(maker), error).release());
  if (!vk_context) {
    log_message(3, "Vulkan: %s\n", error.c_str());
    return false;
  }
  record->gpu = vk_context->card;
  record->device = vk_context->device;
  record->queue = vk_context->queue;
  record->queue_family_index = vk_context->queue_family;
  // Drawing and presentation share one queue and family.
  record->presentation_queue = vk_context->queue;
  record->presentation_queue_family_index = vk_context->queue_family;
  return true;
}

// The merge in vk_create_device walks the features as an array of 55 booleans, so any other size
// has to stop the build.
static_assert(sizeof(VkPhysicalDeviceFeatures) == 55 * sizeof(VkBool32), "the 55 feature booleans");

// Builds the device from the context's own description plus what the frontend requires. The work
// sits in the maker, which receives the chosen card and the context's create info. The captured
// vectors copy the arrays of name pointers, not the names themselves.
bool vk_create_device(retro_vulkan_context* record, VkInstance instance, VkPhysicalDevice gpu, VkSurfaceKHR surface,
                      PFN_vkGetInstanceProcAddr get_instance_proc_addr, const char** required_extensions,
                      unsigned extension_count, const char** required_layers, unsigned layer_count,
                      const VkPhysicalDeviceFeatures* required_features) {
  std::vector<const char*> extensions_asked(required_extensions, required_extensions + extension_count);
  std::vector<const char*> layers(required_layers, required_layers + layer_count);
  auto maker = [=](VkPhysicalDevice card, const VkDeviceCreateInfo& asked) -> VkDevice {
    VkDeviceCreateInfo info = asked;
    std::vector<const char*> extensions(asked.ppEnabledExtensionNames,
                                        asked.ppEnabledExtensionNames + asked.enabledExtensionCount);
    // An extension that both sides ask for is listed once.
    for (const char* name : extensions_asked) {
      bool there = false;
      for (const char* have : extensions) there = there || std::strcmp(have, name) == 0;
      if (!there) extensions.push_back(name);
    }
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    // The layers are the frontend's list alone and replace whatever the context's description
    // named.
    info.enabledLayerCount = uint32_t(layers.size());
    info.ppEnabledLayerNames = layers.data();
    // The frontend's features join the context's only where the context
    // chains its features first.
    VkPhysicalDeviceFeatures2 features;
    const auto* first = static_cast<const VkBaseInStructure*>(asked.pNext);
    if (required_features && first && first->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) {
      // Copying the head of the chain keeps its pNext, so the structures behind it stay linked
      // while the const original is left unchanged.
      features = *reinterpret_cast<const VkPhysicalDeviceFeatures2*>(first);
      VkBool32* on = &features.features.robustBufferAccess;
      const VkBool32* wanted = &required_features->robustBufferAccess;
      // Features are only ever switched on: one that the context wants stays on even where the
      // frontend does not ask for it.
      for (int i = 0; i < 55; ++i)
        if (wanted[i]) on[i] = VK_TRUE;
      info.pNext = &features;
    }
    // features and both vectors live in the maker's scope, so the pointers in info hold until this
    // call returns.
    auto create = reinterpret_cast<PFN_vkCreateDevice>(get_instance_proc_addr(instance, "vkCreateDevice"));
    VkDevice device = VK_NULL_HANDLE;
    if (!create || create(card, &info, nullptr, &device) != VK_SUCCESS) return VK_NULL_HANDLE;
    return device;
  };
  return make_device_context(record, instance, gpu, surface, get_instance_proc_addr, maker);
}

// Passes the context's description on unchanged and leaves the merging to the frontend's wrapper.
// Without a wrapper the null device makes the negotiation fail.
bool vk_create_device2(retro_vulkan_context* record, VkInstance instance, VkPhysicalDevice gpu, VkSurfaceKHR surface,
                       PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                       retro_vulkan_create_device_wrapper_t create_device_wrapper, void* opaque) {
  auto maker = [=](VkPhysicalDevice card, const VkDeviceCreateInfo& info) -> VkDevice {
    return create_device_wrapper ? create_device_wrapper(card, opaque, &info) : VK_NULL_HANDLE;
  };
  return make_device_context(record, instance, gpu, surface, get_instance_proc_addr, maker);
}

}  // namespace

// The table is static so that its pointer stays valid after this returns. It offers both ways of
// making a device, and the null entry means that no destroy callback is given.
void send_vulkan_negotiation() {
  static const retro_hw_render_context_negotiation_interface_vulkan_v2 negotiation = {
      RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN,
      2,
      vk_get_application_info,
      vk_create_device,
      nullptr,
      vk_create_instance,
      vk_create_device2,
  };
  environment(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE,
              const_cast<retro_hw_render_context_negotiation_interface_vulkan_v2*>(&negotiation));
}

// Comes after the negotiation, which makes vk_context; this step fetches the interface and ties
// the two together. False means that there is nothing to draw with.
bool reset_vulkan_context() {
  const retro_hw_render_interface* asked = nullptr;
  if (!environment(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &asked) || !asked ||
      asked->interface_type != RETRO_HW_RENDER_INTERFACE_VULKAN) {
    log_message(3, "no Vulkan interface from the frontend\n");
    vk_interface = nullptr;
    return false;
  }
  vk_interface = reinterpret_cast<const retro_hw_render_interface_vulkan*>(asked);
  if (!vk_context) {
    log_message(3, "the frontend did not let the core make its Vulkan device (negotiation interface 2)\n");
    return false;
  }
  // The hooks can be set only now, since they work through vk_interface.
  vk_context->queue_lock = lock_queue;
  vk_context->queue_unlock = unlock_queue;
  log_message(1, "Vulkan on %s\n", vk_context->card_name.c_str());
  return true;
}

// The order matters: the Renderer goes first, then pending work is drained and the device idles,
// then the hand-over images go, and last the context that owns the device. Vulkan forbids
// destroying objects that the GPU still uses.
void destroy_vk_device() {
  log_message(1, "Vulkan: the device goes\n");
  if (core) core->screen.renderer.reset();
  if (vk_context) {
    vk_context->drain();
    vk_context->vkd.vkDeviceWaitIdle(vk_context->device);
    destroy_handover_images(*vk_context.get());
    vk_context.reset();
  }
  // Cleared after the teardown, so the queue hooks can still reach the frontend's lock during it.
  vk_interface = nullptr;
}

// Does nothing unless the renderer kind is 1 and a context exists, so other renderers may call it
// too.
void idle_vulkan_device() {
  if (renderer_kind == 1 && vk_context) vk_context->vkd.vkDeviceWaitIdle(vk_context->device);
}

void destroy_vk_context() { vk_context.reset(); }

}  // namespace vesk::frontend
