// The Hikaru's graphics chip set as the SH-4s see it: the command processor
// and texture transfers behind the registers at 15000000 ("antarctic"), the
// interrupts, display timing, two 2D layer units and the framebuffer blitter
// behind 1A000000 ("eurasia"), two texture RAM banks and the command RAM.
// The board owns the memories and hands the GPU spans over them; the GPU
// reaches the board only through the callbacks the board installs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "hikaru/gpu/display_list.h"

namespace vesk {

struct GpuMemory {
  uint8_t* data = nullptr;
  uint64_t size = 0;
};

// One 2D layer latched at VBLANK-OUT.
struct HikaruLayer {
  uint32_t x0, y0, x1, y1;
  uint32_t format;  // 0 16-bit texels, 8 32-bit texels
  uint32_t ena, keyed, above;
};

struct CpRun {
  bool stopped = false;  // an instruction stopped the CP during this run
  uint32_t executed = 0;
};

struct LightsetEntry {
  uint16_t light[4];  // indices into the light table, 10 bits
  uint16_t committed;
};

// What the GPU's reset zeroes and its saved state's first region holds: the
// command processor, the drawing state its instructions set, the 15000000
// registers and the IDMA count.
struct HikaruGpuCore {
  // Command processor.
  uint32_t pc, sp, start_word3;
  uint32_t pattern_stack;  // six saved 5-bit patterns, newest in bits 0-4
  uint32_t running, mesh_open;
  int16_t depth_bias;
  uint16_t pattern;
  struct {
    int16_t x, y;  // 1/16 texel
  } panning[4];
  uint32_t fb_word_181, fb_word_781, clear_word;
  float lod_point[3], lod_distance, lod_size;
  uint32_t cond, lod_valid, bid;
  uint32_t poly_type;
  float mesh_alpha, precision;

  // Drawing state.
  HikaruViewport viewport_slots[8];
  HikaruViewport viewport_regs;  // being assembled by 021, 011, 191
  HikaruViewport viewport;       // the active one
  HikaruViewport viewport_stack[32];
  int32_t viewport_depth;
  HikaruModelview matrix_a, matrix_b;
  uint32_t matrix_b_on;
  HikaruModelview matrix_c;
  HikaruMaterial materials[65536];
  HikaruMaterial material;
  uint32_t material_base;
  HikaruTexhead texheads[65536];
  HikaruTexhead texhead;
  uint32_t texhead_base;
  LightsetEntry lightset_entries[256];
  HikaruLightset lightset;
  HikaruLight lights[1024];
  HikaruLight light;
  uint32_t lightset_base;
  uint32_t alpha_thresh[64];
  uint32_t spot_words[4][32];

  uint32_t regs15[64];  // 15000000-150000FC
  uint32_t idma_count;  // table entries still to transfer
};
static_assert(sizeof(HikaruGpuCore) == 3481380);

// The 1A000000 side, the layers and the latch flags: the saved state's second
// region.
struct HikaruGpuDisplay {
  uint32_t regs1a[65];  // 1A000000-1A000100
  uint32_t layer_regs[2][16];  // unit 1 at 1A000180, unit 2 at 1A000200
  uint32_t blit_regs[4];       // 1A040000-1A04000C
  uint32_t regs18[8];          // 18001000-1800101C
  HikaruLayer layers[4];       // unit 1's two, then unit 2's
  uint32_t frame_latched;
  uint32_t unit1_bit0;
};
static_assert(sizeof(HikaruGpuDisplay) == 572);

class HikaruGpu : public HikaruGpuCore, public HikaruGpuDisplay {
 public:
  // Word indices of the named registers.
  enum : uint32_t {
    idma_table = 0x0C / 4,
    idma_load = 0x10 / 4,
    idma_start = 0x14 / 4,
    cp_control = 0x58 / 4,
    cp_start = 0x70 / 4,
    cp_stack = 0x74 / 4,
    cp_word3 = 0x78 / 4,
    int_mask = 0x84 / 4,
    int_status = 0x88 / 4,
    texram_mode = 0x8C / 4,
  };
  enum : uint32_t {
    source_0 = 0x08 / 4,  // four interrupt sources, bit 0 each
    source_vblank = 0x0C / 4,
    source_list = 0x10 / 4,
    source_3 = 0x14 / 4,
    sources = 0x18 / 4,  // bit n: source n
    display_timing = 0x1C / 4,
    reg_1a20 = 0x20 / 4,
    reg_1a24 = 0x24 / 4,
    dots_per_line = 0x80 / 4,
    lines_per_frame = 0x84 / 4,
    shown_lines = 0x8C / 4,  // upper half minus lower half
    reg_1a100 = 0x100 / 4,
  };
  static constexpr uint32_t interleaved = 0x01010101;
  static constexpr uint32_t linear = 0x02020202;

  // The board's memories: command RAM 4 MiB, slave RAM 32 MiB, the texture RAM
  // banks 4 MiB each, framebuffer RAM 8 MiB. Sizes of the RAMs that sources
  // are masked with (slave RAM, command RAM) must be powers of two.
  HikaruGpu(GpuMemory cmdram, GpuMemory slave_ram, GpuMemory texram0, GpuMemory texram1, GpuMemory fb);
  HikaruGpu(const HikaruGpu&) = delete;
  HikaruGpu& operator=(const HikaruGpu&) = delete;

  // Register file access as the board's bus forwards it (00400000, 15xxxxxx,
  // 18xxxxxx, 1Axxxxxx); false when nothing answers.
  bool read(uint32_t address, uint32_t size, uint64_t& out);
  bool write(uint32_t address, uint32_t size, uint64_t value);

  // An SH-4 write into a texture RAM bank: the whole bank is announced, then
  // the store in the mode of 1500008C.
  void sync_texram(uint32_t bank, uint32_t address, uint32_t size, uint64_t value);
  // The store alone; also the memory controller's copies.
  void write_texram(uint32_t bank, uint32_t address, uint32_t size, uint64_t value, bool linear_mode);

  // From the scheduler: per video line (the line that ended, counted from 0),
  // at VBLANK-IN and at VBLANK-OUT.
  void line_event(uint32_t line);
  void vblank_in();
  void vblank_out();

  // Runs up to `budget` instructions; reports a stop even on the budget's last one.
  CpRun run_cp(uint32_t budget);
  // The end of the list, after a slice in which the CP stopped and was not restarted.
  void finish_cp();
  void start_cp();

  // Before each board frame, from the frontend: the next list of the ring, emptied.
  void advance_ring();
  void open_mesh(uint32_t address);
  void close_mesh(uint32_t address);
  DisplayList& list() { return *current; }

  // The saved state's GPU block: the core state, the display side, then
  // reg_400000 as a u32. A load forgets any mesh that was open.
  static constexpr uint32_t state_size = sizeof(HikaruGpuCore) + sizeof(HikaruGpuDisplay) + 4;
  void save_block(uint8_t* out) const;
  void load_block(const uint8_t* in);

  // The GPU's interrupt line: pending status bits not masked.
  bool interrupt_pending() const { return ((regs15[int_status] & ~regs15[int_mask]) & 0xFF) != 0; }

  [[noreturn]] void cp_fatal(const char* text, uint32_t value) const;
  void cp_log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Memories.
  GpuMemory cmdram, slave_ram;
  GpuMemory texram[2];
  GpuMemory fb;

  // The strip window: the last three vertices pushed.
  struct WindowEntry {
    HikaruVertex vertex;
    uint32_t index;       // position in the current list, none when not appended
    uint32_t back_index;  // of its back-face copy
  };
  uint32_t strip_count = 0;
  uint32_t triangle_count = 0;
  WindowEntry window[3] = {};
  uint8_t order[3] = {0, 1, 2};  // slots of the oldest, middle, newest vertex
  // The last material quotients by 255 (form6_a, form6_b; form6_c).
  uint32_t memo_ab = 0;
  uint16_t memo_c = 0;
  float memo_quotients[3] = {};
  // A vertex holding the material part of the material whose colour and form 6
  // bytes (its first 16) are `material_key`, zero elsewhere.
  HikaruVertex material_vertex = {};
  uint64_t material_key[2] = {};
  bool material_vertex_made = false;
  // The last alpha byte: key = word byte 3 << 32 | mesh_alpha's bits.
  uint64_t alpha_key = uint64_t{1} << 40;  // no word byte matches
  uint8_t alpha_byte = 0;
  // Texture coordinate factors of the word_2c1 in tex_key: per axis the whole
  // factor without panning, the size factor, and the scale of bit 14.
  uint64_t tex_key = uint64_t{1} << 32;  // no word matches
  float tex_whole[2] = {}, tex_size[2] = {}, tex_scale = 0.0f;
  HikaruMesh* open = nullptr;
  // Records whose last entry in `shared_list` is known to equal the current
  // state, so that the next mesh shares them without a compare; a bit is
  // cleared by whatever writes that state.
  enum : uint32_t { same_viewport = 1, same_lightset = 2, same_second = 4 };
  const DisplayList* shared_list = nullptr;
  uint32_t shared_same = 0;
  void forget_shared(uint32_t records) { shared_same &= ~records; }
  std::unique_ptr<DisplayList> lists[3];
  uint32_t ring_index = 0;
  DisplayList* current = nullptr;

  // Board callbacks.
  std::function<void(uint32_t bank, uint32_t x, uint32_t y, uint32_t width, uint32_t height)> texram_written;
  std::function<void(uint64_t first, uint64_t length)> pages_written;
  std::function<void()> interrupt_changed;
  std::function<void()> list_started;
  // Where cp_log's texts go (the format keys the told-once filter); by default
  // told once as "ERROR: <text>" on the standard error stream. Empty: nowhere.
  std::function<void(const char* format, const char* text)> report;

  // Traces, closed unless the board opens them.
  FILE* log_cp = nullptr;
  FILE* log_idma = nullptr;
  FILE* log_blit = nullptr;
  uint32_t polytypes_met = 0;  // bit n: polygon type n reported

  uint16_t reg_400000 = 0;
  bool cp_held = false;
  bool display_held = false;

  // Helpers shared by the GPU's files.
  void notify_interrupt() {
    if (interrupt_changed) interrupt_changed();
  }
  void rebuild_sources(uint32_t forced);
  void recompute_status_bit7();
  HikaruModelview effective_modelview() const;
  void apply_material(WindowEntry& entry);
  const HikaruVertex& material_part();
  void make_material_part();
  void make_tex_factors(uint32_t word_2c1);
  void emit_triangle(uint32_t word);
  uint32_t add_vertex(WindowEntry& entry);

  struct VertexRecord {
    uint32_t word;
    float position[3];
    float normal[3];
    int16_t coords[2];  // texture coordinates in 1/16, as the word gives them
  };
  enum : uint32_t { part_position = 1, part_normal = 2, part_texcoord = 4 };
  void push_vertex(const VertexRecord* records, uint32_t parts, uint32_t count);

 private:
  void follow_mesh(uint32_t flags);
  // One line of the CP trace for the instruction at pc.
  void trace_instruction(FILE* trace, const uint32_t* words);
  void run_blit();
  void transfer_entry();
};

// The GPU's reset: the CP, the drawing state, the 15000000 registers and the
// IDMA count zeroed (mask 15000084 = 255), the strip window emptied, no mesh
// open, the current list emptied.
void gpu_reset(HikaruGpu& gpu);

// The 64-byte master/slave communication box (offset = address & 0x3F).
bool read_box(const uint8_t* box, uint32_t address, uint32_t size, uint64_t& out);
bool write_box(uint8_t* box, uint32_t address, uint32_t size, uint64_t value);

}  // namespace vesk
