// One instruction at a time: the step path with its decode cache, the
// settling of thread 0 after a block run, the special moves, the implicit
// access, the store loop and the transfer time.
#include <cstdio>

#include "pmx1/ops_memory.h"

namespace vesk {

using namespace pmx1;

// Runs instructions and acts on the result code they return: 0 is done, 1 is refused and stops the
// thread, 2 leaves it waiting with its program counter on the same instruction. step does this for
// a thread fetching from video RAM, stop_thread for thread 0 after a run of pool entries. Both
// keep the delayed branch, a countdown that ends with a jump to pending_pc.
void Pmx1Core::stop_message(unsigned thread, uint32_t pc, uint32_t word, const char* reason) {
  std::fprintf(stderr, "pmx1: thread %u stops at %08X (%08X): %s\n", thread, pc, word, reason);
}

void Pmx1Core::step(unsigned t) {
  State& s = state;
  const uint32_t pc = s.pc[t], o = pc & 0x3FFFFFF;
  if (vram_size < 4 || o > vram_size - 4) {
    leave = 1;
    s.stopped[t] = 1;
    stop_message(t, pc, 0, "it fetches outside video RAM");
    return;
  }
  // Read before the instruction runs, so one that starts a countdown is not counted itself.
  const uint32_t c = s.countdown[t];
  const uint32_t w = read_vram32(*this, o);
  Pmx1Entry& e = decode_cache[(pc >> 2) & 0xFFFF];
  // Addresses 256 KB apart share a cache entry, hence the address check; the word check catches
  // code overwritten in video RAM.
  if (e.word != w || e.address != pc || e.kind == 0) {
    decode(e, w);
    e.address = pc;
  }
  // Advanced before execution so that the instruction can replace it, as store_loop does to repeat
  // itself.
  s.pc[t] = pc + 4;
  const int r = e.step(*this, &e, t);
  if (r == 1) {
    leave = 1;
    s.stopped[t] = 1;
    s.pc[t] = pc;
    stop_message(t, pc, w, "this instruction is not emulated yet");
  } else if (r == 2) {
    // The countdown stays as it was, so the retry does not use up a second count.
    s.pc[t] = pc;
    s.waiting[t] = 1;
  } else if (c != 0 && !s.stopped[t]) {
    if (--s.countdown[t] == 0) s.pc[t] = s.pending_pc[t];
  }
}

uint32_t Pmx1Core::stop_thread(uint32_t first, int32_t branch, uint32_t position, int result) {
  State& s = state;
  s.executed += position + 1;
  const uint32_t c = s.countdown[0];
  const Pmx1Entry& e = pool[first + position];
  if (result == 1) {
    // The countdown was c at entry `branch`, and the unfinished entry still has to be counted,
    // hence the + 1. With c = 2 and branch = 3, stopping at position 5 leaves 1, where finishing
    // it would leave 0 and jump.
    if (c != 0) s.countdown[0] = c + branch + 1 - position;
    leave = 1;
    s.stopped[0] = 1;
    s.pc[0] = e.address;
    stop_message(0, e.address, e.word, "this instruction is not emulated yet");
  } else if (result == 2) {
    if (c != 0) s.countdown[0] = c + branch + 1 - position;
    s.waiting[0] = 1;
    s.pc[0] = e.address;
  } else if (c != 0 && !s.stopped[0]) {
    s.countdown[0] = c + branch - position;
    if (s.countdown[0] == 0) s.pc[0] = s.pending_pc[0];
  }
  return position + 1;
}

int Pmx1Core::move_special(unsigned t, const Pmx1Entry& e) {
  State& s = state;
  const unsigned group = e.source_group, b = e.b;
  uint32_t v;
  if (group >= 1 && group <= 4) {
    v = reg(*this, group, b);
  } else if (group == 6) {
    if (s.queue_count[t] == 0) return 1;
    pop_queue(t, v);
  } else if (group == 8) {
    if (b != 2) return 1;
    v = s.readback[t];
  } else if (group == 10 && b < 4) {
    v = (s.counter_flag[b] << 15) | (s.counter[b] & 0x7FFF);
    // Zero waits before anything changes. Otherwise the read consumes: flag 1 with counter 3
    // yields 0x8003 and leaves flag 0, counter 2.
    if (v == 0) return 2;
    s.counter_flag[b] = 0;
    if (s.counter[b] != 0) s.counter[b]--;
  } else if (group == 10 && b == 7) {
    v = (s.counter_flag[t] << 15) | (s.counter[t] & 0x7FFF);
  } else if (group == 11) {
    if (b != 0) return 1;
    v = s.executed;
  } else {
    return 1;
  }
  const bool done = e.destination_group != 0 ? write_register(t, e.destination_group, e.a, v)
                                             : store32(address_register(e.a), v);
  return done ? 0 : 1;
}

void Pmx1Core::access_implicit(unsigned t, uint32_t r, uint32_t address) {
  State& s = state;
  // 0x40A31234 writes 0x1234 to index 0x0A3; 0x00A30000 reads that index, and move_special can
  // then fetch readback.
  if (r >> 30 == 1) {
    write_implicit((r >> 16) & 0x3FF, r & 0xFFFF);
  } else if (r > 0x3FFFFFF) {
    leave = 1;
    s.stopped[t] = 1;
    s.pc[t] = address;
    stop_message(t, address, r, "neither an implicit write nor a read");
  } else {
    s.readback[t] = (r & 0xFFFF0000) | s.implicit[(r >> 16) & 0x3FF];
  }
}

namespace pmx1 {

int store_loop(Pmx1Core& core, const Pmx1Entry* e, unsigned t) {
  Pmx1Core::State& s = core.state;
  const uint32_t w = e->word;
  if ((w & 0x21FF) != 0x59 || s.countdown[t] != 0) return refuse(core, e);
  // Zero means the loop has not begun; later passes skip the check of the compares.
  if (s.store_loop[t] == 0) {
    // Compares of one register R of group 1 with -2, -1 and 0 lead to it.
    static constexpr uint32_t compares[3] = {0x8207FFF2, 0x8207FFFA, 0x82000000};
    const uint32_t o = e->address & 0x3FFFFFF;
    if (o < 12 || o > core.vram_size) return refuse(core, e);
    uint32_t r = 32;
    for (unsigned i = 0; i < 3; i++) {
      const uint32_t word = read_vram32(core, o - 12 + 4 * i);
      if ((word & 0xFF07FFFF) != compares[i]) return refuse(core, e);
      const uint32_t field = (word >> 19) & 31;
      if (r != 32 && field != r) return refuse(core, e);
      r = field;
    }
    const int32_t value = int32_t(s.registers[0][r]);
    if (value < -2 || value > 0x7FFFFFFC) return refuse(core, e);
    // A value of -2 gives one store and 10 gives 13; the range check keeps the count from being 0,
    // which would mean not begun.
    s.store_loop[t] = uint32_t(value + 3);
  }
  uint32_t& p = address_reg(core, e->b);
  p += partner_reg(core, e->b, w >> 9);
  if (!core.store32(p, reg(core, 2, e->a))) return refuse(core, e);
  if (--s.store_loop[t] != 0) s.pc[t] = e->address;
  return 0;
}

uint32_t transfer_time(const Pmx1Core& core, uint32_t d) {
  const Pmx1Core::State& s = core.state;
  static constexpr uint32_t rates[8] = {1, 2, 2, 3, 4, 2, 3, 2};
  // Bits 23-27 of d pick an 8-byte entry above the base: 0x01000000 selects byte offset 16.
  const uint32_t offset = ((s.transfer[2] & ~0xFFu) + ((d >> 20) & 0xF8)) & 0x3FFFFF8;
  uint32_t v = 0, m = 0, r = 1;
  if (core.vram_size >= 8 && offset <= core.vram_size - 8) {
    v = read_vram32(core, offset);
    m = read_vram32(core, offset + 4);
    r = rates[(m >> 8) & 7];
  }
  const uint32_t l = (v >> 20) & 7, h = (v >> 24) & 7;
  uint32_t n = (d & 0x3FF) * 8;
  if (h > 5 && (d & 0x3FF) != 0 && r == 3) n -= 8;
  n += h;
  uint32_t e = 0, u = 1;
  if (l < n) {
    e = (n - l) / r;
    // With n = 32, l = 0 and r = 2, e is 16 and u is 17.
    u = e + 1;
  }
  // The test for nonzero low bits also prevents a division by zero; a value of 0x400 there costs 2
  // per unit of e.
  if ((m & 0x20) && (v & 0x7FF)) u = ((v >> 12) & 15) + e * ((0x400000 / (v & 0x7FF)) >> 11);
  if (m & 0x80) u += s.implicit[0x0A3] + s.implicit[0x0A4] + s.implicit[0x0A5] + 3;
  return u * (((d >> 10) & 0x7FF) + 1);
}

}  // namespace pmx1
}  // namespace vesk
