// The MIE side of the Hikaru main board: the MIE chip and what is wired to it
// (its 93C46, the cabinet inputs, the JVS bus with the I/O board behind it),
// answering the chip's port requests and serving the cabinet inputs to every
// JVS board.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>

#include "common/cabinet_inputs.h"
#include "io/card_reader.h"
#include "io/drive_838_13366.h"
#include "io/eeprom_93c46.h"
#include "io/io_837_13551.h"
#include "io/io_837_13741.h"
#include "io/jvs.h"
#include "io/jvs_imitation.h"
#include "io/mie.h"

namespace vesk {

struct Game;

class MieBoard final : public MieHost, public JvsInputs {
 public:
  static constexpr uint32_t mie_clock = 16000000;
  static constexpr uint32_t rom_size = 2048;
  // The state item of the MIE side and the I/O board behind it.
  static constexpr uint32_t state_size = 43616;

  // The ROM is copied (2048 bytes, the rest 0xFF); the RAM is the Hikaru's.
  MieBoard(uint32_t master_clock, std::span<const uint8_t> rom, uint8_t* ram, uint32_t ram_length);
  ~MieBoard() override;
  MieBoard(const MieBoard&) = delete;
  MieBoard& operator=(const MieBoard&) = delete;

  // MieHost.
  uint8_t read_port(uint32_t port) override;
  void write_port(uint32_t port, uint8_t value) override;
  uint8_t read_sequence(uint32_t index) override;
  bool write_other(uint32_t port, uint8_t value) override;
  bool read_sense(uint8_t* out) override;
  void write_jvs_control(uint8_t value) override;

  // JvsInputs.
  uint8_t poll_system() override;
  uint16_t player_switches(uint32_t player) override;
  uint16_t analog(uint32_t channel) override;

  // Fills the inputs and hands each coin over to the I/O board.
  void poll_cabinet();
  // The byte the MIE reads on port 6.
  uint8_t port6() const;

  // The frame loop's share: master cycles become MIE cycles (remainder
  // carried); the MIE runs them, interleaved with a line board.
  void run_master(uint32_t master_cycles);
  void run_cycles(uint32_t cycles);

  // The SH-4s' hold register next to the window.
  uint16_t read_hold();
  void write_hold(unsigned cpu, uint16_t value);

  // Board reset: clock state, hold bits, the 93C46's lines, the JVS bus and
  // its devices, the MIE, the line board.
  void reset();

  // The state item, little-endian, pads and the unused board's range zero.
  void save_block(uint8_t* block) const;
  // False, with nothing changed, when a count or index is out of range. Ends
  // the loop-watch replays and takes the MIE's sense from the line board.
  bool load_block(const uint8_t* block);

  std::function<void(CabinetInputs&)> poll;
  uint32_t master_clock;
  uint64_t remainder = 0;  // of the master-cycle conversion
  int32_t overshoot = 0;   // MIE cycles run beyond `cycles`
  uint64_t cycles = 0;     // MIE time
  uint8_t mie_rom[rom_size];
  CabinetInputs inputs = {};
  Eeprom93c46 eeprom;
  JvsBus jvs_bus;
  std::unique_ptr<JvsImitation> imitation;
  // The I/O board run from its program (at most one), and that board as the
  // MIE's line board.
  std::unique_ptr<Io837_13551> io_13551;
  std::unique_ptr<Io837_13741> io_13741;
  IoLineBoard* line_board = nullptr;
  // The card reader on the MIE's card channel (null with VESK_CARD=none).
  std::unique_ptr<CardReader> card_reader;
  // The drive board of a driving cabinet (null when none runs) and the analog
  // channel of the wheel it reads (-1 when the game names none); the Hikaru's
  // frame loop runs the board and its poll feeds it.
  std::unique_ptr<Drive838_13366> drive_board;
  int32_t drive_analog_index = -1;
  uint32_t run_ahead = 1024;
  uint8_t status_byte = 0;  // port 1, kept by the Hikaru board
  std::function<void(uint8_t)> port_d;
  uint8_t hold_bits = 0;  // bit 0 master, bit 1 slave
  bool traced_hold = false;  // the hold status last traced (true: 0x600)
  FILE* trace_file = nullptr;  // owned
  FILE* report_file = nullptr;
  Mie mie;
};

// Builds the MIE board for a game: its ROM from the section "mie", the I/O
// board run from its program ("io_rom") on the line unless VESK_IO is
// "imitation", else the board's imitation on the JVS bus; the drive board
// ("drive_rom", VESK_DRIVE); the poll and port-D functions, the turn mode and
// the MIE trace from the environment; the card reader (VESK_CARD,
// VESK_CARD_FILE, VESK_CARD_TRACE).
std::unique_ptr<MieBoard> build_mie_board(const Game& game, uint8_t* ram, uint32_t ram_length, uint32_t master_clock,
                                          std::function<void(CabinetInputs&)> poll,
                                          std::function<void(uint8_t)> port_d);

}  // namespace vesk
