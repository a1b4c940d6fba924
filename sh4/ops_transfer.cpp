// Data-transfer instructions: register moves, loads and stores in every
// addressing mode, MOVA, MOVT, SWAP and XTRCT. Loads and stores take the page
// tables' fast path inline and leave their block when the slow path says so.
#include "sh4/sh4_internal.h"

namespace vesk::sh4 {
namespace {

template <uint32_t Size>
inline uint32_t extend(uint32_t v) {
  if constexpr (Size == 1) return sext8(v);
  else if constexpr (Size == 2) return sext16(v);
  else return v;
}

// Each access takes the plain page-table hit inline and hands everything else
// (bus, misaligned, logged, a write over code) to a cold twin by a tail call,
// so the fast path saves no registers and needs no frame.

// The destination is written also when the slow path said leave.
template <class Form, uint32_t Size>
[[gnu::noinline, gnu::cold]] typename Form::Result load_to_slow(Sh4Core& cpu, const Sh4::Op* op, uint32_t address,
                                                                uint32_t dest) {
  bool go = true;
  const uint32_t v = extend<Size>(load<Size>(cpu, op, address, go));
  cpu.reg.r[dest] = v;
  return go_on_if<Form>(cpu, op, go);
}

template <class Form, uint32_t Size>
[[gnu::always_inline]] inline typename Form::Result load_to(Sh4Core& cpu, const Sh4::Op* op, uint32_t address,
                                                             uint32_t dest) {
  if (const uint8_t* p = read_hit<Size>(cpu, address)) [[likely]] {
    cpu.reg.r[dest] = extend<Size>(read_host<Size>(p));
    return go_on<Form>(cpu, op);
  }
  return load_to_slow<Form, Size>(cpu, op, address, dest);
}

// MOV.x @Rm+,Rn: Rm steps on only when it is not the destination.
template <class Form, uint32_t Size>
[[gnu::noinline, gnu::cold]] typename Form::Result load_post_increment_slow(Sh4Core& cpu, const Sh4::Op* op) {
  bool go = true;
  const uint32_t address = cpu.reg.r[op->m];
  const uint32_t v = extend<Size>(load<Size>(cpu, op, address, go));
  cpu.reg.r[op->n] = v;
  if (op->n != op->m) cpu.reg.r[op->m] = address + Size;
  return go_on_if<Form>(cpu, op, go);
}

template <class Form, uint32_t Size>
[[gnu::always_inline]] inline typename Form::Result load_post_increment(Sh4Core& cpu, const Sh4::Op* op) {
  const uint32_t address = cpu.reg.r[op->m];
  if (const uint8_t* p = read_hit<Size>(cpu, address)) [[likely]] {
    cpu.reg.r[op->n] = extend<Size>(read_host<Size>(p));
    if (op->n != op->m) cpu.reg.r[op->m] = address + Size;
    return go_on<Form>(cpu, op);
  }
  return load_post_increment_slow<Form, Size>(cpu, op);
}

template <class Form, uint32_t Size>
[[gnu::noinline, gnu::cold]] typename Form::Result store_to_slow(Sh4Core& cpu, const Sh4::Op* op, uint32_t address,
                                                                 uint32_t value) {
  return go_on_if<Form>(cpu, op, store<Size>(cpu, op, address, value));
}

// The value is already in place; the blocks over it are dropped.
template <class Form, uint32_t Size>
[[gnu::noinline, gnu::cold]] typename Form::Result store_to_code(Sh4Core& cpu, const Sh4::Op* op, uint8_t* p) {
  return go_on_if<Form>(cpu, op, !cpu.note_code_write(p, Size));
}

template <class Form, uint32_t Size>
[[gnu::always_inline]] inline typename Form::Result store_to(Sh4Core& cpu, const Sh4::Op* op, uint32_t address,
                                                              uint32_t value) {
  cpu.outside_access = 1;
  if (uint8_t* p = write_hit<Size>(cpu, address)) [[likely]] {
    write_host<Size>(p, value);
    if (writes_code<Size>(cpu, address)) [[unlikely]] return store_to_code<Form, Size>(cpu, op, p);
    return go_on<Form>(cpu, op);
  }
  return store_to_slow<Form, Size>(cpu, op, address, value);
}

// MOV.x Rm,@-Rn: the old Rm goes to Rn - size, then Rn is lowered
// (so MOV.L R1,@-R1 stores R1 as it was).
template <class Form, uint32_t Size>
[[gnu::noinline, gnu::cold]] typename Form::Result store_pre_decrement_slow(Sh4Core& cpu, const Sh4::Op* op) {
  const uint32_t value = cpu.reg.r[op->m];
  const uint32_t address = cpu.reg.r[op->n] - Size;
  const bool go = store<Size>(cpu, op, address, value);
  cpu.reg.r[op->n] = address;
  return go_on_if<Form>(cpu, op, go);
}

template <class Form, uint32_t Size>
[[gnu::noinline, gnu::cold]] typename Form::Result store_pre_decrement_code(Sh4Core& cpu, const Sh4::Op* op,
                                                                            uint8_t* p, uint32_t address) {
  const bool go = !cpu.note_code_write(p, Size);
  cpu.reg.r[op->n] = address;
  return go_on_if<Form>(cpu, op, go);
}

template <class Form, uint32_t Size>
[[gnu::always_inline]] inline typename Form::Result store_pre_decrement(Sh4Core& cpu, const Sh4::Op* op) {
  const uint32_t value = cpu.reg.r[op->m];
  const uint32_t address = cpu.reg.r[op->n] - Size;
  cpu.outside_access = 1;
  if (uint8_t* p = write_hit<Size>(cpu, address)) [[likely]] {
    write_host<Size>(p, value);
    if (writes_code<Size>(cpu, address)) [[unlikely]] return store_pre_decrement_code<Form, Size>(cpu, op, p, address);
    cpu.reg.r[op->n] = address;
    return go_on<Form>(cpu, op);
  }
  return store_pre_decrement_slow<Form, Size>(cpu, op);
}

}  // namespace

SH4_HANDLER(mov_rm_rn) {
  cpu.reg.r[op->n] = cpu.reg.r[op->m];
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(mov_b_rm_at_rn) { return store_to<Form, 1>(cpu, op, cpu.reg.r[op->n], cpu.reg.r[op->m]); }
SH4_HANDLER(mov_w_rm_at_rn) { return store_to<Form, 2>(cpu, op, cpu.reg.r[op->n], cpu.reg.r[op->m]); }
SH4_HANDLER(mov_l_rm_at_rn) { return store_to<Form, 4>(cpu, op, cpu.reg.r[op->n], cpu.reg.r[op->m]); }

SH4_HANDLER(mov_b_at_rm) { return load_to<Form, 1>(cpu, op, cpu.reg.r[op->m], op->n); }
SH4_HANDLER(mov_w_at_rm) { return load_to<Form, 2>(cpu, op, cpu.reg.r[op->m], op->n); }
SH4_HANDLER(mov_l_at_rm) { return load_to<Form, 4>(cpu, op, cpu.reg.r[op->m], op->n); }

SH4_HANDLER(mov_b_rm_at_minus_rn) { return store_pre_decrement<Form, 1>(cpu, op); }
SH4_HANDLER(mov_w_rm_at_minus_rn) { return store_pre_decrement<Form, 2>(cpu, op); }
SH4_HANDLER(mov_l_rm_at_minus_rn) { return store_pre_decrement<Form, 4>(cpu, op); }

SH4_HANDLER(mov_b_at_rm_plus) { return load_post_increment<Form, 1>(cpu, op); }
SH4_HANDLER(mov_w_at_rm_plus) { return load_post_increment<Form, 2>(cpu, op); }
SH4_HANDLER(mov_l_at_rm_plus) { return load_post_increment<Form, 4>(cpu, op); }

SH4_HANDLER(mov_b_rm_at_r0_rn) {
  return store_to<Form, 1>(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->n], cpu.reg.r[op->m]);
}
SH4_HANDLER(mov_w_rm_at_r0_rn) {
  return store_to<Form, 2>(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->n], cpu.reg.r[op->m]);
}
SH4_HANDLER(mov_l_rm_at_r0_rn) {
  return store_to<Form, 4>(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->n], cpu.reg.r[op->m]);
}

SH4_HANDLER(mov_b_at_r0_rm) { return load_to<Form, 1>(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->m], op->n); }
SH4_HANDLER(mov_w_at_r0_rm) { return load_to<Form, 2>(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->m], op->n); }
SH4_HANDLER(mov_l_at_r0_rm) { return load_to<Form, 4>(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->m], op->n); }

SH4_HANDLER(mov_imm) {
  cpu.reg.r[op->n] = op->imm;
  return go_on<Form>(cpu, op);
}

// The decoder made the PC-relative data address absolute.
SH4_HANDLER(mov_w_at_disp_pc) { return load_to<Form, 2>(cpu, op, op->imm, op->n); }
SH4_HANDLER(mov_l_at_disp_pc) { return load_to<Form, 4>(cpu, op, op->imm, op->n); }

SH4_HANDLER(mov_b_at_disp_gbr) { return load_to<Form, 1>(cpu, op, cpu.reg.gbr + op->imm, 0); }
SH4_HANDLER(mov_w_at_disp_gbr) { return load_to<Form, 2>(cpu, op, cpu.reg.gbr + op->imm, 0); }
SH4_HANDLER(mov_l_at_disp_gbr) { return load_to<Form, 4>(cpu, op, cpu.reg.gbr + op->imm, 0); }

SH4_HANDLER(mov_b_r0_at_disp_gbr) { return store_to<Form, 1>(cpu, op, cpu.reg.gbr + op->imm, cpu.reg.r[0]); }
SH4_HANDLER(mov_w_r0_at_disp_gbr) { return store_to<Form, 2>(cpu, op, cpu.reg.gbr + op->imm, cpu.reg.r[0]); }
SH4_HANDLER(mov_l_r0_at_disp_gbr) { return store_to<Form, 4>(cpu, op, cpu.reg.gbr + op->imm, cpu.reg.r[0]); }

// MOV.B and MOV.W with @(disp,Rn) keep the base in m.
SH4_HANDLER(mov_b_r0_at_disp_rn) { return store_to<Form, 1>(cpu, op, cpu.reg.r[op->m] + op->imm, cpu.reg.r[0]); }
SH4_HANDLER(mov_w_r0_at_disp_rn) { return store_to<Form, 2>(cpu, op, cpu.reg.r[op->m] + op->imm, cpu.reg.r[0]); }
SH4_HANDLER(mov_l_rm_at_disp_rn) {
  return store_to<Form, 4>(cpu, op, cpu.reg.r[op->n] + op->imm, cpu.reg.r[op->m]);
}

SH4_HANDLER(mov_b_at_disp_rm) { return load_to<Form, 1>(cpu, op, cpu.reg.r[op->m] + op->imm, 0); }
SH4_HANDLER(mov_w_at_disp_rm) { return load_to<Form, 2>(cpu, op, cpu.reg.r[op->m] + op->imm, 0); }
SH4_HANDLER(mov_l_at_disp_rm) { return load_to<Form, 4>(cpu, op, cpu.reg.r[op->m] + op->imm, op->n); }

SH4_HANDLER(mova) {
  cpu.reg.r[0] = op->imm;
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(movt) {
  cpu.reg.r[op->n] = cpu.reg.t;
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(swap_b) {
  const uint32_t v = cpu.reg.r[op->m];
  cpu.reg.r[op->n] = (v & 0xFFFF0000) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(swap_w) {
  const uint32_t v = cpu.reg.r[op->m];
  cpu.reg.r[op->n] = (v >> 16) | (v << 16);
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(xtrct) {
  cpu.reg.r[op->n] = (cpu.reg.r[op->n] >> 16) | (cpu.reg.r[op->m] << 16);
  return go_on<Form>(cpu, op);
}

SH4_INSTANTIATE(mov_rm_rn);
SH4_INSTANTIATE(mov_b_rm_at_rn);
SH4_INSTANTIATE(mov_w_rm_at_rn);
SH4_INSTANTIATE(mov_l_rm_at_rn);
SH4_INSTANTIATE(mov_b_at_rm);
SH4_INSTANTIATE(mov_w_at_rm);
SH4_INSTANTIATE(mov_l_at_rm);
SH4_INSTANTIATE(mov_b_rm_at_minus_rn);
SH4_INSTANTIATE(mov_w_rm_at_minus_rn);
SH4_INSTANTIATE(mov_l_rm_at_minus_rn);
SH4_INSTANTIATE(mov_b_at_rm_plus);
SH4_INSTANTIATE(mov_w_at_rm_plus);
SH4_INSTANTIATE(mov_l_at_rm_plus);
SH4_INSTANTIATE(mov_b_rm_at_r0_rn);
SH4_INSTANTIATE(mov_w_rm_at_r0_rn);
SH4_INSTANTIATE(mov_l_rm_at_r0_rn);
SH4_INSTANTIATE(mov_b_at_r0_rm);
SH4_INSTANTIATE(mov_w_at_r0_rm);
SH4_INSTANTIATE(mov_l_at_r0_rm);
SH4_INSTANTIATE(mov_imm);
SH4_INSTANTIATE(mov_w_at_disp_pc);
SH4_INSTANTIATE(mov_l_at_disp_pc);
SH4_INSTANTIATE(mov_b_at_disp_gbr);
SH4_INSTANTIATE(mov_w_at_disp_gbr);
SH4_INSTANTIATE(mov_l_at_disp_gbr);
SH4_INSTANTIATE(mov_b_r0_at_disp_gbr);
SH4_INSTANTIATE(mov_w_r0_at_disp_gbr);
SH4_INSTANTIATE(mov_l_r0_at_disp_gbr);
SH4_INSTANTIATE(mov_b_r0_at_disp_rn);
SH4_INSTANTIATE(mov_w_r0_at_disp_rn);
SH4_INSTANTIATE(mov_l_rm_at_disp_rn);
SH4_INSTANTIATE(mov_b_at_disp_rm);
SH4_INSTANTIATE(mov_w_at_disp_rm);
SH4_INSTANTIATE(mov_l_at_disp_rm);
SH4_INSTANTIATE(mova);
SH4_INSTANTIATE(movt);
SH4_INSTANTIATE(swap_b);
SH4_INSTANTIATE(swap_w);
SH4_INSTANTIATE(xtrct);

}  // namespace vesk::sh4
