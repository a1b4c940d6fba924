// scenes_speed: one scene build of 5,000 strips with 50 textures, cold (every
// texture decoded) against warm (every texture reused through the page
// hooks), and the translucent sort of 8,192 overlapping triangles against
// the plain sort by 1/W sum; the ratios measured in one run.
//
//   scenes_speed [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/scenes/strip_frame.h"
#include "pmx1/scene_builder.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

// One tile listing every strip: four triangles of six vertices, textured, in
// 50 runs of one texture each (565, 256 x 256, twiddled).
constexpr bench::StripFrame frame;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<unsigned char> vram(32u << 20);
  frame.write(vram);
  PmxSceneBuilder builder{std::span<const unsigned char>(vram.data(), vram.size())};
  uint64_t stamp = 0;
  builder.stamp_pages = [&](uint32_t, uint32_t) { return ++stamp; };
  builder.pages_unchanged = [](uint32_t, uint32_t, uint64_t) { return true; };

  double cold = 1e30, warm = 1e30;
  for (int r = 0; r < rounds; r++) {
    builder.forget_cache();
    auto t = Clock::now();
    builder.build(frame.region, frame.parameters);
    cold = std::min(cold, seconds(t));
    if (builder.scene.images.size() != frame.texture_count) std::fprintf(stderr, "cold build made %zu images\n", builder.scene.images.size());
    builder.scene.images.clear();
    t = Clock::now();
    builder.build(frame.region, frame.parameters);
    warm = std::min(warm, seconds(t));
    if (!builder.scene.images.empty()) std::fprintf(stderr, "warm build made images\n");
  }
  std::printf("build of %u strips (%zu triangles, %zu draws), %u textures: cold %.3f ms, warm %.3f ms, cold/warm %.2f\n",
              frame.strips, builder.scene.triangles.size() / 3, builder.scene.draws.size(), frame.texture_count, cold * 1e3,
              warm * 1e3, cold / warm);

  // 8,192 translucent triangles of 20 to 60 pixels over the screen, their
  // depth ranges overlapping.
  std::mt19937 random(2);
  std::uniform_real_distribution<float> px(0, 600), py(0, 440), side(20, 60), depth(0.1f, 1.0f);
  std::vector<PmxSceneBuilder::TriangleRecord> triangles(8192);
  for (auto& t : triangles) {
    const float x = px(random), y = py(random), s = side(random);
    t.vertices[0] = {x, y, depth(random), 0, 0, 0, 0};
    t.vertices[1] = {x + s, y, depth(random), 0, 0, 0, 0};
    t.vertices[2] = {x, y + s, depth(random), 0, 0, 0, 0};
  }
  double sorted = 1e30, plain = 1e30;
  for (int r = 0; r < rounds; r++) {
    builder.records = triangles;
    auto t = Clock::now();
    builder.sort_translucent(0);
    sorted = std::min(sorted, seconds(t));
    std::vector<PmxSceneBuilder::TriangleRecord> copy = triangles;
    t = Clock::now();
    std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) {
      return a.vertices[0].z + a.vertices[1].z + a.vertices[2].z < b.vertices[0].z + b.vertices[1].z + b.vertices[2].z;
    });
    plain = std::min(plain, seconds(t));
  }
  std::printf("sort of 8192 overlapping translucent triangles: pairwise %.3f ms, z-sum only %.3f ms, pairwise/z-sum %.1f\n",
              sorted * 1e3, plain * 1e3, sorted / plain);
  return 0;
}
