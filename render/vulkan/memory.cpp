// Images in memory of their own or first fit in shared blocks, buffers,
// per-frame upload space in mapped host memory, and the barriers, clears and
// rendering starts every caller records.
#include <algorithm>

#include "render/vulkan/context.h"

namespace vesk::vk {

// Heap types are tried from index 0 up and the first one that has its bit in type_bits and carries
// every requested flag wins, since Vulkan lists better matches of a kind first. With type_bits
// 0b0110, where type 1 lacks a flag and type 2 has them all, the result is 2. Without a match the
// result is none, which callers must check before allocating.
uint32_t ImageMemory::memory_type(const VkPhysicalDeviceMemoryProperties& properties, uint32_t type_bits,
                                  VkMemoryPropertyFlags flags) {
  // The bound of 32 keeps the shift inside the width of type_bits, as shifting a 32-bit value by
  // 32 or more is undefined.
  for (uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i)
    if ((type_bits >> i & 1) && (properties.memoryTypes[i].propertyFlags & flags) == flags) return i;
  return none;
}

// First fit over the holes of the blocks of this memory type, and a new block from make_block when
// no hole is large enough. The returned index points into blocks, so entries must not be removed
// or reordered while images refer to them. The caller has to hand the same offset and size to
// give_back later.
ImageMemory::Place ImageMemory::place(uint32_t type, uint64_t size, uint64_t alignment,
                                      const BlockMaker& make_block) {
  if (alignment == 0) alignment = 1;
  for (size_t b = 0; b < blocks.size(); ++b) {
    ImageBlock& block = blocks[b];
    if (block.memory_type != type) continue;
    for (auto it = block.free.begin(); it != block.free.end(); ++it) {
      uint64_t start = it->first, length = it->second;
      // Rounds the hole's start up to the alignment. A hole at 100 of length 1000, asked for 512
      // bytes at alignment 256, gives at = 256, and the fit is tested from there to 768, not from
      // the start of the hole.
      uint64_t at = (start + alignment - 1) / alignment * alignment;
      if (start + length < at + size) continue;
      // The hole is replaced by what is left on either side. In the example above these are 156
      // bytes at 100, skipped for alignment, and 332 bytes at 768. Empty remainders are not
      // stored, so no hole has length zero.
      block.free.erase(it);
      if (start < at) block.free[start] = at - start;
      if (at + size < start + length) block.free[at + size] = start + length - at - size;
      return {int32_t(b), at};
    }
  }
  // A request larger than block_size gets a block of exactly its own size, which then starts with
  // no hole at all.
  uint64_t bytes = std::max(size, block_size);
  VkDeviceMemory memory = make_block(type, bytes);
  // A null handle from make_block becomes index -1 and leaves blocks untouched.
  if (!memory) return {-1, 0};
  ImageBlock block;
  block.memory = memory;
  block.memory_type = type;
  block.size = bytes;
  if (size < bytes) block.free[size] = bytes - size;
  blocks.push_back(std::move(block));
  // Offset 0 meets any alignment, so a new block needs no rounding.
  return {int32_t(blocks.size() - 1), 0};
}

// Puts a range back and merges it with the holes that touch it, so that neighbouring holes never
// stay split and large images can fit again. Returning 512 bytes at 256 between the holes {100,
// 156} and {768, 332} joins all three into one hole of 1000 bytes at 100. Offset and size must be
// those of the placement, for nothing here checks them against the block.
void ImageMemory::give_back(int32_t index, uint64_t offset, uint64_t size) {
  auto& free = blocks[size_t(index)].free;
  uint64_t start = offset, end = offset + size;
  // The first hole at or beyond the offset; the only other hole that can touch the range is the
  // one just before it.
  auto after = free.lower_bound(offset);
  if (after != free.begin()) {
    auto before = std::prev(after);
    if (before->first + before->second == offset) {
      start = before->first;
      free.erase(before);
    }
  }
  if (after != free.end() && after->first == end) {
    end += after->second;
    free.erase(after);
  }
  free[start] = end - start;
}

// Creates the image first, because its memory requirements are known only then, and binds memory
// before making the view, as Vulkan demands. With in_block the image shares a block and records
// block and offset; otherwise it owns out.memory. destroy_image tells the two cases apart by these
// fields.
Image Context::make_image(VkFormat format, uint32_t width, uint32_t height, uint32_t mip_levels,
                          VkImageUsageFlags usage, const VkComponentMapping& components, bool in_block) {
  Image out;
  VkImageCreateInfo info = record<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = mip_levels;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkd.vkCreateImage(device, &info, nullptr, &out.image)) fail("an image", r);
  VkMemoryRequirements needs;
  vkd.vkGetImageMemoryRequirements(device, out.image, &needs);
  uint32_t type = ImageMemory::memory_type(memory_properties, needs.memoryTypeBits,
                                           VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type == ImageMemory::none) fail(in_block ? "a block of memory for images" : "the memory of an image",
                                      VK_ERROR_OUT_OF_DEVICE_MEMORY);
  // The size the driver asks for, not width times height, is kept because give_back must return
  // exactly the range that place took.
  out.size = needs.size;
  if (in_block) {
    // The callback runs only when no existing hole fits, so most of the cost of an allocation is
    // shared by the images of a block.
    auto place = image_memory.place(type, needs.size, needs.alignment, [this](uint32_t t, uint64_t bytes) {
      VkMemoryAllocateInfo allocate = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
      allocate.allocationSize = bytes;
      allocate.memoryTypeIndex = t;
      VkDeviceMemory memory = VK_NULL_HANDLE;
      if (VkResult r = vkd.vkAllocateMemory(device, &allocate, nullptr, &memory))
        fail("a block of memory for images", r);
      return memory;
    });
    out.block = place.block;
    out.offset = place.offset;
    VkDeviceMemory memory = image_memory.blocks[size_t(place.block)].memory;
    if (VkResult r = vkd.vkBindImageMemory(device, out.image, memory, out.offset)) fail("the memory of an image", r);
  } else {
    VkMemoryAllocateInfo allocate = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = type;
    if (VkResult r = vkd.vkAllocateMemory(device, &allocate, nullptr, &out.memory)) fail("the memory of an image", r);
    if (VkResult r = vkd.vkBindImageMemory(device, out.image, out.memory, 0)) fail("the memory of an image", r);
  }
  // The aspect covers both depth and stencil for the combined format, because image_barrier uses
  // it and a layout change of such an image has to name both aspects unless separate layouts are
  // enabled.
  out.aspect = format == VK_FORMAT_X8_D24_UNORM_PACK32 || format == VK_FORMAT_D32_SFLOAT ? VK_IMAGE_ASPECT_DEPTH_BIT
               : format == VK_FORMAT_D24_UNORM_S8_UINT ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                                       : VK_IMAGE_ASPECT_COLOR_BIT;
  // Vulkan allows a view only for an image with a usage that can be viewed. An image made for
  // transfers alone keeps a null view, which destroy_image skips.
  if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
    VkImageViewCreateInfo view = record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = out.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.components = components;
    // A view of a depth and stencil image is sampled for its depth alone.
    view.subresourceRange = {format == VK_FORMAT_D24_UNORM_S8_UINT ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                                                    : out.aspect,
                             0, VK_REMAINING_MIP_LEVELS, 0, 1};
    if (VkResult r = vkd.vkCreateImageView(device, &view, nullptr, &out.view)) fail("the view of an image", r);
  }
  out.width = width;
  out.height = height;
  out.mip_levels = mip_levels;
  return out;
}

// The view goes before its image, and the image before its memory or its range in a block, so that
// a range is never offered again while an image is bound to it. The GPU must have finished with
// the image; callers that can't be sure put the call off, as window_image does. The reset at the
// end makes a second call harmless.
void Context::destroy_image(Image& image) {
  if (image.view) vkd.vkDestroyImageView(device, image.view, nullptr);
  if (image.image) vkd.vkDestroyImage(device, image.image, nullptr);
  if (image.memory) vkd.vkFreeMemory(device, image.memory, nullptr);
  if (image.block >= 0) image_memory.give_back(image.block, image.offset, image.size);
  image = Image{};
}

namespace {

// Each buffer has a memory allocation of its own, bound at offset 0. Host buffers are mapped here
// once and stay mapped, so writers use the pointer directly.
Buffer buffer_in(Context& c, uint64_t size, VkBufferUsageFlags usage, bool host) {
  Buffer out;
  out.size = size;
  VkBufferCreateInfo info = record<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = c.vkd.vkCreateBuffer(c.device, &info, nullptr, &out.buffer)) Context::fail("a buffer", r);
  VkMemoryRequirements needs;
  c.vkd.vkGetBufferMemoryRequirements(c.device, out.buffer, &needs);
  // Coherent memory is required for host buffers, so CPU writes need no explicit flush and reads
  // no invalidate.
  constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = host ? ImageMemory::memory_type(c.memory_properties, needs.memoryTypeBits,
                                                  coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                       : ImageMemory::memory_type(c.memory_properties, needs.memoryTypeBits,
                                                  VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Cached memory is only a preference, which makes CPU reads fast. A card without a type that is
  // visible, coherent and cached gets one that is just visible and coherent.
  if (host && type == ImageMemory::none)
    type = ImageMemory::memory_type(c.memory_properties, needs.memoryTypeBits, coherent);
  if (type == ImageMemory::none) Context::fail("the memory of a buffer", VK_ERROR_OUT_OF_DEVICE_MEMORY);
  VkMemoryAllocateInfo allocate = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = type;
  if (VkResult r = c.vkd.vkAllocateMemory(c.device, &allocate, nullptr, &out.memory))
    Context::fail("the memory of a buffer", r);
  if (VkResult r = c.vkd.vkBindBufferMemory(c.device, out.buffer, out.memory, 0))
    Context::fail("the memory of a buffer", r);
  if (host)
    if (VkResult r = c.vkd.vkMapMemory(c.device, out.memory, 0, VK_WHOLE_SIZE, 0, &out.mapped))
      Context::fail("mapping a buffer", r);
  return out;
}

}  // namespace

Buffer Context::make_buffer(uint64_t size, VkBufferUsageFlags usage) { return buffer_in(*this, size, usage, false); }

Buffer Context::make_host_buffer(uint64_t size, VkBufferUsageFlags usage) {
  return buffer_in(*this, size, usage, true);
}

// Freeing the memory also ends its mapping, so no separate unmap is needed. The GPU must be done
// with the buffer.
void Context::destroy_buffer(Buffer& buffer) {
  if (buffer.buffer) vkd.vkDestroyBuffer(device, buffer.buffer, nullptr);
  if (buffer.memory) vkd.vkFreeMemory(device, buffer.memory, nullptr);
  buffer = Buffer{};
}

// Hands out the frame's next whole buffer, counted by uploads_in_use, and reuses a slot whose
// buffer is large enough. A smaller one is destroyed and replaced by a buffer of at least 1 MiB.
// The buffer may be larger than asked for, so its size must not be taken as the size of the data.
Buffer& Context::upload_buffer(uint64_t size) {
  commands();
  Frame& f = frame();
  if (f.uploads_in_use == f.uploads.size()) f.uploads.emplace_back();
  Buffer& b = f.uploads[f.uploads_in_use++];
  if (b.buffer && b.size >= size) return b;
  destroy_buffer(b);
  // One set of usages covers copies, uniforms, storage, indices and vertices, so a slot can serve
  // a different purpose each time.
  b = make_host_buffer(std::max<uint64_t>(size, 1u << 20),
                       VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                           VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                           VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  return b;
}

// Cuts small pieces one after another from the frame's current upload buffer. When the aligned
// piece does not fit, a further buffer of at least 4 MiB becomes the current one and the rest of
// the old one is left unused. The caller writes through the returned pointer and gives the GPU the
// buffer with the offset.
Upload Context::upload_space(uint64_t size, uint64_t alignment) {
  commands();
  Frame& f = frame();
  if (alignment == 0) alignment = 1;
  if (f.current_upload >= 0) {
    Buffer& b = f.uploads[size_t(f.current_upload)];
    // With 100 bytes used and alignment 256, the piece starts at 256; the 156 bytes between are
    // skipped.
    uint64_t offset = (f.upload_used + alignment - 1) / alignment * alignment;
    if (offset + size <= b.size) {
      f.upload_used = offset + size;
      return {b.buffer, offset, static_cast<uint8_t*>(b.mapped) + offset};
    }
  }
  Buffer& b = upload_buffer(std::max<uint64_t>(size, 4u << 20));
  // upload_buffer has already advanced the counter, so the buffer it returned sits one below it.
  f.current_upload = int64_t(f.uploads_in_use - 1);
  f.upload_used = size;
  return {b.buffer, 0, b.mapped};
}

void Context::image_barrier(VkCommandBuffer cmd, Image& image, const ImageState& target) {
  VkImageMemoryBarrier2 barrier = record<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = target.stages;
  barrier.dstAccessMask = target.access;
  barrier.oldLayout = image.layout;
  barrier.newLayout = target.layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image.image;
  barrier.subresourceRange = {image.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
  VkDependencyInfo dependency = record<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkd.vkCmdPipelineBarrier2(cmd, &dependency);
  image.layout = target.layout;
}

void Context::memory_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 source_stages, VkAccessFlags2 source_access,
                             VkPipelineStageFlags2 destination_stages, VkAccessFlags2 destination_access) {
  VkMemoryBarrier2 barrier = record<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  barrier.srcStageMask = source_stages;
  barrier.srcAccessMask = source_access;
  barrier.dstStageMask = destination_stages;
  barrier.dstAccessMask = destination_access;
  VkDependencyInfo dependency = record<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkd.vkCmdPipelineBarrier2(cmd, &dependency);
}

// Leaves the image in the transfer destination layout, so the next use needs its own barrier. The
// clear covers colour at mip level 0 alone. It must be recorded outside a rendering, where Vulkan
// forbids vkCmdClearColorImage.
void Context::clear_image(VkCommandBuffer cmd, Image& image, const VkClearColorValue& colour) {
  image_barrier(cmd, image,
                {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                 VK_ACCESS_2_TRANSFER_WRITE_BIT});
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkd.vkCmdClearColorImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
}

// The caller draws after this and must end the rendering itself. The image needs a view and colour
// attachment usage.
void Context::begin_rendering(VkCommandBuffer cmd, Image& image, const VkRect2D& rect, uint32_t load_op) {
  // An undefined old layout lets the driver discard the pixels during the transition; with LOAD
  // the tracked layout must stay, or the picture would be lost.
  if (load_op != VK_ATTACHMENT_LOAD_OP_LOAD) image.layout = VK_IMAGE_LAYOUT_UNDEFINED;  // contents dropped
  image_barrier(cmd, image,
                {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT});
  VkRenderingAttachmentInfo colour = record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  colour.imageView = image.view;
  colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  colour.loadOp = VkAttachmentLoadOp(load_op);
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  VkRenderingInfo info = record<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  // The render area is the whole image, so a clearing load op clears all of it to opaque black,
  // while rect only places the viewport and limits the drawing.
  info.renderArea = {{0, 0}, {image.width, image.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  vkd.vkCmdBeginRendering(cmd, &info);
  VkViewport viewport{float(rect.offset.x), float(rect.offset.y), float(rect.extent.width),
                      float(rect.extent.height), 0.0f, 1.0f};
  vkd.vkCmdSetViewport(cmd, 0, 1, &viewport);
  vkd.vkCmdSetScissor(cmd, 0, 1, &rect);
}

void Context::begin_rendering(VkCommandBuffer cmd, Image& image, const VkRect2D& rect) {
  begin_rendering(cmd, image, rect, VK_ATTACHMENT_LOAD_OP_LOAD);
}

Image& Context::window_image(uint32_t width, uint32_t height) {
  // Vulkan rejects images with a zero extent, so a collapsed window still gets a 1 by 1 image.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (window.image && window.width == width && window.height == height) return window;
  if (window.image) {
    // Earlier commands may still use the old image, so its destruction is deferred. The lambda
    // holds a copy of the handles because window is overwritten just below.
    Image old = window;
    defer([this, old]() mutable { destroy_image(old); });
  }
  window = make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                      {}, false);
  return window;
}

}  // namespace vesk::vk
