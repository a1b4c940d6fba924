// The drawing and the Renderer at context reset, and the program key lists
// that let the drawing make the set's programs before play.
#include "frontend/drawing_setup.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "common/services.h"
#include "frontend/core_state.h"
#include "frontend/picture.h"
#include "render/gl/gl_drawing.h"
#include "render/vulkan/vk_drawing.h"

namespace vesk::frontend {

namespace fs = std::filesystem;

namespace {

// Makes the drawing for the loaded board, on Vulkan or OpenGL, and has it build the programs a set
// is known to need. create_renderer is the way in: a Gaelco board is passed on to create_drawing,
// while a Hikaru board gets a Renderer built around its drawing. Both take their file paths from
// program_cache_paths, merge the built-in and used lists through gather_ready_keys, prepare those
// keys and only then open the used list. Both return early when their object already exists, so a
// repeated call changes nothing.
constexpr std::string_view mesh_header = "vesk mesh programs 1\n";
constexpr std::string_view pmx_header = "vesk pmx programs 1\n";

// The first keys every mesh set is known to need: the flat opaque meshes in
// both windings. The used lists grow from play.
#define VESK_MESH_LIST "vesk mesh programs 1\n0000000130c30d06\n0000000030c30d06\n"
// A macro rather than a constant, so that a table entry can add keys by joining string literals.
// Each text starts with the header read_key_list checks for; without it the whole list would read
// as empty.
#define VESK_PMX_LIST \
  "vesk pmx programs 1\n0000000000000000\n0000000000000100\n0000000000000080\n0000000000000180\n0000000000000059\n"

// Looked up by set or parent name. The gfootbal entry is the five shared keys plus 0x53, six in
// all.
const std::vector<BuiltinKeys> builtin_lists = {
    {"airtrix", VESK_MESH_LIST},
    {"braveff", VESK_MESH_LIST},
    {"pharrier", VESK_MESH_LIST},
    {"sgnascar", VESK_MESH_LIST},
    {"swracer", VESK_MESH_LIST},
    {"von4", VESK_MESH_LIST},
    {"atvtrack", VESK_PMX_LIST},
    {"gfootbal", VESK_PMX_LIST "0000000000000053\n"},
    {"smashdrv", VESK_PMX_LIST},
};

// Only differences between two calls mean anything; a change of the wall clock does not disturb
// them.
double monotonic_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Checked before std::stoull, which would otherwise accept a sign or leading blanks and throw on a
// line without digits.
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Logs the start and keeps the total for the closing line.
struct Progress {
  // Stays 0 until the first call, which is how the callers know that nothing was prepared and skip
  // the closing line.
  uint32_t total = 0;
  void operator()(uint32_t done, uint32_t count) {
    if (done == 0) log_message(1, "programs: making %u ready\n", count);
    total = count;
  }
};

// One board at a time: the Renderer made for it reads its page stamps here.
FramebufferStamps stamps;
LibretroGraphics graphics;

}  // namespace

const std::vector<BuiltinKeys>& builtin_key_lists() { return builtin_lists; }

// Every value of renderer_kind other than 1 means OpenGL.
bool LibretroGraphics::uses_vulkan() const { return renderer_kind == 1; }
const char* LibretroGraphics::renderer_name() const { return uses_vulkan() ? "Vulkan" : "OpenGL"; }

// On the Vulkan path vk_context must already be set, since it is dereferenced here.
std::unique_ptr<Drawing> LibretroGraphics::make_drawing() {
  if (uses_vulkan()) return std::make_unique<VkDrawing>(*vk_context.get());
  return std::make_unique<GlDrawing>();
}

void program_cache_paths(const std::string& system_dir, const std::string& set, const std::string& parent,
                         RendererSettings& settings) {
  const fs::path base = fs::path(system_dir) / "vesk";
  // A set with a parent shares the parent's built-in list but keeps its own used list: with parent
  // atvtrack, a set reads atvtrack.txt and its used keys are in a file under its own name. If both
  // names are in the table, the later entry gives the path.
  const std::string& list_name = parent.empty() ? set : parent;
  std::error_code ignored;
  for (const BuiltinKeys& entry : builtin_lists) {
    if (list_name != entry.set && set != entry.set) continue;
    const fs::path file = base / "shaders" / (std::string(entry.set) + ".txt");
    // The error_code overload keeps a folder that can't be made from throwing. The paths are
    // filled in all the same, and a list that can't be opened reads as empty.
    fs::create_directories(file.parent_path(), ignored);
    std::string on_disk;
    {
      std::ifstream in(file, std::ios::binary);
      if (in) on_disk.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A missing file leaves on_disk empty and so is written too. A file with any other content is
    // put back to the built-in text, so edits to it don't last.
    if (on_disk != entry.text) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      if (out) out.write(entry.text.data(), std::streamsize(entry.text.size()));
    }
    settings.builtin_keys = file.string();
  }
  fs::create_directories(base / "cache" / "shaders", ignored);
  fs::create_directories(base / "cache" / "programs", ignored);
  settings.used_keys = (base / "cache" / "shaders" / (set + ".txt")).string();
  settings.cache_folder = (base / "cache" / "programs").string();
}

std::vector<uint64_t> read_key_list(const std::string& path, std::string_view header) {
  std::vector<uint64_t> keys;
  if (path.empty()) return keys;
  std::ifstream in(path, std::ios::binary);
  if (!in) return keys;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Another header, or a file shorter than the header, gives no keys at all.
  if (text.compare(0, header.size(), header) != 0) return keys;
  size_t at = header.size();
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without its newline is not a key line.
    if (end == std::string::npos) break;
    const std::string_view line(text.data() + at, end - at);
    // Sixteen hex digits fill 64 bits exactly, so the conversion can't overflow. Other lines are
    // skipped without ending the read, including one with a carriage return, which counts 17
    // characters.
    if (line.size() == 16 && std::all_of(line.begin(), line.end(), hex_digit))
      keys.push_back(std::stoull(std::string(line), nullptr, 16));
    at = end + 1;
  }
  return keys;
}

ReadyKeys gather_ready_keys(std::initializer_list<const std::string*> paths, std::string_view header,
                            const std::function<bool(uint64_t)>& wanted) {
  ReadyKeys ready;
  std::unordered_set<uint64_t> seen;
  for (const std::string* path : paths)
    for (uint64_t key : read_key_list(*path, header)) {
      // Unwanted keys are dropped before the duplicate check, so left_out counts distinct wanted
      // keys only. The first path's keys take the room first, which puts the built-in list ahead
      // of the used one.
      if (!wanted(key) || !seen.insert(key).second) continue;
      if (ready.keys.size() < ready_keys_max)
        ready.keys.push_back(key);
      else
        ready.left_out++;
    }
  return ready;
}

bool pmx_key_wanted(uint64_t key) {
  if (key > 511) return false;
  // Odd keys need bit 8 clear: 0x59 passes, 0x159 does not. Even keys need the low seven bits
  // clear, which leaves 0, 0x80, 0x100 and 0x180. The limit of 511 also lets create_drawing narrow
  // the keys to 32 bits without loss.
  return (key & 1) ? (key & 0x100) == 0 : (key & 0x7F) == 0;
}

void create_drawing() {
  if (!core) return;
  CoreState& state = *core.get();
  if (!state.gaelco || state.gaelco_drawing) return;
  // The builder's cached images belong to the old drawing: a new one gets
  // every texture again.
  state.board_thread.wait();
  state.gaelco->board->scene_builder.forget_cache();
  RendererSettings settings;
  program_cache_paths(state.system_dir, state.game->name, state.game->parent, settings);
  const ReadyKeys ready = gather_ready_keys({&settings.builtin_keys, &settings.used_keys}, pmx_header, pmx_key_wanted);
  const std::vector<uint32_t> keys(ready.keys.begin(), ready.keys.end());
  state.gaelco_drawing = graphics.make_drawing();
  state.gaelco_drawing_scale = 1;
  Drawing& drawing = *state.gaelco_drawing;
  drawing.set_cache_folder(settings.cache_folder);
  Progress progress;
  // Passed by reference, because a copy would keep the count to itself and total would still be 0
  // below.
  drawing.prepare_pmx(keys, std::ref(progress));
  if (progress.total != 0) log_message(1, "programs: %u ready\n", progress.total);
  drawing.open_pmx_list(settings.used_keys);
  state.scene_taken = false;
}

void create_renderer() {
  if (!core) return;
  CoreState& state = *core.get();
  if (state.gaelco) {
    create_drawing();
    return;
  }
  if (!state.hikaru || state.screen.renderer) return;
  Hikaru& board = *state.hikaru;

  RendererSettings settings;
  program_cache_paths(state.system_dir, state.game->name, state.game->parent, settings);
  // Holds pointers into the board's own stamps, not copies, so fb_page_stamps must not be resized
  // while the Renderer reads them.
  stamps = FramebufferStamps{};
  stamps.current = &board.fb_stamp;
  stamps.stamps = board.fb_page_stamps.data();
  stamps.count = uint32_t(board.fb_page_stamps.size());
  auto renderer = std::make_unique<Renderer>(board.gpu.get(), FramebufferView{board.fb.data(), board.fb.size()},
                                             &stamps, settings, graphics.make_drawing());
  // Still valid after the renderer is moved into the screen below: the move hands over the pointer
  // and the object stays where it is.
  Drawing& drawing = renderer->drawing();
  drawing.set_cache_folder(settings.cache_folder);
  size_fragment_room(*renderer, 1);
  state.screen.renderer = std::move(renderer);

  // A list that grew past what any game uses makes only its first keys ready.
  const ReadyKeys ready = gather_ready_keys({&settings.builtin_keys, &settings.used_keys}, mesh_header,
                                            [&drawing](uint64_t key) {
                                              // Leaves out keys that make no MeshVariant and
                                              // programs the drawing already has, so count covers
                                              // only the work left to do.
                                              return MeshVariant::from_key(key) && !drawing.has_program(key);
                                            });
  if (ready.left_out != 0)
    log_message(2, "programs: %u keys of the lists left out, only the first %u are made ready\n", ready.left_out,
                ready_keys_max);
  const std::vector<uint64_t>& gathered = ready.keys;

  Progress progress;
  const double start = monotonic_seconds();
  const uint32_t count = uint32_t(gathered.size());
  if (count != 0) {
    // Reported once with 0 done, the call that logs the start; the calls in the loop only store
    // the total.
    progress(0, count);
    drawing.begin_preparing();
    for (uint32_t i = 0; i < count; ++i) {
      drawing.prepare_program(gathered[i]);
      progress(i + 1, count);
    }
    drawing.end_preparing();
    std::printf("programs: %u ready in %.1f s, %u of them read back, %u compiled\n", count,
                monotonic_seconds() - start, drawing.programs_read_back(), drawing.programs_compiled());
    std::fflush(stdout);
  } else {
    // With no keys the begin and end pair still runs, but progress is never called and the closing
    // log line is skipped.
    drawing.begin_preparing();
    drawing.end_preparing();
  }
  if (!settings.used_keys.empty()) drawing.open_program_list(settings.used_keys);
  if (progress.total != 0) log_message(1, "programs: %u ready\n", progress.total);
}

}  // namespace vesk::frontend
