// The Neon 250's translucent pixels in the chip's order: each pixel's list
// farthest first (smaller depth) and, at equal depth, in triangle order,
// sixteen nodes a walk, each blended with its own factor codes in the chip's
// 8-bit steps over the picture below.
struct pmx_node_t {
  uint color;
  float depth;
  uint next;
  uint order;
};
#ifdef VULKAN
layout(std430, set = 0, binding = 0) readonly buffer PmxNodes { pmx_node_t u_nodes[]; };
layout(set = 0, binding = 1, r32ui) uniform readonly uimage2D u_heads;
layout(set = 0, binding = 2) uniform sampler2D u_below;
#else
layout(std430, binding = 0) readonly buffer PmxNodes { pmx_node_t u_nodes[]; };
layout(binding = 0, r32ui) uniform readonly uimage2D u_heads;
uniform sampler2D u_below;
#endif
layout(location = 0) out vec4 o_color;

#define KEPT 16

bool before(float da, uint oa, float db, uint ob) { return da < db || (da == db && oa < ob); }

// A factor code's value, 0 to 255: `other` is the colour on the other side.
uint factor(uint code, uint other, uint src_alpha) {
  switch (code) {
    case 0u: return 0u;
    case 1u: return 255u;
    case 2u: return other;
    case 3u: return 255u - other;
    case 4u: return src_alpha;
    case 5u: return 255u - src_alpha;
    case 6u: return 255u;  // the picture holds no alpha: destination alpha is 1
    default: return 0u;
  }
}

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  uint head = imageLoad(u_heads, at).r;
  if (head == 0u) discard;
  uvec3 dst = uvec3(round(texelFetch(u_below, at, 0).rgb * 255.0));
  bool started = false;
  float last_depth = 0.0;
  uint last_order = 0u;
  for (;;) {
    float depths[KEPT];
    uint orders[KEPT];
    uint colors[KEPT];
    int n = 0;
    for (uint i = head; i != 0u; i = u_nodes[i - 1u].next) {
      pmx_node_t node = u_nodes[i - 1u];
      if (started && !before(last_depth, last_order, node.depth, node.order)) continue;
      int slot;
      if (n < KEPT) {
        slot = n++;
      } else if (before(node.depth, node.order, depths[KEPT - 1], orders[KEPT - 1])) {
        slot = KEPT - 1;
      } else {
        continue;
      }
      depths[slot] = node.depth;
      orders[slot] = node.order;
      colors[slot] = node.color;
      for (; slot > 0 && before(depths[slot], orders[slot], depths[slot - 1], orders[slot - 1]); --slot) {
        float td = depths[slot]; depths[slot] = depths[slot - 1]; depths[slot - 1] = td;
        uint to = orders[slot]; orders[slot] = orders[slot - 1]; orders[slot - 1] = to;
        uint tc = colors[slot]; colors[slot] = colors[slot - 1]; colors[slot - 1] = tc;
      }
    }
    for (int j = 0; j < n; ++j) {
      uvec4 src = uvec4(round(unpackUnorm4x8(colors[j]) * 255.0));
      uint s = orders[j] & 7u, d = (orders[j] >> 3) & 7u;
      uvec3 mixed;
      for (int c = 0; c < 3; ++c) {
        uint sum = src[c] * factor(s, dst[c], src.a) + dst[c] * factor(d, src[c], src.a);
        mixed[c] = min((sum + 127u) / 255u, 255u);
      }
      dst = mixed;
    }
    if (n < KEPT) break;
    started = true;
    last_depth = depths[KEPT - 1];
    last_order = orders[KEPT - 1];
  }
  o_color = vec4(vec3(dst) / 255.0, 1.0);
}
