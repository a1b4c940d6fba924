// Texture RAM: the SH-4's interleaved and linear views, and the texture
// transfers (IDMA) that copy one table entry per video line, mip level by
// mip level, from the command RAM or the slave's RAM.
#include <algorithm>
#include <cstring>

#include "common/services.h"
#include "hikaru/gpu/gpu.h"
#include "hikaru/gpu/texts.h"

namespace vesk {
namespace {

[[noreturn]] void size_failure(const char* text, uint64_t offset, uint32_t size) {
  fatal("%s (%u bytes at %08X)", text, size, static_cast<uint32_t>(offset));
}

// Every other bit of v, from bit 0, packed together.
uint32_t even_bits(uint32_t v) {
  // Each step halves the gaps between the kept bits. 0x15 (bits 0, 2 and 4) becomes 0x13, then
  // 0x07, and the last two steps leave it at 7.
  v &= 0x55555555;
  v = (v | v >> 1) & 0x33333333;
  v = (v | v >> 2) & 0x0F0F0F0F;
  v = (v | v >> 4) & 0x00FF00FF;
  v = (v | v >> 8) & 0x0000FFFF;
  return v;
}

// The SH-4's halfword h of a bank is texel (even bits of h, odd bits of h).
void store_interleaved(GpuMemory bank, uint32_t address, uint16_t texel) {
  uint32_t h = address / 2;
  // Odd bits of h give the row and even bits the column. For h = 6 the row is 1 and the column 2,
  // so at = 2 * (2048 + 2) = 4100.
  uint64_t at = 2 * (static_cast<uint64_t>(even_bits(h >> 1)) * 2048 + even_bits(h));
  // Below 1 << 21 the column has at most 11 bits and the row 10, which is one bank of 2048 by 1024
  // texels.
  if (h >= (1u << 21) || at + 2 > bank.size) size_failure("a write past the end of a memory", address, 2);
  std::memcpy(bank.data + at, &texel, 2);
}

}  // namespace

void HikaruGpu::sync_texram(uint32_t bank, uint32_t address, uint32_t size, uint64_t value) {
  // However small the write, the listener is told of the whole bank, and before the bytes change.
  if (texram_written) texram_written(bank, 0, 0, 2048, 1024);
  write_texram(bank, address, size, value, regs15[texram_mode] == linear);
}

void HikaruGpu::write_texram(uint32_t bank, uint32_t address, uint32_t size, uint64_t value, bool linear_mode) {
  GpuMemory m = texram[bank & 1];
  if (linear_mode) {
    // The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap
    // round and pass the test.
    if (static_cast<uint64_t>(address) + size > m.size) size_failure("a write past the end of a memory", address, size);
    for (uint32_t i = 0; i < size && i < 8; ++i) m.data[address + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  if (size != 4) size_failure("a write to the texture RAM that is not 32 bits wide", address, size);
  uint32_t v = static_cast<uint32_t>(value);
  // The low half goes to the lower address, each half with its bytes swapped: 0x11223344 stores
  // 0x4433 at address and 0x2211 at address + 2.
  store_interleaved(m, address, __builtin_bswap16(static_cast<uint16_t>(v)));
  store_interleaved(m, address + 2, __builtin_bswap16(static_cast<uint16_t>(v >> 16)));
}

void HikaruGpu::line_event(uint32_t line) {
  if (cp_held) return;
  if (idma_count) transfer_entry();
  // The line counter sits in bits 11 to 21. cp_held is tested again because a transfer may have
  // run since the first test.
  if (!cp_held && !display_held)
    regs1a[display_timing] = (regs1a[display_timing] & ~(0x7FFu << 11)) | (line & 0x7FF) << 11;
}

void HikaruGpu::transfer_entry() {
  uint32_t a = regs15[idma_table];
  if ((a >> 24) != 0x48 || (a & 0xFFFFFF) + 16ull > cmdram.size)
    cp_fatal("texture transfer table out of the command RAM", a);
  uint32_t e[4];
  std::memcpy(e, cmdram.data + (a & 0xFFFFFF), 16);
  uint32_t source = e[0], count = e[1], word = e[2], bank_word = e[3];
  // Neither the table address nor idma_count has moved yet, so the same entry is met again.
  if (count == 0) return;  // not ready: read again at the next line

  uint32_t slot_x = word & 0xFF, slot_y = (word >> 8) & 0xFF;
  uint32_t wexp = (word >> 16) & 7, hexp = (word >> 19) & 7, format = (word >> 26) & 7;
  HikaruTexhead head{0, word & 0x1C3F0000, (bank_word & 1) << 12 | slot_x << 16 | slot_y << 24, 0};
  const char* text = texhead_text(head);
  if (log_idma) std::fprintf(log_idma, "GPU IDMA %08X %08X %08X %08X : %s\n", e[0], e[1], e[2], e[3], text);
  if ((word & 0xE3C00000) || bank_word > 1)
    cp_log("GPU IDMA: unhandled bits in texture entry: %08X %08X %08X %08X", e[0], e[1], e[2], e[3]);
  if (format != 0 && format != 1 && format != 2 && format != 4) cp_log("GPU IDMA: unknown texhead format: %s", text);

  GpuMemory from{};
  // Lower slots would make the subtractions for x and y wrap. A skipped entry leaves from.data
  // null but is still consumed at the end.
  if (slot_x < 0x80 || slot_y < 0xC0) {
    cp_log("GPU IDMA: unknown texhead slot, skipping: %s", text);
  } else {
    if (slot_x > 0xC0 && slot_y > 0xE0) cp_log("GPU IDMA: mipmap texhead slot: %s", text);
    if (source >= 0x40000000 && source <= 0x41FFFFFF)
      from = slave_ram;
    else if ((source >> 24) == 0x48)
      from = cmdram;
    else
      cp_log("GPU IDMA: unknown texhead address, skipping: %s", text);
  }

  if (from.data) {
    uint32_t w = 16u << wexp, h = 16u << hexp;
    uint32_t x = (slot_x - 0x80) * 16, y = (slot_y - 0xC0) * 16;
    uint32_t b = bank_word & 1;
    // A full chain down to 1 by 1: 128 by 128 has exponents of 3, so limit is 7 and the loop stops
    // after 8 levels.
    uint32_t limit = std::max(wexp, hexp) + 4;
    uint64_t copied = 0;
    if (x + w > 2048 || y + h > 1024) {
      cp_log("GPU IDMA: out-of-bounds transfer: %s", text);
    } else {
      for (uint32_t levels = 0;;) {
        // The copy swaps the texels of each pair, so the reported span is widened to whole pairs:
        // x = 3, w = 1 is reported as x = 2, width 2.
        if (texram_written) texram_written(b, x & ~1u, y, ((x + w - 1) | 1) - (x & ~1u) + 1, h);
        // The mask wraps the source address into the memory and relies on its size being a power
        // of two.
        uint64_t o = (source + copied) & (from.size - 1);
        uint64_t bytes = uint64_t{w} * h * 2;
        if (o + bytes > from.size)
          cp_fatal("texture transfer past the end of its memory", static_cast<uint32_t>(source + copied));
        uint8_t* bank = texram[b].data;
        const uint8_t* src = from.data + o;
        for (uint32_t j = 0; j < h; ++j) {
          uint8_t* row = bank + 2 * (uint64_t{y + j} * 2048);
          for (uint32_t i = 0; i < w; ++i) std::memcpy(row + ((2 * (x + i)) ^ 2), src + 2 * (uint64_t{j} * w + i), 2);
        }
        copied += bytes;
        ++levels;
        // The next level goes to the other bank, halfway from here to the bottom right corner: x
        // goes 1024, 1536, 1792.
        b = 1 - b;
        x += (2048 - x) / 2;
        y += (1024 - y) / 2;
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
        if (copied >= count || levels > limit) break;
        if (x + w > 2048 || y + h > 1024) {
          cp_log("GPU IDMA: out-of-bounds transfer: %s", text);
          break;
        }
      }
    }
    if (copied != count)
      cp_log("GPU IDMA: requested vs. copied sizes mismatch: %u vs %u", count, static_cast<uint32_t>(copied));
  }

  regs15[idma_table] += 16;
  // After the last entry the start register is cleared and the status bit set before the
  // notification, so the listener finds the final state.
  if (--idma_count == 0) {
    regs15[idma_start] = 0;
    regs15[int_status] |= 1;
    recompute_status_bit7();
    notify_interrupt();
  }
}

}  // namespace vesk
