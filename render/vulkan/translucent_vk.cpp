// Translucent polygons under Vulkan: their fragments go to per-pixel lists in
// the node buffer, counted per viewport group, and one pass sorts and blends
// them over the list image. The counts reach the host through a mapped
// read-back buffer, a frame late unless the Renderer cannot wait.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/vulkan/vk_drawing.h"

namespace vesk {

namespace {

// The heads image keeps the general layout for clearing and for shader access, so moving between
// these two states orders memory accesses without a layout change.
constexpr vk::ImageState heads_cleared{VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                                       VK_ACCESS_2_TRANSFER_WRITE_BIT};
constexpr vk::ImageState heads_in_use{VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                      VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT};

}  // namespace

// Copies and layout changes may not be recorded inside a rendering, so the running one is closed
// first. The collecting shaders then sample a copy of the solid depth. A pending depth clear has
// to go ahead of that copy, or the copy would miss it.
void VkDrawing::begin_translucent() {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  clear_depth_if_pending();
  end_rendering();
  if (translucent_left_) --translucent_left_;
  if (!c.geometry_or_tessellation) {
    if (!told_)
      std::fputs("ERROR: vulkan: no translucent polygons on this card (no geometry nor tessellation shaders)\n",
                 stderr);
    told_ = true;
    return;
  }
  copy_picture(cmd, depth_image_, solid_depth_, VK_IMAGE_ASPECT_DEPTH_BIT);
  c.image_barrier(cmd, solid_depth_, shader_read);
  c.image_barrier(cmd, eye_[0], shader_read);
  c.image_barrier(cmd, eye_[1], shader_read);
}

void VkDrawing::collect_fragments(uint32_t group, uint32_t) {
  vk::Context& c = context_;
  if (!c.geometry_or_tessellation) return;
  const vk::DeviceFunctions& vk = c.vkd;
  VkCommandBuffer cmd = c.commands();
  // The groups share the node buffer and the heads, so whatever an earlier group still does with
  // them has to finish before they are reset.
  c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  c.image_barrier(cmd, heads_, heads_cleared);
  const VkClearColorValue zero{};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdClearColorImage(cmd, heads_.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
  // Zeroes this group's word alone and leaves the other groups' counts as they are. With a stride
  // of 64, group 3 has its word at byte 192.
  vk.vkCmdFillBuffer(cmd, counts_.buffer, group * count_stride_, 4, 0);
  c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                   VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
  c.image_barrier(cmd, heads_, heads_in_use);

  // A new set per call, because the count is bound at the group's own offset and the sets of
  // earlier groups may still be named by recorded commands.
  collecting_set_ = c.frame_set(fragments_layout_);
  VkDescriptorBufferInfo nodes{nodes_.buffer, 0, VK_WHOLE_SIZE};
  VkDescriptorBufferInfo count{counts_.buffer, group * count_stride_, 4};
  VkDescriptorImageInfo heads{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorImageInfo images[3] = {{picture_sampler_, solid_depth_.view, solid_depth_.layout},
                                     {picture_sampler_, eye_[0].view, eye_[0].layout},
                                     {picture_sampler_, eye_[1].view, eye_[1].layout}};
  VkWriteDescriptorSet writes[6];
  for (uint32_t b = 0; b < 6; ++b) {
    writes[b] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[b].dstSet = collecting_set_;
    writes[b].dstBinding = b;
    writes[b].descriptorCount = 1;
    // This type suits bindings 3 to 5; bindings 0 to 2 get theirs after the loop.
    writes[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    if (b >= 3) writes[b].pImageInfo = &images[b - 3];
  }
  writes[0].descriptorType = writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[0].pBufferInfo = &nodes;
  writes[2].pBufferInfo = &count;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[1].pImageInfo = &heads;
  vk.vkUpdateDescriptorSets(c.device, 6, writes, 0, nullptr);

  collecting_ = true;
  order_ = 0;
  begin_list_target(false, false);
}

// Does nothing unless collect_fragments really began a group. The barrier makes the fragment
// shaders' writes visible to the sort pass and to the copies of the count.
void VkDrawing::end_collecting() {
  if (!collecting_) return;
  end_rendering();
  collecting_ = false;
  context_.memory_barrier(context_.commands(), VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                          VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                          VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                          VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_TRANSFER_READ_BIT);
}

// Copies the count to word group + 8 * slot without waiting: group 3 in slot 2 lands in word 19,
// at byte 76. The copy is in commands not yet submitted, hence the mark of submissions + 1 that
// fragment_count waits on.
void VkDrawing::count_fragments_later(uint32_t group, uint32_t slot) {
  vk::Context& c = context_;
  if (!c.geometry_or_tessellation) return;
  VkCommandBuffer cmd = c.commands();
  VkBufferCopy region{group * count_stride_, uint64_t(group + 8 * slot) * 4, 4};
  c.vkd.vkCmdCopyBuffer(cmd, counts_.buffer, read_back_buffer_.buffer, 1, &region);
  c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  submissions_[slot] = c.submissions + 1;
}

// Stalls until the copy is done, then reads it. Byte 96 lies past the 24 words of the three slots,
// so counts still due there are not disturbed.
uint32_t VkDrawing::count_fragments(uint32_t group, uint32_t) {
  vk::Context& c = context_;
  if (!c.geometry_or_tessellation) return 0;
  VkCommandBuffer cmd = c.commands();
  VkBufferCopy region{group * count_stride_, 96, 4};
  c.vkd.vkCmdCopyBuffer(cmd, counts_.buffer, read_back_buffer_.buffer, 1, &region);
  c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  c.drain();
  uint32_t n = 0;
  std::memcpy(&n, static_cast<const uint8_t*>(read_back_buffer_.mapped) + 96, 4);
  return n;
}

// Waits for the slot's copy if its mark is not zero, then gives the largest count among the groups
// in mask. Clearing the mark lets a second call read without waiting.
uint32_t VkDrawing::fragment_count(uint32_t slot, uint32_t mask) {
  vk::Context& c = context_;
  if (uint64_t n = submissions_[slot]) {
    if (c.submissions < n) {
      c.drain();
    } else {
      // The earliest frame at or past n is enough: for n = 42 with frames at 42 and 43, it waits
      // for 42.
      vk::Frame* wait = nullptr;
      for (vk::Frame& f : c.frames)
        if (f.submission >= n && (!wait || f.submission < wait->submission)) wait = &f;
      if (wait) c.wait_frame(*wait);
    }
    submissions_[slot] = 0;
  }
  const uint32_t* counts = static_cast<const uint32_t*>(read_back_buffer_.mapped);
  uint32_t most = 0;
  // Bit k stands for group k: mask 5 compares groups 0 and 2, and mask 0 gives 0.
  for (uint32_t k = 0; k < 8; ++k)
    if (mask >> k & 1) most = std::max(most, counts[slot * 8 + k]);
  return most;
}

void VkDrawing::forget_fence(uint32_t slot) { submissions_[slot] = 0; }

// The sort pass draws on the list image and needs its old colours as well, so it samples them from
// a copy in below_. When any is false the list image stays untouched.
void VkDrawing::end_translucent(bool any) {
  vk::Context& c = context_;
  if (!c.geometry_or_tessellation || !any) return;
  const vk::DeviceFunctions& vk = c.vkd;
  VkCommandBuffer cmd = c.commands();
  copy_picture(cmd, list_image_, below_, VK_IMAGE_ASPECT_COLOR_BIT);
  c.image_barrier(cmd, below_, shader_read);
  c.image_barrier(cmd, heads_, heads_in_use);

  VkDescriptorSet set = c.frame_set(sort_pass_.set_layout);
  VkDescriptorBufferInfo nodes{nodes_.buffer, 0, VK_WHOLE_SIZE};
  VkDescriptorImageInfo heads{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorImageInfo below{picture_sampler_, below_.view, below_.layout};
  VkWriteDescriptorSet writes[3];
  for (uint32_t b = 0; b < 3; ++b) {
    writes[b] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[b].dstSet = set;
    writes[b].dstBinding = b;
    writes[b].descriptorCount = 1;
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  writes[0].pBufferInfo = &nodes;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  writes[1].pImageInfo = &heads;
  writes[2].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[2].pImageInfo = &below;
  vk.vkUpdateDescriptorSets(c.device, 3, writes, 0, nullptr);

  c.begin_rendering(cmd, list_image_, {{0, 0}, {640 * scale_, 480 * scale_}});
  vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, sort_pass_.pipeline);
  vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, sort_pass_.pipeline_layout, 0, 1, &set, 0, nullptr);
  vk.vkCmdDraw(cmd, 3, 1, 0, 0);
  vk.vkCmdEndRendering(cmd);
  rendering_ = false;
}

// The old nodes are not carried over. Recorded commands may still use the old buffer, so its
// handle is copied into a deferred destruction before nodes_ is overwritten.
void VkDrawing::size_fragments(uint32_t n) {
  vk::Context& c = context_;
  if (nodes_.buffer) {
    vk::Context* context = &c;
    vk::Buffer old = nodes_;
    c.defer([context, old]() mutable { context->destroy_buffer(old); });
  }
  // A node takes 32 bytes, as in most_fragments, so 1000 nodes make 32000 bytes. Zero becomes one
  // because Vulkan allows no empty buffer, and the product is 64-bit because 2^27 nodes would wrap
  // 32 bits.
  nodes_ = c.make_buffer(uint64_t(std::max(n, 1u)) * 32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
}

}  // namespace vesk
