// Memory access off the page tables: mirrors and held writes, the slow read
// and write paths, P4 (on-chip registers, store queues, cache and TLB arrays),
// the board's bus, and the wait cycles of the external bus areas.
// There is no MMU and no cache: U0/P0, P1, P2 and P3 all mean the physical
// address in the low 29 bits.
#include "sh4/onchip.h"
#include "sh4/sh4_internal.h"

namespace vesk {

namespace {

// Keeps address bits 12-28, so mirrors share one page number: 0x8C001000 and 0x0C001000 both give
// 0xC001.
inline uint32_t physical_page(uint32_t address) { return (address >> 12) & 0x1FFFF; }

// P4 0xFF000000-0xFFFFFFFF and its area-7 view 0x1F000000-0x1FFFFFFF.
inline bool is_onchip(uint32_t address) { return (address >> 24) == 0xFF || (address >> 24) == 0x1F; }
inline bool is_store_queue(uint32_t address) { return (address >> 26) == 0x38; }     // E0000000-E3FFFFFF
inline bool is_cache_array(uint32_t address) { return (address >> 27) == 0x1E; }     // F0000000-F7FFFFFF

}  // namespace

// host_pages keeps the first physical page seen for each host page. When the same host page turns
// up behind a different page, both lose their direct write entry.
void Sh4Core::note_host_page(const uint8_t* host_page, uint32_t page) {
  const auto [it, inserted] = host_pages.emplace(reinterpret_cast<uintptr_t>(host_page), page);
  if (inserted || it->second == page) return;
  // One host page behind two physical pages: every write through either must
  // reach the bus, so that the board sees both. Reads stay fast.
  for (const uint32_t index : {it->second, page}) {
    // The parked entry must go too, or the next store would have write_slow put the direct pointer
    // back and the write would miss the bus.
    held_writes[index] = nullptr;
    set_write_entry(index, nullptr);
  }
}

// Takes a physical page number; either pointer may be null. The entries are set before
// note_host_page runs, because that call may withdraw the write entry again when the host page is
// already mapped elsewhere.
void Sh4Core::map_page(uint32_t page, uint8_t* read, uint8_t* write) {
  set_read_entry(page, read);
  set_write_entry(page, write);
  // While quiet is zero, a bus access to the page bumps the generation and leaves the chain.
  quiet[page] = 0;
  code_watch[page] = 0;
  held_writes[page] = nullptr;
  // A page without a read pointer is identified by its write pointer, so one-way mappings take
  // part in the alias check as well.
  if (read || write) note_host_page(read ? read : write, page);
  drop_blocks();
}

// ---- The on-chip image, in place. ----

uint32_t Sh4Core::read_onchip32(uint32_t address) { return uint32_t(read_onchip_bytes(4, address)); }
uint32_t Sh4Core::read_onchip16(uint32_t address) { return uint32_t(read_onchip_bytes(2, address)); }
void Sh4Core::write_onchip32(uint32_t address, uint32_t value) { write_onchip_bytes(4, address, value); }
void Sh4Core::write_onchip16(uint32_t address, uint32_t value) { write_onchip_bytes(2, address, value); }

// A plain copy out of the image with no register side effects. The value starts at zero, so reads
// shorter than eight bytes come back zero-extended.
uint64_t Sh4Core::read_onchip_bytes(uint32_t count, uint32_t address) {
  const uint32_t index = sh4::onchip_index(address);
  // The end of the access is tested, not just its start, so a wide read that begins on the last
  // bytes of the image also fails.
  if (index + count > onchip_size) fail("on-chip register read past the image", address & 0x00FFFFFF);
  uint64_t value = 0;
  std::memcpy(&value, onchip + index, count);
  return value;
}

void Sh4Core::write_onchip_bytes(uint32_t count, uint32_t address, uint64_t value) {
  const uint32_t index = sh4::onchip_index(address);
  if (index + count > onchip_size) fail("on-chip register write past the image", address & 0x00FFFFFF);
  std::memcpy(onchip + index, &value, count);
}

// ---- Slow paths. ----

namespace {

// The time of the op's instruction: the block's cycles were charged on entry.
inline uint64_t op_time(const Sh4Core& cpu, uint32_t op_index) {
  // Subtracting op_count undoes the charge for the whole block, and op_index then adds one cycle
  // for each op before this one. With slice_base 1000, slice_length 500, cycles_left 380 and
  // op_count 20, the block began at 1100 and op 5 runs at 1105.
  const Sh4Core::Block* block = cpu.current_block();
  return cpu.slice_base +
         uint64_t(int64_t(cpu.slice_length) + op_index - cpu.reg.cycles_left - block->op_count);
}

// A store queue address turned into the external address its area register names.
inline uint32_t store_queue_target(Sh4Core& cpu, uint32_t address) {
  // Address bit 5 picks the queue and so the QACR. Bits 2-4 of that register become address bits
  // 26-28, and the low 26 bits are kept: with QACR0 at 0x0C, 0xE0001000 becomes 0x0C001000.
  const uint32_t qacr = cpu.read_onchip32((address & 0x20) ? sh4::reg_qacr1 : sh4::reg_qacr0);
  return (address & 0x03FFFFFF) | (((qacr >> 2) & 7) << 26);
}

// Expects a parked entry for the page. It must be copied to the write table before the slot is
// cleared, or the pointer is lost.
inline void restore_held_write(Sh4Core& cpu, uint32_t page) {
  cpu.set_write_entry(page, cpu.held_writes[page]);
  cpu.held_writes[page] = nullptr;
}

}  // namespace

// Returns true when the block may go on after this op, false when it must be left. The value is
// delivered in both cases.
bool Sh4Core::read_slow(uint32_t op_index, uint32_t op_flags, uint32_t address, uint32_t size, uint64_t* value) {
  if (!(op_flags & sh4::in_slot)) reg.pc = current_block()->start + 2 * op_index;
  outside_access = 1;
  // Set before the access, because the timer registers advance to now when they are read.
  now = op_time(*this, op_index);
  bool waited = false;
  // Wait cycles apply only below P4 and only where no read page is mapped.
  if (address <= 0xDFFFFFFF && !read_pages[address >> 12]) {
    reg.cycles_left -= int32_t(bus_wait_cycles(address, false));
    waited = true;
  }
  // A read nobody answers yields zero, is reported to the board and ends the chain.
  if (!read_outside(address, size, value)) {
    *value = 0;
    bump_generation();
    leave_chain = 1;
    bus->report_unhandled(false, address, size, 0);
  }
  if (loop_logging) log_slow_read(address, size, *value);
  if (leave_chain) return false;
  // The cycle budget needs a new look only if wait cycles were taken from it here.
  return !waited || reg.cycles_left >= 0;
}

// Reads through a store queue address call this again with the external target. The target lies
// below 0x20000000, so it cannot be a store queue address again and the recursion stops after one
// level.
bool Sh4Core::read_outside(uint32_t address, uint32_t size, uint64_t* value) {
  if (is_onchip(address)) return read_onchip(address, size, value);
  if (is_store_queue(address)) {
    const uint32_t target = store_queue_target(*this, address);
    if (read_outside(target, size, value)) return true;
    bump_generation();
    leave_chain = 1;
    bus->report_unhandled(false, target, size, 0);
    return false;
  }
  if (is_cache_array(address)) {
    *value = 0;
    return true;
  }
  // The generation is bumped and the chain left before the bus is asked, whether or not it
  // answers.
  if (!quiet[physical_page(address)]) {
    bump_generation();
    leave_chain = 1;
  }
  return bus->read(address & 0x1FFFFFFF, size, value);
}

// Returns true when the block may go on. A parked write entry is tried first, so that the one
// store that finds it restores the fast path for those that follow.
bool Sh4Core::write_slow(const Op* op, uint32_t address, uint32_t size, uint64_t value) {
  const uint32_t page = address >> 12;
  if (!write_pages[page] && address < 0xE0000000 && held_writes[physical_page(address)]) {
    // The board parked this page's write entry: put it back and store directly.
    restore_held_write(*this, physical_page(address));
    uint8_t* entry = write_pages[page];
    // A misaligned store still goes the long way round, although the page's entry is back by now.
    if (entry && (address & (size - 1)) == 0) {
      uint8_t* p = entry + (address & 0xFFF);
      // Logged before the copy, while the host bytes still hold their old contents.
      if (loop_logging) log_write(address, size, p, reinterpret_cast<const uint8_t*>(&value));
      std::memcpy(p, &value, size);
      // A store onto watched code lets the block go on only if note_code_write returns false.
      if (writes_code(address, size)) return !note_code_write(p, size);
      return true;
    }
  }
  if (!(op->flags & sh4::in_slot)) reg.pc = current_block()->start + 2 * op->index;
  outside_access = 1;
  now = op_time(*this, op->index);
  // Only direct stores are logged in full; one that gets this far marks the log as abandoned.
  if (loop_logging) log_abandon = 1;
  bool waited = false;
  if (address <= 0xDFFFFFFF && !write_pages[page]) {
    reg.cycles_left -= int32_t(bus_wait_cycles(address, true));
    waited = true;
  }
  const bool answered = is_onchip(address) ? write_onchip(address, size, value) : write_offchip(address, size, value);
  if (!answered) {
    bump_generation();
    leave_chain = 1;
    bus->report_unhandled(true, address, size, value);
  }
  if (leave_chain) return false;
  return !waited || reg.cycles_left >= 0;
}

// Store queue targets come through here because they may fall in the area 7 view of the on-chip
// registers.
bool Sh4Core::write_outside(uint32_t address, uint32_t size, uint64_t value) {
  if (is_onchip(address)) return write_onchip(address, size, value);
  return write_offchip(address, size, value);
}

bool Sh4Core::write_offchip(uint32_t address, uint32_t size, uint64_t value) {
  if (is_cache_array(address)) fail("write to the cache or TLB arrays", address);
  if (is_store_queue(address)) {
    // No queue is kept: each store goes to its target at once.
    const uint32_t target = store_queue_target(*this, address);
    const uint32_t page = target >> 12;
    // Like write_slow, a store through the queue brings back the parked entry of its target page.
    if (!write_pages[page] && held_writes[physical_page(target)]) restore_held_write(*this, physical_page(target));
    uint8_t* entry = write_pages[page];
    // A misaligned target, or one that writes_code reports, takes the outside path instead of the
    // direct copy.
    if (entry && (target & (size - 1)) == 0 && !writes_code(target, size)) {
      std::memcpy(entry + (target & 0xFFF), &value, size);
      return true;
    }
    if (write_outside(target, size, value)) return true;
    bump_generation();
    leave_chain = 1;
    bus->report_unhandled(true, target, size, value);
    return false;
  }
  if (!quiet[physical_page(address)]) {
    bump_generation();
    leave_chain = 1;
  }
  return bus->write(address & 0x1FFFFFFF, size, value);
}

// Returns the extra CPU cycles of one access, or 0 for an area that is not charged. With a WCR2
// field of 0, a CPU divider of 1 and a bus divider of 2, a read costs 2 * (2 + 1) = 6 cycles and a
// write 2 * (2 + 0) = 4.
uint32_t Sh4Core::bus_wait_cycles(uint32_t address, bool is_write) {
  const uint32_t area = (address >> 26) & 7;
  const uint32_t bcr1 = read_onchip32(sh4::reg_bcr1);
  const uint32_t wcr2 = read_onchip32(sh4::reg_wcr2);
  const uint32_t frqcr = read_onchip16(sh4::reg_frqcr);
  const bool memmpx = bcr1 & (1u << 17);
  bool charged = false;
  switch (area) {
    case 0: charged = bcr1 & (1u << 29); break;  // A0MPX
    case 1:
    case 4: charged = memmpx; break;
    case 2: {
      const uint32_t dramtp = (bcr1 >> 2) & 7;
      charged = dramtp != 3 && dramtp != 6 && memmpx;
      break;
    }
    case 5:
    case 6: charged = !(bcr1 & 1) && memmpx; break;  // A56PCM
    default: break;                                  // areas 3 and 7
  }
  if (!charged) return 0;
  // Indexed by area. The entry for area 3 is only a filler, and area 7 would be out of range, but
  // neither gets past the charged test.
  static constexpr uint32_t field_shift[7] = {3, 7, 10, 0, 17, 23, 29};
  const uint32_t field = (wcr2 >> field_shift[area]) & 7;
  static constexpr uint32_t divider[8] = {1, 2, 3, 4, 6, 8, 0, 0};
  const uint32_t cpu_divider = divider[(frqcr >> 6) & 7], bus_divider = divider[(frqcr >> 3) & 7];
  // A zero divider marks a setting without an entry. The bus divider must also be a whole multiple
  // of the CPU's, since the result is counted in whole CPU cycles: 2 and 3 fail, 2 and 4 pass.
  if (cpu_divider == 0 || bus_divider == 0 || bus_divider % cpu_divider != 0)
    fail("FRQCR with clock ratios that are not implemented", frqcr);
  static constexpr uint32_t read_wait[8] = {1, 1, 2, 3, 1, 1, 2, 3};
  static constexpr uint32_t write_wait[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  return bus_divider / cpu_divider * (2 + (is_write ? write_wait[field] : read_wait[field]));
}

namespace sh4 {

// Hands back the low 32 bits of the value together with read_slow's verdict on whether the block
// may go on.
SlowLoad load_slow(Sh4Core& cpu, const Sh4::Op* op, uint32_t address, uint32_t size) {
  uint64_t value = 0;
  const bool go = cpu.read_slow(op->index, op->flags, address, size, &value);
  return {uint32_t(value), go};
}

void log_load(Sh4Core& cpu, uint32_t address, uint32_t size, const uint8_t* host) { cpu.log_read(address, size, host); }

// Logs the store and returns the value unchanged, so the call can stand where the value is used.
// The host bytes must not have been overwritten yet if the log is to see the old ones.
uint32_t log_store(Sh4Core& cpu, uint32_t address, uint32_t size, const uint8_t* host, uint32_t value) {
  cpu.log_write(address, size, host, reinterpret_cast<const uint8_t*>(&value));
  return value;
}

}  // namespace sh4
// The entry waits in held_writes; write_slow puts it back at the next store.
void Sh4Core::park_write_page(uint32_t page) {
  uint8_t* entry = write_pages[page];
  // Parking a page twice must not replace the held pointer with null, which would lose the fast
  // path for good.
  if (!entry) return;
  held_writes[page] = entry;
  set_write_entry(page, nullptr);
}

}  // namespace vesk
