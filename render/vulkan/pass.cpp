// Full-picture passes: one set layout, one pipeline layout, one pipeline that
// draws corners made from the vertex index into one R8G8B8A8 picture.
#include "render/vulkan/context.h"

namespace vesk::vk {

// Builds the layouts before the pipeline that refers to them. The reset of out destroys nothing,
// so a pass it already held must be released first. The finished pass is meant to be drawn inside
// begin_rendering, which supplies the viewport and scissor it leaves open.
void make_pass(Pass& out, Context& c, std::span<const uint32_t> vertex, std::span<const uint32_t> fragment,
               const std::vector<VkDescriptorSetLayoutBinding>& bindings, uint32_t push_size,
               VkPrimitiveTopology topology) {
  out = Pass{};
  const DeviceFunctions& vk = c.vkd;
  VkDescriptorSetLayoutCreateInfo set_info = record<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = uint32_t(bindings.size());
  set_info.pBindings = bindings.data();
  if (VkResult r = vk.vkCreateDescriptorSetLayout(c.device, &set_info, nullptr, &out.set_layout))
    Context::fail("the images of a pass", r);

  // Push constants reach the fragment stage alone, so vkCmdPushConstants must name exactly that
  // stage. Vulkan wants the size to be a multiple of 4.
  VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_size};
  VkPipelineLayoutCreateInfo layout_info = record<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &out.set_layout;
  // A range of size zero is not valid in Vulkan, so a pass without push constants declares no
  // range.
  layout_info.pushConstantRangeCount = push_size ? 1 : 0;
  layout_info.pPushConstantRanges = push_size ? &push : nullptr;
  if (VkResult r = vk.vkCreatePipelineLayout(c.device, &layout_info, nullptr, &out.pipeline_layout))
    Context::fail("the layout of a pass", r);

  VkShaderModule modules[2] = {};
  std::span<const uint32_t> words[2] = {vertex, fragment};
  for (int i = 0; i < 2; ++i) {
    VkShaderModuleCreateInfo info = record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // codeSize counts bytes while the spans hold 32-bit words: a module of 100 words gives 400.
    info.codeSize = words[i].size_bytes();
    info.pCode = words[i].data();
    if (VkResult r = vk.vkCreateShaderModule(c.device, &info, nullptr, &modules[i])) Context::fail("a shader", r);
  }

  VkPipelineShaderStageCreateInfo stages[2]{};
  for (int i = 0; i < 2; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = modules[i];
    // Both modules must have an entry point called main.
    stages[i].pName = "main";
  }
  // No vertex buffers are described, since the vertex shader derives its corners from the vertex
  // index. The topology and the vertex count of the draw must agree with that shader.
  VkPipelineVertexInputStateCreateInfo vertex_input = record<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  VkPipelineInputAssemblyStateCreateInfo assembly = record<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = topology;
  VkPipelineViewportStateCreateInfo viewport = record<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are fixed here; the rectangles are dynamic, so one pipeline serves pictures of
  // any size.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster = record<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Without culling, the winding of the generated corners doesn't matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // Vulkan requires a valid line width even for filled triangles unless it is dynamic, and 1.0 is
  // valid without the wide lines feature.
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = record<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Blending stays off, so the shader's output replaces the pixel. The write mask must be set,
  // because a zero mask would write no channel.
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend = record<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  // Both states must be set in the command buffer before the first draw.
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic = record<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // The format must equal that of the view being drawn into; window_image creates its image in the
  // same one.
  const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo rendering = record<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;

  VkGraphicsPipelineCreateInfo info = record<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  // With dynamic rendering the attachment formats come through this chain instead of a render
  // pass. No depth format is named, so no depth state is needed.
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = out.pipeline_layout;
  if (VkResult r = vk.vkCreateGraphicsPipelines(c.device, VK_NULL_HANDLE, 1, &info, nullptr, &out.pipeline))
    Context::fail("a pipeline", r);
  // The pipeline keeps what it needs from the modules, so they can go once it has been created,
  // but not before.
  for (VkShaderModule m : modules) vk.vkDestroyShaderModule(c.device, m, nullptr);
}

}  // namespace vesk::vk
