// The Vulkan picture filter's passes: modules read beside each pass's GLSL and
// reflected, a pipeline a pass, pictures sized by the output rectangle, and
// the values of each frame written into the stages' blocks.
#include "render/vulkan/filter_vk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/services.h"

namespace vesk {

namespace {

// Runs the window picture through a chain of shader passes and draws the result into the window
// image. The constructor builds one pipeline a pass with build_pass and clears ok at the first
// that cannot be built. Each frame, present fills orig from the window picture, then lets each
// pass sample the picture before it, or an earlier one by name, and draw a quad into its own
// picture, the last into the window image. Sizes, pictures and quads are remade only when the
// output size changes, and replaced pictures are destroyed through the context's defer.
int32_t address_mode_of(int32_t wrap) {
  switch (wrap) {
    case 1: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case 2: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case 3: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
}

// The target state for a picture about to be sampled by a fragment shader. Its layout has to agree
// with the one written into the descriptors in present.
constexpr vk::ImageState shader_read{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                     VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};

// Context::fail does not return, so code after a failed call is not reached and the handles used
// there are valid.
void fail_pass(VkResult r) { vk::Context::fail("a pass of a filter", r); }

}  // namespace

VkPictureFilter::VkPictureFilter(vk::Context& c, const FilterPreset& preset) : context(c) {
  orig.linear = true;
  VkFormatProperties fp{};
  c.vki.vkGetPhysicalDeviceFormatProperties(c.card, VK_FORMAT_R32G32B32A32_SFLOAT, &fp);
  constexpr VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                          VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  // All three features are needed together, since a float picture is drawn into by one pass and
  // may be sampled with linear filtering by the next. The choice is made before the passes are
  // built because their pipelines name the format.
  if ((fp.optimalTilingFeatures & needed) != needed) {
    std::fputs("filter: 32-bit floats cannot be filtered on this card: 16-bit floats instead\n", stderr);
    float_format = VK_FORMAT_R16G16B16A16_SFLOAT;
  }
  passes.resize(preset.passes.size());
  for (size_t n = 0; n < preset.passes.size(); ++n) {
    const FilterPass& from = preset.passes[n];
    Pass& p = passes[n];
    for (int a = 0; a < 2; ++a) {
      p.scale_type[a] = from.scale_type[a];
      p.scale[a] = from.scale[a];
    }
    // These settings belong to the picture the pass draws, so they decide how later passes sample
    // it, not how this pass samples its own input.
    p.picture.linear = from.filter_linear;
    p.picture.float_colours = from.float_framebuffer;
    p.picture.address_mode = address_mode_of(from.wrap);
    // Only the last pass draws to the window image, and it gets no picture of its own.
    p.to_window = n + 1 == preset.passes.size();
  }
  // Has to come before build_pass, which looks up the values of the specialisation constants here.
  parameters = preset.parameters;
  for (size_t n = 0; n < passes.size(); ++n)
    if (!build_pass(passes[n], preset.passes[n])) {
      // The object still counts as constructed after this return, so the destructor releases what
      // the earlier passes and the failed one had already made.
      ok = false;
      return;
    }
}

// Destroys everything at once rather than through defer, so the card must have finished with the
// frames that use this filter, and the context must still be alive. The null tests cover passes
// that were only partly built.
VkPictureFilter::~VkPictureFilter() {
  vk::Context& c = context;
  const vk::DeviceFunctions& vk = c.vkd;
  for (Pass& p : passes) {
    if (p.pipeline) vk.vkDestroyPipeline(c.device, p.pipeline, nullptr);
    if (p.pipeline_layout) vk.vkDestroyPipelineLayout(c.device, p.pipeline_layout, nullptr);
    if (p.set_layout) vk.vkDestroyDescriptorSetLayout(c.device, p.set_layout, nullptr);
    if (p.vertex) vk.vkDestroyShaderModule(c.device, p.vertex, nullptr);
    if (p.fragment) vk.vkDestroyShaderModule(c.device, p.fragment, nullptr);
    if (p.picture.image.image) c.destroy_image(p.picture.image);
  }
  if (orig.image.image) c.destroy_image(orig.image);
  for (auto& [key, s] : samplers) vk.vkDestroySampler(c.device, s, nullptr);
}

// Returns false for a missing or unusable module and for clashing bindings, while a failed Vulkan
// call ends in fail_pass. Each handle goes straight into the pass, so that an early return leaves
// nothing the destructor cannot find.
bool VkPictureFilter::build_pass(Pass& p, const FilterPass& from) {
  vk::Context& c = context;
  const vk::DeviceFunctions& vk = c.vkd;
  FilterStage stages[2];
  std::vector<uint32_t> words[2];
  const char* suffixes[2] = {".vert.spv", ".frag.spv"};
  for (int s = 0; s < 2; ++s) {
    // The suffix is added to the whole path: a pass at "a.glsl" reads "a.glsl.vert.spv" and
    // "a.glsl.frag.spv".
    std::optional<std::vector<uint8_t>> bytes = read_file((from.path + suffixes[s]).c_str());
    std::optional<FilterStage> stage;
    // A file that is missing, too short or rejected by the reflection leaves stage empty, and all
    // three end in the same message below.
    if (bytes && bytes->size() > 16) {
      words[s] = spirv_words(*bytes);
      stage = reflect_filter_stage(words[s]);
    }
    if (!stage) {
      std::fprintf(stderr, "ERROR: filter: no SPIR-V '%s%s' (made from its GLSL when Vesk is built)\n",
                   from.path.c_str(), suffixes[s]);
      return false;
    }
    stages[s] = std::move(*stage);
  }
  p.vertex_block = stages[0].block;
  p.fragment_block = stages[1].block;
  p.textures = stages[0].textures;
  // emplace leaves an existing entry alone, so a texture that both stages name stays one entry and
  // is not taken for two things at one binding.
  for (const auto& [name, binding] : stages[1].textures) p.textures.emplace(name, binding);
  for (int s = 0; s < 2; ++s) {
    VkShaderModuleCreateInfo info = vk::record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes, not in words.
    info.codeSize = words[s].size() * 4;
    info.pCode = words[s].data();
    if (VkResult r = vk.vkCreateShaderModule(c.device, &info, nullptr, s == 0 ? &p.vertex : &p.fragment))
      fail_pass(r);
  }

  // Checked before the set layout is made, because binding numbers within one layout have to be
  // distinct.
  if (std::optional<uint32_t> shared = shared_filter_binding(p.vertex_block, p.fragment_block, p.textures)) {
    std::fprintf(stderr, "ERROR: filter: '%s' has two things at binding %u\n", from.path.c_str(), *shared);
    return false;
  }
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // Each block is visible to its own stage only. The textures below go to both stages, since the
  // merged list no longer tells which stage named them.
  if (p.vertex_block.binding >= 0)
    bindings.push_back({uint32_t(p.vertex_block.binding), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                        VK_SHADER_STAGE_VERTEX_BIT, nullptr});
  if (p.fragment_block.binding >= 0)
    bindings.push_back({uint32_t(p.fragment_block.binding), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                        VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  for (const auto& [name, binding] : p.textures)
    bindings.push_back({binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  VkDescriptorSetLayoutCreateInfo set_info =
      vk::record<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = uint32_t(bindings.size());
  set_info.pBindings = bindings.data();
  if (VkResult r = vk.vkCreateDescriptorSetLayout(c.device, &set_info, nullptr, &p.set_layout)) fail_pass(r);
  VkPipelineLayoutCreateInfo layout_info =
      vk::record<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &p.set_layout;
  if (VkResult r = vk.vkCreatePipelineLayout(c.device, &layout_info, nullptr, &p.pipeline_layout)) fail_pass(r);

  // Parameters as specialisation constants, by name.
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<float> values;
  for (const FilterStage& s : stages)
    for (const auto& [name, constant] : s.constants) {
      const uint32_t id = constant;
      // Both stages share one table, and an id may stand in it only once. With ids 0 and 1 in the
      // vertex stage and 1 and 2 in the fragment stage, the entries are 0, 1 and 2 at byte offsets
      // 0, 4 and 8.
      if (std::any_of(entries.begin(), entries.end(), [&](const VkSpecializationMapEntry& e) { return e.constantID == id; }))
        continue;
      float value = 0.0f;
      // A constant that no parameter names is set to 0, replacing the default in the module. If a
      // name occurs twice, the last value counts.
      for (const FilterParameter& f : parameters)
        if (f.name == name) value = f.value;
      entries.push_back({id, uint32_t(4 * values.size()), 4});
      values.push_back(value);
    }
  // Filled in only after the loop, because growing the vectors could move the data these pointers
  // refer to. An id that one stage does not have is ignored by that stage.
  VkSpecializationInfo specialisation{uint32_t(entries.size()), entries.data(), values.size() * 4, values.data()};

  VkPipelineShaderStageCreateInfo shader_stages[2]{};
  for (int s = 0; s < 2; ++s) {
    shader_stages[s].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    shader_stages[s].stage = s == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    shader_stages[s].module = s == 0 ? p.vertex : p.fragment;
    shader_stages[s].pName = "main";
    shader_stages[s].pSpecializationInfo = &specialisation;
  }
  // One vertex is 16 bytes, matching the quads made in present: a position of two floats at offset
  // 0, then a texture coordinate of two floats at offset 8.
  VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
  std::vector<VkVertexInputAttributeDescription> attributes;
  const char* inputs[2] = {"VertexCoord", "TexCoord"};
  for (uint32_t i = 0; i < 2; ++i) {
    auto at = stages[0].inputs.find(inputs[i]);
    // An input the vertex module does not list gets no attribute, and the stride stays the same,
    // so the other one still reads from its proper offset.
    if (at != stages[0].inputs.end()) attributes.push_back({at->second, 0, VK_FORMAT_R32G32_SFLOAT, 8 * i});
  }
  VkPipelineVertexInputStateCreateInfo vertex_input =
      vk::record<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &binding;
  vertex_input.vertexAttributeDescriptionCount = uint32_t(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo assembly =
      vk::record<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo viewport =
      vk::record<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster =
      vk::record<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // The last pass draws through a viewport of negative height, which reverses the winding; with
  // culling on, its quad could vanish.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample =
      vk::record<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState attachment{};
  // Passes into a picture leave alpha unwritten; those pictures are cleared to an alpha of 1 when
  // made or resized. Only the window pass writes alpha.
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                              (p.to_window ? VK_COLOR_COMPONENT_A_BIT : 0);
  VkPipelineColorBlendStateCreateInfo blend =
      vk::record<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  // Kept out of the pipeline so that a change of output size needs no new one.
  const VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic =
      vk::record<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // Has to agree with the format of the image drawn into: make_picture makes the same choice from
  // float_colours, while the last pass stays at 8 bits whatever its preset says.
  const VkFormat format = !p.to_window && p.picture.float_colours ? float_format : VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo rendering =
      vk::record<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;
  VkGraphicsPipelineCreateInfo info = vk::record<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  // With dynamic rendering there is no render pass object, so the attachment format reaches the
  // pipeline through this chained record.
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = shader_stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = p.pipeline_layout;
  if (VkResult r = vk.vkCreateGraphicsPipelines(c.device, VK_NULL_HANDLE, 1, &info, nullptr, &p.pipeline))
    fail_pass(r);
  return true;
}

// Gives the picture a new image of this size, cleared to opaque black. It records into the current
// command buffer, so it must not be called between begin_rendering and vkCmdEndRendering.
void VkPictureFilter::make_picture(Picture& picture, uint32_t width, uint32_t height) {
  vk::Context& c = context;
  if (picture.image.image) {
    vk::Context* context_of = &c;
    // The image is copied by value because picture.image is overwritten just below. Destruction is
    // put off since commands already recorded or submitted may still use the old image.
    vk::Image old = picture.image;
    c.defer([context_of, old]() mutable { context_of->destroy_image(old); });
  }
  picture.image = c.make_image(picture.float_colours ? float_format : VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                               {}, false);
  // A new image has undefined contents, and passes draw only the out_w x out_h part of it. The
  // clear makes sure that sampling beyond that part finds black.
  c.clear_image(c.commands(), picture.image, {{0.0f, 0.0f, 0.0f, 1.0f}});
}

VkSampler VkPictureFilter::sampler(bool linear, int32_t address_mode) {
  // The reference is to the slot in the cache, which starts as null. Creating the sampler through
  // it below therefore stores it for later calls, and it lives until the destructor.
  VkSampler& s = samplers[{linear, address_mode}];
  if (s) return s;
  VkSamplerCreateInfo info = vk::record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = VkSamplerAddressMode(address_mode);
  info.maxAnisotropy = 1.0f;
  // Matters only for clamping to the border, the mode address_mode_of gives for wrap values other
  // than 1, 2 and 3.
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  if (VkResult r = context.vkd.vkCreateSampler(context.device, &info, nullptr, &s))
    vk::Context::fail("a sampler of a filter", r);
  return s;
}

// Records the whole chain into the current frame's commands and submits nothing itself. The
// rectangle x, y, width, height is where the result lands in the window image, whose own size is
// target_width x target_height. It needs a filter whose passes were all built.
void VkPictureFilter::present(vk::Image& window_picture, const vk::Pass& present_pass, VkSampler picture_sampler,
                              uint32_t scale, uint32_t frame, int32_t x, int32_t y, uint32_t width, uint32_t height,
                              uint32_t target_width, uint32_t target_height) {
  vk::Context& c = context;
  const vk::DeviceFunctions& vk = c.vkd;
  VkCommandBuffer cmd = c.commands();
  // Once orig has been made this no longer holds, so its image is kept across frames. The 640x480
  // picture fills only part of the 1024x512 texture, which is why used size and texture size are
  // carried separately throughout.
  if (orig_w != 640 || orig_h != 480) {
    orig_w = 640;
    orig_h = 480;
    orig.out_w = 640;
    orig.out_h = 480;
    orig.tex_w = 1024;
    orig.tex_h = 512;
    make_picture(orig, 1024, 512);
    // Makes the size test below fail, so that each pass is measured again from the new orig.
    output_w = output_h = 0;
  }

  // Each orig texel the mean of the s x s window picture pixels it covers.
  c.image_barrier(cmd, window_picture, shader_read);
  c.begin_rendering(cmd, orig.image, {{0, 0}, {640, 480}});
  vk::Image* input = &window_picture;
  c.bind_pass(cmd, present_pass, &input, 1, picture_sampler);
  // With a scale of 2, each orig texel stands for 2 x 2 window picture pixels, and the 640x480
  // area covers 1280x960 of them. The 20 bytes pushed are these five floats.
  const float push[5] = {0, 0, float(scale), float(scale), 0};
  vk.vkCmdPushConstants(cmd, present_pass.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 20, push);
  vk.vkCmdDraw(cmd, 3, 1, 0, 0);
  vk.vkCmdEndRendering(cmd);

  if (int32_t(width) != output_w || int32_t(height) != output_h) {
    output_w = int32_t(width);
    output_h = int32_t(height);
    const Picture* previous = &orig;
    // The order matters: a pass's size can depend on the size of the picture before it, which the
    // previous turn has just set.
    for (Pass& p : passes) {
      const float rect[2] = {float(width), float(height)}, source[2] = {previous->out_w, previous->out_h};
      float size[2];
      pass_output_size(p.scale_type, p.scale, rect, source, size);
      p.picture.out_w = size[0];
      p.picture.out_h = size[1];
      if (!p.to_window) {
        float tex_w = pass_texture_side(size[0]), tex_h = pass_texture_side(size[1]);
        // An image of the right size is kept, but it is still cleared: the used part may have
        // shrunk, and pixels of the old, larger one would otherwise remain beside it.
        if (p.picture.image.image && tex_w == p.picture.tex_w && tex_h == p.picture.tex_h) {
          c.clear_image(cmd, p.picture.image, {{0.0f, 0.0f, 0.0f, 1.0f}});
        } else {
          p.picture.tex_w = tex_w;
          p.picture.tex_h = tex_h;
          make_picture(p.picture, uint32_t(tex_w), uint32_t(tex_h));
        }
      }
      // The share of the previous texture that holds picture. For orig this is 640 / 1024 = 0.625
      // across and 480 / 512 = 0.9375 down, so the quad does not reach into the unused border.
      float u = previous->out_w / previous->tex_w, v = previous->out_h / previous->tex_h;
      // Four strip vertices of x, y, u, v. Clip y -1 goes with v 0, so a pass drawing into a
      // picture keeps the order of the rows.
      const float quad[16] = {-1, -1, 0, 0, -1, 1, 0, v, 1, -1, u, 0, 1, 1, u, v};
      std::memcpy(p.quad, quad, sizeof quad);
      previous = &p.picture;
    }
  }

  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Uniform buffer offsets have to be multiples of the card's limit. That limit is a power of two,
  // so the larger of the two satisfies both: a limit of 256 gives 256, a limit of 4 gives 16.
  const uint64_t alignment = std::max<uint64_t>(c.properties.limits.minUniformBufferOffsetAlignment, 16);
  Picture* previous = &orig;
  for (size_t n = 0; n < passes.size(); ++n) {
    Pass& p = passes[n];
    // The last pass always samples its input with linear filtering; the others follow the setting
    // of the picture they read.
    const bool input_linear = p.to_window || previous->linear;
    FilterBlock* blocks[2] = {&p.vertex_block, &p.fragment_block};
    std::vector<uint8_t> bytes[2];
    for (int s = 0; s < 2; ++s)
      if (blocks[s]->binding >= 0) bytes[s].assign(blocks[s]->size, 0);
    // Writes a value into each stage's block that has a member of that name; an unknown name is
    // skipped without a message. The end is added up in 64 bits so that it cannot wrap: in an
    // 80-byte block, a 64-byte matrix fits at offset 16 but is skipped at 32.
    auto put = [&](const std::string& name, const void* value, uint32_t size) {
      for (int s = 0; s < 2; ++s) {
        if (blocks[s]->binding < 0) continue;
        auto it = blocks[s]->members.find(name);
        if (it == blocks[s]->members.end() || uint64_t(it->second) + size > bytes[s].size()) continue;
        std::memcpy(&bytes[s][it->second], value, size);
      }
    };
    auto put2 = [&](const std::string& name, float a, float b) {
      const float v[2] = {a, b};
      put(name, v, 8);
    };
    put2("InputSize", previous->out_w, previous->out_h);
    put2("TextureSize", previous->tex_w, previous->tex_h);
    put2("OutputSize", float(width), float(height));
    const int32_t frame_count = int32_t(frame), direction = 1;
    put("FrameCount", &frame_count, 4);
    put("FrameDirection", &direction, 4);
    put("MVPMatrix", identity, 64);
    // Parameters that a shader declares as loose uniforms get their values here each frame, while
    // those declared as specialisation constants were fixed in build_pass.
    for (const FilterParameter& f : parameters) put(f.name, &f.value, 4);
    if (n > 0) {
      put2("OrigInputSize", 640, 480);
      put2("OrigTextureSize", 1024, 512);
      // The names count from 1: in the third pass, where n is 2, Pass1 and Pass2 are passes[0] and
      // passes[1], and Pass2 is also the direct input.
      for (size_t k = 1; k <= n; ++k) {
        const Picture& earlier = passes[k - 1].picture;
        put2("Pass" + std::to_string(k) + "TextureSize", earlier.tex_w, earlier.tex_h);
        put2("Pass" + std::to_string(k) + "InputSize", earlier.out_w, earlier.out_h);
      }
    }

    // A set of its own for each pass and frame, so writing it does not disturb sets that the card
    // may still be reading.
    VkDescriptorSet set = c.frame_set(p.set_layout);
    std::vector<VkWriteDescriptorSet> writes;
    VkDescriptorBufferInfo buffer_infos[2];
    std::vector<VkDescriptorImageInfo> image_infos;
    // The writes keep pointers into this vector until vkUpdateDescriptorSets. With room for each
    // texture set aside, push_back does not move the elements.
    image_infos.reserve(p.textures.size());
    for (int s = 0; s < 2; ++s) {
      if (blocks[s]->binding < 0) continue;
      // A block without members has size 0, but a descriptor may not cover an empty range, so 16
      // zeroed bytes are bound instead.
      const uint64_t size = std::max<uint64_t>(bytes[s].size(), 16);
      vk::Upload up = c.upload_space(size, alignment);
      std::memset(up.mapped, 0, size);
      std::memcpy(up.mapped, bytes[s].data(), bytes[s].size());
      buffer_infos[s] = {up.buffer, up.offset, size};
      VkWriteDescriptorSet w = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      w.dstSet = set;
      w.dstBinding = uint32_t(blocks[s]->binding);
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w.pBufferInfo = &buffer_infos[s];
      writes.push_back(w);
    }
    for (const auto& [name, binding] : p.textures) {
      // The default for any name not recognised below. In the first pass the previous picture is
      // orig itself, so OrigTexture needs no case there.
      Picture* picture = previous;
      bool linear = input_linear;
      if (name == "OrigTexture" && n > 0) {
        picture = &orig;
        linear = orig.linear;
      } else if (name.size() > 11 && name.compare(0, 4, "Pass") == 0 &&
                 name.compare(name.size() - 7, 7, "Texture") == 0) {
        // "Pass" and "Texture" take 11 characters together, so the length test leaves at least one
        // between them: "Pass2Texture" gives "2".
        const std::string digits = name.substr(4, name.size() - 11);
        // Fewer than nine digits keep stoul from overflowing and, with only digits let through,
        // from throwing.
        if (std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }) &&
            digits.size() < 9) {
          const size_t k = size_t(std::stoul(digits));
          // A number of 0 or above n keeps the previous picture, so a pass cannot sample the
          // picture it is drawing or one that comes later in the chain.
          if (k >= 1 && k <= n) {
            picture = &passes[k - 1].picture;
            // Number n is the direct input under another name, so it gets the same filtering,
            // including the last pass's forced linear one.
            linear = k == n ? input_linear : picture->linear;
          }
        }
      }
      // layout follows the commands recorded so far, so a second texture naming the same picture
      // needs no further barrier. This has to come before begin_rendering below, as layout changes
      // do not belong inside rendering.
      if (picture->image.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
        c.image_barrier(cmd, picture->image, shader_read);
      image_infos.push_back(
          {sampler(linear, picture->address_mode), picture->image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
      VkWriteDescriptorSet w = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      w.dstSet = set;
      w.dstBinding = binding;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w.pImageInfo = &image_infos.back();
      writes.push_back(w);
    }
    if (!writes.empty()) vk.vkUpdateDescriptorSets(c.device, uint32_t(writes.size()), writes.data(), 0, nullptr);
    // Four vertices of 16 bytes. They are copied anew each frame, since upload space is handed out
    // from the current frame's buffers.
    vk::Upload quad = c.upload_space(64, 16);
    std::memcpy(quad.mapped, p.quad, 64);

    if (p.to_window) {
      vk::Image& target = c.window_image(target_width, target_height);
      c.begin_rendering(cmd, target, {{x, y}, {width, height}});
      // Starts at the bottom edge and goes up, turning the picture over: with y 20 and height 960,
      // clip y -1 falls on 980 and 1 on 20. The first row of the input therefore lands at the
      // bottom of the rectangle.
      VkViewport turned{float(x), float(y) + float(height), float(width), -float(height), 0.0f, 1.0f};
      vk.vkCmdSetViewport(cmd, 0, 1, &turned);
    } else {
      // Only the used part is drawn, with any fraction of a pixel dropped; the rest of the texture
      // keeps its black.
      c.begin_rendering(cmd, p.picture.image, {{0, 0}, {uint32_t(p.picture.out_w), uint32_t(p.picture.out_h)}});
    }
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline_layout, 0, 1, &set, 0, nullptr);
    VkDeviceSize offset = quad.offset;
    vk.vkCmdBindVertexBuffers(cmd, 0, 1, &quad.buffer, &offset);
    vk.vkCmdDraw(cmd, 4, 1, 0, 0);
    vk.vkCmdEndRendering(cmd);
    // The picture just drawn becomes the next pass's input, and its layout is changed for sampling
    // when that pass writes its descriptors.
    previous = &p.picture;
  }
}

}  // namespace vesk
