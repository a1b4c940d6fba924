// A GPU over memories of its own, a writer of command lists into its command
// RAM, and the scheduler's use of the command processor.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hikaru/gpu/gpu.h"
#include "list_hash.h"

namespace vesk::test {

// Copies the bits rather than converting the value, so 1.0f gives 0x3F800000 and not 1. The
// command words carry floats in this form.
inline uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The arguments of one texram_written call, comparable as a whole, so that a test can set a list
// of expected notices against the recorded one.
struct Notice {
  uint32_t bank, x, y, width, height;
  bool operator==(const Notice&) const = default;
};

struct Report {
  std::string format, text;
};

// Owns the memories and the GPU that works on them. The user-written destructor and the unique_ptr
// leave the class neither movable nor copyable, which keeps the `this` held by the callbacks
// valid.
class GpuRig {
 public:
  static constexpr uint32_t cmdram_size = 4 << 20;
  static constexpr uint32_t slave_size = 2 << 20;  // a power of two, as the board's 32 MiB
  static constexpr uint32_t texram_size = 4 << 20;
  static constexpr uint32_t fb_size = 8 << 20;

  GpuRig()
      : cmdram(cmdram_size), slave(slave_size), tex0(texram_size), tex1(texram_size), fb(fb_size) {
    // The GPU gets bare pointers into the vectors, so these must keep their size for as long as it
    // lives: a reallocation would leave it with dangling memory.
    gpu = std::make_unique<HikaruGpu>(GpuMemory{cmdram.data(), cmdram.size()}, GpuMemory{slave.data(), slave.size()},
                                      GpuMemory{tex0.data(), tex0.size()}, GpuMemory{tex1.data(), tex1.size()},
                                      GpuMemory{fb.data(), fb.size()});
    gpu->texram_written = [this](uint32_t b, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
      notices.push_back({b, x, y, w, h});
    };
    gpu->pages_written = [this](uint64_t first, uint64_t length) { pages.push_back({first, length}); };
    gpu->interrupt_changed = [this] { ++interrupts; };
    gpu->list_started = [this] { ++lists_started; };
    // Saved before the next line replaces it, so that a test can still call the GPU's own
    // reporter.
    default_report = gpu->report;
    gpu->report = [this](const char* format, const char* text) { reports.push_back({format, text}); };
  }

  // Hands over the hashes that run() gathered. A test that wants its lists left out of this check
  // clears `finished` before the rig goes.
  ~GpuRig() { check_list_hashes(finished); }

  uint32_t word(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, cmdram.data() + offset, 4);
    return v;
  }
  // The offset counts bytes from the start of command RAM: 0x1000 here is address 0x48001000 for
  // start(). Offset + 4 must stay within cmdram_size.
  void put(uint32_t offset, uint32_t v) { std::memcpy(cmdram.data() + offset, &v, 4); }

  // Writes 15000070 and 15000074, then 3 to 15000058.
  void start(uint32_t pc, uint32_t sp = 0x483FFFFC) {
    // Both addresses go in before the 3 that starts the list. The default sp is the last word of
    // command RAM: 0x48000000 + 0x400000 - 4.
    gpu->write(0x15000070, 4, pc);
    gpu->write(0x15000074, 4, sp);
    gpu->write(0x15000058, 4, 3);
  }

  // The scheduler's loop: slices of `budget` until the list ends; returns the
  // executed count of each slice.
  std::vector<uint32_t> run(uint32_t budget, uint32_t slices = 100000) {
    std::vector<uint32_t> counts;
    // The slice limit ends the loop even for a list that never stops; the GPU is then still
    // running and no hash is taken.
    while (gpu->running && slices--) {
      CpRun r = gpu->run_cp(budget);
      counts.push_back(r.executed);
      // The hash comes after finish_cp(), and just when the slice stopped with the GPU no longer
      // running.
      if (r.stopped && !gpu->running) {
        gpu->finish_cp();
        finished.push_back(list_hash(gpu->list()));
      }
    }
    return counts;
  }

  bool reported(const std::string& text) const {
    for (auto& r : reports)
      if (r.text == text) return true;
    return false;
  }

  std::vector<uint8_t> cmdram, slave, tex0, tex1, fb;
  std::unique_ptr<HikaruGpu> gpu;
  std::function<void(const char*, const char*)> default_report;  // told once on stderr
  std::vector<Notice> notices;
  std::vector<std::pair<uint64_t, uint64_t>> pages;
  std::vector<Report> reports;
  int interrupts = 0;
  int lists_started = 0;
  std::vector<uint64_t> finished;  // the hash of each list run() finished
};

// Writes instructions one after the other from a command RAM offset.
class ListWriter {
 public:
  ListWriter(GpuRig& rig, uint32_t offset) : rig(rig), at(offset) {}
  // The OR acts as an addition because offsets stay below 4 MiB.
  uint32_t address() const { return 0x48000000 | at; }

  ListWriter& op(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      rig.put(at, w);
      at += 4;
    }
    return *this;
  }
  ListWriter& nop() { return op({0x000}); }
  ListWriter& kill() { return op({0x1C2}); }
  ListWriter& jump(uint32_t target, uint32_t cond = 0, uint32_t hi = 0) {
    // The second word holds the target in words, so a byte target must be a multiple of 4 or its
    // low bits are lost.
    return op({0x012 | cond << 12 | hi << 16, target / 4});
  }
  ListWriter& call(uint32_t target, uint32_t cond = 0) { return op({0x052 | cond << 12, target / 4}); }
  ListWriter& ret(uint32_t cond = 0) { return op({0x082 | cond << 12}); }
  // 1AC: a position as three f32; `bits` are the word's flags above the opcode.
  ListWriter& position(uint32_t bits, float x, float y, float z) {
    // The bits are ORed into the opcode, whose bits 0, 1 and 9 to 11 are clear and free for flags.
    return op({0x1AC | bits, bits_of(x), bits_of(y), bits_of(z)});
  }
  // 1B8: position, texture coordinates in 1/16, normal.
  ListWriter& all(uint32_t bits, float x, float y, float z, int16_t u16, int16_t v16, float nx, float ny, float nz) {
    // Without the cast to uint16_t a negative u would be sign-extended over v: -16 must go in as
    // 0x0000FFF0.
    return op({0x1B8 | bits, bits_of(x), bits_of(y), bits_of(z),
               static_cast<uint16_t>(u16) | static_cast<uint32_t>(static_cast<uint16_t>(v16)) << 16, bits_of(nx),
               bits_of(ny), bits_of(nz)});
  }
  ListWriter& diffuse(uint32_t rgb) { return op({0x091, rgb}); }
  ListWriter& mat_commit(uint32_t i) { return op({0x084 | i << 16}); }
  ListWriter& mat_recall(uint32_t i) { return op({0x083 | 0x1000 | i << 16}); }
  // Form 2 gives opcode word 0x2C1.
  ListWriter& tex_word(uint32_t form, uint32_t high) { return op({0x0C1 | form << 8 | high << 16}); }
  ListWriter& tex_commit(uint32_t i) { return op({0x0C4 | i << 16}); }
  ListWriter& tex_recall(uint32_t i) { return op({0x0C3 | 0x1000 | i << 16}); }
  ListWriter& clip_z(float f, float f2, float n) { return op({0x021, bits_of(f), bits_of(f2), bits_of(n)}); }
  // Just three bits are left above the shift, so func ranges from 0 to 7.
  ListWriter& depth(uint32_t func) { return op({0x421, bits_of(1.0f), bits_of(0.0f), func << 29}); }
  ListWriter& vp_commit(uint32_t slot) { return op({0x004 | slot << 16}); }
  ListWriter& vp_recall(uint32_t slot, uint32_t mode = 0) { return op({0x003 | mode << 12 | slot << 16}); }
  ListWriter& poly_type(uint32_t t, uint32_t alpha = 0xFF) { return op({0x103 | t << 9 | alpha << 24}); }
  // 161 form 1: a row of matrix A.
  ListWriter& row(uint32_t r, float x, float y, float z) {
    return op({0x161 | 0x100 | r << 16, bits_of(x), bits_of(y), bits_of(z)});
  }

  GpuRig& rig;
  uint32_t at;
};

}  // namespace vesk::test
