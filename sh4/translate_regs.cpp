// The SH-4 translator's register cache: R0-R15 and T held in host registers
// while a block is translated, written back before anything that reads the
// register block; the loads and stores of register-block words, which go to
// the host register holding a word when there is one; T from the flags.
#include "sh4/translate_internal.h"

#include <cstring>

namespace vesk {

using namespace sh4;

// ---- Register-block words. ----

Operand Sh4Translator::word_operand(uint32_t w) {
  const int h = cached_reg(w);
  if (h >= 0) return cache_regs[h];
  return word_mem(w);
}

void Sh4Translator::emit_load(uint32_t w) {
  // Nothing emitted since eax got the word: the load would change nothing.
  if (eax_at == size && eax_word == w) return;
  emit_mov(eax, word_operand(w));
  eax_word = w;
  eax_at = size;
}

void Sh4Translator::emit_store(uint32_t w) {
  const int h = caching && held_word(w) ? allocate_reg(w) : -1;
  if (h >= 0) {
    emit_mov(cache_regs[h], eax);
    cache.dirty |= uint8_t(1 << h);
  } else {
    emit_mov(word_mem(w), eax);
  }
  eax_word = w;
  eax_at = size;
}

void Sh4Translator::emit_store_imm(uint32_t w, uint32_t value) {
  const int h = caching && held_word(w) ? allocate_reg(w) : -1;
  if (h >= 0) {
    emit_mov(cache_regs[h], uint64_t(value));
    cache.dirty |= uint8_t(1 << h);
    return;
  }
  emit_mov(word_mem(w), uint64_t(value));
}

// ---- The register cache. ----

// R0-R15 and T live in host registers while a block runs.
bool Sh4Translator::held_word(uint32_t w) { return w < 16 || w == w_t; }

namespace {

// Roughly, the words R0-R15 and T (bit 16) an op reads and those it writes
// without reading them first: which register the cache gives up rests on
// it, nothing else does.
void touches(const Sh4::Op& op, InlineOp id, uint32_t& reads, uint32_t& writes_first) {
  using enum InlineOp;
  // n and m name registers only below 16; other ops keep other numbers there.
  auto reg = [](uint32_t field) { return field < 16 ? 1u << field : 0u; };
  const uint32_t n = reg(op.n), m = reg(op.m), r0 = 1, t = 1u << 16;
  reads = n | m;
  writes_first = 0;
  if (id == mov_rm_rn || between(id, exts_b, extu_w) || id == not_rm_rn || id == neg || id == swap_b ||
      id == swap_w || between(id, mov_l_at_rm, mov_b_at_rm) || id == mov_l_at_disp_rm ||
      between(id, mov_l_at_rm_plus, mov_b_at_rm_plus)) {
    reads = m;
    writes_first = n & ~m;
  } else if (id == mov_imm || between(id, sts_mach, stc_gbr) || id == mov_l_at_disp_pc || id == mov_w_at_disp_pc) {
    reads = 0;
    writes_first = n;
  } else if (id == movt) {
    reads = t;
    writes_first = n;
  } else if (id == mova || between(id, mov_l_at_disp_gbr, mov_b_at_disp_gbr)) {
    reads = 0;
    writes_first = r0;
  } else if (id == mov_w_at_disp_rm || id == mov_b_at_disp_rm) {
    reads = m;
    writes_first = r0 & ~m;
  } else if (between(id, mov_l_at_r0_rm, mov_b_at_r0_rm)) {
    reads = m | r0;
    writes_first = n & ~(m | r0);
  } else if (between(id, mov_l_rm_at_r0_rn, mov_b_rm_at_r0_rn)) {
    reads |= r0;
  } else if (id == mov_w_r0_at_disp_rn || id == mov_b_r0_at_disp_rn) {
    reads = m | r0;
  } else if (between(id, mov_l_r0_at_disp_gbr, mov_b_r0_at_disp_gbr) || id == and_imm || id == or_imm ||
             id == xor_imm || id == tst_imm || id == cmp_eq_imm) {
    reads = r0;
  } else if (id == add_imm || between(id, shll, dt) || id == cmp_pz || id == cmp_pl || between(id, rotl, rotr) ||
             between(id, lds_mach, ldc_gbr)) {
    reads = n;
  } else if (id == clrt || id == sett || id == nop || id == clrmac) {
    reads = 0;
  }
  if (id == addc || id == subc || id == negc || id == rotcl || id == rotcr || between(id, bt, bf_s)) reads |= t;
  if (between(id, tst, cmp_pl) || between(id, shll, shar) || id == dt || id == clrt || id == sett ||
      id == rotl || id == rotr)
    writes_first |= t & ~reads;
}

}  // namespace

uint32_t Sh4Translator::next_use(uint32_t w) const {
  // Ops from the one being written on, to the next that calls C++ code (all
  // is written back there) or the block's end: the first to read the word;
  // one that writes it first leaves it dead.
  constexpr uint32_t horizon = 64, dead = 65;
  const uint32_t bit = w == w_t ? 1u << 16 : 1u << w;
  for (uint32_t k = use_at; k < use_count && k < use_at + horizon; k++) {
    const Sh4::Op& op = use_ops[k];
    const InlineOp id = inline_op_of(op.handler);
    if (!(op.flags & (cond_branch | cond_branch_slot)) && (id == InlineOp::none || !op_emitters[size_t(id)]) &&
        !(op.flags & jump_slot))
      return horizon;
    uint32_t reads, writes_first;
    touches(op, id, reads, writes_first);
    if (reads & bit) return k - use_at;
    if (writes_first & bit) return dead;
    if (op.flags & jump_slot) break;
  }
  return horizon;
}

int Sh4Translator::cached_reg(uint32_t w) {
  if (!caching || !held_word(w)) return -1;
  for (int h = 0; h < cache_count; h++) {
    if (cache.word[h] != w) continue;
    cache.used[h] = ++cache.clock;
    return h;
  }
  return -1;
}

int Sh4Translator::allocate_reg(uint32_t w) {
  const int held = cached_reg(w);
  if (held >= 0) return held;
  // A free register, else the one used longest ago (never one holding
  // cycles_left or the loop counter: the counter's write-back loses the flags).
  int h = -1;
  for (int k = 0; k < cache_count && h < 0; k++)
    if (cache.word[k] == 0xFF) h = k;
  if (h < 0 && use_ops) {
    // The one whose word is read again last, of those the op being written
    // has not used (the oldest use first among equals).
    uint32_t far = 0;
    for (int k = 0; k < cache_count; k++) {
      if (cache.used[k] > use_clock || is_counter(cache.word[k])) continue;
      const uint32_t d = next_use(cache.word[k]);
      if (h < 0 || d > far || (d == far && cache.used[k] < cache.used[h])) {
        h = k;
        far = d;
      }
    }
  }
  if (h < 0) {
    for (int k = 0; k < cache_count; k++)
      if (!is_counter(cache.word[k]) && (h < 0 || cache.used[k] < cache.used[h])) h = k;
  }
  if (cache.dirty & (1 << h)) {
    RegCache one{};
    one.word[h] = cache.word[h];
    one.dirty = uint8_t(1 << h);
    const bool eax_kept = eax_at == size;
    emit_write_back(one);
    if (eax_kept) eax_at = size;
  }
  cache.word[h] = uint8_t(w);
  cache.dirty &= uint8_t(~(1 << h));
  cache.used[h] = ++cache.clock;
  if (cache.trip) regs_touched |= uint8_t(1 << h);
  return h;
}

void Sh4Translator::emit_write_back(const RegCache& c, bool keep) {
  for (int h = 0; h < cache_count; h++) {
    if (!(c.dirty & (1 << h)) || c.word[h] == 0xFF) continue;
    if (c.word[h] == w_loop_counter) emit_counter_store(cache_regs[h], keep);
    else emit_mov(word_mem(c.word[h]), cache_regs[h]);
  }
}

void Sh4Translator::emit_reload(const RegCache& c) {
  for (int h = 0; h < cache_count; h++) {
    if (c.word[h] == 0xFF) continue;
    if (c.word[h] == w_loop_counter) emit_counter_load(cache_regs[h]);
    else emit_mov(cache_regs[h], word_mem(c.word[h]));
  }
}

// ---- cycles_left and the loop counter across a self-loop's trips. ----

bool Sh4Translator::is_counter(uint32_t w) { return w == w_cycles_left || w == w_loop_counter; }

int Sh4Translator::held_counter(uint32_t w) const {
  if (!caching) return -1;
  for (int h = 0; h < cache_count; h++)
    if (cache.word[h] == w) return h;
  return -1;
}

void Sh4Translator::emit_counter_store(Reg32 r, bool keep) {
  // Into the counter of the case the watched head makes, unmarked (the
  // flags lost): in the register when it is given up, else in memory (in
  // dwords, which the loads behind can take from the stores).
  const Mem backoff = dword_ptr(rbx, int32_t(backoff_offset)), countdown = dword_ptr(rbx, int32_t(countdown_offset));
  Label other, done;
  if (!keep) emit_and(r, 0x7FFFFFFF);
  emit_cmp(dword_ptr(rbx, int32_t(head_offset)), Imm32{current->start});
  emit_j_short(Cond::ne, other);
  if (keep) {
    emit_mov(backoff, r);
    emit_and(backoff, 0x7FFFFFFF);
    emit_dec(backoff);
  } else {
    emit_dec(r);
    emit_mov(backoff, r);
  }
  emit_jmp_short(done);
  bind(other);
  emit_mov(countdown, r);
  if (keep) emit_and(countdown, 0x7FFFFFFF);
  bind(done);
}

void Sh4Translator::emit_counter_load(Reg32 r) {
  // No jump: the way in is moved to its line after it is written.
  emit_mov(r, dword_ptr(rbx, int32_t(backoff_offset)));
  emit_inc(r);
  emit_cmp(dword_ptr(rbx, int32_t(head_offset)), Imm32{current->start});
  emit_cmov(Cond::ne, r, dword_ptr(rbx, int32_t(countdown_offset)));
  emit_or(r, int32_t(0x80000000u));  // not checked
}

void Sh4Translator::drop_counters() {
  cache.trip = false;
  RegCache held{};
  for (int h = 0; h < cache_count; h++) {
    if (!is_counter(cache.word[h])) continue;
    held.word[h] = cache.word[h];
    held.dirty |= cache.dirty & uint8_t(1 << h);
    cache.word[h] = 0xFF;
    cache.dirty &= uint8_t(~(1 << h));
  }
  const bool eax_kept = eax_at == size;
  emit_write_back(held, false);
  if (eax_kept) eax_at = size;
}

void Sh4Translator::write_back(bool forget) {
  if (!caching) return;
  const bool eax_kept = eax_at == size;
  emit_write_back(cache, !forget);
  if (eax_kept) eax_at = size;
  cache.dirty = 0;
  if (forget) cache = RegCache{};
}

int Sh4Translator::loaded_reg(uint32_t w) {
  int h = cached_reg(w);
  if (h >= 0 || !caching || !held_word(w)) return h;
  h = allocate_reg(w);
  emit_mov(cache_regs[h], word_mem(w));
  return h;
}

Reg32 Sh4Translator::held_reg(uint32_t w, bool load) {
  int h = cached_reg(w);
  if (h < 0) {
    h = allocate_reg(w);
    if (load) emit_mov(cache_regs[h], word_mem(w));
  }
  cache.dirty |= uint8_t(1 << h);
  return cache_regs[h];
}

// ---- T. ----

void Sh4Translator::emit_set_word(Cond c, uint32_t w) {
  if (w == w_t) return emit_t_from_flags(c);
  emit_setcc(c, al);
  emit_movzx(eax, al);
  emit_store(w);
}

void Sh4Translator::emit_t_from_flags(Cond cc) {
  if (caching) {
    // Straight into the register that holds T (an evicted one is written
    // back first: moves, which keep the flags). One that held T already
    // holds 0 or 1, its upper bits clear: the byte alone changes.
    const bool clear = cached_reg(w_t) >= 0;
    const int h = allocate_reg(w_t);
    const Reg32 r = cache_regs[h];
    t_setcc_at = size;
    emit_setcc(cc, as8(r));
    t_setcc_end = clear ? size : ~0u;
    t_setcc_reg = int8_t(h);
    if (!clear) emit_movzx(r, as8(r));
    cache.dirty |= uint8_t(1 << h);
  } else {
    t_setcc_end = ~0u;
    emit_setcc(cc, al);
    emit_movzx(eax, al);
    emit_store(w_t);
  }
  note_t_flags(cc);
}

void Sh4Translator::emit_t_unless_dead(Cond cc) {
  if (t_dead) return;
  emit_t_from_flags(cc);
}

void Sh4Translator::emit_carry_to_t() {
  if (t_dead) return;
  emit_t_from_flags(Cond::c);  // setc
}

}  // namespace vesk
