// The 68000's moves, branches, stack frames and system instructions.
#include "cpu/m68000_internal.h"

namespace vesk::m68000 {

namespace {

// The register field in bits 11-9, which many instructions use for their second operand.
unsigned reg9(const M68000& c) { return (c.IR >> 9) & 7; }

// A7 drops before the write, and the high word goes out first, to the lower address.
void push_long(M68000& c, uint32_t value) {
  c.A[7] -= 4;
  write_long(c, c.A[7], value, false);
}

// A7 moves only after the long has been read, so a read that faults leaves the stack pointer
// alone.
uint32_t pop_long(M68000& c) {
  uint32_t v = c.read_long(c.A[7]);
  c.A[7] += 4;
  return v;
}

// The target of JMP and JSR: no refill after the last extension word.
uint32_t control_target(M68000& c) {
  unsigned mode = (c.IR >> 3) & 7, reg = c.IR & 7;
  // The same sum as an indexed operand in resolve(), but the extension word is taken straight from
  // IRC. Calling extension() would fetch a further word from the old path, which the jump is about
  // to abandon.
  auto indexed = [&](uint32_t base) {
    uint16_t e = c.IRC;
    unsigned r = (e >> 12) & 7;
    uint32_t v = (e & 0x8000) ? c.A[r] : c.D[r];
    if (!(e & 0x800)) v = static_cast<uint32_t>(static_cast<int16_t>(v));
    c.cycles += 6;
    return base + v + static_cast<uint32_t>(static_cast<int8_t>(e));
  };
  switch (mode) {
    case 2: return c.A[reg];
    case 5: c.cycles += 2; return c.A[reg] + static_cast<uint32_t>(static_cast<int16_t>(c.IRC));
    case 6: return indexed(c.A[reg]);
    default: break;
  }
  switch (reg) {
    case 0: c.cycles += 2; return static_cast<uint32_t>(static_cast<int16_t>(c.IRC));
    case 1: {
      // Of the two address words only the first is consumed through extension(), which brings the
      // second into IRC, where it is used without another refill.
      uint32_t high = c.extension();
      return high << 16 | c.IRC;
    }
    // fetch - 2 is the address of the word in IRC, the base for PC-relative addressing.
    case 2: c.cycles += 2; return c.fetch - 2 + static_cast<uint32_t>(static_cast<int16_t>(c.IRC));
    default: return indexed(c.fetch - 2);
  }
}

}  // namespace

// The address handed on is that of the instruction itself, not the next one, so a handler can
// inspect the word that trapped. Vector 4 lies at 4 * 4 = 0x10.
void op_illegal(M68000& c) {
  c.cycles += 4;
  c.exception(4, c.instruction_address);
}

void op_line_a(M68000& c) {
  c.cycles += 4;
  c.exception(10, c.instruction_address);
}

void op_line_f(M68000& c) {
  c.cycles += 4;
  c.exception(11, c.instruction_address);
}

// The privileged handlers call this before they touch any register or operand, so the instruction
// has had no effect when vector 8 is taken.
void privilege_violation(M68000& c) {
  c.cycles += 4;
  c.exception(8, c.instruction_address);
}

// The source is resolved and read in full before the destination is looked at, which fixes the
// order of the extension words. MOVE.W (A0)+,(A0)+ with A0 = 0x1000 reads 0x1000, writes 0x1002
// and leaves A0 at 0x1004. The destination modes differ in when the prefetch falls relative to the
// write, hence the separate branches.
void op_move(M68000& c) {
  unsigned line = c.IR >> 12;
  // MOVE has its own size code: 1 byte, 3 word, 2 long.
  unsigned size = line == 1 ? 0 : line == 3 ? 1 : 2;
  Ea source = resolve_low(c, size);
  uint32_t value = read(c, source, size);
  unsigned dest_mode = (c.IR >> 6) & 7, dest_reg = reg9(c);
  // MOVEA returns ahead of logic_flags() and leaves the flags alone. A word such as 0x8000 becomes
  // 0xFFFF8000.
  if (dest_mode == 1) {
    c.A[dest_reg] = static_cast<uint32_t>(sign_extend(value, size));
    c.prefetch();
    return;
  }
  // The flags change before the destination is written, so a write that faults finds them already
  // updated.
  logic_flags(c, value, size);
  if (dest_mode == 0) {
    set_data(c, dest_reg, size, value);
    c.prefetch();
    return;
  }
  if (dest_mode == 7 && dest_reg == 1 && ((c.IR >> 3) & 7) >= 2) {
    // From memory to an absolute long: the address's low word is used from
    // IRC, written to, and only then refilled.
    uint32_t high = c.extension();
    uint32_t address = high << 16 | c.IRC;
    if (size == 2) write_long(c, address, value, false);
    else if (size == 1) c.write_word(address, static_cast<uint16_t>(value));
    else c.write_byte(address, static_cast<uint8_t>(value));
    // The result is dropped on purpose: the low address word was used above, and this call
    // consumes it and refills IRC.
    c.extension();
    c.prefetch();
    return;
  }
  if (dest_mode == 3) {
    // An steps after the write (a faulting write leaves it).
    uint32_t address = c.A[dest_reg];
    // Built by hand because resolve() would step An before the write.
    Ea destination{Ea::memory, static_cast<uint8_t>(dest_reg), false, address};
    write(c, destination, size, value);
    c.A[dest_reg] += size == 2 ? 4 : size == 1 || dest_reg == 7 ? 2 : 1;
    c.prefetch();
    return;
  }
  if (dest_mode == 4 && size == 2) {
    // An steps after the long's two writes.
    c.prefetch();
    // The new address stays in a local until both words are out, so a faulting write leaves An
    // unchanged.
    uint32_t address = c.A[dest_reg] - 4;
    write_long(c, address, value, true);
    c.A[dest_reg] = address;
    return;
  }
  // Passes false because MOVE to -(An) doesn't pay the 2 cycles that a predecrement source does.
  Ea destination = resolve(c, dest_mode, dest_reg, size, false);
  if (dest_mode == 4) {
    // For -(An) the next instruction word is fetched before the write; the modes that reach the
    // last lines write first.
    c.prefetch();
    write(c, destination, size, value, true);
    return;
  }
  write(c, destination, size, value);
  c.prefetch();
}

// The low byte of the instruction is the operand, extended to a long: 0x70FF sets D0 to 0xFFFFFFFF
// and turns N on.
void op_moveq(M68000& c) {
  uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(c.IR));
  c.D[reg9(c)] = v;
  logic_flags(c, v, 2);
  c.prefetch();
}

void op_movem(M68000& c) {
  // The register mask comes before any extension words of the address, so it must be taken before
  // resolve() runs.
  uint16_t mask = c.extension();
  bool to_registers = (c.IR & 0x400) != 0;
  unsigned size = (c.IR & 0x40) ? 2 : 1;
  uint32_t step = size == 2 ? 4 : 2;
  unsigned mode = (c.IR >> 3) & 7, reg = c.IR & 7;
  // Here the mask is reversed: bit 0 is A7 and bit 15 is D0. Registers go out from A7 downwards,
  // which leaves D0 at the lowest address. Storing D0 and A0 as longs with A7 = 0x1000 puts A0 at
  // 0xFFC and D0 at 0xFF8.
  if (!to_registers && mode == 4) {
    uint32_t address = c.A[reg];
    for (unsigned i = 0; i < 16; ++i) {
      if (!(mask >> i & 1)) continue;
      unsigned r = 15 - i;
      uint32_t v = r < 8 ? c.D[r] : c.A[r - 8];
      address -= step;
      if (size == 2) write_long(c, address, v, true);
      else c.write_word(address, static_cast<uint16_t>(v));
    }
    // An is written back only after the loop, so if it is in the list, the value stored is the one
    // from before the instruction.
    c.A[reg] = address;
    c.prefetch();
    return;
  }
  uint32_t address;
  bool program = false;
  // Postincrement bypasses resolve(), which would step An by a single operand instead of by the
  // whole list.
  if (mode == 3) {
    address = c.A[reg];
  } else {
    Ea ea = resolve(c, mode, reg, size);
    address = ea.address;
    program = ea.program;
  }
  for (unsigned i = 0; i < 16; ++i) {
    if (!(mask >> i & 1)) continue;
    uint32_t& target = i < 8 ? c.D[i] : c.A[i - 8];
    if (to_registers) {
      // A word load fills the whole register with the sign-extended value, data registers
      // included.
      uint32_t v = size == 2 ? c.read_long(address, program)
                             : static_cast<uint32_t>(static_cast<int16_t>(c.read_word(address, program)));
      target = v;
    } else if (size == 2) {
      write_long(c, address, target, false);
    } else {
      c.write_word(address, static_cast<uint16_t>(target));
    }
    address += step;
  }
  if (to_registers) {
    // One word beyond the list is read and thrown away. The access still reaches the bus, so it
    // can't be dropped as unused.
    c.read_word(address, program);
    // Written last, so the final address replaces whatever the list may have loaded into An.
    if (mode == 3) c.A[reg] = address;
  }
  c.prefetch();
}

// Transfers bytes at every second address, high byte first. A long 0x12345678 at 0x1000 puts 0x12
// at 0x1000, 0x34 at 0x1002, 0x56 at 0x1004 and 0x78 at 0x1006.
void op_movep(M68000& c) {
  unsigned dreg = reg9(c), areg = c.IR & 7;
  uint32_t address = c.A[areg] + static_cast<uint32_t>(static_cast<int16_t>(c.extension()));
  // Bit 0 of kind selects a long over a word, bit 1 memory over the register as destination.
  unsigned kind = (c.IR >> 6) & 3;
  unsigned bytes = (kind & 1) ? 4 : 2;
  if (kind < 2) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | c.read_byte(address + 2 * i);
    if (bytes == 4) c.D[dreg] = v;
    else set_data(c, dreg, 1, v);
  } else {
    uint32_t v = c.D[dreg];
    for (unsigned i = 0; i < bytes; ++i)
      c.write_byte(address + 2 * i, static_cast<uint8_t>(v >> (8 * (bytes - 1 - i))));
  }
  c.prefetch();
}

// No supervisor test: on the 68000 user code may read SR.
void op_move_from_sr(M68000& c) {
  Ea ea = resolve_low(c, 1);
  if (ea.kind == Ea::data_register) {
    c.prefetch();
    c.cycles += 2;
    set_data(c, ea.reg, 1, c.SR);
    return;
  }
  // The destination is read before it is written and the value ignored; a device at that address
  // sees both accesses.
  read(c, ea, 1);
  c.prefetch();
  write(c, ea, 1, c.SR);
}

// The operand is a word, but only its low five bits reach the flags; the system byte of SR stays
// as it was.
void op_move_to_ccr(M68000& c) {
  Ea ea = resolve_low(c, 1);
  uint32_t v = read(c, ea, 1);
  c.SR = static_cast<uint16_t>((c.SR & 0xFF00) | (v & 0x1F));
  c.cycles += 4;
  c.refetch();
}

void op_move_to_sr(M68000& c) {
  if (!supervisor(c)) return privilege_violation(c);
  Ea ea = resolve_low(c, 1);
  uint32_t v = read(c, ea, 1);
  // The operand has to be read first: clearing S switches A7 to the user stack and changes the
  // mode of later accesses.
  c.set_sr(static_cast<uint16_t>(v));
  c.cycles += 4;
  c.refetch();
}

// Past the test the CPU is in supervisor mode, so other_sp holds the user stack pointer. Bit 3 set
// copies it into An, clear loads it from An.
void op_move_usp(M68000& c) {
  if (!supervisor(c)) return privilege_violation(c);
  unsigned reg = c.IR & 7;
  if (c.IR & 8) c.A[reg] = c.other_sp;
  else c.other_sp = c.A[reg];
  c.prefetch();
}

// The operand is resolved but never read; its address is the result. The flags are untouched.
void op_lea(M68000& c) {
  Ea ea = resolve_low(c, 2);
  unsigned mode = (c.IR >> 3) & 7;
  if (mode == 6 || (mode == 7 && (c.IR & 7) == 3)) c.cycles += 2;
  c.A[reg9(c)] = ea.address;
  c.prefetch();
}

void op_pea(M68000& c) {
  Ea ea = resolve_low(c, 2);
  unsigned mode = (c.IR >> 3) & 7;
  if (mode == 6 || (mode == 7 && (c.IR & 7) == 3)) c.cycles += 2;
  // The order of bus accesses depends on the mode: the absolute forms push before the prefetch,
  // the others after it.
  bool absolute = mode == 7 && (c.IR & 7) < 2;
  if (!absolute) c.prefetch();
  push_long(c, ea.address);
  if (absolute) c.prefetch();
}

void op_exg(M68000& c) {
  unsigned rx = reg9(c), ry = c.IR & 7;
  uint32_t* x;
  uint32_t* y;
  // Bits 7-3 tell the forms apart: 0x08 swaps two data registers, 0x09 two address registers, and
  // the remaining form Dx with Ay. 0xC140 yields 0x08.
  switch ((c.IR >> 3) & 0x1F) {
    case 0x08: x = &c.D[rx]; y = &c.D[ry]; break;
    case 0x09: x = &c.A[rx]; y = &c.A[ry]; break;
    default: x = &c.D[rx]; y = &c.A[ry]; break;
  }
  uint32_t t = *x;
  *x = *y;
  *y = t;
  c.prefetch();
  c.cycles += 2;
}

// With A6 = 0x2000, A7 = 0x1000 and a displacement of -8, LINK A6 stores 0x2000 at 0xFFC, sets A6
// to 0xFFC and A7 to 0xFF4. Neither register changes until the write is done.
void op_link(M68000& c) {
  unsigned reg = c.IR & 7;
  uint32_t displacement = static_cast<uint32_t>(static_cast<int16_t>(c.extension()));
  uint32_t sp = c.A[7] - 4;
  uint32_t value = c.A[reg];
  write_long(c, sp, value, false);
  c.A[reg] = sp;
  c.A[7] = sp + displacement;
  c.prefetch();
}

void op_unlk(M68000& c) {
  unsigned reg = c.IR & 7;
  uint32_t v = c.read_long(c.A[reg]);
  // A7 is set from An before An is overwritten; the other order would lose the frame address.
  c.A[7] = c.A[reg] + 4;
  c.A[reg] = v;
  c.prefetch();
}

void op_bcc(M68000& c) {
  unsigned condition = (c.IR >> 8) & 15;
  // Displacements count from the address after the instruction word. 0x60FE, with -2, branches to
  // itself.
  uint32_t base = c.PC + 2;
  int8_t short_displacement = static_cast<int8_t>(c.IR);
  // A zero displacement byte means that the displacement is the following word, still in IRC.
  bool word = short_displacement == 0;
  uint32_t target = base + (word ? static_cast<uint32_t>(static_cast<int16_t>(c.IRC))
                                 : static_cast<uint32_t>(short_displacement));
  // Must be caught before condition_holds(): code 1 is the "false" condition, which Bcc doesn't
  // need and BSR uses instead.
  if (condition == 1) {  // BSR
    c.cycles += 2;
    push_long(c, word ? c.PC + 4 : c.PC + 2);
    c.jump(target);
    return;
  }
  if (c.condition_holds(condition)) {
    c.cycles += 2;
    c.jump(target);
    return;
  }
  c.cycles += 4;
  // A branch not taken still has to consume its displacement word, or that word would run as the
  // next instruction.
  if (word) c.extension();
  c.prefetch();
}

// A true condition ends the loop without touching Dn. Otherwise the low word is decremented and
// the branch taken unless it went from 0 to 0xFFFF, so a count of 2 runs a loop body three times.
void op_dbcc(M68000& c) {
  unsigned reg = c.IR & 7;
  uint32_t target = c.PC + 2 + static_cast<uint32_t>(static_cast<int16_t>(c.IRC));
  if (c.condition_holds((c.IR >> 8) & 15)) {
    c.cycles += 4;
    c.extension();
    c.prefetch();
    return;
  }
  uint16_t count = static_cast<uint16_t>(c.D[reg] - 1);
  c.cycles += 2;
  if (count != 0xFFFF) {
    c.jump(target);  // a fault here leaves Dn as it was
    set_data(c, reg, 1, count);
    return;
  }
  set_data(c, reg, 1, count);
  // When the count runs out, the word at the branch target is still read and discarded before
  // execution goes on in line.
  c.read_word(target, true);
  c.extension();
  c.prefetch();
}

void op_scc(M68000& c) {
  bool holds = c.condition_holds((c.IR >> 8) & 15);
  Ea ea = resolve_low(c, 0);
  uint32_t v = holds ? 0xFF : 0;
  if (ea.kind == Ea::data_register) {
    c.prefetch();
    if (holds) c.cycles += 2;
    set_data(c, ea.reg, 0, v);
    return;
  }
  // As with MOVE from SR, a memory destination is read first and the value dropped.
  read(c, ea, 0);
  c.prefetch();
  write(c, ea, 0, v);
}

void op_jmp(M68000& c) {
  uint32_t target = control_target(c);
  c.jump(target);
}

// For JSR (A0) at 0x1000 there is no extension word and the return address is 0x1002. With an
// absolute long, control_target() has moved fetch from 0x1004 to 0x1006, which is the return
// address.
void op_jsr(M68000& c) {
  uint32_t target = control_target(c);
  unsigned mode = (c.IR >> 3) & 7;
  // The return address: past the extension words (the one in IRC included).
  uint32_t next = mode == 2 ? c.fetch - 2 : c.fetch;
  c.PC = target;
  c.fetch = target;
  // The first word at the target is read before the return address is pushed, the second after. A
  // target that faults on this read therefore has pushed nothing, which a plain push_long() and
  // jump() would not keep.
  c.IR = c.read_word(target, true);
  c.fetch += 2;
  push_long(c, next);
  c.IRC = c.read_word(c.fetch, true);
  c.fetch += 2;
}

void op_rts(M68000& c) {
  uint32_t target = pop_long(c);
  c.jump(target);
}

// The stack holds the flags word and then the return address, 6 bytes in all. Only the five flag
// bits are restored, so user code can't reach the system byte this way.
void op_rtr(M68000& c) {
  uint16_t ccr = c.read_word(c.A[7]);
  c.A[7] += 2;
  uint32_t target = pop_long(c);
  c.SR = static_cast<uint16_t>((c.SR & 0xFF00) | (ccr & 0x1F));
  c.jump(target);
}

void op_rte(M68000& c) {
  if (!supervisor(c)) return privilege_violation(c);
  uint16_t sr = c.read_word(c.A[7]);
  c.A[7] += 2;
  uint32_t target = pop_long(c);
  // SR changes only after both values are popped, since it may switch A7 away from the supervisor
  // stack they lie on.
  c.set_sr(sr);
  c.jump(target);
}

// TRAP #0 to #15 use vectors 32 to 47. The saved address is that of the next instruction, so RTE
// continues after the trap.
void op_trap(M68000& c) {
  c.cycles += 4;
  c.exception(32 + (c.IR & 15), c.fetch - 2);
}

void op_trapv(M68000& c) {
  if (!(c.SR & flag_v)) return c.prefetch();
  // The trap's 4 cycles are a read of the next word in supervisor mode.
  uint16_t old = c.SR;
  c.set_sr(static_cast<uint16_t>((c.SR | 0x2000) & ~0x8000));
  c.read_word(c.fetch, true);
  // The old SR is put back before exception(), so that it sees the SR of the trapping program and
  // not the temporary one.
  c.set_sr(old);
  c.exception(7, c.fetch - 2);
}

void op_nop(M68000& c) { c.prefetch(); }

void op_reset(M68000& c) {
  if (!supervisor(c)) return privilege_violation(c);
  // Resets the devices on the bus; the CPU's own registers are kept and execution goes on.
  c.bus->reset_devices();
  c.cycles += 128;
  c.prefetch();
}

void op_stop(M68000& c) {
  if (!supervisor(c)) return privilege_violation(c);
  // The new SR is the immediate word, taken from IRC without a refill. PC is then set past that
  // word, where execution is to resume.
  c.set_sr(c.IRC);
  c.cycles += 4;
  c.PC = c.fetch;
  c.stopped = true;
}

}  // namespace vesk::m68000
