// A tool, not a test: loads the fixture set through the test frontend, runs a
// few frames, unloads, and does it again, printing the process's resident size
// and the C heap every so many cycles, to tell a leak from memory the
// allocator keeps.
//
//   load_cycles [cycles=1000] [threaded|inline] [frames=5] [every=100] [program=timing]
//
// The program is one of the Hikaru tests' boot programs (build/tests/hikaru/programs).
// The counts go to the standard error stream, the core's own lines to the
// standard output. The core gives the heap back at unload (malloc_trim); a
// malloc_trim that does nothing, preloaded, shows what glibc keeps without it.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "frontend/fixture_script.h"
#include "frontend/fixture_set.h"
#include "frontend/test_frontend.h"

using namespace vesk::test;

namespace {

// One field of /proc/self/status in KiB: the resident size, and its parts
// the heap and other private memory (RssAnon) and the mapped files (RssFile),
// which the kernel may drop at will.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line[length] == ':')
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  return -1;
}

// The number of malloc arenas, from malloc_info's XML.
unsigned arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return 0;
  malloc_info(0, out);
  std::fclose(out);
  unsigned n = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++n;
  std::free(text);
  return n;
}

// While the game is loaded: the private resident size and the heap in use (in
// MiB); and the time of the cycles since the last count, and of their unloads.
struct Loaded {
  double anon = 0, in_use = 0;
  double cycle_ms = 0, unload_ms = 0;
};

Loaded measure_loaded() { return {status_kib("RssAnon") / 1024.0, mallinfo2().uordblks / 1048576.0}; }

void report(unsigned cycle, const Loaded& loaded) {
  const struct mallinfo2 heap = mallinfo2();
  std::fprintf(stderr,
               "cycle %5u  %6.1f ms (unload %5.1f)  loaded: anon %6.1f, in use %5.1f  "
               "unloaded: rss %6.1f (anon %6.1f, files %5.1f) MiB  heap in use %5.1f, free %6.1f, mmapped %5.1f MiB  "
               "arenas %u\n",
               cycle, loaded.cycle_ms, loaded.unload_ms, loaded.anon, loaded.in_use, status_kib("VmRSS") / 1024.0,
               status_kib("RssAnon") / 1024.0, status_kib("RssFile") / 1024.0, heap.uordblks / 1048576.0,
               heap.fordblks / 1048576.0, heap.hblkhd / 1048576.0, arenas());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned cycles = 1000, frames = 5, every = 100;
  bool threaded = true;
  std::string program = "timing";
  unsigned number = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "threaded") threaded = true;
    else if (arg == "inline") threaded = false;
    else if (arg.rfind("program=", 0) == 0) program = arg.substr(8);
    else {
      const unsigned value = unsigned(std::strtoul(arg.c_str(), nullptr, 10));
      (number == 0 ? cycles : number == 1 ? frames : every) = value;
      ++number;
    }
  }
  if (every == 0) every = 100;

  FixtureSet set(program);
  TestFrontend frontend(fixture_script(set, threaded));
  frontend.connect();
  std::fprintf(stderr, "%u cycles of load, %u frames of %s, unload; board %s\n", cycles, frames, program.c_str(),
               threaded ? "on its thread" : "in line");
  report(0, {});
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  Clock::time_point since = Clock::now();
  Clock::duration unloading{};
  for (unsigned cycle = 1; cycle <= cycles; ++cycle) {
    if (!frontend.load(set.content())) {
      std::fprintf(stderr, "cycle %u: the load failed\n%s", cycle, frontend.log_text().c_str());
      return 1;
    }
    frontend.run(frames);
    Loaded loaded = cycle % every == 0 ? measure_loaded() : Loaded{};
    // As RetroArch does: the context goes before the game.
    const Clock::time_point unload = Clock::now();
    frontend.context_destroy();
    frontend.api().unload_game();
    unloading += Clock::now() - unload;
    // The frontend's own records would grow with the cycles.
    frontend.commands.clear();
    frontend.log.clear();
    frontend.video_frames.clear();
    frontend.audio.clear();
    frontend.audio_batches.clear();
    frontend.variable_queries.clear();
    frontend.hw_requests.clear();
    frontend.messages.clear();
    frontend.input_descriptors.clear();
    frontend.pixel_formats.clear();
    frontend.geometries.clear();
    frontend.option_display.clear();
    if (cycle % every == 0) {
      loaded.cycle_ms = ms(Clock::now() - since) / every;
      loaded.unload_ms = ms(unloading) / every;
      report(cycle, loaded);
      since = Clock::now();
      unloading = {};
    }
  }
  frontend.api().deinit();
  return 0;
}
