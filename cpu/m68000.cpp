// 68000 stepping, bus accesses, exceptions, interrupts and the address error.
#include "cpu/m68000.h"

#include <cstring>

#include "cpu/m68000_internal.h"

namespace vesk {

using namespace m68000;

namespace {
// Steps the processor: step() chooses an interrupt, an idle slice or the handler that IR selects,
// and the handlers work through the bus helpers, which add the time and keep the prefetch queue.
// After jump(), prefetch() or refetch(), PC addresses the word in IR and fetch is PC + 4. The
// first odd word access sets fault and saves the core; later accesses only count cycles until
// step() calls address_error(), which restores the saved core and builds the frame.
constexpr uint32_t address_mask = 0xFFFFFF;
}

// Runs after the faulting access has added its 4 cycles, so that time survives the rollback while
// the cycles of later, suppressed accesses are dropped.
void M68000::take_snapshot() {
  std::memcpy(snapshot.D, D, sizeof D);
  std::memcpy(snapshot.A, A, sizeof A);
  snapshot.other_sp = other_sp;
  snapshot.PC = PC;
  snapshot.fetch = fetch;
  snapshot.SR = SR;
  snapshot.IR = IR;
  snapshot.IRC = IRC;
  snapshot.IR_copy = IR_copy;
  snapshot.level7_edge = level7_edge;
  snapshot.halted = halted;
  snapshot.cycles = cycles;
}

void M68000::restore_snapshot() {
  std::memcpy(D, snapshot.D, sizeof D);
  std::memcpy(A, snapshot.A, sizeof A);
  other_sp = snapshot.other_sp;
  PC = snapshot.PC;
  fetch = snapshot.fetch;
  SR = snapshot.SR;
  IR = snapshot.IR;
  IRC = snapshot.IRC;
  IR_copy = snapshot.IR_copy;
  level7_edge = snapshot.level7_edge;
  halted = snapshot.halted;
  cycles = snapshot.cycles;
}

uint16_t M68000::read_word(uint32_t address, bool program) {
  cycles += 4;
  if (fault) return 0;
  if (address & 1) {
    fault = true;
    fault_address = address;
    fault_write = false;
    fault_fetch = program;
    take_snapshot();
    return 0;
  }
  unsigned fc = (SR & 0x2000 ? 4 : 0) | (program ? 2 : 1);
  return bus->read16(address & address_mask, fc);
}

uint8_t M68000::read_byte(uint32_t address, bool program) {
  cycles += 4;
  if (fault) return 0;
  return bus->read8(address & address_mask, (SR & 0x2000 ? 4 : 0) | (program ? 2 : 1));
}

uint32_t M68000::read_long(uint32_t address, bool program) {
  // The high word has its own statement because C++ does not fix the order in which the operands
  // of | are evaluated, and the bus must see it first.
  uint32_t high = read_word(address, program);
  return high << 16 | read_word(address + 2, program);
}

void M68000::write_word(uint32_t address, uint16_t value) {
  cycles += 4;
  if (fault) return;
  if (address & 1) {
    fault = true;
    fault_address = address;
    fault_write = true;
    fault_fetch = false;
    take_snapshot();
    return;
  }
  bus->write16(address & address_mask, value, SR & 0x2000 ? 5 : 1);
}

void M68000::write_byte(uint32_t address, uint8_t value) {
  cycles += 4;
  if (fault) return;
  bus->write8(address & address_mask, value, SR & 0x2000 ? 5 : 1);
}

uint16_t M68000::extension() {
  uint16_t word = IRC;
  IRC = read_word(fetch, true);
  fetch += 2;
  return word;
}

uint32_t M68000::extension_long() {
  uint32_t high = extension();
  return high << 16 | extension();
}

void M68000::prefetch() {
  IR = IRC;
  IRC = read_word(fetch, true);
  // IRC was read from fetch - 2, so that is the address of the new IR: from PC 0x1000 and fetch
  // 0x1004 they become 0x1002 and 0x1006.
  PC = fetch - 2;
  fetch += 2;
}

// The queued words were fetched under the old SR. A changed supervisor bit changes the function
// code of a fetch, so both are read again.
void M68000::refetch() {
  PC = fetch - 2;
  IR = read_word(fetch - 2, true);
  IRC = read_word(fetch, true);
  fetch += 2;
}

void M68000::jump(uint32_t address) {
  PC = address;
  fetch = address;
  IR = read_word(fetch, true);
  fetch += 2;
  IRC = read_word(fetch, true);
  fetch += 2;
}

void M68000::set_sr(uint16_t value) {
  value &= 0xA71F;
  // A[7] is the active stack pointer, so a change of mode swaps it with other_sp. Assigning SR
  // directly would leave the wrong stack in A[7].
  if ((value ^ SR) & 0x2000) {
    uint32_t sp = A[7];
    A[7] = other_sp;
    other_sp = sp;
  }
  SR = value;
}

// The three-word frame (PC low, SR, PC high, in the chip's write order), the
// vector read and IR and IRC fetched from its target.
void M68000::stack_and_enter(uint16_t old_sr, uint32_t pushed_pc, unsigned vector) {
  uint16_t old = old_sr;
  A[7] -= 6;
  write_word(A[7] + 4, static_cast<uint16_t>(pushed_pc));
  write_word(A[7], old);
  write_word(A[7] + 2, static_cast<uint16_t>(pushed_pc >> 16));
  uint32_t target = read_long(vector * 4);
  PC = target;
  fetch = target;
  IR = read_word(fetch, true);
  cycles += 2;
  fetch += 2;
  IRC = read_word(fetch, true);
  fetch += 2;
}

// Group 1 and 2: supervisor mode, trace off, the three-word frame, the
// vector read, IR and IRC fetched.
void M68000::exception(unsigned vector, uint32_t pushed_pc) {
  // SR is saved before set_sr() replaces it, and the mode changes before the pushes so that the
  // frame lands on the supervisor stack.
  uint16_t old = SR;
  set_sr(static_cast<uint16_t>((SR | 0x2000) & ~0x8000));
  stack_and_enter(old, pushed_pc, vector);
}

void M68000::interrupt(unsigned level) {
  stopped = false;
  cycles += 6;
  int answer = bus->acknowledge(level);
  unsigned vector;
  if (answer < 0) {
    vector = 24 + level;
    cycles += 8;
  } else {
    vector = static_cast<unsigned>(answer) & 0xFF;
    cycles += 4;
  }
  uint16_t old = SR;
  // Keeps the condition codes, clears trace and raises the mask to the level taken, so a request
  // that stays at that level is no longer above it. Level 4 gives 0x2400 plus the flags.
  set_sr(static_cast<uint16_t>((SR & 0x1F) | 0x2000 | level << 8));
  stack_and_enter(old, PC, vector);
}

void M68000::address_error() {
  restore_snapshot();
  // Cleared before the frame is written, since the bus helpers skip their accesses while it is
  // set.
  fault = false;
  cycles += 4;
  // With no extension word consumed this is the instruction's own address; each extension word
  // taken adds 2.
  uint32_t pushed_pc = fetch - 4;
  uint16_t old = SR;
  // The low five bits are 0x10 for a read plus the function code: a supervisor data read gives
  // 0x15, a user data write 0x01.
  uint16_t status = static_cast<uint16_t>((IR_copy & 0xFFE0) | (fault_write ? 0x00 : 0x10) |
                                          (old & 0x2000 ? 4 : 0) | (fault_fetch ? 2 : 1));
  set_sr(static_cast<uint16_t>((SR | 0x2000) & ~0x8000));
  A[7] -= 14;
  uint32_t sp = A[7];
  write_word(sp + 12, static_cast<uint16_t>(pushed_pc));
  write_word(sp + 8, old);
  write_word(sp + 10, static_cast<uint16_t>(pushed_pc >> 16));
  write_word(sp + 6, IR_copy);
  write_word(sp + 4, static_cast<uint16_t>(fault_address));
  write_word(sp, status);
  write_word(sp + 2, static_cast<uint16_t>(fault_address >> 16));
  uint32_t target = read_long(12);
  PC = target;
  fetch = target;
  IR = read_word(fetch, true);
  cycles += 2;
  fetch += 2;
  IRC = read_word(fetch, true);
  fetch += 2;
  if (fault) {
    // A fault while taking the address error: the double fault.
    restore_snapshot();
    fault = false;
    halted = true;
  }
}

uint32_t M68000::step() {
  uint64_t start = cycles;
  if (halted) {
    cycles += 4;
    return 4;
  }
  // The edge is taken whatever the mask, while other requests need a level above it. Both tests
  // precede the one for stopped, so an interrupt wakes a stopped core.
  if (level7_edge) {
    level7_edge = false;
    interrupt(7);
  } else if (pending_level > ((SR >> 8) & 7)) {
    interrupt(pending_level);
  } else if (stopped) {
    cycles += 4;
    return 4;
  } else {
    IR_copy = IR;
    instruction_address = PC;
    // Sampled before the handler runs, because the instruction may change SR itself.
    bool trace = (SR & 0x8000) != 0;
    decode_table[IR](*this);
    if (trace && !stopped && !fault) {
      cycles += 4;
      exception(9, PC);
    }
  }
  if (fault) address_error();
  return static_cast<uint32_t>(cycles - start);
}

void M68000::reset() {
  stopped = false;
  halted = false;
  fault = false;
  level7_edge = false;
  // Coming from user mode, the user pointer moves to other_sp, so the load of A[7] below replaces
  // only the supervisor pointer.
  if (!(SR & 0x2000)) {
    uint32_t sp = A[7];
    A[7] = other_sp;
    other_sp = sp;
  }
  SR = 0x2700;
  A[7] = read_long(0);
  jump(read_long(4));
  // An odd start address faults in jump(). The core halts here and address_error() is not entered.
  if (fault) {
    fault = false;
    halted = true;
  }
}

bool M68000::condition_holds(unsigned condition) const {
  bool c = SR & 1, v = SR & 2, z = SR & 4, n = SR & 8;
  switch (condition & 15) {
    case 0: return true;
    case 1: return false;
    case 2: return !c && !z;
    case 3: return c || z;
    case 4: return !c;
    case 5: return c;
    case 6: return !z;
    case 7: return z;
    case 8: return !v;
    case 9: return v;
    case 10: return !n;
    case 11: return n;
    case 12: return n == v;
    case 13: return n != v;
    case 14: return !z && n == v;
    default: return z || n != v;
  }
}

void M68000::save_registers(Registers& out) const {
  std::memcpy(out.D, D, sizeof D);
  std::memcpy(out.A, A, sizeof A);
  out.other_sp = other_sp;
  out.PC = PC;
  out.SR = SR;
  out.IR = IR;
  out.IRC = IRC;
  out.pending_level = pending_level;
  out.level7_edge = level7_edge;
  out.stopped = stopped;
  out.halted = halted;
}

void M68000::load_registers(const Registers& in) {
  std::memcpy(D, in.D, sizeof D);
  std::memcpy(A, in.A, sizeof A);
  other_sp = in.other_sp;
  PC = in.PC;
  // Registers has no fetch field; it is rebuilt from the PC + 4 rule, which holds between
  // instructions.
  fetch = in.PC + 4;
  SR = static_cast<uint16_t>(in.SR & 0xA71F);
  IR = in.IR;
  IRC = in.IRC;
  pending_level = in.pending_level & 7;
  level7_edge = in.level7_edge != 0;
  stopped = in.stopped != 0;
  halted = in.halted != 0;
}

}  // namespace vesk
