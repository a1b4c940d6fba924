// The Neon 250's scene builder: the region array's tiles, their object lists
// and the strip records the tile accelerator wrote become the frame's
// triangles and draws; textures are decoded once and kept while their pages
// and bytes stay the same.
#include "pmx1/scene_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pmx1/pmx1.h"

namespace vesk {

namespace {

// Offsets of a mip level by log2 of its width: in index bytes for VQ, in
// bytes for 16-bit texels; the levels lie smallest first.
constexpr uint32_t mip_vq[11] = {0, 1, 2, 6, 22, 86, 342, 1366, 5462, 21846, 87382};
// Each entry is the one before plus that level's bytes: 2 x 2 starts at 6 + 2 = 8, 4 x 4 at 8 + 8
// = 16. Levels of 32-bit texels double the value, and indices of one byte a texel halve it.
constexpr uint32_t mip16[11] = {6, 8, 16, 48, 176, 688, 2736, 10928, 43696, 174768, 699056};

// Rounds up for a value that is not a power of two (5 gives 3); 0 and 1 both give 0.
constexpr uint32_t log2_of(uint32_t v) {
  uint32_t l = 0;
  while ((1u << l) < v) l++;
  return l;
}

// Bit n to bit 2n.
struct Spread {
  uint32_t t[1024];
  // Filled at compile time for 10-bit coordinates: 5 (binary 101) becomes 17 (binary 10001).
  constexpr Spread() : t() {
    for (uint32_t i = 0; i < 1024; i++) {
      uint32_t v = 0;
      for (uint32_t b = 0; b < 10; b++) v |= ((i >> b) & 1) << (2 * b);
      t[i] = v;
    }
  }
};
constexpr Spread spread;

// The element of (x, y) in a twiddled level of lw x lh: square blocks of the
// smaller side along the longer one, y on the even address bits.
uint32_t twiddled(uint32_t x, uint32_t y, uint32_t lw, uint32_t lh) {
  // The sides must be powers of two for the masks to work. Only the longer side's coordinate can
  // have bits from k up, so x | y picks the square block. Example: (5, 2) in 8 x 4 has s = 4 and k
  // = 2; x & 3 = 1 gives 2, y & 3 = 2 gives 4, and block 1 adds 16, so the element is 22.
  const uint32_t s = std::min(lw, lh), k = log2_of(s);
  return ((2 * spread.t[(x & (s - 1)) & 1023]) | spread.t[(y & (s - 1)) & 1023]) + (((x | y) >> k) << (2 * k));
}

// Channels of 5 and 6 bits are shifted up without filling the low bits, so a full 31 becomes 248;
// 4-bit channels times 17 do reach 255. A format without a case here gives opaque mid grey.
uint32_t rgba_of(uint32_t texel, uint32_t format) {
  uint32_t r, g, b, a;
  switch (format) {
    case 0:
    case 7:
      r = ((texel >> 10) & 31) << 3, g = ((texel >> 5) & 31) << 3, b = (texel & 31) << 3;
      a = (texel & 0x8000) ? 255 : 0;
      break;
    case 1:
      r = ((texel >> 11) & 31) << 3, g = ((texel >> 5) & 63) << 2, b = (texel & 31) << 3, a = 255;
      break;
    case 2:
      a = ((texel >> 12) & 15) * 17, r = ((texel >> 8) & 15) * 17, g = ((texel >> 4) & 15) * 17;
      b = (texel & 15) * 17;
      break;
    case 5:  // bytes blue, green, red, alpha
      b = texel & 255, g = (texel >> 8) & 255, r = (texel >> 16) & 255, a = texel >> 24;
      break;
    default:
      return 0xFF808080u;
  }
  return r | g << 8 | b << 16 | a << 24;
}

// The multiplication carries differences upwards only; the shifted exclusive or brings the high
// bits back down, so that they also affect the next step's low bits.
uint64_t step_lane(uint64_t lane, uint64_t w) {
  lane ^= w;
  lane *= 0x100000001B3ull;
  return lane ^ (lane >> 29);
}

}  // namespace

// Four independent lanes take 32 bytes a round; remaining whole 8-byte words go into the first
// lane, and the lanes are folded together one after the other at the end, so their order counts.
// The value serves to notice changed texels, not to identify a texture: image_for compares it only
// under the same key.
uint64_t pmx_texel_hash(const unsigned char* bytes, uint64_t length) {
  constexpr uint64_t p = 0x100000001B3ull;
  uint64_t h = 0xCBF29CE484222325ull, a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full, c = 0x165667B19E3779F9ull;
  uint64_t i = 0;
  for (; i + 32 <= length; i += 32) {
    uint64_t w[4];
    std::memcpy(w, bytes + i, 32);
    h = step_lane(h, w[0]);
    a = step_lane(a, w[1]);
    b = step_lane(b, w[2]);
    c = step_lane(c, w[3]);
  }
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    h = step_lane(h, w);
  }
  uint64_t t = (a ^ h) * p;
  t = (b ^ t ^ (t >> 29)) * p;
  t = (c ^ t ^ (t >> 29)) * p;
  return t ^ (t >> 29);
}

// Keeps a pointer to the video RAM, not a copy, so that memory must outlive the builder. There is
// one mark for each value of a 21-bit strip offset, which lets walk_list index without a range
// check.
PmxSceneBuilder::PmxSceneBuilder(std::span<const unsigned char> ram)
    : video_ram(ram.data()), video_ram_size(ram.size()), marks(0x200000, 0) {
  cache.max_load_factor(1.0f);
}

// A read that would cross the end of video RAM gives 0, so the list and strip readers can follow
// bad pointers without leaving the memory. The 64-bit offset keeps the addition from wrapping.
uint32_t PmxSceneBuilder::word(uint64_t offset) const {
  if (offset + 4 > video_ram_size) return 0;
  uint32_t w;
  std::memcpy(&w, video_ram + offset, 4);
  return w;
}

// Each message has its own bit in told and is printed once, however many frames meet the same
// case.
void PmxSceneBuilder::tell(uint32_t bit, const char* text) {
  if (told & bit) return;
  told |= bit;
  std::fprintf(stderr, "pmx1 3D: %s\n", text);
}

// The image counter is not set back, so textures decoded again afterwards get new ids.
void PmxSceneBuilder::forget_cache() { cache.clear(); }

// Gathers the strips of one tile's object list. A strip usually shows up in many tiles, each
// naming the triangles that touch it, so the first sighting puts the offset on strips[list] and
// later ones only add triangle bits to its mark. A block holds up to 16 words; top nibble 15 ends
// the list and 14 links to another block.
void PmxSceneBuilder::walk_list(uint32_t address, unsigned list) {
  uint32_t links = 0;
  for (;;) {
    bool linked = false;
    for (uint32_t i = 0; i < 16 && !linked; i++) {
      const uint32_t w = word(uint64_t(address) + 4 * i);
      const uint32_t top = w >> 28;
      if (top == 15) return;
      if (top == 14) {
        // The limit ends a list whose links form a circle.
        if (++links >= 65536) return;
        address = w & 0x1FFFFFF;
        linked = true;
        break;
      }
      const uint32_t offset = w & 0x1FFFFF;
      uint16_t& mark = marks[offset];
      // Mark layout: bits 0-5 triangles, 6-8 vertex size, 9 the longer header, 10 and up list + 1,
      // so a used mark is never 0. Word 0x42200010 in list 0 has offset 0x10, gives 0x440 here,
      // and becomes 0x461 once its triangle bits 0x21 are added below.
      if (mark == 0) {
        mark = uint16_t(((w >> 21) & 0xF) << 6 | (list + 1) << 10);
        strips[list].push_back(offset);
      } else if ((mark >> 10) != list + 1) {
        tell(0x10, "a strip in two lists is drawn with the first");
      }
      mark |= uint16_t((w >> 25) & 0x3F);
    }
    if (!linked) return;
  }
}

void PmxSceneBuilder::read_strip(uint32_t offset, uint32_t parameter_base, unsigned list) {
  const uint16_t mark = marks[offset];
  // Marks must be back at 0 before the next frame's walk, or walk_list would take the strip for
  // one already listed; hence the reset comes before any return.
  marks[offset] = 0;
  const uint32_t triangles = mark & 0x3F;
  // Also protects the bit count below, as __builtin_ctz is undefined for 0. With only bit 5 set,
  // triangle 0, the count is 8 - 5 = 3 vertices; with bit 0 set it is 8.
  if (triangles == 0) return;
  const uint64_t base = (parameter_base & 0x1F00000) + uint64_t(offset) * 4;
  const uint32_t isp = word(base), tsp = word(base + 4), texture = word(base + 8);
  // Bit 0 is triangle 5: the highest triangle sets the vertex count.
  const uint32_t count = 8 - uint32_t(__builtin_ctz(triangles));
  // Three to ten words a vertex, so eight vertices fill at most the first 80 words of the buffer.
  // The fields read below follow the ISP word instead of this size; the highest index they can
  // reach is 7 x 10 + 6 = 76.
  const uint32_t size = ((mark >> 6) & 7) + 3;
  const uint64_t first = base + ((mark >> 9) & 1 ? 5 : 3) * 4;
  const uint64_t words = uint64_t(count) * size;
  uint32_t strip[80 + 8] = {};
  if (first + words * 4 <= video_ram_size) {
    std::memcpy(strip, video_ram + first, words * 4);
  } else {
    // Near the end of video RAM the strip is read word by word, so that the part beyond it becomes
    // 0.
    for (uint64_t i = 0; i < words; i++) strip[i] = word(first + 4 * i);
  }
  const bool textured = (isp >> 25) & 1, uv16 = (isp >> 22) & 1, with_offset = (isp >> 24) & 1;
  TriangleRecord::Vertex v[8];
  for (uint32_t k = 0; k < count; k++) {
    const uint32_t* s = strip + k * size;
    auto f = [](uint32_t w) {
      float x;
      std::memcpy(&x, &w, 4);
      return x;
    };
    v[k].x = f(s[0]), v[k].y = f(s[1]), v[k].z = f(s[2]);
    uint32_t colours;
    if (textured && uv16) {
      // Two coordinates share a word, each the upper 16 bits of a float: 0x3F803F00 gives u = 1.0
      // and v = 0.5.
      v[k].u = f(s[3] & 0xFFFF0000u), v[k].v = f(s[3] << 16);
      colours = 4;
    } else if (textured) {
      v[k].u = f(s[3]), v[k].v = f(s[4]);
      colours = 5;
    } else {
      v[k].u = f(s[3]), v[k].v = f(s[4]);
      colours = 3;
    }
    v[k].base = s[colours];
    v[k].offset = with_offset ? s[colours + 1] : 0;
  }
  for (uint32_t i = 0; i < 6; i++) {
    // Triangle i uses vertices i to i + 2 and has bit 5 - i. The corners keep strip order, so the
    // winding alternates from one triangle to the next.
    if (!((triangles >> (5 - i)) & 1)) continue;
    TriangleRecord r;
    r.isp_tsp = isp, r.tsp = tsp, r.texture = texture;
    bool finite = true;
    for (uint32_t k = 0; k < 3; k++) {
      r.vertices[k] = v[i + k];
      finite &= std::isfinite(v[i + k].x) && std::isfinite(v[i + k].y) && std::isfinite(v[i + k].z);
    }
    // An infinite z would otherwise become the frame's most_w and spoil the depth range of the
    // whole picture.
    if (!finite) continue;
    const auto& c = r.vertices;
    // Equal 1/W at the three corners marks a flat, screen-parallel triangle, treated as 2D. When
    // the picture is enlarged it is either flagged native or has its corners rounded to whole
    // pixels, depending on upscale.
    if (scale > 1 && upscale != 0 && c[0].z == c[1].z && c[1].z == c[2].z) {
      if (upscale == 2) {
        r.native = 1;
      } else {
        for (auto& k : r.vertices) k.x = std::round(k.x), k.y = std::round(k.y);
      }
    }
    r.kind = uint8_t(list & 1);
    records.push_back(r);
  }
}

// Turns one region array into the scene. The walk only collects strip offsets, the strips then
// become records in drawing order, and the records become vertices and draws. Images and forgotten
// ids are appended to the scene and not cleared here, so they pile up until they are taken.
void PmxSceneBuilder::build(uint32_t region_array, uint32_t parameter_base) {
  // 1, 2. The region walk and the object lists.
  uint32_t control[8] = {};
  uint32_t seen = 0, passes = 0, pass = 0, previous = 0;
  const uint32_t start = region_array & 0x1FFFFFF;
  // An entry is five words, a control word and four list pointers; the bound allows 65,536 entries
  // when no control word has the end bit 31.
  for (uint32_t at = 0; at < 0x140000; at += 20) {
    const uint64_t entry = uint64_t(start) + at;
    const uint32_t c = word(entry), position = c & 0x7FFC;
    // Consecutive entries with the same tile position are successive passes over that tile; a new
    // position starts again at pass 0.
    pass = at != 0 && position == previous ? pass + 1 : 0;
    // The control array has room for passes 0 to 7.
    if (pass == 8) {
      tell(1, "more passes than drawn");
      break;
    }
    previous = position;
    if (!((seen >> pass) & 1)) {
      control[pass] = c;
      seen |= 1u << pass;
    } else if ((c ^ control[pass]) & 0x60000000u) {
      tell(2, "the tiles of a pass differ in keep Z or presort; those of the first are taken");
    }
    passes = std::max(passes, pass + 1);
    for (uint32_t k = 0; k < 4; k++) {
      const uint32_t pointer = word(entry + 4 + 4 * k);
      if (pointer >> 31) continue;
      if (k & 1) {
        tell(4, "a modifier volume list is not drawn");
        continue;
      }
      // Even lists hold a pass's opaque strips, odd ones its translucent strips: the translucent
      // pointer of pass 1 fills list 3. read_strip gets the blending flag back from the lowest
      // bit.
      walk_list(pointer & 0x1FFFFFF, 2 * pass + (k == 2));
    }
    if (c >> 31) break;
  }

  // 3, 4. Strips in the order the TA wrote them, pass by pass.
  for (auto& list : strips) std::sort(list.begin(), list.end());
  records.clear();
  for (uint32_t p = 0; p < passes; p++) {
    if (p > 0 && !(control[p] & 0x40000000u)) tell(8, "a pass that clears Z after another is drawn over it");
    for (uint32_t offset : strips[2 * p]) read_strip(offset, parameter_base, 2 * p);
    const size_t first = records.size();
    for (uint32_t offset : strips[2 * p + 1]) read_strip(offset, parameter_base, 2 * p + 1);
    const bool presorted = (control[p] >> 29) & 1;
    // Translucent triangles that are not presorted either go to the fragment lists without writing
    // depth or, in the first pass, are sorted here. Presorted ones stay in the order they were
    // written.
    if (!presorted && lists) {
      for (size_t i = first; i < records.size(); i++) records[i].no_depth_write = 1, records[i].to_list = 1;
    } else if (p == 0 && !presorted) {
      sort_translucent(first);
    }
  }
  for (auto& list : strips) list.clear();

  // 5. Conversion, identical draws merged.
  scene.triangles.clear();
  scene.draws.clear();
  scene.triangles.reserve(records.size() * 3);
  scene.ready = true;
  scene.most_w = 1.0f;
  for (const TriangleRecord& r : records) {
    const bool gouraud = (r.isp_tsp >> 23) & 1;
    const int32_t first = int32_t(scene.triangles.size());
    for (uint32_t k = 0; k < 3; k++) {
      const auto& v = r.vertices[k];
      // With flat shading the third vertex's colours apply to the whole triangle.
      const auto& shade = gouraud ? v : r.vertices[2];
      PmxVertex out;
      out.x = v.x, out.y = v.y, out.z = v.z, out.u = v.u, out.v = v.v;
      std::memcpy(out.color, &shade.base, 4);
      std::memcpy(out.offset, &shade.offset, 4);
      scene.triangles.push_back(out);
      scene.most_w = std::max(scene.most_w, v.z);
    }
    const uint8_t depth_write = (r.isp_tsp >> 26) & 1 ? 0 : !r.no_depth_write;
    // A record extends the last draw only if its state words and the derived flags are equal. Only
    // neighbours are compared, so the drawing order is kept, and the last_ words of an earlier
    // frame are not looked at because the draw list starts empty.
    if (!scene.draws.empty()) {
      PmxDraw& last = scene.draws.back();
      if (last.blending == r.kind && last.native == r.native && last.depth_write == depth_write &&
          last.list == r.to_list && last_isp == r.isp_tsp && last_tsp == r.tsp && last_texture == r.texture) {
        last.count += 3;
        continue;
      }
    }
    last_isp = r.isp_tsp, last_tsp = r.tsp, last_texture = r.texture;
    const uint32_t isp = r.isp_tsp, tsp = r.tsp;
    PmxDraw d;
    d.first = first;
    d.count = 3;
    d.depth_compare = uint8_t(isp >> 29);
    d.src_blend = uint8_t(tsp >> 29);
    d.dst_blend = uint8_t((tsp >> 26) & 7);
    d.shading = uint8_t((tsp >> 6) & 3);
    d.fog = uint8_t((tsp >> 22) & 3);
    d.blending = r.kind;
    d.depth_write = depth_write;
    d.use_alpha = (tsp >> 20) & 1;
    d.ignore_texture_alpha = (tsp >> 19) & 1;
    d.offset = (isp >> 24) & 1;
    d.native = r.native;
    d.list = r.to_list;
    if ((isp >> 25) & 1) {
      PmxTextureInfo info;
      decode_texture_control(info, stride, tsp, r.texture);
      // Clamp wins over mirror when both bits are set.
      d.u_mode = (tsp >> 16) & 1 ? 2 : (tsp >> 18) & 1 ? 1 : 0;
      d.v_mode = (tsp >> 15) & 1 ? 2 : (tsp >> 17) & 1 ? 1 : 0;
      d.bilinear = ((tsp >> 13) & 3) != 0;
      d.mipmapped = info.mipmapped;
      d.lod_bias = info.mipmapped ? std::log2(info.d_adjust) : 0.0f;
      d.image = image_for(tsp, r.texture);
    }
    scene.draws.push_back(d);
  }

  // 6. Aging.
  for (auto it = cache.begin(); it != cache.end();) {
    // An image unused for more than 600 frames is dropped and its id reported, so that the
    // drawings can release it.
    if (frame_count - it->second.last_used > 600) {
      scene.forgotten.push_back(it->second.id);
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
  // Raised last, because image_for takes last_used == frame_count to mean already checked in this
  // frame.
  frame_count++;
}

// Finds the image from the cheapest test to the dearest: already used in this frame, pages
// untouched since the stamp, equal hash, and at last a new decode. The stride is part of the key
// only when texture bit 25 is set.
uint32_t PmxSceneBuilder::image_for(uint32_t tsp, uint32_t texture) {
  PmxTextureInfo info;
  decode_texture_control(info, stride, tsp, texture);
  const uint64_t key = uint64_t(texture) << 32 | (tsp & 0x3F) | ((texture >> 25) & 1 ? (stride / 32) << 6 : 0);
  auto it = cache.find(key);
  if (it != cache.end() && it->second.last_used == frame_count) return it->second.id;

  const uint32_t w = info.width, h = info.height, l = log2_of(w);
  const uint64_t b = info.pixel_format == 5 ? 4 : 2;
  uint64_t size;
  // Bytes from the texture's start to the end of its largest level. Smaller levels lie in front,
  // so that level's offset plus its own size covers the chain: a mipmapped 8 x 8 texture of 16-bit
  // texels needs 48 + 128 = 176.
  if (info.codebook && info.scan_order)
    size = uint64_t(h) * info.stride + 2048;
  else if (info.codebook_bit21)
    size = 2048 + uint64_t(w) * h + (info.mipmapped ? mip16[l] / 2 : 0);
  else if (info.codebook)
    size = 2048 + uint64_t(w) * h / 4 + (info.mipmapped ? mip_vq[l] : 0);
  else if (info.scan_order)
    size = uint64_t(h) * info.stride * b;
  else
    size = uint64_t(w) * h * b + (info.mipmapped ? mip16[l] * b / 2 : 0);
  // Both ends are cut to video RAM, so the hash reads nothing outside it and a texture wholly
  // beyond the end has length 0.
  const uint32_t start = uint32_t(std::min<uint64_t>(info.address, video_ram_size));
  const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(info.address) + size, video_ram_size));

  if (it != cache.end() && pages_unchanged && pages_unchanged(start, end, it->second.stamp)) {
    it->second.last_used = frame_count;
    return it->second.id;
  }
  // Taken before the bytes are read, so the stamp is not newer than the contents the hash
  // describes.
  const uint64_t stamp = stamp_pages ? stamp_pages(start, end) : 0;
  const uint64_t hash = pmx_texel_hash(video_ram + start, end - start);
  if (it != cache.end()) {
    it->second.last_used = frame_count;
    if (it->second.hash == hash) {
      // The pages were written but the texels are the same; with the new stamp the next frame can
      // skip the hash again.
      it->second.stamp = stamp;
      return it->second.id;
    }
    // Changed texels get a new id instead of altering the image under the old one, which a drawing
    // may still share.
    scene.forgotten.push_back(it->second.id);
    cache.erase(it);
  }
  auto image = std::make_shared<PmxImage>();
  image->id = next_image_id++;
  image->width = w;
  image->height = h;
  decode_levels(*image, tsp, texture);
  cache[key] = CachedImage{key, image->id, hash, frame_count, stamp};
  scene.images.push_back(image);
  return image->id;
}

void PmxSceneBuilder::decode_levels(PmxImage& image, uint32_t tsp, uint32_t texture) const {
  PmxTextureInfo info;
  decode_texture_control(info, stride, tsp, texture);
  const uint32_t format = info.pixel_format;
  // These formats are not decoded; their levels keep the grey fill, at the right size.
  const bool grey = format == 3 || format == 4 || format == 6 || (format == 5 && info.codebook);
  const uint64_t b = format == 5 ? 4 : 2;
  auto texel_at = [&](uint64_t address) -> uint32_t {
    // Texels beyond video RAM become transparent black, not the grey of undecoded formats.
    if (address + b > video_ram_size) return 0;
    uint32_t t = 0;
    std::memcpy(&t, video_ram + address, b);
    return rgba_of(t, format);
  };
  auto index_at = [&](uint64_t address) -> uint32_t { return address < video_ram_size ? video_ram[address] : 0; };
  image.levels.resize(info.levels + 1);
  for (uint32_t i = 0; i <= info.levels; i++) {
    const uint32_t lw = std::max(1u, info.width >> i), lh = std::max(1u, info.height >> i), ll = log2_of(lw);
    std::vector<uint32_t>& level = image.levels[i];
    level.assign(size_t(lw) * lh, 0xFF808080u);
    if (grey) continue;
    uint64_t at = info.data;
    if (info.mipmapped) {
      if (info.codebook_bit21)
        at += mip16[ll] / 2;
      else if (info.codebook)
        at += mip_vq[ll];
      else
        at += uint64_t(mip16[ll]) * (b / 2);
    }
    for (uint32_t y = 0; y < lh; y++) {
      for (uint32_t x = 0; x < lw; x++) {
        uint32_t out;
        // Here an index byte stands for one texel, and the first texel of its 8-byte codebook
        // entry is taken.
        if (info.codebook && info.scan_order) {
          out = texel_at(info.address + uint64_t(index_at(info.data + uint64_t(y) * info.stride + x)) * 8);
        } else if (info.codebook_bit21) {
          out = texel_at(info.address + uint64_t(index_at(at + twiddled(x, y, lw, lh))) * 8);
        } else if (info.codebook) {
          // One index covers 2 x 2 texels, stored column by column in the entry: index 5 at x = 3,
          // y = 2 reads byte (20 + 2 + 0) x 2 = 44 of the codebook. The minimum of 1 keeps an
          // index for the 1 x 1 level.
          const uint32_t hw = std::max(1u, lw / 2), hh = std::max(1u, lh / 2);
          const uint32_t index = index_at(at + twiddled(x / 2, y / 2, hw, hh));
          out = texel_at(info.address + (uint64_t(index) * 4 + (x & 1) * 2 + (y & 1)) * 2);
        } else if (info.scan_order) {
          // The stride counts texels here, so it is scaled by the texel size together with x.
          out = texel_at(info.data + (uint64_t(y) * info.stride + x) * b);
        } else {
          out = texel_at(at + uint64_t(twiddled(x, y, lw, lh)) * b);
        }
        level[size_t(y) * lw + x] = out;
      }
    }
  }
}

}  // namespace vesk
