// The host registers, conditions and opcodes the ARM7 translator emits, by name.
#pragma once

#include <cstdint>

namespace vesk::arm7 {

// x86-64 register numbers.
constexpr uint8_t eax = 0, ecx = 1, edx = 2, esi = 6, r8 = 8, r9 = 9, r10 = 10, r12 = 12, r14 = 14;
// x86 condition codes.
constexpr uint8_t cc_o = 0x0, cc_b = 0x2, cc_ae = 0x3, cc_e = 0x4, cc_ne = 0x5, cc_a = 0x7;
// Reg-to-rm opcodes.
constexpr uint8_t op_add = 0x01, op_sub = 0x29, op_or = 0x09, op_xor = 0x31, op_mov = 0x89, op_cmp = 0x39,
                  op_test = 0x85;

}  // namespace vesk::arm7
