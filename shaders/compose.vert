// The four corners of the window picture, top left at texture (0, 1).
layout(location = 0) in vec3 i_corner;
layout(location = 1) in vec2 i_texcoords;
uniform mat4 u_projection = mat4(2.0, 0.0, 0.0, 0.0, 0.0, -2.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, -1.0, 1.0, 0.0, 1.0);
out vec2 p_texcoords;

void main() {
  gl_Position = u_projection * vec4(i_corner, 1.0);
  p_texcoords = i_texcoords;
}
