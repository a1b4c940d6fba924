// What the frontend sees of an emulated board, and what the Hikaru board sees
// of the frontend. Both board families include this; neither depends on the
// other's folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

struct Game;
struct CabinetInputs;
class StateStream;

// What a link to other cabinets is doing, for the frontend's messages.
struct LinkStatus {
  bool has_network_board = false;
  bool has_cable = false;       // ring mode: a TCP link to other cabinets
  bool link_failed = false;
  bool previous_linked = false;  // the previous cabinet is connected to us
  bool next_linked = false;      // we are connected to the next cabinet
};

class Board {
 public:
  virtual ~Board() = default;
  virtual const Game* game() const = 0;
  // Frames run since power-on.
  virtual uint32_t frame() const = 0;
  virtual void run_frame() = 0;
  // The board asks to be switched off and on (a cabinet seat was written).
  virtual bool restart_asked() const = 0;
  virtual bool save_state(const std::string& path) = 0;
  virtual bool load_state(const std::string& path) = 0;
  // Output n (from 1) is bit 0x80 >> ((n - 1) mod 8) of byte (n - 1) / 8.
  virtual std::span<const uint8_t> outputs() const = 0;
  virtual std::span<const uint8_t> aux_outputs() const = 0;
  // Stereo pairs of the last frame; index 0 main sound board, 1 option board.
  virtual const std::vector<int16_t>& sound(uint8_t index) const = 0;
  // Absent without a force-feedback wheel.
  virtual std::optional<int32_t> wheel_force() const = 0;
  virtual LinkStatus link_status() const = 0;
  virtual uint64_t frame_period_ns() const = 0;
};

// The frontend's screen as the Hikaru board reaches it.
class HikaruScreen {
 public:
  virtual ~HikaruScreen() = default;
  // The GPU's command processor started a new display list.
  virtual void list_begun() = 0;
  // Texture RAM of a bank changed in this rectangle (0, 0, 2048, 1024: all of it);
  // waits while the frontend draws.
  virtual void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
  // Returns once the frontend is not drawing.
  virtual void wait_idle() = 0;
  virtual void forget_texture_ram() = 0;
  virtual bool save_state(StateStream& stream) = 0;
  virtual bool load_state(StateStream& stream) = 0;
};

// The cabinet's controls as the board sees them.
class HikaruPanel {
 public:
  virtual ~HikaruPanel() = default;
  // Fills switches and channels; hands the pending coins over once.
  virtual void read_inputs(CabinetInputs& out) = 0;
};

}  // namespace vesk
