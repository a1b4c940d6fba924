// What the frontend gave the core to read its pads: the poll and state
// callbacks and the device plugged into ports 0 and 1. Frontend thread only.
#pragma once

#include <libretro.h>

#include <cstdint>

namespace vesk::frontend {

extern retro_input_poll_t frontend_input_poll;
extern retro_input_state_t frontend_input_state;
extern uint32_t port_devices[2];  // RETRO_DEVICE_JOYPAD or RETRO_DEVICE_LIGHTGUN

}  // namespace vesk::frontend
