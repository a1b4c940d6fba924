// The cabinet's kept memories: their list and files, the load with its
// messages, the settings of a new cabinet, the link byte and the seat, the
// dumps and the clock file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_folder.h"
#include "hikaru/board_test_util.h"
#include "io/eeprom_93c46.h"
#include "sound/aica.h"

namespace vesk {
namespace {

using test::captured;
using test::EnvScope;
using test::Rig;
using test::TempFolder;

// A null game becomes the idle SH-4 program. What the board prints while it is built is swallowed
// here, so that the exact output comparisons in the tests see just the messages of the calls they
// make themselves.
std::unique_ptr<Rig> make_rig(std::unique_ptr<Game> game = nullptr) {
  if (!game) game = test::test_game(test::sh4_program("idle"));
  std::unique_ptr<Rig> rig;
  captured([&] { rig = std::make_unique<Rig>(std::move(game)); });
  return rig;
}

// Test bytes that depend on seed and position: pattern(128, 1) starts 1, 8, 15. The i >> 8 term
// shifts each following block of 256 by one; without it all blocks would be alike, as 7 * 256
// wraps to 0, and a block loaded to the wrong place would go unnoticed.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
  return bytes;
}

// Check values lie low byte first in the images, whatever the byte order of the host.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A whole file in one read: the dumps are large.
std::vector<uint8_t> file_bytes(const std::string& path) {
  // The overload with an error code does not throw, so a missing file comes back as an empty
  // vector and fails the caller's comparison instead of ending the test with an exception.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::vector<uint8_t> bytes(size);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  // A short read shrinks the result, so that it cannot pass for a whole file with zeros at its
  // end.
  bytes.resize(got);
  return bytes;
}

// Fixes the names, sizes and order of the kept memories. The names are also the file names, so
// changing one would cut a cabinet off from the files it saved before.
TEST(HikaruKept, MemoriesAndPaths) {
  auto rig = make_rig();
  Hikaru& b = *rig->board;
  const auto kept = b.kept_memories();
  ASSERT_EQ(kept.size(), 4u);
  const char* names[] = {"main_eeprom", "rombd_eeprom", "nvram", "mie_eeprom"};
  const size_t sizes[] = {128, 132, 65536, 128};
  const uint8_t* bytes[] = {b.main_eeprom.image, b.rom_board.eeprom.image, b.bram.data(), b.mie->eeprom.image};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_STREQ(kept[i].name, names[i]);
    EXPECT_EQ(kept[i].size, sizes[i]);
    // Compares addresses, not contents: the list must point at the board's live memories, as a
    // load or save through copies would miss the state the board runs on.
    EXPECT_EQ(kept[i].bytes, bytes[i]);
  }

  // The paths expected below come from the save folder alone, so neither variable may reach the
  // test from the caller's environment.
  EnvScope mie("VESK_MIE_EEPROM", nullptr), clock("VESK_CLOCK_FILE", nullptr);
  EXPECT_EQ(b.save_path("nvram"), "");
  EXPECT_EQ(b.save_path("clock"), "");
  b.save_folder = "/saves/vesk/airtrix";
  EXPECT_EQ(b.save_path("nvram"), "/saves/vesk/airtrix/nvram");
  EXPECT_EQ(b.save_path("mie_eeprom"), "/saves/vesk/airtrix/mie_eeprom");
  EXPECT_EQ(b.save_path("clock"), "/saves/vesk/airtrix/clock");
  {
    // Each variable moves just its own file: main_eeprom stays in the save folder. The override
    // also holds with no save folder at all, where the nvram path is empty.
    EnvScope m("VESK_MIE_EEPROM", "/elsewhere/mie.bin"), c("VESK_CLOCK_FILE", "/elsewhere/clock");
    EXPECT_EQ(b.save_path("mie_eeprom"), "/elsewhere/mie.bin");
    EXPECT_EQ(b.save_path("clock"), "/elsewhere/clock");
    EXPECT_EQ(b.save_path("main_eeprom"), "/saves/vesk/airtrix/main_eeprom");
    b.save_folder.clear();
    EXPECT_EQ(b.save_path("mie_eeprom"), "/elsewhere/mie.bin");
    EXPECT_EQ(b.save_path("nvram"), "");
  }
  {
    // A variable set to an empty string counts as not set, and the path falls back to the folder.
    EnvScope m("VESK_MIE_EEPROM", ""), c("VESK_CLOCK_FILE", "");
    b.save_folder = "f";
    EXPECT_EQ(b.save_path("mie_eeprom"), "f/mie_eeprom");
    EXPECT_EQ(b.save_path("clock"), "f/clock");
  }
}

// Each file is judged on its own: the nvram of the wrong length is refused and leaves the backup
// RAM untouched, while the mie_eeprom that comes after it in the list still loads. Successes go to
// stdout and refusals to stderr, which is why the two are compared apart.
TEST(HikaruKept, LoadSavesReadsFilesOfTheRightLength) {
  EnvScope mie("VESK_MIE_EEPROM", nullptr);
  TempFolder folder;
  const auto main = pattern(128, 1), rombd = pattern(132, 2), mie_image = pattern(128, 4);
  test::put_file(folder / "main_eeprom", main);
  test::put_file(folder / "rombd_eeprom", rombd);
  test::put_file(folder / "nvram", pattern(65537, 3));  // one byte too long
  test::put_file(folder / "mie_eeprom", mie_image);

  auto rig = make_rig();
  Hikaru& b = *rig->board;
  // A copy taken before the load, to show afterwards that the refused file changed no byte, not
  // even the part that would have fitted.
  const std::vector<uint8_t> bram_before = b.bram;
  const std::string f = folder.path.string();
  auto [out, err] = captured([&] { b.load_saves(f); });
  EXPECT_EQ(out, "saves: '" + f + "'\n" + "main_eeprom: '" + f + "/main_eeprom' loaded\n" + "rombd_eeprom: '" + f +
                     "/rombd_eeprom' loaded\n" + "mie_eeprom: '" + f + "/mie_eeprom' loaded\n");
  EXPECT_EQ(err, "ERROR: '" + f + "/nvram' is not 65536 bytes long: not loaded\n");
  EXPECT_EQ(std::vector<uint8_t>(b.main_eeprom.image, b.main_eeprom.image + 128), main);
  EXPECT_EQ(std::vector<uint8_t>(b.rom_board.eeprom.image, b.rom_board.eeprom.image + 132), rombd);
  EXPECT_EQ(std::vector<uint8_t>(b.mie->eeprom.image, b.mie->eeprom.image + 128), mie_image);
  EXPECT_TRUE(b.bram == bram_before);
  EXPECT_EQ(b.save_folder, f);

  // A right one is taken; a short one is refused alike.
  test::put_file(folder / "nvram", pattern(65536, 3));
  test::put_file(folder / "main_eeprom", pattern(127, 9));
  // A new board, since the first one already holds the good main_eeprom, which would hide whether
  // the short file left the memory as it was.
  auto rig2 = make_rig();
  std::tie(out, err) = captured([&] { rig2->board->load_saves(f); });
  EXPECT_TRUE(rig2->board->bram == pattern(65536, 3));
  EXPECT_NE(out.find("nvram: '" + f + "/nvram' loaded\n"), std::string::npos);
  EXPECT_EQ(err, "ERROR: '" + f + "/main_eeprom' is not 128 bytes long: not loaded\n");
  // The short file starts with 9, so the 0xFF of a new board shows that nothing of it was copied
  // in.
  EXPECT_EQ(rig2->board->main_eeprom.image[0], 0xFF);
}

// Nothing at a kept path may hold the load: a FIFO without a writer would
// block a plain open for ever.
TEST(HikaruKept, FifosAtTheKeptPathsAreRefused) {
  EnvScope mie("VESK_MIE_EEPROM", nullptr);
  TempFolder folder;
  const std::string f = folder.path.string();
  // Five FIFOs are made but the load below reports four: the clock file is not among the kept
  // memories and is read at reset, which is tested on its own further down.
  for (const char* name : {"main_eeprom", "rombd_eeprom", "nvram", "mie_eeprom", "clock"})
    ASSERT_EQ(mkfifo((folder / name).c_str(), 0600), 0) << name;
  auto rig = make_rig();
  Hikaru& b = *rig->board;
  const uint8_t main_before = b.main_eeprom.image[0];
  auto [out, err] = captured([&] { b.load_saves(f); });
  EXPECT_EQ(out, "saves: '" + f + "'\n");
  EXPECT_EQ(err, "ERROR: '" + f + "/main_eeprom' is not a regular file: not loaded\n" + "ERROR: '" + f +
                     "/rombd_eeprom' is not a regular file: not loaded\n" + "ERROR: '" + f +
                     "/nvram' is not a regular file: not loaded\n" + "ERROR: '" + f +
                     "/mie_eeprom' is not a regular file: not loaded\n");
  EXPECT_EQ(b.main_eeprom.image[0], main_before);
  // The host clock is read on both sides of the reset, and the AICA's must lie between the
  // readings with a second to spare. The differences are taken unsigned and then cast to int32_t,
  // so they stay small even if the 32-bit clock wraps.
  const uint32_t before = host_clock_seconds();
  std::tie(out, err) = captured([&] { b.reset(); });
  const uint32_t after = host_clock_seconds();
  EXPECT_EQ(err, "ERROR: AICA: clock file '" + f + "/clock' is not a regular file: the time of the host\n");
  // The host's time between the clock read before and after the reset.
  EXPECT_LE(int32_t(before - b.sound_boards[0]->aica.clock), 1);
  EXPECT_GE(int32_t(after - b.sound_boards[0]->aica.clock), -1);
}

// A file refused at load is put aside once before the first write over it.
TEST(HikaruKept, RefusedFilesKeptAsideBeforeTheyAreWritten) {
  EnvScope mie("VESK_MIE_EEPROM", nullptr), dumps("VESK_DUMPS", nullptr);
  TempFolder folder;
  const std::string f = folder.path.string();
  // One byte more than the 128 of the EEPROM, so the load refuses it and the save has something to
  // put aside.
  const auto long_main = pattern(129, 5);
  test::put_file(folder / "main_eeprom", long_main);
  test::put_file(folder / "main_eeprom.refused", pattern(3, 1));  // an older one gives way
  ASSERT_EQ(mkfifo((folder / "nvram").c_str(), 0600), 0);
  // A file of the right length loads, so it must be saved later without a .refused copy. It is the
  // counterpart to the two refused ones.
  const auto mie_image = pattern(128, 6);
  test::put_file(folder / "mie_eeprom", mie_image);
  auto rig = make_rig();
  Hikaru& b = *rig->board;
  captured([&] { b.load_saves(f); });
  // No message is expected for rombd_eeprom: it had no file at load, so nothing was refused and
  // nothing needs keeping.
  auto [out, err] = captured([&] { b.save_files(); });
  EXPECT_EQ(out, "main_eeprom: '" + f + "/main_eeprom' refused at load, kept as '" + f +
                     "/main_eeprom.refused'\n" + "nvram: '" + f + "/nvram' refused at load, kept as '" + f +
                     "/nvram.refused'\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(test::slurp(folder / "main_eeprom.refused"), long_main);
  EXPECT_EQ(test::slurp(folder / "main_eeprom"), std::vector<uint8_t>(b.main_eeprom.image, b.main_eeprom.image + 128));
  // The FIFO itself was renamed, not read or copied; opening it for its contents would block. The
  // nvram path then holds a regular file with the backup RAM.
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "nvram.refused"));
  EXPECT_TRUE(file_bytes(folder / "nvram") == b.bram);
  EXPECT_EQ(test::slurp(folder / "mie_eeprom"), mie_image);
  EXPECT_FALSE(std::filesystem::exists(folder / "mie_eeprom.refused"));

  // Once only: the next write replaces the new file and leaves the copy.
  b.main_eeprom.image[0] ^= 0xFF;
  std::tie(out, err) = captured([&] { b.save_files(); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(test::slurp(folder / "main_eeprom.refused"), long_main);
  EXPECT_EQ(test::slurp(folder / "main_eeprom"), std::vector<uint8_t>(b.main_eeprom.image, b.main_eeprom.image + 128));
}

// Without a folder every save path is empty, and save_files() must pass over that silently instead
// of reporting a failed write. VESK_MIE_EEPROM has to be out of the way because it gives the MIE a
// path even then.
TEST(HikaruKept, NoFolderKeepsNothing) {
  EnvScope mie("VESK_MIE_EEPROM", nullptr), dumps("VESK_DUMPS", nullptr);
  auto rig = make_rig();
  auto [out, err] = captured([&] {
    rig->board->load_saves("");
    rig->board->save_files();
  });
  EXPECT_EQ(out, "saves: none\n");
  EXPECT_EQ(err, "");
}

TEST(HikaruKept, NewCabinetSettings) {
  EnvScope mie("VESK_MIE_EEPROM", nullptr);
  TempFolder folder;
  auto game = test::test_game(test::sh4_program("idle"));
  // The game's own image is the fallback for a cabinet that has no mie_eeprom file yet, as in the
  // empty folder here.
  game->mie_eeprom = pattern(128, 0x40);
  auto rig = make_rig(std::move(game));
  auto [out, err] = captured([&] { rig->board->load_saves(folder.path.string()); });
  EXPECT_NE(out.find("mie_eeprom: the settings of a new cabinet\n"), std::string::npos);
  EXPECT_EQ(std::vector<uint8_t>(rig->board->mie->eeprom.image, rig->board->mie->eeprom.image + 128),
            pattern(128, 0x40));

  // A cabinet with its file keeps its own; so does one whose image is not 128 bytes.
  test::put_file(folder / "mie_eeprom", pattern(128, 0x11));
  game = test::test_game(test::sh4_program("idle"));
  game->mie_eeprom = pattern(128, 0x40);
  rig = make_rig(std::move(game));
  std::tie(out, err) = captured([&] { rig->board->load_saves(folder.path.string()); });
  EXPECT_EQ(out.find("new cabinet"), std::string::npos);
  EXPECT_EQ(rig->board->mie->eeprom.image[0], pattern(128, 0x11)[0]);

  game = test::test_game(test::sh4_program("idle"));
  // An image one byte short is not used at all: no message about a new cabinet, and the EEPROM
  // keeps the 0xFF it had.
  game->mie_eeprom = pattern(127, 0x40);
  rig = make_rig(std::move(game));
  std::tie(out, err) = captured([&] { rig->board->load_saves(""); });
  EXPECT_EQ(out, "saves: none\n");
  EXPECT_EQ(rig->board->mie->eeprom.image[0], 0xFF);
}

// An EEPROM image of two settings copies with valid check values.
std::vector<uint8_t> mie_settings(uint8_t link) {
  // Two copies of 64 bytes: the link setting at byte 9, and at 62 and 63 the check over the 62
  // bytes before it. For the second copy that means bytes 73, 126 and 127.
  std::vector<uint8_t> image(128, 0);
  for (int copy : {0, 64}) {
    image[copy + 9] = link;
    // Taken after the link byte is in place, since the check covers it.
    const uint16_t check = settings_check(&image[copy], 62);
    image[copy + 62] = uint8_t(check);
    image[copy + 63] = uint8_t(check >> 8);
  }
  return image;
}

// A game made for linking, on a board with no link set up, must not come up waiting for partners:
// link bytes 1 and 2 are turned to 0 and the change is told. With 0 there is nothing to change and
// so no message.
TEST(HikaruKept, LinkByteSetBackWithoutALink) {
  for (uint8_t link : {1, 2, 0}) {
    SCOPED_TRACE(int(link));
    auto game = test::test_game(test::sh4_program("idle"));
    game->link.cabinets = 2;
    game->mie_eeprom = mie_settings(link);
    auto rig = make_rig(std::move(game));
    auto [out, err] = captured([&] { rig->board->load_saves(""); });
    const std::string set_back = "network board: none, the cabinet set back to NO LINK\n";
    EXPECT_EQ(out, "saves: none\nmie_eeprom: the settings of a new cabinet\n" + (link ? set_back : std::string()));
    // Compared with a whole image built for link 0, so a change that missed the second copy or
    // left either check value stale fails here.
    EXPECT_EQ(std::vector<uint8_t>(rig->board->mie->eeprom.image, rig->board->mie->eeprom.image + 128),
              mie_settings(0));
  }
  // A game that does not link leaves the byte alone.
  auto game = test::test_game(test::sh4_program("idle"));
  game->mie_eeprom = mie_settings(1);
  auto rig = make_rig(std::move(game));
  captured([&] { rig->board->load_saves(""); });
  EXPECT_EQ(rig->board->mie->eeprom.image[9], 1);
}

// One link setup and what the load must make of it. In these cases cabinet 1 is the master with
// link byte 1, and any other is a slave with link byte 2.
struct LinkCase {
  uint32_t mode;
  // The number asked for. Mode 1 does not follow it: the third case asks for 5 and comes out as
  // cabinet 1.
  int32_t cabinet;
  uint32_t cabinets;
  // Changes just how the seat is told, C instead of 3; the byte stored stays 3.
  bool letter;
  uint8_t setting;    // the link byte afterwards
  uint8_t seat;       // the seat byte afterwards
  const char* out;    // after the new-cabinet line
  const char* err;
};

TEST(HikaruKept, CabinetOfTheLinkAndItsSeatInTheMieEeprom) {
  // The last case asks for the third cabinet of a game that links two. The link byte still becomes
  // that of a slave, but the seat byte stays 0 and the refusal goes to stderr.
  const LinkCase cases[] = {
      {2, 1, 2, false, 1, 1, "network board: cabinet 1 of the link, the master\nnetwork board: seat 1\n", ""},
      {2, 3, 4, true, 2, 3, "network board: cabinet 3 of the link, the slave\nnetwork board: seat C\n", ""},
      {1, 5, 2, false, 1, 1, "network board: cabinet 1 of the link, the master\nnetwork board: seat 1\n", ""},
      {2, 3, 2, false, 2, 0, "network board: cabinet 3 of the link, the slave\n",
       "ERROR: network board: Hikaru test links 2 cabinets at most: cabinet 3 keeps the seat it had\n"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.out);
    auto game = test::test_game(test::sh4_program("idle"));
    game->link.cabinets = c.cabinets;
    game->link.seat_in = GameLink::Mie;
    // The seat takes all 8 bits of byte 0x14 in each copy. With seat_first at 1, cabinet 3 is
    // stored as 3.
    game->link.seat_byte = 0x14;
    game->link.seat_shift = 0;
    game->link.seat_bits = 8;
    game->link.seat_first = 1;
    game->link.seat_letter = c.letter;
    game->mie_eeprom = mie_settings(0);
    auto rig = make_rig(std::move(game));
    // The link settings must be in place before load_saves(), which is what writes the link byte
    // and the seat.
    rig->board->link_settings.mode = c.mode;
    rig->board->link_settings.cabinet = c.cabinet;
    auto [out, err] = captured([&] { rig->board->load_saves(""); });
    EXPECT_EQ(out, std::string("saves: none\nmie_eeprom: the settings of a new cabinet\n") + c.out);
    EXPECT_EQ(err, c.err);
    const uint8_t* image = rig->board->mie->eeprom.image;
    // Both copies need the same setting and seat with a fitting check, so neither may be skipped.
    for (int copy : {0, 64}) {
      EXPECT_EQ(image[copy + 9], c.setting);
      EXPECT_EQ(image[copy + 0x14], c.seat);
      EXPECT_EQ(le16(image + copy + 62), settings_check(image + copy, 62));
    }
    EXPECT_FALSE(rig->board->seat_pending);
  }
}

TEST(HikaruSeat, EepromFieldEdges) {
  // 62 zero bytes check as 0x4291, 62 bytes of 0xFF as 0x489F.
  uint8_t image[128] = {};
  // Writing the value already there still succeeds and still renews the check values, which were 0
  // before the call.
  EXPECT_TRUE(set_eeprom_field(image, 5, 0, 8, 0));
  for (int copy : {0, 64}) EXPECT_EQ(le16(image + copy + 62), 0x4291);
  std::memset(image, 0xFF, sizeof image);
  // Byte 61 is the last one a field may use, and shift 4 with 4 bits ends exactly at bit 7: the
  // far corner of the allowed range.
  EXPECT_TRUE(set_eeprom_field(image, 61, 4, 4, 0xF));
  for (int copy : {0, 64}) EXPECT_EQ(le16(image + copy + 62), 0x489F);

  std::memset(image, 0, sizeof image);
  // The value is cut to the field's width: 0xFF in 3 bits is 7, and 7 << 2 is 0x1C. Byte 67 is
  // byte 3 of the second copy.
  EXPECT_TRUE(set_eeprom_field(image, 3, 2, 3, 0xFF));  // bits 2-4 only
  EXPECT_EQ(image[3], 0x1C);
  EXPECT_EQ(image[67], 0x1C);
  // Clears bit 3 alone: 0x1C without 0x08 is 0x14, so the neighbouring bits of a byte shared with
  // other settings survive.
  EXPECT_TRUE(set_eeprom_field(image, 3, 3, 1, 0));
  EXPECT_EQ(image[3], 0x14);
  EXPECT_EQ(image[67], 0x14);

  uint8_t before[128];
  std::memcpy(before, image, sizeof image);
  // Refused in turn: byte 62, which belongs to the check; bits 6 to 8, past the end of the byte; a
  // field without bits; a start at bit 8; and an offset of 2^40, which would pass as byte 0 if it
  // were narrowed to 32 bits before the range test. None may touch the image.
  EXPECT_FALSE(set_eeprom_field(image, 62, 0, 8, 1));
  EXPECT_FALSE(set_eeprom_field(image, 0, 6, 3, 1));
  EXPECT_FALSE(set_eeprom_field(image, 0, 0, 0, 1));
  EXPECT_FALSE(set_eeprom_field(image, 0, 8, 1, 1));
  EXPECT_FALSE(set_eeprom_field(image, uint64_t(1) << 40, 0, 8, 1));
  EXPECT_EQ(std::memcmp(before, image, sizeof image), 0);
}

// A backup RAM settings table of n bytes, both copies alike, its check right.
void backup_table(std::vector<uint8_t>& bram, uint32_t n) {
  // The table starts at 0x400 with its second copy directly behind it, at 0x400 + n. The header
  // before it holds the check at 0x3FC and the length at 0x3FE, both low byte first. The check
  // covers n bytes, the first copy alone.
  for (uint32_t i = 0; i < n; i++) bram[0x400 + i] = bram[0x400 + n + i] = uint8_t(i * 13 + 5);
  bram[0x3FE] = uint8_t(n);
  bram[0x3FF] = uint8_t(n >> 8);
  const uint16_t check = settings_check(&bram[0x400], n);
  bram[0x3FC] = uint8_t(check);
  bram[0x3FD] = uint8_t(check >> 8);
}

// A rig for cabinet 3 of a game that links four and keeps its seat in backup RAM, at the given
// byte and bits of the settings table. Nothing is written yet: the caller makes the table and then
// calls load_saves(), write_seat() or check_seat().
std::unique_ptr<Rig> backup_seat_rig(uint32_t byte, uint32_t shift, uint32_t bits) {
  auto game = test::test_game(test::sh4_program("idle"));
  game->link.cabinets = 4;
  game->link.seat_in = GameLink::Backup;
  game->link.seat_byte = byte;
  game->link.seat_shift = shift;
  game->link.seat_bits = bits;
  game->link.seat_first = 1;
  auto rig = make_rig(std::move(game));
  rig->board->link_settings.mode = 2;
  rig->board->link_settings.cabinet = 3;
  return rig;
}

TEST(HikaruSeat, BackupRamTable) {
  // A field inside a byte, bits 2 to 5, so that the test also shows the other bits being kept.
  auto rig = backup_seat_rig(0x14E3, 2, 4);
  Hikaru& b = *rig->board;
  backup_table(b.bram, 0x1500);
  std::vector<uint8_t> expected = b.bram;
  const uint8_t old = expected[0x18E3];
  // Byte 0x14E3 lies at 0x400 + 0x14E3 = 0x18E3, and in the second copy 0x1500 further on, at
  // 0x2DE3. The mask 0x3C covers bits 2 to 5, and seat 3 goes in as 3 << 2 = 0x0C.
  expected[0x18E3] = expected[0x2DE3] = uint8_t((old & ~0x3C) | 3 << 2);
  auto [out, err] = captured([&] { EXPECT_TRUE(b.write_seat()); });
  EXPECT_EQ(out, "network board: seat 3\n");
  const uint16_t check = settings_check(&expected[0x400], 0x1500);
  expected[0x3FC] = uint8_t(check);
  expected[0x3FD] = uint8_t(check >> 8);
  // The whole backup RAM is compared, so a write outside the two seat bytes and the check fails
  // too.
  EXPECT_TRUE(b.bram == expected);

  // Tables that cannot take the seat are left as they are.
  struct Broken {
    const char* what;
    uint32_t byte, shift, bits;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  // One defect per case. The length 0x8000 is too long because two copies of it alone fill 64 KiB,
  // and they start at 0x400. Byte 0x1500 is the first past a table of that length, and shift 5
  // with 4 bits would reach bit 8.
  const Broken broken[] = {
      {"length 0", 0x10, 0, 8, [](auto& r) { r[0x3FE] = r[0x3FF] = 0; }},
      {"too long", 0x10, 0, 8, [](auto& r) { r[0x3FE] = 0x00; r[0x3FF] = 0x80; }},
      {"check", 0x10, 0, 8, [](auto& r) { r[0x3FC] ^= 1; }},
      {"byte past the table", 0x1500, 0, 8, [](auto&) {}},
      {"no bits", 0x10, 0, 0, [](auto&) {}},
      {"past bit 7", 0x10, 5, 4, [](auto&) {}},
  };
  auto r = backup_seat_rig(0, 0, 8);
  for (const Broken& c : broken) {
    SCOPED_TRACE(c.what);
    r->game->link.seat_byte = c.byte;
    r->game->link.seat_shift = c.shift;
    r->game->link.seat_bits = c.bits;
    // Built afresh each time, because the case before left its damage in the same backup RAM.
    backup_table(r->board->bram, 0x1500);
    c.spoil(r->board->bram);
    const std::vector<uint8_t> before = r->board->bram;
    auto [o, e] = captured([&] { EXPECT_FALSE(r->board->write_seat()); });
    EXPECT_EQ(o, "");
    EXPECT_TRUE(r->board->bram == before);
  }
}

// Covers a seat that cannot be written at load because the game has not made its table yet: it
// stays pending, is tried again at the end of a frame, and once written asks for a restart so that
// the game reads it.
TEST(HikaruSeat, WaitsForTheGamesTableThenAsksForARestart) {
  EnvScope mie("VESK_MIE_EEPROM", nullptr);
  {
    // With no folder the seat would be lost at exit, so the board reports it and does not wait for
    // the table.
    auto rig = backup_seat_rig(0x10, 0, 8);
    auto [out, err] = captured([&] { rig->board->load_saves(""); });
    EXPECT_EQ(out, "saves: none\nnetwork board: cabinet 3 of the link, the slave\n");
    EXPECT_EQ(err, "ERROR: network board: no save folder to keep the seat of cabinet 3 in\n");
    EXPECT_FALSE(rig->board->seat_pending);
  }
  TempFolder folder;
  auto rig = backup_seat_rig(0x10, 0, 8);
  Hikaru& b = *rig->board;
  auto [out, err] = captured([&] { b.load_saves(folder.path.string()); });
  EXPECT_NE(out.find("network board: the seat waits for the settings the game makes at its first power-on\n"),
            std::string::npos);
  EXPECT_TRUE(b.seat_pending);

  // A table whose two copies differ is not taken yet.
  backup_table(b.bram, 0x40);
  // Byte 7 of the second copy. The check covers the first copy alone and still fits, so it is the
  // comparison of the two copies that must hold the seat back, as when the game is halfway through
  // writing them.
  b.bram[0x400 + 0x40 + 7] ^= 0xFF;
  std::tie(out, err) = captured([&] { b.check_seat(); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(b.seat_pending);
  EXPECT_FALSE(b.restart_asked());

  backup_table(b.bram, 0x40);
  // This time through a whole frame instead of a direct call, which shows that the board itself
  // calls the seat check while it runs.
  std::tie(out, err) = captured([&] { rig->frames(1); });
  EXPECT_EQ(out, "network board: seat 3\nnetwork board: the cabinet in its seat, switched off and on\n");
  EXPECT_FALSE(b.seat_pending);
  EXPECT_TRUE(b.restart_asked());
  // Byte 0x10 of each copy: 0x400 + 0x10, and 0x40 further on for a table of that length.
  EXPECT_EQ(b.bram[0x410], 3);
  EXPECT_EQ(b.bram[0x450], 3);
}

// Runs f in the folder, back to the old one afterwards.
template <class F>
void in_folder(const std::filesystem::path& folder, F&& f) {
  // The dumps go to the working folder, which belongs to the whole process: it has to be put back
  // before the temporary folder is removed and other tests run.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  f();
  std::filesystem::current_path(old);
}

TEST(HikaruKept, SaveFilesKeepsAndDumps) {
  EnvScope mie("VESK_MIE_EEPROM", nullptr);
  TempFolder saves, work;
  auto game = test::test_game(test::sh4_program("idle"));
  // The dump files take this name as their prefix.
  game->name = "airtrix";
  auto rig = make_rig(std::move(game));
  Hikaru& b = *rig->board;
  // Loading from the empty folder sets the path the later save goes to. It has to come before the
  // memories are filled, as a load may change them.
  captured([&] { b.load_saves(saves.path.string()); });
  b.bram = pattern(65536, 0x21);
  const auto main = pattern(128, 0x31), rombd = pattern(132, 0x41), mie_image = pattern(128, 0x51);
  std::memcpy(b.main_eeprom.image, main.data(), 128);
  std::memcpy(b.rom_board.eeprom.image, rombd.data(), 132);
  std::memcpy(b.mie->eeprom.image, mie_image.data(), 128);
  // An older file is replaced whole.
  test::put_file(saves / "nvram", std::vector<uint8_t>(70000, 1));
  {
    EnvScope dumps("VESK_DUMPS", "1");
    in_folder(work.path, [&] { b.save_files(); });
  }
  EXPECT_EQ(test::slurp(saves / "main_eeprom"), main);
  EXPECT_EQ(test::slurp(saves / "rombd_eeprom"), rombd);
  EXPECT_TRUE(file_bytes(saves / "nvram") == b.bram);
  EXPECT_EQ(test::slurp(saves / "mie_eeprom"), mie_image);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(saves.path)) {
    (void)e;
    files++;
  }
  EXPECT_EQ(files, 4u);  // nothing ".new" left behind

  // Pairs each dump name with the board memory it must match. The vector pointers avoid copying
  // the large memories.
  const std::pair<const char*, const std::vector<uint8_t>*> dumps[] = {
      {"ram-m", &b.ram_m},     {"ram-s", &b.ram_s}, {"cmdram", &b.cmdram}, {"texram-0", &b.texram0},
      {"texram-1", &b.texram1}, {"fb", &b.fb},       {"aica-m", &b.aica_m}, {"aica-s", &b.aica_s},
      {"bram", &b.bram},       {"mie", &b.mie_ram}};
  files = 0;
  for (const auto& e : std::filesystem::directory_iterator(work.path)) {
    (void)e;
    files++;
  }
  // Counted apart from the loop below, which would not notice an extra file.
  EXPECT_EQ(files, 10u);
  for (const auto& [name, memory] : dumps) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(file_bytes(work / (std::string("airtrix-") + name + ".bin")) == *memory);
  }
  EXPECT_TRUE(file_bytes(work / "airtrix-bram.bin") == file_bytes(saves / "nvram"));

  // Without VESK_DUMPS nothing lands in the working folder; VESK_MIE_EEPROM takes the MIE's file.
  TempFolder work2, other;
  {
    // The value 0 switches the dumps off just as a missing variable does. The MIE's path now comes
    // from its variable although the save folder is still set.
    EnvScope dumps("VESK_DUMPS", "0"), m("VESK_MIE_EEPROM", (other / "mie.bin").c_str());
    in_folder(work2.path, [&] { b.save_files(); });
  }
  EXPECT_TRUE(std::filesystem::is_empty(work2.path));
  EXPECT_EQ(test::slurp(other / "mie.bin"), mie_image);

  // The next load starts with what this one kept.
  auto next = make_rig();
  captured([&] { next->board->load_saves(saves.path.string()); });
  EXPECT_TRUE(next->board->bram == b.bram);
  EXPECT_EQ(std::memcmp(next->board->main_eeprom.image, main.data(), 128), 0);
  EXPECT_EQ(std::memcmp(next->board->rom_board.eeprom.image, rombd.data(), 132), 0);
  EXPECT_EQ(std::memcmp(next->board->mie->eeprom.image, mie_image.data(), 128), 0);
}

TEST(HikaruKept, ClockFile) {
  TempFolder folder;
  const std::string path = folder / "clock";
  // The file holds the cabinet clock's distance from the host's in seconds, as text. Minus 3600
  // puts the cabinet an hour behind.
  test::put_file(path, {'-', '3', '6', '0', '0', '\n'});
  EnvScope clock("VESK_CLOCK_FILE", path.c_str());
  auto rig = make_rig();
  Hikaru& b = *rig->board;
  const uint32_t before = host_clock_seconds();
  auto [out, err] = captured([&] { b.reset(); });
  const uint32_t after = host_clock_seconds();
  EXPECT_NE(out.find("AICA: clock file '" + path + "': -3600 s ahead of the host\n"), std::string::npos);
  // An hour behind the host's time, read before and after the reset.
  EXPECT_LE(int32_t(before - b.sound_boards[0]->aica.clock), 3601);
  EXPECT_GE(int32_t(after - b.sound_boards[0]->aica.clock), 3599);
  // The option board runs on the host's time.
  EXPECT_LE(int32_t(before - b.sound_boards[1]->aica.clock), 1);
  EXPECT_GE(int32_t(after - b.sound_boards[1]->aica.clock), -1);

  // The SH-4 sets the clock an hour ahead of the host: the file follows at
  // the frame's end.
  const uint32_t ahead = host_clock_seconds() + 3600;
  // The clock is set in two 16-bit halves, the high one at 00710000 and the low one at 00710004,
  // with a 1 written to 00710008 ahead of each.
  b.write_aica(0, 0x00710008, 4, 1);
  b.write_aica(0, 0x00710000, 4, ahead >> 16);
  b.write_aica(0, 0x00710008, 4, 1);
  b.write_aica(0, 0x00710004, 4, ahead & 0xFFFF);
  // Still the old text: a register write alone does not touch the file, which is what keeps a
  // half-set clock from being stored between the two writes.
  EXPECT_EQ(test::slurp(path), std::vector<uint8_t>({'-', '3', '6', '0', '0', '\n'}));
  captured([&] { rig->frames(1); });
  const auto text = test::slurp(path);
  const int kept = std::atoi(std::string(text.begin(), text.end()).c_str());
  // The offset is worked out against the host clock at a later moment than `ahead`, so it may be
  // off by a second.
  EXPECT_GE(kept, 3599);
  EXPECT_LE(kept, 3601);
  EXPECT_EQ(text.back(), '\n');

  // A file without a number, or with one that is no 32-bit offset, is told as
  // such and leaves the host's time, as a missing file does.
  const std::string no_number = "ERROR: AICA: clock file '" + path + "' holds no number: the time of the host\n";
  const std::string out_of_range =
      "ERROR: AICA: clock file '" + path + "' holds a number out of range: the time of the host\n";
  // The range cases sit one past either end of int32_t, 2147483647 and -2147483648, plus one too
  // long even for 64 bits. The last case has a minus sign without digits, which is no number.
  const struct {
    const char* text;
    const std::string& told;
  } refused[] = {{"99999999999999999999\n", out_of_range},
                 {"2147483648\n", out_of_range},
                 {"-2147483649\n", out_of_range},
                 {"", no_number},
                 {"abc\n", no_number},
                 {" \n-\n", no_number}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    test::put_file(path, std::vector<uint8_t>(c.text, c.text + std::strlen(c.text)));
    // Zero is far from the host's time, so the checks below fail if the reset leaves the clock as
    // it was.
    b.sound_boards[0]->aica.clock = 0;
    const uint32_t before = host_clock_seconds();
    std::tie(out, err) = captured([&] { b.reset(); });
    const uint32_t after = host_clock_seconds();
    EXPECT_EQ(err, c.told);
    EXPECT_EQ(out.find("AICA: clock file"), std::string::npos);
    EXPECT_LE(int32_t(before - b.sound_boards[0]->aica.clock), 1);
    EXPECT_GE(int32_t(after - b.sound_boards[0]->aica.clock), -1);
  }
  // The ends of the range are offsets.
  test::put_file(path, {'-', '2', '1', '4', '7', '4', '8', '3', '6', '4', '8', '\n'});
  // The lowest 32-bit value is accepted, which fixes the boundary right beside the refused
  // -2147483649.
  std::tie(out, err) = captured([&] { b.reset(); });
  EXPECT_NE(out.find("AICA: clock file '" + path + "': -2147483648 s ahead of the host\n"), std::string::npos);
  EXPECT_EQ(err, "");
  // No file: the host's time.
  std::filesystem::remove(path);
  // A missing file is normal for a new cabinet: it is told on stdout, and stderr stays empty.
  std::tie(out, err) = captured([&] { b.reset(); });
  EXPECT_NE(out.find("AICA: clock file '" + path + "' not found: the time of the host\n"), std::string::npos);
  EXPECT_EQ(err, "");
}

// The files moved into place in a folder (write_file's renames), by name.
class RenameWatch {
 public:
  // Non-blocking, so that the reads in count() end when the queue is empty instead of waiting for
  // the next event. IN_MOVED_TO reports arrivals by rename, so writes to a temporary file in the
  // folder are not counted.
  explicit RenameWatch(const std::string& folder) : fd(inotify_init1(IN_NONBLOCK)) {
    if (fd >= 0) inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO);
  }
  ~RenameWatch() {
    if (fd >= 0) close(fd);
  }
  // The renames onto `name` since the last call; -1 when events were lost.
  int count(const std::string& name) {
    int n = 0;
    // The events are read in place through a cast, which needs the buffer aligned for
    // inotify_event.
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The kernel dropped events, so any count would be too low; -1 makes the caller's
        // comparison fail.
        if (event->mask & IN_Q_OVERFLOW) return -1;
        // The name field is there just when len is not 0. It ends in null bytes, so it compares as
        // a C string in spite of its padding.
        if (event->len && name == event->name) n++;
        // Events vary in size: the fixed part is followed by len bytes of name, padding included.
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return n;
  }
  // Public so that a test can make sure the watch was opened: with a negative fd, count() would
  // report 0 renames as if nothing had happened.
  const int fd;
};

TEST(HikaruKept, ClockSetInALoopIsKeptOnceAFrame) {
  TempFolder folder;
  const std::string path = folder / "clock";
  EnvScope clock("VESK_CLOCK_FILE", path.c_str());
  auto rig = make_rig(test::test_game(test::sh4_program("clock_loop")));
  // Opened after the board is built and before the frame runs, so the count starts at zero for
  // that frame.
  RenameWatch watch(folder.path.string());
  ASSERT_GE(watch.fd, 0);
  // The host clock read around the frame, so a slow machine cannot move the kept value out of reach.
  const int64_t before = host_clock_seconds();
  captured([&] { rig->frames(1); });
  const int64_t after = host_clock_seconds();
  // All 100,000 writes in the one frame, and one file at its end.
  ASSERT_EQ(rig->ram_m32(0x100), 1u);
  // Proof of a single write at the frame's end: the rename is counted, which the file's contents
  // could not show. Reading the events also empties the queue for the second count below.
  EXPECT_EQ(watch.count("clock"), 1);
  EXPECT_EQ(rig->board->sound_boards[0]->aica.clock, 0x0C000001u);
  const auto text = test::slurp(path);
  const int64_t kept = std::strtoll(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
  // The later the host clock was read, the smaller the offset, so `after` gives the lower bound
  // and `before` the upper. The difference is taken in 32 bits and read as signed, as the file's
  // offset is, then widened so that the second of slack cannot overflow.
  EXPECT_GE(kept, int64_t(int32_t(0x0C000001u - uint32_t(after))) - 1);
  EXPECT_LE(kept, int64_t(int32_t(0x0C000001u - uint32_t(before))) + 1);

  // Frames without a clock write leave the file alone; unload keeps nothing new.
  captured([&] { rig->frames(2); });
  captured([&] { rig->board->save_files(); });
  EXPECT_EQ(watch.count("clock"), 0);
}

}  // namespace
}  // namespace vesk
