// Translucent polygons through the drawing's fragment lists (OpenGL 4.3) and
// through depth peeling (a drawing made without 4.3, and the whole program in
// its 4.1 run), both against a CPU reference of the sort: the list walked for
// the next eight fragments at a time, farthest first and at equal depth in
// sent order, each step rounded to a byte.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tests/render/gl/gl_fixture.h"
#include "tests/render/gl/scene.h"
#include "tests/render/gl/sort_reference.h"
#include "tests/render/translucent_table.h"

namespace vesk::test {
namespace {

const Rgba background = translucent_background;

Picture reference(const std::vector<Layer>& layers) { return translucent_reference(layers); }

Drawn draw_translucent(GlDrawing& d, const std::vector<Layer>& layers, bool mirrored = false) {
  return test::draw_translucent(d, d.scale(), [&] { return read_texture(d.list_texture()); }, layers, mirrored);
}

GlFeatures without_lists() {
  GlFeatures f = GlFeatures::everything();
  f.gl43 = false;
  return f;
}

using Case = TranslucentCase;
std::vector<Case> cases() { return translucent_cases(); }

class GlTranslucency : public GlTest {};

TEST_F(GlTranslucency, ReferenceWalksEightAtATimeAsOneSortedChain) {
  // Twelve fragments of one pixel: eight a walk gives the chain of all of
  // them blended farthest first.
  std::vector<Layer> l = stack(12);
  std::vector<Fragment> list;
  for (size_t k = 0; k < l.size(); ++k) list.push_back(fragment_of(l[k], uint32_t(k)));
  std::vector<Fragment> sorted = list;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Fragment& a, const Fragment& b) { return a.depth > b.depth; });
  float chain[4] = {float(background.r), float(background.g), float(background.b), float(background.a)};
  for (const Fragment& f : sorted) blend(chain, f);
  Rgba got = sort_reference(background, list);
  EXPECT_EQ(got, (Rgba{uint8_t(chain[0]), uint8_t(chain[1]), uint8_t(chain[2]), uint8_t(chain[3])}));
}

TEST_F(GlTranslucency, ListsAndPeelingGiveTheReferenceByteForByte) {
  GlDrawing lists;
  GlDrawing peeling(without_lists());
  ASSERT_FALSE(peeling.has_fragment_lists());
  EXPECT_EQ(peeling.most_fragments(), 0xFFFFFFFFu);
  EXPECT_EQ(lists.has_fragment_lists(), lists.features().gl43);
  lists.size_fragments(1228800);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Picture want = reference(c.layers);
    for (GlDrawing* d : {&lists, &peeling}) {
      SCOPED_TRACE(d == &peeling ? "peeling" : d->has_fragment_lists() ? "fragment lists" : "peeling (4.1)");
      Drawn got = draw_translucent(*d, c.layers);
      std::string first;
      EXPECT_EQ(differences(got.picture, want, first), 0u) << first;
      if (d->has_fragment_lists()) {
        // One fragment a covered pixel and layer.
        EXPECT_EQ(got.counted, covered(c.layers));
        EXPECT_EQ(got.later, covered(c.layers));
      } else {
        EXPECT_EQ(got.counted, 1u);
        EXPECT_EQ(got.later, 0u);
      }
      EXPECT_EQ(got.none, 0u);
    }
  }
}


// The buffers made again at another scale; a mirrored viewport leaves
// clockwise front faces behind, which the whole-picture passes must not cull.
TEST_F(GlTranslucency, AtScaleThreeAndThroughAMirroredViewport) {
  std::vector<Layer> layers = stack(9, 0);
  layers[3].mode = 2;
  layers[5].mode = 1;
  Picture want = reference(layers);
  GlDrawing lists;
  GlDrawing peeling(without_lists());
  for (GlDrawing* d : {&lists, &peeling}) {
    SCOPED_TRACE(d->has_fragment_lists() ? "fragment lists" : "peeling");
    d->set_scale(3);
    d->size_fragments(9 * 307200);
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(mirrored ? "mirrored" : "upright");
      std::string first;
      EXPECT_EQ(differences(draw_translucent(*d, layers, mirrored).picture, want, first), 0u) << first;
    }
  }
}

TEST_F(GlTranslucency, CollectingProgramsAreMadeAheadByBothWays) {
  MeshVariant v;
  v.collect = true;
  v.has_texture = true;
  v.has_fog = true;
  GlDrawing lists;
  GlDrawing peeling(without_lists());
  for (GlDrawing* d : {&lists, &peeling}) {
    d->size_fragments(1228800);
    d->begin_preparing();
    d->prepare_program(v.key());
    d->end_preparing();
    EXPECT_TRUE(d->has_program(v.key()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

TEST_F(GlTranslucency, FragmentsBeyondTheRoomAreDroppedAndStillCounted) {
  GlDrawing d;
  if (!d.has_fragment_lists()) GTEST_SKIP() << "peeling keeps no lists";
  std::vector<Layer> one = {{0, 0, 100, 100, 3.0f, {250, 250, 250, 255}}};
  d.size_fragments(100);
  Drawn got = draw_translucent(d, one);
  EXPECT_EQ(got.counted, 10000u);
  EXPECT_EQ(got.later, 10000u);
  uint32_t drawn = 0;
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 100; ++x) drawn += got.picture.at(x, y) == (Rgba{250, 250, 250, 0});
  EXPECT_EQ(drawn, 100u);
  EXPECT_EQ(got.picture.at(150, 120), background);
}

}  // namespace
}  // namespace vesk::test
