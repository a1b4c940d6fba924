// The CB, DD, FD, ED, DD CB and FD CB groups, case by case. Expected values
// are worked out from Zilog's manual and, for the undocumented parts (flag
// bits 5 and 3, WZ, the block-instruction flags), from Sean Young's "The
// Undocumented Z80 Documented", the community's MEMPTR notes and the
// published research on interrupted block I/O instructions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cpu/z80.h"
#include "cpu/z80_test_bus.h"

namespace {

using vesk::test::PortAccess;
using vesk::test::Z80TestBus;

// -1: default on input (0; SP 0xF000; PC the case's origin), unchanged on output
// (PC: just past the code).
struct Regs {
  // Int fields leave room for the -1 marker beside every 16-bit value, 0xFFFF included. A pair
  // carries its first register in the high byte, so .bc = 0x8100 means B 0x81 and C 0x00. Expected
  // pairs are compared whole, so an output has to spell out the half that stays put as well: RLC B
  // on that input gives .bc = 0x0300, and .af = 0x0005 also claims that A is still 0.
  int af = -1, bc = -1, de = -1, hl = -1, ix = -1, iy = -1, sp = -1, wz = -1, pc = -1, i = -1, r = -1;
  int iff = -1;  // bit 0 IFF1, bit 1 IFF2
};

// The table fills this with designated initializers, which must follow the order of declaration,
// so a new field has to sit where the cases can name it in sequence. The fields from memory
// onwards have defaults, and a case names just those it uses.
struct Case {
  // Passed to SCOPED_TRACE, so it is what tells a failing case from its neighbours in the single
  // loop that runs them.
  const char* name;
  // The bytes go to origin onwards, and their count also gives the expected PC when out.pc is left
  // at -1: the four bytes of DD 21 34 12 from 0x0100 must end with PC 0x0104. An instruction that
  // jumps or goes round again therefore has to state out.pc.
  std::vector<uint8_t> code;
  Regs in;
  // A register left out here is still checked: it must hold its starting value. That makes .out =
  // {} a strong claim, as in RES 0,(HL), where it says that F stays 0xFF. PC and R are the
  // exceptions, since they move with the code length and r_count.
  Regs out;
  // The sum over all steps of the case, prefixes included. Each extra DD or FD costs 4 more, so LD
  // IX,nn takes 14 and the same instruction behind a doubled DD takes 18.
  unsigned t_states;
  // How far R's low seven bits must advance. Each prefix fetched as an opcode counts, so DD ED 44
  // has 3, while in DD CB d op the displacement and the last byte are ordinary reads and the count
  // stays 2. One round of a repeating block instruction counts 2.
  unsigned r_count;
  // Address and value pairs put in place before the run. They are written after the code, so an
  // address inside the code would replace an instruction byte. Addresses that are not listed read
  // as 0, because the bus clears its memory when built.
  std::vector<std::pair<uint16_t, uint8_t>> memory = {};
  // Bytes to find after the run; an address not listed here is not looked at. To claim that
  // something is not written, list it with its old value: IN (C) does so with the 0x77 at (HL),
  // since its opcode sits in the slot that would otherwise name (HL).
  std::vector<std::pair<uint16_t, uint8_t>> expect = {};
  // The complete list of port accesses in order, so an empty list claims that there are none. The
  // high half of the address is B, and the block forms differ in when they take it: INI with BC
  // 0x0210 reads port 0x0210 before B is decremented, while OUTI with BC 0x0310 writes port 0x0210
  // after it.
  std::vector<PortAccess> ports = {};
  // What the bus answers to any port read. The bus records this same value in its access list, so
  // a case that reads a port has to give it twice: here and in the 'i' entry of ports.
  uint8_t input = 0xFF;
  // Where the code is loaded and, unless in.pc says otherwise, where execution starts. It matters
  // for the repeating block instructions, whose flag bits 5 and 3 come from PC's high byte. LDIR
  // at 0x2800 gets 0x28 from there plus P/V 0x04, so F is 0x2C. LDDR at 0x0100 ends with F 0x04,
  // although its byte 0x28 would have given bit 3 by the non-repeating rule.
  uint16_t origin = 0x0100;
  // Number of step() calls whose T-states are summed. The cases in the table leave it at 1, so a
  // repeating instruction is examined after a single round: LDIR with BC 2 is expected to stand at
  // BC 1 with PC back on its own first byte.
  unsigned steps = 1;
};

// F is the hard part of a new entry. Take CPI with A 0x10, byte 0x01, BC 1 and carry set. The
// difference 0x0F borrows from bit 4, so H (0x10) is set, and N (0x02) always is for a compare.
// Taking H off gives 0x0E, whose bit 3 sets flag bit 3 (0x08) and whose bit 1 sets flag bit 5
// (0x20). BC reaches 0, so P/V is clear, and the old carry (0x01) survives: F is 0x3B. In the CPD
// case BC ends at 1 and carry was clear, which gives 0x3E.
const std::vector<Case> cases = {
    // --- CB ---
    {.name = "CB 00 RLC B", .code = {0xCB, 0x00}, .in = {.bc = 0x8100}, .out = {.af = 0x0005, .bc = 0x0300},
     .t_states = 8, .r_count = 2},
    {.name = "CB 06 RLC (HL)", .code = {0xCB, 0x06}, .in = {.hl = 0x4000}, .out = {.af = 0x0001}, .t_states = 15,
     .r_count = 2, .memory = {{0x4000, 0x80}}, .expect = {{0x4000, 0x01}}},
    {.name = "CB 1E RR (HL) with carry", .code = {0xCB, 0x1E}, .in = {.af = 0x0001, .hl = 0x4000},
     .out = {.af = 0x0081}, .t_states = 15, .r_count = 2, .memory = {{0x4000, 0x01}}, .expect = {{0x4000, 0x80}}},
    {.name = "CB 2F SRA A", .code = {0xCB, 0x2F}, .in = {.af = 0x8100}, .out = {.af = 0xC085}, .t_states = 8,
     .r_count = 2},
    {.name = "CB 30 SLL B sets bit 0", .code = {0xCB, 0x30}, .in = {.bc = 0x8000}, .out = {.af = 0x0001, .bc = 0x0100},
     .t_states = 8, .r_count = 2},
    {.name = "CB 3C SRL H (5 and 3 from the result)", .code = {0xCB, 0x3C}, .in = {.hl = 0x5100},
     .out = {.af = 0x002D, .hl = 0x2800}, .t_states = 8, .r_count = 2},
    {.name = "CB 46 BIT 0,(HL) takes 5 and 3 from WZ", .code = {0xCB, 0x46}, .in = {.af = 0x0001, .hl = 0x4000, .wz = 0x2800},
     .out = {.af = 0x007D}, .t_states = 12, .r_count = 2, .memory = {{0x4000, 0x00}}},
    {.name = "CB 7F BIT 7,A", .code = {0xCB, 0x7F}, .in = {.af = 0x8000}, .out = {.af = 0x8090}, .t_states = 8,
     .r_count = 2},
    {.name = "CB 69 BIT 5,C (5 and 3 from C)", .code = {0xCB, 0x69}, .in = {.bc = 0x0028}, .out = {.af = 0x0038},
     .t_states = 8, .r_count = 2},
    {.name = "CB 86 RES 0,(HL) leaves F", .code = {0xCB, 0x86}, .in = {.af = 0x00FF, .hl = 0x4000}, .out = {},
     .t_states = 15, .r_count = 2, .memory = {{0x4000, 0xFF}}, .expect = {{0x4000, 0xFE}}},
    {.name = "CB FF SET 7,A", .code = {0xCB, 0xFF}, .in = {.af = 0x0100}, .out = {.af = 0x8100}, .t_states = 8,
     .r_count = 2},

    // --- DD / FD ---
    {.name = "DD 21 LD IX,nn", .code = {0xDD, 0x21, 0x34, 0x12}, .in = {}, .out = {.ix = 0x1234}, .t_states = 14,
     .r_count = 2},
    {.name = "DD DD 21 LD IX,nn", .code = {0xDD, 0xDD, 0x21, 0x34, 0x12}, .in = {}, .out = {.ix = 0x1234},
     .t_states = 18, .r_count = 3},
    {.name = "DD FD 21: the last prefix wins", .code = {0xDD, 0xFD, 0x21, 0x34, 0x12}, .in = {}, .out = {.iy = 0x1234},
     .t_states = 18, .r_count = 3},
    {.name = "DD 37 SCF", .code = {0xDD, 0x37}, .in = {.af = 0x2800}, .out = {.af = 0x2829}, .t_states = 8,
     .r_count = 2},
    {.name = "DD 00 NOP", .code = {0xDD, 0x00}, .in = {}, .out = {}, .t_states = 8, .r_count = 2},
    {.name = "DD 7E LD A,(IX+d)", .code = {0xDD, 0x7E, 0x05}, .in = {.ix = 0x4000}, .out = {.af = 0x4200, .wz = 0x4005},
     .t_states = 19, .r_count = 2, .memory = {{0x4005, 0x42}}},
    {.name = "DD 66 LD H,(IX-2) loads the real H", .code = {0xDD, 0x66, 0xFE}, .in = {.hl = 0x1111, .ix = 0x4002},
     .out = {.hl = 0x9911, .wz = 0x4000}, .t_states = 19, .r_count = 2, .memory = {{0x4000, 0x99}}},
    {.name = "DD 74 LD (IX+1),H stores the real H", .code = {0xDD, 0x74, 0x01}, .in = {.hl = 0x7700, .ix = 0x4000},
     .out = {.wz = 0x4001}, .t_states = 19, .r_count = 2, .expect = {{0x4001, 0x77}}},
    {.name = "DD 36 LD (IX+d),n", .code = {0xDD, 0x36, 0x02, 0xAB}, .in = {.ix = 0x4000}, .out = {.wz = 0x4002},
     .t_states = 19, .r_count = 2, .expect = {{0x4002, 0xAB}}},
    {.name = "FD 34 INC (IY+0)", .code = {0xFD, 0x34, 0x00}, .in = {.af = 0x0001, .iy = 0x4000},
     .out = {.af = 0x0095, .wz = 0x4000}, .t_states = 23, .r_count = 2, .memory = {{0x4000, 0x7F}},
     .expect = {{0x4000, 0x80}}},
    {.name = "DD 35 DEC (IX-1)", .code = {0xDD, 0x35, 0xFF}, .in = {.ix = 0x4001}, .out = {.af = 0x00BA, .wz = 0x4000},
     .t_states = 23, .r_count = 2, .memory = {{0x4000, 0x00}}, .expect = {{0x4000, 0xFF}}},
    {.name = "DD 86 ADD A,(IX+3)", .code = {0xDD, 0x86, 0x03}, .in = {.af = 0x0F00, .ix = 0x4000},
     .out = {.af = 0x1010, .wz = 0x4003}, .t_states = 19, .r_count = 2, .memory = {{0x4003, 0x01}}},
    {.name = "DD 24 INC IXH", .code = {0xDD, 0x24}, .in = {.ix = 0x12FF}, .out = {.af = 0x0000, .ix = 0x13FF},
     .t_states = 8, .r_count = 2},
    {.name = "FD 65 LD IYH,IYL", .code = {0xFD, 0x65}, .in = {.iy = 0x1234}, .out = {.iy = 0x3434}, .t_states = 8,
     .r_count = 2},
    {.name = "DD 2E LD IXL,n", .code = {0xDD, 0x2E, 0x5A}, .in = {.hl = 0x1234, .ix = 0xFFFF}, .out = {.ix = 0xFF5A},
     .t_states = 11, .r_count = 2},
    {.name = "DD 09 ADD IX,BC", .code = {0xDD, 0x09}, .in = {.bc = 0x0234, .ix = 0x1000}, .out = {.ix = 0x1234, .wz = 0x1001},
     .t_states = 15, .r_count = 2},
    {.name = "DD 29 ADD IX,IX", .code = {0xDD, 0x29}, .in = {.hl = 0x0001, .ix = 0x8800}, .out = {.af = 0x0011, .ix = 0x1000, .wz = 0x8801},
     .t_states = 15, .r_count = 2},
    {.name = "DD E9 JP (IX)", .code = {0xDD, 0xE9}, .in = {.ix = 0x3000}, .out = {.pc = 0x3000}, .t_states = 8,
     .r_count = 2},
    {.name = "DD E3 EX (SP),IX", .code = {0xDD, 0xE3}, .in = {.ix = 0x1234, .sp = 0x8000}, .out = {.ix = 0xBBAA, .wz = 0xBBAA},
     .t_states = 23, .r_count = 2, .memory = {{0x8000, 0xAA}, {0x8001, 0xBB}}, .expect = {{0x8000, 0x34}, {0x8001, 0x12}}},
    {.name = "DD EB EX DE,HL uses the real HL", .code = {0xDD, 0xEB}, .in = {.de = 0x1111, .hl = 0x2222, .ix = 0x3333},
     .out = {.de = 0x2222, .hl = 0x1111}, .t_states = 8, .r_count = 2},
    {.name = "FD E5 PUSH IY", .code = {0xFD, 0xE5}, .in = {.iy = 0xBEEF, .sp = 0x8000}, .out = {.sp = 0x7FFE},
     .t_states = 15, .r_count = 2, .expect = {{0x7FFE, 0xEF}, {0x7FFF, 0xBE}}},
    {.name = "FD F9 LD SP,IY", .code = {0xFD, 0xF9}, .in = {.iy = 0x4321}, .out = {.sp = 0x4321}, .t_states = 10,
     .r_count = 2},
    {.name = "DD 22 LD (nn),IX", .code = {0xDD, 0x22, 0x00, 0x50}, .in = {.ix = 0xCAFE}, .out = {.wz = 0x5001},
     .t_states = 20, .r_count = 2, .expect = {{0x5000, 0xFE}, {0x5001, 0xCA}}},
    {.name = "DD ED 44: ED ignores the index prefix", .code = {0xDD, 0xED, 0x44}, .in = {.af = 0x0100, .hl = 0x1111, .ix = 0x2222},
     .out = {.af = 0xFFBB}, .t_states = 12, .r_count = 3},
    {.name = "DD 76 HALT", .code = {0xDD, 0x76}, .in = {}, .out = {}, .t_states = 8, .r_count = 2},

    // --- DD CB / FD CB: R counts only the two prefix bytes ---
    {.name = "DD CB d 06 RLC (IX+d) writes memory only", .code = {0xDD, 0xCB, 0x02, 0x06}, .in = {.bc = 0x1111, .ix = 0x4000},
     .out = {.af = 0x0005, .wz = 0x4002}, .t_states = 23, .r_count = 2, .memory = {{0x4002, 0x81}},
     .expect = {{0x4002, 0x03}}},
    {.name = "DD CB d 00 RLC (IX+d),B also writes B", .code = {0xDD, 0xCB, 0x02, 0x00}, .in = {.bc = 0x1111, .ix = 0x4000},
     .out = {.af = 0x0005, .bc = 0x0311, .wz = 0x4002}, .t_states = 23, .r_count = 2, .memory = {{0x4002, 0x81}},
     .expect = {{0x4002, 0x03}}},
    {.name = "FD CB d 14 RL (IY-1),H writes the real H", .code = {0xFD, 0xCB, 0xFF, 0x14}, .in = {.hl = 0x0000, .iy = 0x4001},
     .out = {.af = 0x0080, .hl = 0x8000, .wz = 0x4000}, .t_states = 23, .r_count = 2, .memory = {{0x4000, 0x40}},
     .expect = {{0x4000, 0x80}}},
    {.name = "DD CB d 2D SRA (IX+d),L writes the real L", .code = {0xDD, 0xCB, 0x00, 0x2D}, .in = {.hl = 0x0000, .ix = 0x4000},
     .out = {.af = 0x0084, .hl = 0x00C0, .wz = 0x4000}, .t_states = 23, .r_count = 2, .memory = {{0x4000, 0x80}},
     .expect = {{0x4000, 0xC0}}},
    {.name = "DD CB d 45 BIT 0,(IX+d): 5 and 3 from the address", .code = {0xDD, 0xCB, 0x01, 0x45},
     .in = {.af = 0x0001, .hl = 0x0000, .ix = 0x27FF}, .out = {.af = 0x007D, .wz = 0x2800}, .t_states = 20, .r_count = 2,
     .memory = {{0x2800, 0xFE}}},
    {.name = "FD CB d 7E BIT 7,(IY+0)", .code = {0xFD, 0xCB, 0x00, 0x7E}, .in = {.iy = 0x2A00},
     .out = {.af = 0x00B8, .wz = 0x2A00}, .t_states = 20, .r_count = 2, .memory = {{0x2A00, 0x80}}},
    {.name = "DD CB d 86 RES 0,(IX+d)", .code = {0xDD, 0xCB, 0x01, 0x86}, .in = {.af = 0x00FF, .ix = 0x4000},
     .out = {.wz = 0x4001}, .t_states = 23, .r_count = 2, .memory = {{0x4001, 0xFF}}, .expect = {{0x4001, 0xFE}}},
    {.name = "DD CB d C7 SET 0,(IX+d),A", .code = {0xDD, 0xCB, 0x01, 0xC7}, .in = {.af = 0x5500, .ix = 0x4000},
     .out = {.af = 0x8100, .wz = 0x4001}, .t_states = 23, .r_count = 2, .memory = {{0x4001, 0x80}},
     .expect = {{0x4001, 0x81}}},
    {.name = "FD CB d 9C RES 3,(IY+d),H", .code = {0xFD, 0xCB, 0x10, 0x9C}, .in = {.hl = 0x1234, .iy = 0x4000},
     .out = {.hl = 0xF734, .wz = 0x4010}, .t_states = 23, .r_count = 2, .memory = {{0x4010, 0xFF}},
     .expect = {{0x4010, 0xF7}}},

    // --- ED ---
    {.name = "ED 78 IN A,(C)", .code = {0xED, 0x78}, .in = {.af = 0x0001, .bc = 0x12FE}, .out = {.af = 0x8081, .wz = 0x12FF},
     .t_states = 12, .r_count = 2, .ports = {{0x12FE, 0x80, 'i'}}, .input = 0x80},
    {.name = "ED 70 IN (C) sets only the flags", .code = {0xED, 0x70}, .in = {.af = 0x1101, .bc = 0x0010, .hl = 0x4000},
     .out = {.af = 0x1145, .wz = 0x0011}, .t_states = 12, .r_count = 2, .memory = {{0x4000, 0x77}},
     .expect = {{0x4000, 0x77}}, .ports = {{0x0010, 0x00, 'i'}}, .input = 0x00},
    {.name = "ED 71 OUT (C),0", .code = {0xED, 0x71}, .in = {.af = 0xFFFF, .bc = 0x3412}, .out = {.wz = 0x3413},
     .t_states = 12, .r_count = 2, .ports = {{0x3412, 0x00, 'o'}}},
    {.name = "ED 79 OUT (C),A", .code = {0xED, 0x79}, .in = {.af = 0x5A00, .bc = 0x34FF}, .out = {.wz = 0x3500},
     .t_states = 12, .r_count = 2, .ports = {{0x34FF, 0x5A, 'o'}}},
    {.name = "ED 42 SBC HL,BC", .code = {0xED, 0x42}, .in = {.af = 0x0001, .bc = 0x0001, .hl = 0x1000},
     .out = {.af = 0x001A, .hl = 0x0FFE, .wz = 0x1001}, .t_states = 15, .r_count = 2},
    {.name = "ED 52 SBC HL,DE to zero", .code = {0xED, 0x52}, .in = {.de = 0x1234, .hl = 0x1234},
     .out = {.af = 0x0042, .hl = 0x0000, .wz = 0x1235}, .t_states = 15, .r_count = 2},
    {.name = "ED 4A ADC HL,BC overflows", .code = {0xED, 0x4A}, .in = {.af = 0x0001, .bc = 0x0000, .hl = 0x7FFF},
     .out = {.af = 0x0094, .hl = 0x8000, .wz = 0x8000}, .t_states = 15, .r_count = 2},
    {.name = "ED 43 LD (nn),BC", .code = {0xED, 0x43, 0xFF, 0x50}, .in = {.bc = 0xABCD}, .out = {.wz = 0x5100},
     .t_states = 20, .r_count = 2, .expect = {{0x50FF, 0xCD}, {0x5100, 0xAB}}},
    {.name = "ED 6B LD HL,(nn)", .code = {0xED, 0x6B, 0x00, 0x50}, .in = {}, .out = {.hl = 0x2211, .wz = 0x5001},
     .t_states = 20, .r_count = 2, .memory = {{0x5000, 0x11}, {0x5001, 0x22}}},
    {.name = "ED 7B LD SP,(nn)", .code = {0xED, 0x7B, 0x00, 0x50}, .in = {}, .out = {.sp = 0x2211, .wz = 0x5001},
     .t_states = 20, .r_count = 2, .memory = {{0x5000, 0x11}, {0x5001, 0x22}}},
    {.name = "ED 44 NEG", .code = {0xED, 0x44}, .in = {.af = 0x0100}, .out = {.af = 0xFFBB}, .t_states = 8, .r_count = 2},
    {.name = "ED 4C NEG of 0x80", .code = {0xED, 0x4C}, .in = {.af = 0x8000}, .out = {.af = 0x8087}, .t_states = 8,
     .r_count = 2},
    {.name = "ED 7C NEG of 0", .code = {0xED, 0x7C}, .in = {.af = 0x00FF}, .out = {.af = 0x0042}, .t_states = 8,
     .r_count = 2},
    {.name = "ED 57 LD A,I copies IFF2", .code = {0xED, 0x57}, .in = {.af = 0x0001, .i = 0x80, .iff = 2},
     .out = {.af = 0x8085}, .t_states = 9, .r_count = 2},
    {.name = "ED 5F LD A,R reads R after both fetches", .code = {0xED, 0x5F}, .in = {.r = 0xFE}, .out = {.af = 0x8080, .r = 0x80},
     .t_states = 9, .r_count = 2},
    {.name = "ED 4F LD R,A keeps bit 7", .code = {0xED, 0x4F}, .in = {.af = 0x8500, .r = 0x10}, .out = {.r = 0x85},
     .t_states = 9, .r_count = 2},
    {.name = "ED 47 LD I,A", .code = {0xED, 0x47}, .in = {.af = 0x9900}, .out = {.i = 0x99}, .t_states = 9, .r_count = 2},
    {.name = "ED 67 RRD", .code = {0xED, 0x67}, .in = {.af = 0x3401, .hl = 0x5000}, .out = {.af = 0x3221, .wz = 0x5001},
     .t_states = 18, .r_count = 2, .memory = {{0x5000, 0x12}}, .expect = {{0x5000, 0x41}}},
    {.name = "ED 6F RLD", .code = {0xED, 0x6F}, .in = {.af = 0x3400, .hl = 0x5000}, .out = {.af = 0x3120, .wz = 0x5001},
     .t_states = 18, .r_count = 2, .memory = {{0x5000, 0x12}}, .expect = {{0x5000, 0x24}}},
    {.name = "ED 00 is a two-byte no-op", .code = {0xED, 0x00}, .in = {.af = 0x1234}, .out = {}, .t_states = 8,
     .r_count = 2},
    {.name = "ED 77 is a two-byte no-op", .code = {0xED, 0x77}, .in = {.af = 0x1234}, .out = {}, .t_states = 8,
     .r_count = 2},
    {.name = "ED 7F is a two-byte no-op", .code = {0xED, 0x7F}, .in = {.af = 0x1234}, .out = {}, .t_states = 8,
     .r_count = 2},
    {.name = "ED A4 is a two-byte no-op", .code = {0xED, 0xA4}, .in = {.af = 0x1234, .hl = 0x4000}, .out = {},
     .t_states = 8, .r_count = 2},
    {.name = "ED FF is a two-byte no-op", .code = {0xED, 0xFF}, .in = {.af = 0x1234}, .out = {}, .t_states = 8,
     .r_count = 2},

    // Block transfers: 5 and 3 from A + the byte (bits 3 and 1), or from
    // PC's high byte when a repeating form goes round again.
    {.name = "ED A0 LDI", .code = {0xED, 0xA0}, .in = {.af = 0x00C1, .bc = 0x0002, .de = 0x6000, .hl = 0x5000},
     .out = {.af = 0x00ED, .bc = 0x0001, .de = 0x6001, .hl = 0x5001}, .t_states = 16, .r_count = 2,
     .memory = {{0x5000, 0x0A}}, .expect = {{0x6000, 0x0A}}},
    {.name = "ED A8 LDD to BC 0", .code = {0xED, 0xA8}, .in = {.af = 0x10FF, .bc = 0x0001, .de = 0x6000, .hl = 0x5000},
     .out = {.af = 0x10C1, .bc = 0x0000, .de = 0x5FFF, .hl = 0x4FFF}, .t_states = 16, .r_count = 2,
     .memory = {{0x5000, 0x20}}, .expect = {{0x6000, 0x20}}},
    {.name = "ED B0 LDIR repeating", .code = {0xED, 0xB0}, .in = {.af = 0x0000, .bc = 0x0002, .de = 0x6000, .hl = 0x5000},
     .out = {.af = 0x002C, .bc = 0x0001, .de = 0x6001, .hl = 0x5001, .wz = 0x2801, .pc = 0x2800}, .t_states = 21,
     .r_count = 2, .memory = {{0x5000, 0x01}}, .expect = {{0x6000, 0x01}}, .origin = 0x2800},
    {.name = "ED B0 LDIR last byte", .code = {0xED, 0xB0}, .in = {.af = 0x0000, .bc = 0x0001, .de = 0x6000, .hl = 0x5000},
     .out = {.af = 0x0000, .bc = 0x0000, .de = 0x6001, .hl = 0x5001}, .t_states = 16, .r_count = 2,
     .memory = {{0x5000, 0x01}}, .expect = {{0x6000, 0x01}}, .origin = 0x2800},
    {.name = "ED B8 LDDR repeating", .code = {0xED, 0xB8}, .in = {.af = 0x0000, .bc = 0x0003, .de = 0x6000, .hl = 0x5000},
     .out = {.af = 0x0004, .bc = 0x0002, .de = 0x5FFF, .hl = 0x4FFF, .wz = 0x0101, .pc = 0x0100}, .t_states = 21,
     .r_count = 2, .memory = {{0x5000, 0x28}}, .expect = {{0x6000, 0x28}}},

    // Block compares: WZ steps like HL; 5 and 3 from A - byte - H.
    {.name = "ED A1 CPI", .code = {0xED, 0xA1}, .in = {.af = 0x1001, .bc = 0x0001, .hl = 0x5000, .wz = 0x1000},
     .out = {.af = 0x103B, .bc = 0x0000, .hl = 0x5001, .wz = 0x1001}, .t_states = 16, .r_count = 2,
     .memory = {{0x5000, 0x01}}},
    {.name = "ED A9 CPD", .code = {0xED, 0xA9}, .in = {.af = 0x1000, .bc = 0x0002, .hl = 0x5000, .wz = 0x1000},
     .out = {.af = 0x103E, .bc = 0x0001, .hl = 0x4FFF, .wz = 0x0FFF}, .t_states = 16, .r_count = 2,
     .memory = {{0x5000, 0x01}}},
    {.name = "ED B1 CPIR repeating", .code = {0xED, 0xB1}, .in = {.af = 0x1000, .bc = 0x0002, .hl = 0x5000, .wz = 0x1000},
     .out = {.af = 0x101E, .bc = 0x0001, .hl = 0x5001, .wz = 0x0801, .pc = 0x0800}, .t_states = 21, .r_count = 2,
     .memory = {{0x5000, 0x01}}, .origin = 0x0800},
    {.name = "ED B1 CPIR stops on a match", .code = {0xED, 0xB1}, .in = {.af = 0x0100, .bc = 0x0005, .hl = 0x5000, .wz = 0x1000},
     .out = {.af = 0x0146, .bc = 0x0004, .hl = 0x5001, .wz = 0x1001}, .t_states = 16, .r_count = 2,
     .memory = {{0x5000, 0x01}}, .origin = 0x0800},

    // Block I/O (Sean Young): N from bit 7 of the byte, H and C from k > 255,
    // P/V the parity of (k AND 7) XOR B; WZ is BC +/- 1 around the decrement.
    {.name = "ED A2 INI", .code = {0xED, 0xA2}, .in = {.bc = 0x0210, .hl = 0x5000}, .out = {.af = 0x0006, .bc = 0x0110, .hl = 0x5001, .wz = 0x0211},
     .t_states = 16, .r_count = 2, .expect = {{0x5000, 0x80}}, .ports = {{0x0210, 0x80, 'i'}}, .input = 0x80},
    {.name = "ED A2 INI: 5 and 3 from B", .code = {0xED, 0xA2}, .in = {.bc = 0x2910, .hl = 0x5000},
     .out = {.af = 0x0028, .bc = 0x2810, .hl = 0x5001, .wz = 0x2911}, .t_states = 16, .r_count = 2,
     .expect = {{0x5000, 0x01}}, .ports = {{0x2910, 0x01, 'i'}}, .input = 0x01},
    {.name = "ED AA IND", .code = {0xED, 0xAA}, .in = {.bc = 0x0210, .hl = 0x5000}, .out = {.af = 0x0006, .bc = 0x0110, .hl = 0x4FFF, .wz = 0x020F},
     .t_states = 16, .r_count = 2, .expect = {{0x5000, 0x80}}, .ports = {{0x0210, 0x80, 'i'}}, .input = 0x80},
    {.name = "ED A3 OUTI", .code = {0xED, 0xA3}, .in = {.bc = 0x0310, .hl = 0x5000}, .out = {.af = 0x0000, .bc = 0x0210, .hl = 0x5001, .wz = 0x0211},
     .t_states = 16, .r_count = 2, .memory = {{0x5000, 0x07}}, .ports = {{0x0210, 0x07, 'o'}}},
    {.name = "ED AB OUTD", .code = {0xED, 0xAB}, .in = {.bc = 0x0310, .hl = 0x5000}, .out = {.af = 0x0011, .bc = 0x0210, .hl = 0x4FFF, .wz = 0x020F},
     .t_states = 16, .r_count = 2, .memory = {{0x5000, 0x07}}, .ports = {{0x0210, 0x07, 'o'}}},
    {.name = "ED A3 OUTI to B 0", .code = {0xED, 0xA3}, .in = {.bc = 0x0110, .hl = 0x50FF}, .out = {.af = 0x0042, .bc = 0x0010, .hl = 0x5100, .wz = 0x0011},
     .t_states = 16, .r_count = 2, .memory = {{0x50FF, 0x81}}, .ports = {{0x0010, 0x81, 'o'}}},
    {.name = "ED B2 INIR repeating, carry, byte bit 7 set", .code = {0xED, 0xB2}, .in = {.bc = 0x1180, .hl = 0x5000},
     .out = {.af = 0x0033, .bc = 0x1080, .hl = 0x5001, .wz = 0x2001, .pc = 0x2000}, .t_states = 21, .r_count = 2,
     .expect = {{0x5000, 0x90}}, .ports = {{0x1180, 0x90, 'i'}}, .input = 0x90, .origin = 0x2000},
    {.name = "ED B2 INIR repeating, carry, byte bit 7 clear", .code = {0xED, 0xB2}, .in = {.bc = 0x1080, .hl = 0x5000},
     .out = {.af = 0x0015, .bc = 0x0F80, .hl = 0x5001, .wz = 0x0001, .pc = 0x0000}, .t_states = 21, .r_count = 2,
     .expect = {{0x5000, 0x7F}}, .ports = {{0x1080, 0x7F, 'i'}}, .input = 0x7F, .origin = 0x0000},
    {.name = "ED B2 INIR last byte", .code = {0xED, 0xB2}, .in = {.bc = 0x0180, .hl = 0x5000},
     .out = {.af = 0x0053, .bc = 0x0080, .hl = 0x5001, .wz = 0x0181}, .t_states = 16, .r_count = 2,
     .expect = {{0x5000, 0x90}}, .ports = {{0x0180, 0x90, 'i'}}, .input = 0x90, .origin = 0x2000},
    {.name = "ED B3 OTIR repeating, no carry", .code = {0xED, 0xB3}, .in = {.bc = 0x0305, .hl = 0x5000},
     .out = {.af = 0x0000, .bc = 0x0205, .hl = 0x5001, .wz = 0x0001, .pc = 0x0000}, .t_states = 21, .r_count = 2,
     .memory = {{0x5000, 0x01}}, .ports = {{0x0205, 0x01, 'o'}}, .origin = 0x0000},
    {.name = "ED BB OTDR repeating, carry, byte bit 7 clear", .code = {0xED, 0xBB}, .in = {.bc = 0x0F05, .hl = 0x5000},
     .out = {.af = 0x0009, .bc = 0x0E05, .hl = 0x4FFF, .wz = 0x0801, .pc = 0x0800}, .t_states = 21, .r_count = 2,
     .memory = {{0x5000, 0x10}}, .ports = {{0x0E05, 0x10, 'o'}}, .origin = 0x0800},
};

uint16_t value_or(int v, int fallback) { return static_cast<uint16_t>(v < 0 ? fallback : v); }

// Each case loads a bus and a CPU, steps, and compares every register pair, timing, listed memory
// and ports. The checks are EXPECT and not ASSERT, so one wrong instruction shows all its
// differences at once and the cases after it still run.
TEST(Z80Prefixed, CasesMatchTheDocumentedBehaviour) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bus for each case keeps memory and recorded ports from leaking into the next. It lives
    // on the heap because it holds a 64 KiB array, and it is declared before the CPU, which keeps
    // a raw pointer to it, so that it is destroyed after the CPU.
    auto bus = std::make_unique<Z80TestBus>();
    bus->load(c.origin, c.code);
    // Comes after load(), so the listed bytes win if the two ever overlap.
    for (auto [address, value] : c.memory) bus->memory[address] = value;
    bus->input_value = c.input;
    vesk::Z80 z80(bus.get());
    // Value-initialised because Case has no way to name some of its fields, such as the alternate
    // registers or the Q latch; they must not start with stray contents.
    vesk::Z80::Registers in{};
    // These six stay around as 16-bit locals because they are used twice: split into registers
    // here, and then as the expected value of a pair that the case says nothing about.
    uint16_t af = value_or(c.in.af, 0), bc = value_or(c.in.bc, 0), de = value_or(c.in.de, 0),
             hl = value_or(c.in.hl, 0), ix = value_or(c.in.ix, 0), iy = value_or(c.in.iy, 0);
    in.A = static_cast<uint8_t>(af >> 8), in.F = static_cast<uint8_t>(af);
    in.B = static_cast<uint8_t>(bc >> 8), in.C = static_cast<uint8_t>(bc);
    in.D = static_cast<uint8_t>(de >> 8), in.E = static_cast<uint8_t>(de);
    in.H = static_cast<uint8_t>(hl >> 8), in.L = static_cast<uint8_t>(hl);
    // Element 0 of an index register is the high half and element 1 the low half. IX 0x12FF is
    // thus stored as 0x12, 0xFF, and INC IXH must turn the first into 0x13 without touching the
    // second.
    in.IX[0] = static_cast<uint8_t>(ix >> 8), in.IX[1] = static_cast<uint8_t>(ix);
    in.IY[0] = static_cast<uint8_t>(iy >> 8), in.IY[1] = static_cast<uint8_t>(iy);
    // The default keeps the stack far from the code, so a case that does not care about SP need
    // not mention it. The value is read back from in.SP below when SP is expected to be unchanged.
    in.SP = value_or(c.in.sp, 0xF000);
    in.PC = value_or(c.in.pc, c.origin);
    in.WZ = value_or(c.in.wz, 0);
    in.I = static_cast<uint8_t>(value_or(c.in.i, 0));
    in.R = static_cast<uint8_t>(value_or(c.in.r, 0));
    // The marker has to be replaced before the bits are taken apart: -1 has all bits set, so an
    // omitted iff would otherwise switch on both flip-flops.
    int iff = c.in.iff < 0 ? 0 : c.in.iff;
    in.iff1 = iff & 1;
    in.iff2 = (iff >> 1) & 1;
    // Hands over the state in one go once every field is filled, so each case begins from a full
    // register set and not from what the constructor left.
    z80.load_registers(in);

    unsigned t = 0;
    // The T-states of the steps are added up before anything is compared, so a case with more than
    // one step is checked only at its end.
    for (unsigned s = 0; s < c.steps; ++s) t += z80.step();

    // The counterpart of value_or for results: a negative entry means that the starting value is
    // expected. Both branches end up as uint16_t, so a value from the table and a register's start
    // compare in the same way.
    auto want = [](int out, uint16_t initial) { return static_cast<uint16_t>(out < 0 ? initial : out); };
    // The shift binds tighter than the OR, so this is A in the high byte with F below it.
    // Comparing the joined pair means that a wrong flag appears as a wrong AF: 0x0029 against
    // 0x0001 says that bits 5 and 3 are set by mistake.
    EXPECT_EQ(z80.A << 8 | z80.F, want(c.out.af, af)) << "AF";
    EXPECT_EQ(z80.B << 8 | z80.C, want(c.out.bc, bc)) << "BC";
    EXPECT_EQ(z80.D << 8 | z80.E, want(c.out.de, de)) << "DE";
    EXPECT_EQ(z80.H << 8 | z80.L, want(c.out.hl, hl)) << "HL";
    EXPECT_EQ(z80.IX[0] << 8 | z80.IX[1], want(c.out.ix, ix)) << "IX";
    EXPECT_EQ(z80.IY[0] << 8 | z80.IY[1], want(c.out.iy, iy)) << "IY";
    // Falls back on in.SP rather than on the case's entry, which may be -1 while the CPU really
    // started from 0xF000.
    EXPECT_EQ(z80.SP, want(c.out.sp, in.SP)) << "SP";
    // The cast wraps the sum at 64 KiB as PC does. HALT has no special value: its case expects PC
    // just past the opcode, 0x0102 for DD 76 at 0x0100.
    EXPECT_EQ(z80.PC, want(c.out.pc, static_cast<uint16_t>(c.origin + c.code.size()))) << "PC";
    EXPECT_EQ(z80.WZ, want(c.out.wz, in.WZ)) << "WZ";
    EXPECT_EQ(z80.I, want(c.out.i, in.I)) << "I";
    // R counts in its low seven bits while bit 7 stays as it was loaded. From 0xFE with two
    // fetches, the low bits go 0x7E, 0x7F, 0x00 and the old bit 7 gives 0x80, the value LD A,R
    // must also deliver in A. LD R,A replaces the whole register after the fetches, so its case
    // states out.r itself.
    uint8_t r = static_cast<uint8_t>((in.R & 0x80) | ((in.R + c.r_count) & 0x7F));
    EXPECT_EQ(z80.R, want(c.out.r, r)) << "R";
    EXPECT_EQ(t, c.t_states) << "T-states";
    for (auto [address, value] : c.expect) EXPECT_EQ(bus->memory[address], value) << "memory " << address;
    // Compares length, order and the port, value and direction of every entry, so an extra read or
    // a swapped pair fails just as a wrong value does.
    EXPECT_EQ(bus->ports, c.ports) << "port accesses";
  }
}

// Every form of RETN/RETI pops PC into WZ too and copies IFF2 into IFF1.
TEST(Z80Prefixed, AllEightReturnsFromInterruptsSetWzAndIff1) {
  // The second opcode bytes lie 8 apart, from 0x45 to 0x7D. The loop variable is a uint8_t so that
  // it can go straight into the braced byte list without a narrowing conversion.
  for (uint8_t op : {0x45, 0x4D, 0x55, 0x5D, 0x65, 0x6D, 0x75, 0x7D}) {
    SCOPED_TRACE(op);
    auto bus = std::make_unique<Z80TestBus>();
    bus->load(0x0100, {0xED, op});
    // The return address is stored low byte first, so 0x34 at SP and 0x12 above it must be popped
    // as 0x1234.
    bus->memory[0x8000] = 0x34;
    bus->memory[0x8001] = 0x12;
    vesk::Z80 z80(bus.get());
    z80.PC = 0x0100;
    z80.SP = 0x8000;
    // Gives IFF1 something to take over: the check at the end expects it to be set, although the
    // test itself never sets it.
    z80.iff2 = true;
    // Two opcode fetches of 4 T-states and two stack reads of 3 each.
    EXPECT_EQ(z80.step(), 14u);
    EXPECT_EQ(z80.PC, 0x1234);
    EXPECT_EQ(z80.WZ, 0x1234);
    EXPECT_EQ(z80.SP, 0x8002);
    EXPECT_TRUE(z80.iff1);
  }
}

TEST(Z80Prefixed, ImSelectsTheModeOfEachOfTheEightForms) {
  // Second opcode byte and the mode it must select. The upper four repeat the lower four with bit
  // 5 set, and 0x4E and 0x6E count as mode 0.
  const std::pair<uint8_t, uint8_t> forms[] = {{0x46, 0}, {0x4E, 0}, {0x56, 1}, {0x5E, 2},
                                               {0x66, 0}, {0x6E, 0}, {0x76, 1}, {0x7E, 2}};
  for (auto [op, mode] : forms) {
    auto bus = std::make_unique<Z80TestBus>();
    bus->load(0x0100, {0xED, op});
    vesk::Z80 z80(bus.get());
    z80.PC = 0x0100;
    // Starts from a mode other than 0 or 2, so the forms that select those have to change it to
    // pass.
    z80.interrupt_mode = 1;
    EXPECT_EQ(z80.step(), 8u);
    // The opcode is converted to int for the message, as a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(z80.interrupt_mode, mode) << "ED " << std::hex << int(op);
  }
}

}  // namespace
