// The ARM7 translator's guest registers on the host: the ARM registers and
// the CPSR's flags in the core, read and written through rbx, and the index
// map of the host registers that carry them.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_translate_internal.h"

namespace vesk {

using namespace arm7;
using namespace x64;

// Moves guest registers and flags between the core's memory and host registers, addressed from
// rbx. Register 15 is not loaded from memory: the caller passes the value it reads as, known at
// translation time. Carry goes in through the host's carry flag and comes back as 0 or 1 in r8d,
// with overflow in r9d, for emit_arm7_nz to merge into the CPSR.
void Arm7Translator::emit_load_arm_register(Reg32 host, uint32_t n, uint32_t value_of_r15) {
  if (n == 15)
    emit_mov(host, uint64_t(value_of_r15));
  else
    emit_mov(host, mem(rbx, registers_at + int32_t(4 * n)));
}

void Arm7Translator::emit_store_arm_register(uint32_t n, Reg32 host) {
  emit_mov(mem(rbx, registers_at + int32_t(4 * n)), host);
}

void Arm7Translator::emit_arm7_load(uint8_t index, bool byte, uint32_t displacement) {
  if (byte)
    emit_movzx(index_map[index], byte_ptr(in_ram(displacement)));
  else
    emit_mov(index_map[index], in_ram(displacement));
}

void Arm7Translator::emit_arm7_mov(uint8_t to, uint8_t from) { emit_mov(index_map[to], index_map[from]); }

void Arm7Translator::emit_arm7_alu(uint8_t operation, uint8_t to, uint8_t from) {
  emit_alu(alu_map[operation], index_map[to], index_map[from]);
}

// BT copies CPSR bit 29 into the host's carry, so no flag-changing instruction may stand between
// this and its use.
void Arm7Translator::emit_arm7_carry_in(bool complement) {
  emit_bt(dword_ptr(rbx, cpsr_at), 29);
  if (complement) emit_cmc();
}

// Keeps the result in eax but overwrites edx and r10d. A zero result with carry 1 gives 0x40000000
// | 0x20000000 = 0x60000000.
void Arm7Translator::emit_arm7_nz(bool carry, bool overflow) {
  emit_arm7_mov(ix_edx, ix_eax);
  emit_and(edx, INT32_MIN);
  emit_test(eax, eax);
  emit_setcc(Cond::e, r10b);
  emit_movzx(r10d, r10b);
  emit_shl_imm(r10d, 30);
  emit_reg_edx(Alu::or_, r10d);
  if (carry) {
    emit_shl_imm(r8d, 29);
    emit_reg_edx(Alu::or_, r8d);
  }
  if (overflow) {
    emit_shl_imm(r9d, 28);
    emit_reg_edx(Alu::or_, r9d);
  }
  emit_mov(r10d, mem(rbx, cpsr_at));
  // Clears the bits being replaced: N and Z, with carry also C, with overflow both C and V.
  // Overflow must therefore be given together with carry.
  emit_and(r10d, overflow ? 0x0FFFFFFF : carry ? 0x1FFFFFFF : 0x3FFFFFFF);
  emit_reg_edx(Alu::or_, r10d);
  emit_mov(mem(rbx, cpsr_at), edx);
}

void Arm7Translator::emit_reg_edx(Alu operation, Reg32 reg) { emit_alu(operation, edx, reg); }

void Arm7Translator::emit_setcc_r9(Cond condition) {
  emit_setcc(condition, r9b);
  emit_movzx(r9d, r9b);
}

void Arm7Translator::emit_arm7_shift_imm(Shift operation, Reg32 host, uint8_t amount) {
  emit_shift(operation, host, amount);
}

}  // namespace vesk
