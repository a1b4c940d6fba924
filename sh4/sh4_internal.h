// What only the SH-4 core, its translator and its tests see: the op record,
// the decoder, the two handler forms and the inline memory fast paths.
#pragma once

#include <cstdint>
#include <cstring>

#include "sh4/sh4.h"

namespace vesk {

// One decoded instruction. Ops of a block lie back to back; a chained handler
// finds its successor in the next element.
struct Sh4::Op {
  ChainedHandler handler;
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
};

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

struct Sh4::DecodeRow {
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
extern const Sh4::DecodeRow sh4_chained_rows[sh4::row_count];
extern const Sh4::DecodeRow sh4_returning_rows[sh4::row_count];

// The returning twin of a chained handler, and the translator's inline id of
// its row (0, InlineOp::none, for a handler in no row).
Sh4::ReturningHandler returning_handler_of(Sh4::ChainedHandler handler);
uint32_t inline_id_of(Sh4::ChainedHandler handler);

namespace sh4 {

using ::vesk::inline_id_of;
using ::vesk::returning_handler_of;

// ---- Going on, leaving, chaining. ----

template <class Form>
[[gnu::always_inline]] inline typename Form::Result go_on(Sh4& cpu, const Sh4::Op* op) {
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
[[gnu::always_inline]] inline typename Form::Result leave(Sh4& cpu, const Sh4::Op* op) {
  if (op->flags & in_slot) return go_on<Form>(cpu, op);
  const Sh4::Block* block = cpu.current_block();
  cpu.reg.pc = block->start + 2u * op->index + 2u;
  cpu.reg.cycles_left += int32_t(block->op_count) - op->index - 1;
  cpu.reg.left_early = 1;
  return stop<Form>();
}

template <class Form>
[[gnu::always_inline]] inline typename Form::Result go_on_if(Sh4& cpu, const Sh4::Op* op, bool go) {
  if (go) return go_on<Form>(cpu, op);
  return leave<Form>(cpu, op);
}

// The run loop's counters bound chains too: an arrival at the watched loop
// head chains only while a back-off is pending, any other only while the
// countdown to the next sample lasts.
inline bool loop_counters_allow(Sh4& cpu, uint32_t target) {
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
void chain_to_pc(Sh4& cpu);
// The same for translated code: 1, or the host address of the next block's code.
uint64_t host_chain_to(Sh4& cpu, uint32_t target);
// host_chain_to from a chain site of translated code at a known target,
// which it links to the block it chains to; `refund` is what the site gives
// back of the running block's cycles.
uint64_t host_chain_link(Sh4& cpu, uint32_t target, uint32_t site, uint32_t refund);
// The same from a chain site into its own block's tail of `count` ops,
// linked (without its jump) only to a block of that many ops.
uint64_t host_chain_tail(Sh4& cpu, uint32_t target, uint32_t site, uint32_t count, uint32_t refund);
// Host address of a block's translated code.
inline uint64_t host_code_address(Sh4& cpu, uint32_t host_offset) {
  return reinterpret_cast<uintptr_t>(cpu.host_code) + host_offset;
}

template <class Form>
[[gnu::always_inline]] inline typename Form::Result chain(Sh4& cpu) {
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
[[gnu::noinline]] SlowLoad load_slow(Sh4& cpu, const Sh4::Op* op, uint32_t address, uint32_t size);
[[gnu::noinline]] void log_load(Sh4& cpu, uint32_t address, uint32_t size, const uint8_t* host);
[[gnu::noinline]] uint32_t log_store(Sh4& cpu, uint32_t address, uint32_t size, const uint8_t* host,
                                     uint32_t value);

// The plain page-table hits: the host address when the access is aligned, its
// page is mapped and nothing logs it, else null (the access takes the full
// load<> or store<> below). Handlers that reach the slow half only by a tail
// call keep their fast path free of a stack frame.
template <uint32_t Size>
[[gnu::always_inline]] inline const uint8_t* read_hit(const Sh4& cpu, uint32_t address) {
  const uint8_t* page = cpu.read_pages[address >> 12];
  if (page && (address & (Size - 1)) == 0 && !cpu.loop_logging) [[likely]] return page + (address & 0xFFF);
  return nullptr;
}

template <uint32_t Size>
[[gnu::always_inline]] inline uint8_t* write_hit(const Sh4& cpu, uint32_t address) {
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
[[gnu::always_inline]] inline bool writes_code(Sh4& cpu, uint32_t address) {
  const uint32_t page = (address >> 12) & 0x1FFFF;
  uint8_t* const marks = cpu.code_marks()[page];
  if (cpu.page_generation[page] != cpu.reg.generation) [[likely]] {
    if (marked_bytes<Size>(marks, address)) [[unlikely]] cpu.marked_store(marks);
    return false;
  }
  return marks == Sh4::no_code || marked_bytes<Size>(marks, address);
}

// A load of Size bytes; `go` false when the op must leave its block.
template <uint32_t Size>
[[gnu::always_inline]] inline uint32_t load(Sh4& cpu, const Sh4::Op* op, uint32_t address, bool& go) {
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
[[gnu::always_inline]] inline bool store(Sh4& cpu, const Sh4::Op* op, uint32_t address, uint32_t value) {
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
inline uint32_t op_address(const Sh4& cpu, const Sh4::Op* op) {
  return cpu.current_block()->start + 2u * op->index;
}

// ---- Handlers. Each is one template on the form; both forms are installed. ----

#define SH4_HANDLER(name) \
  template <class Form>   \
  typename Form::Result name(Sh4& cpu, const Sh4::Op* op)

#define SH4_INSTANTIATE(name)                                  \
  template void name<Chained>(Sh4&, const Sh4::Op*); \
  template uint64_t name<Returning>(Sh4&, const Sh4::Op*)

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
inline uint64_t host_exit_fall_through(Sh4& cpu, const Sh4::Op* op) {
  return exit_fall_through<Returning>(cpu, op);
}
inline uint64_t host_exit_after_branch(Sh4& cpu, const Sh4::Op* op) {
  return exit_after_branch<Returning>(cpu, op);
}
inline uint64_t host_fused_delay_loop(Sh4& cpu, const Sh4::Op* op) {
  return fused_delay_loop<Returning>(cpu, op);
}

}  // namespace sh4
}  // namespace vesk
