// One list through the renderer: per mesh its program variant, blending,
// texture and sampler, the depth-bias families, the flatness test of Snap 2D
// and Native 2D, and a list the GPU made from command words.
#include <gtest/gtest.h>

#include <cstring>

#include "render/list_builder.h"

namespace vesk::test {
namespace {

using Calls = std::vector<std::string>;

// Everything not passed stays zero, so a light without a direction has the zero vector there.
HikaruLight light(uint32_t flags, float a = 0, float b = 0, float dx = 0, float dy = 0, float dz = 0) {
  HikaruLight l{};
  l.flags = flags;
  l.attenuation[0] = a;
  l.attenuation[1] = b;
  l.direction[0] = dx;
  l.direction[1] = dy;
  l.direction[2] = dz;
  return l;
}

HikaruMaterial material_with(uint32_t flags_word, uint32_t blend_word = 0) {
  HikaruMaterial m{};
  m.flags_word = flags_word;
  m.blend_word = blend_word;
  return m;
}

// The third word holds the slot, sy in its top byte and sx in the one below, so both must be under
// 256. The polygon's texture mode goes in the top three bits of word_2c1.
HikaruTexhead texture_at(uint32_t sx, uint32_t sy, uint32_t word_2c1 = 0, uint32_t word_0c1 = 0) {
  return {word_0c1, word_2c1, sy << 24 | sx << 16, 7};
}

// One mesh's records and what the renderer must make of them: key is the whole packed program
// variant, blend the index of the blending.
struct Variant {
  const char* name;
  HikaruMaterial material;
  HikaruTexhead texhead;
  HikaruLightset lightset;
  HikaruViewport viewport;
  uint32_t type;
  uint32_t pattern;
  uint64_t key;
  uint32_t blend;
};

// Each case draws a single mesh and compares the whole key, so a bit set by mistake fails the test
// as surely as a missing one.
TEST(DrawMesh, Variants) {
  HikaruLightset lit{};
  lit.lights[0] = light(2u << 5 | 1u << 3);                          // point, attenuation 2
  lit.lights[1] = light(1u << 3 | 1u << 12 | 1u << 13, 0.5f, 1.0f);  // spot, attenuation 0
  lit.lights[2] = light(1u << 4, 1.0f, 1.0f);                        // colour only
  lit.lights[3] = light(1u << 4, 1.0f, 1.0f, 0, 1, 0);               // directional, no attenuation
  HikaruLightset dark = lit;
  // Bit i + 1 of the mask turns light i off: 0x1E has bits 1 to 4 set and puts out lights 0 to 3,
  // which leaves the mesh unlit even with its lighting bits set.
  dark.mask = 0x1E;
  HikaruLightset one_off = lit;
  one_off.mask = 1u << 2;  // light 1
  // dq_type stays 0 here, which makes the cue colourless; the copy below differs from it in
  // nothing but the type.
  HikaruViewport cue{};
  cue.dq_behind = 1;
  cue.dq_p = 0.5f;
  cue.dq_q = 2.0f;
  HikaruViewport coloured_cue = cue;
  coloured_cue.dq_type = 1;
  const uint32_t textured = 1u << 19, lighting = 1u << 16, fog = 1u << 18, alpha = 1u << 20;
  const HikaruTexhead valid = texture_at(128, 192, 4u << 29);
  const Variant cases[] = {
      {"textured (mode 4 gives 3), lit by four kinds of light", material_with(textured | lighting), valid, lit, {}, 1,
       0, 0x86715367, 0},
      {"all four lights off: unlit", material_with(lighting), valid, dark, {}, 1, 0, 0, 0},
      {"light 1 off keeps its type", material_with(lighting), valid, one_off, {}, 1, 0, 0x86711367 & ~1ull & ~0x60ull,
       0},
      {"lighting bits 0: unlit", material_with(0), valid, lit, {}, 1, 0, 0, 0},
      {"fog, alpha mode, pattern", material_with(fog | alpha), valid, lit, {}, 1, 0x11, 1ull << 32 | 1ull << 35 | 1u << 4,
       0},
      {"pattern bit 4 alone is no pattern", material_with(0), valid, lit, {}, 1, 0x10, 0, 0},
      {"colourless cue fades an opaque mesh, no fog behind", material_with(fog), valid, lit, cue, 1, 0, 1ull << 33, 1},
      {"a coloured cue neither fades nor fogs", material_with(fog), valid, lit, coloured_cue, 4, 0, 0, 0},
      {"no cue for the background", material_with(fog, 3u << 16), valid, lit, cue, 5, 0, 0, 5},
  };
  for (const Variant& c : cases) {
    // A new rig for every case, so that no texture, sampler or record is carried over from the one
    // before. Each record is added once and so has index 0, which is what the zeroed mesh refers
    // to.
    RendererRig rig;
    ListBuilder b(rig.list());
    b.viewport(c.viewport);
    b.identity();
    b.material(c.material);
    b.texhead(c.texhead);
    b.lightset(c.lightset);
    HikaruMesh m{};
    m.pattern = c.pattern;
    b.mesh(0, c.type, m);
    rig.frame(true);
    ASSERT_EQ(rig.drawing->drawn.size(), 1u) << c.name;
    const MeshState& s = rig.drawing->drawn[0].state;
    EXPECT_EQ(s.variant.key(), c.key) << c.name;
    EXPECT_EQ(s.blend_index, c.blend) << c.name;
  }
}

TEST(DrawMesh, TextureModes) {
  // Indexed by the texhead's mode. Modes 1, 2, 4 and 5 become 1 to 4; the other four fall back to
  // 0, yet the mesh still counts as textured.
  const uint32_t expected[8] = {0, 1, 2, 0, 3, 4, 0, 0};
  for (uint32_t mode = 0; mode < 8; ++mode) {
    RendererRig rig;
    ListBuilder b(rig.list());
    b.zero_records();
    // The records are already in the list, so they are changed in their stores rather than added
    // again.
    rig.list().material_store[0].flags_word = 1u << 19;
    rig.list().texhead_store[0] = texture_at(128, 192, mode << 29);
    b.plain(0, 1);
    rig.frame(true);
    ASSERT_EQ(rig.drawing->drawn.size(), 1u);
    EXPECT_EQ(rig.drawing->drawn[0].state.variant.texture_mode, expected[mode]) << mode;
    EXPECT_TRUE(rig.drawing->drawn[0].state.variant.has_texture);
  }
}

// One missing record is enough to drop everything the material asks for. In the third case the
// material and the texhead are there, and still no texture may be made.
TEST(DrawMesh, MissingRecordsDrawUnlitAndUntextured) {
  struct Case {
    uint32_t material, texhead, lightset;
    const char* text;
  };
  const Case cases[] = {
      {DisplayList::none, 0, 0, "ERROR: no material.\n"},
      {0, DisplayList::none, DisplayList::none, "ERROR: no texhead.\n"},
      {0, 0, DisplayList::none, "ERROR: no lightset.\n"},
  };
  for (const Case& c : cases) {
    RendererRig rig;
    ListBuilder b(rig.list());
    b.zero_records();
    // Asks for texture, lighting, fog and alpha mode together, so that each of them would show in
    // the key if it survived.
    rig.list().material_store[0].flags_word = 1u << 19 | 1u << 16 | 1u << 18 | 1u << 20;
    rig.list().texhead_store[0] = texture_at(128, 192);
    HikaruMesh m{};
    m.material = c.material;
    m.texhead = c.texhead;
    m.lightset = c.lightset;
    m.pattern = 1;
    b.mesh(0, 1, m);
    testing::internal::CaptureStderr();
    rig.frame(true);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rig.drawing->drawn.size(), 1u);
    // Bit 35 comes from the mesh's own pattern, which does not depend on the missing records;
    // nothing else of the variant is left.
    EXPECT_EQ(rig.drawing->drawn[0].state.variant.key(), 1ull << 35) << c.text;
    EXPECT_EQ(rig.drawing->drawn[0].state.texture, 0u);
    EXPECT_TRUE(rig.drawing->made.empty());
    // Told once in the process: the first of these runs says it.
    (void)err;
  }
}

// One flagged mesh turns the families on for its group: mesh 2 is plain, but gets bit 37 of the
// key like the flagged mesh 3 beside it. The translucent mesh 1 does not get that bit.
TEST(DrawMesh, FamiliesOfTheDepthBias) {
  RendererRig rig;
  ListBuilder b(rig.list());
  b.zero_records();
  HikaruMesh flagged{};
  flagged.depth_bias = 1024.0f;  // bit 10 of its integer value
  b.mesh(0, 5, flagged);         // the background is not scanned
  b.mesh(1, 6, flagged);
  b.plain(1, 1);
  b.mesh(1, 2, flagged);
  rig.frame(true);
  // The number after draw_triangles is the mesh's place in the list and the key is in hex. Mesh 1
  // was added before meshes 2 and 3 but is drawn after them, since type 6 follows types 1 and 2.
  // Eight begin_viewport calls are expected although meshes lie in just two of the groups.
  Calls c = rig.drawing->only({"begin_viewport", "begin_families", "draw_triangles"});
  EXPECT_EQ(c, (Calls{
                   "begin_viewport",
                   "draw_triangles 0 @0+0 key=0 blend=2 weigh=1 mode=0 tex=0 sampler=0 snap=0",
                   "begin_viewport",
                   "begin_families",
                   "draw_triangles 2 @0+0 key=2000000000 blend=0 weigh=0 mode=0 tex=0 sampler=0 snap=0",
                   "draw_triangles 3 @0+0 key=2000000000 blend=0 weigh=0 mode=0 tex=0 sampler=0 snap=0",
                   "draw_triangles 1 @0+0 key=400000000 blend=2 weigh=1 mode=0 tex=0 sampler=0 snap=0",
                   "begin_viewport",
                   "begin_viewport",
                   "begin_viewport",
                   "begin_viewport",
                   "begin_viewport",
                   "begin_viewport",
               }));
}

TEST(DrawMesh, BlendingFromTheMaterial) {
  struct Case {
    uint32_t blend_word;
    uint32_t blend_index, weigh, mode;
  };
  // Bits 16-31 of A81: mode = bits 0-1, weighed by alpha when bit 0 is clear.
  const Case cases[] = {{0, 2, 1, 0}, {1u << 16, 3, 0, 1}, {2u << 16, 4, 1, 2}, {0xFFFF0000, 5, 0, 3}};
  // The background, type 5, and the translucent type 6 must take their blending from the material
  // in the same way. The index is the mode plus 2: 0xFFFF in the upper half has mode 3 and gives
  // index 5, unweighed.
  for (uint32_t type : {5u, 6u})
    for (const Case& c : cases) {
      RendererRig rig;
      ListBuilder b(rig.list());
      b.zero_records();
      rig.list().material_store[0].blend_word = c.blend_word | 0xA81;
      b.plain(0, type);
      HikaruMesh outside{};
      outside.material = 7;  // past the list: mode 0, weighed
      b.mesh(0, type, outside);
      // The material outside the list may print an error; it is caught here to keep it out of the
      // test's output and is not checked.
      testing::internal::CaptureStderr();
      rig.frame(true);
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(rig.drawing->drawn.size(), 2u);
      const MeshState& s = rig.drawing->drawn[0].state;
      EXPECT_EQ(s.blend_index, c.blend_index) << type << " " << c.blend_word;
      EXPECT_EQ(s.weigh_by_alpha, c.weigh);
      EXPECT_EQ(s.blend_mode, c.mode);
      const MeshState& o = rig.drawing->drawn[1].state;
      EXPECT_EQ(o.blend_index, 2u);
      EXPECT_EQ(o.weigh_by_alpha, 1u);
      EXPECT_EQ(o.blend_mode, 0u);
    }
}

// Follows five texheads through the cache. The fake drawing numbers textures from 1 and samplers
// from 100, so the numbers in the calls show what was made anew and what was shared.
TEST(DrawMesh, TexturesAndSamplers) {
  RendererRig rig;
  ListBuilder b(rig.list());
  b.viewport(HikaruViewport{});
  b.identity();
  b.material(material_with(1u << 19));
  b.lightset(HikaruLightset{});
  // 0C1: filter bits 16-17 = 2, bias byte 0xF8 (-8); 2C1: bit 24 mirrored u, bit 23 repeat v.
  b.texhead(texture_at(128, 192, 1u << 24 | 1u << 23, 2u << 16 | 0xF8u << 20));
  // Another slot with the same filter, bias and wrapping: it makes texture 2 but draws with
  // sampler 100.
  b.texhead(texture_at(130, 192, 1u << 24 | 1u << 23, 2u << 16 | 0xF8u << 20));  // the same sampler
  // The bias byte is divided by 8, less a half: 0x10 is 16 and gives 2 - 0.5 = 1.5, 0xF8 is -8 and
  // gives -1.5, and 0 gives -0.5.
  b.texhead(texture_at(132, 192, 1u << 22 | 1u << 25, 1u << 16 | 0x10u << 20));  // u repeat, v mirrored, mipmapped
  b.texhead(texture_at(134, 192, 0, 3u << 16));                                  // clamped, mipmapped
  b.texhead(texture_at(136, 191));                                               // no slot
  auto textured = [&](uint32_t type, uint32_t texhead) {
    HikaruMesh m{};
    m.texhead = texhead;
    b.mesh(0, type, m);
  };
  textured(4, 0);
  textured(1, 0);  // the same texhead in another polygon type: no lookup
  textured(1, 1);
  textured(1, 2);
  textured(1, 3);
  textured(1, 4);
  textured(2, 4);
  rig.frame(true);
  // Meshes 5 and 6 use the texhead without a slot. They keep key 1, the textured variant, but draw
  // with texture 0 and sampler 0, and nothing is made for them.
  EXPECT_EQ(rig.drawing->only({"make_texture", "make_sampler", "draw_triangles"}),
            (Calls{
                "make_texture 1 texels=0 levels=5",
                "make_sampler 100 u=2 v=1 filter=1 bias=-1.5 aniso=1",
                "draw_triangles 0 @0+0 key=1 blend=0 weigh=0 mode=0 tex=1 sampler=100 snap=0",
                "draw_triangles 1 @0+0 key=1 blend=0 weigh=0 mode=0 tex=1 sampler=100 snap=0",
                "make_texture 2 texels=0 levels=5",
                "draw_triangles 2 @0+0 key=1 blend=0 weigh=0 mode=0 tex=2 sampler=100 snap=0",
                "make_texture 3 texels=0 levels=5",
                "make_sampler 101 u=1 v=2 filter=2 bias=1.5 aniso=1",
                "draw_triangles 3 @0+0 key=1 blend=0 weigh=0 mode=0 tex=3 sampler=101 snap=0",
                "make_texture 4 texels=0 levels=5",
                "make_sampler 102 u=0 v=0 filter=2 bias=-0.5 aniso=1",
                "draw_triangles 4 @0+0 key=1 blend=0 weigh=0 mode=0 tex=4 sampler=102 snap=0",
                "draw_triangles 5 @0+0 key=1 blend=0 weigh=0 mode=0 tex=0 sampler=0 snap=0",
                "draw_triangles 6 @0+0 key=1 blend=0 weigh=0 mode=0 tex=0 sampler=0 snap=0",
            }));
  // Four texheads with a slot, but three samplers, because the first two share one.
  EXPECT_EQ(rig.renderer->texture_cache().samplers.size(), 3u);
  // The next list finds the texture and the sampler cached.
  rig.calls();
  // The new list builds its records afresh, so a match has to come from what the texhead says and
  // not from its place in the old list.
  rig.next_list();
  ListBuilder n(rig.list());
  n.viewport(HikaruViewport{});
  n.identity();
  n.material(material_with(1u << 19));
  n.lightset(HikaruLightset{});
  n.texhead(texture_at(128, 192, 1u << 24 | 1u << 23, 2u << 16 | 0xF8u << 20));
  n.plain(0, 1);
  rig.frame(true);
  EXPECT_EQ(rig.drawing->only({"make_texture", "make_sampler", "draw_triangles"}),
            (Calls{"draw_triangles 0 @0+0 key=1 blend=0 weigh=0 mode=0 tex=1 sampler=100 snap=0"}));
}

// A redraw takes the textures the list slot holds, even after the cache
// dropped them; the next frame's step hands the dropped ones to the drawing.
TEST(DrawMesh, ARedrawUsesTheListSlotsTextures) {
  RendererRig rig;
  // The 50 fragments counted in the second frame exceed this room of 10, and that is what makes
  // the lists be drawn again.
  rig.renderer->room = 10;
  for (int f = 0; f < 2; ++f) {
    rig.next_list();
    ListBuilder b(rig.list());
    b.viewport(HikaruViewport{});
    b.identity();
    b.material(material_with(1u << 19));
    b.lightset(HikaruLightset{});
    // Each frame has a slot of its own, 128 and then 130, so the two lists draw with different
    // textures and the redraw shows which list took which.
    b.texhead(texture_at(128 + 2 * f, 192));
    b.plain(0, 6);
    if (f == 1) {
      rig.renderer->texture_cache().forget_bank(0);  // the board wrote bank 0 after frame 1
      rig.drawing->counts = {50};
    }
    rig.frame(true);
  }
  // Frame 2: the new list decodes texture 2; the old one is redrawn with 1,
  // and the new one redrawn with 2; then texture 1 is forgotten.
  Calls c = rig.drawing->only({"make_texture", "draw_triangles", "forget_textures", "fragment_count"});
  // The last two draws are the redraw, the older list first with texture 1. forget_textures must
  // come after them: sooner, the drawing would lose a texture that the redraw still uses.
  EXPECT_EQ(c, (Calls{
                   "make_texture 1 texels=0 levels=5",
                   "draw_triangles 0 @0+0 key=400000001 blend=2 weigh=1 mode=0 tex=1 sampler=100 snap=0",
                   "make_texture 2 texels=0 levels=5",
                   "draw_triangles 0 @0+0 key=400000001 blend=2 weigh=1 mode=0 tex=2 sampler=100 snap=0",
                   "fragment_count 0 1 -> 50",
                   "draw_triangles 0 @0+0 key=400000001 blend=2 weigh=1 mode=0 tex=1 sampler=100 snap=0",
                   "draw_triangles 0 @0+0 key=400000001 blend=2 weigh=1 mode=0 tex=2 sampler=100 snap=0",
                   "forget_textures 1",
               }));
  EXPECT_EQ(rig.drawing->forgotten, std::vector<HostTexture>{1});
}

// Flat to the screen: one modelview, every vertex at the same eye depth.
struct Flat {
  // The first three values set the rig up: the scale, the upscale mode and whether the card can do
  // native. The last two are the expected outcome.
  const char* name;
  uint32_t scale;
  uint8_t mode;
  bool card_native;
  uint32_t snap;
  bool native;
};

// A list with one viewport, one identity modelview and one of each other record, to which a test
// adds triangles before it calls draw.
struct FlatRig {
  RendererRig rig;
  ListBuilder b{rig.list()};
  FlatRig() {
    HikaruViewport v{};
    v.clip[4] = 1.0f;
    float one = 1.0f;
    // The field takes the bit pattern of a float, the fy of the screen formula further down. With
    // 1.0, one unit at depth 1 is one pixel, so the vertex coordinates below can be read as
    // pixels.
    std::memcpy(&v.f2, &one, 4);
    b.viewport(v);
    b.identity();
    b.material(HikaruMaterial{});
    b.texhead(HikaruTexhead{});
    b.lightset(HikaruLightset{});
  }
  // The flags go to the second vertex alone, so that it can differ from the first one, which the
  // others are compared with.
  void triangle(float z0, float z1, float z2, uint8_t flags = 0) {
    uint32_t a = b.vertex(0, 0, z0), c = b.vertex(10, 0, z1, flags), d = b.vertex(0, 10, z2);
    b.triangle(a, c, d);
  }
  // Draws one mesh of every triangle so far, from index `first`; its snap and native.
  std::pair<uint32_t, bool> draw(uint32_t scale, uint8_t mode, bool card_native, HikaruMesh m) {
    rig.renderer->scale = scale;
    rig.renderer->upscale_mode = mode;
    rig.drawing->native = card_native;
    // A mesh that names no range gets all the triangles added so far. One with a first index is
    // left as it is, which is how a test can ask for a mesh of no triangles.
    if (m.triangles == 0 && m.first_index == 0) m.triangles = rig.list().indices.count / 3;
    b.mesh(0, 1, m);
    rig.frame(true);
    const MeshState& s = rig.drawing->drawn.back().state;
    return {s.snap, s.variant.native_2d};
  }
};

// At scale 1 neither applies, whatever the mode. Mode 2 on a card that cannot do native falls back
// to snapping, so the mesh is still treated as flat.
TEST(DrawMesh, SnapAndNativeByScaleAndMode) {
  const Flat cases[] = {
      {"scale 1", 1, 1, false, 0, false},      {"scale 1, native card", 1, 2, true, 0, false},
      {"raw at scale 2", 2, 0, true, 0, false}, {"snap at scale 2", 2, 1, true, 1, false},
      {"native at scale 3", 3, 2, true, 0, true}, {"native without a card for it", 2, 2, false, 1, false},
  };
  for (const Flat& c : cases) {
    FlatRig f;
    f.triangle(-2, -2, -2);
    auto [snap, native] = f.draw(c.scale, c.mode, c.card_native, HikaruMesh{});
    EXPECT_EQ(snap, c.snap) << c.name;
    EXPECT_EQ(native, c.native) << c.name;
  }
}

// Depths are compared with the first vertex. 2.00001 against 2 is a relative difference of 5e-6
// and passes; 2.001 is one of 5e-4 and does not.
TEST(DrawMesh, FlatnessTest) {
  struct Case {
    const char* name;
    float z[3];
    uint8_t flags;
    uint8_t mode;  // 1 snap, 2 native (the card can)
    bool flat;
  };
  const Case cases[] = {
      {"flat", {-2, -2, -2}, 0, 1, true},
      {"within 1e-5 of the first depth", {-2, -2.00001f, -1.99999f}, 0, 1, true},
      {"tilted", {-2, -2.001f, -2}, 0, 1, false},
      {"a vertex of another modelview", {-2, -2, -2}, 0x40, 1, false},
      {"behind the eye, snapping", {2, 2, 2}, 0, 1, false},
      {"behind the eye, native", {2, 2, 2}, 0, 2, true},
  };
  for (const Case& c : cases) {
    FlatRig f;
    f.triangle(c.z[0], c.z[1], c.z[2], c.flags);
    auto [snap, native] = f.draw(2, c.mode, true, HikaruMesh{});
    // Reads the outcome that belongs to the mode: the snap for mode 1, the native variant for mode
    // 2. The check after it makes sure that a mesh does not get both.
    EXPECT_EQ(c.mode == 1 ? snap != 0 : native, c.flat) << c.name;
    EXPECT_EQ(snap != 0 && native, false) << c.name;
  }
}

TEST(DrawMesh, FlatnessOfRecordsAndInstances) {
  {
    // Snapping turns this thin triangle over: y 480.6 and 480.4 become 481 and 480.
    FlatRig f;
    // The cross product of the sides from the first vertex is 10 * 0.4 - 5 * 0.6 = 1. With y
    // rounded to 1 and 0 it becomes 10 * 0 - 5 * 1 = -5. The sign changes, so the mesh must be
    // left unsnapped.
    uint32_t a = f.b.vertex(0, 0, -1), c = f.b.vertex(10, 0.6f, -1), d = f.b.vertex(5, 0.4f, -1);
    f.b.triangle(a, c, d);
    EXPECT_EQ(f.draw(2, 1, false, HikaruMesh{}).first, 0u) << "turned over";
  }
  {
    // The same with the far vertex lower stays as it was: snapped.
    FlatRig f;
    // Here the cross product is 10 * 0.6 - 5 * 0.4 = 4 before and 10 * 1 - 5 * 0 = 10 after
    // rounding, so the sign holds.
    uint32_t a = f.b.vertex(0, 0, -1), c = f.b.vertex(10, 0.4f, -1), d = f.b.vertex(5, 0.6f, -1);
    f.b.triangle(a, c, d);
    EXPECT_EQ(f.draw(2, 1, false, HikaruMesh{}).first, 1u) << "kept its side";
  }
  {
    // The screen position goes through the viewport: y = 480 - cy + fy * y / -z.
    struct Thin {
      const char* name;
      float cy, fy, z, scale_y;
      uint32_t snap;
    };
    // With cy 0.2 the three y are 479.8, 480.4 and 480.2, which all round to 480, and a collapsed
    // triangle may be snapped. With fy -1 they are 480, 479.4 and 479.6, which round to 480, 479
    // and 480 and turn it over. At depth 2 the doubled heights shrink back to 0.6 and 0.4. At
    // depth 1 they stay 1.2 and 0.8, both rounding to 1, and the side is kept.
    const Thin thin[] = {
        {"cy 0.2 collapses it instead", 0.2f, 1, -1, 1, 1},
        {"fy -1 turns it over too", 0, -1, -1, 1, 0},
        {"twice as far, twice as tall: turned over", 0, 1, -2, 2, 0},
        {"twice as tall at depth 1: kept", 0, 1, -1, 2, 1},
    };
    for (const Thin& t : thin) {
      FlatRig f;
      // A reference into the list's own store, so these changes reach the viewport that FlatRig
      // has already added.
      HikaruViewport& v = f.rig.list().viewport_store[0];
      v.offset_y = t.cy;
      std::memcpy(&v.f2, &t.fy, 4);
      uint32_t a = f.b.vertex(0, 0, t.z), c = f.b.vertex(10, 0.6f * t.scale_y, t.z),
               d = f.b.vertex(5, 0.4f * t.scale_y, t.z);
      f.b.triangle(a, c, d);
      EXPECT_EQ(f.draw(2, 1, false, HikaruMesh{}).first, t.snap) << t.name;
    }
  }
  {
    // Collapsed to a line by snapping: area 0 is allowed.
    FlatRig f;
    // The x values 0.6, 1.4 and 1.0 all round to 1, which leaves the snapped triangle without any
    // area.
    uint32_t a = f.b.vertex(0.6f, 0, -1), c = f.b.vertex(1.4f, 5, -1), d = f.b.vertex(1.0f, 9, -1);
    f.b.triangle(a, c, d);
    EXPECT_EQ(f.draw(2, 1, false, HikaruMesh{}).first, 1u) << "collapsed";
  }
  struct Case {
    const char* name;
    HikaruMesh mesh;
    uint32_t snap;
  };
  HikaruMesh no_modelview{};
  no_modelview.modelview = DisplayList::none;
  HikaruMesh outside_viewport{};
  outside_viewport.viewport = 1;
  // The list holds a single modelview, so the second instance has none to be tested under.
  HikaruMesh two_instances{};
  two_instances.instances = 2;
  HikaruMesh empty{};
  // The nonzero first index keeps draw from filling in the triangle count. With no vertex to speak
  // against it, the mesh counts as flat.
  empty.first_index = 3;  // and no triangles
  HikaruMesh second{};
  // Index 3 is where the second triangle starts, so the tilted first one must not be looked at.
  second.first_index = 3;
  second.triangles = 1;
  const Case cases[] = {
      {"no modelview", no_modelview, 0},
      {"a viewport outside the list", outside_viewport, 0},
      {"more instances than modelviews", two_instances, 0},
      {"no triangles", empty, 1},
      {"the second triangle alone, from its first index", second, 1},
  };
  for (const Case& c : cases) {
    FlatRig f;
    f.triangle(-2, -2.5f, -2);  // tilted
    f.triangle(-3, -3, -3);
    EXPECT_EQ(f.draw(2, 1, false, c.mesh).first, c.snap) << c.name;
  }
  {
    // Two instances: flat under the first modelview, tilted under the second.
    FlatRig f;
    HikaruModelview tilt{};
    tilt.m[0][0] = tilt.m[1][1] = tilt.m[2][2] = tilt.m[3][3] = 1;
    // Eye depth becomes z + 0.5 * x. The triangle's corners at x 0, 10 and 0 then lie at -3, 2 and
    // -3, while under the identity before it all three are at -3.
    tilt.m[0][2] = 0.5f;  // depth grows with x
    f.b.modelview(tilt);
    f.triangle(-3, -3, -3);
    HikaruMesh m{};
    // The instances take modelviews one after another, the identity and then the tilt. Every one
    // of them has to be flat for the mesh to be snapped.
    m.instances = 2;
    EXPECT_EQ(f.draw(2, 1, false, m).first, 0u) << "the second instance";
  }
}

// A list made by the command processor: a strip of two opaque triangles,
// then one translucent triangle.
TEST(DrawList, FromCommandWords) {
  RendererRig rig;
  GpuRig& g = rig.gpu;
  ListWriter w(g, 0x1000);
  // Added to a vertex word, this closes a triangle with the two vertices before it. Four vertices
  // with it on the last two make the strip's two triangles.
  constexpr uint32_t tri = 0xE00;
  w.poly_type(1);
  w.position(0xFFu << 24, 0, 0, -1).position(0xFFu << 24, 1, 0, -1).position(tri | 0xFFu << 24, 0, 1, -1);
  w.position(tri | 0xFFu << 24, 1, 1, -1);
  w.poly_type(6, 0x80);
  w.position(0xFFu << 24, 0, 0, -2).position(0xFFu << 24, 1, 0, -2).position(tri | 0xFFu << 24, 0, 1, -2);
  // Ends the command list; without it the processor would read on past the words written here.
  w.kill();
  g.start(0x48001000);
  // The commands have to be carried out before the frame, because this is what fills the list that
  // the renderer then draws.
  g.run(1000);
  rig.frame(true);
  // In @6+1 the 6 is the first index, after the strip's two triangles of three indices, and the 1
  // is the triangle count. The translucent type writes no depth, and its draw must stand between
  // collect_fragments and the count, so that its fragments are both gathered and counted.
  EXPECT_EQ(rig.drawing->only({"draw_triangles", "begin_polygon_type", "collect", "count"}),
            (Calls{
                "begin_polygon_type writes=1 bias=1 ref=-1 over=0",
                "draw_triangles 0 @0+2 key=0 blend=0 weigh=0 mode=0 tex=0 sampler=0 snap=0",
                "begin_polygon_type writes=0 bias=1 ref=0.00392157 over=1",
                "collect_fragments 0 0",
                "draw_triangles 1 @6+1 key=400000000 blend=2 weigh=1 mode=0 tex=0 sampler=0 snap=0",
                "count_fragments_later 0 0",
            }));
}

}  // namespace
}  // namespace vesk::test
