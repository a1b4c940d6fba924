// The ARM7 translator's block driver, its entry and exit, and the run of its
// blocks. Every translated instruction first compares its word in RAM with the
// word it was made from, so a write into code by any agent needs no
// invalidation: the block leaves at that instruction and is made again on its
// next visit.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_internal.h"
#include "sound/arm7/arm7_translate_internal.h"

namespace vesk {

using namespace arm7;
using namespace x64;

namespace {

// Turns guest code into blocks of host code and runs them. run_blocks finds or translates the
// block at pc and enters it through the trampoline; blocks then jump to each other directly or
// through the dispatcher until an exit returns the cycle count. Exits leave pc at the next
// instruction to run, so the interpreter can take over at that point. Block positions, lengths and
// pending links all refer to one buffer, and are dropped together when it restarts.
int32_t field_at(const Arm7& core, const void* field) {
  return int32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&core));
}

// An unconditional instruction after which the block ends.
bool ends_block(uint32_t w) {
  // A conditional branch can fall through, so translation goes on after it; 0xEAFFFFFE, an
  // unconditional branch, ends the block.
  if (w >> 28 != 14) return false;
  return ((w >> 25) & 7) == 5 || (w & 0x0FFFFFF0) == 0x012FFF10 || (w & 0x0F000000) == 0x0F000000 ||
         (w & 0x0E108000) == 0x08108000 || (w & 0x0C10F000) == 0x0410F000;
}

bool interrupt_due(const Arm7& core) {
  return (core.fiq_input && !(core.cpsr & Arm7::flag_f)) || (core.irq_input && !(core.cpsr & Arm7::flag_i));
}

}  // namespace

void Arm7TranslatorDeleter::operator()(Arm7Translator* translator) const { delete translator; }

// Without a buffer the capacity is 0 and no trampoline is emitted. The displacements are taken
// once, so the core must stay where it is.
Arm7Translator::Arm7Translator(Arm7& core, uint8_t* mapped, uint32_t length)
    : HostCode(mapped, mapped ? length : 0) {
  registers_at = field_at(core, core.r);
  pc_at = field_at(core, &core.pc);
  instruction_address_at = field_at(core, &core.instruction_address);
  cpsr_at = field_at(core, &core.cpsr);
  instruction_cycles_at = field_at(core, &core.instruction_cycles);
  executed_at = field_at(core, &core.executed);
  irq_at = field_at(core, &core.irq_input);
  fiq_at = field_at(core, &core.fiq_input);
  ram_at = field_at(core, &core.ram);
  stale_at = field_at(core, &core.stale);
  stale_block_at = field_at(core, &core.stale_block);
  remembered_at = field_at(core, &core.idle().remembered_loop);
  failed_at = field_at(core, &core.failed_conditions);
  ram_size_at = field_at(core, &core.ram_size);
  ram_mask_at = field_at(core, &core.ram_mask);
  block_map_at = field_at(core, &core.block_map);
  // Generated code reads these flags with byte-sized instructions.
  static_assert(sizeof(core.idle().remembered_loop) == 1 && sizeof(core.fiq_input) == 1 && sizeof(core.irq_input) == 1);
}

// The trampoline: entry, exit and dispatcher.

void Arm7Translator::emit_arm7_trampoline() {
  // Entry(core, code, cycles, budget).
  emit_prologue();
  // Cycles, budget, RAM pointer and count are held in registers that calls preserve, so they
  // outlive handler and lookup calls.
  emit_mov(r12d, edx);
  emit_mov(r14d, ecx);
  emit_mov(r13, mem(rbx, ram_at));
  emit_xor(r15d, r15d);
  emit_jmp(rsi);
  // Exit: the executed count committed, the cycles returned.
  exit_label = size;
  emit_add(mem(rbx, executed_at), r15);
  emit_mov(eax, r12d);
  emit_epilogue();
  // Dispatcher: the block at the program counter, or the exit.
  dispatcher = size;
  // The count is committed before the lookup because find_block reads executed; clearing r15 keeps
  // the exit from adding it again.
  emit_add(mem(rbx, executed_at), r15);
  emit_xor(r15d, r15d);
  emit_mov(rdi, rbx);
  emit_call(lookup);
  emit_test(rax, rax);
  emit_j(Cond::e, Label(exit_label));
  emit_jmp(rax);
  // The entry is the start of the buffer, so no block has position 0 and a zero in block_map can
  // mean none.
  entry = reinterpret_cast<Entry>(code);
}

// Blocks.

uint32_t Arm7Translator::translate(Arm7& core, uint32_t address) {
  block_start = address;
  self_check_exits.clear();
  budget_exits.clear();
  const uint32_t position = size;
  uint32_t a = address, count = 0;
  bool ended = false;
  for (;;) {
    const uint32_t w = load_le32(core.ram + (a & core.ram_mask));
    emit_instruction(core, a, w);
    count++;
    a += 4;
    if (ends_block(w)) {
      ended = true;
      break;
    }
    // A block stays within one 4 KB page and within the window.
    if (count == most_instructions || (a & 0xFFF) == 0 || !in_window(core, a)) break;
  }
  // Inline instructions do not keep pc in memory, and the dispatcher looks the next block up by
  // it.
  emit_mov(dword_ptr(rbx, pc_at), uint64_t(a));
  emit_chain(core, a, !ended);
  // Stale stubs sit after the block, off the normal path. They set pc to the mismatched
  // instruction, which has not run, and name the block to discard.
  for (const Fixup& f : self_check_exits) {
    patch_rel32(code, size, f.hole);
    emit_mov(dword_ptr(rbx, pc_at), uint64_t(f.address));
    emit_mov(dword_ptr(rbx, stale_block_at), uint64_t(block_start));
    emit_mov(byte_ptr(rbx, stale_at), uint64_t(1));
    emit_jmp(Label(exit_label));
  }
  for (const Fixup& f : budget_exits) {
    patch_rel32(code, size, f.hole);
    emit_mov(dword_ptr(rbx, pc_at), uint64_t(f.address));
    emit_jmp(Label(exit_label));
  }
  // Entered last, so a link the block left pending on its own start is patched as well.
  enter_block(core, address, position, count);
  return position;
}

void Arm7Translator::emit_instruction(Arm7& core, uint32_t a, uint32_t w) {
  // Self-check: the word in RAM against the word translated; else the stale exit.
  emit_cmp(dword_ptr(r13, int32_t(a & core.ram_mask)), int32_t(w));
  self_check_exits.push_back({emit_jcc(Cond::ne), a});

  const uint32_t condition = w >> 28;
  Label fail;
  if (condition != 14) {
    // The four flags index a 16-bit mask of passing combinations: Z alone is 4, so bit 4 is
    // tested. BT puts the bit in carry, and carry clear means fail.
    emit_mov(eax, mem(rbx, cpsr_at));
    emit_arm7_shift_imm(Shift::shr, eax, 28);
    emit_mov(ecx, uint64_t(Arm7::conditions[condition]));
    emit_bt(ecx, eax);
    emit_j(Cond::ae, fail);
  }

  const Arm7::Decoding decoded = Arm7::decoding(w);
  switch (decoded.form) {
    case Arm7::Inline::data_processing: emit_arm7_data_processing(a, w); break;
    case Arm7::Inline::single_transfer:
      if (((w & (1u << 20)) && ((w >> 12) & 15) == 15) || core.ram_size % 4 != 0)
        emit_arm7_handler_call(a, w, decoded.handler);
      else
        emit_single_transfer(a, w, decoded.handler);
      break;
    case Arm7::Inline::block_transfer: emit_block_transfer(core, a, w, decoded.handler); break;
    case Arm7::Inline::branch: emit_branch(core, a, w); break;
    case Arm7::Inline::none: emit_arm7_handler_call(a, w, decoded.handler); break;
  }

  if (condition != 14) {
    Label over;
    emit_jmp(over);
    bind(fail);
    // A failed condition costs one cycle and counts in failed_conditions, not in executed, as the
    // interpreter leaves executed unchanged too.
    emit_add(r12d, 1);
    emit_inc(qword_ptr(rbx, failed_at));
    emit_arm7_budget_check(a + 4);
    bind(over);
  }
}

// Sets up the state step_cached gives a handler, then checks what the handler may have changed:
// interrupts, cycles and pc. These exits need no stub, since pc is already in memory.
void Arm7Translator::emit_arm7_handler_call(uint32_t a, uint32_t w, Arm7::Handler handler) {
  emit_mov(dword_ptr(rbx, instruction_cycles_at), uint64_t(0));
  emit_mov(dword_ptr(rbx, instruction_address_at), uint64_t(a));
  emit_mov(dword_ptr(rbx, pc_at), uint64_t(a + 4));
  emit_mov(rdi, rbx);
  emit_mov(esi, uint64_t(w));
  emit_call(handler);
  emit_add(r12d, mem(rbx, instruction_cycles_at));
  emit_inc(r15);
  // An interrupt due: FIQ input with F clear, or IRQ input with I clear.
  emit_movzx(eax, byte_ptr(rbx, fiq_at));
  // The inputs are moved onto the mask bits, FIQ to bit 6 and IRQ to bit 7, so one test against
  // the inverted CPSR covers both.
  emit_shl_imm(eax, 6);
  emit_movzx(ecx, byte_ptr(rbx, irq_at));
  emit_shl_imm(ecx, 7);
  emit_or(eax, ecx);
  emit_mov(ecx, mem(rbx, cpsr_at));
  emit_not(ecx);
  emit_test(eax, ecx);
  emit_j(Cond::ne, Label(exit_label));
  emit_cmp(r12d, r14d);
  emit_j(Cond::ae, Label(exit_label));
  // A handler that jumped goes to the dispatcher; otherwise the next instruction follows in line.
  emit_cmp(dword_ptr(rbx, pc_at), int32_t(a + 4));
  emit_j(Cond::ne, Label(dispatcher));
}

// Inline code has not stored pc, so the exit goes through a stub that stores this address first.
void Arm7Translator::emit_arm7_budget_check(uint32_t address) {
  emit_cmp(r12d, r14d);
  budget_exits.push_back({emit_jcc(Cond::ae), address});
}

void Arm7Translator::emit_cycles_and_count(uint32_t cycles) {
  emit_add(r12d, int32_t(cycles));
  emit_inc(r15);
}

// The core's side.

void Arm7::enable_translation() {
  enable_translation(map_near_text(Arm7Translator::buffer_size), Arm7Translator::buffer_size);
}

// With a null buffer translate stays false and run uses the interpreter.
void Arm7::enable_translation(uint8_t* buffer, uint32_t length) {
  translator.reset(new Arm7Translator(*this, buffer, length));
  translate = buffer != nullptr;
  forget_translations();
}

uint32_t Arm7::host_code_size() const { return translator ? translator->size : 0; }

// Must not run while a block is executing, as new code is written over the old from the start.
void Arm7::forget_translations() {
  if (!translator) return;
  if (translator->code) translator->emit_arm7_trampoline();
  pending_links.clear();
  for (auto& page : block_map) page.reset();
  for (auto& page : block_lengths) page.reset();
}

uint32_t Arm7::run_blocks(uint32_t cycles, uint32_t budget) {
  Arm7Translator& t = *translator;
  bool after_stale = false;
  for (;;) {
    if (interrupt_due(*this)) return cycles;
    const uint32_t address = pc & ~3u;
    if (!in_window(*this, address)) return cycles;
    if (idle().remembered_loop && at_loop_start(*this, pc)) return cycles;
    // After a stale exit one instruction is interpreted, which guarantees progress before the
    // block is made again.
    if (after_stale || (pc & 3)) {
      after_stale = false;
      if (idle().remembered_loop) count_down(*this, 1);
      cycles += step_cached();
    } else {
      uint32_t* slot = map_slot(*this, address);
      if (!slot || !*slot) {
        // The buffer is emptied as a whole once less than 32 KB is left; slot is fetched again
        // below because the tables may be new.
        if (t.capacity - t.size < Arm7Translator::block_room) forget_translations();
        make_tables(*this, address);
        t.translate(*this, address);
        slot = map_slot(*this, address);
      }
      // A block would run past a loop start in its middle, while run_cached checks pc at each
      // instruction and stops there.
      if (idle().remembered_loop && holds_loop_start(*this, address, block_length(*this, address)))
        return run_cached(cycles, budget);
      stale = 0;
      count_at_block_entry = executed + failed_conditions;
      cycles = t.entry(this, t.code + *slot, cycles, budget);
      if (stale) {
        // Clearing the slot makes the next visit translate the block again.
        if (uint32_t* old = map_slot(*this, stale_block & 0x7FFFFF)) *old = 0;
        after_stale = true;
      }
      // find_block has counted the blocks before the last dispatch, so only the remainder is taken
      // off here.
      if (idle().remembered_loop) count_down(*this, executed + failed_conditions - count_at_block_entry);
    }
    if (cycles >= budget) return cycles;
  }
}

}  // namespace vesk
