/*
 * Answers JVS commands for two I/O boards from the cabinet inputs and a few stored values.
 * JvsImitation holds what both share; a JvsImitationModel supplies the rest as constants and
 * function pointers, which JvsImitationOf calls with the object's own inputs and outputs. The
 * coin, analog and switch answers check their parameters before their room, so a bad request is
 * refused even where a good one would overflow.
 */
#include "io/jvs_imitation.h"

#include <cstring>

namespace vesk {

// Shared by both boards.

int32_t JvsImitation::coins(uint8_t* out, uint32_t room, uint8_t slots) {
  if (slots < 1 || slots > 2) return refused;
  if (room < 2u * slots) return no_room;
  // The top two bits of each counter word are the coin condition: always normal.
  for (unsigned s = 0; s < slots; ++s) {
    // coin_limit keeps a counter within 14 bits, so those two bits are 0 without a mask: 300 goes
    // out as 01 2C.
    out[2 * s] = static_cast<uint8_t>(coin_counters[s] >> 8);
    out[2 * s + 1] = static_cast<uint8_t>(coin_counters[s]);
  }
  return 2 * slots;
}

bool JvsImitation::change_coins(uint8_t slot, int32_t amount) {
  const int32_t index = coin_slot(slot);
  if (index < 0) return false;
  // Unsigned, so that a decrease below 0 is out of range too.
  const uint32_t sum = uint32_t{coin_counters[index]} + static_cast<uint32_t>(amount);
  // With a counter of 5, taking 6 gives 0xFFFFFFFF; at 0x3FFF, adding 1 gives 0x4000. Both fail
  // and leave the counter unchanged, not clamped.
  if (sum > coin_limit) return false;
  coin_counters[index] = static_cast<uint16_t>(sum);
  return true;
}

int32_t JvsImitation::analog(uint8_t* out, uint32_t room, uint8_t channels) {
  if (channels < 1 || channels > 8) return refused;
  if (room < 2u * channels) return no_room;
  // The high byte of each channel, then 0.
  for (unsigned c = 0; c < channels; ++c) {
    out[2 * c] = static_cast<uint8_t>(inputs->analog(c) >> 8);
    out[2 * c + 1] = 0x00;
  }
  return 2 * channels;
}

void JvsImitation::reset() {
  coin_counters[0] = coin_counters[1] = 0;
  memset(outputs, 0, sizeof outputs);
}

uint32_t JvsImitation::copy_features(const uint8_t (&list)[16], uint8_t* out, uint32_t room) {
  // The length is returned either way. handle offers one byte less than it has, for the closing 0,
  // and recognises from the length a list that was not written.
  if (room >= sizeof list) memcpy(out, list, sizeof list);
  return sizeof list;
}

namespace {

// 837-13551: the TLCS-90 board answers at once.

int32_t switches_13551(JvsInputs& inputs, uint8_t* out, uint32_t room, uint8_t players, uint8_t bytes_per_player) {
  if (players > 2 || bytes_per_player > 2) return JvsIoBoard::refused;
  const uint32_t n = 1u + players * bytes_per_player;
  if (room < n) return JvsIoBoard::no_room;
  uint32_t k = 0;
  out[k++] = inputs.poll_system();
  for (unsigned player = 0; player < players; ++player) {
    const uint16_t word = inputs.player_switches(player);
    if (bytes_per_player >= 1) out[k++] = static_cast<uint8_t>(word >> 8);
    if (bytes_per_player >= 2) out[k++] = static_cast<uint8_t>(word);
  }
  return static_cast<int32_t>(k);
}

bool set_outputs_13551(uint8_t (&outputs)[4], const uint8_t* bytes, uint8_t count) {
  // One byte, its two low bits dropped.
  if (count != 1) return false;
  outputs[0] = bytes[0] & 0xFC;
  return true;
}

// Zero for each command keeps handle's total at 0, which leaves out the reply delay as well.
uint32_t no_command_delay(const uint8_t*, uint32_t, uint32_t) { return 0; }

int32_t coin_slot_13551(uint8_t slot) {
  if (slot == 1) return 0;
  if (slot == 2) return 1;
  return -1;
}

// 837-13741: its MIE program takes measurable time per command.

int32_t switches_13741(JvsInputs& inputs, uint8_t* out, uint32_t room, uint8_t players, uint8_t bytes_per_player) {
  // Zero players and zero bytes must come together here: 20 00 00 is answered with the system byte
  // alone, 20 00 01 and 20 01 00 are refused.
  if (players > 2 || bytes_per_player > 2 || ((players == 0) != (bytes_per_player == 0))) return JvsIoBoard::refused;
  const uint32_t n = 1u + players * bytes_per_player;
  if (room < n) return JvsIoBoard::no_room;
  uint32_t k = 0;
  // Only Test and Tilt in the system byte, 12 switches a player.
  out[k++] = inputs.poll_system() & 0xC0;
  for (unsigned player = 0; player < players; ++player) {
    const uint16_t word = inputs.player_switches(player);
    out[k++] = static_cast<uint8_t>(word >> 8);
    if (bytes_per_player == 2) out[k++] = static_cast<uint8_t>(word) & 0xF0;
  }
  return static_cast<int32_t>(k);
}

bool set_outputs_13741(uint8_t (&outputs)[4], const uint8_t* bytes, uint8_t count) {
  if (count < 1 || count > 3) return false;
  // Output bytes beyond count keep their former value.
  memcpy(outputs, bytes, count);
  return true;
}

// Cycles for one command, chosen by its parameters and whether it was refused. `length` is what
// was consumed, so a parameter cut off by the packet's end is not read and counts as 0.
uint32_t command_delay_13741(const uint8_t* bytes, uint32_t length, uint32_t outcome) {
  // Comes before the tables because the command byte alone does not decide: F1 inside a longer
  // packet costs 483, a set address of its own 559.
  if (outcome == 2) return 483;
  const uint8_t c = length >= 2 ? bytes[1] : 0;
  const uint8_t i = length >= 3 ? bytes[2] : 0;
  const bool refused = outcome == 1;
  switch (bytes[0]) {
    case 0x10: return 1730;
    case 0x11: return 442;
    case 0x12: return 458;
    case 0x13: return 478;
    case 0x14: return 938;
    case 0x20: {
      // By players (row) and bytes per player (column).
      static constexpr uint16_t by_size[3][3] = {{716, 677, 677}, {892, 965, 1041}, {909, 1040, 1175}};
      if (c > 2) return 697;
      if (i <= 2) return by_size[c][i];
      // With 1 or 2 players, too many bytes per player take the time of none: 20 01 05 costs 892.
      return c == 0 ? 677 : by_size[c][0];
    }
    case 0x21:
      switch (c) {
        case 0: return 644;
        case 1: return 923;
        case 2: return 1159;
        default: return 662;
      }
    case 0x22: {
      static constexpr uint16_t by_channels[9] = {661, 775, 901, 1026, 1153, 1279, 1406, 1532, 1643};
      return c <= 8 ? by_channels[c] : 677;
    }
    case 0x30:
      if (c == 0) return 780;
      if (refused) return c == 1 ? 862 : 881;
      return c == 1 ? 853 : 858;
    case 0x32: {
      static constexpr uint16_t by_count[4] = {747, 809, 873, 937};
      return c <= 3 ? by_count[c] : 764;
    }
    case 0x35:
      if (c == 0) return 815;
      if (refused) return c == 1 ? 923 : 939;
      return c == 1 ? 914 : 922;
    case 0xF1: return 559;
    default: return 483;
  }
}

// A slot from 2 up counts as the second, where coin_slot_13551 takes only 2.
int32_t coin_slot_13741(uint8_t slot) {
  if (slot == 0) return -1;
  return slot == 1 ? 0 : 1;
}

}  // namespace

const JvsImitationModel io_837_13551_model = {
    "SEGA ENTERPRISES,LTD.;I/O BD JVS;837-13551 ;Ver1.00;98/10",
    0x11, 0x20, 0x10,
    // 2 players of 13 switches, 2 coin slots, 8 analog channels, 6 outputs.
    {0x01, 0x02, 0x0D, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x12, 0x06, 0x00, 0x00},
    true, false,
    0, 0,
    0, 0, 0,
    switches_13551, set_outputs_13551, no_command_delay, coin_slot_13551,
};

// Fields are set by position. The pair false, true makes a refused 0x32 skip only 2 bytes and
// broadcasts be answered, the reverse of the 837-13551.
const JvsImitationModel io_837_13741_model = {
    "SEGA ENTERPRISES,LTD.;837-13741  I/O CONTROL BD2;Ver0.15;99/06",
    0x11, 0x20, 0x10,
    // 2 players of 12 switches, 2 coin slots, 8 analog channels, 22 outputs.
    {0x01, 0x02, 0x0C, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x12, 0x16, 0x00, 0x00},
    false, true,
    26, 1123,
    34, 26, 1061,
    switches_13741, set_outputs_13741, command_delay_13741, coin_slot_13741,
};

// The board keeps `inputs` as a bare pointer, so the inputs must outlive it.
std::unique_ptr<JvsImitation> make_jvs_imitation(std::string_view board_name, JvsInputs* inputs) {
  if (board_name == "837-13741") return std::make_unique<Io837_13741Imitation>(inputs);
  return std::make_unique<Io837_13551Imitation>(inputs);
}

}  // namespace vesk
