// A stand-in for a libretro frontend: loads the built core with dlopen, answers
// environment commands from a per-test script, records every command with its
// decoded payload and captures the core's log.
#pragma once

#include <libretro.h>
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "frontend/test_vulkan.h"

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
  // GET_PREFERRED_HW_RENDER's answer; empty refuses it.
  std::optional<unsigned> preferred_hw_render = RETRO_HW_CONTEXT_OPENGL_CORE;
  // Context types SET_HW_RENDER accepts; the others are refused.
  std::set<unsigned> hw_contexts = {RETRO_HW_CONTEXT_OPENGL, RETRO_HW_CONTEXT_OPENGL_CORE};
  // What the pretended OpenGL context reports through the core's proc-address lookups.
  int gl_major = 4, gl_minor = 5;
  std::string gl_version = "4.5 (test frontend)", gl_renderer = "no GPU";
  // An accepted OpenGL request gets a real context (llvmpipe) in place of the
  // pretended one, with a framebuffer object as the frontend's framebuffer.
  bool real_gl = true;
  // load() calls context_reset after an accepted load, as RetroArch does.
  bool reset_context_on_load = true;
  bool pixel_format = true;  // SET_PIXEL_FORMAT accepted
  bool rumble = false;       // GET_RUMBLE_INTERFACE answered
  // The multi-channel sound extension (0x1005E) answered with a batch callback.
  bool multichannel = false;
  // SET_AUDIO_CALLBACK answered; the test drives the callback itself.
  bool audio_callback = false;
  // The most frames a batch callback takes at once; 0 takes them all.
  size_t batch_limit = 0;
  // input_state's answers; null answers 0.
  std::function<int16_t(unsigned port, unsigned device, unsigned index, unsigned id)> input;

  // Vulkan: the negotiation the frontend uses (2: create_instance and
  // create_device2; 1: create_device; 0: it lets the core make nothing).
  unsigned vk_negotiation = 2;
  // What the frontend's device needs besides the core's (version 1: the
  // required extensions and layers; version 2: added by its wrapper).
  std::vector<std::string> vk_device_extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  std::vector<std::string> vk_device_layers;
  std::optional<VkPhysicalDeviceFeatures> vk_required_features;
  // GET_HW_RENDER_INTERFACE answered, with this interface type.
  bool vk_render_interface = true;
  unsigned vk_interface_type = RETRO_HW_RENDER_INTERFACE_VULKAN;
  // The sync index of each frame, in a cycle.
  std::vector<uint32_t> vk_sync_indices = {1, 2, 3};
  // Each handed image read back at its video_refresh.
  bool vk_read_back = true;
};

struct InputDescriptor {
  unsigned port, device, index, id;
  std::string description;
};

// One video_refresh call.
struct VideoFrame {
  bool has_data;  // false: repeat the last picture
  bool hw;        // RETRO_HW_FRAME_BUFFER_VALID
  unsigned width, height;
  size_t pitch;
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
  // Drives a core linked into the test program instead.
  TestFrontend(Script script, const CoreApi& linked);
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
  std::vector<std::pair<retro_hw_render_callback, bool>> hw_requests;  // from 14, with the answer
  std::optional<retro_hw_render_callback> hw_render;                   // the accepted request
  std::vector<std::pair<std::string, unsigned>> messages;              // from 6: text, frames
  std::vector<std::vector<InputDescriptor>> input_descriptors;         // from 11, one list a call
  std::vector<unsigned> pixel_formats;                                 // from 10
  std::vector<VideoFrame> video_frames;
  std::vector<retro_game_geometry> geometries;  // from 37
  std::vector<size_t> audio_batches;  // frames of each batch
  std::vector<int16_t> audio;         // every sample batched, in order
  struct MultiBatch {
    size_t frames;
    unsigned channels;
    uint32_t mask;
  };
  std::vector<MultiBatch> multichannel_batches;  // through the extension
  std::vector<int16_t> multichannel_audio;       // every sample of those, in order
  std::mutex sound_lock;  // over the sound records: the core's audio callback may fill them
  std::optional<retro_audio_callback> audio_callbacks;  // from SET_AUDIO_CALLBACK
  struct Rumble {
    unsigned port, effect;
    uint16_t strength;
  };
  std::vector<Rumble> rumble_calls;  // through the rumble interface
  size_t input_polls = 0;
  size_t context_resets = 0;
  // From SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, with the command's place in `commands`.
  const retro_hw_render_context_negotiation_interface_vulkan_v2* negotiation = nullptr;
  // Made when a Vulkan context is accepted.
  std::unique_ptr<TestVulkan> vulkan;

  // retro_load_game with a path, then (Vulkan) the negotiation and
  // context_reset when the script says so.
  bool load(const std::string& path);
  // The Vulkan negotiation of the script; the core's answer.
  bool vk_negotiate();
  // retro_run n times.
  void run(unsigned frames);
  // The accepted request's callbacks; nothing without one.
  void context_reset();
  void context_destroy();

  size_t count(unsigned id) const;
  std::string log_text() const;

  static const char* core_path();

 private:
  static bool environment(unsigned cmd, void* data);
  static uintptr_t current_framebuffer();
  static retro_proc_address_t proc_address(const char* symbol);
  static void log_printf(retro_log_level level, const char* format, ...);
  bool handle(unsigned cmd, void* data);

  void* library = nullptr;
  CoreApi core = {};
  std::vector<std::string> strings;  // answers handed to the core stay alive here
};

}  // namespace vesk::test
