// Chaining: handlers reach the next op, and blocks the next block, by tail
// calls, so a chain of any length runs in constant stack. Also the rules by
// which the chain step enters the next block or returns.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sh4/sh4_test_util.h"

namespace vesk::test {
namespace {

constexpr uint32_t loop_at = 0x8C002000;
constexpr uint16_t ADD_1_R1 = 0x7101;

// A block that ends by coming back to its own start, placed in the block
// cache as the dispatch would place it.
struct LoopBlock {
  std::unique_ptr<TestBlock> block;
  void enter_cache(Sh4Core& cpu) {
    cpu.block_cache[(loop_at >> 1) & 0xFFFF] = block->block;
    cpu.block_cache[(loop_at >> 1) & 0xFFFF].ops = block->ops.data();
  }
};

LoopBlock make_loop(TestCpu& t, bool through_bra) {
  std::vector<uint16_t> code(64, ADD_1_R1);
  if (through_bra) {
    code[62] = 0xA000 | ((uint32_t(-(62 * 2 + 4)) / 2) & 0xFFF);  // BRA back to the start
  } else {
    code.push_back(0x0009);  // a 65th word the block does not reach
  }
  t.put_code(loop_at, code);
  LoopBlock loop;
  loop.block = build_block(*t.cpu, loop_at, 64);
  if (!through_bra) loop.block->ops[64].imm = loop_at;  // the exit falls through to the start again
  return loop;
}

struct ChainJob {
  Sh4Core* cpu;
  TestBlock* block;
};

void* run_chain(void* arg) {
  auto* job = static_cast<ChainJob*>(arg);
  run_chained(*job->cpu, *job->block);
  return nullptr;
}

// Runs the chain on a thread whose stack holds a few hundred frames at most.
void run_on_small_stack(Sh4Core& cpu, TestBlock& block) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  ChainJob job{&cpu, &block};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_chain, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Sh4Chain, AMillionOpsInConstantStack) {
  for (const bool through_bra : {false, true}) {
    SCOPED_TRACE(through_bra ? "exit after a BRA" : "exit falling through");
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    LoopBlock loop = make_loop(t, through_bra);
    loop.enter_cache(cpu);
    const uint32_t ops_per_block = loop.block->block.op_count;
    const uint32_t blocks = 1000000 / ops_per_block + 1;
    cpu.reg.cycles_left = int32_t(blocks * ops_per_block);
    cpu.check_countdown = 1 << 30;
    cpu.loop_snapshot[16] = 0;  // the loop head watched is elsewhere
    cpu.reg.pc = loop_at;
    run_on_small_stack(cpu, *loop.block);
    const uint32_t adds = through_bra ? 63 : 64;
    EXPECT_EQ(cpu.reg.r[1], blocks * adds);
    EXPECT_GE(uint64_t(blocks) * ops_per_block, 1000000u);
    EXPECT_EQ(cpu.reg.cycles_left, 0);
    EXPECT_EQ(cpu.check_countdown, (1 << 30) - int32_t(blocks - 1));
  }
}

struct ChainCase {
  const char* what;
  std::function<void(Sh4Core&, Sh4Core::Block&)> change;
  bool enters;
};

TEST(Sh4Chain, ChainStepRules) {
  const ChainCase cases[] = {
      {"a current block with cycles and countdown", [](Sh4Core&, Sh4Core::Block&) {}, true},
      {"another start in the slot", [](Sh4Core&, Sh4Core::Block& s) { s.start += 2; }, false},
      {"fewer cycles left than ops", [](Sh4Core& cpu, Sh4Core::Block&) { cpu.reg.cycles_left = 63; }, false},
      {"countdown below 2", [](Sh4Core& cpu, Sh4Core::Block&) { cpu.check_countdown = 1; }, false},
      {"the loop head without back-off", [](Sh4Core& cpu, Sh4Core::Block&) { cpu.loop_snapshot[16] = loop_at; }, false},
      {"the loop head with back-off",
       [](Sh4Core& cpu, Sh4Core::Block&) {
         cpu.loop_snapshot[16] = loop_at;
         cpu.backoff_wait = 1;
       },
       true},
      {"an old stamp, code unchanged", [](Sh4Core&, Sh4Core::Block& s) { s.generation = 0; }, true},
      {"an old stamp, code changed",
       [](Sh4Core&, Sh4Core::Block& s) {
         s.generation = 0;
         const_cast<uint16_t*>(s.code)[5] = 0x7102;
       },
       false},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestCpu t;
    Sh4Core& cpu = *t.cpu;
    LoopBlock loop = make_loop(t, false);
    loop.enter_cache(cpu);
    Sh4Core::Block& slot = cpu.block_cache[(loop_at >> 1) & 0xFFFF];
    cpu.reg.cycles_left = 128;
    cpu.check_countdown = 2;
    c.change(cpu, slot);
    const int32_t cycles = cpu.reg.cycles_left;
    cpu.set_current_block(&slot);
    cpu.reg.pc = loop_at;
    cpu.reg.cycles_left = cycles;
    // Run the exit op alone: it sets PC to the start and chains.
    loop.block->ops[64].handler(cpu, &loop.block->ops[64]);
    EXPECT_EQ(cpu.reg.r[1], c.enters ? 64u : 0u);
    EXPECT_EQ(cpu.reg.cycles_left, c.enters ? cycles - 64 : cycles);
    if (c.enters) {
      EXPECT_EQ(slot.generation, cpu.reg.generation);
      EXPECT_EQ(cpu.current_block(), &slot);
    }
  }
}

TEST(Sh4Chain, JumpToAddressOneNeverEntersAnEmptySlot) {
  // JSR @R2 with R2 = 1 (JSR makes no odd test): the empty cache slot 0 has
  // start 1 and must not be entered.
  TestCpu t;
  t.put_code(0x8C001000, {0x420B, 0x7101});
  t.cpu->reg.r[2] = 1;
  t.cpu->reg.cycles_left = 100;
  t.cpu->check_countdown = 100;
  auto block = build_block(*t.cpu, 0x8C001000, 64);
  run_chained(*t.cpu, *block);
  EXPECT_EQ(t.cpu->reg.pc, 1u);
  EXPECT_EQ(t.cpu->reg.r[1], 1u);
}

// Every chained handler, and every function a chain passes through, must go
// on by a jump: an indirect call in one of them would grow the stack by a
// frame per op. Checked on the library as built.
TEST(Sh4Chain, ChainedCodeHasNoIndirectCalls) {
  const std::string library = std::string(VESK_BINARY_DIR) + "/sh4/libvesk_sh4.a";
  const std::string command = "objdump -d --no-show-raw-insn -C " + library + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string function;
  bool in_chain = false;
  int functions = 0;
  std::vector<std::string> offenders;
  char line[4096];
  // Function headers read "0000000000000000 <name>:", indirect calls "call   *...".
  auto indirect_call = [](const std::string& text) {
    const size_t at = text.find("\tcall");
    if (at == std::string::npos) return false;
    const size_t operand = text.find_first_not_of(' ', at + 5);
    return operand != std::string::npos && text[operand] == '*';
  };
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t open = text.find(" <");
    if (open != std::string::npos && text.size() > 2 && text.compare(text.size() - 2, 2, ">:") == 0 &&
        text.find_first_not_of("0123456789abcdef") == open) {
      function = text.substr(open + 2, text.size() - open - 4);
      // Any instantiation for the chained form, the cold twins with more arguments included.
      in_chain = function.find("vesk::sh4::Chained>") != std::string::npos ||
                 function.find("vesk::sh4::Chained,") != std::string::npos ||
                 function.find("chain_to_pc") != std::string::npos ||
                 function.find("revalidate_block") != std::string::npos;
      functions += in_chain;
      continue;
    }
    if (in_chain && indirect_call(text)) offenders.push_back(function + ": " + text);
  }
  pclose(pipe);
  EXPECT_GE(functions, 100) << "the handlers were not found in " << library;
  for (const std::string& o : offenders) ADD_FAILURE() << o;
}

}  // namespace
}  // namespace vesk::test
