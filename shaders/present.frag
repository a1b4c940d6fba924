// A window pixel is the area mean of the picture texels it covers: a whole
// multiple of the picture shows it pixel for pixel.
#ifdef VULKAN
layout(set = 0, binding = 0) uniform sampler2D u_picture;
// u_rect as below; u_window_h the target's height, above 0 to count its rows
// from the bottom as OpenGL does.
layout(push_constant) uniform Present {
  vec4 u_rect;
  float u_window_h;
};
#else
uniform sampler2D u_picture;
uniform vec4 u_rect;  // x, y of the rectangle; picture texels per window pixel in x, y
#endif
layout(location = 0) out vec4 o_color;

void main() {
  ivec2 size = textureSize(u_picture, 0);
  vec2 step = u_rect.zw;
  vec2 frag = gl_FragCoord.xy;
#ifdef VULKAN
  if (u_window_h > 0.0) frag.y = u_window_h - frag.y;
#endif
  vec2 from = (frag - 0.5 - u_rect.xy) * step;
  vec2 to = from + step;
  ivec2 first = ivec2(floor(from));
  ivec2 last = ivec2(ceil(to)) - 1;
  vec3 sum = vec3(0.0);
  for (int y = first.y; y <= last.y; ++y) {
    float wy = min(to.y, float(y + 1)) - max(from.y, float(y));
    for (int x = first.x; x <= last.x; ++x) {
      float wx = min(to.x, float(x + 1)) - max(from.x, float(x));
      ivec2 at = clamp(ivec2(x, y), ivec2(0), size - 1);
      sum += texelFetch(u_picture, at, 0).rgb * (wx * wy);
    }
  }
  o_color = vec4(sum / (step.x * step.y), 1.0);
}
