// Neon 250 scenes drawn from hand-made scenes: depth codes, blend codes,
// fragment lists and their sort, fog, images and samplers, the node room.
#include <algorithm>
#include <cmath>
#include <functional>

#include "pmx1/pmx_scene.h"
#include "tests/render/gl/gl_fixture.h"
#include "tests/render/pmx_scenes.h"

namespace vesk::test {
namespace {

using GlPmx = GlTest;

// The window picture, rows bottom first.
Picture draw_scene(GlDrawing& d, const PmxScene& s, uint32_t anisotropy = 1) {
  d.draw_pmx(s, anisotropy);
  return read_window_picture(d);
}

GlFeatures without(std::function<void(GlFeatures&)> off) {
  GlFeatures f = GlFeatures::everything();
  off(f);
  return f;
}

TEST_F(GlPmx, EmptySceneClearsToOpaqueBlack) {
  GlDrawing d;
  PmxScene s;
  Picture p = draw_scene(d, s);
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 480u);
  for (auto [x, y] : {std::pair{0u, 0u}, {320u, 240u}, {639u, 479u}}) EXPECT_EQ(top(p, x, y), (Rgba{0, 0, 0, 255}));
}

// Every source code against every destination code, one 8 x 8 cell each,
// over an opaque background; the picture holds no alpha.
TEST_F(GlPmx, BlendCodesFollowTheChipsFactors) {
  GlDrawing d;
  PmxScene s;
  const uint32_t below = 0xFF60A0C0, above = 0x80F04020;
  add_draw(s, {0, 0, 64, 64, 1, 1, below});
  for (uint32_t sc = 0; sc < 8; ++sc)
    for (uint32_t dc = 0; dc < 8; ++dc) {
      float x = float(dc * 8), y = float(sc * 8);
      PmxDraw& dr = add_draw(s, {x, y, x + 8, y + 8, 1, 1, above});
      dr.blending = 1;
      dr.use_alpha = 1;
      dr.src_blend = uint8_t(sc);
      dr.dst_blend = uint8_t(dc);
    }
  Picture p = draw_scene(d, s);
  for (uint32_t sc = 0; sc < 8; ++sc)
    for (uint32_t dc = 0; dc < 8; ++dc) {
      Rgba want = chip_blend(rgb_of(below), above, sc, dc);
      Rgba got = top(p, dc * 8 + 4, sc * 8 + 4);
      EXPECT_TRUE(near(got, want)) << "source " << sc << " destination " << dc << ": " << got << " for " << want;
    }
}

// A nearer quad's 1/W written first, then each code tested with a quad
// farther, equal and nearer; code 4 is greater-or-equal without clip control.
TEST_F(GlPmx, DepthCodesWithAndWithoutClipControl) {
  for (bool clip : {true, false}) {
    GlDrawing d(without([&](GlFeatures& f) { f.clip_control = clip; }));
    if (clip && !d.features().clip_control) continue;
    PmxScene s;
    PmxDraw& base = add_draw(s, {0, 0, 24, 64, 4, 4, 0xFF000080});
    base.depth_write = 1;
    const float zs[3] = {2, 4, 8};  // farther, equal, nearer
    for (uint32_t code = 0; code < 8; ++code)
      for (int k = 0; k < 3; ++k) {
        PmxDraw& t = add_draw(s, {float(k * 8), float(code * 8), float(k * 8 + 8), float(code * 8 + 8), zs[k], zs[k],
                                  0xFF00FF00});
        t.depth_compare = uint8_t(code);
      }
    s.most_w = 16;
    Picture p = draw_scene(d, s);
    // Rows: never, less, equal, less or equal, greater, not equal, greater or equal, always.
    const bool pass[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                             {0, !clip, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (uint32_t code = 0; code < 8; ++code)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(top(p, uint32_t(k * 8 + 4), code * 8 + 4), pass[code][k] ? rgb_of(0xFF00FF00) : rgb_of(0xFF000080))
            << "code " << code << " case " << k << (clip ? " with" : " without") << " clip control";
  }
}

TEST_F(GlPmx, ListDrawsSortByDepthWhateverTheirOrder) {
  std::vector<std::pair<uint32_t, PmxLayer>> layers;
  for (uint32_t k = 0; k < std::size(list_layers); ++k) layers.push_back({k, list_layers[k]});
  const Rgba want = sorted_blend(rgb_of(0xFF304050), layers);
  for (bool barrier : {true, false}) {
    GlDrawing d(without([&](GlFeatures& f) { f.texture_barrier = barrier; }));
    if (!d.features().gl43) GTEST_SKIP() << "fragment lists need OpenGL 4.3";
    Picture forward = draw_scene(d, list_scene(false));
    Picture backward = draw_scene(d, list_scene(true));
    EXPECT_EQ(top(forward, 16, 16), want) << (barrier ? "with" : "without") << " a texture barrier";
    EXPECT_EQ(top(backward, 16, 16), want);
    EXPECT_EQ(forward.bytes, backward.bytes);
    EXPECT_EQ(top(forward, 40, 16), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(d.pmx()->room, 2457600u);
  }
}

TEST_F(GlPmx, EqualDepthKeepsTheTrianglesOrder) {
  GlDrawing d;
  if (!d.features().gl43) GTEST_SKIP() << "fragment lists need OpenGL 4.3";
  PmxScene s;
  add_draw(s, {0, 0, 16, 16, 1, 1, 0xFF000000});
  const PmxLayer a{3, 0x80FF0000, 4, 5}, b{3, 0x8000FF00, 4, 5};
  for (const PmxLayer& l : {a, b}) {
    PmxDraw& dr = add_draw(s, {0, 0, 16, 16, l.z, l.z, l.argb});
    dr.blending = dr.list = dr.use_alpha = 1;
    dr.src_blend = l.s;
    dr.dst_blend = l.d;
  }
  s.most_w = 4;
  Picture p = draw_scene(d, s);
  EXPECT_EQ(top(p, 8, 8), sorted_blend(rgb_of(0xFF000000), {{0, a}, {1, b}}));
  EXPECT_NE(top(p, 8, 8), sorted_blend(rgb_of(0xFF000000), {{1, a}, {0, b}}));
}

// Twenty layers take two walks of sixteen; pairs of equal depth, one pair
// across the walks' boundary, keep the triangles' order.
TEST_F(GlPmx, ListsLongerThanOneWalk) {
  GlDrawing d;
  if (!d.features().gl43) GTEST_SKIP() << "fragment lists need OpenGL 4.3";
  PmxScene s;
  add_draw(s, {0, 0, 8, 8, 1, 1, 0xFF204060});
  std::vector<std::pair<uint32_t, PmxLayer>> layers;
  for (uint32_t k = 0; k < 20; ++k) {
    uint32_t at = k * 7 % 20;  // sent out of depth order
    PmxLayer l{1.0f + float(at / 2), 0x50000000u | (at * 12) << 16 | (255 - at * 11) << 8 | (at * 5), uint8_t(4 + at % 2),
            uint8_t(5 - at % 2 * 4)};
    PmxDraw& dr = add_draw(s, {0, 0, 8, 8, l.z, l.z, l.argb});
    dr.blending = dr.list = dr.use_alpha = 1;
    dr.src_blend = l.s;
    dr.dst_blend = l.d;
    layers.push_back({k + 1, l});
  }
  s.most_w = 16;
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), sorted_blend(rgb_of(0xFF204060), layers));
}

// Two runs of list draws with an opaque draw between them: the second run
// blends over a picture holding the first run and the opaque draw.
TEST_F(GlPmx, RunsSeparatedByAnOrdinaryDrawAreSortedApart) {
  for (bool lists : {true, false}) {
    GlDrawing d(without([&](GlFeatures& f) { f.gl43 = lists; }));
    PmxScene s;
    add_draw(s, {0, 0, 32, 32, 1, 1, 0xFF102030});
    const PmxLayer first{6, 0x80FF8000, 4, 5}, second{2, 0x6000FFFF, 4, 5};
    auto list_draw = [&](const PmxLayer& l) {
      PmxDraw& dr = add_draw(s, {0, 0, 32, 32, l.z, l.z, l.argb});
      dr.blending = dr.list = dr.use_alpha = 1;
      dr.src_blend = l.s;
      dr.dst_blend = l.d;
    };
    list_draw(first);
    add_draw(s, {0, 0, 16, 32, 1, 1, 0xFF4040C0});  // depth always, over the first run's left half
    list_draw(second);
    s.most_w = 8;
    Picture p = draw_scene(d, s);
    Rgba right = chip_blend(chip_blend(rgb_of(0xFF102030), first.argb, 4, 5), second.argb, 4, 5);
    Rgba left = chip_blend(rgb_of(0xFF4040C0), second.argb, 4, 5);
    EXPECT_TRUE(near(top(p, 24, 8), right, lists ? 0 : 1)) << top(p, 24, 8) << " for " << right;
    EXPECT_TRUE(near(top(p, 8, 8), left, lists ? 0 : 1)) << top(p, 8, 8) << " for " << left;
    // Without 4.3 the lists are never made.
    EXPECT_EQ(d.pmx()->nodes != 0, lists && d.features().gl43);
    if (!lists) {
      EXPECT_EQ(d.pmx()->room, 0u);
    }
  }
}

TEST_F(GlPmx, TableAndVertexFogAtPixelCentres) {
  GlDrawing d;
  PmxScene s;
  fill_fog_table(s);
  s.fog_density = 2.0f;
  s.fog_color = 0x00FF8040;
  s.fog_vertex_color = 0x0040C0FF;
  // 1/W from 0.5 to 120.5 across 240 pixels: a table-fog row and a vertex-fog row.
  PmxDraw& table = add_draw(s, {0, 0, 240, 8, 0.5f, 120.5f, 0xFF000000});
  table.fog = 0;
  PmxDraw& vertex = add_draw(s, {0, 8, 240, 16, 1, 1, 0xFF000000, 0, 0x00000000, 0xFF000000});
  vertex.fog = 1;
  s.most_w = 128;
  Picture p = draw_scene(d, s);
  for (uint32_t x = 0; x < 240; x += 7) {
    double inv_w = 0.5 + 120.0 * (x + 0.5) / 240.0;
    double f = table_fog(s, inv_w);
    Rgba want{uint8_t(std::lround(255 * f)), uint8_t(std::lround(128 * f)), uint8_t(std::lround(64 * f)), 255};
    EXPECT_TRUE(near(top(p, x, 4), want)) << "x " << x << ": " << top(p, x, 4) << " for " << want;
    double g = (x + 0.5) / 240.0;
    Rgba vwant{uint8_t(std::lround(64 * g)), uint8_t(std::lround(192 * g)), uint8_t(std::lround(255 * g)), 255};
    EXPECT_TRUE(near(top(p, x, 12), vwant)) << "x " << x << ": " << top(p, x, 12) << " for " << vwant;
  }
}

// Texture names given to the fog table are only overwritten when the table
// changes: a spoiled texture shows whether a scene uploaded it.
TEST_F(GlPmx, UnchangedFogTableIsUploadedOnce) {
  GlDrawing d;
  PmxScene s;
  fill_fog_table(s);
  s.fog_density = 1.0f;
  s.fog_color = 0x00FFFFFF;
  add_draw(s, {0, 0, 8, 8, 100, 100, 0xFF000000}).fog = 0;
  s.most_w = 128;
  Rgba fogged = top(draw_scene(d, s), 4, 4);
  EXPECT_NE(fogged, (Rgba{0, 0, 0, 255}));
  const uint8_t zeros[256] = {};
  glBindTexture(GL_TEXTURE_2D, d.pmx()->fog);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 128, 1, GL_RG, GL_UNSIGNED_BYTE, zeros);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), (Rgba{0, 0, 0, 255}));
  s.fog_table[0] ^= 1;
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), fogged);
}

TEST_F(GlPmx, ImagesAreKeptUntilForgotten) {
  GlDrawing d;
  PmxScene s;
  s.images.push_back(image_of(3, 8, 8, [](uint32_t, uint32_t) { return 0xFF2080F0u; }));
  PmxDraw& dr = add_draw(s, {0, 0, 8, 8});
  dr.image = 3;
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), (Rgba{0xF0, 0x80, 0x20, 255}));
  ASSERT_EQ(d.pmx()->images.count(3), 1u);
  GLuint t = d.pmx()->images.at(3);
  // The next scene has no new images: the texture stays.
  s.images.clear();
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), (Rgba{0xF0, 0x80, 0x20, 255}));
  // Forgotten, and an unknown id forgotten too: the texture goes, the id
  // draws through texture 0.
  s.forgotten = {3, 99};
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), (Rgba{0, 0, 0, 255}));
  EXPECT_FALSE(glIsTexture(t));
  EXPECT_EQ(d.pmx()->images.count(3), 0u);
  // Forgotten and made again in one take: deleted first, then made.
  s.images.push_back(image_of(3, 8, 8, [](uint32_t, uint32_t) { return 0xFF00FF00u; }));
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(d.pmx()->images.count(3), 1u);
}

TEST_F(GlPmx, SamplersByWrapFilterAndMipMaps) {
  GlDrawing d;
  // Texels by column: 0 red, 1 green, ..., 7 across, 8 wide.
  auto column = [](uint32_t x, uint32_t) { return 0xFF000000u | (x * 32u) << 16 | (255u - x * 32u); };
  struct Case {
    uint8_t wrap, filter, mip;
    uint32_t anisotropy;
    GLint gl_wrap, mag, min;
  } cases[] = {
      {0, 0, 0, 1, GL_REPEAT, GL_NEAREST, GL_NEAREST},
      {1, 0, 0, 1, GL_MIRRORED_REPEAT, GL_NEAREST, GL_NEAREST},
      {1, 1, 0, 2, GL_MIRRORED_REPEAT, GL_LINEAR, GL_LINEAR},
      {2, 0, 1, 4, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST},
      {0, 1, 1, 16, GL_REPEAT, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
  };
  for (const Case& c : cases) {
    PmxScene s;
    s.images.push_back(image_of(1 + c.wrap, 8, 8, column, true));
    // u and v from 0 to 2 over 32 by 16 pixels (level 0): texel x of the
    // second half by the wrap.
    Quad q{0, 0, 32, 16};
    q.u1 = 2;
    q.v1 = 2;
    PmxDraw& dr = add_draw(s, q);
    dr.image = 1 + c.wrap;
    dr.u_mode = dr.v_mode = c.wrap;
    dr.bilinear = c.filter;
    dr.mipmapped = c.mip;
    Picture p = draw_scene(d, s, c.anisotropy);
    const uint32_t key = c.anisotropy << 6 | c.wrap | c.wrap << 2 | c.filter << 4 | c.mip << 5;
    ASSERT_EQ(d.pmx()->samplers.count(key), 1u) << "key " << key;
    GLuint smp = d.pmx()->samplers.at(key);
    GLint v[4];
    glGetSamplerParameteriv(smp, GL_TEXTURE_WRAP_S, &v[0]);
    glGetSamplerParameteriv(smp, GL_TEXTURE_WRAP_T, &v[1]);
    glGetSamplerParameteriv(smp, GL_TEXTURE_MAG_FILTER, &v[2]);
    glGetSamplerParameteriv(smp, GL_TEXTURE_MIN_FILTER, &v[3]);
    EXPECT_EQ(v[0], c.gl_wrap);
    EXPECT_EQ(v[1], c.gl_wrap);
    EXPECT_EQ(v[2], c.mag);
    EXPECT_EQ(v[3], c.min);
    if (d.features().anisotropic) {
      float a = 0;
      glGetSamplerParameterfv(smp, GL_TEXTURE_MAX_ANISOTROPY_EXT, &a);
      EXPECT_EQ(a, c.mip && c.anisotropy > 1 ? float(c.anisotropy) : 1.0f);
    }
    if (c.filter == 0) {
      // Pixel 17 of the second half reads texel column 0 (repeat), 7 (mirror) or 7 (clamp).
      uint32_t texel = c.wrap == 0 ? 0 : 7;
      EXPECT_EQ(top(p, 17, 2), texel_rgba(column(texel, 0))) << "wrap " << int(c.wrap);
      EXPECT_EQ(top(p, 30, 2), texel_rgba(column(c.wrap == 1 ? 0 : 7, 0))) << "wrap " << int(c.wrap);
    }
  }
}

// The count read back two scenes late sets the room: 1,000,000 keeps
// 2,457,600 (it is under the room by a quarter), 2,000,000 asks 3,000,000.
TEST_F(GlPmx, RoomFromTheCountReadTwoScenesLate) {
  GlDrawing d;
  if (!d.features().gl43) GTEST_SKIP() << "fragment lists need OpenGL 4.3";
  PmxScene s = list_scene(false);
  draw_scene(d, s);
  EXPECT_EQ(d.pmx()->room, 2457600u);
  EXPECT_EQ(d.pmx()->limit, 134217728u / 16);
  auto plant = [&](uint32_t count) {
    // The scene after next reads this slot.
    glBindBuffer(GL_COPY_WRITE_BUFFER, d.pmx()->read_back[d.pmx()->ring]);
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, 4, &count);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  };
  draw_scene(d, s);
  plant(1000000);
  glFinish();
  draw_scene(d, s);
  EXPECT_EQ(d.pmx()->room, 2457600u);
  plant(2000000);
  glFinish();
  draw_scene(d, s);
  draw_scene(d, s);
  EXPECT_EQ(d.pmx()->room, 3000000u);
  GLint64 size = 0;
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, d.pmx()->nodes);
  glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  EXPECT_EQ(size, 3000000 * 16);
  // The count of the scene itself: one node a list draw's pixel.
  glFinish();
  uint32_t counted = 0;
  glBindBuffer(GL_COPY_READ_BUFFER, d.pmx()->counter);
  glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 4, &counted);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  // The layer of codes 0 and 2 in white leaves the picture as it is and takes no node.
  EXPECT_EQ(counted, 32u * 32u * (std::size(list_layers) - 1));
}

// Native 2D at scale 2: the chip's pixels covered whole or not at all, as at
// scale 1; inside, the colour still runs smoothly (about ten steps a chip
// pixel here), and an edge pixel takes the values of its chip pixel's centre.
TEST_F(GlPmx, NativeDrawsKeepTheChipsPixels) {
  PmxScene s;
  PmxVertex corners[3];
  const float xy[3][2] = {{3.3f, 2.6f}, {27.8f, 5.1f}, {9.4f, 21.7f}};
  const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (int i = 0; i < 3; ++i) {
    corners[i].x = xy[i][0];
    corners[i].y = xy[i][1];
    corners[i].z = 1;
    put_argb(corners[i].color, colours[i]);
    s.triangles.push_back(corners[i]);
  }
  PmxDraw dr = plain_draw(0, 3);
  dr.native = 1;
  s.draws.push_back(dr);
  GlDrawing d;
  Picture one = draw_scene(d, s);
  d.set_scale(2);
  Picture two = draw_scene(d, s);
  ASSERT_EQ(two.width, 1280u);
  uint32_t covered = 0;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      Rgba a = top(one, x, y);
      const Rgba black{0, 0, 0, 255};
      covered += a != black;
      for (uint32_t k = 0; k < 4; ++k) {
        Rgba b = top(two, 2 * x + (k & 1), 2 * y + (k >> 1));
        EXPECT_EQ(b == black, a == black) << "pixel " << x << ", " << y;
        EXPECT_TRUE(near(a, b, 8)) << "pixel " << x << ", " << y << ": " << b << " for " << a;
      }
    }
  EXPECT_GT(covered, 150u);
}

// The texel by each shading mode, the texture's alpha ignored or not, and
// the offset colour added, over a vertex colour of 0x80 red, 0x40 green.
TEST_F(GlPmx, ShadingModesAndOffset) {
  GlDrawing d;
  const uint32_t texel = 0x80FF8040;  // red 0x40, green 0x80, blue 0xFF, alpha 0x80
  struct Case {
    uint8_t shading, ignore_alpha, offset;
    Rgba want;
  } cases[] = {
      {0, 0, 0, {0x40, 0x80, 0xFF, 255}},
      {1, 0, 0, {0x20, 0x20, 0x00, 255}},
      {2, 0, 0, {0x60, 0x60, 0x80, 255}},
      {2, 1, 0, {0x40, 0x80, 0xFF, 255}},
      {3, 0, 0, {0x20, 0x20, 0x00, 255}},
      {3, 0, 1, {0x30, 0x40, 0x50, 255}},
  };
  for (const Case& c : cases) {
    PmxScene s;
    s.images.push_back(image_of(1, 8, 8, [&](uint32_t, uint32_t) { return texel; }));
    Quad q{0, 0, 8, 8};
    q.color = 0xFF804000;
    q.offset = 0x00102050;
    PmxDraw& dr = add_draw(s, q);
    dr.image = 1;
    dr.shading = c.shading;
    dr.ignore_texture_alpha = c.ignore_alpha;
    dr.offset = c.offset;
    Rgba got = top(draw_scene(d, s), 4, 4);
    EXPECT_TRUE(near(got, c.want)) << "shading " << int(c.shading) << " ignore alpha " << int(c.ignore_alpha)
                                   << " offset " << int(c.offset) << ": " << got << " for " << c.want;
  }
}

TEST_F(GlPmx, PrepareReportsProgressAndReadsProgramsBack) {
  TempFolder folder;
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  for (int round = 0; round < 2; ++round) {
    GlDrawing d;
    d.set_cache_folder(folder.path.string());
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    d.prepare_pmx({}, [&](uint32_t done, uint32_t total) { calls.push_back({done, total}); });
    const uint32_t total = d.features().gl43 ? 5 : 2;
    ASSERT_EQ(calls.size(), total + 1);
    for (uint32_t i = 0; i <= total; ++i) EXPECT_EQ(calls[i], std::make_pair(i, total));
    // Once made, preparing again does nothing.
    d.prepare_pmx({}, [&](uint32_t done, uint32_t total) { calls.push_back({done, total}); });
    EXPECT_EQ(calls.size(), total + 1);
    if (formats <= 0) {
      // A driver without binary formats keeps nothing: every start compiles.
      EXPECT_EQ(d.programs_compiled(), total);
    } else if (round == 1) {
      EXPECT_EQ(d.programs_read_back(), total);
      EXPECT_EQ(d.programs_compiled(), 0u);
    }
  }
  EXPECT_EQ(std::filesystem::exists(folder.file("pmx.bin")), formats > 0);
  EXPECT_EQ(std::filesystem::exists(folder.file("pmx-native.bin")), formats > 0);
  if (formats > 0 && GlFeatures::of_context().gl43) {
    for (const char* name : {"pmx-list.bin", "pmx-native-list.bin", "pmx-sort.bin"}) {
      EXPECT_TRUE(std::filesystem::exists(folder.file(name))) << name;
    }
  }
}

}  // namespace
}  // namespace vesk::test
