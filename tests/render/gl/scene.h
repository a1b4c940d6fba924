// The list builders of tests/render/scene.h drawn by the OpenGL drawing.
#pragma once

#include "render/gl/gl_drawing.h"
#include "tests/render/gl/gl_fixture.h"
#include "tests/render/scene.h"

namespace vesk::test {

// One list of one viewport group and one polygon type, made the list picture
// of slot 0 and read back.
inline Picture draw_list(GlDrawing& d, Scene& s, const std::vector<Draw>& draws,
                         const PolygonTypeState& type = opaque_type) {
  make_list_picture(d, s, draws, type);
  return read_texture(d.list_picture(0));
}

}  // namespace vesk::test
