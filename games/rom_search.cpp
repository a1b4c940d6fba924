#include "games/rom_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/services.h"
#include "games/crc32.h"
#include "games/game.h"

namespace vesk {
namespace {

// The size of a regular file, symbolic links followed.
std::optional<int64_t> regular_file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return int64_t(st.st_size);
}

std::string base_name(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Walks the places of the search order; `accept` may turn a found file down
// (it could not be read), and the walk then goes on with the next place.
using Accept = std::function<bool(const FoundFile&)>;

std::optional<FoundFile> search_in_order(RomSearch& search, const std::string& set, const RomItem& item,
                                         const Accept& accept) {
  auto taken = [&](std::optional<FoundFile>& found) { return found && accept(*found); };

  // The set's own folder and archives, beside the content file only.
  std::vector<std::string> crc_folders;
  std::string own = search.content_folder.empty() ? std::string() : search.content_folder + "/" + set;
  crc_folders.push_back(own);
  if (auto found = find_in_folder(search, own, item, false); taken(found)) return found;
  if (!search.content_folder.empty()) {
    for (const char* suffix : {".zip", ".7z"})
      if (auto found = find_in_archive(search, own + suffix, item); taken(found)) return found;
  }

  // The set the item names, then the parent: first in <system>/vesk, then beside the content.
  std::vector<std::string> names;
  if (!item.set.empty()) names.push_back(item.set);
  if (!item.parent.empty() && item.parent != item.set) names.push_back(item.parent);
  for (const std::string& name : names) {
    for (const std::string* folder : {&search.system_folder, &search.content_folder}) {
      if (folder->empty()) continue;
      std::string base = *folder + "/" + name;
      for (const char* suffix : {".zip", ".7z"})
        if (auto found = find_in_archive(search, base + suffix, item); taken(found)) return found;
      if (auto found = find_in_folder(search, base, item, false); taken(found)) return found;
      crc_folders.push_back(base);
    }
  }

  // Loose files under other names last, once every name and archive has missed.
  for (const std::string& folder : crc_folders)
    if (auto found = find_in_folder(search, folder, item, true); taken(found)) return found;
  return std::nullopt;
}

}  // namespace

RomSearch make_rom_search(const std::string& content_path, const std::string& system_dir) {
  RomSearch search;
  search.content_folder = std::filesystem::path(content_path).parent_path().string();
  search.system_folder = (std::filesystem::path(system_dir) / "vesk").string();
  return search;
}

std::string normalize_file_name(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return out;
}

std::string archive_entry_name(const FoundFile& found) {
  if (!found.archive) return found.path;
  return found.path + ": " + found.archive->entries[found.entry].name;
}

std::optional<FoundFile> find_in_folder(RomSearch& search, const std::string& folder, const RomItem& item, bool by_crc) {
  if (folder.empty()) return std::nullopt;
  std::string exact = folder + "/" + item.name;
  if (regular_file_size(exact) == item.size) return FoundFile{exact, nullptr, 0};

  // Another spelling of the name (case, dashes), else a candidate for the CRC.
  std::string wanted = normalize_file_name(item.name);
  std::vector<std::string> candidates;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string path = folder + "/" + entry->d_name;
      if (regular_file_size(path) != item.size) continue;
      if (normalize_file_name(entry->d_name) == wanted) {
        closedir(dir);
        return FoundFile{path, nullptr, 0};
      }
      candidates.push_back(std::move(path));
    }
    closedir(dir);
  }

  if (!by_crc || !item.has_crc) return std::nullopt;
  for (const std::string& path : candidates) {
    auto [cached, made] = search.crcs.try_emplace(path);
    if (made) {
      if (auto size = regular_file_size(path))
        if (auto bytes = read_file_of_size(path.c_str(), size_t(*size)))
          cached->second = CachedCrc{crc32(0, bytes->data(), bytes->size()), true};
    }
    if (cached->second.known && cached->second.crc == item.crc) return FoundFile{path, nullptr, 0};
  }
  return std::nullopt;
}

std::optional<FoundFile> find_in_archive(RomSearch& search, const std::string& archive_path, const RomItem& item) {
  auto [cached, made] = search.archives.try_emplace(archive_path);
  if (made) cached->second = open_archive(archive_path);
  Archive* archive = cached->second.get();
  if (!archive) return std::nullopt;
  std::string wanted = normalize_file_name(item.name);
  for (size_t i = 0; i < archive->entries.size(); ++i) {
    const Archive::Entry& entry = archive->entries[i];
    if (entry.size != uint64_t(item.size)) continue;
    // A stored CRC decides whatever the name; without one, the base name does.
    bool match = item.has_crc && entry.has_crc ? entry.crc == item.crc
                                               : normalize_file_name(base_name(entry.name)) == wanted;
    if (match) return FoundFile{archive_path, archive, i};
  }
  return std::nullopt;
}

std::optional<FoundFile> find_rom_file(RomSearch& search, const std::string& set, const RomItem& item) {
  return search_in_order(search, set, item, [](const FoundFile&) { return true; });
}

std::optional<FoundFile> find_readable_rom_file(RomSearch& search, const std::string& set, const RomItem& item,
                                                std::string& damaged_copy) {
  return search_in_order(search, set, item, [&](const FoundFile& found) {
    const std::string name = archive_entry_name(found);
    if (!search.damaged.count(name)) return true;
    if (damaged_copy.empty()) damaged_copy = name;
    return false;
  });
}

std::optional<std::vector<uint8_t>> load_rom_item(const json_t* item_json, RomSearch& search, const Game& game) {
  std::optional<RomItem> item = parse_rom_item(item_json, game.parent);
  if (!item) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes;
  search_in_order(search, game.name, *item, [&](const FoundFile& found) {
    // The archive libraries check an entry against its stored CRC while they
    // extract it, and a stored CRC was only accepted when it equals the item's.
    bytes = found.archive ? found.archive->read(found.entry) : read_file_of_size(found.path.c_str(), size_t(item->size));
    if (!bytes) {
      // A damaged copy must not hide a good one further on.
      std::fprintf(stderr, "ERROR: '%s' cannot be read; looking for another copy\n", archive_entry_name(found).c_str());
      search.damaged.insert(archive_entry_name(found));
      return false;
    }
    if (!found.archive && item->has_crc) {
      uint32_t crc = crc32(0, bytes->data(), bytes->size());
      if (crc != item->crc)
        std::fprintf(stderr, "ERROR: '%s': CRC %08X, not MAME's %08X: another dump of the chip\n", found.path.c_str(),
                     crc, item->crc);
    }
    return true;
  });
  return bytes;
}

}  // namespace vesk
