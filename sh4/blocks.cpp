// Decoded blocks: how they are decoded, stored and found, entered whole or
// cut to the cycles a slice has left, and how writes into their code are
// noticed without searching them (a code generation, page stamps and saved
// copies of the code). Also the fused DT/BF delay loop and the exits the
// dispatch plants.
#include <algorithm>

#include "sh4/sh4_internal.h"
#include "sh4/translate.h"

namespace vesk {

using namespace sh4;

// ---- Decoding. ----

bool Sh4Core::decode_block(uint32_t start, int max_ops, Block& out, std::vector<Op>& into) {
  const uint32_t page = (start >> 12) & 0x1FFFF;
  const uint8_t* host = read_pages[page];
  if (!host || (start & 1)) return false;
  const uint32_t words = (4096 - (start & 0xFFF)) / 2;
  // The slot of a branch in the page's last word may lie in the next page when
  // the host keeps both pages back to back.
  const bool contiguous = page != physical_page_count - 1 && read_pages[page + 1] == host + 4096;
  const uint8_t* code = host + (start & 0xFFF);
  auto word_at = [code](uint32_t k) {
    uint16_t w;
    std::memcpy(&w, code + 2 * k, 2);
    return w;
  };

  // At most 64 instructions and a slot; each BT/S or BF/S adds a slot copy.
  constexpr uint32_t most = 66;
  Op body[most];
  struct Copy {
    uint32_t branch;
    Op slot;
  } copies[most];
  uint32_t count = 0, copy_count = 0, halfwords = 0;
  bool ends_with_jump = false;
  for (uint32_t k = 0;; k++) {
    Op& op = body[k];
    const uint32_t address = start + 2 * k;
    const uint32_t kind = decode_op(word_at(k), address, op);
    op.index = uint8_t(k);
    if (kind == branch) op.flags |= cond_branch;
    // L: DT Rn; BF L runs its whole count in one step.
    if (k > 0 && op.handler == &bf<Chained> && body[k - 1].handler == &dt<Chained> && op.imm == address - 2) {
      op.handler = &fused_delay_loop<Chained>;
      op.n = body[k - 1].n;
    }
    if (kind == branch_delayed || kind == jump_delayed) {
      if (k + 1 == words && !contiguous) {
        if (k == 0) return false;
        count = k;
        break;
      }
      Op slot;
      const uint32_t slot_kind = decode_op(word_at(k + 1), address + 2, slot);
      if ((slot_kind >= pc_relative && slot_kind <= jump_delayed) || at_watch(address + 2)) op.flags |= bad_slot;
      slot.flags |= in_slot;
      slot.index = uint8_t(k + 1);
      halfwords = std::max(halfwords, k + 2);
      if (kind == jump_delayed) {
        op.flags |= jump_slot;
        op.m = 1;
        body[k + 1] = slot;
        count = k + 2;
        ends_with_jump = true;
        break;
      }
      op.flags |= cond_branch_slot;
      copies[copy_count++] = {k, slot};
    }
    if (kind == block_end || at_watch(address + 2) || int(k + 1) >= max_ops || k + 1 >= words) {
      count = k + 1;
      break;
    }
  }

  // The instructions, the exit, then each slot copy with the exit behind it.
  const size_t first = into.size();
  into.insert(into.end(), body, body + count);
  Op exit{};
  exit.index = uint8_t(count);
  if (ends_with_jump) {
    exit.handler = &exit_after_branch<Chained>;
  } else {
    exit.handler = &exit_fall_through<Chained>;
    exit.imm = start + 2 * count;
  }
  into.push_back(exit);
  for (uint32_t c = 0; c < copy_count; c++) {
    const uint32_t branch_index = copies[c].branch;
    into[first + branch_index].m = uint8_t(into.size() - first - branch_index);
    into.push_back(copies[c].slot);
    Op after{};
    after.handler = &exit_after_branch<Chained>;
    after.imm = count - (branch_index + 1) - 1;  // the ops behind the slot a taken branch skips
    after.index = uint8_t(branch_index + 1);
    into.push_back(after);
  }

  out = Block{};
  out.start = start;
  out.op_count = uint16_t(count);
  out.code_halfwords = uint16_t(std::max(count, halfwords));
  out.code = reinterpret_cast<const uint16_t*>(code);
  out.saved_code = nullptr;
  out.ops = &into[first];
  out.generation = 0;
  out.host_offset = 0;
  return true;
}

// ---- Finding and entering blocks. ----

void Sh4Core::enter_block(Block& block, uint32_t op_index) {
  set_current_block(&block);
  reg.cycles_left -= int32_t(block.op_count) - int32_t(op_index);
  if (op_index == 0 && block.host_offset != 0) return translator->run(*this, block.host_offset);
  block.ops[op_index].handler(*this, block.ops + op_index);
}

void Sh4Core::dispatch_block() {
  const bool came_early = reg.left_early;
  reg.left_early = 0;
  leave_chain = 0;
  const uint32_t pc = reg.pc;
  Block& slot = block_cache[(pc >> 1) & 0xFFFF];
  // An empty slot (start 1) is never current, so only a live one reaches same_code.
  if (slot.start == pc && (reg.cycles_left > 63 || slot.op_count <= reg.cycles_left) &&
      (slot.generation == reg.generation || (slot.ops && same_code(slot)))) [[likely]] {
    return enter_block(slot, 0);
  }

  // The store's block holding an instruction at PC, and its op there.
  uint32_t number = 0, at = 0;
  if (!(pc & 1)) {
    if (const uint32_t page = block_page_index[pc >> 12]) {
      const uint32_t entry = block_pages[size_t(page - 1) * 2048 + ((pc & 0xFFF) >> 1)];
      number = entry & 0x1FFFFFF;
      at = entry >> 25;
    }
  }

  // A whole block with cycles to spare; a block cut to what is left near the
  // slice's end. A block is entered in its middle only when the run loop came
  // back from it early or the cycles must be cut anyway.
  const bool whole = reg.cycles_left > 63;
  auto temporary = [this, pc] {
    scratch_ops.clear();
    Block t;
    if (!decode_block(pc, reg.cycles_left, t, scratch_ops)) return run_fetched(pc);
    mark_code(t);
    stamp_pages(t);
    reg.left_early = 1;
    enter_block(t, 0);
    set_current_block(nullptr);
  };
  auto decode_new = [this, pc, &slot] {
    if (op_pool.size() > op_pool_room - 256 ||
        (translator && translator->capacity - translator->size < Sh4Translator::block_room)) {
      drop_count++;
      drop_blocks();
    }
    Block n;
    if (!decode_block(pc, 64, n, op_pool)) return run_fetched(pc);
    n.saved_code = code_copies.data() + code_copies.size();
    code_copies.insert(code_copies.end(), n.code, n.code + n.code_halfwords);
    n.generation = reg.generation;
    mark_code(n);
    stamp_pages(n);
    if (has_host_code) translate_block(n);
    uint32_t& page = block_page_index[pc >> 12];
    if (page == 0) {
      block_pages.resize(block_pages.size() + 2048, 0);
      page = uint32_t(block_pages.size() / 2048);
    }
    blocks.push_back(n);
    blocks_decoded++;
    const uint32_t stored = uint32_t(blocks.size());
    uint32_t* entries = &block_pages[size_t(page - 1) * 2048];
    entries[(pc & 0xFFF) >> 1] = stored;
    for (uint32_t i = 1; i < n.op_count; i++) {
      const uint32_t address = pc + 2 * i;
      if ((address >> 12) != (pc >> 12)) break;  // the rest lies in the next page
      if (n.ops[i].flags & in_slot) continue;
      uint32_t& entry = entries[(address & 0xFFF) >> 1];
      if (entry == 0) entry = stored | (i << 25);
    }
    if (!at_watch(pc)) slot = n;
    enter_block(blocks.back(), 0);
  };
  // Runs stored block b from op `from` with the cycles left, planting an exit
  // that gives back the rest where the cycles run out.
  auto cut = [this, &temporary](Block& b, uint32_t from) {
    if (b.generation != reg.generation && !same_code(b)) return temporary();
    const int32_t budget = reg.cycles_left;
    reg.left_early = 1;
    set_current_block(&b);
    reg.cycles_left -= int32_t(b.op_count) - int32_t(from);
    const uint32_t x = from + uint32_t(budget);
    // The op array, not the record: a board may drop every block from a handler.
    Op* const ops = b.ops;
    if (x < b.op_count && !(ops[x].flags & in_slot)) {
      const Op kept = ops[x];
      ops[x] = Op{&exit_refund<Chained>, b.start + 2 * x, 0, 0, uint8_t(x), 0};
      ops[from].handler(*this, ops + from);
      ops[x] = kept;
    } else {
      ops[from].handler(*this, ops + from);
    }
  };
  auto use = [&](uint32_t from) {
    Block& b = blocks[number - 1];
    if (!whole && int32_t(b.op_count) - int32_t(from) > reg.cycles_left) return cut(b, from);
    if (b.generation != reg.generation && !same_code(b)) return whole ? decode_new() : temporary();
    if (from > 0 || at_watch(pc)) return enter_block(b, from);
    slot = b;
    enter_block(slot, 0);
  };

  if (number && (at == 0 || came_early)) return use(at);
  if (whole) return decode_new();
  if (number) return cut(blocks[number - 1], at);
  temporary();
}

void Sh4Core::run_fetched(uint32_t address) {
  auto fetch = [this](uint32_t at) {
    bump_generation();
    outside_access = 1;
    leave_chain = 1;
    uint64_t word = 0;
    if (!bus->read(at & 0x1FFFFFFF, 2, &word)) fail("instruction fetch nothing answers", at);
    return uint16_t(word);
  };
  scratch_ops.assign(3, Op{});
  Op* ops = scratch_ops.data();
  const uint32_t kind = decode_op(fetch(address), address, ops[0]);
  if (kind == branch) ops[0].flags |= cond_branch;
  const bool on_t = ops[0].handler == &bt_s<Chained>;
  uint32_t count = 1;
  if (kind == jump_delayed || (kind == branch_delayed && (reg.t != 0) == on_t)) {
    const uint32_t slot_kind = decode_op(fetch(address + 2), address + 2, ops[1]);
    if ((slot_kind >= pc_relative && slot_kind <= jump_delayed) || at_watch(address + 2)) ops[0].flags |= bad_slot;
    ops[0].flags |= kind == jump_delayed ? jump_slot : cond_branch_slot;
    ops[0].m = 1;
    ops[1].flags |= in_slot;
    ops[1].index = 1;
    ops[2] = Op{&exit_after_branch<Chained>, 0, 0, 0, 2, 0};
    count = 2;
  } else {
    if (kind == branch_delayed) ops[0].flags |= cond_branch_slot;
    ops[1] = Op{&exit_fall_through<Chained>, address + 2, 0, 0, 1, 0};
  }
  reg.cycles_left -= int32_t(count);
  Block record;
  record.start = address;
  record.op_count = uint16_t(count);
  record.code = nullptr;
  record.ops = ops;
  set_current_block(&record);
  ops[0].handler(*this, ops);
  set_current_block(nullptr);
}

void Sh4Core::bump_generation() {
  if (++reg.generation == 0) restart_generations();
}

void Sh4Core::restart_generations() {
  for (Block& block : blocks) block.generation = 0;
  for (uint32_t i = 0; i < block_cache_size; i++) block_cache[i].generation = 0;
  std::memset(page_generation.get(), 0, physical_page_count * sizeof(uint32_t));
  reg.generation = 1;
}

void Sh4Core::drop_blocks() {
  if (blocks.empty()) return;
  // A board may drop the blocks from a bus handler while one of them runs: its
  // record, which the handlers still read, moves to a place of its own. Its
  // ops stay where they are until the next block is decoded.
  const auto at = reinterpret_cast<uintptr_t>(current_block());
  const auto in = [at](const Block* first, size_t count) {
    return at >= reinterpret_cast<uintptr_t>(first) && at < reinterpret_cast<uintptr_t>(first + count);
  };
  if (in(block_cache.get(), block_cache_size) || in(blocks.data(), blocks.size())) {
    dropped_block = *current_block();
    set_current_block(&dropped_block);
  }
  blocks.clear();
  op_pool.clear();
  code_copies.clear();
  block_pages.clear();
  std::memset(block_page_index.get(), 0, page_count * sizeof(uint32_t));
  std::memset(page_generation.get(), 0, physical_page_count * sizeof(uint32_t));
  uint8_t** marks = code_marks();
  for (const uint32_t page : marked_pages) {
    std::memset(marks[page], 0, 4096);
    set_marks(page, const_cast<uint8_t*>(no_code));
    marks_forgotten[page] = 0;
  }
  marked_pages.clear();
  for (uint32_t i = 0; i < block_cache_size; i++) block_cache[i] = Block{};
  if (translator && translator->code) translator->emit_entry();
}

void Sh4Core::mark_code(const Block& block) {
  // The code may run on into the next physical page, which the host keeps
  // right behind this one (decode_block checks that).
  uint32_t address = block.start;
  uint32_t left = 2u * block.code_halfwords;
  uint8_t** marks = code_marks();
  while (left > 0) {
    const uint32_t page = (address >> 12) & 0x1FFFF;
    const uint32_t offset = address & 0xFFF;
    const uint32_t count = std::min(left, 4096 - offset);
    if (marks[page] == no_code) {
      if (marked_pages.size() == mark_pages.size()) mark_pages.emplace_back(new uint8_t[4096 + 4]());
      set_marks(page, mark_pages[marked_pages.size()].get());
      std::memcpy(marks[page] + 4096, &page, 4);
      marked_pages.push_back(page);
    }
    std::memset(marks[page] + offset, 1, count);
    address += count;
    left -= count;
  }
}

void Sh4Core::stamp_pages(const Block& block) {
  const uint32_t first = (block.start >> 12) & 0x1FFFF;
  const uint32_t halfwords = block.code_halfwords ? block.code_halfwords : 1;
  const uint32_t last = ((block.start + 2 * halfwords - 1) >> 12) & 0x1FFFF;
  page_generation[first] = reg.generation;
  page_generation[last] = reg.generation;
  if (code_watch[first] || code_watch[last]) advance_at_slice = 1;
}

bool Sh4Core::same_code(Block& block) {
  if (block.code_halfwords &&
      std::memcmp(block.code, block.saved_code, 2u * block.code_halfwords) != 0)
    return false;
  block.generation = reg.generation;
  if (block.code) {
    stamp_pages(block);
    const uint32_t first = (block.start >> 12) & 0x1FFFF;
    const uint32_t last = ((block.start + 2u * block.code_halfwords - 1) >> 12) & 0x1FFFF;
    if (marks_forgotten[first] || marks_forgotten[last]) mark_code(block);
  }
  return true;
}

bool Sh4Core::marked_store(uint8_t* marks) {
  uint32_t page;
  std::memcpy(&page, marks + 4096, 4);
  if (page_generation[page] == reg.generation) return true;
  // Only blocks of older generations have code here; any that is found
  // unchanged later is marked again.
  std::memset(marks, 0, 4096);
  marks_forgotten[page] = 1;
  return false;
}

// A store hit a page holding code of this generation. Every block becomes
// suspect; true when the store touched the running block's own code.
bool Sh4Core::note_code_write(const uint8_t* host, uint32_t length) {
  bump_generation();
  const Block* block = current_block();
  if (!block || !block->code) return false;
  stamp_pages(*block);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block->code);
  const uintptr_t end = begin + 2u * block->code_halfwords;
  const uintptr_t at = reinterpret_cast<uintptr_t>(host);
  return at < end && at + length > begin;
}

void Sh4Core::revalidate_block(uint32_t target) {
  Block& slot = block_cache[(target >> 1) & 0xFFFF];
  // An empty slot (start 1, no ops) is never entered, even by a jump to address 1.
  if (!slot.ops) return;
  if (slot.op_count > reg.cycles_left) return;
  if (!same_code(slot)) return;
  if (slot.start != target) return;
  if (slot.op_count > reg.cycles_left) return;
  if (!sh4::loop_counters_allow(*this, target)) return;
  enter_block(slot, 0);
}

uint64_t Sh4Core::revalidate_host_block(uint32_t target) {
  Block& slot = block_cache[(target >> 1) & 0xFFFF];
  if (!slot.ops) return 1;
  if (slot.op_count > reg.cycles_left) return 1;
  if (!same_code(slot)) return 1;
  if (slot.host_offset == 0 || slot.start != target) return 1;
  if (slot.op_count > reg.cycles_left) return 1;
  if (!sh4::loop_counters_allow(*this, target)) return 1;
  set_current_block(&slot);
  reg.cycles_left -= slot.op_count;
  return sh4::host_code_address(*this, slot.host_offset);
}

// ---- Ops planted into blocks. ----

namespace sh4 {

SH4_HANDLER(fused_delay_loop) {
  if (cpu.reg.t) return go_on<Form>(cpu, op);  // the count ran out: the loop is over
  const Sh4Core::Block* block = cpu.current_block();
  // Whole trips of two cycles, as many as the cycles left allow once the rest
  // of the block is given back, and never the last one.
  const int32_t rest = int32_t(block->op_count) - op->index - 1;
  const int32_t spare = std::max(cpu.reg.cycles_left + rest, 0);
  const uint32_t trips = std::min(cpu.reg.r[op->n] - 1, uint32_t(spare) / 2);
  cpu.reg.r[op->n] -= trips;
  cpu.cycles_skipped += 2ull * trips;
  cpu.reg.pc = op->imm;
  cpu.reg.cycles_left += rest - int32_t(2 * trips);
  return chain<Form>(cpu);
}

SH4_HANDLER(exit_refund) {
  cpu.reg.pc = op->imm;
  cpu.reg.cycles_left += int32_t(cpu.current_block()->op_count) - op->index;
  return stop<Form>();
}

SH4_HANDLER(exit_plain) {
  cpu.reg.pc = op->imm;
  return stop<Form>();
}

SH4_INSTANTIATE(fused_delay_loop);
SH4_INSTANTIATE(exit_refund);
SH4_INSTANTIATE(exit_plain);

}  // namespace sh4
}  // namespace vesk
