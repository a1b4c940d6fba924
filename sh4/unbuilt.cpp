// Entry points of the modules that join the core later: the on-chip register
// file, the loop analysis's logs, translated code, and the system and
// floating-point instructions. Each ends the process, so that a program that
// reaches one stops loudly instead of running on a guess.
#include <cstdio>

#include "sh4/sh4_internal.h"

namespace vesk {

void Sh4::log_read(uint32_t address, uint32_t, const uint8_t*) { fail("loop analysis, not built yet", address); }

void Sh4::log_write(uint32_t address, uint32_t, const uint8_t*, const uint8_t*) {
  fail("loop analysis, not built yet", address);
}

void Sh4::log_slow_read(uint32_t address, uint32_t, uint64_t) { fail("loop analysis, not built yet", address); }

// Until the loop fast-forward joins, no loop has a record: nothing is applied
// and the head stays, so the run loop backs off as with the switch off.
bool Sh4::fast_forward(uint32_t&) { return false; }

namespace sh4 {

uint64_t host_code_address(Sh4& cpu, uint32_t host_offset) {
  cpu.fail("translated code, not built yet", host_offset);
}

void run_unbuilt_row(Sh4& cpu, const Sh4::Op* op, int row) {
  static char message[96];
  std::snprintf(message, sizeof message, "%s, not built yet", row_text[row]);
  cpu.fault(op->index, op->flags, message);
}

}  // namespace sh4
}  // namespace vesk
