// The Neon 250 scenes of the Gaelco boards under Vulkan: the PMX1's triangles
// drawn at the drawing's scale into the list image with the chip's depth
// compares and blend codes, the translucent runs through per-pixel lists of
// 16-byte nodes that a sort pass blends in the chip's order, and the picture
// copied into the window picture.
#include "render/vulkan/scene_vk.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "render/program_list.h"
#include "shaders/spirv.h"

namespace vesk {

namespace {

// Draws a scene of triangles into list_image_ and copies the result into window_. draw_pmx() first
// records the uploads, then walks the draws in order: ordinary ones blend in place, while a run of
// list draws collects nodes that a sort pass blends before the next draw goes on. The Pmx object
// keeps textures, pipelines, samplers and descriptor sets between scenes, cached under packed
// keys. prepare_pmx() can fill the pipeline cache beforehand from the keys that pipeline() writes
// to a file.
constexpr VkCompareOp depth_ops[8] = {VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,
                                      VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL,
                                      VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
constexpr VkBlendFactor source_factors[8] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
// Differs from source_factors only at codes 2 and 3, where each side is multiplied by the colour
// of the other: code 2 on either side gives the product of source and destination.
constexpr VkBlendFactor destination_factors[8] = {
    VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,       VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};

// The lines after this header are keys in hexadecimal and mean something only with the bit layout
// of key_of().
constexpr char pmx_list_header[] = "vesk pmx programs 1\n";
// A rank shifted left by 6 must fit the node's 32-bit order.
constexpr size_t most_list_triangles = size_t{1} << 26;
// Floor for the first size of the node buffer, 39,321,600 bytes at 16 bytes a node. The pixel
// count passes it from scale 3 on, with 1920 * 1440 = 2,764,800.
constexpr uint64_t least_nodes = 2457600;

// Both states use the general layout, which allows clears as well as storage access, so going
// between them only orders the accesses and keeps the contents.
constexpr vk::ImageState heads_cleared{VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                                       VK_ACCESS_2_TRANSFER_WRITE_BIT};
constexpr vk::ImageState heads_in_use{VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                      VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT};

// The push block of a draw, as pmx.frag declares it.
struct DrawPush {
  float most_w, lod_bias;
  int32_t flags;
  float scale, fog_density;
  uint32_t fog_color, fog_vertex_color, order, mode;
};
// Nine four-byte fields without padding, well below the 128 bytes of push constants that Vulkan
// guarantees.
static_assert(sizeof(DrawPush) == 36);

// Bits 0 to 3 are switches, bits 4 and 5 the shading, bits 6 and 7 the fog. An image, use_alpha,
// shading 2 and fog 1 give 1 + 2 + 32 + 64 = 99.
int32_t flags_of(const PmxDraw& d) {
  return int32_t((d.image != 0 ? 1u : 0u) | (d.use_alpha ? 2u : 0u) | (d.ignore_texture_alpha ? 4u : 0u) |
                 (d.offset ? 8u : 0u) | uint32_t(d.shading & 3) << 4 | uint32_t(d.fog & 3) << 6);
}

// VK_SUCCESS is zero, so any other result goes to fail() with step naming what was being made.
VkDescriptorSetLayout set_layout(vk::Context& c, const std::vector<VkDescriptorSetLayoutBinding>& bindings,
                                 const char* step) {
  VkDescriptorSetLayoutCreateInfo info =
      vk::record<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  info.bindingCount = uint32_t(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  if (VkResult r = c.vkd.vkCreateDescriptorSetLayout(c.device, &info, nullptr, &l)) vk::Context::fail(step, r);
  return l;
}

VkShaderModule shader(vk::Context& c, std::span<const uint32_t> words) {
  VkShaderModuleCreateInfo info = vk::record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the size in bytes, not in 32-bit words.
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule m = VK_NULL_HANDLE;
  if (VkResult r = c.vkd.vkCreateShaderModule(c.device, &info, nullptr, &m)) vk::Context::fail("a shader", r);
  return m;
}

}  // namespace

// Makes what does not depend on a scene or on the scale. Without geometry shaders the native and
// list modules, the sort pass and the node counter are not made and lists is not set, so
// draw_pmx() blends list draws like ordinary ones.
VkDrawing::Pmx::Pmx(VkDrawing& d) : drawing(d), context(d.context_) {
  vk::Context& c = context;
  constexpr VkShaderStageFlags fragment_stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  images_layout = set_layout(c,
                             {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, fragment_stage, nullptr},
                              {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, fragment_stage, nullptr}},
                             "the images of the Neon 250");
  fog = c.make_image(VK_FORMAT_R8G8_UNORM, 128, 1, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {},
                     false);
  VkSamplerCreateInfo s = vk::record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  s.magFilter = s.minFilter = VK_FILTER_NEAREST;
  s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  s.maxAnisotropy = 1.0f;
  if (VkResult r = c.vkd.vkCreateSampler(c.device, &s, nullptr, &fog_sampler))
    vk::Context::fail("a sampler of the Neon 250", r);
  // 64 is the key sampler() makes for anisotropy 1, repeat both ways, nearest and no mipmaps. Such
  // a draw shares this sampler, and the destructor destroys it with the rest of the map.
  samplers[64] = fog_sampler;
  sampler_numbers[fog_sampler] = 1;

  lists_layout = set_layout(c,
                            {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, fragment_stage, nullptr},
                             {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, fragment_stage, nullptr},
                             {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, fragment_stage, nullptr}},
                            "the lists of the Neon 250");
  // The order gives the set numbers: images are set 0 and lists set 1, the numbers draw_pmx()
  // binds them at.
  VkDescriptorSetLayout both[2] = {images_layout, lists_layout};
  // The stages must be the same ones that vkCmdPushConstants names in draw_pmx().
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | fragment_stage, 0, sizeof(DrawPush)};
  VkPipelineLayoutCreateInfo info = vk::record<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  info.setLayoutCount = 2;
  info.pSetLayouts = both;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  if (VkResult r = c.vkd.vkCreatePipelineLayout(c.device, &info, nullptr, &layout))
    vk::Context::fail("the layout of the Neon 250", r);
  vertex = shader(c, spirv::pmx_vert);
  fragment = shader(c, spirv::pmx_frag);

  if (c.geometry_shaders) {
    geometry = shader(c, spirv::pmx_geom);
    fragment_native = shader(c, spirv::pmx_frag_native);
    fragment_list = shader(c, spirv::pmx_frag_list);
    fragment_native_list = shader(c, spirv::pmx_frag_native_list);
    vk::make_pass(sort, c, spirv::picture_vert, spirv::pmx_sort_frag,
                  {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, fragment_stage, nullptr},
                   {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, fragment_stage, nullptr},
                   {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, fragment_stage, nullptr}},
                  0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    counter = c.make_buffer(4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    // Two four-byte counts the CPU can read, zeroed so that a slot not yet written reads as 0
    // nodes.
    read_back = c.make_host_buffer(8, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    std::memset(read_back.mapped, 0, 8);
    lists = true;
  }

  // With 32-bit float depth available the scenes get a depth image of their own. Otherwise
  // depth_format keeps its undefined value, which tells the other methods to use the drawing's
  // shared depth.
  VkFormatProperties fp{};
  c.vki.vkGetPhysicalDeviceFormatProperties(c.card, VK_FORMAT_D32_SFLOAT, &fp);
  if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) depth_format = VK_FORMAT_D32_SFLOAT;
}

// Waits for the GPU first, since submitted work may still use these objects. The descriptor sets
// are not freed one by one: destroying a pool frees its sets, including those waiting in released.
VkDrawing::Pmx::~Pmx() {
  vk::Context& c = context;
  const vk::DeviceFunctions& vk = c.vkd;
  c.drain();
  for (SetPool& p : pools) vk.vkDestroyDescriptorPool(c.device, p.pool, nullptr);
  for (auto& [id, image] : textures) c.destroy_image(image);
  c.destroy_image(fog);
  for (auto& [key, p] : pipelines) vk.vkDestroyPipeline(c.device, p, nullptr);
  for (auto& [key, s] : samplers) vk.vkDestroySampler(c.device, s, nullptr);
  // The geometry and list modules are null on a card without geometry shaders.
  for (VkShaderModule m : {vertex, fragment, geometry, fragment_native, fragment_list, fragment_native_list})
    if (m) vk.vkDestroyShaderModule(c.device, m, nullptr);
  if (lists) {
    vk.vkDestroyPipeline(c.device, sort.pipeline, nullptr);
    vk.vkDestroyPipelineLayout(c.device, sort.pipeline_layout, nullptr);
    vk.vkDestroyDescriptorSetLayout(c.device, sort.set_layout, nullptr);
  }
  for (vk::Buffer* b : {&nodes, &counter, &read_back})
    if (b->buffer) c.destroy_buffer(*b);
  if (depth.image) c.destroy_image(depth);
  vk.vkDestroyPipelineLayout(c.device, layout, nullptr);
  vk.vkDestroyDescriptorSetLayout(c.device, images_layout, nullptr);
  vk.vkDestroyDescriptorSetLayout(c.device, lists_layout, nullptr);
}

// Bit 0 is blending, bits 1 to 3 the source code, 4 to 6 the destination code, 7 native and 8
// list. Blending with codes 4 and 5 gives 1 + 8 + 80 = 89. A list draw leaves its codes out,
// because it blends in the sort pass and gets them through the push block; without blending they
// are left out too, so such draws share a pipeline.
uint32_t VkDrawing::Pmx::key_of(const PmxDraw& d, bool list) {
  uint32_t key = uint32_t(d.native ? 1 : 0) << 7;
  if (list && d.list) return key | 1u << 8;
  if (d.blending == 1) key |= 1u | uint32_t(d.src_blend & 7) << 1 | uint32_t(d.dst_blend & 7) << 4;
  return key;
}

// Returns the cached pipeline or builds one. The key does not hold the depth format, so callers
// must pass the same one each time; prepare_pmx() and draw_pmx() both derive it from depth_format
// by the same rule.
VkPipeline VkDrawing::Pmx::pipeline(const PmxDraw& d, VkFormat depth_attachment, bool list) {
  uint32_t key = key_of(d, list);
  // A native draw on a card without the geometry stage is drawn plain.
  if (!geometry) key &= ~128u;
  auto it = pipelines.find(key);
  if (it != pipelines.end()) return it->second;
  // Read from the key and not from the draw, since the native bit may just have been dropped.
  const bool native = (key >> 7 & 1) != 0, to_list = (key >> 8 & 1) != 0;

  VkPipelineShaderStageCreateInfo stages[3]{};
  VkShaderModule fragment_module =
      to_list ? (native ? fragment_native_list : fragment_list) : (native ? fragment_native : fragment);
  const VkShaderStageFlagBits bits[3] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                         VK_SHADER_STAGE_GEOMETRY_BIT};
  const VkShaderModule modules[3] = {vertex, fragment_module, geometry};
  // The geometry stage is last in the arrays, so a count of two leaves it out.
  const uint32_t stage_count = native ? 3 : 2;
  for (uint32_t i = 0; i < stage_count; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = bits[i];
    stages[i].module = modules[i];
    stages[i].pName = "main";
  }
  VkVertexInputBindingDescription binding{0, sizeof(PmxVertex), VK_VERTEX_INPUT_RATE_VERTEX};
  // The offsets are written out by hand and must follow PmxVertex: three floats, two floats, then
  // two four-byte colours ending at byte 28. The stride comes from sizeof.
  const VkVertexInputAttributeDescription attributes[4] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32_SFLOAT, 12},
                                                           {2, 0, VK_FORMAT_R8G8B8A8_UNORM, 20},
                                                           {3, 0, VK_FORMAT_R8G8B8A8_UNORM, 24}};
  VkPipelineVertexInputStateCreateInfo vertex_input =
      vk::record<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &binding;
  vertex_input.vertexAttributeDescriptionCount = 4;
  vertex_input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly =
      vk::record<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport =
      vk::record<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster =
      vk::record<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample =
      vk::record<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo depth_state =
      vk::record<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  // The test must be on even for draws that pass at any depth, as Vulkan writes no depth without
  // it. The write switch and the compare here are placeholders: both are dynamic and set per draw.
  depth_state.depthTestEnable = VK_TRUE;
  depth_state.depthWriteEnable = VK_TRUE;
  depth_state.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  VkPipelineColorBlendAttachmentState attachment{};
  // Key 89 gives (89 >> 1) & 7 = 4 and (89 >> 4) & 7 = 5: source alpha and one minus source alpha.
  // The alpha factors keep the destination's alpha.
  if (key & 1) {
    attachment.blendEnable = VK_TRUE;
    attachment.srcColorBlendFactor = source_factors[key >> 1 & 7];
    attachment.dstColorBlendFactor = destination_factors[key >> 4 & 7];
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  // The scene never writes alpha: the destination alpha stays 1.
  attachment.colorWriteMask =
      to_list ? 0 : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  VkPipelineColorBlendStateCreateInfo blend =
      vk::record<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  // Keeping the depth compare and write out of the pipeline spares a variant for each combination.
  // In return they must be set before a draw, and begin() must set viewport and scissor.
  const VkDynamicState dynamic_states[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                            VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE, VK_DYNAMIC_STATE_DEPTH_COMPARE_OP};
  VkPipelineDynamicStateCreateInfo dynamic =
      vk::record<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 4;
  dynamic.pDynamicStates = dynamic_states;
  const VkFormat colour_format = VK_FORMAT_R8G8B8A8_UNORM;
  // With dynamic rendering there is no render pass object, so the formats stated here must match
  // the attachments that begin() uses.
  VkPipelineRenderingCreateInfo rendering =
      vk::record<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &colour_format;
  rendering.depthAttachmentFormat = depth_attachment;

  VkGraphicsPipelineCreateInfo info = vk::record<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = stage_count;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth_state;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  VkPipeline p = drawing.make_counted_pipeline(info, rendering, "a pipeline of the Neon 250");
  pipelines[key] = p;
  // Keys built by prepare_pmx() are not written, which keeps those read from a list from being
  // added again. Key 89 is written as 0000000000000059, and the flush hands the line over at once,
  // so it outlasts a crash of the program.
  if (!preparing && drawing.pmx_list_file_) {
    std::fprintf(drawing.pmx_list_file_, "%016" PRIx64 "\n", uint64_t(key));
    std::fflush(drawing.pmx_list_file_);
  }
  return p;
}

// Bits 0 to 3 hold the wrap codes, bit 4 bilinear, bit 5 mipmapped, and the anisotropy starts at
// bit 6. Anisotropy 8 with u 2, v 1, bilinear and mipmapped gives 512 + 2 + 4 + 16 + 32 = 566.
VkSampler VkDrawing::Pmx::sampler(const PmxDraw& d, uint32_t anisotropy) {
  const uint32_t key = anisotropy << 6 | uint32_t(d.u_mode & 3) | uint32_t(d.v_mode & 3) << 2 |
                       uint32_t(d.bilinear ? 1 : 0) << 4 | uint32_t(d.mipmapped ? 1 : 0) << 5;
  auto it = samplers.find(key);
  if (it != samplers.end()) return it->second;
  vk::Context& c = context;
  // Code 2 clamps, 1 mirrors, and both 0 and 3 repeat.
  auto wrap = [](uint8_t code) {
    return code == 2 ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
           : code == 1 ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                       : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  };
  VkSamplerCreateInfo s = vk::record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  s.magFilter = s.minFilter = d.bilinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  s.addressModeU = wrap(d.u_mode & 3);
  s.addressModeV = wrap(d.v_mode & 3);
  s.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  // Limited to what the card offers, and switched on only for mipmapped draws. The value handed
  // over stays at 1 or more even for a request of 0.
  const float a = std::min(c.max_anisotropy, float(anisotropy));
  s.anisotropyEnable = a > 1.0f && d.mipmapped ? VK_TRUE : VK_FALSE;
  s.maxAnisotropy = std::max(a, 1.0f);
  s.minLod = 0.0f;
  // Without mipmapping the draw is held to level 0, even if its image has more levels.
  s.maxLod = d.mipmapped ? 1000.0f : 0.0f;
  VkSampler made = VK_NULL_HANDLE;
  if (VkResult r = c.vkd.vkCreateSampler(c.device, &s, nullptr, &made))
    vk::Context::fail("a sampler of the Neon 250", r);
  samplers[key] = made;
  // The right side is evaluated before the new entry is added. The fog sampler has number 1, so
  // the next one gets 1 + 1 = 2, and as entries are not removed no number comes twice.
  sampler_numbers[made] = uint32_t(sampler_numbers.size() + 1);
  return made;
}

// The id fills the upper half of the key, so the sets of an image lie together in the map: id 5
// with sampler 3 is 0x500000003. A found set is returned without looking at image, so
// release_sets_of() must run whenever the image behind an id changes.
VkDescriptorSet VkDrawing::Pmx::texture_set(uint32_t id, const vk::Image& image, VkSampler s) {
  const uint64_t key = uint64_t(id) << 32 | sampler_numbers[s];
  auto it = sets.find(key);
  if (it != sets.end()) return it->second;
  vk::Context& c = context;
  // Takes the first pool with room, so sets given back are used again before another pool is made.
  size_t p = 0;
  while (p < pools.size() && pools[p].free == 0) ++p;
  if (p == pools.size()) {
    // 1024 sets of two descriptors each, the texture and the fog table.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2048};
    VkDescriptorPoolCreateInfo info = vk::record<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Needed because draw_pmx() frees sets singly.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = 1024;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    SetPool made;
    if (VkResult r = c.vkd.vkCreateDescriptorPool(c.device, &info, nullptr, &made.pool))
      vk::Context::fail("the sets of the Neon 250", r);
    made.free = 1024;
    pools.push_back(made);
  }
  VkDescriptorSetAllocateInfo info = vk::record<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorPool = pools[p].pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &images_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = c.vkd.vkAllocateDescriptorSets(c.device, &info, &set)) vk::Context::fail("a set of the Neon 250", r);
  --pools[p].free;
  pool_of[set] = p;
  // The layout is a promise about the moment of drawing: draw_pmx() puts textures and the fog
  // table in it after their uploads.
  VkDescriptorImageInfo images[2] = {{s, image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                     {fog_sampler, fog.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  VkWriteDescriptorSet writes[2];
  for (uint32_t b = 0; b < 2; ++b) {
    writes[b] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[b].dstSet = set;
    writes[b].dstBinding = b;
    writes[b].descriptorCount = 1;
    writes[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[b].pImageInfo = &images[b];
  }
  c.vkd.vkUpdateDescriptorSets(c.device, 2, writes, 0, nullptr);
  sets[key] = set;
  return set;
}

// Walks from the id's first possible key to the next id. The sets are not freed here, as earlier
// frames may still use them, but queued with the scene number for draw_pmx() to free later.
void VkDrawing::Pmx::release_sets_of(uint32_t id) {
  for (auto it = sets.lower_bound(uint64_t(id) << 32); it != sets.end() && it->first >> 32 == id;) {
    auto pool = pool_of.find(it->second);
    released.push_back({it->second, pool->second, scene});
    pool_of.erase(pool);
    it = sets.erase(it);
  }
}

// Does nothing once the Pmx object exists, so it must come before the first scene to be of use.
// Key 0 is the plain pipeline, 256 the list one, 128 the native one and 384 both together.
void VkDrawing::prepare_pmx(std::span<const uint32_t> given, const std::function<void(uint32_t, uint32_t)>& progress) {
  if (pmx_) return;
  std::vector<uint32_t> keys = {0};
  if (has_fragment_lists()) keys.push_back(256);
  if (can_draw_native()) keys.push_back(128);
  if (has_fragment_lists() && can_draw_native()) keys.push_back(384);
  // Drops duplicates and keys this card cannot build: 217, which is 89 with the native bit, is
  // skipped without geometry shaders. A list made on another card can thus be given.
  for (uint32_t k : given) {
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    if ((k & 128) && !can_draw_native()) continue;
    if ((k & 256) && !has_fragment_lists()) continue;
    keys.push_back(k);
  }
  // One step more than the keys, for making the Pmx object. The last key reports its index plus 2,
  // which equals total.
  const uint32_t total = uint32_t(keys.size()) + 1;
  if (progress) progress(0, total);
  pmx_ = std::make_shared<Pmx>(*this);
  if (progress) progress(1, total);
  Pmx& x = *pmx_;
  // Must be chosen as in draw_pmx(), or the cached pipelines would not match its depth attachment.
  const VkFormat depth = x.depth_format != VK_FORMAT_UNDEFINED ? x.depth_format : context_.depth_format;
  x.preparing = true;
  for (size_t k = 0; k < keys.size(); ++k) {
    // Undoes key_of() field by field, so pipeline() arrives at the same key from the draw.
    PmxDraw d;
    d.blending = uint8_t(keys[k] & 1);
    d.src_blend = uint8_t(keys[k] >> 1 & 7);
    d.dst_blend = uint8_t(keys[k] >> 4 & 7);
    d.native = uint8_t(keys[k] >> 7 & 1);
    d.list = uint8_t(keys[k] >> 8 & 1);
    x.pipeline(d, depth, d.list != 0);
    if (progress) progress(uint32_t(k + 2), total);
  }
  x.preparing = false;
}

// Closes a list opened before, so one file is held at a time. pipeline() checks the pointer and
// writes no keys while it is null.
void VkDrawing::open_pmx_list(const std::string& path) {
  if (pmx_list_file_) std::fclose(pmx_list_file_);
  pmx_list_file_ = open_program_list_file(path, pmx_list_header);
}

// Records a whole scene. The uploads and the first clearing of the lists come before begin(true),
// since Vulkan forbids copies and such clears inside a rendering.
void VkDrawing::draw_pmx(const PmxScene& scene, uint32_t anisotropy) {
  if (!pmx_) pmx_ = std::make_shared<Pmx>(*this);
  Pmx& x = *pmx_;
  vk::Context& c = context_;
  const vk::DeviceFunctions& vk = c.vkd;
  VkCommandBuffer cmd = c.commands();
  ++x.scene;
  const uint32_t width = 640 * scale_, height = 480 * scale_;

  // Sets of forgotten images go back to their pools three scenes later.
  while (!x.released.empty() && x.released.front().scene + 2 < x.scene) {
    // Entries are queued in scene order, so looking at the front is enough. A set released in
    // scene 10 is freed in scene 13, the first for which 10 + 2 is less.
    Pmx::Released& r = x.released.front();
    Pmx::SetPool& pool = x.pools[r.pool];
    vk.vkFreeDescriptorSets(c.device, pool.pool, 1, &r.set);
    ++pool.free;
    x.released.pop_front();
  }

  // Done before the new images are taken in, so a scene can forget an id and give it again. An
  // unknown id is passed over.
  for (uint32_t id : scene.forgotten) {
    auto it = x.textures.find(id);
    if (it == x.textures.end()) continue;
    x.release_sets_of(id);
    vk::Context* context = &c;
    vk::Image old = it->second;
    c.defer([context, old]() mutable { context->destroy_image(old); });
    x.textures.erase(it);
  }

  for (const auto& image : scene.images) {
    const PmxImage& im = *image;
    // An empty image is skipped before the old one is looked up, so a texture already held under
    // its id stays.
    if (im.levels.empty() || im.width == 0 || im.height == 0) continue;
    auto old = x.textures.find(im.id);
    if (old != x.textures.end()) {
      // An id given again: its old image and sets go as a forgotten one's.
      x.release_sets_of(im.id);
      vk::Context* context = &c;
      vk::Image gone = old->second;
      c.defer([context, gone]() mutable { context->destroy_image(gone); });
      x.textures.erase(old);
    }
    vk::Image t = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, im.width, im.height, uint32_t(im.levels.size()),
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, false);
    c.image_barrier(cmd, t, transfer_destination);
    for (uint32_t i = 0; i < im.levels.size(); ++i) {
      // Sides halve per level but stop at 1: a 64x16 image has 4x1 at level 4 and 2x1 at level 5.
      const uint32_t w = std::max(1u, im.width >> i), h = std::max(1u, im.height >> i);
      if (size_t(w) * h > im.levels[i].size()) continue;  // a short level stays undefined
      vk::Upload up = c.staging_space(uint64_t(w) * h * 4);
      std::memcpy(up.mapped, im.levels[i].data(), size_t(w) * h * 4);
      VkBufferImageCopy region{};
      region.bufferOffset = up.offset;
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
      region.imageExtent = {w, h, 1};
      vk.vkCmdCopyBufferToImage(cmd, up.buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    c.image_barrier(cmd, t, shader_read);
    x.textures[im.id] = t;
  }

  // The table is sent only when its 256 bytes differ from the last ones sent. uploaded forces the
  // first time, when fog_copy does not yet tell what the image holds.
  if (!x.uploaded || std::memcmp(x.fog_copy, scene.fog_table.data(), 256) != 0) {
    vk::Upload up = c.staging_space(256);
    std::memcpy(up.mapped, scene.fog_table.data(), 256);
    c.image_barrier(cmd, x.fog, transfer_destination);
    VkBufferImageCopy region{};
    region.bufferOffset = up.offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {128, 1, 1};
    vk.vkCmdCopyBufferToImage(cmd, up.buffer, x.fog.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    c.image_barrier(cmd, x.fog, shader_read);
    std::memcpy(x.fog_copy, scene.fog_table.data(), 256);
    x.uploaded = true;
    ++x.fog_uploads;
  }

  const uint64_t vertex_bytes = scene.triangles.size() * sizeof(PmxVertex);
  // A scene without triangles still asks for one vertex, so begin() has a buffer to bind.
  vk::Upload vertices = c.upload_space(vertex_bytes ? vertex_bytes : sizeof(PmxVertex), 16);
  if (vertex_bytes) std::memcpy(vertices.mapped, scene.triangles.data(), vertex_bytes);

  const bool own_depth = x.depth_format != VK_FORMAT_UNDEFINED;
  const VkFormat depth_format = own_depth ? x.depth_format : c.depth_format;
  // Made at the first scene and again when the scale has changed. The old image is destroyed
  // later, as earlier frames may still use it.
  if (own_depth && (x.depth.width != width || x.depth.height != height)) {
    if (x.depth.image) {
      vk::Context* context = &c;
      vk::Image old = x.depth;
      c.defer([context, old]() mutable { context->destroy_image(old); });
    }
    x.depth = c.make_image(x.depth_format, width, height, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, {}, false);
  }
  vk::Image& depth = own_depth ? x.depth : depth_image_;
  // Code 4 is a strict greater only on the scenes' own float depth. On the shared depth image it
  // passes equal depths too.
  auto compare_of = [own_depth](uint8_t code) {
    if ((code & 7) == 4) return own_depth ? VK_COMPARE_OP_GREATER : VK_COMPARE_OP_GREATER_OR_EQUAL;
    return depth_ops[code & 7];
  };

  bool lists = false;
  // Lists need the card's support, ranks that fit the node's order field, and at least one list
  // draw. Otherwise their memory, clears and barriers are left out.
  if (x.lists && scene.triangles.size() / 3 < most_list_triangles)
    for (const PmxDraw& d : scene.draws)
      if (d.list) {
        lists = true;
        break;
      }
  // Even submission counts give slot 1 and odd ones slot 0. The old count is read from this slot
  // below, and the copy at the end of the scene puts the new count in the same place.
  const uint32_t slot = 1 - uint32_t(c.submissions & 1);
  VkDescriptorSet lists_set = VK_NULL_HANDLE;
  if (lists) {
    uint64_t wanted = std::max<uint64_t>(uint64_t(width) * height, least_nodes);
    if (x.room != 0) {
      uint32_t counted = 0;
      std::memcpy(&counted, static_cast<const uint8_t*>(x.read_back.mapped) + slot * 4, 4);
      // Grows before the buffer is full. With room for 2,457,600 nodes, a count of 2,000,000 plus
      // a quarter is 2,500,000, so 3,000,000 are wanted; a count of 1,900,000 gives 2,375,000 and
      // nothing changes.
      wanted = x.room < uint64_t(counted) + counted / 4 ? uint64_t(counted) + counted / 2 : x.room;
    }
    // The buffer is bound as a single range, so the card's limit on such a range caps it. At the
    // cap wanted no longer exceeds room and the buffer stays.
    wanted = std::min<uint64_t>(wanted, c.properties.limits.maxStorageBufferRange / 16);
    if (x.room < wanted) {
      if (x.nodes.buffer) {
        vk::Context* context = &c;
        vk::Buffer old = x.nodes;
        c.defer([context, old]() mutable { context->destroy_buffer(old); });
      }
      x.nodes = c.make_buffer(wanted * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      x.room = wanted;
    }
    // The heads and the counter start the scene at 0, and the barriers below make both visible to
    // the fragment shaders before the first node is stored.
    c.image_barrier(cmd, heads_, heads_cleared);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdClearColorImage(cmd, heads_.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    vk.vkCmdFillBuffer(cmd, x.counter.buffer, 0, 4, 0);
    c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                     VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
    c.image_barrier(cmd, heads_, heads_in_use);
    // Written anew for each scene with lists, because the node buffer may have been replaced just
    // above and heads_ by a change of scale.
    lists_set = c.frame_set(x.lists_layout);
    VkDescriptorBufferInfo node_info{x.nodes.buffer, 0, VK_WHOLE_SIZE}, count_info{x.counter.buffer, 0, 4};
    VkDescriptorImageInfo heads_info{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet writes[3];
    for (uint32_t b = 0; b < 3; ++b) {
      writes[b] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[b].dstSet = lists_set;
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
      writes[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    }
    writes[0].pBufferInfo = &node_info;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &heads_info;
    writes[2].pBufferInfo = &count_info;
    vk.vkUpdateDescriptorSets(c.device, 3, writes, 0, nullptr);
  }

  // Opens a rendering and sets the viewport, scissor and vertex buffer again. It clears only at
  // the start of the scene; after a sort it loads what was drawn so far.
  auto begin = [&](bool clear) {
    c.image_barrier(cmd, list_image_, colour_attachment);
    c.image_barrier(cmd, depth, depth_attachment);
    VkRenderingAttachmentInfo colour = vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    colour.imageView = list_image_.view;
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderingAttachmentInfo depth_info =
        vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    depth_info.imageView = depth.view;
    depth_info.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth_info.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    // With lists the rendering is broken off and resumed, so depth must be kept for the draws that
    // follow. Without them it is used in one rendering only and may be dropped.
    depth_info.storeOp = lists ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Depth starts at 0, so on a cleared pixel a greater compare passes for any depth above 0.
    depth_info.clearValue.depthStencil = {0.0f, 0};
    VkRenderingInfo info = vk::record<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &colour;
    info.pDepthAttachment = &depth_info;
    vk.vkCmdBeginRendering(cmd, &info);
    VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    vk.vkCmdSetViewport(cmd, 0, 1, &viewport);
    VkRect2D whole{{0, 0}, {width, height}};
    vk.vkCmdSetScissor(cmd, 0, 1, &whole);
    VkDeviceSize offset = vertices.offset;
    vk.vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &offset);
  };
  begin(true);

  VkPipeline bound = VK_NULL_HANDLE;
  VkDescriptorSet bound_set = VK_NULL_HANDLE, sort_set = VK_NULL_HANDLE;
  bool lists_bound = false;
  DrawPush push{};
  push.most_w = scene.most_w;
  push.scale = float(scale_);
  push.fog_density = scene.fog_density;
  push.fog_color = scene.fog_color;
  push.fog_vertex_color = scene.fog_vertex_color;
  const size_t count = scene.draws.size();
  for (size_t n = 0; n < count; ++n) {
    const PmxDraw& d = scene.draws[n];
    // When lists is false a list draw is treated as an ordinary one: key_of() then takes its blend
    // codes, and it blends in the order of the draws.
    const bool to_list = lists && d.list;
    VkPipeline p = x.pipeline(d, depth_format, lists);
    if (p != bound) {
      vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      bound = p;
    }
    if (to_list && !lists_bound) {
      vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, x.layout, 1, 1, &lists_set, 0, nullptr);
      lists_bound = true;
    }
    vk.vkCmdSetDepthCompareOp(cmd, compare_of(d.depth_compare));
    vk.vkCmdSetDepthWriteEnable(cmd, d.depth_write ? VK_TRUE : VK_FALSE);
    auto t = d.image != 0 ? x.textures.find(d.image) : x.textures.end();
    const bool textured = t != x.textures.end();
    // A draw without a known texture uses black_ under id 0, not under its own id. A set cached
    // under that id would otherwise still show black_ once the image arrives.
    VkDescriptorSet set = x.texture_set(textured ? d.image : 0, textured ? t->second : black_, x.sampler(d, anisotropy));
    if (set != bound_set) {
      vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, x.layout, 0, 1, &set, 0, nullptr);
      bound_set = set;
    }
    push.lod_bias = d.lod_bias;
    push.flags = flags_of(d);
    // The rank of the draw's first triangle in the whole scene: a first vertex of 30 gives 10.
    push.order = uint32_t(d.first) / 3;
    // List pipelines do not blend, so the codes travel here for the sort: source 4 and destination
    // 5 give 4 + 40 = 44.
    push.mode = uint32_t(d.src_blend & 7) | uint32_t(d.dst_blend & 7) << 3;
    vk.vkCmdPushConstants(cmd, x.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                          &push);
    // An empty draw skips only the drawing. It still reaches the test below, so a run that ends
    // with one is sorted too.
    if (d.count > 0) vk.vkCmdDraw(cmd, uint32_t(d.count), 1, uint32_t(d.first), 0);

    // A run ends at the last draw or before one that is not a list draw. Flags 0, 1, 1, 0, 1 give
    // a sort after the third draw and after the fifth.
    if (lists_bound && (n + 1 == count || !scene.draws[n + 1].list)) {
      // The run's lists sorted and blended over what is below them.
      vk.vkCmdEndRendering(cmd);
      c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                       VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_READ_BIT);
      // The sort writes list_image_ and also needs the colours already in it. An image cannot be
      // sampled while it is drawn into, so it reads them from a copy.
      copy_picture(cmd, list_image_, below_, VK_IMAGE_ASPECT_COLOR_BIT);
      c.image_barrier(cmd, below_, shader_read);
      c.image_barrier(cmd, heads_, heads_in_use);
      // Every run's sort reads the same three things: one set serves them all,
      // however many runs a scene has.
      if (!sort_set) {
        sort_set = c.frame_set(x.sort.set_layout);
        VkDescriptorBufferInfo node_info{x.nodes.buffer, 0, VK_WHOLE_SIZE};
        // The layouts are taken from the images, so the set must be written after the barriers
        // above have put them in place.
        VkDescriptorImageInfo heads_info{VK_NULL_HANDLE, heads_.view, heads_.layout};
        VkDescriptorImageInfo below_info{picture_sampler_, below_.view, below_.layout};
        VkWriteDescriptorSet writes[3];
        for (uint32_t b = 0; b < 3; ++b) {
          writes[b] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
          writes[b].dstSet = sort_set;
          writes[b].dstBinding = b;
          writes[b].descriptorCount = 1;
        }
        writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[0].pBufferInfo = &node_info;
        writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[1].pImageInfo = &heads_info;
        writes[2].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[2].pImageInfo = &below_info;
        vk.vkUpdateDescriptorSets(c.device, 3, writes, 0, nullptr);
      }
      c.begin_rendering(cmd, list_image_, {{0, 0}, {width, height}});
      vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, x.sort.pipeline);
      vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, x.sort.pipeline_layout, 0, 1, &sort_set, 0,
                                 nullptr);
      vk.vkCmdDraw(cmd, 3, 1, 0, 0);
      vk.vkCmdEndRendering(cmd);
      // Node indexes keep growing over the runs: the counter stays. The next
      // run writes nodes the sort has read.
      c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_READ_BIT,
                       VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
      // The heads are zeroed between runs; otherwise the next sort would find this run's nodes
      // again and blend them twice.
      c.image_barrier(cmd, heads_, heads_cleared);
      const VkClearColorValue zero{};
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vk.vkCmdClearColorImage(cmd, heads_.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
      c.image_barrier(cmd, heads_, heads_in_use);
      // Done after the last run too, which leaves an empty rendering open for the closing
      // vkCmdEndRendering to end.
      begin(false);
      // The sort bound its own pipeline and set, so what was remembered no longer holds. Clearing
      // lists_bound also stops ordinary draws that follow from starting another sort.
      bound = VK_NULL_HANDLE;
      bound_set = VK_NULL_HANDLE;
      lists_bound = false;
    }
  }
  vk.vkCmdEndRendering(cmd);

  if (lists) {
    // The count is written by fragment shaders, so the copy has to wait for them.
    c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                     VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    VkBufferCopy region{0, uint64_t(slot) * 4, 4};
    vk.vkCmdCopyBuffer(cmd, x.counter.buffer, x.read_back.buffer, 1, &region);
    // Makes the count visible to the CPU, which reads it when a later scene uses this slot to size
    // the node buffer.
    c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  }
  // Recorded after the rendering has ended, as a copy must be. Both images have the present scale,
  // which copy_picture() relies on.
  copy_picture(cmd, list_image_, window_, VK_IMAGE_ASPECT_COLOR_BIT);
}

}  // namespace vesk
