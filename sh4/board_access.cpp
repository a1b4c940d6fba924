// What the boards read of the CPU's translator and set in its page tables.
#include "sh4/translate.h"

namespace vesk {

uint32_t Sh4::host_code_bytes() const { return has_host_code ? translator->size : 0; }
uint64_t Sh4::host_far_calls() const { return has_host_code ? translator->far_calls : 0; }

// The entry waits in held_writes; write_slow puts it back at the next store.
void Sh4::park_write_page(uint32_t page) {
  uint8_t* entry = write_pages[page];
  if (!entry) return;
  held_writes[page] = entry;
  set_write_entry(page, nullptr);
}

}  // namespace vesk
