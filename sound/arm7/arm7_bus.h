// The ARM7's way out to its sound board: everything the core's RAM window does
// not serve (the AICA registers, and the open area above them that reads all ones).
#pragma once

#include <cstdint>

namespace vesk {

class Arm7Bus {
 public:
  virtual ~Arm7Bus() = default;
  virtual uint32_t read8(uint32_t address) = 0;
  virtual uint32_t read16(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  virtual void write8(uint32_t address, uint32_t value) = 0;
  virtual void write16(uint32_t address, uint32_t value) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;
  // 1 to 8 bytes, little-endian, without the side effects of a read.
  virtual uint64_t peek(uint32_t address, uint32_t length) = 0;
};

}  // namespace vesk
