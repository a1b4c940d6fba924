// The Vulkan drawing on lavapipe under the validation layer: its life, the
// list state it keeps, textures, samplers, kept sets and stamps, and the
// pictures' edge cases.
#include "vk_drawing_fixture.h"

namespace vesk::test {
namespace {

using VkDrawingTest = VulkanTest;

TEST_F(VkDrawingTest, QuadCoversThePixelsWhoseCentresItHolds) {
  VkDrawing d(*context);
  EXPECT_EQ(context->pictures.at(1), &d.window());
  Scene s;
  uint32_t first = s.quad(10, 20, 30, 50, colour(255, 128, 0));
  Picture p = draw_list(d, s, {{mesh_of(first, 2), MeshState{}}});
  const Rgba drawn{255, 128, 0, 0}, cleared{0, 0, 0, 255};
  struct Case {
    uint32_t x, y;
    Rgba want;
  } cases[] = {{10, 20, drawn}, {29, 49, drawn}, {9, 20, cleared}, {10, 19, cleared},
               {30, 49, cleared}, {29, 50, cleared}, {20, 35, drawn}};
  for (const Case& c : cases) EXPECT_EQ(p.at(c.x, c.y), c.want) << c.x << "," << c.y;
}

}  // namespace
}  // namespace vesk::test
