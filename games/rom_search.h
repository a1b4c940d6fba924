// Finding a set's ROM files: loose folders, ZIP and 7z archives named after a
// set, beside the content file and in <system>/vesk.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "games/archive.h"
#include "games/rom_item.h"

namespace vesk {

struct Game;

struct CachedCrc {
  uint32_t crc = 0;
  bool known = false;  // false: the file could not be sized or read, and never matches by CRC
};

// The state of one load's search. Every archive asked for and every CRC computed
// is kept for the whole load; nothing is looked at again.
struct RomSearch {
  std::string content_folder;  // parent of the content path as given; empty when it has none
  std::string system_folder;   // <system>/vesk
  std::map<std::string, std::unique_ptr<Archive>> archives;  // by path; null: no archive there
  std::map<std::string, CachedCrc> crcs;                     // loose files, by full path
  std::set<std::string> damaged;  // copies found and not readable, by archive_entry_name
};

// content_folder and system_folder made from the content path and the frontend's system folder.
RomSearch make_rom_search(const std::string& content_path, const std::string& system_dir);

// A file found; valid as long as its search.
struct FoundFile {
  std::string path;            // the loose file, or the archive
  Archive* archive = nullptr;  // null for a loose file
  uint64_t entry = 0;          // index in archive->entries
};

// The bytes of one data item of a section: found, read and, for a loose file,
// checked against the item's CRC (a mismatch is reported and the bytes are used).
// A file that is found but cannot be read is named on the standard error stream
// and the search goes on to the next place. Nothing when the item is not valid
// or no readable file matches.
std::optional<std::vector<uint8_t>> load_rom_item(const json_t* item, RomSearch& search, const Game& game);

// The whole search order for an item of the set being loaded, `set`.
std::optional<FoundFile> find_rom_file(RomSearch& search, const std::string& set, const RomItem& item);

// The same order passing over the copies this search could not read; the
// first of those met is named in damaged_copy.
std::optional<FoundFile> find_readable_rom_file(RomSearch& search, const std::string& set, const RomItem& item,
                                                std::string& damaged_copy);

// One loose folder: by name and size, and with by_crc at last by size and CRC.
std::optional<FoundFile> find_in_folder(RomSearch& search, const std::string& folder, const RomItem& item, bool by_crc);

// One archive file: by size and CRC where both are known, else by base name and size.
std::optional<FoundFile> find_in_archive(RomSearch& search, const std::string& archive_path, const RomItem& item);

// "<archive>: <entry name>" for an archive entry, the path for a loose file.
std::string archive_entry_name(const FoundFile& found);

// Every "-" removed, ASCII letters in lower case, all other bytes as they are.
std::string normalize_file_name(const std::string& text);

}  // namespace vesk
