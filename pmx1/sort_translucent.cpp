// The translucent triangles of the first pass, back to front, for a drawing
// without per-pixel fragment lists: by depth sum, then where two triangles
// really cover the same pixels the nearer one there is drawn later.
#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

#include "pmx1/scene_builder.h"

namespace vesk {

namespace {

using Record = PmxSceneBuilder::TriangleRecord;

// Reorders the records from a given index on so that farther translucent triangles come first. The
// depth sum gives a first order; then make_box bounds each triangle, a sweep along x finds pairs
// whose boxes overlap, and triangle_overlap_point with depth_at decides at one shared point which
// of the two is nearer. Those decisions become edges of a graph, and the records are written back
// in an order that follows the edges, with the depth-sum order settling free choices.
struct Point {
  double x, y;
};

struct Box {
  float least_x, least_y, greatest_x, greatest_y;
  float least_z, greatest_z;
  double dz_dx, dz_dy;
  bool nan;
};

Box make_box(const Record& r) {
  const auto& v = r.vertices;
  Box b;
  // Clamping to the screen leaves an off-screen triangle with an empty interval: x from -50 to -10
  // becomes 0 to -10, which overlaps nothing in the pair test.
  b.least_x = std::max(0.0f, std::min({v[0].x, v[1].x, v[2].x}));
  b.least_y = std::max(0.0f, std::min({v[0].y, v[1].y, v[2].y}));
  b.greatest_x = std::min(640.0f, std::max({v[0].x, v[1].x, v[2].x}));
  b.greatest_y = std::min(480.0f, std::max({v[0].y, v[1].y, v[2].y}));
  b.least_z = std::min({v[0].z, v[1].z, v[2].z});
  b.greatest_z = std::max({v[0].z, v[1].z, v[2].z});
  b.nan = false;
  for (const auto& c : v) b.nan |= std::isnan(c.x) || std::isnan(c.y) || std::isnan(c.z);
  const double x1 = double(v[1].x) - v[0].x, y1 = double(v[1].y) - v[0].y, z1 = double(v[1].z) - v[0].z;
  const double x2 = double(v[2].x) - v[0].x, y2 = double(v[2].y) - v[0].y, z2 = double(v[2].z) - v[0].z;
  const double d = x1 * y2 - x2 * y1;
  // Cramer's rule on two edges gives the slope of 1/W. Corners (0,0), (10,0), (0,10) with z 1, 2,
  // 1 give d = 100 and slopes 0.1 and 0. A triangle without area gets slope 0, so vertex 0 sets
  // its depth.
  b.dz_dx = d != 0 ? (z1 * y2 - z2 * y1) / d : 0;
  b.dz_dy = d != 0 ? (x1 * z2 - x2 * z1) / d : 0;
  return b;
}

double depth_at(const Record& r, const Box& b, Point p) {
  const auto& v0 = r.vertices[0];
  return double(v0.z) + (p.x - v0.x) * b.dz_dx + (p.y - v0.y) * b.dz_dy;
}

// A convex polygon of at most 3 + 7 corners: each clip adds one at most.
struct Polygon {
  Point corners[16];
  size_t size = 0;
};

// Sutherland-Hodgman against one half-plane, side(p) >= 0 kept.
template <class Side>
void clip(Polygon& polygon, Side side) {
  Polygon out;
  const size_t n = polygon.size;
  for (size_t i = 0; i < n; i++) {
    const Point p = polygon.corners[i], q = polygon.corners[(i + 1) % n];
    const double dp = side(p), dq = side(q);
    if (dp >= 0) out.corners[out.size++] = p;
    if ((dp >= 0) != (dq >= 0)) {
      // The signs differ here, so the divisor is not zero; dp = 3 and dq = -1 cut the edge at t =
      // 0.75.
      const double t = dp / (dp - dq);
      out.corners[out.size++] = {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
    }
  }
  polygon = out;
}

}  // namespace

std::pair<double, double> triangle_overlap_point(const Record& a, const Record& b) {
  Point corners[3];
  for (int i = 0; i < 3; i++) corners[i] = {b.vertices[i].x, b.vertices[i].y};
  // The clip keeps the side where the cross product is >= 0, so b must wind that way. (0,0),
  // (0,10), (10,0) gives -100 and is swapped.
  if ((corners[2].y - corners[0].y) * (corners[1].x - corners[0].x) -
          (corners[2].x - corners[0].x) * (corners[1].y - corners[0].y) <
      0)
    std::swap(corners[0], corners[1]);
  Polygon polygon;
  for (const auto& v : a.vertices) polygon.corners[polygon.size++] = {v.x, v.y};
  for (int e = 0; e < 3; e++) {
    const Point s = corners[e], t = corners[(e + 1) % 3];
    clip(polygon, [&](Point p) { return (p.y - s.y) * (t.x - s.x) - (p.x - s.x) * (t.y - s.y); });
    if (polygon.size == 0) return {-1, 0};
  }
  // The screen: y >= 0, x <= 640, y <= 480, x >= 0.
  for (int edge = 0; edge < 4; edge++) {
    clip(polygon, [edge](Point p) {
      return edge == 0 ? p.y : edge == 1 ? 640 - p.x : edge == 2 ? 480 - p.y : p.x;
    });
    if (polygon.size == 0) return {-1, 0};
  }
  double area = 0, mx = 0, my = 0;
  for (size_t i = 0; i < polygon.size; i++) {
    const Point p = polygon.corners[i], q = polygon.corners[(i + 1) % polygon.size];
    area += p.x * q.y - q.x * p.y;
    mx += p.x;
    my += p.y;
  }
  // The shoelace sum is twice the area. Neighbours that merely share an edge leave a sliver here
  // and so put no constraint on each other.
  if (std::fabs(area) / 2 < 0.25) return {-1, 0};
  return {mx / double(polygon.size), my / double(polygon.size)};
}

void PmxSceneBuilder::sort_translucent(uint64_t first) {
  if (first >= records.size()) return;
  const auto begin = records.begin() + std::ptrdiff_t(first);
  // This comes before the early returns, so the flag is also set for a single triangle or a run
  // too long for pair tests.
  for (auto it = begin; it != records.end(); ++it) it->no_depth_write = 1;
  auto sum = [](const Record& r) { return r.vertices[0].z + r.vertices[1].z + r.vertices[2].z; };
  // A smaller 1/W is farther away, so ascending is back to front; the stable sort keeps the
  // incoming order for equal sums.
  std::stable_sort(begin, records.end(), [&](const Record& l, const Record& r) { return sum(l) < sum(r); });
  const size_t n = records.size() - first;
  if (n < 2 || n > 8192) return;
  const Record* rec = &records[first];

  std::vector<Box> boxes(n);
  std::vector<uint32_t> by_x, aside;
  for (size_t i = 0; i < n; i++) {
    boxes[i] = make_box(rec[i]);
    (boxes[i].nan ? aside : by_x).push_back(uint32_t(i));
  }
  std::sort(by_x.begin(), by_x.end(), [&](uint32_t l, uint32_t r) {
    return boxes[l].least_x != boxes[r].least_x ? boxes[l].least_x < boxes[r].least_x : l < r;
  });

  // X before Y, as (X, Y) pairs.
  std::vector<std::pair<uint32_t, uint32_t>> before;
  auto test = [&](uint32_t i, uint32_t j) {
    const uint32_t s = std::min(i, j), l = std::max(i, j);
    const Box& bs = boxes[s];
    const Box& bl = boxes[l];
    if (!(std::max(bs.least_x, bl.least_x) < std::min(bs.greatest_x, bl.greatest_x))) return;
    if (!(std::max(bs.least_y, bl.least_y) < std::min(bs.greatest_y, bl.greatest_y))) return;
    // If s is nowhere nearer than the farthest corner of l, the depth-sum order stands and the
    // costly clip is skipped.
    if (!(bs.greatest_z > bl.least_z)) {
      before.emplace_back(s, l);
      return;
    }
    const auto [px, py] = triangle_overlap_point(rec[s], rec[l]);
    if (px < 0) return;
    // The order flips only when s is nearer by more than one part in 100,000, so nearly coplanar
    // triangles keep their depth-sum order.
    if (depth_at(rec[s], bs, {px, py}) > depth_at(rec[l], bl, {px, py}) * 1.00001)
      before.emplace_back(l, s);
    else
      before.emplace_back(s, l);
  };
  for (size_t i = 0; i < by_x.size(); i++) {
    const Box& a = boxes[by_x[i]];
    // The list ascends by left edge, so the first box starting at or beyond a's right edge ends
    // the search for a.
    for (size_t j = i + 1; j < by_x.size() && boxes[by_x[j]].least_x < a.greatest_x; j++) test(by_x[i], by_x[j]);
  }
  for (size_t k = 0; k < aside.size(); k++) {
    for (uint32_t other : by_x) test(aside[k], other);
    for (size_t m = k + 1; m < aside.size(); m++) test(aside[k], aside[m]);
  }

  // Edges by their first triangle, then Kahn's order on a min-heap.
  std::vector<uint32_t> start(n + 1, 0), edges(before.size()), in_degree(n, 0);
  for (const auto& [x, y] : before) {
    start[x + 1]++;
    in_degree[y]++;
  }
  // After the running sum the edges of x occupy start[x] up to start[x + 1]; counts 2, 0, 1 give
  // 0, 2, 2, 3.
  for (size_t i = 0; i < n; i++) start[i + 1] += start[i];
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const auto& [x, y] : before) edges[fill[x]++] = y;
  }
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ready;
  for (uint32_t i = 0; i < n; i++)
    if (in_degree[i] == 0) ready.push(i);
  std::vector<bool> drawn(n, false);
  std::vector<Record> placed;
  placed.reserve(n);
  size_t undrawn = 0;
  while (placed.size() < n) {
    uint32_t t;
    if (!ready.empty()) {
      t = ready.top();
      ready.pop();
    } else {
      while (drawn[undrawn]) undrawn++;
      // An empty heap with triangles left means a cycle, such as three that overlap in a ring; the
      // earliest undrawn one is forced out to break it.
      t = uint32_t(undrawn);
    }
    // A triangle forced out of a cycle can still reach in-degree 0 later and be pushed, so it is
    // skipped here.
    if (drawn[t]) continue;
    drawn[t] = true;
    placed.push_back(rec[t]);
    for (uint32_t e = start[t]; e < start[t + 1]; e++)
      if (--in_degree[edges[e]] == 0) ready.push(edges[e]);
  }
  std::copy(placed.begin(), placed.end(), begin);
}

}  // namespace vesk
