// The sound board's ARM7: ARM-state code of architecture version 4 (no Thumb,
// no coprocessors), run from the board's wave RAM through a window the core
// reads directly, everything else through the board's Arm7Bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sound/arm7/arm7_bus.h"

namespace vesk {

class Arm7Translator;
struct Arm7TranslatorDeleter {
  void operator()(Arm7Translator* translator) const;
};

class Arm7 {
 public:
  // Runs one instruction whose condition has passed; the program counter is
  // already the instruction's address + 4. Adds its cycles to instruction_cycles.
  using Handler = void (*)(Arm7& core, uint32_t word);

  // The decoded-instruction cache's entry, the translator's inline form and
  // the decoder's answer (arm7_internal.h).
  struct DecodedEntry;
  enum class Inline : uint8_t;
  struct Decoding;

  // The register snapshot, also the ARM7's part of the sound board's state item.
  struct Registers {
    uint32_t r[8];
    uint32_t pc;
    uint32_t cpsr;
    uint32_t user[7];  // r8-r14
    uint32_t fiq[7];   // r8-r14
    uint32_t irq[2], svc[2], abt[2], und[2];  // r13, r14
    uint32_t spsr[5];  // FIQ, IRQ, SVC, ABT, UND
    uint8_t irq_input, fiq_input;
    uint8_t zero[2];
  };

  static constexpr uint32_t mode_usr = 0x10, mode_fiq = 0x11, mode_irq = 0x12, mode_svc = 0x13, mode_abt = 0x17,
                            mode_und = 0x1B, mode_sys = 0x1F;
  static constexpr uint32_t flag_n = 1u << 31, flag_z = 1u << 30, flag_c = 1u << 29, flag_v = 1u << 28,
                            flag_i = 1u << 7, flag_f = 1u << 6, flag_t = 1u << 5;

  // Truth tables by condition field: the condition passes when bit (CPSR >> 28) is set.
  static constexpr uint16_t conditions[16] = {0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
                                              0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0x0000};
  static bool condition_passes(uint32_t word, uint32_t cpsr) { return (conditions[word >> 28] >> (cpsr >> 28)) & 1; }

  explicit Arm7(Arm7Bus* bus);
  ~Arm7();
  Arm7(const Arm7&) = delete;
  Arm7& operator=(const Arm7&) = delete;

  void reset();

  // Runs for a cycle budget; returns the cycles run (the last instruction may run over).
  uint32_t run(uint32_t budget);

  // Translation to host code: the translator over a buffer of 8 MB near the
  // program's code, or over one made by map_code (null: translation stays off).
  void enable_translation();
  void enable_translation(uint8_t* buffer, uint32_t length);
  // Drops all host code and the tables that lead to it.
  void forget_translations();
  // Bytes of host code written since the buffer last restarted (0 without a translator).
  uint32_t host_code_size() const;

  // The window on wave RAM: a change settles the idle-loop skipping, forgets
  // the remembered loop and drops the host code made from the old window.
  void set_window(uint8_t* ram, uint32_t size, uint32_t mask);
  // The FIQ line; a change settles the idle-loop skipping first.
  void set_fiq(bool level);

  // Idle-loop skipping on (normal) or off, with the countdown, back-off,
  // trip limit and remembered loop as a reset leaves them.
  void enable_idle_skipping(bool on);
  // After a state load: no instruction in progress, and the idle-loop
  // skipping back to normal (when on) without a wake.
  void after_state_load();
  // The pages another agent's accesses must be tested against this frame:
  // those a skipped loop changed (reads) and those a recorded or skipped trip
  // touched (writes); null when nothing is watched.
  const uint8_t* read_watch() const;
  const uint8_t* write_watch() const;

  void save_registers(Registers& out) const;
  void load_registers(const Registers& in);

  // Another agent is about to read or write [address, address + length) of RAM (masked).
  void before_other_read(uint32_t address, uint32_t length);
  void before_other_write(uint32_t address, uint32_t length);
  // Leaves a recording (dropped) or a skipped loop (woken) before the surroundings change.
  void settle();

  // The core's own steps, for its handlers and translator (arm7_internal.h).
  void switch_mode(uint32_t mode);
  uint32_t take_interrupt();
  void undefined_instruction();
  static Handler decode(uint32_t word);
  static Decoding decoding(uint32_t word);
  // 0-4 for FIQ, IRQ, SVC, ABT, UND; 5 for a mode without an SPSR.
  static uint32_t spsr_index(uint32_t mode);

  uint32_t read8(uint32_t address);
  uint32_t read16(uint32_t address);
  uint32_t read32(uint32_t address);
  void write8(uint32_t address, uint32_t value);
  void write16(uint32_t address, uint32_t value);
  void write32(uint32_t address, uint32_t value);

  void trace_access(char kind, uint32_t address, uint32_t size, uint32_t value);
  void trace_message(const char* text, uint32_t value);

  // Instruction semantics: the generic executor and its class executors.
  void execute(uint32_t word);
  void data_processing(uint32_t word);
  void single_transfer(uint32_t word);
  void halfword_transfer(uint32_t word);
  void block_transfer(uint32_t word);
  void swap(uint32_t word);
  void multiply(uint32_t word);
  void multiply_long(uint32_t word);
  void branch_exchange(uint32_t word);
  void branch(uint32_t word);
  void branch_link(uint32_t word);
  void psr_transfer(uint32_t word, uint32_t value);
  void software_interrupt(uint32_t word);
  void undefined(uint32_t word);
  uint32_t shifter_operand(uint32_t word, bool s, uint32_t& carry_out);
  uint32_t register_shift_operand(uint32_t word, uint32_t& carry_out);
  uint32_t add_with_flags(uint32_t a, uint32_t b, uint32_t carry);
  uint32_t subtract_with_flags(uint32_t a, uint32_t b, uint32_t carry);
  uint32_t compare_flags(uint32_t a, uint32_t b) { return subtract_with_flags(a, b, 1); }

  // The state, in this order. The board sets the trace file directly, the
  // window and the FIQ input through set_window and set_fiq.
  Arm7Bus* bus;
  uint8_t* ram = nullptr;
  uint32_t ram_size = 0;
  uint32_t ram_mask = 0;
  FILE* trace = nullptr;
  uint32_t r[16] = {};  // r0-r14 of the current mode; r[15] unused
  uint32_t pc = 0;      // next fetch; while an instruction runs, its address + 4
  uint32_t cpsr = 0;
  uint32_t user_bank[7] = {};
  uint32_t fiq_bank[7] = {};
  uint32_t irq_bank[2] = {}, svc_bank[2] = {}, abt_bank[2] = {}, und_bank[2] = {};
  uint32_t spsr[5] = {};
  bool irq_input = false;
  bool fiq_input = false;
  uint32_t instruction_address = 0;
  uint32_t instruction_cycles = 0;
  uint64_t executed = 0;
  uint64_t failed_conditions = 0;
  uint64_t count_at_block_entry = 0;

  bool decoded = true;  // the decoded-instruction cache's switch

  // The idle-loop records (arm7_internal.h).
  struct Idle;
  Idle& idle();
  const Idle& idle() const;

  // The private run paths and tables below, for the core's helpers and the
  // tests (arm7_internal.h).
  class Inside;

 private:
  friend class Arm7Translator;

  // The run paths under run(): one cached step, cached steps to the budget,
  // one step without the cache, translated blocks until the turn ends.
  uint32_t step_cached();
  uint32_t run_cached(uint32_t done, uint32_t budget);
  uint32_t step_uncached();
  uint32_t run_blocks(uint32_t cycles, uint32_t budget);
  // The dispatcher's lookup: the host code of the block at the program counter, or null.
  static const uint8_t* find_block(Arm7& core);
  DecodedEntry& lookup(uint32_t offset);

  // The idle-loop skipping's steps (arm7_idle.cpp, arm7_logging.cpp).
  // Logging while a trip is recorded (mode 2).
  void log_read(uint32_t address, uint32_t size, uint32_t value);
  void log_write(uint32_t address, uint32_t size, uint32_t value);
  bool same_registers(const Registers& snapshot) const;
  bool reads_unchanged();
  bool collect_loop_writes();
  void wake();
  void drop_recording();
  // Pieces of run(): before its loop, one recorded step, the skip of the rest
  // of the budget, and the re-entry test of a remembered loop.
  void idle_before_run();
  uint32_t record_step();
  uint32_t skip(uint32_t cycles, uint32_t budget);
  bool reenter();

  // Decoded-instruction cache: one page of 1024 entries per 4 KB of RAM offsets.
  std::array<std::unique_ptr<DecodedEntry[]>, 2048> decoded_pages;

  // Translator.
  std::unique_ptr<Arm7Translator, Arm7TranslatorDeleter> translator;
  bool translate = false;
  uint8_t stale = 0;
  uint32_t stale_block = 0;
  std::array<std::unique_ptr<uint32_t[]>, 2048> block_map;
  std::unordered_map<uint32_t, std::vector<uint32_t>> pending_links;
  std::array<std::unique_ptr<uint8_t[]>, 2048> block_lengths;

  // Idle-loop skipping: the records in place, so translated code reaches
  // them at a fixed offset from the core.
  static constexpr std::size_t idle_size = 3400;
  alignas(8) unsigned char idle_storage[idle_size];

 public:
  uint64_t skipped_cycles = 0;  // statistics: cycles passed over while skipping
};

static_assert(sizeof(Arm7::Registers) == 152);

}  // namespace vesk
