// The three interpreter paths (step_uncached with the generic executor,
// step_cached and run_cached with the decoded cache and the table handlers)
// give the same registers, memory, executed counts and cycles at every budget
// boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sound/arm7_compare_util.h"
#include "sound/arm7_test_util.h"

namespace vesk::test {
namespace {

enum class Path { uncached, step_cached, run };

// One budget of the sound board's kind on one path: steps until the budget is
// reached, the last one may run over.
uint32_t run_budget(Arm7& core, Path path, uint32_t budget) {
  switch (path) {
    case Path::uncached: {
      uint32_t cycles = 0;
      while (cycles < budget) cycles += Arm7::Inside(core).step_uncached();
      return cycles;
    }
    case Path::step_cached: {
      uint32_t cycles = 0;
      while (cycles < budget) cycles += Arm7::Inside(core).step_cached();
      return cycles;
    }
    default: return core.run(budget);
  }
}

TEST(Arm7Paths, RandomSequencesAgreeAtEveryBudgetBoundary) {
  const std::vector<Sequence> sequences = make_sequences(99, 120, 24);
  const std::vector<uint8_t> data = make_data(3);
  Arm7Machine machines[3];
  for (size_t i = 0; i < sequences.size(); i++) {
    for (int p = 0; p < 3; p++) start_sequence(machines[p], sequences[i], data);
    // Chunks of 1 to 7 cycles end inside the runs of cached instructions; an
    // FIQ rises on some sequences part-way through.
    uint64_t totals[3] = {};
    const uint32_t chunk = 1 + uint32_t(i % 7);
    for (int turn = 0; turn < 40; turn++) {
      if (i % 5 == 4 && turn == 6)
        for (auto& m : machines) m.core.fiq_input = true;
      Snapshot snaps[3];
      for (int p = 0; p < 3; p++) {
        totals[p] += run_budget(machines[p].core, Path(p), chunk);
        snaps[p] = snapshot(machines[p].core, totals[p]);
      }
      ASSERT_TRUE(snaps[0] == snaps[1]) << "sequence " << i << " turn " << turn << " (step_cached)";
      ASSERT_TRUE(snaps[0] == snaps[2]) << "sequence " << i << " turn " << turn << " (run)";
    }
    ASSERT_TRUE(machines[0].ram == machines[1].ram) << "sequence " << i;
    ASSERT_TRUE(machines[0].ram == machines[2].ram) << "sequence " << i;
  }
}

// A loop whose store rewrites the next instruction on every trip: the new word
// runs the next time its address executes, on every path and every budget.
TEST(Arm7Paths, StoreRewritingTheNextInstruction) {
  const std::vector<uint32_t> program = rewriting_loop();
  for (uint32_t chunk : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 11u, 512u}) {
    Snapshot snaps[3];
    for (int p = 0; p < 3; p++) {
      Arm7Machine m;
      m.load(0x1000, program);
      // The cache has seen the original word before the loop starts.
      m.core.pc = 0x1004;
      Arm7::Inside(m.core).step_cached();
      ASSERT_EQ(m.core.r[0], 1u);
      enter_rewriting_loop(m.core);
      uint64_t total = 0;
      while (total < 200) total += run_budget(m.core, Path(p), chunk);
      EXPECT_EQ(m.core.r[0], 0x202u) << "chunk " << chunk << " path " << p;
      EXPECT_EQ(m.core.pc, 0x1014u);
      snaps[p] = snapshot(m.core, total);
    }
    EXPECT_TRUE(snaps[0] == snaps[1]) << "chunk " << chunk;
    EXPECT_TRUE(snaps[0] == snaps[2]) << "chunk " << chunk;
  }
}

}  // namespace
}  // namespace vesk::test
