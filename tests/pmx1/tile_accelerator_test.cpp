// The tile accelerator through PMX1 programs of our own: the set-up through
// kind 24, then TA steps whose answers the program stores one after another,
// run stepped, chained and translated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pmx1/pmx1_internal.h"
#include "tests/pmx1/pmx1_programs.h"

namespace vesk {
namespace {

using namespace pmx1_test;

// Page numbers, not addresses: shifted left by 12 they give byte addresses 0x10000, 0x20000 and
// 0x30000. far_page does not follow vertex_page, so a strip that runs on into it must have taken
// the second page address from its header.
constexpr uint32_t input_page = 0x10, vertex_page = 0x20, far_page = 0x30;
constexpr uint32_t buffer = 0x40000, answers = 0x60000;
// Both stand in R1 where a tile number would otherwise be. They share bit 31, and bit 30 tells a
// full buffer from the end of the list.
constexpr uint32_t end = 0x80000000u, full = 0xC0000000u;
// Tiles of 640 x 480: columns 0-19, rows 0-29.
constexpr uint32_t screen = (19u << 16) | 29u;
// The largest row sits at bit 16 and the largest column at bit 24, the same 29 and 19 as in the
// window, so by default the control cuts nothing that the window lets through.
constexpr uint32_t copy_through = 0x20 | (29u << 16) | (19u << 24);

// The bytes are copied because reading a float through an integer pointer would be undefined
// behaviour.
uint32_t bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Triangle masks: bit 30 triangle 0 ... bit 25 triangle 5.
constexpr uint32_t tri(unsigned i) { return 1u << (30 - i); }
// Bit 31 marks the word as a header. A strip word without it, such as tri(0) | 9, goes on under
// the header before it. The offset counts words from the start of the vertex page, so 9 skips one
// strip of three vertices of three words.
constexpr uint32_t header(uint32_t mask, uint32_t offset) { return 0x80000000u | mask | offset; }

// Vertices of three words: x, y and a tag.
std::vector<uint32_t> vertices(std::initializer_list<std::pair<float, float>> xy) {
  std::vector<uint32_t> out;
  uint32_t tag = 0x100;
  // The tags count up from 0x100, so within one list no two vertices are alike and a copy that
  // takes the wrong vertex shows in the comparison.
  for (auto [x, y] : xy) out.insert(out.end(), {bits(x), bits(y), tag++});
  return out;
}

std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<uint32_t> params = {0xA1, 0xA2, 0xA3};
// Six words: the strip word, the byte addresses of the strip's first and second vertex page, and
// the three parameter words that are expected in front of every strip's vertices in the buffer.
std::vector<uint32_t> header_words(uint32_t word) { return cat({{word, vertex_page << 12, far_page << 12}, params}); }

// The rows fill this by position, so the order of the fields matters. The fields with defaults
// come last, and most rows that need another value set it by name afterwards.
struct Row {
  const char* name;
  std::vector<uint32_t> input;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> data;  // placed in video RAM
  std::vector<std::pair<uint32_t, uint32_t>> answers;            // R1, R2 before the stop
  std::vector<uint32_t> record;                                  // the parameter buffer's words
  std::vector<std::pair<unsigned, unsigned>> written;            // the written-callback's calls
  // Counted in words, not bytes; the program hands it over less one.
  uint32_t capacity = 0x1000;
  uint32_t window = screen;
  uint32_t control = copy_through;
  uint32_t buffer_at = buffer;
  uint32_t first_input_page = input_page;
  const char* message = nullptr;  // in the TA's messages
};

// 0x40000 >> 2 is 0x10000. A record of three parameter words and three vertices of three words is
// 12 words long, which is why a second record answers base + 12 and is written at buffer + 48
// bytes.
constexpr uint32_t base = (buffer >> 2) & 0x3FFFF;  // the first record's word offset
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// Triangle 0 in tile (0, 0), then vertices far right and low, then
// triangle 5 in tile (2, 1).
const std::vector<uint32_t> eight =
    vertices({{4, 4}, {10, 4}, {4, 10}, {600, 400}, {620, 470}, {70, 20}, {80, 20}, {70, 28}});
// A tile is 32 pixels wide and 16 high (640 / 20 and 480 / 30), so x from 40 to 50 lies in column
// 1 and y from 2 to 8 in row 0.
const std::vector<uint32_t> in_tile_1 = vertices({{40, 2}, {50, 2}, {40, 8}});
const std::vector<uint32_t> nan_triangle = vertices({{nan, 4}, {10, 4}, {4, 10}});
// The largest x is -33 and not, say, -5: -33 / 32 stays below zero even when rounded toward zero,
// so the triangle cannot slip into column 0.
const std::vector<uint32_t> left = vertices({{-100, 4}, {-33, 4}, {-100, 10}});
// 600 / 32 gives column 18 and 5000 / 32 gives column 156, far past the last one; the expected
// answers stop at column 19.
const std::vector<uint32_t> wide = vertices({{600, 2}, {5000, 2}, {600, 8}});
const std::vector<uint32_t> infinite = vertices({{40, 2}, {inf, 2}, {40, 8}});

// Takes the words from `from` up to but not including `to`.
std::vector<uint32_t> words_at(const std::vector<uint32_t>& v, size_t from, size_t to) {
  return std::vector<uint32_t>(v.begin() + ptrdiff_t(from), v.begin() + ptrdiff_t(to));
}

std::vector<Row> rows() {
  std::vector<Row> r;
  r.push_back({"empty masks answer the end at once",
               cat({header_words(header(0, 0)), {0, 5}}),
               {},
               {{end, 0}},
               {},
               {}});
  // Triangle i uses vertices i to i + 2, so triangle 5 makes the strip 8 vertices long: 3 + 8 * 3
  // = 27 words. Its tile (2, 1) answers as 1 * 20 + 2 = 22. Triangles 1 to 4 are not in the mask,
  // and the far vertices they would use bring no answers.
  r.push_back({"triangles 0 and 5 make 8 vertices, those between untested",
               header_words(header(tri(0) | tri(5), 0)),
               {{vertex_page << 12, eight}},
               {{0, base | tri(0)}, {22, base | tri(5)}, {end, 0}},
               cat({params, eight}),
               {{buffer, 27 * 4}}});
  // The NaN strip still takes its 12 words in the buffer and has its own written call, so the
  // answer for the next strip must point at base + 12.
  r.push_back({"a NaN triangle is copied without a tile; the next strip follows it",
               cat({header_words(header(tri(0), 0)), {tri(0) | 9}}),
               {{vertex_page << 12, cat({nan_triangle, in_tile_1})}},
               {{1, (base + 12) | tri(0)}, {end, 0}},
               cat({params, nan_triangle, params, in_tile_1}),
               {{buffer, 48}, {buffer + 48, 48}}});
  // Three strips are copied, but the answers all point at the second record, base + 12. The first
  // and the third take their place in the buffer without naming a tile.
  r.push_back({"left of the screen no tile; right of column 63 the clipped last column; infinite none",
               cat({header_words(header(tri(0), 0)), {tri(0) | 9, tri(0) | 18}}),
               {{vertex_page << 12, cat({left, wide, infinite})}},
               {{18, (base + 12) | tri(0)}, {19, (base + 12) | tri(0)}, {end, 0}},
               cat({params, left, params, wide, params, infinite}),
               {{buffer, 48}, {buffer + 48, 48}, {buffer + 96, 48}}});
  // 9 words ending on the page's last word; the next page holds other words.
  r.push_back({"a strip ending on a page boundary takes nothing of the next page",
               header_words(header(tri(0), 1015)),
               {{(vertex_page << 12) + 1015 * 4, in_tile_1}, {far_page << 12, {1, 2, 3}}, {(vertex_page + 1) << 12, {4, 5}}},
               {{1, base | tri(0)}, {end, 0}},
               cat({params, in_tile_1}),
               {{buffer, 48}}});
  // Four words fit from 1020 to 1023, and the other five come from the start of far_page. The page
  // that follows in memory holds 4 to 8, which would turn up in the record if the copy simply ran
  // on.
  r.push_back({"a strip crossing a page boundary goes on at the second page",
               header_words(header(tri(0), 1020)),
               {{(vertex_page << 12) + 1020 * 4, words_at(in_tile_1, 0, 4)},
                {far_page << 12, words_at(in_tile_1, 4, 9)},
                {(vertex_page + 1) << 12, {4, 5, 6, 7, 8}}},
               {{1, base | tri(0)}, {end, 0}},
               cat({params, in_tile_1}),
               {{buffer, 48}}});
  {
    // All three strips read the same vertices. The six zero words expected behind the second
    // record show that the third strip wrote nothing past the capacity before it answered full.
    Row full_row{"the strip that does not fit answers full after two that fitted",
                 cat({header_words(header(tri(0), 0)), {tri(0) | 0, tri(0) | 0}}),
                 {{vertex_page << 12, in_tile_1}},
                 {{1, base | tri(0)}, {1, (base + 12) | tri(0)}, {full, 0}},
                 cat({params, in_tile_1, params, in_tile_1, std::vector<uint32_t>(6, 0)}),
                 {{buffer, 48}, {buffer + 48, 48}}};
    full_row.capacity = 24;  // the two records exactly
    r.push_back(full_row);
  }
  {
    // Window from column 1 and row 1; the control's largest column 10.
    const std::vector<uint32_t> corner = vertices({{4, 4}, {40, 4}, {4, 20}});
    const std::vector<uint32_t> beyond = vertices({{300, 20}, {400, 20}, {300, 28}});
    // The box of the first triangle spans columns 0-1 and rows 0-1, of which the window leaves
    // tile (1, 1), numbered 0 from the window's corner. The triangle itself misses that tile, so
    // the answer rests on the box. The second spans columns 9 to 12; the limit of 10 leaves 9 and
    // 10, which answer as 8 and 9.
    Row window_row{"the window's first column and row and the control's largest column",
                   cat({header_words(header(tri(0), 0)), {tri(0) | 9}}),
                   {{vertex_page << 12, cat({corner, beyond})}},
                   {{0, base | tri(0)}, {8, (base + 12) | tri(0)}, {9, (base + 12) | tri(0)}, {end, 0}},
                   cat({params, corner, params, beyond}),
                   {{buffer, 48}, {buffer + 48, 48}}};
    // From the top byte down: first column, last column, first row, last row.
    window_row.window = (1u << 24) | (19u << 16) | (1u << 8) | 29u;
    window_row.control = 0x20 | (29u << 16) | (10u << 24);
    r.push_back(window_row);
  }
  {
    // Shadow bit: five parameter words; vertex size 4 from the strip's bits 21-23.
    std::vector<uint32_t> v = {bits(40), bits(2), 1, 2, bits(50), bits(2), 3, 4, bits(40), bits(8), 5, 6};
    // Five parameter words and three vertices of four words make 17 words, or 68 bytes. The answer
    // carries the header's bits 24 and 21 along with the mask. The message is the last field, so
    // the defaults before it have to be spelled out.
    Row shadow{"a header with the shadow bit takes five parameter words",
               {header(tri(0) | (1u << 24) | (1u << 21), 0), vertex_page << 12, far_page << 12, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5},
               {{vertex_page << 12, v}},
               {{1, base | tri(0) | (1u << 24) | (1u << 21)}, {end, 0}},
               cat({{0xB1, 0xB2, 0xB3, 0xB4, 0xB5}, v}),
               {{buffer, 68}},
               0x1000,
               screen,
               copy_through,
               buffer,
               input_page,
               "pmx1 TA: a strip with the shadow bit, its vertices taken as without\n"};
    r.push_back(shadow);
  }
  {
    Row outside{"an input page outside video RAM ends the list",
                header_words(header(tri(0), 0)),
                {},
                {{end, 0}},
                {},
                {}};
    outside.first_input_page = 0x200;  // 2 MB
    outside.message = "pmx1 TA: a read outside the frame buffer is not emulated, end of list\n";
    r.push_back(outside);
  }
  {
    Row outside{"a parameter buffer outside video RAM ends the list",
                header_words(header(tri(0), 0)),
                {{vertex_page << 12, in_tile_1}},
                {{end, 0}},
                {},
                {}};
    // Leaves room for 16 bytes where the record needs 48. The expected lists show that such a copy
    // makes no written call and answers no tile.
    outside.buffer_at = vram_small - 16;
    outside.message = "pmx1 TA: a copy outside the frame buffer is not emulated, end of list\n";
    r.push_back(outside);
  }
  {
    Row mode{"a mode other than copy-through is tiled as copy-through",
             header_words(header(tri(0), 0)),
             {{vertex_page << 12, in_tile_1}},
             {{1, base | tri(0)}, {end, 0}},
             cat({params, in_tile_1}),
             {{buffer, 48}}};
    mode.control = 0x21 | (29u << 16) | (19u << 24);
    mode.message = "pmx1 TA: a mode but copythrough alone is not emulated, tiled as copythrough\n";
    r.push_back(mode);
  }
  return r;
}

// The program: the set-up, then one TA step more than the row answers, each
// answer stored; the last step finds the TA idle and stops the thread.
std::vector<uint32_t> program(const Row& row) {
  // The top two bits of a set-up's first word choose what it sets. The pair with bit 31 in its
  // second word comes last, because it starts the TA on what the earlier ones have set. The
  // capacity and the number of input words both go in less one.
  std::vector<uint32_t> p;
  Writer w{p};
  w.setup(row.first_input_page, input_page + 1);
  w.setup(1u << 30 | (row.capacity - 1), row.buffer_at);
  w.setup(2u << 30 | row.control, row.window);
  w.setup(3u << 30, 0x3FFFFFFF);
  w.setup(uint32_t(row.input.size() - 1), 0x80000000u);
  // Each store moves R3 on by 4 before it writes, so R3 starts one word below the first answer.
  w.set32(3, 1, answers - 4);
  // Every round is three instructions, a TA step and the stores of R1 and R2, so the last TA step
  // lies three words before the end of the code. The test relies on this when it works out where
  // the thread stops.
  for (size_t i = 0; i <= row.answers.size(); i++) {
    p.push_back(ta_step(3, 3));
    p.push_back(load_store(0xB6, 1, 3, 1, 1));
    p.push_back(load_store(0xB6, 2, 3, 1, 1));
  }
  return p;
}

// Each row runs in three ways on a fresh machine and must give the same answers, buffer contents,
// written calls and messages in all of them.
TEST(TileAccelerator, ProgramsBinTheirStrips) {
  for (const Row& row : rows()) {
    for (Way way : {Way::step, Way::chained, Way::translated}) {
      SCOPED_TRACE(std::string(row.name) + (way == Way::step ? ", stepped" : way == Way::chained ? ", chained" : ", translated"));
      Machine m(way);
      std::vector<std::pair<unsigned, unsigned>> written;
      // Takes the place of the core's own callback to record the calls, and so has to pass them on
      // to note_written itself; without that the dirty pages checked below would not be marked.
      m.core->ta.written = [&](unsigned offset, unsigned length) {
        written.emplace_back(offset, length);
        m.core->note_written(offset, length);
      };
      const std::vector<uint32_t> code = program(row);
      m.put(code_base, code);
      m.put(input_page << 12, row.input);
      for (const auto& [address, words] : row.data) m.put(address, words);
      m.start(code_base);
      testing::internal::CaptureStderr();
      m.slice(10000);
      const std::string messages = testing::internal::GetCapturedStderr();
      // Stopped at the last step, after the row's answers.
      const uint32_t last_step = code_base + 4 * uint32_t(code.size() - 3);
      EXPECT_EQ(m.core->state.stopped[0], 1u) << messages;
      EXPECT_EQ(m.core->state.pc[0], last_step) << messages;
      EXPECT_NE(messages.find("this instruction is not emulated yet"), std::string::npos) << messages;
      if (row.message) {
        EXPECT_NE(messages.find(row.message), std::string::npos) << messages;
      }
      std::vector<std::pair<uint32_t, uint32_t>> got;
      // Reads one pair more than the row answers. The pair after the last must still be zero,
      // since the thread stops at the TA step before its stores.
      for (size_t i = 0; i <= row.answers.size(); i++) {
        uint32_t pair[2];
        std::memcpy(pair, m.vram.data() + answers + 8 * i, 8);
        if (i < row.answers.size()) got.emplace_back(pair[0], pair[1]);
        else EXPECT_EQ(pair[0] | pair[1], 0u) << "nothing stored after the stop";
      }
      EXPECT_EQ(got, row.answers);
      std::vector<uint32_t> record(row.record.size());
      if (!record.empty()) std::memcpy(record.data(), m.vram.data() + buffer, 4 * record.size());
      EXPECT_EQ(record, row.record);
      EXPECT_EQ(written, row.written);
      for (const auto& [offset, length] : written) {
        // The last page is that of the last byte written, offset + length - 1, so a record that
        // ends exactly on a page boundary does not ask for the page after it.
        for (uint32_t page = offset >> 12; page <= (offset + length - 1) >> 12; page++)
          EXPECT_EQ(m.core->dirty_map[page], 1) << page;
      }
      EXPECT_EQ(m.core->state.ta.running, 0u);
    }
  }
}

// Each message once for the life of the core, through the core's told bits.
TEST(TileAccelerator, MessagesAreToldOnce) {
  // The clip is set before the mode, yet its message is expected second, so setting the clip does
  // not print at once. The second round repeats the same three set-ups and must add nothing.
  Machine m(Way::step);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2; round++) {
    pmx1::tile_accelerator_setup(*m.core, 3u << 30, 0x40000000);
    pmx1::tile_accelerator_setup(*m.core, 2u << 30, screen);
    pmx1::tile_accelerator_setup(*m.core, 0, 0x80000000u);
  }
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages,
            "pmx1 TA: a mode but copythrough alone is not emulated, tiled as copythrough\n"
            "pmx1 TA: the user clip is not emulated\n");
  // Two told bits, 2 and 3, one for each of the two messages.
  EXPECT_EQ(m.core->ta_told, 0xCu);
  EXPECT_EQ(m.core->state.ta.running, 1u);
  // The start passed 0, and the count is kept as that number plus one.
  EXPECT_EQ(m.core->state.ta.input_count, 1u);
}

// The two words of an entry go to different halves of the register array: the first to
// registers[0], the second to registers[1], although thread 1 runs the instruction.
TEST(TileAccelerator, QueueReadTakesTheHeadOfTheThreadsQueue) {
  Machine m(Way::step);
  Pmx1Core::State& s = m.core->state;
  m.put(code_base, {queue_read(4, 5), queue_read(6, 7)});
  m.start(code_base);
  s.implicit[1] = 1;
  s.pc[1] = code_base;
  s.stopped[1] = 0;
  // The head stands on the last of 16 entries, so taking it must wrap the head round to 0.
  s.queue_head[1] = 15;
  s.queue_count[1] = 1;
  s.queue[1][15][0] = 0x11111111;
  s.queue[1][15][1] = 0x22222222;
  testing::internal::CaptureStderr();
  m.core->step(1);
  EXPECT_EQ(s.registers[0][4], 0x11111111u);
  EXPECT_EQ(s.registers[1][5], 0x22222222u);
  EXPECT_EQ(s.queue_head[1], 0u);
  EXPECT_EQ(s.queue_count[1], 0u);
  m.core->step(1);  // empty: the thread stops
  EXPECT_EQ(s.stopped[1], 1u);
  // The thread stays on the second read, which it could not carry out, and does not move past it.
  EXPECT_EQ(s.pc[1], code_base + 4);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not emulated yet"), std::string::npos);
}

}  // namespace
}  // namespace vesk
