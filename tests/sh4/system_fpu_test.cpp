// The system instructions and the floating-point unit, run from decoded blocks
// in both handler forms (and as single-op blocks). Instruction words come from
// binutils' SH-4 assembler; expected values from the SH-4 manual's semantics,
// the IEEE rules and the documented edge cases of the core.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "sh4/fpu_math.h"
#include "sh4/onchip_test_util.h"

namespace vesk::test {
namespace {

// Runs short SH-4 programs from test RAM and compares the registers, memory, bus accesses or fatal
// message they leave with fixed expectations. A Case holds the instruction words with a setup and
// a check; run_all takes each one through the three handler forms, with a new TestCpu every time.
// Tests of how a block is left use run_block instead, which runs one block and stops there, and
// tests of fatal errors wrap run_to_death in EXPECT_DEATH. State is prepared in a fixed order: the
// plain state first, then the test's own changes, so a setup can override SR, FPSCR or any
// register.
constexpr uint32_t base = 0x8C001000;  // in the test RAM

float f(uint32_t bits) { return std::bit_cast<float>(bits); }
// Results are often compared through their bits because a float comparison takes -0 for +0 and
// never matches a NaN.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }
uint64_t dbits(double value) { return std::bit_cast<uint64_t>(value); }

// A double lies in a register pair with its high word first: 1.5 is 0x3FF8000000000000, so fr[n]
// gets 0x3FF80000 and fr[n + 1] gets 0. Pass an even n, up to 14.
void set_dr(Sh4Core& cpu, int n, double v) {
  cpu.reg.fr[n] = uint32_t(dbits(v) >> 32);
  cpu.reg.fr[n + 1] = uint32_t(dbits(v));
}
double get_dr(const Sh4Core& cpu, int n) {
  // The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return std::bit_cast<double>(uint64_t(cpu.reg.fr[n]) << 32 | cpu.reg.fr[n + 1]);
}

// A program of a few instructions at `base`, run to its end.
struct Case {
  const char* name;
  std::vector<uint16_t> code;
  // May be left empty, since run_case tests it before the call. check is called untested, so every
  // case needs one.
  std::function<void(TestCpu&)> setup;
  std::function<void(TestCpu&)> check;
};

// Privileged mode, bank 0, BL clear, IMASK 0; FPSCR all clear (single precision).
void plain_state(Sh4Core& cpu) {
  // Only MD, bit 30, is set. The T bit is not part of this word: the core keeps it apart in reg.t,
  // which this function leaves as it is.
  cpu.reg.sr = 0x40000000;
  cpu.reg.fpscr = 0;
}

void run_case(const Case& c, Form form) {
  SCOPED_TRACE(c.name);
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  plain_state(cpu);
  t.put_code(base, c.code);
  cpu.reg.pc = base;
  // Runs after the plain state and the program are in place, so a setup can change SR or FPSCR and
  // put data in RAM around the code.
  if (c.setup) c.setup(t);
  // The run ends at the address behind the last word: four words end at base + 8. If that is not
  // reached, the ASSERT returns from here and check does not run on a half-finished state.
  ASSERT_TRUE(run_until(cpu, base + 2 * uint32_t(c.code.size()), form));
  c.check(t);
}

void run_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Each form starts from its own TestCpu, so nothing one form leaves in registers or RAM can
    // hide an error in the next. The two traces name the form and the case in a failure message.
    for (Form form : {Form::chained, Form::returning, Form::single}) {
      SCOPED_TRACE(form == Form::chained ? "chained" : form == Form::returning ? "returning" : "single");
      run_case(c, form);
    }
  }
}

// One block from `base`, in one form; for what a block does when an op leaves it.
void run_block(TestCpu& t, bool chained) {
  t.cpu->reg.pc = base;
  // A known budget, so that a test can tell from what is left how many instructions were charged.
  t.cpu->reg.cycles_left = 1000;
  // Cleared beforehand, so that a 1 found after the run was set by this block.
  t.cpu->reg.left_early = 0;
  auto b = build_block(*t.cpu, base, 64);
  ASSERT_TRUE(b);
  if (chained) {
    run_chained(*t.cpu, *b);
  } else {
    run_returning(*t.cpu, *b);
  }
  // The block b goes out of scope on return, so the core must not keep it as its current block.
  t.cpu->set_current_block(nullptr);
}

// A program whose run ends the process; `at` is the offset of the failing instruction.
void run_to_death(const std::vector<uint16_t>& code, const std::function<void(Sh4Core&)>& setup) {
  TestCpu t;
  plain_state(*t.cpu);
  t.put_code(base, code);
  t.cpu->reg.pc = base;
  setup(*t.cpu);
  // The result is dropped on purpose: a program that reaches its end lets this function return,
  // and EXPECT_DEATH then fails because nothing died.
  run_until(*t.cpu, base + 2 * uint32_t(code.size()), Form::chained);
}

constexpr uint16_t NOP = 0x0009;

// ---- SR, banks and the control registers ----

TEST(Sh4System, SrWriteSwapsBanksAndLeavesTheBlock) {
  for (bool chained : {true, false}) {
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    plain_state(cpu);  // RB and BL clear
    t.put_code(base, {0x400E /* LDC R0,SR */, NOP, NOP});
    // Sets MD, RB and BL, IMASK 15 and T. Bit 0 goes to reg.t, so reg.sr is expected as
    // 0x700000F0, and RB going from 0 to 1 exchanges R0-R7 with the other bank.
    cpu.reg.r[0] = 0x700000F1;
    for (int i = 1; i < 8; ++i) cpu.reg.r[i] = i;
    for (int i = 0; i < 8; ++i) cpu.reg.r_bank[i] = 100 + i;
    cpu.set_interrupt(1, 1);
    // Proves that the interrupt was chosen before the write; without this, finding none pending
    // afterwards would say nothing about BL.
    ASSERT_TRUE(cpu.interrupt_pending);
    run_block(t, chained);
    EXPECT_EQ(cpu.reg.t, 1u);
    EXPECT_EQ(cpu.reg.sr, 0x700000F0u);
    EXPECT_EQ(cpu.reg.r[0], 100u);
    EXPECT_EQ(cpu.reg.r[7], 107u);
    // The old R0, still holding the value written to SR, has moved to the other bank along with
    // R1-R7.
    EXPECT_EQ(cpu.reg.r_bank[0], 0x700000F1u);
    EXPECT_FALSE(cpu.interrupt_pending) << "BL changed: chosen again";
    EXPECT_EQ(cpu.reg.pc, base + 2);
    EXPECT_EQ(cpu.reg.left_early, 1);
    // Just the LDC is charged: 1000 - 1 = 999, although two NOPs follow it in the program.
    EXPECT_EQ(cpu.reg.cycles_left, 1000 - 1) << "the NOPs are given back";
  }
}

TEST(Sh4System, SrWriteOfSOrQOnlyStillLeaves) {
  for (bool chained : {true, false}) {
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    plain_state(cpu);
    t.put_code(base, {0x400E, NOP});
    // Compared with 0x40000000 just bits 8 and 1 change, so RB, BL and IMASK stay as they were.
    // The banks must not be exchanged and the interrupt choice must not be redone, yet the block
    // still ends behind the LDC.
    cpu.reg.r[0] = 0x40000102;  // Q and S
    cpu.reg.r[1] = 11;
    cpu.reg.r_bank[1] = 22;
    cpu.interrupt_pending = 1;  // a stale choice would be redone by a re-evaluation
    cpu.pending_source = 3;
    run_block(t, chained);
    EXPECT_EQ(cpu.reg.sr, 0x40000102u);
    EXPECT_EQ(cpu.reg.r[1], 11u);
    EXPECT_EQ(cpu.pending_source, 3);
    EXPECT_EQ(cpu.reg.pc, base + 2);
  }
}

TEST(Sh4System, ControlRegisterTransfers) {
  run_all({
      {"STC SR,R1",
       {0x0102},
       [](TestCpu& t) {
         // STC has to put SR together again from reg.sr and reg.t: 0x40000000 with T gives
         // 0x40000001.
         t.cpu->reg.t = 1;
       },
       [](TestCpu& t) { EXPECT_EQ(t.cpu->reg.r[1], 0x40000001u); }},
      {"user mode: LDC Rm,VBR and STC SR,Rn",
       {0x412E, 0x0302},
       [](TestCpu& t) {
         // Clears MD. These two transfers are expected to run in user mode; the ones that end the
         // process are listed in UserModeRefusesPrivilegedTransfers.
         t.cpu->reg.sr = 0;
         t.cpu->reg.r[1] = 0x8C000000;
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.vbr, 0x8C000000u);
         EXPECT_EQ(t.cpu->reg.r[3], 0u);
       }},
      {"LDC.L @R7+,SR and STC.L SR,@-R7",
       {0x4707, 0x4703},
       [](TestCpu& t) {
         t.cpu->reg.r[7] = base + 0x100;
         // The load splits the word into reg.sr 0x400003F2 and T 1, and the store joins them
         // again. R7 goes up by 4 and back down by 4, so the store lands on the word that was
         // loaded.
         t.put32(base + 0x100, 0x400003F3);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.sr, 0x400003F2u);
         EXPECT_EQ(t.cpu->reg.t, 1u);
         EXPECT_EQ(t.cpu->reg.r[7], base + 0x100);
         EXPECT_EQ(t.get32(base + 0x100), 0x400003F3u);
       }},
      {"LDC and STC with the banked registers",
       {0x42BE /* LDC R2,R3_BANK */, 0x06D2 /* STC R5_BANK,R6 */, 0x42F7 /* LDC.L @R2+,R7_BANK */,
        0x4493 /* STC.L R1_BANK,@-R4 */},
       [](TestCpu& t) {
         t.cpu->reg.r[2] = base + 0x200;
         t.cpu->reg.r[4] = base + 0x300;
         t.cpu->reg.r_bank[5] = 55;
         t.cpu->reg.r_bank[1] = 11;
         t.put32(base + 0x200, 77);
       },
       [](TestCpu& t) {
         // R3_BANK is written before the post-increment load moves R2, so it holds base + 0x200
         // while R2 ends at base + 0x204.
         EXPECT_EQ(t.cpu->reg.r_bank[3], base + 0x200);
         EXPECT_EQ(t.cpu->reg.r[6], 55u);
         EXPECT_EQ(t.cpu->reg.r_bank[7], 77u);
         EXPECT_EQ(t.cpu->reg.r[2], base + 0x204);
         EXPECT_EQ(t.get32(base + 0x2FC), 11u);
         EXPECT_EQ(t.cpu->reg.r[4], base + 0x2FC);
       }},
      {"SGR, MACH and PR transfers",
       {0x033A /* STC SGR,R3 */, 0x4106 /* LDS.L @R1+,MACH */, 0x4F22 /* STS.L PR,@-R15 */,
        0x4432 /* STC.L SGR,@-R4 */},
       [](TestCpu& t) {
         t.cpu->reg.sgr = 0x12345678;
         t.cpu->reg.r[1] = base + 0x100;
         t.cpu->reg.r[15] = base + 0x400;
         t.cpu->reg.r[4] = base + 0x500;
         t.cpu->reg.pr = 0xCAFE;
         t.put32(base + 0x100, 0xBEEF);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.r[3], 0x12345678u);
         EXPECT_EQ(t.cpu->reg.mach, 0xBEEFu);
         EXPECT_EQ(t.cpu->reg.r[1], base + 0x104);
         // STS.L and STC.L step the address down before they store: 0x400 - 4 = 0x3FC for PR, and
         // 0x500 - 4 = 0x4FC for SGR.
         EXPECT_EQ(t.get32(base + 0x3FC), 0xCAFEu);
         EXPECT_EQ(t.get32(base + 0x4FC), 0x12345678u);
       }},
      {"CLRS, SETS, CLRMAC, MOVCA.L",
       {0x0058, 0x0028, 0x08C3, 0x0048, 0x0058},
       [](TestCpu& t) {
         t.cpu->reg.mach = t.cpu->reg.macl = 5;
         t.cpu->reg.r[0] = 0xA5A5A5A5;
         t.cpu->reg.r[8] = base + 0x100;
       },
       [](TestCpu& t) {
         // The program runs SETS, CLRMAC, MOVCA.L, CLRS and SETS again, so S ends set: bit 1 on
         // top of 0x40000000.
         EXPECT_EQ(t.cpu->reg.sr, 0x40000002u);
         EXPECT_EQ(t.cpu->reg.mach | t.cpu->reg.macl, 0u);
         EXPECT_EQ(t.get32(base + 0x100), 0xA5A5A5A5u);
       }},
      {"PREF to the store queues changes nothing",
       {0x0183},
       [](TestCpu& t) { t.cpu->reg.r[1] = 0xE0000000; },
       [](TestCpu& t) {
         // Neither list may hold an entry: the prefetch must not reach the bus, whether or not
         // something there would answer.
         EXPECT_TRUE(t.bus.accesses.empty());
         EXPECT_TRUE(t.bus.unhandled.empty());
         EXPECT_EQ(t.cpu->reg.r[1], 0xE0000000u);
       }},
  });
}

TEST(Sh4System, UserModeRefusesPrivilegedTransfers) {
  const uint16_t privileged[] = {0x413E, 0x414E, 0x41FA, 0x41BE, 0x4137, 0x4147, 0x41F6, 0x41B7,
                                 0x0132, 0x0142, 0x013A, 0x01FA, 0x01D2, 0x4133, 0x4143, 0x4132,
                                 0x41F2, 0x41D3};
  for (uint16_t word : privileged) {
    // Clearing SR drops MD after plain_state has set it. The NOP puts the refused word at
    // 8C001002, so the message must name the instruction itself and not the start of its block.
    // The pattern is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(run_to_death({NOP, word}, [](Sh4Core& cpu) { cpu.reg.sr = 0; }),
                 "privileged instruction in user mode \\(8C001002\\)")
        << std::hex << word;
  }
}

// The slot moves SPC to code that would end the process (zeros are invalid
// instructions); RTE goes to the SPC it read, the end of the program.
TEST(Sh4System, RteReturnsToSpcAsItWasBeforeItsSlot) {
  run_all({{"RTE; LDC R1,SPC",
            {0x002B, 0x414E},
            [](TestCpu& t) {
              t.cpu->reg.spc = base + 4;
              // Bit 0 of SSR goes to reg.t and the rest to reg.sr, so the checks expect T 1 and SR
              // 0x40000000.
              t.cpu->reg.ssr = 0x40000001;
              t.cpu->reg.r[1] = base + 0x80;
            },
            [](TestCpu& t) {
              EXPECT_EQ(t.cpu->reg.spc, base + 0x80);
              EXPECT_EQ(t.cpu->reg.sr, 0x40000000u);
              EXPECT_EQ(t.cpu->reg.t, 1u);
            }}});
}

TEST(Sh4System, RteToTheReturnAddressAndBank) {
  for (bool chained : {true, false}) {
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    cpu.reg.sr = 0x70000000;  // in a handler: bank 1, BL
    t.put_code(base, {0x002B, NOP});
    cpu.reg.spc = 0x8C005000;
    cpu.reg.ssr = 0x00000000;  // back to user mode, bank 0
    cpu.reg.r[0] = 1;
    cpu.reg.r_bank[0] = 2;
    // Raised while BL is set, so it cannot be taken yet. The RTE loads an SR with BL clear and
    // must choose again, which the check of interrupt_pending shows.
    cpu.set_interrupt(1, 1);
    run_block(t, chained);
    EXPECT_EQ(cpu.reg.pc, 0x8C005000u);
    // SR goes from RB 1 to RB 0, so R0 is now the value that was in the other bank, 2.
    EXPECT_EQ(cpu.reg.r[0], 2u);
    EXPECT_EQ(cpu.reg.sr, 0u);
    EXPECT_TRUE(cpu.interrupt_pending) << "BL cleared";
    EXPECT_EQ(cpu.reg.left_early, 1);
  }
  // The message names 8C001000, the address of the RTE, and not 8C001002, where the BRA stands in
  // its slot.
  EXPECT_DEATH(run_to_death({0x002B, 0xA000 /* BRA in the slot */}, [](Sh4Core&) {}),
               "instruction not allowed in a delay slot \\(8C001000\\)");
}

TEST(Sh4System, SleepLeavesTheBlockAsleep) {
  for (bool chained : {true, false}) {
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    plain_state(cpu);
    t.put_code(base, {0x001B, NOP, NOP});
    run_block(t, chained);
    // PC already points behind the SLEEP while the CPU is asleep. An interrupt that ends the sleep
    // therefore saves base + 2 as its return address, as TimerInterruptEndsSleep checks.
    EXPECT_EQ(cpu.reg.pc, base + 2);
    EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
    EXPECT_EQ(cpu.reg.left_early, 1);
    // Leaving the block is not enough: a chained run must also not go on into the next block.
    EXPECT_TRUE(cpu.leave_chain);
  }
  // An interrupt the CPU would take is already pending: the CPU does not stay asleep.
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  plain_state(cpu);
  cpu.set_interrupt(2, 1);
  t.put_code(base, {0x001B});
  run_block(t, true);
  EXPECT_EQ(cpu.reg.run_state, Sh4::running);
}

// No board wakes a sleeping SH-4; an interrupt the CPU takes does, as on the
// chip. Here the timer's underflow wakes it and its handler runs.
TEST(Sh4System, TimerInterruptEndsSleep) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  plain_state(cpu);
  cpu.reg.vbr = 0x8C000000;
  // Interrupts enter at VBR + 0x600, which is 0x8C000600 here. The handler stays in its BRA to
  // itself, so the state it set up is still there for the checks.
  t.put_code(0x8C000600, {0xE501 /* MOV #1,R5 */, 0xAFFE /* BRA . */, NOP});
  t.put_code(base, {0x001B /* SLEEP */, 0xE602 /* MOV #2,R6 */, 0xAFFE, NOP});
  cpu.reg.pc = base;
  poke(cpu, 0xFFD00004, 2, 0xF000);    // IPRA: TUNI0 at 15
  poke(cpu, 0xFFD80008, 4, 9);         // TCOR0
  poke(cpu, 0xFFD8000C, 4, 9);         // TCNT0: underflow after 10 counts of 16 cycles
  poke(cpu, 0xFFD80010, 2, 0x20);      // TCR0: UNIE
  // The timer is started last, once its priority, count and interrupt enable are in place.
  poke(cpu, 0xFFD80004, 1, 1);         // TSTR
  // The underflow is due after 10 counts of 16 cycles, 160 in all. A run of 100 therefore ends
  // with the CPU still asleep, and the run of 1000 below gets past it.
  cpu.run(100);
  EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
  EXPECT_EQ(cpu.reg.r[5], 0u);
  cpu.run(1000);
  EXPECT_EQ(cpu.reg.run_state, Sh4::running);
  EXPECT_EQ(cpu.reg.r[5], 1u) << "the handler ran";
  EXPECT_EQ(cpu.reg.spc, base + 2) << "and returns behind SLEEP";
  EXPECT_EQ(cpu.reg.r[6], 0u);
  EXPECT_EQ(cpu.read_onchip32(0xFF000028), 0x400u) << "INTEVT of TUNI0";
}

TEST(Sh4System, TrapaEndsTheProcess) {
  // Two NOPs place the TRAPA at base + 4, the address the message has to name.
  EXPECT_DEATH(run_to_death({NOP, NOP, 0xC303}, [](Sh4Core&) {}), "TRAPA is not implemented \\(8C001004\\)");
}

// ---- FPSCR and the FPU's transfers ----

void number_banks(Sh4Core& cpu) {
  for (int i = 0; i < 16; ++i) {
    cpu.reg.fr[i] = i;
    cpu.reg.xf[i] = 100 + i;
  }
}

TEST(Sh4Fpu, FpscrWrites) {
  run_all({
      {"LDS R2,FPSCR exchanges the banks; bits 31-22 are not kept",
       {0x426A, 0x056A /* STS FPSCR,R5 */},
       [](TestCpu& t) {
         number_banks(*t.cpu);
         // Bits 31-21 are set, but just bit 21 (FR) is kept, which gives 0x00200000. FR goes from
         // 0 to 1, so FR0 becomes 100 and XF15 becomes 15.
         t.cpu->reg.r[2] = 0xFFE00000;
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fpscr, 0x00200000u);
         EXPECT_EQ(t.cpu->reg.r[5], 0x00200000u);
         EXPECT_EQ(t.cpu->reg.fr[0], 100u);
         EXPECT_EQ(t.cpu->reg.xf[15], 15u);
       }},
      {"FRCHG twice",
       {0xFBFD, 0xFBFD},
       [](TestCpu& t) {
         number_banks(*t.cpu);
         // Bits other than FR are set as well, to show that FRCHG leaves them alone; the second
         // FRCHG undoes the exchange made by the first.
         t.cpu->reg.fpscr = 0x00040001;
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fpscr, 0x00040001u);
         EXPECT_EQ(t.cpu->reg.fr[3], 3u);
         EXPECT_EQ(t.cpu->reg.xf[3], 103u);
       }},
      {"FRCHG once, FSCHG",
       {0xFBFD, 0xF3FD},
       [](TestCpu& t) { number_banks(*t.cpu); },
       [](TestCpu& t) {
         // FRCHG sets bit 21 and FSCHG sets bit 20. The banks are exchanged once, by FRCHG; the
         // change of SZ moves no register.
         EXPECT_EQ(t.cpu->reg.fpscr, 0x00300000u);
         EXPECT_EQ(t.cpu->reg.fr[3], 103u);
       }},
      {"LDS.L @R3+,FPSCR and STS.L FPSCR,@-R7; the next instruction sees PR",
       {0x4366, 0x4762, 0xF530 /* FADD DR2,DR4 */},
       [](TestCpu& t) {
         t.cpu->reg.r[3] = base + 0x100;
         t.cpu->reg.r[7] = base + 0x200;
         // This word sets PR, so the FADD two instructions later must work on pairs: 1.5 + 2.25 =
         // 3.75. Its register numbers are 3 and 5, and in double precision the low bit is ignored,
         // giving DR2 and DR4.
         t.put32(base + 0x100, 0x00080000);
         set_dr(*t.cpu, 2, 1.5);
         set_dr(*t.cpu, 4, 2.25);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fpscr, 0x00080000u);
         EXPECT_EQ(t.cpu->reg.r[3], base + 0x104);
         EXPECT_EQ(t.get32(base + 0x1FC), 0x00080000u);
         EXPECT_EQ(get_dr(*t.cpu, 4), 3.75);
       }},
      {"FPUL transfers",
       {0x415A /* LDS R1,FPUL */, 0xF90D /* FSTS FPUL,FR9 */, 0x4752 /* STS.L FPUL,@-R7 */,
        0xF21D /* FLDS FR2,FPUL */, 0x025A /* STS FPUL,R2 */, 0x4356 /* LDS.L @R3+,FPUL */},
       [](TestCpu& t) {
         // FPUL takes three values in turn. 0x3F800000 from R1 goes on to FR9 and memory, then
         // FR2's word goes on to R2, and 0x1234 from memory is the one left at the end.
         t.cpu->reg.r[1] = 0x3F800000;
         t.cpu->reg.r[7] = base + 0x200;
         t.cpu->reg.r[3] = base + 0x300;
         t.cpu->reg.fr[2] = 0x40490FDB;
         t.put32(base + 0x300, 0x1234);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fr[9], 0x3F800000u);
         EXPECT_EQ(t.get32(base + 0x1FC), 0x3F800000u);
         EXPECT_EQ(t.cpu->reg.r[2], 0x40490FDBu);
         EXPECT_EQ(t.cpu->reg.fpul, 0x1234u);
         EXPECT_EQ(t.cpu->reg.r[3], base + 0x304);
       }},
  });
}

TEST(Sh4Fpu, FpscrAndDisabledFpuFailures) {
  // 0x00380000 has FR, SZ and PR set; the message gives the whole value, FR included.
  EXPECT_DEATH(run_to_death({0x426A}, [](Sh4Core& cpu) { cpu.reg.r[2] = 0x00380000; }),
               "FPSCR with SZ and PR both set \\(00380000\\)");
  // Here no value is loaded: FSCHG turns SZ on while PR is already set, and 0x00080000 becomes
  // 0x00180000.
  EXPECT_DEATH(run_to_death({0xF3FD}, [](Sh4Core& cpu) { cpu.reg.fpscr = 0x00080000; }),
               "FPSCR with SZ and PR both set \\(00180000\\)");
  // The FD test comes before anything is read or written.
  const uint16_t disabled[] = {0x4356, 0x415A, 0x426A, 0x4366, 0x005A, 0x006A, 0x4052, 0x4062, 0xF16D,
                               0xF9ED, 0xFDFD};
  for (uint16_t word : disabled) {
    // 0x8000 is SR.FD. The words cover loads, stores and register transfers of FPUL and FPSCR as
    // well as FSQRT, FIPR and FTRV.
    EXPECT_DEATH(run_to_death({NOP, word}, [](Sh4Core& cpu) { cpu.reg.sr |= 0x8000; }),
                 "FPU instruction with the FPU disabled \\(8C001002\\)")
        << std::hex << word;
  }
  EXPECT_DEATH(run_to_death({NOP, 0xF49D}, [](Sh4Core& cpu) { cpu.reg.fpscr = 0x00080000; }),
               "FLDI1 in double precision \\(8C001002\\)");
  EXPECT_DEATH(run_to_death({0xF58D}, [](Sh4Core& cpu) { cpu.reg.fpscr = 0x00080000; }),
               "FLDI0 in double precision \\(8C001000\\)");
  EXPECT_DEATH(run_to_death({0xF21E}, [](Sh4Core& cpu) { cpu.reg.fpscr = 0x00080000; }),
               "FMAC in double precision \\(8C001000\\)");
}

TEST(Sh4Fpu, FdLeavesTheOtherInstructionsAlone) {
  run_all({{"FADD, FMOV, FSCA and FSRRA with FD set",
            {0xF210 /* FADD FR1,FR2 */, 0xF43C, 0xF2FD, 0xF37D},
            [](TestCpu& t) {
              t.cpu->reg.sr |= 0x8000;
              t.cpu->reg.fr[1] = bits(1.0f);
              t.cpu->reg.fr[2] = bits(2.0f);
              t.cpu->reg.fr[3] = bits(4.0f);
            },
            [](TestCpu& t) {
              // FSCA runs third and overwrites FR2 and FR3 with sine 0 and cosine 1. FR4 was
              // copied from FR3 before that and keeps 4.0, while FSRRA works on the cosine: 1 /
              // sqrt(1) = 1.
              EXPECT_EQ(f(t.cpu->reg.fr[2]), 0.0f) << "FSCA of entry 0";
              EXPECT_EQ(f(t.cpu->reg.fr[3]), 1.0f) << "FSRRA of 1.0";
              EXPECT_EQ(t.cpu->reg.fr[4], bits(4.0f));
            }}});
}

// ---- Arithmetic ----

TEST(Sh4Fpu, FtrcSaturatesInBothPrecisions) {
  struct Single {
    // Values out of range, +infinity and NaN are expected as 0x80000000, positive overflow
    // included. 0x4EFFFFFF is the largest single below 2^31, 2147483520, which fits as 0x7FFFFF80;
    // -7.9 is cut toward zero to -7.
    uint32_t in, out;
  } singles[] = {{bits(2147483648.0f), 0x80000000}, {0x7F800000, 0x80000000}, {0x7FC00000, 0x80000000},
                 {bits(-2147483648.0f), 0x80000000}, {0x4EFFFFFF, 0x7FFFFF80}, {bits(-7.9f), uint32_t(-7)}};
  std::vector<Case> cases;
  for (const Single& s : singles) {
    cases.push_back({"FTRC FR2,FPUL", {0xF23D},
                     [s](TestCpu& t) { t.cpu->reg.fr[2] = s.in; },
                     [s](TestCpu& t) { EXPECT_EQ(t.cpu->reg.fpul, s.out) << std::hex << s.in; }});
  }
  struct Double {
    // A double has room for fractions next to the limits. -2147483648.5 and 2147483647.5 are cut
    // to values that still fit, while -2147483649 and 2147483648 are out of range and give
    // 0x80000000.
    double in;
    uint32_t out;
  } doubles[] = {{-2147483648.5, 0x80000000}, {2147483647.5, 0x7FFFFFFF}, {-2147483649.0, 0x80000000},
                 {2147483648.0, 0x80000000}, {-1.5, uint32_t(-1)}};
  for (const Double& d : doubles) {
    cases.push_back({"FTRC DR6,FPUL", {0xF63D},
                     [d](TestCpu& t) {
                       t.cpu->reg.fpscr = 0x00080000;
                       set_dr(*t.cpu, 6, d.in);
                     },
                     [d](TestCpu& t) { EXPECT_EQ(t.cpu->reg.fpul, d.out) << d.in; }});
  }
  run_all(cases);
}

TEST(Sh4Fpu, SingleArithmetic) {
  run_all({
      {"FADD, FSUB, FMUL, FDIV",
       {0xF210, 0xF411 /* FSUB FR1,FR4 */, 0xF512 /* FMUL FR1,FR5 */, 0xF613 /* FDIV FR1,FR6 */},
       [](TestCpu& t) {
         t.cpu->reg.fr[1] = bits(3.0f);
         t.cpu->reg.fr[2] = bits(0.5f);
         t.cpu->reg.fr[4] = bits(1.0f);
         t.cpu->reg.fr[5] = bits(-0.0f);
         t.cpu->reg.fr[6] = bits(1.0f);
       },
       [](TestCpu& t) {
         EXPECT_EQ(f(t.cpu->reg.fr[2]), 3.5f);
         // FSUB and FDIV take FRn as the left operand: 1 - 3 = -2 here, and 1 / 3 below.
         EXPECT_EQ(f(t.cpu->reg.fr[4]), -2.0f);
         // 3 * -0 must keep its sign. As floats -0 and +0 would compare equal, so the bits are
         // compared.
         EXPECT_EQ(t.cpu->reg.fr[5], bits(-0.0f));
         EXPECT_EQ(t.cpu->reg.fr[6], bits(1.0f / 3.0f));
       }},
      {"a NaN operand gives the first source's NaN, quiet: FRm's for FADD and FMUL, FRn's for FSUB and FDIV",
       {0xF210, 0xF411, 0xF512, 0xF613},
       [](TestCpu& t) {
         // Making a NaN quiet sets bit 22 and keeps the rest: 0x7F800001 becomes 0x7FC00001. FSUB
         // finds its first source, FR4, to be a NaN and gives 0x7FC00005, while FDIV's first
         // source is 1.0, so FR1's NaN comes through.
         t.cpu->reg.fr[1] = 0x7F800001;  // signalling
         t.cpu->reg.fr[2] = 0xFFC00002;
         t.cpu->reg.fr[4] = 0x7F800005;
         t.cpu->reg.fr[5] = 0x7FC00007;
         t.cpu->reg.fr[6] = bits(1.0f);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fr[2], 0x7FC00001u);
         EXPECT_EQ(t.cpu->reg.fr[4], 0x7FC00005u);
         EXPECT_EQ(t.cpu->reg.fr[5], 0x7FC00001u);
         EXPECT_EQ(t.cpu->reg.fr[6], 0x7FC00001u);
       }},
      {"subnormals are kept",
       {0xF212 /* FMUL FR1,FR2 */},
       [](TestCpu& t) {
         t.cpu->reg.fr[1] = bits(0.5f);
         // The smallest subnormals count in ulps: 3 ulps times 0.5 is 1.5, a tie between 1 and 2
         // that goes to the even 2. Flushing subnormals would give 0 instead.
         t.cpu->reg.fr[2] = 0x00000003;
       },
       [](TestCpu& t) { EXPECT_EQ(t.cpu->reg.fr[2], 0x00000002u) << "1.5 ulp rounds to even"; }},
      {"FCMP with a NaN is false",
       {0xF214 /* FCMP/EQ FR1,FR2 */, 0x0029 /* MOVT R0 */, 0xF215 /* FCMP/GT FR1,FR2 */, 0x0129 /* MOVT R1 */,
        0xF124 /* FCMP/EQ FR2,FR1 */},
       [](TestCpu& t) {
         t.cpu->reg.fr[1] = 0x7FC00000;
         t.cpu->reg.fr[2] = 0x7FC00000;
         // T starts at 1 so that a compare which failed to write T would show. Each MOVT saves T
         // in a register before the next compare overwrites it.
         t.cpu->reg.t = 1;
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.r[0], 0u);
         EXPECT_EQ(t.cpu->reg.r[1], 0u);
         EXPECT_EQ(t.cpu->reg.t, 0u);
       }},
      {"FCMP/GT compares FRn with FRm; -0 equals +0",
       {0xF215, 0x0029, 0xF354 /* FCMP/EQ FR5,FR3 */},
       [](TestCpu& t) {
         t.cpu->reg.fr[1] = bits(1.0f);
         t.cpu->reg.fr[2] = bits(2.0f);
         t.cpu->reg.fr[3] = bits(0.0f);
         t.cpu->reg.fr[5] = bits(-0.0f);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.r[0], 1u);
         EXPECT_EQ(t.cpu->reg.t, 1u);
       }},
      {"FNEG, FABS, FLDI0, FLDI1, FLOAT, FSQRT",
       {0xF24D, 0xF35D, 0xF58D, 0xF49D, 0xF62D /* FLOAT FPUL,FR6 */, 0xF76D /* FSQRT FR7 */},
       [](TestCpu& t) {
         t.cpu->reg.fr[2] = 0x7FC00001;  // the sign of a NaN too
         t.cpu->reg.fr[3] = bits(-5.0f);
         t.cpu->reg.fr[5] = 0x12345678;
         // The value is -(2^24 + 1), halfway between the singles -16777216 and -16777218; the
         // first has the even significand and is the expected result.
         t.cpu->reg.fpul = uint32_t(-16777217);  // rounds to nearest even
         t.cpu->reg.fr[7] = bits(2.0f);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fr[2], 0xFFC00001u);
         EXPECT_EQ(f(t.cpu->reg.fr[3]), 5.0f);
         EXPECT_EQ(t.cpu->reg.fr[5], 0u);
         EXPECT_EQ(t.cpu->reg.fr[4], bits(1.0f));
         EXPECT_EQ(f(t.cpu->reg.fr[6]), -16777216.0f);
         EXPECT_EQ(t.cpu->reg.fr[7], bits(std::sqrt(2.0f)));
       }},
      {"FSRRA",
       {0xF37D, 0xF47D, 0xF57D, 0xF67D},
       [](TestCpu& t) {
         t.cpu->reg.fr[3] = bits(-1.0f);
         t.cpu->reg.fr[4] = bits(0.0f);
         t.cpu->reg.fr[5] = bits(4.0f);
         t.cpu->reg.fr[6] = bits(3.0f);
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fr[3], bits(-1.0f));
         // The reciprocal root of +0 is +infinity. The operand -1.0 above is expected to give -1.0
         // and not a NaN.
         EXPECT_EQ(t.cpu->reg.fr[4], 0x7F800000u);
         EXPECT_EQ(f(t.cpu->reg.fr[5]), 0.5f);
         EXPECT_EQ(t.cpu->reg.fr[6], bits(1.0f / std::sqrt(3.0f)));
       }},
  });
}

TEST(Sh4Fpu, DoubleArithmetic) {
  run_all({
      {"FADD DR2,DR4 from register numbers 3 and 5",
       {0xF530},
       [](TestCpu& t) {
         t.cpu->reg.fpscr = 0x00080000;
         set_dr(*t.cpu, 2, 0.1);
         set_dr(*t.cpu, 4, 0.2);
       },
       [](TestCpu& t) {
         // Compared as bits, since 0.1 + 0.2 is not exactly 0.3 and the last bit depends on
         // correct rounding. The next check makes sure that the source pair was not changed.
         EXPECT_EQ(dbits(get_dr(*t.cpu, 4)), dbits(0.1 + 0.2));
         EXPECT_EQ(dbits(get_dr(*t.cpu, 2)), dbits(0.1));
       }},
      {"FSUB, FMUL, FDIV, FSQRT, FNEG, FABS in double",
       {0xF421 /* FSUB DR2,DR4 */, 0xF622 /* FMUL DR2,DR6 */, 0xF823 /* FDIV DR2,DR8 */, 0xFA6D /* FSQRT DR10 */,
        0xFC4D /* FNEG DR12 */, 0xFE5D /* FABS DR14 */},
       [](TestCpu& t) {
         t.cpu->reg.fpscr = 0x00080000;
         set_dr(*t.cpu, 2, 3.0);
         set_dr(*t.cpu, 4, 1.0);
         set_dr(*t.cpu, 6, 1e300);
         set_dr(*t.cpu, 8, 1.0);
         set_dr(*t.cpu, 10, 2.0);
         set_dr(*t.cpu, 12, 1.25);
         set_dr(*t.cpu, 14, -0.0);
       },
       [](TestCpu& t) {
         EXPECT_EQ(get_dr(*t.cpu, 4), -2.0);
         EXPECT_EQ(get_dr(*t.cpu, 6), 1e300 * 3.0);
         EXPECT_EQ(dbits(get_dr(*t.cpu, 8)), dbits(1.0 / 3.0));
         EXPECT_EQ(dbits(get_dr(*t.cpu, 10)), dbits(std::sqrt(2.0)));
         EXPECT_EQ(get_dr(*t.cpu, 12), -1.25);
         // Only the bit pattern shows that FABS cleared the sign, because -0.0 equals 0.0 as a
         // number.
         EXPECT_EQ(dbits(get_dr(*t.cpu, 14)), 0u);
       }},
      {"FLOAT, FCNVSD, FCNVDS, FCMP in double",
       {0xF62D /* FLOAT FPUL,DR6 */, 0xF8AD /* FCNVSD FPUL,DR8 */, 0xF2BD /* FCNVDS DR2,FPUL */,
        0xF685 /* FCMP/GT DR8,DR6 */},
       [](TestCpu& t) {
         t.cpu->reg.fpscr = 0x00080000;
         // The same word is read in two ways before FCNVDS overwrites FPUL: FLOAT takes it as the
         // integer -16777217, and FCNVSD takes its bits 0xFEFFFFFF as a single near -1.7e38.
         // FCMP/GT then asks whether DR6 is greater than DR8.
         t.cpu->reg.fpul = uint32_t(-16777217);
         set_dr(*t.cpu, 2, 1.0 / 3.0);
       },
       [](TestCpu& t) {
         EXPECT_EQ(get_dr(*t.cpu, 6), -16777217.0) << "exact in double";
         EXPECT_EQ(get_dr(*t.cpu, 8), double(f(uint32_t(-16777217))));
         EXPECT_EQ(t.cpu->reg.fpul, bits(float(1.0 / 3.0)));
         EXPECT_EQ(t.cpu->reg.t, 1u) << "-16777217 > DR8, about -1.7e38";
       }},
      {"FCNVSD and FCNVDS ignore PR",
       {0xF8AD, 0xF2BD},
       [](TestCpu& t) {
         t.cpu->reg.fpul = bits(0.1f);
         // PR stays clear here, so DR2 must be read as a pair all the same. 1e-40 is below the
         // smallest normal single, so the expected result is a subnormal and not 0.
         set_dr(*t.cpu, 2, 1e-40);
       },
       [](TestCpu& t) {
         EXPECT_EQ(get_dr(*t.cpu, 8), double(0.1f));
         EXPECT_EQ(t.cpu->reg.fpul, bits(float(1e-40)));
       }},
  });
}

TEST(Sh4Fpu, FmacRoundsOnceInBothForms) {
  const bool fma_host = __builtin_cpu_supports("fma");
  for (bool use_fma : {false, true}) {
    // The fused form can run just on a host that has the instruction; elsewhere the loop covers
    // the other form alone.
    if (use_fma && !fma_host) continue;
    // sh4_use_fma is shared by the whole process, so the old value is put back after the cases. A
    // failed ASSERT in run_case returns from that function alone, so the restore is still reached.
    const bool saved = sh4_use_fma;
    sh4_use_fma = use_fma;
    run_all({{"FMAC FR0,FR1,FR2",
              {0xF21E},
              [](TestCpu& t) {
                // The square is 1 + 2^-11 + 2^-24, and adding -(1 + 2^-11) leaves 2^-24. With a
                // rounding after the multiply, the last term would be a tie, lost to the even
                // neighbour, and the result would be 0.
                t.cpu->reg.fr[0] = t.cpu->reg.fr[1] = bits(1.0f + std::ldexp(1.0f, -12));
                t.cpu->reg.fr[2] = bits(-(1.0f + std::ldexp(1.0f, -11)));
              },
              [](TestCpu& t) { EXPECT_EQ(f(t.cpu->reg.fr[2]), std::ldexp(1.0f, -24)); }},
             // NaN operands as VFMADD orders them: FRm's, FR0's, then FRn's, made quiet.
             {"FMAC with NaNs in all three",
              {0xF21E},
              [](TestCpu& t) {
                t.cpu->reg.fr[0] = 0xFFC00003;
                t.cpu->reg.fr[1] = 0x7F800001;
                t.cpu->reg.fr[2] = 0x7FC00002;
              },
              [](TestCpu& t) { EXPECT_EQ(t.cpu->reg.fr[2], 0x7FC00001u); }},
             {"FMAC with NaNs in FR0 and FRn",
              {0xF21E},
              [](TestCpu& t) {
                // A signalling NaN with the sign set: the quiet form 0xFFC00003 keeps both sign
                // and payload, and FR0 comes before the NaN in FRn.
                t.cpu->reg.fr[0] = 0xFF800003;
                t.cpu->reg.fr[1] = bits(1.0f);
                t.cpu->reg.fr[2] = 0x7FC00002;
              },
              [](TestCpu& t) { EXPECT_EQ(t.cpu->reg.fr[2], 0xFFC00003u); }},
             {"FMAC of infinity times 0 onto a NaN",
              {0xF21E},
              [](TestCpu& t) {
                // Infinity times 0 would make a new NaN by itself; the NaN already in FRn must win
                // and come out unchanged.
                t.cpu->reg.fr[0] = 0;
                t.cpu->reg.fr[1] = 0x7F800000;
                t.cpu->reg.fr[2] = 0x7FC00002;
              },
              [](TestCpu& t) { EXPECT_EQ(t.cpu->reg.fr[2], 0x7FC00002u); }}});
    sh4_use_fma = saved;
  }
}

// ---- Vectors and FSCA ----

TEST(Sh4Fpu, VectorInstructions) {
  run_all({
      {"FIPR FV4,FV8",
       {0xF9ED},
       [](TestCpu& t) {
         const float a[4] = {1, 2, 3, 4}, b[4] = {0.5f, -1, 2, 0.25f};
         std::memcpy(t.cpu->reg.fr + 4, b, 16);
         std::memcpy(t.cpu->reg.fr + 8, a, 16);
       },
       [](TestCpu& t) {
         // The sum is 0.5 - 2 + 6 + 1 = 5.5 and goes into the last register of FV8, FR11; the two
         // checks below show that other elements are left as they were.
         EXPECT_EQ(f(t.cpu->reg.fr[11]), 1 * 0.5f + 2 * -1.0f + 3 * 2.0f + 4 * 0.25f);
         EXPECT_EQ(f(t.cpu->reg.fr[8]), 1.0f);
         EXPECT_EQ(f(t.cpu->reg.fr[7]), 0.25f);
       }},
      {"FTRV XMTRX,FV12",
       {0xFDFD},
       [](TestCpu& t) {
         // XMTRX lies in the XF bank column by column: XF0-XF3 are the first column, so row i,
         // column j is xf[4 * j + i].
         for (int j = 0; j < 4; ++j)
           for (int i = 0; i < 4; ++i) t.cpu->reg.xf[4 * j + i] = bits(float(10 * i + j));  // M[row i][col j]
         const float v[4] = {1, 2, 3, 4};
         std::memcpy(t.cpu->reg.fr + 12, v, 16);
       },
       [](TestCpu& t) {
         for (int i = 0; i < 4; ++i) {
           // For row i this comes to 100 * i + 20, so FV12 becomes 20, 120, 220, 320. The vector
           // is both source and destination: an element written too early would spoil the later
           // rows.
           const float expect = float(10 * i) * 1 + float(10 * i + 1) * 2 + float(10 * i + 2) * 3 + float(10 * i + 3) * 4;
           EXPECT_EQ(f(t.cpu->reg.fr[12 + i]), expect) << i;
         }
       }},
      {"FIPR, FTRV, FSCA, FSRRA do nothing in double",
       {0xF9ED, 0xFDFD, 0xF2FD, 0xF37D},
       [](TestCpu& t) {
         t.cpu->reg.fpscr = 0x00080000;
         for (int i = 0; i < 16; ++i) t.cpu->reg.fr[i] = bits(float(i + 1));
         t.cpu->reg.sr |= 0x8000;  // not even the FPU test
       },
       [](TestCpu& t) {
         for (int i = 0; i < 16; ++i) EXPECT_EQ(t.cpu->reg.fr[i], bits(float(i + 1))) << i;
       }},
      {"FSCA at entries 0 and 16384",
       {0xF2FD, 0x415A /* LDS R1,FPUL */, 0xF4FD},
       [](TestCpu& t) {
         // With bit 16 ignored the entry is 0, sine 0 and cosine 1. The LDS then selects 0x4000, a
         // quarter of the 65536 steps in a turn.
         t.cpu->reg.fpul = 0x00010000;  // only the low 16 bits count
         t.cpu->reg.r[1] = 0x4000;
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.fr[2], bits(0.0f));
         EXPECT_EQ(t.cpu->reg.fr[3], bits(1.0f));
         EXPECT_EQ(t.cpu->reg.fr[4], bits(1.0f));
         // The angle is pi/2 rounded to a single, slightly more than pi/2, so the cosine is a
         // small negative number and not 0.
         EXPECT_EQ(t.cpu->reg.fr[5], bits(float(std::cos(1.5707963705062866))));
         EXPECT_NEAR(f(t.cpu->reg.fr[5]), -4.371139e-8f, 1e-13f);
       }},
  });
}

// ---- Moves ----

TEST(Sh4Fpu, SingleMoves) {
  run_all({{"FMOV.S in every addressing mode",
            {0xF436 /* FMOV.S @(R0,R3),FR4 */, 0xF547 /* FMOV.S FR4,@(R0,R5) */, 0xF638 /* @R3,FR6 */,
             0xF739 /* @R3+,FR7 */, 0xF14A /* FR4,@R1 */, 0xF24B /* FR4,@-R2 */, 0xF84C /* FMOV FR4,FR8 */},
            [](TestCpu& t) {
              // The first instruction fills FR4 from base + 0x10 + 0x100, and the stores after it
              // all take their value from FR4. The two loads through R3 read the same word, since
              // R3 moves on after the second of them.
              t.cpu->reg.r[0] = 0x10;
              t.cpu->reg.r[3] = base + 0x100;
              t.cpu->reg.r[5] = base + 0x200;
              t.cpu->reg.r[1] = base + 0x300;
              t.cpu->reg.r[2] = base + 0x400;
              t.put32(base + 0x110, 0x11111111);
              t.put32(base + 0x100, 0x22222222);
            },
            [](TestCpu& t) {
              EXPECT_EQ(t.cpu->reg.fr[4], 0x11111111u);
              EXPECT_EQ(t.get32(base + 0x210), 0x11111111u);
              EXPECT_EQ(t.cpu->reg.fr[6], 0x22222222u);
              EXPECT_EQ(t.cpu->reg.fr[7], 0x22222222u);
              EXPECT_EQ(t.cpu->reg.r[3], base + 0x104);
              EXPECT_EQ(t.get32(base + 0x300), 0x11111111u);
              EXPECT_EQ(t.get32(base + 0x3FC), 0x11111111u);
              EXPECT_EQ(t.cpu->reg.r[2], base + 0x3FC);
              EXPECT_EQ(t.cpu->reg.fr[8], 0x11111111u);
            }}});
}

TEST(Sh4Fpu, PairMovesWithSz) {
  run_all({
      {"FMOV.S FR1,@R2 stores XD0",
       {0xF21A},
       [](TestCpu& t) {
         t.cpu->reg.fpscr = 0x00100000;
         number_banks(*t.cpu);
         // With SZ set, an odd register number means a pair of the other bank: FR1 in the
         // instruction stands for XD0, so XF0 and XF1 (100 and 101) are stored, the first at the
         // lower address.
         t.cpu->reg.r[2] = base + 0x100;
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.get32(base + 0x100), 100u);
         EXPECT_EQ(t.get32(base + 0x104), 101u);
       }},
      {"FMOV @R4+,XD2; FMOV DR2,@-R6; FMOV XD2,DR4",
       {0xF349, 0xF62B, 0xF43C},
       [](TestCpu& t) {
         t.cpu->reg.fpscr = 0x00100000;
         t.cpu->reg.r[4] = base + 0x100;
         // Pairs step the address by 8: R6 goes from 0x208 to 0x200 before its store, and R4 from
         // 0x100 to 0x108 after its load.
         t.cpu->reg.r[6] = base + 0x208;
         t.put32(base + 0x100, 0xAAAA0000);
         t.put32(base + 0x104, 0xBBBB1111);
         t.cpu->reg.fr[2] = 0x22222222;
         t.cpu->reg.fr[3] = 0x33333333;
       },
       [](TestCpu& t) {
         EXPECT_EQ(t.cpu->reg.xf[2], 0xAAAA0000u);
         EXPECT_EQ(t.cpu->reg.xf[3], 0xBBBB1111u);
         EXPECT_EQ(t.cpu->reg.r[4], base + 0x108);
         EXPECT_EQ(t.get32(base + 0x200), 0x22222222u);
         EXPECT_EQ(t.get32(base + 0x204), 0x33333333u);
         EXPECT_EQ(t.cpu->reg.r[6], base + 0x200);
         EXPECT_EQ(t.cpu->reg.fr[4], 0xAAAA0000u);
         EXPECT_EQ(t.cpu->reg.fr[5], 0xBBBB1111u);
       }},
      {"8-byte moves off the page tables",
       {0xF21A /* FMOV XD0,@R2 */, 0xF438 /* FMOV @R3,DR4 */},
       [](TestCpu& t) {
         t.cpu->reg.fpscr = 0x00100000;
         t.cpu->reg.r[2] = 0x14000000;
         t.cpu->reg.r[3] = 0x14000100;
         t.cpu->reg.xf[0] = 1;
         t.cpu->reg.xf[1] = 2;
         // Returning true says that the access was answered. Of the 8 bytes the low half belongs
         // to the lower address and so to the first register: FR4 gets 5 and FR5 gets 7.
         t.bus.answer_read = [](uint32_t, uint32_t, uint64_t* v) {
           *v = 0x0000000700000005ull;
           return true;
         };
         t.bus.answer_write = [](uint32_t, uint32_t, uint64_t) { return true; };
       },
       [](TestCpu& t) {
         // Checked with ASSERT because the next lines index the list. Each pair must reach the bus
         // as one access of 8 bytes, not as two of 4.
         ASSERT_EQ(t.bus.accesses.size(), 2u);
         // XF0 is in the low half of the value and XF1 in the high half, the same order as for the
         // read.
         EXPECT_EQ(t.bus.accesses[0], (TestBus::Access{true, 0x14000000, 8, 0x0000000200000001ull}));
         EXPECT_EQ(t.bus.accesses[1], (TestBus::Access{false, 0x14000100, 8, 0}));
         EXPECT_EQ(t.cpu->reg.fr[4], 5u);
         EXPECT_EQ(t.cpu->reg.fr[5], 7u);
       }},
  });
}

}  // namespace
}  // namespace vesk::test
