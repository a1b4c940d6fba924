// The slave SH-4's window onto the PMX1's registers at 0x14000000-0x14007FFF:
// a handful of implicit registers, the four thread counters, and the WAR
// port through which a command word writes or reads back any implicit
// register. Offsets that are not registers go unanswered.
#pragma once

#include <cstdint>

namespace vesk {

class Pmx1Core;

constexpr uint32_t pmx_window_base = 0x14000000;
constexpr uint32_t pmx_window_bytes = 0x8000;

bool pmx_window_read(Pmx1Core& pmx, uint32_t address, uint64_t* value);
bool pmx_window_write(Pmx1Core& pmx, uint32_t address, uint64_t value);

}  // namespace vesk
