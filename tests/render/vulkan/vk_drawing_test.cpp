// The Vulkan drawing on lavapipe under the validation layer: its life, the
// list state it keeps, textures, samplers, kept sets and stamps, and the
// pictures' edge cases.
#include "vk_drawing_fixture.h"

namespace vesk::test {
namespace {

using VkDrawingTest = VulkanTest;

TEST_F(VkDrawingTest, QuadCoversThePixelsWhoseCentresItHolds) {
  VkDrawing d(*context);
  EXPECT_EQ(context->pictures.at(1), &d.window());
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

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// Textures and samplers are numbered from 1, numbers never reused.
TEST_F(VkDrawingTest, NumbersFromOneNeverReused) {
  VkDrawing d(*context);
  uint16_t texel = 0x7FFF;
  TextureLevel level{&texel, 1, 0, 0, 1, 1};
  HostTexture a = d.make_texture(TextureTexels::abgr1555, &level, 1);
  HostSampler s = d.make_sampler(Sampling{0, 0, 0, 0}, 1);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(s, 1u);
  d.forget_textures(std::span<const HostTexture>(&a, 1));
  d.forget_sampler(s);
  EXPECT_EQ(d.texture_image(a), nullptr);
  EXPECT_EQ(d.sampler_of(s), VkSampler(VK_NULL_HANDLE));
  EXPECT_EQ(d.make_texture(TextureTexels::abgr1555, &level, 1), 2u);
  EXPECT_EQ(d.make_sampler(Sampling{0, 0, 0, 0}, 1), 2u);
  // Numbers it does not have are passed over.
  const HostTexture unknown[2] = {0, 77};
  d.forget_textures(unknown);
  d.forget_sampler(77);
}

// Levels one after the other from multiples of 16 bytes in one piece, each
// region on its level.
TEST_F(VkDrawingTest, LevelsLaidOutInOnePiece) {
  VkDrawing d(*context);
  struct Case {
    uint32_t width, height, count;
    uint64_t offsets[5];
  } cases[] = {{64, 32, 5, {0, 4096, 5120, 5376, 5440}}, {3, 3, 2, {0, 32}}};
  std::vector<uint16_t> texels(64 * 32, 0x1234);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<TextureLevel> levels;
    uint32_t w = c.width, h = c.height;
    for (uint32_t i = 0; i < c.count; ++i, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
      levels.push_back({texels.data(), w, 0, 0, w, h});
    ASSERT_NE(d.make_texture(TextureTexels::abgr4444, levels.data(), c.count), 0u);
    const auto& regions = d.last_texture_regions();
    ASSERT_EQ(regions.size(), c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(regions[i].bufferOffset - regions[0].bufferOffset, c.offsets[i]) << i;
      EXPECT_EQ(regions[i].bufferOffset % 16, 0u) << i;
      EXPECT_EQ(regions[i].imageSubresource.mipLevel, i);
      EXPECT_EQ(regions[i].imageExtent.width, levels[i].width);
      EXPECT_EQ(regions[i].imageExtent.height, levels[i].height);
    }
  }
}

// A level inside rows of 256 texels from x 16 copies each row from texel 16.
TEST_F(VkDrawingTest, LevelInsideWideRows) {
  VkDrawing d(*context);
  std::vector<uint16_t> rows(256 * 3);
  for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = uint16_t(0xFF00 | ((i * 7) & 0xFF));
  TextureLevel level{rows.data(), 256, 16, 1, 4, 2};
  MeshState st;
  st.variant.has_texture = true;
  st.texture = d.make_texture(TextureTexels::la8, &level, 1);
  st.sampler = d.make_sampler(Sampling{0, 0, 0, 0}, 1);
  Scene s;
  uint32_t q = s.quad(0, 0, 4, 2, colour(0, 0, 0));
  Picture p = draw_list(d, s, {{mesh_of(q, 2), st}});
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(p.at(x, y).r, ((256 * (1 + y) + 16 + x) * 7) & 0xFF) << x << "," << y;
}

// The 1025th kept set of a kind opens a second pool; a set freed in the
// first, once its frame has passed, is not taken while the last pool has room.
TEST_F(VkDrawingTest, KeptSetsFillPoolsOfAThousandAndTwentyFour) {
  VkDrawing d(*context);
  VkDrawing::SetKind kind{VK_DESCRIPTOR_TYPE_SAMPLER, d.sampler_kind().layout, {}};
  std::vector<VkDrawing::KeptSet> sets;
  for (int i = 0; i < 1024; ++i) sets.push_back(d.keep_set(kind));
  EXPECT_EQ(kind.pools.size(), 1u);
  sets.push_back(d.keep_set(kind));
  EXPECT_EQ(kind.pools.size(), 2u);
  EXPECT_EQ(sets.back().pool, kind.pools.back());
  d.free_set(sets[0]);
  context->drain();
  VkDrawing::KeptSet next = d.keep_set(kind);
  EXPECT_EQ(next.pool, kind.pools.back());
  EXPECT_EQ(kind.pools.size(), 2u);
  for (VkDescriptorPool p : kind.pools) context->vkd.vkDestroyDescriptorPool(context->device, p, nullptr);
}

// Anisotropy and level-of-detail bias against the card's limits, made smaller
// than lavapipe's.
TEST_F(VkDrawingTest, SamplerLimits) {
  context->properties.limits.maxSamplerLodBias = 15;
  struct Case {
    float card_anisotropy;
    uint32_t asked;
    bool on;
    float anisotropy;
    float bias, bias_given;
  } cases[] = {{8, 16, true, 8, 20, 15}, {8, 4, true, 4, -20, -15}, {8, 1, false, 0, 2.5f, 2.5f},
               {1, 16, false, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    context->max_anisotropy = c.card_anisotropy;
    VkDrawing d(*context);
    d.make_sampler(Sampling{0, 0, 2, c.bias}, c.asked);
    const VkSamplerCreateInfo& info = d.last_sampler_info();
    EXPECT_EQ(info.anisotropyEnable, c.on ? VK_TRUE : VK_FALSE);
    if (c.on) {
      EXPECT_EQ(info.maxAnisotropy, c.anisotropy);
    }
    EXPECT_EQ(info.mipLodBias, c.bias_given);
    EXPECT_EQ(info.maxLod, 1000.0f);
  }
}

TEST_F(VkDrawingTest, SamplerFiltersAndWraps) {
  VkDrawing d(*context);
  struct Case {
    Sampling s;
    VkFilter filter;
    VkSamplerMipmapMode mip;
    float max_lod;
    VkSamplerAddressMode u, v;
  } cases[] = {
      {{0, 1, 0, 0}, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0.25f, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
       VK_SAMPLER_ADDRESS_MODE_REPEAT},
      {{2, 7, 1, 0}, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0.25f, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
       VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
      {{1, 2, 2, 0}, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, 1000.0f, VK_SAMPLER_ADDRESS_MODE_REPEAT,
       VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT},
  };
  for (const Case& c : cases) {
    d.make_sampler(c.s, 1);
    const VkSamplerCreateInfo& info = d.last_sampler_info();
    EXPECT_EQ(info.magFilter, c.filter);
    EXPECT_EQ(info.minFilter, c.filter);
    EXPECT_EQ(info.mipmapMode, c.mip);
    EXPECT_EQ(info.maxLod, c.max_lod);
    EXPECT_EQ(info.addressModeU, c.u);
    EXPECT_EQ(info.addressModeV, c.v);
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  }
}

// Stamps: query 0 first, given back late or at once, times of the valid bits.
TEST_F(VkDrawingTest, Stamps) {
  VkDrawing d(*context);
  ASSERT_TRUE(d.has_stamps());
  EXPECT_FALSE(d.stamp_ready(0));
  EXPECT_EQ(d.stamp_time(0), 0u);
  uint32_t a = d.make_stamp(), b = d.make_stamp();
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(d.free_stamps(), 4094u);
  context->drain();
  ASSERT_TRUE(d.stamp_ready(a));
  uint64_t whole = d.stamp_time(a);
  context->timestamp_bits = 36;
  uint64_t low = d.stamp_time(a);
  double period = context->properties.limits.timestampPeriod;
  uint64_t ticks = uint64_t(double(whole) / period + 0.5);
  EXPECT_EQ(low, uint64_t(double(ticks & ((uint64_t{1} << 36) - 1)) * period));
  d.forget_stamp(a, false);
  EXPECT_EQ(d.free_stamps(), 4094u);  // not before its frame is done
  d.forget_stamp(b, true);
  EXPECT_EQ(d.free_stamps(), 4095u);
  context->drain();
  EXPECT_EQ(d.free_stamps(), 4096u);
  d.forget_stamp(0, true);
  EXPECT_EQ(d.free_stamps(), 4096u);
}

// A list with nothing in it still gets pieces of every buffer.
TEST_F(VkDrawingTest, EmptyListGetsWholePieces) {
  VkDrawing d(*context);
  DisplayList list;
  d.begin_list(list, ListOptions{});
  d.end_list();
  const uint64_t* sizes = d.piece_sizes();
  const uint64_t want[5] = {56, 4, 64, 112, 640};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
}

// Depth clears between viewport groups happen only when something was drawn
// since the last one, and only once a mesh needs them.
TEST_F(VkDrawingTest, LazyDepthClears) {
  VkDrawing d(*context);
  Scene s;
  uint32_t q = s.quad(0, 0, 4, 4, colour(255, 255, 255));
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  d.draw_triangles(mesh_of(q, 2), MeshState{});
  EXPECT_EQ(d.depth_clears(), 0u);
  d.begin_viewport();
  d.begin_viewport();
  EXPECT_EQ(d.depth_clears(), 0u);
  d.draw_triangles(mesh_of(q, 2), MeshState{});
  EXPECT_EQ(d.depth_clears(), 1u);
  d.begin_viewport();
  d.begin_viewport();
  d.end_list();
  EXPECT_EQ(d.depth_clears(), 1u);
}

// The scissor of a viewport: one inverted keeps the one before, one starting
// left of or below the picture is cut to it.
TEST_F(VkDrawingTest, ScissorRules) {
  VkDrawing d(*context);
  d.set_scale(2);
  Scene s;
  HikaruViewport a = plain_viewport();
  a.clip[0] = 10;
  a.clip[1] = 110;
  a.clip[2] = 380;  // rows 0 to 99
  HikaruViewport inverted = plain_viewport();
  inverted.clip[0] = 300;
  inverted.clip[1] = 200;
  HikaruViewport left = plain_viewport();
  left.clip[0] = -20;
  left.clip[1] = 30;
  left.clip[3] = 500;  // 20 rows below the picture
  left.clip[2] = 400;
  uint32_t va = s.viewport(a), vi = s.viewport(inverted), vl = s.viewport(left);
  uint32_t q = s.quad(0, 0, 4, 4, colour(255, 255, 255));
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  testing::internal::CaptureStderr();
  d.draw_triangles(mesh_of(q, 2, va), MeshState{});
  EXPECT_EQ(d.scissor().offset.x, 20);
  EXPECT_EQ(d.scissor().offset.y, 0);
  EXPECT_EQ(d.scissor().extent.width, 200u);
  EXPECT_EQ(d.scissor().extent.height, 200u);
  d.draw_triangles(mesh_of(q, 2, vi), MeshState{});
  EXPECT_EQ(d.scissor().offset.x, 20);
  EXPECT_EQ(d.scissor().extent.width, 200u);
  d.draw_triangles(mesh_of(q, 2, vl), MeshState{});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.scissor().offset.x, 0);
  EXPECT_EQ(d.scissor().offset.y, 0);
  EXPECT_EQ(d.scissor().extent.width, 60u);   // 100 wide from -40
  EXPECT_EQ(d.scissor().extent.height, 160u);  // 200 high from -40
  d.end_list();
}

// Three modelviews, a mesh of modelview 2 with 2 instances: the second draws
// with the identity after the list's modelviews and warns once.
TEST_F(VkDrawingTest, InstancesPastTheModelviewsDrawWithTheIdentity) {
  VkDrawing d(*context);
  Scene s;
  HikaruModelview m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  s.modelview(m);
  s.modelview(m);
  uint32_t q = s.quad(0, 0, 4, 4, colour(255, 255, 255));
  HikaruMesh mesh = mesh_of(q, 2);
  mesh.modelview = 2;
  mesh.instances = 2;
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  testing::internal::CaptureStderr();
  d.draw_triangles(mesh, MeshState{});
  d.draw_triangles(mesh, MeshState{});
  std::string err = testing::internal::GetCapturedStderr();
  d.end_list();
  uint32_t words[14];
  std::memcpy(words, d.last_push(), 56);
  EXPECT_EQ(words[1], 3u);  // the identity's index
  EXPECT_EQ(words[2], 3u);  // no second modelview: the first
  const std::string line = "ERROR: a modelview outside its list: 3";
  size_t at = err.find(line);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
}

// With families on, a mesh's family from bit 10 of its depth bias; without,
// 0. A COLLECT mesh outside collecting draws nothing and makes no pipeline.
TEST_F(VkDrawingTest, FamiliesAndCollectOutsideCollecting) {
  VkDrawing d(*context);
  Scene s;
  uint32_t q = s.quad(0, 0, 4, 4, colour(255, 255, 255));
  HikaruMesh flagged = mesh_of(q, 2), other = mesh_of(q, 2);
  flagged.depth_bias = 1024 + 5;
  other.depth_bias = 5;
  MeshState st;
  st.variant.families = true;
  MeshState collect;
  collect.variant.collect = true;
  auto family = [&] {
    float f;
    std::memcpy(&f, d.last_push() + 52, 4);
    return f;
  };
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  d.draw_triangles(flagged, MeshState{});
  EXPECT_EQ(family(), 0.0f);
  EXPECT_EQ(d.renderings_begun(), 1u);
  d.begin_viewport();
  d.begin_families();
  // The pending depth clear on the list target, then the family's target;
  // each switch of family ends the rendering and begins the other target's.
  d.draw_triangles(flagged, st);
  EXPECT_EQ(family(), -1.0f);
  EXPECT_EQ(d.renderings_begun(), 3u);
  d.draw_triangles(flagged, st);
  EXPECT_EQ(d.renderings_begun(), 3u);
  d.draw_triangles(other, st);
  EXPECT_EQ(family(), 1.0f);
  EXPECT_EQ(d.renderings_begun(), 4u);
  d.draw_triangles(flagged, st);
  EXPECT_EQ(family(), -1.0f);
  EXPECT_EQ(d.renderings_begun(), 5u);
  // A mesh of no family goes back to the list target.
  d.draw_triangles(other, MeshState{});
  EXPECT_EQ(d.renderings_begun(), 6u);
  size_t pipelines = d.mesh_pipelines();
  d.draw_triangles(mesh_of(q, 2), collect);
  EXPECT_EQ(d.mesh_pipelines(), pipelines);
  d.end_list();
}

// Trace lines of a list: the viewport and light set once each, a modelview
// line per instance.
TEST_F(VkDrawingTest, TraceLines) {
  VkDrawing d(*context);
  Scene s;
  HikaruLightset set{};
  set.mask = 0b11110;
  uint32_t ls = s.lightset(set);
  uint32_t q = s.quad(0, 0, 4, 4, colour(255, 255, 255));
  HikaruMesh m = mesh_of(q, 2);
  m.lightset = ls;
  m.instances = 1;
  MeshState st;
  st.variant.has_lighting = true;
  FILE* trace = std::tmpfile();
  d.begin_list(s.list, ListOptions{trace, 0, 0});
  d.begin_viewport();
  d.begin_polygon_type(opaque_type);
  d.draw_triangles(m, st);
  d.draw_triangles(m, st);
  d.end_list();
  std::fflush(trace);
  std::rewind(trace);
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, trace)) text += line;
  std::fclose(trace);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\tHR: vp  = "), 1u) << text;
  EXPECT_EQ(count("\tHR: lightset [0] mask=F = "), 1u) << text;
  EXPECT_EQ(count("\tHR: mv  = [0+0] |1.000000 0.000000 0.000000 0.000000| |0.000000 1.000000"), 2u) << text;
}

// A change of scale to 3 keeps the five pictures, each pixel now 3 x 3; the
// same scale again changes nothing.
TEST_F(VkDrawingTest, ScaleOneToThree) {
  VkDrawing d(*context);
  Scene s;
  uint32_t q = s.quad(1, 0, 2, 1, colour(255, 255, 255));
  draw_list(d, s, {{mesh_of(q, 2), MeshState{}}});
  d.keep_picture(0, 0);
  VkImage list_image = d.list_image().image;
  d.set_scale(1);
  EXPECT_EQ(d.list_image().image, list_image);
  d.set_scale(3);
  EXPECT_EQ(d.window_picture().handle, 1u);
  EXPECT_EQ(d.window_picture().width, 1920u);
  EXPECT_EQ(context->pictures.at(1), &d.window());
  EXPECT_EQ(d.window().width, 1920u);
  for (uint32_t i : {0u, 2u}) {
    Picture p = read_image(*context, d.picture(i));
    ASSERT_EQ(p.width, 1920u);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(p.at(x, y).r, (x / 3 == 1 && y < 3) ? 255 : 0) << x << "," << y;
  }
}

// Composition: a layer that is off is black as a layer input, though chosen
// as the front source it is the layer itself.
TEST_F(VkDrawingTest, ComposeWithALayerOff) {
  VkDrawing d(*context);
  Scene s;
  draw_list(d, s, {});
  std::vector<uint16_t> layer(640 * 480, 0x8000 | 0x1F);  // opaque red
  d.set_layer(0, LayerTexels::texels16, layer.data());
  Composition c{};
  c.front_source = 1;
  c.front_multiplier = 1;
  c.layer1_on = 0;
  c.layer1_multiplier = 1;  // below the 3D
  bool shown[2] = {true, false};
  auto composed = [&](uint8_t keyed_3d, const bool* layers) {
    c.keyed_3d = keyed_3d;
    d.compose(c, 0, layers);
    return read_image(*context, d.window()).at(100, 100);
  };
  // The front: the layer.
  EXPECT_EQ(composed(0, shown).r, 255);
  // The opaque front lets what lies below through: layer 1's input, black.
  EXPECT_EQ(composed(1, shown).r, 0);
  c.layer1_on = 1;
  EXPECT_EQ(composed(1, shown).r, 255);
  // Not shown: black even as the front source.
  bool hidden[2] = {false, false};
  EXPECT_EQ(composed(0, hidden).r, 0);
}

// A layer's image is made once per form.
TEST_F(VkDrawingTest, LayerForms) {
  VkDrawing d(*context);
  EXPECT_EQ(d.layer_image(0), nullptr);
  std::vector<uint32_t> texels(640 * 480, 0);
  d.set_layer(0, LayerTexels::texels16, texels.data());
  VkImage first = d.layer_image(0)->image;
  d.set_layer(0, LayerTexels::texels16, texels.data());
  EXPECT_EQ(d.layer_image(0)->image, first);
  d.set_layer(0, LayerTexels::texels32, texels.data());
  EXPECT_NE(d.layer_image(0)->image, first);
  EXPECT_EQ(d.layer_image(1), nullptr);
}

// Presentation into a target larger than the picture: at the picture's own
// size the target is cleared and the picture copied to its rectangle; a size
// that fills a target of another size is drawn by the present pass alone.
TEST_F(VkDrawingTest, PresentIntoALargerTarget) {
  VkDrawing d(*context);
  Scene s;
  uint32_t q = s.quad(0, 0, 640, 480, colour(200, 100, 50));
  draw_list(d, s, {{mesh_of(q, 2), MeshState{}}});
  Composition c{};
  c.front_multiplier = 1;
  bool shown[2] = {false, false};
  d.compose(c, 0, shown);
  d.present(10, 20, 640, 480, 800, 600);
  Picture t = read_image(*context, context->window_image(800, 600));
  EXPECT_EQ(t.at(5, 5), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(t.at(10, 20).r, 200);
  EXPECT_EQ(t.at(649, 499).r, 200);
  EXPECT_EQ(t.at(650, 499), (Rgba{0, 0, 0, 255}));
  d.present(0, 0, 800, 600, 800, 600);
  t = read_image(*context, context->window_image(800, 600));
  EXPECT_EQ(t.at(5, 5).r, 200);
  EXPECT_EQ(t.at(799, 599).r, 200);
  // A rectangle out of the target draws nothing.
  d.present(1, 0, 800, 600, 800, 600);
  d.present(0, 0, 0, 600, 800, 600);
}

// Saving at scale 2 takes each picture's even rows and even columns.
TEST_F(VkDrawingTest, SaveAtScaleTwo) {
  VkDrawing d(*context);
  d.set_scale(2);
  Scene s;
  // Fine pixel 3 (odd) of row 0, and fine pixels 4 and 5 of row 2.
  uint32_t odd = s.quad(1.5f, 0, 2, 0.5f, colour(255, 0, 0));
  uint32_t even = s.quad(2, 1, 3, 1.5f, colour(0, 255, 0));
  draw_list(d, s, {{mesh_of(odd, 2), MeshState{}}, {mesh_of(even, 2), MeshState{}}});
  std::vector<uint8_t> buffer(Drawing::pictures_size);
  d.save_pictures(buffer.data());
  const uint8_t* list0 = &buffer[2 * 1228800];
  EXPECT_EQ(list0[4 * 1 + 0], 0);          // (2, 0) of the fine picture
  EXPECT_EQ(list0[4 * 640 + 4 * 2 + 1], 255);  // (4, 2)
  EXPECT_EQ(buffer[4 * 640 + 4 * 2 + 1], 0);   // kept 0 stays black
  EXPECT_EQ(buffer[3], 255);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// The window picture, as the frontend takes it by number 1, holds its rows as
// the OpenGL drawing's framebuffer does: the screen's bottom row first, so a
// layer's first row (the top of the screen) is its last.
TEST_F(VkDrawingTest, WindowPictureHoldsTheBottomRowFirst) {
  VkDrawing d(*context);
  Scene s;
  uint32_t q = s.quad(0, 0, 2, 1, colour(0, 255, 0));  // the lowest row of the 3D
  draw_list(d, s, {{mesh_of(q, 2), MeshState{}}});
  std::vector<uint16_t> layer(640 * 480, 0);
  layer[5] = 0x801F;  // the top row: opaque red
  d.set_layer(0, LayerTexels::texels16, layer.data());
  Composition c{};
  c.front_multiplier = 1;
  c.layer1_on = 1;
  c.layer1_multiplier = 1;
  c.layer1_keyed = 1;
  c.layer1_above = 1;
  bool shown[2] = {true, false};
  d.compose(c, 0, shown);
  Picture w = read_image(*context, *context->pictures.at(d.window_picture().handle));
  EXPECT_EQ(w.at(0, 0).g, 255);
  EXPECT_EQ(w.at(5, 479).r, 255);
  EXPECT_EQ(w.at(5, 0).r, 0);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// Numbers the drawing does not have draw with the black texture and the
// default sampler; a mesh outside its list's viewports or light sets is not
// drawn, with one warning.
TEST_F(VkDrawingTest, UnknownNumbersAndMeshesOutsideTheirList) {
  VkDrawing d(*context);
  Scene s;
  uint32_t textured = s.quad(0, 0, 4, 4, colour(255, 255, 255));
  uint32_t outside = s.quad(10, 0, 14, 4, colour(255, 255, 255));
  uint32_t unlit = s.quad(20, 0, 24, 4, colour(255, 255, 255));
  MeshState st;
  st.variant.has_texture = true;
  st.texture = 99;
  st.sampler = 98;
  HikaruMesh far_view = mesh_of(outside, 2, 5);
  MeshState lit;
  lit.variant.has_lighting = true;
  HikaruMesh no_lights = mesh_of(unlit, 2);
  no_lights.lightset = 3;
  testing::internal::CaptureStderr();
  Picture p = draw_list(d, s, {{mesh_of(textured, 2), st}, {far_view, MeshState{}}, {no_lights, lit}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.at(1, 1), (Rgba{0, 0, 0, 0}));  // the black texel, drawn: alpha 0
  EXPECT_EQ(p.at(11, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p.at(21, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_NE(err.find("ERROR: a mesh outside its list: vp 5, ls 4294967295"), std::string::npos) << err;
  EXPECT_NE(err.find("ERROR: a mesh outside its list: vp 0, ls 3"), std::string::npos) << err;
}

}  // namespace
}  // namespace vesk::test
