// The PMX1 translator's links: a block's jumps to the blocks it leads to,
// links pending until their target is compiled, and the exit stubs.
#include "pmx1/translate.h"

namespace vesk {

using namespace x64;

void Pmx1Translator::emit_jump_to_block(Pmx1Core& core, uint32_t address) {
  const uint32_t o = address & 0x3FFFFFF;
  if (!(address & 3) && vram_size >= 4 && o <= vram_size - 4) {
    const uint32_t number = core.block_index[(address >> 2) & 0xFFFF];
    if (number && core.blocks[number - 1].address == address && core.blocks[number - 1].host_code) {
      emit_jmp(Label(core.blocks[number - 1].host_code));
      return;
    }
  }
  // rel32 however near the dispatcher: the link is pointed at the block later.
  const uint32_t hole = emit_jmp_hole();
  patch_rel32(code, dispatch_label, hole);
  links.push_back({address, hole});
}

// Stub A: a word no longer matched at entry ecx; stub B: entry ecx's handler
// asked to stop with eax.
void Pmx1Translator::emit_exit_stubs() {
  if (mismatch_exits.empty() && result_exits.empty()) return;
  Label stub_a, stub_b;
  for (const Exit& x : mismatch_exits) {
    patch_rel32(code, size, x.hole);
    emit_mov(ecx, uint64_t(x.index));
    emit_jmp(stub_a);
  }
  for (const Exit& x : result_exits) {
    patch_rel32(code, size, x.hole);
    emit_mov(ecx, uint64_t(x.index));
    emit_jmp(stub_b);
  }
  bind(stub_a);
  emit_mov(dword_ptr(rbx, exit_block_at), uint64_t(current_block));
  emit_mov(dword_ptr(rbx, exit_changed_at), uint64_t(1));
  emit_mov(mem(rbx, exit_index_at), ecx);
  emit_jmp(Label(exit_label));
  bind(stub_b);
  emit_mov(dword_ptr(rbx, exit_block_at), uint64_t(current_block));
  emit_mov(mem(rbx, exit_result_at), eax);
  emit_mov(mem(rbx, exit_index_at), ecx);
  emit_jmp(Label(exit_label));
}

void Pmx1Translator::enter_block(Pmx1Core& core, uint32_t address, uint32_t position) {
  for (const auto& [target, hole] : links) core.pending_links[target].push_back(hole);
  links.clear();
  const auto pending = core.pending_links.find(address);
  if (pending != core.pending_links.end()) {
    for (uint32_t hole : pending->second) patch_rel32(code, position, hole);
    core.pending_links.erase(pending);
  }
}

}  // namespace vesk
