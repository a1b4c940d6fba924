// A PMX1 core over a 32 MB video RAM owned by the test, with programs placed
// word by word and threads started where the test wants them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "pmx1/pmx1.h"
#include "tests/pmx1/pmx1_asm.h"

namespace vesk {

constexpr uint32_t pmx1_vram_bytes = 32u << 20;

struct Pmx1Machine {
  std::vector<unsigned char> vram = std::vector<unsigned char>(pmx1_vram_bytes);
  std::unique_ptr<Pmx1Core> core = std::make_unique<Pmx1Core>(vram, [](unsigned, unsigned) {});

  void put(uint32_t address, std::initializer_list<uint32_t> words) { put(address, std::vector<uint32_t>(words)); }
  void put(uint32_t address, const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
      std::memcpy(vram.data() + (address & 0x3FFFFFF), &w, 4);
      address += 4;
    }
  }
  uint32_t word(uint32_t offset) const {
    uint32_t w;
    std::memcpy(&w, vram.data() + offset, 4);
    return w;
  }
  // Thread t runs from `address` (its first fetch there).
  void start(unsigned t, uint32_t address) {
    Pmx1Core::State& s = core->state;
    s.pc[t] = address;
    s.stopped[t] = 0;
    s.waiting[t] = 0;
    s.implicit[t] = 1;
    s.implicit[0x169] |= 4;
    core->recheck_threads = 1;
  }
  uint32_t& r(unsigned group, unsigned index) { return core->state.registers[group - 1][index]; }
};

class Pmx1Test : public ::testing::Test, public Pmx1Machine {};

}  // namespace vesk
