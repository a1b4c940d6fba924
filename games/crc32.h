// The CRC-32 of ZIP, 7z, zlib and MAME's ROM lists (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// Running form: a whole buffer's CRC starts from 0, and the result of one call
// continues over the next piece. A size of 0 gives crc back unchanged.
uint32_t crc32(uint32_t crc, const void* data, size_t size);

}  // namespace vesk
