// The pieces of the Vulkan drawing's mesh pipelines that need no device: the
// pipeline key, the blend of each blend index, the capability patch for cards
// with tessellation but no geometry shaders, and the name and checks of the
// pipeline cache file kept between runs.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/drawing.h"

namespace vesk::vk {

// A mesh pipeline's key: the variant key times 8 plus the blend index; the
// fragments of a COLLECT variant are not blended, so its blend index is 0.
uint64_t mesh_pipeline_key(uint64_t variant_key, uint8_t blend_index, bool collect);

// The 22 specialisation constants of the mesh modules, constant id i at word
// i: 0 GL_CLIP_SPACE (1 when the device maps depth as OpenGL does, else the
// vertex stage maps it), 1 to 21 the variant's fields.
std::array<uint32_t, 22> mesh_specialisation(const MeshVariant& variant, bool depth_clip_control);

// Colour attachment 0 of a mesh of that blend index (0 to 5): blending on,
// add, all four channels written.
VkPipelineColorBlendAttachmentState mesh_blend(uint8_t blend_index);

// A copy of a module in which every OpCapability Geometry reads Tessellation:
// gl_PrimitiveID in a fragment stage is allowed by either.
std::vector<uint32_t> geometry_as_tessellation(std::span<const uint32_t> words);

// 64-bit FNV-1a over the bytes of the modules, in order.
uint64_t modules_hash(std::initializer_list<std::span<const uint32_t>> modules);

// "vulkan-<vendor>-<device>-", the prefix of every cache file of a card, and
// the whole file name with the modules' hash.
std::string pipeline_cache_prefix(uint32_t vendor, uint32_t device);
std::string pipeline_cache_name(std::string_view prefix, uint64_t hash);

// Whether a cache file's header fits the card: at least 32 bytes, a header of
// at least 32 bytes of version one, the card's vendor, device and identity.
bool pipeline_cache_fits(std::span<const uint8_t> bytes, const VkPhysicalDeviceProperties& card);

// Whether a file of the cache folder is a cache of the same card for other
// modules: the prefix, ".bin" at the end, and not the current file's name.
bool stale_pipeline_cache(std::string_view file_name, std::string_view prefix, std::string_view own_name);
// Removes the stale caches of a folder once the current one is written;
// errors of listing or removing are ignored.
void remove_stale_pipeline_caches(const std::string& folder, std::string_view prefix, std::string_view own_name);

}  // namespace vesk::vk
