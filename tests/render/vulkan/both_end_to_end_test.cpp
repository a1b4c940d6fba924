// Command words through the Hikaru GPU's command processor and the Renderer
// to the window picture, on both drawings: the same pictures.
#include <cstring>
#include <vector>

#include "render/renderer.h"
#include "render/vulkan/vk_drawing.h"
#include "tests/hikaru/gpu_test_util.h"
#include "tests/render/gl/gl_fixture.h"
#include "vulkan_fixture.h"

namespace vesk::test {
namespace {

constexpr uint32_t tri = 0xE00;   // triangle bits 9-11
constexpr uint32_t flip = 0x001;  // this triangle in (oldest, newest, middle) order
constexpr uint32_t two_sided = 1u << 23;
constexpr uint32_t opaque = 0xFFu << 24;
const Rgba drawn{0x80, 0x40, 0x20, 0}, none{0, 0, 0, 0};

struct Push {
  uint32_t bits;
  float x, y;
};

class BothDrawingsEndToEnd : public VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
    GlContext::get().use(GlContext::Surface::small);
  }
  // The pushes as one mesh, the list drawn and shown two lists later; the
  // window picture read from the drawing `vulkan` names.
  Picture draw(const std::vector<Push>& pushes, bool vulkan) {
    GpuRig g;
    ListWriter w(g, 0x1000);
    w.clip_z(1.0f, 1.0f, 0.1f);
    w.op({0x221, 0u | 480u << 16, 0u, 640u | 480u << 16});
    w.depth(0);
    w.vp_commit(1).vp_recall(1);
    w.op({0x043 | 0x1000 | 0u << 16});
    w.row(0, 1, 0, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 0, 0, 0);
    w.diffuse(0x00204080);
    w.mat_commit(0).mat_recall(0);
    w.poly_type(1);
    for (const Push& p : pushes) w.position(opaque | p.bits, p.x, p.y, -1);
    w.kill();
    g.start(0x48001000);
    g.run(100000);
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
    for (uint32_t f = 1; f <= 3; ++f) {
      if (f > 1) g.gpu->advance_ring();
      r.list_begun_request = 1;
      r.take_frame(f, ViewArea{});
      r.draw_frame();
    }
    EXPECT_EQ(r.shown_slot, 0u);
    WindowPicture wp = r.drawing().window_picture();
    Picture p{640, 480, std::vector<uint8_t>(640 * 480 * 4)};
    if (vulkan) {
      EXPECT_EQ(wp.handle, 1u);
      vk::Context& c = *context;
      vk::Buffer buffer = c.make_host_buffer(p.bytes.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
      read_back_image(c, c.commands(), *c.pictures.at(wp.handle), buffer, 640, 480);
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
  static Rgba rgb(const Picture& p, uint32_t x, uint32_t y) {
    Rgba c = p.at(x, y);
    c.a = 0;
    return c;
  }
};

TEST_F(BothDrawingsEndToEnd, CommandWordsToTheWindowPicture) {
  struct Case {
    const char* name;
    std::vector<Push> pushes;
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
    for (size_t i = 0; i < gl.bytes.size(); ++i) over_one += std::abs(int(gl.bytes[i]) - int(vk.bytes[i])) > 1;
    EXPECT_EQ(over_one, 0);
  }
}

}  // namespace
}  // namespace vesk::test
