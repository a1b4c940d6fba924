// The SH-4 translator. A block becomes one piece of host code: the load of
// its op array, the main line, the block's end, the exits of its conditional
// branches and the slow paths of its inline ops. Inline code changes no CPU
// state before its last test, so a slow path can call the op's handler,
// which redoes the whole instruction, and come back behind it.
#include "sh4/translate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/services.h"

namespace vesk {

using namespace sh4;

namespace {

// Register-block words the inline code names.
enum : uint32_t {
  w_r0 = 0,
  w_pc = 16,
  w_pr = 17,
  w_gbr = 18,
  w_mach = 21,
  w_macl = 22,
  w_sr = 26,
  w_t = 27,
  w_fr0 = 36,
  w_xf0 = 52,
  w_fpul = 68,
  w_fpscr = 69,
  no_word = ~0u,
};

constexpr uint32_t fpscr_pr = 1u << 19;
constexpr uint32_t fpscr_sz = 1u << 20;

// emit_alu_imm's k as a group-1 operation, and as the opcode of "op eax, [w]".
constexpr uint8_t group1[6] = {0, 5, 4, 1, 6, 7};
constexpr uint8_t alu_load_opcode[6] = {0x03, 0x2B, 0x23, 0x0B, 0x33, 0x3B};
enum : uint32_t { k_add, k_sub, k_and, k_or, k_xor, k_cmp };
// emit_set_word's k as an x86 condition.
constexpr uint8_t condition[5] = {0x4, 0x3, 0x7, 0xD, 0xF};
enum : uint32_t { c_e, c_ae, c_a, c_ge, c_g };
enum : uint32_t { s_shl, s_shr, s_sar };
constexpr uint8_t shift_modrm[3] = {0xE0, 0xE8, 0xF8};

// With SZ set a floating-point register number names a pair: DRn for an
// even number, XDn-1 for an odd one; the lower word sits at the lower address.
constexpr uint32_t pair_word(uint32_t r) { return (r & 0xE) + ((r & 1) ? w_xf0 : w_fr0); }

// Where a member of the CPU lies from its start (translated code reaches it off rbx).
uint32_t offset_in(const Sh4& cpu, const void* member) {
  return uint32_t(static_cast<const uint8_t*>(member) - reinterpret_cast<const uint8_t*>(&cpu));
}

uint64_t host_marked_store(Sh4& cpu, uint8_t* marks) { return cpu.marked_store(marks); }

Sh4::ReturningHandler twin(Sh4& cpu, const Sh4::Op& op) {
  const Sh4::ReturningHandler h = returning_handler_of(op.handler);
  if (!h) cpu.fail("an op without a returning form cannot be translated", op.index);
  return h;
}

}  // namespace

void Sh4TranslatorDeleter::operator()(Sh4Translator* translator) const { delete translator; }

bool sh4_translate_wanted() { return env_flag("VESK_SH4_TRANSLATE", true); }

Sh4Translator::Sh4Translator(Sh4& cpu) : Sh4Translator(cpu, map_near_text(buffer_size), buffer_size) {}

Sh4Translator::Sh4Translator(Sh4& cpu, uint8_t* mapped, uint32_t length)
    : HostCode(mapped, length),
      registers(reinterpret_cast<const uint32_t*>(&cpu.reg)),
      read_table(cpu.read_pages.get()),
      write_table(cpu.write_pages.get()),
      generation_offset(offset_in(cpu, &cpu.reg.generation)),
      outside_access_offset(offset_in(cpu, &cpu.outside_access)),
      cycles_left_offset(offset_in(cpu, &cpu.reg.cycles_left)),
      host_epoch_offset(offset_in(cpu, &cpu.host_epoch)),
      site_epochs_offset(offset_in(cpu, &cpu.site_epochs)),
      page_guesses_offset(offset_in(cpu, &cpu.page_guesses)),
      run_hosts_offset(offset_in(cpu, &cpu.run_hosts)),
      run_bias_offset(offset_in(cpu, &cpu.run_bias)),
      run_pages_offset(offset_in(cpu, &cpu.run_pages)),
      run_marks_offset(offset_in(cpu, &cpu.run_marks)),
      no_code_offset(offset_in(cpu, &cpu.no_code_marks)),
      use_fma(host_allows_sh4_fma()),
      use_bmi2(__builtin_cpu_supports("bmi2")) {}

// ---- Encoders. ----

void Sh4Translator::put(std::initializer_list<uint8_t> bytes) {
  emit_bytes(bytes.begin(), uint32_t(bytes.size()));
}

void Sh4Translator::put64(uint64_t value) {
  emit_u32(uint32_t(value));
  emit_u32(uint32_t(value >> 32));
}

void Sh4Translator::emit_word_operand(uint8_t r, uint32_t w) {
  const int32_t disp = int32_t(4 * w) - 128;
  if (disp >= -128 && disp <= 127) {
    put({uint8_t(r << 3 | 0x45), uint8_t(disp)});
  } else {
    put({uint8_t(r << 3 | 0x85)});
    emit_u32(uint32_t(disp));
  }
}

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

bool Sh4Translator::emit_held_op(const Sh4::Op& op, uint32_t id) {
  // Ops on registers the block holds work on the host registers themselves:
  // Rn (R0 for the immediate forms) is held, loaded first when its value is
  // used. Compares only when Rn is held already.
  const uint32_t n = op.n, m = op.m;
  const int32_t imm = int32_t(op.imm);
  auto t_from = [&](uint8_t cc) {
    if (t_dead) return;
    emit_t_from_flags(cc);
  };
  switch (id) {
    case 1: {  // MOV Rm,Rn (Rn is read too when it is Rm)
      const uint8_t r = held_reg(n, n == m);
      emit_held_rm({0x8B}, r, m);
      return true;
    }
    case 5:
    case 7:
    case 9:
    case 11:
    case 13: {  // ADD, SUB, AND, OR, XOR Rm,Rn
      const uint8_t opcode = alu_load_opcode[(id - 5) / 2];
      const uint8_t r = held_reg(n, true);
      emit_held_rm({opcode}, r, m);
      return true;
    }
    case 6:
      HostCode::emit_alu_imm(0, held_reg(n, true), imm);
      return true;
    case 10:
    case 12:
    case 14:
      HostCode::emit_alu_imm(group1[(id - 10) / 2 + 2], held_reg(0, true), imm);
      return true;
    case 8:
    case 15: {  // NEG, NOT: mov, then neg or not
      const uint8_t r = held_reg(n, n == m);
      emit_held_rm({0x8B}, r, m);
      emit_held_group(0xF7, id == 8 ? 3 : 2, r);
      return true;
    }
    case 16:
    case 18:
    case 20:
    case 21:
    case 22:
    case 23: {  // TST, CMP/EQ, HS, GE, HI, GT Rm,Rn with Rn held
      if (cached_reg(n) < 0) return false;
      const uint8_t r = held_reg(n, true);
      emit_held_rm({uint8_t(id == 16 ? 0x85 : 0x3B)}, r, m);  // test or cmp
      static constexpr uint8_t cc[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0x4, 0, 0x4, 0, 0x3, 0xD, 0x7, 0xF};
      t_from(cc[id]);
      return true;
    }
    case 30:
    case 31:
    case 32:  // SHLL, SHLR, SHAR: the bit shifted out is the carry
      emit_held_group(0xD1, id == 30 ? 4 : id == 31 ? 5 : 7, held_reg(n, true));
      t_from(0x2);
      return true;
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38: {
      static constexpr uint8_t counts[3] = {2, 8, 16};
      emit_held_group(0xC1, id <= 35 ? 4 : 5, held_reg(n, true));
      put({counts[(id - 33) % 3]});
      return true;
    }
    case 39:  // DT
      emit_held_group(0x83, 5, held_reg(n, true));
      put({0x01});  // sub r, 1
      t_from(0x4);
      return true;
    case 63:
    case 64:
    case 65:
    case 66: {  // ROTL, ROTR, ROTCL, ROTCR
      const uint8_t r = held_reg(n, true);
      if (id >= 65) {
        emit_rm(0, {0x0F, 0xBA}, 4, w_t);
        put({0x00});  // bt dword [T], 0
      }
      emit_held_group(0xD1, uint8_t(id - 63), r);
      t_from(0x2);
      return true;
    }
    default: return false;
  }
}

Sh4Translator::SlowPath Sh4Translator::open_slow_path() const {
  SlowPath slow{};
  if (caching) {
    std::memcpy(slow.start_words, cache.word, cache_count);
    slow.start_dirty = cache.dirty;
  }
  return slow;
}

void Sh4Translator::emit_alu_imm(uint32_t k, int32_t value) { HostCode::emit_alu_imm(group1[k], 0, value); }

void Sh4Translator::emit_shift_imm(uint32_t k, uint8_t count) { put({0xC1, shift_modrm[k], count}); }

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

void Sh4Translator::emit_compare_to_t(uint32_t k, uint32_t c, uint32_t a, uint32_t b) {
  emit_load(a);
  emit_rm(0, {alu_load_opcode[k]}, 0, b);
  emit_set_word(c, w_t);
}

void Sh4Translator::emit_shift_word(uint32_t k, uint32_t w, uint8_t count) {
  emit_load(w);
  emit_shift_imm(k, count);
  emit_store(w);
}

uint32_t Sh4Translator::emit_test_jump(uint32_t w, uint32_t mask, uint32_t k) {
  put({0xF7});
  emit_word_operand(0, w);
  emit_u32(mask);
  return emit_jcc(k ? 0x85 : 0x84);
}

void Sh4Translator::emit_load_xmm(uint8_t x, uint32_t w) {
  put({0xF3, 0x0F, 0x10});
  emit_word_operand(x, w);
}

void Sh4Translator::emit_store_xmm0(uint32_t w) {
  put({0xF3, 0x0F, 0x11});
  emit_word_operand(0, w);
}

void Sh4Translator::emit_page_lookup(uint8_t table, uint32_t size, SlowPath& slow) {
  emit_based_lookup(table, size, 0, slow);
}

void Sh4Translator::emit_page_index(uint8_t b, uint32_t size) {
  // ecx = the page of the address in host register b; for two and four
  // bytes with the misaligned low bits above it (the page rotated down,
  // the low bits kept), whose biased entries are null.
  if (size == 2 || size == 4) {
    if (use_bmi2) {
      put({0xC4, uint8_t(b >= 8 ? 0xC3 : 0xE3), 0x7B, 0xF0, uint8_t(0xC8 | (b & 7)), 0x0C});  // rorx ecx, b, 12
    } else {
      if (b >= 8) put({0x44});
      put({0x89, uint8_t(0xC1 | (b & 7) << 3)});  // mov ecx, b
      put({0xC1, 0xC9, 0x0C});                     // ror ecx, 12
    }
    put({0x81, 0xE1});  // and ecx, the page and the low bits
    emit_u32((Sh4::page_count * size) - 1);
    return;
  }
  if (b >= 8) put({0x44});
  put({0x89, uint8_t(0xC1 | (b & 7) << 3)});  // mov ecx, b
  put({0xC1, 0xE9, 0x0C});                     // shr ecx, 12
}

void Sh4Translator::emit_biased_entry(uint8_t table) {
  // mov rdx, [r13/r14 + rcx*8 + the biased entries]
  put({0x49, 0x8B, 0x94, uint8_t(table == 5 ? 0xCD : 0xCE)});
  emit_u32(Sh4::page_count * 8);
}

void Sh4Translator::emit_biased_marks() {
  put({0x49, 0x8B, 0x8C, 0xCE});  // mov rcx, [r14 + rcx*8 + the marks' biased entries]
  emit_u32((Sh4::page_count + Sh4::bias_entries) * 8);
}

void Sh4Translator::emit_handler_call(Sh4::ReturningHandler handler, uint32_t op_index) {
  handler_calls++;
  put({0x48, 0x89, 0xDF});  // mov rdi, rbx
  const Sh4::Block* record = tail_call.record ? tail_call.record : call_record;
  const uint32_t index = tail_call.record ? tail_call.index_of(op_index) : call_index;
  if (record) {
    // An op of a block's tail run inline: that block's op, from its record.
    put({0x48, 0xBE});  // movabs rsi, the record
    put64(reinterpret_cast<uintptr_t>(record));
    put({0x48, 0x8B, 0x76, uint8_t(offsetof(Sh4::Block, ops))});  // mov rsi, [rsi + ops]
    if (index) {
      put({0x48, 0x81, 0xC6});  // add rsi, the op's offset
      emit_u32(16 * index);
    }
  } else {
    put({0x48, 0xBE});  // movabs rsi, the op
    put64(reinterpret_cast<uintptr_t>(call_ops) + 16 * uint64_t(op_index));
  }
  emit_call(handler);
}

void Sh4Translator::emit_noted_call(Sh4::ReturningHandler handler, uint32_t op_index) {
  emit_handler_call(handler, op_index);
  emit_epoch_step();
  // C++ code may have changed the page tables.
  if (warm) emit_forget_pages();
}

void Sh4Translator::emit_epoch_step() {
  put({0x48, 0xFF, 0x83});  // inc qword [rbx + host_epoch]
  emit_u32(host_epoch_offset);
}

uint32_t Sh4Translator::take_site_pair() {
  if (site_pairs >= Sh4::site_epoch_pairs) return 0;
  return site_pairs++;
}

uint32_t Sh4Translator::site_slot(uint32_t pair, bool watched) const {
  return site_epochs_offset + 16 * pair + (watched ? 0 : 8);
}

void Sh4Translator::emit_epoch_load() {
  put({0x48, 0x8B, 0x8B});  // mov rcx, [rbx + host_epoch]
  emit_u32(host_epoch_offset);
}

void Sh4Translator::emit_slot_store(uint32_t pair, bool watched) {
  put({0x48, 0x89, 0x8B});  // mov [rbx + the slot], rcx
  emit_u32(site_slot(pair, watched));
}

uint32_t Sh4Translator::emit_site_test(uint32_t pair, bool watched, bool load_epoch) {
  if (load_epoch) emit_epoch_load();
  put({0x48, 0x39, 0x8B});  // cmp [rbx + the slot], rcx
  emit_u32(site_slot(pair, watched));
  return emit_jne();
}

void Sh4Translator::emit_nops(uint32_t length) {
  // The long NOPs, 1 to 9 bytes.
  static constexpr uint8_t nops[9][9] = {{0x90},
                                         {0x66, 0x90},
                                         {0x0F, 0x1F, 0x00},
                                         {0x0F, 0x1F, 0x40, 0x00},
                                         {0x0F, 0x1F, 0x44, 0x00, 0x00},
                                         {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                         {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
                                         {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
                                         {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
  uint32_t left = length;
  while (left > 0) {
    const uint32_t n = left < 9 ? left : 9;
    std::memcpy(code + size, nops[n - 1], n);
    size += n;
    left -= n;
  }
}

void Sh4Translator::emit_dispatch_result() {
  put({0x48, 0x83, 0xF8, 0x01});  // cmp rax, 1
  put({0x0F, 0x84});              // je exit
  emit_rel32(exit_label);
  emit_epoch_step();  // from C++ code
  put({0xFF, 0xE0});  // jmp rax
}

// ---- The entry and the exit. ----

void Sh4Translator::emit_entry() {
  emit_prologue();
  put({0x48, 0xBD});  // mov rbp, register word 32
  put64(reinterpret_cast<uintptr_t>(registers) + 128);
  put({0x49, 0xBD});
  put64(reinterpret_cast<uintptr_t>(read_table));
  put({0x49, 0xBE});
  put64(reinterpret_cast<uintptr_t>(write_table));
  put({0xFF, 0xE6});  // jmp rsi: the block's code
  exit_label = size;
  emit_epilogue();
  entry = code;
  // Epoch slots from the start again: every slot holds an epoch older than
  // the next entry's (only C++ code gets here).
  site_pairs = 1;
}

// ---- Inline forms. ----

namespace {

// What a decode row's inline id stands for.
bool inline_id_has_code(uint32_t id, bool use_fma) {
  if (id == 0 || id == 122 || id == 136 || id == 137) return false;
  if (id == 135) return use_fma;
  return id <= 139;
}

}  // namespace

bool Sh4Translator::has_inline_code(const Sh4& cpu, const Sh4::Op& op) const {
  const uint32_t id = inline_id_of(op.handler);
  if (id >= 104 && id <= 114 && (op.flags & bad_slot)) return false;
  if (id == 84 || id == 85) {
    const uint32_t size = id == 84 ? 4 : 2;
    return cpu.read_pages[op.imm >> 12] && (op.imm & (size - 1)) == 0;
  }
  return inline_id_has_code(id, use_fma);
}

void Sh4Translator::add_slow_path(Sh4& cpu, SlowPath& slow, uint32_t op_index) {
  slow.op = op_index;
  if (tail_call.record) {
    slow.call_record = tail_call.record;
    slow.call_index = tail_call.index_of(op_index);
  }
  slow.resume = size;
  if (span) slow.bail = op_index;
  t_flags_at = ~0u;  // the slow path comes back here with flags of its own
  slow.reload = eax_at == size ? eax_word : no_word;
  if (caching) std::memcpy(slow.resume_words, cache.word, cache_count);
  cpu.slow_paths.push_back(slow);
}

void Sh4Translator::emit_carry_to_t() {
  if (t_dead) return;
  emit_t_from_flags(0x2);  // setc
}

void Sh4Translator::emit_sz_test(SlowPath& slow, bool sz) {
  // The inline form was made for one SZ; the other goes to the handler.
  slow.sources[slow.source_count++] = emit_test_jump(w_fpscr, fpscr_sz, sz ? 0 : 1);
}

void Sh4Translator::emit_call_of(Sh4& cpu, const Sh4::Block& block, uint32_t i, bool test) {
  write_back(true);
  emit_noted_call(twin(cpu, block.ops[i]), i);
  if (!test) return;
  put({0x48, 0x85, 0xC0});  // test rax, rax
  put({0x0F, 0x85});        // jnz exit
  emit_rel32(exit_label);
}

void Sh4Translator::emit_address(uint32_t base, uint32_t index, int32_t disp) {
  const int h = index == no_word && disp ? cached_reg(base) : -1;
  if (h >= 0) {
    // lea eax, [r + disp] (r12 as a base takes a SIB byte)
    const uint8_t r = cache_regs[h];
    if (r >= 8) put({0x41});
    const bool byte = disp >= -128 && disp <= 127;
    put({0x8D, uint8_t((byte ? 0x40 : 0x80) | (r & 7))});
    if ((r & 7) == 4) put({0x24});
    if (byte) put({uint8_t(disp)});
    else emit_u32(uint32_t(disp));
    return;
  }
  emit_load(base);
  if (index != no_word) emit_rm(0, {0x03}, 0, index);  // add eax, [R0]
  if (disp) emit_alu_imm(k_add, disp);
}

void Sh4Translator::emit_step(uint32_t base, int32_t step) {
  if (caching && held_word(base)) return HostCode::emit_alu_imm(0, held_reg(base, true), step);
  emit_load(base);
  emit_alu_imm(k_add, step);
  emit_store(base);
}

void Sh4Translator::emit_based_lookup(uint8_t table, uint32_t bytes, uint8_t b, SlowPath& slow) {
  // The guess first: nothing it loads waits for the address.
  slow.guess_table = table;
  slow.guess_slot = page_guesses_offset + 8 * (Sh4::page_guess_count * (table - 5) + next_guess);
  next_guess = (next_guess + 1) % Sh4::page_guess_count;
  put({0x48, 0x8B, 0x93});  // mov rdx, [rbx + the guess]
  emit_u32(slow.guess_slot);
  emit_page_index(b, bytes);
  // cmp rdx, [r13/r14 + rcx*8 + the biased entries]
  put({0x49, 0x3B, 0x94, uint8_t(table == 5 ? 0xCD : 0xCE)});
  emit_u32(Sh4::page_count * 8);
  slow.guess_hole = emit_jne();  // another page, no entry, or misaligned
  slow.guess_resume = size;
  if (bytes == 8) {
    if (b == 0) put({0xA8, 0x07});  // test al, 7
    else put({uint8_t(b >= 8 ? 0x41 : 0x40), 0xF6, uint8_t(0xC0 | (b & 7)), 0x07});  // test b8, 7
    slow.sources[slow.source_count++] = emit_jcc(0x85);  // misaligned
  }
}

void Sh4Translator::emit_guess_refill(SlowPath& slow) {
  patch_rel32(code, size, slow.guess_hole);
  land();
  emit_biased_entry(slow.guess_table);
  put({0x48, 0x85, 0xD2});                             // test rdx, rdx
  slow.sources[slow.source_count++] = emit_jcc(0x84);  // no entry, or misaligned
  put({0x48, 0x89, 0x93});                             // mov [rbx + the guess], rdx
  emit_u32(slow.guess_slot);
  put({0xE9});
  emit_rel32(slow.guess_resume);
}

void Sh4Translator::emit_based_load(Sh4& cpu, uint32_t i, const Access& a, uint8_t b, SlowPath& slow) {
  emit_based_lookup(5, a.size, b, slow);
  // The loaded value into the register that holds the destination, or eax.
  const bool held = held_word(a.value);
  const uint8_t r = held ? cache_regs[allocate_reg(a.value)] : 0;
  const uint8_t rex = uint8_t(0x40 | (r >= 8 ? 4 : 0) | (b >= 8 ? 2 : 0));
  if (rex != 0x40) put({rex});
  switch (a.size) {
    case 1: put({0x0F, 0xBE}); break;  // movsx r, byte [rdx + b]
    case 2: put({0x0F, 0xBF}); break;  // movsx r, word [rdx + b]
    default: put({0x8B}); break;       // mov r, [rdx + b]
  }
  put({uint8_t(0x04 | (r & 7) << 3), uint8_t((b & 7) << 3 | 2)});
  if (held) {
    cache.dirty |= uint8_t(1 << cached_reg(a.value));
    land();
  } else {
    emit_store(a.value);
  }
  if (a.post_increment && a.base != a.value) emit_step(a.base, int32_t(a.size));
  add_slow_path(cpu, slow, i);
}

void Sh4Translator::emit_load_path(Sh4& cpu, uint32_t i, const Access& a) {
  if (span && span->run_of[i] >= 0) return emit_run_load(i, a);
  SlowPath slow = open_slow_path();
  if (a.sz_test) emit_sz_test(slow, a.sz);
  // @Rm and @Rm+ off a held register: the register itself indexes the page.
  const int based = a.index == no_word && !a.disp && a.size != 8 && caching ? cached_reg(a.base) : -1;
  if (based >= 0) return emit_based_load(cpu, i, a, cache_regs[based], slow);
  emit_address(a.base, a.index, a.disp);
  emit_page_lookup(5, a.size, slow);
  if (a.size != 8 && caching && held_word(a.value)) {
    // Straight into the register that holds the destination (an evicted
    // one is written back first, which leaves rdx and rax alone).
    const int h = allocate_reg(a.value);
    const uint8_t r = cache_regs[h];
    if (r >= 8) put({0x44});
    switch (a.size) {
      case 1: put({0x0F, 0xBE}); break;  // movsx r, byte [rdx + rax]
      case 2: put({0x0F, 0xBF}); break;  // movsx r, word [rdx + rax]
      default: put({0x8B}); break;       // mov r, [rdx + rax]
    }
    put({uint8_t(0x04 | (r & 7) << 3), 0x02});
    cache.dirty |= uint8_t(1 << h);
    land();  // eax holds the address, no word
    if (a.post_increment && a.base != a.value) emit_step(a.base, int32_t(a.size));
    return add_slow_path(cpu, slow, i);
  }
  switch (a.size) {
    case 1: put({0x0F, 0xBE, 0x04, 0x02}); break;        // movsx eax, byte [rdx + rax]
    case 2: put({0x0F, 0xBF, 0x04, 0x02}); break;        // movsx eax, word [rdx + rax]
    case 4: put({0x8B, 0x04, 0x02}); break;              // mov eax, [rdx + rax]
    default: put({0x48, 0x8B, 0x04, 0x02}); break;       // mov rax, [rdx + rax]
  }
  if (a.size == 8) {
    put({0x48, 0x89});
    emit_word_operand(0, a.value);
  } else {
    emit_store(a.value);
  }
  // @Rm+ into Rm itself keeps the loaded value.
  if (a.post_increment && a.base != a.value) emit_step(a.base, int32_t(a.size));
  add_slow_path(cpu, slow, i);
}

void Sh4Translator::emit_based_store(Sh4& cpu, uint32_t i, const Access& a, uint8_t b, SlowPath& slow) {
  emit_based_lookup(6, a.size, b, slow);
  // Bytes marked as code: as any store.
  emit_biased_marks();
  const uint8_t sib_rcx = uint8_t((b & 7) << 3 | 1), sib_rdx = uint8_t((b & 7) << 3 | 2);
  if (a.size == 2) put({0x66});
  if (b >= 8) put({0x42});
  if (a.size == 1) put({0x80, 0x3C, sib_rcx, 0x00});  // cmp byte [rcx + b], 0
  else put({0x83, 0x3C, sib_rcx, 0x00});             // cmp word/dword [rcx + b], 0
  slow.marks_hole = emit_jcc(0x85);
  slow.marks_resume = size;
  slow.marks_address = b;
  if (!outside_set) emit_set_outside();
  // mov [rdx + b], the value's register (ecx when it is not held)
  const int held = cached_reg(a.value);
  uint8_t r = 1;
  if (held >= 0) r = cache_regs[held];
  else emit_rm(0, {0x8B}, 1, a.value);  // mov ecx, [value]
  if (a.size == 2) put({0x66});
  const uint8_t rex = uint8_t(0x40 | (r >= 8 ? 4 : 0) | (b >= 8 ? 2 : 0));
  if (rex != 0x40 || a.size == 1) put({rex});
  put({uint8_t(a.size == 1 ? 0x88 : 0x89), uint8_t(0x04 | (r & 7) << 3), sib_rdx});
  add_slow_path(cpu, slow, i);
  outside_set = true;
}

void Sh4Translator::emit_store_path(Sh4& cpu, uint32_t i, const Access& a) {
  if (span && span->run_of[i] >= 0) return emit_run_store(i, a);
  SlowPath slow = open_slow_path();
  if (a.sz_test) emit_sz_test(slow, a.sz);
  // @Rn off a held register: the register itself indexes the page.
  const int based = a.index == no_word && !a.disp && !a.pre_decrement && a.size != 8 && caching ? cached_reg(a.base) : -1;
  if (based >= 0) return emit_based_store(cpu, i, a, cache_regs[based], slow);
  emit_address(a.base, a.index, a.pre_decrement ? -int32_t(a.size) : a.disp);
  emit_page_lookup(6, a.size, slow);
  // A store onto bytes marked as code leaves the main line (only a page
  // stamped with this generation makes the code-write test, in the
  // handler). A page without code has the marks of none.
  emit_biased_marks();
  switch (a.size) {  // cmp [rcx + rax], 0
    case 1: put({0x80, 0x3C, 0x01, 0x00}); break;
    case 2: put({0x66, 0x83, 0x3C, 0x01, 0x00}); break;
    case 4: put({0x83, 0x3C, 0x01, 0x00}); break;
    default: put({0x48, 0x83, 0x3C, 0x01, 0x00}); break;
  }
  slow.marks_hole = emit_jcc(0x85);
  slow.marks_resume = size;
  if (!outside_set) {
    emit_set_outside();
  }
  // The value is read before any register changes (MOV.L R1,@-R1 stores the old R1).
  const int held = a.size == 8 ? -1 : cached_reg(a.value);
  if (held >= 0) {
    // Straight from its host register: mov [rdx + rax], r (its low byte by
    // REX, so that esi and edi give sil and dil).
    const uint8_t r = cache_regs[held];
    const uint8_t rex = uint8_t(0x40 | (r >= 8 ? 4 : 0));
    if (a.size == 2) put({0x66});
    if (a.size == 1 || r >= 8) put({rex});
    put({uint8_t(a.size == 1 ? 0x88 : 0x89), uint8_t(0x04 | (r & 7) << 3), 0x02});
  } else {
    if (a.size == 8) {
      put({0x48, 0x8B});
      emit_word_operand(1, a.value);
    } else {
      emit_rm(0, {0x8B}, 1, a.value);
    }
    switch (a.size) {
      case 1: put({0x88, 0x0C, 0x02}); break;
      case 2: put({0x66, 0x89, 0x0C, 0x02}); break;
      case 4: put({0x89, 0x0C, 0x02}); break;
      default: put({0x48, 0x89, 0x0C, 0x02}); break;
    }
  }
  if (a.pre_decrement) emit_step(a.base, -int32_t(a.size));
  add_slow_path(cpu, slow, i);
  // Either way the store has set outside_access, and only the run loop clears it.
  outside_set = true;
}

// ---- Runs: accesses off one base register sharing one page lookup. ----

namespace {

// The register words (R0-R15 as bits 0-15, GBR as bit 18) an op of a span
// may write; ~0 for an op no span takes (branches, handler calls, anything
// not in this list).
uint32_t span_writes(const Sh4::Op& op, uint32_t id) {
  const uint32_t n = 1u << op.n, m = 1u << op.m;
  if (id == 3 || id == 10 || id == 12 || id == 14 || id == 73 || id == 74 || (id >= 81 && id <= 83)) return 1;
  if (id == 46) return 1u << w_gbr;
  if ((id >= 16 && id <= 25) || (id >= 40 && id <= 45) || (id >= 58 && id <= 62) || (id >= 87 && id <= 95) ||
      (id >= 99 && id <= 101) || id == 103 || id == 51 || id == 115 || id == 116 || id == 117 || id == 118 ||
      id == 119 || (id >= 123 && id <= 135) || id == 138)
    return 0;
  if (id == 78 || id == 79 || id == 80) return n | m;
  if (id == 120) return m;
  if ((id >= 1 && id <= 39 && id != 3) || (id >= 47 && id <= 57 && id != 51) || (id >= 63 && id <= 72) ||
      (id >= 75 && id <= 77) || id == 84 || id == 85 || id == 86 || (id >= 96 && id <= 98) || id == 102 ||
      id == 121 || id == 139)
    return n;
  return ~0u;
}

// A load or store a run may take: size, base and value words, displacement
// and the base's step (+size for @Rm+, -size for @-Rn).
struct RunAccess {
  uint32_t size, base, value;
  int32_t disp, step;
  bool store;
};

bool run_access_of(const Sh4::Op& op, uint32_t id, RunAccess& a) {
  const uint32_t n = op.n, m = op.m;
  const int32_t imm = int32_t(op.imm);
  auto set = [&](uint32_t size, uint32_t base, uint32_t value, int32_t disp, int32_t step, bool store) {
    a = {size, base, value, disp, step, store};
    return true;
  };
  switch (id) {
    case 69: return set(4, m, n, 0, 0, false);
    case 70: return set(2, m, n, 0, 0, false);
    case 71: return set(1, m, n, 0, 0, false);
    case 72: return set(4, m, n, imm, 0, false);
    case 73: return set(2, m, w_r0, imm, 0, false);
    case 74: return set(1, m, w_r0, imm, 0, false);
    case 78: return set(4, m, n, 0, 4, false);
    case 79: return set(2, m, n, 0, 2, false);
    case 80: return set(1, m, n, 0, 1, false);
    case 81: return set(4, w_gbr, w_r0, imm, 0, false);
    case 82: return set(2, w_gbr, w_r0, imm, 0, false);
    case 83: return set(1, w_gbr, w_r0, imm, 0, false);
    case 86: return set(4, n, w_pr, 0, 4, false);
    case 87: return set(4, n, m, 0, 0, true);
    case 88: return set(2, n, m, 0, 0, true);
    case 89: return set(1, n, m, 0, 0, true);
    case 90: return set(4, n, m, imm, 0, true);
    case 91: return set(2, m, w_r0, imm, 0, true);
    case 92: return set(1, m, w_r0, imm, 0, true);
    case 96: return set(4, n, m, 0, -4, true);
    case 97: return set(2, n, m, 0, -2, true);
    case 98: return set(1, n, m, 0, -1, true);
    case 99: return set(4, w_gbr, w_r0, imm, 0, true);
    case 100: return set(2, w_gbr, w_r0, imm, 0, true);
    case 101: return set(1, w_gbr, w_r0, imm, 0, true);
    case 102: return set(4, n, w_pr, 0, -4, true);
    case 103: return set(4, n, w_r0, 0, 0, true);
    default: return false;
  }
}

// A run's bytes at most: stores test the code marks of every byte at the
// start, loads only that the bytes share a page.
constexpr int32_t most_store_run = 64;
constexpr int32_t most_load_run = 1024;

// What an op does to the register words a run may use: a known step of its
// base (its own @Rm+ or @-Rn, ADD #imm), or a value not known.
void track_registers(const Sh4::Op& op, uint32_t id, bool* known, int32_t* delta) {
  RunAccess a{};
  const bool access = run_access_of(op, id, a);
  uint32_t writes = id >= 104 && id <= 109 ? 0 : span_writes(op, id);  // branches write none of them
  if (access && a.step && !(!a.store && a.value == a.base)) {
    delta[a.base] += a.step;
    writes &= ~(1u << a.base);
  }
  if (id == 6) {  // ADD #imm,Rn
    delta[op.n] += int32_t(op.imm);
    writes &= ~(1u << op.n);
  }
  for (uint32_t w = 0; w <= w_gbr; w++)
    if (writes & (1u << w)) known[w] = false;
}

}  // namespace

void Sh4Translator::plan_trip(const Sh4& cpu, const Sh4::Block& block) {
  static_assert(run_words == w_gbr + 1);
  std::fill_n(trip_known, w_gbr + 1, false);
  if (!warm) return;
  const Sh4::Op* ops = block.ops;
  bool any = false;
  // Whether the block's last op, its jump, goes back to its start.
  const Sh4::Op& last = ops[block.op_count >= 2 ? block.op_count - 2 : 0];
  const bool back_to_start = (last.flags & jump_slot) && !(last.flags & bad_slot) &&
                             inline_id_of(last.handler) == 108 && last.imm == block.start;
  // An inline BT, BF, BT/S or BF/S to the block's start.
  auto back_branch = [&](const Sh4::Op& op) {
    const uint32_t id = inline_id_of(op.handler);
    return (op.flags & (cond_branch | cond_branch_slot)) && !(op.flags & bad_slot) && id >= 104 && id <= 107 &&
           op.imm == block.start;
  };
  auto way = [&](uint32_t to, int32_t slot, uint32_t tail, uint32_t tail_end, int32_t tail_slot) {
    // Ops [0, to) of the main line, then the taken branch's slot; from a
    // branch into the block's tail, its ops [tail, tail_end) and the slot of
    // the branch or jump there.
    bool known[w_gbr + 1];
    int32_t delta[w_gbr + 1] = {};
    std::fill_n(known, w_gbr + 1, true);
    auto track = [&](uint32_t from, uint32_t end) {
      for (uint32_t k = from; k < end; k++) {
        if (!has_inline_code(cpu, ops[k]) && !(ops[k].flags & (cond_branch | cond_branch_slot)))
          std::fill_n(known, w_gbr + 1, false);
        track_registers(ops[k], inline_id_of(ops[k].handler), known, delta);
      }
    };
    track(0, to);
    if (slot >= 0) {
      if (!has_inline_code(cpu, ops[slot])) std::fill_n(known, w_gbr + 1, false);
      track_registers(ops[slot], inline_id_of(ops[slot].handler), known, delta);
    }
    if (tail) {
      track(tail, tail_end);
      if (tail_slot >= 0) track(uint32_t(tail_slot), uint32_t(tail_slot) + 1);
    }
    for (uint32_t w = 0; w <= w_gbr; w++) {
      if (!any) {
        trip_known[w] = known[w];
        trip_stride[w] = delta[w];
      } else if (!known[w] || delta[w] != trip_stride[w]) {
        trip_known[w] = false;
      }
    }
    any = true;
  };
  for (uint32_t j = 0; j < block.op_count; j++) {
    const Sh4::Op& op = ops[j];
    const uint32_t id = inline_id_of(op.handler);
    if (op.flags & bad_slot) continue;
    const int32_t slot = (op.flags & cond_branch_slot) ? int32_t(j + op.m) : -1;
    if (back_branch(op)) way(j, slot, 0, 0, -1);
    if (const uint32_t tail = own_tail(cpu, block, j)) {
      // Through the tail: its branches back to the start, and its end.
      for (uint32_t k = tail; k + 2 < block.op_count; k++)
        if (back_branch(ops[k]))
          way(j, slot, tail, k, (ops[k].flags & cond_branch_slot) ? int32_t(k + ops[k].m) : -1);
      if (back_to_start) way(j, slot, tail, block.op_count - 2, int32_t(block.op_count - 1));
    }
    if ((op.flags & jump_slot) && id == 108 && op.imm == block.start) way(j, int32_t(j + 1), 0, 0, -1);
    if (op.flags & jump_slot) break;
  }
}

bool Sh4Translator::plan_runs(const Sh4::Op* ops, uint32_t from, uint32_t end, Span& s) const {
  s.first = from;
  s.end = end;
  s.run_count = 0;
  // Where each register word stands against its value at the start.
  bool known[w_gbr + 1];
  int32_t delta[w_gbr + 1] = {};
  std::fill_n(known, w_gbr + 1, true);
  for (uint32_t k = from; k < end; k++) {
    s.run_of[k] = -1;
    const Sh4::Op& op = ops[k];
    const uint32_t id = inline_id_of(op.handler);
    RunAccess a{};
    const bool access = run_access_of(op, id, a);
    if (access && known[a.base]) {
      const int32_t offset = delta[a.base] + a.disp + (a.step < 0 ? a.step : 0);
      uint32_t r = 0;
      while (r < s.run_count && (s.runs[r].base != a.base || s.runs[r].store != a.store)) r++;
      if (offset % int32_t(a.size) == 0 && (r < s.run_count || r < most_runs)) {
        Run grown = r < s.run_count ? s.runs[r] : Run{a.base, a.store, offset, offset, a.size, 0, false, 0};
        grown.lo = std::min(grown.lo, offset);
        grown.hi = std::max(grown.hi, offset + int32_t(a.size));
        grown.align = std::max(grown.align, a.size);
        if (grown.hi - grown.lo <= (a.store ? most_store_run : most_load_run)) {
          grown.members++;
          s.runs[r] = grown;
          if (r == s.run_count) s.run_count++;
          s.run_of[k] = int8_t(r);
          s.offset[k] = offset;
        }
      }
    }
    track_registers(op, id, known, delta);
  }
  // The trip's steps of each base.
  for (uint32_t r = 0; r < s.run_count; r++) {
    Run& run = s.runs[r];
    run.strided = trip_known[run.base] && trip_stride[run.base] % int32_t(run.align) == 0;
    run.stride = trip_stride[run.base];
  }
  // A run of one access gains nothing (kept from trip to trip, not enough
  // for what a loop's first trip pays): it goes back to the plain form.
  bool keep[most_runs];
  bool any = false;
  s.kept_pages = true;
  for (uint32_t r = 0; r < s.run_count; r++) {
    keep[r] = s.runs[r].members >= 2;
    if (!keep[r]) continue;
    any = true;
    s.kept_pages &= s.runs[r].strided;
  }
  s.kept_pages &= any;
  uint32_t kept = 0;
  int8_t renumber[most_runs];
  for (uint32_t r = 0; r < s.run_count; r++) {
    renumber[r] = -1;
    if (!keep[r]) continue;
    renumber[r] = int8_t(kept);
    s.runs[kept++] = s.runs[r];
  }
  s.run_count = kept;
  for (uint32_t k = from; k < end; k++)
    if (s.run_of[k] >= 0) s.run_of[k] = renumber[s.run_of[k]];
  return kept > 0;
}

bool Sh4Translator::plan_span(const Sh4& cpu, const Sh4::Op* ops, uint32_t count, uint32_t from, Span& s) const {
  uint32_t end = from;
  while (end < count && end - from < most_span_ops && ops[end].flags == 0 && has_inline_code(cpu, ops[end]) &&
         span_writes(ops[end], inline_id_of(ops[end].handler)) != ~0u)
    end++;
  if (end - from < 2 || !plan_runs(ops, from, end, s)) return false;
  // From the first access of a run to the last one.
  uint32_t first = end, last = from;
  for (uint32_t k = from; k < end; k++) {
    if (s.run_of[k] < 0) continue;
    first = std::min(first, k);
    last = k;
  }
  return plan_runs(ops, first, last + 1, s);
}

uint8_t Sh4Translator::emit_run_host(uint32_t slot) {
  const int k = int(slot & 1);
  const uint8_t r = k ? 1 : 2;
  if (run_host_in[k] == int8_t(slot)) return r;
  emit_run_host_load(slot);
  run_host_in[k] = int8_t(slot);
  return r;
}

void Sh4Translator::emit_run_host_load(uint32_t slot) {
  const uint8_t r = (slot & 1) ? 1 : 2;
  put({0x48, 0x8B, uint8_t(0x83 | r << 3)});  // mov rdx/rcx, [rbx + run_hosts[slot]]
  emit_u32(run_hosts_offset + 8 * slot);
}

void Sh4Translator::emit_host_operand(uint8_t r, uint8_t base, int32_t disp) {
  if (disp == 0) {
    put({uint8_t((r & 7) << 3 | base)});
  } else if (disp >= -128 && disp <= 127) {
    put({uint8_t((r & 7) << 3 | 0x40 | base), uint8_t(disp)});
  } else {
    put({uint8_t((r & 7) << 3 | 0x80 | base)});
    emit_u32(uint32_t(disp));
  }
}

bool Sh4Translator::keeps_run_hosts(uint32_t id) {
  // Moves, arithmetic, logic, compares, constant shifts, T and the rotates:
  // eax and the held registers only.
  return (id >= 1 && id <= 53) || (id >= 63 && id <= 66);
}

void Sh4Translator::emit_run_check(const Run& run, uint32_t slot, Span& s) {
  auto hole = [&](uint8_t cc) { s.holes[s.hole_count++] = emit_jcc(cc); };
  const int32_t length = run.hi - run.lo;
  emit_load(run.base);
  if (run.align > 1) {
    put({0xA8, uint8_t(run.align - 1)});  // test al, align - 1
    hole(0x85);
  }
  if (run.lo) emit_alu_imm(k_add, run.lo);
  put({0x89, 0xC1});  // mov ecx, eax
  put({0x81, 0xE1});  // and ecx, 0xFFF
  emit_u32(0xFFF);
  put({0x81, 0xF9});  // cmp ecx, 4096 - length: every byte on this page
  emit_u32(uint32_t(4096 - length));
  hole(0x87);
  put({0x89, 0xC1});        // mov ecx, eax
  put({0xC1, 0xE9, 0x0C});  // shr ecx, 12
  emit_biased_entry(run.store ? 6 : 5);
  put({0x48, 0x85, 0xD2});  // test rdx, rdx
  hole(0x84);
  if (s.kept_pages) {
    put({0x48, 0x89, 0x93});  // mov [rbx + run_bias[slot]], rdx
    emit_u32(run_bias_offset + 8 * slot);
    put({0x89, 0x8B});  // mov [rbx + run_pages[slot]], ecx
    emit_u32(run_pages_offset + 4 * slot);
  }
  if (run.store) {
    // No byte of the run marked as code.
    emit_biased_marks();
    if (s.kept_pages) {
      // Later trips store elsewhere on the page: where it has code marks,
      // each trip tests its bytes (run_marks: their biased entry, else 0).
      put({0x89, 0xC2});                          // mov edx, eax
      put({0x81, 0xE2, 0x00, 0xF0, 0xFF, 0xFF});  // and edx, -4096
      put({0x48, 0x01, 0xCA});                    // add rdx, rcx: the marks
      put({0x48, 0x3B, 0x93});                    // cmp rdx, [rbx + no_code_marks]
      emit_u32(no_code_offset);
      put({0x48, 0x89, 0xCA});                    // mov rdx, rcx
      put({0x75, 0x02});                          // jne: marked
      put({0x31, 0xD2});                          // xor edx, edx
      put({0x48, 0x89, 0x93});                    // mov [rbx + run_marks[slot]], rdx
      emit_u32(run_marks_offset + 8 * slot);
      put({0x48, 0x8B, 0x93});  // mov rdx, [rbx + run_bias[slot]]
      emit_u32(run_bias_offset + 8 * slot);
    }
    put({0x48, 0x01, 0xC1});  // add rcx, rax
    emit_marks_test(0, length, s.holes, s.hole_count);
  }
  put({0x48, 0x8D, 0x94, 0x02});  // lea rdx, [rdx + rax - lo]: the base's host address
  emit_u32(uint32_t(-run.lo));
  put({0x48, 0x89, 0x93});  // mov [rbx + run_hosts[slot]], rdx
  emit_u32(run_hosts_offset + 8 * slot);
}

void Sh4Translator::emit_marks_test(int32_t lo, int32_t length, uint32_t* holes, uint32_t& count) {
  auto test = [&](uint32_t width, int32_t at) {
    at += lo;
    const bool byte = at >= -128 && at <= 127;
    switch (width) {  // cmp [rcx + at], 0
      case 8: put({0x48, 0x83, uint8_t(byte ? 0x79 : 0xB9)}); break;
      case 4: put({0x83, uint8_t(byte ? 0x79 : 0xB9)}); break;
      case 2: put({0x66, 0x83, uint8_t(byte ? 0x79 : 0xB9)}); break;
      default: put({0x80, uint8_t(byte ? 0x79 : 0xB9)}); break;
    }
    if (byte) put({uint8_t(at)});
    else emit_u32(uint32_t(at));
    put({0x00});
    holes[count++] = emit_jne();
  };
  // Overlapping tests where the length is no multiple of the width.
  int32_t at = 0;
  for (; at + 8 <= length; at += 8) test(8, at);
  const int32_t left = length - at;
  if (left > 0) {
    if (length >= 8) test(8, length - 8);
    else if (left >= 4) test(4, at), test(4, length - 4);
    else if (left >= 2) test(2, at), test(2, length - 2);
    else test(1, at);
  }
}

void Sh4Translator::emit_kept_page_test(const Run& run, uint32_t slot, uint32_t* holes, uint32_t& count) {
  // ecx = the page of the byte at the edge the base moves toward; the run's
  // other bytes lie between it and where they were at the page's test.
  const int32_t edge = run.stride >= 0 ? run.hi - 1 : run.lo;
  const int h = cached_reg(run.base);
  if (h >= 0) {
    const uint8_t r = cache_regs[h];
    if (r >= 8) put({0x41});
    put({0x8D, uint8_t(0x88 | (r & 7))});  // lea ecx, [r + edge]
    if ((r & 7) == 4) put({0x24});
    emit_u32(uint32_t(edge));
  } else {
    emit_rm(0, {0x8B}, 1, run.base);  // mov ecx, [base]
    put({0x81, 0xC1});                // add ecx, edge
    emit_u32(uint32_t(edge));
  }
  put({0xC1, 0xE9, 0x0C});  // shr ecx, 12
  put({0x3B, 0x8B});        // cmp ecx, [rbx + run_pages[slot]]
  emit_u32(run_pages_offset + 4 * slot);
  holes[count++] = emit_jne();
  if (!run.store) return;
  // A page with code marks: this trip's bytes free of them.
  put({0x48, 0x8B, 0x8B});  // mov rcx, [rbx + run_marks[slot]]
  emit_u32(run_marks_offset + 8 * slot);
  put({0x48, 0x85, 0xC9});  // test rcx, rcx
  const uint32_t unmarked = emit_jcc(0x84);
  emit_add_base(1, run.base);
  emit_marks_test(run.lo, run.hi - run.lo, holes, count);
  patch_rel32(code, size, unmarked);
}

bool Sh4Translator::host_reloaded(const Sh4::Op* ops, const Span& s, uint32_t r) const {
  // rdx and rcx hold the first two runs' host addresses from the span's
  // start until an op that may change them; any later access loads its
  // run's from run_hosts.
  if (r >= 2) return true;
  bool lost = false;
  for (uint32_t k = s.first; k < s.end; k++) {
    if (s.run_of[k] == int8_t(r) && lost) return true;
    if (s.run_of[k] < 0 && !keeps_run_hosts(inline_id_of(ops[k].handler))) lost = true;
  }
  return false;
}

void Sh4Translator::emit_kept_host(const Run& run, uint32_t slot, bool keep) {
  // The base's host address: the page's biased entry plus the base.
  const uint8_t x = (slot & 1) ? 1 : 2;
  put({0x48, 0x8B, uint8_t(0x83 | x << 3)});  // mov rdx/rcx, [rbx + run_bias[slot]]
  emit_u32(run_bias_offset + 8 * slot);
  emit_add_base(x, run.base);
  if (!keep) return;
  put({0x48, 0x89, uint8_t(0x83 | x << 3)});  // mov [rbx + run_hosts[slot]], rdx/rcx
  emit_u32(run_hosts_offset + 8 * slot);
}

void Sh4Translator::emit_forget_pages() {
  for (const Span& s : spans) {
    if (!s.kept_pages) continue;
    for (uint32_t r = 0; r < s.run_count; r++) {
      put({0xC7, 0x83});  // mov dword [rbx + run_pages[slot]], ~0
      emit_u32(run_pages_offset + 4 * (s.slot0 + r));
      emit_u32(~0u);
    }
  }
}

void Sh4Translator::emit_set_outside() {
  put({0xC6, 0x83});  // mov byte [rbx + outside_access], 1
  emit_u32(outside_access_offset);
  put({0x01});
}

void Sh4Translator::emit_add_base(uint8_t x, uint32_t base) {
  const int h = cached_reg(base);
  uint8_t r = 0;
  if (h >= 0) r = cache_regs[h];
  else emit_load(base);  // eax
  put({uint8_t(0x48 | (r >= 8 ? 4 : 0)), 0x01, uint8_t(0xC0 | (r & 7) << 3 | x)});  // add rcx/rdx, r
}

void Sh4Translator::emit_run_load(uint32_t i, const Access& a) {
  const int32_t offset = span->offset[i];
  const uint8_t host = emit_run_host(span->slot0 + uint32_t(span->run_of[i]));
  auto load_into = [&](uint8_t r) {
    if (r >= 8) put({0x44});
    switch (a.size) {
      case 1: put({0x0F, 0xBE}); break;  // movsx r, byte [host + offset]
      case 2: put({0x0F, 0xBF}); break;  // movsx r, word [host + offset]
      default: put({0x8B}); break;       // mov r, [host + offset]
    }
    emit_host_operand(r, host, offset);
  };
  if (caching && held_word(a.value)) {
    const int h = allocate_reg(a.value);
    load_into(cache_regs[h]);
    cache.dirty |= uint8_t(1 << h);
  } else {
    load_into(0);
    emit_store(a.value);
  }
  if (a.post_increment && a.base != a.value) emit_step(a.base, int32_t(a.size));
}

void Sh4Translator::emit_run_store(uint32_t i, const Access& a) {
  const int32_t offset = span->offset[i];
  if (!outside_set) {
    emit_set_outside();
  }
  // The value is read before the base steps (MOV.L R1,@-R1 stores the old R1).
  const int held = cached_reg(a.value);
  uint8_t r = 0;  // eax
  if (held >= 0) r = cache_regs[held];
  else emit_load(a.value);
  const uint8_t host = emit_run_host(span->slot0 + uint32_t(span->run_of[i]));
  const uint8_t rex = uint8_t(0x40 | (r >= 8 ? 4 : 0));
  if (a.size == 2) put({0x66});
  if ((a.size == 1 && r >= 4) || r >= 8) put({rex});  // sil and dil by REX
  put({uint8_t(a.size == 1 ? 0x88 : 0x89)});
  emit_host_operand(r, host, offset);
  if (a.pre_decrement) emit_step(a.base, -int32_t(a.size));
  outside_set = true;
}

void Sh4Translator::emit_op(Sh4& cpu, const Sh4::Block& block, uint32_t i, bool sz, bool test) {
  const Sh4::Op& op = block.ops[i];
  const uint32_t id = inline_id_of(op.handler);
  const uint32_t n = op.n, m = op.m;
  const int32_t imm = int32_t(op.imm);
  auto load = [&](uint32_t size, uint32_t base, uint32_t index, int32_t disp, uint32_t dest,
                  bool post_increment = false) {
    emit_load_path(cpu, i, {size, base, index, dest, disp, post_increment, false, false, false});
  };
  auto store = [&](uint32_t size, uint32_t base, uint32_t index, int32_t disp, uint32_t source,
                   bool pre_decrement = false) {
    emit_store_path(cpu, i, {size, base, index, source, disp, false, pre_decrement, false, false});
  };
  auto pr_test = [&](SlowPath& slow) { slow.sources[slow.source_count++] = emit_test_jump(w_fpscr, fpscr_pr, 1); };
  auto fd_test = [&](SlowPath& slow) { slow.sources[slow.source_count++] = emit_test_jump(w_sr, sr_fd, 1); };
  auto move = [&](uint32_t from, uint32_t to) {
    emit_load(from);
    emit_store(to);
  };
  auto alu_rm_rn = [&](uint32_t k) {
    emit_load(n);
    emit_rm(0, {alu_load_opcode[k]}, 0, m);
    emit_store(n);
  };
  auto alu_imm_to = [&](uint32_t k, uint32_t w) {
    emit_load(w);
    emit_alu_imm(k, imm);
    emit_store(w);
  };
  const uint32_t frn = w_fr0 + n, frm = w_fr0 + m;
  auto t_to_carry = [&] {
    emit_rm(0, {0x0F, 0xBA}, 4, w_t);
    put({0x00});  // bt dword [T], 0
  };

  if (!has_inline_code(cpu, op)) return emit_call_of(cpu, block, i, test);
  // An op whose only result is T does nothing when that T goes unseen.
  if (t_dead && ((id >= 16 && id <= 25) || id == 40 || id == 41)) return;
  if (caching && emit_held_op(op, id)) return;
  switch (id) {
    case 1: return move(m, n);
    case 2: return emit_store_imm(n, op.imm);
    case 3: return emit_store_imm(w_r0, op.imm);
    case 4: return move(w_t, n);
    case 5: return alu_rm_rn(k_add);
    case 6: return alu_imm_to(k_add, n);
    case 7: return alu_rm_rn(k_sub);
    case 8:
      emit_load(m);
      emit_alu_imm(k_xor, -1);
      emit_alu_imm(k_add, 1);
      return emit_store(n);
    case 9: return alu_rm_rn(k_and);
    case 10: return alu_imm_to(k_and, w_r0);
    case 11: return alu_rm_rn(k_or);
    case 12: return alu_imm_to(k_or, w_r0);
    case 13: return alu_rm_rn(k_xor);
    case 14: return alu_imm_to(k_xor, w_r0);
    case 15:
      emit_load(m);
      emit_alu_imm(k_xor, -1);
      return emit_store(n);
    case 16: return emit_compare_to_t(k_and, c_e, n, m);
    case 17:
      emit_load(w_r0);
      emit_alu_imm(k_and, imm);
      return emit_set_word(c_e, w_t);
    case 18: return emit_compare_to_t(k_cmp, c_e, n, m);
    case 19:
      emit_load(w_r0);
      emit_alu_imm(k_cmp, imm);
      return emit_set_word(c_e, w_t);
    case 20: return emit_compare_to_t(k_cmp, c_ae, n, m);
    case 21: return emit_compare_to_t(k_cmp, c_ge, n, m);
    case 22: return emit_compare_to_t(k_cmp, c_a, n, m);
    case 23: return emit_compare_to_t(k_cmp, c_g, n, m);
    case 24:
    case 25:
      emit_load(n);
      emit_alu_imm(k_cmp, 0);
      return emit_set_word(id == 24 ? c_ge : c_g, w_t);
    case 26:
    case 27: {
      const uint8_t bits = id == 26 ? 24 : 16;
      emit_load(m);
      emit_shift_imm(s_shl, bits);
      emit_shift_imm(s_sar, bits);
      return emit_store(n);
    }
    case 28:
    case 29:
      emit_load(m);
      emit_alu_imm(k_and, id == 28 ? 0xFF : 0xFFFF);
      return emit_store(n);
    case 30:
      if (!t_dead) {
        emit_load(n);
        emit_shift_imm(s_shr, 31);
        emit_store(w_t);
      }
      return emit_shift_word(s_shl, n, 1);
    case 31:
    case 32:
      if (!t_dead) {
        emit_load(n);
        emit_alu_imm(k_and, 1);
        emit_store(w_t);
      }
      return emit_shift_word(id == 31 ? s_shr : s_sar, n, 1);
    case 33: return emit_shift_word(s_shl, n, 2);
    case 34: return emit_shift_word(s_shl, n, 8);
    case 35: return emit_shift_word(s_shl, n, 16);
    case 36: return emit_shift_word(s_shr, n, 2);
    case 37: return emit_shift_word(s_shr, n, 8);
    case 38: return emit_shift_word(s_shr, n, 16);
    case 39:
      emit_load(n);
      emit_alu_imm(k_sub, 1);
      emit_store(n);  // mov keeps the flags of the subtraction
      if (!t_dead) emit_set_word(c_e, w_t);
      return;
    case 40: return emit_store_imm(w_t, 0);
    case 41: return emit_store_imm(w_t, 1);
    case 42: return;
    case 43: return move(n, w_mach);
    case 44: return move(n, w_macl);
    case 45: return move(n, w_pr);
    case 46: return move(n, w_gbr);
    case 47: return move(w_mach, n);
    case 48: return move(w_macl, n);
    case 49: return move(w_pr, n);
    case 50: return move(w_gbr, n);
    case 51:
      emit_store_imm(w_mach, 0);
      return emit_store_imm(w_macl, 0);

    case 52:  // SWAP.B: rol ax, 8
      emit_load(m);
      put({0x66, 0xC1, 0xC0, 0x08});
      return emit_store(n);
    case 53:  // SWAP.W: rol eax, 16
      emit_load(m);
      put({0xC1, 0xC0, 0x10});
      return emit_store(n);
    case 54:  // XTRCT: Rn >> 16 | Rm << 16
      emit_load(n);
      emit_rm(0, {0x8B}, 1, m);  // mov ecx, [Rm]
      put({0xC1, 0xE8, 0x10, 0xC1, 0xE1, 0x10, 0x09, 0xC8});  // shr eax, 16; shl ecx, 16; or eax, ecx
      return emit_store(n);
    case 55:  // ADDC, SUBC: T into the carry, adc or sbb, the carry out into T
    case 56:
      emit_load(n);
      t_to_carry();
      emit_rm(0, {uint8_t(id == 55 ? 0x13 : 0x1B)}, 0, m);
      emit_store(n);
      return emit_carry_to_t();
    case 57:  // NEGC: 0 - Rm - T
      put({0x31, 0xC0});  // xor eax, eax
      t_to_carry();
      emit_rm(0, {0x1B}, 0, m);
      emit_store(n);
      return emit_carry_to_t();
    case 58:  // MUL.L
      emit_load(n);
      emit_rm(0, {0x0F, 0xAF}, 0, m);  // imul eax, [Rm]
      return emit_store(w_macl);
    case 59:  // MULS.W, MULU.W: the low halves extended, multiplied
    case 60: {
      const uint8_t extend = id == 59 ? 0xBF : 0xB7;
      emit_rm(0, {0x0F, extend}, 0, n);
      emit_rm(0, {0x0F, extend}, 1, m);
      put({0x0F, 0xAF, 0xC1});  // imul eax, ecx
      return emit_store(w_macl);
    }
    case 61:  // DMULS.L, DMULU.L: edx:eax = Rn * Rm
    case 62:
      emit_load(n);
      emit_rm(0, {0xF7}, id == 61 ? 5 : 4, m);  // imul or mul dword [Rm]
      put({0x89});
      emit_word_operand(2, w_mach);  // mov [MACH], edx
      return emit_store(w_macl);
    case 63:  // ROTL, ROTR, ROTCL, ROTCR: the bit shifted out into T
    case 64:
    case 65:
    case 66:
      emit_load(n);
      if (id >= 65) t_to_carry();
      put({0xD1, uint8_t(0xC0 | (id - 63) << 3)});  // rol, ror, rcl, rcr eax, 1
      emit_store(n);
      return emit_carry_to_t();
    case 67:  // SHAD, SHLD: left by Rm & 31 when Rm >= 0, else right by 32 - (Rm & 31)
    case 68: {
      emit_load(n);
      emit_rm(0, {0x8B}, 1, m);  // mov ecx, [Rm]
      // The right shift goes by ~Rm & 31 and then by one more: 32 when Rm & 31 is 0.
      const uint8_t right = id == 67 ? 0xF8 : 0xE8;  // sar or shr
      put({0x85, 0xC9, 0x78, 0x04, 0xD3, 0xE0, 0xEB, 0x06});  // test ecx, ecx; js; shl eax, cl; jmp
      put({0xF7, 0xD1, 0xD3, right, 0xD1, right});             // not ecx; s?r eax, cl; s?r eax, 1
      return emit_store(n);
    }

    // Loads: size, base, index, displacement, destination.
    case 69: return load(4, m, no_word, 0, n);
    case 70: return load(2, m, no_word, 0, n);
    case 71: return load(1, m, no_word, 0, n);
    case 72: return load(4, m, no_word, imm, n);
    case 73: return load(2, m, no_word, imm, w_r0);
    case 74: return load(1, m, no_word, imm, w_r0);
    case 75: return load(4, m, w_r0, 0, n);
    case 76: return load(2, m, w_r0, 0, n);
    case 77: return load(1, m, w_r0, 0, n);
    case 78: return load(4, m, no_word, 0, n, true);
    case 79: return load(2, m, no_word, 0, n, true);
    case 80: return load(1, m, no_word, 0, n, true);
    case 81: return load(4, w_gbr, no_word, imm, w_r0);
    case 82: return load(2, w_gbr, no_word, imm, w_r0);
    case 83: return load(1, w_gbr, no_word, imm, w_r0);
    case 84:
    case 85:
      // The datum's host address, while the page tables stay as they are now
      // (the boards drop every block when they change them).
      put({0x48, 0xB8});
      put64(reinterpret_cast<uintptr_t>(cpu.read_pages[op.imm >> 12] + (op.imm & 0xFFF)));
      if (id == 84) put({0x8B, 0x00});
      else put({0x0F, 0xBF, 0x00});
      return emit_store(n);
    case 86: return load(4, n, no_word, 0, w_pr, true);

    // Stores: size, base, index, displacement, source.
    case 87: return store(4, n, no_word, 0, m);
    case 88: return store(2, n, no_word, 0, m);
    case 89: return store(1, n, no_word, 0, m);
    case 90: return store(4, n, no_word, imm, m);
    case 91: return store(2, m, no_word, imm, w_r0);
    case 92: return store(1, m, no_word, imm, w_r0);
    case 93: return store(4, n, w_r0, 0, m);
    case 94: return store(2, n, w_r0, 0, m);
    case 95: return store(1, n, w_r0, 0, m);
    case 96: return store(4, n, no_word, 0, m, true);
    case 97: return store(2, n, no_word, 0, m, true);
    case 98: return store(1, n, no_word, 0, m, true);
    case 99: return store(4, w_gbr, no_word, imm, w_r0);
    case 100: return store(2, w_gbr, no_word, imm, w_r0);
    case 101: return store(1, w_gbr, no_word, imm, w_r0);
    case 102: return store(4, n, no_word, 0, w_pr, true);
    case 103: return store(4, n, no_word, 0, w_r0);

    // FMOV forms for the SZ they were translated with.
    case 115: {
      SlowPath slow = open_slow_path();
      emit_sz_test(slow, sz);
      if (sz) {
        put({0x48, 0x8B});
        emit_word_operand(0, pair_word(m));
        put({0x48, 0x89});
        emit_word_operand(0, pair_word(n));
      } else {
        move(frm, frn);
      }
      return add_slow_path(cpu, slow, i);
    }
    case 116:
    case 118:
    case 120: {
      const uint32_t s = sz ? 8 : 4;
      return emit_load_path(cpu, i, {s, m, id == 118 ? w_r0 : no_word, sz ? pair_word(n) : frn, 0, id == 120,
                                     false, true, sz});
    }
    case 117:
    case 119:
    case 121: {
      const uint32_t s = sz ? 8 : 4;
      return emit_store_path(cpu, i, {s, n, id == 119 ? w_r0 : no_word, sz ? pair_word(m) : frm, 0, false,
                                      id == 121, true, sz});
    }
    case 123: return move(w_fpul, frn);
    case 124: return move(frn, w_fpul);

    // Single precision, with the PR test.
    case 125:
    case 126:
    case 127:
    case 128:
    case 129:
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 135: {
      SlowPath slow = open_slow_path();
      pr_test(slow);
      switch (id) {
        case 125:  // FLOAT FPUL,FRn
          put({0xF3, 0x0F, 0x2A});
          emit_word_operand(0, w_fpul);
          emit_store_xmm0(frn);
          break;
        case 126:  // FTRC FRm,FPUL: out of range and NaN give 0x80000000
          put({0xF3, 0x0F, 0x2C});
          emit_word_operand(0, frn);
          emit_store(w_fpul);
          break;
        case 127:
          emit_load(frn);
          emit_alu_imm(k_xor, int32_t(0x80000000));
          emit_store(frn);
          break;
        case 128:
          emit_load(frn);
          emit_alu_imm(k_and, 0x7FFFFFFF);
          emit_store(frn);
          break;
        case 129: emit_store_imm(frn, 0); break;
        case 130: emit_store_imm(frn, 0x3F800000); break;
        case 131:
        case 133:  // FRm + FRn, FRm * FRn: FRm first, as the handlers have it
          emit_load_xmm(0, frm);
          put({0xF3, 0x0F, uint8_t(id == 131 ? 0x58 : 0x59)});
          emit_word_operand(0, frn);
          emit_store_xmm0(frn);
          break;
        case 132:
          emit_load_xmm(0, frn);
          put({0xF3, 0x0F, 0x5C});
          emit_word_operand(0, frm);
          emit_store_xmm0(frn);
          break;
        case 134:  // ucomiss; seta: unordered gives 0
          emit_load_xmm(0, frn);
          put({0x0F, 0x2E});
          emit_word_operand(0, frm);
          emit_set_word(c_a, w_t);
          break;
        case 135:
          // FRm * FR0 + FRn rounded once; FRm in the first operand, FR0 in the
          // last, so that NaN operands win in the order the handler's have.
          emit_load_xmm(0, frm);
          emit_load_xmm(1, frn);
          emit_load_xmm(2, w_fr0);
          put({0xC4, 0xE2, 0x71, 0x99, 0xC2});  // vfmadd132ss xmm0, xmm1, xmm2
          emit_store_xmm0(frn);
          break;
      }
      return add_slow_path(cpu, slow, i);
    }
    case 138:
    case 139: {
      SlowPath slow = open_slow_path();
      fd_test(slow);
      if (id == 138) move(n, w_fpul);
      else move(w_fpul, n);
      return add_slow_path(cpu, slow, i);
    }
    default: break;
  }
  emit_call_of(cpu, block, i, test);
}

// ---- Chain steps. ----

namespace {

// Where translated code finds the run state in the register block.
enum : uint32_t { w_cycles_left = 71, w_block = 73, w_generation = 76 };

}  // namespace

void Sh4Translator::emit_loop_counters(Sh4& cpu, ChainHoles& holes, const uint32_t* target, bool watched_inline) {
  // The watched head chains while a back-off lasts, any other block while
  // the countdown to the next loop check does (the target in esi, or given).
  // Each counter is stepped down first and stepped back up on the way out
  // when it had run out. The case expected more often lies on the main line
  // (a self-loop is usually the watched head), the other one behind the chain.
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  if (target) {
    put({0x81, 0xBB});  // cmp dword [rbx + loop_snapshot[16]], target
    emit_u32(offset_in(cpu, &cpu.loop_snapshot[16]));
    emit_u32(*target);
  } else {
    put({0x3B, 0xB3});  // cmp esi, [rbx + loop_snapshot[16]]
    emit_u32(offset_in(cpu, &cpu.loop_snapshot[16]));
  }
  // dec dword [rbx + counter]; below its least (jcc) no chain.
  auto count_down = [&](bool watched) {
    put({0xFF, 0x8B});
    emit_u32(watched ? backoff : countdown);
    const uint32_t hole = emit_jcc(watched ? 0x8C : 0x8E);  // jl (was 0 or less), jle (was below 2)
    if (watched) holes.undo_backoff[holes.backoff_count++] = hole;
    else holes.undo_countdown[holes.countdown_count++] = hole;
  };
  holes.other_path = emit_jcc(watched_inline ? 0x85 : 0x84);
  holes.other_watched = !watched_inline;
  count_down(watched_inline);
  holes.counted = size;
}

void Sh4Translator::emit_counters_back(Sh4& cpu, const uint32_t* backoff_holes, uint32_t backoff_count,
                                       const uint32_t* countdown_holes, uint32_t countdown_count) {
  for (uint32_t h = 0; h < backoff_count; h++) patch_rel32(code, size, backoff_holes[h]);
  put({0xFF, 0x83});  // inc dword [rbx + backoff_wait]
  emit_u32(offset_in(cpu, &cpu.backoff_wait));
  put({0xE9});
  const uint32_t over = size;
  emit_u32(0);
  for (uint32_t h = 0; h < countdown_count; h++) patch_rel32(code, size, countdown_holes[h]);
  put({0xFF, 0x83});  // inc dword [rbx + check_countdown]
  emit_u32(offset_in(cpu, &cpu.check_countdown));
  patch_rel32(code, size, over);
}

void Sh4Translator::emit_head_case(Sh4& cpu, uint32_t target, uint32_t pair, uint32_t watched_to,
                                   uint32_t other_to) {
  emit_epoch_load();
  put({0x81, 0xBB});  // cmp dword [rbx + loop_snapshot[16]], target
  emit_u32(offset_in(cpu, &cpu.loop_snapshot[16]));
  emit_u32(target);
  const uint32_t to_other = emit_jne();
  if (pair) emit_slot_store(pair, true);
  put({0xE9});
  emit_rel32(watched_to);
  patch_rel32(code, size, to_other);
  if (pair) emit_slot_store(pair, false);
  put({0xE9});
  emit_rel32(other_to);
}

void Sh4Translator::emit_chain_tail(Sh4& cpu, ChainHoles& holes) {
  // Behind the chain's jump: the other counter case, then the counters
  // stepped back up, landing where the chain step is given up.
  patch_rel32(code, size, holes.other_path);
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  put({0xFF, 0x8B});  // dec dword [rbx + counter]
  emit_u32(holes.other_watched ? backoff : countdown);
  const uint32_t hole = emit_jcc(holes.other_watched ? 0x8C : 0x8E);
  if (holes.other_watched) holes.undo_backoff[holes.backoff_count++] = hole;
  else holes.undo_countdown[holes.countdown_count++] = hole;
  put({0xE9});
  emit_rel32(holes.counted);
  emit_counters_back(cpu, holes.undo_backoff, holes.backoff_count, holes.undo_countdown, holes.countdown_count);
  if (holes.charge_at) {
    // A link site's charge taken back: the one patched into the site.
    for (uint32_t h = 0; h < holes.charged_count; h++) patch_rel32(code, size, holes.charged[h]);
    put({0x8B, 0x0D});  // mov ecx, [rip + the charge]
    emit_u32(holes.charge_at - (size + 4));
    put({0x01});
    emit_word_operand(1, w_cycles_left);  // add [cycles_left], ecx
  }
  for (uint32_t h = 0; h < holes.count; h++) patch_rel32(code, size, holes.fail[h]);
  land();
}

void Sh4Translator::emit_slot_checks(const Sh4::Block* slot, uint32_t host_offset, uint32_t op_count,
                                     ChainHoles& holes) {
  // rdx = the slot; it holds the block of this host offset, of the current
  // generation, and the slice has room for its ops, which are charged.
  using Block = Sh4::Block;
  put({0x48, 0xBA});  // movabs rdx, the slot
  put64(reinterpret_cast<uintptr_t>(slot));
  put({0x81, 0x7A, uint8_t(offsetof(Block, host_offset))});  // cmp dword [rdx + host_offset], host_offset
  emit_u32(host_offset);
  holes.fail[holes.count++] = emit_jne();
  put({0x8B, 0x4A, uint8_t(offsetof(Block, generation))});  // mov ecx, [rdx + generation]
  put({0x3B});
  emit_word_operand(1, w_generation);  // cmp ecx, [generation]
  holes.fail[holes.count++] = emit_jne();
  put({0x81});  // sub dword [cycles_left], op_count
  emit_word_operand(5, w_cycles_left);
  holes.charge_at = size;
  emit_u32(op_count);
  holes.charged[holes.charged_count++] = emit_jcc(0x8C);  // jl
}

void Sh4Translator::emit_refund(uint32_t refund) {
  if (!refund) return;
  put({0x81});  // add dword [cycles_left], refund
  emit_word_operand(0, w_cycles_left);
  emit_u32(refund);
}

uint32_t Sh4Translator::emit_link_site(Sh4& cpu, uint32_t target, bool leave_test,
                                       bool leave_to_exit, ChainHoles& holes, uint32_t& to_leave, bool set_block,
                                       bool fast) {
  // The skipped ops' refund goes back in the charge the link patches in
  // (the op count less the refund).
  if (leave_test) {
    put({0x80, 0xBB});  // cmp byte [rbx + leave_chain], 0
    emit_u32(offset_in(cpu, &cpu.leave_chain));
    put({0x00});
    if (leave_to_exit) {
      put({0x0F, 0x85});  // jne exit
      emit_rel32(exit_label);
    } else {
      to_leave = emit_jne();
    }
  }
  const Sh4::Block* slot = &cpu.block_cache[(target >> 1) & 0xFFFF];
  const uint32_t pair = fast ? take_site_pair() : 0;
  if (fast) {
    // While the site's epoch slot holds the epoch (it checked the record
    // below, with the watched head elsewhere, and no C++ code ran since),
    // only the charge and the countdown: the charge and the jump patched
    // in with the others by the link.
    const uint32_t at = size;
    const uint32_t to_site = emit_site_test(pair, false, true);
    put({0x81});  // sub dword [cycles_left], the charge
    emit_word_operand(5, w_cycles_left);
    const uint32_t charge = size;
    emit_u32(0);
    holes.charged[holes.charged_count++] = emit_jcc(0x8C);  // jl
    put({0xFF, 0x8B});  // dec dword [rbx + check_countdown]
    emit_u32(offset_in(cpu, &cpu.check_countdown));
    holes.undo_countdown[holes.countdown_count++] = emit_jcc(0x8E);  // jle
    put({0x48, 0xBA});  // movabs rdx, the slot
    put64(reinterpret_cast<uintptr_t>(slot));
    put({0x48, 0x89});
    emit_word_operand(2, w_block);  // mov [the current block], rdx
    put({0xE9, 0, 0, 0, 0});        // jmp to the block's code, patched with the link
    patch_rel32(code, size, to_site);
    if (charge != at + link_fast_charge || size - at != link_fast_length)
      cpu.fail("a link site out of shape", size - at);
  }
  // The link: the slot's block as it was at the first chain through here
  // (its host_offset, op count and code, patched in by host_chain_link;
  // host offsets are unique while the buffer lasts), still of the current
  // generation.
  const uint32_t site = size;
  emit_slot_checks(slot, unlinked, 0, holes);
  if (code[site + link_host_offset - 3] != 0x81 || holes.charge_at != site + link_count_sub)
    cpu.fail("a link site out of shape", size - site);
  emit_loop_counters(cpu, holes, &target, false);
  if (fast) {
    // The head is elsewhere: the epoch into the site's slot (pair 0, which
    // must not be written, keeps the site's shape with NOPs).
    if (pair) {
      emit_epoch_load();
      emit_slot_store(pair, false);
    } else {
      emit_nops(14);
    }
    holes.counted = size;  // the watched head's case comes in behind
  }
  if (set_block) {
    put({0x48, 0x89});
    emit_word_operand(2, w_block);  // mov [the current block], rdx
  }
  return site;
}

void Sh4Translator::emit_chain(Sh4& cpu, bool known, uint32_t target, uint32_t refund, bool leave_test) {
  // host_chain_to's fast case, which it alone would otherwise reach by a call:
  // the slot holds this target's translated code of the current generation,
  // the slice has room for it and the loop counters let it chain.
  using Block = Sh4::Block;
  static_assert(offsetof(Block, start) < 128 && offsetof(Block, host_offset) < 128 &&
                offsetof(Block, generation) < 128 && offsetof(Block, op_count) < 128);
  const Block* cache = cpu.block_cache.get();
  ChainHoles holes;
  if (known) {
    // A link charges cycles_left in place (the op count less the skipped
    // ops' refund, patched in); every other way out gives the refund back
    // in the register block.
    uint32_t to_leave = ~0u;
    const uint32_t site = emit_link_site(cpu, target, leave_test, !refund, holes, to_leave, true, true);
    put({0xE9, 0, 0, 0, 0});  // jmp to the block's code, patched with the link
    const uint32_t jump = size - site;
    if (jump != link_jump) cpu.fail("a link site out of shape", jump);
    holes.fail[holes.count++] = site + jump - 4;  // unlinked (never reached): the call
    emit_chain_tail(cpu, holes);
    emit_refund(refund);
    put({0x48, 0x89, 0xDF, 0xBE});  // mov rdi, rbx; mov esi, target
    emit_u32(target);
    put({0xBA});  // mov edx, the site
    emit_u32(site);
    put({0xB9});  // mov ecx, the refund
    emit_u32(refund);
    emit_call(&host_chain_link);
    emit_dispatch_result();
    if (to_leave != ~0u) {
      patch_rel32(code, size, to_leave);
      land();
      emit_refund(refund);
      put({0xE9});
      emit_rel32(exit_label);
    }
    return;
  }
  emit_refund(refund);
  if (leave_test) {
    put({0x80, 0xBB});  // cmp byte [rbx + leave_chain], 0
    emit_u32(offset_in(cpu, &cpu.leave_chain));
    put({0x00, 0x0F, 0x85});  // jne exit
    emit_rel32(exit_label);
  }
  put({0x8B});
  emit_word_operand(6, w_pc);  // mov esi, [PC]
  put({0x89, 0xF0, 0xD1, 0xE8, 0x0F, 0xB7, 0xC0});  // mov eax, esi; shr eax, 1; movzx eax, ax
  put({0x6B, 0xC0, uint8_t(sizeof(Block))});       // imul eax, eax, sizeof(Block)
  put({0x48, 0xBA});                                // movabs rdx, the cache
  put64(reinterpret_cast<uintptr_t>(cache));
  put({0x48, 0x01, 0xC2});                               // add rdx, rax
  put({0x39, 0x72, uint8_t(offsetof(Block, start))});  // cmp [rdx + start], esi
  holes.fail[holes.count++] = emit_jne();
  put({0x8B, 0x42, uint8_t(offsetof(Block, host_offset))});  // mov eax, [rdx + host_offset]
  put({0x85, 0xC0});                                         // test eax, eax
  holes.fail[holes.count++] = emit_jcc(0x84);
  put({0x8B, 0x4A, uint8_t(offsetof(Block, generation))});  // mov ecx, [rdx + generation]
  put({0x3B});
  emit_word_operand(1, w_generation);  // cmp ecx, [generation]
  holes.fail[holes.count++] = emit_jne();
  put({0x0F, 0xB7, 0x4A, uint8_t(offsetof(Block, op_count))});  // movzx ecx, word [rdx + op_count]
  put({0x39});
  emit_word_operand(1, w_cycles_left);  // cmp [cycles_left], ecx
  holes.fail[holes.count++] = emit_jcc(0x8C);  // jl
  emit_loop_counters(cpu, holes, nullptr, false);
  put({0x48, 0x89});
  emit_word_operand(2, w_block);  // mov [the current block], rdx
  put({0x29});
  emit_word_operand(1, w_cycles_left);  // sub [cycles_left], ecx
  put({0x48, 0xB9});                    // movabs rcx, the buffer
  put64(reinterpret_cast<uintptr_t>(code));
  put({0x48, 0x01, 0xC8, 0xFF, 0xE0});  // add rax, rcx; jmp rax
  // Everything else: host_chain_to decides, from the start.
  emit_chain_tail(cpu, holes);
  put({0x48, 0x89, 0xDF});  // mov rdi, rbx (esi holds the target)
  emit_call(&host_chain_to);
  emit_dispatch_result();
}

void Sh4Translator::link(uint32_t site, const Sh4::Block& block, uint32_t refund) {
  std::memcpy(code + site + link_host_offset, &block.host_offset, 4);
  const uint32_t charge = block.op_count - refund;
  std::memcpy(code + site + link_count_sub, &charge, 4);
  patch_rel32(code, block.host_offset, site + link_jump - 4);
  // The epoch's way ahead of the site.
  std::memcpy(code + site - link_fast_length + link_fast_charge, &charge, 4);
  patch_rel32(code, block.host_offset, site - 4);
}

namespace sh4 {

uint64_t host_chain_link(Sh4& cpu, uint32_t target, uint32_t site, uint32_t refund) {
  const uint64_t next = host_chain_to(cpu, target);
  if (next > 1) cpu.translator->link(site, cpu.block_cache[(target >> 1) & 0xFFFF], refund);
  return next;
}

uint64_t host_chain_tail(Sh4& cpu, uint32_t target, uint32_t site, uint32_t count, uint32_t refund) {
  const uint64_t next = host_chain_to(cpu, target);
  const Sh4::Block& block = cpu.block_cache[(target >> 1) & 0xFFFF];
  // A block of that many ops there decodes the same code as the tail (its
  // record, of the current generation, says the code is unchanged): the
  // site's checks of the record stand for the chain step into it, and the
  // tail's ops run inline behind them.
  if (next > 1 && block.op_count == count) {
    uint8_t* site_code = cpu.translator->code + site;
    const uint32_t charge = count - refund;
    std::memcpy(site_code + Sh4Translator::link_host_offset, &block.host_offset, 4);
    std::memcpy(site_code + Sh4Translator::link_count_sub, &charge, 4);
  }
  return next;
}

}  // namespace sh4

void Sh4Translator::note_self_exit() {
  if (self_exit_seen) return;
  self_exit_seen = true;
  self_exit_cache = cache;
}

void Sh4Translator::emit_warm_chain(Sh4& cpu, uint32_t refund, bool leave_test) {
  // The chain step back into this very block (its slot still holds this
  // translation, of the current generation), with the registers moved to
  // where its start holds them instead of written back; every other way
  // writes them back first. cycles_left is counted down in place.
  const Sh4::Block& self = *current;
  // (esi and edi may hold registers here) The block record is checked
  // again only when C++ code ran since this step last checked it: nothing
  // else changes the slot, the generation, the running block (every chain
  // step into this block makes it the running one) or the watched head. The
  // step's epoch slots tell which case of the head it saw then.
  const uint32_t leave_offset = offset_in(cpu, &cpu.leave_chain);
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  const uint32_t pair = loop_step_pair ? loop_step_pair : take_site_pair();
  const bool fused = fused_loop_step;  // one of the slots holds the epoch, in rcx
  uint32_t to_exit = ~0u;
  if (leave_test) {
    put({0x80, 0xBB});  // cmp byte [rbx + leave_chain], 0
    emit_u32(leave_offset);
    put({0x00});
    to_exit = emit_jne();
  }
  const uint32_t to_other = emit_site_test(pair, true, !fused);
  // Each register to the word the start holds in it.
  RegCache wrong{};
  for (int h = 0; h < cache_count; h++) {
    if (cache.word[h] == start_words[h]) continue;
    wrong.word[h] = cache.word[h];
    if (cache.dirty & (1 << h)) wrong.dirty |= uint8_t(1 << h);
  }
  RegCache want{};
  for (int h = 0; h < cache_count; h++)
    if (cache.word[h] != start_words[h]) want.word[h] = start_words[h];
  // sub dword [cycles_left], op_count - refund (the skipped ops' cycles come
  // back in the same subtraction); the counter stepped down (the back-off
  // for the watched head, else the countdown); the trip.
  const uint32_t charge = self.op_count - refund;
  uint32_t to_fail[2], undo_backoff, undo_countdown;
  auto step = [&](bool watched) {
    const uint32_t at = size;
    put({0x81});
    emit_word_operand(5, w_cycles_left);
    emit_u32(charge);
    to_fail[watched] = emit_jcc(0x8C);  // jl
    put({0xFF, 0x8B});                  // dec dword [rbx + counter]
    emit_u32(watched ? backoff : countdown);
    (watched ? undo_backoff : undo_countdown) = emit_jcc(watched ? 0x8C : 0x8E);  // jl (was 0 or less), jle (below 2)
    emit_write_back(wrong);
    emit_reload(want);
    put({0xE9});
    emit_rel32(warm_entry);
    return at;
  };
  const uint32_t watched_step = step(true);
  patch_rel32(code, size, to_other);
  land();
  uint32_t record_fail[2] = {~0u, ~0u};
  if (fused) {
    step(false);
  } else {
    const uint32_t to_record = emit_site_test(pair, false, false);  // rcx holds the epoch still
    const uint32_t other_step = step(false);
    // The record: the slot holds this block of the current generation, which
    // becomes the running block; the epoch goes into the head's case's slot.
    patch_rel32(code, size, to_record);
    land();
    using Block = Sh4::Block;
    put({0x48, 0xBA});  // movabs rdx, the slot
    put64(reinterpret_cast<uintptr_t>(&cpu.block_cache[(self.start >> 1) & 0xFFFF]));
    put({0x81, 0x7A, uint8_t(offsetof(Block, host_offset))});  // cmp dword [rdx + host_offset], host_offset
    emit_u32(self.host_offset);
    record_fail[0] = emit_jne();
    put({0x8B, 0x4A, uint8_t(offsetof(Block, generation))});  // mov ecx, [rdx + generation]
    put({0x3B});
    emit_word_operand(1, w_generation);  // cmp ecx, [generation]
    record_fail[1] = emit_jne();
    put({0x48, 0x89});
    emit_word_operand(2, w_block);  // mov [the current block], rdx
    emit_head_case(cpu, self.start, pair, watched_step, other_step);
  }
  // Any other chain step: the counter stepped back up, the charge taken
  // back (the record's failures come before it), everything written back.
  emit_counters_back(cpu, &undo_backoff, 1, &undo_countdown, 1);
  for (const uint32_t hole : to_fail) patch_rel32(code, size, hole);
  put({0x81});
  emit_word_operand(0, w_cycles_left);  // add dword [cycles_left], charge
  emit_u32(charge);
  for (const uint32_t hole : record_fail)
    if (hole != ~0u) patch_rel32(code, size, hole);
  land();
  emit_write_back(cache);
  emit_refund(refund);
  put({0x48, 0x89, 0xDF, 0xBE});  // mov rdi, rbx; mov esi, the block's start
  emit_u32(self.start);
  emit_call(&host_chain_to);
  emit_dispatch_result();
  // Leaving.
  if (leave_test) {
    patch_rel32(code, size, to_exit);
    land();
    emit_write_back(cache);
    emit_refund(refund);
    put({0xE9});
    emit_rel32(exit_label);
  }
}

void Sh4Translator::emit_exit_after_branch(Sh4& cpu, const Sh4::Op* ops, uint32_t exit_index, bool known,
                                           uint32_t target) {
  const Sh4::Op& exit_op = ops[exit_index];
  const bool to_self = known && target == current->start && exit_op.handler == &exit_after_branch<Chained>;
  // Only a slot that ran C++ code can have asked to leave (an op in a slot
  // goes on); an inline one without slow paths cannot, and one whose slow
  // paths alone run C++ code makes the test in them.
  const SlotWritten slot = slot_written;
  const bool leave_test = !(known && (slot.quiet || slot.leaves_in_slow));
  if (to_self) note_self_exit();
  if (to_self && warm) {
    if (in_tail && tail_block_set) emit_running_block(cpu);
    emit_warm_chain(cpu, exit_op.imm, leave_test);
  } else {
    write_back(true);
    if (exit_op.handler != &exit_after_branch<Chained>) {
      // Not the decoder's exit: its twin decides.
      emit_noted_call(twin(cpu, exit_op), exit_index);
      return emit_dispatch_result();
    }
    emit_chain(cpu, known, target, exit_op.imm, leave_test);
  }
  if (known && slot.leaves_in_slow) emit_slot_leave(cpu, slot, exit_op.imm);
}

void Sh4Translator::note_slot(const Sh4& cpu, const Sh4::Op& op, size_t slow_before, uint32_t calls_before) {
  const bool plain = has_inline_code(cpu, op) && handler_calls == calls_before;
  slot_written.written = true;
  slot_written.slow_from = slow_before;
  slot_written.slow_to = cpu.slow_paths.size();
  slot_written.quiet = plain && slot_written.slow_to == slow_before;
  slot_written.leaves_in_slow = plain && slot_written.slow_to > slow_before;
}

void Sh4Translator::emit_slot_leave(Sh4& cpu, const SlotWritten& slot, uint32_t refund) {
  land();
  for (size_t k = slot.slow_from; k < slot.slow_to; k++) cpu.slow_paths[k].leave_to = size;
  emit_refund(refund);
  put({0xE9});
  emit_rel32(exit_label);
}

void Sh4Translator::emit_jump(Sh4& cpu, const Sh4::Block& block, uint32_t i) {
  const Sh4::Op& op = block.ops[i];
  const uint32_t id = inline_id_of(op.handler);
  const uint32_t a = block.start + 2 * op.index;
  if (!(op.flags & bad_slot) && id >= 108 && id <= 114) {
    switch (id) {
      case 108: emit_store_imm(w_pc, op.imm); break;
      case 109:
        emit_store_imm(w_pr, a + 4);
        emit_store_imm(w_pc, op.imm);
        break;
      case 110:
        emit_load(w_pr);
        emit_store(w_pc);
        break;
      case 111:
        emit_load(op.n);
        emit_store(w_pc);
        emit_store_imm(w_pr, a + 4);
        break;
      case 112: {
        SlowPath slow = open_slow_path();
        emit_load(op.n);
        put({0xA8, 0x01});  // an odd target ends the process in the handler
        slow.sources[slow.source_count++] = emit_jcc(0x85);
        emit_store(w_pc);
        add_slow_path(cpu, slow, i);
        break;
      }
      case 113:
      case 114:
        emit_load(op.n);
        emit_alu_imm(k_add, int32_t(a + 4));
        emit_store(w_pc);
        if (id == 114) emit_store_imm(w_pr, a + 4);
        break;
    }
  } else {
    write_back(true);
    emit_noted_call(twin(cpu, op), i);  // RTE, or a bad slot that ends the process
  }
  const size_t slow_before = cpu.slow_paths.size();
  const uint32_t calls_before = handler_calls;
  emit_op(cpu, block, i + 1, sz_at[i + 1], false);
  note_slot(cpu, block.ops[i + 1], slow_before, calls_before);
  // BRA and BSR go to a target known now; the others to PC.
  const bool known = !(op.flags & bad_slot) && (id == 108 || id == 109);
  emit_exit_after_branch(cpu, block.ops, i + 2, known, op.imm);
}

bool Sh4Translator::t_dead_after(const Sh4& cpu, const Sh4::Op* ops, uint32_t count, uint32_t i) const {
  // Only plain register ops up to the next writer of T, none that reads T,
  // calls a handler, may leave the block or branches.
  for (uint32_t j = i + 1; j < count; j++) {
    const Sh4::Op& op = ops[j];
    const uint32_t id = inline_id_of(op.handler);
    if (op.flags & (cond_branch | cond_branch_slot | jump_slot)) return false;
    if (id == 0 || id > 68 || !has_inline_code(cpu, op)) return false;
    if (id == 4 || id == 55 || id == 56 || id == 57 || id == 65 || id == 66) return false;
    if ((id >= 16 && id <= 25) || (id >= 30 && id <= 32) || (id >= 39 && id <= 41) || id == 63 || id == 64)
      return true;
  }
  return false;
}

uint32_t Sh4Translator::own_tail(const Sh4& cpu, const Sh4::Block& block, uint32_t branch) const {
  if (in_tail) return 0;  // a tail's own branches are plain exits
  const Sh4::Op* ops = block.ops;
  const Sh4::Op& op = ops[branch];
  const uint32_t id = inline_id_of(op.handler);
  const uint32_t count = block.op_count;
  if (!(op.flags & (cond_branch | cond_branch_slot)) || id < 104 || id > 107 || (op.flags & bad_slot)) return 0;
  if (op.imm <= block.start || (op.imm & 1) || count < 2) return 0;
  // The block ends with a delayed jump, which a block starting in its last
  // ops ends with too.
  if (ops[count].handler != &exit_after_branch<Chained> || !(ops[count - 2].flags & jump_slot)) return 0;
  const uint32_t tail = (op.imm - block.start) / 2;
  if (tail + most_tail_ops < count || tail > count - 2) return 0;
  for (uint32_t i = tail; i < count - 2; i++)
    if (ops[i].flags & (jump_slot | in_slot)) return 0;
  // The block there decodes the same ops, but for a BF behind DT, fused only here.
  if (ops[tail].handler == &fused_delay_loop<Chained>) return 0;
  if (cpu.at_watch(op.imm)) return 0;
  return tail;
}

bool Sh4Translator::fused_loop(const Sh4& cpu, const Sh4::Block& block, uint32_t tail) const {
  // Plain register ops (eax and the held registers alone, no slow path, no
  // handler), BRA to the block's start, one more in its slot.
  const Sh4::Op* ops = block.ops;
  const uint32_t count = block.op_count;
  const Sh4::Op& jump = ops[count - 2];
  if (inline_id_of(jump.handler) != 108 || (jump.flags & bad_slot) || jump.imm != block.start) return false;
  for (uint32_t i = tail; i < count; i++) {
    if (i == count - 2) continue;
    const Sh4::Op& op = ops[i];
    if ((op.flags & (cond_branch | cond_branch_slot | jump_slot)) || !has_inline_code(cpu, op) ||
        !keeps_run_hosts(inline_id_of(op.handler)))
      return false;
  }
  return true;
}

bool Sh4Translator::emit_tail_exit(Sh4& cpu, uint32_t tail, uint32_t refund) {
  const Sh4::Block& self = *current;
  const SlotWritten slot = slot_written;  // the branch's own slot, if any
  const bool leave_test = slot.written && !(slot.quiet || slot.leaves_in_slow);
  const uint32_t target = self.start + 2 * tail;
  const Sh4::Block* record = &cpu.block_cache[(target >> 1) & 0xFFFF];
  // Written once without making that block the running one; again with it
  // when the tail's ops may call C++ code, which reads the running block.
  const uint32_t at = size;
  const size_t slow_before = cpu.slow_paths.size();
  const uint32_t calls_before = handler_calls;
  const RegCache held = cache;
  const bool held_outside = outside_set, seen = self_exit_seen;
  const RegCache seen_cache = self_exit_cache;
  uint32_t branches_before = 0;
  for (uint32_t i = 0; i < tail; i++)
    if (self.ops[i].flags & cond_branch_slot) branches_before++;

  // In a block that loops to itself, a site whose epoch slot holds the
  // epoch has passed its checks and no C++ code ran since: the record still
  // holds, the watched head is (the first slot) or is not (the second) the
  // tail's block as it was then, and since every chain step into this
  // block's code leaves cycles_left at 0 or more the tail's charge (never
  // more than the refund: the tail lies among the ops skipped) fits. The
  // counter and the charge remain.
  const uint32_t pair = warm ? take_site_pair() : 0;
  const bool fast = pair != 0;
  const uint32_t charge = self.op_count - tail - refund;
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  for (int pass = 0;; pass++) {
    tail_block_set = pass == 1;
    // The chain step into the block at the tail, as a link makes it, with
    // the registers still held: the site takes its record's host offset and
    // op count the first time it chains there (host_chain_tail).
    ChainHoles holes;
    uint32_t to_leave = ~0u, site = 0;
    uint32_t to_watched = 0, undo_fast = 0, counted = 0;
    if (fast) {
      if (leave_test) {
        put({0x80, 0xBB});  // cmp byte [rbx + leave_chain], 0
        emit_u32(offset_in(cpu, &cpu.leave_chain));
        put({0x00});
        to_leave = emit_jne();
      }
      to_watched = emit_site_test(pair, false, true);
      put({0xFF, 0x8B});  // dec dword [rbx + check_countdown]
      emit_u32(countdown);
      undo_fast = emit_jcc(0x8E);  // jle: in full, with the counter stepped back up
      counted = size;
      if (charge) {
        put({0x81});  // sub dword [cycles_left], charge
        emit_word_operand(5, w_cycles_left);
        emit_u32(charge);
      }
      if (tail_block_set) {
        put({0x48, 0xBA});  // movabs rdx, the slot
        put64(reinterpret_cast<uintptr_t>(record));
        put({0x48, 0x89});
        emit_word_operand(2, w_block);  // mov [the current block], rdx
      }
    } else {
      site = emit_link_site(cpu, target, leave_test, false, holes, to_leave, tail_block_set);
    }
    const uint32_t joined = size;
    land();
    // The tail's ops, as that block's: handlers get its ops.
    auto emit_tail_ops = [&] {
      in_tail = true;
      tail_call = {record, tail, branches_before, self.op_count};
      BranchExit exits[most_branch_exits];
      uint32_t exit_count = 0;
      for (uint32_t i = tail; i < self.op_count; i++) {
        const Sh4::Op& op = self.ops[i];
        if (op.flags & jump_slot) {
          emit_jump(cpu, self, i);
          break;
        }
        if (op.flags & (cond_branch | cond_branch_slot)) {
          exits[exit_count++] = emit_branch(cpu, op, i);
          continue;
        }
        t_dead = t_dead_after(cpu, self.ops, self.op_count, i);
        emit_op(cpu, self, i, sz_at[i], true);
        t_dead = false;
      }
      for (uint32_t e = 0; e < exit_count; e++) emit_branch_exit(cpu, self, exits[e]);
      in_tail = false;
      tail_call = TailCall{};
    };
    // A tail of plain register ops and a BRA back to the start with one in
    // its slot goes from its step to the start's step with no C++ code and
    // no way out between. Its fast step, behind a check of its epoch slot
    // made in this epoch, comes where the checks in full went on into the
    // start's step, which then checked the start's record or found its own
    // slot holding the epoch (else C++ code ran, and the epoch moved on): a
    // copy of the tail behind the fast step makes the start's step without
    // a look at the epoch, rcx holding it still. The checks in full go on
    // into the other copy, whose step checks as any.
    const bool fused = fast && fused_loop(cpu, self, tail) && (loop_step_pair = take_site_pair()) != 0;
    const RegCache at_join = cache;
    const bool outside_at_join = outside_set;
    fused_loop_step = fused;
    emit_tail_ops();
    fused_loop_step = false;
    uint32_t joined_full = joined;
    if (fused) {
      joined_full = size;
      land();
      cache = at_join;
      outside_set = outside_at_join;
      emit_tail_ops();
    }
    loop_step_pair = 0;
    const bool calls = cpu.slow_paths.size() != slow_before || handler_calls != calls_before;
    // The copies of a block's tails share a room of their own within the
    // block's (their slow paths, written later, counted at their most).
    const uint32_t used = size - at + most_slow_path_bytes * uint32_t(cpu.slow_paths.size() - slow_before);
    const bool fits = tail_bytes + used + most_tail_exit_bytes <= most_tail_bytes;
    if ((calls && !tail_block_set) || !fits) {
      size = at;
      cpu.slow_paths.resize(slow_before);
      handler_calls = calls_before;
      cache = held;
      outside_set = held_outside;
      self_exit_seen = seen;
      self_exit_cache = seen_cache;
      slot_written = slot;
      land();
      if (fits) continue;
      tail_block_set = false;
      write_back(false);  // as every other exit has them by now
      return false;
    }
    const uint32_t before_exit = size;
    if (fast) {
      // The watched head's case, then the site's checks in full, which put
      // the epoch into the slot of the head's case as they pass.
      patch_rel32(code, size, to_watched);
      land();
      const uint32_t to_full = emit_site_test(pair, true, false);  // rcx holds the epoch still
      put({0xFF, 0x8B});  // dec dword [rbx + backoff_wait]
      emit_u32(backoff);
      const uint32_t undo_watched = emit_jcc(0x8C);  // jl
      put({0xE9});
      emit_rel32(counted);
      emit_counters_back(cpu, &undo_watched, 1, &undo_fast, 1);
      patch_rel32(code, size, to_full);
      land();
      uint32_t no_leave = ~0u;
      site = emit_link_site(cpu, target, false, false, holes, no_leave, tail_block_set);
      emit_head_case(cpu, target, pair, joined_full, joined_full);
    }
    tail_block_set = false;
    // Every other way: the registers written back, then as any chain step.
    emit_chain_tail(cpu, holes);
    emit_write_back(held);
    emit_refund(refund);
    put({0x48, 0x89, 0xDF, 0xBE});  // mov rdi, rbx; mov esi, target
    emit_u32(target);
    put({0xBA});  // mov edx, the site
    emit_u32(site);
    put({0xB9});  // mov ecx, the tail's op count
    emit_u32(self.op_count - tail);
    put({0x41, 0xB8});  // mov r8d, the refund
    emit_u32(refund);
    emit_call(&host_chain_tail);
    emit_dispatch_result();
    if (to_leave != ~0u) {
      patch_rel32(code, size, to_leave);
      land();
      emit_write_back(held);
      emit_refund(refund);
      put({0xE9});
      emit_rel32(exit_label);
    }
    if (slot.leaves_in_slow) emit_slot_leave(cpu, slot, refund);
    if (size - before_exit > most_tail_exit_bytes) cpu.fail("a tail's exit longer than its room", size - before_exit);
    tail_bytes += used + (size - before_exit);
    tails_written++;
    return true;
  }
}

Sh4Translator::BranchExit Sh4Translator::emit_branch(Sh4& cpu, const Sh4::Op& op, uint32_t i) {
  // The taken case leaves the main line; not taken goes straight on.
  const uint32_t id = inline_id_of(op.handler);
  const bool is_inline = id >= 104 && id <= 107 && !(op.flags & bad_slot);
  uint32_t hole;
  if (is_inline) {
    // T just set by the op before is still in eax.
    const int held = cached_reg(w_t);
    const bool on_t = id == 104 || id == 106;
    const bool from_flags = t_flags_at == size;
    if (from_flags) {
      // The flags T was just set from still tell it.
      hole = emit_jcc(uint8_t(0x80 | (on_t ? t_flags_cc : t_flags_cc ^ 1)));
    } else if (eax_at == size && eax_word == w_t) {
      put({0x85, 0xC0});  // test eax, eax
    } else if (held >= 0) {
      emit_held_rm({0x85}, cache_regs[held], w_t);  // test r, r
    } else {
      put({0x83, 0x7D, 0xEC, 0x00});  // cmp dword [T], 0
    }
    if (!from_flags) hole = emit_jcc(on_t ? 0x85 : 0x84);
  } else {
    write_back(true);
    emit_noted_call(twin(cpu, op), i);
    put({0x48, 0x85, 0xC0});
    hole = emit_jcc(0x85);
  }
  return {hole, i, is_inline, cache, outside_set};
}

void Sh4Translator::emit_branch_exit(Sh4& cpu, const Sh4::Block& block, const BranchExit& x) {
  const Sh4::Op* ops = block.ops;
  patch_rel32(code, size, x.hole);
  land();
  cache = x.cache;
  outside_set = x.outside_set;
  const uint32_t j = x.op;
  const Sh4::Op& op = ops[j];
  // A taken branch back to the block's start keeps the registers held.
  const bool to_self = x.is_inline && op.imm == block.start;
  // A branch into the block's own tail keeps them held too.
  const uint32_t tail = x.is_inline ? own_tail(cpu, block, j) : 0;
  if (!(to_self && warm) && !tail) write_back(false);
  const bool delayed = op.flags & cond_branch_slot;
  slot_written = SlotWritten{};
  if (x.is_inline) emit_store_imm(w_pc, op.imm);
  if (delayed) {
    const uint32_t slot = j + op.m;
    const size_t slow_before = cpu.slow_paths.size();
    const uint32_t calls_before = handler_calls;
    emit_op(cpu, block, slot, sz_at[j + 1], false);
    note_slot(cpu, ops[slot], slow_before, calls_before);
    if (tail && ops[slot + 1].handler == &exit_after_branch<Chained> && emit_tail_exit(cpu, tail, ops[slot + 1].imm))
      return;
    // An inline branch goes to its target; one run by its handler to PC.
    emit_exit_after_branch(cpu, ops, slot + 1, x.is_inline, op.imm);
  } else if (x.is_inline) {
    // The ops behind the branch were charged and will not run.
    const uint32_t refund = uint32_t(block.op_count) - 1 - op.index;
    if (tail && emit_tail_exit(cpu, tail, refund)) return;
    if (to_self) note_self_exit();
    if (to_self && warm) {
      if (in_tail && tail_block_set) emit_running_block(cpu);
      emit_warm_chain(cpu, refund, false);
    } else {
      emit_chain(cpu, true, op.imm, refund, false);
    }
  } else {
    emit_dispatch_result();
  }
}

void Sh4Translator::emit_running_block(Sh4& cpu) {
  // The tail ran as the block at its start; this one runs again. Its record
  // holds still when no C++ code ran since it was last checked.
  put({0x48, 0xBA});  // movabs rdx, the slot
  put64(reinterpret_cast<uintptr_t>(&cpu.block_cache[(current->start >> 1) & 0xFFFF]));
  put({0x48, 0x89});
  emit_word_operand(2, w_block);  // mov [the current block], rdx
}

// ---- A block. ----

void Sh4Translator::translate(Sh4& cpu, Sh4::Block& block) {
  // A block that branches back to its own start keeps its registers in the
  // host across the trips: translated once to learn which registers it holds
  // at that branch, then again starting with them held, the branch going on
  // behind their loads at the start; again while they sit elsewhere at that
  // branch than at the start (a few times at most), since there they would
  // go through memory every trip.
  warm = false;
  self_exit_seen = false;
  const uint32_t at = size, pairs_at = site_pairs;
  translate_pass(cpu, block, RegCache{});
  for (int pass = 0; pass < 4 && self_exit_seen; pass++) {
    RegCache start{};
    std::memcpy(start.word, self_exit_cache.word, cache_count);
    bool any = false, same = warm;
    for (int h = 0; h < cache_count; h++) {
      any |= start.word[h] != 0xFF;
      same &= start.word[h] == start_words[h];
    }
    if (!any || same) break;
    size = at;
    site_pairs = pairs_at;
    warm = true;
    self_exit_seen = false;
    translate_pass(cpu, block, start);
  }
  warm = false;
}

void Sh4Translator::translate_pass(Sh4& cpu, Sh4::Block& block, const RegCache& start) {
  cpu.slow_paths.clear();
  tail_bytes = 0;
  current = &block;
  BranchExit exits[most_branch_exits];
  uint32_t exit_count = 0;
  const uint32_t count = block.op_count;
  const Sh4::Op* ops = block.ops;

  // The SZ each op runs with, as far as the block itself tells: FSCHG
  // toggles it. Code that depends on it tests it again when it runs.
  sz_at[0] = (cpu.reg.fpscr & fpscr_sz) != 0;
  for (uint32_t i = 0; i < count; i++) sz_at[i + 1] = sz_at[i] != (inline_id_of(ops[i].handler) == 122);

  // Stretches whose runs share their page lookups, each with runs' slots of
  // its own in the block.
  plan_trip(cpu, block);
  spans.clear();
  uint32_t slots = 0;
  for (uint32_t i = 0; i < count;) {
    Span s;
    if (plan_span(cpu, ops, count, i, s) && slots + s.run_count <= most_run_slots) {
      s.slot0 = slots;
      slots += s.run_count;
      spans.push_back(s);
      i = s.end;
    } else {
      i++;
    }
  }
  size_t next_span = 0;

  land();
  cache = RegCache{};
  caching = true;
  outside_set = false;
  block.host_offset = size;
  call_ops = ops;
  // The registers held from the start, loaded here; a trip back from the
  // block's end comes in behind the loads with them held already, and
  // maybe newer than their words: all count as dirty.
  cache = start;
  std::memcpy(start_words, start.word, cache_count);
  emit_reload(cache);
  for (int h = 0; h < cache_count; h++)
    if (cache.word[h] != 0xFF) cache.dirty |= uint8_t(1 << h);
  if (warm) {
    emit_forget_pages();  // an entry from elsewhere knows no page
    // Every trip starts on a 64-byte line of host code: the entry moves up by
    // the padding, which lies before it (never run) instead of in its way.
    const uint32_t entry_at = block.host_offset, length = size - entry_at;
    size = entry_at;
    const uint32_t pad = uint32_t((64 - (reinterpret_cast<uintptr_t>(code) + entry_at + length) % 64) % 64);
    std::memmove(code + entry_at + pad, code + entry_at, length);
    emit_nops(pad);
    block.host_offset = size;
    size += length;
  }
  warm_entry = size;
  land();

  bool ended = false;
  for (uint32_t i = 0; i < count && !ended; i++) {
    const Sh4::Op& op = ops[i];
    if (next_span < spans.size() && spans[next_span].first == i) {
      // The fast copy behind the runs' tests; the other copy comes later.
      Span& s = spans[next_span++];
      spans_written++;
      land();
      s.hole_count = 0;
      run_host_in[0] = run_host_in[1] = -1;
      if (s.kept_pages) {
        // The pages of the last trip, when its bytes stay on them; the
        // lookups behind the block.
        spans_keeping_pages++;
        s.missed_count = 0;
        for (uint32_t r = 0; r < s.run_count; r++) emit_kept_page_test(s.runs[r], s.slot0 + r, s.missed, s.missed_count);
        // (the first two last, so that rdx and rcx hold theirs)
        for (uint32_t r = s.run_count; r-- > 0;) emit_kept_host(s.runs[r], s.slot0 + r, host_reloaded(ops, s, r));
        for (uint32_t r = 0; r < s.run_count && r < 2; r++) run_host_in[(s.slot0 + r) & 1] = int8_t(s.slot0 + r);
        s.fast_start = size;
      } else {
        for (uint32_t r = 0; r < s.run_count; r++) emit_run_check(s.runs[r], s.slot0 + r, s);
      }
      s.start = cache;
      s.start_outside = outside_set;
      span = &s;
      for (uint32_t k = s.first; k < s.end; k++) {
        t_dead = t_dead_after(cpu, ops, count, k);
        emit_op(cpu, block, k, sz_at[k], true);
        t_dead = false;
        if (s.run_of[k] < 0 && !keeps_run_hosts(inline_id_of(ops[k].handler))) run_host_in[0] = run_host_in[1] = -1;
      }
      span = nullptr;
      s.fast_end = cache;
      s.fast_outside = outside_set;
      land();
      s.join = size;
      i = s.end - 1;
      continue;
    }
    if (op.flags & (cond_branch | cond_branch_slot)) {
      exits[exit_count++] = emit_branch(cpu, op, i);
      continue;
    }
    if (op.flags & jump_slot) {
      emit_jump(cpu, block, i);
      ended = true;
      break;
    }
    t_dead = t_dead_after(cpu, ops, count, i);
    emit_op(cpu, block, i, sz_at[i], true);
    t_dead = false;
  }

  if (!ended) {
    const uint32_t next = ops[count].imm;
    write_back(false);
    emit_store_imm(w_pc, next);
    emit_chain(cpu, true, next, 0, false);
  }

  // Branch exits, behind the main line.
  for (uint32_t e = 0; e < exit_count; e++) emit_branch_exit(cpu, block, exits[e]);

  // The spans' copies of plain accesses, which go back to the main line
  // with its registers.
  for (Span& s : spans) {
    if (s.join == 0) continue;  // behind the block's end
    cache = s.start;
    outside_set = s.start_outside;
    if (s.kept_pages) {
      // A page left or forgotten: the lookups, then on into the fast copy
      // with the runs' host addresses where it expects them.
      for (uint32_t k = 0; k < s.missed_count; k++) patch_rel32(code, size, s.missed[k]);
      land();
      for (uint32_t r = 0; r < s.run_count; r++) emit_run_check(s.runs[r], s.slot0 + r, s);
      for (uint32_t r = 0; r < s.run_count && r < 2; r++) emit_run_host_load(s.slot0 + r);
      put({0xE9});
      emit_rel32(s.fast_start);
    }
    for (uint32_t h = 0; h < s.hole_count; h++) patch_rel32(code, size, s.holes[h]);
    for (uint32_t k = s.first; k < s.end; k++) {
      land();
      safe_at[k] = size;
      std::memcpy(safe_words[k], cache.word, cache_count);
      t_dead = t_dead_after(cpu, ops, count, k);
      emit_op(cpu, block, k, sz_at[k], true);
      t_dead = false;
    }
    emit_write_back(cache);
    emit_reload(s.fast_end);
    if (s.fast_outside && !outside_set) {
      emit_set_outside();
    }
    put({0xE9});
    emit_rel32(s.join);
  }

  // Slow paths: the op's handler does the whole instruction, then back.
  caching = false;
  for (size_t k = 0; k < cpu.slow_paths.size(); k++) {
    if (cpu.slow_paths[k].guess_hole != ~0u) emit_guess_refill(cpu.slow_paths[k]);
    const SlowPath s = cpu.slow_paths[k];
    if (s.bail != ~0u) {
      // From the fast copy of a span to the same op in its other copy.
      for (uint32_t h = 0; h < s.source_count; h++) patch_rel32(code, size, s.sources[h]);
      if (s.marks_hole != ~0u) patch_rel32(code, size, s.marks_hole);
      land();
      RegCache before{}, other{};
      std::memcpy(before.word, s.start_words, cache_count);
      before.dirty = s.start_dirty;
      std::memcpy(other.word, safe_words[s.bail], cache_count);
      emit_write_back(before);
      emit_reload(other);
      put({0xE9});
      emit_rel32(safe_at[s.bail]);
      continue;
    }
    if (s.marks_hole != ~0u) {
      // A store onto bytes marked as code: marked_store forgets the marks
      // of a page that holds only old code, and the store goes on; else the
      // handler makes the code-write test. Everything the main line holds
      // is kept on the stack around the call (eight pushes keep rsp aligned).
      patch_rel32(code, size, s.marks_hole);
      land();
      put({0x50, 0x52, 0x56, 0x57, 0x41, 0x50, 0x41, 0x51, 0x41, 0x52, 0x41, 0x53});  // push rax .. r11
      put({0x48, 0x89, 0xDF});  // mov rdi, rbx
      // rsi = the marks themselves: their biased entry plus the page's address.
      if (s.marks_address == 0xFF) {
        put({0x48, 0x89, 0xC6});  // mov rsi, rax
      } else {
        const uint8_t b = s.marks_address;
        put({uint8_t(b >= 8 ? 0x4C : 0x48), 0x89, uint8_t(0xC6 | (b & 7) << 3)});  // mov rsi, the address register
      }
      put({0x48, 0x81, 0xE6, 0x00, 0xF0, 0xFF, 0xFF});  // and rsi, -4096
      put({0x48, 0x01, 0xCE});  // add rsi, rcx
      emit_call(&host_marked_store);
      put({0x48, 0x85, 0xC0});  // test rax, rax (the pops keep the flags)
      put({0x41, 0x5B, 0x41, 0x5A, 0x41, 0x59, 0x41, 0x58, 0x5F, 0x5E, 0x5A, 0x58});  // pop r11 .. rax
      cpu.slow_paths[k].sources[cpu.slow_paths[k].source_count++] = emit_jcc(0x85);
      put({0xE9});
      emit_rel32(s.marks_resume);
    }
    const SlowPath& all = cpu.slow_paths[k];
    for (uint32_t h = 0; h < all.source_count; h++) patch_rel32(code, size, all.sources[h]);
    land();
    // The handler sees the register block as the op began, and the main
    // line gets its registers back as they are at resume.
    RegCache before{}, after{};
    std::memcpy(before.word, s.start_words, cache_count);
    before.dirty = s.start_dirty;
    std::memcpy(after.word, s.resume_words, cache_count);
    emit_write_back(before);
    call_record = static_cast<const Sh4::Block*>(s.call_record);
    call_index = s.call_index;
    emit_noted_call(twin(cpu, ops[s.op]), s.op);
    call_record = nullptr;
    if (!(ops[s.op].flags & in_slot)) {
      put({0x48, 0x85, 0xC0});
      put({0x0F, 0x85});
      emit_rel32(exit_label);
    } else if (s.leave_to != ~0u) {
      put({0x80, 0xBB});  // cmp byte [rbx + leave_chain], 0
      emit_u32(offset_in(cpu, &cpu.leave_chain));
      put({0x00, 0x0F, 0x85});  // jne the exit's way out
      emit_rel32(s.leave_to);
    }
    emit_reload(after);
    if (s.reload != no_word) {
      put({0x8B});  // eax as the main line had it at resume
      emit_word_operand(0, s.reload);
    }
    put({0xE9});
    emit_rel32(s.resume);
  }
}

// ---- The CPU's side. ----

void Sh4::enable_host_code() {
  if (!translator) {
    translator.reset(new Sh4Translator(*this));
    if (translator->code) translator->emit_entry();
  }
  has_host_code = translator->code != nullptr;
  host_code = translator->code;
  drop_blocks();
}

void Sh4::translate_block(Block& block) { translator->translate(*this, block); }

}  // namespace vesk
