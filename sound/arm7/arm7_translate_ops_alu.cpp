// The ARM7 translator's data processing: both operand forms, the shifter's
// carry and the flags.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_internal.h"
#include "sound/arm7/arm7_translate_internal.h"

namespace vesk {

using namespace arm7;
using namespace x64;

// Translates one ARM data-processing instruction at address a into host code. Operand 2 is built
// in ecx and the result in eax, while a shifter carry waits in r8d for the flags to be merged. The
// host's flags fix the order: the shifter's carry is taken before the operation, and the
// operation's carry and overflow before emit_arm7_nz does its own test. Shift amounts come from
// the instruction word, so shifts by a register do not belong here.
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
    emit_mov(ecx, uint64_t(value));
    // A rotate of 0 leaves C as it was. 0xFF rotated by 8 gives 0xFF000000, whose bit 31 makes the
    // carry 1.
    if (need_carry && rotate) {
      emit_mov(r8d, uint64_t(value >> 31));
      carry = true;
    }
  } else {
    emit_load_arm_register(ecx, w & 15, a + 8);
    const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
    bool host_carry = false;
    if (amount == 0 && (type == 1 || type == 2)) {
      // LSR and ASR by 32: the carry is bit 31, taken first.
      if (need_carry) {
        emit_mov(r8d, ecx);
        emit_arm7_shift_imm(Shift::shr, r8d, 31);
        carry = true;
      }
      if (type == 1)
        emit_xor(ecx, ecx);
      else
        emit_arm7_shift_imm(Shift::sar, ecx, 31);
    } else if (amount == 0 && type == 3) {
      // ROR with amount 0 means RRX: C enters at bit 31 and the old bit 0 drops into the host's
      // carry.
      emit_arm7_carry_in(false);
      emit_rcr(ecx, uint8_t(1));
      host_carry = true;
    } else if (amount != 0) {
      emit_arm7_shift_imm(shift_map[type], ecx, uint8_t(amount));
      host_carry = true;
    }
    if (need_carry && host_carry) {
      emit_setcc(Cond::b, r8b);
      emit_movzx(r8d, r8b);
      carry = true;
    }
  }

  // The operation into eax.
  const bool reverse = op == 3 || op == 7;
  // RSB and RSC subtract Rn from operand 2, so Rn goes to edx and eax stays free for the result.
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
      // The host's SBB subtracts its carry as a borrow, while ARM subtracts NOT C, hence the
      // complement.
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
      emit_not(ecx);
      emit_arm7_alu(alu_and, ix_eax, ix_ecx);
      break;
    default:
      emit_arm7_mov(ix_eax, ix_ecx);
      emit_not(eax);
      break;
  }

  if (s) {
    if (logical) {
      emit_arm7_nz(carry, false);
    } else {
      // ARM's C after a subtraction is the host's not-borrow.
      const bool subtract = op == 2 || op == 3 || op == 6 || op == 7 || op == 10;
      // SETcc and MOVZX leave the host's flags alone, so overflow can still be read after the
      // carry.
      emit_setcc(subtract ? Cond::ae : Cond::b, r8b);
      emit_movzx(r8d, r8b);
      emit_setcc_r9(Cond::o);
      emit_arm7_nz(true, true);
    }
  }
  // TST, TEQ, CMP and CMN (8 to 11) have no result register; for the others eax has survived
  // emit_arm7_nz.
  if (op < 8 || op > 11) emit_store_arm_register(rd, eax);
  emit_cycles_and_count(1);
  emit_arm7_budget_check(a + 4);
}

}  // namespace vesk
