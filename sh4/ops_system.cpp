// System instructions: RTE, the T, S and MAC controls, NOP, SLEEP and TRAPA,
// the transfers to and from the control and system registers, and the cache,
// TLB and prefetch instructions (which do nothing: there is no TLB and no
// operand cache). No SH-4 exception is raised; what would raise one ends the
// process instead.
#include "sh4/onchip.h"
#include "sh4/ops_system_fpu.h"
#include "sh4/sh4_internal.h"

namespace vesk::sh4 {

void swap_register_banks(Sh4Core& cpu) {
  for (int i = 0; i < 8; ++i) {
    const uint32_t r = cpu.reg.r[i];
    cpu.reg.r[i] = cpu.reg.r_bank[i];
    cpu.reg.r_bank[i] = r;
  }
}

void write_sr(Sh4Core& cpu, uint32_t value) {
  const uint32_t old = cpu.reg.sr;
  const uint32_t sr = value & sr_mask;
  cpu.reg.t = value & 1;
  cpu.reg.sr = sr;
  const uint32_t bank1 = sr_md | sr_rb;
  if (((old & bank1) == bank1) != ((sr & bank1) == bank1)) swap_register_banks(cpu);
  if ((old ^ sr) & (sr_bl | sr_imask)) cpu.update_interrupts();
}

namespace {

inline void privileged(Sh4Core& cpu, const Sh4::Op* op) {
  if (!(cpu.reg.sr & sr_md)) cpu.fault(op->index, op->flags, "privileged instruction in user mode");
}

// LDC and LDS from a general register, and STC and STS to one.
template <class Form, bool Privileged, uint32_t Sh4::Registers::*Field>
[[gnu::always_inline]] inline typename Form::Result load_control(Sh4Core& cpu, const Sh4::Op* op) {
  if constexpr (Privileged) privileged(cpu, op);
  cpu.reg.*Field = cpu.reg.r[op->n];
  return go_on<Form>(cpu, op);
}

template <class Form, bool Privileged, uint32_t Sh4::Registers::*Field>
[[gnu::always_inline]] inline typename Form::Result store_control(Sh4Core& cpu, const Sh4::Op* op) {
  if constexpr (Privileged) privileged(cpu, op);
  cpu.reg.r[op->n] = cpu.reg.*Field;
  return go_on<Form>(cpu, op);
}

// LDC.L and LDS.L: the register is written, then Rm steps on by 4.
template <class Form, bool Privileged, uint32_t Sh4::Registers::*Field>
[[gnu::always_inline]] inline typename Form::Result load_control_post_increment(Sh4Core& cpu, const Sh4::Op* op) {
  if constexpr (Privileged) privileged(cpu, op);
  bool go = true;
  const uint32_t address = cpu.reg.r[op->n];
  cpu.reg.*Field = load<4>(cpu, op, address, go);
  cpu.reg.r[op->n] = address + 4;
  return go_on_if<Form>(cpu, op, go);
}

// STC.L and STS.L: Rn is lowered first, the value stored at the new Rn.
template <class Form>
[[gnu::always_inline]] inline typename Form::Result store_pre_decrement(Sh4Core& cpu, const Sh4::Op* op,
                                                                         uint32_t value) {
  const uint32_t address = cpu.reg.r[op->n] - 4;
  cpu.reg.r[op->n] = address;
  return go_on_if<Form>(cpu, op, store<4>(cpu, op, address, value));
}

template <class Form, bool Privileged, uint32_t Sh4::Registers::*Field>
[[gnu::always_inline]] inline typename Form::Result store_control_pre_decrement(Sh4Core& cpu, const Sh4::Op* op) {
  if constexpr (Privileged) privileged(cpu, op);
  return store_pre_decrement<Form>(cpu, op, cpu.reg.*Field);
}

using R = Sh4::Registers;

}  // namespace

// RTE: the return address is read before the slot can change SPC; interrupts
// that SR's new mask lets through make the exit behind the slot leave.
SH4_HANDLER(rte) {
  const uint32_t target = cpu.reg.spc;
  if (op->flags & bad_slot) cpu.fault(op->index, op->flags, "instruction not allowed in a delay slot");
  write_sr(cpu, cpu.reg.ssr);
  cpu.reg.left_early = 1;
  cpu.reg.pc = target;
  if constexpr (Form::chained) {
    return op[op->m].handler(cpu, op + op->m);
  } else {
    return 1;
  }
}

SH4_HANDLER(clrt) {
  cpu.reg.t = 0;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(sett) {
  cpu.reg.t = 1;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(clrs) {
  cpu.reg.sr &= ~sr_s;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(sets) {
  cpu.reg.sr |= sr_s;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(clrmac) {
  cpu.reg.mach = 0;
  cpu.reg.macl = 0;
  return go_on<Form>(cpu, op);
}
// Also LDTLB, PREF, OCBI, OCBP and OCBWB.
SH4_HANDLER(nop) { return go_on<Form>(cpu, op); }

// The CPU stops until an interrupt it would accept is pending (see
// wake_on_interrupt); it may already be.
SH4_HANDLER(sleep) {
  cpu.reg.run_state = Sh4::asleep;
  cpu.leave_chain = 1;
  wake_on_interrupt(cpu);
  return leave<Form>(cpu, op);
}

SH4_HANDLER(trapa) {
  cpu.fault(op->index, op->flags, "TRAPA is not implemented");
}

// SR writes end the block: the new mask or bank must be seen by the run loop.
SH4_HANDLER(ldc_sr) {
  write_sr(cpu, cpu.reg.r[op->n]);
  return leave<Form>(cpu, op);
}
SH4_HANDLER(ldc_l_sr) {
  bool go = true;
  const uint32_t address = cpu.reg.r[op->n];
  const uint32_t value = load<4>(cpu, op, address, go);
  write_sr(cpu, value);
  cpu.reg.r[op->n] = address + 4;
  return leave<Form>(cpu, op);
}

SH4_HANDLER(ldc_gbr) { return load_control<Form, false, &R::gbr>(cpu, op); }
SH4_HANDLER(ldc_vbr) { return load_control<Form, false, &R::vbr>(cpu, op); }
SH4_HANDLER(ldc_ssr) { return load_control<Form, true, &R::ssr>(cpu, op); }
SH4_HANDLER(ldc_spc) { return load_control<Form, true, &R::spc>(cpu, op); }
SH4_HANDLER(ldc_dbr) { return load_control<Form, true, &R::dbr>(cpu, op); }
SH4_HANDLER(ldc_rn_bank) {
  privileged(cpu, op);
  cpu.reg.r_bank[op->m] = cpu.reg.r[op->n];
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(ldc_l_gbr) { return load_control_post_increment<Form, false, &R::gbr>(cpu, op); }
SH4_HANDLER(ldc_l_vbr) { return load_control_post_increment<Form, false, &R::vbr>(cpu, op); }
SH4_HANDLER(ldc_l_ssr) { return load_control_post_increment<Form, true, &R::ssr>(cpu, op); }
SH4_HANDLER(ldc_l_spc) { return load_control_post_increment<Form, true, &R::spc>(cpu, op); }
SH4_HANDLER(ldc_l_dbr) { return load_control_post_increment<Form, true, &R::dbr>(cpu, op); }
SH4_HANDLER(ldc_l_rn_bank) {
  privileged(cpu, op);
  bool go = true;
  const uint32_t address = cpu.reg.r[op->n];
  cpu.reg.r_bank[op->m] = load<4>(cpu, op, address, go);
  cpu.reg.r[op->n] = address + 4;
  return go_on_if<Form>(cpu, op, go);
}

SH4_HANDLER(lds_mach) { return load_control<Form, false, &R::mach>(cpu, op); }
SH4_HANDLER(lds_macl) { return load_control<Form, false, &R::macl>(cpu, op); }
SH4_HANDLER(lds_pr) { return load_control<Form, false, &R::pr>(cpu, op); }
SH4_HANDLER(lds_l_mach) { return load_control_post_increment<Form, false, &R::mach>(cpu, op); }
SH4_HANDLER(lds_l_macl) { return load_control_post_increment<Form, false, &R::macl>(cpu, op); }
SH4_HANDLER(lds_l_pr) { return load_control_post_increment<Form, false, &R::pr>(cpu, op); }

SH4_HANDLER(stc_sr) {
  cpu.reg.r[op->n] = cpu.reg.sr | cpu.reg.t;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(stc_gbr) { return store_control<Form, false, &R::gbr>(cpu, op); }
SH4_HANDLER(stc_vbr) { return store_control<Form, false, &R::vbr>(cpu, op); }
SH4_HANDLER(stc_ssr) { return store_control<Form, true, &R::ssr>(cpu, op); }
SH4_HANDLER(stc_spc) { return store_control<Form, true, &R::spc>(cpu, op); }
SH4_HANDLER(stc_sgr) { return store_control<Form, true, &R::sgr>(cpu, op); }
SH4_HANDLER(stc_dbr) { return store_control<Form, true, &R::dbr>(cpu, op); }
SH4_HANDLER(stc_rm_bank) {
  privileged(cpu, op);
  cpu.reg.r[op->n] = cpu.reg.r_bank[op->m];
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(stc_l_sr) { return store_pre_decrement<Form>(cpu, op, cpu.reg.sr | cpu.reg.t); }
SH4_HANDLER(stc_l_gbr) { return store_control_pre_decrement<Form, false, &R::gbr>(cpu, op); }
SH4_HANDLER(stc_l_vbr) { return store_control_pre_decrement<Form, false, &R::vbr>(cpu, op); }
SH4_HANDLER(stc_l_ssr) { return store_control_pre_decrement<Form, true, &R::ssr>(cpu, op); }
SH4_HANDLER(stc_l_spc) { return store_control_pre_decrement<Form, true, &R::spc>(cpu, op); }
SH4_HANDLER(stc_l_sgr) { return store_control_pre_decrement<Form, true, &R::sgr>(cpu, op); }
SH4_HANDLER(stc_l_dbr) { return store_control_pre_decrement<Form, true, &R::dbr>(cpu, op); }
SH4_HANDLER(stc_l_rm_bank) {
  privileged(cpu, op);
  return store_pre_decrement<Form>(cpu, op, cpu.reg.r_bank[op->m]);
}

SH4_HANDLER(sts_mach) { return store_control<Form, false, &R::mach>(cpu, op); }
SH4_HANDLER(sts_macl) { return store_control<Form, false, &R::macl>(cpu, op); }
SH4_HANDLER(sts_pr) { return store_control<Form, false, &R::pr>(cpu, op); }
SH4_HANDLER(sts_l_mach) { return store_control_pre_decrement<Form, false, &R::mach>(cpu, op); }
SH4_HANDLER(sts_l_macl) { return store_control_pre_decrement<Form, false, &R::macl>(cpu, op); }
SH4_HANDLER(sts_l_pr) { return store_control_pre_decrement<Form, false, &R::pr>(cpu, op); }

// No cache line is allocated: a plain store.
SH4_HANDLER(movca_l) { return go_on_if<Form>(cpu, op, store<4>(cpu, op, cpu.reg.r[op->n], cpu.reg.r[0])); }

SH4_SYSTEM_HANDLERS(SH4_INSTANTIATE_EACH)

}  // namespace vesk::sh4
