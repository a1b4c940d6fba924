// The frontend's process-wide state and the state of the loaded game.
// Touched by the frontend's thread only, unless a member says otherwise.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontend/board_thread.h"
#include "frontend/gaelco_machine.h"
#include "frontend/input_callbacks.h"
#include "frontend/libretro_ext.h"
#include "frontend/panel.h"
#include "frontend/screen.h"
#include "games/game.h"
#include "games/game_list.h"
#include "hikaru/hikaru.h"
#include "pmx1/pmx_scene.h"
#include "render/drawing.h"

struct retro_hw_render_interface_vulkan;
namespace vesk::vk {
class Context;
}

namespace vesk::frontend {

// The state of the loaded game. The members' order matters: destruction in
// the reverse order stops the board thread first and drops the game list last.
struct CoreState {
  // The Gaelco woofer's second-order low-pass: b0, b1, b2, a1, a2 and two
  // history values per channel. The default is a pass-through.
  struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };

  JsonDocument game_list;
  std::optional<vesk::Game> game;
  std::unique_ptr<vesk::Hikaru> hikaru;
  std::unique_ptr<GaelcoMachine> gaelco;
  std::unique_ptr<vesk::Drawing> gaelco_drawing;
  uint32_t gaelco_drawing_scale = 1;
  vesk::PmxScene taken_scene;
  bool scene_taken = false;
  bool gaelco_blank = false;
  GaelcoFrameInput gaelco_frame_input;
  Biquad woofer;
  std::vector<int16_t> woofer_out;
  double woofer_cutoff = 0;
  uint32_t start_volume = 3;
  LibretroScreen screen;
  LibretroPanel panel;
  std::string system_dir;
  std::string save_dir;
  bool context_ready = false;
  std::vector<int16_t> frame_sound;
  bool sound_pending = false;
  uint32_t channels = 2;
  std::string sound_mode = "main";
  double option_level_db = 0;
  bool audio_thread = false;
  retro_set_rumble_state_t set_rumble_state = nullptr;
  bool rumble_on = true;
  bool rumble_small = true;
  uint16_t vibration_level = 0;  // the optional board's sound, smoothed
  uint16_t last_steer = 0x8000;
  double steer_moves[8] = {};  // the wheel's movement in each of the last 8 frames, of the full range
  uint32_t steer_move_count = 0;
  int32_t last_force = 0;  // -63..63
  uint16_t shock_level = 0;
  uint16_t rumble_sent[2] = {0, 0};
  BoardThread board_thread;
  bool threaded = true;
  bool frame_pending = false;
  uint32_t scale = 1;
  uint32_t anisotropy = 1;
  uint8_t upscale_mode = 1;  // 0 raw, 1 snap, 2 native
  uint32_t geometry_sent[2] = {0, 0};
  int64_t speed_start = 0;
  uint32_t speed_frames = 0;
};

// Owns an object until process exit. Its destructor does nothing: the object
// goes in the exit destructors the library registers at load, in a fixed order.
template <class T>
class ExitOwned {
 public:
  constexpr ExitOwned() = default;
  T* get() const { return object; }
  T* operator->() const { return object; }
  explicit operator bool() const { return object != nullptr; }
  // Installs the new object, then destroys the old one.
  void reset(T* next = nullptr) {
    T* old = object;
    object = next;
    delete old;
  }
  T* release() {
    T* taken = object;
    object = nullptr;
    return taken;
  }

 private:
  T* object = nullptr;
};

// The sound buffer shared with the frontend's audio thread.
struct SharedSound {
  std::mutex mutex;
  std::vector<int16_t> samples;
};

extern ExitOwned<CoreState> core;
extern ExitOwned<SharedSound> shared_sound;
// The Vulkan device context made in the frontend's negotiation, and the
// frontend's render interface fetched at its context reset; both outlive a game.
extern ExitOwned<vk::Context> vk_context;
extern const retro_hw_render_interface_vulkan* vk_interface;
extern retro_environment_t frontend_environment;
extern retro_video_refresh_t frontend_video_refresh;
extern retro_audio_sample_batch_t frontend_audio_batch;
extern int renderer_kind;  // 0 OpenGL, 1 Vulkan
extern retro_hw_render_callback hw_render;
extern uint32_t audio_channels;
extern vesk_multichannel_audio multichannel;  // under shared_sound->mutex: the audio thread reads it
extern uint64_t state_size;

// Sends an environment command; false without a frontend callback.
bool environment(unsigned command, void* data);

// An on-screen message for that many frames.
void show_message(const std::string& text, unsigned frames);

// The per-game folder of kept files: <save>/vesk/<set>, or <save>/<set> when
// the save folder's own name is "vesk" in any case.
std::string save_folder();

// Save states: the board's state file made in <save>/vesk-<set>.state.tmp
// and read back; the file is removed either way.
std::string state_temp_path();
std::optional<std::vector<uint8_t>> make_state();
// The Gaelco board's state file: the header, then its 22 items.
bool write_gaelco_state(const AtvTrack& board, const std::string& path);

}  // namespace vesk::frontend
