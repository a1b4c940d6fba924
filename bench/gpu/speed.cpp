// gpu_speed: host time of the Hikaru GPU's command processor per instruction
// and per vertex, on one command list of 5,000 meshes and 100,000 triangles
// run as the scheduler runs it (slices of one 200 MHz video line), and the
// share of a 60 Hz frame that takes. All figures come from one run.
//
//   gpu_speed [PASSES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/gpu/scene.h"
#include "hikaru/gpu/gpu.h"

namespace vesk {
namespace {

constexpr uint32_t line_cycles = 6305;  // one video line of the 200 MHz master

struct Bench {
  std::vector<uint8_t> cmdram = std::vector<uint8_t>(4 << 20);
  std::vector<uint8_t> slave = std::vector<uint8_t>(32 << 20);
  std::vector<uint8_t> tex0 = std::vector<uint8_t>(4 << 20), tex1 = std::vector<uint8_t>(4 << 20);
  std::vector<uint8_t> fb = std::vector<uint8_t>(8 << 20);
  std::unique_ptr<HikaruGpu> gpu;
  bench::GpuScene scene{cmdram.data()};

  Bench() {
    gpu = std::make_unique<HikaruGpu>(GpuMemory{cmdram.data(), cmdram.size()}, GpuMemory{slave.data(), slave.size()},
                                      GpuMemory{tex0.data(), tex0.size()}, GpuMemory{tex1.data(), tex1.size()},
                                      GpuMemory{fb.data(), fb.size()});
    gpu->report = nullptr;
  }

  void write_scene(bool with_vertices) { scene.write(with_vertices); }

  // One frame's list through the CP; host seconds.
  double run_once() {
    gpu->advance_ring();
    gpu->write(0x15000070, 4, 0x48001000);
    gpu->write(0x15000074, 4, 0x483FFFFC);
    auto start = std::chrono::steady_clock::now();
    gpu->write(0x15000058, 4, 3);
    while (gpu->running) {
      CpRun r = gpu->run_cp(line_cycles);
      if (r.stopped && !gpu->running) gpu->finish_cp();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  using namespace vesk;
  int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  Bench full, bare;
  full.write_scene(true);
  bare.write_scene(false);
  double best = 1e9, total = 0, bare_best = 1e9;
  for (int i = 0; i < passes; ++i) {
    double s = full.run_once();
    best = std::min(best, s);
    total += s;
    bare_best = std::min(bare_best, bare.run_once());
  }
  const DisplayList& l = full.gpu->list();
  uint32_t listed = 0;
  for (auto& row : l.mesh_counts)
    for (uint32_t c : row) listed += c;
  std::printf("list: %u instructions, %u vertices pushed, %u meshes, %u triangles, %u vertices kept, "
              "%u materials, %u texheads\n",
              full.scene.instructions, full.scene.vertices, listed, l.indices.count / 3, l.vertices.count, l.materials.count,
              l.texheads.count);
  std::printf("best of %d: %.3f ms a list (mean %.3f ms): %.1f ns an instruction on average\n", passes, best * 1e3,
              total / passes * 1e3, best * 1e9 / full.scene.instructions);
  std::printf("the same list with nops for vertices: %.3f ms, %.1f ns an instruction\n", bare_best * 1e3,
              bare_best * 1e9 / bare.scene.instructions);
  std::printf("a vertex pushed: %.1f ns more than a nop (%.1f ns all told)\n",
              (best - bare_best) * 1e9 / full.scene.vertices, (best - bare_best) * 1e9 / full.scene.vertices +
                                                             bare_best * 1e9 / bare.scene.instructions);
  std::printf("share of a 60 Hz frame (16.667 ms): %.1f %%\n", best / (1.0 / 60) * 100);
  return 0;
}
