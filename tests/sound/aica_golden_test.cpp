// One sound board's output, sample for sample, against the output the channel
// loop gave before it was reworked for speed: 64 channels of 16-bit, 8-bit and
// ADPCM samples (looping, ending, loop-start links, the long ADPCM stream and
// noise) with their envelopes, both LFOs, the filter and its envelope, pans,
// direct and effect sends through a small effect program; once left alone and
// once with writes in the middle of the run (pitch, loop end, key-off, a DMA
// into a sample being played, an SH-4 write to wave RAM under a channel).
//
// The fixtures are 2,000 stereo frames each, little-endian int16 pairs. They
// were made once, by running this test with VESK_MAKE_AICA_GOLDEN=1 on the tree
// of commit 57a13c1 (the per-sample channel loop), which writes them into
// tests/sound/fixtures/ in place of comparing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/services.h"
#include "sound/sound_board.h"

namespace vesk::test {
namespace {

constexpr int kFrames = 2000;

struct Board {
  std::vector<uint8_t> wave = std::vector<uint8_t>(SoundBoard::kWaveRamSize, 0);
  std::unique_ptr<SoundBoard> board;

  Board() {
    uint32_t seed = 7;
    for (uint32_t i = 0x10000; i < 0x60000; i++) {
      seed = seed * 1103515245u + 12345u;
      // A wandering wave, so that 16-bit and 8-bit samples sound and ADPCM nibbles vary.
      wave[i] = uint8_t((seed >> 16) & 0x3F) + uint8_t(i >> 3);
    }
    board = std::make_unique<SoundBoard>(0, 44100, wave.data(), nullptr);
  }
  void reg(uint32_t offset, uint32_t value) { board->host_write(0x700000 + offset, 2, value); }
  void ch(uint32_t n, uint32_t offset, uint32_t value) { reg(0x80 * n + offset, value); }
  uint32_t control(uint32_t n) const { return board->aica.reg(0x80 * n); }

  void set_up() {
    reg(0x2800, 13);  // master volume at half: the mix stays clear of clipping
    for (uint32_t n = 0; n < 64; n++) {
      const uint32_t pcms = n % 4 == 3 ? (n % 8 == 3 ? 3 : 2) : n % 4;  // 0 1 2 3 0 1 2 2 ...
      const uint32_t sa = 0x10000 + 0x1400 * n;
      const bool loop = n % 11 != 5;
      const uint32_t lsa = (n * 7) % 40, lea = 60 + (n * 29) % 300;
      ch(n, 0x04, sa & 0xFFFF);
      ch(n, 0x08, lsa);
      ch(n, 0x0C, lea);
      // Attack and decay rates: most sound throughout, some decay to their end.
      const uint32_t ar = 20 + n % 12, d1r = n % 9, d2r = n % 13 == 4 ? 28 : n % 5;
      ch(n, 0x10, d2r << 11 | d1r << 6 | ar);
      const uint32_t krs = n % 6 == 0 ? 15 : n % 6, dl = n % 16, rr = 8 + n % 20;
      ch(n, 0x14, (n % 10 == 7 ? 0x4000 : 0) | krs << 10 | dl << 5 | rr);
      const uint32_t oct = (n * 5) % 4, neg = n % 7 == 1 ? 0xF : oct;  // some an octave down
      ch(n, 0x18, neg << 11 | ((n * 37) & 0x3FF));
      const uint32_t lfof = (n * 3) % 32, plfows = n % 4, plfos = n % 8, alfows = (n / 4) % 4, alfos = (n / 2) % 8;
      ch(n, 0x1C, (n % 17 == 9 ? 0x8000 : 0) | lfof << 10 | plfows << 8 | plfos << 5 | alfows << 3 | alfos);
      ch(n, 0x20, (n % 5) << 4 | (n & 15));
      ch(n, 0x24, (8 + n % 8) << 8 | (n & 31));
      const uint32_t voff = n % 19 == 3 ? 0x40 : 0, lpoff = n % 6 == 1 ? 0x20 : 0;
      const uint32_t q = n % 9 == 2 ? 4 : n & 31;
      ch(n, 0x28, (n & 0x3F) << 8 | voff | lpoff | q);
      // Filter envelope levels; one channel wide open (Q 4, every level above 0x1FF7).
      const bool open = n == 20;
      ch(n, 0x2C, open ? 0x1FF8 : 0x1000 + 0x40 * n);
      ch(n, 0x30, open ? 0x1FFF : 0x1FF0 - 0x20 * n);
      ch(n, 0x34, open ? 0x1FFA : 0x0800 + 0x10 * n);
      ch(n, 0x38, open ? 0x1FF9 : 0x0400 + 0x30 * n);
      ch(n, 0x3C, open ? 0x1FFC : 0x0100 + 0x08 * n);
      ch(n, 0x40, (10 + n % 20) << 8 | (n % 25));
      ch(n, 0x44, (n % 15) << 8 | (4 + n % 24));
      const uint32_t noise = n == 41 ? 0x400 : 0;
      ch(n, 0x00, 0x4000 | noise | (loop ? 0x200 : 0) | pcms << 7 | (sa >> 16));
    }
    // An effect program that passes each mixer input to its effect output:
    // step k takes MIXS[k] into the ACC and writes the previous step's ACC to EFREG[k - 1].
    for (uint32_t k = 0; k <= 16; k++) {
      reg(0x3000 + 4 * k, 0x7FF8);
      const uint32_t w1 = k < 16 ? 0x8000 | 1 << 13 | (32 + k) << 7 : 0;
      const uint32_t w2 = (k > 0 ? 0x1000 | (k - 1) << 8 : 0) | 0x2;
      reg(0x3400 + 16 * k + 4, w1);
      reg(0x3400 + 16 * k + 8, w2);
    }
    for (uint32_t j = 0; j < 18; j++) reg(0x2000 + 4 * j, (6 + j % 10) << 8 | (j * 5) % 32);
    reg(0, 0xC000 | control(0));  // KYONEX: all 64 start
  }

  // The writes in the middle of the run, before the frame numbered `frame`.
  void mid_run(int frame) {
    switch (frame) {
      case 211:  // pitch of a 16-bit channel and of an ADPCM one
        ch(4, 0x18, 0x1 << 11 | 0x155);
        ch(6, 0x18, 0xE << 11 | 0x2AA);
        break;
      case 397:  // loop ends moved below and above where the channels are
        ch(8, 0x0C, 12);
        ch(9, 0x0C, 500);
        ch(10, 0x0C, 45);
        break;
      case 602:  // key-off of three channels: both envelopes to release
        for (uint32_t n : {12u, 13u, 14u}) ch(n, 0x00, control(n) & ~0x4000u);
        reg(0, 0x8000 | control(0));
        break;
      case 803: {  // a DMA from the registers into the samples channels 16 and 17 play
        const uint32_t at = 0x10000 + 0x1400 * 16;
        reg(0x2880, (at >> 16) << 9);
        reg(0x2884, at & 0xFFFC);
        reg(0x2888, 0x3000);
        reg(0x288C, 0x8000 | 0x400 | 1);
        break;
      }
      case 1009:  // the SH-4 writing wave RAM under channels 24 (16-bit) and 25 (8-bit)
        for (uint32_t i = 0; i < 64; i += 4) {
          board->host_write(0x800000 + 0x10000 + 0x1400 * 24 + 2 * 40 + i, 4, 0x7FFF8001u ^ (i * 0x01010101u));
          board->host_write(0x800000 + 0x10000 + 0x1400 * 25 + 30 + i, 4, 0x80FF7F01u + i);
        }
        break;
      case 1500:  // a key-on again of a channel that ended and one that is sounding
        reg(0, 0xC000 | control(0));
        break;
    }
  }

  // The frames in runs of at most `span` (the ARM7 held: the channels make
  // them in blocks), each write made between two runs.
  // states takes the channels' saved state at each write's frame and at the end.
  std::vector<uint8_t> run(bool writes, int span = 1, std::vector<uint8_t>* states = nullptr) {
    set_up();
    static constexpr int kWriteFrames[] = {211, 397, 602, 803, 1009, 1500, kFrames};
    int f = 0;
    for (int next : kWriteFrames) {
      while (f < next) {
        const int n = std::min(span, next - f);
        board->run(uint32_t(n));
        f += n;
      }
      if (states)
        for (const AicaChannel& c : board->aica.channels) {
          const auto* p = reinterpret_cast<const uint8_t*>(&c);
          states->insert(states->end(), p, p + kAicaChannelSaved);
        }
      if (writes && f < kFrames) mid_run(f);
    }
    std::vector<uint8_t> bytes;
    for (int16_t s : board->samples) {
      bytes.push_back(uint8_t(s));
      bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return bytes;
  }
};

void check_against(const char* name, const std::vector<uint8_t>& got) {
  const std::string path = std::string(VESK_SOURCE_DIR) + "/tests/sound/fixtures/" + name;
  ASSERT_EQ(got.size(), size_t(kFrames) * 4);
  if (std::getenv("VESK_MAKE_AICA_GOLDEN")) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(got.data(), 1, got.size(), f);
    std::fclose(f);
    return;
  }
  const auto want = read_file(path.c_str());
  ASSERT_TRUE(want.has_value()) << path;
  ASSERT_EQ(want->size(), got.size());
  for (size_t i = 0; i < got.size(); i += 4) {
    if (std::memcmp(want->data() + i, got.data() + i, 4) != 0) {
      ADD_FAILURE() << name << ": first differing frame " << i / 4;
      return;
    }
  }
}

TEST(AicaGolden, SixtyFourChannelsAsBefore) {
  Board b;
  const auto out = b.run(false);
  // The mix is not silence: every channel path takes part.
  int loud = 0;
  for (size_t i = 0; i < out.size(); i += 2) loud += int16_t(out[i] | out[i + 1] << 8) != 0;
  EXPECT_GT(loud, kFrames);
  check_against("aica_64_channels.raw", out);
}

TEST(AicaGolden, WritesInTheMiddleOfTheRunAsBefore) {
  Board quiet, written;
  const auto plain = quiet.run(false);
  const auto out = written.run(true);
  // The first write, a pitch, moves the phase in its frame: heard from the next.
  size_t first = 0;
  while (first < out.size() && out[first] == plain[first]) first++;
  EXPECT_EQ(first / 4, 212u);
  check_against("aica_64_channels_writes.raw", out);
}

// The same runs in spans of many frames, which the channels make in blocks of
// up to 128 frames: a block's edges at every offset give the frames one at a time gave.
TEST(AicaGolden, SpansOfFramesAsBefore) {
  // The channels' state too (the monitor registers and the state item show it), ended ones included.
  std::vector<uint8_t> one_at_a_time;
  Board().run(true, 1, &one_at_a_time);
  for (int span : {2, 3, 4, 7, 127, 128, 129, 300, kFrames}) {
    SCOPED_TRACE(span);
    Board quiet, written;
    std::vector<uint8_t> states;
    check_against("aica_64_channels.raw", quiet.run(false, span));
    check_against("aica_64_channels_writes.raw", written.run(true, span, &states));
    EXPECT_TRUE(states == one_at_a_time);
  }
}

// An effect program writing its ring under two playing channels, one reading
// it and one just past it: in spans the channels must still hear each frame's writes.
TEST(AicaGolden, EffectWritesUnderAChannelInSpans) {
  auto make = [](int span, bool writes) {
    Board b;
    b.set_up();
    // Ring of 8K words at 64 KB, under the loops of channels 0-2 and next to channel 3's.
    b.reg(0x2804, 0x10000 / 2048);
    for (uint32_t k = 0; k < 4; k++) {
      // Odd steps write MIXS[0] through the ACC into the ring, 0x700 words apart.
      b.reg(0x3400 + 16 * (2 * k) + 4, 0x8000 | 1 << 13 | 32 << 7);
      b.reg(0x3400 + 16 * (2 * k + 1) + 8, (writes ? 0x4000 : 0x2000) | 0x2);
      b.reg(0x3400 + 16 * (2 * k + 1) + 12, k << 9);
      b.reg(0x3200 + 4 * k, 0x700 * k);
    }
    b.reg(0x3000, 0x7FF8);
    b.reg(0x3000 + 8, 0x7FF8);
    for (int f = 0; f < kFrames; f += span) b.board->run(uint32_t(std::min(span, kFrames - f)));
    return b.board->samples;
  };
  const auto one = make(1, true);
  EXPECT_NE(one, make(1, false));  // the channels hear the writes
  for (int span : {2, 4, 64, kFrames}) {
    SCOPED_TRACE(span);
    EXPECT_EQ(make(span, true), one);
  }
}

// A PCMS 2 loop's values, once decoded, are kept with the wave RAM bytes they
// came from and taken again on the next passes: writes between spans to those
// bytes, to the loop's registers, a stretch of the long stream form (which
// decodes on through the loop start), or a key-off and key-on must be heard
// in the frame they are heard one frame at a time.
TEST(AicaGolden, KeptAdpcmLoopsHearWritesBetweenSpans) {
  using Write = std::function<void(Board&, uint32_t n)>;
  // The golden's PCMS 2 channels, with their loops of 80 to 350 samples.
  const uint32_t adpcm[] = {2, 6, 7, 10, 14, 15, 22, 23};
  auto sa = [](uint32_t n) { return 0x10000 + 0x1400 * n; };
  auto lsa = [](uint32_t n) { return (n * 7) % 40; };
  auto lea = [](uint32_t n) { return 60 + (n * 29) % 300; };
  const struct {
    const char* name;
    Write write;
  } cases[] = {
      {"a byte of the played loop",
       [&](Board& b, uint32_t n) { b.board->host_write(0x800000 + sa(n) + lsa(n) / 2 + 3, 1, 0x5A ^ n); }},
      {"the loop's last byte",
       [&](Board& b, uint32_t n) { b.board->host_write(0x800000 + sa(n) + (lea(n) - 1) / 2, 1, 0xC3); }},
      {"the loop start moved", [&](Board& b, uint32_t n) { b.ch(n, 0x08, lsa(n) + 5); }},
      {"the loop end moved", [&](Board& b, uint32_t n) { b.ch(n, 0x0C, lea(n) - 17); }},
      {"the start address moved", [&](Board& b, uint32_t n) { b.ch(n, 0x04, (sa(n) + 6) & 0xFFFF); }},
      {"the long stream form and back", [&](Board& b, uint32_t n) { b.ch(n, 0x00, b.control(n) ^ 0x80); }},
      {"a key-off and key-on", [&](Board& b, uint32_t n) {
         b.ch(n, 0x00, b.control(n) ^ 0x4000);
         b.reg(0, 0x8000 | b.control(0));
       }},
  };
  auto make = [&](int span, const Write& write) {
    Board b;
    b.set_up();
    int f = 0;
    for (int next : {150, 151, 420, 777, 1200, kFrames}) {
      for (; f < next; f += std::min(span, next - f)) b.board->run(uint32_t(std::min(span, next - f)));
      if (f < kFrames)
        for (uint32_t n : adpcm) write(b, n);
    }
    return b.board->samples;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto one = make(1, c.write);
    for (int span : {5, 64, kFrames}) {
      SCOPED_TRACE(span);
      EXPECT_EQ(make(span, c.write), one);
    }
  }
}

}  // namespace
}  // namespace vesk::test
