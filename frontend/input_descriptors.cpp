// The input descriptors the frontend shows: for each control the button,
// stick or trigger that the panel's poll reads.
#include "frontend/input_descriptors.h"

#include <string_view>

#include "frontend/core_state.h"
#include "frontend/panel.h"
#include "games/game_parsers.h"

namespace vesk::frontend {

namespace {

constexpr uint32_t joypad = RETRO_DEVICE_JOYPAD;
constexpr uint32_t analog = RETRO_DEVICE_ANALOG;


// A role's entry: device, index, id; device 0 for none.
struct RoleEntry {
  uint32_t device, index, id;
};

// Looks the role up by exact name, first in the table, then as one of the two gun axes, which go
// to the left stick only while the port holds no light gun. Any other name, and a gun axis on a
// gun port, ends in device 0, for which make_input_descriptors adds nothing.
RoleEntry role_entry(std::string_view role, bool gun_port) {
  constexpr uint32_t L = RETRO_DEVICE_INDEX_ANALOG_LEFT, R = RETRO_DEVICE_INDEX_ANALOG_RIGHT;
  constexpr uint32_t X = RETRO_DEVICE_ID_ANALOG_X, Y = RETRO_DEVICE_ID_ANALOG_Y;
  // Several roles share one input: button5 and gear_down are both L, stick_left and stick_right
  // both the left stick's X axis. When two such controls fall on one port, add_input_descriptor
  // keeps the name of the first.
  constexpr std::pair<std::string_view, RoleEntry> table[] = {
      {"start", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_START}},   {"service", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_L3}},
      {"up", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_UP}},         {"down", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_DOWN}},
      {"left", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_LEFT}},     {"right", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT}},
      {"button1", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_B}},     {"button2", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_A}},
      {"button3", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_Y}},     {"button4", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_X}},
      {"button5", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_L}},     {"gear_down", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_L}},
      {"button6", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_R}},     {"gear_up", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_R}},
      {"button7", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_L2}},    {"brake", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_L2}},
      {"button8", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_R2}},    {"accel", {joypad, 0, RETRO_DEVICE_ID_JOYPAD_R2}},
      {"stick_left", {analog, L, X}},  {"stick_right", {analog, L, X}},  {"steer", {analog, L, X}},
      {"stick_x", {analog, L, X}},     {"stick_up", {analog, L, Y}},     {"stick_down", {analog, L, Y}},
      {"stick_y", {analog, L, Y}},     {"stick2_left", {analog, R, X}},  {"stick2_right", {analog, R, X}},
      {"stick2_x", {analog, R, X}},    {"stick2_up", {analog, R, Y}},    {"stick2_down", {analog, R, Y}},
      {"stick2_y", {analog, R, Y}},
  };
  for (const auto& [name, entry] : table)
    if (role == name) return entry;
  // A light gun's axes come from the gun itself, which has no descriptor.
  if (role == "gun_x" && !gun_port) return {analog, L, X};
  if (role == "gun_y" && !gun_port) return {analog, L, Y};
  return {0, 0, 0};
}

// The frontend keeps the pointers: the records and their texts live until the
// next list or the end of the process.
struct SentList {
  // The records point into these strings, so both vectors are refilled together, and a change to
  // texts alone would leave the records dangling.
  std::vector<std::string> texts;
  std::vector<retro_input_descriptor> records;
};

SentList& sent_list() {
  static SentList list;
  return list;
}

}  // namespace

void add_input_descriptor(std::vector<InputDescriptor>& list, uint32_t port, uint32_t device, uint32_t index,
                          uint32_t id, const std::string& text) {
  for (const InputDescriptor& d : list)
    if (d.port == port && d.device == device && d.index == index && d.id == id) return;
  list.push_back({port, device, index, id, text});
}

// The order of panel.controls matters: where two controls land on the same input of a port, the
// earlier one names it.
std::vector<InputDescriptor> make_input_descriptors(const LibretroPanel& panel, const uint32_t devices[2]) {
  std::vector<InputDescriptor> list;
  for (const vesk::Control& c : panel.controls) {
    // Only the lowest bit counts: player 2 would give port 0 and player 3 port 1, so devices[port]
    // stays within its two entries.
    const uint32_t port = c.player & 1;
    // A control of this kind takes two buttons, L for down and R for up, and its role is not
    // looked at.
    if (c.kind == vesk::Control::Kind::Positions) {
      add_input_descriptor(list, port, joypad, 0, RETRO_DEVICE_ID_JOYPAD_L, c.name + " down");
      add_input_descriptor(list, port, joypad, 0, RETRO_DEVICE_ID_JOYPAD_R, c.name + " up");
      continue;
    }
    // A switch gets one entry for each pad name that retropad_button knows, all with the same
    // text. The role is the fallback for switches without such a name and for the remaining kinds.
    bool has_button = false;
    if (c.kind == vesk::Control::Kind::Switch)
      for (const std::string& name : c.pad)
        if (const unsigned* id = retropad_button(name)) {
          // Set even when the entry is then dropped as a duplicate, so a switch with a known
          // button does not fall back to its role.
          has_button = true;
          add_input_descriptor(list, port, joypad, 0, *id, c.name);
        }
    if (has_button) continue;
    const RoleEntry e = role_entry(vesk::control_role_names[c.role], devices[port] == RETRO_DEVICE_LIGHTGUN);
    if (e.device) add_input_descriptor(list, port, e.device, e.index, e.id, c.name);
  }
  // These come last, so a panel control already on Select or R3 keeps its own name there.
  add_input_descriptor(list, 0, joypad, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Coin 1");
  add_input_descriptor(list, 1, joypad, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Coin 2");
  add_input_descriptor(list, 0, joypad, 0, RETRO_DEVICE_ID_JOYPAD_R3, "Test");
  return list;
}

void set_input_descriptors(const LibretroPanel& panel) {
  const std::vector<InputDescriptor> list = make_input_descriptors(panel, port_devices);
  SentList& sent = sent_list();
  sent.texts.clear();
  sent.records.clear();
  // Every text in place before any pointer is taken.
  sent.texts.reserve(list.size());
  for (const InputDescriptor& d : list) sent.texts.push_back(d.text);
  // One more than the list, for the closing record.
  sent.records.reserve(list.size() + 1);
  for (size_t i = 0; i < list.size(); i++)
    sent.records.push_back({list[i].port, list[i].device, list[i].index, list[i].id, sent.texts[i].c_str()});
  // libretro finds the end of the array by the null description, as no count is passed.
  sent.records.push_back({0, 0, 0, 0, nullptr});
  environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, sent.records.data());
}

}  // namespace vesk::frontend
