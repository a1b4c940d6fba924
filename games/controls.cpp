// Controls, switches, outputs and cabinet variants of a game entry.
#include <cstdio>
#include <set>
#include <string>

#include "games/game_list.h"
#include "games/game_parsers.h"

namespace vesk {

// The index in this table is the role number stored in a control. The four role constants below
// split it by position: switches take 0 to 24, analog controls 25 to 33 and the gear lever 34.
// Inserting or moving a name means changing those constants as well.
const char* const control_role_names[kControlRoles] = {
    "start",       "service",     "up",          "down",          "left",         "right",       "button1",
    "button2",     "button3",     "button4",     "button5",       "button6",      "button7",     "button8",
    "stick_up",    "stick_down",  "stick_left",  "stick_right",   "stick2_up",    "stick2_down", "stick2_left",
    "stick2_right", "gear_up",    "gear_down",   "gun_offscreen", "steer",        "accel",       "brake",
    "stick_x",     "stick_y",     "stick2_x",    "stick2_y",      "gun_x",        "gun_y",       "gear",
    "coin1",       "coin2",       "test",        "board_test",    "board_service"};

namespace {

// The last role a switch may take, "gun_offscreen". parse_control tests only this upper bound,
// since switch roles start at 0.
constexpr uint8_t kLastSwitchRole = 24;
// Analog roles run from "steer" at 25 to "gun_y" at 33, both included.
constexpr uint8_t kFirstAnalogRole = 25;
constexpr uint8_t kLastAnalogRole = 33;
// The one role for a control with positions. The names after it, from "coin1" at 35, are found by
// role_index but fit no kind of control, so parse_control refuses them.
constexpr uint8_t kGearRole = 34;

// Panel names in switch-word order: index i is mask 0x8000 >> i.
constexpr std::string_view kPanelNames[16] = {"START", "SERVICE", "UP",    "DOWN",  "LEFT",  "RIGHT",
                                              "PUSH1", "PUSH2",   "PUSH3", "PUSH4", "PUSH5", "PUSH6",
                                              "PUSH7", "PUSH8",   "PUSH9", "PUSH10"};

// The index is cast straight to Control::Low, so the order here has to match that enum.
constexpr std::string_view kLowNames[6] = {"left", "right", "up", "down", "released", "pressed"};
// Cast to Output::Role in the same way, so a new role goes at the same place in both.
constexpr std::string_view kOutputRoles[5] = {"lamp", "lock", "rumble", "mute", "counter"};

// Ids of the system inputs the frontend binds, which no control may take.
constexpr const char* kReservedIds[] = {"1p_service", "2p_service", "coin1",        "coin2",
                                        "test",       "board_test", "board_service"};

bool is_nonempty_string(const json_t* value) { return json_is_string(value) && json_string_length(value) > 0; }

// Accepts lower-case letters, digits and underscores, as in "1p_start"; a capital, a space or an
// empty text is refused.
bool is_id(const json_t* value) {
  if (!is_nonempty_string(value)) return false;
  for (char c : json_text(value))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Gives the position of an exact, case-sensitive match. Callers cast it to an enum, so a missing
// or unknown value must come back as no value rather than as 0.
template <std::size_t N>
std::optional<uint32_t> index_of(const json_t* value, const std::string_view (&names)[N]) {
  if (!json_is_string(value)) return std::nullopt;
  for (std::size_t i = 0; i < N; i++)
    if (json_text(value) == names[i]) return static_cast<uint32_t>(i);
  return std::nullopt;
}

// Role 0, "start", is a valid result: test the optional itself, not the number in it.
std::optional<uint8_t> role_index(const json_t* value) {
  if (!json_is_string(value)) return std::nullopt;
  for (std::size_t i = 0; i < kControlRoles; i++)
    if (json_text(value) == control_role_names[i]) return static_cast<uint8_t>(i);
  return std::nullopt;
}

// "B.b": switch byte 0-3, bit 0-7.
std::optional<PortBit> parse_port(const json_t* value) {
  const std::string_view text = json_text(value);
  if (!json_is_string(value) || text.size() != 3 || text[0] < '0' || text[0] > '3' || text[1] != '.' ||
      text[2] < '0' || text[2] > '7')
    return std::nullopt;
  return PortBit{static_cast<uint8_t>(text[0] - '0'), static_cast<uint8_t>(text[2] - '0')};
}

// "player" absent (0), or 1 or 2 (0 or 1).
std::optional<uint8_t> parse_player(const json_t* object) {
  const json_t* value = json_object_get(object, "player");
  if (!value) return 0;
  if (!json_is_integer(value) || (json_integer_value(value) != 1 && json_integer_value(value) != 2))
    return std::nullopt;
  return static_cast<uint8_t>(json_integer_value(value) - 1);
}

// Appends to words and stops at the first element that is empty or not a string, leaving the
// earlier ones in place. An empty list would pass here, so parse_control refuses it beforehand.
bool read_words(const json_t* list, std::vector<std::string>& words) {
  size_t index;
  const json_t* word;
  json_array_foreach(list, index, word) {
    if (!is_nonempty_string(word)) return false;
    words.emplace_back(json_text(word));
  }
  return true;
}

// Returns -1 for anything that is not a hex digit, which hex_to_bytes tests before it combines two
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The game's mach decides which of the two sets of rules check_board applies.
bool is_gaelco(const Game& game) { return game.mach == "atvtrack" || game.mach == "smashdrv"; }

}  // namespace

// The view points into the JSON value, so it is valid only as long as that value lives and is
// unchanged. Null and other types give an empty view, which lets callers read first and test the
// type afterwards.
std::string_view json_text(const json_t* value) {
  if (!json_is_string(value)) return {};
  return std::string_view(json_string_value(value), json_string_length(value));
}

// "1P PUSH1" gives player 0 and, as PUSH1 is index 6, mask 0x8000 >> 6 = 0x0200. The rest of the
// text must match a panel name exactly, so lower case or a second space is refused.
std::optional<SwitchRef> parse_switch_name(const json_t* value) {
  const std::string_view text = json_text(value);
  // The length is tested before the characters, so the three prefix characters and at least one of
  // the name exist when they are read.
  if (!json_is_string(value) || text.size() < 4 || (text[0] != '1' && text[0] != '2') || text[1] != 'P' ||
      text[2] != ' ')
    return std::nullopt;
  for (std::size_t i = 0; i < 16; i++)
    if (text.substr(3) == kPanelNames[i])
      return SwitchRef{static_cast<uint8_t>(text[0] - '1'), static_cast<uint16_t>(0x8000u >> i)};
  return std::nullopt;
}

// An odd length or a bad digit refuses the whole text. An empty text gives an empty vector, not a
// failure, so callers that need a fixed size compare it themselves.
std::optional<std::vector<uint8_t>> hex_to_bytes(const char* text, std::size_t length) {
  if (!text || length % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes(length / 2);
  for (std::size_t i = 0; i < bytes.size(); i++) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "1F" gives 1 << 4 | 15 = 31.
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

// n is the exact number of bytes, so leading zeros are required: with n = 2, "0012" gives 18 and
// "12" is refused. The first byte is the most significant. The result holds 32 bits, so n must not
// exceed 4.
std::optional<uint32_t> hex_number(const json_t* value, std::size_t n) {
  if (!json_is_string(value)) return std::nullopt;
  const auto bytes = hex_to_bytes(json_string_value(value), json_string_length(value));
  if (!bytes || bytes->size() != n) return std::nullopt;
  uint32_t number = 0;
  for (uint8_t byte : *bytes) number = number << 8 | byte;
  return number;
}

// Turns one JSON object into a control or refuses it whole. It first settles the kind, then checks
// which optional keys that kind allows, and reads the kind's own value last. It prints nothing;
// parse_cabinet, which also uses it for changed controls, reports the failure itself.
std::optional<Control> parse_control(const json_t* object) {
  const json_t* name = json_object_get(object, "name");
  const json_t* id = json_object_get(object, "id");
  if (!is_nonempty_string(name) || !is_id(id)) return std::nullopt;

  const json_t* switch_value = json_object_get(object, "switch");
  const json_t* analog = json_object_get(object, "analog");
  const json_t* positions = json_object_get(object, "positions");
  // Each test adds 0 or 1, so the sum is 1 only when exactly one of the keys is present. Even a
  // JSON null counts as present.
  if ((switch_value != nullptr) + (analog != nullptr) + (positions != nullptr) != 1) return std::nullopt;
  const Control::Kind kind =
      switch_value ? Control::Kind::Switch : analog ? Control::Kind::Analog : Control::Kind::Positions;

  // Only the name is looked up here; whether the role suits the kind is tested in the switch
  // below.
  const auto role = role_index(json_object_get(object, "role"));
  if (!role) return std::nullopt;
  // An absent player gives an optional that holds 0, so this test fails only on a bad value.
  const auto player = parse_player(object);
  if (!player) return std::nullopt;

  const json_t* keys = json_object_get(object, "keys");
  const json_t* pad = json_object_get(object, "pad");
  const json_t* wheel = json_object_get(object, "wheel");
  const json_t* port = json_object_get(object, "port");
  const bool is_switch = kind == Control::Kind::Switch;
  // Keys, pad, wheel and port belong to switches alone. A list that is present must hold
  // something; to bind nothing, the key is left out.
  if (keys && (!is_switch || !json_is_array(keys) || json_array_size(keys) == 0)) return std::nullopt;
  if (pad && (!is_switch || !json_is_array(pad) || json_array_size(pad) == 0)) return std::nullopt;
  if (wheel && (!is_switch || !json_is_string(wheel))) return std::nullopt;
  if (port && !is_switch) return std::nullopt;

  const json_t* ball = json_object_get(object, "ball");
  const json_t* span = json_object_get(object, "span");
  const json_t* invertible = json_object_get(object, "invertible");
  const bool is_analog = kind == Control::Kind::Analog;
  // An analog control has a ball direction, a span or neither, never both; check_board later
  // demands one of them on some boards.
  if ((ball || span) && !is_analog) return std::nullopt;
  if (ball && span) return std::nullopt;
  if (invertible && (!is_analog || !json_is_boolean(invertible))) return std::nullopt;

  Control control;
  if (port) {
    control.port = parse_port(port);
    if (!control.port) return std::nullopt;
  }
  // The two bytes keep their order, and nothing here requires the first to be the smaller.
  if (span) {
    if (!json_is_array(span) || json_array_size(span) != 2) return std::nullopt;
    const json_t* first = json_array_get(span, 0);
    const json_t* second = json_array_get(span, 1);
    if (!json_is_byte(first) || !json_is_byte(second)) return std::nullopt;
    control.span = Control::Span{static_cast<uint8_t>(json_integer_value(first)),
                                 static_cast<uint8_t>(json_integer_value(second))};
  }
  if (ball) {
    if (json_text(ball) == "side" && json_is_string(ball))
      control.ball = Control::Ball::Side;
    else if (json_text(ball) == "forward" && json_is_string(ball))
      control.ball = Control::Ball::Forward;
    else
      return std::nullopt;
  }
  if (keys && !read_words(keys, control.keys)) return std::nullopt;
  if (pad && !read_words(pad, control.pad)) return std::nullopt;

  switch (kind) {
    case Control::Kind::Switch: {
      const auto switch_ref = parse_switch_name(switch_value);
      // The role is compared as a number, so "steer", 25, is refused for a switch.
      if (!switch_ref || *role > kLastSwitchRole) return std::nullopt;
      control.switch_ref = *switch_ref;
      break;
    }
    case Control::Kind::Analog: {
      // "low" is required for every analog control: it decides which extra ids check_control_ids
      // claims and what check_board accepts for a ball.
      const auto low = index_of(json_object_get(object, "low"), kLowNames);
      if (!low || !json_is_integer(analog) || json_integer_value(analog) < 0 || json_integer_value(analog) > 7 ||
          *role < kFirstAnalogRole || *role > kLastAnalogRole)
        return std::nullopt;
      control.low = static_cast<Control::Low>(*low);
      // A pedal or trigger has one direction: it cannot be turned around.
      if (json_is_true(invertible) && (control.low == Control::Low::Released || control.low == Control::Low::Pressed))
        return std::nullopt;
      control.channel = static_cast<uint8_t>(json_integer_value(analog));
      break;
    }
    case Control::Kind::Positions: {
      // At least one position is needed, and the gear lever is the only role that has them.
      if (!json_is_array(positions) || json_array_size(positions) == 0 || *role != kGearRole) return std::nullopt;
      size_t index;
      const json_t* position;
      json_array_foreach(positions, index, position) {
        const json_t* position_name = json_object_get(position, "name");
        const json_t* switches = json_object_get(position, "switches");
        // The switches key must be a list but may be empty, which gives a position that holds no
        // switch.
        if (!is_nonempty_string(position_name) || !json_is_array(switches)) return std::nullopt;
        Control::Position place;
        place.name = json_text(position_name);
        // The inner loop needs its own counter, because the macro advances the variable it is
        // given and index still drives the outer loop.
        size_t n;
        const json_t* switch_name;
        json_array_foreach(switches, n, switch_name) {
          const auto switch_ref = parse_switch_name(switch_name);
          if (!switch_ref) return std::nullopt;
          place.switches.push_back(*switch_ref);
        }
        control.positions.push_back(std::move(place));
      }
      break;
    }
  }

  control.name = json_text(name);
  control.id = json_text(id);
  control.kind = kind;
  control.role = *role;
  control.player = *player;
  // A missing wheel or invertible is null here, which gives an empty text and false.
  control.wheel = json_text(wheel);
  control.invertible = json_is_true(invertible);
  return control;
}

// The output number is kept as written, 1 to 32, whereas the player is stored from 0. As in
// parse_control, the caller prints the error.
std::optional<Output> parse_output(const json_t* object) {
  const json_t* name = json_object_get(object, "name");
  const json_t* id = json_object_get(object, "id");
  const json_t* number = json_object_get(object, "output");
  const json_t* role = json_object_get(object, "role");
  if (!is_nonempty_string(name) || !is_id(id) || !json_is_integer(number) || json_integer_value(number) < 1 ||
      json_integer_value(number) > 32 || !role)
    return std::nullopt;
  const auto player = parse_player(object);
  if (!player) return std::nullopt;
  const auto role_number = index_of(role, kOutputRoles);
  if (!role_number) return std::nullopt;
  Output output;
  output.name = json_text(name);
  output.id = json_text(id);
  output.output = static_cast<uint32_t>(json_integer_value(number));
  output.role = static_cast<Output::Role>(*role_number);
  output.player = *player;
  return output;
}

// Port texts are accepted only when the caller passes a list for them; with null, as parse_cabinet
// does, "0.3" is refused as a bad switch name. A missing value means nothing is grounded. On
// failure the lists may already hold earlier elements.
bool parse_grounded(const json_t* value, std::vector<SwitchRef>& switches, std::vector<PortBit>* ports) {
  if (!value) return true;
  if (!json_is_array(value)) return false;
  size_t index;
  const json_t* element;
  json_array_foreach(value, index, element) {
    // A port text is never a switch name, so the order of the two tests is free.
    if (ports) {
      if (const auto port = parse_port(element)) {
        ports->push_back(*port);
        continue;
      }
    }
    const auto switch_ref = parse_switch_name(element);
    if (!switch_ref) return false;
    switches.push_back(*switch_ref);
  }
  return true;
}

// Run this once the game's controls and outputs are complete. All ids go into one set that starts
// with the reserved ones, so a control clashes with an output or a system input just as it does
// with another control.
bool check_control_ids(const Game& game) {
  std::set<std::string> used(std::begin(kReservedIds), std::end(kReservedIds));
  // insert reports in second whether the id was new, so one call both tests and records it.
  auto claim = [&](const std::string& id) {
    if (used.insert(id).second) return true;
    std::fprintf(stderr, "ERROR: game '%s': the id '%s' is used twice\n", game.name.c_str(), id.c_str());
    return false;
  };
  for (const Control& control : game.controls) {
    bool ok = true;
    if (control.kind == Control::Kind::Positions) {
      // A gear lever is bound as two switches: shift down and shift up.
      ok = claim(control.id + "_down") && claim(control.id + "_up");
    } else {
      // An analog control claims its own id and, for a two-way axis, one id per direction: "steer"
      // with low "left" takes "steer", "steer_left" and "steer_right", so a switch called
      // "steer_left" is then refused. Released and pressed have one direction and add nothing.
      ok = claim(control.id);
      if (ok && control.kind == Control::Kind::Analog) {
        if (control.low == Control::Low::Left || control.low == Control::Low::Right)
          ok = claim(control.id + "_left") && claim(control.id + "_right");
        else if (control.low == Control::Low::Up || control.low == Control::Low::Down)
          ok = claim(control.id + "_up") && claim(control.id + "_down");
      }
    }
    if (!ok) return false;
  }
  for (const Output& output : game.outputs)
    if (!claim(output.id)) return false;
  return true;
}

namespace {

// One element of "cabinets", number counted from 1; prints its refusal.
bool parse_cabinet(const json_t* entry, const json_t* element, std::size_t number, Game& game) {
  // This borrows the game's name for the messages, so the name must not change while the cabinet
  // is parsed.
  const char* set = game.name.c_str();
  Cabinet cabinet;
  const json_t* id = json_object_get(element, "id");
  const json_t* name = json_object_get(element, "name");
  const json_t* changes = json_object_get(element, "controls");
  // parse_grounded fills cabinet.grounded as part of the test. A bad list leaves it half filled,
  // but the cabinet is then dropped.
  bool valid = is_id(id) && json_text(id) != "standard" && is_nonempty_string(name) &&
               (!changes || json_is_object(changes)) &&
               parse_grounded(json_object_get(element, "grounded"), cabinet.grounded, nullptr);
  // Compares with the cabinets added so far, so of two equal ids the later one is refused.
  // "standard" is refused above because parse_sound_part accepts it without a listed cabinet.
  for (std::size_t i = 0; valid && i < game.cabinets.size(); i++)
    if (game.cabinets[i].id == json_text(id)) valid = false;
  if (!valid) {
    std::fprintf(stderr, "ERROR: game '%s': cabinet %zu is not valid\n", set, number);
    return false;
  }
  cabinet.id = json_text(id);
  cabinet.name = json_text(name);
  const char* cabinet_id = cabinet.id.c_str();

  // Every control of the game, each a deep copy with this cabinet's change
  // laid over it, so that values the clone shares with its parent stay as
  // they are.
  std::size_t changes_used = 0;
  // The list is read again from the JSON, so game.controls must already be filled from this same
  // list in the same order.
  const json_t* controls = json_object_get(entry, "controls");
  size_t index;
  const json_t* element_control;
  json_array_foreach(controls, index, element_control) {
    const std::size_t k = index + 1;
    JsonDocument copy(json_deep_copy(element_control));
    bool ok = copy != nullptr;
    const json_t* copy_id = json_object_get(copy.get(), "id");
    if (ok && json_is_string(copy_id) && changes) {
      const std::string key(json_text(copy_id));
      // The update replaces or adds top-level keys and removes none. Changing "keys" replaces the
      // whole list, and giving an "analog" to a control with a "switch" leaves both, which
      // parse_control refuses.
      if (json_t* change = json_object_get(changes, key.c_str())) {
        changes_used++;
        ok = json_is_object(change) && json_object_update(copy.get(), change) == 0;
      }
    }
    std::optional<Control> control;
    if (ok) control = parse_control(copy.get());
    // The index is tested before it is used on game.controls. The id must stay the same, so a
    // change cannot rename a control and each one lines up with the game's own at the same index.
    if (!control || index >= game.controls.size() || control->id != game.controls[index].id) {
      std::fprintf(stderr, "ERROR: game '%s': cabinet '%s': control %zu is not valid\n", set, cabinet_id, k);
      return false;
    }
    cabinet.controls.push_back(std::move(*control));
  }
  // Catches a change whose id matches no control: with changes for "steer" and "gas" but only
  // "steer" in the list, 1 is not 2.
  if (changes && changes_used != json_object_size(changes)) {
    std::fprintf(stderr, "ERROR: game '%s': cabinet '%s': a control it changes is not in the list\n", set, cabinet_id);
    return false;
  }

  if (const json_t* grounded_analog = json_object_get(element, "grounded_analog")) {
    if (!json_is_array(grounded_analog)) {
      std::fprintf(stderr, "ERROR: game '%s': cabinet '%s': \"grounded_analog\" is not a list\n", set, cabinet_id);
      return false;
    }
    const json_t* channel;
    json_array_foreach(grounded_analog, index, channel) {
      // Narrower than a control's own "analog", which may go up to 7.
      if (!json_is_integer(channel) || json_integer_value(channel) < 0 || json_integer_value(channel) > 3) {
        std::fprintf(stderr, "ERROR: game '%s': cabinet '%s': \"grounded_analog\" is not channels 0-3\n", set,
                     cabinet_id);
        return false;
      }
      cabinet.grounded_analog.push_back(static_cast<uint32_t>(json_integer_value(channel)));
    }
  }

  // "byte" is four hex digits, so it reaches 0xFFFF at most. All three keys are required; if the
  // setting is not an object, the lookups give null and it is refused.
  if (const json_t* setting = json_object_get(element, "nand_setting")) {
    const auto byte = hex_number(json_object_get(setting, "byte"), 2);
    const json_t* value = json_object_get(setting, "value");
    const json_t* standard = json_object_get(setting, "standard");
    if (!byte || !json_is_byte(value) || !json_is_byte(standard)) {
      std::fprintf(stderr,
                   "ERROR: game '%s': cabinet '%s': \"nand_setting\" is not a byte, its value and the standard one\n",
                   set, cabinet_id);
      return false;
    }
    cabinet.nand_setting = Cabinet::NandSetting{*byte, static_cast<uint8_t>(json_integer_value(value)),
                                                static_cast<uint8_t>(json_integer_value(standard))};
  }

  // flag is a local so that a key that is absent leaves the cabinet's field untouched instead of
  // setting it to false. The first letter picks the field, so a third key would need that choice
  // extended.
  for (const char* key : {"motion_platform", "seated"}) {
    bool flag = false;
    if (!json_bool(element, key, game.name, flag)) return false;
    if (json_object_get(element, key)) (key[0] == 'm' ? cabinet.motion_platform : cabinet.seated) = flag;
  }

  if (const json_t* outputs = json_object_get(element, "outputs")) {
    if (!json_is_array(outputs)) {
      std::fprintf(stderr, "ERROR: game '%s': cabinet '%s': \"outputs\" is not a list\n", set, cabinet_id);
      return false;
    }
    // Collected apart and assigned only when every output is valid. An empty list is assigned too,
    // unlike a missing key, which skips this block.
    std::vector<Output> list;
    const json_t* output_element;
    json_array_foreach(outputs, index, output_element) {
      auto output = parse_output(output_element);
      if (!output) {
        std::fprintf(stderr, "ERROR: game '%s': cabinet '%s': output %zu is not valid\n", set, cabinet_id, index + 1);
        return false;
      }
      list.push_back(std::move(*output));
    }
    cabinet.outputs = std::move(list);
  }

  // Added last, so a refused cabinet never reaches the game. cabinet_id points into the cabinet
  // and must not be used after this move.
  game.cabinets.push_back(std::move(cabinet));
  return true;
}

}  // namespace

// Call it after the game's controls are parsed, which parse_cabinet compares with, and before
// parse_sound_parts, which looks cabinets up by id. A missing list is fine; the first bad cabinet
// ends the parse, with earlier ones still in the game.
bool parse_cabinets(const json_t* entry, Game& game) {
  const json_t* cabinets = json_object_get(entry, "cabinets");
  if (!cabinets) return true;
  if (!json_is_array(cabinets)) {
    std::fprintf(stderr, "ERROR: game '%s': \"cabinets\" is not a list\n", game.name.c_str());
    return false;
  }
  size_t index;
  const json_t* element;
  json_array_foreach(cabinets, index, element) {
    if (!parse_cabinet(entry, element, index + 1, game)) return false;
  }
  return true;
}

// Checks that fit between controls and board, which parse_control cannot make because it does not
// see the game. It needs the controls and both grounded lists filled in.
bool check_board(const Game& game) {
  const bool gaelco = is_gaelco(game);
  // Kicking sticks per player: side, forward.
  unsigned kicks[2][2] = {{0, 0}, {0, 0}};
  for (const Control& control : game.controls) {
    // Counted for every board, before the fit test. The mask keeps the player within the two rows.
    if (control.ball != Control::Ball::None) kicks[control.player & 1][control.ball == Control::Ball::Side ? 0 : 1]++;
    bool fits = true;
    if (!gaelco) {
      // Ports, spans and balls exist only on the Gaelco boards, so any of them is refused
      // elsewhere.
      fits = !control.port && !control.span && control.ball == Control::Ball::None;
    } else if (control.kind == Control::Kind::Switch) {
      // A Gaelco switch must say which port bit it drives; its panel switch name alone is not
      // enough.
      fits = control.port.has_value();
    } else if (control.kind == Control::Kind::Analog) {
      // With a span the channel must be 0 to 3, although parse_control allows up to 7. Without one
      // it must be a ball, side with low "left" or forward with low "up"; an analog control with
      // neither is refused.
      if (control.span)
        fits = control.channel <= 3;
      else
        fits = (control.ball == Control::Ball::Side && control.low == Control::Low::Left) ||
               (control.ball == Control::Ball::Forward && control.low == Control::Low::Up);
    } else {
      // A control with positions has no place on these boards.
      fits = false;
    }
    if (!fits) {
      std::fprintf(stderr, "ERROR: game '%s': control '%s' does not go where its board takes it\n", game.name.c_str(),
                   control.id.c_str());
      return false;
    }
  }
  for (const auto& player : kicks) {
    // Each player may have no kicking stick or exactly one of each direction: counts of 0 and 0 or
    // 1 and 1 pass, 1 and 0 or 2 and 2 do not.
    if (player[0] != player[1] || player[0] > 1) {
      std::fprintf(stderr, "ERROR: game '%s': a stick that kicks has not one side and one forward\n",
                   game.name.c_str());
      return false;
    }
  }
  // Gaelco games ground port bits and the others panel switches, so the list of the other sort has
  // to be empty.
  if (gaelco ? !game.grounded.empty() : !game.grounded_ports.empty()) {
    std::fprintf(stderr, "ERROR: game '%s': \"grounded\" is not of its board\n", game.name.c_str());
    return false;
  }
  return true;
}

}  // namespace vesk
