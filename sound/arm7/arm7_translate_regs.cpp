// The ARM7 translator's guest registers on the host: the ARM registers and
// the CPSR's flags in the core, read and written through rbx, and the index
// map of the host registers that carry them.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_translate_internal.h"

namespace vesk {

using namespace arm7;

void Arm7Translator::emit_load_arm_register(uint8_t host, uint32_t n, uint32_t value_of_r15) {
  if (n == 15)
    emit_mov_imm(host, value_of_r15);
  else
    emit_state_op(0x8B, host, registers_at + int32_t(4 * n));
}

void Arm7Translator::emit_store_arm_register(uint32_t n, uint8_t host) {
  emit_state_op(0x89, host, registers_at + int32_t(4 * n));
}

void Arm7Translator::emit_arm7_load(uint8_t index, bool byte, uint32_t displacement) {
  static const uint8_t word[] = {0x8B}, movzx[] = {0x0F, 0xB6};
  emit_arm7_ram_op(byte ? movzx : word, byte ? 2 : 1, index_map[index], displacement);
}

void Arm7Translator::emit_arm7_mov(uint8_t to, uint8_t from) { emit_reg_reg(op_mov, index_map[to], index_map[from]); }

void Arm7Translator::emit_arm7_alu(uint8_t operation, uint8_t to, uint8_t from) {
  emit_reg_reg(alu_map[operation], index_map[to], index_map[from]);
}

void Arm7Translator::emit_arm7_carry_in(bool complement) {
  // bt dword [rbx + cpsr], 29
  emit_raw({0x0F, 0xBA, 0xA3});
  emit_u32(uint32_t(cpsr_at));
  emit_raw({29});
  if (complement) emit_raw({0xF5});  // cmc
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

}  // namespace vesk
