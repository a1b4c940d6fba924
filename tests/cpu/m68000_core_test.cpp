// The 68000's edge cases as small programs on the test bus: the address
// error and the double fault, the level 7 edge, trace, STOP, privilege
// violations, line A and F, RESET, and the timing of multiply, divide and
// shifts.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/m68000.h"
#include "cpu/m68000_test_bus.h"

namespace {

using vesk::M68000;
using vesk::test::M68000TestBus;

constexpr uint32_t program = 0x1000;
constexpr uint32_t stack = 0x8000;

// Vector n's handler is at 0x10000 + n * 0x100, a NOP loop.
struct Machine {
  // The bus must stay declared before the core: members are initialised in this order, and the
  // core is given the bus's address.
  M68000TestBus bus;
  M68000 cpu{&bus};

  // The order matters: the program words are in memory before jump(), which fills the prefetch
  // from them, and the cycle count and access list are cleared after it, so a test sees only what
  // its own steps cost and do.
  explicit Machine(const std::vector<uint16_t>& words, uint16_t sr = 0x2700) {
    // Vectors 0 and 1 are left out because on the 68000 they hold the reset stack pointer and PC,
    // not handlers.
    for (unsigned v = 2; v < 64; ++v) {
      bus.put32(v * 4, handler(v));
      bus.put16(handler(v), 0x4E71);
      // The displacement 0xFC is -4 and counts from the branch's address plus 2: handler + 2 + 2 -
      // 4 is the handler's start.
      bus.put16(handler(v) + 2, 0x60FC);  // BRA.s back to the NOP
    }
    uint32_t a = program;
    for (uint16_t w : words) {
      bus.put16(a, w);
      a += 2;
    }
    cpu.SR = sr;
    // A[7] is the stack of the current mode and other_sp that of the other one. Swapping them by
    // the S bit (0x2000) keeps the supervisor stack at 0x8000 in both modes, so exception frames
    // land in the same place whichever mode a test starts in.
    cpu.A[7] = (sr & 0x2000) ? stack : 0x6000;
    cpu.other_sp = (sr & 0x2000) ? 0x6000 : stack;
    cpu.jump(program);
    cpu.cycles = 0;
    bus.accesses.clear();
  }
  static uint32_t handler(unsigned vector) { return 0x10000 + vector * 0x100; }
  uint32_t ssp() const { return (cpu.SR & 0x2000) ? cpu.A[7] : cpu.other_sp; }
};

TEST(M68000Core, MoveWordToAnOddAddressTakesTheAddressError) {
  Machine m({0x3080});  // MOVE.W D0,(A0)
  m.cpu.A[0] = 0x3001;
  m.cpu.D[0] = 0x1234;
  m.bus.put16(0x3000, 0xAAAA);
  m.cpu.step();
  EXPECT_EQ(m.bus.get16(0x3000), 0xAAAA);  // no write
  EXPECT_EQ(m.bus.memory[0x3001], 0xAA);
  uint32_t sp = m.cpu.A[7];
  // The address error frame is 14 bytes: status word 2, fault address 4, instruction word 2, SR 2
  // and PC 4. The offsets below follow that order.
  ASSERT_EQ(sp, stack - 14);
  // The low five bits carry the access: 0x10 is set for a read and clear for a write, and 5 is
  // supervisor data. Here that makes 0x3085.
  EXPECT_EQ(m.bus.get16(sp), (0x3080 & 0xFFE0) | 0x00 | 5);  // status word: a data write
  EXPECT_EQ(m.bus.get32(sp + 2), 0x3001u);
  EXPECT_EQ(m.bus.get16(sp + 6), 0x3080);
  EXPECT_EQ(m.bus.get16(sp + 8), 0x2700);
  EXPECT_EQ(m.bus.get32(sp + 10), program);
  EXPECT_EQ(m.cpu.PC, Machine::handler(3));
}

TEST(M68000Core, AddressErrorUndoesWhatTheInstructionChangedAfterTheFault) {
  // MOVEM.L (A0),D1-D2 from an odd address: the loads after the faulting
  // read are undone, and the status word tells a data read.
  Machine m({0x4CD0, 0x0006});
  m.cpu.A[0] = 0x3001;
  m.cpu.D[1] = 0x11111111;
  m.cpu.D[2] = 0x22222222;
  m.cpu.step();
  EXPECT_EQ(m.cpu.D[1], 0x11111111u);
  EXPECT_EQ(m.cpu.D[2], 0x22222222u);
  // The same mask with the read bit set: 0x4CC0 | 0x10 | 5 is 0x4CD5.
  EXPECT_EQ(m.bus.get16(m.cpu.A[7]), (0x4CD0 & 0xFFE0) | 0x10 | 5);
  // A fetch at an odd address: 0x10 and the program function code.
  Machine j({0x4ED0});  // JMP (A0)
  j.cpu.A[0] = 0x3001;
  j.cpu.step();
  EXPECT_EQ(j.bus.get16(j.cpu.A[7]), (0x4ED0 & 0xFFE0) | 0x10 | 6);
  EXPECT_EQ(j.cpu.PC, Machine::handler(3));
}

TEST(M68000Core, AnOddStackDuringTheAddressErrorHalts) {
  Machine m({0x3080});
  m.cpu.A[0] = 0x3001;
  // With an odd stack pointer, stacking the first fault's frame is itself an address error, and
  // this second fault halts the core.
  m.cpu.A[7] = 0x7FFF;
  m.cpu.step();
  EXPECT_TRUE(m.cpu.halted);
  EXPECT_EQ(m.cpu.A[0], 0x3001u);
  // A halted core still reports 4 cycles a step, so a loop that runs until a cycle count is
  // reached keeps advancing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.cpu.step(), 4u);
}

TEST(M68000Core, LevelSevenIsTakenOncePerEdge) {
  Machine m({0x4E71, 0x4E71, 0x4E71, 0x4E71});
  m.cpu.pending_level = 7;
  // The test sets the edge itself, as the bus does so only in run(). The mask is 7 here, so the
  // level alone would not get through.
  m.cpu.level7_edge = true;
  m.cpu.step();
  EXPECT_EQ(m.cpu.PC, Machine::handler(31));
  // The bus knows its core only during run(), so this acknowledge leaves pending_level at 7. That
  // is what lets the steps below show that a held level is not taken again.
  EXPECT_EQ(m.bus.acknowledged, std::vector<unsigned>{7});
  for (int i = 0; i < 6; ++i) m.cpu.step();  // the level stays, the mask is 7
  EXPECT_EQ(m.bus.acknowledged.size(), 1u);
  m.cpu.pending_level = 0;
  m.cpu.step();
  m.cpu.pending_level = 7;  // the board's rise sets the edge again
  m.cpu.level7_edge = true;
  m.cpu.step();
  EXPECT_EQ(m.bus.acknowledged.size(), 2u);
}

TEST(M68000Core, TraceFollowsTheInstructionThatClearedT) {
  // SR starts as 0xA700, with T, S and mask 7. The AND leaves 0x2700, so a trace afterwards proves
  // that T is sampled before the instruction runs, not after it.
  Machine m({0x027C, 0x7FFF, 0x4E71}, 0xA700);  // ANDI #0x7FFF,SR
  m.cpu.step();
  EXPECT_EQ(m.cpu.PC, Machine::handler(9));
  EXPECT_EQ(m.bus.get32(m.cpu.A[7] + 2), program + 4);  // the next instruction
  EXPECT_EQ(m.bus.get16(m.cpu.A[7]), 0x2700);
  m.cpu.step();  // no second trace
  // The handler's NOP has run and nothing else: the frame and the new SR both have T clear.
  EXPECT_EQ(m.cpu.PC, Machine::handler(9) + 2);
}

TEST(M68000Core, StopWaitsForAnInterruptAboveTheMask) {
  // STOP loads 0x2000 into SR, lowering the mask from 7 to 0, so the level 3 request below is
  // above it.
  Machine m({0x4E72, 0x2000, 0x4E71});
  m.cpu.step();
  EXPECT_TRUE(m.cpu.stopped);
  EXPECT_EQ(m.cpu.SR, 0x2000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.cpu.step(), 4u);
  m.cpu.pending_level = 3;
  uint32_t cycles = m.cpu.step();
  EXPECT_FALSE(m.cpu.stopped);
  EXPECT_EQ(m.cpu.PC, Machine::handler(27));
  // The return address is past both words of STOP, so an RTE would resume after it instead of
  // stopping again.
  EXPECT_EQ(m.bus.get32(m.cpu.A[7] + 2), program + 4);
  // 44 cycles: 6 before the acknowledge, 8 for an autovector, three stacking writes, two vector
  // reads, 2 idle and two prefetches at the handler.
  EXPECT_EQ(cycles, 6u + 8 + 3 * 4 + 2 * 4 + 2 + 2 * 4);
}

TEST(M68000Core, ExceptionsOfTheInstructionWord) {
  struct Case {
    const char* what;
    std::vector<uint16_t> words;
    uint16_t sr;
    unsigned vector;
    // Refused or unknown instructions push their own address, so a handler can inspect or emulate
    // them. TRAP and the zero divides have run, so they push the address of the next word.
    uint32_t pushed;
    unsigned cycles;
  } cases[] = {
      {"MOVE to SR from user mode", {0x46FC, 0x2700}, 0x0000, 8, program, 34},
      {"STOP from user mode", {0x4E72, 0x2700}, 0x0000, 8, program, 34},
      {"RTE from user mode", {0x4E73}, 0x0000, 8, program, 34},
      {"line A", {0xA123}, 0x2700, 10, program, 34},
      {"line F", {0xF123}, 0x2700, 11, program, 34},
      {"ILLEGAL", {0x4AFC}, 0x2700, 4, program, 34},
      {"MOVE from CCR (not a 68000 instruction)", {0x42C0}, 0x2700, 4, program, 34},
      {"TRAP #5", {0x4E45}, 0x0000, 37, program + 2, 34},
      // The frame holds the flags of the zero divide: Z set.
      {"DIVU by zero", {0x80C1}, 0x270B, 5, program + 2, 38},
      {"DIVS by zero", {0x81C1}, 0x270B, 5, program + 2, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m(c.words, c.sr);
    EXPECT_EQ(m.cpu.step(), c.cycles);
    EXPECT_EQ(m.cpu.PC, Machine::handler(c.vector));
    // These frames are 6 bytes, SR then PC. The user mode cases end here too, since the exception
    // switches to the supervisor stack.
    EXPECT_EQ(m.cpu.A[7], stack - 6);
    EXPECT_EQ(m.bus.get32(m.cpu.A[7] + 2), c.pushed);
    // The divide cases start with N, V and C set and Z clear, so 0x270B must become 0x2704; a flag
    // left untouched would show. The others push SR as it was.
    EXPECT_EQ(m.bus.get16(m.cpu.A[7]), c.vector == 5 ? (c.sr & ~0xF) | 0x4 : c.sr);
    EXPECT_EQ(m.cpu.SR & 0xA000, 0x2000);
  }
}

TEST(M68000Core, ResetPulsesTheDevicesOnce) {
  Machine m({0x4E70, 0x4E71});
  EXPECT_EQ(m.cpu.step(), 132u);
  EXPECT_EQ(m.bus.resets, 1u);
  // Only the devices are reset: the processor goes on with the next word.
  EXPECT_EQ(m.cpu.PC, program + 2);
}

TEST(M68000Core, TimingOfMultiplyDivideAndShifts) {
  struct Case {
    const char* what;
    uint16_t word;
    uint32_t d0, d1;
    // Each sum starts with the base time and adds the part that depends on the data. MULU adds 2
    // per set bit of D1, so 0xFFFF costs 32; MULS adds 2 per change between neighbouring bits,
    // with a 0 below the lowest, so 0x5555 has 16 changes. Shifts add 2 per place, so 63 places
    // cost 126.
    unsigned cycles;
    // On overflow the quotient does not fit 16 bits and D0 keeps the dividend, as with 0x00010000
    // / 1. Otherwise the remainder is in the high word and the quotient in the low.
    uint32_t result;
    uint16_t flags;  // X N Z V C after
  } cases[] = {
      {"MULU by 0xFFFF", 0xC0C1, 0xFFFF, 0xFFFF, 4 + 34 + 32, 0xFFFE0001, 0x08},
      {"MULS by 0x5555", 0xC1C1, 0x0002, 0x5555, 4 + 34 + 2 * 16, 0xAAAA, 0x00},
      {"DIVU overflowing", 0x80C1, 0x00010000, 1, 4 + 6, 0x00010000, 0x0A},
      {"DIVU short path", 0x80C1, 0xFFFF0000 >> 1, 0xFFFF, 4 + 78 + 14 * 4 - 4, 0x00008000, 0x08},
      {"DIVU long path", 0x80C1, 0, 1, 4 + 80 + 14 * 4 - 4, 0, 0x04},
      {"DIVS overflowing", 0x81C1, 0x00010000, 1, 4 + 12, 0x00010000, 0x0A},
      {"DIVS overflowing, negative dividend", 0x81C1, 0xFFFF0000, 1, 4 + 14, 0xFFFF0000, 0x0A},
      {"DIVS long path", 0x81C1, 0, 1, 4 + 98 + 2 * (15 + 6 + 3), 0, 0x04},
      {"LSL.L by 0", 0xE3A8, 0x80000001, 0, 4 + 4, 0x80000001, 0x08},
      {"LSL.L by 1", 0xE3A8, 0x80000001, 1, 4 + 4 + 2, 0x00000002, 0x11},
      {"LSL.L by 63", 0xE3A8, 0xFFFFFFFF, 63, 4 + 4 + 126, 0, 0x04},
      {"ASR.W by 63", 0xE260, 0x8000, 63, 4 + 2 + 126, 0xFFFF, 0x19},
      {"ROXL.B by 0 copies X into C", 0xE330, 0x01, 0, 4 + 2, 0x01, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The default SR has all five flags clear, so a flag found set afterwards comes from the
    // instruction. This is also why ROXL by 0 expects C clear: it copies an X of 0.
    Machine m({c.word, 0x4E71});
    m.cpu.D[0] = c.d0;
    m.cpu.D[1] = c.d1;
    EXPECT_EQ(m.cpu.step(), c.cycles);
    EXPECT_EQ(m.cpu.D[0], c.result);
    EXPECT_EQ(m.cpu.SR & 0x1F, c.flags);
  }
}

TEST(M68000Core, RegistersRecordRoundTrips) {
  Machine m({0x4E71});
  // All sixteen values differ, so a register saved or loaded in another's place can't go
  // unnoticed.
  for (int i = 0; i < 8; ++i) m.cpu.D[i] = 0x100u + i, m.cpu.A[i] = 0x200u + i;
  m.cpu.pending_level = 5;
  m.cpu.stopped = true;
  M68000::Registers saved{};
  m.cpu.save_registers(saved);
  Machine other({0x4E71});
  other.cpu.load_registers(saved);
  M68000::Registers again{};
  other.cpu.save_registers(again);
  EXPECT_TRUE(saved == again);
  // Changing a single field shows that the comparison really looks at it, and that the match above
  // was not empty.
  again.halted = 1;
  EXPECT_FALSE(saved == again);
  EXPECT_EQ(other.cpu.fetch, m.cpu.fetch);
}

}  // namespace
