// One peeled layer of translucent fragments blended over the colour so far,
// as sort.frag blends a list: every step rounded to a byte. Colours are held
// as 0 to 255 in floats; last is the depth and order of the layer blended
// last, 2 before the first.
uniform sampler2D u_below;
uniform sampler2D u_color;
uniform sampler2D u_last;
uniform sampler2D u_layer;
uniform sampler2D u_info;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_last;

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec4 last = texelFetch(u_last, at, 0);
  precise vec4 colour = last.x == 2.0 ? floor(texelFetch(u_below, at, 0) * 255.0 + 0.5) : texelFetch(u_color, at, 0);
  vec4 info = texelFetch(u_info, at, 0);
  if (info.a > 0.5) {
    vec4 s = texelFetch(u_layer, at, 0);
    precise float through = colour.a * (1.0 - s.a);
    if (info.x == 1.0)
      colour = vec4(s.rgb * colour.rgb, 0.0);
    else if (info.x == 2.0)
      colour = vec4(s.rgb * 255.0 + colour.rgb, through);
    else
      colour = vec4(s.rgb * 255.0 + colour.rgb * (1.0 - s.a), through);
    colour = floor(clamp(colour, 0.0, 255.0) + 0.5);
    last = vec4(info.z, info.y, 0.0, 0.0);
  }
  o_color = colour;
  o_last = last;
}
