// Decoded blocks: the op layout decode_block makes, how the dispatch finds,
// enters and cuts blocks, temporary and fetched blocks, code changes noticed
// through the code generation and saved copies, and the fused DT/BF loop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sh4/onchip.h"
#include "sh4/ops_system_fpu.h"
#include "sh4/sh4_test_util.h"
#include "sh4/sh4_words.h"

namespace vesk::test {
namespace {

using namespace words;
using sh4::Chained;

constexpr uint32_t A = 0x8C002000;  // code, in the test RAM

// What the layout says of one op; handler null matches any.
struct Want {
  Sh4Core::ChainedHandler handler;
  uint32_t imm;
  uint8_t index, flags, m;
};

void expect_ops(const std::vector<Sh4::Op>& ops, const std::vector<Want>& want) {
  ASSERT_EQ(ops.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE("op " + std::to_string(i));
    if (want[i].handler) {
      EXPECT_EQ(ops[i].handler, want[i].handler);
    }
    EXPECT_EQ(ops[i].imm, want[i].imm);
    EXPECT_EQ(ops[i].index, want[i].index);
    EXPECT_EQ(ops[i].flags, want[i].flags);
    EXPECT_EQ(ops[i].m, want[i].m);
  }
}

const Sh4Core::ChainedHandler fall_through = &sh4::exit_fall_through<Chained>;
const Sh4Core::ChainedHandler after_branch = &sh4::exit_after_branch<Chained>;

// ---- Layout. ----

TEST(Sh4Blocks, StraightCodeStopsAtTheOpLimit) {
  TestCpu t;
  t.put_code(A, std::vector<uint16_t>(70, NOP));
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(t.cpu->decode_block(A, 64, b, ops));
  EXPECT_EQ(b.start, A);
  EXPECT_EQ(b.op_count, 64);
  EXPECT_EQ(b.code_halfwords, 64);
  EXPECT_EQ(b.code, reinterpret_cast<const uint16_t*>(t.host(A)));
  EXPECT_EQ(b.ops, ops.data());
  EXPECT_EQ(b.saved_code, nullptr);
  EXPECT_EQ(b.generation, 0u);
  EXPECT_EQ(b.host_offset, 0u);
  ASSERT_EQ(ops.size(), 65u);
  expect_ops({ops.begin() + 64, ops.end()}, {{fall_through, A + 128, 64, 0, 0}});
}

TEST(Sh4Blocks, UnconditionalBranchTakesItsSlotPastTheLimit) {
  TestCpu t;
  std::vector<uint16_t> code(63, NOP);
  code.push_back(bra(A + 126, A));
  code.push_back(add_imm(1, 1));
  t.put_code(A, code);
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(t.cpu->decode_block(A, 64, b, ops));
  EXPECT_EQ(b.op_count, 65);
  EXPECT_EQ(b.code_halfwords, 65);
  expect_ops({ops.begin() + 63, ops.end()}, {{&sh4::bra<Chained>, A, 63, sh4::jump_slot, 1},
                                             {&sh4::add_imm<Chained>, 1, 64, sh4::in_slot, 0},
                                             {after_branch, 0, 65, 0, 0}});
}

// BT/S: its slot is decoded again as an ordinary op, and a copy behind the
// exit runs when the branch is taken, followed by an exit that gives back
// the ops the taken branch skips.
TEST(Sh4Blocks, ConditionalDelayedBranchGetsASlotCopy) {
  TestCpu t;
  t.put_code(A, {NOP, bt_s(A + 2, A + 0x40), add_imm(1, 1), NOP, SLEEP, NOP});
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(t.cpu->decode_block(A, 64, b, ops));
  EXPECT_EQ(b.op_count, 5) << "SLEEP ends the block";
  EXPECT_EQ(b.code_halfwords, 5);
  expect_ops(ops, {{&sh4::nop<Chained>, 0, 0, 0, 0},
                   {&sh4::bt_s<Chained>, A + 0x40, 1, sh4::cond_branch_slot, 5},
                   {&sh4::add_imm<Chained>, 1, 2, 0, 0},
                   {&sh4::nop<Chained>, 0, 3, 0, 0},
                   {&sh4::sleep<Chained>, 0, 4, 0, 0},
                   {fall_through, A + 10, 5, 0, 0},
                   {&sh4::add_imm<Chained>, 1, 2, sh4::in_slot, 0},
                   {after_branch, 2, 2, 0, 0}});
}

// A BT/S that is the last op: its slot word lies behind the block and the
// exit behind the copy charges the slot (-1 given back).
TEST(Sh4Blocks, ConditionalDelayedBranchAtTheLimit) {
  TestCpu t;
  t.put_code(A, {NOP, bf_s(A + 2, A), add_imm(2, 3), NOP});
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(t.cpu->decode_block(A, 2, b, ops));
  EXPECT_EQ(b.op_count, 2);
  EXPECT_EQ(b.code_halfwords, 3);
  expect_ops(ops, {{&sh4::nop<Chained>, 0, 0, 0, 0},
                   {&sh4::bf_s<Chained>, A, 1, sh4::cond_branch_slot, 2},
                   {fall_through, A + 4, 2, 0, 0},
                   {&sh4::add_imm<Chained>, 2, 2, sh4::in_slot, 0},
                   {after_branch, 0xFFFFFFFF, 2, 0, 0}});
}

TEST(Sh4Blocks, PageEndAndTheContiguousNextPage) {
  TestCpu t;
  const uint32_t near_end = 0x8C003000 - 20;  // 10 words before the page ends
  t.put_code(near_end, std::vector<uint16_t>(20, NOP));
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(t.cpu->decode_block(near_end, 64, b, ops));
  EXPECT_EQ(b.op_count, 10);
  EXPECT_EQ(ops[10].imm, 0x8C003000u) << "the next block starts at the page boundary";

  // The tenth a BRA: its slot is the next page's first word, in host memory
  // right behind this page.
  t.put16(near_end + 18, bra(near_end + 18, near_end));
  ops.clear();
  ASSERT_TRUE(t.cpu->decode_block(near_end, 64, b, ops));
  EXPECT_EQ(b.op_count, 11);
  EXPECT_EQ(b.code_halfwords, 11);
  EXPECT_EQ(ops[10].flags, sh4::in_slot);
  EXPECT_EQ(ops[11].handler, after_branch);
}

TEST(Sh4Blocks, BranchBeforeAPageThatIsNotContiguous) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  std::vector<uint8_t> elsewhere(4096);
  cpu.map_page(0x0C003, elsewhere.data(), elsewhere.data());
  const uint32_t last = 0x8C003000 - 2;
  t.put_code(last - 4, {NOP, NOP, bra(last, last - 4)});
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(cpu.decode_block(last - 4, 64, b, ops));
  EXPECT_EQ(b.op_count, 2) << "the block ends before the BRA";
  EXPECT_EQ(ops[2].imm, last);
  ops.clear();
  EXPECT_FALSE(cpu.decode_block(last, 64, b, ops)) << "a block starting at the BRA cannot be decoded";
  EXPECT_TRUE(ops.empty());
}

TEST(Sh4Blocks, WatchAddressCutsBlocksAndForbidsSlots) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.watch_on = 1;
  cpu.watch_pc = (A + 6) & 0x1FFFFFFF;
  t.put_code(A, {NOP, NOP, NOP, NOP, NOP, SLEEP});
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(cpu.decode_block(A, 64, b, ops));
  EXPECT_EQ(b.op_count, 3);
  ops.clear();
  ASSERT_TRUE(cpu.decode_block(A + 6, 64, b, ops)) << "a block may start there";
  EXPECT_EQ(b.op_count, 3);

  t.put_code(A, {NOP, NOP, bra(A + 4, A), NOP});
  ops.clear();
  ASSERT_TRUE(cpu.decode_block(A, 64, b, ops));
  EXPECT_EQ(b.op_count, 4);
  EXPECT_EQ(ops[2].flags, sh4::jump_slot | sh4::bad_slot) << "a slot at the watch address";
}

TEST(Sh4Blocks, DtBfBecomesTheFusedLoop) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  t.put_code(A, {dt(2), bf(A + 2, A), dt(3), NOP, bf(A + 8, A + 4), SLEEP});
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  ASSERT_TRUE(cpu.decode_block(A, 64, b, ops));
  ASSERT_EQ(b.op_count, 6);
  EXPECT_EQ(ops[1].handler, &sh4::fused_delay_loop<Chained>);
  EXPECT_EQ(ops[1].n, 2);
  EXPECT_EQ(ops[1].imm, A);
  EXPECT_EQ(ops[1].flags, sh4::cond_branch);
  EXPECT_EQ(ops[4].handler, &sh4::bf<Chained>) << "a BF to a DT that is not just before it";
  EXPECT_EQ(returning_handler_of(ops[1].handler), &sh4::host_fused_delay_loop);
}

TEST(Sh4Blocks, OddOrUnmappedStartsDoNotDecode) {
  TestCpu t;
  std::vector<Sh4::Op> ops;
  Sh4Core::Block b;
  EXPECT_FALSE(t.cpu->decode_block(A + 1, 64, b, ops));
  EXPECT_FALSE(t.cpu->decode_block(0x80000000, 64, b, ops));
  EXPECT_TRUE(ops.empty());
}

// ---- The fused delay loop. ----

// DT R2; BF back to it, entered with R2 = 1000 and 5000 cycles left.
TEST(Sh4Blocks, FusedLoopTakesAllButTheLastTrip) {
  for (const Form form : {Form::chained, Form::returning}) {
    SCOPED_TRACE(form == Form::chained ? "chained" : "returning");
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    cpu.watch_on = 1;
    cpu.watch_pc = (A + 4) & 0x1FFFFFFF;  // the block is exactly the two words
    t.put_code(A, {dt(2), bf(A + 2, A)});
    TestBlock tb;
    ASSERT_TRUE(cpu.decode_block(A, 64, tb.block, tb.ops));
    tb.block.ops = tb.ops.data();
    tb.block.generation = cpu.reg.generation;
    cpu.reg.r[2] = 1000;
    cpu.reg.cycles_left = 5000;
    cpu.loop_snapshot[16] = 0;
    cpu.check_countdown = 100;
    if (form == Form::chained) run_chained(cpu, tb);
    else run_returning(cpu, tb);
    // The block is not in the cache: the chain back to it returns.
    EXPECT_EQ(cpu.reg.r[2], 1u);
    EXPECT_EQ(cpu.reg.t, 0u);
    EXPECT_EQ(cpu.reg.pc, A);
    EXPECT_EQ(cpu.cycles_skipped, 1996u);
    EXPECT_EQ(cpu.reg.cycles_left, 3002);

    if (form == Form::chained) {
      // From the cache it chains into itself; the last trip falls through.
      cpu.block_cache[(A >> 1) & 0xFFFF] = tb.block;
      cpu.reg.r[2] = 1000;
      cpu.reg.cycles_left = 5000;
      cpu.cycles_skipped = 0;
      run_chained(cpu, tb);
      EXPECT_EQ(cpu.reg.r[2], 0u);
      EXPECT_EQ(cpu.reg.t, 1u);
      EXPECT_EQ(cpu.reg.pc, A + 4);
      EXPECT_EQ(cpu.reg.cycles_left, 3000);
      EXPECT_EQ(cpu.cycles_skipped, 1996u);
      EXPECT_EQ(cpu.check_countdown, 99);
    }
  }
}

// Through the run loop the fused loop keeps time as the trips would.
TEST(Sh4Blocks, FusedLoopInTheRunLoopCountsEveryTrip) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.fast_forward_on = 0;
  t.put_code(A, {dt(2), bf(A + 2, A), add_imm(1, 1), SLEEP});
  for (const uint32_t count : {1u, 2u, 3u, 700u}) {
    SCOPED_TRACE(count);
    cpu.reg.pc = A;
    cpu.reg.r[1] = 0;
    cpu.reg.r[2] = count;
    const uint64_t skipped = cpu.cycles_skipped, run = cpu.instructions_run;
    cpu.run(int(2 * count + 1));
    EXPECT_EQ(cpu.reg.r[2], 0u);
    EXPECT_EQ(cpu.reg.r[1], 1u);
    EXPECT_EQ(cpu.reg.pc, A + 6);
    EXPECT_EQ(cpu.cycles_run, 2 * count + 1);
    EXPECT_EQ((cpu.cycles_skipped - skipped) + (cpu.instructions_run - run), 2 * count + 1);
  }
}

// ---- Dispatch. ----

void fifty_adds(TestCpu& t) {
  std::vector<uint16_t> code(50, add_imm(1, 1));
  code.push_back(SLEEP);
  t.put_code(A, code);
}

// With 40 cycles left and a 50-instruction block at PC, the first 40 run.
TEST(Sh4Blocks, CutToTheCyclesLeft) {
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored block" : "temporary block");
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    fifty_adds(t);
    cpu.fast_forward_on = 0;
    if (stored) {
      cpu.reg.pc = A;
      cpu.run(100);  // decodes and stores the block, runs it and the SLEEP
      ASSERT_EQ(cpu.blocks.size(), 1u);
      cpu.reg.run_state = Sh4::running;
    }
    cpu.reg.pc = A;
    cpu.reg.r[1] = 0;
    cpu.run(40);
    EXPECT_EQ(cpu.reg.r[1], 40u);
    EXPECT_EQ(cpu.reg.pc, A + 80);
    EXPECT_EQ(cpu.reg.cycles_left, 0);
    EXPECT_EQ(cpu.reg.debt, 0);
    EXPECT_EQ(cpu.reg.left_early, 1);
    EXPECT_EQ(cpu.blocks.size(), stored ? 1u : 0u) << "a temporary block is not stored";
    if (stored) {
      ASSERT_EQ(cpu.blocks[0].ops[40].handler, &sh4::add_imm<Chained>) << "the planted exit is taken out again";
      EXPECT_EQ(cpu.blocks[0].ops[40].imm, 1u);
      // The rest of the block comes next, entered in its middle.
      cpu.run(10);
      EXPECT_EQ(cpu.reg.r[1], 50u);
      EXPECT_EQ(cpu.reg.pc, A + 100);
      EXPECT_EQ(cpu.blocks_decoded, 1u);
    }
  }
}

// A block left early is entered again in its middle; one reached in the
// middle by a jump gets a block of its own.
TEST(Sh4Blocks, MiddleEntries) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.fast_forward_on = 0;
  // R4 points at nothing: the load reaches the bus and leaves the block.
  t.put_code(A, {add_imm(1, 1), mov_l_load(4, 5), add_imm(1, 1), add_imm(1, 1), SLEEP});
  cpu.reg.r[4] = 0x10000000;
  cpu.reg.pc = A;
  cpu.run(1000);
  EXPECT_EQ(cpu.reg.r[1], 3u);
  EXPECT_EQ(cpu.blocks_decoded, 1u) << "the rest ran from the stored block";
  EXPECT_EQ(t.bus.accesses.size(), 1u);

  // A jump into the middle.
  t.put_code(A + 0x40, {jmp(6), NOP});
  cpu.reg.r[6] = A + 4;
  cpu.reg.run_state = Sh4::running;
  cpu.reg.pc = A + 0x40;
  cpu.run(1000);
  EXPECT_EQ(cpu.reg.r[1], 5u);
  EXPECT_EQ(cpu.blocks_decoded, 3u);
  EXPECT_EQ(cpu.blocks[2].start, A + 4);
  // The new block owns its start in the page; the older block keeps the rest.
  const uint32_t* entries = &cpu.block_pages[(cpu.block_page_index[A >> 12] - 1) * 2048];
  const uint32_t at = (A & 0xFFF) >> 1;
  EXPECT_EQ(entries[at + 2], 3u);
  EXPECT_EQ(entries[at + 3], 1u | 3u << 25);
  EXPECT_EQ(entries[at + 4], 1u | 4u << 25);
}

TEST(Sh4Blocks, StoredBlocksAreCachedAndFoundByPage) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  t.put_code(A, {add_imm(1, 1), bt_s(A + 2, A), add_imm(1, 2), add_imm(1, 3), SLEEP});
  cpu.reg.pc = A;
  cpu.run(100);
  ASSERT_EQ(cpu.blocks.size(), 1u);
  const Sh4Core::Block& slot = cpu.block_cache[(A >> 1) & 0xFFFF];
  EXPECT_EQ(slot.start, A);
  EXPECT_EQ(slot.ops, cpu.blocks[0].ops);
  EXPECT_EQ(slot.generation, cpu.reg.generation);
  EXPECT_EQ(std::memcmp(slot.saved_code, t.host(A), 10), 0);
  const uint32_t page = cpu.block_page_index[A >> 12];
  ASSERT_NE(page, 0u);
  const uint32_t* entries = &cpu.block_pages[(page - 1) * 2048];
  const uint32_t at = (A & 0xFFF) >> 1;
  EXPECT_EQ(entries[at], 1u);
  EXPECT_EQ(entries[at + 1], 1u | 1u << 25);
  EXPECT_EQ(entries[at + 2], 1u | 2u << 25) << "the slot decoded as an ordinary op";
  EXPECT_EQ(entries[at + 4], 1u | 4u << 25);
  EXPECT_EQ(entries[at + 5], 0u);
}

TEST(Sh4Blocks, BlockAtTheWatchAddressIsNeverCached) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.fast_forward_on = 0;
  const uint32_t watch = A + 8;
  t.put_code(A, {add_imm(1, 1), add_imm(1, 1), add_imm(1, 1), add_imm(1, 1), add_imm(1, 2), bra(A + 10, A), NOP});
  cpu.watch_on = 1;
  cpu.watch_pc = watch & 0x1FFFFFFF;
  cpu.drop_blocks();
  int arrivals = 0;
  uint32_t generation = 0;
  t.bus.on_skip_idle = [&] {
    arrivals++;
    EXPECT_EQ(cpu.reg.pc, watch);
    generation = cpu.reg.generation;
  };
  cpu.reg.pc = A;
  cpu.run(7 * 10);
  EXPECT_EQ(arrivals, 10);
  EXPECT_EQ(cpu.reg.r[1], 40u);
  EXPECT_EQ(cpu.reg.r[2], 10u);
  EXPECT_NE(cpu.block_cache[(watch >> 1) & 0xFFFF].start, watch);
  EXPECT_EQ(cpu.block_cache[(A >> 1) & 0xFFFF].start, A);
  EXPECT_EQ(cpu.reg.generation, generation + 1) << "advanced after the last call";
}

TEST(Sh4Blocks, OddPcIsFetchedThroughTheBus) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  const uint32_t odd = A + 1;
  t.bus.answer_read = [&](uint32_t address, uint32_t size, uint64_t* value) {
    *value = address == (odd & 0x1FFFFFFF) && size == 2 ? add_imm(1, 1) : SLEEP;
    return true;
  };
  cpu.reg.pc = odd;
  const uint32_t generation = cpu.reg.generation;
  cpu.run(1);
  EXPECT_EQ(cpu.reg.r[1], 1u);
  EXPECT_EQ(cpu.reg.pc, odd + 2);
  EXPECT_TRUE(cpu.blocks.empty());
  ASSERT_EQ(t.bus.accesses.size(), 1u);
  EXPECT_EQ(t.bus.accesses[0], (TestBus::Access{false, odd & 0x1FFFFFFF, 2, 0}));
  EXPECT_NE(cpu.reg.generation, generation);
  EXPECT_EQ(cpu.block_cache[(odd >> 1) & 0xFFFF].start, 1u) << "an odd PC never enters the cache";
}

// A delayed branch taken now brings its slot through the bus too.
TEST(Sh4Blocks, FetchedBranchWithItsSlot) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  const uint32_t rom = 0x80000100;  // nothing mapped there
  const std::vector<uint16_t> program = {jmp(4), add_imm(5, 1)};
  cpu.reg.r[4] = A;
  t.bus.answer_read = [&](uint32_t address, uint32_t size, uint64_t* value) {
    const uint32_t k = (address - (rom & 0x1FFFFFFF)) / 2;
    if (size != 2 || k >= program.size()) return false;
    *value = program[k];
    return true;
  };
  t.put_code(A, {SLEEP});
  cpu.reg.pc = rom;
  cpu.run(1000);
  EXPECT_EQ(cpu.reg.r[1], 5u);
  EXPECT_EQ(cpu.reg.pc, A + 2) << "after the SLEEP at the target";
  EXPECT_EQ(t.bus.accesses.size(), 2u);
}

TEST(Sh4BlocksDeath, FetchNobodyAnswers) {
  TestCpu t;
  t.cpu->reg.pc = 0x80000100;
  EXPECT_DEATH(t.cpu->run(10), "instruction fetch nothing answers \\(80000100\\)");
}

// A nearly full op pool is emptied before the next block is decoded.
TEST(Sh4Blocks, FullOpPoolDropsEverything) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  t.put_code(A, {add_imm(1, 1), SLEEP, SLEEP, SLEEP, SLEEP, SLEEP});
  cpu.reg.pc = A;
  cpu.run(100);
  ASSERT_EQ(cpu.blocks.size(), 1u);
  const Sh4::Op* pool = cpu.op_pool.data();
  cpu.op_pool.resize(Sh4Core::op_pool_room - 256);
  cpu.reg.run_state = Sh4::running;
  cpu.reg.pc = A + 4;  // a new block
  cpu.run(100);
  EXPECT_EQ(cpu.drop_count, 0u) << "room for 256 ops is still enough";
  cpu.op_pool.resize(Sh4Core::op_pool_room - 255);
  cpu.reg.run_state = Sh4::running;
  cpu.reg.pc = A + 8;
  cpu.run(100);
  EXPECT_EQ(cpu.drop_count, 1u);
  EXPECT_EQ(cpu.blocks.size(), 1u);
  EXPECT_EQ(cpu.blocks[0].start, A + 8);
  EXPECT_EQ(cpu.blocks_decoded, 3u);
  EXPECT_EQ(cpu.op_pool.data(), pool) << "the reserved room stays";
  EXPECT_EQ(cpu.block_cache[(A >> 1) & 0xFFFF].start, 1u);
}

// A board drops every block from a bus handler while a cached block runs
// (after a remap, say): the block still leaves with the right PC.
TEST(Sh4Blocks, DropFromAHandlerWhileABlockRuns) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  t.put_code(A, {add_imm(1, 1), mov_l_store(0, 4), add_imm(1, 2), SLEEP});
  cpu.reg.r[4] = 0x10000000;
  bool drop = false;
  t.bus.answer_write = [&](uint32_t, uint32_t, uint64_t) {
    if (drop) cpu.drop_blocks();
    return true;
  };
  cpu.reg.pc = A;
  cpu.run(1000);  // decodes and caches the block
  ASSERT_EQ(cpu.block_cache[(A >> 1) & 0xFFFF].start, A);
  drop = true;
  cpu.reg.run_state = Sh4::running;
  cpu.reg.pc = A;
  cpu.run(1000);  // from the cache, dropped by the store
  EXPECT_EQ(cpu.reg.r[1], 2u);
  EXPECT_EQ(cpu.reg.r[2], 2u);
  EXPECT_EQ(cpu.reg.pc, A + 8);
  EXPECT_EQ(cpu.blocks.size(), 1u) << "the rest of the block decoded anew";
}

// ---- Code changes. ----

// MOV.W R3,@R2 replaces the ADD two words on with ADD #5,R1; the store's
// block leaves and the new instruction runs.
TEST(Sh4Blocks, StoreIntoTheRunningBlock) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  t.put_code(A, {mov_w_store(3, 2), NOP, add_imm(1, 1), SLEEP});
  cpu.reg.r[2] = A + 4;
  cpu.reg.r[3] = add_imm(5, 1);
  cpu.reg.pc = A;
  cpu.run(1000);
  EXPECT_EQ(cpu.reg.r[1], 5u);
  EXPECT_EQ(cpu.reg.pc, A + 8);
  EXPECT_EQ(cpu.blocks_decoded, 2u) << "the rest decoded again from the new code";
}

// The main program calls B, changes B's code in some way, and calls it again.
constexpr uint32_t B = 0x8C003000;  // in the next page

void call_twice(TestCpu& t, uint16_t change) {
  t.put_code(B, {add_imm(1, 1), RTS, NOP});
  t.put_code(A, {0x400B | 4 << 8 /* JSR @R4 */, NOP, change, 0x400B | 4 << 8, NOP, SLEEP});
  t.cpu->reg.r[4] = B;
  t.cpu->reg.pc = A;
}

// MOV.W R3,@R2 over B's first instruction.
TEST(Sh4Blocks, StoreIntoAnotherBlock) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  call_twice(t, mov_w_store(3, 2));
  cpu.reg.r[2] = B;
  cpu.reg.r[3] = add_imm(7, 1);
  cpu.run(1000);
  EXPECT_EQ(cpu.reg.r[1], 8u) << "the new code ran the second time";
  EXPECT_EQ(cpu.reg.pc, A + 12);
  EXPECT_EQ(cpu.blocks_decoded, 5u) << "A, B, the store's block, B again and the SLEEP";
  const uint32_t page = cpu.block_page_index[B >> 12];
  EXPECT_EQ(cpu.block_pages[(page - 1) * 2048], 4u) << "the new block replaced the old one in its page";
}

// The store starts a DMA transfer over B (CHCR2: auto request, 32-bit units,
// both addresses rising, DE).
TEST(Sh4Blocks, DmaIntoCode) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  const uint32_t source = A + 0x800;
  t.put_code(source, {add_imm(9, 1), RTS, NOP, NOP});
  call_twice(t, mov_l_store(5, 6));
  cpu.write_onchip32(0xFFA00020, source);  // SAR2
  cpu.write_onchip32(0xFFA00024, B);       // DAR2
  cpu.write_onchip32(0xFFA00028, 2);       // DMATCR2
  cpu.write_onchip32(0xFFA00040, 1);       // DMAOR: DME
  cpu.reg.r[5] = 1u << 14 | 1u << 12 | 4u << 8 | 3u << 4 | 1u;
  cpu.reg.r[6] = 0xFFA0002C;  // CHCR2
  cpu.run(1000);
  EXPECT_EQ(t.get16(B), add_imm(9, 1)) << "the transfer ran";
  EXPECT_EQ(cpu.reg.r[1], 10u);
  EXPECT_EQ(cpu.reg.pc, A + 12);
}

// One host page behind two physical pages: stores through either reach the
// bus (which writes the page), and the code run through one sees them.
TEST(Sh4Blocks, CodePageMappedTwice) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  uint8_t* page = t.host(B);
  cpu.map_page(0x0E000, page, page);
  t.bus.answer_write = [page](uint32_t address, uint32_t size, uint64_t value) {
    if ((address >> 12) != 0x0E000 && (address >> 12) != (B & 0x1FFFFFFF) >> 12) return false;
    std::memcpy(page + (address & 0xFFF), &value, size);
    return true;
  };
  call_twice(t, mov_w_store(3, 2));
  cpu.reg.r[2] = 0x8E000000;  // B through the other mapping
  cpu.reg.r[3] = add_imm(3, 1);
  cpu.run(1000);
  ASSERT_EQ(t.bus.accesses.size(), 1u);
  EXPECT_EQ(t.bus.accesses[0], (TestBus::Access{true, 0x0E000000, 2, add_imm(3, 1)}));
  EXPECT_EQ(cpu.reg.r[1], 4u);
  EXPECT_EQ(cpu.reg.pc, A + 12);
}

// A page under code watch may change behind the CPU: its blocks are compared
// again in every slice in which they run.
TEST(Sh4Blocks, CodeWatchComparesAgainEachSlice) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.fast_forward_on = 0;
  cpu.code_watch[(A >> 12) & 0x1FFFF] = 1;
  t.put_code(A, {add_imm(1, 1), bra(A + 2, A), NOP});
  cpu.reg.pc = A;
  cpu.run(300);
  EXPECT_EQ(cpu.reg.r[1], 100u);
  EXPECT_EQ(cpu.advance_at_slice, 1);
  t.put16(A, add_imm(2, 1));  // another agent changes the code
  cpu.run(300);
  EXPECT_EQ(cpu.reg.r[1], 300u);
  EXPECT_EQ(cpu.blocks_decoded, 2u);

  // Without the watch the same change goes unseen until something advances
  // the generation.
  TestCpu u;
  Sh4Core& other = *u.cpu;
  other.fast_forward_on = 0;
  u.put_code(A, {add_imm(1, 1), bra(A + 2, A), NOP});
  other.reg.pc = A;
  other.run(300);
  EXPECT_EQ(other.advance_at_slice, 0);
  u.put16(A, add_imm(2, 1));
  other.run(300);
  EXPECT_EQ(other.reg.r[1], 200u);
  other.bump_generation();
  other.run(300);
  EXPECT_EQ(other.reg.r[1], 400u);
}

// The generation wraps to 0: every stamp restarts and the blocks still run.
TEST(Sh4Blocks, GenerationWrapRestartsTheStamps) {
  TestCpu t;
  Sh4Core& cpu = *t.cpu;
  cpu.fast_forward_on = 0;
  t.put_code(A, {add_imm(1, 1), mov_l_load(4, 5), bra(A + 4, A), NOP});
  cpu.reg.r[4] = 0x10000000;  // the bus: each trip advances the generation
  cpu.reg.pc = A;
  cpu.run(40);
  cpu.reg.generation = 0xFFFFFFFE;
  cpu.run(40);
  EXPECT_LT(cpu.reg.generation, 20u);
  EXPECT_EQ(cpu.reg.r[1], 20u);
  for (const Sh4Core::Block& b : cpu.blocks) EXPECT_LE(b.generation, cpu.reg.generation);
}

}  // namespace
}  // namespace vesk::test
