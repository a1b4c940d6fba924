// Textures and samplers under numbers of their own, each with a descriptor
// set kept across frames; GPU time stamps from one query pool. Nothing a
// submitted frame may still use is destroyed before that frame is done.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/vulkan/vk_drawing.h"

namespace vesk {

// Hands out one descriptor set for the given kind, returned with the pool it came from because
// free_set needs both. It tries the newest pool, then the older ones, and makes another pool only
// when none of them yields a set. The caller still has to write the descriptor.
VkDrawing::KeptSet VkDrawing::keep_set(SetKind& kind) {
  vk::Context& c = context_;
  VkDescriptorSetAllocateInfo info = vk::record<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorSetCount = 1;
  info.pSetLayouts = &kind.layout;
  // A pool holds 1024 sets: some drivers hand out more than a pool was made
  // for rather than fail, so the drawing counts them itself.
  auto from = [&](VkDescriptorPool pool) {
    // A pool not yet in pool_sets_ counts as 0 here, since operator[] adds it. A full pool and a
    // failed allocation both give a null handle, so the search simply moves on to the next pool.
    if (pool_sets_[pool] >= 1024) return VkDescriptorSet(VK_NULL_HANDLE);
    info.descriptorPool = pool;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (c.vkd.vkAllocateDescriptorSets(c.device, &info, &set) != VK_SUCCESS) return VkDescriptorSet(VK_NULL_HANDLE);
    ++pool_sets_[pool];
    return set;
  };
  // The last pool first: the earlier ones are likely full.
  if (!kind.pools.empty()) {
    if (VkDescriptorSet set = from(kind.pools.back())) return {kind.pools.back(), set};
    // Older pools regain room as free_set returns sets to them. The bound i + 1 leaves out the
    // last pool, which was just tried.
    for (size_t i = 0; i + 1 < kind.pools.size(); ++i)
      if (VkDescriptorSet set = from(kind.pools[i])) return {kind.pools[i], set};
  }
  // Each set is budgeted one descriptor of the kind's type, so 1024 descriptors match maxSets and
  // the limit tested in the lambda above. Change the three together.
  VkDescriptorPoolSize size{kind.type, 1024};
  VkDescriptorPoolCreateInfo pool_info = vk::record<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // Vulkan allows vkFreeDescriptorSets only on pools made with this flag, and free_set depends on
  // it.
  pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool_info.maxSets = 1024;
  pool_info.poolSizeCount = 1;
  pool_info.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (VkResult r = c.vkd.vkCreateDescriptorPool(c.device, &pool_info, nullptr, &pool))
    vk::Context::fail("a descriptor pool", r);
  kind.pools.push_back(pool);
  info.descriptorPool = pool;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = c.vkd.vkAllocateDescriptorSets(c.device, &info, &set)) vk::Context::fail("a descriptor set", r);
  pool_sets_[pool] = 1;
  return {pool, set};
}

void VkDrawing::free_set(const KeptSet& kept) {
  // The set is freed and the pool's count lowered in the same deferred step, so a set that a frame
  // may still read keeps occupying its place until then. kept is captured by value because callers
  // erase their map entry right after.
  context_.defer([this, kept] {
    context_.vkd.vkFreeDescriptorSets(context_.device, kept.pool, 1, &kept.set);
    --pool_sets_[kept.pool];
  });
}

// Packs all levels into one piece of upload memory, records the copy into the frame's upload
// commands and registers the image with its own descriptor set. Level 0 gives the image size, and
// levels[i] becomes mip i. With a count of 0 nothing is made and 0 is returned.
HostTexture VkDrawing::make_texture(TextureTexels texels, const TextureLevel* levels, uint32_t count) {
  if (count == 0) return 0;
  vk::Context& c = context_;
  std::vector<uint64_t> offsets(count);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Each level starts at a multiple of 16 bytes. Levels of 8x8, 4x4, 2x2 and 1x1 take 128, 32, 8
    // and 2 bytes and land at 0, 128, 160 and 176: the last moves up from 168.
    total = (total + 15) / 16 * 16;
    offsets[i] = total;
    total += uint64_t(levels[i].width) * levels[i].height * 2;
  }
  vk::Upload space = c.upload_space(std::max<uint64_t>(total, 1), 16);
  for (uint32_t i = 0; i < count; ++i) {
    const TextureLevel& l = levels[i];
    uint8_t* to = static_cast<uint8_t*>(space.mapped) + offsets[i];
    for (uint32_t r = 0; r < l.height; ++r)
      std::memcpy(to + size_t(r) * l.width * 2, l.texels + (size_t(l.y) + r) * l.row_length + l.x, size_t(l.width) * 2);
  }

  constexpr VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G, B = VK_COMPONENT_SWIZZLE_B,
                                A = VK_COMPONENT_SWIZZLE_A;
  VkFormat format;
  VkComponentMapping mapping;
  switch (texels) {
    case TextureTexels::abgr1555:
      format = VK_FORMAT_A1R5G5B5_UNORM_PACK16;
      // The texel has red in its low five bits, where this format keeps blue, so the view swaps
      // the two.
      mapping = {B, G, R, A};
      break;
    case TextureTexels::abgr4444:
      format = VK_FORMAT_B4G4R4A4_UNORM_PACK16;
      // The format's fields from the top bits down are B, G, R, A, while the texel holds alpha,
      // blue, green, red. For 0xF00A the format's A reads 10, which the view delivers as red, and
      // its B reads 15, delivered as alpha.
      mapping = {A, R, G, B};
      break;
    default:
      format = VK_FORMAT_R8G8_UNORM;
      // Two bytes a texel: the first is spread over red, green and blue, the second becomes alpha.
      mapping = {R, R, R, G};
      break;
  }
  vk::Image image = c.make_image(format, levels[0].width, levels[0].height, count,
                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, mapping, true);

  // Called for its effect alone, before the frame is fetched; the returned command buffer is not
  // used here.
  c.commands();
  vk::Frame& f = c.frame();
  // Textures made in the same frame share one recording, begun by the first of them.
  if (!f.upload_recording) {
    VkCommandBufferBeginInfo begin = vk::record<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (VkResult r = c.vkd.vkBeginCommandBuffer(f.upload_commands, &begin)) vk::Context::fail("a command buffer", r);
    f.upload_recording = true;
  }
  VkCommandBuffer cmd = f.upload_commands;
  VkImageMemoryBarrier2 barrier = vk::record<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
  barrier.srcAccessMask = VK_ACCESS_2_NONE;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  // The image is new, so its old contents may be discarded and there is nothing earlier to wait
  // for. The barrier covers all count levels.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, count, 0, 1};
  VkDependencyInfo dependency = vk::record<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  c.vkd.vkCmdPipelineBarrier2(cmd, &dependency);
  // The zeroed bufferRowLength and bufferImageHeight tell Vulkan that the texels are tightly
  // packed.
  texture_regions_.assign(count, VkBufferImageCopy{});
  for (uint32_t i = 0; i < count; ++i) {
    VkBufferImageCopy& region = texture_regions_[i];
    region.bufferOffset = space.offset + offsets[i];
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
    region.imageExtent = {levels[i].width, levels[i].height, 1};
  }
  c.vkd.vkCmdCopyBufferToImage(cmd, space.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count,
                               texture_regions_.data());
  // dependency still points at this barrier, so changing its fields is enough for the second call.
  // It makes the copy visible to fragment shaders only; sampling in another stage would need that
  // stage added.
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  c.vkd.vkCmdPipelineBarrier2(cmd, &dependency);
  image.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

  KeptSet set = keep_set(texture_kind_);
  VkDescriptorImageInfo info{VK_NULL_HANDLE, image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set.set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  write.pImageInfo = &info;
  c.vkd.vkUpdateDescriptorSets(c.device, 1, &write, 0, nullptr);
  HostTexture number = next_texture_++;
  textures_[number] = {image, set};
  return number;
}

// Unknown numbers are skipped, and so is a repeated one, since its entry is already erased. The
// number is gone at once, while the set and image live on until the deferred calls run.
void VkDrawing::forget_textures(std::span<const HostTexture> numbers) {
  for (HostTexture t : numbers) {
    auto it = textures_.find(t);
    if (it == textures_.end()) continue;
    free_set(it->second.set);
    vk::Context* c = &context_;
    vk::Image image = it->second.image;
    context_.defer([c, image]() mutable { c->destroy_image(image); });
    textures_.erase(it);
  }
}

HostSampler VkDrawing::make_sampler(const Sampling& sampling, uint32_t anisotropy) {
  vk::Context& c = context_;
  VkSamplerCreateInfo info = vk::record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  bool linear = sampling.filter != 0;
  info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = sampling.filter == 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Filter 2 blends between mip levels with practically no upper limit. For 0 and 1 the cap of
  // 0.25 with nearest mip selection rounds to level 0, so smaller levels are never sampled.
  info.maxLod = sampling.filter == 2 ? 1000.0f : 0.25f;
  auto address = [](uint8_t wrap) {
    return wrap == 1   ? VK_SAMPLER_ADDRESS_MODE_REPEAT
           : wrap == 2 ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                       : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  };
  info.addressModeU = address(sampling.wrap_u);
  info.addressModeV = address(sampling.wrap_v);
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  float most_bias = c.properties.limits.maxSamplerLodBias;
  // Vulkan rejects a bias beyond the device limit: with a limit of 15, a bias of -20 becomes -15.
  info.mipLodBias = std::clamp(sampling.lod_bias, -most_bias, most_bias);
  info.minLod = 0.0f;
  // A request of 16 on a device that allows 8 gives 8; a request of 0 or 1 leaves anisotropy off.
  if (anisotropy > 1 && c.max_anisotropy > 1.0f) {
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = std::min(float(anisotropy), c.max_anisotropy);
  }
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  VkSampler sampler = VK_NULL_HANDLE;
  if (VkResult r = c.vkd.vkCreateSampler(c.device, &info, nullptr, &sampler)) vk::Context::fail("a sampler", r);
  last_sampler_info_ = info;
  last_sampler_info_.pNext = nullptr;

  KeptSet set = keep_set(sampler_kind_);
  VkDescriptorImageInfo image{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  VkWriteDescriptorSet write = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set.set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
  write.pImageInfo = &image;
  c.vkd.vkUpdateDescriptorSets(c.device, 1, &write, 0, nullptr);
  HostSampler number = next_sampler_++;
  samplers_[number] = {sampler, set};
  return number;
}

void VkDrawing::forget_sampler(HostSampler number) {
  auto it = samplers_.find(number);
  if (it == samplers_.end()) return;
  free_set(it->second.set);
  vk::Context* c = &context_;
  VkSampler sampler = it->second.sampler;
  context_.defer([c, sampler] { c->vkd.vkDestroySampler(c->device, sampler, nullptr); });
  samplers_.erase(it);
}

// Ask this before make_stamp, which resets its queries from the host and so needs the host query
// reset feature.
bool VkDrawing::has_stamps() { return context_.timestamp_bits != 0 && context_.host_query_reset; }

uint32_t VkDrawing::make_stamp() {
  vk::Context& c = context_;
  if (!stamps_) {
    VkQueryPoolCreateInfo info = vk::record<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 4096;
    if (VkResult r = c.vkd.vkCreateQueryPool(c.device, &info, nullptr, &stamps_)) vk::Context::fail("the stamps", r);
    c.vkd.vkResetQueryPool(c.device, stamps_, 0, 4096);
    free_stamps_.resize(4096);
    // Filled in descending order so that taking from the back hands out query 0 first.
    for (uint32_t i = 0; i < 4096; ++i) free_stamps_[i] = 4095 - i;
  }
  // With all 4096 queries in use the result is 0, which the other stamp methods treat as no stamp.
  // Real stamps are the query index plus one.
  if (free_stamps_.empty()) return 0;
  uint32_t q = free_stamps_.back();
  free_stamps_.pop_back();
  c.vkd.vkCmdWriteTimestamp2(c.commands(), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, stamps_, q);
  return q + 1;
}

bool VkDrawing::stamp_ready(uint32_t stamp) {
  if (stamp == 0 || !stamps_) return false;
  uint64_t value = 0;
  // No wait flag is passed, so a stamp the GPU has not reached yet returns false at once instead
  // of blocking.
  return context_.vkd.vkGetQueryPoolResults(context_.device, stamps_, stamp - 1, 1, 8, &value, 8,
                                            VK_QUERY_RESULT_64_BIT) == VK_SUCCESS;
}

// Gives nanoseconds, the ticks times the device's timestampPeriod. Call it once stamp_ready says
// true: this does not wait either, and value stays 0 if the result is not available.
uint64_t VkDrawing::stamp_time(uint32_t stamp) {
  if (stamp == 0 || !stamps_) return 0;
  uint64_t value = 0;
  context_.vkd.vkGetQueryPoolResults(context_.device, stamps_, stamp - 1, 1, 8, &value, 8, VK_QUERY_RESULT_64_BIT);
  uint32_t bits = context_.timestamp_bits;
  // Only the low timestamp_bits are meaningful; with 36 bits the mask keeps values below 2^36. At
  // 64 bits the shift would be undefined, hence the test.
  if (bits < 64) value &= (uint64_t{1} << bits) - 1;
  return uint64_t(double(value) * double(context_.properties.limits.timestampPeriod));
}

// Pass now only when the GPU is done with the query; otherwise the return is deferred. Forget a
// stamp once, as each call puts its query back on the free list.
void VkDrawing::forget_stamp(uint32_t stamp, bool now) {
  if (stamp == 0 || !stamps_) return;
  uint32_t q = stamp - 1;
  auto give_back = [this, q] {
    // A query must be reset before it is written again, so this comes before the query is offered
    // for reuse.
    context_.vkd.vkResetQueryPool(context_.device, stamps_, q, 1);
    free_stamps_.push_back(q);
  };
  if (now)
    give_back();
  else
    context_.defer(give_back);
}

}  // namespace vesk
