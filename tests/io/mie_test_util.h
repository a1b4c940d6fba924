// Fixtures of the MIE tests: the assembled programs, a host that records what
// the chip asks of it, and a chip with its own ROM and RAM.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/mie.h"

namespace vesk::mie_test {

using Bytes = std::vector<uint8_t>;

inline Bytes program(const std::string& name) {
  const std::string path = std::string(MIE_PROGRAMS) + "/" + name + ".bin";
  Bytes bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  return bytes;
}

struct TestHost final : MieHost {
  std::vector<uint32_t> port_reads;
  std::vector<std::pair<uint32_t, uint8_t>> port_writes;
  std::vector<uint8_t> jvs_control;
  uint8_t read_port(uint32_t port) override {
    port_reads.push_back(port);
    return static_cast<uint8_t>(0xA0 + port);
  }
  void write_port(uint32_t port, uint8_t value) override { port_writes.push_back({port, value}); }
  uint8_t read_sequence(uint32_t index) override { return static_cast<uint8_t>(0x10 * index + 1); }
  bool write_other(uint32_t, uint8_t) override { return false; }
  bool read_sense(uint8_t*) override { return false; }
  void write_jvs_control(uint8_t value) override { jvs_control.push_back(value); }
};

// A main-board MIE on a test host: ROM of at most 2048 bytes at 0, 32 KB RAM.
struct Chip {
  explicit Chip(Bytes code) : rom(std::move(code)), ram(32768, 0) {
    rom.resize(2048, 0xFF);
    mie = std::make_unique<Mie>(&host, rom.data(), static_cast<uint32_t>(rom.size()), ram.data(),
                                static_cast<uint32_t>(ram.size()));
  }
  // Runs in slices until the Z80 halts; the cycles run.
  uint64_t run_to_halt(uint32_t slice = 1000, uint64_t budget = 50000000) {
    uint64_t total = 0;
    while (!mie->z80.halted && total < budget) total += mie->run(slice);
    return total;
  }
  uint8_t at(uint16_t address) const { return ram[address - 0x8000u]; }

  TestHost host;
  Bytes rom;
  Bytes ram;
  std::unique_ptr<Mie> mie;
};

// What a temporary file holds.
inline std::string contents(FILE* f) {
  fflush(f);
  rewind(f);
  std::string s;
  int c;
  while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace vesk::mie_test
