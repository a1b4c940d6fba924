// ZIP archives through libzip.
#include "games/archive.h"

#include <zip.h>

#include <algorithm>

namespace vesk {
namespace {

// Buffers grow as bytes really arrive, so an entry that claims a huge size
// costs nothing until its data delivers.
constexpr uint64_t first_chunk = 16u << 20;

class Zip final : public Archive {
 public:
  ~Zip() override {
    if (zip) zip_discard(zip);
  }

  bool open(const std::string& path) {
    int error = 0;
    zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip) return false;
    zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip, uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
      if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) continue;
      std::string name = st.name;
      if (!name.empty() && name.back() == '/') continue;
      // The MS-DOS directory attribute, which some writers set without a trailing slash.
      uint8_t opsys = 0;
      uint32_t attributes = 0;
      if (zip_file_get_external_attributes(zip, uint64_t(i), 0, &opsys, &attributes) == 0 && (attributes & 0x10))
        continue;
      Entry entry;
      entry.name = std::move(name);
      entry.size = st.size;
      entry.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
      entry.has_crc = true;
      entries.push_back(std::move(entry));
      file_index.push_back(uint64_t(i));
    }
    return true;
  }

  std::optional<std::vector<uint8_t>> read(uint64_t index) override {
    if (index >= entries.size()) return std::nullopt;
    zip_file_t* file = zip_fopen_index(zip, file_index[index], 0);
    if (!file) return std::nullopt;
    std::vector<uint8_t> bytes;
    bool ok;
    try {
      ok = read_whole(file, entries[index].size, bytes);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (zip_fclose(file) != 0) ok = false;
    if (!ok) return std::nullopt;
    return bytes;
  }

 private:
  static bool read_whole(zip_file_t* file, uint64_t size, std::vector<uint8_t>& bytes) {
    bytes.resize(std::min(size, first_chunk));
    uint64_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) {
        if (filled == size) {
          // Read on to the end: libzip checks the CRC-32 and the length only there.
          uint8_t extra;
          return zip_fread(file, &extra, 1) == 0;
        }
        bytes.resize(std::min(size, filled * 2));
      }
      zip_int64_t n = zip_fread(file, bytes.data() + filled, bytes.size() - filled);
      if (n <= 0) return false;
      filled += uint64_t(n);
    }
  }

  zip_t* zip = nullptr;
  std::vector<uint64_t> file_index;  // libzip's index of each entry
};

}  // namespace

std::unique_ptr<Archive> open_zip(const std::string& path) {
  auto zip = std::make_unique<Zip>();
  if (!zip->open(path)) return nullptr;
  return zip;
}

}  // namespace vesk
