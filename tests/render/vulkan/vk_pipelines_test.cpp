// The Vulkan drawing's mesh pipelines, the list file of their keys and the
// pipeline cache file on lavapipe, whose cache never reports a hit: every
// pipeline counts as compiled.
#include <cinttypes>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/services.h"
#include "render/vulkan/mesh_pipelines.h"
#include "shaders/spirv.h"
#include "vk_drawing_fixture.h"

namespace vesk::test {
namespace {

using VkPipelines = VulkanTest;

std::string text_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

MeshVariant textured() {
  MeshVariant v;
  v.has_texture = true;
  v.texture_mode = 1;
  return v;
}

std::string key_line(uint64_t key) {
  char s[24];
  std::snprintf(s, sizeof s, "%016" PRIx64 "\n", key);
  return s;
}

TEST_F(VkPipelines, CacheFile) {
  const VkPhysicalDeviceProperties& card = context->properties;
  std::string name = vk::pipeline_cache_name(
      vk::pipeline_cache_prefix(card.vendorID, card.deviceID),
      vk::modules_hash({spirv::mesh_vert, spirv::mesh_frag, spirv::mesh_geom, spirv::mesh_frag_families}));
  EXPECT_TRUE(std::regex_match(name, std::regex("vulkan-00010005-00000000-[0-9a-f]{16}\\.bin"))) << name;
  std::vector<uint8_t> written_before;
  {
    TempFolder f;
    {
      VkDrawing d(*context);
      d.set_cache_folder(f.path.string());
      EXPECT_EQ(d.cache_path(), f.file(name));
      d.mesh_pipeline(textured(), 0);
    }
    auto bytes = read_file(f.file(name).c_str());
    ASSERT_TRUE(bytes.has_value());
    written_before = *bytes;
  }
  // What a cache file holds before the drawing: none, or a file it must pass
  // over without a word; each is rewritten whole.
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> file;  // none: no file
  };
  auto header = [&](uint32_t field, uint32_t value) {
    return [&, field, value] {
      std::vector<uint8_t> b(32);
      uint32_t h[4] = {32, 1, card.vendorID, card.deviceID};
      std::memcpy(b.data(), h, 16);
      std::memcpy(b.data() + 16, card.pipelineCacheUUID, 16);
      if (field < 4) std::memcpy(b.data() + 4 * field, &value, 4);
      else b[16] ^= 1;
      return b;
    };
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"31 bytes", [] { return std::vector<uint8_t>(31, 0); }},
      {"header version 2", header(1, 2)},
      {"another device", header(3, card.deviceID + 1)},
      {"another identity", header(4, 0)},
      {"a bare header of the driver's", header(0, 32)},
      {"the file of a run before", [&] { return written_before; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder f;
    std::string path = f.file(name);
    if (c.file) {
      std::vector<uint8_t> bytes = c.file();
      ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
    }
    testing::internal::CaptureStderr();
    {
      VkDrawing d(*context);
      d.set_cache_folder(f.path.string());
      d.mesh_pipeline(textured(), 0);
      EXPECT_EQ(d.programs_compiled(), 1u);
      EXPECT_EQ(d.programs_read_back(), 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    auto written = read_file(path.c_str());
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(vk::pipeline_cache_fits(*written, card));
  }
}

TEST_F(VkPipelines, WriteBackAndStaleFiles) {
  const VkPhysicalDeviceProperties& card = context->properties;
  const std::string prefix = vk::pipeline_cache_prefix(card.vendorID, card.deviceID);
  const std::string other_hash = prefix + "0123456789abcdef.bin";
  const std::string other_device = vk::pipeline_cache_prefix(card.vendorID, card.deviceID + 1) + "0123456789abcdef.bin";
  const std::string not_bin = prefix + "0123456789abcdef.bin.old";
  const std::string other = "programs.list";
  auto fill = [&](TempFolder& f) {
    for (const std::string& n : {other_hash, other_device, not_bin, other}) ASSERT_TRUE(write_file(f.file(n), "x", 1));
  };
  auto exists = [](const std::string& p) { return std::filesystem::exists(p); };
  {
    // A pipeline compiled: the file is written and the same card's caches of
    // other modules go.
    TempFolder f;
    fill(f);
    std::string own;
    {
      VkDrawing d(*context);
      d.set_cache_folder(f.path.string());
      own = d.cache_path();
      d.mesh_pipeline(textured(), 0);
    }
    EXPECT_TRUE(exists(own));
    EXPECT_FALSE(exists(f.file(other_hash)));
    EXPECT_TRUE(exists(f.file(other_device)));
    EXPECT_TRUE(exists(f.file(not_bin)));
    EXPECT_TRUE(exists(f.file(other)));
  }
  {
    // No pipeline made: nothing written, nothing removed.
    TempFolder f;
    fill(f);
    std::string own;
    {
      VkDrawing d(*context);
      d.set_cache_folder(f.path.string());
      own = d.cache_path();
    }
    EXPECT_FALSE(exists(own));
    EXPECT_TRUE(exists(f.file(other_hash)));
  }
  {
    // No cache folder: no file anywhere.
    VkDrawing d(*context);
    d.set_cache_folder("");
    EXPECT_EQ(d.cache_path(), "");
    d.mesh_pipeline(textured(), 0);
  }
}

TEST_F(VkPipelines, PipelinesKeysAndTheListFile) {
  TempFolder f;
  std::string list = f.file("keys.list");
  VkDrawing d(*context);
  d.open_program_list(list);
  EXPECT_EQ(text_of(list), "vesk mesh programs 1\n");
  MeshVariant v = textured();
  // Two blend indices: two pipelines, one key, listed once.
  d.mesh_pipeline(v, 0);
  d.mesh_pipeline(v, 2);
  d.mesh_pipeline(v, 2);
  EXPECT_EQ(d.mesh_pipelines(), 2u);
  EXPECT_TRUE(d.has_program(v.key()));
  // A COLLECT variant has one pipeline whatever its blend index.
  MeshVariant collect;
  collect.collect = true;
  d.mesh_pipeline(collect, 0);
  d.mesh_pipeline(collect, 3);
  EXPECT_EQ(d.mesh_pipelines(), 3u);
  EXPECT_EQ(text_of(list), "vesk mesh programs 1\n" + key_line(v.key()) + key_line(collect.key()));
  // Prepared keys are not listed; an unreadable or known key makes nothing.
  MeshVariant cued;
  cued.has_cue = true;
  d.begin_preparing();
  d.prepare_program(cued.key());
  d.prepare_program(v.key());
  d.prepare_program(~uint64_t{0});
  d.end_preparing();
  EXPECT_EQ(d.mesh_pipelines(), 4u);
  EXPECT_TRUE(d.has_program(cued.key()));
  EXPECT_EQ(d.programs_compiled(), 4u);
  EXPECT_EQ(d.programs_read_back(), 0u);
  // Drawn later with another blend index: a pipeline, but no line.
  d.mesh_pipeline(cued, 0);
  EXPECT_EQ(d.mesh_pipelines(), 5u);
  EXPECT_EQ(text_of(list), "vesk mesh programs 1\n" + key_line(v.key()) + key_line(collect.key()));
  // A list opened again keeps its keys.
  d.open_program_list(list);
  MeshVariant lit;
  lit.has_lighting = true;
  d.mesh_pipeline(lit, 0);
  EXPECT_EQ(text_of(list),
            "vesk mesh programs 1\n" + key_line(v.key()) + key_line(collect.key()) + key_line(lit.key()));
}

// A card without geometry shaders: no Native 2D pipelines prepared; with
// tessellation the COLLECT module takes its capability and no geometry
// module exists. Without creation feedback every pipeline counts compiled.
TEST_F(VkPipelines, CardsWithoutGeometryShaders) {
  context->geometry_shaders = false;
  context->tessellation_for_geometry = true;
  context->pipeline_creation_feedback = false;
  VkDrawing d(*context);
  EXPECT_FALSE(d.can_draw_native());
  EXPECT_NE(d.collect_module(), VkShaderModule(VK_NULL_HANDLE));
  EXPECT_EQ(d.geometry_module(), VkShaderModule(VK_NULL_HANDLE));
  MeshVariant native;
  native.native_2d = true;
  d.prepare_program(native.key());
  EXPECT_EQ(d.mesh_pipelines(), 0u);
  MeshVariant plain;
  d.prepare_program(plain.key());
  EXPECT_EQ(d.programs_compiled(), 1u);
}

TEST_F(VkPipelines, CardsWithNeitherGeometryNorTessellation) {
  context->geometry_shaders = false;
  context->tessellation_for_geometry = false;
  context->geometry_or_tessellation = false;
  VkDrawing d(*context);
  EXPECT_EQ(d.collect_module(), VkShaderModule(VK_NULL_HANDLE));
  MeshVariant collect;
  collect.collect = true;
  d.prepare_program(collect.key());
  EXPECT_EQ(d.mesh_pipelines(), 0u);
  EXPECT_EQ(d.most_fragments(), context->properties.limits.maxStorageBufferRange / 32);
  EXPECT_FALSE(d.has_fragment_lists());
}

}  // namespace
}  // namespace vesk::test
