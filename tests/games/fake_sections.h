// A stand-in for section assembly in these tests: each section of the entry
// becomes a section named after it, holding its name's bytes, unless told to
// fail. It sees exactly what load_game hands over.
#pragma once

#include <jansson.h>

#include <string>
#include <vector>

#include "games/game.h"

namespace vesk::test {

struct FakeSections {
  bool fail = false;
  int calls = 0;
  const json_t* entry = nullptr;
  vesk::RomSearch* search = nullptr;
  std::string game_name;
  std::string game_parent;
  bool had_rom_board = false;
};

extern FakeSections fake_sections;

}  // namespace vesk::test
