// The Neon 250's tile accelerator in copy-through mode: it copies each vertex
// strip of the program's input list into the parameter buffer and hands the
// program, one instruction at a time, each 32 x 16 tile the strip's triangles
// touch with the strip's object word; the program writes the tile lists.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pmx1/pmx1_internal.h"

namespace vesk::pmx1 {

namespace {

using TaState = Pmx1Core::TaState;
using TaRect = Pmx1Core::TaRect;

// Turns an input list of strip words into copied strip records and a sequence of tile answers.
// tile_accelerator_setup stores the output buffer, window and input pages, and its start command
// arms the run, so those must be set first. After that tile_accelerator_run yields one answer a
// call: next_tile continues the current strip, and next_strip reads, copies and bins further ones
// when it is exhausted. The shared TaState holds the position between calls. Tile numbers stay
// within 12 bits, so these two answers cannot be mistaken for one.
constexpr uint32_t answer_end = 0x80000000u, answer_full = 0xC0000000u;

void tell(Pmx1Core& core, unsigned bit, const char* text) {
  // Each bit is reported once per core, so callers that pass the same bit share one message.
  if (core.ta_told & bit) return;
  core.ta_told |= bit;
  std::fprintf(stderr, "pmx1 TA: %s\n", text);
}

// A byte range [address, address + bytes) of whole words inside video RAM:
// the window bits of the PMX1's own accesses and room below the size.
bool inside(const Pmx1Core& core, uint32_t address, uint64_t bytes) {
  const Pmx1Core::TaView& v = core.ta;
  // The byte count is 64 bits wide, so the sum cannot wrap around before the comparison.
  return (address >> 26) == (*v.window & 0x3F) && (address & 0x3FFFFFF) + bytes <= v.vram_size;
}

bool read_word(const Pmx1Core& core, uint32_t address, uint32_t& value) {
  if (!inside(core, address, 4)) return false;
  std::memcpy(&value, core.ta.vram + (address & 0x3FFFFFF), 4);
  return true;
}

bool read_input(Pmx1Core& core, uint32_t& value) {
  TaState& s = *core.ta.state;
  if (s.input_read >= s.input_count) return false;
  const uint32_t k = s.input_read++;
  // The list spans up to four 4 KB pages of 1,024 words each: word 1025 is byte 4 of page 1.
  const uint32_t address = (s.input_pages[(k >> 10) & 3] << 12) + (k & 0x3FF) * 4;
  if (read_word(core, address, value)) return true;
  tell(core, 1, "a read outside the frame buffer is not emulated, end of list");
  return false;
}

void go_idle(TaState& s) {
  // With running clear, tile_accelerator_run refuses further tile requests until another start
  // command.
  s.running = 0;
  s.binning = 0;
}

// The next tile of the strip's box that one of its triangles touches.
bool next_tile(Pmx1Core& core, uint32_t& tile, uint32_t& object) {
  TaState& s = *core.ta.state;
  const int32_t first_column = int32_t((s.window >> 24) & 0x3F), last_column = int32_t((s.window >> 16) & 0x3F);
  const int32_t first_row = int32_t((s.window >> 8) & 0x7F);
  // Resumes where the last call stopped; only the following rows begin at the box's first column.
  for (int32_t row = s.next_row, column = s.next_column; row <= s.box.last_row; row++, column = s.box.first_column) {
    for (; column <= s.box.last_column; column++) {
      uint32_t mask = 0;
      for (int i = 0; i < 6; i++) {
        const TaRect& r = s.rects[i];
        // The test uses each triangle's bounding rectangle in tiles, so a tile in its corner
        // counts even if the triangle itself misses it.
        if (column >= r.first_column && column <= r.last_column && row >= r.first_row && row <= r.last_row)
          mask |= 1u << (5 - i);
      }
      if (mask == 0) continue;
      // Tiles are numbered row by row inside the window: with columns 2 to 5 and first row 1,
      // column 3 of row 2 is tile 5.
      tile = uint32_t((row - first_row) * (last_column - first_column + 1) + (column - first_column)) & 0xFFF;
      // The strip's mask is replaced by the triangles found in this tile; triangles 0 and 2 give
      // 0x28.
      object = (s.object_word & ~(0x3Fu << 25)) | mask << 25;
      s.next_row = row;
      s.next_column = column + 1;
      if (s.next_column > s.box.last_column) {
        s.next_column = s.box.first_column;
        s.next_row = row + 1;
      }
      return true;
    }
  }
  s.binning = 0;
  return false;
}

// Floor of a coordinate in tiles, kept within a range that the clamps below
// never leave.
int32_t tile_of(float value, float side) {
  const double t = std::floor(double(value) / side);
  // The clamp comes before the conversion because casting a double that does not fit an int32_t is
  // undefined. Floor puts x = -5 in tile -1, not 0.
  return int32_t(std::clamp(t, -1000.0, 1000.0));
}

void make_rect(TaRect& r, const float (&xy)[3][2], int32_t window_first_column, int32_t window_first_row,
               int32_t last_column, int32_t last_row) {
  float min_x = xy[0][0], max_x = xy[0][0], min_y = xy[0][1], max_y = xy[0][1];
  for (int k = 1; k < 3; k++) {
    min_x = std::min(min_x, xy[k][0]);
    max_x = std::max(max_x, xy[k][0]);
    min_y = std::min(min_y, xy[k][1]);
    max_y = std::max(max_y, xy[k][1]);
  }
  const int32_t m = tile_of(min_x, 32), big_m = tile_of(max_x, 32), p = tile_of(min_y, 16), q = tile_of(max_y, 16);
  r.first_column = m < -1 ? window_first_column : std::max(std::min(m, 63), window_first_column);
  r.last_column = big_m < -1 ? -1 : big_m > 63 ? last_column : std::min(big_m, last_column);
  r.first_row = p < -1 ? window_first_row : std::max(std::min(p, 127), window_first_row);
  r.last_row = q > 127 ? last_row : std::min(q, last_row);
  // An empty result gets a first column past its last, which is what next_strip tests and what
  // keeps next_tile from matching it.
  if (q < -1 || r.first_row > r.last_row || r.first_column > r.last_column) r = {0, -1, 0, -1};
}

// Steps 2 to 8: the next strip with a tile, or the end or full answer.
void next_strip(Pmx1Core& core, uint32_t& r1, uint32_t& r2) {
  TaState& s = *core.ta.state;
  const int32_t window_first_column = int32_t((s.window >> 24) & 0x3F);
  const int32_t window_first_row = int32_t((s.window >> 8) & 0x7F);
  // Tiles are limited by the smaller of the window's and the control word's last column, while
  // next_tile numbers them by the window's width alone.
  const int32_t last_column = std::min(int32_t((s.window >> 16) & 0x3F), int32_t((s.control >> 24) & 0x3F));
  const int32_t last_row = std::min(int32_t(s.window & 0x7F), int32_t((s.control >> 16) & 0x7F));
  r2 = 0;
  auto finish = [&](uint32_t answer) {
    go_idle(s);
    r1 = answer;
  };
  for (;;) {
    uint32_t w;
    for (;;) {
      if (!read_input(core, w)) return finish(answer_end);
      // A word with bit 31 is followed by two vertex page words and the header words. They stay in
      // the state, so later words without the bit reuse them.
      if (w >> 31) {
        if (!read_input(core, s.vertex_page[0]) || !read_input(core, s.vertex_page[1]))
          return finish(answer_end);
        s.header_length = (w >> 24) & 1 ? 5 : 3;
        if (s.header_length == 5) tell(core, 0x10, "a strip with the shadow bit, its vertices taken as without");
        for (uint32_t i = 0; i < s.header_length; i++)
          if (!read_input(core, s.header_words[i])) return finish(answer_end);
      }
      // A word without triangles can still have replaced the pages and header, so it is read to
      // the end before being passed over.
      if ((w >> 25) & 0x3F) break;
    }
    const uint32_t mask = (w >> 25) & 0x3F, size = ((w >> 21) & 7) + 3;
    // Triangle i needs vertices i to i + 2, so the lowest set bit, the last triangle, decides:
    // mask 0x28 holds triangles 0 and 2 and needs 5 vertices.
    const uint32_t vertices = (mask & 1) ? 8 : (mask & 2) ? 7 : (mask & 4) ? 6 : (mask & 8) ? 5 : (mask & 16) ? 4 : 3;
    const uint32_t n = vertices * size, record_words = s.header_length + n;
    // Checked before anything is copied, so a strip that does not fit leaves the buffer and the
    // output position untouched.
    if (uint64_t(s.output_position) + record_words > s.output_capacity) return finish(answer_full);

    // The strip's words: the rest of the first vertex page, then the second.
    uint32_t words[5 + 80];
    std::memcpy(words, s.header_words, s.header_length * 4);
    uint32_t* vertex = words + s.header_length;
    // Vertices may run over the page end: offset 1020 with 24 words takes 4 from the first page
    // and 20 from the second.
    const uint32_t offset = w & 0x3FF, first_count = std::min(n, 1024 - offset);
    const uint32_t first = (s.vertex_page[0] & ~0xFFFu) + offset * 4, second = s.vertex_page[1] & ~0xFFFu;
    const uint32_t record = s.output_base + s.output_position * 4;
    if (inside(core, record, record_words * 4) && inside(core, first, first_count * 4) &&
        inside(core, second, (n - first_count) * 4)) {
      std::memcpy(vertex, core.ta.vram + (first & 0x3FFFFFF), first_count * 4);
      std::memcpy(vertex + first_count, core.ta.vram + (second & 0x3FFFFFF), (n - first_count) * 4);
      std::memcpy(core.ta.vram + (record & 0x3FFFFFF), words, record_words * 4);
    } else {
      // Word by word, the copy gets as far as the first word out of reach. It also completes a
      // strip that takes nothing from a second page lying outside the window.
      for (uint32_t i = 0; i < record_words; i++) {
        if (i >= s.header_length) {
          const uint32_t k = i - s.header_length;
          if (!read_word(core, k < first_count ? first + k * 4 : second + (k - first_count) * 4, words[i])) {
            tell(core, 1, "a read outside the frame buffer is not emulated, end of list");
            return finish(answer_end);
          }
        }
        if (!inside(core, record + i * 4, 4)) {
          tell(core, 2, "a copy outside the frame buffer is not emulated, end of list");
          return finish(answer_end);
        }
        std::memcpy(core.ta.vram + ((record + i * 4) & 0x3FFFFFF), &words[i], 4);
      }
    }
    if (core.ta.written) core.ta.written(record & 0x3FFFFFF, record_words * 4);
    // The low 21 bits locate the record in words, so this must precede the advance of
    // output_position: base 0x1000 at position 12 gives 0x40C.
    s.object_word = (w & 0x7FE00000u) | ((((s.output_base >> 2) & 0x3FFFF) + s.output_position) & 0x1FFFFF);
    s.output_position += record_words;

    // The box starts inverted, so the first rectangle sets it, and with no rectangle its first
    // column stays past its last.
    s.box = {0x7FFFFFFF, INT32_MIN, 0x7FFFFFFF, INT32_MIN};
    for (int i = 0; i < 6; i++) {
      TaRect& r = s.rects[i];
      r = {0, -1, 0, -1};
      if (!((mask >> (5 - i)) & 1)) continue;
      float xy[3][2];
      bool finite = true;
      for (int k = 0; k < 3; k++) {
        std::memcpy(xy[k], vertex + (i + k) * size, 8);
        finite &= std::isfinite(xy[k][0]) && std::isfinite(xy[k][1]);
      }
      // A NaN or infinite corner drops this triangle from the tiles, though its vertices are
      // already in the copied record.
      if (!finite) continue;
      make_rect(r, xy, window_first_column, window_first_row, last_column, last_row);
      if (r.first_column > r.last_column) continue;
      s.box.first_column = std::min(s.box.first_column, r.first_column);
      s.box.last_column = std::max(s.box.last_column, r.last_column);
      s.box.first_row = std::min(s.box.first_row, r.first_row);
      s.box.last_row = std::max(s.box.last_row, r.last_row);
    }
    // A strip that touches no tile yields no answer; the loop goes on to the next one, but its
    // record keeps its space.
    if (s.box.first_column <= s.box.last_column) {
      s.binning = 1;
      s.next_column = s.box.first_column;
      s.next_row = s.box.first_row;
      if (next_tile(core, r1, r2)) return;
    }
  }
}

}  // namespace

void tile_accelerator_setup(Pmx1Core& core, uint32_t a, uint32_t b) {
  TaState& s = *core.ta.state;
  switch (a >> 30) {
    case 1:
      s.output_base = b & ~3u;
      // The field holds the capacity in words less one, so 0 means one word.
      s.output_capacity = (a & 0x1FFFFF) + 1;
      s.output_position = 0;
      break;
    case 2:
      s.control = a;
      s.window = b;
      break;
    case 3:
      s.user_clip[0] = a;
      s.user_clip[1] = b;
      break;
    default:
      if (b >> 31) {
        s.input_count = (a & 0xFFF) + 1;
        s.input_read = 0;
        // Starting a list does not reset output_position, so several lists can append to one
        // buffer until it is set up again.
        s.running = 1;
        s.binning = 0;
        if ((s.control & 0xFF) != 0x20) tell(core, 4, "a mode but copythrough alone is not emulated, tiled as copythrough");
        if (s.user_clip[1] > 0x3FFFFFFF) tell(core, 8, "the user clip is not emulated");
      } else {
        // Bit 29 chooses which pair of the four input pages is set, so a list of more than 2,048
        // words needs both commands.
        const unsigned i = (a >> 29) & 1 ? 2 : 0;
        s.input_pages[i] = a & 0xFFFFF;
        s.input_pages[i + 1] = b & 0xFFFFF;
      }
      break;
  }
}

int tile_accelerator_run(Pmx1Core& core, unsigned t, uint32_t word) {
  Pmx1Core::State& st = core.state;
  const unsigned select = (word >> 5) & 15, field = (word >> 19) & 31;
  uint32_t& r1 = reg(core, 1, word >> 14);
  uint32_t& r2 = reg(core, 2, word >> 9);
  if (select == 6 && field == 0) {
    if (st.queue_count[t] == 0) return 1;
    const uint32_t* slot = st.queue[t][st.queue_head[t] & 15];
    // Both words are taken from the slot before pop_queue, which hands back a single value.
    const uint32_t first = slot[0], second = slot[1];
    uint32_t ignored;
    core.pop_queue(t, ignored);
    r1 = first;
    r2 = second;
    return 0;
  }
  if (select != 8 || field != 4) return 1;
  TaState& s = *core.ta.state;
  if (!s.running) return 1;
  uint32_t tile, object;
  // When next_tile runs out it clears binning and the same call moves on to next_strip, so the
  // program still gets a tile or a final answer.
  if (!(s.binning && next_tile(core, tile, object))) next_strip(core, tile, object);
  r1 = tile;
  r2 = object;
  return 0;
}

}  // namespace vesk::pmx1
