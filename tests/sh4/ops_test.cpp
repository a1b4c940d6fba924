// Handlers: the edge cases of loads, stores, branches, MAC, DIV1 and the
// shifts, each run through the chained and the returning form, which must
// leave the CPU in the same state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sh4/sh4_test_util.h"

namespace vesk::test {
namespace {

// Runs small instruction sequences and compares registers, memory, pc and the remaining cycles
// with worked-out values. Most tests go through run_both, which executes the same block on two
// CPUs and requires equal results, so the tests then look mainly at the chained CPU. Cycles count
// one per instruction run: a block that ends early, by a taken branch or by leaving after a memory
// access, must have returned the cycles of the instructions it did not reach. The division test
// instead uses run_until, because its program is longer than one block.
constexpr uint32_t code_at = 0x8C001000;
constexpr uint32_t data_at = 0x8C008000;

// Holds both CPUs with their own RAM and bus, so that a test can still inspect them after the run.
struct Run {
  TestCpu chained, returning;
};

// Runs one block at code_at on two CPUs, one per form, after the same setup;
// the states must agree.
std::unique_ptr<Run> run_both(const std::vector<uint16_t>& code, const std::function<void(TestCpu&)>& setup,
                              int cycles = 100) {
  auto run = std::make_unique<Run>();
  for (TestCpu* t : {&run->chained, &run->returning}) {
    t->put_code(code_at, code);
    t->cpu->reg.pc = code_at;
    t->cpu->reg.cycles_left = cycles;
    // The setup is called once per CPU and must do the same thing both times. It comes after the
    // code, pc and cycles are in place, so it may override them, and before the block is built.
    setup(*t);
    auto block = build_block(*t->cpu, code_at, 64, code_at + 2 * uint32_t(code.size()));
    if (t == &run->chained) run_chained(*t->cpu, *block);
    else run_returning(*t->cpu, *block);
  }
  Sh4::State a, b;
  run->chained.cpu->get_state(a);
  run->returning.cpu->get_state(b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the two forms disagree";
  EXPECT_EQ(run->chained.cpu->reg.cycles_left, run->returning.cpu->reg.cycles_left);
  EXPECT_EQ(run->chained.cpu->reg.left_early, run->returning.cpu->reg.left_early);
  // The whole RAM is compared, so a stray store by one form shows up even where the test itself
  // does not look.
  EXPECT_EQ(std::memcmp(run->chained.ram, run->returning.ram, run->chained.ram_bytes), 0);
  return run;
}

constexpr uint16_t ADD_1_R3 = 0x7301;

TEST(Sh4Ops, PostIncrementIntoItsOwnBase) {
  auto run = run_both({0x6116 /* MOV.L @R1+,R1 */}, [](TestCpu& t) {
    t.put32(data_at, 0xDEADBEEF);
    t.cpu->reg.r[1] = data_at;
  });
  // The loaded value wins over the increment: R1 is not data_at + 4, nor the loaded word plus 4.
  EXPECT_EQ(run->chained.cpu->reg.r[1], 0xDEADBEEFu);
}

TEST(Sh4Ops, PreDecrementStoresTheOldBase) {
  auto run = run_both({0x2116 /* MOV.L R1,@-R1 */}, [](TestCpu& t) { t.cpu->reg.r[1] = data_at; });
  // The stored word is R1 from before the decrement, although the address used is the decremented
  // one.
  EXPECT_EQ(run->chained.get32(data_at - 4), data_at);
  EXPECT_EQ(run->chained.cpu->reg.r[1], data_at - 4);
}

TEST(Sh4Ops, LoadsSignExtendAndStoresTruncate) {
  auto run = run_both({0x6120 /* MOV.B @R2,R1 */, 0x6421 /* MOV.W @R2,R4 */, 0x2250 /* MOV.B R5,@R2 */,
                       0x8521 /* MOV.W @(2,R2),R0 */},
                      [](TestCpu& t) {
                        // In little-endian order the bytes are F1 F0 81 80. The byte load sees F1,
                        // the word load F0F1, and the word at offset 2 is 8081; all three have
                        // their top bit set and so extend with ones. The byte store replaces only
                        // F1 with 77.
                        t.put32(data_at, 0x8081F0F1);
                        t.cpu->reg.r[2] = data_at;
                        t.cpu->reg.r[5] = 0x12345677;
                      });
  EXPECT_EQ(run->chained.cpu->reg.r[1], 0xFFFFFFF1u);
  EXPECT_EQ(run->chained.cpu->reg.r[4], 0xFFFFF0F1u);
  EXPECT_EQ(run->chained.cpu->reg.r[0], 0xFFFF8081u);
  EXPECT_EQ(run->chained.get32(data_at), 0x8081F077u);
}

TEST(Sh4Ops, StoreIntoTheRunningBlockLeavesIt) {
  for (const bool same_value : {true, false}) {
    auto run = run_both({0x2212 /* MOV.L R1,@R2 */, ADD_1_R3, ADD_1_R3, ADD_1_R3, ADD_1_R3}, [&](TestCpu& t) {
      // The page table is indexed by the page number without the top three address bits:
      // 0x8C001000 gives page 0x0C001. Equal generations mark the page as holding decoded code,
      // which is what makes the store below count as a write to code.
      t.cpu->page_generation[(code_at >> 12) & 0x1FFFF] = t.cpu->reg.generation;  // decoded this generation
      t.cpu->reg.r[2] = code_at + 4;
      // 0x73017301 is two ADD #1,R3, the words already there. The block must be left for that
      // value as well: the store is judged by its address, not by whether it changes anything.
      t.cpu->reg.r[1] = same_value ? 0x73017301u : 0x00090009u;
    });
    Sh4Core& cpu = *run->chained.cpu;
    EXPECT_EQ(cpu.reg.pc, code_at + 2);
    EXPECT_EQ(cpu.reg.r[3], 0u) << "nothing behind the store ran";
    // The block has five instructions and only the store ran, so 100 - 5 + 4 = 99.
    EXPECT_EQ(cpu.reg.cycles_left, 99) << "four cycles given back";
    EXPECT_EQ(cpu.reg.left_early, 1);
    EXPECT_EQ(cpu.reg.generation, 2u);
    EXPECT_EQ(cpu.page_generation[(code_at >> 12) & 0x1FFFF], 2u) << "the running block's pages stamped again";
  }
}

TEST(Sh4Ops, StoreElsewhereInACodePageGoesOn) {
  auto run = run_both({0x2212, ADD_1_R3, ADD_1_R3, ADD_1_R3, ADD_1_R3}, [](TestCpu& t) {
    t.cpu->page_generation[(code_at >> 12) & 0x1FFFF] = t.cpu->reg.generation;
    // This is the same page as the block but behind its ten bytes. The generation still moves on,
    // so blocks decoded from this page can be seen as stale, yet the running block is not affected
    // and finishes.
    t.cpu->reg.r[2] = code_at + 0x100;
  });
  Sh4Core& cpu = *run->chained.cpu;
  EXPECT_EQ(cpu.reg.r[3], 4u);
  EXPECT_EQ(cpu.reg.generation, 2u);
  EXPECT_EQ(cpu.reg.left_early, 0);
  EXPECT_EQ(cpu.reg.pc, code_at + 10);
}

TEST(Sh4Ops, StoreIntoItsOwnCodeFromADelaySlotGoesOn) {
  // BRA +2 words; slot MOV.L R1,@R2 into the branch's own words.
  auto run = run_both({0xA001, 0x2212, ADD_1_R3, ADD_1_R3}, [](TestCpu& t) {
    t.cpu->page_generation[(code_at >> 12) & 0x1FFFF] = t.cpu->reg.generation;
    t.cpu->reg.r[2] = code_at;
    // The low half A001 lands on code_at and the high half 2212 on code_at + 2, so the code stays
    // as it was and only the write itself is tested.
    t.cpu->reg.r[1] = 0x2212A001;
  });
  Sh4Core& cpu = *run->chained.cpu;
  // The branch target is code_at + 4 + 2 * 1. Unlike the store in the middle of a block, one in a
  // slot does not cut the block short, so the branch completes and both instructions are paid for:
  // 100 - 2 = 98.
  EXPECT_EQ(cpu.reg.pc, code_at + 6);
  EXPECT_EQ(cpu.reg.left_early, 0);
  EXPECT_EQ(cpu.reg.cycles_left, 98);
}

TEST(Sh4Ops, TakenBranchesGiveBackTheOpsBehindThem) {
  // Op 3 of a 10-op block; BT +0x20 words.
  std::vector<uint16_t> bt = {ADD_1_R3, ADD_1_R3, ADD_1_R3, 0x8920, ADD_1_R3, ADD_1_R3,
                              ADD_1_R3, ADD_1_R3, ADD_1_R3, ADD_1_R3};
  auto taken = run_both(bt, [](TestCpu& t) { t.cpu->reg.t = 1; });
  // The branch is at code_at + 6 and its displacement counts words from 4 bytes further on, so
  // 0x20 words add 0x40.
  EXPECT_EQ(taken->chained.cpu->reg.pc, code_at + 6 + 4 + 0x40);
  // Four of the ten instructions ran, the three ADDs and BT itself, so six cycles come back.
  EXPECT_EQ(taken->chained.cpu->reg.cycles_left, 96);
  EXPECT_EQ(taken->chained.cpu->reg.r[3], 3u);
  auto not_taken = run_both(bt, [](TestCpu& t) { t.cpu->reg.t = 0; });
  // Falling through reaches the end of the block: all ten instructions ran, nine of them ADDs.
  EXPECT_EQ(not_taken->chained.cpu->reg.pc, code_at + 20);
  EXPECT_EQ(not_taken->chained.cpu->reg.cycles_left, 90);
  EXPECT_EQ(not_taken->chained.cpu->reg.r[3], 9u);

  std::vector<uint16_t> bts = bt;
  bts[3] = 0x8D20;  // BT/S: its slot copy runs in place of op 4
  auto taken_s = run_both(bts, [](TestCpu& t) { t.cpu->reg.t = 1; });
  EXPECT_EQ(taken_s->chained.cpu->reg.pc, code_at + 6 + 4 + 0x40);
  // The slot costs one cycle more than plain BT and adds one to R3: 100 - 5 = 95, and three ADDs
  // before the branch plus one in the slot give 4.
  EXPECT_EQ(taken_s->chained.cpu->reg.cycles_left, 95);
  EXPECT_EQ(taken_s->chained.cpu->reg.r[3], 4u);
  auto bf_not_taken = run_both(bts, [](TestCpu& t) { t.cpu->reg.t = 0; });
  EXPECT_EQ(bf_not_taken->chained.cpu->reg.cycles_left, 90);
  // When not taken, the word after BT/S runs once as an ordinary instruction, so R3 is 9 and not
  // 10.
  EXPECT_EQ(bf_not_taken->chained.cpu->reg.r[3], 9u);
}

TEST(Sh4Ops, DelayedBranchesTakeTheirTargetBeforeTheSlot) {
  // The slot adds 1 to R2 or R4. For the branches that read that register, a target taken after
  // the slot would come out one too high. The calls leave PR at code_at + 4, just behind the slot;
  // the other rows keep the PR they started with.
  struct Case {
    const char* what;
    uint16_t branch;
    uint16_t slot;
    uint32_t pc, pr;
  };
  // R2 = 0x100 (BRAF/BSRF offset, JSR/JMP target base), PR = 0x8C002000.
  const Case cases[] = {
      {"BRA", 0xA010, 0x7201, code_at + 4 + 0x20, 0x8C002000},
      {"BSR", 0xB010, 0x7201, code_at + 4 + 0x20, code_at + 4},
      {"BRAF R2", 0x0223, 0x7201, code_at + 4 + 0x100, 0x8C002000},
      {"BSRF R2", 0x0203, 0x7201, code_at + 4 + 0x100, code_at + 4},
      {"JMP @R4", 0x442B, 0x7401, 0x8C003000, 0x8C002000},
      {"JSR @R4", 0x440B, 0x7401, 0x8C003000, code_at + 4},
      {"RTS", 0x000B, 0x7201, 0x8C002000, 0x8C002000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = run_both({c.branch, c.slot, ADD_1_R3}, [](TestCpu& t) {
      t.cpu->reg.r[2] = 0x100;
      t.cpu->reg.r[4] = 0x8C003000;
      t.cpu->reg.pr = 0x8C002000;
    });
    Sh4Core& cpu = *run->chained.cpu;
    EXPECT_EQ(cpu.reg.pc, c.pc);
    EXPECT_EQ(cpu.reg.pr, c.pr);
    // The ADD behind the slot must not run, and only the branch and its slot are charged.
    EXPECT_EQ(cpu.reg.r[3], 0u);
    EXPECT_EQ(cpu.reg.cycles_left, 98);
  }
}

// A slot op that changes PR, to see that RTS read it before.
void slot_writes_pr(Sh4Core& cpu, const Sh4::Op* op) {
  cpu.reg.pr = 0x8C00F000;
  return op[1].handler(cpu, op + 1);
}

TEST(Sh4Ops, RtsUsesPrFromBeforeItsSlot) {
  TestCpu t;
  t.put_code(code_at, {0x000B, 0x0009});
  auto block = build_block(*t.cpu, code_at, 64, code_at + 4);
  // The slot's NOP only reserves the op whose handler is replaced. The replacement follows the
  // chained convention, which is why this test does not go through run_both.
  block->ops[1].handler = &slot_writes_pr;
  t.cpu->reg.pr = 0x8C002000;
  t.cpu->reg.cycles_left = 10;
  run_chained(*t.cpu, *block);
  EXPECT_EQ(t.cpu->reg.pc, 0x8C002000u);
  EXPECT_EQ(t.cpu->reg.pr, 0x8C00F000u);
}

TEST(Sh4Ops, JsrToAnOddAddressIsNotChecked) {
  auto run = run_both({0x440B, 0x7201}, [](TestCpu& t) { t.cpu->reg.r[4] = 0x8C003001; });
  // The odd target reaches pc unchanged and the block ends normally, whereas JMP to an odd address
  // is fatal.
  EXPECT_EQ(run->chained.cpu->reg.pc, 0x8C003001u);
}

TEST(Sh4Ops, MacWSaturatesMaclWithS) {
  constexpr uint16_t MAC_W = 0x4F2F;  // MAC.W @R2+,@R15+
  auto set = [](bool s) {
    return [s](TestCpu& t) {
      t.put16(data_at, 4);
      t.put16(data_at + 0x10, 8);
      t.cpu->reg.r[15] = data_at;
      t.cpu->reg.r[2] = data_at + 0x10;
      t.cpu->reg.mach = 0x55;
      // The product is 4 * 8 = 32. Added to 0x7FFFFFEF it gives 0x8000000F, which is past the
      // largest signed 32-bit value: with S set MACL stops at 0x7FFFFFFF, and without S the sum is
      // kept.
      t.cpu->reg.macl = 0x7FFFFFFF - 16;
      if (s) t.cpu->reg.sr |= sh4::sr_s;
    };
  };
  auto saturated = run_both({MAC_W}, set(true));
  EXPECT_EQ(saturated->chained.cpu->reg.macl, 0x7FFFFFFFu);
  EXPECT_EQ(saturated->chained.cpu->reg.mach, 0x55u);
  EXPECT_EQ(saturated->chained.cpu->reg.r[15], data_at + 2);
  EXPECT_EQ(saturated->chained.cpu->reg.r[2], data_at + 0x12);
  auto exact = run_both({MAC_W}, set(false));
  EXPECT_EQ(exact->chained.cpu->reg.macl, 0x8000000Fu);
  // MACH also stays 0x55 without S, because the 64-bit sum 0x55_7FFFFFEF + 0x20 does not carry out
  // of the low half.
  EXPECT_EQ(exact->chained.cpu->reg.mach, 0x55u);

  // Negative saturation: old MACL and the product both negative.
  auto negative = run_both({MAC_W}, [](TestCpu& t) {
    t.put16(data_at, 0xFFFC);  // -4
    t.put16(data_at + 0x10, 8);
    t.cpu->reg.r[15] = data_at;
    t.cpu->reg.r[2] = data_at + 0x10;
    // Adding -4 * 8 = -32 to 0x80000010 would wrap round to 0x7FFFFFF0, so MACL stops at the most
    // negative value instead.
    t.cpu->reg.macl = 0x80000010;
    t.cpu->reg.sr |= sh4::sr_s;
  });
  EXPECT_EQ(negative->chained.cpu->reg.macl, 0x80000000u);
}

TEST(Sh4Ops, MacLAccumulatesSigned64Bits) {
  // MAC.L @R1+,@R1+ reads two consecutive words through one register.
  auto run = run_both({0x011F}, [](TestCpu& t) {
    t.put32(data_at, 0xFFFFFFFE);  // -2
    t.put32(data_at + 4, 0x40000000);
    t.cpu->reg.r[1] = data_at;
    t.cpu->reg.mach = 0;
    t.cpu->reg.macl = 5;
  });
  // -2 * 0x40000000 + 5 is -0x7FFFFFFB, or FFFFFFFF_80000005 in 64 bits. The product has to be
  // sign-extended into MACH.
  EXPECT_EQ(run->chained.cpu->reg.mach, 0xFFFFFFFFu);
  EXPECT_EQ(run->chained.cpu->reg.macl, 0x80000005u);
  // Both operands step the same register, so the second read uses the address already advanced by
  // 4 and R1 ends 8 further on.
  EXPECT_EQ(run->chained.cpu->reg.r[1], data_at + 8);
}

TEST(Sh4Ops, ShiftsByRegister) {
  struct Case {
    uint16_t word;
    uint32_t rn, rm, result;
  };
  // The sign of Rm picks the direction and its low five bits the count. A negative Rm shifts right
  // by 32 minus those bits: -1 has 31 there, so it shifts by 1, and -31 has 1, so it shifts by 31.
  // For -32 the bits are 0 and the shift is by a full 32, leaving only copies of the sign for SHAD
  // and zero for SHLD. A host shift by 32 is undefined in C++, so a handler needs a separate path
  // for it.
  const Case cases[] = {
      {0x412C, 0x80000001, uint32_t(-32), 0xFFFFFFFF},  // SHAD, count 0 of a negative Rm
      {0x412C, 0x70000001, uint32_t(-32), 0x00000000},
      {0x412D, 0x80000001, uint32_t(-32), 0x00000000},  // SHLD
      {0x412C, 0x80000000, uint32_t(-1), 0xC0000000},
      {0x412D, 0x80000000, uint32_t(-1), 0x40000000},
      {0x412C, 0x00000003, 31, 0x80000000},
      {0x412D, 0x00000003, 33, 0x00000006},  // only the low five bits count
      {0x412C, 0x80000000, uint32_t(-31), 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    auto run = run_both({c.word}, [&](TestCpu& t) {
      t.cpu->reg.r[1] = c.rn;
      t.cpu->reg.r[2] = c.rm;
    });
    EXPECT_EQ(run->chained.cpu->reg.r[1], c.result) << std::hex << c.word << " " << c.rn << " " << c.rm;
  }
}

TEST(Sh4Ops, ReadModifyWriteOnGbr) {
  struct Case {
    uint16_t word;
    uint8_t before, after;
    uint32_t t;
  };
  const Case cases[] = {
      {0xCD0F, 0x3C, 0x0C, 0},  // AND.B #0x0F
      {0xCF0F, 0x30, 0x3F, 0},  // OR.B
      {0xCE0F, 0x3C, 0x33, 0},  // XOR.B
      {0xCC03, 0x3C, 0x3C, 1},  // TST.B #3: T when nothing in common
      {0xCC04, 0x3C, 0x3C, 0},
  };
  for (const Case& c : cases) {
    auto run = run_both({c.word}, [&](TestCpu& t) {
      t.cpu->reg.gbr = data_at;
      // The operand address is GBR + R0, here data_at + 5, so the byte is not the first one of its
      // word.
      t.cpu->reg.r[0] = 5;
      *t.host(data_at + 5) = c.before;
    });
    EXPECT_EQ(*run->chained.host(data_at + 5), c.after) << std::hex << c.word;
    EXPECT_EQ(run->chained.cpu->reg.t, c.t) << std::hex << c.word;
  }
  for (const uint8_t before : {uint8_t(0), uint8_t(5)}) {
    auto run = run_both({0x421B /* TAS.B @R2 */}, [&](TestCpu& t) {
      t.cpu->reg.r[2] = data_at;
      *t.host(data_at) = before;
    });
    EXPECT_EQ(*run->chained.host(data_at), before | 0x80);
    // T tells whether the old byte was zero, while bit 7 is set in either case: 0 becomes 0x80
    // with T = 1, and 5 becomes 0x85 with T = 0.
    EXPECT_EQ(run->chained.cpu->reg.t, before == 0 ? 1u : 0u);
  }
}

// Examples of the SH-4 programming manual's instruction descriptions.
TEST(Sh4Ops, ManualExamples) {
  struct Case {
    const char* what;
    uint16_t word;
    uint32_t r0, r1, t;
    uint32_t r1_after, t_after;
  };
  // A few rows traced: CMP/STR sets T when at least one byte matches in the same position, here 34
  // in the first pair and none in the second. XTRCT joins the low half of R0, 4567, with the high
  // half of R1, 89AB. In DIV1 R1,R1 the shifted 0x80000002 minus the old 0x40000001 leaves
  // 0x40000001. In the division by zero the bit shifted out of R1 makes Q 1 while M is 0, and T,
  // which tells whether they are equal, becomes 0.
  const Case cases[] = {
      {"ADDC R0,R1", 0x310E, 0xFFFFFFFF, 0x00000001, 0, 0x00000000, 1},
      {"ADDC R0,R1 with carry in", 0x310E, 0x00000000, 0x00000000, 1, 0x00000001, 0},
      {"ADDV R0,R1", 0x310F, 0x00000001, 0x7FFFFFFE, 0, 0x7FFFFFFF, 0},
      {"ADDV R0,R1 overflows", 0x310F, 0x00000002, 0x7FFFFFFE, 0, 0x80000000, 1},
      {"SUBC R0,R1", 0x310A, 0x00000001, 0x00000000, 1, 0xFFFFFFFE, 1},
      {"SUBV R0,R1", 0x310B, 0x00000002, 0x80000001, 0, 0x7FFFFFFF, 1},
      {"SUBV R0,R1 overflows upward", 0x310B, 0xFFFFFFFE, 0x7FFFFFFE, 0, 0x80000000, 1},
      {"NEGC R0,R1", 0x610A, 0x00000001, 0, 0, 0xFFFFFFFF, 1},
      {"NEGC R0,R1 of zero", 0x610A, 0x00000000, 0, 0, 0x00000000, 0},
      {"NEGC R0,R1 of zero with T", 0x610A, 0x00000000, 0, 1, 0xFFFFFFFF, 1},
      {"CMP/STR R0,R1", 0x210C, 0x12345678, 0x9A34BCDE, 0, 0x9A34BCDE, 1},
      {"CMP/STR R0,R1 none equal", 0x210C, 0x12345678, 0x21436587, 1, 0x21436587, 0},
      {"ROTL R1", 0x4104, 0, 0x80000000, 0, 0x00000001, 1},
      {"ROTR R1", 0x4105, 0, 0x00000001, 0, 0x80000000, 1},
      {"ROTCL R1", 0x4124, 0, 0x80000000, 1, 0x00000001, 1},
      {"ROTCR R1", 0x4125, 0, 0x00000001, 1, 0x80000000, 1},
      {"DT R1 to zero", 0x4110, 0, 1, 0, 0, 1},
      {"XTRCT R0,R1", 0x210D, 0x01234567, 0x89ABCDEF, 0, 0x456789AB, 0},
      {"SWAP.B R0,R1", 0x6108, 0x12345678, 0, 0, 0x12347856, 0},
      {"SWAP.W R0,R1", 0x6109, 0x12345678, 0, 0, 0x56781234, 0},
      // DIV1 by the manual's algorithm: Rm is read before Rn shifts, and
      // subtracting 0 borrows nothing. Q = M = 0 before.
      {"DIV1 R1,R1", 0x3114, 0, 0x40000001, 0, 0x40000001, 1},
      {"DIV1 R0,R1 by zero", 0x3104, 0, 0x80000000, 0, 0x00000000, 0},
  };
  for (const Case& c : cases) {
    auto run = run_both({c.word}, [&](TestCpu& t) {
      t.cpu->reg.r[0] = c.r0;
      t.cpu->reg.r[1] = c.r1;
      t.cpu->reg.t = c.t;
    });
    EXPECT_EQ(run->chained.cpu->reg.r[1], c.r1_after) << c.what;
    EXPECT_EQ(run->chained.cpu->reg.t, c.t_after) << c.what;
  }
}

// The programming manual's unsigned 64/32 division: DIV0U, then 32 times
// ROTCL R2 and DIV1 R0,R1, then ROTCL R2 gives the quotient in R2.
TEST(Sh4Ops, Div1DividesSixtyFourByThirtyTwoBits) {
  // T links the steps: ROTCL moves the last quotient bit from T into R2 and the next dividend bit
  // out into T, and DIV1 shifts that bit into R1 and leaves a new quotient bit in T. The final
  // ROTCL collects the 32nd quotient bit.
  std::vector<uint16_t> code = {0x0019};  // DIV0U
  for (int i = 0; i < 32; i++) {
    code.push_back(0x4224);  // ROTCL R2
    code.push_back(0x3104);  // DIV1 R0,R1
  }
  code.push_back(0x4224);
  const uint32_t end = code_at + 2 * uint32_t(code.size());
  for (const Form form : {Form::chained, Form::returning, Form::single}) {
    TestCpu t;
    t.put_code(code_at, code);
    // The generator is seeded afresh for each form, so all three divide the same 200 pairs.
    std::mt19937_64 random(5);
    for (int n = 0; n < 200; n++) {
      // The random shift varies the width of the divisor, so that small ones occur as well as
      // those with high bits set. It can also shift out everything, hence the replacement of 0 by
      // 1.
      uint32_t divisor = uint32_t(random()) >> (random() % 32);
      if (divisor == 0) divisor = 1;
      // With the high word below the divisor the quotient fits in 32 bits, which R2 alone can
      // hold.
      const uint32_t high = uint32_t(random() % divisor);  // no overflow
      const uint32_t low = uint32_t(random());
      const uint64_t dividend = (uint64_t(high) << 32) | low;
      t.cpu->reg.pc = code_at;
      t.cpu->reg.r[0] = divisor;
      t.cpu->reg.r[1] = high;
      t.cpu->reg.r[2] = low;
      t.cpu->reg.cycles_left = 1000;
      ASSERT_TRUE(run_until(*t.cpu, end, form));
      ASSERT_EQ(t.cpu->reg.r[2], uint32_t(dividend / divisor)) << std::hex << dividend << " / " << divisor;
    }
  }
}

TEST(Sh4Ops, UnansweredLoadGivesZeroAndLeaves) {
  auto run = run_both({0x6011 /* MOV.W @R1,R0 */, ADD_1_R3, ADD_1_R3, ADD_1_R3}, [](TestCpu& t) {
    // The test bus does not answer at this address, so the load gets no data; R0 starts non-zero
    // to show that it is really overwritten with 0.
    t.cpu->reg.r[1] = 0x1C000000;
    t.cpu->reg.r[0] = 0x5555;
  });
  for (TestCpu* t : {&run->chained, &run->returning}) {
    EXPECT_EQ(t->cpu->reg.r[0], 0u);
    EXPECT_EQ(t->cpu->reg.r[3], 0u);
    EXPECT_EQ(t->cpu->reg.pc, code_at + 2);
    // Only the load ran, so three of the four cycles are given back and pc points at the first
    // ADD.
    EXPECT_EQ(t->cpu->reg.cycles_left, 99);
    EXPECT_EQ(t->cpu->reg.left_early, 1);
    ASSERT_EQ(t->bus.unhandled.size(), 1u);
    EXPECT_EQ(t->bus.unhandled[0], (TestBus::Access{false, 0x1C000000, 2, 0}));
  }
}

TEST(Sh4Ops, AnInSlotAccessNeverLeaves) {
  // BRA with an unanswered load in its slot: the branch completes.
  auto run = run_both({0xA010, 0x6011, ADD_1_R3}, [](TestCpu& t) { t.cpu->reg.r[1] = 0x1C000000; });
  // Leaving right after the slot's load must not lose the jump: pc is the branch target, and the
  // bus has still been told of the access once.
  EXPECT_EQ(run->chained.cpu->reg.pc, code_at + 4 + 0x20);
  EXPECT_EQ(run->chained.cpu->reg.left_early, 0);
  EXPECT_EQ(run->chained.bus.unhandled.size(), 1u);
}

}  // namespace
}  // namespace vesk::test
