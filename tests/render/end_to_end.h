// Command words for one mesh through the Hikaru GPU's command processor, and
// the Renderer's frames that draw and show its list: shared by the drawings'
// end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "render/renderer.h"
#include "tests/hikaru/gpu_test_util.h"
#include "tests/render/picture.h"

namespace vesk::test {

constexpr uint32_t tri = 0xE00;   // triangle bits 9-11
constexpr uint32_t flip = 0x001;  // this triangle in (oldest, newest, middle) order
constexpr uint32_t two_sided = 1u << 23;
constexpr uint32_t opaque = 0xFFu << 24;
inline const Rgba drawn{0x80, 0x40, 0x20, 0}, none{0, 0, 0, 0};

struct Push {
  uint32_t bits;
  float x, y;
};

// The pushes as one mesh of one list, run through the command processor.
inline void run_pushes(GpuRig& g, std::span<const Push> pushes) {
  ListWriter w(g, 0x1000);
  // The whole screen, focal lengths 1, centre at the lower left corner: eye
  // point (x, y, -1) on window pixel (x, y).
  w.clip_z(1.0f, 1.0f, 0.1f);
  w.op({0x221, 0u | 480u << 16, 0u, 640u | 480u << 16});
  w.depth(0);
  w.vp_commit(1).vp_recall(1);
  w.op({0x043 | 0x1000 | 0u << 16});
  w.row(0, 1, 0, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 0, 0, 0);
  w.diffuse(0x00204080);  // red 0x80, green 0x40, blue 0x20
  w.mat_commit(0).mat_recall(0);
  w.poly_type(1);
  for (const Push& p : pushes) w.position(opaque | p.bits, p.x, p.y, -1);
  w.kill();
  g.start(0x48001000);
  g.run(100000);
}

// The list drawn, then shown two lists later (the board's ring of three).
inline void draw_and_show(GpuRig& g, Renderer& r) {
  for (uint32_t f = 1; f <= 3; ++f) {
    if (f > 1) g.gpu->advance_ring();
    r.list_begun_request = 1;
    r.take_frame(f, ViewArea{});
    r.draw_frame();
  }
  EXPECT_EQ(r.shown_slot, 0u);
}

// A pixel with its alpha left out.
inline Rgba rgb(const Picture& p, uint32_t x, uint32_t y) {
  Rgba c = p.at(x, y);
  c.a = 0;
  return c;
}

}  // namespace vesk::test
