// Thread 0's blocks: their ends, delay slots across a block's end, stores into
// running code, stale successors, budgets inside blocks and the pool's limit.
#include <string>

#include "tests/pmx1/pmx1_fixture.h"

namespace vesk {
namespace {

using namespace pmx1_asm;

constexpr uint32_t X = 0x1000, T = 0x4000;

std::vector<uint32_t> nops(unsigned n) { return std::vector<uint32_t>(n, nop()); }

TEST_F(Pmx1Test, SevenEntryBlockWithItsBranchAtTwo) {
  for (bool taken : {true, false}) {
    SCOPED_TRACE(taken);
    Pmx1Machine m;
    m.put(X, {nop(), alu_imm(add, 1, 1), branch(z, (T - X - 8 - 16) / 4), nop(), nop(), nop(), nop()});
    m.put(X + 28, {0x70000000});  // not runnable: the next block is stepped
    m.start(0, X);
    m.core->state.flags[0] = taken ? 4 : 0;
    m.core->run_slice(7);
    ASSERT_EQ(m.core->blocks.size(), 1u);
    EXPECT_EQ(m.core->blocks[0].count, 7u);
    EXPECT_EQ(m.core->blocks[0].branch, 2);
    EXPECT_EQ(m.core->state.countdown[0], 0u);
    EXPECT_EQ(m.core->state.pc[0], taken ? T : X + 28);
    EXPECT_EQ(m.core->state.executed, 7u);
  }
}

TEST_F(Pmx1Test, BranchAtSixtyLeavesTheCountdownBehind) {
  std::vector<uint32_t> program = nops(60);
  program.push_back(branch(0, 100));
  for (uint32_t w : nops(8)) program.push_back(w);
  put(X, program);
  start(0, X);
  core->run_slice(64);
  EXPECT_EQ(core->blocks[0].count, 64u);
  EXPECT_EQ(core->state.pc[0], X + 256);
  EXPECT_EQ(core->state.countdown[0], 1u);
  core->run_slice(1);  // the last delay slot, stepped
  EXPECT_EQ(core->state.countdown[0], 0u);
  EXPECT_EQ(core->state.pc[0], X + 240 + 400 + 16);
}

TEST_F(Pmx1Test, StoreIntoTheRunningBlockEndsItAndRebuildsIt) {
  // The store rewrites the add at X + 8 into an add of 2.
  put(X, {move(0, 1, 1, 0, 2), nop(), alu_imm(add, 3, 1), nop()});
  put(X + 16, {branch(0, -8), nop(), nop(), nop(), nop()});
  start(0, X);
  r(1, 1) = alu_imm(add, 3, 2);
  r(3, 2) = X + 8;  // address register 2
  const uint64_t generation = core->code_generation;
  core->run_slice(1000);
  // First run: the store ends the chained run with pc at the next instruction.
  EXPECT_GT(core->code_generation, generation + 1);
  EXPECT_EQ(word(X + 8), alu_imm(add, 3, 2));
  EXPECT_GE(core->blocks.size(), 3u);
  // Every later pass adds 2: the rebuilt block runs the new word.
  const uint32_t passes = r(1, 3) / 2;
  EXPECT_EQ(r(1, 3) % 2, 0u);
  EXPECT_GT(passes, 10u);
}

TEST_F(Pmx1Test, StaleSuccessorIsRefusedAndFoundThroughTheIndex) {
  put(X, {nop(), branch(0, (T - X - 4 - 16) / 4), nop(), nop(), nop(), nop()});
  put(T, {alu_imm(add, 1, 1), branch(0, int32_t(X - T - 4 - 16) / 4), nop(), nop(), nop(), nop()});
  start(0, X);
  core->run_slice(24);  // X, T, X, T: T linked behind X
  ASSERT_EQ(core->blocks.size(), 2u);
  EXPECT_EQ(core->blocks[0].successor[0], 2u);
  EXPECT_EQ(r(1, 1), 2u);
  put(T, {alu_imm(add, 1, 100)});
  core->run_slice(12);  // X, then T compared with video RAM and rebuilt
  ASSERT_EQ(core->blocks.size(), 3u);
  EXPECT_EQ(core->block_index[(T >> 2) & 0xFFFF], 3u);
  EXPECT_EQ(r(1, 1), 102u);
  EXPECT_EQ(core->blocks[0].successor[0], 3u);
  EXPECT_EQ(core->blocks[0].successor[1], 2u);
}

TEST_F(Pmx1Test, BudgetOfFiveAgainstABlockOfTen) {
  std::vector<uint32_t> program(10, alu_imm(add, 1, 1));
  program.push_back(0x70000000);
  put(X, program);
  start(0, X);
  core->run_slice(5);
  EXPECT_EQ(r(1, 1), 5u);
  EXPECT_EQ(core->state.pc[0], X + 20);
  EXPECT_EQ(core->state.executed, 5u);
  core->run_slice(5);
  EXPECT_EQ(r(1, 1), 10u);
  ASSERT_EQ(core->blocks.size(), 2u);
  EXPECT_EQ(core->blocks[1].address, X + 20);
  EXPECT_EQ(core->blocks[1].count, 5u);
}

TEST_F(Pmx1Test, PoolBeyondItsLimitIsEmptiedBeforeABuild) {
  put(X, {alu_imm(add, 1, 1), 0x70000000});
  start(0, X);
  core->pool.resize(65537);
  core->blocks.push_back(Pmx1Block{});
  core->code_marks[5] = 1;
  core->block_index[7] = 1;
  const Pmx1Entry* data = core->pool.data();
  core->run_slice(1);
  EXPECT_EQ(core->pool.data(), data);  // entries never move
  EXPECT_EQ(core->pool.size(), 2u);
  EXPECT_EQ(core->blocks.size(), 1u);
  EXPECT_EQ(core->code_marks[5], 0);
  EXPECT_EQ(core->block_index[7], 0u);
  EXPECT_EQ(r(1, 1), 1u);
}

TEST_F(Pmx1Test, BlocksEndBeforeWordsTheyCannotHold) {
  for (uint32_t w : {0x70000000u, store_loop(1, 2, 3), move(0, 10, 0, 1, 1), move(0, 11, 0, 1, 1)}) {
    Pmx1Machine m;
    m.put(X, {nop(), nop(), w});
    m.start(0, X);
    m.core->run_slice(2);
    ASSERT_EQ(m.core->blocks.size(), 1u);
    EXPECT_EQ(m.core->blocks[0].count, 2u);
    EXPECT_EQ(m.core->code_marks[X >> 6], 1);
  }
}

TEST_F(Pmx1Test, StoreLoopRepeatsWithItsAddressRegisterAsItsStep) {
  // Address register 1 steps by itself: 0x10000 doubles before each store.
  put(X, {nop(), cmp_imm(4, 0xFFFE, false, 1), cmp_imm(4, 0xFFFF, false, 1), cmp_imm(4, 0), store_loop(3, 1, 1),
          0x70000000});
  start(0, X);
  r(1, 4) = 0;  // three stores
  r(2, 3) = 0x77;
  r(3, 1) = 0x10000;
  core->run_slice(100);
  EXPECT_EQ(word(0x20000), 0x77u);
  EXPECT_EQ(word(0x40000), 0x77u);
  EXPECT_EQ(word(0x80000), 0x77u);
  EXPECT_EQ(word(0x30000), 0u);
  EXPECT_EQ(r(3, 1), 0x80000u);
  EXPECT_EQ(core->state.pc[0], X + 20);
}

TEST(Pmx1Chain, HundredThousandEntriesRunInALoop) {
  std::vector<unsigned char> vram(1 << 20);
  Pmx1Core core(vram, [](unsigned, unsigned) {});
  std::vector<Pmx1Entry> chain(100001);
  for (uint32_t i = 0; i < 100000; i++) {
    Pmx1Core::decode(chain[i], alu_imm(add, 1, 1));
  }
  Pmx1Core::decode(chain.back(), 0x70000000);
  EXPECT_EQ(core.run_chain(chain.data()), 1);
  EXPECT_EQ(core.stopped_entry, &chain.back());
  EXPECT_EQ(core.state.registers[0][1], 100000u);
}

}  // namespace
}  // namespace vesk
