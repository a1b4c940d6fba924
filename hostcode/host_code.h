// The x86-64 code emitter shared by the SH-4, ARM7 and PMX1 translators: an
// executable buffer mapped within rel32 reach of the program's own code, a write
// position, and encoders that append machine code there.
//
// Registers are x86-64 numbers: 0 eax, 1 ecx, 2 edx, 3 ebx, 4 esp, 5 ebp, 6 esi,
// 7 edi, 8-15 r8d-r15d. Encoders act on 32-bit registers unless they say otherwise.
// Condition codes are the x86 ones (0x4 e, 0x5 ne, 0x3 ae, 0x7 a, 0xD ge, 0xF g).
// A position is a u32 offset from `code`; the address of position p is code + p.
//
// The encoders check nothing: no bound against `capacity`, no register range.
// A translator keeps enough room free before it starts a unit of code.
#pragma once

#include <cstdint>
#include <type_traits>

namespace vesk {

// An anonymous private mapping, readable, writable and executable at once. With an
// address, exactly there and never over an existing mapping (MAP_FIXED_NOREPLACE);
// null when the kernel refuses or places it elsewhere. With null, the kernel chooses.
uint8_t* map_code(void* address, uint32_t length);

// A buffer within rel32 reach of the program's code, so that calls from it reach the
// program's functions in 5 bytes: tried at 64 MiB steps above and below the code,
// 23 steps each way, then wherever the kernel likes (calls then take the long form).
uint8_t* map_near_text(uint32_t length);

// Makes the jump whose 4-byte hole lies at `hole` land on `target`.
void patch_rel32(uint8_t* code, uint32_t target, uint32_t hole);

// The head of every translator object. It owns its buffer: the buffer never moves
// or grows and is unmapped when the head is destroyed.
struct HostCode {
  uint8_t* code = nullptr;  // null when no buffer could be mapped: emit nothing then
  uint32_t capacity = 0;
  uint32_t size = 0;        // write position; every encoder appends here
  uint32_t exit_label = 0;  // position of the shared exit (the epilogue)
  uint64_t far_calls = 0;   // calls emitted in the long form since the head was made

  HostCode() = default;
  // Maps `length` bytes near the program's code (map_near_text).
  explicit HostCode(uint32_t length);
  // Takes over a buffer made by map_code.
  HostCode(uint8_t* mapped, uint32_t length);
  ~HostCode();
  HostCode(const HostCode&) = delete;
  HostCode& operator=(const HostCode&) = delete;

  void emit_u32(uint32_t value);
  // target - (size + 4): the displacement of a jump whose field ends here.
  void emit_rel32(uint32_t target);
  // 0F, second_byte (0x80 | condition), then a hole; returns the hole's position.
  uint32_t emit_jcc(uint8_t second_byte);
  uint32_t emit_jne();
  void emit_jmp(uint32_t target);
  // call rel32 when the target is in reach of this instruction, else
  // mov rax, imm64; call rax (rax is lost), counted in far_calls.
  void emit_call(const void* target);
  template <class F>
    requires std::is_function_v<F>
  void emit_call(F* function) {
    emit_call(reinterpret_cast<const void*>(function));
  }
  // opcode with register r and the operand [rbx + displacement], always disp32;
  // the caller appends any immediate. Byte opcodes with r 4-7 mean ah-bh.
  void emit_state_op(uint8_t opcode, uint8_t r, int32_t displacement);
  // opcode with ModRM mod 3: e.g. 89 mov rm, reg; 8B mov reg, rm; 01 add rm, reg.
  void emit_reg_reg(uint8_t opcode, uint8_t rm, uint8_t reg);
  // Group 1 (0 add, 1 or, 4 and, 5 sub, 6 xor, 7 cmp) of r with an immediate,
  // in the imm8 form when the value fits a signed byte.
  void emit_alu_imm(uint8_t operation, uint8_t r, int32_t value);
  void emit_and_imm(uint8_t r, int32_t value);
  void emit_add_imm(uint8_t r, int32_t value);
  // setcc on the low byte of r (spl-dil for 4-7, never ah-bh), then movzx r, that byte.
  void emit_setcc(uint8_t condition, uint8_t r);
  // Restarts the buffer at position 0 and opens the frame of translated code: saves
  // rbx, r12, rbp, r13, r14, r15, aligns rsp to 16 for calls, rbx = first argument.
  void emit_prologue();
  // Closes that frame and returns with rax as the result; its position is what a
  // translator keeps in exit_label.
  void emit_epilogue();
  // Raw bytes (the translators pass 2 or 3).
  void emit_bytes(const uint8_t* bytes, uint32_t count);

 private:
  void put(uint8_t byte) { code[size++] = byte; }
};

}  // namespace vesk
