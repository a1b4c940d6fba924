// Sound parts, cabinet options, the link and seat, the ROM board and the data
// items of a game entry.
#include <cstdio>

#include "games/game_list.h"
#include "games/game_parsers.h"
#include "games/rom_item.h"

namespace vesk {

namespace {

// The position of each word is the number word_index returns and parse_sound_part stores in
// part.part, where it is compared with SoundPart::Unwired. Reordering the table therefore changes
// what a parsed part means.
constexpr std::string_view kParts[4] = {"speaker", "woofer", "shaker", "unwired"};
// Index 0 is a part that is nowhere: an unwired one.
constexpr std::string_view kPlaces[8] = {"", "front_left", "front_right", "base", "panel", "seat_left", "seat_right", "seat"};
// Searched from index 1, so "mie" is stored as 1 and "nand" as 4; index 0 cannot be reached from
// JSON.
constexpr std::string_view kStores[5] = {"", "mie", "backup", "flash", "nand"};

// Both limits are inclusive and in dB; parse_options uses them for the test and for its message.
constexpr double kLowestOptionLevel = -60;
constexpr double kHighestOptionLevel = 12;
// Two hex digits make a byte, so the JSON text has to be exactly 256 digits long.
constexpr std::size_t kMieEepromBytes = 128;

// Entries before first are never matched but still count: "base" in kPlaces searched from 1 gives
// 3, not 2. A missing value or one that is not a string gives no index, so callers can pass a
// json_object_get result directly.
template <std::size_t N>
std::optional<uint8_t> word_index(const json_t* value, const std::string_view (&words)[N], std::size_t first) {
  if (!json_is_string(value)) return std::nullopt;
  for (std::size_t i = first; i < N; i++)
    if (json_text(value) == words[i]) return static_cast<uint8_t>(i);
  return std::nullopt;
}

// Sees just the cabinets already added to the game, so parse_cabinets has to run before
// parse_sound_parts.
bool has_cabinet(const Game& game, std::string_view id) {
  for (const Cabinet& cabinet : game.cabinets)
    if (cabinet.id == id) return true;
  return false;
}

// Checks one part against the game's flags and cabinets, so woofer, option_speakers,
// option_vibration and the cabinet list must be in place first. It prints nothing;
// parse_sound_parts reports the refusal with the part's number.
std::optional<SoundPart> parse_sound_part(const json_t* element, const Game& game) {
  if (!json_is_object(element)) return std::nullopt;
  SoundPart part;
  const auto kind = word_index(json_object_get(element, "part"), kParts, 0);
  if (!kind) return std::nullopt;
  part.part = *kind;
  const json_t* at = json_object_get(element, "at");
  // An unwired part must not name a place, while every other kind must: a missing "at" fails in
  // word_index.
  if (part.part == SoundPart::Unwired) {
    if (at) return std::nullopt;
  } else {
    const auto place = word_index(at, kPlaces, 1);
    if (!place) return std::nullopt;
    part.at = *place;
  }
  const json_t* board = json_object_get(element, "board");
  const json_t* channel = json_object_get(element, "channel");
  // Exactly one of the two is required: the comparison is true both when neither is given and when
  // both are.
  if ((board != nullptr) == (channel != nullptr)) return std::nullopt;
  if (board) {
    // The Hikaru's sound boards feed the parts of a set without a woofer channel.
    if (game.woofer) return std::nullopt;
    // "option" needs one of the optional board flags; "main" needs no flag and leaves part.option
    // as it was constructed.
    if (json_text(board) == "option" && json_is_string(board)) {
      if (!game.option_speakers && !game.option_vibration) return std::nullopt;
      part.option = true;
    } else if (!(json_text(board) == "main" && json_is_string(board))) {
      return std::nullopt;
    }
  } else {
    // The type test matters because json_integer_value returns 0 for anything else, which would
    // pass as channel 0.
    if (!game.woofer || !json_is_integer(channel) || json_integer_value(channel) < 0 ||
        json_integer_value(channel) > 3)
      return std::nullopt;
    part.channel = static_cast<int32_t>(json_integer_value(channel));
  }
  // "standard" needs no lookup, since parse_cabinet refuses that id for a listed cabinet. Any
  // other id must already be in game.cabinets.
  if (const json_t* cabinet = json_object_get(element, "cabinet")) {
    if (!json_is_string(cabinet)) return std::nullopt;
    const std::string_view id = json_text(cabinet);
    if (id != "standard" && !has_cabinet(game, id)) return std::nullopt;
    part.cabinet = id;
  }
  return part;
}

}  // namespace

// The flags are read in one chain that stops at the first failure. The rules that combine flags
// come after it, as they need the final values.
bool parse_options(const json_t* entry, Game& game) {
  if (!json_bool(entry, "option_speakers", game.name, game.option_speakers) ||
      !json_bool(entry, "option_vibration", game.name, game.option_vibration) ||
      !json_bool(entry, "woofer", game.name, game.woofer) ||
      !json_bool(entry, "wheel_motor", game.name, game.wheel_motor) ||
      !json_bool(entry, "motion_platform", game.name, game.motion_platform))
    return false;
  // The woofer channel is a Gaelco board's; the optional board is a Hikaru's.
  if (game.woofer && (game.option_speakers || game.option_vibration)) {
    std::fprintf(stderr, "ERROR: game '%s': \"woofer\" with an optional sound board\n", game.name.c_str());
    return false;
  }
  // json_number_value returns 0 for a value that is not a number, and 0 lies within the range, so
  // the type is tested as well. With an optional board, -60 and 12 pass and 12.5 is refused.
  if (const json_t* level = json_object_get(entry, "option_level")) {
    const bool optional_board = game.option_speakers || game.option_vibration;
    const double db = json_number_value(level);
    if (!json_is_number(level) || !optional_board || !(db >= kLowestOptionLevel && db <= kHighestOptionLevel)) {
      std::fprintf(stderr,
                   "ERROR: game '%s': \"option_level\" is not %g to %g dB for \"option_speakers\" or "
                   "\"option_vibration\"\n",
                   game.name.c_str(), kLowestOptionLevel, kHighestOptionLevel);
      return false;
    }
    game.option_level = db;
  }
  return true;
}

// A missing list is fine. Parts are appended as they are parsed, so after a failure those before
// the bad one remain in the game; its number in the message counts from 1.
bool parse_sound_parts(const json_t* entry, Game& game) {
  if (!json_bool(entry, "seated", game.name, game.seated)) return false;
  const json_t* parts = json_object_get(entry, "sound_parts");
  if (!parts) return true;
  if (!json_is_array(parts)) {
    std::fprintf(stderr, "ERROR: game '%s': \"sound_parts\" is not a list\n", game.name.c_str());
    return false;
  }
  size_t index;
  const json_t* element;
  json_array_foreach(parts, index, element) {
    auto part = parse_sound_part(element, game);
    if (!part) {
      std::fprintf(stderr, "ERROR: game '%s': sound part %zu is not valid\n", game.name.c_str(), index + 1);
      return false;
    }
    game.sound_parts.push_back(std::move(*part));
  }
  return true;
}

// The checks sit in a lambda so that every failure leads to the one message below. game.link is
// assigned last, so a refused link leaves it unchanged.
bool parse_link(const json_t* entry, Game& game) {
  const json_t* link = json_object_get(entry, "link");
  if (!link) return true;
  auto read = [&]() -> bool {
    const json_t* cabinets = json_object_get(link, "cabinets");
    if (!json_is_object(link) || !json_is_integer(cabinets) || json_integer_value(cabinets) < 2 ||
        json_integer_value(cabinets) > 8)
      return false;
    GameLink result;
    result.cabinets = static_cast<uint32_t>(json_integer_value(cabinets));
    // The seat is optional, but once present it needs a store and a byte. A seat that is not an
    // object fails too, because its lookups give null.
    if (const json_t* seat = json_object_get(link, "seat")) {
      const auto store = word_index(json_object_get(seat, "in"), kStores, 1);
      const auto byte = hex_number(json_object_get(seat, "byte"), 2);
      const auto shift = json_int(seat, "shift", 0, 7);
      const auto bits = json_int(seat, "bits", 8, 8);
      const auto first = json_int(seat, "first", 0, 255);
      const json_t* letter = json_object_get(seat, "letter");
      // The field must fit in one byte: shift 4 with 4 bits ends at 8 and passes, shift 5 with 4
      // bits ends at 9 and is refused.
      if (!store || !byte || !shift || !bits || !first || *bits == 0 || *shift + *bits > 8 ||
          (letter && !json_is_boolean(letter)))
        return false;
      result.seat_in = *store;
      result.seat_byte = *byte;
      result.seat_shift = *shift;
      result.seat_bits = *bits;
      result.seat_first = *first;
      result.seat_letter = json_is_true(letter);
    }
    game.link = result;
    return true;
  };
  if (read()) return true;
  std::fprintf(stderr,
               "ERROR: game '%s': \"link\" is not {\"cabinets\": 2 to 8, \"seat\": {\"in\": \"mie\" or \"backup\", "
               "\"byte\": \"hhhh\", \"shift\", \"bits\", \"first\", \"letter\"}}\n",
               game.name.c_str());
  return false;
}

// Both settings are optional. Each is assigned only once it has been checked in full.
bool parse_rom_board(const json_t* entry, Game& game) {
  if (const json_t* rom_board = json_object_get(entry, "rom_board")) {
    bool valid = json_is_object(rom_board);
    std::optional<uint32_t> eprom_mb;
    const char* key;
    const json_t* value;
    // Going through all keys is what refuses an unknown one. The const_cast is there because the
    // jansson macro takes a non-const object; the loop only reads.
    json_object_foreach(const_cast<json_t*>(rom_board), key, value) {
      if (std::string_view(key) == "eprom_mb" && json_is_integer(value) &&
          (json_integer_value(value) == 2 || json_integer_value(value) == 4))
        eprom_mb = static_cast<uint32_t>(json_integer_value(value));
      else
        valid = false;
    }
    // An empty object has no bad key, so the missing eprom_mb needs its own test.
    if (!valid || !eprom_mb) {
      std::fprintf(stderr, "ERROR: game '%s': \"rom_board\" is not valid\n", game.name.c_str());
      return false;
    }
    game.rom_board = RomBoardData{*eprom_mb};
  }
  if (const json_t* image = json_object_get(entry, "mie_eeprom")) {
    std::optional<std::vector<uint8_t>> bytes;
    if (json_is_string(image)) bytes = hex_to_bytes(json_string_value(image), json_string_length(image));
    if (!bytes || bytes->size() != kMieEepromBytes) {
      std::fprintf(stderr, "ERROR: game '%s': \"mie_eeprom\" is not 128 bytes in hexadecimal\n", game.name.c_str());
      return false;
    }
    game.mie_eeprom = std::move(*bytes);
  }
  return true;
}

// Needs a name and a size above zero. A "crc" string must be exactly eight hex digits, or the
// whole item is refused; has_crc tells a real checksum of 0 from none. A missing "set" becomes an
// empty text.
std::optional<RomItem> parse_rom_item(const json_t* item, const std::string& parent) {
  const json_t* name = json_object_get(item, "name");
  const json_t* size = json_object_get(item, "size");
  if (!json_is_string(name) || !json_is_integer(size) || json_integer_value(size) <= 0) return std::nullopt;
  RomItem result;
  result.name = json_text(name);
  result.size = json_integer_value(size);
  const json_t* crc = json_object_get(item, "crc");
  if (json_is_string(crc)) {
    const auto value = hex_number(crc, 4);
    if (!value) return std::nullopt;
    result.crc = *value;
    result.has_crc = true;
  }
  result.set = json_text(json_object_get(item, "set"));
  result.parent = parent;
  return result;
}

}  // namespace vesk
