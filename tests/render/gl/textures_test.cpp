// Host textures with their levels, samplers and time stamps.
#include "tests/render/gl/scene.h"

namespace vesk::test {
namespace {

using GlTextures = GlTest;

// The chain stops at 8 by 4 instead of running down to 1 by 1, so GL_TEXTURE_MAX_LEVEL must be 2:
// with GL's default of 1000 the texture would be incomplete for mipmapped sampling.
TEST_F(GlTextures, LevelsAreExactlyThoseGiven) {
  GlDrawing d;
  std::vector<uint16_t> t(64 * 64, 0x7FFF);
  TextureLevel levels[3] = {{t.data(), 64, 0, 0, 32, 16}, {t.data(), 64, 0, 0, 16, 8}, {t.data(), 64, 0, 0, 8, 4}};
  HostTexture tex = d.make_texture(TextureTexels::abgr1555, levels, 3);
  // Name 0 is GL's default texture, so the queries below would read that one instead.
  ASSERT_NE(tex, 0u);
  glBindTexture(GL_TEXTURE_2D, tex);
  GLint max_level = 0, w = 0, h = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(max_level, 2);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  d.forget_textures(std::span<const HostTexture>(&tex, 1));
  EXPECT_FALSE(glIsTexture(tex));
}

TEST_F(GlTextures, IntensityFormSamplesAsGreyAndAlpha) {
  GlDrawing d;
  uint16_t texel = 0x40C8;  // intensity 0xC8, alpha 0x40
  TextureLevel level{&texel, 1, 0, 0, 1, 1};
  HostTexture tex = d.make_texture(TextureTexels::la8, &level, 1);
  // Repeat both ways and nearest filtering: every pixel reads the one texel unblended.
  HostSampler smp = d.make_sampler(Sampling{1, 1, 0, 0}, 1);
  Scene s;
  // Black vertices, so the grey expected below can only come from the texel.
  uint32_t q = s.quad(0, 0, 2, 2, colour(0, 0, 0));
  MeshState st;
  st.variant.has_texture = true;
  st.texture = tex;
  st.sampler = smp;
  Picture p = draw_list(d, s, {{mesh_of(q, 2), st}});
  // Texture mode 0: the texel; row 0 of the blend writes alpha 0.
  EXPECT_EQ(p.at(1, 1), (Rgba{0xC8, 0xC8, 0xC8, 0}));
  // Alpha 0x40 over vertex alpha 1 reaches the alpha test.
  Picture q2 = draw_list(d, s, {{mesh_of(q, 2), st}}, PolygonTypeState{1, 1, 0.5f, 0});
  // 0x40 / 255 is about 0.25, under the 0.5 of this polygon type, so the quad is dropped. Alpha
  // 255 shows the background was kept; a drawn pixel would have alpha 0, as above.
  EXPECT_EQ(q2.at(1, 1), (Rgba{0, 0, 0, 255}));
}

TEST_F(GlTextures, SamplerSettings) {
  GlDrawing d;
  // Wrap 0, 1, 2 means clamp, repeat, mirror; filter 0, 1, 2 means nearest, linear, linear between
  // levels. Magnification has no mipmap filter, so filter 2 still expects GL_LINEAR there.
  struct Case {
    Sampling s;
    uint32_t anisotropy;
    GLint wrap_s, wrap_t, mag, min;
    float max_aniso;
  } cases[] = {
      {{0, 1, 0, 0.25f}, 1, GL_CLAMP_TO_EDGE, GL_REPEAT, GL_NEAREST, GL_NEAREST, 1},
      {{2, 0, 1, -0.5f}, 4, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, 4},
      {{1, 2, 2, 0}, 16, GL_REPEAT, GL_MIRRORED_REPEAT, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, 16},
  };
  for (const Case& c : cases) {
    HostSampler s = d.make_sampler(c.s, c.anisotropy);
    GLint v[4];
    glGetSamplerParameteriv(s, GL_TEXTURE_WRAP_S, &v[0]);
    glGetSamplerParameteriv(s, GL_TEXTURE_WRAP_T, &v[1]);
    glGetSamplerParameteriv(s, GL_TEXTURE_MAG_FILTER, &v[2]);
    glGetSamplerParameteriv(s, GL_TEXTURE_MIN_FILTER, &v[3]);
    EXPECT_EQ(v[0], c.wrap_s);
    EXPECT_EQ(v[1], c.wrap_t);
    EXPECT_EQ(v[2], c.mag);
    EXPECT_EQ(v[3], c.min);
    float bias = 0;
    glGetSamplerParameterfv(s, GL_TEXTURE_LOD_BIAS, &bias);
    EXPECT_EQ(bias, c.s.lod_bias);
    // Without the extension this query is a GL error and would leave a at 0.
    if (d.features().anisotropic) {
      float a = 0;
      glGetSamplerParameterfv(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, &a);
      EXPECT_EQ(a, c.max_aniso);
    }
    d.forget_sampler(s);
    EXPECT_FALSE(glIsSampler(s));
  }
}

TEST_F(GlTextures, StampsAreReused) {
  GlDrawing d;
  ASSERT_TRUE(d.has_stamps());
  uint32_t a = d.make_stamp();
  uint32_t b = d.make_stamp();
  d.flush();
  // Waits for the GPU, so both query results must be available without polling.
  glFinish();
  EXPECT_TRUE(d.stamp_ready(a));
  EXPECT_TRUE(d.stamp_ready(b));
  // Equal times are allowed, as nothing is drawn between the two stamps.
  EXPECT_GE(d.stamp_time(b), d.stamp_time(a));
  d.forget_stamp(a, true);
  // Forgetting with true keeps the query object for the next make_stamp; with false it is deleted.
  EXPECT_EQ(d.make_stamp(), a);
  d.forget_stamp(b, false);
  EXPECT_FALSE(glIsQuery(b));
  d.forget_stamp(a, true);
}

}  // namespace
}  // namespace vesk::test
