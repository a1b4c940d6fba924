// The Neon 250 scenes of the OpenGL drawing's tests drawn by both drawings,
// within 1 per channel and over the same pixels; and the Vulkan drawing's own
// state: depth formats, runs of list draws, descriptor sets of images, the
// node room, the fog table, pipeline keys and the list file of keys.
#include <fstream>
#include <sstream>
#include <string>

#include "render/vulkan/scene_vk.h"
#include "tests/render/gl/gl_fixture.h"
#include "tests/render/pmx_scenes.h"
#include "vk_drawing_fixture.h"

namespace vesk::test {
namespace {

// Draws the same scenes with the OpenGL and the Vulkan drawing and compares the window pictures,
// then checks the state the Vulkan drawing keeps between scenes. The two draw_scene overloads hide
// which drawing is used, so the table test treats both alike. scene_cases() builds the shared
// table, and the later tests look into pmx() for depth formats, counters, descriptor sets and
// pipelines. Several of them depend on the order of scenes, because one drawing carries its
// images, sets and node room from one scene to the next.
Picture draw_scene(GlDrawing& d, const PmxScene& s, uint32_t anisotropy = 1) {
  d.draw_pmx(s, anisotropy);
  return read_window_picture(d);
}

Picture draw_scene(VkDrawing& d, const PmxScene& s, uint32_t anisotropy = 1) {
  d.draw_pmx(s, anisotropy);
  return read_image(d.context(), d.window());
}

// Sets the blending fields along with `list`, so the draw still has a meaning as an ordinary
// blended draw where lists are not in use.
PmxDraw& list_draw(PmxScene& s, const Quad& q, uint8_t src, uint8_t dst) {
  PmxDraw& dr = add_draw(s, q);
  dr.blending = dr.list = dr.use_alpha = 1;
  dr.src_blend = src;
  dr.dst_blend = dst;
  return dr;
}

struct SceneCase {
  std::string name;
  uint32_t scale;
  // One drawing gets them in order, so a later scene can rely on images made by an earlier one.
  std::vector<PmxScene> scenes;  // drawn in turn, the last one compared
  uint32_t anisotropy = 1;
};

std::vector<SceneCase> scene_cases() {
  std::vector<SceneCase> table;
  table.push_back({"an empty scene", 1, {PmxScene{}}});
  {
    PmxScene s;
    add_draw(s, {0, 0, 64, 64, 1, 1, 0xFF60A0C0});
    for (uint32_t sc = 0; sc < 8; ++sc)
      for (uint32_t dc = 0; dc < 8; ++dc) {
        // The source code picks the row and the destination code the column: the cell at x 40, y
        // 16 has source 2 and destination 5.
        PmxDraw& dr = add_draw(s, {float(dc * 8), float(sc * 8), float(dc * 8 + 8), float(sc * 8 + 8), 1, 1, 0x80F04020});
        dr.blending = dr.use_alpha = 1;
        dr.src_blend = uint8_t(sc);
        dr.dst_blend = uint8_t(dc);
      }
    table.push_back({"every blend code pair", 1, {s}});
  }
  {
    PmxScene s;
    add_draw(s, {0, 0, 24, 64, 4, 4, 0xFF000080}).depth_write = 1;
    // One depth below, one equal to and one above the 4 that the background wrote, so each compare
    // code shows its result in three cells.
    const float zs[3] = {2, 4, 8};
    for (uint32_t code = 0; code < 8; ++code)
      for (int k = 0; k < 3; ++k)
        add_draw(s, {float(k * 8), float(code * 8), float(k * 8 + 8), float(code * 8 + 8), zs[k], zs[k], 0xFF00FF00})
            .depth_compare = uint8_t(code);
    s.most_w = 16;
    table.push_back({"every depth code", 1, {s}});
  }
  table.push_back({"list draws sent forward", 1, {list_scene(false)}});
  table.push_back({"list draws sent backward", 2, {list_scene(true)}});
  {
    PmxScene s;
    add_draw(s, {0, 0, 16, 16, 1, 1, 0xFF000000});
    // Two draws at the same depth in different colours: the blend depends on their order, so the
    // drawings must agree on which of two equals comes first.
    list_draw(s, {0, 0, 16, 16, 3, 3, 0x80FF0000}, 4, 5);
    list_draw(s, {0, 0, 16, 16, 3, 3, 0x8000FF00}, 4, 5);
    s.most_w = 4;
    table.push_back({"list draws at equal depth", 1, {s}});
  }
  {
    PmxScene s;
    add_draw(s, {0, 0, 8, 8, 1, 1, 0xFF204060});
    for (uint32_t k = 0; k < 20; ++k) {
      // 7 and 20 share no factor, so `at` takes each value from 0 to 19 once but out of order: 0,
      // 7, 14, 1 and so on. Halving it gives neighbours the same depth: 6 and 7 both lie at 4.
      uint32_t at = k * 7 % 20;
      float z = 1.0f + float(at / 2);
      // The channels stay within a byte: at 19 they are 228, 46 and 95. Even values blend with
      // codes 4 and 5, odd ones with 5 and 1, so a wrong order changes the result.
      list_draw(s, {0, 0, 8, 8, z, z, 0x50000000u | (at * 12) << 16 | (255 - at * 11) << 8 | (at * 5)},
                uint8_t(4 + at % 2), uint8_t(5 - at % 2 * 4));
    }
    s.most_w = 16;
    table.push_back({"lists longer than one walk", 1, {s}});
  }
  {
    PmxScene s;
    add_draw(s, {0, 0, 32, 32, 1, 1, 0xFF102030});
    list_draw(s, {0, 0, 32, 32, 6, 6, 0x80FF8000}, 4, 5);
    // An ordinary draw between list draws ends the first run. It covers the left half, so the
    // second run blends over different colours left and right.
    add_draw(s, {0, 0, 16, 32, 1, 1, 0xFF4040C0});
    list_draw(s, {0, 0, 32, 32, 2, 2, 0x6000FFFF}, 4, 5);
    s.most_w = 8;
    table.push_back({"two runs of list draws", 1, {s}});
  }
  {
    PmxScene s;
    fill_fog_table(s);
    s.fog_density = 2.0f;
    // The two fog colours differ, so a strip that took the wrong one would show.
    s.fog_color = 0x00FF8040;
    s.fog_vertex_color = 0x0040C0FF;
    add_draw(s, {0, 0, 240, 8, 0.5f, 120.5f, 0xFF000000}).fog = 0;
    add_draw(s, {0, 8, 240, 16, 1, 1, 0xFF000000, 0, 0x00000000, 0xFF000000}).fog = 1;
    add_draw(s, {0, 16, 240, 24, 0.5f, 120.5f, 0xFF000000}).fog = 3;
    s.most_w = 128;
    table.push_back({"table and vertex fog", 1, {s}});
  }
  {
    auto column = [](uint32_t x, uint32_t) { return 0xFF000000u | (x * 32u) << 16 | (255u - x * 32u); };
    PmxScene s;
    for (uint8_t wrap = 0; wrap < 3; ++wrap) {
      s.images.push_back(image_of(1 + wrap, 8, 8, column, true));
      Quad q{0, float(wrap * 16), 32, float(wrap * 16 + 16)};
      // Coordinates run to 2, past the edge of the image, so that the wrap mode decides half of
      // each direction.
      q.u1 = q.v1 = 2;
      PmxDraw& dr = add_draw(s, q);
      dr.image = 1 + wrap;
      dr.u_mode = dr.v_mode = wrap;
      dr.mipmapped = wrap == 2;
    }
    Quad q{40, 0, 72, 16};
    q.u1 = q.v1 = 2;
    PmxDraw& dr = add_draw(s, q);
    dr.image = 2;
    dr.bilinear = 1;
    add_draw(s, {80, 0, 88, 8}).image = 77;  // not made: black
    table.push_back({"images by wrap and filter", 1, {s}, 4});
  }
  {
    const uint32_t texel = 0x80FF8040;
    PmxScene s;
    s.images.push_back(image_of(1, 8, 8, [&](uint32_t, uint32_t) { return texel; }));
    const uint8_t modes[6][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {3, 0, 0}, {3, 0, 1}};
    for (int i = 0; i < 6; ++i) {
      Quad q{float(i * 8), 0, float(i * 8 + 8), 8};
      q.color = 0xFF804000;
      // The offset colour is given to all six quads but switched on for the last alone, so adding
      // it without the flag would show as well.
      q.offset = 0x00102050;
      PmxDraw& dr = add_draw(s, q);
      dr.image = 1;
      dr.shading = modes[i][0];
      dr.ignore_texture_alpha = modes[i][1];
      dr.offset = modes[i][2];
    }
    table.push_back({"shading modes and offset", 1, {s}});
  }
  {
    PmxScene s;
    // Corners off the pixel grid, so the edges depend on how a native draw is rasterised at scale
    // 2.
    const float xy[3][2] = {{3.3f, 2.6f}, {27.8f, 5.1f}, {9.4f, 21.7f}};
    const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (int i = 0; i < 3; ++i) {
      PmxVertex v;
      v.x = xy[i][0];
      v.y = xy[i][1];
      v.z = 1;
      put_argb(v.color, colours[i]);
      s.triangles.push_back(v);
    }
    PmxDraw dr = plain_draw(0, 3);
    dr.native = 1;
    s.draws.push_back(dr);
    table.push_back({"a native draw at scale 2", 2, {s}});
  }
  {
    // Images kept over scenes, then one forgotten.
    PmxScene first;
    first.images.push_back(image_of(3, 8, 8, [](uint32_t, uint32_t) { return 0xFF2080F0u; }));
    add_draw(first, {0, 0, 8, 8}).image = 3;
    add_draw(first, {8, 0, 16, 8}).image = 4;
    first.images.push_back(image_of(4, 4, 4, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 6 | y << 14; }));
    PmxScene second = first;
    // The second scene brings no images of its own: what it shows of image 4 must have been kept.
    // Of the forgotten numbers, 99 was never made, which must do no harm.
    second.images.clear();
    second.forgotten = {3, 99};
    table.push_back({"images kept and forgotten", 1, {first, second}});
  }
  return table;
}

// Pixels that are not black.
std::vector<bool> lit(const Picture& p) {
  std::vector<bool> c(size_t(p.width) * p.height);
  for (size_t i = 0; i < c.size(); ++i) c[i] = p.bytes[i * 4] || p.bytes[i * 4 + 1] || p.bytes[i * 4 + 2];
  return c;
}

class VkScenes : public VulkanTest {};

TEST_F(VkScenes, TheSceneTableOnBothDrawings) {
  ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
  for (const SceneCase& c : scene_cases()) {
    SCOPED_TRACE(c.name);
    Picture gl, vk;
    {
      // The OpenGL drawing lives in its own block, so it is gone before the Vulkan one is made;
      // only the pictures outlast the blocks.
      GlContext::get().use(GlContext::Surface::small);
      GlDrawing d;
      d.set_scale(c.scale);
      for (const PmxScene& s : c.scenes) gl = draw_scene(d, s, c.anisotropy);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    {
      VkDrawing d(*context);
      d.set_scale(c.scale);
      for (const PmxScene& s : c.scenes) vk = draw_scene(d, s, c.anisotropy);
    }
    ASSERT_EQ(gl.width, vk.width);
    ASSERT_EQ(gl.height, vk.height);
    int over_one = 0;
    size_t first = 0;
    for (size_t i = 0; i < gl.bytes.size(); ++i)
      if (std::abs(int(gl.bytes[i]) - int(vk.bytes[i])) > 1 && over_one++ == 0) first = i;
    EXPECT_EQ(over_one, 0) << "first at pixel " << first / 4 % gl.width << ", " << first / 4 / gl.width << ": "
                           << int(gl.bytes[first]) << " against " << int(vk.bytes[first]);
    // Catches what the tolerance lets through: 0 against 1 passes the check above, but one pixel
    // is black and the other is not.
    EXPECT_TRUE(lit(gl) == lit(vk));
  }
}

TEST_F(VkScenes, AnEmptySceneIsBlackInTheWindowPicture) {
  VkDrawing d(*context);
  Picture p = draw_scene(d, PmxScene{});
  ASSERT_EQ(p.width, 640u);
  for (auto [x, y] : {std::pair{0u, 0u}, {320u, 240u}, {639u, 479u}}) EXPECT_EQ(p.at(x, y), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(d.window().layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);  // read back after the copy into it
}

// Code 4 is greater with the scene's own D32 depth, greater-or-equal on the
// list's depth when the card cannot attach D32.
VkFormatFeatureFlags d32_features = 0;
PFN_vkGetPhysicalDeviceFormatProperties real_format_properties = nullptr;
// Asks the real function first and then overrides the optimal tiling features of D32 alone, so the
// other formats keep the card's answers.
void VKAPI_CALL fake_format_properties(VkPhysicalDevice card, VkFormat format, VkFormatProperties* p) {
  real_format_properties(card, format, p);
  if (format == VK_FORMAT_D32_SFLOAT) p->optimalTilingFeatures = d32_features;
}

TEST_F(VkScenes, DepthCodeFourByTheDepthFormat) {
  PmxScene s;
  add_draw(s, {0, 0, 24, 64, 4, 4, 0xFF000080}).depth_write = 1;
  const float zs[3] = {2, 4, 8};
  for (uint32_t code = 0; code < 8; ++code)
    for (int k = 0; k < 3; ++k)
      add_draw(s, {float(k * 8), float(code * 8), float(k * 8 + 8), float(code * 8 + 8), zs[k], zs[k], 0xFF00FF00})
          .depth_compare = uint8_t(code);
  s.most_w = 16;
  real_format_properties = context->vki.vkGetPhysicalDeviceFormatProperties;
  for (bool d32 : {true, false}) {
    SCOPED_TRACE(d32 ? "D32_SFLOAT" : "the list's depth");
    d32_features = d32 ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : 0;
    context->vki.vkGetPhysicalDeviceFormatProperties = fake_format_properties;
    VkDrawing d(*context);
    // Preparing makes the drawing choose its depth format while the fake is in place. The real
    // function is put back before the scene is drawn.
    d.prepare_pmx({}, {});
    context->vki.vkGetPhysicalDeviceFormatProperties = real_format_properties;
    EXPECT_EQ(d.pmx()->depth_format, d32 ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_UNDEFINED);
    Picture p = draw_scene(d, s);
    // Rows are codes, columns the depths 2, 4 and 8 against the 4 already there. Only code 4 at
    // equal depth changes with the format: it passes just when the list's depth is used.
    const bool pass[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, !d32, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (uint32_t code = 0; code < 8; ++code)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(top(p, uint32_t(k * 8 + 4), code * 8 + 4), pass[code][k] ? rgb_of(0xFF00FF00) : rgb_of(0xFF000080))
            << "code " << code << " case " << k;
    EXPECT_EQ(d.pmx()->depth.image != VK_NULL_HANDLE, d32);
  }
}

uint32_t read_count(VkDrawing& d, uint32_t slot) {
  uint32_t n = 0;
  std::memcpy(&n, static_cast<const uint8_t*>(d.pmx()->read_back.mapped) + slot * 4, 4);
  return n;
}

TEST_F(VkScenes, TwoRunsAreResolvedApartAndCountedTogether) {
  VkDrawing d(*context);
  PmxScene s;
  add_draw(s, {0, 0, 32, 32, 1, 1, 0xFF102030});
  const uint32_t first = 0x80FF8000, second = 0x6000FFFF;
  list_draw(s, {0, 0, 32, 32, 6, 6, first}, 4, 5);
  add_draw(s, {0, 0, 16, 32, 1, 1, 0xFF4040C0});
  list_draw(s, {0, 0, 32, 32, 2, 2, second}, 4, 5);
  s.most_w = 8;
  // The two count slots take turns by the parity of the submissions. It is worked out before
  // drawing, as the draw itself submits and would change the parity.
  const uint32_t slot = 1 - uint32_t(context->submissions & 1);
  Picture p = draw_scene(d, s);
  EXPECT_EQ(top(p, 24, 8), chip_blend(chip_blend(rgb_of(0xFF102030), first, 4, 5), second, 4, 5));
  // The ordinary draw hid the first list colour here, so only the second is blended over it.
  EXPECT_EQ(top(p, 8, 8), chip_blend(rgb_of(0xFF4040C0), second, 4, 5));
  // The count covers both runs, 2048 in all, including the pixels of the first run that were
  // covered later.
  EXPECT_EQ(read_count(d, slot), 2u * 32 * 32);
  EXPECT_EQ(d.pmx()->room, 2457600u);
}

// More runs than a frame has sets of storage images: each run blends over
// the one before it.
TEST_F(VkScenes, ManyRunsInOneScene) {
  VkDrawing d(*context);
  PmxScene s;
  add_draw(s, {0, 0, 8, 8, 1, 1, 0xFF102030});
  Rgba want = rgb_of(0xFF102030);
  for (uint32_t k = 0; k < 150; ++k) {
    const uint32_t argb = 0x40000000u | (k * 2654435761u >> 8 & 0xFFFFFF);
    list_draw(s, {0, 0, 8, 8, 2, 2, argb}, 4, 5);
    // Drawn away from the pixel under test: it ends the run without changing what the next run
    // blends over.
    add_draw(s, {16, 0, 24, 8, 1, 1, 0xFF4040C0});
    // Follows the blend in drawing order. An error in one of the 150 steps carries into the next,
    // and the final comparison is exact.
    want = chip_blend(want, argb, 4, 5);
  }
  s.most_w = 8;
  Picture p = draw_scene(d, s);
  EXPECT_EQ(top(p, 4, 4), want);
  EXPECT_EQ(top(p, 20, 4), rgb_of(0xFF4040C0));
}

TEST_F(VkScenes, ReleasedSetsAreFreedAtTheThirdSceneAfter) {
  VkDrawing d(*context);
  PmxScene s;
  s.images.push_back(image_of(5, 8, 8, [](uint32_t, uint32_t) { return 0xFF0000FFu; }));
  add_draw(s, {0, 0, 8, 8}).image = 5;
  PmxDraw& other = add_draw(s, {8, 0, 16, 8});
  other.image = 5;
  other.bilinear = 1;  // the same image with another sampler: another set
  draw_scene(d, s);
  VkDrawing::Pmx& x = *d.pmx();
  EXPECT_EQ(x.sets.size(), 2u);
  ASSERT_EQ(x.pools.size(), 1u);
  // Two of the pool's 1024 sets are taken, one for each sampler used with the image.
  EXPECT_EQ(x.pools[0].free, 1022u);
  PmxScene forget;
  forget.forgotten = {5};
  draw_scene(d, forget);
  EXPECT_EQ(x.sets.size(), 0u);
  // The image leaves the table at once, but its sets wait: Vulkan forbids freeing a set that
  // pending commands still use. Two more scenes keep them, and the third returns both to the pool.
  EXPECT_EQ(x.released.size(), 2u);
  EXPECT_EQ(x.textures.count(5), 0u);
  PmxScene empty;
  draw_scene(d, empty);
  draw_scene(d, empty);
  EXPECT_EQ(x.released.size(), 2u);
  EXPECT_EQ(x.pools[0].free, 1022u);
  draw_scene(d, empty);
  EXPECT_EQ(x.released.size(), 0u);
  EXPECT_EQ(x.pools[0].free, 1024u);
}

TEST_F(VkScenes, TheRoomGrowsByTheCountReadBack) {
  VkDrawing d(*context);
  PmxScene s = list_scene(false);
  draw_scene(d, s);
  VkDrawing::Pmx& x = *d.pmx();
  EXPECT_EQ(x.room, 2457600u);
  EXPECT_EQ(x.nodes.size, 2457600u * 16);
  // Writes a made-up count into the slot the next scene will read. The slot changes with each
  // submission, so call this right before the draw.
  auto plant = [&](uint32_t count) {
    const uint32_t slot = 1 - uint32_t(context->submissions & 1);
    std::memcpy(static_cast<uint8_t*>(x.read_back.mapped) + slot * 4, &count, 4);
  };
  plant(1000000);
  draw_scene(d, s);
  EXPECT_EQ(x.room, 2457600u);
  // Below the present room, yet it grows to 3000000, one and a half times the count. The 1000000
  // before it would need just 1500000 by that measure and changes nothing.
  plant(2000000);
  draw_scene(d, s);
  EXPECT_EQ(x.room, 3000000u);
  EXPECT_EQ(x.nodes.size, 3000000u * 16);
  plant(10);
  draw_scene(d, s);
  EXPECT_EQ(x.room, 3000000u);  // never shrinks
}

TEST_F(VkScenes, AnUnchangedFogTableIsUploadedOnce) {
  VkDrawing d(*context);
  PmxScene s;
  fill_fog_table(s);
  s.fog_density = 1.0f;
  s.fog_color = 0x00FFFFFF;
  add_draw(s, {0, 0, 8, 8, 100, 100, 0xFF000000}).fog = 0;
  s.most_w = 128;
  Rgba fogged = top(draw_scene(d, s), 4, 4);
  EXPECT_NE(fogged, (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(top(draw_scene(d, s), 4, 4), fogged);
  EXPECT_EQ(d.pmx()->fog_uploads, 1u);
  // One flipped bit in one entry must be enough to count as a changed table.
  s.fog_table[0] ^= 1;
  draw_scene(d, s);
  EXPECT_EQ(d.pmx()->fog_uploads, 2u);
}

TEST_F(VkScenes, PipelineKeys) {
  PmxDraw d;
  d.blending = 1;
  d.src_blend = 4;
  d.dst_blend = 5;
  // Blending is bit 0, the source code starts at bit 1 and the destination code at bit 4: 1 + 8 +
  // 80 = 89, or 0x59.
  EXPECT_EQ(VkDrawing::Pmx::key_of(d, true), 1u | 4 << 1 | 5 << 4);
  d.list = 1;
  // A list draw drops the blend codes from its key, but only when lists are in use, which the
  // second argument says.
  EXPECT_EQ(VkDrawing::Pmx::key_of(d, true), 256u);
  EXPECT_EQ(VkDrawing::Pmx::key_of(d, false), 1u | 4 << 1 | 5 << 4);
  d.native = 1;
  EXPECT_EQ(VkDrawing::Pmx::key_of(d, true), 384u);
  d.blending = 0;
  d.list = 0;
  // The codes 4 and 5 are still set in the draw, but without blending they leave no trace in the
  // key, so equal pipelines are not made twice.
  EXPECT_EQ(VkDrawing::Pmx::key_of(d, true), 128u);
}

TEST_F(VkScenes, PreparingWithoutGeometryShaders) {
  // Must be set before the drawing is made, so that the drawing finds it already off.
  context->geometry_shaders = false;
  VkDrawing d(*context);
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  const uint32_t keys[] = {1, 128};
  d.prepare_pmx(keys, [&](uint32_t done, uint32_t total) { calls.push_back({done, total}); });
  VkDrawing::Pmx& x = *d.pmx();
  EXPECT_FALSE(x.lists);
  ASSERT_EQ(x.pipelines.size(), 2u);
  // Key 0 is made though it was not asked for, and 128, the native key, is left out. Progress
  // still counts to 3, starting with a call at 0.
  EXPECT_EQ(x.pipelines.count(0), 1u);
  EXPECT_EQ(x.pipelines.count(1), 1u);
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  // A sampler of anisotropy 1, wrap 0, nearest, no mip-maps is the fog sampler.
  EXPECT_EQ(x.sampler(PmxDraw{}, 1), x.fog_sampler);
  // List draws drawn as ordinary blended draws.
  PmxScene s = list_scene(false);
  draw_scene(d, s);
  for (auto& [key, p] : x.pipelines) EXPECT_EQ(key & 256, 0u);
}

// Gives an empty string when the file cannot be opened, which fails the comparisons below.
std::string text_of(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(VkScenes, TheListFileOfKeys) {
  TempFolder folder;
  const std::string path = folder.file("atvtrack.txt");
  {
    VkDrawing d(*context);
    d.open_pmx_list(path);
    // Read while the drawing still has the file in use, so the header, and later each new key,
    // must reach the file at once and not when the drawing ends.
    EXPECT_EQ(text_of(path), "vesk pmx programs 1\n");
    const uint32_t keys[] = {0x59};
    d.prepare_pmx(keys, {});
    EXPECT_EQ(text_of(path), "vesk pmx programs 1\n");  // made while preparing: not listed
    PmxScene s;
    PmxDraw& a = add_draw(s, {0, 0, 8, 8});
    a.blending = 1;
    a.src_blend = 4;
    a.dst_blend = 5;  // key 0x59, prepared
    PmxDraw& b = add_draw(s, {8, 0, 16, 8});
    b.blending = 1;
    b.src_blend = 1;
    b.dst_blend = 1;  // key 0x13, new
    draw_scene(d, s);
    // Only the key that was not prepared is added, as 16 hexadecimal digits on its own line: 1 + 2
    // + 16 = 0x13.
    EXPECT_EQ(text_of(path), "vesk pmx programs 1\n0000000000000013\n");
  }
  {
    VkDrawing d(*context);
    d.open_pmx_list(path);  // kept and appended to
    PmxScene s;
    // The compare code does not enter the key, so this draw has the key of a plain one.
    add_draw(s, {0, 0, 8, 8}).depth_compare = 3;  // key 0
    draw_scene(d, s);
    EXPECT_EQ(text_of(path), "vesk pmx programs 1\n0000000000000013\n0000000000000000\n");
  }
  {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // drawing opens it. With another number in its header the list is started afresh, and its keys
    // are dropped.
    std::ofstream(path) << "vesk pmx programs 2\n0000000000000013\n";
    VkDrawing d(*context);
    d.open_pmx_list(path);
    EXPECT_EQ(text_of(path), "vesk pmx programs 1\n");
  }
}

}  // namespace
}  // namespace vesk::test
