// The pads shake as the cabinet does: its rumble outputs, the shocks of a
// force-feedback wheel and the sound level of an optional board that drives a
// vibration device.
#pragma once

#include <cstdint>
#include <span>

#include "frontend/core_state.h"

namespace vesk::frontend {

// What one board frame gives the rumble.
struct RumbleFrame {
  // Output n (from 1) is bit 0x80 >> ((n - 1) mod 8) of byte (n - 1) / 8.
  std::span<const uint8_t> outputs;
  bool gaelco = false;
  // Gaelco: the holder's levels of outputs 1 to 24, and whether a wheel motor is fitted.
  const uint8_t* levels = nullptr;
  bool wheel_motor = false;
  // Hikaru: the optional sound board's stereo samples of the frame.
  std::span<const int16_t> option_sound;
  // The steering channel (0x8000 at rest or without a wheel).
  uint16_t steer = 0x8000;
};

// Once per board frame, with the board idle. Nothing without a rumble interface.
void update_rumble(CoreState& state, const RumbleFrame& frame);
// The Hikaru's frame.
void update_rumble(CoreState& state);

}  // namespace vesk::frontend
