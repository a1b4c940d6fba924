// What the mesh programs take of a display list's viewports, light sets,
// modelviews and depth bias, worked out once for both drawings. Plain
// records: each drawing uploads them in its own way (uniforms, a view record,
// a light-set record, a push block).
#pragma once

#include <cstdint>

#include "hikaru/gpu/display_list.h"
#include "hikaru/gpu/texts.h"
#include "render/drawing.h"

namespace vesk {

// A viewport's clip box in pixels of the picture at a scale (y up from the
// bottom, unclamped: width or height below 0 for an inverted box, which can be
// no scissor), and whether its planes mirror the picture, which turns the
// winding of its triangles over.
struct ViewBox {
  int32_t x, y, width, height;
  bool mirrored;
};

// The values of a viewport: the frustum in column order, the two depth-queue
// pairs (fog for a fogged program, cue for a cued one), the queue's colour
// and the ambient light.
struct ViewValues {
  float projection[16];
  float fog[2];
  float cue[2];
  float fog_color[3];
  float ambient[3];
};

// One light of a light set as the programs take it; a light that is off is
// all zero.
struct LightValues {
  bool on;
  float position[3];
  float direction[3];
  float color[3];
  float ambient;
  float extents[2];
  float spot[3];
  float cone[2];
  float table[16];
};

struct LightSetValues {
  LightValues lights[4];
};

// The two modelviews an instance draws with.
struct ModelviewPair {
  const HikaruModelview* first;
  const HikaruModelview* second;
};

struct DepthValues {
  float depth_scale;  // of the polygon type's depth bias
  float sort_scale;   // of translucent fragments
  float family;       // 0 families off, -1 the flagged family, 1 the other
};

ViewBox view_box(const HikaruViewport& vp, uint32_t scale);
// Warns once of clipping planes that are not positive or are inverted.
void check_viewport(const HikaruViewport& vp);
// The viewport's ambient light, black with the list's first switch.
void view_ambient(const HikaruViewport& vp, const ListOptions& options, float ambient[3]);
ViewValues view_values(const HikaruViewport& vp, const ListOptions& options);
LightValues light_values(const DisplayList& list, uint32_t lightset, uint32_t n, const ListOptions& options);
LightSetValues light_set_values(const DisplayList& list, uint32_t lightset, const ListOptions& options);
// Instance m's pair: a mesh with no modelview (m all ones) or one outside
// the list warns once and draws with the identity.
ModelviewPair modelview_pair(const DisplayList& list, uint32_t m, uint32_t s);
// bias: the mesh's depth bias as an integer (bits 0-9 the bias, bit 10 the
// flagged family), 0 when the polygon type has no depth bias.
DepthValues depth_values(uint32_t bias, bool bias_on, bool families_on);

}  // namespace vesk
