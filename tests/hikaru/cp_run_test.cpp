// The command processor's runs (instructions read where they lie, strips of
// vertex pushes without a dispatch each) against the same lists executed one
// instruction at a time, as the CP does while it traces: the finished display
// lists must be the same byte for byte in every slicing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "gpu_test_util.h"

namespace vesk::test {
namespace {

constexpr uint32_t tri = 0xE00;

// A list of strips and fans of every vertex kind between state changes, with
// a call into a subroutine of vertices; ends with a kill.
void write_random_list(GpuRig& rig, uint32_t seed) {
  std::mt19937 engine(seed);
  auto rng = [&] { return static_cast<uint32_t>(engine()); };
  auto pick = [&](uint32_t n) { return rng() % n; };
  auto coord = [&] { return static_cast<float>(static_cast<int>(pick(4)) - 1); };
  auto vertex_bits = [&] {
    uint32_t b = pick(4) ? tri : 0;
    b |= pick(2);                    // winding
    if (!pick(4)) b |= 2;            // fan
    b |= pick(8) << 12;              // flags
    if (!pick(4)) b |= 1u << 23;     // two-sided
    b |= pick(4) << 18;              // panning entry
    static const uint32_t alphas[] = {0, 0x80, 0xFF};
    return b | alphas[pick(3)] << 24;
  };
  auto strip = [&](ListWriter& w, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t b = vertex_bits();
      switch (pick(8)) {
        case 0: w.position(b, coord(), coord(), coord()); break;
        case 1: {
          uint32_t k[3];
          for (uint32_t& x : k) x = (pick(5) - 2) << 10 | pick(1024);
          w.op({0x12C | b, k[0], k[1], k[2]});
          break;
        }
        case 2: w.op({0x158 | b, rng()}); break;
        case 3: w.op({0x0E8 | pick(4) << 16 | (b & 0xFFFD), rng(), rng(), rng()}); break;  // 0E8, 0E9
        default:
          w.all(b, coord(), coord(), coord(), static_cast<int16_t>(rng()), static_cast<int16_t>(rng()), coord(),
                coord(), coord());
      }
    }
  };

  ListWriter sub(rig, 0x80000);
  strip(sub, 9);
  sub.ret();

  ListWriter w(rig, 0x1000);
  w.depth(1).vp_commit(0).vp_recall(0);
  w.op({0x901 | 141u << 16});  // precision 1.0
  for (uint32_t t = 0; t < 4; ++t) w.tex_word(2, t | (t & 1) << 3 | (t == 2 ? 2u << 10 : 0)).tex_commit(t);
  w.op({0x2C1 | 0x4000 | 0x9u << 16});  // a head of scale 16 of its own
  for (uint32_t p = 0; p < 4; ++p) w.op({0x0D1 | p << 16, rng() & 0x00FF00FF});
  for (int group = 0; group < 60; ++group) {
    switch (pick(9)) {
      case 0: w.diffuse(rng() & 0xFFFFFF); break;
      case 1: w.op({0x691 | (rng() & 0xFFFF0000), rng()}); break;
      case 2: w.tex_recall(pick(4)); break;
      case 3: w.poly_type(pick(8), pick(256)); break;
      case 4: w.row(pick(4), coord(), coord(), coord()); break;
      case 5: w.op({0x088}); break;
      case 6: w.call(0x48080000); break;
      case 7: w.nop(); break;
      default: w.op({0x0D1 | pick(4) << 16, rng()}); break;
    }
    strip(w, 1 + pick(12));
  }
  w.kill();
}

// The hashes of the list run in slices of `budget`, one instruction at a time
// when `one_at_a_time` (a trace to nowhere turns the runs off).
uint64_t run_list(GpuRig& rig, uint32_t start, uint32_t budget, bool one_at_a_time) {
  FILE* nowhere = one_at_a_time ? std::fopen("/dev/null", "w") : nullptr;
  rig.gpu->log_cp = nowhere;
  rig.start(start);
  rig.run(budget);
  rig.gpu->log_cp = nullptr;
  if (nowhere) std::fclose(nowhere);
  EXPECT_FALSE(rig.gpu->running);
  EXPECT_EQ(rig.finished.size(), 1u);
  uint64_t h = rig.finished.empty() ? 0 : rig.finished.back();
  rig.finished.clear();  // no kept hashes for these lists
  return h;
}

TEST(CpRuns, RandomListsAsOneInstructionAtATime) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    uint64_t want;
    {
      GpuRig rig;
      write_random_list(rig, seed);
      want = run_list(rig, 0x48001000, 1u << 30, true);
      EXPECT_GT(rig.gpu->list().indices.count, 0u);
      for (const Report& r : rig.reports) EXPECT_EQ(r.text.find("invalid"), std::string::npos) << r.text;
    }
    for (uint32_t budget : {1u, 2u, 7u, 23u, 1u << 30}) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      GpuRig rig;
      write_random_list(rig, seed);
      EXPECT_EQ(run_list(rig, 0x48001000, budget, false), want);
    }
  }
}

// A strip of push-alls that runs into the end of the command RAM: the last one
// lies half past it and reads zeros there; then the pc wraps to the start.
TEST(CpRuns, StripIntoTheEndOfTheCommandRam) {
  auto write = [](GpuRig& rig) {
    uint32_t at = GpuRig::cmdram_size - 7 * 32 - 16;
    ListWriter w(rig, at);
    for (int i = 0; i < 7; ++i)
      w.all(tri * (i >= 2) | (i & 1) | 0xFFu << 24, float(i / 2), float(i & 1), float(i), int16_t(i * 16), 0, 0, 0,
            1);
    uint32_t words[4] = {0x1B8 | tri | 0xFFu << 24, bits_of(4.0f), bits_of(1.0f), bits_of(9.0f)};
    for (uint32_t k = 0; k < 4; ++k) rig.put(w.at + 4 * k, words[k]);
    rig.put(0x10, 0x1C2);  // where the pc wraps to: a kill
    return 0x48000000 | at;
  };
  uint64_t want;
  {
    GpuRig rig;
    want = run_list(rig, write(rig), 1u << 30, true);
    EXPECT_EQ(rig.gpu->list().indices.count / 3, 6u);
    EXPECT_EQ(rig.gpu->pc, 0x48400010u);
    EXPECT_EQ(rig.gpu->list().vertices.data[7].normal[2], 0.0f);  // read as zero
  }
  for (uint32_t budget : {1u, 3u, 1u << 30}) {
    GpuRig rig;
    EXPECT_EQ(run_list(rig, write(rig), budget, false), want) << "budget " << budget;
  }
}

// A budget that ends inside a strip, and a write into the command RAM before
// the next slice: the CP reads the new words, as it reads every word afresh.
TEST(CpRuns, CommandRamWrittenBetweenSlicesInsideAStrip) {
  auto write = [](GpuRig& rig, float last_x) {
    ListWriter w(rig, 0x2000);
    for (int i = 0; i < 6; ++i)
      w.all(tri * (i >= 2) | 0xFFu << 24, i == 5 ? last_x : float(i / 2), float(i & 1), 0, 0, 0, 0, 0, 1);
    w.kill();
  };
  GpuRig written;
  write(written, 7.0f);
  uint64_t want = run_list(written, 0x48002000, 1u << 30, false);

  GpuRig rig;
  write(rig, 2.0f);
  rig.start(0x48002000);
  CpRun r = rig.gpu->run_cp(4);  // stops inside the strip
  EXPECT_EQ(r.executed, 4u);
  EXPECT_FALSE(r.stopped);
  rig.put(0x2000 + 5 * 32 + 4, bits_of(7.0f));
  rig.run(1u << 30);
  ASSERT_EQ(rig.finished.size(), 1u);
  EXPECT_EQ(rig.finished[0], want);
  EXPECT_EQ(rig.gpu->list().vertices.data[5].position[0], 7.0f);
  rig.finished.clear();
}


// The strips' degenerate test against the one-at-a-time sum of squares where
// a cross product is near nothing: a triangle of push-alls whose cross product
// is `c` in one lane and 0 in the others, in each lane. Its square rounds to 0
// up to 2^-75 (the tie with the least subnormal goes to even), so the triangle
// is dropped up to there and kept from the next float on; a NaN keeps it.
TEST(CpRuns, DegenerateTestAtTheSmallestSquares) {
  const float root = std::ldexp(1.0f, -75);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float c;
    uint32_t triangles;
  } cases[] = {
      {0.0f, 0},
      {std::numeric_limits<float>::denorm_min(), 0},
      {std::ldexp(1.0f, -76), 0},
      {root, 0},
      {-root, 0},
      {std::nextafter(root, inf), 1},
      {-std::nextafter(root, inf), 1},
      {std::ldexp(1.0f, -74), 1},
      {1.0f, 1},
      {inf, 1},
      {std::numeric_limits<float>::quiet_NaN(), 1},
  };
  for (const Case& k : cases) {
    for (int lane = 0; lane < 3; ++lane) {
      SCOPED_TRACE(testing::Message() << "c " << k.c << " in lane " << lane);
      // From the first vertex at 0: c along the axis after `lane` and 1 along
      // the one after that, whose cross product is c along `lane`.
      auto write = [&](GpuRig& rig) {
        float p1[3] = {}, p2[3] = {};
        p1[(lane + 1) % 3] = k.c;
        p2[(lane + 2) % 3] = 1.0f;
        ListWriter w(rig, 0x1000);
        w.all(0xFFu << 24, 0, 0, 0, 0, 0, 0, 0, 1);
        w.all(0xFFu << 24, p1[0], p1[1], p1[2], 0, 0, 0, 0, 1);
        w.all(tri | 0xFFu << 24, p2[0], p2[1], p2[2], 0, 0, 0, 0, 1);
        w.kill();
      };
      uint64_t want;
      {
        GpuRig rig;
        write(rig);
        want = run_list(rig, 0x48001000, 1u << 30, true);
        EXPECT_EQ(rig.gpu->list().indices.count, 3 * k.triangles);
      }
      GpuRig rig;
      write(rig);
      EXPECT_EQ(run_list(rig, 0x48001000, 1u << 30, false), want);
      EXPECT_EQ(rig.gpu->list().indices.count, 3 * k.triangles);
    }
  }
}

}  // namespace
}  // namespace vesk::test
