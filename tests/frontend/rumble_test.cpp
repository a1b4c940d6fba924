// The pads' strengths from the cabinet's outputs, the wheel's shocks and the
// optional board's sound, as the rumble interface receives them.
#include "frontend/rumble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frontend/core_state.h"

namespace vesk::test {
namespace {

using frontend::CoreState;
using frontend::RumbleFrame;

struct Call {
  unsigned port, effect;
  uint16_t strength;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls;

bool record(unsigned port, retro_rumble_effect effect, uint16_t strength) {
  calls.push_back({port, unsigned(effect), strength});
  return true;
}

vesk::Output output(uint32_t number, vesk::Output::Role role, uint8_t player) {
  vesk::Output o;
  o.output = number;
  o.role = role;
  o.player = player;
  return o;
}

// Rumble outputs 3 (player 1) and 10 (player 2), a mute on 20; a drive board
// from output 25 (its force on 25-31, valid with 32).
struct Cabinet {
  Cabinet() {
    vesk::Game game;
    game.outputs.push_back(output(3, vesk::Output::Role::Rumble, 0));
    game.outputs.push_back(output(10, vesk::Output::Role::Rumble, 1));
    game.outputs.push_back(output(20, vesk::Output::Role::Mute, 0));
    game.outputs.push_back(output(5, vesk::Output::Role::Lamp, 0));
    game.option_vibration = true;
    game.drive_first_output = 25;
    state.game = std::move(game);
    state.set_rumble_state = record;
    state.rumble_sent[0] = state.rumble_sent[1] = 0xFFFF;  // as the options leave it
    calls.clear();
  }
  void set(uint32_t n, bool on) {
    const uint8_t bit = uint8_t(0x80 >> ((n - 1) % 8));
    outputs[(n - 1) / 8] = on ? outputs[(n - 1) / 8] | bit : outputs[(n - 1) / 8] & ~bit;
  }
  // The drive board's force: seven bits from output 25 up, 32 on.
  void force_bits(uint32_t o) {
    for (uint32_t bit = 0; bit < 7; ++bit) set(25 + bit, (o >> bit) & 1);
    set(32, true);
  }
  std::vector<Call> frame(uint16_t steer = 0x8000) {
    calls.clear();
    RumbleFrame f;
    f.outputs = outputs;
    f.option_sound = sound;
    f.steer = steer;
    frontend::update_rumble(state, f);
    return calls;
  }
  CoreState state;
  uint8_t outputs[4] = {};
  std::vector<int16_t> sound;
};

std::vector<Call> both(unsigned port, uint16_t strong, uint16_t weak) {
  return {{port, RETRO_RUMBLE_STRONG, strong}, {port, RETRO_RUMBLE_WEAK, weak}};
}
std::vector<Call> concat(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Rumble, OutputsShakeTheirPlayersPads) {
  for (bool small : {true, false}) {
    Cabinet c;
    c.state.rumble_small = small;
    EXPECT_EQ(c.frame(), concat(both(0, 0, 0), both(1, 0, 0)));  // both sent after the options
    EXPECT_TRUE(c.frame().empty());
    c.set(3, true);
    c.set(5, true);  // a lamp shakes nothing
    EXPECT_EQ(c.frame(), both(0, 49152, small ? 49152 : 0));
    EXPECT_TRUE(c.frame().empty());
    c.set(10, true);
    EXPECT_EQ(c.frame(), both(1, 49152, small ? 49152 : 0));
    c.set(3, false);
    c.set(10, false);
    EXPECT_EQ(c.frame(), concat(both(0, 0, 0), both(1, 0, 0)));
    EXPECT_TRUE(c.frame().empty());
  }
}

TEST(Rumble, DisabledStopsAShakingPadOnce) {
  Cabinet c;
  c.set(3, true);
  c.frame();
  c.state.rumble_on = false;
  EXPECT_EQ(c.frame(), both(0, 0, 0));
  EXPECT_TRUE(c.frame().empty());
}

TEST(Rumble, NoInterfaceNoCalls) {
  Cabinet c;
  c.state.set_rumble_state = nullptr;
  c.set(3, true);
  EXPECT_TRUE(c.frame().empty());
}

TEST(Rumble, TheOptionalBoardsSound) {
  Cabinet c;
  c.frame();
  // A square wave at half the full scale: an RMS of one half, the level full.
  for (int i = 0; i < 735; ++i)
    c.sound.insert(c.sound.end(), {int16_t(i % 2 ? 16384 : -16384), int16_t(i % 2 ? 16384 : -16384)});
  uint32_t level = 0;
  for (int frame = 0; frame < 40; ++frame) {
    level = (65535 + 3 * level) >> 2;
    c.frame();
    EXPECT_EQ(c.state.vibration_level, level);
  }
  EXPECT_EQ(c.state.vibration_level, 65532);
  EXPECT_EQ(c.state.rumble_sent[0], 0xF000);
  EXPECT_EQ(c.state.rumble_sent[1], 0);
  // Muted, the device stops at once.
  c.set(20, true);
  c.frame();
  EXPECT_EQ(c.state.vibration_level, 0);
  EXPECT_EQ(c.state.rumble_sent[0], 0);
  c.set(20, false);
  c.frame();
  EXPECT_EQ(c.state.vibration_level, 65535 >> 2);
  // Below 1/32 of the full scale is silence: the level fades by a quarter a frame.
  c.sound.assign(2 * 735, 1000);
  c.frame();
  EXPECT_EQ(c.state.vibration_level, (3 * (65535 >> 2)) >> 2);
  c.sound.assign(2 * 735, 1000);
  for (int frame = 0; frame < 40; ++frame) c.frame();
  EXPECT_EQ(c.state.vibration_level, 0);
  EXPECT_EQ(c.state.rumble_sent[0], 0);
  // A game whose optional board drives no vibration device.
  Cabinet plain;
  plain.state.game->option_vibration = false;
  plain.sound.assign(2 * 735, 30000);
  plain.frame();
  plain.frame();
  EXPECT_EQ(plain.state.vibration_level, 0);
}

// The shock of a force change d with the wheel moved by m of the range.
uint16_t shock_of(double d, double m) {
  const double x = d - 4 - std::min(m * 1600, 50.0);
  return x <= 0 ? 0 : uint16_t(std::round(std::min(2 * x / 63, 1.0) * 65535));
}

TEST(Rumble, WheelShocks) {
  Cabinet c;
  c.frame();
  // o = 0 is the full force one way (63): a jump of 63 from rest.
  c.force_bits(0);
  EXPECT_EQ(c.frame(), both(0, 0xF000, 0xF000));
  EXPECT_EQ(c.state.shock_level, 65535);
  // Held: the shock fades by a quarter a frame.
  c.frame();
  EXPECT_EQ(c.state.shock_level, (3 * 65535) >> 2);
  EXPECT_EQ(c.state.rumble_sent[0], ((3 * 65535) >> 2) & 0xF000);
  // A change of 4 never shakes: o = 4 is a force of 59.
  Cabinet small;
  small.force_bits(0);
  small.frame();
  for (int i = 0; i < 60; ++i) small.frame();  // faded out
  EXPECT_EQ(small.state.shock_level, 0);
  small.force_bits(4);
  small.frame();
  EXPECT_EQ(small.state.shock_level, 0);
  // o = 127 is rest again; o = 64 the full force the other way (-63).
  small.force_bits(64);
  small.frame();
  EXPECT_EQ(small.state.last_force, -63);
  EXPECT_EQ(small.state.shock_level, shock_of(59 + 63, 0));
}

TEST(Rumble, TurningTheWheelIsNoShock) {
  // A force of 50 (o = 13) with the wheel turned by 1/32 of its range: no shock;
  // the same jump with the wheel still shakes the pad.
  for (bool turned : {true, false}) {
    Cabinet c;
    c.frame();
    c.frame(turned ? 0x8000 + 2048 : 0x8000);
    c.force_bits(13);
    c.frame(turned ? 0x8000 + 2048 : 0x8000);
    EXPECT_EQ(c.state.last_force, 50);
    EXPECT_EQ(c.state.shock_level, turned ? 0 : shock_of(50, 0));
    EXPECT_GT(shock_of(50, 0), 0);
  }
  // The movement counts for eight frames.
  Cabinet c;
  c.frame(0x9000);
  for (int i = 0; i < 7; ++i) c.frame(0x9000);
  c.force_bits(13);
  c.frame(0x9000);
  EXPECT_EQ(c.state.shock_level, shock_of(50, 0));
}

TEST(Rumble, GaelcoLevelsAndWheelMotor) {
  Cabinet c;
  c.state.game->outputs.clear();
  c.state.game->outputs.push_back(output(2, vesk::Output::Role::Rumble, 0));
  c.state.game->outputs.push_back(output(12, vesk::Output::Role::Rumble, 1));
  c.frame();
  uint8_t levels[24] = {};
  levels[1] = 128;
  levels[11] = 255;
  levels[16] = 200;  // output 17
  levels[17] = 20;   // output 18
  c.set(2, true);
  c.set(12, true);
  calls.clear();
  RumbleFrame f;
  f.outputs = c.outputs;
  f.gaelco = true;
  f.levels = levels;
  f.wheel_motor = true;
  frontend::update_rumble(c.state, f);
  EXPECT_EQ(c.state.last_force, (200 - 20) * 63 / 255);
  const uint16_t shake = uint16_t(shock_of((200 - 20) * 63 / 255, 0) & 0xF000);
  EXPECT_EQ(calls, concat(both(0, std::max<uint16_t>(128 * 12 / 255 * 4096, shake),
                               std::max<uint16_t>(128 * 12 / 255 * 4096, shake)),
                          both(1, 49152, 49152)));
}

}  // namespace
}  // namespace vesk::test
