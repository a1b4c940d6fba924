// The ARM7 translator's loads and stores: single transfers and block
// transfers with their RAM fast paths; other addresses take the handler.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_translate_internal.h"

namespace vesk {

using namespace arm7;
using namespace x64;

// Emits ARM loads and stores as inline RAM accesses, with a call to the instruction's handler for
// the rest. Both methods put the address in eax and the updated base in edx, test the address
// against ram_size and mask it into r8d for the access. The jumps to the slow path come before the
// first write to a guest register or RAM, so the handler can do the whole instruction from its
// start.
void Arm7Translator::emit_single_transfer(uint32_t a, uint32_t w, Arm7::Handler handler) {
  const bool p = w & (1u << 24), u = w & (1u << 23), b = w & (1u << 22), wb = w & (1u << 21),
             l = w & (1u << 20);
  const uint32_t rn = (w >> 16) & 15, rd = (w >> 12) & 15;
  emit_load_arm_register(eax, rn, a + 8);
  if (!(w & (1u << 25))) {
    emit_mov(ecx, uint64_t(w & 0xFFF));
  } else {
    emit_load_arm_register(ecx, w & 15, a + 8);
    const uint32_t type = (w >> 5) & 3, amount = (w >> 7) & 31;
    if (amount == 0) {
      if (type == 1) emit_xor(ecx, ecx);
      if (type == 2) emit_arm7_shift_imm(Shift::sar, ecx, 31);
      if (type == 3) {
        emit_arm7_carry_in(false);
        emit_rcr(ecx, uint8_t(1));
      }
    } else {
      emit_arm7_shift_imm(shift_map[type], ecx, uint8_t(amount));
    }
  }
  emit_mov(edx, eax);
  emit_alu(u ? Alu::add : Alu::sub, edx, ecx);
  // A post-indexed transfer keeps the old base in eax as its address.
  if (p) emit_mov(eax, edx);
  emit_cmp(eax, mem(rbx, ram_size_at));
  Label slow;
  emit_j(Cond::ae, slow);
  emit_mov(r8d, eax);
  emit_and(r8d, mem(rbx, ram_mask_at));
  if (!b) emit_and(r8d, -4);
  const bool write_back = (!p || wb) && rn != 15;
  if (l) {
    // The value in r8d once the address has been used.
    emit_arm7_load(ix_r8d, b, 0);
    if (!b) {
      // An unaligned word load rotates the aligned word: address 0x1001 reads 0x1000 and rotates
      // it right by 8. eax still has the low bits that were cleared in r8d.
      emit_arm7_mov(ix_ecx, ix_eax);
      emit_and(ecx, 3);
      emit_shl_imm(ecx, 3);
      emit_ror(r8d, cl);
    }
    // The base goes first, so that a load into the base register keeps the loaded value.
    if (write_back) emit_store_arm_register(rn, edx);
    emit_store_arm_register(rd, r8d);
    emit_cycles_and_count(3);
  } else {
    // Rd is read before the write-back, so storing the base register stores its old value.
    emit_load_arm_register(ecx, rd, a + 12);
    if (b)
      emit_mov(in_ram(0), cl);
    else
      emit_mov(in_ram(0), ecx);
    if (write_back) emit_store_arm_register(rn, edx);
    emit_cycles_and_count(2);
  }
  emit_arm7_budget_check(a + 4);
  Label done;
  emit_jmp(done);
  bind(slow);
  emit_arm7_handler_call(a, w, handler);
  bind(done);
}

void Arm7Translator::emit_block_transfer(Arm7& core, uint32_t a, uint32_t w, Arm7::Handler handler) {
  const bool p = w & (1u << 24), u = w & (1u << 23), s = w & (1u << 22), wb = w & (1u << 21),
             l = w & (1u << 20);
  const uint32_t rn = (w >> 16) & 15, list = w & 0xFFFF;
  const uint32_t n = uint32_t(__builtin_popcount(list));
  // The size tests keep the emitted ram_size - 4 * n from wrapping below zero, which would let any
  // address pass.
  if (s || rn == 15 || list == 0 || (list >> rn & 1) ||
      core.ram_size % 4 != 0 || core.ram_size < 4 * n) {
    emit_arm7_handler_call(a, w, handler);
    return;
  }
  emit_load_arm_register(eax, rn, 0);
  emit_mov(edx, eax);
  emit_add(edx, u ? int32_t(4 * n) : -int32_t(4 * n));
  // Registers go to rising addresses in both directions, so this is the offset of the lowest word:
  // for three registers 4 (IB), 0 (IA), -12 (DB) or -8 (DA).
  const int32_t first = u ? (p ? 4 : 0) : (p ? -int32_t(4 * n) : 4 - int32_t(4 * n));
  if (first) emit_add(eax, first);
  emit_and(eax, -4);
  emit_mov(ecx, mem(rbx, ram_size_at));
  emit_sub(ecx, int32_t(4 * n));
  emit_cmp(eax, ecx);
  Label slow;
  emit_j(Cond::a, slow);
  emit_mov(r8d, eax);
  emit_and(r8d, mem(rbx, ram_mask_at));
  emit_and(r8d, -4);
  // A run that wraps at the end of a mirrored window takes the handler too.
  emit_mov(ecx, r8d);
  // With mask 0x1FFFFF, three words from 0x1FFFF8 end at 0x200003, which masks to 3, below the
  // start.
  emit_add(ecx, int32_t(4 * n - 1));
  emit_and(ecx, mem(rbx, ram_mask_at));
  emit_cmp(ecx, r8d);
  emit_j(Cond::b, slow);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < 16; i++) {
    if (!(list >> i & 1)) continue;
    if (l) {
      emit_arm7_load(ix_ecx, false, offset);
      if (i == 15) {
        emit_and(ecx, -4);
        emit_mov(mem(rbx, pc_at), ecx);
      } else {
        emit_store_arm_register(i, ecx);
      }
    } else {
      emit_load_arm_register(ecx, i, a + 12);
      emit_mov(in_ram(offset), ecx);
    }
    offset += 4;
  }
  if (wb) emit_store_arm_register(rn, edx);
  const bool loads_pc = l && (list >> 15 & 1);
  emit_cycles_and_count(l ? n + (loads_pc ? 4 : 2) : n + 1);
  // A loaded pc leaves the block: the dispatcher goes on from pc_at unless r12d has reached r14d.
  if (loads_pc) {
    emit_cmp(r12d, r14d);
    emit_j(Cond::ae, Label(exit_label));
    emit_jmp(Label(dispatcher));
  } else {
    emit_arm7_budget_check(a + 4);
  }
  Label done;
  emit_jmp(done);
  bind(slow);
  emit_arm7_handler_call(a, w, handler);
  bind(done);
}

}  // namespace vesk
