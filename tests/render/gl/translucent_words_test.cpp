// Translucent meshes as command words through the Hikaru GPU's command
// processor, the Renderer and the OpenGL drawing, against the sort's CPU
// reference; and the room for their fragments grown by the Renderer.
#include "hikaru/gpu_test_util.h"
#include "render/gl/gl_drawing.h"
#include "render/renderer.h"
#include "tests/render/gl/gl_fixture.h"
#include "tests/render/gl/sort_reference.h"

namespace vesk::test {
namespace {

class GlTranslucentWords : public GlTest {};

// Translucent quads as command words: each its own mesh of polygon type 6
// with its material's blend mode.
struct WordQuad {
  float x0, y0, x1, y1, depth;
  uint32_t rgb;  // 0x00BBGGRR
  uint8_t alpha;
  uint32_t mode;
};

struct WordRun {
  Picture window;
  Picture want;
  std::string out;
};

// The quads through the command processor, the Renderer and the drawing,
// shown two lists later; the Renderer starts from the room given, or from
// its own.
WordRun run_words(const std::vector<WordQuad>& quads, uint32_t room = 0) {
  constexpr uint32_t tri = 0xE00, flip = 0x001;
  GpuRig g;
  ListWriter w(g, 0x1000);
  w.clip_z(1.0f, 1.0f, 0.1f);
  w.op({0x221, 0u | 480u << 16, 0u, 640u | 480u << 16});
  w.depth(0);
  w.vp_commit(1).vp_recall(1);
  w.op({0x043 | 0x1000 | 0u << 16});
  w.row(0, 1, 0, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 0, 0, 0);
  uint32_t slot = 1;
  for (const WordQuad& q : quads) {
    w.diffuse(q.rgb);
    w.op({0xA81 | q.mode << 16});
    w.mat_commit(slot).mat_recall(slot);
    ++slot;
    w.poly_type(6);
    uint32_t a = uint32_t(q.alpha) << 24;
    float z = q.depth;
    w.position(a, q.x0 * z, q.y0 * z, -z);
    w.position(a, q.x1 * z, q.y0 * z, -z);
    w.position(a | tri, q.x0 * z, q.y1 * z, -z);
    w.position(a | tri | flip, q.x1 * z, q.y1 * z, -z);
  }
  w.kill();
  g.start(0x48001000);
  g.run(100000);

  // The reference from the list's own vertices: over the cleared black.
  WordRun r;
  const DisplayList& list = *g.gpu->current;
  std::vector<Layer> layers;
  for (uint32_t k = 0; k < list.mesh_counts[0][6]; ++k) {
    const HikaruMesh& m = list.meshes[0][6][k];
    const HikaruVertex& v = list.vertices.data[list.indices.data[m.first_index]];
    const WordQuad& q = quads[k];
    bool weigh = (q.mode & 1) == 0;
    layers.push_back({uint32_t(q.x0), uint32_t(q.y0), uint32_t(q.x1), uint32_t(q.y1), q.depth,
                      {v.color0[0], v.color0[1], v.color0[2], v.alpha}, q.mode, weigh});
  }
  r.want = {640, 480, std::vector<uint8_t>(640 * 480 * 4)};
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      std::vector<Fragment> here;
      for (size_t k = 0; k < layers.size(); ++k)
        if (covers(layers[k], x, y)) here.push_back(fragment_of(layers[k], uint32_t(k)));
      Rgba c = sort_reference(Rgba{0, 0, 0, 255}, here);
      c.a = 0;
      std::memcpy(&r.want.bytes[(size_t(y) * 640 + x) * 4], &c, 4);
    }

  testing::internal::CaptureStdout();
  {
    Renderer renderer(g.gpu.get(), FramebufferView{g.fb.data(), g.fb.size()}, nullptr, RendererSettings{},
                      std::make_unique<GlDrawing>());
    // As the frontend makes it.
    if (room) renderer.room = room;
    renderer.drawing().size_fragments(renderer.room);
    for (uint32_t f = 1; f <= 3; ++f) {
      if (f > 1) g.gpu->advance_ring();
      renderer.list_begun_request = 1;
      renderer.take_frame(f, ViewArea{});
      renderer.draw_frame();
    }
    WindowPicture wp = renderer.drawing().window_picture();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, wp.handle);
    r.window = {640, 480, std::vector<uint8_t>(640 * 480 * 4)};
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, r.window.bytes.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (size_t i = 3; i < r.window.bytes.size(); i += 4) r.window.bytes[i] = 0;
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

const std::vector<WordQuad> word_quads = {
    {100, 100, 300, 250, 3.0f, 0x00204080, 0xC0, 0},
    {200, 150, 400, 300, 5.0f, 0x00F08010, 0x80, 2},
    {150, 50, 250, 350, 2.0f, 0x0030D0E0, 0x60, 3},
    {150, 50, 250, 350, 2.0f, 0x00E01030, 0x90, 0},  // the same depth, sent after
    {120, 200, 500, 220, 4.0f, 0x00A0A0A0, 0xFF, 1},
};

TEST_F(GlTranslucentWords, CommandWordsGiveTheReferencePicture) {
  WordRun r = run_words(word_quads);
  std::string first;
  EXPECT_EQ(differences(r.window, r.want, first), 0u) << first;
  EXPECT_EQ(r.out.find("more room"), std::string::npos) << r.out;
}

TEST_F(GlTranslucentWords, RoomOfOneFragmentGrowsAndTheListIsDrawnAgain) {
  WordRun large = run_words(word_quads);
  WordRun small = run_words(word_quads, 1);
  std::string first;
  EXPECT_EQ(differences(small.window, large.window, first), 0u) << first;
  // The list of the first frame: every covered pixel of each quad.
  uint64_t fragments = 0;
  for (const WordQuad& q : word_quads) fragments += uint64_t(q.x1 - q.x0) * uint64_t(q.y1 - q.y0);
  GlDrawing probe;
  if (probe.has_fragment_lists())
    EXPECT_NE(small.out.find("renderer: more room for " + std::to_string(fragments) + " translucent fragments\n"),
              std::string::npos)
        << small.out;
  else
    EXPECT_EQ(small.out.find("more room"), std::string::npos) << small.out;  // peeling needs no room
}
}  // namespace
}  // namespace vesk::test
