// The ARM7 translator against the interpreter: the random sequences of the
// qemu differential and of the run-path comparisons, the self-rewriting loop
// and the FIQ program, translated, give the same registers, RAM, executed
// counts and cycles as single steps at every budget boundary; then the block
// rules and the edges of translated code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hostcode/host_code.h"
#include "sound/arm7/arm7_translate.h"
#include "sound/arm7_compare_util.h"
#include "sound/arm7_test_util.h"
#include "sound/sound_board.h"

namespace vesk::test {
namespace {

// One budget on the reference path: single steps until it is reached.
uint32_t run_steps(Arm7& core, uint32_t budget) {
  uint32_t cycles = 0;
  while (cycles < budget) cycles += Arm7::Inside(core).step_uncached();
  return cycles;
}

struct TranslatedMachine : Arm7Machine {
  TranslatedMachine() {
    core.idle().mode = 0;
    core.enable_translation();
  }
};

struct SteppedMachine : Arm7Machine {
  SteppedMachine() { core.idle().mode = 0; }
};

uint64_t block_count(Arm7& core) {
  uint64_t n = 0;
  for (const auto& page : Arm7::Inside(core).block_map())
    if (page) n += uint64_t(std::count_if(page.get(), page.get() + 1024, [](uint32_t p) { return p != 0; }));
  return n;
}

void compare_sequences(const std::vector<Sequence>& sequences, const std::vector<uint8_t>& data) {
  static constexpr uint32_t chunks[] = {1, 2, 3, 4, 5, 6, 7, 13, 512};
  SteppedMachine reference;
  TranslatedMachine translated;
  ASSERT_TRUE(Arm7::Inside(translated.core).translate());
  uint64_t failed = 0;
  for (size_t i = 0; i < sequences.size(); i++) {
    start_sequence(reference, sequences[i], data);
    start_sequence(translated, sequences[i], data);
    const uint32_t chunk = chunks[i % 9];
    uint64_t totals[2] = {};
    for (int turn = 0; turn < 60; turn++) {
      // An FIQ rises on some sequences part-way through.
      if (i % 5 == 4 && turn == 6) reference.core.fiq_input = translated.core.fiq_input = true;
      totals[0] += run_steps(reference.core, chunk);
      totals[1] += translated.core.run(chunk);
      ASSERT_TRUE(snapshot(reference.core, totals[0]) == snapshot(translated.core, totals[1]))
          << "sequence " << i << " turn " << turn << " pc " << std::hex << reference.core.pc << " / "
          << translated.core.pc;
    }
    ASSERT_TRUE(std::equal(reference.ram.begin() + seq_data_base,
                           reference.ram.begin() + seq_data_base + seq_data_size,
                           translated.ram.begin() + seq_data_base))
        << "sequence " << i;
    failed = translated.core.failed_conditions;
  }
  // The work was done by host code: only translated code counts failed conditions.
  EXPECT_GT(block_count(translated.core), sequences.size());
  EXPECT_GT(failed, 0u);
}

uint32_t env_number(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

// CI runs one set of 400 sequences from seed 20261226. A long run by hand
// takes VESK_TRANSLATE_PROGRAMS sequences (as the SH-4's random programs do)
// in sets of 400, the n-th made from VESK_TRANSLATE_SEED + n.
TEST(Arm7Translate, DifferentialSequencesAgreeAtEveryBudgetBoundary) {
  const uint32_t count = env_number("VESK_TRANSLATE_PROGRAMS", 400);
  const uint32_t first_seed = env_number("VESK_TRANSLATE_SEED", 20261226);
  for (uint32_t done = 0, set = 0; done < count && !HasFatalFailure(); done += 400, set++) {
    SCOPED_TRACE("seed " + std::to_string(first_seed + set));
    compare_sequences(make_sequences(first_seed + set, std::min(400u, count - done), 24), make_data(7));
  }
}

TEST(Arm7Translate, PathSequencesAgreeAtEveryBudgetBoundary) {
  compare_sequences(make_sequences(99, 120, 24), make_data(3));
}

// A loop whose store rewrites the next instruction on every trip.
TEST(Arm7Translate, StoreRewritingTheNextInstruction) {
  const std::vector<uint32_t> program = rewriting_loop();
  for (uint32_t chunk : {1u, 2u, 3u, 5u, 7u, 11u, 512u}) {
    Snapshot snaps[2];
    for (int p = 0; p < 2; p++) {
      std::unique_ptr<Arm7Machine> m(p ? static_cast<Arm7Machine*>(new TranslatedMachine)
                                       : static_cast<Arm7Machine*>(new SteppedMachine));
      m->load(0x1000, program);
      // The host code has seen the original word before the loop starts.
      m->core.pc = 0x1004;
      if (p) Arm7::Inside(m->core).run_blocks(0, 1);
      enter_rewriting_loop(m->core);
      uint64_t total = 0;
      while (total < 200) total += p ? m->core.run(chunk) : run_steps(m->core, chunk);
      EXPECT_EQ(m->core.r[0], 0x202u) << "chunk " << chunk << " path " << p;
      EXPECT_EQ(m->core.pc, 0x1014u);
      snaps[p] = snapshot(m->core, total);
    }
    EXPECT_TRUE(snaps[0] == snaps[1]) << "chunk " << chunk;
  }
}

#ifdef ARM7_PROGRAMS
// The FIQ program in frames of 512 cycles, the line raised before every fourth frame while low.
TEST(Arm7Translate, FiqProgramFrameByFrame) {
  const std::vector<uint32_t> program = load_image(std::string(ARM7_PROGRAMS) + "/fiq_count.bin");
  ASSERT_FALSE(program.empty());
  SteppedMachine reference;
  TranslatedMachine translated;
  Arm7Machine* machines[2] = {&reference, &translated};
  for (Arm7Machine* m : machines) {
    m->load(0, program);
    m->core.reset();
  }
  unsigned raised = 0;
  uint64_t totals[2] = {};
  for (int frame = 0; frame < 400; frame++) {
    if (frame % 4 == 3 && !reference.core.fiq_input && raised < 10) {
      reference.core.fiq_input = translated.core.fiq_input = true;
      raised++;
    }
    totals[0] += run_steps(reference.core, 512);
    totals[1] += translated.core.run(512);
    ASSERT_TRUE(snapshot(reference.core, totals[0]) == snapshot(translated.core, totals[1])) << "frame " << frame;
    ASSERT_EQ(reference.core.fiq_input, translated.core.fiq_input);
  }
  EXPECT_EQ(raised, 10u);
  EXPECT_TRUE(reference.ram == translated.ram);
  EXPECT_GT(block_count(translated.core), 0u);
}
#endif

uint32_t length_at(Arm7& core, uint32_t address) {
  const auto& page = Arm7::Inside(core).block_lengths()[address >> 12];
  return page ? page[(address >> 2) & 0x3FF] : 0;
}

// Where blocks end: run from the address with a budget that the first trip
// cannot reach, then read the length entered for the block.
TEST(Arm7Translate, BlockRules) {
  constexpr uint32_t add = 0xE2811001;  // add r1, r1, #1
  struct Case {
    const char* name;
    uint32_t address;
    std::vector<uint32_t> words;
    uint32_t length;
  };
  std::vector<uint32_t> forty_adds(40, add);
  forty_adds.push_back(0xEAFFFFFE);
  const std::vector<Case> cases = {
      {"the last word of a page", 0x0FFC, {add, add, add, 0xEAFFFFFE}, 1},
      {"32 data-processing instructions", 0x2000, forty_adds, 32},
      {"a conditional B inside", 0x3000, {add, 0x1A000000, add, add, 0xEAFFFFFE}, 5},  // bne +8
      {"an unconditional B ends it", 0x4000, {add, 0xEA000000, add, add}, 2},
      {"a load into r15 ends it", 0x5000, {add, 0xE59FF000, add, 0x5000}, 2},  // ldr pc, [pc]
      {"an LDM with r15 ends it", 0x6000, {add, 0xE8BD8000, add}, 2},          // ldmia sp!, {pc}
      {"a BX ends it", 0x7000, {add, 0xE12FFF10, add}, 2},                     // bx r0
      {"a SWI ends it", 0x8000, {add, 0xEF000000, add}, 2},
  };
  for (const Case& c : cases) {
    TranslatedMachine m;
    m.load(c.address, c.words);
    m.core.pc = c.address;
    m.core.r[0] = 0x100;
    m.core.r[13] = 0x10000;
    Arm7::Inside(m.core).run_blocks(0, 10);
    EXPECT_EQ(length_at(m.core, c.address), c.length) << c.name;
  }
  // The 33rd instruction starts the next block.
  TranslatedMachine m;
  m.load(0x2000, forty_adds);
  m.core.pc = 0x2000;
  Arm7::Inside(m.core).run_blocks(0, 36);
  EXPECT_EQ(m.core.r[1], 36u);
  EXPECT_EQ(length_at(m.core, 0x2080), 9u);
}

// A loop whose failing conditional instruction only translated code counts.
TEST(Arm7Translate, CodeRunsTranslated) {
  TranslatedMachine m;
  m.load(0x1000, {
                     0xE2800001,  // add r0, r0, #1
                     0x03A01005,  // moveq r1, #5      (Z clear: fails)
                     0xEAFFFFFC,  // b 0x1000
                 });
  m.core.pc = 0x1000;
  m.core.cpsr &= ~Arm7::flag_z;
  // 5 cycles a trip: 1 + 1 (failed) + 3.
  EXPECT_EQ(m.core.run(500), 500u);
  EXPECT_EQ(m.core.r[0], 100u);
  EXPECT_EQ(m.core.r[1], 0u);
  EXPECT_EQ(m.core.executed, 200u);
  // Everything but the first add ran in host code: every trip's failed moveq counted.
  EXPECT_EQ(m.core.failed_conditions, 100u);
  EXPECT_EQ(length_at(m.core, 0x1004), 2u);
  EXPECT_EQ(length_at(m.core, 0x1000), 3u);
}

// Unaligned word loads rotate the aligned word right by 8 per byte of offset;
// stores and block transfers use the aligned address (ARM ARM, LDR, STR, LDM).
TEST(Arm7Translate, UnalignedTransfers) {
  struct Case {
    uint32_t word, base, r0;
  };
  const Case cases[] = {
      {0xE5910000, 0x2000, 0x44332211},  // ldr r0, [r1]
      {0xE5910000, 0x2001, 0x11443322},
      {0xE5910000, 0x2002, 0x22114433},
      {0xE5910000, 0x2003, 0x33221144},
      {0xE5D10000, 0x2003, 0x00000044},  // ldrb r0, [r1]
      {0xE5B10003, 0x1FFE, 0x11443322},  // ldr r0, [r1, #3]!
      {0xE8910001, 0x2003, 0x44332211},  // ldmia r1, {r0}
  };
  for (const Case& c : cases) {
    TranslatedMachine m;
    m.put32(0x2000, 0x44332211);
    m.load(0x1000, {c.word, 0xEAFFFFFE});
    m.core.pc = 0x1000;
    m.core.r[1] = c.base;
    Arm7::Inside(m.core).run_blocks(0, 1);
    EXPECT_EQ(m.core.r[0], c.r0) << std::hex << c.word << " at " << c.base;
    EXPECT_EQ(m.core.r[1], c.word == 0xE5B10003 ? 0x2001u : c.base);
  }
  TranslatedMachine m;
  m.load(0x1000, {0xE5810000, 0xE8820003, 0xEAFFFFFE});  // str r0, [r1]; stmia r2, {r0, r1}
  m.core.pc = 0x1000;
  m.core.r[0] = 0xCAFEF00D;
  m.core.r[1] = 0x3002;
  m.core.r[2] = 0x3013;
  Arm7::Inside(m.core).run_blocks(0, 5);
  EXPECT_EQ(m.get32(0x3000), 0xCAFEF00Du);
  EXPECT_EQ(m.get32(0x3010), 0xCAFEF00Du);
  EXPECT_EQ(m.get32(0x3014), 0x3002u);
}

// A 2 MB window repeats: a block transfer running past its end wraps to its
// start like single accesses do.
TEST(Arm7Translate, BlockTransferWrapsInAMirroredWindow) {
  TranslatedMachine m;
  m.core.ram_mask = 0x1FFFFF;
  m.core.forget_translations();
  m.put32(0x1FFFF8, 1);
  m.put32(0x1FFFFC, 2);
  m.put32(0x000000, 3);
  m.put32(0x000004, 4);
  m.put32(0x200000, 0xEE);
  m.load(0x1000, {0xE891000F, 0xE8840003, 0xEAFFFFFE});  // ldmia r1, {r0-r3}; stmia r4, {r0, r1}
  m.core.pc = 0x1000;
  m.core.r[1] = 0x3FFFF8;
  m.core.r[4] = 0x1FFFFC;
  Arm7::Inside(m.core).run_blocks(0, 9);
  EXPECT_EQ(m.core.r[0], 1u);
  EXPECT_EQ(m.core.r[1], 2u);
  EXPECT_EQ(m.core.r[2], 3u);
  EXPECT_EQ(m.core.r[3], 4u);
  EXPECT_EQ(m.get32(0x1FFFFC), 1u);
  EXPECT_EQ(m.get32(0x000000), 2u);
  EXPECT_EQ(m.get32(0x200000), 0xEEu);
}

// MOVS with a rotated immediate sets C to bit 31 of the value; without
// rotation C is kept (ARM ARM, data-processing operands: immediate).
TEST(Arm7Translate, MovsWithARotatedImmediate) {
  struct Case {
    uint32_t word, value;
    bool carry_in, carry_out;
  };
  const Case cases[] = {
      {0xE3B00102, 0x80000000, false, true},   // movs r0, #0x80000000
      {0xE3B00E3F, 0x000003F0, true, false},   // movs r0, #0x3F0
      {0xE3B000FF, 0x000000FF, true, true},    // movs r0, #0xFF
      {0xE3B000FF, 0x000000FF, false, false},  // movs r0, #0xFF
      {0xE3F00102, 0x7FFFFFFF, false, true},   // mvns r0, #0x80000000
  };
  for (const Case& c : cases) {
    TranslatedMachine m;
    m.load(0x1000, {c.word, 0xEAFFFFFE});
    m.core.pc = 0x1000;
    m.core.cpsr = (m.core.cpsr & ~Arm7::flag_c) | (c.carry_in ? Arm7::flag_c : 0) | Arm7::flag_v;
    Arm7::Inside(m.core).run_blocks(0, 1);
    EXPECT_EQ(m.core.r[0], c.value) << std::hex << c.word;
    EXPECT_EQ((m.core.cpsr & Arm7::flag_c) != 0, c.carry_out) << std::hex << c.word;
    EXPECT_EQ(m.core.cpsr >> 28, (c.value >> 31) << 3 | (c.carry_out ? 2u : 0u) | 1u) << std::hex << c.word;
    EXPECT_EQ(length_at(m.core, 0x1000), 2u);
  }
}

// The sound board's ARM7: a load from 0x800000 goes through the handler to
// the AICA's registers; a rewrite from the SH-4 side of an instruction of a
// running loop takes effect at its next execution.
struct BoardArm {
  std::vector<uint8_t> wave = std::vector<uint8_t>(SoundBoard::kWaveRamSize);
  SoundBoard board{0, 44100, wave.data(), [](bool) {}};
  Arm7& arm = board.arm;
  BoardArm() {
    arm.idle().mode = 0;
    if (!Arm7::Inside(arm).translator()) arm.enable_translation();
  }
  void put32(uint32_t offset, uint32_t word) { board.host_write(0x800000 + offset, 4, word); }
};

TEST(Arm7Translate, LoadFromTheAicaRegisters) {
  BoardArm b;
  ASSERT_TRUE(Arm7::Inside(b.arm).translate());
  b.board.host_write(0x700004, 2, 0x1234);  // channel 0, start address low
  b.put32(0x100, 0xE5910000);               // ldr r0, [r1]
  b.put32(0x104, 0xE5912004);               // ldr r2, [r1, #4]
  b.put32(0x108, 0xEAFFFFFE);
  b.arm.pc = 0x100;
  b.arm.r[1] = 0x800000;
  Arm7::Inside(b.arm).run_blocks(0, 4);
  EXPECT_EQ(b.arm.r[2] & 0xFFFF, 0x1234u);
  EXPECT_EQ(length_at(b.arm, 0x100), 3u);
  EXPECT_EQ(b.arm.executed, 2u);
}

TEST(Arm7Translate, RewriteFromTheSh4Side) {
  BoardArm b;
  b.put32(0x200, 0xE2800001);  // add r0, r0, #1
  b.put32(0x204, 0xEAFFFFFD);  // b 0x200
  b.arm.pc = 0x200;
  // 4 cycles a trip.
  EXPECT_EQ(b.arm.run(100), 100u);
  EXPECT_EQ(b.arm.r[0], 25u);
  b.put32(0x200, 0xE2800C01);  // add r0, r0, #0x100
  EXPECT_EQ(b.arm.run(100), 100u);
  EXPECT_EQ(b.arm.r[0], 25u + 25u * 0x100);
  EXPECT_EQ(b.arm.executed, 100u);
  // Made again from the new word.
  EXPECT_EQ(length_at(b.arm, 0x200), 2u);
}

// A handler that raises an interrupt or unmasks a pending one leaves the host
// code at once: the interrupt is taken before the next instruction, at the
// same cycle on both paths (return address: the next instruction + 4).
TEST(Arm7Translate, InterruptsAfterHandlerCalls) {
  struct Case {
    const char* name;
    uint32_t cpsr;
    bool irq;
    std::vector<uint32_t> program;  // at 0x1000
    uint32_t vector, mode, return_address, r2;  // r2: adds run before the entry
  };
  const std::vector<Case> cases = {
      {"a store raising FIQ", Arm7::mode_sys | Arm7::flag_i, false,
       {0xE3A00001, 0xE5810000, 0xE2822001, 0xE2822001, 0xEAFFFFFE}, 0x1C, Arm7::mode_fiq, 0x100C, 0},
      {"MSR unmasking IRQ", Arm7::mode_sys | Arm7::flag_i | Arm7::flag_f, true,
       {0xE2822001, 0xE321F01F, 0xE2822001, 0xEAFFFFFE}, 0x18, Arm7::mode_irq, 0x100C, 1},  // msr cpsr_c, #0x1F
  };
  for (const Case& c : cases) {
    for (uint32_t chunk : {1u, 2u, 3u, 4u, 7u, 64u}) {
      SteppedMachine reference;
      TranslatedMachine translated;
      Arm7Machine* machines[2] = {&reference, &translated};
      for (Arm7Machine* m : machines) {
        m->load(0x1000, c.program);
        m->load(c.vector, {0xE2833001, 0xEAFFFFFE});  // add r3, r3, #1; b .
        m->core.switch_mode(Arm7::mode_sys);
        m->core.cpsr = c.cpsr;
        m->core.irq_input = c.irq;
        m->core.r[1] = TestArm7Bus::fiq_address;
        m->core.pc = 0x1000;
      }
      uint64_t totals[2] = {};
      for (int turn = 0; turn < 40; turn++) {
        totals[0] += run_steps(reference.core, chunk);
        totals[1] += translated.core.run(chunk);
        ASSERT_TRUE(snapshot(reference.core, totals[0]) == snapshot(translated.core, totals[1]))
            << c.name << " chunk " << chunk << " turn " << turn;
      }
      EXPECT_EQ(translated.core.cpsr & 0x1F, c.mode) << c.name;
      EXPECT_EQ(translated.core.r[3], 1u) << c.name;
      EXPECT_EQ(translated.core.r[14], c.return_address) << c.name;
      EXPECT_EQ(translated.core.r[2], c.r2) << c.name;
    }
  }
}

// VESK_ARM7_TRANSLATE off builds the board without a translator.
TEST(Arm7Translate, BoardSwitch) {
  std::vector<uint8_t> wave(SoundBoard::kWaveRamSize);
  setenv("VESK_ARM7_TRANSLATE", "0", 1);
  auto off = std::make_unique<SoundBoard>(1, 44100, wave.data(), [](bool) {});
  setenv("VESK_ARM7_TRANSLATE", "TRUE", 1);
  auto on = std::make_unique<SoundBoard>(1, 44100, wave.data(), [](bool) {});
  unsetenv("VESK_ARM7_TRANSLATE");
  EXPECT_FALSE(Arm7::Inside(off->arm).translator());
  EXPECT_FALSE(Arm7::Inside(off->arm).translate());
  ASSERT_TRUE(Arm7::Inside(on->arm).translator());
  EXPECT_TRUE(Arm7::Inside(on->arm).translate());
  char text[64] = {};
  FILE* stream = fmemopen(text, sizeof text, "w");
  ASSERT_NE(stream, nullptr);
  off->print_host_code(stream);
  on->print_host_code(stream);
  fclose(stream);
  EXPECT_STREQ(text, "arm7 S: host code of 0 KB\n");
}

// A buffer that runs low drops all code before the next block; blocks then build up again.
TEST(Arm7Translate, FullBufferStartsAgain) {
  // 200 blocks of an add and a branch to the next, then back to the first.
  std::vector<uint32_t> program;
  for (int i = 0; i < 200; i++) program.insert(program.end(), {0xE2800001, 0xEA000001, 0, 0});
  program[4 * 199 + 1] = 0xEA000000 | (uint32_t(-(4 * 199 + 3)) & 0xFFFFFF);
  const uint32_t length = Arm7Translator::block_room + 0x3000;
  uint8_t* buffer = map_code(nullptr, length);
  ASSERT_NE(buffer, nullptr);
  TranslatedMachine m;
  m.core.enable_translation(buffer, length);
  SteppedMachine reference;
  m.load(0x10000, program);
  reference.load(0x10000, program);
  m.core.pc = reference.core.pc = 0x10000;
  uint64_t totals[2] = {};
  uint32_t last = 0, restarts = 0;
  for (int frame = 0; frame < 20; frame++) {
    totals[0] += run_steps(reference.core, 512);
    totals[1] += m.core.run(512);
    ASSERT_TRUE(snapshot(reference.core, totals[0]) == snapshot(m.core, totals[1])) << "frame " << frame;
    if (Arm7::Inside(m.core).translator()->size < last) restarts++;
    last = Arm7::Inside(m.core).translator()->size;
    EXPECT_LE(last, length);
  }
  // 20 frames pass the 200 blocks 12 times: the buffer was restarted on the way.
  EXPECT_GT(restarts, 0u);
  EXPECT_EQ(reference.core.r[0], totals[0] / 4);
  EXPECT_GT(block_count(m.core), 0u);
}

// Without executable memory the core stays on the decoded-instruction cache.
TEST(Arm7Translate, NoBufferLeavesTheCache) {
  SteppedMachine m;
  m.core.enable_translation(nullptr, 0);
  EXPECT_FALSE(Arm7::Inside(m.core).translate());
  m.load(0x1000, {0xE2800001, 0xEAFFFFFD});
  m.core.pc = 0x1000;
  EXPECT_EQ(m.core.run(100), 100u);
  EXPECT_EQ(m.core.r[0], 25u);
  EXPECT_EQ(block_count(m.core), 0u);
  EXPECT_EQ(m.core.failed_conditions, 0u);
  ASSERT_NE(Arm7::Inside(m.core).decoded_pages()[1], nullptr);
  EXPECT_EQ(Arm7::Inside(m.core).decoded_pages()[1][0].word, 0xE2800001u);
}

TEST(Arm7Translate, HostCodeLine) {
  BoardArm b;
  char text[64] = {};
  FILE* stream = fmemopen(text, sizeof text, "w");
  ASSERT_NE(stream, nullptr);
  b.board.print_host_code(stream);
  fclose(stream);
  EXPECT_STREQ(text, "arm7 M: host code of 0 KB\n");
}

}  // namespace
}  // namespace vesk::test
