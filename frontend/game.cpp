// A game's life in the core: loading it into a running board, the frame loop,
// the board thread's start, reset and unload, and the hardware context's
// callbacks around them.
#include <GL/glew.h>
#include <libretro.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/services.h"
#include "frontend/board_files.h"
#include "frontend/core_state.h"
#include "frontend/drawing_setup.h"
#include "frontend/input_descriptors.h"
#include "frontend/options.h"
#include "frontend/panel.h"
#include "frontend/picture.h"
#include "frontend/rumble.h"
#include "frontend/sound.h"
#include "frontend/vulkan_context.h"
#include "games/missing_files.h"
#include "games/rom_search.h"

namespace vesk::frontend {

void show_message(const std::string& text, unsigned frames) {
  if (!frontend_environment) return;
  retro_message message = {text.c_str(), frames};
  environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

std::string save_folder() {
  namespace fs = std::filesystem;
  const std::string& dir = core->save_dir;
  std::string last = dir.empty() || dir.back() == '/' ? std::string() : fs::path(dir).filename().string();
  for (char& c : last) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string base = last == "vesk" ? dir : (fs::path(dir) / "vesk").string();
  return (fs::path(base) / core->game->name).string();
}

void forget_drawing() {
  if (!core) return;
  core->board_thread.wait();
  core->frame_pending = false;
  core->sound_pending = false;
  core->screen.renderer.reset();
  core->gaelco_drawing.reset();
  core->scene_taken = false;
  core->context_ready = false;
}

namespace {

// The frontend's answer to GET_VARIABLE; null when it gives none.
const char* variable(const char* key) {
  retro_variable query = {key, nullptr};
  if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE, &query)) return nullptr;
  return query.value;
}

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The board's frame counter, also read while the board thread runs the next
// frame: a 32-bit word written by that thread alone.
uint32_t frame_count(const Hikaru& board) { return __atomic_load_n(&board.frame_count, __ATOMIC_RELAXED); }

void context_reset();
void context_destroy();

// What the context's lookups gave: enough to check the version and to drop
// errors the frontend left behind.
using GlGetIntegerv = void (*)(unsigned, int*);
using GlGetString = const unsigned char* (*)(unsigned);
using GlGetError = unsigned (*)();
GlGetError gl_get_error = nullptr;

// Debian's RetroArch (driver gl) prefers a compatibility context and fails to
// set up the core's framebuffer on a core context it accepted: there a
// compatibility context of any version, which it makes its newest, is asked.
bool ask_opengl(bool compatibility) {
  hw_render = {};
  if (compatibility) {
    hw_render.context_type = RETRO_HW_CONTEXT_OPENGL;
    hw_render.version_major = 0;
    hw_render.version_minor = 0;
  } else {
    hw_render.context_type = RETRO_HW_CONTEXT_OPENGL_CORE;
    hw_render.version_major = 4;
    hw_render.version_minor = 3;
  }
  hw_render.depth = true;
  hw_render.stencil = false;
  hw_render.bottom_left_origin = true;
  hw_render.context_reset = &context_reset;
  hw_render.context_destroy = &context_destroy;
  hw_render.cache_context = false;
  hw_render.debug_context = false;
  log_message(1, "OpenGL: asking for %s\n",
              compatibility ? "a compatibility context (type 1, version 0.0)" : "a core context (type 3, version 4.3)");
  return environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw_render);
}

// Vulkan 1.3, with the negotiation interface right after an acceptance.
bool ask_vulkan() {
  hw_render = {};
  hw_render.context_type = RETRO_HW_CONTEXT_VULKAN;
  hw_render.version_major = (1u << 22) | (3u << 12);  // 1.3.0 as Vulkan packs it
  hw_render.version_minor = 0;
  hw_render.depth = false;
  hw_render.stencil = false;
  hw_render.bottom_left_origin = false;
  hw_render.context_reset = &context_reset;
  hw_render.context_destroy = &context_destroy;
  hw_render.cache_context = false;
  hw_render.debug_context = false;
  if (!environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &hw_render)) return false;
  send_vulkan_negotiation();
  return true;
}

// The hardware context of a load; false after its messages.
bool negotiate_context() {
  unsigned preferred = 0;
  bool preferred_known = false;
  auto ask_preferred = [&] {
    if (!preferred_known) preferred_known = environment(RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER, &preferred);
    if (!preferred_known) preferred = 0;
  };
  const char* choice = variable("vesk_renderer");
  bool vulkan_first;
  if (choice && std::strcmp(choice, "vulkan") == 0) {
    vulkan_first = true;
  } else if (choice && std::strcmp(choice, "opengl") == 0) {
    vulkan_first = false;
  } else {
    ask_preferred();
    // Types 1 to 5 are OpenGL and OpenGL ES.
    vulkan_first = !(preferred >= RETRO_HW_CONTEXT_OPENGL && preferred <= RETRO_HW_CONTEXT_OPENGLES_VERSION);
  }
  // OpenGL in the form the frontend prefers.
  auto ask = [&](bool vulkan) {
    if (vulkan) return ask_vulkan();
    ask_preferred();
    return ask_opengl(preferred == RETRO_HW_CONTEXT_OPENGL);
  };
  const char* names[2] = {"OpenGL", "Vulkan"};
  bool vulkan = vulkan_first;
  if (!ask(vulkan)) {
    vulkan = !vulkan;
    if (!ask(vulkan)) {
      log_message(3, "the frontend gave neither Vulkan nor an OpenGL 4.3 core context\n");
      show_message("Vesk needs Vulkan 1.3 or OpenGL 4.3: set Settings > Drivers > Video to vulkan or glcore", 600);
      return false;
    }
    show_message(std::string("Vesk: RetroArch could not give the core ") + names[vulkan_first] + "; running on " +
                     names[vulkan],
                 300);
  }
  renderer_kind = vulkan ? 1 : 0;
  log_message(1, "renderer: %s\n", names[renderer_kind]);
  return true;
}

void start_board_thread() {
  if (!core->threaded) return;
  if (GaelcoMachine* machine = core->gaelco.get()) {
    CoreState* state = core.get();
    core->board_thread.start([state, machine] { run_gaelco_frame(*machine, state->gaelco_frame_input); });
    return;
  }
  Hikaru* board = core->hikaru.get();
  core->board_thread.start([board] { board->run_frame(); });
}

// The board thread is stopped and the board's kept files written.
void stop_and_keep() {
  core->board_thread.stop();
  if (core->hikaru) save_board_files(*core->hikaru);
  if (core->gaelco && !core->gaelco->kept_path.empty()) write_kept_file(*core->gaelco->board, *core->gaelco);
}

bool fail_load() {
  core.reset();
  return false;
}

bool reset_opengl_context() {
  auto lookup = [](const char* name) { return hw_render.get_proc_address ? hw_render.get_proc_address(name) : nullptr; };
  auto get_integerv = reinterpret_cast<GlGetIntegerv>(lookup("glGetIntegerv"));
  auto get_string = reinterpret_cast<GlGetString>(lookup("glGetString"));
  gl_get_error = reinterpret_cast<GlGetError>(lookup("glGetError"));
  int major = 0, minor = 0;
  if (get_integerv) {
    get_integerv(0x821B, &major);  // GL_MAJOR_VERSION
    get_integerv(0x821C, &minor);  // GL_MINOR_VERSION
  }
  const unsigned char* version = get_string ? get_string(0x1F02) : nullptr;   // GL_VERSION
  const unsigned char* renderer = get_string ? get_string(0x1F01) : nullptr;  // GL_RENDERER
  log_message(1, "OpenGL %s, %s\n", version ? reinterpret_cast<const char*>(version) : "(no version)",
              renderer ? reinterpret_cast<const char*>(renderer) : "(no renderer)");
  // The drawing's older paths reach back to 4.1.
  if (major < 4 || (major == 4 && minor < 1)) {
    log_message(3, "the frontend's OpenGL context is %d.%d: Vesk needs OpenGL 4.3, or 4.1 at least\n", major, minor);
    show_message("Vesk needs OpenGL 4.3 (4.1 at least); the frontend gave OpenGL " + std::to_string(major) + "." +
                     std::to_string(minor),
                 600);
    return false;
  }
  // GLEW's own lookups find the entry points of the context made current.
  glewExperimental = GL_TRUE;
  const GLenum glew = glewInit();
  // Under EGL GLEW finds no GLX display after loading everything: an error
  // with OpenGL 3.2 there is no error.
  if (glew != GLEW_OK && !GLEW_VERSION_3_2) {
    log_message(3, "GLEW: %s\n", reinterpret_cast<const char*>(glewGetErrorString(glew)));
    return false;
  }
  // GLEW asks a core context for the old extension string.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

void context_reset() {
  if (!(renderer_kind == 1 ? reset_vulkan_context() : reset_opengl_context())) return;
  if (!core) return;
  core->context_ready = true;
  create_renderer();
}

void context_destroy() {
  log_message(1, "context destroyed\n");
  forget_drawing();
  if (renderer_kind == 1) destroy_vk_device();
}

// No picture of our own: the frontend shows its last one again.
void repeat_picture(unsigned width, unsigned height) {
  if (frontend_video_refresh) frontend_video_refresh(nullptr, width, height, 0);
}

void speed_line(uint32_t board_frame) {
  CoreState& state = *core.get();
  const int64_t now = monotonic_ns();
  const uint32_t counted = state.speed_frames;
  state.speed_frames = counted + 1;
  if (counted == 0) {
    state.speed_start = now;
    return;
  }
  if (counted + 1 > 600) {
    log_message(1, "speed: %.1f frames a second (60 is full speed), frame %u\n",
                600 / (double(now - state.speed_start) / 1e9), board_frame);
    state.speed_frames = 1;
    state.speed_start = now;
  }
}

// The frame's mixed sound, once.
void hand_over_sound(CoreState& state) {
  if (!state.sound_pending) return;
  state.sound_pending = false;
  push_sound(state, state.frame_sound, state.channels);
}

void run_gaelco() {
  CoreState& state = *core.get();
  if (!state.gaelco_drawing && state.context_ready) create_drawing();
  if (!state.gaelco_drawing || !state.context_ready) {
    repeat_picture(640, 480);
    return;
  }
  bool updated = false;
  if (environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) read_options(state);
  if (renderer_kind == 0 && gl_get_error)
    while (gl_get_error() != 0) {
    }
  GaelcoMachine& machine = *state.gaelco;
  if (!state.threaded) {
    apply_renderer_settings();
    run_gaelco_frame(machine, state.gaelco_frame_input);
    take_gaelco_frame();
    hand_over_sound(state);
    present_frame();
  } else {
    state.board_thread.wait();
    const bool taken = state.frame_pending;
    if (taken) take_gaelco_frame();
    apply_renderer_settings();
    state.board_thread.kick();
    state.frame_pending = true;
    hand_over_sound(state);
    if (taken)
      present_frame();
    else
      repeat_picture(640 * state.scale, 480 * state.scale);
  }
  speed_line(__atomic_load_n(&machine.board->frame_count, __ATOMIC_RELAXED));
}

void run_hikaru() {
  CoreState& state = *core.get();
  Hikaru& board = *state.hikaru;
  if (!state.screen.renderer && state.context_ready) create_renderer();
  // No board frame runs without a drawing.
  if (!state.screen.renderer || !state.context_ready) {
    repeat_picture(640, 480);
    return;
  }
  Renderer& renderer = *state.screen.renderer;
  bool updated = false;
  if (environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) read_options(state);
  if (renderer_kind == 0 && gl_get_error)
    while (gl_get_error() != 0) {
    }
  const ViewArea no_view;
  if (!state.threaded) {
    board.gpu->advance_ring();
    board.run_frame();
    renderer.take_frame(board.frame(), no_view);
    apply_renderer_settings(renderer);
    renderer.draw_frame();
    hand_over_picture(renderer.drawing().window_picture());
    mix_sound(state);
    hand_over_sound(state);
    update_rumble(state);
  } else {
    state.board_thread.wait();
    const bool taken = state.frame_pending;
    // The screen stays busy from the take until the taken frame is drawn.
    if (taken) {
      renderer.take_frame(board.frame(), no_view);
      mix_sound(state);
      update_rumble(state);
      state.screen.set_busy();
    } else {
      state.screen.clear_busy();
    }
    board.gpu->advance_ring();
    state.board_thread.kick();
    state.frame_pending = true;
    hand_over_sound(state);
    if (taken) {
      apply_renderer_settings(renderer);
      renderer.draw_frame();
      state.screen.clear_busy();
      hand_over_picture(renderer.drawing().window_picture());
    } else {
      repeat_picture(640 * state.scale, 480 * state.scale);
    }
  }
  speed_line(frame_count(board));
}

}  // namespace
}  // namespace vesk::frontend

using namespace vesk;
using namespace vesk::frontend;

RETRO_API bool retro_load_game(const retro_game_info* info) {
  if (!info || !info->path) return false;
  core.reset(new CoreState);
  CoreState& state = *core.get();
  state_size = 0;

  const char* dir = nullptr;
  state.system_dir = environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &dir) && dir ? dir : ".";
  dir = nullptr;
  state.save_dir = environment(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &dir) && dir ? std::string(dir) : state.system_dir;

  state.game_list = open_game_list(state.system_dir);
  if (!state.game_list) return fail_load();

  std::string set_name = std::filesystem::path(info->path).stem().string();
  for (char& c : set_name) c = char(std::tolower(static_cast<unsigned char>(c)));

  if (!find_game(state.game_list.get(), set_name)) {
    log_message(3,
                "'%s' is not a game Vesk knows (a MAME set name: airtrix, braveff, pharrier, sgnascar, swracer, von4, "
                "atvtrack, gfootbal, smashdrv...)\n",
                set_name.c_str());
    show_message("Vesk: not a Hikaru or Gaelco game set (airtrix, braveff, pharrier, atvtrack, smashdrv...)", 300);
    return fail_load();
  }

  {
    RomSearch search = make_rom_search(info->path, state.system_dir);
    state.game = load_game(state.game_list.get(), &search, set_name);
    if (!state.game) {
      const MissingFilesReport report =
          report_missing_files(set_name, list_missing_files(state.game_list.get(), search, set_name));
      for (const std::string& line : report.log_lines) log_message(3, "%s", line.c_str());
      show_message(report.message, missing_files_message_frames);
      return fail_load();
    }
  }
  const std::string& mach = state.game->mach;
  const bool gaelco = mach == "atvtrack" || mach == "smashdrv";
  if (!gaelco && mach != "hikaru") {
    log_message(3, "'%s' is a %s game, neither a Hikaru nor a Gaelco game\n", set_name.c_str(), mach.c_str());
    return fail_load();
  }

  read_options(state);
  show_game_options(option_set_name(set_name));
  unsigned pixel_format = RETRO_PIXEL_FORMAT_XRGB8888;
  environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &pixel_format);
  if (!negotiate_context()) return fail_load();

  if (gaelco)
    make_gaelco_machine();
  else
    make_hikaru(state.hikaru, *state.game, NetLinkSettings{});
  if (!state.hikaru && !state.gaelco) {
    log_message(3, "the board could not be made for '%s'\n", set_name.c_str());
    return fail_load();
  }
  bind_controls(state.panel, *state.game);
  set_input_descriptors(state.panel);

  offer_multichannel(option_set_name(set_name));
  set_up_audio(state);
  retro_rumble_interface rumble = {};
  if (environment(RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE, &rumble)) state.set_rumble_state = rumble.set_rumble_state;

  // A Gaelco board was read and reset when it was made.
  if (state.hikaru) {
    state.hikaru->screen = &state.screen;
    state.hikaru->panel = &state.panel;
    state.hikaru->load_saves(save_folder());
    state.hikaru->reset();
  }

  const char* threaded = variable("vesk_threaded");
  state.threaded = !(threaded && std::strcmp(threaded, "disabled") == 0);
  start_board_thread();
  log_message(1, "%s (%s) loaded%s\n", state.game->title.c_str(), set_name.c_str(),
              state.threaded ? ", the board on a thread of its own" : "");
  return true;
}

RETRO_API void retro_unload_game(void) {
  if (!core) return;
  log_message(1, "content unloaded\n");
  show_game_options(nullptr);
  drop_multichannel();
  if (core->set_rumble_state)
    for (unsigned port = 0; port < 2; ++port)
      if (core->rumble_sent[port] != 0) {
        core->set_rumble_state(port, RETRO_RUMBLE_STRONG, 0);
        core->set_rumble_state(port, RETRO_RUMBLE_WEAK, 0);
      }
  stop_and_keep();
  // The renderer's objects may still be in the device's work.
  idle_vulkan_device();
  core->screen.renderer.reset();
  core->gaelco_drawing.reset();
  core.reset();
#ifdef __GLIBC__
  // glibc keeps the heap a board freed (its memories and tables, some 300 MB
  // resident once its mmap threshold has grown past them) for the next load;
  // the frontend's process gets it back instead.
  malloc_trim(0);
#endif
}

RETRO_API void retro_reset(void) {
  if (!core || (!core->hikaru && !core->gaelco)) return;
  CoreState& state = *core.get();
  stop_and_keep();
  state.frame_pending = false;
  state.sound_pending = false;
  if (state.gaelco) {
    // The kept file just written is read back by the new board.
    make_gaelco_machine();
    bind_controls(state.panel, *state.game);
    start_board_thread();
    log_message(1, "reset: the board made again\n");
    return;
  }
  idle_vulkan_device();
  state.screen.renderer.reset();
  std::unique_ptr<Hikaru> board;
  make_hikaru(board, *state.game, NetLinkSettings{});
  if (!board) {
    log_message(3, "reset: the board could not be made again\n");
    // The old board, idle and its files written, goes on where it stopped.
    start_board_thread();
    log_message(2, "reset: the old board runs on%s\n", state.threaded ? " with its board thread started again" : "");
    return;
  }
  state.hikaru = std::move(board);
  bind_controls(state.panel, *state.game);
  state.hikaru->screen = &state.screen;
  state.hikaru->panel = &state.panel;
  state.hikaru->load_saves(save_folder());
  state.hikaru->reset();
  if (state.context_ready) create_renderer();
  start_board_thread();
  log_message(1, "reset: the board made again\n");
}

RETRO_API void retro_run(void) {
  if (!core || (!core->hikaru && !core->gaelco)) return;
  // Before the board thread is waited for: the frame in progress reads the
  // panel under its lock.
  core->panel.poll_pads();
  if (core->gaelco)
    run_gaelco();
  else
    run_hikaru();
}
