/*
 * Runs a second MIE as the I/O board's chip and feeds it line bytes, timer pulses and latched
 * cabinet inputs. run() deals with whatever is due, then lets the chip go on to the nearest coming
 * event. While the chip runs, `cycles` stands still, so its callbacks take their time from
 * chip_base plus the chip's own offset. Writes to the timer ports set timer_due, which run() turns
 * into interrupt source 7.
 */
#include "io/io_837_13741.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk {

// The chip gets raw pointers into rom and ram, so both must stay declared before mie in the class.
// The ROM is filled after the chip is built but before reset().
Io837_13741::Io837_13741(JvsInputs* inputs, std::span<const uint8_t> program)
    : inputs(inputs), rom(new uint8_t[rom_size]), ram(new uint8_t[ram_size]()),
      mie(this, rom.get(), rom_size, ram.get(), ram_size) {
  memset(rom.get(), 0xFF, rom_size);
  if (!program.empty()) memcpy(rom.get(), program.data(), std::min<size_t>(program.size(), rom_size));
  mie.line_board = &chip_line;
  mie.report_file = stderr;
  reset();
}

// The line ------------------------------------------------------------------

void Io837_13741::receive(uint8_t value, uint64_t time) { line.from_mie_byte(value, time, now()); }

void Io837_13741::ChipLine::receive(uint8_t value, uint64_t time) {
  // `time` counts from the start of the chip's current run; chip_base turns it into line time.
  board->line.to_mie_event(board->chip_base + time + latency, false, value);
}

void Io837_13741::write_jvs_control(uint8_t value) {
  const bool level = (value & 0x02) != 0;
  if (level == sense) return;
  sense = level;
  // now() would give the start of the current run here, because run() adds to `cycles` only after
  // the chip returns.
  line.to_mie_event(chip_time(), true, level ? 1 : 0);
}

bool Io837_13741::read_sense(uint8_t* out) {
  *out = 0xFF;
  return true;
}

// Running -------------------------------------------------------------------

void Io837_13741::run(uint64_t until) {
  latch_inputs();
  while (now() < until) {
    const uint64_t t = now();
    if (line.from_mie_due(t)) {
      mie.receive_byte(line.take_from_mie());
      continue;
    }
    // timer_due is in chip cycles, the line in finer units, hence the factor.
    if (timer_due != none && timer_due * Mie::cycle_units <= t) {
      mie.source7_latch = true;
      // The next pulse is set from the due time and not from the present, so a chip run that ends
      // late does not make the timer drift.
      timer_due = timer_runs() ? timer_due + timer_period() : none;
      continue;
    }
    uint64_t stop = std::min(until, line.first_from_mie());
    if (timer_due != none) stop = std::min(stop, timer_due * Mie::cycle_units);
    // Rounded up so that the loop moves on: with 576 units to a cycle, a gap of 1 gives one cycle
    // and 577 gives two.
    const uint64_t owed = (stop - t + Mie::cycle_units - 1) / Mie::cycle_units;
    // Must be set before the chip runs, as bytes, sense changes and timer loads are timed from it.
    chip_base = t;
    // The cap keeps the count within 32 bits; the loop makes up the rest.
    cycles += mie.run(static_cast<uint32_t>(std::min<uint64_t>(owed, 1u << 30)));
  }
}

void Io837_13741::reset() {
  memset(ram.get(), 0, ram_size);
  mie.reset();
  timer_due = none;
  line.clear();
  sense = false;
  memset(counts, 0, sizeof counts);
  memset(modes, 0, sizeof modes);
  memset(low_written, 0, sizeof low_written);
  memset(loaded, 0, sizeof loaded);
  // The count and the coins are cleared before latch_inputs(), which passes both to
  // latch_cabinet().
  cycles = 0;
  chip_base = 0;
  coins[0].clear();
  coins[1].clear();
  latch_inputs();
}

void Io837_13741::add_coin(uint32_t slot) { ++coins[slot & 1].pending; }

// Inputs and outputs ----------------------------------------------------------

namespace {

// Bits 0-7 of the result low where the source bits from `high` downwards are
// set (active low).
uint8_t low_where(uint16_t source, unsigned high, unsigned count) {
  // Bit 0 answers to source bit `high`, later bits to lower ones: with high = 15, 0x8000 gives
  // 0xFE and 0x0100 gives 0x7F.
  uint8_t v = 0xFF;
  for (unsigned i = 0; i < count; ++i)
    if (source & (1u << (high - i))) v &= static_cast<uint8_t>(~(1u << i));
  return v;
}

}  // namespace

void Io837_13741::latch_inputs() {
  const CabinetLatch latch = latch_cabinet(*inputs, coins, cycles, coin_cycles);
  const uint8_t s = latch.system;
  const uint16_t p1 = latch.players[0], p2 = latch.players[1];
  const bool coin0 = latch.coins[0], coin1 = latch.coins[1];

  uint8_t p0 = 0xF3;  // bits 2 and 3 are tied low
  if (s & 0x40) p0 &= 0x7F;
  if (s & 0x80) p0 &= 0xBF;  // Test
  if (coin0) p0 &= 0xEF;
  if (coin1) p0 &= 0xDF;
  port_input[0] = p0;
  port_input[1] = low_where(p1, 15, 8);
  port_input[2] = low_where(p2, 15, 8);
  // Player 1 takes the low half and player 2 the high half: p1 = 0x80 and p2 = 0x10 give 0x7E.
  port_input[6] = static_cast<uint8_t>((low_where(p1, 7, 4) & 0x0F) | (low_where(p2, 7, 4) << 4));
  port_input[3] = port_input[4] = port_input[5] = port_input[7] = 0xFF;
  for (unsigned i = 0; i < 8; ++i) analog_sequence[i] = static_cast<uint8_t>(inputs->analog(i) >> 8);
}

std::span<const uint8_t> Io837_13741::outputs() {
  memset(output_bits, 0, sizeof output_bits);
  unsigned k = 0;
  // k also counts the pins of a port set as input, so each pin keeps its place: port 4 pin 2 is k
  // = 8, bit 0x80 of byte 1. The direction bit covers a whole port, and 0 means output.
  auto pins = [&](unsigned port, unsigned first, unsigned last) {
    const bool output = !((mie.direction >> port) & 1);
    for (unsigned pin = first; pin <= last; ++pin, ++k)
      if (output && !((mie.port_latch[port] >> pin) & 1)) output_bits[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  };
  pins(3, 2, 7);  // bits 0-5
  pins(4, 0, 7);  // bits 6-13
  pins(5, 0, 7);  // bits 14-21
  return {output_bits, sizeof output_bits};
}

// The D71054 ------------------------------------------------------------------

bool Io837_13741::write_other(uint32_t port, uint8_t value) {
  if (port < 0xA0 || port > 0xA3) return false;
  write_timer(port - 0xA0, value);
  return true;
}

// reset() leaves timer_refused set, so the message is not repeated after a board reset.
void Io837_13741::refuse_timer() {
  if (timer_refused) return;
  timer_refused = true;
  fprintf(stderr, "ERROR: 837-13741: the D71054 set in a way that is not run\n");
}

bool Io837_13741::timer_runs() const { return loaded[0] && loaded[2] && modes[0] == 2 && modes[2] == 3; }

// Counter 2 counts the pulses of counter 0, so the counts multiply: 1000 and 16 give 16000 cycles.
// A count of 0 stands for 65536.
uint64_t Io837_13741::timer_period() const {
  const uint64_t c0 = counts[0] ? counts[0] : 65536;
  const uint64_t c2 = counts[2] ? counts[2] : 65536;
  return c0 * c2;
}

void Io837_13741::write_timer(uint32_t port, uint8_t value) {
  if (port == 3) {
    // Read-back and counter latch commands are not run.
    if (value > 0xBF || (value & 0x30) == 0) {
      refuse_timer();
      return;
    }
    const unsigned n = value >> 6;
    uint8_t mode = (value >> 1) & 7;
    // Modes 6 and 7 are other codes for 2 and 3.
    if (mode >= 6) mode -= 4;
    modes[n] = mode;
    low_written[n] = false;
    // A control word makes the counter wait for both count bytes again. Counter 1 is outside the
    // chain, so setting it leaves a pending pulse alone.
    loaded[n] = false;
    if (n != 1) timer_due = none;
    // What the board uses: counter 0 as a rate generator into counter 2 as a
    // square wave, low byte then high byte, binary counts.
    const bool binary_word = (value & 0x31) == 0x30;
    const bool accepted = binary_word && (n == 1 || (n == 0 && mode == 2) || (n == 2 && mode == 3));
    if (!accepted) refuse_timer();
    return;
  }
  // The low byte comes first and only the high one completes the load: 0xE8 then 0x03 gives 1000.
  if (!low_written[port]) {
    counts[port] = static_cast<uint16_t>((counts[port] & 0xFF00) | value);
    low_written[port] = true;
    return;
  }
  counts[port] = static_cast<uint16_t>((counts[port] & 0x00FF) | value << 8);
  low_written[port] = false;
  loaded[port] = true;
  // Completing either chained counter starts the whole period afresh from the chip's present
  // instruction.
  if (port != 1 && timer_runs()) timer_due = timer_period() + chip_time() / Mie::cycle_units;
}

}  // namespace vesk
