// Geometry stage of Native 2D: a triangle flat to the screen becomes the box
// of hardware pixels it touches; the fragment stage keeps the pixels whose
// hardware centre the triangle covers, so an upscaled picture has the
// hardware's edges.
#if defined(PEELING) && !defined(VULKAN)
#define LOC(n)
#else
#define LOC(n) layout(location = n)
#endif

layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

LOC(0) in vec4 v_position[];
LOC(1) in vec3 v_normal[];
LOC(2) in vec3 v_diffuse[];
LOC(3) in vec4 v_specular[];
LOC(4) in vec3 v_color1[];
LOC(5) in vec3 v_ambient[];
LOC(6) in vec2 v_texcoords[];
LOC(7) in float v_alpha[];

LOC(0) out vec4 p_position;
LOC(1) out vec3 p_normal;
LOC(2) out vec3 p_diffuse;
LOC(3) out vec4 p_specular;
LOC(4) out vec3 p_color1;
LOC(5) out vec3 p_ambient;
LOC(6) out vec2 p_texcoords;
LOC(7) out float p_alpha;
LOC(8) flat out vec2 p_corner0;
LOC(9) flat out vec2 p_corner1;
LOC(10) flat out vec2 p_corner2;

const vec2 screen = vec2(640.0, 480.0);

void main() {
  vec2 s[3];
  vec2 c[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = (gl_in[i].gl_Position.xy / gl_in[i].gl_Position.w * 0.5 + 0.5) * screen;
    c[i] = floor(s[i] * 256.0 + 0.5) / 256.0;
  }
  float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[1].y - s[0].y) * (s[2].x - s[0].x);
  if (area == 0.0) return;
  vec2 lo = floor(min(min(c[0], c[1]), c[2]));
  vec2 hi = ceil(max(max(c[0], c[1]), c[2]));
  vec2 box[4];
  box[0] = lo;
  box[3] = hi;
  if (area > 0.0) {
    box[1] = vec2(hi.x, lo.y);
    box[2] = vec2(lo.x, hi.y);
  } else {
    box[1] = vec2(lo.x, hi.y);
    box[2] = vec2(hi.x, lo.y);
  }
  float z0 = gl_in[0].gl_Position.z;
  float w0 = gl_in[0].gl_Position.w;
  for (int k = 0; k < 4; ++k) {
    vec2 p = box[k];
    float w1 = ((p.x - s[0].x) * (s[2].y - s[0].y) - (p.y - s[0].y) * (s[2].x - s[0].x)) / area;
    float w2 = ((s[1].x - s[0].x) * (p.y - s[0].y) - (s[1].y - s[0].y) * (p.x - s[0].x)) / area;
    float w0b = 1.0 - w1 - w2;
    // Values extrapolated to the box corners from the triangle's plane.
    p_position = w0b * v_position[0] + w1 * v_position[1] + w2 * v_position[2];
    p_normal = w0b * v_normal[0] + w1 * v_normal[1] + w2 * v_normal[2];
    p_diffuse = w0b * v_diffuse[0] + w1 * v_diffuse[1] + w2 * v_diffuse[2];
    p_specular = w0b * v_specular[0] + w1 * v_specular[1] + w2 * v_specular[2];
    p_color1 = w0b * v_color1[0] + w1 * v_color1[1] + w2 * v_color1[2];
    p_ambient = w0b * v_ambient[0] + w1 * v_ambient[1] + w2 * v_ambient[2];
    p_texcoords = w0b * v_texcoords[0] + w1 * v_texcoords[1] + w2 * v_texcoords[2];
    p_alpha = w0b * v_alpha[0] + w1 * v_alpha[1] + w2 * v_alpha[2];
    p_corner0 = c[0];
    p_corner1 = c[1];
    p_corner2 = c[2];
    gl_Position = vec4((p / screen * 2.0 - 1.0) * w0, z0, w0);
    gl_PrimitiveID = gl_PrimitiveIDIn;
    EmitVertex();
  }
  EndPrimitive();
}
