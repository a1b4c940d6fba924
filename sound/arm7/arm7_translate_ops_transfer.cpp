// The ARM7 translator's loads and stores: single transfers and block
// transfers with their RAM fast paths; other addresses take the handler.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_translate_internal.h"

namespace vesk {

using namespace arm7;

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
      emit_arm7_shift_imm(shift_map[type], ecx, uint8_t(amount));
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

}  // namespace vesk
