// The Gaelco machine holder.
#include "frontend/gaelco_machine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "frontend/core_state.h"
#include "frontend/rumble.h"
#include "frontend/sound.h"

namespace vesk::frontend {

namespace {

// Between the panel and the board, each frame passes through two steps: run_gaelco_frame turns the
// panel's inputs into port bytes, runs the board and decodes its outputs, then take_gaelco_frame
// moves the finished scene into the core state. The first may run on the board thread, so the
// second must come after that thread has been waited for and before its next kick. The holder
// carries what outlasts a frame: coin and volume timing and the kick recogniser's state. Changes
// to flash or NAND reach disk only through write_kept_file.
constexpr std::array<uint8_t, 3> kick_rest = {48, 128, 128};

// Switch byte 0 of both revisions.
constexpr uint8_t volume_up_bit = 0x01, service_bit = 0x02, volume_down_bit = 0x04, test_bit = 0x08,
                  coin_bit = 0x20;
constexpr uint16_t service_switch = 0x4000;  // 1P SERVICE in player 1's switch word

// One player's stick this frame: the flick recogniser that tells Gaelco
// Football a kick, its strength from the stick's highest forward swing.
void sense_kick(GaelcoMachine::KickState& k, uint16_t side_channel, uint16_t forward_channel) {
  const float x = (float(side_channel) - 32768.0f) / 32768.0f;
  const float y = (float(forward_channel) - 32768.0f) / 32768.0f;
  k.peak = std::max(k.peak, y);
  if (std::hypot(x, y) < 0.2f) {
    // The twentieth frame in a row near the centre drops the remembered forward swing, so an old
    // swing cannot strengthen a later kick.
    if (++k.rest_frames > 19) k.peak = 0;
  } else {
    k.rest_frames = 0;
  }
  if (k.busy_frames) {
    if (--k.busy_frames == 0) k.bytes = kick_rest;
  } else if (k.flicking) {
    k.flicking = y < -0.2f;
  } else if (y < -0.3f) {
    // The deepest sample of the three sets both angle and strength; on a tie the later one wins.
    if (-y >= k.depth) {
      k.side = x;
      k.depth = -y;
    }
    if (++k.flick_frames == 3) {
      const float j = std::hypot(k.side, k.depth);
      const float t = (j - 0.3f) / 0.7f;
      // Strength grows with the cube of the travel beyond 0.3 and stops at 127 / 1.2, as a
      // diagonal can reach past 1. Straight back at full travel gives side 0, t 1 and l about
      // 105.8; the next line makes that 74.8, so both side bytes become 202. At side -1 they are
      // 233 and 128, so neither overflows.
      float l = t < 0 ? 10.0f / 1.2f : t > 1 ? 127.0f / 1.2f : (117.0f * t * t * t + 10.0f) / 1.2f;
      l = l / std::sqrt(2.0f * (k.side * k.side + 1.0f));
      // The peak lies between 0 and just under 1, so this byte runs from 48 to 247.
      k.bytes[0] = uint8_t(int32_t(200.0f * k.peak) + 48);
      k.bytes[1] = uint8_t(int32_t((1.0f - k.side) * l + 128.0f));
      k.bytes[2] = uint8_t(int32_t((1.0f + k.side) * l + 128.0f));
      k.depth = 0;
      k.peak = 0;
      k.flick_frames = 0;
      k.busy_frames = 3;
      k.flicking = true;
    }
  } else {
    k.depth = 0;
    k.flick_frames = 0;
  }
}

}  // namespace

uint32_t start_volume_frames(uint32_t index) {
  static constexpr uint32_t frames[5] = {0, 96, 122, 147, 180};
  // An index above 4 takes the longest hold, 180 frames.
  return frames[std::min<uint32_t>(index, 4)];
}

std::unique_ptr<GaelcoMachine> make_gaelco_holder(const Game& game, std::unique_ptr<AtvTrack> board,
                                                  std::string kept_path, uint32_t start_volume) {
  auto machine = std::make_unique<GaelcoMachine>();
  machine->kept_path = std::move(kept_path);
  machine->board = std::move(board);
  machine->controls = game.controls;
  // Port 1 bit 3 is packed as 0x0301, which run_gaelco_frame unpacks each frame.
  for (const PortBit& p : game.grounded_ports) machine->grounded.push_back(uint16_t(p.port | p.bit << 8));
  machine->grounded_analog = game.grounded_analog;
  for (const Control& c : game.controls) {
    if (c.kind != Control::Kind::Analog || c.ball == Control::Ball::None || c.player > 1) continue;
    GaelcoMachine::KickChannels& k = machine->kick_channels[c.player];
    (c.ball == Control::Ball::Side ? k.side : k.forward) = c.channel;
  }
  // A stick is there when both its axes are.
  for (int p = 0; p < 2; p++) {
    // Both axes are required because an unassigned channel number stays 0 and would read some
    // other control's input.
    bool side = false, forward = false;
    for (const Control& c : game.controls)
      if (c.kind == Control::Kind::Analog && c.player == p) {
        side |= c.ball == Control::Ball::Side;
        forward |= c.ball == Control::Ball::Forward;
      }
    machine->kick_channels[p].present = side && forward;
  }
  // Other games keep both counts at 0, which makes both ramp conditions in run_gaelco_frame false.
  if (game.mach == "smashdrv") {
    machine->volume_down_frames = 200;
    machine->volume_up_frames = start_volume_frames(start_volume);
  }
  machine->wheel_motor = game.wheel_motor;
  return machine;
}

void make_gaelco_machine() {
  CoreState& state = *core.get();
  std::string kept_path;
  if (!state.save_dir.empty()) {
    const std::string folder = save_folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    kept_path = (std::filesystem::path(folder) / "kept.bin").string();
  }
  std::unique_ptr<AtvTrack> board = make_gaelco_board(*state.game, kept_path);
  // This destroys any earlier holder and its board. The board thread works through a plain pointer
  // to the holder, so it must be stopped before the call and started again after it.
  state.gaelco = make_gaelco_holder(*state.game, std::move(board), kept_path, state.start_volume);
}

void run_gaelco_frame(GaelcoMachine& m, const GaelcoFrameInput& input) {
  AtvTrack& board = *m.board;
  const CabinetInputs& in = input.inputs;
  std::array<uint8_t, 4> switches{};
  // Analog bytes that no control drives stay at mid-scale.
  std::array<uint8_t, 4> analog = {0x80, 0x80, 0x80, 0x80};

  // A coin holds its switch for 6 frames.
  if (in.coin[0] || in.coin[1]) {
    switches[0] |= coin_bit;
    // This frame plus five more make the six. A coin arriving during the hold starts the count
    // again without opening the switch.
    m.coin_countdown = 5;
  } else if (m.coin_countdown > 0) {
    switches[0] |= coin_bit;
    m.coin_countdown--;
  }
  if (in.system[8] & 0x80) switches[0] |= test_bit;
  if (in.switches[0] & service_switch) switches[0] |= service_bit;

  // After each power-on the volume is driven to its lowest, then raised.
  const uint32_t n = board.frame_count;
  const uint32_t down = m.volume_down_frames;
  // With 200 frames down, VOLUME DOWN is held on frames 60 to 259. After a gap of ten frames
  // VOLUME UP starts at 270; start-volume index 2 holds it for 122 frames, to 391.
  if (n >= 60 && n < down + 60)
    switches[0] |= volume_down_bit;
  else if (down != 0 && n >= down + 70 && n < down + 70 + m.volume_up_frames)
    switches[0] |= volume_up_bit;

  for (const Control& c : m.controls) {
    if (c.port && c.switch_ref.player < 2 && (in.switches[c.switch_ref.player] & c.switch_ref.mask))
      switches[c.port->port & 3] |= uint8_t(1u << (c.port->bit & 7));
    if (c.span) {
      const double low = c.span->first, high = c.span->second;
      // The full input range is mapped onto the span, which may run backwards: with 255 to 0,
      // input 0 gives 255. The clamp keeps the conversion to a byte in range.
      const double v = std::round(double(in.analog[c.channel % 8]) / 65535.0 * (high - low) + low);
      analog[c.channel % 4] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
  }
  // Grounded lines come after the controls so that they override whatever the panel gave.
  for (uint16_t g : m.grounded) switches[g & 3] |= uint8_t(1u << ((g >> 8) & 7));
  for (uint32_t g : m.grounded_analog) analog[g % 4] = 0;

  bool any_stick = false;
  for (int p = 0; p < 2; p++) {
    const GaelcoMachine::KickChannels& ch = m.kick_channels[p];
    if (!ch.present) continue;
    any_stick = true;
    sense_kick(m.kick[p], in.analog[ch.side % 8], in.analog[ch.forward % 8]);
  }
  if (any_stick) {
    // Both players' bytes are handed over even with one stick; the absent player's stay at rest.
    for (int p = 0; p < 2; p++) {
      board.port.kick_bytes[p] = m.kick[p].bytes;
      board.port.kick_busy[p] = m.kick[p].busy_frames != 0;
    }
    board.port.kick_present = true;
  }

  board.port.switches = switches;
  board.port.analog = analog;
  board.scene_builder.scale = input.scale;
  board.scene_builder.upscale = input.upscale_mode;
  board.scene_builder.lists = input.fragment_lists;
  board.run_frame();

  m.outputs = {};
  m.output_levels = {};
  auto turn_on = [&](uint32_t output, uint8_t level) {
    // Bits run from the high end: output 1 is 0x80 of byte 0 and output 9 is 0x80 of byte 1.
    m.outputs[(output - 1) / 8] |= uint8_t(0x80 >> ((output - 1) % 8));
    m.output_levels[output - 1] = level;
  };
  for (uint32_t i = 0; i < 11; i++)
    if (board.port.output_bits & (1u << i)) turn_on(i + 1, 255);
  for (uint32_t i = 0; i < 4; i++)
    if (board.port.output_levels[i] != 0) turn_on(17 + i, board.port.output_levels[i]);
}

void take_gaelco_frame() {
  CoreState& state = *core.get();
  AtvTrack& board = *state.gaelco->board;
  PmxScene& made = board.scene_builder.scene;
  const bool ready = made.ready;
  // The flag is cleared on taking, so a scene is handed over once; without a new one the scene
  // taken earlier stays in the core state.
  made.ready = false;
  std::vector<PmxVertex> triangles = std::move(made.triangles);
  std::vector<PmxDraw> draws = std::move(made.draws);
  std::vector<std::shared_ptr<PmxImage>> images = std::move(made.images);
  std::vector<uint32_t> forgotten = std::move(made.forgotten);
  // A moved-from vector has no guaranteed contents, so each is cleared before the builder fills it
  // again.
  made.triangles.clear();
  made.draws.clear();
  made.images.clear();
  made.forgotten.clear();
  if (ready) {
    PmxScene& taken = state.taken_scene;
    taken.triangles = std::move(triangles);
    taken.draws = std::move(draws);
    taken.images = std::move(images);
    taken.forgotten = std::move(forgotten);
    taken.most_w = made.most_w;
    taken.ready = true;
    taken.fog_table = made.fog_table;
    taken.fog_density = made.fog_density;
    taken.fog_color = made.fog_color;
    taken.fog_vertex_color = made.fog_vertex_color;
    state.scene_taken = true;
  }
  // Bit 0 of the PMX1's video control register: the picture is shown.
  state.gaelco_blank = (board.pmx.state.implicit[0x0A9] & 1) == 0;
  mix_sound(state);
  update_rumble(state);
}

// Needs a kept path that is not empty, which stop_and_keep checks, and a board that is no longer
// running.
void write_kept_file(const AtvTrack& board, const GaelcoMachine& machine) {
  if (board.flash.modified_sectors.empty() && board.nand.modified().empty()) return;
  const std::vector<uint8_t> image = build_kept_image(board);
  const std::filesystem::path path(machine.kept_path);
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // The image goes to a neighbouring file first, so a failed write leaves the previous kept file
  // whole.
  const std::string fresh = machine.kept_path + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // Closing flushes the buffered bytes, so the test below catches a failed open, write or final
    // flush before the rename.
    if (out) out.close();
    if (!out) {
      std::fprintf(stderr, "ERROR: atvtrack: cannot write '%s'\n", fresh.c_str());
      return;
    }
  }
  if (std::rename(fresh.c_str(), machine.kept_path.c_str()) != 0)
    std::fprintf(stderr, "ERROR: atvtrack: cannot write '%s': %s\n", machine.kept_path.c_str(), std::strerror(errno));
}

}  // namespace vesk::frontend
