// A stand-in for a libretro frontend: loads the built core with dlopen, answers
// environment commands from a per-test script, records every command with its
// decoded payload and captures the core's log.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// The 25 exports of libretro API version 1.
struct CoreApi {
  unsigned (*api_version)();
  void (*set_environment)(retro_environment_t);
  void (*set_video_refresh)(retro_video_refresh_t);
  void (*set_audio_sample)(retro_audio_sample_t);
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
  void (*set_input_poll)(retro_input_poll_t);
  void (*set_input_state)(retro_input_state_t);
  void (*init)();
  void (*deinit)();
  void (*get_system_info)(retro_system_info*);
  void (*get_system_av_info)(retro_system_av_info*);
  void (*set_controller_port_device)(unsigned, unsigned);
  void (*reset)();
  void (*run)();
  size_t (*serialize_size)();
  bool (*serialize)(void*, size_t);
  bool (*unserialize)(const void*, size_t);
  void (*cheat_reset)();
  void (*cheat_set)(unsigned, bool, const char*);
  bool (*load_game)(const retro_game_info*);
  bool (*load_game_special)(unsigned, const retro_game_info*, size_t);
  void (*unload_game)();
  unsigned (*get_region)();
  void* (*get_memory_data)(unsigned);
  size_t (*get_memory_size)(unsigned);
};

// What the frontend answers. An empty optional refuses the command.
struct Script {
  std::optional<unsigned> options_version = 2;
  std::optional<unsigned> language = 0;
  bool log_interface = true;
  std::optional<std::string> system_dir;
  std::optional<std::string> save_dir;
  std::map<std::string, std::string> variables;  // GET_VARIABLE answers
  bool variables_updated = false;
};

// One option as the core registered it, whatever the form.
struct Option {
  std::string key;
  std::optional<std::string> desc, info;
  std::vector<std::pair<std::string, std::optional<std::string>>> values;  // value, label
  std::optional<std::string> default_value;
  std::optional<std::string> category;
};

struct Command {
  unsigned id;
  bool answered;
};

class TestFrontend {
 public:
  // Loads the core fresh (it must not be loaded already) and hands it the callbacks.
  explicit TestFrontend(Script script = {});
  ~TestFrontend();
  TestFrontend(const TestFrontend&) = delete;
  TestFrontend& operator=(const TestFrontend&) = delete;

  // retro_set_environment and the other set_* calls, as RetroArch does before retro_init.
  void connect();

  const CoreApi& api() const { return core; }
  Script script;

  // Recorded while the core runs.
  std::vector<Command> commands;
  std::vector<std::pair<int, std::string>> log;
  std::vector<Option> options_us;  // from 68, 54 or 16
  std::optional<std::vector<Option>> options_local;  // from 68 or 54, when a local table came
  bool v2_categories_empty = false;
  std::vector<std::pair<std::string, bool>> option_display;  // from 55
  std::vector<std::vector<std::pair<std::string, unsigned>>> controllers;  // from 35: per port, name and device
  std::vector<std::string> variable_queries;  // keys asked with 15

  size_t count(unsigned id) const;
  std::string log_text() const;

  static const char* core_path();

 private:
  static bool environment(unsigned cmd, void* data);
  static void log_printf(retro_log_level level, const char* format, ...);
  bool handle(unsigned cmd, void* data);

  void* library = nullptr;
  CoreApi core = {};
  std::vector<std::string> strings;  // answers handed to the core stay alive here
};

}  // namespace vesk::test
