// Save states for the frontend: the board writes its state file into a
// temporary file of the save folder, which is handed over after an 8-byte
// length; a state to load takes the way back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/services.h"
#include "common/state_stream.h"
#include "frontend/core_state.h"

namespace vesk::frontend {

namespace {

// The header and the set name item at the file's start: a state of another
// build or game is refused before the board is touched.
bool state_is_ours(const uint8_t* file, uint64_t size) {
  constexpr uint32_t name_size = 32;
  // The size has to cover the header, the length and the name before any of them is read.
  if (size < state_header_size + 4 + name_size) return false;
  uint8_t header[state_header_size];
  state_header(header);
  if (std::memcmp(file, header, state_header_size) != 0) return false;
  uint32_t length;
  std::memcpy(&length, file + state_header_size, 4);
  if (length != name_size) return false;
  // The name is cut to 31 bytes and padded with zeros, and all 32 bytes are compared, so a name
  // that merely begins like ours does not match.
  uint8_t name[name_size] = {};
  const std::string& ours = core->game->name;
  std::memcpy(name, ours.data(), std::min<size_t>(ours.size(), name_size - 1));
  return std::memcmp(file + state_header_size + 4, name, name_size) == 0;
}

// The order of the writes is the file's layout, so a change here needs the same change in the
// loader. The name goes first because state_is_ours looks for it right after the header. The chain
// stops at the first write that fails.
bool write_gaelco_items(StateStream& s, const AtvTrack& b) {
  uint8_t name[32] = {};
  std::memcpy(name, b.game_name.data(), std::min<size_t>(b.game_name.size(), 31));
  const CabinetPort& p = b.port;
  const uint8_t flags[5] = {p.converter_clock, b.sound_pending, p.slave_release_permit, b.slave_released,
                            p.kick_clock};
  // Fields are packed at fixed offsets; port_value takes two bytes at 4, and bytes 6 and 7 stay
  // zero, so equal boards give equal bytes.
  uint8_t group[40] = {};
  std::memcpy(group, &b.control_word, 4);
  std::memcpy(group + 4, &p.port_value, 2);
  std::memcpy(group + 8, &p.converter_count, 4);
  std::memcpy(group + 12, &p.converter_input, 4);
  std::memcpy(group + 16, &p.converter_value, 4);
  std::memcpy(group + 20, &b.sound_phase, 4);
  std::memcpy(group + 24, &b.sample_index, 4);
  std::memcpy(group + 28, &b.sound_bank, 4);
  std::memcpy(group + 32, &b.flash.command_state, 4);
  std::memcpy(group + 36, &p.kick_count, 4);
  const uint64_t clocks[2] = {b.master->now, b.slave->now};
  const uint16_t serial[3] = {p.serial_register, p.motor_bits, p.output_bits};
  const uint8_t latches[2] = {p.register_enable, p.load_strobe};
  const std::vector<uint8_t> kept = build_kept_image(b);
  return s.write(name, 32) && s.write(&b.frame_count, 4) && s.write(b.boot_ram.data(), AtvTrack::boot_ram_size) &&
         s.write(b.ram_m.data(), AtvTrack::ram_m_size) && s.write(b.ram_s.data(), AtvTrack::ram_s_size) &&
         s.write(b.vram.data(), AtvTrack::vram_size) && s.write(b.onchip[0].data(), uint32_t(b.onchip[0].size())) &&
         s.write(b.onchip[1].data(), uint32_t(b.onchip[1].size())) &&
         s.write(b.opcache[0].data(), AtvTrack::opcache_size) && s.write(b.opcache[1].data(), AtvTrack::opcache_size) &&
         s.write(b.sound_window.data(), 64) && s.write(flags, 5) && s.write(group, 40) &&
         s.write(&b.pmx.state, sizeof(Pmx1Core::State)) && s.write(clocks, 16) && save_sh4_state(s, *b.master) &&
         save_sh4_state(s, *b.slave) && s.write(p.output_levels.data(), 4) && s.write(serial, 6) &&
         s.write(latches, 2) && s.write(b.platform.data(), 16) && s.write(kept.data(), uint32_t(kept.size()));
}

}  // namespace

// Returns true only when the header, the items, the flush and the close all succeeded. A failed
// write may leave a partial file behind; make_state removes it.
bool write_gaelco_state(const AtvTrack& board, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  uint8_t header[state_header_size];
  state_header(header);
  bool ok = file && std::fwrite(header, 1, sizeof header, file) == sizeof header;
  if (ok) {
    StateStream stream(file, StateStream::writing);
    ok = write_gaelco_items(stream, board);
    // The stream lets go of the file before its scope ends, as the flush and close below still
    // need it.
    stream.file = nullptr;
  }
  // The last buffered bytes may still find the disk full.
  if (file && std::fflush(file) != 0) ok = false;
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "ERROR: save state: cannot write '%s'\n", path.c_str());
  return ok;
}

// Reads core and its game without a check, so callers test both first. Saving and loading share
// this one path per game.
std::string state_temp_path() {
  return (std::filesystem::path(core->save_dir) / ("vesk-" + core->game->name + ".state.tmp")).string();
}

// Gives the board's state file as bytes, or nothing when no game runs or the write fails. The
// temporary file is removed either way.
std::optional<std::vector<uint8_t>> make_state() {
  if (!core || (!core->hikaru && !core->gaelco) || !core->game) return std::nullopt;
  const std::string path = state_temp_path();
  // The board thread must have finished its frame, or the state would mix values from different
  // moments.
  core->board_thread.wait();
  if (!(core->gaelco ? write_gaelco_state(*core->gaelco->board, path) : core->hikaru->save_state(path))) {
    std::remove(path.c_str());
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes = read_file(path.c_str());
  std::remove(path.c_str());
  return bytes;
}

}  // namespace vesk::frontend

using namespace vesk;
using namespace vesk::frontend;

// Makes a whole state once to learn its size, then keeps answering with that figure. A failed
// attempt returns 0 and caches nothing, so the next call tries again.
RETRO_API size_t retro_serialize_size(void) {
  if (state_size != 0) return size_t(state_size);
  const std::optional<std::vector<uint8_t>> state = make_state();
  if (!state) return size_t(state_size);
  // Eight bytes for the length plus 1 MiB of room for later states that come out larger: a state
  // of 5,000,000 bytes gives 6,048,584.
  state_size = state->size() + 0x100008;
  return size_t(state_size);
}

// Writes the length in the machine's byte order, then the state. Bytes of the buffer past n + 8
// are left as they were, which is why loading relies on the stored length and not on size.
RETRO_API bool retro_serialize(void* data, size_t size) {
  const std::optional<std::vector<uint8_t>> state = make_state();
  if (!state) return false;
  const uint64_t n = state->size();
  if (size < n + 8) {
    log_message(3, "save state: %zu bytes, more than the %zu the frontend has room for\n", size_t(n), size);
    return false;
  }
  uint8_t* out = static_cast<uint8_t*>(data);
  std::memcpy(out, &n, 8);
  std::memcpy(out + 8, state->data(), n);
  return true;
}

// Checks the length, header and name in memory, then writes the temporary file, and only then lets
// the board load it. Every refusal before the load leaves the running game alone.
RETRO_API bool retro_unserialize(const void* data, size_t size) {
  if (!core || (!core->hikaru && !core->gaelco) || !core->game || size < 8) return false;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint64_t n;
  std::memcpy(&n, in, 8);
  // size is at least 8 here, so the subtraction cannot wrap; comparing n + 8 with size instead
  // could overflow for a huge n.
  if (n > size - 8) return false;
  if (!state_is_ours(in + 8, n)) {
    log_message(3, "save state: not one of this game and build; nothing loaded\n");
    return false;
  }
  const std::string path = state_temp_path();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(in + 8, 1, n, file) == n;
  // The close is tested as well, since buffered bytes may fail to reach the disk only then.
  if (std::fclose(file) != 0 || !written) {
    std::remove(path.c_str());
    return false;
  }
  core->board_thread.wait();
  const bool loaded = core->gaelco ? core->gaelco->board->load_state(path) : core->hikaru->load_state(path);
  // Cleared whether or not the load succeeded, as the board has been touched in both cases.
  core->frame_pending = false;
  std::remove(path.c_str());
  if (!loaded) {
    log_message(3, "save state: not one of this game and build; the game started again\n");
    return false;
  }
  return true;
}
