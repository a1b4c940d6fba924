// The exports of the frontend library linked into a test program, for a
// TestFrontend that drives them in-process.
#pragma once

#include <libretro.h>

#include "frontend/test_frontend.h"

namespace vesk::test {

// Fills the table with the addresses of the retro_ functions resolved by the linker, so no library
// is opened and a test can look at the core's own globals between calls. Each table made here
// leads to the same functions and thus the same core state, so frontends must use it one after
// another. Being inline, the function can be included by several test files without a duplicate
// definition.
inline CoreApi linked_core() {
  CoreApi api;
  api.api_version = retro_api_version;
  api.set_environment = retro_set_environment;
  api.set_video_refresh = retro_set_video_refresh;
  api.set_audio_sample = retro_set_audio_sample;
  api.set_audio_sample_batch = retro_set_audio_sample_batch;
  api.set_input_poll = retro_set_input_poll;
  api.set_input_state = retro_set_input_state;
  api.init = retro_init;
  api.deinit = retro_deinit;
  api.get_system_info = retro_get_system_info;
  api.get_system_av_info = retro_get_system_av_info;
  api.set_controller_port_device = retro_set_controller_port_device;
  api.reset = retro_reset;
  api.run = retro_run;
  api.serialize_size = retro_serialize_size;
  api.serialize = retro_serialize;
  api.unserialize = retro_unserialize;
  api.cheat_reset = retro_cheat_reset;
  api.cheat_set = retro_cheat_set;
  api.load_game = retro_load_game;
  api.load_game_special = retro_load_game_special;
  api.unload_game = retro_unload_game;
  api.get_region = retro_get_region;
  api.get_memory_data = retro_get_memory_data;
  api.get_memory_size = retro_get_memory_size;
  return api;
}

}  // namespace vesk::test
