// TLCS-90 decoder: the one-byte page, the memory prefixes E0-F7 (source
// forms E0-E7 and F0-F3, destination forms E8-EF and F4-F7), the register
// prefixes F8-FE and SWI (FF), from the TMP90 series data book's opcode map.
//
// State counts: every memory form costs the addressing mode's base count
// (8 for (gg), 12 for (mn), 10 for (n), 12 for (ix+d), 16 for (HL+A)) plus
// what the operation adds over a plain load; the direct short forms cost as
// much as the (gg) forms. Assumed where the data book was not at hand: the
// per-operation additions and the counts of the register forms follow the
// chip's two states per bus byte.
#include "cpu/tlcs90.h"

namespace vesk {

namespace {

using Op = Tlcs90::Op;
using Operand = Tlcs90::Operand;

// The index is the low three opcode bits, so the order of entries is the instruction encoding and
// must not change. Field 0 gives ADD and field 7 gives CP in every row that uses the table; alu16
// follows the same order for words, so opcode 0x7B picks entry 3, SBCW.
constexpr Op alu8[8] = {Op::add, Op::adc, Op::sub, Op::sbc, Op::and_, Op::xor_, Op::or_, Op::cp};
constexpr Op alu16[8] = {Op::addw, Op::adcw, Op::subw, Op::sbcw, Op::andw, Op::xorw, Op::orw, Op::cpw};
// Also indexed by the low three opcode bits: opcode 0xA2 on the one-byte page takes entry 2 and
// becomes RL A.
constexpr Op rotates[8] = {Op::rlc, Op::rrc, Op::rl, Op::rr, Op::sla, Op::sra, Op::sll, Op::srl};

Operand r8(unsigned n) { return {Tlcs90::reg8, static_cast<uint8_t>(n), 0, Tlcs90::base_none, 0}; }
Operand r16(unsigned n) { return {Tlcs90::reg16, static_cast<uint8_t>(n), 0, Tlcs90::base_none, 0}; }
Operand imm(uint16_t v) { return {Tlcs90::immediate, 0, v, Tlcs90::base_none, 0}; }
// The bit number goes into both fields; execute() builds its mask from `reg`, so BIT, SET, RES and
// TSET depend on that one.
Operand bitno(unsigned b) { return {Tlcs90::immediate, static_cast<uint8_t>(b), static_cast<uint16_t>(b), Tlcs90::base_none, 0}; }
// The one-byte address form reaches only the top 256 bytes: n = 0x20 gives 0xFF20. The address is
// fixed at decode time, so no base register is involved when the instruction runs.
Operand direct(uint8_t n) { return {Tlcs90::memory, 0, static_cast<uint16_t>(0xFF00 | n), Tlcs90::base_none, 0}; }
// The transfer address sits in `value` and the condition code in `reg`, which is where execute()
// looks for it. Forms without a condition field pass code 8 and give one state count.
Operand target(uint16_t address, unsigned cc) {
  return {Tlcs90::immediate, static_cast<uint8_t>(cc), address, Tlcs90::base_none, 0};
}
// RET has no target operand, since its address comes from the stack; a `none` operand only carries
// the condition.
Operand condition_only(unsigned cc) { return {Tlcs90::none, static_cast<uint8_t>(cc), 0, Tlcs90::base_none, 0}; }

// 16-bit register fields of the one-byte page and the prefixed forms: 3 and 7
// name no register there.
bool valid_rr(unsigned n) { return n != 3 && n != 7; }

// Reads an instruction's bytes in order through the bus and remembers where it began, so the
// target of a relative transfer and the final length both follow from how much has been consumed.
// Each call moves the position on, so the order of calls has to match the order of the bytes in
// memory.
class Reader {
public:
  Reader(Tlcs90Bus* bus, uint16_t address) : bus_(bus), start_(address), at_(address) {}
  uint8_t byte() { return bus_->read(at_++); }
  int8_t signed_byte() { return static_cast<int8_t>(byte()); }
  uint16_t word() {
    // The low byte is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated; in a single expression the two bytes could swap.
    uint8_t lo = byte();
    return static_cast<uint16_t>(lo | byte() << 8);
  }
  // Address after the bytes read so far: the base of relative transfers.
  uint16_t next() const { return at_; }
  // The 16-bit difference survives a wrap of the address space: a start at 0xFFFF with two bytes
  // read leaves at_ = 0x0001, and 0x0001 - 0xFFFF is 2 after the cast.
  uint8_t length() const { return static_cast<uint8_t>(at_ - start_); }

private:
  Tlcs90Bus* bus_;
  uint16_t start_;
  uint16_t at_;
};

// Fills the caller's record in place. The decode functions end every path in one call of set() or
// undefined(), so the operation, both operands and both state counts are written together.
struct Builder {
  Tlcs90::Decoded& d;
  void set(Op op, Operand dst, Operand src, uint32_t taken, uint32_t not_taken = 0) {
    d.operation = op;
    d.destination = dst;
    d.source = src;
    d.states[0] = taken;
    // A not_taken of 0 means the form has a single cost, so the taken count is copied and either
    // index of `states` gives a valid answer.
    d.states[1] = not_taken ? not_taken : taken;
  }
  // Zero states and empty operands. The bytes read up to this point still count towards the length
  // that decode() stores.
  void undefined() { set(Op::undefined, Operand{}, Operand{}, 0); }
};

// Handles opcodes that need no prefix. The first switch picks out single codes, and it has to run
// before the row switch because many of them sit inside a row: 0x27 is LD A,(n), yet row 0x20
// would read its low bits 7 as register F.
void decode_page(Builder& b, Reader& in, uint8_t op) {
  const unsigned low = op & 7;
  switch (op) {
    case 0x00: return b.set(Op::nop, {}, {}, 2);
    case 0x01: return b.set(Op::halt, {}, {}, 4);
    case 0x02: return b.set(Op::di, {}, {}, 2);
    case 0x03: return b.set(Op::ei, {}, {}, 2);
    // The second count applies when X is clear and execute() leaves the memory byte alone.
    case 0x07: return b.set(Op::incx, direct(in.byte()), {}, 10, 6);
    case 0x08: return b.set(Op::ex, r16(Tlcs90::reg_de), r16(Tlcs90::reg_hl), 2);
    case 0x09: return b.set(Op::ex_af, {}, {}, 2);
    case 0x0A: return b.set(Op::exx, {}, {}, 2);
    case 0x0B: return b.set(Op::daa, r8(Tlcs90::reg_a), {}, 4);
    case 0x0C: return b.set(Op::rcf, {}, {}, 2);
    case 0x0D: return b.set(Op::scf, {}, {}, 2);
    case 0x0E: return b.set(Op::ccf, {}, {}, 2);
    case 0x0F: return b.set(Op::decx, direct(in.byte()), {}, 10, 6);
    case 0x10: return b.set(Op::cpl, r8(Tlcs90::reg_a), {}, 2);
    case 0x11: return b.set(Op::neg, r8(Tlcs90::reg_a), {}, 2);
    case 0x12: return b.set(Op::mul, r16(Tlcs90::reg_hl), imm(in.byte()), 16);
    case 0x13: return b.set(Op::div, r16(Tlcs90::reg_hl), imm(in.byte()), 18);
    case 0x14: case 0x15: case 0x16:
      // The three opcodes map onto the consecutive numbers of IX, IY and SP: 0x16 - 0x14 + 4 is 6,
      // SP.
      return b.set(Op::add_index, r16(op - 0x14 + Tlcs90::reg_ix), imm(in.word()), 6);
    case 0x17: {
      // The displacement must be read before next() is called, since it counts from the address
      // after the whole instruction. The sum wraps at 16 bits.
      int16_t cd = static_cast<int16_t>(in.word());
      return b.set(Op::ldar, r16(Tlcs90::reg_hl), imm(static_cast<uint16_t>(in.next() + cd)), 8);
    }
    case 0x18: {
      int8_t d = in.signed_byte();
      // The counter register is the destination and the jump target the source. The kind of the
      // destination later tells execute() whether to count in B or in BC.
      return b.set(Op::djnz, r8(Tlcs90::reg_b), target(static_cast<uint16_t>(in.next() + d), 8), 10, 6);
    }
    case 0x19: {
      int8_t d = in.signed_byte();
      return b.set(Op::djnz, r16(Tlcs90::reg_bc), target(static_cast<uint16_t>(in.next() + d), 8), 10, 6);
    }
    case 0x1A: return b.set(Op::jp, target(in.word(), 8), {}, 8);
    case 0x1B: {
      int16_t cd = static_cast<int16_t>(in.word());
      return b.set(Op::jrl, target(static_cast<uint16_t>(in.next() + cd), 8), {}, 8);
    }
    case 0x1C: return b.set(Op::call, target(in.word(), 8), {}, 14);
    case 0x1D: {
      int16_t cd = static_cast<int16_t>(in.word());
      return b.set(Op::calr, target(static_cast<uint16_t>(in.next() + cd), 8), {}, 16);
    }
    case 0x1E: return b.set(Op::ret, condition_only(8), {}, 10);
    case 0x1F: return b.set(Op::reti, {}, {}, 14);
    case 0x27: return b.set(Op::ld, r8(Tlcs90::reg_a), direct(in.byte()), 8);
    case 0x2F: return b.set(Op::ld, direct(in.byte()), r8(Tlcs90::reg_a), 8);
    case 0x37: {
      // The address byte is read into a named operand first, because the order in which function
      // arguments are evaluated is unspecified and the immediate follows the address in the
      // instruction.
      Operand m = direct(in.byte());
      return b.set(Op::ld, m, imm(in.byte()), 10);
    }
    case 0x3F: {
      Operand m = direct(in.byte());
      return b.set(Op::ldw, m, imm(in.word()), 14);
    }
    case 0x47: return b.set(Op::ldw, r16(Tlcs90::reg_hl), direct(in.byte()), 10);
    case 0x4F: return b.set(Op::ldw, direct(in.byte()), r16(Tlcs90::reg_hl), 10);
    case 0x87: return b.set(Op::inc, direct(in.byte()), {}, 10);
    case 0x8F: return b.set(Op::dec, direct(in.byte()), {}, 10);
    case 0x97: return b.set(Op::incw, direct(in.byte()), {}, 14);
    case 0x9F: return b.set(Op::decw, direct(in.byte()), {}, 14);
    case 0xFF: return b.set(Op::swi, {}, {}, 20);
    default: break;
  }
  // Now the upper five bits select a row and `low` is its register, bit or operation field. Codes
  // no case claims, such as 0x04, reach the default and become undefined.
  switch (op >> 3) {
    case 0x20 >> 3: return b.set(Op::ld, r8(Tlcs90::reg_a), r8(low), 2);
    case 0x28 >> 3: return b.set(Op::ld, r8(low), r8(Tlcs90::reg_a), 2);
    case 0x30 >> 3: return b.set(Op::ld, r8(low), imm(in.byte()), 4);
    case 0x38 >> 3:
      if (!valid_rr(low)) return b.undefined();
      return b.set(Op::ldw, r16(low), imm(in.word()), 6);
    case 0x40 >> 3:
      if (!valid_rr(low)) return b.undefined();
      return b.set(Op::ldw, r16(Tlcs90::reg_hl), r16(low), 4);
    case 0x48 >> 3:
      if (!valid_rr(low)) return b.undefined();
      return b.set(Op::ldw, r16(low), r16(Tlcs90::reg_hl), 4);
    case 0x50 >> 3:
      if (low == 3 || low == 7) return b.undefined();
      // In PUSH and POP field 6 stands for AF, whose register number is 7; in the other word rows
      // the same field is SP.
      return b.set(Op::push, r16(low == 6 ? unsigned{Tlcs90::reg_af} : low), {}, 8);
    case 0x58 >> 3:
      if (low == 3 || low == 7) return b.undefined();
      return b.set(Op::pop, r16(low == 6 ? unsigned{Tlcs90::reg_af} : low), {}, 10);
    case 0x60 >> 3: return b.set(alu8[low], r8(Tlcs90::reg_a), direct(in.byte()), 8);
    case 0x68 >> 3: return b.set(alu8[low], r8(Tlcs90::reg_a), imm(in.byte()), 4);
    case 0x70 >> 3: return b.set(alu16[low], r16(Tlcs90::reg_hl), direct(in.byte()), 10);
    case 0x78 >> 3: return b.set(alu16[low], r16(Tlcs90::reg_hl), imm(in.word()), 6);
    case 0x80 >> 3: return b.set(Op::inc, r8(low), {}, 2);
    case 0x88 >> 3: return b.set(Op::dec, r8(low), {}, 2);
    case 0x90 >> 3:
      if (!valid_rr(low)) return b.undefined();
      return b.set(Op::incw, r16(low), {}, 4);
    case 0x98 >> 3:
      if (!valid_rr(low)) return b.undefined();
      return b.set(Op::decw, r16(low), {}, 4);
    case 0xA0 >> 3: return b.set(rotates[low], r8(Tlcs90::reg_a), {}, 2);
    case 0xA8 >> 3: return b.set(Op::bit, direct(in.byte()), bitno(low), 8);
    case 0xB0 >> 3: return b.set(Op::res, direct(in.byte()), bitno(low), 12);
    case 0xB8 >> 3: return b.set(Op::set, direct(in.byte()), bitno(low), 12);
    // Two rows are joined so that the low four bits form the condition. With C8 FE at 0x0100 the
    // displacement is -2, next() is 0x0102 and the target is 0x0100, the instruction itself.
    case 0xC0 >> 3: case 0xC8 >> 3: {
      int8_t d = in.signed_byte();
      return b.set(Op::jr, target(static_cast<uint16_t>(in.next() + d), op & 15), {}, 8, 4);
    }
    default: return b.undefined();
  }
}

// Operations after a source-memory prefix (E0-E7, F0-F3): the memory operand
// is read (and for the read-modify-write forms written back).
void decode_source_memory(Builder& b, Reader& in, const Operand& m, uint32_t base) {
  // The operation byte comes after the prefix and its address bytes, which decode() has already
  // consumed; `m` and `base` are therefore complete here.
  const uint8_t op = in.byte();
  const unsigned low = op & 7;
  switch (op) {
    case 0x10: return b.set(Op::rld, m, {}, base + 4);
    case 0x11: return b.set(Op::rrd, m, {}, base + 4);
    case 0x12: return b.set(Op::mul, r16(Tlcs90::reg_hl), m, base + 8);
    case 0x13: return b.set(Op::div, r16(Tlcs90::reg_hl), m, base + 10);
    case 0x14: case 0x15: case 0x16:
      return b.set(Op::add_index, r16(op - 0x14 + Tlcs90::reg_ix), m, base + 2);
    case 0x87: return b.set(Op::inc, m, {}, base + 2);
    case 0x8F: return b.set(Op::dec, m, {}, base + 2);
    case 0x97: return b.set(Op::incw, m, {}, base + 6);
    case 0x9F: return b.set(Op::decw, m, {}, base + 6);
    default: break;
  }
  switch (op >> 3) {
    case 0x18 >> 3: return b.set(Op::tset, m, bitno(low), base + 4);
    case 0x28 >> 3:
      // Field 7 would be F, which cannot be loaded this way.
      if (low == 7) return b.undefined();
      return b.set(Op::ld, r8(low), m, base);
    case 0x48 >> 3:
      if (!valid_rr(low)) return b.undefined();
      return b.set(Op::ldw, r16(low), m, base + 2);
    case 0x50 >> 3:
      if (!valid_rr(low)) return b.undefined();
      // The memory operand is the destination, so execute() writes memory before it replaces the
      // register that may have supplied the address.
      return b.set(Op::ex, m, r16(low), base + 6);
    case 0x60 >> 3: return b.set(alu8[low], r8(Tlcs90::reg_a), m, base);
    case 0x70 >> 3: return b.set(alu16[low], r16(Tlcs90::reg_hl), m, base + 2);
    case 0xA0 >> 3: return b.set(rotates[low], m, {}, base + 4);
    case 0xA8 >> 3: return b.set(Op::bit, m, bitno(low), base);
    case 0xB0 >> 3: return b.set(Op::res, m, bitno(low), base + 4);
    case 0xB8 >> 3: return b.set(Op::set, m, bitno(low), base + 4);
    default: return b.undefined();
  }
}

// Keeps the reduced jump and call counts from dropping too low: with a base of 8, a failed jump
// would come to 2 states and is raised to 4.
uint32_t at_least_4(uint32_t states) { return states < 4 ? 4 : states; }

// Operations after a destination-memory prefix (E8-EF, F4-F7): the memory
// operand is written, or its address is used.
void decode_destination_memory(Builder& b, Reader& in, Operand m, uint32_t base) {
  const uint8_t op = in.byte();
  const unsigned low = op & 7;
  switch (op) {
    case 0x37: return b.set(Op::ld, m, imm(in.byte()), base + 2);
    case 0x3F: return b.set(Op::ldw, m, imm(in.word()), base + 6);
    default: break;
  }
  switch (op >> 3) {
    case 0x20 >> 3:
      if (low == 7) return b.undefined();
      return b.set(Op::ld, m, r8(low), base);
    case 0x38 >> 3:
      if (!valid_rr(low)) return b.undefined();
      // Cheaper than a load because the address itself is the result and the operand is never
      // read.
      return b.set(Op::lda, r16(low), m, base - 2);
    case 0x40 >> 3:
      if (!valid_rr(low)) return b.undefined();
      return b.set(Op::ldw, m, r16(low), base + 2);
    case 0x68 >> 3:
      // CP, field 7, only reads the memory byte, while the other seven also write a result back
      // and cost two states more.
      return b.set(alu8[low], m, imm(in.byte()), base + (low == 7 ? 2 : 4));
    case 0xC0 >> 3: case 0xC8 >> 3:
      // A memory operand keeps its register in `base`, which leaves `reg` free for the condition.
      // `m` is passed by value, so this changes only the local copy.
      m.reg = op & 15;
      return b.set(Op::jp, m, {}, at_least_4(base - 4), at_least_4(base - 6));
    case 0xD0 >> 3: case 0xD8 >> 3:
      m.reg = op & 15;
      return b.set(Op::call, m, {}, base + 2, at_least_4(base - 6));
    default: return b.undefined();
  }
}

// Operations after a register prefix F8-FE; g is 0-6 (B C D E H L A for the
// byte forms; BC DE HL - IX IY SP for the word forms).
void decode_register(Builder& b, Reader& in, unsigned g) {
  const uint8_t op = in.byte();
  const unsigned low = op & 7;
  // The same prefix names a byte or a word register depending on the operation, so only the word
  // forms test this. With g = 3 the byte forms use E, but the word forms are undefined.
  const bool word_g = valid_rr(g);
  switch (op) {
    case 0x12: return b.set(Op::mul, r16(Tlcs90::reg_hl), r8(g), 16);
    case 0x13: return b.set(Op::div, r16(Tlcs90::reg_hl), r8(g), 18);
    case 0x14: case 0x15: case 0x16:
      if (!word_g) return b.undefined();
      return b.set(Op::add_index, r16(op - 0x14 + Tlcs90::reg_ix), r16(g), 6);
    default: break;
  }
  // These codes exist only after FE and have to be tested before the rows below. The repeating
  // forms carry two counts: the first for a pass that will run again, the second for the last one.
  if (g == 6) {  // FE: also the block operations and RET cc
    switch (op) {
      case 0x50: return b.set(Op::ldiw, {}, {}, 14);
      case 0x51: return b.set(Op::ldirw, {}, {}, 18, 14);
      case 0x52: return b.set(Op::lddw, {}, {}, 14);
      case 0x53: return b.set(Op::lddrw, {}, {}, 18, 14);
      case 0x58: return b.set(Op::ldi, {}, {}, 10);
      case 0x59: return b.set(Op::ldir, {}, {}, 14, 10);
      case 0x5A: return b.set(Op::ldd, {}, {}, 10);
      case 0x5B: return b.set(Op::lddr, {}, {}, 14, 10);
      case 0x5C: return b.set(Op::cpi, {}, {}, 10);
      case 0x5D: return b.set(Op::cpir, {}, {}, 14, 10);
      case 0x5E: return b.set(Op::cpd, {}, {}, 10);
      case 0x5F: return b.set(Op::cpdr, {}, {}, 14, 10);
      default: break;
    }
    if ((op & 0xF0) == 0xD0) return b.set(Op::ret, condition_only(op & 15), {}, 12, 6);
  }
  switch (op >> 3) {
    case 0x18 >> 3: return b.set(Op::tset, r8(g), bitno(low), 4);
    case 0x30 >> 3:
      if (low == 7) return b.undefined();
      return b.set(Op::ld, r8(low), r8(g), 4);
    case 0x38 >> 3:
      if (!valid_rr(low) || !word_g) return b.undefined();
      return b.set(Op::ldw, r16(low), r16(g), 4);
    case 0x60 >> 3: return b.set(alu8[low], r8(Tlcs90::reg_a), r8(g), 4);
    // The direction is the reverse of row 0x60: here the prefixed register is the destination and
    // takes the result, there A does.
    case 0x68 >> 3: return b.set(alu8[low], r8(g), imm(in.byte()), 6);
    case 0x70 >> 3:
      if (!word_g) return b.undefined();
      return b.set(alu16[low], r16(Tlcs90::reg_hl), r16(g), 6);
    case 0xA0 >> 3: return b.set(rotates[low], r8(g), {}, 4);
    case 0xA8 >> 3: return b.set(Op::bit, r8(g), bitno(low), 4);
    case 0xB0 >> 3: return b.set(Op::res, r8(g), bitno(low), 4);
    case 0xB8 >> 3: return b.set(Op::set, r8(g), bitno(low), 4);
    default: return b.undefined();
  }
}

}  // namespace

void Tlcs90::decode(Decoded& out, uint16_t address) {
  // Clears whatever an earlier decode left in the record, so fields that the chosen form does not
  // set hold their defaults.
  out = Decoded{};
  Builder b{out};
  Reader in(bus, address);
  const uint8_t first = in.byte();
  // 0xFF lies above the prefixes but is a complete one-byte instruction (SWI), so it goes to the
  // page decoder along with the codes below 0xE0.
  if (first < 0xE0 || first == 0xFF) {
    decode_page(b, in, first);
  } else if (first >= 0xF8) {
    decode_register(b, in, first - 0xF8);
  } else {
    // The bit that separates source from destination differs between the two prefix groups: bit 3
    // for E0-EF, bit 2 for F0-F7. For example 0xEB is a destination with a two-byte address (mode
    // 3), and 0xF5 is a destination at IY plus displacement (mode 1).
    const bool destination = first < 0xF0 ? (first & 8) != 0 : (first & 4) != 0;
    const unsigned mode = first < 0xF0 ? (first & 7) : (first & 3);
    Operand m{memory, 0, 0, base_none, 0};
    uint32_t base;
    if (first < 0xF0) {
      if (mode == 3) {
        m.value = in.word();
        base = 12;
      } else if (mode == 7) {
        m.value = static_cast<uint16_t>(0xFF00 | in.byte());
        base = 10;
      } else {
        // The mode is itself the 16-bit register number, so 2 means the address in HL, looked up
        // when the instruction runs.
        m.base = static_cast<uint8_t>(mode);
        base = 8;
      }
    } else if (mode == 3) {
      m.base = base_hl_a;
      base = 16;
    } else {
      m.base = static_cast<uint8_t>(reg_ix + mode);
      // The displacement is signed, reaching from -128 to +127 around the index register.
      m.displacement = in.signed_byte();
      base = 12;
    }
    if (destination) {
      decode_destination_memory(b, in, m, base);
    } else {
      decode_source_memory(b, in, m, base);
    }
  }
  // Must come last, when every operand byte has been read. At least the first byte has been
  // consumed, so the length is never 0, the value that marks a record as not decoded. The longest
  // form, a two-byte address with a word immediate such as EB .. .. 3F .. .., gives 6.
  out.length = in.length();
}

}  // namespace vesk
