// The memories a cabinet keeps between sessions (the two 93C46s, the ROM
// board's EEPROM and the backup RAM), their files in the game's save folder,
// the settings of a new cabinet and the link set-up made at load.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/services.h"
#include "games/game.h"
#include "hikaru/hikaru.h"

namespace vesk {

std::vector<Hikaru::KeptMemory> Hikaru::kept_memories() {
  return {{"main_eeprom", main_eeprom.image, sizeof main_eeprom.image},
          {"rombd_eeprom", rom_board.eeprom.image, RomBoardEeprom::image_size},
          {"nvram", bram.data(), bram.size()},
          {"mie_eeprom", mie->eeprom.image, sizeof mie->eeprom.image}};
}

std::string Hikaru::save_path(const char* name) const {
  const char* variable = nullptr;
  if (std::strcmp(name, "mie_eeprom") == 0) variable = "VESK_MIE_EEPROM";
  if (std::strcmp(name, "clock") == 0) variable = "VESK_CLOCK_FILE";
  if (variable) {
    const char* path = std::getenv(variable);
    if (path && *path) return path;
  }
  if (save_folder.empty()) return {};
  return save_folder + "/" + name;
}

void Hikaru::load_saves(const std::string& folder) {
  save_folder = folder;
  refused_files.clear();
  if (folder.empty())
    std::printf("saves: none\n");
  else
    std::printf("saves: '%s'\n", folder.c_str());

  bool mie_loaded = false;
  for (const KeptMemory& memory : kept_memories()) {
    const std::string path = save_path(memory.name);
    if (path.empty()) continue;
    bool not_regular;
    FILE* file = open_regular_file(path.c_str(), &not_regular);
    if (not_regular) {
      std::fprintf(stderr, "ERROR: '%s' is not a regular file: not loaded\n", path.c_str());
      refused_files.push_back(path);
      continue;
    }
    if (!file) continue;
    // One byte more than the memory tells a longer file from a right one.
    std::vector<uint8_t> bytes(memory.size + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != memory.size) {
      std::fprintf(stderr, "ERROR: '%s' is not %zu bytes long: not loaded\n", path.c_str(), memory.size);
      refused_files.push_back(path);
      continue;
    }
    std::memcpy(memory.bytes, bytes.data(), memory.size);
    std::printf("%s: '%s' loaded\n", memory.name, path.c_str());
    if (std::strcmp(memory.name, "mie_eeprom") == 0) mie_loaded = true;
  }

  uint8_t* mie_image = mie->eeprom.image;
  if (!mie_loaded && game_->mie_eeprom.size() == sizeof mie->eeprom.image) {
    std::memcpy(mie_image, game_->mie_eeprom.data(), sizeof mie->eeprom.image);
    std::printf("mie_eeprom: the settings of a new cabinet\n");
  }

  // Byte 9 of the MIE EEPROM's settings is the cabinet's link: 0 none,
  // 1 master, 2 slave. Both copies and their check values change together.
  const uint32_t linked = game_->link.cabinets;
  uint32_t cabinet;
  const char* role;
  uint8_t setting;
  if (link_settings.mode == 1) {
    if (linked == 0) return;
    cabinet = 1;
    role = "master";
    setting = 1;
  } else {
    cabinet = uint32_t(link_settings.cabinet);
    if (cabinet == 0 || linked == 0) return;
    if (link_settings.mode == 0) {
      if (mie_image[9] != 0) {
        set_eeprom_field(mie_image, 9, 0, 8, 0);
        std::printf("network board: none, the cabinet set back to NO LINK\n");
      }
      return;
    }
    role = cabinet == 1 ? "master" : "slave";
    setting = cabinet == 1 ? 1 : 2;
  }
  set_eeprom_field(mie_image, 9, 0, 8, setting);
  std::printf("network board: cabinet %u of the link, the %s\n", cabinet, role);

  if (game_->link.seat_in == GameLink::NoSeat) return;
  if (linked < cabinet) {
    std::fprintf(stderr, "ERROR: network board: %s links %u cabinets at most: cabinet %u keeps the seat it had\n",
                 game_->title.c_str(), linked, cabinet);
    return;
  }
  if (write_seat()) return;
  // The game makes its settings table at its first power-on; the frame loop
  // writes the seat once it is there.
  if (save_path("nvram").empty()) {
    std::fprintf(stderr, "ERROR: network board: no save folder to keep the seat of cabinet %u in\n", cabinet);
    return;
  }
  seat_pending = true;
  std::printf("network board: the seat waits for the settings the game makes at its first power-on\n");
}

void Hikaru::keep_clock() {
  if (!clock_to_keep) return;
  clock_to_keep = false;
  const std::string path = save_path("clock");
  if (!path.empty()) sound_boards[0]->write_clock_file(path.c_str());
}

void Hikaru::save_files() {
  // A sound board's ARM7 skipping a loop owes its counter word to RAM.
  for (auto& board : sound_boards)
    if (board) {
      board->catch_up();
      board->settle_arm();
    }
  keep_clock();

  if (env_flag("VESK_DUMPS", false)) {
    const struct {
      const char* name;
      const std::vector<uint8_t>& bytes;
    } dumps[] = {{"ram-m", ram_m},   {"ram-s", ram_s},   {"cmdram", cmdram}, {"texram-0", texram0},
                 {"texram-1", texram1}, {"fb", fb},      {"aica-m", aica_m}, {"aica-s", aica_s},
                 {"bram", bram},      {"mie", mie_ram}};
    for (const auto& dump : dumps) {
      const std::string path = game_->name + "-" + dump.name + ".bin";
      FILE* file = std::fopen(path.c_str(), "wb");
      if (!file) continue;
      std::fwrite(dump.bytes.data(), 1, dump.bytes.size(), file);
      std::fclose(file);
    }
    if (netboard) {
      auto record = std::make_unique<NetBoardState>();
      std::memset(record.get(), 0, sizeof *record);
      {
        std::unique_lock<std::mutex> lock = hold_netboard();
        netboard->save_state(*record);
      }
      const std::string path = game_->name + "-netbd.bin";
      if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(record.get(), 1, sizeof *record, file);
        std::fclose(file);
      }
    }
  }

  for (const KeptMemory& memory : kept_memories()) {
    const std::string path = save_path(memory.name);
    if (path.empty()) continue;
    // A file refused at load is someone's data: it is put aside once, before
    // the first write over it.
    const auto refused = std::find(refused_files.begin(), refused_files.end(), path);
    if (refused != refused_files.end()) {
      const std::string aside = path + ".refused";
      const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
      if (!moved && errno != ENOENT) {
        std::fprintf(stderr, "ERROR: cannot put '%s' aside as '%s': not written\n", path.c_str(), aside.c_str());
        continue;
      }
      refused_files.erase(refused);
      if (moved) std::printf("%s: '%s' refused at load, kept as '%s'\n", memory.name, path.c_str(), aside.c_str());
    }
    write_file(path, memory.bytes, memory.size);
  }
}

}  // namespace vesk
