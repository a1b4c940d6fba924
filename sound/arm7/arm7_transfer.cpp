// Single, halfword and signed, block transfers and the swap.
#include "sound/arm7/arm7_internal.h"

namespace vesk {

using namespace arm7;

// Executes transfers by working out the address and the new base first, then moving the data, then
// adding to instruction_cycles. The step functions advance pc by 4 before calling a handler, so a
// stored r15, pc + 8, is the instruction's address + 12. Where base and data register coincide,
// the order of the register writes decides which value survives.
void Arm7::single_transfer(uint32_t word) {
  // Columns 0-3 are the shift types of a register offset and 4 is the immediate form, matching
  // transfer_table: 0xE5912004 gives row 25, column 4, entry 129.
  const uint32_t column = (word & (1u << 25)) ? (word >> 5) & 3 : 4;
  single_transfer_body(*this, word, (word >> 20) & 31, column);
}

void Arm7::halfword_transfer(uint32_t word) {
  const bool p = word & (1u << 24), u = word & (1u << 23), w = word & (1u << 21), l = word & (1u << 20);
  const uint32_t kind = (word >> 5) & 3;
  if (!l && kind != 1) return undefined(word);
  // The immediate is split over bits 8-11 and 0-3: nibbles 1 and 4 make 0x14.
  const uint32_t offset = (word & (1u << 22)) ? ((word >> 4) & 0xF0) | (word & 15) : reg(*this, word & 15);
  const uint32_t rn = (word >> 16) & 15, rd = (word >> 12) & 15;
  const uint32_t base = reg(*this, rn);
  const uint32_t computed = u ? base + offset : base - offset;
  const uint32_t address = p ? computed : base;
  // Post-indexing writes the base back whatever W says; r15 as base is left alone.
  const bool write_back = (!p || w) && rn != 15;
  if (l) {
    uint32_t value;
    if (kind == 1) {
      const uint32_t v = load16(*this, address);
      // An odd address rotates the halfword: 0x1234 becomes 0x34000012.
      value = (address & 1) ? ror32(v, 8) : v;
    } else if (kind == 2) {
      value = uint32_t(int32_t(int8_t(load8(*this, address))));
    } else {
      const uint32_t v = load16(*this, address);
      // At an odd address only the upper byte counts, sign-extended: 0x80FF gives 0xFFFFFF80.
      value = (address & 1) ? uint32_t(int32_t(int8_t(v >> 8))) : uint32_t(int32_t(int16_t(v)));
    }
    // Done before rd is written, so the loaded value wins when rd is the base.
    if (write_back) r[rn] = computed;
    if (rd == 15) {
      pc = value & ~3u;
      instruction_cycles += 5;
    } else {
      r[rd] = value;
      instruction_cycles += 3;
    }
    return;
  }
  // Stored before the write-back, so a base that is also rd is stored with its old value.
  store16(*this, address, (rd == 15 ? pc + 8 : r[rd]) & 0xFFFF);
  if (write_back) r[rn] = computed;
  instruction_cycles += 2;
}

namespace {

// Where the user-mode r8-r14 live for an LDM or STM with S in the current mode:
// the banked copies in FIQ and in the modes with their own r13-r14, the live
// registers where the live ones are the user ones (USR, SYS, illegal modes).
uint32_t* user_register(Arm7& core, uint32_t n) {
  const uint32_t mode = core.cpsr & 0x1F;
  if (n >= 8 && n <= 14 && mode == Arm7::mode_fiq) return &core.user_bank[n - 8];
  if ((n == 13 || n == 14) && Arm7::spsr_index(mode) != 5) return &core.user_bank[n - 8];
  return &core.r[n];
}

}  // namespace

void Arm7::block_transfer(uint32_t word) {
  const bool p = word & (1u << 24), u = word & (1u << 23), s = word & (1u << 22), w = word & (1u << 21),
             l = word & (1u << 20);
  const uint32_t rn = (word >> 16) & 15;
  uint32_t list = word & 0xFFFF;
  uint32_t n, size;
  if (list == 0) {
    // An empty list transfers r15 alone but moves the base by 64, as if all sixteen registers were
    // listed.
    list = 1u << 15;
    n = 1;
    size = 64;
  } else {
    // Counts the set bits in pairs, nibbles, then bytes: 0x000F becomes 0xA, then 4.
    n = list - ((list >> 1) & 0x5555);
    n = (n & 0x3333) + ((n >> 2) & 0x3333);
    n = (n + (n >> 4)) & 0x0F0F;
    n = (n + (n >> 8)) & 0x1F;
    size = 4 * n;
  }
  const uint32_t base = reg(*this, rn);
  uint32_t start, new_base;
  if (u) {
    start = (p ? base + 4 : base) & ~3u;
    new_base = base + size;
  } else {
    new_base = base - size;
    // Registers go upwards in memory even when the base goes down: three registers decrementing
    // before from 0x1000 use 0xFF4, 0xFF8 and 0xFFC.
    start = (p ? new_base : new_base + 4) & ~3u;
  }
  const bool base_listed = rn != 15 && (list >> rn & 1);
  uint32_t address = start;
  if (!l) {
    // With write-back, a listed base is stored with its old value if it is the lowest register,
    // else with the new one.
    const uint32_t lowest = uint32_t(__builtin_ctz(list));
    for (uint32_t bits = list; bits; bits &= bits - 1) {
      const uint32_t i = uint32_t(__builtin_ctz(bits));
      uint32_t value;
      if (i == 15)
        value = pc + 8;
      else if (i == rn && w && i != lowest)
        value = new_base;
      else
        value = s ? *user_register(*this, i) : r[i];
      store32(*this, address, value);
      address += 4;
    }
    if (w && rn != 15) r[rn] = new_base;
    instruction_cycles += n + 1;
    return;
  }
  const bool pc_listed = list >> 15 & 1;
  const bool to_user = s && !pc_listed;
  for (uint32_t bits = list & 0x7FFF; bits; bits &= bits - 1) {
    const uint32_t i = uint32_t(__builtin_ctz(bits));
    const uint32_t value = load32(*this, address);
    address += 4;
    if (to_user)
      *user_register(*this, i) = value;
    else
      r[i] = value;
  }
  // r15 has the highest address, so it is read after the loop and held until the mode is restored.
  uint32_t loaded_pc = 0;
  if (pc_listed) loaded_pc = load32(*this, address);
  // A base register that was loaded keeps the loaded word. With S and r15 the
  // write-back goes to the base of the mode the instruction ran in.
  if (w && rn != 15 && !base_listed) r[rn] = new_base;
  if (pc_listed) {
    if (s) restore_spsr(*this);
    pc = loaded_pc & ~3u;
    instruction_cycles += n + 4;
  } else {
    instruction_cycles += n + 2;
  }
}

void Arm7::swap(uint32_t word) {
  const uint32_t address = reg(*this, (word >> 16) & 15);
  // Both operands are read before rd is written, so rd may equal either source register.
  const uint32_t value = reg(*this, word & 15);
  uint32_t old;
  if (word & (1u << 22)) {
    old = load8(*this, address);
    store8(*this, address, value & 0xFF);
  } else {
    old = ror32(load32(*this, address), 8 * (address & 3));
    store32(*this, address, value);
  }
  const uint32_t rd = (word >> 12) & 15;
  if (rd == 15)
    pc = old & ~3u;
  else
    r[rd] = old;
  instruction_cycles += 4;
}

}  // namespace vesk
