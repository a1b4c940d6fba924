// The sound board: frame counting, the ARM7's and the SH-4 side's maps, the
// option board's output as the main board's external inputs, an ARM7 program
// of our own playing a note with timer FIQs, the WAV file of its output and a
// state taken mid-note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/state_stream.h"
#include "common/wav_writer.h"
#include "common/temp_folder.h"
#include "bench/sound/workload.h"
#include "sound/sound_board.h"

namespace vesk::test {
namespace {

struct Board {
  explicit Board(uint32_t clock = 44100, unsigned index = 0)
      : wave(SoundBoard::kWaveRamSize, 0),
        board(std::make_unique<SoundBoard>(index, clock, wave.data(), [this](bool level) { host_line = level; })) {}
  std::vector<uint8_t> wave;
  bool host_line = false;
  std::unique_ptr<SoundBoard> board;
};

TEST(SoundBoard, FramesFromBoardTime) {
  Board b(200000000);
  b.board->run(4535);  // 4535 * 44100 < 200,000,000: no frame yet
  EXPECT_TRUE(b.board->samples.empty());
  b.board->run(1);  // 4536 * 44100 = 200,037,600: the first frame
  EXPECT_EQ(b.board->samples.size(), 2u);
  b.board->samples.clear();
  b.board->frame_remainder = 0;
  b.board->run(200000000);
  EXPECT_EQ(b.board->samples.size(), 88200u);

  b.board->samples.assign(4, 7);
  b.board->run_silent(200000000);
  ASSERT_EQ(b.board->samples.size(), 4u + 88200u);
  EXPECT_TRUE(std::all_of(b.board->samples.begin() + 4, b.board->samples.end(), [](int16_t s) { return s == 0; }));
  EXPECT_EQ(b.board->frame_remainder, 0u);
}

TEST(SoundBoard, ArmBusMap) {
  Board b;
  SoundBoard& s = *b.board;
  for (int i = 0; i < 16; i++) b.wave[i] = uint8_t(0x10 + i);
  EXPECT_EQ(s.peek(0, 0), 0u);
  EXPECT_EQ(s.peek(0, 9), 0x1716151413121110ull);
  EXPECT_EQ(s.peek(2, 2), 0x1312u);
  EXPECT_EQ(s.read32(0x808000), 0xFFFFFFFFu);
  EXPECT_EQ(s.read8(0xFFFFFFF0), 0xFFFFFFFFu);
  EXPECT_EQ(s.peek(0x808000, 4), 0xFFFFFFFFu);
  s.write32(0x808000, 0);  // dropped
  // 2 MB after reset: 0x200000 is 0 again.
  EXPECT_EQ(s.arm.ram_mask, 0x1FFFFFu);
  EXPECT_EQ(s.read8(0x200001), 0x11u);
  s.write16(0x200000, 0xBEEF);
  EXPECT_EQ(b.wave[0], 0xEF);
  EXPECT_EQ(b.wave[0x200000], 0);
  // The memory-size bit from the ARM7 side takes effect at once.
  s.write16(0x802800, 0x0200);
  EXPECT_EQ(s.arm.ram_mask, 0x7FFFFFu);
  EXPECT_EQ(s.arm.ram, b.wave.data());
  EXPECT_EQ(s.arm.ram_size, 0x800000u);
  EXPECT_EQ(s.read8(0x200000), 0u);
  EXPECT_EQ(s.peek(0x802800, 2), 0x200u);
  EXPECT_EQ(s.read16(0x802C00), 1u);  // the ARM reset bit
}

TEST(SoundBoard, HostSideWindow) {
  Board b;
  SoundBoard& s = *b.board;
  EXPECT_EQ(s.host_write(0x00800010, 8, 0x1122334455667788ull), SoundBoard::HostWrite::done);
  uint64_t v = 0;
  EXPECT_TRUE(s.host_read(0x0A800010, 4, v));  // only the low 24 bits count
  EXPECT_EQ(v, 0x55667788u);
  EXPECT_EQ(b.wave[0x10], 0x88);
  EXPECT_TRUE(s.host_read(0x00A00017, 1, v));  // 2 MB: 0x200017 is 0x17
  EXPECT_EQ(v, 0x11u);
  EXPECT_EQ(s.read_wave(0, 0), 0u);
  // Registers, sizes above 4 counted as 4.
  EXPECT_EQ(s.host_write(0x00702000, 8, 0xFFFF1234), SoundBoard::HostWrite::done);
  EXPECT_TRUE(s.host_read(0x00702000, 8, v));
  EXPECT_EQ(v, 0x1234u);
  // The host line follows MCIPD and MCIEB.
  s.host_write(0x007028B4, 4, 0x20);
  s.host_write(0x007028B8, 4, 0x20);
  EXPECT_TRUE(b.host_line);
  s.host_write(0x007028BC, 4, 0x20);
  EXPECT_FALSE(b.host_line);
  // The clock.
  EXPECT_EQ(s.host_write(0x00710004, 4, 0x4321), SoundBoard::HostWrite::done);
  s.host_write(0x00710008, 4, 1);
  EXPECT_EQ(s.host_write(0x00710004, 4, 0x4321), SoundBoard::HostWrite::clock_set);
  EXPECT_TRUE(s.host_read(0x0071000C, 4, v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(s.host_read(0x00710004, 4, v));
  EXPECT_EQ(v, 0x4321u);
  // Nobody answers elsewhere.
  EXPECT_FALSE(s.host_read(0x00720000, 4, v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(s.host_write(0x00600000, 4, 1), SoundBoard::HostWrite::unhandled);
  // Releasing the ARM7 resets it; holding it again stops it.
  s.arm.pc = 0x1234;
  s.host_write(0x00702C00, 4, 0);
  EXPECT_FALSE(s.arm_held);
  EXPECT_EQ(s.arm.pc, 0u);
  s.host_write(0x00702C00, 4, 1);
  EXPECT_TRUE(s.arm_held);
}

TEST(SoundBoard, OptionBoardFeedsTheMainBoardsExternalInputs) {
  Board main_board(44100, 0), option(44100, 1);
  main_board.board->partner = option.board.get();
  // Option board: channel 0 plays 16-bit samples at unity gain.
  SoundBoard& o = *option.board;
  for (int i = 0; i < 8; i++) {
    const int16_t v = int16_t(1000 * (i + 1));
    option.wave[2 * i] = uint8_t(v);
    option.wave[2 * i + 1] = uint8_t(v >> 8);
  }
  o.host_write(0x700000 + 0x0C, 2, 8);
  o.host_write(0x700000 + 0x24, 2, 0x0F00);
  o.host_write(0x700000 + 0x28, 2, 0x0060);
  o.host_write(0x702800, 2, 15);
  o.host_write(0x700000, 2, 0xC200);
  // Main board: EXTS 0 (the option board's left) at full level on both sides.
  SoundBoard& m = *main_board.board;
  m.host_write(0x702800, 2, 15);
  m.host_write(0x702000 + 4 * 16, 2, 0x0F00);
  o.run(2);  // two frames ahead
  for (int f = 0; f < 4; f++) m.run(1);
  ASSERT_EQ(m.samples.size(), 8u);
  EXPECT_EQ(m.samples[0], 1000);
  EXPECT_EQ(m.samples[2], 2000);
  EXPECT_EQ(m.samples[4], 0);  // the option board has not made frame 2 yet
  EXPECT_EQ(m.samples[6], 0);
  // The option board itself has no partner: its external inputs stay 0.
  EXPECT_EQ(o.aica.dsp.exts[0], 0);
}

TEST(SoundBoard, ClockFile) {
  TempFolder folder;
  const std::string path = folder / "clock";
  Board b;
  SoundBoard& s = *b.board;
  testing::internal::CaptureStdout();
  s.load_clock(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AICA: clock file '" + path + "' not found: the time of the host\n");
  EXPECT_LE(int64_t(s.aica.clock) - int64_t(host_clock_seconds()), 0);
  EXPECT_GE(int64_t(s.aica.clock) - int64_t(host_clock_seconds()), -1);
  {
    std::ofstream out(path);
    out << "-86400\n";
  }
  s.aica.clock_frames = 99;
  testing::internal::CaptureStdout();
  s.load_clock(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AICA: clock file '" + path + "': -86400 s ahead of the host\n");
  const int64_t ahead = int64_t(s.aica.clock) - int64_t(host_clock_seconds());
  EXPECT_TRUE(ahead == -86400 || ahead == -86401) << ahead;
  EXPECT_EQ(s.aica.clock_frames, 0u);
  EXPECT_TRUE(s.arm_held);
  // The SH-4 side sets the clock an hour ahead; the file keeps the offset.
  const uint32_t target = host_clock_seconds() + 3600;
  s.host_write(0x710008, 4, 1);
  ASSERT_EQ(s.host_write(0x710004, 4, target & 0xFFFF), SoundBoard::HostWrite::clock_set);
  ASSERT_EQ(s.host_write(0x710000, 4, target >> 16), SoundBoard::HostWrite::clock_set);
  ASSERT_TRUE(s.write_clock_file(path.c_str()));
  const std::vector<uint8_t> text = slurp(path);
  const std::string kept(text.begin(), text.end());
  EXPECT_TRUE(kept == "3600\n" || kept == "3599\n") << kept;
}

TEST(SoundBoard, AccessTraceLines) {
  Board main_board(44100, 0), option(44100, 1);
  FILE* stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  main_board.board->print_access(stream, "SH4M", true, 0x0C700010, 4, 0xBEEF);
  option.board->print_access(stream, "SH4S", false, 0x00800002, 2, 0);
  rewind(stream);
  char text[256] = {};
  const size_t n = fread(text, 1, sizeof text - 1, stream);
  fclose(stream);
  EXPECT_EQ(std::string(text, n), "SH4M : AICA/M W32 @00700010 = BEEF\nSH4S : AICA/S R16 @00800002\n");
}

// The Hikaru's two boards (the option board's output into the main board's
// effect processor) video line by video line, owing their frames with the
// ARM7 held, against run slice by slice: the sound bench's 64 channels and
// reverb, timers raising the host line, the SH-4 side reading and writing
// between the lines, each ARM7 released and held again, and a state taken
// and loaded while frames are owed.
TEST(SoundBoard, OwedFramesAsTheLineByLineRun) {
  struct Pair {
    Pair() {
      for (unsigned k = 0; k < 2; k++) {
        wave[k].assign(SoundBoard::kWaveRamSize, 0);
        boards[k] = std::make_unique<SoundBoard>(k, 200000000, wave[k].data(), [this, k](bool level) {
          lines.push_back(slice << 2 | k << 1 | (level ? 1 : 0));
        });
        SoundBoard& b = *boards[k];
        // The ARM7's program when released: b . at 0, subs pc, lr, #4 at the FIQ vector.
        const uint8_t loop[4] = {0xFE, 0xFF, 0xFF, 0xEA}, back[4] = {0x04, 0xF0, 0x5E, 0xE2};
        std::memcpy(wave[k].data(), loop, 4);
        std::memcpy(wave[k].data() + 0x1C, back, 4);
        bench::fill_samples(wave[k].data());
        bench::key_on_all_channels(b);
        bench::load_reverb_program(b);
        // Main board: timer A every frame from F0; option board: timer B every 2 frames from 80.
        b.host_write(0x702890 + 4 * k, 2, k == 0 ? 0xF0 : (1 << 8 | 0x80));
        b.host_write(0x7028B4, 2, 0x40 << k);
      }
      boards[0]->partner = boards[1].get();
    }
    std::vector<uint8_t> wave[2];
    std::unique_ptr<SoundBoard> boards[2];
    std::vector<uint64_t> lines;  // slice << 2 | board << 1 | level
    uint64_t slice = 0;
  };
  Pair lazy, eager;
  // Each board read the host's clock when made; a second may have turned
  // between the two pairs, and the clock is in the state compared below.
  for (unsigned k = 0; k < 2; k++) eager.boards[k]->aica.clock = lazy.boards[k]->aica.clock;
  auto read = [](Pair& p, unsigned k, uint32_t address, uint32_t size) {
    uint64_t value = 0;
    EXPECT_TRUE(p.boards[k]->host_read(address, size, value));
    return value;
  };
  auto state = [](SoundBoard& b) {
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    StateStream out(file, StateStream::writing);
    EXPECT_TRUE(b.save_state(out));
    out.file = nullptr;
    std::vector<uint8_t> bytes(SoundBoard::kStateSize);
    rewind(file);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    rewind(file);
    StateStream in(file, StateStream::reading);  // closes the file
    EXPECT_TRUE(b.load_state(in));
    return bytes;
  };
  uint32_t owed_slices = 0;
  for (uint32_t slice = 0; slice < 6000; slice++) {
    SCOPED_TRACE(slice);
    lazy.slice = eager.slice = slice;
    const uint32_t span = slice % 11 == 10 ? 6306 : 6305;
    lazy.boards[1]->owe(span);
    lazy.boards[0]->owe(span);
    eager.boards[1]->run(span);
    eager.boards[0]->run(span);
    if (lazy.boards[0]->owes()) owed_slices++;
    if (slice % 528 == 527) {
      // A frame's end: its sound.
      lazy.boards[1]->catch_up();
      lazy.boards[0]->catch_up();
      for (unsigned k = 0; k < 2; k++) {
        ASSERT_EQ(lazy.boards[k]->samples, eager.boards[k]->samples) << "board " << k;
        lazy.boards[k]->samples.clear();
        eager.boards[k]->samples.clear();
      }
      continue;
    }
    if (slice >= 4500) continue;  // long runs owed
    for (Pair* p : {&lazy, &eager}) {
      const unsigned k = slice & 1;
      SoundBoard& b = *p->boards[k];
      const uint32_t n = slice % 64;
      // The timers' pending bits cleared: the line falls.
      if (slice % 25 == 20) p->boards[(slice / 25) & 1]->host_write(0x7028BC, 2, 0x1C0);
      if (slice % 97 == 40) b.host_write(0x700018 + 0x80 * n, 2, (slice * 977) & 0x7FFF);
      if (slice % 211 == 100) b.host_write(0x700000 + 0x80 * n, 2, 0x8000 | 0x200 | (n % 3) << 7);  // key-off
      if (slice % 61 == 30) b.host_write(0x804000 + (slice * 37) % 0xC000, 8, slice * 0x9E3779B97F4A7C15ull);
      if (slice % 13 == 5) b.host_write(0x70280C, 2, n << 8 | ((slice & 2) ? 0x4000 : 0));
      if (slice == 2000 || slice == 3100) p->boards[slice == 2000]->host_write(0x702C00, 4, 0);  // released
      if (slice == 2600 || slice == 3500) p->boards[slice == 2600]->host_write(0x702C00, 4, 1);  // held again
    }
    if (slice % 7 == 3) {
      for (uint32_t address : {0x702890 + 4 * (slice % 3), 0x7028B8u, 0x702810u, 0x702814u})
        EXPECT_EQ(read(lazy, slice & 1, address, 2), read(eager, slice & 1, address, 2)) << std::hex << address;
    }
    if (slice % 89 == 44) {
      const uint32_t address = 0x880000 + (slice * 64) % 0x20000;  // the reverb's ring
      EXPECT_EQ(read(lazy, 0, address, 8), read(eager, 0, address, 8));
    }
    if (slice == 4101) {
      ASSERT_TRUE(lazy.boards[0]->owes());
      for (unsigned k : {1u, 0u}) EXPECT_TRUE(state(*lazy.boards[k]) == state(*eager.boards[k])) << "board " << k;
    }
  }
  lazy.boards[0]->catch_up();
  EXPECT_EQ(lazy.lines, eager.lines);
  EXPECT_GT(eager.lines.size(), 60u);
  EXPECT_GT(owed_slices, 3000u);
  for (unsigned k = 0; k < 2; k++) EXPECT_TRUE(lazy.wave[k] == eager.wave[k]) << "board " << k;
}

#ifdef AICA_NOTE_PROGRAM

std::vector<uint8_t> read_program() {
  std::ifstream in(AICA_NOTE_PROGRAM, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const int16_t kNote[16] = {12000,  20000,  28000,  32767,  28000,  20000,  12000,  0,
                           -12000, -20000, -28000, -32768, -28000, -20000, -12000, -1};

// The note's output from the frame after key-on: attack at effective rate 60
// from 0x280, then held at 0; no filter; send level 15, pan 3; MVOL 15.
std::vector<int16_t> note_golden(uint32_t first_frame, uint32_t frames) {
  auto send = [](int64_t x, int t) { return (t >> 1) > 13 ? 0 : (x * (4 - (t & 1))) >> ((t >> 1) + 2); };
  auto master = [](int64_t sum) { return int16_t(std::clamp<int64_t>((sum * 4) >> 6, -32768, 32767)); };
  std::vector<int16_t> out;
  uint32_t level = 0x280;
  bool attack = true;
  for (uint32_t f = first_frame, pos = 0; f < first_frame + frames; f++, pos = (pos + 1) % 16) {
    const int64_t x = int64_t(kNote[pos]) * 16;
    const int64_t y = level > 959 ? 0 : (x * (128 - (level & 63))) >> (level / 64 + 7);
    out.push_back(master(send(y, 3)));
    out.push_back(master(send(y, 0)));
    if (attack && (f & 1) == 0 && level != 0) {
      level = level - (level >> 1) - 1;
      if (level == 0) attack = false;
    }
  }
  return out;
}

class NoteProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program = read_program();
    ASSERT_GT(program.size(), 64u);
    std::memcpy(b.wave.data(), program.data(), program.size());
    b.board->host_write(0x702C00, 4, 0);  // release the ARM7
  }
  uint32_t count() const {
    uint32_t c;
    std::memcpy(&c, b.wave.data() + 0x1000, 4);
    return c;
  }
  // The frame of key-on: the one before the first sound.
  static uint32_t key_on_frame(const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); i++)
      if (s[i] != 0) return uint32_t(i / 2) - 1;
    return ~0u;
  }
  std::vector<uint8_t> program;
  Board b;
};

TEST_F(NoteProgram, PlaysItsNoteAndCountsItsTimerInterrupts) {
  const uint32_t frames = 2000;
  for (uint32_t f = 0; f < frames; f++) b.board->run(1);
  const std::vector<int16_t>& s = b.board->samples;
  ASSERT_EQ(s.size(), 2 * frames);
  const uint32_t k = key_on_frame(s);
  ASSERT_LT(k, 4u);  // the program's set-up takes a frame or two
  const std::vector<int16_t> golden = note_golden(k + 1, frames - k - 1);
  EXPECT_EQ(std::vector<int16_t>(s.begin() + 2 * (k + 1), s.end()), golden);
  // Timer A from 0xF0 overflows 16 frames after each reload.
  EXPECT_EQ(count(), (frames - 1 - k) / 16);
  EXPECT_EQ(b.board->aica.reg(0x28A0) & 0x40, 0);
  EXPECT_FALSE(b.board->aica.fiq_asserted);
  EXPECT_FALSE(b.board->arm.fiq_input);

  // The same output through the WAV writer.
  TempFolder folder;
  const std::string path = folder / "note.wav";
  {
    WavWriter wav(path.c_str(), 44100, 2);
    wav.write(s.data(), s.size() / 2);
    wav.write(s.data() + s.size() / 2, s.size() - s.size() / 2);
  }
  const std::vector<uint8_t> file = slurp(path);
  ASSERT_EQ(file.size(), 44 + 2 * s.size());
  auto u32 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24); };
  auto u16 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8); };
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(u32(4), 36 + 2 * s.size());
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1u);
  EXPECT_EQ(u16(22), 2u);
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u32(28), 44100u * 4);
  EXPECT_EQ(u16(32), 4u);
  EXPECT_EQ(u16(34), 16u);
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  EXPECT_EQ(u32(40), 2 * s.size());
  for (size_t i = 0; i < s.size(); i++) ASSERT_EQ(int16_t(u16(44 + 2 * i)), s[i]) << "sample " << i;
}

TEST_F(NoteProgram, StateTakenMidNoteContinuesSampleForSample) {
  // Odd spans leave a frame remainder and a cycle debt to carry.
  Board timed(100000);
  std::memcpy(timed.wave.data(), program.data(), program.size());
  timed.board->host_write(0x702C00, 4, 0);
  for (int i = 0; i < 333; i++) timed.board->run(77);
  ASSERT_NE(timed.board->frame_remainder, 0u);

  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StateStream out(file, StateStream::writing);
    ASSERT_TRUE(timed.board->save_state(out));
    out.file = nullptr;
  }
  Board copy(100000);
  const uint8_t* buffer = copy.wave.data();
  copy.wave = timed.wave;  // the wave RAM is the Hikaru's, saved apart
  ASSERT_EQ(copy.wave.data(), buffer);
  rewind(file);
  {
    StateStream in(file, StateStream::reading);
    ASSERT_TRUE(copy.board->load_state(in));
  }  // closes the file
  EXPECT_EQ(copy.board->frame_remainder, timed.board->frame_remainder);
  EXPECT_EQ(copy.board->arm_debt, timed.board->arm_debt);
  EXPECT_FALSE(copy.board->arm_held);

  timed.board->samples.clear();
  for (int i = 0; i < 3000; i++) {
    timed.board->run(77);
    copy.board->run(77);
  }
  ASSERT_GT(timed.board->samples.size(), 4000u);
  EXPECT_EQ(copy.board->samples, timed.board->samples);
  EXPECT_EQ(copy.wave, timed.wave);
}

TEST_F(NoteProgram, StateOfAnotherSizeChangesNothing) {
  for (int f = 0; f < 50; f++) b.board->run(1);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StateStream out(file, StateStream::writing);
    const uint8_t small[16] = {};
    ASSERT_TRUE(out.write(small, sizeof small));
    out.file = nullptr;
  }
  rewind(file);
  const uint32_t clock = b.board->aica.clock;
  const uint64_t remainder = b.board->frame_remainder;
  StateStream in(file, StateStream::reading);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(b.board->load_state(in));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.board->aica.clock, clock);
  EXPECT_EQ(b.board->frame_remainder, remainder);
  EXPECT_FALSE(b.board->arm_held);
}

#endif

}  // namespace
}  // namespace vesk::test
