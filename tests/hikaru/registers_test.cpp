// The GPU's register files, the box, texture RAM and its transfers, the blit
// and the layers latched at VBLANK-OUT.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu_test_util.h"

namespace vesk::test {
namespace {

uint16_t texel(const std::vector<uint8_t>& bank, uint64_t byte) {
  uint16_t v;
  std::memcpy(&v, bank.data() + byte, 2);
  return v;
}

void put16(std::vector<uint8_t>& m, uint64_t byte, uint16_t v) { std::memcpy(m.data() + byte, &v, 2); }

// One table entry at 48200000; its texels at 48100000 count up from 0x100.
void idma_entry(GpuRig& rig, uint32_t source, uint32_t count, uint32_t word, uint32_t bank) {
  uint32_t e[4] = {source, count, word, bank};
  std::memcpy(rig.cmdram.data() + 0x200000, e, 16);
  for (uint32_t k = 0; k < 0x800; ++k) put16(rig.cmdram, 0x100000 + 2 * k, static_cast<uint16_t>(0x100 + k));
  rig.gpu->write(0x1500000C, 4, 0x48200000);
  rig.gpu->write(0x15000010, 4, 1);
  rig.gpu->write(0x15000014, 4, 1);
}

uint32_t word(uint32_t slot_x, uint32_t slot_y, uint32_t wexp = 0, uint32_t hexp = 0, uint32_t format = 0) {
  return slot_x | slot_y << 8 | wexp << 16 | hexp << 19 | format << 26;
}

class IdmaTest : public ::testing::Test {
 protected:
  GpuRig rig;
  void entry(uint32_t source, uint32_t count, uint32_t word, uint32_t bank) {
    idma_entry(rig, source, count, word, bank);
  }
};

TEST_F(IdmaTest, FiveLevelsAlternateBanks) {
  entry(0x48100000, 682, word(0x80, 0xC0), 0);
  EXPECT_EQ(rig.gpu->regs15[HikaruGpu::idma_start], 1u);
  int before = rig.interrupts;
  rig.gpu->line_event(5);
  EXPECT_EQ(rig.notices, (std::vector<Notice>{{0, 0, 0, 16, 16},
                                              {1, 1024, 512, 8, 8},
                                              {0, 1536, 768, 4, 4},
                                              {1, 1792, 896, 2, 2},
                                              {0, 1920, 960, 2, 1}}));
  // Texel (i, j) of a level at byte 2(y·2048 + x) XOR 2 of its bank.
  EXPECT_EQ(texel(rig.tex0, 2), 0x100);                                 // level 0 (0, 0)
  EXPECT_EQ(texel(rig.tex0, 0), 0x101);                                 // level 0 (1, 0)
  EXPECT_EQ(texel(rig.tex0, (2 * (2 * 2048 + 3)) ^ 2), 0x100 + 35);      // level 0 (3, 2)
  EXPECT_EQ(texel(rig.tex1, (2 * (512 * 2048 + 1024)) ^ 2), 0x100 + 256);  // level 1 (0, 0)
  EXPECT_EQ(texel(rig.tex1, (2 * (513 * 2048 + 1031)) ^ 2), 0x100 + 256 + 15);
  EXPECT_EQ(texel(rig.tex0, (2 * (960 * 2048 + 1920)) ^ 2), 0x100 + 340);  // level 4, 1×1
  HikaruGpu& g = *rig.gpu;
  EXPECT_EQ(g.regs15[HikaruGpu::idma_table], 0x48200010u);
  EXPECT_EQ(g.regs15[HikaruGpu::idma_start], 0u);
  EXPECT_EQ(g.idma_count, 0u);
  EXPECT_EQ(g.regs15[HikaruGpu::int_status] & 1, 1u);
  EXPECT_EQ(rig.interrupts, before + 1);
  EXPECT_TRUE(rig.reports.empty());
  EXPECT_EQ((g.regs1a[HikaruGpu::display_timing] >> 11) & 0x7FF, 5u);
}

TEST_F(IdmaTest, ShortCountCopiesTheFirstLevelAndSaysSo) {
  entry(0x48100000, 100, word(0x80, 0xC0), 1);
  rig.gpu->line_event(0);
  EXPECT_EQ(rig.notices, (std::vector<Notice>{{1, 0, 0, 16, 16}}));
  EXPECT_EQ(texel(rig.tex1, (2 * (15 * 2048 + 15)) ^ 2), 0x100 + 255);
  EXPECT_TRUE(rig.reported("GPU IDMA: requested vs. copied sizes mismatch: 100 vs 512"));
}

TEST_F(IdmaTest, SlaveRamSourceAndOddSlots) {
  for (uint32_t k = 0; k < 64; ++k) put16(rig.slave, 0x1000 + 2 * k, static_cast<uint16_t>(0x7000 + k));
  // Slots (0x81, 0xC2): the texture's first texel at (16, 32).
  entry(0x40001000, 512, word(0x81, 0xC2), 0);
  rig.gpu->line_event(0);
  ASSERT_GE(rig.notices.size(), 1u);
  EXPECT_EQ(rig.notices[0], (Notice{0, 16, 32, 16, 16}));
  EXPECT_EQ(texel(rig.tex0, (2 * (32 * 2048 + 16)) ^ 2), 0x7000);
  EXPECT_EQ(texel(rig.tex0, (2 * (33 * 2048 + 17)) ^ 2), 0x7011);
}

TEST(Idma, EntriesThatAreSkipped) {
  struct Case {
    const char* name;
    uint32_t source, word;
    const char* text;
  } cases[] = {
      {"slot y below C0", 0x48100000, word(0x80, 0xBF),
       "GPU IDMA: unknown texhead slot, skipping: [bank=0 slot=(80,BF) pos=(  0,  0) -> offs=00000000] "
       "[size= 16x 16 format=ABGR1555] 0C1=00000000 2C1=00000000 mode=0"},
      {"source outside both RAMs", 0x0C000000, word(0x80, 0xC0),
       "GPU IDMA: unknown texhead address, skipping: [bank=0 slot=(80,C0) pos=(  0,  0) -> offs=00000000] "
       "[size= 16x 16 format=ABGR1555] 0C1=00000000 2C1=00000000 mode=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuRig r;
    idma_entry(r, c.source, 512, c.word, 0);
    r.gpu->line_event(0);
    EXPECT_TRUE(r.notices.empty());
    EXPECT_TRUE(r.reported(c.text));
    EXPECT_EQ(r.gpu->idma_count, 0u);  // counted as done
    EXPECT_EQ(r.gpu->regs15[HikaruGpu::idma_table], 0x48200010u);
  }
}

TEST_F(IdmaTest, OutOfBoundsTransferIsCutShort) {
  entry(0x48100000, 2048, word(0xFF, 0xC0, 3), 0);  // x = 2032, width 128
  rig.gpu->line_event(0);
  EXPECT_TRUE(rig.notices.empty());
  EXPECT_TRUE(rig.reported("GPU IDMA: requested vs. copied sizes mismatch: 2048 vs 0"));
  bool oob = false;
  for (auto& r : rig.reports) oob |= r.text.rfind("GPU IDMA: out-of-bounds transfer: ", 0) == 0;
  EXPECT_TRUE(oob);
}

TEST_F(IdmaTest, AnEntryNotReadyStallsAndHoldsStopEverything) {
  entry(0x48100000, 0, word(0x80, 0xC0), 0);
  rig.gpu->line_event(0);
  EXPECT_EQ(rig.gpu->idma_count, 1u);
  EXPECT_EQ(rig.gpu->regs15[HikaruGpu::idma_table], 0x48200000u);
  rig.cmdram[0x200004] = 2;  // the SH-4 fills in the count
  rig.gpu->cp_held = true;
  rig.gpu->line_event(7);
  EXPECT_EQ(rig.gpu->idma_count, 1u);
  EXPECT_EQ(rig.gpu->regs1a[HikaruGpu::display_timing], 0u);
  rig.gpu->cp_held = false;
  rig.gpu->display_held = true;
  rig.gpu->line_event(7);
  EXPECT_EQ(rig.gpu->idma_count, 0u);
  EXPECT_EQ(rig.gpu->regs1a[HikaruGpu::display_timing], 0u);
}

TEST_F(IdmaTest, StartWithNothingToLoadStaysIdle) {
  rig.gpu->write(0x15000010, 4, 0);
  rig.gpu->write(0x15000014, 4, 1);
  EXPECT_EQ(rig.gpu->idma_count, 0u);
  uint64_t v = 1;
  EXPECT_TRUE(rig.gpu->read(0x15000014, 4, v));
  EXPECT_EQ(v, 0u);
}

// The SH-4's view of a bank: halfword h is texel (even bits, odd bits of h).
TEST(Texram, InterleavedAddressesAsATable) {
  struct Row {
    uint32_t address;
    uint32_t low_texel, high_texel;  // halfword indices of the bank
  } rows[] = {
      {0x000000, 0, 1},
      {0x000004, 2048, 2049},
      {0x000008, 2, 3},
      {0x000010, 4096, 4097},
      {0x000018, 4098, 4099},
      {0x155554, 0x3FF * 2048, 0x3FF * 2048 + 1},
      {0x2AAAA8, 0x7FE, 0x7FF},
      {0x3FFFFC, 0x3FF * 2048 + 0x7FE, 0x3FF * 2048 + 0x7FF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.address);
    GpuRig rig;
    rig.gpu->write(0x1500008C, 4, 0x01010101);
    rig.gpu->sync_texram(1, r.address, 4, 0xAABBCCDD);
    EXPECT_EQ(texel(rig.tex1, 2ull * r.low_texel), 0xDDCC);
    EXPECT_EQ(texel(rig.tex1, 2ull * r.high_texel), 0xBBAA);
    EXPECT_EQ(rig.notices, (std::vector<Notice>{{1, 0, 0, 2048, 1024}}));
  }
}

TEST(Texram, LinearWritesAndTheirNotice) {
  GpuRig rig;
  rig.gpu->write(0x1500008C, 4, 0x02020202);
  rig.gpu->sync_texram(0, 0x1235, 2, 0xBEEF);
  rig.gpu->sync_texram(0, 0x2000, 1, 0x77);
  EXPECT_EQ(rig.tex0[0x1235], 0xEF);
  EXPECT_EQ(rig.tex0[0x1236], 0xBE);
  EXPECT_EQ(rig.tex0[0x2000], 0x77);
  EXPECT_EQ(rig.notices, (std::vector<Notice>{{0, 0, 0, 2048, 1024}, {0, 0, 0, 2048, 1024}}));
  // The memory controller's copies store without a notice of their own.
  rig.gpu->write_texram(1, 8, 4, 0x11223344, true);
  EXPECT_EQ(rig.tex1[8], 0x44);
  EXPECT_EQ(rig.notices.size(), 2u);
}

TEST(Texram, InterleavedWritesAre32BitsWide) {
  GpuRig rig;
  EXPECT_DEATH(rig.gpu->sync_texram(0, 0x10, 2, 0),
               "a write to the texture RAM that is not 32 bits wide \\(2 bytes at 00000010\\)");
  EXPECT_DEATH(rig.gpu->write(0x1500008C, 4, 0x12345678), "antarctic: texture RAM mode not known \\(12345678\\)");
}

class BlitTest : public ::testing::Test {
 protected:
  GpuRig rig;
  void fill() {
    for (uint32_t row = 0; row < 32; ++row)
      for (uint32_t col = 0; col < 32; ++col) put16(rig.fb, 4096 * row + 2 * col, static_cast<uint16_t>(row << 8 | col));
  }
  uint16_t at(uint32_t row, uint32_t col) { return texel(rig.fb, 4096ull * row + 2 * col); }
  void blit(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h) {
    rig.gpu->write(0x1A040000, 4, sx | sy << 11);
    rig.gpu->write(0x1A040004, 4, dx | dy << 11);
    rig.gpu->write(0x1A040008, 4, w | h << 16);
    rig.gpu->write(0x1A04000C, 4, 1);
  }
};

TEST_F(BlitTest, CopiesTexelsWithTheHalvesOfEachWordExchanged) {
  fill();
  char* text = nullptr;
  size_t length = 0;
  rig.gpu->log_blit = open_memstream(&text, &length);
  rig.gpu->regs1a[HikaruGpu::reg_1a24] = 1;
  blit(2, 3, 10, 20, 3, 2);
  std::fclose(rig.gpu->log_blit);
  EXPECT_STREQ(text, "GPU DMA: [00001802 0000A00A 00020003 00000001] { 2 3 } --> { 10 20 }, 3x2\n");
  std::free(text);
  // Destination texels (10 + i) ^ 1 take source texels (2 + i) ^ 1: 11←3, 10←2, 13←5.
  EXPECT_EQ(at(20, 11), 3 << 8 | 3);
  EXPECT_EQ(at(20, 10), 3 << 8 | 2);
  EXPECT_EQ(at(20, 13), 3 << 8 | 5);
  EXPECT_EQ(at(20, 12), 20 << 8 | 12);  // untouched
  EXPECT_EQ(at(21, 10), 4 << 8 | 2);
  EXPECT_EQ(at(22, 10), 22 << 8 | 10);
  ASSERT_EQ(rig.pages.size(), 1u);
  EXPECT_EQ(rig.pages[0], (std::pair<uint64_t, uint64_t>{81920, 4124}));
  EXPECT_EQ(rig.gpu->regs1a[HikaruGpu::reg_1a24], 0u);
}

TEST_F(BlitTest, EmptyAndOutsideBlits) {
  fill();
  std::vector<uint8_t> before = rig.fb;
  blit(0, 0, 4, 4, 0, 5);
  blit(0, 0, 4, 4, 5, 0);
  EXPECT_EQ(rig.fb, before);
  EXPECT_TRUE(rig.pages.empty());
  EXPECT_DEATH(blit(0, 2047, 0, 0, 4, 2), "eurasia: blit out of the framebuffer RAM \\(003FF800 = 00000000\\)");
}

TEST(Display, LayersLatchAtVblankOut) {
  GpuRig rig;
  HikaruGpu& g = *rig.gpu;
  auto unit = [&](uint32_t base, uint32_t r, uint32_t v) { g.write(base + 4 * r, 4, v); };
  unit(0x1A000180, 4, 0x10 | 5u << 9);
  unit(0x1A000180, 5, 0x1FF | 100u << 9);
  unit(0x1A000180, 6, 3 | 7u << 9);
  unit(0x1A000180, 7, 9 | 8u << 9);
  unit(0x1A000180, 12, 0x4);
  unit(0x1A000180, 13, 0x3);
  unit(0x1A000180, 14, 0x2);
  unit(0x1A000180, 15, 0x7);
  unit(0x1A000200, 4, 1 | 2u << 9);
  unit(0x1A000200, 12, 0x2);
  unit(0x1A000200, 15, 0x1);
  uint64_t v;
  EXPECT_TRUE(g.read(0x1A0001BC, 4, v));
  EXPECT_EQ(v, 7u);
  g.write(0x15000084, 4, 0);
  int before = rig.interrupts;
  g.vblank_out();
  const HikaruLayer& a = g.layers[0];
  EXPECT_EQ(a.x0, 32u);
  EXPECT_EQ(a.y0, 5u);
  EXPECT_EQ(a.x1, 1022u);
  EXPECT_EQ(a.y1, 100u);
  EXPECT_EQ(a.format, 0u);
  EXPECT_EQ(a.ena, 1u);
  EXPECT_EQ(a.keyed, 1u);
  EXPECT_EQ(a.above, 0u);
  const HikaruLayer& b = g.layers[1];
  EXPECT_EQ(b.x0, 12u);
  EXPECT_EQ(b.y0, 7u);
  EXPECT_EQ(b.x1, 36u);
  EXPECT_EQ(b.format, 8u);
  EXPECT_EQ(b.ena, 1u);
  EXPECT_EQ(b.keyed, 1u);
  EXPECT_EQ(b.above, 1u);
  const HikaruLayer& c = g.layers[2];
  EXPECT_EQ(c.x0, 4u);  // 32-bit texels
  EXPECT_EQ(c.y0, 2u);
  EXPECT_EQ(c.format, 8u);
  EXPECT_EQ(c.keyed, 0u);
  EXPECT_EQ(g.unit1_bit0, 1u);
  EXPECT_EQ(g.frame_latched, 1u);
  EXPECT_EQ(g.regs1a[HikaruGpu::source_vblank], 1u);
  EXPECT_EQ(g.regs1a[HikaruGpu::sources], 2u);
  EXPECT_EQ(g.regs15[HikaruGpu::int_status], 0x80u);
  EXPECT_TRUE(g.interrupt_pending());
  EXPECT_EQ(rig.interrupts, before + 1);

  // The interrupt acknowledged: the summary and status bit 7 follow.
  g.write(0x1A00000C, 4, 1);
  EXPECT_EQ(g.regs1a[HikaruGpu::sources], 0u);
  EXPECT_EQ(g.regs15[HikaruGpu::int_status], 0u);
  EXPECT_DEATH(g.write(0x1A00000C, 4, 2), "eurasia: interrupt acknowledge not known \\(1A00000C = 00000002\\)");
}

TEST(Display, HeldDisplayLatchesNothingAndVblankInToggles) {
  GpuRig rig;
  HikaruGpu& g = *rig.gpu;
  g.write(0x1A000190, 4, 0x10);
  g.display_held = true;
  g.vblank_out();
  g.vblank_in();
  EXPECT_EQ(g.frame_latched, 0u);
  EXPECT_EQ(g.layers[0].x0, 0u);
  EXPECT_EQ(g.regs1a[HikaruGpu::display_timing], 0u);
  g.display_held = false;
  g.vblank_in();
  EXPECT_EQ(g.regs1a[HikaruGpu::display_timing], 0x01800000u);
  g.vblank_in();
  EXPECT_EQ(g.regs1a[HikaruGpu::display_timing], 0u);
}

TEST(Registers, Reads) {
  GpuRig rig;
  HikaruGpu& g = *rig.gpu;
  g.write(0x00400000, 2, 0xABCD);
  g.write(0x15000010, 4, 0x12345678);
  g.write(0x1A000100, 4, 0x55);
  struct Case {
    uint32_t address, size;
    bool answered;
    uint64_t value;
  } cases[] = {
      {0x00400000, 2, true, 0xABCD},    {0x00400000, 4, true, 0xABCD},     {0x15000010, 2, true, 0x5678},
      {0x15000010, 4, true, 0x12345678}, {0x15000000, 4, false, 0},         {0x1500000C, 4, false, 0},
      {0x15002000, 4, true, 0},         {0x15002848, 4, true, 0},          {0x1500284C, 4, false, 0},
      {0x18001000, 4, true, 0x17C711DB}, {0x18001004, 4, false, 0},         {0x1A000100, 4, true, 0x55},
      {0x1A08006C, 4, true, 0},         {0x1A000028, 4, false, 0},         {0x1A000018, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.size);
    uint64_t v = 99;
    EXPECT_EQ(g.read(c.address, c.size, v), c.answered);
    EXPECT_EQ(v, c.value);
  }
}

TEST(Registers, Writes) {
  GpuRig rig;
  HikaruGpu& g = *rig.gpu;
  // Stored registers keep what is written.
  for (uint32_t a : {0x15000000u, 0x15000030u, 0x15000098u, 0x1A000004u, 0x1A0000C4u, 0x1A0000D0u}) {
    EXPECT_TRUE(g.write(a, 4, a ^ 0xF0F0));
    uint32_t v = a < 0x1A000000 ? g.regs15[(a >> 2) & 0x3F] : g.regs1a[(a - 0x1A000000) >> 2];
    EXPECT_EQ(v, a ^ 0xF0F0);
  }
  EXPECT_TRUE(g.write(0x1800101C, 4, 0x42));
  EXPECT_EQ(g.regs18[7], 0x42u);
  for (uint32_t a : {0x1500005Cu, 0x1500007Cu, 0x1A000018u, 0x1A000028u, 0x1A0A0000u})
    EXPECT_FALSE(g.write(a, 4, 1)) << std::hex << a;
  EXPECT_TRUE(g.write(0x1502C100, 4, 9));
  EXPECT_TRUE(g.write(0x1A020000, 4, 0x53454741));
  EXPECT_TRUE(g.write(0x1A0A1FFC, 4, 0x83709076));

  // 1A000024 holds only while the CP is asked to run.
  EXPECT_TRUE(g.write(0x1A000024, 4, 1));
  EXPECT_EQ(g.regs1a[HikaruGpu::reg_1a24], 0u);
  g.regs15[HikaruGpu::cp_control] = 3;
  g.write(0x1A000024, 4, 1);
  EXPECT_EQ(g.regs1a[HikaruGpu::reg_1a24], 1u);
  g.write(0x15000058, 4, 0);
  EXPECT_EQ(g.regs1a[HikaruGpu::reg_1a24], 0u);

  // The status register is cleared by AND; the mask decides the line.
  g.regs15[HikaruGpu::int_status] = 0x85;
  g.regs1a[HikaruGpu::sources] = 0x4;
  int before = rig.interrupts;
  g.write(0x15000088, 4, 0x04);
  EXPECT_EQ(g.regs15[HikaruGpu::int_status], 0x84u);  // bit 7 stays with a source pending
  g.write(0x15000084, 4, 0x84);
  EXPECT_FALSE(g.interrupt_pending());
  g.write(0x15000084, 4, 0x80);
  EXPECT_TRUE(g.interrupt_pending());
  EXPECT_EQ(rig.interrupts, before + 3);

  EXPECT_DEATH(g.write(0x15000000, 1, 0), "a write to the graphics chips of that size \\(1 bytes at 15000000\\)");
  EXPECT_DEATH(g.write(0x1A020000, 4, 1), "eurasia: write not known \\(1A020000 = 00000001\\)");
  EXPECT_DEATH(g.write(0x1502C104, 4, 1), "antarctic: write to 1502C104 not known \\(00000001\\)");
}

TEST(Box, PortsAndSizes) {
  uint8_t box[64] = {};
  uint64_t v = 0;
  EXPECT_TRUE(write_box(box, 0x14000008, 4, 0xCAFEF00D));
  EXPECT_TRUE(read_box(box, 0x10000008, 4, v));  // the slave's address of the same port
  EXPECT_EQ(v, 0xCAFEF00Du);
  EXPECT_TRUE(write_box(box, 0x1400002E, 2, 0x1234));
  EXPECT_TRUE(read_box(box, 0x1400002E, 2, v));
  EXPECT_EQ(v, 0x1234u);
  EXPECT_TRUE(write_box(box, 0x14000024, 4, 7));
  EXPECT_FALSE(read_box(box, 0x14000024, 4, v));  // written, not read back
  EXPECT_FALSE(write_box(box, 0x14000004, 4, 7));
  EXPECT_FALSE(read_box(box, 0x14000004, 4, v));
  EXPECT_DEATH(read_box(box, 0x14000000, 2, v), "a port of the master and slave box is 32 bits wide");
  EXPECT_DEATH(write_box(box, 0x1400002E, 4, 0), "the port 2E of the master and slave box is 16 bits wide");
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

TEST(GpuState, BlockRoundTripForgetsTheOpenMesh) {
  GpuRig a;
  ListWriter w(a, 0x1000);
  w.diffuse(0x445566).mat_commit(9).position(0, 1, 2, 3).kill();
  a.start(0x48001000);
  a.gpu->run_cp(3);  // the mesh is open
  a.gpu->write(0x1A000190, 4, 0x1234);
  a.gpu->write(0x00400000, 2, 0xBEEF);
  ASSERT_EQ(a.gpu->mesh_open, 1u);
  std::vector<uint8_t> block(HikaruGpu::state_size);
  a.gpu->save_block(block.data());

  GpuRig b;
  b.gpu->load_block(block.data());
  HikaruGpu& g = *b.gpu;
  EXPECT_EQ(g.pc, a.gpu->pc);
  EXPECT_EQ(g.running, 1u);
  EXPECT_EQ(g.materials[9].diffuse[0], 0x66);
  EXPECT_EQ(g.layer_regs[0][4], 0x1234u);
  EXPECT_EQ(g.reg_400000, 0xBEEF);
  EXPECT_EQ(g.regs15[HikaruGpu::int_mask], 255u);
  EXPECT_EQ(g.mesh_open, 0u);
  EXPECT_EQ(g.open, nullptr);
  std::vector<uint8_t> again(HikaruGpu::state_size);
  g.save_block(again.data());
  std::vector<uint8_t> expected = block;
  std::memset(expected.data() + offsetof(HikaruGpuCore, mesh_open), 0, 4);
  EXPECT_EQ(again, expected);
  b.run(100);  // the list goes on from the loaded pc
  EXPECT_EQ(g.running, 0u);
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// The trace streams, when the board opens them.
TEST(Traces, TransferAndListLines) {
  GpuRig rig;
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  rig.gpu->log_idma = out;
  rig.gpu->log_cp = out;
  idma_entry(rig, 0x48100000, 2048, word(0x81, 0xC2, 1, 1, 4), 0);
  rig.gpu->line_event(0);
  ListWriter w(rig, 0x1000);
  w.kill();
  rig.start(0x48001000);
  rig.run(10);
  std::fclose(out);
  EXPECT_STREQ(text,
               "GPU IDMA 48100000 00000800 1009C281 00000000 : [bank=0 slot=(81,C2) pos=( 10, 20) -> offs=00020020] "
               "[size= 32x 32 format=LA8     ] 0C1=00000000 2C1=10090000 mode=0\n"
               " ==== CP BEGIN ==== \n"
               "CP @48001000 : 000001C2 ........ ........ ........ ........ ........ ........ ........     kill\n"
               " ==== CP END ==== \n");
  std::free(text);
  EXPECT_TRUE(rig.reports.empty());
}

}  // namespace
}  // namespace vesk::test
