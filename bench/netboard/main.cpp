// netboard: host time per emulated second of a loop-mode network board whose
// 68000 polls a word of its local RAM, run a frame at a time as the Hikaru
// runs it, with idle skipping on and off, and their ratio.
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "io/netboard_837_13404.h"

namespace {

// Vectors, then at 0x100: lea $7000.w,a0; loop: tst.w (a0); beq.s loop; bra.s loop.
constexpr uint16_t program[] = {0x0000, 0x8000, 0x0000, 0x0100};
constexpr uint16_t poll[] = {0x41F8, 0x7000, 0x4A50, 0x67FC, 0x60FA};

double run_second(bool skipping, uint64_t& skipped) {
  auto board = std::make_unique<vesk::NetBoard837_13404>();
  auto loop = vesk::make_net_loop(*board);
  board->link = loop.get();
  board->idle_skipping = skipping;
  for (unsigned i = 0; i < 4; ++i) board->host_write(0x20000 + i * 4, 2, program[i]);
  for (unsigned i = 0; i < 5; ++i) board->host_write(0x20000 + (0x100 + i * 2) * 2, 2, poll[i]);
  board->host_write(0x10000 + 0xC0 * 2, 2, 1);
  const auto start = std::chrono::steady_clock::now();
  constexpr uint64_t second = 10000000, frame = second / 60;
  for (uint64_t t = frame; t <= second; t += frame) board->run(t);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  skipped = board->skipped_cycles;
  return seconds;
}

}  // namespace

int main() {
  uint64_t skipped_on = 0, skipped_off = 0;
  const double off = run_second(false, skipped_off);
  const double on = run_second(true, skipped_on);
  std::printf("netboard loop mode, polling 68000, one emulated second:\n");
  std::printf("  idle skipping off: %.3f ms\n", off * 1e3);
  std::printf("  idle skipping on:  %.3f ms (%" PRIu64 " of 10,000,000 cycles skipped)\n", on * 1e3, skipped_on);
  std::printf("  off / on: %.1f\n", on > 0 ? off / on : 0.0);
  return 0;
}
