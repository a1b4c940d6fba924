// Each pixel's list of translucent fragments blended over the colour below,
// farthest first and, at equal depth, in the order they were sent, with the
// arithmetic of an 8-bit blender: every step rounded to a byte. The list is
// walked again for each next KEPT fragments, so a list of any length sorts
// in a fixed array.
#ifdef VULKAN
layout(set = LISTS_SET, binding = 2) uniform sampler2D u_below;
#else
uniform sampler2D u_below;
#endif
layout(location = 0) out vec4 o_color;

#define KEPT 8

// Fragment a is blended before fragment b.
bool before(float depth_a, uint order_a, float depth_b, uint order_b) {
  return depth_a > depth_b || (depth_a == depth_b && order_a < order_b);
}

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  uint head = imageLoad(u_heads, at).x;
  if (head == 0u) discard;
  precise vec4 colour = floor(texelFetch(u_below, at, 0) * 255.0 + 0.5);

  float kept_depth[KEPT];
  uint kept_order[KEPT];
  uint kept_node[KEPT];
  float last_depth = 2.0;
  uint last_order = 0u;
  for (;;) {
    int n = 0;
    bool more = false;
    for (uint i = head; i != 0u; i = u_nodes[i - 1u].next) {
      float d = u_nodes[i - 1u].depth;
      uint o = u_nodes[i - 1u].order;
      if (!before(last_depth, last_order, d, o)) continue;
      if (n == KEPT) {
        more = true;
        if (!before(d, o, kept_depth[KEPT - 1], kept_order[KEPT - 1])) continue;
        n = KEPT - 1;
      }
      int j = n;
      while (j > 0 && before(d, o, kept_depth[j - 1], kept_order[j - 1])) {
        kept_depth[j] = kept_depth[j - 1];
        kept_order[j] = kept_order[j - 1];
        kept_node[j] = kept_node[j - 1];
        --j;
      }
      kept_depth[j] = d;
      kept_order[j] = o;
      kept_node[j] = i - 1u;
      ++n;
    }
    for (int k = 0; k < n; ++k) {
      vec4 s = u_nodes[kept_node[k]].color;
      uint mode = u_nodes[kept_node[k]].mode;
      precise float through = colour.a * (1.0 - s.a);
      if (mode == 1u)
        colour = vec4(s.rgb * colour.rgb, 0.0);
      else if (mode == 2u)
        colour = vec4(s.rgb * 255.0 + colour.rgb, through);
      else
        colour = vec4(s.rgb * 255.0 + colour.rgb * (1.0 - s.a), through);
      colour = floor(clamp(colour, 0.0, 255.0) + 0.5);
    }
    if (!more) break;
    last_depth = kept_depth[n - 1];
    last_order = kept_order[n - 1];
  }
  o_color = colour / 255.0;
}
