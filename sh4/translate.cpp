// The SH-4 translator's block driver. A block becomes one piece of host
// code: the load of its op array, the main line, the block's end, the exits
// of its conditional branches, the second copies of its stretches of shared
// page lookups and the slow paths of its inline ops. Inline code changes no
// CPU state before its last test, so a slow path can call the op's handler,
// which redoes the whole instruction, and come back behind it. Here too: the
// entry and the shared exit, handler calls, and the choice between an op's
// inline form and its handler.
#include "sh4/translate_internal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "common/services.h"

namespace vesk {

using namespace sh4;

void Sh4TranslatorDeleter::operator()(Sh4Translator* translator) const { delete translator; }

bool sh4_translate_wanted() { return env_flag("VESK_SH4_TRANSLATE", true); }

Sh4Translator::Sh4Translator(Sh4Core& cpu) : Sh4Translator(cpu, map_near_text(buffer_size), buffer_size) {}

Sh4Translator::Sh4Translator(Sh4Core& cpu, uint8_t* mapped, uint32_t length)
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
      trip_bias_offset(offset_in(cpu, &cpu.trip_bias)),
      trip_limits_offset(offset_in(cpu, &cpu.trip_limits)),
      use_fma(host_allows_sh4_fma()),
      use_bmi2(__builtin_cpu_supports("bmi2")),
      backoff_offset(offset_in(cpu, &cpu.backoff_wait)),
      countdown_offset(offset_in(cpu, &cpu.check_countdown)),
      head_offset(offset_in(cpu, &cpu.loop_snapshot[16])) {}

// ---- Encoders. ----

void Sh4Translator::emit_shift_word(Shift op, uint32_t w, uint8_t count) {
  emit_load(w);
  emit_shift(op, eax, count);
  emit_store(w);
}

uint32_t Sh4Translator::emit_test_jump(uint32_t w, uint32_t mask, Cond c) {
  emit_test(word_mem(w), mask);
  return emit_jcc(c);
}

// ---- Handler calls and the way out. ----

void Sh4Translator::emit_handler_call(Sh4Core::ReturningHandler handler, uint32_t op_index) {
  handler_calls++;
  emit_mov(rdi, rbx);
  const Sh4Core::Block* record = tail_call.record ? tail_call.record : call_record;
  const uint32_t index = tail_call.record ? tail_call.index_of(op_index) : call_index;
  if (record) {
    // An op of a block's tail run inline: that block's op, from its record.
    emit_movabs(rsi, reinterpret_cast<uintptr_t>(record));
    emit_mov(rsi, qword_ptr(rsi, int32_t(offsetof(Sh4Core::Block, ops))));
    if (index) emit_add(rsi, Imm32{16 * index});  // the op's offset
  } else {
    emit_movabs(rsi, reinterpret_cast<uintptr_t>(call_ops) + 16 * uint64_t(op_index));
  }
  emit_call(handler);
}

void Sh4Translator::emit_noted_call(Sh4Core::ReturningHandler handler, uint32_t op_index) {
  emit_handler_call(handler, op_index);
  emit_epoch_step();
  // C++ code may have changed the page tables.
  if (warm) emit_forget_pages();
}

void Sh4Translator::emit_call_of(Sh4Core& cpu, const Sh4Core::Block& block, uint32_t i, bool test) {
  write_back(true);
  emit_noted_call(twin(cpu, block.ops[i]), i);
  if (!test) return;
  emit_test(rax, rax);
  emit_j(Cond::nz, Label(exit_label));
}

void Sh4Translator::emit_dispatch_result() {
  emit_cmp(rax, 1);
  emit_j(Cond::e, Label(exit_label));
  emit_epoch_step();  // from C++ code
  emit_jmp(rax);
}

// ---- The entry and the exit. ----

void Sh4Translator::emit_entry() {
  emit_prologue();
  emit_movabs(rbp, reinterpret_cast<uintptr_t>(registers) + 128);  // register word 32
  emit_movabs(r13, reinterpret_cast<uintptr_t>(read_table));
  emit_movabs(r14, reinterpret_cast<uintptr_t>(write_table));
  emit_jmp(rsi);  // the block's code
  exit_label = size;
  emit_epilogue();
  entry = code;
  next_codes.clear();
  // Epoch slots from the start again: every slot holds an epoch older than
  // the next entry's (only C++ code gets here).
  site_pairs = 1;
}

// ---- Inline forms. ----

namespace {

// What a decode row's inline id stands for.
bool inline_id_has_code(InlineOp id, bool use_fma) {
  if (id == InlineOp::none || id == InlineOp::fschg || id == InlineOp::fipr || id == InlineOp::ftrv) return false;
  if (id == InlineOp::fmac) return use_fma;
  return id <= InlineOp::sts_fpul;
}

}  // namespace

bool Sh4Translator::stores_before_exits(const Sh4Core& cpu, const Sh4::Op* ops, uint32_t count) const {
  for (uint32_t i = 0; i < count; i++) {
    const Sh4::Op& op = ops[i];
    const InlineOp id = inline_op_of(op.handler);
    if (op.flags & (cond_branch | cond_branch_slot | jump_slot) || !has_inline_code(cpu, op)) return false;
    if (between(id, InlineOp::mov_l_rm_at_rn, InlineOp::movca_l)) return true;
    // Register ops and integer loads only before it.
    if (!between(id, InlineOp::mov_rm_rn, InlineOp::lds_l_pr)) return false;
  }
  return false;
}

bool Sh4Translator::has_inline_code(const Sh4Core& cpu, const Sh4::Op& op) const {
  const InlineOp id = inline_op_of(op.handler);
  if (between(id, InlineOp::bt, InlineOp::bsrf) && (op.flags & bad_slot)) return false;
  if (id == InlineOp::mov_l_at_disp_pc || id == InlineOp::mov_w_at_disp_pc) {
    const uint32_t size = id == InlineOp::mov_l_at_disp_pc ? 4 : 2;
    return cpu.read_pages[op.imm >> 12] && (op.imm & (size - 1)) == 0;
  }
  return inline_id_has_code(id, use_fma);
}

// Each inline form's emitter, by InlineOp. None for the branches (the
// block driver writes them), for FSCHG, FIPR and FTRV, and for none: a
// handler call.
const std::array<Sh4Translator::OpEmitter, inline_op_count> Sh4Translator::op_emitters = [] {
  std::array<OpEmitter, inline_op_count> t{};
#define FORM(name) t[size_t(InlineOp::name)] = &Sh4Translator::emit_##name;
  // Moves (translate_ops_move.cpp)
  FORM(mov_rm_rn) FORM(mov_imm) FORM(mova) FORM(movt) FORM(mov_l_at_rm) FORM(mov_w_at_rm) FORM(mov_b_at_rm)
  FORM(mov_l_at_disp_rm) FORM(mov_w_at_disp_rm) FORM(mov_b_at_disp_rm) FORM(mov_l_at_r0_rm) FORM(mov_w_at_r0_rm)
  FORM(mov_b_at_r0_rm) FORM(mov_l_at_rm_plus) FORM(mov_w_at_rm_plus) FORM(mov_b_at_rm_plus) FORM(mov_l_at_disp_gbr)
  FORM(mov_w_at_disp_gbr) FORM(mov_b_at_disp_gbr) FORM(mov_l_at_disp_pc) FORM(mov_w_at_disp_pc) FORM(lds_l_pr)
  FORM(mov_l_rm_at_rn) FORM(mov_w_rm_at_rn) FORM(mov_b_rm_at_rn) FORM(mov_l_rm_at_disp_rn) FORM(mov_w_r0_at_disp_rn)
  FORM(mov_b_r0_at_disp_rn) FORM(mov_l_rm_at_r0_rn) FORM(mov_w_rm_at_r0_rn) FORM(mov_b_rm_at_r0_rn)
  FORM(mov_l_rm_at_minus_rn) FORM(mov_w_rm_at_minus_rn) FORM(mov_b_rm_at_minus_rn) FORM(mov_l_r0_at_disp_gbr)
  FORM(mov_w_r0_at_disp_gbr) FORM(mov_b_r0_at_disp_gbr) FORM(sts_l_pr) FORM(movca_l)
  // Integer (translate_ops_integer.cpp)
  FORM(add) FORM(add_imm) FORM(sub) FORM(neg) FORM(and_rm_rn) FORM(and_imm) FORM(or_rm_rn) FORM(or_imm)
  FORM(xor_rm_rn) FORM(xor_imm) FORM(not_rm_rn) FORM(tst) FORM(tst_imm) FORM(cmp_eq) FORM(cmp_eq_imm) FORM(cmp_hs)
  FORM(cmp_ge) FORM(cmp_hi) FORM(cmp_gt) FORM(cmp_pz) FORM(cmp_pl) FORM(exts_b) FORM(exts_w) FORM(extu_b)
  FORM(extu_w) FORM(dt) FORM(swap_b) FORM(swap_w) FORM(xtrct) FORM(addc) FORM(subc) FORM(negc) FORM(mul_l)
  FORM(muls_w) FORM(mulu_w) FORM(dmuls_l) FORM(dmulu_l)
  // Shifts (translate_ops_shift.cpp)
  FORM(shll) FORM(shlr) FORM(shar) FORM(shll2) FORM(shll8) FORM(shll16) FORM(shlr2) FORM(shlr8) FORM(shlr16)
  FORM(rotl) FORM(rotr) FORM(rotcl) FORM(rotcr) FORM(shad) FORM(shld)
  // System (translate_ops_system.cpp)
  FORM(clrt) FORM(sett) FORM(nop) FORM(lds_mach) FORM(lds_macl) FORM(lds_pr) FORM(ldc_gbr) FORM(sts_mach)
  FORM(sts_macl) FORM(sts_pr) FORM(stc_gbr) FORM(clrmac)
  // Floating point (translate_ops_float.cpp)
  FORM(fmov_frm_frn) FORM(fmov_s_at_rm) FORM(fmov_s_frm_at_rn) FORM(fmov_s_at_r0_rm) FORM(fmov_s_frm_at_r0_rn)
  FORM(fmov_s_at_rm_plus) FORM(fmov_s_frm_at_minus_rn) FORM(fsts) FORM(flds) FORM(float_fpul) FORM(ftrc) FORM(fneg)
  FORM(fabs) FORM(fldi0) FORM(fldi1) FORM(fadd) FORM(fsub) FORM(fmul) FORM(fcmp_gt) FORM(fmac) FORM(lds_fpul)
  FORM(sts_fpul)
#undef FORM
  return t;
}();

bool Sh4Translator::keeps_t(InlineOp id) {
  // Moves, arithmetic and logic without T, the fixed shifts that leave T,
  // the multiplies, the moves of MACH, MACL, PR and GBR, loads and stores.
  using enum InlineOp;
  return between(id, mov_rm_rn, not_rm_rn) || between(id, exts_b, extu_w) || between(id, shll2, shlr16) ||
         between(id, nop, clrmac) || between(id, swap_b, xtrct) || between(id, mul_l, dmulu_l) ||
         between(id, shad, movca_l);
}

void Sh4Translator::emit_op(Sh4Core& cpu, const Sh4Core::Block& block, uint32_t i, bool sz, bool test) {
  const Sh4::Op& op = block.ops[i];
  const InlineOp id = inline_op_of(op.handler);
  // T as CLRT or SETT left it stays known across the ops that keep it (the
  // carry ops read it, CLRT and SETT set it again).
  const bool known_t_kept = keeps_t(id) || id == InlineOp::clrt || id == InlineOp::sett;
  const OpEmitter emit = op_emitters[size_t(id)];
  if (!has_inline_code(cpu, op) || !emit) {
    t_known = -1;
    return emit_call_of(cpu, block, i, test);
  }
  // An op whose only result is T does nothing when that T goes unseen.
  if (t_dead && (between(id, InlineOp::tst, InlineOp::cmp_pl) || id == InlineOp::clrt || id == InlineOp::sett)) {
    t_known = -1;
    return;
  }
  // Register and immediate moves keep the flags T was just set from; they,
  // the arithmetic and logic on held registers, DT and the PC-relative loads
  // into them keep eax (but for the words they write) and edx, and STS MACL
  // edx too.
  using enum InlineOp;
  const bool moves = id == mov_rm_rn || id == mov_imm;
  const bool on_held = caching && (moves || id == add || id == add_imm || id == sub || between(id, and_rm_rn, xor_imm) ||
                                   id == mov_l_at_disp_pc || id == mov_w_at_disp_pc || id == dt);
  const uint32_t written = between(id, and_rm_rn, xor_imm) && id != and_rm_rn && id != or_rm_rn && id != xor_rm_rn
                               ? uint32_t(w_r0)
                               : op.n;
  // So do the shifts, rotates, ADDC, SUBC, CLRT and SETT on held registers
  // (eax but for T, which they write), and STS MACH from edx, so that a
  // product's MACL comes to its STS through them from eax.
  uint32_t by;
  const bool on_held_t = caching && (between(id, shll, shlr16) || between(id, rotl, rotcr) || id == addc ||
                                     id == subc || id == clrt || id == sett ||
                                     ((id == shld || id == shad) && op.n != op.m && known_value(i, op.m, by)));
  const bool mach_read = caching && id == sts_mach && mach_at == size;
  const bool keeps_t_flags = t_flags_at == size && moves;
  const bool keeps_eax = eax_at == size &&
                         ((on_held && eax_word != written && !(id == dt && eax_word == w_t)) ||
                          (on_held_t && eax_word != op.n && eax_word != w_t) || (mach_read && eax_word != op.n));
  const bool keeps_mach = mach_at == size && (on_held || on_held_t || id == sts_macl);
  use_ops = block.ops;
  use_at = i;
  use_count = block.op_count;
  use_clock = cache.clock;
  (this->*emit)({cpu, op, i, sz});
  use_ops = nullptr;
  if (!known_t_kept) t_known = -1;
  if (keeps_t_flags) t_flags_at = size;
  if (keeps_eax) eax_at = size;
  if (keeps_mach) mach_at = size;
}

bool Sh4Translator::t_dead_after(const Sh4Core& cpu, const Sh4::Op* ops, uint32_t count, uint32_t i) const {
  // Only plain register ops up to the next writer of T, none that reads T,
  // calls a handler, may leave the block or branches.
  for (uint32_t j = i + 1; j < count; j++) {
    const Sh4::Op& op = ops[j];
    const InlineOp id = inline_op_of(op.handler);
    if (op.flags & (cond_branch | cond_branch_slot | jump_slot)) return false;
    if (id == InlineOp::none || id > InlineOp::shld || !has_inline_code(cpu, op)) return false;
    if (id == InlineOp::movt || between(id, InlineOp::addc, InlineOp::negc) || id == InlineOp::rotcl ||
        id == InlineOp::rotcr)
      return false;
    if (between(id, InlineOp::tst, InlineOp::cmp_pl) || between(id, InlineOp::shll, InlineOp::shar) ||
        between(id, InlineOp::dt, InlineOp::sett) || id == InlineOp::rotl || id == InlineOp::rotr)
      return true;
  }
  return false;
}

// ---- A block. ----

void Sh4Translator::translate(Sh4Core& cpu, Sh4Core::Block& block) {
  // A block that branches back to its own start keeps its registers in the
  // host across the trips: translated once to learn which registers it holds
  // at that branch, then again starting with them held, the branch going on
  // behind their loads at the start; again while they sit elsewhere at that
  // branch than at the start (a few times at most), since there they would
  // go through memory every trip.
  warm = false;
  self_exit_seen = false;
  const uint32_t at = size, pairs_at = site_pairs;
  const size_t codes_at = next_codes.size();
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
    next_codes.resize(codes_at);
    warm = true;
    self_exit_seen = false;
    translate_pass(cpu, block, start);
  }
  // Once more with cycles_left and the loop counter held in two caching
  // registers the trips leave free, when there are two and no tail or next
  // block's copy (whose steps count in memory) goes back to the start.
  if (warm && self_exit_seen && !tail_back_written && __builtin_popcount(regs_touched) <= cache_count - 2) {
    RegCache start{};
    std::memcpy(start.word, start_words, cache_count);
    int free_regs[2], found = 0;
    for (int h = cache_count; h-- > 0 && found < 2;)
      if (!(regs_touched & (1 << h)) && start.word[h] == 0xFF) free_regs[found++] = h;
    if (found == 2) {
      start.word[free_regs[0]] = uint8_t(w_cycles_left);
      start.word[free_regs[1]] = uint8_t(w_loop_counter);
      size = at;
      site_pairs = pairs_at;
      self_exit_seen = false;
      translate_pass(cpu, block, start);
      counters_held++;
    }
  }
  warm = false;
}

void Sh4Translator::translate_pass(Sh4Core& cpu, Sh4Core::Block& block, const RegCache& start) {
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
  for (uint32_t i = 0; i < count; i++) sz_at[i + 1] = sz_at[i] != (inline_op_of(ops[i].handler) == InlineOp::fschg);

  // A copy of the next block run inline makes trips this block's ops alone
  // do not tell.
  const bool next_planned = ops[count].handler == &exit_fall_through<Chained> && plan_next_block(cpu, block);
  plan_trip(cpu, block);
  if (next_planned) std::fill_n(trip_known, run_words, false);
  // Stretches whose runs share their page lookups, each with runs' slots of
  // its own in the block.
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
  plan_trip_sites(cpu, block);
  plan_stepped_sites(cpu, block);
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
  cache.trip = warm;
  regs_touched = 0;
  tail_back_written = false;
  for (int h = 0; h < cache_count; h++)
    if (start.word[h] != 0xFF && !is_counter(start.word[h])) regs_touched |= uint8_t(1 << h);
  emit_reload(cache);
  for (int h = 0; h < cache_count; h++)
    if (cache.word[h] != 0xFF) cache.dirty |= uint8_t(1 << h);
  if (warm) {
    emit_forget_pages(false);  // an entry from elsewhere knows no page
    emit_trip_entry_pages();
    // A loop whose first store comes before any way out but the accesses'
    // slow paths (which set outside_access themselves) sets the flag on the
    // way in instead: every trip sets it, and only the run loop clears it.
    // A store to another line every trip cost a halfword loop 5 %.
    if (stores_before_exits(cpu, ops, count)) {
      emit_set_outside();
      outside_set = true;
    }
    // Every trip starts on a 64-byte line of host code: the entry moves up by
    // the padding, which lies before it (never run) instead of in its way.
    const uint32_t entry_at = block.host_offset, length = size - entry_at;
    size = entry_at;
    const uint32_t pad = uint32_t((64 - (reinterpret_cast<uintptr_t>(code) + entry_at + length) % 64) % 64);
    std::memmove(code + entry_at + pad, code + entry_at, length);
    entry_pad = pad;
    emit_nops(pad);
    block.host_offset = size;
    size += length;
  }
  warm_entry = size;
  land();

  // The main line's last branch back to the start ends the trips there
  // (count: the block's jump goes back).
  uint32_t last_back = 0;
  for (uint32_t i = 0; i < count; i++) {
    const Sh4::Op& op = ops[i];
    const InlineOp id = inline_op_of(op.handler);
    if ((op.flags & (cond_branch | cond_branch_slot)) && op.imm == block.start) last_back = i;
    if ((op.flags & jump_slot) && op.imm == block.start && (id == InlineOp::bra || id == InlineOp::bsr)) last_back = count;
  }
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
      t_known = -1;  // the exits behind the main line see their own T
      const InlineOp id = inline_op_of(op.handler);
      const bool is_inline = between(id, InlineOp::bt, InlineOp::bf_s) && !(op.flags & bad_slot);
      const bool in_line = is_inline && warm && !in_tail && op.imm == block.start && !own_tail(cpu, block, i);
      const BranchExit x = in_line ? emit_branch(cpu, op, i) : emit_branch_setting_t(cpu, op, i);
      if (in_line)
        emit_loop_step_in_line(cpu, block, x);
      else
        exits[exit_count++] = x;
      t_known = -1;
      if (i == last_back) drop_counters();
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

  t_known = -1;
  if (!ended && next_planned) drop_counters();  // the next block's copy steps in memory
  if (!ended && !(next_planned && emit_next_block(cpu, block, exit_count == 0 && spans.empty()))) {
    const uint32_t after = ops[count].imm;
    write_back(false);
    emit_store_imm(w_pc, after);
    emit_chain(cpu, true, after, 0, false);
  }

  // Branch exits, behind the main line.
  for (uint32_t e = 0; e < exit_count; e++) emit_branch_exit(cpu, block, exits[e]);

  // The spans' copies of plain accesses, then the slow paths.
  emit_span_copies(cpu, block);
  emit_slow_paths(cpu, ops);
  patch_entry_compares(entry_pad, block.host_offset);

}

// ---- The CPU's side. ----

void Sh4Core::enable_host_code() {
  if (!translator) {
    translator.reset(new Sh4Translator(*this));
    if (translator->code) translator->emit_entry();
  }
  has_host_code = translator->code != nullptr;
  host_code = translator->code;
  drop_blocks();
}

void Sh4Core::translate_block(Block& block) { translator->translate(*this, block); }

// What the boards' statistics read of the CPU's translator.
uint32_t Sh4Core::host_code_bytes() const { return has_host_code ? translator->size : 0; }
uint64_t Sh4Core::host_far_calls() const { return has_host_code ? translator->far_calls : 0; }

}  // namespace vesk
