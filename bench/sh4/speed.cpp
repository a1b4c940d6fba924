// sh4_speed: how fast the SH-4 core runs real code. Kernels built by
// gcc-sh4-linux-gnu (an integer checksum over memory, memcpy, a branchy sort,
// a single-precision matrix loop; bench/sh4/kernels) run on one SH-4 with
// 16 MiB of RAM through decoded blocks and the run loop, then with translated
// blocks when the host allows them, and the same kernels under qemu-sh4 on the
// same machine (its start-up and exit, timed on a run of no rounds, taken off
// its times), all in one run. Emulated MIPS are instructions run per second
// of wall time; every check value must equal the host's own run of the kernel.
// The checksum, memcpy and sort run again on 1 KB arrays, from two builds of
// the kernels: "apart" with the data on a page of its own, "shared" linked
// so that the data follows the code on its page (stores land beside code).
// The last lines give how much longer the shared ones take than the apart.
// Seven more kernels are everyday compiled C (CRC-32 by table, a hash,
// byte and halfword memory loops, a quicksort, a bytecode interpreter and
// 64-bit arithmetic); a summary line gives host time over qemu-sh4's as a
// geometric mean by class.
//
//   sh4_speed [--scale N] [--repeat N] [--blocks-only] [--host-only] [--no-qemu]
//                 [--kernel NAME]
//
// The bench pins itself (and so qemu-sh4) to the core it starts on.
// --scale multiplies every kernel's rounds (default 1); each figure is the
// best of --repeat runs (default 3), made in rounds that run every kernel in
// every way once, so that ratios hold on a busy machine; --blocks-only runs neither host code nor
// qemu-sh4 (for profiling the interpreter), --host-only neither blocks nor
// qemu-sh4 (for profiling translated code); --kernel runs only the kernels
// whose names begin with NAME.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/sh4/kernels/kernels.h"
#include "sh4/translate.h"

extern char** environ;

namespace vesk {
namespace {

constexpr uint32_t ram_base = 0x0C000000;
constexpr uint32_t ram_size = 16u << 20;
constexpr uint32_t load_at = 0x8C010000;

struct Kernel {
  const char* name;
  uint32_t id;
  uint32_t rounds;
  bool shared;  // from the build whose data shares the code's page
  // qemu-sh4 runs only 1/qemu_share of the rounds, its time scaled up: it
  // takes minutes for the whole of a kernel whose stores land on code pages.
  uint32_t qemu_share = 1;
  // The class whose geometric mean of host time over qemu-sh4's the summary
  // gives; none for the small forms, which measure stores beside code.
  const char* kind = nullptr;
  bool compiled = false;  // of the compiled-C set, every class but float
};
const Kernel kernels[] = {
    {"checksum", kernel_checksum, 1200, false, 1, "hash"},
    {"memcpy", kernel_memcpy, 1600, false, 1, "memory"},
    {"sort", kernel_sort, 400, false, 1, "sort"},
    {"matrix", kernel_matrix, 6000, false, 1, "float"},
    {"crc32", kernel_crc32, 3000, false, 1, "crc", true},
    {"hash", kernel_hash, 9000, false, 1, "hash", true},
    {"bytes", kernel_bytes, 3000, false, 1, "memory", true},
    {"halves", kernel_halves, 6000, false, 1, "memory", true},
    {"quicksort", kernel_quicksort, 800, false, 1, "sort", true},
    {"interpreter", kernel_interpreter, 450, false, 1, "interpreter", true},
    {"wide", kernel_wide, 9000, false, 1, "64-bit", true},
    {"checksum/apart", kernel_checksum_small, 40000, false},
    {"checksum/shared", kernel_checksum_small, 40000, true, 10},
    {"memcpy/apart", kernel_memcpy_small, 60000, false},
    {"memcpy/shared", kernel_memcpy_small, 60000, true, 200},
    {"sort/apart", kernel_sort_small, 1000, false},
    {"sort/shared", kernel_sort_small, 1000, true, 50},
};

// One SH-4 on RAM; nothing else answers.
class Board final : public Sh4Bus {
 public:
  Board() : onchip(Sh4::onchip_image_size), ram(ram_size) {
    cpu = make_sh4(this, onchip.data(), onchip.size(), true, true, 5);
    for (uint32_t page = 0; page < ram_size / 4096; page++)
      cpu->map_page((ram_base >> 12) + page, ram.data() + page * 4096, ram.data() + page * 4096);
  }
  bool read(uint32_t, uint32_t, uint64_t*) override { return false; }
  bool write(uint32_t, uint32_t, uint64_t) override { return false; }
  Span read_block(uint32_t) override { return {}; }
  Span write_block(uint32_t) override { return {}; }
  void note_write(uint32_t, uint32_t) override {}
  uint16_t read_port() override { return 0; }
  void write_port(uint16_t) override {}
  void report_unhandled(bool is_write, uint32_t address, uint32_t size, uint64_t) override {
    std::fprintf(stderr, "sh4_speed: nothing answers a %u-byte %s at %08X\n", size, is_write ? "write" : "read",
                 address);
    std::exit(1);
  }
  void skip_idle() override {}

  std::vector<uint8_t> onchip;
  std::vector<uint8_t> ram;
  Sh4Ptr cpu;
};

struct Figures {
  double seconds = 0;
  uint64_t instructions = 0, skipped = 0;
  uint32_t check = 0;
  bool ok = false;
};

Figures run_on_core(const std::vector<char>& program, const Kernel& k, uint32_t rounds, bool translated) {
  Board board;
  Sh4& cpu = *board.cpu;
  if (translated) {
    cpu.enable_host_code();
    if (!cpu.has_host_code) return {};
  }
  std::memcpy(board.ram.data() + (load_at & 0x1FFFFFFF) - ram_base, program.data(), program.size());
  cpu.reg.pc = load_at;
  cpu.reg.r[4] = k.id;
  cpu.reg.r[5] = rounds;
  // Frames of a board's size (10 ms at 200 MHz) until the kernel's SLEEP.
  const auto start = std::chrono::steady_clock::now();
  while (cpu.reg.run_state == Sh4::running) cpu.run(2000000);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // For profiling: SH4_SPEED_DUMP=FILE keeps the translated code (FILE) and
  // its host address (FILE.base), to read samples of a profiler against.
  if (const char* dump = std::getenv("SH4_SPEED_DUMP"); dump && translated && core(cpu).translator) {
    std::ofstream(dump, std::ios::binary)
        .write(reinterpret_cast<const char*>(core(cpu).translator->code), core(cpu).translator->size);
    std::ofstream(std::string(dump) + ".base") << std::hex << reinterpret_cast<uintptr_t>(core(cpu).translator->code)
                                                << "\n";
  }
  f.instructions = cpu.instructions_run;
  f.skipped = cpu.cycles_skipped;
  f.check = cpu.reg.r[0];
  f.ok = true;
  return f;
}

Figures run_under_qemu(const char* qemu, const char* elf, const Kernel& k, uint32_t rounds) {
  const std::string out = "/tmp/vesk-sh4-speed-" + std::to_string(getpid()) + ".txt";
  const std::string id = std::to_string(k.id), count = std::to_string(rounds);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(qemu), const_cast<char*>(elf), const_cast<char*>(id.c_str()),
                             const_cast<char*>(count.c_str()), nullptr};
  Figures f;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const bool spawned = posix_spawn(&pid, qemu, &actions, nullptr, argv.data(), environ) == 0;
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  std::remove(out.c_str());
  f.ok = spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0 && line.size() == 8;
  if (f.ok) f.check = uint32_t(std::strtoul(line.c_str(), nullptr, 16));
  return f;
}

int run(int argc, char** argv) {
  uint32_t scale = 1, repeat = 3;
  bool qemu_wanted = true, host_wanted = true, blocks_wanted = true;
  const char* only = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
      scale = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
      repeat = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (!std::strcmp(argv[i], "--no-qemu")) {
      qemu_wanted = false;
    } else if (!std::strcmp(argv[i], "--blocks-only")) {
      qemu_wanted = host_wanted = false;
    } else if (!std::strcmp(argv[i], "--host-only")) {
      qemu_wanted = blocks_wanted = false;
    } else if (!std::strcmp(argv[i], "--kernel") && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: sh4_speed [--scale N] [--repeat N] [--blocks-only] [--host-only] [--no-qemu] "
                   "[--kernel NAME]\n");
      return 2;
    }
  }
  if (scale == 0) scale = 1;
  if (repeat == 0) repeat = 1;
  // Pinned to the core it starts on, and qemu-sh4 with it (the mask is
  // inherited), unless the caller pinned it already.
  if (cpu_set_t set; sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1) {
    if (const int here = sched_getcpu(); here >= 0) {
      CPU_ZERO(&set);
      CPU_SET(here, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
  }
  // The best of the runs: the least disturbed by the rest of the machine.
  // Every kernel runs once each round, blocks, host code and qemu-sh4 one
  // after the other, so that a busy spell of the machine falls on all of
  // them alike and the ratios hold within one run.
  auto keep_best = [](Figures& f, const Figures& again, bool first) {
    if (first) f = again;
    else if (f.ok && again.ok && again.seconds < f.seconds) f.seconds = again.seconds;
  };

  auto read_program = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) std::fprintf(stderr, "sh4_speed: cannot read %s\n", path);
    return bytes;
  };
  const std::vector<char> programs[2] = {read_program(VESK_SH4_KERNELS_BIN), read_program(VESK_SH4_SHARED_BIN)};
  if (programs[0].empty() || programs[1].empty()) return 1;
  const char* elves[2] = {VESK_SH4_KERNELS_ELF, VESK_SH4_SHARED_ELF};
#if defined(VESK_QEMU_SH4)
  const char* qemu = qemu_wanted ? VESK_QEMU_SH4 : nullptr;
#else
  const char* qemu = nullptr;
#endif

  std::printf("%-15s %12s  %9s %8s  %9s %8s  %9s %8s %8s %8s %8s\n", "kernel", "instructions", "blocks s", "MIPS",
              "host s", "MIPS", "qemu s", "MIPS", "blk/qemu", "blk/host", "host/qemu");
  bool all_ok = true;
  struct Row {
    const Kernel* kernel;
    Figures blocks, host, qemu;
  };
  std::vector<Row> rows;
  std::vector<const Kernel*> chosen;
  for (const Kernel& k : kernels)
    if (!only || !std::strncmp(only, k.name, std::strlen(only))) chosen.push_back(&k);
  std::vector<Row> measured(chosen.size());
  // qemu-sh4's start-up and exit (loading itself and the program) are not
  // the kernel's: the best of runs of no rounds, three in each round of the
  // kernels, is taken off each of its times, as the core's times leave out
  // the board's set-up.
  Figures startup[2];
  for (uint32_t n = 0; n < repeat; n++) {
    for (int shared = 0; qemu && !chosen.empty() && shared < 2; shared++)
      for (int again = 0; again < 3; again++)
        keep_best(startup[shared], run_under_qemu(qemu, elves[shared], *chosen[0], 0), n == 0 && again == 0);
    for (size_t c = 0; c < chosen.size(); c++) {
      const Kernel& k = *chosen[c];
      const uint32_t rounds = k.rounds * scale;
      const std::vector<char>& program = programs[k.shared];
      Row& m = measured[c];
      if (blocks_wanted) keep_best(m.blocks, run_on_core(program, k, rounds, false), n == 0);
      if (host_wanted) keep_best(m.host, run_on_core(program, k, rounds, true), n == 0);
      const uint32_t qemu_rounds = std::max(rounds / k.qemu_share, 1u);
      if (qemu) keep_best(m.qemu, run_under_qemu(qemu, elves[k.shared], k, qemu_rounds), n == 0);
    }
  }
  const double qemu_startup[2] = {startup[0].ok ? startup[0].seconds : 0, startup[1].ok ? startup[1].seconds : 0};
  for (size_t c = 0; c < chosen.size(); c++) {
    const Kernel& k = *chosen[c];
    const uint32_t rounds = k.rounds * scale;
    const uint32_t expected = run_kernel(k.id, rounds);
    const Figures blocks = measured[c].blocks, host = measured[c].host;
    Figures theirs = measured[c].qemu;
    const uint32_t qemu_rounds = std::max(rounds / k.qemu_share, 1u);
    if (theirs.ok) theirs.seconds = std::max(theirs.seconds - qemu_startup[k.shared], 1e-6);
    if (theirs.ok && qemu_rounds != rounds) {
      theirs.seconds *= double(rounds) / qemu_rounds;
      if (theirs.check == run_kernel(k.id, qemu_rounds)) theirs.check = expected;
    }
    rows.push_back({&k, blocks, host, theirs});
    const uint64_t instructions = blocks.ok ? blocks.instructions : host.instructions;
    auto mips = [&](const Figures& f) { return f.ok && f.seconds > 0 ? double(instructions) / f.seconds / 1e6 : 0; };
    std::printf("%-15s %12lu  ", k.name, static_cast<unsigned long>(instructions));
    if (blocks.ok) std::printf("%9.3f %8.1f  ", blocks.seconds, mips(blocks));
    else std::printf("%9s %8s  ", "-", "-");
    if (host.ok) std::printf("%9.3f %8.1f  ", host.seconds, mips(host));
    else std::printf("%9s %8s  ", "-", "-");
    if (theirs.ok && blocks.ok)
      std::printf("%9.3f %8.1f %8.2f ", theirs.seconds, mips(theirs), blocks.seconds / theirs.seconds);
    else if (theirs.ok) std::printf("%9.3f %8.1f %8s ", theirs.seconds, mips(theirs), "-");
    else std::printf("%9s %8s %8s ", "-", "-", "-");
    // How many times faster host code runs the kernel than the blocks and than qemu-sh4.
    if (host.ok && blocks.ok) std::printf("%8.2f ", blocks.seconds / host.seconds);
    else std::printf("%8s ", "-");
    if (host.ok && theirs.ok) std::printf("%8.2f\n", host.seconds / theirs.seconds);
    else std::printf("%8s\n", "-");
    for (const auto& [what, f] : {std::pair{"blocks", &blocks}, {"host code", &host}, {"qemu-sh4", &theirs}}) {
      if (f->ok && f->check != expected) {
        std::printf("  %s: check value %08X, the host's run gives %08X\n", what, f->check, expected);
        all_ok = false;
      }
    }
    if (blocks.skipped || host.skipped)
      std::printf("  %lu cycles were skipped: the kernel is not shaped to run every instruction\n",
                  static_cast<unsigned long>(blocks.skipped + host.skipped));
    if (theirs.ok && qemu_rounds != rounds)
      std::printf("  qemu-sh4 ran %u of the %u rounds; its time is scaled to all of them\n", qemu_rounds, rounds);
    if (qemu && !theirs.ok) {
      std::printf("  qemu-sh4 did not run the kernel\n");
      all_ok = false;
    }
  }
  std::printf("MIPS: SH-4 instructions the core ran per second of wall time (for qemu-sh4, the same count over its time)\n");
  std::printf("blk/qemu, blk/host, host/qemu: the first one's time over the second one's\n");
  if (qemu) std::printf("qemu-sh4's start-up and exit, taken off each of its times: %.1f ms\n", 1e3 * qemu_startup[0]);
  // Host time over qemu-sh4's, as geometric means by class and over the
  // compiled-C set's integer kernels: at most 1 is at least qemu-sh4's speed.
  {
    std::vector<std::string> kinds;
    for (const Row& row : rows)
      if (row.kernel->kind && std::find(kinds.begin(), kinds.end(), row.kernel->kind) == kinds.end())
        kinds.push_back(row.kernel->kind);
    auto mean = [&](auto&& wanted) {
      double logs = 0;
      int count = 0;
      for (const Row& row : rows) {
        if (!wanted(*row.kernel) || !row.host.ok || !row.qemu.ok || row.qemu.seconds <= 0) continue;
        logs += std::log(row.host.seconds / row.qemu.seconds);
        count++;
      }
      return std::pair{count ? std::exp(logs / count) : 0.0, count};
    };
    std::string line = "host/qemu time, geometric mean:";
    bool any = false;
    for (const std::string& kind : kinds) {
      const auto [value, count] = mean([&](const Kernel& k) { return k.kind && kind == k.kind; });
      if (!count) continue;
      char part[64];
      std::snprintf(part, sizeof part, " %s %.2f,", kind.c_str(), value);
      line += part;
      any = true;
    }
    const auto [integer, count] = mean([](const Kernel& k) { return k.compiled; });
    if (count) {
      char part[64];
      std::snprintf(part, sizeof part, " compiled integer %.2f (%d kernels)", integer, count);
      line += part;
    } else if (any) {
      line.pop_back();
    }
    if (any || count) std::printf("%s\n", line.c_str());
  }
  // Shared against apart: the time the same kernel takes with its data on
  // the code's page over its time with the data on a page of its own.
  for (const Row& shared : rows) {
    if (!shared.kernel->shared) continue;
    for (const Row& apart : rows) {
      if (apart.kernel->shared || apart.kernel->id != shared.kernel->id) continue;
      auto ratio = [](const Figures& s, const Figures& a) {
        return s.ok && a.ok && a.seconds > 0 ? s.seconds / a.seconds : 0.0;
      };
      const std::string name(shared.kernel->name, std::strchr(shared.kernel->name, '/'));
      std::printf("%-9s shared/apart: blocks %.2f, host code %.2f, qemu-sh4 %.2f\n", name.c_str(),
                  ratio(shared.blocks, apart.blocks), ratio(shared.host, apart.host), ratio(shared.qemu, apart.qemu));
    }
  }
  return all_ok ? 0 : 1;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) { return vesk::run(argc, argv); }
