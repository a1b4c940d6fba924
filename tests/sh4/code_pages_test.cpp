// Code and data on the same pages, through decoded blocks and translated
// code alike: stores beside a block's code leave every block as it is,
// stores onto its first or last byte and a DMA transfer over it make the new
// code run; stores onto code that changed since it ran, and the old code
// back; stores onto old code of a page that new code made current again; a
// bank switched under running code from a bus write; a state saved
// in the middle of a run and loaded into a CPU that holds other translated
// code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/state_stream.h"
#include "sh4/translate.h"
#include "sh4/translate_board.h"

namespace vesk::test {
namespace {

constexpr uint32_t code_at = 0x8C010000;
constexpr uint32_t callee = code_at + 0x40;  // on the caller's page
constexpr uint32_t qacr0 = 0xFF000038, qacr1 = 0xFF00003C;

// The store-queue address whose store lands at a RAM address (area 3).
constexpr uint32_t through_queue(uint32_t address) { return 0xE0000000 | (address & 0x03FFFFFF); }

// One board of each kind, given the same code and registers.
struct Pair {
  TranslateBoard boards[2];
  Pair() {
    boards[1].cpu->enable_host_code();
    for (TranslateBoard& b : boards) {
      b.cpu->write_onchip32(qacr0, 3 << 2);
      b.cpu->write_onchip32(qacr1, 3 << 2);
    }
  }
  template <class F>
  void each(F f) {
    for (TranslateBoard& b : boards) {
      SCOPED_TRACE(b.cpu->has_host_code ? "translated" : "decoded blocks");
      f(b);
    }
  }
  void expect_same() {
    Sh4::State a, b;
    boards[0].cpu->get_state(a);
    boards[1].cpu->get_state(b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the state records differ";
    EXPECT_EQ(boards[0].accesses, boards[1].accesses);
    EXPECT_EQ(boards[0].cpu->cycles_run, boards[1].cpu->cycles_run);
    EXPECT_EQ(boards[0].cpu->instructions_run, boards[1].cpu->instructions_run);
  }
};

const std::vector<uint16_t> callee_code = {0x7101 /* ADD #1,R1 */, 0x000B /* RTS */, 0x0009 /* NOP */};

// A loop calls a block on its own page and stores around it: into the bytes
// right behind and right before its code, a word beside it, and through the
// store queue. No store lands on code, so nothing is compared or decoded again.
TEST(Sh4CodePages, StoresBesideABlockKeepEveryBlock) {
  Pair pair;
  pair.each([](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    b.put_code(callee, callee_code);
    b.put_code(code_at, {
                            0x440B,  // JSR @R4
                            0x0009,  // NOP
                            0x2650,  // MOV.B R5,@R6: behind the callee's last byte
                            0x2750,  // MOV.B R5,@R7: before its first
                            0x2952,  // MOV.L R5,@R9
                            0x2A51,  // MOV.W R5,@R10: between the caller and the callee
                            0x2B52,  // MOV.L R5,@R11: through the store queue
                            0x4810,  // DT R8
                            0x8BF6,  // BF code_at
                            0x001B,  // SLEEP
                        });
    cpu.bump_generation();
    cpu.reg.r[4] = callee;
    cpu.reg.r[5] = 0x5AA5C33C;
    cpu.reg.r[6] = callee + 6;
    cpu.reg.r[7] = callee - 1;
    cpu.reg.r[9] = callee + 8;
    cpu.reg.r[10] = code_at + 0x20;
    cpu.reg.r[11] = through_queue(callee + 12);
    cpu.reg.r[8] = 50;
    cpu.reg.pc = code_at;
    const uint32_t generation = cpu.reg.generation;
    cpu.run(2000);
    EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
    EXPECT_EQ(cpu.reg.r[1], 50u);
    EXPECT_EQ(cpu.reg.generation, generation) << "no store counted as one into code";
    EXPECT_EQ(cpu.blocks_decoded, 3u) << "the loop's two blocks and the callee, once each";
    EXPECT_EQ(cpu.blocks.size(), 3u);
    EXPECT_EQ(cpu.drop_count, 0u);
    const Sh4Core::Block& slot = cpu.block_cache[(callee >> 1) & 0xFFFF];
    EXPECT_EQ(slot.start, callee);
    EXPECT_EQ(slot.generation, cpu.reg.generation) << "the callee still known to match memory";
    EXPECT_EQ(*b.host(callee + 6), 0x3C);
    EXPECT_EQ(*b.host(callee - 1), 0x3C);
    EXPECT_EQ(b.get32(callee + 8), 0x5AA5C33Cu);
    EXPECT_EQ(b.get32(callee + 12), 0x5AA5C33Cu);
    uint16_t between;
    std::memcpy(&between, b.host(code_at + 0x20), 2);
    EXPECT_EQ(between, 0xC33C);
    EXPECT_TRUE(b.accesses.empty()) << "the store queue wrote beside code straight into RAM";
  });
  pair.expect_same();
}

// The callee runs, one byte at the edge of its code changes, and it runs
// again: its first byte turns ADD #1,R1 into ADD #5,R1; its last byte turns
// the NOP in RTS's slot into ADD #9,R1. Plain stores and store-queue writes.
TEST(Sh4CodePages, StoresOntoTheFirstAndLastByteOfABlock) {
  struct Case {
    const char* what;
    uint32_t address;
    uint8_t value;
    bool through_queue;
    uint32_t r1;
  };
  const Case cases[] = {
      {"first byte", callee, 0x05, false, 1 + 5},
      {"last byte", callee + 5, 0x71, false, 1 + 1 + 9},
      {"first byte through the store queue", callee, 0x05, true, 1 + 5},
      {"last byte through the store queue", callee + 5, 0x71, true, 1 + 1 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    pair.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      b.put_code(callee, callee_code);
      b.put_code(code_at, {0x440B /* JSR @R4 */, 0x0009, 0x2650 /* MOV.B R5,@R6 */, 0x440B, 0x0009,
                           0x001B /* SLEEP */});
      cpu.bump_generation();
      cpu.reg.r[4] = callee;
      cpu.reg.r[5] = c.value;
      cpu.reg.r[6] = c.through_queue ? through_queue(c.address) : c.address;
      cpu.reg.pc = code_at;
      cpu.run(1000);
      EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
      EXPECT_EQ(cpu.reg.r[1], c.r1) << "the new code ran the second time";
      EXPECT_EQ(*b.host(c.address), c.value);
    });
    pair.expect_same();
  }
}

// A DMA transfer over the callee (channel 2, auto request, 32-bit units,
// both addresses rising), started by a store to CHCR2 between two calls:
// the second call runs the code the transfer brought.
TEST(Sh4CodePages, DmaOverABlockOnTheSamePage) {
  const uint32_t source = code_at + 0x800;
  Pair pair;
  pair.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    b.put_code(callee, callee_code);
    b.put_code(source, {0x7109 /* ADD #9,R1 */, 0x000B, 0x0009, 0x0009});
    b.put_code(code_at, {0x440B /* JSR @R4 */, 0x0009, 0x2652 /* MOV.L R5,@R6 */, 0x440B, 0x0009,
                         0x001B /* SLEEP */});
    cpu.bump_generation();
    cpu.write_onchip32(0xFFA00020, source);  // SAR2
    cpu.write_onchip32(0xFFA00024, callee);  // DAR2
    cpu.write_onchip32(0xFFA00028, 2);       // DMATCR2
    cpu.write_onchip32(0xFFA00040, 1);       // DMAOR: DME
    cpu.reg.r[4] = callee;
    cpu.reg.r[5] = 1u << 14 | 1u << 12 | 4u << 8 | 3u << 4 | 1u;
    cpu.reg.r[6] = 0xFFA0002C;  // CHCR2
    cpu.reg.pc = code_at;
    cpu.run(1000);
    EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
    EXPECT_EQ(b.get32(callee), 0x000B7109u) << "the transfer ran";
    EXPECT_EQ(cpu.reg.r[1], 1u + 9u);
  });
  pair.expect_same();
}

// Stores onto code that has changed since it ran: translated code forgets
// the marks of a page that holds only old code and stores on at full speed;
// when the old code comes back and its block is found unchanged, its bytes
// are marked again, so that the next store onto them is seen.
TEST(Sh4CodePages, StoresOntoOldCodeAndTheCodeBack) {
  constexpr uint32_t far_callee = code_at + 0x1000;  // a page of its own
  Pair pair;
  pair.each([](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    b.put_code(far_callee, callee_code);
    b.put_code(code_at, {
                            0x440B, 0x0009,  // JSR @R4; NOP: R1 += 1
                            0x2651,          // MOV.W R5,@R6: ADD #5,R1 over the callee's first word
                            0x2671,          // MOV.W R7,@R6: ADD #1,R1 back
                            0x2671,          // MOV.W R7,@R6 again
                            0x440B, 0x0009,  // R1 += 1: the old block, found unchanged
                            0x2651,          // MOV.W R5,@R6: ADD #5,R1 once more
                            0x440B, 0x0009,  // R1 += 5
                            0x001B,          // SLEEP
                        });
    cpu.bump_generation();
    cpu.reg.r[4] = far_callee;
    cpu.reg.r[5] = 0x7105;
    cpu.reg.r[6] = far_callee;
    cpu.reg.r[7] = 0x7101;
    cpu.reg.pc = code_at;
    cpu.run(1000);
    EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
    EXPECT_EQ(cpu.reg.r[1], 1u + 1u + 5u);
  });
  pair.expect_same();
}

// A store onto the code of a block that is no longer current (an I/O write
// in between advanced the generation; the branch makes the store begin a
// block, so that it runs as translated code), then a new block on the same page
// makes the page current again, then a second store onto the old block's
// bytes: neither store is one into current code, and decoded blocks and
// translated code count the same code writes.
TEST(Sh4CodePages, StoresOntoOldCodeOfAPageThatHoldsNewCodeAgain) {
  constexpr uint32_t old_callee = code_at + 0x1000;  // the callees' page, apart from the caller's
  constexpr uint32_t new_callee = old_callee + 0x40;
  Pair pair;
  std::vector<uint32_t> generations;
  pair.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    b.put_code(old_callee, callee_code);
    b.put_code(new_callee, {0x7102 /* ADD #2,R1 */, 0x000B /* RTS */, 0x0009 /* NOP */});
    b.put_code(code_at, {
                            0x440B, 0x0009,  // JSR @R4; NOP: R1 += 1
                            0xA000, 0x2B52,  // BRA to the next word; MOV.L R5,@R11: an I/O write
                            0x2671,          // MOV.W R7,@R6: ADD #1,R1 over the old callee's first word
                            0x490B, 0x0009,  // JSR @R9; NOP: R1 += 2, decoded on the same page
                            0x2671,          // MOV.W R7,@R6 again
                            0x440B, 0x0009,  // R1 += 1: the old block, found unchanged
                            0x001B,          // SLEEP
                        });
    cpu.bump_generation();
    cpu.reg.r[4] = old_callee;
    cpu.reg.r[5] = 0x5AA5C33C;
    cpu.reg.r[6] = old_callee;
    cpu.reg.r[7] = 0x7101;
    cpu.reg.r[9] = new_callee;
    cpu.reg.r[11] = TranslateBoard::io_base;
    cpu.reg.pc = code_at;
    cpu.run(1000);
    EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
    EXPECT_EQ(cpu.reg.r[1], 1u + 2u + 1u);
    generations.push_back(cpu.reg.generation);
  });
  pair.expect_same();
  EXPECT_EQ(generations[0], generations[1]) << "the same stores counted as ones into code";
}

// A bank switch from a bus write, as the Hikaru makes one: every write to the
// I/O area maps the other of two host pages at the code's physical page and
// drops the blocks, while the code there runs. Both banks hold the same
// store; the instructions behind it differ. Through a page that is not quiet
// the store leaves its block and the next instruction comes from the new
// bank; through a quiet one the block runs on as it was decoded, and the next
// block comes from the new bank.
TEST(Sh4CodePages, APageRemappedUnderItsRunningCode) {
  constexpr uint32_t bank_at = 0x8C020000;
  const uint32_t page = (bank_at & 0x1FFFFFFF) >> 12;
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet I/O page" : "I/O page not quiet");
    Pair pair;
    std::vector<std::unique_ptr<uint8_t[]>> banks;
    int shown_banks[2] = {0, 0};
    int* shown = shown_banks;
    pair.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      uint8_t* bank[2] = {b.host(bank_at), new uint8_t[4096]()};
      banks.emplace_back(bank[1]);
      // MOV.L R1,@R2; ADD #1,R3; BRA to the ADD behind the slot; NOP; ADD #2,R4; SLEEP
      const uint16_t first[] = {0x2212, 0x7301, 0xA000, 0x0009, 0x7402, 0x001B};
      const uint16_t second[] = {0x2212, 0x7310 /* ADD #16,R3 */, 0xA000, 0x0009, 0x7420 /* ADD #32,R4 */,
                                 0x001B};
      std::memcpy(bank[0], first, sizeof first);
      std::memcpy(bank[1], second, sizeof second);
      b.on_write = [&b, bank, shown] {
        *shown ^= 1;
        b.cpu->map_page(page, bank[*shown], bank[*shown]);
      };
      shown++;
      if (quiet) cpu.quiet[(TranslateBoard::io_base >> 12) & 0x1FFFF] = 1;
      cpu.bump_generation();
      cpu.reg.r[2] = TranslateBoard::io_base;
      cpu.reg.pc = bank_at;
      cpu.run(500);
      EXPECT_EQ(cpu.reg.run_state, Sh4::asleep);
      EXPECT_EQ(cpu.reg.r[3], quiet ? 1u : 16u);
      EXPECT_EQ(cpu.reg.r[4], 32u);
      EXPECT_EQ(b.accesses.size(), 1u);
    });
    pair.expect_same();
  }
}

// A program run halfway on one CPU, its state and memory saved, and loaded
// into another CPU that has run other code at the same addresses (its blocks
// translated or decoded and still stored): the rest of the run gives what
// the first CPU gives when it runs on.
TEST(Sh4CodePages, AStateLoadedMidRunRunsOnThroughOtherBlocks) {
  // R2 = sum of the words at R4 over R5 of them, then SLEEP; a loop of 1000.
  const std::vector<uint16_t> program = {
      0xE200,  // MOV #0,R2
      0x6046,  // MOV.L @R4+,R0
      0x4510,  // DT R5
      0x8FFC,  // BF/S back to the load
      0x320C,  // ADD R0,R2 (slot)
      0x001B,  // SLEEP
  };
  const std::vector<uint16_t> other = {0x7301 /* ADD #1,R3 */, 0x7301, 0x7301, 0xAFFB /* BRA code_at */, 0x0009};
  constexpr uint32_t data = 0x8C100000;
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "translated" : "decoded blocks");
    auto first = std::make_unique<TranslateBoard>();
    auto second = std::make_unique<TranslateBoard>();
    if (host) {
      first->cpu->enable_host_code();
      second->cpu->enable_host_code();
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 1000; i++) {
      first->put32(data + 4 * i, i * 2654435761u);
      sum += i * 2654435761u;
    }
    first->put_code(code_at, program);
    first->cpu->bump_generation();
    first->cpu->reg.r[4] = data;
    first->cpu->reg.r[5] = 1000;
    first->cpu->reg.pc = code_at;
    first->cpu->run(1500);
    ASSERT_EQ(first->cpu->reg.run_state, Sh4::running) << "halfway";

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      StateStream out(file, StateStream::writing);
      ASSERT_TRUE(save_sh4_state(out, *first->cpu));
      ASSERT_TRUE(out.write(first->ram, first->ram_bytes));
      ASSERT_TRUE(out.write(first->onchip.data(), uint32_t(first->onchip.size())));
      out.file = nullptr;
    }
    first->cpu->run(3000);
    ASSERT_EQ(first->cpu->reg.run_state, Sh4::asleep);
    EXPECT_EQ(first->cpu->reg.r[2], sum);

    second->put_code(code_at, other);
    second->cpu->bump_generation();
    second->cpu->reg.pc = code_at;
    second->cpu->run(700);
    ASSERT_FALSE(second->cpu->blocks.empty());
    if (host) {
      ASSERT_NE(second->cpu->block_cache[(code_at >> 1) & 0xFFFF].host_offset, 0u);
    }
    std::rewind(file);
    {
      StateStream in(file, StateStream::reading);
      ASSERT_TRUE(load_sh4_state(in, *second->cpu));
      ASSERT_TRUE(in.read(second->ram, second->ram_bytes));
      ASSERT_TRUE(in.read(second->onchip.data(), uint32_t(second->onchip.size())));
      in.file = nullptr;
    }
    std::fclose(file);
    second->cpu->run(3000);
    EXPECT_EQ(second->cpu->reg.run_state, Sh4::asleep);
    EXPECT_EQ(second->cpu->reg.r[2], sum);
    Sh4::State a, b;
    first->cpu->get_state(a);
    second->cpu->get_state(b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the state records differ";
    EXPECT_EQ(std::memcmp(first->ram, second->ram, first->ram_bytes), 0);
  }
}

}  // namespace
}  // namespace vesk::test
