// Motorola MC68000, an instruction-stepping interpreter that counts clock
// cycles bus access by bus access: 4 cycles a word or byte access plus the
// chip's internal cycles. It keeps the two-word prefetch (IR and IRC) and
// places the final prefetch among an instruction's writes as the chip does.
// A word access at an odd address is not made: the instruction runs on with
// its accesses suppressed, then the core is rolled back to the faulting
// access and takes the address error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

class M68000Bus {
public:
  virtual ~M68000Bus() = default;
  // Addresses are 24 bits; word addresses are even. The function code is 6
  // or 2 for a fetch (supervisor, user), 5 or 1 for data.
  virtual uint16_t read16(uint32_t address, unsigned function_code) = 0;
  virtual uint8_t read8(uint32_t address, unsigned function_code) = 0;
  virtual void write16(uint32_t address, uint16_t value, unsigned function_code) = 0;
  virtual void write8(uint32_t address, uint8_t value, unsigned function_code) = 0;
  // The interrupt acknowledge of a level 1-7: a vector number, or -1 for the
  // autovector 24 + level.
  virtual int acknowledge(unsigned level) = 0;
  // The RESET instruction's pulse to the devices.
  virtual void reset_devices() = 0;
};

class M68000 {
public:
  // What the network board keeps of the core, and compares to spot a loop
  // that changes nothing: a file format, 84 bytes.
  struct Registers {
    uint32_t D[8];
    uint32_t A[8];
    uint32_t other_sp;
    uint32_t PC;
    uint16_t SR;
    uint16_t IR;
    uint16_t IRC;
    uint8_t pending_level;
    uint8_t level7_edge;
    uint8_t stopped;
    uint8_t halted;

    bool operator==(const Registers& o) const {
      for (int i = 0; i < 8; ++i)
        if (D[i] != o.D[i] || A[i] != o.A[i]) return false;
      return other_sp == o.other_sp && PC == o.PC && SR == o.SR && IR == o.IR && IRC == o.IRC &&
             pending_level == o.pending_level && level7_edge == o.level7_edge && stopped == o.stopped &&
             halted == o.halted;
    }
  };

  using Handler = void (*)(M68000&);

  M68000() = default;
  explicit M68000(M68000Bus* owner_bus) : bus(owner_bus) {}
  M68000(const M68000&) = delete;
  M68000& operator=(const M68000&) = delete;

  // Takes a due interrupt, or runs one instruction (with its trace and its
  // address error), or idles 4 cycles while stopped or halted. Returns the
  // cycles used.
  uint32_t step();

  // The chip's reset: supervisor mode, mask 7, not stopped nor halted; the
  // stack pointer and PC are read from addresses 0 and 4.
  void reset();

  // PC becomes the address and IR and IRC are fetched from it.
  void jump(uint32_t address);

  bool condition_holds(unsigned condition) const;

  void save_registers(Registers& out) const;
  void load_registers(const Registers& in);

  M68000Bus* bus = nullptr;

  uint32_t D[8] = {};
  uint32_t A[8] = {};     // A[7] is the stack pointer of the present mode
  uint32_t other_sp = 0;  // USP in supervisor mode, SSP in user mode
  uint32_t PC = 0;        // address of the word in IR
  uint32_t fetch = 0;     // address of the next word to prefetch
  uint16_t SR = 0x2700;
  uint16_t IR = 0, IRC = 0;
  uint16_t IR_copy = 0;
  uint8_t pending_level = 0;  // driven by the board
  bool level7_edge = false;   // set by the board when its level becomes 7
  bool stopped = false;
  bool halted = false;
  uint64_t cycles = 0;

  // The odd word access of the present instruction and the core as it was
  // when it happened.
  bool fault = false;
  uint32_t fault_address = 0;
  bool fault_write = false;
  bool fault_fetch = false;
  struct Snapshot {
    uint32_t D[8], A[8], other_sp, PC, fetch;
    uint16_t SR, IR, IRC, IR_copy;
    bool level7_edge, halted;
    uint64_t cycles;
  } snapshot = {};

  // Working state of the instruction being executed.
  uint32_t instruction_address = 0;

  // Bus helpers used by the instruction handlers.
  uint16_t read_word(uint32_t address, bool program = false);
  uint8_t read_byte(uint32_t address, bool program = false);
  uint32_t read_long(uint32_t address, bool program = false);
  void write_word(uint32_t address, uint16_t value);
  void write_byte(uint32_t address, uint8_t value);
  // The extension word in IRC; IRC is refilled.
  uint16_t extension();
  uint32_t extension_long();
  // The final prefetch: IR takes IRC, IRC is refilled.
  void prefetch();
  // IR and IRC fetched again from the word after the instruction (after a
  // write of SR).
  void refetch();
  void set_sr(uint16_t value);
  void exception(unsigned vector, uint32_t pushed_pc);
  void interrupt(unsigned level);
  void stack_and_enter(uint16_t old_sr, uint32_t pushed_pc, unsigned vector);

private:
  void take_snapshot();
  void restore_snapshot();
  void address_error();
};

static_assert(sizeof(M68000::Registers) == 84);
static_assert(offsetof(M68000::Registers, A) == 32);
static_assert(offsetof(M68000::Registers, other_sp) == 64);
static_assert(offsetof(M68000::Registers, PC) == 68);
static_assert(offsetof(M68000::Registers, SR) == 72);
static_assert(offsetof(M68000::Registers, IR) == 74);
static_assert(offsetof(M68000::Registers, IRC) == 76);
static_assert(offsetof(M68000::Registers, pending_level) == 78);
static_assert(offsetof(M68000::Registers, level7_edge) == 79);
static_assert(offsetof(M68000::Registers, stopped) == 80);
static_assert(offsetof(M68000::Registers, halted) == 81);

}  // namespace vesk
