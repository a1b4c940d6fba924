// An AICA on 8 MB of wave RAM with a host that records what the chip asks of its board.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sound/aica.h"

namespace vesk::test {

struct RecordingHost : AicaHost {
  void set_arm_fiq(bool level) override {
    fiq = level;
    // Counts calls, not changes: the same level set twice adds two.
    fiq_calls++;
  }
  void hold_arm_reset(bool hold) override { holds.push_back(hold); }
  void set_host_interrupt(bool level) override { host_line = level; }
  bool fiq = false;
  int fiq_calls = 0;
  bool host_line = false;
  std::vector<bool> holds;
};

class AicaTest : public ::testing::Test {
 protected:
  AicaTest() : wave(0x800000, 0), aica(&host, wave.data(), nullptr) {}

  void w16(uint32_t offset, uint32_t value) { aica.write_register(offset, 2, value); }
  void w8(uint32_t offset, uint32_t value) { aica.write_register(offset, 1, value); }
  uint32_t r16(uint32_t offset) { return aica.read_register(offset, 2, true); }
  // Differs from r16 only in the last argument, false here.
  uint32_t peek16(uint32_t offset) { return aica.read_register(offset, 2, false); }
  // A null out drops the samples; otherwise it needs room for two.
  void frame(int16_t* out = nullptr) {
    int16_t l, r;
    aica.run_frame(l, r);
    if (out) {
      out[0] = l;
      out[1] = r;
    }
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }
  // Writes wave directly, low byte first: -2 at 0x100 puts FE there and FF at 0x101. The address
  // must be below 0x7FFFFF, as nothing checks it.
  void put16(uint32_t address, int16_t v) {
    wave[address] = uint8_t(v);
    wave[address + 1] = uint8_t(uint16_t(v) >> 8);
  }
  // Channel register of channel n.
  void ch16(int n, uint32_t reg, uint32_t value) { w16(0x80 * n + reg, value); }

  // Declared before aica, like host, because aica is constructed with pointers to both; resizing
  // wave could leave its pointer dangling.
  std::vector<uint8_t> wave;
  RecordingHost host;
  Aica aica;
};

}  // namespace vesk::test
