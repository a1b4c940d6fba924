// One OpenGL core context for the whole test program: EGL on Mesa's
// surfaceless platform (llvmpipe), with 640 x 480 and 1280 x 960 pbuffers as
// default framebuffers, or none at all. The display is never terminated: under
// LeakSanitizer the unloaded driver leaves a report nothing can match.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render/gl/gl_drawing.h"
#include "tests/render/picture.h"

namespace vesk::test {

// Builds one shared EGL context on first use and gives tests the means to draw with it and read
// the results back as RGBA bytes. The fixture checks that the context exists, makes the small
// surface current before each test body, and looks for a GL error afterwards. The read helpers
// work on whatever context is current, so they need that setup first. GL state set by one test
// stays in the context for the next.
class GlContext {
 public:
  enum class Surface { none, small, large };

  static GlContext& get() {
    static GlContext context;
    return context;
  }
  // False after any early return in the constructor, since each leaves context_ at its initial
  // value.
  bool ok() const { return context_ != EGL_NO_CONTEXT; }
  void use(Surface s) {
    // With none, the context is current without a default framebuffer, so read_window has nothing
    // to read.
    EGLSurface surface = s == Surface::small ? small_ : s == Surface::large ? large_ : EGL_NO_SURFACE;
    eglMakeCurrent(display_, surface, surface, context_);
  }

 private:
  GlContext() {
    // Mesa keeps program binaries through its shader cache: kept out of HOME.
    setenv("MESA_SHADER_CACHE_DIR", "/tmp/vesk-gl-test-mesa-cache", 0);
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) return;
    display_ = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                        EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count must be checked before
    // config is used.
    if (!eglChooseConfig(display_, config_attributes, &config, 1, &count) || count < 1) return;
    // Must come before eglCreateContext: EGL's initial API is OpenGL ES.
    eglBindAPI(EGL_OPENGL_API);
    // 4.3 core; a driver told to be older (MESA_GL_VERSION_OVERRIDE) gives 4.1.
    for (EGLint minor : {3, 1}) {
      const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, minor,
                                           EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                           EGL_NONE};
      context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attributes);
      if (context_ != EGL_NO_CONTEXT) break;
    }
    if (context_ == EGL_NO_CONTEXT) return;
    const EGLint small[] = {EGL_WIDTH, 640, EGL_HEIGHT, 480, EGL_NONE};
    const EGLint large[] = {EGL_WIDTH, 1280, EGL_HEIGHT, 960, EGL_NONE};
    small_ = eglCreatePbufferSurface(display_, config, small);
    large_ = eglCreatePbufferSurface(display_, config, large);
    // A context has to be current before the GL entry points are loaded and used.
    use(Surface::small);
    load_gl_entry_points();
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface small_ = EGL_NO_SURFACE, large_ = EGL_NO_SURFACE;
};

// Takes the size from level 0 itself, so the result follows the drawing's scale. Leaves unit 0
// active with no 2D texture bound.
inline Picture read_texture(GLuint texture) {
  Picture p;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  p.width = uint32_t(w);
  p.height = uint32_t(h);
  // Four bytes a pixel: 640 x 480 needs 1,228,800. The cast makes the whole product size_t.
  p.bytes.resize(size_t(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.bytes.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return p;
}

// The default framebuffer, read with glReadPixels.
inline Picture read_window(uint32_t width, uint32_t height) {
  // The caller's size should fit the current surface; pixels outside it come back undefined.
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, p.bytes.data());
  return p;
}

// The drawing's window picture, rows bottom first.
inline Picture read_window_picture(GlDrawing& d) {
  WindowPicture wp = d.window_picture();
  Picture p{wp.width, wp.height, std::vector<uint8_t>(size_t(wp.width) * wp.height * 4)};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, wp.handle);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(wp.width), GLsizei(wp.height), GL_RGBA, GL_UNSIGNED_BYTE, p.bytes.data());
  // Returns to framebuffer 0, not to whichever one was bound before the call.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return p;
}

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here skips the test body, but TearDown still runs, hence its own ok() check.
    ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
    GlContext::get().use(GlContext::Surface::small);
  }
  void TearDown() override {
    if (GlContext::get().ok()) {
      // Reading the error also clears it, so it isn't blamed on the next test.
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
  }
};

}  // namespace vesk::test
