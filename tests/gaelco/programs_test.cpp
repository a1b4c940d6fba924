// Both SH-4s of a built board running programs of our own, in the frame's
// 1,650-cycle slices, with host code and without: on the Ref010131 the
// master copies the slave's code through the boot window from the ROM
// image, on the Ref020419 through the boot RAM out of the FPGA bits; it gives
// the permit and releases the slave, which writes PMX1 registers and reads
// them back. Then the video RAM page stamps against a slave store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"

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
Game smashdrv_running(const char* name) {
  const std::vector<uint8_t> bin = program(name);
  EXPECT_FALSE(bin.empty());
  std::vector<uint8_t> sdra, sdrb;
  for (size_t k = 0; 2 * k + 1 < bin.size(); k++) {
    std::vector<uint8_t>& half = (k & 1) ? sdrb : sdra;
    half.push_back(bin[2 * k]);
    half.push_back(bin[2 * k + 1]);
  }
  return test::smashdrv_game(sdra, sdrb, {}, {});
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

}  // namespace
}  // namespace vesk
