// The ARM7's modes, banks, exceptions, cycles and odd cases, which the qemu
// differential cannot show. Expected values are the ARM architecture
// manual's rules (version 4, ARM7TDMI timings without wait states) and the
// worked examples of the core's description.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "sound/arm7/arm7_internal.h"
#include "sound/arm7_test_util.h"

namespace vesk::test {
namespace {

using Setup = std::function<void(Arm7Machine&)>;
using Check = std::function<void(Arm7Machine&, uint32_t cycles)>;

// Runs `words` from `address` for `steps` steps through step_uncached and, on
// a fresh machine, through step_cached; `check` looks at both.
void on_both_paths(uint32_t address, const std::vector<uint32_t>& words, const Setup& setup, unsigned steps,
                   const Check& check) {
  for (int path = 0; path < 2; path++) {
    SCOPED_TRACE(path ? "step_cached" : "step_uncached");
    auto m = std::make_unique<Arm7Machine>();
    m->load(address, words);
    m->core.pc = address;
    setup(*m);
    uint32_t cycles = 0;
    for (unsigned i = 0; i < steps; i++)
      cycles += path ? Arm7::Inside(m->core).step_cached() : Arm7::Inside(m->core).step_uncached();
    check(*m, cycles);
  }
}

// A place of the machine that a case sets before its run or checks after it.
struct Place {
  enum Kind { reg, pc, cpsr, cpsr_bits, spsr, user_bank, svc_bank, irq_bank, und_bank, word, cycles, bus_reads } kind;
  uint32_t index = 0;  // the register, bank slot or SPSR, the CPSR's mask or the word's address
};
Place r(uint32_t n) { return {Place::reg, n}; }
Place at(uint32_t address) { return {Place::word, address}; }
Place spsr(uint32_t i) { return {Place::spsr, i}; }
Place user_bank(uint32_t i) { return {Place::user_bank, i}; }
Place svc_bank(uint32_t i) { return {Place::svc_bank, i}; }
Place irq_bank(uint32_t i) { return {Place::irq_bank, i}; }
Place und_bank(uint32_t i) { return {Place::und_bank, i}; }
Place cpsr_bits(uint32_t mask) { return {Place::cpsr_bits, mask}; }
const Place pc{Place::pc}, cpsr{Place::cpsr}, cycles{Place::cycles}, bus_reads{Place::bus_reads};

std::string name_of(const Place& p) {
  static const char* const names[] = {"r",        "pc",       "cpsr",     "cpsr and ", "spsr",   "user_bank", "svc_bank",
                                      "irq_bank", "und_bank", "word at ", "cycles",    "bus reads"};
  char index[16] = "";
  if (p.kind == Place::cpsr_bits || p.kind == Place::word)
    std::snprintf(index, sizeof index, "%x", p.index);
  else if (p.kind != Place::pc && p.kind != Place::cpsr && p.kind != Place::cycles && p.kind != Place::bus_reads)
    std::snprintf(index, sizeof index, "%u", p.index);
  return names[p.kind] + std::string(index);
}

// A register or bank slot: what a case sets, and most of what it checks.
uint32_t& slot(Arm7Machine& m, const Place& p) {
  switch (p.kind) {
    case Place::pc: return m.core.pc;
    case Place::cpsr: return m.core.cpsr;
    case Place::spsr: return m.core.spsr[p.index];
    case Place::user_bank: return m.core.user_bank[p.index];
    case Place::svc_bank: return m.core.svc_bank[p.index];
    case Place::irq_bank: return m.core.irq_bank[p.index];
    case Place::und_bank: return m.core.und_bank[p.index];
    case Place::reg: return m.core.r[p.index];
    default: break;
  }
  static uint32_t nowhere;
  ADD_FAILURE() << name_of(p) << " is not a register";
  return nowhere;
}

struct Value {
  Place place;
  uint32_t value;
};

// One run: `words` at `address`, `steps` steps, on both paths. Before it, the
// switch into `mode` (unless 0), then `before` in order; after it, `after`;
// `traced`, unless null, a line the run writes to the trace.
struct EdgeCase {
  const char* name;
  std::vector<uint32_t> words;
  unsigned steps;
  uint32_t mode;
  std::vector<Value> before, after;
  const char* traced = nullptr;
  uint32_t address = 0x1000;
};

void run_case(const EdgeCase& c) {
  SCOPED_TRACE(c.name);
  char* text = nullptr;
  size_t length = 0;
  on_both_paths(
      c.address, c.words,
      [&](Arm7Machine& m) {
        if (c.mode) m.core.switch_mode(c.mode);
        for (const Value& v : c.before) {
          if (v.place.kind == Place::word)
            m.put32(v.place.index, v.value);
          else
            slot(m, v.place) = v.value;
        }
        if (c.traced) m.core.trace = open_memstream(&text, &length);
      },
      c.steps,
      [&](Arm7Machine& m, uint32_t taken) {
        if (c.traced) {
          std::fclose(m.core.trace);
          m.core.trace = nullptr;
          EXPECT_NE(std::string(text).find(c.traced), std::string::npos) << text;
          std::free(text);
        }
        for (const Value& v : c.after) {
          uint32_t now;
          switch (v.place.kind) {
            case Place::word: now = m.get32(v.place.index); break;
            case Place::cpsr_bits: now = m.core.cpsr & v.place.index; break;
            case Place::cycles: now = taken; break;
            case Place::bus_reads: now = m.bus.reads; break;
            default: now = slot(m, v.place);
          }
          EXPECT_EQ(now, v.value) << name_of(v.place);
        }
      });
}

// The message lines of a trace, without the fetch and access lines.
std::string messages(const char* text) {
  std::string out, line;
  for (const char* p = text; *p; p++) {
    line += *p;
    if (*p != '\n') continue;
    if (line.find(" # ") != std::string::npos) out += line;
    line.clear();
  }
  return out;
}

void common_registers(Arm7Machine& m) {
  m.core.cpsr = 0x13;  // SVC, IRQ and FIQ enabled
  m.core.r[0] = 0x2000;
  m.core.r[1] = 0x2004;
  m.core.r[2] = 0xFF;
  m.core.r[3] = 0x12345678;
  m.core.r[4] = 0xFFFFFF80;
  m.core.r[7] = 0;
  m.core.r[14] = 0x3000;
  m.put32(0x2000, 0x1000);
  m.put32(0x2004, 0x1000);
}

struct CycleCase {
  const char* name;
  uint32_t word;
  uint32_t cycles;
};

TEST(Arm7Cycles, EveryClass) {
  static const CycleCase cases[] = {
      {"mov r6, r2", 0xE1A06002, 1},
      {"mov r6, r2, lsl r2", 0xE1A06212, 2},
      {"mov pc, lr", 0xE1A0F00E, 3},
      {"mov pc, lr, lsl r7", 0xE1A0F71E, 4},
      {"cmp r2, r3", 0xE1520003, 1},
      {"cmp r2, r3, lsl r7", 0xE1520713, 2},
      {"mrs r6, cpsr", 0xE10F6000, 1},
      {"msr cpsr_f, r2", 0xE128F002, 1},
      {"mul r6, r2, r2 (Rs 0xFF)", 0xE0060292, 2},
      {"mul r6, r2, r4 (Rs 0xFFFFFF80)", 0xE0060492, 2},
      {"mul r6, r2, r3 (Rs 0x12345678)", 0xE0060392, 5},
      {"mla r6, r2, r3, r2", 0xE0262392, 6},
      {"umull r6, r7, r2, r3", 0xE0876392, 6},
      {"umlal r6, r7, r2, r3", 0xE0A76392, 7},
      {"smull r6, r7, r2, r2", 0xE0C76292, 3},
      {"smlal r6, r7, r2, r4", 0xE0E76492, 4},
      {"ldr r6, [r0]", 0xE5906000, 3},
      {"ldr pc, [r0]", 0xE590F000, 5},
      {"ldrb r6, [r0]", 0xE5D06000, 3},
      {"str r6, [r0]", 0xE5806000, 2},
      {"strb r6, [r0]", 0xE5C06000, 2},
      {"ldrh r6, [r0]", 0xE1D060B0, 3},
      {"ldrsb r6, [r0]", 0xE1D060D0, 3},
      {"ldrsh pc, [r0]", 0xE1D0F0F0, 5},
      {"strh r6, [r0]", 0xE1C060B0, 2},
      {"ldm r0, {r6, r7}", 0xE89000C0, 4},
      {"ldm r0, {r6, pc}", 0xE8908040, 6},
      {"stm r0, {r6, r7, r8}", 0xE88001C0, 4},
      {"swp r6, r2, [r0]", 0xE1006092, 4},
      {"swpb r6, r2, [r0]", 0xE1406092, 4},
      {"b", 0xEA000000, 3},
      {"bl", 0xEB000000, 3},
      {"bx lr", 0xE12FFF1E, 3},
      {"swi 0", 0xEF000000, 3},
      {"undefined", 0xE7F000F0, 3},
      {"moveq r6, r2 (condition fails)", 0x01A06002, 1},
      {"condition NV", 0xF1A06002, 1},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    on_both_paths(0x1000, {c.word}, common_registers, 1,
                  [&](Arm7Machine&, uint32_t cycles) { EXPECT_EQ(cycles, c.cycles); });
  }
}

TEST(Arm7Cycles, ConditionNvChangesNothing) {
  on_both_paths(0x1000, {0xF3B0F000 /* movs pc, #0 with NV */}, common_registers, 1, [](Arm7Machine& m, uint32_t) {
    EXPECT_EQ(m.core.pc, 0x1004u);
    EXPECT_EQ(m.core.cpsr, 0x13u);
    EXPECT_EQ(m.core.executed, 0u);
  });
}

TEST(Arm7Exceptions, ResetStateAndFiqMaskedUntilSoftwareClearsF) {
  on_both_paths(
      0, {},
      [](Arm7Machine& m) {
        m.core.reset();
        EXPECT_EQ(m.core.pc, 0u);
        EXPECT_EQ(m.core.cpsr, 0xD3u);
        m.core.fiq_input = true;
        m.put32(0x00, 0xE321F013);  // msr cpsr_c, #0x13
        m.put32(0x04, 0xE3A00001);  // mov r0, #1
        m.put32(0x1C, 0xE3A01002);  // mov r1, #2
      },
      0,
      [](Arm7Machine& m, uint32_t) {
        const bool cached = Arm7::Inside(m.core).decoded_pages()[0] != nullptr;
        (void)cached;
        const uint32_t first = Arm7::Inside(m.core).step_uncached();
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(m.core.pc, 4u);
        const uint32_t second = Arm7::Inside(m.core).step_cached();
        EXPECT_EQ(second, 4u);  // 3 for the entry and the vector's first instruction
        EXPECT_EQ(m.core.cpsr, 0xD1u);
        EXPECT_EQ(m.core.r[14], 8u);
        EXPECT_EQ(m.core.spsr[0], 0x13u);
        EXPECT_EQ(m.core.r[1], 2u);
        EXPECT_EQ(m.core.r[0], 0u);
        EXPECT_EQ(m.core.pc, 0x20u);
      });
}

TEST(Arm7Exceptions, FiqBeforeIrqAndIrqWaitsForI) {
  on_both_paths(
      0x18, {0xE3A02003 /* 18: mov r2, #3 */, 0xE321F051 /* 1C: msr cpsr_c, #0x51 */},
      [](Arm7Machine& m) {
        m.core.cpsr = 0x13;
        m.core.pc = 0x1000;
        m.core.fiq_input = m.core.irq_input = true;
      },
      1,
      [](Arm7Machine& m, uint32_t cycles) {
        EXPECT_EQ(cycles, 4u);
        EXPECT_EQ(m.core.cpsr, 0x51u);  // the handler cleared I, kept F
        EXPECT_EQ(m.core.r[14], 0x1004u);
        m.core.fiq_input = false;
        EXPECT_EQ(Arm7::Inside(m.core).step_cached(), 4u);
        EXPECT_EQ(m.core.cpsr, 0xD2u);  // IRQ mode, I set, F kept
        EXPECT_EQ(m.core.spsr[1], 0x51u);
        EXPECT_EQ(m.core.r[14], 0x24u);
        EXPECT_EQ(m.core.r[2], 3u);
      });
}

TEST(Arm7Exceptions, UndefinedWordsEnterUndMode) {
  static const struct {
    const char* name;
    uint32_t word;
  } cases[] = {
      {"class 011 with bit 4", 0xE7F000F0}, {"MCR", 0xEE010F10},          {"MRC", 0xEE110F10},
      {"LDC", 0xED900000},                  {"STC", 0xED800000},          {"CDP", 0xEE000000},
      {"class 110 other", 0xEC000000},      {"store with bits 6-5 = 2", 0xE1C060D0},
      {"store with bits 6-5 = 3", 0xE1C060F0}, {"TST without S", 0xE1000000}, {"CMN without S, immediate", 0xE3600000},
      {"multiply space, not a multiply", 0xE1200090},
  };
  for (const auto& c : cases) {
    char traced[96];
    std::snprintf(traced, sizeof traced, "arm7 00001000 # undefined %08x\n", c.word);
    run_case({c.name,
              {c.word},
              1,
              0,
              {{cpsr, 0x60000053} /* SVC with F set, I clear */, {und_bank(0), 0x7000}},
              {{cycles, 3}, {pc, 4}, {r(14), 0x1004}, {r(13), 0x7000}, {spsr(4), 0x60000053}, {cpsr, 0x600000DB}},
              traced});
  }
}

TEST(Arm7Exceptions, SoftwareInterruptFromUserMode) {
  run_case({"swi from usr",
            {0xEF123456},
            1,
            Arm7::mode_usr,
            {{cpsr, 0x80000010}, {svc_bank(0), 0x5000}},
            {{cpsr, 0x80000093}, {spsr(2), 0x80000010}, {r(14), 0x1004}, {r(13), 0x5000}, {pc, 8}}});
}

TEST(Arm7Banks, ModeSwitchesKeepEachModesCopies) {
  Arm7Machine m;
  m.core.cpsr = 0x13;
  for (int i = 8; i <= 14; i++) m.core.r[i] = 0x100 + i;
  m.core.switch_mode(Arm7::mode_fiq);
  for (int i = 8; i <= 14; i++) m.core.r[i] = 0xF00 + i;
  m.core.switch_mode(Arm7::mode_svc);
  for (int i = 8; i <= 12; i++) EXPECT_EQ(m.core.r[i], 0x100u + i);
  EXPECT_EQ(m.core.r[13], 0x10Du);
  EXPECT_EQ(m.core.r[14], 0x10Eu);
  m.core.switch_mode(Arm7::mode_fiq);
  for (int i = 8; i <= 14; i++) EXPECT_EQ(m.core.r[i], 0xF00u + i);
  m.core.switch_mode(Arm7::mode_irq);
  for (int i = 8; i <= 12; i++) EXPECT_EQ(m.core.r[i], 0x100u + i);
  m.core.r[8] = 0x888;
  m.core.r[13] = 0x1313;
  m.core.switch_mode(Arm7::mode_usr);
  EXPECT_EQ(m.core.r[8], 0x888u);  // r8-r12 carried from IRQ to USR
  EXPECT_EQ(m.core.r[13], 0u);     // the user r13 was never set
  m.core.switch_mode(Arm7::mode_irq);
  EXPECT_EQ(m.core.r[13], 0x1313u);
  EXPECT_EQ(m.core.cpsr, 0x12u);
}

TEST(Arm7Banks, SpsrIndexTable) {
  const uint32_t expected[32] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                 5, 0, 1, 2, 5, 5, 5, 3, 5, 5, 5, 4, 5, 5, 5, 5};
  for (uint32_t mode = 0; mode < 32; mode++) EXPECT_EQ(Arm7::spsr_index(mode), expected[mode]) << mode;
}

TEST(Arm7Banks, ConditionTablesByFlags) {
  // Each condition by its definition in the manual, over all 16 flag states.
  for (uint32_t flags = 0; flags < 16; flags++) {
    const bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
    const bool want[16] = {z,  !z,       c,          !c,     n,      !n,          v,    !v,
                           c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    for (uint32_t cond = 0; cond < 16; cond++)
      EXPECT_EQ(Arm7::condition_passes(cond << 28, flags << 28), want[cond]) << cond << " " << flags;
  }
}

TEST(Arm7Banks, SpsrInModesWithoutOne) {
  // MRS r0, SPSR then MSR SPSR_fc, r1: in USR and SYS the CPSR is read and
  // nothing is written; in SVC, SPSR_svc both times.
  const std::vector<uint32_t> words = {0xE14F0000 /* mrs r0, spsr */, 0xE169F001 /* msr spsr_fc, r1 */};
  static const EdgeCase cases[] = {
      {"usr",
       words,
       2,
       Arm7::mode_usr,
       {{cpsr, 0x40000010}, {r(1), 0xF00000D3}},
       {{r(0), 0x40000010}, {spsr(0), 0}, {spsr(1), 0}, {spsr(2), 0}, {spsr(3), 0}, {spsr(4), 0}, {cpsr, 0x40000010}}},
      {"sys",
       words,
       2,
       Arm7::mode_sys,
       {{cpsr, 0x4000001F}, {r(1), 0xF00000D3}},
       {{r(0), 0x4000001F}, {spsr(0), 0}, {spsr(1), 0}, {spsr(2), 0}, {spsr(3), 0}, {spsr(4), 0}, {cpsr, 0x4000001F}}},
      {"svc", words, 2, 0, {{spsr(2), 0x20000010}, {r(1), 0xF00000D3}}, {{r(0), 0x20000010}, {spsr(2), 0xF00000D3}}},
  };
  for (const EdgeCase& c : cases) run_case(c);
}

TEST(Arm7Banks, IllegalModeSharesTheUserBankAndIsTraced) {
  char* text = nullptr;
  size_t length = 0;
  on_both_paths(
      0x1000, {0xE121F001 /* msr cpsr_c, r1 */, 0xE14F2000 /* mrs r2, spsr */, 0xE121F003 /* msr cpsr_c, r3 */},
      [&](Arm7Machine& m) {
        m.core.cpsr = 0xD3;
        m.core.r[13] = 0x5000;
        m.core.user_bank[5] = 0x6000;
        m.core.r[1] = 0xC0;  // mode 0
        m.core.r[3] = 0xD3;
        m.core.trace = open_memstream(&text, &length);
      },
      3,
      [&](Arm7Machine& m, uint32_t) {
        std::fclose(m.core.trace);
        m.core.trace = nullptr;
        EXPECT_EQ(messages(text),
                  "arm7 00001000 # illegal mode 00000000\narm7 00001000 # illegal mode 00000000\n"
                  "arm7 00001008 # illegal mode 00000000\narm7 00001008 # illegal mode 00000000\n");
        std::free(text);
        EXPECT_EQ(m.core.r[2], 0xC0u);  // no SPSR: MRS gives the CPSR
        EXPECT_EQ(m.core.r[13], 0x5000u);
        EXPECT_EQ(m.core.cpsr, 0xD3u);
      });
}

TEST(Arm7Semantics, ExceptionReturnByDataProcessing) {
  static const EdgeCase cases[] = {
      // MOVS pc, lr in IRQ mode: the CPSR becomes SPSR_irq, banks switched back.
      {"movs pc, lr in irq",
       {0xE1B0F00E},
       1,
       Arm7::mode_irq,
       {{cpsr, 0x92}, {spsr(1), 0x60000010}, {r(13), 0x1300}, {r(14), 0x3000}, {user_bank(5), 0x4400}},
       {{cpsr, 0x60000010}, {pc, 0x3000}, {r(13), 0x4400}, {irq_bank(0), 0x1300}, {cycles, 3}}},
      // The same in USR mode only sets the program counter and the flags.
      {"movs pc, lr in usr",
       {0xE1B0F00E},
       1,
       Arm7::mode_usr,
       {{cpsr, 0x20000010}, {r(14), 0x80003001}},
       {{cpsr, 0xA0000010}, {pc, 0x80003000}}},
      // A T bit in the SPSR is refused.
      {"movs pc, lr with T in the spsr",
       {0xE1B0F00E},
       1,
       0,
       {{spsr(2), 0x00000030}, {r(14), 0x3000}},
       {{cpsr, 0x10}},
       "arm7 00001000 # thumb state refused 00000030\n"},
  };
  for (const EdgeCase& c : cases) run_case(c);
}

TEST(Arm7Semantics, StatusRegisterWrites) {
  static const EdgeCase cases[] = {
      // MSR CPSR_fc in USR mode changes only N, Z, C, V.
      {"msr cpsr_fc in usr", {0xE129F001}, 1, Arm7::mode_usr, {{cpsr, 0x10}, {r(1), 0xF00000DF}}, {{cpsr, 0xF0000010}}},
      // MSR CPSR_c with T set in a privileged mode: refused and traced.
      {"msr cpsr_c with T",
       {0xE121F001},
       1,
       0,
       {{r(1), 0xF3}},
       {{cpsr, 0xD3}},
       "arm7 00001000 # thumb state refused 000000f3\n"},
      // Bits 27-24 are never written; the x and s fields are.
      {"msr cpsr_fsx, r1", {0xE12EF001}, 1, 0, {{r(1), 0xFFFFFF00}}, {{cpsr, 0xF0FFFFD3}}},
  };
  for (const EdgeCase& c : cases) run_case(c);
}

TEST(Arm7Semantics, BranchExchangeRefusesThumb) {
  run_case({"bx r1 to thumb",
            {0xE12FFF11},
            1,
            0,
            {{r(1), 0x1003}},
            {{pc, 0x1000}, {cpsr_bits(0x20), 0}},
            "arm7 00002000 # thumb entry refused 00001003\n",
            0x2000});
}

struct ShiftCase {
  const char* name;
  uint32_t word;  // movs r0, r1, <shift> (Rs = r2)
  uint32_t r1, r2, carry_in;
  uint32_t result, carry;
};

TEST(Arm7Semantics, ShifterOperandAndCarry) {
  static const ShiftCase cases[] = {
      {"lsl r2=33", 0xE1B00211, 0xFFFFFFFF, 33, 1, 0, 0},
      {"lsl r2=32", 0xE1B00211, 0x00000001, 32, 0, 0, 1},
      {"lsl r2=0", 0xE1B00211, 0x80000000, 0x100, 1, 0x80000000, 1},
      {"lsl r2=1", 0xE1B00211, 0x80000001, 1, 0, 2, 1},
      {"lsr r2=32", 0xE1B00231, 0x80000000, 32, 0, 0, 1},
      {"lsr r2=33", 0xE1B00231, 0xFFFFFFFF, 33, 1, 0, 0},
      {"asr r2=40", 0xE1B00251, 0x80000000, 40, 0, 0xFFFFFFFF, 1},
      {"asr r2=32 positive", 0xE1B00251, 0x7FFFFFFF, 32, 1, 0, 0},
      {"ror r2=32", 0xE1B00271, 0x80000001, 32, 0, 0x80000001, 1},
      {"ror r2=36", 0xE1B00271, 0x00000018, 36, 0, 0x80000001, 1},
      {"ror r2=64", 0xE1B00271, 0x00000001, 64, 1, 1, 0},
      {"asr #32 (field 0)", 0xE1B00041, 0x80000000, 0, 0, 0xFFFFFFFF, 1},
      {"lsr #32 (field 0)", 0xE1B00021, 0x80000000, 0, 0, 0, 1},
      {"lsl #0", 0xE1B00001, 0x12345678, 0, 1, 0x12345678, 1},
      {"lsl #4", 0xE1B00201, 0x1234567F, 0, 0, 0x234567F0, 1},
      {"rrx", 0xE1B00061, 0x00000003, 0, 1, 0x80000001, 1},
      {"ror #4", 0xE1B00261, 0x0000000F, 0, 0, 0xF0000000, 1},
      {"immediate 2 ror 2", 0xE3B00102, 0, 0, 0, 0x80000000, 1},
      {"immediate 0xFF ror 0 keeps C", 0xE3B000FF, 0, 0, 1, 0xFF, 1},
  };
  for (const ShiftCase& c : cases)
    run_case({c.name,
              {c.word},
              1,
              0,
              {{r(1), c.r1}, {r(2), c.r2}, {cpsr, 0x13 | c.carry_in << 29}},
              {{r(0), c.result}, {cpsr_bits(1u << 29), c.carry << 29}}});
}

TEST(Arm7Semantics, ProgramCounterReads) {
  static const struct {
    const char* name;
    uint32_t word;
    uint32_t address;  // where the result is: 0 for r0, else memory
    uint32_t expected;
  } cases[] = {
      {"add r0, pc, #0", 0xE28F0000, 0, 0x1008},
      {"add r0, pc, r1, lsl r1 (register shift)", 0xE08F0111, 0, 0x100C},
      {"add r0, r1, pc, lsl r1 (register shift)", 0xE081011F, 0, 0x100C},
      {"mov r0, r1, lsl pc (amount from pc + 8)", 0xE1A00F11, 0, 0},
      {"str pc, [r2]", 0xE582F000, 0x2000, 0x100C},
      {"stm r2, {pc}", 0xE8828000, 0x2000, 0x100C},
      {"strh pc, [r2]", 0xE1C2F0B0, 0x2000, 0x100C},
      {"ldr r0, [pc, #-8] (own word)", 0xE51F0008, 0, 0xE51F0008},
  };
  for (const auto& c : cases)
    run_case({c.name, {c.word}, 1, 0, {{r(1), 0}, {r(2), 0x2000}}, {{c.address ? at(c.address) : r(0), c.expected}}});
}

TEST(Arm7Semantics, UnalignedAccesses) {
  static const struct {
    const char* name;
    uint32_t word;
    uint32_t r1;
    uint32_t result;
  } cases[] = {
      {"ldr 0x2002 rotates by 16", 0xE5910000, 0x2002, 0xF2114433},
      {"ldr 0x2001 rotates by 8", 0xE5910000, 0x2001, 0x114433F2},
      {"ldrh 0x2001 rotates the aligned halfword", 0xE1D100B0, 0x2001, 0x110000F2},
      {"ldrh 0x2000", 0xE1D100B0, 0x2000, 0xF211},
      {"ldrsh 0x2001 is the signed byte at 0x2001", 0xE1D100F0, 0x2001, 0xFFFFFFF2},
      {"ldrsh 0x2000", 0xE1D100F0, 0x2000, 0xFFFFF211},
      {"ldrsb 0x2001", 0xE1D100D0, 0x2001, 0xFFFFFFF2},
      {"ldrb 0x2003", 0xE5D10000, 0x2003, 0x44},
      {"swp 0x2002 rotates the old word", 0xE1010092, 0x2002, 0xF2114433},
  };
  for (const auto& c : cases)
    run_case({c.name, {c.word}, 1, 0, {{at(0x2000), 0x4433F211}, {r(1), c.r1}}, {{r(0), c.result}}});
  // Stores clear the low bits: a word at 0x2002 writes 0x2000-0x2003, a halfword at 0x2003 writes 0x2002.
  run_case({"str at 0x2002, strh at 0x2007",
            {0xE5812000 /* str r2, [r1] */, 0xE1C320B0 /* strh r2, [r3] */},
            2,
            0,
            {{r(1), 0x2002}, {r(2), 0xAABBCCDD}, {r(3), 0x2007}},
            {{at(0x2000), 0xAABBCCDD}, {at(0x2004), 0xCCDD0000}}});
}

TEST(Arm7Semantics, BlockTransferBaseRules) {
  static const EdgeCase cases[] = {
      // LDM r0!, {r0, r1}: r0 keeps the loaded word.
      {"ldm r0!, {r0, r1}",
       {0xE8B00003},
       1,
       0,
       {{r(0), 0x2000}, {at(0x2000), 0x11}, {at(0x2004), 0x22}},
       {{r(0), 0x11}, {r(1), 0x22}}},
      // STM r1!, {r0, r1} stores the new base for r1; STM r0!, {r0, r1} stores the old one.
      {"stm r1!, {r0, r1}",
       {0xE8A10003},
       1,
       0,
       {{r(0), 0x77}, {r(1), 0x2000}},
       {{at(0x2000), 0x77}, {at(0x2004), 0x2008}, {r(1), 0x2008}}},
      {"stm r0!, {r0, r1}",
       {0xE8A00003},
       1,
       0,
       {{r(0), 0x2000}, {r(1), 0x99}},
       {{at(0x2000), 0x2000}, {at(0x2004), 0x99}, {r(0), 0x2008}}},
      // An empty list loads the program counter from the base and moves it by 64.
      {"ldm r0!, {}",
       {0xE8B00000},
       1,
       0,
       {{r(0), 0x2000}, {at(0x2000), 0x4000}},
       {{pc, 0x4000}, {r(0), 0x2040}, {cycles, 5}}},
      // The four addressing modes: {r1, r2} at base 0x2010.
      {"stmia r0!",
       {0xE8A00006},
       1,
       0,
       {{r(0), 0x2010}, {r(1), 0x111}, {r(2), 0x222}},
       {{at(0x2010), 0x111}, {at(0x2014), 0x222}, {r(0), 0x2018}}},
      {"stmib r0!",
       {0xE9A00006},
       1,
       0,
       {{r(0), 0x2010}, {r(1), 0x111}, {r(2), 0x222}},
       {{at(0x2014), 0x111}, {at(0x2018), 0x222}, {r(0), 0x2018}}},
      {"stmda r0!",
       {0xE8200006},
       1,
       0,
       {{r(0), 0x2010}, {r(1), 0x111}, {r(2), 0x222}},
       {{at(0x200C), 0x111}, {at(0x2010), 0x222}, {r(0), 0x2008}}},
      {"stmdb r0!",
       {0xE9200006},
       1,
       0,
       {{r(0), 0x2010}, {r(1), 0x111}, {r(2), 0x222}},
       {{at(0x2008), 0x111}, {at(0x200C), 0x222}, {r(0), 0x2008}}},
  };
  for (const EdgeCase& c : cases) run_case(c);
}

TEST(Arm7Semantics, BlockTransfersWithS) {
  static const EdgeCase cases[] = {
      // LDM sp!, {r0, pc}^ in SVC: the SPSR returns, the write-back goes to r13_svc.
      {"ldm sp!, {r0, pc}^ in svc",
       {0xE8FD8001},
       1,
       0,
       {{r(13), 0x2000}, {spsr(2), 0x40000010}, {user_bank(5), 0x9999}, {at(0x2000), 0x55}, {at(0x2004), 0x3000}},
       {{cpsr, 0x40000010}, {pc, 0x3000}, {r(0), 0x55}, {r(13), 0x9999}, {svc_bank(0), 0x2008}, {cycles, 6}}},
      // LDM r0, {r13, r14}^ in SVC loads the user registers.
      {"ldm r0, {r13, r14}^ in svc",
       {0xE8D06000},
       1,
       0,
       {{r(0), 0x2000}, {r(13), 0x1313}, {at(0x2000), 0xAA}, {at(0x2004), 0xBB}},
       {{r(13), 0x1313}, {user_bank(5), 0xAA}, {user_bank(6), 0xBB}}},
      // STM r0, {r8, r13}^ in FIQ stores the user r8 and r13.
      {"stm r0, {r8, r13}^ in fiq",
       {0xE8C02100},
       1,
       Arm7::mode_fiq,
       {{user_bank(0), 0x88}, {user_bank(5), 0xDD}, {r(8), 0xF8}, {r(13), 0xFD}, {r(0), 0x2000}},
       {{at(0x2000), 0x88}, {at(0x2004), 0xDD}}},
  };
  for (const EdgeCase& c : cases) run_case(c);
}

TEST(Arm7Semantics, MultiplyIntoR15SetsFlagsOnly) {
  static const EdgeCase cases[] = {
      {"muls pc, r2, r3",
       {0xE01F0392},
       1,
       0,
       {{r(2), 0}, {r(3), 5}, {cpsr, 0x30000013}},
       {{pc, 0x1004}, {cpsr, 0x70000013} /* Z set, C and V kept */}},
      {"smulls r6, r7, r2, r3",
       {0xE0D76392},
       1,
       0,
       {{r(2), 0xFFFFFFFE}, {r(3), 3}},
       {{r(6), 0xFFFFFFFA}, {r(7), 0xFFFFFFFF}, {cpsr_bits(0xF0000000), 0x80000000}}},
  };
  for (const EdgeCase& c : cases) run_case(c);
}

TEST(Arm7Memory, OutsideRamThroughTheBus) {
  run_case({"ldr r0, [r1] at 0x808000", {0xE5910000}, 1, 0, {{r(1), 0x808000}}, {{r(0), 0xFFFFFFFF}, {bus_reads, 1}}});
  // Catching up after a skipped loop: the logged values in turn, the bus untouched.
  on_both_paths(
      0x1000, {0xE5910000, 0xE5912000, 0xE5913000},
      [](Arm7Machine& m) {
        m.core.r[1] = 0x808000;
        m.core.idle().mode = 4;
        m.core.idle().outside_log[0].value = 0xAAAA;
        m.core.idle().outside_log[1].value = 0xBBBB;
        m.core.idle().outside_count = 2;
      },
      3,
      [](Arm7Machine& m, uint32_t) {
        EXPECT_EQ(m.core.r[0], 0xAAAAu);
        EXPECT_EQ(m.core.r[2], 0xBBBBu);
        EXPECT_EQ(m.core.r[3], 0xAAAAu);
        EXPECT_EQ(m.bus.reads, 0u);
      });
  // A fetch at or above 0x808000 gives all ones: one cycle, the program counter moves on.
  run_case({"fetch at 0x808000", {}, 1, 0, {{pc, 0x808000}}, {{cycles, 1}, {pc, 0x808004}}});
}

TEST(Arm7Memory, TraceLinesOfAFetchAndARead) {
  char* text = nullptr;
  size_t length = 0;
  Arm7Machine m;
  m.put32(0x100, 0xE5910000);
  m.bus.regs[0] = 0x1234ABCD;
  m.core.pc = 0x100;
  m.core.r[1] = 0x800000;
  m.core.trace = open_memstream(&text, &length);
  m.core.run(1);  // a trace file makes every step uncached
  std::fclose(m.core.trace);
  m.core.trace = nullptr;
  EXPECT_EQ(std::string(text), "arm7 00000100 f 00000100 4 e5910000\narm7 00000100 r 00800000 4 1234abcd\n");
  std::free(text);
  EXPECT_EQ(Arm7::Inside(m.core).decoded_pages()[0], nullptr);
}

TEST(Arm7Memory, TraceLinesOfSizedWrites) {
  char* text = nullptr;
  size_t length = 0;
  Arm7Machine m;
  m.load(0x100, {0xE5C12000 /* strb r2, [r1] */, 0xE1C120B2 /* strh r2, [r1, #2] */, 0xE5812004 /* str r2, [r1, #4] */});
  m.core.pc = 0x100;
  m.core.r[1] = 0x2000;
  m.core.r[2] = 0x89ABCDEF;
  m.core.trace = open_memstream(&text, &length);
  for (int i = 0; i < 3; i++) Arm7::Inside(m.core).step_uncached();
  std::fclose(m.core.trace);
  m.core.trace = nullptr;
  EXPECT_EQ(std::string(text),
            "arm7 00000100 f 00000100 4 e5c12000\narm7 00000100 w 00002000 1 ef\n"
            "arm7 00000104 f 00000104 4 e1c120b2\narm7 00000104 w 00002002 2 cdef\n"
            "arm7 00000108 f 00000108 4 e5812004\narm7 00000108 w 00002004 4 89abcdef\n");
  std::free(text);
}

TEST(Arm7Cache, FreshEntryOfWordZeroIsDecoded) {
  Arm7Machine m;
  m.core.pc = 0x3000;     // RAM holds 0: ANDEQ r0, r0, r0
  m.core.cpsr = 0x40000013;  // Z set: it runs
  EXPECT_EQ(Arm7::Inside(m.core).step_cached(), 1u);
  EXPECT_EQ(m.core.executed, 1u);
  ASSERT_NE(Arm7::Inside(m.core).decoded_pages()[3], nullptr);
  EXPECT_NE(Arm7::Inside(m.core).decoded_pages()[3][0].handler, nullptr);
}

TEST(Arm7Cache, MirroredAddressesShareEntries) {
  Arm7Machine m(0x1FFFFF);
  m.put32(0, 0xE3A00005);  // mov r0, #5
  m.core.pc = 0x200000;
  m.core.run(1);
  EXPECT_EQ(m.core.r[0], 5u);
  EXPECT_EQ(m.core.pc, 0x200004u);
  ASSERT_NE(Arm7::Inside(m.core).decoded_pages()[0], nullptr);
  EXPECT_EQ(Arm7::Inside(m.core).decoded_pages()[0][0].word, 0xE3A00005u);
  for (size_t page = 1; page < 2048; page++) EXPECT_EQ(Arm7::Inside(m.core).decoded_pages()[page], nullptr);
  // After the memory grows to 8 MB the old entries stay and 0x200000 is its own word.
  m.core.ram_mask = 0x7FFFFF;
  m.put32(0x200000, 0xE3A00007);  // mov r0, #7
  m.core.pc = 0x200000;
  m.core.run(1);
  EXPECT_EQ(m.core.r[0], 7u);
  m.core.pc = 0;
  m.core.run(1);
  EXPECT_EQ(m.core.r[0], 5u);
}

TEST(Arm7Cache, CodeInTheRegisterAreaIsFetchedEveryTime) {
  Arm7Machine m;
  m.bus.regs[0] = 0xE2800001;  // add r0, r0, #1 at 0x800000
  m.core.pc = 0x800000;
  EXPECT_EQ(Arm7::Inside(m.core).run_cached(0, 100), 0u);
  for (int i = 0; i < 3; i++) {
    m.core.pc = 0x800000;
    Arm7::Inside(m.core).step_cached();
  }
  EXPECT_EQ(m.core.r[0], 3u);
  EXPECT_EQ(m.bus.reads, 3u);
  for (const auto& page : Arm7::Inside(m.core).decoded_pages()) EXPECT_EQ(page, nullptr);
}

TEST(Arm7Cache, FiqRaisedByARegisterWriteEndsTheRun) {
  Arm7Machine m;
  m.load(0x1000, {0xE5812000 /* str r2, [r1]: raises FIQ */, 0xE2800001, 0xE2800001, 0xEAFFFFFE});
  m.put32(0x1C, 0xE3A03009);  // mov r3, #9
  m.core.cpsr = 0x13;
  m.core.pc = 0x1000;
  m.core.r[1] = TestArm7Bus::fiq_address;
  m.core.r[2] = 1;
  EXPECT_EQ(Arm7::Inside(m.core).run_cached(0, 100), 2u);  // the store only
  EXPECT_EQ(m.core.pc, 0x1004u);
  EXPECT_EQ(Arm7::Inside(m.core).step_cached(), 4u);  // entry and the vector's first instruction
  EXPECT_EQ(m.core.r[3], 9u);
  EXPECT_EQ(m.core.r[14], 0x1008u);
  EXPECT_EQ(m.core.r[0], 0u);
}

TEST(Arm7State, SnapshotPlacesTheLiveRegistersByMode) {
  Arm7Machine m;
  m.core.switch_mode(Arm7::mode_fiq);
  for (int i = 0; i < 15; i++) m.core.r[i] = 0x100 + i;
  m.core.irq_input = true;
  m.core.pc = 0x1234;
  Arm7::Registers regs;
  m.core.save_registers(regs);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&regs);
  auto word = [&](size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  EXPECT_EQ(word(0), 0x100u);
  EXPECT_EQ(word(32), 0x1234u);
  EXPECT_EQ(word(36), 0xD1u);
  EXPECT_EQ(word(68), 0x108u);       // FIQ r8
  EXPECT_EQ(word(68 + 24), 0x10Eu);  // FIQ r14
  EXPECT_EQ(word(40), 0u);           // user r8 untouched
  EXPECT_EQ(bytes[148], 1u);
  EXPECT_EQ(bytes[149], 0u);
  Arm7Machine other;
  other.core.load_registers(regs);
  EXPECT_EQ(other.core.cpsr, 0xD1u);
  for (int i = 0; i < 15; i++) EXPECT_EQ(other.core.r[i], 0x100u + i);
  other.core.switch_mode(Arm7::mode_svc);
  EXPECT_EQ(other.core.r[8], 0u);
  EXPECT_EQ(other.core.fiq_bank[0], 0x108u);
}

TEST(Arm7State, ResetKeepsInputsWindowAndPages) {
  Arm7Machine m;
  m.core.pc = 0x1000;
  Arm7::Inside(m.core).step_cached();
  m.core.fiq_input = true;
  m.core.idle().mode = 3;
  m.core.idle().remembered_loop = true;
  m.core.idle().trip_limit = 100;
  m.core.reset();
  EXPECT_TRUE(m.core.fiq_input);
  EXPECT_EQ(m.core.ram_size, 0x800000u);
  EXPECT_NE(Arm7::Inside(m.core).decoded_pages()[1], nullptr);
  EXPECT_EQ(m.core.idle().mode, 1u);
  EXPECT_FALSE(m.core.idle().remembered_loop);
  EXPECT_EQ(m.core.idle().trip_limit, 8192u);
  EXPECT_EQ(m.core.executed, 0u);
  EXPECT_EQ(m.core.cpsr, 0xD3u);
}

TEST(Arm7Decoder, WordsReachTheirHandlers) {
  using arm7::forward;
  static const struct {
    uint32_t word;
    Arm7::Handler handler;
  } cases[] = {
      {0xE1D060B0, forward<&Arm7::halfword_transfer>},
      {0xE0060392, forward<&Arm7::multiply>},
      {0xE0876392, forward<&Arm7::multiply_long>},
      {0xE1006092, forward<&Arm7::swap>},
      {0xE1200090, forward<&Arm7::execute>},
      {0xE12FFF1E, forward<&Arm7::branch_exchange>},
      {0xE10F6000, forward<&Arm7::execute>},  // MRS
      {0xE1A0F00E, forward<&Arm7::execute>},  // r15 destination
      {0xE3A0F000, forward<&Arm7::execute>},
      {0xE321F013, forward<&Arm7::execute>},  // MSR immediate
      {0xE1A06212, arm7::data_processing_table[13 * 2 * 6 + 4]},
      {0xE1B00041, arm7::data_processing_table[(13 * 2 + 1) * 6 + 2]},
      {0xE3B00102, arm7::data_processing_table[(13 * 2 + 1) * 6 + 5]},
      {0xE5906000, arm7::transfer_table[0x19 * 5 + 4]},
      {0xE7912103, arm7::transfer_table[0x19 * 5 + 0]},
      {0xE6912123, arm7::transfer_table[0x09 * 5 + 1]},
      {0xE7F000F0, forward<&Arm7::execute>},
      {0xE89000C0, forward<&Arm7::block_transfer>},
      {0xEA000000, forward<&Arm7::branch>},
      {0xEB000000, forward<&Arm7::branch_link>},
      {0xEF000000, forward<&Arm7::execute>},
      {0xEE000000, forward<&Arm7::execute>},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Arm7::decode(c.word), c.handler) << std::hex << c.word;
    EXPECT_EQ(Arm7::decode((c.word & 0x0FFFFFFF) | 0x30000000), c.handler) << "condition ignored";
  }
}

// The translator's inline form comes with the handler: only the table forms it
// has bodies for, never a register-specified shift, an r15 destination or a
// status-register transfer.
TEST(Arm7Decoder, InlineFormsBesideTheHandlers) {
  using Form = Arm7::Inline;
  static const struct {
    uint32_t word;
    Form form;
  } cases[] = {
      {0xE1A06002, Form::data_processing},  // MOV r6, r2
      {0xE1B00041, Form::data_processing},  // MOVS r0, r1, ASR #32
      {0xE3B00102, Form::data_processing},  // MOVS r0, #0x80000000
      {0xE0910003, Form::data_processing},  // ADDS r0, r1, r3
      {0xE1A06212, Form::none},             // MOV r6, r2, LSL r2
      {0xE1A0F00E, Form::none},             // MOV pc, lr
      {0xE3A0F000, Form::none},
      {0xE10F6000, Form::none},  // MRS
      {0xE321F013, Form::none},  // MSR immediate
      {0xE5906000, Form::single_transfer},
      {0xE7912103, Form::single_transfer},
      {0xE5D06004, Form::single_transfer},  // LDRB
      {0xE590F000, Form::single_transfer},  // LDR pc: the translator tests Rd itself
      {0xE7F000F0, Form::none},             // undefined
      {0xE1D060B0, Form::none},             // LDRH
      {0xE0060392, Form::none},             // MUL
      {0xE0876392, Form::none},             // UMULL
      {0xE1006092, Form::none},             // SWP
      {0xE12FFF1E, Form::none},             // BX
      {0xE89000C0, Form::block_transfer},
      {0xE8BD8000, Form::block_transfer},  // LDM with pc
      {0xEA000000, Form::branch},
      {0xEB000000, Form::branch},
      {0xEF000000, Form::none},  // SWI
      {0xEE000000, Form::none},  // coprocessor
  };
  for (const auto& c : cases) {
    const Arm7::Decoding d = Arm7::decoding(c.word);
    EXPECT_EQ(d.form, c.form) << std::hex << c.word;
    EXPECT_EQ(d.handler, Arm7::decode(c.word)) << std::hex << c.word;
    EXPECT_EQ(Arm7::decoding((c.word & 0x0FFFFFFF) | 0x10000000).form, c.form) << "condition ignored";
  }
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// While a trip is recorded every step runs uncached and logs what the trip sees.
TEST(Arm7Recording, StepsLogFetchesReadsAndWrites) {
  Arm7Machine m;
  m.load(0x1000, {
                     0xE5910000,  // 1000: ldr r0, [r1]      (RAM)
                     0xE5832000,  // 1004: str r2, [r3]      (RAM, changes a byte)
                     0xE5940000,  // 1008: ldr r0, [r4]      (outside RAM)
                     0x03A00001,  // 100C: moveq r0, #1      (condition fails)
                 });
  m.put32(0x2000, 0x11223344);
  m.put32(0x3000, 0x000000AA);
  m.core.pc = 0x1000;
  m.core.r[1] = 0x2000;
  m.core.r[2] = 0x000000BB;
  m.core.r[3] = 0x3000;
  m.core.r[4] = 0x800010;
  m.core.idle().mode = 2;
  for (uint32_t i = 0; i < 4; i++) {
    Arm7::Inside(m.core).step_uncached();
    m.core.idle().trip_length = i + 1;
  }
  ASSERT_EQ(m.core.idle().ram_log.size(), 6u);  // four fetches, the RAM read and the RAM write
  EXPECT_EQ(m.core.idle().ram_log[1].address, 0x2000u);
  EXPECT_EQ(m.core.idle().ram_log[1].value, 0x11223344u);
  EXPECT_EQ(m.core.idle().ram_log[1].write, 0u);
  EXPECT_EQ(m.core.idle().ram_log[3].address, 0x3000u);
  EXPECT_EQ(m.core.idle().ram_log[3].value, 0xBBu);
  EXPECT_EQ(m.core.idle().ram_log[3].write, 1u);
  // The read's range is recorded; a fetch does not widen it.
  EXPECT_EQ(m.core.idle().trip_records[0].read_start, 0x2000u);
  EXPECT_EQ(m.core.idle().trip_records[0].read_end, 0x2004u);
  EXPECT_EQ(m.core.idle().trip_records[1].write_start, 0x3000u);
  EXPECT_EQ(m.core.idle().trip_records[1].write_end, 0x3004u);
  EXPECT_EQ(m.core.idle().trip_records[2].read_end, 0x800014u);
  EXPECT_EQ(m.core.idle().trip_records[3].word, 0x03A00001u);
  EXPECT_EQ(m.core.idle().trip_records[3].passed, 0u);
  EXPECT_EQ(m.core.idle().trip_records[2].passed, 1u);
  // Only the one byte that changed is an old byte; its page is changed, the others touched.
  ASSERT_EQ(m.core.idle().old_byte_count, 1u);
  EXPECT_EQ(m.core.idle().old_bytes[0].address, 0x3000u);
  EXPECT_EQ(m.core.idle().old_bytes[0].value, 0xAAu);
  EXPECT_EQ(m.core.idle().changed_pages[0], 1u << 3);
  EXPECT_EQ(m.core.idle().touched_pages[0], (1u << 1) | (1u << 2) | (1u << 3));
  ASSERT_EQ(m.core.idle().outside_count, 1u);
  EXPECT_EQ(m.core.idle().outside_log[0].position, 2u);
  EXPECT_EQ(m.core.idle().outside_log[0].address, 0x800010u);
  EXPECT_FALSE(m.core.idle().spoiled);
}

TEST(Arm7Recording, WritesOutsideRamAndExceptionsSpoilTheTrip) {
  static const struct {
    const char* name;
    uint32_t word;
  } cases[] = {{"store to the registers", 0xE5812000}, {"software interrupt", 0xEF000000}, {"undefined", 0xE7F000F0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Arm7Machine m;
    m.put32(0x1000, c.word);
    m.core.pc = 0x1000;
    m.core.r[1] = 0x800000;
    m.core.idle().mode = 2;
    Arm7::Inside(m.core).step_uncached();
    EXPECT_TRUE(m.core.idle().spoiled);
  }
  Arm7Machine m;
  m.core.pc = 0x1000;
  m.core.cpsr = 0x13;
  m.core.fiq_input = true;
  m.core.idle().mode = 2;
  Arm7::Inside(m.core).step_uncached();
  EXPECT_TRUE(m.core.idle().spoiled);
  // The seventeenth read outside RAM spoils it too.
  Arm7Machine reads;
  for (uint32_t i = 0; i < 17; i++) reads.put32(0x1000 + 4 * i, 0xE5910000);
  reads.core.pc = 0x1000;
  reads.core.r[1] = 0x800000;
  reads.core.idle().mode = 2;
  for (int i = 0; i < 16; i++) Arm7::Inside(reads.core).step_uncached();
  EXPECT_FALSE(reads.core.idle().spoiled);
  Arm7::Inside(reads.core).step_uncached();
  EXPECT_TRUE(reads.core.idle().spoiled);
}

}  // namespace
}  // namespace vesk::test
