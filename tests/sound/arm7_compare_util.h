// For comparing runs of the ARM7 core: a snapshot of its state, a random
// sequence started on a machine, and an assembled program's raw image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sound/arm7_test_util.h"

namespace vesk::test {

// Two runs agree when registers, executed counts and the cycles they reported match.
struct Snapshot {
  Arm7::Registers regs;
  uint64_t executed;
  uint64_t cycles;
  bool operator==(const Snapshot& o) const {
    return std::memcmp(&regs, &o.regs, sizeof regs) == 0 && executed == o.executed && cycles == o.cycles;
  }
};

inline Snapshot snapshot(const Arm7& core, uint64_t cycles) {
  Snapshot s;
  core.save_registers(s.regs);
  s.executed = core.executed;
  s.cycles = cycles;
  return s;
}

// The sequence's data and code in place, its end word a spin so that a run
// past the end stays there, entered in user mode with its registers.
inline void start_sequence(Arm7Machine& m, const Sequence& s, const std::vector<uint8_t>& data) {
  std::copy(data.begin(), data.end(), m.ram.begin() + seq_data_base);
  std::vector<uint32_t> words = s.words;
  words.back() = spin_word;
  m.load(s.address, words);
  m.core.reset();
  m.core.switch_mode(Arm7::mode_usr);
  m.core.cpsr = s.cpsr;
  for (int i = 0; i < 15; i++) m.core.r[i] = s.regs[i];
  m.core.pc = s.regs[15];
}

// A flat program image as little-endian words; empty when the file is missing.
inline std::vector<uint32_t> load_image(const std::string& path) {
  const std::vector<uint8_t> bytes = slurp(path);
  std::vector<uint32_t> words((bytes.size() + 3) / 4);
  for (size_t i = 0; i < bytes.size(); i++) words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
  return words;
}

// A loop at 0x1000 whose store rewrites the next instruction on every trip,
// add #1 and add #0x100 in turn: four trips leave r0 at 0x202 and pc at 0x1014.
inline std::vector<uint32_t> rewriting_loop() {
  return {
      0xE5832000,  // 1000: str r2, [r3]        (r3 = 0x1004)
      0xE2800001,  // 1004: add r0, r0, #1      (rewritten before it runs)
      0xE0222004,  // 1008: eor r2, r2, r4      (add #1 <-> add #0x100)
      0xE2511001,  // 100C: subs r1, r1, #1
      0x1AFFFFFA,  // 1010: bne 1000
      0xEAFFFFFE,  // 1014: b .
  };
}

// Reset, then the loop's start and the registers it runs on.
inline void enter_rewriting_loop(Arm7& core) {
  core.reset();
  core.pc = 0x1000;
  core.r[1] = 4;
  core.r[2] = 0xE2800C01;
  core.r[3] = 0x1004;
  core.r[4] = 0xE2800001 ^ 0xE2800C01;
}

}  // namespace vesk::test
