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
  // A free register, else the one used longest ago.
  int h = -1;
  for (int k = 0; k < cache_count && h < 0; k++)
    if (cache.word[k] == 0xFF) h = k;
  if (h < 0) {
    h = 0;
    for (int k = 1; k < cache_count; k++)
      if (cache.used[k] < cache.used[h]) h = k;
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
  return h;
}

void Sh4Translator::emit_write_back(const RegCache& c) {
  for (int h = 0; h < cache_count; h++) {
    if (!(c.dirty & (1 << h)) || c.word[h] == 0xFF) continue;
    emit_mov(word_mem(c.word[h]), cache_regs[h]);
  }
}

void Sh4Translator::emit_reload(const RegCache& c) {
  for (int h = 0; h < cache_count; h++) {
    if (c.word[h] == 0xFF) continue;
    emit_mov(cache_regs[h], word_mem(c.word[h]));
  }
}

void Sh4Translator::write_back(bool forget) {
  if (!caching) return;
  const bool eax_kept = eax_at == size;
  emit_write_back(cache);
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
    emit_setcc(cc, as8(r));
    if (!clear) emit_movzx(r, as8(r));
    cache.dirty |= uint8_t(1 << h);
  } else {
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
