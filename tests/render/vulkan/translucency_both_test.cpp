// The translucent table drawn by the OpenGL drawing's fragment lists, by its
// depth peeling and by the Vulkan drawing's fragment lists, each against the
// CPU reference of the sort byte for byte (every blend step is rounded to a
// byte); and the Vulkan slots' own edge cases: the counts read back, the room
// of the node buffer, cards without geometry shaders.
#include <string>

#include "tests/render/gl/gl_fixture.h"
#include "tests/render/translucent_table.h"
#include "vk_drawing_fixture.h"

namespace vesk::test {
namespace {

// Draws stacks of translucent layers through OpenGL and Vulkan and compares the pictures with one
// computed on the CPU. Both draw_on overloads hand a drawing, its scale and a way to read its list
// picture to draw_translucent, and the tests judge the Drawn it returns by picture and by fragment
// counts. Tests that record their own list open the list, viewport, polygon type and translucent
// part in that order, then collect, draw, end collecting and end the translucent part. The masked
// fixture swaps in a context whose feature answers are altered through globals, which must be set
// before that context is made.
Drawn draw_on(VkDrawing& d, const std::vector<Layer>& layers, bool mirrored = false) {
  return draw_translucent(
      d, d.scale(), [&] { return read_image(d.context(), d.list_image()); }, layers, mirrored);
}

Drawn draw_on(GlDrawing& d, const std::vector<Layer>& layers) {
  return draw_translucent(d, d.scale(), [&] { return read_texture(d.list_texture()); }, layers);
}

GlFeatures without_lists() {
  GlFeatures f = GlFeatures::everything();
  // Clearing this one flag leaves the drawing without fragment lists, so it falls back to depth
  // peeling on the same card.
  f.gl43 = false;
  return f;
}

class VkTranslucency : public VulkanTest {};

TEST_F(VkTranslucency, TheTableOnBothDrawingsAndBothWaysOfOpenGl) {
  ASSERT_TRUE(GlContext::get().ok()) << "no OpenGL context";
  GlContext::get().use(GlContext::Surface::small);
  GlDrawing lists;
  GlDrawing peeling(without_lists());
  // 1228800 nodes are four for each pixel of a 640 x 480 picture.
  lists.size_fragments(1228800);
  VkDrawing vk(*context);
  ASSERT_TRUE(vk.has_fragment_lists());
  vk.size_fragments(1228800);
  for (const TranslucentCase& c : translucent_cases()) {
    SCOPED_TRACE(c.name);
    Picture want = translucent_reference(c.layers);
    // The order here must match names below, and Vulkan must stay last, since the count checks
    // after the loop read got[2].
    Drawn got[3] = {draw_on(lists, c.layers), draw_on(peeling, c.layers), draw_on(vk, c.layers)};
    const char* names[3] = {"OpenGL lists", "OpenGL peeling", "Vulkan"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      std::string first;
      EXPECT_EQ(differences(got[i].picture, want, first), 0u) << first;
    }
    // Both ways of reading the count must give the number of fragments the layers cover, not
    // merely the number that reach the picture.
    EXPECT_EQ(got[2].counted, covered(c.layers));
    EXPECT_EQ(got[2].later, covered(c.layers));
    EXPECT_EQ(got[2].none, 0u);
  }
  // OpenGL keeps an error flag until it is read, so one check here speaks for the calls of the
  // whole loop.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VkTranslucency, AtScaleThreeAndThroughAMirroredViewport) {
  std::vector<Layer> layers = stack(9, 0);
  layers[3].mode = 2;
  layers[5].mode = 1;
  // One reference serves both passes: neither the scale nor the mirrored viewport may change a
  // byte of the result.
  Picture want = translucent_reference(layers);
  VkDrawing d(*context);
  d.set_scale(3);
  // At scale 3 each pixel becomes 3 x 3, so this is one node per fine pixel of a 1920 x 1440
  // picture.
  d.size_fragments(9 * 307200);
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "upright");
    std::string first;
    EXPECT_EQ(differences(draw_on(d, layers, mirrored).picture, want, first), 0u) << first;
  }
}

// Groups 0 and 2 collect in one list, slot 2; the mask picks the larger.
TEST_F(VkTranslucency, FragmentCountTakesTheLargestOverTheMask) {
  VkDrawing d(*context);
  d.size_fragments(100000);
  Scene s;
  // 10 x 10 gives 100 fragments and the next quad 30 x 20 gives 600; different sizes show which
  // group a count came from.
  uint32_t small = s.quad(0, 0, 10, 10, colour(200, 0, 0, 100), -3);
  uint32_t large = s.quad(0, 0, 30, 20, colour(0, 200, 0, 100), -3);
  MeshState st;
  st.variant.collect = true;
  st.blend_index = 2;
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(translucent_type);
  const uint32_t groups[2] = {0, 2}, quads[2] = {small, large};
  for (int i = 0; i < 2; ++i) {
    d.begin_translucent();
    // A mesh whose variant collects draws nothing outside collecting, so the draw has to stand
    // between this call and end_collecting.
    d.collect_fragments(groups[i], 2);
    d.draw_triangles(mesh_of(quads[i], 2), st);
    d.end_collecting();
    d.count_fragments_later(groups[i], 2);
    d.end_translucent(true);
  }
  d.end_polygon_type();
  d.end_list();
  // Not sent yet: asking drains.
  EXPECT_EQ(d.count_submissions()[2], context->submissions + 1);
  uint64_t before = context->submissions;
  // Mask 0x05 has bits 0 and 2 set, so the answer is the larger of 100 and 600, not their sum of
  // 700.
  EXPECT_EQ(d.fragment_count(2, 0x05), 600u);
  EXPECT_GT(context->submissions, before);
  // Reading the count clears the slot's pending submission, so the further questions below are
  // answered from what was already read back.
  EXPECT_EQ(d.count_submissions()[2], 0u);
  EXPECT_EQ(d.fragment_count(2, 0x01), 100u);
  EXPECT_EQ(d.fragment_count(2, 0x04), 600u);
  // An empty mask chooses no group and gives 0, even though the slot holds counts.
  EXPECT_EQ(d.fragment_count(2, 0), 0u);
  EXPECT_EQ(d.fragment_count(1, 0x05), 0u);  // nothing copied for slot 1
  d.count_fragments_later(0, 1);
  // Forgetting drops the slot's pending submission without reading it; the copy is already
  // recorded, so the commands are still drained below.
  d.forget_fence(1);
  EXPECT_EQ(d.count_submissions()[1], 0u);
  context->drain();
}

// A count whose submission went ahead waits for that frame only.
TEST_F(VkTranslucency, ACountSentAheadIsReadAfterItsFrame) {
  VkDrawing d(*context);
  d.size_fragments(100000);
  // 40 x 25 covers 1000 pixels. This first count leaves an older value in play, so the 21 below
  // must come from the new frame.
  Drawn got = draw_on(d, {{0, 0, 40, 25, 3.0f, {250, 250, 250, 255}}});
  EXPECT_EQ(got.later, 1000u);
  Scene s;
  uint32_t q = s.quad(0, 0, 7, 3, colour(200, 0, 0, 100), -3);
  MeshState st;
  st.variant.collect = true;
  st.blend_index = 2;
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(translucent_type);
  d.begin_translucent();
  d.collect_fragments(3, 0);
  d.draw_triangles(mesh_of(q, 2), st);
  d.end_collecting();
  d.count_fragments_later(3, 0);
  d.end_translucent(true);
  d.end_list();
  // The reference is taken before current_frame changes, because frame() would then name the other
  // frame.
  vk::Frame& sent = context->frame();
  context->submit(sent, VK_NULL_HANDLE, VK_NULL_HANDLE);
  // Flipping between the two frames by hand leaves the count's frame sent but no longer current,
  // so the read has to wait for it rather than submit it.
  context->current_frame ^= 1;
  EXPECT_EQ(d.fragment_count(0, 1u << 3), 21u);
  // The wait has also marked the frame as no longer under way.
  EXPECT_FALSE(sent.submitted);
  context->drain();
}

TEST_F(VkTranslucency, TheRoomOfTheNodeBuffer) {
  VkDrawing d(*context);
  d.size_fragments(0);
  // A node takes 32 bytes. Asking for 0 still makes room for one, so the buffer is never empty; 5
  // nodes take 5 x 32 = 160 bytes.
  EXPECT_EQ(d.node_buffer().size, 32u);
  VkBuffer first = d.node_buffer().buffer;
  d.size_fragments(5);
  EXPECT_EQ(d.node_buffer().size, 160u);
  EXPECT_NE(d.node_buffer().buffer, first);
  // The limit is the largest number of whole nodes the card can bind as one storage buffer.
  EXPECT_EQ(d.most_fragments(), context->properties.limits.maxStorageBufferRange / 32);
}

// With no translucent polygon drawn the sort pass is not recorded: the below
// copy is never touched.
TEST_F(VkTranslucency, EndTranslucentFalseRecordsNothing) {
  VkDrawing d(*context);
  d.size_fragments(1000);
  Scene s;
  d.begin_list(s.list, ListOptions{});
  d.begin_viewport();
  d.begin_polygon_type(translucent_type);
  d.begin_translucent();
  d.collect_fragments(0, 0);
  d.end_collecting();
  d.end_translucent(false);
  EXPECT_EQ(d.below_copy().layout, VK_IMAGE_LAYOUT_UNDEFINED);
  // Nothing was drawn between the two calls, so the flag alone decides whether the sort pass is
  // recorded.
  d.end_translucent(true);
  EXPECT_EQ(d.below_copy().layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  d.end_list();
  context->drain();
}

// Fragments beyond a room of 1 are dropped and counted; drawn again in the
// room the count asks for, the picture is the large room's.
TEST_F(VkTranslucency, TheOverflowRedrawEqualsTheLargeRoomPicture) {
  std::vector<Layer> layers = stack(9, 0);
  VkDrawing d(*context);
  d.size_fragments(1);
  Drawn small = draw_on(d, layers);
  // The counter goes on past the end of the buffer, which is what lets it serve as the size for
  // the redraw.
  EXPECT_EQ(small.counted, covered(layers));
  d.size_fragments(small.counted);
  Drawn again = draw_on(d, layers);
  std::string first;
  EXPECT_EQ(differences(again.picture, translucent_reference(layers), first), 0u) << first;
  // The two pictures must differ, or the first draw would not have overflowed and the test would
  // prove nothing.
  EXPECT_FALSE(small.picture.bytes == again.picture.bytes);
}

// Node buffers at the card's whole storage range (128 MiB on lavapipe) at the
// largest scales.
TEST_F(VkTranslucency, TheLargestRoomAtScalesFourAndSix) {
  std::vector<Layer> layers = stack(4, 0);
  Picture want = translucent_reference(layers);
  for (uint32_t scale : {4u, 6u}) {
    SCOPED_TRACE(scale);
    VkDrawing d(*context);
    d.set_scale(scale);
    // With a range of 128 MiB this is 134217728 / 32 = 4194304 nodes, fewer than the 4915200
    // pixels of a 2560 x 1920 picture at scale 4.
    d.size_fragments(d.most_fragments());
    EXPECT_EQ(d.node_buffer().size, uint64_t(d.most_fragments()) * 32);
    std::string first;
    EXPECT_EQ(differences(draw_on(d, layers).picture, want, first), 0u) << first;
  }
}

// A context whose card answers without geometry shaders (and, when asked,
// without tessellation either).
bool mask_tessellation = false;
// A global, since the replacement is a plain function pointer and has nowhere else to keep the
// real one. It is set when the name is looked up, which comes before any call.
PFN_vkGetPhysicalDeviceFeatures2 real_features = nullptr;
void VKAPI_CALL masked_features(VkPhysicalDevice card, VkPhysicalDeviceFeatures2* f) {
  // The real answer is filled in first, as it would otherwise overwrite the masked fields.
  real_features(card, f);
  f->features.geometryShader = VK_FALSE;
  if (mask_tessellation) f->features.tessellationShader = VK_FALSE;
}
PFN_vkVoidFunction VKAPI_CALL masked_proc_addr(VkInstance instance, const char* name) {
  PFN_vkVoidFunction f = vkGetInstanceProcAddr(instance, name);
  // Only this exact name is replaced; every other lookup gets the loader's own function.
  if (std::string(name) == "vkGetPhysicalDeviceFeatures2") {
    real_features = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(f);
    return reinterpret_cast<PFN_vkVoidFunction>(masked_features);
  }
  return f;
}

class VkTranslucencyMasked : public VulkanTest {
 protected:
  // The ASSERT inside returns from this helper alone, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void masked_context(bool tessellation_too) {
    end_context();
    // Set before the context is made, because the features are asked for while making it.
    mask_tessellation = tessellation_too;
    std::string error;
    context = vk::Context::make(
        masked_proc_addr, VulkanInstance::get().instance, VK_NULL_HANDLE, VK_NULL_HANDLE,
        [this](VkPhysicalDevice card, const VkDeviceCreateInfo& info) {
          VkDevice d = VK_NULL_HANDLE;
          if (vkCreateDevice(card, &info, nullptr, &d) != VK_SUCCESS) return VkDevice(VK_NULL_HANDLE);
          // The fixture keeps the handle of the new device in place of the one it had before.
          device = d;
          return d;
        },
        error);
    ASSERT_NE(context, nullptr) << error;
    // The counts start again at zero because the new context's hooks add to them from here on.
    locks = unlocks = 0;
    context->queue_lock = [this] { ++locks; };
    context->queue_unlock = [this] { ++unlocks; };
  }
};

TEST_F(VkTranslucencyMasked, TessellationWithoutGeometryShadersSortsAsWell) {
  ASSERT_NO_FATAL_FAILURE(masked_context(false));
  ASSERT_FALSE(context->geometry_shaders);
  ASSERT_TRUE(context->tessellation_for_geometry);
  VkDrawing d(*context);
  // Without geometry shaders the drawing reports no fragment lists, yet the pictures and counts
  // below must equal those of a card that has them.
  EXPECT_FALSE(d.has_fragment_lists());
  EXPECT_FALSE(d.can_draw_native());
  d.size_fragments(1228800);
  // The braces hold copies of the two cases, which live as long as the loop; case 4 needs a list
  // of at least five.
  for (const TranslucentCase& c : {translucent_cases()[0], translucent_cases()[4]}) {
    SCOPED_TRACE(c.name);
    Drawn got = draw_on(d, c.layers);
    std::string first;
    EXPECT_EQ(differences(got.picture, translucent_reference(c.layers), first), 0u) << first;
    EXPECT_EQ(got.counted, covered(c.layers));
  }
}

TEST_F(VkTranslucencyMasked, NeitherGeometryNorTessellationDrawsNoTranslucentPolygon) {
  ASSERT_NO_FATAL_FAILURE(masked_context(true));
  ASSERT_FALSE(context->geometry_or_tessellation);
  VkDrawing d(*context);
  d.size_fragments(1000);
  std::vector<Layer> layers = stack(4, 0);
  // The capture spans both draws, so comparing with a single line shows that the error is printed
  // once, not once per draw.
  testing::internal::CaptureStderr();
  Drawn first = draw_on(d, layers);
  Drawn second = draw_on(d, layers);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: vulkan: no translucent polygons on this card (no geometry nor tessellation shaders)\n");
  for (const Drawn* got : {&first, &second}) {
    EXPECT_EQ(got->counted, 0u);
    // ASSERT ends the test at the first wrong pixel instead of reporting each one.
    for (uint32_t y = 0; y < translucent_height; ++y)
      for (uint32_t x = 0; x < translucent_width; ++x) ASSERT_EQ(got->picture.at(x, y), translucent_background);
  }
}

}  // namespace
}  // namespace vesk::test
