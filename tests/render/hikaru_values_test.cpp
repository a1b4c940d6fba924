// The values both drawings give the mesh programs, against figures worked out
// by hand from the list's records.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "render/hikaru_values.h"
#include "render/list_builder.h"

namespace vesk::test {
namespace {

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Near 1, far 2, vertical far 4, centred: l, r = -160, 160 and b, t = -60, 60.
HikaruViewport centred_view() {
  HikaruViewport v{};
  const float clip[6] = {32, 608, 16, 464, 2, 1};
  std::memcpy(v.clip, clip, sizeof clip);
  v.f2 = bits_of(4.0f);
  v.offset_x = 320;
  v.offset_y = 240;
  v.dq_p = 0.5f;
  v.dq_q = 4;
  v.dq_mask[0] = 255;
  v.dq_mask[1] = 51;
  v.ambient_r = 255;
  v.ambient_gb = 102 | (255u << 16);
  return v;
}

TEST(HikaruValues, ViewportBoxProjectionFogAndAmbient) {
  HikaruViewport v = centred_view();
  ViewBox box = view_box(v, 2);
  EXPECT_EQ(box.x, 64);
  EXPECT_EQ(box.y, 32);  // 2 × (480 − 464), from the bottom
  EXPECT_EQ(box.width, 1152);
  EXPECT_EQ(box.height, 896);
  EXPECT_FALSE(box.mirrored);

  ViewValues values = view_values(v, ListOptions{nullptr, 0, 0});
  float expected[16] = {};
  expected[0] = 2.0f / 320;
  expected[5] = 2.0f / 120;
  expected[10] = -100001.0f / 99999.0f;
  expected[11] = -1;
  expected[14] = -200000.0f / 99999.0f;
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(values.projection[i], expected[i]) << i;
  EXPECT_FLOAT_EQ(values.fog[0], 1.0f / 4 - 1 / 0.5f);
  EXPECT_FLOAT_EQ(values.fog[1], 0.5f);
  EXPECT_FLOAT_EQ(values.cue[0], 0.25f);
  EXPECT_FLOAT_EQ(values.cue[1], 0.5f);
  EXPECT_FLOAT_EQ(values.fog_color[0], 1.0f);
  EXPECT_FLOAT_EQ(values.fog_color[1], 0.2f);
  EXPECT_FLOAT_EQ(values.fog_color[2], 0.0f);
  EXPECT_FLOAT_EQ(values.ambient[0], 1.0f);
  EXPECT_FLOAT_EQ(values.ambient[1], 0.4f);
  EXPECT_FLOAT_EQ(values.ambient[2], 1.0f);

  // The first switch makes the ambient black; a queue without P or Q has no fog.
  v.dq_p = 0;
  values = view_values(v, ListOptions{nullptr, 1, 0});
  EXPECT_EQ(values.ambient[0] + values.ambient[1] + values.ambient[2], 0.0f);
  EXPECT_EQ(values.fog[0], 0.0f);
  EXPECT_EQ(values.fog[1], 0.0f);

  // A vertical far of the other sign mirrors the view; a box with right left
  // of left has a negative width, which no drawing takes as a scissor.
  v.f2 = bits_of(-4.0f);
  v.clip[1] = 16;
  box = view_box(v, 1);
  EXPECT_TRUE(box.mirrored);
  EXPECT_EQ(box.width, -16);
}

TEST(HikaruValues, ViewportWarningsOncePerText) {
  HikaruViewport v = centred_view();
  v.clip[0] = v.clip[1] = 100.25f;
  testing::internal::CaptureStderr();
  check_viewport(v);
  check_viewport(v);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told.find("ERROR: inverted viewport clipping planes: clip=(100.250 100.250"), 0u) << told;
  EXPECT_EQ(told.find("ERROR:", 1), std::string::npos) << told;

  v = centred_view();
  v.clip[5] = std::numeric_limits<float>::quiet_NaN();
  testing::internal::CaptureStderr();
  check_viewport(v);
  told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told.find("ERROR: non-positive viewport clipping planes: "), 0u) << told;
}

TEST(HikaruValues, LightSetWithSpotTableAndLightOff) {
  DisplayList list;
  ListBuilder b(list);
  b.lightset(HikaruLightset{});
  HikaruLightset set{};
  set.mask = 2u << 1;  // light 1 off
  HikaruLight& l = set.lights[0];
  l.position[0] = 1, l.position[1] = 2, l.position[2] = 3;
  l.direction[2] = -1;
  l.attenuation[0] = 0.5f, l.attenuation[1] = 8;
  l.diffuse[0] = 510, l.diffuse[1] = 255, l.diffuse[2] = 51;
  l.spot[0] = 0.25f;
  l.cone[0] = 0.75f, l.cone[1] = 0.125f;
  l.flags = (12u << 7) | (1u << 12) | (1u << 13);
  set.lights[1] = l;
  uint32_t index = b.lightset(set);
  uint16_t tables[128] = {};
  for (int i = 0; i < 16; ++i) tables[64 * index + i] = uint16_t(64 * i);
  list.spot_tables = tables;

  LightSetValues values = light_set_values(list, index, ListOptions{nullptr, 0, 0});
  const LightValues& on = values.lights[0];
  EXPECT_TRUE(on.on);
  EXPECT_EQ(on.position[2], 3.0f);
  EXPECT_EQ(on.direction[2], -1.0f);
  EXPECT_FLOAT_EQ(on.color[0], 2.0f);
  EXPECT_FLOAT_EQ(on.color[1], 1.0f);
  EXPECT_FLOAT_EQ(on.color[2], 0.2f);
  EXPECT_EQ(on.ambient, 0.75f);  // amb 12 of 16
  EXPECT_EQ(on.extents[1], 8.0f);
  EXPECT_EQ(on.spot[0], 0.25f);
  EXPECT_EQ(on.cone[1], 0.125f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(on.table[i], i / 16.0f) << i;
  // A light that is off is all zero, whatever its record holds.
  const LightValues& off = values.lights[1];
  EXPECT_FALSE(off.on);
  EXPECT_EQ(off.position[0] + off.color[0] + off.ambient + off.cone[0], 0.0f);
  // Lights 2 and 3 are on with zero records and an empty table.
  EXPECT_TRUE(values.lights[2].on);
  EXPECT_EQ(values.lights[2].table[15], 0.0f);

  // The second switch makes the light colours black.
  values = light_set_values(list, index, ListOptions{nullptr, 0, 1});
  EXPECT_EQ(values.lights[0].color[0] + values.lights[0].color[1], 0.0f);
  // No spot tables: the table reads 0.
  list.spot_tables = nullptr;
  EXPECT_EQ(light_values(list, index, 0, ListOptions{nullptr, 0, 0}).table[15], 0.0f);
}

TEST(HikaruValues, ModelviewFallbacks) {
  DisplayList list;
  ListBuilder b(list);
  HikaruModelview mv[3] = {};
  for (int i = 0; i < 3; ++i) {
    mv[i].m[3][0] = float(i + 1);
    b.modelview(mv[i]);
  }
  const HikaruModelview* data = list.modelviews.data;

  ModelviewPair pair = modelview_pair(list, 1, 2);
  EXPECT_EQ(pair.first, &data[1]);
  EXPECT_EQ(pair.second, &data[2]);
  pair = modelview_pair(list, 2, DisplayList::none);
  EXPECT_EQ(pair.first, &data[2]);
  EXPECT_EQ(pair.second, &data[2]);

  testing::internal::CaptureStderr();
  pair = modelview_pair(list, DisplayList::none, 0);
  ModelviewPair outside = modelview_pair(list, 3, DisplayList::none);
  std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("ERROR: attempting to draw with no modelview!\n"), std::string::npos) << told;
  EXPECT_NE(told.find("ERROR: a modelview outside its list: 3\n"), std::string::npos) << told;
  for (const ModelviewPair& p : {pair, outside})
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_EQ(p.first->m[i][j], i == j ? 1.0f : 0.0f);
  EXPECT_EQ(pair.second, &data[0]);         // a second inside the list stays
  EXPECT_EQ(outside.second, outside.first);  // else the identity
}

TEST(HikaruValues, DepthBiasAndFamilies) {
  struct Case {
    uint32_t bias;
    bool bias_on, families_on;
    float depth_scale, sort_scale, family;
  };
  const float step = 8.544922e-5f;
  const Case cases[] = {
      {0x405, true, true, 1 - 5 * step, 1 - 0x405 / 65536.0f, -1},
      {0x005, true, true, 1 - 5 * step, 1 - 5 / 65536.0f, 1},
      {0x405, false, true, 1, 1, 1},  // no depth bias: the flag bit goes too
      {0x3FF, true, false, 1 - 1023 * step, 1 - 1023 / 65536.0f, 0},
  };
  for (const Case& c : cases) {
    DepthValues d = depth_values(c.bias, c.bias_on, c.families_on);
    EXPECT_FLOAT_EQ(d.depth_scale, c.depth_scale) << c.bias;
    EXPECT_FLOAT_EQ(d.sort_scale, c.sort_scale) << c.bias;
    EXPECT_EQ(d.family, c.family) << c.bias;
  }
}

}  // namespace
}  // namespace vesk::test
