// The sound boards' page (registers, clock, wave RAM) and the MIE windows on
// the low byte lane of a 16-bit bus.
#include <gtest/gtest.h>

#include <array>

#include "board_test_util.h"
#include "sh4/sh4_internal.h"

namespace vesk::test {
namespace {

// Each Z80 byte takes two bytes on the bus, with the data in the low one, so a Z80 address is the
// window offset divided by two: (0x00830004 - 0x00820000) / 2 = 0x8002.
TEST(HikaruMieWindow, PortsAndMemoryOnTheLowLane) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  Mie& chip = b.mie->mie;
  Hikaru::Bus& m = b.buses[0];
  uint64_t v = 0;
  const uint8_t port0 = chip.in(0), port1 = chip.in(1);
  // A 32-bit read covers two lanes, port 0 in the low half and port 1 in the high half.
  EXPECT_TRUE(m.read(0x00800000, 4, &v));
  EXPECT_EQ(v, (0xFF00u | port0) | uint64_t(0xFF00u | port1) << 16);
  // The odd byte carries no data. It reads as FF in the port window and as 0 in the memory window
  // below.
  EXPECT_TRUE(m.read(0x00800001, 1, &v));
  EXPECT_EQ(v, 0xFFu);
  EXPECT_TRUE(m.read(0x00820001, 1, &v));
  EXPECT_EQ(v, 0u);
  // Only 0x34 reaches the RAM; the 0x12 lies on the unused upper lane.
  EXPECT_TRUE(m.write(0x00820004 + 0x10000, 2, 0x1234));  // Z80 0x8002: MIE RAM
  EXPECT_TRUE(m.read(0x00830004, 2, &v));
  EXPECT_EQ(v, 0x34u);
  EXPECT_EQ(chip.read(0x8002), 0x34);
  // The bus still answers true, although the stored byte does not change.
  EXPECT_TRUE(m.write(0x00820004, 2, 0x1234));  // Z80 0x0002: the ROM takes nothing
  EXPECT_EQ(chip.read(0x0002), 0xFE);
}

// A 32-bit write at the last halfword of the memory window splits in two: 0x00CD goes to Z80
// address 0xFFFF and 0x00AB falls past the end, so the whole access reports failure.
TEST(HikaruMieWindow, EdgesOfTheWindows) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  uint64_t v;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(b.buses[0].write(0x0083FFFE, 4, 0x00AB00CD));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" : MIE unhandled W32 0083FFFE = AB00CD\n"), std::string::npos);
  EXPECT_EQ(b.mie->mie.read(0xFFFF), 0xCD);  // the first lane went in
  // On the second CPU's bus the window answers at 1A800000 but no longer 0x100 bytes further on.
  EXPECT_FALSE(b.buses[1].read(0x1A800100, 2, &v));
  EXPECT_TRUE(b.buses[1].read(0x1A800000, 2, &v));
}

// Each CPU holds the MIE through a bit of its own, and the chip runs only when both bits are
// clear.
TEST(HikaruMieWindow, RequestLineFromBothCpus) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  EXPECT_TRUE(b.buses[0].write(0x01000000, 2, 0x100));
  EXPECT_TRUE(b.buses[1].write(0x1B000100, 2, 0));
  EXPECT_TRUE(b.mie->mie.held);
  // The second CPU's write of 0 cleared its own bit and left that of the first.
  EXPECT_EQ(b.mie->hold_bits, 1);
  uint64_t v;
  b.buses[0].read(0x01000000, 2, &v);
  EXPECT_EQ(v, 0x0700u);  // the Z80 has not enabled the host interrupt
  b.mie->mie.interrupt_mask = 0x40;
  b.buses[1].read(0x1B000100, 4, &v);
  // Enabling the interrupt clears bit 8 of the status, 0x0700 becoming 0x0600, as seen from the
  // other CPU.
  EXPECT_EQ(v, 0x0600u);
  b.buses[0].write(0x01000000, 2, 0);
  EXPECT_FALSE(b.mie->mie.held);
}

TEST(HikaruSoundWindow, RegistersClockAndWaveRam) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  Hikaru::Bus& m = b.buses[0];
  // Bank bytes for the windows at 02000000 and 03000000: 0C puts the first sound board in one, 0D
  // the second in the other.
  m.write(0x0400001A, 1, 0x0C);
  m.write(0x0400001B, 1, 0x0D);
  uint64_t v;
  // 2 MB of wave RAM: offset 0xA00004 mirrors 0x000004.
  b.aica_m[4] = 0x77;
  // 0xA00004 is five times 2 MB plus 4.
  EXPECT_TRUE(m.read(0x02A00004, 1, &v));
  EXPECT_EQ(v, 0x77u);
  // Little endian: the lowest byte, 08, lands at 0x10 and the highest, 01, at 0x17.
  EXPECT_TRUE(m.write(0x03800010, 8, 0x0102030405060708ull));
  EXPECT_EQ(b.aica_s[0x10], 0x08);
  EXPECT_EQ(b.aica_s[0x17], 0x01);
  // A register read of 8 bytes reads 4.
  m.write(0x02700000, 2, 0x1234);
  EXPECT_TRUE(m.read(0x02700000, 8, &v));
  EXPECT_EQ(v >> 32, 0u);
  EXPECT_EQ(v & 0xFFFF, 0x1234u);
  // The clock: written only while enabled, +0 clears the enable.
  Aica& aica = b.sound_boards[0]->aica;
  const uint32_t clock = aica.clock;
  // The write is accepted on the bus even though the clock ignores it.
  EXPECT_TRUE(m.write(0x02710000, 4, 0x1111));
  EXPECT_EQ(aica.clock, clock);
  m.write(0x02710008, 4, 1);
  m.write(0x02710000, 4, 0x1111);
  EXPECT_EQ(aica.clock >> 16, 0x1111u);
  // Dropped, because the write to +0 just before cleared the enable. That is why +8 is set again
  // before the low half can be written.
  m.write(0x02710004, 4, 0x2222);
  EXPECT_EQ(aica.clock & 0xFFFF, clock & 0xFFFF);
  m.write(0x02710008, 4, 1);
  m.write(0x02710004, 4, 0x2222);
  EXPECT_EQ(aica.clock, 0x11112222u);
  EXPECT_TRUE(m.read(0x02710000, 4, &v));
  EXPECT_EQ(v, 0x1111u);
  EXPECT_TRUE(m.read(0x0271000C, 4, &v));
  EXPECT_EQ(v, 0u);
  // Nothing answers below the registers.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.read(0x02100000, 4, &v));
  // The logged address has the bank byte in place of the window's top byte, 02100000 becoming
  // 0C100000.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("] : AICA unhandled R32 0C100000\n"), std::string::npos);
}

// Port D's reset lines act when low: bit 1 holds the command processor, bit 2 the slave CPU, and
// bit 5 resets the sound board.
TEST(HikaruPortD, HoldsAndReleases) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  // Sets IRLM in the SH-4's interrupt control register, which makes the IRL pins separate request
  // lines.
  core(*b.master).write_onchip16(0xFFD00000, 0x0080);
  // Any nonzero value will do; it makes the clearing by the reset visible.
  b.gpu->regs1a[HikaruGpu::reg_1a20] = 5;
  b.write_port_d(0xFD);
  EXPECT_TRUE(b.gpu->cp_held);
  EXPECT_EQ(b.gpu->regs1a[HikaruGpu::reg_1a20], 0u);
  b.write_port_d(0xFF);
  EXPECT_FALSE(b.gpu->cp_held);
  b.write_port_d(0xFB);
  EXPECT_EQ(b.slave->reg.run_state, Sh4::held);
  b.write_port_d(0xFF);
  EXPECT_EQ(b.slave->reg.run_state, Sh4::running);
  // Released from reset, the slave starts at the SH-4 reset vector.
  EXPECT_EQ(b.slave->reg.pc, 0xA0000000u);
  b.sound_boards[0]->aica.clock_write_enable = true;
  b.write_port_d(0xDF);
  EXPECT_FALSE(b.sound_boards[0]->aica.clock_write_enable);
  b.sound_boards[0]->aica.clock_write_enable = true;
  // The reset happens on the falling edge, and bit 5 is already low here.
  b.write_port_d(0xDF);
  EXPECT_TRUE(b.sound_boards[0]->aica.clock_write_enable);  // no second reset
}

TEST(HikaruPortDDeathTest, VideoClockAndResetBits) {
  Rig rig(test_game({}));
  EXPECT_DEATH(rig.board->write_port_d(0x7F), "The 24 kHz screen is not supported yet \\(video clock 1\\)");
  // 0xF6 has bits 0 and 3 low, hence the mask 09. Each death check runs in a child process, so the
  // port keeps its state between them.
  EXPECT_DEATH(rig.board->write_port_d(0xF6), "resets 09 asked on port D of the MIE, which are not implemented");
}

TEST(HikaruInterrupts, GpuBitOnlyFromTheLowEightStatusBits) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  core(*b.master).write_onchip16(0xFFD00000, 0x0080);
  // A zero mask lets the low status bits through, so 0x100 is dropped for its position alone.
  b.gpu->regs15[HikaruGpu::int_mask] = 0;
  b.gpu->regs15[HikaruGpu::int_status] = 0x100;
  b.update_interrupts();
  EXPECT_EQ(b.interrupt_status, 0);
  b.gpu->regs15[HikaruGpu::int_status] = 0x01;
  b.update_interrupts();
  EXPECT_EQ(b.interrupt_status, 1);
  // IRL2 only through MIE port 2 as an output whose latch has the bit.
  EXPECT_EQ(b.master->interrupt_requested(Sh4::irl2_source), 0u);
  b.mie->mie.port_latch[2] = 0x01;
  // A clear direction bit makes a port an output; 0xFB clears bit 2.
  b.mie->mie.direction = 0xFB;
  b.update_interrupts();
  EXPECT_EQ(b.master->interrupt_requested(Sh4::irl2_source), 1u);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

TEST(HikaruMieWindow, TraceRecords) {
  const std::string path = testing::TempDir() + "hikaru_mie_trace.txt";
  {
    // The variables are set before the board is built and outlive it. The block ends before the
    // file is read, so the board is gone by then.
    EnvScope trace("VESK_MIE_TRACE", path.c_str());
    EnvScope count("VESK_MIE_TRACE_N", "1");
    EnvScope start("VESK_MIE_TRACE_START", "7FFF");  // no instruction reaches it
    Rig rig(test_game({}));
    Hikaru& b = *rig.board;
    uint64_t v;
    // Port 2 is made an output with a known latch, so reading it gives 3c whatever its inputs are.
    b.mie->mie.port_latch[2] = 0x3C;
    b.mie->mie.direction = 0xFB;
    b.buses[0].read(0x00800004, 1, &v);                 // port 2
    b.buses[0].write(0x00830000, 1, 0x5A);              // Z80 0x8000
    b.buses[0].write(0x01000000, 2, 0x100);             // the request line
    b.mie->mie.interrupt_mask = 0x40;
    b.buses[0].read(0x01000000, 2, &v);
    b.buses[0].read(0x01000000, 2, &v);                 // unchanged: not traced again
  }
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char line[128];
  while (std::fgets(line, sizeof line, f)) text += line;
  std::fclose(f);
  // One record for each access, tagged i for a port read, w for a memory write, q for a request
  // line write and k for its status read.
  EXPECT_EQ(text,
            "host 0000 i 0002 1 3c\n"
            "host 0000 w 8000 1 5a\n"
            "host 0000 q 0100 1 01\n"
            "host 0000 k 0100 1 01\n");
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// Draws nothing and only records what the board tells its screen, so the test can check how often
// and in what order.
struct CountingScreen final : HikaruScreen {
  void list_begun() override { lists++; }
  void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override {
    notices.push_back({bank, x, y, width, height});
  }
  void wait_idle() override { waits++; }
  void forget_texture_ram() override { forgets++; }
  bool save_state(StateStream&) override { return true; }
  bool load_state(StateStream&) override { return true; }
  int lists = 0, waits = 0, forgets = 0;
  std::vector<std::array<uint32_t, 5>> notices;
};

TEST(HikaruScreenNotices, ResetTextureWritesAndListStarts) {
  Rig rig(test_game({}));
  Hikaru& b = *rig.board;
  CountingScreen screen;
  // Attached before the reset so that its calls are counted.
  b.screen = &screen;
  b.reset();
  EXPECT_EQ(screen.waits, 1);
  EXPECT_EQ(screen.forgets, 1);
  // An SH-4 store into texture bank 1 through bank byte 06 (linear mode).
  Hikaru::Bus& m = b.buses[0];
  EXPECT_TRUE(m.write(0x1500008C, 4, HikaruGpu::linear));
  m.write(0x0400001A, 1, 0x06);
  EXPECT_TRUE(m.write(0x02000010, 4, 0xA1B2C3D4));
  EXPECT_EQ(b.texram1[0x10], 0xD4);
  ASSERT_EQ(screen.notices.size(), 1u);
  // A store of four bytes is announced as the whole bank, 2048 by 1024 texels.
  EXPECT_EQ(screen.notices[0], (std::array<uint32_t, 5>{1, 0, 0, 2048, 1024}));
  // A controller copy from master RAM into bank 0: the screen told once.
  core(*b.master).write_onchip16(0xFFD00000, 0x0080);
  for (int i = 0; i < 16; i++) b.ram_m[i] = uint8_t(i);
  // Master RAM from its start, then offset 0x100 of bank 0, then the control word. The copy is
  // done when the third write returns; its count of 4 moves 16 bytes.
  m.write(0x04000030, 4, 0x70000000);
  m.write(0x04000034, 4, 0x04000100);
  m.write(0x04000038, 4, 0x01000004);
  EXPECT_EQ(std::memcmp(b.texram0.data() + 0x100, b.ram_m.data(), 16), 0);
  ASSERT_EQ(screen.notices.size(), 2u);
  EXPECT_EQ(screen.notices[1], (std::array<uint32_t, 5>{0, 0, 0, 2048, 1024}));
  // The CP started by the master.
  m.write(0x15000070, 4, 0x48000000);
  m.write(0x15000058, 4, 3);
  EXPECT_EQ(screen.lists, 1);
  // The screen is destroyed before the rig, so the board must let go of it first.
  b.screen = nullptr;
}

}  // namespace
}  // namespace vesk::test
