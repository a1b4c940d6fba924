// The pixel pipeline of the Neon 250: vertex colour, texel by the shading
// mode, offset colour, fog. With LIST a translucent pixel goes to its pixel's
// fragment list (16-byte nodes) instead of the picture; pmx_sort.frag blends
// the lists in the chip's order.
#ifdef VULKAN
// The draw's push block: the colour words as the scene holds them (0xAARRGGBB).
layout(push_constant) uniform Draw {
  float most_w;
  float lod_bias;
  int flags;
  float scale;
  float fog_density;
  uint fog_color;
  uint fog_vertex_color;
  uint order;
  uint mode;
} draw;
#define u_lod_bias draw.lod_bias
#define u_flags uint(draw.flags)
#define u_scale draw.scale
#define u_fog_density draw.fog_density
#define u_fog_color unpackUnorm4x8(draw.fog_color).zyx
#define u_fog_vertex_color unpackUnorm4x8(draw.fog_vertex_color).zyx
#define u_order draw.order
#define u_mode draw.mode
#define PMX_LOC(n) layout(location = n)
#define PMX_SET(s, b) layout(set = s, binding = b)
#else
#define PMX_LOC(n)
#define PMX_SET(s, b)
#endif
#ifdef LIST
layout(early_fragment_tests) in;
struct pmx_node_t {
  uint color;  // packUnorm4x8
  float depth;
  uint next;   // index + 1 of the node before it in the list, 0 ends
  uint order;  // triangle rank << 6 | destination code << 3 | source code
};
#ifdef VULKAN
layout(std430, set = 1, binding = 0) buffer PmxNodes { pmx_node_t u_nodes[]; };
layout(set = 1, binding = 1, r32ui) uniform coherent uimage2D u_heads;
layout(std430, set = 1, binding = 2) buffer PmxCount { uint u_count; };
#else
layout(std430, binding = 0) buffer PmxNodes { pmx_node_t u_nodes[]; };
layout(std430, binding = 1) buffer PmxCount { uint u_count; };
layout(binding = 0, r32ui) uniform coherent uimage2D u_heads;
uniform uint u_order;
uniform uint u_mode;
#endif
#endif

#ifndef VULKAN
uniform float u_lod_bias;
uniform uint u_flags;  // 0 textured, 1 use alpha, 2 ignore texture alpha, 3 offset, 4-5 shading, 6-7 fog
uniform float u_fog_density;
uniform vec3 u_fog_color;
uniform vec3 u_fog_vertex_color;
#endif
PMX_SET(0, 0) uniform sampler2D u_texture;
PMX_SET(0, 1) uniform sampler2D u_fog;  // 128 x 1: fog at each step's start (red) and end (green)

PMX_LOC(0) in Pmx {
  noperspective vec4 color;
  noperspective vec4 offset;
  vec2 uv;
  noperspective float inv_w;
} f;

#ifdef NATIVE
#ifndef VULKAN
uniform float u_scale;
#endif
PMX_LOC(4) in Corners {
  flat vec2 c0;
  flat vec2 c1;
  flat vec2 c2;
} k;

// Strictly inside, or on a left or low edge.
bool on_inner_side(vec2 p, vec2 a, vec2 b, float sign_of_area) {
  float e = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) * sign_of_area;
  if (e > 0.0) return true;
  if (e < 0.0) return false;
  vec2 d = (b - a) * sign_of_area;
  return d.y < 0.0 || (d.y == 0.0 && d.x > 0.0);
}

bool in_triangle(vec2 p) {
  float area = (k.c1.x - k.c0.x) * (k.c2.y - k.c0.y) - (k.c1.y - k.c0.y) * (k.c2.x - k.c0.x);
  if (area == 0.0) return false;
  float s = area > 0.0 ? 1.0 : -1.0;
  return on_inner_side(p, k.c0, k.c1, s) && on_inner_side(p, k.c1, k.c2, s) && on_inner_side(p, k.c2, k.c0, s);
}
#endif

layout(location = 0) out vec4 o_color;

// The chip's table fog of a 1/W: eight octaves of sixteen steps.
float table_fog(float inv_w) {
  float z = clamp(inv_w * u_fog_density, 1.0, 255.9999);
  int octave = findMSB(int(z));
  float step = z * 16.0 / float(1 << octave) - 16.0;
  int entry = min(octave * 16 + int(floor(step)), 127);
  vec2 ends = texelFetch(u_fog, ivec2(entry, 0), 0).rg;
  return mix(ends.r, ends.g, fract(step));
}

void main() {
  vec4 color = f.color;
  vec4 offset = f.offset;
  vec2 uv = f.uv;
  float inv_w = f.inv_w;
  // Derivatives first: they need the neighbours that a discard may end.
  vec2 uv_dx = dFdx(uv), uv_dy = dFdy(uv);
#ifdef NATIVE
  vec2 at = gl_FragCoord.xy / u_scale;
  vec2 centre = floor(at) + 0.5;
  vec2 dd = (centre - at) * u_scale;
  vec4 m_color = color + dFdx(color) * dd.x + dFdy(color) * dd.y;
  vec4 m_offset = offset + dFdx(offset) * dd.x + dFdy(offset) * dd.y;
  vec2 m_uv = uv + uv_dx * dd.x + uv_dy * dd.y;
  float m_inv_w = inv_w + dFdx(inv_w) * dd.x + dFdy(inv_w) * dd.y;
  if (!in_triangle(centre)) discard;
  if (!in_triangle(at)) {
    // Outside the triangle: the values of the chip pixel's centre.
    color = m_color;
    offset = m_offset;
    uv = m_uv;
    inv_w = m_inv_w;
  }
#endif
  uint flags = u_flags;
  if ((flags & 2u) == 0u) color.a = 1.0;
  if ((flags & 1u) != 0u) {
    float bias = exp2(u_lod_bias);
    vec4 t = textureGrad(u_texture, uv, uv_dx * bias, uv_dy * bias);
    if ((flags & 4u) != 0u) t.a = 1.0;
    uint shading = (flags >> 4) & 3u;
    if (shading == 0u)
      color = t;
    else if (shading == 1u)
      color = vec4(t.rgb * color.rgb, t.a);
    else if (shading == 2u)
      color = vec4(mix(color.rgb, t.rgb, t.a), color.a);
    else
      color = color * t;
  }
  if ((flags & 8u) != 0u) color.rgb = min(color.rgb + offset.rgb, vec3(1.0));
  uint fog = (flags >> 6) & 3u;
  if (fog == 0u)
    color.rgb = mix(color.rgb, u_fog_color, table_fog(inv_w));
  else if (fog == 1u)
    color.rgb = mix(color.rgb, u_fog_vertex_color, offset.a);
  else if (fog == 3u)
    color = vec4(u_fog_color, table_fog(inv_w));
#ifdef LIST
  uint word = packUnorm4x8(color);
  vec4 c = unpackUnorm4x8(word);
  uint s = u_mode & 7u, d = (u_mode >> 3) & 7u;
  // A fragment that can change nothing below it takes no node.
  bool idle = true;
  for (int i = 0; i < 3; ++i) {
    bool adds_nothing = s == 0u || s == 7u || (s == 4u && c.a == 0.0) || (s == 5u && c.a == 1.0) || c[i] == 0.0;
    bool keeps_below = d == 1u || d == 6u || (d == 4u && c.a == 1.0) || (d == 5u && c.a == 0.0) ||
                       (d == 2u && c[i] == 1.0) || (d == 3u && c[i] == 0.0);
    idle = idle && adds_nothing && keeps_below;
  }
  if (idle) discard;
  uint n = atomicAdd(u_count, 1u);
  if (n < uint(u_nodes.length())) {
    uint before = imageAtomicExchange(u_heads, ivec2(gl_FragCoord.xy), n + 1u);
    u_nodes[n] = pmx_node_t(word, gl_FragCoord.z, before, ((u_order + uint(gl_PrimitiveID)) << 6) | u_mode);
  }
  o_color = c;
#else
  o_color = color;
#endif
}
