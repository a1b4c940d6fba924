// Idle-loop skipping: an assembled waiting program on the real AICA with the
// skipping off and on, frame by frame; and small loops built in memory for
// the edges of recording, proof, back-off, waking and re-entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/state_stream.h"
#include "sound/sound_board.h"
#include "sound/arm7_test_util.h"

namespace vesk::test {
namespace {

// ---------------------------------------------------------------------------
// The assembled program on a sound board (programs/idle_poll.s).

constexpr uint32_t kMailbox = 0x5000, kCounter = 0x6000, kTicks = 0x7000;

struct IdleBoard {
  explicit IdleBoard(bool turns, bool translate = true) : wave(SoundBoard::kWaveRamSize, 0) {
    setenv("VESK_TURNS", turns ? "1" : "0", 1);
    setenv("VESK_ARM7_TRANSLATE", translate ? "1" : "0", 1);
    board = std::make_unique<SoundBoard>(0, 44100, wave.data(), nullptr);
    unsetenv("VESK_TURNS");
    unsetenv("VESK_ARM7_TRANSLATE");
    const std::vector<uint8_t> image = slurp(std::string(ARM7_IDLE_PROGRAMS) + "/idle_poll.bin");
    EXPECT_FALSE(image.empty());
    std::memcpy(wave.data(), image.data(), image.size());
    board->host_write(0x702C00, 4, 0);  // release the ARM7
  }
  uint32_t word(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, &wave[address], 4);
    return v;
  }
  std::vector<uint8_t> wave;
  std::unique_ptr<SoundBoard> board;
};

void expect_same_machine(IdleBoard& off, IdleBoard& on, int frame) {
  SCOPED_TRACE(frame);
  Arm7::Registers a, b;
  off.board->arm.save_registers(a);
  on.board->arm.save_registers(b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(std::memcmp(off.wave.data(), on.wave.data(), 0x10000), 0);
}

struct EquivalenceCase {
  int settle_every;  // frames between settles of the skipping board
  bool mailbox;      // the host writes the mailbox now and then
  bool channel;      // channel 1 plays the counter word as its sample
  bool translate;    // VESK_ARM7_TRANSLATE on both boards
};

// Channel 1 loops the two 16-bit samples of the counter word, so that the
// output shows whether the channel read the counter's true value.
void play_counter(SoundBoard& board) {
  auto reg = [&](uint32_t offset, uint32_t value) { board.host_write(0x700080 + offset, 2, value); };
  reg(0x04, kCounter);
  reg(0x08, 0);
  reg(0x0C, 2);
  reg(0x10, 31);
  reg(0x14, 0x3C00);
  reg(0x18, 0);
  reg(0x24, 0x0F00);
  reg(0x28, 0x20);
  reg(0x00, 0xC200);
}

class IdleProgram : public ::testing::TestWithParam<EquivalenceCase> {};

TEST_P(IdleProgram, TurnsOffAndOnAgreeFrameByFrame) {
  const EquivalenceCase c = GetParam();
  IdleBoard off(false, c.translate), on(true, c.translate);
  EXPECT_EQ(off.board->arm.idle().mode, 0u);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  int frames_skipping = 0;
  const int frames = 1500;
  for (int f = 0; f < frames; f++) {
    if (c.channel && f == 10) {
      play_counter(*off.board);
      play_counter(*on.board);
    }
    if (c.mailbox && f % 97 == 50) {
      off.board->host_write(0x800000 + kMailbox, 4, uint64_t(f & 0x3F) | 1);
      on.board->host_write(0x800000 + kMailbox, 4, uint64_t(f & 0x3F) | 1);
    }
    off.board->run(1);
    on.board->run(1);
    if (on.board->arm.idle().mode == 3) frames_skipping++;
    ASSERT_EQ(off.board->samples, on.board->samples) << f;
    ASSERT_EQ(off.board->arm.executed, on.board->arm.executed) << f;
    ASSERT_EQ(off.board->arm_debt, on.board->arm_debt) << f;
    if (f % c.settle_every == 0) {
      on.board->settle_arm();
      expect_same_machine(off, on, f);
      if (HasFailure()) return;
    }
  }
  on.board->settle_arm();
  expect_same_machine(off, on, frames);
  // The program did its work: ticks counted, the idle counter stepped.
  EXPECT_GT(on.word(kTicks), 20u);
  EXPECT_GT(on.word(kCounter), 1000u);
  // And most of the ARM7's time was passed over.
  const uint64_t total = uint64_t(frames) * SoundBoard::kArmCyclesPerFrame;
  EXPECT_GT(on.board->arm.skipped_cycles, total / 2);
  EXPECT_GT(frames_skipping, frames / 2);
  EXPECT_EQ(off.board->arm.skipped_cycles, 0u);
}

INSTANTIATE_TEST_SUITE_P(Settling, IdleProgram,
                         ::testing::Values(EquivalenceCase{1, false, false, true},
                                           EquivalenceCase{1, true, false, true},
                                           EquivalenceCase{41, true, false, true},
                                           EquivalenceCase{1 << 30, true, false, true},
                                           EquivalenceCase{1 << 30, true, true, true},
                                           EquivalenceCase{1, true, true, false},
                                           EquivalenceCase{41, true, false, false}));

// Runs both boards until the skipping one skips with its counter.
void run_until_skipping(IdleBoard& off, IdleBoard& on) {
  for (int f = 0; f < 400; f++) {
    off.board->run(1);
    on.board->run(1);
    if (f > 100 && on.board->arm.idle().mode == 3 && on.board->arm.idle().trips > 10) return;
  }
  FAIL() << "the loop was never skipped";
}

TEST(IdleProgram, HostReadOfTheCounterWakesAndSeesTheTrueCount) {
  IdleBoard off(false), on(true);
  run_until_skipping(off, on);
  ASSERT_EQ(on.board->arm.idle().counter_word, kCounter);
  EXPECT_EQ(on.board->arm.idle().counter_step, 1);
  EXPECT_NE(on.word(kCounter), off.word(kCounter));  // not yet counted in RAM
  uint64_t value = 0;
  ASSERT_TRUE(on.board->host_read(0x800000 + kCounter, 4, value));
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  EXPECT_EQ(value, off.word(kCounter));
  expect_same_machine(off, on, -1);
  // Reading a page the loop only read does not wake it.
  run_until_skipping(off, on);
  ASSERT_TRUE(on.board->host_read(0x800000 + kMailbox, 4, value));
  ASSERT_TRUE(on.board->host_read(0x800000 + 0x9000, 4, value));
  EXPECT_EQ(on.board->arm.idle().mode, 3u);
  // A host pointer for reading is told like a read.
  uint32_t length = 0;
  on.board->wave_pointer(kCounter + 0xFF0, 64, false, length);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  EXPECT_EQ(on.word(kCounter), off.word(kCounter));
}

TEST(IdleProgram, HostWritesWakeOnlyOnPagesTheLoopTouched) {
  IdleBoard off(false), on(true);
  run_until_skipping(off, on);
  // Not a page of the loop: nothing.
  on.board->host_write(0x800000 + 0x9000, 4, 0x1234);
  off.board->host_write(0x800000 + 0x9000, 4, 0x1234);
  EXPECT_EQ(on.board->arm.idle().mode, 3u);
  uint32_t length = 0;
  on.board->wave_pointer(0xA000, 4, true, length);
  EXPECT_EQ(on.board->arm.idle().mode, 3u);
  // The mailbox's page, which the loop only read: the loop wakes, exact.
  on.board->host_write(0x800000 + kMailbox + 8, 4, 0x55);
  off.board->host_write(0x800000 + kMailbox + 8, 4, 0x55);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  expect_same_machine(off, on, -1);
  // A host pointer for writing on the counter's page wakes it too.
  run_until_skipping(off, on);
  on.board->wave_pointer(kCounter, 4, true, length);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  expect_same_machine(off, on, -2);
  // A register write from the host side settles first.
  run_until_skipping(off, on);
  on.board->host_write(0x702800, 2, 15);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  off.board->host_write(0x702800, 2, 15);
  expect_same_machine(off, on, -3);
  // The channels and the DSP reach the loop through the board's watcher.
  run_until_skipping(off, on);
  on.board->watcher.before_write(0x9000, 2);
  on.board->watcher.before_read(kMailbox, 2);
  EXPECT_EQ(on.board->arm.idle().mode, 3u);
  on.board->watcher.before_write(kMailbox + 0x100, 2);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  expect_same_machine(off, on, -4);
  run_until_skipping(off, on);
  on.board->watcher.before_read(kCounter + 2, 2);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  expect_same_machine(off, on, -5);
  // A recording is dropped by a host write anywhere.
  on.board->arm.idle().mode = 2;
  on.board->host_write(0x800000 + 0x9000, 1, 0);
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  EXPECT_EQ(on.board->arm.idle().countdown, 0u);
}

TEST(IdleProgram, StateSavedWhileSkippingIsExact) {
  IdleBoard off(false), on(true);
  run_until_skipping(off, on);
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StateStream out(file, StateStream::writing);
    ASSERT_TRUE(on.board->save_state(out));  // settles first
    out.file = nullptr;
  }
  EXPECT_EQ(on.board->arm.idle().mode, 1u);
  expect_same_machine(off, on, -1);
  // A board loaded from it (the wave RAM is saved apart) goes on as the others do.
  IdleBoard loaded(true);
  loaded.wave = on.wave;
  rewind(file);
  {
    StateStream in(file, StateStream::reading);
    ASSERT_TRUE(loaded.board->load_state(in));
  }
  EXPECT_EQ(loaded.board->arm.idle().mode, 1u);
  EXPECT_FALSE(loaded.board->arm.idle().remembered_loop);
  loaded.board->arm.executed = off.board->arm.executed;  // not part of the state
  off.board->samples.clear();
  loaded.board->samples.clear();
  for (int f = 0; f < 300; f++) {
    off.board->run(1);
    loaded.board->run(1);
  }
  EXPECT_EQ(off.board->samples, loaded.board->samples);
  EXPECT_EQ(off.board->arm.executed, loaded.board->arm.executed);
  loaded.board->settle_arm();
  expect_same_machine(off, loaded, 300);
}

// ---------------------------------------------------------------------------
// Loops built in memory on the tests' small machine (registers at 0x800000).

constexpr uint32_t kLoop = 0x1000;

uint32_t b_to(uint32_t from, uint32_t to, uint32_t cond = 0xE) {
  return (cond << 28) | 0x0A000000 | (((to - from - 8) >> 2) & 0xFFFFFF);
}

struct Machine {
  explicit Machine(const std::vector<uint32_t>& words, uint8_t mode = 1, uint32_t cpsr = 0x600000D3) {
    m.load(kLoop, words);
    m.core.pc = kLoop;
    m.core.cpsr = cpsr;
    m.core.idle().mode = mode;
  }
  Arm7Machine m;
};

// r5 = 0x800000 (bus registers), r6 = 0x6000 (counter), r4 = 0x5000.
void registers(Arm7Machine& m) {
  m.core.r[4] = 0x5000;
  m.core.r[5] = 0x800000;
  m.core.r[6] = 0x6000;
}

// The waiting loop of the program above, in memory: poll a bus register,
// step a counter word, poll a RAM flag.
std::vector<uint32_t> counter_loop() {
  return {0xE5950000,  // ldr r0, [r5]
          0xE5961000,  // ldr r1, [r6]
          0xE2811001,  // add r1, r1, #1
          0xE5861000,  // str r1, [r6]
          0xE5941000,  // ldr r1, [r4]
          0xE3510000,  // cmp r1, #0
          b_to(kLoop + 24, kLoop, 0x0),  // beq loop
          0xE3A02007,  // mov r2, #7
          0xE5842004,  // str r2, [r4, #4]
          0xE3A01000,  // mov r1, #0
          0xE5841000,  // str r1, [r4]
          b_to(kLoop + 44, kLoop)};
}

// Runs a reference machine (skipping off) and the same with skipping on,
// with the same budgets and events, comparing them after every settle.
struct Pair {
  explicit Pair(const std::vector<uint32_t>& words, uint32_t cpsr = 0x600000D3)
      : off(words, 0, cpsr), on(words, 1, cpsr) {
    registers(off.m);
    registers(on.m);
  }
  void run(uint32_t budget) {
    const uint32_t a = off.m.core.run(budget), b = on.m.core.run(budget);
    ASSERT_EQ(a, b);
    ASSERT_EQ(off.m.core.executed, on.m.core.executed);
  }
  void compare() {
    on.m.core.settle();
    Arm7::Registers a, b;
    off.m.core.save_registers(a);
    on.m.core.save_registers(b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << std::hex << a.pc << " " << b.pc;
    EXPECT_EQ(off.m.ram, on.m.ram);
  }
  Machine off, on;
};

TEST(IdleCore, CounterLoopSkippedAndExactAfterEveryWake) {
  Pair p(counter_loop());
  std::mt19937 random(7);
  for (int turn = 0; turn < 300; turn++) {
    p.run(1 + random() % 700);
    if (HasFatalFailure()) return;
    switch (random() % 8) {
      case 0: p.compare(); break;
      case 1:  // the bus register changes: the next run wakes
        p.off.m.bus.regs[0] = p.on.m.bus.regs[0] = random();
        break;
      case 2:  // the flag the loop polls: the other path of the loop runs once
        p.off.m.put32(0x5000, 1);
        p.on.m.core.before_other_write(0x5000, 4);
        p.on.m.put32(0x5000, 1);
        break;
      default: break;
    }
  }
  p.compare();
  EXPECT_GT(p.on.m.core.skipped_cycles, 300u * 350 / 2);
  EXPECT_GT(p.off.m.get32(0x6000), 5000u);
}

// More loop shapes under the same random events: a counter stepped down
// beside a call, registers pushed and popped, a counter through a copy, and
// the counter loop on 2 MB of RAM through a mirrored address.
TEST(IdleCore, LoopShapesAgreeUnderRandomEvents) {
  const std::vector<uint32_t> down_and_call = {0xE5961000, 0xE2411001, 0xE5861000, 0xEB000005, 0xE5941000, 0xE3510000,
                                               0x0AFFFFF8, 0xE3A01000, 0xE5841000, 0xEAFFFFF5, 0xE5950000, 0xE1A0F00E};
  const std::vector<uint32_t> push_pop = {0xE92D400F, 0xE5950000, 0xE3A02005, 0xE8BD400F, 0xE5941000,
                                          0xE3510000, 0x0AFFFFF8, 0xE3A01000, 0xE5841000, 0xEAFFFFF5};
  const std::vector<uint32_t> through_copy = {0xE5961000, 0xE1A02001, 0xE2822004, 0xE5862000,
                                              0xE3A02000, 0xE5D41000, 0xE3110001, 0x0AFFFFF7,
                                              0xE3A01000, 0xE5C41000, 0xEAFFFFF4};
  const struct {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t mask, counter;
    int32_t step;
  } shapes[] = {{"down and call", down_and_call, 0x7FFFFF, 0x6000, -1},
                {"push and pop", push_pop, 0x7FFFFF, 0xFFFFFFFF, 0},
                {"through a copy", through_copy, 0x7FFFFF, 0x6000, 4},
                {"mirrored", counter_loop(), 0x1FFFFF, 0x6000, 1}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Pair p(shape.words);
    for (Machine* m : {&p.off, &p.on}) {
      m->m.core.ram_mask = shape.mask;
      m->m.core.r[13] = 0x8000;
      if (shape.mask == 0x1FFFFF) m->m.core.r[6] = 0x206000;
    }
    std::mt19937 random(11);
    bool counted = false;
    for (int turn = 0; turn < 200; turn++) {
      p.run(1 + random() % 900);
      if (HasFatalFailure()) return;
      if (p.on.m.core.idle().mode == 3 && p.on.m.core.idle().counter_word == shape.counter &&
          p.on.m.core.idle().counter_step == shape.step)
        counted = true;
      switch (random() % 8) {
        case 0: p.compare(); break;
        case 1: p.off.m.bus.regs[0] = p.on.m.bus.regs[0] = random() & 3; break;
        case 2:
          p.off.m.put32(0x5000, 1);
          p.on.m.core.before_other_write(0x5000, 4);
          p.on.m.put32(0x5000, 1);
          break;
        case 3: p.on.m.core.before_other_read(uint32_t(random() % 16) << 12, 4); break;
        default: break;
      }
    }
    p.compare();
    EXPECT_TRUE(counted);
    // A recording that starts where the counter is live in a register fails:
    // less is skipped in the first shape.
    EXPECT_GT(p.on.m.core.skipped_cycles, 200u * 450 / 10);
  }
}

TEST(IdleCore, CounterAfterAWakeIsTheStartPlusEveryTrip) {
  Machine c(counter_loop());
  registers(c.m);
  c.m.put32(0x6000, 1000);
  const uint32_t trip_cycles = 3 + 3 + 1 + 2 + 3 + 1 + 3;  // beq taken
  c.m.core.run(trip_cycles * 500);
  ASSERT_EQ(c.m.core.idle().mode, 3u);
  EXPECT_EQ(c.m.core.idle().counter_word, 0x6000u);
  Arm7::Inside(c.m.core).wake();
  EXPECT_EQ(c.m.get32(0x6000), 1500u);
  EXPECT_EQ(c.m.core.pc, kLoop);
  EXPECT_EQ(c.m.core.executed, 7u * 500);
}

TEST(IdleCore, NoLoopRecordedInFiqOrIrqMode) {
  const struct {
    uint32_t cpsr;
    bool skipped;
  } cases[] = {{0xD1, false}, {0xD2, false}, {0xD3, true}, {0xDF, true}, {0xD0, true}, {0xD7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpsr);
    Machine loop({b_to(kLoop, kLoop)}, 1, c.cpsr);
    bool recorded = false;
    for (int f = 0; f < 50; f++) {
      loop.m.core.run(512);
      recorded = recorded || loop.m.core.idle().mode >= 2;
    }
    EXPECT_EQ(recorded, c.skipped);
    EXPECT_EQ(loop.m.core.idle().mode, c.skipped ? 3u : 1u);
  }
}

// `reads` loads from the bus registers, then B back.
std::vector<uint32_t> outside_reads(unsigned reads) {
  std::vector<uint32_t> words(reads, 0xE5950000);  // ldr r0, [r5]
  words.push_back(b_to(kLoop + 4 * reads, kLoop));
  return words;
}

// r0 bytes from r6 on set to r1 one by one and set back to r7, then B back.
std::vector<uint32_t> changed_bytes() {
  const uint32_t fill = kLoop + 8, clear = kLoop + 28;
  return {0xE1A02000,  // mov r2, r0
          0xE1A03006,  // mov r3, r6
          0xE4C31001,  // fill: strb r1, [r3], #1
          0xE2522001,  // subs r2, r2, #1
          b_to(fill + 8, fill, 0x1),
          0xE1A02000,  // mov r2, r0
          0xE1A03006,  // mov r3, r6
          0xE4C37001,  // clear: strb r7, [r3], #1
          0xE2522001,  // subs r2, r2, #1
          b_to(clear + 8, clear, 0x1),
          b_to(kLoop + 40, kLoop)};
}

TEST(IdleCore, SeventeenthOutsideReadAnd257thOldByteSpoilATrip) {
  for (unsigned reads : {16u, 17u}) {
    SCOPED_TRACE(reads);
    Machine m(outside_reads(reads));
    registers(m.m);
    m.m.core.run(5000);
    EXPECT_EQ(m.m.core.idle().mode, reads <= 16 ? 3u : 1u);
    if (reads > 16) {
      EXPECT_EQ(m.m.core.idle().back_off, 1u);
    }
  }
  for (unsigned bytes : {256u, 257u}) {
    SCOPED_TRACE(bytes);
    Machine m(changed_bytes());
    registers(m.m);
    m.m.core.r[0] = bytes;
    m.m.core.r[1] = 0xFF;
    m.m.core.r[3] = 0x6000 + bytes;
    m.m.core.run(20000);
    EXPECT_EQ(m.m.core.idle().mode, bytes <= 256 ? 3u : 1u);
    EXPECT_EQ(m.m.core.idle().old_byte_count, 256u);
    if (bytes > 256) {
      EXPECT_EQ(m.m.core.idle().back_off, 1u);
    }
  }
}

TEST(IdleCore, TripThatNeverClosesFailsAndBacksOff) {
  Machine m({0xE2800001 /* add r0, r0, #1 */, b_to(kLoop + 4, kLoop)});
  // (countdown, back-off) after each call of 20000 cycles, each enough for a whole recording.
  const uint32_t expected[][2] = {{0, 1}, {1, 2}, {0, 2}, {2, 4}, {1, 4}, {0, 4}, {4, 8}};
  for (const auto& e : expected) {
    m.m.core.run(20000);
    EXPECT_EQ(m.m.core.idle().countdown, e[0]);
    EXPECT_EQ(m.m.core.idle().back_off, e[1]);
  }
  EXPECT_EQ(m.m.core.idle().trip_length, 8192u);
  EXPECT_EQ(m.m.core.idle().mode, 1u);
  // The back-off stops at 64.
  for (int i = 0; i < 300; i++) m.m.core.run(20000);
  EXPECT_EQ(m.m.core.idle().back_off, 64u);
  EXPECT_EQ(m.m.core.idle().trip_limit, 8192u);
}

TEST(IdleCore, TwoChangedWordsInATripAreMisses) {
  std::vector<uint32_t> words = {0xE5961000, 0xE2811001, 0xE5861000,   // counter at r6
                                 0xE5961004, 0xE2811001, 0xE5861004,   // and the word after it
                                 0xE3A01000, b_to(kLoop + 28, kLoop)};  // mov r1, #0; b
  Pair p(words);
  p.run(8 * 17 * 3);
  EXPECT_EQ(p.on.m.core.idle().mode, 1u);
  EXPECT_EQ(p.on.m.core.idle().back_off, 1u);
  EXPECT_EQ(p.on.m.core.idle().trip_length, 16u * 8);
  // The one-word form of the same loop is skipped.
  words[3] = words[4] = words[5] = 0xE1A00000;  // nop
  Pair one(words);
  one.run(2000);
  EXPECT_EQ(one.on.m.core.idle().mode, 3u);
  one.compare();
}

TEST(IdleCore, CounterAnalysisRefusesALoopThatTestsItsCounter) {
  // ldr r1, [r6]; add r1, r1, #1; str r1, [r6]; cmp r1, r7; mov r1, #0; bne loop; b .
  // Its registers come back equal, only the counter changes; the compare must
  // keep it from being skipped past its end.
  const std::vector<uint32_t> words = {0xE5961000, 0xE2811001, 0xE5861000, 0xE1510007, 0xE3A01000,
                                       b_to(kLoop + 20, kLoop, 0x1), b_to(kLoop + 24, kLoop + 24)};
  Pair p(words, 0x800000D3);
  p.off.m.core.r[7] = p.on.m.core.r[7] = 3000;
  for (int i = 0; i < 100; i++) p.run(512);
  p.compare();
  EXPECT_EQ(p.off.m.get32(0x6000), 3000u);
  EXPECT_EQ(p.on.m.core.pc, kLoop + 24);
}

TEST(IdleCore, ReentersARememberedLoopWithoutRecording) {
  Pair p(counter_loop());
  p.run(3000);
  ASSERT_EQ(p.on.m.core.idle().mode, 3u);
  ASSERT_TRUE(p.on.m.core.idle().remembered_loop);
  p.compare();  // wakes
  EXPECT_EQ(p.on.m.core.idle().mode, 1u);
  EXPECT_TRUE(p.on.m.core.idle().remembered_loop);
  // A new recording would empty the RAM log; a mark shows it was not.
  p.on.m.core.idle().ram_log.push_back({0xABCDE, 0, 1, 0});
  p.run(3000);
  EXPECT_EQ(p.on.m.core.idle().mode, 3u);
  EXPECT_EQ(p.on.m.core.idle().ram_log.back().address, 0xABCDEu);
  p.compare();
}

TEST(IdleCore, LoopWokenMidTripIsHeldAndReenteredThere) {
  // A loop without a counter: poll a bus register and a RAM word.
  const std::vector<uint32_t> words = {0xE5950000, 0xE5941000, 0xE3510000, b_to(kLoop + 12, kLoop, 0x0),
                                       b_to(kLoop + 16, kLoop + 16)};
  Pair p(words);
  p.run(1000);
  ASSERT_EQ(p.on.m.core.idle().mode, 3u);
  p.run(5);  // mid-trip
  const uint32_t position = p.on.m.core.idle().position;
  ASSERT_NE(position, 0u);
  p.compare();
  EXPECT_TRUE(p.on.m.core.idle().held);
  EXPECT_EQ(p.on.m.core.idle().held_position, position);
  p.run(1);
  EXPECT_EQ(p.on.m.core.idle().mode, 3u);
  EXPECT_EQ(p.on.m.core.idle().catch_up_start, position);
  for (int i = 0; i < 20; i++) {
    p.run(37);
    p.compare();
  }
  // The flag set from outside ends the loop at the same instruction.
  p.off.m.put32(0x5000, 1);
  p.on.m.core.before_other_write(0x5000, 4);
  p.on.m.put32(0x5000, 1);
  p.run(100);
  p.compare();
  EXPECT_EQ(p.on.m.core.pc, kLoop + 16);
}

TEST(IdleCore, FiqInputChangeAndOtherAgentsReadsWake) {
  Pair p(counter_loop(), 0x60000093);
  p.off.m.put32(0x1C, b_to(0x1C, 0x1C));  // the FIQ vector spins
  p.on.m.put32(0x1C, b_to(0x1C, 0x1C));
  p.run(2000);
  ASSERT_EQ(p.on.m.core.idle().mode, 3u);
  // A read of a page the loop only read does not wake; of the counter's page it does.
  p.on.m.core.before_other_read(0x5000, 4);
  EXPECT_EQ(p.on.m.core.idle().mode, 3u);
  p.on.m.core.before_other_read(0x5FFF, 2);  // its last byte on the counter's page
  EXPECT_EQ(p.on.m.core.idle().mode, 1u);
  p.compare();
  p.run(2000);
  ASSERT_EQ(p.on.m.core.idle().mode, 3u);
  p.on.m.core.settle();
  p.off.m.core.fiq_input = p.on.m.core.fiq_input = true;
  p.run(100);
  p.compare();
  EXPECT_EQ(p.on.m.core.cpsr & 0x1F, Arm7::mode_fiq);
}

}  // namespace
}  // namespace vesk::test
