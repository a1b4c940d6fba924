// The SH-4 translator's memory accesses: page lookups through the biased
// tables with a guess per site, the code marks a store tests, the slow-path
// records of inline ops, and the runs: loads or stores off one base register
// whose bytes share one page lookup, written twice (a fast copy and a copy of
// plain accesses behind the block).
#include "sh4/translate_internal.h"

#include <algorithm>
#include <cstring>

#include "sh4/loops.h"

namespace vesk {

using namespace sh4;

namespace {

uint64_t host_marked_store(Sh4Core& cpu, uint8_t* marks) { return cpu.marked_store(marks); }

}  // namespace

// ---- Slow-path records. ----

Sh4Translator::SlowPath Sh4Translator::open_slow_path() const {
  SlowPath slow{};
  if (caching) {
    std::memcpy(slow.start_words, cache.word, cache_count);
    slow.start_dirty = cache.dirty;
  }
  return slow;
}

void Sh4Translator::add_slow_path(Sh4Core& cpu, SlowPath& slow, uint32_t op_index) {
  slow.op = op_index;
  if (tail_call.record) {
    slow.call_record = tail_call.record;
    slow.call_index = tail_call.index_of(op_index);
  }
  if (next) slow.call_ops = next->ops;
  slow.resume = size;
  if (span) slow.bail = op_index;
  t_flags_at = ~0u;  // the slow path comes back here with flags of its own
  mach_at = ~0u;
  slow.reload = eax_at == size ? eax_word : no_word;
  if (caching) std::memcpy(slow.resume_words, cache.word, cache_count);
  cpu.slow_paths.push_back(slow);
}

void Sh4Translator::emit_sz_test(SlowPath& slow, bool sz) {
  // The inline form was made for one SZ; the other goes to the handler.
  slow.sources[slow.source_count++] = emit_test_jump(w_fpscr, fpscr_sz, sz ? Cond::e : Cond::ne);
}

// ---- Page lookups. ----

void Sh4Translator::emit_page_lookup(Reg64 table, uint32_t size, SlowPath& slow, bool unmarked) {
  emit_based_lookup(table, size, eax, slow, unmarked);
}

void Sh4Translator::emit_page_index(Reg32 b, uint32_t size) {
  // ecx = the page of the address in host register b; for two and four
  // bytes with the misaligned low bits above it (the page rotated down,
  // the low bits kept), whose biased entries are null.
  if (size == 2 || size == 4) {
    if (use_bmi2) {
      emit_rorx(ecx, b, 12);
    } else {
      emit_mov(ecx, b);
      emit_ror(ecx, 12);
    }
    emit_and(ecx, int32_t(Sh4::page_count * size - 1));  // the page and the low bits
    return;
  }
  emit_mov(ecx, b);
  emit_shr(ecx, 12);
}

Mem Sh4Translator::biased_entry(Reg64 table) { return qword_ptr(table, rcx, 8, int32_t(Sh4::page_count * 8)); }

Mem Sh4Translator::unmarked_entry() {
  return qword_ptr(r14, rcx, 8, int32_t((2 * Sh4::page_count + Sh4Core::bias_entries) * 8));
}

void Sh4Translator::emit_biased_entry(Reg64 table) { emit_mov(rdx, biased_entry(table)); }

void Sh4Translator::emit_biased_marks() {
  emit_mov(rcx, qword_ptr(r14, rcx, 8, int32_t((Sh4::page_count + Sh4Core::bias_entries) * 8)));
}

void Sh4Translator::emit_address(uint32_t base, uint32_t index, int32_t disp) {
  const int h = index == no_word && disp ? cached_reg(base) : -1;
  if (h >= 0) return emit_lea(eax, mem(as64(cache_regs[h]), disp));
  emit_load(base);
  if (index != no_word) emit_add(eax, word_operand(index));
  if (disp) emit_add(eax, disp);
}

void Sh4Translator::emit_step(uint32_t base, int32_t step) {
  if (caching && held_word(base)) {
    emit_add(held_reg(base, true), step);
    return;
  }
  emit_load(base);
  emit_add(eax, step);
  emit_store(base);
}

void Sh4Translator::emit_based_lookup(Reg64 table, uint32_t bytes, Reg32 b, SlowPath& slow, bool unmarked) {
  // The guess first: nothing it loads waits for the address.
  slow.guess_table = number(table);
  slow.guess_slot = page_guesses_offset + 8 * (Sh4Core::page_guess_count * (table == r13 ? 0 : 1) + next_guess);
  next_guess = (next_guess + 1) % Sh4Core::page_guess_count;
  if (trip_now >= 0) return emit_trip_lookup(bytes, b, slow, unmarked);
  emit_mov(rdx, qword_ptr(rbx, int32_t(slow.guess_slot)));
  emit_page_index(b, bytes);
  emit_cmp(rdx, unmarked ? unmarked_entry() : biased_entry(table));
  slow.guess_hole = emit_jcc(Cond::ne);  // another page, no entry, or misaligned (or marks)
  if (unmarked) slow.marks_in_refill = uint8_t(bytes);
  slow.guess_resume = size;
  if (bytes == 8) {
    emit_test(as8(b), 7);
    slow.sources[slow.source_count++] = emit_jcc(Cond::ne);  // misaligned
  }
}

void Sh4Translator::emit_guess_refill(SlowPath& slow) {
  patch_rel32(code, size, slow.guess_hole);
  land();
  emit_biased_entry(Reg64(slow.guess_table));
  emit_test(rdx, rdx);
  slow.sources[slow.source_count++] = emit_jcc(Cond::e);  // no entry, or misaligned
  if (slow.marks_in_refill) {
    // A store whose main line found no entry of a page without marks: the
    // marks test here (the guess may stay, as it never matches the null
    // entry of a page with marks).
    emit_biased_marks();
    emit_cmp(sized(mem(rcx, slow.marks_address == 0xFF ? rax : Reg64(slow.marks_address)),
                   Width(slow.marks_in_refill)), 0);
    slow.marks_hole = emit_jcc(Cond::ne);
  }
  emit_mov(qword_ptr(rbx, int32_t(slow.guess_slot)), rdx);
  emit_jmp(Label(slow.guess_resume));
}

// ---- Pages kept from trip to trip. ----

int Sh4Translator::trip_site_of(uint32_t i, const Access& a) const {
  if (!warm || !caching || in_tail || span || i >= most_ops || a.index != no_word || a.pre_decrement || a.sz_test ||
      a.size > 4)
    return -1;
  return trip_site[i];
}

void Sh4Translator::emit_trip_lookup(uint32_t bytes, Reg32 b, SlowPath& slow, bool unmarked) {
  // rdx = the page kept, while the address is below the limit (an address
  // that only rises from one on the page stays on it until then).
  const uint32_t k = uint32_t(trip_now);
  trip_now = -1;
  trip_sites_written++;
  if (trip_sites[k].leader >= 0) followers_written++;
  else if (trip_sites[k].stepped) stepped_sites_written++;
  if (!bias_inline) emit_mov(rdx, qword_ptr(rbx, int32_t(trip_bias_offset + 8 * k)));
  else if (site_imm_at[k] == ~0u) site_imm_at[k] = emit_movabs(rdx, 0);
  else emit_mov(rdx, qword_ptr(mem_at(site_imm_at[k])));  // a second copy reads the first one's
  emit_cmp(b, dword_ptr(rbx, int32_t(trip_limits_offset + 4 * k)));
  slow.trip_hole = emit_jcc(Cond::ae);
  slow.trip_site = uint8_t(k);
  slow.trip_address = uint8_t(number(b));
  slow.trip_size = uint8_t(bytes);
  if (unmarked) slow.marks_in_refill = uint8_t(bytes);
  slow.guess_resume = size;
}

void Sh4Translator::emit_trip_recheck(SlowPath& slow) {
  // Past the limit: the page forgotten, then looked up by the guess as any
  // access; a right guess is kept (a store's, on a page without marks) with
  // the limit from its address, where the last byte of the page would go
  // past it. A wrong guess refills and goes on without keeping a page.
  if (trip_sites[slow.trip_site].leader >= 0) return emit_follower_lookup(slow);
  patch_rel32(code, size, slow.trip_hole);
  land();
  const Reg32 b = as32(Reg64(slow.trip_address));
  const uint32_t bytes = slow.trip_size;
  const Mem limit = dword_ptr(rbx, int32_t(trip_limits_offset + 4 * slow.trip_site));
  emit_mov(limit, uint64_t(0));
  emit_followers_kept(slow.trip_site, b, false);
  emit_mov(rdx, qword_ptr(rbx, int32_t(slow.guess_slot)));
  emit_page_index(b, bytes);
  emit_cmp(rdx, slow.marks_in_refill ? unmarked_entry() : biased_entry(Reg64(slow.guess_table)));
  slow.guess_hole = emit_jcc(Cond::ne);
  emit_mov(ecx, b);
  emit_or(ecx, 0xFFF);
  emit_cmp(ecx, -1);
  emit_j(Cond::e, Label(slow.guess_resume));  // the last page: the address would wrap round
  if (bytes > 1) emit_sub(ecx, int32_t(bytes - 1));
  emit_mov(limit, ecx);
  emit_kept_bias(slow.trip_site, rdx);
  emit_followers_kept(slow.trip_site, b, true);
  emit_jmp(Label(slow.guess_resume));
}

// ---- Loads and stores. ----

namespace {

// A register's low `size` bytes.
Operand sized_reg(Reg32 r, uint32_t size) {
  switch (size) {
    case 1: return as8(r);
    case 2: return as16(r);
    case 4: return r;
    default: return as64(r);
  }
}

}  // namespace

void Sh4Translator::emit_load_value(Reg32 to, const Mem& from, uint32_t size) {
  switch (size) {
    case 1: emit_movsx(to, byte_ptr(from)); break;
    case 2: emit_movsx(to, word_ptr(from)); break;
    default: emit_mov(to, from); break;
  }
}

void Sh4Translator::emit_based_load(Sh4Core& cpu, uint32_t i, const Access& a, Reg32 b, SlowPath& slow) {
  emit_based_lookup(r13, a.size, b, slow);
  // The loaded value into the register that holds the destination, or eax.
  const bool held = held_word(a.value);
  const Reg32 r = held ? cache_regs[allocate_reg(a.value)] : eax;
  emit_load_value(r, mem(rdx, as64(b)), a.size);
  if (held) {
    cache.dirty |= uint8_t(1 << cached_reg(a.value));
    land();
  } else {
    emit_store(a.value);
  }
  if (a.post_increment && a.base != a.value) emit_step(a.base, int32_t(a.size));
  add_slow_path(cpu, slow, i);
}

void Sh4Translator::emit_load_path(Sh4Core& cpu, uint32_t i, const Access& a) {
  if (span && span->run_of[i] >= 0) return emit_run_load(i, a);
  trip_now = trip_site_of(i, a);
  SlowPath slow = open_slow_path();
  if (a.sz_test) emit_sz_test(slow, a.sz);
  if (a.index == w_r0 && emit_scaled_load(cpu, i, a, slow)) return;
  // @Rm and @Rm+ off a held register: the register itself indexes the page.
  const int based = a.index == no_word && !a.disp && a.size != 8 && caching ? cached_reg(a.base) : -1;
  if (based >= 0) return emit_based_load(cpu, i, a, cache_regs[based], slow);
  emit_address(a.base, a.index, a.disp);
  emit_page_lookup(r13, a.size, slow);
  if (a.size != 8 && caching && held_word(a.value)) {
    // Straight into the register that holds the destination (an evicted
    // one is written back first, which leaves rdx and rax alone).
    const int h = allocate_reg(a.value);
    emit_load_value(cache_regs[h], mem(rdx, rax), a.size);
    cache.dirty |= uint8_t(1 << h);
    land();  // eax holds the address, no word
    if (a.post_increment && a.base != a.value) emit_step(a.base, int32_t(a.size));
    return add_slow_path(cpu, slow, i);
  }
  if (a.size == 8) {
    emit_mov(rax, mem(rdx, rax));
    emit_mov(qword_ptr(word_mem(a.value)), rax);
  } else {
    emit_load_value(eax, mem(rdx, rax), a.size);
    emit_store(a.value);
  }
  // @Rm+ into Rm itself keeps the loaded value.
  if (a.post_increment && a.base != a.value) emit_step(a.base, int32_t(a.size));
  add_slow_path(cpu, slow, i);
}

bool Sh4Translator::r0_dead_after(const Sh4::Op* ops, uint32_t count, uint32_t i) const {
  // Nothing up to the block's end reads R0 before writing it (its exits
  // see it shifted all the same).
  for (uint32_t j = i + 1; j < count; j++) {
    Sh4Core::LoopStep step{};
    if (!loop_op_info(ops[j], step) || (step.reads_mask & 1)) return false;
    if (step.writes_mask & 1) return true;
  }
  return true;
}

bool Sh4Translator::emit_scaled_load(Sh4Core& cpu, uint32_t i, const Access& a, SlowPath& slow) {
  // The shift of R0 written just before, by the op before this one, both
  // on the main line of the block (no landing between them).
  const Sh4Core::Block* in = next ? next : current;  // the next block's copy: its own ops
  if (index_shift_end != size || !caching || span || !in || i == 0 || index_shift_op + 1 != i ||
      i >= in->op_count || a.base == w_r0 || a.size == 8 || a.post_increment)
    return false;
  const Sh4::Op* ops = in->ops;
  if (ops[i].flags || ops[i - 1].flags) return false;
  if (a.value != w_r0 && !r0_dead_after(ops, in->op_count, i)) return false;
  const int x_at = cached_reg(w_r0);
  if (x_at < 0) return false;
  size = index_shift_at;  // R0's register holds it unshifted from here to the shift behind the load
  land();
  index_shifts_folded++;
  constexpr uint8_t count = 2;
  // The table's base held too (a loop's from trip to trip); R0, used last,
  // is not the register given up for it.
  const int b_at = loaded_reg(a.base);
  std::memcpy(slow.start_words, cache.word, cache_count);  // as the slow path finds them
  slow.start_dirty = cache.dirty;
  const Reg64 x = as64(cache_regs[x_at]), b = as64(cache_regs[b_at]);
  // The destination's register first (any register given up is neither).
  const bool held = held_word(a.value);
  const int r_at = held ? allocate_reg(a.value) : -1;
  // eax = the address, the sum in 64 bits tested not to have passed 4 GiB
  // (where host and SH-4 addresses part); off the chain of x.
  emit_lea(rax, mem(b, x, 1 << count, 0));
  emit_mov(ecx, eax);
  emit_cmp(rcx, rax);
  slow.sources[slow.source_count++] = emit_jcc(Cond::ne);
  emit_page_lookup(r13, a.size, slow);
  emit_add(rdx, b);
  const Mem datum = mem(rdx, x, 1 << count, 0);
  if (held) {
    emit_load_value(cache_regs[r_at], datum, a.size);
    cache.dirty |= uint8_t(1 << r_at);
  } else {
    emit_load_value(eax, datum, a.size);
    emit_store(a.value);
  }
  if (a.value != w_r0) emit_shl(as32(x), count);
  land();
  slow.r0_shift = count;
  add_slow_path(cpu, slow, i);
  return true;
}

void Sh4Translator::emit_based_store(Sh4Core& cpu, uint32_t i, const Access& a, Reg32 b, SlowPath& slow) {
  // Bytes marked as code: as any store, tested where the guess fails.
  emit_based_lookup(r14, a.size, b, slow, true);
  slow.marks_resume = size;
  slow.marks_address = number(b);
  if (!outside_set) emit_set_outside();
  // mov [rdx + b], the value's register (taken for it: a loop's value
  // stays in it from trip to trip)
  const int held = loaded_reg(a.value);
  Reg32 r = ecx;
  if (held >= 0) r = cache_regs[held];
  else emit_mov(ecx, word_mem(a.value));
  emit_mov(mem(rdx, as64(b)), sized_reg(r, a.size));
  add_slow_path(cpu, slow, i);
  outside_set = true;
}

void Sh4Translator::emit_store_path(Sh4Core& cpu, uint32_t i, const Access& a) {
  if (span && span->run_of[i] >= 0) return emit_run_store(i, a);
  trip_now = trip_site_of(i, a);
  SlowPath slow = open_slow_path();
  if (a.sz_test) emit_sz_test(slow, a.sz);
  // @Rn off a held register: the register itself indexes the page.
  const int based = a.index == no_word && !a.disp && !a.pre_decrement && a.size != 8 && caching ? cached_reg(a.base) : -1;
  if (based >= 0) return emit_based_store(cpu, i, a, cache_regs[based], slow);
  emit_address(a.base, a.index, a.pre_decrement ? -int32_t(a.size) : a.disp);
  emit_page_lookup(r14, a.size, slow, a.size != 8);
  // A store onto bytes marked as code leaves the main line (only a page
  // stamped with this generation makes the code-write test, in the
  // handler). A page without code has the marks of none; any other makes
  // its test where the guess fails, but for eight bytes.
  if (a.size == 8) {
    emit_biased_marks();
    emit_cmp(sized(mem(rcx, rax), Width(a.size)), 0);
    slow.marks_hole = emit_jcc(Cond::ne);
  }
  slow.marks_resume = size;
  if (!outside_set) {
    emit_set_outside();
  }
  // The value is read before any register changes (MOV.L R1,@-R1 stores the old R1).
  const int held = a.size == 8 ? -1 : loaded_reg(a.value);
  if (held >= 0) {
    // Straight from its host register (its low byte by REX, so that esi
    // and edi give sil and dil).
    emit_mov(mem(rdx, rax), sized_reg(cache_regs[held], a.size));
  } else if (a.size == 8) {
    emit_mov(rcx, qword_ptr(word_mem(a.value)));
    emit_mov(mem(rdx, rax), rcx);
  } else {
    emit_mov(ecx, word_operand(a.value));
    emit_mov(mem(rdx, rax), sized_reg(ecx, a.size));
  }
  if (a.pre_decrement) emit_step(a.base, -int32_t(a.size));
  add_slow_path(cpu, slow, i);
  // Either way the store has set outside_access, and only the run loop clears it.
  outside_set = true;
}

// ---- Runs: accesses off one base register sharing one page lookup. ----

// The register words (R0-R15 as bits 0-15, GBR as bit 18) an op of a span
// may write; ~0 for an op no span takes (branches, handler calls, anything
// not in this list).
uint32_t sh4::span_writes(const Sh4::Op& op, InlineOp id) {
  using enum InlineOp;
  const uint32_t n = 1u << op.n, m = 1u << op.m;
  if (id == mova || id == and_imm || id == or_imm || id == xor_imm || id == mov_w_at_disp_rm ||
      id == mov_b_at_disp_rm || between(id, mov_l_at_disp_gbr, mov_b_at_disp_gbr))
    return 1;
  if (id == ldc_gbr) return 1u << w_gbr;
  if (between(id, tst, cmp_pl) || between(id, clrt, lds_pr) || between(id, mul_l, dmulu_l) ||
      between(id, mov_l_rm_at_rn, mov_b_rm_at_r0_rn) || between(id, mov_l_r0_at_disp_gbr, mov_b_r0_at_disp_gbr) ||
      id == movca_l || id == clrmac || between(id, fmov_frm_frn, fmov_s_frm_at_r0_rn) || between(id, fsts, fmac) ||
      id == lds_fpul)
    return 0;
  if (between(id, mov_l_at_rm_plus, mov_b_at_rm_plus)) return n | m;
  if (id == fmov_s_at_rm_plus) return m;
  if ((between(id, mov_rm_rn, dt) && id != mova) || (between(id, sts_mach, negc) && id != clrmac) ||
      between(id, rotl, mov_l_at_disp_rm) || between(id, mov_l_at_r0_rm, mov_b_at_r0_rm) ||
      between(id, mov_l_at_disp_pc, lds_l_pr) || between(id, mov_l_rm_at_minus_rn, mov_b_rm_at_minus_rn) ||
      id == sts_l_pr || id == fmov_s_frm_at_minus_rn || id == sts_fpul)
    return n;
  return ~0u;
}

namespace {

// A load or store a run may take: size, base and value words, displacement
// and the base's step (+size for @Rm+, -size for @-Rn).
struct RunAccess {
  uint32_t size, base, value;
  int32_t disp, step;
  bool store;
};

bool run_access_of(const Sh4::Op& op, InlineOp id, RunAccess& a) {
  using enum InlineOp;
  const uint32_t n = op.n, m = op.m;
  const int32_t imm = int32_t(op.imm);
  auto set = [&](uint32_t size, uint32_t base, uint32_t value, int32_t disp, int32_t step, bool store) {
    a = {size, base, value, disp, step, store};
    return true;
  };
  switch (id) {
    case mov_l_at_rm: return set(4, m, n, 0, 0, false);
    case mov_w_at_rm: return set(2, m, n, 0, 0, false);
    case mov_b_at_rm: return set(1, m, n, 0, 0, false);
    case mov_l_at_disp_rm: return set(4, m, n, imm, 0, false);
    case mov_w_at_disp_rm: return set(2, m, w_r0, imm, 0, false);
    case mov_b_at_disp_rm: return set(1, m, w_r0, imm, 0, false);
    case mov_l_at_rm_plus: return set(4, m, n, 0, 4, false);
    case mov_w_at_rm_plus: return set(2, m, n, 0, 2, false);
    case mov_b_at_rm_plus: return set(1, m, n, 0, 1, false);
    case mov_l_at_disp_gbr: return set(4, w_gbr, w_r0, imm, 0, false);
    case mov_w_at_disp_gbr: return set(2, w_gbr, w_r0, imm, 0, false);
    case mov_b_at_disp_gbr: return set(1, w_gbr, w_r0, imm, 0, false);
    case lds_l_pr: return set(4, n, w_pr, 0, 4, false);
    case mov_l_rm_at_rn: return set(4, n, m, 0, 0, true);
    case mov_w_rm_at_rn: return set(2, n, m, 0, 0, true);
    case mov_b_rm_at_rn: return set(1, n, m, 0, 0, true);
    case mov_l_rm_at_disp_rn: return set(4, n, m, imm, 0, true);
    case mov_w_r0_at_disp_rn: return set(2, m, w_r0, imm, 0, true);
    case mov_b_r0_at_disp_rn: return set(1, m, w_r0, imm, 0, true);
    case mov_l_rm_at_minus_rn: return set(4, n, m, 0, -4, true);
    case mov_w_rm_at_minus_rn: return set(2, n, m, 0, -2, true);
    case mov_b_rm_at_minus_rn: return set(1, n, m, 0, -1, true);
    case mov_l_r0_at_disp_gbr: return set(4, w_gbr, w_r0, imm, 0, true);
    case mov_w_r0_at_disp_gbr: return set(2, w_gbr, w_r0, imm, 0, true);
    case mov_b_r0_at_disp_gbr: return set(1, w_gbr, w_r0, imm, 0, true);
    case sts_l_pr: return set(4, n, w_pr, 0, -4, true);
    case movca_l: return set(4, n, w_r0, 0, 0, true);
    default: return false;
  }
}

// A run's bytes at most: stores test the code marks of every byte at the
// start, loads only that the bytes share a page.
constexpr int32_t most_store_run = 64;
constexpr int32_t most_load_run = 1024;

// What an op does to the register words a run may use: a known step of its
// base (its own @Rm+ or @-Rn, ADD #imm), or a value not known.
void track_registers(const Sh4::Op& op, InlineOp id, bool* known, int32_t* delta) {
  RunAccess a{};
  const bool access = run_access_of(op, id, a);
  uint32_t writes = between(id, InlineOp::bt, InlineOp::bsr) ? 0 : span_writes(op, id);  // branches write none of them
  if (access && a.step && !(!a.store && a.value == a.base)) {
    delta[a.base] += a.step;
    writes &= ~(1u << a.base);
  }
  if (id == InlineOp::add_imm) {
    delta[op.n] += int32_t(op.imm);
    writes &= ~(1u << op.n);
  }
  for (uint32_t w = 0; w <= w_gbr; w++)
    if (writes & (1u << w)) known[w] = false;
}

}  // namespace

void Sh4Translator::plan_trip(const Sh4Core& cpu, const Sh4Core::Block& block) {
  static_assert(run_words == w_gbr + 1);
  std::fill_n(trip_known, w_gbr + 1, false);
  trip_prefix = 0;
  trip_way_count = 0;
  if (!warm) return;
  trip_prefix = block.op_count;
  const Sh4::Op* ops = block.ops;
  bool any = false;
  // Whether the block's last op, its jump, goes back to its start.
  const Sh4::Op& last = ops[block.op_count >= 2 ? block.op_count - 2 : 0];
  const bool back_to_start = (last.flags & jump_slot) && !(last.flags & bad_slot) &&
                             inline_op_of(last.handler) == InlineOp::bra && last.imm == block.start;
  // An inline BT, BF, BT/S or BF/S to the block's start.
  auto back_branch = [&](const Sh4::Op& op) {
    const InlineOp id = inline_op_of(op.handler);
    return (op.flags & (cond_branch | cond_branch_slot)) && !(op.flags & bad_slot) &&
           between(id, InlineOp::bt, InlineOp::bf_s) &&
           op.imm == block.start;
  };
  auto way = [&](uint32_t to, int32_t slot, uint32_t tail, uint32_t tail_end, int32_t tail_slot) {
    // Ops [0, to) of the main line, then the taken branch's slot; from a
    // branch into the block's tail, its ops [tail, tail_end) and the slot of
    // the branch or jump there.
    bool known[w_gbr + 1];
    int32_t delta[w_gbr + 1] = {};
    std::fill_n(known, w_gbr + 1, true);
    trip_prefix = std::min(trip_prefix, to);
    if (trip_way_count < most_trip_ways) trip_ways[trip_way_count] = {to, slot, tail, tail_end, tail_slot};
    if (trip_way_count <= most_trip_ways) trip_way_count++;
    auto track = [&](uint32_t from, uint32_t end) {
      for (uint32_t k = from; k < end; k++) {
        if (!has_inline_code(cpu, ops[k]) && !(ops[k].flags & (cond_branch | cond_branch_slot)))
          std::fill_n(known, w_gbr + 1, false);
        track_registers(ops[k], inline_op_of(ops[k].handler), known, delta);
      }
    };
    track(0, to);
    if (slot >= 0) {
      if (!has_inline_code(cpu, ops[slot])) std::fill_n(known, w_gbr + 1, false);
      track_registers(ops[slot], inline_op_of(ops[slot].handler), known, delta);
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
    const InlineOp id = inline_op_of(op.handler);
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
    if ((op.flags & jump_slot) && id == InlineOp::bra && op.imm == block.start) way(j, int32_t(j + 1), 0, 0, -1);
    if (op.flags & jump_slot) break;
  }
}

void Sh4Translator::plan_trip_sites(const Sh4Core& cpu, const Sh4Core::Block& block) {
  std::fill_n(trip_site, most_ops, int8_t(-1));
  trip_site_count = 0;
  // Where each register word stands against its value at the start.
  bool known[w_gbr + 1];
  int32_t delta[w_gbr + 1] = {};
  std::fill_n(known, w_gbr + 1, true);
  for (uint32_t k = 0; k < trip_prefix && trip_site_count < most_trip_sites; k++) {
    const Sh4::Op& op = block.ops[k];
    const InlineOp id = inline_op_of(op.handler);
    RunAccess a{};
    const bool access = run_access_of(op, id, a);
    const bool plain = has_inline_code(cpu, op) || (op.flags & (cond_branch | cond_branch_slot));
    const bool base_known = access && known[a.base];
    const int32_t offset = access ? delta[a.base] + a.disp : 0;
    if (!plain) std::fill_n(known, w_gbr + 1, false);
    track_registers(op, id, known, delta);
    if (op.flags || !plain || !access || !base_known || a.step < 0) continue;
    if (std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return k >= s.first && k < s.end; })) continue;
    // Up by whole accesses, so that an aligned address stays aligned, and
    // never past a page in one trip.
    const int32_t stride = trip_stride[a.base];
    if (!trip_known[a.base] || stride < 0 || stride > 2048 || stride % int32_t(a.size)) continue;
    trip_sites[trip_site_count] = {a.base, offset, a.size, a.store};
    trip_site[k] = int8_t(trip_site_count++);
  }
}

void Sh4Translator::emit_trip_entry_pages() {
  for (uint32_t k = 0; k < trip_site_count; k++) {
    const TripSite& t = trip_sites[k];
    const Mem limit = dword_ptr(rbx, int32_t(trip_limits_offset + 4 * k));
    if (t.leader >= 0) {
      emit_follower_entry(k);
      continue;
    }
    Label none, done;
    emit_site_address(t);
    emit_page_index(eax, t.size);
    emit_mov(rdx, t.store ? unmarked_entry() : biased_entry(r13));
    emit_test(rdx, rdx);
    emit_j_short(Cond::e, none);  // no entry, misaligned, or (a store) marks
    emit_mov(ecx, eax);
    emit_or(ecx, 0xFFF);
    emit_cmp(ecx, -1);
    emit_j_short(Cond::e, none);  // the last page
    if (t.size > 1) emit_sub(ecx, int32_t(t.size - 1));
    emit_entry_keep(k, none, done);
    bind(none);
    emit_mov(limit, uint64_t(0));
    bind(done);
  }
  land();
}

// ---- Pages kept by accesses off stepping sums of start values. ----

namespace {

// A register word's value as a sum of the trip's start values of at most two
// words, each shifted left, plus a constant (modulo 2^32); known false where
// the ops do not tell.
struct StartSum {
  bool known = false;
  uint32_t terms = 0;
  uint32_t word[2] = {};
  uint32_t shift[2] = {};
  uint32_t c = 0;
  bool operator==(const StartSum&) const = default;
};

StartSum start_value(uint32_t w) { return {true, 1, {w, 0}, {0, 0}, 0}; }

StartSum sum_of(const StartSum& a, const StartSum& b) {
  if (!a.known || !b.known) return {};
  uint32_t word[4], shift[4], n = 0;
  for (const StartSum* s : {&a, &b})
    for (uint32_t t = 0; t < s->terms; t++) {
      word[n] = s->word[t];
      shift[n++] = s->shift[t];
    }
  // Equal terms twice are one shifted once more (ADD Rn,Rn).
  for (bool merged = true; merged;) {
    merged = false;
    for (uint32_t i = 0; i < n && !merged; i++)
      for (uint32_t j = i + 1; j < n && !merged; j++)
        if (word[i] == word[j] && shift[i] == shift[j]) {
          shift[i]++;
          word[j] = word[n - 1];
          shift[j] = shift[--n];
          merged = true;
        }
  }
  if (n > 2) return {};
  StartSum r{true, n, {}, {}, a.c + b.c};
  for (uint32_t t = 0; t < n; t++) {
    r.word[t] = word[t];
    r.shift[t] = shift[t];
  }
  if (n == 2 && (r.word[0] > r.word[1] || (r.word[0] == r.word[1] && r.shift[0] > r.shift[1]))) {
    std::swap(r.word[0], r.word[1]);
    std::swap(r.shift[0], r.shift[1]);
  }
  return r;
}

StartSum shifted(StartSum s, uint32_t count) {
  if (!s.known) return s;
  for (uint32_t t = 0; t < s.terms; t++)
    if ((s.shift[t] += count) > 16) return {};
  s.c <<= count;
  return s;
}

// What an op does to the sums: moves, ADD, ADD #imm, SHLL by 1, 2, 8 or 16
// and the steps of @Rm+ and @-Rn; any other write leaves no sum.
void track_sums(const Sh4::Op& op, InlineOp id, bool plain, StartSum* f) {
  if (!plain) std::fill_n(f, w_gbr + 1, StartSum{});
  RunAccess a{};
  const bool access = run_access_of(op, id, a);
  uint32_t writes = between(id, InlineOp::bt, InlineOp::bsr) ? 0 : span_writes(op, id);
  if (access && a.step && !(!a.store && a.value == a.base)) {
    f[a.base].c += uint32_t(a.step);
    writes &= ~(1u << a.base);
  }
  const uint32_t n = op.n, m = op.m;
  auto set = [&](const StartSum& s) {
    f[n] = s;
    writes &= ~(1u << n);
  };
  switch (id) {
    case InlineOp::add_imm: f[n].c += op.imm; writes &= ~(1u << n); break;
    case InlineOp::mov_rm_rn: set(f[m]); break;
    case InlineOp::add: set(sum_of(f[n], f[m])); break;
    case InlineOp::shll: set(shifted(f[n], 1)); break;
    case InlineOp::shll2: set(shifted(f[n], 2)); break;
    case InlineOp::shll8: set(shifted(f[n], 8)); break;
    case InlineOp::shll16: set(shifted(f[n], 16)); break;
    default: break;
  }
  for (uint32_t w = 0; w <= w_gbr; w++)
    if (writes & (1u << w)) f[w] = StartSum{};
}

}  // namespace

void Sh4Translator::plan_stepped_sites(const Sh4Core& cpu, const Sh4Core::Block& block) {
  std::fill_n(site_imm_at, most_trip_sites, ~0u);
  std::fill_n(entry_compare_at, most_trip_sites, ~0u);
  bias_inline = trip_way_count > 1 && trip_way_count <= most_trip_ways;
  if (!warm || trip_way_count == 0 || trip_way_count > most_trip_ways) return;
  const Sh4::Op* ops = block.ops;
  const uint32_t count = std::min(uint32_t(block.op_count), most_ops);
  auto plain_op = [&](uint32_t k) {
    return has_inline_code(cpu, ops[k]) || (ops[k].flags & (cond_branch | cond_branch_slot));
  };
  // How each way moves the words that come back to their own start value
  // plus a constant.
  bool way_known[most_trip_ways][w_gbr + 1];
  int32_t way_delta[most_trip_ways][w_gbr + 1];
  for (uint32_t v = 0; v < trip_way_count; v++) {
    const TripWay& way = trip_ways[v];
    StartSum f[w_gbr + 1];
    for (uint32_t w = 0; w <= w_gbr; w++) f[w] = start_value(w);
    auto track = [&](uint32_t from, uint32_t end) {
      for (uint32_t k = from; k < end; k++) track_sums(ops[k], inline_op_of(ops[k].handler), plain_op(k), f);
    };
    track(0, way.to);
    if (way.slot >= 0) {
      const Sh4::Op& slot = ops[way.slot];
      track_sums(slot, inline_op_of(slot.handler), has_inline_code(cpu, slot), f);
    }
    if (way.tail) {
      track(way.tail, way.tail_end);
      if (way.tail_slot >= 0) track(uint32_t(way.tail_slot), uint32_t(way.tail_slot) + 1);
    }
    for (uint32_t w = 0; w <= w_gbr; w++) {
      way_known[v][w] = f[w].known && f[w].terms == 1 && f[w].word[0] == w && f[w].shift[0] == 0;
      way_delta[v][w] = int32_t(f[w].c);
    }
  }
  // The main line's sums; each site's address.
  StartSum f[w_gbr + 1];
  for (uint32_t w = 0; w <= w_gbr; w++) f[w] = start_value(w);
  StartSum site_address[most_trip_sites];
  for (uint32_t k = 0; k < count; k++) {
    const Sh4::Op& op = ops[k];
    const InlineOp id = inline_op_of(op.handler);
    RunAccess a{};
    const bool access = run_access_of(op, id, a);
    const bool plain = plain_op(k);
    StartSum address = access ? f[a.base] : StartSum{};
    address.c += uint32_t(a.disp);
    track_sums(op, id, plain, f);
    if (!access || !address.known) continue;
    if (trip_site[k] >= 0) {
      site_address[trip_site[k]] = address;
      continue;
    }
    if (op.flags || !plain || a.step < 0 || a.size > 4 || trip_site_count >= most_trip_sites) continue;
    if (std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return k >= s.first && k < s.end; })) continue;
    // Stepping: each way that makes the access moves its address up by
    // whole accesses, never past half a page; each other way leaves it.
    // (An access no way back makes is made once on the way out; one that no
    // way moves is left to its guess, which costs a loop entered often less
    // than its lookup on the way in.)
    bool stepping = address.terms > 0, made = false, moved = false;
    for (uint32_t v = 0; v < trip_way_count; v++) made = made || k < trip_ways[v].to;
    if (!made) continue;
    for (uint32_t v = 0; v < trip_way_count && stepping; v++) {
      int64_t rise = 0;
      for (uint32_t t = 0; t < address.terms && stepping; t++) {
        stepping = way_known[v][address.word[t]];
        rise += int64_t(way_delta[v][address.word[t]]) * (int64_t(1) << address.shift[t]);
      }
      if (k < trip_ways[v].to) stepping = stepping && rise >= 0 && rise <= 2048 && rise % int64_t(a.size) == 0;
      else stepping = stepping && rise == 0;
      moved = moved || rise != 0;
    }
    stepping = stepping && moved;
    TripSite site{address.word[0], int32_t(address.c), a.size, a.store};
    site.base_shift = uint8_t(address.shift[0]);
    if (address.terms == 2) {
      site.index = address.word[1];
      site.index_shift = uint8_t(address.shift[1]);
    }
    // The address of an earlier site (keeping a page of its own), at most
    // as wide: that site's page, tested in every trip that comes here; its
    // lookups find this one's page too.
    uint32_t j = 0;
    while (j < trip_site_count &&
           !(trip_sites[j].leader < 0 && site_address[j] == address && a.size <= trip_sites[j].size))
      j++;
    if (j < trip_site_count) site.leader = int8_t(j);
    else if (stepping) site.stepped = true;
    else continue;
    site_address[trip_site_count] = address;
    trip_sites[trip_site_count] = site;
    trip_site[k] = int8_t(trip_site_count++);
  }
}

void Sh4Translator::emit_site_address(const TripSite& t) {
  emit_mov(eax, word_operand(t.base));
  if (t.base_shift) emit_shl(eax, t.base_shift);
  if (t.index != no_word) {
    emit_mov(ecx, word_operand(t.index));
    if (t.index_shift) emit_shl(ecx, t.index_shift);
    emit_add(eax, ecx);
  }
  if (t.offset) emit_add(eax, t.offset);
}

void Sh4Translator::emit_follower_entry(uint32_t k) {
  // The page of the leader's address, kept when the leader keeps one.
  const TripSite& t = trip_sites[k];
  const Mem limit = dword_ptr(rbx, int32_t(trip_limits_offset + 4 * k));
  Label none, done;
  emit_site_address(t);
  emit_page_index(eax, t.size);
  emit_mov(rdx, t.store ? unmarked_entry() : biased_entry(r13));
  emit_test(rdx, rdx);
  emit_j_short(Cond::e, none);
  emit_mov(ecx, dword_ptr(rbx, int32_t(trip_limits_offset + 4 * uint32_t(t.leader))));
  emit_entry_keep(k, none, done);
  bind(none);
  emit_mov(limit, uint64_t(0));
  bind(done);
}

void Sh4Translator::emit_followers_kept(uint32_t leader, Reg32 b, bool keep) {
  // The address in b is the leader's, and so each follower's: rcx = each
  // one's entry of that page, kept with the leader's limit (none: 0).
  for (uint32_t k = 0; k < trip_site_count; k++) {
    const TripSite& t = trip_sites[k];
    if (t.leader != int8_t(leader)) continue;
    const Mem limit = dword_ptr(rbx, int32_t(trip_limits_offset + 4 * k));
    if (!keep) {
      emit_mov(limit, uint64_t(0));
      continue;
    }
    if (bias_inline && site_imm_at[k] == ~0u) continue;  // never written
    Label none;
    emit_page_index(b, t.size);
    emit_mov(rcx, t.store ? unmarked_entry() : biased_entry(r13));
    emit_test(rcx, rcx);
    emit_j_short(Cond::e, none);
    emit_kept_bias(k, rcx);
    emit_mov(ecx, dword_ptr(rbx, int32_t(trip_limits_offset + 4 * leader)));
    emit_mov(limit, ecx);
    bind(none);
  }
}

void Sh4Translator::emit_entry_keep(uint32_t k, Label& none, Label& done) {
  // rdx = the entry found, ecx = the limit. Written only when they change:
  // a store the trips' loads of them would wait behind. Where the entry is
  // the site's immediate, another entry than that keeps none (the trip's
  // recheck keeps it).
  const Mem limit = dword_ptr(rbx, int32_t(trip_limits_offset + 4 * k));
  Label store;
  if (bias_inline) {
    emit_cmp(rdx, qword_ptr(mem_at(0)));
    entry_compare_at[k] = size - 4;
    emit_j_short(Cond::ne, none);
  } else {
    emit_cmp(qword_ptr(rbx, int32_t(trip_bias_offset + 8 * k)), rdx);
    emit_j_short(Cond::ne, store);
  }
  emit_cmp(limit, ecx);
  emit_j_short(Cond::e, done);
  bind(store);
  emit_mov(limit, ecx);
  if (!bias_inline) emit_mov(qword_ptr(rbx, int32_t(trip_bias_offset + 8 * k)), rdx);
  emit_jmp_short(done);
}

void Sh4Translator::emit_kept_bias(uint32_t k, Reg64 entry) {
  if (!bias_inline) return emit_mov(qword_ptr(rbx, int32_t(trip_bias_offset + 8 * k)), entry);
  // Rewritten only when it changes: a store into code in flight costs the
  // host a pipeline flush.
  Label same;
  emit_cmp(entry, qword_ptr(mem_at(site_imm_at[k])));
  emit_j_short(Cond::e, same);
  emit_mov(qword_ptr(mem_at(site_imm_at[k])), entry);
  bind(same);
}

void Sh4Translator::patch_entry_compares(uint32_t pad, uint32_t fallback) {
  // The entry's compares, moved up by pad with the entry, address the
  // immediates (a site never written: any bytes of the block).
  for (uint32_t k = 0; k < trip_site_count; k++) {
    if (entry_compare_at[k] == ~0u) continue;
    const uint32_t at = entry_compare_at[k] + pad;
    const uint32_t target = site_imm_at[k] != ~0u ? site_imm_at[k] : fallback;
    const int32_t disp = int32_t(target) - int32_t(at + 4);
    std::memcpy(code + at, &disp, 4);
  }
}

void Sh4Translator::emit_follower_lookup(SlowPath& slow) {
  patch_rel32(code, size, slow.trip_hole);
  land();
  const Reg32 b = as32(Reg64(slow.trip_address));
  emit_mov(rdx, qword_ptr(rbx, int32_t(slow.guess_slot)));
  emit_page_index(b, slow.trip_size);
  emit_cmp(rdx, slow.marks_in_refill ? unmarked_entry() : biased_entry(Reg64(slow.guess_table)));
  slow.guess_hole = emit_jcc(Cond::ne);
  emit_jmp(Label(slow.guess_resume));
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
    const InlineOp id = inline_op_of(op.handler);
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

bool Sh4Translator::plan_span(const Sh4Core& cpu, const Sh4::Op* ops, uint32_t count, uint32_t from, Span& s) const {
  uint32_t end = from;
  while (end < count && end - from < most_span_ops && ops[end].flags == 0 && has_inline_code(cpu, ops[end]) &&
         span_writes(ops[end], inline_op_of(ops[end].handler)) != ~0u)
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

Reg64 Sh4Translator::emit_run_host(uint32_t slot) {
  const int k = int(slot & 1);
  const Reg64 r = k ? rcx : rdx;
  if (run_host_in[k] == int8_t(slot)) return r;
  emit_run_host_load(slot);
  run_host_in[k] = int8_t(slot);
  return r;
}

void Sh4Translator::emit_run_host_load(uint32_t slot) {
  emit_mov((slot & 1) ? rcx : rdx, qword_ptr(rbx, int32_t(run_hosts_offset + 8 * slot)));
}

bool Sh4Translator::keeps_run_hosts(InlineOp id) {
  // Moves, arithmetic, logic, compares, constant shifts, T and the rotates:
  // eax and the held registers only.
  return between(id, InlineOp::mov_rm_rn, InlineOp::swap_w) || between(id, InlineOp::rotl, InlineOp::rotcr);
}

void Sh4Translator::emit_run_check(const Run& run, uint32_t slot, Span& s) {
  auto hole = [&](Cond cc) { s.holes[s.hole_count++] = emit_jcc(cc); };
  const int32_t length = run.hi - run.lo;
  emit_load(run.base);
  if (run.align > 1) {
    emit_test(al, run.align - 1);
    hole(Cond::ne);
  }
  if (run.lo) emit_add(eax, run.lo);
  emit_mov(ecx, eax);
  emit_and(ecx, 0xFFF);
  emit_cmp(ecx, 4096 - length);  // every byte on this page
  hole(Cond::a);
  emit_mov(ecx, eax);
  emit_shr(ecx, 12);
  emit_biased_entry(run.store ? r14 : r13);
  emit_test(rdx, rdx);
  hole(Cond::e);
  const Mem bias = qword_ptr(rbx, int32_t(run_bias_offset + 8 * slot));
  if (s.kept_pages) {
    emit_mov(bias, rdx);
    emit_mov(dword_ptr(rbx, int32_t(run_pages_offset + 4 * slot)), ecx);
  }
  if (run.store) {
    // No byte of the run marked as code.
    emit_biased_marks();
    if (s.kept_pages) {
      // Later trips store elsewhere on the page: where it has code marks,
      // each trip tests its bytes (run_marks: their biased entry, else 0).
      emit_mov(edx, eax);
      emit_and(edx, -4096);
      emit_add(rdx, rcx);  // the marks
      emit_cmp(rdx, qword_ptr(rbx, int32_t(no_code_offset)));
      emit_mov(rdx, rcx);
      Label marked;
      emit_j_short(Cond::ne, marked);
      emit_xor(edx, edx);
      bind(marked);
      emit_mov(qword_ptr(rbx, int32_t(run_marks_offset + 8 * slot)), rdx);
      emit_mov(rdx, bias);
    }
    emit_add(rcx, rax);
    emit_marks_test(0, length, s.holes, s.hole_count);
  }
  emit_lea(rdx, mem(rdx, rax, 1, -run.lo));  // the base's host address
  emit_mov(qword_ptr(rbx, int32_t(run_hosts_offset + 8 * slot)), rdx);
}

void Sh4Translator::emit_marks_test(int32_t lo, int32_t length, uint32_t* holes, uint32_t& count) {
  auto test = [&](uint32_t width, int32_t at) {
    emit_cmp(sized(mem(rcx, lo + at), Width(width)), 0);
    holes[count++] = emit_jcc(Cond::ne);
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
    emit_lea(ecx, mem(as64(cache_regs[h]), edge));
  } else {
    emit_mov(ecx, word_mem(run.base));
    emit_add(ecx, edge);
  }
  emit_shr(ecx, 12);
  emit_cmp(ecx, dword_ptr(rbx, int32_t(run_pages_offset + 4 * slot)));
  holes[count++] = emit_jcc(Cond::ne);
  if (!run.store) return;
  // A page with code marks: this trip's bytes free of them.
  emit_mov(rcx, qword_ptr(rbx, int32_t(run_marks_offset + 8 * slot)));
  emit_test(rcx, rcx);
  Label unmarked;
  emit_j(Cond::e, unmarked);
  emit_add_base(rcx, run.base);
  emit_marks_test(run.lo, run.hi - run.lo, holes, count);
  bind(unmarked);
}

bool Sh4Translator::host_reloaded(const Sh4::Op* ops, const Span& s, uint32_t r) const {
  // rdx and rcx hold the first two runs' host addresses from the span's
  // start until an op that may change them; any later access loads its
  // run's from run_hosts.
  if (r >= 2) return true;
  bool lost = false;
  for (uint32_t k = s.first; k < s.end; k++) {
    if (s.run_of[k] == int8_t(r) && lost) return true;
    if (s.run_of[k] < 0 && !keeps_run_hosts(inline_op_of(ops[k].handler))) lost = true;
  }
  return false;
}

void Sh4Translator::emit_kept_host(const Run& run, uint32_t slot, bool keep) {
  // The base's host address: the page's biased entry plus the base.
  const Reg64 x = (slot & 1) ? rcx : rdx;
  emit_mov(x, qword_ptr(rbx, int32_t(run_bias_offset + 8 * slot)));
  emit_add_base(x, run.base);
  if (!keep) return;
  emit_mov(qword_ptr(rbx, int32_t(run_hosts_offset + 8 * slot)), x);
}

void Sh4Translator::emit_forget_pages(bool trips) {
  for (uint32_t k = 0; trips && k < trip_site_count; k++)
    emit_mov(dword_ptr(rbx, int32_t(trip_limits_offset + 4 * k)), uint64_t(0));
  for (const Span& s : spans) {
    if (!s.kept_pages) continue;
    for (uint32_t r = 0; r < s.run_count; r++)
      emit_mov(dword_ptr(rbx, int32_t(run_pages_offset + 4 * (s.slot0 + r))), uint64_t(~0u));
  }
}

// A dword: a byte store among the stores to other lines around it cost a
// halfword loop 5 % (sh4_speed's halves).
void Sh4Translator::emit_set_outside() {
  static_assert(sizeof(Sh4Core::outside_access) == 4);
  emit_mov(dword_ptr(rbx, int32_t(outside_access_offset)), uint64_t(1));
}

void Sh4Translator::emit_add_base(Reg64 x, uint32_t base) {
  const int h = cached_reg(base);
  Reg32 r = eax;
  if (h >= 0) r = cache_regs[h];
  else emit_load(base);
  emit_add(x, as64(r));
}

void Sh4Translator::emit_run_load(uint32_t i, const Access& a) {
  const int32_t offset = span->offset[i];
  const Reg64 host = emit_run_host(span->slot0 + uint32_t(span->run_of[i]));
  if (caching && held_word(a.value)) {
    const int h = allocate_reg(a.value);
    emit_load_value(cache_regs[h], mem(host, offset), a.size);
    cache.dirty |= uint8_t(1 << h);
  } else {
    emit_load_value(eax, mem(host, offset), a.size);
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
  Reg32 r = eax;
  if (held >= 0) r = cache_regs[held];
  else emit_load(a.value);
  const Reg64 host = emit_run_host(span->slot0 + uint32_t(span->run_of[i]));
  emit_mov(mem(host, offset), sized_reg(r, a.size));  // sil and dil by REX
  if (a.pre_decrement) emit_step(a.base, -int32_t(a.size));
  outside_set = true;
}

// ---- The two copies of a span, and the slow paths. ----

void Sh4Translator::emit_span_fast_copy(Sh4Core& cpu, const Sh4Core::Block& block, Span& s) {
  const Sh4::Op* ops = block.ops;
  const uint32_t count = block.op_count;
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
    if (s.run_of[k] < 0 && !keeps_run_hosts(inline_op_of(ops[k].handler))) run_host_in[0] = run_host_in[1] = -1;
  }
  span = nullptr;
  s.fast_end = cache;
  s.fast_outside = outside_set;
  land();
  s.join = size;
}

void Sh4Translator::emit_span_copies(Sh4Core& cpu, const Sh4Core::Block& block) {
  const Sh4::Op* ops = block.ops;
  const uint32_t count = block.op_count;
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
      emit_jmp(Label(s.fast_start));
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
    emit_jmp(Label(s.join));
  }
}

void Sh4Translator::emit_slow_paths(Sh4Core& cpu, const Sh4::Op* ops) {
  // Slow paths: the op's handler does the whole instruction, then back.
  caching = false;
  for (size_t k = 0; k < cpu.slow_paths.size(); k++) {
    if (cpu.slow_paths[k].trip_hole != ~0u) emit_trip_recheck(cpu.slow_paths[k]);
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
      emit_jmp(Label(safe_at[s.bail]));
      continue;
    }
    if (s.marks_hole != ~0u) {
      // A store onto bytes marked as code: marked_store forgets the marks
      // of a page that holds only old code, and the store goes on; else the
      // handler makes the code-write test. Everything the main line holds
      // is kept on the stack around the call (eight pushes keep rsp aligned).
      patch_rel32(code, size, s.marks_hole);
      land();
      static constexpr Reg64 kept[8] = {rax, rdx, rsi, rdi, r8, r9, r10, r11};
      for (const Reg64 r : kept) emit_push(r);
      emit_mov(rdi, rbx);
      // rsi = the marks themselves: their biased entry plus the page's address.
      emit_mov(rsi, s.marks_address == 0xFF ? rax : Reg64(s.marks_address));
      emit_and(rsi, -4096);
      emit_add(rsi, rcx);
      emit_call(&host_marked_store);
      emit_test(rax, rax);  // the pops keep the flags
      for (int r = 7; r >= 0; r--) emit_pop(kept[r]);
      cpu.slow_paths[k].sources[cpu.slow_paths[k].source_count++] = emit_jcc(Cond::ne);
      emit_jmp(Label(s.marks_resume));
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
    for (int h = 0; h < cache_count && s.r0_shift; h++)
      if (s.start_words[h] == w_r0) emit_shl(cache_regs[h], s.r0_shift);
    emit_write_back(before);
    call_record = static_cast<const Sh4Core::Block*>(s.call_record);
    call_index = s.call_index;
    const Sh4::Op& op = (s.call_ops ? static_cast<const Sh4::Op*>(s.call_ops) : ops)[s.op];
    emit_noted_call(twin(cpu, op), s.op);
    call_record = nullptr;
    if (!(op.flags & in_slot)) {
      emit_test(rax, rax);
      emit_j(Cond::ne, Label(exit_label));
    } else if (s.leave_to != ~0u) {
      emit_cmp(byte_ptr(rbx, int32_t(offset_in(cpu, &cpu.leave_chain))), 0);
      emit_j(Cond::ne, Label(s.leave_to));  // the exit's way out
    }
    emit_reload(after);
    if (s.reload != no_word) emit_mov(eax, word_mem(s.reload));  // eax as the main line had it at resume
    emit_jmp(Label(s.resume));
  }
}

}  // namespace vesk
