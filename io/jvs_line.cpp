/*
 * Carries timed events between the MIE and a board that runs on its own clock, and shapes coins
 * into switch pulses. Both queues stay sorted by time with the earliest event at index 0, so
 * readers look only at the front.
 */
#include "io/jvs_line.h"

#include <cstring>

#include "common/services.h"
#include "io/jvs.h"
#include "io/mie.h"

namespace vesk {

void LineQueues::clear() {
  memset(from_mie, 0, sizeof from_mie);
  memset(to_mie, 0, sizeof to_mie);
  from_count = to_count = 0;
  mie_time = 0;
}

void LineQueues::from_mie_byte(uint8_t value, uint64_t time, uint64_t board_now) {
  const uint64_t due = time + mie_time + latency;
  // A byte due exactly at board_now is still in time.
  if (due < board_now) fatal("%s: a byte of the MIE due where the chip has been: the chip too far ahead", board);
  if (from_count == capacity) fatal("%s: more bytes from the MIE than the line holds", board);
  // The MIE sends in order, so the times only grow.
  LineEvent& e = from_mie[from_count++];
  e = LineEvent{};
  e.time = due;
  e.value = value;
}

// The queue must not be empty, or from_count would wrap; from_mie_due tells.
uint8_t LineQueues::take_from_mie() {
  const uint8_t v = from_mie[0].value;
  --from_count;
  memmove(from_mie, from_mie + 1, from_count * sizeof(LineEvent));
  from_mie[from_count] = LineEvent{};
  return v;
}

void LineQueues::to_mie_event(uint64_t time, bool sense, uint8_t value) {
  if (to_count == capacity) fatal("%s: more for the MIE than the line holds", board);
  // Equal times keep their order of arrival: among 10, 20, 20 a new 20 goes last and a new 15 to
  // index 1.
  uint32_t at = to_count;
  while (at > 0 && to_mie[at - 1].time > time) --at;
  memmove(to_mie + at + 1, to_mie + at, (to_count - at) * sizeof(LineEvent));
  LineEvent& e = to_mie[at];
  e = LineEvent{};
  e.time = time;
  e.sense = sense ? 1 : 0;
  e.value = value;
  ++to_count;
}

void LineQueues::deliver(Mie& mie, uint64_t time) {
  uint32_t n = 0;
  while (n < to_count && to_mie[n].time <= time) {
    const LineEvent& e = to_mie[n++];
    if (e.sense)
      mie.sense = e.value != 0;
    else
      mie.receive_byte(e.value);
  }
  if (n == 0) return;
  to_count -= n;
  memmove(to_mie, to_mie + n, to_count * sizeof(LineEvent));
  memset(to_mie + to_count, 0, n * sizeof(LineEvent));
}

bool CoinPulse::step(uint64_t now, uint64_t length) {
  switch (state) {
    case Idle:
      if (pending != 0) {
        --pending;
        state = Pulse;
        end = now + length;
      }
      break;
    case Pulse:
      if (now >= end) {
        state = Gap;
        // Counted from the planned end, not from now, so a late call does not shift what follows:
        // a pulse of 50 begun at 100 and found over at 170 gives a gap until 200.
        end += length;
      }
      break;
    default:
      if (now >= end) {
        // The gap over, the next coin's pulse follows straight on.
        if (pending != 0) {
          --pending;
          state = Pulse;
          end += length;
        } else {
          state = Idle;
        }
      }
      break;
  }
  return state == Pulse;
}

CabinetLatch latch_cabinet(JvsInputs& inputs, CoinPulse (&coins)[2], uint64_t now, uint64_t coin_length) {
  CabinetLatch latch;
  // The poll comes before the switch words are read.
  latch.system = inputs.poll_system();
  latch.players[0] = inputs.player_switches(0);
  latch.players[1] = inputs.player_switches(1);
  latch.coins[0] = coins[0].step(now, coin_length);
  latch.coins[1] = coins[1].step(now, coin_length);
  return latch;
}

}  // namespace vesk
