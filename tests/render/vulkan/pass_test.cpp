// A pass of our own (the gradient modules of this folder) drawn into an image
// and read back through a host buffer, and the barriers begin_rendering
// records, watched through the function table.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "vulkan_fixture.h"

namespace vesk::spirv {
// Draws two gradient passes into an image, copies it to a host buffer and compares the pixels with
// the formula expected of the shaders. To see what the context asks of Vulkan, watch() replaces
// two entries of its function table with wrappers that note their arguments in the shared
// `watched` and then call the real function. Both tests call watch() before they make a pass or
// begin rendering, so those calls go through the wrappers. The second test reads the noted
// barriers to learn which layout begin_rendering starts from for each load operation.
extern const std::span<const uint32_t> gradient_triangle_vert;
extern const std::span<const uint32_t> gradient_strip_vert;
extern const std::span<const uint32_t> gradient_frag;
extern const std::span<const uint32_t> gradient_push_frag;
}  // namespace vesk::spirv

namespace vesk::vk {
namespace {

struct Watched {
  PFN_vkCreatePipelineLayout create_layout = nullptr;
  PFN_vkCmdPipelineBarrier2 barrier = nullptr;
  std::vector<std::vector<VkPushConstantRange>> push_ranges;  // of every pipeline layout
  std::vector<std::pair<VkImageLayout, VkImageLayout>> layouts;  // of every image barrier
};
// A global, because Vulkan entry points are plain function pointers with no user argument through
// which the wrappers could reach their state.
Watched watched;

VkResult VKAPI_CALL seen_layout(VkDevice d, const VkPipelineLayoutCreateInfo* info, const VkAllocationCallbacks* a,
                                VkPipelineLayout* out) {
  // The ranges are copied, as the caller's array need only live during the call. A layout without
  // push constants adds an empty entry, so the number of entries stays the number of layouts made.
  watched.push_ranges.emplace_back(info->pPushConstantRanges,
                                   info->pPushConstantRanges + info->pushConstantRangeCount);
  return watched.create_layout(d, info, a, out);
}
void VKAPI_CALL seen_barrier(VkCommandBuffer cmd, const VkDependencyInfo* info) {
  // Only image barriers are noted; memory and buffer barriers in the same call pass through
  // unrecorded.
  for (uint32_t i = 0; i < info->imageMemoryBarrierCount; ++i)
    watched.layouts.push_back({info->pImageMemoryBarriers[i].oldLayout, info->pImageMemoryBarriers[i].newLayout});
  watched.barrier(cmd, info);
}

void watch(Context& c) {
  // The reset comes first because it also clears the saved pointers. Call this once per context: a
  // second call would save the wrappers as the real functions, and they would then call themselves
  // without end.
  watched = Watched{};
  watched.create_layout = c.vkd.vkCreatePipelineLayout;
  watched.barrier = c.vkd.vkCmdPipelineBarrier2;
  c.vkd.vkCreatePipelineLayout = seen_layout;
  c.vkd.vkCmdPipelineBarrier2 = seen_barrier;
}

constexpr ImageState shader_read{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                 VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};

// The GPU must have finished with the pass before this runs; the test calls it after the drawn
// pixels have been read on the host.
void destroy_pass(Context& c, Pass& p) {
  c.vkd.vkDestroyPipeline(c.device, p.pipeline, nullptr);
  c.vkd.vkDestroyPipelineLayout(c.device, p.pipeline_layout, nullptr);
  c.vkd.vkDestroyDescriptorSetLayout(c.device, p.set_layout, nullptr);
}

using VulkanPass = test::VulkanTest;

TEST_F(VulkanPass, GradientDrawnAsTheShaderSays) {
  Context& c = *context;
  watch(c);
  constexpr uint32_t width = 70, height = 45;
  struct Case {
    const char* what;
    std::span<const uint32_t> vertex, fragment;
    uint32_t push_size;
    VkPrimitiveTopology topology;
    uint32_t vertices;
  };
  const Case cases[] = {
      {"a triangle list of three vertices", spirv::gradient_triangle_vert, spirv::gradient_frag, 0,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 3},
      {"a triangle strip of four, 20 bytes pushed", spirv::gradient_strip_vert, spirv::gradient_push_frag, 20,
       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 4},
  };
  Image target = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, width, height, 1,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, {}, false);
  Buffer readback = c.make_host_buffer(width * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // Counts pipeline layouts, not image layouts: make_pass must add exactly one entry, and the
    // ranges checked below are that entry.
    size_t layouts_before = watched.push_ranges.size();
    Pass pass;
    make_pass(pass, c, row.vertex, row.fragment, {}, row.push_size, row.topology);
    ASSERT_NE(pass.pipeline, VK_NULL_HANDLE);
    ASSERT_EQ(watched.push_ranges.size(), layouts_before + 1);
    const auto& ranges = watched.push_ranges.back();
    if (row.push_size == 0) {
      EXPECT_TRUE(ranges.empty());
    } else {
      ASSERT_EQ(ranges.size(), 1u);
      EXPECT_EQ(ranges[0].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT));
      EXPECT_EQ(ranges[0].offset, 0u);
      EXPECT_EQ(ranges[0].size, 20u);
    }

    VkCommandBuffer cmd = c.commands();
    // The clear drops the previous case's picture, so pixels that the second draw missed could not
    // pass with the red and green left by the first.
    c.begin_rendering(cmd, target, {{0, 0}, {width, height}}, VK_ATTACHMENT_LOAD_OP_CLEAR);
    c.bind_pass(cmd, pass, nullptr, 0, VK_NULL_HANDLE);
    const uint32_t push[5] = {1, 2, 3, 4, 0x1c3};
    // Skipped for the first case, whose layout has no push constant range to write into.
    if (row.push_size) c.vkd.vkCmdPushConstants(cmd, pass.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 20, push);
    c.vkd.vkCmdDraw(cmd, row.vertices, 1, 0, 0);
    c.vkd.vkCmdEndRendering(cmd);
    test::read_back_image(c, cmd, target, readback, width, height);

    const uint8_t* texels = static_cast<const uint8_t*>(readback.mapped);
    // The fifth pushed word is 0x1c3, and blue is expected to be its low eight bits, 0xc3. This
    // also shows that the last four of the 20 bytes arrive.
    uint8_t blue = row.push_size ? 0xc3 : 64;
    int wrong = 0;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* t = texels + (y * width + x) * 4;
        // Red wraps at every 32 columns: x = 40 gives 320, stored as 64. Green reaches 176 at the
        // last row and does not wrap.
        const uint8_t want[4] = {uint8_t(x * 8), uint8_t(y * 4), blue, 255};
        // `wrong` rises on mismatches alone, since && stops at equal texels. The first five are
        // printed, the rest just counted.
        if (std::memcmp(t, want, 4) != 0 && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(t[0]) << " " << int(t[1]) << " " << int(t[2])
                        << " " << int(t[3]);
      }
    EXPECT_EQ(wrong, 0);
    destroy_pass(c, pass);
  }
  c.destroy_image(target);
  c.destroy_buffer(readback);
}

// Clear and don't care drop the contents: the barrier comes from UNDEFINED;
// load keeps them: it comes from the layout the image is in.
TEST_F(VulkanPass, BeginRenderingBarriers) {
  Context& c = *context;
  watch(c);
  Image image = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, 1,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                             {}, true);
  struct Case {
    uint32_t load_op;
    VkImageLayout from;
  };
  const Case cases[] = {{VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED},
                        {VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED},
                        {VK_ATTACHMENT_LOAD_OP_LOAD, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  VkCommandBuffer cmd = c.commands();
  // Gives the image a known layout other than UNDEFINED, so that the load case can be told from
  // the two that drop the contents.
  c.image_barrier(cmd, image, shader_read);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.load_op);
    // Forgets the barrier that led back to shader_read, so that the one entry expected below is
    // begin_rendering's own.
    watched.layouts.clear();
    c.begin_rendering(cmd, image, {{2, 2}, {4, 4}}, row.load_op);
    c.vkd.vkCmdEndRendering(cmd);
    ASSERT_EQ(watched.layouts.size(), 1u);
    EXPECT_EQ(watched.layouts[0].first, row.from);
    EXPECT_EQ(watched.layouts[0].second, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    c.image_barrier(cmd, image, shader_read);
  }
  watched.layouts.clear();
  c.begin_rendering(cmd, image, {{0, 0}, {8, 8}});  // the second form keeps the contents
  c.vkd.vkCmdEndRendering(cmd);
  EXPECT_EQ(watched.layouts[0].first, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  c.clear_image(cmd, image, {{0.0f, 0.0f, 0.0f, 0.0f}});
  EXPECT_EQ(image.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  c.drain();
  Image copy = image;
  // The handles are captured by value, so the deferred call does not refer to the local `image`;
  // `mutable` lets the captured copy be passed as a modifiable Image.
  c.defer([&c, copy]() mutable { c.destroy_image(copy); });
  c.drain();
}

}  // namespace
}  // namespace vesk::vk
