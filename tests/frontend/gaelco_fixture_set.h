// Gaelco sets of the built-in list made of our own chips, in the folder
// named after the set beside the content file: the list's file names and sizes, each file's last four
// bytes giving it the list's CRC, the large ones written sparse. The master
// SH-4 of both loops on itself: "atvtrack" carries that boot program in its
// FPGA configuration bits, "smashdrv" at the start of its ROM image (sdra
// holds the high halfword of each word, sdrb the low).
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "games/loading_test_util.h"
#include "games/rom_fixtures.h"
#include "gaelco/gaelco_test_util.h"

namespace vesk::test {

struct GaelcoFixtureSet {
  explicit GaelcoFixtureSet(const std::string& set) : set(set) {
    const std::filesystem::path folder = std::filesystem::path(games.path()) / set;
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(saves.path());
    std::vector<FakeChip> chips;
    if (set == "smashdrv") {
      chips = {{"prg_world.ic23", 4u << 20, 0x36d0328f, {}},
               {"sdra.ic15", 16u << 20, 0xcf702287, {0xFE, 0xAF}},  // bra self
               {"sdrb.ic14", 16u << 20, 0x39b76f0e, {0x09, 0x00}},  // nop
               {"sdrc.ic20", 16u << 20, 0xc9021dd7, {}}};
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
