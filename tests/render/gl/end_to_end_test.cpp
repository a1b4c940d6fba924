// Command words through the Hikaru GPU's command processor, the Renderer and
// the OpenGL drawing, to the window picture.
#include <initializer_list>

#include "render/renderer.h"
#include "tests/render/end_to_end.h"
#include "tests/render/gl/gl_fixture.h"

namespace vesk::test {
namespace {

class GlEndToEnd : public GlTest {
 protected:
  // The pushes as one mesh, the list drawn and shown; the list picture read.
  Picture draw(std::initializer_list<Push> pushes) {
    GpuRig g;
    run_pushes(g, pushes);
    Renderer r(g.gpu.get(), FramebufferView{g.fb.data(), g.fb.size()}, nullptr, RendererSettings{},
               std::make_unique<GlDrawing>());
    draw_and_show(g, r);
    WindowPicture wp = r.drawing().window_picture();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, wp.handle);
    Picture p{640, 480, std::vector<uint8_t>(640 * 480 * 4)};
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, p.bytes.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return p;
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
