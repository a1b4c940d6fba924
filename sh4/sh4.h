// The SH-4 (SH7750 family, little-endian) as the boards use it: making one,
// its registers, run loop, interrupt lines, page tables onto the board's
// memory, time base, idle watch, loop fast-forward switches, save states and
// statistics, and the bus through which it reaches everything else. The
// core's own part (its decoder, handlers, decoded blocks, loop records,
// on-chip modules and translator) is Sh4Core in sh4/sh4_internal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vesk {

class StateStream;
class Sh4Translator;
struct Sh4TranslatorDeleter {
  void operator()(Sh4Translator* translator) const;
};
struct Sh4SlowPath;  // the translator's out-of-line exits (sh4/sh4_internal.h)

// VESK_SH4_TRANSLATE, read by the boards where they make their CPUs: whether a
// CPU gets host code (on unless the variable says false).
bool sh4_translate_wanted();

// The CPU's view of its board. The CPU calls it only for what its page tables
// do not serve. Addresses are physical (29 bits) except in report_unhandled.
class Sh4Bus {
 public:
  // A stretch of host memory a DMA transfer may use directly.
  struct Span {
    uint8_t* data = nullptr;
    uint32_t size = 0;
  };

  virtual ~Sh4Bus() = default;
  // Little-endian value in the low `size` bytes (1, 2, 4 or 8); true when answered.
  virtual bool read(uint32_t address, uint32_t size, uint64_t* value) = 0;
  virtual bool write(uint32_t address, uint32_t size, uint64_t value) = 0;
  virtual Span read_block(uint32_t address) = 0;
  virtual Span write_block(uint32_t address) = 0;
  // A DMA transfer wrote [address, address + length) through a write_block span.
  virtual void note_write(uint32_t address, uint32_t length) = 0;
  // Port A: the levels of the 16 pins, and the new output levels.
  virtual uint16_t read_port() = 0;
  virtual void write_port(uint16_t value) = 0;
  // Nobody answered; the address is the one the program used.
  virtual void report_unhandled(bool is_write, uint32_t address, uint32_t size, uint64_t value) = 0;
  // The CPU is about to run the block at the watch address.
  virtual void skip_idle() = 0;
};

class Sh4 {
 public:
  struct Op;  // one decoded instruction (sh4/sh4_internal.h)

  // One interrupt source.
  struct Interrupt {
    uint32_t requested;      // nonzero while the source asks
    uint32_t priority;       // 0 to 16; 0xFFFFFFFF for an on-chip source before any IPR write
    uint32_t vector_offset;  // added to VBR when taken
    uint32_t intevt;         // the code written to INTEVT
  };
  static constexpr int interrupt_count = 45;

  // The register block. Handlers and translated code address it by word index,
  // so the order is fixed (checked in sh4.cpp).
  struct Registers {
    uint32_t r[16];  // 0-15: R0-R7 of the bank in use, R8-R15
    uint32_t pc;     // 16
    uint32_t pr;     // 17
    uint32_t gbr;    // 18
    uint32_t vbr;    // 19
    uint32_t dbr;    // 20
    uint32_t mach;   // 21
    uint32_t macl;   // 22
    uint32_t spc;    // 23
    uint32_t ssr;    // 24
    uint32_t sgr;    // 25
    uint32_t sr;     // 26: bit 0 (T) always 0
    uint32_t t;      // 27: 0 or 1
    uint32_t r_bank[8];  // 28-35: R0-R7 of the bank not in use
    uint32_t fr[16];     // 36-51: the bank FPSCR.FR selects
    uint32_t xf[16];     // 52-67: the other bank
    uint32_t fpul;       // 68
    uint32_t fpscr;      // 69
    uint32_t run_state;  // 70: 0 running, 1 held, 2 asleep
    int32_t cycles_left; // 71
    int32_t debt;        // 72
    uint32_t block[2];   // 73-74: the Block being run (a host pointer on word boundaries)
    uint8_t left_early;  // 75: first byte of the word
    uint8_t left_early_pad[3];
    uint32_t generation;  // 76
  };
  static constexpr int register_words = 77;
  enum : uint32_t { running = 0, held = 1, asleep = 2 };

  // The save-state record of one CPU: 1056 bytes, host byte order, unnamed bytes 0.
  struct State {
    uint32_t r[16];
    uint32_t pc;
    uint32_t sr;  // with T in bit 0
    uint32_t pr, gbr, vbr, dbr, mach, macl, spc, ssr, sgr;
    uint32_t r_bank[8];
    uint32_t fr[16];
    uint32_t xf[16];
    uint32_t fpul, fpscr;
    uint32_t run_state;
    uint32_t interrupt_pending;
    int32_t pending_source;
    Interrupt interrupts[interrupt_count];
    uint8_t dmac_running[4];
    uint8_t tmu_running[3];
    uint8_t zero0;
    uint32_t tcnt[3];
    uint8_t pmc_enabled[2];
    uint8_t zero1[2];
    uint64_t pmc[2];
    int32_t debt;
    uint32_t zero2;
  };

  static constexpr uint32_t onchip_image_size = 0x10000;
  static constexpr uint32_t page_count = 1u << 20;          // 4 KB pages of the 32-bit space
  static constexpr uint32_t physical_page_count = 1u << 17; // 4 KB pages of the 29-bit space

  Sh4(const Sh4&) = delete;
  Sh4& operator=(const Sh4&) = delete;

  // Power-on reset.
  void reset();

  // Translated blocks from now on (boards call it once the CPU is built):
  // makes the translator when there is none and drops every block. Without
  // executable memory has_host_code stays false and blocks run as ops.
  void enable_host_code();

  // Runs the CPU for that many of its cycles; cycles_run tells how many
  // passed (fewer only after request_stop).
  void run(int cycles);

  // Board calls while the CPU does not run (or from its bus handlers).
  void set_held(bool held_now) { reg.run_state = held_now ? held : running; }
  // Lets a held CPU run, leaving the chain of the block it was held in.
  void release() {
    reg.run_state = running;
    leave_chain = 1;
  }
  void request_stop() { end_slice = stop_run = leave_chain = 1; }
  // The time base, in CPU cycles: the slice, the present (now) and the timers
  // all at that time (after a reset or a state load).
  void set_time_base(uint64_t time) { slice_base = now = timers_time = time; }
  // The idle watch: the bus's skip_idle is called as the block at that
  // 29-bit address is about to run; every block decoded from now on ends there.
  void set_watch(uint32_t address) {
    watch_on = 1;
    watch_pc = address & 0x1FFFFFFF;
    drop_blocks();
  }
  // From skip_idle: that many cycles of the idle loop pass at once, and the
  // CPU leaves its chain to see the registers the board changed.
  void skip_cycles(uint32_t cycles) {
    reg.cycles_left -= int32_t(cycles);
    cycles_skipped += cycles;
    leave_chain = 1;
  }
  // Decoded code of the current generation was made from this physical page.
  bool holds_current_code(uint32_t physical_page) const { return page_generation[physical_page] == reg.generation; }
  // The code generation goes up, which makes every decoded block stale (a
  // wrap to 0 restarts all generations); all decoded code is forgotten (after
  // the page tables change); a page mapped to host memory is noted.
  void bump_generation();
  void drop_blocks();
  void note_host_page(const uint8_t* host_page, uint32_t physical_page);
  // One 4 KB physical page (below physical_page_count) in all seven mirrored
  // regions; null sends that kind of access to the bus. Clears the page's flags
  // and held write, then drops the blocks.
  void map_page(uint32_t physical_page, uint8_t* read, uint8_t* write);

  // Parks a page's write entry: the next store to it takes the slow path
  // once and puts the entry back. Whether it is parked now.
  void park_write_page(uint32_t physical_page);
  bool write_page_parked(uint32_t physical_page) const { return held_writes[physical_page] != nullptr; }

  // The external interrupt sources (the independent IRL1 and IRL2 inputs on
  // the Hikaru), set to a level and then weighed with the on-chip ones; NMI;
  // whether a source asks now.
  static constexpr int irl1_source = 17;
  static constexpr int irl2_source = 18;
  void set_interrupt(int source, uint32_t level);
  void update_interrupts();
  void set_nmi(uint32_t level);
  uint32_t interrupt_requested(int source) const { return interrupts[source].requested; }

  // The on-chip image, at the index of a P4 or area-7 address, for the
  // board's own DMA; the DMAC's interrupt sources weighed again after it
  // changed the DMAC registers; memory read without charging cycles.
  uint32_t read_onchip32(uint32_t address);
  void write_onchip32(uint32_t address, uint32_t value);
  void update_dmac_interrupts();
  uint64_t dma_read(uint32_t address, uint32_t size);

  // Forgets the loops the fast-forward knows (at reset and state loads), and
  // the loop heads whose analysis failed.
  void forget_loops();
  void forget_failed_heads();

  // Save states and messages.
  void get_state(State& out) const;
  uint32_t sr_with_t() const { return reg.sr | reg.t; }
  // The CPU's fatal error: "sh4 M|S pc .. pr .. sr ..: message (value)".
  [[noreturn]] void fail(const char* message, uint32_t value) const;

  // Statistics: the decoded blocks in store, the translator's code in use and
  // its calls out of direct reach (0 without host code).
  size_t block_count() const { return blocks.size(); }
  uint32_t host_code_bytes() const;
  uint64_t host_far_calls() const;

  // ---- Members. Translated code reaches them by offset: keep the order.
  // A board uses the public ones; the protected ones are the core's (Sh4Core,
  // sh4/sh4_internal.h). ----
  Registers reg{};

 protected:
  // The core's records, which Sh4Core names (defined in sh4/loops.h and
  // sh4/sh4_internal.h, but those the members hold).
  struct LoopRecord;  // a loop the fast-forward knows
  struct LoopStep;    // one instruction of a recorded trip
  struct LogRecord;   // one access of a loop's trial trip
  struct FailedHead;  // a loop head whose analysis failed

  // The record of one decoded block; the same in the block store and the cache.
  struct Block {
    uint32_t start = 1;  // 1: an empty cache slot
    uint16_t op_count = 0;
    uint16_t code_halfwords = 0;
    const uint16_t* code = nullptr;        // null for a fetched instruction
    const uint16_t* saved_code = nullptr;  // in code_copies
    Op* ops = nullptr;
    uint32_t generation = 0;  // 0: never
    uint32_t host_offset = 0; // 0: not translated
  };

  // One trip of a polling loop replayed with a counter value: each recorded
  // step's input, other value and output, and the loop registers after it.
  struct ReplayStep {
    uint32_t input, other, output;
  };
  struct Replay {
    std::vector<ReplayStep> steps;
    uint32_t values[35];
  };

  Sh4(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1, uint32_t clock_mode);
  ~Sh4();

  // Construction arguments.
  Sh4Bus* bus;
  uint8_t* onchip;
  size_t onchip_size;
  bool master;
  bool slave_bcr1;
  uint32_t clock_mode;

  // Page tables: host pointers per 4 KB page of the 32-bit space, regions 0-6
  // mirrored, region 7 null; flags and stamps per physical page. Behind the
  // read and write tables (page_count entries on) lie the same entries less
  // the address of their page, so that translated code adds the whole
  // address (0 where there is no entry); behind those of the write table,
  // the code marks of each page the same way, then the biased entries again
  // but null for a page with code marks (a store that finds its entry there
  // needs no test of marks). The biased entries go on to
  // four times page_count, the ones above page_count always null: translated
  // code indexes them by the page with an access's misaligned low address
  // bits above it, so that one test finds both a page without an entry and
  // a misaligned address. Entries change only through set_read_entry,
  // set_write_entry and set_marks, which keep both forms.
  std::unique_ptr<uint8_t*[], void (*)(void*)> read_pages;
  std::unique_ptr<uint8_t*[], void (*)(void*)> write_pages;
  std::unique_ptr<uint8_t*[], void (*)(void*)> held_writes;
 public:
  // Per physical page: the device mark (reads there are a device's) and the
  // compare-code mark.
  std::unique_ptr<uint8_t[], void (*)(void*)> quiet;
  std::unique_ptr<uint8_t[], void (*)(void*)> code_watch;
 protected:
  // Stamps, then (at code_marks_offset bytes) one host pointer per physical
  // page to its code marks: a byte per byte of the page, nonzero where some
  // block decoded since the last drop has code. A page without marks of its
  // own points at no_code; stamped, it counts as code throughout.
  std::unique_ptr<uint32_t[], void (*)(void*)> page_generation;
  static const uint8_t* const no_code;
  std::unordered_map<uintptr_t, uint32_t> host_pages;

  // Decoded blocks.
  std::unique_ptr<Block[]> block_cache;
  std::vector<Block> blocks;
  std::vector<Op> op_pool;
  std::vector<uint16_t> code_copies;
  std::unique_ptr<uint32_t[], void (*)(void*)> block_page_index;
  std::vector<uint32_t> block_pages;  // 2048 entries per block page
  std::vector<Op> scratch_ops;
  // Pages of code marks, kept for reuse after a drop; as many as there are
  // marked pages are in use. Behind its 4096 marks each keeps the number of
  // its physical page.
  std::vector<std::unique_ptr<uint8_t[]>> mark_pages;
  std::vector<uint32_t> marked_pages;  // the physical pages with marks
  // Per physical page: its marks were forgotten once (as only old code lay
  // there), so a block found unchanged there is marked again.
  std::vector<uint8_t> marks_forgotten;
  Block dropped_block;  // the running block's record after a drop from a handler
  uint8_t advance_at_slice = 0;
 public:
  uint64_t blocks_decoded = 0;  // statistics
  uint64_t drop_count = 0;
 protected:
  std::unique_ptr<Sh4Translator, Sh4TranslatorDeleter> translator;
 public:
  bool has_host_code = false;  // the translator exists and has its buffer
 protected:
  uint8_t* host_code = nullptr;  // that buffer, for the chain steps
  std::vector<Sh4SlowPath> slow_paths;  // of the block being translated
 public:
  // The idle watch (set through set_watch).
  uint8_t watch_on = 0;
  uint32_t watch_pc = 0;

  // Run loop statistics.
  uint64_t instructions_run = 0;
  uint64_t cycles_skipped = 0;

  // Loop check and fast-forward: its switches (known_loops_on: log reads of
  // pages with the device mark), then the core's.
  uint8_t fast_forward_on = 1;
  uint8_t known_loops_on = 0;
 protected:
  uint32_t loop_snapshot[70] = {};
  int32_t snapshot_cycles = 0;
  int32_t check_countdown = 0;
  int32_t check_interval = 4;
  int32_t backoff_wait = 0;
  uint32_t backoff_exponent = 0;
  uint8_t head_from_analysis = 0;
  std::unordered_map<uint32_t, uint32_t> known_loops;
  std::vector<LoopRecord> loop_records;  // at most 16, oldest first
  std::vector<FailedHead> failed_heads;  // 4096 once used, by (head >> 1) & 0xFFF
  Replay replay_first{}, replay_n{};

  // The trial trip of the loop analysis.
  uint8_t loop_logging = 0;
  uint8_t log_abandon = 0;
  uint32_t log_step = 0;
  uint32_t timer_reads = 0;
  uint32_t timer_read_step = 0;
  uint32_t timer_read_channel = 0;
  uint64_t timer_read_time = 0;
  std::vector<LogRecord> read_log, write_log;

  // Events of the current slice. outside_access is a whole word: translated
  // code sets it beside its stores, and a byte store among stores to other
  // lines costs the host several cycles.
  uint32_t outside_access = 0;
  uint8_t timer_read = 0;
  uint8_t leave_chain = 0;
  // Counted up wherever translated code comes back from the CPU's C++ code
  // (but for a store's code-mark test, which changes nothing a chain step
  // checks) and wherever C++ code enters translated code. A chain step of a
  // block that loops to itself (back to its start, into one of its tails)
  // keeps two of site_epochs: the count when it last checked its record with
  // the watched head its target, and with the head elsewhere. While one of
  // them is the count, nothing has changed the record, the running block or
  // the head since (only C++ code does), and the step needs no check. Pair 0
  // belongs to no step and is never written.
  static constexpr uint32_t site_epoch_pairs = 4096;
  uint64_t host_epoch = 1;
  uint64_t site_epochs[2 * site_epoch_pairs] = {};
  // Host addresses translated code works out once for a stretch of accesses
  // off one base register (its value where the stretch begins), and uses
  // only until the stretch ends.
  uint8_t* run_hosts[8] = {};
  // A block that loops to itself keeps a run's page from trip to trip: its
  // number (~0: none) and biased entry, and for a store run on a page with
  // code marks their biased entry (0 for a page without), against which each
  // trip tests its bytes. no_code_marks: Sh4::no_code, for translated code to
  // compare.
  uint8_t* run_bias[8] = {};
  uint8_t* run_marks[8] = {};
  uint32_t run_pages[8] = {};
  const uint8_t* no_code_marks = no_code;

  // Interrupts.
  uint8_t interrupt_pending = 0;
  int32_t pending_source = -1;
  Interrupt interrupts[interrupt_count] = {};

  // DMA, timers and time, in CPU cycles.
  uint8_t dmac_running[4] = {};
  uint8_t tmu_running[3] = {};
  uint32_t tcnt[3] = {};
  uint64_t slice_base = 0;
 public:
  // The cycle clock, set through set_time_base.
  uint64_t now = 0;
 protected:
  uint64_t timers_time = 0;
  int32_t slice_length = 0;
  uint8_t end_slice = 0;
  uint8_t stop_run = 0;
 public:
  uint32_t cycles_run = 0;
 protected:

  // Performance counters.
  uint8_t pmc_enabled[2] = {};
  uint64_t pmc[2] = {};

 public:
  // Serve the SCI and SCIF registers from the image (the Gaelco boards).
  uint8_t serial_in_image = 0;

  // The board's trace file for this CPU, or null; not owned.
  FILE* trace = nullptr;
 protected:

  // Per access site of translated code, the biased entry its last access
  // found (loads, then stores). An access loads its guess before it knows
  // its page and compares it with the table's entry on the side, so that the
  // datum's load waits for the address alone. Never null: a page without an
  // entry must not match; any other value that matches is the entry.
  static constexpr uint32_t page_guess_count = 1024;
  uintptr_t page_guesses[2][page_guess_count];
  // A self-loop's load or store made once a trip, off an address that rises
  // by a known step, keeps its page from trip to trip: the biased entry, and
  // the address from which the access would leave the page (0: none kept).
  uint8_t* trip_bias[8] = {};
  uint32_t trip_limits[8] = {};
};

// The boards own a CPU through this pointer.
void destroy_sh4(Sh4* cpu);
struct Sh4Deleter {
  void operator()(Sh4* cpu) const { destroy_sh4(cpu); }
};
using Sh4Ptr = std::unique_ptr<Sh4, Sh4Deleter>;
Sh4Ptr make_sh4(Sh4Bus* bus, uint8_t* onchip, size_t onchip_size, bool master, bool slave_bcr1,
                uint32_t clock_mode);

bool save_sh4_state(StateStream& stream, const Sh4& cpu);
bool load_sh4_state(StateStream& stream, Sh4& cpu);

}  // namespace vesk
