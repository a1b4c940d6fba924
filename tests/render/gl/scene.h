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
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(type);
  for (const Draw& w : draws) d.draw_triangles(w.mesh, w.state);
  d.end_polygon_type();
  d.end_list();
  d.picture_list(0);
  return read_texture(d.list_picture(0));
}

}  // namespace vesk::test
