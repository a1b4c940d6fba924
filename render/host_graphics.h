// What the host offers the emulation for pictures: which graphics API it
// draws with, and the drawing it makes for a board. No graphics API is seen
// here.
#pragma once

#include <memory>
#include <string>

#include "render/drawing.h"

namespace vesk {

// The host's other graphics operations are left out: nothing calls them.
class HostGraphics {
 public:
  virtual ~HostGraphics() = default;
  virtual const std::string& name() const = 0;
  virtual bool uses_vulkan() const = 0;
  // "Vulkan" or "OpenGL".
  virtual const char* renderer_name() const = 0;
  // A new drawing, owned by the caller, with the host's graphics context ready.
  virtual std::unique_ptr<Drawing> make_drawing() = 0;
};

}  // namespace vesk
