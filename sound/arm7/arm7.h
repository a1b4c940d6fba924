// The sound board's ARM7: ARM-state code of architecture version 4 (no Thumb,
// no coprocessors), run from the board's wave RAM through a window the core
// reads directly, everything else through the board's Arm7Bus.
#pragma once

#include <array>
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

  struct DecodedEntry {
    uint32_t word;
    Handler handler;
  };

  // What the translator may make of an instruction: the inline body of its
  // form's family, or, for none, a call of its handler. The body's own tests
  // on the word and the RAM window still apply.
  enum class Inline : uint8_t { none, data_processing, single_transfer, block_transfer, branch };
  // The decoder's answer: the handler and the inline form.
  struct Decoding {
    Handler handler;
    Inline form;
  };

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

  // Idle-loop records.
  struct OldByte {
    uint32_t address;
    uint8_t value;
  };
  struct OutsideRead {
    uint32_t position, address, size, value;
  };
  struct TripRecord {
    uint32_t word;
    uint32_t read_start, read_end;    // end 0: none
    uint32_t write_start, write_end;  // end 0: none
    uint8_t passed;
  };
  struct RamLogEntry {
    uint32_t address, value;
    uint8_t size, write;
  };
  struct RecheckEntry {
    uint32_t address, value;
    uint8_t size;
  };
  struct FinalByte {
    uint32_t address;
    uint8_t value;
  };
  struct HeldRange {
    uint32_t start, length;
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
  uint32_t step_cached();
  uint32_t run_cached(uint32_t done, uint32_t budget);
  uint32_t step_uncached();

  // Translation to host code: the translator over a buffer of 8 MB near the
  // program's code, or over one made by map_code (null: translation stays off).
  void enable_translation();
  void enable_translation(uint8_t* buffer, uint32_t length);
  // Drops all host code and the tables that lead to it.
  void forget_translations();
  // The dispatcher's lookup: the host code of the block at the program counter, or null.
  static const uint8_t* find_block(Arm7& core);
  // Translated blocks from the program counter until the turn ends.
  uint32_t run_blocks(uint32_t cycles, uint32_t budget);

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

  void save_registers(Registers& out) const;
  void load_registers(const Registers& in);

  // Idle-loop logging while a trip is recorded (mode 2).
  void log_read(uint32_t address, uint32_t size, uint32_t value);
  void log_write(uint32_t address, uint32_t size, uint32_t value);

  // Idle-loop skipping.
  bool same_registers(const Registers& snapshot) const;
  bool reads_unchanged();
  bool collect_loop_writes();
  void wake();
  // Another agent is about to read or write [address, address + length) of RAM (masked).
  void before_other_read(uint32_t address, uint32_t length);
  void before_other_write(uint32_t address, uint32_t length);
  // Leaves a recording (dropped) or a skipped loop (woken) before the surroundings change.
  void settle();
  void drop_recording();
  // Pieces of run(): before its loop, one recorded step, the skip of the rest
  // of the budget, and the re-entry test of a remembered loop.
  void idle_before_run();
  uint32_t record_step();
  uint32_t skip(uint32_t cycles, uint32_t budget);
  bool reenter();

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

  // The specialised handlers: one per row (bits 24-20) and operand form.
  template <uint32_t Row, uint32_t Column>
  static void data_processing_form(Arm7& core, uint32_t word);
  template <uint32_t Row, uint32_t Column>
  static void transfer_form(Arm7& core, uint32_t word);
  static const std::array<Handler, 192> data_processing_table;
  static const std::array<Handler, 160> transfer_table;

  // The state, in this order.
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

  // Decoded-instruction cache: one page of 1024 entries per 4 KB of RAM offsets.
  bool decoded = true;
  std::array<std::unique_ptr<DecodedEntry[]>, 2048> decoded_pages;

  // Translator.
  std::unique_ptr<Arm7Translator, Arm7TranslatorDeleter> translator;
  bool translate = false;
  uint8_t stale = 0;
  uint32_t stale_block = 0;
  std::array<std::unique_ptr<uint32_t[]>, 2048> block_map;
  std::unordered_map<uint32_t, std::vector<uint32_t>> pending_links;
  std::array<std::unique_ptr<uint8_t[]>, 2048> block_lengths;

  // Idle-loop skipping: 0 off, 1 normal, 2 recording, 3 skipping, 4 catching up.
  // Off in a bare core; the sound board switches it by VESK_TURNS.
  uint8_t idle_mode = 0;
  bool spoiled = false;
  uint32_t countdown = 0;
  uint32_t back_off = 0;
  uint32_t trip_limit = 8192;
  uint32_t trip_length = 0;
  uint32_t miss_count = 0;
  uint32_t position = 0;
  uint32_t outside_count = 0;
  uint32_t replay_cursor = 0;
  Registers start_snapshot = {};
  std::vector<uint32_t> cumulative_cycles = std::vector<uint32_t>(8193);
  std::vector<uint16_t> cumulative_executed = std::vector<uint16_t>(8193);
  uint8_t changed_pages[256] = {};
  uint8_t touched_pages[256] = {};
  uint32_t old_byte_count = 0;
  OldByte old_bytes[256] = {};
  OutsideRead outside_log[16] = {};
  std::vector<TripRecord> trip_records = std::vector<TripRecord>(8192);
  uint32_t counter_word = 0xFFFFFFFF;
  int32_t counter_step = 0;
  uint32_t trips = 0;
  bool remembered_loop = false;
  bool log_overflow = false;
  bool reduced_compare = false;
  uint32_t remembered_countdown = 0;
  uint32_t remembered_misses = 0;
  uint32_t catch_up_start = 0;
  bool held = false;
  bool may_hold = false;
  uint32_t held_position = 0;
  Registers held_snapshot = {};
  std::vector<HeldRange> held_ranges;
  std::vector<uint8_t> held_bytes;
  std::vector<RamLogEntry> ram_log;
  std::vector<RecheckEntry> recheck;
  std::vector<FinalByte> final_bytes;
  uint64_t skipped_cycles = 0;  // statistics: cycles passed over while skipping

 private:
  DecodedEntry& lookup(uint32_t offset);
};

static_assert(sizeof(Arm7::Registers) == 152);
static_assert(sizeof(Arm7::DecodedEntry) == 16);

}  // namespace vesk
