// The network cabinet's seat, written into the settings the game keeps: in the
// MIE's 93C46 or in a table of the backup RAM. Both keep two copies of their
// settings, each behind a 16-bit check value.
#include <algorithm>
#include <cstdio>

#include "games/game.h"
#include "hikaru/hikaru.h"

namespace vesk {

bool set_eeprom_field(uint8_t* image, uint64_t position, uint32_t shift, uint32_t bits, uint32_t value) {
  if (position > 61 || bits == 0 || shift >= 8 || bits > 8 - shift) return false;
  const uint32_t mask = ((1u << bits) - 1) << shift;
  for (uint32_t copy : {0u, 64u}) {
    uint8_t* settings = image + copy;
    settings[position] = uint8_t((settings[position] & ~mask) | ((value << shift) & mask));
    const uint16_t check = settings_check(settings, 62);
    settings[62] = uint8_t(check);
    settings[63] = uint8_t(check >> 8);
  }
  return true;
}

namespace {

// The settings table of the backup RAM: its check value at 0x3FC, its length
// n at 0x3FE, the first copy of n bytes at 0x400 and the second right after.
struct BackupTable {
  uint32_t length = 0;
  bool valid = false;
};

uint16_t read16(const std::vector<uint8_t>& ram, size_t at) { return uint16_t(ram[at] | ram[at + 1] << 8); }

BackupTable backup_table(const std::vector<uint8_t>& ram) {
  BackupTable table;
  if (ram.size() < 0x400) return table;
  table.length = read16(ram, 0x3FE);
  table.valid = table.length != 0 && 0x400 + 2 * size_t(table.length) <= ram.size() &&
                read16(ram, 0x3FC) == settings_check(&ram[0x400], table.length);
  return table;
}

}  // namespace

bool Hikaru::write_seat() {
  const GameLink& link = game_->link;
  const uint32_t seat = link_settings.mode == 1 ? 1 : uint32_t(link_settings.cabinet);
  const uint8_t value = uint8_t(seat + link.seat_first - 1);

  if (link.seat_in == GameLink::Mie) {
    if (!set_eeprom_field(mie->eeprom.image, link.seat_byte, link.seat_shift, link.seat_bits, value)) return false;
  } else {
    const BackupTable table = backup_table(bram);
    if (!table.valid || link.seat_byte >= table.length || link.seat_bits == 0 || link.seat_shift >= 8 ||
        link.seat_bits > 8 - link.seat_shift)
      return false;
    const uint32_t mask = ((1u << link.seat_bits) - 1) << link.seat_shift;
    for (size_t at : {size_t(0x400) + link.seat_byte, size_t(0x400) + table.length + link.seat_byte})
      bram[at] = uint8_t((bram[at] & ~mask) | ((uint32_t(value) << link.seat_shift) & mask));
    const uint16_t check = settings_check(&bram[0x400], table.length);
    bram[0x3FC] = uint8_t(check);
    bram[0x3FD] = uint8_t(check >> 8);
  }
  if (link.seat_letter)
    std::printf("network board: seat %c\n", char(64 + seat));
  else
    std::printf("network board: seat %u\n", seat);
  return true;
}

void Hikaru::check_seat() {
  if (!seat_pending) return;
  const BackupTable table = backup_table(bram);
  if (!table.valid) return;
  const uint8_t* first = &bram[0x400];
  if (!std::equal(first, first + table.length, first + table.length)) return;
  if (!write_seat()) return;
  seat_pending = false;
  restart_asked_ = true;
  std::printf("network board: the cabinet in its seat, switched off and on\n");
}

}  // namespace vesk
