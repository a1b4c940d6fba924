// filters_speed: the presentation of the OpenGL drawing on this machine's
// driver (llvmpipe through EGL's surfaceless platform) at scale 2 into a
// 640 x 480 window: milliseconds per presented frame through the plain area
// mean and through a two-pass picture filter (an inverting pass at the orig
// picture's size, then a linear pass to the window), as a ratio, in one run;
// and the same two columns for the Vulkan drawing on lavapipe, its passes'
// SPIR-V made when Vesk is built (the test presets of the same two passes).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "bench/gl/context.h"
#include "bench/vulkan/lavapipe.h"
#include "common/services.h"
#include "render/gl/gl_drawing.h"
#include "render/vulkan/context.h"
#include "render/vulkan/vk_drawing.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

const char pass_source[] =
    "#version 330\n"
    "#ifdef VERTEX\n"
    "in vec2 VertexCoord;\nin vec2 TexCoord;\nout vec2 uv;\nuniform mat4 MVPMatrix;\n"
    "void main() {\n  gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0);\n  uv = TexCoord;\n}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "in vec2 uv;\nout vec4 colour;\nuniform sampler2D Texture;\n"
    "void main() {\n  colour = texture(Texture, uv);\n#ifdef INVERT\n  colour.rgb = 1.0 - colour.rgb;\n#endif\n}\n"
    "#endif\n";

// A window picture of varied texels: the first layer over the whole screen.
void compose_picture(Drawing& d) {
  std::vector<uint16_t> layer(640 * 480);
  for (size_t i = 0; i < layer.size(); ++i) layer[i] = uint16_t(0x8000 | ((i * 2654435761u) >> 17));
  d.set_layer(0, LayerTexels::texels16, layer.data());
  Composition c{};
  c.layer1_on = 1;
  c.layer1_multiplier = 1;
  c.layer1_above = 1;
  bool shown[2] = {true, false};
  d.compose(c, 0, shown);
}

double present_ms(GlDrawing& d, int frames) {
  d.present(0, 0, 640, 480, 640, 480);
  glFinish();
  auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) {
    d.present(0, 0, 640, 480, 640, 480);
    glFinish();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

// The Vulkan drawing's columns: plain and filtered, each frame handed over and
// waited for. False without a device.
bool vulkan_columns(double& plain, double& filtered) {
  bench::Lavapipe lavapipe;
  if (!lavapipe.open()) {
    lavapipe.close();
    return false;
  }
  vk::Context& c = *lavapipe.context;
  bool built = true;
  {
    VkDrawing d(c);
    d.set_scale(2);
    compose_picture(d);
    auto ms = [&](int frames) {
      auto one = [&] {
        d.present(0, 0, 640, 480, 640, 480);
        bench::finish_frame(c);
      };
      one();
      auto t0 = Clock::now();
      for (int i = 0; i < frames; ++i) one();
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
    };
    for (int round = 0; round < 3 && built; ++round) {
      d.set_filter("");
      plain = std::min(plain, ms(200));
      d.set_filter(std::string(VESK_FILTER_PRESETS) + "/invert_magnify.cfg");
      built = d.filter() != nullptr;
      if (built) filtered = std::min(filtered, ms(200));
    }
    c.drain();
  }
  lavapipe.close();
  return built;
}

}  // namespace

int main() {
  if (!make_gl_context(640, 480)) {
    std::fprintf(stderr, "filters_speed: no OpenGL context\n");
    return 1;
  }
  std::printf("filters_speed on %s, %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
  char folder_name[] = "/tmp/vesk-filters-speed-XXXXXX";
  std::filesystem::path folder = mkdtemp(folder_name);
  std::string invert = std::string("#define INVERT\n") + pass_source;
  std::string preset = "shaders = 2\nshader0 = invert.glsl\nshader1 = plain.glsl\n";
  write_file((folder / "invert.glsl").string(), invert.data(), invert.size());
  write_file((folder / "plain.glsl").string(), pass_source, sizeof pass_source - 1);
  write_file((folder / "two.cfg").string(), preset.data(), preset.size());

  GlDrawing d;
  d.set_scale(2);
  compose_picture(d);
  // Plain and filtered in turns; each keeps its best round.
  constexpr int frames = 200;
  double plain = 1e30, filtered = 1e30;
  for (int round = 0; round < 3; ++round) {
    d.set_filter("");
    plain = std::min(plain, present_ms(d, frames));
    d.set_filter((folder / "two.cfg").string());
    if (!d.picture_filter()) {
      std::fprintf(stderr, "filters_speed: the filter does not build\n");
      return 1;
    }
    filtered = std::min(filtered, present_ms(d, frames));
  }
  std::printf("scale 2 into 640 x 480, plain area mean: %.3f ms a presented frame\n", plain);
  std::printf("scale 2 into 640 x 480, two-pass filter: %.3f ms a presented frame\n", filtered);
  std::printf("two-pass filter / plain: %.2f\n", filtered / plain);
  double vk_plain = 1e30, vk_filtered = 1e30;
  if (vulkan_columns(vk_plain, vk_filtered)) {
    std::printf("Vulkan, scale 2 into 640 x 480, plain area mean: %.3f ms a presented frame\n", vk_plain);
    std::printf("Vulkan, scale 2 into 640 x 480, two-pass filter: %.3f ms a presented frame\n", vk_filtered);
    std::printf("Vulkan two-pass filter / plain: %.2f\n", vk_filtered / vk_plain);
  } else {
    std::fprintf(stderr, "filters_speed: no Vulkan device or no filter on it\n");
  }
  std::filesystem::remove_all(folder);
  return 0;
}
