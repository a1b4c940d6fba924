// The two SH-4s' physical address maps, in the order they are decoded (own
// RAM and the boot ROM first), their DMA block windows, port A, the report
// of unanswered accesses and the slave's wait-loop skip.
//
// The SH-4 serves mapped pages itself, but it still sends misaligned
// accesses, store-queue writes onto code and odd fetches here, so every
// memory it maps is answered here too, with the same bytes.
#include <cinttypes>
#include <cstdio>

#include "common/services.h"
#include "common/tell_once.h"
#include "hikaru/hikaru.h"
#include "hikaru/sized.h"

namespace vesk {

// Routes an access by the bus's cpu number to the master's or the slave's chain of address tests,
// where the window holding the address answers from board memory or passes it to a device. False
// means that no window holds the address or that the one that does refuses the access. Both buses
// work on one board, so the CPUs meet in its command RAM and box registers while each has its own
// RAM. Block transfers take a span instead and bypass these chains, so note_write has to be told
// of what they wrote. The remaining methods carry port A, tell of unanswered accesses and shorten
// the slave's polling.
void access_fatal(const char* text, uint32_t offset, uint32_t length) {
  fatal("%s (%u bytes at %08X)", text, length, offset);
}

namespace {

// Both ends are inclusive, and callers test the address of the first byte alone. An access that
// starts near the end of a memory is why read_sized and write_sized also get that memory's size.
bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }
bool two_or_four(uint32_t size) { return size == 2 || size == 4; }

}  // namespace

bool Hikaru::Bus::read(uint32_t address, uint32_t size, uint64_t* value) {
  *value = 0;
  return cpu == 0 ? read_master(address, size, value) : read_slave(address, size, value);
}

bool Hikaru::Bus::write(uint32_t address, uint32_t size, uint64_t value) {
  return cpu == 0 ? write_master(address, size, value) : write_slave(address, size, value);
}

// ---- The master. ----

bool Hikaru::Bus::read_master(uint32_t a, uint32_t size, uint64_t* value) {
  Hikaru& b = *board;
  auto traced = [&](const char* tag, uint32_t s) {
    // Called before the read is done, so the traced value is 0. On the write side the real value
    // is passed.
    if (b.trace) b.trace_access(tag, 'R', s, a, 0);
  };
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    *value = read_sized(b.ram_m.data(), b.ram_m.size(), a & 0x1FFFFFF, size);
    return true;
  }
  if (in(a, 0x00000000, 0x001FFFFF)) {
    *value = read_sized(b.bootrom.data(), b.bootrom.size(), a, size);
    return true;
  }
  if (in(a, 0x00400000, 0x00400001)) {
    if (!two_or_four(size)) return false;
    traced("UNK/M", size);
    return b.read_gpu(a, size, value);
  }
  // The byte-wide path to MIE 0: 1, 2 and 4 bytes pass, 8 are refused. Its second window at
  // 01000000 also refuses single bytes.
  if (in(a, 0x00800000, 0x0083FFFF)) return size != 8 && b.read_mie(0, a, size, value);
  if (in(a, 0x00C00000, 0x00C0FFFF)) {
    *value = read_sized(b.bram.data(), b.bram.size(), a & 0xFFFF, size);
    return true;
  }
  if (in(a, 0x01000000, 0x010001FF)) return two_or_four(size) && b.read_mie(0, a, size, value);
  if (in(a, 0x02000000, 0x03FFFFFF)) return b.memctl[0].read(a, size, value);
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    traced("MEMCTL/M", size);
    return b.memctl[0].read(a, size, value);
  }
  if (in(a, 0x14000000, 0x1400002F)) {
    traced("MSCOMM/M", size);
    return b.read_box(a, size, value);
  }
  // The box registers cover the first 0x30 bytes of command RAM here. The master reaches those
  // bytes through a mirror: 14400000 masks to offset 0, while 14000030 masks to offset 0x30.
  if (in(a, 0x14000030, 0x143FFFFF)) {
    *value = read_sized(b.cmdram.data(), b.cmdram.size(), a & 0x3FFFFF, size);
    return true;
  }
  // Three more copies of the same 4 MiB, since the mask drops the bits that tell them apart:
  // 14400100, 14800100 and 14C00100 all give offset 0x100.
  if (in(a, 0x14400000, 0x14FFFFFF)) {
    traced("CMDRAM/M mirrors", size);
    *value = read_sized(b.cmdram.data(), b.cmdram.size(), a & 0x3FFFFF, size);
    return true;
  }
  if (in(a, 0x15000000, 0x150FFFFF)) {
    if (!two_or_four(size)) return false;
    traced("GPU/M", size);
    return b.read_gpu(a, size, value);
  }
  if (in(a, 0x16000000, 0x17FFFFFF)) return b.memctl[0].read(a, size, value);
  // Stricter than the other GPU windows: 32 bits or nothing. The size is tested before the trace,
  // so a refused access leaves no trace line.
  if (in(a, 0x18001000, 0x1800101F)) {
    if (size != 4) return false;
    traced("GPU/M", 4);
    return b.read_gpu(a, size, value);
  }
  if (in(a, 0x1A000000, 0x1A0FFFFF)) {
    if (!two_or_four(size)) return false;
    traced("GPU/M", size);
    return b.read_gpu(a, size, value);
  }
  if (in(a, 0x1B000000, 0x1B7FFFFF)) {
    *value = read_sized(b.fb.data(), b.fb.size(), a & 0x7FFFFF, size);
    return true;
  }
  return false;
}

bool Hikaru::Bus::write_master(uint32_t a, uint32_t size, uint64_t value) {
  Hikaru& b = *board;
  auto traced = [&](const char* tag, uint32_t s) {
    if (b.trace) b.trace_access(tag, 'W', s, a, value);
  };
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    write_sized(b.ram_m.data(), b.ram_m.size(), a & 0x1FFFFFF, size, value);
    return true;
  }
  // The write is dropped but answered with true, so it does not count as an unanswered access.
  if (in(a, 0x00000000, 0x001FFFFF)) return true;  // ROM
  if (in(a, 0x00400000, 0x00400001)) {
    if (!two_or_four(size)) return false;
    traced("UNK/M", size);
    return b.write_gpu(a, size, value);
  }
  if (in(a, 0x00800000, 0x0083FFFF)) return size != 8 && b.write_mie(0, a, size, value);
  if (in(a, 0x00C00000, 0x00C0FFFF)) {
    write_sized(b.bram.data(), b.bram.size(), a & 0xFFFF, size, value);
    return true;
  }
  if (in(a, 0x01000000, 0x010001FF)) return two_or_four(size) && b.write_mie(0, a, size, value);
  if (in(a, 0x02000000, 0x03FFFFFF)) return b.memctl[0].write(a, size, value);
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    traced("MEMCTL/M", size);
    return b.memctl[0].write(a, size, value);
  }
  if (in(a, 0x14000000, 0x1400002F)) {
    traced("MSCOMM/M", size);
    return b.write_box(a, size, value);
  }
  if (in(a, 0x14000030, 0x143FFFFF)) {
    write_sized(b.cmdram.data(), b.cmdram.size(), a & 0x3FFFFF, size, value);
    return true;
  }
  if (in(a, 0x14400000, 0x14FFFFFF)) {
    traced("CMDRAM/M mirrors", size);
    write_sized(b.cmdram.data(), b.cmdram.size(), a & 0x3FFFFF, size, value);
    return true;
  }
  if (in(a, 0x15000000, 0x150FFFFF)) {
    if (!two_or_four(size)) return false;
    traced("GPU/M", size);
    return b.write_gpu(a, size, value);
  }
  if (in(a, 0x16000000, 0x17FFFFFF)) return b.memctl[0].write(a, size, value);
  if (in(a, 0x18001000, 0x1800101F)) {
    if (size != 4) return false;
    traced("GPU/M", 4);
    return b.write_gpu(a, size, value);
  }
  if (in(a, 0x1A000000, 0x1A0FFFFF)) {
    if (!two_or_four(size)) return false;
    traced("GPU/M", size);
    return b.write_gpu(a, size, value);
  }
  if (in(a, 0x1B000000, 0x1B7FFFFF)) {
    const uint32_t offset = a & 0x7FFFFF;
    write_sized(b.fb.data(), b.fb.size(), offset, size, value);
    // The pages are given by offset in the frame buffer, not by bus address. A write of no bytes
    // covers no page and must stamp none.
    if (size > 0) b.stamp_pages(offset, size);
    return true;
  }
  return false;
}

// ---- The slave: no banked windows, its controller only at 04xxxxxx. ----

bool Hikaru::Bus::read_slave(uint32_t a, uint32_t size, uint64_t* value) {
  Hikaru& b = *board;
  auto traced = [&](const char* tag) {
    if (b.trace) b.trace_access(tag, 'R', size, a, 0);
  };
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    *value = read_sized(b.ram_s.data(), b.ram_s.size(), a & 0x1FFFFFF, size);
    return true;
  }
  if (in(a, 0x00000000, 0x001FFFFF)) {
    *value = read_sized(b.bootrom.data(), b.bootrom.size(), a, size);
    return true;
  }
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    traced("MEMCTL/S");
    return b.memctl[1].read(a, size, value);
  }
  if (in(a, 0x10000000, 0x1000002F)) {
    traced("MSCOMM/S");
    return b.read_box(a, size, value);
  }
  // The slave's view of the memory the master sees at 14000000: 10000100 and 14000100 are the same
  // byte. The addresses from 10000030 to 100000FF belong to no slave window and are refused.
  if (in(a, 0x10000100, 0x10FFFFFF)) {
    *value = read_sized(b.cmdram.data(), b.cmdram.size(), a & 0x3FFFFF, size);
    return true;
  }
  if (in(a, 0x14000800, 0x1400083F)) {
    // The bridge's configuration space: its identification word.
    traced("UNK/S");
    // Traced first, so even the refused addresses of this space show in the trace. Reads are
    // answered at its first word alone.
    if (a != 0x14000800) return false;
    if (size != 4) access_fatal("14000800 is 32 bits wide", 0x14000800, size);
    *value = 0x17C311DB;
    return true;
  }
  if (in(a, 0x1A800000, 0x1A8000FF)) return size != 8 && b.read_mie(1, a, size, value);
  if (in(a, 0x1B000100, 0x1B0001FF)) return two_or_four(size) && b.read_mie(1, a, size, value);
  return false;
}

bool Hikaru::Bus::write_slave(uint32_t a, uint32_t size, uint64_t value) {
  Hikaru& b = *board;
  auto traced = [&](const char* tag) {
    if (b.trace) b.trace_access(tag, 'W', size, a, value);
  };
  if (in(a, 0x0C000000, 0x0DFFFFFF)) {
    write_sized(b.ram_s.data(), b.ram_s.size(), a & 0x1FFFFFF, size, value);
    return true;
  }
  if (in(a, 0x00000000, 0x001FFFFF)) return true;
  if (in(a, 0x04000000, 0x04FFFFFF)) {
    traced("MEMCTL/S");
    return b.memctl[1].write(a, size, value);
  }
  if (in(a, 0x10000000, 0x1000002F)) {
    traced("MSCOMM/S");
    return b.write_box(a, size, value);
  }
  if (in(a, 0x10000100, 0x10FFFFFF)) {
    traced("CMDRAM/S");
    write_sized(b.cmdram.data(), b.cmdram.size(), a & 0x3FFFFF, size, value);
    return true;
  }
  if (in(a, 0x14000800, 0x1400083F)) {
    traced("UNK/S");
    // These registers accept a write of the right width and keep nothing. The identification word
    // at 14000800 is not among them, so writing it is refused.
    switch (a) {
      case 0x14000804:
      case 0x14000810:
      case 0x14000814:
      case 0x14000818:
      case 0x1400081C:
        if (size != 4) access_fatal("the configuration space at 14000800 is 32 bits wide", a, size);
        return true;
      case 0x1400080D:
        if (size != 1) access_fatal("1400080D is 8 bits wide", 0x1400080D, size);
        return true;
      default:
        return false;
    }
  }
  if (in(a, 0x1A800000, 0x1A8000FF)) return size != 8 && b.write_mie(1, a, size, value);
  if (in(a, 0x1B000100, 0x1B0001FF)) return two_or_four(size) && b.write_mie(1, a, size, value);
  return false;
}

// ---- DMA block windows: only the master's banked windows. ----

Sh4Bus::Span Hikaru::Bus::block(uint32_t address, bool for_write) {
  // An empty span tells the caller that there is no direct memory at this address.
  if (cpu != 0) return {};
  const uint32_t page = address >> 24;
  if (!(in(address, 0x02000000, 0x03FFFFFF) || in(address, 0x16000000, 0x17FFFFFF))) return {};
  const uint32_t bank = board->memctl[0].bank_of(page);
  // The bank's low seven bits replace the top address byte and the low 24 bits stay. With bank
  // 0x41, address 02123456 becomes 41123456; bit 7 of the bank is masked off, so 0xC1 gives the
  // same address.
  const uint32_t mapped = ((bank << 24) & 0x7FFFFFFF) | (address & 0xFFFFFF);
  const MemCtl::Pointer p = for_write ? board->write_pointer(mapped) : board->read_pointer(mapped);
  if (!p.data) return {};
  // The span ends with the 16 MiB page, because the next page may have another bank. From 02FFFFF0
  // at most 16 bytes are given, however much memory lies behind the pointer.
  const uint64_t room = 0x1000000 - (address & 0xFFFFFF);
  const uint64_t bytes = p.bytes < room ? p.bytes : room;
  return {p.data, uint32_t(bytes)};
}

Sh4Bus::Span Hikaru::Bus::read_block(uint32_t address) { return block(address, false); }
Sh4Bus::Span Hikaru::Bus::write_block(uint32_t address) { return block(address, true); }

// Repeats block's translation so that the code pages over the written memory are dropped. The bank
// is looked up for the first byte only, so the range must stay inside one 16 MiB page, as a span
// from block does.
void Hikaru::Bus::note_write(uint32_t address, uint32_t length) {
  if (cpu != 0) return;
  if (!(in(address, 0x02000000, 0x03FFFFFF) || in(address, 0x16000000, 0x17FFFFFF))) return;
  const uint32_t bank = board->memctl[0].bank_of(address >> 24);
  board->drop_code_pages(((bank << 24) & 0x7FFFFFFF) | (address & 0xFFFFFF), length);
}

// ---- Port A. ----

void Hikaru::Bus::write_port(uint16_t value) {
  board->port_a[cpu] = value;
  if (cpu == 1) {
    if (!(value & 1)) fatal("the slave SH-4 pulls its line to the master, which is not implemented");
    return;
  }
  // Bits 4, 3 and 2 drive the EEPROM's lines, and bit 0 is passed on as the level of the slave's
  // NMI line.
  board->main_eeprom.set_lines(value & 0x10, value & 0x08, value & 0x04, false);
  board->slave->set_nmi(value & 1);
}

uint16_t Hikaru::Bus::read_port() {
  if (cpu == 1) return board->port_a[1];
  const uint8_t s = board->interrupt_status;
  // Bits 0-4 and 10-15 read as ones; bits 5-9 start clear and are filled in below. The interrupt
  // bits are active low: with status 0x10 and the EEPROM's data line low, bit 7 stays clear and
  // the result is 0xFF5F.
  uint16_t v = 0xFC1F;
  if (board->main_eeprom.data_line()) v |= 1u << 5;
  if (!(s & 0x01)) v |= 1u << 6;
  if (!(s & 0x10)) v |= 1u << 7;
  if (!(s & 0x20)) v |= 1u << 8;
  if (!(s & 0x80)) v |= 1u << 9;
  return v;
}

// ---- Unanswered accesses: once per CPU and access. ----

void Hikaru::Bus::report_unhandled(bool is_write, uint32_t address, uint32_t size, uint64_t value) {
  // Address in bits 0-31, size from bit 32, direction in bit 40, CPU in bit 41. The value is left
  // out, so repeated writes of different values to one address are told once, with the first
  // value.
  const uint64_t key = uint64_t(address) | uint64_t(size) << 32 | uint64_t(is_write) << 40 | uint64_t(cpu) << 41;
  std::unordered_set<uint64_t>& told = board->unhandled[cpu];
  // A guest sweeping addresses nobody answers would grow the set by a key an
  // access: past the bound the rest are counted, not kept.
  if (told.size() >= unhandled_kept) {
    // A known access was told already and is not counted. A new one is not kept, so each repeat of
    // it counts again; the notice is printed when the count leaves 0.
    if (told.count(key)) return;
    if (board->unhandled_past[cpu]++ == 0)
      print_once(stderr, "ERROR: %c: more unanswered accesses than are told; the rest are counted\n", cpu ? 'S' : 'M');
    return;
  }
  if (!told.insert(key).second) return;
  static const char write_format[] = "unhandled W%u @%08X = %" PRIX64 " (told once)";
  static const char read_format[] = "unhandled R%u @%08X (told once)";
  // The longest text, a 64-bit write with 16 value digits, takes 54 characters and fits.
  char text[80];
  if (is_write)
    std::snprintf(text, sizeof text, write_format, size * 8, address, value);
  else
    std::snprintf(text, sizeof text, read_format, size * 8, address);
  // The registry keeps texts; the CPU goes with the text so that the same
  // access from the other CPU is told as well.
  const std::string once = std::string(text) + (cpu ? " S" : " M");
  if (!tell_once(is_write ? write_format : read_format, once.size(), once.c_str())) return;
  const std::string line = "ERROR: " + board->cpu_tag(cpu) + " : " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

// ---- The slave's wait loop at 0C002030: it polls a RAM byte the master
// sets, and steps R7 by 513 a trip of 10 cycles. ----

void Hikaru::Bus::skip_idle() {
  if (cpu != 1) return;
  Sh4& s = *board->slave;
  // The top three address bits are dropped, so the loop is recognised through any of the SH-4's
  // mirrored areas. With 10 cycles or fewer left there is no whole trip to skip and still leave a
  // cycle.
  if ((s.reg.pc & 0x1FFFFFFF) != slave_watch || s.reg.cycles_left <= 10) return;
  const uint8_t* ram = board->ram_s.data();
  auto half = [&](uint32_t k) { return uint16_t(load_sized(ram + 0x2030 + 2 * k, 2)); };
  // The loop's code is compared before anything is skipped, as the RAM may hold another program.
  // It loads the byte at GBR into R0, builds 0x200 in R2, adds R2 and T to R7 with carry, and
  // branches forward while there is no carry.
  if (half(0) != 0xC400 || half(1) != 0xE202 || half(2) != 0x4218 || half(3) != 0x372E || half(4) != 0xE180 ||
      (half(5) & 0xFF80) != 0x8F00 || half(6) != 0x4128)
    return;
  // The halfword index the forward branch lands on: its own index 5, plus 2 for the SH-4's PC
  // offset, plus the displacement. The loop's tail there tests R0, clears it and must branch back
  // to index 0, hence the displacement of -e - 4.
  const uint32_t e = (half(5) & 0x7F) + 7;
  if (e > 16) return;
  if (half(e) != 0x2008 || half(e + 1) != 0xE000 || half(e + 2) != (0x8900 | ((0u - e - 4) & 0xFF))) return;
  const uint32_t gbr = s.reg.gbr;
  // The registers as a finished trip leaves them, so skipping trips changes none of these. T must
  // be 1 because the add takes it in: 0x200 + 1 is the step of 513.
  if (s.reg.r[0] != 0 || s.reg.r[1] != 0xFF800000 || s.reg.r[2] != 0x200 || s.reg.t != 1) return;
  // GBR must point into the slave's own RAM, not the SH-4's control area, and the polled byte must
  // still be 0; otherwise the next trip would leave the loop.
  if ((gbr >> 29) == 7 || ((gbr >> 25) & 0xF) != 6 || ram[gbr & 0x1FFFFFF] != 0) return;
  // Rounded so that at least one cycle remains: 100 cycles give 9 trips and leave 10.
  uint32_t n = uint32_t(s.reg.cycles_left - 1) / 10;
  // The trips R7 can take without a carry, which would end the loop. From FFFFFC00 one trip fits
  // and gives FFFFFE01; the trip that carries is left for the CPU to run.
  const uint32_t m = (0xFFFFFFFFu - s.reg.r[7]) / 513;
  if (n >= m) {
    // Above this value even one step of 513 would carry, so nothing can be skipped.
    if (s.reg.r[7] > 0xFFFFFDFE) return;
    n = m;
  }
  s.reg.r[7] += 513 * n;
  s.skip_cycles(10 * n);
}

}  // namespace vesk
