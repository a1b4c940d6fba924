// The cabinet as an I/O board reads it, set by the test; the polls counted.
#pragma once

#include <cstdint>

#include "io/jvs.h"

namespace vesk::test {

struct FakeJvsInputs final : JvsInputs {
  // Every analog channel at `level` to begin with.
  explicit FakeJvsInputs(uint16_t level = 0x8000) {
    for (uint16_t& c : channels) c = level;
  }
  uint8_t system = 0;
  uint16_t players[2] = {};
  uint16_t channels[8];
  int polls = 0;
  uint8_t poll_system() override {
    ++polls;
    return system;
  }
  uint16_t player_switches(uint32_t player) override { return player < 2 ? players[player] : 0; }
  uint16_t analog(uint32_t channel) override { return channel < 8 ? channels[channel] : 0x8000; }
};

}  // namespace vesk::test
