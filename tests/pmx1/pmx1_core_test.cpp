// The PMX1 core over a 32 MB video RAM owned by the test: its state block,
// reset, register maps, queues, stores and the texture control words.
#include "pmx1/pmx1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// Drives a Pmx1Core directly, without running programs, and checks what each register write, queue
// operation, store or texture decode leaves behind. The fixture owns the video RAM, installs
// recording hooks and writes 1 to register 0x287, so that addresses from 0x04000000 up reach
// offset 0 and on. Tests then write registers or memory and compare the state block, the hook
// calls, the page list and the text on standard error. Table tests run a row on a new or freshly
// reset core, so that no row depends on the one before it.
constexpr uint32_t vram_bytes = 32u << 20;

// The saved block is a file format: every field at its offset.
TEST(Pmx1State, FieldsLieAtTheirOffsets) {
  struct Field {
    const char* name;
    size_t offset, expected;
  };
  using S = Pmx1Core::State;
  // The gaps between offsets fix the array sizes too. The queue spans 0x080 to 0x280, 512 bytes: 4
  // threads of 16 slots of two 32-bit words. The registers span another 512 bytes, 4 groups of 32
  // words, and the implicit registers 0x1000 bytes, 1024 words.
  const Field fields[] = {
      {"pc", offsetof(S, pc), 0x0000},
      {"pending_pc", offsetof(S, pending_pc), 0x0010},
      {"countdown", offsetof(S, countdown), 0x0020},
      {"stopped", offsetof(S, stopped), 0x0030},
      {"waiting", offsetof(S, waiting), 0x0040},
      {"flags", offsetof(S, flags), 0x0050},
      {"counter", offsetof(S, counter), 0x0060},
      {"counter_flag", offsetof(S, counter_flag), 0x0070},
      {"queue", offsetof(S, queue), 0x0080},
      {"queue_head", offsetof(S, queue_head), 0x0280},
      {"queue_count", offsetof(S, queue_count), 0x0290},
      {"registers", offsetof(S, registers), 0x02A0},
      {"implicit", offsetof(S, implicit), 0x04A0},
      {"window_readback[0]", offsetof(S, window_readback[0]), 0x14A0},
      {"window_readback[1]", offsetof(S, window_readback[1]), 0x14A4},
      {"copy_latch", offsetof(S, copy_latch), 0x14A8},
      {"readback", offsetof(S, readback), 0x14AC},
      {"store_loop", offsetof(S, store_loop), 0x14BC},
      {"executed", offsetof(S, executed), 0x14CC},
      {"registers_3d", offsetof(S, registers_3d), 0x14D0},
      {"low_half_3d", offsetof(S, low_half_3d), 0x1CD0},
      {"low_half_pending_3d", offsetof(S, low_half_pending_3d), 0x1CD4},
      {"pending_interrupts", offsetof(S, pending_interrupts), 0x1CD8},
      {"transfer_countdown", offsetof(S, transfer_countdown), 0x1CDC},
      {"transfer_overshoot", offsetof(S, transfer_overshoot), 0x1CE0},
      {"pixel_remainder", offsetof(S, pixel_remainder), 0x1CE4},
      {"pll", offsetof(S, pll), 0x1CE8},
      {"marked_transfers", offsetof(S, marked_transfers), 0x1CEC},
      {"transfer", offsetof(S, transfer), 0x1CF0},
      {"transfer_waiter", offsetof(S, transfer_waiter), 0x1D00},
      {"ta", offsetof(S, ta), 0x1D04},
      // Inner positions a loader would see shifted by a wrong element size.
      {"queue[1][0][1]", offsetof(S, queue[1][0][1]), 0x0080 + 128 + 4},
      {"registers[3][0]", offsetof(S, registers[3][0]), 0x02A0 + 3 * 128},
      {"implicit[0x287]", offsetof(S, implicit[0x287]), 0x04A0 + 4 * 0x287},
      {"registers_3d[511]", offsetof(S, registers_3d[511]), 0x14D0 + 0x7FC},
  };
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
  // The last field, ta, starts at 0x1D04 = 7428 and takes 216 bytes, which gives 7644. The block
  // therefore ends with it, without tail padding, and a change in the size of TaState changes the
  // saved block as well.
  EXPECT_EQ(sizeof(S), 7644u);
  EXPECT_EQ(sizeof(Pmx1Core::TaState), 216u);
  EXPECT_EQ(sizeof(Pmx1Entry), 40u);
}


// A core over video RAM of the test's own, with the board's window bits (1)
// and every call of its hooks kept.
class Pmx1CoreTest : public ::testing::Test {
 protected:
  // The hooks go in after the core has been built, so whatever construction does to the interrupt
  // line is not in the list. The window value is compared with the address bits from 26 up:
  // 0x04001000 >> 26 is 1, while 0x08001000 gives 2 and is refused.
  Pmx1CoreTest() {
    core.register_3d_hook = [this](unsigned offset, unsigned value) { hooks_3d.emplace_back(offset, value); };
    core.interrupt_hook = [this](bool line) { lines.push_back(line); };
    core.write_implicit(0x287, 1);
  }
  // Implicit writes, then what reached the standard error stream.
  std::string write_all(std::initializer_list<std::pair<unsigned, unsigned>> writes) {
    // GoogleTest allows one capture of standard error at a time, so a caller must have closed its
    // own before calling this.
    testing::internal::CaptureStderr();
    for (auto [reg, value] : writes) core.write_implicit(reg, value);
    return testing::internal::GetCapturedStderr();
  }
  // Copying through memcpy avoids an unaligned or wrongly typed read of the byte array. The word
  // comes out in the host's byte order.
  uint32_t word_at(uint32_t offset) const {
    uint32_t w;
    std::memcpy(&w, vram.data() + offset, 4);
    return w;
  }
  void put_word(uint32_t offset, uint32_t w) { std::memcpy(vram.data() + offset, &w, 4); }

  // The order of these members matters. They are constructed from top to bottom and destroyed in
  // reverse, so the memory and the lists exist before the core that refers to them and outlive it.
  // The core keeps a pointer to this vector's data, so the vector must not be resized during a
  // test.
  std::vector<unsigned char> vram = std::vector<unsigned char>(vram_bytes);
  std::vector<std::pair<unsigned, unsigned>> written_calls;
  std::vector<std::pair<unsigned, unsigned>> hooks_3d;
  std::vector<bool> lines;
  Pmx1Core core{vram, [this](unsigned offset, unsigned length) { written_calls.emplace_back(offset, length); }};
};

// The reset state as the chip's programs expect it.
Pmx1Core::State reset_state() {
  // Starting from zero, only the fields with a nonzero reset value are set here. The result is
  // compared with memcmp, so a field that gains a nonzero reset value has to be added here too.
  Pmx1Core::State s{};
  s.implicit[0x000] = 1;
  s.implicit[0x010] = 0xFFF8;
  s.implicit[0x011] = 0x0403;
  s.implicit[0x169] = 0x7FFF;
  s.implicit[0x120] = 0x21;
  s.pll = 0x21;
  s.implicit[0x14D] = 0xFFFF;
  // The start address has its high half in 0x011 and its low half in 0x010: 0x0403FFF8. The stored
  // pc is four bytes beyond the address, hence 0x0403FFFC.
  s.pc[0] = 0x0403FFFC;
  // Thread 0 is stopped although 0x169 already holds bit 2, because only a change of that bit from
  // 0 to 1 starts it.
  s.stopped[0] = 1;
  return s;
}

TEST(Pmx1Construction, StartsInTheResetStateWithEmptyTables) {
  std::vector<unsigned char> vram(vram_bytes);
  unsigned calls = 0;
  Pmx1Core core(vram, [&](unsigned, unsigned) { calls++; });
  Pmx1Core::State expected = reset_state();
  EXPECT_EQ(std::memcmp(&core.state, &expected, sizeof expected), 0);
  EXPECT_EQ(core.vram, vram.data());
  EXPECT_EQ(core.vram_size, vram_bytes);
  // One entry stands for a 4096-byte page, which makes 8192 of them. The code marks are finer, one
  // for 64 bytes, which makes 524288.
  EXPECT_EQ(core.dirty_map.size(), vram_bytes / 4096);
  EXPECT_EQ(core.code_marks.size(), vram_bytes / 64);
  EXPECT_EQ(core.decode_cache.size(), 65536u);
  EXPECT_EQ(core.block_index.size(), 65536u);
  // The room is reserved up front, 65536 + 128 entries. A vector that grows within its capacity
  // does not move its elements, so pointers to entries stay good while blocks are added.
  EXPECT_GE(core.pool.capacity(), 65664u);
  EXPECT_TRUE(core.pool.empty() && core.blocks.empty() && core.dirty_pages.empty());
  EXPECT_TRUE(std::all_of(core.decode_cache.begin(), core.decode_cache.end(),
                          [](const Pmx1Entry& e) { return e.kind == 0 && e.step == nullptr && e.word == 0; }));
  EXPECT_EQ(core.pixel_clock.pll, 0xFFFFFFFFu);
  EXPECT_EQ(core.code_generation, 1u);
  EXPECT_EQ(core.leave, 0);
  EXPECT_EQ(core.recheck_threads, 1);
  EXPECT_EQ(core.stopped_entry, nullptr);
  EXPECT_EQ(core.translator, nullptr);
  EXPECT_FALSE(core.has_host_code);
  EXPECT_FALSE(core.register_3d_hook);
  EXPECT_FALSE(core.interrupt_hook);
  EXPECT_EQ(core.ta.vram, vram.data());
  EXPECT_EQ(core.ta.vram_size, vram_bytes);
  // The accelerator works on the core's own state block and window register through pointers into
  // it. Moving or copying the core would leave these pointers at the old place.
  EXPECT_EQ(core.ta.state, &core.state.ta);
  EXPECT_EQ(core.ta.window, &core.state.implicit[0x287]);
  // The accelerator's written-callback lists pages; it never calls the board.
  core.ta.written(0x3000, 4);
  EXPECT_EQ(core.dirty_pages, std::vector<uint32_t>{3});
  EXPECT_EQ(calls, 0u);
}

TEST_F(Pmx1CoreTest, ResetZeroesTheBlockButKeepsTheTables) {
  core.state.registers[1][7] = 5;
  core.state.registers_3d[9] = 6;
  core.state.ta.running = 1;
  core.state.counter[2] = 3;
  core.write_implicit(0x050, 1);  // marked plain
  ASSERT_TRUE(core.store32(0x04002000, 1));
  // Values that differ from those of a new core, 7 against 1 and 1 against 0, show that reset
  // leaves both fields alone. The recheck flag is cleared instead, because reset has to raise it.
  core.code_generation = 7;
  core.leave = 1;
  core.recheck_threads = 0;
  lines.clear();
  core.reset();
  Pmx1Core::State expected = reset_state();
  EXPECT_EQ(std::memcmp(&core.state, &expected, sizeof expected), 0);
  // Reset drives the interrupt line once, low. The list was emptied just before, so this entry can
  // only come from the reset.
  EXPECT_EQ(lines, std::vector<bool>{false});
  EXPECT_EQ(core.recheck_threads, 1);
  EXPECT_EQ(core.code_generation, 7u);
  EXPECT_EQ(core.leave, 1);
  EXPECT_EQ(core.dirty_pages, std::vector<uint32_t>{2});
  EXPECT_EQ(core.plain_marks[0x050], 1);
}

TEST_F(Pmx1CoreTest, RisingRunBitStartsThreadZeroAtTheStartAddress) {
  // Bit 2 is already set after reset: writing it again restarts nothing.
  core.write_implicit(0x169, 0x7FFF);
  EXPECT_EQ(core.state.stopped[0], 1u);
  // Leftovers of an earlier run, put in by hand. The rising edge must clear both, or the restarted
  // thread would still wait or would take a branch from before its start.
  core.state.waiting[0] = 1;
  core.state.countdown[0] = 3;
  core.leave = 0;
  core.recheck_threads = 0;
  // 0x7FFB is 0x7FFF without bit 2. Lowering the bit does not start the thread, but it still asks
  // the running slice to leave and the threads to be looked at again.
  core.write_implicit(0x169, 0x7FFB);
  EXPECT_EQ(core.state.stopped[0], 1u);
  EXPECT_EQ(core.leave, 1);
  EXPECT_EQ(core.recheck_threads, 1);
  core.write_implicit(0x169, 0x7FFF);
  EXPECT_EQ(core.state.stopped[0], 0u);
  EXPECT_EQ(core.state.waiting[0], 0u);
  EXPECT_EQ(core.state.countdown[0], 0u);
  EXPECT_EQ(core.state.pc[0], 0x0403FFFCu);  // the first fetch
  // Another start address takes effect at the next rising edge.
  core.write_implicit(0x010, 0x1000);
  core.write_implicit(0x011, 0x0400);
  // The bit has to be lowered before it can rise again. The address is then put together as 0x0400
  // << 16 | 0x1000, and the pc becomes 0x04001000 + 4.
  core.write_implicit(0x169, 0);
  core.write_implicit(0x169, 4);
  EXPECT_EQ(core.state.pc[0], 0x04001004u);
}

TEST_F(Pmx1CoreTest, ThreadControlsAskToLeaveAndRecheck) {
  for (unsigned reg : {0x000u, 0x001u, 0x002u, 0x003u}) {
    core.leave = 0;
    core.recheck_threads = 0;
    core.write_implicit(reg, 1);
    EXPECT_EQ(core.leave, 1) << reg;
    EXPECT_EQ(core.recheck_threads, 1) << reg;
    EXPECT_EQ(core.state.implicit[reg], 1u);
  }
}

// Register 0x104 holds a byte index in bits 0 to 10, the auto-increment in bit 14 and the
// two-halves mode in bit 15; data goes through 0x105. In two-halves mode the low half waits for
// the high one, and the hook sees a single call with the whole word.
TEST_F(Pmx1CoreTest, ThreeDRegisters) {
  struct Case {
    const char* name;
    uint32_t preset;  // register 4 before
    std::initializer_list<std::pair<unsigned, unsigned>> writes;
    std::vector<std::pair<unsigned, unsigned>> hooks;
    unsigned reg;  // register checked
    uint32_t value;
    uint32_t index;  // register 0x104 after
    const char* message;
  };
  const char* odd = "pmx1: 3D register index 006, not a multiple of 4\n";
  // In the third row the second write of 0x104 drops the waiting half 0x1111, so 0x2222 becomes
  // the low half. In the wrapping row 0x7FC + 4 gives 0x800, which is 0 in 11 bits, while bits 14
  // and 15 stay: 0xC000. Two data writes make one step there, because they form one word. Index
  // 006 is rounded down to 004 for the access, yet the step adds 4 to the unrounded value: 006,
  // 00A, 00E.
  const Case cases[] = {
      {"two halves", 0, {{0x104, 0x8010}, {0x105, 0x1234}, {0x105, 0xABCD}}, {{0x10, 0xABCD1234}}, 4, 0xABCD1234,
       0x8010, ""},
      {"a first half alone", 0x55555555, {{0x104, 0x8010}, {0x105, 0x1234}}, {}, 4, 0x55555555, 0x8010, ""},
      {"the index between halves", 0,
       {{0x104, 0x8010}, {0x105, 0x1111}, {0x104, 0x8010}, {0x105, 0x2222}, {0x105, 0x3333}},
       {{0x10, 0x33332222}}, 4, 0x33332222, 0x8010, ""},
      {"one half keeps the high half", 0xAAAA5555, {{0x104, 0x0010}, {0x105, 0x1234}}, {{0x10, 0xAAAA1234}}, 4,
       0xAAAA1234, 0x0010, ""},
      {"auto-increment", 0, {{0x104, 0x4010}, {0x105, 1}, {0x105, 2}}, {{0x10, 1}, {0x14, 2}}, 5, 2, 0x4018, ""},
      {"auto-increment wraps in 11 bits", 0, {{0x104, 0xC7FC}, {0x105, 1}, {0x105, 2}}, {{0x7FC, 0x00020001}}, 511,
       0x00020001, 0xC000, ""},
      {"an index not a multiple of 4, told once", 0, {{0x104, 0x4006}, {0x105, 0x55}, {0x105, 0x66}},
       {{0x004, 0x55}, {0x008, 0x66}}, 1, 0x55, 0x400E, odd},
      {"the index message's three digits", 0, {{0x104, 0x87FF}, {0x105, 1}, {0x105, 2}}, {{0x7FC, 0x00020001}},
       511, 0x00020001, 0x87FF, "pmx1: 3D register index 7FF, not a multiple of 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new core starts with no half waiting and no message told, so the two rows with an odd
    // index can each expect their own message. No video RAM is written here, so the core gets no
    // written-callback.
    Pmx1Core fresh(vram, nullptr);
    fresh.register_3d_hook = [this](unsigned offset, unsigned value) { hooks_3d.emplace_back(offset, value); };
    // Set directly in the state, so that the hook does not record it. This shows whether a write
    // keeps the half or the word it must not touch.
    fresh.state.registers_3d[4] = c.preset;
    hooks_3d.clear();
    testing::internal::CaptureStderr();
    for (auto [reg, value] : c.writes) fresh.write_implicit(reg, value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(hooks_3d, c.hooks);
    EXPECT_EQ(fresh.state.registers_3d[c.reg], c.value);
    EXPECT_EQ(fresh.state.implicit[0x104], c.index);
  }
}

// Bits 0 to 3 of 0x012 raise status bits 8 to 11 in 0x14C when they change from 0 to 1. A set bit
// in 0x14D masks the status bit at the same place, and its bit 15 masks everything. The line is
// high while an unmasked status bit is set.
TEST_F(Pmx1CoreTest, Interrupts) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<unsigned, unsigned>> writes;
    uint32_t status;
    bool line;
  };
  // In the fourth row 0x012 = 3 raises 0x0300, and writing 0x0200 to the status clears just that
  // bit, which leaves 0x0100. The mask 0x7EFF has bits 8 and 15 clear, so lowering the mask to it
  // lets a request already held through to the line.
  const Case cases[] = {
      {"bit 15 masks all", {{0x14D, 0x8000}, {0x012, 1}}, 0x0100, false},
      {"unmasked", {{0x14D, 0}, {0x012, 1}}, 0x0100, true},
      {"ones clear the status", {{0x14D, 0}, {0x012, 1}, {0x14C, 0x0100}}, 0, false},
      {"zeros clear nothing", {{0x14D, 0}, {0x012, 3}, {0x14C, 0x0200}}, 0x0100, true},
      {"its own mask bit", {{0x14D, 0x0100}, {0x012, 1}}, 0x0100, false},
      {"the mask lowered", {{0x14D, 0x0100}, {0x012, 1}, {0x14D, 0x7EFF}}, 0x0100, true},
      {"a held request raises once", {{0x14D, 0}, {0x012, 1}, {0x14C, 0x0100}, {0x012, 1}}, 0, false},
      {"0 then 1 raises again", {{0x14D, 0}, {0x012, 1}, {0x14C, 0x0100}, {0x012, 0}, {0x012, 1}}, 0x0100, true},
      {"four requests", {{0x14D, 0}, {0x012, 0xF}}, 0x0F00, true},
      {"bits above 3 request nothing", {{0x14D, 0}, {0x012, 0xFFF0}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset also sets 0x012 back to 0, so a row's first 1 is a rising edge again. The list is
    // emptied after it because reset itself drives the line.
    core.reset();
    lines.clear();
    write_all(c.writes);
    EXPECT_EQ(core.state.implicit[0x14C], c.status);
    // Every write of 0x012, 0x14C and 0x14D drives the line.
    ASSERT_EQ(lines.size(), c.writes.size());
    EXPECT_EQ(lines.back(), c.line);
  }
  // The line follows status and mask, whatever set the status.
  core.state.implicit[0x14C] = 0x0080;
  // The last row left the mask at 0, so status bit 7, which no write of 0x012 raises, is enough to
  // drive the line high.
  lines.clear();
  core.update_interrupt();
  EXPECT_EQ(lines, std::vector<bool>{true});
}

TEST_F(Pmx1CoreTest, CounterWrites) {
  for (unsigned n : {0u, 1u, 3u}) {
    SCOPED_TRACE(n);
    core.reset();
    core.state.counter[n] = 10;
    core.state.waiting[n] = 1;
    core.leave = 0;
    core.recheck_threads = 0;
    // The low 15 bits are added to the counter, 10 + 5 = 15, and bit 15 sets the flag. The write
    // also wakes the waiting thread.
    core.write_implicit(0x100 + n, 0x8005);
    EXPECT_EQ(core.state.counter[n], 15u);
    EXPECT_EQ(core.state.counter_flag[n], 1u);
    EXPECT_EQ(core.state.waiting[n], 0u);
    EXPECT_EQ(core.leave, 1);
    // Waking thread 0 asks only for the slice to end. Another thread also needs the recheck.
    EXPECT_EQ(core.recheck_threads, n != 0 ? 1 : 0);
    // Fifteen bits at a time; the flag stays until read.
    core.write_implicit(0x100 + n, 0x7FFF);
    EXPECT_EQ(core.state.counter[n], 15u + 0x7FFF);
    EXPECT_EQ(core.state.counter_flag[n], 1u);
    // A different thread's counter, 2 for 0, 3 for 1 and 1 for 3, must stay untouched.
    EXPECT_EQ(core.state.counter[(n + 2) & 3], 0u);
  }
}

TEST_F(Pmx1CoreTest, PllAndPlainRegisters) {
  core.write_implicit(0x120, 0x1234);
  // The low half alone has no effect; the value is taken over when 0x121 is written. Only its two
  // lowest bits count: 7 gives 3, and 3 << 16 | 0x1234 is 0x31234.
  EXPECT_EQ(core.state.pll, 0x21u);
  core.write_implicit(0x121, 0x7);
  EXPECT_EQ(core.state.pll, 0x31234u);
  // A register without an action is marked at its first write and stays so.
  core.write_implicit(0x050, 9);
  core.write_implicit(0x3FF, 9);
  EXPECT_EQ(core.plain_marks[0x050], 1);
  EXPECT_EQ(core.plain_marks[0x3FF], 1);
  EXPECT_EQ(core.state.implicit[0x050], 9u);
  // Registers with an action of their own must not be marked plain. Of these, 0x120, 0x121 and
  // 0x287 have already been written by now.
  for (unsigned reg : {0x000u, 0x003u, 0x010u, 0x011u, 0x012u, 0x0A3u, 0x0A5u, 0x0A9u, 0x0B4u, 0x0B5u, 0x0B7u,
                       0x100u, 0x103u, 0x104u, 0x105u, 0x120u, 0x121u, 0x14Cu, 0x14Du, 0x169u, 0x287u})
    EXPECT_EQ(core.plain_marks[reg], 0) << std::hex << reg;
}

TEST_F(Pmx1CoreTest, RegisterGroupsAndPcWrites) {
  // Groups 1 to 4 are the register banks 0 to 3. The writing thread plays no part in the choice of
  // the bank, so the threads share them.
  for (unsigned g = 1; g <= 4; g++) EXPECT_TRUE(core.write_register(1, g, 31, 0x100 + g));
  for (unsigned g = 1; g <= 4; g++) EXPECT_EQ(core.state.registers[g - 1][31], 0x100 + g);
  core.state.registers[2][15] = 0xA;
  core.state.registers[3][0] = 0xB;
  core.state.registers[3][15] = 0xC;
  // Address registers 0 to 15 lie in bank 2 and 16 to 31 in bank 3, so this checks both sides of
  // the seam and the last one.
  EXPECT_EQ(core.address_register(15), 0xAu);
  EXPECT_EQ(core.address_register(16), 0xBu);
  EXPECT_EQ(core.address_register(31), 0xCu);
  // Other threads' pcs and the other threads' own ones change at once.
  EXPECT_TRUE(core.write_register(0, 5, 1, 0x04000100));
  EXPECT_TRUE(core.write_register(3, 5, 3, 0x04000200));
  EXPECT_TRUE(core.write_register(1, 5, 0, 0x04000300));
  // A pc written through group 5 is also stored four bytes on, like the start address. Thread 3
  // wrote its own pc and still got it at once; the delay below is for thread 0 alone.
  EXPECT_EQ(core.state.pc[1], 0x04000104u);
  EXPECT_EQ(core.state.pc[3], 0x04000204u);
  EXPECT_EQ(core.state.pc[0], 0x04000304u);
  EXPECT_EQ(core.state.countdown[0], 0u);
  // Thread 0's own: after four more instructions.
  EXPECT_TRUE(core.write_register(0, 5, 0, 0x04000400));
  EXPECT_EQ(core.state.pc[0], 0x04000304u);
  EXPECT_EQ(core.state.pending_pc[0], 0x04000404u);
  EXPECT_EQ(core.state.countdown[0], 4u);
  // Group 6 pushes into the writing thread's queue.
  put_word(0x1000, 0x11111111);
  put_word(0x1004, 0x22222222);
  EXPECT_TRUE(core.write_register(3, 6, 0, 0x04001000));
  EXPECT_EQ(core.state.queue_count[3], 1u);
  EXPECT_EQ(core.state.queue[3][0][0], 0x11111111u);
  EXPECT_EQ(core.state.queue[3][0][1], 0x22222222u);
}

TEST_F(Pmx1CoreTest, QueueSlotsWrapAround) {
  put_word(vram_bytes - 8, 0xCAFE0001);
  put_word(vram_bytes - 4, 0xCAFE0002);
  // Head 10 and count 15 leave one free slot, (10 + 15) & 15 = 9, which lies before the head. The
  // push reads two words, so size - 8 is the highest address it can take.
  core.state.queue_head[1] = 10;
  core.state.queue_count[1] = 15;
  // The last whole pair of video RAM goes into slot (10 + 15) & 15.
  ASSERT_TRUE(core.push_queue(1, 0x04000000 + vram_bytes - 8));
  EXPECT_EQ(core.state.queue_count[1], 16u);
  EXPECT_EQ(core.state.queue[1][9][0], 0xCAFE0001u);
  EXPECT_EQ(core.state.queue[1][9][1], 0xCAFE0002u);
  // With the head at the last slot the pop has to wrap it to 0. The value handed out is the first
  // word of the pair, and one pop uses up the whole slot.
  core.state.queue_head[1] = 15;
  core.state.queue[1][15][0] = 0x77;
  uint32_t value = 0;
  ASSERT_TRUE(core.pop_queue(1, value));
  EXPECT_EQ(value, 0x77u);
  EXPECT_EQ(core.state.queue_head[1], 0u);
  EXPECT_EQ(core.state.queue_count[1], 15u);
}

// Each refused operation answers false and changes nothing.
TEST_F(Pmx1CoreTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Pmx1Core&)> setup;
    std::function<bool(Pmx1Core&)> act;
  };
  auto none = [](Pmx1Core&) {};
  // The address rows differ in the rule they break. At size - 4 only one word is left where a push
  // needs two. 0x06000000 has the right window bits, but its offset 0x2000000 equals the size of
  // video RAM, so it must be refused and not wrapped to 0.
  const Case cases[] = {
      {"push into a full queue", [](Pmx1Core& c) { c.state.queue_count[1] = 16; },
       [](Pmx1Core& c) { return c.push_queue(1, 0x04001000); }},
      {"push with other window bits", none, [](Pmx1Core& c) { return c.push_queue(1, 0x08001000); }},
      {"push not a multiple of 4", none, [](Pmx1Core& c) { return c.push_queue(1, 0x04001002); }},
      {"push at size - 4", none, [](Pmx1Core& c) { return c.push_queue(1, 0x04000000 + vram_bytes - 4); }},
      {"push past video RAM", none, [](Pmx1Core& c) { return c.push_queue(1, 0x07FFFFF8); }},
      {"thread 0's own pc while its countdown runs", [](Pmx1Core& c) { c.write_register(0, 5, 0, 0x04000100); },
       [](Pmx1Core& c) { return c.write_register(0, 5, 0, 0x04000200); }},
      {"store with other window bits", none, [](Pmx1Core& c) { return c.store32(0x00001000, 1); }},
      {"store not a multiple of 4", none, [](Pmx1Core& c) { return c.store32(0x04001001, 1); }},
      {"store at offset 0x2000000", none, [](Pmx1Core& c) { return c.store32(0x06000000, 1); }},
      {"store at the top offset", none, [](Pmx1Core& c) { return c.store32(0x07FFFFFC, 1); }},
      {"group 5 index 4", none, [](Pmx1Core& c) { return c.write_register(1, 5, 4, 1); }},
      {"group 6 index 1", none, [](Pmx1Core& c) { return c.write_register(1, 6, 1, 0x04001000); }},
      {"group 0", none, [](Pmx1Core& c) { return c.write_register(1, 0, 0, 1); }},
      {"group 7", none, [](Pmx1Core& c) { return c.write_register(1, 7, 0, 1); }},
  };
  put_word(0x1000, 0x12345678);
  put_word(vram_bytes - 4, 0x9ABCDEF0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pmx1Core fresh(vram, nullptr);
    // Without the window value, addresses from 0x04000000 up would be refused for their window
    // bits, and the rows about alignment and range would not reach the check they are meant for.
    fresh.write_implicit(0x287, 1);
    c.setup(fresh);
    // Taken after the setup, so the full queue or the running countdown counts as the state to be
    // kept.
    const Pmx1Core::State before = fresh.state;
    EXPECT_FALSE(c.act(fresh));
    EXPECT_EQ(std::memcmp(&fresh.state, &before, sizeof before), 0);
    EXPECT_TRUE(fresh.dirty_pages.empty());
    EXPECT_EQ(fresh.code_generation, 1u);
    EXPECT_EQ(fresh.leave, 0);
  }
  EXPECT_EQ(word_at(0x1000), 0x12345678u);
  EXPECT_EQ(word_at(vram_bytes - 4), 0x9ABCDEF0u);
  // The two words placed above have eight nonzero bytes between them and the rest is zero. A store
  // of 1 that landed anywhere else would lower the count of zeros.
  EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), std::ptrdiff_t(vram_bytes - 8));
}

TEST_F(Pmx1CoreTest, StoresListTheirPagesOnceAndNoticeCode) {
  // A mark covers 64 bytes, here 0x1000 to 0x103F. The store at 0x103C hits its last word, and the
  // one at 0x1040 the first word after it.
  core.code_marks[0x1000 >> 6] = 1;  // a built block's chunk
  ASSERT_TRUE(core.store32(0x0400103C, 0x11223344));
  EXPECT_EQ(word_at(0x103C), 0x11223344u);
  EXPECT_EQ(vram[0x103C], 0x44);  // little-endian
  EXPECT_EQ(core.code_generation, 2u);
  EXPECT_EQ(core.leave, 1);
  core.leave = 0;
  // The next chunk holds no code.
  ASSERT_TRUE(core.store32(0x04001040, 1));
  ASSERT_TRUE(core.store32(0x04005000, 2));
  ASSERT_TRUE(core.store32(0x04003FFC, 3));
  ASSERT_TRUE(core.store32(0x04005FFC, 4));
  ASSERT_TRUE(core.store32(0x04000000 + vram_bytes - 4, 5));
  EXPECT_EQ(core.code_generation, 2u);
  EXPECT_EQ(core.leave, 0);
  // Pages stand in the order of their first store. 0x1040 and 0x5FFC add nothing, since pages 1
  // and 5 are already listed. The drain reports whole pages in the same order.
  EXPECT_EQ(core.dirty_pages, (std::vector<uint32_t>{1, 5, 3, vram_bytes / 4096 - 1}));
  EXPECT_TRUE(written_calls.empty());  // the board hears of them at the drain
  core.drain_dirty_pages();
  EXPECT_EQ(written_calls, (std::vector<std::pair<unsigned, unsigned>>{
                               {0x1000, 4096}, {0x5000, 4096}, {0x3000, 4096}, {vram_bytes - 4096, 4096}}));
  EXPECT_TRUE(core.dirty_pages.empty());
  // Drained pages are listed again.
  ASSERT_TRUE(core.store32(0x04005000, 6));
  EXPECT_EQ(core.dirty_pages, std::vector<uint32_t>{5});
}

TEST_F(Pmx1CoreTest, WrittenRangesListEveryPageAndCountCodeOnce) {
  core.code_marks[0x1FC0 >> 6] = 1;
  core.code_marks[0x2000 >> 6] = 1;
  core.note_written(0x3000, 4);
  // The range runs from 0x1FC0 to 0x2007. It touches both marked chunks and pages 1 and 2, but the
  // code generation rises by one for the whole call, not for each chunk.
  core.note_written(0x1FC0, 0x48);  // two marked chunks over two pages
  EXPECT_EQ(core.dirty_pages, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(core.code_generation, 2u);
  EXPECT_EQ(core.leave, 1);
  core.leave = 0;
  // A range running past video RAM stops at its end.
  core.note_written(vram_bytes - 4, 0x10000);
  core.note_written(vram_bytes, 4);
  EXPECT_EQ(core.dirty_pages, (std::vector<uint32_t>{3, 1, 2, vram_bytes / 4096 - 1}));
  EXPECT_EQ(core.code_generation, 2u);
  EXPECT_EQ(core.leave, 0);
}

TEST_F(Pmx1CoreTest, DacRamp) {
  const char* told = "pmx1: the DAC's gamma table is not a straight ramp (entry 1 = 05), not emulated\n";
  // Every component of each of the 256 entries, twice round the table.
  core.write_implicit(0x0B4, 0);
  testing::internal::CaptureStderr();
  // Three components make an entry, so 768 writes go round the table once. The expected byte is
  // the entry's number: 0, 0, 0, 1, 1, 1 and so on up to 255.
  for (unsigned c = 0; c < 2 * 768; c++) core.write_implicit(0x0B5, (c % 768) / 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The 0x0A9 bit 9 scale: four entries a step.
  core.write_implicit(0x0A9, 0x200);
  core.write_implicit(0x0B7, 0);
  EXPECT_EQ(core.state.implicit[0x0B4], 0u);
  // Twelve zeros fill entries 0 to 3. The thirteenth write is the first component of entry 4,
  // where the scaled ramp expects 4 / 4 = 1.
  EXPECT_EQ(write_all({{0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0},
                       {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 1}}),
            "");
  // An index in the middle; the index registers take each other's value.
  core.write_implicit(0x0A9, 0);
  core.write_implicit(0x0B7, 0x105);
  EXPECT_EQ(core.state.implicit[0x0B4], 0x105u);
  // Only the low byte of the index selects the entry: 0x105 gives entry 5, whose first component
  // is number 5 * 3 = 15.
  EXPECT_EQ(core.dac_component, 15u);
  EXPECT_EQ(write_all({{0x0B5, 5}}), "");
  // A wrong byte is told once.
  core.write_implicit(0x0B4, 0);
  // After three components of entry 0 the fourth write belongs to entry 1. Of 0x105 the byte 05
  // counts, which is not 1 and gives the message. The 9 is wrong as well but stays silent, and the
  // component count still moves on to 5.
  EXPECT_EQ(write_all({{0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0}, {0x0B5, 0x105}, {0x0B5, 9}}), told);
  EXPECT_EQ(core.dac_component, 5u);
}

// A mask has one bit for each of the 16 flag combinations, with v, c, z and n as bits 0 to 3 of
// the combination. For code 1 the bit is set wherever z is: 4 to 7 and 12 to 15, so 0xF0F0. Codes
// without a meaning must give 0.
TEST(Pmx1Conditions, MasksHoldForTheirFlags) {
  for (unsigned code = 0; code < 16; code++) {
    uint16_t expected = 0;
    for (unsigned f = 0; f < 16; f++) {
      bool v = f & 1, c = f & 2, z = f & 4, n = f & 8;
      bool holds = false;
      switch (code) {
        case 1: holds = z; break;
        case 2: holds = !z; break;
        case 9: holds = c && !z; break;
        case 11: holds = n == v; break;
        case 12: holds = n != v; break;
        case 13: holds = !z && n == v; break;
        default: break;  // 0 is never tested; the rest mean nothing
      }
      if (holds) expected |= 1u << f;
    }
    EXPECT_EQ(condition_mask(code), expected) << code;
  }
}

TEST(Pmx1Texture, ControlWords) {
  struct Case {
    const char* name;
    uint32_t tsp, control;
    unsigned stride;
    std::function<void(PmxTextureInfo&)> expect;  // from the all-zero words' info
  };
  // The low 21 bits of the control word count in 32-byte units: 0x1FFFFF * 32 = 0x3FFFFE0. Sides
  // are 8 shifted left by a three-bit field, the height's in bits 0 to 2 and the width's in bits 3
  // to 5, so 7 gives 1024. The given stride counts only with bit 25 set, which is why the first
  // row passes 640 and still expects 8.
  const Case cases[] = {
      {"all zero", 0, 0, 640, [](PmxTextureInfo&) {}},
      {"highest address", 0, 0x1FFFFF, 0, [](PmxTextureInfo& i) { i.address = i.data = 0x3FFFFE0; }},
      {"codebook", 0, 0x40000001, 0,
       [](PmxTextureInfo& i) {
         i.address = 0x20;
         // The texels follow the 2048-byte codebook: 0x20 + 0x800 = 0x820.
         i.data = 0x820;
         i.codebook = 1;
       }},
      {"codebook with bit 21", 0, 0x40200000, 0,
       [](PmxTextureInfo& i) {
         i.data = 2048;
         i.codebook = i.codebook_bit21 = 1;
       }},
      {"bit 21 without a codebook", 0, 0x00200000, 0, [](PmxTextureInfo&) {}},
      {"widest", 7 << 3, 0, 0, [](PmxTextureInfo& i) { i.width = i.stride = 1024; }},
      {"tallest", 7, 0, 0, [](PmxTextureInfo& i) { i.height = 1024; }},
      {"both largest", 0x3F, 0, 0, [](PmxTextureInfo& i) { i.width = i.height = i.smaller_side = i.stride = 1024; }},
      {"stride given", 1 << 3, 1u << 25, 640,
       [](PmxTextureInfo& i) {
         i.width = 16;
         i.stride = 640;
       }},
      {"highest pixel format", 0, 7u << 27, 0, [](PmxTextureInfo& i) { i.pixel_format = 7; }},
      {"mipmapped, smallest", 0, 1u << 31, 0,
       [](PmxTextureInfo& i) {
         i.mipmapped = 1;
         // Three levels for a side of 8 and ten for 1024: the base-two logarithm of the side. The
         // mipmap bit is ignored for a rectangle and in scan order.
         i.levels = 3;
       }},
      {"mipmapped, largest", 0x3F, 1u << 31, 0,
       [](PmxTextureInfo& i) {
         i.width = i.height = i.smaller_side = i.stride = 1024;
         i.mipmapped = 1;
         i.levels = 10;
       }},
      {"mipmap bit on a rectangle", 1, 1u << 31, 0, [](PmxTextureInfo& i) { i.height = 16; }},
      {"mipmap bit in scan order", 0, (1u << 31) | (1u << 26), 0, [](PmxTextureInfo& i) { i.scan_order = 1; }},
      {"lowest D adjust", 1 << 8, 0, 0, [](PmxTextureInfo& i) { i.d_adjust = 0.25f; }},
      {"highest D adjust", 15 << 8, 0, 0, [](PmxTextureInfo& i) { i.d_adjust = 3.75f; }},
      {"flip U", 1 << 18, 0, 0, [](PmxTextureInfo& i) { i.flip_u = 1; }},
      {"flip V", 1 << 17, 0, 0, [](PmxTextureInfo& i) { i.flip_v = 1; }},
      {"clamp U", 1 << 16, 0, 0, [](PmxTextureInfo& i) { i.clamp_u = 1; }},
      {"clamp V", 1 << 15, 0, 0, [](PmxTextureInfo& i) { i.clamp_v = 1; }},
      {"filtered by bit 13", 1 << 13, 0, 0, [](PmxTextureInfo& i) { i.filtered = 1; }},
      {"filtered by bit 14", 1 << 14, 0, 0, [](PmxTextureInfo& i) { i.filtered = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PmxTextureInfo e{};
    e.width = e.height = e.smaller_side = e.stride = 8;
    // A D adjust field of 0 means 1.0. Other values count in quarters, from 1 for 0.25 to 15 for
    // 3.75.
    e.d_adjust = 1.0f;
    c.expect(e);
    PmxTextureInfo got{};
    std::memset(&got, 0xA5, sizeof got);  // every field is written
    decode_texture_control(got, c.stride, c.tsp, c.control);
    // Fields are compared one by one because padding in the prefilled structure could differ. A
    // field added to PmxTextureInfo needs its own line here to be checked.
    EXPECT_EQ(got.address, e.address);
    EXPECT_EQ(got.data, e.data);
    EXPECT_EQ(got.width, e.width);
    EXPECT_EQ(got.height, e.height);
    EXPECT_EQ(got.smaller_side, e.smaller_side);
    EXPECT_EQ(got.stride, e.stride);
    EXPECT_EQ(got.pixel_format, e.pixel_format);
    EXPECT_EQ(got.levels, e.levels);
    EXPECT_EQ(got.d_adjust, e.d_adjust);
    EXPECT_EQ(got.codebook, e.codebook);
    EXPECT_EQ(got.codebook_bit21, e.codebook_bit21);
    EXPECT_EQ(got.scan_order, e.scan_order);
    EXPECT_EQ(got.mipmapped, e.mipmapped);
    EXPECT_EQ(got.flip_u, e.flip_u);
    EXPECT_EQ(got.flip_v, e.flip_v);
    EXPECT_EQ(got.clamp_u, e.clamp_u);
    EXPECT_EQ(got.clamp_v, e.clamp_v);
    EXPECT_EQ(got.filtered, e.filtered);
  }
}

}  // namespace
}  // namespace vesk
