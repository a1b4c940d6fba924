// The readers of a game entry's keys, as load_game uses them in order. Those
// that print name the set; the others leave the message to their caller.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "games/game.h"

namespace vesk {

constexpr std::size_t kControlRoles = 40;
// Index = a control's role. Switch roles are 0-24, analog 25-33, positions 34;
// 35-39 name the system inputs the frontend binds itself.
extern const char* const control_role_names[kControlRoles];

// The bytes of a JSON string (it may hold NUL); empty for anything else.
std::string_view json_text(const json_t* value);

// "1P " or "2P " and a panel name, exactly.
std::optional<SwitchRef> parse_switch_name(const json_t* value);

// Pairs of hexadecimal digits, high half first. Nothing for a null text, an
// odd count or any other character.
std::optional<std::vector<uint8_t>> hex_to_bytes(const char* text, std::size_t length);

// A string of exactly n bytes in hexadecimal, most significant first.
std::optional<uint32_t> hex_number(const json_t* value, std::size_t n);

std::optional<Control> parse_control(const json_t* object);
std::optional<Output> parse_output(const json_t* object);

// Appends switch names to switches and, when ports is given, port texts to
// ports; false for a value that is not a list of them. Null is an empty list.
bool parse_grounded(const json_t* value, std::vector<SwitchRef>& switches, std::vector<PortBit>* ports);

// Each control and output claims its names once; prints the first clash.
bool check_control_ids(const Game& game);

// The entry's "cabinets" into game.cabinets; prints its refusal.
bool parse_cabinets(const json_t* entry, Game& game);

// The controls and "grounded" against the inputs the set's board has.
bool check_board(const Game& game);

bool parse_options(const json_t* entry, Game& game);
bool parse_sound_parts(const json_t* entry, Game& game);
bool parse_link(const json_t* entry, Game& game);
// "rom_board" and "mie_eeprom".
bool parse_rom_board(const json_t* entry, Game& game);

}  // namespace vesk
