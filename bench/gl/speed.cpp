// gl_speed: the OpenGL drawing on this machine's driver (llvmpipe through
// EGL's surfaceless platform): milliseconds per frame of a 5,000-mesh list at
// scale 1 and 2, the same list with 30 % of its meshes translucent by
// fragment lists, by depth peeling and drawn opaque, the start-up of a
// 360-key program list cold (compiled) against warm (read back from program
// binaries), and a Neon 250 scene with and without its list draws, in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "bench/gl/context.h"
#include "bench/gl/list_frame.h"
#include "bench/render_lists.h"
#include "pmx1/pmx_scene.h"
#include "render/gl/gl_drawing.h"

namespace {

using namespace vesk;
using namespace vesk::bench;
using Clock = std::chrono::steady_clock;

double frame_ms(GlDrawing& d, BigList& b, int frames, bool translucent = false) {
  auto one = [&] {
    list_frame(d, b, translucent);
    glFinish();
  };
  one();  // programs made, driver warmed
  auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) one();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

double start_ms(const std::string& folder, const std::vector<uint64_t>& keys, uint32_t& read, uint32_t& compiled) {
  auto t0 = Clock::now();
  GlDrawing d;
  d.set_cache_folder(folder);
  d.begin_preparing();
  for (uint64_t k : keys) d.prepare_program(k);
  d.end_preparing();
  glFinish();
  read = d.programs_read_back();
  compiled = d.programs_compiled();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A Neon 250 scene of 20,000 triangles in 2,000 draws of ten, small
// triangles over the whole screen at varied depths; the last 30 % of the
// draws are translucent, as the chip draws its translucent list after the
// opaque ones, and when `lists` they go to the fragment lists in one run.
PmxScene neon_scene(bool lists) {
  PmxScene s;
  for (uint32_t k = 0; k < 2000; ++k) {
    PmxDraw d;
    d.first = int32_t(s.triangles.size());
    d.count = 30;
    d.depth_compare = 6;
    d.fog = 2;
    const bool translucent = k >= 1400;
    d.blending = translucent;
    d.depth_write = !translucent;
    d.use_alpha = translucent;
    d.src_blend = translucent ? 4 : 1;
    d.dst_blend = translucent ? 5 : 0;
    d.list = translucent && lists;
    for (uint32_t t = 0; t < 10; ++t) {
      uint32_t n = k * 10 + t;
      float x = float(n * 37 % 620), y = float(n * 53 % 460), z = 1.0f + float(n % 97) * 0.1f;
      const float corner[3][2] = {{x, y}, {x + 20, y + 2}, {x + 4, y + 18}};
      for (auto& c : corner) {
        PmxVertex v;
        v.x = c[0];
        v.y = c[1];
        v.z = z;
        const uint8_t color[4] = {uint8_t(n * 7), uint8_t(n * 13), uint8_t(t * 25), uint8_t(translucent ? 0x80 : 0xFF)};
        std::memcpy(v.color, color, 4);
        s.triangles.push_back(v);
      }
    }
    s.draws.push_back(d);
  }
  s.most_w = 11;
  return s;
}

double pmx_frame_ms(GlDrawing& d, const PmxScene& s, int frames) {
  d.draw_pmx(s, 1);
  glFinish();
  auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) {
    d.draw_pmx(s, 1);
    glFinish();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

void neon_rows() {
  const PmxScene with = neon_scene(true), without = neon_scene(false);
  for (uint32_t scale : {1u, 2u}) {
    GlDrawing d;
    d.set_scale(scale);
    double lists = pmx_frame_ms(d, with, 10), plain = pmx_frame_ms(d, without, 10);
    std::printf("Neon 250, 20,000 triangles, 30 %% list draws, scale %u: %.2f ms a frame; without lists %.2f ms\n",
                scale, lists, plain);
    std::printf("lists / without lists at scale %u: %.2f\n", scale, lists / plain);
  }
}

}  // namespace

int main() {
  // A cold start must not find the driver's own cache of earlier runs.
  char cache_name[] = "/tmp/vesk-gl-speed-XXXXXX";
  std::filesystem::path root = mkdtemp(cache_name);
  setenv("MESA_SHADER_CACHE_DIR", (root / "mesa").c_str(), 1);
  if (!make_gl_context(640, 480)) {
    std::fprintf(stderr, "gl_speed: no OpenGL context\n");
    return 1;
  }
  std::printf("gl_speed on %s, %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
  double ms[3];
  // Scale 1 once more after scale 2: the first drawing of the process also
  // pays for the driver's own warm-up.
  for (uint32_t run = 0; run < 3; ++run) {
    uint32_t scale = run == 1 ? 2 : 1;
    GlDrawing d;
    d.set_scale(scale);
    std::vector<uint16_t> texels(64 * 64);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t(0x8000 | i * 37);
    TextureLevel level{texels.data(), 64, 0, 0, 64, 64};
    HostTexture t = d.make_texture(TextureTexels::abgr1555, &level, 1);
    HostSampler s = d.make_sampler(Sampling{1, 1, 1, 0}, 1);
    BigList b(t, s);
    ms[run] = frame_ms(d, b, 10);
    std::printf("5,000 meshes, 100,000 triangles, scale %u: %.2f ms a frame\n", scale, ms[run]);
  }
  std::printf("scale 2 / scale 1 (the second run): %.2f\n", ms[1] / ms[2]);

  // 30 % of the meshes translucent: by fragment lists, by peeling (a drawing
  // without 4.3) and drawn opaque.
  GlFeatures older = GlFeatures::everything();
  older.gl43 = false;
  for (uint32_t scale : {1u, 2u}) {
    double way[3];
    for (int w = 0; w < 3; ++w) {
      GlDrawing d(w == 1 ? older : GlFeatures::everything());
      d.set_scale(scale);
      d.size_fragments(std::min(std::max<uint32_t>(scale * scale * 307200, 1228800), d.most_fragments()));
      std::vector<uint16_t> texels(64 * 64);
      for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t(0x8000 | i * 37);
      TextureLevel level{texels.data(), 64, 0, 0, 64, 64};
      HostTexture t = d.make_texture(TextureTexels::abgr1555, &level, 1);
      HostSampler s = d.make_sampler(Sampling{1, 1, 1, 0}, 1);
      BigList b(t, s);
      way[w] = frame_ms(d, b, 10, w != 2);
    }
    std::printf("1,500 of the 5,000 meshes translucent, scale %u: lists %.2f, peeling %.2f, opaque %.2f ms a frame\n",
                scale, way[0], way[1], way[2]);
    std::printf("scale %u: lists / opaque %.2f, peeling / opaque %.2f, peeling / lists %.2f\n", scale, way[0] / way[2],
                way[1] / way[2], way[1] / way[0]);
  }

  auto keys = keys_360();
  uint32_t read = 0, compiled = 0;
  std::string folder = (root / "programs").string();
  std::filesystem::create_directories(folder);
  double cold = start_ms(folder, keys, read, compiled);
  std::printf("360 keys cold: %.0f ms (%u compiled, %u read back)\n", cold, compiled, read);
  double warm = start_ms(folder, keys, read, compiled);
  std::printf("360 keys warm: %.0f ms (%u compiled, %u read back)\n", warm, compiled, read);
  std::printf("cold / warm: %.1f\n", cold / warm);
  neon_rows();
  std::filesystem::remove_all(root);
  return 0;
}
