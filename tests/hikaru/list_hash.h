// A hash of a finished display list over every table, bucket and array the
// renderer reads, and the check of the lists the GPU tests finish against the
// hashes the command processor gave before it was reworked for speed.
//
// tests/hikaru/fixtures/cp_list_hashes.txt holds one line per rig that
// finished lists: the test's name, the rig's number in the test and the
// hashes of its lists in order. It was made once on the tree of commit
// 57a13c1 by emptying the file and running test_hikaru_gpu with
// VESK_MAKE_CP_HASHES=1, which appends the lines in place of checking them.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hikaru/gpu/display_list.h"

namespace vesk::test {

struct ListHasher {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001B3ull;
  }
  void word(uint64_t v) { bytes(&v, sizeof v); }
  template <class T>
  void span(const ListSpan<T>& s) {
    word(s.count);
    if (s.count) bytes(s.data, sizeof(T) * s.count);
  }
};

inline uint64_t list_hash(const DisplayList& l) {
  ListHasher k;
  k.span(l.viewports);
  k.span(l.modelviews);
  k.word(l.last_second);
  k.span(l.materials);
  k.span(l.texheads);
  k.span(l.lightsets);
  if (l.lightsets.count) k.bytes(l.spot_tables, sizeof(uint16_t) * DisplayList::spot_points * l.lightsets.count);
  for (uint32_t g = 0; g < 8; g++)
    for (uint32_t t = 0; t < 8; t++) {
      k.word(l.mesh_counts[g][t]);
      if (l.mesh_counts[g][t]) k.bytes(l.meshes[g][t], sizeof(HikaruMesh) * l.mesh_counts[g][t]);
    }
  k.word(l.mesh_serial);
  k.span(l.vertices);
  k.span(l.indices);
  return k.h;
}

// The hashes of the lists one rig finished, against the fixture's line for
// the running test and the rig's number in it; in the GPU's own test program only.
inline void check_list_hashes([[maybe_unused]] const std::vector<uint64_t>& hashes) {
#ifdef VESK_CP_LIST_HASHES
  if (hashes.empty()) return;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return;
  static std::string last_test;
  static int rig_number = 0;
  const std::string test = std::string(info->test_suite_name()) + "." + info->name();
  rig_number = test == last_test ? rig_number + 1 : 0;
  last_test = test;
  std::ostringstream line;
  line << test << ' ' << rig_number;
  for (uint64_t h : hashes) {
    char text[20];
    std::snprintf(text, sizeof text, " %016" PRIx64, h);
    line << text;
  }
  const std::string path = std::string(VESK_SOURCE_DIR) + "/tests/hikaru/fixtures/cp_list_hashes.txt";
  if (std::getenv("VESK_MAKE_CP_HASHES")) {
    std::ofstream(path, std::ios::app) << line.str() << '\n';
    return;
  }
  std::ifstream in(path);
  const std::string key = test + ' ' + std::to_string(rig_number) + ' ';
  for (std::string want; std::getline(in, want);) {
    if (want.compare(0, key.size(), key) != 0) continue;
    EXPECT_EQ(line.str(), want) << "the display lists differ from those made before";
    return;
  }
  ADD_FAILURE() << "no display list hashes kept for " << key;
#endif
}

}  // namespace vesk::test
