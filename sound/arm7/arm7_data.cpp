// The core-side data accesses: the RAM window first, the board's bus for the
// rest, with the trace lines and the idle-loop hooks.
#include "sound/arm7/arm7_internal.h"

namespace vesk {

namespace {

// Gives each core access one path by address: below ram_size it goes to RAM through the mask,
// above it to the bus. The public accessors align the address and pass the size to read_sized or
// write_sized, which also feed the idle-loop records according to their mode: 2 logs the access, 4
// takes outside reads from the log instead of the bus. Values are trimmed to the access size
// before they are traced or returned.
uint32_t ram_read(const Arm7& core, uint32_t address, uint32_t size) {
  const uint8_t* p = core.ram + (address & core.ram_mask);
  if (size == 1) return p[0];
  if (size == 2) return uint32_t(p[0]) | uint32_t(p[1]) << 8;
  return arm7::load_le32(p);
}

// Catching up after a skipped loop: outside-RAM reads take the logged values in turn.
uint32_t replay(Arm7& core, uint32_t address, uint32_t size) {
  // Values come back by position alone; address and size are not compared with the log. The cursor
  // wraps, so with three entries the reads take 0, 1, 2, 0 and so on, one full set for each trip.
  Arm7::Idle& idle = core.idle();
  if (idle.outside_count == 0) {
    // Nothing was logged: the bus is the only source left.
    return size == 1 ? core.bus->read8(address) : size == 2 ? core.bus->read16(address) : core.bus->read32(address);
  }
  if (idle.replay_cursor >= idle.outside_count) idle.replay_cursor = 0;
  const uint32_t value = idle.outside_log[idle.replay_cursor].value;
  idle.replay_cursor = (idle.replay_cursor + 1) % idle.outside_count;
  return value;
}

uint32_t read_sized(Arm7& core, uint32_t address, uint32_t size) {
  uint32_t value;
  if (address < core.ram_size) {
    value = ram_read(core, address, size);
    if (core.idle().mode == 2) Arm7::Inside(core).log_read(address, size, value);
  } else if (core.idle().mode == 4) {
    value = replay(core, address, size);
  } else {
    value = size == 1 ? core.bus->read8(address) : size == 2 ? core.bus->read16(address) : core.bus->read32(address);
    if (core.idle().mode == 2) Arm7::Inside(core).log_read(address, size, value);
  }
  // Bus results may carry bits above the access size; they are cut here, after logging, so
  // log_read gets the value as it arrived.
  if (size < 4) value &= (1u << (8 * size)) - 1;
  if (core.trace) core.trace_access('r', address, size, value);
  return value;
}

void write_sized(Arm7& core, uint32_t address, uint32_t size, uint32_t value) {
  if (size < 4) value &= (1u << (8 * size)) - 1;
  if (core.trace) core.trace_access('w', address, size, value);
  if (address < core.ram_size) {
    // Logged before the store, while RAM still holds the old bytes.
    if (core.idle().mode == 2) Arm7::Inside(core).log_write(address, size, value);
    uint8_t* p = core.ram + (address & core.ram_mask);
    for (uint32_t i = 0; i < size; i++) p[i] = uint8_t(value >> (8 * i));
    return;
  }
  // A write outside RAM acts on the board, so the recorded trip is marked spoiled.
  if (core.idle().mode == 2) core.idle().spoiled = true;
  if (size == 1)
    core.bus->write8(address, value);
  else if (size == 2)
    core.bus->write16(address, value);
  else
    core.bus->write32(address, value);
}

}  // namespace

uint32_t Arm7::read8(uint32_t address) { return read_sized(*this, address, 1); }
uint32_t Arm7::read16(uint32_t address) { return read_sized(*this, address & ~1u, 2); }
// The low address bits are dropped, so 0x1003 reads the word at 0x1000. The rotation ARMv4 applies
// to unaligned word loads is not done here.
uint32_t Arm7::read32(uint32_t address) { return read_sized(*this, address & ~3u, 4); }
void Arm7::write8(uint32_t address, uint32_t value) { write_sized(*this, address, 1, value); }
void Arm7::write16(uint32_t address, uint32_t value) { write_sized(*this, address & ~1u, 2, value); }
void Arm7::write32(uint32_t address, uint32_t value) { write_sized(*this, address & ~3u, 4, value); }

}  // namespace vesk
