// The control binding: pad readings in, the cabinet's input image out; the
// coins handed to the board once each, also while a board thread reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "frontend/panel.h"
#include "games/game_parsers.h"

namespace vesk::frontend {
namespace {

using Low = Control::Low;
using Kind = Control::Kind;

// What the scripted frontend answers: (port, device, index, id) -> value.
std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, int16_t> readings;
// Counts the calls of the poll callback, to show that one poll_pads polls once.
int polls = 0;

void poll() { polls++; }
// A reading that was not set is 0, which is a released button or a centred stick. It uses find and
// not the index operator, so asking adds nothing to the map.
int16_t state(unsigned port, unsigned device, unsigned index, unsigned id) {
  auto it = readings.find({port, device, index, id});
  return it == readings.end() ? 0 : it->second;
}

// Readings stay until overwritten or cleared, so a button is held over several polls until a test
// presses it with value 0.
void press(unsigned port, unsigned id, int16_t value = 1) { readings[{port, RETRO_DEVICE_JOYPAD, 0, id}] = value; }
// Index 0 is the left stick and 1 the right; axis 0 is X and 1 is Y. Negative values are left and
// up.
void stick(unsigned port, unsigned index, unsigned axis, int16_t value) {
  readings[{port, RETRO_DEVICE_ANALOG, index, axis}] = value;
}
void gun(unsigned port, unsigned id, int16_t value) { readings[{port, RETRO_DEVICE_LIGHTGUN, 0, id}] = value; }

// Returns the role's index in control_role_names. An unknown name fails the test and yields 0, so
// the test can run on.
uint8_t role(std::string_view name) {
  for (size_t i = 0; i < kControlRoles; i++)
    if (name == control_role_names[i]) return uint8_t(i);
  ADD_FAILURE() << "no role " << name;
  return 0;
}

// The player given here serves twice: as the port whose pad is read and as the word in which the
// mask is set. PadListsAndRoleDefaults pulls the two apart.
Control switch_control(std::string name, uint8_t player, uint16_t mask, std::string_view r,
                       std::vector<std::string> pad = {}) {
  Control c;
  c.name = std::move(name);
  c.kind = Kind::Switch;
  c.switch_ref = {player, mask};
  c.role = role(r);
  c.player = player;
  c.pad = std::move(pad);
  return c;
}

// low names the end of travel at which the channel reads 0. Full left gives 0 with Low::Left and
// 65535 with Low::Right.
Control analog_control(std::string name, uint8_t player, uint8_t channel, std::string_view r, Low low) {
  Control c;
  c.name = std::move(name);
  c.kind = Kind::Analog;
  c.channel = channel;
  c.role = role(r);
  c.player = player;
  c.low = low;
  return c;
}

// Carries readings through the panel: bind sets up its controls, poll_pads takes the pads' state
// in through the source, and read_inputs gives the cabinet image out. Each test gets a new panel,
// while the readings and the poll count are globals that SetUp clears.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override {
    readings.clear();
    polls = 0;
  }
  // Binding a second time acts as a reset: the tests below rely on it to drop a pending coin and
  // put a gear lever back to its first position.
  void bind(std::vector<Control> controls, std::vector<SwitchRef> grounded = {}) {
    game.controls = std::move(controls);
    game.grounded = std::move(grounded);
    bind_controls(panel, game);
  }
  CabinetInputs poll_once() {
    panel.poll_pads(source);
    CabinetInputs out;
    // Filled with a pattern that is not zero, so that a field read_inputs failed to write would
    // not pass for a released switch.
    std::memset(&out, 0xAA, sizeof out);
    panel.read_inputs(out);
    return out;
  }
  Game game;
  LibretroPanel panel;
  // Both ports start as joypads; a test that needs a light gun changes the device here before it
  // polls.
  PadSource source{poll, state, {RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD}};
};

// A full axis is moved up by 32768, so -32768..32767 becomes 0..65535. Reversed, the value is
// negated first: 32767 gives 1, and -32768 would give 65536 and is held at 65535. A half axis,
// such as a trigger, takes negative values as 0 and stretches 0..32767 over the whole range.
TEST(PanelScale, AnalogReadings) {
  struct Case {
    Low low;
    int32_t value;
    bool half;
    uint16_t expected;
  };
  // Worked for the half axis: 16384 * 65535 / 32767 is 32768 with the fraction dropped, and
  // reversed it is 65535 - 32768 = 32767. The value 1 becomes 2.
  const Case cases[] = {
      {Low::Left, -32768, false, 0},       {Low::Left, 0, false, 32768},     {Low::Left, 32767, false, 65535},
      {Low::Up, -1, false, 32767},         {Low::Released, 100, false, 32868},
      {Low::Right, -32768, false, 65535},  {Low::Right, 0, false, 32768},    {Low::Right, 32767, false, 1},
      {Low::Down, 1, false, 32767},        {Low::Pressed, -32768, false, 65535},
      {Low::Released, 0, true, 0},         {Low::Released, 16384, true, 32768}, {Low::Released, 32767, true, 65535},
      {Low::Released, -500, true, 0},      {Low::Left, 1, true, 2},
      {Low::Pressed, 0, true, 65535},      {Low::Pressed, 16384, true, 32767},  {Low::Pressed, 32767, true, 0},
      {Low::Right, -32768, true, 65535},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scale_analog(c.low, c.value, c.half), c.expected)
        << "low " << int(c.low) << " value " << c.value << " half " << c.half;
}

TEST_F(PanelTest, DefaultControlsOfAGameWithoutControls) {
  bind({});
  // 11 buttons for each of two players, then the two service switches at 22 and 23.
  ASSERT_EQ(panel.controls.size(), 24u);
  EXPECT_EQ(panel.controls[22].name, "1P SERVICE");
  EXPECT_EQ(panel.controls[23].name, "2P SERVICE");
  // There is one position for each control, whatever its kind, so both lists share an index.
  EXPECT_EQ(panel.position.size(), 24u);

  // Each button alone, on either port: the bit of that player's word.
  const std::pair<unsigned, uint16_t> buttons[] = {
      {RETRO_DEVICE_ID_JOYPAD_START, 0x8000}, {RETRO_DEVICE_ID_JOYPAD_UP, 0x2000},
      {RETRO_DEVICE_ID_JOYPAD_DOWN, 0x1000},  {RETRO_DEVICE_ID_JOYPAD_LEFT, 0x0800},
      {RETRO_DEVICE_ID_JOYPAD_RIGHT, 0x0400}, {RETRO_DEVICE_ID_JOYPAD_B, 0x0200},
      {RETRO_DEVICE_ID_JOYPAD_A, 0x0100},     {RETRO_DEVICE_ID_JOYPAD_Y, 0x0080},
      {RETRO_DEVICE_ID_JOYPAD_X, 0x0040},     {RETRO_DEVICE_ID_JOYPAD_L, 0x0020},
      {RETRO_DEVICE_ID_JOYPAD_R, 0x0010},     {RETRO_DEVICE_ID_JOYPAD_L3, 0x4000},
      {RETRO_DEVICE_ID_JOYPAD_L2, 0},         {RETRO_DEVICE_ID_JOYPAD_R2, 0},
  };
  // L2 and R2 stand in the table with bit 0: by default they press nothing, but the poll must
  // still leave both words clean.
  for (unsigned port = 0; port < 2; port++)
    for (const auto& [id, bit] : buttons) {
      SCOPED_TRACE(testing::Message() << "port " << port << " id " << id);
      readings.clear();
      press(port, id);
      const CabinetInputs in = poll_once();
      EXPECT_EQ(in.switches[port], bit);
      EXPECT_EQ(in.switches[port ^ 1], 0);
      for (uint8_t s : in.system) EXPECT_EQ(s, 0);
      // A channel that no control drives rests at the middle, not at 0.
      for (uint16_t a : in.analog) EXPECT_EQ(a, 0x8000);
      EXPECT_EQ(in.coin[0], 0);
      EXPECT_EQ(in.coin[1], 0);
    }
  // 14 buttons on 2 ports, with one poll for each.
  EXPECT_EQ(polls, 28);
}

// R3 of port 0 sets a bit in the system bytes and none in the player's word. The same button on
// port 1 does nothing at all.
TEST_F(PanelTest, TestSwitchOnlyOnPortZero) {
  bind({});
  press(0, RETRO_DEVICE_ID_JOYPAD_R3);
  CabinetInputs in = poll_once();
  EXPECT_EQ(in.system[8], 0x80);
  EXPECT_EQ(in.switches[0], 0);
  readings.clear();
  press(1, RETRO_DEVICE_ID_JOYPAD_R3);
  in = poll_once();
  EXPECT_EQ(in.system[8], 0);
  EXPECT_EQ(in.switches[1], 0);
}

// A coin is made when SELECT goes from released to pressed and waits in the panel until
// read_inputs takes it. What waits is a single coin and not a count, so two presses before a read
// arrive as one.
TEST_F(PanelTest, OneCoinAPressTakenOnce) {
  bind({});
  CabinetInputs out;
  press(0, RETRO_DEVICE_ID_JOYPAD_SELECT);
  // Holding the button over 30 polls is still one press.
  for (int i = 0; i < 30; i++) panel.poll_pads(source);
  // Released and pressed again before the board polled: still one.
  press(0, RETRO_DEVICE_ID_JOYPAD_SELECT, 0);
  panel.poll_pads(source);
  press(0, RETRO_DEVICE_ID_JOYPAD_SELECT);
  panel.poll_pads(source);
  panel.read_inputs(out);
  EXPECT_EQ(out.coin[0], 1);
  EXPECT_EQ(out.coin[1], 0);
  // The read above took the coin, so an immediate second read must find none.
  panel.read_inputs(out);
  EXPECT_EQ(out.coin[0], 0);
  // Still held: nothing more.
  panel.poll_pads(source);
  panel.read_inputs(out);
  EXPECT_EQ(out.coin[0], 0);
  // A new press on port 1 is player 2's.
  press(0, RETRO_DEVICE_ID_JOYPAD_SELECT, 0);
  // Port 0 is released in the same poll, so a coin for player 1 here would mean that the ports
  // were mixed.
  press(1, RETRO_DEVICE_ID_JOYPAD_SELECT);
  panel.poll_pads(source);
  panel.read_inputs(out);
  EXPECT_EQ(out.coin[0], 0);
  EXPECT_EQ(out.coin[1], 1);
  EXPECT_EQ(out.switches[1], 0);  // SELECT is no switch

  // Without a state callback no coin is made and the held flags drop.
  press(0, RETRO_DEVICE_ID_JOYPAD_SELECT);
  // SELECT is still pressed in the readings, but there is no callback to ask, so the panel must
  // treat both ports as released.
  panel.poll_pads(PadSource{poll, nullptr, {1, 1}});
  EXPECT_EQ(panel.coin_held[0], 0);
  EXPECT_EQ(panel.coin_held[1], 0);
  panel.read_inputs(out);
  EXPECT_EQ(out.coin[0], 0);
  // Binding again clears a pending coin.
  panel.poll_pads(source);
  // The held flags were dropped, so the poll above counted the held SELECT as a new press. That
  // gives this bind a pending coin to clear.
  bind({});
  panel.read_inputs(out);
  EXPECT_EQ(out.coin[0], 0);
}

// A pad list replaces the role's default button: with "dpup" listed, B no longer works. Unknown
// names are skipped, so ODD NAMES still answers to R. A list of half axes alone does not count:
// the control keeps its default and ignores the stick.
TEST_F(PanelTest, PadListsAndRoleDefaults) {
  bind({switch_control("UP OR STICK", 0, 0x0200, "button1", {"dpup", "-lefty"}),
        switch_control("HALF AXES ONLY", 0, 0x0100, "button2", {"+leftx", "-righty"}),
        switch_control("ODD NAMES", 1, 0x0080, "button3", {"nothing", "rightshoulder"}),
        switch_control("OTHER PLAYER", 0, 0x0001, "start", {"b"})});
  // Index 3 is the fourth control bound above, since the panel keeps the game's order and adds the
  // service switches after it.
  panel.controls[3].switch_ref.player = 1;  // read on port 0, pressed in player 2's word

  struct Case {
    const char* what;
    std::function<void()> set;
    uint16_t p1, p2;
  };
  // The stick must go past half its travel: -16385 presses and -16384 does not. The pad name "b"
  // is the RetroPad's A, so A presses both the second control and the one in player 2's word,
  // while RetroPad B presses neither.
  const Case cases[] = {
      {"dpup", [] { press(0, RETRO_DEVICE_ID_JOYPAD_UP); }, 0x0200, 0},
      {"stick up past half", [] { stick(0, 0, 1, -16385); }, 0x0200, 0},
      {"stick up at half", [] { stick(0, 0, 1, -16384); }, 0, 0},
      {"role's default B", [] { press(0, RETRO_DEVICE_ID_JOYPAD_B); }, 0, 0},
      {"half axes only: role's A", [] { press(0, RETRO_DEVICE_ID_JOYPAD_A); }, 0x0100, 0x0001},
      {"half axes only: not the stick", [] { stick(0, 0, 0, 32767); }, 0, 0},
      {"port 1 R", [] { press(1, RETRO_DEVICE_ID_JOYPAD_R); }, 0, 0x0080},
      {"port 1 Y, the default, not", [] { press(1, RETRO_DEVICE_ID_JOYPAD_Y); }, 0, 0},
      {"port 0 A into player 2", [] { press(0, RETRO_DEVICE_ID_JOYPAD_A); }, 0x0100, 0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    readings.clear();
    c.set();
    // The service switches come last and stay off.
    const CabinetInputs in = poll_once();
    EXPECT_EQ(in.switches[0], c.p1);
    EXPECT_EQ(in.switches[1], c.p2);
  }
}

// stick_up and stick_right answer to the d-pad or to the left stick past half way, while stick2_up
// follows the right stick alone. gun_offscreen reads the light gun's off-screen flag or its reload
// button.
TEST_F(PanelTest, StickAndGunSwitchRoles) {
  bind({switch_control("U", 0, 0x2000, "stick_up"), switch_control("R", 0, 0x0400, "stick_right"),
        switch_control("U2", 0, 0x0002, "stick2_up"), switch_control("GU", 0, 0x0010, "gear_up"),
        switch_control("OFF", 0, 0x0020, "gun_offscreen"), switch_control("OFF2", 1, 0x0020, "gun_offscreen")});
  // Only port 1 is a light gun. OFF on port 0 must stay out even when the gun readings for that
  // port are set.
  source.devices[1] = RETRO_DEVICE_LIGHTGUN;
  struct Case {
    const char* what;
    std::function<void()> set;
    uint16_t p1, p2;
  };
  const Case cases[] = {
      {"dpad up", [] { press(0, RETRO_DEVICE_ID_JOYPAD_UP); }, 0x2000, 0},
      {"stick up", [] { stick(0, 0, 1, -20000); }, 0x2000, 0},
      {"stick right", [] { stick(0, 0, 0, 20000); }, 0x0400, 0},
      {"right stick up", [] { stick(0, 1, 1, -20000); }, 0x0002, 0},
      {"dpad does not move stick2", [] { press(0, RETRO_DEVICE_ID_JOYPAD_UP); stick(0, 1, 1, 0); }, 0x2000, 0},
      {"R for gear up", [] { press(0, RETRO_DEVICE_ID_JOYPAD_R); }, 0x0010, 0},
      {"offscreen on a RetroPad port", [] { gun(0, RETRO_DEVICE_ID_LIGHTGUN_IS_OFFSCREEN, 1); gun(0, RETRO_DEVICE_ID_LIGHTGUN_RELOAD, 1); }, 0, 0},
      {"offscreen on a gun port", [] { gun(1, RETRO_DEVICE_ID_LIGHTGUN_IS_OFFSCREEN, 1); }, 0, 0x0020},
      {"reload on a gun port", [] { gun(1, RETRO_DEVICE_ID_LIGHTGUN_RELOAD, 1); }, 0, 0x0020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    readings.clear();
    c.set();
    const CabinetInputs in = poll_once();
    EXPECT_EQ(in.switches[0], c.p1);
    EXPECT_EQ(in.switches[1], c.p2);
  }
}

// An axis takes the stick first and the d-pad only while the stick reads 0; a trigger takes its
// pressure first and then the plain button as fully pressed. Gun axes use the screen position on a
// light gun port and the left stick on a joypad port.
TEST_F(PanelTest, AnalogChannels) {
  bind({analog_control("STEER", 0, 0, "steer", Low::Left), analog_control("GAS", 0, 1, "accel", Low::Released),
        analog_control("BRAKE", 0, 2, "brake", Low::Pressed), analog_control("Y", 1, 3, "stick_y", Low::Up),
        analog_control("GUN X", 0, 4, "gun_x", Low::Left), analog_control("GUN Y", 0, 5, "gun_y", Low::Up),
        analog_control("X2", 1, 6, "stick2_x", Low::Right)});
  struct Case {
    const char* what;
    bool gun_port;
    std::function<void()> set;
    unsigned channel;
    uint16_t expected;
  };
  // With this index libretro's analog device takes a joypad button's id in place of an axis and
  // returns how far that button is pressed.
  const unsigned B = RETRO_DEVICE_INDEX_ANALOG_BUTTON;
  // The d-pad stands for -32767, 0 or 32767: left gives -32767 + 32768 = 1, right gives 65535, and
  // both together cancel out to 32768. The gun's scale differs at the low end, where -32767 gives
  // 0 and not 1. Its off-screen value of -32768 gives 0 as well.
  const Case cases[] = {
      {"steer full left", false, [] { stick(0, 0, 0, -32768); }, 0, 0},
      {"steer centred", false, [] {}, 0, 32768},
      {"steer full right", false, [] { stick(0, 0, 0, 32767); }, 0, 65535},
      {"steer by dpad left", false, [] { press(0, RETRO_DEVICE_ID_JOYPAD_LEFT); }, 0, 1},
      {"steer by dpad right", false, [] { press(0, RETRO_DEVICE_ID_JOYPAD_RIGHT); }, 0, 65535},
      {"steer by both", false, [] { press(0, RETRO_DEVICE_ID_JOYPAD_LEFT); press(0, RETRO_DEVICE_ID_JOYPAD_RIGHT); }, 0, 32768},
      {"stick before dpad", false, [] { stick(0, 0, 0, -100); press(0, RETRO_DEVICE_ID_JOYPAD_RIGHT); }, 0, 32668},
      {"accel released", false, [] {}, 1, 0},
      {"accel half", false, [=] { readings[{0, RETRO_DEVICE_ANALOG, B, RETRO_DEVICE_ID_JOYPAD_R2}] = 16384; }, 1, 32768},
      {"accel full", false, [=] { readings[{0, RETRO_DEVICE_ANALOG, B, RETRO_DEVICE_ID_JOYPAD_R2}] = 32767; }, 1, 65535},
      {"accel digital", false, [] { press(0, RETRO_DEVICE_ID_JOYPAD_R2); }, 1, 65535},
      {"brake reversed released", false, [] {}, 2, 65535},
      {"brake reversed half", false, [=] { readings[{0, RETRO_DEVICE_ANALOG, B, RETRO_DEVICE_ID_JOYPAD_L2}] = 16384; }, 2, 32767},
      {"brake reversed digital", false, [] { press(0, RETRO_DEVICE_ID_JOYPAD_L2); }, 2, 0},
      {"stick_y by dpad up on port 1", false, [] { press(1, RETRO_DEVICE_ID_JOYPAD_UP); }, 3, 1},
      {"stick_y on port 0 does nothing", false, [] { stick(0, 0, 1, 32767); }, 3, 32768},
      {"stick2_x reversed", false, [] { stick(1, 1, 0, 32767); }, 6, 1},
      {"gun x on a pad: stick", false, [] { stick(0, 0, 0, -16384); }, 4, 16384},
      {"gun y on a pad: stick", false, [] { stick(0, 0, 1, 32767); }, 5, 65535},
      {"gun off screen", true, [] { gun(0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X, -32768); }, 4, 0},
      {"gun left edge", true, [] { gun(0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X, -32767); }, 4, 0},
      {"gun centre", true, [] { gun(0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X, 0); }, 4, 32768},
      {"gun right edge", true, [] { gun(0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X, 32767); }, 4, 65535},
      {"gun bottom edge", true, [] { gun(0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y, 32767); }, 5, 65535},
      {"gun ignores the stick", true, [] { stick(0, 0, 0, 32767); }, 4, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    readings.clear();
    c.set();
    // Set for each case, because the source is kept through the loop and a light gun would
    // otherwise stay for the cases after it.
    source.devices[0] = c.gun_port ? RETRO_DEVICE_LIGHTGUN : RETRO_DEVICE_JOYPAD;
    const CabinetInputs in = poll_once();
    EXPECT_EQ(in.analog[c.channel], c.expected);
    EXPECT_EQ(in.analog[7], 0x8000);  // driven by no control
  }
}

// Both controls write channel 2 in the order in which they were bound. The first would leave 65535
// and the second 0, so the 0 found is the second's.
TEST_F(PanelTest, LaterControlOfAChannelWins) {
  bind({analog_control("A", 0, 2, "stick_x", Low::Left), analog_control("B", 0, 2, "stick2_x", Low::Left)});
  stick(0, 0, 0, 32767);
  stick(0, 1, 0, -32768);
  EXPECT_EQ(poll_once().analog[2], 0);
}

// The lever moves one position for each new press, R up and L down, and stops at both ends. The
// switches of the position it stands in stay closed between presses, together with the grounded
// ones.
TEST_F(PanelTest, GearPositions) {
  Control gear;
  gear.name = "GEAR";
  gear.kind = Kind::Positions;
  gear.role = role("gear");
  // A position can close switches in both players' words: the third sets 0x0020 for player 1 and
  // 0x0010 for player 2.
  gear.positions = {{"1", {{0, 0x0020}}}, {"2", {{0, 0x0010}}}, {"3", {{0, 0x0020}, {1, 0x0010}}}};
  bind({gear}, {{1, 0x0001}});
  // Sets L and R and polls one frame. The panel compares them with the frame before, so a second
  // step up needs a frame with R released in between.
  auto step = [&](bool l, bool r) {
    press(0, RETRO_DEVICE_ID_JOYPAD_L, l);
    press(0, RETRO_DEVICE_ID_JOYPAD_R, r);
    const CabinetInputs in = poll_once();
    return std::pair<uint16_t, uint16_t>(in.switches[0], in.switches[1]);
  };
  using P = std::pair<uint16_t, uint16_t>;
  // The grounded switch of player 2 is always in.
  EXPECT_EQ(step(false, false), P(0x0020, 0x0001));
  EXPECT_EQ(step(false, true), P(0x0010, 0x0001));
  EXPECT_EQ(step(false, true), P(0x0010, 0x0001));  // held: no step
  EXPECT_EQ(step(false, false), P(0x0010, 0x0001));
  // Player 2's word holds the position's 0x0010 and the grounded 0x0001, together 0x0011.
  EXPECT_EQ(step(false, true), P(0x0020, 0x0011));
  EXPECT_EQ(step(false, false), P(0x0020, 0x0011));
  EXPECT_EQ(step(false, true), P(0x0020, 0x0011));  // the last stays
  EXPECT_EQ(step(true, false), P(0x0010, 0x0001));
  EXPECT_EQ(step(false, false), P(0x0010, 0x0001));
  // Both new in one frame: down, then up.
  EXPECT_EQ(step(true, true), P(0x0010, 0x0001));
  // Down to the first position and up again ends where it began, so the second position still
  // shows here.
  EXPECT_EQ(step(false, false), P(0x0010, 0x0001));
  EXPECT_EQ(step(true, false), P(0x0020, 0x0001));
  EXPECT_EQ(step(false, false), P(0x0020, 0x0001));
  EXPECT_EQ(step(true, false), P(0x0020, 0x0001));  // not below the first
  EXPECT_EQ(panel.position[0], 0u);
  // A reset binds again: the first position.
  step(false, true);
  // The step above moved the lever off the first position, so the 0 found after this bind comes
  // from the reset.
  bind({gear}, {{1, 0x0001}});
  EXPECT_EQ(panel.position[0], 0u);
}

// The board thread polls the cabinet while the frontend's thread polls the
// pads: every image it sees is one poll's whole, every coin arrives once.
TEST_F(PanelTest, CoinsAndImagesAcrossThreads) {
  // Only this thread touches the readings, since poll_pads calls the state callback on the thread
  // that runs it. The board thread shares just the panel, which has to keep the two apart by
  // itself.
  bind({});
  constexpr int coins = 200;
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false}, torn{false};
  std::thread board([&] {
    CabinetInputs in;
    while (!stop.load()) {
      panel.read_inputs(in);
      taken += in.coin[0];
      // SELECT is pressed on port 0 only, so any coin for player 2 is an error.
      if (in.coin[1]) torn = true;
      const bool pressed = in.switches[0] != 0;
      // Both START buttons change together before a poll, so a whole image has 0x8000 in both
      // words or 0 in both. One word without the other would come from two different polls.
      if (pressed != (in.switches[1] != 0) || (pressed && (in.switches[0] != 0x8000 || in.switches[1] != 0x8000)))
        torn = true;
    }
  });
  for (int i = 0; i < coins; i++) {
    press(0, RETRO_DEVICE_ID_JOYPAD_SELECT, 1);
    // START is in for odd rounds and out for even ones, so the image keeps changing under the
    // reading thread.
    press(0, RETRO_DEVICE_ID_JOYPAD_START, i & 1);
    press(1, RETRO_DEVICE_ID_JOYPAD_START, i & 1);
    panel.poll_pads(source);
    press(0, RETRO_DEVICE_ID_JOYPAD_SELECT, 0);
    panel.poll_pads(source);
    // Waits until the board has taken this coin, because a second press before that would merge
    // with it and the count would fall short. The limit on the spins lets a lost coin fail the
    // test instead of hanging it.
    for (long spins = 0; taken.load() < i + 1 && !torn.load() && spins < 100000000; spins++) std::this_thread::yield();
  }
  stop = true;
  // The thread must have ended before the checks; until then it could still take a coin.
  board.join();
  EXPECT_FALSE(torn.load());
  // A lost coin would make this too low and one delivered twice too high.
  EXPECT_EQ(taken.load(), coins);
  CabinetInputs in;
  // A last read from this thread shows that no coin was left waiting in the panel.
  panel.read_inputs(in);
  EXPECT_EQ(in.coin[0], 0);
}

}  // namespace
}  // namespace vesk::frontend
