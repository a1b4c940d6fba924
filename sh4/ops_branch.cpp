// Branches, the two block-exit ops, the chain step that carries a block into
// the next one, and the op of an undecodable word.
//
// A taken BT or BF gives back the cycles of the ops behind it and chains to
// its target. A delayed branch sets PC and goes on with the op that runs its
// slot (m ops ahead); the exit behind that slot chains on. Targets are read
// when the branch runs, so the slot cannot change them.
#include "sh4/sh4_internal.h"

namespace vesk::sh4 {
namespace {

template <class Form>
[[gnu::always_inline]] inline typename Form::Result to_slot(Sh4Core& cpu, const Sh4::Op* op) {
  if constexpr (Form::chained) {
    return op[op->m].handler(cpu, op + op->m);
  } else {
    (void)cpu, (void)op;
    return 1;  // translated code runs the slot and the exit itself
  }
}

inline void check_slot(Sh4Core& cpu, const Sh4::Op* op) {
  if (op->flags & bad_slot) cpu.fault(op->index, op->flags, "instruction not allowed in a delay slot");
}

template <class Form, bool OnT>
[[gnu::always_inline]] inline typename Form::Result branch_if(Sh4Core& cpu, const Sh4::Op* op) {
  if ((cpu.reg.t != 0) != OnT) return go_on<Form>(cpu, op);
  const Sh4Core::Block* block = cpu.current_block();
  cpu.reg.pc = op->imm;
  cpu.reg.cycles_left += int32_t(block->op_count) - op->index - 1;
  return chain<Form>(cpu);
}

// Not taken, the next op is the slot decoded as an ordinary instruction;
// taken, the slot copy behind the block's exit runs instead.
template <class Form, bool OnT>
[[gnu::always_inline]] inline typename Form::Result branch_if_delayed(Sh4Core& cpu, const Sh4::Op* op) {
  if ((cpu.reg.t != 0) != OnT) return go_on<Form>(cpu, op);
  check_slot(cpu, op);
  cpu.reg.pc = op->imm;
  return to_slot<Form>(cpu, op);
}

template <class Form>
[[gnu::always_inline]] inline typename Form::Result jump(Sh4Core& cpu, const Sh4::Op* op, uint32_t target) {
  check_slot(cpu, op);
  cpu.reg.pc = target;
  return to_slot<Form>(cpu, op);
}

// BSR, BSRF, JSR: PR is the address behind the slot.
template <class Form>
[[gnu::always_inline]] inline typename Form::Result call(Sh4Core& cpu, const Sh4::Op* op, uint32_t target) {
  check_slot(cpu, op);
  cpu.reg.pr = op_address(cpu, op) + 4;
  cpu.reg.pc = target;
  return to_slot<Form>(cpu, op);
}

}  // namespace

SH4_HANDLER(bf) { return branch_if<Form, false>(cpu, op); }
SH4_HANDLER(bt) { return branch_if<Form, true>(cpu, op); }
SH4_HANDLER(bf_s) { return branch_if_delayed<Form, false>(cpu, op); }
SH4_HANDLER(bt_s) { return branch_if_delayed<Form, true>(cpu, op); }

SH4_HANDLER(bra) { return jump<Form>(cpu, op, op->imm); }
SH4_HANDLER(braf) { return jump<Form>(cpu, op, op_address(cpu, op) + 4 + cpu.reg.r[op->n]); }
SH4_HANDLER(bsr) { return call<Form>(cpu, op, op->imm); }
SH4_HANDLER(bsrf) { return call<Form>(cpu, op, op_address(cpu, op) + 4 + cpu.reg.r[op->n]); }
SH4_HANDLER(jsr) { return call<Form>(cpu, op, cpu.reg.r[op->n]); }
SH4_HANDLER(rts) { return jump<Form>(cpu, op, cpu.reg.pr); }

// The odd target is tested before the slot.
SH4_HANDLER(jmp) {
  const uint32_t target = cpu.reg.r[op->n];
  if (target & 1) cpu.fault(op->index, op->flags, "JMP to an odd address");
  return jump<Form>(cpu, op, target);
}

// Behind the block's last instruction when that is no delayed slot.
SH4_HANDLER(exit_fall_through) {
  cpu.reg.pc = op->imm;
  return chain<Form>(cpu);
}

// Behind a delay slot; imm gives back the cycles of ops a taken BT/S or BF/S skipped.
SH4_HANDLER(exit_after_branch) {
  cpu.reg.cycles_left += int32_t(op->imm);
  if (cpu.leave_chain) return stop<Form>();
  return chain<Form>(cpu);
}

SH4_HANDLER(invalid_instruction) { cpu.fault(op->index, op->flags, "invalid instruction"); }

void chain_to_pc(Sh4Core& cpu) {
  const uint32_t target = cpu.reg.pc;
  Sh4Core::Block& next = cpu.block_cache[(target >> 1) & 0xFFFF];
  if (next.start != target) return;
  if (next.generation != cpu.reg.generation) return cpu.revalidate_block(target);
  if (cpu.reg.cycles_left < int32_t(next.op_count)) return;
  if (!loop_counters_allow(cpu, target)) return;
  // Into a translated block too: going back to the run loop instead would
  // make a check and a dispatch the interpreter does not.
  return cpu.enter_block(next, 0);
}

namespace {

// A chain step stopped by the loop counters alone, with cycles to run this
// block: the run loop would check the loop at PC next and, with no interrupt
// pending and no watch there, enter this same block. Both happen here, in
// translated code's own call, which saves the way out and back in; anything
// else goes back to the run loop, which then makes no check of its own. A
// check that moved no watched head, skipped nothing and changed no code
// changed nothing a chain step checks either (a back-off at the same head,
// no trial trip, no trips skipped): the host epoch stays (the caller steps it
// on again on its way back in), so the steps keep their epoch slots. A
// partition loop backing off every 64 trips ran 9 % faster for it.
uint64_t check_loop_here(Sh4Core& cpu, Sh4Core::Block& next, uint32_t target) {
  if (cpu.end_slice || cpu.leave_chain || cpu.reg.left_early || cpu.reg.run_state != Sh4::running ||
      cpu.reg.pc != target)
    return 1;
  const uint32_t head = cpu.loop_snapshot[16], generation = cpu.reg.generation;
  const int32_t left = cpu.reg.cycles_left;
  const uint64_t skipped = cpu.cycles_skipped;
  cpu.check_loop();
  if (cpu.end_slice || cpu.leave_chain || cpu.interrupt_pending || cpu.reg.run_state != Sh4::running ||
      cpu.reg.pc != target || cpu.at_watch(target) || next.start != target || next.host_offset == 0 ||
      next.generation != cpu.reg.generation ||
      (cpu.reg.cycles_left <= 63 && int32_t(next.op_count) > cpu.reg.cycles_left)) {
    cpu.loop_checked = 1;
    return 1;
  }
  if (cpu.loop_snapshot[16] == head && cpu.reg.generation == generation && cpu.reg.cycles_left == left &&
      cpu.cycles_skipped == skipped)
    cpu.host_epoch--;
  // As the dispatch enters it.
  cpu.reg.left_early = 0;
  cpu.set_current_block(&next);
  cpu.reg.cycles_left -= next.op_count;
  return host_code_address(cpu, next.host_offset);
}

}  // namespace

uint64_t host_chain_to(Sh4Core& cpu, uint32_t target) {
  Sh4Core::Block& next = cpu.block_cache[(target >> 1) & 0xFFFF];
  if (next.host_offset == 0 || next.start != target) return 1;
  if (next.generation != cpu.reg.generation) return cpu.revalidate_host_block(target);
  if (cpu.reg.cycles_left < int32_t(next.op_count)) return 1;
  if (!loop_counters_allow(cpu, target)) return check_loop_here(cpu, next, target);
  cpu.set_current_block(&next);
  cpu.reg.cycles_left -= next.op_count;
  return host_code_address(cpu, next.host_offset);
}

SH4_INSTANTIATE(bf);
SH4_INSTANTIATE(bt);
SH4_INSTANTIATE(bf_s);
SH4_INSTANTIATE(bt_s);
SH4_INSTANTIATE(bra);
SH4_INSTANTIATE(braf);
SH4_INSTANTIATE(bsr);
SH4_INSTANTIATE(bsrf);
SH4_INSTANTIATE(jsr);
SH4_INSTANTIATE(rts);
SH4_INSTANTIATE(jmp);
SH4_INSTANTIATE(exit_fall_through);
SH4_INSTANTIATE(exit_after_branch);
SH4_INSTANTIATE(invalid_instruction);

}  // namespace vesk::sh4
