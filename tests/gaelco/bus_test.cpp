// The Gaelco board's SH-4 buses and ports: the RAM mirrors, the memories the
// page tables map (for the accesses the CPU still sends to the bus), the
// slave's PMX1 window, the master's link, sound, boot and flash windows, the
// control word, port A, and the kept image of what the game programmed.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"
#include "sh4/sh4_internal.h"

namespace vesk {
namespace {

std::unique_ptr<AtvTrack> make_board(bool atv) {
  testing::internal::CaptureStderr();  // an empty "fpga" is told
  std::unique_ptr<AtvTrack> b =
      make_gaelco_board(atv ? test::atvtrack_game({}, {}) : test::smashdrv_game({}, {}, {}, {}), "");
  testing::internal::GetCapturedStderr();
  return b;
}

std::optional<uint64_t> read(AtvTrack& b, uint32_t cpu, uint32_t address, uint32_t size) {
  uint64_t v = 0x5A5A5A5A5A5A5A5Aull;
  if (!b.buses[cpu].read(address, size, &v)) return std::nullopt;
  return v;
}

bool write(AtvTrack& b, uint32_t cpu, uint32_t address, uint32_t size, uint64_t value) {
  return b.buses[cpu].write(address, size, value);
}

const char* revision(bool atv) { return atv ? "Ref020419" : "Ref010131"; }

TEST(GaelcoBus, RamMirrorsAndWindows) {
  for (const bool atv : {false, true}) {
    SCOPED_TRACE(revision(atv));
    std::unique_ptr<AtvTrack> b = make_board(atv);
    b->ram_m[0] = 0xA1;
    b->ram_s[0] = 0xB2;
    b->ram_m[(8u << 20) - 1] = 0xC3;
    const uint32_t link = b->link_base, sound = b->sound_base;
    struct Case {
      const char* name;
      uint32_t cpu, address, size;
      std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"master RAM mirror", 0, 0x0C800000, 1, 0xA1},
        {"master RAM's last mirror", 0, 0x0F800000, 1, 0xA1},
        {"slave RAM mirror", 1, 0x0D000000, 1, 0xB2},
        {"across the master RAM's end", 0, 0x0C7FFFFF, 2, 0xA1C3},
        {"link window", 0, link, 4, 0xFFFFFFFFu},
        {"link window, 8 bytes", 0, link, 8, ~uint64_t(0)},
        {"link window's last byte", 0, link + 7, 1, 0xFFFFFFFFu},
        {"sound window reads nothing", 0, sound, 4, std::nullopt},
        {"the slave has no link window", 1, link, 4, std::nullopt},
        {"the master has no PMX1 window (program flash there)", 0, 0x14000070, 4,
         atv ? std::nullopt : std::optional<uint64_t>(0xFFFFFFFFu)},
        {"PMX1 interrupt mask", 1, 0x14000074, 4, 0xFFFF},
        {"PMX1 run register", 1, 0x140000A4, 4, 0x7FFF},
        {"PMX1 window, not a register", 1, 0x14000050, 4, std::nullopt},
        {"nobody", 0, 0x08000000, 4, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read(*b, c.cpu, c.address, c.size), c.expected) << c.name;

    // Writes: the mirrors reach the RAM, the PMX1 window its registers.
    EXPECT_TRUE(write(*b, 1, 0x0F000004, 4, 0x11223344));
    EXPECT_EQ(b->ram_s[4], 0x44);
    EXPECT_EQ(b->ram_s[7], 0x11);
    const Pmx1Core::State before = b->pmx.state;
    EXPECT_FALSE(write(*b, 1, 0x14000050, 4, 0x1234));
    EXPECT_TRUE(write(*b, 1, 0x140000C4, 4, 0x1234));
    EXPECT_TRUE(write(*b, 1, 0x140000C8, 4, 0x1234));
    EXPECT_EQ(std::memcmp(&before, &b->pmx.state, sizeof before), 0);
    EXPECT_TRUE(write(*b, 1, 0x14000040, 4, 0xABCD1234));
    EXPECT_EQ(b->pmx.state.implicit[0x10], 0x1234u);
    EXPECT_TRUE(write(*b, 0, link + 4, 4, 0x12345678));  // the unplugged link takes it
    EXPECT_FALSE(write(*b, 1, link + 4, 4, 0));
  }
}

TEST(GaelcoBus, BootWindowOfTheRef010131) {
  std::unique_ptr<AtvTrack> b = make_board(false);
  EXPECT_TRUE(write(*b, 0, 0x10000010, 4, 0x44332211));
  EXPECT_TRUE(write(*b, 0, 0x100003FF, 1, 0x99));
  EXPECT_EQ(b->boot_ram[0x10], 0x11);
  EXPECT_EQ(b->boot_ram[0x13], 0x44);
  EXPECT_EQ(b->boot_ram[0x3FF], 0x99);
  EXPECT_EQ(read(*b, 0, 0x10000011, 2), 0x3322u);
  EXPECT_EQ(read(*b, 0, 0x100003FE, 4), std::nullopt);  // runs out of the window
  EXPECT_FALSE(write(*b, 0, 0x100003FE, 4, 0));
  // The slave sees it at its address 0.
  EXPECT_EQ(read(*b, 1, 0x00000010, 4), 0x44332211u);
  EXPECT_EQ(read(*b, 0, 0x00000010, 4), 0xFFFFFFFFu);  // the master's 0 is the ROM image
}

TEST(GaelcoBus, ControlWordHoldsAndReleasesTheSlave) {
  for (const bool atv : {false, true}) {
    SCOPED_TRACE(revision(atv));
    std::unique_ptr<AtvTrack> b = make_board(atv);
    Sh4& s = *b->slave;
    const uint32_t link = b->link_base;
    // Bit 2 before the permit: held.
    EXPECT_TRUE(write(*b, 0, link, 4, 4));
    EXPECT_EQ(b->control_word, 4u);
    EXPECT_FALSE(b->slave_released);
    EXPECT_EQ(s.reg.run_state, uint32_t(Sh4::held));
    // The permit, then bit 2: reset and running.
    b->buses[0].write_port(0x7100);
    ASSERT_TRUE(b->port.slave_release_permit);
    s.reg.pc = 0x8C001234;
    EXPECT_TRUE(write(*b, 0, link, 4, 4));
    EXPECT_TRUE(b->slave_released);
    EXPECT_EQ(s.reg.run_state, uint32_t(Sh4::running));
    EXPECT_EQ(s.reg.pc, 0xA0000000u);
    // Bit 2 again: no second reset.
    s.reg.pc = 0x8C001234;
    EXPECT_TRUE(write(*b, 0, link, 4, 0x84));
    EXPECT_EQ(s.reg.pc, 0x8C001234u);
    EXPECT_EQ(s.reg.run_state, uint32_t(Sh4::running));
    // Bit 2 clear: held.
    EXPECT_TRUE(write(*b, 0, link, 4, 0x80));
    EXPECT_FALSE(b->slave_released);
    EXPECT_EQ(s.reg.run_state, uint32_t(Sh4::held));
    EXPECT_EQ(s.reg.pc, 0x8C001234u);
  }
}

TEST(GaelcoBus, SoundWindowTakesItsBytesAndClearsTheInterrupt) {
  for (const bool atv : {false, true}) {
    SCOPED_TRACE(revision(atv));
    std::unique_ptr<AtvTrack> b = make_board(atv);
    b->sound_pending = true;
    b->master->set_interrupt(AtvTrack::sound_source, 1);
    EXPECT_TRUE(write(*b, 0, b->sound_base + 62, 4, 0xDDCCBBAA));
    EXPECT_EQ(b->sound_window[62], 0xAA);
    EXPECT_EQ(b->sound_window[63], 0xBB);
    EXPECT_EQ(b->sound_window[61], 0x00);
    EXPECT_FALSE(b->sound_pending);
    EXPECT_EQ(b->master->interrupt_requested(AtvTrack::sound_source), 0u);
    EXPECT_TRUE(write(*b, 0, b->sound_base, 8, 0x0807060504030201ull));
    EXPECT_EQ(b->sound_window[7], 0x08);
    EXPECT_EQ(b->sound_window[8], 0x00);
  }
}

TEST(GaelcoBus, WarCommandToldOncePerPmx) {
  for (int board = 0; board < 2; board++) {
    std::unique_ptr<AtvTrack> b = make_board(true);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(write(*b, 1, 0x140000C0, 4, 0));
    EXPECT_TRUE(write(*b, 1, 0x140000C0, 4, 0xC0000000));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pmx1: WAR 00000000, neither a write nor a read\n") << board;
  }
}

// The PMX1's interrupt is the slave's source 15: a request unmasked through
// the window raises it, clearing the status drops it.
TEST(GaelcoBus, PmxInterruptOnTheSlave) {
  std::unique_ptr<AtvTrack> b = make_board(true);
  const auto requested = [&] { return b->slave->interrupt_requested(AtvTrack::pmx_source); };
  EXPECT_EQ(requested(), 0u);
  EXPECT_TRUE(write(*b, 1, 0x14000074, 4, 0x0000));  // nothing masked
  EXPECT_TRUE(write(*b, 1, 0x14000048, 4, 0x0001));  // request 0 rises: status bit 8
  EXPECT_EQ(read(*b, 1, 0x14000070, 4), 0x100u);
  EXPECT_NE(requested(), 0u);
  EXPECT_EQ(b->master->interrupt_requested(AtvTrack::pmx_source), 0u);
  EXPECT_TRUE(write(*b, 1, 0x14000070, 4, 0x100));  // ones clear
  EXPECT_EQ(requested(), 0u);
  b->pmx_interrupt(true);
  EXPECT_NE(requested(), 0u);
  b->reset();
  EXPECT_EQ(requested(), 0u);
}

// What the CPU sends to the bus inside mapped pages (misaligned accesses,
// store-queue writes onto code, odd fetches) reads and writes the memory its
// page tables map.
TEST(GaelcoBus, MappedPagesAnswerFromTheirMemories) {
  for (const bool atv : {false, true}) {
    SCOPED_TRACE(revision(atv));
    std::unique_ptr<AtvTrack> b = make_board(atv);
    for (size_t i = 0; i < 0x2000; i++) b->vram[i] = uint8_t(i * 7 + 1);
    uint32_t misaligned, crossing;
    std::memcpy(&misaligned, b->vram.data() + 1, 4);
    std::memcpy(&crossing, b->vram.data() + 0xFFE, 4);
    EXPECT_EQ(read(*b, 1, 0x18000001, 4), misaligned);
    EXPECT_EQ(read(*b, 1, 0x18000FFE, 4), crossing);
    EXPECT_TRUE(write(*b, 1, 0x18000104, 8, 0x8877665544332211ull));  // a store queue's burst
    uint64_t burst;
    std::memcpy(&burst, b->vram.data() + 0x104, 8);
    EXPECT_EQ(burst, 0x8877665544332211ull);
    EXPECT_EQ(read(*b, 0, 0x18000001, 4), std::nullopt);  // the master has no video RAM
    EXPECT_TRUE(write(*b, 0, 0x1C000003, 4, 0xCAFEF00D));
    EXPECT_EQ(read(*b, 0, 0x1C000003, 4), 0xCAFEF00Du);
    EXPECT_EQ(read(*b, 1, 0x1C000003, 4), 0u);  // each CPU its own
    b->boot_ram[1] = 0x42;
    EXPECT_EQ(read(*b, 1, 0x00000001, 1), 0x42u);
    EXPECT_EQ(read(*b, 0, 0x00000001, 1), atv ? std::optional<uint64_t>(0x42) : std::optional<uint64_t>(0xFF));

    // Every page the tables map is the memory the bus answers from.
    for (uint32_t i = 0; i < 2; i++) {
      const Sh4Core& c = core(b->cpu(i));
      for (uint32_t page = 0; page < Sh4::physical_page_count; page++) {
        if ((page >> 12) == 0x1F) continue;  // the on-chip registers
        ASSERT_EQ(c.read_pages[page], b->page_memory(i == 1, page, false)) << std::hex << page;
        ASSERT_EQ(c.write_pages[page], b->page_memory(i == 1, page, true)) << std::hex << page;
      }
    }
  }

  // The Ref010131's ROM image and flash: read from the tables' bytes, written
  // to the flash's command machine.
  std::unique_ptr<AtvTrack> b = make_board(false);
  b->rom_image[0x1001] = 0x12;
  b->rom_image[0x1002] = 0x34;
  b->flash.bytes[0x8001] = 0x56;
  EXPECT_EQ(read(*b, 1, 0x00001001, 2), 0x3412u);
  EXPECT_EQ(read(*b, 0, 0x14008001, 1), 0x56u);
  EXPECT_EQ(read(*b, 1, 0x14008001, 1), 0x56u);
  EXPECT_EQ(read(*b, 1, 0x14000001, 1), std::nullopt);  // the slave's PMX1 window is there
  EXPECT_TRUE(write(*b, 0, 0x14005555, 2, 0xAA));
  EXPECT_EQ(b->flash.command_state, 1u);
  EXPECT_FALSE(write(*b, 0, 0x00001000, 4, 0));  // the ROM takes nothing
  EXPECT_FALSE(write(*b, 1, 0x14008000, 4, 0));
}

TEST(GaelcoPort, MasterPortATable) {
  std::unique_ptr<AtvTrack> b = make_board(true);
  AtvTrack::Bus& m = b->buses[0];
  CabinetPort& p = b->port;
  // P = 0x7000 (sel 14): all ones, the kick bits as the sensor has them.
  m.write_port(0x7000);
  EXPECT_EQ(m.read_port(), 0xFFFF);
  p.kick_present = true;
  p.kick_count = 1;
  EXPECT_EQ(m.read_port(), 0xF9FF);
  p.kick_present = false;
  // Bit 7 of switch byte 1 pulls port bit 10 low while select bit 12 is clear.
  p.switches[1] = 0x80;
  m.write_port(0xE800);
  EXPECT_EQ(m.read_port(), 0xFBFF);
  m.write_port(0xF800);
  EXPECT_EQ(m.read_port(), 0xFFFF);
  p.switches[1] = 0;

  // The converter: clocks with bit 3 = 0, 0, 1, 0 select channel 1, the
  // fifth latches it, and each further clock shows the next lower bit on
  // port bit 9 while bit 11 is clear.
  p.analog = {0x11, 0xA5, 0x22, 0x33};
  m.write_port(0xF840);
  auto clock = [&](int bit3) {
    m.write_port(uint16_t(0xF800 | bit3 << 3));
    m.write_port(uint16_t(0xF820 | bit3 << 3));
  };
  for (const int bit3 : {0, 0, 1, 0, 0}) clock(bit3);
  EXPECT_EQ(p.converter_input, 4u);
  EXPECT_EQ(p.converter_value, 0xA5u);
  uint32_t shifted = 0;
  for (int k = 0; k < 8; k++) {
    m.write_port(0xF020);  // bit 11 clear, the clock left high
    shifted = shifted << 1 | ((m.read_port() >> 9) & 1);
    clock(0);
  }
  EXPECT_EQ(shifted, 0xA5u);

  // Eleven shifts of 0, 1, 0, 1, ... with pins 4-7 driven: 0x2AA; bit 7
  // rising then sets level 1 to 0xAA.
  b->master->write_onchip32(AtvTrack::pctra, 0x5500);
  for (int k = 0; k < 11; k++) {
    m.write_port(0xF820);
    m.write_port(uint16_t(0xF840 | (k & 1) << 4));
  }
  EXPECT_EQ(p.serial_register, 0x2AAu);
  m.write_port(0xF880);
  EXPECT_EQ(p.output_levels[1], 0xAA);

  // The permit, with and without a kick sensor; the slave's port is not wired.
  for (const bool kick : {false, true}) {
    p.slave_release_permit = false;
    p.kick_present = kick;
    m.write_port(0x7100);
    EXPECT_TRUE(p.slave_release_permit) << kick;
  }
  EXPECT_EQ(b->buses[1].read_port(), 0xFFFF);
  b->buses[1].write_port(0x0000);
  EXPECT_EQ(p.port_value, 0x7100);
}

// Sectors and blocks the game programs through the master's bus go into the
// kept image, and come back whole into a fresh board.
TEST(GaelcoKeptImage, WhatTheGameProgrammedComesBack) {
  {
    std::unique_ptr<AtvTrack> b = make_board(false);
    auto program = [&](uint32_t address, uint8_t byte) {
      for (const auto& [a, v] : {std::pair<uint32_t, uint8_t>{0x14005555, 0xAA}, {0x1400AAAA, 0x55}, {0x14005555, 0xA0}})
        ASSERT_TRUE(write(*b, 0, a, 1, v));
      ASSERT_TRUE(write(*b, 0, address, 4, byte));
    };
    program(0x14123456, 0x3C);
    program(0x143F0001, 0xF0);  // data, not a reset
    for (const auto& [a, v] : {std::pair<uint32_t, uint8_t>{0x14005555, 0xAA}, {0x1400AAAA, 0x55}, {0x14005555, 0x80},
                               {0x14005555, 0xAA}, {0x1400AAAA, 0x55}, {0x14050000, 0x30}})
      ASSERT_TRUE(write(*b, 0, a, 1, v));
    EXPECT_EQ(b->flash.modified_sectors, (std::set<int>{5, 18, 63}));
    EXPECT_EQ(b->flash.bytes[0x3F0001], 0xF0);
    const std::vector<uint8_t> image = build_kept_image(*b);
    EXPECT_EQ(image.size(), 8u + 3 * (8 + 65536));
    std::unique_ptr<AtvTrack> fresh = make_board(false);
    ASSERT_TRUE(parse_kept_image(*fresh, image.data(), image.size()));
    EXPECT_TRUE(fresh->flash.bytes == b->flash.bytes);
    EXPECT_EQ(fresh->flash.modified_sectors, b->flash.modified_sectors);
    // Neither NAND blocks nor sectors past the flash on this board.
    std::vector<uint8_t> foreign = {'V', 'E', 'S', 'K', 'A', 'T', 'V', '1', 0, 0, 0, 0, 0, 0, 0, 0};
    foreign.resize(foreign.size() + 0x4200, 0);
    EXPECT_FALSE(parse_kept_image(*fresh, foreign.data(), foreign.size()));
    for (const uint32_t sector : {0xFFFFu, 0xFFFFFFFFu}) {
      std::vector<uint8_t> wrapping = {'V', 'E', 'S', 'K', 'A', 'T', 'V', '1', 0xFF, 0xFF, 0xFF, 0xFF};
      for (int i = 0; i < 4; i++) wrapping.push_back(uint8_t(sector >> (8 * i)));
      wrapping.resize(wrapping.size() + 65536, 0);
      EXPECT_FALSE(parse_kept_image(*fresh, wrapping.data(), wrapping.size())) << sector;
    }
    EXPECT_TRUE(fresh->flash.bytes == b->flash.bytes);
  }
  {
    std::unique_ptr<AtvTrack> b = make_board(true);
    // Program: 80, column 2, page 0x41 (block 2), four data bytes a lane each.
    ASSERT_TRUE(write(*b, 0, 0x14100000, 4, 0x80808080));
    for (const uint32_t a : {0x02020202u, 0x41414141u, 0u}) ASSERT_TRUE(write(*b, 0, 0x14200000, 4, a));
    ASSERT_TRUE(write(*b, 0, 0x14000000, 4, 0x44332211));
    // Erase block 7 of every chip: 60, row 0xE0, D0.
    ASSERT_TRUE(write(*b, 0, 0x14100000, 4, 0x60606060));
    for (const uint32_t a : {0xE0E0E0E0u, 0u}) ASSERT_TRUE(write(*b, 0, 0x14200000, 4, a));
    ASSERT_TRUE(write(*b, 0, 0x14100000, 4, 0xD0D0D0D0));
    EXPECT_EQ(read(*b, 0, 0x14000000, 4), 0xC0C0C0C0u);  // status
    EXPECT_EQ(b->nand.chip(2).image[0x41 * 528 + 2], 0x33);
    EXPECT_EQ(b->nand.modified().size(), 8u);
    const std::vector<uint8_t> image = build_kept_image(*b);
    EXPECT_EQ(image.size(), 8u + 8 * (8 + 0x4200));
    std::unique_ptr<AtvTrack> fresh = make_board(true);
    ASSERT_TRUE(parse_kept_image(*fresh, image.data(), image.size()));
    for (int i = 0; i < 4; i++) EXPECT_TRUE(fresh->nand.chip(i).image == b->nand.chip(i).image) << i;
    EXPECT_EQ(fresh->nand.modified(), b->nand.modified());
  }
}

}  // namespace
}  // namespace vesk
