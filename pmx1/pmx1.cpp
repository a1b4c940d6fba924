// The PMX1's construction, reset, queues, register groups and stores into
// video RAM.
#include "pmx1/pmx1.h"

#include <algorithm>
#include <cstring>

#include "pmx1/translate.h"

namespace vesk {

void Pmx1TranslatorDeleter::operator()(Pmx1Translator* translator) const { delete translator; }

uint16_t condition_mask(unsigned code) {
  switch (code) {
    case 0: return 0x0000;   // always: never tested
    case 1: return 0xF0F0;   // Z
    case 2: return 0x0F0F;   // not Z
    case 9: return 0x0C0C;   // C and not Z
    case 11: return 0xAA55;  // N equals V
    case 12: return 0x55AA;  // N differs from V
    case 13: return 0x0A05;  // not Z, and N equals V
    default: return 0;
  }
}

Pmx1Core::Pmx1Core(std::span<unsigned char> video_ram, std::function<void(unsigned, unsigned)> written_pages)
    : vram(video_ram.data()),
      // Offsets carry 26 bits: nothing past 64 MB is reachable.
      vram_size(static_cast<uint32_t>(std::min<size_t>(video_ram.size(), 0x4000000))),
      written(std::move(written_pages)),
      // Rounded up, so that a tail shorter than a page or a chunk has its byte.
      dirty_map((vram_size + 4095) / 4096, 0),
      decode_cache(65536, Pmx1Entry{}),
      block_index(65536, 0),
      code_marks((vram_size + 63) / 64, 0) {
  dirty_pages.reserve(dirty_map.size());
  pool.reserve(pool_reserve);
  ta.vram = vram;
  ta.vram_size = vram_size;
  ta.state = &state.ta;
  ta.window = &state.implicit[0x287];
  ta.written = [this](unsigned offset, unsigned length) { note_written(offset, length); };
  reset();
}

Pmx1Core::~Pmx1Core() = default;

void Pmx1Core::reset() {
  state = State{};
  State& s = state;
  s.implicit[0x000] = 1;  // thread 0 enabled
  s.implicit[0x010] = 0xFFF8;
  s.implicit[0x011] = 0x0403;
  s.implicit[0x169] = 0x7FFF;
  s.implicit[0x120] = 0x21;
  s.pll = 0x21;
  s.implicit[0x14D] = 0xFFFF;  // all masked
  s.pc[0] = 0x0403FFFC;
  s.stopped[0] = 1;
  recheck_threads = 1;
  if (interrupt_hook) interrupt_hook(false);
}

uint32_t Pmx1Core::address_register(unsigned n) const {
  n &= 31;
  return n < 16 ? state.registers[2][n] : state.registers[3][n - 16];
}

bool Pmx1Core::push_queue(unsigned thread, uint32_t address) {
  State& s = state;
  if (s.queue_count[thread] >= 16 || !in_window(address) || (address & 3) != 0) return false;
  uint32_t offset = address & 0x3FFFFFF;
  if (uint64_t(offset) + 8 > vram_size) return false;
  uint32_t* slot = s.queue[thread][(s.queue_head[thread] + s.queue_count[thread]) & 15];
  std::memcpy(slot, vram + offset, 8);
  s.queue_count[thread]++;
  return true;
}

bool Pmx1Core::pop_queue(unsigned thread, uint32_t& value) {
  State& s = state;
  value = s.queue[thread][s.queue_head[thread] & 15][0];
  s.queue_head[thread] = (s.queue_head[thread] + 1) & 15;
  s.queue_count[thread]--;
  return true;
}

bool Pmx1Core::write_register(unsigned thread, unsigned group, unsigned index, uint32_t value) {
  State& s = state;
  index &= 31;
  if (group >= 1 && group <= 4) {
    s.registers[group - 1][index] = value;
    return true;
  }
  if (group == 5 && index < 4) {
    if (index != thread || index != 0) {
      s.pc[index] = value + 4;
      return true;
    }
    // Thread 0's own pc takes effect after four more instructions; a second
    // write while one is pending is not emulated.
    if (s.countdown[0] != 0) return false;
    s.pending_pc[0] = value + 4;
    s.countdown[0] = 4;
    return true;
  }
  if (group == 6 && index == 0) return push_queue(thread, value);
  return false;
}

void Pmx1Core::note_page(uint32_t offset) {
  uint32_t page = offset >> 12;
  if (!dirty_map[page]) {
    dirty_map[page] = 1;
    dirty_pages.push_back(page);
  }
}

bool Pmx1Core::store32(uint32_t address, uint32_t value) {
  if (!in_window(address) || (address & 3) != 0) return false;
  uint32_t offset = address & 0x3FFFFFF;
  if (uint64_t(offset) + 4 > vram_size) return false;
  std::memcpy(vram + offset, &value, 4);
  note_page(offset);
  if (code_marks[offset >> 6]) {
    code_generation++;
    leave = 1;
  }
  return true;
}

void Pmx1Core::note_written(unsigned offset, unsigned length) {
  if (length == 0 || offset >= vram_size) return;
  uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(offset) + length, vram_size) - 1);
  for (uint32_t page = offset >> 12; page <= last >> 12; page++) note_page(page << 12);
  for (uint32_t chunk = offset >> 6; chunk <= last >> 6; chunk++) {
    if (code_marks[chunk]) {
      code_generation++;
      leave = 1;
      break;
    }
  }
}

void Pmx1Core::drain_dirty_pages() {
  for (uint32_t page : dirty_pages) {
    dirty_map[page] = 0;
    if (written) written(page << 12, 4096);
  }
  dirty_pages.clear();
}

}  // namespace vesk
