// One data item of a section: the ROM file a chip's dump is kept in.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vesk {

struct RomItem {
  std::string name;    // the file's name
  int64_t size = 0;    // its length in bytes, above 0
  uint32_t crc = 0;    // its CRC-32, when has_crc
  bool has_crc = false;
  std::string set;     // the set that keeps the file; empty: the game's own
  std::string parent;  // the parent of the game being loaded; empty when none
  // Set by the missing-file listing: the first copy the load found and could
  // not read, by its name for messages; empty when none was found at all.
  std::string damaged;
};

// Nothing (and no message) when "name" is not a string, "size" not an integer
// above 0, or "crc" a string that is not 8 hexadecimal digits. A "crc" of any
// other type counts as absent.
std::optional<RomItem> parse_rom_item(const json_t* item, const std::string& parent);

}  // namespace vesk
