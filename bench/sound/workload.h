// The sound bench's work for one sound board, also set up by the Hikaru
// bench's full load: 64 channels keyed on (16-bit, 8-bit and ADPCM loops,
// filters, envelopes, LFOs) and a 128-step effect program.
#pragma once

#include <cstdint>

#include "sound/sound_board.h"

namespace vesk::bench {

inline void sound_reg(SoundBoard& b, uint32_t offset, uint32_t value) { b.host_write(0x700000 + offset, 2, value); }

// The samples the channels play, from 0x4000 to 0x10000.
inline void fill_samples(uint8_t* wave) {
  for (uint32_t i = 0x4000; i < 0x10000; i++) wave[i] = uint8_t(i * 37 + (i >> 5));
}

inline void key_on_all_channels(SoundBoard& b) {
  sound_reg(b, 0x2800, 15);
  for (uint32_t n = 0; n < 64; n++) {
    const uint32_t base = 0x80 * n, pcms = n % 3;
    sound_reg(b, base + 0x04, 0x4000 + 0x100 * n);
    sound_reg(b, base + 0x08, 0);
    sound_reg(b, base + 0x0C, 200 + n);
    sound_reg(b, base + 0x10, 4 << 6 | 31);  // AR 31, D1R 4 to DL 3, D2R 0: sounding throughout
    sound_reg(b, base + 0x14, 0x3C00 | 3 << 5 | 10);
    sound_reg(b, base + 0x18, (n & 3) << 11 | ((n * 13) & 0x3FF));
    sound_reg(b, base + 0x1C, 18 << 10 | 2 << 8 | 3 << 5 | 2 << 3 | 2);
    sound_reg(b, base + 0x20, 0x80 | (n & 15));
    sound_reg(b, base + 0x24, 0x0C00 | (n & 31));
    sound_reg(b, base + 0x28, 0x1000 | ((n & 1) ? 0x20 : 0) | (n & 31));
    sound_reg(b, base + 0x2C, 0x1800);
    sound_reg(b, base + 0x30, 0x1200);
    sound_reg(b, base + 0x34, 0x0800);
    sound_reg(b, base + 0x38, 0x0400);
    sound_reg(b, base + 0x3C, 0x0200);
    sound_reg(b, base + 0x40, 20 << 8 | 10);
    sound_reg(b, base + 0x44, 5 << 8 | 10);
    sound_reg(b, base + 0x00, 0x4000 | 0x200 | pcms << 7);
  }
  sound_reg(b, 0, 0xC000 | 0x200);  // KYONEX: all 64 start
}

// A reverb of 128 steps: every mixer input and memory value through the
// coefficients, delay lines read and written in the ring on the odd steps,
// temporaries, the address register and the effect outputs all in use.
inline void load_reverb_program(SoundBoard& b) {
  sound_reg(b, 0x2804, 3 << 13 | 0x100);  // ring of 64K words at 512 KB
  uint32_t seed = 3;
  for (uint32_t i = 0; i < 128; i++) {
    seed = seed * 1103515245u + 12345u;
    sound_reg(b, 0x3000 + 4 * i, (seed >> 12) & 0xFFF8);
    if (i < 64) sound_reg(b, 0x3200 + 4 * i, 97 * i + 13);
    const uint32_t tra = (i * 5) & 127, twa = (i * 3 + 1) & 127;
    const uint32_t w0 = tra << 9 | (i % 4 == 2 ? 0x100 : 0) | twa << 1;
    const uint32_t ira = i % 3 == 0 ? 32 + i % 16 : (i / 2) % 32;
    const uint32_t w1 = (i % 3 == 0 ? 0x8000 : 0) | ((i / 3) % 4) << 13 | ira << 7 | (i % 8 == 7 ? 0x40 : 0) |
                        ((i / 8) % 32) << 1;
    uint32_t w2 = ((i / 2) % 4) << 4 | 1;  // SHIFT, BSEL: the ACC carries on
    if (i % 4 == 1) w2 |= 0x2000;           // MRD
    if (i % 4 == 3) w2 |= 0x4000;           // MWT
    if (i % 8 == 6) w2 |= 0x1000 | ((i / 8) % 16) << 8;
    if (i % 16 == 9) w2 |= 0x80;  // ADRL
    if (i % 12 == 5) w2 |= 0x40;  // FRCL
    if (i % 10 == 4) w2 |= 0x8;   // YRL
    if (i % 32 == 0) w2 |= 0x2;   // ZERO
    if (i % 14 == 3) w2 |= 0x4;   // NEGB
    const uint32_t w3 = (i % 5 == 0 ? 0x8000 : 0) | ((i / 2) % 64) << 9 | (i % 16 == 11 ? 0x100 : 0) |
                        (i % 6 == 1 ? 0x80 : 0);
    sound_reg(b, 0x3400 + 16 * i, w0);
    sound_reg(b, 0x3400 + 16 * i + 4, w1);
    sound_reg(b, 0x3400 + 16 * i + 8, w2);
    sound_reg(b, 0x3400 + 16 * i + 12, w3);
  }
  for (uint32_t j = 0; j < 16; j++) sound_reg(b, 0x2000 + 4 * j, 0x0F00 | j);
}

}  // namespace vesk::bench
