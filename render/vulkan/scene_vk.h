// The Vulkan drawing's state for the Neon 250 scenes: the shader modules and
// layouts, a pipeline a 9-bit key made on demand or ahead from the set's list
// of keys, samplers by the chip's sampler key, the scene's texture images with
// their descriptor sets, the fog table, the depth image and the fragment lists.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "pmx1/pmx_scene.h"
#include "render/vulkan/vk_drawing.h"

namespace vesk {

struct VkDrawing::Pmx {
  explicit Pmx(VkDrawing& drawing);
  ~Pmx();
  Pmx(const Pmx&) = delete;
  Pmx& operator=(const Pmx&) = delete;

  // Bits 0 blending, 1-3 source code, 4-6 destination code, 7 native, 8 list;
  // a list key carries no blend codes.
  static uint32_t key_of(const PmxDraw& d, bool list);
  VkPipeline pipeline(const PmxDraw& d, VkFormat depth, bool list);
  VkSampler sampler(const PmxDraw& d, uint32_t anisotropy);
  // The set of an image (0 the black one) with a sampler, made on first use.
  VkDescriptorSet texture_set(uint32_t id, const vk::Image& image, VkSampler sampler);
  void release_sets_of(uint32_t id);

  struct SetPool {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    uint32_t free = 0;
  };
  struct Released {
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint64_t pool = 0;
    uint64_t scene = 0;
  };

  VkDrawing& drawing;
  vk::Context& context;
  bool preparing = false;
  VkDescriptorSetLayout images_layout = VK_NULL_HANDLE, lists_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE, geometry = VK_NULL_HANDLE,
                 fragment_native = VK_NULL_HANDLE;
  bool lists = false;
  VkShaderModule fragment_list = VK_NULL_HANDLE, fragment_native_list = VK_NULL_HANDLE;
  vk::Pass sort;
  vk::Buffer nodes, counter, read_back;
  uint64_t room = 0;  // 16-byte nodes the node buffer holds
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  vk::Image depth;
  std::map<uint32_t, VkPipeline> pipelines;
  std::map<uint32_t, VkSampler> samplers;
  std::map<uint32_t, vk::Image> textures;
  vk::Image fog;
  VkSampler fog_sampler = VK_NULL_HANDLE;
  uint8_t fog_copy[256] = {};
  bool uploaded = false;
  std::map<VkSampler, uint32_t> sampler_numbers;
  std::map<uint64_t, VkDescriptorSet> sets;
  std::vector<SetPool> pools;
  std::deque<Released> released;
  std::map<VkDescriptorSet, uint64_t> pool_of;
  uint64_t scene = 0;
  // For tests: fog tables uploaded.
  uint32_t fog_uploads = 0;
};

}  // namespace vesk
