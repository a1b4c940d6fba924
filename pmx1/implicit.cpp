// The implicit registers and what their writes do: thread controls, the run
// register, interrupts, counters, the DAC's gamma table and the 3D registers.
#include <cstdio>

#include "pmx1/pmx1.h"

namespace vesk {

void Pmx1Core::update_interrupt() {
  if (!interrupt_hook) return;
  uint32_t status = state.implicit[0x14C], mask = state.implicit[0x14D];
  interrupt_hook(!(mask & 0x8000) && (status & ~mask & 0x7FFF) != 0);
}

void Pmx1Core::write_3d(unsigned value) {
  State& s = state;
  uint32_t index = s.implicit[0x104];
  if ((index & 3) && !index_told) {
    index_told = 1;
    std::fprintf(stderr, "pmx1: 3D register index %03X, not a multiple of 4\n", index & 0x7FF);
  }
  uint32_t& reg = s.registers_3d[(index >> 2) & 0x1FF];
  if (index & 0x8000) {
    if (!s.low_half_pending_3d) {
      s.low_half_3d = value & 0xFFFF;
      s.low_half_pending_3d = 1;
      return;
    }
    reg = (uint32_t(value) << 16) | s.low_half_3d;
  } else {
    reg = (reg & 0xFFFF0000) | (value & 0xFFFF);
  }
  s.low_half_pending_3d = 0;
  if (index & 0x4000) s.implicit[0x104] = ((index + 4) & 0x7FF) | (index & ~0x7FFu);
  if (register_3d_hook) register_3d_hook(index & 0x7FC, reg);
}

// The games load a straight ramp into the DAC's gamma table; anything else is
// reported, not emulated.
void Pmx1Core::write_dac(unsigned value) {
  unsigned expected = (state.implicit[0x0A9] & 0x200) ? dac_component / 12 : dac_component / 3;
  if ((value & 0xFF) != expected && !dac_told) {
    dac_told = 1;
    std::fprintf(stderr, "pmx1: the DAC's gamma table is not a straight ramp (entry %u = %02X), not emulated\n",
                 dac_component / 3, value & 0xFF);
  }
  dac_component = (dac_component + 1) % 768;
}

void Pmx1Core::write_implicit(unsigned reg, unsigned value) {
  State& s = state;
  reg &= 0x3FF;
  uint32_t old = s.implicit[reg];
  s.implicit[reg] = value;
  if (plain_marks[reg]) return;
  switch (reg) {
    case 0x000: case 0x001: case 0x002: case 0x003:  // thread controls
      leave = 1;
      recheck_threads = 1;
      break;
    case 0x010: case 0x011:  // thread 0's start address, read at a restart
      break;
    case 0x012:  // interrupt requests: rising edges of bits 0-3
      s.implicit[0x14C] |= (value & ~old & 0xF) << 8;
      update_interrupt();
      break;
    case 0x0A3: case 0x0A4: case 0x0A5:  // read by timed transfers
    case 0x0A9:                          // bit 9: the DAC ramp's scale
      break;
    case 0x0B4: case 0x0B7:  // DAC index
      s.implicit[0x0B4] = value;
      s.implicit[0x0B7] = value;
      dac_component = (value & 0xFF) * 3;
      break;
    case 0x0B5:
      write_dac(value);
      break;
    case 0x100: case 0x101: case 0x102: case 0x103: {
      unsigned n = reg - 0x100;
      s.counter[n] += value & 0x7FFF;
      s.counter_flag[n] |= (value >> 15) & 1;
      s.waiting[n] = 0;
      leave = 1;
      if (n != 0) recheck_threads = 1;
      break;
    }
    case 0x104:  // 3D index; a pending first half is forgotten
      s.low_half_pending_3d = 0;
      break;
    case 0x105:
      write_3d(value);
      break;
    case 0x120:
      break;
    case 0x121:
      s.pll = ((s.implicit[0x121] & 3) << 16) | s.implicit[0x120];
      break;
    case 0x14C:  // interrupt status: ones clear
      s.implicit[0x14C] = old & ~value;
      update_interrupt();
      break;
    case 0x14D:
      update_interrupt();
      break;
    case 0x169:  // run register
      leave = 1;
      recheck_threads = 1;
      if (!(old & 4) && (value & 4)) {
        s.waiting[0] = 0;
        s.stopped[0] = 0;
        s.countdown[0] = 0;
        s.pc[0] = ((s.implicit[0x011] << 16) | (s.implicit[0x010] & 0xFFFF)) + 4;
      }
      break;
    case 0x287:  // window bits of every video RAM access
      break;
    default:
      plain_marks[reg] = 1;
      break;
  }
}

}  // namespace vesk
