// The decoder and the generic executor with data processing, status-register
// transfers, multiplies, branches and the software interrupt.
#include "sound/arm7/arm7_internal.h"

namespace vesk {

using namespace arm7;

namespace {

// Sorts instruction words twice over: decoding() picks a handler to be kept and reused, and
// execute() sorts the word afresh and runs it at once. Both test the overlapping encodings in the
// same order, so a change to one needs the matching change in the other. Words without a table
// entry or class executor are forwarded to execute(), which settles status transfers, software
// interrupts and undefined words. The executors add to instruction_cycles rather than setting it,
// and rely on pc being the instruction's address + 4.
bool status_transfer_space(uint32_t word) { return (word & 0x01900000) == 0x01000000; }
bool is_branch_exchange(uint32_t word) { return (word & 0x0FFFFFF0) == 0x012FFF10; }
// Looks only at bits 27-22; the caller has already established 1001 in bits 7-4, without which
// this would match ordinary data processing.
bool is_multiply(uint32_t word) { return (word & 0x0FC00000) == 0; }
bool is_multiply_long(uint32_t word) { return ((word >> 23) & 0x1F) == 1; }
bool is_swap(uint32_t word) { return (word & 0x0FB00FF0) == 0x01000090; }
// Bit 22 is left out of the mask because it selects CPSR or SPSR; the same holds for both MSR
// tests.
bool is_mrs(uint32_t word) { return (word & 0x0FBF0FFF) == 0x010F0000; }
bool is_msr_register(uint32_t word) { return (word & 0x0FB0FFF0) == 0x0120F000; }
bool is_msr_immediate(uint32_t word) { return (word & 0x0FB0F000) == 0x0320F000; }

// Significant bytes of the multiplier: early termination of the multiply array.
uint32_t multiplier_cycles(uint32_t rs) {
  if (rs < 0x100 || rs >= 0xFFFFFF00) return 1;
  if (rs < 0x10000 || rs >= 0xFFFF0000) return 2;
  if (rs < 0x1000000 || rs >= 0xFF000000) return 3;
  return 4;
}

}  // namespace

Arm7::Decoding Arm7::decoding(uint32_t word) {
  // For data processing these five bits are the opcode and S. ADDS r0, r1, r2 (0xE0910002) gives
  // row 9, column 0, entry 54 of a table with six columns per row.
  const uint32_t row = (word >> 20) & 31;
  switch ((word >> 25) & 7) {
    case 0:
      // Bits 7 and 4 both set cannot be a shifted operand, so this space holds the halfword
      // transfers, multiplies and swaps.
      if ((word & 0x90) == 0x90) {
        if (word & 0x60) return {forward<&Arm7::halfword_transfer>, Inline::none};
        if (is_multiply(word)) return {forward<&Arm7::multiply>, Inline::none};
        if (is_multiply_long(word)) return {forward<&Arm7::multiply_long>, Inline::none};
        if (is_swap(word)) return {forward<&Arm7::swap>, Inline::none};
        return {forward<&Arm7::execute>, Inline::none};
      }
      if (is_branch_exchange(word)) return {forward<&Arm7::branch_exchange>, Inline::none};
      // TST, TEQ, CMP and CMN with S clear would be pointless, and that space encodes the status
      // transfers. These words and those with 15 in the Rd field take the generic path.
      if (status_transfer_space(word) || ((word >> 12) & 15) == 15) return {forward<&Arm7::execute>, Inline::none};
      if (word & 0x10) return {data_processing_table[row * 6 + 4], Inline::none};
      return {data_processing_table[row * 6 + ((word >> 5) & 3)], Inline::data_processing};
    case 1:
      if (status_transfer_space(word) || ((word >> 12) & 15) == 15) return {forward<&Arm7::execute>, Inline::none};
      return {data_processing_table[row * 6 + 5], Inline::data_processing};
    // Five columns per row: four shift types for a register offset, then the immediate offset. LDR
    // r0, [r1, #4] (0xE5910004) is row 25, entry 129.
    case 2: return {transfer_table[row * 5 + 4], Inline::single_transfer};
    case 3:
      if (word & 0x10) return {forward<&Arm7::execute>, Inline::none};
      return {transfer_table[row * 5 + ((word >> 5) & 3)], Inline::single_transfer};
    case 4: return {forward<&Arm7::block_transfer>, Inline::block_transfer};
    case 5:
      if (word & (1u << 24)) return {forward<&Arm7::branch_link>, Inline::branch};
      return {forward<&Arm7::branch>, Inline::branch};
    default: return {forward<&Arm7::execute>, Inline::none};
  }
}

Arm7::Handler Arm7::decode(uint32_t word) { return decoding(word).handler; }

void Arm7::execute(uint32_t word) {
  switch ((word >> 25) & 7) {
    case 0:
      if ((word & 0x90) == 0x90) {
        if (word & 0x60) return halfword_transfer(word);
        if (is_multiply(word)) return multiply(word);
        if (is_multiply_long(word)) return multiply_long(word);
        if (is_swap(word)) return swap(word);
        return undefined(word);
      }
      // Must precede the status-transfer tests: BX lies in the same space, matches neither MRS nor
      // MSR, and would end as undefined.
      if (is_branch_exchange(word)) return branch_exchange(word);
      if (!status_transfer_space(word)) return data_processing(word);
      if (is_mrs(word)) {
        const uint32_t index = spsr_index(cpsr & 0x1F);
        // Asking for the SPSR in a mode that has none reads the CPSR instead.
        const uint32_t value = (word & (1u << 22)) && index != 5 ? spsr[index] : cpsr;
        const uint32_t rd = (word >> 12) & 15;
        if (rd == 15)
          pc = value & ~3u;
        else
          r[rd] = value;
        instruction_cycles += 1;
        return;
      }
      if (is_msr_register(word)) return psr_transfer(word, reg(*this, word & 15));
      return undefined(word);
    case 1:
      if (!status_transfer_space(word)) return data_processing(word);
      // The 8-bit value is rotated right by twice the 4-bit field: 0x4F0 means 0xF0 rotated by 8,
      // which is 0xF0000000. The carry flag is not involved.
      if (is_msr_immediate(word)) return psr_transfer(word, ror32(word & 0xFF, ((word >> 8) & 15) * 2));
      return undefined(word);
    case 2: return single_transfer(word);
    case 3:
      if (word & 0x10) return undefined(word);
      return single_transfer(word);
    case 4: return block_transfer(word);
    case 5: return (word & (1u << 24)) ? branch_link(word) : branch(word);
    case 6: return undefined(word);
    default:
      if (word & (1u << 24)) return software_interrupt(word);
      return undefined(word);
  }
}

// The carry argument must be 0 or 1. Bit 32 of the wide sum is C, and V is set when both operands
// differ in sign from the result: 0x7FFFFFFF + 1 gives 0x80000000 with N and V set, C and Z clear.
uint32_t Arm7::add_with_flags(uint32_t a, uint32_t b, uint32_t carry) {
  const uint64_t wide = uint64_t(a) + b + carry;
  const uint32_t result = uint32_t(wide);
  cpsr = (cpsr & 0x0FFFFFFF) | (result & flag_n) | (result == 0 ? flag_z : 0) | uint32_t(wide >> 32) << 29 |
         (((a ^ result) & (b ^ result)) >> 31) << 28;
  return result;
}

// Adds the complement, so C means no borrow and a plain subtraction passes carry 1. 7 - 5 gives 2
// with C set; 5 - 7 gives 0xFFFFFFFE with C clear and N set.
uint32_t Arm7::subtract_with_flags(uint32_t a, uint32_t b, uint32_t carry) {
  const uint64_t wide = uint64_t(a) + uint32_t(~b) + carry;
  const uint32_t result = uint32_t(wide);
  cpsr = (cpsr & 0x0FFFFFFF) | (result & flag_n) | (result == 0 ? flag_z : 0) | uint32_t(wide >> 32) << 29 |
         (((a ^ b) & (a ^ result)) >> 31) << 28;
  return result;
}

uint32_t Arm7::shifter_operand(uint32_t word, bool s, uint32_t& carry_out) {
  // Starts as the current C, which is the answer whenever the operand does not produce a carry of
  // its own, such as an immediate with rotation 0.
  carry_out = carry_flag(*this);
  if (word & (1u << 25)) {
    const uint32_t rotate = ((word >> 8) & 15) * 2;
    const uint32_t value = ror32(word & 0xFF, rotate);
    if (rotate && s) carry_out = value >> 31;
    return value;
  }
  if (word & 0x10) return register_shift_operand(word, carry_out);
  return shift_immediate((word >> 5) & 3, reg(*this, word & 15), (word >> 7) & 31, carry_out, carry_out);
}

uint32_t Arm7::register_shift_operand(uint32_t word, uint32_t& carry_out) {
  const uint32_t rs = (word >> 8) & 15;
  // Only the low byte counts, so amounts run from 0 to 255 and can exceed 31: a register holding
  // 0x120 shifts by 32.
  const uint32_t amount = (rs == 15 ? pc + 4 : r[rs]) & 0xFF;
  return shift_register((word >> 5) & 3, reg_late(*this, word & 15), amount, carry_flag(*this), carry_out);
}

void Arm7::data_processing(uint32_t word) {
  // The same column numbering as in decoding(): 0-3 for immediate shifts by type, 4 for a shift by
  // register, 5 for an immediate operand.
  const uint32_t column = (word & (1u << 25)) ? 5 : (word & 0x10) ? 4 : (word >> 5) & 3;
  data_processing_body(*this, word, column, (word >> 21) & 15, (word >> 20) & 1, true);
}

void Arm7::psr_transfer(uint32_t word, uint32_t value) {
  instruction_cycles += 1;
  // Each of the four field bits opens one byte, except that the top one opens only N, Z, C and V.
  // An MSR to CPSR_fc, field value 9, gives 0xF00000FF.
  uint32_t mask = ((word & (1u << 16)) ? 0x000000FFu : 0) | ((word & (1u << 17)) ? 0x0000FF00u : 0) |
                  ((word & (1u << 18)) ? 0x00FF0000u : 0) | ((word & (1u << 19)) ? 0xF0000000u : 0);
  if (word & (1u << 22)) {
    const uint32_t index = spsr_index(cpsr & 0x1F);
    // Without an SPSR the write is dropped. A T bit may be stored here; restore_spsr strips it
    // when the word returns to CPSR.
    if (index != 5) spsr[index] = (value & mask) | (spsr[index] & ~mask);
    return;
  }
  // User mode can change only the condition flags, so it cannot leave its mode or unmask
  // interrupts.
  if ((cpsr & 0x1F) == mode_usr) mask &= 0xF0000000u;
  uint32_t next = (cpsr & ~mask) | (value & mask);
  if (next & flag_t) {
    trace_message("thumb state refused", next);
    next &= ~flag_t;
  }
  // Has to run while cpsr still holds the old mode, which tells it where to bank the live
  // registers.
  switch_mode(next & 0x1F);
  cpsr = next;
}

void Arm7::multiply(uint32_t word) {
  const uint32_t rd = (word >> 16) & 15;
  const uint32_t rs = reg(*this, (word >> 8) & 15);
  uint32_t result = reg(*this, word & 15) * rs;
  // A multiplier of 0x1234 costs 2 + 1 cycles, and accumulating adds one more.
  uint32_t cycles = multiplier_cycles(rs) + 1;
  if (word & (1u << 21)) {
    result += reg(*this, (word >> 12) & 15);
    cycles += 1;
  }
  instruction_cycles += cycles;
  if (word & (1u << 20)) set_nz(*this, result);
  if (rd != 15) r[rd] = result;
}

void Arm7::multiply_long(uint32_t word) {
  const uint32_t hi = (word >> 16) & 15, lo = (word >> 12) & 15;
  const uint32_t rs = reg(*this, (word >> 8) & 15), rm = reg(*this, word & 15);
  // Signedness affects the upper half: 0xFFFFFFFF times 2 gives 0xFFFFFFFF:FFFFFFFE signed, but
  // 0x00000001:FFFFFFFE unsigned.
  uint64_t result = (word & (1u << 22)) ? uint64_t(int64_t(int32_t(rm)) * int64_t(int32_t(rs))) : uint64_t(rm) * rs;
  uint32_t cycles = multiplier_cycles(rs) + 2;
  if (word & (1u << 21)) {
    // Both accumulator halves are read before either destination is written, as they are the same
    // registers.
    result += uint64_t(reg(*this, hi)) << 32 | reg(*this, lo);
    cycles += 1;
  }
  instruction_cycles += cycles;
  if (word & (1u << 20))
    cpsr = (cpsr & 0x3FFFFFFF) | (uint32_t(result >> 32) & flag_n) | (result == 0 ? flag_z : 0);
  if (hi != 15) r[hi] = uint32_t(result >> 32);
  // Written last, so the low half remains if both destinations name the same register.
  if (lo != 15) r[lo] = uint32_t(result);
}

void Arm7::branch_exchange(uint32_t word) {
  const uint32_t target = reg(*this, word & 15);
  // Bit 0 asks for Thumb state, which this core lacks: the request is traced and execution
  // continues in ARM state at the aligned address, 0x1235 becoming 0x1234.
  if (target & 1) trace_message("thumb entry refused", target);
  pc = target & ~3u;
  instruction_cycles += 3;
}

void Arm7::branch(uint32_t word) {
  // The shift pair sign-extends the 24-bit offset, which counts words from the instruction's
  // address + 8. 0xFFFFFE is -2, or -8 bytes, and so branches to itself.
  pc = instruction_address + 8 + (uint32_t(int32_t(word << 8) >> 8) << 2);
  instruction_cycles += 3;
}

void Arm7::branch_link(uint32_t word) {
  r[14] = instruction_address + 4;
  branch(word);
}

void Arm7::software_interrupt(uint32_t) {
  if (idle().mode == 2) idle().spoiled = true;
  const uint32_t old = cpsr;
  switch_mode(mode_svc);
  spsr[2] = old;
  // pc is still the address after the SWI, so that is what the handler returns to. It is stored
  // after the switch so that it lands in the supervisor's r14.
  r[14] = pc;
  pc = 8;
  // IRQ is masked on entry; the FIQ mask stays as the caller had it.
  cpsr = (cpsr & ~flag_t) | flag_i;
  instruction_cycles += 3;
}

void Arm7::undefined(uint32_t word) {
  trace_message("undefined", word);
  undefined_instruction();
}

}  // namespace vesk
