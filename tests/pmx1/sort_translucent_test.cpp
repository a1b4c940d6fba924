// The translucent sort of the scene builder: depth sum first, then the pairs
// that really overlap on the screen, ordered by Kahn's method on a min-heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>
#include <vector>

#include "pmx1/scene_builder.h"

namespace vesk {
namespace {

using Record = PmxSceneBuilder::TriangleRecord;

struct Corner {
  float x, y, z;
};

// The triangle's tag rides in its TSP word, so that the order can be read back.
Record triangle(uint32_t tag, Corner a, Corner b, Corner c) {
  Record r;
  r.tsp = tag;
  r.vertices[0] = {a.x, a.y, a.z, 0, 0, 0, 0};
  r.vertices[1] = {b.x, b.y, b.z, 0, 0, 0, 0};
  r.vertices[2] = {c.x, c.y, c.z, 0, 0, 0, 0};
  return r;
}

Record flat(uint32_t tag, float x, float y, float side, float z) {
  return triangle(tag, {x, y, z}, {x + side, y, z}, {x, y + side, z});
}

std::vector<uint32_t> tags(const std::vector<Record>& records, size_t first = 0) {
  std::vector<uint32_t> out;
  for (size_t i = first; i < records.size(); i++) out.push_back(records[i].tsp);
  return out;
}

// A thin triangle along the line from p to q, reaching 30 pixels beyond both,
// its 1/W running from zp at p to zq at q.
Record sliver(uint32_t tag, float px, float py, float zp, float qx, float qy, float zq) {
  const float dx = qx - px, dy = qy - py, length = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / length, uy = dy / length, e = 30 / length;
  return triangle(tag, {px - 30 * ux, py - 30 * uy, zp - (zq - zp) * e},
                  {qx + 30 * ux, qy + 30 * uy, zq + (zq - zp) * e},
                  {(px + qx) / 2 - 12 * uy, (py + qy) / 2 + 12 * ux, (zp + zq) / 2});
}

// A big sloped triangle nearest at its corner (0, 0); one inside it that is
// nearer in depth sum but farther at its own middle.
const Record sloped = triangle(1, {0, 0, 0.9f}, {100, 0, 0.1f}, {0, 100, 0.1f});
const Record inside = flat(2, 5, 5, 15, 0.5f);

// A big triangle sloped so that at (50, 50) its 1/W is a / (1 + r); the flat
// small one around (50, 50) has 1/W a.
Record below_by(uint32_t tag, double a, double r) {
  const float z = float((a / (1 + r) - 0.25) / 0.75);
  return triangle(tag, {0, 0, z}, {400, 0, 1.0f}, {0, 400, 1.0f});
}
const Record small_flat = triangle(10, {40, 40, 0.5f}, {70, 40, 0.5f}, {40, 70, 0.5f});

TEST(SortTranslucent, Cases) {
  struct Case {
    const char* name;
    std::vector<Record> input;
    std::vector<uint32_t> expected;
  };
  std::vector<Case> cases = {
      {"one triangle stays", {flat(7, 10, 10, 20, 0.5f)}, {7}},
      {"disjoint triangles in sum order", {flat(1, 10, 10, 20, 0.9f), flat(2, 300, 10, 20, 0.2f)}, {2, 1}},
      {"equal sums keep the list order", {flat(1, 10, 10, 20, 0.2f), flat(2, 300, 10, 20, 0.2f)}, {1, 2}},
      {"of two crossing triangles the nearer there is drawn second", {inside, sloped}, {2, 1}},
      {"depths closer than 1e-5 keep the sum order", {below_by(11, 0.5, 5e-6), small_flat}, {10, 11}},
      {"depths 2e-5 apart put the nearer second", {below_by(11, 0.5, 2e-5), small_flat}, {11, 10}},
      {"a depth range wholly behind is drawn first",
       {triangle(2, {0, 0, 0.6f}, {100, 0, 0.6f}, {0, 100, 0.7f}), triangle(1, {0, 0, 0.5f}, {100, 0, 0.5f}, {0, 100, 0.2f})},
       {1, 2}},
      // 0 is before 2, 2 before 1 and 1 before 0 where their ends cross:
      // broken at 0, then the edges.
      {"a cycle is broken at the smallest index",
       {sliver(0, 100, 100, 0.8f, 200, 300, 0.2f), sliver(1, 100, 100, 0.2f, 300, 100, 0.8f),
        sliver(2, 300, 100, 0.2f, 200, 300, 0.8f)},
       {0, 2, 1}},
      // 3 must come before 1; 2's box only touches 1's, where 1 lies wholly
      // behind it: compared, 2 would have to wait for 1.
      {"boxes that only touch are not compared",
       {flat(0, 600, 450, 10, 0.1f), triangle(1, {100, 100, 0.99f}, {200, 100, 0.7f}, {100, 200, 0.7f}),
        triangle(2, {50, 100, 1.0f}, {100, 100, 1.0f}, {100, 150, 1.0f}),
        triangle(3, {105, 105, 0.3f}, {400, 105, 2.0f}, {105, 400, 2.0f})},
       {0, 2, 3, 1}},
      {"boxes that only touch in y are not compared",
       {flat(0, 600, 450, 10, 0.1f), triangle(1, {100, 100, 0.99f}, {200, 100, 0.7f}, {100, 200, 0.7f}),
        triangle(2, {100, 50, 1.0f}, {150, 50, 1.0f}, {100, 100, 1.0f}),
        triangle(3, {105, 105, 0.3f}, {400, 105, 2.0f}, {105, 400, 2.0f})},
       {0, 2, 3, 1}},
      {"a triangle off the screen is compared on the screen only",
       {triangle(2, {-200, -200, 0.5f}, {-10, -200, 0.5f}, {-200, -10, 0.5f}), flat(1, 0, 0, 50, 0.1f)},
       {1, 2}},
  };
  for (auto& c : cases) {
    PmxSceneBuilder builder;
    builder.records = c.input;
    builder.sort_translucent(0);
    EXPECT_EQ(tags(builder.records), c.expected) << c.name;
    for (const auto& r : builder.records) EXPECT_EQ(r.no_depth_write, 1) << c.name;
  }
}

TEST(SortTranslucent, SortsOnlyFromFirstToTheEnd) {
  PmxSceneBuilder builder;
  builder.records = {flat(5, 10, 10, 20, 0.9f), flat(6, 300, 10, 20, 0.1f), inside, sloped};
  builder.sort_translucent(2);
  EXPECT_EQ(tags(builder.records), (std::vector<uint32_t>{5, 6, 2, 1}));
  EXPECT_EQ(builder.records[0].no_depth_write, 0);
  EXPECT_EQ(builder.records[1].no_depth_write, 0);
  EXPECT_EQ(builder.records[2].no_depth_write, 1);
}

// 8,192 triangles are ordered pair by pair, 8,193 by depth sum alone.
TEST(SortTranslucent, PairsOnlyUpTo8192) {
  for (size_t n : {8192u, 8193u}) {
    PmxSceneBuilder builder;
    builder.records = {inside, sloped};
    for (size_t i = 0; builder.records.size() < n; i++)
      builder.records.push_back(flat(100, 150 + float(i / 92) * 5, float(i % 92) * 5, 3, 0.9f));
    builder.sort_translucent(0);
    const std::vector<uint32_t> expected = n == 8192 ? std::vector<uint32_t>{2, 1} : std::vector<uint32_t>{1, 2};
    EXPECT_EQ(std::vector<uint32_t>({builder.records[0].tsp, builder.records[1].tsp}), expected) << n;
    for (const auto& r : builder.records) ASSERT_EQ(r.no_depth_write, 1);
  }
}

TEST(TriangleOverlapPoint, Cases) {
  const Record a = triangle(0, {0, 0, 0}, {10, 0, 0}, {0, 10, 0});
  struct Case {
    const char* name;
    Record b;
    double x, y;  // x -1: no common area
  };
  const Case cases[] = {
      {"the same triangle: its corners' mean", triangle(0, {0, 0, 0}, {10, 0, 0}, {0, 10, 0}), 10.0 / 3, 10.0 / 3},
      {"the other winding alike", triangle(0, {10, 0, 0}, {0, 0, 0}, {0, 10, 0}), 10.0 / 3, 10.0 / 3},
      {"a square's quarter", triangle(0, {0, 0, 0}, {20, 0, 0}, {0, 20, 0}), 10.0 / 3, 10.0 / 3},
      {"disjoint", triangle(0, {20, 20, 0}, {30, 20, 0}, {20, 30, 0}), -1, 0},
      {"sharing an edge only", triangle(0, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}), -1, 0},
      {"below a quarter pixel", triangle(0, {4.7, 4.7, 0}, {10, 4.7, 0}, {4.7, 10, 0}), -1, 0},
  };
  for (const auto& c : cases) {
    const auto [x, y] = triangle_overlap_point(a, c.b);
    EXPECT_NEAR(x, c.x, 1e-9) << c.name;
    if (c.x >= 0) {
      EXPECT_NEAR(y, c.y, 1e-9) << c.name;
    }
  }
  // Off the screen the common area is cut at the screen's edges.
  const Record off = triangle(0, {-10, -10, 0}, {30, -10, 0}, {-10, 30, 0});
  const auto [x, y] = triangle_overlap_point(off, off);
  EXPECT_NEAR(x, 20.0 / 3, 1e-9);
  EXPECT_NEAR(y, 20.0 / 3, 1e-9);
  const Record gone = triangle(0, {-30, -30, 0}, {-10, -30, 0}, {-30, -10, 0});
  EXPECT_LT(triangle_overlap_point(gone, gone).first, 0);
}

// Every pair tested, then a topological order on a min-heap with cycles
// broken at the smallest undrawn index.
std::vector<uint32_t> reference_order(std::vector<Record> r) {
  std::stable_sort(r.begin(), r.end(), [](const Record& a, const Record& b) {
    return a.vertices[0].z + a.vertices[1].z + a.vertices[2].z < b.vertices[0].z + b.vertices[1].z + b.vertices[2].z;
  });
  const size_t n = r.size();
  auto lo = [](const Record& t, int axis) {
    float m = INFINITY;
    for (const auto& v : t.vertices) m = std::min(m, axis == 0 ? v.x : axis == 1 ? v.y : v.z);
    return m;
  };
  auto hi = [](const Record& t, int axis) {
    float m = -INFINITY;
    for (const auto& v : t.vertices) m = std::max(m, axis == 0 ? v.x : axis == 1 ? v.y : v.z);
    return m;
  };
  auto depth = [](const Record& t, double px, double py) {
    const auto& v = t.vertices;
    const double ax = v[1].x - double(v[0].x), ay = v[1].y - double(v[0].y), az = v[1].z - double(v[0].z);
    const double bx = v[2].x - double(v[0].x), by = v[2].y - double(v[0].y), bz = v[2].z - double(v[0].z);
    const double d = ax * by - bx * ay;
    if (d == 0) return double(v[0].z);
    return v[0].z + (px - v[0].x) * (az * by - bz * ay) / d + (py - v[0].y) * (ax * bz - bx * az) / d;
  };
  std::vector<std::vector<uint32_t>> after(n);
  std::vector<int> in(n, 0);
  auto must = [&](uint32_t x, uint32_t y) {
    after[x].push_back(y);
    in[y]++;
  };
  for (uint32_t s = 0; s < n; s++)
    for (uint32_t l = s + 1; l < n; l++) {
      const float x0 = std::max({0.0f, lo(r[s], 0), lo(r[l], 0)});
      const float x1 = std::min({640.0f, hi(r[s], 0), hi(r[l], 0)});
      const float y0 = std::max({0.0f, lo(r[s], 1), lo(r[l], 1)});
      const float y1 = std::min({480.0f, hi(r[s], 1), hi(r[l], 1)});
      if (!(x0 < x1 && y0 < y1)) continue;
      if (hi(r[s], 2) <= lo(r[l], 2)) {
        must(s, l);
        continue;
      }
      const auto [px, py] = triangle_overlap_point(r[s], r[l]);
      if (px < 0) continue;
      if (depth(r[s], px, py) > depth(r[l], px, py) * 1.00001)
        must(l, s);
      else
        must(s, l);
    }
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ready;
  for (uint32_t i = 0; i < n; i++)
    if (in[i] == 0) ready.push(i);
  std::vector<bool> drawn(n);
  std::vector<uint32_t> out;
  while (out.size() < n) {
    uint32_t t = 0;
    if (ready.empty()) {
      while (drawn[t]) t++;
    } else {
      t = ready.top();
      ready.pop();
    }
    if (drawn[t]) continue;
    drawn[t] = true;
    out.push_back(r[t].tsp);
    for (uint32_t y : after[t])
      if (--in[y] == 0) ready.push(y);
  }
  return out;
}

TEST(SortTranslucent, RandomSetsMatchEveryPairTested) {
  std::mt19937 random(45);
  std::uniform_real_distribution<float> place(-40, 200), size(-60, 60), depth(0.05f, 1.0f);
  std::uniform_int_distribution<int> count(2, 12), coin(0, 3);
  for (int round = 0; round < 2000; round++) {
    std::vector<Record> input;
    const int n = count(random);
    for (int i = 0; i < n; i++) {
      const float x = place(random), y = place(random);
      Corner c[3];
      for (auto& k : c) {
        k = {x + size(random), y + size(random), depth(random)};
        if (coin(random) == 0) k.z = c[0].z;  // some flat or equal sums
      }
      input.push_back(triangle(uint32_t(i), c[0], c[1], c[2]));
    }
    PmxSceneBuilder builder;
    builder.records = input;
    builder.sort_translucent(0);
    ASSERT_EQ(tags(builder.records), reference_order(input)) << "round " << round;
  }
}

}  // namespace
}  // namespace vesk
