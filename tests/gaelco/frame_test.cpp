// The Gaelco board's frame on a fixture board whose master loops on itself:
// slices and samples, the marked-transfer rule, the pixel clock and the
// transfer countdown, the sound interrupt, the link DMA, the motion platform
// and the VESK_WAV file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/services.h"
#include "common/temp_folder.h"
#include "env_scope.h"
#include "gaelco/atvtrack.h"
#include "gaelco/gaelco_test_util.h"
#include "pmx1/translate.h"
#include "tests/pmx1/pmx1_asm.h"

namespace vesk {
namespace {

using namespace pmx1_asm;

// A Ref020419 whose boot program is "bra self; nop".
std::unique_ptr<AtvTrack> looping_board() {
  std::vector<uint8_t> boot(1024, 0);
  const uint8_t loop[] = {0xFE, 0xAF, 0x09, 0x00};
  std::memcpy(boot.data(), loop, 4);
  return make_gaelco_board(test::atvtrack_game({}, test::fpga_holding(boot, 131072)), "");
}

void put_words(AtvTrack& b, uint32_t offset, const std::vector<uint32_t>& words) {
  std::memcpy(b.vram.data() + offset, words.data(), 4 * words.size());
}

void start_thread0(AtvTrack& b, uint32_t address) {
  b.pmx.state.pc[0] = address;
  b.pmx.state.stopped[0] = 0;
}

TEST(GaelcoFrame, TwoThousandSlicesAndTheirSamples) {
  std::unique_ptr<AtvTrack> b = looping_board();
  ASSERT_TRUE(b);
  size_t total = 0;
  for (int frame = 0; frame < 60; frame++) {
    b->run_frame();
    EXPECT_EQ(b->last_frame_slices, 2000u);
    const size_t samples = b->frame_sound[0].size() / 2;
    EXPECT_TRUE(samples == 537 || samples == 538) << samples;
    EXPECT_EQ(b->frame_sound[1].size(), b->frame_sound[0].size());
    total += samples;
    // The phase rule: floor(slices x 33,000,000 / 122,880,000) samples so far.
    EXPECT_EQ(total, uint64_t(frame + 1) * 2000 * 33000000 / 122880000);
  }
  EXPECT_EQ(b->frame_count, 60u);
  // Nothing writes the sound window: the interrupt stays requested.
  EXPECT_TRUE(b->sound_pending);
  EXPECT_NE(b->master->interrupt_requested(AtvTrack::sound_source), 0u);
}

TEST(GaelcoFrame, MarkedTransfersEndTheFrame) {
  // Never changing: 2,500 slices.
  std::unique_ptr<AtvTrack> b = looping_board();
  b->pmx.state.marked_transfers = 5;
  b->run_frame();
  EXPECT_EQ(b->last_frame_slices, 2500u);
  // Thread 0 reaches a marked transfer as the 7,498th instruction: in slice 10.
  b = looping_board();
  b->pmx.state.marked_transfers = 5;
  constexpr uint32_t X = 0x10000, data = 0x80000;
  std::vector<uint32_t> program(833 * 9, nop());
  program.push_back(transfer(1));
  program.push_back(branch(0, -4));  // to itself, behind its delay slots
  for (int i = 0; i < 8; i++) program.push_back(nop());
  put_words(*b, X, program);
  put_words(*b, data, {0, 0x20000000 | 3, 0, 0x40000002});
  b->pmx.state.registers[2][1] = data + 8;  // address register 1
  ASSERT_TRUE(b->pmx.push_queue(0, data));
  start_thread0(*b, X);
  b->run_frame();
  EXPECT_EQ(b->last_frame_slices, 10u);
  EXPECT_EQ(b->pmx.state.marked_transfers, 6u);
  // The next frame waits for a change again from 6.
  b->run_frame();
  EXPECT_EQ(b->last_frame_slices, 2500u);
}

TEST(GaelcoFrame, PixelClockAndTransferCountdown) {
  std::unique_ptr<AtvTrack> b = looping_board();
  EXPECT_EQ(b->pmx.state.pll, 0x21u);
  Pmx1Core::State& s = b->pmx.state;
  s.transfer_countdown = 1000;
  s.transfer_waiter = 2;  // thread 1
  s.waiting[1] = 1;
  b->pmx.recheck_threads = 0;
  b->run_frame();
  const Pmx1Core::PixelClock& c = b->pmx.pixel_clock;
  EXPECT_EQ(c.pll, 0x21u);
  EXPECT_EQ(c.quotient, 119u);
  EXPECT_EQ(c.remainder, 76360u);
  EXPECT_EQ(c.denominator, 240000u);
  EXPECT_EQ(s.pixel_remainder, 2000u * 76360 % 240000);
  EXPECT_EQ(s.transfer_countdown, 0u);
  EXPECT_EQ(s.transfer_waiter, 0u);
  EXPECT_EQ(s.waiting[1], 0u);
  EXPECT_TRUE(s.transfer_overshoot == 119 || s.transfer_overshoot == 120) << s.transfer_overshoot;
}

TEST(GaelcoFrame, TransferWaitsUntilTheCountdownEnds) {
  // Thread 0 starts a transfer of 20 x 8 pixels on 100 lines (16,100 pixel
  // clocks, 135 slices), then a second one, which waits for the first.
  std::unique_ptr<AtvTrack> b = looping_board();
  constexpr uint32_t X = 0x10000, data = 0x80000;
  std::vector<uint32_t> program = {transfer(1), transfer(1), alu_imm(add, 1, 1), branch(0, -5)};
  for (int i = 0; i < 4; i++) program.push_back(nop());
  put_words(*b, X, program);
  put_words(*b, data, {0, (99u << 10) | 20, 0, 1});
  b->pmx.state.registers[2][1] = data + 8;
  ASSERT_TRUE(b->pmx.push_queue(0, data));
  start_thread0(*b, X);
  Pmx1Core::State& s = b->pmx.state;
  for (int slice = 0; slice < 2000 && s.waiting[0] == 0; slice++) b->pmx.run_slice(833);
  EXPECT_EQ(s.waiting[0], 1u);
  EXPECT_EQ(s.transfer_waiter, 1u);
  EXPECT_EQ(s.pc[0], X + 4);
  EXPECT_EQ(s.transfer_countdown, 161u * 100);
  b->run_frame();
  EXPECT_EQ(s.waiting[0], 0u);
  EXPECT_EQ(s.transfer_waiter, 0u);
  EXPECT_GT(s.registers[0][1], 1000u);  // past both transfers, round the loop
}

TEST(GaelcoFrame, PendingInterruptBitsReachTheStatus) {
  std::unique_ptr<AtvTrack> b = looping_board();
  b->pmx.state.implicit[0x14D] = 0;
  b->pmx.state.pending_interrupts = 0x80;
  b->run_frame();
  EXPECT_EQ(b->pmx.state.implicit[0x14C], 0x80u);
  EXPECT_EQ(b->pmx.state.pending_interrupts, 0u);
  EXPECT_NE(b->slave->interrupt_requested(AtvTrack::pmx_source), 0u);
}

TEST(GaelcoFrame, LinkDmaDrainsChannelOne) {
  std::unique_ptr<AtvTrack> b = looping_board();
  Sh4& m = *b->master;
  m.write_onchip32(0xFFA00010, 0x0C000100);                   // SAR1
  m.write_onchip32(0xFFA00018, 5);                            // DMATCR1
  m.write_onchip32(0xFFA0001C, 0x1000 | 0x200 | 0x30 | 4 | 1);  // SM 1, RS 2, TS 3, IE, DE
  m.write_onchip32(0xFFA00040, 1);                            // DME
  b->run_frame();
  EXPECT_EQ(m.read_onchip32(0xFFA00010), 0x0C000100u + 5 * 4);
  EXPECT_EQ(m.read_onchip32(0xFFA00018), 0u);
  EXPECT_EQ(m.read_onchip32(0xFFA0001C) & 2, 2u);  // TE
  EXPECT_NE(m.interrupt_requested(22 + 1), 0u);   // DMTE1
  // SM 2 counts down before each element; RS 3 moves nothing.
  m.write_onchip32(0xFFA00018, 2);
  m.write_onchip32(0xFFA0001C, 0x2000 | 0x200 | 0x10 | 1);
  b->run_frame();
  EXPECT_EQ(m.read_onchip32(0xFFA00010), 0x0C000100u + 5 * 4 - 2);
  m.write_onchip32(0xFFA00018, 2);
  m.write_onchip32(0xFFA0001C, 0x1000 | 0x300 | 0x10 | 1);
  b->run_frame();
  EXPECT_EQ(m.read_onchip32(0xFFA00018), 2u);
}

TEST(GaelcoFrame, MotionPlatformReachesFullSpeedAndStops) {
  std::unique_ptr<AtvTrack> b = looping_board();
  b->motion_platform = true;
  b->port.motor_bits = 0x100;  // enabled, both directions forward
  b->port.output_levels[3] = 255;
  // 150 steps of 1/150 in single precision fall short of 1.0 by 8e-7; the
  // 151st closes the gap exactly.
  for (int frame = 0; frame < 150; frame++) b->run_frame();
  EXPECT_NEAR(b->platform[2], 1.0f, 1e-6f);
  b->run_frame();
  EXPECT_EQ(b->platform[2], 1.0f);
  EXPECT_EQ(b->platform[0], 0.0f);
  EXPECT_EQ(b->port.analog[2], 128);
  EXPECT_LT(b->platform[3], 64.0f);
  for (int frame = 0; frame < 80; frame++) b->run_frame();
  EXPECT_EQ(b->platform[3], 64.0f);
  EXPECT_EQ(b->port.analog[3], 192);
  EXPECT_EQ(b->platform[2], 1.0f);
}

TEST(GaelcoFrame, WavFileHoldsTheFramesSamples) {
  test::TempFolder folder;
  const std::string path = folder / "board.wav";
  test::EnvScope wav("VESK_WAV", path.c_str());
  std::unique_ptr<AtvTrack> b = looping_board();
  // Something in the window to hear: sample k of bank 0, channel c = 100k + c.
  for (int k = 0; k < 4; k++)
    for (int c = 0; c < 4; c++) {
      const int16_t v = int16_t(100 * k + c);
      std::memcpy(b->sound_window.data() + 8 * k + 2 * c, &v, 2);
    }
  std::vector<int16_t> expected;
  for (int frame = 0; frame < 3; frame++) {
    b->run_frame();
    expected.insert(expected.end(), b->frame_sound[0].begin(), b->frame_sound[0].end());
  }
  b.reset();  // closes the file
  const std::vector<uint8_t> file = test::file_bytes(path);
  ASSERT_EQ(file.size(), 44 + 2 * expected.size());
  EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
  uint32_t rate, data_bytes;
  uint16_t channels;
  std::memcpy(&channels, file.data() + 22, 2);
  std::memcpy(&rate, file.data() + 24, 4);
  std::memcpy(&data_bytes, file.data() + 40, 4);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 32227u);
  EXPECT_EQ(data_bytes, 2 * expected.size());
  EXPECT_EQ(std::memcmp(file.data() + 44, expected.data(), 2 * expected.size()), 0);
  EXPECT_EQ(expected[0], 3);  // channels 3 and 2 of sample 0
  EXPECT_EQ(expected[1], 2);
}

TEST(GaelcoFrame, TranslatorFollowsVeskPmx1Translate) {
  {
    test::EnvScope off("VESK_PMX1_TRANSLATE", "0");
    std::unique_ptr<AtvTrack> b = looping_board();
    EXPECT_FALSE(b->pmx.translator);
    EXPECT_FALSE(b->pmx.has_host_code);
  }
  test::EnvScope on("VESK_PMX1_TRANSLATE", nullptr);
  std::unique_ptr<AtvTrack> b = looping_board();
  ASSERT_TRUE(b->pmx.translator);
  EXPECT_TRUE(b->pmx.has_host_code);
  // Flushed: nothing behind the trampoline.
  EXPECT_GT(b->pmx.translator->size, b->pmx.translator->dispatch_label);
  EXPECT_LT(b->pmx.translator->size, 0x100u);
}

}  // namespace
}  // namespace vesk
