// The Hikaru GPU's texture RAM as host textures: each texture a mesh names is
// decoded once and kept until the board writes over any of its mip levels.
// Dropped textures are queued; the renderer hands the queue to the drawing at
// its next frame, so a list being redrawn keeps what it used.
//
// Threads: forget_rect and forget_bank run on the board thread while the
// frontend is not drawing (the screen's busy flag and lock); everything else
// runs on the frontend's thread. The queue is the only hand-over.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "hikaru/gpu/display_list.h"
#include "render/drawing.h"

namespace vesk {

class TextureCache {
 public:
  static constexpr uint32_t bank_width = 2048, bank_height = 1024;
  static constexpr uint32_t slots = 8192;  // 128 columns, 64 rows of 16 x 16 texels
  static constexpr uint32_t most_levels = 12;

  struct Rect {
    uint32_t bank, x, y, width, height;
  };
  struct Entry {
    HostTexture texture;
    uint32_t word_0c1, word_2c1, word_4c1, flags;
    uint32_t levels;
    Rect level[most_levels];
  };

  // The two banks of 2048 x 1024 16-bit texels (rows 4096 bytes apart).
  TextureCache(Drawing* drawing, const uint16_t* bank0, const uint16_t* bank1);
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  ~TextureCache();

  const Entry* find(const HikaruTexhead& texhead, uint32_t bank, uint32_t slot) const;
  // 0 when the texhead names no texture of a known format.
  HostTexture texture(const HikaruTexhead& texhead);
  void forget_bank(uint32_t bank);
  // A written rectangle of texture RAM; a whole bank at 0, 0 forgets the bank.
  void forget_rect(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

  // The renderer's frame step: the queue goes to the drawing in one call.
  void hand_over();
  // The frontend's answer to a new anisotropy: every sampler given back.
  void forget_samplers();

  const std::vector<HostTexture>& queue() const { return queue_; }
  const std::vector<uint32_t>& used_slots(uint32_t bank) const { return used_[bank & 1]; }

  // Sampler key (see the renderer) to sampler, made at this anisotropy.
  std::unordered_map<uint32_t, HostSampler> samplers;
  uint32_t anisotropy = 1;
  bool one_level = false;  // diagnostic: level 0 only
  FILE* trace = nullptr;

 private:
  Drawing* drawing_;
  const uint16_t* banks_[2];
  std::vector<std::array<std::vector<Entry>, slots>> lists_;  // [bank][slot]
  std::vector<uint32_t> used_[2];                             // sorted slots whose lists are not empty
  std::vector<HostTexture> queue_;
};

}  // namespace vesk
