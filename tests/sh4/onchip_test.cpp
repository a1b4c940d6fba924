// The on-chip register file, the interrupt controller and port A. Expected
// values are the SH7750 hardware manual's (register addresses, INTEVT codes,
// IPR fields) and the documented behaviour of the core.
#include <gtest/gtest.h>

#include "sh4/onchip.h"
#include "sh4/onchip_test_util.h"

namespace vesk::test {
namespace {

constexpr uint32_t ICR = 0xFFD00000, IPRA = 0xFFD00004, IPRB = 0xFFD00008, IPRC = 0xFFD0000C;
constexpr uint32_t PCTRA = 0xFF80002C, PDTRA = 0xFF800030, INTEVT = 0xFF000028, DMAOR = 0xFFA00040;
constexpr uint32_t PMCR1 = 0xFF000084, PMCR2 = 0xFF000088;
constexpr uint32_t PMCTR1H = 0xFF100004, PMCTR1L = 0xFF100008, PMCTR2L = 0xFF100010;

// SR with MD set and the given IMASK, BL clear: interrupts can be taken.
void open_interrupts(Sh4Core& cpu, uint32_t imask) {
  cpu.reg.sr = 0x40000000 | imask << 4;
  cpu.update_interrupts();
}

TEST(Sh4Onchip, IcrKeepsNmilAndRefusesLowBits) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, ICR, 2, 0x8180);
  EXPECT_EQ(cpu.read_onchip16(ICR), 0x0180u);  // NMIL is the pin, not the write
  EXPECT_DEATH(poke(cpu, ICR, 2, 0x0001), "on-chip register write with bits that are not implemented \\(FFD00000\\)");
}

TEST(Sh4Onchip, UnlistedAccessesAreNotAnswered) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  uint64_t v = 1;
  EXPECT_FALSE(cpu.read_onchip(ICR, 1, &v));  // ICR is not readable at all
  EXPECT_FALSE(cpu.read_onchip(ICR, 2, &v));
  EXPECT_FALSE(cpu.read_onchip(0xFF000000, 4, &v));  // PTEH: no MMU
  EXPECT_FALSE(cpu.write_onchip(0xFF000000, 4, 0));
  EXPECT_FALSE(cpu.read_onchip(0xFFE00010, 1, &v));  // SCI without the serial switch
  EXPECT_FALSE(cpu.write_onchip(0xFFD00100, 2, 0));  // bits 15-8 of a register's address must be 0

  // Through an instruction: the load reads 0, the board hears of it and the block ends.
  t.put_code(ram_base, {0x6010 /* MOV.B @R1,R0 */, 0x0009, 0x0009});
  cpu.reg.r[0] = 0x55;
  cpu.reg.r[1] = ICR;
  auto b = build_block(cpu, ram_base, 3);
  run_chained(cpu, *b);
  EXPECT_EQ(cpu.reg.r[0], 0u);
  EXPECT_EQ(cpu.reg.pc, ram_base + 2);
  ASSERT_EQ(t.bus.unhandled.size(), 1u);
  EXPECT_EQ(t.bus.unhandled[0], (TestBus::Access{false, ICR, 1, 0}));
}

TEST(Sh4Onchip, SizesAndBitsOfTheRegisterTable) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  struct Case {
    uint32_t address, size;
    bool read, write;  // answered with this size
  } ok[] = {
      {0xFF00001C, 4, true, true},   // CCR
      {INTEVT, 4, true, false},      {0xFF000010, 4, false, true},  // MMUCR
      {0xFF000038, 4, false, true},  // QACR0
      {PMCR1, 2, true, true},        {PMCTR1H, 1, true, true},      {PMCTR2L, 4, true, true},
      {0xFF200008, 2, false, true},  // BBRA
      {0xFF800000, 4, false, true},  // BCR1
      {0xFF800004, 2, false, true},  // BCR2
      {PCTRA, 4, true, true},        {0xFF800028, 2, true, true},  // RFCR
      {0xFF900123, 1, false, true},  // SDMR2 at any address of its range
      {0xFF94FFFF, 1, false, true},  // SDMR3
      {0xFFC00004, 1, false, true},  // STBCR
      {0xFFC0000C, 2, true, true},   // WTCSR
      {IPRA, 2, true, true},         {IPRA, 4, false, true},       {IPRC, 4, false, true},
      {0xFFD80000, 1, true, true},   // TOCR
      {0xFFD80004, 1, true, true},   // TSTR
      {0xFFD80008, 4, true, true},   // TCOR0
      {0xFFD80010, 4, true, false},  // TCR0 reads 2 or 4 bytes
      {0xFFA00001, 4, true, false},  // every DMAC address reads as 4 bytes
  };
  for (const Case& c : ok) {
    uint64_t v;
    if (c.read) {
      EXPECT_TRUE(cpu.read_onchip(c.address, c.size, &v)) << std::hex << c.address;
    }
    if (c.write) {
      EXPECT_TRUE(cpu.write_onchip(c.address, c.size, 0)) << std::hex << c.address;
    }
  }
  EXPECT_EQ(cpu.read_onchip_bytes(1, 0xFF900123), 0u);
  poke(cpu, 0xFF940190, 1, 0x5A);
  EXPECT_EQ(t.onchip[0x9490], 0x5A) << "the mode address lands on one byte of its row";

  EXPECT_DEATH(peek(cpu, IPRA, 4), "on-chip register read with the wrong size \\(FFD00004\\)");
  EXPECT_DEATH(peek(cpu, 0xFFD80004, 2), "on-chip register read with the wrong size");
  EXPECT_DEATH(poke(cpu, 0xFFD80004, 2, 1), "on-chip register write with the wrong size \\(FFD80004\\)");
  EXPECT_DEATH(poke(cpu, IPRB, 2, 0x0001), "on-chip register write with bits that are not implemented");
  EXPECT_DEATH(poke(cpu, 0xFFD80000, 1, 2), "bits that are not implemented \\(FFD80000\\)");  // TOCR
  EXPECT_DEATH(poke(cpu, 0x1FD80004, 1, 8), "bits that are not implemented \\(1FD80004\\)");  // TSTR, area 7
}

TEST(Sh4Onchip, InterruptSourcesAfterReset) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  // INTEVT codes of the SH7750 manual, in source order.
  const uint32_t intevt[45] = {0x1C0, 0x200, 0x220, 0x240, 0x260, 0x280, 0x2A0, 0x2C0, 0x2E0, 0x300, 0x320, 0x340,
                               0x360, 0x380, 0x3A0, 0x3C0, 0x240, 0x2A0, 0x300, 0x360, 0x600, 0x620, 0x640, 0x660,
                               0x680, 0x6A0, 0x6C0, 0x400, 0x420, 0x440, 0x460, 0x480, 0x4A0, 0x4C0, 0x4E0, 0x500,
                               0x520, 0x540, 0x700, 0x720, 0x740, 0x760, 0x560, 0x580, 0x5A0};
  const uint32_t priority_at_reset[20] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 13, 10, 7, 4};
  for (int s = 0; s < 45; ++s) {
    EXPECT_EQ(cpu.interrupts[s].intevt, intevt[s]) << s;
    EXPECT_EQ(cpu.interrupts[s].vector_offset, 0x600u) << s;
    EXPECT_EQ(cpu.interrupts[s].priority, s < 20 ? priority_at_reset[s] : 0xFFFFFFFFu) << s;
    EXPECT_EQ(cpu.interrupts[s].requested, 0u) << s;
  }
}

TEST(Sh4Onchip, IprFieldsSetThePriorities) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, IPRA, 2, 0x1000);
  for (int s = 20; s < 45; ++s) EXPECT_EQ(cpu.interrupts[s].priority, s == 27 ? 1u : 0u) << s;
  EXPECT_EQ(cpu.interrupts[1].priority, 15u) << "IRL priorities are fixed";

  // One distinct value per field: IPRA TMU0 TMU1 TMU2 RTC, IPRB WDT REF SCI, IPRC GPIO DMAC SCIF H-UDI.
  poke(cpu, IPRA, 2, 0x4321);
  poke(cpu, IPRB, 4, 0x7650);
  poke(cpu, IPRC, 2, 0xBA98);
  const struct {
    int source;
    uint32_t priority;
  } fields[] = {{27, 4}, {28, 3}, {29, 2}, {30, 2}, {31, 1}, {33, 1}, {42, 7}, {43, 6}, {44, 6}, {34, 5}, {37, 5},
                {21, 0xB}, {22, 0xA}, {25, 0xA}, {26, 0xA}, {38, 9}, {41, 9}, {20, 8}};
  for (const auto& f : fields) EXPECT_EQ(cpu.interrupts[f.source].priority, f.priority) << f.source;
}

TEST(Sh4Onchip, LoweringARaisedPriorityIsRefused) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, IPRA, 2, 0xF000);
  cpu.set_interrupt(27, 1);
  poke(cpu, IPRA, 2, 0xF000);  // the same priority again is fine
  EXPECT_DEATH(poke(cpu, IPRA, 2, 0x1000), "priority of a raised interrupt lowered \\(0000001B\\)");
}

TEST(Sh4Onchip, IrlLevelsArePrioritisedAndMasked) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.set_interrupt(1, 1);  // level 15
  cpu.set_interrupt(6, 1);  // level 10
  EXPECT_FALSE(cpu.interrupt_pending) << "BL is set after reset";

  open_interrupts(cpu, 15);
  EXPECT_TRUE(cpu.interrupt_pending);
  EXPECT_EQ(cpu.pending_source, 1);
  EXPECT_FALSE(cpu.accept_interrupt()) << "level 15 is not above IMASK 15";

  open_interrupts(cpu, 12);
  EXPECT_EQ(cpu.pending_source, 1);
  cpu.reg.pc = 0x8C001234;
  cpu.reg.vbr = 0x8C000000;
  cpu.reg.t = 1;
  cpu.reg.r[15] = 0x8C00F000;
  for (int i = 0; i < 8; ++i) cpu.reg.r[i] = i, cpu.reg.r_bank[i] = 100 + i;
  cpu.leave_chain = 0;
  ASSERT_TRUE(cpu.accept_interrupt());
  EXPECT_EQ(cpu.reg.spc, 0x8C001234u);
  EXPECT_EQ(cpu.reg.ssr, 0x400000C1u);
  EXPECT_EQ(cpu.reg.sgr, 0x8C00F000u);
  EXPECT_EQ(cpu.reg.sr, 0x700000C0u);
  EXPECT_EQ(cpu.reg.t, 1u);
  EXPECT_EQ(cpu.reg.pc, 0x8C000600u);
  EXPECT_EQ(cpu.reg.r[0], 100u) << "bank 1 is visible";
  EXPECT_EQ(cpu.reg.r_bank[7], 7u);
  EXPECT_EQ(cpu.read_onchip32(INTEVT), 0x200u);
  EXPECT_TRUE(cpu.outside_access);
  EXPECT_EQ(cpu.interrupts[1].requested, 1u) << "a level stays requested";
  EXPECT_FALSE(cpu.interrupt_pending) << "BL is set in the handler";
  EXPECT_FALSE(cpu.accept_interrupt());
}

TEST(Sh4Onchip, EqualPrioritiesKeepTheFirstSource) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, IPRA, 2, 0x0080);  // TUNI2 and TICPI2 at 8
  poke(cpu, ICR, 2, 0x0080);   // IRLM: the IRL pins are independent
  open_interrupts(cpu, 0);
  cpu.set_interrupt(30, 1);
  cpu.set_interrupt(29, 1);
  cpu.set_interrupt(8, 1);  // IRL level 8, an earlier source of the same priority
  EXPECT_EQ(cpu.pending_source, 8);
  cpu.set_interrupt(8, 0);
  EXPECT_EQ(cpu.pending_source, 29);
  cpu.set_interrupt(29, 0);
  cpu.set_interrupt(30, 0);
  poke(cpu, IPRA, 2, 0x0000);
  cpu.set_interrupt(30, 1);
  EXPECT_FALSE(cpu.interrupt_pending) << "priority 0 is never chosen";
}

TEST(Sh4Onchip, IndependentIrlPinsNeedIrlm) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.interrupts[17].requested = 1;
  cpu.interrupts[19].requested = 1;
  EXPECT_DEATH(cpu.update_interrupts(), "IRL pin held while ICR.IRLM is clear, not implemented \\(00000011\\)");
  poke(cpu, ICR, 2, 0x0080);
  open_interrupts(cpu, 0);
  EXPECT_EQ(cpu.pending_source, 17);
  EXPECT_EQ(cpu.interrupts[17].intevt, 0x2A0u);
}

TEST(Sh4Onchip, NmiEdgesAndBlocking) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  // NMIE clear: a falling edge requests it.
  cpu.set_nmi(1);
  EXPECT_EQ(cpu.interrupts[0].requested, 0u);
  EXPECT_EQ(cpu.read_onchip16(ICR) & 0x8000, 0x8000u);
  cpu.set_nmi(0);
  EXPECT_EQ(cpu.interrupts[0].requested, 1u);
  EXPECT_EQ(cpu.read_onchip32(DMAOR) & 2, 2u) << "NMIF";
  // BL set (reset SR) and NMIB clear: held back.
  EXPECT_FALSE(cpu.interrupt_pending);
  poke(cpu, ICR, 2, 0x0200);
  EXPECT_TRUE(cpu.interrupt_pending);
  EXPECT_EQ(cpu.pending_source, 0);
  // Taken whatever IMASK says, and only once.
  cpu.reg.sr = 0x400000F0;
  ASSERT_TRUE(cpu.accept_interrupt());
  EXPECT_EQ(cpu.read_onchip32(INTEVT), 0x1C0u);
  EXPECT_EQ(cpu.interrupts[0].requested, 0u);

  // NMIE set: rising edges only; the same level twice is one edge.
  poke(cpu, ICR, 2, 0x0100);
  cpu.set_nmi(1);
  EXPECT_EQ(cpu.interrupts[0].requested, 1u);
  cpu.interrupts[0].requested = 0;
  cpu.set_nmi(1);
  EXPECT_EQ(cpu.interrupts[0].requested, 0u);
}

TEST(Sh4Onchip, BlockedNmiWithIrlmHidesTheRest) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, ICR, 2, 0x0080);  // IRLM
  cpu.reg.sr = 0x500000F0;    // BL set
  cpu.set_interrupt(16, 1);
  cpu.set_nmi(1);
  cpu.set_nmi(0);
  EXPECT_EQ(cpu.interrupts[0].requested, 1u);
  EXPECT_FALSE(cpu.interrupt_pending);
}

TEST(Sh4Onchip, ChangesEndTheChain) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.leave_chain = 0;
  cpu.set_interrupt(3, 1);
  EXPECT_TRUE(cpu.leave_chain);
  cpu.leave_chain = 0;
  poke(cpu, IPRC, 2, 0);
  EXPECT_TRUE(cpu.leave_chain);
}

TEST(Sh4Onchip, PortAMixesLatchAndPins) {
  BoardCpu b;
  Sh4Core& cpu = *b.cpu;
  poke(cpu, PCTRA, 4, 0x00000005);  // pins 0 and 1 are outputs
  poke(cpu, PDTRA, 2, 0x0000);
  ASSERT_EQ(b.bus.port_writes.size(), 1u);
  EXPECT_EQ(b.bus.port_writes[0], 0xFFFC);
  poke(cpu, PDTRA, 2, 0x1232);
  EXPECT_EQ(b.bus.port_writes[1], 0xFFFE);
  b.bus.pins = 0xABC5;
  const uint32_t generation = cpu.reg.generation;
  cpu.leave_chain = 0;
  EXPECT_EQ(peek(cpu, PDTRA, 2), 0xABC6u);  // bits 0-1 from the latch 0x1232, the rest from the pins
  EXPECT_NE(cpu.reg.generation, generation);
  EXPECT_TRUE(cpu.leave_chain);
  EXPECT_EQ(cpu.read_onchip16(PDTRA), 0x1232u);
}

TEST(Sh4Onchip, PerformanceCounters) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, PMCR1, 2, 0xC000);
  EXPECT_TRUE(cpu.pmc_enabled[0]);
  EXPECT_FALSE(cpu.pmc_enabled[1]);
  cpu.count_performance(1000);
  EXPECT_EQ(peek(cpu, PMCTR1L, 4), 1000u);
  EXPECT_EQ(cpu.pmc[1], 0u);
  cpu.pmc[0] = 0xFFFFFFFFFFF0ull & 0xFFFFFFFFFFFF;
  cpu.count_performance(0x20);
  EXPECT_EQ(cpu.pmc[0], 0x10u) << "48 bits wide";
  cpu.pmc[0] = 0x123456789ABCull;
  EXPECT_EQ(peek(cpu, PMCTR1H, 4), 0x1234u);
  EXPECT_EQ(peek(cpu, PMCTR1L, 4), 0x56789ABCu);
  EXPECT_EQ(peek(cpu, PMCTR1L, 2), 0x9ABCu);
  poke(cpu, PMCTR1L, 4, 0);  // writes change nothing
  EXPECT_EQ(cpu.pmc[0], 0x123456789ABCull);
  poke(cpu, PMCR1, 2, 0x2000);
  EXPECT_EQ(cpu.pmc[0], 0u);
  EXPECT_FALSE(cpu.pmc_enabled[0]);
  EXPECT_EQ(peek(cpu, PMCR1, 2), 0u) << "PMCLR is not stored";
  poke(cpu, PMCR2, 2, 0x8000);  // PMEN without PMST does not count
  EXPECT_FALSE(cpu.pmc_enabled[1]);
}

TEST(Sh4Onchip, SerialRegistersFromTheImage) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.serial_in_image = 1;
  poke(cpu, 0xFFE00010, 1, 0x00);  // SCSSR keeps TDRE and TEND
  EXPECT_EQ(peek(cpu, 0xFFE00010, 1), 0x84u);
  poke(cpu, 0xFFE80010, 2, 0x0000);  // SCFSR2 keeps TEND and TDFE
  EXPECT_EQ(peek(cpu, 0xFFE80010, 2), 0x60u);
  poke(cpu, 0xFFE8000C, 1, 0x41);
  EXPECT_EQ(peek(cpu, 0xFFE8000C, 1), 0x41u);
  uint64_t v;
  EXPECT_FALSE(cpu.read_onchip(0xFFE80028, 2, &v)) << "past SCLSR2";
}

TEST(Sh4Onchip, RefreshAndWatchdogReadWithoutTheirKeys) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  poke(cpu, 0xFF800028, 2, 0xA400 | 0x012);  // RFCR
  poke(cpu, 0xFFC0000C, 2, 0xA500 | 0x87);   // WTCSR
  EXPECT_EQ(peek(cpu, 0xFF800028, 2), 0x012u);
  EXPECT_EQ(peek(cpu, 0xFFC0000C, 2), 0x87u);
  EXPECT_DEATH(peek(cpu, 0xFF800028, 4), "wrong size");
}

// Nothing in the CPU or on the boards ends SLEEP; an interrupt that would be
// taken does, as on the chip.
TEST(Sh4Onchip, AnAcceptableInterruptWakesASleepingCpu) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  open_interrupts(cpu, 10);
  cpu.reg.run_state = Sh4::asleep;
  cpu.set_interrupt(6, 1);  // level 10: masked
  EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
  cpu.set_interrupt(5, 1);  // level 11
  EXPECT_EQ(cpu.reg.run_state, Sh4::running);
  EXPECT_TRUE(cpu.accept_interrupt());

  TestCpu held(1 << 20, false);  // a held slave stays held
  open_interrupts(*held.cpu, 0);
  held.cpu->set_interrupt(1, 1);
  EXPECT_EQ(held.cpu->reg.run_state, Sh4::held);
}

}  // namespace
}  // namespace vesk::test
