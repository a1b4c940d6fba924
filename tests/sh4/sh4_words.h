// Instruction words for small test programs, encoded as the SH-4 programming
// manual gives them; branch targets are absolute addresses.
#pragma once

#include <cstdint>

namespace vesk::test::words {

constexpr uint16_t NOP = 0x0009;
constexpr uint16_t RTS = 0x000B;
constexpr uint16_t RTE = 0x002B;
constexpr uint16_t SLEEP = 0x001B;
constexpr uint16_t SETT = 0x0018;
constexpr uint16_t CLRT = 0x0008;

constexpr uint16_t add_imm(int imm, int n) { return uint16_t(0x7000 | n << 8 | (imm & 0xFF)); }  // ADD #imm,Rn
constexpr uint16_t mov_imm(int imm, int n) { return uint16_t(0xE000 | n << 8 | (imm & 0xFF)); }  // MOV #imm,Rn
constexpr uint16_t dt(int n) { return uint16_t(0x4010 | n << 8); }
constexpr uint16_t mov_l_store(int m, int n) { return uint16_t(0x2002 | n << 8 | m << 4); }  // MOV.L Rm,@Rn
constexpr uint16_t mov_w_store(int m, int n) { return uint16_t(0x2001 | n << 8 | m << 4); }  // MOV.W Rm,@Rn
constexpr uint16_t mov_l_load(int m, int n) { return uint16_t(0x6002 | n << 8 | m << 4); }   // MOV.L @Rm,Rn
constexpr uint16_t mov_w_load(int m, int n) { return uint16_t(0x6001 | n << 8 | m << 4); }   // MOV.W @Rm,Rn
constexpr uint16_t mov_rm_rn(int m, int n) { return uint16_t(0x6003 | n << 8 | m << 4); }    // MOV Rm,Rn
constexpr uint16_t jmp(int n) { return uint16_t(0x402B | n << 8); }                          // JMP @Rn
constexpr uint16_t ldc_sr(int m) { return uint16_t(0x400E | m << 8); }                       // LDC Rm,SR

// Branches from the word at `from` to `to`.
constexpr uint16_t disp8(uint32_t from, uint32_t to) { return uint16_t(((to - from - 4) / 2) & 0xFF); }
constexpr uint16_t disp12(uint32_t from, uint32_t to) { return uint16_t(((to - from - 4) / 2) & 0xFFF); }
constexpr uint16_t bt(uint32_t from, uint32_t to) { return uint16_t(0x8900 | disp8(from, to)); }
constexpr uint16_t bf(uint32_t from, uint32_t to) { return uint16_t(0x8B00 | disp8(from, to)); }
constexpr uint16_t bt_s(uint32_t from, uint32_t to) { return uint16_t(0x8D00 | disp8(from, to)); }
constexpr uint16_t bf_s(uint32_t from, uint32_t to) { return uint16_t(0x8F00 | disp8(from, to)); }
constexpr uint16_t bra(uint32_t from, uint32_t to) { return uint16_t(0xA000 | disp12(from, to)); }

}  // namespace vesk::test::words
