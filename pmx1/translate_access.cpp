// The PMX1 translator's video RAM accesses: the slow path to the handler, the
// window and bounds check, inline stores into pages already dirty and free of
// code, and the queue loads of kind 21.
#include "pmx1/pmx1_internal.h"
#include "pmx1/translate.h"

namespace vesk {

using namespace x64;

void Pmx1Translator::emit_slow_path(uint32_t hole) {
  if (current_slow < 0) {
    slow_paths.push_back({{}, current_entry->step, current_entry, current_index, 0});
    current_slow = int32_t(slow_paths.size() - 1);
  }
  slow_paths[size_t(current_slow)].holes.push_back(hole);
}

// The address in ecx: its window bits those of register 0x287, a multiple of
// 4, and `bytes` inside video RAM; ecx becomes the offset.
void Pmx1Translator::emit_address_check(uint32_t bytes) {
  emit_mov(eax, ecx);
  emit_shr(eax, 26);
  emit_mov(r8d, mem(rbx, window_at));
  emit_and(r8d, 63);
  emit_cmp(eax, r8d);
  emit_slow_path(emit_jcc(Cond::ne));
  emit_test(ecx, 3u);
  emit_slow_path(emit_jcc(Cond::ne));
  emit_and(ecx, 0x3FFFFFF);
  emit_cmp(ecx, int32_t(vram_size < bytes ? 0 : vram_size - bytes));
  emit_slow_path(emit_jcc(vram_size < bytes ? Cond::ae : Cond::a));
}

// A store of `value` at address register n + offset: inline only into a page
// already dirty and a chunk free of code (else the handler stores, marks the
// page and notices the code).
void Pmx1Translator::emit_store(const Mem& value, bool write_back, unsigned n, uint32_t offset) {
  const Mem address = reg_mem(n < 16 ? 3 : 4, n & 15);
  emit_mov(ecx, address);
  if (offset) emit_add(ecx, int32_t(offset));
  emit_mov(r11d, ecx);
  emit_address_check(4);
  emit_mov(eax, ecx);
  emit_shr(eax, 12);
  emit_movabs(r9, reinterpret_cast<uintptr_t>(dirty_map));
  emit_cmp(byte_ptr(r9, rax, 1, 0), 0);
  emit_slow_path(emit_jcc(Cond::e));
  emit_mov(eax, ecx);
  emit_shr(eax, 6);
  emit_movabs(r9, reinterpret_cast<uintptr_t>(code_marks));
  emit_cmp(byte_ptr(r9, rax, 1, 0), 0);
  emit_slow_path(emit_jcc(Cond::ne));
  if (write_back) emit_mov(address, r11d);
  emit_mov(edx, value);
  emit_mov(mem(r13, rcx, 1, 0), edx);
}

// The eight bytes at the address in ecx, checked, into the queue's slot past
// its tail (eax: that slot, r8: the bytes); the count is left as it was.
void Pmx1Translator::emit_queue_tail_store() {
  emit_address_check(8);
  emit_mov(eax, mem(rbx, queue_head_at));
  emit_add(eax, mem(rbx, queue_count_at));
  emit_and(eax, 15);
  emit_mov(r8, mem(r13, rcx, 1, 0));
  emit_mov(mem(rbx, rax, 8, queue_at), r8);
}

// The eight bytes at the address in eax into the queue's tail.
void Pmx1Translator::emit_queue_push() {
  emit_cmp(dword_ptr(rbx, queue_count_at), 16);
  emit_slow_path(emit_jcc(Cond::ae));
  emit_mov(ecx, eax);
  emit_queue_tail_store();
  emit_add(dword_ptr(rbx, queue_count_at), 1);
}

bool Pmx1Translator::emit_load_store(Pmx1Core&, const Pmx1Entry& e, uint32_t) {
  const uint32_t w = e.word, top = w >> 24, g = (w >> 1) & 15, offset = (w >> 6) & 0xFC;
  if ((w & 0xE1) != 0x20 || g < 1 || g > 4 || top == 0xB7) return false;
  const bool write_back = (top & 15) == 6;
  if (top == 0xB2 || top == 0xB6) {
    emit_store(reg_mem(g, e.a), write_back, e.b, offset);
    return true;
  }
  // 0xC2, 0xC6: the eight bytes at ea into the queue's tail, the head's first
  // word into register A.
  const Mem address = reg_mem(e.b < 16 ? 3 : 4, e.b & 15);
  emit_cmp(dword_ptr(rbx, queue_count_at), 16);
  emit_slow_path(emit_jcc(Cond::ae));
  emit_mov(ecx, address);
  if (offset) emit_add(ecx, int32_t(offset));
  emit_mov(r11d, ecx);
  emit_queue_tail_store();
  emit_mov(eax, mem(rbx, queue_head_at));
  emit_mov(r8d, mem(rbx, rax, 8, queue_at));
  emit_add(eax, 1);
  emit_and(eax, 15);
  emit_mov(mem(rbx, queue_head_at), eax);
  if (write_back) emit_mov(address, r11d);
  emit_mov(reg_mem(g, e.a), r8d);
  return true;
}

}  // namespace vesk
