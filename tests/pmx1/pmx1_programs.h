// Random valid PMX1 programs and the three ways of running thread 0 on a
// core of 1 MB: the differential test's and the bench's.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "pmx1/pmx1.h"
#include "tests/pmx1/pmx1_asm.h"

namespace vesk::pmx1_test {

using namespace pmx1_asm;

constexpr uint32_t vram_small = 1u << 20;
constexpr uint32_t code_base = 0x1000, data_base = 0x8000;

enum class Way { step, chained, translated };

// A core over 1 MB, its program and data in video RAM.
struct Machine {
  std::vector<unsigned char> vram = std::vector<unsigned char>(vram_small);
  std::unique_ptr<Pmx1Core> core = std::make_unique<Pmx1Core>(vram, [](unsigned, unsigned) {});
  Way way;

  explicit Machine(Way w) : way(w) {
    if (way == Way::translated) core->enable_translation();
  }
  void put(uint32_t address, const std::vector<uint32_t>& words) {
    std::memcpy(vram.data() + address, words.data(), 4 * words.size());
  }
  void start(uint32_t address) {
    Pmx1Core::State& s = core->state;
    s.pc[0] = address;
    s.stopped[0] = 0;
    s.implicit[0x169] |= 4;
  }
  // The slice as run_slice runs it, every instruction through the step path.
  void step_slice(uint32_t budget) {
    Pmx1Core& c = *core;
    Pmx1Core::State& s = c.state;
    c.code_generation++;
    while (budget > 0) {
      if (c.recheck_threads) {
        bool stepped = false;
        for (unsigned t : {3u, 1u}) {
          if ((s.implicit[t] & 1) && (s.implicit[0x169] & 4) && !s.stopped[t] && !s.waiting[t]) {
            c.step(t);
            budget--;
            s.executed++;
            stepped = true;
            break;
          }
        }
        if (stepped) continue;
        c.recheck_threads = 0;
      }
      if (!(s.implicit[0] & 1) || !(s.implicit[0x169] & 4) || s.stopped[0] || s.waiting[0]) break;
      c.step(0);
      budget--;
      s.executed++;
    }
  }
  void slice(uint32_t budget) {
    if (way == Way::step)
      step_slice(budget);
    else
      core->run_slice(budget);
  }
};

// Random valid programs in units; branch targets are unit starts, and no
// branch or store loop stands in another branch's delay slots.
struct Generator {
  std::mt19937 rng;
  std::vector<uint32_t> words;
  std::vector<uint32_t> unit_starts;
  std::vector<std::pair<uint32_t, uint32_t>> branches;  // word index, target unit
  uint32_t last_branch = 0;
  bool any_branch = false;

  bool alu_and_branches_only = false;

  explicit Generator(uint32_t seed, bool only_alu_and_branches = false)
      : rng(seed), alu_and_branches_only(only_alu_and_branches) {}
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  uint32_t cond() {
    static constexpr uint32_t codes[7] = {0, 1, 2, 9, 11, 12, 13};
    return codes[pick(7)];
  }
  // Working registers 0-23 of groups 1 and 2; 24-31 hold constants.
  uint32_t wreg() { return pick(24); }
  uint32_t group_bit() { return pick(2); }

  void unit(std::initializer_list<uint32_t> ws) {
    unit_starts.push_back(uint32_t(words.size()));
    for (uint32_t w : ws) words.push_back(w);
  }
  bool branch_allowed() const { return !any_branch || words.size() >= last_branch + 5; }

  void alu_unit() {
    const uint32_t g = group_bit(), a = wreg(), b = wreg(), c = wreg();
    switch (pick(14)) {
      case 0: unit({alu_imm(pick(5), a, pick(0x10000), pick(2), g, pick(2), pick(2))}); break;
      case 1: unit({shift_imm(5 + pick(2), a, b, pick(32), pick(2), g)}); break;
      case 2: unit({load_imm(a, pick(0x10000), pick(2), pick(2), pick(2), g)}); break;
      case 3: unit({alu_reg(pick(5), a, b, c, pick(2), g)}); break;
      case 4: unit({alu_reg(5 + pick(2), a, b, 24 + pick(4), pick(2))}); break;  // amounts 0-31 in group 1
      case 5: unit({move_reg(a, c, g)}); break;
      case 6: unit({alu_any(pick(3), 1 + pick(2), a, b, pick(256), g)}); break;
      case 7: unit({cond_alu_imm(pick(5), cond(), 2 + 2 * pick(2), a, b, pick(32), g)}); break;
      case 8: unit({cond_alu_reg(pick(5), cond(), 1 + pick(2), a, b, c, g)}); break;
      case 9: unit({cond_shift(5 + pick(2), cond(), 1 + pick(2), a, b, pick(32), g)}); break;
      case 10: unit({cmp_imm(a, pick(0x10000), pick(2), pick(2), g)}); break;
      case 11: unit({cmp_reg(b, c, pick(2), g)}); break;
      case 12: unit({cond_cmp(cond(), b, pick(256), pick(2), g)}); break;
      default: unit({exchange(cond(), 1 + pick(2), b, 1 + pick(2), a)}); break;
    }
  }
  // A push of two data words through kind 8, then a pop (whatever the condition).
  void queue_unit() {
    const uint32_t a = wreg();
    unit({alu_any(add, 6, 0, 28 + pick(4), 4 * pick(64), 1), move(cond(), 6, 0, 1 + pick(2), a)});
  }
  // Address register n (group 3, 0-7) loaded with a data address, then a store or a load.
  void memory_unit() {
    const uint32_t n = pick(8), set = load_imm(n, data_base + 4 * pick(0x1000), 0, 0, 9);
    switch (pick(8)) {
      case 0: unit({set, load_store(0xB2, 1 + pick(2), wreg(), n, pick(64))}); break;
      case 1: unit({set, load_store(0xB6, 1 + pick(2), wreg(), n, pick(64))}); break;
      case 2: unit({set, load_store(0xC2, 1 + pick(2), wreg(), n, pick(64))}); break;
      case 3: unit({set, load_store(0xC6, 1 + pick(2), wreg(), n, pick(64))}); break;
      // Indexed by register 9 of group 3 (4), and the copy latch through the same address.
      case 4: unit({set, indexed_store(pick(2) ? 0xB0 : 0xB4, 1 + pick(2), wreg(), n, 9)}); break;
      case 5: unit({set, copy_latch(wreg(), 0x65, true), copy_latch(n, 0x64)}); break;
      default: unit({set, move(cond(), 1 + pick(2), wreg(), 0, n)}); break;
    }
  }
  // Writes of plain registers 0x200-0x20F and reads of them back, the request
  // in group 2.
  void implicit_unit() {
    const uint32_t r = 24 + pick(4), reg = 0x200 + pick(16);
    unit({load_imm(r, (pick(2) ? 0x4000 : 0) | reg, 0, 1, 0, 1), alu_imm(or_, r, pick(0x10000), 0, 1),
          implicit(cond(), 2, r), move(0, 8, 2, 1, wreg())});
  }
  // A write of 1 into thread 1's counter (implicit register 0x101), which
  // wakes thread 1 and has it stepped before thread 0 goes on.
  void counter_unit() {
    const uint32_t r = 24 + pick(4);
    unit({load_imm(r, 0x4101, 0, 1, 0, 1), alu_imm(or_, r, 1, 0, 1), implicit(cond(), 2, r)});
  }
  // The store loop: R = -2 to 5, its three compares, the loop through address register 8.
  void store_loop_unit() {
    const uint32_t rr = 20 + pick(4), value = wreg();
    const int32_t count = int32_t(pick(8)) - 2;
    unit({load_imm(8, data_base + 4 * pick(0x800), 0, 0, 9), load_imm(rr, uint32_t(count) & 0xFFFF, 1),
          cmp_imm(rr, 0xFFFE, false, 1), cmp_imm(rr, 0xFFFF, false, 1), cmp_imm(rr, 0), store_loop(value, 8, 9)});
  }
  void branch_unit(uint32_t units) {
    if (!branch_allowed()) return alu_unit();
    last_branch = uint32_t(words.size());
    any_branch = true;
    branches.push_back({uint32_t(words.size()), pick(units)});
    unit({pick(2) ? branch(cond(), 0) : jump(cond(), 1, 30, 0)});
    // The delay slots: one-word units, so that no unit is cut in two.
    for (int i = 0; i < 4; i++) alu_unit();
  }

  std::vector<uint32_t> program(uint32_t units) {
    for (uint32_t i = 0; i < units; i++) {
      switch (alu_and_branches_only ? pick(3) == 0 ? 0 : 8 : pick(16)) {
        case 0: case 1: case 2: branch_unit(units); break;
        case 3: queue_unit(); break;
        case 4: case 5: memory_unit(); break;
        case 6: pick(4) ? implicit_unit() : counter_unit(); break;
        case 7: store_loop_unit(); break;
        default: alu_unit(); break;
      }
    }
    // Back to the start, after four delay slots.
    if (!branch_allowed()) unit({nop(), nop(), nop(), nop(), nop()});
    branches.push_back({uint32_t(words.size()), 0});
    unit({branch(0, 0), nop(), nop(), nop(), nop()});
    for (auto [at, target] : branches) {
      const uint32_t to = code_base + 4 * unit_starts[std::min<size_t>(target, unit_starts.size() - 1)];
      const uint32_t address = code_base + 4 * at;
      if ((words[at] >> 24) == 0xF0) {
        words[at] = branch((words[at] >> 1) & 15, (int32_t(to) - int32_t(address) - 16) / 4);
      }
    }
    return words;
  }
};

inline void set_up(Machine& m, const std::vector<uint32_t>& program, uint32_t seed) {
  m.put(code_base, program);
  std::mt19937 rng(seed);
  for (uint32_t i = data_base; i < 0x10000; i += 4) {
    const uint32_t v = rng();
    std::memcpy(m.vram.data() + i, &v, 4);
  }
  Pmx1Core::State& s = m.core->state;
  for (unsigned i = 0; i < 32; i++) s.registers[0][i] = s.registers[1][i] = rng();
  for (unsigned i = 0; i < 4; i++) s.registers[0][24 + i] = rng() & 31;        // shift amounts
  for (unsigned i = 0; i < 4; i++) s.registers[1][28 + i] = data_base + 8 * (rng() % 0x400);  // queue sources
  s.registers[2][9] = 4;  // the store loop's step
  m.start(code_base);
}

// Thread 1 at 0x3000, on registers 20-22 of group 4 alone: two additions,
// then a read of its own counter, which waits until thread 0 writes it.
constexpr uint32_t thread1_base = 0x3000;
inline void start_thread1(Machine& m) {
  m.put(thread1_base, {alu_imm(9, 20, 1, 0, 1), alu_reg(9, 21, 21, 20, 0, 1), move(0, 10, 1, 4, 22), branch(0, -3)});
  Pmx1Core::State& s = m.core->state;
  s.pc[1] = thread1_base;
  s.stopped[1] = 0;
  s.implicit[1] = 1;
  m.core->recheck_threads = 1;
}

}  // namespace vesk::pmx1_test
