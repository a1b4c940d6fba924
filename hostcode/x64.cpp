// The typed verbs of the emitter: x64.h's operands turned into the shortest
// encodings. Operand rules are asserted (debug builds), nothing is checked at
// emission otherwise.
#include <cassert>
#include <cstring>
#include <utility>

#include "hostcode/host_code.h"

namespace vesk {

using x64::Width;
using Kind = x64::Operand::Kind;

namespace {

// Range of a sign-extended byte, used for both disp8 and imm8: 127 fits, 128 does not.
constexpr bool fits8(int64_t v) { return v >= -128 && v <= 127; }
constexpr bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// 66 for a word operand.
constexpr uint8_t size_prefix(Width w) { return w == Width::word ? 0x66 : 0; }
// REX.W for a qword operand.
constexpr uint8_t rex_w(Width w) { return w == Width::qword ? 0x08 : 0; }
// spl, bpl, sil and dil exist only with a REX byte.
constexpr bool needs_rex(const x64::Operand& o) {
  // Registers 8-15 are left out because their number already forces a REX byte.
  return o.is_gpr() && o.width == Width::byte && o.reg >= 4 && o.reg < 8;
}
// 0x40 is a request flag for put_rm, not one of the W, R, X, B bits. Without it, number 6 as a
// byte register would encode dh instead of sil.
constexpr uint8_t force_rex(const x64::Operand& a, const x64::Operand& b) {
  return needs_rex(a) || needs_rex(b) ? 0x40 : 0;
}
// A qword also gets 4 bytes: apart from movabs, the instructions here take an imm32 that the
// processor sign-extends.
constexpr uint32_t imm_size(Width w) { return w == Width::byte ? 1 : w == Width::word ? 2 : 4; }

// Number 0 at any width: al, ax, eax or rax, which have opcodes of their own without a ModRM byte.
bool accumulator(const x64::Operand& o) { return o.is_gpr() && o.reg == 0; }

[[maybe_unused]] bool valid_mem(const x64::Mem& m) {
  if (m.rip) return m.base == x64::Mem::none && m.index == x64::Mem::none;
  // Index field 4 means "no index" in a SIB byte. r12 shares those low bits but is allowed, as
  // REX.X tells it apart.
  if (m.index != x64::Mem::none && (m.index == 4 || m.index > 15)) return false;  // rsp is no index
  return m.scale == 1 || m.scale == 2 || m.scale == 4 || m.scale == 8;
}

}  // namespace

// Stores the low `bytes` bytes of the value and drops the rest, so callers must have chosen a
// width that holds it.
void HostCode::put_imm(uint64_t value, uint32_t bytes) {
  std::memcpy(code + size, &value, bytes);  // little-endian host
  size += bytes;
}

// Writes ModRM, then SIB and displacement as the operand needs. Only the low three bits of
// register numbers go in here; put_rm or put_vex must already have emitted the fourth bits in the
// prefix.
void HostCode::put_modrm(uint8_t reg, const Operand& rm, uint32_t imm_bytes) {
  reg &= 7;
  if (!rm.is_memory()) {
    put(uint8_t(0xC0 | reg << 3 | (rm.reg & 7)));
    return;
  }
  const Mem& m = rm.mem;
  assert(valid_mem(m));
  if (m.rip) {
    put(uint8_t(0x05 | reg << 3));
    // For a rip operand, disp is a position in the buffer. The processor counts from the end of
    // the instruction, so any immediate still to come is included: field at 20, 4 immediate bytes,
    // target 100 gives 100 - 28 = 72.
    emit_u32(uint32_t(m.disp) - (size + 4 + imm_bytes));
    return;
  }
  const uint8_t scale = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
  if (m.base == Mem::none) {
    put(uint8_t(0x04 | reg << 3));
    // Base field 5 under mod 0 means no base and a disp32, so the four bytes follow even when the
    // displacement is 0.
    put(uint8_t(scale << 6 | (m.index & 7) << 3 | 5));
    emit_u32(uint32_t(m.disp));
    return;
  }
  // rbp and r13 as base have no form without a displacement (mod 0 means rip
  // or disp32 alone): they take disp8 0.
  const uint8_t mod = m.wide ? 2 : m.disp == 0 && (m.base & 7) != 5 ? 0 : fits8(m.disp) ? 1 : 2;
  const bool sib = m.index != Mem::none || (m.base & 7) == 4;  // rsp and r12 need a SIB
  put(uint8_t(mod << 6 | reg << 3 | (sib ? 4 : m.base & 7)));
  // An rm field of 4 announces this byte. Without an index its index field is 4, so plain [rsp]
  // gets SIB 24.
  if (sib) put(uint8_t(scale << 6 | (m.index == Mem::none ? 4 : m.index & 7) << 3 | (m.base & 7)));
  if (mod == 1) put(uint8_t(m.disp));
  if (mod == 2) emit_u32(uint32_t(m.disp));
}

// Emits everything but the immediate, which the caller must append in exactly `imm_bytes` bytes or
// a rip displacement will be off. Example: mov r9d, [r12 + 8] is 45 8B 4C 24 08, where 45 holds R
// for r9 and B for r12.
void HostCode::put_rm(uint8_t prefix, uint8_t rex, uint32_t opcode, uint8_t reg, const Operand& rm,
                      uint32_t imm_bytes) {
  // The prefix has to come before REX: the processor ignores a REX byte that does not stand
  // directly before the opcode.
  if (prefix) put(prefix);
  uint8_t bits = rex & 0x0F;
  // R (4) extends the reg field, B (1) the rm or base field, X (2) the index. An rm operand of the
  // rip kind has no registers to extend.
  if (reg >= 8) bits |= 4;
  if (!rm.is_memory()) {
    if (rm.reg >= 8) bits |= 1;
  } else if (!rm.mem.rip) {
    if (rm.mem.base != Mem::none && rm.mem.base >= 8) bits |= 1;
    if (rm.mem.index != Mem::none && rm.mem.index >= 8) bits |= 2;
  }
  if (bits || (rex & 0x40)) put(uint8_t(0x40 | bits));
  // Opcodes are written high byte first, so 0x0FB6 comes out as 0F B6.
  if (opcode > 0xFFFF) put(uint8_t(opcode >> 16));
  if (opcode > 0xFF) put(uint8_t(opcode >> 8));
  put(uint8_t(opcode));
  put_modrm(reg, rm, imm_bytes);
}

// The three-byte VEX prefix takes the place of the legacy prefix, REX and the 0F escape bytes.
// `map` 2 stands for 0F 38 and 3 for 0F 3A; `pp` 1 stands for 66 and 3 for F2.
void HostCode::put_vex(uint8_t map, uint8_t pp, bool w, uint8_t vvvv, uint8_t opcode, uint8_t reg,
                       const Operand& rm, uint32_t imm_bytes) {
  bool b = false, x = false;
  if (!rm.is_memory()) {
    b = rm.reg >= 8;
  } else if (!rm.mem.rip) {
    b = rm.mem.base != Mem::none && rm.mem.base >= 8;
    x = rm.mem.index != Mem::none && rm.mem.index >= 8;
  }
  put(0xC4);
  // VEX stores R, X and B inverted, so a set bit means a register below 8.
  put(uint8_t((reg >= 8 ? 0 : 0x80) | (x ? 0 : 0x40) | (b ? 0 : 0x20) | map));
  // vvvv is inverted too: passing 0 yields 1111, which is also what an instruction without a
  // second source needs. The vector length bit stays 0.
  put(uint8_t((w ? 0x80 : 0) | (~vvvv & 15) << 3 | pp));
  put(opcode);
  put_modrm(reg, rm, imm_bytes);
}

// ---- Moves. ----

void HostCode::emit_mov(Operand to, Operand from) {
  assert(!(to.is_memory() && from.is_memory()) && !to.is_xmm() && !from.is_xmm());
  if (to.is_memory()) {
    assert(to.width == Width::none || to.width == from.width);
    const bool byte = from.width == Width::byte;
    put_rm(size_prefix(from.width), rex_w(from.width) | force_rex(from, to), byte ? 0x88 : 0x89, from.reg, to);
    return;
  }
  assert(from.width == Width::none || to.width == from.width);
  const bool byte = to.width == Width::byte;
  if (from.is_memory())
    put_rm(size_prefix(to.width), rex_w(to.width) | force_rex(to, from), byte ? 0x8A : 0x8B, to.reg, from);
  else
    put_rm(size_prefix(to.width), rex_w(to.width) | force_rex(to, from), byte ? 0x88 : 0x89, from.reg, to);
}

// The field at the returned position is 1, 2, 4 or 8 bytes long depending on the form chosen. Code
// that patches it later should use emit_movabs or otherwise know the form.
uint32_t HostCode::emit_mov(Operand to, uint64_t value) {
  if (to.is_memory()) {
    assert(to.width != Width::none);
    assert(to.width != Width::qword || fits32(int64_t(value)));
    const uint32_t n = imm_size(to.width);
    put_rm(size_prefix(to.width), rex_w(to.width), to.width == Width::byte ? 0xC6 : 0xC7, 0, to, n);
    put_imm(value, n);
    return size - n;
  }
  assert(to.is_gpr());
  if (to.width == Width::qword) {
    // Only negative values reach this form: -1 takes 7 bytes here against 10 for movabs.
    // 0x80000000 must not, because sign extension would fill the upper half with ones.
    if (value > 0xFFFFFFFFu && fits32(int64_t(value))) {
      put_rm(0, 0x08, 0xC7, 0, to, 4);  // sign-extended imm32
      put_imm(value, 4);
      return size - 4;
    }
    if (value > 0xFFFFFFFFu) return emit_movabs(Reg64(to.reg), value);
    // Changes only the local copy of the operand. A value of 5 into rax thus becomes the 5-byte
    // mov eax, 5.
    to.width = Width::dword;  // the 32-bit move zero-extends
  }
  if (to.width == Width::word) put(0x66);
  // The opcode itself holds the register number, so there is no ModRM byte and REX is built by
  // hand, with B as the extension bit.
  const uint8_t rex = uint8_t((to.reg >= 8 ? 1 : 0) | (needs_rex(to) ? 0x40 : 0));
  if (rex) put(uint8_t(0x40 | rex));
  put(uint8_t((to.width == Width::byte ? 0xB0 : 0xB8) | (to.reg & 7)));
  const uint32_t n = imm_size(to.width);
  put_imm(value, n);
  return size - n;
}

// Fixed at 10 bytes for every value, which suits an immediate that is overwritten later.
uint32_t HostCode::emit_movabs(Reg64 to, uint64_t value) {
  put(uint8_t(0x48 | (x64::number(to) >= 8 ? 1 : 0)));
  put(uint8_t(0xB8 | (x64::number(to) & 7)));
  put_imm(value, 8);
  return size - 8;
}

void HostCode::emit_movzx(Operand to, Operand from) {
  assert(to.is_gpr() && to.width != Width::byte && (from.width == Width::byte || from.width == Width::word));
  // The source width selects the opcode and the destination width the prefixes. Only the source
  // can be a byte register, so only it can ask for a bare REX.
  put_rm(size_prefix(to.width), rex_w(to.width) | force_rex(from, from), from.width == Width::byte ? 0x0FB6 : 0x0FB7,
         to.reg, from);
}

void HostCode::emit_movsx(Operand to, Operand from) {
  assert(to.is_gpr() && to.width != Width::byte && (from.width == Width::byte || from.width == Width::word));
  put_rm(size_prefix(to.width), rex_w(to.width) | force_rex(from, from), from.width == Width::byte ? 0x0FBE : 0x0FBF,
         to.reg, from);
}

void HostCode::emit_movsxd(Reg64 to, Operand from) {
  assert(from.width == Width::dword || (from.is_memory() && from.width == Width::none));
  // REX.W is what makes 63 widen to 64 bits.
  put_rm(0, 0x08, 0x63, x64::number(to), from);
}

void HostCode::emit_lea(Operand to, const Mem& from) {
  assert(to.is_gpr() && (to.width == Width::dword || to.width == Width::qword));
  // No memory is accessed; the width only decides how much of the computed address is kept.
  put_rm(0, rex_w(to.width), 0x8D, to.reg, from);
}

// ---- Group 1, test. ----

void HostCode::emit_alu(Alu operation, Operand to, Operand from) {
  assert(!(to.is_memory() && from.is_memory()) && !to.is_xmm() && !from.is_xmm());
  // The operation number times 8 is the opcode base; 0 and 1 write to rm, 2 and 3 write to reg.
  // For sub (5) the base is 28, so sub ecx, edx is 29 D1.
  const uint8_t base = uint8_t(uint8_t(operation) << 3);
  if (from.is_memory()) {
    assert(from.width == Width::none || from.width == to.width);
    const bool byte = to.width == Width::byte;
    put_rm(size_prefix(to.width), rex_w(to.width) | force_rex(to, to), base | (byte ? 2 : 3), to.reg, from);
    return;
  }
  assert(to.width == Width::none || to.width == from.width);
  const bool byte = from.width == Width::byte;
  put_rm(size_prefix(from.width), rex_w(from.width) | force_rex(to, from), base | (byte ? 0 : 1), from.reg, to);
}

// Picks the shortest form and returns the immediate's position, whose width is 1, 2 or 4 bytes.
// The flags are set at the operand's width in every form.
uint32_t HostCode::emit_alu(Alu operation, Operand to, int32_t value) {
  assert(to.width != Width::none && !to.is_xmm());
  const uint8_t digit = uint8_t(operation);
  const Width w = to.width;
  if (w == Width::byte) {
    if (accumulator(to)) {
      put(uint8_t(digit << 3 | 4));  // op al, imm8
    } else {
      put_rm(0, force_rex(to, to), 0x80, digit, to, 1);
    }
    put(uint8_t(value));
    return size - 1;
  }
  // Tested before the accumulator form because 83 is shorter still: add eax, 5 takes 3 bytes,
  // against 5 with a full immediate.
  if (fits8(value)) {
    put_rm(size_prefix(w), rex_w(w), 0x83, digit, to, 1);
    put(uint8_t(value));
    return size - 1;
  }
  const uint32_t n = imm_size(w);
  if (accumulator(to)) {
    // op eax, imm32: one byte shorter than 81 /digit.
    if (size_prefix(w)) put(size_prefix(w));
    if (rex_w(w)) put(0x48);
    put(uint8_t(digit << 3 | 5));
  } else {
    put_rm(size_prefix(w), rex_w(w), 0x81, digit, to, n);
  }
  // A word operand keeps only the low 16 bits. For a qword the processor sign-extends the four
  // bytes.
  put_imm(uint32_t(value), n);
  return size - n;
}

// Skips both the imm8 and the accumulator form, so the length does not depend on the value and the
// four bytes can be rewritten in place.
uint32_t HostCode::emit_alu(Alu operation, Operand to, Imm32 value) {
  assert(to.width == Width::dword || to.width == Width::qword);
  put_rm(0, rex_w(to.width), 0x81, uint8_t(operation), to, 4);
  put_imm(value.value, 4);
  return size - 4;
}

void HostCode::emit_test(Operand a, Operand b) {
  // test has no form with memory as its second operand. Swapping is harmless because the AND is
  // symmetric and neither operand is written.
  if (b.is_memory()) std::swap(a, b);
  assert(b.is_gpr() && (a.width == Width::none || a.width == b.width));
  const bool byte = b.width == Width::byte;
  put_rm(size_prefix(b.width), rex_w(b.width) | force_rex(a, b), byte ? 0x84 : 0x85, b.reg, a);
}

// There is no sign-extended imm8 form of test, so a dword test against 1 still carries four bytes.
// On a qword the imm32 is sign-extended: a value with bit 31 set tests bits 32-63 as well.
uint32_t HostCode::emit_test(Operand a, uint32_t value) {
  assert(a.width != Width::none && !a.is_xmm());
  const Width w = a.width;
  const uint32_t n = imm_size(w);
  const bool byte = w == Width::byte;
  if (accumulator(a)) {
    if (size_prefix(w)) put(size_prefix(w));
    if (rex_w(w)) put(0x48);
    put(byte ? 0xA8 : 0xA9);
  } else {
    put_rm(size_prefix(w), rex_w(w) | force_rex(a, a), byte ? 0xF6 : 0xF7, 0, a, n);
  }
  put_imm(value, n);
  return size - n;
}

// ---- Shifts and rotates. ----

void HostCode::emit_shift(Shift operation, Operand to, uint8_t count) {
  assert(to.width != Width::none && !to.is_xmm() && count < 64);
  const bool byte = to.width == Width::byte;
  const uint8_t rex = rex_w(to.width) | force_rex(to, to);
  if (count == 1) {
    put_rm(size_prefix(to.width), rex, byte ? 0xD0 : 0xD1, uint8_t(operation), to);
    return;
  }
  put_rm(size_prefix(to.width), rex, byte ? 0xC0 : 0xC1, uint8_t(operation), to, 1);
  put(count);
}

void HostCode::emit_shift(Shift operation, Operand to, [[maybe_unused]] Reg8 count_cl) {
  // The opcode implies cl and the register is not encoded, so the parameter only documents and
  // asserts where the count must be.
  assert(count_cl == x64::cl && to.width != Width::none && !to.is_xmm());
  const bool byte = to.width == Width::byte;
  put_rm(size_prefix(to.width), rex_w(to.width) | force_rex(to, to), byte ? 0xD2 : 0xD3, uint8_t(operation), to);
}

void HostCode::emit_rorx(Operand to, Operand from, uint8_t count) {
  assert(to.is_gpr() && (to.width == Width::dword || to.width == Width::qword));
  // Map 3 and pp 3 select F2 0F 3A. The final 1 announces the count byte to a rip-relative source.
  put_vex(3, 3, to.width == Width::qword, 0, 0xF0, to.reg, from, 1);
  put(count);
}

// ---- One operand. ----

void HostCode::group(uint8_t digit, const Operand& x, uint8_t byte_opcode, uint8_t opcode) {
  assert(x.width != Width::none && !x.is_xmm());
  const bool byte = x.width == Width::byte;
  put_rm(size_prefix(x.width), rex_w(x.width) | force_rex(x, x), byte ? byte_opcode : opcode, digit, x);
}

void HostCode::emit_not(Operand x) { group(2, x, 0xF6, 0xF7); }
void HostCode::emit_neg(Operand x) { group(3, x, 0xF6, 0xF7); }
void HostCode::emit_mul(Operand x) { group(4, x, 0xF6, 0xF7); }
void HostCode::emit_imul(Operand x) { group(5, x, 0xF6, 0xF7); }
// The dividend's upper half must be set first: zero edx (rdx) before div, sign-extend with cdq or
// cqo before idiv. A zero divisor or a quotient that does not fit raises a divide fault.
void HostCode::emit_div(Operand x) { group(6, x, 0xF6, 0xF7); }
void HostCode::emit_idiv(Operand x) { group(7, x, 0xF6, 0xF7); }
// inc and dec leave CF alone, unlike add or sub of 1, so a carry survives them. Their old one-byte
// opcodes are REX prefixes in 64-bit mode.
void HostCode::emit_inc(Operand x) { group(0, x, 0xFE, 0xFF); }
void HostCode::emit_dec(Operand x) { group(1, x, 0xFE, 0xFF); }

void HostCode::emit_imul(Operand to, Operand from) {
  assert(to.is_gpr() && to.width != Width::byte);
  // The destination is in the reg field, the reverse of the register form of mov.
  put_rm(size_prefix(to.width), rex_w(to.width), 0x0FAF, to.reg, from);
}

uint32_t HostCode::emit_imul(Operand to, Operand from, int32_t value) {
  assert(to.is_gpr() && to.width != Width::byte);
  // The length is settled before put_rm, which needs it for a rip-relative source. 100 takes one
  // byte, 1000 takes two or four.
  const uint32_t n = fits8(value) ? 1 : imm_size(to.width);
  put_rm(size_prefix(to.width), rex_w(to.width), n == 1 ? 0x6B : 0x69, to.reg, from, n);
  put_imm(uint32_t(value), n);
  return size - n;
}

void HostCode::emit_cdq() { put(0x99); }

void HostCode::emit_cqo() {
  put(0x48);
  put(0x99);
}

// The processor takes the bit number modulo the operand width.
uint32_t HostCode::emit_bt(Operand x, uint8_t bit) {
  assert(x.width != Width::none && x.width != Width::byte && !x.is_xmm());
  put_rm(size_prefix(x.width), rex_w(x.width), 0x0FBA, 4, x, 1);
  put(bit);
  return size - 1;
}

// The index register sets the operand size. With x in memory the index is not reduced: it is a
// signed bit offset that can reach beyond the addressed operand.
void HostCode::emit_bt(Operand x, Operand index) {
  assert(index.is_gpr() && index.width != Width::byte);
  put_rm(size_prefix(index.width), rex_w(index.width), 0x0FA3, index.reg, x);
}

void HostCode::emit_cmc() { put(0xF5); }

void HostCode::emit_setcc(Cond condition, Operand to) {
  assert(to.width == Width::byte || (to.is_memory() && to.width == Width::none));
  // Writes only one byte; the rest of a register keeps its old contents.
  put_rm(0, force_rex(to, to), 0x0F90 | uint8_t(condition), 0, to);
}

// A memory source is read even when the condition is false. A 32-bit destination has its upper
// half cleared either way.
void HostCode::emit_cmov(Cond condition, Operand to, Operand from) {
  assert(to.is_gpr() && to.width != Width::byte);
  put_rm(size_prefix(to.width), rex_w(to.width), 0x0F40 | uint8_t(condition), to.reg, from);
}

// Pushes default to 64 bits, so no REX.W is needed; 41 only extends the register number.
void HostCode::emit_push(Reg64 r) {
  if (x64::number(r) >= 8) put(0x41);
  put(uint8_t(0x50 | (x64::number(r) & 7)));
}

void HostCode::emit_pop(Reg64 r) {
  if (x64::number(r) >= 8) put(0x41);
  put(uint8_t(0x58 | (x64::number(r) & 7)));
}

void HostCode::emit_ret() { put(0xC3); }

void HostCode::emit_nops(uint32_t length) {
  static const uint8_t nops[9][9] = {{0x90},
                                     {0x66, 0x90},
                                     {0x0F, 0x1F, 0x00},
                                     {0x0F, 0x1F, 0x40, 0x00},
                                     {0x0F, 0x1F, 0x44, 0x00, 0x00},
                                     {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                     {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
                                     {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
                                     {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
  // Takes the longest NOP first: 20 becomes 9 + 9 + 2. Row n - 1 holds the n-byte form, and a
  // length of 0 emits nothing.
  while (length > 0) {
    const uint32_t n = length < 9 ? length : 9;
    emit_bytes(nops[n - 1], n);
    length -= n;
  }
}

// ---- Labels and jumps. ----

void HostCode::bind(Label& label) { bind(label, size); }

// Resolves all waiting jumps. rel32 holes form a linked list inside the code itself: each
// unpatched field holds the position of the previous hole. With holes at 10 and 30 and a bind at
// 50, hole 30 yields the link 10 and receives 16, then hole 10 receives 36.
void HostCode::bind(Label& label, uint32_t position) {
  assert(!label.bound());
  for (uint32_t hole = label.chain; hole != Label::end_of_chain;) {
    uint32_t before;
    // The link must be read before patch_rel32 overwrites it with the displacement.
    std::memcpy(&before, code + hole, 4);
    patch_rel32(code, position, hole);
    hole = before;
  }
  // A one-byte field has no room for a link, so short jumps are listed in the label instead. Their
  // displacement counts from hole + 1.
  for (int k = 0; k < label.short_count; k++) {
    const uint32_t hole = label.short_holes[k];
    const int64_t disp = int64_t(position) - (int64_t(hole) + 1);
    assert(fits8(disp));
    code[hole] = uint8_t(disp);
  }
  // From here on, jumps to this label are encoded directly and add nothing to its lists.
  label.position = position;
  label.chain = Label::end_of_chain;
  label.short_count = 0;
}

// Handles three cases: a bound target in short reach, an unbound target forced short, and the
// rel32 form. The returned field may thus be 1 or 4 bytes wide, so patch_rel32 fits only jumps
// known to be near.
uint32_t HostCode::jump_to(uint8_t short_opcode, uint32_t near_opcode, Label& target, bool short_only) {
  if (target.bound()) {
    // 2 is the length of the short jump. From position 40 to target 16 the displacement is 16 - 42
    // = -26, stored as E6.
    const int64_t disp8 = int64_t(target.position) - (int64_t(size) + 2);
    if (fits8(disp8)) {
      put(short_opcode);
      put(uint8_t(disp8));
      return size - 1;
    }
    assert(!short_only);
  } else if (short_only) {
    assert(target.short_count < Label::most_short);
    put(short_opcode);
    target.short_holes[target.short_count++] = size;
    // A placeholder that bind replaces.
    put(0);
    return size - 1;
  }
  if (near_opcode > 0xFF) put(uint8_t(near_opcode >> 8));
  put(uint8_t(near_opcode));
  const uint32_t hole = size;
  if (target.bound()) {
    emit_rel32(target.position);
  } else {
    // Pushes this hole onto the label's chain by storing the old head in the field. Until bind
    // runs, these bytes are a link and not a displacement, so the code must not be executed.
    emit_u32(target.chain);
    target.chain = hole;
  }
  return hole;
}

uint32_t HostCode::emit_jmp(Label& target) { return jump_to(0xEB, 0xE9, target, false); }

uint32_t HostCode::emit_jmp(const Label& bound_target) {
  assert(bound_target.bound());
  // jump_to wants a mutable label. A copy will do only because a bound label is not modified; a
  // hole recorded in a copy of an unbound one would be lost.
  Label copy = bound_target;
  return emit_jmp(copy);
}

uint32_t HostCode::emit_j(Cond condition, Label& target) {
  // Both opcodes carry the condition in their low four bits: condition 5 gives 75 for the short
  // form and 0F 85 for the near one.
  return jump_to(uint8_t(0x70 | uint8_t(condition)), 0x0F80 | uint8_t(condition), target, false);
}

uint32_t HostCode::emit_j(Cond condition, const Label& bound_target) {
  assert(bound_target.bound());
  Label copy = bound_target;
  return emit_j(condition, copy);
}

uint32_t HostCode::emit_jmp_short(Label& target) { return jump_to(0xEB, 0xE9, target, true); }

uint32_t HostCode::emit_j_short(Cond condition, Label& target) {
  return jump_to(uint8_t(0x70 | uint8_t(condition)), 0x0F80 | uint8_t(condition), target, true);
}

// Unlike the overload taking a raw byte, this one zeroes the hole: displacement 0 falls through to
// the next instruction until it is patched.
uint32_t HostCode::emit_jcc(Cond condition) {
  put(0x0F);
  put(uint8_t(0x80 | uint8_t(condition)));
  const uint32_t hole = size;
  emit_u32(0);
  return hole;
}

uint32_t HostCode::emit_jmp_hole() {
  put(0xE9);
  const uint32_t hole = size;
  emit_u32(0);
  return hole;
}

// Indirect near jumps and calls are 64-bit by default, so no REX.W is passed; put_rm adds B for
// r8-r15.
void HostCode::emit_jmp(Reg64 target) { put_rm(0, 0, 0xFF, 4, target); }

void HostCode::emit_call(Reg64 target) { put_rm(0, 0, 0xFF, 2, target); }

// ---- SSE. ----

void HostCode::sse(uint8_t prefix, uint8_t opcode, uint8_t reg, const Operand& rm, bool w) {
  put_rm(prefix, w ? 0x08 : 0, 0x0F00 | opcode, reg, rm);
}

// 11 stores and 10 loads. A load from memory clears the rest of the xmm register, while a
// register-to-register move keeps the destination's upper bits.
void HostCode::emit_movss(Operand to, Operand from) {
  if (to.is_memory()) {
    assert(from.is_xmm());
    sse(0xF3, 0x11, from.reg, to);
  } else {
    assert(to.is_xmm() && !from.is_gpr());
    sse(0xF3, 0x10, to.reg, from);
  }
}

void HostCode::emit_movsd(Operand to, Operand from) {
  if (to.is_memory()) {
    assert(from.is_xmm());
    sse(0xF2, 0x11, from.reg, to);
  } else {
    assert(to.is_xmm() && !from.is_gpr());
    sse(0xF2, 0x10, to.reg, from);
  }
}

// The xmm register is in the reg field in both directions; the opcode gives the direction, 6E into
// xmm and 7E out of it.
void HostCode::emit_movd(Operand to, Operand from) {
  if (to.is_xmm()) {
    assert(!from.is_xmm() && (from.width == Width::dword || from.width == Width::none));
    sse(0x66, 0x6E, to.reg, from);
  } else {
    assert(from.is_xmm() && (to.width == Width::dword || to.width == Width::none));
    sse(0x66, 0x7E, from.reg, to);
  }
}

void HostCode::emit_movq(Operand to, Operand from) {
  if (to.is_xmm()) {
    assert(!from.is_xmm() && (from.width == Width::qword || from.width == Width::none));
    // The same opcodes as movd, widened to 64 bits by REX.W.
    sse(0x66, 0x6E, to.reg, from, true);
  } else {
    assert(from.is_xmm() && (to.width == Width::qword || to.width == Width::none));
    sse(0x66, 0x7E, from.reg, to, true);
  }
}

// Copies all 128 bits. A memory source must be 16-byte aligned or the instruction faults.
void HostCode::emit_movaps(Xmm to, Operand from) { sse(0, 0x28, x64::number(to), from); }
void HostCode::emit_addss(Xmm to, Operand from) { sse(0xF3, 0x58, x64::number(to), from); }
void HostCode::emit_subss(Xmm to, Operand from) { sse(0xF3, 0x5C, x64::number(to), from); }
void HostCode::emit_mulss(Xmm to, Operand from) { sse(0xF3, 0x59, x64::number(to), from); }
void HostCode::emit_divss(Xmm to, Operand from) { sse(0xF3, 0x5E, x64::number(to), from); }
void HostCode::emit_sqrtss(Xmm to, Operand from) { sse(0xF3, 0x51, x64::number(to), from); }
// min and max are not symmetric: if either input is a NaN, or both are zeros, the result is
// `from`. Swapping operands can therefore change results.
void HostCode::emit_minss(Xmm to, Operand from) { sse(0xF3, 0x5D, x64::number(to), from); }
void HostCode::emit_maxss(Xmm to, Operand from) { sse(0xF3, 0x5F, x64::number(to), from); }
void HostCode::emit_addsd(Xmm to, Operand from) { sse(0xF2, 0x58, x64::number(to), from); }
void HostCode::emit_subsd(Xmm to, Operand from) { sse(0xF2, 0x5C, x64::number(to), from); }
void HostCode::emit_mulsd(Xmm to, Operand from) { sse(0xF2, 0x59, x64::number(to), from); }
void HostCode::emit_divsd(Xmm to, Operand from) { sse(0xF2, 0x5E, x64::number(to), from); }
void HostCode::emit_sqrtsd(Xmm to, Operand from) { sse(0xF2, 0x51, x64::number(to), from); }
void HostCode::emit_minsd(Xmm to, Operand from) { sse(0xF2, 0x5D, x64::number(to), from); }
void HostCode::emit_maxsd(Xmm to, Operand from) { sse(0xF2, 0x5F, x64::number(to), from); }
// Results land in ZF, PF and CF, so use the unsigned conditions (a, ae) after these. A NaN sets
// all three, making "equal" true unless PF is tested as well. The comis forms also signal invalid
// on quiet NaNs.
void HostCode::emit_ucomiss(Xmm a, Operand b) { sse(0, 0x2E, x64::number(a), b); }
void HostCode::emit_ucomisd(Xmm a, Operand b) { sse(0x66, 0x2E, x64::number(a), b); }
void HostCode::emit_comiss(Xmm a, Operand b) { sse(0, 0x2F, x64::number(a), b); }
void HostCode::emit_comisd(Xmm a, Operand b) { sse(0x66, 0x2F, x64::number(a), b); }
// The bitwise operations work on all 128 bits, and a memory operand must be 16-byte aligned.
// andnps inverts `to`, not `from`: to = ~to & from.
void HostCode::emit_xorps(Xmm to, Operand from) { sse(0, 0x57, x64::number(to), from); }
void HostCode::emit_andps(Xmm to, Operand from) { sse(0, 0x54, x64::number(to), from); }
void HostCode::emit_andnps(Xmm to, Operand from) { sse(0, 0x55, x64::number(to), from); }
void HostCode::emit_orps(Xmm to, Operand from) { sse(0, 0x56, x64::number(to), from); }
void HostCode::emit_xorpd(Xmm to, Operand from) { sse(0x66, 0x57, x64::number(to), from); }
void HostCode::emit_andpd(Xmm to, Operand from) { sse(0x66, 0x54, x64::number(to), from); }

// The source width must be given even for memory, as it alone decides between a 32-bit and a
// 64-bit integer. The upper bits of `to` are kept.
void HostCode::emit_cvtsi2ss(Xmm to, Operand from) {
  assert(!from.is_xmm() && from.width != Width::none);
  sse(0xF3, 0x2A, x64::number(to), from, from.width == Width::qword);
}

void HostCode::emit_cvtsi2sd(Xmm to, Operand from) {
  assert(!from.is_xmm() && from.width != Width::none);
  sse(0xF2, 0x2A, x64::number(to), from, from.width == Width::qword);
}

// Here the destination sets the integer width. A NaN or an out-of-range value yields the lowest
// integer, 0x80000000 for 32 bits.
void HostCode::emit_cvttss2si(Operand to, Operand from) {
  assert(to.is_gpr() && !from.is_gpr());
  sse(0xF3, 0x2C, to.reg, from, to.width == Width::qword);
}

void HostCode::emit_cvttsd2si(Operand to, Operand from) {
  assert(to.is_gpr() && !from.is_gpr());
  sse(0xF2, 0x2C, to.reg, from, to.width == Width::qword);
}

void HostCode::emit_cvtss2si(Operand to, Operand from) {
  assert(to.is_gpr() && !from.is_gpr());
  sse(0xF3, 0x2D, to.reg, from, to.width == Width::qword);
}

void HostCode::emit_cvtsd2si(Operand to, Operand from) {
  assert(to.is_gpr() && !from.is_gpr());
  sse(0xF2, 0x2D, to.reg, from, to.width == Width::qword);
}

// The prefix names the source format: F3 reads a single, F2 a double.
void HostCode::emit_cvtss2sd(Xmm to, Operand from) { sse(0xF3, 0x5A, x64::number(to), from); }
void HostCode::emit_cvtsd2ss(Xmm to, Operand from) { sse(0xF2, 0x5A, x64::number(to), from); }

void HostCode::vfmadd(uint8_t opcode, bool w, Xmm to, Xmm b, const Operand& c) {
  assert(!c.is_gpr());
  // `b` travels in vvvv, leaving rm free for `c`, the one operand that may be in memory. Map 2 and
  // pp 1 select 66 0F 38, and `w` selects double over single.
  put_vex(2, 1, w, x64::number(b), opcode, x64::number(to), c);
}

void HostCode::emit_vfmadd132ss(Xmm to, Xmm b, Operand c) { vfmadd(0x99, false, to, b, c); }
void HostCode::emit_vfmadd213ss(Xmm to, Xmm b, Operand c) { vfmadd(0xA9, false, to, b, c); }
void HostCode::emit_vfmadd231ss(Xmm to, Xmm b, Operand c) { vfmadd(0xB9, false, to, b, c); }
// The same opcodes as the single forms above; only W differs.
void HostCode::emit_vfmadd132sd(Xmm to, Xmm b, Operand c) { vfmadd(0x99, true, to, b, c); }
void HostCode::emit_vfmadd213sd(Xmm to, Xmm b, Operand c) { vfmadd(0xA9, true, to, b, c); }
void HostCode::emit_vfmadd231sd(Xmm to, Xmm b, Operand c) { vfmadd(0xB9, true, to, b, c); }

}  // namespace vesk
