/*
 * Turns one set's entry in the merged game list into a Game with its ROM bytes loaded. load_game
 * finds the entry, fills in the name and the defaults, lets read_entry apply the optional keys,
 * and only then has the sections assembled, so a refused key costs no ROM loading. The record is
 * built in a local and handed out whole, so a caller never sees a half-read game. The spans from
 * Game::section point into that record.
 */
#include "games/game.h"

#include <cstdio>

#include "games/game_list.h"
#include "games/game_parsers.h"
#include "games/sections.h"

namespace vesk {

namespace {

constexpr std::size_t kMaxTitle = 48;
// The message in read_entry spells out 25 itself, so the two must change together.
constexpr int64_t kDriveOutputs = 25;

bool is_printable_title(const json_t* title) {
  if (!json_is_string(title)) return false;
  const std::string_view text = json_text(title);
  if (text.empty() || text.size() > kMaxTitle) return false;
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, below
  // 0x20, or above 0x7E.
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Steps up to the sections; false after the one message of the key it refused.
bool read_entry(const json_t* entry, Game& game) {
  const char* set = game.name.c_str();
  if (const json_t* title = json_object_get(entry, "title")) {
    if (!is_printable_title(title)) {
      std::fprintf(stderr, "ERROR: game '%s': \"title\" is not 1 to %zu printable ASCII characters\n", set, kMaxTitle);
      return false;
    }
    game.title = json_text(title);
  }

  size_t index;
  const json_t* element;
  if (const json_t* controls = json_object_get(entry, "controls")) {
    if (!json_is_array(controls)) {
      std::fprintf(stderr, "ERROR: game '%s': \"controls\" is not a list\n", set);
      return false;
    }
    json_array_foreach(controls, index, element) {
      auto control = parse_control(element);
      if (!control) {
        std::fprintf(stderr, "ERROR: game '%s': control %zu is not valid\n", set, index + 1);
        return false;
      }
      game.controls.push_back(std::move(*control));
    }
  }
  if (const json_t* outputs = json_object_get(entry, "outputs")) {
    if (!json_is_array(outputs)) {
      std::fprintf(stderr, "ERROR: game '%s': \"outputs\" is not a list\n", set);
      return false;
    }
    json_array_foreach(outputs, index, element) {
      auto output = parse_output(element);
      if (!output) {
        std::fprintf(stderr, "ERROR: game '%s': output %zu is not valid\n", set, index + 1);
        return false;
      }
      game.outputs.push_back(std::move(*output));
    }
  }
  // Runs after both lists are filled, since it is given the whole game. It is left to print its
  // own message, unlike parse_grounded below.
  if (!check_control_ids(game)) return false;
  if (!parse_grounded(json_object_get(entry, "grounded"), game.grounded, &game.grounded_ports)) {
    std::fprintf(stderr, "ERROR: game '%s': \"grounded\" is not a list of switches\n", set);
    return false;
  }
  if (!parse_cabinets(entry, game) || !check_board(game)) return false;
  if (!parse_options(entry, game) || !parse_sound_parts(entry, game)) return false;

  if (const json_t* drive = json_object_get(entry, "drive_board")) {
    const json_t* first = json_object_get(drive, "first_output");
    // The range is tested on the 64-bit value before the cast; 4294967297 would otherwise narrow
    // to 1 and pass.
    if (!json_is_integer(first) || json_integer_value(first) < 1 || json_integer_value(first) > kDriveOutputs) {
      std::fprintf(stderr, "ERROR: game '%s': \"drive_board\" has no \"first_output\" of 1 to 25\n", set);
      return false;
    }
    game.drive_first_output = static_cast<uint32_t>(json_integer_value(first));
  }
  if (const json_t* card_reader = json_object_get(entry, "card_reader")) {
    if (!json_is_string(card_reader) || json_text(card_reader) != "CRP-1231BR-10") {
      std::fprintf(stderr, "ERROR: game '%s': \"card_reader\" is not \"CRP-1231BR-10\"\n", set);
      return false;
    }
    game.card_reader = json_text(card_reader);
  }
  return parse_link(entry, game) && parse_rom_board(entry, game);
}

}  // namespace

// The span borrows the section's bytes, so it must not outlive them. A missing section and one
// with no bytes look the same to the caller.
std::span<const uint8_t> Game::section(std::string_view section_name) const {
  for (const Section& s : sections)
    if (s.name == section_name) return s.bytes;
  return {};
}

std::optional<Game> load_game(const json_t* document, RomSearch* search, const std::string& set_name) {
  if (!document) return std::nullopt;
  const json_t* entry = find_game(document, set_name);
  // json_object_get gives null for a null entry, so an unknown set falls through to the check
  // below.
  const json_t* sections = json_object_get(entry, "sections");
  if (!entry || !json_is_array(sections) || json_array_size(sections) == 0) return std::nullopt;

  Game game;
  game.name = set_name;
  game.mach = json_text(json_object_get(entry, "mach"));
  game.parent = json_text(json_object_get(entry, "parent"));
  if (const json_t* io = json_object_get(entry, "io"); json_is_string(io)) game.io = json_text(io);
  // The fallback title, kept when the entry has none.
  game.title = set_name;
  if (!read_entry(entry, game)) return std::nullopt;

  // The entry's own sections: a clone never takes its parent's.
  std::vector<Section> made;
  if (!assemble_sections(entry, search, game, made)) return std::nullopt;
  game.sections = std::move(made);
  return game;
}

}  // namespace vesk
