// Corners from the vertex index alone: with CORNERS 3 one triangle over the
// whole viewport (a triangle list), with CORNERS 4 the quad of a strip.
void main() {
#if CORNERS == 3
  vec2 p = vec2(float((gl_VertexIndex & 1) * 4 - 1), float((gl_VertexIndex & 2) * 2 - 1));
#else
  vec2 p = vec2(float((gl_VertexIndex & 1) * 2 - 1), float((gl_VertexIndex & 2) - 1));
#endif
  gl_Position = vec4(p, 0.0, 1.0);
}
