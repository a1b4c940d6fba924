// Per-pixel lists of translucent fragments: the nodes in one storage buffer,
// and per pixel the index + 1 of the last node added (0 an empty list). A
// node's next is the index + 1 of the node added before it for that pixel.
// Cards without storage buffers peel layers instead (PEELING) and keep none.
#ifndef PEELING
struct node_t {
  vec4 color;  // 0 to 1
  float depth;
  uint next;
  uint order;
  uint mode;
};
#ifdef VULKAN
#ifndef LISTS_SET
#define LISTS_SET 3
#endif
layout(std430, set = LISTS_SET, binding = 0) buffer Nodes { node_t u_nodes[]; };
layout(set = LISTS_SET, binding = 1, r32ui) uniform coherent uimage2D u_heads;
#else
layout(std430, binding = 0) buffer Nodes { node_t u_nodes[]; };
layout(binding = 0, r32ui) uniform coherent uimage2D u_heads;
#endif
#endif
