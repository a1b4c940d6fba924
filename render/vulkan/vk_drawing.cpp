// The Vulkan drawing's life: what it makes at construction and gives back at
// destruction.
#include "render/vulkan/vk_drawing.h"

namespace vesk {

VkDrawing::VkDrawing(vk::Context& context) : context_(context) {}
VkDrawing::~VkDrawing() = default;

void VkDrawing::set_scale(uint32_t) {}
void VkDrawing::begin_list(const DisplayList&, const ListOptions&) {}
void VkDrawing::begin_viewport() {}
void VkDrawing::begin_polygon_type(const PolygonTypeState&) {}
void VkDrawing::draw_triangles(const HikaruMesh&, const MeshState&) {}
void VkDrawing::end_list() {}
void VkDrawing::begin_families() {}
void VkDrawing::set_cache_folder(const std::string&) {}
void VkDrawing::open_program_list(const std::string&) {}
void VkDrawing::prepare_program(uint64_t) {}
bool VkDrawing::has_stamps() { return false; }
uint32_t VkDrawing::make_stamp() { return 0; }
bool VkDrawing::stamp_ready(uint32_t) { return false; }
uint64_t VkDrawing::stamp_time(uint32_t) { return 0; }
void VkDrawing::forget_stamp(uint32_t, bool) {}
void VkDrawing::picture_list(uint32_t) {}
void VkDrawing::blend_list(uint32_t, uint32_t, uint32_t) {}
void VkDrawing::keep_picture(uint32_t, uint32_t) {}
void VkDrawing::set_layer(uint32_t, LayerTexels, const void*) {}
void VkDrawing::compose(const Composition&, uint32_t, const bool[2]) {}
void VkDrawing::present(int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void VkDrawing::draw_loading_screen(const LoadingRect*, uint32_t, uint32_t, uint32_t) {}
void VkDrawing::save_pictures(uint8_t*) {}
void VkDrawing::load_pictures(const uint8_t*) {}
HostTexture VkDrawing::make_texture(TextureTexels, const TextureLevel*, uint32_t) { return 0; }
void VkDrawing::forget_textures(std::span<const HostTexture>) {}
HostSampler VkDrawing::make_sampler(const Sampling&, uint32_t) { return 0; }
void VkDrawing::forget_sampler(HostSampler) {}
VkPipeline VkDrawing::mesh_pipeline(const MeshVariant&, uint8_t) { return VK_NULL_HANDLE; }
VkPipeline VkDrawing::make_mesh_pipeline(const MeshVariant&, uint8_t, uint64_t, uint64_t) { return VK_NULL_HANDLE; }
void VkDrawing::load_pipeline_cache(const std::string&) {}
VkDrawing::KeptSet VkDrawing::keep_set(SetKind&) { return {}; }
void VkDrawing::free_set(const KeptSet&) {}

}  // namespace vesk
