// A display list's records turned into what the mesh programs take, the same
// for the OpenGL and the Vulkan drawing.
#include "render/hikaru_values.h"

#include <cmath>
#include <cstring>

#include "render/warnings.h"

namespace vesk {

namespace {

float f32_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

ViewBox view_box(const HikaruViewport& vp, uint32_t scale) {
  int32_t s = int32_t(scale);
  ViewBox box;
  box.x = s * int32_t(std::trunc(vp.clip[0]));
  // The clip box counts y downwards and the result upwards, so the bottom edge comes from clip[3]:
  // a box from 100 to 300 at scale 1 gives y = 180 and height 200.
  box.y = s * (480 - int32_t(std::trunc(vp.clip[3])));
  box.width = s * int32_t(std::trunc(vp.clip[1] - vp.clip[0]));
  box.height = s * int32_t(std::trunc(vp.clip[3] - vp.clip[2]));
  float far_v = f32_of(vp.f2);
  // clip[5] enters squared, so its sign drops out and the result is true when clip[4] and f2 have
  // opposite signs. Mirroring both axes leaves the winding as it was.
  box.mirrored = (vp.clip[5] / far_v) * (vp.clip[5] / vp.clip[4]) < 0;
  return box;
}

void check_viewport(const HikaruViewport& vp) {
  if (!std::isfinite(vp.clip[4]) || !std::isfinite(vp.clip[5]) || !(vp.clip[5] >= 0))
    warn_once("non-positive viewport clipping planes: %s", viewport_text(vp));
  if (vp.clip[0] >= vp.clip[1] || vp.clip[2] >= vp.clip[3] || vp.clip[5] >= std::fabs(vp.clip[4]))
    warn_once("inverted viewport clipping planes: %s", viewport_text(vp));
}

void view_ambient(const HikaruViewport& vp, const ListOptions& options, float ambient[3]) {
  if (options.switch_a) {
    ambient[0] = ambient[1] = ambient[2] = 0;
    return;
  }
  ambient[0] = vp.ambient_r / 255.0f;
  // Green is the low half of the word and blue the high half.
  ambient[1] = (vp.ambient_gb & 0xFFFF) / 255.0f;
  ambient[2] = (vp.ambient_gb >> 16) / 255.0f;
}

ViewValues view_values(const HikaruViewport& vp, const ListOptions& options) {
  ViewValues v = {};
  // The frustum of (l, r, b, t, n, f) with the far plane at 100000.
  float n = vp.clip[5];
  // Brings distances on the 640 x 480 screen to the near plane. With offset_x 320, n = 1 and
  // clip[4] = 500, l and r are -0.64 and 0.64 and m[0] is 1.5625, which is 2 * 500 / 640: n
  // cancels out.
  float kx = n / vp.clip[4], ky = n / f32_of(vp.f2);
  float l = (0 - vp.offset_x) * kx, r = (640 - vp.offset_x) * kx;
  float b = (vp.offset_y - 480) * ky, t = vp.offset_y * ky;
  float f = 100000.0f;
  float* m = v.projection;
  m[0] = 2 * n / (r - l);
  m[5] = 2 * n / (t - b);
  m[8] = (r + l) / (r - l);
  m[9] = (t + b) / (t - b);
  m[10] = -(f + n) / (f - n);
  m[11] = -1;
  m[14] = -(n * 200000.0f) / (100000.0f - n);
  v.cue[0] = n / vp.dq_q;
  v.cue[1] = vp.dq_p;
  // Otherwise fog stays 0, which also keeps the divisions by zero out of it.
  if (vp.dq_p > 0 && vp.dq_q > 0) {
    v.fog[0] = n / vp.dq_q - 1 / vp.dq_p;
    v.fog[1] = vp.dq_p;
  }
  for (int i = 0; i < 3; ++i) v.fog_color[i] = vp.dq_mask[i] / 255.0f;
  view_ambient(vp, options, v.ambient);
  return v;
}

LightValues light_values(const DisplayList& list, uint32_t lightset, uint32_t n, const ListOptions& options) {
  LightValues out = {};
  const HikaruLightset& set = list.lightsets.data[lightset];
  // Bit n + 1 switches light n off, the same bits draw_mesh reads as off.
  if (set.mask & (2u << n)) return out;
  const HikaruLight& light = set.lights[n];
  out.on = true;
  std::copy_n(light.position, 3, out.position);
  std::copy_n(light.direction, 3, out.direction);
  if (!options.switch_d)
    for (int i = 0; i < 3; ++i) out.color[i] = light.diffuse[i] / 255.0f;
  // Four bits in sixteenths, so the largest value, 15, is 0.9375.
  out.ambient = float((light.flags >> 7) & 15) / 16.0f;
  std::copy_n(light.attenuation, 2, out.extents);
  std::copy_n(light.spot, 3, out.spot);
  std::copy_n(light.cone, 2, out.cone);
  // Each light set has four tables of 16 points, 1024 the whole light.
  const uint16_t* points = list.spot_tables ? list.spot_tables + 64 * lightset + 16 * n : nullptr;
  for (int i = 0; i < 16; ++i) out.table[i] = points ? points[i] / 1024.0f : 0.0f;
  return out;
}

LightSetValues light_set_values(const DisplayList& list, uint32_t lightset, const ListOptions& options) {
  LightSetValues out;
  for (uint32_t n = 0; n < 4; ++n) out.lights[n] = light_values(list, lightset, n, options);
  return out;
}

// A second index outside the list is no error: the first modelview, or the identity, stands in for
// it. The identity is static because the pair holds pointers that outlive the call; the other
// pointers belong to the list.
ModelviewPair modelview_pair(const DisplayList& list, uint32_t m, uint32_t s) {
  static const HikaruModelview identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const HikaruModelview* second = s < list.modelviews.count ? &list.modelviews.data[s] : nullptr;
  if (m == DisplayList::none) {
    warn_once("attempting to draw with no modelview!");
    return {&identity, second ? second : &identity};
  }
  if (m >= list.modelviews.count) {
    warn_once("a modelview outside its list: %u", m);
    return {&identity, second ? second : &identity};
  }
  const HikaruModelview* first = &list.modelviews.data[m];
  return {first, second ? second : first};
}

// The depth scale takes just bits 0 to 9, while the sort scale takes the whole value, the family
// bit included. A bias of 0x405 counts as 5 for the first and 1029 for the second, and gives
// family -1 when families are on.
DepthValues depth_values(uint32_t bias, bool bias_on, bool families_on) {
  if (!bias_on) bias = 0;
  DepthValues d;
  d.depth_scale = bias_on ? 1.0f - float(bias & 1023) * f32_of(0x38B33333) : 1.0f;
  d.sort_scale = 1.0f - float(bias) * (1.0f / 65536.0f);
  d.family = !families_on ? 0.0f : (bias & 0x400) ? -1.0f : 1.0f;
  return d;
}

}  // namespace vesk
