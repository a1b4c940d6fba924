// The network board 837-13404: a 68000 at 10 MHz with 64 KB of local RAM, two
// 64 KB shared RAM halves (the 68000 sees the one its bank register names,
// the SH-4 the other through its window), control registers with a periodic
// timer and interrupt flags, and a link controller that sends frames to the
// next cabinet and takes those of the previous one. Times are 68000 cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "cpu/m68000.h"
#include "io/net_link.h"

namespace vesk {

// The board as a state keeps it: 197,272 bytes, little-endian.
struct NetBoardState {
  M68000::Registers registers;  // bytes 82-83 zero
  uint8_t local_ram[65536];
  uint8_t shared_ram[2][65536];
  uint8_t link_registers[256];
  uint16_t host_registers[128];
  uint32_t zero0;
  uint64_t board_time;
  uint64_t send_done;
  uint64_t timer_origin;
  uint64_t next_timer;
  uint32_t bank;
  uint32_t interrupt_flags;
  uint16_t receive_offset, receive_limit, transmit_offset, transmit_length;
  uint16_t mailbox0, mailbox1;
  uint16_t timer_period;
  uint16_t control_80;
  uint8_t receive_armed;
  uint8_t sending;
  uint8_t running;
  uint8_t timer_fired;
  uint32_t zero1;
};

static_assert(sizeof(NetBoardState) == 197272);
static_assert(offsetof(NetBoardState, local_ram) == 84);
static_assert(offsetof(NetBoardState, shared_ram) == 65620);
static_assert(offsetof(NetBoardState, link_registers) == 196692);
static_assert(offsetof(NetBoardState, host_registers) == 196948);
static_assert(offsetof(NetBoardState, zero0) == 197204);
static_assert(offsetof(NetBoardState, board_time) == 197208);
static_assert(offsetof(NetBoardState, send_done) == 197216);
static_assert(offsetof(NetBoardState, timer_origin) == 197224);
static_assert(offsetof(NetBoardState, next_timer) == 197232);
static_assert(offsetof(NetBoardState, bank) == 197240);
static_assert(offsetof(NetBoardState, interrupt_flags) == 197244);
static_assert(offsetof(NetBoardState, receive_offset) == 197248);
static_assert(offsetof(NetBoardState, mailbox1) == 197258);
static_assert(offsetof(NetBoardState, timer_period) == 197260);
static_assert(offsetof(NetBoardState, control_80) == 197262);
static_assert(offsetof(NetBoardState, receive_armed) == 197264);
static_assert(offsetof(NetBoardState, timer_fired) == 197267);
static_assert(offsetof(NetBoardState, zero1) == 197268);

class NetBoard837_13404 final : public M68000Bus {
 public:
  static constexpr uint64_t never = ~uint64_t{0};
  static constexpr uint64_t timer_frame = 0x28000;  // 16.384 ms
  static constexpr uint64_t longest_hold = 10000;   // cycles a held frame may wait
  static constexpr size_t max_frames = 256;          // in each frame queue
  static constexpr unsigned idle_steps = 16;
  static constexpr unsigned max_reads = 16;

  struct Received {
    std::vector<uint8_t> bytes;
    uint64_t start, end, due;
  };
  struct Held {
    std::vector<uint8_t> bytes;
    uint64_t start, end, time_held;
  };
  struct Counters {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t held = 0;
    uint64_t lost_in_reset = 0;
    uint64_t lost_waiting = 0;  // waited too long, or held beyond the bound
    uint64_t lost_queue_full = 0;  // arrived with the received queue full
  };

  NetBoard837_13404();
  NetBoard837_13404(const NetBoard837_13404&) = delete;
  NetBoard837_13404& operator=(const NetBoard837_13404&) = delete;

  void reset();
  // Runs the board until its time reaches `target` (the last instruction may
  // end past it); returns the target.
  uint64_t run(uint64_t target);
  // A frame on its way in: due at arrival + its end, never before the frame
  // queued ahead of it.
  void receive_frame(NetFrame frame, uint64_t arrival);

  // The SH-4's window: offset = address - 0x0E000000, 18 bits.
  uint32_t host_read(uint32_t offset, unsigned size);
  void host_write(uint32_t offset, unsigned size, uint32_t value);

  void save_state(NetBoardState& out) const;
  // The frame queues are not part of it; they are emptied.
  void load_state(const NetBoardState& in);

  // Present board time.
  uint64_t now() const { return running ? cpu.cycles - base : board_time; }

  uint16_t read16(uint32_t address, unsigned function_code) override;
  uint8_t read8(uint32_t address, unsigned function_code) override;
  void write16(uint32_t address, uint16_t value, unsigned function_code) override;
  void write8(uint32_t address, uint8_t value, unsigned function_code) override;
  int acknowledge(unsigned) override { return -1; }
  void reset_devices() override {}

  M68000 cpu{this};
  uint64_t slice_end = 0;
  uint8_t local_ram[65536] = {};
  uint8_t shared_ram[2][65536] = {};
  uint32_t bank = 0;
  uint8_t link_registers[256] = {};
  uint16_t receive_offset = 0, receive_limit = 0, transmit_offset = 0, transmit_length = 0;
  uint16_t mailbox0 = 0, mailbox1 = 0;
  bool receive_armed = false;
  bool sending = false;
  uint64_t send_done = 0;
  uint16_t timer_period = 0;
  bool timer_fired = false;
  uint64_t timer_origin = 0;
  uint64_t next_timer = never;
  uint16_t control_80 = 0;
  uint32_t interrupt_flags = 0;
  uint16_t host_registers[128] = {};
  bool running = false;
  uint64_t board_time = 0;
  uint64_t base = 0;
  std::deque<Received> received;
  std::deque<Held> held;
  NetLink* link = nullptr;
  Counters counters;

  // Idle-loop skipping.
  struct Read {
    uint32_t address;
    uint8_t size;
    uint16_t value;
  };
  M68000::Registers idle_snapshot = {};
  bool idle_valid = false;
  uint64_t idle_pass = 0;
  Read idle_reads[max_reads] = {};
  unsigned idle_read_count = 0;
  bool idle_skipping = true;
  bool recording = false, touched = false, quiet = false;
  Read reads[max_reads] = {};
  unsigned read_count = 0;
  bool reads_overflowed = false;

  // Cycles passed over by idle skipping.
  uint64_t skipped_cycles = 0;

 private:
  void raise(unsigned bit);
  void clear(unsigned bit);
  void update_level();
  void compute_next_timer();
  void lower_slice_end(uint64_t time);
  void write_control(uint32_t offset, uint16_t value);
  void write_link(uint32_t offset, uint8_t value);
  uint8_t read_link(uint32_t offset) const;
  void send_frame();
  void deliver(const std::vector<uint8_t>& bytes);
  void hold(std::vector<uint8_t> bytes, uint64_t start, uint64_t end);
  void arm_receive();
  void start_cpu();
  void take_due_events();
  bool try_skip(uint64_t limit);
  void record_loop(uint64_t limit);
  void record(uint32_t address, uint8_t size, uint16_t value);
};

// The "loop" link: the ring closed on the one cabinet, every sent frame
// coming back to its own board 100 cycles after its end.
std::unique_ptr<NetLink> make_net_loop(NetBoard837_13404& board);

}  // namespace vesk
