// The memory controllers: registers, word DMA, banked windows onto the
// controller address space, the ROM board's banks and the master's page marks.
#include <gtest/gtest.h>

#include "board_test_util.h"
#include "sh4/sh4_internal.h"

namespace vesk::test {
namespace {

// Drives the memory controllers through bus writes as a program would and checks registers, RAM,
// interrupt requests and page marks. A DMA takes its source at +30 and its destination at +34,
// then the 32-bit write at +38 carries the word count and the start, so that write comes last. The
// transfer is over when that write returns, and its end shows as 0x1000 in the status. Where the
// interrupt matters, set_irlm first lets the master take IRL1 as a request of its own. The top
// byte of a controller address picks the target: 0x70 is the master's RAM, 0x40 the slave's.
void set_irlm(Hikaru& b) { core(*b.master).write_onchip16(0xFFD00000, 0x0080); }

uint32_t reg32(const MemCtl& c, uint32_t offset) { return c.reg32(offset); }

TEST(HikaruMemCtl, StatusWritesClearTheirBits) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  b.memctl[0].regs[4] = 0x0F;
  b.memctl[0].regs[5] = 0xE0;
  // regs[4] is the low byte of the status and regs[5] the high one, so it holds E00F; writing ones
  // in bits 0 and 1 leaves E00C.
  EXPECT_TRUE(b.buses[0].write(0x04000004, 2, 0x0003));
  EXPECT_EQ(b.memctl[0].status(), 0xE00C);
  b.memctl[0].regs[5] = 0xFF;
  EXPECT_TRUE(b.buses[0].write(0x04000004, 2, 0xFFFF));
  // The top three bits survive a write of all ones, while bits 8 to 12 clear like the low byte.
  EXPECT_EQ(b.memctl[0].status(), 0xE000);
}

TEST(HikaruMemCtl, WordDmaBetweenTheRams) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  set_irlm(b);
  for (int i = 0; i < 16; i++) b.ram_m[i] = uint8_t(0x40 + i);
  // Decoded slave code of the destination's page is current.
  Sh4Core& slave = core(*b.slave);
  // Pages are indexed by address >> 12, so 0x0C000 covers 0C000000, where the copy lands.
  slave.page_generation[0x0C000] = slave.reg.generation;
  const uint32_t generation = slave.reg.generation;
  Hikaru::Bus& m = b.buses[0];
  EXPECT_TRUE(m.write(0x04000030, 4, 0x70000000));
  EXPECT_TRUE(m.write(0x04000034, 4, 0x40000100));
  // The low part counts 32-bit words: 3 words are 12 bytes, hence both addresses end 0x0C higher
  // and the count at zero.
  EXPECT_TRUE(m.write(0x04000038, 4, 0x01000003));
  EXPECT_EQ(std::memcmp(b.ram_s.data() + 0x100, b.ram_m.data(), 12), 0);
  // The source goes on with 0x4C here, so one word too many would show.
  EXPECT_EQ(b.ram_s[0x10C], 0);
  EXPECT_EQ(reg32(b.memctl[0], 0x30), 0x7000000Cu);
  EXPECT_EQ(reg32(b.memctl[0], 0x34), 0x4000010Cu);
  EXPECT_EQ(reg32(b.memctl[0], 0x38), 0u);
  EXPECT_EQ(b.memctl[0].status(), 0x1000);
  // A write into a page with current decoded code must move the generation on, or the slave would
  // go on running stale code.
  EXPECT_NE(slave.reg.generation, generation);
  // The board's lines followed: IRL1 of the master.
  EXPECT_EQ(b.master->interrupt_requested(Sh4::irl1_source), 1u);
  // Acknowledging the end bit in the status also drops the request at the master.
  EXPECT_TRUE(m.write(0x04000004, 2, 0x1000));
  EXPECT_EQ(b.master->interrupt_requested(Sh4::irl1_source), 0u);
}

TEST(HikaruMemCtl, DmaFromASoundBoardWordByWord) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  set_irlm(b);
  for (int i = 0; i < 8; i++) b.aica_m[i] = uint8_t(0x90 + i);
  Hikaru::Bus& m = b.buses[0];
  m.write(0x04000030, 4, 0x0C800000);
  m.write(0x04000034, 4, 0x70000200);
  m.write(0x04000038, 4, 0x01000002);
  EXPECT_EQ(std::memcmp(b.ram_m.data() + 0x200, b.aica_m.data(), 8), 0);
  EXPECT_EQ(reg32(b.memctl[0], 0x34), 0x70000208u);
}

TEST(HikaruMemCtl, OnlyAWriteAt38StartsTheDma) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  b.buses[0].write(0x04000034, 4, 0x70000000);
  // The byte at 3B is the register's top one, so the start bit is stored, yet nothing runs.
  EXPECT_TRUE(b.buses[0].write(0x0400003B, 1, 0x01));
  EXPECT_EQ(reg32(b.memctl[0], 0x38), 0x01000000u);
  EXPECT_EQ(b.memctl[0].status(), 0);
}

TEST(HikaruMemCtlDeathTest, SlaveDmaAndRegisterSizes) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  b.buses[1].write(0x04000030, 4, 0x40000000);
  b.buses[1].write(0x04000034, 4, 0x40000100);
  EXPECT_DEATH(b.buses[1].write(0x04000038, 4, 0x01000001),
               "the bridge of the slave ended a DMA: where its interrupt goes is not known");
  EXPECT_DEATH(b.buses[0].write(0x04000004, 4, 0), "memory controller: the status is 16 bits wide \\(4 bytes at 04000004\\)");
  EXPECT_DEATH(b.buses[0].write(0x04000038, 2, 0), "the transfer registers are 32 bits wide");
  EXPECT_DEATH(b.buses[0].write(0x04000006, 1, 0), "\\+06 is 16 bits wide");
}

std::unique_ptr<Game> rom_board_game(uint32_t eprom_mb, size_t eprom_bytes) {
  auto game = test_game({});
  game->rom_board = RomBoardData{eprom_mb};
  std::vector<uint8_t> eprom(eprom_bytes);
  // The first byte of each 4 KB page tells its place. The page number alone repeats every 1 MB, so
  // the megabyte is mixed in: offset 0x400000 gives 00 ^ 04 = 04.
  for (size_t i = 0; i < eprom.size(); i += 0x1000) eprom[i] = uint8_t(i >> 12) ^ uint8_t(i >> 20);
  add_section(*game, "eprom", std::move(eprom));
  std::vector<uint8_t> maskrom(0x1000);
  maskrom[0] = 0x3C;
  add_section(*game, "maskrom", std::move(maskrom));
  return game;
}

TEST(HikaruMemCtl, BankedWindowReads) {
  Rig rig(rom_board_game(2, 8u << 20));
  Hikaru& b = *rig.board;
  Hikaru::Bus& m = b.buses[0];
  b.ram_m[0] = 0x11;
  b.aica_m[0] = 0x22;
  uint64_t v = 0;
  struct Case {
    uint8_t bank;
    uint32_t address;
    uint8_t expected;
  } cases[] = {
      {0x70, 0x02000000, 0x11},
      {0x20, 0x02000000, 0x3C},
      {0x0C, 0x02800000, 0x22},
      // eprom_mb 2: 4 MB a bank, the upper half of the page mirrors the lower.
      {0x11, 0x02400000, uint8_t(0x400 ^ 0x4)},
      {0x11, 0x02000000, uint8_t(0x400 ^ 0x4)},
      {0x10, 0x02001000, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "bank " << int(c.bank) << " at " << c.address);
    // The byte at 1A replaces the top address byte of the window at 02000000: bank 0C at 02800000
    // reads 0C800000, the sound RAM.
    m.write(0x0400001A, 1, c.bank);
    ASSERT_TRUE(m.read(c.address, 1, &v));
    EXPECT_EQ(v, c.expected);
  }
  // No EPROM page, no mask ROM page: the ROM board's filler.
  m.write(0x0400001A, 1, 0x3F);
  EXPECT_TRUE(m.read(0x02000000, 8, &v));
  EXPECT_EQ(v, 0xDEADBEEFDEADBEEFull);
  EXPECT_TRUE(m.read(0x02000000, 2, &v));
  // Narrow reads get the low end of the filler.
  EXPECT_EQ(v, 0xBEEFu);
}

TEST(HikaruMemCtl, EmptySocketToldOnce) {
  Rig rig(rom_board_game(2, 8u << 20));
  Hikaru& b = *rig.board;
  Hikaru::Bus& m = b.buses[0];
  // The byte at 13 banks the window at 17000000. Two banks of 4 MB use up the 8 MB EPROM, so bank
  // 12 is the first empty one.
  m.write(0x04000013, 1, 0x12);
  // Starts nonzero so that the zero below must come from the read.
  uint64_t v = 1;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(m.read(0x17000010, 4, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(m.read(0x17000020, 4, &v));
  // Compared after both reads, so a second message would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: M @A0000000 @00000000 700000F0 : ROMBD unpopulated socket: bank 12 reads as zero (first R32 "
            "12000010)\n");
}

TEST(HikaruMemCtl, BankBytesMarkTheMastersPages) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  b.buses[0].write(0x0400001A, 1, 0x0D);
  EXPECT_EQ(b.master->quiet[0x02000], 0);
  EXPECT_EQ(b.master->quiet[0x027FF], 0);
  // One bank can be split: with 0D the marks change halfway through the 16 MB window, at 02800000.
  EXPECT_EQ(b.master->quiet[0x02800], 1);
  EXPECT_EQ(b.master->quiet[0x02FFF], 1);
  b.buses[0].write(0x04000012, 1, 0x21);
  EXPECT_EQ(b.master->quiet[0x16000], 1);
  EXPECT_EQ(b.master->quiet[0x16FFF], 1);
  b.buses[0].write(0x04000012, 1, 0x70);
  // Going back to RAM must take the marks away again, and the slave's own marks stay untouched.
  EXPECT_EQ(b.master->quiet[0x16000], 0);
  EXPECT_EQ(b.slave->quiet[0x16000], 0);
}

// A loop that stores 1 (then 2) at 8C000100, as halfwords at 8C010000.
std::vector<uint16_t> store_loop(uint8_t n) {
  // n is the low byte of the second halfword. The last two halfwords hold the store's address, low
  // half first. The loop has no exit, so it is still running when a frame ends.
  return {0xD102, uint16_t(0xE000 | n), 0x2102, 0xAFFB, 0x0009, 0x0009, 0x0100, 0x8C00};
}

TEST(HikaruMemCtl, DmaOverRunningCodeRunsTheNewCode) {
  for (const char* translate : {"0", "1"}) {
    SCOPED_TRACE(translate);
    // Set before the rig is built, so the board runs under this setting from the start.
    EnvScope env("VESK_SH4_TRANSLATE", translate);
    Rig rig("ram_jump");
    Hikaru& b = *rig.board;
    const std::vector<uint16_t> old_code = store_loop(1), new_code = store_loop(2);
    std::memcpy(b.ram_m.data() + 0x10000, old_code.data(), 16);
    std::memcpy(b.ram_m.data() + 0x20000, new_code.data(), 16);
    // The old loop has to run first, so that the copy replaces code the master has already
    // executed.
    rig.frames(1);
    EXPECT_EQ(rig.ram_m32(0x100), 1u);
    set_irlm(b);
    core(*b.master).write_onchip16(0xFFD00000, 0x0080);
    b.buses[0].write(0x04000030, 4, 0x70020000);
    b.buses[0].write(0x04000034, 4, 0x70010000);
    // 4 words are 16 bytes, the whole loop with its address.
    b.buses[0].write(0x04000038, 4, 0x01000004);
    // Clears the end bit so that no IRL1 request is pending when the master runs on.
    b.buses[0].write(0x04000004, 2, 0x1000);
    rig.frames(1);
    EXPECT_EQ(rig.ram_m32(0x100), 2u);
  }
}

}  // namespace
}  // namespace vesk::test
