/*
 * Turns one board frame into motor strengths for two pads. The update_rumble that takes just the
 * state gathers outputs, levels, sound and steering from the running board and passes them to the
 * other overload. That one keeps its history in CoreState (sound level, wheel force, recent
 * steering moves, shock level), so it has to run once per frame for the smoothing to hold. It
 * calls the frontend when a pad's strength differs from the last one sent.
 */
#include "frontend/rumble.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "games/game_parsers.h"

namespace vesk::frontend {

namespace {

// Outputs count from 1, highest bit first: n = 10 reads byte 1, mask 0x40. Zero and numbers past
// the span read as off.
bool output_on(std::span<const uint8_t> outputs, uint32_t n) {
  if (n == 0 || (n - 1) / 8 >= outputs.size()) return false;
  return outputs[(n - 1) / 8] & (0x80 >> ((n - 1) % 8));
}

// The sound's level: its RMS, doubled, full scale from half the full scale up;
// nothing below 1/32.
uint16_t sound_level(std::span<const int16_t> stereo) {
  const size_t n = stereo.size() / 2;
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double m = (double(stereo[2 * i]) + double(stereo[2 * i + 1])) / 2;
    sum += m * m;
  }
  // An RMS of 0.25 of full scale gives 0.5, so 32768.
  const double rms = std::sqrt(sum / double(n)) / 32768.0;
  if (rms < 1.0 / 32) return 0;
  return uint16_t(std::round(std::min(2 * rms, 1.0) * 65535));
}

uint8_t steer_role() {
  for (size_t i = 0; i < vesk::kControlRoles; ++i)
    if (std::strcmp(vesk::control_role_names[i], "steer") == 0) return uint8_t(i);
  return 0xFF;
}

}  // namespace

void update_rumble(CoreState& state, const RumbleFrame& frame) {
  if (!state.set_rumble_state) return;
  uint16_t strength[2] = {0, 0};
  if (state.rumble_on && state.game) {
    const vesk::Game& game = *state.game;
    bool muted = false;
    for (const vesk::Output& output : game.outputs)
      if (output.role == vesk::Output::Role::Mute && output_on(frame.outputs, output.output)) muted = true;

    uint16_t v = 0;
    // Each frame moves a quarter of the way to the new level: from 0 towards 65535 it goes 16383,
    // then 28671. A lit Mute output drops it to 0 at once.
    if (!frame.gaelco && game.option_vibration && !muted)
      v = uint16_t((sound_level(frame.option_sound) + 3u * state.vibration_level) >> 2);
    state.vibration_level = v;

    // The wheel's force, -63..63.
    int32_t g = 0;
    if (frame.gaelco) {
      if (frame.wheel_motor && frame.levels) g = (int32_t(frame.levels[16]) - int32_t(frame.levels[17])) * 63 / 255;
    } else if (const uint32_t f = game.drive_first_output; f != 0 && output_on(frame.outputs, f + 7)) {
      int32_t o = 0;
      for (uint32_t bit = 0; bit < 7; ++bit)
        if (output_on(frame.outputs, f + bit)) o |= 1 << bit;
      // The seven bits hold two ranges, one per direction: 0 gives 63 and 63 gives 0, while 64
      // gives -63 and 127 gives 0.
      g = o < 64 ? 63 - o : o - 127;
    }

    // The player's own turning of the wheel is not a shock.
    const uint16_t s = frame.steer;
    state.steer_moves[state.steer_move_count % 8] = std::abs(int32_t(s) - int32_t(state.last_steer)) / 65535.0;
    state.steer_move_count++;
    state.last_steer = s;
    const double moved = *std::max_element(std::begin(state.steer_moves), std::end(state.steer_moves));
    // The largest of the last eight moves counts; a move of 1/32 of the range already reaches the
    // cap of 50.
    const double turned = std::min(moved * 1600, 50.0);
    // A force jump of 20 with the wheel still leaves 16, which makes a shock of 33288.
    const double x = std::abs(g - state.last_force) - 4 - turned;
    state.last_force = g;
    const uint32_t shock = x <= 0 ? 0 : uint32_t(std::round(std::min(2 * x / 63, 1.0) * 65535));
    // A shock rises at once but fades by about a quarter per frame: 65535, then 49151.
    state.shock_level = uint16_t(std::max(shock, (shock + 3u * state.shock_level) >> 2));
    // Keeping the top four bits makes steps of 4096, so small changes cause no new call.
    const uint16_t shake = uint16_t(std::max(state.shock_level, v) & 0xF000);

    for (unsigned pad = 0; pad < 2; ++pad) {
      uint32_t top = 0;
      for (const vesk::Output& output : game.outputs) {
        if (output.role != vesk::Output::Role::Rumble || output.player != pad) continue;
        if (!output_on(frame.outputs, output.output)) continue;
        const uint32_t level = frame.gaelco && frame.levels && output.output >= 1 && output.output <= 24
                                   ? frame.levels[output.output - 1]
                                   : 255;
        top = std::max(top, level);
      }
      // The division comes first, giving steps 0 to 12: level 21 gives 0, 22 gives 4096 and 255
      // gives 49152.
      strength[pad] = uint16_t(top * 12 / 255 * 4096);
    }
    strength[0] = std::max(strength[0], shake);
  }
  // With rumble off the strengths are 0, so a pad still shaking is stopped here once.
  for (unsigned pad = 0; pad < 2; ++pad) {
    if (strength[pad] == state.rumble_sent[pad]) continue;
    state.set_rumble_state(pad, RETRO_RUMBLE_STRONG, strength[pad]);
    state.set_rumble_state(pad, RETRO_RUMBLE_WEAK, state.rumble_small ? strength[pad] : 0);
    state.rumble_sent[pad] = strength[pad];
  }
}

void update_rumble(CoreState& state) {
  if (!state.hikaru && !state.gaelco) return;
  RumbleFrame frame;
  if (state.gaelco) {
    frame.gaelco = true;
    frame.outputs = state.gaelco->outputs;
    frame.levels = state.gaelco->output_levels.data();
    frame.wheel_motor = state.gaelco->wheel_motor;
  } else {
    frame.outputs = state.hikaru->outputs();
    frame.option_sound = state.hikaru->sound(1);
  }
  static const uint8_t steer = steer_role();
  for (const vesk::Control& control : state.panel.controls)
    if (control.kind == vesk::Control::Kind::Analog && control.role == steer) {
      frame.steer = state.panel.analog(control.channel);
      break;
    }
  update_rumble(state, frame);
}

}  // namespace vesk::frontend
