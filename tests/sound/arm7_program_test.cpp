// Our own ARM7 programs, assembled by arm-none-eabi-gcc, run on the core.
#include <gtest/gtest.h>

#include "sound/arm7_compare_util.h"
#include "sound/arm7_test_util.h"

namespace vesk::test {
namespace {

#ifdef ARM7_PROGRAMS

struct FiqRun {
  uint32_t count = 0, work = 0, fiq_r8 = 0, cpsr = 0;
  uint64_t executed = 0, cycles = 0;
  int frames = 0;
  unsigned raised = 0;
};

// Frames of 512 cycles; the line rises before every fourth frame while it is low.
FiqRun run_fiq_program(bool decoded) {
  Arm7Machine m;
  const std::vector<uint32_t> program = load_image(std::string(ARM7_PROGRAMS) + "/fiq_count.bin");
  EXPECT_FALSE(program.empty());
  m.load(0, program);
  m.core.decoded = decoded;
  m.core.reset();
  FiqRun run;
  // count and work follow the literal pool: find them by the handler's literal.
  for (; run.frames < 400; run.frames++) {
    if (run.frames % 4 == 3 && !m.core.fiq_input && run.raised < 10) {
      m.core.fiq_input = true;
      run.raised++;
    }
    run.cycles += m.core.run(512);
    if (run.raised == 10 && !m.core.fiq_input) break;
  }
  // The handler's literal "=count" is the first word of the pool after "done".
  uint32_t done = 0;
  for (uint32_t a = 0; a < program.size() * 4; a += 4)
    if (m.get32(a) == 0xEAFFFFFE && a > 0x40) {
      done = a;
      break;
    }
  const uint32_t count_address = m.get32(done + 4);
  run.count = m.get32(count_address);
  run.work = m.get32(count_address + 4);
  run.fiq_r8 = m.core.fiq_bank[0];
  run.cpsr = m.core.cpsr;
  run.executed = m.core.executed;
  return run;
}

TEST(Arm7Program, FiqsAreCountedThroughTheCache) {
  const FiqRun cached = run_fiq_program(true);
  EXPECT_EQ(cached.raised, 10u);
  EXPECT_EQ(cached.count, 10u);
  EXPECT_EQ(cached.fiq_r8, 10u);
  EXPECT_GT(cached.work, 100u);            // the main line ran between the FIQs
  EXPECT_EQ(cached.cpsr & 0xFF, 0x9Fu);    // back in SYS mode, FIQ unmasked
  const FiqRun single = run_fiq_program(false);
  EXPECT_EQ(single.count, cached.count);
  EXPECT_EQ(single.work, cached.work);
  EXPECT_EQ(single.executed, cached.executed);
  EXPECT_EQ(single.cycles, cached.cycles);
  EXPECT_EQ(single.frames, cached.frames);
}

#endif

}  // namespace
}  // namespace vesk::test
