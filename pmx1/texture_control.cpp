// A strip's texture control word and texture-and-shading word, decoded for
// the scene builder.
#include <algorithm>

#include "pmx1/pmx1.h"

namespace vesk {

void decode_texture_control(PmxTextureInfo& info, unsigned stride, uint32_t tsp, uint32_t control) {
  info.address = (control << 5) & 0x3FFFFE0;  // bits 0-20 count 32-byte units
  info.codebook = (control >> 30) & 1;
  info.data = info.codebook ? info.address + 2048 : info.address;  // the codebook precedes the indices
  info.width = 8u << ((tsp >> 3) & 7);
  info.height = 8u << (tsp & 7);
  info.smaller_side = std::min(info.width, info.height);
  info.stride = (control & (1u << 25)) ? stride : info.width;
  info.pixel_format = (control >> 27) & 7;
  info.scan_order = (control >> 26) & 1;
  info.mipmapped = (control >> 31) && !info.scan_order && info.width == info.height;
  info.levels = 0;
  if (info.mipmapped) {
    while ((1u << info.levels) < info.width) info.levels++;
  }
  unsigned d = (tsp >> 8) & 15;
  info.d_adjust = d ? d * 0.25f : 1.0f;
  info.codebook_bit21 = info.codebook && (control & (1u << 21));
  info.flip_u = (tsp >> 18) & 1;
  info.flip_v = (tsp >> 17) & 1;
  info.clamp_u = (tsp >> 16) & 1;
  info.clamp_v = (tsp >> 15) & 1;
  info.filtered = (tsp & 0x6000) != 0;
}

}  // namespace vesk
