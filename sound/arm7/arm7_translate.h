// The ARM7 translator: blocks of ARM code from the RAM window turned into
// x86-64 code in an executable buffer, chained to each other and run through
// a trampoline. Instructions it does not render inline call their handler.
// The block driver, entry and exit are in arm7_translate.cpp, the guest
// registers in arm7_translate_regs.cpp, the inline bodies by family in
// arm7_translate_ops_*.cpp and the chaining in arm7_translate_chain.cpp; all
// of them emit through HostCode's verbs.
//
// Generated code keeps the core in rbx, the cycles used in r12d, the budget in
// r14d, the RAM pointer in r13 and the instructions executed since the last
// commit in r15; eax, ecx, edx, r8d, r9d and r10d are scratch.
#pragma once

#include <cstdint>
#include <vector>

#include "hostcode/host_code.h"
#include "sound/arm7/arm7.h"

namespace vesk {

class Arm7Translator : public HostCode {
 public:
  static constexpr uint32_t buffer_size = 8u << 20;
  static constexpr uint32_t block_room = 0x8000;  // what one block with its stubs may need
  static constexpr uint32_t most_instructions = 32;

  struct Fixup {
    uint32_t hole, address;
  };
  using Entry = uint32_t (*)(Arm7* core, const uint8_t* code, uint32_t cycles, uint32_t budget);

  // Takes over a buffer made by map_code (null: no translation).
  Arm7Translator(Arm7& core, uint8_t* mapped, uint32_t length);

  // Restarts the buffer with the entry, the exit and the dispatcher.
  void emit_arm7_trampoline();
  // Translates the block at `address` (word-aligned, inside the window) and
  // enters it in the core's tables; returns its position.
  uint32_t translate(Arm7& core, uint32_t address);

  // Positions of the core's fields the generated code addresses through rbx.
  int32_t registers_at, pc_at, instruction_address_at, cpsr_at, instruction_cycles_at, executed_at, irq_at, fiq_at,
      ram_at, stale_at, stale_block_at, remembered_at, failed_at, ram_size_at, ram_mask_at, block_map_at;
  uint32_t window_limit = 0x800000;
  const uint8_t* (*lookup)(Arm7&) = &Arm7::find_block;
  uint32_t dispatcher = 0;
  uint32_t block_start = 0;
  std::vector<Fixup> self_check_exits;
  std::vector<Fixup> budget_exits;
  Entry entry = nullptr;

 private:
  // The block driver (arm7_translate.cpp).
  void emit_instruction(Arm7& core, uint32_t a, uint32_t w);
  void emit_arm7_handler_call(uint32_t a, uint32_t w, Arm7::Handler handler);
  void emit_arm7_budget_check(uint32_t address);
  void emit_cycles_and_count(uint32_t cycles);

  // Inline bodies by family (arm7_translate_ops_*.cpp).
  void emit_arm7_data_processing(uint32_t a, uint32_t w);
  void emit_single_transfer(uint32_t a, uint32_t w, Arm7::Handler handler);
  void emit_block_transfer(Arm7& core, uint32_t a, uint32_t w, Arm7::Handler handler);
  void emit_branch(Arm7& core, uint32_t a, uint32_t w);

  // Chaining (arm7_translate_chain.cpp). A jump to the block at `target` when
  // one exists, else to the dispatcher, remembered in the pending links (when
  // `pending`).
  void emit_chain(Arm7& core, uint32_t target, bool pending);
  // Enters the block of `count` instructions at `address` in the core's tables
  // and points the links pending on it at `position`.
  void enter_block(Arm7& core, uint32_t address, uint32_t position, uint32_t count);

  // Guest registers (arm7_translate_regs.cpp). Through the index map (0-3:
  // eax, ecx, edx, r8d): a word or byte of RAM at [r8 + r13 + displacement]
  // into a register; a move; an operation of the ALU map (0-6: ADD, ADC, SUB,
  // SBB, AND, OR, XOR).
  void emit_load_arm_register(x64::Reg32 host, uint32_t n, uint32_t value_of_r15);
  void emit_store_arm_register(uint32_t n, x64::Reg32 host);
  void emit_arm7_load(uint8_t index, bool byte, uint32_t displacement);
  void emit_arm7_mov(uint8_t to, uint8_t from);
  void emit_arm7_alu(uint8_t operation, uint8_t to, uint8_t from);
  void emit_arm7_carry_in(bool complement);
  // N and Z from eax, C from r8d and V from r9d when given, into the CPSR.
  void emit_arm7_nz(bool carry, bool overflow);
  // op edx, reg.
  void emit_reg_edx(x64::Alu operation, x64::Reg32 reg);
  // setcc r9b, then movzx r9d, r9b.
  void emit_setcc_r9(x64::Cond condition);
  void emit_shl_imm(x64::Reg32 host, uint8_t amount) { emit_arm7_shift_imm(x64::Shift::shl, host, amount); }
  // A shift by an immediate (the shift map gives it for ARM's four types).
  void emit_arm7_shift_imm(x64::Shift operation, x64::Reg32 host, uint8_t amount);
};

}  // namespace vesk
