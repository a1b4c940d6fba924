// The ARM7 translator's own encoders, beside HostCode's.
#include "sound/arm7/arm7_translate.h"

#include "sound/arm7/arm7_translate_host.h"

namespace vesk {

using namespace arm7;

// Writes x86-64 instructions byte by byte, taking registers as plain numbers. A REX prefix comes
// first when a register number is 8 or higher, then the opcode, the ModRM byte and last a
// displacement or immediate, because the processor reads them in that order.
void Arm7Translator::emit_raw(std::initializer_list<uint8_t> bytes) {
  emit_bytes(bytes.begin(), uint32_t(bytes.size()));
}

void Arm7Translator::emit_mov_imm(uint8_t host, uint32_t value) {
  if (host >= 8) emit_raw({0x41});
  emit_raw({uint8_t(0xB8 | (host & 7))});
  emit_u32(value);
}

// The digit fills ModRM's reg field and selects the shift: digit 5 (SHR) on host 8 by 31 gives 41
// C1 E8 1F.
void Arm7Translator::emit_arm7_shift_imm(uint8_t digit, uint8_t host, uint8_t amount) {
  if (host >= 8) emit_raw({0x41});
  emit_raw({0xC1, uint8_t(0xC0 | digit << 3 | (host & 7)), amount});
}

void Arm7Translator::emit_state_imm32(int32_t at, uint32_t value) {
  emit_state_op(0xC7, 0, at);
  emit_u32(value);
}

void Arm7Translator::emit_jcc_to(uint8_t condition, uint32_t target) {
  patch_rel32(code, target, emit_jcc(uint8_t(0x80 | condition)));
}

void Arm7Translator::emit_arm7_ram_op(const uint8_t* opcode, uint32_t count, uint8_t reg, uint32_t displacement) {
  emit_raw({uint8_t(0x43 | (reg >= 8 ? 4 : 0))});  // REX.X (r13 index), REX.B (r8 base)
  emit_bytes(opcode, count);
  // A one-byte displacement is sign-extended, so 0x80 would mean -128; from there on four bytes
  // are used.
  const uint8_t mod = displacement == 0 ? 0x00 : displacement < 0x80 ? 0x40 : 0x80;
  emit_raw({uint8_t(mod | (reg & 7) << 3 | 4), 0x28});  // SIB: index r13, base r8
  if (mod == 0x40)
    emit_raw({uint8_t(displacement)});
  else if (mod == 0x80)
    emit_u32(displacement);
}

void Arm7Translator::emit_reg_edx(uint8_t opcode, uint8_t reg) { emit_reg_reg(opcode, edx, reg); }

void Arm7Translator::emit_setcc_r9(uint8_t condition) { emit_setcc(condition, r9); }

}  // namespace vesk
