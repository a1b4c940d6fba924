// A tool of the two-process ring test: one cabinet, its core linked in, driven
// by the test frontend.
//
//   ring_cabinet [frames=60]
//
// Loads the fixture set whose boot program starts the network board's ring
// program (netring), runs its frames at 60 a second until a file "go" appears
// in the working folder, then that many frames more, and unloads: with
// VESK_DUMPS the board's record lands in the working folder. VESK_NETBD and its
// variables come from the environment. Exits 0 after the frames, 2 when no "go"
// came within a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/linked_core.h"
#include "frontend/test_frontend.h"

using namespace vesk::test;

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const unsigned frames = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 60;
  FixtureSet set("netring");
  TestFrontend frontend(fixture_script(set, false), linked_core());
  frontend.connect();
  if (!frontend.load(set.content())) {
    std::fprintf(stderr, "the load failed\n%s", frontend.log_text().c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::minutes(1);
  Clock::time_point next = Clock::now();
  bool go = false;
  unsigned left = 0;
  while (Clock::now() < end) {
    frontend.run(1);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
    if (!go && std::filesystem::exists("go")) {
      go = true;
      left = frames;
    }
    if (go && left-- == 0) break;
  }
  frontend.context_destroy();
  frontend.api().unload_game();
  frontend.api().deinit();
  return go ? 0 : 2;
}
