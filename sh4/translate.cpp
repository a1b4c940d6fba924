// The SH-4 translator's block driver. A block becomes one piece of host
// code: the load of its op array, the main line, the block's end, the exits
// of its conditional branches, the second copies of its stretches of shared
// page lookups and the slow paths of its inline ops. Inline code changes no
// CPU state before its last test, so a slow path can call the op's handler,
// which redoes the whole instruction, and come back behind it. Here too: the
// entry and the shared exit, handler calls, and the choice between an op's
// inline form and its handler.
#include "sh4/translate_internal.h"

#include <cstddef>
#include <cstring>

#include "common/services.h"

namespace vesk {

using namespace sh4;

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

void Sh4Translator::emit_alu_imm(uint32_t k, int32_t value) { HostCode::emit_alu_imm(group1[k], 0, value); }

void Sh4Translator::emit_shift_imm(uint32_t k, uint8_t count) { put({0xC1, shift_modrm[k], count}); }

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

// ---- Handler calls and the way out. ----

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

void Sh4Translator::emit_call_of(Sh4& cpu, const Sh4::Block& block, uint32_t i, bool test) {
  write_back(true);
  emit_noted_call(twin(cpu, block.ops[i]), i);
  if (!test) return;
  put({0x48, 0x85, 0xC0});  // test rax, rax
  put({0x0F, 0x85});        // jnz exit
  emit_rel32(exit_label);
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
      emit_span_fast_copy(cpu, block, s);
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

  // The spans' copies of plain accesses, then the slow paths.
  emit_span_copies(cpu, block);
  emit_slow_paths(cpu, ops);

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
