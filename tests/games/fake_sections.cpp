/*
 * Replaces section assembly with a stub driven by one global record: a test sets fail beforehand
 * and reads the arguments afterwards. The record lasts from test to test, so one that counts calls
 * resets it first.
 */
#include "tests/games/fake_sections.h"

#include "games/sections.h"

namespace vesk::test {
FakeSections fake_sections;
}

namespace vesk {

bool assemble_sections(const json_t* entry, RomSearch* search, const Game& game, std::vector<Section>& sections) {
  auto& fake = test::fake_sections;
  fake.calls++;
  fake.entry = entry;
  fake.search = search;
  fake.game_name = game.name;
  fake.game_parent = game.parent;
  fake.had_rom_board = game.rom_board.has_value();
  // Checked after the recording, so a refused call still counts.
  if (fake.fail) return false;
  size_t index;
  const json_t* section;
  json_array_foreach(json_object_get(entry, "sections"), index, section) {
    const char* name = json_string_value(json_object_get(section, "name"));
    if (!name) continue;
    Section made;
    made.name = name;
    made.bytes.assign(name, name + made.name.size());
    sections.push_back(std::move(made));
  }
  return true;
}

}  // namespace vesk
