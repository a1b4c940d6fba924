// What draws the board's pictures, made once the frontend's hardware context
// is ready: the drawing, the Renderer over the GPU, and the programs the set
// is known to need made ahead of play from its key lists.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/drawing.h"
#include "render/host_graphics.h"
#include "render/renderer.h"

namespace vesk::frontend {

// The frontend's host graphics: it makes the Hikaru's drawing, over the
// current OpenGL context or the process's Vulkan device context as the
// renderer kind says.
class LibretroGraphics final : public HostGraphics {
 public:
  const std::string& name() const override { return name_; }
  bool uses_vulkan() const override;
  const char* renderer_name() const override;
  std::unique_ptr<Drawing> make_drawing() override;

 private:
  std::string name_ = "libretro";
};

struct BuiltinKeys {
  const char* set;
  std::string_view text;
};
// The sets that carry a key list in the core, in their fixed order.
const std::vector<BuiltinKeys>& builtin_key_lists();

// Names the program files of the set under <system>/vesk, creates the folders
// and writes out the set's built-in list when the file on disk differs.
void program_cache_paths(const std::string& system_dir, const std::string& set, const std::string& parent,
                         RendererSettings& settings);

// The mesh keys a list file offers, in order: lines of sixteen hexadecimal
// digits after the header; empty when the file is missing or its header
// differs.
std::vector<uint64_t> read_key_list(const std::string& path, std::string_view header);

// The mesh keys to make ready from the lists, in their order: each key that
// `wanted` accepts, once, the first `ready_keys_max` of them; `left_out`
// counts the further distinct ones.
constexpr uint32_t ready_keys_max = 4096;
struct ReadyKeys {
  std::vector<uint64_t> keys;
  uint32_t left_out = 0;
};
ReadyKeys gather_ready_keys(std::initializer_list<const std::string*> paths, std::string_view header,
                            const std::function<bool(uint64_t)>& wanted);

// Makes the loaded board's Renderer when it has none; for a Gaelco board its drawing.
void create_renderer();

// The Neon 250 programs a key list may name: at most 511, odd with bit 8
// clear or even with the low seven bits clear.
bool pmx_key_wanted(uint64_t key);
// Makes the Gaelco board's drawing when it has none, its programs made ready.
void create_drawing();

}  // namespace vesk::frontend
