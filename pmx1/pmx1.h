// The PMX1 of the Neon 250: four hardware threads running 32-bit words out of
// the card's video RAM, a 16-slot queue per thread, four groups of 32
// registers, 1,024 implicit (control) registers, 512 3D registers, the
// interrupt status and mask, and the bookkeeping through which the board and
// the drawing notice what the chip wrote. The core never owns video RAM.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace vesk {

class Pmx1Core;
struct Pmx1Entry;

// A decoded instruction's handler: 0 completed, 1 cannot be run (the thread
// stops), 2 wait (fetched again later), 3 completed, leave the run.
using Pmx1Handler = int (*)(Pmx1Core& core, const Pmx1Entry* entry, unsigned thread);

// One decoded instruction word, in the decode cache and the entry pool.
struct Pmx1Entry {
  Pmx1Handler chained;
  Pmx1Handler step;
  uint32_t word;
  uint32_t operand;  // immediate, shift amount or branch offset
  uint32_t address;  // thread address fetched from, window bits included
  uint8_t kind;      // 0 empty, 1 cannot be run
  uint8_t condition;
  uint8_t op;
  uint8_t source_group;
  uint8_t a;
  uint8_t b;
  uint8_t c;
  uint8_t destination_group;
  uint8_t sets_flags;
};
static_assert(sizeof(Pmx1Entry) == 40);
static_assert(offsetof(Pmx1Entry, step) == 8 && offsetof(Pmx1Entry, word) == 16);
static_assert(offsetof(Pmx1Entry, operand) == 20 && offsetof(Pmx1Entry, address) == 24);
static_assert(offsetof(Pmx1Entry, kind) == 28 && offsetof(Pmx1Entry, sets_flags) == 36);

// One decoded block of thread 0: consecutive entries of the pool.
struct Pmx1Block {
  uint32_t address;  // thread address of the first instruction
  uint32_t first;    // pool index of the first entry
  uint32_t count;    // instructions, 0 to 64
  int32_t branch;    // index of the branch in the block, or -1
  uint64_t stamp;    // code generation when last found equal to video RAM
  uint32_t successor[2];          // block number + 1, 0 none; [0] the more recent
  uint32_t successor_address[2];
  uint32_t host_code;  // offset in the translator's buffer, 0 none
};

class Pmx1Translator;
struct Pmx1TranslatorDeleter {
  void operator()(Pmx1Translator* translator) const;
};

// A texture as the scene builder needs it, from a strip's texture control
// word and its texture-and-shading word.
struct PmxTextureInfo {
  uint32_t address;  // byte offset in video RAM
  uint32_t data;     // address, or after the 2,048-byte codebook
  uint32_t width;
  uint32_t height;
  uint32_t smaller_side;
  uint32_t stride;
  uint32_t pixel_format;
  uint32_t levels;  // log2 of the side when mipmapped, else 0
  float d_adjust;
  uint8_t codebook;
  uint8_t codebook_bit21;
  uint8_t scan_order;  // 1 stored line by line, 0 interleaved
  uint8_t mipmapped;
  uint8_t flip_u, flip_v, clamp_u, clamp_v;
  uint8_t filtered;
};

void decode_texture_control(PmxTextureInfo& info, unsigned stride, uint32_t tsp, uint32_t control);

// The flags values (bit 0 V, 1 C, 2 Z, 3 N) for which condition code `code`
// holds, one bit each; 0 for the codes without a meaning.
uint16_t condition_mask(unsigned code);

class Pmx1Core {
 public:
  // The tile accelerator's registers (216 bytes of the state block).
  struct TaRect {
    int32_t first_column, last_column, first_row, last_row;
  };
  struct TaState {
    uint32_t input_pages[4];
    uint32_t control;
    uint32_t window;
    uint32_t user_clip[2];
    uint32_t output_base;
    uint32_t output_capacity;
    uint32_t output_position;
    uint32_t input_count;
    uint32_t input_read;
    uint32_t vertex_page[2];
    uint32_t header_length;
    uint32_t header_words[5];
    uint32_t running;  // 0 or 1
    uint32_t binning;  // 0 or 1
    uint32_t object_word;
    TaRect rects[6];
    TaRect box;
    int32_t next_column, next_row;
  };

  // The saved state: a file format, stored raw in the Gaelco state file.
  struct State {
    uint32_t pc[4];  // thread addresses: offset in bits 0-25, window bits 26-31
    uint32_t pending_pc[4];
    uint32_t countdown[4];
    uint32_t stopped[4];
    uint32_t waiting[4];
    uint32_t flags[4];  // bit 0 V, 1 C, 2 Z, 3 N
    uint32_t counter[4];
    uint32_t counter_flag[4];
    uint32_t queue[4][16][2];
    uint32_t queue_head[4];
    uint32_t queue_count[4];
    uint32_t registers[4][32];  // groups 1-4
    uint32_t implicit[1024];
    uint32_t window_readback[2];  // read at window offsets 0xC8 and 0xC4
    uint32_t copy_latch;
    uint32_t readback[4];
    uint32_t store_loop[4];
    uint32_t executed;
    uint32_t registers_3d[512];
    uint32_t low_half_3d;
    uint32_t low_half_pending_3d;
    uint32_t pending_interrupts;
    uint32_t transfer_countdown;  // pixel clocks
    uint32_t transfer_overshoot;
    uint32_t pixel_remainder;
    uint32_t pll;
    uint32_t marked_transfers;
    uint32_t transfer[4];
    uint32_t transfer_waiter;  // thread + 1, 0 none
    TaState ta;
  };

  // What the tile accelerator works with.
  struct TaView {
    unsigned char* vram = nullptr;
    uint32_t vram_size = 0;
    TaState* state = nullptr;
    const uint32_t* window = nullptr;  // implicit register 0x287
    std::function<void(unsigned, unsigned)> written;
  };

  // The board's frame converts the PLL word into pixels a slice once per change.
  struct PixelClock {
    uint32_t pll = 0xFFFFFFFF;
    uint32_t slice_rate = 0xFFFFFFFF;
    uint32_t quotient = 0xFFFFFFFF;
    uint32_t remainder = 0xFFFFFFFF;
    uint32_t denominator = 0xFFFFFFFF;
  };

  // What a translated run left by: block number + 1 (0 none), entry index,
  // the handler's result and whether a word no longer matched.
  struct ExitRecord {
    uint32_t block;
    uint32_t index;
    int32_t result;
    uint32_t changed_code;
  };

  Pmx1Core(std::span<unsigned char> video_ram, std::function<void(unsigned, unsigned)> written_pages);
  ~Pmx1Core();
  // Translated code holds the core's address and those of its tables.
  Pmx1Core(const Pmx1Core&) = delete;
  Pmx1Core& operator=(const Pmx1Core&) = delete;

  // The state block zeroed, then the chip's reset values; thread 0 stopped
  // until the run register's bit 2 rises. Blocks, decoded words, dirty pages
  // and the code generation stay.
  void reset();

  void write_implicit(unsigned reg, unsigned value);
  void update_interrupt();

  bool push_queue(unsigned thread, uint32_t address);
  // The caller checks that the queue is not empty.
  bool pop_queue(unsigned thread, uint32_t& value);
  // Groups 1-4, a thread's pc (group 5), the queue (group 6, index 0).
  bool write_register(unsigned thread, unsigned group, unsigned index, uint32_t value);
  bool store32(uint32_t address, uint32_t value);
  // Lists the pages of length bytes written by the tile accelerator.
  void note_written(unsigned offset, unsigned length);
  // written() once per listed page, in first-written order.
  void drain_dirty_pages();

  // Address register n: registers 0-15 of group 3, then 0-15 of group 4.
  uint32_t address_register(unsigned n) const;

  // Fills every field of the entry from the word; the address becomes 0.
  static void decode(Pmx1Entry& entry, uint32_t word);
  // One instruction of the thread through its step handler.
  void step(unsigned thread);
  // Settles thread 0 after a block run that ended with a non-zero result at
  // entry `position` of the block whose first pool entry is `first`; returns
  // position + 1.
  uint32_t stop_thread(uint32_t first, int32_t branch, uint32_t position, int result);
  // A move from a source group other than 1-4 and 6: 0 done, 1 refused, 2 wait.
  int move_special(unsigned thread, const Pmx1Entry& entry);
  // Kind 19's work with the request word and the instruction's address.
  void access_implicit(unsigned thread, uint32_t request, uint32_t address);
  // Threads 3 and 1 while flagged, then thread 0, for `budget` instructions.
  void run_slice(uint32_t budget);
  // The host code of the translated block at thread 0's pc, or null.
  static const uint8_t* find_block(Pmx1Core& core);
  // The translator's inline code of one entry at `index` of the block being
  // compiled; false when its form is not rendered inline.
  bool translate(const Pmx1Entry& entry, uint32_t index);
  // Drops every translation (nothing without a buffer).
  void flush_translations();
  // Makes the translator over a buffer of map_code's (null: none, translation
  // stays off), or over one near the program's code.
  void enable_translation();
  void enable_translation(uint8_t* buffer, uint32_t length);
  // The chained run of the entries from `entry` to the terminator.
  int run_chain(const Pmx1Entry* entry);

  unsigned char* vram;
  uint32_t vram_size;
  std::function<void(unsigned, unsigned)> written;
  std::vector<uint8_t> dirty_map;  // one byte per 4 KB page
  std::vector<uint32_t> dirty_pages;
  std::vector<Pmx1Entry> decode_cache;  // by (address >> 2) & 0xFFFF
  // The block store.
  std::vector<Pmx1Block> blocks;
  std::vector<Pmx1Entry> pool;
  std::vector<uint32_t> block_index;  // block number + 1 by (address >> 2) & 0xFFFF
  std::vector<uint8_t> code_marks;    // one byte per 64 bytes
  PixelClock pixel_clock;
  uint64_t code_generation = 1;
  uint8_t leave = 0;
  uint8_t recheck_threads = 1;
  const Pmx1Entry* stopped_entry = nullptr;
  std::unique_ptr<Pmx1Translator, Pmx1TranslatorDeleter> translator;
  bool has_host_code = false;
  std::unordered_map<uint32_t, std::vector<uint32_t>> pending_links;
  ExitRecord exit_record{};
  std::function<void(unsigned offset, unsigned value)> register_3d_hook;
  std::function<void(bool)> interrupt_hook;
  State state{};
  TaView ta;
  // Implicit registers without an action once written: plain stores.
  std::array<uint8_t, 1024> plain_marks{};
  uint32_t ta_told = 0;
  uint8_t window_told = 0;
  uint8_t dac_told = 0;
  uint8_t index_told = 0;
  uint32_t dac_component = 0;  // 0 to 767

  static constexpr uint32_t pool_reserve = 65664;
  static constexpr uint32_t pool_limit = 65536;

  // Translated runs entered, and instructions of finished translated blocks
  // that ran inline (the tests and the bench look at them).
  uint64_t translated_runs = 0;
  uint64_t inline_executed = 0;

 private:
  // The block store (blocks.cpp): block number + 1 of the block at pc, found
  // through the previous block's successors or the index, or built.
  uint32_t find_or_build(uint32_t pc, uint32_t& previous);
  uint32_t build_block(uint32_t pc);
  void empty_block_store();
  // Runs block number + 1 `block` for at most `budget`; returns what it ran.
  uint32_t run_block(uint32_t block, uint32_t budget, uint32_t& previous);
  uint32_t run_entries(const Pmx1Block& block, uint32_t budget);
  uint32_t run_translated(uint32_t block, uint32_t budget, uint32_t& previous);
  uint32_t store_loop_repeat(uint32_t word, uint32_t budget);
  void stop_message(unsigned thread, uint32_t pc, uint32_t word, const char* reason);

  bool in_window(uint32_t address) const { return (address >> 26) == (state.implicit[0x287] & 0x3F); }
  void note_page(uint32_t offset);
  void write_3d(unsigned value);
  void write_dac(unsigned value);
};

static_assert(sizeof(Pmx1Core::TaState) == 216);
static_assert(sizeof(Pmx1Core::State) == 7644);
static_assert(offsetof(Pmx1Core::State, pc) == 0x0000);
static_assert(offsetof(Pmx1Core::State, pending_pc) == 0x0010);
static_assert(offsetof(Pmx1Core::State, countdown) == 0x0020);
static_assert(offsetof(Pmx1Core::State, stopped) == 0x0030);
static_assert(offsetof(Pmx1Core::State, waiting) == 0x0040);
static_assert(offsetof(Pmx1Core::State, flags) == 0x0050);
static_assert(offsetof(Pmx1Core::State, counter) == 0x0060);
static_assert(offsetof(Pmx1Core::State, counter_flag) == 0x0070);
static_assert(offsetof(Pmx1Core::State, queue) == 0x0080);
static_assert(offsetof(Pmx1Core::State, queue_head) == 0x0280);
static_assert(offsetof(Pmx1Core::State, queue_count) == 0x0290);
static_assert(offsetof(Pmx1Core::State, registers) == 0x02A0);
static_assert(offsetof(Pmx1Core::State, implicit) == 0x04A0);
static_assert(offsetof(Pmx1Core::State, window_readback) == 0x14A0);
static_assert(offsetof(Pmx1Core::State, copy_latch) == 0x14A8);
static_assert(offsetof(Pmx1Core::State, readback) == 0x14AC);
static_assert(offsetof(Pmx1Core::State, store_loop) == 0x14BC);
static_assert(offsetof(Pmx1Core::State, executed) == 0x14CC);
static_assert(offsetof(Pmx1Core::State, registers_3d) == 0x14D0);
static_assert(offsetof(Pmx1Core::State, low_half_3d) == 0x1CD0);
static_assert(offsetof(Pmx1Core::State, low_half_pending_3d) == 0x1CD4);
static_assert(offsetof(Pmx1Core::State, pending_interrupts) == 0x1CD8);
static_assert(offsetof(Pmx1Core::State, transfer_countdown) == 0x1CDC);
static_assert(offsetof(Pmx1Core::State, transfer_overshoot) == 0x1CE0);
static_assert(offsetof(Pmx1Core::State, pixel_remainder) == 0x1CE4);
static_assert(offsetof(Pmx1Core::State, pll) == 0x1CE8);
static_assert(offsetof(Pmx1Core::State, marked_transfers) == 0x1CEC);
static_assert(offsetof(Pmx1Core::State, transfer) == 0x1CF0);
static_assert(offsetof(Pmx1Core::State, transfer_waiter) == 0x1D00);
static_assert(offsetof(Pmx1Core::State, ta) == 0x1D04);

}  // namespace vesk
