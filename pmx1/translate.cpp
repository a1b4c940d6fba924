// The PMX1 translator's block driver, its entry and exit, and the run of
// translated blocks. Every translated instruction first compares its word in
// video RAM with the word it was made from, so a write into code by any agent
// needs no invalidation: the block leaves at that instruction (stub A) and the
// run loop drops every translation.
#include "pmx1/translate.h"

#include "pmx1/pmx1_internal.h"

namespace vesk {

using namespace x64;

namespace {

// Gives a field's byte distance from the core, used as the displacement from rbx in generated
// code. The field must lie inside the core object, not in storage it points to.
int32_t field_at(const Pmx1Core& core, const void* field) {
  return int32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&core));
}

}  // namespace

Pmx1Translator::Pmx1Translator(Pmx1Core& core, uint8_t* mapped, uint32_t length)
    : HostCode(mapped, mapped ? length : 0) {
  Pmx1Core::State& s = core.state;
  flags_at = field_at(core, &s.flags[0]);
  countdown_at = field_at(core, &s.countdown[0]);
  pending_pc_at = field_at(core, &s.pending_pc[0]);
  pc_at = field_at(core, &s.pc[0]);
  exit_block_at = field_at(core, &core.exit_record.block);
  exit_index_at = field_at(core, &core.exit_record.index);
  exit_result_at = field_at(core, &core.exit_record.result);
  exit_changed_at = field_at(core, &core.exit_record.changed_code);
  implicit_at = field_at(core, s.implicit);
  plain_marks_at = field_at(core, core.plain_marks.data());
  readback_at = field_at(core, &s.readback[0]);
  queue_count_at = field_at(core, &s.queue_count[0]);
  queue_head_at = field_at(core, &s.queue_head[0]);
  queue_at = field_at(core, s.queue[0]);
  window_at = field_at(core, &s.implicit[0x287]);
  registers_at = field_at(core, s.registers);
  executed_inline_at = field_at(core, &core.inline_executed);
  vram_size = core.vram_size;
  // Both maps go into generated code as absolute addresses, so their storage must not move while
  // translations exist.
  dirty_map = core.dirty_map.data();
  code_marks = core.code_marks.data();
}

// The trampoline: entry(core, code, budget, video RAM), exit and dispatcher.
void Pmx1Translator::emit_pmx1_trampoline() {
  emit_prologue();
  emit_mov(r14d, edx);
  emit_mov(r13, rcx);
  emit_xor(r12d, r12d);
  emit_jmp(rsi);
  exit_label = size;
  emit_mov(eax, r12d);
  emit_epilogue();
  // Reached when a block's successor has no host code yet or is known at run time only. A null
  // from the finder ends the run with r12d as its result.
  dispatch_label = size;
  emit_mov(rdi, rbx);
  emit_call(block_finder);
  emit_test(rax, rax);
  emit_j(Cond::e, Label(exit_label));
  emit_jmp(rax);
  entry = reinterpret_cast<Entry>(code);
}

// Calls the step handler as (core, entry, 0). The entry's address is baked into the code, so the
// pool entry must stay where it is. A nonzero result leaves through stub B with eax intact.
void Pmx1Translator::emit_handler_call(const Pmx1Entry& e, uint32_t index) {
  emit_mov(rdi, rbx);
  emit_movabs(rsi, reinterpret_cast<uintptr_t>(&e));
  emit_xor(edx, edx);
  emit_call(e.step);
  emit_test(eax, eax);
  result_exits.push_back({emit_jcc(Cond::ne), index});
}

void Pmx1Translator::compile(Pmx1Core& core, uint32_t number) {
  // The flush must come before p is taken, since it restarts the buffer and zeroes the block's
  // host code.
  if (capacity - size < block_room) core.flush_translations();
  const Pmx1Block& b = core.blocks[number - 1];
  const uint32_t p = size, n = b.count;
  mismatch_exits.clear();
  result_exits.clear();
  slow_paths.clear();
  links.clear();
  current_block = number;
  // One budget check for the whole block.
  emit_mov(eax, r14d);
  // With budget 100, 97 done and a block of 5, the 3 left are below 5, so the run ends before any
  // of the block executes.
  emit_sub(eax, r12d);
  emit_cmp(eax, int32_t(n));
  emit_j(Cond::b, Label(exit_label));
  uint32_t inline_entries = 0;
  for (uint32_t i = 0; i < n; i++) {
    const Pmx1Entry& e = core.pool[b.first + i];
    emit_cmp(dword_ptr(r13, int32_t(e.address & 0x3FFFFFF)), Imm32{e.word});
    mismatch_exits.push_back({emit_jcc(Cond::ne), i});
    current_entry = &e;
    current_index = i;
    current_slow = -1;
    // A false return must leave nothing emitted, because the handler call then does the whole
    // instruction.
    if (translate(core, e, i)) {
      inline_entries++;
      if (current_slow >= 0) slow_paths[size_t(current_slow)].resume = size;
    } else {
      emit_handler_call(e, i);
    }
  }
  // Counted at the end of the block, so a run that leaves midway returns without this block's
  // instructions and run_translated has to add them.
  emit_add(r12d, int32_t(n));
  if (inline_entries) emit_add(qword_ptr(rbx, executed_inline_at), int32_t(inline_entries));
  emit_block_end(core, b);
  // Slow paths add handler calls, and with them result exits, so they must be finished before the
  // stubs are emitted.
  finish_slow_paths();
  emit_exit_stubs();
  core.blocks[number - 1].host_code = p;
  enter_block(core, b.address, p);
}

// Settles the pc and the delayed branch, then goes on to the next block. A negative b.branch means
// the block has no branch.
void Pmx1Translator::emit_block_end(Pmx1Core& core, const Pmx1Block& b) {
  const uint32_t f = b.address + 4 * b.count;
  if (b.branch < 0) {
    emit_mov(dword_ptr(rbx, pc_at), uint64_t(f));
    emit_jump_to_block(core, f);
    return;
  }
  const Pmx1Entry& branch = core.pool[b.first + uint32_t(b.branch)];
  // Delay instructions still owed after the block, out of 4. Branch at index 2 with count 7 gives
  // 0; with count 5 it gives 2.
  const int32_t r = b.branch + 5 - int32_t(b.count);
  const bool relative = branch.kind == 15;
  Label not_taken;
  const bool may_fail = branch.condition != 0 || !relative;
  if (may_fail) {
    // A countdown still zero here means the branch did not take effect, so the block falls through
    // to f.
    emit_cmp(dword_ptr(rbx, countdown_at), 0);
    emit_j(Cond::e, not_taken);
  }
  emit_mov(dword_ptr(rbx, countdown_at), uint64_t(uint32_t(r)));
  // The branch target lies beyond instructions outside this block, so the run ends with the rest
  // of the countdown stored.
  if (r > 0) {
    emit_mov(dword_ptr(rbx, pc_at), uint64_t(f));
    emit_jmp(Label(exit_label));
  } else if (relative) {
    const uint32_t target = branch.address + branch.operand;
    emit_mov(dword_ptr(rbx, pc_at), uint64_t(target));
    emit_jump_to_block(core, target);
  } else {
    // This target is not taken from the entry, so the pending pc is read at run time and the
    // dispatcher looks the block up.
    emit_mov(eax, mem(rbx, pending_pc_at));
    emit_mov(mem(rbx, pc_at), eax);
    emit_jmp(Label(dispatch_label));
  }
  if (may_fail) {
    bind(not_taken);
    emit_mov(dword_ptr(rbx, pc_at), uint64_t(f));
    emit_jump_to_block(core, f);
  }
}

// The handler redoes the instruction from its start, so inline code must take its slow jumps
// before it changes any thread state. Afterwards control returns behind the inline body.
void Pmx1Translator::finish_slow_paths() {
  for (SlowPath& path : slow_paths) {
    for (uint32_t hole : path.holes) patch_rel32(code, size, hole);
    emit_handler_call(*path.entry, path.index);
    emit_jmp(Label(path.resume));
  }
}

bool Pmx1Translator::translate(Pmx1Core& core, const Pmx1Entry& e, uint32_t index) {
  switch (pmx1::kind_rows[e.kind].inline_form) {
    case pmx1::Inline::none: return false;
    case pmx1::Inline::nop: return true;
    case pmx1::Inline::branch:
    case pmx1::Inline::move:
    case pmx1::Inline::exchange:
    case pmx1::Inline::implicit: return emit_move_form(core, e, index);
    case pmx1::Inline::load_store: return emit_load_store(core, e, index);
    default: return emit_alu_form(core, e, index);
  }
}

// The core's side.

void Pmx1Core::enable_translation() {
  enable_translation(map_near_text(Pmx1Translator::buffer_size), Pmx1Translator::buffer_size);
}

void Pmx1Core::enable_translation(uint8_t* buffer, uint32_t length) {
  translator.reset(new Pmx1Translator(*this, buffer, length));
  has_host_code = buffer != nullptr;
  flush_translations();
}

// Must not run while generated code is active, as the trampoline it would return through is
// rewritten. Pending links are dropped because their holes lie in discarded code.
void Pmx1Core::flush_translations() {
  if (!translator || !translator->code) return;
  translator->emit_pmx1_trampoline();
  pending_links.clear();
  for (Pmx1Block& b : blocks) b.host_code = 0;
}

bool Pmx1Core::translate(const Pmx1Entry& entry, uint32_t index) {
  return translator && translator->translate(*this, entry, index);
}

// Called by the dispatcher with the pc already stored. Addresses 0x40000 apart share an index slot
// (0x100 and 0x40100 both give 0x40), hence the comparison with the block's address.
const uint8_t* Pmx1Core::find_block(Pmx1Core& core) {
  const uint32_t pc = core.state.pc[0], o = pc & 0x3FFFFFF;
  if ((pc & 3) || core.vram_size < 4 || o > core.vram_size - 4) return nullptr;
  const uint32_t number = core.block_index[(pc >> 2) & 0xFFFF];
  if (!number) return nullptr;
  const Pmx1Block& b = core.blocks[number - 1];
  if (b.address != pc || !b.host_code) return nullptr;
  return core.translator->code + b.host_code;
}

// Runs from block `number`, counted from 1, and returns the instructions executed. Linked blocks
// may follow, so the block that stops the run can be a different one.
uint32_t Pmx1Core::run_translated(uint32_t number, uint32_t budget, uint32_t& previous) {
  State& s = state;
  Pmx1Translator& t = *translator;
  if (!blocks[number - 1].host_code) t.compile(*this, number);
  leave = 0;
  exit_record = ExitRecord{};
  translated_runs++;
  const uint32_t w = uint32_t(t.entry(this, t.code + blocks[number - 1].host_code, budget, vram));
  s.executed += w;
  // No stub was taken: the budget was too small, no block was found, or delay instructions are
  // outstanding.
  if (!exit_record.block) {
    previous = 0;
    return w;
  }
  const Pmx1Block& b = blocks[exit_record.block - 1];
  const uint32_t k = exit_record.index;
  if (exit_record.changed_code) {
    // Entries 0 to k - 1 ran before the mismatch, and r12d did not include them.
    s.executed += k;
    const uint32_t c = s.countdown[0];
    // Takes off the delay instructions already run. With the branch at 2, k = 5 and c = 4, entries
    // 3 and 4 have run and 2 remain.
    if (c != 0) s.countdown[0] = c + uint32_t(b.branch) - k + 1;
    code_generation++;
    s.pc[0] = b.address + 4 * k;
    flush_translations();
    previous = 0;
    return w + k;
  }
  previous = exit_record.block;
  return w + stop_thread(b.first, b.branch, k, exit_record.result);
}

}  // namespace vesk
