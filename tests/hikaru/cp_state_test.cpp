// The state instructions: tables with bases and limits, light sets, the
// viewport stack, matrices, mesh parameters and polygon types.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu_test_util.h"

namespace vesk::test {
namespace {

// Runs `build`'s list from 48001000 to its kill.
template <class Build>
void run_list(GpuRig& rig, Build build) {
  // The writer takes an offset into the command RAM and the start takes an address, so 0x1000 here
  // and 48001000 below name the same word and must change together.
  ListWriter w(rig, 0x1000);
  build(w);
  w.kill();
  rig.start(0x48001000);
  // The budget is far above the length of these lists, so each runs to its kill in one slice.
  rig.run(100000);
}

// A commit or recall goes to the base plus the index in the instruction. With base 0x10, index 0
// is entry 0x10 and index 2 is entry 0x12. With base 0xFFFF, index 1 gives 65536, one past the
// last entry, so both instructions are told and skipped.
TEST(CpState, TablesCommitAndRecallAtTheirBase) {
  struct Case {
    const char* name;
    uint32_t set_base, commit, recall, word;  // opcodes; `word` sets a field
    const char* commit_text;
    const char* recall_text;
  } cases[] = {
      {"material", 0x083, 0x084, 0x083 | 0x1000, 0x881, "CP: material commit index exceeds MAX (65536 >= 65536), skipping",
       "CP: material recall index exceeds MAX (65536 >= 65536), skipping"},
      {"texture head", 0x0C3, 0x0C4, 0x0C3 | 0x1000, 0x0C1, "CP: texhead commit index exceeds MAX (65536 >= 65536), skipping",
       "CP: texhead recall index exceeds MAX (65536 >= 65536), skipping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuRig rig;
    run_list(rig, [&](ListWriter& w) {
      w.op({c.set_base | 0x10u << 16});
      w.op({c.word | 0xABu << 16});
      w.op({c.commit});            // entry 0x10
      w.op({c.word | 0xCDu << 16});
      w.op({c.commit | 2u << 16});  // entry 0x12
      w.op({c.recall});             // back to entry 0x10
      // Moving the base to the last entry comes after the good recall, so the skipped recall has a
      // live value to leave alone: the current word must still be the 0xAB one.
      w.op({c.set_base | 0xFFFFu << 16});
      w.op({c.commit | 1u << 16});
      w.op({c.recall | 1u << 16});
    });
    HikaruGpu& g = *rig.gpu;
    bool material = c.commit == 0x084;
    uint32_t at_10 = material ? g.materials[0x10].flags_word : g.texheads[0x10].word_0c1;
    uint32_t at_12 = material ? g.materials[0x12].flags_word : g.texheads[0x12].word_0c1;
    uint32_t now = material ? g.material.flags_word : g.texhead.word_0c1;
    // The tables keep the whole instruction word, opcode bits included, which is why the expected
    // value is the word as it was written and not just the 0xAB field.
    EXPECT_EQ(at_10, c.word | 0xABu << 16);
    EXPECT_EQ(at_12, c.word | 0xCDu << 16);
    EXPECT_EQ(now, c.word | 0xABu << 16);
    EXPECT_TRUE(rig.reported(c.commit_text));
    EXPECT_TRUE(rig.reported(c.recall_text));
  }
}

TEST(CpState, LightSets) {
  GpuRig rig;
  run_list(rig, [](ListWriter& w) {
    w.op({0x051, 0x3FF});  // light diffuse red
    w.op({0x104 | 9u << 16});
    w.op({0x051, 0x3FFu << 10});
    w.op({0x104 | 0x3FFu << 16});
    // Each operand word names two lights, the low half first. Entry 10 becomes lights 9, 0x3FF, 9
    // and 0x7FF, and the last is masked to 0x3FF, so slots 1 and 3 both show the green light.
    w.op({0x064 | 10u << 16, 9u | 0x3FFu << 16, 9u | 0x7FFu << 16, 0});  // indices masked to 10 bits
    w.op({0x043 | 5u << 16});  // set the base 5, recall entry 10
  });
  HikaruGpu& g = *rig.gpu;
  EXPECT_EQ(g.lightset_base, 5u);
  EXPECT_EQ(g.lightset.mask, 1u);
  EXPECT_EQ(g.lightset.lights[0].diffuse[0], 0x3FF);
  EXPECT_EQ(g.lightset.lights[1].diffuse[1], 0x3FF);
  EXPECT_EQ(g.lightset.lights[3].diffuse[1], 0x3FF);

  GpuRig r;
  run_list(r, [](ListWriter& w) {
    w.op({0x051, 0x3FF}).op({0x104 | 1u << 16});
    w.op({0x064 | 3u << 16, 1u | 1u << 16, 1u | 1u << 16, 0});
    w.op({0x043 | 0x1000 | 3u << 16});
    // The 5 in the top byte clears bits 0 and 2 of the four-light mask: 0xF without 0x5 is 0xA. An
    // entry not yet committed is told but still recalled, so the current set becomes four zeroed
    // lights.
    w.op({0x043 | 0x1000 | 4u << 16 | 5u << 24});  // never committed; lights 0 and 2 off
  });
  EXPECT_TRUE(r.reported("CP: lightset 4 recalled before it is committed"));
  EXPECT_EQ(r.gpu->lightset.mask, 0x0Au);
  HikaruLight zero{};
  for (const HikaruLight& l : r.gpu->lightset.lights) EXPECT_EQ(std::memcmp(&l, &zero, sizeof zero), 0);
  // 0xFF + a base of 0 fits; the same with base 1 does not.
  GpuRig s;
  run_list(s, [](ListWriter& w) { w.op({0x043 | 1u << 16}).op({0x043 | 0x1000 | 0xFFu << 16}); });
  EXPECT_TRUE(s.reported("CP: lightset recall index exceeds MAX (256 >= 256), skipping"));
}

// Form 2 of the recall pushes the live viewport and then loads the entry, and form 4 pops.
// Thirty-one pushes, a pop and a push leave the depth at 31, and one more push is fatal.
TEST(CpState, ViewportStack) {
  GpuRig rig;
  ListWriter w(rig, 0x1000);
  w.clip_z(3.0f, 0, 0).vp_commit(2);
  for (int i = 0; i < 31; ++i) w.vp_recall(2, 2);
  w.vp_recall(2, 4);
  w.vp_recall(2, 2);  // the 31st push again
  w.vp_recall(2, 2);  // the 32nd
  rig.start(0x48001000);
  HikaruGpu& g = *rig.gpu;
  // Two set-up instructions, 31 pushes, the pop and the push again make 35, which leaves the pc on
  // the push that must die. The death check runs in a child process, so this GPU's own state stays
  // as it was.
  g.run_cp(2 + 31 + 1 + 1);
  EXPECT_EQ(g.viewport_depth, 31);
  EXPECT_EQ(g.viewport.clip[4], 3.0f);
  EXPECT_EQ(g.viewport_stack[0].clip[4], 0.0f);  // the viewport before the first push
  EXPECT_DEATH(g.run_cp(1), "antarctic: viewport stack full \\(00022003\\)");

  GpuRig r;
  ListWriter p(r, 0x1000);
  p.vp_recall(0, 4);
  r.start(0x48001000);
  EXPECT_DEATH(r.gpu->run_cp(1), "antarctic: viewport stack empty \\(00004003\\)");
}

// A depth from outside (a damaged stored state) never indexes past the stack.
TEST(CpState, ViewportStackDepthOutsideTheStackIsRefused) {
  for (int32_t depth : {40, -3}) {
    SCOPED_TRACE(depth);
    GpuRig rig;
    ListWriter w(rig, 0x1000);
    w.nop().vp_recall(1, 2).vp_recall(1, 4).kill();
    rig.start(0x48001000);
    // The nop gives a slice boundary after the start, so the bad depth is planted while the list
    // is under way and the very next instruction is the push that meets it.
    rig.gpu->run_cp(1);
    rig.gpu->viewport_depth = depth;
    rig.gpu->run_cp(1);
    EXPECT_EQ(rig.gpu->viewport_depth, depth);
    EXPECT_TRUE(rig.reported("CP @48001004: viewport stack depth " + std::to_string(depth) +
                             " outside the stack, push refused"));
    // A refused push leaves the depth alone but the list goes on to the pop. That step is run for
    // 40, which lies above the stack, and not for -3.
    if (depth > 32) {
      rig.gpu->run_cp(1);
      EXPECT_TRUE(rig.reported("CP @48001008: viewport stack depth 40 outside the stack, pop refused"));
    }
  }
}

// With B on, the modelview is B times A for row vectors. Row 3 of B is (1, 1, 1), so the product's
// row 3 is A's rows 0, 1 and 2 added to its row 3: (1+0+0+10, 2+1+0+20, 0+0+1+30) = (11, 23, 31).
TEST(CpState, MatricesAndTheirProduct) {
  GpuRig rig;
  run_list(rig, [](ListWriter& w) {
    w.row(0, 1, 2, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 10, 20, 30);
    auto b = [&](uint32_t r, float x, float y, float z) {
      w.op({0x161 | 0x6000 | r << 16, bits_of(x), bits_of(y), bits_of(z)});
    };
    b(0, 0, 1, 0);
    b(1, 1, 0, 0);
    b(2, 0, 0, 2);
    b(3, 1, 1, 1);
    w.op({0x161 | 0x40000 | 3u << 16, bits_of(7), bits_of(8), bits_of(9)});  // matrix C
    // The matrices reach the display list through a vertex, so one position is pushed after the
    // last row is set. The product comes first in the list and matrix C second.
    w.position(0, 0, 0, 0);
  });
  const DisplayList& l = rig.gpu->list();
  ASSERT_EQ(l.modelviews.count, 2u);
  const float expected[4][4] = {{0, 1, 0, 0}, {1, 2, 0, 0}, {0, 0, 2, 0}, {11, 23, 31, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(l.modelviews.data[0].m[i][j], expected[i][j]) << i << "," << j;
  EXPECT_EQ(l.modelviews.data[1].m[3][0], 7.0f);
  EXPECT_EQ(l.modelviews.data[1].m[3][3], 1.0f);
  EXPECT_EQ(l.modelviews.data[1].m[0][0], 0.0f);
  // A row of A switches B off.
  GpuRig r;
  run_list(r, [](ListWriter& w) {
    w.op({0x161 | 0x6000, bits_of(1), 0, 0});
    w.row(0, 5, 0, 0);
  });
  EXPECT_EQ(r.gpu->matrix_b_on, 0u);
}

TEST(CpState, UnhandledModelviewBits) {
  GpuRig rig;
  // The rig normally gathers reports in a vector. The default reporter goes back in here so that
  // the exact text on stderr can be compared.
  rig.gpu->report = rig.default_report;
  testing::internal::CaptureStderr();
  run_list(rig, [](ListWriter& w) {
    w.op({0x161 | 0x80000 | 1u << 16, bits_of(4), bits_of(5), bits_of(6)});
    w.op({0x161 | 0x1000 | 2u << 16, bits_of(4), bits_of(5), bits_of(6)});
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: @48001000: unhandled modelview bits 00090161\n"
            "ERROR: @48001010: unhandled modelview bits 00021161\n");
  // Both words are told, but they differ in effect: the one with bit 19 still writes row 1 of
  // matrix A, while the one with form bit 12 leaves row 2 at zero.
  EXPECT_EQ(rig.gpu->matrix_a.m[1][2], 6.0f);
  EXPECT_EQ(rig.gpu->matrix_a.m[2][2], 0.0f);
}

TEST(CpState, Lights) {
  GpuRig rig;
  run_list(rig, [](ListWriter& w) {
    // The low half is a fraction of 0x8000, so 0x4000 gives the cone's first value 0.5. The fields
    // at bits 16 and 20 are the mantissa and exponent of the second.
    w.op({0x451, 0x4000u | 8u << 16 | 3u << 20});
    w.op({0xB61 | 0x08u << 12, bits_of(1), bits_of(2), bits_of(3)});
    w.op({0x961 | 0x08u << 12, bits_of(4), bits_of(5), bits_of(6)});
    w.op({0xB61 | 0x16u << 12, bits_of(7), bits_of(8), bits_of(9)});
    w.op({0x961 | 0x20u << 12, 0, 0, 0});
    w.op({0x051 | 1u << 23 | 0xFu << 16, 0x12345678});
    w.op({0x104 | 0x7FFu << 16});  // masked to light 0x3FF
  });
  const HikaruLight& l = rig.gpu->lights[0x3FF];
  EXPECT_EQ(l.cone[0], 0.5f);
  EXPECT_EQ(l.cone[1], 12.0f);  // (1 + 8/16) · 2^3
  EXPECT_EQ(l.spot[2], 3.0f);
  EXPECT_EQ(l.direction[0], 4.0f);
  EXPECT_EQ(l.position[1], 8.0f);
  // The colour word holds three 10-bit channels from the low end up: 0x12345678 masked is 0x278,
  // shifted by 10 it is 0x115 and by 20 it is 0x123.
  EXPECT_EQ(l.diffuse[0], 0x278);
  EXPECT_EQ(l.diffuse[1], 0x115);
  EXPECT_EQ(l.diffuse[2], 0x123);
  EXPECT_EQ(l.flags, 1u << 2 | 1u << 13 | 1u << 12 | 1u << 4 | 1u << 3 | 1u << 11 | 0xFu << 7 | 1u << 1);
  EXPECT_TRUE(rig.reported("CP @48001038: unhandled light 161 param: 00020961"));

  GpuRig r;
  run_list(r, [](ListWriter& w) {
    w.op({0x451, 0});
    w.op({0x451 | 1u << 24, 0});  // cone off
    w.op({0x061 | 2u << 16, bits_of(0.5f), bits_of(0.25f), 0});
  });
  // The light's flags gather over the instructions. The 2 at bit 16 of the attenuation word lands
  // at bit 5, beside bit 0, which attenuation also sets.
  EXPECT_EQ(r.gpu->light.flags, 1u << 2 | 2u << 5 | 1u);
  EXPECT_EQ(r.gpu->light.attenuation[1], 0.25f);
}

// The bias is an 11-bit signed field, so 0x7FF is -1 and 0x400 is -1024. The precision is 2 to the
// power of the exponent less 141: 142 gives 2 and 137 gives 1/16.
TEST(CpState, MeshParametersReachTheMesh) {
  struct Case {
    uint32_t bias_field;
    float bias;
    uint32_t exponent;
    float precision;
  } cases[] = {{0x7FF, -1.0f, 141, 1.0f}, {0x400, -1024.0f, 142, 2.0f}, {0x3FF, 1023.0f, 137, 1.0f / 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bias_field);
    GpuRig rig;
    run_list(rig, [&](ListWriter& w) {
      w.op({0x101 | c.bias_field << 16});
      w.op({0x501 | 0x3Fu << 16});  // pattern keeps 5 bits
      w.op({0x901 | c.exponent << 16});
      w.op({0x301});
      w.position(0, 0, 0, 0);
    });
    EXPECT_EQ(rig.gpu->precision, c.precision);
    const HikaruMesh& m = rig.gpu->list().meshes[0][0][0];
    EXPECT_EQ(m.depth_bias, c.bias);
    EXPECT_EQ(m.pattern, 0x1Fu);
  }
}

// Type 2 is set twice and type 7 once, which makes two reports, each with the address of the first
// use. Types 1 and 4 raise none. The two-word form comes last, so its type and alpha are the ones
// left.
TEST(CpState, PolygonTypesNeverMetAreToldOncePerGpu) {
  GpuRig rig;
  run_list(rig, [](ListWriter& w) {
    w.poly_type(2, 0x33).poly_type(2).poly_type(1).poly_type(7);
    w.op({0x113 | 4u << 9 | 0x66u << 24, 0});
  });
  int told = 0;
  for (auto& r : rig.reports) told += r.text.find("never met") != std::string::npos;
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(rig.reported("CP @48001000 : polygon type 2, never met"));
  EXPECT_TRUE(rig.reported("CP @4800100C : polygon type 7, never met"));
  EXPECT_EQ(rig.gpu->poly_type, 4u);
  EXPECT_EQ(rig.gpu->mesh_alpha, 0x66 * (1.0f / 255));
  // Another list on the same GPU: no second report.
  rig.reports.clear();
  run_list(rig, [](ListWriter& w) { w.poly_type(2); });
  EXPECT_TRUE(rig.reports.empty());
}

TEST(CpState, WordsKeptForTheRenderer) {
  GpuRig rig;
  run_list(rig, [](ListWriter& w) {
    w.op({0x181 | 0x1234u << 16});
    w.op({0x781 | 0x5678u << 16});
    w.op({0x154 | 0x45u << 16, 0xDEADBEEF});  // entry 5 of 64
    w.op({0x0D1 | 7u << 16, 0xFFFF0010});      // panning entry 3
  });
  HikaruGpu& g = *rig.gpu;
  EXPECT_EQ(g.fb_word_181, 0x12340181u);
  EXPECT_EQ(g.fb_word_781, 0x56780781u);
  EXPECT_EQ(g.alpha_thresh[5], 0xDEADBEEFu);
  // The panning operand is two signed halves, x low and y high: 0xFFFF0010 is x = 16 and y = -1.
  EXPECT_EQ(g.panning[3].x, 16);
  EXPECT_EQ(g.panning[3].y, -1);
}

TEST(CpState, AListStartClearsFlagsAndBasesButKeepsTables) {
  GpuRig rig;
  run_list(rig, [](ListWriter& w) {
    w.op({0x083 | 7u << 16}).diffuse(0x010203).mat_commit(1);
    w.op({0x0C3 | 3u << 16}).op({0x043 | 2u << 16});
    w.clip_z(1, 0, 0);
  });
  HikaruGpu& g = *rig.gpu;
  EXPECT_EQ(g.material_base, 7u);
  // The second start runs no instruction, so what changes below is the work of the start itself.
  // It clears bases and flags but leaves the viewport's values and the committed tables, where
  // material 8 came from base 7 plus index 1.
  rig.start(0x48002000);
  EXPECT_EQ(g.material_base, 0u);
  EXPECT_EQ(g.texhead_base, 0u);
  EXPECT_EQ(g.lightset_base, 0u);
  EXPECT_EQ(g.material.flags, 0u);
  EXPECT_EQ(g.viewport_regs.flags, 0u);
  EXPECT_EQ(g.viewport_regs.clip[4], 1.0f);
  EXPECT_EQ(g.materials[8].diffuse[0], 0x03);
  EXPECT_EQ(g.bid, 0xFFFFu);
}

TEST(CpState, FormsNotKnownAreFatal) {
  GpuRig rig;
  ListWriter w(rig, 0x1000);
  // The opcode is the low nine bits, so 0x891 finds the valid entry 091 and its handler. An
  // unknown form there is fatal, unlike an unknown opcode, which stops the list with a report.
  w.op({0x891, 0});  // 091 has no form 8
  rig.start(0x48001000);
  EXPECT_DEATH(rig.gpu->run_cp(1), "antarctic: instruction form not known \\(00000891\\) at 48001000");
}

}  // namespace
}  // namespace vesk::test
