/*
 * Reads and writes both reduce the address to a window offset and try the directly mapped
 * registers first, then the offsets with behaviour of their own. Reading back through 0xC0 takes
 * two steps: a command write latches the register's value, then a read of 0xC4 or 0xC8 fetches it.
 */
#include "gaelco/pmx_window.h"

#include <cstdio>

#include "pmx1/pmx1.h"

namespace vesk {

namespace {

// The implicit register behind a window offset, or -1.
int window_register(uint32_t offset) {
  switch (offset) {
    case 0x00: return 0x000;
    case 0x04: return 0x001;
    case 0x08: return 0x002;
    case 0x0C: return 0x003;
    case 0x40: return 0x010;
    case 0x44: return 0x011;
    case 0x48: return 0x012;
    case 0x70: return 0x14C;  // interrupt status
    case 0x74: return 0x14D;  // interrupt mask
    case 0x80: return 0x120;
    case 0x84: return 0x121;
    case 0xA4: return 0x169;
    default: return -1;
  }
}

}  // namespace

bool pmx_window_read(Pmx1Core& pmx, uint32_t address, uint64_t* value) {
  // An address below the base wraps to a huge offset, so the one comparison rejects both sides.
  const uint32_t offset = address - pmx_window_base;
  if (offset >= pmx_window_bytes) return false;
  const int reg = window_register(offset);
  if (reg >= 0) {
    *value = pmx.state.implicit[reg];
    return true;
  }
  switch (offset) {
    case 0xC0: *value = 0; return true;
    case 0xC4: *value = pmx.state.window_readback[1]; return true;
    case 0xC8: *value = pmx.state.window_readback[0]; return true;
    default: return false;
  }
}

bool pmx_window_write(Pmx1Core& pmx, uint32_t address, uint64_t value) {
  const uint32_t offset = address - pmx_window_base;
  if (offset >= pmx_window_bytes) return false;
  const int reg = window_register(offset);
  if (reg >= 0) {
    pmx.write_implicit(unsigned(reg), unsigned(value & 0xFFFF));
    return true;
  }
  if (offset >= 0xB0 && offset <= 0xBF) {
    const unsigned t = (offset - 0xB0) / 4;
    // The write adds to the count and can set the flag but not clear it: 0x8003 adds 3 and sets
    // it.
    pmx.state.counter[t] += uint32_t(value & 0x7FFF);
    pmx.state.counter_flag[t] |= uint32_t(value >> 15) & 1;
    pmx.state.waiting[t] = 0;
    if (t >= 1) pmx.recheck_threads = 1;
    return true;
  }
  if (offset == 0xC0) {
    const uint32_t w = uint32_t(value);
    const unsigned index = (w >> 16) & 0x3FF;
    if ((w >> 30) == 1) {
      pmx.write_implicit(index, w & 0xFFFF);
    } else if ((w >> 30) == 0 && ((w >> 26) & 7) == 1) {
      // Bit 29 picks the slot: 0x25200000 latches register 0x120 under the upper half 0x2520 in
      // slot 1, read at 0xC4.
      pmx.state.window_readback[(w >> 29) & 1] = (w & 0xFFFF0000) | pmx.state.implicit[index];
    } else if (!pmx.window_told) {
      pmx.window_told = 1;
      std::fprintf(stderr, "pmx1: WAR %08X, neither a write nor a read\n", w);
    }
    return true;
  }
  // Writes to the readback slots are accepted but change nothing.
  return offset == 0xC4 || offset == 0xC8;
}

}  // namespace vesk
