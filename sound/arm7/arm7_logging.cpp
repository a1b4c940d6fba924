// What a recorded trip of a waiting loop logs of its data accesses, so that
// the trip can be proven to change nothing it can see.
#include "sound/arm7/arm7_internal.h"

namespace vesk {

namespace {

void mark(uint8_t* pages, uint32_t offset) { pages[(offset >> 15) & 0xFF] |= uint8_t(1u << ((offset >> 12) & 7)); }

void widen(uint32_t& start, uint32_t& end, uint32_t address, uint32_t size) {
  if (end == 0) {
    start = address;
    end = address + size;
    return;
  }
  if (address < start) start = address;
  if (address + size > end) end = address + size;
}

bool log_full(const Arm7& core) { return core.ram_log.size() * sizeof(uint32_t) * 3 >= 0x60000; }

}  // namespace

void Arm7::log_read(uint32_t address, uint32_t size, uint32_t value) {
  TripRecord* record = trip_length < trip_records.size() ? &trip_records[trip_length] : nullptr;
  if (record) widen(record->read_start, record->read_end, address, size);
  if (address < ram_size) {
    const uint32_t offset = address & ram_mask;
    mark(touched_pages, offset);
    if (log_full(*this))
      log_overflow = true;
    else
      ram_log.push_back({offset, value, uint8_t(size), 0});
    return;
  }
  if (outside_count >= 16)
    spoiled = true;
  else
    outside_log[outside_count++] = {trip_length, address, size, value};
}

void Arm7::log_write(uint32_t address, uint32_t size, uint32_t value) {
  const uint32_t offset = address & ram_mask;
  mark(touched_pages, offset);
  mark(touched_pages, (offset + size - 1) & ram_mask);
  if (trip_length < trip_records.size()) {
    TripRecord& record = trip_records[trip_length];
    widen(record.write_start, record.write_end, address, size);
  }
  if (log_full(*this))
    log_overflow = true;
  else
    ram_log.push_back({offset, value, uint8_t(size), 1});
  for (uint32_t i = 0; i < size; i++) {
    const uint32_t byte_address = (offset + i) & ram_mask;
    const uint8_t now = ram[byte_address];
    if (now == uint8_t(value >> (8 * i))) continue;
    bool known = false;
    for (uint32_t k = 0; k < old_byte_count && !known; k++) known = old_bytes[k].address == byte_address;
    if (known) continue;
    if (old_byte_count >= 256) {
      spoiled = true;
      continue;
    }
    old_bytes[old_byte_count++] = {byte_address, now};
    mark(changed_pages, byte_address);
  }
}

}  // namespace vesk
