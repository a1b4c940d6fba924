// The Neon 250 scene as the builder and the drawings share it.
#include "pmx1/pmx_scene.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Pins a new scene's starting values, then shows that images are shared: the scene's vector holds
// a shared pointer, so an image outlives its maker's own.
TEST(PmxScene, NewSceneIsEmptyAndNotReady) {
  PmxScene s;
  EXPECT_TRUE(s.triangles.empty());
  EXPECT_TRUE(s.draws.empty());
  EXPECT_TRUE(s.images.empty());
  EXPECT_TRUE(s.forgotten.empty());
  EXPECT_EQ(s.most_w, 1.0f);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.fog_density, 0.0f);
  EXPECT_EQ(s.fog_color, 0u);
  EXPECT_EQ(s.fog_vertex_color, 0u);
  for (uint8_t b : s.fog_table) EXPECT_EQ(b, 0);
}

TEST(PmxScene, ImagesLiveAsLongAsAnyHolder) {
  auto image = std::make_shared<PmxImage>(PmxImage{7, 8, 1024, {std::vector<uint32_t>(8 * 1024, 0x11223344u)}});
  std::weak_ptr<PmxImage> seen = image;
  {
    PmxScene s;
    s.images.push_back(image);
    // The scene is now the only owner, so the weak pointer expires just when the inner block ends.
    image.reset();
    EXPECT_FALSE(seen.expired());
    EXPECT_EQ(s.images[0]->levels[0].size(), 8u * 1024u);
  }
  EXPECT_TRUE(seen.expired());
}

}  // namespace
}  // namespace vesk
