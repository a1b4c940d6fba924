// The device-free pieces of the mesh pipelines: keys, blends, the capability
// patch over the modules the build made, the cache file's name and the checks
// of its header against what lavapipe itself writes.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "render/vulkan/mesh_pipelines.h"
#include "shaders/spirv.h"
#include "tests/common/temp_folder.h"
#include "vulkan_fixture.h"

namespace vesk::vk {
namespace {

// The key is the variant moved up three bits with the blend index below it: 5 and 2 give 5 * 8 + 2
// = 42. Collecting puts 0 in place of the index, so blend 5 gives 40. The long variant shows that
// the shift is done in 64 bits.
TEST(MeshPipelines, KeysCarryTheBlendIndexExceptForCollect) {
  struct Case {
    uint64_t variant;
    uint8_t blend;
    bool collect;
    uint64_t key;
  } cases[] = {
      {0, 0, false, 0}, {5, 2, false, 42}, {5, 0, false, 40}, {5, 5, true, 40}, {0x123456789, 3, false, 0x91a2b3c4b},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mesh_pipeline_key(c.variant, c.blend, c.collect), c.key) << c.variant << " " << int(c.blend);
}

TEST(MeshPipelines, SpecialisationConstantsByIdentity) {
  // Each field its own value, so that two swapped places show.
  MeshVariant v;
  v.has_texture = true;
  v.shading_mode = 3;
  v.alpha_mode = true;
  v.texture_mode = 4;
  v.lights[0] = {true, 2, 1};
  v.lights[2] = {true, 3, 4};
  v.lights[3] = {false, 1, 2};
  v.has_fog = true;
  v.native_2d = true;
  v.collect = v.families = true;  // not constants: each chooses a module
  // The lights are laid out by field, not by light: slots 6 to 9 say which are on, 10 to 13 hold
  // each light's second value and 14 to 17 its third. Light 3 is off and still hands over its 1
  // and 2. Slot 0 comes from the function's second argument, not from the variant.
  const std::array<uint32_t, 22> want = {0, 1, 0, 3, 1, 4, 1, 0, 1, 0, 2, 0, 3, 1, 1, 0, 4, 2, 1, 0, 0, 1};
  EXPECT_EQ(mesh_specialisation(v, false), want);
  std::array<uint32_t, 22> clip = want;
  clip[0] = 1;
  EXPECT_EQ(mesh_specialisation(v, true), clip);
  // Lighting, cue and pattern were all off in v, so a second variant turns on just these three.
  MeshVariant cued;
  cued.has_lighting = cued.has_cue = cued.has_pattern = true;
  std::array<uint32_t, 22> c = mesh_specialisation(cued, false);
  EXPECT_EQ(c[2], 1u);
  EXPECT_EQ(c[19], 1u);
  EXPECT_EQ(c[20], 1u);
  // The values are unsigned, so the sums can only agree if every other slot is 0.
  EXPECT_EQ(c[2] + c[19] + c[20], std::accumulate(c.begin(), c.end(), 0u));
}

// Factors for source and destination colour, then for source and destination alpha. The source's
// alpha factor is zero in all six rows, so a draw never adds alpha to the target: it clears it or
// scales it by one minus the source's. With 1 in the target, a source alpha of 0.25 leaves 0.75.
TEST(MeshPipelines, BlendTable) {
  using F = VkBlendFactor;
  struct Case {
    F cs, cd, as, ad;
  } cases[6] = {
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
  for (uint8_t i = 0; i < 6; ++i) {
    VkPipelineColorBlendAttachmentState s = mesh_blend(i);
    // Blending stays on even for row 0, which replaces the colour: with it off, the source's alpha
    // would be written in place of 0.
    EXPECT_EQ(s.blendEnable, VK_TRUE);
    EXPECT_EQ(s.srcColorBlendFactor, cases[i].cs) << int(i);
    EXPECT_EQ(s.dstColorBlendFactor, cases[i].cd) << int(i);
    EXPECT_EQ(s.srcAlphaBlendFactor, cases[i].as) << int(i);
    EXPECT_EQ(s.dstAlphaBlendFactor, cases[i].ad) << int(i);
    EXPECT_EQ(s.colorBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(s.alphaBlendOp, VK_BLEND_OP_ADD);
    EXPECT_EQ(s.colorWriteMask, 0xfu);
  }
}

// Where each OpCapability of a module stands, with its operand.
std::vector<std::pair<size_t, uint32_t>> capabilities(std::span<const uint32_t> words) {
  std::vector<std::pair<size_t, uint32_t>> out;
  // Starts after the five header words. The upper half of an instruction's first word is its
  // length in words, that word included, and the lower half its opcode; 17 is OpCapability. A
  // length of 0 would keep the walk in place for ever, so it ends there.
  for (size_t at = 5; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16)
    if ((words[at] & 0xffff) == 17) out.push_back({at, words[at + 1]});
  return out;
}

// A fragment shader that reads the primitive's number has to declare a capability that allows it,
// and SPIR-V accepts Tessellation for this as well as Geometry. Swapping one operand therefore
// keeps the module valid and its length the same.
TEST(MeshPipelines, CollectModuleTakesTessellationInPlaceOfGeometry) {
  std::span<const uint32_t> collect = spirv::mesh_frag_collect;
  ASSERT_EQ(collect[0], 0x07230203u);
  std::vector<uint32_t> patched = geometry_as_tessellation(collect);
  ASSERT_EQ(patched.size(), collect.size());
  auto before = capabilities(collect), after = capabilities(patched);
  // The loop below indexes both lists with one counter, so their lengths have to agree first.
  ASSERT_EQ(before.size(), after.size());
  int changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    // Capability 2 is Geometry and 3 is Tessellation; the others have to come through unchanged.
    EXPECT_EQ(after[i].second, before[i].second == 2 ? 3u : before[i].second);
    changed += before[i].second == 2;
  }
  EXPECT_EQ(changed, 1);  // gl_PrimitiveID's
  size_t differing = 0;
  for (size_t i = 0; i < collect.size(); ++i) differing += patched[i] != collect[i];
  // Counted over the whole module: together with the check above, the one word that changed is the
  // capability's operand.
  EXPECT_EQ(differing, 1u);
  // The plain module needs no Geometry, so the patch leaves it alone.
  std::vector<uint32_t> plain = geometry_as_tessellation(spirv::mesh_frag);
  // With both ends given, std::equal compares the lengths too.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), spirv::mesh_frag.begin(), spirv::mesh_frag.end()));
}

TEST(MeshPipelines, PatchWalksInstructionsNotWords) {
  // 0x00020011 is an OpCapability of two words. The OpConstant's first word, 0x0005002b, gives a
  // length of 5, so the walk steps over the look-alike inside it. In the cut module the operand
  // would lie past the end and must not be read.
  struct Case {
    const char* what;
    std::vector<uint32_t> words, expected;
  } cases[] = {
      {"a Geometry capability", {0x07230203, 0, 0, 1, 0, 0x00020011, 1, 0x00020011, 2},
       {0x07230203, 0, 0, 1, 0, 0x00020011, 1, 0x00020011, 3}},
      // An OpConstant whose value words read like the capability.
      {"operands looking like one", {0x07230203, 0, 0, 1, 0, 0x0005002b, 1, 2, 0x00020011, 2},
       {0x07230203, 0, 0, 1, 0, 0x0005002b, 1, 2, 0x00020011, 2}},
      {"the header's words", {0x07230203, 0x00020011, 2, 1, 0, 0x00020011, 2},
       {0x07230203, 0x00020011, 2, 1, 0, 0x00020011, 3}},
      {"a word count of 0 stops the walk", {0x07230203, 0, 0, 1, 0, 0x00000011, 0x00020011, 2},
       {0x07230203, 0, 0, 1, 0, 0x00000011, 0x00020011, 2}},
      {"cut after the opcode", {0x07230203, 0, 0, 1, 0, 0x00020011}, {0x07230203, 0, 0, 1, 0, 0x00020011}},
      {"shorter than a header", {0x07230203, 0}, {0x07230203, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(geometry_as_tessellation(c.words), c.expected) << c.what;
}

TEST(MeshPipelines, CacheFileNames) {
  // FNV-1a of nothing is the offset basis; of the bytes 03 02 23 07, by hand.
  EXPECT_EQ(modules_hash({}), 0xcbf29ce484222325ull);
  // The word is hashed as its four bytes from the lowest up, hence 03 first in the loop below.
  const uint32_t magic[] = {0x07230203};
  uint64_t h = 0xcbf29ce484222325ull;
  // FNV-1a mixes the byte in before it multiplies; the other order is a different hash.
  for (uint8_t b : {0x03, 0x02, 0x23, 0x07}) h = (h ^ b) * 0x100000001b3ull;
  EXPECT_EQ(modules_hash({magic}), h);
  // Order counts: the vertex module first.
  EXPECT_NE(modules_hash({spirv::mesh_vert, spirv::mesh_frag}), modules_hash({spirv::mesh_frag, spirv::mesh_vert}));
  std::string prefix = pipeline_cache_prefix(0x10005, 0);
  EXPECT_EQ(prefix, "vulkan-00010005-00000000-");
  // Both ids are padded to 8 hexadecimal digits and the hash to 16, so names have a fixed length
  // and one prefix covers every hash for the same card.
  EXPECT_EQ(pipeline_cache_name(prefix, 0xab), "vulkan-00010005-00000000-00000000000000ab.bin");
  EXPECT_EQ(pipeline_cache_name(pipeline_cache_prefix(0x10de, 0x2204), 0xfedcba9876543210ull),
            "vulkan-000010de-00002204-fedcba9876543210.bin");
}

// Stale means that the name starts with this card's prefix, ends in .bin and is not the file in
// use. A name with nothing between prefix and ending still counts, while .bin.new does not, as
// .bin is not its end.
TEST(MeshPipelines, StaleCacheFiles) {
  const std::string prefix = "vulkan-00010005-00000000-";
  const std::string own = prefix + "00000000000000ab.bin";
  struct Case {
    std::string name;
    bool stale;
  } cases[] = {
      {own, false},
      {prefix + "00000000000000cd.bin", true},
      {"vulkan-00010005-00000001-00000000000000cd.bin", false},  // another device
      {prefix + "00000000000000cd.bin.new", false},
      {prefix + "00000000000000cd.txt", false},
      {"mesh-programs.txt", false},
      {prefix + ".bin", true},
  };
  for (const Case& c : cases) EXPECT_EQ(stale_pipeline_cache(c.name, prefix, own), c.stale) << c.name;

  // The same names as files of a folder: the stale ones go, the rest stay.
  test::TempFolder folder;
  // Any bytes will do, since a file is judged by its name.
  for (const Case& c : cases) test::put_file(folder / c.name, {1, 2, 3});
  remove_stale_pipeline_caches(folder.path.string(), prefix, own);
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.stale) << c.name;
  remove_stale_pipeline_caches((folder / "none").c_str(), prefix, own);  // no folder: nothing happens
}

using VulkanPipelineCache = test::VulkanTest;

// lavapipe's own cache data, then the same bytes spoilt one way at a time.
TEST_F(VulkanPipelineCache, HeaderChecksAgainstTheDriversData) {
  Context& c = *context;
  VkPipelineCacheCreateInfo info = record<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  VkPipelineCache cache = VK_NULL_HANDLE;
  ASSERT_EQ(c.vkd.vkCreatePipelineCache(c.device, &info, nullptr, &cache), VK_SUCCESS);
  // Asked twice, as Vulkan has it: with a null pointer the call only reports the size, then it
  // fills a buffer of that size.
  size_t size = 0;
  ASSERT_EQ(c.vkd.vkGetPipelineCacheData(c.device, cache, &size, nullptr), VK_SUCCESS);
  std::vector<uint8_t> data(size);
  ASSERT_EQ(c.vkd.vkGetPipelineCacheData(c.device, cache, &size, data.data()), VK_SUCCESS);
  c.vkd.vkDestroyPipelineCache(c.device, cache, nullptr);
  // The header is four words, for its length, version, vendor and device, and then 16 bytes of the
  // cache's identity: 4 * 4 + 16 = 32. The spoilt copies below rely on these offsets.
  ASSERT_GE(data.size(), 32u);
  // The untouched data has to pass first; only then does a refusal below come from the one change
  // made.
  EXPECT_TRUE(pipeline_cache_fits(data, c.properties));

  // Gives a copy of the data with the four bytes at one offset replaced, so that no case affects
  // the next.
  auto with_word = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> d = data;
    std::memcpy(d.data() + at, &v, 4);
    return d;
  };
  std::vector<uint8_t> other_identity = data;
  // Byte 31 is the last of the identity, so a comparison that stopped early would miss the change.
  other_identity[31] ^= 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"31 bytes", std::vector<uint8_t>(data.begin(), data.begin() + 31)},
      {"a header of 31 bytes", with_word(0, 31)},
      {"header version 2", with_word(4, 2)},
      {"another vendor", with_word(8, c.properties.vendorID + 1)},
      {"another device", with_word(12, c.properties.deviceID + 1)},
      {"another identity", other_identity},
  };
  for (const Case& k : cases) EXPECT_FALSE(pipeline_cache_fits(k.bytes, c.properties)) << k.what;
}

// Every module the drawing makes, taken by the device under validation.
TEST_F(VulkanPipelineCache, ModulesAreTakenByTheDevice) {
  Context& c = *context;
  struct Case {
    const char* what;
    std::span<const uint32_t> words;
  } cases[] = {
      {"mesh vertex", spirv::mesh_vert},        {"mesh geometry", spirv::mesh_geom},
      {"plain fragment", spirv::mesh_frag},     {"FAMILIES fragment", spirv::mesh_frag_families},
      {"COLLECT fragment", spirv::mesh_frag_collect}, {"sort fragment", spirv::sort_frag},
  };
  for (const Case& k : cases) {
    VkShaderModuleCreateInfo info = record<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes, not in words.
    info.codeSize = k.words.size_bytes();
    info.pCode = k.words.data();
    VkShaderModule m = VK_NULL_HANDLE;
    EXPECT_EQ(c.vkd.vkCreateShaderModule(c.device, &info, nullptr, &m), VK_SUCCESS) << k.what;
    // Destroying a null handle is allowed, so a module that could not be made needs no branch here
    // and the remaining ones are still tried.
    c.vkd.vkDestroyShaderModule(c.device, m, nullptr);
  }
}

}  // namespace
}  // namespace vesk::vk
