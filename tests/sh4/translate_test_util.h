// What the translator's tests share: hex dumps, a translator over a
// scratch buffer, two boards (one with host code) run side by side, and the
// rig that runs a loop from a fresh start at every budget on both.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/services.h"
#include "sh4/translate.h"
#include "sh4/translate_board.h"

namespace vesk::test {

using namespace sh4;

inline constexpr uint32_t code_at = 0x8C010000;

inline std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    out += b;
  }
  return out;
}

inline std::string hex64(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// A translator over a 64 KiB buffer anywhere, for byte-level checks.
struct Scratch {
  TranslateBoard board;
  std::unique_ptr<Sh4Translator> t;
  Scratch() {
    uint8_t* p = map_code(nullptr, 65536);
    EXPECT_NE(p, nullptr);
    t = std::make_unique<Sh4Translator>(*board.cpu, p, 65536);
  }
  std::vector<uint8_t> bytes(uint32_t from = 0) const { return {t->code + from, t->code + t->size}; }
};

// Two boards, one with host code: every case runs on both and must give the
// manual's result on both.
struct Both {
  TranslateBoard interpreted, translated;
  Both() {
    sh4_use_fma = host_allows_sh4_fma();
    translated.cpu->enable_host_code();
  }
  template <class F>
  void each(F f) {
    f(interpreted);
    f(translated);
  }
  void load(uint32_t at, const std::vector<uint16_t>& words) {
    each([&](TranslateBoard& b) {
      b.put_code(at, words);
      b.cpu->bump_generation();
    });
  }
  void run(uint32_t pc, int cycles) {
    each([&](TranslateBoard& b) {
      b.cpu->reg.pc = pc;
      b.cpu->run(cycles);
    });
  }
  // The same registers and the same unanswered accesses on both.
  void expect_same() {
    Sh4::State a, b;
    interpreted.cpu->get_state(a);
    translated.cpu->get_state(b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the state records differ";
    EXPECT_EQ(interpreted.unhandled, translated.unhandled);
    EXPECT_EQ(interpreted.accesses, translated.accesses);
    EXPECT_EQ(interpreted.cpu->cycles_run, translated.cpu->cycles_run);
  }
};

// The idle end of every case: BRA to itself with a NOP in the slot.
inline const std::vector<uint16_t> idle = {0xAFFE, 0x0009};

inline std::vector<uint16_t> with_idle(std::vector<uint16_t> words) {
  words.insert(words.end(), idle.begin(), idle.end());
  return words;
}

// A loop at code_at whose branch back to its word 1 is appended: BF, or BF/S
// with `slot` in its slot.
inline std::vector<uint16_t> with_branch_back(std::vector<uint16_t> words, bool delayed, uint16_t slot) {
  const int32_t branch = int32_t(words.size());
  const int32_t disp = (2 - 2 * branch - 4) / 2;
  words.push_back(uint16_t((delayed ? 0x8F00 : 0x8B00) | (disp & 0xFF)));
  if (delayed) words.push_back(slot);
  return words;
}

// Runs code_at on both boards at every budget from `first` up to `end`, each
// from a reset and `start` (the case's registers and data) on each board, the
// code loaded again before it where the case's stores change it: every budget
// must end on the same PC with the whole state the same. Its caller goes on
// only without a failure (ASSERT_NO_FATAL_FAILURE).
template <class F>
void expect_same_at_every_budget(Both& both, int first, int end, F start,
                                 const std::vector<uint16_t>* reload = nullptr) {
  for (int budget = first; budget < end; budget++) {
    if (reload) both.load(code_at, *reload);
    both.each([&](TranslateBoard& b) {
      b.cpu->reset();
      start(b);
    });
    both.run(code_at, budget);
    ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
    both.expect_same();
    if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
  }
}

}  // namespace vesk::test
