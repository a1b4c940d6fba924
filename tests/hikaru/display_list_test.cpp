// The display list as vertex instructions fill it: strips, fans, two-sided
// triangles, dropped degenerate ones, shared records and the ring.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_test_util.h"

namespace vesk::test {
namespace {

constexpr uint32_t tri = 0xE00;  // triangle bits 9-11
constexpr uint32_t fan = 0x002;
constexpr uint32_t flip = 0x001;  // winding bit 0
constexpr uint32_t two_sided = 1u << 23;

std::vector<uint32_t> indices(const DisplayList& l) {
  return std::vector<uint32_t>(l.indices.data, l.indices.data + l.indices.count);
}

struct P {
  float x, y, z;
};

class DisplayListTest : public ::testing::Test {
 protected:
  GpuRig rig;
  DisplayList& list() { return rig.gpu->list(); }
};

TEST_F(DisplayListTest, StripOfFiveWindsByTheWords) {
  ListWriter w(rig, 0x1000);
  w.poly_type(1);
  P p[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}};
  uint32_t bits[5] = {0, 0, tri, tri | flip, tri};
  for (int i = 0; i < 5; ++i) w.position(bits[i] | 0xFFu << 24, p[i].x, p[i].y, p[i].z);
  uint32_t kill_at = w.address();
  w.kill();
  rig.start(0x48001000);
  rig.run(1000);

  DisplayList& l = list();
  ASSERT_EQ(l.vertices.count, 5u);
  EXPECT_EQ(indices(l), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(l.vertices.data[i].position[0], p[i].x);
    EXPECT_EQ(l.vertices.data[i].position[1], p[i].y);
    EXPECT_EQ(l.vertices.data[i].flags, 0xC0);  // bits 13 and 14 clear
    EXPECT_EQ(l.vertices.data[i].alpha, 255);
  }
  ASSERT_EQ(l.mesh_counts[0][1], 1u);
  const HikaruMesh& m = l.meshes[0][1][0];
  EXPECT_EQ(m.triangles, 3u);
  EXPECT_EQ(m.first_index, 0u);
  EXPECT_EQ(m.open_address, 0x48001004u);
  EXPECT_EQ(m.close_address, kill_at);
  EXPECT_EQ(m.poly_type, 1u);
  EXPECT_EQ(m.instances, 1u);
  EXPECT_EQ(m.alpha, 1.0f);
}

TEST_F(DisplayListTest, FanKeepsItsFirstVertex) {
  ListWriter w(rig, 0x1000);
  w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 1, 1, 0);
  w.position(tri | fan, 0, 1, 0).position(tri | fan, -1, 0, 0).kill();
  rig.start(0x48001000);
  rig.run(1000);
  EXPECT_EQ(list().vertices.count, 5u);
  EXPECT_EQ(indices(list()), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST_F(DisplayListTest, TwoSidedTrianglesShareTheirBackFaces) {
  ListWriter w(rig, 0x1000);
  w.all(0, 0, 0, 0, 0, 0, 0, 0, 1);
  w.all(0, 1, 0, 0, 0, 0, 0, 1, 0);
  w.all(tri | two_sided, 0, 1, 0, 0, 0, 1, 0, 0);
  w.all(tri | two_sided, 1, 1, 0, 0, 0, 0.5f, 0.5f, 0);
  w.kill();
  rig.start(0x48001000);
  rig.run(1000);
  DisplayList& l = list();
  ASSERT_EQ(l.vertices.count, 8u);
  EXPECT_EQ(indices(l), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 1, 2, 6, 5, 7, 4}));
  // Back copies: of vertices 0, 2, 1 and 6, normals negated.
  const int copies[][2] = {{3, 0}, {4, 2}, {5, 1}, {7, 6}};
  for (auto [back, front] : copies) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(l.vertices.data[back].position[k], l.vertices.data[front].position[k]);
      EXPECT_EQ(l.vertices.data[back].normal[k], -l.vertices.data[front].normal[k]);
    }
  }
  EXPECT_EQ(l.meshes[0][0][0].triangles, 4u);
}

TEST_F(DisplayListTest, DegenerateTrianglesDropOnlyWithEqualFlags) {
  struct Case {
    const char* name;
    uint32_t third_bits;
    uint32_t triangles;
  } cases[] = {
      {"collinear, equal flags", tri, 0},
      {"collinear, flags byte differs", tri | 0x1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuRig r;
    ListWriter w(r, 0x1000);
    w.position(0, 0, 0, 0).position(0, 1, 1, 1).position(c.third_bits, 2, 2, 2).kill();
    r.start(0x48001000);
    r.run(1000);
    EXPECT_EQ(r.gpu->list().indices.count, 3 * c.triangles);
    EXPECT_EQ(r.gpu->list().meshes[0][0][0].triangles, c.triangles);
  }
}

TEST_F(DisplayListTest, MeshesShareEqualRecords) {
  ListWriter w(rig, 0x1000);
  auto triangle = [&] { w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 0, 1, 0); };
  triangle();
  w.op({0x088});  // not a vertex instruction: the mesh closes
  triangle();
  w.op({0x088});
  w.op({0x194 | 2u << 24 | 5u << 16, 0x00010002});  // only the spot table changes
  triangle();
  w.op({0x088});
  w.diffuse(0x112233);
  triangle();
  w.kill();
  rig.start(0x48001000);
  rig.run(1000);
  DisplayList& l = list();
  ASSERT_EQ(l.mesh_counts[0][0], 4u);
  EXPECT_EQ(l.viewports.count, 1u);
  EXPECT_EQ(l.texheads.count, 1u);
  EXPECT_EQ(l.modelviews.count, 2u);  // the effective matrix and matrix C
  EXPECT_EQ(l.lightsets.count, 2u);
  EXPECT_EQ(l.materials.count, 2u);
  const HikaruMesh* m = l.meshes[0][0];
  uint32_t lightsets[] = {0, 0, 1, 1}, materials[] = {0, 0, 0, 1};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m[i].serial, i);
    EXPECT_EQ(m[i].lightset, lightsets[i]);
    EXPECT_EQ(m[i].material, materials[i]);
    EXPECT_EQ(m[i].modelview, 0u);
    EXPECT_EQ(m[i].second_modelview, 1u);
  }
  // Row 2, word 5 of the spot table: points 16·2 + 10 and + 11 of light set 1.
  EXPECT_EQ(l.spot_tables[64 + 32 + 10], 1);
  EXPECT_EQ(l.spot_tables[64 + 32 + 11], 2);
  // The strip went on into the new material: the last triangle's vertices
  // are new copies with the new diffuse colour.
  EXPECT_EQ(l.vertices.data[l.vertices.count - 1].color0[0], 0x33);
  EXPECT_EQ(l.vertices.data[l.vertices.count - 1].color0[2], 0x11);
}

// A mesh shares the records of the one before without comparing them until
// one of the instructions that set them runs: each of those between two
// meshes makes the second mesh take a new record, and writing back the same
// values lets it share again.
TEST(DisplayListSharing, EveryWriterOfASharedRecordEndsTheSharing) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint32_t>> between;  // instructions between the two meshes
    uint32_t viewports, lightsets, modelviews;
  } cases[] = {
      {"viewport recall", {{0x003 | 1u << 16}}, 2, 1, 2},
      {"viewport recall of the same", {{0x003}}, 1, 1, 2},
      {"viewport push", {{0x003 | 2u << 12 | 1u << 16}}, 2, 1, 2},
      {"spot table word", {{0x194 | 1u << 24 | 3u << 16, 0x00050006}}, 1, 2, 2},
      {"spot table word past the light set's", {{0x194 | 1u << 24 | 9u << 16, 0x00050006}}, 1, 1, 2},
      {"light set recall", {{0x064 | 4u << 16, 0, 0, 0}, {0x043 | 0x1000 | 4u << 16}}, 1, 2, 2},
      {"matrix C row", {{0x161 | 0x100 | 0x40000 | 1u << 16, bits_of(2.0f), 0, 0}}, 1, 1, 3},
      {"matrix C row of the same", {{0x161 | 0x100 | 0x40000 | 1u << 16, 0, 0, 0}}, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuRig rig;
    ListWriter w(rig, 0x1000);
    w.clip_z(1.0f, 0.0f, 0.0f).vp_commit(0).clip_z(2.0f, 0.0f, 0.0f).vp_commit(1).vp_recall(0);
    auto triangle = [&] { w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 0, 1, 0).op({0x088}); };
    triangle();
    for (const auto& op : c.between)
      for (uint32_t word : op) {
        rig.put(w.at, word);
        w.at += 4;
      }
    triangle();
    triangle();  // shares with the second
    w.kill();
    rig.start(0x48001000);
    rig.run(1000);
    rig.finished.clear();
    const DisplayList& l = rig.gpu->list();
    EXPECT_EQ(l.viewports.count, c.viewports);
    EXPECT_EQ(l.lightsets.count, c.lightsets);
    EXPECT_EQ(l.modelviews.count, c.modelviews);
  }
}

// A new list clears the light set's mask: its first mesh takes a new light
// set even in the same frame's display list.
TEST(DisplayListSharing, AListStartEndsTheSharingOfTheLightSet) {
  GpuRig rig;
  ListWriter w(rig, 0x1000);
  w.op({0x064 | 4u << 16, 0, 0, 0}).op({0x043 | 0x1000 | 4u << 16});
  w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 0, 1, 0).kill();
  ListWriter second(rig, 0x2000);
  second.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 0, 1, 0).kill();
  rig.start(0x48001000);
  rig.run(1000);
  rig.start(0x48002000);
  rig.run(1000);
  rig.finished.clear();
  const DisplayList& l = rig.gpu->list();
  ASSERT_EQ(l.lightsets.count, 2u);
  EXPECT_EQ(l.lightsets.data[0].mask, 1u);
  EXPECT_EQ(l.lightsets.data[1].mask, 0u);
}

// Meshes that each take a new record of every table, far past the room the
// tables start with, in two lists of the ring: every record kept as written
// (the lists' kept hashes made by the tree that grew the tables each mesh).
TEST_F(DisplayListTest, TablesGrowPastTheirFirstRoomKeepingEveryRecord) {
  constexpr uint32_t meshes = 300;
  ListWriter w(rig, 0x1000);
  for (uint32_t i = 0; i < meshes; ++i) {
    w.clip_z(float(i + 1), 1.0f, 0.5f).vp_commit(0).vp_recall(0);
    w.diffuse(i);
    w.tex_word(2, i & 0xFF);
    w.op({0x194 | 2u << 24 | 5u << 16, i});  // the spot table: a new light set
    w.row(3, float(i), 0, 0);
    w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 0, 1, 0);
    w.op({0x088});
  }
  w.kill();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    rig.gpu->advance_ring();
    rig.start(0x48001000);
    rig.run(1u << 30);
    DisplayList& l = list();
    ASSERT_EQ(l.mesh_counts[0][0], meshes);
    EXPECT_EQ(l.viewports.count, meshes);
    EXPECT_EQ(l.materials.count, meshes);
    EXPECT_EQ(l.texheads.count, meshes);
    EXPECT_EQ(l.lightsets.count, meshes);
    EXPECT_EQ(l.modelviews.count, meshes + 1);  // matrix C once
    for (uint32_t i = 0; i < meshes; ++i) {
      const HikaruMesh& m = l.meshes[0][0][i];
      EXPECT_EQ(m.serial, i);
      EXPECT_EQ(l.viewports.data[m.viewport].clip[4], float(i + 1));
      EXPECT_EQ(l.materials.data[m.material].diffuse[0], i & 0xFF);
      EXPECT_EQ(l.materials.data[m.material].diffuse[1], i >> 8);
      EXPECT_EQ(l.texheads.data[m.texhead].word_2c1 >> 16, i & 0xFF);
      EXPECT_EQ(l.spot_tables[64 * m.lightset + 32 + 11], i);
      EXPECT_EQ(l.modelviews.data[m.modelview].m[3][0], float(i));
      EXPECT_EQ(m.triangles, 1u);
    }
  }
}

TEST_F(DisplayListTest, PositionsBeforeThreeEmitNothingAndAStartCountsAgain) {
  ListWriter a(rig, 0x1000);
  a.position(0, 0, 0, 0).position(0, 1, 0, 0).kill();
  ListWriter b(rig, 0x2000);
  b.position(tri, 0, 1, 0).kill();
  rig.start(0x48001000);
  rig.run(1000);
  EXPECT_EQ(list().indices.count, 0u);
  rig.start(0x48002000);
  rig.run(1000);
  EXPECT_EQ(list().indices.count, 0u);
  EXPECT_EQ(rig.gpu->strip_count, 1u);
}

TEST_F(DisplayListTest, TexcoordsScaledPannedAndDividedBySize) {
  ListWriter w(rig, 0x1000);
  // 2C1: scale bit 14, width exponent 1, height exponent 2, format 2 (I4).
  w.op({0x2C1 | 0x4000 | (1u | 2u << 3 | 2u << 10) << 16});
  w.op({0x0D1 | 1u << 16, 32u | static_cast<uint32_t>(static_cast<uint16_t>(-16)) << 16});
  w.all(1u << 18, 0, 0, 0, 8, -16, 0, 0, 1);
  w.kill();
  rig.start(0x48001000);
  rig.run(1000);
  ASSERT_EQ(rig.gpu->strip_count, 1u);
  const HikaruVertex& v = rig.gpu->window[rig.gpu->order[2]].vertex;
  EXPECT_EQ(v.texcoord[0], 10.0f / 64);    // (0.5·16 + 32/16) / 2^(4+1+1)
  EXPECT_EQ(v.texcoord[1], -17.0f / 128);  // (−1·16 − 16/16) / 2^(4+2+1)
}

TEST_F(DisplayListTest, PackedPositionAndNormal) {
  ListWriter w(rig, 0x1000);
  w.op({0x901 | 141u << 16});  // precision 1.0
  w.op({0x12C, 100u << 10 | 0x080, static_cast<uint32_t>(-64) << 10 | 0x3FF, 0x200});
  w.kill();
  rig.start(0x48001000);
  rig.run(1000);
  const HikaruVertex& v = rig.gpu->window[rig.gpu->order[2]].vertex;
  EXPECT_EQ(v.position[0], 100.0f / 64);
  EXPECT_EQ(v.position[1], -1.0f);
  EXPECT_EQ(v.position[2], 0.0f);
  EXPECT_EQ(v.normal[0], 0.5f);          // 128 / 256
  EXPECT_EQ(v.normal[1], -1.0f / 256);   // -1 / 256
  EXPECT_EQ(v.normal[2], -2.0f);         // 0x200 is -512
}

TEST_F(DisplayListTest, TexcoordsOfThreeChangeTheTextureHeadOnlyWhenItDiffers) {
  ListWriter w(rig, 0x1000);
  w.op({0x2C1 | 0x0001u << 16});  // width exponent 1
  w.tex_commit(5);
  w.op({0x2C1});  // back to a head that differs from entry 5
  w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(0, 0, 1, 0);
  uint32_t first = w.address();
  w.op({0x0E8 | 5u << 16 | tri, 256, 256 | 512u << 16, 0});
  w.op({0x0E8 | 5u << 16 | tri, 0, 0, 0});
  w.kill();
  rig.start(0x48001000);
  rig.run(1000);
  DisplayList& l = list();
  ASSERT_EQ(l.mesh_counts[0][0], 2u);
  EXPECT_EQ(l.meshes[0][0][0].close_address, first);
  EXPECT_EQ(l.meshes[0][0][1].open_address, first);
  EXPECT_EQ(l.meshes[0][0][1].triangles, 2u);
  EXPECT_EQ(l.texheads.count, 2u);
  EXPECT_EQ(l.texheads.data[1].word_2c1, 0x000102C1u);
  // The first 0E8's coordinates: newest, middle, oldest; u over 32, v over 16.
  ASSERT_GE(l.vertices.count, 3u);
  EXPECT_EQ(l.vertices.data[0].texcoord[0], 0.0f);  // oldest
  EXPECT_EQ(l.vertices.data[1].texcoord[0], 16.0f / 32);
  EXPECT_EQ(l.vertices.data[1].texcoord[1], 32.0f / 16);
  EXPECT_EQ(l.vertices.data[2].texcoord[0], 16.0f / 32);
}

TEST_F(DisplayListTest, RingOfThreeEmptiesTheNewList) {
  ListWriter w(rig, 0x1000);
  w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 0, 1, 0).kill();
  rig.start(0x48001000);
  rig.run(1000);
  DisplayList* first = rig.gpu->current;
  EXPECT_EQ(first->indices.count, 3u);
  rig.gpu->advance_ring();
  EXPECT_NE(rig.gpu->current, first);
  EXPECT_EQ(rig.gpu->ring_index, 1u);
  EXPECT_EQ(first->indices.count, 3u);  // the renderer may still draw it
  rig.gpu->advance_ring();
  rig.gpu->advance_ring();
  EXPECT_EQ(rig.gpu->current, first);
  EXPECT_EQ(first->indices.count, 0u);
  EXPECT_EQ(first->vertices.count, 0u);
  EXPECT_EQ(first->mesh_counts[0][0], 0u);
  EXPECT_EQ(first->last_modelview, DisplayList::none);
  for (auto& e : rig.gpu->window) EXPECT_EQ(e.index, DisplayList::none);
}

TEST_F(DisplayListTest, BucketIndicesOutOfRangeAreRefused) {
  ListWriter w(rig, 0x1000);
  w.nop();
  w.position(0, 0, 0, 0).position(0, 1, 0, 0).position(tri, 0, 1, 0).kill();
  rig.start(0x48001000);
  rig.gpu->run_cp(1);
  rig.gpu->poly_type = 9;  // as a damaged stored state could leave it
  rig.run(1000);
  EXPECT_TRUE(rig.reported("CP @48001004: mesh of viewport group 0 and polygon type 9 refused"));
  for (auto& row : list().mesh_counts)
    for (uint32_t c : row) EXPECT_EQ(c, 0u);

  GpuRig r;
  ListWriter v(r, 0x1000);
  v.nop().position(0, 0, 0, 0).kill();
  r.start(0x48001000);
  r.gpu->run_cp(1);
  r.gpu->viewport.func = 8;
  r.run(1000);
  EXPECT_TRUE(r.reported("CP @48001004: mesh of viewport group 8 and polygon type 0 refused"));
}

}  // namespace
}  // namespace vesk::test
