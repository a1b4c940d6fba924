// The GPU's block of the board's saved state.
#include <cstring>

#include "hikaru/gpu/gpu.h"

namespace vesk {

static_assert(HikaruGpu::state_size == 3481956);

void HikaruGpu::save_block(uint8_t* out) const {
  std::memcpy(out, static_cast<const HikaruGpuCore*>(this), sizeof(HikaruGpuCore));
  out += sizeof(HikaruGpuCore);
  std::memcpy(out, static_cast<const HikaruGpuDisplay*>(this), sizeof(HikaruGpuDisplay));
  out += sizeof(HikaruGpuDisplay);
  uint32_t r = reg_400000;
  std::memcpy(out, &r, 4);
}

void HikaruGpu::load_block(const uint8_t* in) {
  std::memcpy(static_cast<HikaruGpuCore*>(this), in, sizeof(HikaruGpuCore));
  in += sizeof(HikaruGpuCore);
  std::memcpy(static_cast<HikaruGpuDisplay*>(this), in, sizeof(HikaruGpuDisplay));
  in += sizeof(HikaruGpuDisplay);
  uint32_t r;
  std::memcpy(&r, in, 4);
  reg_400000 = static_cast<uint16_t>(r);
  // The list the mesh belonged to is not part of the state.
  open = nullptr;
  mesh_open = 0;
  shared_same = 0;
}

}  // namespace vesk
