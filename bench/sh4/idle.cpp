// sh4_idle: what the loop fast-forward saves while a program waits. One
// emulated second (200,000,000 cycles in 60 frames) of a loop that polls TCNT0
// and of a DT/BF delay loop, each with the fast-forward on and off: wall time,
// the share of cycles skipped and the instructions really run. The DT/BF loop
// is skipped by the blocks' fused op in both settings.
//
//   sh4_idle [PROGRAMS]
//
// PROGRAMS is the folder of the assembled loop programs of the tests
// (default: the build's tests/sh4/loops). All figures come from one run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sh4/sh4.h"

namespace vesk {
namespace {

constexpr uint32_t ram_base = 0x0C000000;
constexpr uint32_t ram_size = 1u << 20;
constexpr uint32_t load_at = 0x8C010000;
constexpr uint32_t param_at = load_at + 12;
constexpr uint64_t second = 200000000;

// One SH-4 with RAM and nothing else, stopping at the programs' `done`.
class Board final : public Sh4Bus {
 public:
  explicit Board(bool fast_forward) : onchip(Sh4::onchip_image_size), ram(ram_size) {
    cpu = make_sh4(this, onchip.data(), onchip.size(), true, true, 5);
    for (uint32_t page = 0; page < ram_size / 4096; page++)
      cpu->map_page((ram_base >> 12) + page, ram.data() + page * 4096, ram.data() + page * 4096);
    cpu->fast_forward_on = fast_forward;
    cpu->set_watch(load_at + 4);
  }
  bool read(uint32_t, uint32_t, uint64_t*) override { return false; }
  bool write(uint32_t, uint32_t, uint64_t) override { return false; }
  Span read_block(uint32_t) override { return {}; }
  Span write_block(uint32_t) override { return {}; }
  void note_write(uint32_t, uint32_t) override {}
  uint16_t read_port() override { return 0; }
  void write_port(uint16_t) override {}
  void report_unhandled(bool, uint32_t, uint32_t, uint64_t) override {}
  void skip_idle() override {
    done = true;
    cpu->request_stop();
  }

  std::vector<uint8_t> onchip;
  std::vector<uint8_t> ram;
  Sh4Ptr cpu;
  bool done = false;
};

bool run(const std::string& folder, const char* program, uint32_t param, bool fast_forward) {
  std::ifstream in(folder + "/" + program + ".bin", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "sh4_idle: no %s/%s.bin\n", folder.c_str(), program);
    return false;
  }
  Board board(fast_forward);
  std::memcpy(board.ram.data() + (load_at & 0x1FFFFFFF) - ram_base, bytes.data(), bytes.size());
  std::memcpy(board.ram.data() + (param_at & 0x1FFFFFFF) - ram_base, &param, 4);
  board.cpu->reg.pc = load_at;

  const auto start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  for (int frame = 0; frame < 60; frame++) {
    board.cpu->run(int(second / 60 + (uint64_t(frame) < second % 60 ? 1 : 0)));
    total += board.cpu->cycles_run;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-9s fast-forward %-3s  %8.3f s wall  %8.4f%% of %lu cycles skipped  %10lu instructions run%s\n",
              program, fast_forward ? "on" : "off", seconds, 100.0 * double(board.cpu->cycles_skipped) / double(total),
              static_cast<unsigned long>(total), static_cast<unsigned long>(board.cpu->instructions_run),
              board.done ? "  (ended early)" : "");
  return true;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : VESK_LOOP_PROGRAMS;
  bool ok = true;
  // Longer than a second: 20,000,000 counts of 16 cycles; 150,000,000 trips of 2.
  for (const bool on : {true, false}) ok = vesk::run(folder, "tcnt_sub", 20000000, on) && ok;
  for (const bool on : {true, false}) ok = vesk::run(folder, "delay", 150000000, on) && ok;
  return ok ? 0 : 1;
}
