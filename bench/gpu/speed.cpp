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

#include "hikaru/gpu/gpu.h"

namespace vesk {
namespace {

constexpr uint32_t meshes = 5000;
constexpr uint32_t triangles_per_mesh = 20;  // a strip of 22 vertices
constexpr uint32_t line_cycles = 6305;       // one video line of the 200 MHz master

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

struct Bench {
  std::vector<uint8_t> cmdram = std::vector<uint8_t>(4 << 20);
  std::vector<uint8_t> slave = std::vector<uint8_t>(32 << 20);
  std::vector<uint8_t> tex0 = std::vector<uint8_t>(4 << 20), tex1 = std::vector<uint8_t>(4 << 20);
  std::vector<uint8_t> fb = std::vector<uint8_t>(8 << 20);
  std::unique_ptr<HikaruGpu> gpu;
  uint32_t at = 0x1000;
  uint32_t instructions = 0;
  uint32_t vertices = 0;

  Bench() {
    gpu = std::make_unique<HikaruGpu>(GpuMemory{cmdram.data(), cmdram.size()}, GpuMemory{slave.data(), slave.size()},
                                      GpuMemory{tex0.data(), tex0.size()}, GpuMemory{tex1.data(), tex1.size()},
                                      GpuMemory{fb.data(), fb.size()});
    gpu->report = nullptr;
  }

  void op(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      std::memcpy(cmdram.data() + at, &w, 4);
      at += 4;
    }
    ++instructions;
  }

  // A scene as games send it: per mesh a material, a texture head from the
  // table, a matrix row, then the strip; without vertices each push is a nop.
  void write_scene(bool with_vertices) {
    op({0x021, bits_of(1.0f), bits_of(1.0f), bits_of(1.0f)});
    op({0x421, bits_of(1.0f), bits_of(0.0f), 1u << 29});
    op({0x004 | 1u << 16});
    op({0x003 | 1u << 16});
    op({0x103 | 1u << 9 | 0xFFu << 24});
    for (uint32_t t = 0; t < 16; ++t) {
      op({0x2C1 | (t & 7) << 16});
      op({0x0C4 | t << 16});
    }
    uint32_t seed = 1;
    for (uint32_t m = 0; m < meshes; ++m) {
      op({0x091, m * 0x010203});
      op({0x0C3 | 0x1000 | (m & 15) << 16});
      op({0x161 | 3u << 16, bits_of(float(m)), bits_of(0.0f), bits_of(-10.0f)});
      for (uint32_t v = 0; v < triangles_per_mesh + 2; ++v) {
        seed = seed * 1103515245 + 12345;
        float jitter = static_cast<float>(seed >> 16) / 65536.0f;
        uint32_t w = 0x1B8 | 0xFFu << 24 | (v >= 2 ? 0xE00u : 0) | (v & 1);
        if (with_vertices) {
          op({w, bits_of(float(v / 2) + jitter), bits_of(float(v & 1)), bits_of(jitter), (v * 16) | (v & 1) << 20,
              bits_of(0.0f), bits_of(0.0f), bits_of(1.0f)});
          ++vertices;
        } else {
          op({0x000});
        }
      }
      op({0x088});
    }
    op({0x1C2});
  }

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
              full.instructions, full.vertices, listed, l.indices.count / 3, l.vertices.count, l.materials.count,
              l.texheads.count);
  std::printf("best of %d: %.3f ms a list (mean %.3f ms): %.1f ns an instruction on average\n", passes, best * 1e3,
              total / passes * 1e3, best * 1e9 / full.instructions);
  std::printf("the same list with nops for vertices: %.3f ms, %.1f ns an instruction\n", bare_best * 1e3,
              bare_best * 1e9 / bare.instructions);
  std::printf("a vertex pushed: %.1f ns more than a nop (%.1f ns all told)\n",
              (best - bare_best) * 1e9 / full.vertices, (best - bare_best) * 1e9 / full.vertices +
                                                             bare_best * 1e9 / bare.instructions);
  std::printf("share of a 60 Hz frame (16.667 ms): %.1f %%\n", best / (1.0 / 60) * 100);
  return 0;
}
