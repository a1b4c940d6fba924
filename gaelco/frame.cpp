// The Gaelco board's frame: slices of a 120,000-a-second clock, each running
// the master, the link DMA, the slave, the PMX1 with its pixel clock and
// transfer countdown, and the sound window's sampling; the motion platform
// once a frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gaelco/atvtrack.h"

namespace vesk {

namespace {

// 2000 slices at 120,000 a second make a frame of 1/60 second.
constexpr uint32_t slices_a_second = 120000;
constexpr uint32_t slices_a_frame = 2000;
constexpr uint32_t most_slices = 2500;  // while a marked transfer is awaited
constexpr uint32_t pmx_budget = 833;
constexpr uint64_t reference_clock = 14318180;
constexpr uint32_t pll_dividers[8] = {1, 2, 2, 4, 2, 4, 4, 8};
// Each slice adds 33,000,000 and a sample falls due at 122,880,000, which gives about 32,227
// samples a second.
constexpr uint32_t sound_step = 33000000, sound_period = 122880000;
constexpr uint32_t dma_sizes[8] = {8, 1, 2, 4, 32, 0, 0, 0};

constexpr uint32_t sar1 = 0xFFA00010, dmatcr1 = 0xFFA00018, chcr1 = 0xFFA0001C, dmaor = 0xFFA00040;

uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

// Channel 1 feeds the link cable, which is unplugged: its elements are read
// and go nowhere.
void AtvTrack::drain_link_dma() {
  Sh4& m = *master;
  bool moved = false;
  for (;;) {
    const uint32_t or_ = m.read_onchip32(dmaor), chcr = m.read_onchip32(chcr1);
    uint32_t count = m.read_onchip32(dmatcr1);
    const uint32_t rs = (chcr >> 8) & 15, ts = (chcr >> 4) & 7, sm = (chcr >> 12) & 3;
    // Armed means the controller and channel are enabled, no error flag or transfer-end flag is
    // set, and the count is not 0.
    const bool armed = (or_ & 1) && (chcr & 1) && !(or_ & 6) && !(chcr & 2) && (rs == 2 || rs == 3) && ts >= 1 &&
                       ts <= 3 && count != 0;
    if (!armed || rs != 2) break;
    const uint32_t size = dma_sizes[ts];
    uint32_t address = m.read_onchip32(sar1);
    // Mode 2 steps the address down before the read, mode 1 up after it; otherwise it stays put.
    if (sm == 2) {
      address -= size;
      m.dma_read(address, size);
    } else {
      m.dma_read(address, size);
      if (sm == 1) address += size;
    }
    count--;
    m.write_onchip32(sar1, address);
    m.write_onchip32(dmatcr1, count);
    // Setting the transfer-end flag also disarms the channel, so the next pass leaves the loop.
    if (count == 0) m.write_onchip32(chcr1, chcr | 2);
    moved = true;
  }
  // Interrupts are worked out once, after the whole run, and only if an element moved.
  if (moved) m.update_dmac_interrupts();
}

uint32_t AtvTrack::pixel_clocks() {
  Pmx1Core::PixelClock& c = pmx.pixel_clock;
  const uint32_t w = pmx.state.pll;
  // The division is redone only when the PLL word or slice rate changes; other slices use the
  // stored quotient and remainder.
  if (w != c.pll || c.slice_rate != slices_a_second) {
    const uint64_t numerator = reference_clock * (((w >> 5) & 0x7F) + 1);
    const uint64_t denominator = uint64_t(slices_a_second) * ((w & 0x1F) + 1) * pll_dividers[(w >> 12) & 7];
    c.pll = w;
    c.slice_rate = slices_a_second;
    c.quotient = uint32_t(numerator / denominator);
    c.remainder = uint32_t(numerator % denominator);
    c.denominator = uint32_t(denominator);
  }
  uint32_t pixels = c.quotient;
  // Carrying the remainder keeps the average rate exact. With a PLL word of 0, 14,318,180 /
  // 120,000 is 119 remainder 38,180, so starting from 0 the fourth slice reaches 152,720 and
  // yields 120 pixels.
  pmx.state.pixel_remainder += c.remainder;
  if (pmx.state.pixel_remainder >= c.denominator) {
    pmx.state.pixel_remainder -= c.denominator;
    pixels++;
  }
  return pixels;
}

// Takes one slice's pixels off the countdown. With 50 left and 119 pixels passing, the overshoot
// is 69 and the waiting thread wakes; with pixels still to go it returns early.
void AtvTrack::count_transfer(uint32_t pixels) {
  Pmx1Core::State& s = pmx.state;
  if (s.transfer_countdown >= pixels) {
    s.transfer_countdown -= pixels;
    s.transfer_overshoot = 0;
    if (s.transfer_countdown != 0) return;
  } else {
    s.transfer_overshoot = pixels - s.transfer_countdown;
    s.transfer_countdown = 0;
  }
  if (s.transfer_waiter != 0) {
    // The waiter is stored as thread number plus one, so that 0 can mean nobody waits.
    s.waiting[(s.transfer_waiter - 1) & 3] = 0;
    s.transfer_waiter = 0;
    pmx.recheck_threads = 1;
  }
}

void AtvTrack::sample_sound() {
  sound_phase += sound_step;
  while (sound_phase >= sound_period) {
    sound_phase -= sound_period;
    int16_t channel[4];
    std::memcpy(channel, sound_window.data() + 32 * sound_bank + 8 * sample_index, 8);
    frame_sound[0].push_back(channel[3]);
    frame_sound[0].push_back(channel[2]);
    frame_sound[1].push_back(channel[1]);
    frame_sound[1].push_back(channel[0]);
    // Four samples empty a bank. Playback flips to the other bank before the interrupt is raised,
    // leaving the master the finished one to refill.
    if (++sample_index == 4) {
      sample_index = 0;
      sound_bank ^= 1;
      sound_pending = true;
      master->set_interrupt(sound_source, 1);
      master->update_interrupts();
    }
  }
}

void AtvTrack::move_platform() {
  const uint16_t motor = port.motor_bits;
  const bool enabled = motor & 0x100;
  for (int i = 0; i < 2; i++) {
    float& speed = platform[2 * i];
    float& position = platform[2 * i + 1];
    const bool reverse = motor & (0x200 << i);
    const float target = enabled ? float(port.output_levels[2 + i]) * (reverse ? -1.0f : 1.0f) / 255.0f : 0.0f;
    // Speed changes by at most 1/150 a frame, so going from rest to full speed takes 150 frames,
    // and switching the motors off slows the platform gradually.
    constexpr float most = 1.0f / 150.0f;
    speed += std::clamp(target - speed, -most, most);
    position = std::clamp(position + speed * 0.44f, -64.0f, 64.0f);
  }
  // The positions go back to the game as analog channels 2 and 3, in opposite directions around
  // 128. Positions stop at 64 either way, so the readings stay within 64 to 192.
  port.analog[2] = uint8_t(std::clamp<long>(std::lround(128.0f - platform[1]), 0, 255));
  port.analog[3] = uint8_t(std::clamp<long>(std::lround(128.0f + platform[3]), 0, 255));
}

void AtvTrack::run_frame() {
  frame_sound[0].clear();
  frame_sound[1].clear();
  if (motion_platform) move_platform();
  const uint32_t saved = pmx.state.marked_transfers;
  last_frame_slices = 0;
  // The bench's split of the host time: each part's share added up.
  uint64_t mark = frame_times ? now_ns() : 0;
  // Bills the time since the last mark to one part and moves the mark. It dereferences
  // frame_times, so each call is guarded by a null test.
  const auto charge = [&](uint64_t FrameTimes::*part) {
    const uint64_t t = now_ns();
    frame_times->*part += t - mark;
    mark = t;
  };
  for (uint32_t slice = 1;; slice++) {
    master->run(int(slice_cycles));
    if (frame_times) charge(&FrameTimes::master);
    drain_link_dma();
    if (frame_times) charge(&FrameTimes::rest);
    if (slave_released) slave->run(int(slice_cycles));
    if (frame_times) charge(&FrameTimes::slave);
    Pmx1Core::State& s = pmx.state;
    // Pending interrupts are handed over before run_slice(), so the PMX1 threads can see them in
    // this same slice.
    if (s.pending_interrupts != 0) {
      s.implicit[0x14C] |= s.pending_interrupts & 0xFFFF;
      pmx.update_interrupt();
      s.pending_interrupts = 0;
    }
    pmx.run_slice(pmx_budget);
    pmx.drain_dirty_pages();
    if (frame_times) charge(&FrameTimes::pmx);
    count_transfer(pixel_clocks());
    sample_sound();
    if (frame_times) charge(&FrameTimes::rest);
    last_frame_slices = slice;
    // If no transfer had been marked when the frame began, it lasts exactly 2000 slices. Otherwise
    // it ends when the count changes, or at 2500 if it never does.
    if (saved == 0 ? slice == slices_a_frame : s.marked_transfers != saved || slice == most_slices) break;
  }
  frame_count++;
  if (wav && !frame_sound[0].empty()) wav->write(frame_sound[0].data(), frame_sound[0].size());
}

}  // namespace vesk
