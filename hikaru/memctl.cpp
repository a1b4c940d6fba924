// The memory controller's registers, its windows and its word DMA; the ROM
// board's banks and its EEPROM port.
#include "hikaru/memctl.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/services.h"
#include "hikaru/sized.h"

namespace vesk {

// Guest accesses reach a 64-byte register file or are re-addressed through bank bytes and handed
// to the host, which answers for the memory behind them. Register writes drive the rest: a changed
// bank byte makes the host remap, a status write clears flags, and a start bit runs a whole copy
// before the write returns. The ROM half turns a bank page into an offset in one of two images, by
// value or as a direct pointer, and passes four line bits to a serial EEPROM.
void MemCtl::fatal(const char* text, uint32_t size, uint32_t address) {
  vesk::fatal("memory controller: %s (%u bytes at %08X)", text, size, address);
}

uint32_t MemCtl::reg32(uint32_t offset) const {
  uint32_t v;
  std::memcpy(&v, regs + offset, 4);
  return v;
}

void MemCtl::set_reg32(uint32_t offset, uint32_t value) { std::memcpy(regs + offset, &value, 4); }

void MemCtl::reset() {
  std::memset(regs, 0, sizeof regs);
  // Without an interrupt line the first four register bytes read as FF after a reset instead of
  // zero.
  if (!has_interrupt) std::memset(regs, 0xFF, 4);
}

// Pages without a bank register fall to bank 0, so their accesses reach the host with only the low
// 24 address bits.
uint8_t MemCtl::bank_of(uint32_t page) const {
  switch (page & 0xFF) {
    case 0x02: return regs[bank_02];
    case 0x03: return regs[bank_03];
    case 0x16: return regs[bank_16];
    case 0x17: return regs[bank_17];
    case 0x18: return regs[bank_18];
    default: return 0;
  }
}

bool MemCtl::read(uint32_t address, uint32_t size, uint64_t* value) {
  if (address >= 0x04000000 && address <= 0x0400003F) {
    const uint32_t r = address & 0x3F;
    if (size == 8) {
      // Both halves are checked against the 64 bytes: at offset 3C the first fits, but the second
      // would start at 40 and is fatal.
      if (r + 4 > 64) fatal("a register read of that size", 4, r);
      if (r + 8 > 64) fatal("a register read of that size", 4, r + 4);
      *value = uint64_t(reg32(r)) | uint64_t(reg32(r + 4)) << 32;
      return true;
    }
    if (size < 1 || size > 4 || r + size > 64) fatal("a register read of that size", size, r);
    *value = load_sized(regs + r, size);
    return true;
  }
  if ((address >> 24) == 0x04) {
    *value = 0;
    if (!unmapped_reported) {
      unmapped_reported = true;
      char text[96];
      std::snprintf(text, sizeof text, "unmapped bridge page R%u %08X (reported once)", size * 8, address);
      host->report(text);
    }
    return true;
  }
  // The bank byte replaces the top address byte: with 40 in the register of page 16, 16123456
  // becomes 40123456.
  const uint32_t mapped = uint32_t(bank_of(address >> 24)) << 24 | (address & 0xFFFFFF);
  return host->read(mapped, size, value);
}

bool MemCtl::write(uint32_t address, uint32_t size, uint64_t value) {
  if (address >= 0x04000000 && address <= 0x0400003F) {
    const uint32_t r = address & 0x3F;
    if (r == 0x06) {
      if (size != 2) fatal("+06 is 16 bits wide", size, address);
      put_sized(regs + 6, 2, value);
    } else if (r == status_offset) {
      if (size != 2) fatal("the status is 16 bits wide", size, address);
      const uint16_t old = status();
      // Writing a one clears that flag among the low 13 bits, and the top three bits ignore the
      // write: status 1000 written with 1000 becomes 0000. The host then works out its interrupt
      // lines again.
      const uint16_t now = uint16_t((old & ~uint32_t(value) & 0x1FFF) | (old & 0xE000));
      regs[4] = uint8_t(now);
      regs[5] = uint8_t(now >> 8);
      host->lines_changed();
      return true;
    } else if (r == dma_source || r == dma_destination || r == dma_control) {
      if (size != 4) fatal("the transfer registers are 32 bits wide", size, address);
      set_reg32(r, uint32_t(value));
    } else {
      if (size > 8 || r + size > 64) fatal("a register write of that size", size, r);
      put_sized(regs + r, size, value);
    }
    // A wide write can cover several bank bytes, so the test is for overlap with the written
    // range; one notice is enough for all of them.
    for (const uint32_t b : {uint32_t(bank_16), uint32_t(bank_17), uint32_t(bank_02), uint32_t(bank_03),
                             uint32_t(bank_18)})
      if (b >= r && b < r + size) {
        host->banks_changed();
        break;
      }
    // Source and destination must be set before this write, since the transfer runs to its end
    // here.
    if (r == dma_control && (reg32(dma_control) & (1u << 24))) run_dma();
    return true;
  }
  if ((address >> 24) == 0x04) {
    if (!unmapped_reported) {
      unmapped_reported = true;
      char text[96];
      std::snprintf(text, sizeof text, "unmapped bridge page W%u %08X = %" PRIX64 " (reported once)", size * 8,
                    address, value);
      host->report(text);
    }
    return true;
  }
  const uint32_t mapped = uint32_t(bank_of(address >> 24)) << 24 | (address & 0xFFFFFF);
  return host->write(mapped, size, value);
}

// The low 24 bits of the control register count 32-bit words; a count of zero moves nothing but
// still ends with the completion status.
void MemCtl::run_dma() {
  uint32_t source = reg32(dma_source);
  uint32_t destination = reg32(dma_destination);
  uint32_t count = reg32(dma_control) & 0xFFFFFF;
  while (count > 0) {
    // The host copies as long a run as it can and returns the words done, which must not exceed
    // the count or the subtraction would wrap. On zero, one word goes through plain accesses, a
    // failed read giving 0, so the loop always advances.
    uint32_t n = host->copy(source & 0x7FFFFFFF, destination & 0x7FFFFFFF, count);
    if (n == 0) {
      uint64_t word = 0;
      if (!host->read(source & 0x7FFFFFFF, 4, &word)) word = 0;
      host->write(destination & 0x7FFFFFFF, 4, word);
      n = 1;
    }
    source += 4 * n;
    destination += 4 * n;
    count -= n;
  }
  // The registers keep the end addresses: 100 hex words from 40000000 leave the source at
  // 40000400. Clearing the control register also drops the start bit.
  set_reg32(dma_source, source);
  set_reg32(dma_destination, destination);
  set_reg32(dma_control, 0);
  // The status becomes exactly 1000, the flag the program clears by writing it back.
  regs[4] = 0x00;
  regs[5] = 0x10;
  if (!has_interrupt) vesk::fatal("the bridge of the slave ended a DMA: where its interrupt goes is not known");
  host->lines_changed();
}

// ---- The ROM board. ----

RomBoard::RomBoard(const Config& config, std::span<const uint8_t> eprom, std::span<const uint8_t> maskrom,
                   std::function<void(const char*)> message)
    : config(config), eprom(eprom), maskrom(maskrom), message(std::move(message)) {
  std::memset(eeprom.image, 0xFF, sizeof eeprom.image);
}

uint64_t RomBoard::read_rom_bank(const uint8_t* data, uint64_t size, uint32_t offset, uint32_t length,
                                 uint32_t address) {
  const uint32_t page = (address >> 24) & 0x7F;
  if (offset >= size) {
    // One bit for each bank keeps the message to the first access; page 12 uses bit 2, and pages
    // 64 apart share a bit.
    const uint64_t bit = uint64_t(1) << ((page - 0x10) & 63);
    if (!(config.reported & bit)) {
      config.reported |= bit;
      char text[96];
      std::snprintf(text, sizeof text, "ROMBD unpopulated socket: bank %02X reads as zero (first R%u %08X)", page,
                    length * 8, address);
      if (message) message(text);
    }
    return 0;
  }
  // A read that starts inside the image but runs over its end gives zero without a message.
  if (uint64_t(offset) + length > size) return 0;
  return load_sized(data + offset, length);
}

namespace {

uint64_t dead_beef(uint32_t size) {
  const uint64_t v = 0xDEADBEEFDEADBEEFull;
  // Smaller sizes take the low bytes, BEEF for two; eight is handled apart because a shift by 64
  // is undefined.
  return size >= 8 ? v : v & ((uint64_t(1) << (8 * size)) - 1);
}

}  // namespace

uint64_t RomBoard::read(uint32_t address, uint32_t size) {
  const uint32_t page = (address >> 24) & 0x7F;
  // The EEPROM answers even on a board without EPROMs, and its data line reads as 1 while select
  // is low.
  if (page == config.eeprom_bank) return (last_lines & 4) ? (eeprom.data_out() ? 1 : 0) : 1;
  if (!config.has_eprom) return dead_beef(size);
  if (page >= config.eprom_first && page <= config.eprom_last) {
    // Each page holds one window, repeated through its 16 MB, and windows lie end to end in the
    // image. With 4 MB windows and first page 10, address 11412345 gives offset 412345.
    const uint32_t window = config.eprom_mb == 2 ? 0x400000 : 0x800000;
    const uint32_t offset = (page - config.eprom_first) * window + (address & (window - 1));
    return read_rom_bank(eprom.data(), eprom.size(), offset, size, address);
  }
  if (page >= config.maskrom_first && page <= config.maskrom_last) {
    const uint32_t offset = (page - config.maskrom_first) * 0x1000000 + (address & 0xFFFFFF);
    return read_rom_bank(maskrom.data(), maskrom.size(), offset, size, address);
  }
  return dead_beef(size);
}

bool RomBoard::write(uint32_t address, uint32_t, uint64_t value) {
  if (((address >> 24) & 0x7F) != config.eeprom_bank) return false;
  last_lines = uint8_t(value & 0xF);
  eeprom.write_lines(last_lines);
  return true;
}

// An empty result sends the caller back to read, which the EEPROM port and unpopulated banks need
// for their own answers.
MemCtl::Pointer RomBoard::pointer(uint32_t address) {
  const uint32_t page = (address >> 24) & 0x7F;
  if (!config.has_eprom || page == config.eeprom_bank) return {};
  std::span<const uint8_t> rom;
  uint64_t offset, window_end;
  if (page >= config.eprom_first && page <= config.eprom_last) {
    const uint32_t window = config.eprom_mb == 2 ? 0x400000 : 0x800000;
    const uint64_t base = uint64_t(page - config.eprom_first) * window;
    offset = base + (address & (window - 1));
    window_end = base + window;
    rom = eprom;
  } else if (page >= config.maskrom_first && page <= config.maskrom_last) {
    const uint64_t base = uint64_t(page - config.maskrom_first) * 0x1000000;
    offset = base + (address & 0xFFFFFF);
    window_end = base + 0x1000000;
    rom = maskrom;
  } else {
    return {};
  }
  // The run stops at the window's end, where addresses wrap to its start, or at the image's end if
  // that comes first.
  const uint64_t end = window_end < rom.size() ? window_end : rom.size();
  if (offset >= end) return {};
  return {const_cast<uint8_t*>(rom.data()) + offset, end - offset};
}

void RomBoardEeprom::write_lines(uint8_t now) {
  const bool data = now & 1, clock = now & 2, select = now & 4, reset = now & 8;
  // The edge is found against the previous lines, so this must come before they are replaced.
  const bool rising = clock && !(lines & 2);
  lines = now;
  // Reset or deselect drops a partly received byte but keeps the pointer and the read mode.
  if (reset || !select) {
    bit_count = 0;
    shift = 0;
    return;
  }
  if (!rising) return;
  // The pointer counts bits, and output comes before the incoming bit is handled, so the clocks
  // that carry a byte ending the read still advance it.
  if (reading) {
    const uint32_t byte = (pointer >> 3) % image_size;
    out = (image[byte] >> (pointer & 7)) & 1;
    pointer = (pointer + 1) % (image_size * 8);
  }
  shift = uint8_t(shift | (data ? 1u : 0u) << bit_count);
  if (++bit_count < 8) return;
  bit_count = 0;
  // Bytes arrive lowest bit first. 85 starts reading at byte 5; a following 00 clocks byte 5 out
  // and ends the read with the pointer at byte 6, where a next byte of 12 is stored.
  if (shift & 0x80) {
    reading = true;
    pointer = uint32_t(shift & 0x7F) * 8;
  } else if (reading) {
    reading = false;
  } else {
    image[(pointer >> 3) % image_size] = shift;
    pointer = (pointer + 8) % (image_size * 8);
  }
  shift = 0;
}

}  // namespace vesk
