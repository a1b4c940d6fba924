// The Neon 250's triangles come in screen pixels of 640 x 480 with the chip's
// 1/W: only the perspective divide and the depth are left to do. The depth is
// 1/W over the frame's largest, so larger is nearer and 0 is the cleared far.
layout(location = 0) in vec3 a_position;  // x, y (down), 1/W
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;   // bytes blue, green, red, alpha
layout(location = 3) in vec4 a_offset;  // the same; alpha is the vertex fog

#ifdef VULKAN
// The first 16 bytes of the draw's push block.
layout(push_constant) uniform Draw {
  float most_w;
  float lod_bias;
  int flags;
  float scale;
} draw;
#define u_most_w draw.most_w
#define PMX_LOC(n) layout(location = n)
#else
uniform float u_most_w;
#define PMX_LOC(n)
#endif

PMX_LOC(0) out Pmx {
  noperspective vec4 color;
  noperspective vec4 offset;
  vec2 uv;
  noperspective float inv_w;
} v;

void main() {
  float inv_w = a_position.z;
  float w = 1.0 / max(inv_w, 1e-7);
  float depth = inv_w / u_most_w;
#if defined(DEPTH_FROM_0) || defined(VULKAN)
  float z = depth;
#else
  float z = 2.0 * depth - 1.0;
#endif
  vec2 p = vec2(2.0 * a_position.x / 640.0 - 1.0, 1.0 - 2.0 * a_position.y / 480.0);
  gl_Position = vec4(p * w, z * w, w);
  v.color = a_color.zyxw;
  v.offset = a_offset.zyxw;
  v.uv = a_uv;
  v.inv_w = inv_w;
}
