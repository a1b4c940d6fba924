/*
 * Gives the test frontend an OpenGL context without a window, fetching GL functions by name
 * through EGL. The first use() builds display, context and framebuffer in one shared static
 * object, which later calls reuse. Setup stops at the first failed step and leaves the context at
 * EGL_NO_CONTEXT; use() then answers false, clear() does nothing and read() returns zeros.
 */
#include "frontend/test_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

namespace vesk::test {

namespace {

using GenObjects = void (*)(int, unsigned*);
using BindObject = void (*)(unsigned, unsigned);
using Storage = void (*)(unsigned, unsigned, int, int);
using Attach = void (*)(unsigned, unsigned, unsigned, unsigned);
using ClearColor = void (*)(float, float, float, float);
using Clear = void (*)(unsigned);
using Disable = void (*)(unsigned);
using PixelStore = void (*)(unsigned, int);
using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);

template <class F>
F gl(const char* name) {
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

struct Context {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  unsigned fbo = 0;

  Context() {
    // Mesa's program binaries stay out of HOME.
    setenv("MESA_SHADER_CACHE_DIR", "/tmp/vesk-frontend-test-mesa-cache", 0);
    // An extension function, so it has to be looked up at run time; null means that this EGL lacks
    // it and no context is made.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) return;
    display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    // The call can succeed and still match nothing, so the count is tested too.
    if (!eglChooseConfig(display, config_attributes, &config, 1, &count) || count < 1) return;
    // EGL's current API starts as OpenGL ES; without this call the next step would ask for an ES
    // context.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) return;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      // A context that can't be made current is treated as one never made, so use() has a single
      // thing to test.
      context = EGL_NO_CONTEXT;
      return;
    }
    // No surface is bound, so there is no default framebuffer to draw to and this object takes its
    // place.
    unsigned buffers[2] = {};
    gl<GenObjects>("glGenFramebuffers")(1, &fbo);
    gl<GenObjects>("glGenRenderbuffers")(2, buffers);
    gl<BindObject>("glBindFramebuffer")(0x8D40, fbo);  // GL_FRAMEBUFFER
    gl<BindObject>("glBindRenderbuffer")(0x8D41, buffers[0]);
    gl<Storage>("glRenderbufferStorage")(0x8D41, 0x8058, TestGl::width, TestGl::height);  // GL_RGBA8
    gl<Attach>("glFramebufferRenderbuffer")(0x8D40, 0x8CE0, 0x8D41, buffers[0]);  // colour 0
    gl<BindObject>("glBindRenderbuffer")(0x8D41, buffers[1]);
    gl<Storage>("glRenderbufferStorage")(0x8D41, 0x88F0, TestGl::width, TestGl::height);  // GL_DEPTH24_STENCIL8
    gl<Attach>("glFramebufferRenderbuffer")(0x8D40, 0x821A, 0x8D41, buffers[1]);  // depth and stencil
    gl<BindObject>("glBindRenderbuffer")(0x8D41, 0);
  }
};

Context& context() {
  // Built on the first call. A failure is kept as well, so the setup isn't tried again.
  static Context c;
  return c;
}

}  // namespace

bool TestGl::use() {
  Context& c = context();
  if (c.context == EGL_NO_CONTEXT) return false;
  return eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c.context);
}

uintptr_t TestGl::framebuffer() { return context().fbo; }

retro_proc_address_t TestGl::proc_address(const char* name) {
  return reinterpret_cast<retro_proc_address_t>(eglGetProcAddress(name));
}

void TestGl::clear(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (!use()) return;
  gl<BindObject>("glBindFramebuffer")(0x8D40, context().fbo);
  // The scissor test also limits glClear; if the core left it on, part of the picture would keep
  // its old colour.
  gl<Disable>("glDisable")(0x0C11);  // GL_SCISSOR_TEST
  gl<ClearColor>("glClearColor")(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  gl<Clear>("glClear")(0x4000);  // GL_COLOR_BUFFER_BIT
}

std::vector<uint8_t> TestGl::read(unsigned w, unsigned h) {
  // Zeroed at full size, so without a context a 2 x 2 read still gives 16 bytes.
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  if (!use()) return pixels;
  gl<BindObject>("glBindFramebuffer")(0x8CA8, context().fbo);  // GL_READ_FRAMEBUFFER
  // With an alignment of 8 left set, a row 3 pixels wide would take 16 bytes instead of 12 and
  // overrun the buffer.
  gl<PixelStore>("glPixelStorei")(0x0D05, 1);                    // GL_PACK_ALIGNMENT
  gl<ReadPixels>("glReadPixels")(0, 0, int(w), int(h), 0x1908, 0x1401, pixels.data());  // RGBA, bytes
  return pixels;
}

}  // namespace vesk::test
