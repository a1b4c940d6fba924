/*
 * Plays the frontend's half of libretro's Vulkan negotiation and records what the core asks for.
 * negotiate() lets the core create a device, and in version 2 an instance, through functions that
 * note the request, then adds a command pool and fence. The core reaches the result through
 * render_interface(), whose callbacks find this object by its handle. Within a frame, next_frame()
 * sets the sync index, set_image stores the image and frame_shown() copies it into picture.
 * Teardown runs from pool and fence to device to instance, as Vulkan requires children to go
 * before their parent.
 */
#include "frontend/test_vulkan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/test_frontend.h"
#include "render/vulkan/vulkan_fixture.h"

namespace vesk::test {

namespace {

// recording_create_device has vkCreateDevice's signature, with no parameter to carry the object,
// so it finds it here.
TestVulkan* current_vulkan = nullptr;

constexpr char validation_layer[] = "VK_LAYER_KHRONOS_validation";

bool instance_has_layer(const char* name) {
  uint32_t count = 0;
  // Asked twice in Vulkan's usual way: first for the count, then to fill an array of that size.
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (const VkLayerProperties& layer : layers)
    if (std::strcmp(layer.layerName, name) == 0) return true;
  return false;
}

// The last parameter is the pUserData set in create_instance, a pointer to an int. Warnings are
// printed but not counted. VK_FALSE lets the Vulkan call that raised the message carry on.
VkBool32 VKAPI_CALL count_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void* errors) {
  const bool error = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  if (error) ++*static_cast<int*>(errors);
  std::fprintf(stderr, "validation %s: %s\n", error ? "error" : "warning", data->pMessage);
  return VK_FALSE;
}

// Bit i of the mask allows memory type i. With a mask of 0b0110 and types 0 and 2 both host
// visible and coherent, type 0 is passed over and 2 returned. Coherent memory can be read through
// a mapping without invalidating it first.
uint32_t host_memory_type(VkPhysicalDevice gpu, uint32_t bits) {
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(gpu, &memory);
  const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
    if ((bits >> i & 1) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  return 0;
}

}  // namespace

TestVulkan::TestVulkan(const Script& script_) : script(script_) {
  current_vulkan = this;
  // The shared instance pins lavapipe and keeps the driver and layer loaded.
  VulkanInstance& shared = VulkanInstance::get();
  // The shared count may already hold errors from before, so its start is kept and subtracted: 3
  // now and 5 later means 2 for this object.
  shared_errors_at_start_ = shared.errors;
}

TestVulkan::~TestVulkan() {
  forget_device();
  if (current_vulkan == this) current_vulkan = nullptr;
}

// Two sources are added because version 1 runs on the shared instance, while version 2 has its own
// instance and messenger.
int TestVulkan::validation_errors() const { return errors_ + (VulkanInstance::get().errors - shared_errors_at_start_); }

// The core calls this while inside its own create_instance, and self is the pointer that
// negotiate() passed along. The request is noted before the frontend's layers and extensions are
// added, so the record shows the core's wishes alone.
VkInstance TestVulkan::create_instance(void* self, const VkInstanceCreateInfo* info) {
  auto* v = static_cast<TestVulkan*>(self);
  const VkApplicationInfo* app = info->pApplicationInfo;
  v->instance_asks.push_back({app && app->pApplicationName ? app->pApplicationName : "",
                              app && app->pEngineName ? app->pEngineName : "", app ? app->applicationVersion : 0,
                              app ? app->engineVersion : 0, app ? app->apiVersion : 0, info->enabledLayerCount,
                              info->enabledExtensionCount});
  // Copied into vectors so that names can be added without touching the core's arrays.
  std::vector<const char*> layers(info->ppEnabledLayerNames, info->ppEnabledLayerNames + info->enabledLayerCount);
  std::vector<const char*> extensions(info->ppEnabledExtensionNames,
                                      info->ppEnabledExtensionNames + info->enabledExtensionCount);
  // Without the layer on this machine the instance is still made, only with no messenger to count
  // errors.
  const bool validation = instance_has_layer(validation_layer);
  if (validation) {
    layers.push_back(validation_layer);
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
  }
  // A device that presents needs the surface extension on its instance.
  for (const std::string& name : v->script.vk_device_extensions)
    if (name == VK_KHR_SWAPCHAIN_EXTENSION_NAME) extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
  VkInstanceCreateInfo asked = *info;
  const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  auto features = vk::record<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enables;
  if (validation) {
    // Put in front of the core's own pNext chain, so whatever the core chained still reaches
    // vkCreateInstance.
    features.pNext = asked.pNext;
    asked.pNext = &features;
  }
  // Sizes and pointers are taken after the last push_back, since a growing vector may move its
  // storage.
  asked.enabledLayerCount = uint32_t(layers.size());
  asked.ppEnabledLayerNames = layers.data();
  asked.enabledExtensionCount = uint32_t(extensions.size());
  asked.ppEnabledExtensionNames = extensions.data();
  VkInstance made = VK_NULL_HANDLE;
  if (vkCreateInstance(&asked, nullptr, &made) != VK_SUCCESS) return VK_NULL_HANDLE;
  if (validation) {
    auto make = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(made, "vkCreateDebugUtilsMessengerEXT"));
    auto messenger = vk::record<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    messenger.pfnUserCallback = count_message;
    // The messenger writes into this object, which therefore has to outlive the instance; the
    // destructor sees to that through forget_device().
    messenger.pUserData = &v->errors_;
    if (make) make(made, &messenger, nullptr, &v->messenger_);
  }
  return made;
}

// Copies what is kept out of the create info, because the core's arrays need to last only for the
// call.
void TestVulkan::record_device(const VkDeviceCreateInfo& info) {
  DeviceAsk ask;
  for (uint32_t i = 0; i < info.enabledExtensionCount; ++i) ask.extensions.push_back(info.ppEnabledExtensionNames[i]);
  for (uint32_t i = 0; i < info.enabledLayerCount; ++i) ask.layers.push_back(info.ppEnabledLayerNames[i]);
  // Only the head of the pNext chain is looked at, so a features record further down counts as not
  // first. Features come from that head record if it is there, else from pEnabledFeatures if
  // given.
  const auto* first = static_cast<const VkBaseInStructure*>(info.pNext);
  ask.features2_first = first && first->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  if (ask.features2_first)
    ask.features = reinterpret_cast<const VkPhysicalDeviceFeatures2*>(first)->features;
  else if (info.pEnabledFeatures)
    ask.features = *info.pEnabledFeatures;
  // Added before vkCreateDevice runs, so a failed attempt is recorded too. On success both callers
  // put the handle into device_asks.back().
  device_asks.push_back(ask);
}

VkDevice TestVulkan::create_device(VkPhysicalDevice gpu, void* self, const VkDeviceCreateInfo* info) {
  auto* v = static_cast<TestVulkan*>(self);
  v->record_device(*info);
  // The frontend adds what it needs itself.
  VkDeviceCreateInfo asked = *info;
  std::vector<const char*> extensions(info->ppEnabledExtensionNames,
                                      info->ppEnabledExtensionNames + info->enabledExtensionCount);
  // Names are compared as text and not by pointer. If the core already asked for the swapchain
  // extension and the script lists it too, the name stays in the list once.
  for (const std::string& name : v->script.vk_device_extensions)
    if (std::none_of(extensions.begin(), extensions.end(), [&](const char* e) { return name == e; }))
      extensions.push_back(name.c_str());
  asked.enabledExtensionCount = uint32_t(extensions.size());
  asked.ppEnabledExtensionNames = extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  if (vkCreateDevice(gpu, &asked, nullptr, &device) != VK_SUCCESS) return VK_NULL_HANDLE;
  v->device_asks.back().device = device;
  return device;
}

// Version 1's way of noting the request: the core gets this function when it looks up
// vkCreateDevice. Nothing is added to the request, because negotiate() already gave the core the
// required extensions, layers and features as arguments.
VkResult TestVulkan::recording_create_device(VkPhysicalDevice gpu, const VkDeviceCreateInfo* info,
                                             const VkAllocationCallbacks* allocator, VkDevice* device) {
  if (current_vulkan) current_vulkan->record_device(*info);
  VkResult result = vkCreateDevice(gpu, info, allocator, device);
  if (current_vulkan && result == VK_SUCCESS) current_vulkan->device_asks.back().device = *device;
  return result;
}

// Swaps one name and passes the others on to the loader, so the core's other instance calls go
// unrecorded.
PFN_vkVoidFunction TestVulkan::instance_proc_address(VkInstance instance, const char* name) {
  if (std::strcmp(name, "vkCreateDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&recording_create_device);
  return vkGetInstanceProcAddr(instance, name);
}

// Answers whether the core made a device. It can be called again: the instance is kept and the
// device replaced.
bool TestVulkan::negotiate(const retro_hw_render_context_negotiation_interface_vulkan_v2* negotiation) {
  if (script.vk_negotiation == 0 || !negotiation) return false;
  retro_vulkan_context context{};
  bool made = false;
  // The old device is only set aside, since the core may hold objects on it until it has made the
  // new one. The frontend's own pool and fence go now, while the member still holds the handle
  // needed to destroy them.
  if (device) old_devices_.push_back(device);
  destroy_device_objects();
  device = VK_NULL_HANDLE;
  // Script and core must both be at version 2. Otherwise the older path runs, which reads none of
  // the members that version 2 added.
  if (script.vk_negotiation >= 2 && negotiation->interface_version >= 2) {
    if (!instance) {
      const VkApplicationInfo* app = negotiation->get_application_info ? negotiation->get_application_info() : nullptr;
      instance = negotiation->create_instance(vkGetInstanceProcAddr, app, &TestVulkan::create_instance, this);
      // Marks ownership, so forget_device() destroys an instance made here but leaves the shared
      // one of version 1 alone.
      made_instance = instance != VK_NULL_HANDLE;
      if (!instance) return false;
    }
    // The null GPU and surface leave the choice of GPU to the core and ask for no presentation.
    made = negotiation->create_device2(&context, instance, VK_NULL_HANDLE, VK_NULL_HANDLE, vkGetInstanceProcAddr,
                                       &TestVulkan::create_device, this);
  } else {
    // Version 1: the frontend's own instance.
    if (!instance) instance = VulkanInstance::get().instance;
    std::vector<const char*> extensions, layers;
    for (const std::string& e : script.vk_device_extensions) extensions.push_back(e.c_str());
    for (const std::string& l : script.vk_device_layers) layers.push_back(l.c_str());
    made = negotiation->create_device(&context, instance, VK_NULL_HANDLE, VK_NULL_HANDLE, &instance_proc_address,
                                      extensions.data(), unsigned(extensions.size()), layers.data(),
                                      unsigned(layers.size()),
                                      script.vk_required_features ? &*script.vk_required_features : nullptr);
  }
  // The core let go of the earlier devices when it made the new one.
  for (VkDevice old : old_devices_) vkDestroyDevice(old, nullptr);
  old_devices_.clear();
  // After a refusal the device stays null, so frame_shown() and destroy_device_objects() do
  // nothing until a later negotiation succeeds.
  if (!made) return false;
  device = context.device;
  gpu = context.gpu;
  queue = context.queue;
  queue_family = context.queue_family_index;
  auto pool = vk::record<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = queue_family;
  vkCreateCommandPool(device, &pool, nullptr, &pool_);
  // Pool and fence serve the copies in frame_shown(). The fence starts unsignalled, as
  // vkQueueSubmit demands.
  auto fence = vk::record<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  vkCreateFence(device, &fence, nullptr, &fence_);
  return true;
}

void TestVulkan::destroy_device_objects() {
  if (!device) return;
  // Vulkan forbids destroying a pool or fence that submitted work still uses.
  vkDeviceWaitIdle(device);
  if (pool_) vkDestroyCommandPool(device, pool_, nullptr);
  if (fence_) vkDestroyFence(device, fence_, nullptr);
  pool_ = VK_NULL_HANDLE;
  fence_ = VK_NULL_HANDLE;
  // The image belongs to the device being left; keeping it would let frame_shown() copy it with a
  // different device.
  last_image_.reset();
}

void TestVulkan::forget_device() {
  destroy_device_objects();
  if (device) vkDestroyDevice(device, nullptr);
  device = VK_NULL_HANDLE;
  queue = VK_NULL_HANDLE;
  if (made_instance) {
    // The messenger belongs to the instance, so it goes first, and its destroy function is looked
    // up while the instance is still alive.
    if (messenger_) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      destroy(instance, messenger_, nullptr);
    }
    vkDestroyInstance(instance, nullptr);
  }
  // Cleared for a borrowed instance too, so the next negotiate() starts afresh: version 2 has a
  // new instance made, version 1 fetches the shared one again.
  messenger_ = VK_NULL_HANDLE;
  made_instance = false;
  instance = VK_NULL_HANDLE;
}

// The returned pointer leads to a member that the next call refills, so it holds as long as this
// object. The lambdas capture nothing and get the object back from the handle.
const retro_hw_render_interface* TestVulkan::render_interface() {
  interface_ = {};
  interface_.interface_type = retro_hw_render_interface_type(script.vk_interface_type);
  interface_.interface_version = RETRO_HW_RENDER_INTERFACE_VULKAN_VERSION;
  interface_.handle = this;
  interface_.instance = instance;
  interface_.gpu = gpu;
  interface_.device = device;
  interface_.get_device_proc_addr = vkGetDeviceProcAddr;
  interface_.get_instance_proc_addr = vkGetInstanceProcAddr;
  interface_.queue = queue;
  interface_.queue_index = queue_family;
  interface_.set_image = [](void* handle, const retro_vulkan_image* image, uint32_t semaphores, const VkSemaphore*,
                            uint32_t family) {
    auto* v = static_cast<TestVulkan*>(handle);
    // Ties the image to the sync index of this moment. The struct is copied, but its Vulkan
    // handles still belong to the core; of the semaphores only the number is kept.
    v->handed.push_back({v->sync_index, *image, semaphores, family});
    v->last_image_ = *image;
  };
  interface_.get_sync_index = [](void* handle) { return static_cast<TestVulkan*>(handle)->sync_index; };
  interface_.get_sync_index_mask = [](void* handle) {
    uint32_t mask = 0;
    // Indices 1, 2 and 3 give 0b1110, which is 14. Those from 32 up are left out, as shifting a
    // 32-bit value that far is undefined.
    for (uint32_t i : static_cast<TestVulkan*>(handle)->script.vk_sync_indices)
      if (i < 32) mask |= 1u << i;
    return mask;
  };
  // Command buffers given here are not submitted; work reaches the queue only when it is submitted
  // directly.
  interface_.set_command_buffers = [](void*, uint32_t, const VkCommandBuffer*) {};
  // The frontend's work of every earlier frame is done.
  interface_.wait_sync_index = [](void* handle) {
    auto* v = static_cast<TestVulkan*>(handle);
    v->waits++;
    if (v->queue) vkQueueWaitIdle(v->queue);
  };
  // No mutex is taken; the two counters let a test compare locks with unlocks.
  interface_.lock_queue = [](void* handle) { static_cast<TestVulkan*>(handle)->locks++; };
  interface_.unlock_queue = [](void* handle) { static_cast<TestVulkan*>(handle)->unlocks++; };
  interface_.set_signal_semaphore = [](void*, VkSemaphore) {};
  return reinterpret_cast<const retro_hw_render_interface*>(&interface_);
}

void TestVulkan::next_frame() {
  const std::vector<uint32_t>& cycle = script.vk_sync_indices;
  // With a cycle of 1, 2, 3, frame values 0 to 3 give 1, 2, 3, 1. The test for an empty cycle also
  // prevents a division by zero.
  sync_index = cycle.empty() ? 0 : cycle[frame % cycle.size()];
  frame++;
}

// Copies the last handed image into a host-visible buffer, waits, and stores the bytes in picture.
// Without an image or device it returns early and picture keeps its earlier contents. The image
// isn't used up, so a frame shown without a new set_image reads the same one again.
void TestVulkan::frame_shown(unsigned width, unsigned height) {
  if (!script.vk_read_back || !last_image_ || !device) return;
  const VkImage image = last_image_->create_info.image;
  const VkImageLayout layout = last_image_->image_layout;
  // Four bytes a pixel, so 1280 x 960 needs 4,915,200 bytes. The copy below leaves the row length
  // at 0, which packs rows without gaps.
  const VkDeviceSize bytes = VkDeviceSize(width) * height * 4;
  auto buffer_info = vk::record<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  buffer_info.size = bytes;
  buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer;
  vkCreateBuffer(device, &buffer_info, nullptr, &buffer);
  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(device, buffer, &needs);
  auto allocate = vk::record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = host_memory_type(gpu, needs.memoryTypeBits);
  VkDeviceMemory memory;
  vkAllocateMemory(device, &allocate, nullptr, &memory);
  vkBindBufferMemory(device, buffer, memory, 0);

  auto command_info = vk::record<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  command_info.commandPool = pool_;
  command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  command_info.commandBufferCount = 1;
  VkCommandBuffer cmd;
  vkAllocateCommandBuffers(device, &command_info, &cmd);
  auto begin = vk::record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  // Makes the core's writes visible to the copy, whichever stage they came from. The old layout
  // must be the one the core declared, since VK_IMAGE_LAYOUT_UNDEFINED would let the driver
  // discard the picture.
  auto to_source = vk::record<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  to_source.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  to_source.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  to_source.oldLayout = layout;
  to_source.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  // No ownership transfer takes place, so the image must already be usable by this queue's family.
  to_source.srcQueueFamilyIndex = to_source.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_source.image = image;
  to_source.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &to_source);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &copy);
  // Back in the layout the core gave it, for the core's next copy.
  auto back = to_source;
  back.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  // Broad access flags, because the core's next use of the image isn't known here.
  back.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  back.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  back.newLayout = layout;
  // The host reads the buffer and not the image, so it needs a barrier of its own; a fence alone
  // doesn't make the copied bytes visible to the host.
  auto host = vk::record<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                       0, 1, &host, 0, nullptr, 1, &back);
  vkEndCommandBuffer(cmd);
  auto submit = vk::record<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  vkQueueSubmit(queue, 1, &submit, fence_);
  // Blocks until the copy is done, after which the command buffer, buffer and memory can be freed
  // below. The fence is reset because the next frame submits with it again.
  vkWaitForFences(device, 1, &fence_, VK_TRUE, UINT64_MAX);
  vkResetFences(device, 1, &fence_);
  void* mapped = nullptr;
  vkMapMemory(device, memory, 0, bytes, 0, &mapped);
  // Copied out before unmapping, which ends the life of the mapped pointer.
  picture.assign(static_cast<const uint8_t*>(mapped), static_cast<const uint8_t*>(mapped) + bytes);
  picture_width = width;
  picture_height = height;
  vkUnmapMemory(device, memory);
  vkFreeCommandBuffers(device, pool_, 1, &cmd);
  vkDestroyBuffer(device, buffer, nullptr);
  vkFreeMemory(device, memory, nullptr);
}

}  // namespace vesk::test
