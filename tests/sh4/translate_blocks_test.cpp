// The edge cases of translated blocks, each against the manual's result and
// the interpreter's: accesses and their runs, stores onto code, held
// registers, branches and their slots, links and chain steps, FPU modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hostcode/objdump.h"

#include "sh4/translate_test_util.h"

namespace vesk::test {
namespace {

TEST(TranslateBlocks, HostCodeIsOnAndBlocksAreTranslated) {
  Both both;
  Sh4Core& cpu = *both.translated.cpu;
  ASSERT_TRUE(cpu.has_host_code);
  ASSERT_NE(cpu.translator, nullptr);
  EXPECT_EQ(cpu.translator->capacity, 32u << 20);
  EXPECT_EQ(cpu.translator->far_calls, 0u);
  both.load(code_at, with_idle({0xE105 /* MOV #5,R1 */, 0x7102 /* ADD #2,R1 */}));
  both.run(code_at, 200);
  EXPECT_EQ(cpu.reg.r[1], 7u);
  both.expect_same();
  ASSERT_FALSE(cpu.blocks.empty());
  for (const Sh4Core::Block& b : cpu.blocks) EXPECT_NE(b.host_offset, 0u) << std::hex << b.start;
  EXPECT_EQ(cpu.translator->far_calls, 0u) << "every handler within a direct call";
  for (const Sh4Core::Block& b : both.interpreted.cpu->blocks) EXPECT_EQ(b.host_offset, 0u);
}

TEST(TranslateBlocks, EnablingAgainKeepsTheTranslatorAndDropsTheBlocks) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  cpu.enable_host_code();
  Sh4Translator* first = cpu.translator.get();
  b.put_code(code_at, with_idle({0xE105}));
  cpu.reg.pc = code_at;
  cpu.run(100);
  ASSERT_FALSE(cpu.blocks.empty());
  const uint32_t used = first->size;
  EXPECT_GT(used, first->exit_label);
  cpu.enable_host_code();
  EXPECT_EQ(cpu.translator.get(), first);
  EXPECT_TRUE(cpu.blocks.empty());
  EXPECT_EQ(first->size, first->exit_label + 15) << "the buffer starts again behind the entry";
  // A drop with nothing decoded leaves the buffer alone.
  first->size += 100;
  cpu.drop_blocks();
  EXPECT_EQ(first->size, first->exit_label + 115);
}

TEST(TranslateBlocks, PostIncrementIntoItselfAndPreDecrementOfItself) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  both.each([&](TranslateBoard& b) {
    b.put32(data, 0x12345678);
    b.put32(data + 0x100, 0);
    b.cpu->reg.r[1] = data;
    b.cpu->reg.r[2] = data + 0x104;
  });
  // MOV.L @R1+,R1; MOV.L R2,@-R2
  both.load(code_at, with_idle({0x6116, 0x2226}));
  both.run(code_at, 100);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[1], 0x12345678u) << "R1 is the loaded value, not stepped";
    EXPECT_EQ(b.cpu->reg.r[2], data + 0x100);
    EXPECT_EQ(b.get32(data + 0x100), data + 0x104) << "R2 as it was before the decrement";
  });
  both.expect_same();
}

TEST(TranslateBlocks, SlowPathsGiveTheHandlersResults) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  constexpr uint32_t read_only = 0x8C104000;  // a page without a write entry
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    b.put32(data, 0xA1B2C3D4);
    b.put32(data + 4, 0x55667788);
    const uint32_t page = (read_only & 0x1FFFFFFF) >> 12;
    cpu.set_write_entry(page, nullptr);
    cpu.reg.r[1] = data + 1;    // odd: MOV.W takes the slow path
    cpu.reg.r[2] = read_only;
    cpu.reg.r[3] = 0x12345678;
    cpu.reg.r[4] = 0x10000000;  // nobody answers
  });
  both.load(code_at, with_idle({
                         0x6011,  // MOV.W @R1,R0 (odd address)
                         0x2232,  // MOV.L R3,@R2 (no write entry)
                         0x6542,  // MOV.L @R4,R5 (unanswered)
                         0x7601,  // ADD #1,R6 (after the load that left its block)
                     }));
  both.run(code_at, 200);
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    // The bus reads RAM little-endian at the odd address: bytes C3 B2.
    EXPECT_EQ(cpu.reg.r[0], 0xFFFFB2C3u);
    EXPECT_EQ(b.get32(read_only), 0x12345678u);
    EXPECT_EQ(cpu.reg.r[5], 0u);
    EXPECT_EQ(cpu.reg.r[6], 1u);
    const std::vector<TranslateBoard::Access> reported = {{false, 0x10000000, 4, 0}};
    EXPECT_EQ(b.unhandled, reported);
    const std::vector<TranslateBoard::Access> reached = {
        {false, 0x0C100001, 2, 0}, {true, 0x0C104000, 4, 0x12345678}, {false, 0x10000000, 4, 0}};
    EXPECT_EQ(b.accesses, reached);
  });
  both.expect_same();
}

// A loop whose loads off R5 and stores off R4 share one page lookup each
// trip in translated code, with an access off R6 between them. Each case
// moves the bases where a run's test fails (a page edge, misalignment, no
// page entry) or the access between takes its slow path; every one must
// give what the interpreter gives, accesses in the same order.
TEST(TranslateBlocks, RunsOfAccessesOffOneBase) {
  constexpr uint32_t data = 0x8C100000;
  constexpr uint32_t io = 0xB4000000;  // the board's I/O area, uncached
  const std::vector<uint16_t> loop = {
      0xE903,  // MOV #3,R9
      0x6152,  // L: MOV.L @R5,R1
      0x5251,  // MOV.L @(4,R5),R2
      0x6751,  // MOV.W @R5,R7
      0x2412,  // MOV.L R1,@R4
      0x1421,  // MOV.L R2,@(4,R4)
      0x0676,  // MOV.L R7,@(R0,R6)
      0x7508,  // ADD #8,R5
      0x6356,  // MOV.L @R5+,R3
      0x6852,  // MOV.L @R5,R8
      0x1432,  // MOV.L R3,@(8,R4)
      0x8043,  // MOV.B R0,@(3,R4)
      0x2486,  // MOV.L R8,@-R4
      0x4910,  // DT R9
      0x8BF1,  // BF L
  };
  struct Case {
    const char* what;
    uint32_t r5, r4, r6;
    bool on_bus;  // the translated board reaches the bus
  };
  const Case cases[] = {
      {"all on RAM", data + 0x10, data + 0x810, data + 0x400, false},
      {"loads reach a page edge on the third trip", data + 0xFE0, data + 0x810, data + 0x400, false},
      {"a store just before the page", data + 0x10, data + 0x1000, data + 0x400, false},
      {"stores beside the loop on its page", data + 0x10, code_at + 0x40, data + 0x400, false},
      {"the access between goes to I/O", data + 0x10, data + 0x810, io + 0x40, true},
      {"loads from I/O", io + 0x100, data + 0x810, data + 0x400, true},
      {"stores to a misaligned base (through the bus)", data + 0x10, data + 0x812, data + 0x400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.each([&](TranslateBoard& b) {
      for (uint32_t i = 0; i < 0x2000; i += 4) b.put32(data + i, 0x9E3779B9u * (i + 1));
      b.cpu->reg.r[0] = 0;
      b.cpu->reg.r[5] = c.r5;
      b.cpu->reg.r[4] = c.r4;
      b.cpu->reg.r[6] = c.r6;
    });
    both.load(code_at, with_idle(loop));
    both.run(code_at, 400);
    both.expect_same();
    EXPECT_EQ(both.translated.accesses.empty(), !c.on_bus);
    EXPECT_GT(both.translated.cpu->translator->spans_written, 0u);
    EXPECT_GT(both.translated.cpu->translator->spans_keeping_pages, 0u) << "the loop keeps its pages";
  }
}

// A loop whose stores walk into a routine's code on the loop's own page (a
// page kept from trip to trip, with marks) on its third trip, the second in
// the loop's own block; the routine, called through a linked chain before
// and after, runs its new code.
TEST(TranslateBlocks, ALoopsStoresWalkIntoCodeOnItsPage) {
  Both both;
  constexpr uint32_t routine = code_at + 0x100;
  both.each([&](TranslateBoard& b) {
    b.put_code(routine, {0x7C01, 0x0009, 0x0009, 0x0009, 0x000B, 0x0009});  // ADD #1,R12 ... RTS
    b.cpu->reg.r[1] = 0x7B017B01;  // ADD #1,R11 twice
    b.cpu->reg.r[4] = routine - 40;
  });
  both.load(code_at, with_idle({
                         0xE803,  // MOV #3,R8
                         0xB07D,  // M: BSR to the routine
                         0x0009,
                         0x4810,  // DT R8
                         0x8907,  // BT to the end
                         0xE903,  // MOV #3,R9
                         0x2412,  // L: MOV.L R1,@R4
                         0x1411,  // MOV.L R1,@(4,R4)
                         0x7408,  // ADD #8,R4
                         0x4910,  // DT R9
                         0x8BFA,  // BF L
                         0xAFF4,  // BRA M
                         0x0009,
                     }));
  both.run(code_at, 600);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[12], 2u) << "the routine as it was, twice";
    EXPECT_EQ(b.cpu->reg.r[11], 4u) << "then its new code";
  });
  both.expect_same();
  EXPECT_GT(both.translated.cpu->translator->spans_keeping_pages, 0u);
}

// Stores of a run onto the running block's own code ahead: the new code runs.
TEST(TranslateBlocks, ARunOfStoresOverItsOwnBlock) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  both.each([&](TranslateBoard& b) {
    b.put32(data, 0x7B017B01);  // ADD #1,R11 twice
    b.cpu->reg.r[4] = code_at;
    b.cpu->reg.r[5] = data;
  });
  both.load(code_at, with_idle({
                         0x6152,  // MOV.L @R5,R1
                         0x1412,  // MOV.L R1,@(8,R4)
                         0x1413,  // MOV.L R1,@(12,R4)
                         0x0009,  // NOP
                         0x7301,  // ADD #1,R3 (replaced)
                         0x7301,  // ADD #1,R3 (replaced)
                         0x0009,  // NOP (replaced)
                         0x0009,  // NOP (replaced)
                     }));
  both.run(code_at, 200);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[11], 4u) << "the new code ran";
    EXPECT_EQ(b.cpu->reg.r[3], 0u);
  });
  both.expect_same();
  EXPECT_GT(both.translated.cpu->translator->spans_written, 0u);
}

// A store off a held base register onto another block's code on the same
// page (its bytes marked, the page of this generation): the code-write test
// runs, and the routine's new code runs when it is called again.
TEST(TranslateBlocks, AStoreOffAHeldBaseOntoCode) {
  constexpr uint32_t routine = code_at + 0x100;
  Both both;
  // BSR routine; NOP; L: MOV.L R0,@R1; ADD #4,R1; DT R2; BF L; BSR routine; NOP; idle
  both.load(code_at, with_idle({0xB07E, 0x0009, 0x2102, 0x7104, 0x4210, 0x8BFB, 0xB078, 0x0009}));
  both.load(routine, {0x7501, 0x000B, 0x0009});  // ADD #1,R5; RTS; NOP
  both.each([&](TranslateBoard& b) {
    b.cpu->reg.r[0] = 0x000B7502;  // ADD #2,R5; RTS
    b.cpu->reg.r[1] = routine;
    b.cpu->reg.r[2] = 1;
  });
  both.run(code_at, 400);
  both.expect_same();
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[5], 3u) << "the old routine, then the new one";
    EXPECT_EQ(b.get32(routine), 0x000B7502u);
  });
}

TEST(TranslateBlocks, StoreIntoTheRunningBlockLeavesIt) {
  Both both;
  // MOV.W R0,@(6,R1) writes the word at code_at + 6, two instructions ahead.
  both.each([&](TranslateBoard& b) {
    b.cpu->reg.r[0] = 0x7305;  // ADD #5,R3
    b.cpu->reg.r[1] = code_at;
  });
  both.load(code_at, with_idle({
                         0x8113,  // MOV.W R0,@(6,R1)
                         0x7201,  // ADD #1,R2
                         0x0009,  // NOP
                         0x7301,  // ADD #1,R3: replaced before it runs
                     }));
  both.run(code_at, 200);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[2], 1u);
    EXPECT_EQ(b.cpu->reg.r[3], 5u) << "the new instruction ran";
  });
  both.expect_same();
}

// A board that drops every block from a bus handler, as when it changes its
// page tables, while translated code runs: the entry is written again under
// the running code, which still leaves through it with the right PC.
TEST(TranslateBlocks, BlocksDroppedFromABusHandler) {
  Both both;
  both.each([](TranslateBoard& b) {
    b.on_write = [&b] { b.cpu->drop_blocks(); };
    b.cpu->reg.r[2] = TranslateBoard::io_base;
  });
  both.load(code_at, with_idle({0x7301 /* ADD #1,R3 */, 0x2212 /* MOV.L R1,@R2 */, 0x7401 /* ADD #1,R4 */}));
  both.run(code_at, 300);
  both.each([](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[3], 1u);
    EXPECT_EQ(b.cpu->reg.r[4], 1u);
    EXPECT_EQ(b.cpu->reg.pc, code_at + 6);
    EXPECT_EQ(b.accesses.size(), 1u);
  });
  both.expect_same();
}

// A loop on itself checks its block record again after any C++ code ran in
// a trip: a quiet bus store that goes on, while the board remaps the loop's
// data page, rewrites the loop's code behind the CPU or drops every block
// from it; and a loop
// at the watched address goes back to the run loop for the board every trip.
TEST(TranslateBlocks, ALoopOnItselfSeesWhatItsCallsChanged) {
  static constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> loop = {0x6A92,   // L: MOV.L @R9,R10
                                      0x31AC,   // ADD R10,R1
                                      0x2212,   // MOV.L R1,@R2 (the bus)
                                      0x4810,   // DT R8
                                      0x8BFA};  // BF L
  static uint8_t other_page[4096];
  std::memset(other_page, 0, sizeof other_page);
  uint32_t seven = 7;
  std::memcpy(other_page, &seven, 4);
  // The quiet stores go to the bus, 40 trips, and the datum the loop adds.
  const auto start = [](TranslateBoard& b) {
    b.cpu->quiet[(TranslateBoard::io_base >> 12) & 0x1FFFF] = 1;
    b.cpu->reg.r[2] = TranslateBoard::io_base;
    b.cpu->reg.r[8] = 40;
    b.cpu->reg.r[9] = data;
    b.put32(data, 1);
  };
  for (int change = 0; change < 3; change++) {
    Both both;
    both.load(code_at, with_idle(loop));
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      start(b);
      b.on_write = [&b, &cpu, change, n = 0]() mutable {
        if (++n != 20) return;
        if (change == 0) cpu.map_page((data & 0x1FFFFFFF) >> 12, other_page, other_page);
        if (change == 1) {
          b.put16(code_at + 2, 0x7102);  // ADD #2,R1 in place of the ADD, behind the CPU
          cpu.bump_generation();
        }
        if (change == 2) cpu.drop_blocks();
      };
    });
    both.run(code_at, 1000);
    both.each([&](TranslateBoard& b) {
      EXPECT_EQ(b.cpu->reg.r[8], 0u) << change;
      EXPECT_EQ(b.accesses.size(), 40u) << change;
      EXPECT_EQ(b.cpu->reg.r[1], change == 0 ? 20u + 20u * 7u : change == 1 ? 20u + 20u * 2u : 40u) << change;
    });
    both.expect_same();
    // After a drop the loop's block is decoded again, as the interpreter does.
    EXPECT_EQ(both.translated.cpu->blocks_decoded, both.interpreted.cpu->blocks_decoded) << change;
  }
  // The same loop watched: the board is called at each arrival at its head.
  Both both;
  both.load(code_at, with_idle(loop));
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    start(b);
    cpu.watch_on = 1;
    cpu.watch_pc = code_at & 0x1FFFFFFF;
  });
  both.run(code_at, 1000);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[1], 40u);
    EXPECT_EQ(b.idle_calls, 40u);
  });
  both.expect_same();
}

// A BT right behind a compare tests T as the compare's slow path left it:
// FCMP/GT with PR set goes through its handler (DR0 > DR2).
TEST(TranslateBlocks, BranchBehindACompareThatTookItsSlowPath) {
  for (const bool greater : {true, false}) {
    Both both;
    both.load(code_at, with_idle({0xF025,    // FCMP/GT DR2,DR0
                                  0x8900,    // BT over the next
                                  0xE101,    // MOV #1,R1
                                  0xE202}));  // MOV #2,R2
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      cpu.reg.fpscr |= 1u << 19;  // PR
      cpu.reg.fr[0] = greater ? 0x40000000 : 0x3FF00000;  // DR0 2.0 or 1.0
      cpu.reg.fr[2] = greater ? 0x3FF00000 : 0x40000000;  // DR2 1.0 or 2.0
    });
    both.run(code_at, 100);
    both.each([&](TranslateBoard& b) {
      EXPECT_EQ(b.cpu->reg.t, greater ? 1u : 0u);
      EXPECT_EQ(b.cpu->reg.r[1], greater ? 0u : 1u);
      EXPECT_EQ(b.cpu->reg.r[2], 2u);
    });
    both.expect_same();
  }
}

// A taken BT or BF gives back the ops behind it: 200 cycles run exactly 200
// instructions, two in the first block and 198 behind the target.
// The multiplies, rotates through T, carries, swaps and dynamic shifts at
// their edges, by the manual: R1 is Rm, R2 is Rn.
TEST(TranslateBlocks, ArithmeticAtItsEdges) {
  struct Case {
    const char* name;
    uint16_t word;
    uint32_t r1, r2, t;
    uint32_t want_r2, want_t, want_mach, want_macl;  // want_t 2: T as it was
  };
  constexpr uint32_t same = 0xDEADBEEF;  // MACH/MACL left alone
  const Case cases[] = {
      {"SHAD by 0", 0x421C, 0, 0x80000001, 0, 0x80000001, 2, same, same},
      {"SHAD left 31", 0x421C, 31, 3, 0, 0x80000000, 2, same, same},
      {"SHAD right 1", 0x421C, 0xFFFFFFFF, 0x80000000, 0, 0xC0000000, 2, same, same},
      {"SHAD right 32 (Rm negative, count 0)", 0x421C, 0x80000000, 0x80000000, 0, 0xFFFFFFFF, 2, same, same},
      {"SHAD by -32", 0x421C, 0xFFFFFFE0, 0x7FFFFFFF, 0, 0, 2, same, same},
      {"SHAD right 31", 0x421C, 0xFFFFFFE1, 0x80000000, 0, 0xFFFFFFFF, 2, same, same},
      {"SHLD right 32", 0x421D, 0x80000000, 0xFFFFFFFF, 0, 0, 2, same, same},
      {"SHLD right 1", 0x421D, 0xFFFFFFFF, 0x80000000, 0, 0x40000000, 2, same, same},
      {"SHLD by 32 is by 0", 0x421D, 32, 5, 0, 5, 2, same, same},
      {"ROTL", 0x4204, 0, 0x80000001, 0, 0x00000003, 1, same, same},
      {"ROTR", 0x4205, 0, 0x00000002, 1, 0x00000001, 0, same, same},
      {"ROTCL", 0x4224, 0, 0x80000000, 1, 0x00000001, 1, same, same},
      {"ROTCR", 0x4225, 0, 0x00000001, 1, 0x80000000, 1, same, same},
      {"ADDC carry in and out", 0x321E, 0xFFFFFFFF, 0, 1, 0, 1, same, same},
      {"ADDC no carry", 0x321E, 1, 2, 0, 3, 0, same, same},
      {"SUBC borrow in and out", 0x321A, 0, 0, 1, 0xFFFFFFFF, 1, same, same},
      {"NEGC of 0, T 0", 0x621A, 0, 7, 0, 0, 0, same, same},
      {"NEGC of 0, T 1", 0x621A, 0, 7, 1, 0xFFFFFFFF, 1, same, same},
      {"NEGC of 1", 0x621A, 1, 7, 0, 0xFFFFFFFF, 1, same, same},
      {"DMULS.L -2 * 3", 0x321D, 0xFFFFFFFE, 3, 0, 3, 2, 0xFFFFFFFF, 0xFFFFFFFA},
      {"DMULU.L", 0x3215, 0xFFFFFFFE, 3, 0, 3, 2, 2, 0xFFFFFFFA},
      {"MULS.W low halves", 0x221F, 0x0001FFFF, 0x00010002, 0, 0x00010002, 2, same, 0xFFFFFFFE},
      {"MULU.W low halves", 0x221E, 0x0001FFFF, 0x00010002, 0, 0x00010002, 2, same, 0x0001FFFE},
      {"MUL.L wraps", 0x0217, 0x10000, 0x10001, 0, 0x10001, 2, same, 0x10000},
      {"XTRCT", 0x221D, 0x11223344, 0x55667788, 0, 0x33445566, 2, same, same},
      {"SWAP.B", 0x6218, 0x11223344, 0, 0, 0x11224433, 2, same, same},
      {"SWAP.W", 0x6219, 0x11223344, 0, 0, 0x33441122, 2, same, same},
  };
  for (const Case& c : cases) {
    Both both;
    both.load(code_at, with_idle({c.word}));
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[1] = c.r1;
      b.cpu->reg.r[2] = c.r2;
      b.cpu->reg.t = c.t;
      b.cpu->reg.mach = b.cpu->reg.macl = same;
    });
    both.run(code_at, 40);
    const Sh4Core& cpu = *both.translated.cpu;
    EXPECT_EQ(cpu.reg.r[2], c.want_r2) << c.name;
    EXPECT_EQ(cpu.reg.t, c.want_t == 2 ? c.t : c.want_t) << c.name;
    EXPECT_EQ(cpu.reg.mach, c.want_mach) << c.name;
    EXPECT_EQ(cpu.reg.macl, c.want_macl) << c.name;
    both.expect_same();
  }
}

// Registers a block keeps in host registers reach the register block before
// every handler and slow path, and come back from it behind them: seven
// registers written (more than the host holds), an FMOV whose SZ test fails
// on the second run (its handler goes on), their sum, and a store through the
// bus (a page without a write entry, which leaves the block) of a register
// to an address both just written.
TEST(TranslateBlocks, HeldRegistersAroundHandlersAndSlowPaths) {
  Both both;
  constexpr uint32_t read_only = 0x8C104000;
  both.load(code_at, with_idle({
                         0xE101, 0xE202, 0xE303, 0xE404, 0xE505, 0xE606, 0xE707,  // MOV #k,Rk
                         0xF21C,                                                  // FMOV FR1,FR2
                         0x312C, 0x313C, 0x314C, 0x315C, 0x316C, 0x317C,          // ADD Rk,R1
                         0x68A3,                                                  // MOV R10,R8
                         0x2872,                                                  // MOV.L R7,@R8
                         0x0B02,                                                  // STC SR,R11
                         0x318C, 0x31BC,                                          // ADD R8,R1; ADD R11,R1
                     }));
  both.each([&](TranslateBoard& b) {
    const uint32_t page = (read_only & 0x1FFFFFFF) >> 12;
    b.cpu->set_write_entry(page, nullptr);
    b.cpu->reg.r[10] = read_only;
  });
  const Sh4Core& cpu = *both.translated.cpu;
  for (const bool sz : {false, true}) {
    both.each([&](TranslateBoard& b) {
      if (sz) b.cpu->reg.fpscr |= 1u << 20;
      for (uint32_t r = 1; r <= 9; r++) b.cpu->reg.r[r] = 0;
      b.cpu->reg.fr[1] = b.cpu->reg.fr[2] = 0;
    });
    both.run(code_at, 200);
    ASSERT_EQ(cpu.blocks.size(), 2u);
    EXPECT_NE(cpu.blocks[0].host_offset, 0u);
    EXPECT_EQ(both.translated.get32(read_only), 7u);
    EXPECT_EQ(cpu.reg.r[8], read_only);
    EXPECT_EQ(cpu.reg.r[1], 1 + 2 + 3 + 4 + 5 + 6 + 7 + read_only + cpu.reg.r[11]) << "SZ " << sz;
    both.expect_same();
  }
}

// A chain step to a known target links to the block it reached; when that
// block's code changes, the link stops holding and the step links again to
// the new block.
TEST(TranslateBlocks, ChainStepsLinkAndLinkAgain) {
  Both both;
  constexpr uint32_t b_at = code_at + 0x100;
  // A: ADD #1,R1; BRA B; NOP.  B: ADD #1,R3; BRA A; NOP.
  both.load(code_at, {0x7101, 0xA07D, 0x0009});
  both.load(b_at, {0x7301, 0xAF7D, 0x0009});
  Sh4Core& cpu = *both.translated.cpu;
  // The link site's host_offset field at the end of A's code that names B.
  auto linked_to = [&](uint32_t target_offset) {
    const Sh4Core::Block& a = cpu.block_cache[(code_at >> 1) & 0xFFFF];
    const uint8_t want[7] = {0x81, 0x7A, uint8_t(offsetof(Sh4Core::Block, host_offset)), uint8_t(target_offset),
                             uint8_t(target_offset >> 8), uint8_t(target_offset >> 16),
                             uint8_t(target_offset >> 24)};
    const uint8_t* p = cpu.translator->code + a.host_offset;
    for (uint32_t i = 0; i + 7 <= 2048; i++)
      if (std::memcmp(p + i, want, 7) == 0) return true;
    return false;
  };
  both.run(code_at, 600);
  both.expect_same();
  EXPECT_GT(cpu.reg.r[3], 50u);
  const uint32_t first_b = cpu.block_cache[(b_at >> 1) & 0xFFFF].host_offset;
  ASSERT_NE(first_b, 0u);
  EXPECT_TRUE(linked_to(first_b));
  // B becomes ADD #2,R3.
  both.load(b_at, {0x7302, 0xAF7D, 0x0009});
  const uint32_t r3 = cpu.reg.r[3];
  both.run(code_at, 600);
  both.expect_same();
  const uint32_t second_b = cpu.block_cache[(b_at >> 1) & 0xFFFF].host_offset;
  EXPECT_NE(second_b, first_b);
  EXPECT_TRUE(linked_to(second_b));
  EXPECT_EQ((cpu.reg.r[3] - r3) % 2, 0u);
  EXPECT_GT(cpu.reg.r[3] - r3, 100u);
}

// A block that branches back to its own start keeps its registers in the
// host from trip to trip: more registers than the host holds, so that they
// sit elsewhere at the branch than at the start; BF and BF/S, and a load
// through its slow path and a store in the loop.
TEST(TranslateBlocks, LoopsKeepTheirRegistersAcrossTrips) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> plain = {0x7101, 0x7201, 0x7301, 0x7401, 0x7501, 0x7601, 0x7701,  // ADD #1,Rk
                                       0x4810, 0x8BF6};                                          // DT R8; BF
  const std::vector<uint16_t> delayed = {0x7101, 0x7201, 0x7301, 0x7401, 0x7501, 0x7601,  // ADD #1,Rk
                                         0x6A92,                                          // MOV.L @R9,R10
                                         0x2B12,                                          // MOV.L R1,@R11
                                         0x4810, 0x8FF5, 0x7701};                         // DT R8; BF/S; ADD #1,R7
  for (const auto* words : {&plain, &delayed}) {
    Both both;
    both.load(code_at, with_idle(*words));
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[8] = 50;
      b.cpu->reg.r[9] = data + 1;  // odd: the load goes through its handler every trip
      b.cpu->reg.r[11] = data + 8;
      b.put32(data, 0x44332211);
      b.put32(data + 4, 0x88776655);
    });
    both.run(code_at, 3000);
    const Sh4Core& cpu = *both.translated.cpu;
    for (uint32_t r = 1; r <= 7; r++) EXPECT_EQ(cpu.reg.r[r], 50u) << "R" << r;
    EXPECT_EQ(cpu.reg.r[8], 0u);
    if (words == &delayed) {
      EXPECT_EQ(cpu.reg.r[10], 0x55443322u);
      EXPECT_EQ(both.translated.get32(data + 8), 50u);
    }
    both.expect_same();
  }
}

// Whether block a's code holds a chain site linked to the block of host
// offset `to` (the site's compare of its record's host_offset).
bool links_to(const Sh4Core& cpu, uint32_t a_at, uint32_t to) {
  const Sh4Core::Block& a = cpu.block_cache[(a_at >> 1) & 0xFFFF];
  const uint8_t want[7] = {0x81, 0x7A, uint8_t(offsetof(Sh4Core::Block, host_offset)), uint8_t(to), uint8_t(to >> 8),
                           uint8_t(to >> 16), uint8_t(to >> 24)};
  const uint8_t* p = cpu.translator->code + a.host_offset;
  for (uint32_t i = 0; i + 7 <= 4096; i++)
    if (std::memcmp(p + i, want, 7) == 0) return true;
  return false;
}

// A loop whose BF/S goes into the block's own last ops, a BRA back to the
// start behind `tail` (a partition scan's shape): the chain step into the
// block there runs inline and its ops follow with the registers held, their
// handlers given that block's ops; code written there later runs too.
// A scan whose branch goes into its block's own tail, at code_at:
// L: MOV.L @R7+,R6; CMP/HS R3,R6; BF/S T; ADD #1,R2; DT R8; BT out;
//    ADD #1,R4 (3 times); T: tail; BRA L; slot; out: idle.
// The words and the tail's address.
std::pair<std::vector<uint16_t>, uint32_t> tail_scan(const std::vector<uint16_t>& tail, uint16_t slot) {
  std::vector<uint16_t> w = {0x6676, 0x3632, 0, 0x7201, 0x4810, 0, 0x7401, 0x7401, 0x7401};
  const int t = int(w.size());
  w.insert(w.end(), tail.begin(), tail.end());
  const int bra = int(w.size());
  w.push_back(uint16_t(0xA000 | ((-2 * bra - 4) / 2 & 0xFFF)));
  w.push_back(slot);
  const int out = int(w.size());
  w.push_back(0xAFFE);
  w.push_back(0x0009);
  w[2] = uint16_t(0x8F00 | ((2 * t - 8) / 2));
  w[5] = uint16_t(0x8900 | ((2 * out - 14) / 2));
  return {w, code_at + 2 * t};
}

// The scan's data: `count` words of an LCG from `seed` at `data`, R7 at
// their start, R3 half of the range (the scan goes into its tail below it)
// and `trips` for R8.
void start_scan(TranslateBoard& b, uint32_t data, uint32_t count, uint32_t seed, uint32_t trips) {
  for (uint32_t i = 0; i < count; i++) b.put32(data + 4 * i, seed = seed * 1664525u + 1013904223u);
  b.cpu->reg.r[3] = 0x80000000;
  b.cpu->reg.r[7] = data;
  b.cpu->reg.r[8] = trips;
}

TEST(TranslateBlocks, ABranchIntoTheBlocksOwnTail) {
  constexpr uint32_t data = 0x8C100000;
  const struct {
    const char* what;
    std::vector<uint16_t> tail;
  } cases[] = {
      {"BRA and its slot", {}},
      {"a register op first", {0x6143 /* MOV R4,R1 */}},
      {"a load first, misaligned at the end (its handler)", {0x6B92 /* MOV.L @R9,R11 */}},
      // TST R4,R4; BF over ADD #1,R4 (to the BRA: a branch of the tail leaves it)
      {"a branch out of the tail", {0x2448, 0x8B00, 0x7401}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    const auto [words, tail_at] = tail_scan(c.tail, 0x7501 /* ADD #1,R5 */);
    both.load(code_at, words);
    both.each([&](TranslateBoard& b) {
      start_scan(b, data, 512, 7, 60);
      b.cpu->reg.r[9] = data + 4;
    });
    Sh4Core& cpu = *both.translated.cpu;
    const uint64_t tails = cpu.translator->tails_written;
    both.run(code_at, 4000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[8], 0u);
    EXPECT_GT(cpu.reg.r[5], 40u) << "trips through the tail";
    EXPECT_GT(cpu.translator->tails_written, tails);
    const Sh4Core::Block& tail = cpu.block_cache[(tail_at >> 1) & 0xFFFF];
    ASSERT_EQ(tail.start, tail_at);
    EXPECT_TRUE(links_to(cpu, code_at, tail.host_offset)) << "the site took the tail's record";

    // The tail's slot becomes ADD #2,R5: the loop runs the new code.
    both.load(code_at, tail_scan(c.tail, 0x7502).first);
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[5] = 0;
      b.cpu->reg.r[7] = data;
      b.cpu->reg.r[8] = 60;
    });
    both.run(code_at, 4000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[5] % 2, 0u);
    EXPECT_GT(cpu.reg.r[5], 80u);

    // The loop stopped halfway, then another block takes the tail's slot
    // (its start shares the slot in the block cache) and jumps back into the
    // loop: the loop checks the tail's record once more, and the tail block
    // is decoded again as the blocks decode it.
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[5] = 0;
      b.cpu->reg.r[7] = data;
      b.cpu->reg.r[8] = 60;
    });
    both.run(code_at, 300);
    ASSERT_NE(cpu.reg.r[8], 0u);
    const uint32_t stopped_at = cpu.reg.pc;
    ASSERT_EQ(both.interpreted.cpu->reg.pc, stopped_at);
    const uint32_t alias = tail_at + 0x20000;
    both.load(alias, {0x4C2B /* JMP @R12 */, 0x0009});
    both.each([&](TranslateBoard& b) { b.cpu->reg.r[12] = stopped_at; });
    both.run(alias, 4000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[8], 0u);
    EXPECT_EQ(both.interpreted.cpu->blocks_decoded, cpu.blocks_decoded);
    EXPECT_EQ(cpu.block_cache[(tail_at >> 1) & 0xFFFF].start, tail_at);
    EXPECT_GT(cpu.reg.r[5], 80u);

    // Every trip through the tail, until the loads reach a page the tables
    // do not map: from there they go through the bus, each leaving the
    // block at its own address (the tail ran as the block at its start, and
    // the loop is its own running block again behind it).
    constexpr uint32_t unmapped = data + 0x1000;
    both.each([&](TranslateBoard& b) {
      b.cpu->map_page((unmapped & 0x1FFFFFFF) >> 12, nullptr, nullptr);
      b.cpu->reg.r[3] = 0xFFFFFFFF;
      b.cpu->reg.r[7] = unmapped - 400;
      b.cpu->reg.r[9] = data + 6;
      b.accesses.clear();
    });
    both.run(code_at, 4000);
    both.expect_same();
    EXPECT_GT(both.translated.accesses.size(), 20u);
    EXPECT_GT(cpu.reg.r[7], unmapped + 80);
  }
}

// A block's store lands on data on most trips and once, late, on the next
// block's code, just before the link there, which has checked its target on
// trips since C++ code last ran: the store's C++ code steps the epoch on, so
// the link checks its target again and the new code runs.
TEST(TranslateBlocks, AStoreIntoTheNextBlocksCodeBeforeItsLink) {
  constexpr uint32_t next = code_at + 0x40, table = 0x8C100000;
  // A: MOV.L @R3+,R2; MOV.W R1,@R2; ADD #1,R1; BRA next; NOP
  // next: ADD #1,R5 (to be rewritten); DT R8; BF A; idle
  const uint16_t to_next = uint16_t(0xA000 | ((next - (code_at + 6) - 4) / 2 & 0xFFF));
  Both both;
  both.load(code_at, {0x6236, 0x2211, 0x7101, to_next, 0x0009});
  both.load(next, {0x7501, 0x4810, uint16_t(0x8B00 | ((code_at - (next + 4) - 4) / 2 & 0xFF)), 0xAFFE, 0x0009});
  both.each([&](TranslateBoard& b) {
    for (uint32_t i = 0; i < 150; i++) b.put32(table + 4 * i, i == 100 ? next : table + 0x800 + 4 * i);
    b.cpu->reg.r[1] = 0x7501;
    b.cpu->reg.r[3] = table;
    b.cpu->reg.r[8] = 150;
  });
  both.run(code_at, 8000);
  both.expect_same();
  EXPECT_EQ(both.translated.cpu->reg.r[8], 0u);
  EXPECT_EQ(both.translated.cpu->reg.r[5], 100u * 1u + 50u * 101u) << "ADD #1 100 times, then ADD #101";
}

// A polling loop whose trips go back through a tail of the jump alone: the
// loop check comes to watch it, and both copies of the tail (behind its fast
// step and behind its checks in full) take the step of the watched head as
// the blocks do, so that its counters and what the check skips stay the
// blocks' own. Idle, the check skips; with a register stepped each trip it
// backs off, and the watched trips count the back-off down.
TEST(TranslateBlocks, APollingLoopThroughATailIsWatchedAsTheBlocksWatchIt) {
  constexpr uint32_t word = 0x8C100000;
  const struct {
    const char* what;
    std::vector<uint16_t> words;
    bool skips;
  } cases[] = {
      // L: MOV.L @R4,R0; TST R0,R0; BF out; BT T; ADD #1,R1; T: BRA L; NOP; out: idle
      {"idle", {0x6042, 0x2008, 0x8B03, 0x8900, 0x7101, 0xAFF9, 0x0009, 0xAFFE, 0x0009}, true},
      // the same with ADD #1,R2 behind the load
      {"busy", {0x6042, 0x7201, 0x2008, 0x8B03, 0x8900, 0x7101, 0xAFF8, 0x0009, 0xAFFE, 0x0009}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.load(code_at, c.words);
    both.each([&](TranslateBoard& b) {
      b.put32(word, 0);
      b.cpu->reg.r[4] = word;
      b.cpu->reg.pc = code_at;
    });
    const Sh4Core& interpreted = *both.interpreted.cpu;
    const Sh4Core& cpu = *both.translated.cpu;
    for (int slice = 0; slice < 40; slice++) {
      SCOPED_TRACE(slice);
      both.each([&](TranslateBoard& b) { b.cpu->run(3000); });
      ASSERT_EQ(cpu.reg.pc, interpreted.reg.pc);
      EXPECT_EQ(cpu.cycles_skipped, interpreted.cycles_skipped);
      EXPECT_EQ(cpu.instructions_run, interpreted.instructions_run);
      EXPECT_EQ(cpu.backoff_wait, interpreted.backoff_wait);
      EXPECT_EQ(cpu.check_countdown, interpreted.check_countdown);
    }
    both.expect_same();
    EXPECT_GT(cpu.translator->tails_written, 0u);
    EXPECT_EQ(cpu.cycles_skipped > 0, c.skips);
  }
}

// Chain steps that found no pair of epoch slots left (the buffer's steps
// took them all) share pair 0, which never holds the epoch: they check in
// full every time, and nothing writes that pair.
TEST(TranslateBlocks, ChainStepsWithoutEpochSlotsCheckInFull) {
  constexpr uint32_t data = 0x8C100000;
  for (const uint32_t left : {0u, 1u}) {
    SCOPED_TRACE(left);
    Both both;
    both.load(code_at, tail_scan({}, 0x7501 /* ADD #1,R5 */).first);
    Sh4Core& cpu = *both.translated.cpu;
    cpu.translator->site_pairs = Sh4Core::site_epoch_pairs - left;
    both.each([&](TranslateBoard& b) { start_scan(b, data, 256, 5, 40); });
    both.run(code_at, 3000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[8], 0u);
    EXPECT_GT(cpu.reg.r[5], 20u) << "trips through the tail";
    EXPECT_EQ(cpu.site_epochs[0], 0u);
    EXPECT_EQ(cpu.site_epochs[1], 0u);
  }
}

// A loop whose runs keep their pages, and a branch into its tail skips the
// base's step of the main line: that way back moves the base by another
// amount, so the pages are looked up again every trip. The base walks over
// the end of a page onto one the host keeps elsewhere, a trip's two loads
// astride it.
TEST(TranslateBlocks, ATailsWayBackMovesTheBaseItsOwnWay) {
  constexpr uint32_t page_end = 0x8C101000;
  // L: MOV.L @R7+,R6; MOV.L @R7+,R1; ADD R6,R2; ADD R1,R2; SHLR R10; BT T;
  //    DT R8; BT out; ADD #-16,R7; T: BRA L; NOP; out: idle
  const std::vector<uint16_t> words = {0x6676, 0x6176, 0x326C, 0x321C, 0x4A01, 0x8902, 0x4810,
                                       0x8902, 0x77F0, 0xAFF5, 0x0009, 0xAFFE, 0x0009};
  Both both;
  both.load(code_at, words);
  std::vector<uint8_t> elsewhere[2];
  int k = 0;
  both.each([&](TranslateBoard& b) {
    for (uint32_t i = 0; i < 64; i++) b.put32(page_end - 256 + 4 * i, 0x100 + i);
    for (uint32_t i = 0; i < 64; i++) b.put32(page_end + 4 * i, 0x1000000 + i);  // behind it in the host
    std::vector<uint8_t>& page = elsewhere[k++];
    page.assign(4096, 0);
    for (uint32_t i = 0; i < 64; i++) {
      const uint32_t v = 0x200 + i;
      std::memcpy(page.data() + 4 * i, &v, 4);
    }
    const uint32_t physical = (page_end & 0x1FFFFFFF) >> 12;
    b.cpu->map_page(physical, page.data(), page.data());
    b.cpu->reg.r[7] = page_end - 92;
    b.cpu->reg.r[8] = 12;
    b.cpu->reg.r[10] = 0x77777777;  // three trips through the tail, then one on the main line
  });
  both.run(code_at, 3000);
  both.expect_same();
  const Sh4Core& cpu = *both.translated.cpu;
  EXPECT_EQ(cpu.reg.r[8], 0u);
  EXPECT_GT(cpu.translator->tails_written, 0u);
  EXPECT_GT(cpu.reg.r[7], page_end) << "the base went over the page's end";
}

// One load's site over three pages in turn, each trip another: one in RAM,
// one the host keeps elsewhere (another biased entry) and one without an
// entry (through the bus). The site's guess is wrong every trip and must
// never stand for the page without an entry; then the second page is mapped
// to another buffer between runs, and the guess it left is stale.
TEST(TranslateBlocks, ALoadsPageGuessOverPagesInTurn) {
  constexpr uint32_t list = 0x8C100000, in_ram = 0x8C101000, kept = 0x8C102000, unmapped = 0x8C103000;
  // L: MOV.L @R9+,R7; MOV.L @R7,R6; ADD R6,R2; DT R8; BF L; idle
  const std::vector<uint16_t> words = {0x6796, 0x6672, 0x326C, 0x4810, 0x8BFA, 0xAFFE, 0x0009};
  constexpr uint32_t trips = 30;
  Both both;
  both.load(code_at, words);
  std::vector<uint8_t> elsewhere[2][2];
  uint32_t expected[2] = {};
  int k = 0;
  both.each([&](TranslateBoard& b) {
    const uint32_t pages[3] = {in_ram, kept, unmapped};
    for (uint32_t i = 0; i < trips; i++) {
      const uint32_t at = pages[i % 3] + 4 * i;
      b.put32(list + 4 * i, at);
      b.put32(at, 0x100 * i + 1);  // RAM behind the kept page and read by the bus
    }
    for (int run = 0; run < 2; run++) {
      std::vector<uint8_t>& page = elsewhere[k][run];
      page.assign(4096, 0);
      expected[run] = 0;
      for (uint32_t i = 0; i < trips; i++) {
        const uint32_t v = i % 3 == 1 ? 0x10000 * (run + 1) + i : 0x100 * i + 1;
        if (i % 3 == 1) std::memcpy(page.data() + 4 * i, &v, 4);
        expected[run] += v;
      }
    }
    k++;
    b.cpu->map_page((kept & 0x1FFFFFFF) >> 12, elsewhere[k - 1][0].data(), elsewhere[k - 1][0].data());
    b.cpu->map_page((unmapped & 0x1FFFFFFF) >> 12, nullptr, nullptr);
  });
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    k = 0;
    both.each([&](TranslateBoard& b) {
      if (run == 1) b.cpu->map_page((kept & 0x1FFFFFFF) >> 12, elsewhere[k][1].data(), elsewhere[k][1].data());
      k++;
      b.cpu->reg.r[2] = 0;
      b.cpu->reg.r[8] = trips;
      b.cpu->reg.r[9] = list;
      b.accesses.clear();
    });
    both.run(code_at, 2000);
    both.expect_same();
    EXPECT_EQ(both.translated.cpu->reg.r[2], expected[run]);
    EXPECT_EQ(both.translated.accesses.size(), trips / 3) << "the page without an entry, through the bus";
  }
}

// A slot's store that raises an interrupt's priority over IMASK (IPRA,
// through its slow path) asks to leave: the interrupt is taken at the
// branch's target before anything there runs. BRA to another block, and
// BT/S into the block's own tail.
TEST(TranslateBlocks, ASlotsSlowPathAsksToLeave) {
  constexpr uint32_t vbr = code_at + 0x1000;
  const struct {
    const char* what;
    std::vector<uint16_t> words;
    uint32_t target;
  } cases[] = {
      // L: BRA T; MOV.W R0,@R1; T: ADD R3,R0; BRA L; NOP
      {"BRA", {0xA000, 0x2101, 0x303C, 0xAFFB, 0x0009}, code_at + 4},
      // L: SETT; BT/S T; MOV.W R0,@R1; T: ADD R3,R0; BRA L; NOP
      {"BT/S", {0x0018, 0x8D00, 0x2101, 0x303C, 0xAFFA, 0x0009}, code_at + 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.load(code_at, c.words);
    both.load(vbr + 0x600, idle);
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      cpu.reg.vbr = vbr;
      cpu.reg.sr = 0x40000000;  // MD, IMASK 0, BL clear
      ASSERT_TRUE(cpu.write_onchip(0xFFD00004, 2, 0));  // IPRA: every field 0
      cpu.update_interrupts();
      cpu.set_interrupt(27, 1);  // TMU0, at priority 0 until IPRA says more
      cpu.reg.r[0] = 0;
      cpu.reg.r[1] = 0xFFD00004;  // IPRA
      cpu.reg.r[3] = 0x0800;      // the third trip writes TMU0's priority 1
    });
    both.run(code_at, 2000);
    both.expect_same();
    const Sh4Core& cpu = *both.translated.cpu;
    EXPECT_EQ(cpu.reg.spc, c.target);
    EXPECT_EQ(cpu.reg.r_bank[0], 0x1000u) << "R0 of bank 0, behind the handler's bank";
  }
}

TEST(TranslateBlocks, TakenBranchGivesBackTheRestOfItsBlock) {
  for (const uint16_t branch : {uint16_t(0x8904) /* BT */, uint16_t(0x8B04) /* BF */}) {
    Both both;
    std::vector<uint16_t> words = {uint16_t(branch == 0x8904 ? 0x0018 : 0x0008), branch};  // SETT / CLRT
    for (int i = 0; i < 5; i++) words.push_back(0x7101);  // ADD #1,R1: skipped
    // Target: 62 times ADD #1,R2, then BRA back with ADD #1,R3 in the slot.
    for (int i = 0; i < 62; i++) words.push_back(0x7201);
    words.push_back(0xAFC0);  // BRA back to the first ADD #1,R2: d = (0x0E - 0x8A - 4) / 2
    words.push_back(0x7301);
    both.load(code_at, words);
    both.run(code_at, 200);
    both.each([&](TranslateBoard& b) {
      EXPECT_EQ(b.cpu->reg.r[1], 0u);
      EXPECT_EQ(b.cpu->reg.r[2], 3u * 62 + 6) << "198 = 3 trips of 64 and 6";
      EXPECT_EQ(b.cpu->reg.r[3], 3u);
      EXPECT_EQ(b.cpu->cycles_run, 200u);
      EXPECT_EQ(b.cpu->instructions_run, 200u);
    });
    both.expect_same();
  }
}

TEST(TranslateBlocks, DelayedBranchesAndTheirSlots) {
  Both both;
  // BSR to a routine that adds and returns with RTS; BT/S taken and not;
  // BRAF and JSR through registers; JMP back to the idle loop.
  const std::vector<uint16_t> words = {
      /* 00 */ 0xB006,  // BSR 0x10
      /* 02 */ 0x7101,  // ADD #1,R1 (slot)
      /* 04 */ 0x0018,  // SETT
      /* 06 */ 0x8D02,  // BT/S 0x0E
      /* 08 */ 0x7201,  // ADD #1,R2 (slot, both ways)
      /* 0A */ 0x7401,  // ADD #1,R4: skipped
      /* 0C */ 0x0009,
      /* 0E */ 0xA009,  // BRA 0x24
      /* 10 */ 0x7310,  // ADD #16,R3 (slot of the BRA at 0E; also the routine's first op)
      /* 12 */ 0x000B,  // RTS
      /* 14 */ 0x7501,  // ADD #1,R5 (slot)
      /* 16 */ 0x0009, 0x0009, 0x0009, 0x0009, 0x0009, 0x0009,
      /* 22 */ 0x0009,
      /* 24 */ 0x0008,  // CLRT
      /* 26 */ 0x8D01,  // BT/S 0x2C: not taken
      /* 28 */ 0x7601,  // ADD #1,R6 (runs as an ordinary op)
      /* 2A */ 0x0623,  // BRAF R6: to 0x2A + 4 + R6 (2) = 0x30
      /* 2C */ 0x7701,  // ADD #1,R7 (slot)
      /* 2E */ 0x0009,
      /* 30 */ 0x480B,  // JSR @R8
      /* 32 */ 0x0009,
      /* 34 */ 0x492B,  // JMP @R9
      /* 36 */ 0x0009,
  };
  both.each([&](TranslateBoard& b) {
    b.cpu->reg.r[6] = 1;
    b.cpu->reg.r[8] = code_at + 0x38;  // the routine at 0x38: RTS with ADD in the slot
    b.cpu->reg.r[9] = code_at + 0x3C;  // the idle loop
  });
  std::vector<uint16_t> all = words;
  all.insert(all.end(), {0x000B, 0x7A01});  // 38: RTS; ADD #1,R10
  all.insert(all.end(), idle.begin(), idle.end());  // 3C
  both.load(code_at, all);
  both.run(code_at, 300);
  both.each([&](TranslateBoard& b) {
    const Sh4Core& cpu = *b.cpu;
    EXPECT_EQ(cpu.reg.r[1], 1u);
    EXPECT_EQ(cpu.reg.r[2], 1u);
    EXPECT_EQ(cpu.reg.r[3], 32u) << "routine once, slot of BRA once";
    EXPECT_EQ(cpu.reg.r[4], 0u);
    EXPECT_EQ(cpu.reg.r[5], 1u);
    EXPECT_EQ(cpu.reg.r[6], 2u);
    EXPECT_EQ(cpu.reg.r[7], 1u);
    EXPECT_EQ(cpu.reg.r[10], 1u);
    EXPECT_EQ(cpu.reg.pr, code_at + 0x34);
    EXPECT_EQ(cpu.reg.pc, code_at + 0x3C);
  });
  both.expect_same();
}

TEST(TranslateBlocksDeathTest, JmpToAnOddAddressEndsWithTheHandlersMessage) {
  EXPECT_DEATH(
      {
        TranslateBoard b;
        b.cpu->enable_host_code();
        b.put_code(code_at, {0x0009, 0x412B /* JMP @R1 */, 0x0009});
        b.cpu->reg.r[1] = 0x8C020001;
        b.cpu->reg.pc = code_at;
        b.cpu->run(100);
      },
      "FATAL: sh4 M pc 8C010002 pr 00000000 sr 700000F0: JMP to an odd address \\(8C010002\\)");
}

// FSCHG in a block: the FMOVs behind it are made for the new SZ. Entered
// again with the other SZ, the same block's FMOVs go to their handlers.
TEST(TranslateBlocks, SzIsAssumedAndTestedAgain) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> words = {
      0xF12C,  // FMOV FR2,FR1 (SZ 0: one word; SZ 1: DR2 into XD0)
      0xF3FD,  // FSCHG
      0xF42C,  // FMOV DR2,DR4 (after the toggle)
      0xF41A,  // FMOV.S FR1,@R4 or FMOV XD0,@R4
      0xF348,  // FMOV.S @R4,FR3 or FMOV @R4,XD2
  };
  both.load(code_at, with_idle(words));
  for (uint32_t sz : {0u, 1u}) {
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      cpu.reg.fpscr = sz << 20;
      for (uint32_t i = 0; i < 16; i++) cpu.reg.fr[i] = 0x40000000 + i, cpu.reg.xf[i] = 0x50000000 + i;
      cpu.reg.r[4] = data;
      std::memset(b.host(data, 16), 0, 16);
    });
    both.run(code_at, 100);
    both.each([&](TranslateBoard& b) {
      const Sh4Core& cpu = *b.cpu;
      if (sz == 0) {
        // FR1 = FR2; toggle to SZ 1; DR4 = DR2; XD0 (XF0, XF1) to memory; memory into XD2.
        EXPECT_EQ(cpu.reg.fr[1], 0x40000002u);
        EXPECT_EQ(cpu.reg.fr[4], 0x40000002u);
        EXPECT_EQ(cpu.reg.fr[5], 0x40000003u);
        EXPECT_EQ(b.get32(data), 0x50000000u);
        EXPECT_EQ(b.get32(data + 4), 0x50000001u);
        EXPECT_EQ(cpu.reg.xf[2], 0x50000000u);
        EXPECT_EQ(cpu.reg.xf[3], 0x50000001u);
        EXPECT_EQ(cpu.reg.fpscr, 1u << 20);
      } else {
        // XD0 = DR2; toggle to SZ 0; FR4 = FR2; FR1 to memory; memory into FR3.
        EXPECT_EQ(cpu.reg.xf[0], 0x40000002u);
        EXPECT_EQ(cpu.reg.xf[1], 0x40000003u);
        EXPECT_EQ(cpu.reg.fr[4], 0x40000002u);
        EXPECT_EQ(b.get32(data), 0x40000001u);
        EXPECT_EQ(cpu.reg.fr[3], 0x40000001u);
        EXPECT_EQ(cpu.reg.fpscr, 0u);
      }
    });
    both.expect_same();
  }
}

TEST(TranslateBlocks, DoublePrecisionSendsTheSingleFormsToTheirHandlers) {
  Both both;
  // FADD DR2,DR4 with PR set; FLOAT FPUL,DR6; FTRC DR4,FPUL; FNEG DR8; FCMP/GT DR2,DR4.
  both.load(code_at, with_idle({0xF420, 0xF62D, 0xF43D, 0xF84D, 0xF425}));
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    cpu.reg.fpscr = 1u << 19;
    auto set_dr = [&](int n, double v) {
      uint64_t w;
      std::memcpy(&w, &v, 8);
      cpu.reg.fr[n] = uint32_t(w >> 32);
      cpu.reg.fr[n + 1] = uint32_t(w);
    };
    set_dr(2, 1.25);
    set_dr(4, 2.5);
    set_dr(8, 3.0);
    cpu.reg.fpul = uint32_t(-7);
  });
  both.run(code_at, 100);
  both.each([&](TranslateBoard& b) {
    const Sh4Core& cpu = *b.cpu;
    auto dr = [&](int n) {
      const uint64_t w = uint64_t(cpu.reg.fr[n]) << 32 | cpu.reg.fr[n + 1];
      double v;
      std::memcpy(&v, &w, 8);
      return v;
    };
    EXPECT_EQ(dr(4), 3.75);
    EXPECT_EQ(dr(6), -7.0);
    EXPECT_EQ(cpu.reg.fpul, 3u);
    EXPECT_EQ(dr(8), -3.0);
    EXPECT_EQ(cpu.reg.t, 1u) << "DR4 (3.75) > DR2 (1.25)";
  });
  both.expect_same();
}

// FMAC FR0,FRm,FRn rounded once: with FR0 = FRm = 1 + 2^-12 and
// FRn = -(1 + 2^-11) the result is 2^-24 exactly.
TEST(TranslateBlocks, FmacFusedOrThroughItsHandler) {
  for (const char* no_fma : {"0", "1"}) {
    setenv("VESK_SH4_NO_FMA", no_fma, 1);
    TranslateBoard b;
    b.cpu->enable_host_code();
    unsetenv("VESK_SH4_NO_FMA");
    Sh4Translator& t = *b.cpu->translator;
    EXPECT_EQ(t.use_fma, no_fma[0] == '0' && host_allows_sh4_fma());
    Sh4::Op fmac;
    Sh4Core::decode_op(0xF21E, code_at, fmac);  // FMAC FR0,FR1,FR2
    EXPECT_EQ(t.has_inline_code(*b.cpu, fmac), t.use_fma);
    b.put_code(code_at, with_idle({0xF21E}));
    b.cpu->reg.fr[0] = b.cpu->reg.fr[1] = 0x3F800800;  // 1 + 2^-12
    b.cpu->reg.fr[2] = 0xBF801000;                     // -(1 + 2^-11)
    b.cpu->reg.pc = code_at;
    b.cpu->run(50);
    EXPECT_EQ(b.cpu->reg.fr[2], 0x33800000u) << no_fma;
  }
}

// Every way out of an inline op (the SZ test, no entry or misalignment, a
// page of current code) leads to one slow path, which comes back behind it.
TEST(TranslateBlocks, TheTestsOfAStoreShareOneSlowPath) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  cpu.enable_host_code();
  b.put_code(code_at, {0xF21A /* FMOV.S FR1,@R2 */, 0xE105 /* MOV #5,R1 */, 0xAFFE, 0x0009});
  cpu.reg.pc = code_at;
  cpu.reg.r[2] = 0x8C100000;
  cpu.run(100);
  ASSERT_EQ(cpu.blocks.size(), 2u);
  // The first block's record is gone; translate it again to see it.
  Sh4Core::Block block = cpu.blocks[0];
  cpu.translate_block(block);
  ASSERT_EQ(cpu.slow_paths.size(), 1u);
  const Sh4SlowPath s = cpu.slow_paths[0];
  EXPECT_EQ(s.source_count, 3u);
  EXPECT_EQ(s.op, 0u);
  const uint8_t* code = cpu.translator->code;
  uint32_t target = 0;
  for (uint32_t h = 0; h < s.source_count; h++) {
    int32_t rel;
    std::memcpy(&rel, code + s.sources[h], 4);
    const uint32_t to = s.sources[h] + 4 + uint32_t(rel);
    if (h == 0) target = to;
    EXPECT_EQ(to, target) << "hole " << h;
  }
  // The slow path: the handler with the op's address, the leave test, back to resume.
  const std::vector<std::vector<uint8_t>> chunk = {{code + target, code + cpu.translator->size}};
  const std::string text = objdump_x86_64(chunk)[0];
  char call[64];
  std::snprintf(call, sizeof call, "mov rdi,rbx; movabs rsi,0x%llx; call ",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block.ops)));
  EXPECT_EQ(text.rfind(call, 0), 0u) << text;
  char back[32];
  std::snprintf(back, sizeof back, "jmp 0x%llx",
                static_cast<unsigned long long>(int64_t(int32_t(s.resume - target))));
  EXPECT_NE(text.find(std::string("test rax,rax; jne ")), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - std::strlen(back)), back) << text;
}

}  // namespace
}  // namespace vesk::test
