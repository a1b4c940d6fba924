#include "games/missing_files.h"

#include <algorithm>
#include <cstdio>

#include "games/game_list.h"
#include "games/game_parsers.h"
#include "games/rom_search.h"

namespace vesk {
namespace {

RomItem unreadable_item() {
  RomItem item;
  item.name = "?";
  return item;
}

std::string missing_line(const std::string& set_name, const RomItem& item, const std::string& holder) {
  std::string line = set_name + ": " + item.name + " is missing";
  if (!item.damaged.empty()) line += ": the copy '" + item.damaged + "' cannot be read";
  return line + "; MAME keeps it in " + holder + ".zip\n";
}

}  // namespace

std::vector<RomItem> list_missing_files(const json_t* document, RomSearch& search, const std::string& set_name) {
  std::vector<RomItem> missing;
  const json_t* entry = find_game(document, set_name);
  if (!entry) return missing;
  const std::string parent(json_text(json_object_get(entry, "parent")));

  size_t index;
  const json_t* section;
  json_array_foreach(json_object_get(entry, "sections"), index, section) {
    if (json_is_true(json_object_get(section, "optional"))) continue;
    const bool alternative = json_text(json_object_get(section, "type")) == "alternative";
    const json_t* data = json_object_get(section, "data");
    std::vector<RomItem> absent;
    size_t item_index;
    const json_t* item;
    json_array_foreach(data, item_index, item) {
      std::optional<RomItem> parsed = parse_rom_item(item, parent);
      if (!parsed) {
        absent.push_back(unreadable_item());
        continue;
      }
      // A copy the load could not read does not count: the log line names it.
      if (!find_readable_rom_file(search, set_name, *parsed, parsed->damaged)) absent.push_back(std::move(*parsed));
    }
    if (alternative) {
      // One version of the chip is enough; when none is there, the first is asked for.
      if (!absent.empty() && absent.size() == json_array_size(data)) missing.push_back(std::move(absent.front()));
      continue;
    }
    for (RomItem& item_missing : absent) missing.push_back(std::move(item_missing));
  }
  return missing;
}

MissingFilesReport report_missing_files(const std::string& set_name, const std::vector<RomItem>& missing) {
  MissingFilesReport report;
  std::vector<std::string> holders;
  std::string archives;
  for (const RomItem& item : missing) {
    const std::string& holder = item.set.empty() ? set_name : item.set;
    report.log_lines.push_back(missing_line(set_name, item, holder));
    // Whole names: a parent's name is often the start of its clone's (atvtrack,
    // atvtracka), and must still be named.
    if (std::find(holders.begin(), holders.end(), holder) != holders.end()) continue;
    holders.push_back(holder);
    if (!archives.empty()) archives += ", ";
    archives += holder + ".zip";
  }
  if (archives.empty()) archives = set_name + ".zip";
  report.message = "Vesk: files missing from " + archives + " (beside the game or in system/vesk)";
  return report;
}

}  // namespace vesk
