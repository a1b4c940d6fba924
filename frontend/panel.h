// The cabinet's controls as the frontend binds them: the game's controls read
// from the frontend's pads and light guns into one CabinetInputs image a frame,
// handed to the board when it polls its cabinet.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/board.h"
#include "common/cabinet_inputs.h"
#include "games/game.h"

namespace vesk::frontend {

// What a poll reads of the frontend: its poll and state callbacks and the
// devices of ports 0 and 1 (RETRO_DEVICE_JOYPAD or RETRO_DEVICE_LIGHTGUN).
struct PadSource {
  retro_input_poll_t poll = nullptr;
  retro_input_state_t state = nullptr;
  uint32_t devices[2] = {RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD};
};

class LibretroPanel final : public vesk::HikaruPanel {
 public:
  // One poll of the frontend's globals (frontend_input_poll, frontend_input_state,
  // port_devices) into the image and the coins; nothing unless a game is loaded.
  // Frontend thread, once at the top of every retro_run.
  void poll_pads();
  // The same from an explicit source.
  void poll_pads(const PadSource& source);

  // Copies the image out and takes the pending coins; any thread, inside the
  // board's frame.
  void read_inputs(vesk::CabinetInputs& out) override;
  // One analog channel of the last poll's image (0 beyond the eight).
  uint16_t analog(uint8_t channel);

  // The game's controls (or the defaults) followed by the two service switches.
  std::vector<vesk::Control> controls;
  std::vector<vesk::SwitchRef> grounded;  // held pressed in every frame
  std::vector<uint64_t> position;         // one a control (positions controls)
  std::vector<uint8_t> held[2];           // L held, R held; one a control

 private:
  friend void bind_controls(LibretroPanel& panel, const vesk::Game& game);
  bool bound = false;  // by bind_controls, for the core state's life
  // The image of the last poll (its coin fields stay 0) and the pending coins
  // of players 1 and 2 are what the board thread shares: under the lock.
  std::mutex lock;
  vesk::CabinetInputs inputs = {};
  uint8_t coin[2] = {0, 0};

 public:
  uint8_t coin_held[2] = {0, 0};  // SELECT held on port 0, port 1
};

// Fills the panel from the game's controls; clears the coins. Only while the
// board thread is stopped (load, reset).
void bind_controls(LibretroPanel& panel, const vesk::Game& game);

// A frontend reading onto a channel: a full axis (-32768..32767) or, with half,
// a trigger (0..32767); the low ends right, down and pressed reverse it.
uint16_t scale_analog(vesk::Control::Low low, int32_t value, bool half);

// The RetroPad button of one of the sixteen pad names a switch control may
// name ("a", "leftshoulder", "dpup", ...); null for any other name.
const unsigned* retropad_button(std::string_view name);

}  // namespace vesk::frontend
