// The SH-4 translator's moves: register and immediate moves, and the loads
// and stores of every addressing mode (with LDS.L @Rm+,PR, STS.L PR,@-Rn and
// MOVCA.L), which take the access paths of translate_access.cpp.
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

// The copy goes through eax, so whatever eax held is lost. Any words of the register block will do
// as ends, and the moves through FPUL and FR use it as well.
void Sh4Translator::emit_move(uint32_t from, uint32_t to) {
  emit_load(from);
  emit_store(to);
}

// Every load here but the PC-relative ones ends in this descriptor. An index of no_word means no
// index register. The last two fields, which the FMOV forms set to true and to their SZ, stay
// false for the integer loads.
void Sh4Translator::emit_load_op(const OpAt& o, uint32_t size, uint32_t base, uint32_t index, int32_t disp,
                                 uint32_t dest, bool post_increment) {
  emit_load_path(o.cpu, o.i, {size, base, index, dest, disp, post_increment, false, false, false});
}

// The source takes the slot where a load has its destination. Stores can only pre-decrement, so
// the post-increment field before it is fixed at false.
void Sh4Translator::emit_store_op(const OpAt& o, uint32_t size, uint32_t base, uint32_t index, int32_t disp,
                                  uint32_t source, bool pre_decrement) {
  emit_store_path(o.cpu, o.i, {size, base, index, source, disp, false, pre_decrement, false, false});
}

// ---- Moves. ----

void Sh4Translator::emit_mov_rm_rn(const OpAt& o) {
  const uint32_t n = o.op.n, m = o.op.m;
  if (caching) {
    // Rn is read too when it is Rm.
    const Reg32 r = held_reg(n, n == m);
    // Rm's operand is looked up only after Rn's register is taken, since taking it may write Rm's
    // register back and leave Rm in memory.
    return emit_mov(r, word_operand(m));
  }
  emit_move(m, n);
}

// The immediate is stored as it stands, already widened to 32 bits. known_value reads the same
// op.imm as Rn's value for a later SHAD or SHLD, so the two must agree.
void Sh4Translator::emit_mov_imm(const OpAt& o) { emit_store_imm(o.op.n, o.op.imm); }
// No PC is added here: op.imm must already be the finished address.
void Sh4Translator::emit_mova(const OpAt& o) { emit_store_imm(w_r0, o.op.imm); }
// T has a word of its own holding 0 or 1, so a plain copy gives Rn its value.
void Sh4Translator::emit_movt(const OpAt& o) { emit_move(w_t, o.op.n); }

// ---- Loads: size, base, index, displacement, destination. ----

void Sh4Translator::emit_mov_l_at_rm(const OpAt& o) { emit_load_op(o, 4, o.op.m, no_word, 0, o.op.n); }
void Sh4Translator::emit_mov_w_at_rm(const OpAt& o) { emit_load_op(o, 2, o.op.m, no_word, 0, o.op.n); }
void Sh4Translator::emit_mov_b_at_rm(const OpAt& o) { emit_load_op(o, 1, o.op.m, no_word, 0, o.op.n); }

void Sh4Translator::emit_mov_l_at_disp_rm(const OpAt& o) {
  emit_load_op(o, 4, o.op.m, no_word, int32_t(o.op.imm), o.op.n);
}
// The word and byte forms with a displacement have no destination field in the opcode; it is R0 by
// definition.
void Sh4Translator::emit_mov_w_at_disp_rm(const OpAt& o) {
  emit_load_op(o, 2, o.op.m, no_word, int32_t(o.op.imm), w_r0);
}
void Sh4Translator::emit_mov_b_at_disp_rm(const OpAt& o) {
  emit_load_op(o, 1, o.op.m, no_word, int32_t(o.op.imm), w_r0);
}

// R0 is the index here. Behind a SHLL2 of R0, the position emit_shll2 recorded lets such a load
// take the shift back.
void Sh4Translator::emit_mov_l_at_r0_rm(const OpAt& o) { emit_load_op(o, 4, o.op.m, w_r0, 0, o.op.n); }
void Sh4Translator::emit_mov_w_at_r0_rm(const OpAt& o) { emit_load_op(o, 2, o.op.m, w_r0, 0, o.op.n); }
void Sh4Translator::emit_mov_b_at_r0_rm(const OpAt& o) { emit_load_op(o, 1, o.op.m, w_r0, 0, o.op.n); }

void Sh4Translator::emit_mov_l_at_rm_plus(const OpAt& o) { emit_load_op(o, 4, o.op.m, no_word, 0, o.op.n, true); }
void Sh4Translator::emit_mov_w_at_rm_plus(const OpAt& o) { emit_load_op(o, 2, o.op.m, no_word, 0, o.op.n, true); }
void Sh4Translator::emit_mov_b_at_rm_plus(const OpAt& o) { emit_load_op(o, 1, o.op.m, no_word, 0, o.op.n, true); }

void Sh4Translator::emit_mov_l_at_disp_gbr(const OpAt& o) {
  emit_load_op(o, 4, w_gbr, no_word, int32_t(o.op.imm), w_r0);
}
void Sh4Translator::emit_mov_w_at_disp_gbr(const OpAt& o) {
  emit_load_op(o, 2, w_gbr, no_word, int32_t(o.op.imm), w_r0);
}
void Sh4Translator::emit_mov_b_at_disp_gbr(const OpAt& o) {
  emit_load_op(o, 1, w_gbr, no_word, int32_t(o.op.imm), w_r0);
}

// The address is known at translation, so no access path is needed: 0x8C011234 takes entry 0x8C011
// of read_pages plus offset 0x234. Only the address is fixed in the code; the datum is still read
// on each run.
void Sh4Translator::emit_mov_at_disp_pc(const OpAt& o, bool word) {
  // The datum's host address, while the page tables stay as they are now
  // (the boards drop every block when they change them).
  const uint64_t at = reinterpret_cast<uintptr_t>(o.cpu.read_pages[o.op.imm >> 12] + (o.op.imm & 0xFFF));
  // mac_dead_after counts this load among the ops that keep a product waiting in eax and edx, so
  // the address must not pass through either.
  if (caching && held_word(o.op.n)) {
    // Straight into Rn's register, through rcx (eax and edx keep what they hold).
    const int h = allocate_reg(o.op.n);
    emit_mov(rcx, at);
    // A long fills the register; a word is sign-extended, so 0x8000 becomes 0xFFFF8000.
    if (!word) emit_mov(cache_regs[h], mem(rcx));
    else emit_movsx(cache_regs[h], word_ptr(rcx));
    // The register is now newer than Rn's word in the register block. Without its dirty bit (slot
    // 2 sets 0x04) the write-back would miss the new value.
    cache.dirty |= uint8_t(1 << h);
    return;
  }
  emit_mov(rax, at);
  if (!word) emit_mov(eax, mem(rax));
  else emit_movsx(eax, word_ptr(rax));
  emit_store(o.op.n);
}

void Sh4Translator::emit_mov_l_at_disp_pc(const OpAt& o) { emit_mov_at_disp_pc(o, false); }
void Sh4Translator::emit_mov_w_at_disp_pc(const OpAt& o) { emit_mov_at_disp_pc(o, true); }
// The address register of this opcode sits in the n field, hence op.n as the base of a load.
void Sh4Translator::emit_lds_l_pr(const OpAt& o) { emit_load_op(o, 4, o.op.n, no_word, 0, w_pr, true); }

// ---- Stores: size, base, index, displacement, source. ----

void Sh4Translator::emit_mov_l_rm_at_rn(const OpAt& o) { emit_store_op(o, 4, o.op.n, no_word, 0, o.op.m); }
void Sh4Translator::emit_mov_w_rm_at_rn(const OpAt& o) { emit_store_op(o, 2, o.op.n, no_word, 0, o.op.m); }
void Sh4Translator::emit_mov_b_rm_at_rn(const OpAt& o) { emit_store_op(o, 1, o.op.n, no_word, 0, o.op.m); }

void Sh4Translator::emit_mov_l_rm_at_disp_rn(const OpAt& o) {
  emit_store_op(o, 4, o.op.n, no_word, int32_t(o.op.imm), o.op.m);
}
// Here the base is op.m: this opcode has its address register in the field that is Rm elsewhere.
// The byte form below is the same.
void Sh4Translator::emit_mov_w_r0_at_disp_rn(const OpAt& o) {
  emit_store_op(o, 2, o.op.m, no_word, int32_t(o.op.imm), w_r0);
}
void Sh4Translator::emit_mov_b_r0_at_disp_rn(const OpAt& o) {
  emit_store_op(o, 1, o.op.m, no_word, int32_t(o.op.imm), w_r0);
}

void Sh4Translator::emit_mov_l_rm_at_r0_rn(const OpAt& o) { emit_store_op(o, 4, o.op.n, w_r0, 0, o.op.m); }
void Sh4Translator::emit_mov_w_rm_at_r0_rn(const OpAt& o) { emit_store_op(o, 2, o.op.n, w_r0, 0, o.op.m); }
void Sh4Translator::emit_mov_b_rm_at_r0_rn(const OpAt& o) { emit_store_op(o, 1, o.op.n, w_r0, 0, o.op.m); }

void Sh4Translator::emit_mov_l_rm_at_minus_rn(const OpAt& o) {
  emit_store_op(o, 4, o.op.n, no_word, 0, o.op.m, true);
}
void Sh4Translator::emit_mov_w_rm_at_minus_rn(const OpAt& o) {
  emit_store_op(o, 2, o.op.n, no_word, 0, o.op.m, true);
}
void Sh4Translator::emit_mov_b_rm_at_minus_rn(const OpAt& o) {
  emit_store_op(o, 1, o.op.n, no_word, 0, o.op.m, true);
}

void Sh4Translator::emit_mov_l_r0_at_disp_gbr(const OpAt& o) {
  emit_store_op(o, 4, w_gbr, no_word, int32_t(o.op.imm), w_r0);
}
void Sh4Translator::emit_mov_w_r0_at_disp_gbr(const OpAt& o) {
  emit_store_op(o, 2, w_gbr, no_word, int32_t(o.op.imm), w_r0);
}
void Sh4Translator::emit_mov_b_r0_at_disp_gbr(const OpAt& o) {
  emit_store_op(o, 1, w_gbr, no_word, int32_t(o.op.imm), w_r0);
}

// The counterpart of emit_lds_l_pr: PR is pushed with a pre-decrement and popped with a
// post-increment.
void Sh4Translator::emit_sts_l_pr(const OpAt& o) { emit_store_op(o, 4, o.op.n, no_word, 0, w_pr, true); }
// Emitted as a plain long store of R0, with nothing added for the cache block.
void Sh4Translator::emit_movca_l(const OpAt& o) { emit_store_op(o, 4, o.op.n, no_word, 0, w_r0); }

}  // namespace vesk
