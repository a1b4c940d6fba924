// pmx1_speed: emulated MIPS of thread 0 stepped, chained and translated, on a
// random ALU and branch program and on a store loop, in slices of 833 as the
// board runs them, side by side in one run with the translated/step and
// translated/chained ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pmx1/translate.h"
#include "tests/pmx1/pmx1_programs.h"

namespace {

using namespace vesk;
using namespace vesk::pmx1_asm;
using namespace vesk::pmx1_test;

// Emulated MIPS over at least `instructions`.
double run(Way way, const std::vector<uint32_t>& program, uint32_t seed, uint64_t instructions) {
  Machine m(way);
  set_up(m, program, seed);
  m.core->state.registers[0][30] = code_base - 4;
  const auto start = std::chrono::steady_clock::now();
  uint64_t done = 0;
  while (done < instructions && !m.core->state.stopped[0]) {
    const uint32_t before = m.core->state.executed;
    m.slice(833);
    done += m.core->state.executed - before;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (m.core->state.stopped[0]) std::fprintf(stderr, "pmx1_speed: thread 0 stopped\n");
  return double(done) / seconds / 1e6;
}

// A store loop of 1,000 stores behind its three compares, run again and again.
std::vector<uint32_t> store_loop_program() {
  std::vector<uint32_t> p = {load_imm(8, data_base, 0, 0, 9), load_imm(20, 997), cmp_imm(20, 0xFFFE, false, 1),
                             cmp_imm(20, 0xFFFF, false, 1), cmp_imm(20, 0), store_loop(1, 8, 9)};
  const uint32_t at = uint32_t(p.size());
  p.push_back(branch(0, -int32_t(at) - 4));
  for (int i = 0; i < 4; i++) p.push_back(nop());
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  const uint64_t fast = uint64_t(50e6 * scale), slow = uint64_t(10e6 * scale);
  Generator gen(7, true);
  const std::vector<uint32_t> alu = gen.program(200);
  struct Program {
    const char* name;
    std::vector<uint32_t> words;
  };
  const Program programs[] = {{"random ALU and branches", alu}, {"store loop", store_loop_program()}};
  std::printf("%-26s %10s %10s %10s %12s %14s\n", "program", "step MIPS", "chained", "translated", "tr./step",
              "tr./chained");
  for (const Program& p : programs) {
    const double step = run(Way::step, p.words, 7, slow);
    const double chained = run(Way::chained, p.words, 7, fast);
    const double translated = run(Way::translated, p.words, 7, fast);
    std::printf("%-26s %10.1f %10.1f %10.1f %12.2f %14.2f\n", p.name, step, chained, translated, translated / step,
                translated / chained);
  }
  return 0;
}
