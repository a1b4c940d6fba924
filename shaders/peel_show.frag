// The peeled layers' colour into the list target; pixels that took no layer
// keep theirs.
uniform sampler2D u_color;
uniform sampler2D u_last;
layout(location = 0) out vec4 o_color;

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  if (texelFetch(u_last, at, 0).x == 2.0) discard;
  o_color = texelFetch(u_color, at, 0) / 255.0;
}
