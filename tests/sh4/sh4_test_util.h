// A CPU on a small test board, blocks decoded from its RAM in the layout the
// core runs them in, and runners for both handler forms.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sh4/sh4_internal.h"

namespace vesk::test {

// Records every access the CPU sends to its board. Reads are answered by
// `answer` when set, else not at all.
class TestBus : public Sh4Bus {
 public:
  struct Access {
    bool is_write;
    uint32_t address;
    uint32_t size;
    uint64_t value;
    bool operator==(const Access&) const = default;
  };

  bool read(uint32_t address, uint32_t size, uint64_t* value) override;
  bool write(uint32_t address, uint32_t size, uint64_t value) override;
  Span read_block(uint32_t) override { return {}; }
  Span write_block(uint32_t) override { return {}; }
  void note_write(uint32_t, uint32_t) override {}
  uint16_t read_port() override { return 0; }
  void write_port(uint16_t) override {}
  void report_unhandled(bool is_write, uint32_t address, uint32_t size, uint64_t value) override {
    unhandled.push_back({is_write, address, size, value});
  }
  void skip_idle() override {
    if (on_skip_idle) on_skip_idle();
  }

  std::function<void()> on_skip_idle;
  std::function<bool(uint32_t address, uint32_t size, uint64_t* value)> answer_read;
  std::function<bool(uint32_t address, uint32_t size, uint64_t value)> answer_write;
  std::vector<Access> accesses;   // what reached read and write
  std::vector<Access> unhandled;  // what was reported
};

// Physical RAM at 0x0C000000 (64 MiB when asked, as on the Hikaru).
constexpr uint32_t ram_base = 0x0C000000;

struct TestCpu {
  explicit TestCpu(uint32_t ram_bytes = 1u << 20, bool master = true);
  ~TestCpu();

  uint8_t* host(uint32_t address);  // RAM behind any mirrored address
  void put16(uint32_t address, uint16_t value);
  void put32(uint32_t address, uint32_t value);
  uint16_t get16(uint32_t address);
  uint32_t get32(uint32_t address);
  void put_code(uint32_t address, const std::vector<uint16_t>& words);

  TestBus bus;
  std::vector<uint8_t> onchip;
  uint32_t ram_bytes;
  uint8_t* ram;
  Sh4CorePtr cpu;
};

// A block decoded from memory: its ops (the instructions, the exit op, then a
// slot copy and an exit for each BT/S or BF/S) and its record.
struct TestBlock {
  std::vector<Sh4::Op> ops;
  std::vector<uint16_t> saved;
  Sh4Core::Block block;
};

// Decodes at most max_ops instructions from start, ending before stop_at
// (when not 0) as a block ends before the watch address.
std::unique_ptr<TestBlock> build_block(Sh4Core& cpu, uint32_t start, int max_ops, uint32_t stop_at = 0);

// Enters the block at its start, charging its cycles, and runs it chained,
// or op by op through the returning forms as translated code would.
void run_chained(Sh4Core& cpu, TestBlock& b);
void run_returning(Sh4Core& cpu, TestBlock& b);

enum class Form { chained, returning, single, run_loop };

// Runs blocks from PC until PC is stop (blocks end before it), at most
// max_blocks of them: blocks of up to 64 instructions in either form, or
// single instructions (with their slots) chained. False when it did not get there.
// Form::run_loop runs Sh4Core::run instead, with stop as the watch address (the
// blocks are dropped before and after), for at most 64 cycles a block; it
// needs the CPU's bus to be a TestBus.
bool run_until(Sh4Core& cpu, uint32_t stop, Form form, int max_blocks = 100000);

}  // namespace vesk::test
