// The loop analysis's table against the SH-4 programming manual's operands:
// for each instruction it knows, what it reads, writes and loads, whether it
// touches memory and how it branches, and its class. The instruction words
// come from binutils' assembler (loops/table.s), one per row in this order.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "sh4/loops.h"

namespace vesk {
namespace {

using namespace sh4;

// Reads the whole binary file and pairs its bytes into 16-bit words, so that word i belongs to row
// i of the tables below. If the file can't be opened the byte vector is empty and so is the
// result; the size checks at the start of the tests turn that into a failure. An odd last byte is
// dropped by the division.
std::vector<uint16_t> table_words() {
  std::ifstream in(std::string(SH4_LOOP_PROGRAMS) + "/table.bin", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint16_t> words(bytes.size() / 2);
  // The low byte comes first: bytes 8C 33 give 0x338C. Each char goes through uint8_t because a
  // signed char of 0x8C would widen to 0xFFFFFF8C, and the OR would then overwrite the high byte
  // with ones.
  for (size_t i = 0; i < words.size(); i++)
    words[i] = uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return words;
}

// Short names so that a row reads as a list of effects. The descriptors are compared whole, so a
// surplus bit fails a row just as a missing one does. A load flag stands beside the write flag of
// the same register: a pointer changed by @Rm+ has its write flag without a load flag.
constexpr uint32_t RN = d_reads_rn, WN = d_writes_rn, RM = d_reads_rm, WM = d_writes_rm, R0 = d_reads_r0,
                   W0 = d_writes_r0, RT = d_reads_t, WT = d_writes_t, RPR = d_reads_pr, WPR = d_writes_pr,
                   RFPUL = d_reads_fpul, WFPUL = d_writes_fpul, RFN = d_reads_frn, WFN = d_writes_frn,
                   RFM = d_reads_frm, MEM = d_memory, LN = d_loads_rn, LPR = d_loads_pr, LFN = d_loads_frn,
                   COND = d_conditional, DYN = d_dynamic_target, ON_T = d_taken_on_t, KNOWN = d_known_loops_only;

// The expected table entry of one instruction. The text labels failures and is also the key
// step_of searches by, so it must stay unique. The shift is nonzero only in classes 6 and 7, where
// one class serves the distances 2, 8 and 16.
struct Row {
  const char* text;
  uint32_t descriptor;
  uint8_t op_class;
  uint8_t shift;
};

// Registers by the word's fields: n is bits 8-11, m bits 4-7. LDS.L @Rm+,PR,
// LDS Rm,FPUL, FLDS FRm,FPUL, FTRC FRm,FPUL, JMP and JSR keep their register
// in bits 8-11, so the table names it n.
const Row rows[] = {
    {"MOVT Rn", WN | RT, 0, 0},
    {"MOV #imm,Rn", WN, 0, 0},
    {"MOVA @(disp,PC),R0", W0, 0, 0},
    {"MOV.L @(disp,PC),Rn", WN | MEM | LN, 0, 0},
    {"MOV.W @(disp,PC),Rn", WN | MEM | LN, 0, 0},
    {"MOV.L @Rm,Rn", RM | WN | MEM | LN, 0, 0},
    {"MOV.L @(disp,Rm),Rn", RM | WN | MEM | LN, 0, 0},
    {"MOV.L @(R0,Rm),Rn", R0 | RM | WN | MEM | LN, 0, 0},
    {"MOV.L @Rm+,Rn", RM | WM | WN | MEM | LN, 0, 0},
    {"MOV.L Rm,@-Rn", RN | WN | RM | MEM, 0, 0},
    {"MOV.L Rm,@(R0,Rn)", R0 | RN | RM | MEM, 0, 0},
    {"STS.L PR,@-Rn", RN | WN | RPR | MEM, 0, 0},
    {"LDS.L @Rm+,PR", RN | WN | WPR | MEM | LPR, 0, 0},
    {"AND Rm,Rn", RN | RM | WN, 0, 0},
    {"AND #imm,R0", R0 | W0, 0, 0},
    {"OR Rm,Rn", RN | RM | WN, 0, 0},
    {"OR #imm,R0", R0 | W0, 0, 0},
    {"XOR Rm,Rn", RN | RM | WN, 0, 0},
    {"XOR #imm,R0", R0 | W0, 0, 0},
    {"EXTS.B Rm,Rn", RM | WN, 0, 0},
    {"EXTS.W Rm,Rn", RM | WN, 0, 0},
    {"EXTU.B Rm,Rn", RM | WN, 0, 0},
    {"EXTU.W Rm,Rn", RM | WN, 0, 0},
    {"SHLL Rn", RN | WN | WT, 0, 0},
    {"SHAL Rn", RN | WN | WT, 0, 0},
    {"SHLR Rn", RN | WN | WT, 0, 0},
    {"SHAR Rn", RN | WN | WT, 0, 0},
    {"DT Rn", RN | WN | WT, 0, 0},
    {"SHAD Rm,Rn", RN | RM | WN, 0, 0},
    {"SHLD Rm,Rn", RN | RM | WN, 0, 0},
    {"CMP/EQ Rm,Rn", RN | RM | WT, 0, 0},
    {"CMP/EQ #imm,R0", R0 | WT, 0, 0},
    {"TST Rm,Rn", RN | RM | WT, 0, 0},
    {"TST #imm,R0", R0 | WT, 0, 0},
    {"CLRT", WT, 0, 0},
    {"SETT", WT, 0, 0},
    // The NOP group runs one handler that does nothing, so PREF's address
    // register takes part in nothing.
    {"NOP", 0, 0, 0},
    {"LDTLB", 0, 0, 0},
    {"PREF @Rn", 0, 0, 0},
    {"OCBI @Rn", 0, 0, 0},
    {"OCBP @Rn", 0, 0, 0},
    {"OCBWB @Rn", 0, 0, 0},
    {"BT label", RT | COND | ON_T, 0, 0},
    {"BF label", RT | COND, 0, 0},
    {"BT/S label", RT | COND | ON_T, 0, 0},
    {"BF/S label", RT | COND, 0, 0},
    {"BRA label", 0, 0, 0},
    {"BSR label", WPR, 0, 0},
    {"JMP @Rn", RN | DYN, 0, 0},
    {"JSR @Rn", RN | WPR | DYN, 0, 0},
    {"RTS", RPR | DYN, 0, 0},
    {"FMOV.S @Rm,FRn", RM | WFN | MEM | LFN, 0, 0},
    {"FLDI0 FRn", WFN, 0, 0},
    {"FLDI1 FRn", WFN, 0, 0},
    {"FABS FRn", RFN | WFN, 0, 0},
    {"FCMP/EQ FRm,FRn", RFN | RFM | WT, 0, 0},
    {"MOV Rm,Rn", RM | WN, 1, 0},
    {"LDS Rm,FPUL", RN | WFPUL, 1, 0},
    {"STS FPUL,Rn", RFPUL | WN, 1, 0},
    {"FSTS FPUL,FRn", RFPUL | WFN, 1, 0},
    {"FLDS FRm,FPUL", RFN | WFPUL, 1, 0},
    {"FMOV FRm,FRn", RFM | WFN, 1, 0},
    {"ADD Rm,Rn", RN | RM | WN, 2, 0},
    {"ADD #imm,Rn", RN | WN, 2, 0},
    {"SUB Rm,Rn", RN | RM | WN, 3, 0},
    {"NEG Rm,Rn", RM | WN, 4, 0},
    {"NOT Rm,Rn", RM | WN, 5, 0},
    {"SHLL2 Rn", RN | WN, 6, 2},
    {"SHLL8 Rn", RN | WN, 6, 8},
    {"SHLL16 Rn", RN | WN, 6, 16},
    {"SHLR2 Rn", RN | WN, 7, 2},
    {"SHLR8 Rn", RN | WN, 7, 8},
    {"SHLR16 Rn", RN | WN, 7, 16},
    {"FLOAT FPUL,FRn", RFPUL | WFN, 8, 0},
    {"FTRC FRm,FPUL", RFN | WFPUL, 9, 0},
    {"FMUL FRm,FRn", RFN | RFM | WFN, 10, 0},
    {"FADD FRm,FRn", RFN | RFM | WFN, 11, 0},
    {"FSUB FRm,FRn", RFN | RFM | WFN, 12, 0},
    {"FDIV FRm,FRn", RFN | RFM | WFN, 13, 0},
    {"FNEG FRn", RFN | WFN, 14, 0},
    {"CMP/HI Rm,Rn", RN | RM | WT, 15, 0},
    {"CMP/HS Rm,Rn", RN | RM | WT, 16, 0},
    {"CMP/GT Rm,Rn", RN | RM | WT, 17, 0},
    {"CMP/GE Rm,Rn", RN | RM | WT, 18, 0},
    {"CMP/PZ Rn", RN | WT, 19, 0},
    {"CMP/PL Rn", RN | WT, 20, 0},
    {"FCMP/GT FRm,FRn", RFN | RFM | WT, 21, 0},
    {"MOV.L Rm,@Rn", RN | RM | MEM, 22, 0},
    {"MOV.L Rm,@(disp,Rn)", RN | RM | MEM, 22, 0},
    {"FMOV.S FRm,@Rn", RN | RFM | MEM | KNOWN, 22, 0},
};
// Also the index of the first word behind the rows. Adding or removing a row moves every later
// word, so the assembled table has to change in the same place; the fixed count below makes such
// an edit deliberate.
constexpr size_t row_total = std::size(rows);
static_assert(row_total == 90);

// Behind the rows in table.s.
const char* const outside[] = {
    "BRAF Rn",     "BSRF Rn",      "RTE",           "MOV.B @Rm,Rn",        "MOV.W @Rm,Rn",   "MOV.L @(disp,GBR),R0",
    "MOV.B Rm,@Rn", "MOV.L R0,@(disp,GBR)", "FMOV.S FRm,@-Rn", "FMOV.S @Rm+,FRn", "ADDC Rm,Rn", "MUL.L Rm,Rn",
    "SWAP.W Rm,Rn", "ROTL Rn",      "LDS Rm,PR",     "STS PR,Rn",           "LDC Rm,GBR",     "FSQRT FRn",
    "FMAC FR0,FRm,FRn", "TAS.B @Rn", "SLEEP",
};
// With 90 rows and these 21 instructions, the three same-register words of the last test begin at
// index 111.
constexpr size_t outside_total = std::size(outside);

// The loop table is looked up by handler, so a word has to pass through the core's own decoder
// before its entry can be found.
Sh4::Op op_of(uint16_t word, uint32_t address) {
  Sh4::Op op{};
  Sh4Core::decode_op(word, address, op);
  return op;
}

// Checks both directions: each row must find an entry with exactly its values, and the handler
// counts at the end show that the table has no entry beyond those the rows reached.
TEST(Sh4LoopTable, EachRowHasTheManualsOperandsAndItsClass) {
  const std::vector<uint16_t> words = table_words();
  ASSERT_GE(words.size(), row_total + outside_total + 3);
  std::set<Sh4Core::ChainedHandler> handlers;
  for (size_t i = 0; i < row_total; i++) {
    const Sh4::Op op = op_of(words[i], 0x8C010000 + 2 * uint32_t(i));
    const LoopOpInfo* info = loop_op_entry(op.handler);
    // Fatal, unlike the checks after it, because they dereference the entry.
    ASSERT_NE(info, nullptr) << rows[i].text;
    EXPECT_EQ(info->descriptor, rows[i].descriptor) << rows[i].text;
    EXPECT_EQ(info->op_class, rows[i].op_class) << rows[i].text;
    EXPECT_EQ(info->shift, rows[i].shift) << rows[i].text;
    handlers.insert(op.handler);
  }
  // 90 rows: SHLL and SHAL share a handler, and so does the NOP group of six.
  EXPECT_EQ(handlers.size(), 84u);
  // Each handler collected above has an entry, so equal counts mean that an entry added to the
  // table without a row here fails the test.
  EXPECT_EQ(loop_op_table_size(), 84u);
}

// An instruction without an entry must be refused both by the lookup through its handler and by
// the call that fills a step.
TEST(Sh4LoopTable, OtherInstructionsEndATrial) {
  const std::vector<uint16_t> words = table_words();
  ASSERT_GE(words.size(), row_total + outside_total);
  for (size_t i = 0; i < outside_total; i++) {
    const Sh4::Op op = op_of(words[row_total + i], 0x8C010000);
    Sh4Core::LoopStep step;
    EXPECT_EQ(loop_op_entry(op.handler), nullptr) << outside[i];
    EXPECT_FALSE(loop_op_info(op, step)) << outside[i];
  }
}

// The one is widened before the shift because register numbers go up to 34 (FR15), past the width
// of an int.
uint64_t bit(int r) { return uint64_t(1) << r; }

// The masks a step gets, in loop register numbers: R0-R15, T 16, PR 17,
// FPUL 18, FR0-FR15 19-34.
TEST(Sh4LoopTable, StepMasksNameTheLoopRegisters) {
  const std::vector<uint16_t> words = table_words();
  auto step_of = [&](const char* text) {
    for (size_t i = 0; i < row_total; i++) {
      if (std::string(rows[i].text) != text) continue;
      Sh4Core::LoopStep step;
      // Not an ASSERT: those return without a value, which a lambda returning a step can't do.
      EXPECT_TRUE(loop_op_info(op_of(words[i], 0x8C010000 + 2 * uint32_t(i)), step)) << text;
      return step;
    }
    // A misspelt text ends here as a reported failure, with an empty step for the caller to go on
    // with.
    ADD_FAILURE() << text;
    return Sh4Core::LoopStep{};
  };
  struct Masks {
    const char* text;
    uint64_t reads, writes, loaded;
  };
  // Field n is register 3 and field m register 5. MOV.L @Rm+,Rn thus reads R5 (0x20) and writes R3
  // and R5 (0x28), but only R3 (0x08) counts as loaded, since R5 gets an incremented address.
  // Stores to memory set no write bit.
  const Masks cases[] = {
      {"ADD Rm,Rn", bit(3) | bit(5), bit(3), 0},
      {"MOV.L @Rm+,Rn", bit(5), bit(3) | bit(5), bit(3)},
      {"MOV.L @(R0,Rm),Rn", bit(0) | bit(5), bit(3), bit(3)},
      {"LDS.L @Rm+,PR", bit(3), bit(3) | bit(17), bit(17)},
      {"LDS Rm,FPUL", bit(3), bit(18), 0},
      {"FLOAT FPUL,FRn", bit(18), bit(19 + 3), 0},
      {"FCMP/GT FRm,FRn", bit(19 + 3) | bit(19 + 5), bit(16), 0},
      {"FMOV.S @Rm,FRn", bit(5), bit(19 + 3), bit(19 + 3)},
      {"FMOV.S FRm,@Rn", bit(3) | bit(19 + 5), 0, 0},
      {"BT/S label", bit(16), 0, 0},
      {"JSR @Rn", bit(3), bit(17), 0},
      {"RTS", bit(17), 0, 0},
      {"MOVA @(disp,PC),R0", 0, bit(0), 0},
  };
  for (const Masks& c : cases) {
    const Sh4Core::LoopStep step = step_of(c.text);
    EXPECT_EQ(step.reads_mask, c.reads) << c.text;
    EXPECT_EQ(step.writes_mask, c.writes) << c.text;
    EXPECT_EQ(step.loaded_mask, c.loaded) << c.text;
    EXPECT_FALSE(step.same_operands) << c.text;
    EXPECT_NE(step.returning, nullptr) << c.text;
  }
  const Sh4Core::LoopStep bt_s = step_of("BT/S label");
  EXPECT_TRUE(bt_s.conditional && bt_s.taken_on_t && !bt_s.dynamic_target && !bt_s.memory);
  // This is the one row with the KNOWN flag, so it shows that the flag reaches the step.
  const Sh4Core::LoopStep store = step_of("FMOV.S FRm,@Rn");
  EXPECT_TRUE(store.memory && store.store_only_known);
}

// The flag is about two reads of one register, not about equal register fields: MOV R3,R3 has
// equal fields but reads only its source, so it must stay clear.
TEST(Sh4LoopTable, OneRegisterAsBothOperands) {
  const std::vector<uint16_t> words = table_words();
  const size_t at = row_total + outside_total;
  ASSERT_GE(words.size(), at + 3);
  const bool expected[3] = {true, true, false};  // ADD R3,R3; FMUL FR3,FR3; MOV R3,R3 reads one
  for (size_t i = 0; i < 3; i++) {
    Sh4Core::LoopStep step;
    ASSERT_TRUE(loop_op_info(op_of(words[at + i], 0x8C010000), step));
    EXPECT_EQ(bool(step.same_operands), expected[i]) << i;
  }
}

}  // namespace
}  // namespace vesk
