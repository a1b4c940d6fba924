// What the Gaelco tests share: the sets they build in memory, a boot program
// hidden in FPGA configuration bits, the program flash's settings record and
// a NAND file system with a settings file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/services.h"
#include "gaelco/flash.h"
#include "games/game.h"

namespace vesk::test {

inline void add_section(Game& game, const char* name, std::vector<uint8_t> bytes) {
  Section s;
  s.name = name;
  s.bytes = std::move(bytes);
  game.sections.push_back(std::move(s));
}

// A Smashing Drive set (its sections as given, empty ones left out) and an
// ATV Track one.
inline Game smashdrv_game(std::vector<uint8_t> sdra, std::vector<uint8_t> sdrb, std::vector<uint8_t> sdrc,
                          std::vector<uint8_t> program) {
  Game game;
  game.name = "smashdrv";
  game.mach = "smashdrv";
  if (!sdra.empty()) add_section(game, "sdra", std::move(sdra));
  if (!sdrb.empty()) add_section(game, "sdrb", std::move(sdrb));
  if (!sdrc.empty()) add_section(game, "sdrc", std::move(sdrc));
  if (!program.empty()) add_section(game, "program", std::move(program));
  return game;
}

inline Game atvtrack_game(std::array<std::vector<uint8_t>, 4> nand, std::vector<uint8_t> fpga) {
  Game game;
  game.name = "atvtrack";
  game.mach = "atvtrack";
  static const char* const names[4] = {"nand0", "nand1", "nand2", "nand3"};
  for (int i = 0; i < 4; i++)
    if (!nand[i].empty()) add_section(game, names[i], std::move(nand[i]));
  if (!fpga.empty()) add_section(game, "fpga", std::move(fpga));
  return game;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  return read_file(path.c_str()).value_or(std::vector<uint8_t>{});
}

// Puts a boot program into configuration bits the other way round: each word
// split into its two 16-bit halves through the data lines, each half's bits
// scattered to their configuration positions.
inline std::vector<uint8_t> fpga_holding(const std::vector<uint8_t>& program, size_t size) {
  static const int lines1[16] = {13, 5, 7, 11, 9, 1, 3, 15, 2, 14, 12, 10, 8, 4, 0, 6};
  static const int lines0[16] = {3, 5, 7, 9, 1, 15, 11, 13, 4, 12, 14, 6, 2, 10, 0, 8};
  std::vector<uint8_t> fpga(size, 0x5A);  // noise between the program's bits
  std::vector<uint8_t> half[2] = {std::vector<uint8_t>(512), std::vector<uint8_t>(512)};
  for (int k = 0; k < 256; k++) {
    uint32_t word;
    std::memcpy(&word, program.data() + 4 * k, 4);
    uint32_t v1 = 0, v0 = 0;
    for (int j = 0; j < 16; j++) {
      v1 |= ((word >> lines1[j]) & 1) << j;
      v0 |= ((word >> (16 + lines0[j])) & 1) << j;
    }
    half[1][2 * k] = uint8_t(v1), half[1][2 * k + 1] = uint8_t(v1 >> 8);
    half[0][2 * k] = uint8_t(v0), half[0][2 * k + 1] = uint8_t(v0 >> 8);
  }
  for (int h = 0; h < 2; h++) {
    for (int i = 0; i < 4096; i++) {
      const int low3 = i & 7, mid7 = (i >> 3) & 0x7F, top2 = (i >> 10) & 3;
      const int b = (low3 | top2 << 3 | mid7 << 5) ^ 0xFC0;
      const int column = (b & 0x1F) + ((b & 0x20) ? 63 : 0);
      const size_t pos = size_t(b >> 6) * 616 + column + 8921 + (h ? 77616 : 0);
      const uint8_t mask = uint8_t(1u << (pos % 8));
      if ((half[h][i / 8] >> (i % 8)) & 1) fpga[pos / 8] |= mask;
      else fpga[pos / 8] &= uint8_t(~mask);
    }
  }
  return fpga;
}

// A 512-byte settings record with a valid sum and complement.
inline void put_seat_record(std::vector<uint8_t>& flash, size_t at, uint8_t seat_byte_value, uint32_t seat_byte) {
  for (size_t i = 0; i < 484; i++) flash[at + i] = uint8_t(i);
  flash[at + seat_byte] = seat_byte_value;
  uint32_t sum = 0;
  for (size_t w = 0; w < 121; w++) {
    uint32_t word;
    std::memcpy(&word, flash.data() + at + 4 * w, 4);
    sum += word;
  }
  const uint32_t inverse = ~sum;
  std::memcpy(flash.data() + at + 484, &sum, 4);
  std::memcpy(flash.data() + at + 488, &inverse, 4);
}

// A Ref020419 file system over the four chips, written byte by byte into the
// chip images: the header in block 0, two directory sets, and settings files
// each holding one record with its 16-bit sum and complement.
struct NandFileSystem {
  using Unit = std::array<uint32_t, 4>;
  static constexpr Unit set_a{10, 11, 12, 13}, set_b{20, 21, 22, 23};
  static constexpr Unit file_b{30, 31, 32, 33}, file_a{40, 41, 42, 43};
  static constexpr uint32_t record_at = 31 * 2112 + 1024;  // page 31, upper half

  void build() {
    nand_.load({});
    // Header at 0x103C0, marker at 0x107C8, the header's sum behind it.
    for (uint32_t c = 0; c < 4; c++) {
      put16({0, 0, 0, 0}, 0x103C0 + 2 * c, uint16_t(set_a[c]));
      put16({0, 0, 0, 0}, 0x103C0 + 8 + 2 * c, uint16_t(set_b[c]));
    }
    put16({0, 0, 0, 0}, 0x103C0 + 16, 0x100);
    put32({0, 0, 0, 0}, 0x107C8, 0x12345678);
    uint32_t sum = 0;
    for (uint32_t w = 0; w < 136; w++) sum += get32({0, 0, 0, 0}, 0x103C0 + 4 * w);
    put32({0, 0, 0, 0}, 0x107CC, sum);
    // B is the newer set and still open; A points at "BK2", B at "BK1".
    make_set(set_a, 3, file_a, "BK2");
    make_set(set_b, 5, file_b, "BK1");
    make_record(file_a, 0x42);
    make_record(file_b, 0x42);
  }

  uint8_t& at(const Unit& u, uint32_t k) { return nand_.chip(int(k % 4)).image[u[k % 4] * 0x4200 + k / 4]; }
  void put16(const Unit& u, uint32_t k, uint16_t v) { at(u, k) = uint8_t(v), at(u, k + 1) = uint8_t(v >> 8); }
  void put32(const Unit& u, uint32_t k, uint32_t v) { put16(u, k, uint16_t(v)), put16(u, k + 2, uint16_t(v >> 16)); }
  uint16_t get16(const Unit& u, uint32_t k) { return uint16_t(at(u, k) | at(u, k + 1) << 8); }
  uint32_t get32(const Unit& u, uint32_t k) { return get16(u, k) | uint32_t(get16(u, k + 2)) << 16; }

  void make_set(const Unit& set, uint32_t generation, const Unit& file, const char* name) {
    for (uint32_t c = 0; c < 4; c++) put16(set, 64 + 2 * c, uint16_t(file[c]));  // entry 2 (entries 0, 1 empty)
    put32(set, 64 + 8, 0x10648);
    for (uint32_t i = 0; i <= 3; i++) at(set, 64 + 12 + i) = uint8_t(name[i]);
    put32(set, 0x804, generation);
    seal_set(set);
  }
  void seal_set(const Unit& set) {
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 2048; k += 4) sum += get32(set, k);
    for (uint32_t k = 2112; k < 10304; k += 4) sum += get32(set, k);
    put32(set, 2048, sum);
  }
  void make_record(const Unit& file, uint8_t setting) {
    for (uint32_t i = 0; i < 644; i++) at(file, record_at + i) = uint8_t(i * 5);
    at(file, record_at + 101) = setting;
    seal_record(file);
  }
  void seal_record(const Unit& file) {
    uint16_t sum = 0;
    for (uint32_t w = 0; w < 322; w++) sum = uint16_t(sum + get16(file, record_at + 2 * w));
    put16(file, record_at + 644, sum);
    put16(file, record_at + 646, uint16_t(~sum));
  }

  NandFlash nand_;
};

// Where a test scene's pieces lie, as addresses of the memory they go into.
struct TriangleScene {
  uint32_t input, vertices, list, region, texture;
};

// One textured triangle over (4, 2), (28, 2), (4, 14) in tile 0 for the tile
// accelerator, its vertices of `colour`: its input record, object list and
// region, and an 8 x 8 twiddled 565 texture of red, each at memory + (its
// address - origin). Depth compare 6, textured, Gouraud; source factor 1, no
// fog, texel times colour, clamp u, mirror v, bilinear, use alpha, 8 x 8.
inline void put_triangle_scene(uint8_t* memory, uint32_t origin, const TriangleScene& at, uint32_t colour) {
  auto put = [&](uint32_t address, const std::vector<uint32_t>& words) {
    std::memcpy(memory + (address - origin), words.data(), 4 * words.size());
  };
  auto f = [](float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  const uint32_t isp = 6u << 29 | 1u << 25 | 1u << 23;
  const uint32_t tsp = 1u << 29 | 2u << 22 | 1u << 20 | 1u << 17 | 1u << 16 | 1u << 13 | 1u << 6;
  const uint32_t control = 1u << 27 | at.texture >> 5;
  put(at.input, {0x80000000u | 1u << 30 | 3u << 21, at.vertices, at.vertices + 0x1000, isp, tsp, control});
  put(at.vertices, {f(4), f(2), f(0.5f), f(0), f(0), colour, f(28), f(2), f(0.5f), f(1), f(0), colour, f(4), f(14),
                    f(0.5f), f(0), f(1), colour});
  put(at.list + 4, {0xF0000000u});
  put(at.region, {0x80000000u, at.list, 0x80000000u, 0x80000000u, 0x80000000u});
  for (uint32_t i = 0; i < 64; i++) std::memcpy(memory + (at.texture - origin) + 2 * i, "\x00\xF8", 2);
}

}  // namespace vesk::test
