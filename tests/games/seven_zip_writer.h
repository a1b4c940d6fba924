// A small 7z writer for fixtures that 7-Zip itself will not make: names with
// lone surrogates, entries without a stored CRC, headers that lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

struct SzFile {
  std::u16string name;        // UTF-16 units as stored, without the terminating zero
  std::vector<uint8_t> data;  // a file without data is stored as an empty file
  bool directory = false;
  bool store_crc = true;
};

struct SzOptions {
  bool solid = true;           // every file with data in one block, else a block each
  bool lzma2 = false;          // LZMA2 through liblzma, else stored
  bool pack_header = false;    // the header itself LZMA2-packed
  bool folder_crcs = false;    // single-file blocks: the CRC on the block, not the file
  bool write_names = true;
  // Lies, for damaged archives.
  uint64_t extra_unpack = 0;        // added to the first block's unpacked size (its last file's)
  uint64_t pack_pos = 0;            // where the header says the packed streams start
  bool unterminated_name = false;   // the last name without its zero unit
};

std::vector<uint8_t> make_seven_zip(const std::vector<SzFile>& files, const SzOptions& options = {});

}  // namespace vesk::test
