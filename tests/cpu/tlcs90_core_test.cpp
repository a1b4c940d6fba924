// TLCS-90 core: interrupts, HALT and the EI delay, state counts of the
// addressing modes, the decoded records, undefined opcodes, and the decode
// cache against code that changes. Instruction bytes are the data book's
// encodings (checked against sdastlcs90's output where it assembles them).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/tlcs90.h"
#include "cpu/tlcs90_test_bus.h"

namespace vesk {
namespace {

using test::Tlcs90TestBus;
using Op = Tlcs90::Op;

struct Core {
  Tlcs90TestBus bus;
  Tlcs90 cpu{&bus};
  explicit Core(const std::vector<uint8_t>& code, uint16_t at = 0) {
    bus.load(at, code);
    cpu.regs.pc = at;
    cpu.regs.sp = 0xFF00;
  }
  uint8_t f() const { return cpu.regs.main[Tlcs90::reg_f]; }
};

TEST(Tlcs90Interrupts, TakenWhileHaltedPushesTheAddressAfterHalt) {
  Core c({0x03, 0x00, 0x01, 0x00});  // EI; NOP; HALT; NOP
  c.cpu.regs.main[Tlcs90::reg_a] = 0x5A;
  c.cpu.regs.main[Tlcs90::reg_f] = 0x01;
  c.cpu.step();
  c.cpu.step();
  EXPECT_TRUE(c.f() & Tlcs90::flag_i);
  c.cpu.step();
  EXPECT_TRUE(c.cpu.regs.halted);
  EXPECT_EQ(c.cpu.step(), 2u);
  EXPECT_EQ(c.cpu.last_step, Tlcs90::Step::halted);
  EXPECT_EQ(c.cpu.regs.pc, 3);

  c.bus.pending_vector = 0x0028;
  EXPECT_EQ(c.cpu.step(), 20u);
  EXPECT_EQ(c.cpu.last_step, Tlcs90::Step::interrupt);
  EXPECT_FALSE(c.cpu.regs.halted);
  EXPECT_EQ(c.cpu.regs.pc, 0x0028);
  EXPECT_EQ(c.cpu.regs.sp, 0xFEFC);
  EXPECT_EQ(c.bus.word(0xFEFE), 0x0003);        // PC, low byte first
  EXPECT_EQ(c.bus.memory[0xFEFC], 0x21);        // F below A
  EXPECT_EQ(c.bus.memory[0xFEFD], 0x5A);
  EXPECT_EQ(c.f(), 0x01);                       // I cleared
}

TEST(Tlcs90Interrupts, EiWaitsForTheNextInstruction) {
  Core c({0x03, 0x00, 0x00, 0x00});  // EI; NOP; NOP
  c.bus.pending_vector = 0x0060;
  c.cpu.step();  // EI
  EXPECT_TRUE(c.cpu.regs.ei_pending);
  EXPECT_FALSE(c.f() & Tlcs90::flag_i);
  c.cpu.step();  // the NOP after it still runs with interrupts off
  EXPECT_EQ(c.cpu.last_step, Tlcs90::Step::instruction);
  EXPECT_EQ(c.cpu.regs.pc, 2);
  EXPECT_TRUE(c.f() & Tlcs90::flag_i);
  EXPECT_FALSE(c.cpu.regs.ei_pending);
  EXPECT_EQ(c.cpu.step(), 20u);
  EXPECT_EQ(c.cpu.regs.pc, 0x0060);
  EXPECT_EQ(c.bus.word(0xFEFE), 0x0002);
}

TEST(Tlcs90Interrupts, DiRightAfterEiKeepsThemOff) {
  Core c({0x03, 0x02, 0x00, 0x00});  // EI; DI; NOP; NOP
  c.bus.pending_vector = 0x0060;
  for (int i = 0; i < 4; ++i) c.cpu.step();
  EXPECT_EQ(c.cpu.regs.pc, 4);
  EXPECT_FALSE(c.f() & Tlcs90::flag_i);
  EXPECT_FALSE(c.cpu.regs.ei_pending);
  EXPECT_EQ(c.bus.pending_vector, 0x0060);
}

TEST(Tlcs90Interrupts, EiWithInterruptsOnChangesNothing) {
  Core c({0x03, 0x00});
  c.cpu.regs.main[Tlcs90::reg_f] = Tlcs90::flag_i;
  c.cpu.step();
  EXPECT_FALSE(c.cpu.regs.ei_pending);
  c.bus.pending_vector = 0x0038;
  c.cpu.step();
  EXPECT_EQ(c.cpu.regs.pc, 0x0038);
}

TEST(Tlcs90Interrupts, SwiAndReti) {
  // SWI at 0x0100; at 0x0010 RETI.
  Core c({0xFF}, 0x0100);
  c.bus.load(0x0010, {0x1F});
  c.cpu.regs.main[Tlcs90::reg_a] = 0x12;
  c.cpu.regs.main[Tlcs90::reg_f] = 0x25;  // I set
  EXPECT_EQ(c.cpu.step(), 20u);
  EXPECT_EQ(c.cpu.regs.pc, 0x0010);
  EXPECT_EQ(c.f(), 0x05);
  EXPECT_EQ(c.bus.word(0xFEFE), 0x0101);
  EXPECT_EQ(c.bus.word(0xFEFC), 0x1225);
  c.cpu.step();
  EXPECT_EQ(c.cpu.regs.pc, 0x0101);
  EXPECT_EQ(c.f(), 0x25);
  EXPECT_EQ(c.cpu.regs.sp, 0xFF00);
}

TEST(Tlcs90Interrupts, ResetClearsIAndLeavesTheOtherRegisters) {
  Core c({0x00}, 0x0200);
  c.cpu.regs.main[Tlcs90::reg_f] = 0xFF;
  c.cpu.regs.main[Tlcs90::reg_b] = 0x42;
  c.cpu.regs.halted = true;
  c.cpu.regs.ei_pending = true;
  c.cpu.reset();
  EXPECT_EQ(c.cpu.regs.pc, 0);
  EXPECT_EQ(c.f(), 0xDF);
  EXPECT_EQ(c.cpu.regs.main[Tlcs90::reg_b], 0x42);
  EXPECT_FALSE(c.cpu.regs.halted);
  EXPECT_FALSE(c.cpu.regs.ei_pending);
}

TEST(Tlcs90Interrupts, RegisterRecordSavedAndLoaded) {
  Core c({0x00}, 0x0200);
  c.cpu.regs.main[Tlcs90::reg_a] = 0x11;
  c.cpu.regs.alt[Tlcs90::reg_l] = 0x22;
  c.cpu.regs.iy = 0x3344;
  c.cpu.regs.ei_pending = true;
  Tlcs90::Registers saved;
  c.cpu.save_registers(saved);
  c.cpu.reset();
  c.cpu.regs.main[Tlcs90::reg_a] = 0;
  c.cpu.load_registers(saved);
  EXPECT_EQ(c.cpu.regs, saved);
  EXPECT_EQ(c.cpu.regs.pc, 0x0200);
  EXPECT_EQ(c.cpu.regs.alt[Tlcs90::reg_l], 0x22);
}

TEST(Tlcs90States, ConditionalTransfersCostTheSecondCountWhenNotTaken) {
  // JR NZ,+0 with Z set, then with Z clear.
  Core c({0xCE, 0x00, 0xCE, 0x00});
  c.cpu.regs.main[Tlcs90::reg_f] = Tlcs90::flag_z;
  EXPECT_EQ(c.cpu.step(), 4u);
  EXPECT_EQ(c.cpu.regs.pc, 2);
  c.cpu.regs.main[Tlcs90::reg_f] = 0;
  EXPECT_EQ(c.cpu.step(), 8u);
  EXPECT_EQ(c.cpu.regs.pc, 4);
}

// LD A,mem and LD mem,A cost the addressing mode's base count.
TEST(Tlcs90States, MemoryFormsCostTheirModesBaseCount) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    uint16_t address;  // the byte read or written
    uint32_t states;
  };
  // HL = 0xFE10, IX = 0xFE20, IY = 0xFE30, SP = 0xFE40, BC = 0xFE50, DE = 0xFE60, A = 0x05
  const Case cases[] = {
      {"ld a,(bc)", {0xE0, 0x2E}, 0xFE50, 8},
      {"ld a,(de)", {0xE1, 0x2E}, 0xFE60, 8},
      {"ld a,(hl)", {0xE2, 0x2E}, 0xFE10, 8},
      {"ld a,(ix)", {0xE4, 0x2E}, 0xFE20, 8},
      {"ld a,(iy)", {0xE5, 0x2E}, 0xFE30, 8},
      {"ld a,(sp)", {0xE6, 0x2E}, 0xFE40, 8},
      {"ld a,(0x1234)", {0xE3, 0x34, 0x12, 0x2E}, 0x1234, 12},
      {"ld a,(0xff77)", {0xE7, 0x77, 0x2E}, 0xFF77, 10},
      {"ld a,-2(ix)", {0xF0, 0xFE, 0x2E}, 0xFE1E, 12},
      {"ld a,0x7f(iy)", {0xF1, 0x7F, 0x2E}, 0xFEAF, 12},
      {"ld a,-0x80(sp)", {0xF2, 0x80, 0x2E}, 0xFDC0, 12},
      {"ld a,a(hl)", {0xF3, 0x2E}, 0xFE15, 16},
      {"ld (bc),a", {0xE8, 0x26}, 0xFE50, 8},
      {"ld (hl),a", {0xEA, 0x26}, 0xFE10, 8},
      {"ld (sp),a", {0xEE, 0x26}, 0xFE40, 8},
      {"ld (0x1234),a", {0xEB, 0x34, 0x12, 0x26}, 0x1234, 12},
      {"ld (0xff77),a", {0xEF, 0x77, 0x26}, 0xFF77, 10},
      {"ld 3(ix),a", {0xF4, 0x03, 0x26}, 0xFE23, 12},
      {"ld -3(iy),a", {0xF5, 0xFD, 0x26}, 0xFE2D, 12},
      {"ld 1(sp),a", {0xF6, 0x01, 0x26}, 0xFE41, 12},
      {"ld a(hl),a", {0xF7, 0x26}, 0xFE15, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Core c(k.code, 0x0100);
    c.cpu.set_pair(Tlcs90::reg_hl, 0xFE10);
    c.cpu.regs.ix = 0xFE20;
    c.cpu.regs.iy = 0xFE30;
    c.cpu.regs.sp = 0xFE40;
    c.cpu.set_pair(Tlcs90::reg_bc, 0xFE50);
    c.cpu.set_pair(Tlcs90::reg_de, 0xFE60);
    c.cpu.regs.main[Tlcs90::reg_a] = 0x05;
    const bool store = (k.code[0] & 0xF0) == 0xE0 ? (k.code[0] & 8) != 0 : (k.code[0] & 4) != 0;
    c.bus.memory[k.address] = 0xA7;
    EXPECT_EQ(c.cpu.step(), k.states);
    EXPECT_EQ(c.cpu.regs.pc, 0x0100 + k.code.size());
    if (store) {
      EXPECT_EQ(c.bus.memory[k.address], 0x05);
    } else {
      EXPECT_EQ(c.cpu.regs.main[Tlcs90::reg_a], 0xA7);
    }
  }
}

TEST(Tlcs90Decode, RecordsHoldOperandsTargetsAndLengths) {
  Tlcs90TestBus bus;
  Tlcs90 cpu(&bus);
  Tlcs90::Decoded d;

  bus.load(0x0100, {0xF0, 0x05, 0x2E});  // LD A,(IX+5)
  cpu.decode(d, 0x0100);
  EXPECT_EQ(d.operation, Op::ld);
  EXPECT_EQ(d.length, 3);
  EXPECT_EQ(d.destination.kind, Tlcs90::reg8);
  EXPECT_EQ(d.destination.reg, Tlcs90::reg_a);
  EXPECT_EQ(d.source.kind, Tlcs90::memory);
  EXPECT_EQ(d.source.base, Tlcs90::reg_ix);
  EXPECT_EQ(d.source.displacement, 5);
  EXPECT_EQ(d.states[0], 12u);

  bus.load(0x0200, {0xC6, 0xFC});  // JR Z,$-2: back to itself
  cpu.decode(d, 0x0200);
  EXPECT_EQ(d.operation, Op::jr);
  EXPECT_EQ(d.destination.reg, 6);
  EXPECT_EQ(d.destination.value, 0x01FE);
  EXPECT_EQ(d.length, 2);

  bus.load(0x0300, {0xEB, 0x34, 0x12, 0x3F, 0xCD, 0xAB});  // LDW (0x1234),0xABCD
  cpu.decode(d, 0x0300);
  EXPECT_EQ(d.operation, Op::ldw);
  EXPECT_EQ(d.length, 6);
  EXPECT_EQ(d.destination.kind, Tlcs90::memory);
  EXPECT_EQ(d.destination.base, Tlcs90::base_none);
  EXPECT_EQ(d.destination.value, 0x1234);
  EXPECT_EQ(d.source.kind, Tlcs90::immediate);
  EXPECT_EQ(d.source.value, 0xABCD);

  bus.load(0x0400, {0x56});  // PUSH AF
  cpu.decode(d, 0x0400);
  EXPECT_EQ(d.operation, Op::push);
  EXPECT_EQ(d.destination.kind, Tlcs90::reg16);
  EXPECT_EQ(d.destination.reg, Tlcs90::reg_af);

  bus.load(0x0500, {0xFE, 0xD7});  // RET C
  cpu.decode(d, 0x0500);
  EXPECT_EQ(d.operation, Op::ret);
  EXPECT_EQ(d.destination.reg, 7);
  EXPECT_NE(d.states[0], d.states[1]);
}

TEST(Tlcs90DeathTest, UndefinedOpcodesAreFatal) {
  const std::vector<std::vector<uint8_t>> codes = {
      {0x04},             // hole in the one-byte page
      {0xD0},             // D0-DF hold nothing
      {0x3B, 0, 0},       // LD rr,mn with register field 3
      {0x57},             // PUSH with register field 7
      {0xE2, 0x00},       // (HL) source forms have no 00
      {0xEA, 0x28},       // destination forms do not load registers
      {0xFB, 0x38},       // LD DE,gg with gg field 3
      {0xF8, 0x58},       // block transfers only after FE
      {0xF9, 0xD6},       // RET cc only after FE
  };
  for (const auto& code : codes) {
    SCOPED_TRACE(code[0]);
    EXPECT_DEATH(
        {
          Core c(code, 0x0123);
          c.cpu.step();
        },
        "FATAL: TLCS-90: unknown instruction at 0123");
  }
}

TEST(Tlcs90DecodeCache, RomCodeIsReadOnceAndOtherCodeEveryTime) {
  // DJNZ $ at 0x0100 (ROM) and at 0x8000 (external memory), 50 trips each.
  for (uint16_t at : {uint16_t{0x0100}, uint16_t{0x8000}}) {
    Core c({0x18, 0xFE}, at);
    c.cpu.regs.main[Tlcs90::reg_b] = 50;
    for (int i = 0; i < 50; ++i) c.cpu.step();
    EXPECT_EQ(c.cpu.regs.pc, at + 2);
    EXPECT_EQ(c.bus.reads[at], at < Tlcs90::rom_size ? 1u : 50u);
  }
}

TEST(Tlcs90DecodeCache, WritesIntoCachedCodeAreSeen) {
  Core c({
      0x36, 0x01,                    // 0000 ld a,#1
      0xEB, 0x01, 0x00, 0x37, 0x02,  // 0002 ld (0x0001),#2: the immediate above
      0x1A, 0x00, 0x00,              // 0007 jp 0
  });
  c.cpu.step();
  EXPECT_EQ(c.cpu.regs.main[Tlcs90::reg_a], 1);
  c.cpu.step();
  c.cpu.step();
  c.cpu.step();
  EXPECT_EQ(c.cpu.regs.main[Tlcs90::reg_a], 2);

  // A write into the last byte of a cached six-byte instruction.
  c.bus.load(0x0010, {0xEB, 0x00, 0xFE, 0x3F, 0x11, 0x22,  // 0010 ldw (0xfe00),#0x2211
                      0x1A, 0x20, 0x00});                  // 0016 jp 0x0020
  c.bus.load(0x0020, {0xEB, 0x15, 0x00, 0x37, 0x99,        // 0020 ld (0x0015),#0x99
                      0x1A, 0x10, 0x00});                  // 0025 jp 0x0010
  c.cpu.regs.pc = 0x0010;
  c.cpu.step();
  EXPECT_EQ(c.bus.word(0xFE00), 0x2211);
  for (int i = 0; i < 4; ++i) c.cpu.step();
  EXPECT_EQ(c.bus.word(0xFE00), 0x9911);
}

TEST(Tlcs90DecodeCache, SelfModifyingLoopRunsAsOutsideTheRom) {
  // The loop raises the immediate of its own LD A,n each trip; run from
  // the cached ROM range and from external memory, where every instruction
  // is decoded afresh, it must end the same way.
  for (uint16_t base : {uint16_t{0x0100}, uint16_t{0x8100}}) {
    SCOPED_TRACE(base);
    const uint8_t lo = static_cast<uint8_t>(base + 3), hi = static_cast<uint8_t>((base + 3) >> 8);
    Core c({0x30, 0x05,              // ld b,#5
            0x36, 0x00,              // ld a,#0: its immediate at base + 3
            0x87, 0x80,              // inc (0xff80)
            0xE3, lo, hi, 0x87,      // inc (base + 3)
            0x18, 0xF6,              // djnz base + 2
            0x01},                   // halt
           base);
    for (int i = 0; i < 100 && !c.cpu.regs.halted; ++i) c.cpu.step();
    EXPECT_TRUE(c.cpu.regs.halted);
    EXPECT_EQ(c.cpu.regs.main[Tlcs90::reg_a], 4);
    EXPECT_EQ(c.bus.memory[base + 3], 5);
    EXPECT_EQ(c.bus.memory[0xFF80], 5);
  }
}

TEST(Tlcs90DecodeCache, InvalidateDropsRecordsTheOwnerChanged) {
  Core c({0x36, 0x01, 0x1A, 0x00, 0x00});  // ld a,#1; jp 0
  c.cpu.step();
  c.cpu.step();
  c.bus.memory[0x0001] = 0x07;  // behind the core's back
  c.cpu.step();
  EXPECT_EQ(c.cpu.regs.main[Tlcs90::reg_a], 1);  // still the cached record
  c.cpu.step();
  c.cpu.invalidate(0x0001, 1);
  c.cpu.step();
  EXPECT_EQ(c.cpu.regs.main[Tlcs90::reg_a], 7);
}

}  // namespace
}  // namespace vesk
