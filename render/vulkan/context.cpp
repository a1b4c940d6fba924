// The device context: the card chosen among the frontend's, the device the
// frontend makes from our description, and the context's destruction.
#include "render/vulkan/context.h"

#include <vulkan/vulkan_beta.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk::vk {

namespace {

// Chooses a Vulkan card and queue family that can do what the drawing needs, has the frontend make
// the device, then loads its functions and makes the command pool, buffers, fence and descriptor
// pool of each frame. Context::make runs choose_card and then take_device, which relies on the
// card, the extension names and the capability flags the first one stored. Having no fitting card
// or no device is reported through the error string, while a failure to make a frame's objects
// ends the program in fail. The destructor waits for the device to go idle before it gives these
// objects back, and leaves the device itself alone.
constexpr char no_card_text[] =
    "no graphics card has Vulkan 1.1 with what Vesk needs (rendering without render passes, synchronization2, the "
    "extended dynamic state, fragment shaders that write to buffers)";

// The feature records a card is asked for, chained as its API version and
// extensions allow.
struct CardFeatures {
  VkPhysicalDeviceFeatures2 features = record<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  VkPhysicalDeviceVulkan13Features v13 = record<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  VkPhysicalDeviceDynamicRenderingFeaturesKHR dynamic_rendering = record<VkPhysicalDeviceDynamicRenderingFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR);
  VkPhysicalDeviceSynchronization2FeaturesKHR synchronization2 = record<VkPhysicalDeviceSynchronization2FeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR);
  VkPhysicalDeviceExtendedDynamicStateFeaturesEXT dynamic_state = record<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
  VkPhysicalDeviceDepthClipControlFeaturesEXT depth_clip = record<VkPhysicalDeviceDepthClipControlFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT);
  VkPhysicalDeviceHostQueryResetFeatures query_reset = record<VkPhysicalDeviceHostQueryResetFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES);
  VkPhysicalDevicePortabilitySubsetFeaturesKHR portability = record<VkPhysicalDevicePortabilitySubsetFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR);
  // Points at the last record of the chain, at first the features record in this same object. A
  // copy of the struct would keep pointers into the one it was copied from.
  VkBaseOutStructure* tail = reinterpret_cast<VkBaseOutStructure*>(&features);

  // Appends a record through the sType and pNext header that Vulkan's extensible structures share.
  // The record must end in a null pNext, and adding it twice would close the chain into a loop.
  void chain(void* next) {
    tail->pNext = static_cast<VkBaseOutStructure*>(next);
    tail = tail->pNext;
  }
};

std::vector<VkExtensionProperties> card_extensions(const InstanceFunctions& vki, VkPhysicalDevice card) {
  uint32_t count = 0;
  vki.vkEnumerateDeviceExtensionProperties(card, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> list(count);
  if (count) vki.vkEnumerateDeviceExtensionProperties(card, nullptr, &count, list.data());
  // The second call writes back how many it filled in, so a list that shrank between the calls
  // leaves no blank entries.
  list.resize(count);
  return list;
}

}  // namespace

// The names a card below Vulkan 1.3 must list. Dynamic rendering depends on depth stencil resolve,
// which in turn depends on render pass 2; both became core in 1.2, so only a 1.1 card has to name
// them.
std::vector<const char*> device_extensions(uint32_t api_version) {
  std::vector<const char*> names = {VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME,
                                    VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME};
  if (api_version < VK_API_VERSION_1_2) {
    names.push_back(VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME);
    names.push_back(VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME);
  }
  return names;
}

// The result points into the list and is good only while the list lives unchanged; null means the
// name is not there.
const VkExtensionProperties* find_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const VkExtensionProperties& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return &e;
  return nullptr;
}

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  return find_extension(list, name) != nullptr;
}

Context::Context(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance_, VkPhysicalDevice card_,
                 VkSurfaceKHR surface_, DeviceMaker maker)
    : instance(instance_), surface(surface_), frontend_card(card_), device_maker(std::move(maker)) {
  // Vulkan gives out global functions for a null instance and the others for a real one, hence the
  // two macros. Only function pointers are loaded here; card and device come later, in make.
  vki.vkGetInstanceProcAddr = get_instance_proc_addr;
#define VESK_VK_GLOBAL(name) vki.name = reinterpret_cast<PFN_##name>(get_instance_proc_addr(VK_NULL_HANDLE, #name));
#define VESK_VK_OWN(name) vki.name = reinterpret_cast<PFN_##name>(get_instance_proc_addr(instance, #name));
  VESK_VK_INSTANCE_GLOBAL(VESK_VK_GLOBAL)
  VESK_VK_INSTANCE_OWN(VESK_VK_OWN)
#undef VESK_VK_GLOBAL
#undef VESK_VK_OWN
}

std::unique_ptr<Context> Context::make(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance,
                                       VkPhysicalDevice card, VkSurfaceKHR surface, DeviceMaker device_maker,
                                       std::string& error) {
  auto context = std::make_unique<Context>(get_instance_proc_addr, instance, card, surface, std::move(device_maker));
  // No card is asked for by name here, so rank 4 in choose_card cannot occur on this path. A
  // failure destroys the half-built context, which the destructor allows for by checking the
  // device.
  if (!context->choose_card("", error) || !context->take_device(error)) return nullptr;
  return context;
}

// Tests the cards in turn and keeps the best that passes, storing what take_device will need. It
// returns false with the error set when none passes.
bool Context::choose_card(const std::string& requested, std::string& error) {
  uint32_t count = 0;
  vki.vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> cards(count);
  if (count) vki.vkEnumeratePhysicalDevices(instance, &count, cards.data());
  cards.resize(count);

  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    VkPhysicalDeviceProperties p;
    vki.vkGetPhysicalDeviceProperties(cards[i], &p);
    std::string name = p.deviceName;
    // Cards of the same name are told apart by number: the second of two alike gets \" (2)\"
    // added. Names are built for all cards before any is skipped, so names[i] stays in step with
    // cards[i].
    uint32_t earlier = 0;
    for (uint32_t j = 0; j < i; ++j) {
      VkPhysicalDeviceProperties q;
      vki.vkGetPhysicalDeviceProperties(cards[j], &q);
      if (name == q.deviceName) ++earlier;
    }
    names.push_back(earlier ? name + " (" + std::to_string(earlier + 1) + ")" : name);
  }

  // Stands as the answer until a card has been chosen, and is cleared then.
  error = no_card_text;
  int best_rank = 0;
  bool requested_taken = false;
  for (uint32_t i = 0; i < count; ++i) {
    VkPhysicalDevice c = cards[i];
    // When the frontend names a card it is the only candidate, but it still has to pass the tests
    // below. A null one leaves the choice open.
    if (frontend_card && c != frontend_card) continue;
    VkPhysicalDeviceProperties p;
    vki.vkGetPhysicalDeviceProperties(c, &p);
    // Rebuilt from major, minor and patch so that variant bits cannot make the number look newer,
    // then capped: a 1.4 card is treated as 1.3, and a 1.2 card keeps its version.
    uint32_t api = std::min<uint32_t>(VK_API_VERSION_1_3, VK_MAKE_API_VERSION(0, VK_API_VERSION_MAJOR(p.apiVersion),
                                                                              VK_API_VERSION_MINOR(p.apiVersion),
                                                                              VK_API_VERSION_PATCH(p.apiVersion)));
    if (api < VK_API_VERSION_1_1) continue;
    bool is_13 = api >= VK_API_VERSION_1_3;
    std::vector<VkExtensionProperties> extensions = card_extensions(vki, c);
    if (!has_extension(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) continue;
    // A 1.3 card is spared this test because the extensions are core there; it need not list them.
    if (!is_13) {
      bool all = true;
      for (const char* name : device_extensions(api)) all = all && has_extension(extensions, name);
      if (!all) continue;
    }
    // A feature record may be chained only if the card knows it, through the extension or through
    // its core version. These two flags decide that, and guard the reading of the records further
    // down.
    bool lists_depth_clip = has_extension(extensions, VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
    bool query_reset_available = api >= VK_API_VERSION_1_2 || has_extension(extensions, VK_EXT_HOST_QUERY_RESET_EXTENSION_NAME);
    CardFeatures f;
    if (is_13) {
      f.chain(&f.v13);
    } else {
      f.chain(&f.dynamic_rendering);
      f.chain(&f.synchronization2);
      f.chain(&f.dynamic_state);
    }
    if (lists_depth_clip) f.chain(&f.depth_clip);
    if (query_reset_available) f.chain(&f.query_reset);
    // One call fills in all the chained records, so the chain has to be complete before it.
    vki.vkGetPhysicalDeviceFeatures2(c, &f.features);
    if (!f.features.features.fragmentStoresAndAtomics) continue;
    // Extended dynamic state has no feature bit to test on 1.3, where it is simply part of core.
    if (is_13 ? !(f.v13.dynamicRendering && f.v13.synchronization2)
              : !(f.dynamic_rendering.dynamicRendering && f.synchronization2.synchronization2 &&
                  f.dynamic_state.extendedDynamicState))
      continue;

    uint32_t family_count = 0;
    vki.vkGetPhysicalDeviceQueueFamilyProperties(c, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    if (family_count) vki.vkGetPhysicalDeviceQueueFamilyProperties(c, &family_count, families.data());
    families.resize(family_count);
    uint32_t family = ~0u;
    // Stops at the first family that has graphics and, if there is a surface, can present to it.
    // One family must do both, since take_device makes a single queue.
    for (uint32_t q = 0; q < family_count && family == ~0u; ++q) {
      if (!(families[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (surface) {
        VkBool32 present = VK_FALSE;
        if (vki.vkGetPhysicalDeviceSurfaceSupportKHR(c, q, surface, &present) != VK_SUCCESS || !present) continue;
      }
      family = q;
    }
    if (family == ~0u) continue;

    // The requested card beats a discrete one, that beats an integrated one, and other kinds come
    // last. Only a strictly higher rank replaces the choice: with ranks 2, 3 and 3 the second card
    // stays.
    int rank = !requested.empty() && names[i] == requested          ? 4
               : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU   ? 3
               : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                                                                        : 1;
    if (rank <= best_rank) continue;
    best_rank = rank;
    requested_taken = rank == 4;

    // From here on everything known of the card is overwritten as a set, and the name list emptied
    // first, so that no value of a lesser card chosen earlier survives.
    card = c;
    vulkan_13 = is_13;
    queue_family = family;
    card_name = names[i];
    properties = p;
    max_anisotropy = p.limits.maxSamplerAnisotropy;
    depth_clip_control = lists_depth_clip && f.depth_clip.depthClipControl;
    host_query_reset = query_reset_available && f.query_reset.hostQueryReset;
    timestamp_bits = families[family].timestampValidBits;
    pipeline_creation_feedback = has_extension(extensions, VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME);
    portability_subset = has_extension(extensions, VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME);
    api_version = api;
    device_extension_names.clear();
    // Named whenever the card lists it, even on 1.3. The loop below skips it so that it does not
    // appear twice.
    if (has_extension(extensions, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME))
      device_extension_names.push_back(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
    if (!is_13)
      for (const char* name : device_extensions(api))
        if (std::strcmp(name, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME) != 0) device_extension_names.push_back(name);
    // Vulkan requires this extension to be enabled on a card that lists it.
    if (portability_subset) device_extension_names.push_back(VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME);
    if (depth_clip_control) device_extension_names.push_back(VK_EXT_DEPTH_CLIP_CONTROL_EXTENSION_NAME);
    // Host query reset is core from 1.2 and creation feedback from 1.3, so their extension names
    // are added only below those versions.
    if (host_query_reset && api < VK_API_VERSION_1_2)
      device_extension_names.push_back(VK_EXT_HOST_QUERY_RESET_EXTENSION_NAME);
    if (pipeline_creation_feedback && api < VK_API_VERSION_1_3)
      device_extension_names.push_back(VK_EXT_PIPELINE_CREATION_FEEDBACK_EXTENSION_NAME);
  }
  // A requested card that is absent or failed the tests is not an error for the caller: the
  // message goes out and the best card is used.
  if (!requested.empty() && !requested_taken)
    std::fprintf(stderr, "ERROR: vulkan: no card '%s' can draw: the best one does\n", requested.c_str());
  if (!card) return false;
  error.clear();
  vki.vkGetPhysicalDeviceMemoryProperties(card, &memory_properties);
  // The depth format must allow all four uses at once with optimal tiling, hence the comparison
  // with the whole mask. The first format that does is taken; if neither does, depth_format is
  // left as it was.
  constexpr VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                          VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                          VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  for (VkFormat format : {VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D24_UNORM_S8_UINT}) {
    VkFormatProperties fp{};
    vki.vkGetPhysicalDeviceFormatProperties(card, format, &fp);
    if ((fp.optimalTilingFeatures & needed) == needed) {
      depth_format = format;
      break;
    }
  }
  return true;
}

// Needs a successful choose_card. It asks the card for its features again, then switches on just
// the ones used here, because asking for one the card lacks makes device creation fail.
bool Context::take_device(std::string& error) {
  VkPhysicalDeviceFeatures has{};
  {
    VkPhysicalDeviceFeatures2 f = record<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    vki.vkGetPhysicalDeviceFeatures2(card, &f);
    has = f.features;
  }
  // Without the feature samplers may not use anisotropy, so the limit drops to 1 whatever the card
  // reported.
  if (!has.samplerAnisotropy) max_anisotropy = 1.0f;
  geometry_shaders = has.geometryShader;
  independent_blend = has.independentBlend;
  geometry_or_tessellation = has.geometryShader || has.tessellationShader;
  // Tessellation is a stand-by for geometry shaders: a card with both gets only geometry shaders
  // enabled, and one with tessellation alone gets that.
  tessellation_for_geometry = !has.geometryShader && has.tessellationShader;

  CardFeatures f;
  // Set without looking, since choose_card turned away cards that lack it; the optional features
  // below copy what the card has.
  f.features.features.fragmentStoresAndAtomics = VK_TRUE;
  f.features.features.samplerAnisotropy = has.samplerAnisotropy;
  f.features.features.geometryShader = has.geometryShader;
  f.features.features.tessellationShader = tessellation_for_geometry;
  f.features.features.independentBlend = has.independentBlend;
  // The 1.3 record and the separate ones hold the same switches, and Vulkan does not allow both in
  // one device description, so just one kind is chained.
  if (vulkan_13) {
    f.v13.dynamicRendering = VK_TRUE;
    f.v13.synchronization2 = VK_TRUE;
    f.chain(&f.v13);
  } else {
    f.dynamic_rendering.dynamicRendering = VK_TRUE;
    f.synchronization2.synchronization2 = VK_TRUE;
    f.dynamic_state.extendedDynamicState = VK_TRUE;
    f.chain(&f.dynamic_rendering);
    f.chain(&f.synchronization2);
    f.chain(&f.dynamic_state);
  }
  if (depth_clip_control) {
    f.depth_clip.depthClipControl = VK_TRUE;
    f.chain(&f.depth_clip);
  }
  if (host_query_reset) {
    f.query_reset.hostQueryReset = VK_TRUE;
    f.chain(&f.query_reset);
  }
  if (portability_subset) {
    // Asked through a chain of its own, so the switches already set in f are not overwritten. The
    // filled record then joins f as it is, which enables exactly the subset features the card has.
    auto read = record<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    read.pNext = &f.portability;
    vki.vkGetPhysicalDeviceFeatures2(card, &read);
    f.portability.pNext = nullptr;
    f.chain(&f.portability);
  }

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info = record<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo info = record<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  // The features travel in this chain rather than in pEnabledFeatures, which Vulkan wants null in
  // that case. The chain, the queue record and the priority are locals, so they are valid for the
  // maker only during its call.
  info.pNext = &f.features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  info.enabledExtensionCount = uint32_t(device_extension_names.size());
  info.ppEnabledExtensionNames = device_extension_names.data();
  device = device_maker(card, info);
  // The context then holds no device, and its destructor returns at once.
  if (!device) {
    error = "the frontend made no Vulkan device";
    return false;
  }

  PFN_vkGetDeviceProcAddr get = vki.vkGetDeviceProcAddr;
#define VESK_VK_LOAD(name) vkd.name = reinterpret_cast<PFN_##name>(get(device, #name));
// Tries the core name first and then the same name with its extension suffix, because a device
// below the version that made a function core may offer it only under the suffixed one.
#define VESK_VK_LOAD2(name, suffix)                                                   \
  vkd.name = reinterpret_cast<PFN_##name>(get(device, #name));                        \
  if (!vkd.name) vkd.name = reinterpret_cast<PFN_##name>(get(device, #name #suffix));
  VESK_VK_DEVICE(VESK_VK_LOAD)
  VESK_VK_DEVICE_FALLBACK(VESK_VK_LOAD2)
#undef VESK_VK_LOAD
#undef VESK_VK_LOAD2
  vkd.vkGetDeviceQueue(device, queue_family, 0, &queue);

  for (Frame& frame : frames) {
    VkCommandPoolCreateInfo pool_info = record<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Marks the command buffers as short-lived. Without the flag for resetting single buffers,
    // they can only be reset together, through the pool.
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = queue_family;
    // Success is 0 in Vulkan, so the branch runs for other results; fail does not return, and the
    // steps after it can count on the handle.
    if (VkResult r = vkd.vkCreateCommandPool(device, &pool_info, nullptr, &frame.pool)) fail("a command pool", r);
    VkCommandBufferAllocateInfo buffers = record<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    buffers.commandPool = frame.pool;
    buffers.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // Both buffers come from the frame's one pool, so resetting it resets the drawing commands and
    // the uploads alike.
    buffers.commandBufferCount = 2;
    VkCommandBuffer both[2];
    if (VkResult r = vkd.vkAllocateCommandBuffers(device, &buffers, both)) fail("a command buffer", r);
    frame.commands = both[0];
    frame.upload_commands = both[1];
    // Made without the signalled flag: waiting on it before a submission has used it would not
    // end.
    VkFenceCreateInfo fence_info = record<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (VkResult r = vkd.vkCreateFence(device, &fence_info, nullptr, &frame.fence)) fail("a fence", r);
    // Totals for the whole pool, shared by at most 256 sets. As the pool is made without the flag
    // for freeing single sets, they come back only when it is reset.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1024},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 512},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 128},
                                          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 128}};
    VkDescriptorPoolCreateInfo set_info = record<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    set_info.maxSets = 256;
    set_info.poolSizeCount = 4;
    set_info.pPoolSizes = sizes;
    if (VkResult r = vkd.vkCreateDescriptorPool(device, &set_info, nullptr, &frame.descriptor_pool))
      fail("a descriptor pool", r);
  }
  return true;
}

// Prints the step with the result's text and number, then ends the program. A code not listed
// shows as \"error\", so the number is what identifies it.
void Context::fail(const char* step, VkResult result) {
  const char* text = "error";
  switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: text = "out of host memory"; break;
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: text = "out of device memory"; break;
    case VK_ERROR_INITIALIZATION_FAILED: text = "initialization failed"; break;
    case VK_ERROR_DEVICE_LOST: text = "device lost"; break;
    case VK_ERROR_LAYER_NOT_PRESENT: text = "layer not present"; break;
    case VK_ERROR_EXTENSION_NOT_PRESENT: text = "extension not present"; break;
    case VK_ERROR_FEATURE_NOT_PRESENT: text = "feature not present"; break;
    case VK_ERROR_INCOMPATIBLE_DRIVER: text = "incompatible driver"; break;
    case VK_ERROR_SURFACE_LOST_KHR: text = "surface lost"; break;
    case VK_ERROR_OUT_OF_DATE_KHR: text = "out of date"; break;
    default: break;
  }
  std::fprintf(stderr, "ERROR: vulkan: %s: %s (%d)\n", step, text, int(result));
  // Flushed by hand because abort need not write out buffered output.
  std::fflush(stderr);
  std::abort();
}

Context::~Context() {
  // With no device, none of the objects below were made and the device functions were not loaded.
  if (!device) return;
  // Vulkan forbids destroying objects the card may still be using, so this wait comes before all
  // the rest.
  vkd.vkDeviceWaitIdle(device);
  for (Frame& frame : frames) {
    // The postponed actions run while the device and the image memory still exist; dropping them
    // unrun would leave their work undone.
    for (auto& f : frame.deferred) f();
    frame.deferred.clear();
    for (Buffer& b : frame.uploads) destroy_buffer(b);
    vkd.vkDestroyFence(device, frame.fence, nullptr);
    // Destroying the pool also frees the two command buffers allocated from it.
    vkd.vkDestroyCommandPool(device, frame.pool, nullptr);
    vkd.vkDestroyDescriptorPool(device, frame.descriptor_pool, nullptr);
  }
  destroy_image(window);
  // The blocks are freed after the postponed actions and the window image, so that neither is
  // dealt with once the memory is gone.
  for (ImageBlock& block : image_memory.blocks) vkd.vkFreeMemory(device, block.memory, nullptr);
  image_memory.blocks.clear();
  pictures.clear();
}

}  // namespace vesk::vk
