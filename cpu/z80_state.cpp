// The register record of the save states.
#include "cpu/z80.h"

namespace vesk {

// Copies the processor's registers and interrupt state into a flat record, restores them from one,
// and sets the reset values. A field added to the record needs a line in both save_registers and
// load_registers, or it is lost across a state.
void Z80::save_registers(Registers& out) const {
  out.A = A; out.F = F; out.B = B; out.C = C; out.D = D; out.E = E; out.H = H; out.L = L;
  out.A_alt = A_alt; out.F_alt = F_alt; out.B_alt = B_alt; out.C_alt = C_alt;
  out.D_alt = D_alt; out.E_alt = E_alt; out.H_alt = H_alt; out.L_alt = L_alt;
  out.IX[0] = IX[0]; out.IX[1] = IX[1];
  out.IY[0] = IY[0]; out.IY[1] = IY[1];
  out.SP = SP;
  out.PC = PC;
  out.WZ = WZ;
  out.I = I;
  out.R = R;
  out.iff1 = iff1;
  out.iff2 = iff2;
  out.interrupt_mode = interrupt_mode;
  out.halted = halted;
  out.int_line = int_line;
  out.nmi_pending = nmi_pending;
  out.ei_delay = ei_delay;
  out.after_ld_a_ir = after_ld_a_ir;
  out.q = q;
  out.last_q = last_q;
}

void Z80::load_registers(const Registers& in) {
  A = in.A; F = in.F; B = in.B; C = in.C; D = in.D; E = in.E; H = in.H; L = in.L;
  A_alt = in.A_alt; F_alt = in.F_alt; B_alt = in.B_alt; C_alt = in.C_alt;
  D_alt = in.D_alt; E_alt = in.E_alt; H_alt = in.H_alt; L_alt = in.L_alt;
  IX[0] = in.IX[0]; IX[1] = in.IX[1];
  IY[0] = in.IY[0]; IY[1] = in.IY[1];
  SP = in.SP;
  PC = in.PC;
  WZ = in.WZ;
  I = in.I;
  R = in.R;
  // Any nonzero value in the record becomes true, and the mode below keeps its low two bits, so a
  // 5 loads as 1.
  iff1 = in.iff1 != 0;
  iff2 = in.iff2 != 0;
  interrupt_mode = in.interrupt_mode & 3;
  halted = in.halted != 0;
  int_line = in.int_line != 0;
  nmi_pending = in.nmi_pending != 0;
  ei_delay = in.ei_delay != 0;
  after_ld_a_ir = in.after_ld_a_ir != 0;
  q = in.q;
  last_q = in.last_q;
  // The record holds no pointers, so both go back to this object's own H and L, with indexed
  // cleared to match, as in reset.
  index_high = &H;
  index_low = &L;
  indexed = false;
}

void Z80::reset() {
  // B to L and the alternate set keep what they held.
  A = F = 0xFF;
  // Both bytes of each index register, giving 0xFFFF like SP.
  IX[0] = IX[1] = IY[0] = IY[1] = 0xFF;
  SP = 0xFFFF;
  PC = WZ = 0;
  I = R = 0;
  iff1 = iff2 = false;
  interrupt_mode = 0;
  halted = false;
  nmi_pending = false;
  int_line = false;
  ei_delay = false;
  after_ld_a_ir = false;
  q = last_q = 0;
  index_high = &H;
  index_low = &L;
  indexed = false;
}

}  // namespace vesk
