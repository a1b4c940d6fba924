// The decoder: the table's coverage of the 65,536 words, operands by format,
// the shared handlers and the two lookups.
#include <gtest/gtest.h>

#include <set>

#include "sh4/sh4_internal.h"

namespace vesk::sh4 {
namespace {

// Checks the decoder from both ends: the row tables that map a 16-bit word to its handlers, and
// the ops that decode_op builds from them. Row positions tie the tests together, since the chained
// and returning tables are compared index by index and row_of gives that index plus one. The last
// test goes the other way, from a handler pointer back to its returning twin and inline id.
TEST(Sh4Decode, EveryWordMatchesAtMostOneRow) {
  uint32_t decodable = 0;
  for (uint32_t w = 0; w < 65536; w++) {
    int matches = 0, first = -1;
    for (int r = 0; r < row_count; r++) {
      if ((w & sh4_chained_rows[r].mask) == sh4_chained_rows[r].code) {
        if (first < 0) first = r;
        matches++;
      }
    }
    ASSERT_LE(matches, 1) << std::hex << w;
    // With no match first stays -1, so 0 is expected: row_of counts rows from 1 and keeps 0 for
    // undecodable words.
    EXPECT_EQ(row_of(uint16_t(w)), uint32_t(first + 1)) << std::hex << w;
    decodable += matches;
  }
  EXPECT_EQ(decodable, 59017u);
  EXPECT_EQ(65536 - decodable, 6519u);
}

// A row's bare code, with its operand bits zero, is itself a decodable word, so decoding it must
// lead back to the same row's kind and chained handler.
TEST(Sh4Decode, TablesAgreeRowByRow) {
  for (int r = 0; r < row_count; r++) {
    EXPECT_EQ(sh4_chained_rows[r].mask, sh4_returning_rows[r].mask);
    EXPECT_EQ(sh4_chained_rows[r].code, sh4_returning_rows[r].code);
    EXPECT_EQ(sh4_chained_rows[r].format, sh4_returning_rows[r].format);
    EXPECT_EQ(sh4_chained_rows[r].kind, sh4_returning_rows[r].kind);
    EXPECT_EQ(sh4_chained_rows[r].inline_id, sh4_returning_rows[r].inline_id);
    Sh4::Op op;
    EXPECT_EQ(Sh4Core::decode_op(sh4_chained_rows[r].code, 0x8C000000, op), sh4_chained_rows[r].kind) << r;
    EXPECT_EQ(op.handler, sh4_chained_rows[r].handler.chained) << r;
  }
}

TEST(Sh4Decode, InlineIds) {
  std::set<uint32_t> ids;
  int without = 0;
  for (int r = 0; r < row_count; r++) {
    if (sh4_chained_rows[r].inline_id == 0) without++;
    else ids.insert(sh4_chained_rows[r].inline_id);
  }
  EXPECT_EQ(without, 64);
  // 139 distinct ids between 1 and 139 leave no gap; 0 marks a row without one.
  EXPECT_EQ(ids.size(), 139u);
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), 139u);
}

TEST(Sh4Decode, SharedHandlers) {
  std::set<Sh4Core::ChainedHandler> handlers;
  for (int r = 0; r < row_count; r++) handlers.insert(sh4_chained_rows[r].handler.chained);
  // Six rows share the NOP handler (0x0009, 0x0083 and the four words in the loop below), which
  // takes five from the count.
  EXPECT_EQ(handlers.size(), size_t(row_count - 1 - 5)) << "SHAL/SHLL share one, the NOP group another";
  Sh4::Op shll, shal, nop, pref;
  Sh4Core::decode_op(0x4000, 0, shll);
  Sh4Core::decode_op(0x4020, 0, shal);
  EXPECT_EQ(shll.handler, shal.handler);
  Sh4Core::decode_op(0x0009, 0, nop);
  Sh4Core::decode_op(0x0083, 0, pref);
  EXPECT_EQ(pref.handler, nop.handler);
  EXPECT_EQ(pref.n, 0);
  for (uint16_t w : {0x0038, 0x0093, 0x00A3, 0x00B3}) {
    Sh4::Op op;
    Sh4Core::decode_op(w, 0, op);
    EXPECT_EQ(op.handler, nop.handler) << std::hex << w;
  }
}

TEST(Sh4Decode, UndecodableWords) {
  for (uint16_t w : {0x0000, 0xFFFF, 0xF7FD, 0x435E}) {
    Sh4::Op op;
    // A stale value, so that the zero seen below can only come from decode_op.
    op.n = 7;
    EXPECT_EQ(Sh4Core::decode_op(w, 0x8C000000, op), block_end) << std::hex << w;
    EXPECT_EQ(op.handler, &invalid_instruction<Chained>);
    EXPECT_EQ(op.imm, w);
    EXPECT_EQ(op.n, 0) << "the op is zeroed first";
  }
}

// Bit 8 clear selects FSCA and low bits 01 select FTRV. Low bits 11 need the whole nibble: 3 is
// FSCHG, B is FRCHG, 7 matches no row.
TEST(Sh4Decode, TheFxFdFamily) {
  EXPECT_EQ(row_of(0xF0FD), 194u);  // FSCA, row 193
  EXPECT_EQ(row_of(0xF2FD), 194u);
  EXPECT_EQ(row_of(0xF1FD), 195u);  // FTRV
  EXPECT_EQ(row_of(0xF3FD), 179u);  // FSCHG
  EXPECT_EQ(row_of(0xFBFD), 180u);  // FRCHG
  EXPECT_EQ(row_of(0xF7FD), 0u);
  Sh4::Op op;
  Sh4Core::decode_op(0xF0FD, 0, op);
  EXPECT_EQ(op.n, 0);
  Sh4Core::decode_op(0xF2FD, 0, op);
  EXPECT_EQ(op.n, 2);
}

// n and m stay 0 when the format has no such register. imm is the extended and scaled value, or
// the full target address for PC-relative words and branches.
struct OperandCase {
  const char* what;
  uint16_t word;
  uint32_t address;
  uint8_t n, m;
  uint32_t imm;
  uint32_t kind;
};

class Sh4Operands : public testing::TestWithParam<OperandCase> {};

TEST_P(Sh4Operands, Extracted) {
  const OperandCase& c = GetParam();
  Sh4::Op op;
  EXPECT_EQ(Sh4Core::decode_op(c.word, c.address, op), c.kind);
  EXPECT_EQ(op.n, c.n);
  EXPECT_EQ(op.m, c.m);
  EXPECT_EQ(op.imm, c.imm);
  EXPECT_EQ(op.index, 0);
  EXPECT_EQ(op.flags, 0);
}

constexpr uint32_t A = 0x8C000100;

// Longword PC-relative loads and MOVA round the PC down to a multiple of four, word loads do not:
// 0xD0FF gives A + 4 + 1020 at both A and A + 2. Branches count from address + 4, so displacement
// -1 lands on A + 2. The BSR sum 0xFFFFF000 + 4 + 4094 wraps to 2.
INSTANTIATE_TEST_SUITE_P(
    Formats, Sh4Operands,
    testing::Values(
        OperandCase{"0 RTS", 0x000B, A, 0, 0, 0, jump_delayed},
        OperandCase{"1 DT R5", 0x4510, A, 5, 0, 0, plain},
        OperandCase{"2 MOV R3,R7", 0x6733, A, 7, 3, 0, plain},
        OperandCase{"3 MOV #-2,R4", 0xE4FE, A, 4, 0, 0xFFFFFFFE, plain},
        OperandCase{"4 AND #0x80,R0", 0xC980, A, 0, 0, 0x80, plain},
        OperandCase{"5 CMP/EQ #-128,R0", 0x8880, A, 0, 0, 0xFFFFFF80, plain},
        OperandCase{"6 MOV.B R0,@(15,R9)", 0x809F, A, 0, 9, 15, plain},
        OperandCase{"7 MOV.W @(30,R2),R0", 0x852F, A, 0, 2, 30, plain},
        OperandCase{"8 MOV.L R6,@(60,R1)", 0x116F, A, 1, 6, 60, plain},
        OperandCase{"9 MOV.B @(255,GBR),R0", 0xC4FF, A, 0, 0, 255, plain},
        OperandCase{"10 MOV.W R0,@(510,GBR)", 0xC1FF, A, 0, 0, 510, plain},
        OperandCase{"11 MOV.L @(1020,GBR),R0", 0xC6FF, A, 0, 0, 1020, plain},
        OperandCase{"12 MOV.W @(510,PC),R3", 0x93FF, A + 2, 3, 0, A + 2 + 4 + 510, pc_relative},
        OperandCase{"13 MOV.L @(1020,PC),R0, A mod 4 = 2", 0xD0FF, A + 2, 0, 0, A + 2 + 2 + 1020, pc_relative},
        OperandCase{"13 MOV.L @(1020,PC),R0, A mod 4 = 0", 0xD0FF, A, 0, 0, A + 4 + 1020, pc_relative},
        OperandCase{"14 MOVA @(4,PC),R0", 0xC701, A + 2, 0, 0, A + 4 + 4, pc_relative},
        OperandCase{"15 BT back 1", 0x89FF, A, 0, 0, A + 2, branch},
        OperandCase{"15 BF/S ahead 127", 0x8F7F, A, 0, 0, A + 4 + 254, branch_delayed},
        OperandCase{"16 BRA -4096", 0xA800, A, 0, 0, A + 4 - 4096, jump_delayed},
        OperandCase{"16 BSR wraps", 0xB7FF, 0xFFFFF000, 0, 0, 2, jump_delayed},
        OperandCase{"17 LDC R3,R5_BANK", 0x43DE, A, 3, 5, 0, plain},
        OperandCase{"18 FIPR FV4,FV12", 0xFDED, A, 12, 4, 0, plain},
        OperandCase{"19 FTRV XMTRX,FV8", 0xF9FD, A, 8, 0, 0, plain},
        OperandCase{"20 FSCA FPUL,DR14", 0xFEFD, A, 14, 0, 0, plain},
        OperandCase{"kind 5 LDC R0,SR", 0x400E, A, 0, 0, 0, block_end},
        OperandCase{"kind 5 TRAPA", 0xC320, A, 0, 0, 0x20, block_end}));

// Rows may share a chained handler, so a lookup by pointer can answer for only one of them: the
// first in table order, which the inner search finds.
TEST(Sh4Decode, Twins) {
  for (int r = 0; r < row_count; r++) {
    int first = r;
    for (int k = 0; k < r; k++)
      if (sh4_chained_rows[k].handler.chained == sh4_chained_rows[r].handler.chained) {
        first = k;
        break;
      }
    EXPECT_EQ(returning_handler_of(sh4_chained_rows[r].handler.chained), sh4_returning_rows[first].handler.returning) << r;
    EXPECT_EQ(inline_id_of(sh4_chained_rows[r].handler.chained), sh4_chained_rows[first].inline_id) << r;
  }
  EXPECT_EQ(returning_handler_of(&invalid_instruction<Chained>), &invalid_instruction<Returning>);
  // The two exits pair with host_ functions, not with a Returning instantiation of their own
  // template.
  EXPECT_EQ(returning_handler_of(&exit_fall_through<Chained>), &host_exit_fall_through);
  EXPECT_EQ(returning_handler_of(&exit_after_branch<Chained>), &host_exit_after_branch);
  EXPECT_EQ(inline_id_of(&invalid_instruction<Chained>), 0u);
  EXPECT_EQ(inline_id_of(&exit_fall_through<Chained>), 0u);
  EXPECT_EQ(inline_id_of(&exit_after_branch<Chained>), 0u);
  Sh4::Op shll;
  Sh4Core::decode_op(0x4000, 0, shll);
  EXPECT_EQ(inline_id_of(shll.handler), 30u);
}

}  // namespace
}  // namespace vesk::sh4
