// A CPU reference of the sort of translucent fragments: the list walked for
// the next eight fragments at a time, farthest first and at equal depth in
// sent order, each blend rounded to a byte.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/render/picture.h"

namespace vesk::test {

// One translucent quad: a rectangle of pixels at an eye depth.
struct Layer {
  uint32_t x0, y0, x1, y1;
  float depth;  // eye depth, 1 and up
  Rgba colour;
  uint32_t mode = 0;
  bool weigh = false;
};

struct Fragment {
  float s[4];
  uint32_t mode;
  float depth;
  uint32_t order;
};

// Fragment a is blended before fragment b.
inline bool before(float da, uint32_t oa, float db, uint32_t ob) { return da > db || (da == db && oa < ob); }

inline void blend(float colour[4], const Fragment& f) {
  float through = colour[3] * (1.0f - f.s[3]);
  float out[4];
  for (int c = 0; c < 3; ++c) {
    if (f.mode == 1)
      out[c] = f.s[c] * colour[c];
    else if (f.mode == 2)
      out[c] = f.s[c] * 255.0f + colour[c];
    else
      out[c] = f.s[c] * 255.0f + colour[c] * (1.0f - f.s[3]);
  }
  out[3] = f.mode == 1 ? 0.0f : through;
  for (int c = 0; c < 4; ++c) colour[c] = std::floor(std::clamp(out[c], 0.0f, 255.0f) + 0.5f);
}

// The sort as the list pass does it: eight kept a walk, the walk again from
// the last one blended while any was passed over.
inline Rgba sort_reference(Rgba below, const std::vector<Fragment>& list) {
  float colour[4] = {float(below.r), float(below.g), float(below.b), float(below.a)};
  float last_depth = 2e30f;
  uint32_t last_order = 0;
  for (;;) {
    std::vector<const Fragment*> kept;
    bool more = false;
    for (const Fragment& f : list) {
      if (!before(last_depth, last_order, f.depth, f.order)) continue;
      if (kept.size() == 8) {
        more = true;
        if (!before(f.depth, f.order, kept.back()->depth, kept.back()->order)) continue;
        kept.pop_back();
      }
      auto at = std::find_if(kept.begin(), kept.end(),
                             [&](const Fragment* k) { return before(f.depth, f.order, k->depth, k->order); });
      kept.insert(at, &f);
    }
    for (const Fragment* k : kept) blend(colour, *k);
    if (!more) break;
    last_depth = kept.back()->depth;
    last_order = kept.back()->order;
  }
  return {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), uint8_t(colour[3])};
}

inline Fragment fragment_of(const Layer& l, uint32_t order) {
  Fragment f{{l.colour.r / 255.0f, l.colour.g / 255.0f, l.colour.b / 255.0f, l.colour.a / 255.0f}, l.mode, l.depth,
             order};
  if (l.weigh)
    for (int c = 0; c < 3; ++c) f.s[c] *= f.s[3];
  return f;
}

inline bool covers(const Layer& l, uint32_t x, uint32_t y) { return x >= l.x0 && x < l.x1 && y >= l.y0 && y < l.y1; }

// Pixels that differ, and the first of them as text.
inline size_t differences(const Picture& a, const Picture& b, std::string& first) {
  size_t n = 0;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x)
      if (!(a.at(x, y) == b.at(x, y))) {
        if (n++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "(%u, %u): ", x, y);
          std::ostringstream o;
          o << text << a.at(x, y) << " want " << b.at(x, y);
          first = o.str();
        }
      }
  return n;
}

}  // namespace vesk::test
