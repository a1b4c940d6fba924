// The SH-4 translator's branches: BT, BF, BT/S and BF/S with their exits
// behind the main line, and the delayed jumps that end a block (BRA, BSR,
// RTS, JSR, JMP, BRAF, BSRF) with their slot and the exit behind it.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

// ---- The delayed jumps, a = the jump's own address. ----

void Sh4Translator::emit_bra(const OpAt& o, uint32_t) { emit_store_imm(w_pc, o.op.imm); }

void Sh4Translator::emit_bsr(const OpAt& o, uint32_t a) {
  emit_store_imm(w_pr, a + 4);
  emit_store_imm(w_pc, o.op.imm);
}

void Sh4Translator::emit_rts(const OpAt&, uint32_t) {
  emit_load(w_pr);
  emit_store(w_pc);
}

void Sh4Translator::emit_jsr(const OpAt& o, uint32_t a) {
  emit_load(o.op.n);
  emit_store(w_pc);
  emit_store_imm(w_pr, a + 4);
}

void Sh4Translator::emit_jmp(const OpAt& o, uint32_t) {
  SlowPath slow = open_slow_path();
  emit_load(o.op.n);
  emit_test(al, 1);  // an odd target ends the process in the handler
  slow.sources[slow.source_count++] = emit_jcc(Cond::ne);
  emit_store(w_pc);
  add_slow_path(o.cpu, slow, o.i);
}

void Sh4Translator::emit_braf(const OpAt& o, uint32_t a) {
  emit_load(o.op.n);
  emit_add(eax, int32_t(a + 4));
  emit_store(w_pc);
}

void Sh4Translator::emit_bsrf(const OpAt& o, uint32_t a) {
  emit_braf(o, a);
  emit_store_imm(w_pr, a + 4);
}

void Sh4Translator::emit_jump(Sh4Core& cpu, const Sh4Core::Block& block, uint32_t i) {
  const Sh4::Op& op = block.ops[i];
  const InlineOp id = inline_op_of(op.handler);
  const uint32_t a = block.start + 2 * op.index;
  if (!(op.flags & bad_slot) && between(id, InlineOp::bra, InlineOp::bsrf)) {
    const OpAt o{cpu, op, i, sz_at[i]};
    switch (id) {
      case InlineOp::bra: emit_bra(o, a); break;
      case InlineOp::bsr: emit_bsr(o, a); break;
      case InlineOp::rts: emit_rts(o, a); break;
      case InlineOp::jsr: emit_jsr(o, a); break;
      case InlineOp::jmp: emit_jmp(o, a); break;
      case InlineOp::braf: emit_braf(o, a); break;
      default: emit_bsrf(o, a); break;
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
  const bool known = !(op.flags & bad_slot) && (id == InlineOp::bra || id == InlineOp::bsr);
  emit_exit_after_branch(cpu, block.ops, i + 2, known, op.imm);
}

Sh4Translator::BranchExit Sh4Translator::emit_branch(Sh4Core& cpu, const Sh4::Op& op, uint32_t i) {
  // The taken case leaves the main line; not taken goes straight on.
  const InlineOp id = inline_op_of(op.handler);
  const bool is_inline = between(id, InlineOp::bt, InlineOp::bf_s) && !(op.flags & bad_slot);
  uint32_t hole;
  if (is_inline) {
    // T just set by the op before is still in eax.
    const int held = cached_reg(w_t);
    const bool on_t = id == InlineOp::bt || id == InlineOp::bt_s;
    const bool from_flags = t_flags_at == size;
    if (from_flags) {
      // The flags T was just set from still tell it.
      hole = emit_jcc(on_t ? t_flags_cc : negate(t_flags_cc));
    } else if (eax_at == size && eax_word == w_t) {
      emit_test(eax, eax);
    } else if (held >= 0) {
      emit_test(word_operand(w_t), cache_regs[held]);
    } else {
      emit_cmp(word_mem(w_t), 0);
    }
    if (!from_flags) hole = emit_jcc(on_t ? Cond::ne : Cond::e);
  } else {
    write_back(true);
    emit_noted_call(twin(cpu, op), i);
    emit_test(rax, rax);
    hole = emit_jcc(Cond::ne);
  }
  return {hole, i, is_inline, cache, outside_set};
}

Sh4Translator::BranchExit Sh4Translator::emit_branch_setting_t(Sh4Core& cpu, const Sh4::Op& op, uint32_t i) {
  // Only behind a compare of the main line, which has no slow path: the
  // SETcc is the last thing written, and nothing was told where it ends.
  const InlineOp id = inline_op_of(op.handler);
  const bool is_inline = between(id, InlineOp::bt, InlineOp::bf_s) && !(op.flags & bad_slot);
  const InlineOp before = i > 0 && caching && !span ? inline_op_of(current->ops[i - 1].handler) : InlineOp::none;
  if (!is_inline || t_setcc_end != size || size - t_setcc_at != 4 || t_flags_at != size ||
      !between(before, InlineOp::tst, InlineOp::cmp_pl) || current->ops[i - 1].flags ||
      cached_reg(w_t) != t_setcc_reg)
    return emit_branch(cpu, op, i);
  const Cond cc = t_flags_cc;
  const int8_t h = t_setcc_reg;
  size = t_setcc_at;
  note_t_flags(cc);  // the flags still hold it
  BranchExit x = emit_branch(cpu, op, i);
  emit_setcc(cc, as8(cache_regs[h]));  // not taken
  note_t_flags(cc);
  x.t_reg = h;
  x.t_cc = cc;
  t_sets_moved++;
  return x;
}

bool Sh4Translator::slot_is_quiet(const Sh4Core& cpu, const Sh4::Op& op) const {
  // Register ops, written inline without slow paths or calls.
  const InlineOp id = inline_op_of(op.handler);
  return between(id, InlineOp::mov_rm_rn, InlineOp::shld) && !(op.flags & bad_slot) && has_inline_code(cpu, op);
}

void Sh4Translator::emit_branch_exit(Sh4Core& cpu, const Sh4Core::Block& block, const BranchExit& x) {
  const Sh4::Op* ops = block.ops;
  // Only the branch's jump reaches its exit (what lies before it ends in a
  // jump), so padding in front costs nothing: on 16 bytes its first
  // instruction never straddles a fetch line. A loop whose back branch goes
  // through its exit ran 5-9 % slower with that first store across a 64-byte
  // line (memcpy of sh4_speed).
  if (!exit_in_line) {
    emit_nops(uint32_t((16 - (reinterpret_cast<uintptr_t>(code) + size) % 16) % 16));
    patch_rel32(code, size, x.hole);
    if (x.t_reg >= 0) emit_setcc(x.t_cc, as8(cache_regs[x.t_reg]));  // taken: T as the compare left it
  }
  land();
  cache = x.cache;
  outside_set = x.outside_set;
  const uint32_t j = x.op;
  const Sh4::Op& op = ops[j];
  // A taken branch back to the start of the block translated keeps the
  // registers held (from the next block's copy too).
  const bool to_self = x.is_inline && op.imm == current->start;
  // A branch into the block's own tail keeps them held too (but for
  // cycles_left and the loop counter, which its steps count in memory).
  const uint32_t tail = x.is_inline ? own_tail(cpu, block, j) : 0;
  if (tail) drop_counters();
  if (!(to_self && warm) && !tail) write_back(false);
  const bool delayed = op.flags & cond_branch_slot;
  slot_written = SlotWritten{};
  // A slot that may reach C++ code finds PC holding the target there.
  const bool to_warm = x.is_inline && to_self && warm && !tail && !in_tail;
  pc_deferred = to_warm && (!delayed || (slot_is_quiet(cpu, ops[j + op.m]) &&
                                         ops[j + op.m + 1].handler == &exit_after_branch<Chained>));
  // Into the tail behind a quiet slot or none, the tail's exit stores PC.
  const bool tail_pc = tail && (!delayed || (slot_is_quiet(cpu, ops[j + op.m]) &&
                                            ops[j + op.m + 1].handler == &exit_after_branch<Chained>));
  if (x.is_inline && !pc_deferred && !tail_pc) emit_store_imm(w_pc, op.imm);
  if (delayed) {
    const uint32_t slot = j + op.m;
    const size_t slow_before = cpu.slow_paths.size();
    const uint32_t calls_before = handler_calls;
    emit_op(cpu, block, slot, sz_at[j + 1], false);
    note_slot(cpu, ops[slot], slow_before, calls_before);
    if ((pc_deferred || tail_pc) && !slot_written.quiet) cpu.fail("a quiet slot with C++ code", slot);
    if (tail && ops[slot + 1].handler == &exit_after_branch<Chained> &&
        emit_tail_exit(cpu, tail, ops[slot + 1].imm, tail_pc))
      return;
    // An inline branch goes to its target; one run by its handler to PC.
    emit_exit_after_branch(cpu, ops, slot + 1, x.is_inline, op.imm);
  } else if (x.is_inline) {
    // The ops behind the branch were charged and will not run.
    const uint32_t refund = uint32_t(block.op_count) - 1 - op.index;
    if (tail && emit_tail_exit(cpu, tail, refund, tail_pc)) return;
    if (to_self) note_self_exit();
    if (to_self && warm) {
      if (in_tail && tail_block_set) emit_running_block(cpu);
      emit_warm_chain(cpu, refund, false);
      pc_deferred = false;
    } else {
      emit_chain(cpu, true, op.imm, refund, false);
    }
  } else {
    emit_dispatch_result();
  }
}

void Sh4Translator::emit_loop_step_in_line(Sh4Core& cpu, const Sh4Core::Block& block, const BranchExit& x) {
  // A self-loop's branch back to its start, taken on every trip but the
  // last: its step follows the branch on the main line and the branch,
  // turned round, jumps over it to what comes after the loop. Out of line
  // each trip jumped out to the step and back (two taken jumps, two places
  // to fetch from), which bound a byte loop's trip more than its ops did.
  code[x.hole - 1] ^= 1;  // 0F 8x: the low bit negates the condition
  const RegCache main_cache = cache;
  const bool main_outside = outside_set, main_deferred = pc_deferred;
  const SlotWritten main_slot = slot_written;
  const int8_t main_hosts[2] = {run_host_in[0], run_host_in[1]};
  Span* const main_span = span;
  const int main_trip = trip_now;
  exit_in_line = true;
  emit_branch_exit(cpu, block, x);
  exit_in_line = false;
  cache = main_cache;
  outside_set = main_outside;
  pc_deferred = main_deferred;
  slot_written = main_slot;
  run_host_in[0] = main_hosts[0];
  run_host_in[1] = main_hosts[1];
  span = main_span;
  trip_now = main_trip;
  patch_rel32(code, size, x.hole);
  land();
}

}  // namespace vesk
