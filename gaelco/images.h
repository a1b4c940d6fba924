// What the Gaelco boards make of their sets' sections: the Ref010131's ROM
// image (two 16-bit halves interleaved, a third ROM above them) and the
// Ref020419's 1 KB boot program, hidden in the FPGA's configuration bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

constexpr uint32_t gaelco_rom_bytes = 64u << 20;
// A configuration this long or shorter holds no boot program.
constexpr size_t fpga_too_short = 25446;

// 64 MB of 0xFF; word k of sdra at 4k, word k of sdrb at 4k + 2 (each at most
// 32 MB, an odd last byte dropped), sdrc at 0x2000000 (at most 32 MB).
std::vector<uint8_t> make_rom_image(std::span<const uint8_t> sdra, std::span<const uint8_t> sdrb,
                                    std::span<const uint8_t> sdrc);

// One 512-byte half of the boot program in the configuration's bit order.
std::array<uint8_t, 512> take_boot_bits(std::span<const uint8_t> fpga, int half);

// The 1,024-byte boot program, its words put together through the boot
// memory's data lines; empty when the configuration is too short.
std::vector<uint8_t> take_boot_program(std::span<const uint8_t> fpga);

}  // namespace vesk
