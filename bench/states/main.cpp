// states: host time of the frontend's save-state exports on the frontend's
// fixture set after 100 frames: the median of 100 retro_serialize and of 100
// retro_unserialize, each against the median of 100 Hikaru::save_state plus
// load_state of the same board into the same save folder, as ratios, all
// measured in one run.
//
//   states [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontend/core_state.h"
#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/test_frontend.h"

namespace {

template <class F>
double median_ms(int rounds, F step) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; i++) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) {
      std::fprintf(stderr, "states: a step failed\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk::test;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  FixtureSet set;
  TestFrontend frontend(fixture_script(set, false), linked_core());
  frontend.connect();
  if (!frontend.load(set.content())) return 1;
  frontend.run(100);
  const size_t size = frontend.api().serialize_size();
  std::vector<uint8_t> state(size);
  vesk::Hikaru& board = *vesk::frontend::core->hikaru;
  const std::string path = set.saves / "bench.state";

  const double serialize = median_ms(rounds, [&] { return frontend.api().serialize(state.data(), size); });
  const double unserialize = median_ms(rounds, [&] { return frontend.api().unserialize(state.data(), size); });
  const double board_ms = median_ms(rounds, [&] { return board.save_state(path) && board.load_state(path); });
  std::remove(path.c_str());
  std::printf("state of %zu bytes, median of %d\n", size - 0x100008, rounds);
  std::printf("Hikaru::save_state + load_state  %8.2f ms\n", board_ms);
  std::printf("retro_serialize                  %8.2f ms  %.2f times\n", serialize, serialize / board_ms);
  std::printf("retro_unserialize                %8.2f ms  %.2f times\n", unserialize, unserialize / board_ms);
  frontend.api().deinit();
  return 0;
}
