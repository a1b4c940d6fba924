// Section assembly: the chips of a set's ROM board are dumped one file per chip,
// while a board reads a section as one array. A section is one chip of several
// known versions (alternative), pairs of chips on a bus twice their width
// (interleave: byte, word, long or quad units from each chip in turn), or chips
// one after another (concatenate).
//
// Only vesk::assemble_sections is defined here, so that a test may stand in for it.
#include "games/sections.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "games/game_parsers.h"
#include "games/rom_search.h"

namespace vesk {
namespace {

constexpr int64_t kMiB = 1048576;

using Bytes = std::vector<uint8_t>;

std::optional<Bytes> load_item(const json_t* item, RomSearch* search, const Game& game) {
  if (!search) return std::nullopt;
  return load_rom_item(item, *search, game);
}

// Every item of an "eprom" section must be the ROM board's EPROM size. The
// rule is checked before anything of the section is loaded.
bool eprom_sizes_fit(const json_t* section, const Game& game) {
  if (!game.rom_board) return true;
  const json_t* name = json_object_get(section, "name");
  if (!json_is_string(name) || json_text(name) != "eprom") return true;
  const int64_t wanted = int64_t(game.rom_board->eprom_mb) * kMiB;
  size_t index;
  const json_t* item;
  json_array_foreach(json_object_get(section, "data"), index, item) {
    const json_t* size = json_object_get(item, "size");
    if (!json_is_integer(size) || json_integer_value(size) != wanted) {
      std::fprintf(stderr, "ERROR: game '%s': an EPROM is not %u MB\n", game.name.c_str(), game.rom_board->eprom_mb);
      return false;
    }
  }
  return true;
}

// The versions of one chip; the first one found is the section, moved in whole.
bool make_alternative(const json_t* data, RomSearch* search, const Game& game, Bytes& out) {
  const json_int_t first_size = json_integer_value(json_object_get(json_array_get(data, 0), "size"));
  size_t index;
  const json_t* item;
  json_array_foreach(data, index, item) {
    if (json_integer_value(json_object_get(item, "size")) != first_size) return false;
  }
  json_array_foreach(data, index, item) {
    if (auto bytes = load_item(item, search, game)) {
      out = std::move(*bytes);
      return true;
    }
  }
  return false;
}

// Units of A bytes of one chip into every other unit place of the section.
template <size_t A>
void spread_units(uint8_t* out, const uint8_t* in, size_t units) {
  for (size_t k = 0; k < units; ++k) std::memcpy(out + 2 * A * k, in + A * k, A);
}

void spread(size_t unit, uint8_t* out, const uint8_t* in, size_t units) {
  switch (unit) {
    case 1: spread_units<1>(out, in, units); break;
    case 2: spread_units<2>(out, in, units); break;
    case 4: spread_units<4>(out, in, units); break;
    default: spread_units<8>(out, in, units); break;
  }
}

// The length the items' "size" values give a section; 0 when one is not a
// length. Only used to make room once instead of growing the array item by item
// (a mask ROM section is 256 MiB, and each growth would hold it twice).
uint64_t planned_interleave_length(const json_t* data) {
  uint64_t length = 0, base = 0;
  size_t index;
  const json_t* item;
  json_array_foreach(data, index, item) {
    const json_t* size = json_object_get(item, "size");
    if (!json_is_integer(size) || json_integer_value(size) <= 0) return 0;
    const uint64_t twice = 2 * uint64_t(json_integer_value(size));
    length = std::max(length, base + twice);
    if (index % 2) base += twice;
  }
  return length;
}

uint64_t planned_concatenate_length(const json_t* data) {
  uint64_t length = 0;
  size_t index;
  const json_t* item;
  json_array_foreach(data, index, item) {
    const json_t* size = json_object_get(item, "size");
    if (!json_is_integer(size) || json_integer_value(size) <= 0) return 0;
    length += uint64_t(json_integer_value(size));
  }
  return length;
}

// Room for the whole section at once; a plan beyond any board's ROM (the
// sizes are the list's word, not yet the files') is left to grow as it loads.
void make_room(Bytes& out, uint64_t length) {
  constexpr uint64_t kLargestPlan = 2048 * uint64_t(kMiB);
  if (length <= kLargestPlan) out.reserve(size_t(length));
}

// Pairs of chips: the first gives units 0, 2, 4... of the pair's span, the
// second units 1, 3, 5... An odd last chip leaves its partner's places zero.
bool make_interleave(const json_t* section, const json_t* data, RomSearch* search, const Game& game, Bytes& out) {
  const json_t* amnt = json_object_get(section, "amnt");
  if (!json_is_integer(amnt)) return false;
  const json_int_t unit = json_integer_value(amnt);
  if (unit != 1 && unit != 2 && unit != 4 && unit != 8) return false;
  const size_t a = size_t(unit);

  out.clear();
  size_t base = 0;
  size_t index;
  const json_t* item;
  json_array_foreach(data, index, item) {
    std::optional<Bytes> bytes = load_item(item, search, game);
    if (!bytes) return false;
    if (index == 0) make_room(out, planned_interleave_length(data));
    const size_t length = bytes->size();
    if (out.size() < base + 2 * length) out.resize(base + 2 * length);
    if (length >= a) spread(a, out.data() + base + (index % 2 ? a : 0), bytes->data(), length / a);
    if (index % 2) base += 2 * length;
  }
  return true;
}

bool make_concatenate(const json_t* data, RomSearch* search, const Game& game, Bytes& out) {
  out.clear();
  size_t index;
  const json_t* item;
  json_array_foreach(data, index, item) {
    std::optional<Bytes> bytes = load_item(item, search, game);
    if (!bytes) return false;
    if (json_array_size(data) == 1) {
      out = std::move(*bytes);
      break;
    }
    if (index == 0) make_room(out, planned_concatenate_length(data));
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return true;
}

// The section's bytes, or nothing when it cannot be made.
bool make_section(const json_t* section, RomSearch* search, const Game& game, Section& made) {
  const json_t* name = json_object_get(section, "name");
  const json_t* type = json_object_get(section, "type");
  const json_t* data = json_object_get(section, "data");
  if (!json_is_string(name) || !json_is_string(type) || !json_is_array(data) || json_array_size(data) == 0)
    return false;
  made.name = json_text(name);
  const std::string_view kind = json_text(type);
  if (kind == "alternative") return make_alternative(data, search, game, made.bytes);
  if (kind == "interleave") return make_interleave(section, data, search, game, made.bytes);
  if (kind == "concatenate") return make_concatenate(data, search, game, made.bytes);
  return false;
}

}  // namespace

bool assemble_sections(const json_t* entry, RomSearch* search, const Game& game, std::vector<Section>& sections) {
  size_t index;
  const json_t* section;
  json_array_foreach(json_object_get(entry, "sections"), index, section) {
    if (!eprom_sizes_fit(section, game)) return false;
    Section made;
    if (make_section(section, search, game, made)) {
      sections.push_back(std::move(made));
      continue;
    }
    if (!json_is_true(json_object_get(section, "optional"))) return false;
    const json_t* name = json_object_get(section, "name");
    std::printf("Section %s left out: not found\n", json_is_string(name) ? json_string_value(name) : "?");
  }
  return true;
}

}  // namespace vesk
