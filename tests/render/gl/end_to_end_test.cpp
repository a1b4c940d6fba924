// Command words through the Hikaru GPU's command processor, the Renderer and
// the OpenGL drawing, to the window picture.
#include "hikaru/gpu_test_util.h"
#include "render/renderer.h"
#include "tests/render/gl/gl_fixture.h"

namespace vesk::test {
namespace {

using GlEndToEnd = GlTest;

TEST_F(GlEndToEnd, CommandWordsToTheWindowPicture) {
  GpuRig g;
  ListWriter w(g, 0x1000);
  constexpr uint32_t tri = 0xE00;
  // The whole screen, focal lengths 1, centre at the lower left corner: eye
  // point (x, y, -1) on window pixel (x, y).
  w.clip_z(1.0f, 1.0f, 0.1f);
  w.op({0x221, 0u | 480u << 16, 0u, 640u | 480u << 16});
  w.depth(0);
  w.vp_commit(1).vp_recall(1);
  w.op({0x043 | 0x1000 | 0u << 16});
  w.row(0, 1, 0, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 0, 0, 0);
  w.diffuse(0x00204080);  // red 0x80, green 0x40, blue 0x20
  w.mat_commit(0).mat_recall(0);
  w.poly_type(1);
  uint32_t a = 0xFFu << 24;
  // One triangle, counter-clockwise on the screen.
  w.position(a, 100, 100, -1).position(a, 200, 100, -1).position(a | tri, 100, 150, -1);
  w.kill();
  g.start(0x48001000);
  g.run(100000);
  Renderer r(g.gpu.get(), FramebufferView{g.fb.data(), g.fb.size()}, nullptr, RendererSettings{},
             std::make_unique<GlDrawing>());
  // The list drawn, then shown two lists later (the board's ring of three).
  for (uint32_t f = 1; f <= 3; ++f) {
    if (f > 1) g.gpu->advance_ring();
    r.list_begun_request = 1;
    r.take_frame(f, ViewArea{});
    r.draw_frame();
  }
  EXPECT_EQ(r.shown_slot, 0u);
  WindowPicture wp = r.drawing().window_picture();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, wp.handle);
  Picture p{640, 480, std::vector<uint8_t>(640 * 480 * 4)};
  glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, p.bytes.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  auto rgb = [&](uint32_t x, uint32_t y) {
    Rgba c = p.at(x, y);
    c.a = 0;
    return c;
  };
  const Rgba drawn{0x80, 0x40, 0x20, 0}, none{0, 0, 0, 0};
  struct Case {
    uint32_t x, y;
    Rgba want;
  } cases[] = {{100, 100, drawn}, {150, 110, drawn}, {197, 100, drawn}, {100, 148, drawn},
               {99, 100, none},   {100, 99, none},   {160, 140, none},  {200, 100, none}};
  for (const Case& c : cases) EXPECT_EQ(rgb(c.x, c.y), c.want) << c.x << "," << c.y;
  // And in the window: the renderer presents at 640 x 480.
  Picture win = read_window(640, 480);
  Rgba shown = win.at(150, 110);
  shown.a = 0;
  EXPECT_EQ(shown, drawn);
}

}  // namespace
}  // namespace vesk::test
