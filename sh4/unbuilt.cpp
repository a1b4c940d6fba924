// Entry points of the modules that join the core later: the on-chip register
// file, and the system and floating-point instructions. Each ends the process,
// so that a program that reaches one stops loudly instead of running on a
// guess.
#include <cstdio>

#include "sh4/sh4_internal.h"

namespace vesk {

namespace sh4 {

void run_unbuilt_row(Sh4& cpu, const Sh4::Op* op, int row) {
  static char message[96];
  std::snprintf(message, sizeof message, "%s, not built yet", row_text[row]);
  cpu.fault(op->index, op->flags, message);
}

}  // namespace sh4
}  // namespace vesk
