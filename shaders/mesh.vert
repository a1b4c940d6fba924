// Vertex stage of the meshes: the display list's 56-byte vertices through one
// of the mesh's two modelviews and its viewport's projection.
#ifdef PEELING
#define LOC(n)
#else
#define LOC(n) layout(location = n)
#endif

layout(location = 0) in vec3 i_position;
layout(location = 1) in vec3 i_normal;
layout(location = 2) in vec3 i_diffuse;
layout(location = 3) in vec3 i_ambient;
layout(location = 4) in vec4 i_specular;
layout(location = 5) in vec3 i_color1;
layout(location = 6) in vec2 i_texcoords;
layout(location = 7) in float i_alpha;
layout(location = 8) in float i_second_mv;

uniform mat4 u_projection;
uniform mat4 u_modelview;
uniform mat4 u_modelview2;
uniform float u_depth_scale;
uniform uint u_snap;

// A Native 2D triangle goes through the geometry stage, which reads v_*.
#if NATIVE_2D
#define OUT(name) v_##name
#else
#define OUT(name) p_##name
#endif

LOC(0) out vec4 OUT(position);
LOC(1) out vec3 OUT(normal);
LOC(2) out vec3 OUT(diffuse);
LOC(3) out vec4 OUT(specular);
LOC(4) out vec3 OUT(color1);
LOC(5) out vec3 OUT(ambient);
LOC(6) out vec2 OUT(texcoords);
LOC(7) out float OUT(alpha);

void main() {
  int which = int(i_second_mv * 255.0 + 0.5);
  vec4 position;
  vec3 normal;
  if (which == 1) {
    position = u_modelview2 * vec4(i_position, 1.0);
    normal = mat3(u_modelview2) * i_normal;
  } else if (which == 0) {
    position = u_modelview * vec4(i_position, 1.0);
    normal = mat3(u_modelview) * i_normal;
  } else {
    mat4 m = (which & 1) != 0 ? u_modelview2 : u_modelview;
    bool rotate = (which & 64) == 0;
    position.xyz = rotate ? mat3(m) * i_position : i_position;
    if ((which & 128) == 0) position.xyz += m[3].xyz;
    position.w = 1.0;
    normal = rotate ? mat3(m) * i_normal : i_normal;
  }
  // The depth bias pulls the whole point towards the eye: same pixel, nearer.
  vec4 clip = u_projection * vec4(position.xyz * u_depth_scale, 1.0);
  if (u_snap != 0u) {
    // Corners on the hardware's pixel corners, as its rasterizer puts them
    // (to 1/256 of a pixel first).
    const vec2 screen = vec2(640.0, 480.0);
    vec2 at = floor((clip.xy / clip.w * 0.5 + 0.5) * screen * 256.0 + 0.5) / 256.0;
    clip.xy = (ceil(at - 0.5) / screen * 2.0 - 1.0) * clip.w;
  }
  gl_Position = clip;
  OUT(position) = position;
  OUT(normal) = normal;
  OUT(diffuse) = i_diffuse;
  OUT(specular) = i_specular;
  OUT(color1) = i_color1;
  OUT(ambient) = i_ambient;
  OUT(texcoords) = i_texcoords;
  OUT(alpha) = i_alpha;
}
