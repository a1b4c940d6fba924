// What stands between the panel and a Gaelco board: each frame it turns the
// cabinet image into the board's switch and analog bytes (the game's ports,
// coins, test and service, Smashing Drive's start-volume ramp, Gaelco
// Football's kick sensor), runs the board, and turns its outputs into output
// bits and levels for the rumble. It also keeps the board's changed flash or
// NAND contents in "kept.bin".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/cabinet_inputs.h"
#include "gaelco/atvtrack.h"
#include "games/game.h"

namespace vesk::frontend {

// One frame's inputs and drawing settings, filled before the frame is run.
struct GaelcoFrameInput {
  CabinetInputs inputs = {};  // the coins here are the panel's flags of this frame
  uint32_t scale = 1;
  uint32_t upscale_mode = 0;
  bool fragment_lists = false;
};

struct GaelcoMachine {
  // The analog controls of one player's kicking stick.
  struct KickChannels {
    uint8_t side = 0;
    uint8_t forward = 0;
    bool present = false;
  };
  // The flick recogniser of one player.
  struct KickState {
    float side = 0, depth = 0, peak = 0;
    uint32_t flick_frames = 0, busy_frames = 0, rest_frames = 0;
    bool flicking = false;
    std::array<uint8_t, 3> bytes = {48, 128, 128};
  };

  std::string kept_path;  // empty without a save folder
  std::unique_ptr<AtvTrack> board;
  std::vector<Control> controls;
  std::vector<uint16_t> grounded;         // low byte the switch byte, high byte the bit
  std::vector<uint32_t> grounded_analog;  // analog bytes held at 0
  std::array<KickChannels, 2> kick_channels{};
  uint32_t volume_down_frames = 0;
  uint32_t volume_up_frames = 0;
  uint32_t coin_countdown = 0;
  std::array<KickState, 2> kick{};
  std::array<uint8_t, 3> outputs{};         // outputs 1 to 24
  std::array<uint8_t, 24> output_levels{};  // output n at n - 1
  bool wheel_motor = false;
};

// The frames VOLUME UP is held after the ramp down, by start-volume index 0-4.
uint32_t start_volume_frames(uint32_t index);

// The holder of a board already built, reset and loaded: the game's controls,
// grounded lists, kick channels and ramp, the kick bytes at rest.
std::unique_ptr<GaelcoMachine> make_gaelco_holder(const Game& game, std::unique_ptr<AtvTrack> board,
                                                  std::string kept_path, uint32_t start_volume);

// The core state's game: its board built with "kept.bin" of the save folder
// read before the reset, and its holder put into the core state.
void make_gaelco_machine();

// One board frame from the frame's inputs.
void run_gaelco_frame(GaelcoMachine& machine, const GaelcoFrameInput& input);

// After the frame, with the board idle: its scene and blank state, its sound
// mixed and the rumble driven.
void take_gaelco_frame();

// The board's changed sectors or blocks into the kept path; nothing when none changed.
void write_kept_file(const AtvTrack& board, const GaelcoMachine& machine);

}  // namespace vesk::frontend
