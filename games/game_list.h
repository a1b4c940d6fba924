// The game list: the built-in JSON list of the sets, its copy in the system
// folder, the checks of the whole list and the merge of clones over parents.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The whole list as it is written to <system>/vesk/vesk-games.json: ASCII,
// tab-indented, ending in a newline (builtin_game_list_size bytes, no NUL).
//
// Two values in it are ours, not a dump's:
// - "mie_eeprom" (the six Hikaru sets): the MIE's 93C46 of a new cabinet is
//   assumed to hold a cleared settings table, both 64-byte copies zero with
//   the check value of 62 zero bytes (0x4291, little-endian) in bytes 62-63.
//   The games' real defaults are not known; a valid cleared table lets the
//   link byte (9: no link) and a seat field be written into it at once.
// - "grounded" of atvtrack is an empty list: no port bit is known to be held.
extern const char builtin_game_list[];
extern const std::size_t builtin_game_list_size;

struct JsonRelease {
  void operator()(json_t* value) const { json_decref(value); }
};
using JsonDocument = std::unique_ptr<json_t, JsonRelease>;

// Keeps <system>/vesk/vesk-games.json equal to the built-in list, then reads,
// checks and merges it. On failure the message and the log line are out and
// the result is null.
JsonDocument open_game_list(const std::string& system_folder);

// The reading, checks and parent merge of open_game_list on a given file,
// with the same messages and log line.
JsonDocument read_game_list(const std::string& path);

// The first entry of "roms" whose "name" is exactly the set name, or null.
json_t* find_game(const json_t* document, std::string_view set_name);

// The default when the key is absent; the value when it is an integer from 0 to
// maximum; nothing otherwise.
std::optional<uint32_t> json_int(const json_t* object, const char* key, uint32_t default_value, uint32_t maximum);

// An integer from 0 to 255.
bool json_is_byte(const json_t* value);

// An absent key leaves the flag; true or false sets it; anything else prints
// the message naming the key and answers false.
bool json_bool(const json_t* entry, const char* key, const std::string& set_name, bool& flag);

}  // namespace vesk
