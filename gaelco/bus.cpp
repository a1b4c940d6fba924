// The two SH-4s' physical address maps: their RAM and its mirrors, whatever
// the page tables map (for the accesses the CPU still sends here), the
// slave's PMX1 window, the master's link and sound windows and, for the
// master, the revision's flash or NAND and boot window.
#include <algorithm>

#include "gaelco/atvtrack.h"
#include "gaelco/pmx_window.h"

namespace vesk {

namespace {

constexpr uint32_t ram_window = 0x0C000000;
constexpr uint32_t ram_window_bytes = 0x04000000;

}  // namespace

bool AtvTrack::Bus::read(uint32_t address, uint32_t size, uint64_t* value) {
  AtvTrack& b = *board;
  *value = 0;
  if (address - ram_window < ram_window_bytes) {
    // The RAM repeats through the whole window.
    const std::vector<uint8_t>& ram = cpu ? b.ram_s : b.ram_m;
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; i++) v |= uint64_t(ram[(address - ram_window + i) % ram.size()]) << (8 * i);
    *value = v;
    return true;
  }
  if (read_memory(address, size, value)) return true;
  if (cpu == 1) return pmx_window_read(b.pmx, address, value);
  if (address - b.link_base < 8) {
    *value = size == 8 ? ~uint64_t(0) : 0xFFFFFFFFu;
    return true;
  }
  return b.read_flash(address, size, value);
}

bool AtvTrack::Bus::write(uint32_t address, uint32_t size, uint64_t value) {
  AtvTrack& b = *board;
  if (address - ram_window < ram_window_bytes) {
    std::vector<uint8_t>& ram = cpu ? b.ram_s : b.ram_m;
    for (uint32_t i = 0; i < size; i++) ram[(address - ram_window + i) % ram.size()] = uint8_t(value >> (8 * i));
    return true;
  }
  if (write_memory(address, size, value)) return true;
  if (cpu == 1) return pmx_window_write(b.pmx, address, value);
  if (address - b.link_base < 8) {
    // Past the control word, words for the link cable: it is unplugged.
    if (address == b.link_base) write_control(uint32_t(value));
    return true;
  }
  if (address - b.sound_base < 64) {
    write_sound(address - b.sound_base, size, value);
    return true;
  }
  return b.write_flash(address, size, value);
}

// The memory of the one or two pages an access touches, or nothing when
// either has none there: the access is then for the windows.
bool AtvTrack::Bus::memory_bytes(uint32_t address, uint32_t size, bool for_write, uint8_t* bytes[8]) {
  const uint32_t first = address >> 12, last = (address + size - 1) >> 12;
  uint8_t* p = board->page_memory(cpu == 1, first, for_write);
  if (!p) return false;
  uint8_t* q = first == last ? p : board->page_memory(cpu == 1, last, for_write);
  if (!q) return false;
  for (uint32_t i = 0; i < size; i++) {
    const uint32_t a = address + i;
    bytes[i] = ((a >> 12) == first ? p : q) + (a & 0xFFF);
  }
  return true;
}

bool AtvTrack::Bus::read_memory(uint32_t address, uint32_t size, uint64_t* value) {
  uint8_t* bytes[8];
  if (!memory_bytes(address, size, false, bytes)) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < size; i++) v |= uint64_t(*bytes[i]) << (8 * i);
  *value = v;
  return true;
}

bool AtvTrack::Bus::write_memory(uint32_t address, uint32_t size, uint64_t value) {
  uint8_t* bytes[8];
  if (!memory_bytes(address, size, true, bytes)) return false;
  for (uint32_t i = 0; i < size; i++) *bytes[i] = uint8_t(value >> (8 * i));
  return true;
}

// Bit 2 with the permit given runs the slave (from its reset the first
// time); bit 2 clear holds it.
void AtvTrack::Bus::write_control(uint32_t value) {
  AtvTrack& b = *board;
  Sh4& s = *b.slave;
  b.control_word = value;
  if ((value & 4) && b.port.slave_release_permit) {
    if (!b.slave_released) {
      s.reset();
      s.set_held(false);
      s.request_stop();
    }
    b.slave_released = true;
  } else {
    if (b.slave_released) {
      s.set_held(true);
      s.request_stop();
    }
    b.slave_released = false;
  }
}

// The game's answer to the sound interrupt: the samples for the bank just
// played.
void AtvTrack::Bus::write_sound(uint32_t offset, uint32_t size, uint64_t value) {
  AtvTrack& b = *board;
  const uint32_t n = std::min<uint32_t>(std::min<uint32_t>(size, 8), 64 - offset);
  for (uint32_t i = 0; i < n; i++) b.sound_window[offset + i] = uint8_t(value >> (8 * i));
  if (b.sound_pending) {
    b.sound_pending = false;
    b.master->set_interrupt(sound_source, 0);
    b.master->update_interrupts();
  }
}

// ---- Port A: the cabinet on the master's; the slave's is not wired. ----

uint16_t AtvTrack::Bus::read_port() { return cpu ? 0xFFFF : board->port.read(); }

void AtvTrack::Bus::write_port(uint16_t value) {
  if (cpu) return;
  board->port.write(value, board->master->read_onchip32(pctra));
}

}  // namespace vesk
