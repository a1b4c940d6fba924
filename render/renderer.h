// Draws the Hikaru GPU's display lists through a Drawing: the frame protocol
// (take a finished list after the board frame, draw it when the picture is
// wanted), the three list pictures and the two kept ones, the 2D layers from
// framebuffer RAM, the composition, and the room for translucent fragments.
// One per loaded Hikaru game, on the frontend's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hikaru/gpu/gpu.h"
#include "render/drawing.h"
#include "render/texture_cache.h"
#include "render/warnings.h"

namespace vesk {

// The board's framebuffer RAM.
struct FramebufferView {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

// The board's framebuffer page stamps: a page's stamp is the board's current
// stamp when it was last written. `refresh` (count pages from `first`) brings
// the stamps up to date with what the master SH-4 may have stored directly
// since; a record without it is taken as always up to date.
struct FramebufferStamps {
  std::function<void(uint32_t first, uint32_t count)> refresh;
  uint64_t* current = nullptr;
  uint64_t* stamps = nullptr;  // one per 4 KiB page
  uint32_t count = 0;
};

// The frontend always passes zeros: the area is then not used.
struct ViewArea {
  double x = 0, y = 0, width = 0, height = 0, whole_width = 0, whole_height = 0;
};

struct RendererSettings {
  std::string builtin_keys;  // the built-in key list file
  std::string used_keys;     // the used key list file
  std::string cache_folder;  // the program cache folder
};

class Renderer {
 public:
  static constexpr uint32_t screen_width = 640, screen_height = 480;
  static constexpr uint32_t layer_line = 2560, layer_stride = 4096;
  static constexpr uint32_t none = 0xFFFFFFFF;

  struct PendingList {
    const DisplayList* list = nullptr;  // none: no pending list
    uint32_t keep_into = 0;
    int32_t blend_with = -1;
    uint32_t rate = 0;
    uint32_t slot = 0;
    uint32_t later_mask = 0;  // groups whose fragment counts were queued
  };
  struct ListSlot {
    const DisplayList* list = nullptr;
    std::vector<HostTexture> textures;  // one per texhead of the list
  };
  struct Layer {
    std::vector<uint8_t> copy;  // 480 lines of 2560 bytes
    uint64_t address = ~uint64_t{0};
    uint64_t stamp = 0;
    bool changed = true;
    int32_t form = -1;  // last handed to the drawing
    bool used = false;
  };

  Renderer(HikaruGpu* gpu, FramebufferView fb, const FramebufferStamps* stamps, RendererSettings settings,
           std::unique_ptr<Drawing> drawing);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  void take_frame(uint32_t frame, const ViewArea& view);
  void draw_frame();
  void finish();
  std::vector<HostTexture>& list_slot();
  bool grow_fragments(uint32_t needed);

  void draw_list();
  void draw_mesh(const HikaruMesh& mesh, const DisplayList& list);
  void redraw_translucent(const PendingList& p);

  Drawing& drawing() { return *drawing_; }
  TextureCache& texture_cache() { return cache_; }
  const RendererSettings& settings() const { return settings_; }

  // Set by the frontend.
  uint32_t scale = 1;
  uint8_t upscale_mode = 0;  // 0 raw, 1 snap, 2 native
  uint32_t room = 1228800;   // translucent fragments
  uint32_t last_texhead = none;
  // Saved with a state by the frontend's screen.
  uint32_t lists_drawn = 0;
  uint32_t shown_slot = 2;
  int32_t next_shown = -1;
  uint32_t list_begun_request = 0;  // the screen's list_begun sets it
  PendingList pending;
  // Diagnostic switches, off in this system: 1, 2 hide layer 1, 2; 3 no 3D
  // list; 4 no textures; 6 only this polygon type (-1 all); 7 no lighting;
  // 8, 9 to the drawing; 10 no fog or depth cue.
  int32_t switches[11] = {0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0};

  // What the last take_frame copied.
  uint32_t frame_number = 0;
  const DisplayList* taken = nullptr;
  bool list_begun = false;
  uint32_t reg_181 = 0, reg_781 = 0;
  uint8_t clear[4] = {};
  HikaruLayer layers[4] = {};
  uint32_t latch_flag = 0, keyed_3d = 0;
  ViewArea view;
  Layer layer[2];

 private:
  bool layer_shown(uint32_t u) const;
  void copy_layer(uint32_t u);
  void hand_layers(bool shown[2]);
  Composition composition(const bool shown[2]) const;
  bool flat_to_screen(const HikaruMesh& mesh, const DisplayList& list, bool snapping) const;

  HikaruGpu* gpu_;
  FramebufferView fb_;
  const FramebufferStamps* stamps_;
  RendererSettings settings_;
  std::unique_ptr<Drawing> drawing_;
  TextureCache cache_;
  ListSlot slots_[3];
  MeshState state_;
  bool collecting_ = false, families_present_ = false, families_active_ = false;
  bool redrawing_ = false;
  bool no_room_warned_ = false;
  std::vector<uint16_t> layer16_;  // 640 x 480
};

}  // namespace vesk
