// The drawing over the process's Vulkan device context: the Hikaru lists into
// the list image, the five pictures of the board's 3D buffers, the 2D layers,
// the composed window picture (picture number 1 of the context, which the
// frontend hands over) and its presentation, with every mesh pipeline
// specialised from a few SPIR-V modules and kept in a pipeline cache on disk.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/drawing.h"
#include "render/vulkan/context.h"

namespace vesk {

class VkPictureFilter;

class VkDrawing final : public Drawing {
 public:
  explicit VkDrawing(vk::Context& context);
  ~VkDrawing() override;
  VkDrawing(const VkDrawing&) = delete;
  VkDrawing& operator=(const VkDrawing&) = delete;

  void set_scale(uint32_t scale) override;
  bool can_draw_native() override { return context_.geometry_shaders; }
  // Fragment lists read gl_PrimitiveID, which the geometry stage gives.
  bool has_fragment_lists() override { return context_.geometry_shaders; }
  void begin_list(const DisplayList& list, const ListOptions& options) override;
  void begin_viewport() override;
  void begin_polygon_type(const PolygonTypeState& state) override;
  void draw_triangles(const HikaruMesh& mesh, const MeshState& state) override;
  void end_polygon_type() override {}
  void end_list() override;
  void begin_families() override;
  void begin_translucent() override;
  void collect_fragments(uint32_t group, uint32_t slot) override;
  void end_collecting() override;
  void count_fragments_later(uint32_t group, uint32_t slot) override;
  uint32_t count_fragments(uint32_t group, uint32_t slot) override;
  void end_translucent(bool any) override;
  uint32_t fragment_count(uint32_t slot, uint32_t group_mask) override;
  void forget_fence(uint32_t slot) override;
  void size_fragments(uint32_t count) override;
  uint32_t most_fragments() override { return context_.properties.limits.maxStorageBufferRange / 32; }
  void set_cache_folder(const std::string& folder) override;
  void open_program_list(const std::string& path) override;
  bool has_program(uint64_t key) override { return known_keys_.count(key) != 0; }
  void begin_preparing() override {}
  void prepare_program(uint64_t key) override;
  void end_preparing() override {}
  uint32_t programs_read_back() override { return read_back_; }
  uint32_t programs_compiled() override { return compiled_; }
  bool has_stamps() override;
  uint32_t make_stamp() override;
  bool stamp_ready(uint32_t stamp) override;
  uint64_t stamp_time(uint32_t stamp) override;
  void forget_stamp(uint32_t stamp, bool now) override;
  void flush() override {}
  void picture_list(uint32_t slot) override;
  void blend_list(uint32_t slot, uint32_t kept, uint32_t rate) override;
  void keep_picture(uint32_t slot, uint32_t kept) override;
  void set_layer(uint32_t layer, LayerTexels texels, const void* data) override;
  void compose(const Composition& composition, uint32_t shown_slot, const bool layers_shown[2]) override;
  void present(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t target_width,
               uint32_t target_height) override;
  WindowPicture window_picture() override { return {1, 640 * scale_, 480 * scale_}; }
  void draw_pmx(const PmxScene& scene, uint32_t anisotropy) override;
  void prepare_pmx(std::span<const uint32_t> keys, const std::function<void(uint32_t, uint32_t)>& progress) override;
  void open_pmx_list(const std::string& path) override;
  void set_filter(const std::string& preset) override;
  void draw_loading_screen(const LoadingRect* rects, uint32_t count, uint32_t target_width,
                           uint32_t target_height) override;
  void save_pictures(uint8_t* buffer) override;
  void load_pictures(const uint8_t* buffer) override;
  HostTexture make_texture(TextureTexels texels, const TextureLevel* levels, uint32_t count) override;
  void forget_textures(std::span<const HostTexture> textures) override;
  HostSampler make_sampler(const Sampling& sampling, uint32_t anisotropy) override;
  void forget_sampler(HostSampler sampler) override;

  // A descriptor set that outlives frames, freed back into its pool.
  struct KeptSet {
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
  };
  // Pools of kept sets of one descriptor type, made as needed.
  struct SetKind {
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::vector<VkDescriptorPool> pools;
  };
  struct Pmx;

  // The pipeline of a mesh, made on first use.
  VkPipeline mesh_pipeline(const MeshVariant& variant, uint8_t blend_index);
  VkPipeline make_mesh_pipeline(const MeshVariant& variant, uint8_t blend_index, uint64_t variant_key,
                                uint64_t pipeline_key);
  // Makes a pipeline through the drawing's cache, counting it as read back or compiled.
  VkPipeline make_counted_pipeline(VkGraphicsPipelineCreateInfo& info, VkPipelineRenderingCreateInfo& rendering,
                                   const char* what);
  // Merges a cache file that fits the card into the drawing's pipeline cache.
  void load_pipeline_cache(const std::string& path);
  KeptSet keep_set(SetKind& kind);
  void free_set(const KeptSet& kept);

  // For tests and tools.
  vk::Context& context() { return context_; }
  uint32_t scale() const { return scale_; }
  size_t mesh_pipelines() const { return pipelines_.size(); }
  const std::string& cache_path() const { return cache_path_; }
  VkShaderModule collect_module() const { return modules_[2]; }
  VkShaderModule geometry_module() const { return modules_[4]; }
  vk::Image& list_image() { return list_image_; }
  vk::Image& depth_image() { return depth_image_; }
  vk::Image& picture(uint32_t i) { return pictures_[i]; }  // kept 0, kept 1, list 0 to 2
  vk::Image& window() { return window_; }
  vk::Image& eye_image(uint32_t f) { return eye_[f]; }
  vk::Image* layer_image(uint32_t n) { return layer_made_[n] ? &layers_[n] : nullptr; }
  const SetKind& texture_kind() const { return texture_kind_; }
  const SetKind& sampler_kind() const { return sampler_kind_; }
  const vk::Image* texture_image(HostTexture t) const {
    auto it = textures_.find(t);
    return it == textures_.end() ? nullptr : &it->second.image;
  }
  VkSampler sampler_of(HostSampler s) const {
    auto it = samplers_.find(s);
    return it == samplers_.end() ? VK_NULL_HANDLE : it->second.sampler;
  }
  size_t free_stamps() const { return free_stamps_.size(); }
  // What the last make_sampler asked of the card.
  const VkSamplerCreateInfo& last_sampler_info() const { return last_sampler_info_; }
  // The 56-byte push block of the last mesh instance drawn.
  const uint8_t* last_push() const { return push_; }
  uint32_t depth_clears() const { return depth_clears_; }
  // Renderings of the list and family targets begun since begin_list.
  uint32_t renderings_begun() const { return renderings_begun_; }
  const vk::Buffer& node_buffer() const { return nodes_; }
  const uint64_t* count_submissions() const { return submissions_; }
  vk::Image& below_copy() { return below_; }
  Pmx* pmx() { return pmx_.get(); }
  VkPictureFilter* filter() { return filter_.get(); }
  vk::Image& head_image() { return heads_; }
  const VkRect2D& scissor() const { return scissor_; }
  // The sizes of the list's pieces: vertices, indices, modelviews, views, light sets.
  const uint64_t* piece_sizes() const { return piece_sizes_; }
  // The regions of the last texture upload: buffer offsets per level.
  const std::vector<VkBufferImageCopy>& last_texture_regions() const { return texture_regions_; }

  // The states the drawing's barriers go to.
  static constexpr vk::ImageState transfer_source{VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                  VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
  static constexpr vk::ImageState transfer_destination{
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
  static constexpr vk::ImageState shader_read{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                              VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                              VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};
  static constexpr vk::ImageState colour_attachment{
      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
      VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
  static constexpr vk::ImageState depth_attachment{
      VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
      VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
      VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};

 private:
  static constexpr uint32_t none = 0xFFFFFFFF;

  // Pictures.
  void make_pictures();
  void destroy_pictures(bool also_five);
  void copy_picture(VkCommandBuffer cmd, vk::Image& source, vk::Image& destination, VkImageAspectFlags aspect);
  void blit_picture(VkCommandBuffer cmd, vk::Image& source, vk::Image& destination);
  // Lists.
  void begin_list_target(bool clear_colour, bool clear_depth);
  void begin_family_target(uint32_t family);
  void set_list_state(VkCommandBuffer cmd, VkDescriptorSet set3);
  void clear_depth_if_pending();
  void end_rendering();
  void write_lightset(uint32_t index);
  void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void make_pools_and_layouts();
  VkShaderModule make_module(std::span<const uint32_t> words);

  std::shared_ptr<Pmx> pmx_;
  vk::Context& context_;
  uint32_t scale_ = 1;

  // Pictures (kept 0, kept 1, list 0 to 2), the list image and the others of
  // a scale.
  vk::Image list_image_, pictures_[5], window_, staging_, layers_[2], black_;
  uint8_t layer_form_[2] = {}, layer_made_[2] = {};
  VkSampler picture_sampler_ = VK_NULL_HANDLE;
  vk::Pass blend_pass_, compose_pass_, present_pass_;
  std::string filter_path_;
  std::shared_ptr<VkPictureFilter> filter_;
  uint32_t filtered_frames_ = 0;

  // Textures and samplers.
  struct TextureEntry {
    vk::Image image;
    KeptSet set;
  };
  struct SamplerEntry {
    VkSampler sampler = VK_NULL_HANDLE;
    KeptSet set;
  };
  std::unordered_map<HostTexture, TextureEntry> textures_;
  std::unordered_map<HostSampler, SamplerEntry> samplers_;
  uint32_t next_texture_ = 1, next_sampler_ = 1;
  SetKind texture_kind_, sampler_kind_;
  KeptSet black_set_, default_sampler_set_;
  std::unordered_map<VkDescriptorPool, uint32_t> pool_sets_;  // sets each pool holds
  VkQueryPool stamps_ = VK_NULL_HANDLE;
  std::vector<uint32_t> free_stamps_;
  std::vector<VkBufferImageCopy> texture_regions_;
  VkSamplerCreateInfo last_sampler_info_{};

  vk::Image depth_image_;

  // Mesh vertex, fragment plain, COLLECT and FAMILIES, geometry.
  VkShaderModule modules_[5] = {};
  VkDescriptorSetLayout list_layout_ = VK_NULL_HANDLE, fragments_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout mesh_layout_ = VK_NULL_HANDLE;
  std::unordered_map<uint64_t, VkPipeline> pipelines_;
  std::unordered_set<uint64_t> known_keys_;
  VkPipelineCache pipeline_cache_ = VK_NULL_HANDLE;
  std::string cache_folder_, cache_prefix_, cache_path_;
  FILE* list_file_ = nullptr;
  FILE* pmx_list_file_ = nullptr;
  uint32_t read_back_ = 0, compiled_ = 0;
  bool preparing_ = false;

  // The list being drawn.
  const DisplayList* list_ = nullptr;
  ListOptions options_{};
  vk::Upload vertices_{}, indices_{}, views_{}, lightsets_{};
  VkDescriptorSet list_set_ = VK_NULL_HANDLE;
  uint32_t identity_ = 0;
  std::vector<bool> views_written_, lightsets_written_;
  VkPipeline bound_pipeline_ = VK_NULL_HANDLE;
  HostTexture bound_texture_ = 0;
  HostSampler bound_sampler_ = none;
  uint32_t last_viewport_ = none;
  VkRect2D scissor_{};
  uint64_t piece_sizes_[5] = {};
  uint8_t push_[56] = {};
  bool rendering_ = false, depth_dirty_ = false, depth_clear_pending_ = false, depth_kept_ = false;
  uint32_t translucent_left_ = 0;
  float alpha_ref_ = 0.0f;
  bool depth_bias_ = false, depth_writes_ = true;
  uint32_t order_ = 0;
  bool collecting_ = false;
  VkDescriptorSet collecting_set_ = VK_NULL_HANDLE;
  VkDescriptorSet family_sets_[2] = {};
  bool families_on_ = false;
  uint32_t target_ = 2;
  uint32_t depth_clears_ = 0, renderings_begun_ = 0;
  // Translucency's images and buffers.
  vk::Image eye_[2], family_depth_, solid_depth_, heads_, below_;
  vk::Buffer nodes_, counts_, read_back_buffer_;
  uint64_t count_stride_ = 4;
  uint64_t submissions_[3] = {};
  vk::Pass sort_pass_;
  bool told_ = false;
};

}  // namespace vesk
