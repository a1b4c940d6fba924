// A flat 16 MiB 68000 bus for the tests: every access is recorded with its
// address, size, direction, value and function code; interrupt requests are
// raised when the core's cycle count reaches the cycles given.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/m68000.h"

namespace vesk::test {

struct M68000Access {
  char kind;      // 'r' or 'w'
  uint8_t size;   // 1 or 2
  uint8_t function_code;
  uint32_t address;
  uint16_t value;
  bool operator==(const M68000Access&) const = default;
};

class M68000TestBus : public M68000Bus {
public:
  static constexpr uint32_t size = 1 << 24;
  std::unique_ptr<uint8_t[]> memory{new uint8_t[size]()};
  std::vector<M68000Access> accesses;
  bool recording = true;
  int vectors[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // acknowledge's answer by level, -1 autovector
  // Program reads made while run() steps the core, with the cycle count at
  // each (its 4 cycles included).
  std::vector<std::pair<uint32_t, uint64_t>> fetches;
  // Interrupt requests: the level is raised once the core's cycle count
  // reaches the cycle, and dropped when a handler acknowledges it.
  struct Request {
    uint64_t cycle;
    unsigned level;
  };
  std::vector<Request> requests;
  std::vector<uint64_t> raised_at;  // the cycle at which each request was raised
  std::vector<unsigned> acknowledged;
  unsigned resets = 0;

  void load(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) memory[address++ & (size - 1)] = b;
  }
  void put16(uint32_t address, uint16_t v) {
    memory[address] = static_cast<uint8_t>(v >> 8);
    memory[address + 1] = static_cast<uint8_t>(v);
  }
  void put32(uint32_t address, uint32_t v) {
    put16(address, static_cast<uint16_t>(v >> 16));
    put16(address + 2, static_cast<uint16_t>(v));
  }
  uint16_t get16(uint32_t address) const {
    return static_cast<uint16_t>(memory[address] << 8 | memory[address + 1]);
  }
  uint32_t get32(uint32_t address) const { return static_cast<uint32_t>(get16(address)) << 16 | get16(address + 2); }

  uint16_t read16(uint32_t address, unsigned fc) override {
    uint16_t v = get16(address);
    record('r', 2, fc, address, v);
    if (cpu && (fc & 2)) fetches.emplace_back(address, cpu->cycles);
    return v;
  }
  uint8_t read8(uint32_t address, unsigned fc) override {
    record('r', 1, fc, address, memory[address]);
    return memory[address];
  }
  void write16(uint32_t address, uint16_t value, unsigned fc) override {
    record('w', 2, fc, address, value);
    put16(address, value);
  }
  void write8(uint32_t address, uint8_t value, unsigned fc) override {
    record('w', 1, fc, address, value);
    memory[address] = value;
  }
  int acknowledge(unsigned level) override {
    acknowledged.push_back(level);
    if (cpu) cpu->pending_level = 0;
    return vectors[level & 7];
  }

  // Steps the core until its cycle count reaches end, raising the requests
  // as their cycles come.
  void run(M68000& core, uint64_t end) {
    cpu = &core;
    size_t next = 0;
    while (core.cycles < end && !core.halted) {
      while (next < requests.size() && core.cycles >= requests[next].cycle) {
        if (requests[next].level == 7 && core.pending_level != 7) core.level7_edge = true;
        core.pending_level = static_cast<uint8_t>(requests[next].level);
        raised_at.push_back(core.cycles);
        ++next;
      }
      core.step();
    }
    cpu = nullptr;
  }
  void reset_devices() override { ++resets; }

private:
  M68000* cpu = nullptr;
  void record(char kind, uint8_t bytes, unsigned fc, uint32_t address, uint16_t value) {
    if (recording) accesses.push_back({kind, bytes, static_cast<uint8_t>(fc), address, value});
  }
};

}  // namespace vesk::test
