// The cabinet through the built core: a button and a coin from the frontend's
// script reach the boot program through the MIE's JVS master and the I/O
// board's imitation; the backup RAM and the main board's EEPROM the boot
// program writes are kept at unload and read back at the next load, the whole
// EEPROM in one READ.
#include <gtest/gtest.h>

#include <filesystem>

#include "frontend/test_frontend.h"
#include "games/loading_test_util.h"
#include "games/rom_fixtures.h"

using namespace vesk::test;

namespace {

Bytes program(const std::string& name) { return read_bytes(std::string(FRONTEND_PROGRAMS) + "/" + name + ".bin"); }

// The BIOS set "bootrom" of our own chips: the boot program that keeps its
// count and the JVS replies in the backup RAM, and the JVS master as the MIE's ROM.
struct CabinetSet {
  CabinetSet() {
    std::filesystem::create_directories(system / "vesk/hikaru");
    std::filesystem::create_directories(system / "vesk/mie");
    FakeChip bootrom{"hikaru_0.96.bin", 2u << 20, 0x2aa906a7, program("kept_inputs")};
    FakeChip mie{"315-6146.bin", 2048, 0x9b197e35, program("jvs_poll_master")};
    if (bootrom.head.empty() || mie.head.empty()) ADD_FAILURE() << "programs not assembled";
    if (!bootrom.write(system / "vesk/hikaru/hikaru_0.96.bin") || !mie.write(system / "vesk/mie/315-6146.bin"))
      ADD_FAILURE() << "fixture not written";
    write_bytes(games / "bootrom.zip", {});
  }
  Scratch system, games, saves;
};

// One power-on of the cabinet: load, frames with the buttons the script
// presses, unload; the kept backup RAM afterwards.
Bytes power_on(const CabinetSet& set, bool threaded, std::function<int16_t(unsigned, unsigned, unsigned, unsigned)> input) {
  Script script;
  script.system_dir = set.system.path();
  script.save_dir = set.saves.path();
  script.variables["vesk_threaded"] = threaded ? "enabled" : "disabled";
  script.input = std::move(input);
  TestFrontend frontend(script);
  frontend.connect();
  EXPECT_TRUE(frontend.load(set.games / "bootrom.zip")) << frontend.log_text();
  frontend.run(40);
  frontend.api().unload_game();
  frontend.api().deinit();
  return read_bytes(set.saves / "vesk/bootrom/nvram");
}

Bytes main_eeprom(const CabinetSet& set) {
  Bytes image = read_bytes(set.saves / "vesk/bootrom/main_eeprom");
  EXPECT_EQ(image.size(), 128u);
  image.resize(128);
  return image;
}

uint8_t main_eeprom_byte(const CabinetSet& set) { return main_eeprom(set)[0]; }

// The boot program's one READ of the whole chip, kept from 200: the chip's 128
// bytes as the program found them, then bytes 0 and 1 again.
void expect_read_whole(const Bytes& kept, const Bytes& image) {
  ASSERT_EQ(kept.size(), 65536u);
  for (size_t i = 0; i < 130; i++) ASSERT_EQ(kept[0x200 + i], image[i % 128]) << "byte " << i << " of the read";
}

// Byte n of the pattern the power-on with this count writes, from byte 1 on.
uint8_t written(size_t n, unsigned count) { return uint8_t(n + 64 * count); }

uint32_t word_at(const Bytes& b, size_t at) {
  return b.size() < at + 4 ? 0 : uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

class Cabinet : public ::testing::TestWithParam<bool> {};

TEST_P(Cabinet, ButtonAndCoinReachTheBootProgramAndItsMemoryIsKept) {
  CabinetSet set;
  // The JVS reply from 100: sync, address, length, status; the switch report's
  // status, the system byte, two bytes a player; the coin report's status and
  // slot 1's count, high byte first.
  constexpr size_t reply = 0x100, p1 = reply + 6, coin_status = reply + 10, coin1 = reply + 11;

  Bytes kept = power_on(set, GetParam(), nullptr);
  ASSERT_EQ(kept.size(), 65536u);
  EXPECT_EQ(word_at(kept, 0), 1u) << "power-ons";
  // The blank 93C46 read 0xFF; the program wrote it back plus one, and the
  // rest of the chip.
  EXPECT_EQ(kept[4], 0xFF);
  expect_read_whole(kept, Bytes(128, 0xFF));
  const Bytes first = main_eeprom(set);
  EXPECT_EQ(first[0], 0x00);
  for (size_t n = 1; n < 128; n++) ASSERT_EQ(first[n], written(n, 1)) << "byte " << n;
  EXPECT_EQ(kept[reply], 0xE0);
  EXPECT_EQ(kept[reply + 3], 0x01);
  EXPECT_EQ(kept[reply + 4], 0x01);
  EXPECT_EQ(kept[p1], 0x00);
  EXPECT_EQ(kept[coin_status], 0x01);
  EXPECT_EQ(kept[coin1] << 8 | kept[coin1 + 1], 0);

  // START held on port 0, SELECT held for a while: one coin.
  int polls = 0;
  kept = power_on(set, GetParam(), [&](unsigned port, unsigned device, unsigned index, unsigned id) -> int16_t {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD || index != 0) return 0;
    if (id == RETRO_DEVICE_ID_JOYPAD_START) return 1;
    if (id == RETRO_DEVICE_ID_JOYPAD_SELECT) return ++polls < 200;
    return 0;
  });
  ASSERT_EQ(kept.size(), 65536u);
  EXPECT_EQ(word_at(kept, 0), 2u) << "the count the first power-on left, and one more";
  EXPECT_EQ(kept[4], 0x00) << "the EEPROM byte the first power-on left";
  expect_read_whole(kept, first);
  EXPECT_EQ(main_eeprom_byte(set), 0x01);
  EXPECT_EQ(kept[p1], 0x80) << "START of player 1";
  EXPECT_EQ(kept[p1 + 2], 0x00) << "player 2";
  EXPECT_EQ(kept[coin1] << 8 | kept[coin1 + 1], 1);

  // Written whole, nothing half-written beside them.
  for (const auto& entry : std::filesystem::directory_iterator(set.saves / "vesk/bootrom"))
    EXPECT_NE(entry.path().extension(), ".new") << entry.path();
}

// A reset keeps the memories before the board is made again and reads them
// back, so what the game wrote survives it, and the whole EEPROM reads back in
// one READ after it. The first run has the time to write the whole chip.
TEST_P(Cabinet, MemoriesSurviveAReset) {
  CabinetSet set;
  Script script;
  script.system_dir = set.system.path();
  script.save_dir = set.saves.path();
  script.variables["vesk_threaded"] = GetParam() ? "enabled" : "disabled";
  TestFrontend frontend(script);
  frontend.connect();
  ASSERT_TRUE(frontend.load(set.games / "bootrom.zip")) << frontend.log_text();
  frontend.run(40);
  frontend.api().reset();
  frontend.run(10);
  frontend.api().reset();
  const Bytes at_reset = main_eeprom(set);
  frontend.run(10);
  frontend.api().unload_game();
  frontend.api().deinit();
  const Bytes kept = read_bytes(set.saves / "vesk/bootrom/nvram");
  EXPECT_EQ(word_at(kept, 0), 3u) << "power-ons";
  EXPECT_EQ(main_eeprom_byte(set), 0x02);
  // Every byte is one the first or the second run wrote.
  EXPECT_EQ(at_reset[0], 0x01);
  for (size_t n = 1; n < 128; n++)
    ASSERT_TRUE(at_reset[n] == written(n, 1) || at_reset[n] == written(n, 2)) << "byte " << n;
  expect_read_whole(kept, at_reset);
}

INSTANTIATE_TEST_SUITE_P(Threads, Cabinet, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "InLine"; });

}  // namespace
