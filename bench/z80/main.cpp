// z80_speed: how fast the Z80 core runs, as emulated MHz and as a multiple
// of the MIE's 16 MHz clock. One function per measurement; all figures come
// from one run.
//
//   z80_speed [KERNEL]
//
// KERNEL is the assembled kernel (default: the build's bench/z80-kernel.bin).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "cpu/z80.h"
#include "io/mie_board.h"

namespace vesk {
namespace {

constexpr double mie_clock_mhz = 16.0;

// Flat RAM; the status port reads "byte waiting" every fourth time.
class BenchBus final : public Z80Bus {
 public:
  uint8_t memory[65536] = {};
  unsigned polls = 0;
  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override { memory[address] = value; }
  uint8_t in(uint16_t) override { return (++polls & 3) == 0 ? 1 : 0; }
  void out(uint16_t, uint8_t) override {}
  uint8_t acknowledge() override { return 0xFF; }
};

struct Figure {
  uint64_t t_states;
  double seconds;
  unsigned passes;  // trips round the kernel's loop (its counter, the last word)
  double mhz() const { return t_states / seconds / 1e6; }
};

// The bare core on the kernel: best of three runs of 10 emulated MIE seconds.
Figure measure_core(const std::vector<uint8_t>& kernel) {
  Figure best{0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto bus = std::make_unique<BenchBus>();
    std::memcpy(bus->memory, kernel.data(), std::min(kernel.size(), sizeof bus->memory));
    uint32_t seed = 12345;
    for (unsigned i = 0; i < 256; ++i) {
      seed = seed * 1103515245 + 12345;
      bus->memory[0x8000 + i] = static_cast<uint8_t>(seed >> 16);
    }
    Z80 z80(bus.get());
    const uint64_t target = 160'000'000;
    uint64_t t = 0;
    auto start = std::chrono::steady_clock::now();
    while (t < target) t += z80.step();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t counter = kernel.size() - 2;
    unsigned passes = bus->memory[counter] | bus->memory[counter + 1] << 8;
    if (best.seconds == 0 || seconds < best.seconds) best = {t, seconds, passes};
  }
  return best;
}

// The MIE as the Hikaru's frame loop runs it (a slice a line: 6305 master
// cycles at 200 MHz, 504 MIE cycles) on a MIE-like program that waits on the
// UART and in delay loops between bursts of work, with the imitated I/O
// board answering its frames: 10 emulated seconds, loop watch on or off.
Figure measure_mie_once(const std::vector<uint8_t>& program, bool turns, uint64_t& skipped) {
  std::vector<uint8_t> ram(32768, 0);
  auto board = std::make_unique<MieBoard>(200000000, program, ram.data(), static_cast<uint32_t>(ram.size()));
  board->imitation = make_jvs_imitation("837-13551", board.get());
  board->jvs_bus.append_device(*board->imitation);
  board->mie.jvs_bus = &board->jvs_bus;
  board->mie.turns = turns;
  const uint64_t target = 160'000'000;
  auto start = std::chrono::steady_clock::now();
  while (board->cycles < target) board->run_master(6305);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  skipped = board->mie.skipped_cycles;
  return {board->cycles, seconds, static_cast<unsigned>(ram[2] | ram[3] << 8)};
}

// Best of three.
Figure measure_mie(const std::vector<uint8_t>& program, bool turns, uint64_t& skipped) {
  Figure best{0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    Figure f = measure_mie_once(program, turns, skipped);
    if (best.seconds == 0 || f.seconds < best.seconds) best = f;
  }
  return best;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : VESK_Z80_KERNEL;
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> kernel((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (kernel.empty()) {
    std::fprintf(stderr, "z80_speed: cannot read %s\n", path);
    return 1;
  }
  vesk::Figure core = vesk::measure_core(kernel);
  std::printf("z80 core, kernel: %.1f emulated MHz = %.1f x the MIE's %.0f MHz (%llu T-states in %.3f s, %u passes)\n",
              core.mhz(), core.mhz() / vesk::mie_clock_mhz, vesk::mie_clock_mhz,
              static_cast<unsigned long long>(core.t_states), core.seconds, core.passes);

  std::ifstream idle_file(VESK_MIE_IDLE, std::ios::binary);
  std::vector<uint8_t> idle((std::istreambuf_iterator<char>(idle_file)), std::istreambuf_iterator<char>());
  if (idle.empty()) {
    std::fprintf(stderr, "z80_speed: cannot read %s\n", VESK_MIE_IDLE);
    return 1;
  }
  for (bool turns : {false, true}) {
    uint64_t skipped = 0;
    vesk::Figure mie = vesk::measure_mie(idle, turns, skipped);
    std::printf("mie, idle program, loop watch %s: %.1f emulated MHz = %.1f x the MIE's %.0f MHz "
                "(%.1f%% of the cycles passed over, %u passes)\n",
                turns ? "on " : "off", mie.mhz(), mie.mhz() / vesk::mie_clock_mhz, vesk::mie_clock_mhz,
                100.0 * static_cast<double>(skipped) / static_cast<double>(mie.t_states), mie.passes);
  }
  return 0;
}
