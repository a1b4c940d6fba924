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
  if (size < state_header_size + 4 + name_size) return false;
  uint8_t header[state_header_size];
  state_header(header);
  if (std::memcmp(file, header, state_header_size) != 0) return false;
  uint32_t length;
  std::memcpy(&length, file + state_header_size, 4);
  if (length != name_size) return false;
  uint8_t name[name_size] = {};
  const std::string& ours = core->game->name;
  std::memcpy(name, ours.data(), std::min<size_t>(ours.size(), name_size - 1));
  return std::memcmp(file + state_header_size + 4, name, name_size) == 0;
}

}  // namespace

std::string state_temp_path() {
  return (std::filesystem::path(core->save_dir) / ("vesk-" + core->game->name + ".state.tmp")).string();
}

std::optional<std::vector<uint8_t>> make_state() {
  if (!core || !core->hikaru || !core->game) return std::nullopt;
  const std::string path = state_temp_path();
  core->board_thread.wait();
  if (!core->hikaru->save_state(path)) {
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

RETRO_API size_t retro_serialize_size(void) {
  if (state_size != 0) return size_t(state_size);
  const std::optional<std::vector<uint8_t>> state = make_state();
  if (!state) return size_t(state_size);
  state_size = state->size() + 0x100008;
  return size_t(state_size);
}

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

RETRO_API bool retro_unserialize(const void* data, size_t size) {
  if (!core || !core->hikaru || !core->game || size < 8) return false;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint64_t n;
  std::memcpy(&n, in, 8);
  if (n > size - 8) return false;
  if (!state_is_ours(in + 8, n)) {
    log_message(3, "save state: not one of this game and build; nothing loaded\n");
    return false;
  }
  const std::string path = state_temp_path();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(in + 8, 1, n, file) == n;
  if (std::fclose(file) != 0 || !written) {
    std::remove(path.c_str());
    return false;
  }
  core->board_thread.wait();
  const bool loaded = core->hikaru->load_state(path);
  core->frame_pending = false;
  std::remove(path.c_str());
  if (!loaded) {
    log_message(3, "save state: not one of this game and build; the game started again\n");
    return false;
  }
  return true;
}
