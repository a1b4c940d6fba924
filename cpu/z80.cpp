// Z80 stepping, interrupts, bus helpers and the flag tables.
#include "cpu/z80.h"

#include "cpu/z80_internal.h"

namespace vesk {

namespace z80 {

namespace {

// Entries are indexed by the 8-bit result, so half-carry and overflow of INC and DEC can be
// recovered without the operand. For example inc[0x80] is 0x94 (S, H and P/V) because only 0x7F +
// 1 gives 0x80, and dec[0x7F] is 0x3E.
FlagTables make_flag_tables() {
  FlagTables t{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned bits = 0;
    for (unsigned b = v; b != 0; b >>= 1) bits += b & 1;
    uint8_t sz53 = static_cast<uint8_t>((v & (flag_s | flags_53)) | (v == 0 ? flag_z : 0));
    // An even count of one bits sets P/V, and zero ones count as even, so sz53p[0] is 0x44: Z and
    // P/V together.
    t.parity[v] = (bits & 1) == 0 ? flag_pv : 0;
    t.sz53[v] = sz53;
    t.sz53p[v] = sz53 | t.parity[v];
    t.inc[v] = sz53 | ((v & 0x0F) == 0 ? flag_h : 0) | (v == 0x80 ? flag_pv : 0);
    t.dec[v] = sz53 | flag_n | ((v & 0x0F) == 0x0F ? flag_h : 0) | (v == 0x7F ? flag_pv : 0);
  }
  return t;
}

}  // namespace

const FlagTables flags = make_flag_tables();

// Not-taken times for the conditional forms; 0 for the prefixes CB, DD, ED, FD.
const uint8_t base_t_states[256] = {
    4, 10, 7, 6, 4, 4, 7, 4, 4, 11, 7, 6, 4, 4, 7, 4,          // 00
    8, 10, 7, 6, 4, 4, 7, 4, 12, 11, 7, 6, 4, 4, 7, 4,         // 10
    7, 10, 16, 6, 4, 4, 7, 4, 7, 11, 16, 6, 4, 4, 7, 4,        // 20
    7, 10, 13, 6, 11, 11, 10, 4, 7, 11, 13, 6, 4, 4, 7, 4,     // 30
    4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4,            // 40
    4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4,            // 50
    4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4,            // 60
    7, 7, 7, 7, 7, 7, 4, 7, 4, 4, 4, 4, 4, 4, 7, 4,            // 70
    4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4,            // 80
    4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4,            // 90
    4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4,            // A0
    4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4,            // B0
    5, 10, 10, 10, 10, 11, 7, 11, 5, 10, 10, 0, 10, 17, 7, 11,  // C0
    5, 10, 10, 11, 10, 11, 7, 11, 5, 4, 10, 11, 10, 0, 7, 11,   // D0
    5, 10, 10, 19, 10, 11, 7, 11, 5, 4, 10, 4, 10, 0, 7, 11,    // E0
    5, 10, 10, 4, 10, 11, 7, 11, 5, 6, 10, 4, 10, 0, 7, 11,     // F0
};

// Whole times including the ED byte; block instructions without the 5 T of a
// repeat; 8 for the undefined two-byte no-ops.
const uint8_t ed_t_states[256] = {
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // 00
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // 10
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // 20
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // 30
    12, 12, 15, 20, 8, 14, 8, 9, 12, 12, 15, 20, 8, 14, 8, 9,      // 40
    12, 12, 15, 20, 8, 14, 8, 9, 12, 12, 15, 20, 8, 14, 8, 9,      // 50
    12, 12, 15, 20, 8, 14, 8, 18, 12, 12, 15, 20, 8, 14, 8, 18,    // 60
    12, 12, 15, 20, 8, 14, 8, 8, 12, 12, 15, 20, 8, 14, 8, 8,      // 70
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // 80
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // 90
    16, 16, 16, 16, 8, 8, 8, 8, 16, 16, 16, 16, 8, 8, 8, 8,        // A0
    16, 16, 16, 16, 8, 8, 8, 8, 16, 16, 16, 16, 8, 8, 8, 8,        // B0
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // C0
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // D0
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // E0
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,                // F0
};

}  // namespace z80

using namespace z80;

// instruction_pc is set in step after take_interrupt has run, so the stack writes of an interrupt
// are logged under the address left by the previous step. The callers test trace for null before
// coming here.
void Z80::trace_access(char kind, uint16_t address, uint8_t value) {
  std::fprintf(trace, "z80 %04x %c %04x 1 %02x\n", instruction_pc, kind, address, value);
}

uint8_t Z80::read(uint16_t address) {
  uint8_t value = bus->read(address);
  if (trace) trace_access('r', address, value);
  return value;
}

void Z80::write(uint16_t address, uint8_t value) {
  if (trace) trace_access('w', address, value);
  bus->write(address, value);
}

uint8_t Z80::port_in(uint16_t port) {
  uint8_t value = bus->in(port);
  if (trace) trace_access('i', port, value);
  return value;
}

void Z80::port_out(uint16_t port, uint8_t value) {
  if (trace) trace_access('o', port, value);
  bus->out(port, value);
}

// For operand bytes and displacements: unlike fetch_opcode it leaves R alone. PC wraps from 0xFFFF
// to 0.
uint8_t Z80::fetch_byte() { return read(PC++); }

uint16_t Z80::fetch_word() {
  uint8_t low = fetch_byte();
  return static_cast<uint16_t>(low | fetch_byte() << 8);
}

// An M1 cycle: the refresh counter steps its low seven bits.
uint8_t Z80::fetch_opcode() {
  // Bit 7 is carried over unchanged, so R goes from 0xFF to 0x80 and from 0x7F to 0x00.
  R = static_cast<uint8_t>((R & 0x80) | ((R + 1) & 0x7F));
  return read(PC++);
}

uint16_t Z80::read_word(uint16_t address) {
  uint8_t low = read(address);
  // The cast wraps the second address, so a word at 0xFFFF takes its high byte from 0x0000.
  return static_cast<uint16_t>(low | read(static_cast<uint16_t>(address + 1)) << 8);
}

void Z80::write_word(uint16_t address, uint16_t value) {
  write(address, static_cast<uint8_t>(value));
  write(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

void Z80::push(uint16_t value) {
  // The high byte goes out first, which leaves the low byte at the lower address, where pop
  // expects it. With SP at 0 the writes go to 0xFFFF and 0xFFFE.
  write(--SP, static_cast<uint8_t>(value >> 8));
  write(--SP, static_cast<uint8_t>(value));
}

uint16_t Z80::pop() {
  uint8_t low = read(SP++);
  return static_cast<uint16_t>(low | read(SP++) << 8);
}

// Goes through the index pointers, so under DD or FD it yields IX or IY. Code that must have the
// real pair reads H and L directly.
uint16_t Z80::hl() const { return static_cast<uint16_t>(*index_high << 8 | *index_low); }

void Z80::set_hl(uint16_t value) {
  *index_high = static_cast<uint8_t>(value >> 8);
  *index_low = static_cast<uint8_t>(value);
}

// (HL), or under DD/FD (IX+d) / (IY+d): the displacement is read here once.
// From then on the H and L operands of the instruction are the real H and L.
uint16_t Z80::memory_operand_address() {
  // A read-modify-write instruction asks for the address twice. The second call must return the
  // stored one, or another byte of the program would be consumed as a displacement.
  if (indexed) return index_address;
  if (index_high == &H) return static_cast<uint16_t>(H << 8 | L);
  int8_t d = static_cast<int8_t>(fetch_byte());
  // hl() has to be read before the pointers are put back below, while it still means IX or IY. The
  // displacement is signed: 0xFE gives the index register minus 2.
  index_address = static_cast<uint16_t>(hl() + d);
  WZ = index_address;
  indexed = true;
  index_high = &H;
  index_low = &L;
  t_states += 8;
  return index_address;
}

uint8_t Z80::register_value(unsigned index) {
  switch (index) {
    case 0: return B;
    case 1: return C;
    case 2: return D;
    case 3: return E;
    case 4: return *index_high;
    case 5: return *index_low;
    // Index 6 costs a bus read and, under a prefix, consumes the displacement, so a caller should
    // ask for it once per operand read.
    case 6: return read(memory_operand_address());
    default: return A;
  }
}

void Z80::set_register(unsigned index, uint8_t value) {
  switch (index) {
    case 0: B = value; break;
    case 1: C = value; break;
    case 2: D = value; break;
    case 3: E = value; break;
    case 4: *index_high = value; break;
    case 5: *index_low = value; break;
    case 6: write(memory_operand_address(), value); break;
    default: A = value; break;
  }
}

uint16_t Z80::pair(unsigned index) const {
  switch (index) {
    case 0: return static_cast<uint16_t>(B << 8 | C);
    case 1: return static_cast<uint16_t>(D << 8 | E);
    case 2: return hl();
    default: return SP;
  }
}

void Z80::set_pair(unsigned index, uint16_t value) {
  uint8_t high = static_cast<uint8_t>(value >> 8), low = static_cast<uint8_t>(value);
  switch (index) {
    case 0: B = high; C = low; break;
    case 1: D = high; E = low; break;
    case 2: *index_high = high; *index_low = low; break;
    default: SP = value; break;
  }
}

bool Z80::condition(unsigned cc) const {
  // cc >> 1 picks the flag and the low bit picks the wanted state. For example cc 5 tests P/V and
  // holds when it is set, while cc 4 holds when it is clear. cc must be below 8.
  static constexpr uint8_t mask[4] = {flag_z, flag_c, flag_pv, flag_s};
  bool set = (F & mask[cc >> 1]) != 0;
  return (cc & 1) ? set : !set;
}

void Z80::take_interrupt() {
  // An NMI wins over /INT and ignores iff1. It clears iff1 but leaves iff2, from which RETN later
  // restores the enable state.
  if (nmi_pending) {
    if (after_ld_a_ir) F &= static_cast<uint8_t>(~flag_pv);
    halted = false;
    iff1 = false;
    R = static_cast<uint8_t>((R & 0x80) | ((R + 1) & 0x7F));
    push(PC);
    t_states += 11;
    PC = WZ = 0x0066;
    nmi_pending = false;
    return;
  }
  // Leaving the halted state needs no change to PC: it already points past the HALT, so the pushed
  // address resumes after it.
  halted = false;
  iff1 = iff2 = false;
  R = static_cast<uint8_t>((R & 0x80) | ((R + 1) & 0x7F));
  uint8_t byte = bus->acknowledge();
  // LD A,I / LD A,R read IFF2 after the interrupt cleared it.
  if (after_ld_a_ir) F &= static_cast<uint8_t>(~flag_pv);
  if (interrupt_mode == 1) {
    push(PC);
    t_states += 13;
    PC = WZ = 0x0038;
  } else if (interrupt_mode == 2) {
    push(PC);
    uint16_t vector = static_cast<uint16_t>(I << 8 | byte);
    PC = WZ = read_word(vector);
    t_states += 19;
  } else {
    // The byte on the bus is executed in place of a fetched opcode.
    t_states += base_t_states[byte] + 2;
    // The injected opcode counts as an instruction of its own for the Q latch, so it gets the same
    // shift as in step.
    last_q = q;
    q = 0;
    execute(byte);
  }
}

uint32_t Z80::step() {
  t_states = 0;
  // /INT is a level and is not cleared here, so it is taken again whenever iff1 is set and the
  // line is still high. ei_delay holds back only /INT, not an NMI. Both one-instruction markers
  // are cleared after this test, because it and take_interrupt need the values the previous
  // instruction left.
  if (nmi_pending || (int_line && iff1 && !ei_delay)) take_interrupt();
  instruction_pc = PC;
  ei_delay = false;
  after_ld_a_ir = false;
  if (halted) {
    // The byte is discarded and PC stays put, but the bus and the trace still see the access.
    read(PC);
    R = static_cast<uint8_t>((R & 0x80) | ((R + 1) & 0x7F));
    return t_states + 4;
  }
  // q starts each instruction at 0 and the code that computes flags sets it, so last_q tells SCF
  // and CCF whether the previous instruction did so.
  last_q = q;
  q = 0;
  uint8_t opcode = fetch_opcode();
  t_states += base_t_states[opcode];
  execute(opcode);
  return t_states;
}

}  // namespace vesk
