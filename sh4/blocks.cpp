// Code generations, page stamps and saved code: how the CPU notices writes
// into decoded code without searching its blocks, and how a suspect block is
// compared again before a chain enters it.
#include "sh4/sh4_internal.h"

namespace vesk {

void Sh4::bump_generation() {
  if (++reg.generation == 0) restart_generations();
}

void Sh4::restart_generations() {
  for (Block& block : blocks) block.generation = 0;
  for (uint32_t i = 0; i < block_cache_size; i++) block_cache[i].generation = 0;
  std::memset(page_generation.get(), 0, physical_page_count * sizeof(uint32_t));
  reg.generation = 1;
}

void Sh4::drop_blocks() {
  if (blocks.empty()) return;
  blocks.clear();
  op_pool.clear();
  code_copies.clear();
  block_pages.clear();
  std::memset(block_page_index.get(), 0, page_count * sizeof(uint32_t));
  std::memset(page_generation.get(), 0, physical_page_count * sizeof(uint32_t));
  for (uint32_t i = 0; i < block_cache_size; i++) block_cache[i] = Block{};
}

void Sh4::stamp_pages(const Block& block) {
  const uint32_t first = (block.start >> 12) & 0x1FFFF;
  const uint32_t halfwords = block.code_halfwords ? block.code_halfwords : 1;
  const uint32_t last = ((block.start + 2 * halfwords - 1) >> 12) & 0x1FFFF;
  page_generation[first] = reg.generation;
  page_generation[last] = reg.generation;
  if (code_watch[first] || code_watch[last]) advance_at_slice = 1;
}

bool Sh4::same_code(Block& block) {
  if (block.code_halfwords &&
      std::memcmp(block.code, block.saved_code, 2u * block.code_halfwords) != 0)
    return false;
  block.generation = reg.generation;
  if (block.code) stamp_pages(block);
  return true;
}

// A store hit a page holding code of this generation. Every block becomes
// suspect; true when the store touched the running block's own code.
bool Sh4::note_code_write(const uint8_t* host, uint32_t length) {
  bump_generation();
  const Block* block = current_block();
  if (!block || !block->code) return false;
  stamp_pages(*block);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block->code);
  const uintptr_t end = begin + 2u * block->code_halfwords;
  const uintptr_t at = reinterpret_cast<uintptr_t>(host);
  return at < end && at + length > begin;
}

void Sh4::revalidate_block(uint32_t target) {
  Block& slot = block_cache[(target >> 1) & 0xFFFF];
  // An empty slot (start 1, no ops) is never entered, even by a jump to address 1.
  if (!slot.ops) return;
  if (slot.op_count > reg.cycles_left) return;
  if (!same_code(slot)) return;
  if (slot.host_offset != 0 || slot.start != target) return;
  if (slot.op_count > reg.cycles_left) return;
  if (!sh4::loop_counters_allow(*this, target)) return;
  set_current_block(&slot);
  reg.cycles_left -= slot.op_count;
  return slot.ops[0].handler(*this, slot.ops);
}

uint64_t Sh4::revalidate_host_block(uint32_t target) {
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

}  // namespace vesk
