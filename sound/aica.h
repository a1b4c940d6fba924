// The AICA sound chip of a sound board: its register window (as the ARM7 and
// the SH-4 side see it), DMA, timers, the two interrupt controllers, the ARM7
// reset bit, the real-time clock, the 64 channels, the effect processor and
// the output mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "sound/aica_dsp.h"

namespace vesk {

// The AICA's way out to its board.
class AicaHost {
 public:
  virtual ~AicaHost() = default;
  virtual void set_arm_fiq(bool level) = 0;
  virtual void hold_arm_reset(bool hold) = 0;
  virtual void set_host_interrupt(bool level) = 0;
};

// The wave RAM as agents other than the ARM7 see it. The watch sets are page
// bitmaps (one bit per 4 KB page of 8 MB); an access is tested at its first
// and its last byte.
class WaveMemory {
 public:
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual void before_read(uint32_t address, uint64_t length) = 0;
    virtual void before_write(uint32_t address, uint64_t length) = 0;
  };

  static bool has_page(const uint8_t* set, uint32_t address) {
    const uint32_t page = (address >> 12) & 2047;
    return (set[page >> 3] >> (page & 7)) & 1;
  }

  uint16_t read16(uint32_t address) {
    address &= mask;
    if (read_watch && has_page(read_watch, address)) watcher->before_read(address, 2);
    return uint16_t(data[address] | data[(address + 1) & mask] << 8);
  }
  uint8_t read8(uint32_t address) {
    address &= mask;
    if (read_watch && has_page(read_watch, address)) watcher->before_read(address, 1);
    return data[address];
  }
  void write16(uint32_t address, uint16_t value) {
    address &= mask;
    if (write_watch && has_page(write_watch, address)) watcher->before_write(address, 2);
    data[address] = uint8_t(value);
    data[(address + 1) & mask] = uint8_t(value >> 8);
  }

  uint8_t* data = nullptr;
  uint32_t mask = 0x1FFFFF;
  Watcher* watcher = nullptr;
  const uint8_t* read_watch = nullptr;
  const uint8_t* write_watch = nullptr;
};

// One channel's running state. The first 60 bytes are the channel's part of
// the sound board's state item, in this order.
struct AicaChannel {
  uint32_t phase;     // fraction of a sample, 0x40000 = one sample
  uint32_t position;  // sample index from SA
  int32_t s0, s1;
  int32_t step;  // ADPCM step size
  int32_t loop_step, loop_value;
  uint32_t level;  // attenuation 0-959; 0x1FFF: silent, skipped
  uint8_t state;   // 0 attack, 1 decay 1, 2 decay 2, 3 release
  uint8_t playing;
  uint8_t loop_end;
  uint8_t loop_saved;
  int32_t lfo_phase;
  uint32_t filter_level;
  uint8_t filter_state;
  uint8_t zero[3];
  int32_t y1, y2;
  int32_t remainder;
  // Not saved: the filter coefficients and the (level, Q) they were made for.
  int64_t filter_key;
  int64_t c_in, c_1, c_2;
};
static_assert(offsetof(AicaChannel, lfo_phase) == 36 && offsetof(AicaChannel, remainder) == 56);
constexpr size_t kAicaChannelSaved = 60;

// What a channel's registers tell its per-frame step, worked out again only
// after a write to them (or to the common MONO bit), a reset or a state load.
struct AicaChannelSetup {
  bool filter;    // the filter runs: not LPOFF, not wide open
  bool envelope;  // not VOFF
  bool direct;    // DISDL not 0
  bool effect;    // IMXL not 0
  bool link;      // LPSLNK
  bool lfo_held;  // LFORE
  uint8_t alfos, alfo_wave, plfos, plfo_wave;
  uint8_t env_rate[4];     // effective rates by envelope state, 0: no steps
  uint8_t filter_rate[4];  // the same for the filter envelope
  uint32_t q;
  uint32_t tl4;             // TL × 4
  int32_t send_gain[2];   // direct send to the left and right: x × gain >> shift (gain 0: silent)
  uint32_t send_shift[2];
  uint32_t sa, lsa, loop_end, pcms;
  uint32_t isel, mix_gain, mix_shift;
  uint32_t decay_level;
  uint32_t filter_target[4];
  uint32_t pitch;  // phase step before the pitch LFO
  uint32_t lfo_step;
  // For blocks of frames: whether the source or an LFO draws on the noise
  // generator, which made-for form runs the frames, and the envelopes' step
  // periods (an envelope can only step where the sample count & its period is
  // 0; all ones: never).
  bool noise;
  uint8_t frames_form, signal_form;
  uint32_t env_period[4], filter_period[4];
};

// A looping ADPCM channel's decoded loop (PCMS 2 replays it from the values
// saved at the loop start): s0 and the step at each position from LSA on, as
// far as the channel has played it, and the wave RAM bytes they came from.
// Checked against the registers, the saved values and the bytes before use.
struct AicaAdpcmLoop {
  uint32_t sa = 0, lsa = 0, end = 0;
  int32_t loop_step = 0, loop_value = 0;
  std::vector<uint32_t> decoded;  // step << 16 | uint16 s0
  std::vector<uint8_t> bytes;
};

struct AicaChannelFrames;

// The host's local time as seconds since 1 January 1964.
uint32_t host_clock_seconds();

class Aica {
 public:
  static constexpr uint32_t kFramesPerSecond = 44100;

  Aica(AicaHost* host, uint8_t* wave_ram, WaveMemory::Watcher* watcher);

  void reset(bool clock_from_host);

  uint32_t read_register(uint32_t address, uint32_t size, bool side_effects);
  void write_register(uint32_t offset, uint32_t size, uint32_t value);

  // The SH-4 side's clock registers (address & 0xC). A write that sets the
  // clock answers true: the board keeps its offset from the host in a file.
  uint32_t read_clock(uint32_t address) const;
  bool write_clock(uint32_t address, uint32_t value);

  void update_arm_interrupt();
  void raise_interrupt(uint16_t bits);
  void update_host_interrupt();
  // The frames from now to the first whose timers could move the host
  // interrupt line, with no register written meanwhile (~0: none can).
  uint64_t frames_to_host_change() const;

  // One output frame: the channels, the effect processor, the mix, then the
  // timers, the frame interrupt and the clock. The board sets the wave view
  // and the external inputs first.
  void run_frame(int16_t& left, int16_t& right);
  // Frames in a row with nothing else between them (the ARM7 held): each
  // channel makes a block of frames in one go, then the effect processor and
  // the mix run frame by frame. exts holds the external inputs of each frame,
  // out takes the pairs.
  void run_frames(uint32_t count, const int16_t* exts, int16_t* out);

  // The effect processor: the program rebuilt from the register image (after
  // a program write and a state load), and one frame's run over the latched
  // mixer inputs, which ends with the ring position's step.
  void decode_dsp_program();
  // After a COEF or MADRS write: the decoded steps that use it take the new value.
  void refresh_dsp_operand(uint32_t offset);
  // The steps as the host code runs them, and their translation (false when
  // no code buffer could be had).
  void prepare_dsp_run();
  bool translate_dsp_program();
  // Whether this frame can run as host code: the program's memory accesses
  // from `start` (the ring base within the wave mask) neither wrap at the end
  // of wave RAM nor reach a watched page. Other frames run the plain loop,
  // which tells the watcher.
  bool dsp_code_can_run(uint32_t start, uint32_t ring_mask, uint32_t mask) const;
  void run_dsp();

  uint32_t wave_mask() const { return mem8mb ? 0x7FFFFF : 0x1FFFFF; }
  uint16_t reg(uint32_t offset) const { return uint16_t(regs[offset] | regs[offset + 1] << 8); }

  // Channels (public for the board's state item and the tests).
  void fetch_samples(AicaChannel& ch, const uint8_t* r);
  static int32_t adpcm_step(uint32_t nibble, int32_t value, int32_t& step);
  uint32_t next_noise() { return noise = noise * 1103515245u + 12345u; }

  AicaHost* host;
  uint8_t* wave_data;
  uint32_t wave_size = 0x800000;
  FILE* trace = nullptr;
  uint8_t regs[0x8000];
  uint16_t timer_counter[3];
  int32_t timer_countdown[3];
  uint16_t host_pending;
  uint16_t fiq_level;
  bool mem8mb;
  bool arm_reset;
  bool fiq_asserted;
  bool host_line;
  bool clock_write_enable = false;
  uint32_t clock = 0;
  uint32_t clock_frames = 0;
  uint32_t trace_count;
  AicaChannel channels[64];
  AicaChannelSetup setups[64];
  uint64_t setups_stale = ~0ull;  // bit n: channel n's setup is rebuilt before its next step
  AicaDspState dsp;
  AicaDspStep dsp_steps[128];
  uint32_t dsp_step_count = 0;  // 0: no program
  // The decoded steps as the host code is made from them, those without
  // effect left out, and the operands it reads, by run step.
  AicaDspRunStep dsp_run[128];
  AicaDspOperands dsp_operands[128];
  uint32_t dsp_run_count = 0;
  uint8_t dsp_memory_use = 0;  // bit 0: steps reach the ring, bit 1: the table
  AicaDspFrame dsp_frame;
  std::unique_ptr<AicaDspCode, AicaDspCodeDeleter> dsp_code;
  void (*dsp_entry)(AicaDspState* dsp) = nullptr;  // the code's start
  bool dsp_translate = true;   // run the program as host code where it can
  bool dsp_code_stale = true;  // the program changed since it was translated
  uint32_t sample_counter;
  uint32_t noise;
  int16_t last_output[2];
  WaveMemory wave;
  AicaAdpcmLoop adpcm_loops[64];

 private:
  void set_reg(uint32_t offset, uint16_t value) {
    regs[offset] = uint8_t(value);
    regs[offset + 1] = uint8_t(value >> 8);
  }
  void trace_unknown(char kind, uint32_t offset, uint32_t size, uint32_t value);
  uint32_t read_special(uint32_t offset, uint32_t address, uint32_t size, bool side_effects, bool& known);
  uint32_t read_dsp_register(uint32_t offset) const;
  void key_on_off();
  void run_dma(uint16_t value);
  void step_timers();
  // A channel's step in the frame of step_counter, its effect send into step_mix.
  void run_channel(AicaChannel& ch, const AicaChannelSetup& cs, const uint8_t* r, int64_t& left, int64_t& right);
  // One channel's frames of a block, nothing else between them.
  void run_channel_frames(uint32_t n, uint32_t frames, int64_t* left, int64_t* right, int32_t (*mix)[16]);
  template <uint32_t kForm, uint32_t kPlfo>
  uint32_t run_channel_frames_as(uint32_t n, uint32_t frames, AicaChannelFrames& out);
  template <bool kFilter, uint32_t kAlfo>
  void signal_frames(AicaChannel& ch, const AicaChannelSetup& cs, const AicaChannelFrames& in, uint32_t made,
                     int64_t* left, int64_t* right, int32_t (*mix)[16]);
  // The latch of the sends, the effect processor, the mix and the frame's timers.
  void end_frame(int32_t* mix, int64_t sum_left, int64_t sum_right, int16_t& left, int16_t& right);
  // Whether the effect program writes wave RAM a sounding channel may read.
  bool block_overlaps_dsp_writes(uint64_t active) const;
  void build_setup(AicaChannelSetup& cs, const uint8_t* r) const;
  // The next position (looping or ending the channel); false when it ended.
  bool move_position(AicaChannel& ch, const uint8_t* r);
  // ADPCM: s0 decoded at the position from the value and step before.
  void decode_adpcm(AicaChannel& ch, uint32_t sa, uint32_t lsa, uint32_t pcms);
  bool read_watch_active() const { return wave.read_watch != nullptr; }
  void end_channel(AicaChannel& ch);
  void step_envelope(AicaChannel& ch, const AicaChannelSetup& cs);
  void step_filter_envelope(AicaChannel& ch, const AicaChannelSetup& cs);
  void mix_output(int64_t left, int64_t right, int16_t& out_left, int16_t& out_right);

  bool in_dma = false;
  uint32_t step_counter = 0;  // the sample count of the frame run_channel steps
  int32_t* step_mix = nullptr;  // the effect sends of that frame
};

}  // namespace vesk
