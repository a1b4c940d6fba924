// What only the SH-4 core, its translator and its tests see: the core's part
// of the CPU (Sh4Core), the op record, the decoder, the two handler forms and
// the inline memory fast paths.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sh4/sh4.h"

namespace vesk {

class Sh4Core;

// One decoded instruction. Ops of a block lie back to back; a chained handler
// finds its successor in the next element.
struct Sh4::Op {
  void (*handler)(Sh4Core& cpu, const Op* op);  // a Sh4Core::ChainedHandler
  uint32_t imm;    // immediate, scaled displacement or absolute address
  uint8_t n;
  uint8_t m;       // for a delayed branch: distance in ops to its delay slot
  uint8_t index;   // position in the block
  uint8_t flags;
};
static_assert(sizeof(Sh4::Op) == 16, "translated code steps through ops 16 bytes at a time");

// One out-of-line exit of an inline op in translated code (Sh4Translator::SlowPath):
// the holes of the jumps that lead to it, the op and where the main line goes on.
struct Sh4SlowPath {
  uint32_t sources[4];
  uint32_t source_count;
  uint32_t op;
  uint32_t resume;
  // The register word eax holds at resume (~0: none); the slow path loads
  // it again before going back.
  uint32_t reload = ~0u;
  // The translator's register cache as the op began (written back before
  // the handler) and at resume (loaded again after it): the words held by
  // each caching register (0xFF none) and the dirty ones at the start.
  uint8_t start_words[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t start_dirty = 0;
  uint8_t resume_words[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A store's jump for bytes marked as code (~0: none): it leads to
  // host_marked_store, and on to this slow path or back to marks_resume.
  uint32_t marks_hole = ~0u;
  uint32_t marks_resume = 0;
  // A wrong page guess's jump (~0: none), back to guess_resume with the
  // entry; the guess's slot and table (its host register: 13 read, 14 write).
  uint32_t guess_hole = ~0u;
  uint32_t guess_resume = 0;
  uint32_t guess_slot = 0;
  uint8_t guess_table = 0;
  // The host register holding the store's address there (0xFF: eax).
  uint8_t marks_address = 0xFF;
  // A store whose main line checks its guess against the entries of pages
  // without marks, its marks test in the guess refill: its size (0: none).
  uint8_t marks_in_refill = 0;
  // An access keeping its page from trip to trip: the jump for an address
  // past the page kept (~0: none), to a lookup by the guess that keeps the
  // page found; the site's slot and the host register holding the address.
  uint32_t trip_hole = ~0u;
  uint8_t trip_site = 0;
  uint8_t trip_address = 0;
  uint8_t trip_size = 0;
  // An op of a stretch whose accesses share their page lookups (~0: none):
  // every slow case goes to that op in the stretch's second copy, which
  // makes each access in full.
  uint32_t bail = ~0u;
  // An op in a delay slot whose exit makes no leave test of its own: where
  // the slow path goes when the op asked to leave (~0: none).
  uint32_t leave_to = ~0u;
  // An op of another block's tail run inline: that block's record, whose op
  // call_index the handler gets (null: the op of the block translated).
  const void* call_record = nullptr;
  uint32_t call_index = 0;
  // An op of the next block's copy: the op array `op` indexes (null: the
  // block translated).
  const void* call_ops = nullptr;
  // A load that took R0's shift as its index's scale: R0's register holds
  // it unshifted by this count here (0: none).
  uint8_t r0_shift = 0;
};

// The core's part of a CPU: everything of Sh4 that boards do not use. Every
// Sh4 is one (make_sh4 makes them); core(cpu) gives it.
class Sh4Core final : public Sh4 {
 public:
  using Block = Sh4::Block;
  using FailedHead = Sh4::FailedHead;
  using LogRecord = Sh4::LogRecord;
  using LoopRecord = Sh4::LoopRecord;
  using LoopStep = Sh4::LoopStep;
  using Replay = Sh4::Replay;
  using ReplayStep = Sh4::ReplayStep;
  struct DecodeRow;  // one row of the decode tables (below)

  static constexpr uint32_t mapped_regions = 7;             // P4 is never mapped
  static constexpr uint32_t block_cache_size = 65536;
  static constexpr uint32_t op_pool_room = 4194304;
  static constexpr uint32_t code_copy_room = 8388608;

  Sh4Core(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1, uint32_t clock_mode);
  ~Sh4Core();

  // The board's calls (Sh4's, which come here).
  void reset();
  void enable_host_code();
  void run(int cycles);
  void bump_generation();
  void drop_blocks();
  void note_host_page(const uint8_t* host_page, uint32_t physical_page);
  void map_page(uint32_t physical_page, uint8_t* read, uint8_t* write);
  void park_write_page(uint32_t physical_page);
  void set_interrupt(int source, uint32_t level);
  void update_interrupts();
  void set_nmi(uint32_t level);
  uint32_t read_onchip32(uint32_t address);
  void write_onchip32(uint32_t address, uint32_t value);
  void update_dmac_interrupts();
  uint64_t dma_read(uint32_t address, uint32_t size);
  void forget_loops();
  void get_state(State& out) const;
  [[noreturn]] void fail(const char* message, uint32_t value) const;
  uint32_t host_code_bytes() const;
  uint64_t host_far_calls() const;

  // The two handler forms: the chained one runs the op and goes on to the
  // next by a tail call; the returning one runs it and says how to go on.
  using ChainedHandler = void (*)(Sh4Core& cpu, const Op* op);
  using ReturningHandler = uint64_t (*)(Sh4Core& cpu, const Op* op);

  // Fills op from the instruction word at address; the row's kind (5 for an
  // undecodable word). Touches no CPU.
  static uint32_t decode_op(uint16_t word, uint32_t address, Op& op);

  // Translates a block just decoded and stored (sets its host_offset).
  void translate_block(Block& block);
  void restart_generations();
  Block* current_block() const {
    Block* block;
    std::memcpy(&block, reg.block, sizeof block);
    return block;
  }
  void set_current_block(Block* block) { std::memcpy(reg.block, &block, sizeof block); }

  // The rest of the on-chip image's accessors.
  uint32_t read_onchip16(uint32_t address);
  uint64_t read_onchip_bytes(uint32_t count, uint32_t address);
  void write_onchip16(uint32_t address, uint32_t value);
  void write_onchip_bytes(uint32_t count, uint32_t address, uint64_t value);

  // For handlers: PC becomes the instruction's own address unless the op is in a
  // delay slot, then fail with that PC.
  [[noreturn]] void fault(uint32_t op_index, uint32_t op_flags, const char* message);

  // Memory access off the page tables.
  bool read_slow(uint32_t op_index, uint32_t op_flags, uint32_t address, uint32_t size, uint64_t* value);
  bool write_slow(const Op* op, uint32_t address, uint32_t size, uint64_t value);
  bool read_outside(uint32_t address, uint32_t size, uint64_t* value);
  bool write_outside(uint32_t address, uint32_t size, uint64_t value);
  bool write_offchip(uint32_t address, uint32_t size, uint64_t value);
  uint32_t bus_wait_cycles(uint32_t address, bool is_write);

  // Decoded code.
  bool note_code_write(const uint8_t* host, uint32_t length);
  // Marks the bytes of a block's code in its pages.
  void mark_code(const Block& block);
  // A store onto marked bytes: false when the page holds no code of this
  // generation, whose marks are then forgotten (the store goes on); true
  // when the store must make the code-write test.
  bool marked_store(uint8_t* marks);
  // A store of size bytes at address lands on code of this generation: its
  // page is stamped and the bytes are marked (or the page has no marks).
  bool writes_code(uint32_t address, uint32_t size) const {
    const uint32_t page = (address >> 12) & 0x1FFFF;
    if (page_generation[page] != reg.generation) [[likely]] return false;
    return marked(page, address & 0xFFF, size);
  }
  bool marked(uint32_t page, uint32_t offset, uint32_t size) const {
    const uint8_t* marks = code_marks()[page];
    if (marks == no_code) return true;
    for (uint32_t k = 0; k < size && offset + k < 4096; k++)
      if (marks[offset + k]) return true;
    return false;
  }
  bool same_code(Block& block);
  void stamp_pages(const Block& block);
  void revalidate_block(uint32_t target);
  uint64_t revalidate_host_block(uint32_t target);
  // Appends the ops of at most max_ops instructions from start (one more for a
  // delayed branch's slot) to `into`; false when start is odd or unmapped, or
  // starts with a delayed branch whose slot cannot be read.
  bool decode_block(uint32_t start, int max_ops, Block& out, std::vector<Op>& into);
  // Finds or makes the block at PC and runs it, with its chain.
  void dispatch_block();
  void enter_block(Block& block, uint32_t op_index);
  // One instruction (with its slot when it branches now) fetched through the bus.
  void run_fetched(uint32_t address);
  bool at_watch(uint32_t address) const { return watch_on && (address & 0x1FFFFFFF) == watch_pc; }

  // The run loop's pieces (run.cpp).
  void run_slice(int32_t cycles);
  void take_loop_snapshot();
  void check_loop();
  // Translated code checked the loop where its chain step stopped, the run
  // loop's next check being that one (host_chain_to).
  uint8_t loop_checked = 0;
  void back_off();
  // The loop fast-forward at a head: true when whole trips were applied; head
  // becomes the address the loop check should watch.
  bool fast_forward(uint32_t& head);
  // Memory at address still holds `expected` (size bytes, little-endian).
  bool memory_equals(uint32_t address, uint32_t size, uint64_t expected);

  // The on-chip register file behind P4 (0xFF......) and area 7 (0x1F......).
  bool read_onchip(uint32_t address, uint32_t size, uint64_t* value);
  bool write_onchip(uint32_t address, uint32_t size, uint64_t value);

  // Loop-analysis logs, used while loop_logging is set.
  void log_read(uint32_t address, uint32_t size, const uint8_t* host);
  void log_write(uint32_t address, uint32_t size, const uint8_t* old_bytes, const uint8_t* new_bytes);
  void log_slow_read(uint32_t address, uint32_t size, uint64_t value);

  // ---- On-chip modules: the interrupt controller (onchip.cpp), the DMA
  // controller (dmac.cpp), the timer unit, clock and performance counters
  // (timers.cpp). ----
  void update_priorities();
  void update_tmu_interrupt(int channel);
  // Between blocks: takes the pending interrupt when SR.IMASK lets it through.
  bool accept_interrupt();
  void check_dma_channel(int channel, uint32_t request_class);
  void run_pending_dma();
  void run_dma(int channel);
  bool dma0_armed();
  void dma_write(uint32_t address, uint32_t size, uint64_t value);
  uint32_t timer_divisor(int channel);
  void advance_timers(uint64_t time);
  uint32_t peek_tcnt(int channel, uint64_t time);
  // When a channel's count next underflows, in CPU cycles since reset.
  uint64_t next_underflow(int channel);
  // Adds a slice's cycles to the running performance counters.
  void count_performance(uint32_t cycles);

  // ---- The page tables' forms (see Sh4's members). ----
  static constexpr uint32_t bias_entries = 4 * page_count;
  uint8_t** read_bias() const { return read_pages.get() + page_count; }
  uint8_t** write_bias() const { return write_pages.get() + page_count; }
  uint8_t** marks_bias() const { return write_pages.get() + page_count + bias_entries; }
  uint8_t** unmarked_bias() const { return write_pages.get() + 2 * page_count + bias_entries; }
  // A physical page's entry in every mapped region.
  void set_read_entry(uint32_t physical_page, uint8_t* host) {
    for (uint32_t region = 0; region < mapped_regions; region++) {
      const uint32_t index = region << 17 | physical_page;
      read_pages[index] = host;
      read_bias()[index] = host ? host - (uintptr_t(index) << 12) : nullptr;
    }
  }
  void set_write_entry(uint32_t physical_page, uint8_t* host) {
    for (uint32_t region = 0; region < mapped_regions; region++) {
      const uint32_t index = region << 17 | physical_page;
      write_pages[index] = host;
      write_bias()[index] = host ? host - (uintptr_t(index) << 12) : nullptr;
      unmarked_bias()[index] = code_marks()[physical_page] == no_code ? write_bias()[index] : nullptr;
    }
    if (host) set_marks(physical_page, code_marks()[physical_page]);
  }
  // A physical page's code marks, and their biased entries.
  void set_marks(uint32_t physical_page, uint8_t* marks) {
    code_marks()[physical_page] = marks;
    for (uint32_t region = 0; region < mapped_regions; region++) {
      const uint32_t index = region << 17 | physical_page;
      marks_bias()[index] = marks - (uintptr_t(index) << 12);
      unmarked_bias()[index] = marks == no_code ? write_bias()[index] : nullptr;
    }
  }
  // The code marks' pointers, behind the stamps.
  static constexpr uint32_t code_marks_offset = physical_page_count * 4;
  uint8_t** code_marks() const {
    return reinterpret_cast<uint8_t**>(reinterpret_cast<uint8_t*>(page_generation.get()) + code_marks_offset);
  }
  // Live and recorded register words 0-69 agree in the loop registers of the
  // mask (0-15 R0-R15, 16 T, 17 PR, 18 FPUL, 19-34 FR0-FR15), in PC, GBR,
  // VBR, DBR, SR, FPSCR and XF0-XF15 and, unless loose, in MACH, MACL, SPC,
  // SSR, SGR and R0_BANK-R7_BANK.
  static bool same_registers(const uint32_t* live, const uint32_t* recorded, uint64_t mask, bool loose);

  // ---- Sh4's protected members, in its order, for the core's code and tests. ----
  // Construction arguments, page tables and marks.
  using Sh4::bus; using Sh4::onchip; using Sh4::onchip_size; using Sh4::master; using Sh4::slave_bcr1;
  using Sh4::clock_mode; using Sh4::read_pages; using Sh4::write_pages; using Sh4::held_writes;
  using Sh4::page_generation; using Sh4::no_code; using Sh4::host_pages;
  // Decoded blocks and the translator.
  using Sh4::block_cache; using Sh4::blocks; using Sh4::op_pool; using Sh4::code_copies; using Sh4::block_page_index;
  using Sh4::block_pages; using Sh4::scratch_ops; using Sh4::mark_pages; using Sh4::marked_pages;
  using Sh4::marks_forgotten; using Sh4::dropped_block; using Sh4::advance_at_slice; using Sh4::translator;
  using Sh4::host_code; using Sh4::slow_paths;
  // Loop check, fast-forward and the trial trip.
  using Sh4::loop_snapshot; using Sh4::snapshot_cycles; using Sh4::check_countdown; using Sh4::check_interval;
  using Sh4::backoff_wait; using Sh4::backoff_exponent; using Sh4::head_from_analysis; using Sh4::known_loops;
  using Sh4::loop_records; using Sh4::failed_heads; using Sh4::replay_first; using Sh4::replay_n;
  using Sh4::loop_logging; using Sh4::log_abandon; using Sh4::log_step; using Sh4::timer_reads;
  using Sh4::timer_read_step; using Sh4::timer_read_channel; using Sh4::timer_read_time; using Sh4::read_log;
  using Sh4::write_log;
  // Events of the slice, chain epochs, access runs.
  using Sh4::outside_access; using Sh4::timer_read; using Sh4::leave_chain; using Sh4::site_epoch_pairs;
  using Sh4::host_epoch; using Sh4::site_epochs; using Sh4::run_hosts; using Sh4::run_bias; using Sh4::run_marks;
  using Sh4::run_pages; using Sh4::no_code_marks; using Sh4::trip_bias; using Sh4::trip_limits;
  // Interrupts, DMA, timers, time, performance counters, page guesses.
  using Sh4::interrupt_pending; using Sh4::pending_source; using Sh4::interrupts; using Sh4::dmac_running;
  using Sh4::tmu_running; using Sh4::tcnt; using Sh4::slice_base; using Sh4::timers_time; using Sh4::slice_length;
  using Sh4::end_slice; using Sh4::stop_run; using Sh4::pmc_enabled; using Sh4::pmc; using Sh4::page_guess_count;
  using Sh4::page_guesses;
};

inline Sh4Core& core(Sh4& cpu) { return static_cast<Sh4Core&>(cpu); }
inline const Sh4Core& core(const Sh4& cpu) { return static_cast<const Sh4Core&>(cpu); }

// The core's tests and tools own a CPU through this pointer.
using Sh4CorePtr = std::unique_ptr<Sh4Core, Sh4Deleter>;
Sh4CorePtr make_sh4_core(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1,
                         uint32_t clock_mode);

// One access of a loop's trial trip.
struct Sh4::LogRecord {
  uint32_t address;
  uint32_t size;    // 1, 2, 4 or 8
  uint64_t value;   // read, or newly written
  uint32_t step;    // the trial step that made it
  uint8_t changed;  // a write that changed memory
  uint64_t old_value;  // a write's bytes before it
};

// A loop head whose analysis failed, waiting before the next try.
struct Sh4::FailedHead {
  uint32_t head;  // 1: no entry
  uint32_t wait;
  uint32_t interval;
};

namespace sh4 {

// Op flags.
enum : uint8_t {
  bad_slot = 1,          // a delayed branch whose slot is not allowed there
  in_slot = 2,           // the op runs a delay slot
  cond_branch = 4,       // BT, BF
  cond_branch_slot = 8,  // BT/S, BF/S: the slot copy lies behind the block's exit
  jump_slot = 16,        // unconditional delayed branch: the slot follows it
};

// Row kinds, as the block builder uses them.
enum : uint8_t {
  plain = 0,
  pc_relative = 1,
  branch = 2,
  branch_delayed = 3,
  jump_delayed = 4,
  block_end = 5,
};

// SR bits used by the handlers.
constexpr uint32_t sr_s = 1u << 1;
constexpr uint32_t sr_q = 1u << 8;
constexpr uint32_t sr_m = 1u << 9;
constexpr uint32_t sr_fd = 1u << 15;
constexpr uint32_t sr_bl = 1u << 28;
constexpr uint32_t sr_rb = 1u << 29;
constexpr uint32_t sr_md = 1u << 30;
constexpr uint32_t sr_mask = 0x700083F2;

// The translator's inline form of a decode row (its inline id): what the
// row's instruction becomes in translated code, named after the row's handler
// (SHLL's for SHAL too, NOP's for the NOP group). none: translated code calls
// the returning handler. The values are the rows' inline ids.
enum class InlineOp : uint8_t {
  none = 0,
  mov_rm_rn = 1, mov_imm, mova, movt,
  add = 5, add_imm, sub, neg, and_rm_rn, and_imm, or_rm_rn, or_imm, xor_rm_rn, xor_imm, not_rm_rn, tst, tst_imm,
  cmp_eq, cmp_eq_imm, cmp_hs, cmp_ge, cmp_hi, cmp_gt, cmp_pz, cmp_pl, exts_b, exts_w, extu_b, extu_w,
  shll = 30, shlr, shar, shll2, shll8, shll16, shlr2, shlr8, shlr16, dt,
  clrt = 40, sett, nop, lds_mach, lds_macl, lds_pr, ldc_gbr, sts_mach, sts_macl, sts_pr, stc_gbr, clrmac,
  swap_b = 52, swap_w, xtrct, addc, subc, negc, mul_l, muls_w, mulu_w, dmuls_l, dmulu_l, rotl, rotr, rotcl, rotcr,
  shad, shld,
  mov_l_at_rm = 69, mov_w_at_rm, mov_b_at_rm, mov_l_at_disp_rm, mov_w_at_disp_rm, mov_b_at_disp_rm, mov_l_at_r0_rm,
  mov_w_at_r0_rm, mov_b_at_r0_rm, mov_l_at_rm_plus, mov_w_at_rm_plus, mov_b_at_rm_plus, mov_l_at_disp_gbr,
  mov_w_at_disp_gbr, mov_b_at_disp_gbr, mov_l_at_disp_pc, mov_w_at_disp_pc, lds_l_pr,
  mov_l_rm_at_rn = 87, mov_w_rm_at_rn, mov_b_rm_at_rn, mov_l_rm_at_disp_rn, mov_w_r0_at_disp_rn, mov_b_r0_at_disp_rn,
  mov_l_rm_at_r0_rn, mov_w_rm_at_r0_rn, mov_b_rm_at_r0_rn, mov_l_rm_at_minus_rn, mov_w_rm_at_minus_rn,
  mov_b_rm_at_minus_rn, mov_l_r0_at_disp_gbr, mov_w_r0_at_disp_gbr, mov_b_r0_at_disp_gbr, sts_l_pr, movca_l,
  bt = 104, bf, bt_s, bf_s, bra, bsr, rts, jsr, jmp, braf, bsrf,
  fmov_frm_frn = 115, fmov_s_at_rm, fmov_s_frm_at_rn, fmov_s_at_r0_rm, fmov_s_frm_at_r0_rn, fmov_s_at_rm_plus,
  fmov_s_frm_at_minus_rn, fschg, fsts, flds, float_fpul, ftrc, fneg, fabs, fldi0, fldi1, fadd, fsub, fmul, fcmp_gt,
  fmac, fipr, ftrv, lds_fpul, sts_fpul,
};
constexpr uint32_t inline_op_count = 140;

// The two handler forms. A handler is written once as a template on the form;
// the chained form jumps on to the next op by a tail call, the returning form
// hands back 0 (go on) or 1 (leave), or a host address to enter.
struct Chained {
  using Result = void;
  static constexpr bool chained = true;
};
struct Returning {
  using Result = uint64_t;
  static constexpr bool chained = false;
};

constexpr int row_count = 209;
// The instruction of each row in the manual's syntax, for traces and checks.
extern const char* const row_text[row_count];
// The row number + 1 of a word, 0 when undecodable (sh4_opcode_rows).
uint32_t row_of(uint16_t word);

}  // namespace sh4

struct Sh4Core::DecodeRow {
  uint16_t mask;
  uint16_t code;
  union {
    ChainedHandler chained;      // in sh4_chained_rows
    ReturningHandler returning;  // in sh4_returning_rows
  } handler;
  uint8_t format;  // 0-20: which operands are extracted
  uint8_t kind;    // 0-5: what the block builder must know
  uint8_t inline_id;  // an InlineOp
};

// Row i of both tables is the same pattern; they differ in the handler form.
extern const Sh4Core::DecodeRow sh4_chained_rows[sh4::row_count];
extern const Sh4Core::DecodeRow sh4_returning_rows[sh4::row_count];

// The returning twin of a chained handler, and the translator's inline id of
// its row (0, InlineOp::none, for a handler in no row).
Sh4Core::ReturningHandler returning_handler_of(Sh4Core::ChainedHandler handler);
uint32_t inline_id_of(Sh4Core::ChainedHandler handler);

namespace sh4 {

using ::vesk::inline_id_of;
using ::vesk::returning_handler_of;

// ---- Going on, leaving, chaining. ----

template <class Form>
[[gnu::always_inline]] inline typename Form::Result go_on(Sh4Core& cpu, const Sh4::Op* op) {
  if constexpr (Form::chained) {
    return op[1].handler(cpu, op + 1);
  } else {
    (void)cpu, (void)op;
    return 0;
  }
}

// Back to the run loop without touching PC.
template <class Form>
[[gnu::always_inline]] inline typename Form::Result stop() {
  if constexpr (Form::chained) return;
  else return 1;
}

// The leave step: the block stops after this instruction, its remaining
// cycles given back. An op in a delay slot never leaves; it goes on.
template <class Form>
[[gnu::always_inline]] inline typename Form::Result leave(Sh4Core& cpu, const Sh4::Op* op) {
  if (op->flags & in_slot) return go_on<Form>(cpu, op);
  const Sh4Core::Block* block = cpu.current_block();
  cpu.reg.pc = block->start + 2u * op->index + 2u;
  cpu.reg.cycles_left += int32_t(block->op_count) - op->index - 1;
  cpu.reg.left_early = 1;
  return stop<Form>();
}

template <class Form>
[[gnu::always_inline]] inline typename Form::Result go_on_if(Sh4Core& cpu, const Sh4::Op* op, bool go) {
  if (go) return go_on<Form>(cpu, op);
  return leave<Form>(cpu, op);
}

// The run loop's counters bound chains too: an arrival at the watched loop
// head chains only while a back-off is pending, any other only while the
// countdown to the next sample lasts.
inline bool loop_counters_allow(Sh4Core& cpu, uint32_t target) {
  if (target == cpu.loop_snapshot[16]) {
    if (cpu.backoff_wait <= 0) return false;
    cpu.backoff_wait--;
  } else {
    if (cpu.check_countdown < 2) return false;
    cpu.check_countdown--;
  }
  return true;
}

// The chain step into the block at PC, chained form (returns when it may not).
void chain_to_pc(Sh4Core& cpu);
// The same for translated code: 1, or the host address of the next block's code.
uint64_t host_chain_to(Sh4Core& cpu, uint32_t target);
// host_chain_to from a chain site of translated code at a known target,
// which it links to the block it chains to; `refund` is what the site gives
// back of the running block's cycles.
uint64_t host_chain_link(Sh4Core& cpu, uint32_t target, uint32_t site, uint32_t refund);
// The same from a chain site into its own block's tail of `count` ops,
// linked (without its jump) only to a block of that many ops.
uint64_t host_chain_tail(Sh4Core& cpu, uint32_t target, uint32_t site, uint32_t count, uint32_t refund);
// The same from the step into a copy of the next block run inline, linked
// (without its jump) only to a block decoding the code the copy was made
// from (the translator's copy `copy`).
uint64_t host_chain_next(Sh4Core& cpu, uint32_t target, uint32_t site, uint32_t copy);
// Host address of a block's translated code.
inline uint64_t host_code_address(Sh4Core& cpu, uint32_t host_offset) {
  return reinterpret_cast<uintptr_t>(cpu.host_code) + host_offset;
}

template <class Form>
[[gnu::always_inline]] inline typename Form::Result chain(Sh4Core& cpu) {
  if constexpr (Form::chained) return chain_to_pc(cpu);
  else return host_chain_to(cpu, cpu.reg.pc);
}

// ---- Memory fast paths. ----

template <uint32_t Size>
[[gnu::always_inline]] inline uint32_t read_host(const uint8_t* p) {
  if constexpr (Size == 1) {
    return *p;
  } else if constexpr (Size == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <uint32_t Size>
[[gnu::always_inline]] inline void write_host(uint8_t* p, uint32_t v) {
  if constexpr (Size == 1) {
    *p = uint8_t(v);
  } else if constexpr (Size == 2) {
    const uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// The slow halves, kept out of line so that the handlers hold no addressable
// locals and their tail calls stay plain jumps.
struct SlowLoad {
  uint32_t value;
  bool go;
};
[[gnu::noinline]] SlowLoad load_slow(Sh4Core& cpu, const Sh4::Op* op, uint32_t address, uint32_t size);
[[gnu::noinline]] void log_load(Sh4Core& cpu, uint32_t address, uint32_t size, const uint8_t* host);
[[gnu::noinline]] uint32_t log_store(Sh4Core& cpu, uint32_t address, uint32_t size, const uint8_t* host,
                                     uint32_t value);

// The plain page-table hits: the host address when the access is aligned, its
// page is mapped and nothing logs it, else null (the access takes the full
// load<> or store<> below). Handlers that reach the slow half only by a tail
// call keep their fast path free of a stack frame.
template <uint32_t Size>
[[gnu::always_inline]] inline const uint8_t* read_hit(const Sh4Core& cpu, uint32_t address) {
  const uint8_t* page = cpu.read_pages[address >> 12];
  if (page && (address & (Size - 1)) == 0 && !cpu.loop_logging) [[likely]] return page + (address & 0xFFF);
  return nullptr;
}

template <uint32_t Size>
[[gnu::always_inline]] inline uint8_t* write_hit(const Sh4Core& cpu, uint32_t address) {
  uint8_t* page = cpu.write_pages[address >> 12];
  if (page && (address & (Size - 1)) == 0 && !cpu.loop_logging) [[likely]] return page + (address & 0xFFF);
  return nullptr;
}

// A write onto the code of a block of the current generation: its page is
// stamped and the written bytes are marked. A store beside code on such a
// page costs one more load and test. A store onto marked bytes of a page
// holding only old code forgets the page's marks, as translated stores do,
// so that both keep the same marks and make the same code-write tests.
template <uint32_t Size>
[[gnu::always_inline]] inline bool marked_bytes(const uint8_t* marks, uint32_t address) {
  if constexpr (Size == 8) {
    uint64_t v;
    std::memcpy(&v, marks + (address & 0xFFF), 8);
    return v != 0;
  } else {
    return read_host<Size>(marks + (address & 0xFFF)) != 0;
  }
}

template <uint32_t Size>
[[gnu::always_inline]] inline bool writes_code(Sh4Core& cpu, uint32_t address) {
  const uint32_t page = (address >> 12) & 0x1FFFF;
  uint8_t* const marks = cpu.code_marks()[page];
  if (cpu.page_generation[page] != cpu.reg.generation) [[likely]] {
    if (marked_bytes<Size>(marks, address)) [[unlikely]] cpu.marked_store(marks);
    return false;
  }
  return marks == Sh4Core::no_code || marked_bytes<Size>(marks, address);
}

// A load of Size bytes; `go` false when the op must leave its block.
template <uint32_t Size>
[[gnu::always_inline]] inline uint32_t load(Sh4Core& cpu, const Sh4::Op* op, uint32_t address, bool& go) {
  uint8_t* page = cpu.read_pages[address >> 12];
  if (page && (address & (Size - 1)) == 0) [[likely]] {
    const uint8_t* p = page + (address & 0xFFF);
    if (cpu.loop_logging) [[unlikely]] log_load(cpu, address, Size, p);
    return read_host<Size>(p);
  }
  const SlowLoad slow = load_slow(cpu, op, address, Size);
  go = go && slow.go;
  return slow.value;
}

// A store of Size bytes; false when the op must leave its block.
template <uint32_t Size>
[[gnu::always_inline]] inline bool store(Sh4Core& cpu, const Sh4::Op* op, uint32_t address, uint32_t value) {
  cpu.outside_access = 1;
  uint8_t* page = cpu.write_pages[address >> 12];
  if (page && (address & (Size - 1)) == 0) [[likely]] {
    uint8_t* p = page + (address & 0xFFF);
    if (cpu.loop_logging) [[unlikely]] value = log_store(cpu, address, Size, p, value);
    write_host<Size>(p, value);
    if (writes_code<Size>(cpu, address)) [[unlikely]] return !cpu.note_code_write(p, Size);
    return true;
  }
  return cpu.write_slow(op, address, Size, value);
}

inline uint32_t sext8(uint32_t v) { return uint32_t(int32_t(int8_t(v))); }
inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v))); }

// Address of the op's own instruction.
inline uint32_t op_address(const Sh4Core& cpu, const Sh4::Op* op) {
  return cpu.current_block()->start + 2u * op->index;
}

// ---- Handlers. Each is one template on the form; both forms are installed. ----

#define SH4_HANDLER(name) \
  template <class Form>   \
  typename Form::Result name(Sh4Core& cpu, const Sh4::Op* op)

#define SH4_INSTANTIATE(name)                                  \
  template void name<Chained>(Sh4Core&, const Sh4::Op*); \
  template uint64_t name<Returning>(Sh4Core&, const Sh4::Op*)

// Rows 0-112 and the block exits, in table order.
#define SH4_BUILT_HANDLERS(X)                                                                 \
  X(mov_rm_rn) X(mov_b_rm_at_rn) X(mov_w_rm_at_rn) X(mov_l_rm_at_rn) X(mov_b_at_rm)           \
  X(mov_w_at_rm) X(mov_l_at_rm) X(mov_b_rm_at_minus_rn) X(mov_w_rm_at_minus_rn)               \
  X(mov_l_rm_at_minus_rn) X(mov_b_at_rm_plus) X(mov_w_at_rm_plus) X(mov_l_at_rm_plus)         \
  X(mov_b_rm_at_r0_rn) X(mov_w_rm_at_r0_rn) X(mov_l_rm_at_r0_rn) X(mov_b_at_r0_rm)            \
  X(mov_w_at_r0_rm) X(mov_l_at_r0_rm) X(mov_imm) X(mov_w_at_disp_pc) X(mov_l_at_disp_pc)      \
  X(mov_b_at_disp_gbr) X(mov_w_at_disp_gbr) X(mov_l_at_disp_gbr) X(mov_b_r0_at_disp_gbr)      \
  X(mov_w_r0_at_disp_gbr) X(mov_l_r0_at_disp_gbr) X(mov_b_r0_at_disp_rn)                      \
  X(mov_w_r0_at_disp_rn) X(mov_l_rm_at_disp_rn) X(mov_b_at_disp_rm) X(mov_w_at_disp_rm)       \
  X(mov_l_at_disp_rm) X(mova) X(movt) X(swap_b) X(swap_w) X(xtrct) X(add) X(add_imm) X(addc)  \
  X(addv) X(cmp_eq_imm) X(cmp_eq) X(cmp_hs) X(cmp_ge) X(cmp_hi) X(cmp_gt) X(cmp_pz) X(cmp_pl) \
  X(cmp_str) X(div1) X(div0s) X(div0u) X(dmuls_l) X(dmulu_l) X(dt) X(exts_b) X(exts_w)        \
  X(extu_b) X(extu_w) X(mac_l) X(mac_w) X(mul_l) X(muls_w) X(mulu_w) X(neg) X(negc) X(sub)     \
  X(subc) X(subv) X(and_rm_rn) X(and_imm) X(and_b_imm) X(not_rm_rn) X(or_rm_rn) X(or_imm)     \
  X(or_b_imm) X(tas_b) X(tst) X(tst_imm) X(tst_b_imm) X(xor_rm_rn) X(xor_imm) X(xor_b_imm)     \
  X(rotl) X(rotr) X(rotcl) X(rotcr) X(shll) X(shar) X(shlr) X(shll2) X(shlr2) X(shll8)         \
  X(shlr8) X(shll16) X(shlr16) X(shad) X(shld) X(bf) X(bf_s) X(bt) X(bt_s) X(bra) X(braf)      \
  X(bsr) X(bsrf) X(jmp) X(jsr) X(rts) X(exit_fall_through) X(exit_after_branch)               \
  X(invalid_instruction)

#define SH4_DECLARE(name) SH4_HANDLER(name);
SH4_BUILT_HANDLERS(SH4_DECLARE)
#undef SH4_DECLARE

// Ops that no decode row makes (blocks.cpp): the DT/BF delay loop in one
// step, and the exits the dispatch and the loop analysis plant for one run.
SH4_HANDLER(fused_delay_loop);
SH4_HANDLER(exit_refund);
SH4_HANDLER(exit_plain);

// Translated code's twins of the exits and of the fused loop.
inline uint64_t host_exit_fall_through(Sh4Core& cpu, const Sh4::Op* op) {
  return exit_fall_through<Returning>(cpu, op);
}
inline uint64_t host_exit_after_branch(Sh4Core& cpu, const Sh4::Op* op) {
  return exit_after_branch<Returning>(cpu, op);
}
inline uint64_t host_fused_delay_loop(Sh4Core& cpu, const Sh4::Op* op) {
  return fused_delay_loop<Returning>(cpu, op);
}

}  // namespace sh4
}  // namespace vesk
