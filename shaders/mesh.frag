// Fragment stage of the meshes: Native 2D coverage, stipple, the logarithmic
// depth, depth-bias families, the texture and colour combiners, the lights,
// alpha test, fog and the colourless depth cue. The variant's constants are
// defines under OpenGL and specialization constants under Vulkan; COLLECT and
// FAMILIES are defines under both.
struct light_t {
  vec3 position;
  vec3 direction;
  vec3 color;
  float ambient;
  vec2 extents;
  vec3 spot;
  vec2 cone;
  float table[16];
};

#ifdef VULKAN
layout(constant_id = 1) const int HAS_TEXTURE = 0;
layout(constant_id = 2) const int HAS_LIGHTING = 0;
layout(constant_id = 3) const int SHADING_MODE = 0;
layout(constant_id = 4) const int ALPHA_MODE = 0;
layout(constant_id = 5) const int TEX_MODE = 0;
layout(constant_id = 6) const int HAS_LIGHT0 = 0;
layout(constant_id = 7) const int HAS_LIGHT1 = 0;
layout(constant_id = 8) const int HAS_LIGHT2 = 0;
layout(constant_id = 9) const int HAS_LIGHT3 = 0;
layout(constant_id = 10) const int LIGHT0_TYPE = 0;
layout(constant_id = 11) const int LIGHT1_TYPE = 0;
layout(constant_id = 12) const int LIGHT2_TYPE = 0;
layout(constant_id = 13) const int LIGHT3_TYPE = 0;
layout(constant_id = 14) const int LIGHT0_ATT_TYPE = 0;
layout(constant_id = 15) const int LIGHT1_ATT_TYPE = 0;
layout(constant_id = 16) const int LIGHT2_ATT_TYPE = 0;
layout(constant_id = 17) const int LIGHT3_ATT_TYPE = 0;
layout(constant_id = 18) const int HAS_FOG = 0;
layout(constant_id = 19) const int HAS_CUE = 0;
layout(constant_id = 20) const int HAS_PATTERN = 0;
layout(constant_id = 21) const int NATIVE_2D = 0;
#ifndef COLLECT
#define COLLECT 0
#endif
#ifndef FAMILIES
#define FAMILIES 0
#endif
struct view_t {
  mat4 projection;
  vec2 fog;
  vec2 cue;
  vec3 fog_color;
  vec3 ambient;
};
layout(std430, set = 0, binding = 0) readonly buffer Views { view_t views[]; };
layout(std430, set = 0, binding = 2) readonly buffer Lightsets { light_t lightsets[]; };
layout(set = 1, binding = 0) uniform texture2D u_texture_image;
layout(set = 2, binding = 0) uniform sampler u_sampler;
layout(set = 3, binding = 4) uniform sampler2D u_eye;
layout(push_constant) uniform Mesh {
  uint view, modelview, modelview2, lightset;
  float depth_scale, alpha_ref, weigh_by_alpha;
  uint pattern, order, blend_mode;
  float sort_scale;
  uint snap;
  float scale, family;
} mesh_c;
#define LIGHT(n) lightsets[mesh_c.lightset * 4u + uint(n)]
#define u_ambient views[mesh_c.view].ambient
#define u_fog views[mesh_c.view].fog
#define u_cue views[mesh_c.view].cue
#define u_fog_color views[mesh_c.view].fog_color
#define u_alpha_ref mesh_c.alpha_ref
#define u_weigh_by_alpha mesh_c.weigh_by_alpha
#define u_pattern mesh_c.pattern
#define u_depth_scale mesh_c.depth_scale
#define u_family mesh_c.family
#define u_scale mesh_c.scale
#define u_order mesh_c.order
#define u_blend_mode mesh_c.blend_mode
#define u_sort_scale mesh_c.sort_scale
#define SAMPLE(uv) texture(sampler2D(u_texture_image, u_sampler), uv)
#define LOC(n) layout(location = n)
#if COLLECT
layout(std430, set = 3, binding = 2) buffer Count { uint u_count; };
layout(set = 3, binding = 3) uniform sampler2D u_solid_depth;
layout(set = 3, binding = 5) uniform sampler2D u_flagged_eye;
#endif
// Every card normalises as the OpenGL path does.
vec3 unit(vec3 v) { return v * inversesqrt(dot(v, v)); }
#else
uniform light_t u_lights[4];
uniform vec3 u_ambient;
uniform sampler2D u_texture;
// The fog's pair, or the colourless cue's when the variant has no fog.
uniform vec2 u_fog;
#define u_cue u_fog
uniform vec3 u_fog_color;
uniform float u_alpha_ref;
uniform float u_weigh_by_alpha;
uniform uint u_pattern;
uniform sampler2D u_eye;
uniform float u_depth_scale;
uniform float u_family;
uniform uint u_order;
uniform uint u_blend_mode;
uniform float u_sort_scale;
uniform float u_scale;
#if COLLECT
// The depth of the solid polygons, and the eyes of the flagged family.
uniform sampler2D u_solid_depth;
uniform sampler2D u_flagged_eye;
#ifdef PEELING
// Depth and order of the layer peeled before, (2, 0) before the first.
uniform sampler2D u_peel_last;
#else
layout(std430, binding = 1) buffer Count { uint u_count; };
#endif
#endif
#define LIGHT(n) u_lights[n]
#define SAMPLE(uv) texture(u_texture, uv)
#define unit(v) normalize(v)
#ifdef PEELING
#define LOC(n)
#else
#define LOC(n) layout(location = n)
#endif
#endif

LOC(0) in vec4 p_position;
LOC(1) in vec3 p_normal;
LOC(2) in vec3 p_diffuse;
LOC(3) in vec4 p_specular;
LOC(4) in vec3 p_color1;
LOC(5) in vec3 p_ambient;
LOC(6) in vec2 p_texcoords;
LOC(7) in float p_alpha;
LOC(8) flat in vec2 p_corner0;
LOC(9) flat in vec2 p_corner1;
LOC(10) flat in vec2 p_corner2;

layout(location = 0) out vec4 o_color;
#if FAMILIES
layout(location = 1) out vec4 o_eye;
#endif
#if COLLECT && defined(PEELING)
// Blend mode, order, depth, 1 where a fragment was taken.
layout(location = 1) out vec4 o_info;
#endif

// Strictly inside, or on a left or low edge.
bool on_inner_side(vec2 p, vec2 a, vec2 b, float sign_of_area) {
  float e = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) * sign_of_area;
  if (e > 0.0) return true;
  if (e < 0.0) return false;
  vec2 d = (b - a) * sign_of_area;
  return d.y < 0.0 || (d.y == 0.0 && d.x > 0.0);
}

bool in_triangle(vec2 p) {
  vec2 c0 = p_corner0, c1 = p_corner1, c2 = p_corner2;
  float area = (c1.x - c0.x) * (c2.y - c0.y) - (c1.y - c0.y) * (c2.x - c0.x);
  if (area == 0.0) return false;
  float s = area > 0.0 ? 1.0 : -1.0;
  return on_inner_side(p, c0, c1, s) && on_inner_side(p, c1, c2, s) && on_inner_side(p, c2, c0, s);
}

void add_light(int n, int type, int att_type, vec3 N, vec3 position, inout vec3 diffuse, inout vec3 specular) {
  if (type == 3) {
    diffuse += LIGHT(n).color;
    return;
  }
  vec3 L;
  float d;
  if (type == 0) {
    d = length(LIGHT(n).direction);
    L = LIGHT(n).direction / d;
  } else {
    vec3 delta = LIGHT(n).position - position;
    d = length(delta);
    L = delta / d;
  }
  vec2 pq = LIGHT(n).extents;
  float att;
  if (att_type == 0)
    att = clamp(pq.x * (d + pq.y), 0.0, 1.0);
  else if (att_type == 1)
    att = clamp(pq.x * (d * d + pq.y), 0.0, 1.0);
  else if (att_type == 2)
    att = clamp(pq.x * (1.0 / d + pq.y), 0.0, 1.0);
  else if (att_type == 3)
    att = clamp(pq.x * (1.0 / (d * d) + pq.y), 0.0, 1.0);
  else
    att = 1.0;
  if (type == 2) {
    // Sixteen points from the cutoff to the cone angle; nothing beyond.
    float where = 15.0 * clamp((dot(L, unit(-LIGHT(n).spot)) - LIGHT(n).cone.x) * LIGHT(n).cone.y, 0.0, 1.0);
    int point = min(int(floor(where)), 14);
    att *= where > 0.0 ? mix(LIGHT(n).table[point], LIGHT(n).table[point + 1], where - float(point)) : 0.0;
  }
  float nl = dot(N, L);
  diffuse += att * (max(nl, 0.0) + LIGHT(n).ambient) * LIGHT(n).color;
  // The reflected ray against the view, not a half vector.
  float rv = dot(reflect(-L, N), -unit(position));
  if (nl > 0.0 && rv > 0.0) specular += att * pow(rv, 255.0 * p_specular.a) * LIGHT(n).color;
}

void main() {
  vec4 position = p_position;
  vec3 normal = p_normal;
  vec3 color0 = p_diffuse;
  vec4 spec_in = p_specular;
  vec3 color1 = p_color1;
  vec3 ambient_in = p_ambient;
  vec2 texcoords = p_texcoords;
  float vertex_alpha = p_alpha;
  if (NATIVE_2D != 0) {
    vec2 at = gl_FragCoord.xy / u_scale;
    vec2 centre = floor(at) + 0.5;
    // Derivatives first: they need the neighbours that a discard may end.
    vec2 dd = (centre - at) * u_scale;
    vec4 m_position = position + dFdx(position) * dd.x + dFdy(position) * dd.y;
    vec3 m_normal = normal + dFdx(normal) * dd.x + dFdy(normal) * dd.y;
    vec3 m_color0 = color0 + dFdx(color0) * dd.x + dFdy(color0) * dd.y;
    vec4 m_spec_in = spec_in + dFdx(spec_in) * dd.x + dFdy(spec_in) * dd.y;
    vec3 m_color1 = color1 + dFdx(color1) * dd.x + dFdy(color1) * dd.y;
    vec3 m_ambient_in = ambient_in + dFdx(ambient_in) * dd.x + dFdy(ambient_in) * dd.y;
    vec2 m_texcoords = texcoords + dFdx(texcoords) * dd.x + dFdy(texcoords) * dd.y;
    float m_alpha = vertex_alpha + dFdx(vertex_alpha) * dd.x + dFdy(vertex_alpha) * dd.y;
    if (!in_triangle(centre)) discard;
    if (!in_triangle(at)) {
      // Outside the triangle: the values of the hardware pixel's centre.
      position = m_position;
      normal = m_normal;
      color0 = m_color0;
      spec_in = m_spec_in;
      color1 = m_color1;
      ambient_in = m_ambient_in;
      texcoords = m_texcoords;
      vertex_alpha = m_alpha;
    }
  }
  if (HAS_PATTERN != 0) {
    ivec2 pp = ivec2(gl_FragCoord.xy) & 3;
    if ((u_pattern & (1u << uint((3 - pp.y) * 4 + pp.x))) == 0u) discard;
  }
  // The depth buffer holds the logarithm of the eye depth.
  float frag_depth = log2(1.0 + 1.0 / gl_FragCoord.w) / 24.0;
  gl_FragDepth = frag_depth;
#if FAMILIES
  {
    float eye = 1.0 / (gl_FragCoord.w * u_depth_scale);
    float other = texelFetch(u_eye, ivec2(gl_FragCoord.xy), 0).x;
    if (other != 0.0 && eye > other * 1.000001) discard;
    o_eye = vec4(eye, u_depth_scale, 0.0, 1.0);
  }
#endif

  vec3 base;
  float alpha;
  if (HAS_TEXTURE != 0) {
    vec4 texel = SAMPLE(texcoords);
    if (ALPHA_MODE != 0) {
      base = mix(color0, texel.rgb, vertex_alpha);
      alpha = texel.a;
    } else if (TEX_MODE == 1) {
      base = mix(color0, texel.rgb, texel.a);
      alpha = vertex_alpha;
    } else if (TEX_MODE == 2) {
      base = texel.rgb * color1;
      alpha = texel.a * vertex_alpha;
    } else if (TEX_MODE == 3) {
      base = color0;
      alpha = texel.a * vertex_alpha;
    } else if (TEX_MODE == 4) {
      base = mix(color0, color1, texel.rgb);
      alpha = texel.a * vertex_alpha;
    } else {
      base = texel.rgb;
      alpha = texel.a * vertex_alpha;
    }
  } else if (ALPHA_MODE != 0) {
    base = mix(color0, color1, vertex_alpha);
    alpha = 1.0;
  } else {
    base = color0;
    alpha = vertex_alpha;
  }

  vec4 color = vec4(base, alpha);
  if (HAS_LIGHTING != 0) {
    vec3 diffuse = vec3(0.0);
    vec3 specular = vec3(0.0);
    vec3 ambient = SHADING_MODE == 1 ? u_ambient * ambient_in : vec3(0.0);
    vec3 emission = SHADING_MODE == 2 ? ambient_in : vec3(0.0);
    vec3 N = unit(normal);
    if (HAS_LIGHT0 != 0) add_light(0, LIGHT0_TYPE, LIGHT0_ATT_TYPE, N, position.xyz, diffuse, specular);
    if (HAS_LIGHT1 != 0) add_light(1, LIGHT1_TYPE, LIGHT1_ATT_TYPE, N, position.xyz, diffuse, specular);
    if (HAS_LIGHT2 != 0) add_light(2, LIGHT2_TYPE, LIGHT2_ATT_TYPE, N, position.xyz, diffuse, specular);
    if (HAS_LIGHT3 != 0) add_light(3, LIGHT3_TYPE, LIGHT3_ATT_TYPE, N, position.xyz, diffuse, specular);
    color = vec4((ambient + diffuse + emission) * base, alpha);
    if (SHADING_MODE != 3) color.rgb += specular * spec_in.rgb * 255.0 / 64.0;
  }

  if (color.a <= u_alpha_ref) discard;

#if COLLECT
  {
    ivec2 px = ivec2(gl_FragCoord.xy);
    float solid = texelFetch(u_solid_depth, px, 0).x;
    // The solid depth buffer has steps of about 6e-8.
    bool behind = frag_depth > solid + 3.0e-8;
    if (u_family != 0.0) {
      vec2 u = texelFetch(u_eye, px, 0).xy;
      vec2 f = texelFetch(u_flagged_eye, px, 0).xy;
      bool by_flagged = f.x != 0.0 && (u.x == 0.0 || f.x <= u.x);
      float eye = 1.0 / (gl_FragCoord.w * u_depth_scale);
      if (by_flagged && u_family < 0.0)
        behind = eye * u_depth_scale > f.x * f.y * 1.000001;
      else if (by_flagged || (u.x != 0.0 && u_family < 0.0))
        behind = eye > (by_flagged ? f.x : u.x) * 1.000001;
    }
    if (frag_depth >= 1.0 || behind) discard;
  }
#endif

  if (HAS_FOG != 0) {
    float f = clamp((-position.z - u_fog.x) * u_fog.y, 0.0, 1.0);
    color.rgb = mix(color.rgb, u_fog_color, f);
  }
  if (HAS_CUE != 0) {
    float c = clamp((-position.z - u_cue.x) * u_cue.y, 0.0, 1.0);
    if (c >= 1.0) discard;
    color.a = 1.0 - c;
  }
  // Before any clamping, so a lit colour above 1 keeps its excess.
  if (u_weigh_by_alpha > 0.5) color.rgb *= color.a;
#if !COLLECT
  o_color = color;
#else
  // Sorted on the depth the bias gives among translucent fragments; the order
  // is unique to the triangle and grows in the order they were sent.
  float sort_depth = log2(1.0 + u_sort_scale / (gl_FragCoord.w * u_depth_scale)) / 24.0;
  uint order = u_order + uint(gl_PrimitiveID);
#ifdef PEELING
  {
    vec2 last = texelFetch(u_peel_last, ivec2(gl_FragCoord.xy), 0).xy;
    float o = float(order);
    // Only what comes after the layer peeled before.
    if (!(last.x > sort_depth || (last.x == sort_depth && last.y < o))) discard;
    gl_FragDepth = sort_depth * 0.5;
    o_color = clamp(color, 0.0, 1.0);
    o_info = vec4(float(u_blend_mode), o, sort_depth, 1.0);
  }
#else
  {
    // A fragment beyond the room is counted and dropped.
    uint n = atomicAdd(u_count, 1u);
    if (n < uint(u_nodes.length())) {
      u_nodes[n].color = clamp(color, 0.0, 1.0);
      u_nodes[n].depth = sort_depth;
      u_nodes[n].next = imageAtomicExchange(u_heads, ivec2(gl_FragCoord.xy), n + 1u);
      u_nodes[n].order = order;
      u_nodes[n].mode = u_blend_mode;
    }
  }
#endif
#endif
}
