// Image memory: the first-fit placement over made-up memory types (lavapipe
// has one), then images, uploads and the window image on lavapipe.
#include <cstring>
#include <vector>

#include "vulkan_fixture.h"

namespace vesk::vk {
namespace {

constexpr uint64_t MiB = 1ull << 20;

// Runs ImageMemory without a device: the maker notes each block asked for and returns a made-up
// handle. The maker holds this object's address, so a copy would still write to the original's
// list.
struct Blocks {
  ImageMemory memory;
  std::vector<std::pair<uint32_t, uint64_t>> made;  // (type, size) of every new block
  ImageMemory::BlockMaker maker = [this](uint32_t type, uint64_t size) {
    made.push_back({type, size});
    // The handle is the block's number counted from 1, as the entry is added first; it is never
    // null and never reaches Vulkan.
    return reinterpret_cast<VkDeviceMemory>(uintptr_t(made.size()));
  };
  ImageMemory::Place place(uint32_t type, uint64_t size, uint64_t alignment = 256) {
    return memory.place(type, size, alignment, maker);
  }
  // The free ranges of a block, offset to length, in order of offset.
  std::map<uint64_t, uint64_t>& free(int block) { return memory.blocks[size_t(block)].free; }
};

TEST(VulkanImageMemory, FirstFitAndJoining) {
  {
    SCOPED_TRACE("an image over 32 MiB gets a block of exactly its size");
    Blocks b;
    // 40 MiB is more than the usual block of 32 MiB, so the block is made to measure and has no
    // free range left.
    auto p = b.place(0, 40 * MiB);
    EXPECT_EQ(p.block, 0);
    EXPECT_EQ(p.offset, 0u);
    ASSERT_EQ(b.made.size(), 1u);
    EXPECT_EQ(b.made[0].second, 40 * MiB);
    EXPECT_TRUE(b.free(0).empty());
    EXPECT_EQ(b.memory.blocks[0].size, 40 * MiB);
  }
  {
    SCOPED_TRACE("two images filling a block, freed one after the other, leave one range");
    Blocks b;
    // Both are set in one declaration, which works from left to right, so first is certain to be
    // placed before second.
    auto first = b.place(0, 16 * MiB), second = b.place(0, 16 * MiB);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(second.offset, 16 * MiB);
    EXPECT_EQ(b.made.size(), 1u);
    EXPECT_TRUE(b.free(0).empty());
    // The size is handed in again, since the map lists free ranges only. Freeing the second image
    // then extends the range that ends where it starts: 0 to 16 MiB becomes 0 to 32 MiB.
    b.memory.give_back(first.block, first.offset, 16 * MiB);
    EXPECT_EQ(b.free(0), (std::map<uint64_t, uint64_t>{{0, 16 * MiB}}));
    b.memory.give_back(second.block, second.offset, 16 * MiB);
    EXPECT_EQ(b.free(0), (std::map<uint64_t, uint64_t>{{0, 32 * MiB}}));
    // The other order joins with the range after it.
    first = b.place(0, 16 * MiB);
    second = b.place(0, 16 * MiB);
    b.memory.give_back(second.block, second.offset, 16 * MiB);
    b.memory.give_back(first.block, first.offset, 16 * MiB);
    EXPECT_EQ(b.free(0), (std::map<uint64_t, uint64_t>{{0, 32 * MiB}}));
    EXPECT_EQ(b.made.size(), 1u);  // never a second block, never freed
  }
  {
    SCOPED_TRACE("an unaligned start leaves its gap free");
    Blocks b;
    auto small = b.place(0, 10, 1);
    auto aligned = b.place(0, 1000, 256);
    EXPECT_EQ(small.offset, 0u);
    EXPECT_EQ(aligned.offset, 256u);
    // The first image ends at 10 and the next start divisible by 256 is 256, so 246 bytes stay
    // free between them. The second ends at 256 + 1000 = 1256, where the rest of the block begins.
    EXPECT_EQ(b.free(0), (std::map<uint64_t, uint64_t>{{10, 246}, {1256, 32 * MiB - 1256}}));
    // The gap takes what fits in it: first fit from the lowest offset.
    auto in_gap = b.place(0, 200, 16);
    EXPECT_EQ(in_gap.offset, 16u);
    // The start moves from 10 up to 16 and the piece ends at 216, which splits the gap in two: 6
    // bytes before it and 256 - 216 = 40 after it.
    EXPECT_EQ(b.free(0), (std::map<uint64_t, uint64_t>{{10, 6}, {216, 40}, {1256, 32 * MiB - 1256}}));
    b.memory.give_back(in_gap.block, in_gap.offset, 200);
    // Giving it back joins on both sides at once: 6 + 200 + 40 = 246, the gap as it was.
    EXPECT_EQ(b.free(0), (std::map<uint64_t, uint64_t>{{10, 246}, {1256, 32 * MiB - 1256}}));
  }
  {
    SCOPED_TRACE("a new memory type opens a block while others have room");
    Blocks b;
    b.place(0, MiB);
    // Block 0 still has 31 MiB free but is of type 0, and memory of one type cannot serve a
    // request for another.
    auto other = b.place(2, MiB);
    EXPECT_EQ(other.block, 1);
    EXPECT_EQ(other.offset, 0u);
    ASSERT_EQ(b.made.size(), 2u);
    EXPECT_EQ(b.made[1], (std::pair<uint32_t, uint64_t>{2, 32 * MiB}));
    // Going back to type 0 finds the older block again, right after its first image, although
    // block 1 was made later.
    auto again = b.place(0, MiB);
    EXPECT_EQ(again.block, 0);
    EXPECT_EQ(again.offset, MiB);
  }
}

// The second argument has one bit for each type an image may live in, the third the flags the type
// must have. The lowest type that meets both is taken.
TEST(VulkanImageMemory, MemoryTypes) {
  VkPhysicalDeviceMemoryProperties p{};
  p.memoryTypeCount = 3;
  p.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  p.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  p.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  EXPECT_EQ(ImageMemory::memory_type(p, 0b111, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 1u);
  // The mask rules out type 1. Type 2 has a flag more than was asked for, which does not count
  // against it.
  EXPECT_EQ(ImageMemory::memory_type(p, 0b101, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 2u);
  EXPECT_EQ(ImageMemory::memory_type(p, 0b001, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), ImageMemory::none);
  // No flags are asked for, so only the count of types can turn bit 3 down.
  EXPECT_EQ(ImageMemory::memory_type(p, 0b1000, 0), ImageMemory::none);  // a bit past the types
}

using VulkanMemory = test::VulkanTest;

TEST_F(VulkanMemory, ImagesInBlocksAndOfTheirOwn) {
  Context& c = *context;
  const VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Seven levels are the whole chain of a 64 by 64 image: 64, 32, 16, 8, 4, 2, 1. The last
  // argument chooses between a place in a shared block and an allocation of the image's own.
  Image a = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 7, usage, {}, true);
  Image b = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, usage, {}, true);
  Image own = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT, {}, false);
  EXPECT_EQ(a.block, 0);
  EXPECT_EQ(b.block, 0);
  // At least, not exactly: alignment may leave a gap between the two.
  EXPECT_GE(b.offset, a.offset + a.size);
  EXPECT_NE(a.view, VK_NULL_HANDLE);
  EXPECT_EQ(a.mip_levels, 7u);
  EXPECT_EQ(own.block, -1);
  EXPECT_NE(own.memory, VK_NULL_HANDLE);
  EXPECT_EQ(own.view, VK_NULL_HANDLE);  // transfer alone asks for no view
  EXPECT_EQ(own.layout, VK_IMAGE_LAYOUT_UNDEFINED);
  Image depth = c.make_image(c.depth_format, 32, 32, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, {}, true);
  EXPECT_EQ(depth.aspect, c.depth_format == VK_FORMAT_D24_UNORM_S8_UINT
                              ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                              : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
  for (Image* i : {&a, &b, &own, &depth}) c.destroy_image(*i);
  EXPECT_EQ(a.image, VK_NULL_HANDLE);
  EXPECT_EQ(a.block, -1);
  // One block served a, b and the depth image, and freeing them in turn joined everything into a
  // single range again. The image with its own memory never touched the blocks.
  ASSERT_EQ(c.image_memory.blocks.size(), 1u);
  EXPECT_EQ(c.image_memory.blocks[0].free,
            (std::map<uint64_t, uint64_t>{{0, c.image_memory.blocks[0].size}}));
}

TEST_F(VulkanMemory, UploadSpace) {
  Context& c = *context;
  Upload first = c.upload_space(10, 4);
  EXPECT_EQ(first.offset, 0u);
  ASSERT_EQ(c.frame().uploads.size(), 1u);
  EXPECT_EQ(c.frame().uploads[0].size, 4 * MiB);
  Upload aligned = c.upload_space(100, 256);
  // The first piece ends at 10, and the next multiple of 256 is still inside the same 4 MiB
  // buffer.
  EXPECT_EQ(aligned.buffer, first.buffer);
  EXPECT_EQ(aligned.offset, 256u);
  // The mapped pointer moves in step with the offset, so writing through it reaches the bytes that
  // the buffer and offset name.
  EXPECT_EQ(static_cast<uint8_t*>(aligned.mapped) - static_cast<uint8_t*>(first.mapped), 256);
  Upload big = c.upload_space(5 * MiB, 4);
  EXPECT_NE(big.buffer, first.buffer);
  EXPECT_EQ(big.offset, 0u);
  ASSERT_EQ(c.frame().uploads.size(), 2u);
  EXPECT_EQ(c.frame().uploads[1].size, 5 * MiB);
  // The 5 MiB one is full: the next piece opens a third buffer of 4 MiB.
  Upload staging = c.staging_space(3);
  // The first buffer has used only 356 bytes, yet the search does not go back to it: space is
  // taken from the newest buffer onwards.
  EXPECT_EQ(staging.offset, 0u);
  ASSERT_EQ(c.frame().uploads.size(), 3u);
  EXPECT_EQ(staging.buffer, c.frame().uploads[2].buffer);
  EXPECT_EQ(c.frame().uploads[2].size, 4 * MiB);
  std::memset(staging.mapped, 0xa5, 3);  // mapped and writable
  // The frame comes round with its reset: the same buffers again, from the start.
  c.drain();
  // Set by hand, as drain does not change frames the way a hand-over does. With it, the three
  // buffers are kept but only the first counts as in use.
  c.frame().reset_pending = true;
  Upload again = c.upload_space(10, 4);
  EXPECT_EQ(again.buffer, first.buffer);
  EXPECT_EQ(again.offset, 0u);
  EXPECT_EQ(c.frame().uploads.size(), 3u);
  EXPECT_EQ(c.frame().uploads_in_use, 1u);
  c.drain();
}

TEST_F(VulkanMemory, WindowImage) {
  Context& c = *context;
  Image& w = c.window_image(0, 0);
  EXPECT_EQ(w.width, 1u);
  EXPECT_EQ(w.height, 1u);
  // The handle is copied because the reference may show another image once the window grows.
  VkImage first = w.image;
  EXPECT_EQ(c.window_image(0, 0).image, first);
  EXPECT_EQ(c.window_image(1, 1).image, first);
  Image& larger = c.window_image(640, 480);
  EXPECT_NE(larger.image, first);
  // Exactly one entry also shows that the calls with an unchanged size replaced nothing.
  EXPECT_EQ(c.frame().deferred.size(), 1u);  // the old one goes late
  c.drain();
  EXPECT_TRUE(c.frame().deferred.empty());
}

}  // namespace
}  // namespace vesk::vk
