// A Neon 250 frame in video RAM without a PMX1 program, shared by the scene
// benches: one tile whose object list names every strip, each strip four
// textured triangles of six vertices, the strips in runs of one texture each
// (565, twiddled, of random texels).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vesk::bench {

struct StripFrame {
  uint32_t region = 0x100000, lists = 0x200000, parameters = 0x400000, textures = 0x800000;
  uint32_t strips = 5000, texture_count = 50;
  uint32_t size_code = 5;          // the texture's side: 8 << size_code texels
  float width = 20, height = 10;   // of each of the strip's two rows of triangles
  float x_room = 600, y_room = 440;  // where the strips start, spread over the screen

  uint32_t texture_bytes() const { return (8u << size_code) * (8u << size_code) * 2; }

  void write(std::vector<unsigned char>& vram) const {
    auto put = [&vram](uint32_t at, const std::vector<uint32_t>& words) {
      std::memcpy(vram.data() + at, words.data(), 4 * words.size());
    };
    auto bits = [](float f) {
      uint32_t w;
      std::memcpy(&w, &f, 4);
      return w;
    };
    std::mt19937 random(1);
    for (uint32_t i = 0; i < texture_count * texture_bytes(); i++) vram[textures + i] = uint8_t(random());
    std::vector<uint32_t> list;
    for (uint32_t s = 0; s < strips; s++) {
      const uint32_t offset = s * 48;
      const uint32_t texture = (1u << 27) | ((textures + (s % texture_count) * texture_bytes()) >> 5);
      std::vector<uint32_t> words = {(1u << 25) | (1u << 23) | (3u << 29), (size_code << 3) | size_code, texture};
      for (uint32_t k = 0; k < 6; k++) {
        const float x = float((s * 7) % uint32_t(x_room)) + float(k & 1) * width;
        const float y = float((s * 13) % uint32_t(y_room)) + float(k / 2) * height;
        words.insert(words.end(),
                     {bits(x), bits(y), bits(0.5f), bits(float(k & 1)), bits(float(k / 2) / 2), 0xFF808080u});
      }
      put(parameters + offset * 4, words);
      list.push_back(offset | (3u << 21) | (0x3Cu << 25));  // triangles 0-3
      if (list.size() % 16 == 15) list.push_back(0xE0000000u | (lists + 64 * uint32_t(list.size() / 16 + 1)));
    }
    list.push_back(0xF0000000u);
    put(lists, list);
    put(region, {0x80000000u, lists, 0x80000000u, 0x80000000u, 0x80000000u});
  }
};

}  // namespace vesk::bench
