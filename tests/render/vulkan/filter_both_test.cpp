// The picture filter on both drawings: the test presets (their passes' SPIR-V
// made beside them when Vesk is built) against the plain presentation and
// against their picture computed here, within 1; the names that read a
// pass's input; the 16-bit fallback; a filter replaced while its frame is in
// flight.
#include <cmath>
#include <string>

#include "common/services.h"
#include "render/vulkan/filter_vk.h"
#include "tests/render/gl/gl_fixture.h"
#include "vk_drawing_fixture.h"

namespace vesk::test {
namespace {

std::string preset(const char* name) { return std::string(VESK_TEST_FILTERS) + "/" + name; }

// The window image with its rows from the bottom, as OpenGL reads a window.
Picture vk_window(VkDrawing& d, uint32_t width, uint32_t height) {
  Picture p = read_image(d.context(), d.context().window_image(width, height));
  Picture turned = p;
  const size_t row = size_t(width) * 4;
  for (uint32_t y = 0; y < height; ++y) std::memcpy(&turned.bytes[y * row], &p.bytes[(height - 1 - y) * row], row);
  return turned;
}

Picture gl_presented(GlDrawing& d, uint32_t width, uint32_t height) {
  d.present(0, 0, width, height, width, height);
  return read_window(width, height);
}

Picture vk_presented(VkDrawing& d, uint32_t width, uint32_t height) {
  d.present(0, 0, width, height, width, height);
  return vk_window(d, width, height);
}

int worst_rgb(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.bytes.size(), b.bytes.size());
  int worst = 0;
  for (size_t i = 0; i < std::min(a.bytes.size(), b.bytes.size()); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(a.bytes[i]) - int(b.bytes[i])));
  return worst;
}

class VkFilter : public VulkanTest {};

// A one-pass identity presents what the plain presentation does (through
// its present pass at a size other than the picture's own), on both drawings.
TEST_F(VkFilter, AnIdentityPassIsThePlainPresentation) {
  ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
  for (const char* name : {"identity.cfg", "names.cfg"}) {
    SCOPED_TRACE(name);
    Picture gl_plain, gl_filtered, vk_filtered;
    {
      GlContext::get().use(GlContext::Surface::small);
      GlDrawing d;
      d.set_scale(2);
      varied_window(d);
      gl_plain = gl_presented(d, 640, 480);
      d.set_filter(preset(name));
      ASSERT_NE(d.picture_filter(), nullptr);
      gl_filtered = gl_presented(d, 640, 480);
    }
    {
      VkDrawing d(*context);
      d.set_scale(2);
      varied_window(d);
      Picture plain = vk_presented(d, 640, 480);
      testing::internal::CaptureStdout();
      d.set_filter(preset(name));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "filter: '" + preset(name) + "', 1 passes\n");
      ASSERT_NE(d.filter(), nullptr);
      vk_filtered = vk_presented(d, 640, 480);
      EXPECT_LE(worst_rgb(vk_filtered, plain), 1);
    }
    EXPECT_EQ(worst_rgb(gl_filtered, gl_plain), 0);
    EXPECT_LE(worst_rgb(vk_filtered, gl_filtered), 1);
  }
}

// Invert, then a linear magnification to a window twice the picture's size.
TEST_F(VkFilter, TwoPassesAgainstTheirPictureComputedHere) {
  ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
  Picture source, gl_got, vk_got;
  {
    GlContext::get().use(GlContext::Surface::large);
    GlDrawing d;
    varied_window(d);
    source = read_window_picture(d);
    d.set_filter(preset("invert_magnify.cfg"));
    ASSERT_NE(d.picture_filter(), nullptr);
    gl_got = gl_presented(d, 1280, 960);
    GlContext::get().use(GlContext::Surface::small);
  }
  {
    VkDrawing d(*context);
    varied_window(d);
    EXPECT_TRUE(read_image(*context, d.window()).bytes == source.bytes);
    d.set_filter(preset("invert_magnify.cfg"));
    ASSERT_NE(d.filter(), nullptr);
    EXPECT_EQ(d.filter()->passes.size(), 2u);
    vk_got = vk_presented(d, 1280, 960);
  }
  const Picture want = inverted_magnified(source);
  EXPECT_LE(worst_rgb(gl_got, want), 1);
  EXPECT_LE(worst_rgb(vk_got, want), 1);
  EXPECT_LE(worst_rgb(vk_got, gl_got), 1);
}

// Without linear filtering of 32-bit floats the float pictures take 16 bits.
VkFormatFeatureFlags float_features = 0;
PFN_vkGetPhysicalDeviceFormatProperties real_properties = nullptr;
void VKAPI_CALL fake_properties(VkPhysicalDevice card, VkFormat format, VkFormatProperties* p) {
  real_properties(card, format, p);
  if (format == VK_FORMAT_R32G32B32A32_SFLOAT) p->optimalTilingFeatures &= float_features;
}

TEST_F(VkFilter, SixteenBitFloatsWhere32BitOnesCannotBeFiltered) {
  real_properties = context->vki.vkGetPhysicalDeviceFormatProperties;
  Picture pictures[2];
  for (int fake = 0; fake < 2; ++fake) {
    SCOPED_TRACE(fake ? "16-bit" : "32-bit");
    float_features = fake ? ~VkFormatFeatureFlags(VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) : ~0u;
    context->vki.vkGetPhysicalDeviceFormatProperties = fake_properties;
    VkDrawing d(*context);
    varied_window(d);
    testing::internal::CaptureStderr();
    d.set_filter(preset("float.cfg"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fake ? "filter: 32-bit floats cannot be filtered on this card: 16-bit floats instead\n" : "");
    context->vki.vkGetPhysicalDeviceFormatProperties = real_properties;
    ASSERT_NE(d.filter(), nullptr);
    EXPECT_EQ(d.filter()->float_format, fake ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT);
    pictures[fake] = vk_presented(d, 1280, 960);
  }
  EXPECT_LE(worst_rgb(pictures[0], pictures[1]), 1);
}

TEST_F(VkFilter, AFilterReplacedWhileItsFrameIsInFlight) {
  VkDrawing d(*context);
  varied_window(d);
  d.set_filter(preset("invert_magnify.cfg"));
  d.present(0, 0, 1280, 960, 1280, 960);
  context->submit(context->frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
  context->current_frame ^= 1;
  d.set_filter(preset("identity.cfg"));  // the old one goes when its frame is waited for
  ASSERT_NE(d.filter(), nullptr);
  EXPECT_EQ(d.filter()->passes.size(), 1u);
  d.present(0, 0, 1280, 960, 1280, 960);
  context->submit(context->frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
  context->current_frame ^= 1;
  d.set_filter("");
  EXPECT_EQ(d.filter(), nullptr);
  context->drain();
}

// The declared 0.25 as specialisation data, the override 0.75 in the block.
TEST_F(VkFilter, ParametersAsConstantsAndInTheBlock) {
  VkDrawing d(*context);
  varied_window(d);
  d.set_filter(preset("params.cfg"));
  ASSERT_NE(d.filter(), nullptr);
  Picture p = vk_presented(d, 640, 480);
  EXPECT_NEAR(p.at(300, 200).r, 64, 1);
  EXPECT_NEAR(p.at(300, 200).g, 191, 1);
}

TEST_F(VkFilter, MissingModulesLeaveNoFilter) {
  TempFolder folder;
  const std::string cfg = folder.file("p.cfg"), pass = folder.file("a.glsl");
  const std::string text = "shaders = 1\nshader0 = a.glsl\n";
  ASSERT_TRUE(write_file(cfg, text.data(), text.size()));
  ASSERT_TRUE(write_file(pass, "a", 1));
  ASSERT_TRUE(write_file(pass + ".vert.spv", "\x03\x02\x23", 3));
  VkDrawing d(*context);
  testing::internal::CaptureStderr();
  d.set_filter(cfg);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: filter: no SPIR-V '" + pass + ".vert.spv' (made from its GLSL when Vesk is built)\n");
  EXPECT_EQ(d.filter(), nullptr);
}

}  // namespace
}  // namespace vesk::test
