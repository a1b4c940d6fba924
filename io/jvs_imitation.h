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

  // The function list into out when it has room; its length.
  static uint32_t copy_features(const uint8_t (&list)[16], uint8_t* out, uint32_t room);

  JvsInputs* inputs;               // not owned
  uint16_t coin_counters[2] = {};  // slot 1, slot 2
  // As last set by command 0x32, byte 0 first. Output k (from 1) is bit
  // 0x80 >> ((k - 1) mod 8) of byte (k - 1) / 8.
  uint8_t outputs[4] = {};
};

// What sets one imitated board apart from the other: its answers to the
// identifying commands, its function list, how it takes switches and outputs,
// and the time its program takes (MIE cycles from the frame's end to the
// reply; 0 for a board that answers at once).
struct JvsImitationModel {
  const char* identification;
  uint8_t command_revision, jvs_revision, communication_version;
  uint8_t features[16];
  bool skip_whole_refused_output;
  bool answers_broadcast;
  // bad_frame_delay = per_byte × data length + base.
  uint32_t bad_frame_per_byte, bad_frame_base;
  // reply_delay = per_reply_byte × reply length + per_request_byte × request length + base.
  uint32_t reply_per_reply_byte, reply_per_request_byte, reply_base;
  int32_t (*switches)(JvsInputs& inputs, uint8_t* out, uint32_t room, uint8_t players, uint8_t bytes_per_player);
  bool (*set_outputs)(uint8_t (&outputs)[4], const uint8_t* bytes, uint8_t count);
  uint32_t (*command_delay)(const uint8_t* bytes, uint32_t length, uint32_t outcome);
  int32_t (*coin_slot)(uint8_t slot);
};

extern const JvsImitationModel io_837_13551_model;
extern const JvsImitationModel io_837_13741_model;

// One imitated board: the shared answers and its model's.
template <const JvsImitationModel& model>
class JvsImitationOf final : public JvsImitation {
 public:
  using JvsImitation::JvsImitation;

  uint32_t bad_frame_delay(uint32_t data_length) override {
    return model.bad_frame_per_byte * data_length + model.bad_frame_base;
  }
  const char* identification() override { return model.identification; }
  uint8_t command_revision() override { return model.command_revision; }
  uint8_t jvs_revision() override { return model.jvs_revision; }
  uint8_t communication_version() override { return model.communication_version; }
  uint32_t features(uint8_t* out, uint32_t room) override { return copy_features(model.features, out, room); }
  int32_t switches(uint8_t* out, uint32_t room, uint8_t players, uint8_t bytes_per_player) override {
    return model.switches(*inputs, out, room, players, bytes_per_player);
  }
  bool set_outputs(const uint8_t* bytes, uint8_t count) override { return model.set_outputs(outputs, bytes, count); }
  bool skip_whole_refused_output() override { return model.skip_whole_refused_output; }
  bool answers_broadcast() override { return model.answers_broadcast; }
  uint32_t reply_delay(uint32_t request_length, uint32_t reply_length) override {
    return model.reply_per_reply_byte * reply_length + model.reply_per_request_byte * request_length +
           model.reply_base;
  }
  uint32_t command_delay(const uint8_t* bytes, uint32_t length, uint32_t outcome) override {
    return model.command_delay(bytes, length, outcome);
  }
  int32_t coin_slot(uint8_t slot) override { return model.coin_slot(slot); }
};

using Io837_13551Imitation = JvsImitationOf<io_837_13551_model>;
using Io837_13741Imitation = JvsImitationOf<io_837_13741_model>;

// The imitation of the game's I/O board: the 837-13741's for "837-13741",
// the 837-13551's for any other name. Unaddressed, counters and outputs 0.
std::unique_ptr<JvsImitation> make_jvs_imitation(std::string_view board_name, JvsInputs* inputs);

}  // namespace vesk
