// The PMX1 translator: thread 0's blocks turned into x86-64 code in an
// executable buffer, linked to each other and run through a trampoline.
// Instructions it does not render inline call their step handler. The block
// driver, entry and exit are in translate.cpp, the inline bodies by family in
// translate_ops_*.cpp, the video RAM accesses in translate_access.cpp and the
// links between blocks in translate_chain.cpp; all emit through HostCode.
//
// Generated code keeps the core in rbx, video RAM in r13, the instructions of
// the blocks finished in this run in r12d and the run's budget in r14d; eax,
// ecx, edx and r8d-r11d are scratch within one instruction. Thread state lives
// in the core only: every instruction loads and stores its registers there.
#pragma once

#include <cstdint>
#include <vector>

#include "hostcode/host_code.h"
#include "pmx1/pmx1.h"

namespace vesk {

class Pmx1Translator : public HostCode {
 public:
  static constexpr uint32_t buffer_size = 4u << 20;
  static constexpr uint32_t block_room = 0x8000;  // what one block with its stubs may need

  using Entry = int (*)(Pmx1Core* core, const uint8_t* code, uint32_t budget, unsigned char* vram);
  struct Exit {
    uint32_t hole, index;
  };
  struct SlowPath {
    std::vector<uint32_t> holes;
    Pmx1Handler handler;
    const Pmx1Entry* entry;
    uint32_t index, resume;
  };

  // Takes over a buffer made by map_code (null: no translation).
  Pmx1Translator(Pmx1Core& core, uint8_t* mapped, uint32_t length);

  // Restarts the buffer with the entry, the exit and the dispatcher.
  void emit_pmx1_trampoline();
  // Compiles block number + 1 `block`; sets its host code.
  void compile(Pmx1Core& core, uint32_t block);
  // The inline code of one entry at `index` of the block; false when its form
  // is not rendered inline.
  bool translate(Pmx1Core& core, const Pmx1Entry& entry, uint32_t index);

  // Displacements from the core of the fields generated code addresses.
  int32_t flags_at, countdown_at, pending_pc_at, pc_at, exit_block_at, exit_index_at, exit_result_at,
      exit_changed_at, implicit_at, plain_marks_at, readback_at, queue_count_at, queue_head_at, queue_at, window_at,
      registers_at, executed_inline_at;
  uint32_t vram_size = 0;
  const uint8_t* dirty_map = nullptr;
  const uint8_t* code_marks = nullptr;
  const uint8_t* (*block_finder)(Pmx1Core&) = &Pmx1Core::find_block;
  uint32_t dispatch_label = 0;
  uint32_t current_block = 0;
  std::vector<Exit> mismatch_exits;
  std::vector<Exit> result_exits;
  std::vector<SlowPath> slow_paths;
  std::vector<std::pair<uint32_t, uint32_t>> links;  // address, hole: pending once the block is done
  Entry entry = nullptr;
  // Instructions rendered inline in all compiles (the tests look at it).
  uint64_t inline_count = 0;

 private:
  // The block driver (translate.cpp).
  void emit_handler_call(const Pmx1Entry& entry, uint32_t index);
  void emit_block_end(Pmx1Core& core, const Pmx1Block& block);

  // Inline bodies (translate_ops_*.cpp).
  x64::Mem reg_mem(unsigned group, unsigned index) const;
  // Loads eax with register B of the group, runs op with the immediate or
  // ecx, and leaves the result in eax.
  void emit_alu_imm_op(unsigned op, uint32_t value);
  void emit_alu_reg_op(unsigned op);
  // The flags word of op's result in eax (the host flags still those of the op).
  void emit_flags(unsigned op);
  // A jump over the instruction when its condition fails; bind the label after it.
  void emit_pmx1_condition(unsigned code, x64::Label& skip);
  bool emit_alu_form(Pmx1Core& core, const Pmx1Entry& e, uint32_t index);
  bool emit_move_form(Pmx1Core& core, const Pmx1Entry& e, uint32_t index);

  // Video RAM (translate_access.cpp): the slow path's jumps, the address
  // check of an s-byte access at the address in ecx, and a store of a
  // register at address register n + offset.
  void emit_slow_path(uint32_t hole);
  void emit_address_check(uint32_t bytes);
  void emit_store(const x64::Mem& value, bool write_back, unsigned n, uint32_t offset);
  void emit_queue_push();
  void emit_queue_tail_store();
  bool emit_load_store(Pmx1Core& core, const Pmx1Entry& e, uint32_t index);
  void finish_slow_paths();
  // The entry being compiled and its slow path (an index into slow_paths, or -1).
  const Pmx1Entry* current_entry = nullptr;
  uint32_t current_index = 0;
  int32_t current_slow = -1;

  // Links (translate_chain.cpp).
  void emit_jump_to_block(Pmx1Core& core, uint32_t address);
  void emit_exit_stubs();
  void enter_block(Pmx1Core& core, uint32_t address, uint32_t position);
};

}  // namespace vesk
