// Command words through the Hikaru GPU's command processor and the Renderer
// to the window picture, on both drawings: the same pictures.
#include <cstring>
#include <vector>

#include "render/renderer.h"
#include "render/vulkan/vk_drawing.h"
#include "tests/render/end_to_end.h"
#include "tests/render/gl/gl_fixture.h"
#include "vulkan_fixture.h"

namespace vesk::test {
namespace {

// Plays the same pushes through an emulated GPU and the Renderer twice, once over GlDrawing and
// once over VkDrawing, and holds both window pictures to the same expected pixels and to each
// other. Each draw builds its own GPU rig, drawing and Renderer, so the runs share only the OpenGL
// context and the fixture's Vulkan context, both of which SetUp has to bring up first. The two
// drawings hand over their picture differently, so draw turns either one into the same layout of
// 640 by 480 pixels at four bytes each, which lets the test compare them byte for byte.
class BothDrawingsEndToEnd : public VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A failed ASSERT leaves SetUp at once, so the context is not put to use when it did not come
    // up, and googletest then skips the test body.
    ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
    GlContext::get().use(GlContext::Surface::small);
  }
  // The pushes as one mesh, the list drawn and shown two lists later; the
  // window picture read from the drawing `vulkan` names.
  Picture draw(const std::vector<Push>& pushes, bool vulkan) {
    GpuRig g;
    run_pushes(g, pushes);
    // A second, non-owning pointer: the drawing itself moves into the Renderer, and the check on
    // window() further down needs the VkDrawing type.
    VkDrawing* vk = nullptr;
    std::unique_ptr<Drawing> drawing;
    if (vulkan) {
      auto d = std::make_unique<VkDrawing>(*context);
      vk = d.get();
      drawing = std::move(d);
    } else {
      drawing = std::make_unique<GlDrawing>();
    }
    Renderer r(g.gpu.get(), FramebufferView{g.fb.data(), g.fb.size()}, nullptr, RendererSettings{},
               std::move(drawing));
    draw_and_show(g, r);
    WindowPicture wp = r.drawing().window_picture();
    Picture p{640, 480, std::vector<uint8_t>(640 * 480 * 4)};
    if (vulkan) {
      // For Vulkan the handle is a key into the context's pictures; for OpenGL it is the name of a
      // framebuffer to read from.
      EXPECT_EQ(wp.handle, 1u);
      vk::Context& c = *context;
      vk::Buffer buffer = c.make_host_buffer(p.bytes.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
      read_back_image(c, c.commands(), *c.pictures.at(wp.handle), buffer, 640, 480);
      // The bytes must be copied out before the buffer is destroyed, since its mapping goes with
      // it.
      std::memcpy(p.bytes.data(), buffer.mapped, p.bytes.size());
      c.destroy_buffer(buffer);
      EXPECT_EQ(vk->window().image, c.pictures.at(1)->image);
    } else {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, wp.handle);
      glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, p.bytes.data());
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    return p;
  }
};

TEST_F(BothDrawingsEndToEnd, CommandWordsToTheWindowPicture) {
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    // Pixel positions with the colour wanted there. In the first case the slanted edge runs from
    // 200,100 to 100,150, so at row 140 it stands at x = 120: 160,140 is outside. In the strips
    // 180,140 lies only in the second triangle, so it tells whether that one was drawn.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, Rgba>> at;
  } cases[] = {
      {"one triangle",
       {{0, 100, 100}, {0, 200, 100}, {tri, 100, 150}},
       {{{100, 100}, drawn}, {{150, 110}, drawn}, {{197, 100}, drawn}, {{100, 148}, drawn},
        {{99, 100}, none}, {{100, 99}, none}, {{160, 140}, none}, {{200, 100}, none}}},
      {"a strip, bit 0 set",
       {{0, 100, 100}, {0, 200, 100}, {tri, 100, 150}, {tri | flip, 200, 150}},
       {{{120, 110}, drawn}, {{180, 140}, drawn}, {{99, 120}, none}, {{201, 120}, none}, {{150, 151}, none}}},
      {"a strip, bit 0 clear",
       {{0, 100, 100}, {0, 200, 100}, {tri, 100, 150}, {tri, 200, 150}},
       {{{120, 110}, drawn}, {{180, 140}, none}}},
      {"a strip, bit 0 clear, two-sided",
       {{0, 100, 100}, {0, 200, 100}, {tri, 100, 150}, {tri | two_sided, 200, 150}},
       {{{120, 110}, drawn}, {{180, 140}, drawn}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture gl = draw(c.pushes, false);
    Picture vk = draw(c.pushes, true);
    for (auto& [xy, want] : c.at) {
      EXPECT_EQ(rgb(gl, xy.first, xy.second), want) << "OpenGL " << xy.first << "," << xy.second;
      EXPECT_EQ(rgb(vk, xy.first, xy.second), want) << "Vulkan " << xy.first << "," << xy.second;
    }
    int over_one = 0;
    // Counts bytes over the whole picture, alpha included, so pixels not listed in the case are
    // compared too. 200 against 201 passes; 200 against 202 is counted.
    for (size_t i = 0; i < gl.bytes.size(); ++i) over_one += std::abs(int(gl.bytes[i]) - int(vk.bytes[i])) > 1;
    EXPECT_EQ(over_one, 0);
  }
}

}  // namespace
}  // namespace vesk::test
