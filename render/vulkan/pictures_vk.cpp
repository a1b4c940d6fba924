// The pictures of the board's 3D buffers at a scale, the copies and the blend
// between them, the 2D layers, the composition into the window picture, its
// presentation into the context's window image, and the pictures saved and
// loaded with a save state.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/vulkan/filter_vk.h"
#include "render/vulkan/vk_drawing.h"

namespace vesk {

namespace {

// Turns finished 3D pictures into what the window shows. list_image_ is copied or blended into one
// of the pictures from index 2 up, compose() mixes the shown one with the two 2D layers into
// window_, and present() places window_ in the window image, through the filter when one is set.
// These methods record commands into the context's command buffer, so an image being replaced is
// destroyed through defer(), after work that may still use it. save_pictures() is the exception
// that waits for the results, because it reads them on the CPU.
constexpr VkImageUsageFlags picture_usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
// One picture at scale 1 with four bytes a texel: 1,228,800 bytes. A saved state holds five of
// them back to back, 6,144,000 bytes, whatever scale_ is.
constexpr uint32_t picture_bytes = 640 * 480 * 4;

// The push block of the composition, as compose.frag declares it.
struct ComposePush {
  // Ten floats and two integers take 48 bytes, which puts clear on the 16-byte boundary a
  // four-float vector needs in a push block.
  float factor, mult_f, mult_b, mult_1, mult_2, keyed_1, keyed_2, keyed_3d, above_1, above_2;
  int32_t invert_f, invert_b;
  float clear[4];
};
static_assert(sizeof(ComposePush) == 64);

}  // namespace

// Overwrites the handles without releasing what they held, so the old images must first go through
// destroy_pictures() or be copied aside. Only the five pictures are cleared, to opaque black; the
// contents of the other images are undefined until something writes them.
void VkDrawing::make_pictures() {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  const uint32_t w = 640 * scale_, h = 480 * scale_;
  const VkFormat depth = c.depth_format;
  list_image_ = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1, picture_usage, {}, false);
  depth_image_ = c.make_image(depth, w, h, 1,
                              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, {}, false);
  for (vk::Image& p : pictures_) {
    p = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1, picture_usage, {}, false);
    c.clear_image(cmd, p, {{0.0f, 0.0f, 0.0f, 1.0f}});
  }
  window_ = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1, picture_usage, {}, false);
  // Takes the same format as depth_image_, because Vulkan copies depth only between images of
  // equal format.
  solid_depth_ =
      c.make_image(depth, w, h, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, false);
  // One 32-bit integer a pixel, cleared by a transfer and then read and written by fragment
  // shaders as a storage image.
  heads_ = c.make_image(VK_FORMAT_R32_UINT, w, h, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT, {},
                        false);
  below_ = c.make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, 1,
                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, false);
  for (vk::Image& e : eye_)
    e = c.make_image(VK_FORMAT_R32G32_SFLOAT, w, h, 1,
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, {}, false);
  family_depth_ = c.make_image(depth, w, h, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, {}, false);
}

// Copies the handles into a vector, so the members can be overwritten as soon as this returns.
// With also_five false the five pictures stay with the caller, which set_scale() needs to carry
// their contents over.
void VkDrawing::destroy_pictures(bool also_five) {
  std::vector<vk::Image> images = {list_image_, depth_image_, window_, solid_depth_, heads_,
                                   below_,      eye_[0],      eye_[1], family_depth_};
  if (also_five) images.insert(images.end(), std::begin(pictures_), std::end(pictures_));
  vk::Context* c = &context_;
  context_.defer([c, images]() mutable {
    for (vk::Image& i : images) c->destroy_image(i);
  });
}

// The order matters: the five old handles are set aside first, since make_pictures() overwrites
// them, and scale_ changes before the new images are made, since their size comes from it.
void VkDrawing::set_scale(uint32_t scale) {
  if (scale == scale_) return;
  vk::Image old[5];
  std::copy(std::begin(pictures_), std::end(pictures_), old);
  destroy_pictures(false);
  scale_ = scale;
  make_pictures();
  VkCommandBuffer cmd = context_.commands();
  // Going from scale 1 to 3, a 640x480 picture becomes 1920x1440 and each texel a 3x3 block. Going
  // down, nearest filtering drops texels.
  for (int i = 0; i < 5; ++i) blit_picture(cmd, old[i], pictures_[i]);
  vk::Context* c = &context_;
  std::vector<vk::Image> five(std::begin(old), std::end(old));
  // The blits just recorded still read the old five, so their destruction has to wait as well.
  context_.defer([c, five]() mutable {
    for (vk::Image& i : five) c->destroy_image(i);
  });
}

// Copies texel for texel, so both images must be 640x480 times scale_ and have the given aspect.
// It cannot be recorded between begin and end of a rendering, and it leaves both images in
// transfer layouts, so their next use needs its own barrier.
void VkDrawing::copy_picture(VkCommandBuffer cmd, vk::Image& source, vk::Image& destination,
                             VkImageAspectFlags aspect) {
  vk::Context& c = context_;
  c.image_barrier(cmd, source, transfer_source);
  c.image_barrier(cmd, destination, transfer_destination);
  VkImageCopy region{};
  region.srcSubresource = {aspect, 0, 0, 1};
  region.dstSubresource = {aspect, 0, 0, 1};
  region.extent = {640 * scale_, 480 * scale_, 1};
  c.vkd.vkCmdCopyImage(cmd, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// Takes the sizes from the images themselves, so unlike copy_picture() it can join two scales.
// Colour only.
void VkDrawing::blit_picture(VkCommandBuffer cmd, vk::Image& source, vk::Image& destination) {
  vk::Context& c = context_;
  c.image_barrier(cmd, source, transfer_source);
  c.image_barrier(cmd, destination, transfer_destination);
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[1] = {int32_t(source.width), int32_t(source.height), 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[1] = {int32_t(destination.width), int32_t(destination.height), 1};
  c.vkd.vkCmdBlitImage(cmd, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
}

// Slots start at pictures_[2], so slot 1 is pictures_[3]; with five pictures the slot must be
// below 3.
void VkDrawing::picture_list(uint32_t slot) {
  copy_picture(context_.commands(), list_image_, pictures_[2 + slot], VK_IMAGE_ASPECT_COLOR_BIT);
}

// kept is a plain index into pictures_, without the offset of 2 that slot gets. It must name a
// different picture than 2 + slot, as an image cannot be copied onto the same texels of itself.
void VkDrawing::keep_picture(uint32_t slot, uint32_t kept) {
  copy_picture(context_.commands(), pictures_[2 + slot], pictures_[kept], VK_IMAGE_ASPECT_COLOR_BIT);
}

// Reads list_image_ and the kept picture in a shader and writes the slot's picture. The kept
// picture must not be the target, which cannot be sampled while it is drawn into.
void VkDrawing::blend_list(uint32_t slot, uint32_t kept, uint32_t rate) {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  c.image_barrier(cmd, list_image_, shader_read);
  c.image_barrier(cmd, pictures_[kept], shader_read);
  VkRect2D whole{{0, 0}, {640 * scale_, 480 * scale_}};
  c.begin_rendering(cmd, pictures_[2 + slot], whole, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  vk::Image* inputs[2] = {&list_image_, &pictures_[kept]};
  c.bind_pass(cmd, blend_pass_, inputs, 2, picture_sampler_);
  int32_t u_rate = int32_t(rate);
  c.vkd.vkCmdPushConstants(cmd, blend_pass_.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &u_rate);
  c.vkd.vkCmdDraw(cmd, 3, 1, 0, 0);
  c.vkd.vkCmdEndRendering(cmd);
}

// Reads data during the call only: the bytes are copied to an upload buffer at once, and the
// transfer to the image is recorded. The image stays in the transfer layout until compose() moves
// it.
void VkDrawing::set_layer(uint32_t n, LayerTexels texels, const void* data) {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  const uint8_t form = uint8_t(texels);
  // 640x480 texels at four bytes for form 1, at two bytes for the others; data must hold that
  // many.
  const uint32_t bytes = form == 1 ? 1228800 : 614400;
  vk::Image& image = layers_[n];
  // A format is fixed when an image is made, so another form needs a new image. With the same form
  // the image is reused and only its texels change.
  if (!(image.image && layer_made_[n] && layer_form_[n] == form)) {
    if (image.image) {
      vk::Context* context = &c;
      vk::Image old = image;
      c.defer([context, old]() mutable { context->destroy_image(old); });
    }
    // In the 16-bit format red sits in the high bits and blue in the low ones. The B, G, R, A
    // swizzle exchanges them on reading, so red comes from the low bits, where the 10-bit format
    // already has it.
    constexpr VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G, B = VK_COMPONENT_SWIZZLE_B,
                                  A = VK_COMPONENT_SWIZZLE_A;
    if (form == 1)
      image = c.make_image(VK_FORMAT_A2B10G10R10_UNORM_PACK32, 640, 480, 1,
                           VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {}, false);
    else
      image = c.make_image(VK_FORMAT_A1R5G5B5_UNORM_PACK16, 640, 480, 1,
                           VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, {B, G, R, A}, false);
    layer_form_[n] = form;
    layer_made_[n] = 1;
  }
  vk::Buffer& upload = c.upload_buffer(bytes);
  std::memcpy(upload.mapped, data, bytes);
  c.image_barrier(cmd, image, transfer_destination);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {640, 480, 1};
  c.vkd.vkCmdCopyBufferToImage(cmd, upload.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

void VkDrawing::compose(const Composition& k, uint32_t shown_slot, const bool layers_shown[2]) {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  // black_ stands in for a layer that is hidden or was never set, so the four inputs of the pass
  // are bound whatever is shown.
  vk::Image* layer1 = layers_shown[0] && layer_made_[0] ? &layers_[0] : &black_;
  vk::Image* layer2 = layers_shown[1] && layer_made_[1] ? &layers_[1] : &black_;
  // Codes 1 and 2 pick a layer and any other code the 3D picture: code 0 with shown_slot 1 reads
  // pictures_[3].
  auto source = [&](uint8_t s) {
    return s == 1 ? layer1 : s == 2 ? layer2 : &pictures_[2 + shown_slot];
  };
  vk::Image* inputs[4] = {source(k.front_source), source(k.back_source), layer1, layer2};
  // Switching a layer off blanks only its own input. A front or back source that names the same
  // layer still shows it.
  if (!k.layer1_on) inputs[2] = &black_;
  if (!k.layer2_on) inputs[3] = &black_;
  ComposePush push{};
  push.factor = k.factor;
  push.mult_f = k.front_multiplier;
  push.mult_b = k.back_multiplier;
  push.mult_1 = k.layer1_multiplier;
  push.mult_2 = k.layer2_multiplier;
  push.keyed_1 = k.layer1_keyed ? 1.0f : 0.0f;
  push.keyed_2 = k.layer2_keyed ? 1.0f : 0.0f;
  push.keyed_3d = k.keyed_3d ? 1.0f : 0.0f;
  push.above_1 = k.layer1_above ? 1.0f : 0.0f;
  push.above_2 = k.layer2_above ? 1.0f : 0.0f;
  push.invert_f = k.front_upside_down;
  push.invert_b = k.back_upside_down;
  std::copy(k.clear, k.clear + 4, push.clear);
  // The same image can stand in several inputs, such as black_ for both layers. One already in the
  // shader-read layout gets no barrier.
  for (vk::Image* i : inputs)
    if (i->layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) c.image_barrier(cmd, *i, shader_read);
  VkRect2D whole{{0, 0}, {640 * scale_, 480 * scale_}};
  c.begin_rendering(cmd, window_, whole, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  c.bind_pass(cmd, compose_pass_, inputs, 4, picture_sampler_);
  c.vkd.vkCmdPushConstants(cmd, compose_pass_.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 64, &push);
  c.vkd.vkCmdDraw(cmd, 4, 1, 0, 0);
  c.vkd.vkCmdEndRendering(cmd);
}

void VkDrawing::present(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t W, uint32_t H) {
  // The sums are made in 64 bits so that they cannot wrap. An empty rectangle, or one past the
  // right or bottom edge, presents nothing: x 100 with w 1900 gives 2000, too much for a W of
  // 1920.
  if (w == 0 || h == 0 || int64_t(x) + w > W || int64_t(y) + h > H) return;
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  vk::Image& target = c.window_image(W, H);
  const uint32_t pw = 640 * scale_, ph = 480 * scale_;
  const bool fills = w == W && h == H;
  const bool native = w == pw && h == ph;
  // The filter takes over whatever the size, native or not. Its frame number is read before it is
  // raised, so a new filter starts at frame 0.
  if (filter_) {
    if (!fills) c.clear_image(cmd, target, {{0.0f, 0.0f, 0.0f, 1.0f}});
    filter_->present(window_, present_pass_, picture_sampler_, scale_, filtered_frames_++, x, y, w, h, W, H);
    return;
  }
  // The blit below writes only its own rectangle, so the borders are made black first.
  if (!fills && native) c.clear_image(cmd, target, {{0.0f, 0.0f, 0.0f, 1.0f}});
  if (native) {
    c.image_barrier(cmd, window_, transfer_source);
    c.image_barrier(cmd, target, transfer_destination);
    // Source and destination have equal sizes, so texels go over unscaled. A blit also converts
    // between colour formats, where a plain copy would move the raw bytes.
    VkImageBlit region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[1] = {int32_t(pw), int32_t(ph), 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstOffsets[0] = {x, y, 0};
    region.dstOffsets[1] = {x + int32_t(w), y + int32_t(h), 1};
    c.vkd.vkCmdBlitImage(cmd, window_.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
    return;
  }
  c.image_barrier(cmd, window_, shader_read);
  VkRect2D rect{{x, y}, {w, h}};
  c.begin_rendering(cmd, target, rect, fills ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR);
  vk::Image* input = &window_;
  c.bind_pass(cmd, present_pass_, &input, 1, picture_sampler_);
  // The offset from the left and from the bottom, the source texels per window pixel, and the
  // window height. At scale 1, x 320, y 40, w 1280, h 960 and H 1080 give 320, 80, 0.5, 0.5 and
  // 1080.
  float push[5] = {float(x), float(int64_t(H) - (int64_t(y) + h)), float(pw) / float(w), float(ph) / float(h),
                   float(H)};
  c.vkd.vkCmdPushConstants(cmd, present_pass_.pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 20, push);
  c.vkd.vkCmdDraw(cmd, 3, 1, 0, 0);
  c.vkd.vkCmdEndRendering(cmd);
}

// buffer must have room for five pictures at scale 1. The five copies are recorded first, so one
// wait serves them all.
void VkDrawing::save_pictures(uint8_t* buffer) {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  const uint32_t pw = 640 * scale_, ph = 480 * scale_;
  vk::Buffer* buffers[5];
  for (int i = 0; i < 5; ++i) {
    buffers[i] = &c.upload_buffer(uint64_t(pw) * ph * 4);
    c.image_barrier(cmd, pictures_[i], transfer_source);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {pw, ph, 1};
    c.vkd.vkCmdCopyImageToBuffer(cmd, pictures_[i].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffers[i]->buffer, 1,
                                 &region);
  }
  // The barrier makes the copied texels visible to the CPU. The reads must stay after drain(),
  // because until then the copies are only recorded.
  c.memory_barrier(cmd, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  c.drain();
  for (int i = 0; i < 5; ++i) {
    const uint8_t* from = static_cast<const uint8_t*>(buffers[i]->mapped);
    uint8_t* to = buffer + size_t(i) * picture_bytes;
    if (scale_ == 1) {
      std::memcpy(to, from, picture_bytes);
      continue;
    }
    // Keeps the top left texel of each block. At scale 3, x 2 and y 1 are read from byte (3 * 1920
    // + 6) * 4 = 23064 and written to byte (640 + 2) * 4 = 2568.
    for (uint32_t y = 0; y < 480; ++y)
      for (uint32_t x = 0; x < 640; ++x)
        std::memcpy(to + (size_t(y) * 640 + x) * 4, from + (size_t(y) * scale_ * pw + size_t(x) * scale_) * 4, 4);
  }
}

// Brings each saved picture to the present scale through staging_, so a state can be loaded at
// another scale than it was saved at.
void VkDrawing::load_pictures(const uint8_t* buffer) {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  for (int i = 0; i < 5; ++i) {
    // A buffer for each picture: the CPU fills all five before the recorded copies run, so a
    // shared one would give every picture the fifth one's texels.
    vk::Buffer& upload = c.upload_buffer(picture_bytes);
    std::memcpy(upload.mapped, buffer + size_t(i) * picture_bytes, picture_bytes);
    c.image_barrier(cmd, staging_, transfer_destination);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {640, 480, 1};
    c.vkd.vkCmdCopyBufferToImage(cmd, upload.buffer, staging_.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                 &region);
    blit_picture(cmd, staging_, pictures_[i]);
  }
}

// Draws by clearing rectangles, which needs no pipeline. Later rectangles cover earlier ones, and
// a count of 0 leaves the window black.
void VkDrawing::draw_loading_screen(const LoadingRect* rects, uint32_t count, uint32_t W, uint32_t H) {
  vk::Context& c = context_;
  VkCommandBuffer cmd = c.commands();
  vk::Image& target = c.window_image(W, H);
  c.clear_image(cmd, target, {{0.0f, 0.0f, 0.0f, 1.0f}});
  if (count == 0) return;
  c.begin_rendering(cmd, target, {{0, 0}, {target.width, target.height}});
  for (uint32_t i = 0; i < count; ++i) {
    const LoadingRect& r = rects[i];
    // A cleared rectangle must lie within the rendered area. With W 640, an x of 600 and a width
    // of 100 are cut to 600..640; one wholly outside has equal ends and is skipped.
    uint32_t x0 = std::min(uint32_t(r.x), W), x1 = std::min(uint32_t(r.x) + uint32_t(r.width), W);
    uint32_t y0 = std::min(uint32_t(r.y), H), y1 = std::min(uint32_t(r.y) + uint32_t(r.height), H);
    if (!(x0 < x1 && y0 < y1)) continue;
    VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    clear.clearValue.color = {{r.grey, r.grey, r.grey, 1.0f}};
    VkClearRect area{{{int32_t(x0), int32_t(y0)}, {x1 - x0, y1 - y0}}, 0, 1};
    c.vkd.vkCmdClearAttachments(cmd, 1, &clear, 1, &area);
  }
  c.vkd.vkCmdEndRendering(cmd);
}

}  // namespace vesk

namespace vesk {

void VkDrawing::set_filter(const std::string& path) {
  if (path == filter_path_) return;
  // Stored before loading is tried, so a preset that fails is not read again while the same path
  // is given. filter_ then stays empty and present() takes its plain ways.
  filter_path_ = path;
  // A frame in flight may still use the old filter.
  if (filter_) {
    std::shared_ptr<VkPictureFilter> old = std::move(filter_);
    context_.defer([old]() mutable { old.reset(); });
  }
  filter_.reset();
  if (!path.empty())
    if (std::optional<FilterPreset> preset = read_filter_preset(path)) {
      auto made = std::make_shared<VkPictureFilter>(context_, *preset);
      if (made->ok) {
        std::printf("filter: '%s', %zu passes\n", path.c_str(), made->passes.size());
        filter_ = std::move(made);
      }
    }
  filtered_frames_ = 0;
}

}  // namespace vesk
