// The ARM7 translator's branches: B and BL, chained to their target's block.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_translate_host.h"

namespace vesk {

using namespace arm7;

void Arm7Translator::emit_branch(Arm7& core, uint32_t a, uint32_t w) {
  const uint32_t target = a + 8 + (uint32_t(int32_t(w << 8) >> 8) << 2);
  if (w & (1u << 24)) emit_state_imm32(registers_at + 4 * 14, a + 4);
  emit_cycles_and_count(3);
  emit_state_imm32(pc_at, target);
  emit_reg_reg(op_cmp, r12, r14);
  emit_jcc_to(cc_ae, exit_label);
  emit_chain(core, target, true);
}

}  // namespace vesk
