// The ARM7 translator and the run of its blocks. Every translated instruction
// first compares its word in RAM with the word it was made from, so a write
// into code by any agent needs no invalidation: the block leaves at that
// instruction and is made again on its next visit.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_internal.h"
#include "sound/arm7/arm7_translate_host.h"

namespace vesk {

using namespace arm7;

namespace {

// The ARM-register index map of emitted moves, and the ALU map of emitted operations.
constexpr uint8_t index_map[4] = {eax, ecx, edx, r8};
enum AluOperation : uint8_t { alu_add, alu_adc, alu_sub, alu_sbb, alu_and, alu_or, alu_xor };
constexpr uint8_t alu_map[7] = {0x01, 0x11, 0x29, 0x19, 0x21, 0x09, 0x31};
// Index-map positions.
constexpr uint8_t ix_eax = 0, ix_ecx = 1, ix_edx = 2;

int32_t field_at(const Arm7& core, const void* field) {
  return int32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&core));
}

// An unconditional instruction after which the block ends.
bool ends_block(uint32_t w) {
  if (w >> 28 != 14) return false;
  return ((w >> 25) & 7) == 5 || (w & 0x0FFFFFF0) == 0x012FFF10 || (w & 0x0F000000) == 0x0F000000 ||
         (w & 0x0E108000) == 0x08108000 || (w & 0x0C10F000) == 0x0410F000;
}

uint32_t* map_slot(Arm7& core, uint32_t address) {
  auto& page = core.block_map[address >> 12];
  return page ? &page[(address >> 2) & 0x3FF] : nullptr;
}

void make_tables(Arm7& core, uint32_t address) {
  const uint32_t page = address >> 12;
  if (!core.block_map[page]) core.block_map[page].reset(new uint32_t[1024]());
  if (!core.block_lengths[page]) core.block_lengths[page].reset(new uint8_t[1024]());
}

bool interrupt_due(const Arm7& core) {
  return (core.fiq_input && !(core.cpsr & Arm7::flag_f)) || (core.irq_input && !(core.cpsr & Arm7::flag_i));
}

bool in_window(const Arm7& core, uint32_t address) {
  return address < core.ram_size && address < 0x800000 && (address & core.ram_mask) < 0x800000;
}

bool at_loop_start(const Arm7& core, uint32_t pc) {
  return pc == core.start_snapshot.pc || (core.held && pc == core.held_snapshot.pc);
}

// The block of `length` instructions at `start` holds a loop's start after its first instruction.
bool holds_loop_start(const Arm7& core, uint32_t start, uint32_t length) {
  const auto inside = [&](uint32_t x) { return x > start && x < start + 4 * length; };
  return inside(core.start_snapshot.pc) || (core.held && inside(core.held_snapshot.pc));
}

uint32_t block_length(const Arm7& core, uint32_t address) {
  const auto& page = core.block_lengths[address >> 12];
  return page ? page[(address >> 2) & 0x3FF] : 0;
}

// The remembered loop's countdown after `run` more instructions.
void count_down(Arm7& core, uint64_t run) {
  if (core.remembered_countdown <= run || core.remembered_misses >= 16)
    core.remembered_loop = false;
  else
    core.remembered_countdown -= uint32_t(run);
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

// Encoders.

void Arm7Translator::emit_raw(std::initializer_list<uint8_t> bytes) {
  emit_bytes(bytes.begin(), uint32_t(bytes.size()));
}

void Arm7Translator::emit_mov_imm(uint8_t host, uint32_t value) {
  if (host >= 8) emit_raw({0x41});
  emit_raw({uint8_t(0xB8 | (host & 7))});
  emit_u32(value);
}

void Arm7Translator::emit_load_arm_register(uint8_t host, uint32_t n, uint32_t value_of_r15) {
  if (n == 15)
    emit_mov_imm(host, value_of_r15);
  else
    emit_state_op(0x8B, host, registers_at + int32_t(4 * n));
}

void Arm7Translator::emit_store_arm_register(uint32_t n, uint8_t host) {
  emit_state_op(0x89, host, registers_at + int32_t(4 * n));
}

void Arm7Translator::emit_arm7_shift_imm(uint8_t digit, uint8_t host, uint8_t amount) {
  if (host >= 8) emit_raw({0x41});
  emit_raw({0xC1, uint8_t(0xC0 | digit << 3 | (host & 7)), amount});
}

void Arm7Translator::emit_arm7_carry_in(bool complement) {
  // bt dword [rbx + cpsr], 29
  emit_raw({0x0F, 0xBA, 0xA3});
  emit_u32(uint32_t(cpsr_at));
  emit_raw({29});
  if (complement) emit_raw({0xF5});  // cmc
}

void Arm7Translator::emit_state_imm32(int32_t at, uint32_t value) {
  emit_state_op(0xC7, 0, at);
  emit_u32(value);
}

void Arm7Translator::emit_jcc_to(uint8_t condition, uint32_t target) {
  patch_rel32(code, target, emit_jcc(uint8_t(0x80 | condition)));
}

void Arm7Translator::emit_arm7_ram_op(const uint8_t* opcode, uint32_t count, uint8_t reg, uint32_t displacement) {
  emit_raw({uint8_t(0x43 | (reg >= 8 ? 4 : 0))});  // REX.X (r13 index), REX.B (r8 base)
  emit_bytes(opcode, count);
  const uint8_t mod = displacement == 0 ? 0x00 : displacement < 0x80 ? 0x40 : 0x80;
  emit_raw({uint8_t(mod | (reg & 7) << 3 | 4), 0x28});  // SIB: index r13, base r8
  if (mod == 0x40)
    emit_raw({uint8_t(displacement)});
  else if (mod == 0x80)
    emit_u32(displacement);
}

void Arm7Translator::emit_reg_edx(uint8_t opcode, uint8_t reg) { emit_reg_reg(opcode, edx, reg); }

void Arm7Translator::emit_setcc_r9(uint8_t condition) { emit_setcc(condition, r9); }

void Arm7Translator::emit_arm7_load(uint8_t index, bool byte, uint32_t displacement) {
  static const uint8_t word[] = {0x8B}, movzx[] = {0x0F, 0xB6};
  emit_arm7_ram_op(byte ? movzx : word, byte ? 2 : 1, index_map[index], displacement);
}

void Arm7Translator::emit_arm7_mov(uint8_t to, uint8_t from) { emit_reg_reg(op_mov, index_map[to], index_map[from]); }

void Arm7Translator::emit_arm7_alu(uint8_t operation, uint8_t to, uint8_t from) {
  emit_reg_reg(alu_map[operation], index_map[to], index_map[from]);
}

void Arm7Translator::emit_arm7_budget_check(uint32_t address) {
  emit_reg_reg(op_cmp, r12, r14);
  budget_exits.push_back({emit_jcc(0x80 | cc_ae), address});
}

void Arm7Translator::emit_cycles_and_count(uint32_t cycles) {
  emit_add_imm(r12, int32_t(cycles));
  emit_raw({0x49, 0xFF, 0xC7});  // inc r15
}

void Arm7Translator::emit_arm7_nz(bool carry, bool overflow) {
  emit_arm7_mov(ix_edx, ix_eax);
  emit_and_imm(edx, INT32_MIN);
  emit_reg_reg(op_test, eax, eax);
  emit_setcc(cc_e, r10);
  emit_shl_imm(r10, 30);
  emit_reg_edx(op_or, r10);
  if (carry) {
    emit_shl_imm(r8, 29);
    emit_reg_edx(op_or, r8);
  }
  if (overflow) {
    emit_shl_imm(r9, 28);
    emit_reg_edx(op_or, r9);
  }
  emit_state_op(0x8B, r10, cpsr_at);
  emit_and_imm(r10, overflow ? 0x0FFFFFFF : carry ? 0x1FFFFFFF : 0x3FFFFFFF);
  emit_reg_edx(op_or, r10);
  emit_state_op(0x89, edx, cpsr_at);
}

// The trampoline.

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
  make_tables(core, address);
  core.block_map[address >> 12][(address >> 2) & 0x3FF] = position;
  core.block_lengths[address >> 12][(address >> 2) & 0x3FF] = uint8_t(count);
  const auto links = core.pending_links.find(address);
  if (links != core.pending_links.end()) {
    for (uint32_t hole : links->second) patch_rel32(code, position, hole);
    core.pending_links.erase(links);
  }
  return position;
}

void Arm7Translator::emit_chain(Arm7& core, uint32_t target, bool pending) {
  emit_state_op(0x80, 7, remembered_at);  // cmp byte [rbx + remembered], 0
  emit_raw({0});
  emit_jcc_to(cc_ne, dispatcher);
  const bool reachable = (target & 3) == 0 && in_window(core, target);
  const uint32_t* slot = reachable ? map_slot(core, target) : nullptr;
  if (slot && *slot) {
    emit_jmp(*slot);
    return;
  }
  emit_jmp(dispatcher);
  if (pending && reachable) core.pending_links[target].push_back(size - 4);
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

void Arm7Translator::emit_arm7_data_processing(uint32_t a, uint32_t w) {
  const uint32_t op = (w >> 21) & 15, rn = (w >> 16) & 15, rd = (w >> 12) & 15;
  const bool s = w & (1u << 20);
  const bool logical = op <= 1 || op == 8 || op == 9 || op >= 12;
  const bool need_carry = logical && s;
  bool carry = false;  // r8d holds the shifter's carry

  // Operand 2 into ecx.
  if (w & (1u << 25)) {
    const uint32_t rotate = ((w >> 8) & 15) * 2;
    const uint32_t value = ror32(w & 0xFF, rotate);
    emit_mov_imm(ecx, value);
    if (need_carry && rotate) {
      emit_mov_imm(r8, value >> 31);
      carry = true;
    }
  } else {
    emit_load_arm_register(ecx, w & 15, a + 8);
    const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
    bool host_carry = false;
    if (amount == 0 && (type == 1 || type == 2)) {
      // LSR and ASR by 32: the carry is bit 31, taken first.
      if (need_carry) {
        emit_reg_reg(op_mov, r8, ecx);
        emit_arm7_shift_imm(5, r8, 31);
        carry = true;
      }
      if (type == 1)
        emit_reg_reg(op_xor, ecx, ecx);
      else
        emit_arm7_shift_imm(7, ecx, 31);
    } else if (amount == 0 && type == 3) {
      emit_arm7_carry_in(false);
      emit_raw({0xD1, 0xD9});  // rcr ecx, 1
      host_carry = true;
    } else if (amount != 0) {
      static constexpr uint8_t digits[4] = {4, 5, 7, 1};  // the shift map: SHL, SHR, SAR, ROR
      emit_arm7_shift_imm(digits[type], ecx, uint8_t(amount));
      host_carry = true;
    }
    if (need_carry && host_carry) {
      emit_setcc(cc_b, r8);
      carry = true;
    }
  }

  // The operation into eax.
  const bool reverse = op == 3 || op == 7;
  if (reverse)
    emit_load_arm_register(edx, rn, a + 8);
  else if (op != 13 && op != 15)
    emit_load_arm_register(eax, rn, a + 8);
  switch (op) {
    case 0:
    case 8: emit_arm7_alu(alu_and, ix_eax, ix_ecx); break;
    case 1:
    case 9: emit_arm7_alu(alu_xor, ix_eax, ix_ecx); break;
    case 2:
    case 10: emit_arm7_alu(alu_sub, ix_eax, ix_ecx); break;
    case 3:
      emit_arm7_mov(ix_eax, ix_ecx);
      emit_arm7_alu(alu_sub, ix_eax, ix_edx);
      break;
    case 4:
    case 11: emit_arm7_alu(alu_add, ix_eax, ix_ecx); break;
    case 5:
      emit_arm7_carry_in(false);
      emit_arm7_alu(alu_adc, ix_eax, ix_ecx);
      break;
    case 6:
      emit_arm7_carry_in(true);
      emit_arm7_alu(alu_sbb, ix_eax, ix_ecx);
      break;
    case 7:
      emit_arm7_mov(ix_eax, ix_ecx);
      emit_arm7_carry_in(true);
      emit_arm7_alu(alu_sbb, ix_eax, ix_edx);
      break;
    case 12: emit_arm7_alu(alu_or, ix_eax, ix_ecx); break;
    case 13: emit_arm7_mov(ix_eax, ix_ecx); break;
    case 14:
      emit_raw({0xF7, 0xD1});  // not ecx
      emit_arm7_alu(alu_and, ix_eax, ix_ecx);
      break;
    default:
      emit_arm7_mov(ix_eax, ix_ecx);
      emit_raw({0xF7, 0xD0});  // not eax
      break;
  }

  if (s) {
    if (logical) {
      emit_arm7_nz(carry, false);
    } else {
      // ARM's C after a subtraction is the host's not-borrow.
      const bool subtract = op == 2 || op == 3 || op == 6 || op == 7 || op == 10;
      emit_setcc(subtract ? cc_ae : cc_b, r8);
      emit_setcc_r9(cc_o);
      emit_arm7_nz(true, true);
    }
  }
  if (op < 8 || op > 11) emit_store_arm_register(rd, eax);
  emit_cycles_and_count(1);
  emit_arm7_budget_check(a + 4);
}

void Arm7Translator::emit_single_transfer(uint32_t a, uint32_t w, Arm7::Handler handler) {
  const bool p = w & (1u << 24), u = w & (1u << 23), b = w & (1u << 22), wb = w & (1u << 21),
             l = w & (1u << 20);
  const uint32_t rn = (w >> 16) & 15, rd = (w >> 12) & 15;
  emit_load_arm_register(eax, rn, a + 8);
  if (!(w & (1u << 25))) {
    emit_mov_imm(ecx, w & 0xFFF);
  } else {
    emit_load_arm_register(ecx, w & 15, a + 8);
    const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
    if (amount == 0) {
      if (type == 1) emit_reg_reg(op_xor, ecx, ecx);
      if (type == 2) emit_arm7_shift_imm(7, ecx, 31);
      if (type == 3) {
        emit_arm7_carry_in(false);
        emit_raw({0xD1, 0xD9});  // rcr ecx, 1
      }
    } else {
      static constexpr uint8_t digits[4] = {4, 5, 7, 1};
      emit_arm7_shift_imm(digits[type], ecx, uint8_t(amount));
    }
  }
  emit_reg_reg(op_mov, edx, eax);
  emit_reg_reg(u ? op_add : op_sub, edx, ecx);
  if (p) emit_reg_reg(op_mov, eax, edx);
  emit_state_op(0x3B, eax, ram_size_at);  // cmp eax, [rbx + ram size]
  const uint32_t slow = emit_jcc(0x80 | cc_ae);
  emit_reg_reg(op_mov, r8, eax);
  emit_state_op(0x23, r8, ram_mask_at);  // and r8d, [rbx + ram mask]
  if (!b) emit_and_imm(r8, -4);
  const bool write_back = (!p || wb) && rn != 15;
  if (l) {
    // The value in r8d once the address has been used.
    emit_arm7_load(3, b, 0);
    if (!b) {
      emit_arm7_mov(ix_ecx, ix_eax);
      emit_and_imm(ecx, 3);
      emit_shl_imm(ecx, 3);
      emit_raw({0x41, 0xD3, 0xC8});  // ror r8d, cl
    }
    if (write_back) emit_store_arm_register(rn, edx);
    emit_store_arm_register(rd, r8);
    emit_cycles_and_count(3);
  } else {
    emit_load_arm_register(ecx, rd, a + 12);
    static const uint8_t store8[] = {0x88}, store32[] = {0x89};
    emit_arm7_ram_op(b ? store8 : store32, 1, ecx, 0);
    if (write_back) emit_store_arm_register(rn, edx);
    emit_cycles_and_count(2);
  }
  emit_arm7_budget_check(a + 4);
  emit_raw({0xE9});
  const uint32_t done = size;
  emit_u32(0);
  patch_rel32(code, size, slow);
  emit_arm7_handler_call(a, w, handler);
  patch_rel32(code, size, done);
}

void Arm7Translator::emit_block_transfer(Arm7& core, uint32_t a, uint32_t w, Arm7::Handler handler) {
  const bool p = w & (1u << 24), u = w & (1u << 23), s = w & (1u << 22), wb = w & (1u << 21),
             l = w & (1u << 20);
  const uint32_t rn = (w >> 16) & 15, list = w & 0xFFFF;
  const uint32_t n = uint32_t(__builtin_popcount(list));
  if (s || rn == 15 || list == 0 || (list >> rn & 1) ||
      core.ram_size % 4 != 0 || core.ram_size < 4 * n) {
    emit_arm7_handler_call(a, w, handler);
    return;
  }
  emit_load_arm_register(eax, rn, 0);
  emit_reg_reg(op_mov, edx, eax);
  emit_add_imm(edx, u ? int32_t(4 * n) : -int32_t(4 * n));
  const int32_t first = u ? (p ? 4 : 0) : (p ? -int32_t(4 * n) : 4 - int32_t(4 * n));
  if (first) emit_add_imm(eax, first);
  emit_and_imm(eax, -4);
  emit_state_op(0x8B, ecx, ram_size_at);
  emit_alu_imm(5, ecx, int32_t(4 * n));  // sub ecx, 4n
  emit_reg_reg(op_cmp, eax, ecx);
  const uint32_t slow = emit_jcc(0x80 | cc_a);
  emit_reg_reg(op_mov, r8, eax);
  emit_state_op(0x23, r8, ram_mask_at);
  emit_and_imm(r8, -4);
  // A run that wraps at the end of a mirrored window takes the handler too.
  emit_reg_reg(op_mov, ecx, r8);
  emit_add_imm(ecx, int32_t(4 * n - 1));
  emit_state_op(0x23, ecx, ram_mask_at);
  emit_reg_reg(op_cmp, ecx, r8);
  const uint32_t wraps = emit_jcc(0x80 | cc_b);
  static const uint8_t store[] = {0x89};
  uint32_t offset = 0;
  for (uint32_t i = 0; i < 16; i++) {
    if (!(list >> i & 1)) continue;
    if (l) {
      emit_arm7_load(ix_ecx, false, offset);
      if (i == 15) {
        emit_and_imm(ecx, -4);
        emit_state_op(0x89, ecx, pc_at);
      } else {
        emit_store_arm_register(i, ecx);
      }
    } else {
      emit_load_arm_register(ecx, i, a + 12);
      emit_arm7_ram_op(store, 1, ecx, offset);
    }
    offset += 4;
  }
  if (wb) emit_store_arm_register(rn, edx);
  const bool loads_pc = l && (list >> 15 & 1);
  emit_cycles_and_count(l ? n + (loads_pc ? 4 : 2) : n + 1);
  if (loads_pc) {
    emit_reg_reg(op_cmp, r12, r14);
    emit_jcc_to(cc_ae, exit_label);
    emit_jmp(dispatcher);
  } else {
    emit_arm7_budget_check(a + 4);
  }
  emit_raw({0xE9});
  const uint32_t done = size;
  emit_u32(0);
  patch_rel32(code, size, slow);
  patch_rel32(code, size, wraps);
  emit_arm7_handler_call(a, w, handler);
  patch_rel32(code, size, done);
}

void Arm7Translator::emit_branch(Arm7& core, uint32_t a, uint32_t w) {
  const uint32_t target = a + 8 + (uint32_t(int32_t(w << 8) >> 8) << 2);
  if (w & (1u << 24)) emit_state_imm32(registers_at + 4 * 14, a + 4);
  emit_cycles_and_count(3);
  emit_state_imm32(pc_at, target);
  emit_reg_reg(op_cmp, r12, r14);
  emit_jcc_to(cc_ae, exit_label);
  emit_chain(core, target, true);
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

const uint8_t* Arm7::find_block(Arm7& core) {
  const uint32_t pc = core.pc;
  if ((pc & 3) || !in_window(core, pc)) return nullptr;
  const uint32_t* slot = map_slot(core, pc);
  if (!slot || !*slot) return nullptr;
  if (core.remembered_loop) {
    const uint64_t now = core.executed + core.failed_conditions;
    count_down(core, now - core.count_at_block_entry);
    core.count_at_block_entry = now;
    if (core.remembered_loop && (at_loop_start(core, pc) || holds_loop_start(core, pc, block_length(core, pc))))
      return nullptr;
  }
  return core.translator->code + *slot;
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
