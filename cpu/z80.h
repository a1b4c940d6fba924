// Zilog Z80 (NMOS), an instruction-stepping interpreter. It has no memory of
// its own: every access goes through the owner's Z80Bus. Reproduces the chip
// down to WZ (MEMPTR), flag bits 5 and 3, the Q latch that SCF and CCF read,
// R's 7-bit count, the EI delay, P/V after LD A,I / LD A,R when an interrupt
// is taken, and the flags of interrupted block instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vesk {

class Z80Bus {
public:
  virtual ~Z80Bus() = default;
  virtual uint8_t read(uint16_t address) = 0;
  virtual void write(uint16_t address, uint8_t value) = 0;
  // Ports carry all 16 address lines: IN A,(n) / OUT (n),A give A * 256 + n,
  // the (C) forms give BC.
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
  // The byte the interrupting device puts on the data bus (asked in every mode).
  virtual uint8_t acknowledge() = 0;
};

class Z80 {
public:
  // The registers as the save states keep them: a file format, 38 bytes.
  // Flags are stored as 0 or 1.
  struct Registers {
    uint8_t A, F, B, C, D, E, H, L;
    uint8_t A_alt, F_alt, B_alt, C_alt, D_alt, E_alt, H_alt, L_alt;
    uint8_t IX[2];  // high byte, low byte
    uint8_t IY[2];
    uint16_t SP;    // little-endian
    uint16_t PC;
    uint16_t WZ;
    uint8_t I;
    uint8_t R;
    uint8_t iff1;
    uint8_t iff2;
    uint8_t interrupt_mode;
    uint8_t halted;
    uint8_t int_line;
    uint8_t nmi_pending;
    uint8_t ei_delay;
    uint8_t after_ld_a_ir;
    uint8_t q;
    uint8_t last_q;

    bool operator==(const Registers&) const = default;
  };

  Z80() = default;
  explicit Z80(Z80Bus* owner_bus) : bus(owner_bus) {}
  // index_high / index_low point into the object itself.
  Z80(const Z80&) = delete;
  Z80& operator=(const Z80&) = delete;

  // Takes a pending interrupt if one is due, then executes one instruction
  // (or idles one M1 cycle while halted). Returns the T-states of both.
  uint32_t step();

  // The /RESET line: A and F, IX, IY and SP all ones, PC, WZ, I and R 0,
  // interrupts off in mode 0, not halted; B to L and the alternate set keep
  // what they held.
  void reset();

  void save_registers(Registers& out) const;
  // Flags become 0 or 1, the mode is masked to two bits, the index pointers
  // go back to H and L.
  void load_registers(const Registers& in);

  Z80Bus* bus = nullptr;
  FILE* trace = nullptr;  // "z80 pppp k aaaa 1 vv" per bus access; not owned

  // Main and alternate sets, each pair high byte first.
  uint8_t A = 0, F = 0, B = 0, C = 0, D = 0, E = 0, H = 0, L = 0;
  uint8_t A_alt = 0, F_alt = 0, B_alt = 0, C_alt = 0, D_alt = 0, E_alt = 0, H_alt = 0, L_alt = 0;
  uint8_t IX[2] = {0, 0};  // high byte first
  uint8_t IY[2] = {0, 0};
  uint16_t SP = 0, PC = 0;
  uint16_t WZ = 0;  // MEMPTR
  uint8_t I = 0;
  uint8_t R = 0;    // bits 0-6 count fetches, bit 7 keeps what LD R,A wrote
  bool r_read = false;  // set by LD A,R; only the owner clears it
  bool iff1 = false, iff2 = false;
  uint8_t interrupt_mode = 0;
  bool halted = false;
  bool int_line = false;     // level of /INT, driven by the owner
  bool nmi_pending = false;  // set by the owner, cleared when taken
  bool ei_delay = false;     // the last instruction was EI
  bool after_ld_a_ir = false;
  uint8_t q = 0, last_q = 0;  // 0x28 after an instruction that wrote F, else 0

  // The bytes the HL forms of the current instruction use: H and L, or the
  // halves of IX or IY under a DD or FD prefix.
  uint8_t* index_high = &H;
  uint8_t* index_low = &L;
  bool indexed = false;  // the current instruction addresses (IX+d) / (IY+d)
  uint16_t index_address = 0;
  uint16_t instruction_pc = 0;
  uint32_t t_states = 0;

private:
  uint8_t read(uint16_t address);
  void write(uint16_t address, uint8_t value);
  uint8_t port_in(uint16_t port);
  void port_out(uint16_t port, uint8_t value);
  uint8_t fetch_byte();
  uint16_t fetch_word();
  uint8_t fetch_opcode();
  uint16_t read_word(uint16_t address);
  void write_word(uint16_t address, uint16_t value);
  void push(uint16_t value);
  uint16_t pop();
  uint16_t memory_operand_address();
  uint8_t register_value(unsigned index);
  void set_register(unsigned index, uint8_t value);
  uint16_t pair(unsigned index) const;
  void set_pair(unsigned index, uint16_t value);
  uint16_t hl() const;
  void set_hl(uint16_t value);
  bool condition(unsigned cc) const;
  void alu(unsigned operation, uint8_t value);
  uint8_t rotate(unsigned operation, uint8_t value);
  uint8_t increment(uint8_t value);
  uint8_t decrement(uint8_t value);
  void add_hl(uint16_t value);
  void adc_hl(uint16_t value);
  void sbc_hl(uint16_t value);
  void bit_flags(unsigned bit, uint8_t value, uint8_t xy);
  void daa();
  void block_transfer(int step, bool repeat);
  void block_compare(int step, bool repeat);
  void block_in(int step, bool repeat);
  void block_out(int step, bool repeat);
  void block_io_flags(uint8_t data);
  void block_repeat();
  void take_interrupt();
  void execute(uint8_t opcode);
  void execute_cb();
  void execute_prefixed();
  void execute_indexed(uint8_t prefix);
  void execute_indexed_cb();
  void trace_access(char kind, uint16_t address, uint8_t value);
};

static_assert(sizeof(Z80::Registers) == 38);
static_assert(offsetof(Z80::Registers, IX) == 16);
static_assert(offsetof(Z80::Registers, SP) == 20);
static_assert(offsetof(Z80::Registers, WZ) == 24);
static_assert(offsetof(Z80::Registers, I) == 26);
static_assert(offsetof(Z80::Registers, iff1) == 28);
static_assert(offsetof(Z80::Registers, q) == 36);
static_assert(offsetof(Z80::Registers, last_q) == 37);

}  // namespace vesk
