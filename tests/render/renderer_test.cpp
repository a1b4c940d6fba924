// The Renderer's frames against a recording drawing: the calling order of a
// frame, the list pictures shown and kept, the overflow redraw, the 2D layers
// and the composition.
#include <gtest/gtest.h>

#include <cstring>

#include "render/list_builder.h"

namespace vesk::test {
namespace {

using Calls = std::vector<std::string>;

// The state in which the tests below expect translucent meshes. %g prints six significant digits,
// so an alpha reference of 1/255 reads 0.00392157.
const char* const translucent_type = "begin_polygon_type writes=0 bias=1 ref=0.00392157 over=1";

// Builds four meshes in two of the eight viewports and checks the whole log of the frame, then the
// logs of two frames that bring no new list.
TEST(RendererFrame, CallsInTheirOrder) {
  RendererRig rig;
  ListBuilder b(rig.list());
  b.zero_records();
  b.plain(0, 1);
  b.plain(0, 5);
  b.plain(0, 6);
  b.plain(3, 4);
  rig.frame(true);
  // Meshes are numbered as they were built, but drawn by type: mesh 1 (type 5) comes before mesh 0
  // (type 1), and mesh 2 (type 6) goes last in its viewport through the fragment lists, where its
  // key gains 0x400000000. begin_viewport comes eight times, also for viewports with no meshes.
  // The picture goes to slot 0 while slot 2 is shown.
  Calls expected = {
      "begin_list trace=0 a=0 d=0",
      "begin_viewport",
      "begin_polygon_type writes=0 bias=0 ref=0.00392157 over=1",
      "draw_triangles 1 @0+0 key=0 blend=2 weigh=1 mode=0 tex=0 sampler=0 snap=0",
      "end_polygon_type",
      "begin_polygon_type writes=1 bias=1 ref=-1 over=0",
      "draw_triangles 0 @0+0 key=0 blend=0 weigh=0 mode=0 tex=0 sampler=0 snap=0",
      "end_polygon_type",
      translucent_type,
      "begin_translucent",
      "collect_fragments 0 0",
      "draw_triangles 2 @0+0 key=400000000 blend=2 weigh=1 mode=0 tex=0 sampler=0 snap=0",
      "end_collecting",
      "count_fragments_later 0 0",
      "end_translucent 1",
      "begin_viewport",
      "begin_viewport",
      "begin_viewport",
      "begin_polygon_type writes=1 bias=1 ref=0.5 over=0",
      "draw_triangles 3 @0+0 key=0 blend=0 weigh=0 mode=0 tex=0 sampler=0 snap=0",
      "end_polygon_type",
      "begin_viewport",
      "begin_viewport",
      "begin_viewport",
      "begin_viewport",
      "end_list",
      "picture_list 0",
      "compose 2 0 0",
      "present 0 0 640 480 640 480",
  };
  EXPECT_EQ(rig.calls(), expected);
  // A frame without a new list: the list before is kept and counted, and the
  // composition is done again.
  rig.next_list();
  // The mask 1 in fragment_count is 1 << 0: only viewport 0 had translucent meshes to count.
  rig.frame(false);
  EXPECT_EQ(rig.calls(), (Calls{"keep_picture 0 0", "fragment_count 0 1 -> 0", "compose 2 0 0",
                                "present 0 0 640 480 640 480"}));
  // The list was finished in the frame before, so nothing is left to keep or count.
  rig.frame(false);
  EXPECT_EQ(rig.calls(), (Calls{"compose 2 0 0", "present 0 0 640 480 640 480"}));
}

// Three picture slots take turns. A picture is first shown in the frame after the next list is
// drawn: in the first case slot 0 is drawn in frame 1, slot 1 in frame 2, and slot 0 is shown in
// frame 3. With gaps, slot 0 waits until frame 5, because the second list comes only in frame 4.
// Until then the starting slot 2 stays on show. In these frames the slot being drawn is not the
// one shown.
TEST(RendererFrame, ShownSlots) {
  struct Case {
    const char* name;
    std::vector<bool> lists;
    std::vector<Calls> frames;  // picture, keep and compose calls of each frame
  };
  const Case cases[] = {
      {"a list every frame",
       {true, true, true, true, true},
       {{"picture_list 0", "compose 2 0 0"},
        {"keep_picture 0 0", "picture_list 1", "compose 2 0 0"},
        {"keep_picture 1 0", "picture_list 2", "compose 0 0 0"},
        {"keep_picture 2 0", "picture_list 0", "compose 1 0 0"},
        {"keep_picture 0 0", "picture_list 1", "compose 2 0 0"}}},
      {"gaps between lists",
       {true, false, false, true, false, true, false},
       {{"picture_list 0", "compose 2 0 0"},
        {"keep_picture 0 0", "compose 2 0 0"},
        {"compose 2 0 0"},
        {"picture_list 1", "compose 2 0 0"},
        {"keep_picture 1 0", "compose 0 0 0"},
        {"picture_list 2", "compose 0 0 0"},
        {"keep_picture 2 0", "compose 1 0 0"}}},
  };
  for (const Case& c : cases) {
    RendererRig rig;
    for (size_t f = 0; f < c.lists.size(); ++f) {
      rig.next_list();
      if (c.lists[f]) ListBuilder(rig.list()).zero_records();
      rig.frame(c.lists[f]);
      // Only the calls that name slots are compared, so the cases do not depend on how a list is
      // drawn.
      Calls got;
      for (const std::string& s : rig.calls())
        if (s.rfind("picture_list", 0) == 0 || s.rfind("keep_picture", 0) == 0 || s.rfind("compose", 0) == 0)
          got.push_back(s);
      EXPECT_EQ(got, c.frames[f]) << c.name << ", frame " << f + 1;
    }
  }
}

// The list is drawn into slot 0, which is also the slot to show, so its count and keeping cannot
// wait for the next frame. Both must come before compose, which reads the finished picture.
TEST(RendererFrame, AListShownInTheFrameItIsDrawnIsFinishedAtOnce) {
  RendererRig rig;
  rig.renderer->shown_slot = 0;  // as a state load may leave it
  ListBuilder(rig.list()).zero_records();
  rig.frame(true);
  Calls tail;
  // Drops the begin_ and end_ lines of the drawing itself, which leaves the order of the finishing
  // steps.
  for (const std::string& s : rig.calls())
    if (s.rfind("begin_", 0) != 0 && s.rfind("end_", 0) != 0) tail.push_back(s);
  EXPECT_EQ(tail, (Calls{"picture_list 0", "fragment_count 0 0 -> 0", "keep_picture 0 0", "compose 0 0 0",
                         "present 0 0 640 480 640 480"}));
  // Nothing may stay pending, or the next frame would count and keep the same list again.
  EXPECT_FALSE(rig.renderer->pending.list);
}

// Checks how the two registers choose the blend and the place to keep a picture. Bits 16-23 of 181
// are the rate and count only with bit 24 set. In 781, bits 24-25 name the kept picture to blend
// with and bits 16-17 the one to keep into; a value of 2 or 3 names a layer instead.
TEST(RendererFrame, KeptAndBlendedPictures) {
  struct Case {
    const char* name;
    uint32_t reg_181, reg_781;
    const char* picture;  // the list's own frame
    const char* kept;     // the next frame
  };
  // With 181 = 1 << 24 | 128 << 16 and 781 = 1 << 24 | 1 << 16, the list is blended with kept
  // picture 1 at rate 128 and the next frame keeps it into 1. With the front from a layer there is
  // no blend even though a rate is set, and the place to keep moves to bits 24-25, or to 0 when
  // those name a layer too.
  const Case cases[] = {
      {"plain", 0, 0, "picture_list 0", "keep_picture 0 0"},
      {"kept into 1", 0, 1u << 16, "picture_list 0", "keep_picture 0 1"},
      {"blended with kept 1 at 128", 1u << 24 | 128u << 16, 1u << 24, "blend_list 0 1 128", "keep_picture 0 0"},
      {"blended and kept into 1", 1u << 24 | 128u << 16, 1u << 24 | 1u << 16, "blend_list 0 1 128",
       "keep_picture 0 1"},
      {"a rate without bit 24 is none", 128u << 16, 1u << 24, "picture_list 0", "keep_picture 0 0"},
      {"front from a layer: kept into bits 24-25", 1u << 24 | 64u << 16, 2u << 16 | 1u << 24, "picture_list 0",
       "keep_picture 0 1"},
      {"front and back from layers: kept into 0", 1u << 24 | 64u << 16, 2u << 16 | 3u << 24, "picture_list 0",
       "keep_picture 0 0"},
  };
  for (const Case& c : cases) {
    RendererRig rig;
    ListBuilder(rig.list()).zero_records();
    rig.gpu.gpu->fb_word_181 = c.reg_181;
    rig.gpu.gpu->fb_word_781 = c.reg_781;
    rig.frame(true);
    EXPECT_EQ(rig.drawing->only({"picture_list", "blend_list"}), Calls{c.picture}) << c.name;
    // Empties the log, so that the next check sees the second frame alone.
    rig.calls();
    rig.frame(false);
    EXPECT_EQ(rig.drawing->only({"keep_picture"}), Calls{c.kept}) << c.name;
  }
}

// Room 100, the card's limit 1000: a list of 150 fragments is drawn again
// with room 200, its second pass needs 400, and the next list, drawn before
// the count came, is drawn again with its counts read at once.
TEST(RendererFrame, OverflowRedraw) {
  RendererRig rig;
  rig.renderer->room = 100;
  rig.drawing->most = 1000;
  for (int f = 0; f < 2; ++f) {
    rig.next_list();
    ListBuilder b(rig.list());
    b.zero_records();
    b.plain(0, 6);
    // Answers in the order they are asked for: 150 for the earlier list's queued count, 300 and
    // 350 for the two passes of its redraw, 0 for the redraw of the new list.
    if (f == 1) rig.drawing->counts = {150, 300, 350, 0};
    rig.frame(true);
    if (f == 0) rig.calls();
  }
  // Both lists hold a single mesh with serial 0, so one line serves for either of them.
  const std::string mesh = "draw_triangles 0 @0+0 key=400000000 blend=2 weigh=1 mode=0 tex=0 sampler=0 snap=0";
  // The steps up to the count. What follows differs, since a first drawing queues its count for
  // later and a redraw reads it at once.
  auto head = [&](uint32_t slot) {
    return Calls{"begin_list trace=0 a=0 d=0", "begin_viewport", translucent_type, "begin_translucent",
                 "collect_fragments 0 " + std::to_string(slot), mesh, "end_collecting"};
  };
  // The steps after the count. `any` is false when the count read at once was 0, and viewports 1
  // to 7 are still begun though they are empty.
  auto tail = [](bool any, uint32_t slot) {
    Calls c = {any ? "end_translucent 1" : "end_translucent 0"};
    for (int g = 1; g < 8; ++g) c.push_back("begin_viewport");
    c.push_back("end_list");
    c.push_back("picture_list " + std::to_string(slot));
    return c;
  };
  Calls expected = {"keep_picture 0 0"};
  auto add = [&](const Calls& part) { expected.insert(expected.end(), part.begin(), part.end()); };
  add(head(1));  // the new list, slot 1: its count is queued
  add({"count_fragments_later 0 1"});
  add(tail(true, 1));
  // Room doubles here: 150 does not fit in 100, so it becomes 200; then 300 does not fit in 200,
  // so it becomes 400, which holds the 350 of the last pass.
  add({"fragment_count 0 1 -> 150", "size_fragments 200"});
  add(head(0));  // the list before, counted at once, twice
  // Only the collecting is repeated after the second growth; the list is not begun again.
  add({"count_fragments 0 0 -> 300", "size_fragments 400", "collect_fragments 0 0", mesh, "end_collecting",
       "count_fragments 0 0 -> 350"});
  add(tail(true, 0));
  // The earlier picture was kept before its overflow was known, so it is kept again once redrawn.
  // The fence of slot 1 is dropped because the count it guards belongs to a drawing about to be
  // replaced.
  add({"keep_picture 0 0", "forget_fence 1"});
  add(head(1));  // the new list again
  add({"count_fragments 0 1 -> 0"});
  add(tail(false, 1));
  add({"compose 2 0 0", "present 0 0 640 480 640 480"});
  EXPECT_EQ(rig.calls(), expected);
  EXPECT_EQ(rig.renderer->room, 400u);
  // The list redrawn at once has no counts queued any more.
  rig.frame(false);
  // Mask 0: the counts of slot 1 were already read during the redraw, so no viewport is left to
  // ask about.
  EXPECT_EQ(rig.drawing->only({"fragment_count"}), Calls{"fragment_count 1 0 -> 0"});
}

// Doubling 200 would give 400, but the limit holds room at 250. The list is still drawn again with
// that, and the count of 300 that does not fit is reported as an error.
TEST(RendererFrame, RoomStopsAtTheCardsLimitAndWarnsOnce) {
  RendererRig rig;
  rig.renderer->room = 200;
  rig.drawing->most = 250;
  ListBuilder b(rig.list());
  b.zero_records();
  b.plain(2, 6);
  rig.frame(true);
  rig.calls();
  // The first 300 answers the queued count and the second the redraw, so the list is over the
  // limit both times.
  rig.drawing->counts = {300, 300};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  rig.frame(false);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.renderer->room, 250u);
  // Mask 4 is 1 << 2, for the viewport the mesh was put in. No size_fragments follows the second
  // 300, since room is already at the limit.
  EXPECT_EQ(rig.drawing->only({"count_fragments", "size_fragments", "fragment_count"}),
            (Calls{"fragment_count 0 4 -> 300", "size_fragments 250", "count_fragments 2 0 -> 300"}));
  EXPECT_NE(out.find("renderer: more room for 300 translucent fragments\n"), std::string::npos);
  EXPECT_NE(err.find("ERROR: no room for 300 translucent fragments, the card takes 250\n"), std::string::npos);
  // Grown to the limit, a list over it is drawn with what fitted, unwarned.
  rig.drawing->counts = {400};
  // The earlier stderr capture had to be ended first: googletest allows one at a time.
  testing::internal::CaptureStderr();
  // Setting `pending` by hand lets finish() meet an overflow without another frame being drawn.
  // The queued 400 is over the limit of 250, yet room cannot grow, so nothing may be printed.
  rig.renderer->pending = {&rig.list(), 0, -1, 0, 0, 4};
  rig.renderer->finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Three frames make three display lists known to the renderer, one for each picture slot. A list
// at a fourth address has no slot, so the process ends with a message.
TEST(RendererFrame, AFourthDisplayListEndsTheProcess) {
  RendererRig rig;
  DisplayList extra;
  ListBuilder(extra).zero_records();
  for (int f = 0; f < 3; ++f) {
    rig.next_list();
    ListBuilder(rig.list()).zero_records();
    rig.frame(true);
  }
  rig.gpu.gpu->current = &extra;
  EXPECT_DEATH(rig.frame(true), "renderer: a fourth display list");
}

// Covers the ways the mesh pointer `open` and the flag `mesh_open` can stand when a frame is
// taken: both set, only the pointer set, and only the flag set. The first two close the mesh; the
// last ends the process.
TEST(RendererFrame, TakingAFrameClosesTheOpenMesh) {
  RendererRig rig;
  HikaruGpu& g = *rig.gpu.gpu;
  // The program counter at the time the frame is taken becomes the mesh's close address, checked
  // below.
  g.pc = 0x48000040;
  g.open_mesh(0x48000010);
  g.mesh_open = 1;
  rig.renderer->take_frame(1, ViewArea{});
  EXPECT_EQ(g.open, nullptr);
  EXPECT_EQ(g.mesh_open, 0u);
  // Asserted rather than expected, because the next line reads the first mesh.
  ASSERT_EQ(rig.list().mesh_counts[0][0], 1u);
  EXPECT_EQ(rig.list().meshes[0][0][0].close_address, 0x48000040u);
  // Open without the CP's flag: closed all the same.
  g.open_mesh(0x48000050);
  rig.renderer->take_frame(2, ViewArea{});
  EXPECT_EQ(g.open, nullptr);
  g.mesh_open = 1;
  EXPECT_DEATH(rig.renderer->take_frame(3, ViewArea{}), "no mesh is open");
}

// Framebuffer words of a layer line: 32-bit texels, or two 16-bit texels
// with the left one in the high half.
void fill_layer(GpuRig& g, uint64_t address, uint32_t seed) {
  for (uint32_t line = 0; line < 480; ++line)
    for (uint32_t i = 0; i < 640; ++i) {
      // i stays below 4096, so line << 12 | i differs for each word of the layer, and a misplaced
      // line or texel shows up. Another seed changes the words.
      uint32_t w = seed * 0x9E3779B1u ^ (line << 12 | i);
      std::memcpy(g.fb.data() + address + line * 4096ull + 4 * i, &w, 4);
    }
}

// Reads back the word that fill_layer put at the same line and index; a line is 4096 bytes, or
// 1024 words.
uint32_t fb_word(GpuRig& g, uint64_t address, uint32_t line, uint32_t i) {
  uint32_t w;
  std::memcpy(&w, g.fb.data() + address + line * 4096ull + 4 * i, 4);
  return w;
}

// Follows one layer through a first copy, an unchanged frame, a changed byte, a change of format,
// and hiding and showing again. set_layer may appear only when the renderer's copy differs from
// what was last handed over.
TEST(RendererLayers, CopiedFromFramebufferRam) {
  RendererRig rig;
  HikaruGpu& g = *rig.gpu.gpu;
  // The byte address of the layer's corner: row 2 of 1024 words plus 16 words, times 4, is 8256.
  // It must agree with the 16 and 2 that open the layer below.
  const uint64_t at = (2 * 1024 + 16) * 4;
  g.HikaruGpuDisplay::layers[0] = {16, 2, 655, 481, 8, 1, 0, 0};
  fill_layer(rig.gpu, at, 1);
  rig.frame(false);
  ASSERT_EQ(rig.drawing->only({"set_layer"}), Calls{"set_layer 0 1"});
  const auto& data = rig.drawing->layer_data.back();
  for (uint32_t line : {0u, 1u, 479u})
    for (uint32_t i : {0u, 1u, 639u}) {
      uint32_t w;
      // The copy has no gaps: 640 texels of 4 bytes make 2560 bytes a line, against 4096 in
      // framebuffer RAM.
      std::memcpy(&w, data.data() + line * 2560 + 4 * i, 4);
      ASSERT_EQ(w, fb_word(rig.gpu, at, line, i));
    }
  EXPECT_EQ(rig.drawing->only({"compose"}), Calls{"compose 2 1 0"});
  rig.calls();

  // Unchanged: not handed again; one byte changed: handed again.
  rig.frame(false);
  EXPECT_TRUE(rig.drawing->only({"set_layer"}).empty());
  // The last byte of the last line (639 * 4 + 3 is 2559), so a comparison that stops short would
  // miss it.
  rig.gpu.fb[at + 479 * 4096 + 2559] ^= 1;
  rig.frame(false);
  EXPECT_EQ(rig.drawing->only({"set_layer"}), Calls{"set_layer 0 1"});
  rig.calls();

  // The 16-bit form: the first 320 words of each line, high halves first.
  g.HikaruGpuDisplay::layers[0].format = 0;
  rig.frame(false);
  ASSERT_EQ(rig.drawing->only({"set_layer"}), Calls{"set_layer 0 0"});
  const auto& d16 = rig.drawing->layer_data.back();
  ASSERT_EQ(d16.size(), 614400u);
  for (uint32_t line : {0u, 240u, 479u})
    for (uint32_t i : {0u, 5u, 319u}) {
      uint16_t left, right;
      // Two texels share a framebuffer word, so offset 4 * i is the left texel of word i and the
      // next two bytes are the right one. The high half has to come first in the copy.
      std::memcpy(&left, d16.data() + line * 1280 + 4 * i, 2);
      std::memcpy(&right, d16.data() + line * 1280 + 4 * i + 2, 2);
      uint32_t w = fb_word(rig.gpu, at, line, i);
      ASSERT_EQ(left, w >> 16);
      ASSERT_EQ(right, w & 0xFFFF);
    }
  rig.calls();

  // Hidden: neither copied nor shown; shown again with its form, handed
  // over only when its copy changed meanwhile.
  g.HikaruGpuDisplay::layers[0].ena = 0;
  rig.frame(false);
  EXPECT_EQ(rig.drawing->only({"set_layer", "compose"}), Calls{"compose 2 0 0"});
  g.HikaruGpuDisplay::layers[0].ena = 1;
  rig.frame(false);
  // The log was not emptied since the layer was hidden, so this covers both frames.
  EXPECT_TRUE(rig.drawing->only({"set_layer"}).empty());
  g.HikaruGpuDisplay::layers[0].ena = 0;
  fill_layer(rig.gpu, at, 2);
  // The RAM changes while the layer is hidden, and this frame must not lose the change; it is
  // handed over when the layer returns.
  rig.frame(false);
  g.HikaruGpuDisplay::layers[0].ena = 1;
  rig.calls();
  rig.frame(false);
  EXPECT_EQ(rig.drawing->only({"set_layer"}), Calls{"set_layer 0 0"});
  rig.calls();

  // A blender source is used without its enable: 781 bits 24-25 = 3 names layer 2.
  g.HikaruGpuDisplay::layers[1] = {0, 0, 639, 479, 8, 0, 0, 0};
  g.fb_word_781 = 3u << 24;
  rig.frame(false);
  // In "set_layer 1 1" the first 1 is the index of layer 2 and the second means 32-bit texels.
  // Layer 1 is on but unchanged, so it is not handed over again.
  EXPECT_EQ(rig.drawing->only({"set_layer", "compose"}), (Calls{"set_layer 1 1", "compose 2 1 1"}));
}

// With page stamps the renderer relies on them instead of comparing the RAM. A line is 4096 bytes
// apart from the next and this layer's lines each lie within one page, so the first frame
// refreshes 480 single pages, from page 2 on.
TEST(RendererLayers, PageStampsSkipUnwrittenLines) {
  std::vector<uint64_t> stamps(2048, 1);
  uint64_t current = 1;
  std::vector<std::pair<uint32_t, uint32_t>> refreshed;
  FramebufferStamps record;
  // The record holds plain pointers into `stamps` and `current`, so these are declared before the
  // rig and outlive it.
  record.refresh = [&](uint32_t first, uint32_t count) { refreshed.push_back({first, count}); };
  record.current = &current;
  record.stamps = stamps.data();
  record.count = 2048;
  RendererRig rig(&record);
  HikaruGpu& g = *rig.gpu.gpu;
  const uint64_t at = (2 * 1024 + 16) * 4;  // line 0 inside page 2
  g.HikaruGpuDisplay::layers[0] = {16, 2, 655, 481, 8, 1, 0, 0};
  fill_layer(rig.gpu, at, 3);
  rig.frame(false);
  EXPECT_EQ(rig.drawing->only({"set_layer"}), Calls{"set_layer 0 1"});
  ASSERT_EQ(refreshed.size(), 480u);
  EXPECT_EQ(refreshed[0], (std::pair<uint32_t, uint32_t>{2, 1}));
  // The renderer moves `current` on after copying, so a page stamped from now on counts as newer
  // than the copy.
  EXPECT_EQ(current, 2u);
  rig.calls();
  // A store the stamps do not show is not seen; stamped, it is.
  rig.gpu.fb[at] ^= 0xFF;
  rig.frame(false);
  EXPECT_TRUE(rig.drawing->only({"set_layer"}).empty());
  // The byte was changed earlier; only the stamp of page 2 makes the renderer look at it.
  stamps[2] = current;
  rig.frame(false);
  EXPECT_EQ(rig.drawing->only({"set_layer"}), Calls{"set_layer 0 1"});
}

TEST(RendererLayers, BoundsAndForms) {
  // The last layer that fits: 479 strides and one line end at 8 MiB.
  {
    RendererRig rig;
    // Rows up to 1568 + 479 = 2047 and words up to 384 + 640 = 1024 end exactly at 2048 * 1024
    // words, which is 8 MiB. The far corner is left at 0 and the layer is still taken, so the
    // bounds do not come from it.
    rig.gpu.gpu->HikaruGpuDisplay::layers[0] = {384, 1568, 0, 0, 8, 1, 0, 0};
    rig.frame(false);
    EXPECT_EQ(rig.drawing->only({"set_layer"}).size(), 1u);
  }
  struct Case {
    const char* name;
    HikaruLayer layer;
    const char* message;
  };
  const Case cases[] = {
      {"one word further", {385, 1568, 0, 0, 8, 1, 0, 0}, "renderer: a layer outside the framebuffer RAM"},
      // (2^20 * 1024) * 4 is 2^32: in 32 bits it would wrap to 0 and pass.
      {"an address that wraps 32 bits", {0, 1u << 20, 0, 0, 8, 1, 0, 0}, "renderer: a layer outside the framebuffer RAM"},
      {"the largest y0", {0, (1u << 23) - 1, 0, 0, 8, 1, 0, 0}, "renderer: a layer outside the framebuffer RAM"},
      {"form 4", {0, 0, 0, 0, 4, 1, 0, 0}, "renderer: a layer of a format that is not known"},
  };
  for (const Case& c : cases) {
    RendererRig rig;
    rig.gpu.gpu->HikaruGpuDisplay::layers[0] = c.layer;
    // EXPECT_DEATH runs the frame in a child process, so the loop goes on to the next case here.
    EXPECT_DEATH(rig.frame(false), c.message) << c.name;
  }
}

// Checks what the registers and layers become in the Composition. Source values 2 and 3 in 781
// arrive as sources 1 and 2, the layers. A 32-bit layer has multiplier 4 and a 16-bit one 1; one
// that is not laid over the list has 0. A source taken from a layer is marked upside down.
TEST(RendererComposition, FromTheLatchedRegisters) {
  struct Case {
    const char* name;
    uint32_t reg_181, reg_781;
    HikaruLayer layer1, layer2;
    uint32_t keyed_3d;
    Composition expected;
    const char* compose;
  };
  const HikaruLayer off{};
  // The rate reaches `factor` only where the front is a layer: 51 / 255 gives 0.2, while 255 with
  // both sources 0 gives 0. In the last case layer 1 is enabled but serves as the back source, so
  // layer1_on is 0 and it is not laid over the picture as well.
  const Case cases[] = {
      {"the list alone", 0, 0, off, off, 0, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}, "compose 2 0 0"},
      {"front from layer 1 (32-bit) at 51/255",
       1u << 24 | 51u << 16,
       2u << 16,
       {0, 0, 0, 0, 8, 0, 0, 0},
       off,
       0,
       {1, 0, 0.2f, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, {}},
       "compose 2 1 0"},
      {"back from layer 2 (16-bit), no rate",
       0,
       3u << 24,
       off,
       {0, 0, 0, 0, 0, 0, 0, 0},
       0,
       {0, 2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, {}},
       "compose 2 0 1"},
      {"both layers over the list, keyed and above",
       1u << 24 | 255u << 16,
       0,
       {0, 0, 0, 0, 8, 1, 1, 0},
       {0, 0, 0, 0, 0, 1, 0, 1},
       1,
       {0, 0, 0, 1, 1, 1, 1, 4, 1, 1, 0, 1, 0, 1, 0, 0, {}},
       "compose 2 1 1"},
      {"front from layer 2 by the source rule alone, back from layer 1",
       1u << 24 | 255u << 16,
       3u << 16 | 2u << 24,
       {0, 0, 0, 0, 8, 1, 0, 0},
       off,
       0,
       {2, 1, 1.0f, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 1, 1, {}},
       "compose 2 1 1"},
  };
  for (const Case& c : cases) {
    RendererRig rig;
    HikaruGpu& g = *rig.gpu.gpu;
    g.fb_word_181 = c.reg_181;
    g.fb_word_781 = c.reg_781;
    g.HikaruGpuDisplay::layers[0] = c.layer1;
    g.HikaruGpuDisplay::layers[1] = c.layer2;
    g.unit1_bit0 = c.keyed_3d;
    // The lowest byte comes first in `clear`: 0x00, 0x40, 0x80 and 0xFF become 0, 64 / 255, 128 /
    // 255 and 1.
    g.clear_word = 0xFF804000;
    rig.frame(false);
    // Asserted, since back() on an empty vector is undefined if no composition was made.
    ASSERT_EQ(rig.drawing->only({"compose"}), Calls{c.compose}) << c.name;
    const Composition& got = rig.drawing->compositions.back();
    const Composition& e = c.expected;
    EXPECT_EQ(got.front_source, e.front_source) << c.name;
    EXPECT_EQ(got.back_source, e.back_source) << c.name;
    EXPECT_FLOAT_EQ(got.factor, e.factor) << c.name;
    EXPECT_EQ(got.layer1_on, e.layer1_on) << c.name;
    EXPECT_EQ(got.layer2_on, e.layer2_on) << c.name;
    EXPECT_EQ(got.front_multiplier, e.front_multiplier) << c.name;
    EXPECT_EQ(got.back_multiplier, e.back_multiplier) << c.name;
    EXPECT_EQ(got.layer1_multiplier, e.layer1_multiplier) << c.name;
    EXPECT_EQ(got.layer2_multiplier, e.layer2_multiplier) << c.name;
    EXPECT_EQ(got.layer1_keyed, e.layer1_keyed) << c.name;
    EXPECT_EQ(got.layer2_keyed, e.layer2_keyed) << c.name;
    EXPECT_EQ(got.keyed_3d, e.keyed_3d) << c.name;
    EXPECT_EQ(got.layer1_above, e.layer1_above) << c.name;
    EXPECT_EQ(got.layer2_above, e.layer2_above) << c.name;
    EXPECT_EQ(got.front_upside_down, e.front_upside_down) << c.name;
    EXPECT_EQ(got.back_upside_down, e.back_upside_down) << c.name;
    EXPECT_FLOAT_EQ(got.clear[0], 0.0f);
    EXPECT_FLOAT_EQ(got.clear[1], 64 / 255.0f);
    EXPECT_FLOAT_EQ(got.clear[2], 128 / 255.0f);
    EXPECT_FLOAT_EQ(got.clear[3], 1.0f);
  }
}

}  // namespace
}  // namespace vesk::test
