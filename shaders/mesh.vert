// Vertex stage of the meshes: the display list's 56-byte vertices through one
// of the mesh's two modelviews and its viewport's projection.
#ifdef VULKAN
layout(constant_id = 0) const int GL_CLIP_SPACE = 1;
struct view_t {
  mat4 projection;
  vec2 fog;
  vec2 cue;
  vec3 fog_color;
  vec3 ambient;
};
layout(std430, set = 0, binding = 0) readonly buffer Views { view_t views[]; };
layout(std430, set = 0, binding = 1) readonly buffer Modelviews { mat4 modelviews[]; };
layout(push_constant) uniform Mesh {
  uint view, modelview, modelview2, lightset;
  float depth_scale, alpha_ref, weigh_by_alpha;
  uint pattern, order, blend_mode;
  float sort_scale;
  uint snap;
  float scale, family;
} mesh_c;
#define u_projection views[mesh_c.view].projection
#define u_modelview modelviews[mesh_c.modelview]
#define u_modelview2 modelviews[mesh_c.modelview2]
#define u_depth_scale mesh_c.depth_scale
#define u_snap mesh_c.snap
#define LOC(n) layout(location = n)
// Every card sums as the OpenGL path does: column by column from the first.
vec4 mul(mat4 m, vec4 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w; }
vec3 mul(mat3 m, vec3 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }
#else
uniform mat4 u_projection;
uniform mat4 u_modelview;
uniform mat4 u_modelview2;
uniform float u_depth_scale;
uniform uint u_snap;
#define mul(m, v) ((m) * (v))
#ifdef PEELING
#define LOC(n)
#else
#define LOC(n) layout(location = n)
#endif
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

// Matched by name under PEELING: a Native 2D triangle goes through the
// geometry stage, which reads v_*.
#if !defined(VULKAN) && NATIVE_2D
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
LOC(8) flat out vec2 p_corner0;
LOC(9) flat out vec2 p_corner1;
LOC(10) flat out vec2 p_corner2;

void main() {
  int which = int(i_second_mv * 255.0 + 0.5);
  vec4 position;
  vec3 normal;
  if (which == 1) {
    position = mul(u_modelview2, vec4(i_position, 1.0));
    normal = mul(mat3(u_modelview2), i_normal);
  } else if (which == 0) {
    position = mul(u_modelview, vec4(i_position, 1.0));
    normal = mul(mat3(u_modelview), i_normal);
  } else {
    mat4 m = (which & 1) != 0 ? u_modelview2 : u_modelview;
    bool rotate = (which & 64) == 0;
    position.xyz = rotate ? mul(mat3(m), i_position) : i_position;
    if ((which & 128) == 0) position.xyz += m[3].xyz;
    position.w = 1.0;
    normal = rotate ? mul(mat3(m), i_normal) : i_normal;
  }
  // The depth bias pulls the whole point towards the eye: same pixel, nearer.
  vec4 clip = mul(u_projection, vec4(position.xyz * u_depth_scale, 1.0));
#ifdef VULKAN
  if (GL_CLIP_SPACE == 0) clip.z = (clip.z + clip.w) * 0.5;
#endif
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
  p_corner0 = vec2(0.0);
  p_corner1 = vec2(0.0);
  p_corner2 = vec2(0.0);
}
