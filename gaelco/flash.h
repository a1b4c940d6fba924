// The Gaelco boards' non-volatile memories: the Ref010131's 4 MB parallel
// flash with its unlock-sequence command machine, the Ref020419's four NAND
// chips (one per byte lane of the master's bus), and the kept image that
// carries every sector or block the game changed from one run to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vesk {

// The Ref010131's program flash as the game programs it: 64 KB sectors, an
// AA/55 unlock at 5555/AAAA, A0 for one byte, 80 + AA/55 + 30 for a sector
// erase. Reads go through the page tables straight to the bytes.
struct ProgramFlash {
  static constexpr uint32_t sector_bytes = 65536;

  std::vector<uint8_t> bytes;
  uint32_t command_state = 0;     // 0 to 6: the unlock sequence's progress
  std::set<int> modified_sectors;

  // One write at offset from the flash's base; low_address is the low 16 bits
  // of the bus address, the byte the low 8 bits of the value.
  void write(uint32_t offset, uint32_t low_address, uint8_t byte);
  // A master write at 0x14000000-0x143FFFFF, whatever its size, is one
  // command-machine write; elsewhere it is not the flash's.
  bool write_window(uint32_t address, uint64_t value);
};

// Four NAND chips of 32,768 pages of 528 bytes (512 data + 16 spare); a block
// is 32 pages. Each chip sees its own byte of every port access.
class NandFlash {
 public:
  static constexpr uint32_t page_bytes = 528;
  static constexpr uint32_t pages = 32768;
  static constexpr uint32_t image_bytes = page_bytes * pages;  // 0x1080000
  static constexpr uint32_t block_bytes = page_bytes * 32;     // 0x4200
  static constexpr uint32_t blocks = 1024;

  struct Chip {
    std::vector<uint8_t> image;
    uint8_t command = 0xFF;
    uint32_t column = 0;
    uint32_t row = 0;
    uint32_t address_count = 0;
    uint32_t position = 0;
    uint32_t id_count = 0;
    uint8_t read_area = 0;
  };

  NandFlash();

  // Takes the four chip images (padded with 0xFF or cut to the chip's size),
  // resets every chip and forgets what was modified.
  void load(std::array<std::vector<uint8_t>, 4> images);

  uint8_t read(int chip);
  void write_command(int chip, uint8_t c);
  void write_address(int chip, uint8_t a);
  void write_data(int chip, uint8_t d);

  // The Ref020419's three 8-byte ports at 0x14000000 (data), 0x14100000
  // (command, write only) and 0x14200000 (address, write only): byte lane i
  // belongs to chip i, and an 8-byte access serves every chip twice.
  bool read_port(uint32_t address, uint32_t size, uint64_t* value);
  bool write_port(uint32_t address, uint32_t size, uint64_t value);

  Chip& chip(int i) { return chips_[i]; }
  const Chip& chip(int i) const { return chips_[i]; }
  // (chip, block) pairs programmed or erased since the load.
  const std::set<std::pair<int, int>>& modified() const { return modified_; }
  std::set<std::pair<int, int>>& modified() { return modified_; }

 private:
  std::array<Chip, 4> chips_;
  std::set<std::pair<int, int>> modified_;
};

// The settings record in program flash sectors 63 and 62 that holds the
// link seat: the field's bits are cleared and the record's sum and its
// complement stored again; nothing when no record is valid or the field is
// already 0.
void patch_flash_seat(ProgramFlash& flash, uint32_t byte, uint32_t shift, uint32_t bits);

// Four blocks, one per chip, seen as one interleaved stream: byte k of the
// unit lies in chip k mod 4, at byte k div 4 of that chip's block.
using NandUnit = std::array<uint32_t, 4>;
uint8_t read_nand8(const NandFlash& nand, const NandUnit& unit, uint32_t offset);
uint16_t read_nand16(const NandFlash& nand, const NandUnit& unit, uint32_t offset);
uint32_t read_nand32(const NandFlash& nand, const NandUnit& unit, uint32_t offset);

// A file-system set passes when the sum of its words over 0-2047 and
// 2112-10303 is the word at 2048.
bool check_nand_record(const NandFlash& nand, const NandUnit& set);
// The blocks of a file in the set's 64-entry directory.
std::optional<NandUnit> find_nand_file(const NandFlash& nand, const NandUnit& set, const char* name);
// Writes a field of the game's settings record (file "BK2", else "BK1") and
// its sums; with an expected value only where the field still holds it.
// Nothing changes when the file system or the record is not found.
void patch_nand_setting(NandFlash& nand, uint32_t byte, uint32_t shift, uint32_t bits, uint32_t value,
                        std::optional<uint32_t> expected);

// "VESKATV1", then each modified flash sector (-1, sector, 64 KB) and each
// modified NAND block (chip, block, 0x4200 bytes), ascending.
std::vector<uint8_t> build_kept_image(const ProgramFlash& flash, const NandFlash& nand);

// Loads a kept image; false when it is not one this board keeps. Records
// loaded before a bad one stay loaded. A board with program flash takes only
// sectors, a board without takes only NAND blocks.
bool parse_kept_image(ProgramFlash& flash, NandFlash& nand, const uint8_t* bytes, size_t size);

}  // namespace vesk
