// The GPU bench's command list, also hashed by the tests: per mesh a
// material, a texture head from the table, a matrix row, then a strip of 22
// vertices (nops in their place without vertices), 5,000 meshes in all.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vesk::bench {

constexpr uint32_t gpu_scene_meshes = 5000;
constexpr uint32_t gpu_scene_triangles_per_mesh = 20;  // a strip of 22 vertices

struct GpuScene {
  uint8_t* cmdram;
  uint32_t at = 0x1000;
  uint32_t instructions = 0;
  uint32_t vertices = 0;

  static uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }

  void op(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      std::memcpy(cmdram + at, &w, 4);
      at += 4;
    }
    ++instructions;
  }

  void write(bool with_vertices) {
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
    for (uint32_t m = 0; m < gpu_scene_meshes; ++m) {
      op({0x091, m * 0x010203});
      op({0x0C3 | 0x1000 | (m & 15) << 16});
      op({0x161 | 3u << 16, bits_of(float(m)), bits_of(0.0f), bits_of(-10.0f)});
      for (uint32_t v = 0; v < gpu_scene_triangles_per_mesh + 2; ++v) {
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
};

}  // namespace vesk::bench
