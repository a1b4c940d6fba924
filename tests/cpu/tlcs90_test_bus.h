// A flat 64 KiB TLCS-90 bus for the tests: every address is writable (so
// code in the ROM range can change), reads are counted per address, and one
// interrupt vector can be left pending.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/tlcs90.h"

namespace vesk::test {

class Tlcs90TestBus : public Tlcs90Bus {
public:
  uint8_t memory[65536];
  uint32_t reads[65536];
  uint16_t pending_vector = 0;  // taken by the next acknowledge with interrupts enabled
  unsigned acknowledges = 0;

  Tlcs90TestBus() {
    std::memset(memory, 0, sizeof memory);
    std::memset(reads, 0, sizeof reads);
  }

  void load(uint16_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) memory[address++] = b;
  }
  uint16_t word(uint16_t address) const {
    return static_cast<uint16_t>(memory[address] | memory[static_cast<uint16_t>(address + 1)] << 8);
  }

  uint8_t read(uint16_t address) override {
    ++reads[address];
    return memory[address];
  }
  void write(uint16_t address, uint8_t value) override { memory[address] = value; }
  uint16_t acknowledge(bool enabled) override {
    ++acknowledges;
    if (!enabled || pending_vector == 0) return 0;
    uint16_t vector = pending_vector;
    pending_vector = 0;
    return vector;
  }
};

}  // namespace vesk::test
