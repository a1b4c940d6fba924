// The four corners of the window picture, top left at texture (0, 1).
#ifdef VULKAN
// The same four corners in the same strip order, from the vertex index alone.
layout(location = 0) out vec2 p_texcoords;

void main() {
  vec2 corner = vec2(float(1 - (gl_VertexIndex & 1)), float(gl_VertexIndex >> 1));
  gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
  p_texcoords = vec2(corner.x, 1.0 - corner.y);
}
#else
layout(location = 0) in vec3 i_corner;
layout(location = 1) in vec2 i_texcoords;
uniform mat4 u_projection = mat4(2.0, 0.0, 0.0, 0.0, 0.0, -2.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, -1.0, 1.0, 0.0, 1.0);
out vec2 p_texcoords;

void main() {
  gl_Position = u_projection * vec4(i_corner, 1.0);
  p_texcoords = i_texcoords;
}
#endif
