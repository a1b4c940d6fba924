// pmx1_speed: emulated MIPS of thread 0 stepped, chained and translated, on a
// random ALU and branch program and on a store loop, in slices of 833 as the
// board runs them, side by side in one run with the translated/step and
// translated/chained ratios; then the host time of a Gaelco board's frame
// with both SH-4s busy (the Gaelco bench's workload) and thread 0 on the ALU
// program, split into master, slave and PMX1, as shares of the 16.8 ms frame,
// PMX1 translation on and off.
//
//   pmx1_speed [FACTOR]
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pmx1/translate.h"
#include "tests/pmx1/pmx1_programs.h"
#ifdef VESK_GAELCO_BUSY
#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"
#endif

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

#ifdef VESK_GAELCO_BUSY
// Host milliseconds a frame of each part, over `frames` frames after 30.
AtvTrack::FrameTimes frame_split(const std::vector<uint32_t>& program, bool translate, int frames) {
  setenv("VESK_PMX1_TRANSLATE", translate ? "1" : "0", 1);
  std::vector<uint8_t> boot = test::file_bytes(VESK_GAELCO_BUSY);
  boot.resize(1024, 0);
  std::unique_ptr<AtvTrack> b = make_gaelco_board(test::atvtrack_game({}, test::fpga_holding(boot, 131072)), "");
  if (!b) std::exit(1);
  std::memcpy(b->vram.data() + code_base, program.data(), 4 * program.size());
  Pmx1Core::State& s = b->pmx.state;
  for (uint32_t i = 0; i < 32; i++) s.registers[0][i] = s.registers[1][i] = i * 0x9E3779B9u;
  for (uint32_t i = 0; i < 4; i++) s.registers[0][24 + i] = i * 7;
  s.registers[0][30] = code_base - 4;
  s.pc[0] = code_base;
  s.stopped[0] = 0;
  for (int i = 0; i < 30; i++) b->run_frame();
  AtvTrack::FrameTimes times;
  b->frame_times = &times;
  for (int i = 0; i < frames; i++) b->run_frame();
  if (s.stopped[0] || !b->slave_released) std::fprintf(stderr, "pmx1_speed: the frame's workload stopped\n");
  for (uint64_t* part : {&times.master, &times.slave, &times.pmx, &times.rest}) *part /= uint64_t(frames);
  return times;
}
#endif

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
#ifdef VESK_GAELCO_BUSY
  const int frames = std::max(10, int(120 * scale));
  const double frame_ms = 1000.0 / 59.3916;
  std::printf("\nGaelco frame, both SH-4s busy, thread 0 on the ALU program (%d frames; ms and share of %.1f ms):\n",
              frames, frame_ms);
  std::printf("%-22s %14s %14s %14s %14s %14s\n", "PMX1", "master", "slave", "PMX1", "rest", "frame");
  for (const bool translate : {true, false}) {
    const AtvTrack::FrameTimes t = frame_split(alu, translate, frames);
    const double total = double(t.master + t.slave + t.pmx + t.rest) / 1e6;
    std::printf("%-22s", translate ? "translated" : "chained");
    for (const uint64_t part : {t.master, t.slave, t.pmx, t.rest})
      std::printf(" %6.2f (%4.1f%%)", double(part) / 1e6, 100.0 * double(part) / 1e6 / frame_ms);
    std::printf(" %6.2f (%4.1f%%)\n", total, 100.0 * total / frame_ms);
  }
#endif
  return 0;
}
