// The command processor: fetch and dispatch, jumps, calls and returns with the
// pattern stack, the level-of-detail tests, the start and end of a list, and
// the GPU's reset.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/services.h"
#include "common/tell_once.h"
#include "hikaru/gpu/gpu_internal.h"
#include "hikaru/gpu/texts.h"

namespace vesk {
namespace {

// A null handler marks an opcode with no instruction behind it; run_cp tests for it and ends the
// list with a log line.
constexpr CpInstruction invalid{nullptr, 0, 0, nullptr};

// The four makers differ in what an instruction does to an open mesh and to pc. Those made by
// sets_pc and plain lack cp_keeps, so follow_mesh closes an open mesh before their handler runs. A
// sets_pc handler must leave pc at the next instruction on both the taken and the untaken path,
// because run_cp adds nothing for it.
constexpr CpInstruction keeps(CpHandler h) { return {h, cp_keeps, 0, nullptr}; }
constexpr CpInstruction opens(CpHandler h, CpRunHandler run = nullptr) { return {h, cp_opens | cp_keeps, 0, run}; }
constexpr CpInstruction sets_pc(CpHandler h) { return {h, cp_sets_pc, 0, nullptr}; }
constexpr CpInstruction plain(CpHandler h) { return {h, 0, 0, nullptr}; }

// Indexed by the low nine bits of an instruction's first word. The constructor's order matters:
// every entry starts invalid, fill() then overwrites the known ones with a size of 0, and the
// sizes go in last. Filled in earlier they would be lost, and a vertex run would advance by n * 0
// bytes.
struct Table {
  CpInstruction entries[512];
  constexpr Table() : entries{} {
    for (auto& e : entries) e = invalid;
    fill();
    // The size comes from the index alone, while run_cp also calls cp_size on the whole first
    // word; the two must agree for both ways of stepping to land on the same instruction.
    for (uint32_t i = 0; i < 512; ++i) entries[i].size = cp_size(i);
  }
  constexpr void fill() {
    entries[0x000] = keeps(op_nop);
    entries[0x012] = sets_pc(op_jump);
    entries[0x052] = sets_pc(op_call);
    entries[0x082] = sets_pc(op_ret);
    entries[0x1C2] = sets_pc(op_kill);
    entries[0x005] = plain(op_lod_test_sphere);
    entries[0x055] = plain(op_lod_set_threshold);
    entries[0x095] = plain(op_lod_compare);
    entries[0x161] = plain(op_set_vector);
    entries[0x021] = plain(op_vp_set);
    entries[0x011] = plain(op_vp_ambient);
    entries[0x191] = plain(op_vp_clear);
    entries[0x004] = plain(op_vp_commit);
    entries[0x003] = plain(op_vp_recall);
    entries[0x091] = keeps(op_mat_colour);
    entries[0x081] = keeps(op_mat_word);
    entries[0x084] = plain(op_mat_commit);
    entries[0x083] = plain(op_mat_recall);
    entries[0x154] = plain(op_mat_alpha_thresh);
    entries[0x0C1] = plain(op_tex_word);
    entries[0x0D1] = plain(op_tex_panning);
    entries[0x0C4] = plain(op_tex_commit);
    entries[0x0C3] = plain(op_tex_recall);
    entries[0x061] = plain(op_lit_attenuation);
    entries[0x051] = plain(op_lit_colour);
    entries[0x104] = plain(op_lit_commit);
    entries[0x194] = plain(op_lit_table);
    entries[0x064] = plain(op_lit_commit_set);
    entries[0x043] = plain(op_lit_recall_set);
    // Unlike 0x000, these nops are not marked cp_keeps, so although their handler does nothing
    // they still end an open mesh.
    entries[0x006] = plain(op_nop);
    entries[0x046] = plain(op_nop);
    entries[0x101] = plain(op_mesh_param);
    entries[0x103] = plain(op_poly_type);
    entries[0x113] = plain(op_poly_type);
    for (uint32_t i = 0x12C; i <= 0x12F; ++i) entries[i] = opens(op_push_position_s, run_push_position_s);
    for (uint32_t i = 0x1AC; i <= 0x1AF; ++i) entries[i] = opens(op_push_position_d, run_push_position_d);
    for (uint32_t i = 0x1B8; i <= 0x1BF; ++i) entries[i] = opens(op_push_all, run_push_all);
    // No run handler here, so these pushes go through the ordinary dispatch one at a time even
    // inside a mesh.
    for (uint32_t i = 0x158; i <= 0x15B; ++i) entries[i] = opens(op_push_texcoords1);
    entries[0x0E8] = opens(op_push_texcoords3);
    entries[0x0E9] = opens(op_push_texcoords3);
    entries[0x181] = plain(op_fb_word);
    entries[0x088] = plain(op_nop);
    entries[0x1A1] = plain(op_nop);
  }
};

constexpr Table table;

void default_report(const char* format, const char* text) {
  if (tell_once(format, std::strlen(text), text)) std::fprintf(stderr, "ERROR: %s\n", text);
}

// The projected size that jumps and the size compare test against.
float projected_size(const HikaruGpu& gpu) {
  // With lod_size 2, clip[4] 300 and lod_distance 100 this gives 32 * 2 * 300 / 100 = 192. After
  // start_cp both size and distance are 0, and 0/0 is a NaN: every comparison with it is false, so
  // jump conditions 5 and 9 both fall through.
  return 32.0f * gpu.lod_size * std::fabs(gpu.viewport.clip[4]) / gpu.lod_distance;
}

}  // namespace

const CpInstruction (&cp_instructions)[512] = table.entries;

HikaruGpu::HikaruGpu(GpuMemory cmdram, GpuMemory slave_ram, GpuMemory texram0, GpuMemory texram1, GpuMemory fb)
    : HikaruGpuCore{}, HikaruGpuDisplay{}, cmdram(cmdram), slave_ram(slave_ram), texram{texram0, texram1}, fb(fb) {
  // The lists must exist and current must point at one before gpu_reset, which calls
  // current->clear().
  for (auto& l : lists) l = std::make_unique<DisplayList>();
  current = lists[0].get();
  report = default_report;
  gpu_reset(*this);
}

// Zeroes the core part in one memset, so HikaruGpuCore has to stay a plain data type without
// owning members. The attached memories are members of HikaruGpu itself and survive. What follows
// restores values that do not rest at zero and clears the state kept outside the core.
void gpu_reset(HikaruGpu& gpu) {
  std::memset(static_cast<HikaruGpuCore*>(&gpu), 0, sizeof(HikaruGpuCore));
  gpu.regs15[HikaruGpu::int_mask] = 255;
  gpu.strip_count = 0;
  gpu.triangle_count = 0;
  for (auto& e : gpu.window) {
    e = {};
    e.index = e.back_index = DisplayList::none;
  }
  gpu.order[0] = 0;
  gpu.order[1] = 1;
  gpu.order[2] = 2;
  gpu.memo_ab = 0;
  gpu.memo_c = 0;
  gpu.memo_quotients[0] = gpu.memo_quotients[1] = gpu.memo_quotients[2] = 0.0f;
  gpu.material_vertex_made = false;
  gpu.shared_same = 0;
  gpu.open = nullptr;
  gpu.current->clear();
}

// Callers count on this not returning: op_jump would go on with `taken` unset and call_condition
// would have no value to give.
void HikaruGpu::cp_fatal(const char* text, uint32_t value) const {
  fatal("antarctic: %s (%08X) at %08X", text, value, pc);
}

// Text beyond 511 characters is cut by vsnprintf, and a formatting error drops the message. The
// raw format goes to the report along with the text, so that default_report can hand both to
// tell_once.
void HikaruGpu::cp_log(const char* format, ...) {
  if (!report) return;
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  report(format, text);
}

// Takes pc, sp and a third word from the registers and clears the working state. The committed
// tables (viewport slots, materials, texheads, lights) and the matrices are not touched here, so a
// list can recall what an earlier one committed.
void HikaruGpu::start_cp() {
  if (log_cp) std::fputs(" ==== CP BEGIN ==== \n", log_cp);
  // A mesh is still open if the previous list ran out of budget in the middle of one. It is closed
  // before pc is overwritten, because close_mesh takes the address where the mesh ended.
  if (mesh_open) {
    close_mesh(pc);
    mesh_open = 0;
  }
  pc = regs15[cp_start];
  sp = regs15[cp_stack];
  start_word3 = regs15[cp_word3];
  pattern_stack = 0;
  running = 1;
  strip_count = 0;
  mesh_alpha = 0.0f;
  lod_distance = 0.0f;
  lod_size = 0.0f;
  viewport_depth = 0;
  viewport_regs.flags = 0;
  material.flags = 0;
  material_base = 0;
  texhead.flags = 0;
  texhead_base = 0;
  light.flags = 0;
  lightset_base = 0;
  lightset.mask = 0;
  forget_shared(same_lightset);
  cond = 0;
  lod_valid = 0;
  // With this start value, jump condition 1 is taken for any operand except 0xFFFF until
  // op_lod_compare picks a bid.
  bid = 0xFFFF;
  poly_type = 0;
  if (list_started) list_started();
}

// The registers are brought up to date first and notify_interrupt comes last, so whoever is
// notified sees the finished state. run_cp does not call this; it just reports that the list
// stopped.
void HikaruGpu::finish_cp() {
  regs15[cp_control] &= ~3u;
  regs1a[reg_1a24] &= ~1u;
  regs1a[source_list] |= 1;
  regs15[int_status] |= 0x84;
  rebuild_sources(1u << 2);
  notify_interrupt();
}

// A mesh opens at the first instruction that opens one and closes at the
// first that does not keep it.
[[gnu::always_inline]] inline void HikaruGpu::follow_mesh(uint32_t flags) {
  if (!mesh_open) {
    if (flags & cp_opens) {
      open_mesh(pc);
      // open_mesh may leave no open mesh; mesh_open then stays 0 and the next opening instruction
      // tries again.
      mesh_open = open != nullptr;
    }
  } else if (!(flags & cp_keeps)) {
    close_mesh(pc);
    mesh_open = 0;
  }
}

// Executes at most budget instructions from pc. All progress is kept in the object, so a later
// call resumes where this one ran out. A fetch or opcode that ends the list counts as one executed
// instruction.
CpRun HikaruGpu::run_cp(uint32_t budget) {
  CpRun result;
  if (!running || budget == 0) return result;
  const CpInstruction* instructions = table.entries;
  FILE* const trace = log_cp;  // no handler opens or closes it
  uint32_t executed = 0;
  while (executed < budget) {
    const uint8_t* memory = nullptr;
    uint64_t left = 0;
    uint64_t straight = 0;  // bytes on before pc's offset wraps in its window
    uint32_t top = pc >> 24;
    if (top == 0x48 || top == 0x4C) {
      // The offset wraps every 4 MB, so 0x48400010 reads the same word as 0x48000010. For 0x40 and
      // 0x41 below the window is 32 MB, and bit 24 stays in the offset: 0x41000000 lies 16 MB in.
      uint64_t offset = pc & 0x3FFFFF;
      if (offset < cmdram.size) {
        memory = cmdram.data + offset;
        left = cmdram.size - offset;
        straight = 0x400000 - offset;
      }
    } else if (top == 0x40 || top == 0x41) {
      uint64_t offset = pc & 0x1FFFFFF;
      if (offset < slave_ram.size) {
        memory = slave_ram.data + offset;
        left = slave_ram.size - offset;
        straight = 0x2000000 - offset;
      }
    }
    if (!memory || left < 4) {
      cp_log("CP %08X: invalid PC, skipping CS", pc);
      // follow_mesh is not reached on this path, so the mesh has to be closed by hand before the
      // list ends.
      if (mesh_open) {
        close_mesh(pc);
        mesh_open = 0;
      }
      running = 0;
      ++executed;
      break;
    }
    // A run of instructions that lie whole in the memory: read where they lie,
    // one table lookup each, until a handler sets pc, the budget ends or the
    // last 32 bytes of the memory (or of pc's window) come near.
    uint64_t run_bytes = std::min(left, straight);
    // 32 bytes is the longest instruction read, so `last` is the furthest place from which any
    // instruction is still whole: with 40 bytes left, reads may start at offsets 0, 4 and 8. The
    // words are read in place as uint32_t, hence the alignment test. Tracing takes the general
    // path, which is where trace_instruction is called.
    if (run_bytes >= 32 && !trace && (reinterpret_cast<uintptr_t>(memory) & 3) == 0) {
      const uint8_t* at = memory;
      const uint8_t* const last = memory + (run_bytes - 32);
      const uint32_t room = budget - executed;
      uint32_t done = 0;
      bool invalid = false;
      for (;;) {
        const uint32_t* w = reinterpret_cast<const uint32_t*>(at);
        const uint32_t first = w[0];
        const CpInstruction& entry = instructions[first & 0x1FF];
        if (!entry.handler) [[unlikely]] {
          invalid = true;
          break;
        }
        follow_mesh(entry.flags);
        // The run handler gets the remaining budget, which is at least 1 here, and returns how
        // many instructions it took. It must take at least one, or this loop would not move. Only
        // `at` advances here, so moving pc by the same distance is the handler's part.
        if (entry.run && mesh_open) {  // a strip of vertices: no dispatch or bookkeeping each
          uint32_t n = entry.run(*this, at, last, room - done);
          done += n;
          at += n * entry.size;
          if (done == room || at > last) break;
          continue;
        }
        entry.handler(*this, w);
        ++done;
        // The new pc may lie in another memory, so the outer loop has to translate it afresh.
        if (entry.flags & cp_sets_pc) break;
        const uint32_t size = cp_size(first);  // from the word: no wait for the table
        pc += size;
        at += size;
        if (!running || done == room || at > last) break;
      }
      executed += done;
      if (!running) break;
      if (!invalid) continue;
      // The instructions before the invalid word are already counted and pc already points at it.
      // The budget still has room, since the loop leaves at done == room before it fetches another
      // word.
      left -= at - memory;  // the general path below reports the invalid word
      memory = at;
    }
    // Zeroed first, so an instruction cut short by the end of the memory sees its missing words as
    // 0. At least the first word is there, as left >= 4 was checked above.
    uint32_t words[8] = {};
    uint32_t first;
    std::memcpy(&first, memory, 4);
    uint32_t size = cp_size(first);
    if (size <= left) {
      switch (size) {  // fixed sizes, so that the copies stay inline
        case 4: std::memcpy(words, memory, 4); break;
        case 8: std::memcpy(words, memory, 8); break;
        case 16: std::memcpy(words, memory, 16); break;
        default: std::memcpy(words, memory, 32); break;
      }
    } else {
      std::memcpy(words, memory, left);  // the memory ends inside the instruction
    }
    const CpInstruction& entry = instructions[first & 0x1FF];
    if (!entry.handler) {
      cp_log("CP @%08X: invalid instruction [%08X]", pc, first);
      if (mesh_open) {
        close_mesh(pc);
        mesh_open = 0;
      }
      running = 0;
      ++executed;
      break;
    }
    follow_mesh(entry.flags);
    if (trace) [[unlikely]]
      trace_instruction(trace, words);
    entry.handler(*this, words);
    // pc moves after the handler, so that log lines and relative targets inside it use the
    // instruction's own address.
    if (!(entry.flags & cp_sets_pc)) pc += size;
    ++executed;
    if (!running) break;
  }
  result.executed = executed;
  if (!running) {
    // Set when the list has ended, which tells that case from a budget that ran out with the list
    // still going.
    result.stopped = true;
    if (log_cp) std::fputs(" ==== CP END ==== \n", log_cp);
  }
  return result;
}

// Out of the run loop, so that the loop pays one test when there is no trace.
__attribute__((noinline, cold)) void HikaruGpu::trace_instruction(FILE* trace, const uint32_t* words) {
  bool unhandled;
  // Called after follow_mesh and before the handler, so pc and the mesh state are those the
  // handler is about to see.
  std::string line = cp_disassemble(pc, words, mesh_open != 0, unhandled);
  line += '\n';
  std::fputs(line.c_str(), trace);
  if (unhandled) cp_log("CP @%08X : unhandled instruction", pc);
}

void op_nop(HikaruGpu&, const uint32_t*) {}

// w[1] counts words, and bit 11 makes it relative to the jump itself: at 0x48001000 with w[1] =
// 0x10 the target is 0x48001040. Backward jumps work by 32-bit wrap. Bits 12 to 15 choose the
// condition and the top half is its operand, a bid or a size. An untaken jump steps over its own 8
// bytes.
void op_jump(HikaruGpu& gpu, const uint32_t* w) {
  uint32_t target = w[1] * 4 + ((w[0] & 0x800) ? gpu.pc : 0);
  float hi = static_cast<float>(w[0] >> 16);
  bool taken;
  switch ((w[0] >> 12) & 0xF) {
    case 0: taken = true; break;
    case 1: taken = gpu.bid != (w[0] >> 16); break;
    case 5: taken = projected_size(gpu) >= hi; break;
    case 6: taken = gpu.cond == 0; break;
    case 7: taken = gpu.cond != 0; break;
    case 9: taken = hi > projected_size(gpu); break;
    // After op_lod_compare this tests the bid it chose; after op_lod_set_threshold, which clears
    // lod_valid, it falls back to the size test of condition 5.
    case 13: taken = gpu.lod_valid ? gpu.bid == (w[0] >> 16) : projected_size(gpu) >= hi; break;
    default: gpu.cp_fatal("condition not known", w[0]);
  }
  gpu.pc = taken ? target : gpu.pc + 8;
}

namespace {

// Calls and returns: 0 always, 4 when COND is clear, 8 when it is set.
bool call_condition(HikaruGpu& gpu, uint32_t word) {
  switch ((word >> 12) & 0xF) {
    case 0: return true;
    case 4: return gpu.cond == 0;
    case 8: return gpu.cond != 0;
    default: gpu.cp_fatal("condition not known", word);
  }
}

// Must run before each access through sp: the four bytes have to lie whole inside the command RAM,
// or the memcpy would leave the buffer.
void check_stack(HikaruGpu& gpu) {
  if ((gpu.sp >> 24) != 0x48 || (gpu.sp & 0xFFFFFF) + 4ull > gpu.cmdram.size)
    gpu.cp_fatal("stack out of the command RAM", gpu.sp);
}

}  // namespace

// Stores the call's own address, then moves sp down 4, so sp points at the next free slot. A call
// at 0x48001000 with sp 0x48010000 writes there and leaves sp 0x4800FFFC; op_ret adds the 4 back,
// reads the address and goes on at 0x48001008.
void op_call(HikaruGpu& gpu, const uint32_t* w) {
  if (!call_condition(gpu, w[0])) {
    gpu.pc += 8;
    return;
  }
  // The target before the store: the words may lie where the stack is.
  uint32_t target = w[1] * 4 + ((w[0] & 0x800) ? gpu.pc : 0);
  // Five bits per level, newest lowest, six levels in 30 bits; a seventh nested call pushes the
  // oldest out. Saving 3 and then 7 gives 3 * 32 + 7 = 103, from which op_ret takes back 7 and
  // leaves 3.
  gpu.pattern_stack = ((gpu.pattern_stack & 0x1FFFFFF) << 5) | (gpu.pattern & 0x1F);
  check_stack(gpu);
  std::memcpy(gpu.cmdram.data + (gpu.sp & 0xFFFFFF), &gpu.pc, 4);
  gpu.pc = target;
  gpu.sp -= 4;
}

// The untaken step is 4 bytes, half that of a call. sp is raised before the check, so the slot
// checked is the one read.
void op_ret(HikaruGpu& gpu, const uint32_t* w) {
  if (!call_condition(gpu, w[0])) {
    gpu.pc += 4;
    return;
  }
  gpu.pattern = gpu.pattern_stack & 0x1F;
  gpu.pattern_stack >>= 5;
  gpu.sp += 4;
  check_stack(gpu);
  uint32_t back;
  std::memcpy(&back, gpu.cmdram.data + (gpu.sp & 0xFFFFFF), 4);
  gpu.pc = back + 8;
}

// pc stays on this instruction. run_cp leaves its loop on running == 0 and does nothing more until
// start_cp sets it again.
void op_kill(HikaruGpu& gpu, const uint32_t*) { gpu.running = 0; }

void op_lod_set_threshold(HikaruGpu& gpu, const uint32_t* w) {
  gpu.lod_size = as_float(w[1]);
  gpu.lod_valid = 0;
}

// The sphere of radius r around the level-of-detail point against the near
// distance and the four side planes of the active viewport. A comparison with
// a NaN side is false and lets the test go on.
void op_lod_test_sphere(HikaruGpu& gpu, const uint32_t* w) {
  // The radius shares its word with the opcode: the low 12 bits are masked off and the float keeps
  // its upper 20. It also becomes lod_size for later size tests.
  float r = as_float(w[0] & 0xFFFFF000);
  gpu.lod_size = r;
  const HikaruViewport& v = gpu.viewport;
  const float* c = v.clip;
  float f2 = as_float(v.f2);
  float x = gpu.lod_point[0], y = gpu.lod_point[1], z = gpu.lod_point[2];
  float a0 = c[0] - v.offset_x, a1 = c[1] - v.offset_x;
  float b3 = v.offset_y - c[3], b2 = v.offset_y - c[2];
  // Starts as "outside", so each early return leaves COND clear and conditional jumps and calls
  // can skip the object.
  gpu.cond = 0;
  // Depth grows as z falls, so r - z is the sphere's farthest depth. With a near distance of 10, z
  // = -4 and r = 5 that is 9, and the whole sphere lies in front of the near plane.
  if (c[5] > r - z) return;
  // The right side is the centre's distance from the plane scaled by the normal's length; scaling
  // -r by the same hypot avoids a division. The sphere is out when its centre lies more than r
  // beyond the plane.
  if (std::hypot(c[4], a0) * -r > x * c[4] - a0 * -z) return;
  if (std::hypot(c[4], a1) * -r > a1 * -z - x * c[4]) return;
  if (std::hypot(f2, b3) * -r > y * f2 - b3 * -z) return;
  if (std::hypot(f2, b2) * -r > b2 * -z - y * f2) return;
  gpu.cond = 1;
}

// The bid becomes one of the two bounds, for jumps to match against their operand. With lo 16, hi
// 64 and size 32, form 4 sets COND and picks 64, while form 8 clears COND and also picks 64. At
// size 100 form 4 picks 16; at size 10 form 8 picks 16.
void op_lod_compare(HikaruGpu& gpu, const uint32_t* w) {
  float lo = static_cast<float>(w[1] & 0xFFFF);
  float hi = static_cast<float>(w[1] >> 16);
  float d = projected_size(gpu);
  gpu.lod_valid = 1;
  switch ((w[0] >> 12) & 0xF) {
    case 4:
      gpu.cond = lo <= d;
      gpu.bid = hi <= d ? (w[1] & 0xFFFF) : (w[1] >> 16);
      break;
    case 8:
      gpu.cond = hi <= d;
      gpu.bid = d < lo ? (w[1] & 0xFFFF) : (w[1] >> 16);
      break;
    default: gpu.cp_fatal("instruction form not known", w[0]);
  }
}

}  // namespace vesk
