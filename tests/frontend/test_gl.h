// A real OpenGL context for the test frontend: EGL on Mesa's surfaceless
// platform (llvmpipe), 4.3 core, made once for the test program and never
// terminated (LeakSanitizer cannot match what the unloaded driver leaves). The
// frontend's framebuffer is a 1280 x 960 framebuffer object of its own.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <vector>

namespace vesk::test {

struct TestGl {
  static constexpr unsigned width = 1280, height = 960;

  // Makes the context current; false when there is none on this machine.
  static bool use();
  static uintptr_t framebuffer();
  static retro_proc_address_t proc_address(const char* name);
  // The frontend's framebuffer cleared to one colour (RGBA, 0-255).
  static void clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  // w x h of the frontend's framebuffer from its corner, RGBA, rows bottom first.
  static std::vector<uint8_t> read(unsigned w, unsigned h);
};

}  // namespace vesk::test
