// Section assembly: the ROM sections of a set's own entry, made from its data
// items through the ROM search.
#pragma once

#include <jansson.h>

#include <vector>

#include "games/game.h"

namespace vesk {

struct RomSearch;

// Appends the sections of entry's "sections" to sections, in list order, for
// the record being built (its name, parent and ROM-board data are read).
// Optional sections that cannot be made are left out. False, with no record to
// follow, when a section that is not optional cannot be made or an EPROM is not
// the ROM board's size.
bool assemble_sections(const json_t* entry, RomSearch* search, const Game& game, std::vector<Section>& sections);

}  // namespace vesk
