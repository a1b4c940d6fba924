// The DMA controller. A channel that software starts with an auto request moves
// its whole transfer at once, inside the register write that started it; page
// runs go as block copies, everything else unit by unit through the bus.
// Transfers take no emulated time. External requests (channel 0 on the Gaelco
// boards) are left to the board, which moves the units itself.
#include <algorithm>
#include <cstring>

#include "sh4/onchip.h"
#include "sh4/sh4_internal.h"

namespace vesk {

using namespace sh4;

namespace {

// Field extractors for a channel's CHCR. chcr_ts indexes dma_unit_size, and check_dma_channel
// rejects values above 4. In chcr_sm and chcr_dm, 0 holds the address still, 1 raises it, 2 lowers
// it and 3 is rejected.
uint32_t chcr_ts(uint32_t chcr) { return (chcr >> 4) & 7; }
uint32_t chcr_rs(uint32_t chcr) { return (chcr >> 8) & 0xF; }
uint32_t chcr_sm(uint32_t chcr) { return (chcr >> 12) & 3; }
uint32_t chcr_dm(uint32_t chcr) { return (chcr >> 14) & 3; }

bool onchip_address(uint32_t address) {
  const uint32_t top = address >> 24;
  return top == 0xFF || top == 0x1F;
}

// The write page of an address, putting back a write entry the page holds aside.
uint8_t* writable_page(Sh4Core& cpu, uint32_t address) {
  uint8_t* page = cpu.write_pages[address >> 12];
  // held_writes is indexed by the page number within 29 address bits, so mirrors share an entry:
  // 0x8C001234 gives page 0x0C001. Addresses from 0xE0000000 up have no such page and are left
  // out.
  if (!page && address < 0xE0000000u) {
    const uint32_t physical = (address >> 12) & 0x1FFFF;
    if (uint8_t* held = cpu.held_writes[physical]) {
      cpu.set_write_entry(physical, held);
      cpu.held_writes[physical] = nullptr;
      page = held;
    }
  }
  return page;
}

bool any_running(const Sh4Core& cpu) {
  return cpu.dmac_running[0] | cpu.dmac_running[1] | cpu.dmac_running[2] | cpu.dmac_running[3];
}

}  // namespace

namespace sh4 {

// Returns whether the write was answered; a misaligned register address is not. Masking to 24 bits
// makes the 0xFF and 0x1F views of a register decode alike.
bool write_dmac(Sh4Core& cpu, uint32_t address, uint32_t size, uint64_t value) {
  const uint32_t reg = address & 0xFFFFFF;
  if (size != 4) cpu.fail("on-chip register write with the wrong size", address);
  if ((reg & 3) != 0) return false;
  const uint32_t v = uint32_t(value);
  const uint32_t dmaor = cpu.read_onchip32(reg_dmaor);

  if (reg == reg_dmaor) {
    if (v & ~dmaor_allowed) cpu.fail("on-chip register write with bits that are not implemented", address);
    // A transfer that writes the controller would start channels inside itself.
    if (any_running(cpu)) cpu.fail("DMAC register written while the channel runs", address);
    // AE and NMIF survive only if they were already set and are written as 1, so software can
    // clear them but not raise them.
    cpu.write_onchip32(reg_dmaor, v & (dmaor | ~(dmaor_ae | dmaor_nmif)));
    cpu.update_dmac_interrupts();
    // DME gates all four channels, so each is judged again. All are marked before the first one
    // runs.
    for (int ch = 0; ch < 4; ++ch) cpu.check_dma_channel(ch, 1);
    cpu.run_pending_dma();
    return true;
  }

  // A channel's registers span 16 bytes: offset 0x2C from SAR0 is in channel 2.
  const int ch = int((reg - reg_sar0) >> 4);
  if (ch == 0 && (dmaor & dmaor_ddt)) return true;  // channel 0 belongs to the external device
  if (reg == reg_chcr(ch)) {
    // Channels 2 and 3 also reject bits 16 and 18.
    const uint32_t not_implemented = ch < 2 ? 0x00F00008u : 0x00F50008u;
    if (v & not_implemented) cpu.fail("on-chip register write with bits that are not implemented", address);
    if (any_running(cpu)) cpu.fail("DMAC register written while the channel runs", address);
    const uint32_t old = cpu.read_onchip32(address);
    cpu.write_onchip32(address, v & (old | ~chcr_te));  // TE can only be cleared
    cpu.update_dmac_interrupts();
    cpu.check_dma_channel(ch, 1);
    cpu.run_pending_dma();
    return true;
  }
  // Only this channel has to be idle here, so a running transfer may still load another channel's
  // addresses and count.
  if (cpu.dmac_running[ch]) cpu.fail("DMAC register written while the channel runs", address);
  cpu.write_onchip32(address, v);
  return true;
}

}  // namespace sh4

// Recomputes the request levels from the registers, so it must follow every change to TE, IE or
// AE. update_interrupts runs only when a level really changes.
void Sh4Core::update_dmac_interrupts() {
  for (int ch = 0; ch < 4; ++ch) {
    const uint32_t chcr = read_onchip32(reg_chcr(ch));
    const uint32_t want = (chcr & chcr_te) && (chcr & chcr_ie);
    if (interrupts[source_dmte0 + ch].requested != want) {
      interrupts[source_dmte0 + ch].requested = want;
      update_interrupts();
    }
  }
  const uint32_t want = (read_onchip32(reg_dmaor) & dmaor_ae) != 0;
  if (interrupts[source_dmae].requested != want) {
    interrupts[source_dmae].requested = want;
    update_interrupts();
  }
}

void Sh4Core::check_dma_channel(int channel, uint32_t request_class) {
  // Cleared first, so that every early return below leaves the channel idle.
  dmac_running[channel] = 0;
  const uint32_t dmaor = read_onchip32(reg_dmaor);
  const uint32_t chcr = read_onchip32(reg_chcr(channel));
  if (!(dmaor & dmaor_dme) || !(chcr & chcr_de)) return;
  const uint32_t rs = chcr_rs(chcr);
  // Checked only once DME and DE are both set, so a half-programmed channel is not rejected.
  if (chcr_sm(chcr) == 3 || chcr_dm(chcr) == 3 || chcr_ts(chcr) > 4 || rs == 1 || (rs & 7) == 7)
    fail("DMAC channel setting", chcr);
  const uint32_t unit = dma_unit_size[chcr_ts(chcr)];
  // Both addresses must be multiples of the unit: with 32-byte units, a SAR ending in 0x10 raises
  // AE, which then stops every later check until DMAOR is written to clear it.
  if (read_onchip32(reg_sar(channel)) % unit != 0 || read_onchip32(reg_dar(channel)) % unit != 0) {
    write_onchip32(reg_dmaor, dmaor | dmaor_ae);
    update_dmac_interrupts();
    return;
  }
  // A finished channel keeps TE set; without this test the next DMAOR write would run it again.
  if ((dmaor & (dmaor_nmif | dmaor_ae)) || (chcr & chcr_te)) return;
  // Class 1 matches RS 4 to 6, since 7 was rejected above.
  if ((rs >> 2) == request_class) dmac_running[channel] = 1;
}

void Sh4Core::run_pending_dma() {
  for (int ch = 0; ch < 4; ++ch) {
    if (dmac_running[ch]) run_dma(ch);
  }
}

bool Sh4Core::dma0_armed() {
  const uint32_t dmaor = read_onchip32(reg_dmaor);
  const uint32_t chcr = read_onchip32(reg_chcr(0));
  const uint32_t rs = chcr_rs(chcr), ts = chcr_ts(chcr);
  return (dmaor & dmaor_dme) && (chcr & chcr_de) && !(dmaor & (dmaor_nmif | dmaor_ae)) && !(chcr & chcr_te) &&
         (rs == 2 || rs == 3) && ts >= 1 && ts <= 3 && read_onchip32(reg_dmatcr(0)) != 0;
}

uint64_t Sh4Core::dma_read(uint32_t address, uint32_t size) {
  const uint8_t* page = read_pages[address >> 12];
  // A naturally aligned access cannot cross the page end, so one page pointer is enough.
  if (page && (address & (size - 1)) == 0) {
    uint64_t value = 0;
    std::memcpy(&value, page + (address & 0xFFF), size);
    return value;
  }
  outside_access = 1;
  uint64_t value = 0;
  if (!read_outside(address, size, &value)) {
    bus->report_unhandled(false, address, size, 0);
    return 0;
  }
  return value;
}

void Sh4Core::dma_write(uint32_t address, uint32_t size, uint64_t value) {
  uint8_t* page = writable_page(*this, address);
  if (page && (address & (size - 1)) == 0) {
    std::memcpy(page + (address & 0xFFF), &value, size);
    return;
  }
  outside_access = 1;
  const bool answered = onchip_address(address) ? write_onchip(address, size, value) : write_offchip(address, size, value);
  if (!answered) bus->report_unhandled(true, address, size, value);
}

void Sh4Core::run_dma(int channel) {
  bump_generation();
  // Also makes a loop analysis trial fail, so a loop that starts a transfer does not become a loop
  // record.
  leave_chain = 1;
  uint32_t sar = read_onchip32(reg_sar(channel));
  uint32_t dar = read_onchip32(reg_dar(channel));
  uint32_t count = read_onchip32(reg_dmatcr(channel));
  const uint32_t chcr = read_onchip32(reg_chcr(channel));
  const uint32_t unit = dma_unit_size[chcr_ts(chcr)];
  if (unit == 0) fail("DMAC transfer size", chcr);
  const uint32_t sm = chcr_sm(chcr), dm = chcr_dm(chcr);

  while (count != 0) {
    if (sm == 1 && dm == 1) {
      // Both sides rise: move the longest run of whole units both spans hold.
      const uint8_t* src = nullptr;
      uint8_t* dst = nullptr;
      uint32_t src_room = 0, dst_room = 0;
      bool dst_from_bus = false;
      // At least one side must come from the page tables; two bus spans are never paired and go
      // unit by unit.
      if (uint8_t* page = writable_page(*this, dar)) {
        dst = page + (dar & 0xFFF);
        dst_room = 0x1000 - (dar & 0xFFF);
        if (const uint8_t* rpage = read_pages[sar >> 12]) {
          src = rpage + (sar & 0xFFF);
          src_room = 0x1000 - (sar & 0xFFF);
        } else if (sar < 0xE0000000u && !onchip_address(sar)) {
          const Sh4Bus::Span span = bus->read_block(sar & 0x1FFFFFFF);
          src = span.data;
          src_room = span.data ? span.size : 0;
        }
      } else if (const uint8_t* rpage = read_pages[sar >> 12]) {
        src = rpage + (sar & 0xFFF);
        src_room = 0x1000 - (sar & 0xFFF);
        if (dar < 0xE0000000u && !onchip_address(dar)) {
          const Sh4Bus::Span span = bus->write_block(dar & 0x1FFFFFFF);
          dst = span.data;
          dst_room = span.data ? span.size : 0;
          dst_from_bus = true;
        }
      }
      // With 32-byte units, a count of 10, SAR at page offset 0xFE0 and DAR at 0x100, the source
      // has room for one unit. The next round looks up the new source page and moves the other 9.
      const uint32_t units = src && dst ? std::min(std::min(src_room, dst_room) / unit, count) : 0;
      if (units > 0) {
        const uint32_t bytes = units * unit;
        if (src < dst + bytes && dst < src + bytes) {
          // Overlapping ranges are copied forward, as the unit-by-unit transfer would.
          const uint32_t piece = unit == 32 ? 8 : unit;
          // With 4-byte units and dst 4 above src, the first word spreads over the whole range; a
          // single memmove would keep the old source data instead. 32-byte units use 8-byte pieces
          // to match the single-unit path.
          for (uint32_t at = 0; at < bytes; at += piece) std::memmove(dst + at, src + at, piece);
        } else {
          std::memcpy(dst, src, bytes);
        }
        outside_access = 1;
        // The copy bypassed write_offchip, so the bus is told here, before dar moves on.
        if (dst_from_bus) bus->note_write(dar & 0x1FFFFFFF, bytes);
        sar += bytes;
        dar += bytes;
        count -= units;
        continue;
      }
    }
    // One unit.
    if (sm == 2) sar -= unit;
    if (dm == 2) dar -= unit;
    if (unit == 32) {
      for (uint32_t at = 0; at < 32; at += 8) dma_write(dar + at, 8, dma_read(sar + at, 8));
    } else {
      dma_write(dar, unit, dma_read(sar, unit));
    }
    if (sm == 1) sar += unit;
    if (dm == 1) dar += unit;
    --count;
  }

  write_onchip32(reg_sar(channel), sar);
  write_onchip32(reg_dar(channel), dar);
  write_onchip32(reg_dmatcr(channel), 0);
  dmac_running[channel] = 0;
  // Stored directly, because write_dmac cannot set TE. It must precede the interrupt update, which
  // reads TE back from the register.
  write_onchip32(reg_chcr(channel), read_onchip32(reg_chcr(channel)) | chcr_te);
  update_dmac_interrupts();
}

}  // namespace vesk
