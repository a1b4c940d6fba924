// The cabinet's JVS I/O board imitated at frame level, for sets without its
// program (or when asked to): the 837-13551 of most Hikaru games and the
// 837-13741 (a MIE-type board) of the driving games. Both answer the JVS
// commands from the cabinet inputs, keep two coin counters and the general
// purpose output bytes; the 837-13741 also takes the time its MIE would.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "io/jvs.h"

namespace vesk {

// What the two imitations share.
class JvsImitation : public JvsIoBoard {
 public:
  static constexpr uint16_t coin_limit = 0x3FFF;

  explicit JvsImitation(JvsInputs* inputs) : inputs(inputs) {}

  // A coin from the cabinet into slot 0 or 1; a counter at the limit stays.
  void add_coin(unsigned slot) {
    if (slot < 2 && coin_counters[slot] < coin_limit) ++coin_counters[slot];
  }

  int32_t coins(uint8_t* out, uint32_t room, uint8_t slots) override;
  bool change_coins(uint8_t slot, int32_t amount) override;
  int32_t analog(uint8_t* out, uint32_t room, uint8_t channels) override;
  void reset() override;

  JvsInputs* inputs;               // not owned
  uint16_t coin_counters[2] = {};  // slot 1, slot 2
  // As last set by command 0x32, byte 0 first. Output k (from 1) is bit
  // 0x80 >> ((k - 1) mod 8) of byte (k - 1) / 8.
  uint8_t outputs[4] = {};
};

class Io837_13551Imitation final : public JvsImitation {
 public:
  using JvsImitation::JvsImitation;

  uint32_t bad_frame_delay(uint32_t data_length) override;
  const char* identification() override;
  uint8_t command_revision() override;
  uint8_t jvs_revision() override;
  uint8_t communication_version() override;
  uint32_t features(uint8_t* out, uint32_t room) override;
  int32_t switches(uint8_t* out, uint32_t room, uint8_t players, uint8_t bytes_per_player) override;
  bool set_outputs(const uint8_t* bytes, uint8_t count) override;
  bool skip_whole_refused_output() override;
  bool answers_broadcast() override;
  uint32_t reply_delay(uint32_t request_length, uint32_t reply_length) override;
  uint32_t command_delay(const uint8_t* bytes, uint32_t length, uint32_t outcome) override;
  int32_t coin_slot(uint8_t slot) override;
};

class Io837_13741Imitation final : public JvsImitation {
 public:
  using JvsImitation::JvsImitation;

  uint32_t bad_frame_delay(uint32_t data_length) override;
  const char* identification() override;
  uint8_t command_revision() override;
  uint8_t jvs_revision() override;
  uint8_t communication_version() override;
  uint32_t features(uint8_t* out, uint32_t room) override;
  int32_t switches(uint8_t* out, uint32_t room, uint8_t players, uint8_t bytes_per_player) override;
  bool set_outputs(const uint8_t* bytes, uint8_t count) override;
  bool skip_whole_refused_output() override;
  bool answers_broadcast() override;
  uint32_t reply_delay(uint32_t request_length, uint32_t reply_length) override;
  uint32_t command_delay(const uint8_t* bytes, uint32_t length, uint32_t outcome) override;
  int32_t coin_slot(uint8_t slot) override;
};

// The imitation of the game's I/O board: the 837-13741's for "837-13741",
// the 837-13551's for any other name. Unaddressed, counters and outputs 0.
std::unique_ptr<JvsImitation> make_jvs_imitation(std::string_view board_name, JvsInputs* inputs);

}  // namespace vesk
