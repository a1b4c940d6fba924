// ZIP and 7z archives as the ROM search sees them: a list of entries and the
// bytes of one entry at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class Archive {
 public:
  struct Entry {
    std::string name;  // as stored, folders included, in UTF-8
    uint64_t size = 0;
    uint32_t crc = 0;  // as the archive stores it; 0 when it stores none
    bool has_crc = false;
  };

  virtual ~Archive();
  // The entry's whole uncompressed bytes, or nothing when it cannot be
  // extracted (damage, an unsupported method, a CRC mismatch, no memory).
  // Any number of calls, in any order.
  virtual std::optional<std::vector<uint8_t>> read(uint64_t index) = 0;

  // Directories are left out; an entry's position here is its index everywhere.
  std::vector<Entry> entries;
};

// The reader that the file's leading bytes call for: 50 4B 03 04 or 50 4B 05 06
// is a ZIP, 37 7A BC AF 27 1C a 7z. Null for a file that is missing, shorter than
// 4 bytes, of any other kind or that its reader cannot open. The name never counts.
std::unique_ptr<Archive> open_archive(const std::string& path);

// The readers themselves; null when the file is not a readable archive of that kind.
std::unique_ptr<Archive> open_zip(const std::string& path);
std::unique_ptr<Archive> open_seven_zip(const std::string& path);

// How many times this process started decoding a 7z solid block (folder) of
// entry data. Entries of one block read in turn decode it once.
uint64_t seven_zip_blocks_decoded();

}  // namespace vesk
