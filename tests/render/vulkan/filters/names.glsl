#version 330
#ifdef VERTEX
in vec2 VertexCoord;
in vec2 TexCoord;
out vec2 uv;
uniform mat4 MVPMatrix;
void main() {
  gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0);
  uv = TexCoord;
}
#endif
#ifdef FRAGMENT
in vec2 uv;
out vec4 colour;
// In the first pass all three names read its input.
uniform sampler2D Source;
uniform sampler2D Pass0Texture;
uniform sampler2D OrigTexture;
void main() {
  vec4 a = texture(Source, uv), b = texture(Pass0Texture, uv), c = texture(OrigTexture, uv);
  colour = a.rgb == b.rgb && b.rgb == c.rgb ? a : vec4(1.0, 0.0, 1.0, 1.0);
}
#endif
