// vulkan_speed: the device context on this machine's driver (lavapipe, no
// validation layer), in one run: 64 MiB of texels a frame through upload space
// and buffer-to-image copies against a plain memcpy of the same bytes; 10,000
// images of 64 x 64 made and destroyed in shared blocks against memory of
// their own for each; an empty frame's submit and wait; and the drawings side
// by side: milliseconds a frame of the 5,000-mesh list at scale 1 and 2 and
// with 30 % of its meshes translucent, a Neon 250 scene of 20,000 triangles
// with 30 % list draws, and the 360-key start-up from an empty cache,
// VkDrawing on lavapipe against GlDrawing on llvmpipe.
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/gl/context.h"
#include "bench/gl/list_frame.h"
#include "bench/render_lists.h"
#include "bench/vulkan/lavapipe.h"
#include "pmx1/pmx_scene.h"
#include "render/gl/gl_drawing.h"
#include "render/vulkan/context.h"
#include "render/vulkan/vk_drawing.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::hand_over;

template <class Finish>
double list_ms(Drawing& d, uint32_t scale, const Finish& finish, bool translucent = false) {
  constexpr int frames = 10;
  d.set_scale(scale);
  d.size_fragments(std::min(std::max<uint32_t>(scale * scale * 307200, 1228800), d.most_fragments()));
  std::vector<uint16_t> texels(64 * 64);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t(0x8000 | i * 37);
  TextureLevel level{texels.data(), 64, 0, 0, 64, 64};
  HostTexture t = d.make_texture(TextureTexels::abgr1555, &level, 1);
  HostSampler s = d.make_sampler(Sampling{1, 1, 1, 0}, 1);
  bench::BigList b(t, s);
  if (translucent) b.list.mesh_counts[0][6] = 1500;
  bench::list_frame(d, b, translucent);  // pipelines made, driver warmed
  finish();
  auto start = Clock::now();
  for (int f = 0; f < frames; ++f) {
    bench::list_frame(d, b, translucent);
    finish();
  }
  return seconds_since(start) * 1e3 / frames;
}

// 10,000 quads of 24 x 24 pixels over the picture in 1,000 draws of ten,
// three draws of ten translucent to the fragment lists, the others depth
// tested; a shared image on every other draw.
PmxScene pmx_scene() {
  PmxScene s;
  auto image = std::make_shared<PmxImage>();
  image->id = 1;
  image->width = image->height = 64;
  image->levels.push_back(std::vector<uint32_t>(64 * 64));
  for (size_t i = 0; i < image->levels[0].size(); ++i) image->levels[0][i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  s.images.push_back(image);
  for (uint32_t n = 0; n < 1000; ++n) {
    PmxDraw d;
    d.first = int32_t(s.triangles.size());
    d.count = 60;
    d.depth_compare = 6;
    d.depth_write = 1;
    d.fog = 2;
    d.image = n % 2 ? 1 : 0;
    d.use_alpha = 1;
    if (n % 10 < 3) {
      d.blending = d.list = 1;
      d.src_blend = 4;
      d.dst_blend = 5;
      d.depth_write = 0;
    }
    for (uint32_t q = 0; q < 10; ++q) {
      uint32_t k = n * 10 + q;
      float x = float(k * 37 % 616), y = float(k * 53 % 456), z = 1.0f + float(k % 13);
      PmxVertex v[4];
      const float corners[4][2] = {{x, y}, {x + 24, y}, {x + 24, y + 24}, {x, y + 24}};
      for (int i = 0; i < 4; ++i) {
        v[i].x = corners[i][0];
        v[i].y = corners[i][1];
        v[i].z = z;
        v[i].u = float(i == 1 || i == 2);
        v[i].v = float(i >= 2);
        const uint32_t argb = (n % 10 < 3 ? 0x80000000u : 0xFF000000u) | (k * 2654435761u >> 8 & 0xFFFFFF);
        for (int b = 0; b < 4; ++b) v[i].color[b] = uint8_t(argb >> (8 * b));
      }
      for (int i : {0, 1, 2, 0, 2, 3}) s.triangles.push_back(v[i]);
    }
    s.draws.push_back(d);
  }
  s.most_w = 16;
  return s;
}

template <class Finish>
double pmx_ms(Drawing& d, const PmxScene& scene, const Finish& finish) {
  constexpr int frames = 10;
  PmxScene later = scene;
  later.images.clear();
  d.draw_pmx(scene, 1);  // pipelines, image and room made, driver warmed
  finish();
  auto start = Clock::now();
  for (int f = 0; f < frames; ++f) {
    d.draw_pmx(later, 1);
    finish();
  }
  return seconds_since(start) * 1e3 / frames;
}

template <class Make, class Finish>
double start_ms(const Make& make, const Finish& finish, const std::string& folder, uint32_t& compiled) {
  std::filesystem::create_directories(folder);
  auto start = Clock::now();
  std::unique_ptr<Drawing> d = make();
  d->set_cache_folder(folder);
  d->begin_preparing();
  for (uint64_t k : bench::keys_360()) d->prepare_program(k);
  d->end_preparing();
  finish();
  compiled = d->programs_compiled();
  double ms = seconds_since(start) * 1e3;
  d.reset();
  return ms;
}

void drawing_rows(vk::Context& c) {
  char cache_name[] = "/tmp/vesk-vulkan-speed-XXXXXX";
  std::filesystem::path root = mkdtemp(cache_name);
  // A start-up from an empty cache must not find the drivers' own caches of earlier runs.
  setenv("MESA_SHADER_CACHE_DIR", (root / "mesa").c_str(), 1);
  if (!make_gl_context(640, 480)) {
    std::fprintf(stderr, "vulkan_speed: no OpenGL context, the drawings are not compared\n");
    return;
  }
  std::printf("against OpenGL on %s\n", glGetString(GL_RENDERER));
  auto vk_finish = [&c] { bench::finish_frame(c); };
  auto gl_finish = [] { glFinish(); };
  for (uint32_t scale : {1u, 2u}) {
    double vk_ms, gl_ms;
    {
      VkDrawing d(c);
      vk_ms = list_ms(d, scale, vk_finish);
    }
    {
      GlDrawing d;
      gl_ms = list_ms(d, scale, gl_finish);
    }
    std::printf("5,000 meshes, scale %u: Vulkan %.2f ms a frame, OpenGL %.2f ms: Vulkan / OpenGL %.2f\n", scale, vk_ms,
                gl_ms, vk_ms / gl_ms);
  }
  {
    double vk_ms, gl_ms;
    {
      VkDrawing d(c);
      vk_ms = list_ms(d, 1, vk_finish, true);
    }
    {
      GlDrawing d;
      gl_ms = list_ms(d, 1, gl_finish, true);
    }
    std::printf("5,000 meshes, 30 %% translucent: Vulkan %.2f ms a frame, OpenGL %.2f ms: Vulkan / OpenGL %.2f\n",
                vk_ms, gl_ms, vk_ms / gl_ms);
  }
  {
    PmxScene scene = pmx_scene();
    double vk_ms, gl_ms;
    {
      VkDrawing d(c);
      vk_ms = pmx_ms(d, scene, vk_finish);
    }
    {
      GlDrawing d;
      gl_ms = pmx_ms(d, scene, gl_finish);
    }
    std::printf("a Neon 250 scene of 20,000 triangles, 30 %% of its draws to the lists: Vulkan %.2f ms, OpenGL %.2f ms: "
                "Vulkan / OpenGL %.2f\n",
                vk_ms, gl_ms, vk_ms / gl_ms);
  }
  uint32_t vk_compiled = 0, gl_compiled = 0;
  double vk_start = start_ms([&c] { return std::make_unique<VkDrawing>(c); }, [&c] { c.drain(); },
                             (root / "vulkan").string(), vk_compiled);
  double gl_start = start_ms([] { return std::make_unique<GlDrawing>(); }, gl_finish, (root / "gl").string(),
                             gl_compiled);
  std::printf("360 keys from an empty cache: Vulkan %.0f ms (%u pipelines), OpenGL %.0f ms (%u programs): "
              "Vulkan / OpenGL %.2f\n",
              vk_start, vk_compiled, gl_start, gl_compiled, vk_start / gl_start);
  std::filesystem::remove_all(root);
}

}  // namespace

int main() {
  bench::Lavapipe lavapipe;
  if (!lavapipe.open()) {
    if (!lavapipe.instance)
      std::fprintf(stderr, "no Vulkan 1.3 instance\n");
    else
      std::fprintf(stderr, "no device context: %s\n", lavapipe.error.c_str());
    return 1;
  }
  vk::Context& c = *lavapipe.context;
  std::printf("Vulkan on %s\n", c.card_name.c_str());

  // 64 MiB of texels a frame: sixteen 1024 x 1024 images of 4 bytes a texel.
  constexpr uint32_t side = 1024, images_per_frame = 16, frames = 20;
  constexpr size_t image_bytes = size_t(side) * side * 4, frame_bytes = image_bytes * images_per_frame;
  std::vector<uint8_t> texels(frame_bytes);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 131 >> 3);
  std::vector<vk::Image> targets;
  for (uint32_t i = 0; i < images_per_frame; ++i)
    targets.push_back(c.make_image(VK_FORMAT_R8G8B8A8_UNORM, side, side, 1,
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, true));
  constexpr vk::ImageState transfer_destination{VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
  auto upload_frame = [&] {
    VkCommandBuffer cmd = c.commands();
    for (uint32_t i = 0; i < images_per_frame; ++i) {
      vk::Upload u = c.staging_space(image_bytes);
      std::memcpy(u.mapped, texels.data() + i * image_bytes, image_bytes);
      c.image_barrier(cmd, targets[i], transfer_destination);
      VkBufferImageCopy copy{};
      copy.bufferOffset = u.offset;
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {side, side, 1};
      c.vkd.vkCmdCopyBufferToImage(cmd, u.buffer, targets[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    }
    hand_over(c);
  };
  upload_frame();
  upload_frame();  // both frames' upload buffers made
  c.drain();
  auto start = Clock::now();
  for (uint32_t f = 0; f < frames; ++f) upload_frame();
  c.drain();
  double upload_time = seconds_since(start) / frames;
  std::vector<uint8_t> copy_target(frame_bytes);
  std::memcpy(copy_target.data(), texels.data(), frame_bytes);  // its pages touched before the clock
  start = Clock::now();
  for (uint32_t f = 0; f < frames; ++f) {
    std::memcpy(copy_target.data(), texels.data(), frame_bytes);
    asm volatile("" : : "r"(copy_target.data()) : "memory");
  }
  double memcpy_time = seconds_since(start) / frames;
  std::printf("64 MiB of texels a frame: %.2f ms through upload space and copies, %.2f ms by memcpy: %.2f times\n",
              upload_time * 1e3, memcpy_time * 1e3, upload_time / memcpy_time);
  for (vk::Image& i : targets) c.destroy_image(i);

  // 10,000 small images made and destroyed.
  constexpr int count = 10000;
  auto make_and_destroy = [&](bool in_block) {
    std::vector<vk::Image> images;
    images.reserve(count);
    auto begin = Clock::now();
    for (int i = 0; i < count; ++i)
      images.push_back(c.make_image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, 1,
                                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, in_block));
    for (vk::Image& i : images) c.destroy_image(i);
    return seconds_since(begin);
  };
  make_and_destroy(true);  // the blocks exist from here on
  double shared = make_and_destroy(true), own = make_and_destroy(false);
  std::printf("10,000 images of 64 x 64 made and destroyed: %.1f ms in shared blocks, %.1f ms of their own: %.2f times "
              "faster shared\n",
              shared * 1e3, own * 1e3, own / shared);

  // An empty frame's submit and wait.
  constexpr int empty_frames = 2000;
  c.drain();
  start = Clock::now();
  for (int i = 0; i < empty_frames; ++i) {
    c.commands();
    c.submit(c.frame(), VK_NULL_HANDLE, VK_NULL_HANDLE);
    c.wait_frame(c.frame());
  }
  std::printf("an empty frame submitted and waited: %.1f us\n", seconds_since(start) / empty_frames * 1e6);

  drawing_rows(c);

  lavapipe.close();
  return 0;
}
