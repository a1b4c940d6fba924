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
  return 0;
}
