// The GLSL sources, without version lines: each drawing puts its own header
// and the variant's defines in front of them.
#pragma once

namespace vesk::shaders {

extern const char mesh_vert[];
extern const char mesh_geom[];
extern const char mesh_frag[];
extern const char fragment_lists_glsl[];
extern const char picture_vert[];
extern const char blend_frag[];
extern const char compose_vert[];
extern const char compose_frag[];
extern const char present_frag[];

extern const char sort_frag[];
extern const char peel_frag[];
extern const char peel_show_frag[];
// The Neon 250 scenes.
extern const char pmx_vert[];
extern const char pmx_geom[];
extern const char pmx_frag[];
extern const char pmx_sort_frag[];

}  // namespace vesk::shaders
