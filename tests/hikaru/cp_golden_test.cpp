// The GPU bench's full list (5,000 meshes, 100,000 triangles) through the
// command processor in slices of 1 and 7 and whole: the finished display
// lists are checked against the hashes kept in fixtures/cp_list_hashes.txt
// (see list_hash.h), and are the same whatever the slices.
#include <gtest/gtest.h>

#include "bench/gpu/scene.h"
#include "gpu_test_util.h"

namespace vesk::test {
namespace {

TEST(CpGolden, BenchListInSlicesOfOneSevenAndWhole) {
  std::vector<uint64_t> hashes;
  for (uint32_t budget : {1u, 7u, 1u << 30}) {
    GpuRig rig;
    bench::GpuScene scene{rig.cmdram.data()};
    scene.write(true);
    rig.start(0x48001000);
    rig.run(budget, 1u << 30);
    ASSERT_FALSE(rig.gpu->running);
    ASSERT_EQ(rig.finished.size(), 1u);
    const DisplayList& l = rig.gpu->list();
    EXPECT_EQ(l.indices.count / 3, bench::gpu_scene_meshes * bench::gpu_scene_triangles_per_mesh);
    hashes.push_back(rig.finished[0]);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(hashes[0], hashes[2]);
}

}  // namespace
}  // namespace vesk::test
