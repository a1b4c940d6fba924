// Command words through the Hikaru GPU's command processor, the Renderer and
// the OpenGL drawing, to the window picture.
#include <initializer_list>

#include "hikaru/gpu_test_util.h"
#include "render/renderer.h"
#include "tests/render/gl/gl_fixture.h"

namespace vesk::test {
namespace {

constexpr uint32_t tri = 0xE00;              // triangle bits 9-11
constexpr uint32_t flip = 0x001;             // this triangle in (oldest, newest, middle) order
constexpr uint32_t two_sided = 1u << 23;
constexpr uint32_t opaque = 0xFFu << 24;
const Rgba drawn{0x80, 0x40, 0x20, 0}, none{0, 0, 0, 0};

struct Push {
  uint32_t bits;
  float x, y;
};

class GlEndToEnd : public GlTest {
 protected:
  // The pushes as one mesh, the list drawn and shown; the list picture read.
  Picture draw(std::initializer_list<Push> pushes) {
    GpuRig g;
    ListWriter w(g, 0x1000);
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
    for (const Push& p : pushes) w.position(opaque | p.bits, p.x, p.y, -1);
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
    return p;
  }
  static Rgba rgb(const Picture& p, uint32_t x, uint32_t y) {
    Rgba c = p.at(x, y);
    c.a = 0;
    return c;
  }
};

TEST_F(GlEndToEnd, CommandWordsToTheWindowPicture) {
  // One triangle, counter-clockwise on the screen. A single one because a
  // strip's triangles each take their order from their own word (bit 0):
  // the strip case below.
  Picture p = draw({{0, 100, 100}, {0, 200, 100}, {tri, 100, 150}});
  struct Case {
    uint32_t x, y;
    Rgba want;
  } cases[] = {{100, 100, drawn}, {150, 110, drawn}, {197, 100, drawn}, {100, 148, drawn},
               {99, 100, none},   {100, 99, none},   {160, 140, none},  {200, 100, none}};
  for (const Case& c : cases) EXPECT_EQ(rgb(p, c.x, c.y), c.want) << c.x << "," << c.y;
  // And in the window: the renderer presents at 640 x 480.
  Picture win = read_window(640, 480);
  Rgba shown = win.at(150, 110);
  shown.a = 0;
  EXPECT_EQ(shown, drawn);
}

// A strip of two triangles over the rectangle (100, 100)-(200, 150). The
// strip keeps the order of the window (oldest, middle, newest), so every
// second triangle turns round on the screen unless its word sets bit 0, as
// the board's lists do; a two-sided triangle shows either way.
TEST_F(GlEndToEnd, StripWindsByItsWords) {
  struct Case {
    const char* name;
    uint32_t second;  // word bits of the fourth push
    bool second_shown;
  } cases[] = {{"bit 0 set", tri | flip, true},
               {"bit 0 clear", tri, false},
               {"bit 0 clear, two-sided", tri | two_sided, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = draw({{0, 100, 100}, {0, 200, 100}, {tri, 100, 150}, {c.second, 200, 150}});
    EXPECT_EQ(rgb(p, 120, 110), drawn);  // first triangle
    EXPECT_EQ(rgb(p, 180, 140), c.second_shown ? drawn : none);
    EXPECT_EQ(rgb(p, 99, 120), none);
    EXPECT_EQ(rgb(p, 201, 120), none);
    EXPECT_EQ(rgb(p, 150, 151), none);
  }
}

}  // namespace
}  // namespace vesk::test
