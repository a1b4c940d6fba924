// The on-chip register file behind P4 and area 7, the interrupt controller and
// port A. Registers without side effects live only in the board's image; the
// ones below have size rules, effects or computed values. The DMA controller
// and the timer unit are in dmac.cpp and timers.cpp.
#include <cstring>

#include "sh4/onchip.h"
#include "sh4/sh4_internal.h"

namespace vesk {

using namespace sh4;

namespace sh4 {

// Positions in the on-chip image, worked out at compile time so that update_priorities can read
// the registers without decoding addresses.
static constexpr uint16_t ipra = onchip_index(reg_ipra);
static constexpr uint16_t iprb = onchip_index(reg_iprb);
static constexpr uint16_t iprc = onchip_index(reg_iprc);

// Indexed by source number minus source_first_onchip, so the order must follow the source numbers.
// Sources that share a field share a priority: IPRC = 0x0700 gives all five DMA sources level 7.
const IprField ipr_fields[Sh4::interrupt_count - source_first_onchip] = {
    {iprc, 0},                                    // H-UDI
    {iprc, 12},                                   // GPIO
    {iprc, 8}, {iprc, 8}, {iprc, 8}, {iprc, 8},   // DMTE0-3
    {iprc, 8},                                    // DMAE
    {ipra, 12}, {ipra, 8}, {ipra, 4}, {ipra, 4},  // TUNI0, TUNI1, TUNI2, TICPI2
    {ipra, 0}, {ipra, 0}, {ipra, 0},              // RTC
    {iprb, 4}, {iprb, 4}, {iprb, 4}, {iprb, 4},   // SCI
    {iprc, 4}, {iprc, 4}, {iprc, 4}, {iprc, 4},   // SCIF
    {iprb, 12},                                   // WDT
    {iprb, 8}, {iprb, 8},                         // REF
};

}  // namespace sh4

// ---- Reads. ----

namespace {

// Bit n stands for an access of n bytes, so a size is tested with 1 << size. Only size_any lets
// 8-byte accesses through.
constexpr uint32_t size_1 = 1 << 1, size_2 = 1 << 2, size_4 = 1 << 4, size_any = 1 << 1 | 1 << 2 | 1 << 4 | 1 << 8;

bool in_serial(uint32_t reg) {
  return (reg >= reg_sci_first && reg <= reg_sci_last) || (reg >= reg_scif_first && reg <= reg_scif_last);
}

// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. For two bytes,
// 0x12345 becomes 0x2345.
uint64_t truncate(uint64_t value, uint32_t size) {
  return size >= 8 ? value : value & ((uint64_t(1) << (8 * size)) - 1);
}

}  // namespace

// Only the low 24 address bits count, so the P4 and area 7 views reach the same registers. Returns
// false when no register answers, which read_slow then reports; a wrong size fails outright.
bool Sh4Core::read_onchip(uint32_t address, uint32_t size, uint64_t* value) {
  const uint32_t reg = address & 0xFFFFFF;
  auto check = [&](uint32_t sizes) {
    if (!(sizes & (1u << size))) fail("on-chip register read with the wrong size", address);
  };
  auto image = [&](uint32_t sizes) {
    check(sizes);
    *value = read_onchip_bytes(size, address);
    return true;
  };
  // DMA registers read straight from the image; only their writes go through write_dmac.
  if (reg >= reg_sar0 && reg <= reg_dmaor) return image(size_4);
  if (in_serial(reg) && serial_in_image) return image(size_any);
  switch (reg) {
    case reg_ccr:
    case reg_intevt:
    case reg_pctra:
    // The constants of the three timer channels lie 12 bytes apart.
    case reg_tcor0:
    case reg_tcor0 + 12:
    case reg_tcor0 + 24:
      return image(size_4);
    case reg_pmcr1:
    case reg_pmcr2:
    case reg_ipra:
    case reg_iprb:
    case reg_iprc:
      return image(size_2);
    case reg_tocr:
    case reg_tstr:
      return image(size_1);
    // Each counter is split into 16 high and 32 low bits. The comparison gives 0 or 1 and so picks
    // the counter: 0x000500000007 reads as 5 here and 7 from the low register.
    case reg_pmctr1h:
    case reg_pmctr2h:
      *value = truncate((pmc[reg == reg_pmctr2h] >> 32) & 0xFFFF, size);
      return true;
    case reg_pmctr1l:
    case reg_pmctr2l:
      *value = truncate(pmc[reg == reg_pmctr2l] & 0xFFFFFFFF, size);
      return true;
    case reg_pdtra:
      check(size_2);
      *value = read_port_a(*this);
      return true;
    case reg_rfcr:
      // Refreshes are not counted: the count reads as last written, without the
      // write's key byte.
      check(size_2);
      *value = read_onchip_bytes(2, address) & 0x3FF;
      return true;
    case reg_wtcsr:
      // Only the low byte is the register; the high byte of a write is its key.
      check(size_2);
      *value = read_onchip_bytes(2, address) & 0xFF;
      return true;
    default:
      break;
  }
  // The timers are brought up to now before either register is read. The count comes from tcnt,
  // while TCR comes from the image, so reading the image first could return a stale value.
  for (int ch = 0; ch < 3; ++ch) {
    if (reg == reg_tcnt(ch)) {
      check(size_4);
      advance_timers(now);
      timer_read = 1;
      *value = tcnt[ch];
      return true;
    }
    if (reg == reg_tcr(ch)) {
      check(size_2 | size_4);
      advance_timers(now);
      *value = read_onchip_bytes(2, address);
      return true;
    }
  }
  return false;
}

// ---- Writes. ----

bool Sh4Core::write_onchip(uint32_t address, uint32_t size, uint64_t value) {
  const uint32_t reg = address & 0xFFFFFF;
  // Bits above the access size are dropped first, so that they cannot trip the test for
  // unimplemented bits.
  value = truncate(value, size);
  // The allowed mask names the bits that may be set; a single one outside it fails before anything
  // is stored.
  auto check = [&](uint32_t sizes, uint64_t allowed) {
    if (!(sizes & (1u << size))) fail("on-chip register write with the wrong size", address);
    if (value & ~allowed) fail("on-chip register write with bits that are not implemented", address);
  };
  auto image = [&](uint32_t sizes) {
    check(sizes, ~uint64_t(0));
    write_onchip_bytes(size, address, value);
    return true;
  };

  // Each of the two windows takes byte writes at any of its 65536 offsets and keeps the byte at
  // the offset written.
  if ((reg >= reg_sdmr2 && reg <= reg_sdmr2 + 0xFFFF) || (reg >= reg_sdmr3 && reg <= reg_sdmr3 + 0xFFFF)) {
    check(size_1, 0xFF);
    write_onchip_bytes(1, address, value);
    return true;
  }
  if (in_serial(reg) && serial_in_image) {
    // The status registers read as ready to send: their ready bits stay set.
    if (reg == reg_scssr) value |= 0x84;
    if (reg == reg_scfsr2) value |= 0x60;
    // The lambda captures value by reference, so the ready bits set above are part of what it
    // stores.
    return image(size_any);
  }
  if (reg >= reg_sar0 && reg <= reg_dmaor) return write_dmac(*this, address, size, value);

  switch (reg) {
    case reg_mmucr:
    case reg_ccr:
    case reg_qacr0:
    case reg_qacr1:
    case reg_bcr1:
    case reg_wcr1:
    case reg_wcr2:
    case reg_wcr3:
    case reg_mcr:
    case reg_pctra:
      return image(size_4);
    // These are stored as written, key byte included where there is one; the reads of RFCR and
    // WTCSR mask it off.
    case reg_bbra:
    case reg_bbrb:
    case reg_bcr2:
    case reg_pcr:
    case reg_rtcsr:
    case reg_rtcnt:
    case reg_rtcor:
    case reg_rfcr:
    case reg_wtcsr:
      return image(size_2);
    case reg_stbcr:
      return image(size_1);
    case reg_pmcr1:
    case reg_pmcr2: {
      check(size_2, 0xFFFF);
      const int n = reg == reg_pmcr2;
      // The clear bit acts once, at the write. It is left out of the stored value, so it reads
      // back as zero.
      if (value & pmcr_pmclr) pmc[n] = 0;
      // The counter is enabled only when both bits are set; either one alone leaves it stopped.
      pmc_enabled[n] = (value & (pmcr_pmen | pmcr_pmst)) == (pmcr_pmen | pmcr_pmst);
      write_onchip_bytes(2, address, value & ~uint64_t(pmcr_pmclr));
      return true;
    }
    case reg_pmctr1h:
    case reg_pmctr1l:
    case reg_pmctr2h:
    case reg_pmctr2l:
      return true;  // the counters cannot be written
    case reg_pdtra:
      check(size_2, 0xFFFF);
      write_port_a(*this, uint32_t(value));
      write_onchip_bytes(2, address, value);
      return true;
    case reg_frqcr:
      check(size_2, 0xFFFF);
      write_onchip_bytes(2, address, value);
      if (peripheral_ratio(uint32_t(value)) == 0)
        fail("FRQCR with clock ratios that are not implemented", uint32_t(value));
      return true;
    case reg_icr: {
      check(size_2, 0xFF80);
      const uint32_t old = read_onchip16(address);
      // NMIL mirrors the pin and belongs to set_nmi, so a write keeps its old state. The
      // interrupts are worked out again afterwards because IRLM and NMIB affect the outcome.
      write_onchip16(address, (old & icr_nmil) | (uint32_t(value) & icr_written));
      update_interrupts();
      return true;
    }
    case reg_ipra:
    case reg_iprc:
    case reg_iprb:
      // The low four bits of IPRB must be written as zero. A 4-byte write is accepted too, but
      // only its low 16 bits are stored.
      check(size_2 | size_4, reg == reg_iprb ? ~uint64_t(0xF) : ~uint64_t(0));
      write_onchip16(address, uint32_t(value) & 0xFFFF);
      leave_chain = 1;
      update_priorities();
      return true;
    default:
      break;
  }
  // Whatever the switch did not take in the timer range goes to write_tmu. Any other register
  // returns false, and the caller reports the write.
  if (reg >= reg_tocr && reg <= reg_tcr(2)) return write_tmu(*this, address, size, value);
  return false;
}

// ---- Port A. ----

namespace sh4 {

// An output pin (PCTRA bit 2n set) reads back its latch, an input pin its level.
uint32_t read_port_a(Sh4Core& cpu) {
  // Sampling the pins goes out to the board, so the chain is left and the generation bumped first.
  // With PCTRA = 1 only pin 0 is an output: a latch of 0 and pins of 0xFFFF read as 0xFFFE.
  cpu.bump_generation();
  cpu.leave_chain = 1;
  const uint32_t pins = cpu.bus->read_port();
  const uint32_t pctra = cpu.read_onchip32(reg_pctra);
  const uint32_t latch = cpu.read_onchip16(reg_pdtra);
  uint32_t result = 0;
  for (int n = 0; n < 16; ++n) {
    const uint32_t from = (pctra >> (2 * n)) & 1 ? latch : pins;
    result |= from & (1u << n);
  }
  return result;
}

// Pins that are not outputs are sent high.
void write_port_a(Sh4Core& cpu, uint32_t value) {
  // Starts from all pins high and lets only output pins take their bit from the value. With PCTRA
  // = 1, writing 0x1234 sends 0xFFFE, since bit 0 of the value is clear.
  const uint32_t pctra = cpu.read_onchip32(reg_pctra);
  uint32_t out = 0xFFFF;
  for (int n = 0; n < 16; ++n) {
    if ((pctra >> (2 * n)) & 1) out = (out & ~(1u << n)) | (value & (1u << n));
  }
  cpu.bump_generation();
  cpu.leave_chain = 1;
  cpu.bus->write_port(uint16_t(out));
}

}  // namespace sh4

// ---- The interrupt controller. ----

void Sh4Core::update_interrupts() {
  // The pending source is worked out from scratch on each call, so this must run after any change
  // to requests, priorities, ICR or the BL bit. The chain is left even if the outcome stays the
  // same.
  leave_chain = 1;
  interrupt_pending = 0;
  pending_source = -1;
  const uint32_t icr = read_onchip16(reg_icr);
  const bool blocked = (reg.sr & sr_bl) != 0;
  // A requested NMI goes ahead of all other sources, whatever their priority. SR.BL holds it back
  // unless ICR.NMIB is set.
  if (interrupts[source_nmi].requested) {
    if (!blocked || (icr & icr_nmib)) {
      interrupt_pending = 1;
      pending_source = source_nmi;
      wake_on_interrupt(*this);
      return;
    }
    // Reached only with BL set, so nothing else could become pending either; with IRLM clear, the
    // IRL pins still have to be checked below.
    if (icr & icr_irlm) return;
  }
  if (!(icr & icr_irlm)) {
    for (int s = source_irl0; s < source_irl0 + 4; ++s) {
      if (interrupts[s].requested) fail("IRL pin held while ICR.IRLM is clear, not implemented", s);
    }
  }
  if (blocked) return;
  // The comparison is strict, so priority 0 is never chosen and the lower source number wins a
  // tie: with sources 20 and 22 both at level 5, 20 is taken. The mask in SR is not looked at here
  // but in accept_interrupt and wake_on_interrupt.
  uint32_t best = 0;
  for (int s = 0; s < interrupt_count; ++s) {
    if (interrupts[s].requested && interrupts[s].priority > best) {
      best = interrupts[s].priority;
      pending_source = s;
    }
  }
  if (pending_source >= 0) {
    interrupt_pending = 1;
    wake_on_interrupt(*this);
  }
}

// The request follows the level: it stays up until a call with zero withdraws it.
void Sh4Core::set_interrupt(int source, uint32_t level) {
  interrupts[source].requested = level;
  update_interrupts();
}

// ICR.NMIL holds the last pin level, so a repeated level does nothing. Only the edge that NMIE
// selects raises the NMI: with NMIE clear, going from 1 to 0 does, and going from 0 to 1 merely
// updates NMIL.
void Sh4Core::set_nmi(uint32_t level) {
  const uint32_t icr = read_onchip16(reg_icr);
  const uint32_t nmil = (icr & icr_nmil) ? 1 : 0;
  level = level ? 1 : 0;
  if (level == nmil) return;
  write_onchip16(reg_icr, level ? icr | icr_nmil : icr & ~icr_nmil);
  const uint32_t nmie = (icr & icr_nmie) ? 1 : 0;
  if (level != nmie) return;
  interrupts[source_nmi].requested = 1;
  // The flag must be in DMAOR before the channels are checked, so that each of the four sees it.
  write_onchip32(reg_dmaor, read_onchip32(reg_dmaor) | dmaor_nmif);
  for (int ch = 0; ch < 4; ++ch) check_dma_channel(ch, 0);
  update_interrupts();
}

// Copies the levels from the IPR registers into the source table. It fails if a source that is
// being requested would lose priority, while raising it is accepted.
void Sh4Core::update_priorities() {
  for (int s = source_first_onchip; s < interrupt_count; ++s) {
    const IprField field = ipr_fields[s - source_first_onchip];
    uint16_t ipr;
    std::memcpy(&ipr, onchip + field.index, 2);
    const uint32_t priority = (ipr >> field.shift) & 0xF;
    if (interrupts[s].requested && priority < interrupts[s].priority)
      fail("priority of a raised interrupt lowered", s);
    interrupts[s].priority = priority;
  }
  update_interrupts();
}

void Sh4Core::update_tmu_interrupt(int channel) {
  const uint32_t tcr = read_onchip16(reg_tcr(channel));
  // Needs both the underflow flag and its enable bit, so clearing either one in TCR withdraws the
  // request at the next call.
  interrupts[source_tuni0 + channel].requested = (tcr & tcr_unf) && (tcr & tcr_unie);
  update_interrupts();
}

namespace sh4 {

// Nothing in the chip's own model ends SLEEP and no board does it either; the
// hardware leaves sleep mode for an interrupt it accepts, so a sleeping CPU
// runs again once such an interrupt is pending.
void wake_on_interrupt(Sh4Core& cpu) {
  // pending_source is -1 when nothing is pending, so interrupt_pending must be tested before it is
  // used as an index.
  if (cpu.reg.run_state != Sh4::asleep || !cpu.interrupt_pending) return;
  // The level must exceed the mask in SR bits 4-7, the same test accept_interrupt makes; a masked
  // interrupt leaves the CPU asleep.
  if (cpu.interrupts[cpu.pending_source].priority > ((cpu.reg.sr >> 4) & 0xF)) cpu.reg.run_state = Sh4::running;
}

}  // namespace sh4

// Returns true when the CPU has been turned to the handler, with PC, SR and the saved registers
// already changed. On false nothing has been touched.
bool Sh4Core::accept_interrupt() {
  if (!interrupt_pending) return false;
  // Kept in a local because update_interrupts overwrites pending_source further down, before
  // INTEVT is written.
  const int taken = pending_source;
  const Interrupt& source = interrupts[taken];
  if (source.priority <= ((reg.sr >> 4) & 0xF)) return false;
  if (reg.run_state == asleep) reg.run_state = running;
  outside_access = 1;
  const uint32_t old_sr = reg.sr;
  reg.spc = reg.pc;
  // T lives apart from SR in reg.t, so it has to be merged in for the saved copy to be complete.
  reg.ssr = reg.sr | reg.t;
  reg.sgr = reg.r[15];
  reg.sr = ((reg.sr | reg.t) & sr_mask) | sr_md | sr_rb | sr_bl;
  reg.pc = reg.vbr + source.vector_offset;
  // The banks are swapped only if the old SR did not already have both MD and RB set; otherwise
  // the handler's bank is in place and a swap would bring back the wrong one.
  if ((old_sr & (sr_md | sr_rb)) != (sr_md | sr_rb)) swap_register_banks(*this);
  // Setting BL changes what may be pending, so the choice is made anew if the bit was clear
  // before.
  if ((old_sr ^ reg.sr) & (sr_bl | 0xF0)) update_interrupts();
  write_onchip32(reg_intevt, interrupts[taken].intevt);
  // An NMI request is latched from an edge and ends when it is taken. Other sources stay requested
  // until whoever raised them withdraws them.
  if (taken == source_nmi) interrupts[source_nmi].requested = 0;
  update_interrupts();
  return true;
}

}  // namespace vesk
