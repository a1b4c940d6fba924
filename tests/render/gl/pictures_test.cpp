// The pictures of the lists: the blender of the two 3D buffers against its
// integer formula, kept pictures, the layers and the composition, the
// presentation at other sizes, save-state pictures and a change of scale.
#include "tests/render/gl/scene.h"

namespace vesk::test {
namespace {

using GlPictures = GlTest;

// The window's alpha is whatever the composition left (a blit keeps it).
Rgba rgb(Rgba c) {
  c.a = 255;
  return c;
}

// A list of two coloured quads drawn and made the list picture of slot 0.
Picture two_quads(GlDrawing& d, Rgba a, Rgba b) {
  Scene s;
  uint32_t qa = s.quad(0, 0, 320, 480, colour(a.r, a.g, a.b, a.a));
  uint32_t qb = s.quad(320, 0, 640, 480, colour(b.r, b.g, b.b, b.a));
  MeshState fade;
  fade.blend_index = 1;
  return draw_list(d, s, {{mesh_of(qa, 2), fade}, {mesh_of(qb, 2), fade}});
}

TEST_F(GlPictures, BlendOfTheTwoBuffersInIntegerSteps) {
  for (uint32_t rate : {0u, 1u, 127u, 128u, 200u, 255u}) {
    SCOPED_TRACE(rate);
    GlDrawing d;
    Picture kept = two_quads(d, {250, 3, 77, 255}, {10, 129, 201, 100});
    d.keep_picture(0, 1);
    Picture drawn_list = two_quads(d, {5, 255, 130, 50}, {199, 64, 17, 255});
    d.blend_list(0, 1, rate);
    Picture p = read_texture(d.list_picture(0));
    uint32_t k = rate + (rate >> 7);
    for (uint32_t x : {10u, 500u}) {
      Rgba kc = kept.at(x, 7), dc = drawn_list.at(x, 7), got = p.at(x, 7);
      auto mix = [&](uint8_t kv, uint8_t dv) { return uint8_t(((kv * k) >> 8) + ((dv * (256 - k)) >> 8)); };
      EXPECT_EQ(got, (Rgba{mix(kc.r, dc.r), mix(kc.g, dc.g), mix(kc.b, dc.b), mix(kc.a, dc.a)})) << x;
      if (rate == 0) {
        EXPECT_EQ(got, dc);
      }
      if (rate == 255) {
        EXPECT_EQ(got, kc);
      }
    }
  }
}

TEST_F(GlPictures, KeepPictureCopiesTheListPicture) {
  GlDrawing d;
  Picture list = two_quads(d, {1, 2, 3, 255}, {200, 100, 50, 255});
  d.keep_picture(0, 0);
  Picture kept = read_texture(d.kept_picture(0));
  EXPECT_EQ(kept.bytes, list.bytes);
}

// 3D picture red; layer 1 on top with: black with its alpha bit, transparent
// black, red without the alpha bit.
TEST_F(GlPictures, LayerCoversByItsAlphaBitWhenKeyed) {
  for (uint8_t keyed : {1, 0}) {
    SCOPED_TRACE(int(keyed));
    GlDrawing d;
    two_quads(d, {255, 0, 0, 255}, {255, 0, 0, 255});
    std::vector<uint16_t> layer(640 * 480, 0);
    layer[0] = 0x8000;
    layer[1] = 0x0000;
    layer[2] = 0x001F;
    d.set_layer(0, LayerTexels::texels16, layer.data());
    Composition c{};
    c.front_multiplier = 1;
    c.back_multiplier = 1;
    c.layer1_on = 1;
    c.layer1_multiplier = 1;
    c.layer1_keyed = keyed;
    c.layer1_above = 1;
    bool shown[2] = {true, false};
    d.compose(c, 0, shown);
    d.present(0, 0, 640, 480, 640, 480);
    Picture w = read_window(640, 480);
    // The layer's first row is the window's top row.
    EXPECT_EQ(rgb(w.at(0, 479)), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(rgb(w.at(1, 479)), keyed ? (Rgba{255, 0, 0, 255}) : (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(rgb(w.at(2, 479)), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(rgb(w.at(3, 478)), keyed ? (Rgba{255, 0, 0, 255}) : (Rgba{0, 0, 0, 255}));
  }
}

TEST_F(GlPictures, ThirtyTwoBitLayerBelowTheThreeD) {
  GlDrawing d;
  Scene s;
  draw_list(d, s, {});  // nothing drawn: black, alpha 1
  std::vector<uint32_t> layer(640 * 480, 0);
  layer[0] = 1023u | 512u << 10 | 0u << 20 | 3u << 30;
  d.set_layer(1, LayerTexels::texels32, layer.data());
  Composition c{};
  c.front_multiplier = 1;
  c.layer2_on = 1;
  c.layer2_multiplier = 1;
  c.keyed_3d = 1;  // the 3D lets the layer below through where it holds nothing
  c.layer2_keyed = 1;
  bool shown[2] = {false, true};
  d.compose(c, 0, shown);
  d.present(0, 0, 640, 480, 640, 480);
  Picture w = read_window(640, 480);
  EXPECT_EQ(rgb(w.at(0, 479)), (Rgba{255, 128, 0, 255}));
  EXPECT_EQ(rgb(w.at(1, 479)), (Rgba{0, 0, 0, 255}));
}

// A picture with a pattern of its own: pixel (x, y) of the list gets colour
// (x * 3, y * 5, x ^ y) in its lower left 64 x 64 pixels.
void pattern_window(GlDrawing& d) {
  Scene s;
  std::vector<Draw> draws;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      uint32_t q = s.quad(float(x), float(y), float(x + 1), float(y + 1),
                          colour(uint8_t(x * 30), uint8_t(y * 30), uint8_t((x ^ y) * 20)));
      draws.push_back({mesh_of(q, 2), MeshState{}});
    }
  draw_list(d, s, draws);
  Composition c{};
  c.front_multiplier = 1;
  bool shown[2] = {false, false};
  d.compose(c, 0, shown);
}

TEST_F(GlPictures, PresentAtOtherSizes) {
  GlContext::get().use(GlContext::Surface::large);
  {
    // Scale 2 in a 1280 x 960 window: the picture as it is.
    GlDrawing d;
    d.set_scale(2);
    pattern_window(d);
    d.present(0, 0, 1280, 960, 1280, 960);
    Picture w = read_window(1280, 960);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x)
        EXPECT_EQ(rgb(w.at(x, y)), (Rgba{uint8_t(x / 2 * 30), uint8_t(y / 2 * 30), uint8_t((x / 2 ^ y / 2) * 20), 255}));
  }
  {
    // Scale 1 in the same window: each picture pixel on 2 x 2.
    GlDrawing d;
    pattern_window(d);
    d.present(0, 0, 1280, 960, 1280, 960);
    Picture w = read_window(1280, 960);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x)
        EXPECT_EQ(rgb(w.at(x, y)), (Rgba{uint8_t(x / 2 * 30), uint8_t(y / 2 * 30), uint8_t((x / 2 ^ y / 2) * 20), 255}));
  }
  GlContext::get().use(GlContext::Surface::small);
  {
    // Scale 2 in 640 x 480: the mean of 2 x 2 (here all four alike but at
    // the quads' seams, which lie on even fine pixels).
    GlDrawing d;
    d.set_scale(2);
    Scene s;
    uint32_t q = s.quad(0.6f, 0, 1, 1, colour(200, 100, 40));
    draw_list(d, s, {{mesh_of(q, 2), MeshState{}}});
    Composition c{};
    c.front_multiplier = 1;
    bool shown[2] = {false, false};
    d.compose(c, 0, shown);
    d.present(0, 0, 640, 480, 640, 480);
    Picture w = read_window(640, 480);
    // Fine 1.2 to 2: of the two columns of window pixel 0, only the second.
    EXPECT_NEAR(w.at(0, 0).r, 100, 1);
    EXPECT_NEAR(w.at(0, 0).g, 50, 1);
    EXPECT_NEAR(w.at(0, 0).b, 20, 1);
    EXPECT_EQ(rgb(w.at(1, 0)), (Rgba{0, 0, 0, 255}));
  }
}

TEST_F(GlPictures, PresentOutsideTheWindowDrawsNothing) {
  GlDrawing d;
  pattern_window(d);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  d.present(1, 0, 640, 480, 640, 480);
  d.present(0, 0, 0, 480, 640, 480);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(read_window(640, 480).at(30, 30), (Rgba{0, 0, 255, 255}));
  // A smaller rectangle clears the rest of the window.
  d.present(0, 0, 320, 240, 640, 480);
  Picture w = read_window(640, 480);
  EXPECT_EQ(rgb(w.at(400, 400)), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(rgb(w.at(0, 239)), (Rgba{0, 0, 0, 255}));
  EXPECT_NE(rgb(w.at(2, 240)), (Rgba{0, 0, 0, 255}));
}

// With no window at all (the frontend takes the window picture) present has
// nothing to draw into, and must not fail.
TEST_F(GlPictures, PresentWithoutAWindow) {
  GlContext::get().use(GlContext::Surface::none);
  {
    GlDrawing d;
    pattern_window(d);
    d.present(0, 0, 640, 480, 640, 480);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    WindowPicture wp = d.window_picture();
    EXPECT_NE(wp.handle, 0u);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, wp.handle);
    uint8_t px[4];
    glReadPixels(3, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(rgb(Rgba{px[0], px[1], px[2], px[3]}), (Rgba{90, 60, 20, 255}));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  GlContext::get().use(GlContext::Surface::small);
}

TEST_F(GlPictures, SaveAndLoadAtScaleThree) {
  GlDrawing d;
  d.set_scale(3);
  Scene s;
  // Fine pixels 4 and 5 of hardware pixel 1; 3 stays black.
  uint32_t q = s.quad(1.4f, 0, 3, 1, colour(255, 255, 255));
  draw_list(d, s, {{mesh_of(q, 2), MeshState{}}});
  std::vector<uint8_t> buffer(Drawing::pictures_size);
  d.save_pictures(buffer.data());
  const uint8_t* list0 = &buffer[2 * 1228800];
  EXPECT_EQ(list0[4 * 1], 0);  // fine pixel 3
  EXPECT_EQ(list0[4 * 2], 255);  // fine pixel 6
  EXPECT_EQ(list0[4 * 1 + 3], 255);
  // Back in: each saved pixel widens to 3 x 3.
  std::vector<uint8_t> in(Drawing::pictures_size, 0);
  in[4 * (640 * 1 + 2) + 0] = 77;  // kept 0, pixel (2, 1)
  in[4 * 1228800 + 4 * 5 + 1] = 99;  // list 2, pixel (5, 0)
  d.load_pictures(in.data());
  Picture kept = read_texture(d.kept_picture(0));
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(kept.at(x, y).r, (x / 3 == 2 && y / 3 == 1) ? 77 : 0) << x << "," << y;
  Picture list2 = read_texture(d.list_picture(2));
  EXPECT_EQ(list2.at(15, 2).g, 99);
  EXPECT_EQ(list2.at(17, 0).g, 99);
  EXPECT_EQ(list2.at(18, 0).g, 0);
}

TEST_F(GlPictures, ScaleChangeCarriesThePictures) {
  GlDrawing d;
  Scene s;
  uint32_t q = s.quad(1, 0, 2, 1, colour(255, 255, 255));
  draw_list(d, s, {{mesh_of(q, 2), MeshState{}}});
  d.keep_picture(0, 1);
  d.set_scale(2);
  EXPECT_EQ(d.window_picture().width, 1280u);
  for (GLuint t : {d.list_picture(0), d.kept_picture(1)}) {
    Picture p = read_texture(t);
    ASSERT_EQ(p.width, 1280u);
    EXPECT_EQ(p.at(1, 0).r, 0);
    EXPECT_EQ(p.at(2, 1).r, 255);
    EXPECT_EQ(p.at(3, 1).r, 255);
    EXPECT_EQ(p.at(4, 0).r, 0);
  }
}


// The paths of a card with nothing past 4.1 (no texture storage, image copy
// or invalidation; version 410 shaders matched by name) give the same
// pictures as those of this context.
TEST_F(GlPictures, OlderPathsGiveTheSamePictures) {
  auto run = [](GlDrawing& d) {
    std::vector<uint16_t> texels(16 * 16);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t(0x8000 | (i * 0x1357));
    std::vector<uint16_t> half(8 * 8, 0xFC1F);
    TextureLevel levels[2] = {{texels.data(), 16, 0, 0, 16, 16}, {half.data(), 8, 0, 0, 8, 8}};
    HostTexture t = d.make_texture(TextureTexels::abgr1555, levels, 2);
    HostSampler smp = d.make_sampler(Sampling{1, 1, 2, 0}, 1);
    Scene s;
    uint32_t a = s.quad(0, 0, 64, 64, colour(10, 20, 30));
    uint32_t b = s.quad(32, 32, 40, 40, colour(200, 100, 0, 100));
    MeshState tex;
    tex.variant.has_texture = true;
    tex.texture = t;
    tex.sampler = smp;
    MeshState faded;
    faded.blend_index = 1;
    draw_list(d, s, {{mesh_of(a, 2), tex}, {mesh_of(b, 2), faded}});
    d.keep_picture(0, 1);
    Scene other;
    uint32_t c = other.quad(16, 16, 48, 48, colour(0, 250, 0));
    draw_list(d, other, {{mesh_of(c, 2), MeshState{}}});
    d.blend_list(1, 1, 100);
    d.set_scale(2);
    std::vector<uint8_t> saved(Drawing::pictures_size);
    d.save_pictures(saved.data());
    d.forget_sampler(smp);
    d.forget_textures(std::span<const HostTexture>(&t, 1));
    return saved;
  };
  GlDrawing now;
  std::vector<uint8_t> want = run(now);
  GlFeatures old{};
  old.major = 4;
  old.minor = 1;
  GlDrawing older(old);
  EXPECT_STREQ(older.version_header(), "#version 410\n#define PEELING 1\n");
  EXPECT_FALSE(older.features().texture_storage || older.features().copy_image || older.features().invalidate);
  std::vector<uint8_t> got = run(older);
  EXPECT_TRUE(got == want);
}


TEST_F(GlPictures, LoadingScreenFillsItsRectangles) {
  GlDrawing d;
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 2, 3, 4);
  glClearColor(0.5f, 0.25f, 0, 1);
  const LoadingRect rects[2] = {{10, 20, 30, 40, 1.0f}, {100, 0, 5, 5, 0.5f}};
  d.draw_loading_screen(rects, 2, 640, 480);
  Picture w = read_window(640, 480);
  // y from the top: the first fills window rows 420 to 459.
  EXPECT_EQ(w.at(10, 420), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(w.at(39, 459), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(w.at(10, 460), (Rgba{0, 0, 0, 255}));
  EXPECT_NEAR(w.at(102, 477).r, 128, 1);
  EXPECT_EQ(w.at(300, 300), (Rgba{0, 0, 0, 255}));
  // What it changed comes back.
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 1);
  EXPECT_EQ(box[3], 4);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[1], 0.25f);
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace
}  // namespace vesk::test
