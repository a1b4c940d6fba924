// The ARM7 translator's branches: B and BL, chained to their target's block.
#include "sound/arm7/arm7_translate.h"

namespace vesk {

using namespace x64;

void Arm7Translator::emit_branch(Arm7& core, uint32_t a, uint32_t w) {
  const uint32_t target = a + 8 + (uint32_t(int32_t(w << 8) >> 8) << 2);
  if (w & (1u << 24)) emit_mov(dword_ptr(rbx, registers_at + 4 * 14), uint64_t(a + 4));
  emit_cycles_and_count(3);
  emit_mov(dword_ptr(rbx, pc_at), uint64_t(target));
  emit_cmp(r12d, r14d);
  emit_j(Cond::ae, Label(exit_label));
  emit_chain(core, target, true);
}

}  // namespace vesk
