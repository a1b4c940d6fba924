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
#include "pmx1/pmx_scene.h"
#include "render/gl/gl_drawing.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Three meshes of ten translucent (polygon type 6, alpha 160), or drawn as
// the opaque ones are.
bool translucent_mesh(size_t k) { return k % 10 < 3; }

// 5,000 meshes of 20 triangles each, small quads spread over the screen, a
// quarter of them textured, a quarter lit, some stippled.
struct BigList {
  DisplayList list;
  std::vector<MeshState> states;
  std::vector<HikaruMesh> meshes;

  explicit BigList(HostTexture texture, HostSampler sampler) {
    HikaruViewport v{};
    float clip[6] = {0, 640, 0, 480, 1, 0.1f};
    std::memcpy(v.clip, clip, sizeof clip);
    v.f2 = bits_of(1.0f);
    v.offset_y = 480;
    v.ambient_r = 60;
    // The list's stores come sized: records go at the front, as the GPU puts them.
    list.viewport_store.resize(1);
    list.viewport_store[0] = v;
    HikaruModelview m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    list.modelview_store.resize(1);
    list.modelview_store[0] = m;
    HikaruLightset set{};
    set.mask = 0b11100;
    set.lights[0].direction[2] = 1;
    set.lights[0].attenuation[0] = set.lights[0].attenuation[1] = 1;
    set.lights[0].diffuse[0] = set.lights[0].diffuse[1] = set.lights[0].diffuse[2] = 200;
    list.lightset_store.resize(1);
    list.lightset_store[0] = set;
    list.spot_store.assign(64, 512);
    list.vertex_store.clear();
    list.index_store.clear();
    for (uint32_t k = 0; k < 5000; ++k) {
      float x = float(k % 80) * 8, y = float(k / 80 % 60) * 8, z = -1.0f - float(k % 7) * 0.1f;
      HikaruMesh mesh{};
      mesh.first_index = uint32_t(list.index_store.size());
      mesh.triangles = 20;
      mesh.modelview = 0;
      mesh.second_modelview = DisplayList::none;
      mesh.instances = 1;
      mesh.lightset = 0;
      mesh.pattern = k % 9 == 0 ? 5 : 0;
      for (uint32_t t = 0; t < 20; ++t) {
        uint32_t base = uint32_t(list.vertex_store.size());
        float tx = x + float(t % 5) * 1.6f, ty = y + float(t / 5) * 2;
        const float corner[3][2] = {{tx, ty}, {tx + 6, ty}, {tx, ty + 6}};
        for (auto& c : corner) {
          HikaruVertex vx{};
          vx.position[0] = c[0] * -z;
          vx.position[1] = c[1] * -z;
          vx.position[2] = z;
          vx.color0[0] = uint8_t(k * 7);
          vx.color0[1] = uint8_t(k * 13);
          vx.color0[2] = uint8_t(t * 11);
          vx.alpha = translucent_mesh(k) ? 160 : 255;
          vx.normal[2] = 1;
          vx.texcoord[0] = c[0] / 64;
          vx.texcoord[1] = c[1] / 64;
          list.vertex_store.push_back(vx);
        }
        for (uint32_t i = 0; i < 3; ++i) list.index_store.push_back(base + i);
      }
      MeshState s;
      s.variant.has_texture = k % 4 == 1;
      s.variant.texture_mode = k % 4 == 1 ? 2 : 0;
      s.variant.has_lighting = k % 4 == 2;
      if (s.variant.has_lighting) {
        s.variant.shading_mode = 1;
        s.variant.lights[0] = {true, 0, 4};
      }
      s.variant.has_pattern = mesh.pattern != 0;
      s.texture = s.variant.has_texture ? texture : 0;
      s.sampler = s.variant.has_texture ? sampler : 0;
      meshes.push_back(mesh);
      states.push_back(s);
    }
    list.viewports = {list.viewport_store.data(), 1};
    list.modelviews = {list.modelview_store.data(), 1};
    list.lightsets = {list.lightset_store.data(), 1};
    list.spot_tables = list.spot_store.data();
    list.vertices = {list.vertex_store.data(), uint32_t(list.vertex_store.size())};
    list.indices = {list.index_store.data(), uint32_t(list.index_store.size())};
  }
};

double frame_ms(GlDrawing& d, BigList& b, int frames, bool translucent = false) {
  auto one = [&] {
    d.begin_list(b.list, ListOptions{});
    d.begin_viewport();
    d.begin_polygon_type(PolygonTypeState{1, 1, -1.0f, 0});
    for (size_t i = 0; i < b.meshes.size(); ++i)
      if (!translucent || !translucent_mesh(i)) d.draw_triangles(b.meshes[i], b.states[i]);
    d.end_polygon_type();
    if (translucent) {
      d.begin_polygon_type(PolygonTypeState{0, 1, 1.0f / 255.0f, 1});
      d.begin_translucent();
      d.collect_fragments(0, 0);
      for (size_t i = 0; i < b.meshes.size(); ++i) {
        if (!translucent_mesh(i)) continue;
        MeshState s = b.states[i];
        s.variant.collect = true;
        s.blend_index = 2;
        s.weigh_by_alpha = 1;
        d.draw_triangles(b.meshes[i], s);
      }
      d.end_collecting();
      d.count_fragments_later(0, 0);
      d.end_translucent(true);
    }
    d.end_list();
    d.picture_list(0);
    if (translucent) d.fragment_count(0, 1);
    Composition c{};
    c.front_multiplier = 1;
    bool shown[2] = {false, false};
    d.compose(c, 0, shown);
    d.present(0, 0, 640, 480, 640, 480);
    glFinish();
  };
  one();  // programs made, driver warmed
  auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) one();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

// 360 distinct keys that parse, across the variant's fields.
std::vector<uint64_t> keys_360() {
  std::set<uint64_t> seen;
  std::vector<uint64_t> keys;
  for (uint32_t i = 0; keys.size() < 360; ++i) {
    MeshVariant v;
    v.has_texture = i & 1;
    v.texture_mode = (i >> 1) % 5;
    v.alpha_mode = (i / 10) & 1;
    v.has_lighting = (i / 20) & 1;
    if (v.has_lighting) {
      v.shading_mode = (i / 40) % 4;
      v.lights[0] = {true, (i / 160) % 4, (i / 7) % 5};
      v.lights[1] = {((i / 3) & 1) != 0, (i / 11) % 4, (i / 13) % 5};
    }
    v.has_fog = (i / 17) & 1;
    v.has_pattern = (i / 19) & 1;
    v.native_2d = (i / 23) % 5 == 0;
    if (seen.insert(v.key()).second) keys.push_back(v.key());
  }
  return keys;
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
