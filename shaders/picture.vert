// One triangle that covers the whole picture; no vertex data.
#ifdef VULKAN
#define gl_VertexID gl_VertexIndex
#endif
void main() {
  gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1), 0.0, 1.0);
}
