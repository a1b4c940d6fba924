// A Neon 250 scene made end to end on a fixture board: a PMX1 program bins
// textured and translucent strips with the tile accelerator into per-tile
// lists and starts the render; the board's scene, taken as the frontend
// takes it, is drawn by the OpenGL drawing. Then a drawing made anew gets its
// textures again once the builder's cache is forgotten.
#include <cstring>
#include <memory>
#include <vector>

#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"
#include "pmx1/pmx_scene.h"
#include "tests/pmx1/pmx1_asm.h"
#include "tests/render/gl/gl_fixture.h"

namespace vesk::test {
namespace {

using namespace pmx1_asm;

constexpr uint32_t code = 0x10000, input1 = 0x20000, input2 = 0x21000, vertices = 0x30000, buffer = 0x40000;
constexpr uint32_t opaque_lists = 0x50000, translucent_lists = 0x70000, region = 0x60000;
constexpr uint32_t blue_texture = 0x80000, yellow_texture = 0x80100;
constexpr uint32_t tiles = 20 * 30;

uint32_t f(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// The program: two TA runs, each appending every answer's object word to its
// tile's list (the list's word 15 counts them), then the render.
std::vector<uint32_t> render_program(uint32_t count1, uint32_t count2) {
  std::vector<uint32_t> p;
  pmx1_asm::Writer w{p};
  auto bin = [&](uint32_t input, uint32_t count, uint32_t lists) {
    w.set32(3, 9, lists);
    w.setup(input >> 12, (input >> 12) + 1);
    w.setup(count - 1, 0x80000000u);
    const size_t loop = p.size();
    p.insert(p.end(), {
                          ta_step(3, 3),
                          shift_imm(shr, 4, 3, 31),  // the end and full answers
                          cmp_imm(4, 0),
                          branch(nz, 15),  // out, behind the loop
                          nop(), nop(), nop(), nop(),
                          shift_imm(shl, 5, 3, 6),  // the tile's list: lists + tile x 64
                          move(0, 1, 5, 3, 2),
                          alu_reg(9, 2, 2, 9),
                          load_store(0xC2, 1, 6, 2, 15),  // its count
                          shift_imm(shl, 7, 6, 2),
                          move(0, 1, 7, 3, 7),
                          indexed_store(0xB0, 2, 3, 2, 7),  // the object word after the others
                          alu_imm(add, 6, 1),
                          load_store(0xB2, 1, 6, 2, 15),
                          branch(0, -21),  // back to the step
                          nop(), nop(), nop(), nop(),
                      });
    EXPECT_EQ(p.size(), loop + 22);
  };
  w.setup(1u << 30 | 0xFFFF, buffer);
  w.setup(2u << 30 | 0x20 | 29u << 16 | 19u << 24, 19u << 16 | 29u);
  bin(input1, count1, opaque_lists);
  bin(input2, count2, translucent_lists);
  w.write_3d(0x2C, region);
  w.write_3d(0x20, buffer);
  w.write_3d(0x14, 1);
  p.push_back(0x70000000u);  // thread 0 stops
  return p;
}

std::unique_ptr<AtvTrack> fixture_board() {
  std::vector<uint8_t> boot(1024, 0);
  const uint8_t loop[] = {0xFE, 0xAF, 0x09, 0x00};  // bra $; nop
  std::memcpy(boot.data(), loop, 4);
  std::unique_ptr<AtvTrack> b = make_gaelco_board(atvtrack_game({}, fpga_holding(boot, 131072)), "");
  if (!b) return b;
  auto put = [&](uint32_t at, const std::vector<uint32_t>& words) {
    std::memcpy(b->vram.data() + at, words.data(), 4 * words.size());
  };
  // Opaque, textured, texel alone, no fog, depth always; 565 8 x 8.
  const uint32_t isp1 = 7u << 29 | 1u << 25 | 1u << 23, tsp1 = 1u << 29 | 2u << 22;
  const uint32_t strip6 = 1u << 30 | 3u << 21;  // triangle 0, 6 words a vertex
  put(input1, {0x80000000u | strip6 | 0, vertices, vertices + 0x1000, isp1, tsp1, 1u << 27 | blue_texture >> 5,
               0x80000000u | strip6 | 18, vertices, vertices + 0x1000, isp1, tsp1, 1u << 27 | yellow_texture >> 5});
  put(vertices, {f(200), f(100), f(1), f(0), f(0), 0xFFFFFFFFu, f(260), f(100), f(1), f(1), f(0), 0xFFFFFFFFu,
                 f(200), f(160), f(1), f(0), f(1), 0xFFFFFFFFu,
                 f(300), f(100), f(1), f(0), f(0), 0xFFFFFFFFu, f(360), f(100), f(1), f(1), f(0), 0xFFFFFFFFu,
                 f(300), f(160), f(1), f(0), f(1), 0xFFFFFFFFu});
  for (uint32_t i = 0; i < 64; i++) {
    std::memcpy(b->vram.data() + blue_texture + 2 * i, "\x1F\x00", 2);
    std::memcpy(b->vram.data() + yellow_texture + 2 * i, "\xE0\xFF", 2);
  }
  // Translucent, untextured, source alpha over one minus it. The big red one
  // comes first in the TA's order and in depth sum, but is nearer where it
  // covers the small green one: sorted, it is drawn second.
  const uint32_t isp2 = 7u << 29 | 1u << 23, tsp2 = 4u << 29 | 5u << 26 | 2u << 22 | 1u << 20;
  const uint32_t strip4 = 1u << 30 | 1u << 21;
  put(input2, {0x80000000u | strip4 | 100, vertices, vertices + 0x1000, isp2, tsp2, 0, strip4 | 112});
  put(vertices + 400, {f(0), f(0), f(0.9f), 0x80FF0000u, f(100), f(0), f(0.1f), 0x80FF0000u, f(0), f(100), f(0.1f),
                       0x80FF0000u, f(5), f(5), f(0.5f), 0x8000FF00u, f(20), f(5), f(0.5f), 0x8000FF00u, f(5), f(20),
                       f(0.5f), 0x8000FF00u});
  for (uint32_t t = 0; t < tiles; t++) {
    put(region + 20 * t, {(t == tiles - 1 ? 0x80000000u : 0) | t << 2, opaque_lists + 64 * t, 0x80000000u,
                          translucent_lists + 64 * t, 0x80000000u});
    for (uint32_t lists : {opaque_lists, translucent_lists}) {
      std::vector<uint32_t> block(16, 0xF0000000u);
      block[15] = 0;  // the count
      put(lists + 64 * t, block);
    }
  }
  put(code, render_program(12, 7));
  return b;
}

void render(AtvTrack& b) {
  for (uint32_t lists : {opaque_lists, translucent_lists})
    for (uint32_t t = 0; t < tiles; t++) {
      std::vector<uint32_t> block(16, 0xF0000000u);
      block[15] = 0;
      std::memcpy(b.vram.data() + lists + 64 * t, block.data(), 64);
    }
  b.pmx.state.pc[0] = code;
  b.pmx.state.stopped[0] = 0;
  testing::internal::CaptureStderr();
  for (int slice = 0; slice < 200 && !b.pmx.state.stopped[0]; slice++) b.pmx.run_slice(833);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages.find("pmx1 TA"), std::string::npos) << messages;
}

// As the frontend takes the scene after a frame.
PmxScene take(PmxSceneBuilder& builder) {
  PmxScene s = builder.scene;
  builder.scene.images.clear();
  builder.scene.forgotten.clear();
  builder.scene.ready = false;
  return s;
}

Rgba pixel(GlDrawing& d, const PmxScene& s, uint32_t x, uint32_t y) {
  d.draw_pmx(s, 1);
  const Picture p = read_window_picture(d);
  return p.at(x, p.height - 1 - y);
}

bool near(const Rgba& a, const Rgba& b, int by) {
  return std::abs(a.r - b.r) <= by && std::abs(a.g - b.g) <= by && std::abs(a.b - b.b) <= by;
}

using GlPmxBoard = GlTest;

TEST_F(GlPmxBoard, AProgramsRenderIsDrawnWithItsTexturesAndTheSortedPair) {
  std::unique_ptr<AtvTrack> b = fixture_board();
  ASSERT_TRUE(b);
  render(*b);
  ASSERT_EQ(b->pmx.state.stopped[0], 1u);
  PmxScene s = take(b->scene_builder);
  ASSERT_TRUE(s.ready);
  ASSERT_EQ(s.triangles.size(), 12u);
  ASSERT_EQ(s.draws.size(), 3u);  // two textures, one translucent run
  EXPECT_EQ(s.draws[2].blending, 1);
  EXPECT_EQ(s.draws[2].depth_write, 0);
  ASSERT_EQ(s.images.size(), 2u);
  EXPECT_EQ(s.triangles[6].z, 0.5f);  // the small one first

  GlDrawing d;
  const Rgba blue{0, 0, 0xF8, 255}, yellow{0xF8, 0xFC, 0, 255};
  EXPECT_TRUE(near(pixel(d, s, 220, 120), blue, 1));
  EXPECT_TRUE(near(pixel(d, s, 320, 120), yellow, 1));
  // Green half over black, then red half over that.
  const Rgba over = pixel(d, s, 10, 10);
  EXPECT_TRUE(near(over, Rgba{128, 64, 0, 255}, 3)) << int(over.r) << " " << int(over.g) << " " << int(over.b);

  // A drawing made anew never held the images: without the mend its
  // triangles would draw untextured; with the cache forgotten they come again.
  GlDrawing fresh;
  render(*b);
  PmxScene stale = take(b->scene_builder);
  EXPECT_TRUE(stale.images.empty());
  EXPECT_FALSE(near(pixel(fresh, stale, 220, 120), blue, 1));
  b->scene_builder.forget_cache();
  render(*b);
  PmxScene again = take(b->scene_builder);
  ASSERT_EQ(again.images.size(), 2u);
  EXPECT_EQ(again.images[0]->id, 3u);
  EXPECT_TRUE(again.forgotten.empty());
  EXPECT_TRUE(near(pixel(fresh, again, 220, 120), blue, 1));
  EXPECT_TRUE(near(pixel(fresh, again, 320, 120), yellow, 1));
}

}  // namespace
}  // namespace vesk::test
