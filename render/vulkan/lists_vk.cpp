// A display list drawn into the list image: its vertices, indices and
// modelviews once per list into the frame's upload memory, views and light
// sets as records on first use, each mesh with its pipeline and a 56-byte push
// block, and the rendering ended and resumed only where a target changes.
#include <cstdarg>
#include <cstring>

#include "render/hikaru_values.h"
#include "render/vulkan/vk_drawing.h"
#include "render/warnings.h"

namespace vesk {

namespace {

// Between begin_list and end_list, draw_triangles records meshes into the open rendering and opens
// another when the target is wrong. target_ names the one in use: 2 for the list image alone, 0 or
// 1 for the list image together with that eye image. begin_viewport and begin_polygon_type set
// state that later meshes read, so they must come before the meshes they govern. Depth clears are
// put off until a mesh needs them. Both functions that open a rendering for meshes finish in
// set_list_state, which also resets the remembered bindings.
constexpr uint16_t patterns[32] = {0xFFFF, 0xFBFE, 0xFAFA, 0x7ADA, 0x5A5A, 0x5258, 0x5050, 0x1040,
                                   0x0000, 0x0401, 0x0505, 0x8525, 0xA5A5, 0xADA7, 0xAFAF, 0xEFBF,
                                   0xFFFF, 0xFDF7, 0xF5F5, 0xE5B5, 0xA5A5, 0xA4A1, 0xA0A0, 0x8020,
                                   0x0000, 0x0208, 0x0A0A, 0x1A4A, 0x5A5A, 0x5B5E, 0x5F5F, 0x7FDF};

// The push block of a mesh, as the mesh modules declare it.
struct MeshPush {
  // These are record numbers, not byte offsets: view 2 lies at 2 * 112 in its buffer, modelview 2
  // at 2 * 64 and light set 2 at 2 * 640.
  uint32_t view, modelview, modelview2, lightset;
  float depth_scale, alpha_ref, weigh_by_alpha;
  uint32_t pattern, order, blend_mode;
  float sort_scale;
  uint32_t snap;
  float scale, family;
};
// Fourteen members of four bytes leave no padding. The draw pushes a literal 56, so a new member
// has to change both places and the shaders.
static_assert(sizeof(MeshPush) == 56);

constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// Does nothing without a trace file. Callers test options_.trace themselves as well, because
// arguments such as viewport_text would otherwise be built before this check.
void VkDrawing::trace(const char* format, ...) {
  FILE* out = options_.trace;
  if (!out) return;
  std::fputs("\tHR: ", out);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
}

// The list is kept by address, not copied, so it must stay alive and unchanged until its last mesh
// is drawn.
void VkDrawing::begin_list(const DisplayList& list, const ListOptions& options) {
  vk::Context& c = context_;
  list_ = &list;
  options_ = options;
  // The offset of a storage buffer descriptor must be a multiple of the device's minimum. A
  // minimum of 4 gives 16 here, one of 256 stays 256. Vertices and indices are not bound through
  // descriptors and make do with 16.
  const uint64_t a = std::max<uint64_t>(c.properties.limits.minStorageBufferOffsetAlignment, 16);
  // An empty part still gets room for one record, since a descriptor range of zero bytes is not
  // allowed.
  piece_sizes_[0] = uint64_t(std::max(list.vertices.count, 1u)) * 56;
  piece_sizes_[1] = uint64_t(std::max(list.indices.count, 1u)) * 4;
  // One slot more than the list has, for the identity: three modelviews take 4 * 64 = 256 bytes
  // and the identity becomes number 3.
  piece_sizes_[2] = (uint64_t(list.modelviews.count) + 1) * 64;
  piece_sizes_[3] = uint64_t(std::max(list.viewports.count, 1u)) * 112;
  piece_sizes_[4] = uint64_t(std::max(list.lightsets.count, 1u)) * 640;
  vertices_ = c.upload_space(piece_sizes_[0], 16);
  indices_ = c.upload_space(piece_sizes_[1], 16);
  vk::Upload modelviews = c.upload_space(piece_sizes_[2], a);
  views_ = c.upload_space(piece_sizes_[3], a);
  lightsets_ = c.upload_space(piece_sizes_[4], a);

  // Empty parts are skipped because memcpy must not be given a null pointer, even for zero bytes.
  if (list.vertices.count) std::memcpy(vertices_.mapped, list.vertices.data, size_t(list.vertices.count) * 56);
  if (list.indices.count) std::memcpy(indices_.mapped, list.indices.data, size_t(list.indices.count) * 4);
  if (list.modelviews.count) std::memcpy(modelviews.mapped, list.modelviews.data, size_t(list.modelviews.count) * 64);
  std::memcpy(static_cast<uint8_t*>(modelviews.mapped) + size_t(list.modelviews.count) * 64, identity, 64);
  identity_ = list.modelviews.count;

  // The upload space is new for this list, so no record counts as written yet, whatever the last
  // list used.
  views_written_.assign(list.viewports.count, false);
  lightsets_written_.assign(list.lightsets.count, false);

  // The set may point at views and light sets that are still unwritten: the device reads them
  // after submission, and draw_triangles fills a record before recording the first draw that uses
  // it.
  list_set_ = c.frame_set(list_layout_);
  VkDescriptorBufferInfo buffers[3] = {{views_.buffer, views_.offset, piece_sizes_[3]},
                                       {modelviews.buffer, modelviews.offset, piece_sizes_[2]},
                                       {lightsets_.buffer, lightsets_.offset, piece_sizes_[4]}};
  VkWriteDescriptorSet writes[3];
  for (uint32_t i = 0; i < 3; ++i) {
    writes[i] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[i].dstSet = list_set_;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &buffers[i];
  }
  c.vkd.vkUpdateDescriptorSets(c.device, 3, writes, 0, nullptr);

  collecting_ = false;
  collecting_set_ = VK_NULL_HANDLE;
  family_sets_[0] = family_sets_[1] = VK_NULL_HANDLE;
  families_on_ = false;
  // Counts the groups, not the meshes, that have something in column 6. It must be known before
  // begin_list_target below, which decides from it whether the depth is stored.
  translucent_left_ = 0;
  for (uint32_t g = 0; g < 8; ++g)
    if (list.mesh_counts[g][6]) ++translucent_left_;
  depth_writes_ = true;
  order_ = 0;
  depth_clears_ = renderings_begun_ = 0;
  // Opened now rather than at the first mesh, so a list that draws nothing still leaves the image
  // cleared to opaque black.
  begin_list_target(true, false);
}

// Both flags false resumes the list image with its contents loaded. The previous rendering must
// have ended, because layout changes are not allowed inside one and renderings do not nest.
void VkDrawing::begin_list_target(bool clear_colour, bool clear_depth) {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  c.image_barrier(cmd, list_image_, colour_attachment);
  c.image_barrier(cmd, depth_image_, depth_attachment);
  VkRenderingAttachmentInfo colour = vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  colour.imageView = list_image_.view;
  colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  colour.loadOp = clear_colour ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  VkRenderingAttachmentInfo depth = vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  depth.imageView = depth_image_.view;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  // Clearing the colour clears the depth too, but depth_clears_ counts only the clears asked for
  // by clear_depth, so the one that opens a list is left out.
  bool clearing = clear_colour || clear_depth;
  depth.loadOp = clearing ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  depth.clearValue.depthStencil = {1.0f, 0};
  if (clearing) {
    depth_dirty_ = depth_clear_pending_ = false;
    if (clear_depth) ++depth_clears_;
  }
  // Depth has to outlive this rendering if groups counted in translucent_left_ remain or families
  // are on, since family 0 tests against this same image. Otherwise DONT_CARE spares tiled devices
  // the write back to memory.
  depth_kept_ = translucent_left_ != 0 || families_on_;
  depth.storeOp = depth_kept_ ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  VkRenderingInfo info = vk::record<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {640 * scale_, 480 * scale_}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  info.pDepthAttachment = &depth;
  c.vkd.vkCmdBeginRendering(cmd, &info);
  ++renderings_begun_;
  set_list_state(cmd, collecting_ ? collecting_set_ : VK_NULL_HANDLE);
  target_ = 2;
}

// Draws into the list image and eye f at once while the other eye is read. Family 0 shares the
// list's depth; family 1 has family_depth_ to itself.
void VkDrawing::begin_family_target(uint32_t f) {
  end_rendering();
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  vk::Image& depth_of = f == 0 ? depth_image_ : family_depth_;
  c.image_barrier(cmd, list_image_, colour_attachment);
  c.image_barrier(cmd, eye_[f], colour_attachment);
  // family_sets_[f] names the other eye in the shader-read layout, and the image must really be in
  // that layout when a mesh is drawn.
  c.image_barrier(cmd, eye_[1 - f], shader_read);
  c.image_barrier(cmd, depth_of, depth_attachment);
  VkRenderingAttachmentInfo colours[2];
  vk::Image* images[2] = {&list_image_, &eye_[f]};
  for (int i = 0; i < 2; ++i) {
    colours[i] = vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    colours[i].imageView = images[i]->view;
    colours[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Everything is loaded, as meshes may alternate between the families and each return must find
    // the earlier drawing. The clear was done once in begin_families.
    colours[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colours[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depth = vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  depth.imageView = depth_of.view;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth_kept_ = true;
  VkRenderingInfo info = vk::record<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {640 * scale_, 480 * scale_}};
  info.layerCount = 1;
  info.colorAttachmentCount = 2;
  info.pColorAttachments = colours;
  info.pDepthAttachment = &depth;
  c.vkd.vkCmdBeginRendering(cmd, &info);
  ++renderings_begun_;
  set_list_state(cmd, family_sets_[f]);
  target_ = f;
}

// Sets the dynamic state and bindings that meshes rely on, since the command buffer may be a new
// one that inherits nothing. Null for set3 leaves set 3 unbound.
void VkDrawing::set_list_state(VkCommandBuffer cmd, VkDescriptorSet set3) {
  const vk::DeviceFunctions& vk = context_.vkd;
  VkViewport viewport{0.0f, 0.0f, float(640 * scale_), float(480 * scale_), 0.0f, 1.0f};
  vk.vkCmdSetViewport(cmd, 0, 1, &viewport);
  scissor_ = {{0, 0}, {640 * scale_, 480 * scale_}};
  vk.vkCmdSetScissor(cmd, 0, 1, &scissor_);
  vk.vkCmdSetCullMode(cmd, VK_CULL_MODE_BACK_BIT);
  vk.vkCmdSetFrontFace(cmd, VK_FRONT_FACE_CLOCKWISE);
  // While collecting, depth is neither tested nor written, whatever the polygon type asks.
  vk.vkCmdSetDepthTestEnable(cmd, !collecting_);
  vk.vkCmdSetDepthWriteEnable(cmd, depth_writes_ && !collecting_);
  vk.vkCmdSetDepthCompareOp(cmd, VK_COMPARE_OP_LESS_OR_EQUAL);
  VkDeviceSize offset = vertices_.offset;
  vk.vkCmdBindVertexBuffers(cmd, 0, 1, &vertices_.buffer, &offset);
  vk.vkCmdBindIndexBuffer(cmd, indices_.buffer, indices_.offset, VK_INDEX_TYPE_UINT32);
  VkDescriptorSet sets[4] = {list_set_, black_set_.set, default_sampler_set_.set, set3};
  vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mesh_layout_, 0, set3 ? 4 : 3, sets, 0, nullptr);
  rendering_ = true;
  // The remembered values must agree with what was just bound: texture 0 stands for the black set
  // and sampler none for the default one. A null pipeline and viewport none make the next mesh set
  // its own, including the scissor that was widened above.
  bound_pipeline_ = VK_NULL_HANDLE;
  bound_texture_ = 0;
  bound_sampler_ = none;
  last_viewport_ = none;
}

// Carries out the clear that begin_viewport asked for, inside the open rendering if possible,
// because ending one and loading it again costs more.
void VkDrawing::clear_depth_if_pending() {
  if (!depth_clear_pending_) return;
  // In a family rendering the depth attached may be family_depth_, so the clear is done by opening
  // the list target instead. vkCmdClearAttachments ignores the scissor, so a viewport's smaller
  // box does not limit it.
  if (rendering_ && target_ == 2 && !context_.portability_subset) {
    VkClearAttachment clear{VK_IMAGE_ASPECT_DEPTH_BIT, 0, {}};
    clear.clearValue.depthStencil = {1.0f, 0};
    VkClearRect rect{{{0, 0}, {640 * scale_, 480 * scale_}}, 0, 1};
    context_.vkd.vkCmdClearAttachments(context_.commands(), 1, &clear, 1, &rect);
    depth_dirty_ = depth_clear_pending_ = false;
    ++depth_clears_;
    return;
  }
  end_rendering();
  begin_list_target(false, true);
}

// May be called with no rendering open; the end command is then left out.
void VkDrawing::end_rendering() {
  if (rendering_) context_.vkd.vkCmdEndRendering(context_.commands());
  rendering_ = false;
  // Depth that was not stored is undefined from here on, so the next viewport has to clear it even
  // if no mesh has drawn since the last clear.
  if (!depth_kept_) depth_dirty_ = true;
}

// Only asks for a clear, and only if depth was touched or lost. Several viewports in a row without
// meshes therefore cost one clear at most, made when a mesh finally draws.
void VkDrawing::begin_viewport() {
  families_on_ = false;
  if (depth_dirty_) depth_clear_pending_ = true;
}

void VkDrawing::begin_polygon_type(const PolygonTypeState& state) {
  depth_writes_ = state.depth_writes != 0;
  depth_bias_ = state.depth_bias_on != 0;
  alpha_ref_ = state.alpha_reference;
  // Depth writing is dynamic state, so an open rendering needs it at once; a later one takes it
  // from depth_writes_ in set_list_state. The bias and alpha reference travel in each mesh's push
  // block instead.
  if (rendering_) context_.vkd.vkCmdSetDepthWriteEnable(context_.commands(), depth_writes_ && !collecting_);
}

void VkDrawing::end_list() { end_rendering(); }

// Clears both eyes and the second depth image, prepares a set for each family and leaves no
// rendering open. The families stay on until the next begin_viewport.
void VkDrawing::begin_families() {
  end_rendering();
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  c.image_barrier(cmd, eye_[0], colour_attachment);
  c.image_barrier(cmd, eye_[1], colour_attachment);
  c.image_barrier(cmd, family_depth_, depth_attachment);
  VkRenderingAttachmentInfo colours[2];
  for (int i = 0; i < 2; ++i) {
    colours[i] = vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    colours[i].imageView = eye_[i].view;
    colours[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colours[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colours[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colours[i].clearValue.color = {{0.0f, 0.0f, 0.0f, 0.0f}};
  }
  VkRenderingAttachmentInfo depth = vk::record<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  depth.imageView = family_depth_.view;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  depth.clearValue.depthStencil = {1.0f, 0};
  VkRenderingInfo info = vk::record<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {640 * scale_, 480 * scale_}};
  info.layerCount = 1;
  info.colorAttachmentCount = 2;
  info.pColorAttachments = colours;
  info.pDepthAttachment = &depth;
  // Empty on purpose: the load operations clear the three images even though nothing is drawn.
  c.vkd.vkCmdBeginRendering(cmd, &info);
  c.vkd.vkCmdEndRendering(cmd);

  for (uint32_t f = 0; f < 2; ++f) {
    family_sets_[f] = c.frame_set(fragments_layout_);
    // Binding 4 is the one the families read. lavapipe reads every binding
    // of a bound set at a draw, used or not, so the others get harmless
    // stand-ins.
    VkDescriptorBufferInfo buffer{counts_.buffer, 0, VK_WHOLE_SIZE};
    VkDescriptorImageInfo heads{VK_NULL_HANDLE, heads_.view, VK_IMAGE_LAYOUT_GENERAL};
    // Each family samples the other's eye. The layout named here is not the present one;
    // begin_family_target brings the image into it before any mesh reads it.
    VkDescriptorImageInfo image{picture_sampler_, eye_[1 - f].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet writes[6];
    // All six start as sampled images, then 0 and 2 are turned into storage buffers and 1 into a
    // storage image.
    for (uint32_t b = 0; b < 6; ++b) {
      writes[b] = vk::record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      writes[b].dstSet = family_sets_[f];
      writes[b].dstBinding = b;
      writes[b].descriptorCount = 1;
      writes[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      writes[b].pImageInfo = &image;
    }
    writes[0].descriptorType = writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[0].pBufferInfo = writes[2].pBufferInfo = &buffer;
    writes[0].pImageInfo = writes[2].pImageInfo = nullptr;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &heads;
    c.vkd.vkUpdateDescriptorSets(c.device, 6, writes, 0, nullptr);
  }
  families_on_ = true;
  // Matches neither family, so the first family mesh opens its own target.
  target_ = 2;
}

// Fills one 640-byte record from the list. The index must already be checked against the list's
// count, as draw_triangles does.
void VkDrawing::write_lightset(uint32_t index) {
  const DisplayList& list = *list_;
  lightsets_written_[index] = true;
  const HikaruLightset& set = list.lightsets.data[index];
  if (options_.trace) trace("lightset [%u] mask=%X = %s", index, (set.mask >> 1) & 15, lightset_text(set));
  // Built in a zeroed block so that lights that are off, and the gaps between members, read as
  // zero rather than as what the upload memory held before.
  uint8_t bytes[640] = {};
  LightSetValues values = light_set_values(list, index, options_);
  for (uint32_t n = 0; n < 4; ++n) {
    const LightValues& l = values.lights[n];
    if (!l.on) continue;
    // Four lights of 160 bytes make the 640: light 2 starts at 320. Its last member ends at 88 +
    // 64 = 152, and eight bytes of padding follow.
    uint8_t* at = bytes + 160 * n;
    std::memcpy(at + 0, l.position, 12);
    std::memcpy(at + 16, l.direction, 12);
    std::memcpy(at + 32, l.color, 12);
    // Fills the four bytes behind the three floats of the colour, 32 + 12 = 44, and so completes a
    // group of 16.
    std::memcpy(at + 44, &l.ambient, 4);
    std::memcpy(at + 48, l.extents, 8);
    std::memcpy(at + 64, l.spot, 12);
    std::memcpy(at + 80, l.cone, 8);
    std::memcpy(at + 88, l.table, 64);
  }
  std::memcpy(static_cast<uint8_t*>(lightsets_.mapped) + size_t(index) * 640, bytes, 640);
}

// Settles the target first, then the pipeline, viewport, records and textures, skipping what is
// already bound, and last records one draw for each instance. The order matters because changing
// the target discards the remembered bindings.
void VkDrawing::draw_triangles(const HikaruMesh& mesh, const MeshState& state) {
  const DisplayList& list = *list_;
  const MeshVariant& v = state.variant;
  // Outside collecting, set 3 is unbound or holds a family's set, so a collecting variant would
  // not find the set it needs.
  if (v.collect && !collecting_) return;
  // Passing through a signed type keeps the sign bits: -1 becomes 0xFFFFFFFF.
  const uint32_t bias = uint32_t(int32_t(mesh.depth_bias));
  // While collecting, the open rendering is left alone, and since depth is not written it is not
  // marked dirty either.
  if (!collecting_) {
    // Must precede the choice of target, because it may end the current rendering or open the
    // list's.
    clear_depth_if_pending();
    if (v.families) {
      // Bit 10 of the bias picks the family: 0x400 gives 1 and 0x3FF gives 0.
      uint32_t f = (bias >> 10) & 1;
      if (!rendering_ || target_ != f) begin_family_target(f);
    } else if (!rendering_) {
      begin_list_target(false, false);
    } else if (target_ != 2) {
      end_rendering();
      begin_list_target(false, false);
    }
    // Set even with depth writes off or for a mesh rejected below; the cost is at most a clear
    // that was not needed.
    depth_dirty_ = true;
  }
  // Both numbers index arrays further down. The light set matters only to a lit variant; an unlit
  // mesh may carry any number, and 0 is pushed for it.
  if (mesh.viewport >= list.viewports.count || (v.has_lighting && mesh.lightset >= list.lightsets.count)) {
    warn_once("a mesh outside its list: vp %u, ls %u", mesh.viewport, mesh.lightset);
    return;
  }

  vk::Context& c = context_;
  const vk::DeviceFunctions& vk = c.vkd;
  VkCommandBuffer cmd = c.commands();
  VkPipeline pipeline = mesh_pipeline(v, state.blend_index);
  if (pipeline != bound_pipeline_) {
    vk.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    bound_pipeline_ = pipeline;
  }

  const HikaruViewport& vp = list.viewports.data[mesh.viewport];
  if (mesh.viewport != last_viewport_) {
    last_viewport_ = mesh.viewport;
    ViewBox box = view_box(vp, scale_);
    // A box with a negative side leaves the scissor as it was.
    if (box.width >= 0 && box.height >= 0) {
      // Vulkan forbids negative scissor offsets, so the corner moves to 0 and the size shrinks to
      // keep the far edge: x = -10 with width 100 becomes 0 with 90. A box wholly outside on the
      // left or top ends with size 0.
      int32_t x = std::max(box.x, 0), y = std::max(box.y, 0);
      scissor_ = {{x, y},
                  {uint32_t(std::max(box.width + box.x - x, 0)), uint32_t(std::max(box.height + box.y - y, 0))}};
      vk.vkCmdSetScissor(cmd, 0, 1, &scissor_);
    }
    // A mirrored view reverses the winding of its triangles, so the front face is swapped or
    // culling would remove the wrong side.
    vk.vkCmdSetFrontFace(cmd, box.mirrored ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE);
  }
  if (!views_written_[mesh.viewport]) {
    views_written_[mesh.viewport] = true;
    check_viewport(vp);
    if (options_.trace) trace("vp  = %s", viewport_text(vp));
    ViewValues values = view_values(vp, options_);
    uint8_t bytes[112] = {};
    // Offsets follow the shader's record: the two three-float colours at 80 and 96 each end four
    // bytes short of the next 16, and those bytes stay zero.
    std::memcpy(bytes + 0, values.projection, 64);
    std::memcpy(bytes + 64, values.fog, 8);
    std::memcpy(bytes + 72, values.cue, 8);
    std::memcpy(bytes + 80, values.fog_color, 12);
    std::memcpy(bytes + 96, values.ambient, 12);
    std::memcpy(static_cast<uint8_t*>(views_.mapped) + size_t(mesh.viewport) * 112, bytes, 112);
  }

  if (v.has_texture) {
    if (state.texture != bound_texture_) {
      auto it = textures_.find(state.texture);
      // An unknown texture falls back to the black set but is remembered under its own id, so a
      // run of such meshes binds it once.
      VkDescriptorSet set = it == textures_.end() ? black_set_.set : it->second.set.set;
      vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mesh_layout_, 1, 1, &set, 0, nullptr);
      bound_texture_ = state.texture;
    }
    if (state.texture != 0 && state.sampler != bound_sampler_) {
      auto it = samplers_.find(state.sampler);
      VkDescriptorSet set = it == samplers_.end() ? default_sampler_set_.set : it->second.set.set;
      vk.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, mesh_layout_, 2, 1, &set, 0, nullptr);
      bound_sampler_ = state.sampler;
    }
  }
  if (v.has_lighting && !lightsets_written_[mesh.lightset]) write_lightset(mesh.lightset);

  DepthValues depth = depth_values(bias, depth_bias_, families_on_);
  MeshPush push{};
  push.view = mesh.viewport;
  push.lightset = v.has_lighting ? mesh.lightset : 0;
  push.depth_scale = depth.depth_scale;
  push.alpha_ref = alpha_ref_;
  push.weigh_by_alpha = state.weigh_by_alpha ? 1.0f : 0.0f;
  // The mask keeps the number inside the table's 32 entries: 33 reads entry 1.
  push.pattern = patterns[mesh.pattern & 31];
  push.blend_mode = state.blend_mode;
  push.sort_scale = depth.sort_scale;
  push.snap = state.snap;
  push.scale = float(scale_);
  push.family = depth.family;

  const HikaruModelview* first_mv = list.modelviews.data;
  // Instances are separate draws because the push block changes between them: each takes the next
  // modelview, starting at the mesh's own.
  for (uint32_t i = 0; i < mesh.instances; ++i) {
    // none must stay none; adding i would turn it into some other number.
    uint32_t m = mesh.modelview == DisplayList::none ? DisplayList::none : mesh.modelview + i;
    ModelviewPair pair = modelview_pair(list, m, mesh.second_modelview);
    // The pair may point to a matrix outside the list's array, which has no record number; the
    // identity slot stands in for it.
    bool in_list = list.modelviews.count && pair.first >= first_mv && pair.first < first_mv + list.modelviews.count;
    push.modelview = in_list ? uint32_t(pair.first - first_mv) : identity_;
    // A second modelview outside the list falls back to the first, so the shader still gets a
    // valid record.
    push.modelview2 = mesh.second_modelview < list.modelviews.count ? mesh.second_modelview : push.modelview;
    push.order = order_;
    // Moves past this draw's triangles so collected ones keep distinct places in drawing order: 12
    // triangles starting at 0 make the next instance start at 12.
    if (v.collect) order_ += mesh.triangles;
    if (options_.trace) {
      const float* a = in_list ? &pair.first->m[0][0] : identity;
      trace("mv  = [%u+%u] |%f %f %f %f| |%f %f %f %f| |%f %f %f %f| |%f %f %f %f|", mesh.modelview, i, a[0], a[1],
            a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
    }
    std::memcpy(push_, &push, sizeof push);
    vk.vkCmdPushConstants(cmd, mesh_layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 56, &push);
    // Indices count from the list's first vertex, as both buffers were bound at the list's own
    // offsets.
    vk.vkCmdDrawIndexed(cmd, mesh.triangles * 3, 1, mesh.first_index, 0, 0);
  }
}

}  // namespace vesk
