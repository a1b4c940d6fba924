// The shown 3D picture mixed with another source, the clear colour where the
// 3D holds nothing, and the two 2D layers below and above it.
#ifdef VULKAN
layout(location = 0) in vec2 p_texcoords;
#else
in vec2 p_texcoords;
#endif
layout(location = 0) out vec4 o_color;

#ifdef VULKAN
layout(set = 0, binding = 0) uniform sampler2D u_front;
layout(set = 0, binding = 1) uniform sampler2D u_back;
layout(set = 0, binding = 2) uniform sampler2D u_layer1;
layout(set = 0, binding = 3) uniform sampler2D u_layer2;
layout(push_constant) uniform Compose {
  float u_factor;
  float u_mult_f;
  float u_mult_b;
  float u_mult_1;
  float u_mult_2;
  float u_keyed_1;
  float u_keyed_2;
  float u_keyed_3d;
  float u_above_1;
  float u_above_2;
  int u_invert_f;
  int u_invert_b;
  vec4 u_clear;
};
#else
uniform sampler2D u_front;
uniform sampler2D u_back;
uniform sampler2D u_layer1;
uniform sampler2D u_layer2;
uniform float u_factor;
uniform float u_mult_f;
uniform float u_mult_b;
uniform float u_mult_1;
uniform float u_mult_2;
uniform float u_keyed_1;
uniform float u_keyed_2;
uniform float u_keyed_3d;
uniform float u_above_1;
uniform float u_above_2;
uniform int u_invert_f;
uniform int u_invert_b;
uniform vec4 u_clear;
#endif

float cover(vec4 texel, float keyed) {
  return keyed > 0.5 ? (texel.a >= 0.1 ? 1.0 : 0.0) : 1.0;
}

void main() {
  vec2 st = p_texcoords;
  vec2 flipped = vec2(st.s, 1.0 - st.t);
  vec4 front = texture(u_front, u_invert_f != 0 ? flipped : st) * u_mult_f;
  vec4 back = texture(u_back, u_invert_b != 0 ? flipped : st) * u_mult_b;
  // An upside-down source lets nothing through.
  if (u_invert_f != 0) front.a = 0.0;
  if (u_invert_b != 0) back.a = 0.0;
  vec4 l1 = texture(u_layer1, flipped);
  vec4 l2 = texture(u_layer2, flipped);
  float on1 = u_mult_1 > 0.0 ? 1.0 : 0.0;
  float on2 = u_mult_2 > 0.0 ? 1.0 : 0.0;
  float c1 = cover(l1, u_keyed_1) * on1;
  float c2 = cover(l2, u_keyed_2) * on2;

  vec4 color = mix(front, back, u_factor);
  color.rgb += color.a * u_clear.rgb;
  color.a *= 1.0 - u_clear.a;
  float cover_3d = (u_keyed_3d > 0.5 && color.a >= 0.999) ? 0.0 : 1.0;
  vec3 below = color.rgb;
  below = mix(below, l2.rgb * u_mult_2, c2 * (1.0 - u_above_2));
  below = mix(below, l1.rgb * u_mult_1, c1 * (1.0 - u_above_1));
  color.rgb = mix(below, color.rgb, cover_3d);
  color.rgb = mix(color.rgb, l2.rgb * u_mult_2, c2 * u_above_2);
  color.rgb = mix(color.rgb, l1.rgb * u_mult_1, c1 * u_above_1);
  o_color = color;
}
