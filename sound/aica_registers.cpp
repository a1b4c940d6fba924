// The AICA's register window, DMA, timers, interrupt controllers, ARM7 reset
// bit and real-time clock.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/tell_once.h"
#include "sound/aica.h"

namespace vesk {

namespace {

// Decodes reads and writes of the register window and carries out what they set off. Plain
// registers live in regs, while channel, timer and effect processor state sits in its own members,
// which the access methods map to offsets. Interrupt sources gather in SCIPD for the ARM and in
// host_pending for the host, and the two update methods turn them, through the enable masks, into
// lines driven through host. A DMA runs whole inside the write that starts it and reaches
// registers through the same access methods, so their side effects apply to it too.
constexpr uint32_t kScieb = 0x289C, kScipd = 0x28A0, kScilv0 = 0x28A8, kMcieb = 0x28B4;

int32_t sign_extend24(uint32_t v) { return int32_t(v << 8) >> 8; }

}  // namespace

uint32_t host_clock_seconds() {
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  uint32_t days = uint32_t(t.tm_yday);
  const int year = t.tm_year + 1900;
  if (year > 1964) days += uint32_t((year - 1964) * 365 + ((year - 1900) - 61) / 4);
  return uint32_t(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) + days * 86400u;
}

Aica::Aica(AicaHost* host_, uint8_t* wave_ram, WaveMemory::Watcher* watcher) : host(host_), wave_data(wave_ram) {
  wave.data = wave_ram;
  wave.watcher = watcher;
  reset(true);
}

// Puts registers, channels, timers and the effect processor back to their start values but leaves
// the contents of wave RAM alone. With clock_from_host false the real-time clock keeps its value.
void Aica::reset(bool clock_from_host) {
  std::memset(regs, 0, sizeof regs);
  setups_stale = ~0ull;
  for (int t = 0; t < 3; t++) {
    timer_counter[t] = 0;
    timer_countdown[t] = 1;
  }
  host_pending = 0;
  fiq_level = 0;
  mem8mb = false;
  arm_reset = true;
  fiq_asserted = false;
  host_line = false;
  clock_write_enable = false;
  trace_count = 0;
  for (AicaChannel& ch : channels) {
    std::memset(&ch, 0, sizeof ch);
    ch.level = 0x1FFF;
    ch.state = 3;
    ch.filter_key = -1;
  }
  std::memset(&dsp, 0, sizeof dsp);
  // run_dsp looks at this count first, so no old step list or host code runs until a program write
  // decodes again.
  dsp_step_count = 0;
  sample_counter = 0;
  noise = 0;
  last_output[0] = last_output[1] = 0;
  wave.mask = wave_mask();
  wave.read_watch = wave.write_watch = nullptr;
  if (clock_from_host) {
    clock_frames = 0;
    clock = host_clock_seconds();
  }
  // Told without comparing, so that host agrees with arm_reset, fiq_asserted and host_line,
  // against which later changes are tested.
  host->hold_arm_reset(true);
  host->set_arm_fiq(false);
  host->set_host_interrupt(false);
}

void Aica::trace_unknown(char kind, uint32_t offset, uint32_t size, uint32_t value) {
  if (!trace || trace_count >= 64) return;
  trace_count++;
  static const char format[] = "aica: unknown register %c offset %04X size %u value %08X\n";
  char text[128];
  const int n = snprintf(text, sizeof text, format, kind, offset, size, value);
  if (n <= 0) return;
  if (trace == stderr && !tell_once(format, size_t(n), text)) return;
  fwrite(text, 1, size_t(n), trace);
}

// Splits 24-bit cells over two registers, low 8 bits then high 16: 0x123456 reads as 0x56 and
// 0x1234. MIXS splits into 4 and 16 bits. The offset must lie in 0x4000 to 0x45C7, or the last
// index leaves exts.
uint32_t Aica::read_dsp_register(uint32_t offset) const {
  const bool high = (offset >> 2) & 1;
  if (offset < 0x4400) {
    const int32_t v = dsp.temp[(offset - 0x4000) >> 3];
    return high ? (uint32_t(v) >> 8) & 0xFFFF : uint32_t(v) & 0xFF;
  }
  if (offset < 0x4500) {
    const int32_t v = dsp.mems[(offset - 0x4400) >> 3];
    return high ? (uint32_t(v) >> 8) & 0xFFFF : uint32_t(v) & 0xFF;
  }
  if (offset < 0x4580) {
    const uint32_t v = (uint32_t(dsp.mixs[(offset - 0x4500) >> 3]) >> 4) & 0xFFFFF;
    return high ? (v >> 4) & 0xFFFF : v & 0xF;
  }
  if (offset < 0x45C0) return uint16_t(dsp.efreg[(offset - 0x4580) >> 2]);
  return uint16_t(dsp.exts[(offset - 0x45C0) >> 2]);
}

uint32_t Aica::read_register(uint32_t address, uint32_t size, bool side_effects) {
  const uint32_t offset = address & 0x7FFC, lane = address & 3;
  uint32_t value;
  if (offset == 0x2810) {
    const uint16_t select = reg(0x280C);
    AicaChannel& ch = channels[(select >> 8) & 63];
    if (select & 0x4000)
      value = uint32_t(ch.loop_end) << 15 | uint32_t(ch.filter_state & 3) << 13 | (ch.filter_level & 0x1FFF);
    else
      value = uint32_t(ch.loop_end) << 15 | uint32_t(ch.state & 3) << 13 | (ch.level & 0x1FFF);
    // The loop flag is bit 15, so a byte read of the low half leaves it set for a read that gets
    // to see it.
    if (side_effects && (size != 1 || (address & 1))) ch.loop_end = 0;
  } else if (offset == 0x2814) {
    value = channels[(reg(0x280C) >> 8) & 63].position & 0xFFFF;
  } else if (offset == 0x28B8) {
    value = host_pending;
  } else if (offset == 0x2C00) {
    value = reg(0x2C00) | (arm_reset ? 1 : 0);
  } else if (offset == 0x2D00) {
    value = fiq_level;
  } else if (offset == 0x2D04) {
    value = 0;
  } else if (offset >= 0x28C0 && offset < 0x3000) {
    if (side_effects) trace_unknown('R', offset, 2, 0);
    value = 0;
  } else if (offset >= 0x4000 && offset < 0x45C8) {
    value = read_dsp_register(offset);
  } else {
    value = reg(offset);
  }
  value >>= lane * 8;
  return size == 1 ? value & 0xFF : value;
}

void Aica::write_register(uint32_t offset, uint32_t size, uint32_t value) {
  const uint32_t at = offset & 0x7FFC, lane = offset & 3;
  if (lane >= 2) return;
  uint16_t v;
  if (size == 1) {
    // A byte write is widened to the full word with the current other half; effect processor cells
    // are read from dsp, as regs does not hold them.
    const uint16_t old = (at >= 0x4000 && at < 0x45C8) ? uint16_t(read_dsp_register(at)) : reg(at);
    v = lane == 0 ? uint16_t((old & 0xFF00) | (value & 0xFF)) : uint16_t((old & 0x00FF) | (value & 0xFF) << 8);
  } else {
    v = uint16_t(value);
  }

  if (at < 0x2000) {
    setups_stale |= 1ull << (at >> 7);
    // Bit 15 is a trigger, not a value: it is stripped before storing and makes key_on_off look at
    // all 64 channels, so channels whose key bits were written earlier start together.
    if ((at & 0x7F) == 0 && (v & 0x8000)) {
      set_reg(at, v & 0x7FFF);
      key_on_off();
    } else {
      set_reg(at, v);
    }
    return;
  }
  if (at < 0x2800) {
    set_reg(at, v);
    return;
  }
  if (at < 0x28C0) {
    switch (at) {
      case 0x2800:
        set_reg(at, v);
        setups_stale = ~0ull;  // MONO: the pans
        mem8mb = (v >> 9) & 1;
        wave.mask = wave_mask();
        return;
      case 0x288C:
        set_reg(at, v);
        if (v & 1) run_dma(v);
        return;
      case 0x2890:
      case 0x2894:
      case 0x2898: {
        const uint32_t t = (at - 0x2890) >> 2;
        set_reg(at, v);
        timer_counter[t] = v & 0xFF;
        // Bits 8 to 10 give the frames per count as a power of two: 3 means one count every 8
        // frames.
        timer_countdown[t] = 1 << ((v >> 8) & 7);
        return;
      }
      case kScieb:
        set_reg(at, v & 0x7FF);
        update_arm_interrupt();
        return;
      case kScipd:
        if (v & 0x20) raise_interrupt(0x20);
        return;
      case 0x28A4:
        // Clearing sources does not lower the FIQ: update_arm_interrupt returns when none is left,
        // and the line drops through 0x2D04.
        set_reg(kScipd, reg(kScipd) & ~v);
        update_arm_interrupt();
        return;
      case 0x28A8:
      case 0x28AC:
      case 0x28B0:
        set_reg(at, v & 0xFF);
        update_arm_interrupt();
        return;
      case kMcieb:
        set_reg(at, v & 0x7FF);
        update_host_interrupt();
        return;
      case 0x28B8:
        if (v & 0x20) {
          host_pending |= 0x20;
          update_host_interrupt();
        }
        return;
      case 0x28BC:
        host_pending &= ~v;
        update_host_interrupt();
        return;
      default:
        set_reg(at, v);
        return;
    }
  }
  if (at < 0x3000) {
    if (at == 0x2C00) {
      set_reg(at, v);
      const bool bit = v & 1;
      if (bit != arm_reset) {
        arm_reset = bit;
        host->hold_arm_reset(bit);
      }
    } else if (at == 0x2D00) {
      fiq_level = v;
    } else if (at == 0x2D04) {
      if (v & 1) {
        fiq_asserted = false;
        host->set_arm_fiq(false);
      }
    }
    return;  // the rest of the common area drops writes
  }
  if (at < 0x4000) {
    set_reg(at, v);
    // The effect processor runs the program's decoded form, coefficients and
    // addresses included: it follows every write.
    if (at >= 0x3400 && at < 0x3C00)
      decode_dsp_program();
    else if (at >= 0x3000 && at < 0x3400)
      refresh_dsp_operand(at);
    return;
  }
  if (at < 0x4500) {
    int32_t& cell = at < 0x4400 ? dsp.temp[(at - 0x4000) >> 3] : dsp.mems[(at - 0x4400) >> 3];
    const uint32_t old = uint32_t(cell);
    // The half not written is kept: 0x9ABC to the high register of 0x123456 gives 0x9ABC56, which
    // is then sign-extended like the values the run loop stores.
    const uint32_t merged = (at >> 2) & 1 ? (old & 0xFF) | uint32_t(v) << 8 : (old & 0xFFFF00) | (v & 0xFF);
    cell = sign_extend24(merged);
    return;
  }
  if (at < 0x4580) return;  // MIXS
  if (at < 0x45C0) {
    dsp.efreg[(at - 0x4580) >> 2] = int16_t(v);
    return;
  }
  if (at < 0x45C8) return;  // EXTS
  trace_unknown('W', offset & 0x7FFF, size, value);
}

// Starts the channels whose key bit is set while they are in state 3, and puts those with the bit
// clear into state 3. A keyed channel in another state is left untouched, so repeated triggers do
// not restart it.
void Aica::key_on_off() {
  for (int n = 0; n < 64; n++) {
    const uint8_t* r = regs + 0x80 * n;
    AicaChannel& ch = channels[n];
    const uint16_t control = uint16_t(r[0] | r[1] << 8);
    if (!(control & 0x4000)) {
      ch.state = 3;
      ch.filter_state = 3;
    } else if (ch.state == 3) {
      std::memset(&ch, 0, kAicaChannelSaved);
      ch.step = 127;
      ch.level = 0x280;
      ch.playing = 1;
      ch.filter_level = uint32_t(r[0x2C] | r[0x2D] << 8) & 0x1FFF;
      fetch_samples(ch, r);
    }
  }
}

void Aica::run_dma(uint16_t value) {
  // A transfer that writes DEXE again would start itself over and over: one runs at a time.
  if (in_dma) return;
  in_dma = true;
  uint32_t memory = uint32_t((reg(0x2880) >> 9) & 0x7F) << 16 | (reg(0x2884) & 0xFFFC);
  uint32_t target = reg(0x2888) & 0x7FFC;
  const uint32_t length = value & 0x7FFC;
  const bool to_memory = value & 0x8000, gate = reg(0x2888) & 0x8000;
  const uint32_t mask = wave_mask();
  for (uint32_t count = 0; count < length; count += 2) {
    if (to_memory) {
      const uint32_t data = gate ? 0 : read_register(target, 2, true);
      wave_data[memory & mask] = uint8_t(data);
      wave_data[(memory + 1) & mask] = uint8_t(data >> 8);
    } else {
      const uint32_t data = gate ? 0 : uint32_t(wave_data[memory & mask] | wave_data[(memory + 1) & mask] << 8);
      write_register(target, 2, data);
    }
    target += 4;
    memory += 4;
  }
  set_reg(0x288C, reg(0x288C) & ~1);
  in_dma = false;
  raise_interrupt(0x10);
}

// Takes the level of the lowest-numbered source that is pending and enabled, and raises the FIQ.
// Sources 7 to 10 share column 7. Timer 0 is bit 6: with bit 6 set in the first and third level
// registers, the level is 1 + 4 = 5. Lowering the line is left to a write to 0x2D04 and to reset.
void Aica::update_arm_interrupt() {
  const uint32_t sources = reg(kScieb) & reg(kScipd) & 0x7FF;
  if (sources == 0) return;
  uint32_t column = uint32_t(__builtin_ctz(sources));
  if (column > 7) column = 7;
  fiq_level = uint16_t(((reg(kScilv0) >> column) & 1) | ((reg(kScilv0 + 4) >> column) & 1) << 1 |
                       ((reg(kScilv0 + 8) >> column) & 1) << 2);
  if (!fiq_asserted) {
    fiq_asserted = true;
    host->set_arm_fiq(true);
  }
}

// Marks the source pending for both sides whatever the enable masks say, so one that is masked now
// fires when its enable bit is written later.
void Aica::raise_interrupt(uint16_t bits) {
  set_reg(kScipd, reg(kScipd) | bits);
  host_pending |= bits;
  update_arm_interrupt();
  update_host_interrupt();
}

void Aica::update_host_interrupt() {
  const bool line = (host_pending & reg(kMcieb) & 0x7FF) != 0;
  if (line != host_line) {
    host_line = line;
    host->set_host_interrupt(line);
  }
}

// Tells in how many frames the host line can next change through the timers or the per-frame
// source, with all ones when neither will move it. Register writes can change the answer, so it
// holds only for frames run without any.
uint64_t Aica::frames_to_host_change() const {
  const uint16_t enabled = reg(kMcieb);
  const bool line = (host_pending & enabled & 0x7FF) != 0;
  // A line out of step with its sources (a state load can leave one) moves at the next look.
  if (line != host_line) return 1;
  // Within frames the pending bits only gather: a raised line stays.
  if (line) return ~uint64_t(0);
  if (enabled & 0x400) return 1;
  uint64_t first = ~uint64_t(0);
  for (uint32_t t = 0; t < 3; t++) {
    if (!(enabled & (0x40 << t))) continue;
    const uint64_t period = 1u << ((reg(0x2890 + 4 * t) >> 8) & 7);
    const uint64_t to_step = timer_countdown[t] > 0 ? uint64_t(timer_countdown[t]) : 1;
    const uint64_t steps = timer_counter[t] >= 255 ? 1 : 256 - timer_counter[t];
    // The first count comes when the countdown ends, later ones a full period apart: period 8,
    // countdown 5 and counter 254 need two counts, 5 + 8 = 13 frames.
    first = std::min(first, to_step + (steps - 1) * period);
  }
  return first;
}

void Aica::step_timers() {
  for (uint32_t t = 0; t < 3; t++) {
    const uint32_t at = 0x2890 + 4 * t;
    if (--timer_countdown[t] > 0) continue;
    timer_countdown[t] = 1 << ((reg(at) >> 8) & 7);
    // Counting goes on from 0, not from the value last written, so the next overflow is 256 counts
    // away unless the register is rewritten.
    if (++timer_counter[t] > 255) {
      timer_counter[t] = 0;
      const uint16_t bit = uint16_t(0x40 << t);
      set_reg(kScipd, reg(kScipd) | bit);
      host_pending |= bit;
      update_arm_interrupt();
      update_host_interrupt();
    }
    set_reg(at, uint16_t((reg(at) & 0xFF00) | timer_counter[t]));
  }
  if ((reg(kScieb) | reg(kMcieb)) & 0x400) raise_interrupt(0x400);
}

uint32_t Aica::read_clock(uint32_t address) const {
  switch (address & 0xC) {
    case 0x0: return clock >> 16;
    case 0x4: return clock & 0xFFFF;
    default: return 0;
  }
}

// Takes writes in the order enable (offset 8), low half, high half: the high half shuts the enable
// again, so a low half after it is refused. Returns true when a half was stored.
bool Aica::write_clock(uint32_t address, uint32_t value) {
  switch (address & 0xC) {
    case 0x0:
      if (!clock_write_enable) return false;
      clock = (clock & 0xFFFF) | (value & 0xFFFF) << 16;
      clock_write_enable = false;
      return true;
    case 0x4:
      if (!clock_write_enable) return false;
      clock = (clock & 0xFFFF0000) | (value & 0xFFFF);
      clock_frames = 0;
      return true;
    case 0x8:
      clock_write_enable = value & 1;
      return false;
    default:
      return false;
  }
}

}  // namespace vesk
