/*
 * Ties one MIE to the main board: it answers the chip's pins from the cabinet inputs and the
 * EEPROM, paces it by the master clock and gives the SH-4s their hold register. Time enters at
 * run_master(), is turned into MIE cycles and goes to run_cycles(), which runs the chip alone or
 * in step with an I/O board that executes its own program. Inputs are refreshed when the chip
 * reads port 6 or the JVS side asks for the system switches, and coins are passed on at the same
 * moment. build_mie_board() chooses between program and imitation from the game's sections and the
 * environment, and must finish the links before the first run.
 */
#include "io/mie_board.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/services.h"
#include "games/game.h"
#include "games/game_parsers.h"

namespace vesk {

// The chip is given the address of mie_rom before the body fills it, so the image must be in place
// before the chip runs. A short image leaves 0xFF behind it and a long one is cut.
MieBoard::MieBoard(uint32_t master_clock, std::span<const uint8_t> rom, uint8_t* ram, uint32_t ram_length)
    : master_clock(master_clock), mie(this, mie_rom, rom_size, ram, ram_length) {
  memset(mie_rom, 0xFF, sizeof mie_rom);
  if (!rom.empty()) memcpy(mie_rom, rom.data(), std::min<size_t>(rom.size(), sizeof mie_rom));
  // 4 ms at 16 MHz.
  eeprom.write_time = 64000;
}

// The plain pointers are cleared before the objects they point to are destroyed, so none is left
// dangling while the rest is taken down. The trace file is closed here because the board owns it
// and the chip only borrows it.
MieBoard::~MieBoard() {
  port_d = nullptr;
  mie.serial_device = nullptr;
  card_reader.reset();
  line_board = nullptr;
  mie.line_board = nullptr;
  io_13551.reset();
  io_13741.reset();
  imitation.reset();
  poll = nullptr;
  if (trace_file) fclose(trace_file);
}

// MieHost ----------------------------------------------------------------

uint8_t MieBoard::read_port(uint32_t port) {
  switch (port) {
    case 1: {
      uint8_t v = status_byte;
      // Port 5 as an output: its bits 4-6 are the MIE's own requests.
      if (!(mie.direction & 0x20)) v |= (mie.port_latch[5] >> 3) & 0x0E;
      return v;
    }
    case 6:
      // Polling first makes the switch bits current at each read.
      poll_cabinet();
      return port6();
    default:
      return 0xFF;
  }
}

// Bit 0 carries the EEPROM's data during a read-out and otherwise its ready state, 0 while busy.
// Bits 2 and 3 are active low: with the EEPROM ready and no switch pressed the port reads 0xFF,
// and a nonzero system[0] makes it 0xF7.
uint8_t MieBoard::port6() const {
  uint8_t data;
  if (eeprom.state == Eeprom93c46::ReadOut)
    data = eeprom.data_out ? 1 : 0;
  else
    data = eeprom.busy != 0 ? 0 : 1;
  const uint8_t* system = inputs.system;
  const bool high_clear = (system[4] | system[5] | system[6] | system[7]) == 0;
  const bool low_clear = (system[0] | system[1] | system[2] | system[3]) == 0;
  return static_cast<uint8_t>(0xF2 | data | (high_clear ? 0x04 : 0) | (low_clear ? 0x08 : 0));
}

void MieBoard::write_port(uint32_t port, uint8_t value) {
  if (port == 5) {
    eeprom.set_lines(value & 0x08, value & 0x01, value & 0x02, value & 0x04);
  } else if (port == 3) {
    if (port_d) port_d(value);
  }
}

uint8_t MieBoard::read_sequence(uint32_t) { return 0; }
// The false makes the chip report the unknown port once.
bool MieBoard::write_other(uint32_t, uint8_t) { return false; }
// Leaves the sense value to the chip, which takes it from the line board or the JVS bus.
bool MieBoard::read_sense(uint8_t*) { return false; }
void MieBoard::write_jvs_control(uint8_t) {}

// JvsInputs ---------------------------------------------------------------

uint8_t MieBoard::poll_system() {
  poll_cabinet();
  return inputs.system[8];
}

uint16_t MieBoard::player_switches(uint32_t player) { return player < 2 ? inputs.switches[player] : 0; }

// A channel that does not exist reads 0x8000, the middle of the 16-bit range.
uint16_t MieBoard::analog(uint32_t channel) { return channel < 8 ? inputs.analog[channel] : 0x8000; }

// A nonzero flag adds one coin whatever its value, and would add another at the next call if the
// poll did not clear it. A running line board takes the coin before the imitation, which exists
// beside it.
void MieBoard::poll_cabinet() {
  if (poll) poll(inputs);
  // The panel hands each coin once and clears its flags itself.
  for (unsigned slot = 0; slot < 2; ++slot) {
    if (inputs.coin[slot] == 0) continue;
    if (line_board)
      line_board->add_coin(slot);
    else if (imitation)
      imitation->add_coin(slot);
  }
}

// Running -----------------------------------------------------------------

void MieBoard::run_master(uint32_t master_cycles) {
  const uint64_t total = static_cast<uint64_t>(master_cycles) * mie_clock + remainder;
  const uint64_t ticks = total / master_clock;
  remainder = total % master_clock;
  if (ticks > 0) run_cycles(static_cast<uint32_t>(ticks));
}

void MieBoard::run_cycles(uint32_t ticks) {
  const uint64_t target = cycles + ticks;
  if (!line_board) {
    // The chip stops only between instructions, so what it ran too far is taken off the next call.
    // With 5 cycles over, a call for 3 runs nothing and leaves 2; a call for 20 asks for 15, and
    // if 18 are run, 3 are left over.
    if (static_cast<uint32_t>(overshoot) >= ticks) {
      overshoot -= static_cast<int32_t>(ticks);
    } else {
      const uint32_t ran = mie.run(ticks - static_cast<uint32_t>(overshoot));
      overshoot = static_cast<int32_t>(overshoot + ran - ticks);
    }
  } else {
    // The board runs at most run_ahead cycles ahead of the MIE; the MIE stops
    // where the board's next byte for it is due.
    uint64_t now = cycles + static_cast<uint64_t>(overshoot);
    while (now < target) {
      if (line_board->now() < target * Mie::cycle_units) line_board->run((now + run_ahead) * Mie::cycle_units);
      // The MIE may not pass the board's own time, since the board could still send a byte before
      // that point.
      const uint64_t limit = std::min<uint64_t>(line_board->now() / Mie::cycle_units, target);
      while (now < limit) {
        const uint64_t next = line_board->next_byte_time();
        uint64_t stop = limit;
        // Rounding up makes the byte due by the time the MIE stops: 577 units become 2 cycles, not
        // 1. All ones means no byte is on its way.
        if (next != ~0ull) stop = std::min<uint64_t>((next + Mie::cycle_units - 1) / Mie::cycle_units, limit);
        if (now < stop) {
          // The chip times its sent bytes from the start of a run, so the board must know when
          // this run starts.
          line_board->set_mie_time(now * Mie::cycle_units);
          now += mie.run(static_cast<uint32_t>(stop - now));
        }
        line_board->deliver_bytes(mie, now * Mie::cycle_units);
      }
    }
    overshoot = static_cast<int32_t>(now - target);
  }
  cycles = target;
  // The EEPROM counts the requested ticks, not the cycles run, so an overshoot is not counted
  // twice.
  eeprom.count_down(ticks);
}

// The SH-4 side -----------------------------------------------------------

uint16_t MieBoard::read_hold() {
  // The SH-4 sees bit 8 drop, 0x600, only when the hold is asked for and the MIE's program has
  // enabled bit 6 of its interrupt mask. A held chip with that bit clear still reads 0x700.
  const bool line = mie.held && (mie.interrupt_mask & 0x40);
  if (trace_file && line != traced_hold) {
    fprintf(trace_file, "host 0000 k %04x 1 %02x\n", 0x100, line ? 1 : 0);
    traced_hold = line;
  }
  return line ? 0x600 : 0x700;
}

void MieBoard::write_hold(unsigned cpu, uint16_t value) {
  // Each CPU has its own request bit and the chip stays held until both are clear: if both set bit
  // 8 and CPU 0 then clears it, hold_bits is 2 and the hold goes on.
  const uint8_t b = static_cast<uint8_t>(1u << (cpu & 1));
  if (value & 0x100)
    hold_bits |= b;
  else
    hold_bits &= static_cast<uint8_t>(~b);
  mie.held = hold_bits != 0;
  if (trace_file) fprintf(trace_file, "host 0000 q %04x 1 %02x\n", 0x100, mie.held ? 1 : 0);
}

void MieBoard::reset() {
  remainder = 0;
  overshoot = 0;
  cycles = 0;
  hold_bits = 0;
  eeprom.reset_lines();
  jvs_bus.reset();
  mie.reset();
  if (line_board) {
    line_board->reset();
    // Mie::reset() leaves this line alone, so it is cleared here.
    mie.sense = false;
  }
  if (card_reader) card_reader->reset_exchange();
  if (drive_board) drive_board->reset();
}

// Building ----------------------------------------------------------------

namespace {

// Leading blanks and a sign accepted; reading stops at the first character
// that is not a digit of the base; no digits read as 0.
long env_number(const char* name, int base, long unset) {
  const char* v = getenv(name);
  if (!v) return unset;
  return strtol(v, nullptr, base);
}

}  // namespace

// The caller gets the finished board, not yet run. `ram` stays the caller's and must outlive it.
std::unique_ptr<MieBoard> build_mie_board(const Game& game, uint8_t* ram, uint32_t ram_length, uint32_t master_clock,
                                          std::function<void(CabinetInputs&)> poll,
                                          std::function<void(uint8_t)> port_d) {
  auto board = std::make_unique<MieBoard>(master_clock, game.section("mie"), ram, ram_length);
  MieBoard& b = *board;
  b.imitation = make_jvs_imitation(game.io, &b);
  const char* io = getenv("VESK_IO");
  if (!(io && strcmp(io, "imitation") == 0)) {
    const std::span<const uint8_t> io_rom = game.section("io_rom");
    // The ROM must have exactly the size the board expects; a missing or odd-sized one falls back
    // to the imitation.
    if (game.io == "837-13551" && io_rom.size() == Io837_13551::rom_size) {
      b.io_13551 = std::make_unique<Io837_13551>(&b, io_rom);
      b.line_board = b.io_13551.get();
    } else if (game.io == "837-13741" && io_rom.size() == Io837_13741::rom_size) {
      b.io_13741 = std::make_unique<Io837_13741>(&b, io_rom);
      b.line_board = b.io_13741.get();
    }
  }
  // The chip gets either a line board or the frame-level bus, not both, so a sent byte has one
  // receiver.
  if (b.line_board) {
    b.mie.line_board = b.line_board;
  } else {
    b.jvs_bus.append_device(*b.imitation);
    b.mie.jvs_bus = &b.jvs_bus;
  }
  printf("I/O board %s: %s\n", game.io.c_str(), b.line_board ? "its program run (io_rom)" : "its imitation");

  // The drive board runs its program unless VESK_DRIVE asks for none.
  if (game.drive_first_output != 0) {
    const char* drive = getenv("VESK_DRIVE");
    const std::span<const uint8_t> drive_rom = game.section("drive_rom");
    // Here too a ROM of another size leaves the imitation in use.
    if (drive_rom.size() == Drive838_13366::rom_size && !(drive && strcmp(drive, "imitation") == 0))
      b.drive_board = std::make_unique<Drive838_13366>(drive_rom);
  }
  for (const Control& c : game.controls)
    if (c.kind == Control::Kind::Analog && strcmp(control_role_names[c.role], "steer") == 0)
      b.drive_analog_index = c.channel;
  if (game.drive_first_output != 0)
    printf("drive board: %s\n", b.drive_board ? "its program run (drive_rom)" : "its imitation");

  b.port_d = std::move(port_d);
  b.poll = std::move(poll);
  b.report_file = stderr;
  b.mie.report_file = stderr;

  const bool turns = env_flag("VESK_TURNS", true);
  b.mie.turns = turns;
  if (b.io_13551) b.io_13551->chip.turns = turns;
  if (b.io_13741) b.io_13741->mie.turns = turns;
  if (b.drive_board) b.drive_board->turns = turns;

  if (const char* path = getenv("VESK_MIE_TRACE")) {
    const long count = env_number("VESK_MIE_TRACE_N", 10, 300000);
    const uint16_t start = static_cast<uint16_t>(env_number("VESK_MIE_TRACE_START", 16, 0));
    // A count below 0 traces nothing, as 0 does.
    if (count > 0) {
      FILE* f = fopen(path, "w");
      if (!f) {
        fprintf(stderr, "ERROR: MIE: can't open trace file '%s'\n", path);
      } else {
        b.trace_file = f;
        b.mie.trace_file = f;
        b.mie.host_trace = f;
        b.mie.trace_steps = static_cast<uint32_t>(std::min<long>(count, UINT32_MAX));
        b.mie.trace_start = start;
        b.mie.trace_pending = true;
        // Skipped loop trips would be absent from the trace, so skipping is turned off for this
        // chip, whatever VESK_TURNS says.
        b.mie.turns = false;
      }
    }
  }

  // The card reader: as the game list says unless VESK_CARD chooses.
  bool reader = !game.card_reader.empty();
  // An unknown value is reported and leaves the game list's choice standing.
  if (const char* card = getenv("VESK_CARD")) {
    if (strcmp(card, "none") == 0) {
      reader = false;
      printf("MIE: card reader: none (VESK_CARD=none)\n");
    } else if (strcmp(card, "reader") == 0) {
      reader = true;
    } else {
      fprintf(stderr, "ERROR: MIE: VESK_CARD=%s unknown, taken as the list says\n", card);
    }
  }
  if (reader) {
    const char* file = getenv("VESK_CARD_FILE");
    FILE* trace = env_number("VESK_CARD_TRACE", 10, 0) != 0 ? stderr : nullptr;
    b.card_reader = std::make_unique<CardReader>(file ? file : "", stderr, trace);
    // A card file that can't be loaded does not stop the build; the reader stays connected and the
    // player has no card.
    const bool holds = b.card_reader->load_card_file();
    b.mie.serial_device = b.card_reader.get();
    if (file && *file)
      printf("MIE: card reader CRP-1231BR-10 (its replies), card file '%s'%s\n", file,
             holds ? "" : " not found: the player has no card");
    else
      printf("MIE: card reader CRP-1231BR-10 (its replies), no card file\n");
  }
  return board;
}

}  // namespace vesk
