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
uniform sampler2D Texture;
void main() { colour = vec4(1.0 - texture(Texture, uv).rgb, 1.0); }
#endif
