// Loops of the fast paths cut at every budget: each slice must end on the op
// the blocks end on with the whole state theirs (carries, products and the
// ones the next multiply overwrites, shifts,
// tests, stores, branches into a block's own tail, two ways back, ways back
// written behind their branches, a partition loop stepping through its tail,
// long byte loops running the loop check's counters out, a loop longer than
// a block).
#include <gtest/gtest.h>

#include <vector>

#include "sh4/translate_test_util.h"

namespace vesk::test {
namespace {

// A loop whose branch goes back into its block's own ops (the tail begins
// before the branch, so its block charges more than the ops the branch
// skips), the tail's step run again with nothing checked in between: a
// slice that ends with too few cycles left for the tail's block leaves for
// the run loop there, as the blocks do, at every budget.
TEST(TranslateBlocks, ABranchBackIntoTheBlocksOwnTailFitsTheSlice) {
  const struct {
    const char* what;
    std::vector<uint16_t> words;
  } cases[] = {
      // MOV #6,R7; L: ADD #1,R1; ADD #1,R4; DT R7; BF L; ADD #1,R3; BRA back to the MOV; NOP
      {"BF", {0xE706, 0x7101, 0x7401, 0x4710, 0x8BFB, 0x7301, 0xAFF8, 0x0009}},
      // MOV #6,R7; L: ADD #1,R1; DT R7; BF/S L; ADD #1,R2; BRA back to the MOV; NOP
      {"BF/S", {0xE706, 0x7101, 0x4710, 0x8FFC, 0x7201, 0xAFF9, 0x0009}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.load(code_at, c.words);
    for (int budget = 64; budget < 400; budget++) {
      both.each([&](TranslateBoard& b) { b.cpu->reset(); });
      both.run(code_at, budget);
      ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
      ASSERT_EQ(both.translated.cpu->reg.debt, both.interpreted.cpu->reg.debt) << "budget " << budget;
    }
    both.expect_same();
    EXPECT_GT(both.translated.cpu->translator->tails_written, 0u);
  }
}

// A halfword loop copies its own code one word down: its stores, off a held
// base and off base plus index, find entries on a page without code marks
// for their first trips and then on the loop's own page, whose entry has the
// same bias (one host mapping): the guess matches there too, and only the
// marks (tested where the guess meets a page with marks) see the code. Every
// budget ends on another op, and the whole state agrees with the blocks'.
TEST(TranslateBlocks, StoresWalkFromAPageWithoutMarksOntoCodeAtEveryBudget) {
  // MOV #12,R9; L: MOV.W @R3+,R1; MOV.W R1,@R2; MOV.W R1,@(R0,R2); ADD #2,R2; DT R9; BF L
  const std::vector<uint16_t> words = {0xE90C, 0x6135, 0x2211, 0x0215, 0x7202, 0x4910, 0x8BF9};
  Both both;
  const std::vector<uint16_t> code = with_idle(words);  // loaded again before each run: its stores change it
  ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(
      both, 1, 200,
      [&](TranslateBoard& b) {
        b.cpu->reg.r[0] = 2;
        b.cpu->reg.r[2] = code_at - 8;
        b.cpu->reg.r[3] = code_at + 2;
      },
      &code));
  EXPECT_NE(both.translated.get32(code_at) & 0xFFFF, 0xE90Cu) << "the stores reached the code";
}

// A byte loop as gcc makes one, on held registers: a load stepping its base,
// the extensions, the sign and immediate tests into T, MOVT, an ADDC and a
// SUBC taking those T values as carries, DMULU.L with MACH and MACL read
// back, DT and BF (and BF/S with a slot); data bytes on both sides of every
// sign and test. Every budget ends on another op of it, and the whole state
// agrees with the blocks' at each.
TEST(TranslateBlocks, AByteLoopsTestsAndCarriesAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> body = {
      0x6144,  // L: MOV.B @R4+,R1
      0x611C,  // EXTU.B R1,R1
      0x621F,  // EXTS.W R1,R2
      0x632E,  // EXTS.B R2,R3
      0x651D,  // EXTU.W R1,R5
      0x4311,  // CMP/PZ R3
      0x0329,  // MOVT R3
      0x4215,  // CMP/PL R2
      0x362E,  // ADDC R2,R6
      0x6013,  // MOV R1,R0
      0xC880,  // TST #0x80,R0
      0x373A,  // SUBC R3,R7
      0x8810,  // CMP/EQ #16,R0
      0x360E,  // ADDC R0,R6
      0x3615,  // DMULU.L R1,R6
      0x080A,  // STS MACH,R8
      0x0A1A,  // STS MACL,R10
      0x4910,  // DT R9
  };
  const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x10, 0x01, 0x90, 0x10, 0xFE, 0x00, 0x6E, 0x81};
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = {0xE90C};  // MOV #12,R9
    words.insert(words.end(), body.begin(), body.end());
    // BF L, or BF/S L with ADD R1,R11 in its slot; the branch is word 19.
    Both both;
    both.load(code_at, with_idle(with_branch_back(words, delayed, 0x3B1C)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 300, [&](TranslateBoard& b) {
      for (uint32_t i = 0; i < sizeof bytes; i++) b.put8(data + i, bytes[i]);
      b.cpu->reg.r[4] = data;
      b.cpu->reg.r[6] = 0xFFFFFFF0;
      b.cpu->reg.r[7] = 3;
      b.cpu->reg.r[11] = 0;
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[4], data + sizeof bytes);
  }
}

// gcc's 64-bit shifts: SHLD and SHAD by a count a MOV #imm set just before
// (left, right, a negative count of 0 that shifts everything out, 0 itself,
// -1), by one an ADD changed after its MOV, with another op between MOV and
// shift, and one in a BF/S slot; the shifted values mixed on every trip.
// Every budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, ShiftsByAMovedCountAtEveryBudget) {
  const std::vector<uint16_t> body = {
      0xE81D,  // L: MOV #29,R8
      0x418D,  // SHLD R8,R1
      0xE8E7,  // MOV #-25,R8
      0x312C,  // ADD R2,R1
      0x428D,  // SHLD R8,R2
      0xEAE0,  // MOV #-32,R10
      0x43AC,  // SHAD R10,R3
      0xEAF9,  // MOV #-7,R10
      0x44AC,  // SHAD R10,R4
      0xEB00,  // MOV #0,R11
      0x45BD,  // SHLD R11,R5
      0xEC03,  // MOV #3,R12
      0x7C01,  // ADD #1,R12
      0x46CD,  // SHLD R12,R6
      0xEDE0,  // MOV #-32,R13
      0x4EDD,  // SHLD R13,R14
      0xEDFF,  // MOV #-1,R13
      0x47DC,  // SHAD R13,R7
      0x319C,  // ADD R9,R1
      0x231A,  // XOR R1,R3
      0x342C,  // ADD R2,R4
      0x351C,  // ADD R1,R5
      0x3E1C,  // ADD R1,R14
      0x373C,  // ADD R3,R7
      0x365C,  // ADD R5,R6
      0x4910,  // DT R9
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = {0xE90C};  // MOV #12,R9
    words.insert(words.end(), body.begin(), body.end());
    // BF L, or BF/S L with SHLD R8,R2 in its slot.
    Both both;
    both.load(code_at, with_idle(with_branch_back(words, delayed, 0x428D)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 400, [&](TranslateBoard& b) {
      const uint32_t start[] = {0,          0x12345678, 0x9ABCDEF0, 0x80000001, 0xF0F0F0F0,
                                7,          0x01010101, 0x80000000};
      for (uint32_t r = 0; r < 8; r++) b.cpu->reg.r[r] = start[r];
      b.cpu->reg.r[14] = 0xFFFFFFFF;
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[9], 0u);
  }
}

// T kept in the carry from op to op: ADDC and SUBC chains with register and
// immediate moves between, SHLL into ROTCL (a 64-bit shift) and ROTCL into
// ROTCL, a compare whose T is no carry before an ADDC, MOVT, and a BT on the
// carry past a move; the values grow so that carries come and go. Every
// budget ends on another op of it (inside each chain), and the whole state
// agrees with the blocks' at each.
TEST(TranslateBlocks, CarryChainsThroughMovesAtEveryBudget) {
  const std::vector<uint16_t> loop = {
      0xEF0C,  // MOV #12,R15
      0x0008,  // L: CLRT
      0x312E,  // ADDC R2,R1
      0x315C,  // ADD R5,R1 (flags of its own)
      0x312E,  // ADDC R2,R1
      0x6513,  // MOV R1,R5
      0x334E,  // ADDC R4,R3
      0xE607,  // MOV #7,R6
      0x376A,  // SUBC R6,R7
      0x398A,  // SUBC R8,R9
      0x0A29,  // MOVT R10
      0x4B00,  // SHLL R11
      0x6CB3,  // MOV R11,R12
      0x4D24,  // ROTCL R13
      0x4E24,  // ROTCL R14
      0x3122,  // CMP/HS R2,R1
      0x304E,  // ADDC R4,R0
      0x6803,  // MOV R0,R8
      0x8900,  // BT over the next op
      0x342C,  // ADD R2,R4
      0x322C,  // ADD R2,R2
      0x4F10,  // DT R15
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = loop;
    // BF L, or BF/S L with ADDC R3,R11 in its slot.
    Both both;
    both.load(code_at, with_idle(with_branch_back(words, delayed, 0x3B3E)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 320, [&](TranslateBoard& b) {
      const uint32_t start[] = {0xFFFFFFF0, 0x7FFFFFFF, 0x40000001, 0xFFFFFFFF, 0x9E3779B9, 0x50000000, 0, 2,
                                0x80000000, 1,          0,          0xC0000000, 0,          0x80000001,
                                0xFFFFFFFE};
      for (uint32_t r = 0; r < 15; r++) b.cpu->reg.r[r] = start[r];
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[15], 0u);
  }
}

// A carry chain's first op behind CLRT (or SETT) with ops between that keep
// T: moves, arithmetic, a product and its read-back, a PC-relative load,
// fixed shifts; and ones that end what is known of T (SHLL, a compare, a
// rotate) before the next chain. Every budget ends on another op of it, and
// the whole state agrees with the blocks' at each.
TEST(TranslateBlocks, CarryBehindClrtPastOpsAtEveryBudget) {
  const std::vector<uint16_t> loop = {
      0xEF0C,  // MOV #12,R15
      0x0008,  // L: CLRT
      0x3215,  // DMULU.L R1,R2
      0x6513,  // MOV R1,R5
      0x051A,  // STS MACL,R5
      0x4508,  // SHLL2 R5
      0xD364,  // MOV.L @(400,PC),R3
      0x335E,  // ADDC R5,R3
      0x343E,  // ADDC R3,R4
      0x0008,  // CLRT
      0x6A1B,  // NEG R1,R10
      0x376A,  // SUBC R6,R7
      0x0018,  // SETT
      0xE601,  // MOV #1,R6
      0x386E,  // ADDC R6,R8
      0x0008,  // CLRT
      0x4B00,  // SHLL R11 (T from R11's top bit)
      0x39BE,  // ADDC R11,R9
      0x0008,  // CLRT
      0x3122,  // CMP/HS R2,R1
      0x6C9A,  // NEGC R9,R12
      0x0008,  // CLRT
      0x6D9A,  // NEGC R9,R13
      0x0008,  // CLRT
      0x4E24,  // ROTCL R14
      0x3E0E,  // ADDC R0,R14
      0x322C,  // ADD R2,R2
      0x4F10,  // DT R15
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = loop;
    // BF L, or BF/S L with CLRT in its slot.
    Both both;
    both.load(code_at, with_idle(with_branch_back(words, delayed, 0x0008)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 400, [&](TranslateBoard& b) {
      const uint32_t start[] = {0xFFFFFFFF, 0x9E3779B9, 0x7FFFFFFF, 0, 0xFFFFFFFF, 0, 5, 0x80000000,
                                0xFFFFFFFF, 0x7FFFFFFF, 0, 0xC0000001, 0, 0, 0x80000000};
      for (uint32_t r = 0; r < 15; r++) b.cpu->reg.r[r] = start[r];
      b.put32(code_at + 416, 0xFFFFFFF0);  // the MOV.L's
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[15], 0u);
  }
}

// MACL read back from the product past ops on held registers that write T
// or shift (SHLL, SHLR2, ROTCL, ADDC, SUBC, CLRT, SETT, SHLD by a MOV #imm
// count) and past STS MACH; a register the product's eax once held written
// by one of them and read after; T written while a word holds it. Every
// budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, ProductsReadBackPastShiftsAndCarriesAtEveryBudget) {
  const std::vector<uint16_t> loop = {
      0xEF0C,  // MOV #12,R15
      0xE81D,  // L: MOV #29,R8
      0x0237,  // MUL.L R3,R2
      0x4100,  // SHLL R1
      0x4209,  // SHLR2 R2
      0x4324,  // ROTCL R3
      0x0008,  // CLRT
      0x345E,  // ADDC R5,R4
      0x4C8D,  // SHLD R8,R12
      0x376A,  // SUBC R6,R7
      0x051A,  // STS MACL,R5
      0x3215,  // DMULU.L R1,R2
      0x0018,  // SETT
      0x4A00,  // SHLL R10
      0x060A,  // STS MACH,R6
      0x4624,  // ROTCL R6
      0x091A,  // STS MACL,R9
      0x6093,  // MOV R9,R0
      0x4900,  // SHLL R9 (the word eax holds)
      0x6B99,  // SWAP.W R9,R11 (through eax)
      0x0029,  // MOVT R0
      0x4F10,  // DT R15
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = loop;
    // BF L, or BF/S L with STS MACL,R13 in its slot.
    Both both;
    both.load(code_at, with_idle(with_branch_back(words, delayed, 0x0D1A)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 320, [&](TranslateBoard& b) {
      const uint32_t start[] = {0, 0x9E3779B9, 0x7FFFFFFF, 0xFFFFFFF3, 0xFFFFFFFF, 1, 0, 0, 0, 0, 0x80000001, 0,
                                0x12345678};
      for (uint32_t r = 0; r < 13; r++) b.cpu->reg.r[r] = start[r];
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[15], 0u);
  }
}

// Products read back past the ops between: DMULU.L and DMULS.L with MACH
// and MACL read by STS after moves, arithmetic on held registers, DT and
// PC-relative loads, MACH
// right behind, MUL.L (which leaves MACH as it was) with both read after it,
// and a product's register written again before the next multiply reads it.
// Every budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, ProductsReadBackPastMovesAtEveryBudget) {
  const std::vector<uint16_t> loop = {
      0xEF0C,  // MOV #12,R15
      0x3215,  // L: DMULU.L R1,R2
      0x9DC8,  // MOV.W @(400,PC),R13
      0xE81D,  // MOV #29,R8
      0x331C,  // ADD R1,R3
      0x6433,  // MOV R3,R4
      0x051A,  // STS MACL,R5
      0x7001,  // ADD #1,R0
      0x060A,  // STS MACH,R6
      0x316D,  // DMULS.L R6,R1
      0x070A,  // STS MACH,R7
      0x0137,  // MUL.L R3,R1
      0xD864,  // MOV.L @(400,PC),R8
      0x4810,  // DT R8
      0xCA05,  // XOR #5,R0
      0x091A,  // STS MACL,R9
      0x0A0A,  // STS MACH,R10
      0x051A,  // STS MACL,R5
      0x7501,  // ADD #1,R5
      0x3515,  // DMULU.L R1,R5
      0x0B1A,  // STS MACL,R11
      0x315C,  // ADD R5,R1
      0x326C,  // ADD R6,R2
      0x339C,  // ADD R9,R3
      0x3B7C,  // ADD R7,R11
      0x4F10,  // DT R15
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = loop;
    // BF L, or BF/S L with STS MACH,R12 in its slot.
    Both both;
    both.load(code_at, with_idle(with_branch_back(words, delayed, 0x0C0A)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 400, [&](TranslateBoard& b) {
      const uint32_t start[] = {0, 0x9E3779B9, 0x7FFFFFFF, 0xFFFFFFF3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      for (uint32_t r = 0; r < 13; r++) b.cpu->reg.r[r] = start[r];
      b.put32(code_at + 408, 0x12348765);  // the MOV.W's datum in its low half
      b.put32(code_at + 428, 0x0BADF00D);  // the MOV.L's
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[15], 0u);
  }
}

// Products the next multiply overwrites: MUL.L and DMULU.L, DMULS.L read
// once by STS past moves and shifts and then overwritten (their stores
// dead), one read twice, MACH read behind a MUL.L (which leaves it), a
// load between a product and the next (its store needed there), and a
// product read between stores off GBR that share their lookup (on RAM, or
// on I/O, where every trip takes the stretch's copy of plain accesses). Every
// budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, ProductsTheNextMultiplyOverwritesAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> loop = {
      0xEF0C,  // MOV #12,R15
      0x0217,  // L: MUL.L R1,R2
      0xE805,  // MOV #5,R8
      0x031A,  // STS MACL,R3
      0x0347,  // MUL.L R4,R3
      0x341C,  // ADD R1,R4
      0x3435,  // DMULU.L R3,R4
      0x050A,  // STS MACH,R5
      0x061A,  // STS MACL,R6
      0x4600,  // SHLL R6
      0x4524,  // ROTCL R5
      0x356D,  // DMULS.L R6,R5
      0x071A,  // STS MACL,R7
      0x091A,  // STS MACL,R9
      0x0127,  // MUL.L R2,R1
      0x0A0A,  // STS MACH,R10
      0x0B1A,  // STS MACL,R11
      0x60D2,  // MOV.L @R13,R0
      0x3105,  // DMULU.L R0,R1
      0x0C1A,  // STS MACL,R12
      0x2C0A,  // XOR R0,R12
      0xC203,  // MOV.L R0,@(12,GBR)
      0x0657,  // MUL.L R5,R6
      0x051A,  // STS MACL,R5
      0x3AAD,  // DMULS.L R10,R10
      0xE01C,  // MOV #28,R0
      0xC200,  // MOV.L R0,@(0,GBR)
      0xC202,  // MOV.L R0,@(8,GBR)
      0xC201,  // MOV.L R0,@(4,GBR)
      0x4F10,  // DT R15
  };
  for (const bool delayed : {false, true})
  for (const uint32_t gbr : {data + 0x100, TranslateBoard::io_base + 0x100}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    SCOPED_TRACE(gbr == data + 0x100 ? "GBR on RAM" : "GBR on I/O");
    // BF L, or BF/S L with MUL.L R5,R7 in its slot.
    Both both;
    both.load(code_at, with_idle(with_branch_back(loop, delayed, 0x0757)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 400, [&](TranslateBoard& b) {
      const uint32_t start[] = {0, 0x9E3779B9, 0x7FFFFFFF, 0xFFFFFFF3, 0x12345, 0, 0, 0, 0, 0, 0, 0, 0, data};
      for (uint32_t r = 0; r < 14; r++) b.cpu->reg.r[r] = start[r];
      b.cpu->reg.gbr = gbr;
      b.put32(data, 0x0BADF00D);
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[15], 0u);
    EXPECT_GT(both.translated.cpu->translator->products_unstored, 0u);
  }
}

// Rotates in a row on one register, taken as one: SWAP.W and ROTRs (gcc's
// rotates by 13 and 15), ROTLs and ROTRs summing to one, to 16 and to none,
// with T read after some (MOVT, a BT, an ADDC) and unseen after others, a
// ROTR whose T a SWAP.W after it must not lose, a SWAP.W into another
// register between, rotates between loads off one base, and a ROTR in the
// slot. Every budget ends on another op of it (inside each row), and the
// whole state agrees with the blocks' at each.
TEST(TranslateBlocks, RotatesInARowAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> loop = {
      0xE90C,  // MOV #12,R9
      0x6119,  // L: SWAP.W R1,R1
      0x4105,  // ROTR R1
      0x4105,  // ROTR R1
      0x4105,  // ROTR R1
      0x0229,  // MOVT R2
      0x4304,  // ROTL R3
      0x4304,  // ROTL R3
      0x4305,  // ROTR R3
      0x8900,  // BT over the next op
      0x323C,  // ADD R3,R2
      0x6449,  // SWAP.W R4,R4
      0x4405,  // ROTR R4
      0x4404,  // ROTL R4
      0x354E,  // ADDC R4,R5
      0x4604,  // ROTL R6
      0x4605,  // ROTR R6
      0x0729,  // MOVT R7
      0x4805,  // ROTR R8
      0x6889,  // SWAP.W R8,R8
      0x0B29,  // MOVT R11
      0x6AD6,  // MOV.L @R13+,R10
      0x6A19,  // SWAP.W R1,R10
      0x4A05,  // ROTR R10
      0x4605,  // ROTR R6
      0x4604,  // ROTL R6
      0x6CD6,  // MOV.L @R13+,R12
      0x4C04,  // ROTL R12
      0x6CC9,  // SWAP.W R12,R12
      0x4C05,  // ROTR R12
      0x3CAC,  // ADD R10,R12
      0x21CA,  // XOR R12,R1
      0x3418,  // SUB R1,R4
      0x318C,  // ADD R8,R1
      0x4910,  // DT R9
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    // BF L, or BF/S L with ROTR R1 in its slot.
    Both both;
    both.load(code_at, with_idle(with_branch_back(loop, delayed, 0x4105)));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 500, [&](TranslateBoard& b) {
      const uint32_t start[] = {0x9747B28C, 0, 0x80000001, 0x7FFFFFFE, 0xC0000003, 0x12345678, 0, 0xF000000F};
      for (uint32_t r = 0; r < 8; r++) b.cpu->reg.r[r + 1] = start[r];
      for (uint32_t k = 0; k < 24; k++) b.put32(data + 4 * k, 0xCC9E2D51u * (k + 1));
      b.cpu->reg.r[13] = data;
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[9], 0u);
    EXPECT_EQ(both.translated.cpu->reg.r[13], data + 96);
  }
}

// A table walk as gcc makes a CRC-32's: SHLL2 R0 then MOV.L @(R0,R5),Rn,
// the load indexing by R0 times 4 where R0 goes unread behind it: a table
// on one page, over a page edge, on I/O (the slow path every trip, which
// must see R0 shifted), indices whose shift drops their top bits (the sum
// past 4 GiB on the host), the load into R0 itself, and R0 read behind the
// load (kept as it was). Every budget ends on another op (between the shift
// and the load among them), and the state agrees with the blocks' at each.
TEST(TranslateBlocks, TableLoadsIndexedByAShiftedR0AtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  struct Case {
    const char* name;
    std::vector<uint16_t> words;  // the loop, BF/S back with its slot last
    uint32_t table;
    bool folded;
  };
  // MOV #12,R2; L: MOV.B @R3+,R0; DT R2; XOR R1,R0; EXTU.B R0,R0; SHLL2 R0;
  // MOV.L @(R0,R5),R6; SHLR8 R1; BF/S L; XOR R6,R1
  const std::vector<uint16_t> crc = {0xE20C, 0x6034, 0x4210, 0x201A, 0x600C, 0x4008, 0x065E, 0x4119};
  auto with = [&](std::vector<uint16_t> w, std::initializer_list<uint16_t> more, uint16_t slot) {
    w.insert(w.end(), more);
    return with_branch_back(w, true, slot);
  };
  const Case cases[] = {
      {"a table on one page", with(crc, {}, 0x216A), data + 0x800, true},
      {"a table over a page edge", with(crc, {}, 0x216A), data + 0xE00, true},
      {"a table on I/O", with(crc, {}, 0x216A), TranslateBoard::io_base + 0x40, true},
      // ... MOV.L @(R0,R5),R0; SHLR8 R1; BF/S L; XOR R0,R1
      {"into R0 itself", with({0xE20C, 0x6034, 0x4210, 0x201A, 0x600C, 0x4008, 0x005E, 0x4119}, {}, 0x210A),
       data + 0xE00, true},
      // ... ADD R0,R7 behind the load
      {"R0 read behind the load", with(crc, {0x370C}, 0x216A), data + 0xE00, false},
      // MOV #12,R2; L: MOV.L @R3+,R0; DT R2; SHLL2 R0; MOV.L @(R0,R5),R6; ADD R6,R1; BF/S L; ADD #1,R7
      {"indices losing their top bits", with({0xE20C, 0x6036, 0x4210, 0x4008, 0x065E, 0x316C}, {}, 0x7701),
       data + 0xE00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Both both;
    both.load(code_at, with_idle(c.words));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 140, [&](TranslateBoard& b) {
      for (uint32_t k = 0; k < 16; k++) {
        b.put32(data + 4 * k, 0x40000041u * (k + 1) + 0x9E3779B9u * k);
        b.put32(data + 0x2000 + 4 * k, 0x40000041u * (k + 3));  // the indices of the last case
      }
      for (uint32_t k = 0; k < 0x1000; k += 4) b.put32(data + 0x800 + k, 0xEDB88320u ^ (k * 0x01000193u));
      b.cpu->reg.r[1] = 0xFFFFFFFF;
      b.cpu->reg.r[3] = c.words[1] == 0x6036 ? data + 0x2000 : data;
      b.cpu->reg.r[5] = c.table;
      b.cpu->reg.r[7] = 0;
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[2], 0u);
    EXPECT_EQ(both.translated.cpu->translator->index_shifts_folded > 0, c.folded);
  }
}

// Stores of values the loop only reads (a memset's fill, taken into a host
// register for the trips), with @-Rn storing a value other than its base and
// a byte store of its own base, DT and BF/S with a step in the slot. Every
// budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, StoresOfValuesTheLoopOnlyReadsAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> words = {
      0xE10C,  // MOV #12,R1
      0x2061,  // L: MOV.W R6,@R0
      0x2376,  // MOV.L R7,@-R3
      0x2430,  // MOV.B R3,@R4
      0x4110,  // DT R1
      0x8FFA,  // BF/S L
      0x7002,  // ADD #2,R0
  };
  Both both;
  both.load(code_at, with_idle(words));
  ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 90, [&](TranslateBoard& b) {
    for (uint32_t i = 0; i < 0x100; i += 4) b.put32(data + i, 0);
    b.cpu->reg.r[0] = data;
    b.cpu->reg.r[3] = data + 0x100;
    b.cpu->reg.r[4] = data + 0x80;
    b.cpu->reg.r[6] = 0xA5C3;
    b.cpu->reg.r[7] = 0x12345678;
  }));
  EXPECT_EQ(both.translated.get32(data + 0xFC), 0x12345678u);
}

// Loops on themselves as gcc makes a copy or a fill: the first store comes
// before any way out (behind a load or first), so the flag of accesses
// outside is set on the way in; the branch back has a register op in its
// slot or none, so PC is stored only on the chain step's ways out. Also a
// test out of the loop before its store, a load off the I/O area or the
// CPU's own registers every trip (C++ code in each, the record checked
// again, budgets ending at the chain step behind it), and a way round the
// loop without stores before its first (an idle loop the run loop skips).
// Every budget ends on another op (and a few far on), and the state, the
// counts and the cycles skipped agree with the blocks' at each.
TEST(TranslateBlocks, LoopsStoringBeforeTheirWaysOutAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  struct Case {
    const char* name;
    std::vector<uint16_t> words;
    uint32_t source;  // R5
    bool waits = false;  // the I/O area's bus waits charged (in C++ code, mid-trip)
    bool held = true;    // cycles_left and the loop counter held in host registers
  };
  const Case cases[] = {
      // L: MOV.W @R5+,R2; MOV.W R2,@R0; DT R1; BF/S L; ADD #2,R0
      {"copy, BF/S", {0x6255, 0x2021, 0x4110, 0x8FFB, 0x7002}, data + 0x200},
      // L: MOV.B R6,@R0; ADD #1,R0; DT R1; BF L
      {"fill, BF", {0x2060, 0x7001, 0x4110, 0x8BFB}, data + 0x200},
      // L: CMP/EQ R0,R3; BT out; MOV.W R6,@R0; DT R1; BF/S L; ADD #2,R0
      {"a test out first", {0x3300, 0x8903, 0x2061, 0x4110, 0x8FFA, 0x7002}, data + 0x200},
      // L: MOV.W R6,@R0; MOV.W @R5,R2 (or MOV.L, of CCR: no bus wait); ADD R2,R6; DT R1; BF/S L; ADD #2,R0
      {"a load off I/O", {0x2061, 0x6251, 0x362C, 0x4110, 0x8FFA, 0x7002}, TranslateBoard::io_base + 0x40},
      {"a load off the CPU's own registers", {0x2061, 0x6252, 0x362C, 0x4110, 0x8FFA, 0x7002}, 0xFF00001C},
      // L: TST R2,R2; BT M; MOV.W R6,@R0; DT R1; BF/S L; ADD #2,R0; M: BRA L; NOP
      {"an idle way round first", {0x2228, 0x8903, 0x2061, 0x4110, 0x8FFA, 0x7002, 0xAFF8, 0x0009}, data},
  };
  std::vector<int> budgets;
  for (int budget = 1; budget < 100; budget++) budgets.push_back(budget);
  for (const int budget : {300, 1000, 5000, 20000}) budgets.push_back(budget);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Both both;
    both.load(code_at, with_idle(c.words));
    for (const int budget : budgets) {
      ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, budget, budget + 1, [&](TranslateBoard& b) {
        for (uint32_t i = 0; i < 0x40; i += 4) {
          b.put32(data + i, 0);
          b.put32(data + 0x200 + i, 0x01020304u * (i + 1));
        }
        b.cpu->reg.r[0] = data;
        b.cpu->reg.r[1] = 12;
        b.cpu->reg.r[2] = 0;
        b.cpu->reg.r[3] = data + 16;
        b.cpu->reg.r[5] = c.source;
        b.cpu->reg.r[6] = 0xA5C3;
      }));
      EXPECT_EQ(both.translated.cpu->instructions_run, both.interpreted.cpu->instructions_run) << "budget " << budget;
      EXPECT_EQ(both.translated.cpu->cycles_skipped, both.interpreted.cpu->cycles_skipped) << "budget " << budget;
    }
  }
}

// Loops on themselves whose loads and stores step up once a trip, each
// keeping its page from trip to trip: bases that cross a page edge within
// the loop (bytes, halfwords, longs at a displacement), loads off the end
// of RAM onto the bus, behind a test out into the block's own tail, a base
// that never moves, stores onto the page the loop's own code is on, loads off I/O
// (C++ code every trip) and stores stepping down (no page kept); and bases
// that step down (a sort's scans, keeping no page): over a page edge, off
// RAM's start, off I/O's start, through the uncached mirror, onto the
// loop's own code page. Every budget ends on another op, and the state,
// the counts and the cycles skipped agree with the blocks' at each.
TEST(TranslateBlocks, AccessesKeepingTheirPagesFromTripToTripAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  struct Case {
    const char* name;
    std::vector<uint16_t> words;
    uint32_t source, dest;  // R5, R0
    bool kept = true;       // some access keeps its page
  };
  // L: MOV.L @R5,R2; ADD #-4,R5; ADD R2,R7; DT R1; BF L
  const std::vector<uint16_t> longs_down = {0x6252, 0x75FC, 0x372C, 0x4110, 0x8BFA};
  // L: MOV.B @R5,R2; ADD #-1,R5; ADD R2,R7; DT R1; BF L
  const std::vector<uint16_t> bytes_down = {0x6250, 0x75FF, 0x372C, 0x4110, 0x8BFA};
  // L: MOV.L R7,@R0; ADD #-4,R0; DT R1; BF/S L; ADD #1,R7
  const std::vector<uint16_t> stores_down = {0x2072, 0x70FC, 0x4110, 0x8FFB, 0x7701};
  const Case cases[] = {
      // L: MOV.B @R5+,R2; DT R1; MOV.B R2,@R0; BF/S L; ADD #1,R0
      {"bytes over page edges", {0x6254, 0x4110, 0x2020, 0x8FFB, 0x7001}, data + 0xFF8, data + 0x1FFC},
      // L: MOV.W @R5+,R2; DT R1; MOV.W R2,@R0; BF/S L; ADD #2,R0
      {"halfwords over page edges", {0x6255, 0x4110, 0x2021, 0x8FFB, 0x7002}, data + 0xFF0, data + 0x1FF8},
      // L: MOV.L @(4,R5),R2; MOV.L R2,@(4,R0); ADD #4,R5; DT R1; BF/S L; ADD #4,R0
      {"longs at a displacement", {0x5251, 0x1024, 0x7504, 0x4110, 0x8FFA, 0x7004}, data + 0xFE0, data + 0x1FF0},
      // L: MOV.L @R5,R2; ADD R2,R7; DT R1; BF L
      {"a base that stays", {0x6252, 0x372C, 0x4110, 0x8BFB}, data + 0x100, data},
      {"stores onto the loop's own page", {0x6254, 0x4110, 0x2020, 0x8FFB, 0x7001}, data + 0xFF8, code_at + 0x80},
      // L: DT R1; BT M (into the block's own tail); MOV.B @R5+,R2; MOV.B R2,@R0; BF/S L; ADD #1,R0; M: ADD #1,R7
      {"behind a test out into the block's tail", {0x4110, 0x8903, 0x6254, 0x2020, 0x8FFA, 0x7001, 0x7701},
       data + 0xFF8, data + 0x1FFC},
      {"bytes off the end of RAM", {0x6254, 0x4110, 0x2020, 0x8FFB, 0x7001}, 0x8C3FFFF8, data + 0x1FFC},
      {"halfwords off the end of RAM", {0x6255, 0x4110, 0x2021, 0x8FFB, 0x7002}, 0x8C3FFFF4, data + 0x1FF8},
      {"loads off I/O", {0x6255, 0x4110, 0x2021, 0x8FFB, 0x7002}, TranslateBoard::io_base + 0x40, data + 0xFF8},
      // L: MOV.B @R5+,R2; DT R1; MOV.B R2,@-R0; BF L
      {"stores stepping down", {0x6254, 0x4110, 0x2024, 0x8BFB}, data + 0xFF8, data + 0x1004},
      {"longs down over a page edge", longs_down, data + 0x1010, data, false},
      {"bytes down over a page edge", bytes_down, data + 0x1004, data, false},
      {"stores down over a page edge", stores_down, data, data + 0x1008, false},
      {"longs down off RAM's start", longs_down, 0x8C000008, data, false},
      {"bytes down off RAM's start", bytes_down, 0x8C000004, data, false},
      {"longs down off I/O's start", longs_down, TranslateBoard::io_base + 0x08, data, false},
      {"longs down through the uncached mirror", longs_down, 0xAC101010, data, false},
      {"stores down onto the loop's own page", stores_down, data, code_at + 0x80, false},
  };
  std::vector<int> budgets;
  for (int budget = 1; budget < 110; budget++) budgets.push_back(budget);
  for (const int budget : {300, 1000, 5000}) budgets.push_back(budget);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Both both;
    both.load(code_at, with_idle(c.words));
    for (const int budget : budgets) {
      ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, budget, budget + 1, [&](TranslateBoard& b) {
        for (uint32_t i = 0; i < 0x40; i += 4) {
          b.put32(data + 0xFC0 + i, 0x01020304u * (i + 1));
          b.put32(data + 0x1000 + i, 0x0A0B0C0Du * (i + 3));
        }
        b.cpu->reg.r[0] = c.dest;
        b.cpu->reg.r[1] = 16;
        b.cpu->reg.r[5] = c.source;
        b.cpu->reg.r[7] = 0;
      }));
      EXPECT_EQ(both.translated.cpu->instructions_run, both.interpreted.cpu->instructions_run) << "budget " << budget;
      EXPECT_EQ(both.translated.cpu->cycles_skipped, both.interpreted.cpu->cycles_skipped) << "budget " << budget;
    }
    if (c.kept) {
      EXPECT_GT(both.translated.cpu->translator->trip_sites_written, 0u);
    }
  }
}

// A way back to the start written behind its branch on the main line, the
// branch jumping over it when the loop ends: a BF/S with a slot and a BT
// behind a compare, each followed in the block by ops that read T, the
// registers the trips held and memory off a base the trips stepped. Every
// budget ends on another op, and the whole state agrees with the blocks'.
TEST(TranslateBlocks, WaysBackWrittenBehindTheirBranchesAtEveryBudget) {
  constexpr uint32_t from = 0x8C100000, to = 0x8C100800;
  const struct {
    const char* what;
    std::vector<uint16_t> words;
  } cases[] = {
      // MOV #10,R1; L: MOV.B @R2+,R0; MOV.B R0,@R3; ADD #1,R3; DT R1; BF/S L; ADD R0,R4;
      // MOVT R5; MOV.B @R2,R6; ADD R6,R4
      {"BF/S", {0xE10A, 0x6024, 0x2300, 0x7301, 0x4110, 0x8FFA, 0x340C, 0x0529, 0x6620, 0x346C}},
      // MOV #0,R7; L: MOV.B @R2+,R0; MOV.B @R3+,R6; ADD #1,R7; CMP/EQ R0,R6; BT L; MOVT R5; SUB R6,R0
      {"BT", {0xE700, 0x6024, 0x6634, 0x7701, 0x3600, 0x89FA, 0x0529, 0x3068}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.load(code_at, with_idle(c.words));
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 160, [&](TranslateBoard& b) {
      for (uint32_t i = 0; i < 16; i++) {
        b.put8(from + i, uint8_t(0x71 * i + 3));
        b.put8(to + i, i == 9 ? 0x80 : uint8_t(0x71 * i + 3));
      }
      b.cpu->reg.r[2] = from;
      b.cpu->reg.r[3] = to;
      b.cpu->reg.r[4] = 0;
      b.cpu->reg.r[5] = 7;
    }));
    EXPECT_EQ(both.translated.cpu->reg.r[5], c.words[0] == 0xE10A ? 1u : 0u) << "the loop ran to its end";
  }
}

// A partition loop as gcc makes one: two ways back to the block's start,
// the first (BT/S) holding fewer registers than the second (BF behind DT),
// which also keeps R12, R4 and R1 in host registers from trip to trip; the
// first way loads them at its step. Both ways alternate on the data, every
// budget ends on another op, and the whole state agrees with the blocks'.
TEST(TranslateBlocks, TwoWaysBackHoldingDifferentRegistersAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000, out = 0x8C101000;
  const std::vector<uint16_t> words = {
      0xE10C,  // MOV #12,R1
      0x6526,  // L: MOV.L @R2+,R5
      0x3533,  // CMP/GE R3,R5
      0x8DFC,  // BT/S L
      0x66C3,  // MOV R12,R6
      0x7C01,  // ADD #1,R12
      0x2452,  // MOV.L R5,@R4
      0x7404,  // ADD #4,R4
      0x4110,  // DT R1
      0x8BF6,  // BF L
      0x3C6C,  // ADD R6,R12
  };
  Both both;
  both.load(code_at, with_idle(words));
  ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 160, [&](TranslateBoard& b) {
    uint32_t x = 0x2545F491;
    for (uint32_t i = 0; i < 0x100; i += 4) {
      x = x * 1664525u + 1013904223u;
      b.put32(data + i, x);
      b.put32(out + i, 0);
    }
    b.cpu->reg.r[2] = data;
    b.cpu->reg.r[3] = 0;
    b.cpu->reg.r[4] = out;
    b.cpu->reg.r[12] = 100;
  }));
  EXPECT_EQ(both.translated.cpu->reg.r[1], 0u) << "the loop ran to its end";
  EXPECT_GT(both.translated.cpu->reg.r[2], data + 4 * 14) << "both ways were taken";
}

// The partition loop of a quicksort as gcc makes one: a BT/S into the
// block's own tail (DT, then the BF back to the start), taken about every
// other trip on the data, whose two chain steps run as one while no C++ code
// runs between them; the partition again and again from an outer loop. Also
// a BF/S back with a slot, a BT in with plain ops before the branch back, C++
// code in the tail behind that branch (a load off I/O), a load off I/O or one
// stepping across a page before the branch back (no joined step there), and
// a store onto code on the loop's page every trip it swaps. Every budget ends
// on another op; the run loop's counters run out on either step with the
// watched head at the start, at the tail or elsewhere (the outer loop); and
// the state, the counts and the cycles skipped (the idle end shows where the
// counters stood) agree with the blocks' at each.
TEST(TranslateBlocks, APartitionLoopsStepsThroughItsTailAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000, swapped = 0x8C101800, out = 0x8C104000;
  constexpr uint32_t io = TranslateBoard::io_base + 0x80;
  struct Case {
    const char* name;
    bool bt_s;                     // BT/S into the tail, else BT
    bool bf_s;                     // BF/S back (ADD #1,R11 in its slot), else BF
    std::vector<uint16_t> before;  // the tail's ops before DT
    uint32_t r7;                   // what the tail's loads read
    bool code_store;               // MOV.W R13,@R14 onto the first op, unchanged
    bool joined;
  };
  const Case cases[] = {
      {"BT/S in, BF back", true, false, {}, out + 0x100, false, true},
      {"BF/S back, C++ code behind it", true, true, {0x7B01}, io, false, true},
      {"BT in, two ops before the branch back", false, false, {0x7B01, 0x2B5A}, out + 0x100, false, true},
      {"a load off I/O before the branch back", true, false, {0x6B72}, io, false, false},
      {"a load across a page before the branch back", true, false, {0x6B76}, out + 0xFC0, false, false},
      {"a store onto code as it swaps", true, false, {}, out + 0x100, true, true},
  };
  // Every budget through the first trips, then on through the rest.
  std::vector<int> budgets;
  for (int budget = 1; budget < 1500; budget++) budgets.push_back(budget);
  for (int budget = 1500; budget < 64000; budget += 241) budgets.push_back(budget);
  budgets.push_back(200000);
  for (const Case& c : cases)
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(apart ? "walking another array than it swaps" : "swapping the array it walks");
    // O: MOV #6,R1; SHLL8 R1; MOV R10,R2; MOV #0,R12; L: MOV.L @R2+,R5;
    // CMP/GE R3,R5; BT/S T; MOV R12,R6 (BT T; MOV R12,R6); SHLL2 R6; ADD
    // R9,R6; MOV R2,R4; MOV.L @R6,R0; ADD #-64,R4; ADD #1,R12; MOV.L
    // R0,@(60,R4); MOV.L R5,@R6; (MOV.W R13,@R14); T: the ops before; DT R1;
    // BF L (BF/S L; ADD #1,R11); MOV R12,R1; MOV.L @R7,R11; MOV.L R11,@R8; ADD
    // #4,R8; MOV #12,R0; SHLL8 R0; D: NOP; DT R0; BF D (longer than any
    // countdown: the watched head moves there); DT R15; BF O; BRA to the idle
    // end; NOP. 1536 trips of the partition, longer than any countdown too.
    constexpr uint32_t l = 4;
    std::vector<uint16_t> w = {0xE106, 0x4118, 0x62A3, 0xEC00, 0x6526, 0x3533, 0,      0x66C3,
                               0x4608, 0x369C, 0x6423, 0x6062, 0x74C0, 0x7C01, 0x140F, 0x2652};
    if (c.code_store) w.push_back(0x2ED1);
    const uint32_t tail = uint32_t(w.size());
    w[l + 2] = uint16_t((c.bt_s ? 0x8D00 : 0x8900) | ((tail - (l + 2) - 2) & 0xFF));
    w.insert(w.end(), c.before.begin(), c.before.end());
    w.push_back(0x4110);
    const uint32_t back = uint32_t(w.size());
    w.push_back(uint16_t((c.bf_s ? 0x8F00 : 0x8B00) | ((l - back - 2) & 0xFF)));
    if (c.bf_s) w.push_back(0x7B01);
    w.insert(w.end(), {0x61C3, 0x6B72, 0x28B2, 0x7804, 0xE00C, 0x4018, 0x0009, 0x4010, 0x8BFC, 0x4F10});
    w.push_back(uint16_t(0x8B00 | ((0 - uint32_t(w.size()) - 2) & 0xFF)));
    w.insert(w.end(), {0xA000, 0x0009});
    const std::vector<uint16_t> code = with_idle(w);
    Both both;
    both.load(code_at, code);
    for (const int budget : budgets) {
      ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(
          both, budget, budget + 1,
          [&](TranslateBoard& b) {
            uint32_t x = 0x2545F491;
            for (uint32_t i = 0; i < 0x3000; i += 4) {
              x = x * 1664525u + 1013904223u;
              b.put32(data + i, x);
            }
            for (uint32_t i = 0; i < 0x2000; i += 4) b.put32(out + i, i);
            b.cpu->reg.r[3] = 0;
            b.cpu->reg.r[7] = c.r7;
            b.cpu->reg.r[8] = out;
            b.cpu->reg.r[9] = swapped;
            b.cpu->reg.r[10] = apart ? data : swapped;
            b.cpu->reg.r[13] = 0xE106;
            b.cpu->reg.r[14] = code_at;
            b.cpu->reg.r[15] = 2;
          },
          &code));
      ASSERT_EQ(both.translated.cpu->instructions_run, both.interpreted.cpu->instructions_run) << "budget " << budget;
      ASSERT_EQ(both.translated.cpu->cycles_skipped, both.interpreted.cpu->cycles_skipped) << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.r[8], out + 4 * 2) << "the partition ran twice";
    EXPECT_GT(both.translated.cpu->cycles_skipped, 0u) << "the idle end was skipped";
    EXPECT_EQ(both.translated.cpu->translator->steps_joined > 0, c.joined);
  }
}

// A quicksort's partition loop (as quicksort_signed in bench/sh4 compiles)
// whose swap loads and stores through R12 * 4 + R9, R12 stepping on the
// trips that swap only, and stores back at the address the trip's first
// load read (through R4, R2 less 64): the first two keep their pages from
// trip to trip as the walking load does, the third follows that load's
// page. Both walks over page edges, the swaps off the end of RAM, on I/O
// and onto the loop's own code page, an index stepping down and one
// stepping on the trips that do not swap as well (no page kept for those).
// Every budget ends on another op, and the state, the counts and the cycles
// skipped agree with the blocks' at each.
TEST(TranslateBlocks, AccessesOffSteppingSumsKeepingTheirPagesAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  struct Case {
    const char* name;
    uint32_t walk, swap;  // R2, R9
    bool down;            // ADD #-1,R12
    bool both_ways;       // R12 stepped before the test
    bool stepped;         // the swap's two keep their pages
  };
  const Case cases[] = {
      {"over page edges", data + 0xFE0, data + 0x1FE0, false, false, true},
      {"off the end of RAM", data + 0xFE0, 0x8C3FFFE0, false, false, true},
      {"on I/O", data + 0xFE0, TranslateBoard::io_base + 0x40, false, false, true},
      {"onto the loop's own page", code_at + 0x80, code_at + 0x200, false, false, true},
      {"an index stepping down", data + 0xFE0, data + 0x2010, true, false, false},
      {"an index stepping on every trip", data + 0xFE0, data + 0x1FE0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // L: MOV.L @R2+,R5; CMP/GE R3,R5; BT/S T; MOV R12,R6; SHLL2 R6; ADD R9,R6;
    // MOV R2,R4; MOV.L @R6,R0; ADD #-64,R4; ADD #1,R12; MOV.L R0,@(60,R4);
    // MOV.L R5,@R6; T: DT R1; BF L (ADD #1,R12 moved up behind the first
    // load for both_ways).
    std::vector<uint16_t> w = {0x6526, 0x3533, 0x8D08, 0x66C3, 0x4608, 0x369C, 0x6423,
                               0x6062, 0x74C0, 0x7C01, 0x140F, 0x2652, 0x4110, 0x8BF1};
    if (c.down) w[9] = 0x7CFF;
    if (c.both_ways) {
      w.erase(w.begin() + 9);
      w.insert(w.begin() + 1, 0x7C01);
      w[3] = 0x8D07;
    }
    const std::vector<uint16_t> code = with_idle(w);
    Both both;
    both.load(code_at, code);
    std::vector<int> budgets;
    for (int budget = 1; budget < 700; budget++) budgets.push_back(budget);
    for (const int budget : {1000, 5000}) budgets.push_back(budget);
    for (const int budget : budgets) {
      ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(
          both, budget, budget + 1,
          [&](TranslateBoard& b) {
            uint32_t x = 0x2545F491;
            for (uint32_t i = 0; i < 0x100; i += 4) {
              x = x * 1664525u + 1013904223u;
              if (b.host(c.walk - 0x20 + i, 4)) b.put32(c.walk - 0x20 + i, x);
              if (b.host(c.swap - 0x40 + i, 4)) b.put32(c.swap - 0x40 + i, ~x);
            }
            b.cpu->reg.r[1] = 48;
            b.cpu->reg.r[2] = c.walk;
            b.cpu->reg.r[3] = 0;
            b.cpu->reg.r[9] = c.swap - 0x100;
            b.cpu->reg.r[12] = 0x40;
          },
          &code));
      ASSERT_EQ(both.translated.cpu->instructions_run, both.interpreted.cpu->instructions_run) << "budget " << budget;
      ASSERT_EQ(both.translated.cpu->cycles_skipped, both.interpreted.cpu->cycles_skipped) << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.r[1], 0u) << "the loop ran to its end";
    const Sh4Translator& t = *both.translated.cpu->translator;
    EXPECT_EQ(t.stepped_sites_written > 0, c.stepped);
    EXPECT_GT(t.followers_written, 0u);
  }
}

// The partition loop entered again and again from an outer loop that
// moves both its arrays from one mirror of RAM to the other (P1 and P2,
// whose pages have other biased entries) and back: each entry finds pages
// of another entry than the trips kept last, which the first trip's checks
// then keep in their place. Every budget ends on another op, and the state
// and the counts agree with the blocks' at each.
TEST(TranslateBlocks, KeptPagesOfAnotherMirrorOnEachEntryAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  // O: MOV R10,R2; MOV R11,R9; MOV #12,R1; MOV #0,R12; L: the partition loop
  // (as above); XOR R13,R10; XOR R13,R11; DT R15; BF O.
  const std::vector<uint16_t> code =
      with_idle({0x62A3, 0x69B3, 0xE10C, 0xEC00, 0x6526, 0x3533, 0x8D08, 0x66C3, 0x4608, 0x369C, 0x6423,
                 0x6062, 0x74C0, 0x7C01, 0x140F, 0x2652, 0x4110, 0x8BF1, 0x2ADA, 0x2BDA, 0x4F10, 0x8BE9});
  Both both;
  both.load(code_at, code);
  ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 800, [&](TranslateBoard& b) {
    uint32_t x = 0x2545F491;
    for (uint32_t i = 0; i < 0x100; i += 4) {
      x = x * 1664525u + 1013904223u;
      b.put32(data + 0xFC0 + i, x);
      b.put32(data + 0x1FC0 + i, ~x);
    }
    b.cpu->reg.r[3] = 0;
    b.cpu->reg.r[10] = data + 0xFE0;
    b.cpu->reg.r[11] = data + 0x1FF0;
    b.cpu->reg.r[13] = 0x20000000;
    b.cpu->reg.r[15] = 4;
  }));
  EXPECT_EQ(both.translated.cpu->reg.r[15], 0u) << "the outer loop ran to its end";
  const Sh4Translator& t = *both.translated.cpu->translator;
  EXPECT_GT(t.stepped_sites_written, 0u);
  EXPECT_GT(t.followers_written, 0u);
}

// A compare's T set behind its branch's jump, on both ways: a self-loop
// holding T (MOVT at its start) whose compare goes out by BT, BF, BT/S or
// BF/S to a block that reads T first, the way not taken reading it too.
// Every budget ends on another op, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, ComparesSettingTBehindTheirBranchesAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  const uint16_t compares[] = {0x3533, 0x3530, 0x2538, 0x3536};  // CMP/GE, CMP/EQ, TST, CMP/HI R3,R5
  const uint16_t branches[] = {0x8900, 0x8B00, 0x8D00, 0x8F00};  // BT, BF, BT/S, BF/S
  for (const uint16_t compare : compares)
    for (const uint16_t branch : branches) {
      SCOPED_TRACE(testing::Message() << std::hex << compare << " " << branch);
      const bool delayed = branch >= 0x8D00;
      // MOV #16,R1; L: MOVT R7; MOV.L @R2+,R5; the compare; the branch to X
      // (ADD #1,R4 in a slot); MOVT R6; ADD R6,R8; DT R1; BF L; BRA E; NOP;
      // X: MOVT R9; ADD R9,R10; DT R1; BF L; E: the idle end.
      std::vector<uint16_t> w = {0xE110, 0x0729, 0x6526, compare, branch};
      const uint32_t at = 4;
      if (delayed) w.push_back(0x7401);
      w.insert(w.end(), {0x0629, 0x386C, 0x4110});
      w.push_back(uint16_t(0x8B00 | ((1 - uint32_t(w.size()) - 2) & 0xFF)));
      const uint32_t bra = uint32_t(w.size());
      w.insert(w.end(), {0xA000, 0x0009});
      const uint32_t x = uint32_t(w.size());
      w[at] = uint16_t(branch | ((x - at - 2) & 0xFF));
      w.insert(w.end(), {0x0929, 0x3A9C, 0x4110});
      w.push_back(uint16_t(0x8B00 | ((1 - uint32_t(w.size()) - 2) & 0xFF)));
      w[bra] = uint16_t(0xA000 | ((uint32_t(w.size()) - bra - 2) & 0xFFF));
      const std::vector<uint16_t> code = with_idle(w);
      Both both;
      both.load(code_at, code);
      ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, 1, 200, [&](TranslateBoard& b) {
        uint32_t v = 0x2545F491;
        for (uint32_t i = 0; i < 0x40; i += 4) {
          v = v * 1664525u + 1013904223u;
          b.put32(data + i, i == 8 || i == 12 ? 0x5A5A : v);
        }
        b.cpu->reg.r[2] = data;
        b.cpu->reg.r[3] = 0x5A5A;
      }));
      EXPECT_EQ(both.translated.cpu->reg.r[1], 0u) << "the loop ran to its end";
      EXPECT_GT(both.translated.cpu->translator->t_sets_moved, 0u);
    }
}

// Byte loops as gcc makes memcpy, memset and memcmp, each 2000 trips: longer
// than the countdown to the loop check, so the check runs mid-loop and the
// loop's head is then watched (its back-off counting instead), and a budget
// ends on every op of the first trips and on many later ones. Two copy from
// I/O (a slow path every trip, one with bus waits charged there), one calls
// a handler every trip (C++ code between the counters' loads), two hold
// more registers (six words and the counters fill the host's caching
// registers; seven leave no room for the counters). Behind a delay loop,
// the loop check watches that loop first and the byte loop steps the
// countdown until it runs out there. The state, the counts, the cycles
// skipped and the loop check's counters agree with the blocks' at each
// budget.
TEST(TranslateBlocks, LongByteLoopsRunningTheirCountersOutAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000, from = data + 0xF80, to = data + 0x3F80;
  constexpr uint32_t trips = 2000;
  struct Case {
    const char* name;
    std::vector<uint16_t> words;
    uint32_t source;  // R5
    bool waits = false;  // the I/O area's bus waits charged (in C++ code, mid-trip)
    bool held = true;    // cycles_left and the loop counter held in host registers
  };
  const Case cases[] = {
      // L: MOV.B @R5+,R2; DT R1; MOV.B R2,@R0; BF/S L; ADD #1,R0
      {"copy", {0x6254, 0x4110, 0x2020, 0x8FFB, 0x7001}, from},
      // L: MOV.B R2,@R0; DT R1; BF/S L; ADD #1,R0
      {"fill", {0x2020, 0x4110, 0x8FFC, 0x7001}, from},
      // L: MOV.B @R5+,R2; MOV.B @R0+,R3; CMP/EQ R3,R2; BF M; DT R1; BF L; M:
      {"compare", {0x6254, 0x6304, 0x3230, 0x8B01, 0x4110, 0x8BF9}, from},
      // L: MOV.B @R5,R2; DT R1; MOV.B R2,@R0; BF/S L; ADD #1,R0
      {"copy from I/O", {0x6250, 0x4110, 0x2020, 0x8FFB, 0x7001}, TranslateBoard::io_base + 0x40},
      {"copy from I/O with bus waits", {0x6250, 0x4110, 0x2020, 0x8FFB, 0x7001}, TranslateBoard::io_base + 0x40, true},
      // L: MOV.B @R5+,R2; STC SR,R4; DT R1; MOV.B R2,@R0; BF/S L; ADD #1,R0
      // (a handler call every trip: the counters loaded again behind it)
      {"copy calling a handler", {0x6254, 0x0402, 0x4110, 0x2020, 0x8FFA, 0x7001}, from},
      // L: MOV.B @R5+,R2; ADD R2,R3; DT R1; MOV.B R2,@R0; BF/S L; ADD #1,R0
      // (six words held: the counters take the last two caching registers)
      {"copy adding up", {0x6254, 0x332C, 0x4110, 0x2020, 0x8FFA, 0x7001}, from},
      // L: MOV.B @R5+,R2; ADD R2,R3; XOR R2,R4; DT R1; MOV.B R2,@R0; BF/S L; ADD #1,R0
      // (seven: no room for the counters, which stay in memory)
      {"copy adding and mixing", {0x6254, 0x332C, 0x242A, 0x4110, 0x2020, 0x8FF9, 0x7001}, from, false, false},
  };
  std::vector<int> budgets;
  for (int budget = 1; budget < 1200; budget++) budgets.push_back(budget);
  for (int budget = 1200; budget < 13000; budget += 97) budgets.push_back(budget);
  budgets.push_back(100000);
  for (const Case& c : cases)
  for (const bool delay : {false, true}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(delay ? "behind a delay loop, watched first" : "watched from the start");
    // MOV #12,R3; SHLL8 R3; D: DT R3; BF D
    std::vector<uint16_t> words;
    if (delay) words = {0xE30C, 0x4318, 0x4310, 0x8BFD};
    words.insert(words.end(), c.words.begin(), c.words.end());
    Both both;
    both.load(code_at, with_idle(words));
    for (const int budget : budgets) {
      ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, budget, budget + 1, [&](TranslateBoard& b) {
        for (uint32_t i = 0; i < trips; i += 4) {
          b.put32(from + i, 0x01020304u * (i + 1));
          b.put32(to + i, i == trips - 8 ? 0 : 0x01020304u * (i + 1));
        }
        b.cpu->reg.r[0] = to;
        b.cpu->reg.r[1] = trips;
        b.cpu->reg.r[2] = 0x5A;
        b.cpu->reg.r[5] = c.source;
        if (c.waits) {
          b.cpu->write_onchip16(0xFFC00000, 0x0E0A);   // FRQCR
          b.cpu->write_onchip32(0xFF800000, 1u << 17);  // BCR1: MEMMPX
          b.cpu->write_onchip32(0xFF80000C, 3u << 23);  // WCR2: area 5's waits
        }
      }));
      ASSERT_EQ(both.translated.cpu->instructions_run, both.interpreted.cpu->instructions_run) << "budget " << budget;
      ASSERT_EQ(both.translated.cpu->cycles_skipped, both.interpreted.cpu->cycles_skipped) << "budget " << budget;
      // Where the loop check's counters stand, each step having stepped one.
      const Sh4Core &t = *both.translated.cpu, &i = *both.interpreted.cpu;
      ASSERT_EQ(t.check_countdown, i.check_countdown) << "budget " << budget;
      ASSERT_EQ(t.check_interval, i.check_interval) << "budget " << budget;
      ASSERT_EQ(t.backoff_wait, i.backoff_wait) << "budget " << budget;
      ASSERT_EQ(t.backoff_exponent, i.backoff_exponent) << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.pc, code_at + 2 * uint32_t(words.size())) << "the loop ran to its end";
    EXPECT_GT(both.translated.cpu->cycles_skipped, 0u) << "the idle end was skipped";
    EXPECT_EQ(both.translated.cpu->translator->counters_held > 0, c.held) << "the loop held its counters in registers";
  }
}

// A loop longer than a block, as gcc's 64-bit arithmetic makes them: 64 ops
// of carries, products and shifts, then a block of its last ops whose
// branch goes back, run as a copy behind the step into it with the
// registers held. BF or BF/S back; a load and a store off I/O in the first
// block, or a load off I/O in the second (C++ code in either); a store onto
// the second block's first op every trip (its own value: the code stays,
// the blocks are checked again); the second block changed between runs
// (the copy no longer stands for it). 300 trips, longer than the countdown
// to the loop check, which then watches either block's start. Every budget
// through the first trips and many later ones ends on the op the blocks end
// on, with the state, the counts, the cycles skipped and the loop check's
// counters theirs.
TEST(TranslateBlocks, ALoopLongerThanABlockAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000, io = TranslateBoard::io_base + 0x40;
  struct Case {
    const char* name;
    bool bf_s, io_first, io_second, code_store, changed;
  };
  const Case cases[] = {
      {"BF back", false, false, false, false, false},
      {"BF/S back", true, false, false, false, false},
      {"I/O in the first block", false, true, false, false, false},
      {"I/O in the second block", true, false, true, false, false},
      {"a store onto the second block", false, false, false, true, false},
      {"the second block changed between runs", false, false, false, false, true},
  };
  std::vector<int> budgets;
  for (int budget = 1; budget < 1500; budget++) budgets.push_back(budget);
  for (int budget = 1500; budget < 25000; budget += 97) budgets.push_back(budget);
  budgets.push_back(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // L: six rows of CLRT; ADDC R2,R4; ADDC R3,R5; DMULU.L R4,R6; STS
    // MACL,R7; STS MACH,R0; SUBC R0,R3; SHLL R2; ROTCL R3; XOR R7,R2; then
    // MOV.L @R8,R0; ADD R0,R6; MOV.L R6,@(4,R8); ADD #1,R9 (MOV.W R14,@R13
    // onto the next op). The next block: ADD R2,R10 (SUB R2,R10); MOV
    // R5,R11 (MOV.L @R12,R11); DT R1; BF L (BF/S L; ADD #1,R9).
    std::vector<uint16_t> first;
    for (int row = 0; row < 6; row++)
      first.insert(first.end(), {0x0008, 0x342E, 0x353E, 0x3645, 0x071A, 0x000A, 0x330A, 0x4200, 0x4324, 0x227A});
    first.insert(first.end(), {0x6082, 0x360C, 0x1861, uint16_t(c.code_store ? 0x2DE1 : 0x7901)});
    ASSERT_EQ(first.size(), 64u);
    auto code_with = [&](uint16_t add) {
      std::vector<uint16_t> w = first;
      w.insert(w.end(), {add, uint16_t(c.io_second ? 0x6BC2 : 0x6B53), 0x4110});
      const uint32_t back = uint32_t(w.size());
      w.push_back(uint16_t((c.bf_s ? 0x8F00 : 0x8B00) | ((0 - back - 2) & 0xFF)));
      if (c.bf_s) w.push_back(0x7901);
      return with_idle(w);
    };
    const std::vector<uint16_t> codes[2] = {code_with(0x3A2C), code_with(c.changed ? 0x3A28 : 0x3A2C)};
    Both both;
    both.load(code_at, codes[0]);
    for (const int budget : budgets) {
      ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(
          both, budget, budget + 1,
          [&](TranslateBoard& b) {
            for (uint32_t i = 0; i < 16; i += 4) b.put32(data + i, 0x9E3779B9u * (i + 1));
            const uint32_t r[] = {0, 300, 0x89ABCDEF, 0x01234567, 0xFEDCBA98, 0x76543210, 0x4C957F2D, 0x5851F42D};
            for (int k = 0; k < 8; k++) b.cpu->reg.r[k] = r[k];
            b.cpu->reg.r[8] = c.io_first ? io : data;
            b.cpu->reg.r[12] = io + 0x10;
            b.cpu->reg.r[13] = code_at + 128;
            b.cpu->reg.r[14] = 0x3A2C;
          },
          &codes[budget % 2]));
      ASSERT_EQ(both.translated.cpu->instructions_run, both.interpreted.cpu->instructions_run) << "budget " << budget;
      ASSERT_EQ(both.translated.cpu->cycles_skipped, both.interpreted.cpu->cycles_skipped) << "budget " << budget;
      const Sh4Core &t = *both.translated.cpu, &i = *both.interpreted.cpu;
      ASSERT_EQ(t.check_countdown, i.check_countdown) << "budget " << budget;
      ASSERT_EQ(t.check_interval, i.check_interval) << "budget " << budget;
      ASSERT_EQ(t.backoff_wait, i.backoff_wait) << "budget " << budget;
      ASSERT_EQ(t.backoff_exponent, i.backoff_exponent) << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.r[1], 0u) << "the loop ran to its end";
    EXPECT_GT(both.translated.cpu->cycles_skipped, 0u) << "the idle end was skipped";
    EXPECT_GT(both.translated.cpu->translator->next_blocks_written, 0u);
  }
}


// After RTE the run loop enters a block in its middle if it must, and the
// chain steps behind carry that on: interpreted ops of a block entered in its
// middle step into translated blocks as the interpreter's chain does, not
// back through the run loop, which would check the loop once more and forget
// the RTE. L: 63 NOPs and Z: ADD #1,R9, a whole block. D: DT R1; BT to the
// end; JMP @R5; MOV R6,R5. A: NOP; X: LDC R8,SPC; RTE; NOP. C: JMP @R7; MOV
// R11,R7. R: LDC R10,SPC; RTE; NOP. L, D, A, C (the RTE's target), D, R,
// whose RTE returns to X in A's middle; A's RTE goes on to C, now
// translated, and C to Z, L's last op, entered in its middle too. Every
// budget ends with the state and the loop check's counters the
// interpreter's.
TEST(TranslateBlocks, ChainStepsFromABlockEnteredInItsMiddleAtEveryBudget) {
  std::vector<uint16_t> words(63, 0x0009);
  words.insert(words.end(), {0x7901, 0x4110, 0x890A, 0x452B, 0x6563, 0x0009, 0x484E, 0x002B, 0x0009, 0x472B,
                             0x67B3, 0x4A4E, 0x002B, 0x0009});
  Both both;
  both.load(code_at, with_idle(words));
  for (int budget = 1; budget < 300; budget++) {
    ASSERT_NO_FATAL_FAILURE(expect_same_at_every_budget(both, budget, budget + 1, [&](TranslateBoard& b) {
      Sh4::Registers& r = b.cpu->reg;
      r.r[1] = 3;
      r.r[5] = code_at + 0x88;
      r.r[6] = code_at + 0x94;
      r.r[7] = code_at + 0x80;
      r.r[8] = code_at + 0x90;
      r.r[10] = code_at + 0x8A;
      r.r[11] = code_at + 0x7E;
      r.ssr = r.sr;
    }));
    const Sh4Core &t = *both.translated.cpu, &i = *both.interpreted.cpu;
    ASSERT_EQ(t.instructions_run, i.instructions_run) << "budget " << budget;
    ASSERT_EQ(t.check_countdown, i.check_countdown) << "budget " << budget;
    ASSERT_EQ(t.check_interval, i.check_interval) << "budget " << budget;
    ASSERT_EQ(t.backoff_wait, i.backoff_wait) << "budget " << budget;
    ASSERT_EQ(t.backoff_exponent, i.backoff_exponent) << "budget " << budget;
  }
  EXPECT_EQ(both.translated.cpu->reg.r[9], 2u) << "the program ran to its end";
}

}  // namespace
}  // namespace vesk::test
