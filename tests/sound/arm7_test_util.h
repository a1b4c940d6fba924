// A small ARM7 machine for the tests: 8 MB of RAM in the core's window and a
// bus behind it with a few registers, and the random sequences shared by the
// qemu differential and the run-path comparisons.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sound/arm7/arm7_internal.h"

namespace vesk::test {

// Above the window: 0x800000-0x807FFF answers from `regs` (word-indexed by
// bits 14-2), a write to `fiq_address` sets the core's FIQ input to the
// value's bit 0; 0x808000 and above reads all ones and drops writes. Every
// access is counted.
class TestArm7Bus : public Arm7Bus {
 public:
  static constexpr uint32_t fiq_address = 0x800100;
  Arm7* core = nullptr;
  std::vector<uint32_t> regs = std::vector<uint32_t>(0x2000);
  unsigned reads = 0, writes = 0;
  uint32_t last_write_address = 0, last_write_value = 0;

  uint32_t read8(uint32_t address) override { return read32(address & ~3u) >> (8 * (address & 3)) & 0xFF; }
  uint32_t read16(uint32_t address) override { return read32(address & ~3u) >> (8 * (address & 2)) & 0xFFFF; }
  uint32_t read32(uint32_t address) override {
    reads++;
    if (address >= 0x808000 || address < 0x800000) return 0xFFFFFFFF;
    return regs[(address >> 2) & 0x1FFF];
  }
  void write8(uint32_t address, uint32_t value) override { write32(address, value); }
  void write16(uint32_t address, uint32_t value) override { write32(address, value); }
  void write32(uint32_t address, uint32_t value) override {
    writes++;
    last_write_address = address;
    last_write_value = value;
    if (address >= 0x808000 || address < 0x800000) return;
    regs[(address >> 2) & 0x1FFF] = value;
    if (address == fiq_address && core) core->fiq_input = value & 1;
  }
  uint64_t peek(uint32_t address, uint32_t) override { return read32(address); }
};

struct Arm7Machine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x800000);
  TestArm7Bus bus;
  Arm7 core{&bus};

  explicit Arm7Machine(uint32_t mask = 0x7FFFFF) {
    bus.core = &core;
    core.ram = ram.data();
    core.ram_size = 0x800000;
    core.ram_mask = mask;
  }
  void put32(uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; i++) ram[(address + i) & 0x7FFFFF] = uint8_t(value >> (8 * i));
  }
  uint32_t get32(uint32_t address) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(ram[(address + i) & 0x7FFFFF]) << (8 * i);
    return v;
  }
  void load(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) put32(address + uint32_t(4 * i), words[i]);
  }
};

// Random sequences of the instruction classes qemu-arm's SA-1110 and our core
// must agree on, in user mode, each in its own slot of the code area and
// ending on an undefined word.
struct Sequence {
  uint32_t address;
  std::vector<uint32_t> words;  // the last is `end_word`
  uint32_t regs[16];
  uint32_t cpsr;
};

inline constexpr uint32_t seq_code_base = 0x100000;
inline constexpr uint32_t seq_slot_size = 0x200;
inline constexpr uint32_t seq_data_base = 0x200000;
inline constexpr uint32_t seq_data_size = 0x10000;
inline constexpr uint32_t end_word = 0xE7F000F0;    // permanently undefined
inline constexpr uint32_t spin_word = 0xEAFFFFFE;   // B .

std::vector<Sequence> make_sequences(uint32_t seed, unsigned count, unsigned max_length);
std::vector<uint8_t> make_data(uint32_t seed);

std::string make_temp_dir(const char* prefix);
std::vector<uint8_t> slurp(const std::string& path);

}  // namespace vesk::test
