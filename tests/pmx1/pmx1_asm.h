// The tests' PMX1 assembler: instruction words built from the word's fields
// (op 28-31, F 27, form bits 26-25, G 24, A 19-23, B 14-18, C 9-13, E 10-13,
// D 5-8, condition 1-4, H 0; imm16 3-18, imm8 6-13, displacement 5-18).
#pragma once

#include <cstdint>
#include <vector>

namespace vesk::pmx1_asm {

// Condition codes with a meaning.
enum Cond : uint32_t { always = 0, z = 1, nz = 2, hi = 9, ge = 11, lt = 12, gt = 13 };
// ALU ops.
enum Op : uint32_t { add = 0, sub = 1, and_ = 2, or_ = 3, xor_ = 4, shl = 5, shr = 6 };

struct Fields {
  uint32_t op = 0, f = 0, form = 0, g = 0, a = 0, b = 0, c = 0, e = 0, d = 0, cond = 0, h = 0;
  uint32_t imm16 = 0, imm8 = 0, extra = 0;
  bool has_e = false;
  constexpr uint32_t word() const {
    uint32_t w = (op << 28) | (f << 27) | (form << 25) | (g << 24) | (a << 19) | (b << 14) | (d << 5) | (cond << 1) | h;
    w |= has_e ? (e << 10) : (c << 9);
    return w | (imm16 << 3) | (imm8 << 6) | extra;
  }
};

// Kind 3: A = A op imm16 (sign: bit 1, high: bit 0), group 1 + g.
constexpr uint32_t alu_imm(uint32_t op, uint32_t a, uint32_t imm16, uint32_t f = 0, uint32_t g = 0,
                           uint32_t sign = 0, uint32_t high = 0) {
  return Fields{.op = op, .f = f, .form = 1, .g = g, .a = a, .h = high, .imm16 = imm16 & 0xFFFF,
                .extra = sign << 1}.word();
}
// Kind 3, ops 5 and 6: A = B shifted by the amount.
constexpr uint32_t shift_imm(uint32_t op, uint32_t a, uint32_t b, uint32_t amount, uint32_t f = 0, uint32_t g = 0) {
  return Fields{.op = op, .f = f, .form = 1, .g = g, .a = a, .b = b, .c = amount}.word();
}
// Kind 4: A = imm16 (op 0) or its negation (op 1).
constexpr uint32_t load_imm(uint32_t a, uint32_t imm16, uint32_t sign = 0, uint32_t high = 0, uint32_t op = 0,
                            uint32_t g = 0) {
  return Fields{.op = op, .form = 1, .g = g, .a = a, .h = high, .imm16 = imm16 & 0xFFFF,
                .extra = (sign << 1) | 4}.word();
}
// Kinds 5 and 6: A = B op C.
constexpr uint32_t alu_reg(uint32_t op, uint32_t a, uint32_t b, uint32_t c, uint32_t f = 0, uint32_t g = 0) {
  return Fields{.op = op, .f = f, .g = g, .a = a, .b = b, .c = c}.word();
}
// Kind 7: A = C.
constexpr uint32_t move_reg(uint32_t a, uint32_t c, uint32_t g = 0) {
  return Fields{.g = g, .a = a, .c = c, .extra = 4}.word();
}
// Kind 8: destination (group, A) = B op imm8, ops 0-2.
constexpr uint32_t alu_any(uint32_t op, uint32_t group, uint32_t a, uint32_t b, uint32_t imm8, uint32_t g = 0) {
  return Fields{.op = op, .form = 3, .g = g, .a = a, .b = b, .cond = group, .imm8 = imm8, .extra = 0x20}.word();
}
// Kind 9: group D register A = B op imm8 under the condition. D shares bits
// 6-8 with imm8 and has bit 5 clear: imm8's low three bits are D >> 1.
constexpr uint32_t cond_alu_imm(uint32_t op, uint32_t cond, uint32_t d, uint32_t a, uint32_t b, uint32_t imm8_high,
                                uint32_t g = 0) {
  return Fields{.op = op, .form = 3, .g = g, .a = a, .b = b, .cond = cond, .imm8 = ((imm8_high << 3) | (d >> 1)) & 0xFF}
      .word();
}
// Kind 10: destination (D, A) = B op C under the condition.
constexpr uint32_t cond_alu_reg(uint32_t op, uint32_t cond, uint32_t d, uint32_t a, uint32_t b, uint32_t c,
                                uint32_t g = 0) {
  return Fields{.op = op, .form = 2, .g = g, .a = a, .b = b, .c = c, .d = d, .cond = cond}.word();
}
// Kind 11: group D register A = B shifted by the amount under the condition.
constexpr uint32_t cond_shift(uint32_t op, uint32_t cond, uint32_t d, uint32_t a, uint32_t b, uint32_t amount,
                              uint32_t g = 0) {
  return Fields{.op = op, .form = 3, .g = g, .a = a, .b = b, .c = amount, .d = d, .cond = cond}.word();
}
// Kind 12: compare (test when `test`) register A with imm16.
constexpr uint32_t cmp_imm(uint32_t a, uint32_t imm16, bool test = false, uint32_t sign = 0, uint32_t g = 0) {
  return Fields{.op = 8, .f = test, .form = 1, .g = g, .a = a, .imm16 = imm16 & 0xFFFF, .extra = sign << 1}.word();
}
// Kind 13: compare (test) B with C.
constexpr uint32_t cmp_reg(uint32_t b, uint32_t c, bool test = false, uint32_t g = 0) {
  return Fields{.op = 8, .f = test, .g = g, .b = b, .c = c}.word();
}
// Kind 14: compare (test) B with imm8 under the condition.
constexpr uint32_t cond_cmp(uint32_t cond, uint32_t b, uint32_t imm8, bool test = false, uint32_t g = 0) {
  return Fields{.op = 8, .f = test, .form = 3, .g = g, .b = b, .cond = cond, .imm8 = imm8}.word();
}
// Kind 15: branch by a word displacement.
constexpr uint32_t branch(uint32_t cond, int32_t displacement) {
  return 0xF0000000u | ((uint32_t(displacement) & 0x3FFF) << 5) | (cond << 1);
}
constexpr uint32_t nop() { return 0xF1000000u; }
// Kinds 16-18: top byte 0xA4; source group D register B, destination group E index A.
constexpr uint32_t move(uint32_t cond, uint32_t d, uint32_t b, uint32_t e, uint32_t a) {
  return Fields{.a = a, .b = b, .e = e, .d = d, .cond = cond, .extra = 0xA4000000u, .has_e = true}.word();
}
constexpr uint32_t exchange(uint32_t cond, uint32_t d, uint32_t b, uint32_t e, uint32_t a) {
  return move(cond, d, b, e, a) | 0x200;
}
constexpr uint32_t jump(uint32_t cond, uint32_t d, uint32_t b, uint32_t thread) {
  return move(cond, d, b, 5, thread) | 0x200;
}
// Kind 19: the request in group D register B.
constexpr uint32_t implicit(uint32_t cond, uint32_t d, uint32_t b) {
  return Fields{.b = b, .d = d, .cond = cond, .extra = 0xA5000000u}.word();
}
// Kind 21: top byte 0xB2, 0xB6, 0xB7, 0xC2 or 0xC6; data group g, address
// register p, word offset.
constexpr uint32_t load_store(uint32_t top, uint32_t g, uint32_t a, uint32_t p, uint32_t words) {
  return (top << 24) | (a << 19) | (p << 14) | ((words & 63) << 8) | 0x20 | (g << 1);
}
// Kind 22: top byte 0xB0 or 0xB4; index register of p's group.
constexpr uint32_t indexed_store(uint32_t top, uint32_t g, uint32_t a, uint32_t p, uint32_t index) {
  return (top << 24) | (a << 19) | (p << 14) | ((index & 15) << 9) | 0x20 | (g << 1);
}
// Kind 23: the store loop of group 2 register A, address register p with
// its step register.
constexpr uint32_t store_loop(uint32_t a, uint32_t p, uint32_t step) {
  return 0xBC000000u | (a << 19) | (p << 14) | ((step & 15) << 9) | 0x59;
}
// Kind 24: the copy latch; imm8 0x65 copy, 0x64 store; group 1 when `group1`.
constexpr uint32_t copy_latch(uint32_t a, uint32_t imm8, bool group1 = false) {
  return 0xE2000000u | (a << 19) | (imm8 << 6) | 0x30 | (group1 ? 8u : 0u);
}
// Kind 24: the tile accelerator's set-up from group 3 register a and group 4
// register b.
constexpr uint32_t ta_setup(uint32_t a, uint32_t b) { return 0xE2000000u | (a << 19) | (b << 14) | 4; }
// Kind 20: the tile accelerator's step into group 1 register r1 and group 2
// register r2, and the queue read of the same form.
constexpr uint32_t ta_step(uint32_t r1, uint32_t r2) {
  return 0xAE000000u | (4u << 19) | (r1 << 14) | (r2 << 9) | (8u << 5);
}
constexpr uint32_t queue_read(uint32_t r1, uint32_t r2) { return 0xAE000000u | (r1 << 14) | (r2 << 9) | (6u << 5); }
// Kind 25: address register a.
constexpr uint32_t transfer(uint32_t a) { return 0xE4000000u | (a << 19) | 0xB; }

// A program being written into `p`: a register of group 1 to 4 set to a
// 32-bit value (the high half loaded, then the low half or-ed in; in groups 3
// and 4 through op 9), the TA set up from a pair of values through register
// 20 of groups 3 and 4, and the implicit registers written through register 10
// of group 1 (the 3D ones through 0x104 and 0x105).
struct Writer {
  std::vector<uint32_t>& p;
  void set32(uint32_t group, uint32_t index, uint32_t value) {
    const uint32_t op = group >= 3 ? 9 : 0, g = group >= 3 ? group - 3 : group - 1;
    p.push_back(load_imm(index, value >> 16, 0, 1, op, g));
    p.push_back(alu_imm(op == 9 ? 9u : uint32_t(or_), index, value & 0xFFFF, 0, g));
  }
  void setup(uint32_t a, uint32_t b) {
    set32(3, 20, a);
    set32(4, 20, b);
    p.push_back(ta_setup(20, 20));
  }
  void write_implicit(uint32_t reg, uint32_t value) {
    set32(1, 10, 1u << 30 | reg << 16 | value);
    p.push_back(implicit(0, 1, 10));
  }
  void write_3d(uint32_t index, uint32_t value) {
    write_implicit(0x104, 0x8000 | index);
    write_implicit(0x105, value & 0xFFFF);
    write_implicit(0x105, value >> 16);
  }
  // The end of a test program's round: the render started through 3D
  // register 0x14, 0x7FFF counts to let time pass, and a branch back to the
  // first word (each branch with its four delay slots).
  void render_and_go_round() {
    write_3d(0x14, 1);
    p.push_back(load_imm(1, 0));
    const int32_t wait = int32_t(p.size());
    p.push_back(alu_imm(add, 1, 1, 1));
    p.push_back(cmp_imm(1, 0x7FFF));
    p.push_back(branch(nz, (4 * wait - 4 * int32_t(p.size()) - 16) / 4));
    for (int i = 0; i < 4; i++) p.push_back(nop());
    p.push_back(branch(0, (0 - 4 * int32_t(p.size()) - 16) / 4));
    for (int i = 0; i < 4; i++) p.push_back(nop());
  }
};

}  // namespace vesk::pmx1_asm
