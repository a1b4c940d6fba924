// The PMX1 translator's ALU, compare and test forms (kinds 3-14), their
// flags word and the condition test.
#include "pmx1/pmx1_internal.h"
#include "pmx1/translate.h"

namespace vesk {

using namespace x64;

namespace {

// Indexed by op 0 to 4, so the order is fixed. Higher ops are shifts: 5 is left, the others right.
constexpr Alu alu_map[5] = {Alu::add, Alu::sub, Alu::and_, Alu::or_, Alu::xor_};

}  // namespace

// Groups 1 to 4 are consecutive banks of 32 words. Group 3, index 5 lies 4 * (64 + 5) = 276 bytes
// into the registers.
Mem Pmx1Translator::reg_mem(unsigned group, unsigned index) const {
  return mem(rbx, registers_at + int32_t(4 * (((group - 1) & 3) * 32 + (index & 31))));
}

// Bit i of the mask says whether the condition holds for flags word i, so flags 4 (Z alone) test
// bit 4. Overwrites eax and ecx, so operands must be loaded afterwards.
void Pmx1Translator::emit_pmx1_condition(unsigned code, Label& skip) {
  emit_mov(eax, mem(rbx, flags_at));
  emit_mov(ecx, uint64_t(condition_mask(code)));
  emit_bt(ecx, eax);
  emit_j(Cond::ae, skip);
}

void Pmx1Translator::emit_alu_imm_op(unsigned op, uint32_t value) {
  if (op < 5)
    emit_alu(alu_map[op], eax, int32_t(value));
  else
    emit_shift(op == 5 ? Shift::shl : Shift::shr, eax, uint8_t(value & 31));
}

void Pmx1Translator::emit_alu_reg_op(unsigned op) {
  if (op < 5) {
    emit_alu(alu_map[op], eax, ecx);
  } else {
    // The host takes a shift count modulo 32, so 33 would shift by 1. Larger counts go to the
    // handler.
    emit_cmp(ecx, 31);
    emit_slow_path(emit_jcc(Cond::a));
    emit_shift(op == 5 ? Shift::shl : Shift::shr, eax, cl);
  }
}

// N bit 3, Z bit 2, C bit 1, V bit 0, from eax and the op's host flags.
void Pmx1Translator::emit_flags(unsigned op) {
  // Carry and overflow must be saved before the test below clears them. C after a subtraction
  // means no borrow: 5 - 3 sets it, 3 - 5 clears it.
  if (op <= 1) {
    emit_setcc(op == 0 ? Cond::c : Cond::nc, dl);
    emit_setcc(Cond::o, cl);
  }
  emit_test(eax, eax);
  emit_setcc(Cond::s, r8b);
  emit_setcc(Cond::z, r9b);
  emit_movzx(r8d, r8b);
  emit_movzx(r9d, r9b);
  if (op <= 1) {
    emit_movzx(edx, dl);
    emit_movzx(ecx, cl);
    emit_lea(edx, mem(rcx, rdx, 2));
  } else if (op <= 4) {
    // Logic operations keep the old C and V; shifts clear both.
    emit_mov(edx, mem(rbx, flags_at));
    emit_and(edx, 3);
  } else {
    emit_xor(edx, edx);
  }
  // lea adds the bits up without touching eax, which callers still store. For 5 - 5, C gives 2 and
  // Z adds 4, so the word is 6.
  emit_lea(edx, mem(rdx, r9, 4));
  emit_lea(edx, mem(rdx, r8, 8));
  emit_mov(mem(rbx, flags_at), edx);
}

bool Pmx1Translator::emit_alu_form(Pmx1Core&, const Pmx1Entry& e, uint32_t) {
  const unsigned g = e.source_group, op = e.op;
  const bool registers_only = e.destination_group >= 1 && e.destination_group <= 4;
  const bool push = e.destination_group == 6 && e.a == 0;
  // Into a register of groups 1-4, or the eight bytes at the result into the queue.
  const auto store_result = [&] {
    // Here eax is not the value to push but the video RAM address of the eight bytes.
    if (push)
      emit_queue_push();
    else
      emit_mov(reg_mem(e.destination_group, e.a), eax);
  };
  Label skip;
  switch (e.kind) {
    case 3:
      emit_mov(eax, reg_mem(g, e.b));
      emit_alu_imm_op(op, e.operand);
      if (e.sets_flags) emit_flags(op);
      emit_mov(reg_mem(g, e.a), eax);
      return true;
    case 4:
      emit_mov(dword_ptr(reg_mem(g, e.a)), uint64_t(e.operand));
      return true;
    case 5:
    case 6:
      emit_mov(eax, reg_mem(g, e.b));
      emit_mov(ecx, reg_mem(g, e.c));
      emit_alu_reg_op(op);
      if (e.sets_flags) emit_flags(op);
      emit_mov(reg_mem(g, e.a), eax);
      return true;
    case 7:
      emit_mov(eax, reg_mem(g, e.c));
      emit_mov(reg_mem(g, e.a), eax);
      return true;
    case 8:
      // Other destinations are turned down before anything is emitted, leaving them to the
      // handler.
      if (!registers_only && !push) return false;
      emit_mov(eax, reg_mem(g, e.b));
      emit_alu_imm_op(op, e.operand);
      store_result();
      return true;
    case 9:
    case 11:
      if (!registers_only) return false;
      // A failed condition jumps past the load and the store, so the destination keeps its value.
      if (e.condition) emit_pmx1_condition(e.condition, skip);
      emit_mov(eax, reg_mem(g, e.b));
      emit_alu_imm_op(op, e.operand);
      emit_mov(reg_mem(e.destination_group, e.a), eax);
      break;
    case 10:
      if (!registers_only && !push) return false;
      if (e.condition) emit_pmx1_condition(e.condition, skip);
      emit_mov(eax, reg_mem(g, e.b));
      emit_mov(ecx, reg_mem(g, e.c));
      emit_alu_reg_op(op);
      store_result();
      break;
    case 12:
    case 13:
    case 14:
      if (e.kind == 14 && e.condition) emit_pmx1_condition(e.condition, skip);
      emit_mov(eax, reg_mem(g, e.b));
      if (e.kind == 13) {
        emit_mov(ecx, reg_mem(g, e.c));
        // A real subtraction rather than a compare, because emit_flags takes N and Z from the
        // result in eax. That result is then dropped.
        emit_alu(op == 1 ? Alu::sub : Alu::and_, eax, ecx);
      } else {
        emit_alu(op == 1 ? Alu::sub : Alu::and_, eax, int32_t(e.operand));
      }
      emit_flags(op == 1 ? 1 : 2);
      break;
    default:
      return false;
  }
  // The label has a waiting jump only if a condition was emitted.
  if (skip.waited_for()) bind(skip);
  return true;
}

}  // namespace vesk
