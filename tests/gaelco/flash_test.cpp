// The Ref010131's program flash command machine, the Ref020419's NAND chips
// and the kept image that carries their changes from one run to the next.
#include "gaelco/flash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "gaelco/gaelco_test_util.h"

namespace vesk {
namespace {

// The flash is 4 MiB, which the tests treat as 64 sectors of 65,536 bytes. Sector 63 is therefore
// the last, and its final byte is offset 0x3FFFFF.
constexpr uint32_t flash_bytes = 4u << 20;

// Starts from all 0xFF, the erased state. Programming can only clear bits, so this is the one fill
// from which any byte value can be programmed.
ProgramFlash blank_flash() {
  ProgramFlash f;
  f.bytes.assign(flash_bytes, 0xFF);
  return f;
}

// One byte written to the flash, given as its full offset. The low 16 bits of the offset double as
// the address compared during an unlock, so 0x5555 and 0x35555 unlock alike.
struct FlashWrite {
  uint32_t offset;
  uint8_t byte;
};

// The low address is what the machine compares; the tests write at offsets
// whose low 16 bits are the unlock addresses.
void run(ProgramFlash& f, std::initializer_list<FlashWrite> writes) {
  for (const FlashWrite& w : writes) f.write(w.offset, w.offset & 0xFFFF, w.byte);
}

// Each case plays a list of writes into a fresh flash and then looks at one byte, its sector's
// modified mark and the command state.
TEST(ProgramFlash, CommandSequences) {
  struct Case {
    const char* name;
    std::vector<FlashWrite> writes;
    uint32_t probe;
    uint8_t expected;
    // Whether the probed byte's sector counts as modified, which can be true while the probed byte
    // itself is unchanged. In "one data write only" the write at 0x10 marks sector 0, though 0x11
    // still reads 0xFF.
    bool modified;
  };
  // A program cycle is AA, 55, A0 and then one data byte, which is combined with what is already
  // there. Programming 0x0F and then 0xF3 at the same offset leaves 0x0F & 0xF3 = 0x03.
  const Case cases[] = {
      {"program", {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x123456, 0x3C}}, 0x123456, 0x3C, true},
      {"wrong unlock address", {{0x5554, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x123456, 0x3C}}, 0x123456, 0xFF,
       false},
      {"F0 mid unlock", {{0x5555, 0xAA}, {0xAAAA, 0xF0}, {0x5555, 0xA0}, {0x123456, 0x3C}}, 0x123456, 0xFF, false},
      {"F0 after 55", {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xF0}, {0x123456, 0x3C}}, 0x123456, 0xFF, false},
      // In the program cycle the byte is data: 0xF0 is programmed.
      {"F0 as data", {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x200001, 0xF0}}, 0x200001, 0xF0, true},
      {"programming only clears bits",
       {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x10, 0x0F},
        {0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x10, 0xF3}},
       0x10, 0x03, true},
      {"one data write only", {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x10, 0x00}, {0x11, 0x00}}, 0x11,
       0xFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFlash f = blank_flash();
    for (const FlashWrite& w : c.writes) f.write(w.offset, w.offset & 0xFFFF, w.byte);
    EXPECT_EQ(f.bytes[c.probe], c.expected);
    EXPECT_EQ(f.modified_sectors.count(int(c.probe / 65536)), c.modified ? 1u : 0u);
    // Completed, broken and cancelled sequences must all end in the idle state, or the next
    // command would start halfway through an unlock.
    EXPECT_EQ(f.command_state, 0u);
  }
}

TEST(ProgramFlash, TheBusWindowTakesOneByteAWrite) {
  ProgramFlash f = blank_flash();
  // These two addresses lie just below and just above the window, which covers 0x14000000 to
  // 0x143FFFFF. A false return means the write was not taken.
  EXPECT_FALSE(f.write_window(0x13FFFFFF, 0xAA));
  EXPECT_FALSE(f.write_window(0x14400000, 0xAA));
  // The unlock addresses are the bus address's low 16 bits, anywhere in the flash.
  EXPECT_TRUE(f.write_window(0x14035555, 0x12AA));
  EXPECT_TRUE(f.write_window(0x1400AAAA, 0x55));
  EXPECT_TRUE(f.write_window(0x14005555, 0xFFFFFFA0));
  // Only the low byte of a wide value is used: 0x21 lands at the addressed offset, and the
  // neighbouring byte stays 0xFF.
  EXPECT_TRUE(f.write_window(0x143FFFFF, 0x1234567887654321ull));
  EXPECT_EQ(f.bytes[0x3FFFFF], 0x21);
  EXPECT_EQ(f.bytes[0x3FFFFE], 0xFF);
  EXPECT_EQ(f.modified_sectors, std::set<int>{63});
}

TEST(ProgramFlash, SectorEraseFillsOnlyItsSector) {
  ProgramFlash f = blank_flash();
  // Zeroes sectors 2 and 3 directly in memory, which bypasses the command machine and so leaves no
  // modified marks.
  std::fill(f.bytes.begin() + 0x20000, f.bytes.begin() + 0x40000, 0x00);
  // The last write picks the sector by its offset: 0x3ABCD / 65536 = 3, so 0x30000 to 0x3FFFF is
  // filled with 0xFF and sector 2 keeps its zeros.
  run(f, {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0xAAAA, 0x55}, {0x3ABCD, 0x30}});
  EXPECT_EQ(f.bytes[0x2FFFF], 0x00);
  EXPECT_EQ(f.bytes[0x30000], 0xFF);
  EXPECT_EQ(f.bytes[0x3FFFF], 0xFF);
  EXPECT_EQ(f.modified_sectors, std::set<int>{3});
  // An erase set-up broken by F0 erases nothing.
  run(f, {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xF0}, {0xAAAA, 0x55}, {0x2ABCD, 0x30}});
  EXPECT_EQ(f.bytes[0x20000], 0x00);
  EXPECT_EQ(f.modified_sectors, std::set<int>{3});
}

// Loading four empty images pads each chip to full size with 0xFF and leaves no block marked as
// modified.
NandFlash blank_nand() {
  NandFlash n;
  n.load({});
  return n;
}

// Sends address bytes in the order the chip expects. For reads and programs that is the column,
// then the page's low byte, then its high byte; for an erase all three are row bytes.
void address(NandFlash& n, int chip, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) n.write_address(chip, b);
}

TEST(NandFlash, LoadPadsAndCutsAndResets) {
  NandFlash n;
  std::array<std::vector<uint8_t>, 4> images;
  images[0] = {1, 2, 3};
  images[1].assign(NandFlash::image_bytes + 10, 0x11);
  // Puts chip 2 into ID mode first, so that the 0xFF command seen after the load proves that
  // loading resets the chips.
  n.write_command(2, 0x90);
  n.load(std::move(images));
  EXPECT_EQ(n.chip(0).image.size(), NandFlash::image_bytes);
  EXPECT_EQ(n.chip(1).image.size(), NandFlash::image_bytes);
  EXPECT_EQ(n.chip(0).image[2], 3);
  EXPECT_EQ(n.chip(0).image[3], 0xFF);
  EXPECT_EQ(n.chip(3).image[0], 0xFF);
  EXPECT_EQ(n.chip(2).command, 0xFF);
  EXPECT_TRUE(n.modified().empty());
}

TEST(NandFlash, IdStatusAndSequentialReads) {
  NandFlash n = blank_nand();
  // ID: the maker, then the device code on every later read; a new 0x90 again.
  n.write_command(1, 0x90);
  EXPECT_EQ(n.read(1), 0xEC);
  EXPECT_EQ(n.read(1), 0x73);
  EXPECT_EQ(n.read(1), 0x73);
  n.write_command(1, 0x90);
  EXPECT_EQ(n.read(1), 0xEC);

  // D0 without 60 switches to status only.
  n.chip(0).image[0] = 0x12;
  // With no erase set up, D0 leaves the image alone, and the next read returns the status 0xC0
  // instead of the data byte 0x12.
  n.write_command(0, 0xD0);
  EXPECT_EQ(n.chip(0).command, 0x70);
  EXPECT_EQ(n.read(0), 0xC0);
  EXPECT_EQ(n.chip(0).image[0], 0x12);
  EXPECT_TRUE(n.modified().empty());

  // Spare-area reads from column 527 of page 5 go on at column 512 of page 6.
  auto& img = n.chip(2).image;
  // A page takes 528 bytes, 512 of data and 16 spare. Writing through the image reference changes
  // the contents without marking a block as modified.
  img[5 * 528 + 527] = 0xA5;
  img[6 * 528 + 512] = 0x5A;
  // Would be the byte returned if a spare-area read wrongly continued at column 0 of the next
  // page.
  img[6 * 528 + 0] = 0x00;
  n.write_command(2, 0x50);
  // Command 0x50 adds 512 to the column, so column 15 on page 5 gives 512 + 15 = 527, the page's
  // last byte.
  address(n, 2, {15, 5, 0});
  EXPECT_EQ(n.chip(2).position, 5u * 528 + 527);
  EXPECT_EQ(n.read(2), 0xA5);
  EXPECT_EQ(n.chip(2).position, 6u * 528 + 512);
  EXPECT_EQ(n.read(2), 0x5A);

  // Read area 1 starts 256 bytes in; a page's end goes on at the next page's column 0.
  img[7 * 528 + 256 + 3] = 0x77;
  img[8 * 528] = 0x88;
  n.write_command(2, 0x01);
  address(n, 2, {3, 7, 0});
  EXPECT_EQ(n.read(2), 0x77);
  n.write_command(2, 0x00);
  address(n, 2, {255, 7, 0});
  // A single column byte reaches no further than 255 here, so the position is moved by hand to the
  // last column of page 7.
  n.chip(2).position = 7 * 528 + 527;
  img[7 * 528 + 527] = 0x44;
  EXPECT_EQ(n.read(2), 0x44);
  EXPECT_EQ(n.read(2), 0x88);
  // The last page wraps to the first.
  n.chip(2).position = NandFlash::image_bytes - 1;
  n.read(2);
  EXPECT_EQ(n.chip(2).position, 0u);
}

// Programs two bytes and erases a block on different chips, checking that each change is confined
// to its target and recorded as a pair of chip and block.
TEST(NandFlash, ProgramAndErase) {
  NandFlash n = blank_nand();
  n.write_command(3, 0x80);
  address(n, 3, {10, 0x40, 0x00});  // page 0x40: block 2
  // The position advances with each data byte, so the two values land in columns 10 and 11 of page
  // 0x40.
  n.write_data(3, 0x0F);
  n.write_data(3, 0xF0);
  n.write_command(3, 0x10);
  // After the closing 0x10 the chip answers reads with its status rather than with array data.
  EXPECT_EQ(n.read(3), 0xC0);
  EXPECT_EQ(n.chip(3).image[0x40 * 528 + 10], 0x0F);
  EXPECT_EQ(n.chip(3).image[0x40 * 528 + 11], 0xF0);
  EXPECT_EQ(n.modified(), (std::set<std::pair<int, int>>{{3, 2}}));
  // Data outside a program command programs nothing.
  n.write_data(3, 0x00);
  EXPECT_EQ(n.chip(3).image[0x40 * 528 + 12], 0xFF);

  // Erase: three row bytes after 60, then D0.
  n.chip(1).image[5 * NandFlash::block_bytes + 100] = 0x00;
  n.chip(1).image[6 * NandFlash::block_bytes] = 0x00;
  n.write_command(1, 0x60);
  // The row is page 5 * 32 + 7 = 167. With 32 pages to a block, 167 / 32 = 5, so the page within
  // the block does not matter.
  address(n, 1, {5 * 32 + 7, 0, 0});
  n.write_command(1, 0xD0);
  EXPECT_EQ(n.chip(1).image[5 * NandFlash::block_bytes + 100], 0xFF);
  EXPECT_EQ(n.chip(1).image[6 * NandFlash::block_bytes], 0x00);
  EXPECT_EQ(n.read(1), 0xC0);
  // The set is ordered by chip and then block. It still holds the earlier program on chip 3 and
  // gains only the erased block, not the bytes set by hand.
  EXPECT_EQ(n.modified(), (std::set<std::pair<int, int>>{{1, 5}, {3, 2}}));
}

// After the final byte is programmed the position is one past the image. Reads there must return
// 0xFF and stay put, since indexing the image would run off its end. An ordinary read of the last
// byte wraps to 0 instead.
TEST(NandFlash, ReadAfterTheLastProgrammedByteStaysOnTheImage) {
  NandFlash n = blank_nand();
  // The last page's last byte: where a program running through the page ends.
  n.write_command(0, 0x80);
  address(n, 0, {255, 0xFF, 0x7F});
  // The address bytes select column 255 of page 0x7FFF, the last page, so the position is set by
  // hand to reach its final byte.
  n.chip(0).position = NandFlash::image_bytes - 1;
  n.write_data(0, 0x12);
  EXPECT_EQ(n.chip(0).position, NandFlash::image_bytes);
  n.write_data(0, 0x00);  // past the end: nothing
  EXPECT_EQ(n.chip(0).position, NandFlash::image_bytes);
  n.write_command(0, 0x00);  // a read command, no new address
  EXPECT_EQ(n.read(0), 0xFF);
  EXPECT_EQ(n.read(0), 0xFF);
  EXPECT_EQ(n.chip(0).position, NandFlash::image_bytes);
  EXPECT_EQ(n.chip(0).image.back(), 0x12);
}

// Builds one kept record: a signed 32-bit kind, a 32-bit index and the contents. Kind -1 is a
// program flash sector; 0 to 3 is a NAND chip, whose index is a block.
std::vector<uint8_t> record(int32_t first, uint32_t second, size_t length, uint8_t fill) {
  std::vector<uint8_t> r(8 + length, fill);
  std::memcpy(r.data(), &first, 4);
  std::memcpy(r.data() + 4, &second, 4);
  return r;
}

// Joins records behind the 8-byte magic. With no records the result is the magic alone, which is a
// valid image without changes.
std::vector<uint8_t> kept(std::initializer_list<std::vector<uint8_t>> records) {
  std::vector<uint8_t> out = {'V', 'E', 'S', 'K', 'A', 'T', 'V', '1'};
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(KeptImage, FlashSectorsGoAndComeBack) {
  ProgramFlash f = blank_flash();
  NandFlash n = blank_nand();
  EXPECT_EQ(build_kept_image(f, n).size(), 8u);
  // Sector 63 is programmed before sector 1, so that the order of the records can be told apart
  // from the order of the writes.
  run(f, {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x3F0001, 0x12}});
  run(f, {{0x5555, 0xAA}, {0xAAAA, 0x55}, {0x5555, 0xA0}, {0x010002, 0x34}});
  const std::vector<uint8_t> image = build_kept_image(f, n);
  // Whole sectors are kept, not single bytes: two records of 8 + 65,536 bytes after the magic make
  // 131,096 bytes.
  ASSERT_EQ(image.size(), 8u + 2 * (8 + 65536));
  int32_t first, second;
  std::memcpy(&first, image.data() + 8, 4);
  std::memcpy(&second, image.data() + 12, 4);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(second, 1);  // ascending

  ProgramFlash g = blank_flash();
  NandFlash m = blank_nand();
  ASSERT_TRUE(parse_kept_image(g, m, image.data(), image.size()));
  EXPECT_EQ(g.bytes, f.bytes);
  // The modified marks come back with the contents, so an image built after loading would carry
  // the same sectors on to the next run.
  EXPECT_EQ(g.modified_sectors, f.modified_sectors);
  EXPECT_TRUE(m.modified().empty());
}

TEST(KeptImage, NandBlocksGoAndComeBack) {
  ProgramFlash f;  // Ref020419: no program flash
  NandFlash n = blank_nand();
  n.write_command(2, 0x80);
  address(n, 2, {1, 0x20, 0x01});  // page 0x120: block 9
  // The byte reaches the image and marks its block as soon as it is written; no closing 0x10 is
  // sent here, yet the block is kept.
  n.write_data(2, 0x5A);
  n.write_command(0, 0x80);
  address(n, 0, {0, 0, 0});
  n.write_data(0, 0xA5);
  const std::vector<uint8_t> image = build_kept_image(f, n);
  // A NAND record holds a whole block of 32 * 528 = 0x4200 bytes, so one changed byte on each of
  // two chips gives two such records.
  ASSERT_EQ(image.size(), 8u + 2 * (8 + 0x4200));

  ProgramFlash g;
  NandFlash m = blank_nand();
  ASSERT_TRUE(parse_kept_image(g, m, image.data(), image.size()));
  for (int c = 0; c < 4; c++) EXPECT_EQ(m.chip(c).image, n.chip(c).image) << c;
  EXPECT_EQ(m.modified(), n.modified());
}

// A record is accepted only if its kind fits the board, its index is in range and its contents are
// complete.
TEST(KeptImage, RefusesWhatTheBoardDoesNotKeep) {
  struct Case {
    const char* name;
    bool has_flash;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  // The huge sector numbers guard against wrapping. In 32 bits, sector 0xFFFF would start at
  // 0xFFFF0000 and end at 0, which a plain comparison with the flash size would let through.
  const Case cases[] = {
      {"magic alone", true, kept({}), true},
      {"too short", true, {'V', 'E', 'S', 'K'}, false},
      {"other magic", true, {'V', 'E', 'S', 'K', 'A', 'T', 'V', '2'}, false},
      {"sector one byte short", true, kept({record(-1, 0, 65535, 0)}), false},
      {"header cut", true, kept({{1, 2, 3}}), false},
      {"last sector", true, kept({record(-1, 63, 65536, 0)}), true},
      {"sector past the flash", true, kept({record(-1, 64, 65536, 0)}), false},
      {"sector 0xFFFF", true, kept({record(-1, 0xFFFF, 65536, 0)}), false},
      {"sector 0xFFFFFFFF", true, kept({record(-1, 0xFFFFFFFF, 65536, 0)}), false},
      {"NAND record on a flash board", true, kept({record(0, 0, 0x4200, 0)}), false},
      {"sector on a NAND board", false, kept({record(-1, 0, 65536, 0)}), false},
      {"chip 4", false, kept({record(4, 0, 0x4200, 0)}), false},
      {"chip -2", false, kept({record(-2, 0, 0x4200, 0)}), false},
      {"block 1024", false, kept({record(3, 1024, 0x4200, 0)}), false},
      {"block 1023", false, kept({record(3, 1023, 0x4200, 0)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFlash f = c.has_flash ? blank_flash() : ProgramFlash{};
    NandFlash n = blank_nand();
    const std::vector<uint8_t> before = f.bytes;
    const bool ok = parse_kept_image(f, n, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ok, c.accepted);
    // Each refused case has at most one record, so a refusal must leave both memories and their
    // marks untouched.
    if (!ok) {
      EXPECT_EQ(f.bytes, before);
      EXPECT_TRUE(f.modified_sectors.empty());
      EXPECT_TRUE(n.modified().empty());
    }
  }
}

// Records are applied in order as they are read, so a false result does not mean nothing changed:
// sector 2 is loaded before the cut in sector 5's record is found.
TEST(KeptImage, ATruncatedRecordKeepsTheEarlierOnes) {
  ProgramFlash f = blank_flash();
  NandFlash n = blank_nand();
  std::vector<uint8_t> bytes = kept({record(-1, 2, 65536, 0x11), record(-1, 5, 65536, 0x22)});
  bytes.resize(bytes.size() - 1);
  EXPECT_FALSE(parse_kept_image(f, n, bytes.data(), bytes.size()));
  EXPECT_EQ(f.bytes[2 * 65536], 0x11);
  EXPECT_EQ(f.bytes[5 * 65536], 0xFF);
  EXPECT_EQ(f.modified_sectors, std::set<int>{2});
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// A 32-bit access carries one byte for each chip, the lowest byte for chip 0. Data goes through
// 0x14000000, commands through 0x14100000 and addresses through 0x14200000.
TEST(NandPorts, EachLaneIsAChip) {
  NandFlash n = blank_nand();
  uint64_t v = 0;
  EXPECT_FALSE(n.read_port(0x14100000, 4, &v));  // command port: write only
  EXPECT_FALSE(n.read_port(0x14200004, 4, &v));
  EXPECT_FALSE(n.write_port(0x14300000, 4, 0));
  // Program one byte per chip at column 3 of page 1.
  ASSERT_TRUE(n.write_port(0x14100000, 4, 0x80808080));
  ASSERT_TRUE(n.write_port(0x14200003, 4, 0x03030303));  // any address within the port
  n.write_port(0x14200000, 4, 0x01010101);
  n.write_port(0x14200000, 4, 0x00000000);
  // Byte lane c carries 0x11 * (c + 1), so a swapped lane would show up as the wrong value on a
  // chip.
  n.write_port(0x14000000, 4, 0x44332211);
  n.write_port(0x14100000, 4, 0x10101010);
  for (int c = 0; c < 4; c++) EXPECT_EQ(n.chip(c).image[528 + 3], 0x11 * (c + 1)) << c;
  // Read them back; an 8-byte read serves every chip twice.
  n.write_port(0x14100000, 4, 0);
  n.write_port(0x14200000, 4, 0x03030303);
  n.write_port(0x14200000, 4, 0x01010101);
  n.write_port(0x14200000, 4, 0);
  n.chip(0).image[528 + 4] = 0x55;
  ASSERT_TRUE(n.read_port(0x14000000, 8, &v));
  // The low four bytes are column 3 of chips 0 to 3. The high four are column 4, where chip 0
  // holds 0x55 and the others are still erased.
  EXPECT_EQ(v, 0xFFFFFF5544332211ull);
}

// The field is 3 bits wide from bit 2, a mask of 0x1C, so 0xFF becomes 0xE3 and 0x14 becomes 0.
TEST(FlashSeat, ClearsTheFieldInTheFirstValidRecord) {
  const uint32_t byte = 100, shift = 2, bits = 3;
  const size_t s63 = 63u * 65536, s62 = 62u * 65536;
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> records;  // where, the seat byte's value
    size_t patched;  // the record expected to change, or 0 for none
    uint8_t after;
  };
  // The cases fix the search order. At equal offsets sector 63 wins over 62, but a record at a
  // higher offset in sector 62 wins over a lower one in sector 63.
  const Case cases[] = {
      {"top of sector 63", {{s63 + 0xFE00, 0xFF}, {s62 + 0xFE00, 0xFF}}, s63 + 0xFE00, 0xE3},
      {"sector 62 before a lower offset of 63", {{s62 + 0xFE00, 0x1C}, {s63 + 0xFC00, 0xFF}}, s62 + 0xFE00, 0x00},
      {"low record", {{s62 + 0, 0x14}}, s62, 0x00},
      {"seat already 0", {{s63 + 0xFE00, 0xE3}}, 0, 0},
      {"no valid record", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFlash f = blank_flash();
    for (const auto& [at, value] : c.records) test::put_seat_record(f.bytes, at, value, byte);
    const std::vector<uint8_t> before = f.bytes;
    patch_flash_seat(f, byte, shift, bits);
    if (!c.patched) {
      EXPECT_EQ(f.bytes, before);
      EXPECT_TRUE(f.modified_sectors.empty());
      continue;
    }
    EXPECT_EQ(f.bytes[c.patched + byte], c.after);
    ProgramFlash expected = blank_flash();
    expected.bytes = before;
    // Rebuilds the record with the cleared value, so the comparison covers the whole flash and not
    // just the seat byte.
    test::put_seat_record(expected.bytes, c.patched, c.after, byte);
    EXPECT_EQ(f.bytes, expected.bytes);
    EXPECT_EQ(f.modified_sectors, std::set<int>{int(c.patched / 65536)});
  }
  // Fields that cannot be a seat change nothing.
  ProgramFlash f = blank_flash();
  // The record's byte 0 is 0xFF, so clearing even one bit of it would show. The last two calls
  // below describe a field of no bits and one that needs bits 6 to 8, past the end of a byte.
  test::put_seat_record(f.bytes, s63 + 0xFE00, 0xFF, 0);
  const std::vector<uint8_t> before = f.bytes;
  patch_flash_seat(f, 484, 0, 1);
  patch_flash_seat(f, 0, 0, 0);
  patch_flash_seat(f, 0, 6, 3);
  EXPECT_EQ(f.bytes, before);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Gives each test a freshly built NAND file system. Tests that loop over cases call SetUp again,
// so damage or a patch from one case cannot reach the next.
class NandSettings : public ::testing::Test, public test::NandFileSystem {
 public:
  void SetUp() override { build(); }
};

TEST_F(NandSettings, TheOpenSetFindsItsFile) {
  EXPECT_TRUE(check_nand_record(nand_, set_a));
  EXPECT_TRUE(check_nand_record(nand_, set_b));
  EXPECT_EQ(find_nand_file(nand_, set_b, "BK1"), file_b);
  // "BK2" belongs to set A, so a search in set B must not find it.
  EXPECT_EQ(find_nand_file(nand_, set_b, "BK2"), std::nullopt);
  EXPECT_EQ(find_nand_file(nand_, set_b, "BK"), std::nullopt);  // the name ends with its zero
  EXPECT_EQ(read_nand32(nand_, set_b, 0x804), 5u);
}

// Without an expected value the setting is written whatever the record holds. With one, it is
// written only if the field still holds that value: 0x42 becomes 0x10, but 0x99 is left alone.
TEST_F(NandSettings, PatchesTheRecordAndItsSums) {
  struct Case {
    const char* name;
    uint8_t held;                     // the byte before the patch
    uint32_t value;
    std::optional<uint32_t> expected;
    uint8_t after;
  };
  const Case cases[] = {
      {"chosen cabinet", 0x42, 0x07, std::nullopt, 0x07},
      {"chosen cabinet over a foreign value", 0x99, 0x07, std::nullopt, 0x07},
      {"other cabinet still holding its value", 0x42, 0x10, 0x42u, 0x10},
      {"other cabinet's foreign value", 0x99, 0x10, 0x42u, 0x99},
      {"value already there", 0x07, 0x07, std::nullopt, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    make_record(file_b, c.held);
    const std::vector<uint8_t> before = nand_.chip(1).image;
    patch_nand_setting(nand_, 101, 0, 8, c.value, c.expected);
    EXPECT_EQ(at(file_b, record_at + 101), c.after);
    // Covers both the refused patch and the value that was already there. Neither may mark a
    // block, or an unchanged block would be kept.
    if (c.after == c.held) {
      EXPECT_EQ(nand_.chip(1).image, before);
      EXPECT_TRUE(nand_.modified().empty());
      continue;
    }
    // Takes the sum the patch left behind, then has the fixture compute it afresh; equal values
    // show that the patch updated it correctly.
    const uint16_t sum = get16(file_b, record_at + 644);
    seal_record(file_b);
    EXPECT_EQ(get16(file_b, record_at + 644), sum);
    // The file has a block on each of the four chips, at a different block number on each, and all
    // four are marked.
    EXPECT_EQ(nand_.modified(), (std::set<std::pair<int, int>>{{0, 30}, {1, 31}, {2, 32}, {3, 33}}));
  }
}

TEST_F(NandSettings, ABrokenSetFallsBackToTheOther) {
  at(set_b, 3000) ^= 1;  // B's sum no longer holds: A and its "BK2" are used
  // Writes 3 into the upper four bits only, so 0x42 becomes 0x32 and the lower digit is kept.
  patch_nand_setting(nand_, 101, 4, 4, 0x3, std::nullopt);
  EXPECT_EQ(at(file_b, record_at + 101), 0x42);
  EXPECT_EQ(at(file_a, record_at + 101), 0x32);
  EXPECT_EQ(nand_.modified().count({0, 40}), 1u);
}

// Each case damages one thing that the search depends on, and the patch must then change nothing
// rather than write to a doubtful place.
TEST_F(NandSettings, NothingWithoutAFileSystem) {
  struct Case {
    const char* name;
    std::function<void(NandSettings&)> spoil;
  };
  const Case cases[] = {
      {"blank chips", [](NandSettings& t) { t.nand_.load({}); }},
      {"header sum", [](NandSettings& t) { t.at({0, 0, 0, 0}, 0x103C0 + 40) ^= 1; }},
      {"header version", [](NandSettings& t) {
         t.put16({0, 0, 0, 0}, 0x103C0 + 16, 0x101);
         // Raises the header's sum by one to match the version going up by one, so the refusal
         // comes from the version and not from a bad sum.
         t.put32({0, 0, 0, 0}, 0x107CC, t.get32({0, 0, 0, 0}, 0x107CC) + 1);
       }},
      {"chosen set closed", [](NandSettings& t) {
         t.put32(set_b, 0x808, 0);
         // Reseals the set so that its sum holds and only the closed mark counts. Unlike a set
         // with a broken sum, it does not make the patch fall back to set A.
         t.seal_set(set_b);
       }},
      {"both sets broken", [](NandSettings& t) {
         t.at(set_a, 3000) ^= 1;
         t.at(set_b, 3000) ^= 1;
       }},
      {"record sum", [](NandSettings& t) { t.at(file_b, record_at + 7) ^= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.spoil(*this);
    // Taken after the damage, so the comparison sees only what the patch does.
    const std::vector<uint8_t> before = nand_.chip(1).image;
    patch_nand_setting(nand_, 101, 0, 8, 0x07, std::nullopt);
    EXPECT_EQ(nand_.chip(1).image, before);
    EXPECT_TRUE(nand_.modified().empty());
  }
}

}  // namespace
}  // namespace vesk
