// The command processor: its instruction table, control flow, level of
// detail, stacks, budgets and the end of a list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gpu_test_util.h"
#include "hikaru/gpu/gpu_internal.h"

namespace vesk::test {
namespace {

// These bits on a push close a triangle with the two vertices before it. The first two vertices of
// a strip go without them, as there is nothing yet to join.
constexpr uint32_t tri = 0xE00;

// The instruction table as the hardware's opcode list gives it.
TEST(CpTable, EveryEntryHasItsLengthKindAndHandler) {
  // A vertex push both opens a mesh and must not close the one it adds to, so the opening kind
  // carries the keeping flag as well.
  enum Kind : uint32_t { none = 0, pc = cp_sets_pc, keeps = cp_keeps, opens = cp_opens | cp_keeps };
  struct Row {
    uint32_t first, last, size;
    Kind kind;
    CpHandler handler;
  } rows[] = {
      {0x000, 0x000, 4, keeps, op_nop},
      {0x012, 0x012, 8, pc, op_jump},
      {0x052, 0x052, 8, pc, op_call},
      {0x082, 0x082, 4, pc, op_ret},
      {0x1C2, 0x1C2, 4, pc, op_kill},
      {0x005, 0x005, 4, none, op_lod_test_sphere},
      {0x055, 0x055, 8, none, op_lod_set_threshold},
      {0x095, 0x095, 8, none, op_lod_compare},
      {0x161, 0x161, 16, none, op_set_vector},
      {0x021, 0x021, 16, none, op_vp_set},
      {0x011, 0x011, 8, none, op_vp_ambient},
      {0x191, 0x191, 8, none, op_vp_clear},
      {0x004, 0x004, 4, none, op_vp_commit},
      {0x003, 0x003, 4, none, op_vp_recall},
      {0x091, 0x091, 8, keeps, op_mat_colour},
      {0x081, 0x081, 4, keeps, op_mat_word},
      {0x084, 0x084, 4, none, op_mat_commit},
      {0x083, 0x083, 4, none, op_mat_recall},
      {0x154, 0x154, 8, none, op_mat_alpha_thresh},
      {0x0C1, 0x0C1, 4, none, op_tex_word},
      {0x0D1, 0x0D1, 8, none, op_tex_panning},
      {0x0C4, 0x0C4, 4, none, op_tex_commit},
      {0x0C3, 0x0C3, 4, none, op_tex_recall},
      {0x061, 0x061, 16, none, op_lit_attenuation},
      {0x051, 0x051, 8, none, op_lit_colour},
      {0x104, 0x104, 4, none, op_lit_commit},
      {0x194, 0x194, 8, none, op_lit_table},
      {0x064, 0x064, 16, none, op_lit_commit_set},
      {0x043, 0x043, 4, none, op_lit_recall_set},
      {0x006, 0x006, 4, none, op_nop},
      {0x046, 0x046, 4, none, op_nop},
      {0x101, 0x101, 4, none, op_mesh_param},
      {0x103, 0x103, 4, none, op_poly_type},
      {0x113, 0x113, 8, none, op_poly_type},
      {0x12C, 0x12F, 16, opens, op_push_position_s},
      {0x1AC, 0x1AF, 16, opens, op_push_position_d},
      {0x1B8, 0x1BF, 32, opens, op_push_all},
      {0x158, 0x15B, 8, opens, op_push_texcoords1},
      {0x0E8, 0x0E9, 16, opens, op_push_texcoords3},
      {0x181, 0x181, 4, none, op_fb_word},
      {0x088, 0x088, 4, none, op_nop},
      {0x1A1, 0x1A1, 16, none, op_nop},
  };
  unsigned valid = 0;
  // The opcode is nine bits wide, so the loop covers the whole table. An index in no row must have
  // a null handler, which is what makes the instruction invalid.
  for (uint32_t i = 0; i < 512; ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << "opcode " << i);
    const Row* row = nullptr;
    for (const Row& r : rows)
      if (i >= r.first && i <= r.last) row = &r;
    const CpInstruction& e = cp_instructions[i];
    if (!row) {
      EXPECT_EQ(e.handler, nullptr);
      continue;
    }
    ++valid;
    EXPECT_EQ(e.handler, row->handler);
    EXPECT_EQ(e.flags, static_cast<uint32_t>(row->kind));
    EXPECT_EQ(cp_size(i), row->size);
  }
  // Thirty-seven single opcodes and ranges of 4, 4, 8, 4 and 2 make 59. A change to the table
  // needs its row above and this count changed together.
  EXPECT_EQ(valid, 59u);
}

// The position push takes 16 bytes, so the invalid word lies at 48003010. It counts as executed,
// which makes two. The same list runs twice on one GPU, yet its line must stand once in the
// captured text.
TEST(CpTable, InvalidInstructionsAndAddressesStopTheListAndAreToldOnce) {
  GpuRig rig;
  rig.gpu->report = rig.default_report;
  ListWriter w(rig, 0x3000);
  w.position(0, 0, 0, 0).op({0x1FF});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    rig.start(0x48003000);
    CpRun r = rig.gpu->run_cp(100);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.executed, 2u);
    EXPECT_EQ(rig.gpu->open, nullptr);  // the mesh closed at the invalid word
    EXPECT_EQ(rig.gpu->mesh_open, 0u);
  }
  // An address outside the command RAM has no instruction to read, but the attempt still counts as
  // one executed and stops the list.
  rig.start(0x50000000);
  CpRun r = rig.gpu->run_cp(100);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.executed, 1u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "ERROR: CP @48003010: invalid instruction [000001FF]\n"
            "ERROR: CP 50000000: invalid PC, skipping CS\n");
  EXPECT_EQ(rig.gpu->list().meshes[0][0][0].close_address, 0x48003010u);
}

// Jumps by condition, with d = 32 · lod_size · |f| / lod_distance = 16.
TEST(CpControl, JumpConditions) {
  // The lod values give d = 32 · 1 · 2 / 4 = 16, so hi at 16 and 17 tests both sides of the
  // boundary: code 5 jumps on d = hi and code 9 does not. Code 13 compares hi with the BID once a
  // compare has made it valid, and until then acts like code 5.
  struct Case {
    const char* name;
    uint32_t cond_code, hi;
    uint32_t cond, bid, lod_valid;
    float distance;
    bool taken;
  } cases[] = {
      {"always", 0, 0, 0, 0, 0, 4, true},
      {"NEQ BID equal", 1, 5, 0, 5, 0, 4, false},
      {"NEQ BID differs", 1, 6, 0, 5, 0, 4, true},
      {"d >= hi", 5, 16, 0, 0, 0, 4, true},
      {"d < hi", 5, 17, 0, 0, 0, 4, false},
      {"!COND clear", 6, 0, 0, 0, 0, 4, true},
      {"!COND set", 6, 0, 1, 0, 0, 4, false},
      {"COND set", 7, 0, 1, 0, 0, 4, true},
      {"COND clear", 7, 0, 0, 0, 0, 4, false},
      {"hi > d", 9, 17, 0, 0, 0, 4, true},
      {"hi = d", 9, 16, 0, 0, 0, 4, false},
      {"EQ BID valid equal", 13, 20, 0, 20, 1, 4, true},
      {"EQ BID valid differs", 13, 16, 0, 20, 1, 4, false},
      {"EQ BID before a compare: d >= hi", 13, 16, 0, 0, 0, 4, true},
      {"EQ BID before a compare: d < hi", 13, 17, 0, 0, 0, 4, false},
      {"zero distance: d infinite", 5, 0xFFFF, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuRig rig;
    ListWriter w(rig, 0x100);
    w.jump(0x48000800, c.cond_code, c.hi);
    rig.start(0x48000100);
    HikaruGpu& g = *rig.gpu;
    // These are planted after the start because a start resets part of this state, the BID among
    // it. They stand in for the lod instructions that would normally set them.
    g.cond = c.cond;
    g.bid = c.bid;
    g.lod_valid = c.lod_valid;
    g.lod_size = 1.0f;
    g.lod_distance = c.distance;
    g.viewport.clip[4] = -2.0f;
    g.run_cp(1);
    // A jump is two words long, so one that is not taken goes on at 48000108.
    EXPECT_EQ(g.pc, c.taken ? 0x48000800u : 0x48000108u);
  }
}

TEST(CpControl, RelativeJumpAndUnknownCondition) {
  GpuRig rig;
  ListWriter w(rig, 0x100);
  // A relative jump counts words from its own address, not from the instruction after it:
  // 0x48000100 + 4 · 0x40 = 0x48000200.
  w.op({0x012 | 0x800, 0x40});
  rig.start(0x48000100);
  rig.gpu->run_cp(1);
  EXPECT_EQ(rig.gpu->pc, 0x48000200u);
  ListWriter bad(rig, 0x300);
  bad.jump(0x48000000, 2);
  rig.start(0x48000300);
  EXPECT_DEATH(rig.gpu->run_cp(1), "antarctic: condition not known \\(00002012\\) at 48000300");
}

// A call writes its own address at the stack pointer and then moves the pointer down by 4. The
// return moves it back up, reads 48001004 and adds the call's 8 bytes to resume at 4800100C. The
// pattern travels on a stack of its own, so the 3 set in the subroutine gives way to 9 again.
TEST(CpControl, CallStoresItsAddressAndReturnResumesAfterIt) {
  GpuRig rig;
  ListWriter main(rig, 0x1000);
  main.op({0x501 | 9u << 16});  // pattern 9
  main.call(0x48002000);
  main.kill();
  ListWriter sub(rig, 0x2000);
  sub.op({0x501 | 3u << 16}).ret();
  rig.start(0x48001000, 0x48100000);
  HikaruGpu& g = *rig.gpu;
  g.run_cp(2);
  EXPECT_EQ(g.pc, 0x48002000u);
  EXPECT_EQ(g.sp, 0x480FFFFCu);
  EXPECT_EQ(rig.word(0x100000), 0x48001004u);
  EXPECT_EQ(g.pattern_stack, 9u);
  g.run_cp(2);
  EXPECT_EQ(g.pc, 0x4800100Cu);
  EXPECT_EQ(g.sp, 0x48100000u);
  EXPECT_EQ(g.pattern, 9u);
}

TEST(CpControl, ConditionalCallsAndReturns) {
  struct Case {
    uint32_t code, cond;
    // Code 0 ignores the condition, 4 acts when it is clear and 8 when it is set. Calls and
    // returns share these codes.
    bool taken;
  } cases[] = {{0, 0, true}, {0, 1, true}, {4, 0, true}, {4, 1, false}, {8, 1, true}, {8, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " cond " << c.cond);
    GpuRig rig;
    ListWriter w(rig, 0x100);
    w.call(0x48000800, c.code);
    rig.start(0x48000100, 0x48100000);
    rig.gpu->cond = c.cond;
    rig.gpu->run_cp(1);
    EXPECT_EQ(rig.gpu->pc, c.taken ? 0x48000800u : 0x48000108u);

    ListWriter r(rig, 0x200);
    r.ret(c.code);
    // The pointer starts one word below the stored address, as a call would leave it, because a
    // return moves up before it reads. The stored 48000400 plus the call's 8 bytes gives 48000408.
    // A return not taken is one word long and ends at 48000204.
    rig.start(0x48000200, 0x480FFFFC);
    rig.put(0x100000, 0x48000400);
    rig.gpu->cond = c.cond;
    rig.gpu->run_cp(1);
    EXPECT_EQ(rig.gpu->pc, c.taken ? 0x48000408u : 0x48000204u);
  }
}

TEST(CpControl, StackAtTheBottomOfTheCommandRam) {
  GpuRig rig;
  ListWriter w(rig, 0x100);
  // The call targets itself, so the second step repeats it with the stack pointer already moved.
  // The first call may still use word 0 of the command RAM. The pointer is then 47FFFFFC, and
  // using it is fatal.
  w.call(0x48000100);
  rig.start(0x48000100, 0x48000000);
  rig.gpu->run_cp(1);
  EXPECT_EQ(rig.word(0), 0x48000100u);
  EXPECT_EQ(rig.gpu->sp, 0x47FFFFFCu);
  EXPECT_DEATH(rig.gpu->run_cp(1), "antarctic: stack out of the command RAM \\(47FFFFFC\\)");
}

// Seven nested calls: the pattern saved by the first is lost.
TEST(CpControl, PatternStackKeepsSixLevels) {
  GpuRig rig;
  ListWriter main(rig, 0x1000);
  main.op({0x501 | 31u << 16}).call(0x48002000).kill();
  for (uint32_t k = 1; k <= 7; ++k) {
    ListWriter sub(rig, 0x2000 + 0x100 * (k - 1));
    sub.op({0x501 | k << 16});
    if (k < 7) sub.call(0x48002000 + 0x100 * k);
    sub.ret();
  }
  rig.start(0x48001000, 0x48100000);
  HikaruGpu& g = *rig.gpu;
  g.run_cp(2 + 6 * 2 + 1);  // every call made, pattern 7 set
  EXPECT_EQ(g.pattern, 7u);
  // Each call shifts the saved patterns up by five bits and puts the current one at the bottom,
  // and 30 bits hold six of them. The seven calls save 31, then 1 to 6, so the 31 is pushed out at
  // the top.
  EXPECT_EQ(g.pattern_stack, 6u | 5u << 5 | 4u << 10 | 3u << 15 | 2u << 20 | 1u << 25);
  g.run_cp(1);
  EXPECT_EQ(g.pattern, 6u);
  rig.run(1000);
  // Returns shift zeros in from the top. The first six give back 6 down to 1, and the seventh
  // finds nothing left but zero.
  EXPECT_EQ(g.pattern, 0u);  // not 31
  EXPECT_EQ(g.sp, 0x48100000u);
}

// Matrix A the identity, a viewport with f = 1, n = 1, side planes at ±1.
ListWriter lod_setup(GpuRig& rig) {
  ListWriter w(rig, 0x1000);
  w.row(0, 1, 0, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 0, 0, 0);
  w.clip_z(1.0f, 1.0f, 1.0f);
  // The window's edges are signed halves, so 0xFFFF is -1: the second operand holds the two lower
  // edges and the third the two upper ones.
  w.op({0x221, 0, 0xFFFFu | 0xFFFFu << 16, 1u | 1u << 16});
  // The values set so far sit in registers. Committing them to entry 0 and recalling it makes them
  // the live viewport that the lod tests read.
  w.vp_commit(0).vp_recall(0);
  return w;
}

// The point goes through the modelview, so callers write the rows of matrix A first.
void lod_point(ListWriter& w, float x, float y, float z) { w.op({0x561, bits_of(x), bits_of(y), bits_of(z)}); }

TEST(CpLod, PointThroughTheModelviewAndItsDistance) {
  GpuRig rig;
  ListWriter w(rig, 0x1000);
  w.row(0, 0, 1, 0).row(1, -1, 0, 0).row(2, 0, 0, 1).row(3, 1, 2, 3);
  lod_point(w, 3, 4, 0);
  w.kill();
  rig.start(0x48001000);
  rig.run(1000);
  // p = 3·row0 + 4·row1 + row3 = (−4 + 1, 3 + 2, 3)
  EXPECT_EQ(rig.gpu->lod_point[0], -3.0f);
  EXPECT_EQ(rig.gpu->lod_point[1], 5.0f);
  EXPECT_EQ(rig.gpu->lod_point[2], 3.0f);
  // The distance is the length of the transformed point, √(9 + 25 + 9), and not that of the point
  // as written, which would be 5.
  EXPECT_EQ(rig.gpu->lod_distance, std::sqrt(43.0f));
}

// With d = 16, form 4 sets the condition when d is at least lo and form 8 when it is below. The
// BID becomes hi while d is below hi and lo otherwise: hi = 20 gives 20, but hi = 16 equals d and
// gives lo, 10.
TEST(CpLod, CompareSizeChoosesTheBranch) {
  struct Case {
    uint32_t form, lo, hi;
    uint32_t cond, bid;
  } cases[] = {
      {4, 10, 20, 1, 20}, {8, 10, 20, 0, 20}, {4, 20, 10, 0, 20}, {8, 20, 10, 1, 20}, {4, 10, 16, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << c.form << " lo " << c.lo << " hi " << c.hi);
    GpuRig r;
    ListWriter w(r, 0x1000);
    w.row(0, 1, 0, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 0, 0, 0);
    w.clip_z(-2.0f, 0.0f, 0.0f).vp_commit(0).vp_recall(0);
    w.op({0x561, 0, 0, bits_of(4.0f)});          // distance 4
    w.op({0x055, bits_of(1.0f)});                 // size 1: d = 32·1·2/4 = 16
    w.op({0x095 | c.form << 12, c.lo | c.hi << 16});
    w.kill();
    r.start(0x48001000);
    r.run(1000);
    EXPECT_EQ(r.gpu->lod_valid, 1u);
    EXPECT_EQ(r.gpu->cond, c.cond);
    EXPECT_EQ(r.gpu->bid, c.bid);
  }
}

// The view looks down negative z with the near plane at -1. A sphere at z = 5 with radius 1
// reaches only to 4 and is rejected, while radius 8 reaches -3 and passes. At depth 10 the side
// planes lie 10 from the axis, far inside 100.
TEST(CpLod, SphereAgainstTheNearAndSidePlanes) {
  struct Case {
    const char* name;
    float x, y, z, r;
    uint32_t cond;
  } cases[] = {
      {"in front, inside", 0, 0, -10, 1, 1},
      {"far to the right", 100, 0, -10, 1, 0},
      {"far to the left", -100, 0, -10, 1, 0},
      {"far above", 0, 100, -10, 1, 0},
      {"far below", 0, -100, -10, 1, 0},
      {"behind the near plane", 0, 0, 5, 1, 0},
      {"large sphere reaching in", 0, 0, 5, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuRig rig;
    ListWriter w = lod_setup(rig);
    lod_point(w, c.x, c.y, c.z);
    // The radius shares its word with the opcode: the float's upper 20 bits stay and the low 12
    // make room. Radii 1 and 8 have zeros there, so they come back exact. Another radius might not
    // equal the value checked below.
    w.op({(bits_of(c.r) & 0xFFFFF000) | 0x005});
    w.kill();
    rig.start(0x48001000);
    rig.run(1000);
    EXPECT_EQ(rig.gpu->lod_size, c.r);
    EXPECT_EQ(rig.gpu->cond, c.cond);
  }
}

// An instruction without the keeping flag closes the open mesh, and the next push opens another,
// so the count is 1 or 2. Having no effect is not enough: 088 shares its handler with the nop but
// still splits the mesh.
TEST(CpMesh, OnlyMaterialWordsAndNopsKeepAMeshOpen) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t meshes;
  } cases[] = {
      {"nop", {0x000}, 1},
      {"081 form 0", {0x081}, 1},
      {"091 form 0", {0x091, 0x123456}, 1},
      {"088", {0x088}, 2},
      {"0C1 form 0", {0x0C1}, 2},
      {"vp commit", {0x004}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuRig rig;
    ListWriter w(rig, 0x1000);
    w.position(0, 0, 0, 0).position(0, 1, 0, 0);
    // The words go in one after another, so the second word of 091 is read as its operand and not
    // as an instruction.
    for (uint32_t word : c.words) w.op({word});
    w.position(tri, 0, 1, 0).kill();
    rig.start(0x48001000);
    rig.run(1000);
    EXPECT_EQ(rig.gpu->list().mesh_counts[0][0], c.meshes);
  }
}

// Budget 5 ends exactly on the kill and budget 8 goes past it. Both must report five executed and
// a stop, and the nop behind the kill must not run.
TEST(CpRun, KillInsideAndOnTheLastInstructionOfABudget) {
  for (uint32_t budget : {5u, 8u}) {
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    GpuRig rig;
    ListWriter w(rig, 0x1000);
    w.nop().nop().nop().nop().kill().nop();
    rig.gpu->write(0x15000084, 4, 0);  // nothing masked
    rig.start(0x48001000);
    EXPECT_EQ(rig.lists_started, 1);
    HikaruGpu& g = *rig.gpu;
    CpRun r = g.run_cp(budget);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.executed, 5u);
    EXPECT_EQ(g.pc, 0x48001010u);  // kill leaves pc on itself
    // Stopping and announcing are separate steps. After the run no interrupt is pending. The
    // finish then raises exactly one, sets the status bits and clears the control register.
    int before = rig.interrupts;
    EXPECT_FALSE(g.interrupt_pending());
    g.finish_cp();
    EXPECT_EQ(rig.interrupts, before + 1);
    EXPECT_EQ(g.regs1a[HikaruGpu::source_list] & 1, 1u);
    EXPECT_EQ(g.regs15[HikaruGpu::int_status] & 0x84, 0x84u);
    EXPECT_EQ(g.regs1a[HikaruGpu::sources] & 0xF, 0x4u);
    EXPECT_EQ(g.regs15[HikaruGpu::cp_control], 0u);
    EXPECT_TRUE(g.interrupt_pending());
  }
}

TEST(CpRun, BudgetRunsOutAndARestartForgetsTheOldList) {
  GpuRig rig;
  ListWriter w(rig, 0x1000);
  w.nop().nop().nop().kill();
  ListWriter other(rig, 0x2000);
  other.nop().kill();
  rig.start(0x48001000);
  HikaruGpu& g = *rig.gpu;
  CpRun r = g.run_cp(2);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.executed, 2u);
  EXPECT_EQ(g.pc, 0x48001008u);
  // A budget of zero executes nothing and leaves the list where it was, so the next slice still
  // finds the third nop and the kill: two instructions.
  EXPECT_EQ(g.run_cp(0).executed, 0u);
  r = g.run_cp(10);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.executed, 2u);
  // An SH-4 starts the next list in the slice where this one stopped.
  rig.start(0x48002000);
  EXPECT_EQ(g.running, 1u);
  EXPECT_EQ(g.pc, 0x48002000u);
  EXPECT_EQ(g.regs1a[HikaruGpu::source_list], 0u);
}

TEST(CpRun, LastBytesPastTheEndOfTheCommandRamReadAsZero) {
  GpuRig rig;
  // This 16-byte push has just its first word inside the command RAM, so its operands lie past the
  // end. The pc moves on by the full 16 bytes from 483FFFFC, which wraps to offset 0xC.
  rig.put(GpuRig::cmdram_size - 4, 0x1AC);
  rig.put(0xC, 0x1C2);  // where pc wraps to within the command RAM window
  rig.start(0x483FFFFC);
  rig.run(10);
  const HikaruVertex& v = rig.gpu->window[rig.gpu->order[2]].vertex;
  EXPECT_EQ(v.position[0], 0.0f);
  EXPECT_EQ(v.position[2], 0.0f);
  EXPECT_EQ(rig.gpu->strip_count, 1u);
  EXPECT_EQ(rig.gpu->running, 0u);
}

// A list that sets every kind of record, then draws two meshes.
void write_scene(GpuRig& rig) {
  ListWriter w(rig, 0x10000);
  w.op({0x021, bits_of(2.0f), bits_of(1.5f), bits_of(0.25f)});
  // Two signed halves share a word. The low one is masked because the sign bits of -3 or -100
  // would otherwise run into the upper half and spoil its value.
  w.op({0x221, (static_cast<uint32_t>(-3) & 0xFFFF) | 7u << 16, (static_cast<uint32_t>(-100) & 0xFFFF) | static_cast<uint32_t>(-50) << 16,
        100u | 60u << 16});
  w.op({0x421, bits_of(1.0f), bits_of(0.5f), 5u << 29});
  w.op({0x621 | 3u << 18 | 1u << 17 | 1u << 16, 0x04030201, bits_of(0.125f), bits_of(8.0f)});
  w.op({0x011 | 0x123u << 16, 0x00560078});
  // Bit 24 stands for the whole alpha byte: 01AABBCC is kept as FFAABBCC.
  w.op({0x191, 0x01AABBCC});
  w.vp_commit(1).vp_recall(1);
  w.op({0x091, 0x00102030});
  w.op({0x291, 0x00405060});
  w.op({0x491, 0x8090A0B0});
  w.op({0x691 | 255u << 16, 51u | 102u << 16});
  w.op({0x881 | 0x5Au << 24 | 1u << 19});
  // Base 3 with index 0 puts the material in entry 3. It is not recalled, and the meshes below
  // draw with the live material, which the check later compares with that entry.
  w.op({0x083 | 3u << 16}).mat_commit(0);
  w.op({0x0C1 | 0x11u << 16});
  w.op({0x2C1 | (1u | 1u << 3) << 16});
  w.op({0x4C1 | 1u << 12 | 0x90u << 16 | 0xC4u << 24});
  w.tex_commit(2);
  w.op({0x061 | 1u << 16, bits_of(1.0f), bits_of(0.5f), 0});
  w.op({0x051 | 5u << 16, 0x3FFu | 0x200u << 10 | 0x100u << 20});
  w.op({0x961 | 0x10u << 12, bits_of(1.0f), bits_of(2.0f), bits_of(3.0f)});
  w.op({0x104 | 7u << 16});
  // The set names light 7 four times, so one loop with one group of expected values can check its
  // four lights.
  w.op({0x064 | 4u << 16, 7u | 7u << 16, 7u | 7u << 16, 0});
  w.op({0x043 | 0x1000 | 4u << 16});
  w.row(0, 1, 0, 0).row(1, 0, 1, 0).row(2, 0, 0, 1).row(3, 0, 0, -5);
  w.op({0x103 | 6u << 9 | 0x80u << 24});
  uint32_t a = 0xFFu << 24;
  w.all(a, 0, 0, 0, 0, 0, 0, 0, 1);
  w.all(a, 1, 0, 0, 16, 0, 0, 0, 1);
  w.all(a | tri, 0, 1, 0, 0, 16, 0, 0, 1);
  w.all(a | tri, 1, 1, 0, 16, 16, 0, 0, 1);
  // A call does not keep a mesh open, so the strip of four vertices ends here and the subroutine's
  // vertices make a second mesh.
  w.call(0x48020000);
  w.kill();
  ListWriter sub(rig, 0x20000);
  sub.position(a, 0, 0, 1).position(a, 1, 0, 1).position(a | tri, 0, 1, 1).ret();
}

// Spans and meshes are compared as raw bytes, padding included. Counts are compared before the
// bytes they measure, so no comparison reads past the shorter list, and the first list's light set
// count can serve for both spot tables.
bool same_list(const DisplayList& a, const DisplayList& b) {
  auto same_span = [](const auto& x, const auto& y) {
    return x.count == y.count && std::memcmp(x.data, y.data, x.count * sizeof *x.data) == 0;
  };
  if (!same_span(a.viewports, b.viewports) || !same_span(a.modelviews, b.modelviews) ||
      !same_span(a.materials, b.materials) || !same_span(a.texheads, b.texheads) ||
      !same_span(a.lightsets, b.lightsets) || !same_span(a.vertices, b.vertices) || !same_span(a.indices, b.indices))
    return false;
  if (std::memcmp(a.spot_tables, b.spot_tables, a.lightsets.count * 64 * 2) != 0) return false;
  for (int g = 0; g < 8; ++g)
    for (int t = 0; t < 8; ++t)
      if (a.mesh_counts[g][t] != b.mesh_counts[g][t] ||
          std::memcmp(a.meshes[g][t], b.meshes[g][t], a.mesh_counts[g][t] * sizeof(HikaruMesh)) != 0)
        return false;
  return true;
}

TEST(CpList, RunsToAFinishedDisplayList) {
  GpuRig rig;
  write_scene(rig);
  rig.gpu->write(0x15000084, 4, 0);
  // The list makes a call, so the start needs a stack pointer inside the command RAM, away from
  // both parts of the list.
  rig.start(0x48010000, 0x48100000);
  rig.run(100000);
  HikaruGpu& g = *rig.gpu;
  const DisplayList& l = g.list();

  ASSERT_EQ(l.viewports.count, 1u);
  const HikaruViewport& v = l.viewports.data[0];
  EXPECT_EQ(v.clip[0], -100.0f);
  EXPECT_EQ(v.clip[1], 100.0f);
  EXPECT_EQ(v.clip[2], -50.0f);
  EXPECT_EQ(v.clip[3], 60.0f);
  EXPECT_EQ(v.clip[4], 2.0f);
  EXPECT_EQ(v.clip[5], 0.25f);
  EXPECT_EQ(v.f2, bits_of(1.5f));
  EXPECT_EQ(v.offset_x, -3.0f);
  EXPECT_EQ(v.offset_y, 7.0f);
  EXPECT_EQ(v.range_a, 1.0f);
  EXPECT_EQ(v.range_b, 0.5f);
  EXPECT_EQ(v.func, 5u);
  EXPECT_EQ(v.dq_type, 3u);
  EXPECT_EQ(v.dq_behind, 1u);
  EXPECT_EQ(v.dq_unk, 1u);
  EXPECT_EQ(v.dq_mask[0], 1);
  EXPECT_EQ(v.dq_mask[3], 4);
  EXPECT_EQ(v.dq_p, 0.125f);
  EXPECT_EQ(v.dq_q, 8.0f);
  EXPECT_EQ(v.ambient_r, 0x123);
  EXPECT_EQ(v.ambient_gb, 0x00560078u);
  EXPECT_EQ(v.clear[0], 0xCC);
  EXPECT_EQ(v.clear[2], 0xAA);
  EXPECT_EQ(v.clear[3], 0xFF);
  EXPECT_EQ(v.flags, 0x3Fu);
  EXPECT_EQ(g.clear_word, 0xFFAABBCCu);

  ASSERT_EQ(l.materials.count, 1u);
  const HikaruMaterial& m = l.materials.data[0];
  EXPECT_EQ(m.diffuse[0], 0x30);
  EXPECT_EQ(m.diffuse[2], 0x10);
  EXPECT_EQ(m.ambient[0], 0x60);
  EXPECT_EQ(m.specular[3], 0x80);
  EXPECT_EQ(m.form6_a, 255);
  EXPECT_EQ(m.form6_b, 51);
  EXPECT_EQ(m.form6_c, 102);
  EXPECT_EQ(m.flags_word, 0x5A080881u);
  EXPECT_EQ(m.flags, 0x2Fu);
  EXPECT_EQ(std::memcmp(&g.materials[3], &m, sizeof m), 0);

  ASSERT_EQ(l.texheads.count, 1u);
  EXPECT_EQ(l.texheads.data[0].word_0c1, 0x001100C1u);
  EXPECT_EQ(l.texheads.data[0].word_2c1, 0x000902C1u);
  EXPECT_EQ(l.texheads.data[0].word_4c1, 0xC49014C1u);
  EXPECT_EQ(l.texheads.data[0].flags, 7u);

  ASSERT_EQ(l.lightsets.count, 1u);
  const HikaruLightset& s = l.lightsets.data[0];
  EXPECT_EQ(s.mask, 1u);
  for (const HikaruLight& light : s.lights) {
    EXPECT_EQ(light.position[2], 3.0f);
    EXPECT_EQ(light.attenuation[1], 0.5f);
    EXPECT_EQ(light.diffuse[0], 0x3FF);
    EXPECT_EQ(light.diffuse[1], 0x200);
    EXPECT_EQ(light.diffuse[2], 0x100);
    EXPECT_EQ(light.flags, 1u | 1u << 5 | 1u << 1 | 5u << 7 | 1u << 3);
  }

  ASSERT_EQ(l.modelviews.count, 2u);
  EXPECT_EQ(l.modelviews.data[0].m[3][2], -5.0f);
  EXPECT_EQ(l.modelviews.data[0].m[3][3], 1.0f);

  // The meshes are filed under the scene's func 5 and polygon type 6. The second one's indices
  // begin at 6, after the 2 · 3 indices of the first.
  ASSERT_EQ(l.mesh_counts[5][6], 2u);
  const HikaruMesh* meshes = l.meshes[5][6];
  EXPECT_EQ(meshes[0].triangles, 2u);
  EXPECT_EQ(meshes[1].triangles, 1u);
  EXPECT_EQ(meshes[1].first_index, 6u);
  EXPECT_EQ(meshes[0].alpha, 128 * (1.0f / 255));
  EXPECT_EQ(meshes[1].serial, 1u);
  ASSERT_EQ(l.vertices.count, 7u);
  // A strip's second triangle reuses vertices 1 and 2. Numbering runs on across meshes, but the
  // new mesh shares no vertex with the old strip: its triangle starts at 4.
  EXPECT_EQ(std::vector<uint32_t>(l.indices.data, l.indices.data + l.indices.count),
            (std::vector<uint32_t>{0, 1, 2, 1, 2, 3, 4, 5, 6}));
  const HikaruVertex& v3 = l.vertices.data[3];
  EXPECT_EQ(v3.position[0], 1.0f);
  EXPECT_EQ(v3.color0[0], 0x30);
  EXPECT_EQ(v3.color1[2], 0x40);
  EXPECT_EQ(v3.specular[0], 0xB0);
  // The push gives alpha 255 and the polygon type gives 0x80, and the vertex carries their
  // product: 255 · 128 / 255 = 128.
  EXPECT_EQ(v3.alpha, 128);
  EXPECT_EQ(v3.form6[0], 1.0f);
  EXPECT_EQ(v3.form6[1], 51 / 255.0f);
  EXPECT_EQ(v3.texcoord[0], 1.0f / 32);  // 16/16 texel over a 32-texel width
  EXPECT_EQ(v3.texcoord[1], 1.0f / 32);
  EXPECT_EQ(v3.normal[2], 1.0f);

  EXPECT_EQ(g.running, 0u);
  EXPECT_EQ(g.regs1a[HikaruGpu::source_list] & 1, 1u);
  EXPECT_EQ(g.regs15[HikaruGpu::int_status] & 0x84, 0x84u);
  EXPECT_TRUE(g.interrupt_pending());
  EXPECT_EQ(rig.lists_started, 1);
}

TEST(CpList, AnyBudgetGivesTheSameList) {
  GpuRig whole;
  write_scene(whole);
  whole.start(0x48010000, 0x48100000);
  std::vector<uint32_t> slices = whole.run(1u << 20);
  ASSERT_EQ(slices.size(), 1u);
  uint32_t total = slices[0];
  for (uint32_t budget : {1u, 7u}) {
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    GpuRig cut;
    write_scene(cut);
    cut.start(0x48010000, 0x48100000);
    std::vector<uint32_t> counts = cut.run(budget);
    // Slices before the last use their whole budget, so the number of slices is the total divided
    // by the budget, rounded up. The scene's 40 instructions at 7 a slice take (40 + 6) / 7 = 6.
    EXPECT_EQ(counts.size(), (total + budget - 1) / budget);
    EXPECT_TRUE(same_list(whole.gpu->list(), cut.gpu->list()));
    EXPECT_EQ(cut.gpu->regs1a[HikaruGpu::source_list] & 1, 1u);
  }
}

}  // namespace
}  // namespace vesk::test
