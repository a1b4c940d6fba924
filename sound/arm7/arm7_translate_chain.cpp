// The ARM7 translator's chaining: a block's jumps to the blocks it leads to,
// links still pending until their target is made, and the dispatcher's lookup.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_translate_internal.h"

namespace vesk {

using namespace arm7;
using namespace x64;

// Links blocks so that most transitions need no lookup. A jump to a block not yet made goes to the
// dispatcher and is kept under its target address; enter_block points it at the block later. While
// a loop is remembered, the flag test sends jumps through the dispatcher, where find_block counts
// instructions and stops at the loop start. pc must be stored before the jump.
void Arm7Translator::emit_chain(Arm7& core, uint32_t target, bool pending) {
  emit_cmp(byte_ptr(rbx, remembered_at), 0);
  emit_j(Cond::ne, Label(dispatcher));
  const bool reachable = (target & 3) == 0 && in_window(core, target);
  const uint32_t* slot = reachable ? map_slot(core, target) : nullptr;
  if (slot && *slot) {
    emit_jmp(Label(*slot));
    return;
  }
  if (!pending || !reachable) {
    emit_jmp(Label(dispatcher));
    return;
  }
  // rel32 however near the dispatcher: the link is pointed at the block later.
  const uint32_t link = emit_jmp_hole();
  patch_rel32(code, dispatcher, link);
  core.pending_links[target].push_back(link);
}

// One table per 4 KB page, one zeroed entry per word. The address is not masked, so it must lie in
// the window.
void arm7::make_tables(Arm7& core, uint32_t address) {
  const uint32_t page = address >> 12;
  Arm7::Inside inside(core);
  if (!inside.block_map()[page]) inside.block_map()[page].reset(new uint32_t[1024]());
  if (!inside.block_lengths()[page]) inside.block_lengths()[page].reset(new uint8_t[1024]());
}

void Arm7Translator::enter_block(Arm7& core, uint32_t address, uint32_t position, uint32_t count) {
  make_tables(core, address);
  // Address 0x1234 is page 1, entry 0x8D.
  core.block_map[address >> 12][(address >> 2) & 0x3FF] = position;
  core.block_lengths[address >> 12][(address >> 2) & 0x3FF] = uint8_t(count);
  const auto links = core.pending_links.find(address);
  if (links != core.pending_links.end()) {
    for (uint32_t hole : links->second) patch_rel32(code, position, hole);
    core.pending_links.erase(links);
  }
}

const uint8_t* Arm7::find_block(Arm7& core) {
  const uint32_t pc = core.pc;
  if ((pc & 3) || !in_window(core, pc)) return nullptr;
  const uint32_t* slot = map_slot(core, pc);
  if (!slot || !*slot) return nullptr;
  if (core.idle().remembered_loop) {
    const uint64_t now = core.executed + core.failed_conditions;
    // Counting down may end the remembering, so the flag is tested again below.
    count_down(core, now - core.count_at_block_entry);
    core.count_at_block_entry = now;
    // Null leads to the exit, and run_blocks then decides how to go on from pc.
    if (core.idle().remembered_loop && (at_loop_start(core, pc) || holds_loop_start(core, pc, block_length(core, pc))))
      return nullptr;
  }
  return core.translator->code + *slot;
}

}  // namespace vesk
