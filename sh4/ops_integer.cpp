// Integer instructions: arithmetic, compares, the divide step, multiplies and
// multiply-accumulates, logic (with the read-modify-write forms on
// @(R0,GBR) and TAS.B), rotates and shifts. T, Q, M and S as in the SH-4
// programming manual; MAC.W with S set saturates MACL only.
#include "sh4/sh4_internal.h"

namespace vesk::sh4 {
namespace {

// These expand to the register itself, so each use reads it again and a write through RN also
// changes RM when both fields name one register. Handlers that need the old value after writing
// take a copy first.
#define RN cpu.reg.r[op->n]
#define RM cpu.reg.r[op->m]
#define R0 cpu.reg.r[0]
#define T cpu.reg.t

// Keeps T at exactly 0 or 1. ADDC, SUBC, NEGC, DIV1 and the rotates through T use it directly as a
// number, so any other value would corrupt their results.
template <class Form>
[[gnu::always_inline]] inline typename Form::Result set_t(Sh4Core& cpu, const Sh4::Op* op, bool t) {
  T = t ? 1 : 0;
  return go_on<Form>(cpu, op);
}

inline void set_mac(Sh4Core& cpu, uint64_t v) {
  cpu.reg.mach = uint32_t(v >> 32);
  cpu.reg.macl = uint32_t(v);
}

inline uint64_t mac(const Sh4Core& cpu) { return (uint64_t(cpu.reg.mach) << 32) | cpu.reg.macl; }

// A byte of @(R0,GBR) changed in place: one load, one store, both must say go on.
template <class Form, class F>
[[gnu::always_inline]] inline typename Form::Result modify_byte(Sh4Core& cpu, const Sh4::Op* op, uint32_t address,
                                                                 F change) {
  bool go = true;
  const uint32_t v = load<1>(cpu, op, address, go);
  // The store is made before go is tested, so a load that says stop does not suppress the write.
  const bool stored = store<1>(cpu, op, address, change(v));
  return go_on_if<Form>(cpu, op, go && stored);
}

}  // namespace

SH4_HANDLER(add) {
  RN += RM;
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(add_imm) {
  RN += op->imm;
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(addc) {
  // Widening the first operand keeps the carry in bit 32: 0xFFFFFFFF + 0 with T = 1 gives
  // 0x100000000, so Rn = 0 and T = 1.
  const uint64_t sum = uint64_t(RN) + RM + T;
  RN = uint32_t(sum);
  return set_t<Form>(cpu, op, sum >> 32);
}

SH4_HANDLER(addv) {
  const uint32_t a = RN, b = RM, sum = a + b;
  RN = sum;
  // Signed overflow happens when the sum's sign differs from both operands' signs: 0x7FFFFFFF + 1
  // = 0x80000000 sets bit 31 in both exclusive-ors, so T = 1.
  return set_t<Form>(cpu, op, ((a ^ sum) & (b ^ sum)) >> 31);
}

SH4_HANDLER(cmp_eq_imm) { return set_t<Form>(cpu, op, R0 == op->imm); }
SH4_HANDLER(cmp_eq) { return set_t<Form>(cpu, op, RN == RM); }
// HS and HI compare unsigned, GE and GT signed: for Rn = 0xFFFFFFFF and Rm = 1, HS gives T = 1 but
// GE gives 0.
SH4_HANDLER(cmp_hs) { return set_t<Form>(cpu, op, RN >= RM); }
SH4_HANDLER(cmp_ge) { return set_t<Form>(cpu, op, int32_t(RN) >= int32_t(RM)); }
SH4_HANDLER(cmp_hi) { return set_t<Form>(cpu, op, RN > RM); }
SH4_HANDLER(cmp_gt) { return set_t<Form>(cpu, op, int32_t(RN) > int32_t(RM)); }
SH4_HANDLER(cmp_pz) { return set_t<Form>(cpu, op, int32_t(RN) >= 0); }
SH4_HANDLER(cmp_pl) { return set_t<Form>(cpu, op, int32_t(RN) > 0); }

// T when any of the four bytes are equal.
SH4_HANDLER(cmp_str) {
  // Equal bytes become zero: 0x12345678 ^ 0xAA34BBCC = 0xB800EDB4, whose second byte from the top
  // sets T.
  const uint32_t x = RN ^ RM;
  return set_t<Form>(cpu, op,
                     (x & 0xFF) == 0 || (x & 0xFF00) == 0 || (x & 0xFF0000) == 0 || (x & 0xFF000000) == 0);
}

// One step of non-restoring division: Rn shifts left taking T in, Rm is
// subtracted when Q equals M and added otherwise; the new Q is that carry or
// borrow, exclusive-or the bit shifted out, exclusive-or M; T is (Q == M).
SH4_HANDLER(div1) {
  // Copied before Rn is written, since Rm may be the same register.
  const uint32_t divisor = RM;
  const uint32_t old_q = (cpu.reg.sr & sr_q) ? 1 : 0;
  const uint32_t m = (cpu.reg.sr & sr_m) ? 1 : 0;
  const uint32_t top = RN >> 31;
  const uint32_t shifted = (RN << 1) | T;
  uint32_t result, carry;
  if (old_q == m) {
    result = shifted - divisor;
    // A difference above the minuend means a borrow; in the other branch, a sum below its operand
    // means a carry.
    carry = result > shifted;
  } else {
    result = shifted + divisor;
    carry = result < shifted;
  }
  RN = result;
  // With Q = M = T = 0 and Rm = 5, Rn = 3 shifts to 6 and leaves 1 without a borrow: Q = 0, T = 1.
  // Rn = 1 shifts to 2 and borrows: Q = 1, T = 0, so the next step adds the divisor back.
  const uint32_t q = carry ^ top ^ m;
  cpu.reg.sr = (cpu.reg.sr & ~sr_q) | (q ? sr_q : 0);
  return set_t<Form>(cpu, op, q == m);
}

// Sets up a signed division from the two sign bits alone and leaves Rn and Rm as they are. For -6
// by 3, Q = 1, M = 0 and T = 1.
SH4_HANDLER(div0s) {
  const uint32_t q = RN >> 31, m = RM >> 31;
  cpu.reg.sr = (cpu.reg.sr & ~(sr_q | sr_m)) | (q ? sr_q : 0) | (m ? sr_m : 0);
  return set_t<Form>(cpu, op, q != m);
}

SH4_HANDLER(div0u) {
  // Equal Q and M make the first DIV1 subtract.
  cpu.reg.sr &= ~(sr_q | sr_m);
  return set_t<Form>(cpu, op, false);
}

SH4_HANDLER(dmuls_l) {
  // One operand is widened before multiplying, or the high half would be lost. -1 * 2 gives MACH
  // 0xFFFFFFFF, where DMULU.L gives 1 for the same bits.
  set_mac(cpu, uint64_t(int64_t(int32_t(RN)) * int32_t(RM)));
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(dmulu_l) {
  set_mac(cpu, uint64_t(RN) * RM);
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(dt) {
  // Rn = 1 sets T; Rn = 0 wraps to 0xFFFFFFFF and clears it.
  RN -= 1;
  return set_t<Form>(cpu, op, RN == 0);
}

SH4_HANDLER(exts_b) {
  RN = sext8(RM);
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(exts_w) {
  RN = sext16(RM);
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(extu_b) {
  RN = RM & 0xFF;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(extu_w) {
  RN = RM & 0xFFFF;
  return go_on<Form>(cpu, op);
}

// Both reads and increments come before the S test.
SH4_HANDLER(mac_l) {
  bool go = true;
  const uint32_t a = load<4>(cpu, op, RN, go);
  // Stepping Rn before Rm is read matters when both are one register: the operands are then two
  // successive words and the register ends 8 higher.
  RN += 4;
  const uint32_t b = load<4>(cpu, op, RM, go);
  RM += 4;
  if (cpu.reg.sr & sr_s) cpu.fault(op->index, op->flags, "MAC.L with S set is not implemented");
  set_mac(cpu, mac(cpu) + uint64_t(int64_t(int32_t(a)) * int32_t(b)));
  return go_on_if<Form>(cpu, op, go);
}

SH4_HANDLER(mac_w) {
  bool go = true;
  const uint32_t a = load<2>(cpu, op, RN, go);
  RN += 2;
  const uint32_t b = load<2>(cpu, op, RM, go);
  RM += 2;
  // The casts sign-extend the low 16 bits. The largest product, -32768 squared, is 0x40000000 and
  // fits.
  const int32_t p = int32_t(int16_t(a)) * int32_t(int16_t(b));
  if (cpu.reg.sr & sr_s) {
    const uint32_t old = cpu.reg.macl, sum = old + uint32_t(p);
    // Overflow needs addends of equal sign and a sum of the other sign. MACL 0x7FFFFFF0 + 0x20 =
    // 0x80000010 is clamped to 0x7FFFFFFF; MACH is not touched.
    if (((old ^ sum) >> 31) && !((old ^ uint32_t(p)) >> 31))
      cpu.reg.macl = (old >> 31) ? 0x80000000u : 0x7FFFFFFFu;
    else
      cpu.reg.macl = sum;
  } else {
    // Sign extension carries a negative product into MACH: 0 + -1 leaves both halves 0xFFFFFFFF.
    set_mac(cpu, mac(cpu) + uint64_t(int64_t(p)));
  }
  return go_on_if<Form>(cpu, op, go);
}

SH4_HANDLER(mul_l) {
  // The low 32 bits are the same for signed and unsigned operands; MACH keeps its value.
  cpu.reg.macl = RN * RM;
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(muls_w) {
  cpu.reg.macl = uint32_t(int32_t(int16_t(RN)) * int32_t(int16_t(RM)));
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(mulu_w) {
  cpu.reg.macl = (RN & 0xFFFF) * (RM & 0xFFFF);
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(neg) {
  RN = 0 - RM;
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(negc) {
  // A borrow shows in bit 32 of the wrapped difference. Only Rm = 0 with T = 0 gives none.
  const uint64_t diff = 0 - uint64_t(RM) - T;
  RN = uint32_t(diff);
  return set_t<Form>(cpu, op, (diff >> 32) & 1);
}

SH4_HANDLER(sub) {
  RN -= RM;
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(subc) {
  const uint64_t diff = uint64_t(RN) - RM - T;
  RN = uint32_t(diff);
  return set_t<Form>(cpu, op, (diff >> 32) & 1);
}

SH4_HANDLER(subv) {
  const uint32_t a = RN, b = RM, diff = a - b;
  RN = diff;
  // Signed overflow needs operands of different sign and a result whose sign differs from Rn's:
  // 0x80000000 - 1 = 0x7FFFFFFF sets T.
  return set_t<Form>(cpu, op, ((a ^ b) & (a ^ diff)) >> 31);
}

SH4_HANDLER(and_rm_rn) {
  RN &= RM;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(and_imm) {
  R0 &= op->imm;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(and_b_imm) {
  const uint32_t imm = op->imm;
  return modify_byte<Form>(cpu, op, cpu.reg.gbr + R0, [imm](uint32_t v) { return v & imm; });
}
SH4_HANDLER(not_rm_rn) {
  RN = ~RM;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(or_rm_rn) {
  RN |= RM;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(or_imm) {
  R0 |= op->imm;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(or_b_imm) {
  const uint32_t imm = op->imm;
  return modify_byte<Form>(cpu, op, cpu.reg.gbr + R0, [imm](uint32_t v) { return v | imm; });
}

// T from the byte read; the read and the write are two separate accesses.
SH4_HANDLER(tas_b) {
  bool go = true;
  const uint32_t address = RN;
  const uint32_t v = load<1>(cpu, op, address, go);
  // A zero byte gives T = 1 and becomes 0x80; a byte already 0x80 gives T = 0 and is written back
  // unchanged.
  T = v == 0;
  const bool stored = store<1>(cpu, op, address, v | 0x80);
  return go_on_if<Form>(cpu, op, go && stored);
}

SH4_HANDLER(tst) { return set_t<Form>(cpu, op, (RN & RM) == 0); }
SH4_HANDLER(tst_imm) { return set_t<Form>(cpu, op, (R0 & op->imm) == 0); }
SH4_HANDLER(tst_b_imm) {
  bool go = true;
  const uint32_t v = load<1>(cpu, op, cpu.reg.gbr + R0, go);
  T = (v & op->imm) == 0;
  return go_on_if<Form>(cpu, op, go);
}

SH4_HANDLER(xor_rm_rn) {
  RN ^= RM;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(xor_imm) {
  R0 ^= op->imm;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(xor_b_imm) {
  const uint32_t imm = op->imm;
  return modify_byte<Form>(cpu, op, cpu.reg.gbr + R0, [imm](uint32_t v) { return v ^ imm; });
}

SH4_HANDLER(rotl) {
  const uint32_t v = RN;
  RN = (v << 1) | (v >> 31);
  return set_t<Form>(cpu, op, v >> 31);
}
SH4_HANDLER(rotr) {
  const uint32_t v = RN;
  RN = (v >> 1) | (v << 31);
  return set_t<Form>(cpu, op, v & 1);
}
SH4_HANDLER(rotcl) {
  const uint32_t v = RN;
  // The old T enters bit 0 before set_t replaces it with the bit shifted out, making a 33-bit
  // rotate.
  RN = (v << 1) | T;
  return set_t<Form>(cpu, op, v >> 31);
}
SH4_HANDLER(rotcr) {
  const uint32_t v = RN;
  RN = (v >> 1) | (T << 31);
  return set_t<Form>(cpu, op, v & 1);
}

// SHAL and SHLL are one operation.
SH4_HANDLER(shll) {
  const uint32_t v = RN;
  RN = v << 1;
  return set_t<Form>(cpu, op, v >> 31);
}
SH4_HANDLER(shar) {
  const uint32_t v = RN;
  // The signed shift copies the sign bit, rounding down: -3 becomes -2 with T = 1.
  RN = uint32_t(int32_t(v) >> 1);
  return set_t<Form>(cpu, op, v & 1);
}
SH4_HANDLER(shlr) {
  const uint32_t v = RN;
  RN = v >> 1;
  return set_t<Form>(cpu, op, v & 1);
}

// Unlike the one-bit shifts, these leave T alone.
#define SHIFT_BY(name, expr)       \
  SH4_HANDLER(name) {              \
    RN = expr;                     \
    return go_on<Form>(cpu, op);   \
  }
SHIFT_BY(shll2, RN << 2)
SHIFT_BY(shlr2, RN >> 2)
SHIFT_BY(shll8, RN << 8)
SHIFT_BY(shlr8, RN >> 8)
SHIFT_BY(shll16, RN << 16)
SHIFT_BY(shlr16, RN >> 16)
#undef SHIFT_BY

// Shift counts from the low five bits of Rm; a negative Rm shifts right by
// 32 - count, and a count of 0 then means a full shift.
SH4_HANDLER(shad) {
  // Rm = -4 has low bits 28, so it shifts right by 32 - 28 = 4. Rm = -32 has low bits 0 and needs
  // its own case, because C++ does not define a shift by 32; only the sign is left.
  const uint32_t count = RM & 31;
  const int32_t v = int32_t(RN);
  if (int32_t(RM) >= 0) RN = uint32_t(v) << count;
  else if (count == 0) RN = uint32_t(v >> 31);
  else RN = uint32_t(v >> (32 - count));
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(shld) {
  const uint32_t count = RM & 31;
  const uint32_t v = RN;
  // As SHAD, but zeros come in from the left: 0x80000000 with Rm = -4 gives 0x08000000, where SHAD
  // gives 0xF8000000.
  if (int32_t(RM) >= 0) RN = v << count;
  else if (count == 0) RN = 0;
  else RN = v >> (32 - count);
  return go_on<Form>(cpu, op);
}

#undef RN
#undef RM
#undef R0
#undef T

// A handler added above needs its own line in this list.
SH4_INSTANTIATE(add);
SH4_INSTANTIATE(add_imm);
SH4_INSTANTIATE(addc);
SH4_INSTANTIATE(addv);
SH4_INSTANTIATE(cmp_eq_imm);
SH4_INSTANTIATE(cmp_eq);
SH4_INSTANTIATE(cmp_hs);
SH4_INSTANTIATE(cmp_ge);
SH4_INSTANTIATE(cmp_hi);
SH4_INSTANTIATE(cmp_gt);
SH4_INSTANTIATE(cmp_pz);
SH4_INSTANTIATE(cmp_pl);
SH4_INSTANTIATE(cmp_str);
SH4_INSTANTIATE(div1);
SH4_INSTANTIATE(div0s);
SH4_INSTANTIATE(div0u);
SH4_INSTANTIATE(dmuls_l);
SH4_INSTANTIATE(dmulu_l);
SH4_INSTANTIATE(dt);
SH4_INSTANTIATE(exts_b);
SH4_INSTANTIATE(exts_w);
SH4_INSTANTIATE(extu_b);
SH4_INSTANTIATE(extu_w);
SH4_INSTANTIATE(mac_l);
SH4_INSTANTIATE(mac_w);
SH4_INSTANTIATE(mul_l);
SH4_INSTANTIATE(muls_w);
SH4_INSTANTIATE(mulu_w);
SH4_INSTANTIATE(neg);
SH4_INSTANTIATE(negc);
SH4_INSTANTIATE(sub);
SH4_INSTANTIATE(subc);
SH4_INSTANTIATE(subv);
SH4_INSTANTIATE(and_rm_rn);
SH4_INSTANTIATE(and_imm);
SH4_INSTANTIATE(and_b_imm);
SH4_INSTANTIATE(not_rm_rn);
SH4_INSTANTIATE(or_rm_rn);
SH4_INSTANTIATE(or_imm);
SH4_INSTANTIATE(or_b_imm);
SH4_INSTANTIATE(tas_b);
SH4_INSTANTIATE(tst);
SH4_INSTANTIATE(tst_imm);
SH4_INSTANTIATE(tst_b_imm);
SH4_INSTANTIATE(xor_rm_rn);
SH4_INSTANTIATE(xor_imm);
SH4_INSTANTIATE(xor_b_imm);
SH4_INSTANTIATE(rotl);
SH4_INSTANTIATE(rotr);
SH4_INSTANTIATE(rotcl);
SH4_INSTANTIATE(rotcr);
SH4_INSTANTIATE(shll);
SH4_INSTANTIATE(shar);
SH4_INSTANTIATE(shlr);
SH4_INSTANTIATE(shll2);
SH4_INSTANTIATE(shlr2);
SH4_INSTANTIATE(shll8);
SH4_INSTANTIATE(shlr8);
SH4_INSTANTIATE(shll16);
SH4_INSTANTIATE(shlr16);
SH4_INSTANTIATE(shad);
SH4_INSTANTIATE(shld);

}  // namespace vesk::sh4
