// Native 2D of the Neon 250: a triangle flat to the screen becomes the box of
// whole chip pixels around it; the pixel stage keeps the pixels whose chip
// pixel centre the snapped triangle covers, so an upscaled picture keeps the
// chip's edges.
#ifdef VULKAN
#define PMX_LOC(n) layout(location = n)
#else
#define PMX_LOC(n)
#endif
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

PMX_LOC(0) in Pmx {
  noperspective vec4 color;
  noperspective vec4 offset;
  vec2 uv;
  noperspective float inv_w;
} v[];

PMX_LOC(0) out Pmx {
  noperspective vec4 color;
  noperspective vec4 offset;
  vec2 uv;
  noperspective float inv_w;
} o;

PMX_LOC(4) out Corners {
  flat vec2 c0;
  flat vec2 c1;
  flat vec2 c2;
} k;

const vec2 screen = vec2(640.0, 480.0);

void main() {
  vec2 s[3];
  vec2 c[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = (gl_in[i].gl_Position.xy / gl_in[i].gl_Position.w * 0.5 + 0.5) * screen;
    c[i] = floor(s[i] * 256.0 + 0.5) / 256.0;
  }
  float area = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
  if (area == 0.0) return;
  vec2 lo = floor(min(min(c[0], c[1]), c[2]));
  vec2 hi = ceil(max(max(c[0], c[1]), c[2]));
  vec2 box[4];
  box[0] = lo;
  box[3] = hi;
  if (area > 0.0) {
    box[1] = vec2(hi.x, lo.y);
    box[2] = vec2(lo.x, hi.y);
  } else {
    box[1] = vec2(lo.x, hi.y);
    box[2] = vec2(hi.x, lo.y);
  }
  float z0 = gl_in[0].gl_Position.z / gl_in[0].gl_Position.w;
  float w0 = gl_in[0].gl_Position.w;
  for (int n = 0; n < 4; ++n) {
    vec2 p = box[n];
    float b1 = ((p.x - c[0].x) * (c[2].y - c[0].y) - (p.y - c[0].y) * (c[2].x - c[0].x)) / area;
    float b2 = ((c[1].x - c[0].x) * (p.y - c[0].y) - (c[1].y - c[0].y) * (p.x - c[0].x)) / area;
    float b0 = 1.0 - b1 - b2;
    // Values extrapolated to the box corners from the triangle's plane.
    o.color = b0 * v[0].color + b1 * v[1].color + b2 * v[2].color;
    o.offset = b0 * v[0].offset + b1 * v[1].offset + b2 * v[2].offset;
    o.uv = b0 * v[0].uv + b1 * v[1].uv + b2 * v[2].uv;
    o.inv_w = b0 * v[0].inv_w + b1 * v[1].inv_w + b2 * v[2].inv_w;
    k.c0 = c[0];
    k.c1 = c[1];
    k.c2 = c[2];
    gl_Position = vec4((p / screen * 2.0 - 1.0) * w0, z0 * w0, w0);
    gl_PrimitiveID = gl_PrimitiveIDIn;
    EmitVertex();
  }
  EndPrimitive();
}
