// hikaru_speed: host time per board frame of a busy synthetic workload (both
// SH-4s running code over their RAM, a channel of the main sound board keyed
// on, the MIE and both sound boards ticking), split into the board's parts
// as its VESK_STATS accumulators count them, with SH-4 host code on and off,
// as a fraction of the 16.7 ms frame; then both SH-4s sweeping 8 MiB that
// nobody answers (past the 4,096 accesses kept, counted only) against the
// same sweep over memory the bus answers; then the full load (full.s on
// both SH-4s, the master starting the GPU bench's 5,000-mesh list from
// command RAM every frame, both sound boards with the sound bench's 64
// channels and 128-step effect program, the MIE asking the 837-13551, run
// from its program, for the cabinet's inputs once a frame for the master),
// host code on, with the effect program's share from the same load without
// it. All figures come from one run.
//
//   hikaru_speed [FRAMES] [full]     (full: the full load alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/gpu/scene.h"
#include "bench/sound/workload.h"
#include "games/game.h"
#include "hikaru/hikaru.h"
#include "io/io_837_13551.h"

namespace vesk {
namespace {

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

void add_section(Game& game, const char* name, std::vector<uint8_t> bytes) {
  Section s;
  s.name = name;
  s.bytes = std::move(bytes);
  game.sections.push_back(std::move(s));
}

struct Result {
  double frame_ms;
  uint32_t triangles;  // in the last frame's display list
  double parts_ms[5];
  uint32_t exchanges;   // JVS exchanges the MIE counted in the frames timed
  uint8_t read_status;  // the reply's status in the master's copy of the MIE's mailbox
};

enum class Load { busy, full, full_without_effects };

Result run(const Game& game, bool translate, uint32_t frames, Load load = Load::busy) {
  setenv("VESK_SH4_TRANSLATE", translate ? "1" : "0", 1);
  setenv("VESK_STATS", "1", 1);
  std::unique_ptr<Hikaru> board;
  make_hikaru(board, game, NetLinkSettings{});
  if (!board) std::exit(1);
  board->reset();
  if (load != Load::busy) {
    // The list where full.s starts it, 48010000.
    bench::GpuScene scene{board->cmdram.data(), 0x10000};
    scene.write(true);
    for (auto& sound : board->sound_boards) {
      bench::fill_samples(sound->wave_ram);
      bench::key_on_all_channels(*sound);
      if (load == Load::full) bench::load_reverb_program(*sound);
    }
  }
  // Each frame begins a display list of its own, as the frontend's does.
  for (int i = 0; i < 10; i++) {  // settled: code decoded, translated
    board->gpu->advance_ring();
    board->run_frame();
  }
  uint64_t before[5];
  std::memcpy(before, board->spent, sizeof before);
  // jvs_frame_master's count at Z80 8002, the start of the MIE's RAM.
  auto exchanges = [&] { return uint32_t(board->mie_ram[2] | board->mie_ram[3] << 8); };
  const uint32_t exchanges_before = exchanges();
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < frames; i++) {
    board->gpu->advance_ring();
    board->run_frame();
  }
  const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Result r;
  r.frame_ms = total / frames;
  const DisplayList& list = board->gpu->list();
  r.triangles = list.indices.count / 3;
  for (int k = 0; k < 5; k++) r.parts_ms[k] = double(board->spent[k] - before[k]) / 1e6 / frames;
  r.exchanges = uint32_t(exchanges() - exchanges_before) & 0xFFFF;
  r.read_status = board->ram_m[0x400];  // 8C000400, where full.s copies the mailbox
  board->stats = false;  // no statistics lines at the end of the bench
  return r;
}

// A set whose BOOTROM holds the program at `path`, with a MIE that waits, or
// with the full load's MIE program and the 837-13551 running its own.
bool bench_game(Game& game, const char* path, bool cabinet = false) {
  game.name = "hikarubench";
  std::vector<uint8_t> rom(Hikaru::bootrom_size, 0);
  const std::vector<uint8_t> program = read_all(path);
  if (program.empty()) {
    std::fprintf(stderr, "no program at %s\n", path);
    return false;
  }
  std::memcpy(rom.data(), program.data(), program.size());
  add_section(game, "bootrom", std::move(rom));
  std::vector<uint8_t> mie(2048, 0xFF);
  if (cabinet) {
    const std::vector<uint8_t> master = read_all(VESK_HIKARU_MIE);
    std::vector<uint8_t> io_rom = read_all(VESK_HIKARU_IO_ROM);
    if (master.empty() || master.size() > mie.size() || io_rom.empty() || io_rom.size() > Io837_13551::rom_size) {
      std::fprintf(stderr, "no MIE program at %s or I/O board program at %s\n", VESK_HIKARU_MIE, VESK_HIKARU_IO_ROM);
      return false;
    }
    std::memcpy(mie.data(), master.data(), master.size());
    io_rom.resize(Io837_13551::rom_size, 0xFF);
    game.io = "837-13551";
    add_section(game, "io_rom", std::move(io_rom));
  } else {
    mie[0] = 0xF3;  // di
    mie[1] = 0x18;  // jr $
    mie[2] = 0xFE;
  }
  add_section(game, "mie", std::move(mie));
  return true;
}


// The full load, host code on; the effect program's share from the same load without it.
int full_load(uint32_t frames, double budget) {
  Game full;
  if (!bench_game(full, VESK_HIKARU_FULL, true)) return 1;
  const Result loaded = run(full, true, frames, Load::full);
  const Result without_effects = run(full, true, frames, Load::full_without_effects);
  std::printf("full load, host code on (%u triangles in the last frame's list): host ms per frame (share of a "
              "16.67 ms frame)\n",
              loaded.triangles);
  const double sh4 = loaded.parts_ms[0] + loaded.parts_ms[1];
  const double effects = loaded.parts_ms[4] - without_effects.parts_ms[4];
  double parts = 0;
  for (double ms : loaded.parts_ms) parts += ms;
  // The rest: the frame's end and the bench's own turn of the display ring.
  const struct {
    const char* name;
    double ms;
  } lines[] = {{"whole frame", loaded.frame_ms},
               {"SH-4s", sh4},
               {"GPU", loaded.parts_ms[2]},
               {"sound, less DSP", loaded.parts_ms[4] - effects},
               {"DSP", effects},
               {"MIE side", loaded.parts_ms[3]},
               {"rest", loaded.frame_ms - parts}};
  for (const auto& line : lines) std::printf("%-16s %10.3f (%4.1f%%)\n", line.name, line.ms, 100 * line.ms / budget);
  std::printf("MIE side: %u JVS exchanges with the 837-13551 in %u frames; the master read status %02X\n",
              loaded.exchanges, frames, loaded.read_status);
  if (loaded.exchanges == 0 || loaded.read_status != 0x01) {
    std::fprintf(stderr, "the MIE and the I/O board exchanged nothing the master read\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  using namespace vesk;
  const uint32_t frames = argc > 1 ? uint32_t(std::atoi(argv[1])) : 300;
  Game game, unanswered, answered;
  if (!bench_game(game, VESK_HIKARU_BUSY) || !bench_game(unanswered, VESK_HIKARU_SWEEP_UNANSWERED) ||
      !bench_game(answered, VESK_HIKARU_SWEEP_ANSWERED))
    return 1;

  const bool full_only = argc > 2 && std::strcmp(argv[2], "full") == 0;
  const char* parts[5] = {"master SH-4", "slave SH-4", "graphics chips", "MIE side", "sound boards"};
  const double budget = 1000.0 / 60;
  if (full_only) return full_load(frames, budget);
  std::printf("hikaru_speed: %u frames of a busy board, host ms per frame (share of a 16.67 ms frame)\n", frames);
  Result results[2];
  for (int t = 0; t < 2; t++) results[t] = run(game, t == 1, frames);
  std::printf("%-16s %18s %18s\n", "", "blocks read", "host code");
  std::printf("%-16s %10.3f (%4.1f%%) %10.3f (%4.1f%%)\n", "whole frame", results[0].frame_ms,
              100 * results[0].frame_ms / budget, results[1].frame_ms, 100 * results[1].frame_ms / budget);
  for (int k = 0; k < 5; k++)
    std::printf("%-16s %10.3f (%4.1f%%) %10.3f (%4.1f%%)\n", parts[k], results[0].parts_ms[k],
                100 * results[0].parts_ms[k] / budget, results[1].parts_ms[k], 100 * results[1].parts_ms[k] / budget);
  std::printf("host code over blocks read: %.2fx faster per frame\n", results[0].frame_ms / results[1].frame_ms);
  if (full_load(frames, budget) != 0) return 1;
  // The settling frames pass the 4,096 kept accesses; what is timed is the
  // count. A sweep's frame takes several of the busy board's: a fifth of the frames.
  const uint32_t sweep_frames = std::max<uint32_t>(frames / 5, 10);
  const Result sweep_unanswered = run(unanswered, true, sweep_frames);
  const Result sweep_answered = run(answered, true, sweep_frames);
  std::printf("%u frames of a sweep of 8 MiB nobody answers: %.3f ms a frame; the same sweep answered: %.3f ms; "
              "%.2fx the time\n",
              sweep_frames, sweep_unanswered.frame_ms, sweep_answered.frame_ms,
              sweep_unanswered.frame_ms / sweep_answered.frame_ms);
  return 0;
}
