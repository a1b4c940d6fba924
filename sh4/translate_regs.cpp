// The SH-4 translator's register cache: R0-R15 and T held in host registers
// while a block is translated, written back before anything that reads the
// register block; the loads and stores of register-block words, which go to
// the host register holding a word when there is one; T from the flags.
#include "sh4/translate_internal.h"

#include <cstring>

namespace vesk {

using namespace sh4;

// ---- Register-block words. ----

void Sh4Translator::emit_load(uint32_t w) {
  // Nothing emitted since eax got the word: the load would change nothing.
  if (eax_at == size && eax_word == w) return;
  emit_rm(0, {0x8B}, 0, w);
  eax_word = w;
  eax_at = size;
}

void Sh4Translator::emit_store(uint32_t w) {
  const int h = caching && held_word(w) ? allocate_reg(w) : -1;
  if (h >= 0) {
    const uint8_t r = cache_regs[h];
    if (r >= 8) put({0x41});
    put({0x89, uint8_t(0xC0 | (r & 7))});  // mov r, eax
    cache.dirty |= uint8_t(1 << h);
  } else {
    put({0x89});
    emit_word_operand(0, w);
  }
  eax_word = w;
  eax_at = size;
}

void Sh4Translator::emit_store_imm(uint32_t w, uint32_t value) {
  const int h = caching && held_word(w) ? allocate_reg(w) : -1;
  if (h >= 0) {
    const uint8_t r = cache_regs[h];
    if (r >= 8) put({0x41});
    put({uint8_t(0xB8 | (r & 7))});  // mov r, value
    emit_u32(value);
    cache.dirty |= uint8_t(1 << h);
    return;
  }
  put({0xC7});
  emit_word_operand(0, w);
  emit_u32(value);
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
    const uint8_t r = cache_regs[h];
    if (r >= 8) put({0x44});
    put({0x89});
    emit_word_operand(r & 7, c.word[h]);  // mov [w], r
  }
}

void Sh4Translator::emit_reload(const RegCache& c) {
  for (int h = 0; h < cache_count; h++) {
    if (c.word[h] == 0xFF) continue;
    const uint8_t r = cache_regs[h];
    if (r >= 8) put({0x44});
    put({0x8B});
    emit_word_operand(r & 7, c.word[h]);  // mov r, [w]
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

void Sh4Translator::emit_rm(uint8_t prefix, std::initializer_list<uint8_t> opcode, uint8_t reg, uint32_t w) {
  const int h = cached_reg(w);
  if (prefix) put({prefix});
  if (h >= 0 && cache_regs[h] >= 8) put({0x41});
  emit_bytes(opcode.begin(), uint32_t(opcode.size()));
  if (h >= 0) put({uint8_t(0xC0 | reg << 3 | (cache_regs[h] & 7))});
  else emit_word_operand(reg, w);
}

uint8_t Sh4Translator::held_reg(uint32_t w, bool load) {
  int h = cached_reg(w);
  if (h < 0) {
    h = allocate_reg(w);
    if (load) {
      const uint8_t r = cache_regs[h];
      if (r >= 8) put({0x44});
      put({0x8B});
      emit_word_operand(r & 7, w);  // mov r, [w]
    }
  }
  cache.dirty |= uint8_t(1 << h);
  return cache_regs[h];
}

void Sh4Translator::emit_held_rm(std::initializer_list<uint8_t> opcode, uint8_t r, uint32_t w) {
  const int h = cached_reg(w);
  const uint8_t rex = uint8_t(0x40 | (r >= 8 ? 4 : 0) | (h >= 0 && cache_regs[h] >= 8 ? 1 : 0));
  if (rex != 0x40) put({rex});
  emit_bytes(opcode.begin(), uint32_t(opcode.size()));
  if (h >= 0) put({uint8_t(0xC0 | (r & 7) << 3 | (cache_regs[h] & 7))});
  else emit_word_operand(r & 7, w);
}

void Sh4Translator::emit_held_group(uint8_t opcode, uint8_t ext, uint8_t r) {
  if (r >= 8) put({0x41});
  put({opcode, uint8_t(0xC0 | ext << 3 | (r & 7))});
}

// ---- T. ----

void Sh4Translator::emit_set_word(uint32_t k, uint32_t w) {
  if (w == w_t) return emit_t_from_flags(condition[k]);
  emit_setcc(condition[k], 0);
  emit_store(w);
}

void Sh4Translator::emit_t_from_flags(uint8_t cc) {
  if (caching) {
    // Straight into the register that holds T (an evicted one is written
    // back first: moves, which keep the flags). One that held T already
    // holds 0 or 1, its upper bits clear: the byte alone changes.
    const bool clear = cached_reg(w_t) >= 0;
    const int h = allocate_reg(w_t);
    const uint8_t r = cache_regs[h];
    if (clear) {
      if (r >= 4) put({uint8_t(r >= 8 ? 0x41 : 0x40)});
      put({0x0F, uint8_t(0x90 | cc), uint8_t(0xC0 | (r & 7))});  // setcc r8
    } else {
      emit_setcc(cc, r);
    }
    cache.dirty |= uint8_t(1 << h);
  } else {
    emit_setcc(cc, 0);
    emit_store(w_t);
  }
  note_t_flags(cc);
}

void Sh4Translator::emit_t_unless_dead(uint8_t cc) {
  if (t_dead) return;
  emit_t_from_flags(cc);
}

void Sh4Translator::emit_carry_to_t() {
  if (t_dead) return;
  emit_t_from_flags(0x2);  // setc
}

}  // namespace vesk
