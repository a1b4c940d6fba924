#version 330
// Parameters reach a pass as a specialisation constant and as a member of
// the stage's block.
#pragma parameter SPEC_P "from a constant" 0.25 0.0 1.0 0.01
#pragma parameter BLOCK_P "from the block" 0.5 0.0 1.0 0.01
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
uniform float BLOCK_P;
layout(constant_id = 0) const float SPEC_P = 0.0;
void main() { colour = vec4(SPEC_P, BLOCK_P, texture(Texture, uv).b, 1.0); }
#endif
