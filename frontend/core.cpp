// The libretro exports and the process-wide state behind them.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/services.h"
#include "frontend/core_state.h"
#include "frontend/input_descriptors.h"
#include "frontend/options.h"
#include "frontend/vulkan_context.h"

namespace vesk::frontend {

ExitOwned<CoreState> core;
ExitOwned<SharedSound> shared_sound;
retro_environment_t frontend_environment = nullptr;
retro_video_refresh_t frontend_video_refresh = nullptr;
retro_audio_sample_batch_t frontend_audio_batch = nullptr;
retro_input_poll_t frontend_input_poll = nullptr;
retro_input_state_t frontend_input_state = nullptr;
int renderer_kind = 0;
retro_hw_render_callback hw_render = {};
uint32_t port_devices[2] = {RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD};
uint32_t audio_channels = 2;
vesk_multichannel_audio multichannel = {};
uint64_t state_size = 0;

bool environment(unsigned command, void* data) {
  return frontend_environment && frontend_environment(command, data);
}

namespace {

constexpr retro_controller_description port_controllers[] = {
    {"RetroPad", RETRO_DEVICE_JOYPAD},
    {"Light Gun", RETRO_DEVICE_LIGHTGUN},
};
constexpr retro_controller_info controller_info[] = {
    {port_controllers, 2},
    {port_controllers, 2},
    {nullptr, 0},
};

// The frontend's log takes its level as an enum retro_log_level: it is called
// through a pointer of its own type, since a call through one of another type
// (LogFunction's int) is undefined.
retro_log_printf_t retro_log = nullptr;

void log_to_frontend(int level, const char* format, ...) {
  char text[2100];  // log_message's 2048 and its prefix
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  retro_log(static_cast<retro_log_level>(level), "%s", text);
}

void destroy_shared_sound() { shared_sound.reset(); }
void destroy_core() { core.reset(); }

// What runs when the library is loaded, before any libretro call: the exit
// destructors (they run in the opposite order: the sound buffer, then the core
// state, whose destruction stops the board thread, then the Vulkan device
// context its drawing was made over) and the SH-4's FMA choice.
struct AtLoad {
  AtLoad() {
    atexit(destroy_vk_context);
    atexit(destroy_core);
    atexit(destroy_shared_sound);
    shared_sound.reset(new SharedSound);
    sh4_use_fma = host_allows_sh4_fma();
  }
} at_load;

}  // namespace
}  // namespace vesk::frontend

using namespace vesk;
using namespace vesk::frontend;

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t callback) {
  frontend_environment = callback;
  retro_log_callback log = {};
  if (environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log)) {
    retro_log = log.log;
    frontend_log = log.log ? log_to_frontend : nullptr;
  }
  bool no_game = false;
  environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
  register_options();
  show_game_options(nullptr);
  environment(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info*>(controller_info));
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback) { frontend_video_refresh = callback; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) { frontend_audio_batch = callback; }
RETRO_API void retro_set_input_poll(retro_input_poll_t callback) { frontend_input_poll = callback; }
RETRO_API void retro_set_input_state(retro_input_state_t callback) { frontend_input_state = callback; }

RETRO_API void retro_init(void) {}

RETRO_API void retro_deinit(void) { core.reset(); }

RETRO_API void retro_get_system_info(retro_system_info* info) {
  if (!info) return;
  *info = {};
  info->library_name = "Vesk";
  info->library_version = "v0.1.1 (libretro core " VESK_COMMIT ")";
  info->valid_extensions = "zip|7z";
  info->need_fullpath = true;
  info->block_extract = true;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
  if (!info) return;
  *info = {};
  const uint32_t scale = core ? core->scale : 1;
  info->geometry.base_width = 640 * scale;
  info->geometry.base_height = 480 * scale;
  info->geometry.max_width = 3840;
  info->geometry.max_height = 2880;
  info->geometry.aspect_ratio = 4.0f / 3.0f;
  // A Gaelco frame is 2,000 slices of a 120,000-a-second clock, 1/60 s with
  // its 537.1 samples of the sound window's 32,227 Hz.
  info->timing.fps = 60.0;
  info->timing.sample_rate = core && core->gaelco ? 32227.0 : 44100.0;
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
  if (port > 1) return;
  port_devices[port] = device;
  // The descriptors name what each port's device does.
  if (core && core->game) set_input_descriptors(core->panel);
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) { return false; }
RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}
RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
RETRO_API void* retro_get_memory_data(unsigned) { return nullptr; }
RETRO_API size_t retro_get_memory_size(unsigned) { return 0; }
