// What a recorded trip of a waiting loop logs of its data accesses, so that
// the trip can be proven to change nothing it can see.
#include "sound/arm7/arm7_internal.h"

namespace vesk {

namespace {

// Records a trip's accesses as log entries, page bits and per-instruction ranges, with reads
// outside RAM in a short list of their own. The ranges belong to the record step_uncached starts
// at the fetch. Two flags mark an incomplete account: log_overflow when the RAM log is full,
// spoiled when the outside list or the old-byte list is. log_write reads the old bytes from RAM,
// so it has to run before the store does.
void mark(uint8_t* pages, uint32_t offset) { pages[(offset >> 15) & 0xFF] |= uint8_t(1u << ((offset >> 12) & 7)); }

// An end of 0 means no access yet. One range spans all accesses, gaps included: 4 bytes at 0x100
// and 4 at 0x200 give 0x100 to 0x204.
void widen(uint32_t& start, uint32_t& end, uint32_t address, uint32_t size) {
  if (end == 0) {
    start = address;
    end = address + size;
    return;
  }
  if (address < start) start = address;
  if (address + size > end) end = address + size;
}

// At twelve bytes an entry the log is full at 0x60000 / 12 = 32768 entries.
bool log_full(const Arm7& core) { return core.idle().ram_log.size() * sizeof(uint32_t) * 3 >= 0x60000; }

}  // namespace

void Arm7::log_read(uint32_t address, uint32_t size, uint32_t value) {
  Idle& idle = this->idle();
  Idle::TripRecord* record =
      idle.trip_length < idle.trip_records.size() ? &idle.trip_records[idle.trip_length] : nullptr;
  if (record) widen(record->read_start, record->read_end, address, size);
  if (address < ram_size) {
    const uint32_t offset = address & ram_mask;
    mark(idle.touched_pages, offset);
    if (log_full(*this))
      idle.log_overflow = true;
    else
      idle.ram_log.push_back({offset, value, uint8_t(size), 0});
    return;
  }
  if (idle.outside_count >= 16)
    idle.spoiled = true;
  else
    idle.outside_log[idle.outside_count++] = {idle.trip_length, address, size, value};
}

void Arm7::log_write(uint32_t address, uint32_t size, uint32_t value) {
  Idle& idle = this->idle();
  const uint32_t offset = address & ram_mask;
  mark(idle.touched_pages, offset);
  mark(idle.touched_pages, (offset + size - 1) & ram_mask);
  if (idle.trip_length < idle.trip_records.size()) {
    Idle::TripRecord& record = idle.trip_records[idle.trip_length];
    widen(record.write_start, record.write_end, address, size);
  }
  if (log_full(*this))
    idle.log_overflow = true;
  else
    idle.ram_log.push_back({offset, value, uint8_t(size), 1});
  for (uint32_t i = 0; i < size; i++) {
    const uint32_t byte_address = (offset + i) & ram_mask;
    const uint8_t now = ram[byte_address];
    // A byte written with the value it already holds is neither saved nor marks a changed page.
    if (now == uint8_t(value >> (8 * i))) continue;
    bool known = false;
    // The earliest old value of a byte is the one kept; a later write to it adds nothing.
    for (uint32_t k = 0; k < idle.old_byte_count && !known; k++) known = idle.old_bytes[k].address == byte_address;
    if (known) continue;
    if (idle.old_byte_count >= 256) {
      idle.spoiled = true;
      continue;
    }
    idle.old_bytes[idle.old_byte_count++] = {byte_address, now};
    mark(idle.changed_pages, byte_address);
  }
}

}  // namespace vesk
