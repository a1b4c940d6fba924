// arm7_speed: emulated MIPS of the ARM7's single steps (step_uncached), of
// its decoded-instruction cache (run_cached) and of its translated code on
// kernels shaped like a sound driver's work, against qemu-arm on the same
// machine, in one run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/services.h"
#include "sound/arm7/arm7_internal.h"
#include "sound/arm7/arm7_translate.h"
#include "sound/sound_board.h"

namespace {

struct OpenBus : vesk::Arm7Bus {
  uint32_t read8(uint32_t) override { return 0xFF; }
  uint32_t read16(uint32_t) override { return 0xFFFF; }
  uint32_t read32(uint32_t) override { return 0xFFFFFFFF; }
  void write8(uint32_t, uint32_t) override {}
  void write16(uint32_t, uint32_t) override {}
  void write32(uint32_t, uint32_t) override {}
  uint64_t peek(uint32_t, uint32_t) override { return ~0ull; }
};

std::vector<uint8_t> read_all(const char* path) {
  auto bytes = vesk::read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "arm7_speed: cannot read %s\n", path);
    std::exit(1);
  }
  return *bytes;
}

uint32_t word_at(const std::vector<uint8_t>& ram, uint32_t a) {
  uint32_t v;
  std::memcpy(&v, &ram[a], 4);
  return v;
}

struct Board {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x800000);
  OpenBus bus;
  vesk::Arm7 core{&bus};

  Board(const std::vector<uint8_t>& image, uint32_t iterations, uint32_t mask) {
    std::memcpy(ram.data(), image.data(), image.size());
    std::memcpy(&ram[0x40], &iterations, 4);
    std::memcpy(&ram[0x44], &mask, 4);
    core.ram = ram.data();
    core.ram_size = 0x800000;
    core.ram_mask = 0x7FFFFF;
    core.reset();
  }
  bool done() const { return word_at(ram, 0x4C) != 0; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Instructions of the whole run, condition failed or not.
uint64_t count_instructions(const std::vector<uint8_t>& image, uint32_t iterations, uint32_t mask) {
  Board b(image, iterations, mask);
  uint64_t steps = 0;
  while (!b.done()) {
    vesk::Arm7::Inside(b.core).step_uncached();
    steps++;
  }
  return steps;
}

// Frames of 512 cycles, as the sound board runs it; seconds and check value.
enum class Path { uncached, cached, translated };

double run_frames(const std::vector<uint8_t>& image, uint32_t iterations, uint32_t mask, Path path,
                  uint32_t& check, const char* name = nullptr) {
  Board b(image, iterations, mask);
  b.core.decoded = path != Path::uncached;
  if (path == Path::translated) b.core.enable_translation();
  const auto start = std::chrono::steady_clock::now();
  while (!b.done()) b.core.run(512);
  const double t = seconds_since(start);
  check = word_at(b.ram, 0x48);
  // For profiling and comparing: ARM7_SPEED_DUMP=FILE keeps each kernel's
  // translated code (FILE.<kernel>) and its host address (FILE.<kernel>.base).
  const char* dump = std::getenv("ARM7_SPEED_DUMP");
  const vesk::Arm7Translator* translator = vesk::Arm7::Inside(b.core).translator();
  if (dump && name && translator && translator->code) {
    std::string file = std::string(dump) + "." + name;
    std::replace(file.begin() + long(std::strlen(dump)), file.end(), ' ', '-');
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(translator->code), translator->size);
    std::ofstream(file + ".base") << std::hex << reinterpret_cast<uintptr_t>(translator->code) << "\n";
  }
  return t;
}

double run_qemu(const char* elf, uint32_t iterations, uint32_t mask, uint32_t& check) {
#ifdef VESK_QEMU_ARM
  const std::string command = std::string(VESK_QEMU_ARM) + " -cpu sa1110 " + elf + " " +
                              std::to_string(iterations) + " " + std::to_string(mask);
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  unsigned value = 0;
  if (std::fscanf(pipe, "%x", &value) != 1) value = 0;
  pclose(pipe);
  check = value;
  return seconds_since(start);
#else
  (void)elf, (void)iterations, (void)mask, (void)check;
  return 0;
#endif
}

// qemu's time for a run, its start-up (measured with no work) taken off.
double qemu_time(const char* elf, uint32_t iterations, uint32_t mask, uint32_t& check) {
  uint32_t unused;
  const double startup = run_qemu(elf, 0, mask, unused);
  return run_qemu(elf, iterations, mask, check) - startup;
}

}  // namespace

// Instructions of `iterations` iterations from counts of one and two: qemu
// runs far longer than the core, too long to count step by step.
uint64_t estimate_instructions(const std::vector<uint8_t>& image, uint32_t iterations, uint32_t mask) {
  const uint64_t one = count_instructions(image, 1, mask), two = count_instructions(image, 2, mask);
  return one + (two - one) * (iterations - 1);
}

// A sound program that waits for its timer (tests/sound/programs/idle_poll.s)
// on a sound board, one emulated minute with the idle-loop skipping off and
// on: the share of ARM7 cycles passed over, and the board's host time.
static void idle_share(double scale) {
  const std::vector<uint8_t> image = read_all(VESK_ARM7_IDLE_BIN);
  const uint32_t frames = std::max<uint32_t>(44100, uint32_t(60 * 44100 * scale));
  double seconds[2] = {};
  uint64_t skipped = 0, executed[2] = {};
  for (int turns = 0; turns < 2; turns++) {
    setenv("VESK_TURNS", turns ? "1" : "0", 1);
    std::vector<uint8_t> wave(vesk::SoundBoard::kWaveRamSize, 0);
    vesk::SoundBoard board(0, 44100, wave.data(), nullptr);
    std::memcpy(wave.data(), image.data(), image.size());
    board.host_write(0x702C00, 4, 0);  // release the ARM7
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t f = 0; f < frames; f += 441) {
      board.run(441);
      board.samples.clear();
    }
    seconds[turns] = seconds_since(start);
    executed[turns] = board.arm.executed;
    if (turns) skipped = board.arm.skipped_cycles;
  }
  unsetenv("VESK_TURNS");
  const double cycles = double(frames) * vesk::SoundBoard::kArmCyclesPerFrame;
  std::printf("\nwaiting sound program, %u frames (%.0f ARM7 cycles) on a sound board\n", frames, cycles);
  std::printf("skipped %.1f%% of the ARM7's cycles; board host time %.3f s without skipping, %.3f s with (%.2fx)%s\n",
              100.0 * double(skipped) / cycles, seconds[0], seconds[1], seconds[0] / seconds[1],
              executed[0] == executed[1] ? "" : "  EXECUTED COUNTS DIFFER");
}

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  const std::vector<uint8_t> image = read_all(VESK_ARM7_KERNELS_BIN);
  struct Kernel {
    const char* name;
    uint32_t mask, iterations;
  } kernels[] = {
      {"mix", 1, 2000}, {"copy", 2, 8000}, {"crc", 4, 2000}, {"sort", 8, 1000}, {"all four", 15, 1000},
  };
  // qemu runs 10 times the work to be timed well; with the data on the code's
  // pages it retranslates a page at every write into it, and runs from 1/200
  // of the work up until its time can be measured.
  const uint32_t qemu_factor = 10, shared_divisor = 200;
  std::printf("MIPS (emulated instructions per second, condition failed or not); the core runs frames of 512 cycles\n");
  std::printf("%-9s %12s %9s %9s %10s %9s %12s %11s %12s %15s %12s %11s\n", "kernel", "instructions", "uncached",
              "cached", "translated", "qemu", "qemu shared", "cached/unc", "cached/qemu", "cached/q-shared",
              "transl/cache", "transl/qemu");
  for (const Kernel& k : kernels) {
    const uint32_t iterations = std::max<uint32_t>(1, uint32_t(k.iterations * scale));
    const uint64_t n = count_instructions(image, iterations, k.mask);
    uint32_t check_uncached = 0, check_cached = 0, check_translated = 0, check_qemu = 0, check_shared = 0,
             check_small = 0;
    // The best of three runs each, as the machine may be busy with other work.
    double t_uncached = 1e9, t_cached = 1e9, t_translated = 1e9, t_qemu = 1e9;
    for (int turn = 0; turn < 3; turn++) {
      t_uncached = std::min(t_uncached, run_frames(image, iterations, k.mask, Path::uncached, check_uncached));
      t_cached = std::min(t_cached, run_frames(image, iterations, k.mask, Path::cached, check_cached));
      t_translated =
          std::min(t_translated, run_frames(image, iterations, k.mask, Path::translated, check_translated, k.name));
      t_qemu = std::min(t_qemu, qemu_time(VESK_ARM7_KERNELS_ELF, iterations * qemu_factor, k.mask, check_qemu));
    }
    uint32_t shared_iterations = std::max<uint32_t>(1, iterations / shared_divisor);
    double t_shared;
    for (;;) {
      t_shared = qemu_time(VESK_ARM7_KERNELS_SHARED_ELF, shared_iterations, k.mask, check_shared);
      if (t_shared >= 0.3 || shared_iterations >= iterations * qemu_factor) break;
      shared_iterations = std::min(iterations * qemu_factor, shared_iterations * 10);
    }
    uint32_t check_large = 0;
    run_frames(image, shared_iterations, k.mask, Path::cached, check_small);
    run_frames(image, iterations * qemu_factor, k.mask, Path::cached, check_large);
    const double mips_uncached = n / t_uncached / 1e6, mips_cached = n / t_cached / 1e6,
                 mips_translated = n / t_translated / 1e6;
    const double mips_qemu = estimate_instructions(image, iterations * qemu_factor, k.mask) / t_qemu / 1e6;
    const double mips_shared = estimate_instructions(image, shared_iterations, k.mask) / t_shared / 1e6;
    const bool checks = check_uncached == check_cached && check_translated == check_cached &&
                        check_qemu == check_large && check_shared == check_small;
    std::printf("%-9s %12llu %9.1f %9.1f %10.1f %9.1f %12.3g %11.2f %12.3f %15.3g %12.2f %11.3f%s\n", k.name,
                (unsigned long long)n, mips_uncached, mips_cached, mips_translated, mips_qemu, mips_shared,
                mips_cached / mips_uncached, mips_cached / mips_qemu, mips_cached / mips_shared,
                mips_translated / mips_cached, mips_translated / mips_qemu, checks ? "" : "  CHECK VALUES DIFFER");
  }
  idle_share(scale);
  return 0;
}
