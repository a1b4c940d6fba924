// Lists and meshes drawn into the list target, read back pixel by pixel:
// edges on pixel edges, the blend rows, stipple, textures of each form,
// lighting and fog against the fragment stage's formulas at pixel centres,
// Snap 2D and Native 2D at larger scales, and an inverted viewport.
#include <cmath>

#include "tests/render/gl/scene.h"

namespace vesk::test {
namespace {

using GlLists = GlTest;

TEST_F(GlLists, QuadCoversThePixelsWhoseCentresItHolds) {
  GlDrawing d;
  Scene s;
  uint32_t first = s.quad(10, 20, 30, 50, colour(255, 128, 0));
  Picture p = draw_list(d, s, {{mesh_of(first, 2), MeshState{}}});
  const Rgba drawn{255, 128, 0, 0}, cleared{0, 0, 0, 255};
  struct Case {
    uint32_t x, y;
    Rgba want;
  } cases[] = {{10, 20, drawn}, {29, 49, drawn}, {9, 20, cleared}, {10, 19, cleared},
               {30, 49, cleared}, {29, 50, cleared}, {20, 35, drawn}};
  for (const Case& c : cases) EXPECT_EQ(p.at(c.x, c.y), c.want) << c.x << "," << c.y;
}

// Each blend row over an opaque grey, against the blend equation in 8 bits.
TEST_F(GlLists, BlendRows) {
  struct Row {
    uint8_t index;
    float (*colour)(float src, float a, float dst);
    float (*alpha)(float a, float dst_a);
  };
  const Row rows[] = {
      {1, [](float c, float a, float dc) { return c * a + dc * (1 - a); }, [](float a, float da) { return da * (1 - a); }},
      {2, [](float c, float a, float dc) { return c + dc * (1 - a); }, [](float a, float da) { return da * (1 - a); }},
      {3, [](float c, float, float dc) { return c * dc; }, [](float, float) { return 0.0f; }},
      {4, [](float c, float, float dc) { return std::min(1.0f, c + dc); }, [](float a, float da) { return da * (1 - a); }},
      {5, [](float c, float a, float dc) { return c + dc * (1 - a); }, [](float a, float da) { return da * (1 - a); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.index));
    GlDrawing d;
    Scene s;
    uint32_t under = s.quad(0, 0, 64, 64, colour(100, 150, 200, 255));
    uint32_t over = s.quad(0, 0, 32, 32, colour(200, 40, 60, 128));
    // The grey fills the target with alpha 1 (a background mesh).
    d.begin_list(s.list, ListOptions{});
    d.begin_viewport();
    d.begin_polygon_type(background_type);
    MeshState plain;
    d.draw_triangles(mesh_of(under, 2), plain);
    MeshState blended;
    blended.blend_index = row.index;
    d.draw_triangles(mesh_of(over, 2), blended);
    d.end_polygon_type();
    d.end_list();
    d.picture_list(0);
    Picture p = read_texture(d.list_picture(0));
    const float src[3] = {200 / 255.0f, 40 / 255.0f, 60 / 255.0f}, a = 128 / 255.0f;
    const float dst[3] = {100 / 255.0f, 150 / 255.0f, 200 / 255.0f};
    Rgba got = p.at(5, 5);
    const uint8_t channel[3] = {got.r, got.g, got.b};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(channel[c], row.colour(src[c], a, dst[c]) * 255, 1.0) << c;
    // Row 0 of the grey wrote alpha 0: what lies behind shows nothing.
    EXPECT_NEAR(got.a, row.alpha(a, 0) * 255, 1.0);
  }
}

TEST_F(GlLists, StipplePatternPicksPixelsOfEachFourByFour) {
  const uint16_t patterns[] = {0xFFFF, 0x7ADA, 0x0401, 0xFDF7};
  const uint32_t indices[] = {0, 3, 9, 17};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(indices[k]);
    GlDrawing d;
    Scene s;
    uint32_t first = s.quad(8, 8, 16, 16, colour(255, 255, 255));
    HikaruMesh m = mesh_of(first, 2);
    m.pattern = indices[k];
    MeshState st;
    st.variant.has_pattern = true;
    Picture p = draw_list(d, s, {{m, st}});
    for (uint32_t y = 8; y < 16; ++y)
      for (uint32_t x = 8; x < 16; ++x) {
        uint32_t bit = (3 - (y & 3)) * 4 + (x & 3);
        bool on = (patterns[k] >> bit) & 1;
        EXPECT_EQ(p.at(x, y).r, on ? 255 : 0) << x << "," << y;
      }
  }
}

// 4 x 4 textures of each form, sampled nearest on a 4 x 4 pixel quad, the
// colour weighed by its alpha; expected texels from the forms' bit layouts.
TEST_F(GlLists, TexturesOfEachForm) {
  struct Form {
    TextureTexels texels;
    Rgba (*expand)(uint16_t);
  };
  const Form forms[] = {
      {TextureTexels::abgr1555,
       [](uint16_t t) {
         auto c = [](uint32_t v) { return uint8_t((v * 255 + 15) / 31); };
         return Rgba{c(t & 31), c((t >> 5) & 31), c((t >> 10) & 31), uint8_t(t >> 15 ? 255 : 0)};
       }},
      {TextureTexels::abgr4444,
       [](uint16_t t) {
         return Rgba{uint8_t((t & 15) * 17), uint8_t(((t >> 4) & 15) * 17), uint8_t(((t >> 8) & 15) * 17),
                     uint8_t((t >> 12) * 17)};
       }},
      {TextureTexels::la8,
       [](uint16_t t) { return Rgba{uint8_t(t), uint8_t(t), uint8_t(t), uint8_t(t >> 8)}; }},
  };
  // A level inside wider rows, as texture RAM holds it: row length 8, at (2, 1).
  std::vector<uint16_t> rows(8 * 6);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint16_t(0x9A31 * (i + 7) ^ (i << 11));
  for (const Form& f : forms) {
    SCOPED_TRACE(int(f.texels));
    GlDrawing d;
    TextureLevel level{rows.data(), 8, 2, 1, 4, 4};
    HostTexture t = d.make_texture(f.texels, &level, 1);
    HostSampler smp = d.make_sampler(Sampling{0, 0, 0, 0.0f}, 1);
    Scene s;
    uint32_t first = s.quad(100, 100, 104, 104, colour(0, 0, 0));
    MeshState st;
    st.variant.has_texture = true;
    st.texture = t;
    st.sampler = smp;
    st.weigh_by_alpha = 1;
    Picture p = draw_list(d, s, {{mesh_of(first, 2), st}});
    for (uint32_t j = 0; j < 4; ++j)
      for (uint32_t i = 0; i < 4; ++i) {
        Rgba want = f.expand(rows[(1 + j) * 8 + 2 + i]);
        Rgba got = p.at(100 + i, 100 + j);
        float a = want.a / 255.0f;
        EXPECT_NEAR(got.r, want.r * a, 1.0) << i << "," << j;
        EXPECT_NEAR(got.g, want.g * a, 1.0) << i << "," << j;
        EXPECT_NEAR(got.b, want.b * a, 1.0) << i << "," << j;
      }
    d.forget_sampler(smp);
    d.forget_textures(std::span<const HostTexture>(&t, 1));
  }
}

// The fragment stage's lighting at a pixel centre, computed on the CPU.
struct CpuLight {
  float position[3];
  float color[3];
  float ambient;
  float extents[2];
};

TEST_F(GlLists, PointLightSpecularAndFogMatchTheFormulas) {
  GlDrawing d;
  Scene s;
  Picture p = draw_list(d, s, {lit_fogged_quad(s)});

  const float base[3] = {200 / 255.0f, 150 / 255.0f, 100 / 255.0f};
  const float amb_in[3] = {0.5f, 0.25f, 1.0f};
  const float view_amb[3] = {40 / 255.0f, 60 / 255.0f, 80 / 255.0f};
  const float specular_in[3] = {1.0f, 128 / 255.0f, 64 / 255.0f};
  const float light_col[3] = {200 / 255.0f, 1.0f, 150 / 255.0f};
  const float fog_col[3] = {10 / 255.0f, 200 / 255.0f, 90 / 255.0f};
  const float shininess = 255.0f * (8 / 255.0f);
  int checked = 0, specular_seen = 0;
  for (uint32_t y = 50; y < 144; y += 13)
    for (uint32_t x = 66; x < 192; x += 17) {
      // Eye position at the pixel centre (the quad lies at depth 1).
      float px = x + 0.5f, py = y + 0.5f, pz = -1;
      float dx = 120 - px, dy = 90 - py, dz = 30 - pz;
      float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
      float L[3] = {dx / dist, dy / dist, dz / dist};
      float att = std::clamp(0.004f * (dist + 100), 0.0f, 1.0f);
      float nl = L[2];
      float amb_share = 5 / 16.0f;
      // reflect(-L, N) with N = (0, 0, 1), against the view -normalize(position).
      float r[3] = {-L[0], -L[1], L[2]};
      float len = std::sqrt(px * px + py * py + pz * pz);
      float rv = -(r[0] * px + r[1] * py + r[2] * pz) / len;
      float fog = std::clamp((1.0f - (0.1f / 0.05f - 1 / 0.5f)) * 0.5f, 0.0f, 1.0f);
      Rgba got = p.at(x, y);
      const uint8_t ch[3] = {got.r, got.g, got.b};
      for (int c = 0; c < 3; ++c) {
        float diffuse = att * (std::max(nl, 0.0f) + amb_share) * light_col[c];
        float highlight = (nl > 0 && rv > 0) ? att * std::pow(rv, shininess) * light_col[c] : 0;
        if (c == 0 && highlight * 255 > 4) ++specular_seen;
        float col = (view_amb[c] * amb_in[c] + diffuse) * base[c] + highlight * specular_in[c] * 255 / 64;
        col = col + (fog_col[c] - col) * fog;
        EXPECT_NEAR(ch[c], std::clamp(col, 0.0f, 1.0f) * 255, 2.0) << x << "," << y << " channel " << c;
      }
      ++checked;
    }
  EXPECT_GT(checked, 50);
  EXPECT_GT(specular_seen, 5);
}

// Snap 2D at scale 2: corners go to the hardware's pixel corners.
TEST_F(GlLists, SnapAtScaleTwo) {
  for (uint8_t snap : {0, 1}) {
    SCOPED_TRACE(int(snap));
    GlDrawing d;
    d.set_scale(2);
    Scene s;
    uint32_t first = s.quad(10.3f, 20.2f, 20.6f, 30.7f, colour(255, 255, 255));
    MeshState st;
    st.snap = snap;
    Picture p = draw_list(d, s, {{mesh_of(first, 2), st}});
    ASSERT_EQ(p.width, 1280u);
    // Snapped: hardware x 10 to 21 and y 20 to 31, fine pixels 20-41 and 40-61.
    // Raw: edges at 20.6, 41.2 and 40.4, 61.4 take the centres of 21-40 and 40-60.
    uint32_t x0 = snap ? 20 : 21, x1 = snap ? 42 : 41, y0 = 40, y1 = snap ? 62 : 61;
    EXPECT_EQ(p.at(x0, y0).r, 255);
    EXPECT_EQ(p.at(x0 - 1, y0).r, 0);
    EXPECT_EQ(p.at(x0, y0 - 1).r, 0);
    EXPECT_EQ(p.at(x1 - 1, y1 - 1).r, 255);
    EXPECT_EQ(p.at(x1, y1 - 1).r, 0);
    EXPECT_EQ(p.at(x1 - 1, y1).r, 0);
  }
}

// Native 2D at scale 3: a fine pixel is drawn exactly when the centre of its
// hardware pixel is in the triangle (left and low edges taken in).
TEST_F(GlLists, NativeAtScaleThree) {
  GlDrawing d;
  d.set_scale(3);
  Scene s;
  const float ax = 10.25f, ay = 5.5f, bx = 40.75f, by = 12.5f, cx = 20.5f, cy = 33.25f;
  uint32_t first = s.triangle(ax, ay, bx, by, cx, cy, colour(255, 255, 255));
  MeshState st;
  st.variant.native_2d = true;
  Picture p = draw_list(d, s, {{mesh_of(first, 1), st}});
  const float c[3][2] = {{ax, ay}, {bx, by}, {cx, cy}};
  const Coverage cover = triangle_coverage(p, c, 3, 45, 40);
  EXPECT_EQ(cover.wrong, 0);
  EXPECT_GT(cover.drawn, 9 * 200);
}

// An inverted viewport after a good one: drawn after its warning, inside the
// scissor of the viewport before, with no OpenGL error.
TEST_F(GlLists, InvertedViewportKeepsThePreviousScissor) {
  GlDrawing d;
  Scene s;
  HikaruViewport small = plain_viewport();
  small.clip[1] = 100;  // x 0 to 100
  small.clip[2] = 380;  // y from the top 380 to 480: window rows 0 to 99
  uint32_t a = s.viewport(small);
  HikaruViewport inverted = plain_viewport();
  inverted.clip[0] = 300;
  inverted.clip[1] = 200;
  inverted.clip[4] = 1.5f;
  uint32_t b = s.viewport(inverted);
  uint32_t dot = s.quad(0, 0, 1, 1, colour(255, 0, 0));
  uint32_t whole = s.quad(0, 0, 640, 480, colour(0, 255, 0));
  testing::internal::CaptureStderr();
  Picture p = draw_list(d, s, {{mesh_of(dot, 2, a), MeshState{}}, {mesh_of(whole, 2, b), MeshState{}}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("inverted viewport clipping planes: clip=(300.000 200.000"), std::string::npos) << err;
  EXPECT_EQ(p.at(50, 50), (Rgba{0, 255, 0, 0}));
  EXPECT_EQ(p.at(99, 99), (Rgba{0, 255, 0, 0}));
  EXPECT_EQ(p.at(100, 50), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p.at(50, 100), (Rgba{0, 0, 0, 255}));
}

// An inverted first viewport of a list is drawn over the whole picture,
// whatever scissor the context held before.
TEST_F(GlLists, InvertedFirstViewportDrawsOverTheWholePicture) {
  GlDrawing d;
  d.set_scale(2);
  glScissor(0, 0, 5, 5);
  Scene s;
  HikaruViewport inverted = plain_viewport();
  inverted.clip[2] = 490;  // top below the bottom
  uint32_t b = s.viewport(inverted);
  uint32_t whole = s.quad(0, 0, 640, 480, colour(0, 255, 0));
  testing::internal::CaptureStderr();
  Picture p = draw_list(d, s, {{mesh_of(whole, 2, b), MeshState{}}});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.at(1279, 959).g, 255);
  EXPECT_EQ(p.at(700, 10).g, 255);
}

TEST_F(GlLists, InstancesDrawWithTheirModelviews) {
  GlDrawing d;
  Scene s;
  for (int i = 1; i < 4; ++i) {
    HikaruModelview m{};
    for (int k = 0; k < 4; ++k) m.m[k][k] = 1;
    m.m[3][0] = 20.0f * i;  // translation row: 20 pixels further right each
    s.modelview(m);
  }
  uint32_t first = s.quad(0, 0, 10, 10, colour(255, 255, 255));
  HikaruMesh m = mesh_of(first, 2);
  m.modelview = 0;
  m.instances = 4;
  Picture p = draw_list(d, s, {{m, MeshState{}}});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.at(20 * i + 5, 5).r, 255) << i;
    EXPECT_EQ(p.at(20 * i + 15, 5).r, 0) << i;
  }
}

TEST_F(GlLists, AlphaAtTheReferenceIsDiscarded) {
  GlDrawing d;
  Scene s;
  uint32_t at = s.quad(0, 0, 8, 8, colour(255, 255, 255, 128));
  uint32_t above = s.quad(8, 0, 16, 8, colour(255, 255, 255, 129));
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(PolygonTypeState{1, 1, 128 / 255.0f, 0});
  d.draw_triangles(mesh_of(at, 2), MeshState{});
  d.draw_triangles(mesh_of(above, 2), MeshState{});
  d.end_polygon_type();
  d.end_list();
  d.picture_list(0);
  Picture p = read_texture(d.list_picture(0));
  EXPECT_EQ(p.at(4, 4).r, 0);
  EXPECT_EQ(p.at(12, 4).r, 255);
}


// A viewport whose focal lengths have opposite signs turns the screen over:
// its front faces are the clockwise ones.
TEST_F(GlLists, OppositeSignsMakeClockwiseFrontFaces) {
  GlDrawing d;
  Scene s;
  HikaruViewport v = plain_viewport();
  v.f2 = bits_of(-1.0f);
  v.offset_y = 0;  // window y = 480 - eye y
  uint32_t flipped = s.viewport(v);
  uint32_t q = s.quad(10, 430, 30, 460, colour(255, 255, 255));
  Picture p = draw_list(d, s, {{mesh_of(q, 2, flipped), MeshState{}}});
  EXPECT_EQ(p.at(10, 20).r, 255);
  EXPECT_EQ(p.at(29, 49).r, 255);
  EXPECT_EQ(p.at(10, 50).r, 0);
  EXPECT_EQ(p.at(10, 19).r, 0);
}

// The vertex's flags byte: 64 keeps the point unrotated but translated, 128
// rotates without translating, 192 passes it through.
TEST_F(GlLists, VertexFlagsChooseTheModelviewParts) {
  struct Case {
    uint8_t flags;
    uint32_t x0, y0;  // the quad's lower left pixel on the screen
  } cases[] = {{0, 120, 20}, {64, 110, 10}, {128, 20, 20}, {192, 10, 10}, {1, 10, 300}, {65, 10, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    GlDrawing d;
    Scene s;
    HikaruModelview m{};
    m.m[0][0] = m.m[1][1] = 2;
    m.m[2][2] = m.m[3][3] = 1;
    m.m[3][0] = 100;
    s.list.modelviews.data[0] = m;
    HikaruModelview second{};
    for (int i = 0; i < 4; ++i) second.m[i][i] = 1;
    second.m[3][1] = 290;
    uint32_t two = s.modelview(second);
    HikaruVertex v = colour(255, 255, 255);
    v.flags = c.flags;
    uint32_t q = s.quad(10, 10, 11, 11, v);
    HikaruMesh mesh = mesh_of(q, 2);
    mesh.second_modelview = two;
    Picture p = draw_list(d, s, {{mesh, MeshState{}}});
    EXPECT_EQ(p.at(c.x0, c.y0).r, 255);
    EXPECT_EQ(p.at(c.x0 - 1, c.y0).r, 0);
    EXPECT_EQ(p.at(c.x0, c.y0 - 1).r, 0);
  }
}

// The colourless depth cue: the fragment fades by 1 - c into what is behind;
// at c = 1 it is discarded.
TEST_F(GlLists, CueFadesAndDiscardsAtOne) {
  struct Case {
    float p, q;
    uint8_t want;
  } cases[] = {{1.0f, 0.2f, 100}, {2.0f, 0.2f, 0}, {0.25f, 0.1f, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    GlDrawing d;
    Scene s;
    HikaruViewport v = plain_viewport();
    v.dq_p = c.p;
    v.dq_q = c.q;  // c = (1 - n / Q) * P at depth 1
    uint32_t view = s.viewport(v);
    uint32_t q = s.quad(0, 0, 4, 4, colour(200, 200, 200));
    MeshState st;
    st.variant.has_cue = true;
    st.blend_index = 1;
    Picture pic = draw_list(d, s, {{mesh_of(q, 2, view), st}});
    EXPECT_NEAR(pic.at(1, 1).r, c.want, 1.0);
  }
}

// Depth-bias families: a flagged mesh draws into the second eye depths, and
// a mesh of the other family behind it is discarded where the flagged one
// lies nearer, even though its own depth buffer is empty there.
TEST_F(GlLists, FlaggedFamilyHidesTheOtherBehindIt) {
  GlDrawing d;
  Scene s;
  uint32_t flagged_q = s.quad(0, 0, 20, 20, colour(255, 0, 0), -2);
  uint32_t behind_q = s.quad(10, 0, 30, 20, colour(0, 255, 0), -3);
  uint32_t front_q = s.quad(0, 10, 30, 30, colour(0, 0, 255), -1.5f);
  HikaruMesh flagged = mesh_of(flagged_q, 2);
  flagged.depth_bias = 1024;  // bit 10, no bias
  HikaruMesh behind = mesh_of(behind_q, 2);
  HikaruMesh front = mesh_of(front_q, 2);
  MeshState st;
  st.variant.families = true;
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_families();
  d.begin_polygon_type(opaque_type);
  d.draw_triangles(flagged, st);
  d.draw_triangles(behind, st);
  d.draw_triangles(front, st);
  d.end_polygon_type();
  d.end_list();
  d.picture_list(0);
  Picture p = read_texture(d.list_picture(0));
  EXPECT_EQ(p.at(5, 5), (Rgba{255, 0, 0, 0}));
  EXPECT_EQ(p.at(15, 5), (Rgba{255, 0, 0, 0}));  // the other family's mesh hidden
  EXPECT_EQ(p.at(25, 5), (Rgba{0, 255, 0, 0}));
  EXPECT_EQ(p.at(15, 15), (Rgba{0, 0, 255, 0}));  // nearer than the flagged one
  // The flagged mesh's eye depths went to the second eye texture.
  Picture eye;
  glBindTexture(GL_TEXTURE_2D, d.eye_texture(1));
  std::vector<float> rg(640 * 480 * 2);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, rg.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_NEAR(rg[(5 * 640 + 5) * 2], 2.0f, 1e-4);
  EXPECT_EQ(rg[(5 * 640 + 5) * 2 + 1], 1.0f);
}

// Native 2D at scale 3 with a colour that changes along x: the fine pixels of
// a covered hardware pixel that lie outside the triangle take the value at
// the hardware pixel's centre.
TEST_F(GlLists, NativeValuesOutsideTheTriangleAreThoseOfTheCentre) {
  GlDrawing d;
  d.set_scale(3);
  Scene s;
  // Red = 2 * x (x in hardware pixels); the left edge slants.
  const float corners[3][2] = {{10.2f, 4}, {100, 4}, {30.2f, 60}};
  uint32_t first = s.list.indices.count;
  for (auto& c : corners) {
    HikaruVertex v = colour(uint8_t(c[0] * 2), 0, 0);
    v.position[0] = c[0];
    v.position[1] = c[1];
    v.position[2] = -1;
    s.index(s.vertex(v));
  }
  MeshState st;
  st.variant.native_2d = true;
  Picture p = draw_list(d, s, {{mesh_of(first, 1), st}});
  // Along the slanted left edge, the first hardware pixel of each row whose
  // centre is inside: some of its fine pixels lie left of the edge.
  int checked = 0, outside_seen = 0;
  for (uint32_t hy = 8; hy < 50; hy += 3) {
    float edge = 10.2f + 20 * (float(hy) + 0.5f - 4) / 56;  // x of the left edge at the centre's height
    uint32_t hx = uint32_t(std::floor(edge + 0.5f));        // the first hardware pixel with its centre inside
    if (float(hx) + 0.5f <= edge) ++hx;
    for (uint32_t fy = 0; fy < 3; ++fy)
      for (uint32_t fx = 0; fx < 3; ++fx) {
        float at_x = float(hx) + (float(fx) + 0.5f) / 3, at_y = float(hy) + (float(fy) + 0.5f) / 3;
        float edge_here = 10.2f + 20 * (at_y - 4) / 56;
        bool outside = at_x < edge_here;
        outside_seen += outside;
        float want = outside ? (float(hx) + 0.5f) * 2 : at_x * 2;
        EXPECT_NEAR(p.at(hx * 3 + fx, hy * 3 + fy).r, want, 2.0) << hx << "," << hy << " fine " << fx << "," << fy;
        ++checked;
      }
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(outside_seen, 10);
}


// A second mesh with the same variant, viewport and modelviews sends nothing:
// a matrix put into the program between the two meshes is the one it uses.
TEST_F(GlLists, UnchangedUniformsAreNotSentAgain) {
  GlDrawing d;
  Scene s;
  uint32_t a = s.quad(0, 0, 10, 10, colour(255, 255, 255));
  uint32_t b = s.quad(20, 0, 30, 10, colour(255, 255, 255));
  MeshState st;
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  d.draw_triangles(mesh_of(a, 2), st);
  const GlMeshProgram* p = d.program_of(st.variant.key());
  ASSERT_NE(p, nullptr);
  const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 100, 0, 1};  // 100 pixels up
  glUniformMatrix4fv(p->modelview, 1, GL_FALSE, moved);
  d.draw_triangles(mesh_of(b, 2), st);
  d.end_polygon_type();
  d.end_list();
  d.picture_list(0);
  Picture pic = read_texture(d.list_picture(0));
  EXPECT_EQ(pic.at(5, 5).r, 255);
  EXPECT_EQ(pic.at(25, 5).r, 0);
  EXPECT_EQ(pic.at(25, 105).r, 255);
  // The next list loads every uniform again.
  Picture again = draw_list(d, s, {{mesh_of(b, 2), st}});
  EXPECT_EQ(again.at(25, 5).r, 255);
}

TEST_F(GlLists, TraceLines) {
  GlDrawing d;
  Scene s;
  HikaruLightset set{};
  set.mask = 0b11100;  // all off but light 0
  set.lights[0].attenuation[0] = 1;
  uint32_t ls = s.lightset(set);
  uint32_t q = s.quad(0, 0, 1, 1, colour(1, 2, 3));
  HikaruMesh m = mesh_of(q, 2);
  m.lightset = ls;
  MeshState st;
  st.variant.has_lighting = true;
  st.variant.lights[0] = {true, 3, 4};
  FILE* trace = std::tmpfile();
  d.begin_list(s.list, ListOptions{trace, 0, 0});
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  d.draw_triangles(m, st);
  d.end_polygon_type();
  d.end_list();
  std::rewind(trace);
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, trace)) text += line;
  std::fclose(trace);
  EXPECT_NE(text.find("\tHR: vp  = clip=( 0.000 640.000  0.000 480.000  1.000  0.100) offs=( 0.000 480.000)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tHR: lightset [0] mask=E = 0 (    +1.000     +0.000)"), std::string::npos) << text;
  EXPECT_NE(text.find("\tHR: mv  = [0+0] |1.000000 0.000000 0.000000 0.000000| |0.000000 1.000000"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vesk::test
