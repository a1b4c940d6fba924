// Toshiba TLCS-90 (the CPU of the TMP90 microcontrollers), an interpreter
// over decoded-instruction records. Every instruction is decoded once per
// address of the 16 KB internal ROM into a fixed record; code outside the ROM
// is decoded each time it runs. All memory and the interrupt controller are
// reached through the owner's Tlcs90Bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk {

class Tlcs90Bus {
public:
  virtual ~Tlcs90Bus() = default;
  virtual uint8_t read(uint16_t address) = 0;
  virtual void write(uint16_t address, uint8_t value) = 0;
  // The vector of the interrupt the controller accepts now (its request
  // cleared), or 0 when none is accepted; `enabled` is F's I bit.
  virtual uint16_t acknowledge(bool enabled) = 0;
};

class Tlcs90 {
public:
  static constexpr uint32_t rom_size = 16384;

  // 8-bit register numbers, also the storage order of Registers::main.
  enum : uint8_t { reg_b, reg_c, reg_d, reg_e, reg_h, reg_l, reg_a, reg_f };
  // 16-bit register numbers.
  enum : uint8_t { reg_bc = 0, reg_de = 1, reg_hl = 2, reg_ix = 4, reg_iy = 5, reg_sp = 6, reg_af = 7 };

  // F
  static constexpr uint8_t flag_c = 0x01;
  static constexpr uint8_t flag_n = 0x02;
  static constexpr uint8_t flag_v = 0x04;  // overflow or parity
  static constexpr uint8_t flag_x = 0x08;  // extension carry
  static constexpr uint8_t flag_h = 0x10;
  static constexpr uint8_t flag_i = 0x20;  // interrupts enabled
  static constexpr uint8_t flag_z = 0x40;
  static constexpr uint8_t flag_s = 0x80;

  struct Registers {
    uint8_t main[8] = {};  // B C D E H L A F: pairs high byte first
    uint8_t alt[8] = {};   // B' C' D' E' H' L' A' F'
    uint16_t ix = 0, iy = 0, sp = 0, pc = 0;
    bool halted = false;
    bool ei_pending = false;  // an EI waits for the end of the next instruction

    bool operator==(const Registers&) const = default;
  };

  enum class Op : uint8_t {
    undefined,
    nop, halt, di, ei, swi,
    ld, ldw, lda, ldar, push, pop, ex, ex_af, exx,
    add, adc, sub, sbc, and_, xor_, or_, cp,          // 8-bit
    addw, adcw, subw, sbcw, andw, xorw, orw, cpw,     // 16-bit on HL or a word in memory
    add_index,                                        // ADD IX/IY/SP
    inc, dec, incw, decw, incx, decx,
    rlc, rrc, rl, rr, sla, sra, sll, srl, rld, rrd,
    daa, cpl, neg, ccf, scf, rcf,
    bit, set, res, tset, mul, div,
    ldi, ldir, ldd, lddr, cpi, cpir, cpd, cpdr, ldiw, ldirw, lddw, lddrw,
    jp, jr, jrl, djnz, call, calr, ret, reti,
  };

  enum Kind : uint8_t { none = 255, reg8 = 1, reg16 = 2, immediate = 3, memory = 4 };
  static constexpr uint8_t base_none = 255;  // memory at `value`
  static constexpr uint8_t base_hl_a = 8;    // memory at HL + A

  struct Operand {
    uint8_t kind = none;
    uint8_t reg = 0;       // register number, bit number, or a transfer's condition
    uint16_t value = 0;    // immediate, absolute address or transfer target
    uint8_t base = base_none;  // 16-bit register number, or base_hl_a
    int8_t displacement = 0;
  };

  struct Decoded {
    Op operation = Op::undefined;
    Operand destination;
    Operand source;
    uint32_t states[2] = {0, 0};  // condition holds (or unconditional), condition fails
    uint8_t length = 0;           // 0: not decoded yet
  };

  enum class Step : uint8_t { instruction, interrupt, halted };

  Tlcs90();
  explicit Tlcs90(Tlcs90Bus* owner_bus);
  Tlcs90(const Tlcs90&) = delete;
  Tlcs90& operator=(const Tlcs90&) = delete;

  // I cleared, PC 0, not halted, no EI pending; the other registers stay.
  // The decoded records are dropped too.
  void reset();
  void save_registers(Registers& out) const { out = regs; }
  void load_registers(const Registers& in) { regs = in; }
  // One step: an accepted interrupt, an idle halted step, or one
  // instruction. Returns its states.
  uint32_t step();
  // Drops the records of instructions that may cover [first, first + count),
  // for an owner whose ROM range changed; the core's own writes there do it.
  void invalidate(uint16_t first, uint32_t count);

  void decode(Decoded& out, uint16_t address);
  static bool condition_holds(uint8_t f, unsigned cc);

  Tlcs90Bus* bus = nullptr;
  Registers regs;
  std::vector<Decoded> decoded;  // one per ROM address
  uint16_t instruction_pc = 0;   // address of the last instruction run
  Step last_step = Step::instruction;

  uint16_t pair(unsigned number) const;
  void set_pair(unsigned number, uint16_t value);
  uint16_t fetch_word();
  uint16_t read_word(uint16_t address);
  void write_word(uint16_t address, uint16_t value);
  uint16_t effective_address(const Operand& operand) const;
  uint16_t operand_value(const Operand& operand, bool word);
  void store_operand(const Operand& operand, uint16_t value, bool word);
  uint8_t alu(Op operation, uint8_t a, uint8_t b);
  uint16_t alu_word(Op operation, uint16_t a, uint16_t b);
  void inc_dec_flags(uint8_t result, bool decrement);

private:
  uint8_t read(uint16_t address) { return bus->read(address); }
  void write(uint16_t address, uint8_t value);
  void push(uint16_t value);
  uint16_t pop();
  uint8_t rotate(Op operation, uint8_t value);
  void daa();
  // Runs a decoded instruction with PC already past it; false when a
  // conditional form's condition failed (the second state count applies).
  bool execute(const Decoded& d);
  bool block(Op operation);

  Decoded scratch;  // for code outside the ROM
};

static_assert(sizeof(Tlcs90::Registers) == 26);
static_assert(sizeof(Tlcs90::Operand) == 6);
static_assert(sizeof(Tlcs90::Decoded) == 28);
static_assert(offsetof(Tlcs90::Decoded, states) == 16);

}  // namespace vesk
