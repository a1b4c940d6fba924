// The Vulkan device context: the frontend's instance and device, the chosen
// card, its one queue, two frames in flight with late destruction, image
// memory, the window image, and the small commands everybody records. Every
// entry point comes through the frontend's get_instance_proc_addr and
// vkGetDeviceProcAddr: the core never links the Vulkan loader.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::vk {

// A Vulkan record of the given type, everything else zero.
template <class T>
T record(VkStructureType type) {
  T r{};
  r.sType = type;
  return r;
}

// Instance-level entry points, in the order they are fetched. The first four
// are fetched with a null instance.
#define VESK_VK_INSTANCE_GLOBAL(X) \
  X(vkCreateInstance)              \
  X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties) X(vkEnumerateInstanceVersion)
#define VESK_VK_INSTANCE_OWN(X)                                                                              \
  X(vkDestroyInstance)                                                                                       \
  X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties) X(vkGetPhysicalDeviceFeatures)              \
  X(vkGetPhysicalDeviceFeatures2) X(vkGetPhysicalDeviceQueueFamilyProperties)                                \
  X(vkGetPhysicalDeviceMemoryProperties) X(vkGetPhysicalDeviceFormatProperties)                              \
  X(vkEnumerateDeviceExtensionProperties) X(vkCreateDevice) X(vkGetDeviceProcAddr) X(vkDestroySurfaceKHR)    \
  X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                       \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)                       \
  X(vkCreateDebugUtilsMessengerEXT) X(vkDestroyDebugUtilsMessengerEXT)

// Device-level entry points, in the order they are fetched.
#define VESK_VK_DEVICE(X)                                                                                     \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateCommandPool)        \
  X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkBeginCommandBuffer)           \
  X(vkEndCommandBuffer) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)                \
  X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory)               \
  X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory)                     \
  X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateBuffer) X(vkDestroyBuffer)                             \
  X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR)     \
  X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR) X(vkCmdClearColorImage)            \
  X(vkCmdClearAttachments) X(vkCmdCopyImage) X(vkCreateShaderModule) X(vkDestroyShaderModule)                 \
  X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkDestroyPipeline)      \
  X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)                    \
  X(vkDestroyDescriptorPool) X(vkResetDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets)   \
  X(vkCreateSampler) X(vkDestroySampler) X(vkCmdBindPipeline) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) \
  X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdDraw) X(vkCmdCopyImageToBuffer) X(vkCmdCopyBufferToImage)     \
  X(vkCmdBlitImage) X(vkCmdBindVertexBuffers) X(vkCmdBindIndexBuffer) X(vkCmdDrawIndexed)                     \
  X(vkFreeDescriptorSets) X(vkCmdFillBuffer) X(vkCmdCopyBuffer) X(vkCreateQueryPool) X(vkDestroyQueryPool)    \
  X(vkGetQueryPoolResults) X(vkCreatePipelineCache) X(vkDestroyPipelineCache) X(vkGetPipelineCacheData)       \
  X(vkMergePipelineCaches)
// The eleven that fall back to their extension names.
#define VESK_VK_DEVICE_FALLBACK(X)                                                                          \
  X(vkQueueSubmit2, KHR) X(vkCmdPipelineBarrier2, KHR) X(vkCmdBeginRendering, KHR) X(vkCmdEndRendering, KHR) \
  X(vkCmdSetCullMode, EXT) X(vkCmdSetFrontFace, EXT) X(vkCmdSetDepthTestEnable, EXT)                        \
  X(vkCmdSetDepthWriteEnable, EXT) X(vkCmdSetDepthCompareOp, EXT) X(vkResetQueryPool, EXT)                  \
  X(vkCmdWriteTimestamp2, KHR)

#define VESK_VK_MEMBER(name) PFN_##name name = nullptr;
#define VESK_VK_MEMBER2(name, suffix) PFN_##name name = nullptr;
struct InstanceFunctions {
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  VESK_VK_INSTANCE_GLOBAL(VESK_VK_MEMBER)
  VESK_VK_INSTANCE_OWN(VESK_VK_MEMBER)
};
struct DeviceFunctions {
  VESK_VK_DEVICE(VESK_VK_MEMBER)
  VESK_VK_DEVICE_FALLBACK(VESK_VK_MEMBER2)
};
#undef VESK_VK_MEMBER
#undef VESK_VK_MEMBER2

// An image, in memory of its own or in a place of a shared block.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;  // own memory; null in a block
  int32_t block = -1;
  uint64_t offset = 0, size = 0;
  VkImageView view = VK_NULL_HANDLE;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  uint32_t width = 0, height = 0, mip_levels = 1;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;  // after the commands recorded so far
};

// A shared block of device memory for images; never freed before the context.
struct ImageBlock {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint32_t memory_type = 0;
  uint64_t size = 0;
  std::map<uint64_t, uint64_t> free;  // offset -> length
};

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint64_t size = 0;
  void* mapped = nullptr;  // host buffers only
};

struct Upload {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  void* mapped = nullptr;  // the piece itself
};

struct ImageState {
  VkImageLayout layout;
  VkPipelineStageFlags2 stages;
  VkAccessFlags2 access;
};

struct Pass {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

struct Frame {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkCommandBuffer upload_commands = VK_NULL_HANDLE;  // submitted ahead of the main one
  VkFence fence = VK_NULL_HANDLE;
  bool recording = false;
  bool upload_recording = false;
  bool submitted = false;
  bool reset_pending = false;
  uint64_t submission = 0;
  std::vector<std::function<void()>> deferred;
  std::deque<Buffer> uploads;
  uint64_t uploads_in_use = 0;
  int64_t current_upload = -1;
  uint64_t upload_used = 0;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
};

// The first-fit placement of images in shared blocks, over the card's memory
// types; the device only comes in through the block maker.
class ImageMemory {
 public:
  static constexpr uint64_t block_size = 32ull << 20;
  static constexpr uint32_t none = ~0u;
  // Makes the memory of a new block: (memory type, size) -> memory, or null.
  using BlockMaker = std::function<VkDeviceMemory(uint32_t type, uint64_t size)>;
  struct Place {
    int32_t block;
    uint64_t offset;
  };

  // The first type the bits allow whose flags include all of `flags`; none otherwise.
  static uint32_t memory_type(const VkPhysicalDeviceMemoryProperties& properties, uint32_t type_bits,
                              VkMemoryPropertyFlags flags);
  // A place for `size` bytes at `alignment` in a block of the type; a new block
  // when none has room. block -1 when the block maker fails.
  Place place(uint32_t type, uint64_t size, uint64_t alignment, const BlockMaker& make_block);
  void give_back(int32_t block, uint64_t offset, uint64_t size);

  std::vector<ImageBlock> blocks;
};

class Context {
 public:
  using DeviceMaker = std::function<VkDevice(VkPhysicalDevice, const VkDeviceCreateInfo&)>;

  static std::unique_ptr<Context> make(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                                       VkPhysicalDevice card, VkSurfaceKHR surface, DeviceMaker device_maker,
                                       std::string& error);
  // The first two steps of make: everything empty, the instance table filled.
  Context(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance, VkPhysicalDevice card,
          VkSurfaceKHR surface, DeviceMaker device_maker);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool choose_card(const std::string& requested, std::string& error);
  bool take_device(std::string& error);
  [[noreturn]] static void fail(const char* step, VkResult result);

  // Frames in flight.
  VkCommandBuffer commands();
  void wait_frame(Frame& frame);
  void submit(Frame& frame, VkSemaphore wait, VkSemaphore signal);
  void drain();
  void defer(std::function<void()> function);
  VkDescriptorSet frame_set(VkDescriptorSetLayout layout);
  void bind_pass(VkCommandBuffer cmd, const Pass& pass, Image* const* images, uint32_t count, VkSampler sampler);
  Frame& frame() { return frames[current_frame]; }

  // Images, buffers, uploads and barriers.
  Image make_image(VkFormat format, uint32_t width, uint32_t height, uint32_t mip_levels, VkImageUsageFlags usage,
                   const VkComponentMapping& components, bool in_block);
  void destroy_image(Image& image);
  Buffer make_buffer(uint64_t size, VkBufferUsageFlags usage);
  Buffer make_host_buffer(uint64_t size, VkBufferUsageFlags usage);
  void destroy_buffer(Buffer& buffer);
  Buffer& upload_buffer(uint64_t size);
  Upload upload_space(uint64_t size, uint64_t alignment);
  Upload staging_space(uint64_t size) { return upload_space(size, 4); }
  void image_barrier(VkCommandBuffer cmd, Image& image, const ImageState& target);
  void memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 source_stages, VkAccessFlags2 source_access,
                      VkPipelineStageFlags2 destination_stages, VkAccessFlags2 destination_access);
  void clear_image(VkCommandBuffer cmd, Image& image, const VkClearColorValue& colour);
  void begin_rendering(VkCommandBuffer cmd, Image& image, const VkRect2D& rect, uint32_t load_op);
  void begin_rendering(VkCommandBuffer cmd, Image& image, const VkRect2D& rect);
  Image& window_image(uint32_t width, uint32_t height);

  InstanceFunctions vki;
  DeviceFunctions vkd;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice card = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  VkPhysicalDeviceProperties properties{};
  uint32_t api_version = VK_API_VERSION_1_3;
  std::string card_name;
  float max_anisotropy = 1.0f;
  VkFormat depth_format = VK_FORMAT_D32_SFLOAT;
  bool depth_clip_control = false;
  bool pipeline_creation_feedback = false;
  bool geometry_or_tessellation = false;
  bool tessellation_for_geometry = false;
  bool geometry_shaders = false;
  bool independent_blend = false;
  bool host_query_reset = false;
  bool vulkan_13 = false;
  bool portability_subset = false;
  uint32_t timestamp_bits = 0;
  std::vector<const char*> device_extension_names;
  VkPhysicalDevice frontend_card = VK_NULL_HANDLE;
  DeviceMaker device_maker;
  std::function<void()> queue_lock, queue_unlock;
  Frame frames[2];
  uint32_t current_frame = 0;
  uint64_t submissions = 0;
  ImageMemory image_memory;
  Image window;
  std::unordered_map<uint32_t, Image*> pictures;
};

std::vector<const char*> device_extensions(uint32_t api_version);
const VkExtensionProperties* find_extension(const std::vector<VkExtensionProperties>& list, const char* name);
bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name);

// One full-picture pass from two SPIR-V modules (entry point "main"), no vertex
// input, dynamic viewport and scissor, one R8G8B8A8_UNORM attachment.
void make_pass(Pass& out, Context& context, std::span<const uint32_t> vertex, std::span<const uint32_t> fragment,
               const std::vector<VkDescriptorSetLayoutBinding>& bindings, uint32_t push_size,
               VkPrimitiveTopology topology);

}  // namespace vesk::vk
