/*
 * Models two kinds of non-volatile memory and edits or saves what they hold. Bus writes drive a
 * command machine for the parallel flash and one for each NAND chip, and these alter the byte
 * images and note the touched sector or block. The patch functions skip the command machines,
 * change a settings record in the image directly and so must renew its sums and note the change
 * themselves. build_kept_image() writes out exactly the noted sectors and blocks, and
 * parse_kept_image() puts them back and notes them again, so they survive into the next save.
 */
#include "gaelco/flash.h"

#include <algorithm>
#include <cstring>

namespace vesk {

// Walks the unlock sequence: 1 and 2 follow the first AA and 55, 3 awaits a data byte, 4 follows
// 80, 5 and 6 the second AA and 55.
void ProgramFlash::write(uint32_t offset, uint32_t low_address, uint8_t byte) {
  const uint32_t s = command_state;
  // Cleared before anything is decoded, so a write that doesn't continue the sequence drops it
  // back to the start.
  command_state = 0;
  // After AA, 55, A0 the next write is data whatever its value: a chip
  // programs 0xF0 like any other byte; only as a command does it reset.
  if (s == 3) {
    if (offset < bytes.size()) {
      // Programming can only turn ones into zeros: 0x3C written over 0xF0 leaves 0x30. Only a
      // sector erase brings ones back.
      bytes[offset] &= byte;
      modified_sectors.insert(int(offset / sector_bytes));
    }
    return;
  }
  if (byte == 0xF0 || s > 6) return;
  switch (s) {
    case 0:
    case 4:
      if (low_address == 0x5555 && byte == 0xAA) command_state = s + 1;
      break;
    case 1:
    case 5:
      if (low_address == 0xAAAA && byte == 0x55) command_state = s + 1;
      break;
    case 2:
      if (low_address == 0x5555 && byte == 0xA0) command_state = 3;
      else if (low_address == 0x5555 && byte == 0x80) command_state = 4;
      break;
    case 6:
      if (byte == 0x30) {
        const uint32_t sector = offset / sector_bytes;
        const size_t start = size_t(sector) * sector_bytes;
        if (start < bytes.size()) {
          std::fill_n(bytes.begin() + start, std::min<size_t>(sector_bytes, bytes.size() - start), 0xFF);
          modified_sectors.insert(int(sector));
        }
      }
      break;
  }
}

bool ProgramFlash::write_window(uint32_t address, uint64_t value) {
  // The subtraction is unsigned, so an address below the window wraps to a huge number and one
  // comparison rejects both sides.
  if (address - 0x14000000u >= 0x400000u) return false;
  write(address - 0x14000000u, address & 0xFFFF, uint8_t(value));
  return true;
}

NandFlash::NandFlash() {
  for (Chip& c : chips_) c.image.assign(image_bytes, 0xFF);
}

// Clears the record of changes too, so a kept image has to be parsed after this call, not before
// it.
void NandFlash::load(std::array<std::vector<uint8_t>, 4> images) {
  for (int i = 0; i < 4; i++) {
    Chip& c = chips_[i];
    // A fresh chip starts with command 0xFF, so reads give the status byte until a command is
    // written.
    c = Chip{};
    c.image = std::move(images[i]);
    c.image.resize(image_bytes, 0xFF);
  }
  modified_.clear();
}

uint8_t NandFlash::read(int i) {
  Chip& c = chips_[i];
  switch (c.command) {
    case 0x00:
    case 0x01:
    case 0x50: {
      // Only a read right after the image's last byte was programmed can be
      // here; it finds no cell and stays where it is.
      if (c.position >= image_bytes) return 0xFF;
      const uint8_t v = c.image[c.position];
      c.position++;
      // Reading runs on into the next page and from the last page back to page 0. After 0x50 it
      // stays in the spare bytes: the read at 527 moves on to 528 + 512 = 1040.
      if (c.position % page_bytes == 0) {
        const uint32_t page = (c.position / page_bytes) % pages;
        c.position = page * page_bytes + (c.command == 0x50 ? 512 : 0);
      }
      return v;
    }
    case 0x90:
      return c.id_count++ == 0 ? 0xEC : 0x73;
    default:
      return 0xC0;  // ready, not write-protected
  }
}

void NandFlash::write_command(int i, uint8_t cmd) {
  Chip& c = chips_[i];
  switch (cmd) {
    case 0x00:
    case 0x01:
      // read_area outlives the program and erase commands, so the area picked by the last read
      // command also decides where a following 0x80 starts writing.
      c.read_area = cmd;
      c.command = cmd;
      c.address_count = 0;
      break;
    case 0x50:
      c.read_area = 2;
      c.command = 0x50;
      c.address_count = 0;
      break;
    case 0x60:
    case 0x80:
    case 0x90:
      c.command = cmd;
      c.address_count = 0;
      c.id_count = 0;
      break;
    case 0xD0:
      if (c.command == 0x60) {
        // A block is 32 pages, so row 71 erases block 2. The mask keeps the block within the
        // chip's 1024.
        const uint32_t block = (c.row >> 5) & 0x3FF;
        std::fill_n(c.image.begin() + size_t(block) * block_bytes, block_bytes, 0xFF);
        modified_.insert({i, int(block)});
      }
      c.command = 0x70;
      break;
    case 0x10:
    case 0x70:
      // write_data() has already changed the image byte by byte, so confirming a program has only
      // to switch reads to the status byte.
      c.command = 0x70;
      break;
    default:
      c.command = 0xFF;
      c.read_area = 0;
      break;
  }
}

void NandFlash::write_address(int i, uint8_t a) {
  Chip& c = chips_[i];
  const uint32_t n = c.address_count;
  if (c.command == 0x60) {
    // An erase sends no column, so its first address byte is already the low byte of the row. Two
    // bytes settle the block, which lies in row bits 5-14.
    if (n < 4) c.row = (c.row & ~(0xFFu << (8 * n))) | (uint32_t(a) << (8 * n));
  } else if (n == 0) {
    c.column = a;
    c.row = 0;
  } else if (n <= 4) {
    const uint32_t shift = 8 * (n - 1);
    c.row = (c.row & ~(0xFFu << shift)) | (uint32_t(a) << shift);
  }
  c.address_count++;
  // Recomputed after every address byte, so data can follow however many were sent. With area 1,
  // column 0x10 and row 2 the position is 1056 + 16 + 256 = 1328.
  const uint32_t page_start = (c.row & 0x7FFF) * page_bytes;
  if (c.read_area == 2) c.position = page_start + 512 + (c.column & 0xF);
  else c.position = page_start + c.column + (c.read_area == 1 ? 256 : 0);
}

void NandFlash::write_data(int i, uint8_t d) {
  Chip& c = chips_[i];
  // The bound matters after the image's last byte has been programmed, when the position stands
  // one past the end.
  if (c.command != 0x80 || c.position >= image_bytes) return;
  c.image[c.position] &= d;
  modified_.insert({i, int(c.position / block_bytes)});
  c.position++;
}

bool NandFlash::read_port(uint32_t address, uint32_t size, uint64_t* value) {
  if ((address & ~7u) != 0x14000000) return false;
  uint64_t v = 0;
  const uint32_t lanes = size == 8 ? 8 : 4;
  // Each read advances its chip, so in an 8-byte access bytes 0-3 come from one position and bytes
  // 4-7 from the next.
  for (uint32_t i = 0; i < lanes; i++) v |= uint64_t(read(int(i & 3))) << (8 * i);
  *value = v;
  return true;
}

bool NandFlash::write_port(uint32_t address, uint32_t size, uint64_t value) {
  const uint32_t port = address & ~7u;
  if (port != 0x14000000 && port != 0x14100000 && port != 0x14200000) return false;
  const uint32_t lanes = size == 8 ? 8 : 4;
  for (uint32_t i = 0; i < lanes; i++) {
    const int c = int(i & 3);
    const uint8_t b = uint8_t(value >> (8 * i));
    if (port == 0x14000000) write_data(c, b);
    else if (port == 0x14100000) write_command(c, b);
    else write_address(c, b);
  }
  return true;
}

namespace {

uint32_t flash_u32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

void flash_put_u32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) f[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Records are 512 bytes: 121 words of data, their sum at 484 and its complement at 488. The guards
// keep the field inside the data and inside one byte, and require the full 4 MB so that sector 63
// exists.
void patch_flash_seat(ProgramFlash& flash, uint32_t byte, uint32_t shift, uint32_t bits) {
  if (byte > 483 || bits == 0 || bits + shift > 8 || flash.bytes.size() <= 0x3FFFFF) return;
  // Searches from the highest offset down, sector 63 before 62 at each, and stops at the first
  // valid record. The offset is signed so that the loop can pass below 0 and end.
  for (int offset = 0xFE00; offset >= 0; offset -= 0x200) {
    for (int sector : {63, 62}) {
      const size_t rec = size_t(sector) * ProgramFlash::sector_bytes + size_t(offset);
      // An erased record fails here, since 0xFFFFFFFF is not its own complement.
      if (flash_u32(flash.bytes, rec + 484) != ~flash_u32(flash.bytes, rec + 488)) continue;
      // For shift 2 and 3 bits the mask is 0x1C.
      const uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
      if (!(flash.bytes[rec + byte] & mask)) return;
      flash.bytes[rec + byte] &= uint8_t(~mask);
      uint32_t sum = 0;
      for (size_t w = 0; w < 121; w++) sum += flash_u32(flash.bytes, rec + 4 * w);
      flash_put_u32(flash.bytes, rec + 484, sum);
      flash_put_u32(flash.bytes, rec + 488, ~sum);
      flash.modified_sectors.insert(sector);
      return;
    }
  }
}

// Offset 10 is byte 2 of chip 2's block. This reads the image directly, so the chip's command and
// position don't move. The unit's block numbers must be below 1024.
uint8_t read_nand8(const NandFlash& nand, const NandUnit& unit, uint32_t offset) {
  const int c = int(offset & 3);
  return nand.chip(c).image[size_t(unit[c]) * NandFlash::block_bytes + offset / 4];
}

uint16_t read_nand16(const NandFlash& nand, const NandUnit& unit, uint32_t offset) {
  return uint16_t(read_nand8(nand, unit, offset) | read_nand8(nand, unit, offset + 1) << 8);
}

uint32_t read_nand32(const NandFlash& nand, const NandUnit& unit, uint32_t offset) {
  return uint32_t(read_nand16(nand, unit, offset)) | uint32_t(read_nand16(nand, unit, offset + 2)) << 16;
}

namespace {

// Stores the byte outright, raising bits as well as clearing them, and doesn't note the block as
// modified; the caller must do that.
void write_nand8(NandFlash& nand, const NandUnit& unit, uint32_t offset, uint8_t v) {
  const int c = int(offset & 3);
  nand.chip(c).image[size_t(unit[c]) * NandFlash::block_bytes + offset / 4] = v;
}

void write_nand16(NandFlash& nand, const NandUnit& unit, uint32_t offset, uint16_t v) {
  write_nand8(nand, unit, offset, uint8_t(v));
  write_nand8(nand, unit, offset + 1, uint8_t(v >> 8));
}

}  // namespace

// Four interleaved pages make a stripe of 2048 data and 64 spare bytes, so the stored sum sits at
// the start of the first stripe's spare area. An erased set fails: its 2560 words sum to
// 0xFFFFF600, not 0xFFFFFFFF.
bool check_nand_record(const NandFlash& nand, const NandUnit& set) {
  uint32_t sum = 0;
  for (uint32_t at = 0; at < 2048; at += 4) sum += read_nand32(nand, set, at);
  for (uint32_t at = 2112; at < 10304; at += 4) sum += read_nand32(nand, set, at);
  return sum == read_nand32(nand, set, 2048);
}

std::optional<NandUnit> find_nand_file(const NandFlash& nand, const NandUnit& set, const char* name) {
  const size_t length = std::strlen(name);
  for (uint32_t entry = 0; entry < 2048; entry += 32) {
    const uint32_t kind = read_nand32(nand, set, entry + 8);
    if (kind == 0xFFFFFFFF) continue;
    bool same = true;
    // The comparison takes in the closing zero, so "BK1" doesn't match a longer name that starts
    // with it.
    for (size_t i = 0; i <= length && same; i++)
      same = read_nand8(nand, set, entry + 12 + uint32_t(i)) == uint8_t(name[i]);
    if (!same || kind != 0x10648) continue;
    NandUnit file;
    bool in_range = true;
    for (uint32_t c = 0; c < 4; c++) {
      file[c] = read_nand16(nand, set, entry + 2 * c);
      in_range = in_range && file[c] < NandFlash::blocks;
    }
    // An entry naming a block beyond the chip is passed over and the search goes on.
    if (in_range) return file;
  }
  return std::nullopt;
}

void patch_nand_setting(NandFlash& nand, uint32_t byte, uint32_t shift, uint32_t bits, uint32_t value,
                        std::optional<uint32_t> expected) {
  if (byte > 643 || bits == 0 || shift + bits > 8 || nand.chip(0).image.size() != NandFlash::image_bytes) return;
  // The file system's header, in pages 31 and 30 of block 0, upper half first.
  const NandUnit zero{0, 0, 0, 0};
  // Each pair is a record and its marker. An erased marker means no record there; otherwise the
  // word after it must equal the sum of the record's 136 words.
  static const uint32_t places[4][2] = {{0x103C0, 0x107C8}, {0xFFC0, 0x107C0}, {0xFB80, 0xFF88}, {0xF780, 0xFF80}};
  std::optional<uint32_t> header;
  for (const auto& [record, marker] : places) {
    if (read_nand32(nand, zero, marker) == 0xFFFFFFFF) continue;
    uint32_t sum = 0;
    for (uint32_t w = 0; w < 136; w++) sum += read_nand32(nand, zero, record + 4 * w);
    if (sum == read_nand32(nand, zero, marker + 4)) {
      header = record;
      break;
    }
  }
  if (!header || read_nand16(nand, zero, *header + 16) != 0x100) return;
  NandUnit a, b;
  for (uint32_t c = 0; c < 4; c++) {
    a[c] = read_nand16(nand, zero, *header + 2 * c);
    b[c] = read_nand16(nand, zero, *header + 8 + 2 * c);
    if (a[c] >= NandFlash::blocks || b[c] >= NandFlash::blocks) return;
  }
  NandUnit chosen, other;
  // The set with the larger signed word at 0x804 is preferred, b on a tie. Set a also needs its
  // word at 0x808 still erased; if not, b is taken.
  if (int32_t(read_nand32(nand, b, 0x804)) >= int32_t(read_nand32(nand, a, 0x804))) {
    chosen = b, other = a;
  } else if (read_nand32(nand, a, 0x808) == 0xFFFFFFFF) {
    chosen = a, other = b;
  } else {
    chosen = b, other = a;
  }
  if (read_nand32(nand, chosen, 0x808) != 0xFFFFFFFF) return;
  if (!check_nand_record(nand, chosen)) {
    // The other set is the fallback when the preferred one fails its sum.
    if (!check_nand_record(nand, other)) return;
    chosen = other;
  }
  std::optional<NandUnit> files[2] = {find_nand_file(nand, chosen, "BK2"), find_nand_file(nand, chosen, "BK1")};
  for (int p = 31; p >= 0; p--) {
    for (uint32_t half : {1024u, 0u}) {
      const uint32_t at = uint32_t(p) * 2112 + half;
      // BK2 is tried before BK1 at each position, so a valid BK1 record at a higher position wins
      // over a BK2 record at a lower one.
      for (const auto& file : files) {
        if (!file) continue;
        uint16_t sum = 0;
        for (uint32_t w = 0; w < 322; w++) sum = uint16_t(sum + read_nand16(nand, *file, at + 2 * w));
        // Both the sum and its complement must match, which rejects blank records: all zeros fail
        // the complement, and all ones sum to 0xFEBE.
        if (sum != read_nand16(nand, *file, at + 644) || sum != uint16_t(~read_nand16(nand, *file, at + 646)))
          continue;
        const uint8_t mask = uint8_t(((1u << bits) - 1) << shift);
        const uint8_t old = read_nand8(nand, *file, at + byte);
        // Holds just the field bits that differ; bits of value too high for the field are masked
        // away.
        const uint8_t change = uint8_t(((value << shift) ^ old) & mask);
        if (change && (!expected || uint32_t((old & mask) >> shift) == *expected)) {
          const uint8_t now = old ^ change;
          // The sum is adjusted instead of recomputed, and an odd byte is the high half of its
          // 16-bit word: byte 5 going from 0x10 to 0x12 adds 0x200.
          sum = uint16_t(sum + ((uint32_t(now) - uint32_t(old)) << ((byte & 1) ? 8 : 0)));
          write_nand8(nand, *file, at + byte, now);
          write_nand16(nand, *file, at + 644, sum);
          write_nand16(nand, *file, at + 646, uint16_t(~sum));
          // The two sums span all four byte lanes, so every chip's block has changed, whichever
          // one holds the field.
          for (int c = 0; c < 4; c++) nand.modified().insert({c, int((*file)[c])});
        }
        // The first valid record ends the search even when nothing was written.
        return;
      }
    }
  }
}

namespace {

constexpr char kept_magic[8] = {'V', 'E', 'S', 'K', 'A', 'T', 'V', '1'};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Stores whole sectors and blocks as they stand now, 65,544 or 16,904 bytes each with the two
// header words. With nothing modified the result is the 8-byte magic alone, which
// parse_kept_image() accepts.
std::vector<uint8_t> build_kept_image(const ProgramFlash& flash, const NandFlash& nand) {
  std::vector<uint8_t> out(kept_magic, kept_magic + 8);
  for (int sector : flash.modified_sectors) {
    put_u32(out, 0xFFFFFFFFu);
    put_u32(out, uint32_t(sector));
    const auto* p = flash.bytes.data() + size_t(sector) * ProgramFlash::sector_bytes;
    out.insert(out.end(), p, p + ProgramFlash::sector_bytes);
  }
  for (const auto& [chip, block] : nand.modified()) {
    put_u32(out, uint32_t(chip));
    put_u32(out, uint32_t(block));
    const auto* p = nand.chip(chip).image.data() + size_t(block) * NandFlash::block_bytes;
    out.insert(out.end(), p, p + NandFlash::block_bytes);
  }
  return out;
}

bool parse_kept_image(ProgramFlash& flash, NandFlash& nand, const uint8_t* bytes, size_t size) {
  if (size < 8 || std::memcmp(bytes, kept_magic, 8) != 0) return false;
  size_t at = 8;
  while (at < size) {
    if (size - at < 8) return false;
    const int32_t first = int32_t(get_u32(bytes + at));
    const uint32_t second = get_u32(bytes + at + 4);
    const uint8_t* data = bytes + at + 8;
    const size_t left = size - at - 8;
    if (first == -1) {
      // Compared as a sector count, never as a byte product that could wrap.
      if (left < ProgramFlash::sector_bytes) return false;
      // With no program flash the sector count is 0, so every sector record is refused.
      if (second >= flash.bytes.size() / ProgramFlash::sector_bytes) return false;
      std::memcpy(flash.bytes.data() + size_t(second) * ProgramFlash::sector_bytes, data,
                  ProgramFlash::sector_bytes);
      flash.modified_sectors.insert(int(second));
      at += 8 + ProgramFlash::sector_bytes;
    } else {
      if (left < NandFlash::block_bytes) return false;
      if (first < 0 || first > 3 || second >= NandFlash::blocks || !flash.bytes.empty()) return false;
      std::memcpy(nand.chip(first).image.data() + size_t(second) * NandFlash::block_bytes, data,
                  NandFlash::block_bytes);
      nand.modified().insert({first, int(second)});
      at += 8 + NandFlash::block_bytes;
    }
  }
  return true;
}

}  // namespace vesk
