// Texture RAM into host textures. A texture's level 0 starts at a 16 x 16
// slot of its bank; each smaller level lies in the other bank, halfway from
// the level before to the far corner (2048, 1024).
#include "render/texture_cache.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "hikaru/gpu/gpu.h"
#include "hikaru/gpu/texts.h"

namespace vesk {
namespace {

// Turns a texhead into a host texture by way of per-slot lists: word_4c1 gives a bank and slot,
// find looks for a matching entry there, and a miss works out the mip rectangles, hands the texels
// to the drawing and stores the result. Forgetting takes entries out of the lists at once but only
// queues their host textures, which hand_over later passes on in one call. The lists and used_
// must change together: used_ names the slots that hold entries, so forgetting need not walk all
// 8192 slots of a bank.
bool slot_word_valid(uint32_t w) { return (w & (1u << 23)) && w >= 0xC0000000; }

// The 4444 texels of a format 2 level: each word is a 2 x 2 block of 4-bit
// intensities, bits 12-15 top left, 8-11 top right, 4-7 and 0-3 below.
std::unique_ptr<uint16_t[]> unpack_intensities(const uint16_t* bank, const TextureCache::Rect& r) {
  // A word yields two texels each way, so 16 x 16 words become 32 x 32 texels.
  uint32_t w2 = 2 * r.width;
  auto out = std::make_unique<uint16_t[]>(static_cast<size_t>(w2) * 2 * r.height);
  for (uint32_t j = 0; j < r.height; ++j) {
    const uint16_t* row = bank + static_cast<size_t>(r.y + j) * TextureCache::bank_width + r.x;
    uint16_t* top = out.get() + static_cast<size_t>(2 * j) * w2;
    uint16_t* bottom = top + w2;
    for (uint32_t i = 0; i < r.width; ++i) {
      uint32_t word = row[i];
      // Multiplying by 0x1111 repeats the four bits in all four channels, alpha included: 0xA
      // becomes 0xAAAA.
      top[2 * i] = static_cast<uint16_t>(((word >> 12) & 15) * 0x1111);
      top[2 * i + 1] = static_cast<uint16_t>(((word >> 8) & 15) * 0x1111);
      bottom[2 * i] = static_cast<uint16_t>(((word >> 4) & 15) * 0x1111);
      bottom[2 * i + 1] = static_cast<uint16_t>((word & 15) * 0x1111);
    }
  }
  return out;
}

}  // namespace

TextureCache::TextureCache(Drawing* drawing, const uint16_t* bank0, const uint16_t* bank1)
    : drawing_(drawing), banks_{bank0, bank1}, lists_(2) {}

// Forgetting the banks fills the queue, so hand_over has to come after it. The drawing must still
// exist here; Renderer declares it before the cache, so it is destroyed later.
TextureCache::~TextureCache() {
  forget_bank(0);
  forget_bank(1);
  hand_over();
  forget_samplers();
}

// The masks compare size, format, bank, column and row; texheads that differ only in word_0c1 or
// flags share an entry. The slot must be below 8192, and the pointer is good only until that
// slot's list changes.
const TextureCache::Entry* TextureCache::find(const HikaruTexhead& t, uint32_t bank, uint32_t slot) const {
  for (const Entry& e : lists_[bank & 1][slot]) {
    if (((e.word_2c1 ^ t.word_2c1) & 0x1c3f0000) == 0 && ((e.word_4c1 ^ t.word_4c1) & 0xff1000) == 0 &&
        (e.word_4c1 >> 24) == (t.word_4c1 >> 24))
      return &e;
  }
  return nullptr;
}

HostTexture TextureCache::texture(const HikaruTexhead& t) {
  uint32_t sw = t.word_4c1;
  // A valid word has sx of at least 128 and sy of at least 192, so the subtractions below cannot
  // wrap. With sx 130 and sy 193 the slot is 130 and level 0 starts at texel (32, 16).
  if (!slot_word_valid(sw)) return 0;
  uint32_t bank = (sw >> 12) & 1, sx = (sw >> 16) & 0xFF, sy = sw >> 24;
  uint32_t slot = (sy - 192) * 128 + (sx - 128);
  if (const Entry* e = find(t, bank, slot)) return e->texture;

  uint32_t wexp = (t.word_2c1 >> 16) & 7, hexp = (t.word_2c1 >> 19) & 7, format = (t.word_2c1 >> 26) & 7;
  Entry entry{};
  entry.texture = 0;
  entry.word_0c1 = t.word_0c1;
  entry.word_2c1 = t.word_2c1;
  entry.word_4c1 = t.word_4c1;
  entry.flags = t.flags;
  // The smaller side ends at 1: 128 x 32 has exponents 3 and 1, so 6 levels, the last 4 x 1.
  // Exponents of 7 give 12, which just fills level[].
  entry.levels = std::min(wexp, hexp) + 5;
  Rect r{bank, (sx - 128) * 16, (sy - 192) * 16, 16u << wexp, 16u << hexp};
  for (uint32_t k = 0; k < entry.levels; ++k) {
    entry.level[k] = r;
    r.bank ^= 1;
    r.x += (bank_width - r.x) / 2;
    r.y += (bank_height - r.y) / 2;
    r.width = std::max(1u, r.width / 2);
    r.height = std::max(1u, r.height / 2);
  }
  if (trace) std::fprintf(trace, "\tHR: TEXUPLOAD %s\n", texhead_text(t));

  TextureTexels texels;
  switch (format) {
    case 0: texels = TextureTexels::abgr1555; break;
    case 1: texels = TextureTexels::abgr4444; break;
    case 2: texels = TextureTexels::abgr4444; break;
    case 4: texels = TextureTexels::la8; break;
    default: return 0;
  }
  // Level 0 is enough to check: each step halves the size and the room left to the far corner
  // alike, so the smaller levels then fit too.
  const Rect& l0 = entry.level[0];
  if (l0.x + l0.width > bank_width || l0.y + l0.height > bank_height) {
    std::fprintf(stderr, "renderer: a texture outside its bank: %s\n", texhead_text(t));
    std::abort();
  }

  // The entry still lists all its levels with one_level set, so a write to a smaller one drops the
  // texture as usual.
  uint32_t count = one_level ? 1 : entry.levels;
  TextureLevel levels[most_levels];
  // Owns the unpacked texels that levels points into, and so must outlive the make_texture call.
  std::unique_ptr<uint16_t[]> buffers[most_levels];
  for (uint32_t k = 0; k < count; ++k) {
    const Rect& lr = entry.level[k];
    const uint16_t* from = banks_[lr.bank];
    if (format == 2) {
      buffers[k] = unpack_intensities(from, lr);
      levels[k] = {buffers[k].get(), 2 * lr.width, 0, 0, 2 * lr.width, 2 * lr.height};
    } else {
      levels[k] = {from, bank_width, lr.x, lr.y, lr.width, lr.height};
    }
  }
  HostTexture made = drawing_->make_texture(texels, levels, count);
  // A failure is not stored, so the next request for the same texhead tries again.
  if (made != 0) {
    entry.texture = made;
    auto& list = lists_[bank][slot];
    // Only a list that was empty adds its slot, which keeps used_ sorted and free of duplicates.
    if (list.empty()) {
      auto& used = used_[bank];
      used.insert(std::lower_bound(used.begin(), used.end(), slot), slot);
    }
    list.push_back(entry);
  }
  return made;
}

void TextureCache::forget_bank(uint32_t bank) {
  bank &= 1;
  for (uint32_t slot : used_[bank]) {
    for (const Entry& e : lists_[bank][slot])
      if (e.texture) queue_.push_back(e.texture);
    lists_[bank][slot].clear();
  }
  used_[bank].clear();
}

void TextureCache::forget_rect(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (x == 0 && y == 0 && width >= bank_width && height >= bank_height) {
    forget_bank(bank);
    return;
  }
  // Summed in 64 bits so that a large width or height cannot wrap. The ends are exclusive: a write
  // to columns 0 to 15 does not touch a texture starting at 16.
  uint64_t x1 = uint64_t{x} + width, y1 = uint64_t{y} + height;
  auto overlaps = [&](const Entry& e) {
    for (uint32_t k = 0; k < e.levels; ++k) {
      const Rect& r = e.level[k];
      if (r.bank == bank && r.x < x1 && x < uint64_t{r.x} + r.width && r.y < y1 && y < uint64_t{r.y} + r.height)
        return true;
    }
    return false;
  };
  // Both banks' lists are searched because levels alternate between banks: a texture listed under
  // bank 0 has its level 1 in bank 1.
  for (uint32_t b = 0; b < 2; ++b) {
    auto& used = used_[b];
    bool emptied = false;
    for (uint32_t slot : used) {
      auto& list = lists_[b][slot];
      auto end = std::remove_if(list.begin(), list.end(), [&](const Entry& e) {
        if (!overlaps(e)) return false;
        if (e.texture) queue_.push_back(e.texture);
        return true;
      });
      list.erase(end, list.end());
      emptied |= list.empty();
    }
    // Emptied slots leave used_ only after the loop, which is still iterating over it; remove_if
    // keeps the rest in order.
    if (emptied)
      used.erase(std::remove_if(used.begin(), used.end(), [&](uint32_t s) { return lists_[b][s].empty(); }),
                 used.end());
  }
}

void TextureCache::hand_over() {
  if (queue_.empty()) return;
  drawing_->forget_textures(queue_);
  queue_.clear();
}

void TextureCache::forget_samplers() {
  for (auto& [key, sampler] : samplers) drawing_->forget_sampler(sampler);
  samplers.clear();
}

}  // namespace vesk
