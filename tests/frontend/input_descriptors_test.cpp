// The input descriptors made from the panel's controls, and the list the
// frontend receives.
#include <gtest/gtest.h>

#include "frontend/core_state.h"
#include "frontend/input_descriptors.h"
#include "games/game_parsers.h"

namespace vesk::frontend {
namespace {

using Kind = Control::Kind;

// Searches control_role_names from the start and returns the index, the form in which
// Control::role holds a role. An unknown name marks the test failed but does not stop it: 0 is
// returned, so the caller still has an index inside the table.
uint8_t role(std::string_view name) {
  for (size_t i = 0; i < kControlRoles; i++)
    if (name == control_role_names[i]) return uint8_t(i);
  ADD_FAILURE() << "no role " << name;
  return 0;
}

// The mask is 0x0200 for every control made here, analog ones too, so it cannot tell two controls
// apart. The expected entries differ by role, pad list, player and kind alone.
Control control(std::string name, uint8_t player, std::string_view r, Kind kind = Kind::Switch,
                std::vector<std::string> pad = {}) {
  Control c;
  c.name = std::move(name);
  c.kind = kind;
  c.switch_ref = {player, 0x0200};
  c.role = role(r);
  c.player = player;
  c.pad = std::move(pad);
  return c;
}

constexpr uint32_t J = RETRO_DEVICE_JOYPAD, A = RETRO_DEVICE_ANALOG;

using Entry = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, std::string>;

// Turns descriptors into tuples, which gtest can compare with == and print on a mismatch. The
// field order is the one take_descriptors uses, so both kinds of list read alike.
std::vector<Entry> entries(const std::vector<InputDescriptor>& list) {
  std::vector<Entry> out;
  for (const InputDescriptor& d : list) out.emplace_back(d.port, d.device, d.index, d.id, d.text);
  return out;
}

// Goes the whole way from controls to entries: bind_controls fills the panel from the game, and
// the descriptors are made from the panel and the two ports' devices. An Entry holds its own
// string, so the result outlives the local game and panel.
std::vector<Entry> made(const std::vector<Control>& controls, uint32_t device0 = J, uint32_t device1 = J) {
  Game game;
  game.controls = controls;
  LibretroPanel panel;
  bind_controls(panel, game);
  const uint32_t devices[2] = {device0, device1};
  return entries(make_input_descriptors(panel, devices));
}

// The tail that the lists end with after the two service switches. The test switch exists on port
// 0 only. A coin entry drops out when a control has taken that port's SELECT.
const Entry coin1{0, J, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Coin 1"};
const Entry coin2{1, J, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Coin 2"};
const Entry test{0, J, 0, RETRO_DEVICE_ID_JOYPAD_R3, "Test"};

// With no controls each port gets the 11 default buttons with an empty text, then come the
// services, coins and test switch: 2 * 11 + 2 + 3 = 27 entries.
TEST(InputDescriptors, DefaultControls) {
  std::vector<Entry> expected;
  const unsigned ids[] = {RETRO_DEVICE_ID_JOYPAD_START, RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_DOWN,
                          RETRO_DEVICE_ID_JOYPAD_LEFT,  RETRO_DEVICE_ID_JOYPAD_RIGHT, RETRO_DEVICE_ID_JOYPAD_B,
                          RETRO_DEVICE_ID_JOYPAD_A,     RETRO_DEVICE_ID_JOYPAD_Y,  RETRO_DEVICE_ID_JOYPAD_X,
                          RETRO_DEVICE_ID_JOYPAD_L,     RETRO_DEVICE_ID_JOYPAD_R};
  // The port must be the outer loop, because the vectors are compared in order and port 0's
  // buttons all come first.
  for (uint32_t port = 0; port < 2; port++)
    for (unsigned id : ids) expected.emplace_back(port, J, 0, id, "");
  expected.emplace_back(0, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "1P SERVICE");
  expected.emplace_back(1, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "2P SERVICE");
  expected.push_back(coin1);
  expected.push_back(coin2);
  expected.push_back(test);
  EXPECT_EQ(made({}), expected);
}

// One button of one port has one entry, and the first control to claim it wins. MY SERVICE takes
// L3 of port 0, so "1P SERVICE" is missing; INSERT takes SELECT, so coin1 is missing; SHOOT AGAIN
// finds B of port 1 taken.
TEST(InputDescriptors, FirstControlOfAButtonKeepsIt) {
  // The pad names decide here, not the roles: "leftstick" is L3 and "back" is SELECT, where
  // button1 alone would give B, as it does for SHOOT.
  const auto list = made({control("MY SERVICE", 0, "button1", Kind::Switch, {"leftstick"}),
                          control("INSERT", 0, "button2", Kind::Switch, {"back"}),
                          control("SHOOT", 1, "button1"), control("SHOOT AGAIN", 1, "button1")});
  const std::vector<Entry> expected = {
      {0, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "MY SERVICE"}, {0, J, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "INSERT"},
      {1, J, 0, RETRO_DEVICE_ID_JOYPAD_B, "SHOOT"},       {1, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "2P SERVICE"},
      coin2,                                              test};
  EXPECT_EQ(list, expected);
}

// A gear lever fills two entries, L for down and R for up, so SHIFT UP and SIX, which also want R
// of port 1, get none. GUN has none because its port holds a joypad. HALF ONLY lists nothing but a
// half axis and falls back to its role's L2.
TEST(InputDescriptors, GearPadListsAndSticks) {
  const auto list = made({control("GEAR POSITION", 1, "gear", Kind::Positions), control("SHIFT UP", 1, "gear_up"),
                          control("SIX", 1, "button6"), control("UP", 0, "button1", Kind::Switch, {"dpup", "-lefty"}),
                          control("STEER", 0, "steer", Kind::Analog), control("GAS", 0, "accel", Kind::Analog),
                          control("LOOK", 0, "stick2_down"), control("GUN", 1, "gun_offscreen"),
                          control("HALF ONLY", 0, "button7", Kind::Switch, {"+rightx"})});
  // Entries follow the order of the controls, with the services, coins and test switch after them.
  // UP shows only its button; the "-lefty" beside it adds no entry.
  const std::vector<Entry> expected = {
      {1, J, 0, RETRO_DEVICE_ID_JOYPAD_L, "GEAR POSITION down"},
      {1, J, 0, RETRO_DEVICE_ID_JOYPAD_R, "GEAR POSITION up"},
      {0, J, 0, RETRO_DEVICE_ID_JOYPAD_UP, "UP"},
      {0, A, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, "STEER"},
      {0, J, 0, RETRO_DEVICE_ID_JOYPAD_R2, "GAS"},
      {0, A, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, "LOOK"},
      {0, J, 0, RETRO_DEVICE_ID_JOYPAD_L2, "HALF ONLY"},
      {0, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "1P SERVICE"},
      {1, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "2P SERVICE"},
      coin1,
      coin2,
      test};
  EXPECT_EQ(list, expected);
}

// On a joypad port the gun axes are described as the left stick. With a light gun on port 0 its
// two axes leave the list, 8 entries becoming 6, while GUN2 X stays because port 1 still holds a
// joypad.
TEST(InputDescriptors, GunAxesFollowThePortsDevice) {
  const std::vector<Control> controls = {control("GUN X", 0, "gun_x", Kind::Analog),
                                         control("GUN Y", 0, "gun_y", Kind::Analog),
                                         control("GUN2 X", 1, "gun_x", Kind::Analog)};
  const Entry x{0, A, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, "GUN X"};
  const Entry y{0, A, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, "GUN Y"};
  const Entry x2{1, A, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, "GUN2 X"};
  const Entry s1{0, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "1P SERVICE"}, s2{1, J, 0, RETRO_DEVICE_ID_JOYPAD_L3, "2P SERVICE"};
  EXPECT_EQ(made(controls), (std::vector<Entry>{x, y, x2, s1, s2, coin1, coin2, test}));
  EXPECT_EQ(made(controls, RETRO_DEVICE_LIGHTGUN), (std::vector<Entry>{x2, s1, s2, coin1, coin2, test}));
}

// The list as the frontend receives it, through the environment callback.
std::vector<Entry> received;
// Written by take_descriptors at each send, so it speaks of the last list only.
bool ended_by_zeros = false;
// Walks the array up to the null description that ends it in libretro, copying the texts into
// strings of its own. The walk looks at the description alone, so the other fields of the end
// entry are checked apart. False tells the caller that a command is not supported.
bool take_descriptors(unsigned command, void* data) {
  if (command != RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS) return false;
  // Each send replaces the list before it; otherwise the second send of the test would be counted
  // on top of the first.
  received.clear();
  const auto* d = static_cast<const retro_input_descriptor*>(data);
  for (; d->description; d++) received.emplace_back(d->port, d->device, d->index, d->id, d->description);
  ended_by_zeros = d->port == 0 && d->device == 0 && d->index == 0 && d->id == 0;
  return true;
}

// GUN X, two services, two coins and the test switch make 6 entries. After the port changes to a
// light gun the list is sent again without GUN X, which leaves 5.
TEST(InputDescriptors, SentToTheFrontend) {
  Game game;
  game.controls = {control("GUN X", 0, "gun_x", Kind::Analog)};
  LibretroPanel panel;
  bind_controls(panel, game);
  const retro_environment_t old = frontend_environment;
  frontend_environment = take_descriptors;
  // set_input_descriptors is given the panel only and takes the devices from this global, so it
  // must be set before each send.
  port_devices[0] = port_devices[1] = RETRO_DEVICE_JOYPAD;
  set_input_descriptors(panel);
  EXPECT_TRUE(ended_by_zeros);
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(std::get<4>(received[0]), "GUN X");
  port_devices[0] = RETRO_DEVICE_LIGHTGUN;
  set_input_descriptors(panel);
  EXPECT_TRUE(ended_by_zeros);
  EXPECT_EQ(received.size(), 5u);
  EXPECT_EQ(std::get<4>(received[0]), "1P SERVICE");
  port_devices[0] = RETRO_DEVICE_JOYPAD;
  // The callback is a global too: left in place, take_descriptors would go on answering later
  // calls.
  frontend_environment = old;
}

}  // namespace
}  // namespace vesk::frontend
