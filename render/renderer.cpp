// The Renderer's frames: taking a finished display list with the GPU's frame
// state, the list pictures (drawn into slot lists_drawn mod 3, shown one frame
// later, kept or blended as register 781 says), the 2D layers copied out of
// framebuffer RAM, the composition and the room for translucent fragments.
#include "render/renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

// The cache is given the drawing's pointer, so drawing_ has to be initialised before cache_; the
// order of their declarations in the class decides that.
Renderer::Renderer(HikaruGpu* gpu, FramebufferView fb, const FramebufferStamps* stamps, RendererSettings settings,
                   std::unique_ptr<Drawing> drawing)
    : gpu_(gpu),
      fb_(fb),
      stamps_(stamps),
      settings_(std::move(settings)),
      drawing_(std::move(drawing)),
      cache_(drawing_.get(), reinterpret_cast<const uint16_t*>(gpu->texram[0].data),
             reinterpret_cast<const uint16_t*>(gpu->texram[1].data)),
      layer16_(screen_width * screen_height) {
  for (Layer& l : layer) l.copy.assign(size_t{screen_height} * layer_line, 0);
}

Renderer::~Renderer() = default;

// Either source field of register 781 shows a layer even when its own enable is off: 2 names layer
// 1 and 3 names layer 2.
bool Renderer::layer_shown(uint32_t u) const {
  const HikaruLayer& l = layers[u - 1];
  bool source = ((reg_781 >> 16) & 3) == u + 1 || ((reg_781 >> 24) & 3) == u + 1;
  return (l.ena || source) && switches[u] == 0;
}

// Copies the GPU's registers and layer memory, so that draw_frame, which has to follow, works on
// one consistent state. The list request is used up here and counts for one frame.
void Renderer::take_frame(uint32_t frame, const ViewArea& area) {
  // A mesh left open would point into a list the ring hands back to the board.
  if (gpu_->mesh_open || gpu_->open) {
    gpu_->close_mesh(gpu_->pc);
    gpu_->mesh_open = 0;
  }
  frame_number = frame;
  taken = gpu_->current;
  list_begun = list_begun_request != 0;
  list_begun_request = 0;

  reg_181 = gpu_->fb_word_181;
  reg_781 = gpu_->fb_word_781;
  std::memcpy(clear, &gpu_->clear_word, 4);
  std::memcpy(layers, gpu_->HikaruGpuDisplay::layers, sizeof layers);
  latch_flag = gpu_->frame_latched;
  keyed_3d = gpu_->unit1_bit0;
  view = area;

  for (uint32_t u = 1; u <= 2; ++u) {
    layer[u - 1].used = layer_shown(u);
    if (layer[u - 1].used) copy_layer(u);
  }
}

void Renderer::copy_layer(uint32_t u) {
  Layer& l = layer[u - 1];
  const HikaruLayer& r = layers[u - 1];
  // y0 comes from a register shifted by 9 and reaches 2^23: the sum needs 64 bits.
  uint64_t address = (uint64_t{r.y0} * 1024 + r.x0) * 4;
  // The last line needs just its visible bytes, not a whole stride.
  constexpr uint64_t span = uint64_t{screen_height - 1} * layer_stride + layer_line;
  if (fb_.size < address + span) renderer_fatal("a layer outside the framebuffer RAM");
  // Stamps say something only about the address copied last time. After a move since is 0, no
  // stamp is below it, and all lines are compared.
  uint64_t since = address == l.address ? l.stamp : 0;
  for (uint32_t line = 0; line < screen_height; ++line) {
    uint64_t at = address + uint64_t{line} * layer_stride;
    if (stamps_) {
      // Stamps are kept per 4096-byte page, and a line can reach over a page boundary, so the
      // newest of its pages counts.
      uint64_t first = at >> 12, last = (at + layer_line - 1) >> 12;
      if (last < stamps_->count) {
        if (stamps_->refresh) stamps_->refresh(static_cast<uint32_t>(first), static_cast<uint32_t>(last - first + 1));
        uint64_t newest = 0;
        for (uint64_t p = first; p <= last; ++p) newest = std::max(newest, stamps_->stamps[p]);
        if (newest < since) continue;
      }
    }
    uint8_t* copy = l.copy.data() + size_t{line} * layer_line;
    // Just lines that differ set changed, which lets hand_layers leave out the upload of a layer
    // rewritten with the same contents.
    if (std::memcmp(copy, fb_.data + at, layer_line) != 0) {
      std::memcpy(copy, fb_.data + at, layer_line);
      l.changed = true;
    }
  }
  l.address = address;
  // Raising the counter after the copy separates older page stamps, now below l.stamp, from pages
  // stamped with the new value, which are compared next time. Without a counter, 0 makes every
  // line compare.
  l.stamp = stamps_ && stamps_->current ? ++*stamps_->current : 0;
}

// Works on two lists: the one before, whose fragment count is read now, and the new one. If the
// earlier list overflowed the room, it is redrawn and kept again, and then the new one is redrawn
// as well, since it may have been blended with that picture.
void Renderer::draw_frame() {
  PendingList before = pending;
  pending = {};
  last_texhead = none;
  // Has to come before the new list is drawn, which may blend with the picture kept here.
  if (before.list) drawing_->keep_picture(before.slot, before.keep_into);
  if (next_shown >= 0) {
    shown_slot = static_cast<uint32_t>(next_shown);
    next_shown = -1;
  }

  if (list_begun && taken) {
    uint32_t a = reg_181, b = reg_781;
    uint32_t rate = (a >> 24) & 1 ? (a >> 16) & 0xFF : 0;
    PendingList n;
    n.list = taken;
    // A field with its high bit set names a layer, not a kept picture, so the other field is used,
    // or 0 when both name layers. Fields of 2 (bits 16-17) and 1 (bits 24-25) keep into 1.
    if (!((b >> 17) & 1))
      n.keep_into = (b >> 16) & 3;
    else
      n.keep_into = (b >> 25) & 1 ? 0 : (b >> 24) & 3;
    n.blend_with = rate != 0 && !((b >> 17) & 1) && !((b >> 25) & 1) ? static_cast<int32_t>((b >> 24) & 3) : -1;
    n.rate = rate;
    n.slot = lists_drawn % 3;
    pending = n;
    std::vector<HostTexture>& textures = list_slot();
    // Handles from an earlier use of the same list object must not reach a redraw.
    std::fill(textures.begin(), textures.end(), 0);
    if (!switches[3]) draw_list();
    if (n.blend_with >= 0)
      drawing_->blend_list(n.slot, static_cast<uint32_t>(n.blend_with), n.rate);
    else
      drawing_->picture_list(n.slot);
    // The fifth list finds lists_drawn at 4: it goes into slot 1, and slot 0, the fourth list's,
    // is shown from the next frame on.
    if (lists_drawn != 0) next_shown = static_cast<int32_t>((lists_drawn - 1) % 3);
    ++lists_drawn;
  }

  if (before.list) {
    uint32_t count = drawing_->fragment_count(before.slot, before.later_mask);
    if (count > room && grow_fragments(count)) {
      redraw_translucent(before);
      drawing_->keep_picture(before.slot, before.keep_into);
      if (pending.list) {
        drawing_->forget_fence(pending.slot);
        redraw_translucent(pending);
        // The redraw has already counted its fragments and grown the room, so no group is left to
        // check next frame.
        pending.later_mask = 0;
      }
    }
  }

  cache_.hand_over();
  // The picture is about to be shown, so its fragment count cannot wait for the next frame.
  if (pending.list && shown_slot == pending.slot) finish();

  bool shown[2];
  hand_layers(shown);
  Composition c = composition(shown);
  drawing_->compose(c, shown_slot, shown);
  // The largest 4:3 box centred in 640 x 480 is the whole screen.
  drawing_->present(0, 0, screen_width, screen_height, screen_width, screen_height);
}

void Renderer::hand_layers(bool shown[2]) {
  for (uint32_t u = 1; u <= 2; ++u) {
    Layer& l = layer[u - 1];
    shown[u - 1] = layer_shown(u);
    if (!shown[u - 1]) continue;
    uint32_t form = layers[u - 1].format;
    if (form != 0 && form != 8) renderer_fatal("a layer of a format that is not known");
    // A hidden layer is passed over above with changed still set, so its new contents are uploaded
    // once it is shown.
    if (static_cast<int32_t>(form) == l.form && !l.changed) continue;
    l.changed = false;
    l.form = static_cast<int32_t>(form);
    if (form == 8) {
      drawing_->set_layer(u - 1, LayerTexels::texels32, l.copy.data());
      continue;
    }
    // 16-bit texels two to a word, the high half first.
    for (uint32_t y = 0; y < screen_height; ++y) {
      const uint8_t* line = l.copy.data() + size_t{y} * layer_line;
      uint16_t* out = layer16_.data() + size_t{y} * screen_width;
      for (uint32_t i = 0; i < screen_width / 2; ++i) {
        uint32_t word;
        std::memcpy(&word, line + 4 * i, 4);
        out[2 * i] = static_cast<uint16_t>(word >> 16);
        out[2 * i + 1] = static_cast<uint16_t>(word);
      }
    }
    drawing_->set_layer(u - 1, LayerTexels::texels16, layer16_.data());
  }
}

Composition Renderer::composition(const bool shown[2]) const {
  uint32_t b = reg_781;
  uint32_t rate = (reg_181 >> 24) & 1 ? (reg_181 >> 16) & 0xFF : 0;
  // 0 is the list's picture, 1 and 2 the layers.
  auto source = [](uint32_t field, bool on) -> uint8_t {
    if (!on) return 0;
    return field == 2 ? 1 : field == 3 ? 2 : 0;
  };
  auto m = [this](uint32_t u) { return layers[u - 1].format == 8 ? 4.0f : 1.0f; };
  Composition c{};
  c.front_source = source((b >> 16) & 3, (b >> 17) & 1);
  c.back_source = source((b >> 24) & 3, (b >> 25) & 1);
  // Two kept pictures were already mixed by blend_list, so the rate applies here only when a layer
  // is one of the sources.
  c.factor = ((b >> 17) & 1) || ((b >> 25) & 1) ? static_cast<float>(rate) / 255.0f : 0.0f;
  auto mult = [&](uint8_t s) { return s == 0 ? 1.0f : shown[s - 1] ? m(s) : 1.0f; };
  c.front_multiplier = mult(c.front_source);
  c.back_multiplier = mult(c.back_source);
  // A layer used as a source is already in the picture and is not laid over it again.
  c.layer1_on = shown[0] && c.front_source != 1 && c.back_source != 1;
  c.layer2_on = shown[1] && c.front_source != 2 && c.back_source != 2;
  c.layer1_multiplier = c.layer1_on ? m(1) : 0.0f;
  c.layer2_multiplier = c.layer2_on ? m(2) : 0.0f;
  c.layer1_keyed = layers[0].keyed != 0;
  c.layer2_keyed = layers[1].keyed != 0;
  c.layer1_above = layers[0].above != 0;
  c.layer2_above = layers[1].above != 0;
  c.keyed_3d = keyed_3d != 0;
  c.front_upside_down = (b >> 17) & 1;
  c.back_upside_down = (b >> 25) & 1;
  for (int i = 0; i < 4; ++i) c.clear[i] = clear[i] * 0.003921569f;
  return c;
}

// Settles the pending list early. Emptying pending first means the next draw_frame finds no
// earlier list to keep or count.
void Renderer::finish() {
  PendingList p = pending;
  pending = {};
  if (!p.list) return;
  uint32_t count = drawing_->fragment_count(p.slot, p.later_mask);
  if (count > room && grow_fragments(count)) redraw_translucent(p);
  drawing_->keep_picture(p.slot, p.keep_into);
}

// Takes double the room or what is needed, whichever is more, up to the card's limit: from 1000, a
// need of 1500 gives 2000 and a need of 2500 gives 2500. True means the room grew, not that needed
// now fits; at the limit it warns once and returns false.
bool Renderer::grow_fragments(uint32_t needed) {
  uint32_t most = drawing_->most_fragments();
  uint64_t grown = room > most / 2 ? most : std::min<uint64_t>(std::max<uint64_t>(2ull * room, needed), most);
  if (grown > room) {
    std::printf("renderer: more room for %u translucent fragments\n", needed);
    room = static_cast<uint32_t>(grown);
    drawing_->size_fragments(room);
    return true;
  }
  if (!no_room_warned_) {
    no_room_warned_ = true;
    warn_once("no room for %u translucent fragments, the card takes %u", needed, most);
  }
  return false;
}

std::vector<HostTexture>& Renderer::list_slot() {
  // All slots are searched for the list before a free one is taken, so a list does not get two.
  ListSlot* slot = nullptr;
  for (ListSlot& s : slots_)
    if (s.list == taken) slot = &s;
  if (!slot)
    for (ListSlot& s : slots_)
      if (!s.list) {
        s.list = taken;
        slot = &s;
        break;
      }
  if (!slot) renderer_fatal("a fourth display list");
  slot->textures.resize(taken->texheads.count, 0);
  return slot->textures;
}

}  // namespace vesk
