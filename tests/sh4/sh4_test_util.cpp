/*
 * Sets up a core on zeroed RAM with a recording bus, decodes blocks from that RAM and drives the
 * CPU to a chosen PC. build_block lays out ops and exits, run_chained and run_returning each
 * execute one such block, and run_until alternates building and running until the PC matches. Its
 * run-loop form leaves block making to the core and stops through the watch address and the idle
 * hook. A TestBlock owns the storage its block record points into, so it must live as long as it
 * is the current block.
 */
#include "sh4/sh4_test_util.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vesk::test {

bool TestBus::read(uint32_t address, uint32_t size, uint64_t* value) {
  // Logged before an answer is sought, so refused accesses are recorded too; a read carries 0 as
  // its value.
  accesses.push_back({false, address, size, 0});
  if (answer_read) return answer_read(address, size, value);
  return false;
}

bool TestBus::write(uint32_t address, uint32_t size, uint64_t value) {
  accesses.push_back({true, address, size, value});
  if (answer_write) return answer_write(address, size, value);
  return false;
}

TestCpu::TestCpu(uint32_t ram_bytes, bool master)
    : onchip(Sh4::onchip_image_size),
      ram_bytes(ram_bytes),
      ram(static_cast<uint8_t*>(std::calloc(ram_bytes, 1))) {
  cpu = make_sh4_core(&bus, onchip.data(), onchip.size(), master, true, 5);
  // The default 1 MiB gives 256 pages, physical pages 0xC000 through 0xC0FF.
  for (uint32_t page = 0; page < ram_bytes / 4096; page++)
    cpu->map_page((ram_base >> 12) + page, ram + page * 4096, ram + page * 4096);
}

TestCpu::~TestCpu() {
  // The core must go before the RAM its pages point into; left to member destruction it would go
  // after.
  cpu.reset();
  std::free(ram);
}

uint8_t* TestCpu::host(uint32_t address) {
  // 0x8C010000 masks to 0x0C010000, offset 0x10000. An address below the RAM wraps to a huge
  // unsigned offset and fails the same test.
  const uint32_t offset = (address & 0x1FFFFFFF) - ram_base;
  if (offset >= ram_bytes) throw std::out_of_range("address outside the test RAM");
  return ram + offset;
}

void TestCpu::put16(uint32_t address, uint16_t value) { std::memcpy(host(address), &value, 2); }
void TestCpu::put32(uint32_t address, uint32_t value) { std::memcpy(host(address), &value, 4); }
uint16_t TestCpu::get16(uint32_t address) {
  uint16_t v;
  std::memcpy(&v, host(address), 2);
  return v;
}
uint32_t TestCpu::get32(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, host(address), 4);
  return v;
}

void TestCpu::put_code(uint32_t address, const std::vector<uint16_t>& words) {
  for (size_t i = 0; i < words.size(); i++) put16(address + 2 * uint32_t(i), words[i]);
}

std::unique_ptr<TestBlock> build_block(Sh4Core& cpu, uint32_t start, int max_ops, uint32_t stop_at) {
  using namespace sh4;
  const uint8_t* page = cpu.read_pages[(start >> 12) & 0x1FFFF];
  if (!page || (start & 1)) return nullptr;
  const uint32_t words_in_page = (4096 - (start & 0xFFF)) / 2;
  const uint32_t next = ((start >> 12) & 0x1FFFF) + 1;
  // A delay slot beyond the page is readable only when the next page also follows in host memory,
  // since word_at reads straight on.
  const bool contiguous = next < Sh4::physical_page_count && cpu.read_pages[next] == page + 4096;
  auto word_at = [&](uint32_t k) {
    uint16_t w;
    std::memcpy(&w, page + (start & 0xFFF) + 2 * k, 2);
    return w;
  };

  auto b = std::make_unique<TestBlock>();
  std::vector<Sh4::Op> body;
  struct Copy {
    uint32_t branch;
    Sh4::Op slot;
  };
  std::vector<Copy> copies;
  uint32_t halfwords = 0;
  bool ends_with_jump = false;
  for (uint32_t k = 0;; k++) {
    Sh4::Op op;
    const uint32_t address = start + 2 * k;
    const uint32_t kind = Sh4Core::decode_op(word_at(k), address, op);
    op.index = uint8_t(k);
    if (kind == branch) op.flags |= cond_branch;
    if (kind == branch_delayed || kind == jump_delayed) {
      if (k + 1 == words_in_page && !contiguous) {
        // A branch cut off from its slot is left for the next block; as the first op it leaves
        // nothing to build.
        if (k == 0) return nullptr;
        break;
      }
      Sh4::Op slot;
      const uint32_t slot_kind = Sh4Core::decode_op(word_at(k + 1), address + 2, slot);
      if ((slot_kind >= pc_relative && slot_kind <= jump_delayed) || (stop_at && address + 2 == stop_at))
        op.flags |= bad_slot;
      slot.flags |= in_slot;
      slot.index = uint8_t(k + 1);
      halfwords = std::max(halfwords, k + 2);
      if (kind == jump_delayed) {
        op.flags |= jump_slot;
        op.m = 1;
        body.push_back(op);
        body.push_back(slot);
        ends_with_jump = true;
        break;
      }
      op.flags |= cond_branch_slot;
      // This copy serves the taken path. If the block goes on, the next round decodes the same
      // word again as an ordinary op for the untaken path.
      copies.push_back({k, slot});
    }
    body.push_back(op);
    halfwords = std::max(halfwords, k + 1);
    if (kind == block_end || (stop_at && address + 2 == stop_at) || int(k + 1) >= max_ops ||
        k + 1 >= words_in_page)
      break;
  }

  const uint32_t op_count = uint32_t(body.size());
  b->ops = body;
  Sh4::Op exit{};
  exit.index = uint8_t(op_count);
  if (ends_with_jump) {
    exit.handler = &exit_after_branch<Chained>;
  } else {
    exit.handler = &exit_fall_through<Chained>;
    exit.imm = start + 2 * op_count;
  }
  b->ops.push_back(exit);
  for (const Copy& copy : copies) {
    // With three instructions and the branch first, the copy lands at index 4, behind the exit, so
    // m is 4.
    b->ops[copy.branch].m = uint8_t(b->ops.size() - copy.branch);
    b->ops.push_back(copy.slot);
    Sh4::Op after{};
    after.handler = &exit_after_branch<Chained>;
    // Ops charged on entry but skipped by the taken path: 3 - 1 - 1 = 1 in that block. A one-op
    // block gives -1, as its slot was never charged.
    after.imm = uint32_t(int32_t(op_count) - int32_t(copy.branch + 1) - 1);
    after.index = uint8_t(copy.branch + 1);
    b->ops.push_back(after);
  }
  b->saved.resize(halfwords);
  std::memcpy(b->saved.data(), page + (start & 0xFFF), 2 * halfwords);
  b->block.start = start;
  b->block.op_count = uint16_t(op_count);
  b->block.code_halfwords = uint16_t(halfwords);
  b->block.code = reinterpret_cast<const uint16_t*>(page + (start & 0xFFF));
  b->block.saved_code = b->saved.data();
  // Taken after the last push_back, which may move the ops.
  b->block.ops = b->ops.data();
  b->block.generation = cpu.reg.generation;
  b->block.host_offset = 0;
  return b;
}

void run_chained(Sh4Core& cpu, TestBlock& b) {
  cpu.set_current_block(&b.block);
  cpu.reg.cycles_left -= b.block.op_count;
  b.ops[0].handler(cpu, b.ops.data());
}

// A zero result steps to the next op. A nonzero one jumps by m on an op that has a slot, and ends
// the block on any other.
void run_returning(Sh4Core& cpu, TestBlock& b) {
  using namespace sh4;
  cpu.set_current_block(&b.block);
  cpu.reg.cycles_left -= b.block.op_count;
  size_t i = 0;
  for (;;) {
    const Sh4::Op* op = &b.ops[i];
    const Sh4Core::ReturningHandler handler = returning_handler_of(op->handler);
    if (!handler) throw std::logic_error("an op without a returning twin");
    const uint64_t result = handler(cpu, op);
    if (result == 0) {
      i++;
    } else if (op->flags & (jump_slot | cond_branch_slot)) {
      i += op->m;  // a taken delayed branch: its slot, then the exit behind it
    } else {
      return;
    }
  }
}

namespace {

// Through the run loop: the idle hook at the watch address ends the run with
// the slice's cycles used up, so that nothing runs at the stop address.
bool run_loop_until(Sh4Core& cpu, uint32_t stop, int max_blocks) {
  auto* bus = dynamic_cast<TestBus*>(cpu.bus);
  if (!bus) throw std::logic_error("the run loop form needs a TestBus");
  const uint8_t watch_on = cpu.watch_on;
  const uint32_t watch_pc = cpu.watch_pc;
  cpu.watch_on = 1;
  // The watch address is physical, so the hook below compares the full PC to tell mirrors apart.
  cpu.watch_pc = stop & 0x1FFFFFFF;
  cpu.drop_blocks();
  bool stopped = false;
  bus->on_skip_idle = [&cpu, &stopped, stop] {
    if (cpu.reg.pc != stop) return;
    stopped = true;
    cpu.request_stop();
    cpu.reg.cycles_left = 0;
  };
  // The default 100000 blocks allow 6400000 cycles; slices are capped to fit the int that run
  // takes.
  for (int64_t left = int64_t(max_blocks) * 64; left > 0 && !stopped && cpu.reg.run_state == Sh4::running;) {
    cpu.run(int(std::min<int64_t>(left, 1 << 30)));
    left -= cpu.cycles_run;
  }
  // The hook refers to locals of this call and must not outlive it.
  bus->on_skip_idle = nullptr;
  cpu.watch_on = watch_on;
  cpu.watch_pc = watch_pc;
  cpu.drop_blocks();
  return stopped && cpu.reg.pc == stop;
}

}  // namespace

bool run_until(Sh4Core& cpu, uint32_t stop, Form form, int max_blocks) {
  if (form == Form::run_loop) return run_loop_until(cpu, stop, max_blocks);
  for (int n = 0; n < max_blocks; n++) {
    if (cpu.reg.pc == stop) return true;
    // Refilled early, so that one block's charge, at most 65 cycles, cannot use it up.
    if (cpu.reg.cycles_left < (1 << 20)) cpu.reg.cycles_left = 1 << 30;
    auto b = build_block(cpu, cpu.reg.pc, form == Form::single ? 1 : 64, stop);
    if (!b) return false;
    cpu.reg.left_early = 0;
    cpu.leave_chain = 0;
    if (form == Form::returning) run_returning(cpu, *b);
    else run_chained(cpu, *b);
    // The block is freed at the end of this round, so the core must let go of it first.
    cpu.set_current_block(nullptr);
  }
  return cpu.reg.pc == stop;
}

}  // namespace vesk::test
