// What the GPU tells the board: its interrupt line changed, the command
// processor started a list (the master stops its slice so the list's start is
// seen at once), texture RAM was written (the screen's texture cache forgets
// what it held there), and framebuffer pages were written (stamped, so the
// renderer copies only the layers that changed).
#include <algorithm>

#include "hikaru/hikaru.h"

namespace vesk {

void Hikaru::gpu_interrupt() {
  if (!interrupts_held) update_interrupts();
}

void Hikaru::cp_started() {
  if (running_cpu == 0 && master) master->request_stop();
  if (screen) screen->list_begun();
}

void Hikaru::texram_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (screen) screen->texture_written(bank, x, y, width, height);
}

void Hikaru::stamp_pages(uint64_t first, uint64_t length) {
  if (length == 0 || first >= uint64_t(fb_pages) * 4096) return;
  const uint64_t last = std::min<uint64_t>(fb_pages - 1, (first + length - 1) >> 12);
  for (uint64_t p = first >> 12; p <= last; p++) fb_page_stamps[p] = fb_stamp;
}

}  // namespace vesk
