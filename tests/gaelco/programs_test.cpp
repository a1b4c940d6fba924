// Both SH-4s of a built board running programs of our own, in the frame's
// 1,650-cycle slices, with host code and without: on the Ref010131 the
// master copies the slave's code through the boot window from the ROM
// image, on the Ref020419 through the boot RAM out of the FPGA bits; it gives
// the permit and releases the slave, which writes PMX1 registers and reads
// them back. Then the video RAM page stamps against a slave store, and a
// PMX1 program the slave starts, run for 60 frames translated and not; and a
// PMX1 program's render becoming the board's scene.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "env_scope.h"
#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"
#include "pmx1/translate.h"
#include "tests/pmx1/pmx1_asm.h"

namespace vesk {
namespace {

std::vector<uint8_t> program(const char* name) {
  return test::file_bytes(std::string(GAELCO_PROGRAMS) + "/" + name + ".bin");
}

// The Ref020419's 1 KB boot program, hidden in the FPGA's bits.
Game atvtrack_running(const char* name) {
  std::vector<uint8_t> boot = program(name);
  EXPECT_FALSE(boot.empty());
  EXPECT_LE(boot.size(), 1024u);
  boot.resize(1024, 0);
  return test::atvtrack_game({}, test::fpga_holding(boot, 131072));
}

// The Ref010131's program at ROM address 0: its even halfwords in sdra,
// the odd ones in sdrb.
Game smashdrv_with(const std::vector<uint8_t>& bin) {
  std::vector<uint8_t> sdra, sdrb;
  for (size_t k = 0; 2 * k + 1 < bin.size(); k++) {
    std::vector<uint8_t>& half = (k & 1) ? sdrb : sdra;
    half.push_back(bin[2 * k]);
    half.push_back(bin[2 * k + 1]);
  }
  return test::smashdrv_game(sdra, sdrb, {}, {});
}
Game smashdrv_running(const char* name) {
  const std::vector<uint8_t> bin = program(name);
  EXPECT_FALSE(bin.empty());
  return smashdrv_with(bin);
}

void without_host_code(AtvTrack& b) {
  for (uint32_t i = 0; i < 2; i++) {
    b.cpu(i).has_host_code = false;
    b.cpu(i).drop_blocks();
  }
}

void run_slices(AtvTrack& b, int slices) {
  for (int i = 0; i < slices; i++) {
    b.master->run(AtvTrack::slice_cycles);
    if (b.slave_released) b.slave->run(AtvTrack::slice_cycles);
  }
}

uint32_t word(const std::vector<uint8_t>& memory, size_t offset) {
  uint32_t v;
  std::memcpy(&v, memory.data() + offset, 4);
  return v;
}

struct Board {
  bool atv;
  bool host_code;
};

class GaelcoPrograms : public ::testing::TestWithParam<Board> {};

TEST_P(GaelcoPrograms, MasterStartsTheSlaveWhichReachesThePmx) {
  const Board r = GetParam();
  std::unique_ptr<AtvTrack> b =
      make_gaelco_board(r.atv ? atvtrack_running("atv_boot") : smashdrv_running("smash_boot"), "");
  ASSERT_TRUE(b);
  if (r.host_code) {
    EXPECT_TRUE(b->master->has_host_code);
    EXPECT_TRUE(b->slave->has_host_code);
  } else {
    without_host_code(*b);
  }
  run_slices(*b, 200);
  EXPECT_TRUE(b->port.slave_release_permit);
  EXPECT_TRUE(b->slave_released);
  EXPECT_EQ(b->control_word, 4u);
  EXPECT_EQ(word(b->ram_m, 0x100), 0x600DF00Du);
  // The slave's words: two registers through the window, one through the WAR
  // port's read-back, then its last word.
  EXPECT_EQ(word(b->ram_s, 0x10), 0x1234u);
  EXPECT_EQ(word(b->ram_s, 0x14), 0x55u);
  EXPECT_EQ(word(b->ram_s, 0x18), 0x24555678u);
  EXPECT_EQ(word(b->ram_s, 0x1C), 0x5EA7ED00u);
  EXPECT_EQ(b->pmx.state.implicit[0x010], 0x1234u);
  EXPECT_EQ(b->pmx.state.implicit[0x120], 0x55u);
  EXPECT_EQ(b->pmx.state.implicit[0x055], 0x5678u);
  if (r.host_code) {
    EXPECT_GT(b->master->host_code_bytes(), 0u);
    EXPECT_GT(b->slave->host_code_bytes(), 0u);
  } else {
    EXPECT_EQ(b->slave->host_code_bytes(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, GaelcoPrograms,
                         ::testing::Values(Board{false, true}, Board{false, false}, Board{true, true}, Board{true, false}),
                         [](const ::testing::TestParamInfo<Board>& info) {
                           return std::string(info.param.atv ? "Ref020419" : "Ref010131") +
                                  (info.param.host_code ? "HostCode" : "Blocks");
                         });

// A PMX1 program of our own: a counting loop of ALU work with flags, stores
// into video RAM at 0x200000, plain implicit writes and a branch with its
// delay slots, then a store loop of eight stores at 0x300000, round again.
std::vector<uint32_t> pmx_program() {
  using namespace pmx1_asm;
  return {
      load_imm(8, 0x20, 0, 1),          // 0: r8 = 0x200000
      load_imm(9, 4, 0, 0, 9),          // 1: group 3 r9 = 4, the store loop's step
      load_imm(1, 0),                   // 2: r1 = 0
      alu_imm(add, 1, 1, 1),            // 3: loop: r1 += 1, flags
      alu_reg(xor_, 3, 3, 1),           // 4
      shift_imm(shl, 4, 3, 3),          // 5
      alu_reg(add, 5, 4, 1, 1),         // 6
      shift_imm(shl, 6, 1, 2),          // 7
      alu_imm(and_, 6, 0xFFFC),         // 8
      alu_reg(add, 7, 6, 8),            // 9
      alu_any(add, 3, 2, 7, 0),         // 10: address register 2 = r7
      move(0, 1, 5, 0, 2),              // 11: r5 stored there
      alu_any(and_, 1, 10, 1, 0xFF),    // 12
      alu_imm(or_, 10, 0x4200, 0, 0, 0, 1),  // 13: a write of implicit register 0x200
      implicit(0, 1, 10),               // 14
      cmp_imm(1, 0xFFF),                // 15
      branch(nz, (12 - 64 - 16) / 4),   // 16: to 3
      alu_imm(add, 11, 1),              // 17-20: its delay slots
      alu_reg(or_, 12, 11, 5),
      nop(),
      nop(),
      alu_any(add, 2, 1, 1, 0),         // 21: group 2 r1 = r1
      load_imm(8, 0x30, 0, 1, 9),       // 22: address register 8 = 0x300000
      load_imm(20, 5),                  // 23: eight stores
      cmp_imm(20, 0xFFFE, false, 1),
      cmp_imm(20, 0xFFFF, false, 1),
      cmp_imm(20, 0),
      store_loop(1, 8, 9),              // 27
      load_imm(1, 0),                   // 28
      branch(0, (12 - 116 - 16) / 4),   // 29: to 3
      nop(),
      nop(),
      nop(),
      nop(),
  };
}

void put_program(std::vector<uint8_t>& image, size_t at) {
  const std::vector<uint32_t> words = pmx_program();
  ASSERT_LE(4 * words.size(), 512u);
  if (image.size() < at + 512) image.resize(at + 512, 0);
  std::memcpy(image.data() + at, words.data(), 4 * words.size());
}

std::unique_ptr<AtvTrack> pmx_board(bool atv) {
  std::vector<uint8_t> bin = program(atv ? "atv_pmx" : "smash_pmx");
  EXPECT_LE(bin.size(), atv ? 0x200u : 0x1000u);
  put_program(bin, atv ? 0x200 : 0x1000);
  if (!atv) return make_gaelco_board(smashdrv_with(bin), "");
  bin.resize(1024, 0);
  return make_gaelco_board(test::atvtrack_game({}, test::fpga_holding(bin, 131072)), "");
}

// The slave loads the program and starts thread 0; 60 frames run it the same
// with the PMX1 translator and without.
TEST(GaelcoPmxPrograms, SixtyFramesAlikeTranslatedOrNot) {
  for (const bool atv : {false, true}) {
    SCOPED_TRACE(atv ? "Ref020419" : "Ref010131");
    std::unique_ptr<AtvTrack> boards[2];
    for (int translated = 0; translated < 2; translated++) {
      test::EnvScope flag("VESK_PMX1_TRANSLATE", translated ? "1" : "0");
      boards[translated] = pmx_board(atv);
      ASSERT_TRUE(boards[translated]);
      for (int frame = 0; frame < 60; frame++) boards[translated]->run_frame();
    }
    AtvTrack &off = *boards[0], &on = *boards[1];
    EXPECT_FALSE(off.pmx.has_host_code);
    ASSERT_TRUE(on.pmx.has_host_code);
    EXPECT_GT(on.pmx.translated_runs, 0u);
    EXPECT_GT(on.pmx.inline_executed, 0u);
    EXPECT_EQ(on.pmx.state.stopped[0], 0u);
    EXPECT_GT(on.pmx.state.executed, 50000000u);
    EXPECT_EQ(word(on.vram, 0x100000), pmx_program()[0]);
    EXPECT_NE(word(on.vram, 0x200004), 0u);
    EXPECT_NE(word(on.vram, 0x300004), 0u);
    EXPECT_EQ(std::memcmp(&off.pmx.state, &on.pmx.state, sizeof(Pmx1Core::State)), 0);
    EXPECT_TRUE(off.vram == on.vram);
    EXPECT_TRUE(off.ram_m == on.ram_m);
    EXPECT_TRUE(off.ram_s == on.ram_s);
    EXPECT_TRUE(off.boot_ram == on.boot_ram);
    for (uint32_t i = 0; i < 2; i++) {
      Sh4::State a, b;
      off.cpu(i).get_state(a);
      on.cpu(i).get_state(b);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
    }
  }
}

// Stamped pages are parked; the slave's store to one of them puts its entry
// back, which pages_changed then sees, as it sees the PMX1's writes. A PMX1
// write where the slave runs code makes that code stale.
TEST(GaelcoPageStamps, SlaveStoresAndPmxWrites) {
  for (const bool host_code : {true, false}) {
    SCOPED_TRACE(host_code ? "host code" : "blocks");
    std::unique_ptr<AtvTrack> b = make_gaelco_board(atvtrack_running("vram_store"), "");
    ASSERT_TRUE(b);
    if (!host_code) without_host_code(*b);
    Sh4& s = *b->slave;
    const uint8_t wait[] = {0xFE, 0xAF, 0x09, 0x00};  // bra $; nop
    std::memcpy(b->vram.data() + 0x2000, wait, sizeof wait);
    const uint64_t since = b->stamp_pages(0, 0x4000);
    EXPECT_EQ(b->page_stamps[0], since - 1);
    EXPECT_EQ(b->page_stamps[4], ~uint64_t(0));
    for (uint32_t page = 0; page < 4; page++) EXPECT_TRUE(s.write_page_parked(0x18000 + page)) << page;
    EXPECT_FALSE(s.write_page_parked(0x18004));
    EXPECT_TRUE(b->pages_changed(0, 0x4000, since));
    EXPECT_TRUE(b->pages_changed(0x3000, 0x3000, since));  // no page

    // The slave, released, stores one byte into page 1 and waits in page 2;
    // the master, which would run the same program, is held.
    b->master->set_held(true);
    b->buses[0].write_port(0x7100);
    ASSERT_TRUE(b->buses[0].write(b->link_base, 4, 4));
    run_slices(*b, 4);
    EXPECT_EQ(b->vram[0x1000], 0x5A);
    EXPECT_EQ(s.reg.pc, 0xB8002000u);
    EXPECT_FALSE(s.write_page_parked(0x18001));
    EXPECT_TRUE(b->pages_changed(0, 0x1000, since));
    EXPECT_FALSE(b->pages_changed(0x0800, 0x1800, since));
    EXPECT_TRUE(s.write_page_parked(0x18001));  // parked again
    EXPECT_TRUE(b->pages_changed(0x2000, 0x4000, since));

    // The PMX1's writes stamp their pages; the slave's code goes stale only
    // when it came from one of them.
    const uint32_t generation = s.reg.generation;
    b->pmx_wrote(0x3000, 0);
    EXPECT_TRUE(b->pages_changed(0x3000, 0x4000, since));
    b->pmx_wrote(0x3FFF, 1);
    EXPECT_FALSE(b->pages_changed(0x3000, 0x4000, since));
    EXPECT_EQ(s.reg.generation, generation);
    b->pmx_wrote(0x2000, 4);
    EXPECT_NE(s.reg.generation, generation);
    EXPECT_FALSE(b->pages_changed(0x2000, 0x3000, since));
    // A stamp taken now covers what came before.
    const uint64_t later = b->stamp_pages(0, 0x4000);
    EXPECT_TRUE(b->pages_changed(0, 0x4000, later));
  }
}

// A PMX1 program bins a textured strip with the tile accelerator, writes its
// object word into tile 0's list and starts the render through 3D register
// 0x14: the board's builder leaves a ready scene and the render's interrupt
// bit. The texture lies in page 1, where the slave's program stores: after
// its store the next build decodes the texture anew (the page stamps and the
// slave's parked write entry at work).
TEST(GaelcoScenes, APmxProgramsRenderBecomesTheBoardsScene) {
  using namespace pmx1_asm;
  std::unique_ptr<AtvTrack> b = make_gaelco_board(atvtrack_running("vram_store"), "");
  ASSERT_TRUE(b);
  const uint8_t wait[] = {0xFE, 0xAF, 0x09, 0x00};  // the slave's bra $; nop
  std::memcpy(b->vram.data() + 0x2000, wait, sizeof wait);
  constexpr uint32_t code = 0x10000, input = 0x20000, vertices = 0x30000, buffer = 0x40000, list = 0x50000,
                     region = 0x60000, texture = 0x1000;
  test::put_triangle_scene(b->vram.data(), 0, {input, vertices, list, region, texture}, 0xFF00FF00u);
  auto put = [&](uint32_t at, const std::vector<uint32_t>& words) {
    std::memcpy(b->vram.data() + at, words.data(), 4 * words.size());
  };

  std::vector<uint32_t> p;
  Writer w{p};
  w.setup(input >> 12, (input >> 12) + 1);
  w.setup(1u << 30 | 0xFFF, buffer);
  w.setup(2u << 30 | 0x20 | 29u << 16 | 19u << 24, 19u << 16 | 29u);
  w.setup(5, 0x80000000u);
  p.push_back(ta_step(3, 3));  // tile 0 and its object word
  w.set32(3, 2, list);
  p.push_back(load_store(0xB2, 2, 3, 2, 0));
  p.push_back(ta_step(3, 3));  // the end
  w.write_3d(0x2C, region);
  w.write_3d(0x20, buffer);
  w.write_3d(0x14, 1);
  p.push_back(0x70000000u);  // stops thread 0
  put(code, p);

  auto render = [&] {
    b->pmx.state.pc[0] = code;
    b->pmx.state.stopped[0] = 0;
    b->pmx.state.pending_interrupts = 0;
    testing::internal::CaptureStderr();
    for (int slice = 0; slice < 10 && !b->pmx.state.stopped[0]; slice++) b->pmx.run_slice(833);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(b->pmx.state.pc[0], code + 4 * uint32_t(p.size() - 1));
    EXPECT_EQ(b->pmx.state.pending_interrupts & 0x80, 0x80u);
  };
  render();
  const PmxScene& scene = b->scene_builder.scene;
  ASSERT_TRUE(scene.ready);
  ASSERT_EQ(scene.triangles.size(), 3u);
  ASSERT_EQ(scene.draws.size(), 1u);
  EXPECT_EQ(scene.triangles[1].x, 28.0f);
  EXPECT_EQ(scene.triangles[2].v, 1.0f);
  const PmxDraw& d = scene.draws[0];
  EXPECT_EQ(d.image, 1u);
  const uint8_t expected[16] = {6, 1, 0, 1, 2, 2, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&d.depth_compare, expected, 16), 0);
  ASSERT_EQ(scene.images.size(), 1u);
  EXPECT_EQ(scene.images[0]->levels[0][0], 0xFF0000F8u);

  render();  // nothing written: the same image
  EXPECT_EQ(b->scene_builder.scene.draws.at(0).image, 1u);
  EXPECT_EQ(scene.images.size(), 1u);

  // The slave, released, stores 0x5A at 0x1000 and waits; the master is held.
  b->master->set_held(true);
  b->buses[0].write_port(0x7100);
  ASSERT_TRUE(b->buses[0].write(b->link_base, 4, 4));
  run_slices(*b, 4);
  ASSERT_EQ(b->vram[texture], 0x5A);
  render();
  EXPECT_EQ(b->scene_builder.scene.draws.at(0).image, 2u);
  EXPECT_EQ(scene.images.size(), 2u);
  EXPECT_EQ(scene.forgotten, std::vector<uint32_t>{1});
}

}  // namespace
}  // namespace vesk
