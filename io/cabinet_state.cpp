// The state item of the MIE side: the MIE board, its chip, the I/O board run
// from its program and the line between them, packed field by field
// (little-endian, pads zero). A load checks every count and index first and
// changes nothing when one is out of range.
#include <cstring>

#include "common/le_bytes.h"
#include "io/mie_board.h"

namespace vesk {

namespace {

// Where the parts sit in the item.
constexpr uint32_t kind_at = 24;
// The two boards have places of their own, so the parts behind them keep their offsets whichever
// board is fitted; the place of a board that is not there stays zero.
constexpr uint32_t io_13551_at = 32;
constexpr uint32_t io_13741_at = 1240;
constexpr uint32_t eeprom_at = 37856;
// Twelve bytes up to bus_at: the address at 0, the two 16-bit coin counters at 4 and 6, the
// outputs from 8.
constexpr uint32_t imitation_at = 38012;
// The send buffer at 0, the reply buffer at 512 and their counts at 1024 and 1028 make 1032 bytes,
// and 38024 + 1032 = 39056 is mie_at.
constexpr uint32_t bus_at = 38024;
constexpr uint32_t mie_at = 39056;
constexpr uint32_t card_at = 42316;
constexpr uint32_t card_present_at = 43612;
constexpr uint32_t hold_at = 43613;
// The offsets are written out by hand, so these checks stop the build when a block's size changes
// without them. Here 32 + 1208 = 1240: a 13551 block must be exactly 1208 bytes.
static_assert(io_13551_at + Io837_13551::block_size == io_13741_at);
static_assert(io_13741_at + Io837_13741::block_size == eeprom_at);
static_assert(mie_at + Mie::block_size == card_at);
static_assert(card_at + CardReader::block_size == card_present_at);

// Stored in the item, so the numbers are part of its format. The imitation has to stay 0:
// MieBoard::save_block writes no kind for it and relies on the cleared buffer.
enum : uint8_t { kind_imitation = 0, kind_13551 = 1, kind_13741 = 2 };

// Z80::Registers in its 38-byte file order.
void put_z80(uint8_t* b, const Z80::Registers& r) {
  // The main set goes to bytes 0-7 and the alternate set to 8-15. The order must stay the same as
  // in the pointer table of get_z80.
  const uint8_t bytes[16] = {r.A,     r.F,     r.B,     r.C,     r.D,     r.E,     r.H,     r.L,
                             r.A_alt, r.F_alt, r.B_alt, r.C_alt, r.D_alt, r.E_alt, r.H_alt, r.L_alt};
  memcpy(b, bytes, 16);
  b[16] = r.IX[0];
  b[17] = r.IX[1];
  b[18] = r.IY[0];
  b[19] = r.IY[1];
  put_u16(b + 20, r.SP);
  put_u16(b + 22, r.PC);
  put_u16(b + 24, r.WZ);
  b[26] = r.I;
  b[27] = r.R;
  b[28] = r.iff1;
  b[29] = r.iff2;
  b[30] = r.interrupt_mode;
  b[31] = r.halted;
  b[32] = r.int_line;
  b[33] = r.nmi_pending;
  b[34] = r.ei_delay;
  b[35] = r.after_ld_a_ir;
  b[36] = r.q;
  b[37] = r.last_q;
}

Z80::Registers get_z80(const uint8_t* b) {
  Z80::Registers r;
  // Pointers in the order put_z80 writes, so byte i returns to the register it came from; byte 9,
  // for instance, is F_alt.
  uint8_t* main[16] = {&r.A,     &r.F,     &r.B,     &r.C,     &r.D,     &r.E,     &r.H,     &r.L,
                       &r.A_alt, &r.F_alt, &r.B_alt, &r.C_alt, &r.D_alt, &r.E_alt, &r.H_alt, &r.L_alt};
  for (unsigned i = 0; i < 16; ++i) *main[i] = b[i];
  r.IX[0] = b[16];
  r.IX[1] = b[17];
  r.IY[0] = b[18];
  r.IY[1] = b[19];
  r.SP = get_u16(b + 20);
  r.PC = get_u16(b + 22);
  r.WZ = get_u16(b + 24);
  r.I = b[26];
  r.R = b[27];
  r.iff1 = b[28];
  r.iff2 = b[29];
  r.interrupt_mode = b[30];
  r.halted = b[31];
  r.int_line = b[32];
  r.nmi_pending = b[33];
  r.ei_delay = b[34];
  r.after_ld_a_ir = b[35];
  r.q = b[36];
  r.last_q = b[37];
  return r;
}

// A coin slot's switch: its state byte, end time and pending count.
void put_coins(uint8_t* state, uint8_t* ends, const CoinPulse (&coins)[2]) {
  // Grouped by field rather than by slot: the end times at 0 and 8, the pending counts at 16 and
  // 20. So `ends` needs 24 bytes and `state` needs 2.
  for (unsigned s = 0; s < 2; ++s) {
    state[s] = coins[s].state;
    put_u64(ends + 8 * s, coins[s].end);
    put_u32(ends + 16 + 4 * s, coins[s].pending);
  }
}

void get_coins(const uint8_t* state, const uint8_t* ends, CoinPulse (&coins)[2]) {
  for (unsigned s = 0; s < 2; ++s) {
    // Taken as it is; the callers have passed these bytes through coins_valid before anything is
    // loaded.
    coins[s].state = state[s];
    coins[s].end = get_u64(ends + 8 * s);
    coins[s].pending = get_u32(ends + 16 + 4 * s);
  }
}

// Gap is the highest state accepted in either slot. End times and pending counts are not looked
// at, as any value of them can be loaded.
bool coins_valid(const uint8_t* state) { return state[0] <= CoinPulse::Gap && state[1] <= CoinPulse::Gap; }

}  // namespace

// The MIE chip --------------------------------------------------------------

namespace {

// Offsets in the chip's rows.
constexpr uint32_t mie_serial = 2164;
// These repeat the offsets that save_block and load_block count from `s`, so that block_valid can
// read the fields from the start of the block. A field that moves has to move in all three.
constexpr uint32_t serial_tx_count = mie_serial + 23;
constexpr uint32_t serial_rx_read = mie_serial + 544;
constexpr uint32_t serial_rx_count = mie_serial + 548;
constexpr uint32_t serial_reply_index = mie_serial + 1064;
constexpr uint32_t serial_reply_length = mie_serial + 1068;
constexpr uint32_t mie_card = 3244;
// The serial row takes 1080 bytes, 2164 + 1080 = 3244; its last field is the byte at 1076, and
// three pads follow it.
static_assert(mie_serial + 1080 == mie_card);

}  // namespace

// Writes exactly block_size bytes, which the caller provides. The rows are the processor and
// ports, then the serial port, then the card side.
void Mie::save_block(uint8_t* b) const {
  memset(b, 0, block_size);
  Z80::Registers r;
  z80.save_registers(r);
  put_z80(b, r);
  // The registers take bytes 0 to 37, so the window follows them without a pad.
  memcpy(b + 38, window, sizeof window);
  memcpy(b + 2086, registers, sizeof registers);
  memcpy(b + 2150, port_latch, sizeof port_latch);
  b[2158] = direction;
  b[2159] = interrupt_mask;
  b[2160] = interrupt_pending;
  b[2161] = port_50;
  b[2162] = jvs_control;
  b[2163] = held;

  uint8_t* s = b + mie_serial;
  put_u16(s, divisor);
  s[2] = ier;
  s[3] = fcr;
  s[4] = lcr;
  s[5] = mcr;
  s[6] = scr;
  memcpy(s + 7, tx_fifo, sizeof tx_fifo);
  // The transmit FIFO has bytes 7 to 22 for itself; a longer one would be overwritten here.
  s[23] = tx_count;
  put_u32(s + 24, tx_remaining);
  s[28] = tx_byte;
  memcpy(s + 29, rx_ring, sizeof rx_ring);
  // The ring is saved as it lies in memory, not unrolled from its oldest byte, so the read
  // position has to be kept along with the count.
  put_u32(s + 544, rx_read);
  put_u32(s + 548, rx_count);
  memcpy(s + 552, reply, sizeof reply);
  put_u32(s + 1064, reply_index);
  put_u32(s + 1068, reply_length);
  put_u32(s + 1072, reply_wait);
  s[1076] = thre_pending;

  uint8_t* c = b + mie_card;
  c[0] = card_data;
  c[1] = card_command;
  c[2] = card_echo;
  c[3] = card_received;
  c[4] = card_status;
  c[5] = card_operation;
  put_u32(c + 8, card_wait);
  c[12] = sequence_index;
  c[13] = source7_latch;
}

// Needs no chip, so a board that contains one can test the whole item before it changes any part.
bool Mie::block_valid(const uint8_t* b) {
  const uint32_t length = get_u32(b + serial_reply_length);
  // A count may equal its size (a full FIFO or ring), but rx_read is an index and must stay below
  // ring_size. The reply index may stand one past the last byte: with a length of 5, 0 to 5 pass
  // and 6 is refused.
  return b[serial_tx_count] <= fifo_size && get_u32(b + serial_rx_read) < ring_size &&
         get_u32(b + serial_rx_count) <= ring_size && length <= reply_size &&
         get_u32(b + serial_reply_index) <= length;
}

// The check comes before the first write, so a false return leaves the chip as it was.
bool Mie::load_block(const uint8_t* b) {
  if (!block_valid(b)) return false;
  z80.load_registers(get_z80(b));
  memcpy(window, b + 38, sizeof window);
  memcpy(registers, b + 2086, sizeof registers);
  memcpy(port_latch, b + 2150, sizeof port_latch);
  direction = b[2158];
  interrupt_mask = b[2159];
  interrupt_pending = b[2160];
  port_50 = b[2161];
  jvs_control = b[2162];
  // Any non-zero byte loads as true.
  held = b[2163] != 0;

  const uint8_t* s = b + mie_serial;
  divisor = get_u16(s);
  ier = s[2];
  fcr = s[3];
  lcr = s[4];
  mcr = s[5];
  scr = s[6];
  memcpy(tx_fifo, s + 7, sizeof tx_fifo);
  tx_count = s[23];
  tx_remaining = get_u32(s + 24);
  tx_byte = s[28];
  memcpy(rx_ring, s + 29, sizeof rx_ring);
  rx_read = get_u32(s + 544);
  rx_count = get_u32(s + 548);
  memcpy(reply, s + 552, sizeof reply);
  reply_index = get_u32(s + 1064);
  reply_length = get_u32(s + 1068);
  reply_wait = get_u32(s + 1072);
  thre_pending = s[1076] != 0;

  const uint8_t* c = b + mie_card;
  card_data = c[0];
  card_command = c[1];
  card_echo = c[2];
  card_received = c[3];
  card_status = c[4];
  card_operation = c[5];
  card_wait = get_u32(c + 8);
  sequence_index = c[12];
  source7_latch = c[13] != 0;
  end_replay();
  return true;
}

// The line's queues ---------------------------------------------------------

void LineQueues::save_block(uint8_t* b) const {
  memset(b, 0, block_size);
  // Slots past the counts are written too, so neither loop depends on the counts and a load brings
  // back the arrays whole.
  for (uint32_t i = 0; i < capacity; ++i) {
    for (unsigned q = 0; q < 2; ++q) {
      const LineEvent& e = q == 0 ? from_mie[i] : to_mie[i];
      // Two rows of 256 bytes, from_mie then to_mie, with 16 bytes for an event: to_mie[3] is at
      // 256 + 48 = 304. A row has room for 16 events, so a larger capacity would run into the next
      // one.
      uint8_t* p = b + q * 256 + i * 16;
      put_u64(p, e.time);
      p[8] = e.sense;
      p[9] = e.value;
    }
  }
  // The counts follow the two rows, and the block ends at 520.
  put_u32(b + 512, from_count);
  put_u32(b + 516, to_count);
}

// A count equal to capacity is a full queue and passes.
bool LineQueues::block_valid(const uint8_t* b) { return get_u32(b + 512) <= capacity && get_u32(b + 516) <= capacity; }

bool LineQueues::load_block(const uint8_t* b) {
  if (!block_valid(b)) return false;
  for (uint32_t i = 0; i < capacity; ++i) {
    for (unsigned q = 0; q < 2; ++q) {
      LineEvent& e = q == 0 ? from_mie[i] : to_mie[i];
      const uint8_t* p = b + q * 256 + i * 16;
      // Puts any field the block does not hold back to its default before the three kept ones are
      // read.
      e = LineEvent{};
      e.time = get_u64(p);
      e.sense = p[8];
      e.value = p[9];
    }
  }
  from_count = get_u32(b + 512);
  to_count = get_u32(b + 516);
  return true;
}

// The 837-13551 -------------------------------------------------------------

namespace {

// Offsets in the board's rows.
constexpr uint32_t line_13551 = 640;
// The queues end at 1160, and the latches, directions and sense byte come before this. The states
// take 1177 and 1178, then pads lead to the end times at 1184; their 24 bytes finish the block at
// 1208.
constexpr uint32_t coins_13551 = 1177;
constexpr uint32_t coin_ends_13551 = 1184;

}  // namespace

void Io837_13551::save_block(uint8_t* b) const {
  memset(b, 0, block_size);
  const Tlcs90::Registers& r = chip.cpu.regs;
  // A and F first, then B to L; likewise the alternate set.
  for (unsigned set = 0; set < 2; ++set) {
    const uint8_t* m = set == 0 ? r.main : r.alt;
    uint8_t* p = b + 8 * set;
    p[0] = m[Tlcs90::reg_a];
    p[1] = m[Tlcs90::reg_f];
    // Relies on B to L being the first six entries of the register array; A and F are placed by
    // their own indexes.
    memcpy(p + 2, m, 6);
  }
  put_u16(b + 16, r.ix);
  put_u16(b + 18, r.iy);
  put_u16(b + 20, r.sp);
  put_u16(b + 22, r.pc);
  b[24] = r.halted;
  b[25] = r.ei_pending;
  memcpy(b + 26, chip.ram, sizeof chip.ram);
  memcpy(b + 538, chip.sfr, sizeof chip.sfr);
  // One byte for each timer, so the low 8 bits of a count are what is kept.
  for (unsigned t = 0; t < 4; ++t) b[602 + t] = static_cast<uint8_t>(chip.timer_counts[t]);
  put_u64(b + 608, chip.states);
  put_u64(b + 616, chip.prescaler);
  put_u32(b + 624, chip.watchdog_count);
  put_u32(b + 628, chip.requests);
  // A negative countdown is stored as its 32-bit two's complement: -1 becomes FF FF FF FF, and the
  // cast to int32_t in load_block makes it -1 again.
  put_u32(b + 632, static_cast<uint32_t>(static_cast<int32_t>(chip.transmit_countdown)));
  b[636] = chip.transmit_byte;
  b[637] = chip.rx_buffer;
  b[638] = chip.rx_full;
  b[639] = chip.serial_status;
  line.save_block(b + line_13551);
  memcpy(b + 1160, port_latch, sizeof port_latch);
  memcpy(b + 1168, port_direction, sizeof port_direction);
  b[1176] = sense;
  put_coins(b + coins_13551, b + coin_ends_13551, coins);
}

bool Io837_13551::block_valid(const uint8_t* b) {
  return LineQueues::block_valid(b + line_13551) && coins_valid(b + coins_13551);
}

bool Io837_13551::load_block(const uint8_t* b) {
  if (!block_valid(b)) return false;
  Tlcs90::Registers r;
  for (unsigned set = 0; set < 2; ++set) {
    uint8_t* m = set == 0 ? r.main : r.alt;
    const uint8_t* p = b + 8 * set;
    m[Tlcs90::reg_a] = p[0];
    m[Tlcs90::reg_f] = p[1];
    memcpy(m, p + 2, 6);
  }
  r.ix = get_u16(b + 16);
  r.iy = get_u16(b + 18);
  r.sp = get_u16(b + 20);
  r.pc = get_u16(b + 22);
  r.halted = b[24] != 0;
  r.ei_pending = b[25] != 0;
  // The registers are gathered in a local copy and handed over in one call, not written into
  // cpu.regs one at a time.
  chip.cpu.load_registers(r);
  memcpy(chip.ram, b + 26, sizeof chip.ram);
  memcpy(chip.sfr, b + 538, sizeof chip.sfr);
  for (unsigned t = 0; t < 4; ++t) chip.timer_counts[t] = b[602 + t];
  chip.states = get_u64(b + 608);
  chip.prescaler = get_u64(b + 616);
  chip.watchdog_count = get_u32(b + 624);
  chip.requests = get_u32(b + 628);
  chip.transmit_countdown = static_cast<int32_t>(get_u32(b + 632));
  chip.transmit_byte = b[636];
  chip.rx_buffer = b[637];
  chip.rx_full = b[638] != 0;
  chip.serial_status = b[639];
  // block_valid has already passed these queues, so the result is not looked at.
  line.load_block(b + line_13551);
  memcpy(port_latch, b + 1160, sizeof port_latch);
  memcpy(port_direction, b + 1168, sizeof port_direction);
  sense = b[1176] != 0;
  get_coins(b + coins_13551, b + coin_ends_13551, coins);
  // Not kept: the peripherals' time, the next event and the output bits
  // follow from what is.
  chip.restart_after_load();
  // Comes last so that it works from the loaded chip, latches and directions, not from the old
  // ones.
  update_outputs();
  return true;
}

// The 837-13741 -------------------------------------------------------------

namespace {

// The board's own MIE chip fills the first 3260 bytes and its RAM comes next. The three timers
// share 16 bytes from here, and timer_due follows at 36048.
constexpr uint32_t timer_13741 = 36032;
constexpr uint32_t line_13741 = 36056;
constexpr uint32_t coins_13741 = 36585;
constexpr uint32_t coin_ends_13741 = 36592;

}  // namespace

void Io837_13741::save_block(uint8_t* b) const {
  memset(b, 0, block_size);
  mie.save_block(b);
  // Copies the RAM's contents; the pointer that holds them is not part of the state.
  memcpy(b + Mie::block_size, ram.get(), ram_size);
  uint8_t* t = b + timer_13741;
  for (unsigned i = 0; i < 3; ++i) {
    // Grouped by field: timer 2 has its count at 4 and 5, its mode at 8, low_written at 11 and
    // loaded at 14.
    put_u16(t + 2 * i, counts[i]);
    t[6 + i] = modes[i];
    t[9 + i] = low_written[i];
    t[12 + i] = loaded[i];
  }
  t[15] = timer_refused;
  put_u64(b + 36048, timer_due);
  line.save_block(b + line_13741);
  put_u64(b + 36576, cycles);
  b[36584] = sense;
  put_coins(b + coins_13741, b + coin_ends_13741, coins);
}

bool Io837_13741::block_valid(const uint8_t* b) {
  // The chip's block starts at offset 0 of this one, so `b` is passed on unchanged. The RAM,
  // timers and cycle count have no range to check.
  return Mie::block_valid(b) && LineQueues::block_valid(b + line_13741) && coins_valid(b + coins_13741);
}

bool Io837_13741::load_block(const uint8_t* b) {
  if (!block_valid(b)) return false;
  // This load and the queues' below repeat checks that have just passed, so neither can refuse
  // here.
  mie.load_block(b);
  memcpy(ram.get(), b + Mie::block_size, ram_size);
  const uint8_t* t = b + timer_13741;
  for (unsigned i = 0; i < 3; ++i) {
    counts[i] = get_u16(t + 2 * i);
    modes[i] = t[6 + i];
    low_written[i] = t[9 + i] != 0;
    loaded[i] = t[12 + i] != 0;
  }
  timer_refused = t[15] != 0;
  timer_due = get_u64(b + 36048);
  line.load_block(b + line_13741);
  cycles = get_u64(b + 36576);
  sense = b[36584] != 0;
  get_coins(b + coins_13741, b + coin_ends_13741, coins);
  return true;
}

// The MIE board -------------------------------------------------------------

void MieBoard::save_block(uint8_t* b) const {
  // Clears the whole item first. A board, imitation or card reader that is not there leaves its
  // place zero, and the kind and presence bytes then read as "none", which load_block compares
  // against.
  memset(b, 0, state_size);
  put_u64(b, remainder);
  // Signed, so -3 is written as FD FF FF FF and cast back on load.
  put_u32(b + 8, static_cast<uint32_t>(overshoot));
  put_u64(b + 16, cycles);
  if (io_13551) {
    b[kind_at] = kind_13551;
    io_13551->save_block(b + io_13551_at);
  } else if (io_13741) {
    b[kind_at] = kind_13741;
    io_13741->save_block(b + io_13741_at);
  }
  memcpy(b + eeprom_at, eeprom.image, sizeof eeprom.image);
  // The lines sit directly behind the image; together they have the 156 bytes up to imitation_at.
  eeprom.save_lines(b + eeprom_at + sizeof eeprom.image);
  if (imitation) {
    b[imitation_at] = imitation->address;
    put_u16(b + imitation_at + 4, imitation->coin_counters[0]);
    put_u16(b + imitation_at + 6, imitation->coin_counters[1]);
    memcpy(b + imitation_at + 8, imitation->outputs, sizeof imitation->outputs);
  }
  // Each buffer has 512 bytes of room, so buffer_size must not grow past that without moving the
  // offsets.
  memcpy(b + bus_at, jvs_bus.send_buffer, JvsBus::buffer_size);
  memcpy(b + bus_at + 512, jvs_bus.reply_buffer, JvsBus::buffer_size);
  put_u32(b + bus_at + 1024, jvs_bus.send_count);
  put_u32(b + bus_at + 1028, jvs_bus.reply_length);
  mie.save_block(b + mie_at);
  if (card_reader) {
    card_reader->save_block(b + card_at);
    b[card_present_at] = 1;
  }
  b[hold_at] = hold_bits;
}

bool MieBoard::load_block(const uint8_t* b) {
  // The same kind of I/O board and the same card reader, every count in range.
  const uint8_t kind = io_13551 ? kind_13551 : io_13741 ? kind_13741 : kind_imitation;
  // A load fills the parts that exist and creates none, so the item must match the board as it is
  // built. The presence byte has to be exactly 0 or 1; a 2 is refused even with a reader fitted.
  if (b[kind_at] != kind || b[card_present_at] != (card_reader ? 1 : 0)) return false;
  // The bus's counts are tested here directly; a count equal to the buffer's size is a full buffer
  // and passes.
  if (get_u32(b + bus_at + 1024) > JvsBus::buffer_size || get_u32(b + bus_at + 1028) > JvsBus::buffer_size)
    return false;
  if (!Mie::block_valid(b + mie_at)) return false;
  if (io_13551 && !Io837_13551::block_valid(b + io_13551_at)) return false;
  if (io_13741 && !Io837_13741::block_valid(b + io_13741_at)) return false;

  // The state changes from here on. A new check belongs above this line, or a refused item would
  // leave the board half loaded.
  remainder = get_u64(b);
  overshoot = static_cast<int32_t>(get_u32(b + 8));
  cycles = get_u64(b + 16);
  if (io_13551) io_13551->load_block(b + io_13551_at);
  if (io_13741) io_13741->load_block(b + io_13741_at);
  memcpy(eeprom.image, b + eeprom_at, sizeof eeprom.image);
  eeprom.load_lines(b + eeprom_at + sizeof eeprom.image);
  if (imitation) {
    imitation->address = b[imitation_at];
    imitation->coin_counters[0] = get_u16(b + imitation_at + 4);
    imitation->coin_counters[1] = get_u16(b + imitation_at + 6);
    memcpy(imitation->outputs, b + imitation_at + 8, sizeof imitation->outputs);
  }
  memcpy(jvs_bus.send_buffer, b + bus_at, JvsBus::buffer_size);
  memcpy(jvs_bus.reply_buffer, b + bus_at + 512, JvsBus::buffer_size);
  jvs_bus.send_count = get_u32(b + bus_at + 1024);
  jvs_bus.reply_length = get_u32(b + bus_at + 1028);
  mie.load_block(b + mie_at);
  if (card_reader) card_reader->load_block(b + card_at);
  hold_bits = b[hold_at];
  // The chip's block does not hold its sense level, so it is taken from the I/O board. That needs
  // the board loaded first, or the chip would get the level from before the load.
  if (io_13551) mie.sense = io_13551->sense;
  if (io_13741) mie.sense = io_13741->sense;
  return true;
}

}  // namespace vesk
