/*
 * Stands between the board, which changes texture memory, and the frontend, which draws from it.
 * The frontend marks a drawing with set_busy and clear_busy; the board's texture calls wait for
 * that mark to clear before they drop cached textures. The mutex guards the busy flag alone, not
 * the Renderer. Saving and loading carry the pictures and four Renderer words in one fixed order,
 * and work without a Renderer too.
 */
#include "frontend/screen.h"

#include <cstdio>
#include <vector>

#include "common/state_stream.h"

namespace vesk::frontend {

void LibretroScreen::list_begun() {
  // No lock: take_frame reads the flag only after the board's frame is over.
  if (renderer) renderer->list_begun_request = 1;
}

void LibretroScreen::wait_idle() {
  std::unique_lock<std::mutex> hold(mutex);
  idle.wait(hold, [this] { return !busy; });
}

void LibretroScreen::texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  wait_idle();
  if (renderer) renderer->texture_cache().forget_rect(bank, x, y, width, height);
}

void LibretroScreen::forget_texture_ram() {
  wait_idle();
  if (renderer) {
    renderer->texture_cache().forget_bank(0);
    renderer->texture_cache().forget_bank(1);
  }
}

void LibretroScreen::set_busy() {
  std::lock_guard<std::mutex> hold(mutex);
  busy = true;
}

// The lock is released before the notify, so a woken waiter can take it straight away.
void LibretroScreen::clear_busy() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    busy = false;
  }
  idle.notify_all();
}

bool LibretroScreen::is_busy() {
  std::lock_guard<std::mutex> hold(mutex);
  return busy;
}

// Writes 5 pictures of 1,228,800 bytes, then four words; without a Renderer they are all zeros, so
// the layout stays the same.
bool LibretroScreen::save_state(StateStream& stream) {
  std::vector<uint8_t> buffer(size_t(picture_bytes) * pictures, 0);
  uint32_t words[4] = {};
  if (renderer) {
    renderer->finish();
    renderer->drawing().save_pictures(buffer.data());
    words[0] = renderer->lists_drawn;
    words[1] = renderer->shown_slot;
    words[2] = uint32_t(renderer->next_shown);
    words[3] = renderer->list_begun_request;
  }
  if (!stream.file) return false;
  bool ok = true;
  for (uint32_t i = 0; i < pictures && ok; ++i) ok = stream.write(buffer.data() + size_t(i) * picture_bytes, picture_bytes);
  for (uint32_t i = 0; i < 4 && ok; ++i) ok = stream.write(&words[i], 4);
  return ok && std::ferror(stream.file) == 0;
}

// Everything is read before the Renderer is touched, so a short stream leaves it as it was.
bool LibretroScreen::load_state(StateStream& stream) {
  std::vector<uint8_t> buffer(size_t(picture_bytes) * pictures);
  uint32_t words[4];
  for (uint32_t i = 0; i < pictures; ++i)
    if (!stream.read(buffer.data() + size_t(i) * picture_bytes, picture_bytes)) return false;
  for (uint32_t i = 0; i < 4; ++i)
    if (!stream.read(&words[i], 4)) return false;
  if (renderer) {
    renderer->drawing().load_pictures(buffer.data());
    renderer->pending = {};
    renderer->lists_drawn = words[0];
    renderer->shown_slot = words[1];
    renderer->next_shown = int32_t(words[2]);
    renderer->list_begun_request = words[3];
    // Textures cached before the load no longer match the loaded texture memory.
    renderer->texture_cache().forget_bank(0);
    renderer->texture_cache().forget_bank(1);
  }
  return true;
}

}  // namespace vesk::frontend
