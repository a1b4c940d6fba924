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

namespace {

int32_t field_at(const Arm7& core, const void* field) {
  return int32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&core));
}

// An unconditional instruction after which the block ends.
bool ends_block(uint32_t w) {
  if (w >> 28 != 14) return false;
  return ((w >> 25) & 7) == 5 || (w & 0x0FFFFFF0) == 0x012FFF10 || (w & 0x0F000000) == 0x0F000000 ||
         (w & 0x0E108000) == 0x08108000 || (w & 0x0C10F000) == 0x0410F000;
}

bool interrupt_due(const Arm7& core) {
  return (core.fiq_input && !(core.cpsr & Arm7::flag_f)) || (core.irq_input && !(core.cpsr & Arm7::flag_i));
}

}  // namespace

void Arm7TranslatorDeleter::operator()(Arm7Translator* translator) const { delete translator; }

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
  remembered_at = field_at(core, &core.remembered_loop);
  failed_at = field_at(core, &core.failed_conditions);
  ram_size_at = field_at(core, &core.ram_size);
  ram_mask_at = field_at(core, &core.ram_mask);
  block_map_at = field_at(core, &core.block_map);
  static_assert(sizeof(core.remembered_loop) == 1 && sizeof(core.fiq_input) == 1 && sizeof(core.irq_input) == 1);
}

// The trampoline: entry, exit and dispatcher.

void Arm7Translator::emit_arm7_trampoline() {
  // Entry(core, code, cycles, budget).
  emit_prologue();
  emit_reg_reg(op_mov, r12, edx);
  emit_reg_reg(op_mov, r14, ecx);
  emit_raw({0x4C, 0x8B, 0xAB});  // mov r13, [rbx + ram]
  emit_u32(uint32_t(ram_at));
  emit_raw({0x45, 0x31, 0xFF});  // xor r15d, r15d
  emit_raw({0xFF, 0xE6});        // jmp rsi
  // Exit: the executed count committed, the cycles returned.
  exit_label = size;
  emit_raw({0x4C, 0x01, 0xBB});  // add [rbx + executed], r15
  emit_u32(uint32_t(executed_at));
  emit_reg_reg(op_mov, eax, r12);
  emit_epilogue();
  // Dispatcher: the block at the program counter, or the exit.
  dispatcher = size;
  emit_raw({0x4C, 0x01, 0xBB});
  emit_u32(uint32_t(executed_at));
  emit_raw({0x45, 0x31, 0xFF});
  emit_raw({0x48, 0x89, 0xDF});  // mov rdi, rbx
  emit_call(lookup);
  emit_raw({0x48, 0x85, 0xC0});  // test rax, rax
  emit_jcc_to(cc_e, exit_label);
  emit_raw({0xFF, 0xE0});  // jmp rax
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
    if (count == most_instructions || (a & 0xFFF) == 0 || !in_window(core, a)) break;
  }
  emit_state_imm32(pc_at, a);
  emit_chain(core, a, !ended);
  for (const Fixup& f : self_check_exits) {
    patch_rel32(code, size, f.hole);
    emit_state_imm32(pc_at, f.address);
    emit_state_imm32(stale_block_at, block_start);
    emit_state_op(0xC6, 0, stale_at);
    emit_raw({1});
    emit_jmp(exit_label);
  }
  for (const Fixup& f : budget_exits) {
    patch_rel32(code, size, f.hole);
    emit_state_imm32(pc_at, f.address);
    emit_jmp(exit_label);
  }
  enter_block(core, address, position, count);
  return position;
}

void Arm7Translator::emit_instruction(Arm7& core, uint32_t a, uint32_t w) {
  // Self-check: cmp dword [r13 + offset], word; jne to the stale exit.
  emit_raw({0x41, 0x81, 0xBD});
  emit_u32(a & core.ram_mask);
  emit_u32(w);
  self_check_exits.push_back({emit_jne(), a});

  const uint32_t condition = w >> 28;
  uint32_t fail = 0;
  if (condition != 14) {
    emit_state_op(0x8B, eax, cpsr_at);
    emit_arm7_shift_imm(5, eax, 28);
    emit_mov_imm(ecx, Arm7::conditions[condition]);
    emit_raw({0x0F, 0xA3, 0xC1});  // bt ecx, eax
    fail = emit_jcc(0x80 | cc_ae);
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
    emit_raw({0xE9});
    const uint32_t over = size;
    emit_u32(0);
    patch_rel32(code, size, fail);
    emit_add_imm(r12, 1);
    emit_raw({0x48, 0xFF, 0x83});  // inc qword [rbx + failed]
    emit_u32(uint32_t(failed_at));
    emit_arm7_budget_check(a + 4);
    patch_rel32(code, size, over);
  }
}

void Arm7Translator::emit_arm7_handler_call(uint32_t a, uint32_t w, Arm7::Handler handler) {
  emit_state_imm32(instruction_cycles_at, 0);
  emit_state_imm32(instruction_address_at, a);
  emit_state_imm32(pc_at, a + 4);
  emit_raw({0x48, 0x89, 0xDF});  // mov rdi, rbx
  emit_mov_imm(esi, w);
  emit_call(handler);
  emit_state_op(0x03, r12, instruction_cycles_at);  // add r12d, [rbx + instruction cycles]
  emit_raw({0x49, 0xFF, 0xC7});                     // inc r15
  // An interrupt due: FIQ input with F clear, or IRQ input with I clear.
  emit_raw({0x0F, 0xB6, 0x83});  // movzx eax, byte [rbx + fiq]
  emit_u32(uint32_t(fiq_at));
  emit_shl_imm(eax, 6);
  emit_raw({0x0F, 0xB6, 0x8B});  // movzx ecx, byte [rbx + irq]
  emit_u32(uint32_t(irq_at));
  emit_shl_imm(ecx, 7);
  emit_reg_reg(op_or, eax, ecx);
  emit_state_op(0x8B, ecx, cpsr_at);
  emit_raw({0xF7, 0xD1});  // not ecx
  emit_reg_reg(op_test, eax, ecx);
  emit_jcc_to(cc_ne, exit_label);
  emit_reg_reg(op_cmp, r12, r14);
  emit_jcc_to(cc_ae, exit_label);
  emit_state_op(0x81, 7, pc_at);  // cmp dword [rbx + pc], a + 4
  emit_u32(a + 4);
  emit_jcc_to(cc_ne, dispatcher);
}

void Arm7Translator::emit_arm7_budget_check(uint32_t address) {
  emit_reg_reg(op_cmp, r12, r14);
  budget_exits.push_back({emit_jcc(0x80 | cc_ae), address});
}

void Arm7Translator::emit_cycles_and_count(uint32_t cycles) {
  emit_add_imm(r12, int32_t(cycles));
  emit_raw({0x49, 0xFF, 0xC7});  // inc r15
}

// The core's side.

void Arm7::enable_translation() {
  enable_translation(map_near_text(Arm7Translator::buffer_size), Arm7Translator::buffer_size);
}

void Arm7::enable_translation(uint8_t* buffer, uint32_t length) {
  translator.reset(new Arm7Translator(*this, buffer, length));
  translate = buffer != nullptr;
  forget_translations();
}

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
    if (remembered_loop && at_loop_start(*this, pc)) return cycles;
    if (after_stale || (pc & 3)) {
      after_stale = false;
      if (remembered_loop) count_down(*this, 1);
      cycles += step_cached();
    } else {
      uint32_t* slot = map_slot(*this, address);
      if (!slot || !*slot) {
        if (t.capacity - t.size < Arm7Translator::block_room) forget_translations();
        make_tables(*this, address);
        t.translate(*this, address);
        slot = map_slot(*this, address);
      }
      if (remembered_loop && holds_loop_start(*this, address, block_length(*this, address)))
        return run_cached(cycles, budget);
      stale = 0;
      count_at_block_entry = executed + failed_conditions;
      cycles = t.entry(this, t.code + *slot, cycles, budget);
      if (stale) {
        if (uint32_t* old = map_slot(*this, stale_block & 0x7FFFFF)) *old = 0;
        after_stale = true;
      }
      if (remembered_loop) count_down(*this, executed + failed_conditions - count_at_block_entry);
    }
    if (cycles >= budget) return cycles;
  }
}

}  // namespace vesk
