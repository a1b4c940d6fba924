// The SPIR-V modules of the Vulkan drawing, made from the GLSL sources of
// shaders/ when the library is built (VULKAN defined): whole modules of 32-bit
// words, entry point "main".
#pragma once

#include <cstdint>
#include <span>

namespace vesk::spirv {

extern const std::span<const uint32_t> mesh_vert;           // mesh.vert
extern const std::span<const uint32_t> mesh_geom;           // mesh.geom
extern const std::span<const uint32_t> mesh_frag;           // fragment_lists.glsl + mesh.frag
extern const std::span<const uint32_t> mesh_frag_families;  // the same with FAMILIES 1 (second output fragEye)
extern const std::span<const uint32_t> mesh_frag_collect;   // the same with COLLECT 1, its lists in set 3
extern const std::span<const uint32_t> sort_frag;           // fragment_lists.glsl + sort.frag, lists in set 0

extern const std::span<const uint32_t> picture_vert;        // one triangle over the picture, no vertex data
extern const std::span<const uint32_t> blend_frag;          // blend.frag, block Rate
extern const std::span<const uint32_t> compose_vert;        // four corners from the vertex index, a strip
extern const std::span<const uint32_t> compose_frag;        // compose.frag, block Compose
extern const std::span<const uint32_t> present_frag;        // present.frag, block Present

extern const std::span<const uint32_t> pmx_vert;              // pmx.vert, the first 16 bytes of block Draw
extern const std::span<const uint32_t> pmx_geom;              // pmx.geom
extern const std::span<const uint32_t> pmx_frag;              // pmx.frag, block Draw, images in set 0
extern const std::span<const uint32_t> pmx_frag_native;       // the same with NATIVE 1
extern const std::span<const uint32_t> pmx_frag_list;         // the same with LIST 1, its lists in set 1
extern const std::span<const uint32_t> pmx_frag_native_list;  // NATIVE 1 and LIST 1
extern const std::span<const uint32_t> pmx_sort_frag;         // pmx_sort.frag, lists and below in set 0

}  // namespace vesk::spirv
