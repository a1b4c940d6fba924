// Code the hardware would not run ends the process with the CPU's fatal line.
#include <gtest/gtest.h>

#include "sh4/sh4_test_util.h"

namespace vesk::test {
namespace {

// Runs short programs that the core refuses and matches the fatal line printed as the process
// ends. run_code places the words at code_at, builds one block that stops right behind them and
// runs it in the form given by the test parameter, so both forms must report the same text. The
// line gives the CPU state, then the reason with an instruction address in brackets.
constexpr uint32_t code_at = 0x8C001000;
constexpr uint16_t ADD_1_R3 = 0x7301;

void run_code(TestCpu& t, const std::vector<uint16_t>& code, Form form) {
  t.put_code(code_at, code);
  t.cpu->reg.pc = code_at;
  t.cpu->reg.cycles_left = 100;
  auto block = build_block(*t.cpu, code_at, 64, code_at + 2 * uint32_t(code.size()));
  if (form == Form::returning) run_returning(*t.cpu, *block);
  else run_chained(*t.cpu, *block);
}

class Sh4OpsDeath : public testing::TestWithParam<Form> {};

TEST_P(Sh4OpsDeath, InvalidInstruction) {
  TestCpu t;
  EXPECT_DEATH(run_code(t, {ADD_1_R3, 0xFFFF}, GetParam()),
               "^FATAL: sh4 M pc 8C001002 pr 00000000 sr 700000F0: invalid instruction \\(8C001002\\)\n");
}

TEST_P(Sh4OpsDeath, ForbiddenDelaySlots) {
  // BRA with MOV.L @(disp,PC) in its slot, and with BT in its slot.
  for (const uint16_t slot : {uint16_t(0xD101), uint16_t(0x8901)}) {
    TestCpu t;
    // The message names the branch at 8C001002, the second word, and not its slot at 8C001004.
    EXPECT_DEATH(run_code(t, {ADD_1_R3, 0xA010, slot, ADD_1_R3}, GetParam()),
                 "pc 8C001002 .*: instruction not allowed in a delay slot \\(8C001002\\)");
  }
}

TEST_P(Sh4OpsDeath, ConditionalSlotIsCheckedOnlyWhenTaken) {
  const std::vector<uint16_t> code = {0x8D10 /* BT/S */, 0xC701 /* MOVA */, ADD_1_R3};
  {
    TestCpu t;
    t.cpu->reg.t = 0;
    run_code(t, code, GetParam());
    EXPECT_EQ(t.cpu->reg.r[3], 1u);
    // When not taken, the slot runs as an ordinary MOVA at code_at + 2: 8C001002 + 4 + 4 with the
    // low two bits cleared is 8C001008.
    EXPECT_EQ(t.cpu->reg.r[0], (code_at + 2 + 4 + 4) & ~3u);
  }
  TestCpu t;
  t.cpu->reg.t = 1;
  EXPECT_DEATH(run_code(t, code, GetParam()), "instruction not allowed in a delay slot \\(8C001000\\)");
}

TEST_P(Sh4OpsDeath, OddJumpIsTestedBeforeTheSlot) {
  TestCpu t;
  t.cpu->reg.r[2] = 0x8C003001;
  // 0xD101 is itself forbidden in a slot, so getting the JMP message shows which test comes first.
  EXPECT_DEATH(run_code(t, {0x422B /* JMP @R2 */, 0xD101}, GetParam()),
               "pc 8C001000 .*: JMP to an odd address \\(8C001000\\)");
}

TEST_P(Sh4OpsDeath, MacLWithS) {
  TestCpu t;
  t.cpu->reg.r[1] = 0x8C008000;
  t.cpu->reg.sr |= sh4::sr_s;
  EXPECT_DEATH(run_code(t, {ADD_1_R3, ADD_1_R3, 0x011F}, GetParam()),
               "sr 700000F2: MAC.L with S set is not implemented \\(8C001004\\)");
}

TEST_P(Sh4OpsDeath, AFaultInADelaySlotKeepsTheBranchTarget) {
  TestCpu t;
  // The branch has already set pc to 8C001000 + 4 + 2 * 0x10 = 8C001024, so the fault is reported
  // there and not at the slot's 8C001002.
  EXPECT_DEATH(run_code(t, {0xA010, 0xFFFF}, GetParam()), "pc 8C001024 .*: invalid instruction \\(8C001024\\)");
}

INSTANTIATE_TEST_SUITE_P(BothForms, Sh4OpsDeath, testing::Values(Form::chained, Form::returning),
                         [](const testing::TestParamInfo<Form>& info) {
                           return info.param == Form::chained ? "chained" : "returning";
                         });

}  // namespace
}  // namespace vesk::test
