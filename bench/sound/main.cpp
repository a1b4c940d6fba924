// Host time per emulated second of one sound board: 64 channels keyed on
// (16-bit, 8-bit and ADPCM loops, filters, envelopes, LFOs) while the ARM7
// runs a busy loop, and the same with the ARM7 held (in runs of 100 frames and
// of 3, as the Hikaru's slices of a video line give) and with the channels off;
// then a 128-step effect program (delay lines through the ring in wave RAM)
// on its own, the ARM7 held and the channels off, and the same board bare;
// last the effect program's run alone, without the board around it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/sound/workload.h"
#include "sound/sound_board.h"

namespace {

using vesk::SoundBoard;



void key_on_all(SoundBoard& b) { vesk::bench::key_on_all_channels(b); }
void load_reverb(SoundBoard& b) { vesk::bench::load_reverb_program(b); }

double seconds_per_second(bool channels, bool arm, int seconds, bool reverb = false, uint32_t span = 100) {
  std::vector<uint8_t> wave(SoundBoard::kWaveRamSize, 0);
  vesk::bench::fill_samples(wave.data());
  // The ARM7: add r0, r0, #1; b .-4
  const uint32_t loop[2] = {0xE2800001, 0xEAFFFFFD};
  std::memcpy(wave.data(), loop, sizeof loop);
  SoundBoard board(0, 44100, wave.data(), nullptr);
  if (channels) key_on_all(board);
  if (reverb) load_reverb(board);
  if (arm) board.host_write(0x702C00, 4, 0);
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < seconds; s++) {
    for (uint32_t f = 0; f < 44100 / span; f++) board.run(span);
    board.samples.clear();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  int sounding = 0;
  for (const vesk::AicaChannel& ch : board.aica.channels) sounding += ch.level != 0x1FFF;
  if (channels && sounding != 64) printf("  (only %d channels still sounding)\n", sounding);
  return took.count() / seconds;
}

// The effect program's run alone, frame after frame, the mixer inputs moving.
double effect_program_alone(int seconds) {
  std::vector<uint8_t> wave(SoundBoard::kWaveRamSize, 0);
  SoundBoard board(0, 44100, wave.data(), nullptr);
  load_reverb(board);
  board.run(100);  // the wave view as the board sets it for a frame
  vesk::Aica& aica = board.aica;
  uint32_t seed = 1;
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < seconds * 44100; f++) {
    seed = seed * 1103515245u + 12345u;
    for (int j = 0; j < 16; j++) aica.dsp.mixs[j] = int32_t(seed << j) >> 12 & ~15;
    aica.run_dsp();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / seconds;
}

}  // namespace

int main() {
  const int seconds = 10;
  const double both = seconds_per_second(true, true, seconds);
  const double channels = seconds_per_second(true, false, seconds);
  const double short_runs = seconds_per_second(true, false, seconds, false, 3);
  const double arm = seconds_per_second(false, true, seconds);
  const double bare = seconds_per_second(false, false, seconds);
  const double reverb = seconds_per_second(false, false, seconds, true);
  const double alone = effect_program_alone(seconds);
  printf("sound board, %d emulated seconds each, host time as a fraction of real time:\n", seconds);
  printf("  64 channels and the ARM7 busy loop: %.4f\n", both);
  printf("  64 channels, ARM7 held:             %.4f\n", channels);
  printf("  the same in runs of 3 frames:       %.4f\n", short_runs);
  printf("  silent channels, ARM7 busy loop:    %.4f\n", arm);
  printf("  silent channels, ARM7 held:         %.4f\n", bare);
  printf("  128-step effect program:            %.4f (%.4f more than the bare board)\n", reverb, reverb - bare);
  printf("  the effect program's run alone:     %.4f\n", alone);
  return 0;
}
