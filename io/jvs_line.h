// The JVS line between the main MIE and an I/O board that runs from its own
// program: each side runs on its own clock, so bytes and sense changes cross
// it as timed events in small queues, one towards the board and one towards
// the MIE. Both boards (837-13551 and 837-13741) keep one of these.
#pragma once

#include <cstdint>

#include "io/mie_line.h"

namespace vesk {

class JvsInputs;
class Mie;

// Line time: units of 1/9,216,000,000 s.
constexpr uint64_t line_units_per_second = 9216000000ull;
// The TMP90PH44 at 7.3728 MHz.
constexpr uint64_t tmp90ph44_state_units = 1250;
// From the moment a byte starts to leave a transmitter to the moment it is
// in the other side's receiver.
constexpr uint64_t latency_837_13551 = 680000;
constexpr uint64_t latency_837_13741 = 800000;

struct LineEvent {
  uint64_t time;    // line time at which it takes effect
  uint8_t sense;    // 1: a change of the sense signal; 0: a data byte
  uint8_t value;    // the byte, or the new sense level (0 or 1)
  uint8_t pad[6];
};
static_assert(sizeof(LineEvent) == 16);

// Both queues of one board and the MIE's time at the start of its run.
class LineQueues {
 public:
  static constexpr uint32_t capacity = 16;
  static constexpr uint64_t none = ~0ull;
  // Both queues and their counts in a state.
  static constexpr uint32_t block_size = 520;

  // `board` names the board in the fatal messages ("837-13741").
  LineQueues(const char* board, uint64_t latency) : board(board), latency(latency) {}

  void clear();

  // MieLine::receive of the board: a byte the MIE started to send `time`
  // units into its current run, due at the board `latency` later. `board_now`
  // is the board's line time: a byte due before it means the board ran too
  // far ahead, which the frame loop never lets happen.
  void from_mie_byte(uint8_t value, uint64_t time, uint64_t board_now);
  bool from_mie_due(uint64_t now) const { return from_count != 0 && from_mie[0].time <= now; }
  uint64_t first_from_mie() const { return from_count != 0 ? from_mie[0].time : none; }
  uint8_t take_from_mie();

  // An event for the MIE; it goes after every queued event not later than it.
  void to_mie_event(uint64_t time, bool sense, uint8_t value);
  uint64_t next_byte_time() const { return to_count != 0 ? to_mie[0].time : none; }
  // Every event due by `time`, in order: sense into the MIE's sense, bytes into
  // its receive ring (dropped when that is full).
  void deliver(Mie& mie, uint64_t time);

  // The queues in a state (block_size bytes); a load refuses a count above
  // the capacity (false, nothing changed). `mie_time` is not kept.
  void save_block(uint8_t* block) const;
  bool load_block(const uint8_t* block);
  static bool block_valid(const uint8_t* block);

  const char* board;
  uint64_t latency;
  LineEvent from_mie[capacity] = {};
  LineEvent to_mie[capacity] = {};
  uint32_t from_count = 0;
  uint32_t to_count = 0;
  uint64_t mie_time = 0;  // the MIE's line time at the start of its current run
};

// A coin slot's switch as an I/O board sees it: each coin is a low pulse
// followed by a high gap of the same length, one coin after the other.
struct CoinPulse {
  enum State : uint8_t { Idle = 0, Pulse = 1, Gap = 2 };
  uint8_t state = Idle;
  uint64_t end = 0;      // the state's end, in the board's own clock
  uint32_t pending = 0;  // coins not yet pulsed

  // Moves on to `now` by at most one change, so that the program sees every
  // pulse and every gap; true while the switch is low.
  bool step(uint64_t now, uint64_t length);
  void clear() { *this = CoinPulse(); }
};

// What a JVS I/O board's program finds on its ports when it latches the
// cabinet: the system byte, both players' switch words and whether each
// coin switch is low, the coin pulses moved on to `now`.
struct CabinetLatch {
  uint8_t system;
  uint16_t players[2];
  bool coins[2];
};
CabinetLatch latch_cabinet(JvsInputs& inputs, CoinPulse (&coins)[2], uint64_t now, uint64_t coin_length);

}  // namespace vesk
