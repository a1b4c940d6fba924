// Thread 0's block store and the PMX1's part of a board slice: blocks found
// through their predecessor's successors or the index, checked against video
// RAM once per code generation, and run chained, entry by entry or translated.
#include <algorithm>

#include "pmx1/pmx1_internal.h"

namespace vesk {

using namespace pmx1;

int Pmx1Core::run_chain(const Pmx1Entry* entry) {
  int r;
  while ((r = entry->chained(*this, entry, 0)) == pmx1_go_on) entry++;
  return r;
}

void Pmx1Core::empty_block_store() {
  pool.clear();
  blocks.clear();
  std::fill(block_index.begin(), block_index.end(), 0);
  std::fill(code_marks.begin(), code_marks.end(), 0);
  flush_translations();
}

uint32_t Pmx1Core::build_block(uint32_t pc) {
  if (pool.size() > pool_limit) empty_block_store();
  const uint32_t first = uint32_t(pool.size());
  uint32_t limit = 64, count = 0;
  int32_t branch = -1;
  uint32_t a = pc;
  for (;; a += 4) {
    const uint32_t o = a & 0x3FFFFFF;
    if (vram_size < 4 || o > vram_size - 4) break;
    Pmx1Entry e;
    decode(e, read_vram32(*this, o));
    e.address = a;
    if (e.kind == 1 || e.kind == 23) break;
    if (e.kind == 16 && (e.source_group == 10 || e.source_group == 11)) break;
    const bool is_branch = writes_own_pc(e);
    if (is_branch && branch >= 0) break;
    pool.push_back(e);
    if (is_branch) {
      branch = int32_t(count);
      limit = std::min(64u, count + 5);
    }
    if (++count == limit) {
      a += 4;
      break;
    }
  }
  Pmx1Entry end{};
  end.chained = end.step = &pmx1_end_of_block;
  end.kind = 2;
  end.address = pc + 4 * count;
  pool.push_back(end);
  if (count > 0) {
    const uint32_t from = (pc & 0x3FFFFFF) >> 6, to = ((pc & 0x3FFFFFF) + 4 * (count - 1)) >> 6;
    for (uint32_t chunk = from; chunk <= to && chunk < code_marks.size(); chunk++) code_marks[chunk] = 1;
  }
  Pmx1Block block{};
  block.address = pc;
  block.first = first;
  block.count = count;
  block.branch = branch;
  block.stamp = code_generation;
  blocks.push_back(block);
  const uint32_t number = uint32_t(blocks.size());
  block_index[(pc >> 2) & 0xFFFF] = number;
  return number;
}

uint32_t Pmx1Core::find_or_build(uint32_t pc, uint32_t& previous) {
  if (previous) {
    const Pmx1Block& p = blocks[previous - 1];
    for (unsigned i = 0; i < 2; i++) {
      const uint32_t s = p.successor[i];
      if (s && p.successor_address[i] == pc && blocks[s - 1].address == pc &&
          blocks[s - 1].stamp == code_generation)
        return s;
    }
  }
  uint32_t number = block_index[(pc >> 2) & 0xFFFF];
  if (number && blocks[number - 1].address == pc) {
    Pmx1Block& b = blocks[number - 1];
    if (b.stamp != code_generation) {
      bool same = true;
      for (uint32_t i = 0; i < b.count && same; i++) {
        const Pmx1Entry& e = pool[b.first + i];
        same = read_vram32(*this, e.address & 0x3FFFFFF) == e.word;
      }
      if (same)
        b.stamp = code_generation;
      else
        number = 0;
    }
  } else {
    number = 0;
  }
  if (!number) {
    const size_t before = blocks.size();
    number = build_block(pc);
    if (blocks.size() <= before) previous = 0;  // the store was emptied
  }
  if (blocks[number - 1].count > 0 && previous) {
    Pmx1Block& p = blocks[previous - 1];
    p.successor[1] = p.successor[0];
    p.successor_address[1] = p.successor_address[0];
    p.successor[0] = number;
    p.successor_address[0] = pc;
  }
  return number;
}

uint32_t Pmx1Core::run_entries(const Pmx1Block& block, uint32_t budget) {
  State& s = state;
  leave = 0;
  uint32_t run = 0;
  for (uint32_t i = 0; i < block.count && run < budget; i++) {
    const Pmx1Entry& e = pool[block.first + i];
    s.pc[0] = e.address + 4;
    const uint32_t c = s.countdown[0];
    const int r = e.step(*this, &e, 0);
    s.executed++;
    run++;
    if (r == 1) {
      leave = 1;
      s.stopped[0] = 1;
      s.pc[0] = e.address;
      stop_message(0, e.address, e.word, "this instruction is not emulated yet");
      break;
    }
    if (r == 2) {
      s.pc[0] = e.address;
      s.waiting[0] = 1;
      break;
    }
    if (c != 0 && !s.stopped[0] && --s.countdown[0] == 0) s.pc[0] = s.pending_pc[0];
    if (leave) break;
  }
  return run;
}

uint32_t Pmx1Core::run_block(uint32_t number, uint32_t budget, uint32_t& previous) {
  const Pmx1Block& b = blocks[number - 1];
  if (budget < b.count) {
    previous = 0;
    return run_entries(b, budget);
  }
  if (has_host_code) return run_translated(number, budget, previous);
  State& s = state;
  previous = number;
  leave = 0;
  const int r = run_chain(&pool[b.first]);
  if (r == 0) {
    s.executed += b.count;
    s.pc[0] = b.address + 4 * b.count;
    const uint32_t c = s.countdown[0];
    if (c != 0) {
      const uint32_t c2 = c + uint32_t(b.branch) + 1;
      s.countdown[0] = c2 - b.count;
      if (c2 == b.count) s.pc[0] = s.pending_pc[0];
    }
    return b.count;
  }
  const uint32_t position = uint32_t(stopped_entry - &pool[b.first]);
  return stop_thread(b.first, b.branch, position, r);
}

uint32_t Pmx1Core::store_loop_repeat(uint32_t w, uint32_t budget) {
  State& s = state;
  leave = 0;
  const uint32_t value = s.registers[1][(w >> 19) & 31];
  uint32_t* group = s.registers[2 + ((w >> 18) & 1)];
  uint32_t& p = group[(w >> 14) & 15];
  const uint32_t& step_register = group[(w >> 9) & 15];  // may be the address register itself
  uint32_t run = 0;
  const uint32_t pc = s.pc[0];
  while (run < budget) {
    p += step_register;
    s.executed++;
    run++;
    if (!store32(p, value)) {
      leave = 1;
      s.stopped[0] = 1;
      stop_message(0, pc, w, "this instruction is not emulated yet");
      break;
    }
    if (--s.store_loop[0] == 0) {
      s.pc[0] = pc + 4;
      break;
    }
    if (leave) break;
  }
  return run;
}

void Pmx1Core::run_slice(uint32_t budget) {
  State& s = state;
  code_generation++;
  uint32_t previous = 0;
  while (budget > 0) {
    if (recheck_threads) {
      bool stepped = false;
      for (unsigned t : {3u, 1u}) {
        if ((s.implicit[t] & 1) && (s.implicit[0x169] & 4) && !s.stopped[t] && !s.waiting[t]) {
          step(t);
          budget--;
          s.executed++;
          stepped = true;
          break;
        }
      }
      if (stepped) continue;
      recheck_threads = 0;
    }
    if (!(s.implicit[0] & 1) || !(s.implicit[0x169] & 4) || s.stopped[0] || s.waiting[0]) break;
    auto step_zero = [&] {
      step(0);
      budget--;
      s.executed++;
      previous = 0;
    };
    if (s.countdown[0] != 0) {
      step_zero();
      continue;
    }
    const uint32_t pc = s.pc[0], o = pc & 0x3FFFFFF;
    const bool inside = vram_size >= 4 && o <= vram_size - 4;
    uint32_t number = 0;
    if (!(pc & 3) && inside) number = find_or_build(pc, previous);
    if (number == 0 || blocks[number - 1].count == 0) {
      // Nothing blocks can run here: a store loop going on, or one step.
      if (s.store_loop[0] != 0 && inside && is_store_loop_word(read_vram32(*this, o))) {
        budget -= store_loop_repeat(read_vram32(*this, o), budget);
        previous = 0;
      } else {
        step_zero();
      }
      continue;
    }
    budget -= run_block(number, budget, previous);
  }
}

}  // namespace vesk
