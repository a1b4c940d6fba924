// What lies behind the windows: the GPU's registers and the box, the board's
// controller address space (texture RAM, sound boards, network board, ROM
// board, the RAMs) with the controllers' copies and direct pointers, the sound
// boards' AICA, clock and wave RAM, and the MIE on the low byte lane of a
// 16-bit bus.
#include <cinttypes>
#include <cstring>

#include "hikaru/hikaru.h"
#include "hikaru/sized.h"

namespace vesk {

// ---- The GPU side. ----

bool Hikaru::read_gpu(uint32_t address, uint32_t size, uint64_t* value) { return gpu->read(address, size, *value); }
bool Hikaru::write_gpu(uint32_t address, uint32_t size, uint64_t value) { return gpu->write(address, size, value); }
bool Hikaru::read_box(uint32_t address, uint32_t size, uint64_t* value) {
  // The qualification is needed: inside the class the plain name would find this method and not
  // the free function.
  return vesk::read_box(box, address, size, *value);
}
bool Hikaru::write_box(uint32_t address, uint32_t size, uint64_t value) {
  return vesk::write_box(box, address, size, value);
}
void Hikaru::sync_texram(uint32_t bank, uint32_t address, uint32_t size, uint64_t value) {
  gpu->sync_texram(bank, address, size, value);
}

// ---- The controller address space (bit 31 of the page ignored). ----

namespace {

// The network board answers in the first 256 KB of page 0x0E.
constexpr uint32_t netboard_window = 0x40000;

// The top byte without bit 31, so 0x8C000000 and 0x0C000000 both lie on page 0x0C.
uint32_t page_of(uint32_t address) { return (address >> 24) & 0x7F; }
bool rom_page(uint32_t page) { return page >= 0x10 && page <= 0x3F; }

}  // namespace

// Serves one access of a controller by its page. The caller gets true with a value, or false with
// a value of 0 after a report. A page may be accepted for part of its range, in which case the
// rest falls through to the report at the end.
bool Hikaru::read(uint32_t address, uint32_t size, uint64_t* value) {
  *value = 0;
  // Must come before the page tests: without bit 31 this address is on page 0x0C and would go to
  // the first sound board.
  if (address == 0x8C000000 && size <= 4) {
    *value = 4;
    return true;
  }
  const uint32_t page = page_of(address), offset = address & 0xFFFFFF;
  const uint32_t plain = address & 0x7FFFFFFF;
  auto traced = [&] {
    if (trace) std::printf("%s : MEMCTL R%u %08X\n", cpu_tag(running_cpu).c_str(), size * 8, plain);
  };
  if ((page == 0x04 || page == 0x06) && offset < texram_size) {
    const std::vector<uint8_t>& bank = page == 0x04 ? texram0 : texram1;
    *value = read_sized(bank.data(), bank.size(), offset, size);
    return true;
  }
  // Accepted without a device behind it: the value stays 0, and the access shows up in the trace.
  if (page == 0x0A) {
    traced();
    return true;
  }
  if (page == 0x0C || page == 0x0D) return read_aica(page - 0x0C, address, size, value);
  if (page == 0x0E && netboard && offset < netboard_window) {
    *value = read_netboard(offset, size);
    return true;
  }
  // Reached when no network board is fitted, as its larger window covers this range. The first 64
  // KB then read as 0.
  if (page == 0x0E && offset < 0x10000) {
    traced();
    return true;
  }
  if (rom_page(page)) {
    *value = rom_board.read(plain, size);
    return true;
  }
  // Two pages of 16 MB form one RAM of 32 MB, so the mask keeps bit 24: 0x41000010 becomes offset
  // 0x1000010.
  if (page == 0x40 || page == 0x41) {
    *value = read_sized(ram_s.data(), ram_s.size(), address & 0x1FFFFFF, size);
    return true;
  }
  if (page == 0x70 || page == 0x71) {
    *value = read_sized(ram_m.data(), ram_m.size(), address & 0x1FFFFFF, size);
    return true;
  }
  report("MEMCTL R%u %08X", size * 8, plain);
  return false;
}

// Mirrors read, with differences: the command RAM on page 0x48 is taken here but not there, and a
// store into either CPU's RAM must also drop decoded code.
bool Hikaru::write(uint32_t address, uint32_t size, uint64_t value) {
  const uint32_t page = page_of(address), offset = address & 0xFFFFFF;
  const uint32_t plain = address & 0x7FFFFFFF;
  auto traced = [&] {
    if (trace)
      std::printf("%s : MEMCTL W%u %08X = %" PRIX64 "\n", cpu_tag(running_cpu).c_str(), size * 8, plain, value);
  };
  if ((page == 0x04 || page == 0x06) && offset < texram_size) {
    // Goes through the GPU and not straight into the vector, so the GPU learns of the change.
    sync_texram(page == 0x04 ? 0 : 1, offset, size, value);
    return true;
  }
  if (page == 0x0A) {
    traced();
    return true;
  }
  if (page == 0x0C || page == 0x0D) return write_aica(page - 0x0C, address, size, value);
  if (page == 0x0E && netboard && offset < netboard_window) {
    write_netboard(offset, size, value);
    return true;
  }
  if (page == 0x0E && offset < 0x10000) {
    traced();
    return true;
  }
  // A store the ROM board does not take falls through to the report.
  if (rom_page(page) && rom_board.write(plain, size, value)) return true;
  if (page == 0x40 || page == 0x41) {
    write_sized(ram_s.data(), ram_s.size(), address & 0x1FFFFFF, size, value);
    drop_code_pages(address, size);
    return true;
  }
  if (page == 0x48 && offset < cmdram_size) {
    write_sized(cmdram.data(), cmdram.size(), address & 0x3FFFFF, size, value);
    return true;
  }
  if (page == 0x70 || page == 0x71) {
    write_sized(ram_m.data(), ram_m.size(), address & 0x1FFFFFF, size, value);
    drop_code_pages(address, size);
    return true;
  }
  report("MEMCTL W%u %08X = %" PRIX64, size * 8, plain, value);
  return false;
}

// Readies the network board for a host access. With a runner it returns the runner's mutex locked;
// without one it runs the board up to net_target here and returns an empty lock. The caller must
// keep the result until its last access, or the runner could come in between.
std::unique_lock<std::mutex> Hikaru::hold_netboard() {
  if (net_runner) return std::unique_lock<std::mutex>(net_runner->mutex());
  netboard->run(net_target);
  return {};
}

// An 8-byte access is two of 4 bytes, the low half first.
uint64_t Hikaru::read_netboard(uint32_t offset, uint32_t size) {
  std::unique_lock<std::mutex> lock = hold_netboard();
  if (size == 8)
    return netboard->host_read(offset, 4) | uint64_t(netboard->host_read(offset + 4, 4)) << 32;
  return netboard->host_read(offset, size);
}

void Hikaru::write_netboard(uint32_t offset, uint32_t size, uint64_t value) {
  std::unique_lock<std::mutex> lock = hold_netboard();
  if (size == 8) {
    netboard->host_write(offset, 4, uint32_t(value));
    netboard->host_write(offset + 4, 4, uint32_t(value >> 32));
    return;
  }
  netboard->host_write(offset, size, uint32_t(value));
}

// Moves up to the given number of 4-byte words between memories that can be reached directly and
// returns how many it moved. The count is cut at the end of the source and of the destination; 0
// means that one of them is no such memory or has no whole word left.
uint32_t Hikaru::copy(uint32_t source, uint32_t destination, uint32_t words) {
  const uint32_t sp = page_of(source), so = source & 0xFFFFFF;
  const uint8_t* from = nullptr;
  uint64_t available = 0;
  if ((sp == 0x04 || sp == 0x06) && so < texram_size) {
    from = (sp == 0x04 ? texram0 : texram1).data() + so;
    available = texram_size - so;
  } else if (rom_page(sp)) {
    const MemCtl::Pointer p = rom_board.pointer(source & 0x7FFFFFFF);
    from = p.data;
    available = p.bytes;
  } else if (sp == 0x40 || sp == 0x41 || sp == 0x70 || sp == 0x71) {
    const uint32_t o = source & 0x1FFFFFF;
    // Pages 0x70 and 0x71 have both bits of 0x30 set and choose ram_m; 0x40 and 0x41 have neither
    // and choose ram_s.
    from = ((sp & 0x30) == 0x30 ? ram_m : ram_s).data() + o;
    available = ram_size - o;
  }
  // Rounded down to whole words: 10 bytes before the end of the source allow 2 words, however many
  // are asked for.
  uint64_t n = std::min<uint64_t>(words, available / 4);
  if (!from || n == 0) return 0;

  const uint32_t dp = page_of(destination), dof = destination & 0xFFFFFF;
  if ((dp == 0x04 || dp == 0x06) && dof < texram_size) {
    // Bit 25 is bit 1 of the page, so page 0x04 gives bank 0 and page 0x06 bank 1.
    const uint32_t bank = (destination >> 25) & 1;
    n = std::min<uint64_t>(n, (texram_size - dof) / 4);
    if (n == 0) return 0;
    // Announced once for the whole 2048 by 1024 area before the first word, whatever the length of
    // the copy.
    texram_written(bank, 0, 0, 2048, 1024);
    const bool linear = gpu->regs15[HikaruGpu::texram_mode] == HikaruGpu::linear;
    // Word by word through the GPU, which needs the linear flag for each store; a plain memmove
    // would leave the GPU out.
    for (uint64_t i = 0; i < n; i++)
      gpu->write_texram(bank, uint32_t(dof + 4 * i), 4, load_sized(from + 4 * i, 4), linear);
    return uint32_t(n);
  }
  uint8_t* to = nullptr;
  uint64_t room = 0;
  if (dp == 0x40 || dp == 0x41 || dp == 0x70 || dp == 0x71) {
    const uint32_t o = destination & 0x1FFFFFF;
    to = ((dp & 0x30) == 0x30 ? ram_m : ram_s).data() + o;
    room = ram_size - o;
  } else if (dp == 0x48 && dof < cmdram_size) {
    to = cmdram.data() + (destination & 0x3FFFFF);
    room = cmdram_size - (destination & 0x3FFFFF);
  }
  if (!to) return 0;
  n = std::min<uint64_t>(n, room / 4);
  if (n == 0) return 0;
  // Source and destination may overlap within one RAM, which memcpy does not allow.
  std::memmove(to, from, 4 * n);
  // Has no effect for the command RAM, since page 0x48 belongs to neither CPU.
  drop_code_pages(destination, 4 * n);
  return uint32_t(n);
}

// Gives a direct pointer and the number of bytes that may be read from it, or an empty result when
// the access has to go through read. With the trace on the result is empty, as reads through a
// pointer would not be printed.
MemCtl::Pointer Hikaru::read_pointer(uint32_t address) {
  if (trace) return {};
  const uint32_t page = page_of(address), offset = address & 0xFFFFFF;
  if ((page == 0x0C || page == 0x0D) && offset >= 0x800000) {
    uint32_t length = 0;
    // The board must reach the present first, or the reader would see old wave RAM.
    catch_up_sound(page - 0x0C);
    uint8_t* p = sound_boards[page - 0x0C]->wave_pointer(offset - 0x800000, 0x1000, false, length);
    return {p, length};
  }
  if ((page == 0x04 || page == 0x06) && offset < texram_size)
    return {(page == 0x04 ? texram0 : texram1).data() + offset, texram_size - offset};
  if (rom_page(page)) return rom_board.pointer(address & 0x7FFFFFFF);
  if (page == 0x40 || page == 0x41 || page == 0x70 || page == 0x71) {
    const uint32_t o = address & 0x1FFFFFF;
    return {((page & 0x30) == 0x30 ? ram_m : ram_s).data() + o, ram_size - o};
  }
  return {};
}

// Offers less than read_pointer: texture RAM and ROM pages are left out, because their stores have
// to reach the GPU or the ROM board through write or copy. Nothing here calls drop_code_pages, so
// a store through a pointer into CPU RAM does not pass that check by itself.
MemCtl::Pointer Hikaru::write_pointer(uint32_t address) {
  if (trace) return {};
  const uint32_t page = page_of(address), offset = address & 0xFFFFFF;
  if (page == 0x40 || page == 0x41 || page == 0x70 || page == 0x71) {
    const uint32_t o = address & 0x1FFFFFF;
    return {((page & 0x30) == 0x30 ? ram_m : ram_s).data() + o, ram_size - o};
  }
  if (page == 0x48 && offset < cmdram_size) return {cmdram.data() + offset, cmdram_size - offset};
  if ((page == 0x0C || page == 0x0D) && offset >= 0x800000) {
    uint32_t length = 0;
    catch_up_sound(page - 0x0C);
    uint8_t* p = sound_boards[page - 0x0C]->wave_pointer(offset - 0x800000, 0x1000, true, length);
    return {p, length};
  }
  return {};
}

// A controller wrote a CPU's RAM: code decoded from those pages is checked
// again before it runs (one bump makes every stamped page old).
void Hikaru::drop_code_pages(uint32_t address, uint64_t size) {
  const uint32_t page = page_of(address);
  Sh4* c = (page == 0x40 || page == 0x41) ? slave.get() : (page == 0x70 || page == 0x71) ? master.get() : nullptr;
  if (!c || size == 0) return;
  // The CPU sees its RAM at 0x0C000000, so a store to 0x70001000 is looked up as 0x0C001000.
  const uint32_t first = (address & 0x1FFFFFF) | 0x0C000000;
  const uint64_t last = uint64_t(first) + size - 1;
  // Steps over each 4 KB page touched, the first rounded down. Two bytes at 0x0C000FFF end at
  // 0x0C001000 and so check two pages.
  for (uint64_t a = first & ~0xFFFull; a <= last; a += 0x1000) {
    const uint32_t p = uint32_t(a >> 12) & 0x1FFFF;
    // A store to pages without current code costs no bump, so the other decoded code stays valid.
    if (c->holds_current_code(p)) {
      c->bump_generation();
      return;
    }
  }
}

// ---- The sound boards' page: registers, clock, wave RAM. ----

bool Hikaru::read_aica(uint32_t index, uint32_t address, uint32_t size, uint64_t* value) {
  SoundBoard& sb = *sound_boards[index & 1];
  const uint32_t offset = address & 0xFFFFFF;
  // Done before the access so that the registers, clock and wave RAM are those of the present
  // moment; write_aica does it for the same reason, so that a store lands at its own time.
  catch_up_sound(index);
  if (trace) std::printf("%s : AICA/%c R%u @%08X\n", state_line().c_str(), index ? 'S' : 'M', size * 8, offset);
  *value = 0;
  if (offset >= 0x800000) {
    // A read of size 0 succeeds with the value 0 and does not touch the board.
    if (size != 0) *value = sb.read_wave(offset - 0x800000, size);
    return true;
  }
  // Registers get an offset from the start of their window and at most 4 bytes of an access; the
  // clock below gets the offset within the page.
  if (offset >= 0x700000 && offset <= 0x707FFF) {
    *value = sb.aica.read_register(offset - 0x700000, std::min(size, 4u), true);
    return true;
  }
  if (offset >= 0x710000 && offset <= 0x71000F) {
    *value = sb.aica.read_clock(offset);
    return true;
  }
  report_with_state("AICA unhandled R%u %08X", size * 8, address);
  return false;
}

bool Hikaru::write_aica(uint32_t index, uint32_t address, uint32_t size, uint64_t value) {
  SoundBoard& sb = *sound_boards[index & 1];
  const uint32_t offset = address & 0xFFFFFF;
  catch_up_sound(index);
  if (trace)
    std::printf("%s : AICA/%c W%u @%08X = %" PRIX64 "\n", state_line().c_str(), index ? 'S' : 'M', size * 8, offset,
                value);
  if (offset >= 0x800000) {
    sb.write_wave(offset - 0x800000, size, value);
    return true;
  }
  if (offset >= 0x700000 && offset <= 0x707FFF) {
    // The ARM is settled before a register changes, so that no idle-loop recording or skip runs on
    // across the store.
    sb.settle_arm();
    sb.aica.write_register(offset - 0x700000, std::min(size, 4u), uint32_t(value));
    return true;
  }
  if (offset >= 0x710000 && offset <= 0x71000F) {
    // The main board's clock goes to its file at the frame's end: a guest
    // setting it in a loop must not make a file a write.
    if (sb.aica.write_clock(offset, uint32_t(value)) && index == 0) clock_to_keep = true;
    return true;
  }
  report_with_state("AICA unhandled W%u %08X = %" PRIX64, size * 8, address, value);
  return false;
}

// ---- The MIE: its Z80's ports and memory, a byte per halfword. ----

namespace {

// The bounds are inclusive; the index given to read_mie and write_mie picks the pair.
struct MieWindows {
  uint32_t memory_first, memory_last, port_first, port_last;
};
// The first memory window spans 0x40000 bytes, ports and Z80 memory. The second has 0x100 bytes,
// so through it ports 0 to 0x7F can be reached and the memory cannot.
constexpr MieWindows mie_windows[2] = {{0x00800000, 0x0083FFFF, 0x01000000, 0x010001FF},
                                       {0x1A800000, 0x1A8000FF, 0x1B000100, 0x1B0001FF}};

void trace_mie_access(FILE* file, char kind, uint32_t address, uint8_t value) {
  if (file) std::fprintf(file, "host 0000 %c %04x 1 %02x\n", kind, address, value);
}

}  // namespace

// The lower 0x20000 bytes of the memory window are the Z80's ports and the upper ones its memory,
// one byte at each even address. The halfword number is cut to 8 bits for a port and 16 for
// memory, so offset 0x20010 gives 0x10008 and then memory address 0x0008.
bool Hikaru::read_mie(uint32_t index, uint32_t address, uint32_t size, uint64_t* value) {
  const MieWindows& w = mie_windows[index & 1];
  Mie& chip = mie->mie;
  FILE* file = mie->trace_file;
  *value = 0;
  if (address >= w.memory_first && address <= w.memory_last) {
    const uint32_t i = address - w.memory_first;
    if (size == 0) return true;
    auto lane = [&](uint32_t at, bool wide) -> uint32_t {
      if (at < 0x20000) {
        // An odd address reads as ones without calling in, so it has no effect on the port.
        if (at & 1) return wide ? 0xFFFF : 0xFF;
        const uint8_t port = uint8_t(at >> 1);
        const uint8_t b = chip.in(port);
        trace_mie_access(file, 'i', port, b);
        // A halfword read of a port has ones in its upper byte; one of memory, below, has zeros.
        return wide ? 0xFF00u | b : b;
      }
      if (at & 1) return 0;
      const uint16_t a = uint16_t(at >> 1);
      const uint8_t b = chip.read(a);
      trace_mie_access(file, 'r', a, b);
      return b;
    };
    // A 4-byte read needs its second halfword inside the window as well: at offset 0x3FFFE that
    // would be 0x40000, so it is reported and the chip is not touched.
    if ((size == 2 || size == 4 || size == 1) && i <= 0x3FFFF && (size != 4 || i + 2 <= 0x3FFFF)) {
      if (size == 1)
        *value = lane(i, false);
      else if (size == 2)
        *value = lane(i, true);
      else
        *value = lane(i, true) | uint64_t(lane(i + 2, true)) << 16;
      return true;
    }
    report_with_state("MIE unhandled R%u %08X", size * 8, address);
    return false;
  }
  if (address >= w.port_first && address <= w.port_last) {
    // The line counts as active when the chip is held and bit 6 of its interrupt mask is set; the
    // port then reads 0x0600 instead of 0x0700.
    const bool line = chip.held && (chip.interrupt_mask & 0x40);
    // A host polling this port would flood the trace, so a line is written when the value differs
    // from the last one traced.
    if (file && line != mie->traced_hold) {
      trace_mie_access(file, 'k', 0x100, line ? 1 : 0);
      mie->traced_hold = line;
    }
    *value = line ? 0x0600 : 0x0700;
    return true;
  }
  // Outside both windows the result is false without a report.
  return false;
}

bool Hikaru::write_mie(uint32_t index, uint32_t address, uint32_t size, uint64_t value) {
  const MieWindows& w = mie_windows[index & 1];
  Mie& chip = mie->mie;
  FILE* file = mie->trace_file;
  if (address >= w.memory_first && address <= w.memory_last) {
    const uint32_t i = address - w.memory_first;
    if (size == 0) return true;
    if (size == 1 || size == 2 || size == 4) {
      // A 4-byte store is two halfwords, the low one first: 0x00120034 at offset 0 sends 0x34 to
      // port 0 and then 0x12 to port 1.
      const uint32_t lanes = size == 4 ? 2 : 1;
      uint32_t k = 0;
      for (; k < lanes; k++) {
        const uint32_t at = i + 2 * k;
        // Past the window the loop stops early, k stays below lanes, and the store is reported;
        // the first halfword has been carried out by then.
        if (at > 0x3FFFF) break;
        // An odd address carries no byte: the store is dropped but still counts as handled.
        if (at & 1) continue;
        const uint8_t b = uint8_t(value >> (16 * k));
        if (at < 0x20000) {
          const uint8_t port = uint8_t(at >> 1);
          trace_mie_access(file, 'o', port, b);
          chip.out(port, b);
        } else {
          const uint16_t a = uint16_t(at >> 1);
          trace_mie_access(file, 'w', a, b);
          chip.write(a, b);
        }
      }
      if (k == lanes) return true;
    }
    report_with_state("MIE unhandled W%u %08X = %" PRIX64, size * 8, address, value);
    return false;
  }
  if (address >= w.port_first && address <= w.port_last) {
    // Each index owns one bit of hold_bits, set or cleared by bit 8 of the value, and the chip is
    // held while either is set. If both have set theirs and index 0 clears its own, 2 remains and
    // the chip stays held.
    const uint8_t b = uint8_t(1u << (index & 1));
    if (value & 0x100)
      mie->hold_bits |= b;
    else
      mie->hold_bits &= uint8_t(~b);
    chip.held = mie->hold_bits != 0;
    trace_mie_access(file, 'q', 0x100, chip.held ? 1 : 0);
    return true;
  }
  return false;
}

}  // namespace vesk
