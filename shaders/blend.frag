// The blender of the two 3D buffers: the list just drawn and a kept picture,
// in the hardware's integer steps (each product loses its fraction).
#ifdef VULKAN
layout(set = 0, binding = 0) uniform sampler2D u_drawn;
layout(set = 0, binding = 1) uniform sampler2D u_kept;
layout(push_constant) uniform Rate { int u_rate; };
#else
uniform sampler2D u_drawn;
uniform sampler2D u_kept;
uniform uint u_rate;
#endif
layout(location = 0) out vec4 o_color;

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  uvec4 drawn = uvec4(round(texelFetch(u_drawn, at, 0) * 255.0));
  uvec4 kept = uvec4(round(texelFetch(u_kept, at, 0) * 255.0));
  // From 128 up the kept picture's rate counts one more, so 255 keeps it whole.
  uint rate = uint(u_rate);
  uint k = rate + (rate >> 7u);
  uvec4 result = ((kept * k) >> 8u) + ((drawn * (256u - k)) >> 8u);
  o_color = vec4(result) / 255.0;
}
