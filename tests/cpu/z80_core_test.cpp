// Z80 interrupts, HALT, the EI delay, Q, R, the trace lines and the
// register record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cpu/z80.h"
#include "cpu/z80_test_bus.h"

namespace {

using vesk::Z80;
using vesk::test::Z80TestBus;

// Runs short Z80 programs on a test bus one step() at a time and checks the returned T-states, the
// registers, memory, acknowledge count and trace text. Machine loads the code at origin, points PC
// there and puts the stack at 0x8000, so the first push lands at 0x7FFE. The bus must stay
// declared before the CPU, which is constructed from its pointer. Tests raise int_line or
// nmi_pending between steps, and an accepted interrupt's entry shares a step with the handler's
// first instruction. stacked() reads the word at SP without popping it, so it gives the return
// address only while that is on top.
struct Machine {
  std::unique_ptr<Z80TestBus> bus = std::make_unique<Z80TestBus>();
  Z80 z80{bus.get()};

  explicit Machine(std::initializer_list<uint8_t> code, uint16_t origin = 0x0100) {
    bus->load(origin, code);
    z80.PC = origin;
    z80.SP = 0x8000;
  }
  uint16_t stacked() const { return static_cast<uint16_t>(bus->memory[z80.SP] | bus->memory[z80.SP + 1] << 8); }
};

TEST(Z80Interrupts, MaskableInterruptWaitsOneInstructionAfterEi) {
  Machine m({0xFB, 0x00, 0x00});  // EI; NOP; NOP
  m.z80.interrupt_mode = 1;
  m.bus->memory[0x38] = 0x3E;  // LD A,n
  m.bus->memory[0x39] = 0x77;
  // The line is up before EI runs, so the first two steps show that neither EI nor the instruction
  // after it lets the interrupt in.
  m.z80.int_line = true;
  EXPECT_EQ(m.z80.step(), 4u);  // EI
  EXPECT_TRUE(m.z80.ei_delay);
  EXPECT_EQ(m.z80.step(), 4u);  // the NOP after EI runs first
  EXPECT_EQ(m.z80.PC, 0x0102);
  // Entry (13) and the handler's first instruction (7) are one step.
  EXPECT_EQ(m.z80.step(), 20u);
  EXPECT_EQ(m.z80.PC, 0x003A);
  // LD A,n leaves WZ alone, so this is still the value the entry put there.
  EXPECT_EQ(m.z80.WZ, 0x0038);
  EXPECT_EQ(m.z80.A, 0x77);
  EXPECT_EQ(m.stacked(), 0x0102);
  EXPECT_FALSE(m.z80.iff1);
  EXPECT_FALSE(m.z80.iff2);
  EXPECT_EQ(m.bus->acknowledges, 1u);
}

TEST(Z80Interrupts, NmiDuringTheEiDelayIsTakenAtOnce) {
  Machine m({0xFB, 0x00});  // EI; NOP
  EXPECT_EQ(m.z80.step(), 4u);
  m.z80.nmi_pending = true;
  m.z80.int_line = true;
  EXPECT_EQ(m.z80.step(), 11u + 4u);  // entry, then the NOP at 0x0066
  EXPECT_EQ(m.z80.PC, 0x0067);
  EXPECT_EQ(m.z80.WZ, 0x0066);
  // The pushed address is that of the NOP after EI: unlike INT, the NMI does not let it run first.
  EXPECT_EQ(m.stacked(), 0x0101);
  EXPECT_FALSE(m.z80.nmi_pending);
  EXPECT_FALSE(m.z80.iff1);
  EXPECT_TRUE(m.z80.iff2);  // kept for RETN
  // int_line is still up, but the NMI entry cleared iff1, so the maskable request is not
  // acknowledged.
  EXPECT_EQ(m.bus->acknowledges, 0u);
}

TEST(Z80Interrupts, EntryTimesOfTheThreeModes) {
  struct Row {
    const char* name;
    uint8_t mode;
    uint8_t bus_byte;
    uint16_t handler;
    unsigned entry;
  };
  const Row rows[] = {
      {"IM 0 with RST 38h on the bus", 0, 0xFF, 0x0038, 13},
      {"IM 0 with RST 08h on the bus", 0, 0xCF, 0x0008, 13},
      {"IM 1", 1, 0x42, 0x0038, 13},
      {"IM 2, even byte", 2, 0x10, 0x1234, 19},
      {"IM 2, odd byte: the vector is read at the odd address", 2, 0x13, 0x5678, 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m({0x00});
    // Setting the flip-flops directly avoids the EI delay, so the very first step enters the
    // handler and the NOP at 0x0100 becomes the return address.
    m.z80.iff1 = m.z80.iff2 = true;
    m.z80.interrupt_mode = row.mode;
    m.z80.I = 0x90;
    m.bus->acknowledge_value = row.bus_byte;
    m.bus->load(0x9010, {0x34, 0x12, 0x00, 0x78, 0x56});
    m.bus->memory[row.handler] = 0x00;  // NOP
    m.z80.int_line = true;
    // The extra 4 T-states and the PC one past the handler come from the NOP there.
    EXPECT_EQ(m.z80.step(), row.entry + 4);
    EXPECT_EQ(m.z80.PC, row.handler + 1);
    EXPECT_EQ(m.z80.WZ, row.handler);
    EXPECT_EQ(m.stacked(), 0x0100);
    EXPECT_EQ(m.bus->acknowledges, 1u);
  }
}

TEST(Z80Interrupts, HaltIdlesFourTStatesAndReadsTheNextAddress) {
  Machine m({0x76, 0x3C});  // HALT; INC A
  std::string text;
  char* buffer = nullptr;
  size_t size = 0;
  m.z80.trace = open_memstream(&buffer, &size);
  EXPECT_EQ(m.z80.step(), 4u);
  EXPECT_TRUE(m.z80.halted);
  EXPECT_EQ(m.z80.PC, 0x0101);
  // Starting at 0x7F makes the three idle steps cross the seven-bit wrap: 0x7F, 0x00, 0x01, 0x02.
  m.z80.R = 0x7F;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.z80.step(), 4u);
  EXPECT_EQ(m.z80.R, 0x02);
  EXPECT_EQ(m.z80.PC, 0x0101);
  EXPECT_EQ(m.z80.A, 0);
  // open_memstream makes buffer and size valid only after a flush or close, and the caller must
  // free the buffer, so the order is close, copy, free.
  std::fclose(m.z80.trace);
  text.assign(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text,
            "z80 0100 r 0100 1 76\n"
            "z80 0101 r 0101 1 3c\n"
            "z80 0101 r 0101 1 3c\n"
            "z80 0101 r 0101 1 3c\n");

  // An interrupt ends the HALT; the handler returns past it.
  m.z80.trace = nullptr;
  m.z80.iff1 = m.z80.iff2 = true;
  m.z80.interrupt_mode = 1;
  m.bus->load(0x38, {0xFB, 0xC9});  // EI; RET
  m.z80.int_line = true;
  EXPECT_EQ(m.z80.step(), 13u + 4u);
  EXPECT_FALSE(m.z80.halted);
  // The handler's EI covers only RET. With the line still up, the step after RET would enter the
  // handler again instead of running INC A.
  m.z80.int_line = false;
  EXPECT_EQ(m.z80.step(), 10u);  // RET
  EXPECT_EQ(m.z80.PC, 0x0101);
  EXPECT_EQ(m.z80.step(), 4u);   // INC A
  EXPECT_EQ(m.z80.A, 1);
}

// LD A,I (0x57) and LD A,R (0x5F) copy IFF2 into P/V, bit 2 of F. An interrupt accepted directly
// afterwards clears that bit, which after_ld_a_ir lets the entry detect.
TEST(Z80Interrupts, LdAIrRightBeforeAnInterruptLeavesPvClear) {
  for (uint8_t op : {0x57, 0x5F}) {
    for (bool nmi : {false, true}) {
      SCOPED_TRACE(std::to_string(op) + (nmi ? " NMI" : " INT"));
      Machine m({0xED, op});
      m.z80.iff1 = m.z80.iff2 = true;
      m.z80.interrupt_mode = 1;
      EXPECT_EQ(m.z80.step(), 9u);
      EXPECT_TRUE(m.z80.F & 0x04);  // IFF2 as the instruction saw it
      EXPECT_TRUE(m.z80.after_ld_a_ir);
      EXPECT_EQ(m.z80.r_read, op == 0x5F);
      if (nmi) m.z80.nmi_pending = true;
      else m.z80.int_line = true;
      m.z80.step();  // entry and a NOP
      // NOP does not touch the flags, so the change must come from the interrupt entry.
      EXPECT_FALSE(m.z80.F & 0x04);
    }
  }
  // Without an interrupt P/V stays.
  Machine m({0xED, 0x57, 0x00});
  m.z80.iff2 = true;
  m.z80.step();
  m.z80.step();
  EXPECT_TRUE(m.z80.F & 0x04);
  EXPECT_FALSE(m.z80.after_ld_a_ir);
}

TEST(Z80Interrupts, InterruptedLdirResumesAtTheInstruction) {
  Machine m({0xED, 0xB0}, 0x2000);  // LDIR
  m.z80.B = 0; m.z80.C = 3;
  m.z80.H = 0x50; m.z80.L = 0x00;
  m.z80.D = 0x60; m.z80.E = 0x00;
  m.bus->load(0x5000, {1, 2, 3});
  m.z80.iff1 = m.z80.iff2 = true;
  m.z80.interrupt_mode = 1;
  EXPECT_EQ(m.z80.step(), 21u);
  // While LDIR repeats, bits 5 and 3 of F come from the high byte of PC; 0x20 has bit 5 set and
  // bit 3 clear.
  EXPECT_EQ(m.z80.F & 0x28, 0x20);  // from PC's high byte, 0x20
  m.z80.int_line = true;
  m.z80.step();
  // A repeating LDIR moves PC back to its own ED byte, so the return address restarts it with the
  // two remaining bytes.
  EXPECT_EQ(m.stacked(), 0x2000);
  EXPECT_EQ(m.bus->memory[0x6000], 1);
  EXPECT_EQ(m.bus->memory[0x6001], 0);
}

TEST(Z80Core, ResetSetsTheResetRegistersAndKeepsBToL) {
  Machine m({0xDD, 0x00});
  m.z80.step();  // under a DD prefix the HL forms name IX
  m.z80.B = 0x12, m.z80.L = 0x34, m.z80.H_alt = 0x56;
  m.z80.PC = 0x1234, m.z80.WZ = 0x99, m.z80.I = 0x80, m.z80.R = 0x7F;
  m.z80.iff1 = m.z80.iff2 = m.z80.halted = m.z80.nmi_pending = m.z80.ei_delay = true;
  m.z80.interrupt_mode = 2;
  m.z80.q = m.z80.last_q = 0x28;
  m.z80.reset();
  Z80::Registers r;
  m.z80.save_registers(r);
  // Starting from the saved record means fields not overwritten below compare equal to themselves.
  // That is why B, L and H_alt, which reset must keep, get checks of their own.
  Z80::Registers expected = r;
  expected.A = expected.F = 0xFF;
  expected.IX[0] = expected.IX[1] = expected.IY[0] = expected.IY[1] = 0xFF;
  expected.SP = 0xFFFF;
  expected.PC = expected.WZ = 0;
  expected.I = expected.R = 0;
  expected.iff1 = expected.iff2 = expected.interrupt_mode = expected.halted = 0;
  expected.nmi_pending = expected.ei_delay = expected.int_line = expected.after_ld_a_ir = 0;
  expected.q = expected.last_q = 0;
  EXPECT_EQ(r, expected);
  EXPECT_EQ(r.B, 0x12);
  EXPECT_EQ(r.L, 0x34);
  EXPECT_EQ(r.H_alt, 0x56);
  EXPECT_EQ(m.z80.index_low, &m.z80.L);
}

TEST(Z80Core, RCountsSevenBitsAndKeepsBitSeven) {
  Machine m({0x00, 0xDD, 0x00, 0xCB, 0x00, 0xED, 0x00});
  m.z80.R = 0xFE;
  m.z80.step();
  EXPECT_EQ(m.z80.R, 0xFF);
  // Each prefix and the opcode after it count separately, so DD 00 adds two: the low seven bits go
  // 0x7F, 0x00, 0x01 while bit 7 stays set, giving 0x81.
  m.z80.step();
  EXPECT_EQ(m.z80.R, 0x81);
  m.z80.step();
  EXPECT_EQ(m.z80.R, 0x83);
  m.z80.step();
  EXPECT_EQ(m.z80.R, 0x85);
  m.z80.r_read = true;
  m.z80.step();
  EXPECT_TRUE(m.z80.r_read);  // only the owner clears it
}

// What SCF leaves in bits 5 and 3 tells whether the instruction before it
// wrote F (then A alone counts) or not (then A OR F).
TEST(Z80Core, QSeenBySCF) {
  struct Row {
    const char* name;
    std::initializer_list<uint8_t> code;  // one instruction, then SCF
    uint8_t expected_53;
  };
  // A = 0 throughout; F = 0x28; the stack holds AF = 0x0028; AF' = 0x0028.
  const Row rows[] = {
      {"POP AF leaves Q at 0", {0xF1, 0x37}, 0x28},
      {"EX AF,AF' leaves Q at 0", {0x08, 0x37}, 0x28},
      {"LD A,n leaves Q at 0", {0x3E, 0x00, 0x37}, 0x28},
      {"OR A writes F", {0xB7, 0x37}, 0x00},
      {"SCF after SCF", {0x37, 0x37}, 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m(row.code);
    m.bus->load(0x7FF0, {0x28, 0x00});
    m.z80.SP = 0x7FF0;
    m.z80.F = 0x28;
    m.z80.F_alt = 0x28;
    m.z80.step();
    m.z80.step();
    EXPECT_EQ(m.z80.F & 0x28, row.expected_53);
    // Carry confirms that SCF has run.
    EXPECT_TRUE(m.z80.F & 0x01);
  }
}

TEST(Z80Core, TakenDjnzSetsWzToTheTarget) {
  Machine m({0x10, 0xFE, 0x10, 0x00});  // DJNZ $; DJNZ +0
  m.z80.B = 2;
  m.z80.WZ = 0x1111;
  EXPECT_EQ(m.z80.step(), 13u);
  EXPECT_EQ(m.z80.PC, 0x0100);
  EXPECT_EQ(m.z80.WZ, 0x0100);
  // Both steps run the DJNZ at 0x0100, since the first jumps back to it: B goes from 2 to 1 and
  // jumps, then from 1 to 0 and falls through.
  EXPECT_EQ(m.z80.step(), 8u);  // not taken: WZ stays
  EXPECT_EQ(m.z80.WZ, 0x0100);
  EXPECT_EQ(m.z80.B, 0);
}

TEST(Z80Core, TraceLinesOfEveryKindOfAccess) {
  // LD A,(5000h); OUT (34h),A; IN A,(12h); LD (5001h),A
  Machine m({0x3A, 0x00, 0x50, 0xD3, 0x34, 0xDB, 0x12, 0x32, 0x01, 0x50});
  m.bus->memory[0x5000] = 0xAB;
  // IN and OUT with an immediate port put A on the upper address half, so A = 0xAB gives ports
  // 0xAB34 and 0xAB12. The value read here replaces A and is what the last instruction stores.
  m.bus->input_value = 0xC5;
  char* buffer = nullptr;
  size_t size = 0;
  m.z80.trace = open_memstream(&buffer, &size);
  for (int i = 0; i < 4; ++i) m.z80.step();
  std::fclose(m.z80.trace);
  std::string text(buffer, size);
  std::free(buffer);
  // The first address on a line is where the instruction starts and stays the same for all its
  // accesses; the second is the address accessed.
  EXPECT_EQ(text,
            "z80 0100 r 0100 1 3a\n"
            "z80 0100 r 0101 1 00\n"
            "z80 0100 r 0102 1 50\n"
            "z80 0100 r 5000 1 ab\n"
            "z80 0103 r 0103 1 d3\n"
            "z80 0103 r 0104 1 34\n"
            "z80 0103 o ab34 1 ab\n"
            "z80 0105 r 0105 1 db\n"
            "z80 0105 r 0106 1 12\n"
            "z80 0105 i ab12 1 c5\n"
            "z80 0107 r 0107 1 32\n"
            "z80 0107 r 0108 1 01\n"
            "z80 0107 r 0109 1 50\n"
            "z80 0107 w 5001 1 c5\n");
}

TEST(Z80Core, RegisterRecordRoundTripsAndNormalises) {
  Z80TestBus bus;
  Z80 z80(&bus);
  Z80::Registers in{};
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&in);
  // Consecutive byte values make a swapped or shifted field visible, and give the flags non-zero
  // values other than 1.
  for (unsigned i = 0; i < sizeof in; ++i) bytes[i] = static_cast<uint8_t>(0x11 + i);
  z80.load_registers(in);
  EXPECT_EQ(z80.A, 0x11);
  EXPECT_EQ(z80.L_alt, 0x20);
  EXPECT_EQ(z80.IX[0], 0x21);
  EXPECT_EQ(z80.IY[1], 0x24);
  EXPECT_EQ(z80.SP, 0x2625);  // little-endian in the record
  EXPECT_EQ(z80.PC, 0x2827);
  EXPECT_EQ(z80.WZ, 0x2A29);
  EXPECT_EQ(z80.I, 0x2B);
  EXPECT_EQ(z80.R, 0x2C);
  EXPECT_EQ(z80.interrupt_mode, 0x2F & 3);
  EXPECT_EQ(z80.q, 0x35);
  EXPECT_EQ(z80.last_q, 0x36);
  Z80::Registers out{};
  z80.save_registers(out);
  Z80::Registers expected = in;
  // Flags loaded from any non-zero byte are saved as 1, and the mode keeps its low two bits: 0x2F
  // becomes 3. The other fields must come back unchanged.
  expected.iff1 = expected.iff2 = expected.halted = expected.int_line = 1;
  expected.nmi_pending = expected.ei_delay = expected.after_ld_a_ir = 1;
  expected.interrupt_mode = 3;
  EXPECT_TRUE(out == expected);
  expected.last_q ^= 1;
  EXPECT_FALSE(out == expected);

  // Loading points the HL forms back at H and L.
  bus.load(0x0100, {0x26, 0x99});  // LD H,99h
  // Imitates the state under a DD prefix. If loading left this pointer in place, LD H,99h would
  // write IX[0] instead of H.
  z80.index_high = z80.IX;
  z80.indexed = true;
  in.PC = 0x0100;
  // The byte pattern left these three set; a halted CPU or a waiting interrupt would keep the next
  // step from simply running LD H,99h.
  in.halted = 0;
  in.nmi_pending = 0;
  in.int_line = 0;
  z80.load_registers(in);
  z80.step();
  EXPECT_EQ(z80.H, 0x99);
  EXPECT_EQ(z80.IX[0], 0x21);
}

}  // namespace
