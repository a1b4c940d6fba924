// The scene builder from hand-made region arrays, object lists and strip
// records in video RAM, and its texture cache.
#include "pmx1/scene_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Lays small scenes out by hand in 8 MB of video RAM, runs the builder over them and compares the
// resulting scene with what was put in. A test writes strip records first, then object lists, then
// region entries that point at those lists, and the entry that ends the frame carries the last
// bit. Board hands out list and entry addresses in rising order, while Textured rewinds them to
// rewrite one frame. The closing test encodes textures itself, so the decoder is checked against a
// separate account of each layout.
constexpr uint32_t region = 0x100000, lists = 0x200000, parameters = 0x300000, textures = 0x400000;
// The first two flags belong to a strip's first word, the other two to the control word of a
// region entry.
constexpr uint32_t gouraud = 1u << 23, textured = 1u << 25, keep_z = 1u << 30, last = 1u << 31;
constexpr uint32_t no_list = 0x80000000u, end_of_list = 0xF0000000u;

// Copies the float's bit pattern; a cast would convert the value instead.
uint32_t bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// An object word: triangles by number, vertex size, the record's word offset.
uint32_t object(uint32_t offset, std::initializer_list<unsigned> triangles, uint32_t size = 4) {
  // The size field holds words per vertex less 3: 4 words (x, y, 1/W, colour) store 1, and the 6
  // of a textured vertex store 3.
  uint32_t w = offset | (size - 3) << 21;
  // Triangle 0 is bit 30 and later ones go downward, so {0, 1, 2} sets 0x70000000. Bit 31 stays
  // clear, which keeps an object apart from end_of_list.
  for (unsigned t : triangles) w |= 1u << (30 - t);
  return w;
}

// The video RAM must stay declared before the builder, whose span is made from it, and must not be
// resized. A copied Board would have a builder still looking at the first one's bytes.
struct Board {
  std::vector<unsigned char> vram = std::vector<unsigned char>(8u << 20);
  PmxSceneBuilder builder{std::span<const unsigned char>(vram.data(), vram.size())};
  uint32_t list_at = lists, entry_at = region;

  // Nothing checks the range: address plus four bytes a word must stay within the 8 MB.
  void put(uint32_t address, const std::vector<uint32_t>& words) {
    std::memcpy(vram.data() + address, words.data(), 4 * words.size());
  }
  // A list of object words; its address.
  uint32_t list(const std::vector<uint32_t>& objects) {
    const uint32_t at = list_at;
    std::vector<uint32_t> words = objects;
    words.push_back(end_of_list);
    put(at, words);
    // Moves on in steps of 64 bytes, or 16 words, counting the end word: 3 words take one step, 17
    // take two. Lists therefore never overlap.
    list_at += 64 * ((words.size() + 15) / 16);
    return at;
  }
  // A region entry of tile `tile` with its opaque and translucent lists.
  void entry(uint32_t tile, uint32_t control, uint32_t opaque, uint32_t translucent = no_list) {
    // An entry is five words, hence the step of 20 bytes. The second list word is for modifier
    // volumes and is left empty here; a test that needs it writes its entry by hand.
    put(entry_at, {control | tile << 2, opaque, no_list, translucent, no_list});
    entry_at += 20;
  }
  // An untextured strip of vertices (x, y, 1/W, colour) at word offset `offset`.
  void strip(uint32_t offset, uint32_t isp, std::initializer_list<std::array<float, 3>> corners, uint32_t colour = 0xFF112233u) {
    // Three header words come before the vertices, so a strip of three vertices fills 15 words and
    // one of four fills 19. Offsets must leave that much room.
    std::vector<uint32_t> words = {isp, 0, 0};
    // The colour goes up by one a vertex, so its low byte tells which vertex a result came from:
    // 0x33 for vertex 0, 0x36 for vertex 3.
    for (const auto& c : corners) words.insert(words.end(), {bits(c[0]), bits(c[1]), bits(c[2]), colour++});
    put(parameters + offset * 4, words);
  }
  // Reading starts at the first region entry each time, so a second call sees the same frame
  // again.
  void build() { builder.build(region, parameters); }
};

// The four mentions carry triangle 0 or triangle 1 alone, one tile naming the strip twice. Their
// union is two triangles, which makes six vertices in a single draw.
TEST(PmxSceneBuilder, AStripListedByManyTilesIsDrawnOnceWithTheUnionOfTheirMasks) {
  Board b;
  b.strip(0x40, gouraud, {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}, {10, 10, 1}});
  b.entry(0, 0, b.list({object(0x40, {0})}));
  b.entry(1, 0, b.list({object(0x40, {1}), object(0x40, {0})}));
  b.entry(2, last, b.list({object(0x40, {1})}));
  b.build();
  const PmxScene& s = b.builder.scene;
  EXPECT_TRUE(s.ready);
  ASSERT_EQ(s.triangles.size(), 6u);
  ASSERT_EQ(s.draws.size(), 1u);
  EXPECT_EQ(s.draws[0].count, 6);
  EXPECT_EQ(s.triangles[3].x, 10.0f);  // triangle 1: vertices 1, 2, 3
  // The last corner is vertex 3, so the low colour byte is 0x33 + 3.
  EXPECT_EQ(s.triangles[5].color[0], 0x36);
  // No mark may be left over from this build for the next one.
  for (uint16_t m : b.builder.marks) ASSERT_EQ(m, 0);
}

// Tile 0 names the strip as opaque and tile 1 as translucent. The opaque mention is read first, so
// the draw has no blending.
TEST(PmxSceneBuilder, AStripInTwoListsIsDrawnWithTheFirstAndToldOnce) {
  Board b;
  b.strip(0x40, gouraud, {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}});
  b.entry(0, 0, b.list({object(0x40, {0})}));
  b.entry(1, last, no_list, b.list({object(0x40, {0})}));
  testing::internal::CaptureStderr();
  b.build();
  // The second build meets the same conflict, yet the text below holds the message once.
  b.build();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pmx1 3D: a strip in two lists is drawn with the first\n");
  ASSERT_EQ(b.builder.scene.draws.size(), 1u);
  EXPECT_EQ(b.builder.scene.draws[0].blending, 0);
  EXPECT_EQ(b.builder.scene.draws[0].count, 3);
}

// The other messages, each once for the life of the builder; what they
// name has no effect beyond them.
TEST(PmxSceneBuilder, ModifierVolumesZClearsAndDifferingPassesAreTold) {
  Board b;
  b.strip(0x40, gouraud, {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}});
  b.strip(0x60, gouraud, {{0, 0, 1}, {10, 0, 1}, {0, 20, 1}});
  // No strip is written at word 0x80; the count of six vertices below shows that the volume list
  // adds nothing.
  const uint32_t opaque = b.list({object(0x40, {0})}), volumes = b.list({object(0x80, {0})});
  b.put(b.entry_at, {0, opaque, volumes, no_list, no_list});  // tile 0, pass 0, with a modifier volume list
  // The entry was written without entry(), so the address has to be moved on by hand.
  b.entry_at += 20;
  b.entry(0, 1u << 29, b.list({object(0x60, {0})}));  // tile 0, pass 1: clears Z, presorted
  b.entry(1, 0, no_list);                            // tile 1, pass 0
  b.entry(1, keep_z | last, no_list);                // tile 1, pass 1: keep Z, not presorted
  testing::internal::CaptureStderr();
  b.build();
  b.build();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pmx1 3D: a modifier volume list is not drawn\n"
            "pmx1 3D: the tiles of a pass differ in keep Z or presort; those of the first are taken\n"
            "pmx1 3D: a pass that clears Z after another is drawn over it\n");
  ASSERT_EQ(b.builder.scene.triangles.size(), 6u);
  EXPECT_EQ(b.builder.scene.triangles[5].y, 20.0f);  // pass 1 drawn over pass 0
}

TEST(PmxSceneBuilder, NinePassesDrawEight) {
  // Nine entries in a row for one tile are its passes 0 to 8. The third corner's y is p + 1, which
  // tells afterwards which passes were kept and in what order.
  Board b;
  for (uint32_t p = 0; p < 9; p++) {
    // Strips lie 16 words apart, just enough for the 15 words of three vertices.
    b.strip(0x40 + 16 * p, gouraud, {{0, 0, 1}, {10, 0, 1}, {0, float(p + 1), 1}});
    b.entry(5, keep_z | (p == 8 ? last : 0), b.list({object(0x40 + 16 * p, {0})}));
  }
  b.entry(6, last, b.list({object(0x200, {0})}));  // never reached
  b.strip(0x200, gouraud, {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}});
  testing::internal::CaptureStderr();
  b.build();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pmx1 3D: more passes than drawn\n");
  const PmxScene& s = b.builder.scene;
  // Eight passes of one triangle each; the ninth is dropped, and so is the entry after the last
  // bit.
  ASSERT_EQ(s.triangles.size(), 24u);
  for (uint32_t p = 0; p < 8; p++) EXPECT_EQ(s.triangles[3 * p + 2].y, float(p + 1));
}

TEST(PmxSceneBuilder, FlatTrianglesSnapOrGoNativeAboveScaleOne) {
  struct Case {
    // Above scale 1, upscale 0 leaves corners raw, 1 snaps those of flat triangles to whole
    // pixels, and 2 marks the draw native.
    uint32_t scale, upscale;
    // The third corner's 1/W. The other two have 1, so only a value of 1 makes the triangle flat.
    float z2;
    float x;
    uint8_t native;
  };
  const Case cases[] = {
      {1, 1, 1, 10.5f, 0},   // scale 1: never snapped
      {2, 1, 1, 11.0f, 0},   // halves away from zero
      {2, 0, 1, 10.5f, 0},   // raw
      {2, 2, 1, 10.5f, 1},   // native keeps its corners
      {2, 1, 0.5f, 10.5f, 0},  // not flat
  };
  for (const Case& c : cases) {
    Board b;
    b.builder.scale = c.scale;
    b.builder.upscale = c.upscale;
    b.strip(0x40, gouraud, {{0.25f, 0, 1}, {10.5f, 0, 1}, {0, 9.5f, c.z2}});
    b.entry(0, last, b.list({object(0x40, {0})}));
    b.build();
    const PmxScene& s = b.builder.scene;
    ASSERT_EQ(s.triangles.size(), 3u);
    EXPECT_EQ(s.triangles[1].x, c.x) << c.scale << " " << c.upscale;
    // The first corner snaps in the same case as the second: 0.25 goes to 0 where 10.5 goes to 11.
    EXPECT_EQ(s.triangles[0].x, c.x == 11.0f ? 0.0f : 0.25f);
    EXPECT_EQ(s.draws[0].native, c.native);
  }
}

TEST(PmxSceneBuilder, NonFiniteTrianglesAreSkippedAndFlatShadingTakesTheThirdColour) {
  Board b;
  const float nan = std::nanf("");
  // Vertex 1 has the NaN and belongs to triangles 0 and 1, so both go. Triangle 2 uses vertices 2,
  // 3 and 4, and vertex 4 has colour byte 0x33 + 4.
  b.strip(0x40, 0, {{0, 0, 1}, {10, nan, 1}, {0, 10, 1}, {10, 10, 1}, {20, 10, 2}});
  b.entry(0, last, b.list({object(0x40, {0, 1, 2})}));
  b.build();
  const PmxScene& s = b.builder.scene;
  ASSERT_EQ(s.triangles.size(), 3u);  // only triangle 2
  EXPECT_EQ(s.triangles[0].x, 0.0f);
  EXPECT_EQ(s.triangles[0].color[0], 0x37);  // the third vertex's colour
  EXPECT_EQ(s.triangles[1].color[0], 0x37);
  // The largest 1/W among the drawn vertices, here that of vertex 4.
  EXPECT_EQ(s.most_w, 2.0f);
}

TEST(PmxSceneBuilder, TranslucentTrianglesSortedOrListedByPass) {
  // This name hides the address constant inside the loop; Board's own initialisers still use the
  // constant.
  for (bool lists : {false, true}) {
    Board b;
    b.builder.lists = lists;
    b.strip(0x40, gouraud, {{0, 0, 0.5f}, {10, 0, 0.5f}, {0, 10, 0.5f}});  // nearer, first
    b.strip(0x60, gouraud, {{0, 0, 0.2f}, {10, 0, 0.2f}, {0, 10, 0.2f}});
    // Pass 1 repeats the depths of pass 0 in the same order, so a different result can only come
    // from how the passes are treated.
    b.strip(0x80, gouraud, {{0, 0, 0.5f}, {10, 0, 0.5f}, {0, 10, 0.5f}});
    b.strip(0xA0, gouraud, {{0, 0, 0.2f}, {10, 0, 0.2f}, {0, 10, 0.2f}});
    b.entry(0, 0, no_list, b.list({object(0x40, {0}), object(0x60, {0})}));
    b.entry(0, keep_z | last, no_list, b.list({object(0x80, {0}), object(0xA0, {0})}));
    b.build();
    const PmxScene& s = b.builder.scene;
    ASSERT_EQ(s.triangles.size(), 12u);
    if (lists) {
      // Every pass to the lists, in the TA's order, none writing depth.
      EXPECT_EQ(s.triangles[0].z, 0.5f);
      ASSERT_EQ(s.draws.size(), 1u);
      EXPECT_EQ(s.draws[0].list, 1);
      EXPECT_EQ(s.draws[0].depth_write, 0);
    } else {
      // Pass 0 sorted far to near without depth writes; pass 1 as written.
      EXPECT_EQ(s.triangles[0].z, 0.2f);
      // Vertex 6 opens pass 1, whose nearer triangle still comes first.
      EXPECT_EQ(s.triangles[6].z, 0.5f);
      ASSERT_EQ(s.draws.size(), 2u);
      EXPECT_EQ(s.draws[0].depth_write, 0);
      EXPECT_EQ(s.draws[1].depth_write, 1);
      EXPECT_EQ(s.draws[1].first, 6);
    }
  }
}

// A 16-bit 8 x 8 twiddled 565 texture at `textures`.
constexpr uint32_t tsp_8x8 = 0;
// The format sits from bit 27 up, and the address counts units of 32 bytes.
constexpr uint32_t texture_565 = (1u << 27) | (textures >> 5);

struct Textured : Board {
  void draw() {
    std::vector<uint32_t> words = {textured | gouraud, tsp_8x8, texture_565};
    // Each vertex is x, y, 1/W, two texture coordinates and a colour. The corners lie on one line,
    // which is enough here: the draw is still made and its image decoded.
    for (int k = 0; k < 3; k++) words.insert(words.end(), {bits(float(k)), bits(0), bits(1), bits(0), bits(0), 0xFFFFFFFFu});
    put(parameters + 0x40 * 4, words);
    // Rewinding makes the new entry overwrite the one at the start of the region array, including
    // the empty one the cache test puts there.
    entry_at = region;
    list_at = lists;
    entry(0, last, list({object(0x40, {0}, 6)}));
  }
  void texels(uint16_t value) {
    // All 64 texels are alike, so the twiddled order does not matter to these tests.
    std::vector<uint16_t> t(64, value);
    std::memcpy(vram.data() + textures, t.data(), 128);
  }
  // Throws if the build made no draw, rather than reading past the end.
  uint32_t image() const { return builder.scene.draws.at(0).image; }
};

TEST(PmxSceneBuilder, TheCacheKeepsAnImageWhileItsBytesStayAndAgesItOut) {
  Textured b;
  b.texels(0xF800);
  b.draw();
  b.build();
  ASSERT_EQ(b.builder.scene.images.size(), 1u);
  const uint32_t first = b.image();
  // Red 31 widens to 31 << 3 = 0xF8 in the lowest byte; the low three bits are not filled in.
  EXPECT_EQ(b.builder.scene.images[0]->levels[0][0], 0xFF0000F8u);
  b.build();  // same bytes: the same id
  EXPECT_EQ(b.image(), first);
  EXPECT_EQ(b.builder.scene.images.size(), 1u);
  b.texels(0x07E0);  // other bytes: a new id, the old one forgotten
  b.build();
  const uint32_t second = b.image();
  EXPECT_NE(second, first);
  ASSERT_EQ(b.builder.scene.images.size(), 2u);  // both builds' images kept until the take
  EXPECT_EQ(b.builder.scene.forgotten, std::vector<uint32_t>{first});
  // Used last in build k, dropped at the end of build k + 601, not k + 600.
  const uint32_t k = b.builder.frame_count - 1;
  // An entry without lists ends the frame at once, so the texture goes unused from here on.
  b.put(region, {last, no_list, no_list, no_list, no_list});
  while (b.builder.frame_count <= k + 600) b.build();
  // The loop's last build was number k + 600, and the image is still held.
  EXPECT_EQ(b.builder.scene.forgotten.size(), 1u);
  b.build();  // build k + 601
  EXPECT_EQ(b.builder.scene.forgotten, (std::vector<uint32_t>{first, second}));
  EXPECT_TRUE(b.builder.cache.empty());
  // Used again at k + 600 it would stay: a fresh image used at build j...
  b.draw();
  b.build();
  const uint32_t third = b.image();
  const uint32_t j = b.builder.frame_count - 1;
  b.put(region, {last, no_list, no_list, no_list, no_list});
  while (b.builder.frame_count < j + 600) b.build();
  // The loop stopped before build j + 600, so the next build is exactly that one.
  b.draw();
  b.build();  // ... and again at j + 600
  EXPECT_EQ(b.image(), third);
  EXPECT_EQ(b.builder.scene.forgotten.size(), 2u);
}

TEST(PmxSceneBuilder, ForgetCacheMakesEveryImageNew) {
  Textured b;
  b.texels(0x001F);
  b.draw();
  b.build();
  const uint32_t first = b.image();
  b.builder.forget_cache();
  b.build();
  // Ids go on counting after the cache is forgotten, so an old id is not handed out again.
  EXPECT_EQ(b.image(), first + 1);
  EXPECT_EQ(b.builder.scene.images.size(), 2u);
  EXPECT_TRUE(b.builder.scene.forgotten.empty());  // the new drawing never held the old id
}

TEST(PmxSceneBuilder, PageHooksSkipTheHashUntilAPageIsWritten) {
  Textured b;
  uint64_t counter = 10;
  bool unchanged = true;
  int stamps = 0, checks = 0;
  // Expects the texture's exact byte range, 8 x 8 texels of 2 bytes, and gives a new stamp with
  // each call.
  b.builder.stamp_pages = [&](uint32_t start, uint32_t end) {
    EXPECT_EQ(start, textures);
    EXPECT_EQ(end, textures + 128);
    stamps++;
    return ++counter;
  };
  b.builder.pages_unchanged = [&](uint32_t, uint32_t, uint64_t stamp) {
    checks++;
    // With one texture in play, the stamp handed back must be the latest one given.
    EXPECT_EQ(stamp, counter);
    return unchanged;
  };
  b.texels(0x1234);
  b.draw();
  b.build();
  const uint32_t first = b.image();
  b.texels(0x4321);  // written unseen: the pages say unchanged, the image stays
  b.build();
  EXPECT_EQ(b.image(), first);
  EXPECT_EQ(stamps, 1);
  // The first build had nothing cached to check; the second checked and, told of no change, took
  // no new stamp.
  EXPECT_EQ(checks, 1);
  // Now the bytes are looked at again, the earlier write is found, and a second stamp goes with
  // the new image.
  unchanged = false;
  b.build();
  EXPECT_NE(b.image(), first);
  EXPECT_EQ(stamps, 2);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// The test's own texture encoder, from the chip's layouts: levels smallest
// first at these offsets (by log2 of the level's width), square blocks of
// the smaller side with y on the even address bits.
constexpr uint32_t mip_vq_offsets[11] = {0, 1, 2, 6, 22, 86, 342, 1366, 5462, 21846, 87382};
// Byte offsets for 16-bit texels: 4 x 4 starts at 16 and takes 32 bytes, so 8 x 8 starts at 48.
// Other texel sizes scale these.
constexpr uint32_t mip16_offsets[11] = {6, 8, 16, 48, 176, 688, 2736, 10928, 43696, 174768, 699056};

// Rounds down, and gives 0 for both 0 and 1.
uint32_t log2u(uint32_t v) { return v <= 1 ? 0 : 1 + log2u(v / 2); }

uint32_t interleave(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t side = w < h ? w : h, k = log2u(side);
  uint32_t e = 0;
  // Only the low k bits are interleaved: x = 3, y = 1 in a 4 x 4 block gives 1 + 2 + 8 = 11.
  for (uint32_t bit = 0; bit < k; bit++) e |= ((y >> bit) & 1) << (2 * bit) | ((x >> bit) & 1) << (2 * bit + 1);
  // The longer side's upper bits choose the block. In a 32 x 8 texture, x = 9, y = 0 lies in block
  // 1 at place 2, so at 64 + 2 = 66.
  const uint32_t block = w > h ? x / side : y / side;
  return e + block * side * side;
}

struct Layout {
  const char* name;
  uint32_t format, w, h;
  // one_index means a VQ index for each texel instead of each 2 x 2 block; rows means plain rows
  // instead of twiddled order; stride_select makes those rows as long as the builder's stride.
  bool vq, one_index, rows, stride_select, mip;
};

// A texel of (x, y) at level l in the format, and the RGBA8 it stands for.
struct Texel {
  uint32_t raw, rgba;
};
// The level goes into a channel of its own beside x and y, so a texel read from the wrong level or
// place shows up as a wrong colour.
Texel texel(uint32_t format, uint32_t x, uint32_t y, uint32_t l) {
  switch (format) {
    case 0:
    case 7: {
      // Alpha alternates like a chessboard, so both values of the single bit are tested.
      const uint32_t a = (x + y) & 1;
      return {a << 15 | (x & 31) << 10 | (y & 31) << 5 | l, (x & 31) << 3 | ((y & 31) << 3) << 8 | (l << 3) << 16 | (a ? 255u : 0u) << 24};
    }
    case 1:
      return {(x & 31) << 11 | (y & 63) << 5 | l, (x & 31) << 3 | ((y & 63) << 2) << 8 | (l << 3) << 16 | 0xFF000000u};
    case 2:
      // Four-bit channels widen by 17, which takes 15 to 255.
      return {l << 12 | (x & 15) << 8 | (y & 15) << 4 | ((x ^ y) & 15),
              (x & 15) * 17 | ((y & 15) * 17) << 8 | (((x ^ y) & 15) * 17) << 16 | (l * 17) << 24};
    case 5:  // bytes blue, green, red, alpha
      return {0x5Au << 24 | x << 16 | y << 8 | l, x | y << 8 | l << 16 | 0x5Au << 24};
    default:
      // The expected grey does not depend on the stored bits.
      return {0x1234, 0xFF808080u};
  }
}

TEST(PmxSceneBuilder, TexturesOfEveryFormatAndLayoutDecodeToTheirCoordinates) {
  const Layout layouts[] = {
      {"1555 twiddled, mipmapped", 0, 32, 32, false, false, false, false, true},
      {"1555 as format 7, twiddled", 7, 16, 16, false, false, false, false, false},
      {"565 twiddled, wider than high", 1, 32, 8, false, false, false, false, false},
      {"565 twiddled, higher than wide", 1, 8, 32, false, false, false, false, false},
      {"4444 twiddled, mipmapped", 2, 16, 16, false, false, false, false, true},
      {"8888 twiddled, mipmapped", 5, 16, 16, false, false, false, false, true},
      {"565 in rows", 1, 16, 8, false, false, true, false, false},
      {"8888 in rows of the stride", 5, 16, 8, false, false, true, true, false},
      {"565 VQ, mipmapped", 1, 16, 16, true, false, false, false, true},
      {"4444 VQ, wider than high", 2, 16, 8, true, false, false, false, false},
      {"1555 VQ with one index a texel, mipmapped", 0, 8, 8, true, true, false, false, true},
      {"565 VQ in rows", 1, 16, 8, true, false, true, false, false},
      {"format 3 grey", 3, 8, 8, false, false, false, false, false},
      {"format 4 grey", 4, 8, 8, false, false, false, false, false},
      {"format 6 grey", 6, 8, 8, false, false, false, false, false},
      {"8888 VQ grey", 5, 8, 8, true, false, false, false, false},
  };
  for (const Layout& t : layouts) {
    SCOPED_TRACE(t.name);
    Board b;
    // Wider than the 16 texels of the stride layout, so a decoder that used the width instead
    // would read wrong rows.
    b.builder.stride = 64;
    const uint32_t bytes = t.format == 5 ? 4 : 2;
    const uint32_t row = t.stride_select ? 64 : t.w;
    // The VQ codebook comes first: 256 entries of four 16-bit texels, 2048 bytes, with the indices
    // after it.
    const uint32_t data = textures + (t.vq ? 2048 : 0);
    const uint32_t levels = t.mip ? log2u(t.w) + 1 : 1;
    auto put16 = [&](uint32_t at, uint32_t v) { std::memcpy(b.vram.data() + at, &v, 2); };
    auto put_raw = [&](uint32_t at, uint32_t v) { std::memcpy(b.vram.data() + at, &v, bytes); };
    uint32_t next_index = 0;
    std::vector<std::vector<uint32_t>> expected(levels);
    for (uint32_t l = 0; l < levels; l++) {
      const uint32_t lw = std::max(1u, t.w >> l), lh = std::max(1u, t.h >> l);
      // Level 0 lies last: the levels of 1 x 1 upward come first.
      uint32_t at = data;
      // One byte a texel halves the 16-bit offsets and four bytes double them; block indices have
      // their own table.
      if (t.mip) at += t.one_index ? mip16_offsets[log2u(lw)] / 2 : t.vq ? mip_vq_offsets[log2u(lw)] : mip16_offsets[log2u(lw)] * bytes / 2;
      expected[l].resize(lw * lh);
      // -1 marks a block that has no codebook entry yet.
      std::vector<int> block_index(lw * lh, -1);
      for (uint32_t y = 0; y < lh; y++) {
        for (uint32_t x = 0; x < lw; x++) {
          const Texel tx = texel(t.format, x, y, l);
          expected[l][y * lw + x] = t.vq && t.format == 5 ? 0xFF808080u : tx.rgba;
          if (!t.vq && t.rows) {
            put_raw(data + (y * row + x) * bytes, tx.raw);
          } else if (!t.vq) {
            put_raw(at + interleave(x, y, lw, lh) * bytes, tx.raw);
          } else if (t.rows || t.one_index) {
            // Each texel takes a new entry and fills only its first texel, the one the decoder
            // must pick.
            const uint32_t index = next_index++;
            b.vram[t.rows ? data + y * row + x : at + interleave(x, y, lw, lh)] = uint8_t(index);
            put16(textures + index * 8, tx.raw);
          } else {
            // A 2 x 2 block an index, its entry's texels column by column.
            const uint32_t hw = std::max(1u, lw / 2), hh = std::max(1u, lh / 2);
            // The block's first texel claims an entry and the other three find it here.
            int& index = block_index[(y / 2) * hw + x / 2];
            if (index < 0) {
              index = int(next_index++);
              b.vram[at + interleave(x / 2, y / 2, hw, hh)] = uint8_t(index);
            }
            // Within an entry x counts by 2 and y by 1, so x = 1, y = 0 is its third texel.
            put16(textures + (uint32_t(index) * 4 + (x & 1) * 2 + (y & 1)) * 2, tx.raw);
          }
        }
      }
    }
    // An index is one byte, so more entries would wrap and overwrite earlier ones. The mipmapped 8
    // x 8 case uses 64 + 16 + 4 + 1 = 85.
    ASSERT_LE(next_index, 256u);
    // Each size field holds log2 less 3: 32 x 8 gives 2 << 3 | 0.
    const uint32_t tsp = (log2u(t.w) - 3) << 3 | (log2u(t.h) - 3);
    const uint32_t control = uint32_t(t.mip) << 31 | uint32_t(t.vq) << 30 | t.format << 27 | uint32_t(t.rows) << 26 |
                             uint32_t(t.stride_select) << 25 | uint32_t(t.one_index) << 21 | (textures >> 5);
    std::vector<uint32_t> words = {textured | gouraud, tsp, control};
    for (int k = 0; k < 3; k++) words.insert(words.end(), {bits(float(k)), bits(0), bits(1), bits(0), bits(0), 0xFFFFFFFFu});
    b.put(parameters + 0x40 * 4, words);
    b.entry(0, last, b.list({object(0x40, {0}, 6)}));
    b.build();
    ASSERT_EQ(b.builder.scene.images.size(), 1u);
    const PmxImage& image = *b.builder.scene.images[0];
    EXPECT_EQ(image.width, t.w);
    EXPECT_EQ(image.height, t.h);
    EXPECT_EQ(b.builder.scene.draws[0].mipmapped, t.mip);
    ASSERT_EQ(image.levels.size(), levels);
    for (uint32_t l = 0; l < levels; l++) {
      const uint32_t lw = std::max(1u, t.w >> l);
      for (size_t i = 0; i < expected[l].size(); i++)
        ASSERT_EQ(image.levels[l][i], expected[l][i]) << "level " << l << " x " << i % lw << " y " << i / lw;
    }
  }
}

}  // namespace
}  // namespace vesk
