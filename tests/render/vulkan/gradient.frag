// A gradient the test computes again on the CPU: red steps 8 a column, green
// 4 a row, blue 64 (or the pushed value's low byte), alpha full.
layout(location = 0) out vec4 colour;
#if PUSH
layout(push_constant) uniform Push { uint a, b, c, d, blue; } push;
#endif

void main() {
  uint x = uint(gl_FragCoord.x), y = uint(gl_FragCoord.y);
#if PUSH
  uint blue = push.blue & 255u;
#else
  uint blue = 64u;
#endif
  colour = vec4(float((x * 8u) & 255u), float((y * 4u) & 255u), float(blue), 255.0) / 255.0;
}
