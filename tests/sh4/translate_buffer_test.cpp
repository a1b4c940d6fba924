// The code buffer: the room kept before each block, no buffer at all, the
// low-water drop, a buffer out of call reach; and how much of typical code
// runs inline.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "sh4/translate_test_util.h"

namespace vesk::test {
namespace {

// ---- The code buffer. ----

// The largest blocks stay well within the room kept free before each: 64
// ops of branches whose exits each hold a slot copy with a store, registers
// held; branches back to the block's start (translated twice).
TEST(TranslateBuffer, TheLargestBlocksFitTheirRoom) {
  struct Shape {
    const char* name;
    std::vector<uint16_t> words;
  };
  std::vector<Shape> shapes(5);
  shapes[0].name = "BT/S with a store in each slot";
  shapes[1].name = "BT with stores between";
  shapes[2].name = "BF/S back to the start, FMOV stores in the slots";
  shapes[3].name = "stores of held registers";
  shapes[4].name = "BT/S into the block's own tail of stores, a store in each slot";
  for (int k = 0; k < 32; k++) {
    shapes[0].words.insert(shapes[0].words.end(), {0x8D00, uint16_t(0x2126 + (k % 6) * 0x100)});  // BT/S; MOV.L R2,@-Rk
    shapes[1].words.insert(shapes[1].words.end(), {0x8900, uint16_t(0x2126 + (k % 6) * 0x100)});  // BT; MOV.L
    const int32_t back = (0 - (4 * k) - 4) / 2;  // to the start
    shapes[2].words.insert(shapes[2].words.end(), {uint16_t(0x8F00 | (back & 0xFF)), 0xF21B});  // BF/S; FMOV.S FR1,@-R2
    shapes[3].words.insert(shapes[3].words.end(), {uint16_t(0x7101 + (k % 7) * 0x100), uint16_t(0x2A16 + (k % 5) * 0x10)});
    if (k < 28) {
      // BT/S to op 56, the tail: 6 stores, then BRA to the start.
      shapes[4].words.insert(shapes[4].words.end(), {uint16_t(0x8D00 | (54 - 2 * k)), uint16_t(0x2126 + (k % 6) * 0x100)});
    }
  }
  for (int k = 0; k < 6; k++) shapes[4].words.push_back(uint16_t(0x2126 + (k % 6) * 0x100));
  shapes[4].words.insert(shapes[4].words.end(), {0xAFC0, 0x0009});
  for (const Shape& shape : shapes) {
    TranslateBoard b;
    Sh4Core& cpu = *b.cpu;
    cpu.enable_host_code();
    b.put_code(code_at, shape.words);
    Sh4Core::Block block;
    std::vector<Sh4::Op> ops;
    ASSERT_TRUE(cpu.decode_block(code_at, 64, block, ops)) << shape.name;
    EXPECT_EQ(block.op_count, 64u) << shape.name;
    block.start = code_at;
    const uint64_t tails = cpu.translator->tails_written;
    const uint32_t before = cpu.translator->size;
    cpu.translate_block(block);
    EXPECT_LE(cpu.translator->size - before, Sh4Translator::block_room * 7 / 8) << shape.name;
    if (&shape == &shapes[4]) {
      EXPECT_GT(cpu.translator->tails_written, tails) << "some exits took the tail";
    }
  }
}


// A translator that got no executable memory: blocks run as ops, nothing
// is translated and the buffer's room never forces a drop.
TEST(TranslateBuffer, WithoutABufferBlocksRunAsOps) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  cpu.translator.reset(new Sh4Translator(cpu, nullptr, Sh4Translator::buffer_size));
  cpu.enable_host_code();
  EXPECT_FALSE(cpu.has_host_code);
  EXPECT_EQ(cpu.translator->entry, nullptr);
  b.put_code(code_at, with_idle({0xE105, 0x7102, 0x4105 /* ROTR R1 */}));
  cpu.reg.pc = code_at;
  cpu.run(300);
  EXPECT_EQ(cpu.reg.r[1], 0x80000003u);
  ASSERT_FALSE(cpu.blocks.empty());
  for (const Sh4Core::Block& block : cpu.blocks) EXPECT_EQ(block.host_offset, 0u);
  EXPECT_EQ(cpu.drop_count, 0u);
}

// A translator over a small buffer of its own fills it and drops every
// block at the low-water mark; the entry is written again and code runs on.
TEST(TranslateBuffer, LowWaterDropAndTheEntryWrittenAgain) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  constexpr uint32_t length = 128 * 1024;
  uint8_t* buffer = map_near_text(length);
  ASSERT_NE(buffer, nullptr);
  cpu.translator.reset(new Sh4Translator(cpu, buffer, length));
  cpu.translator->emit_entry();
  cpu.has_host_code = true;
  cpu.host_code = buffer;
  // 600 blocks of 60 ADDs and a BRA to the next: far more code than the buffer holds.
  constexpr uint32_t blocks = 600;
  for (uint32_t k = 0; k < blocks; k++) {
    std::vector<uint16_t> words(60, 0x7101);
    words.push_back(0xA002);  // BRA to the next 128-byte block
    words.push_back(0x7201);
    b.put_code(code_at + 128 * k, words);
  }
  b.put_code(code_at + 128 * blocks, idle);
  cpu.reg.pc = code_at;
  cpu.run(int(blocks * 62 + 100));
  EXPECT_EQ(cpu.reg.r[1], 60u * blocks);
  EXPECT_EQ(cpu.reg.r[2], blocks);
  EXPECT_GE(cpu.drop_count, 2u);
  EXPECT_LE(cpu.translator->size, length);
  EXPECT_EQ(cpu.translator->far_calls, 0u);
}

// A buffer anywhere: handlers out of rel32 reach are called the long way,
// counted, and the code still runs.
TEST(TranslateBuffer, AFarBufferRunsThroughLongCalls) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  constexpr uint32_t length = 1 << 20;
  // Far from the program: 64 GiB above it, or wherever the kernel puts it.
  uint8_t* want = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(&map_code) + (uintptr_t{64} << 30)) &
                                             ~uintptr_t{0xFFFFF});
  uint8_t* buffer = map_code(want, length);
  if (!buffer) buffer = map_code(nullptr, length);
  ASSERT_NE(buffer, nullptr);
  const int64_t distance = int64_t(reinterpret_cast<uintptr_t>(buffer) - reinterpret_cast<uintptr_t>(&map_code));
  if (distance > -(int64_t(1) << 31) && distance < (int64_t(1) << 31)) {
    munmap(buffer, length);
    GTEST_SKIP() << "no buffer out of reach could be had";
  }
  cpu.translator.reset(new Sh4Translator(cpu, buffer, length));
  cpu.translator->emit_entry();
  cpu.has_host_code = true;
  cpu.host_code = buffer;
  b.put_code(code_at, with_idle({0xE105, 0x0018 /* SETT */, 0x3117 /* CMP/GT R1,R1 */, 0x0129 /* MOVT R1 */,
                                 0x4105 /* ROTR R1: a handler */}));
  cpu.reg.pc = code_at;
  cpu.run(100);
  EXPECT_EQ(cpu.reg.r[1], 0u) << "MOVT gave 0, ROTR of 0";
  EXPECT_EQ(cpu.reg.t, 0u);
  EXPECT_GT(cpu.translator->far_calls, 0u);
}

// ---- How much runs inline. ----

// Runs a kernel instruction by instruction on an interpreted CPU and counts
// each op by the form the translator gives it.
struct InlineCount {
  uint64_t inline_ops = 0, handler_ops = 0;
};

InlineCount count_kernel(TranslateBoard& b, const Sh4Translator& t, uint32_t stop) {
  Sh4Core& cpu = *b.cpu;
  InlineCount count;
  cpu.slice_length = 1 << 30;
  cpu.reg.cycles_left = 1 << 30;
  for (int steps = 0; cpu.reg.pc != stop && steps < 1000000; steps++) {
    std::vector<Sh4::Op> ops;
    Sh4Core::Block block;
    if (!cpu.decode_block(cpu.reg.pc, 1, block, ops)) break;
    for (uint32_t i = 0; i < block.op_count; i++)
      (t.has_inline_code(cpu, ops[i]) ? count.inline_ops : count.handler_ops)++;
    cpu.set_current_block(&block);
    cpu.reg.cycles_left -= block.op_count;
    ops[0].handler(cpu, ops.data());
    cpu.set_current_block(nullptr);
  }
  EXPECT_EQ(cpu.reg.pc, stop);
  return count;
}

TEST(TranslateUse, TypicalKernelsRunMostlyInline) {
  struct Kernel {
    const char* name;
    std::vector<uint16_t> words;
    uint32_t stop;  // offset of the end
  };
  const Kernel kernels[] = {
      // Copy and sum 256 words: MOV.L @R4+,R0; MOV.L R0,@R5; ADD #4,R5; ADD R0,R1; DT R6; BF/S; XOR R1,R2.
      {"copy", {0x6046, 0x2502, 0x7504, 0x310C, 0x4610, 0x8FF9, 0x221A}, 14},
      // A dot product: FMOV.S @R4+,FR8; FMOV.S @R5+,FR9; FMUL FR8,FR9; FADD FR9,FR10; DT R6; BF/S; ADD #1,R1.
      {"dot", {0xF849, 0xF959, 0xF982, 0xFA90, 0x4610, 0x8FF9, 0x7101}, 14},
      // A call per element: BSR f; ADD #1,R7; CMP/HS R6,R7; BF back; (end) ...
      // f: STS.L PR,@-R15; MOV R7,R0; SHLL2 R0; MOV.L @(R0,R4),R3; ADD R3,R1; LDS.L @R15+,PR; RTS; NOP.
      {"calls",
       {0xB006, 0x7701, 0x3762, 0x8BFB, 0x0009, 0x0009, 0x0009, 0x0009, 0x4F22, 0x6073, 0x4008, 0x034E, 0x313C,
        0x4F26, 0x000B, 0x0009},
       8},
  };
  TranslateBoard translated;
  translated.cpu->enable_host_code();
  for (const Kernel& k : kernels) {
    TranslateBoard b;
    b.put_code(code_at, k.words);
    for (uint32_t i = 0; i < 512; i++) b.put32(0x8C100000 + 4 * i, 0x3F800000 + i);
    Sh4Core& cpu = *b.cpu;
    cpu.reg.pc = code_at;
    cpu.reg.r[4] = 0x8C100000;
    cpu.reg.r[5] = 0x8C101000;
    cpu.reg.r[6] = 200;
    cpu.reg.r[15] = 0x8C110000;
    const InlineCount c = count_kernel(b, *translated.cpu->translator, code_at + k.stop);
    const uint64_t all = c.inline_ops + c.handler_ops;
    EXPECT_GT(all, 1000u) << k.name;
    EXPECT_GE(c.inline_ops * 10, all * 9) << k.name << ": " << c.inline_ops << " inline of " << all;
  }
}

TEST(TranslateUse, TheSwitchForTheBoards) {
  unsetenv("VESK_SH4_TRANSLATE");
  EXPECT_TRUE(sh4_translate_wanted());
  for (const char* off : {"0", "false", "FALSE"}) {
    setenv("VESK_SH4_TRANSLATE", off, 1);
    EXPECT_FALSE(sh4_translate_wanted()) << off;
  }
  setenv("VESK_SH4_TRANSLATE", "maybe", 1);
  EXPECT_TRUE(sh4_translate_wanted());
  unsetenv("VESK_SH4_TRANSLATE");
}

}  // namespace
}  // namespace vesk::test
