// renderer_speed: host time per mesh of Renderer::take_frame plus draw_frame
// over a list of 5,000 meshes and 100,000 triangles, at scale 1 and at scale
// 2 with Snap 2D (every mesh flat, so the flatness test runs over all its
// triangles), through a drawing that does nothing; and the texture cache's
// decode of the four texel formats.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "render/recording_drawing.h"
#include "render/renderer.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

// Times the renderer's processor work on a synthetic list and prints the figures. put appends a
// record to a store, keeps the span in step and returns the record's index, which is how
// build_list fills the GPU's current list. main then runs ns_per_mesh on one Renderer, first at
// scale 1 and then at scale 2, after a few untimed frames that fill its caches. The same
// renderer's texture cache is used last, for the decode and lookup timings, so the order of the
// sections matters.
template <class T>
uint32_t put(std::vector<T>& store, ListSpan<T>& span, const T& record) {
  // The span's count, not the store's size, says how many records are live; a store that is
  // already large enough is reused.
  if (store.size() < span.count + 1ull) store.resize(span.count + 1);
  store[span.count] = record;
  // Refreshed on every append, since resize may have moved the records.
  span.data = store.data();
  return span.count++;
}

// 5,000 meshes of 20 triangles (strips of 22 vertices), one viewport, 50
// modelviews, 16 materials, 200 textures, 4 light sets.
void build_list(DisplayList& l) {
  HikaruViewport v{};
  v.clip[4] = 320.0f;
  float f = 320.0f;
  // f2 takes the bit pattern of the float, 0x43A00000 for 320.0f, not the number converted to an
  // integer.
  std::memcpy(&v.f2, &f, 4);
  v.offset_x = 320;
  v.offset_y = 240;
  put(l.viewport_store, l.viewports, v);
  for (int i = 0; i < 50; ++i) {
    HikaruModelview m{};
    for (int k = 0; k < 4; ++k) m.m[k][k] = 1;
    m.m[3][0] = static_cast<float>(i);
    // The vertices all have z 0, so this alone sets a mesh's depth, from -10 to -59.
    m.m[3][2] = -10.0f - i;
    put(l.modelview_store, l.modelviews, m);
  }
  for (int i = 0; i < 16; ++i) {
    HikaruMaterial m{};
    // Only the low three bits of i are used, so materials 8 to 15 repeat 0 to 7. Material 5 gets
    // 0xD0000.
    m.flags_word = 1u << 19 | (i & 3u) << 16 | (i & 4 ? 1u << 18 : 0);
    m.blend_word = static_cast<uint32_t>(i & 3) << 16;
    put(l.material_store, l.materials, m);
  }
  for (uint32_t i = 0; i < 200; ++i) {
    HikaruTexhead t{};
    t.word_0c1 = (i & 3) << 16;
    // The format at bit 26 cycles through 0, 1 and 4; format 2 appears only in the decode timing
    // in main.
    t.word_2c1 = 1u << 16 | 1u << 19 | (i % 3 == 2 ? 4u : i % 3) << 26 | (i & 7) << 29;
    // Gives each of the 200 texheads its own position: i = 130 gives 196 and 148 in the top two
    // bytes.
    t.word_4c1 = (192 + (i / 60) * 2) << 24 | (128 + (i % 60) * 2) << 16 | (i & 1) << 12;
    put(l.texhead_store, l.texheads, t);
  }
  for (int i = 0; i < 4; ++i) {
    HikaruLightset s{};
    for (auto& light : s.lights) {
      light.flags = 1u << 3 | static_cast<uint32_t>(i) << 5;
      light.attenuation[0] = light.attenuation[1] = 1.0f;
    }
    s.mask = static_cast<uint32_t>(i) << 1;
    put(l.lightset_store, l.lightsets, s);
  }
  for (uint32_t n = 0; n < 5000; ++n) {
    // Of the 5,000 meshes, 250 are type 5, 250 type 6, 500 type 4, and the other 4,000 are spread
    // over types 1 to 3. Mesh 12 is type 4, mesh 13 type 2.
    uint32_t type = n % 20 == 0 ? 5 : n % 20 == 1 ? 6 : n % 10 == 2 ? 4 : 1 + n % 3;
    uint32_t group = n % 4;
    HikaruMesh m{};
    m.first_index = l.indices.count;
    m.triangles = 20;
    m.modelview = n % 50;
    m.instances = 1;
    m.material = n % 16;
    // Three meshes in a row share a texhead, and the sequence starts again at mesh 600.
    m.texhead = (n / 3) % 200;
    m.lightset = n % 4;
    m.pattern = n % 7 == 0 ? 3 : 0;
    m.serial = l.mesh_serial++;
    m.poly_type = type;
    uint32_t base = l.vertices.count;
    for (uint32_t k = 0; k < 22; ++k) {
      HikaruVertex vx{};
      // The vertices zigzag between two rows 3 units apart, so any three in a row form a triangle.
      vx.position[0] = static_cast<float>(k / 2) * 3.0f + static_cast<float>(n % 40);
      vx.position[1] = static_cast<float>(k % 2) * 3.0f + static_cast<float>(n / 40 % 40);
      vx.position[2] = 0;
      put(l.vertex_store, l.vertices, vx);
    }
    // Odd triangles swap their last two indices to keep the winding of the even ones: t = 0 gives
    // 0, 1, 2 and t = 1 gives 1, 3, 2.
    for (uint32_t t = 0; t < 20; ++t)
      for (uint32_t i : {base + t, base + t + 1 + (t & 1), base + t + 2 - (t & 1)}) put(l.index_store, l.indices, i);
    // Meshes are stored by group and type, each with its own count; the bare pointer in l.meshes
    // is renewed after each append because the store may have moved.
    auto& store = l.mesh_store[group][type];
    uint32_t& count = l.mesh_counts[group][type];
    if (store.size() < count + 1) store.resize(count + 1);
    store[count++] = m;
    l.meshes[group][type] = store.data();
  }
}

double ns_per_mesh(Renderer& r, uint32_t frames) {
  auto start = Clock::now();
  for (uint32_t f = 0; f < frames; ++f) {
    r.list_begun_request = 1;
    r.take_frame(f, ViewArea{});
    r.draw_frame();
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  // The 5000 must match the number of meshes in build_list.
  return ns / frames / 5000;
}

}  // namespace

int main() {
  std::vector<uint8_t> cmdram(4 << 20), slave(2 << 20), tex0(4 << 20), tex1(4 << 20), fb(8 << 20);
  for (size_t i = 0; i < tex0.size(); ++i) tex0[i] = static_cast<uint8_t>(i * 31), tex1[i] = static_cast<uint8_t>(i * 17);
  HikaruGpu gpu(GpuMemory{cmdram.data(), cmdram.size()}, GpuMemory{slave.data(), slave.size()},
                GpuMemory{tex0.data(), tex0.size()}, GpuMemory{tex1.data(), tex1.size()},
                GpuMemory{fb.data(), fb.size()});
  // Filled directly, so no command decoding enters the timings.
  build_list(*gpu.current);
  std::printf("renderer_speed: a list of %u meshes, %u triangles, %u vertices\n", 5000u, gpu.current->indices.count / 3,
              gpu.current->vertices.count);

  auto null_drawing = std::make_unique<test::RecordingDrawing>();
  // Must be set before the move below, which leaves null_drawing empty.
  null_drawing->record = false;
  null_drawing->counts.clear();
  Renderer r(&gpu, FramebufferView{fb.data(), fb.size()}, nullptr, RendererSettings{}, std::move(null_drawing));
  ns_per_mesh(r, 5);  // textures decoded, samplers made
  const uint32_t frames = 100;
  double scale1 = ns_per_mesh(r, frames);
  r.scale = 2;
  r.upscale_mode = 1;
  double scale2 = ns_per_mesh(r, frames);
  std::printf("take_frame + draw_frame: %.1f ns a mesh at scale 1, %.1f ns at scale 2 with Snap 2D (%.2f times)\n",
              scale1, scale2, scale2 / scale1);
  std::printf("  a frame: %.3f ms at scale 1, %.3f ms at scale 2\n", scale1 * 5000 / 1e6, scale2 * 5000 / 1e6);
  // For scale: one pass reading every vertex of the list through its indices.
  {
    const DisplayList& l = *gpu.current;
    // Printed at the end, multiplied by 0, so that the reads have a use and are not optimised
    // away.
    float sum = 0;
    auto start = Clock::now();
    for (uint32_t f = 0; f < frames; ++f)
      for (uint32_t i = 0; i < l.indices.count; ++i) {
        const HikaruVertex& v = l.vertices.data[l.indices.data[i]];
        sum += v.position[2] + v.flags;
      }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / frames;
    std::printf("  a plain read of the list's %u indexed vertices: %.3f ms a frame (%g)\n", l.indices.count,
                ns / 1e6, static_cast<double>(sum) * 0);
  }

  // Decoding: a 256 x 256 texture (9 levels) of each format, looked up,
  // then its bank forgotten, again and again.
  TextureCache& cache = r.texture_cache();
  // Indexed by the format number; 3 is blank because the loop skips it.
  const char* names[] = {"ABGR1555", "ABGR4444", "I4", "", "LA8"};
  for (uint32_t format : {0u, 1u, 2u, 4u}) {
    HikaruTexhead t{};
    t.word_2c1 = 4u << 16 | 4u << 19 | format << 26;
    t.word_4c1 = 200u << 24 | 160u << 16;
    const uint32_t rounds = 2000;
    uint64_t texels = 0;
    auto start = Clock::now();
    for (uint32_t i = 0; i < rounds; ++i) {
      cache.texture(t);
      // Forgetting the bank makes the next round decode again instead of finding the texture
      // cached; its cost and that of hand_over are part of the measured time.
      cache.forget_bank(0);
      cache.hand_over();
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    // A 16-bit word holds four I4 texels, so 256 x 256 words unpack to 512 x 512 texels.
    uint32_t side = format == 2 ? 512 : 256;
    // Adds up the levels down to 2 x 2: 349,524 texels for I4. The other formats come to 87,380,
    // plus one for their 1 x 1 level.
    for (uint32_t s = side; s >= 2; s /= 2) texels += uint64_t{s} * s;
    texels += format == 2 ? 0 : 1;
    if (format == 2)
      std::printf("decode %-8s 256 x 256 words: %.2f us a texture, %.0f Mtexels/s unpacked\n", names[format],
                  ns / rounds / 1000, static_cast<double>(texels) * rounds / ns * 1000);
    else
      std::printf("decode %-8s 256 x 256 texels: %.2f us a texture (its 9 levels handed from the bank)\n",
                  names[format], ns / rounds / 1000);
  }
  HikaruTexhead hit{};
  hit.word_4c1 = 200u << 24 | 160u << 16;
  // This first lookup fills the cache outside the timer, so the million below measure hits only.
  cache.texture(hit);
  auto start = Clock::now();
  HostTexture sum = 0;
  for (uint32_t i = 0; i < 1000000; ++i) sum += cache.texture(hit);
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  std::printf("a cached lookup: %.1f ns (%u)\n", ns / 1000000, sum & 1);
  return 0;
}
