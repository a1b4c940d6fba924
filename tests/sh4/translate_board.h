// A CPU on a small board for the translator's tests: RAM at physical
// 0x0C000000 mapped into the page tables, an I/O area at 0x14000000 that the
// bus answers, and nothing else. Every access that reaches the bus and every
// one nobody answers is kept, so that two boards can be compared.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "sh4/sh4_internal.h"

namespace vesk::test {

class TranslateBoard final : public Sh4Bus {
 public:
  static constexpr uint32_t ram_base = 0x0C000000;
  static constexpr uint32_t io_base = 0x14000000;
  static constexpr uint32_t io_size = 0x01000000;

  struct Access {
    bool is_write;
    uint32_t address, size;
    uint64_t value;
    bool operator==(const Access&) const = default;
  };

  explicit TranslateBoard(uint32_t ram_bytes = 4u << 20)
      : ram_bytes(ram_bytes), ram(static_cast<uint8_t*>(std::calloc(ram_bytes, 1))), onchip(Sh4::onchip_image_size) {
    cpu = make_sh4_core(this, onchip.data(), onchip.size(), true, true, 5);
    for (uint32_t page = 0; page < ram_bytes / 4096; page++)
      cpu->map_page((ram_base >> 12) + page, ram + page * 4096, ram + page * 4096);
  }
  ~TranslateBoard() override {
    cpu.reset();
    std::free(ram);
  }
  TranslateBoard(const TranslateBoard&) = delete;
  TranslateBoard& operator=(const TranslateBoard&) = delete;

  // RAM behind any mirrored address (null outside it).
  uint8_t* host(uint32_t address, uint32_t length = 1) {
    const uint32_t physical = address & 0x1FFFFFFF;
    if (address >= 0xE0000000 || physical < ram_base || physical - ram_base + uint64_t(length) > ram_bytes)
      return nullptr;
    return ram + (physical - ram_base);
  }
  void put8(uint32_t address, uint8_t v) { *host(address) = v; }
  void put16(uint32_t address, uint16_t v) { std::memcpy(host(address, 2), &v, 2); }
  void put32(uint32_t address, uint32_t v) { std::memcpy(host(address, 4), &v, 4); }
  uint32_t get32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, host(address, 4), 4);
    return v;
  }
  void put_code(uint32_t address, const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words.size(); i++) put16(address + 2 * uint32_t(i), words[i]);
  }

  // The I/O area reads as a mix of its address and the size; RAM reached
  // through the bus (misaligned accesses) is read and written in place.
  bool read(uint32_t address, uint32_t size, uint64_t* value) override {
    accesses.push_back({false, address, size, 0});
    if (uint8_t* p = host(address, size)) {
      *value = 0;
      std::memcpy(value, p, size);
      return true;
    }
    if (address >= io_base && address < io_base + io_size) {
      uint64_t v = (uint64_t(address) * 0x9E3779B97F4A7C15ull) ^ size;
      if (size < 8) v &= (uint64_t(1) << (8 * size)) - 1;
      *value = v;
      return true;
    }
    return false;
  }
  bool write(uint32_t address, uint32_t size, uint64_t value) override {
    accesses.push_back({true, address, size, value});
    if (on_write) on_write();
    if (uint8_t* p = host(address, size)) {
      std::memcpy(p, &value, size);
      return true;
    }
    return address >= io_base && address < io_base + io_size;
  }
  Span read_block(uint32_t) override { return {}; }
  Span write_block(uint32_t) override { return {}; }
  void note_write(uint32_t, uint32_t) override {}
  uint16_t read_port() override { return 0; }
  void write_port(uint16_t) override {}
  void report_unhandled(bool is_write, uint32_t address, uint32_t size, uint64_t value) override {
    unhandled.push_back({is_write, address, size, value});
  }
  void skip_idle() override { idle_calls++; }

  uint32_t ram_bytes;
  uint8_t* ram;
  std::vector<uint8_t> onchip;
  Sh4CorePtr cpu;
  std::vector<Access> accesses, unhandled;
  uint64_t idle_calls = 0;
  std::function<void()> on_write;  // a board's own work on a bus write
};

}  // namespace vesk::test
