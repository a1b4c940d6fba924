// Gaelco sets of the built-in list made of our own chips, in the folder
// named after the set beside the content file: the list's file names and sizes, each file's last four
// bytes giving it the list's CRC, the large ones written sparse. The master
// SH-4 of both loops on itself: "atvtrack" carries that boot program in its
// FPGA configuration bits, "smashdrv" at the start of its ROM image (sdra
// holds the high halfword of each word, sdrb the low). With `scene` set,
// "smashdrv" carries instead the boot program smash_scene, which copies 16 KB
// of the ROM image from 0x1000 into video RAM at 0x100000 and starts the PMX1
// there on `scene_image()`: one textured triangle binned and rendered over and
// over, the video on. Its master also fills the sound window, counts its
// power-ons in flash sector 8 (the count it saw left in its RAM at 0x104),
// sets output levels 0 to 2 and asks for the video off while HORN is held
// (the constants below). With `scene` set, "atvtrack" carries the boot
// program atv_scene in its FPGA bits and `scene_records()` on page 0 of its
// NAND: the same scene, which its slave copies into video RAM.
#pragma once

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pmx1/pmx1_asm.h"

#include "games/loading_test_util.h"
#include "games/rom_fixtures.h"
#include "gaelco/gaelco_test_util.h"

namespace vesk::test {

// Where the scene program's pieces lie in video RAM (the image goes to
// scene_base; the tile accelerator's buffer lies past what is copied).
constexpr uint32_t scene_base = 0x100000, scene_texture = scene_base + 0x1000, scene_region = scene_base + 0x1800,
                   scene_list = scene_base + 0x1C00, scene_input = scene_base + 0x2000,
                   scene_vertices = scene_base + 0x3000, scene_buffer = scene_base + 0x10000;
// The video word the program writes into the video control register each
// round: 1 in the image, 0 while the SH-4s ask for the video off.
constexpr uint32_t scene_video = scene_base + 0x3800;

// What smash_scene's master does besides: sample j (0-7) of its sound window,
// channels 0 to 3; where it leaves its power-on count in its RAM and the
// flash sector it keeps it in; the output levels it sets (outputs 17 to 19).
inline std::array<int16_t, 4> scene_sound_sample(unsigned j) {
  return {7, int16_t(300 + 10 * j), int16_t(-2000 - 100 * int(j)), int16_t(1000 + 100 * j)};
}
constexpr uint32_t scene_count_at = 0x104, scene_count_sector = 8;
constexpr std::array<uint8_t, 3> scene_levels = {200, 50, 128};

// The 16 KB the scene program's SH-4 copies into video RAM: the PMX1 program
// at its start, then an 8 x 8 twiddled 565 texture of red, one textured
// triangle of white vertices over (4, 2), (28, 2), (4, 14) in tile 0, its
// object list and region, the video word. The program writes the video word
// into the video control register (the video on), bins the triangle
// with the tile accelerator, starts the render through 3D register 0x14,
// counts 0x7FFF to let time pass, and goes round again.
inline std::vector<uint8_t> scene_image() {
  using namespace pmx1_asm;
  std::vector<uint8_t> image(16384, 0);
  auto put = [&](uint32_t at, const std::vector<uint32_t>& words) {
    std::memcpy(image.data() + (at - scene_base), words.data(), 4 * words.size());
  };
  put_triangle_scene(image.data(), scene_base, {scene_input, scene_vertices, scene_list, scene_region, scene_texture},
                     0xFFFFFFFFu);
  put(scene_video, {1});

  std::vector<uint32_t> p;
  pmx1_asm::Writer w{p};
  // The video word through address register 2, loaded into register 10 as a
  // write of the video control register.
  w.set32(3, 2, scene_video);
  p.push_back(load_store(0xC2, 1, 10, 2, 0));
  p.push_back(alu_imm(or_, 10, 1u << 14 | 0x0A9, 0, 0, 0, 1));
  p.push_back(implicit(0, 1, 10));
  w.setup(scene_input >> 12, (scene_input >> 12) + 1);
  w.setup(1u << 30 | 0xFFF, scene_buffer);
  w.setup(2u << 30 | 0x20 | 29u << 16 | 19u << 24, 19u << 16 | 29u);
  w.setup(5, 0x80000000u);
  p.push_back(ta_step(3, 3));  // tile 0 and its object word
  w.set32(3, 2, scene_list);
  p.push_back(load_store(0xB2, 2, 3, 2, 0));
  p.push_back(ta_step(3, 3));  // the end
  w.write_3d(0x2C, scene_region);
  w.write_3d(0x20, scene_buffer);
  w.render_and_go_round();
  put(scene_base, p);
  return image;
}

// scene_image() as the atvtrack scene program reads it out of its NAND: for
// each stretch of words holding something, its word count, its video RAM
// address and its words (short runs of zeros taken along); a count of 0 ends
// them. Video RAM is zero after a reset, so nothing else need be written.
inline std::vector<uint32_t> scene_records() {
  const std::vector<uint8_t> image = scene_image();
  std::vector<uint32_t> words(image.size() / 4), records;
  std::memcpy(words.data(), image.data(), image.size());
  for (size_t k = 0; k < words.size();) {
    if (words[k] == 0) {
      k++;
      continue;
    }
    size_t end = k + 1;
    for (size_t next = end; next < words.size() && next <= end + 2; next++)
      if (words[next] != 0) end = next + 1;
    records.push_back(uint32_t(end - k));
    records.push_back(scene_base + uint32_t(4 * k));
    records.insert(records.end(), words.begin() + k, words.begin() + end);
    k = end;
  }
  records.push_back(0);
  return records;
}

// Where the atvtrack scene program counts its power-ons: the first word of
// NAND block 1, byte lane i in chip i, erased in the set; it leaves the
// count it saw at scene_count_at in the master's RAM too.
constexpr uint32_t atv_count_block = 1;

struct GaelcoFixtureSet {
  explicit GaelcoFixtureSet(const std::string& set, bool scene = false) : set(set) {
    const std::filesystem::path folder = std::filesystem::path(games.path()) / set;
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(saves.path());
    std::vector<FakeChip> chips;
    if (set == "smashdrv" && scene) {
      std::ifstream in(std::string(GAELCO_PROGRAMS) + "/smash_scene.bin", std::ios::binary);
      std::vector<uint8_t> bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bin.empty() || bin.size() > 0x1000) ADD_FAILURE() << "smash_scene.bin missing or too long";
      bin.resize(0x1000, 0);
      const std::vector<uint8_t> image = scene_image();
      bin.insert(bin.end(), image.begin(), image.end());
      std::vector<uint8_t> sdra, sdrb;
      for (size_t k = 0; 2 * k + 1 < bin.size(); k++) {
        std::vector<uint8_t>& half = (k & 1) ? sdrb : sdra;
        half.push_back(bin[2 * k]);
        half.push_back(bin[2 * k + 1]);
      }
      chips = {{"prg_world.ic23", 4u << 20, 0x36d0328f, {}},
               {"sdra.ic15", 16u << 20, 0xcf702287, sdra},
               {"sdrb.ic14", 16u << 20, 0x39b76f0e, sdrb},
               {"sdrc.ic20", 16u << 20, 0xc9021dd7, {}}};
    } else if (set == "smashdrv") {
      chips = {{"prg_world.ic23", 4u << 20, 0x36d0328f, {}},
               {"sdra.ic15", 16u << 20, 0xcf702287, {0xFE, 0xAF}},  // bra self
               {"sdrb.ic14", 16u << 20, 0x39b76f0e, {0x09, 0x00}},  // nop
               {"sdrc.ic20", 16u << 20, 0xc9021dd7, {}}};
    } else if (scene) {
      std::ifstream in(std::string(GAELCO_PROGRAMS) + "/atv_scene.bin", std::ios::binary);
      std::vector<uint8_t> boot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (boot.empty() || boot.size() > 1024) ADD_FAILURE() << "atv_scene.bin missing or too long";
      boot.resize(1024, 0);
      std::vector<uint8_t> fpga = fpga_holding(boot, 130817);
      fpga.resize(fpga.size() - 4);
      // The program reads 3 KB of records into the boot RAM past itself.
      const std::vector<uint32_t> records = scene_records();
      if (records.size() > 0x300) ADD_FAILURE() << "the scene's records are longer than 3 KB";
      std::vector<uint8_t> lanes[4];
      for (int chip = 0; chip < 4; chip++) {
        for (uint32_t word : records) lanes[chip].push_back(uint8_t(word >> (8 * chip)));
        lanes[chip].resize(atv_count_block * NandFlash::block_bytes, 0);
        lanes[chip].resize((atv_count_block + 1) * NandFlash::block_bytes, 0xFF);
      }
      chips = {{"15.bin", 17301504, 0x84eaede7, lanes[0]},
               {"20.bin", 17301504, 0x649dc331, lanes[1]},
               {"14.bin", 17301504, 0x67983453, lanes[2]},
               {"19.bin", 17301504, 0x9fc5c579, lanes[3]},
               {"epc1pc8.ic23", 130817, 0x752444c7, fpga}};
    } else {
      std::vector<uint8_t> boot(1024, 0);
      const uint8_t loop[] = {0xFE, 0xAF, 0x09, 0x00};
      std::memcpy(boot.data(), loop, 4);
      std::vector<uint8_t> fpga = fpga_holding(boot, 130817);
      fpga.resize(fpga.size() - 4);
      chips = {{"15.bin", 17301504, 0x84eaede7, {}},
               {"20.bin", 17301504, 0x649dc331, {}},
               {"14.bin", 17301504, 0x67983453, {}},
               {"19.bin", 17301504, 0x9fc5c579, {}},
               {"epc1pc8.ic23", 130817, 0x752444c7, fpga}};
    }
    for (const FakeChip& chip : chips)
      if (!chip.write((folder / chip.name).string())) ADD_FAILURE() << "fixture not written: " << chip.name;
  }
  // The content file RetroArch is handed: only its name and folder count.
  std::string content() const { return games / (set + ".zip"); }
  // Where the holder keeps the board's changed flash or NAND.
  std::string kept_path() const { return (std::filesystem::path(saves.path()) / "vesk" / set / "kept.bin").string(); }

  std::string set;
  Scratch system, games, saves;
};

}  // namespace vesk::test
