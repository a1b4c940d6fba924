/*
 * Plays the libretro frontend to a core under test: it collects the core's entry points, hands the
 * core static callbacks and answers its questions from a script. These callbacks carry no user
 * pointer, so they find their object through one file-level pointer that the constructors set.
 * Environment commands pass from environment() to handle(), which reads the script, stores decoded
 * payloads in public records and says whether the command was answered. Video, sound and input
 * callbacks add to the same object's records. A test calls connect() before the core's init, then
 * load() and run(), and reads the records afterwards.
 */
#include "frontend/test_frontend.h"
#include "frontend/test_gl.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vesk::test {

namespace {
// The newest frontend constructed takes this slot. Callbacks that find it null record nothing and
// give a neutral answer, such as 0 for input or all frames taken for sound.
TestFrontend* current = nullptr;

// Deduces F from the slot, so the cast always matches the table's declaration. A missing symbol
// throws with its name, which makes a core without that export fail in the constructor and not at
// a later call through null.
template <class F>
void bind(void* library, F& slot, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) throw std::runtime_error(std::string("core lacks ") + name);
  slot = reinterpret_cast<F>(symbol);
}

// Keeps a null C string apart from an empty one: null gives an empty optional, "" gives an
// optional that holds an empty string.
std::optional<std::string> text(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

// Copies an option table into owned strings, for the v1 and v2 definition types alike. The table
// ends at the first null key, and a null table gives an empty list.
template <class Definition>
std::vector<Option> decode_definitions(const Definition* definitions) {
  std::vector<Option> out;
  for (; definitions && definitions->key; ++definitions) {
    Option option;
    option.key = definitions->key;
    option.desc = text(definitions->desc);
    option.info = text(definitions->info);
    // Values end at the first null value or at the array's capacity, so a completely full array
    // needs no terminator.
    for (size_t i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && definitions->values[i].value; ++i)
      option.values.push_back({definitions->values[i].value, text(definitions->values[i].label)});
    option.default_value = text(definitions->default_value);
    // Only the v2 definition has a category_key. For v1 the requires test removes this line at
    // compile time and the category stays empty.
    if constexpr (requires { definitions->category_key; }) option.category = text(definitions->category_key);
    out.push_back(option);
  }
  return out;
}
}  // namespace

const char* TestFrontend::core_path() { return VESK_BINARY_DIR "/vesk_libretro.so"; }

TestFrontend::TestFrontend(Script script) : script(std::move(script)) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process. A core still mapped
  // would bring its static variables along from earlier use, so the test stops here.
  if (dlopen(core_path(), RTLD_NOW | RTLD_NOLOAD)) throw std::runtime_error("the core is still loaded");
  // RTLD_NOW resolves undefined functions here, so a missing one shows up as a dlerror message and
  // not in the middle of a test. RTLD_LOCAL keeps the core's symbols out of later libraries'
  // lookups.
  library = dlopen(core_path(), RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(dlerror());
  bind(library, core.api_version, "retro_api_version");
  bind(library, core.set_environment, "retro_set_environment");
  bind(library, core.set_video_refresh, "retro_set_video_refresh");
  bind(library, core.set_audio_sample, "retro_set_audio_sample");
  bind(library, core.set_audio_sample_batch, "retro_set_audio_sample_batch");
  bind(library, core.set_input_poll, "retro_set_input_poll");
  bind(library, core.set_input_state, "retro_set_input_state");
  bind(library, core.init, "retro_init");
  bind(library, core.deinit, "retro_deinit");
  bind(library, core.get_system_info, "retro_get_system_info");
  bind(library, core.get_system_av_info, "retro_get_system_av_info");
  bind(library, core.set_controller_port_device, "retro_set_controller_port_device");
  bind(library, core.reset, "retro_reset");
  bind(library, core.run, "retro_run");
  bind(library, core.serialize_size, "retro_serialize_size");
  bind(library, core.serialize, "retro_serialize");
  bind(library, core.unserialize, "retro_unserialize");
  bind(library, core.cheat_reset, "retro_cheat_reset");
  bind(library, core.cheat_set, "retro_cheat_set");
  bind(library, core.load_game, "retro_load_game");
  bind(library, core.load_game_special, "retro_load_game_special");
  bind(library, core.unload_game, "retro_unload_game");
  bind(library, core.get_region, "retro_get_region");
  bind(library, core.get_memory_data, "retro_get_memory_data");
  bind(library, core.get_memory_size, "retro_get_memory_size");
  // Set last, so a constructor that throws never leaves the pointer at a dead object.
  current = this;
}

// No library handle is kept, so the destructor unloads nothing and the linked core's static state
// outlives this object.
TestFrontend::TestFrontend(Script script, const CoreApi& linked) : script(std::move(script)), core(linked) {
  current = this;
}

TestFrontend::~TestFrontend() {
  // A Vulkan frontend ends its context before its device, the core still loaded.
  if (vulkan && vulkan->device && hw_render && hw_render->context_destroy) hw_render->context_destroy();
  vulkan.reset();
  // Unloading runs the core's static destructors. The pointer is cleared only afterwards, so
  // callbacks made from them still reach this object.
  if (library) dlclose(library);
  // A later frontend may have taken the slot, and only its owner may clear it.
  if (current == this) current = nullptr;
}

// Captureless lambdas convert to the plain function pointers that libretro takes. The environment
// callback goes first, since a core may send commands from inside that very call.
void TestFrontend::connect() {
  core.set_environment(&TestFrontend::environment);
  core.set_video_refresh([](const void* data, unsigned width, unsigned height, size_t pitch) {
    if (!current) return;
    // Notes what the call said and copies no pixels. RETRO_HW_FRAME_BUFFER_VALID is a marker and
    // not an address to read; it isn't null, so a hardware frame has both has_data and hw set.
    current->video_frames.push_back({data != nullptr, data == RETRO_HW_FRAME_BUFFER_VALID, width, height, pitch});
    if (data == RETRO_HW_FRAME_BUFFER_VALID && current->vulkan) current->vulkan->frame_shown(width, height);
  });
  // Single samples are dropped, so the sound records hold only what arrives in batches.
  core.set_audio_sample([](int16_t, int16_t) {});
  core.set_audio_sample_batch([](const int16_t* samples, size_t frames) {
    if (!current) return frames;
    std::lock_guard<std::mutex> hold(current->sound_lock);
    // A limit makes a partial take: with a limit of 256 and 800 frames offered, 256 are recorded
    // (512 values, as a frame is a stereo pair) and 256 returned. The other 544 leave no trace
    // unless the core offers them again.
    if (current->script.batch_limit) frames = std::min(frames, current->script.batch_limit);
    current->audio_batches.push_back(frames);
    current->audio.insert(current->audio.end(), samples, samples + 2 * frames);
    return frames;
  });
  core.set_input_poll([] {
    if (current) current->input_polls++;
  });
  core.set_input_state([](unsigned port, unsigned device, unsigned index, unsigned id) -> int16_t {
    if (!current || !current->script.input) return 0;
    return current->script.input(port, device, index, id);
  });
}

bool TestFrontend::load(const std::string& path) {
  retro_game_info info = {};
  // Only the path is given; data and size stay null and zero. The pointer borrows from the
  // argument, so it holds just for this call.
  info.path = path.c_str();
  const bool loaded = core.load_game(&info);
  if (loaded && script.reset_context_on_load) {
    // Negotiation comes before context_reset because the render interface that the core can fetch
    // there carries the device and queue made here.
    if (vulkan) vk_negotiate();
    context_reset();
  }
  return loaded;
}

// Without a Vulkan context the answer is false. The stored interface may still be null, which
// negotiate() turns down.
bool TestFrontend::vk_negotiate() { return vulkan && vulkan->negotiate(negotiation); }

void TestFrontend::run(unsigned frames) {
  for (unsigned i = 0; i < frames; ++i) {
    // The sync index moves before the core runs, so all that the core does within one frame sees
    // the same index.
    if (vulkan) vulkan->next_frame();
    core.run();
  }
}

void TestFrontend::context_reset() {
  if (!hw_render || !hw_render->context_reset) return;
  // Counted after the check, so this is the number of calls made to the core and not of requests
  // for one.
  context_resets++;
  hw_render->context_reset();
}

// The core frees its objects first, while their device still exists; forget_device() then destroys
// the device. hw_render is kept, so vk_negotiate() and context_reset() can bring up a new context
// later.
void TestFrontend::context_destroy() {
  if (hw_render && hw_render->context_destroy) hw_render->context_destroy();
  if (vulkan) vulkan->forget_device();
}

// Framebuffer 0 is OpenGL's default one, the answer when no real context backs the request.
uintptr_t TestFrontend::current_framebuffer() { return 0; }

namespace {
// The two OpenGL queries a core may make of the pretended context.
void fake_get_integerv(unsigned name, int* value) {
  if (!current) return;
  // Names other than these two leave the caller's value untouched.
  if (name == 0x821B) *value = current->script.gl_major;  // GL_MAJOR_VERSION
  if (name == 0x821C) *value = current->script.gl_minor;  // GL_MINOR_VERSION
}
const unsigned char* fake_get_string(unsigned name) {
  if (!current) return nullptr;
  // 0x1F02 is GL_VERSION and 0x1F01 GL_RENDERER. The pointers lead into the script's strings and
  // go stale when a test changes those.
  if (name == 0x1F02) return reinterpret_cast<const unsigned char*>(current->script.gl_version.c_str());
  if (name == 0x1F01) return reinterpret_cast<const unsigned char*>(current->script.gl_renderer.c_str());
  return nullptr;
}
}  // namespace

retro_proc_address_t TestFrontend::proc_address(const char* symbol) {
  const std::string name = symbol ? symbol : "";
  if (name == "glGetIntegerv") return reinterpret_cast<retro_proc_address_t>(&fake_get_integerv);
  if (name == "glGetString") return reinterpret_cast<retro_proc_address_t>(&fake_get_string);
  return nullptr;
}

size_t TestFrontend::count(unsigned id) const {
  size_t n = 0;
  // The comparison adds 0 or 1, and refused commands count as well.
  for (const Command& command : commands) n += command.id == id;
  return n;
}

std::string TestFrontend::log_text() const {
  std::string all;
  // Nothing is put between the lines, so the line breaks are the ones the core wrote.
  for (const auto& [level, line] : log) all += line;
  return all;
}

// The record is added after handle() returns because it holds the answer. The id is stored as
// sent, flag bits included, so count() needs the full RETRO_ENVIRONMENT constant.
bool TestFrontend::environment(unsigned cmd, void* data) {
  const bool answered = current && current->handle(cmd, data);
  if (current) current->commands.push_back({cmd, answered});
  return answered;
}

void TestFrontend::log_printf(retro_log_level level, const char* format, ...) {
  // vsnprintf cuts a message at 8191 characters and terminates it, so a longer one is logged
  // shortened.
  char line[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (current) current->log.push_back({level, line});
}

// False tells the core that a command is not supported, which lets a test drive its fallbacks.
// Strings are answered with pointers into the script, so those entries must stay unchanged while
// the core may still read them.
bool TestFrontend::handle(unsigned cmd, void* data) {
  switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      if (!script.log_interface) return false;
      static_cast<retro_log_callback*>(data)->log = &TestFrontend::log_printf;
      return true;
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
      return true;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
      if (!script.options_version) return false;
      *static_cast<unsigned*>(data) = *script.options_version;
      return true;
    case RETRO_ENVIRONMENT_GET_LANGUAGE:
      if (!script.language) return false;
      *static_cast<unsigned*>(data) = *script.language;
      return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL: {
      auto* intl = static_cast<const retro_core_options_v2_intl*>(data);
      // The US list is replaced at each call, while the local one changes only when a local table
      // came.
      options_us = decode_definitions(intl->us ? intl->us->definitions : nullptr);
      // True for a US table whose category list is null or starts with its terminator; without a
      // US table it is false.
      v2_categories_empty = intl->us && (!intl->us->categories || !intl->us->categories->key);
      if (intl->local) options_local = decode_definitions(intl->local->definitions);
      return true;
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL: {
      auto* intl = static_cast<const retro_core_options_intl*>(data);
      options_us = decode_definitions(intl->us);
      if (intl->local) options_local = decode_definitions(intl->local);
      return true;
    }
    case RETRO_ENVIRONMENT_SET_VARIABLES: {
      // A null key ends the list. Unlike the two cases above this one appends, so a second call
      // adds to options_us.
      for (auto* v = static_cast<const retro_variable*>(data); v->key; ++v) {
        Option option;
        option.key = v->key;
        option.desc = text(v->value);  // the whole "Description; a|b|c" string
        options_us.push_back(option);
      }
      return true;
    }
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY: {
      auto* display = static_cast<const retro_core_option_display*>(data);
      // Appended and not merged by key: hiding an option and showing it again leaves two entries
      // in that order.
      option_display.push_back({display->key, display->visible});
      return true;
    }
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO: {
      // A new call replaces the earlier list. The array ends at the first record with null types.
      controllers.clear();
      for (auto* info = static_cast<const retro_controller_info*>(data); info->types; ++info) {
        controllers.emplace_back();
        for (unsigned i = 0; i < info->num_types; ++i)
          controllers.back().push_back({info->types[i].desc, info->types[i].id});
      }
      return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      auto* variable = static_cast<retro_variable*>(data);
      // Noted before the lookup, so keys that the script doesn't know are recorded too.
      variable_queries.push_back(variable->key);
      auto found = script.variables.find(variable->key);
      if (found == script.variables.end()) return false;
      variable->value = found->second.c_str();
      return true;
    }
    // Asking doesn't clear the flag; the answer stays the same until the test changes the script.
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
      *static_cast<bool*>(data) = script.variables_updated;
      return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
      if (!script.system_dir) return false;
      *static_cast<const char**>(data) = script.system_dir->c_str();
      return true;
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
      if (!script.save_dir) return false;
      *static_cast<const char**>(data) = script.save_dir->c_str();
      return true;
    case RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER:
      if (!script.preferred_hw_render) return false;
      *static_cast<unsigned*>(data) = *script.preferred_hw_render;
      return true;
    case RETRO_ENVIRONMENT_SET_HW_RENDER: {
      auto* request = static_cast<retro_hw_render_callback*>(data);
      const bool accepted = script.hw_contexts.count(request->context_type) != 0;
      // Copied before the frontend's functions are filled in, and for refused requests too, so it
      // shows what the core sent.
      hw_requests.push_back({*request, accepted});
      if (!accepted) return false;
      request->get_current_framebuffer = &TestFrontend::current_framebuffer;
      request->get_proc_address = &TestFrontend::proc_address;
      // TestGl::use() is tested last, so EGL is touched only for an accepted OpenGL request. If it
      // fails, the pretended functions set above stay.
      if (script.real_gl && request->context_type != RETRO_HW_CONTEXT_VULKAN && TestGl::use()) {
        request->get_current_framebuffer = &TestGl::framebuffer;
        request->get_proc_address = &TestGl::proc_address;
      }
      // Copied once the functions are in, so this is the completed record that context_reset() and
      // context_destroy() call through later.
      hw_render = *request;
      // A repeated request keeps the existing object with its records and device.
      if (request->context_type == RETRO_HW_CONTEXT_VULKAN && !vulkan) vulkan = std::make_unique<TestVulkan>(script);
      return true;
    }
    case RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE:
      // Only the pointer is kept, so the core's record must live until negotiation. It may be the
      // shorter version 1 record, so interface_version has to be checked before the v2 members are
      // read.
      negotiation = static_cast<const retro_hw_render_context_negotiation_interface_vulkan_v2*>(data);
      return true;
    case RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE:
      // The record lives inside the TestVulkan object and is filled anew at each ask, so it shows
      // the device of that moment.
      if (!vulkan || !script.vk_render_interface) return false;
      *static_cast<const retro_hw_render_interface**>(data) = vulkan->render_interface();
      return true;
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
      geometries.push_back(*static_cast<const retro_game_geometry*>(data));
      return true;
    case RETRO_ENVIRONMENT_SET_MESSAGE: {
      auto* message = static_cast<const retro_message*>(data);
      messages.push_back({message->msg ? message->msg : "", message->frames});
      return true;
    }
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: {
      // One list is added per call, even if the array holds nothing but its terminator.
      input_descriptors.emplace_back();
      for (auto* d = static_cast<const retro_input_descriptor*>(data); d->description; ++d)
        input_descriptors.back().push_back({d->port, d->device, d->index, d->id, d->description});
      return true;
    }
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      // The format is recorded even when the script refuses it.
      pixel_formats.push_back(*static_cast<const unsigned*>(data));
      return script.pixel_format;
    case RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE:
      if (!script.rumble) return false;
      static_cast<retro_rumble_interface*>(data)->set_rumble_state = [](unsigned port, retro_rumble_effect effect,
                                                                         uint16_t strength) {
        if (current) current->rumble_calls.push_back({port, unsigned(effect), strength});
        return true;
      };
      return true;
    case 0x1005E: {  // the multi-channel sound extension: a 16-byte record, batch callback first
      if (!script.multichannel) return false;
      using Batch = size_t (*)(const int16_t*, size_t, unsigned, uint32_t);
      // The same partial take as for stereo, but a frame is as wide as the channel count: 100
      // frames of 6 channels add 600 values. The limit is applied before the copy, so record,
      // samples and answer agree.
      Batch batch = [](const int16_t* samples, size_t frames, unsigned channels, uint32_t mask) -> size_t {
        if (!current) return frames;
        std::lock_guard<std::mutex> hold(current->sound_lock);
        if (current->script.batch_limit) frames = std::min(frames, current->script.batch_limit);
        current->multichannel_batches.push_back({frames, channels, mask});
        current->multichannel_audio.insert(current->multichannel_audio.end(), samples, samples + channels * frames);
        return frames;
      };
      // Only the leading pointer is written; the rest of the core's record keeps its contents.
      std::memcpy(data, &batch, sizeof batch);
      return true;
    }
    case RETRO_ENVIRONMENT_SET_AUDIO_CALLBACK:
      if (!script.audio_callback) return false;
      audio_callbacks = *static_cast<const retro_audio_callback*>(data);
      return true;
    default:
      return false;
  }
}

}  // namespace vesk::test
