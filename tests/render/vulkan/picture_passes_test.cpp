// The picture passes' modules drawn through make_pass on lavapipe: the blend's
// integer steps at the rates where its rounding turns, the composition's rows
// kept or turned, and the presentation counting rows from the bottom.
#include <cstdint>
#include <cstring>
#include <vector>

#include "shaders/spirv.h"
#include "vulkan_fixture.h"

namespace vesk::vk {
namespace {

// Draws the picture shaders over an 8 by 6 target and compares the bytes read back with a result
// worked out on the CPU. A test makes texels with pattern(), uploads them with source(), builds a
// pipeline with pass() and calls draw() once per setting. The fixture owns the images and passes,
// and hands out pointers and references to them that stay valid until TearDown. The order of the
// images given to draw() is the order of the shader's bindings.
constexpr uint32_t W = 8, H = 6;
constexpr ImageState transfer_destination{VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                                          VK_ACCESS_2_TRANSFER_WRITE_BIT};
constexpr ImageState shader_read{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                 VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};

// Every texel different, rows and columns told apart.
std::vector<uint8_t> pattern(uint8_t seed) {
  std::vector<uint8_t> t(W * H * 4);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &t[(y * W + x) * 4];
      // Red tells the columns apart and green the rows, even where the seed makes them wrap: the
      // steps span at most 217 and 215, less than 256, so no two columns or rows get the same
      // value.
      p[0] = uint8_t(x * 31 + seed);
      p[1] = uint8_t(y * 43 + seed * 3);
      p[2] = uint8_t((x * 7 + y * 13) ^ seed);
      // Lowest at the last texel, 255 - 63 - 25 = 167, so alpha is never 0 and a pass that clears
      // it is noticed.
      p[3] = uint8_t(255 - x * 9 - y * 5);
    }
  return t;
}

class VulkanPictureTest : public test::VulkanTest {
 protected:
  void SetUp() override {
    test::VulkanTest::SetUp();
    Context& c = *context;
    VkSamplerCreateInfo s = record<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ASSERT_EQ(c.vkd.vkCreateSampler(c.device, &s, nullptr, &sampler), VK_SUCCESS);
    target = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, 1,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, {}, false);
    readback = c.make_host_buffer(W * H * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  }
  void TearDown() override {
    Context& c = *context;
    // Waits before anything is destroyed, since Vulkan forbids freeing objects that pending
    // commands still use. The base TearDown comes last because the calls before it need the
    // context.
    c.drain();
    for (Image& i : sources) c.destroy_image(i);
    c.destroy_image(target);
    c.destroy_buffer(readback);
    for (Pass& p : passes) {
      c.vkd.vkDestroyPipeline(c.device, p.pipeline, nullptr);
      c.vkd.vkDestroyPipelineLayout(c.device, p.pipeline_layout, nullptr);
      c.vkd.vkDestroyDescriptorSetLayout(c.device, p.set_layout, nullptr);
    }
    c.vkd.vkDestroySampler(c.device, sampler, nullptr);
    test::VulkanTest::TearDown();
  }

  Image* source(const std::vector<uint8_t>& texels) {
    Context& c = *context;
    sources.push_back(c.make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, 1,
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, {}, false));
    Image& image = sources.back();
    Upload up = c.staging_space(texels.size());
    std::memcpy(up.mapped, texels.data(), texels.size());
    VkCommandBuffer cmd = c.commands();
    c.image_barrier(cmd, image, transfer_destination);
    // Zero row length and image height mean tightly packed rows, which is how pattern() lays them
    // out. The offset is needed because the staging space may start inside a larger buffer.
    VkBufferImageCopy copy{};
    copy.bufferOffset = up.offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {W, H, 1};
    c.vkd.vkCmdCopyBufferToImage(cmd, up.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Makes the copied texels visible to sampling in the fragment shader and moves the image to
    // the layout for reading.
    c.image_barrier(cmd, image, shader_read);
    return &image;
  }

  Pass& pass(std::span<const uint32_t> vertex, std::span<const uint32_t> fragment, uint32_t inputs, uint32_t push,
             VkPrimitiveTopology topology) {
    std::vector<VkDescriptorSetLayoutBinding> b;
    // One combined image sampler per input, at bindings 0 to inputs - 1: four inputs give bindings
    // 0 to 3.
    for (uint32_t i = 0; i < inputs; ++i)
      b.push_back({i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
    passes.emplace_back();
    make_pass(passes.back(), *context, vertex, fragment, b, push, topology);
    return passes.back();
  }

  // One draw over the whole target, read back top row first.
  std::vector<uint8_t> draw(const Pass& p, std::vector<Image*> inputs, const void* push, uint32_t push_size,
                            uint32_t vertices) {
    Context& c = *context;
    VkCommandBuffer cmd = c.commands();
    // The old contents may be dropped because the draw is meant to cover the whole target.
    c.begin_rendering(cmd, target, {{0, 0}, {W, H}}, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    c.bind_pass(cmd, p, inputs.data(), uint32_t(inputs.size()), sampler);
    // Vulkan does not allow a push of size 0, so a pass used here needs a push block; the ones in
    // these tests take 4, 64 and 20 bytes.
    c.vkd.vkCmdPushConstants(cmd, p.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_size, push);
    c.vkd.vkCmdDraw(cmd, vertices, 1, 0, 0);
    c.vkd.vkCmdEndRendering(cmd);
    test::read_back_image(c, cmd, target, readback, W, H);
    const uint8_t* t = static_cast<const uint8_t*>(readback.mapped);
    // Returned as a copy, because the next draw writes into the same readback buffer.
    return std::vector<uint8_t>(t, t + W * H * 4);
  }

  VkSampler sampler = VK_NULL_HANDLE;
  Image target;
  Buffer readback;
  // Deques, because adding at the end does not move the elements already there. A vector could,
  // and would break the pointers from source() and the references from pass().
  std::deque<Image> sources;
  std::deque<Pass> passes;
};

// Counts bytes, not pixels. `want` must be at least as long as `got`.
int differing(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  int n = 0;
  for (size_t i = 0; i < got.size(); ++i) n += got[i] != want[i];
  return n;
}

TEST_F(VulkanPictureTest, BlendInTheHardwaresSteps) {
  std::vector<uint8_t> drawn = pattern(5), kept = pattern(170);
  Image* d = source(drawn);
  Image* k = source(kept);
  Pass& p = pass(spirv::picture_vert, spirv::blend_frag, 2, 4, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  for (int32_t rate : {0, 1, 127, 128, 200, 255}) {
    SCOPED_TRACE(rate);
    // Stretches 0..255 to 0..256 by adding 1 from 128 on: 127 stays 127, 128 becomes 129 and 255
    // becomes 256, so the highest rate gives the kept picture exactly.
    uint32_t r = uint32_t(rate) + (uint32_t(rate) >> 7);
    std::vector<uint8_t> want(drawn.size());
    // Each product is cut to eight bits before the sum, which can lose a step. With both texels
    // 255 and r = 129 this gives 128 + 126 = 254, where shifting the sum would give 255.
    for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(((kept[i] * r) >> 8) + ((drawn[i] * (256 - r)) >> 8));
    EXPECT_EQ(differing(draw(p, {d, k}, &rate, 4, 3), want), 0);
  }
}

TEST_F(VulkanPictureTest, ComposeKeepsRowsAndTurnsThemWhenInverted) {
  std::vector<uint8_t> front = pattern(9), other = pattern(77);
  Image* f = source(front);
  Image* b = source(other);
  Pass& p = pass(spirv::compose_vert, spirv::compose_frag, 4, 64, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
  struct Block {
    float factor, mult_f, mult_b, mult_1, mult_2, keyed_1, keyed_2, keyed_3d, above_1, above_2;
    int32_t invert_f, invert_b;
    float clear[4];
  };
  // Ten floats, two integers and four floats make 64 bytes, the push size given to pass(). The
  // block is sent as raw bytes, so the order of its fields matters too.
  static_assert(sizeof(Block) == 64);
  for (int32_t invert : {0, 1}) {
    SCOPED_TRACE(invert);
    // With these factors the front picture alone is expected, whatever the other three inputs
    // hold.
    Block block{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, invert, 0, {0, 0, 0, 0}};
    std::vector<uint8_t> want(front.size());
    for (uint32_t y = 0; y < H; ++y) {
      uint32_t from = invert ? H - 1 - y : y;
      std::memcpy(&want[y * W * 4], &front[from * W * 4], W * 4);
      if (invert)
        for (uint32_t x = 0; x < W; ++x) want[(y * W + x) * 4 + 3] = 0;  // upside down lets nothing through
    }
    // The layers are off: the other picture stands in for both.
    std::vector<uint8_t> got = draw(p, {f, b, b, b}, &block, 64, 4);
    int wrong = 0;
    // One step of difference per byte is accepted here, while the blend and presentation tests ask
    // for equal bytes.
    for (size_t i = 0; i < got.size(); ++i) wrong += std::abs(int(got[i]) - int(want[i])) > 1;
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(VulkanPictureTest, PresentCountsRowsFromTheBottomByWindowHeight) {
  std::vector<uint8_t> picture = pattern(33);
  Image* src = source(picture);
  Pass& p = pass(spirv::picture_vert, spirv::present_frag, 1, 20, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  for (float window_h : {0.0f, float(H)}) {
    SCOPED_TRACE(window_h);
    const float block[5] = {0, 0, 1, 1, window_h};
    std::vector<uint8_t> want(picture.size());
    for (uint32_t y = 0; y < H; ++y) {
      // A height of 0 keeps the rows; a height of 6 takes row 0 from row 5. Alpha is expected to
      // be 255 in both cases, whatever the picture holds.
      uint32_t from = window_h > 0 ? H - 1 - y : y;
      std::memcpy(&want[y * W * 4], &picture[from * W * 4], W * 4);
      for (uint32_t x = 0; x < W; ++x) want[(y * W + x) * 4 + 3] = 255;
    }
    EXPECT_EQ(differing(draw(p, {src}, block, 20, 3), want), 0);
  }
}

}  // namespace
}  // namespace vesk::vk
