// The Hikaru board's screen: owns the Renderer once one is made, tells it when
// the GPU begins a list, keeps the board from changing texture memory while
// the frontend draws a frame that uses it, and keeps the pictures in states.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/board.h"
#include "render/renderer.h"

namespace vesk::frontend {

class LibretroScreen final : public vesk::HikaruScreen {
 public:
  static constexpr uint32_t picture_bytes = 640 * 480 * 4;
  static constexpr uint32_t pictures = 5;

  LibretroScreen() = default;
  ~LibretroScreen() override = default;
  LibretroScreen(const LibretroScreen&) = delete;
  LibretroScreen& operator=(const LibretroScreen&) = delete;

  void list_begun() override;
  void texture_written(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  void wait_idle() override;
  void forget_texture_ram() override;
  bool save_state(StateStream& stream) override;
  bool load_state(StateStream& stream) override;

  // The frame loop's side of the busy protocol.
  void set_busy();
  void clear_busy();
  bool is_busy();

  std::unique_ptr<Renderer> renderer;

 private:
  std::mutex mutex;
  std::condition_variable idle;
  bool busy = false;
};

}  // namespace vesk::frontend
