// gaelco_frames: host time per frame of a Ref010131 board shaped like a game,
// the frame run through the machine holder (both SH-4s, the PMX1, the scene
// built when the program starts a render) and its scene drawn, OpenGL on
// llvmpipe against Vulkan on lavapipe, in one run. Two programs, each the
// test sets' smash_scene boot program starting a PMX1 program of our own:
//   fixture: the test fixture's, one textured triangle binned with the tile
//            accelerator and rendered over and over;
//   strips:  a render over and over of 100 strips of four textured
//            triangles (400, 40 x 20 pixels each) in runs of 16 textures of
//            256 x 256, laid in video RAM by the bench.
// At scales 1 and 2: the scenes drawn a frame, milliseconds of the board's
// frame, of the drawing (the scene drawn, the frame's work waited for) and
// both, and Vulkan / OpenGL.
//
//   gaelco_frames [FRAMES=300]
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/gl/context.h"
#include "bench/scenes/strip_frame.h"
#include "bench/vulkan/lavapipe.h"
#include "frontend/gaelco_fixture_set.h"
#include "frontend/gaelco_machine.h"
#include "render/gl/gl_drawing.h"
#include "render/vulkan/vk_drawing.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

// Where smash_scene finds the PMX1 program's 16 KB in the ROM image.
constexpr uint32_t program_at = 0x1000, program_bytes = 16384;

// The strips lie above what smash_scene copies.
bench::StripFrame strips_frame() {
  bench::StripFrame f;
  f.region = 0x200000;
  f.lists = 0x210000;
  f.parameters = 0x400000;
  f.textures = 0x800000;
  f.strips = 100;
  f.texture_count = 16;
  f.width = 40;
  f.height = 20;
  f.x_room = 560;
  f.y_room = 400;
  return f;
}

// The strips' PMX1 program: the video on, a render of the frame in video RAM,
// 0x7FFF counts to let time pass, round again.
std::vector<uint8_t> strips_image(const bench::StripFrame& f) {
  using namespace pmx1_asm;
  std::vector<uint32_t> p;
  Writer w{p};
  w.write_implicit(0x0A9, 1);
  w.write_3d(0x2C, f.region);
  w.write_3d(0x20, f.parameters);
  w.render_and_go_round();
  std::vector<uint8_t> image(program_bytes, 0);
  std::memcpy(image.data(), p.data(), 4 * p.size());
  return image;
}

struct Times {
  double board = 0, draw = 0;  // milliseconds a frame
  uint32_t drawn = 0, triangles = 0;
};

// FRAMES frames after 120 to settle (the programs copied and started, the
// textures decoded and handed over, the drawing's programs made).
Times run(Drawing& d, const std::function<void()>& finish, const std::vector<uint8_t>& boot,
          const std::vector<uint8_t>& image, const bench::StripFrame* strips, uint32_t scale, int frames) {
  const Game game = test::smashdrv_game({}, {}, {}, {});
  std::unique_ptr<AtvTrack> board = make_gaelco_board(game, "");
  if (!board) std::exit(1);
  std::memcpy(board->rom_image.data(), boot.data(), boot.size());
  std::memcpy(board->rom_image.data() + program_at, image.data(), image.size());
  if (strips) strips->write(board->vram);
  std::unique_ptr<frontend::GaelcoMachine> m = frontend::make_gaelco_holder(game, std::move(board), "", 3);
  frontend::GaelcoFrameInput input;
  for (uint16_t& a : input.inputs.analog) a = 0x8000;
  input.scale = scale;
  input.fragment_lists = d.has_fragment_lists();
  d.set_scale(scale);
  PmxScene& made = m->board->scene_builder.scene;
  Times t;
  for (int f = -120; f < frames; f++) {
    const auto start = Clock::now();
    frontend::run_gaelco_frame(*m, input);
    const auto ran = Clock::now();
    // As the frontend takes the frame's scene and draws it.
    if (made.ready) {
      d.draw_pmx(made, 1);
      if (f >= 0) t.drawn++;
      t.triangles = uint32_t(made.triangles.size() / 3);
    }
    made.ready = false;
    made.triangles.clear();
    made.draws.clear();
    made.images.clear();
    made.forgotten.clear();
    d.window_picture();
    finish();
    const auto drawn = Clock::now();
    if (f < 0) continue;
    t.board += std::chrono::duration<double, std::milli>(ran - start).count();
    t.draw += std::chrono::duration<double, std::milli>(drawn - ran).count();
  }
  t.board /= frames;
  t.draw /= frames;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const std::string boot_path = std::string(GAELCO_PROGRAMS) + "/smash_scene.bin";
  std::vector<uint8_t> boot = test::file_bytes(boot_path);
  if (boot.empty() || boot.size() > program_at) {
    std::fprintf(stderr, "gaelco_frames: no boot program at %s\n", boot_path.c_str());
    return 1;
  }
  bench::Lavapipe lavapipe;
  if (!lavapipe.open()) {
    std::fprintf(stderr, "gaelco_frames: no Vulkan device context on lavapipe %s\n", lavapipe.error.c_str());
    return 1;
  }
  vk::Context& c = *lavapipe.context;
  if (!make_gl_context(640, 480)) {
    std::fprintf(stderr, "gaelco_frames: no OpenGL context\n");
    return 1;
  }
  std::printf("Vulkan on %s, OpenGL on %s, %d frames each\n", c.card_name.c_str(),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), frames);
  auto vk_finish = [&c] { bench::finish_frame(c); };
  auto gl_finish = [] { glFinish(); };

  const bench::StripFrame strips = strips_frame();
  struct Program {
    const char* name;
    std::vector<uint8_t> image;
    const bench::StripFrame* strips;
  };
  const Program programs[] = {{"fixture", test::scene_image(), nullptr}, {"strips", strips_image(strips), &strips}};
  std::printf("%-8s %5s %9s %6s | %8s %8s %8s | %8s %8s %8s | %6s %6s\n", "program", "scale", "triangles",
              "scenes", "board", "GL draw", "GL all", "board", "VK draw", "VK all", "draw", "all");
  std::printf("%-8s %5s %9s %6s | %26s | %26s | %13s\n", "", "", "", "", "ms a frame, OpenGL", "ms a frame, Vulkan",
              "Vulkan / OpenGL");
  for (const Program& p : programs)
    for (uint32_t scale : {1u, 2u}) {
      Times gl, vk;
      {
        GlDrawing d;
        gl = run(d, gl_finish, boot, p.image, p.strips, scale, frames);
      }
      {
        VkDrawing d(c);
        vk = run(d, vk_finish, boot, p.image, p.strips, scale, frames);
        c.drain();
      }
      if (gl.drawn == 0 || vk.drawn == 0) std::fprintf(stderr, "gaelco_frames: %s drew no scene\n", p.name);
      std::printf("%-8s %5u %9u %6.2f | %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f | %6.2f %6.2f\n", p.name, scale,
                  gl.triangles, double(gl.drawn) / frames, gl.board, gl.draw, gl.board + gl.draw, vk.board, vk.draw, vk.board + vk.draw, vk.draw / gl.draw,
                  (vk.board + vk.draw) / (gl.board + gl.draw));
    }
  lavapipe.close();
  return 0;
}
