// The Gaelco board's state file read back: the header and the set name
// checked before the board is touched, then everything after a reset, the
// registers and the kept records held aside until the whole file is read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/state_stream.h"
#include "gaelco/atvtrack.h"

namespace vesk {

namespace {

// A state's PMX1 block may only hold what the core can index with.
bool pmx_state_sound(const Pmx1Core::State& s) {
  for (int t = 0; t < 4; t++)
    if (s.queue_head[t] > 15 || s.queue_count[t] > 16) return false;
  if (s.transfer_waiter > 4) return false;
  // The tile accelerator: the header's words, the input list's position and
  // the tile walk of a strip being binned, within the screen's 64 x 128 tiles.
  const Pmx1Core::TaState& ta = s.ta;
  if (ta.header_length != 0 && ta.header_length != 3 && ta.header_length != 5) return false;
  if (ta.input_count > 4096 || ta.input_read > ta.input_count || ta.running > 1 || ta.binning > 1) return false;
  if (!ta.binning) return true;
  const Pmx1Core::TaRect& box = ta.box;
  return box.first_column >= 0 && box.first_column <= box.last_column && box.last_column <= 63 &&
         box.first_row >= 0 && box.first_row <= box.last_row && box.last_row <= 127 &&
         ta.next_column >= box.first_column && ta.next_column <= box.last_column && ta.next_row >= box.first_row &&
         ta.next_row <= box.last_row + 1;
}

}  // namespace

bool AtvTrack::load_state(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  uint8_t header[state_header_size], expected[state_header_size];
  state_header(expected);
  if (!file || std::fread(header, 1, sizeof header, file) != sizeof header ||
      std::memcmp(header, expected, sizeof header) != 0) {
    std::fprintf(stderr, "ERROR: load state: '%s' is missing or is not a state of this build\n", path.c_str());
    if (file) std::fclose(file);
    return false;
  }
  StateStream s(file, StateStream::reading);
  char name[32];
  char ours[32] = {};
  std::memcpy(ours, game_name.data(), std::min<size_t>(game_name.size(), 31));
  if (!s.read(name, 32) || std::memcmp(name, ours, 31) != 0) {
    std::fprintf(stderr, "ERROR: load state: '%s' is a state of another game\n", path.c_str());
    return false;  // the stream closes the file
  }
  reset();

  uint8_t flags[5];
  uint8_t group[40];
  auto pmx_block = std::make_unique<Pmx1Core::State>();
  uint64_t clocks[2];
  // The kept records go into copies of the memories, taken on only with the rest.
  ProgramFlash kept_flash;
  NandFlash kept_nand;
  bool ok = s.read(&frame_count, 4) && s.read(boot_ram.data(), boot_ram_size) && s.read(ram_m.data(), ram_m_size) &&
            s.read(ram_s.data(), ram_s_size) && s.read(vram.data(), vram_size) &&
            s.read(onchip[0].data(), uint32_t(onchip[0].size())) &&
            s.read(onchip[1].data(), uint32_t(onchip[1].size())) && s.read(opcache[0].data(), opcache_size) &&
            s.read(opcache[1].data(), opcache_size) && s.read(sound_window.data(), 64) && s.read(flags, 5) &&
            s.read(group, 40) && s.read(pmx_block.get(), sizeof(Pmx1Core::State)) && s.read(clocks, 16) &&
            load_sh4_state(s, *master) && load_sh4_state(s, *slave) && s.read(port.output_levels.data(), 4);
  if (ok) {
    uint16_t serial[3];
    uint8_t latches[2];
    ok = s.read(serial, 6) && s.read(latches, 2) && s.read(platform.data(), 16);
    if (ok) {
      port.serial_register = serial[0];
      port.motor_bits = serial[1];
      port.output_bits = serial[2];
      port.register_enable = latches[0] != 0;
      port.load_strobe = latches[1] != 0;
    }
  }
  if (ok) ok = pmx_state_sound(*pmx_block);
  if (ok) {
    // The last item's length is its own, but never more than the file holds.
    const long at = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    const uint32_t size = s.next_size();
    ok = size >= 8 && at >= 0 && uint64_t(size) + 4 <= uint64_t(end - at);
    std::vector<uint8_t> image;
    if (ok) {
      image.resize(size);
      ok = s.read(image.data(), size);
    }
    if (ok) {
      kept_flash = flash;
      kept_nand = nand;
      ok = parse_kept_image(kept_flash, kept_nand, image.data(), image.size());
    }
  }
  if (!ok) {
    std::fprintf(stderr, "ERROR: load state: '%s' could not be read: resetting the board\n", path.c_str());
    reset();
    return false;
  }
  flash = std::move(kept_flash);
  nand = std::move(kept_nand);
  port.converter_clock = flags[0] != 0;
  sound_pending = flags[1] != 0;
  port.slave_release_permit = flags[2] != 0;
  slave_released = flags[3] != 0;
  port.kick_clock = flags[4] != 0;
  std::memcpy(&control_word, group, 4);
  std::memcpy(&port.port_value, group + 4, 2);
  std::memcpy(&port.converter_count, group + 8, 4);
  std::memcpy(&port.converter_input, group + 12, 4);
  std::memcpy(&port.converter_value, group + 16, 4);
  std::memcpy(&sound_phase, group + 20, 4);
  std::memcpy(&sample_index, group + 24, 4);
  std::memcpy(&sound_bank, group + 28, 4);
  std::memcpy(&flash.command_state, group + 32, 4);
  std::memcpy(&port.kick_count, group + 36, 4);
  pmx.state = *pmx_block;
  pmx.recheck_threads = 1;
  pmx.update_interrupt();
  master->set_time_base(clocks[0]);
  slave->set_time_base(clocks[1]);
  return true;
}

}  // namespace vesk
