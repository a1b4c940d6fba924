// The drawing interface's slot order and the mesh program key.
#include <gtest/gtest.h>

#include <cstring>

#include "render/drawing.h"

namespace vesk {
namespace {

// Itanium C++ ABI: a pointer to a virtual member holds 1 + its vtable offset.
template <class F>
size_t slot_of(F f) {
  // The two words of a pointer to member under that ABI: the encoded function word, then the
  // adjustment of this. Only ptr is used here.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  // The copy below reads sizeof raw bytes out of f, so an ABI whose member pointers have another
  // size must stop the build here.
  static_assert(sizeof(F) == sizeof(raw));
  std::memcpy(&raw, &f, sizeof raw);
  // Takes off the 1 and turns the byte offset into an index. With 8-byte pointers, set_scale in
  // slot 2 is held as 17, and (17 - 1) / 8 = 2.
  return (raw.ptr - 1) / sizeof(void*);
}

// A virtual method added, removed or moved in Drawing shifts the slots after it, so one change in
// the middle shows up as a run of failures from that point on. Slots without a line here are held
// in place by their neighbours.
TEST(Drawing, SlotsInTheirOrder) {
  // Slots 0 and 1 are the destructor pair.
  EXPECT_EQ(slot_of(&Drawing::set_scale), 2u);
  EXPECT_EQ(slot_of(&Drawing::can_draw_native), 3u);
  EXPECT_EQ(slot_of(&Drawing::has_fragment_lists), 4u);
  EXPECT_EQ(slot_of(&Drawing::begin_list), 5u);
  EXPECT_EQ(slot_of(&Drawing::draw_triangles), 8u);
  EXPECT_EQ(slot_of(&Drawing::begin_families), 11u);
  EXPECT_EQ(slot_of(&Drawing::end_translucent), 17u);
  EXPECT_EQ(slot_of(&Drawing::most_fragments), 21u);
  EXPECT_EQ(slot_of(&Drawing::set_cache_folder), 22u);
  EXPECT_EQ(slot_of(&Drawing::programs_compiled), 29u);
  EXPECT_EQ(slot_of(&Drawing::has_stamps), 30u);
  EXPECT_EQ(slot_of(&Drawing::flush), 35u);
  EXPECT_EQ(slot_of(&Drawing::picture_list), 36u);
  EXPECT_EQ(slot_of(&Drawing::set_layer), 39u);
  EXPECT_EQ(slot_of(&Drawing::present), 41u);
  EXPECT_EQ(slot_of(&Drawing::window_picture), 42u);
  EXPECT_EQ(slot_of(&Drawing::draw_pmx), 43u);
  EXPECT_EQ(slot_of(&Drawing::prepare_pmx), 44u);
  EXPECT_EQ(slot_of(&Drawing::set_filter), 46u);
  EXPECT_EQ(slot_of(&Drawing::draw_loading_screen), 47u);
  EXPECT_EQ(slot_of(&Drawing::save_pictures), 48u);
  EXPECT_EQ(slot_of(&Drawing::make_texture), 50u);
  EXPECT_EQ(slot_of(&Drawing::forget_textures), 51u);
  EXPECT_EQ(slot_of(&Drawing::make_sampler), 52u);
  EXPECT_EQ(slot_of(&Drawing::forget_sampler), 53u);
}

// Shared by both key tests, so packing and unpacking are checked against the same value,
// 0x2002700081: bit 0 for the texture, 4 << 5 = 0x80 for the mode, 0x2700000 for light 2 and bit
// 37 for the families.
MeshVariant lit_variant() {
  MeshVariant v;
  v.has_texture = true;
  v.texture_mode = 4;
  v.lights[2] = {true, 3, 4};
  v.families = true;
  return v;
}

TEST(MeshVariant, KeysByTheBitTable) {
  struct Case {
    const char* name;
    MeshVariant variant;
    uint64_t key;
  };
  // The seven flags and shading mode 3 fill bits 1 to 4 and 32 to 36, which makes 0x1F0000001E.
  // Bit 0 stays clear because has_texture is not set.
  MeshVariant all_flags;
  all_flags.has_lighting = all_flags.alpha_mode = all_flags.has_fog = all_flags.has_cue = true;
  all_flags.collect = all_flags.has_pattern = all_flags.native_2d = true;
  all_flags.shading_mode = 3;
  MeshVariant light0;
  light0.lights[0] = {true, 2, 3};
  MeshVariant light3;
  light3.lights[3] = {true, 1, 2};
  MeshVariant wide_shading;  // not masked: shading 4 lands on the alpha mode bit
  wide_shading.shading_mode = 4;
  // Light n starts at bit 8 + 6n with its enable bit, then two bits of type and three of
  // attenuation. Light 0 with type 2 and attenuation 3 gives 0x100 + 0x400 + 0x1800 = 0x1D00.
  const Case cases[] = {
      {"none", MeshVariant{}, 0},
      {"texture, mode 4, light 2 colour only, families", lit_variant(), 0x2002700081ull},
      {"flags", all_flags, 0x1F0000001Eull},
      {"light 0 spot, attenuation 3", light0, 0x1D00ull},
      {"light 3 point, attenuation 2", light3, 0x4C000000ull},
      {"shading 4 unmasked", wide_shading, 0x10ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.variant.key(), c.key) << c.name;
}

TEST(MeshVariant, FromKey) {
  auto zero = MeshVariant::from_key(0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, MeshVariant{});
  auto lit = MeshVariant::from_key(0x2002700081ull);
  ASSERT_TRUE(lit);
  EXPECT_EQ(*lit, lit_variant());
  struct Refused {
    const char* name;
    uint64_t key;
  };
  // Two reasons to refuse a key: a bit set above bit 37, or a three-bit field holding more than 4.
  const Refused refused[] = {
      {"bit 38", 1ull << 38},
      {"bit 63", 1ull << 63},
      {"texture mode 5", 5ull << 5},
      {"texture mode 7", 7ull << 5},
      {"light 0 attenuation 5", 5ull << 11},
      {"light 3 attenuation 7", 7ull << 29},
  };
  for (const Refused& r : refused) EXPECT_FALSE(MeshVariant::from_key(r.key)) << r.name;
  // Every field at its largest valid value packs back.
  uint64_t ranged = 7ull << 5 | 7ull << 11 | 7ull << 17 | 7ull << 23 | 7ull << 29;
  // The texture mode and the four attenuations have three bits each but end at 4, so all 38 bits
  // are set first, those five fields are cleared, and 4 is put in each.
  uint64_t fours = 4ull << 5 | 4ull << 11 | 4ull << 17 | 4ull << 23 | 4ull << 29;
  auto top = MeshVariant::from_key((0x3FFFFFFFFFull & ~ranged) | fours);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->texture_mode, 4u);
  EXPECT_EQ(top->lights[3].type, 3u);
  EXPECT_TRUE(top->families);
}

}  // namespace
}  // namespace vesk
