// The 64-bit name of a mesh program, as program files and key lists store it.
#include "render/drawing.h"

namespace vesk {

// Bits 0 to 7 hold the general choices, 8 to 31 four lights of six bits each (light 2 starts at
// bit 20), and 32 to 37 the rest. Nothing is masked, so a value too wide for its field would spill
// into the next one.
uint64_t MeshVariant::key() const {
  uint64_t k = uint64_t{has_texture} | uint64_t{has_lighting} << 1 | uint64_t{shading_mode} << 2 |
               uint64_t{alpha_mode} << 4 | uint64_t{texture_mode} << 5;
  for (int n = 0; n < 4; ++n) {
    const Light& l = lights[n];
    unsigned at = 8 + 6 * n;
    k |= uint64_t{l.has_light} << at | uint64_t{l.type} << (at + 1) | uint64_t{l.attenuation_type} << (at + 3);
  }
  k |= uint64_t{has_fog} << 32 | uint64_t{has_cue} << 33 | uint64_t{collect} << 34 | uint64_t{has_pattern} << 35 |
       uint64_t{native_2d} << 36 | uint64_t{families} << 37;
  return k;
}

std::optional<MeshVariant> MeshVariant::from_key(uint64_t key) {
  MeshVariant v;
  auto bit = [key](unsigned n) { return ((key >> n) & 1) != 0; };
  v.has_texture = bit(0);
  v.has_lighting = bit(1);
  v.shading_mode = (key >> 2) & 3;
  v.alpha_mode = bit(4);
  v.texture_mode = (key >> 5) & 7;
  if (v.texture_mode > 4) return std::nullopt;
  for (int n = 0; n < 4; ++n) {
    unsigned at = 8 + 6 * n;
    Light& l = v.lights[n];
    l.has_light = bit(at);
    l.type = (key >> (at + 1)) & 3;
    l.attenuation_type = (key >> (at + 3)) & 7;
    if (l.attenuation_type > 4) return std::nullopt;
  }
  v.has_fog = bit(32);
  v.has_cue = bit(33);
  v.collect = bit(34);
  v.has_pattern = bit(35);
  v.native_2d = bit(36);
  v.families = bit(37);
  // Bits 38 and up are not decoded above, so packing again exposes a key that has them. A new
  // field has to be added to both functions, or its keys are refused here.
  if (v.key() != key) return std::nullopt;
  return v;
}

}  // namespace vesk
