// The big list's frame, shared by the benches of both drawings.
#pragma once

#include "bench/render_lists.h"
#include "render/drawing.h"

namespace vesk::bench {

// One frame of the big list as the Renderer draws it, composed and presented;
// translucent: three meshes of ten through the fragment lists.
inline void list_frame(Drawing& d, BigList& b, bool translucent) {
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
}

}  // namespace vesk::bench
