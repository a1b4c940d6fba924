// A CPU whose board answers port A and offers DMA spans, for the tests of the
// on-chip modules; and short ways to reach the on-chip registers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sh4/onchip.h"
#include "sh4/sh4_test_util.h"

namespace vesk::test {

class BoardBus : public TestBus {
 public:
  uint16_t read_port() override { return pins; }
  void write_port(uint16_t value) override { port_writes.push_back(value); }
  Span read_block(uint32_t address) override { return span_at(address); }
  Span write_block(uint32_t address) override { return span_at(address); }
  void note_write(uint32_t address, uint32_t length) override { notes.push_back({address, length}); }

  // A device memory the CPU does not map, offered to DMA as spans.
  uint32_t device_base = 0x10000000;
  std::vector<uint8_t> device = std::vector<uint8_t>(0x4000);
  uint16_t pins = 0;
  std::vector<uint16_t> port_writes;
  struct Note {
    uint32_t address, length;
    bool operator==(const Note&) const = default;
  };
  std::vector<Note> notes;

 private:
  Span span_at(uint32_t address) {
    if (address < device_base || address >= device_base + device.size()) return {};
    return {device.data() + (address - device_base), uint32_t(device_base + device.size() - address)};
  }
};

struct BoardCpu {
  BoardCpu() : onchip(Sh4::onchip_image_size), ram(1 << 20) {
    cpu = make_sh4_core(&bus, onchip.data(), onchip.size(), true, true, 5);
    for (uint32_t page = 0; page < ram.size() / 4096; page++)
      cpu->map_page((ram_base >> 12) + page, ram.data() + page * 4096, ram.data() + page * 4096);
  }
  uint8_t* host(uint32_t address) { return ram.data() + ((address & 0x1FFFFFFF) - ram_base); }

  BoardBus bus;
  std::vector<uint8_t> onchip;
  std::vector<uint8_t> ram;
  Sh4CorePtr cpu;
};

// Register writes and reads as a program makes them (P4 addresses).
inline void poke(Sh4Core& cpu, uint32_t address, uint32_t size, uint64_t value) {
  if (!cpu.write_onchip(address, size, value)) throw std::runtime_error("register write not answered");
}
inline uint64_t peek(Sh4Core& cpu, uint32_t address, uint32_t size) {
  uint64_t value = 0;
  if (!cpu.read_onchip(address, size, &value)) throw std::runtime_error("register read not answered");
  return value;
}

}  // namespace vesk::test
