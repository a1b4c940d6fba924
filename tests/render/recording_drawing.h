// A Drawing that logs every slot call as a line of text and keeps what the
// renderer handed over (mesh states, texture levels, layers, compositions),
// so the renderer is tested without a graphics card. With `record` off it is
// a null drawing (the bench uses it so).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "render/drawing.h"

namespace vesk::test {

// Answers the Drawing calls with canned values and turns them into text, so a test can run the
// renderer and compare lines afterwards. Most calls go through log(), which appends one line to
// `calls`; draws, layers, compositions, textures and samplers also leave copies in the vectors
// beside it, in call order. Fragment counts run the other way: a test fills `counts` before a
// frame, and the two counting calls take from its front. Nothing in the class empties the log, so
// a test that wants one frame's calls has to clear it between frames.
class RecordingDrawing : public Drawing {
 public:
  // A texture as make_texture got it. The levels own their texels with the rows packed, so texel
  // (x, y) of a level is at y * width + x whatever row length the source had.
  struct Made {
    TextureTexels texels;
    struct Level {
      uint32_t width, height;
      std::vector<uint16_t> texels;
    };
    std::vector<Level> levels;
  };
  // The state is held by value, so a later change to the renderer's own MeshState does not reach
  // it; the serial ties it to the mesh.
  struct Drawn {
    uint32_t serial;
    MeshState state;
  };

  // Turning this off drops the lines and the copies of draws, layers, compositions and textures.
  // Handles and queued counts are still given out, so the caller gets the same answers either way.
  bool record = true;
  bool native = false;
  // 8 << 20 is 8388608; a test lowers it to reach the limit with small counts.
  uint32_t most = 8 << 20;
  std::deque<uint32_t> counts;  // answers of count_fragments and fragment_count, then 0
  // Starts at 1 because make_texture answers 0 when it refuses.
  HostTexture next_texture = 1;
  HostSampler next_sampler = 100;
  bool refuse_textures = false;

  std::vector<std::string> calls;
  std::vector<Drawn> drawn;
  std::vector<Made> made;
  std::vector<Composition> compositions;
  std::vector<std::vector<uint8_t>> layer_data;
  std::vector<HostTexture> forgotten;
  std::vector<HostSampler> forgotten_samplers;
  std::vector<Sampling> samplings;

  // The calls whose names start with one of the prefixes.
  std::vector<std::string> only(std::initializer_list<const char*> prefixes) const {
    // Matching is by prefix alone: "count_fragments" also takes in "count_fragments_later", but
    // not "fragment_count".
    std::vector<std::string> out;
    for (const auto& c : calls)
      for (const char* p : prefixes)
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          // One matching prefix is enough; going on would list a call twice when two prefixes fit
          // it.
          break;
        }
    return out;
  }

  void set_scale(uint32_t scale) override { log("set_scale %u", scale); }
  bool can_draw_native() override { return native; }
  bool has_fragment_lists() override { return true; }
  void begin_list(const DisplayList&, const ListOptions& o) override {
    log("begin_list trace=%d a=%u d=%u", o.trace != nullptr, o.switch_a, o.switch_d);
  }
  void begin_viewport() override { log("begin_viewport"); }
  void begin_polygon_type(const PolygonTypeState& s) override {
    log("begin_polygon_type writes=%u bias=%u ref=%g over=%u", s.depth_writes, s.depth_bias_on, s.alpha_reference,
        s.drawn_over);
  }
  void draw_triangles(const HikaruMesh& mesh, const MeshState& s) override {
    if (!record) return;
    // The key is cast because uint64_t need not be the type that %llx expects.
    log("draw_triangles %u @%u+%u key=%llx blend=%u weigh=%u mode=%u tex=%u sampler=%u snap=%u", mesh.serial,
        mesh.first_index, mesh.triangles, static_cast<unsigned long long>(s.variant.key()), s.blend_index,
        s.weigh_by_alpha, s.blend_mode, s.texture, s.sampler, s.snap);
    drawn.push_back({mesh.serial, s});
  }
  void end_polygon_type() override { log("end_polygon_type"); }
  void end_list() override { log("end_list"); }
  void begin_families() override { log("begin_families"); }
  void begin_translucent() override { log("begin_translucent"); }
  void collect_fragments(uint32_t g, uint32_t slot) override { log("collect_fragments %u %u", g, slot); }
  void end_collecting() override { log("end_collecting"); }
  void count_fragments_later(uint32_t g, uint32_t slot) override { log("count_fragments_later %u %u", g, slot); }
  uint32_t count_fragments(uint32_t g, uint32_t slot) override {
    // Taken before logging, so the queue moves on even with `record` off and the line can show the
    // answer.
    uint32_t n = take_count();
    log("count_fragments %u %u -> %u", g, slot, n);
    return n;
  }
  void end_translucent(bool any) override { log("end_translucent %d", any); }
  uint32_t fragment_count(uint32_t slot, uint32_t mask) override {
    // Draws on the same queue as count_fragments, so a test must queue its answers in the order
    // the renderer asks, across both calls.
    uint32_t n = take_count();
    log("fragment_count %u %x -> %u", slot, mask, n);
    return n;
  }
  void forget_fence(uint32_t slot) override { log("forget_fence %u", slot); }
  void size_fragments(uint32_t n) override { log("size_fragments %u", n); }
  uint32_t most_fragments() override { return most; }
  void set_cache_folder(const std::string& f) override { log("set_cache_folder %s", f.c_str()); }
  void open_program_list(const std::string& p) override { log("open_program_list %s", p.c_str()); }
  bool has_program(uint64_t) override { return false; }
  void begin_preparing() override { log("begin_preparing"); }
  void prepare_program(uint64_t key) override { log("prepare_program %llx", static_cast<unsigned long long>(key)); }
  void end_preparing() override { log("end_preparing"); }
  uint32_t programs_read_back() override { return 0; }
  uint32_t programs_compiled() override { return 0; }
  bool has_stamps() override { return false; }
  uint32_t make_stamp() override { return 0; }
  bool stamp_ready(uint32_t) override { return true; }
  uint64_t stamp_time(uint32_t) override { return 0; }
  void forget_stamp(uint32_t, bool) override {}
  void flush() override { log("flush"); }
  void picture_list(uint32_t slot) override { log("picture_list %u", slot); }
  void blend_list(uint32_t slot, uint32_t kept, uint32_t rate) override {
    log("blend_list %u %u %u", slot, kept, rate);
  }
  void keep_picture(uint32_t slot, uint32_t kept) override { log("keep_picture %u %u", slot, kept); }
  void set_layer(uint32_t layer, LayerTexels texels, const void* data) override {
    if (!record) return;
    log("set_layer %u %u", layer, static_cast<uint32_t>(texels));
    // 640 * 480 * 4 is 1228800 bytes for 32-bit texels, otherwise 614400. The caller must hand
    // over that many bytes without gaps between the lines.
    size_t size = 640 * 480 * (texels == LayerTexels::texels32 ? 4 : 2);
    auto* p = static_cast<const uint8_t*>(data);
    // Copied, since the caller may reuse its buffer for the next frame.
    layer_data.emplace_back(p, p + size);
  }
  void compose(const Composition& c, uint32_t shown, const bool layers[2]) override {
    if (!record) return;
    log("compose %u %d %d", shown, layers[0], layers[1]);
    compositions.push_back(c);
  }
  void present(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t tw, uint32_t th) override {
    log("present %d %d %u %u %u %u", x, y, w, h, tw, th);
  }
  WindowPicture window_picture() override { return {1, 640, 480}; }
  void draw_pmx(const PmxScene&, uint32_t) override { log("draw_pmx"); }
  void prepare_pmx(std::span<const uint32_t> keys, const std::function<void(uint32_t, uint32_t)>& progress) override {
    log("prepare_pmx %zu", keys.size());
    // Calling an empty std::function throws, hence the test. Progress is reported once, as 0 of
    // the number of keys.
    if (progress) progress(0, static_cast<uint32_t>(keys.size()));
  }
  void open_pmx_list(const std::string& p) override { log("open_pmx_list %s", p.c_str()); }
  void set_filter(const std::string& p) override { log("set_filter %s", p.c_str()); }
  void draw_loading_screen(const LoadingRect*, uint32_t count, uint32_t, uint32_t) override {
    log("draw_loading_screen %u", count);
  }
  void save_pictures(uint8_t*) override { log("save_pictures"); }
  void load_pictures(const uint8_t*) override { log("load_pictures"); }
  HostTexture make_texture(TextureTexels texels, const TextureLevel* levels, uint32_t count) override {
    // Refused before a handle is taken, so the next texture made gets the number this one would
    // have had.
    if (refuse_textures) return 0;
    HostTexture t = next_texture++;
    if (!record) return t;
    log("make_texture %u texels=%u levels=%u", t, static_cast<uint32_t>(texels), count);
    Made m{texels, {}};
    for (uint32_t k = 0; k < count; ++k) {
      const TextureLevel& l = levels[k];
      Made::Level out{l.width, l.height, {}};
      // A level is a rectangle inside a wider image. With x = 2, y = 1 and row_length = 8, its
      // first texel is at 1 * 8 + 2 = 10 and the second row starts at 18.
      for (uint32_t y = 0; y < l.height; ++y)
        for (uint32_t x = 0; x < l.width; ++x)
          out.texels.push_back(l.texels[static_cast<size_t>(l.y + y) * l.row_length + l.x + x]);
      m.levels.push_back(std::move(out));
    }
    made.push_back(std::move(m));
    return t;
  }
  void forget_textures(std::span<const HostTexture> textures) override {
    if (record) log("forget_textures %zu", textures.size());
    forgotten.insert(forgotten.end(), textures.begin(), textures.end());
  }
  HostSampler make_sampler(const Sampling& s, uint32_t anisotropy) override {
    HostSampler h = next_sampler++;
    log("make_sampler %u u=%u v=%u filter=%u bias=%g aniso=%u", h, s.wrap_u, s.wrap_v, s.filter, s.lod_bias,
        anisotropy);
    samplings.push_back(s);
    return h;
  }
  void forget_sampler(HostSampler s) override {
    log("forget_sampler %u", s);
    forgotten_samplers.push_back(s);
  }

 private:
  uint32_t take_count() {
    // An empty queue means no fragments, so tests that do not care about overflow need not set any
    // counts.
    if (counts.empty()) return 0;
    uint32_t n = counts.front();
    counts.pop_front();
    return n;
  }
  // The hidden `this` is argument 1 of a member function, so the format is argument 2 and the
  // values start at 3.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!record) return;
    // vsnprintf cuts a longer line, such as one with a long path, at 255 characters.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    calls.emplace_back(text);
  }
};

}  // namespace vesk::test
