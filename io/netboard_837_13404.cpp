/*
 * Runs a network board whose own 68000 exchanges frames through a banked shared RAM, all timed in
 * board time. run() drives it: it steps the CPU up to the nearest event (timer, end of a send,
 * first received frame) or the target, then take_due_events() raises the interrupts. The 68000
 * works through read8() to write16(), the host through host_read() and host_write() on the other
 * half of the shared RAM. A register write that brings an event nearer must shorten the running
 * slice with lower_slice_end(). No method here takes a lock, so frames from another thread must be
 * brought to the thread that calls run() first.
 */
#include "io/netboard_837_13404.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vesk {

namespace {

// Hands a board's own frames back to it, each due 100 cycles after its sending ends. It keeps a
// reference, so the board must outlive it.
class NetLoop final : public NetLink {
 public:
  explicit NetLoop(NetBoard837_13404& board) : board(board) {}
  void send(NetFrame frame) override { board.receive_frame(std::move(frame), 100); }

 private:
  NetBoard837_13404& board;
};

}  // namespace

std::unique_ptr<NetLink> make_net_loop(NetBoard837_13404& board) { return std::make_unique<NetLoop>(board); }

NetBoard837_13404::NetBoard837_13404() { reset(); }

void NetBoard837_13404::reset() {
  std::memset(local_ram, 0, sizeof local_ram);
  std::memset(shared_ram, 0, sizeof shared_ram);
  std::memset(link_registers, 0, sizeof link_registers);
  std::memset(host_registers, 0, sizeof host_registers);
  bank = 0;
  timer_period = 0;
  control_80 = 0;
  receive_offset = receive_limit = transmit_offset = transmit_length = 0;
  mailbox0 = mailbox1 = 0;
  receive_armed = sending = false;
  timer_fired = false;
  interrupt_flags = 0;
  // Board time goes on across a reset. It has to be taken from the CPU's cycles before running is
  // cleared, as base counts only while the CPU runs.
  if (running) board_time = cpu.cycles - base;
  running = false;
  timer_origin = 0;
  next_timer = never;
  received.clear();
  held.clear();
  // The RAM that the recorded loop had read is now zero.
  idle_valid = false;
  update_level();
}

// The bit number is the 68000's interrupt level, and the highest one set wins: with 4 and 6 both
// raised the level is 6, and clearing 6 brings back 4.
void NetBoard837_13404::update_level() {
  unsigned level = 0;
  for (unsigned bit = 7; bit >= 1; --bit)
    if (interrupt_flags & (1u << bit)) {
      level = bit;
      break;
    }
  // Level 7 can't be masked and is taken on its rise, so the edge is noted before pending_level is
  // overwritten.
  if (level == 7 && cpu.pending_level != 7) cpu.level7_edge = true;
  cpu.pending_level = uint8_t(level);
}

void NetBoard837_13404::raise(unsigned bit) {
  interrupt_flags |= 1u << bit;
  update_level();
}

void NetBoard837_13404::clear(unsigned bit) {
  interrupt_flags &= ~(1u << bit);
  update_level();
}

// Called when an event may come before the end of the present slice; without it the CPU would run
// past that event. Adding base turns board time into CPU cycles, which slice_end is in.
void NetBoard837_13404::lower_slice_end(uint64_t time) {
  if (running && time != never) slice_end = std::min(slice_end, time + base);
}

void NetBoard837_13404::compute_next_timer() {
  uint64_t t = now();
  // The event lies 5 cycles per count after the start of the present timer frame: a period of 100
  // gives 500 cycles in. If that is already past, the next frame's is taken, so the result is
  // always later than now and run() can't stall on it.
  uint64_t next = uint64_t(timer_period & 0x7FFF) * 5 + t - (t - timer_origin) % timer_frame;
  if (next <= t) next += timer_frame;
  next_timer = next;
  lower_slice_end(next_timer);
}

// ---- the 68000's map ----

void NetBoard837_13404::record(uint32_t address, uint8_t size, uint16_t value) {
  if (!recording) return;
  // With the list full the loop can't be checked in full, so record_loop() gives up on it.
  if (read_count == max_reads) {
    reads_overflowed = true;
    return;
  }
  reads[read_count++] = {address, size, value};
}

uint16_t NetBoard837_13404::read16(uint32_t address, unsigned) {
  uint32_t a = address & 0xFFFF;
  // Address bits 18 and 19 choose the area: local RAM, control registers, the shared half of the
  // present bank, or the link registers. RAM reads are recorded, so that an idle loop can be
  // checked again later; register reads set touched, which rules skipping out.
  switch ((address >> 18) & 3) {
    case 0: {
      uint16_t v = uint16_t(local_ram[a] << 8 | local_ram[a + 1]);
      record(address, 2, v);
      return v;
    }
    case 1:
      touched = true;
      return (address & 0xFF) == 0 ? uint16_t(bank) : 0;
    case 2: {
      const uint8_t* half = shared_ram[bank];
      uint16_t v = uint16_t(half[a] << 8 | half[a + 1]);
      record(address, 2, v);
      return v;
    }
    default:
      touched = true;
      return uint16_t(read_link(address & 0xFE) << 8 | read_link((address & 0xFE) + 1));
  }
}

uint8_t NetBoard837_13404::read8(uint32_t address, unsigned) {
  uint32_t a = address & 0xFFFF;
  switch ((address >> 18) & 3) {
    case 0:
      record(address, 1, local_ram[a]);
      return local_ram[a];
    case 1:
      touched = true;
      // The odd address is the low byte of the big-endian word that read16() gives at 0.
      return (address & 0xFF) == 1 ? uint8_t(bank) : 0;
    case 2:
      record(address, 1, shared_ram[bank][a]);
      return shared_ram[bank][a];
    default:
      touched = true;
      return read_link(address & 0xFF);
  }
}

void NetBoard837_13404::write16(uint32_t address, uint16_t value, unsigned) {
  // Any write rules out an idle loop, for a loop that stores something may not repeat itself.
  touched = true;
  uint32_t a = address & 0xFFFF;
  switch ((address >> 18) & 3) {
    case 0:
      local_ram[a] = uint8_t(value >> 8);
      local_ram[a + 1] = uint8_t(value);
      break;
    case 1:
      write_control(address & 0xFF, value);
      break;
    case 2:
      shared_ram[bank][a] = uint8_t(value >> 8);
      shared_ram[bank][a + 1] = uint8_t(value);
      break;
    default:
      // The link registers are bytes, so a word goes in as two writes, the high byte at the even
      // offset first.
      write_link(address & 0xFE, uint8_t(value >> 8));
      write_link((address & 0xFE) + 1, uint8_t(value));
      break;
  }
}

void NetBoard837_13404::write8(uint32_t address, uint8_t value, unsigned) {
  touched = true;
  uint32_t a = address & 0xFFFF;
  switch ((address >> 18) & 3) {
    case 0:
      local_ram[a] = value;
      break;
    case 1:
      write_control(address & 0xFF, value);
      break;
    case 2:
      shared_ram[bank][a] = value;
      break;
    default:
      write_link(address & 0xFF, value);
      break;
  }
}

void NetBoard837_13404::write_control(uint32_t offset, uint16_t value) {
  switch (offset) {
    case 0x00:
      bank = value & 1;
      break;
    case 0x40:
      clear(5);
      break;
    case 0x80:
      control_80 = value;
      break;
    case 0xA0:
      clear(2);
      break;
    case 0xC0:
      timer_period = value;
      compute_next_timer();
      break;
    case 0xE0:
      // A frame restarted before its timer fired raises level 5 here; if the timer has fired, that
      // interrupt was already given and only the mark is cleared.
      if (!timer_fired) raise(5);
      timer_fired = false;
      timer_origin = now();
      compute_next_timer();
      break;
    default:
      break;
  }
}

uint8_t NetBoard837_13404::read_link(uint32_t offset) const {
  // The cases above the default answer without regard to what was last written at their own offset
  // in link_registers.
  switch (offset) {
    case 0x11:
    case 0x19:
      return 5;
    case 0x83:
      return 0;
    case 0x88:
      return uint8_t(mailbox0 >> 8);
    case 0x89:
      return uint8_t(mailbox0);
    case 0x8A:
      return uint8_t(mailbox1 >> 8);
    case 0x8B:
      return uint8_t(mailbox1);
    default:
      return link_registers[offset];
  }
}

void NetBoard837_13404::write_link(uint32_t offset, uint8_t value) {
  link_registers[offset] = value;
  // Two writes to one offset fill a 16-bit value, low byte first: 0x34 leaves 0x3400, then 0x12
  // makes 0x1234.
  auto shift_in = [value](uint16_t& r) { r = uint16_t(r >> 8 | value << 8); };
  switch (offset) {
    case 0x15:
      if (value != 0x80) {
        clear(6);
        receive_armed = false;
      }
      break;
    case 0x17:
      // The order counts: 0x15 must hold 0x80 before 0x8C arrives here. The offset and limit must
      // be set by then too, as arming may deliver a held frame at once.
      if (value == 0x8C && link_registers[0x15] == 0x80) {
        arm_receive();
      } else if (value == 0x00) {
        clear(6);
        receive_armed = false;
      }
      break;
    case 0x1D:
      // Sends at once with the present bank, offset and length. Writing 0 only clears level 4; a
      // send under way still ends at its time.
      if (value == 0x8C && link_registers[0x1B] == 0x80)
        send_frame();
      else if (value == 0x00)
        clear(4);
      break;
    case 0x41:
      shift_in(receive_offset);
      break;
    case 0x43:
      shift_in(receive_limit);
      break;
    case 0x45:
      shift_in(transmit_offset);
      break;
    case 0x47:
      shift_in(transmit_length);
      break;
    case 0x88:
      mailbox0 = uint16_t((mailbox0 & 0x00FF) | value << 8);
      break;
    case 0x89:
      mailbox0 = uint16_t((mailbox0 & 0xFF00) | value);
      break;
    case 0x8A:
      mailbox1 = uint16_t((mailbox1 & 0x00FF) | value << 8);
      break;
    case 0x8B:
      mailbox1 = uint16_t((mailbox1 & 0xFF00) | value);
      break;
    default:
      break;
  }
}

// ---- frames ----

void NetBoard837_13404::send_frame() {
  NetFrame frame;
  frame.bytes.resize(transmit_length);
  const uint8_t* half = shared_ram[bank];
  // The bytes are copied now, so later writes to the shared RAM don't change the frame. The
  // address wraps at 64 KB.
  for (uint32_t i = 0; i < transmit_length; ++i) frame.bytes[i] = half[(transmit_offset + i) & 0xFFFF];
  uint64_t t = now();
  ++counters.sent;
  sending = true;
  frame.start = t;
  // 8 cycles a byte and 16 more: 100 bytes take 816. NetCable's receiving side refuses any other
  // duration.
  frame.end = t + 8 * uint64_t(transmit_length) + 16;
  send_done = frame.end;
  lower_slice_end(send_done);
  // Without a link the frame goes nowhere, but the send still ends and raises level 4.
  if (link) link->send(std::move(frame));
}

void NetBoard837_13404::deliver(const std::vector<uint8_t>& bytes) {
  // A frame longer than the receive limit is cut to it.
  size_t n = std::min<size_t>(bytes.size(), receive_limit);
  uint8_t* half = shared_ram[bank];
  for (size_t i = 0; i < n; ++i) half[(receive_offset + i) & 0xFFFF] = bytes[i];
  ++counters.received;
  // One arming takes one frame; the 68000 must arm again for the next.
  receive_armed = false;
  raise(6);
}

// A 68000 that never arms receive again would otherwise hold every frame of
// the ring: the stale ones go as they could never be claimed, and the queue
// stays bounded.
void NetBoard837_13404::hold(std::vector<uint8_t> bytes, uint64_t start, uint64_t end) {
  uint64_t t = now();
  // The oldest frame is at the front, so the loop can end at the first one still fresh once there
  // is room.
  while (!held.empty() && (t - held.front().time_held > longest_hold || held.size() >= max_frames)) {
    held.pop_front();
    ++counters.lost_waiting;
  }
  held.push_back({std::move(bytes), start, end, t});
  ++counters.held;
}

void NetBoard837_13404::arm_receive() {
  receive_armed = true;
  uint64_t t = now();
  while (!held.empty()) {
    Held frame = std::move(held.front());
    held.pop_front();
    // Takes the oldest frame that is still fresh and counts the stale ones passed over; if none is
    // left, receive stays armed for the next arrival.
    if (t - frame.time_held <= longest_hold) {
      deliver(frame.bytes);
      return;
    }
    ++counters.lost_waiting;
  }
}

void NetBoard837_13404::receive_frame(NetFrame frame, uint64_t arrival) {
  if (received.size() >= max_frames) {
    ++counters.lost_queue_full;
    return;
  }
  // arrival is a delay added to the end of the frame: 10 bytes sent at 1000 end at 1096, and with
  // 100 they are due at 1196.
  uint64_t due = arrival + frame.end;
  // No frame may be due before the one queued ahead of it, since run() and take_due_events() look
  // only at the front.
  if (!received.empty()) due = std::max(due, received.back().due);
  received.push_back({std::move(frame.bytes), frame.start, frame.end, due});
  lower_slice_end(due);
}

void NetBoard837_13404::take_due_events() {
  uint64_t t = now();
  // CPU steps can end a little past an event, so everything due by now is taken, not only what is
  // due exactly now.
  while (!received.empty() && received.front().due <= t) {
    Received frame = std::move(received.front());
    received.pop_front();
    if (receive_armed)
      deliver(frame.bytes);
    else if (running)
      hold(std::move(frame.bytes), frame.start, frame.end);
    else
      ++counters.lost_in_reset;
  }
  if (next_timer != never && next_timer <= t) {
    raise(5);
    timer_fired = true;
    // Sets next_timer later than now; otherwise the same event would be due again in the next
    // round of run().
    compute_next_timer();
  }
  if (sending && send_done <= t) {
    sending = false;
    raise(4);
  }
}

// ---- the SH-4's window ----

uint32_t NetBoard837_13404::host_read(uint32_t offset, unsigned size) {
  offset &= 0x3FFFF;
  if (offset < 0x10000) {
    // The host sees the half that the 68000 doesn't, so a bank change swaps the two.
    const uint8_t* half = shared_ram[bank ^ 1];
    uint32_t v = 0;
    // The ^ 3 turns the byte order within each long: the 68000's bytes 12 34 56 78 read as
    // 0x12345678. A word at offset 0 therefore comes from bytes 2 and 3.
    for (unsigned i = 0; i < size; ++i) v |= uint32_t(half[((offset + i) ^ 3) & 0xFFFF]) << (8 * i);
    return v;
  }
  if (offset < 0x20000) {
    // Each 16-bit register takes 4 bytes of the window: offset 0x10110 gives 0x88, mailbox 0.
    unsigned n = (offset >> 1) & 0xFE;
    if (n == 0x88) return mailbox0;
    if (n == 0x8A) return mailbox1;
    return host_registers[n >> 1];
  }
  // Local RAM appears as one 68000 word in every 4 bytes, so 0x20004 reaches address 2; the upper
  // half of each long reads as 0.
  if (offset & 2) return 0;
  uint32_t a = (offset >> 1) & 0xFFFE;
  return uint32_t(local_ram[a] << 8 | local_ram[a + 1]);
}

void NetBoard837_13404::host_write(uint32_t offset, unsigned size, uint32_t value) {
  offset &= 0x3FFFF;
  if (offset < 0x10000) {
    uint8_t* half = shared_ram[bank ^ 1];
    for (unsigned i = 0; i < size; ++i) half[((offset + i) ^ 3) & 0xFFFF] = uint8_t(value >> (8 * i));
    return;
  }
  if (offset < 0x20000) {
    unsigned n = (offset >> 1) & 0xFE;
    uint16_t v = uint16_t(value);
    if (n == 0x88) {
      mailbox0 = v;
      // Only mailbox 0 interrupts the 68000, which clears level 2 by writing control offset 0xA0.
      raise(2);
    } else if (n == 0x8A) {
      mailbox1 = v;
    } else {
      host_registers[n >> 1] = v;
      if (n == 0xC0) {
        idle_valid = false;
        // The CPU starts only on a change from stopped to running; another nonzero write leaves it
        // going. On a stop the board time is saved, as it can't be had from base any more.
        if (v != 0 && !running) start_cpu();
        if (v == 0 && running) board_time = cpu.cycles - base;
        running = v != 0;
      }
    }
    return;
  }
  if (offset & 2) return;
  uint32_t a = (offset >> 1) & 0xFFFE;
  local_ram[a] = uint8_t(value >> 8);
  local_ram[a + 1] = uint8_t(value);
}

void NetBoard837_13404::start_cpu() {
  held.clear();
  cpu.halted = false;
  cpu.stopped = false;
  cpu.level7_edge = false;
  interrupt_flags = 0;
  update_level();
  // Supervisor mode with interrupt mask 7, as the 68000 comes out of a reset.
  cpu.SR = 0x2700;
  auto long_at = [this](uint32_t a) {
    return uint32_t(local_ram[a]) << 24 | uint32_t(local_ram[a + 1]) << 16 | uint32_t(local_ram[a + 2]) << 8 |
           local_ram[a + 3];
  };
  // The reset vectors are read from local RAM: the stack pointer at 0 and the start address at 4,
  // so the host must load the program before starting the CPU.
  cpu.A[7] = long_at(0);
  cpu.fault = false;
  cpu.jump(long_at(4) & 0xFFFFFF);
  // A start address the CPU can't jump to halts it instead of leaving a fault pending.
  if (cpu.fault) {
    cpu.fault = false;
    cpu.halted = true;
  }
  // Ties the CPU's cycle count to the board time, which goes on from where it stopped.
  base = cpu.cycles - board_time;
  raise(5);
  timer_period = 0;
  timer_origin = board_time;
  timer_fired = false;
  running = true;  // so that the next timer is counted from the board's time
  compute_next_timer();
}

// ---- running ----

bool NetBoard837_13404::try_skip(uint64_t limit) {
  M68000::Registers regs;
  cpu.save_registers(regs);
  // The loop will repeat only if the registers are as recorded and, checked below, each RAM read
  // still gives the same value.
  if (!idle_valid || !(regs == idle_snapshot)) return false;
  for (unsigned i = 0; i < idle_read_count; ++i) {
    const Read& r = idle_reads[i];
    const uint8_t* mem = ((r.address >> 18) & 3) == 0 ? local_ram : shared_ram[bank];
    uint32_t a = r.address & 0xFFFF;
    uint16_t v = r.size == 1 ? mem[a] : uint16_t(mem[a] << 8 | mem[a + 1]);
    if (v != r.value) return false;
  }
  // Skips all but the last whole pass: with 1000 cycles left and a pass of 30, k is 33, 960 cycles
  // are skipped and 40 are stepped. The CPU thus reaches the limit in the state that stepping
  // would give. limit must not be before now.
  uint64_t k = (limit - now()) / idle_pass;
  if (k > 1) {
    cpu.cycles += idle_pass * (k - 1);
    skipped_cycles += idle_pass * (k - 1);
  }
  return true;
}

// Looks for an idle loop by really stepping the CPU: if the registers come back to their first
// values with nothing but recorded RAM reads between, the loop is kept for try_skip(). Time passes
// meanwhile, so it also ends at limit.
void NetBoard837_13404::record_loop(uint64_t limit) {
  idle_valid = false;
  M68000::Registers start;
  cpu.save_registers(start);
  uint64_t start_cycles = cpu.cycles;
  recording = true;
  read_count = 0;
  reads_overflowed = false;
  for (unsigned i = 0; i < idle_steps; ++i) {
    touched = false;
    cpu.step();
    if (touched || reads_overflowed || now() >= limit) break;
    M68000::Registers regs;
    cpu.save_registers(regs);
    // The PC is compared first, as it differs after most steps and spares the full comparison.
    if (regs.PC == start.PC && regs == start) {
      idle_valid = true;
      idle_snapshot = start;
      idle_pass = cpu.cycles - start_cycles;
      idle_read_count = read_count;
      std::copy(reads, reads + read_count, idle_reads);
      break;
    }
  }
  recording = false;
}

uint64_t NetBoard837_13404::run(uint64_t target) {
  for (;;) {
    if (now() >= target) return target;
    uint64_t event = next_timer;
    if (sending) event = std::min(event, send_done);
    if (!received.empty()) event = std::min(event, received.front().due);
    uint64_t limit = std::min(event, target);
    if (!running) {
      // A stopped CPU needs no steps: board time jumps straight to the next event or the target.
      board_time = std::max(board_time, limit);
    } else {
      unsigned mask = (cpu.SR >> 8) & 7;
      // Skipping is tried only after a slice that touched nothing and with no interrupt able to
      // get through; a pending one would take the CPU out of its loop.
      if (idle_skipping && quiet && !cpu.level7_edge && mask >= cpu.pending_level && now() < limit) {
        if (!try_skip(limit)) {
          record_loop(limit);
          if (idle_valid && now() < limit) try_skip(limit);
        }
      }
      uint64_t t = now();
      // The cycle count at which this slice ends; register writes during the steps may lower it.
      // The last instruction may run past it, and the next slice is shorter by that much.
      slice_end = cpu.cycles + (limit > t ? std::min<uint64_t>(limit - t, 0x40000000) : 0);
      touched = false;
      while (cpu.cycles < slice_end) cpu.step();
      quiet = !touched;
      board_time = cpu.cycles - base;
    }
    take_due_events();
  }
}

// ---- state ----

void NetBoard837_13404::save_state(NetBoardState& out) const {
  // Clears the whole structure first, so that bytes no field fills don't carry old memory. Frames
  // in received and held are not part of the state.
  std::memset(&out, 0, sizeof out);
  cpu.save_registers(out.registers);
  std::memcpy(out.local_ram, local_ram, sizeof local_ram);
  std::memcpy(out.shared_ram, shared_ram, sizeof shared_ram);
  std::memcpy(out.link_registers, link_registers, sizeof link_registers);
  std::memcpy(out.host_registers, host_registers, sizeof host_registers);
  out.board_time = now();
  out.send_done = send_done;
  out.timer_origin = timer_origin;
  out.next_timer = next_timer;
  out.bank = bank;
  out.interrupt_flags = interrupt_flags;
  out.receive_offset = receive_offset;
  out.receive_limit = receive_limit;
  out.transmit_offset = transmit_offset;
  out.transmit_length = transmit_length;
  out.mailbox0 = mailbox0;
  out.mailbox1 = mailbox1;
  out.timer_period = timer_period;
  out.control_80 = control_80;
  out.receive_armed = receive_armed;
  out.sending = sending;
  out.running = running;
  out.timer_fired = timer_fired;
}

void NetBoard837_13404::load_state(const NetBoardState& in) {
  cpu.load_registers(in.registers);
  std::memcpy(local_ram, in.local_ram, sizeof local_ram);
  std::memcpy(shared_ram, in.shared_ram, sizeof shared_ram);
  std::memcpy(link_registers, in.link_registers, sizeof link_registers);
  std::memcpy(host_registers, in.host_registers, sizeof host_registers);
  board_time = in.board_time;
  send_done = in.send_done;
  timer_origin = in.timer_origin;
  next_timer = in.next_timer;
  // Bank picks one of two shared halves, so only bit 0 is kept to stay inside the array.
  bank = in.bank & 1;
  // Bit 0 is dropped, as interrupt levels run from 1 to 7.
  interrupt_flags = in.interrupt_flags & 0xFE;
  receive_offset = in.receive_offset;
  receive_limit = in.receive_limit;
  transmit_offset = in.transmit_offset;
  transmit_length = in.transmit_length;
  mailbox0 = in.mailbox0;
  mailbox1 = in.mailbox1;
  timer_period = in.timer_period;
  control_80 = in.control_80;
  receive_armed = in.receive_armed != 0;
  sending = in.sending != 0;
  running = in.running != 0;
  timer_fired = in.timer_fired != 0;
  // Needs the loaded board time and must come after load_registers(), so that the clock goes on
  // from the saved moment.
  base = cpu.cycles - board_time;
  received.clear();
  held.clear();
  idle_valid = false;
  // One full slice has to pass untouched before skipping is tried again.
  quiet = false;
  // Set directly and not through update_level(), which could take a saved level 7 for a new edge.
  cpu.pending_level = in.registers.pending_level;
}

}  // namespace vesk
