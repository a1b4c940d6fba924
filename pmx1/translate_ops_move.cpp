// The PMX1 translator's branch, moves, exchange and implicit access (kinds
// 15-17 and 19).
#include "pmx1/pmx1_internal.h"
#include "pmx1/translate.h"

namespace vesk {

using namespace x64;

bool Pmx1Translator::emit_move_form(Pmx1Core&, const Pmx1Entry& e, uint32_t) {
  const auto registers = [](unsigned group) { return group >= 1 && group <= 4; };
  Label skip;
  switch (e.kind) {
    case 15:
      // Thread 0's delayed pc write; a second one while one is pending is the
      // handler's to refuse.
      if (e.condition) emit_pmx1_condition(e.condition, skip);
      emit_cmp(dword_ptr(rbx, countdown_at), 0);
      emit_slow_path(emit_jcc(Cond::ne));
      emit_mov(dword_ptr(rbx, countdown_at), uint64_t(4));
      emit_mov(dword_ptr(rbx, pending_pc_at), uint64_t(e.address + e.operand));
      break;
    case 16:
      if (!registers(e.destination_group) && !(e.destination_group == 0 && registers(e.source_group))) return false;
      if (e.source_group == 6) {
        // The head goes whatever the condition.
        emit_cmp(dword_ptr(rbx, queue_count_at), 0);
        emit_slow_path(emit_jcc(Cond::e));
        emit_mov(edx, mem(rbx, queue_head_at));
        emit_mov(r8d, mem(rbx, rdx, 8, queue_at));
        emit_add(edx, 1);
        emit_and(edx, 15);
        emit_mov(mem(rbx, queue_head_at), edx);
        emit_sub(dword_ptr(rbx, queue_count_at), 1);
        if (e.condition) emit_pmx1_condition(e.condition, skip);
        emit_mov(reg_mem(e.destination_group, e.a), r8d);
      } else if (registers(e.source_group)) {
        if (e.condition) emit_pmx1_condition(e.condition, skip);
        if (e.destination_group == 0) {
          emit_store(reg_mem(e.source_group, e.b), false, e.a, 0);
        } else {
          emit_mov(eax, reg_mem(e.source_group, e.b));
          emit_mov(reg_mem(e.destination_group, e.a), eax);
        }
      } else {
        return false;
      }
      break;
    case 17:
      if (e.condition) emit_pmx1_condition(e.condition, skip);
      emit_mov(eax, reg_mem(e.source_group, e.b));
      emit_mov(ecx, reg_mem(e.destination_group, e.a));
      emit_mov(reg_mem(e.source_group, e.b), ecx);
      emit_mov(reg_mem(e.destination_group, e.a), eax);
      break;
    case 19: {
      // Writes of plain registers and reads inline; anything with an action
      // or an invalid request goes to the handler.
      if (e.condition) emit_pmx1_condition(e.condition, skip);
      emit_mov(eax, reg_mem(e.source_group, e.b));
      emit_mov(ecx, eax);
      emit_shr(ecx, 16);
      emit_and(ecx, 0x3FF);
      emit_mov(edx, eax);
      emit_shr(edx, 30);
      Label write, done;
      emit_cmp(edx, 1);
      emit_j(Cond::e, write);
      emit_test(eax, 0xFC000000u);
      emit_slow_path(emit_jcc(Cond::ne));
      // A read: (request & 0xFFFF0000) | the register.
      emit_and(eax, int32_t(0xFFFF0000));
      emit_or(eax, mem(rbx, rcx, 4, implicit_at));
      emit_mov(mem(rbx, readback_at), eax);
      emit_jmp(done);
      bind(write);
      emit_cmp(byte_ptr(rbx, rcx, 1, plain_marks_at), 0);
      emit_slow_path(emit_jcc(Cond::e));
      emit_and(eax, 0xFFFF);
      emit_mov(mem(rbx, rcx, 4, implicit_at), eax);
      bind(done);
      break;
    }
    default:
      return false;
  }
  if (skip.waited_for()) bind(skip);
  return true;
}

}  // namespace vesk
