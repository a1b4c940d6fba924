// The MIE's memory map, ports, serial port, card channel, interrupt controller
// and the SH-4's window onto it. The run loop and its loop watch are in
// mie_run.cpp.
#include "io/mie.h"

#include <algorithm>
#include <cstring>

#include "common/tell_once.h"
#include "io/jvs.h"

namespace vesk {
namespace {

// Report-once flags: 256 input ports, 256 output ports, then these.
constexpr uint32_t flag_rom_write = 512;
constexpr uint32_t flag_mem_write = 513;
constexpr uint32_t flag_serial_request = 514;
constexpr uint32_t flag_serial_control = 515;

// One told-once key per flag, so that no report crowds out another.
char report_keys[516];

}  // namespace

// A host that keeps this default gets its unlisted input ports reported once by in() and read as
// 0xFF.
bool MieHost::read_other(uint32_t, uint8_t*) { return false; }

// The ROM and RAM pointers are kept, not copied, so the owner must keep both memories alive as
// long as the chip. The ROM's length alone picks the memory map: 2048 bytes give the main board's,
// 2049 the I/O board's.
Mie::Mie(MieHost* host, const uint8_t* rom, uint32_t rom_length, uint8_t* ram, uint32_t ram_length)
    : host(host), z80(this), rom(rom), rom_length(rom_length), io_board_map(rom_length > 2048), ram(ram),
      ram_length(ram_length) {
  reset();
}

// RAM, the 2048-byte window, `sense` and the told-once flags survive a reset, so a port already
// reported is not reported again.
void Mie::reset() {
  memset(port_latch, 0, sizeof port_latch);
  direction = 0xFF;
  interrupt_mask = 0;
  interrupt_pending = 0;
  port_50 = 0xFF;
  jvs_control = 0;
  held = false;
  sequence_index = 0;
  source7_latch = false;

  divisor = 0;
  ier = fcr = lcr = mcr = scr = 0;
  memset(tx_fifo, 0, sizeof tx_fifo);
  tx_count = 0;
  tx_remaining = 0;
  tx_byte = 0;
  memset(rx_ring, 0, sizeof rx_ring);
  rx_read = 0;
  rx_count = 0;
  thre_pending = false;
  memset(reply, 0, sizeof reply);
  reply_index = reply_length = reply_wait = 0;

  card_data = card_command = card_echo = card_received = card_status = card_operation = 0;
  card_wait = 0;
  memset(registers, 0, sizeof registers);
  end_replay();

  z80.reset();
}

// A divisor of 0 counts as 1 and gives 100000 units, about 173.6 cycles a byte. The cap of 21474
// gives 2147400000, just under 2^31, so advance_serial() can narrow the result to 32 bits without
// loss.
uint64_t Mie::byte_time() const {
  uint64_t d = divisor == 0 ? 1 : divisor;
  if (d > 21474) d = 21474;
  return d * 100000;
}

// Memory map --------------------------------------------------------------

uint8_t Mie::peek(uint16_t address) const {
  // RAM is looked at before the map, so a 64 KB I/O board ROM shows only its lower 32 KB.
  // Addresses past the end of a short RAM read 0xFF and do not wrap.
  if (address >= 0x8000) {
    const uint32_t i = address - 0x8000u;
    return i < ram_length ? ram[i] : 0xFF;
  }
  if (!io_board_map) {
    if (address >= 0x7800) return window[address - 0x7800];
    if (address >= 0x7000) {
      // The registers repeat every 64 bytes: 0x7040 is register 0 again. Indices 36 to 63 have no
      // register, so they read 0 and ignore writes.
      const unsigned i = address & 0x3F;
      return i < 36 ? registers[i] : 0;
    }
    if (address >= 0x0800) return 0xFF;
  }
  return address < rom_length ? rom[address] : 0xFF;
}

uint8_t Mie::read(uint16_t address) { return peek(address); }

// A store from the Z80 or from the SH-4's window marks the watched trip as having an effect and
// ends a running replay, because the loop may depend on the byte that changes.
void Mie::write(uint16_t address, uint8_t value) {
  watch_.io = true;
  end_replay();
  Watch::Analysis& a = watch_.analysis;
  // The analysis was drawn from the instructions between low and high, both included, so a write
  // to one of them makes it worthless.
  if (a.valid && address >= a.low && address <= a.high) a.valid = false;
  if (address >= 0x8000) {
    const uint32_t i = address - 0x8000u;
    if (i < ram_length) ram[i] = value;
    return;
  }
  if (!io_board_map) {
    if (address >= 0x7800) {
      window[address - 0x7800] = value;
      return;
    }
    if (address >= 0x7000) {
      const unsigned i = address & 0x3F;
      if (i < 36) registers[i] = value;
      return;
    }
    if (address >= 0x0800) {
      report_once(flag_mem_write, 'w', "mem", address, value);
      return;
    }
  }
  report_once(flag_rom_write, 'w', "rom", address, value);
}

// Serial port -------------------------------------------------------------

void Mie::receive_byte(uint8_t value) {
  // A full ring keeps the bytes it has and drops the new one.
  if (rx_count >= ring_size) return;
  rx_ring[(rx_read + rx_count) % ring_size] = value;
  ++rx_count;
}

// 0x20 means the FIFO is empty, 0x40 that the shift register is empty as well. While the last byte
// is still going out the transmitter bits read 0x20; when it is idle they read 0x60.
uint8_t Mie::line_status() const {
  uint8_t v = rx_count != 0 ? 0x01 : 0;
  if (tx_count == 0) {
    v |= 0x20;
    if (tx_remaining == 0) v |= 0x40;
  }
  return v;
}

// The request is worked out from the port's state each time and not latched. Acknowledging it
// therefore does not end it; emptying the ring, reading the transmitter cause at port 0x12 or
// writing a byte to send does. The value is bit 3, the serial port's place among the interrupt
// sources.
uint8_t Mie::serial_request() const {
  if ((ier & 1) && rx_count != 0) return 0x08;
  if ((ier & 2) && thre_pending) return 0x08;
  return 0;
}

void Mie::advance_serial(uint32_t cycles) {
  const uint64_t d = static_cast<uint64_t>(cycles) * cycle_units;
  if (tx_remaining == 0 && tx_count == 0 && reply_index >= reply_length && card_operation == 0) {
    // The time must move on even when the port is idle, or a byte sent later in the same run would
    // carry too early a start time.
    line_offset += d;  // nothing moves
    return;
  }
  const uint64_t bt = byte_time();

  // Transmitter: the shift register, then the FIFO behind it.
  uint64_t left = d;
  // One call may finish several bytes. With 100000 units a byte, a full FIFO and 400 cycles
  // (230400 units), two bytes go out whole and the third is left with 69600 units to go.
  while (left > 0) {
    if (tx_remaining > 0) {
      if (tx_remaining > left) {
        tx_remaining -= static_cast<uint32_t>(left);
        left = 0;
        break;
      }
      left -= tx_remaining;
      tx_remaining = 0;
      // The frame-level bus gets a byte once it has been shifted out whole; a line board gets it
      // below as its transmission starts, together with that start time.
      if (jvs_bus) jvs_bus->append_sent(tx_byte);
      continue;
    }
    if (tx_count == 0) break;
    tx_byte = tx_fifo[0];
    memmove(tx_fifo, tx_fifo + 1, fifo_size - 1);
    --tx_count;
    tx_remaining = static_cast<uint32_t>(bt);
    // The interrupt comes when the FIFO runs empty, while its last byte is still in the shift
    // register, which leaves the program one byte time to refill it.
    if (tx_count == 0) thre_pending = true;
    if (line_board) line_board->receive(tx_byte, line_offset + (d - left));
  }

  // The frame reply, one byte a byte time.
  uint64_t reply_left = d;
  // With 50000 units to wait, 100000 a byte and a slice of 230400, two bytes arrive and 19600
  // units remain until the third.
  while (reply_index < reply_length) {
    if (reply_wait > reply_left) {
      reply_wait -= static_cast<uint32_t>(reply_left);
      break;
    }
    reply_left -= reply_wait;
    receive_byte(reply[reply_index]);
    ++reply_index;
    reply_wait = static_cast<uint32_t>(bt);
  }

  // The card channel.
  if (card_operation != 0) {
    // This wait counts CPU cycles, not line units. The operation takes effect when its wait ends,
    // using the data and command registers as they stand then.
    if (card_wait <= cycles) {
      switch (card_operation) {
        case 2:  // receive
          card_echo = card_command;
          // With 0x80 in the data register a waiting byte is only announced, as 0x40, and stays in
          // the device; any other value takes it. With no byte waiting the answer is 0 either way.
          if (serial_device && serial_device->has_byte())
            card_received = card_data == 0x80 ? 0x40 : serial_device->take_byte();
          else
            card_received = 0;
          card_status |= 0x08;
          break;
        case 3:  // echo
          card_echo = card_command;
          card_received = card_data;
          card_status |= 0x04;
          break;
        default:  // send
          if (serial_device) serial_device->receive(card_data);
          card_echo = card_command;
          card_received = card_data;
          card_status |= 0x08;
          break;
      }
      // The two low bits mean busy; bit 2 or 3, set above, tells the program that the result can
      // be fetched.
      card_status &= ~0x03;
      card_operation = 0;
      card_wait = 0;
    } else {
      card_wait -= cycles;
    }
  }

  line_offset += d;
}

// A known command replaces whatever is under way. An unknown one clears the done bits but lets a
// running operation finish. The waits of 640 and 160 cycles are 40 and 10 microseconds at 16 MHz.
void Mie::card_command_write(uint8_t value) {
  card_command = value;
  card_status &= ~0x0C;
  uint8_t operation = 0;
  uint32_t wait = 0;
  if (value == 0x01) {
    operation = 1;
    wait = 640;
  } else if (value == 0x55) {
    operation = 3;
    wait = 160;
  } else if (value == 0x80 || value == 0x81) {
    // A receive needs its request in the data register first, so port 0x0A must be written before
    // port 9.
    if (card_data == 0x80 || card_data == 0x81) {
      operation = 2;
      wait = 160;
    } else {
      report_once(flag_serial_request, 'o', "serial request", 0x09, card_data);
    }
  } else {
    report_once(flag_serial_control, 'o', "serial control", 0x09, value);
  }
  if (operation != 0) {
    card_operation = operation;
    card_wait = wait;
    card_status = static_cast<uint8_t>((card_status & 0xF0) | 3);
  }
}

// Hands the finished frame to the bus and queues its reply for advance_serial(). What was left of
// an earlier reply is dropped, and a reply longer than the buffer is cut. With a line board there
// is no frame-level bus, and replies come through receive_byte() instead.
void Mie::frame_end() {
  if (!jvs_bus) {
    reply_index = reply_length = reply_wait = 0;
    return;
  }
  const JvsReply r = jvs_bus->end_frame(divisor);
  const uint32_t n = std::min<uint32_t>(r.length, reply_size);
  if (n) memcpy(reply, r.bytes, n);
  reply_index = 0;
  reply_length = n;
  reply_wait = n ? static_cast<uint32_t>(r.first_byte_time) : 0;
}

// Interrupt controller ----------------------------------------------------

void Mie::update_int_line() {
  // Source 6 alone never raises the line: a mask of 0x40 keeps it low. With a mask of 0x48 a
  // pending bit 6 does raise it, because another source is enabled too.
  if ((interrupt_mask & 0xBF) == 0) {
    z80.int_line = false;
    return;
  }
  const uint8_t sources = interrupt_pending | serial_request();
  z80.int_line = (sources & interrupt_mask & 0x7F) != 0 || ((interrupt_mask & 0x80) && source7_latch);
}

// The lowest enabled source wins and the byte returned is 0xF2 + 2n, so the serial port, source 3,
// gives 0xF8. Only the winner's pending bit is cleared; the others wait for the next acknowledge.
uint8_t Mie::acknowledge() {
  const uint8_t sources = (interrupt_pending | serial_request()) & interrupt_mask;
  for (unsigned n = 0; n < 7; ++n) {
    if (sources & (1u << n)) {
      interrupt_pending &= static_cast<uint8_t>(~(1u << n));
      return static_cast<uint8_t>(0xF2 + 2 * n);
    }
  }
  if ((interrupt_mask & 0x80) && source7_latch) {
    source7_latch = false;
    return 0xFE;
  }
  return 0xFF;
}

// Ports -------------------------------------------------------------------

uint8_t Mie::in(uint16_t port16) {
  // The Z80 puts a register on the upper address lines during port access; only the low byte
  // selects the port.
  const uint8_t port = static_cast<uint8_t>(port16);
  if (port == 0x15) {
    // A status poll changes nothing, so it is noted apart from other port traffic and the loop
    // watch can tell a waiting loop from one that acts.
    watch_.lsr_polled = true;
    return line_status();
  }
  watch_.io = true;
  if (port < 8) return (direction >> port) & 1 ? host->read_port(port) : port_latch[port];
  switch (port) {
    case 0x08:
      return direction;
    case 0x0B:
      return card_echo;
    case 0x0C:
      // Fetching the byte also takes back the done bits.
      card_status &= ~0x0C;
      return card_received;
    case 0x0D:
      return card_status;
    case 0x0F: {
      // The index runs freely and its low three bits count. It wraps at 256, a multiple of 8, so
      // the sequence does not jump.
      const uint8_t v = host->read_sequence(sequence_index & 7);
      ++sequence_index;
      return v;
    }
    case 0x10: {
      // With bit 7 of lcr set, ports 0x10 and 0x11 reach the divisor instead of the data and
      // interrupt enable registers.
      if (lcr & 0x80) return static_cast<uint8_t>(divisor);
      if (rx_count == 0) return 0;
      const uint8_t v = rx_ring[rx_read];
      rx_read = (rx_read + 1) % ring_size;
      --rx_count;
      return v;
    }
    case 0x11:
      return lcr & 0x80 ? static_cast<uint8_t>(divisor >> 8) : ier;
    case 0x12: {
      uint8_t v = 0x01;
      // Received data hides the transmitter cause, which then stays pending. Reading 0x02 clears
      // it, so this read has a side effect.
      if ((ier & 1) && rx_count != 0) {
        v = 0x04;
      } else if ((ier & 2) && thre_pending) {
        v = 0x02;
        thre_pending = false;
      }
      if (fcr & 1) v |= 0xC0;
      return v;
    }
    case 0x13:
      return lcr;
    case 0x14:
      return mcr;
    case 0x16:
      return 0;
    case 0x17:
      return scr;
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x26: case 0x27:
      return 0;  // the second UART, idle
    case 0x25:
      // An empty, idle transmitter, so a program waiting to send on this port is not held up.
      return 0x60;
    case 0x30:
      return interrupt_mask;
    case 0x50:
      return port_50;
    case 0x70:
      return interrupt_pending;
    case 0x91: {
      uint8_t v;
      if (host->read_sense(&v)) return v;
      if (line_board) return sense ? 0x8E : 0x8C;
      if (jvs_bus && jvs_bus->head) return jvs_bus->sense_byte();
      return 0x8D;
    }
    case 0x09: case 0x0A: case 0x0E:
      break;
    default: {
      uint8_t v;
      if (host->read_other(port, &v)) return v;
      break;
    }
  }
  report_once(port, 'i', "port", port, 0xFF);
  return 0xFF;
}

void Mie::out(uint16_t port16, uint8_t value) {
  const uint8_t port = static_cast<uint8_t>(port16);
  watch_.io = true;
  if (port < 8) {
    // The latch takes the value even while the port is an input; it reaches the pins when the port
    // is turned to output.
    port_latch[port] = value;
    if (!((direction >> port) & 1)) host->write_port(port, value);
    return;
  }
  switch (port) {
    case 0x08: {
      const uint8_t old = direction;
      // The new direction must stand before the host is called, since a host may look at it. Going
      // from 0xFF to 0xDF drives port 5 alone with its latched value.
      direction = value;
      for (unsigned n = 0; n < 8; ++n)
        if (((old >> n) & 1) && !((value >> n) & 1)) host->write_port(n, port_latch[n]);
      return;
    }
    case 0x09:
      card_command_write(value);
      return;
    case 0x0A:
      card_data = value;
      return;
    case 0x0B: case 0x0C: case 0x0D: case 0x0E:
      // A write to one of these ports clears the whole channel and abandons a running operation.
      card_data = card_command = card_echo = card_received = card_status = card_operation = 0;
      card_wait = 0;
      return;
    case 0x0F:
      sequence_index = 0;
      return;
    case 0x10:
      if (lcr & 0x80) {
        divisor = static_cast<uint16_t>((divisor & 0xFF00) | value);
        return;
      }
      thre_pending = false;
      // A byte written to a full FIFO is dropped.
      if (tx_count < fifo_size) tx_fifo[tx_count++] = value;
      return;
    case 0x11: {
      if (lcr & 0x80) {
        divisor = static_cast<uint16_t>((divisor & 0x00FF) | value << 8);
        return;
      }
      const uint8_t old = ier;
      ier = value;
      // Enabling the interrupt while the FIFO is empty raises it at once; otherwise an
      // interrupt-driven sender would never get its first call.
      if ((value & 2) && !(old & 2) && tx_count == 0) thre_pending = true;
      return;
    }
    case 0x12:
      fcr = value;
      if (value & 2) rx_read = rx_count = 0;
      // Only the FIFO is emptied; a byte already in the shift register still goes out.
      if (value & 4) tx_count = 0;
      return;
    case 0x13:
      lcr = value;
      return;
    case 0x14:
      mcr = value;
      return;
    case 0x17:
      scr = value;
      return;
    case 0x15: case 0x16:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
      return;
    case 0x30:
      interrupt_mask = value;
      // A new mask can change whether an interrupt breaks into the loop, so the recorded trip no
      // longer holds.
      end_replay();
      return;
    case 0x50:
      port_50 = value;
      return;
    case 0x70:
      interrupt_pending = value;
      return;
    case 0x90:
      // The frame ends on the falling edge of bit 0, so the old value must be compared before it
      // is replaced. Writing 0 twice ends one frame.
      if ((jvs_control & 1) && !(value & 1)) frame_end();
      jvs_control = value;
      host->write_jvs_control(value);
      return;
    default:
      if (!host->write_other(port, value)) report_once(256u + port, 'o', "port", port, value);
      return;
  }
}

// The SH-4's window -------------------------------------------------------

namespace {

void trace_host(FILE* file, char kind, uint32_t address, uint8_t value) {
  fprintf(file, "host 0000 %c %04x 1 %02x\n", kind, address, value);
}

// A four-byte access needs a second lane two bytes on: 0x3FFFC is the last even offset that fits.
// Testing the offset first keeps the sum from overflowing.
bool window_size_fits(uint32_t offset, uint32_t size) {
  if (size != 1 && size != 2 && size != 4) return false;
  return offset < Mie::window_offsets && (size != 4 || offset + 2 < Mie::window_offsets);
}

}  // namespace

bool Mie::window_read(uint32_t address, uint32_t offset, uint32_t size, uint64_t& value) {
  value = 0;
  if (size == 0) return true;
  if (!window_size_fits(offset, size)) {
    char text[64];
    snprintf(text, sizeof text, "MIE unhandled R%u %08X", size * 8, address);
    if (refuse)
      refuse(text);
    else
      print_once(report_file ? report_file : stderr, "MIE unhandled R%u %08X\n", size * 8, address);
    return false;
  }
  // One halfword lane per MIE byte, at even offsets.
  auto lane = [this](uint32_t i, bool wide) -> uint32_t {
    // Odd offsets hold no MIE byte and read as ones among the ports, as zero in memory. Offset
    // 0x22 is port 0x11; reading it has the same side effects as the Z80's own access.
    if (i < 0x20000) {
      if (i & 1) return wide ? 0xFFFF : 0xFF;
      const uint8_t port = static_cast<uint8_t>(i >> 1);
      const uint8_t b = in(port);
      if (host_trace) trace_host(host_trace, 'i', port, b);
      return wide ? 0xFF00u | b : b;
    }
    if (i & 1) return 0;
    // The cast drops the bit that marks the memory half: offset 0x30000 halves to 0x18000 and
    // becomes 0x8000, the start of RAM.
    const uint16_t a = static_cast<uint16_t>(i >> 1);
    const uint8_t b = read(a);
    if (host_trace) trace_host(host_trace, 'r', a, b);
    return b;
  };
  if (size == 1)
    value = lane(offset, false);
  else if (size == 2)
    value = lane(offset, true);
  else
    value = lane(offset, true) | static_cast<uint64_t>(lane(offset + 2, true)) << 16;
  return true;
}

bool Mie::window_write(uint32_t address, uint32_t offset, uint32_t size, uint64_t value) {
  if (size == 0) return true;
  if (!window_size_fits(offset, size)) {
    char text[80];
    snprintf(text, sizeof text, "MIE unhandled W%u %08X = %lX", size * 8, address, static_cast<unsigned long>(value));
    if (refuse)
      refuse(text);
    else
      print_once(report_file ? report_file : stderr, "MIE unhandled W%u %08X = %lX\n", size * 8, address,
                 static_cast<unsigned long>(value));
    return false;
  }
  // Only the low byte of each halfword counts. A four-byte write of 0x00120034 at offset 0x22
  // sends 0x34 to port 0x11, then 0x12 to port 0x12.
  auto lane = [this](uint32_t i, uint8_t b) {
    if (i & 1) return;
    if (i < 0x20000) {
      const uint8_t port = static_cast<uint8_t>(i >> 1);
      if (host_trace) trace_host(host_trace, 'o', port, b);
      out(port, b);
    } else {
      const uint16_t a = static_cast<uint16_t>(i >> 1);
      if (host_trace) trace_host(host_trace, 'w', a, b);
      write(a, b);
    }
  };
  lane(offset, static_cast<uint8_t>(value));
  if (size == 4) lane(offset + 2, static_cast<uint8_t>(value >> 16));
  return true;
}

// Reports -----------------------------------------------------------------

void Mie::report_once(uint32_t flag, char kind, const char* what, uint32_t address, uint8_t value) {
  if (reported_[flag]) return;
  // The flag is spent even when report_file is null, so setting a file later does not bring the
  // report back.
  reported_[flag] = true;
  report_line(&report_keys[flag], kind, what, address, value);
}

// No flag guards this path: with a file as target each call writes a line, and only stderr is
// thinned out by tell_once().
void Mie::trace_unhandled(char kind, const char* what, uint32_t address, uint8_t value) {
  static const char key = 0;
  report_line(&key, kind, what, address, value);
}

void Mie::report_line(const void* key, char kind, const char* what, uint32_t address, uint8_t value) {
  if (!report_file) return;
  char line[128];
  const int n = snprintf(line, sizeof line, "%s: unknown %c %s %04x pc %04x value %02x\n",
                         io_board_map ? "i/o board" : "mie", kind, what, address, z80.instruction_pc, value);
  if (n <= 0) return;
  // snprintf returns the length it wanted, which can exceed the buffer; at most 127 characters are
  // there to write.
  const size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
  if (report_file == stderr && !tell_once(key, length, line)) return;
  fwrite(line, 1, length, report_file);
}

}  // namespace vesk
