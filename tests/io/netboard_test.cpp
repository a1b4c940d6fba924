// The network board 837-13404 on its own: its registers, window, timer and
// frames, its state, and its 68000 running a program in loop mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/netboard_837_13404.h"

namespace vesk {
namespace {

constexpr uint32_t link = 0x0C0000;
constexpr uint32_t control = 0x040000;
constexpr uint32_t host_register = 0x10000;  // + register number × 2
constexpr uint32_t host_local = 0x20000;     // + local address × 2

// Local RAM through the SH-4's window, a word at a time.
void load_local(NetBoard837_13404& board, const std::vector<uint8_t>& bytes) {
  // Each local word takes four bytes of the window, so local address a is at window offset a × 2:
  // the word at 0x100 goes to host_local + 0x200. An odd last byte goes out as the high half of a
  // word whose low half is 0, which clears the local byte after it.
  for (size_t a = 0; a < bytes.size(); a += 2) {
    uint16_t word = uint16_t(bytes[a] << 8 | (a + 1 < bytes.size() ? bytes[a + 1] : 0));
    board.host_write(host_local + uint32_t(a) * 2, 2, word);
  }
}

// A program of big-endian words at local address 0.
std::vector<uint8_t> words(std::initializer_list<uint16_t> list) {
  std::vector<uint8_t> out;
  for (uint16_t w : list) {
    out.push_back(uint8_t(w >> 8));
    out.push_back(uint8_t(w));
  }
  return out;
}

// A running 68000 held in a `stop #0x2700` with its vectors at 0.
void start_stopped(NetBoard837_13404& board) {
  // The 68000's reset vectors: first the stack pointer, 0x00008000, then the program counter,
  // 0x00000100, where the code below is put.
  load_local(board, words({0x0000, 0x8000, 0x0000, 0x0100}));
  // The branch is at 0x104 and counts from 0x106, so its -6 leads back to the stop at 0x100: an
  // interrupt that ended the stop would only bring the 68000 round to it again.
  std::vector<uint8_t> code = words({0x4E72, 0x2700, 0x60FA});  // stop #0x2700; bra.s
  for (size_t i = 0; i < code.size(); i += 2)
    board.host_write(host_local + uint32_t(0x100 + i) * 2, 2, uint16_t(code[i] << 8 | code[i + 1]));
  // Writing 1 here lets the 68000 go, so it comes last: the vectors and the code have to be in
  // local RAM before it fetches them.
  board.host_write(host_register + 0xC0 * 2, 2, 1);
}

// A frame on the link, with receive set up by the 68000's own writes.
void set_receive(NetBoard837_13404& board, uint16_t offset, uint16_t limit) {
  // Both values go through byte-wide registers, low byte first: offset 0x2000 is written as 0x00,
  // then 0x20. Nothing here claims a frame; claim_after does that with its own write to 0x17.
  board.write8(link + 0x15, 0x80, 5);
  board.write8(link + 0x41, uint8_t(offset), 5);
  board.write8(link + 0x41, uint8_t(offset >> 8), 5);
  board.write8(link + 0x43, uint8_t(limit), 5);
  board.write8(link + 0x43, uint8_t(limit >> 8), 5);
}

// Keeps the frames the board sends and delivers none, so a test can read a frame's start without
// anything coming back to the board.
struct Recorder final : NetLink {
  std::vector<NetFrame> frames;
  void send(NetFrame frame) override { frames.push_back(std::move(frame)); }
};

// A frame held unarmed for `wait` cycles, then claimed: received or lost.
uint64_t claim_after(uint64_t wait) {
  NetBoard837_13404 board;
  start_stopped(board);
  set_receive(board, 0x2000, 0x100);
  NetFrame frame;
  frame.bytes = {1, 2, 3, 4};
  // Fits four bytes at 8 cycles each plus 16: 8 × 4 + 16 = 48.
  frame.end = 48;
  board.receive_frame(frame, 0);
  board.run(100);
  EXPECT_EQ(board.held.size(), 1u);
  // The wait counts from the moment the board took the frame in, so that time is read from the
  // held frame, not assumed to be the due time of 0.
  uint64_t held_at = board.held.front().time_held;
  board.run(held_at + wait);
  // The two cases that use this differ by one cycle, so a clock one cycle past the target would
  // turn the 10,000 case from delivered into lost.
  board.cpu.cycles = board.base + held_at + wait;  // claim at exactly that time
  board.write8(link + 0x17, 0x8C, 5);
  // Packs both counters into one number: 10 is one frame received and none lost, 1 is none
  // received and one lost.
  return board.counters.received * 10 + board.counters.lost_waiting;
}

// Each case builds a fresh board and boils its outcome down to one number, so the cases share no
// state and their order doesn't matter.
TEST(NetBoard, EdgeCasesAsGoldenValues) {
  struct Case {
    const char* name;
    std::function<uint64_t()> measure;
    uint64_t expected;
  };
  const Case cases[] = {
      {"receive offset from 0x12 then 0x34",
       [] {
         NetBoard837_13404 board;
         board.write8(link + 0x41, 0x12, 5);
         board.write8(link + 0x41, 0x34, 5);
         return uint64_t(board.receive_offset);
       },
       0x3412},
      {"a 100-byte frame's time on the wire",
       [] {
         NetBoard837_13404 board;
         Recorder wire;
         board.link = &wire;
         // The transmit length also goes low byte first: 100, then 0. The writes to 0x1B and 0x1D
         // after it send the frame.
         board.write8(link + 0x47, 100, 5);
         board.write8(link + 0x47, 0, 5);
         board.write8(link + 0x1B, 0x80, 5);
         board.write8(link + 0x1D, 0x8C, 5);
         // Gives 0 unless exactly one frame went out, so a failed send fails the case instead of
         // reading an empty vector. The 816 is 8 × 100 + 16.
         return wire.frames.size() == 1 ? board.send_done - wire.frames[0].start : 0;
       },
       816},
      {"the same frame due in loop mode after its end",
       [] {
         NetBoard837_13404 board;
         // The board gets only a bare pointer to the loop, so `loop` has to stay alive for as long
         // as the board may send.
         auto loop = make_net_loop(board);
         board.link = loop.get();
         board.write8(link + 0x47, 100, 5);
         board.write8(link + 0x47, 0, 5);
         board.write8(link + 0x1B, 0x80, 5);
         board.write8(link + 0x1D, 0x8C, 5);
         return board.received.size() == 1 ? board.received[0].due - board.send_done : 0;
       },
       100},
      {"claimed 10,000 cycles after it was held: delivered", [] { return claim_after(10000); }, 10},
      {"claimed 10,001 cycles after: lost", [] { return claim_after(10001); }, 1},
      {"restart at 1000 with period 0: at once, then 0x28000 later",
       [] {
         NetBoard837_13404 board;
         board.run(1000);
         board.write16(control + 0xE0, 0, 5);
         // Bit 0 tells whether the timer flag was raised at once, and the bits above it hold the
         // next firing time: 1000 + 163840 = 164840, doubled plus 1, is 329681.
         return (board.interrupt_flags & 0x20 ? 1u : 0u) + board.next_timer * 2;
       },
       1 + (1000 + 0x28000) * 2},
      {"the window's long at 0",
       [] {
         NetBoard837_13404 board;
         uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
         std::memcpy(board.shared_ram[1], bytes, 4);
         return uint64_t(board.host_read(0, 4));
       },
       0x11223344},
      {"the window's word at 0 is the 68000's at 2",
       [] {
         NetBoard837_13404 board;
         uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
         std::memcpy(board.shared_ram[1], bytes, 4);
         // A long reads in the 68000's byte order, and a word at 0 is that long's low half. The
         // two words of each long therefore trade places for 16-bit access from the window.
         return uint64_t(board.host_read(0, 2));
       },
       0x3344},
      {"start with an odd vector: halted",
       [] {
         NetBoard837_13404 board;
         load_local(board, words({0x0000, 0x8000, 0x0000, 0x0101}));
         board.host_write(host_register + 0xC0 * 2, 2, 1);
         board.run(1000);
         // 11 means halted and still marked as running: the halt does not put the board back into
         // its held state.
         return uint64_t(board.cpu.halted) * 10 + board.running;
       },
       11},
  };
  // EXPECT rather than ASSERT, so one wrong value doesn't hide the cases after it.
  for (const Case& c : cases) EXPECT_EQ(c.measure(), c.expected) << c.name;
}

TEST(NetBoard, MapsOfThe68000AndTheWindow) {
  NetBoard837_13404 board;
  // Local RAM big-endian, bits 20-23 ignored; the 68000's shared half is the
  // bank's, the window's the other.
  board.write16(0xF01234, 0xABCD, 5);
  EXPECT_EQ(board.local_ram[0x1234], 0xAB);
  EXPECT_EQ(board.host_read(host_local + 0x1234 * 2, 2), 0xABCDu);
  EXPECT_EQ(board.host_read(host_local + 0x1234 * 2 + 2, 2), 0u);  // bit 1 set
  board.write16(0x080010, 0x5566, 5);
  EXPECT_EQ(board.shared_ram[0][0x10], 0x55);
  // Swaps the halves: the 68000 now sees half 1, the window half 0. Neither half's contents move.
  board.write16(control + 0x00, 1, 5);
  EXPECT_EQ(board.read16(control, 5), 1u);
  EXPECT_EQ(board.read8(control + 1, 5), 1u);
  EXPECT_EQ(board.read8(control + 2, 5), 0u);
  EXPECT_EQ(board.host_read(0x10, 4), 0x55660000u);  // half 0 is the SH-4's now
  board.host_write(0x20, 4, 0xA1B2C3D4);
  // The long just written went to half 0, out of the 68000's sight until the bank returns to 0.
  // Its high word, 0xA1B2, then shows at the lower address.
  EXPECT_EQ(board.read16(0x080020, 5), 0u);
  board.write16(control + 0x00, 0, 5);
  EXPECT_EQ(board.read16(0x080020, 5), 0xA1B2u);
  // Link reads: fixed answers, mailboxes, stored bytes.
  board.write8(link + 0x11, 0x77, 5);
  board.write8(link + 0x30, 0x99, 5);
  EXPECT_EQ(board.read8(link + 0x11, 5), 5u);
  EXPECT_EQ(board.read8(link + 0x19, 5), 5u);
  EXPECT_EQ(board.read8(link + 0x83, 5), 0u);
  EXPECT_EQ(board.read8(link + 0x30, 5), 0x99u);
  board.write16(link + 0x8A, 0x1234, 5);
  EXPECT_EQ(board.host_read(host_register + 0x8A * 2, 2), 0x1234u);
  // The SH-4's mailbox 0 raises level 2; control 0xA0 acknowledges it.
  board.host_write(host_register + 0x88 * 2, 4, 0xFFFF4321);
  // Of a long written to a mailbox only the low 16 bits are kept.
  EXPECT_EQ(board.read16(link + 0x88, 5), 0x4321u);
  EXPECT_EQ(board.cpu.pending_level, 2);
  board.write8(control + 0xA0, 0, 5);
  EXPECT_EQ(board.cpu.pending_level, 0);
  // Other host registers are stored.
  board.host_write(host_register + 0x40 * 2, 2, 0x55);
  EXPECT_EQ(board.host_read(host_register + 0x40 * 2, 2), 0x55u);
}

TEST(NetBoard, StateLayoutAndReset) {
  NetBoard837_13404 board;
  start_stopped(board);
  board.run(5000);
  board.write8(link + 0x47, 0x34, 5);
  board.write8(link + 0x47, 0x12, 5);
  board.host_write(host_register + 0x8A * 2, 2, 0xBEEF);
  board.shared_ram[1][7] = 0x5A;
  auto state = std::make_unique<NetBoardState>();
  board.save_state(*state);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(state.get());
  uint64_t time = 0;
  // Raw offsets are checked, not members, so a field that moves or changes size fails here even
  // when save and load still agree with each other.
  std::memcpy(&time, bytes + 197208, 8);
  EXPECT_EQ(time, board.now());
  EXPECT_EQ(bytes[197254], 0x34);  // transmit length, low byte first
  EXPECT_EQ(bytes[197255], 0x12);
  EXPECT_EQ(bytes[197258], 0xEF);
  EXPECT_EQ(bytes[131156 + 7], 0x5A);
  EXPECT_EQ(bytes[197266], 1);  // running
  M68000::Registers registers;
  board.cpu.save_registers(registers);
  EXPECT_EQ(std::memcmp(bytes, &registers, 82), 0);
  EXPECT_EQ(bytes[82] | bytes[83] | bytes[197204] | bytes[197268], 0);

  NetBoard837_13404 twin;
  twin.load_state(*state);
  auto again = std::make_unique<NetBoardState>();
  twin.save_state(*again);
  // Compares every byte of the struct, padding included, so a field that load_state or save_state
  // left out would show up only if its value differs from a fresh board's.
  EXPECT_EQ(std::memcmp(state.get(), again.get(), sizeof *state), 0);

  board.reset();
  board.save_state(*state);
  EXPECT_EQ(state->running, 0);
  EXPECT_EQ(state->next_timer, NetBoard837_13404::never);
  EXPECT_EQ(state->shared_ram[1][7], 0);
  EXPECT_EQ(state->transmit_length, 0);
  EXPECT_EQ(board.cpu.pending_level, 0);
}

TEST(NetBoard, TimerPhaseFiringAndRestartAfterAFiring) {
  NetBoard837_13404 board;
  board.write16(control + 0xE0, 0, 5);  // restart at 0: at once
  board.write16(control + 0x40, 0, 5);
  board.write16(control + 0xC0, 100, 5);
  // The period was written after the restart but still counts from the restart's time, 0: 100 × 5
  // = 500.
  EXPECT_EQ(board.next_timer, 500u);  // period × 5 after the origin
  board.run(499);
  EXPECT_EQ(board.interrupt_flags, 0u);
  board.run(501);
  EXPECT_EQ(board.interrupt_flags, 0x20u);
  EXPECT_TRUE(board.timer_fired);
  // After a firing the next one is a whole timer_frame away, not another 500 cycles.
  EXPECT_EQ(board.next_timer, 500 + NetBoard837_13404::timer_frame);
  board.write16(control + 0x40, 0, 5);
  board.write16(control + 0xE0, 0, 5);  // fired since the last restart: nothing at once
  EXPECT_EQ(board.interrupt_flags, 0u);
  EXPECT_FALSE(board.timer_fired);
  // The restart at 501 becomes the new origin and the period of 100 is kept, so the next firing is
  // at 1001.
  EXPECT_EQ(board.next_timer, 501 + 500u);
}

TEST(NetBoard, HeldInResetItsTimeRunsAndFramesAreLost) {
  NetBoard837_13404 board;
  NetFrame frame;
  frame.bytes = {9};
  frame.end = 24;
  board.receive_frame(frame, 100);
  uint64_t cycles = board.cpu.cycles;
  board.run(10000);
  EXPECT_EQ(board.now(), 10000u);
  // Board time passes while the 68000's own cycle count stands still, so the two can't be used for
  // one another.
  EXPECT_EQ(board.cpu.cycles, cycles);
  EXPECT_EQ(board.counters.lost_in_reset, 1u);
}

TEST(NetBoard, QueuesStayBoundedWhenThe68000NeverArms) {
  NetBoard837_13404 board;
  start_stopped(board);
  for (int i = 0; i < 10000; ++i) {
    NetFrame frame;
    frame.bytes.assign(8, uint8_t(i));
    frame.end = 80;
    board.receive_frame(frame, board.now() + 1);
    // Time moves only once per 1000 frames, so the arrival queue fills up in between. Each step of
    // 20,000 cycles is longer than the 10,000 a held frame may wait.
    if (i % 1000 == 999) board.run(board.now() + 20000);
    EXPECT_LE(board.received.size(), NetBoard837_13404::max_frames);
    EXPECT_LE(board.held.size(), NetBoard837_13404::max_frames);
  }
  board.run(board.now() + 1000000);
  const auto& c = board.counters;
  // Each frame is accounted for once: held, or turned away by a full queue. As nothing claims
  // them, the held ones have either run out of time or are still waiting.
  EXPECT_EQ(c.held + c.lost_queue_full, 10000u);
  EXPECT_EQ(c.held, c.lost_waiting + board.held.size());
  EXPECT_GT(c.lost_queue_full, 0u);
}

#ifdef NETBOARD_PROGRAM
std::vector<uint8_t> read_program() {
  std::vector<uint8_t> out;
  // A file that can't be opened gives an empty program, which run_loop reports through its size
  // check.
  if (FILE* f = std::fopen(NETBOARD_PROGRAM, "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return out;
}

struct LoopRun {
  std::unique_ptr<NetBoardState> state = std::make_unique<NetBoardState>();
  NetBoard837_13404::Counters counters;
  uint64_t skipped = 0;
  uint32_t shown = 0;  // mailbox 0 before the SH-4 writes it
};

LoopRun run_loop(bool skipping) {
  auto board = std::make_unique<NetBoard837_13404>();
  auto loop = make_net_loop(*board);
  board->link = loop.get();
  // Set before the 68000 starts, so the whole run is made in one mode.
  board->idle_skipping = skipping;
  std::vector<uint8_t> program = read_program();
  EXPECT_GT(program.size(), 0x100u);
  load_local(*board, program);
  LoopRun out;
  board->host_write(host_register + 0xC0 * 2, 2, 1);
  // Run in short steps, as the SH-4's polls of the window make it.
  for (uint64_t t = 10000; t <= 2000000; t += 10000) {
    board->run(t);
    // Reached exactly, since t moves in steps of 10,000. The mailbox is read before it is written
    // because the SH-4's 0x77 replaces the count the program left there.
    if (t == 1000000) {
      out.shown = board->host_read(host_register + 0x88 * 2, 2);
      board->host_write(host_register + 0x88 * 2, 2, 0x77);
    }
  }
  board->save_state(*out.state);
  out.counters = board->counters;
  out.skipped = board->skipped_cycles;
  return out;
}

TEST(NetBoard, LoopModeProgramTheSameWithIdleSkippingOnAndOff) {
  LoopRun on = run_loop(true);
  LoopRun off = run_loop(false);
  const auto& s = *on.state;
  auto word_at = [&s](uint32_t a) { return uint16_t(s.local_ram[a] << 8 | s.local_ram[a + 1]); };
  uint16_t frames = word_at(0x7000);
  EXPECT_EQ(frames, 1000u);
  EXPECT_EQ(on.shown, frames);
  EXPECT_EQ(s.mailbox0, 0x77);
  // 2000000 / 163840 is 12 in whole numbers, plus the one at the start: 13.
  EXPECT_EQ(word_at(0x7002), 2000000 / 0x28000 + 1);  // one at the start
  EXPECT_EQ(word_at(0x7004), 1u);
  EXPECT_EQ(on.counters.received, frames);
  EXPECT_EQ(on.counters.sent, frames);
  // The last frame received: its number, then the bytes 1 to 15 filled first.
  EXPECT_EQ(s.shared_ram[0][0x1000], uint8_t(frames - 1));
  for (int i = 1; i < 16; ++i) EXPECT_EQ(s.shared_ram[0][0x1000 + i], i);
  // Idle skipping may change how fast the run goes but not its result, so the whole state, RAM and
  // registers included, has to match byte for byte.
  EXPECT_EQ(std::memcmp(on.state.get(), off.state.get(), sizeof *on.state), 0);
  EXPECT_EQ(on.counters.received, off.counters.received);
  // Without cycles really skipped, the two runs would be alike and the comparison above would
  // prove nothing.
  EXPECT_GT(on.skipped, 0u);
  EXPECT_EQ(off.skipped, 0u);
}
#endif

}  // namespace
}  // namespace vesk
