// The Gaelco board as a set builds it: the ROM image and the boot program in
// place, the link seat and cabinet settings written into flash or NAND, and
// the state its reset leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/services.h"
#include "env_scope.h"
#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"
#include "gaelco/images.h"

namespace vesk {
namespace {

// The multiplier 29 is odd, so the first 256 bytes are all distinct and a misplaced byte shows up
// in a comparison. Different seeds keep the chips apart: seed 1 gives 1, 30, 59, seed 2 gives 2,
// 31, 60.
std::vector<uint8_t> counting(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 29);
  return v;
}

// Each chip gets only a handful of bytes, so the test also sees how the board fills the space a
// short chip leaves: with 0xFF, in the ROM image and in the flash alike.
TEST(GaelcoBuilding, RomImageAndProgramFlash) {
  const std::vector<uint8_t> sdra = counting(6, 1), sdrb = counting(5, 2), sdrc = counting(4, 3);
  const std::vector<uint8_t> program = counting(7, 4);
  std::unique_ptr<AtvTrack> b = make_gaelco_board(test::smashdrv_game(sdra, sdrb, sdrc, program), "");
  ASSERT_TRUE(b);
  EXPECT_NE(dynamic_cast<Ref010131*>(b.get()), nullptr);
  const std::vector<uint8_t>& rom = b->rom_image;
  ASSERT_EQ(rom.size(), 64u << 20);
  struct Case {
    size_t offset;
    // For example, offset 7 lies in the second word of sdrb (4 * 1 + 2 = 6, high byte 7), which
    // makes it sdrb[3]. Offset 10 is where the dropped sdrb[4] would have gone, so it keeps the
    // fill.
    uint8_t expected;
  };
  // Words of sdra at 4k, of sdrb at 4k + 2 (its odd last byte dropped), sdrc above.
  const Case cases[] = {{0, sdra[0]},         {1, sdra[1]},         {4, sdra[2]},         {9, sdra[5]},
                        {2, sdrb[0]},         {3, sdrb[1]},         {7, sdrb[3]},         {10, 0xFF},
                        {0x2000000, sdrc[0]}, {0x2000003, sdrc[3]}, {0x2000004, 0xFF},    {12, 0xFF}};
  for (const Case& c : cases) EXPECT_EQ(rom[c.offset], c.expected) << std::hex << c.offset;
  // Counting the fill over the whole image catches stray writes that the sampled offsets miss.
  // Just 14 bytes may differ: 6 of sdra, 4 of sdrb and 4 of sdrc.
  EXPECT_EQ(size_t(std::count(rom.begin(), rom.end(), 0xFF)), rom.size() - 6 - 4 - 4);  // none of them is 0xFF
  ASSERT_EQ(b->flash.bytes.size(), 4u << 20);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), b->flash.bytes.begin()));
  EXPECT_EQ(size_t(std::count(b->flash.bytes.begin() + 7, b->flash.bytes.end(), 0xFF)), (4u << 20) - 7);
  EXPECT_EQ(b->link_base, 0x10000400u);
  EXPECT_EQ(b->sound_base, 0x10000440u);
  EXPECT_TRUE(b->boot_program.empty());
}

TEST(GaelcoBuilding, BootProgramFromTheFpga) {
  std::vector<uint8_t> program(1024);
  for (size_t i = 0; i < program.size(); i++) program[i] = uint8_t(i * 53 + 7);
  struct Case {
    size_t size;
    bool taken;
  };
  // The two sizes sit on either side of the limit: 25447 bytes is the shortest configuration a
  // boot program is taken from, and one byte less is refused. The board is built in both cases; a
  // refused program leaves an error on stderr and boot_ram all zero.
  for (const Case& c : {Case{25446, false}, Case{25447, true}}) {
    SCOPED_TRACE(c.size);
    testing::internal::CaptureStderr();
    std::unique_ptr<AtvTrack> b = make_gaelco_board(test::atvtrack_game({}, test::fpga_holding(program, c.size)), "");
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(b);
    EXPECT_NE(dynamic_cast<Ref020419*>(b.get()), nullptr);
    EXPECT_EQ(b->link_base, 0x00020000u);
    EXPECT_EQ(b->sound_base, 0x00020040u);
    if (c.taken) {
      EXPECT_EQ(told, "");
      EXPECT_TRUE(std::equal(program.begin(), program.end(), b->boot_ram.begin()));
      // The program fills just the first 1024 bytes; the rest of boot_ram must still be zero.
      EXPECT_EQ(size_t(std::count(b->boot_ram.begin() + 1024, b->boot_ram.end(), 0)), b->boot_ram.size() - 1024);
    } else {
      EXPECT_EQ(told, "ERROR: atvtrack: the FPGA configuration is too short for its boot program\n");
      EXPECT_EQ(size_t(std::count(b->boot_ram.begin(), b->boot_ram.end(), 0)), b->boot_ram.size());
    }
    EXPECT_TRUE(b->rom_image.empty());
    EXPECT_TRUE(b->flash.bytes.empty());
  }
}

TEST(GaelcoBuilding, ResetLeavesThePmxStoppedAndTheSlaveHeld) {
  for (const bool atv : {false, true}) {
    SCOPED_TRACE(atv ? "Ref020419" : "Ref010131");
    // Empty chips will do here, since a missing boot program is reported but doesn't stop the
    // board from being built and reset.
    std::unique_ptr<AtvTrack> b =
        make_gaelco_board(atv ? test::atvtrack_game({}, {}) : test::smashdrv_game({}, {}, {}, {}), "");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pmx.state.pc[0], 0x0403FFFCu);
    EXPECT_EQ(b->pmx.state.stopped[0], 1u);
    EXPECT_EQ(b->slave->reg.run_state, uint32_t(Sh4::held));
    EXPECT_EQ(b->master->reg.run_state, uint32_t(Sh4::running));
    // The SH-4 starts at 0xA0000000 after a reset. The slave gets there later, when the master
    // sets bit 2 of the control word with the release permit given.
    EXPECT_EQ(b->master->reg.pc, 0xA0000000u);
    EXPECT_FALSE(b->slave_released);
    for (uint32_t i = 0; i < 2; i++) {
      const Sh4& c = b->cpu(i);
      EXPECT_EQ(c.fast_forward_on, 1);
      EXPECT_EQ(c.known_loops_on, 1);
      EXPECT_EQ(c.serial_in_image, 1);
      // Page 0 is watched for code where it shows boot_ram: for both CPUs of the Ref020419 and for
      // the slave of the Ref010131. The Ref010131's master sees the ROM image there, so its entry
      // is 0.
      EXPECT_EQ(c.code_watch[0], atv || i == 1 ? 1 : 0);
    }
    // The device pages of the master.
    const std::vector<uint32_t> quiet = atv ? std::vector<uint32_t>{0x20, 0x14000, 0x14100, 0x14200}
                                            : std::vector<uint32_t>{0x10000};
    // Pages are 4 KB, so a page number is the address shifted right by 12: 0x20 holds the link
    // window at 0x00020000, and 0x10000 the boot, link and sound windows from 0x10000000. Page
    // 0x0C000, checked below, is the master's RAM and must not be quiet.
    for (const uint32_t page : quiet) EXPECT_EQ(b->master->quiet[page], 1) << std::hex << page;
    EXPECT_EQ(b->master->quiet[0x0C000], 0);
    EXPECT_EQ(b->page_stamps.size(), 8192u);
    EXPECT_EQ(b->page_stamps[100], ~uint64_t(0));
  }
}

// The link seat and the cabinet settings, against records whose sums the
// test computes.
TEST(GaelcoBuilding, SeatAndCabinetSettings) {
  // The record starts 512 bytes before the end of the last of the flash's 64 sectors of 64 KB,
  // which is why sector 63 is the one expected to be modified.
  constexpr size_t record = 63u * 65536 + 0xFE00;
  struct FlashCase {
    const char* name;
    uint8_t held;
    uint8_t after;
  };
  // A shift of 2 and a width of 3 give the mask 0x1C, so seat 0 turns 0xFF into 0xE3 and leaves
  // the other five bits alone. If the field already holds the seat, nothing may be written.
  for (const FlashCase& c : {FlashCase{"seat set", 0xFF, 0xE3}, FlashCase{"seat already 0", 0xE3, 0xE3}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> program(4u << 20, 0xFF);
    test::put_seat_record(program, record, c.held, 100);
    Game game = test::smashdrv_game({}, {}, {}, program);
    game.link.cabinets = 2;
    game.link.seat_in = GameLink::Flash;
    game.link.seat_byte = 100;
    game.link.seat_shift = 2;
    game.link.seat_bits = 3;
    std::unique_ptr<AtvTrack> b = make_gaelco_board(game, "");
    std::vector<uint8_t> expected = program;
    test::put_seat_record(expected, record, c.after, 100);
    EXPECT_TRUE(b->flash.bytes == expected);
    // A modified sector goes into the kept image, so a setting that was already right must not
    // mark its sector.
    EXPECT_EQ(b->flash.modified_sectors, c.after == c.held ? std::set<int>{} : std::set<int>{63});
  }

  struct NandCase {
    const char* name;
    uint8_t held;
    std::optional<GameLink::Store> seat;  // byte 101, bits 4-7
    const char* chosen;
    uint8_t value, standard;  // the "deluxe" cabinet's setting at byte 101
    uint8_t after;
  };
  // The seat replaces the high four bits alone: 0x42 becomes 0x02. The chosen cabinet's value is
  // written over whatever is there. With another cabinet chosen, the byte goes back to the
  // standard 0x42 only if it holds the deluxe value 0x07; a foreign 0x99 is left as it is.
  const NandCase cases[] = {
      {"seat", 0x42, GameLink::Nand, "standard", 0, 0, 0x02},
      {"chosen cabinet", 0x99, std::nullopt, "deluxe", 0x07, 0x42, 0x07},
      {"other cabinet holding its value", 0x07, std::nullopt, "standard", 0x07, 0x42, 0x42},
      {"other cabinet's foreign value", 0x99, std::nullopt, "standard", 0x07, 0x42, 0x99},
  };
  using Fs = test::NandFileSystem;
  for (const NandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fs fs;
    fs.build();
    fs.make_record(Fs::file_b, c.held);
    std::array<std::vector<uint8_t>, 4> images;
    // These are copies, so the file system can be rewritten below to serve as the expected result
    // without touching what the board was given.
    for (int i = 0; i < 4; i++) images[i] = fs.nand_.chip(i).image;
    Game game = test::atvtrack_game(images, {});
    if (c.seat) {
      game.link.seat_in = *c.seat;
      game.link.seat_byte = 101;
      game.link.seat_shift = 4;
      game.link.seat_bits = 4;
    } else {
      Cabinet deluxe;
      deluxe.id = "deluxe";
      deluxe.nand_setting = Cabinet::NandSetting{101, c.value, c.standard};
      game.cabinets.push_back(std::move(deluxe));
      game.cabinet = c.chosen;
    }
    std::unique_ptr<AtvTrack> b = make_gaelco_board(game, "");
    // Making the record again with the expected byte yields the whole image the board should have
    // arrived at, and comparing all four chips also catches writes outside the record.
    fs.make_record(Fs::file_b, c.after);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(b->nand.chip(i).image == fs.nand_.chip(i).image) << i;
    if (c.after == c.held) EXPECT_TRUE(b->nand.modified().empty());
    else EXPECT_EQ(b->nand.modified(), (std::set<std::pair<int, int>>{{0, 30}, {1, 31}, {2, 32}, {3, 33}}));
  }
}

TEST(GaelcoBuilding, TheKeptFileIsReadBeforeTheReset) {
  const std::string path = std::string(VESK_BINARY_DIR) + "/gaelco-kept-test.bin";
  // One sector of 0x11 into a board that then programs a byte of it.
  std::vector<uint8_t> kept = {'V', 'E', 'S', 'K', 'A', 'T', 'V', '1'};
  // After the eight-byte tag, each entry has two 32-bit words and then its data. 0xFFFFFFFF in the
  // first word marks a flash sector, where a NAND block has its chip number, and the second is the
  // sector, here 9.
  const uint32_t header[2] = {0xFFFFFFFF, 9};
  kept.insert(kept.end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 8);
  kept.resize(kept.size() + 65536, 0x11);
  ASSERT_TRUE(write_file(path, kept.data(), kept.size()));
  std::unique_ptr<AtvTrack> b = make_gaelco_board(test::smashdrv_game({}, {}, {}, {}), path);
  EXPECT_EQ(b->flash.bytes[9 * 65536], 0x11);
  // A sector read from the file counts as modified, so the next save carries it on even if the
  // game never touches it again. The image built below is therefore byte for byte the file that
  // was read.
  EXPECT_EQ(b->flash.modified_sectors, std::set<int>{9});
  EXPECT_EQ(build_kept_image(*b), kept);

  // Not the board's: told, and the flash as the set had it.
  kept[7] = '2';
  ASSERT_TRUE(write_file(path, kept.data(), kept.size()));
  testing::internal::CaptureStderr();
  b = make_gaelco_board(test::smashdrv_game({}, {}, {}, {}), path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: atvtrack: '" + path + "' is not what this board keeps\n");
  EXPECT_EQ(b->flash.bytes[9 * 65536], 0xFF);
  // This also sets up the last step, which needs the path to name no file.
  std::remove(path.c_str());

  // A missing file is no news.
  testing::internal::CaptureStderr();
  b = make_gaelco_board(test::smashdrv_game({}, {}, {}, {}), path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GaelcoBuilding, WavFileFromTheEnvironment) {
  const std::string path = std::string(VESK_BINARY_DIR) + "/gaelco-wav-test.wav";
  {
    // The board is declared after the variable's scope object, so it is destroyed first, and both
    // are gone before the file is read back below.
    test::EnvScope wav("VESK_WAV", path.c_str());
    std::unique_ptr<AtvTrack> b = make_gaelco_board(test::atvtrack_game({}, std::vector<uint8_t>(25447)), "");
    ASSERT_TRUE(b->wav && b->wav->file);
  }
  const std::vector<uint8_t> header = test::file_bytes(path);
  // The board never ran, so the file is the bare 44-byte WAV header with no samples. In that
  // layout the channel count is at byte 22 and the sample rate at byte 24.
  ASSERT_EQ(header.size(), 44u);
  uint16_t channels;
  uint32_t rate;
  std::memcpy(&channels, header.data() + 22, 2);
  std::memcpy(&rate, header.data() + 24, 4);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 32227u);
  std::remove(path.c_str());

  const std::string nowhere = std::string(VESK_BINARY_DIR) + "/no-such-folder/out.wav";
  test::EnvScope wav("VESK_WAV", nowhere.c_str());
  testing::internal::CaptureStderr();
  // The configuration has the shortest accepted length, 25447 bytes, so no boot program error
  // mixes with the message compared below.
  std::unique_ptr<AtvTrack> b = make_gaelco_board(test::atvtrack_game({}, std::vector<uint8_t>(25447)), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: VESK_WAV: cannot write '" + nowhere + "'\n");
  ASSERT_TRUE(b->wav);
  // A file that can't be opened doesn't stop the board: the wav object is still there, with a null
  // file.
  EXPECT_EQ(b->wav->file, nullptr);
}

}  // namespace
}  // namespace vesk
