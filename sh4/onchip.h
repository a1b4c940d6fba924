// The SH7750's on-chip registers as the core models them: where they lie in
// the 64 KB image, the interrupt sources with their codes and IPR fields, and
// the constant tables of the DMA controller, timer unit and clock generator.
// Internal to the core (sh4/*.cpp and the SH-4 tests).
#pragma once

#include <cstdint>

#include "sh4/sh4_internal.h"

namespace vesk::sh4 {

// A register's place in the image: the module byte (address bits 23-16) picks a
// 256-byte row, the low byte the place in it; bits 15-8 are not decoded.
constexpr uint32_t onchip_index(uint32_t address) { return ((address >> 16) & 0xFF) * 256 + (address & 0xFF); }

// Register addresses without their top byte (P4 0xFF......, area 7 0x1F......).
enum : uint32_t {
  reg_mmucr = 0x000010,
  reg_ccr = 0x00001C,
  reg_expevt = 0x000024,
  reg_intevt = 0x000028,
  reg_qacr0 = 0x000038,
  reg_qacr1 = 0x00003C,
  reg_pmcr1 = 0x000084,
  reg_pmcr2 = 0x000088,
  reg_pmctr1h = 0x100004,
  reg_pmctr1l = 0x100008,
  reg_pmctr2h = 0x10000C,
  reg_pmctr2l = 0x100010,
  reg_bbra = 0x200008,
  reg_bbrb = 0x200014,
  reg_bcr1 = 0x800000,
  reg_bcr2 = 0x800004,
  reg_wcr1 = 0x800008,
  reg_wcr2 = 0x80000C,
  reg_wcr3 = 0x800010,
  reg_mcr = 0x800014,
  reg_pcr = 0x800018,
  reg_rtcsr = 0x80001C,
  reg_rtcnt = 0x800020,
  reg_rtcor = 0x800024,
  reg_rfcr = 0x800028,
  reg_pctra = 0x80002C,
  reg_pdtra = 0x800030,
  reg_sdmr2 = 0x900000,  // to 0x90FFFF: the address carries the mode
  reg_sdmr3 = 0x940000,  // to 0x94FFFF
  reg_sar0 = 0xA00000,   // SARn, DARn, DMATCRn, CHCRn at 0xA00000 + 16n + 0, 4, 8, 12
  reg_dmaor = 0xA00040,
  reg_frqcr = 0xC00000,
  reg_stbcr = 0xC00004,
  reg_wtcsr = 0xC0000C,
  reg_icr = 0xD00000,
  reg_ipra = 0xD00004,
  reg_iprb = 0xD00008,
  reg_iprc = 0xD0000C,
  reg_tocr = 0xD80000,
  reg_tstr = 0xD80004,
  reg_tcor0 = 0xD80008,  // TCORn, TCNTn, TCRn at 0xD80008 + 12n + 0, 4, 8
  reg_tcnt0 = 0xD8000C,
  reg_tcr0 = 0xD80010,
  reg_sci_first = 0xE00000,
  reg_sci_last = 0xE0001F,
  reg_scbrr = 0xE00004,
  reg_sctdr = 0xE0000C,
  reg_scssr = 0xE00010,
  reg_scif_first = 0xE80000,
  reg_scif_last = 0xE80027,
  reg_scbrr2 = 0xE80004,
  reg_scfsr2 = 0xE80010,
  reg_sdir = 0xF00000,
};

constexpr uint32_t reg_sar(int ch) { return reg_sar0 + 16u * ch; }
constexpr uint32_t reg_dar(int ch) { return reg_sar0 + 16u * ch + 4; }
constexpr uint32_t reg_dmatcr(int ch) { return reg_sar0 + 16u * ch + 8; }
constexpr uint32_t reg_chcr(int ch) { return reg_sar0 + 16u * ch + 12; }
constexpr uint32_t reg_tcor(int ch) { return reg_tcor0 + 12u * ch; }
constexpr uint32_t reg_tcnt(int ch) { return reg_tcnt0 + 12u * ch; }
constexpr uint32_t reg_tcr(int ch) { return reg_tcr0 + 12u * ch; }

// Register bits.
enum : uint32_t {
  sr_imask = 0xF0,

  icr_nmil = 1u << 15,
  icr_nmib = 1u << 9,
  icr_nmie = 1u << 8,
  icr_irlm = 1u << 7,
  icr_written = 0x4380,  // MAI, NMIB, NMIE, IRLM

  chcr_de = 1u << 0,
  chcr_te = 1u << 1,
  chcr_ie = 1u << 2,
  dmaor_dme = 1u << 0,
  dmaor_nmif = 1u << 1,
  dmaor_ae = 1u << 2,
  dmaor_ddt = 1u << 15,
  dmaor_allowed = 0x8307,

  tcr_unie = 1u << 5,
  tcr_unf = 1u << 8,

  pmcr_pmclr = 1u << 13,
  pmcr_pmst = 1u << 14,
  pmcr_pmen = 1u << 15,
};

// Interrupt sources, in Sh4Core::interrupts order.
enum : int {
  source_nmi = 0,
  source_irl_level15 = 1,  // encoded IRL level L is source 16 - L
  source_irl0 = 16,        // independent IRL pins 0-3: sources 16-19
  source_hudi = 20,
  source_gpio = 21,
  source_dmte0 = 22,  // DMTE0-3: 22-25
  source_dmae = 26,
  source_tuni0 = 27,  // TUNI0-2: 27-29
  source_ticpi2 = 30,
  source_first_onchip = 20,
};

// Where an on-chip source's priority comes from once an IPR register is
// written: IPRA, IPRB or IPRC (image index) and the field's low bit.
struct IprField {
  uint16_t index;
  uint8_t shift;
};
extern const IprField ipr_fields[Sh4::interrupt_count - source_first_onchip];

// DMA unit sizes by CHCR.TS; 0 for the invalid settings 5 to 7.
constexpr uint32_t dma_unit_size[8] = {8, 1, 2, 4, 32, 0, 0, 0};

// CPU cycles per peripheral clock for FRQCR's IFC and PFC; 0 where the
// peripheral divider is not a whole multiple of the CPU divider.
uint32_t peripheral_ratio(uint32_t frqcr);

// A down-counter that reloads from TCOR after 0: its value after `ticks` counts.
// In 64 bits, since TCOR + 1 is 2^32 at the reset value.
struct TimerCount {
  uint32_t count;
  bool underflow;
};
constexpr TimerCount count_down(uint32_t count, uint32_t tcor, uint64_t ticks) {
  if (ticks <= count) return {static_cast<uint32_t>(count - ticks), false};
  const uint64_t period = uint64_t(tcor) + 1;
  return {static_cast<uint32_t>(tcor - (ticks - count - 1) % period), true};
}

// ⌊time / period⌋ for a timer period of 2^k or 3 * 2^k cycles, which are the
// only ones the clock ratios give.
constexpr uint64_t divide_by_period(uint64_t time, uint32_t period) {
  const int shift = __builtin_ctz(period);
  const uint32_t odd = period >> shift;
  if (odd == 1) return time >> shift;
  if (odd == 3) return (time >> shift) / 3;
  return time / period;
}

// Module helpers the register file calls (onchip.cpp, dmac.cpp, timers.cpp).
uint32_t read_port_a(Sh4Core& cpu);
void write_port_a(Sh4Core& cpu, uint32_t value);
bool write_dmac(Sh4Core& cpu, uint32_t address, uint32_t size, uint64_t value);
bool write_tmu(Sh4Core& cpu, uint32_t address, uint32_t size, uint64_t value);
// A sleeping CPU runs again when the pending interrupt would be accepted.
void wake_on_interrupt(Sh4Core& cpu);

// R0-R7 change places with R0_BANK-R7_BANK.
void swap_register_banks(Sh4Core& cpu);
// The SR write of LDC, LDC.L and RTE: T split off, the banks exchanged when MD
// and RB together change, interrupts chosen again when BL or IMASK change.
void write_sr(Sh4Core& cpu, uint32_t value);
// The FPSCR write of LDS, LDS.L, FSCHG and FRCHG, without the SZ-and-PR test.
void write_fpscr(Sh4Core& cpu, uint32_t value);

}  // namespace vesk::sh4
