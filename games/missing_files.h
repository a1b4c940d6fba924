// What to tell the user when a set cannot be loaded: the ROM files the search
// cannot find, and which MAME set archive keeps each of them.
#pragma once

#include <jansson.h>

#include <string>
#include <vector>

#include "games/rom_item.h"

namespace vesk {

struct RomSearch;

// The data items of the set's own sections that `search` cannot find, in list
// order: every missing item of a section, but of an alternative section only
// its first version and only when no version is there. Optional sections are
// passed over. An item that does not parse is listed as a "?" item of size 0.
// Nothing is loaded; only loose files that may match by CRC are read.
std::vector<RomItem> list_missing_files(const json_t* document, RomSearch& search, const std::string& set_name);

// How long the frontend shows the message, in frames.
constexpr unsigned missing_files_message_frames = 600;

struct MissingFilesReport {
  // One line per missing item, ending in "\n", for the frontend's log at level 3.
  std::vector<std::string> log_lines;
  // The on-screen message: every archive needed, each once, in order of first need.
  std::string message;
};

// The report of a failed load of set_name. An empty list (the load failed for
// another reason) names only the set's own archive.
MissingFilesReport report_missing_files(const std::string& set_name, const std::vector<RomItem>& missing);

}  // namespace vesk
