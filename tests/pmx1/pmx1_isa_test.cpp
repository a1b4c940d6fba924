// The PMX1's instruction set through the step path: golden decodes, flags,
// refusals with their message, delay slots, moves, queues, stores, the store
// loop, the copy latch and the timed transfer.
#include <string>

#include "gaelco/pmx_window.h"
#include "tests/pmx1/pmx1_fixture.h"

namespace vesk {
namespace {

using namespace pmx1_asm;

constexpr uint32_t X = 0x1000;

// The immediate starts at bit 3 and the register number at bit 19, so 0x8000 appears as 0x40000
// and register 1 as 0x80000. These words pin the assembler down by itself; the other tests rely on
// it to build their programs.
TEST(Pmx1Asm, EncodesTheGoldenWords) {
  EXPECT_EQ(alu_imm(add, 1, 1), 0x02080008u);
  EXPECT_EQ(alu_imm(add, 1, 1, 1), 0x0A080008u);
  EXPECT_EQ(load_imm(1, 0, 1), 0x02080006u);
  EXPECT_EQ(load_imm(1, 0, 1, 0, sub), 0x12080006u);
  EXPECT_EQ(load_imm(1, 0x8000, 1), 0x020C0006u);
  EXPECT_EQ(load_imm(1, 0x8000), 0x020C0004u);
  EXPECT_EQ(load_imm(1, 0x8000, 0, 1), 0x020C0005u);
  EXPECT_EQ(cmp_imm(0, 0xFFFE, false, 1), 0x8207FFF2u & 0xFF07FFFF);
}

// One word stepped by thread 1 from register 1 of group 1 holding `before`.
struct Golden {
  // The flags value packs N as 8, Z as 4, C as 2 and V as 1. 0x7FFFFFFF + 1 turns negative and
  // overflows, giving 0x9; 0xFFFFFFFF + 1 wraps to zero with a carry, giving 0x6.
  uint32_t word, before, after, flags;
};

TEST_F(Pmx1Test, GoldenDecodesStepToTheirValues) {
  // The last three words load the same immediate, 0x8000, in three ways: sign-extended,
  // zero-extended, and shifted into the upper half.
  const Golden cases[] = {
      {0x02080008, 0, 1, 0},
      {0x0A080008, 0x7FFFFFFF, 0x80000000, 0x9},  // N, V
      {0x0A080008, 0xFFFFFFFF, 0, 0x6},           // Z, C
      {0x02080006, 5, 0, 0},
      {0x12080006, 5, 0, 0},
      {0x020C0006, 5, 0xFFFF8000, 0},
      {0x020C0004, 5, 0x8000, 0},
      {0x020C0005, 5, 0x80000000, 0},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.word);
    put(X, {g.word});
    start(1, X);
    r(1, 1) = g.before;
    // Starting a thread does not reset its flags, and the third case leaves 0x6 behind, which
    // would show up in the cases that expect 0.
    core->state.flags[1] = 0;
    core->step(1);
    EXPECT_EQ(r(1, 1), g.after);
    EXPECT_EQ(core->state.flags[1], g.flags);
    EXPECT_EQ(core->state.pc[1], X + 4);
  }
  Pmx1Entry e;
  Pmx1Core::decode(e, 0x02080008);
  EXPECT_EQ(e.kind, 3);
  EXPECT_EQ(e.operand, 1u);
  EXPECT_EQ(e.address, 0u);
  Pmx1Core::decode(e, 0x020C0006);
  EXPECT_EQ(e.kind, 4);
  // The immediate is already sign-extended at decode, so the entry carries the final operand.
  EXPECT_EQ(e.operand, 0xFFFF8000u);
}

// Kind 1 is the refusal. A word may be refused for a single stray bit or condition code, so
// several of the refused cases are valid encodings with just one field spoiled.
TEST(Pmx1Decode, KindsAndRefusals) {
  struct Case {
    uint32_t word;
    uint8_t kind;
  };
  const Case cases[] = {
      {nop(), 2}, {0xF1000002 | (7u << 19), 2}, {alu_imm(or_, 2, 7), 3}, {shift_imm(shl, 1, 2, 3), 3},
      {load_imm(2, 9), 4}, {alu_reg(xor_, 1, 2, 3), 5}, {alu_reg(shr, 1, 2, 3), 6}, {move_reg(1, 2), 7},
      {alu_any(add, 1, 2, 3, 4), 8}, {cond_alu_imm(add, z, 2, 1, 2, 5), 9}, {cond_alu_reg(sub, nz, 1, 1, 2, 3), 10},
      {cond_shift(shl, gt, 3, 1, 2, 4), 11}, {cmp_imm(1, 5), 12}, {cmp_reg(1, 2, true), 13}, {cond_cmp(ge, 1, 9), 14},
      {branch(lt, -3), 15}, {move(hi, 1, 2, 3, 4), 16}, {move(z, 6, 0, 0, 4), 16}, {exchange(0, 1, 2, 3, 4), 17},
      {jump(0, 1, 2, 0), 18}, {implicit(0, 1, 2), 19}, {0xAE000000, 20}, {load_store(0xB2, 1, 1, 2, 3), 21},
      {indexed_store(0xB0, 1, 1, 2, 3), 22}, {store_loop(1, 2, 3), 23}, {copy_latch(1, 0x65), 24}, {transfer(2), 25},
      // Refused: meaningless conditions, op 9 with F, F with form bit 26, the
      // register form's stray bits, ops 7 and 0xD.
      {branch(3, 1), 1}, {move(3, 1, 2, 3, 4), 1}, {implicit(3, 1, 2), 1}, {cond_alu_imm(add, 3, 2, 1, 2, 5), 1},
      {cond_alu_reg(add, 10, 1, 1, 2, 3), 1}, {cond_shift(shl, 15, 1, 1, 2, 3), 1}, {cond_cmp(4, 1, 1), 1},
      {0x9A080008, 1}, {alu_reg(add, 1, 2, 3) | 0x0C000000, 1}, {alu_reg(add, 1, 2, 3) | 0x10, 1}, {0x70000000, 1},
      {0xD0000000, 1}, {0xB1000000, 1}, {0xA0000000, 1}, {branch(0, 1) | 1, 1}, {exchange(0, 5, 2, 3, 4), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    Pmx1Entry e;
    Pmx1Core::decode(e, c.word);
    EXPECT_EQ(e.kind, c.kind);
    // Holds for refused words too: kind 1 has its own handlers, so both ways of running can call
    // through the entry without testing for null.
    EXPECT_NE(e.step, nullptr);
    EXPECT_NE(e.chained, nullptr);
  }
}

// A refused word leaves the pc on itself, so the message and the state both name the word that
// stopped the thread, and leave is raised. Each round starts the thread anew, which clears the
// stop left by the previous word.
TEST_F(Pmx1Test, RefusedWordsStopTheThreadWithTheMessage) {
  for (uint32_t w : {branch(3, 1), move(3, 1, 2, 3, 4), implicit(3, 1, 2), cond_alu_reg(add, 3, 1, 1, 2, 3)}) {
    put(X, {w});
    start(1, X);
    testing::internal::CaptureStderr();
    core->step(1);
    const std::string text = testing::internal::GetCapturedStderr();
    char expected[128];
    std::snprintf(expected, sizeof expected, "pmx1: thread 1 stops at %08X (%08X): this instruction is not emulated yet\n",
                  X, w);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(core->state.stopped[1], 1u);
    EXPECT_EQ(core->state.pc[1], X);
    EXPECT_EQ(core->leave, 1);
  }
}

TEST_F(Pmx1Test, FetchOutsideVideoRamStops) {
  // 0x2000000 is 32 MB, the first address past the end of video RAM. No word can be read there, so
  // the message shows zeros in its place.
  start(1, 0x2000000);
  testing::internal::CaptureStderr();
  core->step(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pmx1: thread 1 stops at 02000000 (00000000): it fetches outside video RAM\n");
  EXPECT_EQ(core->state.stopped[1], 1u);
  EXPECT_EQ(core->state.pc[1], 0x2000000u);
}

TEST_F(Pmx1Test, FlagRules) {
  // A compare of 0 with 1: N only; and-with-flags keeps C and V; shifts clear them.
  put(X, {cmp_reg(1, 2), cmp_imm(3, 1), alu_reg(and_, 4, 4, 4, 1), alu_reg(shl, 4, 5, 6, 1)});
  start(1, X);
  r(1, 1) = 0, r(1, 2) = 1, r(1, 3) = 0x80000000, r(1, 4) = 0, r(1, 5) = 3, r(1, 6) = 1;
  core->step(1);
  EXPECT_EQ(core->state.flags[1], 0x8u);
  // Bit 8 of a condition's mask answers for flags equal to 8, that is N alone, the state the first
  // compare has just left.
  for (unsigned code : {2u, 12u}) EXPECT_TRUE((condition_mask(code) >> 8) & 1) << code;
  for (unsigned code : {1u, 9u, 11u, 13u}) EXPECT_FALSE((condition_mask(code) >> 8) & 1) << code;
  core->step(1);  // 0x80000000 - 1: no borrow, signed overflow
  EXPECT_EQ(core->state.flags[1], 0x3u);
  core->step(1);  // 0 & 0: Z, C and V kept
  EXPECT_EQ(core->state.flags[1], 0x7u);
  core->step(1);  // 3 << 1 = 6: C and V cleared
  EXPECT_EQ(core->state.flags[1], 0x0u);
  EXPECT_EQ(r(1, 4), 6u);
}

TEST_F(Pmx1Test, ShiftByThirtyTwoCannotBeRun) {
  put(X, {alu_reg(shl, 1, 2, 3)});
  start(1, X);
  // A count of 32 is one past what a 32-bit shift can do: C++ leaves it undefined, and an x86
  // shift would use only its low five bits and shift by 0. The thread must stop with the
  // destination still holding 7.
  r(1, 1) = 7, r(1, 2) = 1, r(1, 3) = 32;
  testing::internal::CaptureStderr();
  core->step(1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r(1, 1), 7u);
  EXPECT_EQ(core->state.stopped[1], 1u);
}

TEST_F(Pmx1Test, BranchesTakeEffectAtOnceOrAfterFourDelaySlots) {
  // The same branch is run by both threads. Thread 1 goes at once to X + 2 * 4 = X + 8; thread 0
  // first runs the four words after the branch and then lands at X + 16 + 2 * 4 = X + 24.
  put(X, {branch(0, 2), nop(), nop(), nop(), nop(), nop(), nop(), nop()});
  start(1, X);
  core->step(1);
  EXPECT_EQ(core->state.pc[1], X + 8);
  start(0, X);
  std::vector<uint32_t> fetched;
  for (int i = 0; i < 6; i++) {
    fetched.push_back(core->state.pc[0]);
    core->step(0);
  }
  EXPECT_EQ(fetched, (std::vector<uint32_t>{X, X + 4, X + 8, X + 12, X + 16, X + 24}));
}

TEST_F(Pmx1Test, JumpThroughARegisterReturnsThroughGroupFive) {
  // Thread 0 jumps through register 2 of group 1 to T; T moves it back to its pc.
  constexpr uint32_t T = 0x2000;
  put(X, {jump(0, 1, 2, 0), nop(), nop(), nop(), nop(), nop(), nop()});
  put(T, {move(0, 1, 2, 5, 0), nop(), nop(), nop(), nop()});
  start(0, X);
  // The jump lands four bytes past the register's value. It also leaves the way back in that
  // register, which T's move to register 0 of group 5 then uses.
  r(1, 2) = T - 4;
  std::vector<uint32_t> fetched;
  // Eleven steps cover the jump, its four delay slots, the move at T with four more, and the first
  // word after the return, X + 20, which follows the jump's own slots.
  for (int i = 0; i < 11; i++) {
    fetched.push_back(core->state.pc[0]);
    core->step(0);
  }
  EXPECT_EQ(fetched, (std::vector<uint32_t>{X, X + 4, X + 8, X + 12, X + 16, T, T + 4, T + 8, T + 12, T + 16,
                                            X + 20}));
  // A jump naming another thread cannot be run.
  put(X, {jump(0, 1, 2, 1)});
  start(0, X);
  testing::internal::CaptureStderr();
  core->step(0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(core->state.stopped[0], 1u);
}

TEST_F(Pmx1Test, QueueMovesConsumeUnderAFailingCondition) {
  put(0x3000, {11, 12, 21, 22});
  put(X, {move(z, 6, 0, 1, 5), move(nz, 6, 0, 1, 6), move(z, 6, 0, 1, 7)});
  start(1, X);
  // Each push takes one eight-byte entry, so the queue holds (11, 12) and then (21, 22). A move
  // from group 6 delivers the first word of the oldest entry.
  ASSERT_TRUE(core->push_queue(1, 0x3000));
  ASSERT_TRUE(core->push_queue(1, 0x3008));
  core->state.flags[1] = 0;  // Z clear
  core->step(1);
  EXPECT_EQ(r(1, 5), 0u);
  EXPECT_EQ(core->state.queue_count[1], 1u);
  core->step(1);
  // 21 and not 11: the first move's condition failed, so register 5 was left alone, but its entry
  // was gone all the same.
  EXPECT_EQ(r(1, 6), 21u);
  testing::internal::CaptureStderr();
  core->step(1);  // empty, condition false: still stops
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(core->state.stopped[1], 1u);
  EXPECT_EQ(core->state.pc[1], X + 8);
}

TEST_F(Pmx1Test, StoreLoopRunsItsCount) {
  struct Case {
    int32_t r;
    unsigned stores;
  };
  // The number of stores is the register's value plus 3: -2 gives one and 5 gives eight.
  for (const Case c : {Case{-2, 1}, Case{5, 8}}) {
    SCOPED_TRACE(c.r);
    std::fill(vram.begin() + 0x8000, vram.begin() + 0x9000, 0);
    put(X, {cmp_imm(4, 0xFFFE, false, 1), cmp_imm(4, 0xFFFF, false, 1), cmp_imm(4, 0), store_loop(3, 1, 2), nop()});
    // The thread starts on the store loop itself, so the three compares before it are never
    // stepped. They are still needed, as they alone name register 4, which sets the count.
    start(1, X + 12);
    r(1, 4) = uint32_t(c.r);
    r(2, 3) = 0xABCD;
    // The step of 4 is added before each store, so starting four bytes low puts the first word at
    // 0x8000.
    r(3, 1) = 0x8000 - 4;
    r(3, 2) = 4;
    unsigned fetches = 0;
    // The pc stays on the store loop until its last store, with one store for each step. The limit
    // of 20 ends the test if the loop never lets go.
    while (core->state.pc[1] == X + 12 && fetches < 20) {
      core->step(1);
      fetches++;
    }
    EXPECT_EQ(fetches, c.stores);
    EXPECT_EQ(core->state.pc[1], X + 16);
    EXPECT_EQ(core->state.store_loop[1], 0u);
    // Ten words are read, two more than the longest run writes, so a store too many is seen as
    // well.
    for (unsigned i = 0; i < 10; i++) EXPECT_EQ(word(0x8000 + 4 * i), i < c.stores ? 0xABCDu : 0u) << i;
  }
}

TEST_F(Pmx1Test, LoadsAndStoresThroughAddressRegisters) {
  put(0x4000, {0x111, 0x222});
  put(X, {load_store(0xC6, 1, 9, 17, 2), load_store(0xB2, 2, 3, 1, 1), indexed_store(0xB4, 2, 3, 2, 5),
          copy_latch(4, 0x65, true), copy_latch(5, 0x64)});
  start(1, X);
  // Address registers from 16 up are in group 4, so 17 is its register 1. The offset of 2 counts
  // words: 0x4000 - 8 + 2 * 4 = 0x4000, which is both the address loaded from and the value
  // written back.
  r(4, 1) = 0x4000 - 8;    // address register 17, updated
  r(3, 1) = 0x5000;        // address register 1
  r(3, 2) = 0x6000;        // address register 2, index register 5 of group 3
  r(3, 5) = 0x10;
  r(2, 3) = 0x77;
  r(1, 4) = 0xC0FFEE;
  r(3, 5) = 0x10;
  for (int i = 0; i < 5; i++) core->step(1);
  EXPECT_EQ(r(1, 9), 0x111u);
  EXPECT_EQ(r(4, 1), 0x4000u);
  // A load passes through the queue: it pushes the entry it reads and takes the first word out
  // again, so the count must be back where it began.
  EXPECT_EQ(core->state.queue_count[1], 0u);
  EXPECT_EQ(word(0x5004), 0x77u);
  EXPECT_EQ(word(0x6010), 0x77u);
  EXPECT_EQ(r(3, 2), 0x6010u);
  // The first copy word fills the latch from register 4 of group 1; the second stores the latch at
  // the address in register 5 of group 3.
  EXPECT_EQ(core->state.copy_latch, 0xC0FFEEu);
  EXPECT_EQ(word(0x10), 0xC0FFEEu);  // r(3, 5) = 0x10 is the address
  EXPECT_EQ(core->state.stopped[1], 0u);
}

TEST_F(Pmx1Test, TimedTransferWaitsAndCountsMarkedOnes) {
  put(0x3000, {0x9000, 0x40000002, 0, 0x20000000 | 3, 0, 1});
  put(X, {transfer(1), transfer(1), transfer(1)});
  start(1, X);
  // Besides carrying out the entry at the head of the queue, a transfer pushes the next one from
  // the address in this register, so the test moves it on by eight bytes before the second step.
  r(3, 1) = 0x3008;
  ASSERT_TRUE(core->push_queue(1, 0x3000));
  core->step(1);  // parameter 2 = 0x9000, the next descriptor pushed
  EXPECT_EQ(core->state.transfer[2], 0x9000u);
  EXPECT_EQ(core->state.transfer_countdown, 0u);
  r(3, 1) = 0x3010;
  core->step(1);  // a marked transfer of 3 x 8 pixels a line, one line
  EXPECT_EQ(core->state.marked_transfers, 1u);
  EXPECT_EQ(core->state.transfer_countdown, 25u);
  core->step(1);  // the countdown runs: wait
  EXPECT_EQ(core->state.waiting[1], 1u);
  EXPECT_EQ(core->state.transfer_waiter, 2u);
  // A waiting transfer keeps its pc, so the same word is run again once the thread wakes.
  EXPECT_EQ(core->state.pc[1], X + 8);
  // Single steps do not run the countdown down here, so the test ends it and wakes the thread by
  // hand. The repeated transfer then goes through; its descriptor lacks the 0x20000000 mark, so
  // the marked count stays at 1.
  core->state.transfer_countdown = 0;
  core->state.waiting[1] = 0;
  core->step(1);
  EXPECT_EQ(core->state.waiting[1], 0u);
  EXPECT_EQ(core->state.pc[1], X + 12);
  EXPECT_EQ(core->state.marked_transfers, 1u);
}

TEST_F(Pmx1Test, ImplicitAccessWritesReadsAndRefuses) {
  bool line = false;
  core->interrupt_hook = [&](bool l) { line = l; };
  core->state.implicit[0x14D] = 0;
  put(X, {implicit(0, 1, 1), implicit(0, 1, 2), move(0, 8, 2, 1, 3), implicit(0, 1, 4)});
  start(1, X);
  // The top two bits select the access: 01 writes the low half to the register numbered in bits 16
  // to 25, 00 reads that register, and the 10 used last is refused.
  r(1, 1) = 0x40000000 | (0x012 << 16) | 1;
  r(1, 2) = (0x14C << 16) | 0xABCD0000;
  r(1, 2) = 0x014C0000;
  r(1, 4) = 0x80000000;
  core->step(1);
  EXPECT_EQ(core->state.implicit[0x14C], 0x100u);
  EXPECT_TRUE(line);
  core->step(1);
  core->step(1);
  // The value read back keeps the request's upper half and has the register's value below it:
  // 0x014C0000 with 0x100 gives 0x014C0100.
  EXPECT_EQ(r(1, 3), 0x014C0100u);
  testing::internal::CaptureStderr();
  core->step(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pmx1: thread 1 stops at 0000100C (80000000): neither an implicit write nor a read\n");
  EXPECT_EQ(core->state.pc[1], X + 12);
}

TEST_F(Pmx1Test, CounterReadWaitsUntilTheSh4Writes) {
  // Thread 0 reads thread 1's counter: it waits until its own counter is
  // written, whatever the counter it reads.
  put(X, {move(0, 10, 1, 1, 1), nop()});
  start(0, X);
  core->run_slice(10);
  EXPECT_EQ(core->state.waiting[0], 1u);
  EXPECT_EQ(core->state.pc[0], X);
  // This write sets thread 1's counter, the one being read, yet thread 0 must go on waiting. Only
  // the write to its own counter, at 0x140000B0, wakes it.
  ASSERT_TRUE(pmx_window_write(*core, 0x140000B4, 0x8002));
  core->run_slice(10);
  EXPECT_EQ(core->state.waiting[0], 1u);
  EXPECT_EQ(core->state.pc[0], X);
  ASSERT_TRUE(pmx_window_write(*core, 0x140000B0, 0));
  core->run_slice(1);
  EXPECT_EQ(r(1, 1), 0x8002u);
  // The read returned 0x8002, but it also changes the counter: the count is left at 1 and the flag
  // is clear.
  EXPECT_EQ(core->state.counter[1], 1u);
  EXPECT_EQ(core->state.counter_flag[1], 0u);
  EXPECT_EQ(core->state.pc[0], X + 4);
  EXPECT_EQ(core->state.waiting[0], 0u);
}

}  // namespace
}  // namespace vesk
