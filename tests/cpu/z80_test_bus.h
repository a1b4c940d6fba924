// A flat 64 KiB Z80 bus for the tests: ports answer a fixed byte and every
// output is recorded; the interrupt acknowledge byte is settable.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/z80.h"

namespace vesk::test {

struct PortAccess {
  uint16_t port;
  uint8_t value;
  char kind;  // 'i' or 'o'
  bool operator==(const PortAccess&) const = default;
};

class Z80TestBus : public Z80Bus {
public:
  uint8_t memory[65536];
  std::vector<PortAccess> ports;
  uint8_t input_value = 0xFF;
  uint8_t acknowledge_value = 0xFF;
  unsigned acknowledges = 0;

  Z80TestBus() { std::memset(memory, 0, sizeof memory); }

  void load(uint16_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) memory[address++] = b;
  }

  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override { memory[address] = value; }
  uint8_t in(uint16_t port) override {
    ports.push_back({port, input_value, 'i'});
    return input_value;
  }
  void out(uint16_t port, uint8_t value) override { ports.push_back({port, value, 'o'}); }
  uint8_t acknowledge() override {
    ++acknowledges;
    return acknowledge_value;
  }
};

}  // namespace vesk::test
