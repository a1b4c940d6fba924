// The operands of the emitter's typed verbs: registers by their x86-64 names in
// each width, conditions, memory operands and labels. Verbs on these live in
// `HostCode` (host_code.h); they encode the shortest form the operands allow
// (disp8 over disp32, imm8 over imm32, rel8 over rel32 where the target is
// known), unless the operand asks for the long one (`wide`, `Imm32`).
#pragma once

#include <cstdint>

namespace vesk::x64 {

// The numbers are the x86-64 register numbers (REX.B/R/X for 8-15).
enum class Reg64 : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
enum class Reg32 : uint8_t { eax, ecx, edx, ebx, esp, ebp, esi, edi, r8d, r9d, r10d, r11d, r12d, r13d, r14d, r15d };
enum class Reg16 : uint8_t { ax, cx, dx, bx, sp, bp, si, di, r8w, r9w, r10w, r11w, r12w, r13w, r14w, r15w };
// 4-7 are spl, bpl, sil and dil, which need a REX byte (without one they would
// be ah, ch, dh and bh, which no verb emits).
enum class Reg8 : uint8_t { al, cl, dl, bl, spl, bpl, sil, dil, r8b, r9b, r10b, r11b, r12b, r13b, r14b, r15b };
enum class Xmm : uint8_t {
  xmm0, xmm1, xmm2, xmm3, xmm4, xmm5, xmm6, xmm7, xmm8, xmm9, xmm10, xmm11, xmm12, xmm13, xmm14, xmm15
};

using enum Reg64;
using enum Reg32;
using enum Reg16;
using enum Reg8;
using enum Xmm;

constexpr uint8_t number(Reg64 r) { return uint8_t(r); }
constexpr uint8_t number(Reg32 r) { return uint8_t(r); }
constexpr uint8_t number(Reg16 r) { return uint8_t(r); }
constexpr uint8_t number(Reg8 r) { return uint8_t(r); }
constexpr uint8_t number(Xmm r) { return uint8_t(r); }
// The other views of one register.
constexpr Reg64 as64(Reg32 r) { return Reg64(r); }
constexpr Reg32 as32(Reg64 r) { return Reg32(r); }
constexpr Reg16 as16(Reg32 r) { return Reg16(r); }
constexpr Reg8 as8(Reg32 r) { return Reg8(r); }

// The x86 condition codes (the low nibble of jcc, setcc and cmovcc).
enum class Cond : uint8_t {
  o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g,
  c = b, nc = ae, z = e, nz = ne, na = be, nbe = a, nae = b, nb = ae, nge = l, nl = ge, ng = le, nle = g,
};
constexpr Cond negate(Cond c) { return Cond(uint8_t(c) ^ 1); }

// The group-1 operations, by their ModRM digit.
enum class Alu : uint8_t { add, or_, adc, sbb, and_, sub, xor_, cmp };
// The group-2 shifts and rotates, by their digit (6 is an alias of shl).
enum class Shift : uint8_t { rol, ror, rcl, rcr, shl, shr, sar = 7 };

enum class Width : uint8_t { none = 0, byte = 1, word = 2, dword = 4, qword = 8 };

// [base + index * scale + disp], [index * scale + disp32] or [rip + disp32] to
// a position of the buffer. `width` is the operand's size where no register
// tells it (an immediate's, movzx's source); `wide` forces disp32.
struct Mem {
  static constexpr uint8_t none = 0xFF;
  uint8_t base = none;
  uint8_t index = none;
  uint8_t scale = 1;
  bool rip = false;
  bool wide = false;
  Width width = Width::none;
  int32_t disp = 0;      // or, for rip, the buffer position addressed
};

constexpr Mem mem(Reg64 base, int32_t disp = 0) {
  Mem m;
  m.base = number(base);
  m.disp = disp;
  return m;
}
constexpr Mem mem(Reg64 base, Reg64 index, uint8_t scale = 1, int32_t disp = 0) {
  Mem m = mem(base, disp);
  m.index = number(index);
  m.scale = scale;
  return m;
}
// No base: always disp32.
constexpr Mem mem_index(Reg64 index, uint8_t scale, int32_t disp) {
  Mem m;
  m.index = number(index);
  m.scale = scale;
  m.disp = disp;
  return m;
}
// rip-relative: the operand at buffer position `position`.
constexpr Mem mem_at(uint32_t position) {
  Mem m;
  m.rip = true;
  m.disp = int32_t(position);
  return m;
}
// The same operand with disp32 however small its displacement (a field patched
// later, a site of a fixed shape).
constexpr Mem wide(Mem m) {
  m.wide = true;
  return m;
}
constexpr Mem sized(Mem m, Width w) {
  m.width = w;
  return m;
}
constexpr Mem byte_ptr(Mem m) { return sized(m, Width::byte); }
constexpr Mem word_ptr(Mem m) { return sized(m, Width::word); }
constexpr Mem dword_ptr(Mem m) { return sized(m, Width::dword); }
constexpr Mem qword_ptr(Mem m) { return sized(m, Width::qword); }
constexpr Mem byte_ptr(Reg64 base, int32_t disp = 0) { return byte_ptr(mem(base, disp)); }
constexpr Mem word_ptr(Reg64 base, int32_t disp = 0) { return word_ptr(mem(base, disp)); }
constexpr Mem dword_ptr(Reg64 base, int32_t disp = 0) { return dword_ptr(mem(base, disp)); }
constexpr Mem qword_ptr(Reg64 base, int32_t disp = 0) { return qword_ptr(mem(base, disp)); }
constexpr Mem byte_ptr(Reg64 base, Reg64 index, uint8_t scale = 1, int32_t disp = 0) {
  return byte_ptr(mem(base, index, scale, disp));
}
constexpr Mem word_ptr(Reg64 base, Reg64 index, uint8_t scale = 1, int32_t disp = 0) {
  return word_ptr(mem(base, index, scale, disp));
}
constexpr Mem dword_ptr(Reg64 base, Reg64 index, uint8_t scale = 1, int32_t disp = 0) {
  return dword_ptr(mem(base, index, scale, disp));
}
constexpr Mem qword_ptr(Reg64 base, Reg64 index, uint8_t scale = 1, int32_t disp = 0) {
  return qword_ptr(mem(base, index, scale, disp));
}

// A register of any width or class, or a memory operand: what a verb's ModRM
// names. Made implicitly from each, so one verb takes every form.
struct Operand {
  enum class Kind : uint8_t { gpr, xmm, memory };
  Kind kind;
  uint8_t reg = 0;
  Width width;
  Mem mem{};
  constexpr Operand(Reg64 r) : kind(Kind::gpr), reg(number(r)), width(Width::qword) {}
  constexpr Operand(Reg32 r) : kind(Kind::gpr), reg(number(r)), width(Width::dword) {}
  constexpr Operand(Reg16 r) : kind(Kind::gpr), reg(number(r)), width(Width::word) {}
  constexpr Operand(Reg8 r) : kind(Kind::gpr), reg(number(r)), width(Width::byte) {}
  constexpr Operand(Xmm r) : kind(Kind::xmm), reg(number(r)), width(Width::none) {}
  constexpr Operand(const Mem& m) : kind(Kind::memory), width(m.width), mem(m) {}
  constexpr bool is_memory() const { return kind == Kind::memory; }
  constexpr bool is_gpr() const { return kind == Kind::gpr; }
  constexpr bool is_xmm() const { return kind == Kind::xmm; }
};

// An immediate kept at 32 bits however small (a field patched later).
struct Imm32 {
  uint32_t value;
};

// A place in the buffer that jumps go to. Bound, it holds its position; before
// that, the rel32 jumps to it form a chain through their own holes (each hole
// holds the previous one's position), and binding patches them all; a few
// rel8 forward jumps are kept aside. Position 0 is a position like any other.
// Since the chain lives in the code, a label still waited for must not be
// copied, nor outlive code that is written over (size moved back) or moved:
// reset it (`label = Label{}`) with that code.
struct Label {
  static constexpr uint32_t unbound = ~0u;
  static constexpr uint32_t end_of_chain = ~0u;
  static constexpr int most_short = 4;
  uint32_t position = unbound;
  uint32_t chain = end_of_chain;  // the last rel32 hole waiting for the label
  uint32_t short_holes[most_short] = {};
  uint8_t short_count = 0;

  Label() = default;
  // A label already bound, e.g. at the exit: Label(exit_label).
  explicit Label(uint32_t at) : position(at) {}
  bool bound() const { return position != unbound; }
  bool waited_for() const { return chain != end_of_chain || short_count; }
};

}  // namespace vesk::x64
