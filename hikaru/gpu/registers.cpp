// The two register files as the SH-4s reach them, the master/slave box, the
// display timing, the 2D layers latched at VBLANK-OUT and the framebuffer blit.
#include <cstring>

#include "common/services.h"
#include "hikaru/gpu/gpu.h"

namespace vesk {
namespace {

// Register accesses from the SH-4s are decoded by address here: a handled access returns true, an
// unanswered one false, and a size or value that is not known ends in a fatal error. Most writes
// only store a word, but some act at once, starting the command processor, loading the IDMA count
// or running a blit. Interrupt state moves in one direction, from the source words to their
// summary in 1A000018, then to bit 7 of 15000088, then to the board's callback, so those steps
// must keep that order. Layer registers reach the renderer's copy only at VBLANK-OUT.
[[noreturn]] void size_failure(const char* text, uint32_t address, uint32_t size) {
  fatal("%s (%u bytes at %08X)", text, size, address);
}

[[noreturn]] void eurasia_fatal(const char* text, uint32_t address, uint32_t value) {
  fatal("eurasia: %s (%08X = %08X)", text, address, value);
}

bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

}  // namespace

// 1A000018 bits 0-3 from bit 0 of the four sources, with `forced` on.
void HikaruGpu::rebuild_sources(uint32_t forced) {
  // With 1A000008 and 1A000010 at 1 the gathered bits are 0101; forced = 2 makes them 0111. The
  // forced bit is not remembered: the next rebuild drops it unless its source word is set too.
  uint32_t bits = 0;
  for (uint32_t n = 0; n < 4; ++n) bits |= (regs1a[source_0 + n] & 1) << n;
  regs1a[sources] = (regs1a[sources] & ~0xFu) | bits | forced;
}

void HikaruGpu::recompute_status_bit7() {
  uint32_t& status = regs15[int_status];
  // Bit 7 is derived, never acknowledged by itself, so this must follow any change of the sources
  // or of the status word.
  status = (regs1a[sources] & 0xF) ? (status | 0x80) : (status & ~0x80u);
}

bool HikaruGpu::read(uint32_t address, uint32_t size, uint64_t& out) {
  // Addresses that answer without a stored value, such as 15002000, rely on this zero.
  out = 0;
  if (size == 2) {
    if (address == 0x15000010) {
      out = regs15[idma_load] & 0xFFFF;
      return true;
    }
    if (address == 0x00400000) {
      out = reg_400000;
      return true;
    }
    return false;
  }
  if (size != 4) size_failure("a read of the graphics chips of that size", address, size);
  if (address == 0x00400000) {
    out = reg_400000;
    return true;
  }
  if (address == 0x15000010 || address == 0x15000014 || address == 0x15000088) {
    out = regs15[(address >> 2) & 0x3F];
    return true;
  }
  // The readable registers of this block were picked out above; the rest stay unanswered even
  // though writes to many of them are stored.
  if (in(address, 0x15000000, 0x150000FF)) return false;
  if (address == 0x15002000 || in(address, 0x15002800, 0x1500284B)) return true;
  if (address == 0x18001000) {
    out = 0x17C711DB;
    return true;
  }
  if (address == 0x1A000018 || address == 0x1A00001C || address == 0x1A000020 || address == 0x1A000024 ||
      address == 0x1A000100) {
    out = regs1a[(address - 0x1A000000) >> 2];
    return true;
  }
  if (in(address, 0x1A000180, 0x1A0001BF)) {
    out = layer_regs[0][(address >> 2) & 0xF];
    return true;
  }
  if (in(address, 0x1A000200, 0x1A00023F)) {
    out = layer_regs[1][(address >> 2) & 0xF];
    return true;
  }
  if (address == 0x1A08006C) return true;
  return false;
}

bool HikaruGpu::write(uint32_t address, uint32_t size, uint64_t value64) {
  if (size == 2 && address == 0x00400000) {
    reg_400000 = static_cast<uint16_t>(value64);
    return true;
  }
  if (size != 4) size_failure("a write to the graphics chips of that size", address, size);
  uint32_t value = static_cast<uint32_t>(value64);
  if (address == 0x00400000) {
    reg_400000 = static_cast<uint16_t>(value);
    return true;
  }
  if (in(address, 0x15000000, 0x150000FF)) {
    uint32_t index = (address >> 2) & 0x3F;
    uint32_t offset = address & 0xFF;
    // Plain storage. Offsets with a side effect or a value check are left to the switch below, and
    // what neither takes is refused.
    if (offset <= 0x10 || in(offset, 0x18, 0x54) || in(offset, 0x70, 0x78) || offset == 0x80 || offset == 0x90 ||
        offset == 0x94 || offset == 0x98) {
      regs15[index] = value;
      return true;
    }
    switch (offset & ~3u) {
      case 0x14:
        // Bit 0 copies the loaded count, and the register then tells whether entries remain: load
        // 3, write 1, and it reads 1. Writing 0 does not cancel a transfer under way.
        if (value & 1) idma_count = regs15[idma_load];
        regs15[idma_start] = idma_count ? 1 : 0;
        return true;
      case 0x58:
        // Stored before start_cp() runs. Any value but 3 also zeroes 1A000024, which accepts
        // writes only while this register holds 3.
        regs15[cp_control] = value;
        if (value == 3)
          start_cp();
        else
          regs1a[reg_1a24] = 0;
        return true;
      case 0x84:
        regs15[int_mask] = value;
        recompute_status_bit7();
        notify_interrupt();
        return true;
      case 0x88:
        // Zeros clear and ones keep: status 81 written with 0 becomes 0, but bit 7 comes straight
        // back while a source is still on.
        regs15[int_status] &= value;
        recompute_status_bit7();
        notify_interrupt();
        return true;
      case 0x8C:
        if (value != interleaved && value != linear) cp_fatal("texture RAM mode not known", value);
        regs15[texram_mode] = value;
        return true;
      default: return false;
    }
  }
  if (address == 0x1502C100) {
    if (value != 9) cp_fatal("write to 1502C100 not known", value);
    return true;
  }
  if (address == 0x1502C104) {
    if (value != 6) cp_fatal("write to 1502C104 not known", value);
    return true;
  }
  if (address == 0x15040E00) {
    if (value != 0) cp_fatal("write to 15040E00 not known", value);
    return true;
  }
  if (in(address, 0x18001000, 0x1800101F)) {
    regs18[(address >> 2) & 7] = value;
    return true;
  }
  if (in(address, 0x1A000000, 0x1A000100)) {
    uint32_t offset = address - 0x1A000000;
    uint32_t index = offset >> 2;
    if (offset < 8 || in(offset, 0x80, 0xC7) || in(offset, 0xD0, 0xD3) || offset >= 0x100) {
      regs1a[index] = value;
      return true;
    }
    if (in(offset, 0x08, 0x17)) {
      if (value > 1) eurasia_fatal("interrupt acknowledge not known", address, value);
      // Writing 1 drops this source's bit, writing 0 changes nothing. The summaries are then
      // rebuilt from what remains, so another pending source keeps bit 7 set.
      regs1a[index] &= ~value;
      rebuild_sources(0);
      recompute_status_bit7();
      notify_interrupt();
      return true;
    }
    if (in(offset, 0x24, 0x27)) {
      regs1a[reg_1a24] = regs15[cp_control] == 3 ? value : 0;
      return true;
    }
    return false;
  }
  if (in(address, 0x1A000180, 0x1A0001BF)) {
    layer_regs[0][(address >> 2) & 0xF] = value;
    return true;
  }
  if (in(address, 0x1A000200, 0x1A00023F)) {
    layer_regs[1][(address >> 2) & 0xF] = value;
    return true;
  }
  if (address == 0x1A020000) {
    if (value != 0x53454741) eurasia_fatal("write not known", address, value);
    return true;
  }
  if (in(address, 0x1A040000, 0x1A04000F)) {
    blit_regs[(address >> 2) & 3] = value;
    // The fourth word is the trigger, so the source, destination and size words must be written
    // before it. The copy is complete when this write returns.
    if (((address >> 2) & 3) == 3 && (value & 1)) run_blit();
    return true;
  }
  if (address == 0x1A0A1600) {
    if (value != 1) eurasia_fatal("write not known", address, value);
    return true;
  }
  if (address == 0x1A0A1FFC) {
    if (value != 0x83709075 && value != 0x83709076) eurasia_fatal("write not known", address, value);
    return true;
  }
  return false;
}

// A rectangle of 16-bit texels copied inside the framebuffer RAM; rows are
// 2048 texels and the two texels of each 32-bit word are exchanged.
void HikaruGpu::run_blit() {
  uint32_t r0 = blit_regs[0], r1 = blit_regs[1], r2 = blit_regs[2];
  // x is the low 11 bits and y the rest: 1802 is x 2, y 3. The 64-bit types keep 4096 * y from
  // overflowing.
  uint64_t sx = r0 & 0x7FF, sy = r0 >> 11, dx = r1 & 0x7FF, dy = r1 >> 11;
  uint64_t w = r2 & 0xFFFF, h = r2 >> 16;
  if (log_blit)
    std::fprintf(log_blit, "GPU DMA: [%08X %08X %08X %08X] { %u %u } --> { %u %u }, %ux%u\n", blit_regs[0],
                 blit_regs[1], blit_regs[2], blit_regs[3], static_cast<unsigned>(sx), static_cast<unsigned>(sy),
                 static_cast<unsigned>(dx), static_cast<unsigned>(dy), static_cast<unsigned>(w),
                 static_cast<unsigned>(h));
  // An empty rectangle must skip this block, as h - 1 or w - 1 could wrap below zero. Bit 0 of
  // 1A000024 is still cleared at the end.
  if (w && h) {
    // The last byte touched of each rectangle lies in its last row.
    uint64_t src_end = 4096 * (sy + h - 1) + 2 * ((sx + w - 1) | 1) + 2;
    // The | 1 covers the exchanged partner: with dx 4 and w 3 the last texel, 6, is stored at
    // place 7, so the row is touched up to byte 16.
    uint64_t dst_end = 4096 * (dy + h - 1) + 2 * ((dx + w - 1) | 1) + 2;
    // Both ends are checked before the first texel moves, so a refused blit changes nothing.
    if (src_end > fb.size || dst_end > fb.size) eurasia_fatal("blit out of the framebuffer RAM", r0, r1);
    // Texels go one by one in rising order, so where the rectangles overlap, a later read can see
    // a texel already written.
    for (uint64_t r = 0; r < h; ++r)
      for (uint64_t i = 0; i < w; ++i)
        std::memmove(fb.data + 4096 * (dy + r) + 2 * ((dx + i) ^ 1), fb.data + 4096 * (sy + r) + 2 * ((sx + i) ^ 1),
                    2);
    // The announced range starts at the beginning of row dy, not at dx, and ends with the last
    // byte touched.
    if (pages_written)
      pages_written(dy * 4096, 2 * (((dy + h - 1) * 2048) + ((dx + w - 1) | 1) + 1) - dy * 4096);
  }
  regs1a[reg_1a24] &= ~1u;
}

void HikaruGpu::vblank_in() {
  if (cp_held || display_held) return;
  // An exclusive or, so the two bits alternate from one VBLANK-IN to the next.
  regs1a[display_timing] ^= 0x01800000;
}

void HikaruGpu::vblank_out() {
  if (cp_held || display_held) return;
  frame_latched = 1;
  // Setting the source word itself keeps the interrupt pending through later rebuilds, until
  // 1A00000C is acknowledged.
  regs1a[source_vblank] |= 1;
  rebuild_sources(1u << 1);
  for (uint32_t u = 0; u < 2; ++u) {
    const uint32_t* r = layer_regs[u];
    for (uint32_t k = 0; k < 2; ++k) {
      HikaruLayer& l = layers[2 * u + k];
      bool wide = (r[12] >> (1 + k)) & 1;
      uint32_t shift = wide ? 2 : 1;
      // Each corner has x in 9 bits, in units of 2 or, for 32-bit texels, 4, and y above: 2805
      // gives y 20 and x 10, or 20 when wide.
      uint32_t c0 = r[4 + 2 * k], c1 = r[5 + 2 * k];
      l.x0 = (c0 & 0x1FF) << shift;
      l.y0 = c0 >> 9;
      l.x1 = (c1 & 0x1FF) << shift;
      l.y1 = c1 >> 9;
      l.format = wide ? 8 : 0;
      l.ena = (r[13] >> k) & 1;
      // Shifted by one more than the neighbouring fields because bit 0 of this word is separate;
      // unit 1's is latched below.
      l.keyed = (r[15] >> (1 + k)) & 1;
      l.above = (r[14] >> k) & 1;
    }
  }
  unit1_bit0 = layer_regs[0][15] & 1;
  // Agrees with recompute_status_bit7(), since the VBLANK source was just turned on.
  regs15[int_status] |= 0x80;
  notify_interrupt();
}

bool read_box(const uint8_t* box, uint32_t address, uint32_t size, uint64_t& out) {
  uint32_t offset = address & 0x3F;
  out = 0;
  // Must precede the copy, which reads the box before the offset is known to be a port.
  if (offset + size > 64) size_failure("a read past the end of a memory", offset, size);
  uint64_t value = 0;
  std::memcpy(&value, box + offset, size);
  switch (offset) {
    case 0x00:
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14:
      if (size != 4) size_failure("a port of the master and slave box is 32 bits wide", address, size);
      out = value;
      return true;
    case 0x2E:
      if (size != 2) size_failure("the port 2E of the master and slave box is 16 bits wide", address, size);
      out = value;
      return true;
    default: return false;
  }
}

bool write_box(uint8_t* box, uint32_t address, uint32_t size, uint64_t value) {
  uint32_t offset = address & 0x3F;
  switch (offset) {
    case 0x00:
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14:
    // Offsets 20, 24 and 28 can be written but not read back through read_box().
    case 0x20:
    case 0x24:
    case 0x28:
      if (size != 4) size_failure("a port of the master and slave box is 32 bits wide", address, size);
      break;
    case 0x2E:
      if (size != 2) size_failure("the port 2E of the master and slave box is 16 bits wide", address, size);
      break;
    default:
      // Only offsets that are no port need this check; the highest port, 2E, ends at byte 48.
      if (offset + size > 64) size_failure("a write past the end of a memory", offset, size);
      return false;
  }
  std::memcpy(box + offset, &value, size);
  return true;
}

}  // namespace vesk
