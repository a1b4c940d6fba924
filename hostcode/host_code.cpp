/*
 * Maps an executable buffer near the program's own code and appends x86-64 instructions to it at
 * the write position `size`. The constructor does the mapping, emit_prologue rewinds the position
 * to 0, and the encoders then advance it byte by byte. Forward jumps leave a 4-byte hole that
 * patch_rel32 fills once the target is known. The epilogue undoes the prologue's stack layout, so
 * the two byte tables must change together.
 */
#include "hostcode/host_code.h"

#include <sys/mman.h>

#include <cstring>

namespace vesk {

namespace {

constexpr uintptr_t kNearStep = uintptr_t{64} << 20;
constexpr int kNearSteps = 23;  // 23 x 64 MiB = 1.4375 GiB: a 32 MiB buffer still reaches

void store_u32(uint8_t* at, uint32_t value) {
  std::memcpy(at, &value, 4);
}

}  // namespace

uint8_t* map_code(void* address, uint32_t length) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (address)
    flags |= MAP_FIXED_NOREPLACE;
  void* p = mmap(address, length, PROT_READ | PROT_WRITE | PROT_EXEC, flags, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  // Kernels before 4.17 take the flag as a mere hint.
  if (address && p != address) {
    munmap(p, length);
    return nullptr;
  }
  return static_cast<uint8_t*>(p);
}

uint8_t* map_near_text(uint32_t length) {
  // Rounded down to a 64 MiB boundary, so every address tried is page-aligned, as a fixed mapping
  // requires.
  uintptr_t base = reinterpret_cast<uintptr_t>(&map_code) & ~(kNearStep - 1);
  for (int k = 1; k <= kNearSteps; k++) {
    uintptr_t step = kNearStep * k;
    if (uint8_t* p = map_code(reinterpret_cast<void*>(base + step), length))
      return p;
    // Keeps the subtraction from wrapping or giving 0, which map_code would take as "anywhere".
    if (base > step)
      if (uint8_t* p = map_code(reinterpret_cast<void*>(base - step), length))
        return p;
  }
  return map_code(nullptr, length);
}

void patch_rel32(uint8_t* code, uint32_t target, uint32_t hole) {
  // A displacement counts from the end of its field: hole 2 and target 100 store 94. A backward
  // target wraps to the two's complement value.
  store_u32(code + hole, target - hole - 4);
}

HostCode::HostCode(uint32_t length) : code(map_near_text(length)), capacity(length) {}

HostCode::HostCode(uint8_t* mapped, uint32_t length) : code(mapped), capacity(length) {}

HostCode::~HostCode() {
  if (code)
    munmap(code, capacity);
}

void HostCode::emit_u32(uint32_t value) {
  store_u32(code + size, value);
  size += 4;
}

void HostCode::emit_rel32(uint32_t target) {
  // The argument is computed before emit_u32 advances `size`, hence the explicit 4.
  emit_u32(target - (size + 4));
}

uint32_t HostCode::emit_jcc(uint8_t second_byte) {
  put(0x0F);
  put(second_byte);
  uint32_t hole = size;
  // The hole keeps whatever bytes the buffer held, so it must be patched before the code runs.
  size += 4;
  return hole;
}

uint32_t HostCode::emit_jne() {
  return emit_jcc(0x85);
}

void HostCode::emit_jmp(uint32_t target) {
  put(0xE9);
  emit_rel32(target);
}

void HostCode::emit_call(const void* target) {
  uintptr_t to = reinterpret_cast<uintptr_t>(target);
  // 5 is the length of E8 plus rel32. The distance is taken between real addresses, since the
  // target lies outside the buffer.
  uintptr_t end = reinterpret_cast<uintptr_t>(code) + size + 5;
  auto distance = static_cast<int64_t>(to - end);
  if (distance >= INT32_MIN && distance <= INT32_MAX) {
    put(0xE8);
    emit_u32(static_cast<uint32_t>(distance));
    return;
  }
  put(0x48);  // mov rax, imm64
  put(0xB8);
  uint64_t address = to;
  std::memcpy(code + size, &address, 8);
  size += 8;
  put(0xFF);  // call rax
  put(0xD0);
  far_calls++;
}

void HostCode::emit_state_op(uint8_t opcode, uint8_t r, int32_t displacement) {
  if (r >= 8)
    put(0x44);
  put(opcode);
  // Mod 2 with rm 3 is [rbx + disp32]. For r = 9 the REX byte 44 supplies bit 3 and this byte is
  // 8B.
  put(0x80 | (r & 7) << 3 | 3);  // [rbx + disp32]
  emit_u32(static_cast<uint32_t>(displacement));
}

void HostCode::emit_reg_reg(uint8_t opcode, uint8_t rm, uint8_t reg) {
  // 41 extends rm and 44 extends reg; both together give 45.
  uint8_t rex = (rm >= 8 ? 0x41 : 0) | (reg >= 8 ? 0x44 : 0);
  if (rex)
    put(rex);
  put(opcode);
  put(0xC0 | (reg & 7) << 3 | (rm & 7));
}

void HostCode::emit_alu_imm(uint8_t operation, uint8_t r, int32_t value) {
  if (r >= 8)
    put(0x41);
  bool short_form = value >= -128 && value <= 127;
  put(short_form ? 0x83 : 0x81);
  // The operation sits in the reg field: and ecx, 15 becomes 83 E1 0F.
  put(0xC0 | operation << 3 | (r & 7));
  if (short_form)
    put(static_cast<uint8_t>(value));
  else
    emit_u32(static_cast<uint32_t>(value));
}

void HostCode::emit_and_imm(uint8_t r, int32_t value) {
  emit_alu_imm(4, r, value);
}

void HostCode::emit_add_imm(uint8_t r, int32_t value) {
  emit_alu_imm(0, r, value);
}

void HostCode::emit_setcc(uint8_t condition, uint8_t r) {
  // Without a REX byte, byte registers 4-7 would be ah, ch, dh, bh.
  if (r >= 4)
    put(r >= 8 ? 0x41 : 0x40);
  put(0x0F);
  put(0x90 | condition);
  put(0xC0 | (r & 7));
  if (r >= 4)
    put(r >= 8 ? 0x45 : 0x40);
  put(0x0F);
  put(0xB6);
  // Times 9 copies the number into both the reg and rm fields: r = 1 gives C9, movzx ecx, cl.
  put(0xC0 | (r & 7) * 9);
}

void HostCode::emit_prologue() {
  // Six pushes on the caller's rsp = 8 mod 16, then 8 more: rsp = 0 mod 16 at every call.
  static const uint8_t bytes[] = {
      0x53,                    // push rbx
      0x41, 0x54,              // push r12
      0x55,                    // push rbp
      0x41, 0x55,              // push r13
      0x41, 0x56,              // push r14
      0x41, 0x57,              // push r15
      0x48, 0x83, 0xEC, 0x08,  // sub rsp, 8
      0x48, 0x89, 0xFB,        // mov rbx, rdi
  };
  // Discards all code emitted before; positions and holes kept from it become meaningless.
  size = 0;
  emit_bytes(bytes, sizeof bytes);
}

void HostCode::emit_epilogue() {
  static const uint8_t bytes[] = {
      0x48, 0x83, 0xC4, 0x08,  // add rsp, 8
      0x41, 0x5F,              // pop r15
      0x41, 0x5E,              // pop r14
      0x41, 0x5D,              // pop r13
      0x5D,                    // pop rbp
      0x41, 0x5C,              // pop r12
      0x5B,                    // pop rbx
      0xC3,                    // ret
  };
  emit_bytes(bytes, sizeof bytes);
}

void HostCode::emit_bytes(const uint8_t* bytes, uint32_t count) {
  std::memcpy(code + size, bytes, count);
  size += count;
}

}  // namespace vesk
