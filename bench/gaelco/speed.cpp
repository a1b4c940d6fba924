// gaelco_speed: both SH-4s of a built Ref020419 board running a busy
// workload of our own (a worker whose data shares its code's page, the
// master reading its link window and the slave polling the PMX1's interrupt
// status once a trip, both slow-path window accesses) in the frame's
// 1,650-cycle slices, with host code and without: emulated MHz of each CPU
// against the board's 198 MHz (1,650 x 120,000), and the window accesses
// per host second. All figures come from one run.
//
//   gaelco_speed [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"

namespace vesk {
namespace {

constexpr double board_hz = 1650.0 * 120000.0;

struct Result {
  double mhz;       // emulated cycles of one CPU per host microsecond
  double accesses;  // window accesses of both CPUs per host second
};

uint32_t trips(const std::vector<uint8_t>& ram) {
  uint32_t v;
  std::memcpy(&v, ram.data() + 0xF00, 4);
  return v;
}

Result run(const Game& game, bool host_code, double seconds) {
  std::unique_ptr<AtvTrack> b = make_gaelco_board(game, "");
  if (!b) std::exit(1);
  if (!host_code) {
    for (uint32_t i = 0; i < 2; i++) {
      b->cpu(i).has_host_code = false;
      b->cpu(i).drop_blocks();
    }
  }
  auto slice = [&] {
    b->master->run(AtvTrack::slice_cycles);
    if (b->slave_released) b->slave->run(AtvTrack::slice_cycles);
  };
  for (int i = 0; i < 2000; i++) slice();  // settled: both workers decoded, translated
  if (!b->slave_released || trips(b->ram_s) == 0 || trips(b->ram_m) == 0) {
    std::fprintf(stderr, "gaelco_speed: the workload did not start\n");
    std::exit(1);
  }
  const uint64_t trips_before = uint64_t(trips(b->ram_m)) + trips(b->ram_s);
  uint64_t slices = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    for (int i = 0; i < 1000; i++) slice();
    slices += 1000;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const uint64_t trips_after = uint64_t(trips(b->ram_m)) + trips(b->ram_s);
  return {double(slices) * AtvTrack::slice_cycles / elapsed / 1e6, double(trips_after - trips_before) / elapsed};
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  using namespace vesk;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::vector<uint8_t> boot = test::file_bytes(VESK_GAELCO_BUSY);
  if (boot.empty() || boot.size() > 1024) {
    std::fprintf(stderr, "gaelco_speed: no boot program at %s\n", VESK_GAELCO_BUSY);
    return 1;
  }
  boot.resize(1024, 0);
  const Game game = test::atvtrack_game({}, test::fpga_holding(boot, 131072));
  const Result host = run(game, true, seconds);
  const Result blocks = run(game, false, seconds);
  std::printf("both SH-4s, 1,650-cycle slices, %.1f host seconds each:\n", seconds);
  std::printf("  host code: %8.1f emulated MHz per CPU = %.3f x 198 MHz, %.3g window accesses/s\n", host.mhz,
              host.mhz * 1e6 / board_hz, host.accesses);
  std::printf("  blocks:    %8.1f emulated MHz per CPU = %.3f x 198 MHz, %.3g window accesses/s\n", blocks.mhz,
              blocks.mhz * 1e6 / board_hz, blocks.accesses);
  std::printf("  host code / blocks: %.2f\n", host.mhz / blocks.mhz);
  return 0;
}
