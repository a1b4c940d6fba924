// The Vulkan drawing's life: what it makes at construction and gives back at
// destruction, the mesh pipelines specialised from a few modules, and the
// pipeline cache that carries them from run to run.
#include "render/vulkan/vk_drawing.h"

#include <cinttypes>
#include <cstring>

#include "common/services.h"
#include "render/program_list.h"
#include "render/vulkan/filter_vk.h"
#include "render/vulkan/mesh_pipelines.h"
#include "render/vulkan/scene_vk.h"
#include "shaders/spirv.h"

namespace vesk {

// The steps lean on one another: make_pools_and_layouts has to fill in the two set kinds before
// keep_set uses them, and the pipeline cache has to exist before a file can be merged with it. The
// clear of the black image is recorded in the context's current commands, ahead of whatever
// samples it later.
VkDrawing::VkDrawing(vk::Context& context) : context_(context) {
  vk::Context& c = context_;
  const vk::DeviceFunctions& vk = c.vkd;

  VkSamplerCreateInfo sampler = vk::record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (VkResult r = vk.vkCreateSampler(c.device, &sampler, nullptr, &picture_sampler_)) vk::Context::fail("a sampler", r);

  // Gives bindings 0 to count - 1, each one combined image and sampler for the fragment shader.
  auto samplers = [](uint32_t count) {
    std::vector<VkDescriptorSetLayoutBinding> b(count);
    for (uint32_t i = 0; i < count; ++i)
      b[i] = {i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    return b;
  };
  vk::make_pass(blend_pass_, c, spirv::picture_vert, spirv::blend_frag, samplers(2), 4,
                VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  vk::make_pass(compose_pass_, c, spirv::compose_vert, spirv::compose_frag, samplers(4), 64,
                VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
  vk::make_pass(present_pass_, c, spirv::picture_vert, spirv::present_frag, samplers(1), 20,
                VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);

  VkCommandBuffer cmd = c.commands();
  black_ = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                        {}, false);
  c.clear_image(cmd, black_, {{0.0f, 0.0f, 0.0f, 1.0f}});
  c.image_barrier(cmd, black_, shader_read);
  // Its size does not follow scale_, and its usage allows transfers alone, so it can be neither
  // sampled nor rendered to.
  staging_ = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 640, 480, 1,
                          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, {}, false);
  make_pictures();

  // Each index is a fixed role that make_mesh_pipeline relies on. Entries 2 and 4 stay null on
  // cards without the stages they need, so variants with collect or native_2d must not reach
  // pipeline making there; prepare_program turns them away.
  modules_[0] = make_module(spirv::mesh_vert);
  modules_[1] = make_module(spirv::mesh_frag);
  modules_[3] = make_module(spirv::mesh_frag_families);
  if (c.geometry_or_tessellation) {
    // The collecting shader reads gl_PrimitiveID, which SPIR-V permits under the geometry or the
    // tessellation capability. A card that has to use tessellation for this gets a converted
    // module.
    if (c.tessellation_for_geometry && !c.geometry_shaders)
      modules_[2] = make_module(vk::geometry_as_tessellation(spirv::mesh_frag_collect));
    else
      modules_[2] = make_module(spirv::mesh_frag_collect);
  }
  if (c.geometry_shaders) modules_[4] = make_module(spirv::mesh_geom);

  make_pools_and_layouts();

  black_set_ = keep_set(texture_kind_);
  default_sampler_set_ = keep_set(sampler_kind_);
  // Image and sampler live in separate sets so that either can be changed without the other, which
  // is why each info leaves the other's handle null. The layout named here has to be the one the
  // barrier above left the image in.
  VkDescriptorImageInfo black_info{VK_NULL_HANDLE, black_.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo sampler_info{picture_sampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkWriteDescriptorSet writes[2];
  for (int i = 0; i < 2; ++i) {
    writes[i] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].descriptorCount = 1;
  }
  writes[0].dstSet = black_set_.set;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  writes[0].pImageInfo = &black_info;
  writes[1].dstSet = default_sampler_set_.set;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  writes[1].pImageInfo = &sampler_info;
  vk.vkUpdateDescriptorSets(c.device, 2, writes, 0, nullptr);

  VkPipelineCacheCreateInfo cache = vk::record<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  if (VkResult r = vk.vkCreatePipelineCache(c.device, &cache, nullptr, &pipeline_cache_))
    vk::Context::fail("a pipeline cache", r);

  // These have to agree with what end_translucent writes: the nodes at 0, the heads at 1 and the
  // copy of the list image at 2.
  std::vector<VkDescriptorSetLayoutBinding> sort_bindings = {
      {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
  vk::make_pass(sort_pass_, c, spirv::picture_vert, spirv::sort_frag, sort_bindings, 0,
                VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);

  // A storage buffer must be bound at a multiple of the card's alignment, so the eight group
  // counts are spread out: an alignment of 64 makes a buffer of 512 bytes. The floor of 4 keeps
  // neighbouring words from overlapping.
  count_stride_ = std::max<uint64_t>(c.properties.limits.minStorageBufferOffsetAlignment, 4);
  counts_ = c.make_buffer(8 * count_stride_, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  // Three slots of eight words take 96 bytes, and the word after them belongs to count_fragments.
  // Zeroing makes a slot read before its first copy give 0.
  read_back_buffer_ = c.make_host_buffer(100, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  std::memset(read_back_buffer_.mapped, 0, 100);

  // The context keeps the address of the member, so the entry stays good when window_ is given
  // another image, but it has to be erased before the drawing goes. The number is the one
  // window_picture returns.
  c.pictures[1] = &window_;
}

// Vulkan wants the size in bytes although the code comes in words. The words are read during the
// call alone, so a temporary such as the converted collecting module will do.
VkShaderModule VkDrawing::make_module(std::span<const uint32_t> words) {
  VkShaderModuleCreateInfo info = vk::record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule m = VK_NULL_HANDLE;
  if (VkResult r = context_.vkd.vkCreateShaderModule(context_.device, &info, nullptr, &m))
    vk::Context::fail("a mesh shader", r);
  return m;
}

// Fills in the set kinds and the layouts that the mesh pipelines share. No pool is made here; the
// kinds leave with their pool lists still empty.
void VkDrawing::make_pools_and_layouts() {
  vk::Context& c = context_;
  auto layout = [&](const std::vector<VkDescriptorSetLayoutBinding>& bindings, const char* step) {
    VkDescriptorSetLayoutCreateInfo info =
        vk::record<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (VkResult r = c.vkd.vkCreateDescriptorSetLayout(c.device, &info, nullptr, &l)) vk::Context::fail(step, r);
    return l;
  };
  constexpr VkShaderStageFlags fragment = VK_SHADER_STAGE_FRAGMENT_BIT;
  list_layout_ = layout({{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | fragment, nullptr},
                         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
                         {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, fragment, nullptr}},
                        "the set of a list");
  texture_kind_.type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  texture_kind_.layout = layout({{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, fragment, nullptr}}, "a set layout");
  sampler_kind_.type = VK_DESCRIPTOR_TYPE_SAMPLER;
  sampler_kind_.layout = layout({{0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, fragment, nullptr}}, "a set layout");
  // Matches the six writes of collect_fragments: nodes, heads, count, solid depth and the two eye
  // images. A change to one needs the same change in the other and in the shader.
  fragments_layout_ = layout({{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, fragment, nullptr},
                              {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, fragment, nullptr},
                              {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, fragment, nullptr},
                              {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, fragment, nullptr},
                              {4, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, fragment, nullptr},
                              {5, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, fragment, nullptr}},
                             "the set of the translucent fragments");
  // The position in this array is the set number in the shaders: 0 list, 1 texture, 2 sampler, 3
  // fragments. Sharing one layout lets bound sets stay valid when a draw changes the mesh
  // pipeline.
  VkDescriptorSetLayout sets[4] = {list_layout_, texture_kind_.layout, sampler_kind_.layout, fragments_layout_};
  // Both stages see the same 56 bytes, the size of push_, which fits in the 128 bytes Vulkan
  // guarantees. Code that pushes them has to name both stages.
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | fragment, 0, 56};
  VkPipelineLayoutCreateInfo info = vk::record<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  info.setLayoutCount = 4;
  info.pSetLayouts = sets;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  if (VkResult r = c.vkd.vkCreatePipelineLayout(c.device, &info, nullptr, &mesh_layout_))
    vk::Context::fail("the layout of the meshes", r);
}

// The card has to be done with the drawing's objects before they are destroyed, hence the drain at
// the start. The context's pointer to window_ goes before the pictures do, and the pipeline cache
// is saved while its handle is still alive.
VkDrawing::~VkDrawing() {
  vk::Context& c = context_;
  const vk::DeviceFunctions& vk = c.vkd;
  c.drain();
  pmx_.reset();
  filter_.reset();
  c.pictures.erase(1);
  destroy_pictures(true);
  c.drain();

  // A run that compiled nothing has nothing to add to the file: with 300 pipelines read back and 0
  // compiled, it is left alone.
  if (!cache_path_.empty() && compiled_ != 0) {
    // Merges the file as it stands now, so that pipelines another process saved since
    // set_cache_folder are not lost when the file is overwritten.
    load_pipeline_cache(cache_path_);
    size_t size = 0;
    std::vector<uint8_t> data;
    // The first call asks for the size and the second fetches the data, setting size to the bytes
    // really written, hence the second resize. A failure here skips the saving and lets the
    // destruction go on.
    if (vk.vkGetPipelineCacheData(c.device, pipeline_cache_, &size, nullptr) == VK_SUCCESS && size != 0) {
      data.resize(size);
      if (vk.vkGetPipelineCacheData(c.device, pipeline_cache_, &size, data.data()) == VK_SUCCESS) {
        data.resize(size);
        if (write_file(cache_path_, data.data(), data.size())) {
          // Takes the bare file name off the path: with a folder name of five characters it starts
          // at character 6, past the slash. Stale files are dealt with after a successful write,
          // so a failed write does not cost the older caches.
          std::string own = cache_path_.substr(cache_folder_.size() + 1);
          vk::remove_stale_pipeline_caches(cache_folder_, cache_prefix_, own);
        }
      }
    }
  }

  for (auto& [key, pipeline] : pipelines_) vk.vkDestroyPipeline(c.device, pipeline, nullptr);
  vk.vkDestroyPipelineCache(c.device, pipeline_cache_, nullptr);
  for (auto& [number, t] : textures_) c.destroy_image(t.image);
  for (auto& [number, s] : samplers_) vk.vkDestroySampler(c.device, s.sampler, nullptr);
  // Destroying a pool frees the sets in it, so the sets of the textures and samplers, black_set_
  // and default_sampler_set_ need no free_set here.
  for (SetKind* kind : {&texture_kind_, &sampler_kind_}) {
    for (VkDescriptorPool p : kind->pools) vk.vkDestroyDescriptorPool(c.device, p, nullptr);
    vk.vkDestroyDescriptorSetLayout(c.device, kind->layout, nullptr);
  }
  vk.vkDestroyPipelineLayout(c.device, mesh_layout_, nullptr);
  vk.vkDestroyDescriptorSetLayout(c.device, list_layout_, nullptr);
  vk.vkDestroyDescriptorSetLayout(c.device, fragments_layout_, nullptr);
  for (VkShaderModule m : modules_)
    if (m) vk.vkDestroyShaderModule(c.device, m, nullptr);
  c.destroy_buffer(nodes_);
  c.destroy_buffer(counts_);
  c.destroy_buffer(read_back_buffer_);
  for (vk::Pass* p : {&sort_pass_, &blend_pass_, &compose_pass_, &present_pass_}) {
    vk.vkDestroyPipeline(c.device, p->pipeline, nullptr);
    vk.vkDestroyPipelineLayout(c.device, p->pipeline_layout, nullptr);
    vk.vkDestroyDescriptorSetLayout(c.device, p->set_layout, nullptr);
  }
  if (stamps_) vk.vkDestroyQueryPool(c.device, stamps_, nullptr);
  c.destroy_image(staging_);
  c.destroy_image(black_);
  for (vk::Image& l : layers_)
    if (l.image) c.destroy_image(l);
  vk.vkDestroySampler(c.device, picture_sampler_, nullptr);

  if (list_file_) std::fclose(list_file_);
  if (pmx_list_file_) std::fclose(pmx_list_file_);
}

// With an empty folder the path stays empty, and the destructor then saves nothing. The file name
// joins a prefix made from the card's vendor and device with a hash of shader modules, so a change
// in one of those modules leads to another file.
void VkDrawing::set_cache_folder(const std::string& folder) {
  if (folder.empty()) return;
  uint64_t hash = vk::modules_hash({spirv::mesh_vert, spirv::mesh_frag, spirv::mesh_geom, spirv::mesh_frag_families});
  cache_folder_ = folder;
  cache_prefix_ = vk::pipeline_cache_prefix(context_.properties.vendorID, context_.properties.deviceID);
  cache_path_ = folder + "/" + vk::pipeline_cache_name(cache_prefix_, hash);
  load_pipeline_cache(cache_path_);
}

// A file that is absent, does not fit the card or is refused by the driver is passed over, and the
// present cache stays in use. Called when the folder is set and again before saving.
void VkDrawing::load_pipeline_cache(const std::string& path) {
  vk::Context& c = context_;
  auto bytes = read_file(path.c_str());
  if (!bytes) return;
  if (!vk::pipeline_cache_fits(*bytes, c.properties)) return;
  VkPipelineCacheCreateInfo info = vk::record<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  info.initialDataSize = bytes->size();
  info.pInitialData = bytes->data();
  VkPipelineCache loaded = VK_NULL_HANDLE;
  if (c.vkd.vkCreatePipelineCache(c.device, &info, nullptr, &loaded) != VK_SUCCESS) return;
  // The present cache is merged into the loaded one, which then takes its place. Pipelines already
  // made do not depend on the cache they came from, so the old one can be destroyed at once.
  if (VkResult r = c.vkd.vkMergePipelineCaches(c.device, loaded, 1, &pipeline_cache_))
    vk::Context::fail("a pipeline cache", r);
  c.vkd.vkDestroyPipelineCache(c.device, pipeline_cache_, nullptr);
  pipeline_cache_ = loaded;
}

// Changes lists by closing the former file first; the destructor closes the last one.
void VkDrawing::open_program_list(const std::string& path) {
  if (list_file_) std::fclose(list_file_);
  list_file_ = open_program_list_file(path);
}

// Makes a pipeline ahead of its first draw. Keys that do not decode, that need stages the card
// lacks, or whose variant is already known are skipped. While preparing_ is set,
// make_mesh_pipeline does not write the key to the program list.
void VkDrawing::prepare_program(uint64_t key) {
  auto variant = MeshVariant::from_key(key);
  if (!variant) return;
  if (variant->collect && !context_.geometry_or_tessellation) return;
  if (variant->native_2d && !context_.geometry_shaders) return;
  if (known_keys_.count(key)) return;
  preparing_ = true;
  // A key says nothing of the blend index, so one is picked: 1 for a variant with has_cue,
  // otherwise 0. The variant's pipelines for other blends are made when a draw asks for them.
  mesh_pipeline(*variant, variant->has_cue ? 1 : 0);
  preparing_ = false;
}

// Collecting pipelines write no colour, so their blend makes no difference; forcing it to 0 lets
// one pipeline serve them all instead of one per blend.
VkPipeline VkDrawing::mesh_pipeline(const MeshVariant& variant, uint8_t blend_index) {
  if (variant.collect) blend_index = 0;
  uint64_t variant_key = variant.key();
  uint64_t pipeline_key = vk::mesh_pipeline_key(variant_key, blend_index, variant.collect);
  auto it = pipelines_.find(pipeline_key);
  if (it != pipelines_.end()) return it->second;
  return make_mesh_pipeline(variant, blend_index, variant_key, pipeline_key);
}

VkPipeline VkDrawing::make_mesh_pipeline(const MeshVariant& variant, uint8_t blend_index, uint64_t variant_key,
                                         uint64_t pipeline_key) {
  vk::Context& c = context_;
  // Constant i is four bytes at offset 4 * i, so constant 5 is read from byte 20. Vertex and
  // fragment stages get the same block, and Vulkan ignores entries whose number a module does not
  // declare.
  std::array<uint32_t, 22> constants = vk::mesh_specialisation(variant, c.depth_clip_control);
  VkSpecializationMapEntry entries[22];
  for (uint32_t i = 0; i < 22; ++i) entries[i] = {i, 4 * i, 4};
  VkSpecializationInfo specialisation{22, entries, sizeof constants, constants.data()};

  VkPipelineShaderStageCreateInfo stages[3]{};
  // Collect is tested first, so a variant with both collect and families gets the collecting
  // module.
  VkShaderModule fragment = variant.collect ? modules_[2] : variant.families ? modules_[3] : modules_[1];
  const VkShaderStageFlagBits stage_bits[3] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                               VK_SHADER_STAGE_GEOMETRY_BIT};
  const VkShaderModule stage_modules[3] = {modules_[0], fragment, modules_[4]};
  // Geometry stands last in the arrays, so leaving it out is just a count of 2. It gets no
  // specialisation.
  uint32_t stage_count = variant.native_2d ? 3 : 2;
  for (uint32_t i = 0; i < stage_count; ++i) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = stage_bits[i];
    stages[i].module = stage_modules[i];
    stages[i].pName = "main";
    stages[i].pSpecializationInfo = i < 2 ? &specialisation : nullptr;
  }

  // The offsets have to follow the vertex layout, 56 bytes each. Attributes 7 and 8 read single
  // bytes that are also the fourth components of attributes 2 and 5: 12 + 3 = 15 and 52 + 3 = 55.
  VkVertexInputBindingDescription binding{0, 56, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription attributes[9] = {
      {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},  {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 16},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, 12},   {3, 0, VK_FORMAT_R32G32B32_SFLOAT, 28},
      {4, 0, VK_FORMAT_R8G8B8A8_UNORM, 48},   {5, 0, VK_FORMAT_R8G8B8A8_UNORM, 52},
      {6, 0, VK_FORMAT_R32G32_SFLOAT, 40},    {7, 0, VK_FORMAT_R8_UNORM, 15},
      {8, 0, VK_FORMAT_R8_UNORM, 55}};
  VkPipelineVertexInputStateCreateInfo vertex_input =
      vk::record<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &binding;
  vertex_input.vertexAttributeDescriptionCount = 9;
  vertex_input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly =
      vk::record<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportDepthClipControlCreateInfoEXT clip_control =
      vk::record<VkPipelineViewportDepthClipControlCreateInfoEXT>(
          VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT);
  // Sets clip-space depth from -w to w instead of Vulkan's 0 to w. The structure is chained in
  // when the card supports it, and the same flag goes to mesh_specialisation, so shaders and
  // clipping must follow one decision.
  clip_control.negativeOneToOne = VK_TRUE;
  VkPipelineViewportStateCreateInfo viewport =
      vk::record<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  if (c.depth_clip_control) viewport.pNext = &clip_control;
  VkPipelineRasterizationStateCreateInfo raster =
      vk::record<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Cull mode, front face and the depth settings are among the dynamic states below, so the values
  // given here are ignored and the command buffer has to set them before drawing.
  raster.cullMode = VK_CULL_MODE_BACK_BIT;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample =
      vk::record<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo depth =
      vk::record<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  depth.depthTestEnable = VK_TRUE;
  depth.depthWriteEnable = VK_TRUE;
  depth.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;

  VkPipelineColorBlendAttachmentState attachments[2] = {vk::mesh_blend(blend_index), {}};
  if (variant.collect) attachments[0].colorWriteMask = 0;
  // The second target has blending off, so new values replace old ones, and the mask covers the
  // two channels its format has.
  attachments[1].srcColorBlendFactor = attachments[1].srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  attachments[1].dstColorBlendFactor = attachments[1].dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  attachments[1].colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT;
  // Without the independent blend feature Vulkan requires identical blend states on the
  // attachments, so the second has to take over the first one's.
  if (!c.independent_blend) attachments[1] = attachments[0];
  VkPipelineColorBlendStateCreateInfo blend =
      vk::record<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = variant.families ? 2 : 1;
  blend.pAttachments = attachments;
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT,          VK_DYNAMIC_STATE_SCISSOR,
                                           VK_DYNAMIC_STATE_CULL_MODE,         VK_DYNAMIC_STATE_FRONT_FACE,
                                           VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
                                           VK_DYNAMIC_STATE_DEPTH_COMPARE_OP};
  VkPipelineDynamicStateCreateInfo dynamic =
      vk::record<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 7;
  dynamic.pDynamicStates = dynamic_states;
  // Dynamic rendering has no render pass to supply formats, so they are declared here and have to
  // match the images drawn on. The attachment count has to equal the one in the blend state.
  const VkFormat formats[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32G32_SFLOAT};
  VkPipelineRenderingCreateInfo rendering =
      vk::record<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = variant.families ? 2 : 1;
  rendering.pColorAttachmentFormats = formats;
  rendering.depthAttachmentFormat = c.depth_format;

  VkGraphicsPipelineCreateInfo info = vk::record<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = stage_count;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = mesh_layout_;
  VkPipeline pipeline = make_counted_pipeline(info, rendering, "a mesh pipeline");
  pipelines_[pipeline_key] = pipeline;
  // The insert stands first so that the variant becomes known even while preparing or with no list
  // open. It succeeds once per variant, so a second blend of it adds no line. Key 0x2a is written
  // as 000000000000002a, and the flush keeps it if the program ends abruptly.
  if (known_keys_.insert(variant_key).second && !preparing_ && list_file_) {
    std::fprintf(list_file_, "%016" PRIx64 "\n", variant_key);
    std::fflush(list_file_);
  }
  return pipeline;
}

// The info must already chain rendering, and may have at most three stages, the size of
// stage_feedback. The feedback is hung on rendering for this one call and taken off again, because
// it lives on this function's stack.
VkPipeline VkDrawing::make_counted_pipeline(VkGraphicsPipelineCreateInfo& info,
                                            VkPipelineRenderingCreateInfo& rendering, const char* what) {
  vk::Context& c = context_;
  VkPipelineCreationFeedback feedback{}, stage_feedback[3]{};
  VkPipelineCreationFeedbackCreateInfo feedback_info =
      vk::record<VkPipelineCreationFeedbackCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO);
  feedback_info.pPipelineCreationFeedback = &feedback;
  feedback_info.pipelineStageCreationFeedbackCount = info.stageCount;
  feedback_info.pPipelineStageCreationFeedbacks = stage_feedback;
  const void* next = rendering.pNext;
  if (c.pipeline_creation_feedback) rendering.pNext = &feedback_info;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkResult r = c.vkd.vkCreateGraphicsPipelines(c.device, pipeline_cache_, 1, &info, nullptr, &pipeline);
  rendering.pNext = next;
  if (r) vk::Context::fail(what, r);
  constexpr VkPipelineCreationFeedbackFlags hit =
      VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT | VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
  // Both bits are needed: feedback that is valid but reports no cache hit counts as compiled.
  // Without the feature each pipeline counts as compiled, which also makes the destructor save the
  // cache.
  if (c.pipeline_creation_feedback && (feedback.flags & hit) == hit)
    ++read_back_;
  else
    ++compiled_;
  return pipeline;
}

}  // namespace vesk
