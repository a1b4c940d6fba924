// m68000_speed: how fast the 68000 core runs the C kernels (a checksum, a
// sort, a copy), as emulated MHz and as multiples of the network board's
// 10 MHz, with each kernel's host time under qemu-m68k beside it. qemu
// translates and counts no cycles, so it bounds the goal rather than sets
// it. All figures come from one run.
//
//   m68000_speed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu/m68000.h"

namespace vesk {
namespace {

constexpr double board_clock_mhz = 10.0;
constexpr uint32_t load_address = 0x1000;

class BenchBus final : public M68000Bus {
 public:
  std::unique_ptr<uint8_t[]> memory{new uint8_t[1 << 24]()};
  uint16_t read16(uint32_t a, unsigned) override { return static_cast<uint16_t>(memory[a] << 8 | memory[a + 1]); }
  uint8_t read8(uint32_t a, unsigned) override { return memory[a]; }
  void write16(uint32_t a, uint16_t v, unsigned) override {
    memory[a] = static_cast<uint8_t>(v >> 8);
    memory[a + 1] = static_cast<uint8_t>(v);
  }
  void write8(uint32_t a, uint8_t v, unsigned) override { memory[a] = v; }
  int acknowledge(unsigned) override { return -1; }
  void reset_devices() override {}
};

struct Figure {
  uint64_t cycles;
  double seconds;
  uint32_t result;
  double mhz() const { return cycles / seconds / 1e6; }
};

// Best of three runs of the kernel to its STOP.
Figure measure_core(const std::vector<uint8_t>& image, uint32_t kernel) {
  Figure best{0, 0, 0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto bus = std::make_unique<BenchBus>();
    for (size_t i = 0; i < image.size(); ++i) bus->memory[load_address + i] = image[i];
    M68000 cpu(bus.get());
    cpu.SR = 0x2700;
    cpu.D[0] = kernel;
    cpu.jump(load_address);
    auto start = std::chrono::steady_clock::now();
    while (!cpu.stopped && !cpu.halted) cpu.step();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint32_t result = static_cast<uint32_t>(bus->memory[0x800] << 24 | bus->memory[0x801] << 16 |
                                            bus->memory[0x802] << 8 | bus->memory[0x803]);
    if (best.seconds == 0 || seconds < best.seconds) best = {cpu.cycles, seconds, result};
  }
  return best;
}

// Host seconds of the kernel under qemu-m68k (best of three), and its exit
// status (the result's low byte); negative when qemu is not there.
double measure_qemu(uint32_t kernel, int& status) {
#ifdef VESK_QEMU_M68K
  std::string command = std::string(VESK_QEMU_M68K) + " -cpu m68000 " + VESK_M68000_KERNELS_ELF;
  for (uint32_t i = 0; i < kernel; ++i) command += " x";
  double best = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    status = WEXITSTATUS(rc);
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
#else
  (void)kernel;
  status = -1;
  return -1;
#endif
}

int run() {
  std::ifstream in(VESK_M68000_KERNELS_BIN, std::ios::binary);
  std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (image.empty()) {
    std::fprintf(stderr, "m68000_speed: no kernels at %s\n", VESK_M68000_KERNELS_BIN);
    return 1;
  }
  const char* names[] = {"checksum", "sort", "copy"};
  std::printf("%-9s %12s %10s %8s %10s %10s %s\n", "kernel", "cycles", "ours s", "MHz", "x 10 MHz", "qemu s",
              "check");
  for (uint32_t k = 0; k < 3; ++k) {
    Figure f = measure_core(image, k);
    int status = 0;
    double qemu = measure_qemu(k, status);
    bool agrees = status < 0 || static_cast<uint32_t>(status) == (f.result & 0xFF);
    std::printf("%-9s %12llu %10.4f %8.1f %10.1f %10.4f %s\n", names[k], static_cast<unsigned long long>(f.cycles),
                f.seconds, f.mhz(), f.mhz() / board_clock_mhz, qemu, agrees ? "agrees" : "DIFFERS");
  }
  return 0;
}

}  // namespace
}  // namespace vesk

int main() { return vesk::run(); }
