// Little-endian accesses of 1 to 8 bytes into the board's memories. The host
// and the SH-4 share byte order, so a value is its bytes, lowest first.
#pragma once

#include <cstdint>
#include <cstring>

namespace vesk {

// "%s (%u bytes at %08X)": an access no correct game makes.
[[noreturn]] void access_fatal(const char* text, uint32_t offset, uint32_t length);

inline uint64_t load_sized(const uint8_t* p, uint32_t length) {
  switch (length) {
    case 1: return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    default: {
      uint64_t v = 0;
      std::memcpy(&v, p, length < 8 ? length : 8);
      return v;
    }
  }
}

inline void put_sized(uint8_t* p, uint32_t length, uint64_t value) {
  switch (length) {
    case 1: *p = uint8_t(value); break;
    case 2: {
      const uint16_t v = uint16_t(value);
      std::memcpy(p, &v, 2);
      break;
    }
    case 4: {
      const uint32_t v = uint32_t(value);
      std::memcpy(p, &v, 4);
      break;
    }
    default: std::memcpy(p, &value, length < 8 ? length : 8); break;
  }
}

// The end test is made in 32 bits, as the board's offsets are.
inline uint64_t read_sized(const uint8_t* memory, uint64_t size, uint64_t offset, uint32_t length) {
  if (uint64_t(uint32_t(uint32_t(offset) + length)) > size || offset >= size)
    access_fatal("a read past the end of a memory", uint32_t(offset), length);
  return load_sized(memory + offset, length);
}

inline void write_sized(uint8_t* memory, uint64_t size, uint64_t offset, uint32_t length, uint64_t value) {
  if (uint64_t(uint32_t(uint32_t(offset) + length)) > size || offset >= size)
    access_fatal("a write past the end of a memory", uint32_t(offset), length);
  put_sized(memory + offset, length, value);
}

}  // namespace vesk
