// The Gaelco machine holder over a board whose master loops on itself: the
// switch, analog and kick bytes it hands the board each frame, the outputs
// it reads back, and the kept file it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/services.h"
#include "common/temp_folder.h"
#include "frontend/gaelco_machine.h"
#include "gaelco/gaelco_test_util.h"

namespace vesk::frontend {
namespace {

std::unique_ptr<AtvTrack> looping_board() {
  std::vector<uint8_t> boot(1024, 0);
  const uint8_t loop[] = {0xFE, 0xAF, 0x09, 0x00};  // bra self; nop
  std::memcpy(boot.data(), loop, 4);
  return make_gaelco_board(test::atvtrack_game({}, test::fpga_holding(boot, 131072)), "");
}

Control analog_control(uint8_t channel, uint8_t player, Control::Ball ball) {
  Control c;
  c.kind = Control::Kind::Analog;
  c.channel = channel;
  c.player = player;
  c.ball = ball;
  return c;
}

std::unique_ptr<GaelcoMachine> machine_for(const Game& game, uint32_t start_volume = 3) {
  return make_gaelco_holder(game, looping_board(), "", start_volume);
}

GaelcoFrameInput at_rest() {
  GaelcoFrameInput input;
  for (uint16_t& a : input.inputs.analog) a = 0x8000;
  return input;
}

TEST(GaelcoHolder, StartVolumeRamp) {
  Game game;
  game.name = game.mach = "smashdrv";
  for (uint32_t index : {3u, 0u}) {
    SCOPED_TRACE(index);
    auto m = machine_for(game, index);
    std::vector<uint32_t> down, up;
    for (uint32_t frame = 0; frame < 440; frame++) {
      run_gaelco_frame(*m, at_rest());
      if (m->board->port.switches[0] & 0x04) down.push_back(frame);
      if (m->board->port.switches[0] & 0x01) up.push_back(frame);
    }
    ASSERT_EQ(down.size(), 200u);
    EXPECT_EQ(down.front(), 60u);
    EXPECT_EQ(down.back(), 259u);
    if (index == 3) {
      // Start volume 75: 147 frames up.
      ASSERT_EQ(up.size(), 147u);
      EXPECT_EQ(up.front(), 270u);
      EXPECT_EQ(up.back(), 416u);
    } else {
      EXPECT_TRUE(up.empty());
    }
  }
  // No ramp on the other boards.
  Game atv;
  atv.name = atv.mach = "atvtrack";
  auto m = machine_for(atv);
  for (uint32_t frame = 0; frame < 300; frame++) {
    run_gaelco_frame(*m, at_rest());
    ASSERT_EQ(m->board->port.switches[0] & 0x05, 0) << frame;
  }
}

TEST(GaelcoHolder, CoinTestAndService) {
  Game game;
  game.name = game.mach = "atvtrack";
  auto m = machine_for(game);
  GaelcoFrameInput input = at_rest();
  input.inputs.coin[0] = 1;
  run_gaelco_frame(*m, input);
  input.inputs.coin[0] = 0;
  uint32_t held = m->board->port.switches[0] & 0x20 ? 1 : 0;
  for (int frame = 0; frame < 20; frame++) {
    run_gaelco_frame(*m, input);
    if (m->board->port.switches[0] & 0x20) held++;
  }
  EXPECT_EQ(held, 6u);
  input.inputs.system[8] = 0x80;
  input.inputs.switches[0] = 0x4000;
  run_gaelco_frame(*m, input);
  EXPECT_EQ(m->board->port.switches[0], 0x08 | 0x02);
}

TEST(GaelcoHolder, PortsSpansAndGrounded) {
  Game game;
  game.name = game.mach = "atvtrack";
  Control wheel = analog_control(0, 0, Control::Ball::None);
  wheel.span = Control::Span{254, 2};
  Control throttle = analog_control(5, 0, Control::Ball::None);  // channel 5 onto analog byte 1
  throttle.span = Control::Span{6, 230};
  Control brake;
  brake.switch_ref = {1, 0x0200};
  brake.port = PortBit{2, 6};
  game.controls = {wheel, throttle, brake};
  game.grounded_ports = {PortBit{3, 1}};
  game.grounded_analog = {7};  // analog byte 3
  auto m = machine_for(game);
  struct Case {
    uint16_t wheel, throttle;
    uint8_t wheel_byte, throttle_byte;
  };
  // The span 254, 2 turns the wheel round; 0x8000 of 6..230 is 118.0017: 118.
  const Case cases[] = {{0, 0, 254, 6}, {0xFFFF, 0xFFFF, 2, 230}, {0x8000, 0x8000, 128, 118}, {0x4000, 0xC000, 191, 174}};
  for (const Case& c : cases) {
    GaelcoFrameInput input = at_rest();
    input.inputs.analog[0] = c.wheel;
    input.inputs.analog[5] = c.throttle;
    input.inputs.switches[1] = 0x0200;
    run_gaelco_frame(*m, input);
    EXPECT_EQ(m->board->port.analog[0], c.wheel_byte) << c.wheel;
    EXPECT_EQ(m->board->port.analog[1], c.throttle_byte) << c.throttle;
    EXPECT_EQ(m->board->port.analog[2], 0x80);
    EXPECT_EQ(m->board->port.analog[3], 0);
    EXPECT_EQ(m->board->port.switches[2], 0x40);
    EXPECT_EQ(m->board->port.switches[3], 0x02);
  }
  // The switch of player 1 does not press player 2's control.
  GaelcoFrameInput input = at_rest();
  input.inputs.switches[0] = 0x0200;
  run_gaelco_frame(*m, input);
  EXPECT_EQ(m->board->port.switches[2], 0);
}

TEST(GaelcoHolder, KickTable) {
  Game game;
  game.name = "gfootbal";
  game.mach = "atvtrack";
  game.controls = {analog_control(0, 0, Control::Ball::Side), analog_control(1, 0, Control::Ball::Forward),
                   analog_control(2, 1, Control::Ball::Side), analog_control(3, 1, Control::Ball::Forward)};
  auto m = machine_for(game);
  ASSERT_TRUE(m->kick_channels[0].present && m->kick_channels[1].present);
  CabinetPort& port = m->board->port;
  using Bytes = std::array<uint8_t, 3>;
  const Bytes rest = {48, 128, 128};
  run_gaelco_frame(*m, at_rest());
  EXPECT_TRUE(port.kick_present);
  EXPECT_EQ(port.kick_bytes[0], rest);
  EXPECT_EQ(port.kick_bytes[1], rest);

  // Player 1 at the forward channel's top, then pulled back for three frames.
  // The top of a 16-bit channel is 65535: y = 32767/32768, so the strength is
  // trunc(200 x 0.99997) + 48 = 247 (y = +1, which would give 248, is out of reach).
  GaelcoFrameInput input = at_rest();
  input.inputs.analog[1] = 0xFFFF;
  run_gaelco_frame(*m, input);
  input.inputs.analog[1] = 0x2000;  // y = -0.75, straight back
  for (int frame = 0; frame < 2; frame++) {
    run_gaelco_frame(*m, input);
    EXPECT_EQ(port.kick_bytes[0], rest) << frame;
    EXPECT_FALSE(port.kick_busy[0]);
  }
  run_gaelco_frame(*m, input);
  // J = 0.75: t = 0.642857, L = (117 t^3 + 10) / 1.2 / sqrt(2) = 24.2; side 0.
  const Bytes kick = {247, 152, 152};
  EXPECT_EQ(port.kick_bytes[0], kick);
  EXPECT_TRUE(port.kick_busy[0]);
  EXPECT_EQ(port.kick_bytes[1], rest);
  EXPECT_FALSE(port.kick_busy[1]);
  input = at_rest();
  for (int frame = 0; frame < 2; frame++) {
    run_gaelco_frame(*m, input);
    EXPECT_EQ(port.kick_bytes[0], kick) << frame;
    EXPECT_TRUE(port.kick_busy[0]);
  }
  run_gaelco_frame(*m, input);
  EXPECT_EQ(port.kick_bytes[0], rest);
  EXPECT_FALSE(port.kick_busy[0]);

  // No stick: the kick port is left alone.
  Game atv;
  atv.name = atv.mach = "atvtrack";
  auto plain = machine_for(atv);
  run_gaelco_frame(*plain, at_rest());
  EXPECT_FALSE(plain->board->port.kick_present);
}

TEST(GaelcoHolder, OutputsAndLevels) {
  Game game;
  game.name = game.mach = "atvtrack";
  auto m = machine_for(game);
  // The looping master never writes its port: what is latched stays.
  m->board->port.output_bits = 0x0409;  // outputs 1, 4 and 11
  m->board->port.output_levels = {200, 0, 17, 255};
  run_gaelco_frame(*m, at_rest());
  EXPECT_EQ(m->outputs, (std::array<uint8_t, 3>{0x90, 0x20, 0xB0}));
  EXPECT_EQ(m->output_levels[0], 255);
  EXPECT_EQ(m->output_levels[3], 255);
  EXPECT_EQ(m->output_levels[10], 255);
  EXPECT_EQ(m->output_levels[1], 0);
  EXPECT_EQ(m->output_levels[16], 200);
  EXPECT_EQ(m->output_levels[17], 0);
  EXPECT_EQ(m->output_levels[18], 17);
  EXPECT_EQ(m->output_levels[19], 255);
}

TEST(GaelcoHolder, KeptFile) {
  test::TempFolder folder;
  Game game;
  game.name = game.mach = "atvtrack";
  const std::string kept = (folder.path / "atvtrack" / "kept.bin").string();
  auto m = make_gaelco_holder(game, looping_board(), kept, 3);
  // Nothing changed: nothing written.
  write_kept_file(*m->board, *m);
  EXPECT_FALSE(std::filesystem::exists(kept));
  m->board->nand.chip(2).image[5 * NandFlash::block_bytes + 7] = 0x42;
  m->board->nand.modified().insert({2, 5});
  write_kept_file(*m->board, *m);
  const std::vector<uint8_t> image = build_kept_image(*m->board);
  EXPECT_EQ(test::file_bytes(kept), image);
  EXPECT_FALSE(std::filesystem::exists(kept + ".new"));

  // No ".new" file can be made (a folder is in its place, which stops root
  // too): that file named, the old kept file as it was.
  m->board->nand.modified().insert({1, 9});
  std::filesystem::create_directory(kept + ".new");
  testing::internal::CaptureStderr();
  write_kept_file(*m->board, *m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: atvtrack: cannot write '" + kept + ".new'\n");
  EXPECT_EQ(test::file_bytes(kept), image);
}

}  // namespace
}  // namespace vesk::frontend
