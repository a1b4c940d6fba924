// netboard: host time per emulated second of a loop-mode network board whose
// 68000 polls a word of its local RAM, run a frame at a time as the Hikaru
// runs it, with idle skipping on and off, and their ratio; then the CPU time
// that the runner and link threads of an idle ring of two take on loopback.
#include <time.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "io/net_board_runner.h"
#include "io/net_cable.h"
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

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Two cabinets on loopback, each the other's next, their boards held in
// reset: while this thread sleeps, the process's CPU time is that of the two
// runners and four link threads. Answers the fraction of wall time, or -1
// when the ring did not link.
double idle_ring(double seconds, uint16_t port_a, uint16_t port_b) {
  struct Cabinet {
    Cabinet(uint16_t own, uint16_t next) : runner(*board), cable(runner, "bench", own, "127.0.0.1", next) {
      board->link = &cable;
    }
    std::unique_ptr<vesk::NetBoard837_13404> board = std::make_unique<vesk::NetBoard837_13404>();
    vesk::NetBoardRunner runner;
    vesk::NetCable cable;
  };
  Cabinet a(port_a, port_b), b(port_b, port_a);
  if (!a.cable.listen() || !b.cable.listen()) return -1;
  for (Cabinet* c : {&a, &b}) {
    c->cable.start();
    c->runner.start();
  }
  for (int i = 0; i < 1000 && !(a.cable.linked_to_next && b.cable.linked_to_next); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!(a.cable.linked_to_next && b.cable.linked_to_next)) return -1;
  const double cpu = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double used = process_cpu_seconds() - cpu;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (Cabinet* c : {&a, &b}) c->runner.stop();
  return used / wall;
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
  const double ring = idle_ring(5.0, 23404, 23405);
  std::printf("netboard ring mode, two idle cabinets on loopback (ports 23404, 23405), 5 s:\n");
  if (ring < 0)
    std::printf("  the ring did not link\n");
  else
    std::printf("  CPU time of the runner and link threads: %.4f of wall time (%.2f%% of one core)\n", ring,
                ring * 100);
  return 0;
}
