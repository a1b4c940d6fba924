// The Vulkan picture filter: a chain of passes read from a preset that brings
// the window picture to the frontend's window in place of the plain
// presentation. Each pass's two SPIR-V modules lie beside its GLSL file; the
// filter reflects them itself and gives the values through the stages'
// uniform blocks and specialisation constants.
#pragma once

#include <vulkan/vulkan_core.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/filter_preset.h"
#include "render/vulkan/context.h"
#include "render/vulkan/filter_reflect.h"

namespace vesk {

class VkPictureFilter {
 public:
  // A picture that passes read.
  struct Picture {
    vk::Image image;
    float out_w = 0, out_h = 0;  // the area in use
    float tex_w = 0, tex_h = 0;  // the image's size
    bool linear = false;
    bool float_colours = false;
    int32_t address_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  };
  struct Pass {
    VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
    FilterBlock vertex_block, fragment_block;
    std::map<std::string, uint32_t> textures;  // both stages
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    int32_t scale_type[2] = {0, 0};
    float scale[2] = {1.0f, 1.0f};
    bool to_window = false;
    Picture picture;
    float quad[16] = {};
  };

  // The passes copied and built; `ok` false when one failed (after its message).
  VkPictureFilter(vk::Context& context, const FilterPreset& preset);
  ~VkPictureFilter();
  VkPictureFilter(const VkPictureFilter&) = delete;
  VkPictureFilter& operator=(const VkPictureFilter&) = delete;

  bool build_pass(Pass& pass, const FilterPass& from);
  void make_picture(Picture& picture, uint32_t width, uint32_t height);
  // The window picture through the passes into the rectangle of the window
  // image; `scale` the drawing's.
  void present(vk::Image& window_picture, const vk::Pass& present_pass, VkSampler picture_sampler, uint32_t scale,
               uint32_t frame, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t target_width,
               uint32_t target_height);

  vk::Context& context;
  bool ok = true;
  std::vector<Pass> passes;
  std::vector<FilterParameter> parameters;
  Picture orig;
  int32_t orig_w = 0, orig_h = 0, output_w = 0, output_h = 0;
  VkFormat float_format = VK_FORMAT_R32G32B32A32_SFLOAT;
  std::map<std::pair<bool, int32_t>, VkSampler> samplers;

 private:
  VkSampler sampler(bool linear, int32_t address_mode);
};

}  // namespace vesk
