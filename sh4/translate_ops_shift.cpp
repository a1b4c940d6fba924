// The SH-4 translator's shifts and rotates: by one with the bit shifted out
// into T, by 2, 8 and 16, the rotates through T, and SHAD and SHLD by a
// register (by a fixed count where a MOV #imm gave it).
#include "sh4/translate_internal.h"

namespace vesk {

using namespace sh4;

// ---- By one, the bit shifted out into T. ----

void Sh4Translator::emit_shll(const OpAt& o) {
  const uint32_t n = o.op.n;
  if (caching) {
    // The bit shifted out is the carry.
    emit_shl(held_reg(n, true), 1);
    return emit_t_unless_dead(Cond::c);
  }
  if (!t_dead) {
    emit_load(n);
    emit_shr(eax, 31);
    emit_store(w_t);
  }
  emit_shift_word(Shift::shl, n, 1);
}

void Sh4Translator::emit_shift_right(const Sh4::Op& op, Shift s) {
  const uint32_t n = op.n;
  if (caching) {
    emit_shift(s, held_reg(n, true), 1);
    return emit_t_unless_dead(Cond::c);
  }
  if (!t_dead) {
    emit_load(n);
    emit_and(eax, 1);
    emit_store(w_t);
  }
  emit_shift_word(s, n, 1);
}

void Sh4Translator::emit_shlr(const OpAt& o) { emit_shift_right(o.op, Shift::shr); }
void Sh4Translator::emit_shar(const OpAt& o) { emit_shift_right(o.op, Shift::sar); }

// ---- By 2, 8 and 16. ----

void Sh4Translator::emit_shift_by(const Sh4::Op& op, Shift s, uint8_t count) {
  if (caching) return emit_shift(s, held_reg(op.n, true), count);
  emit_shift_word(s, op.n, count);
}

void Sh4Translator::emit_shll2(const OpAt& o) {
  if (!caching || o.op.n != w_r0) return emit_shift_by(o.op, Shift::shl, 2);
  // A table index, maybe: a load @(R0,Rm) next may take this shift back
  // (emit_scaled_load).
  const Reg32 r = held_reg(w_r0, true);
  index_shift_at = size;
  emit_shl(r, 2);
  index_shift_end = size;
  index_shift_op = o.i;
}
void Sh4Translator::emit_shll8(const OpAt& o) { emit_shift_by(o.op, Shift::shl, 8); }
void Sh4Translator::emit_shll16(const OpAt& o) { emit_shift_by(o.op, Shift::shl, 16); }
void Sh4Translator::emit_shlr2(const OpAt& o) { emit_shift_by(o.op, Shift::shr, 2); }
void Sh4Translator::emit_shlr8(const OpAt& o) { emit_shift_by(o.op, Shift::shr, 8); }
void Sh4Translator::emit_shlr16(const OpAt& o) { emit_shift_by(o.op, Shift::shr, 16); }

// ---- Rotates: rol, ror, rcl, rcr by one, the bit shifted out into T. ----

void Sh4Translator::emit_held_rotate(const OpAt& o, uint32_t left) {
  const Reg32 r = held_reg(o.op.n, true);
  const InlineOp id = inline_op_of(o.op.handler);
  const bool writes_t = id != InlineOp::swap_w;
  uint32_t at = size;
  if (rotate_end == size && rotate_op + 1 == &o.op && rotate_op->n == o.op.n) {
    // The op before rotated this register last, its T unseen (this op's
    // overwrites it, or it wrote no T code).
    const uint32_t sum = (rotate_left + left) & 31;
    if (sum || !writes_t || t_dead) {
      at = rotate_at;
      left = sum;
    }
  }
  size = at;
  // ROTL's T is the result's bit 0 (rol's carry), ROTR's bit 31 (ror's).
  if (left) {
    if (id == InlineOp::rotr)
      emit_ror(r, uint8_t(32 - left));
    else
      emit_rol(r, uint8_t(left));
  }
  rotate_at = at;
  rotate_end = size;
  rotate_left = left;
  rotate_op = &o.op;
  // T written into its register moves size past rotate_end: nothing takes
  // this rotate in then.
  if (writes_t) emit_t_unless_dead(Cond::c);
}

void Sh4Translator::emit_rotate(const Sh4::Op& op, Shift s) {
  const uint32_t n = op.n;
  const bool through_t = s == Shift::rcl || s == Shift::rcr;
  rotate_end = ~0u;
  if (caching) {
    const Reg32 r = held_reg(n, true);
    if (through_t) emit_t_to_carry();
    emit_shift(s, r, 1);
    return emit_t_unless_dead(Cond::c);
  }
  emit_load(n);
  if (through_t) emit_t_to_carry();
  emit_shift(s, eax, 1);
  emit_store(n);
  emit_carry_to_t();
}

void Sh4Translator::emit_rotl(const OpAt& o) {
  if (caching) return emit_held_rotate(o, 1);
  emit_rotate(o.op, Shift::rol);
}
void Sh4Translator::emit_rotr(const OpAt& o) {
  if (caching) return emit_held_rotate(o, 31);
  emit_rotate(o.op, Shift::ror);
}
void Sh4Translator::emit_rotcl(const OpAt& o) { emit_rotate(o.op, Shift::rcl); }
void Sh4Translator::emit_rotcr(const OpAt& o) { emit_rotate(o.op, Shift::rcr); }

// ---- By a register. ----

bool Sh4Translator::known_value(uint32_t i, uint32_t w, uint32_t& value) const {
  const Sh4Core::Block* b = next ? next : current;  // the next block's copy: its own ops
  const Sh4::Op* ops = b->ops;
  if (i >= b->op_count || (ops[i].flags & in_slot)) return false;
  const uint32_t from = in_tail && !next ? tail_call.tail : 0;
  for (uint32_t k = i; k-- > from;) {
    const Sh4::Op& op = ops[k];
    const InlineOp id = inline_op_of(op.handler);
    if (id == InlineOp::mov_imm && op.n == w) {
      value = op.imm;
      return true;
    }
    // Not taken, BT and BF go straight on (taken, they left); they write no register.
    if (op.flags & (cond_branch | cond_branch_slot)) {
      if (!between(id, InlineOp::bt, InlineOp::bf_s) || (op.flags & bad_slot)) return false;
      continue;
    }
    if (op.flags & (jump_slot | in_slot)) return false;
    const uint32_t writes = span_writes(op, id);
    if (writes == ~0u || (writes >> w & 1)) return false;
  }
  return false;
}

void Sh4Translator::emit_shift_by_rm(const OpAt& o, Shift right) {
  const Sh4::Op& op = o.op;
  uint32_t by;
  if (o.op.n != o.op.m && known_value(o.i, op.m, by)) {
    // By a count a MOV #imm set (gcc's 64-bit shifts): one fixed shift,
    // or for a negative count of 0 everything shifted out.
    const uint32_t count = by & 31;
    if (int32_t(by) >= 0) {
      if (count) emit_shift_by(op, Shift::shl, uint8_t(count));
    } else if (count) {
      emit_shift_by(op, right, uint8_t(32 - count));
    } else if (right == Shift::sar) {
      emit_shift_by(op, Shift::sar, 31);
    } else {
      emit_store_imm(op.n, 0);
    }
    return;
  }
  // Left by Rm & 31 when Rm >= 0, else right by 32 - (Rm & 31): by ~Rm & 31
  // and then by one more, 32 when Rm & 31 is 0.
  emit_load(op.n);
  emit_mov(ecx, word_operand(op.m));
  Label negative, done;
  emit_test(ecx, ecx);
  emit_j_short(Cond::s, negative);
  emit_shl(eax, cl);
  emit_jmp_short(done);
  bind(negative);
  emit_not(ecx);
  emit_shift(right, eax, cl);
  emit_shift(right, eax, 1);
  bind(done);
  emit_store(op.n);
}

void Sh4Translator::emit_shad(const OpAt& o) { emit_shift_by_rm(o, Shift::sar); }
void Sh4Translator::emit_shld(const OpAt& o) { emit_shift_by_rm(o, Shift::shr); }

}  // namespace vesk
