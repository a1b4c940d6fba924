/*
 * Turns a mesh variant and a blend index into the plain data a Vulkan pipeline is built from, and
 * decides which pipeline cache files on disk may be used or deleted. The functions share no state
 * and need no device. For the cache, the card's prefix and the hash of the shader modules make the
 * file name, the header check guards the loaded bytes, and the clean-up compares other files
 * against that same prefix and name.
 */
#include "render/vulkan/mesh_pipelines.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vesk::vk {

// The factor 8 leaves three low bits for the blend index: variant 5 with blend 3 gives 43, and
// with collect 40. An index above 7 would run into the next variant's keys.
uint64_t mesh_pipeline_key(uint64_t variant_key, uint8_t blend_index, bool collect) {
  return variant_key * 8 + (collect ? 0 : blend_index);
}

std::array<uint32_t, 22> mesh_specialisation(const MeshVariant& v, bool depth_clip_control) {
  std::array<uint32_t, 22> c{};
  c[0] = depth_clip_control;
  c[1] = v.has_texture;
  c[2] = v.has_lighting;
  c[3] = v.shading_mode;
  c[4] = v.alpha_mode;
  c[5] = v.texture_mode;
  // Lights are grouped by field, not by light, so the type of light 2 is word 12. The order must
  // match the constant ids in the shaders.
  for (int i = 0; i < 4; ++i) {
    c[6 + i] = v.lights[i].has_light;
    c[10 + i] = v.lights[i].type;
    c[14 + i] = v.lights[i].attenuation_type;
  }
  c[18] = v.has_fog;
  c[19] = v.has_cue;
  c[20] = v.has_pattern;
  c[21] = v.native_2d;
  return c;
}

VkPipelineColorBlendAttachmentState mesh_blend(uint8_t blend_index) {
  struct Factors {
    VkBlendFactor colour_source, colour_destination, alpha_source, alpha_destination;
  };
  // Colour and alpha blend apart. The source alpha is never added: the stored alpha becomes either
  // 0 or the old one times one minus the source alpha, so 1.0 under a source of 0.25 becomes 0.75.
  static constexpr Factors table[6] = {
      {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
      {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO,
       VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO,
       VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
      {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO,
       VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
  };
  // An index of 6 or more falls back to row 0, which replaces the colour.
  const Factors& f = table[blend_index < 6 ? blend_index : 0];
  VkPipelineColorBlendAttachmentState s{};
  s.blendEnable = VK_TRUE;
  s.srcColorBlendFactor = f.colour_source;
  s.dstColorBlendFactor = f.colour_destination;
  s.colorBlendOp = VK_BLEND_OP_ADD;
  s.srcAlphaBlendFactor = f.alpha_source;
  s.dstAlphaBlendFactor = f.alpha_destination;
  s.alphaBlendOp = VK_BLEND_OP_ADD;
  s.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  return s;
}

// Only an operand is overwritten, so the length and all later positions stay the same.
std::vector<uint32_t> geometry_as_tessellation(std::span<const uint32_t> words) {
  constexpr uint32_t op_capability_geometry = 0x00020011;  // word count 2, OpCapability
  constexpr uint32_t geometry = 2, tessellation = 3;
  std::vector<uint32_t> out(words.begin(), words.end());
  // The instructions start after the five words of the header.
  for (size_t at = 5; at < out.size();) {
    // The high half of an instruction's first word is its length in words, so 0x00020011 spans 2.
    // Stepping by it keeps operands from being mistaken for opcodes; a length of 0 would never
    // advance, hence the break.
    const uint32_t count = out[at] >> 16;
    if (count == 0) break;
    if (out[at] == op_capability_geometry && at + 1 < out.size() && out[at + 1] == geometry)
      out[at + 1] = tessellation;
    at += count;
  }
  return out;
}

uint64_t modules_hash(std::initializer_list<std::span<const uint32_t>> modules) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::span<const uint32_t> m : modules) {
    for (uint32_t w : m) {
      // The module's bytes as they lie in memory: little-endian words.
      for (int i = 0; i < 4; ++i) {
        // Taking bytes by shifts gives the same hash on any host: 0x07230203 feeds 03, 02, 23, 07.
        h ^= (w >> (8 * i)) & 0xff;
        h *= 0x100000001b3ull;
      }
    }
  }
  return h;
}

std::string pipeline_cache_prefix(uint32_t vendor, uint32_t device) {
  char s[32];
  // Fixed widths make this 25 characters plus the terminator, within the 32 available.
  std::snprintf(s, sizeof s, "vulkan-%08x-%08x-", vendor, device);
  return s;
}

std::string pipeline_cache_name(std::string_view prefix, uint64_t hash) {
  char s[24];
  std::snprintf(s, sizeof s, "%016" PRIx64 ".bin", hash);
  return std::string(prefix) + s;
}

bool pipeline_cache_fits(std::span<const uint8_t> bytes, const VkPhysicalDeviceProperties& card) {
  // 32 bytes are four 32-bit words and the 16-byte identity that follows at offset 16, so the
  // reads below stay in range.
  if (bytes.size() < 32) return false;
  uint32_t header[4];
  std::memcpy(header, bytes.data(), sizeof header);
  if (header[0] < 32 || header[1] != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return false;
  if (header[2] != card.vendorID || header[3] != card.deviceID) return false;
  return std::memcmp(bytes.data() + 16, card.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

bool stale_pipeline_cache(std::string_view file_name, std::string_view prefix, std::string_view own_name) {
  return file_name.starts_with(prefix) && file_name.ends_with(".bin") && file_name != own_name;
}

void remove_stale_pipeline_caches(const std::string& folder, std::string_view prefix, std::string_view own_name) {
  std::error_code e;
  std::filesystem::directory_iterator it(folder, e), end;
  for (; !e && it != end; it.increment(e)) {
    std::string name = it->path().filename().string();
    if (stale_pipeline_cache(name, prefix, own_name)) {
      // A separate error code keeps one failed removal from ending the loop, which stops when e is
      // set.
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace vesk::vk
