// The SH-4 translator: decoded blocks turned into x86-64 code, op by op. The
// frequent instructions (moves, integer arithmetic and logic, multiplies,
// compares, shifts and rotates, single-precision arithmetic, loads and stores
// through the page tables) are written inline; every other op, and every case
// the inline code does not cover, calls the op's returning handler. Blocks
// jump straight into the next block's code: the chain step runs inline, and
// one to a known target is linked to the block it reached; a taken branch
// into the block's own last ops runs them inline behind the chain step, and
// so does a next block that goes back to this one's start.
//
// Translated code keeps rbx = the CPU, rbp = register word 32 (word w at
// [rbp + 4w - 128]), r13 = read_pages and r14 = write_pages (each with its
// biased entries behind it, and the code marks' behind the write table's; a
// store tests the marks of its bytes). eax, ecx, edx and xmm0-xmm2 are
// scratch. Within a block R0-R15 and T may be held in r8d-r11d, esi, edi,
// r15d and r12d, newer than their words: they are written back before every
// handler call, slow path and way out of the block, and a block that
// branches back to its own start keeps them from trip to trip. eax may carry
// the word the previous op stored or loaded last into the next op, which then
// skips its load of that word.
//
// Its files: translate.cpp (the block driver, the entry and the exit),
// translate_regs.cpp (the register cache), translate_access.cpp (page
// lookups and guesses, code marks, runs, slow paths), translate_chain.cpp
// (chain steps, links, epochs, tails) and translate_ops_*.cpp (the inline
// forms by family, one emitter per op, found by the op's InlineOp).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hostcode/host_code.h"
#include "sh4/sh4_internal.h"

namespace vesk {

class Sh4Translator : public HostCode {
 public:
  static constexpr uint32_t buffer_size = 32u << 20;
  // Room a block may take at most; the run loop keeps this much free. The
  // exits' inline chain steps and written-back registers make the largest
  // blocks (64 ops of delayed branches with stores in their slots) take up
  // to about 24 KiB.
  static constexpr uint32_t block_room = 32768;

  using SlowPath = Sh4SlowPath;
  // R0-R15 and T held in host registers while a block is translated: which word
  // each caching register holds (0xFF none) and which are newer than their
  // word in the register block.
  struct RegCache {
    uint8_t word[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t dirty = 0;
    uint32_t used[8] = {};  // when each register was last used: the oldest is given up
    uint32_t clock = 0;
    // On a self-loop's trip, where cycles_left and the loop counter are (or
    // would be) held: from the start up to the last branch back to it, until
    // everything is written back or a tail begins.
    bool trip = false;
  };
  // r8d-r11d, esi, edi, r15d, r12d: nothing inline uses them; handler calls
  // and chain steps come only after the cache is written back.
  static constexpr int cache_count = 8;
  static constexpr x64::Reg32 cache_regs[cache_count] = {x64::r8d, x64::r9d, x64::r10d, x64::r11d,
                                                         x64::esi, x64::edi, x64::r15d, x64::r12d};

  // One conditional branch of the block being translated.
  struct BranchExit {
    uint32_t hole;
    uint32_t op;
    bool is_inline;
    RegCache cache;     // as the main line had it at the branch
    bool outside_set;   // a store before the branch has set outside_access
    // T's SETcc moved behind the branch's Jcc (the compare and the jump
    // fuse): the taken way's exit begins with it (-1 none).
    int8_t t_reg = -1;
    x64::Cond t_cc = x64::Cond::o;
  };
  static constexpr int most_branch_exits = 64;

  // Maps its buffer near the program's code (null when none could be had) and
  // takes the CPU's tables; writes nothing yet.
  explicit Sh4Translator(Sh4Core& cpu);
  // Over a buffer made by map_code (tests: a buffer anywhere).
  Sh4Translator(Sh4Core& cpu, uint8_t* mapped, uint32_t length);

  // The entry at position 0: the frame, the fixed registers and a jump to the
  // block's code; then the shared exit. Forgets everything translated.
  void emit_entry();
  // Runs translated code at a position until it leaves.
  void run(Sh4Core& cpu, uint32_t host_offset) const {
    cpu.host_epoch++;  // the way in from C++ code
    reinterpret_cast<void (*)(Sh4Core*, const uint8_t*)>(entry)(&cpu, code + host_offset);
  }
  // Translates a block just decoded and stored; sets its host_offset.
  void translate(Sh4Core& cpu, Sh4Core::Block& block);

  // Whether an op gets inline code (its slow cases aside) or a handler call.
  bool has_inline_code(const Sh4Core& cpu, const Sh4::Op& op) const;
  // The block's first op that stores comes before any branch, call or op
  // other than register ops and integer loads.
  bool stores_before_exits(const Sh4Core& cpu, const Sh4::Op* ops, uint32_t count) const;

  // Makes the link at a chain site to a known target go to this block, the
  // site giving back `refund` cycles in its charge.
  void link(uint32_t site, const Sh4Core::Block& block, uint32_t refund);
  static constexpr uint32_t unlinked = ~0u;  // no block has this host_offset
  // Where a link site keeps what it is linked to, from its start, as the
  // first site emitted placed them (every site has that shape): the host
  // offset its record is checked against, the cycles charged, the end of its
  // jump; ahead of a chain's site, its way while its epoch holds: the charge
  // there, and its length (its jump ends where the site begins).
  struct LinkShape {
    uint32_t host_offset = 0, count_sub = 0, jump = 0;
    uint32_t fast_charge = 0, fast_length = 0;
  };
  LinkShape link_shape;

  // ---- SH-4 encoders: w is a register-block word, [w] its operand off rbp. ----
  using HostCode::emit_add;
  using HostCode::emit_sub;
  using HostCode::emit_neg;
  using HostCode::emit_jmp;
  // [w]: [rbp + 4w - 128].
  static x64::Mem word_mem(uint32_t w) { return x64::dword_ptr(x64::rbp, int32_t(4 * w) - 128); }
  // Word w where it is now: the host register holding it (a use of it), else [w].
  x64::Operand word_operand(uint32_t w);
  void emit_load(uint32_t w);                    // mov eax, [w]
  void emit_store(uint32_t w);                   // mov [w], eax
  void emit_store_imm(uint32_t w, uint32_t value);  // mov dword [w], value
  // setcc al; movzx eax, al; mov [w], eax.
  void emit_set_word(x64::Cond c, uint32_t w);
  // T = condition cc of the flags (setcc), into the register that holds it
  // while a block is translated.
  void emit_t_from_flags(x64::Cond cc);
  // T = ([a] op [b]) tested by condition c.
  void emit_compare_to_t(x64::Alu op, x64::Cond c, uint32_t a, uint32_t b);
  void emit_shift_word(x64::Shift op, uint32_t w, uint8_t count);
  // test dword [w], mask; then jcc c; the hole's position.
  uint32_t emit_test_jump(uint32_t w, uint32_t mask, x64::Cond c);
  // The head of a fast access with the address in eax: rdx = the page's
  // biased entry (the site's guess, found right), so that [rdx + rax] is the
  // datum; a wrong guess, no entry or a misaligned address of two or four
  // bytes leave by the record's guess_hole, eight bytes' misalignment by its
  // sources. table: r13 (read) or r14 (write); unmarked: the guess checked
  // against the entries of pages without code marks, the marks tested in the
  // refill (a store).
  void emit_page_lookup(x64::Reg64 table, uint32_t size, SlowPath& slow, bool unmarked = false);
  // A wrong page guess's way out of line: rdx = the entry, tested (none: the
  // slow path), kept as the guess, and back.
  void emit_guess_refill(SlowPath& slow);
  // ecx = the index of the biased entry for an access of `size` bytes at
  // the address in host register b.
  void emit_page_index(x64::Reg32 b, uint32_t size);
  // rdx = the biased entry of page rcx in table r13 (read) or r14 (write),
  // and rcx = the biased entry of its code marks: add the address to either.
  static x64::Mem biased_entry(x64::Reg64 table);
  static x64::Mem unmarked_entry();  // of page rcx, null where it has marks
  void emit_biased_entry(x64::Reg64 table);
  void emit_biased_marks();
  void emit_handler_call(Sh4Core::ReturningHandler handler, uint32_t op_index);
  // The same, followed by stepping host_epoch on.
  void emit_noted_call(Sh4Core::ReturningHandler handler, uint32_t op_index);
  // inc qword [rbx + host_epoch]
  void emit_epoch_step();
  // A chain step's pair of site_epochs (0 when none was left: it never
  // matches), and its two slots' offsets from rbx.
  uint32_t take_site_pair();
  uint32_t site_slot(uint32_t pair, bool watched) const;
  // rcx = the epoch; mov [the slot], rcx; and (rcx loaded first when asked)
  // cmp [the slot], rcx; jne: the hole.
  void emit_epoch_load();
  void emit_slot_store(uint32_t pair, bool watched);
  uint32_t emit_site_test(uint32_t pair, bool watched, bool load_epoch);
  // 1: back to the run loop; else jump to the next block's code in rax.
  void emit_dispatch_result();

  const uint32_t* registers;
  uint8_t* const* read_table;
  uint8_t* const* write_table;
  uint32_t page_shift = 12;
  uint32_t physical_pages = Sh4::physical_page_count;
  uint32_t generation_offset;
  uint32_t outside_access_offset;
  uint32_t cycles_left_offset;
  uint32_t host_epoch_offset, site_epochs_offset;
  uint32_t site_pairs = 1;  // pairs of site_epochs taken since the buffer began
  uint32_t page_guesses_offset;
  uint32_t next_guess = 0;  // the access sites take page_guesses in turn
  uint32_t run_hosts_offset, run_bias_offset, run_pages_offset, run_marks_offset, no_code_offset;
  uint32_t trip_bias_offset, trip_limits_offset;
  bool use_fma;
  bool use_bmi2;  // RORX for the page index
  uint8_t* entry = nullptr;  // not const: clang refuses a function pointer made from a const one
  // The op array whose ops handler calls pass (the block being translated).
  const Sh4::Op* call_ops = nullptr;
  // Stretches written with shared lookups (the fast copies), and those of
  // them that keep their pages from trip to trip, for the tests.
  uint64_t spans_written = 0, spans_keeping_pages = 0;
  uint64_t trip_sites_written = 0;  // accesses keeping their pages from trip to trip
  // Of them, those with an address of stepping start values, and followers.
  uint64_t stepped_sites_written = 0, followers_written = 0;

 private:
  void translate_pass(Sh4Core& cpu, Sh4Core::Block& block, const RegCache& start);
  // The first branch back to the block's start seen in the first pass: the
  // registers held there.
  void note_self_exit();
  void emit_warm_chain(Sh4Core& cpu, uint32_t refund, bool leave_test);
  void emit_counted_step(Sh4Core& cpu, uint32_t refund, bool leave_test, x64::Reg32 cycles, x64::Reg32 counter);
  // The warm chain's check that this block's slot still holds it, of the
  // current generation (the running block set as it passes), and its ways
  // out behind its step: host_chain_to from the start with everything
  // written back, and the leave test's exit (to_exit, ~0 for none).
  void emit_own_record_check(Sh4Core& cpu, uint32_t fail[2]);
  void emit_warm_step_out(uint32_t refund, uint32_t to_exit);
  // A branch back to the start off the main line leaves PC's store to the
  // warm chain's ways other than its fast steps: those come only from a trip
  // in which no C++ code ran since PC last held the start, and translated
  // code writes PC only at exits.
  bool pc_deferred = false;
  bool slot_is_quiet(const Sh4Core& cpu, const Sh4::Op& op) const;
  // One op of the main line, a delay slot or a slot copy; `test` asks for the
  // handler's leave test.
  void emit_op(Sh4Core& cpu, const Sh4Core::Block& block, uint32_t i, bool sz, bool test);

  // ---- Inline forms, one emitter per op (translate_ops_*.cpp). ----
  // The op being translated: its CPU, the op, its index in the op array and
  // the SZ it is translated for.
  struct OpAt {
    Sh4Core& cpu;
    const Sh4::Op& op;
    uint32_t i;
    bool sz;
  };
  using OpEmitter = void (Sh4Translator::*)(const OpAt& o);
  // By InlineOp; null where the block driver writes the op (the branches)
  // or its handler is called.
  static const std::array<OpEmitter, sh4::inline_op_count> op_emitters;
  // Moves (translate_ops_move.cpp).
  void emit_mov_rm_rn(const OpAt& o);
  void emit_mov_imm(const OpAt& o);
  void emit_mova(const OpAt& o);
  void emit_movt(const OpAt& o);
  void emit_mov_l_at_rm(const OpAt& o);
  void emit_mov_w_at_rm(const OpAt& o);
  void emit_mov_b_at_rm(const OpAt& o);
  void emit_mov_l_at_disp_rm(const OpAt& o);
  void emit_mov_w_at_disp_rm(const OpAt& o);
  void emit_mov_b_at_disp_rm(const OpAt& o);
  void emit_mov_l_at_r0_rm(const OpAt& o);
  void emit_mov_w_at_r0_rm(const OpAt& o);
  void emit_mov_b_at_r0_rm(const OpAt& o);
  void emit_mov_l_at_rm_plus(const OpAt& o);
  void emit_mov_w_at_rm_plus(const OpAt& o);
  void emit_mov_b_at_rm_plus(const OpAt& o);
  void emit_mov_l_at_disp_gbr(const OpAt& o);
  void emit_mov_w_at_disp_gbr(const OpAt& o);
  void emit_mov_b_at_disp_gbr(const OpAt& o);
  void emit_mov_l_at_disp_pc(const OpAt& o);
  void emit_mov_w_at_disp_pc(const OpAt& o);
  void emit_lds_l_pr(const OpAt& o);
  void emit_mov_l_rm_at_rn(const OpAt& o);
  void emit_mov_w_rm_at_rn(const OpAt& o);
  void emit_mov_b_rm_at_rn(const OpAt& o);
  void emit_mov_l_rm_at_disp_rn(const OpAt& o);
  void emit_mov_w_r0_at_disp_rn(const OpAt& o);
  void emit_mov_b_r0_at_disp_rn(const OpAt& o);
  void emit_mov_l_rm_at_r0_rn(const OpAt& o);
  void emit_mov_w_rm_at_r0_rn(const OpAt& o);
  void emit_mov_b_rm_at_r0_rn(const OpAt& o);
  void emit_mov_l_rm_at_minus_rn(const OpAt& o);
  void emit_mov_w_rm_at_minus_rn(const OpAt& o);
  void emit_mov_b_rm_at_minus_rn(const OpAt& o);
  void emit_mov_l_r0_at_disp_gbr(const OpAt& o);
  void emit_mov_w_r0_at_disp_gbr(const OpAt& o);
  void emit_mov_b_r0_at_disp_gbr(const OpAt& o);
  void emit_sts_l_pr(const OpAt& o);
  void emit_movca_l(const OpAt& o);
  // Integer (translate_ops_integer.cpp).
  void emit_add(const OpAt& o);
  void emit_add_imm(const OpAt& o);
  void emit_sub(const OpAt& o);
  void emit_neg(const OpAt& o);
  void emit_and_rm_rn(const OpAt& o);
  void emit_and_imm(const OpAt& o);
  void emit_or_rm_rn(const OpAt& o);
  void emit_or_imm(const OpAt& o);
  void emit_xor_rm_rn(const OpAt& o);
  void emit_xor_imm(const OpAt& o);
  void emit_not_rm_rn(const OpAt& o);
  void emit_tst(const OpAt& o);
  void emit_tst_imm(const OpAt& o);
  void emit_cmp_eq(const OpAt& o);
  void emit_cmp_eq_imm(const OpAt& o);
  void emit_cmp_hs(const OpAt& o);
  void emit_cmp_ge(const OpAt& o);
  void emit_cmp_hi(const OpAt& o);
  void emit_cmp_gt(const OpAt& o);
  void emit_cmp_pz(const OpAt& o);
  void emit_cmp_pl(const OpAt& o);
  void emit_exts_b(const OpAt& o);
  void emit_exts_w(const OpAt& o);
  void emit_extu_b(const OpAt& o);
  void emit_extu_w(const OpAt& o);
  void emit_dt(const OpAt& o);
  void emit_swap_b(const OpAt& o);
  void emit_swap_w(const OpAt& o);
  void emit_xtrct(const OpAt& o);
  void emit_addc(const OpAt& o);
  void emit_subc(const OpAt& o);
  void emit_negc(const OpAt& o);
  void emit_mul_l(const OpAt& o);
  void emit_muls_w(const OpAt& o);
  void emit_mulu_w(const OpAt& o);
  void emit_dmuls_l(const OpAt& o);
  void emit_dmulu_l(const OpAt& o);
  // Shifts and rotates (translate_ops_shift.cpp).
  void emit_shll(const OpAt& o);
  void emit_shlr(const OpAt& o);
  void emit_shar(const OpAt& o);
  void emit_shll2(const OpAt& o);
  void emit_shll8(const OpAt& o);
  void emit_shll16(const OpAt& o);
  void emit_shlr2(const OpAt& o);
  void emit_shlr8(const OpAt& o);
  void emit_shlr16(const OpAt& o);
  void emit_rotl(const OpAt& o);
  void emit_rotr(const OpAt& o);
  void emit_rotcl(const OpAt& o);
  void emit_rotcr(const OpAt& o);
  void emit_shad(const OpAt& o);
  void emit_shld(const OpAt& o);
  // The value a MOV #imm left in register Rw for op i, when no op between
  // them may write Rw (the code from the block's start, or its tail's, runs
  // straight on to i).
  bool known_value(uint32_t i, uint32_t w, uint32_t& value) const;
  // System (translate_ops_system.cpp).
  void emit_clrt(const OpAt& o);
  void emit_sett(const OpAt& o);
  void emit_nop(const OpAt& o);
  void emit_lds_mach(const OpAt& o);
  void emit_lds_macl(const OpAt& o);
  void emit_lds_pr(const OpAt& o);
  void emit_ldc_gbr(const OpAt& o);
  void emit_sts_mach(const OpAt& o);
  void emit_sts_macl(const OpAt& o);
  void emit_sts_pr(const OpAt& o);
  void emit_stc_gbr(const OpAt& o);
  void emit_clrmac(const OpAt& o);
  // Floating point (translate_ops_float.cpp).
  void emit_fmov_frm_frn(const OpAt& o);
  void emit_fmov_s_at_rm(const OpAt& o);
  void emit_fmov_s_frm_at_rn(const OpAt& o);
  void emit_fmov_s_at_r0_rm(const OpAt& o);
  void emit_fmov_s_frm_at_r0_rn(const OpAt& o);
  void emit_fmov_s_at_rm_plus(const OpAt& o);
  void emit_fmov_s_frm_at_minus_rn(const OpAt& o);
  void emit_fsts(const OpAt& o);
  void emit_flds(const OpAt& o);
  void emit_float_fpul(const OpAt& o);
  void emit_ftrc(const OpAt& o);
  void emit_fneg(const OpAt& o);
  void emit_fabs(const OpAt& o);
  void emit_fldi0(const OpAt& o);
  void emit_fldi1(const OpAt& o);
  void emit_fadd(const OpAt& o);
  void emit_fsub(const OpAt& o);
  void emit_fmul(const OpAt& o);
  void emit_fcmp_gt(const OpAt& o);
  void emit_fmac(const OpAt& o);
  void emit_lds_fpul(const OpAt& o);
  void emit_sts_fpul(const OpAt& o);
  // What the forms of a family share.
  void emit_move(uint32_t from, uint32_t to);  // mov eax, [from]; mov [to], eax
  void emit_load_op(const OpAt& o, uint32_t size, uint32_t base, uint32_t index, int32_t disp, uint32_t dest,
                    bool post_increment = false);
  void emit_store_op(const OpAt& o, uint32_t size, uint32_t base, uint32_t index, int32_t disp, uint32_t source,
                     bool pre_decrement = false);
  void emit_mov_at_disp_pc(const OpAt& o, bool word);
  void emit_alu_rm_rn(x64::Alu op, const Sh4::Op& o);             // Rn op= Rm
  void emit_alu_imm_to(x64::Alu op, uint32_t w, int32_t imm);      // [w] op= imm
  // T = Rn against Rm: and_ (a test) or cmp, then condition c.
  void emit_compare_rm_rn(x64::Alu op, x64::Cond c, const Sh4::Op& o);
  void emit_sign_extend(const Sh4::Op& op, uint8_t bits);
  void emit_extend(const Sh4::Op& op, bool sign, bool byte);
  void emit_sign_to_t(uint32_t n, x64::Cond c);
  void emit_t_to_carry();  // bt dword [T], 0
  void emit_with_carry(x64::Alu op, const Sh4::Op& o);  // ADDC, SUBC: Rn adc or sbb Rm, T in and out
  void emit_multiply_words(const Sh4::Op& op, bool sign);
  void emit_multiply_long(const OpAt& o, bool sign);
  // Whether the product's MACL or MACH (w) is overwritten by a later
  // multiply before anything but its STS can see it.
  bool mac_dead_after(const Sh4Core& cpu, uint32_t w) const;

 public:
  uint64_t products_unstored = 0;  // MACL or MACH stores left out, for the tests

 private:
  void emit_shift_right(const Sh4::Op& op, x64::Shift s);
  void emit_shift_by(const Sh4::Op& op, x64::Shift s, uint8_t count);
  void emit_rotate(const Sh4::Op& op, x64::Shift s);
  // ROTL, ROTR and SWAP.W Rn,Rn on a held register, each by one rotate that
  // takes in the one written just before it for the op before (gcc's
  // rotates by 13 or 15 are a SWAP.W and ROTRs): left by `left` in all.
  // The T of the ones taken in is overwritten by the last.
  void emit_held_rotate(const OpAt& o, uint32_t left);
  uint32_t rotate_at = 0, rotate_end = ~0u, rotate_left = 0;
  const Sh4::Op* rotate_op = nullptr;
  void emit_shift_by_rm(const OpAt& o, x64::Shift right);
  void emit_pr_test(SlowPath& slow);  // PR set: the slow path
  void emit_fd_test(SlowPath& slow);  // FD set: the slow path
  SlowPath open_pr_tested();
  void emit_fmov_load(const OpAt& o, uint32_t index, bool post_increment);
  void emit_fmov_store(const OpAt& o, uint32_t index, bool pre_decrement);
  using SingleArith = void (HostCode::*)(x64::Xmm, x64::Operand);
  void emit_single_arith(const OpAt& o, SingleArith op, bool frm_first);
  void emit_call_of(Sh4Core& cpu, const Sh4Core::Block& block, uint32_t i, bool test);
  // A load or store of `size` bytes at [base] (+ [index]) (+ disp) moving
  // [value] (a pair of words for 8 bytes); `step` for @Rm+ and @-Rn forms.
  struct Access {
    uint32_t size, base, index, value;
    int32_t disp;
    bool post_increment, pre_decrement, sz_test, sz;
  };
  // eax = [base] (+ [index]) (+ disp); a held base with a displacement by lea.
  void emit_address(uint32_t base, uint32_t index, int32_t disp);
  // base += step: the @Rm+ and @-Rn forms.
  void emit_step(uint32_t base, int32_t step);
  void emit_load_path(Sh4Core& cpu, uint32_t i, const Access& a);
  // emit_page_lookup's work for an address held in host register b: rdx =
  // the site's guess, checked against the table's entry; a wrong guess goes
  // out of line (emit_guess_refill).
  void emit_based_lookup(x64::Reg64 table, uint32_t bytes, x64::Reg32 b, SlowPath& slow, bool unmarked = false);
  // A load at [b], the host register b holding its base.
  void emit_based_load(Sh4Core& cpu, uint32_t i, const Access& a, x64::Reg32 b, SlowPath& slow);
  // SHLL2 R0 right before a load @(R0,Rm) that leaves R0 unread: the shift
  // just written is taken back and the load indexes by R0 times 4, the
  // shift behind it (off the load's chain: a table walk's), and the slow
  // path shifts R0 before the handler sees it. False when the load cannot
  // take it (the shift stays).
  bool emit_scaled_load(Sh4Core& cpu, uint32_t i, const Access& a, SlowPath& slow);
  bool r0_dead_after(const Sh4::Op* ops, uint32_t count, uint32_t i) const;
  // The SHLL2 R0 written last, [index_shift_at, index_shift_end), by op
  // index_shift_op; index_shift_end ~0 when none is (a landing forgets it).
  uint32_t index_shift_at = 0, index_shift_end = ~0u, index_shift_op = 0;
  // Loads that took a shift of R0 as their index's scale, for the tests.
 public:
  uint64_t index_shifts_folded = 0;
  uint64_t t_sets_moved = 0;  // compares' SETcc of T moved behind their branch's jump

 private:
  void emit_store_path(Sh4Core& cpu, uint32_t i, const Access& a);
  // A store at [b], the host register b holding its base.
  void emit_based_store(Sh4Core& cpu, uint32_t i, const Access& a, x64::Reg32 b, SlowPath& slow);
  void emit_sz_test(SlowPath& slow, bool sz);
  // to = `size` bytes at from: movsx of a byte or word, mov of a dword.
  void emit_load_value(x64::Reg32 to, const x64::Mem& from, uint32_t size);
  // A slow-path record with the register cache as the op begins.
  SlowPath open_slow_path() const;
  // The host register holding word w (held_word), dirty from now on; loaded
  // from the register block first when `load` and not held yet.
  x64::Reg32 held_reg(uint32_t w, bool load);
  // T = condition cc of the flags, unless the op's T is overwritten before
  // anything can see it.
  void emit_t_unless_dead(x64::Cond cc);
  static bool held_word(uint32_t w);  // a word the cache may hold
  int cached_reg(uint32_t w);  // index into cache_regs, or -1 (a use of it)
  // The host register holding word w, which one takes (loaded, not dirty)
  // when it is not held yet; -1 for a word the cache never holds.
  int loaded_reg(uint32_t w);
  int allocate_reg(uint32_t w);      // a caching register for w (written back when given up)
  // The op being written and its block's ops, the cache's clock as it
  // began: the register given up is the one read again last (next_use,
  // ops from it on) of those it has not used.
  const Sh4::Op* use_ops = nullptr;
  uint32_t use_at = 0, use_count = 0, use_clock = 0;
  uint32_t next_use(uint32_t w) const;
  // The dirty registers into their words (keep: they hold them still after).
  void emit_write_back(const RegCache& c, bool keep = true);
  void emit_reload(const RegCache& c);      // every cached word into its register
  // A self-loop whose trips leave two caching registers free holds
  // cycles_left and its step's loop counter in them (w_cycles_left and
  // w_loop_counter in the cache), loaded at the way in and after C++ code,
  // written back with the registers before every way out and C++ code, never
  // given up for another word. The counter is the back-off plus one while
  // the block is the watched head, else the countdown: only C++ code changes
  // the head, so the case its load saw holds until the registers are written
  // back. Its load sets bit 31, which the step's check of the record clears.
  static bool is_counter(uint32_t w);
  int held_counter(uint32_t w) const;  // the caching register holding it, or -1
  void emit_counter_store(x64::Reg32 r, bool keep);
  void emit_counter_load(x64::Reg32 r);
  // Into their places, and out of the cache: past the trips' last branch
  // back, and where a tail or a next block's copy begins (whose steps count
  // in memory).
  void drop_counters();
  uint8_t regs_touched = 0;  // the caching registers the pass has used on trips
  // A tail's or a next block's copy's way back to the start was written
  // (their steps count in memory).
  bool tail_back_written = false;
  uint32_t backoff_offset, countdown_offset, head_offset;
  // Before anything that reads the register block or clobbers the caching
  // registers: write back, then (forget) hold nothing.
  void write_back(bool forget);
  void add_slow_path(Sh4Core& cpu, SlowPath& slow, uint32_t op_index);
  // T = the carry flag (setc), unless the op's T is overwritten before
  // anything can see it.
  void emit_carry_to_t();
  // The chain step into the block at a known target, or at PC, inline for
  // the common case, with host_chain_to for everything else; `refund` cycles
  // go back first, and `leave_test` leaves when a handler asked.
  void emit_chain(Sh4Core& cpu, bool known, uint32_t target, uint32_t refund, bool leave_test);
  // The jumps of a chain step that give it up: straight to where it is
  // given up, or there through a counter stepped back up; the other counter
  // case, out of the main line, and where it comes back.
  struct ChainHoles {
    uint32_t fail[8];
    uint32_t count = 0;
    // A link site's checked host offset and charge (their positions in the
    // code) and the ways out behind the charge.
    uint32_t host_offset_at = 0, charge_at = 0;
    uint32_t charged[3];
    uint32_t charged_count = 0;
    uint32_t undo_backoff[2], undo_countdown[3];
    uint32_t backoff_count = 0, countdown_count = 0;
    uint32_t other_path = 0, counted = 0;
    bool other_watched = false;
  };
  // A link site's checks: the leave test (to the exit, or into to_leave),
  // the target's record, the charge and the loop counters, then the record
  // made the running block (set_block). The site's position.
  uint32_t emit_link_site(Sh4Core& cpu, uint32_t target, bool leave_test, bool leave_to_exit,
                          ChainHoles& holes, uint32_t& to_leave, bool set_block = true, bool fast = false);
  // A chain step into a block of this one's loop, its way while its epoch
  // slot holds the epoch: the case of another head ahead (the room for the
  // charge tested when it may not fit, the countdown stepped, the charge,
  // the record made the running block when given), the watched head's case
  // behind, then the link site's checks in full.
  struct EpochStep {
    uint32_t pair = 0, charge = 0;
    bool room = false;
    uint32_t to_watched = 0, undo_fast = 0, counted = 0;
    uint32_t no_room[2] = {~0u, ~0u};
  };
  void emit_epoch_step_ahead(Sh4Core& cpu, EpochStep& step, const Sh4Core::Block* record);
  // The site's position; joined is where the step goes on into its block.
  uint32_t emit_epoch_step_behind(Sh4Core& cpu, EpochStep& step, uint32_t target, ChainHoles& holes, bool set_block,
                                  uint32_t joined);
  // The loop counters of a chain to target (esi when null), the watched
  // head's case on the main line or the other one.
  void emit_loop_counters(Sh4Core& cpu, ChainHoles& holes, const uint32_t* target, bool watched_inline);
  // Behind a chain step's jump: the other counter case, the counters stepped
  // back up, and the landing of every way it is given up.
  void emit_chain_tail(Sh4Core& cpu, ChainHoles& holes);
  // The loop counters stepped back up where their holes land (the back-off's
  // and the countdown's), both going on behind.
  void emit_counters_back(Sh4Core& cpu, const uint32_t* backoff_holes, uint32_t backoff_count,
                          const uint32_t* countdown_holes, uint32_t countdown_count);
  // A chain step's record just checked: the epoch into its slot of the
  // watched head's case, then on to watched_to (the head is the target) or
  // other_to.
  void emit_head_case(Sh4Core& cpu, uint32_t target, uint32_t pair, uint32_t watched_to, uint32_t other_to);
  void emit_slot_checks(const Sh4Core::Block* slot, uint32_t host_offset, uint32_t op_count, ChainHoles& holes);
  // add dword [cycles_left], refund (nothing for 0).
  void emit_refund(uint32_t refund);
  // The exit behind a delay slot: give back `refund` cycles, leave when a
  // handler asked, then chain to the known target or to PC.
  void emit_exit_after_branch(Sh4Core& cpu, const Sh4::Op* ops, uint32_t exit_index, bool known, uint32_t target);
  // A taken branch into this block's own last ops, which a delayed jump ends
  // (the block that starts there decodes those same ops): the op index
  // there, or 0 when there is none. The chain step into that block's record
  // runs as any other, and then those ops follow inline with the registers
  // still held, as that block's: their handlers get its ops, and it is the
  // running block while they may call C++ code.
  uint32_t own_tail(const Sh4Core& cpu, const Sh4Core::Block& block, uint32_t branch) const;
  static constexpr uint32_t most_tail_ops = 24;
  // The exit through such a tail, its branches' exits behind it; false
  // (nothing written) when it would not fit the room the block's tails share.
  // With store_pc the branch's own exit left PC's store to it (its slot, if
  // any, is quiet): it stores PC on every way but the joined step below.
  bool emit_tail_exit(Sh4Core& cpu, uint32_t tail, uint32_t refund, bool store_pc);
  // The tail's first branch, when it goes back to the block's start behind
  // at most most_joined_ops plain register ops (a quiet slot if delayed): its
  // op index, else 0. The step into the tail and that branch's step back are
  // then also made as one (the joined step): the slots of both in this
  // epoch, the room for both charges, both counters stepped at once, no PC
  // and no running block stored (no C++ code can run between them), and the
  // branch not taken goes on in the tail as its step would have left it.
  uint32_t tail_step_back(const Sh4Core& cpu, const Sh4Core::Block& block, uint32_t tail) const;
  static constexpr uint32_t most_joined_ops = 6;
  // Each held register to the word the block's start holds in it.
  void emit_moves_to_start();
  // A block that falls through into one that goes back to its start (a
  // loop longer than a block: gcc's 64-bit arithmetic) runs a copy of
  // that next block inline behind the chain step into it, with the registers
  // still held, the step's checks, charge and counters as its link makes
  // them; the copy's ops run as that block's (handlers get its ops, it is
  // the running block), and its branch back to the start is this block's
  // trip, the registers kept. The step takes its record's host offset and
  // op count only when the record decodes the code the copy was made from.
  // plan_next_block decodes the next block (into next_ops) and tells whether
  // it has such a branch back; emit_next_block writes the step and the copy,
  // false (nothing written) when it would not fit its room (alone: no exits
  // or spans of the block come behind it).
  bool plan_next_block(Sh4Core& cpu, const Sh4Core::Block& block);
  bool emit_next_block(Sh4Core& cpu, const Sh4Core::Block& block, bool alone);
  std::vector<Sh4::Op> next_ops;
  Sh4Core::Block next_copy;
  const Sh4Core::Block* next = nullptr;  // while its copy is written

 public:
  // The code each copy of a next block was made from: its halfword count,
  // op count, then the halfwords (host_chain_next compares a record's).
  std::vector<uint16_t> next_codes;
  bool decodes_copy(const Sh4Core::Block& record, uint32_t copy) const;
  uint64_t next_blocks_written = 0;  // for the tests

 private:
  static constexpr uint32_t most_tail_bytes = 6144;
  static constexpr uint32_t most_tail_exit_bytes = 512;  // the site's other ways behind the tail
  static constexpr uint32_t most_slow_path_bytes = 320;
  uint32_t tail_bytes = 0;  // taken by the block's tails so far
  // A tail that goes straight back to the start (fused_loop): the pair its
  // two copies' steps to the start share, and the copy being written whose
  // step finds rcx holding the epoch and one of the pair's slots holding it.
  // While a tail's branch back (tail_step_back) writes its exit: the pair its
  // step takes, which the joined step tests.
  uint32_t loop_step_pair = 0;
  bool fused_loop_step = false;
  bool fused_loop(const Sh4Core& cpu, const Sh4Core::Block& block, uint32_t tail) const;
  // The delayed jump op i of the main line, its slot and the exit behind them.
  void emit_jump(Sh4Core& cpu, const Sh4Core::Block& block, uint32_t i);
  // Each jump's inline form, a = its own address (translate_ops_branch.cpp).
  void emit_bra(const OpAt& o, uint32_t a);
  void emit_bsr(const OpAt& o, uint32_t a);
  void emit_rts(const OpAt& o, uint32_t a);
  void emit_jsr(const OpAt& o, uint32_t a);
  void emit_jmp(const OpAt& o, uint32_t a);
  void emit_braf(const OpAt& o, uint32_t a);
  void emit_bsrf(const OpAt& o, uint32_t a);
  // Whether op i's T is overwritten before anything sees it.
  bool t_dead_after(const Sh4Core& cpu, const Sh4::Op* ops, uint32_t count, uint32_t i) const;
  // A label where code from elsewhere lands: eax holds nothing known.
  void land() {
    eax_at = t_flags_at = mach_at = rotate_end = index_shift_end = ~0u;
    t_known = -1;
  }
  // T was just set from condition cc of the flags (setcc, then moves).
  void note_t_flags(x64::Cond cc) {
    t_flags_at = size;
    t_flags_cc = cc;
  }

  // A stretch of plain inline ops (no branch, no handler call) in which the
  // loads or the stores off one base register, at offsets known from its
  // value where the stretch begins (it changes only by their own steps and
  // ADD #imm), form a run: one test at the start finds all of a run's bytes
  // aligned, on one page, mapped and (for stores) apart from every code
  // mark, and keeps the page's host address; each access is then a move.
  // The stretch is written twice: that fast copy, and behind the block a
  // copy of plain accesses, where a failed test goes, and where every slow
  // case of the fast copy goes to its op (nothing in the fast copy calls C++,
  // so the page tables stay as the test saw them).
  static constexpr uint32_t most_runs = 4;
  static constexpr uint32_t most_span_ops = 32;
  static constexpr uint32_t most_ops = 72;
  struct Run {
    uint32_t base;  // register word
    bool store;
    int32_t lo, hi;  // bytes from the base's value at the start
    uint32_t align;  // the widest access
    uint32_t members;
    // In a block that loops to itself: how much the base moves a trip (every
    // way back to the start moves it the same), when the trips keep its
    // alignment.
    bool strided;
    int32_t stride;
  };
  // A span whose runs are all strided keeps each run's page (its number and
  // biased entry) from trip to trip: a trip whose bytes stay on it needs no
  // lookup, only a compare at the edge the base moves toward.
  static constexpr uint32_t most_run_slots = 8;
  struct Span {
    uint32_t first = 0, end = 0;  // ops [first, end)
    uint32_t run_count = 0;
    uint32_t slot0 = 0;  // the runs' slots are slot0 on
    bool kept_pages = false;
    Run runs[most_runs];
    int8_t run_of[most_ops];
    int32_t offset[most_ops];
    uint32_t holes[most_runs * 12];
    uint32_t hole_count = 0;
    uint32_t missed[most_runs * 10];  // kept pages' tests that failed
    uint32_t missed_count = 0;
    uint32_t fast_start = 0;
    RegCache start, fast_end;
    bool start_outside = false, fast_outside = false;
    uint32_t join = 0;
  };
  // The runs of ops [from, end) as the fast copy would make them; false when
  // no run has two accesses.
  bool plan_runs(const Sh4::Op* ops, uint32_t from, uint32_t end, Span& span) const;
  // The longest stretch from op `from` that a span may take, cut to its runs.
  bool plan_span(const Sh4Core& cpu, const Sh4::Op* ops, uint32_t count, uint32_t from, Span& span) const;
  // How each register word moves over a trip of the block back to its start
  // (trip_known false where some way does not tell, or ways differ).
  void plan_trip(const Sh4Core& cpu, const Sh4Core::Block& block);
  static constexpr uint32_t run_words = 19;  // R0-R15 up to GBR (word 18)
  bool trip_known[run_words];
  int32_t trip_stride[run_words];
  // Ops before trip_prefix run on every trip that comes back (no way back
  // to the start comes before them).
  uint32_t trip_prefix = 0;
  // A self-loop's loads and stores of such ops, outside spans, off a base
  // that a trip moves up by a multiple of the size (or not at all), keep
  // their page from trip to trip: each trip compares the address with the
  // one at which the access would leave the page kept (trip_limits; 0 when
  // forgotten, as wherever C++ code ran) and takes the biased entry kept;
  // past it, a lookup by the site's guess keeps the page it finds. The
  // site each op has (-1 none).
  static constexpr uint32_t most_trip_sites = 8;
  int8_t trip_site[most_ops];
  uint32_t trip_site_count = 0;
  // Each site's access as the block's start sees it: the base word, bytes
  // from its value there, the size and whether it stores (its entry then
  // the one of pages without marks).
  struct TripSite {
    uint32_t base;
    int32_t offset;
    uint32_t size;
    bool store;
    // The address as base << base_shift, plus index << index_shift when
    // index is a word (~0 none), plus offset; leader: the site at the same
    // address earlier in every trip whose page this one follows (-1 none).
    uint8_t base_shift = 0, index_shift = 0;
    uint32_t index = ~0u;
    int8_t leader = -1;
    bool stepped = false;  // planned by plan_stepped_sites
  };
  TripSite trip_sites[most_trip_sites];
  // The ways of a trip back to the start as plan_trip walks them: main-line
  // ops [0, to), the taken branch's slot copy, the tail's ops and its slot.
  struct TripWay {
    uint32_t to;
    int32_t slot;
    uint32_t tail, tail_end;
    int32_t tail_slot;
  };
  static constexpr uint32_t most_trip_ways = 16;
  TripWay trip_ways[most_trip_ways];
  uint32_t trip_way_count = 0;  // most_trip_ways + 1: too many to tell
  // Accesses that are no site yet keep their pages from trip to trip too
  // when their address is a known sum of start values (such as R12 * 4 +
  // R9) that every way passing them moves up by whole accesses, within
  // 2048 bytes, and every other way leaves; or, when it is the address of
  // an earlier site in the same trip, with that site's page (its follower:
  // kept and forgotten with it).
  void plan_stepped_sites(const Sh4Core& cpu, const Sh4Core::Block& block);
  // A follower's entry: its page's entry when its leader keeps a page.
  void emit_follower_entry(uint32_t k);
  // The leader's recheck, keeping its followers' pages with its own.
  void emit_followers_kept(uint32_t leader, x64::Reg32 b, bool keep);
  // A follower's address past its limit: the guess's lookup, keeping nothing.
  void emit_follower_lookup(SlowPath& slow);
  void emit_site_address(const TripSite& t);  // eax = the site's address at the start
  // In a loop of more than one way back (a branch on its data, mispredicted
  // often), each site's biased entry is the immediate of its MOVABS RDX (no
  // load in the way of the access after a mispredicted branch), rewritten
  // in place where a recheck keeps another; an entry from elsewhere
  // compares the entry it finds with it and keeps no page where they
  // differ. Elsewhere it is loaded from trip_bias (a shorter trip: a
  // halfword loop 1 % faster). Where the immediate lies (~0 none yet), and
  // the entry's compare whose rip-relative field is made to address it at
  // the end of the block.
  bool bias_inline = false;
  uint32_t site_imm_at[most_trip_sites];
  uint32_t entry_compare_at[most_trip_sites];
  void emit_kept_bias(uint32_t k, x64::Reg64 entry);  // the site's entry = entry (an immediate: where it differs)
  // The way in's limit ecx and entry rdx kept for site k (another than the
  // immediate: none).
  void emit_entry_keep(uint32_t k, Label& none, Label& done);
  void patch_entry_compares(uint32_t pad, uint32_t fallback);
  uint32_t entry_pad = 0;  // the way in from elsewhere moved up by it
  // The way in from elsewhere looks each site's page up itself (the first
  // trip's test would go out of line at every entry, a jump the host
  // mispredicts each time): kept where the tables give an entry, else none.
  void emit_trip_entry_pages();
  int trip_now = -1;  // the site of the access being written
  void plan_trip_sites(const Sh4Core& cpu, const Sh4Core::Block& block);
  int trip_site_of(uint32_t i, const Access& a) const;
  void emit_trip_lookup(uint32_t bytes, x64::Reg32 b, SlowPath& slow, bool unmarked);
  void emit_trip_recheck(SlowPath& slow);
  void emit_run_check(const Run& run, uint32_t slot, Span& span);
  // A kept page's test and the base's host address from it; the pages
  // forgotten (the start of the block, and wherever C++ code ran).
  void emit_kept_page_test(const Run& run, uint32_t slot, uint32_t* holes, uint32_t& count);
  // cmp on each byte of [rcx + lo, rcx + hi) against 0, each jne a hole.
  void emit_marks_test(int32_t lo, int32_t length, uint32_t* holes, uint32_t& count);
  void emit_kept_host(const Run& run, uint32_t slot, bool keep);  // keep: into run_hosts too
  bool host_reloaded(const Sh4::Op* ops, const Span& span, uint32_t run) const;
  void emit_forget_pages(bool trips = true);
  void emit_set_outside();  // mov dword [rbx + outside_access], 1
  // add rcx or rdx, the base's value (held, or through eax).
  void emit_add_base(x64::Reg64 x, uint32_t base);
  // The host register (edx for even slots, ecx for odd ones) holding a
  // run's host address, loaded from run_hosts unless it holds it still.
  x64::Reg64 emit_run_host(uint32_t slot);
  void emit_run_host_load(uint32_t slot);
  // Whether an op of a fast copy leaves rcx and rdx alone.
  static bool keeps_run_hosts(sh4::InlineOp id);
  int8_t run_host_in[2] = {-1, -1};  // the slot rdx and rcx hold (-1 none)
  void emit_run_load(uint32_t i, const Access& a);
  void emit_run_store(uint32_t i, const Access& a);
  // A span's fast copy, behind its runs' tests; its copy of plain accesses
  // (behind the block, where a failed test or slow case goes); and the
  // block's slow paths, last.
  void emit_span_fast_copy(Sh4Core& cpu, const Sh4Core::Block& block, Span& span);
  void emit_span_copies(Sh4Core& cpu, const Sh4Core::Block& block);
  void emit_slow_paths(Sh4Core& cpu, const Sh4::Op* ops);
  std::vector<Span> spans;
  Span* span = nullptr;   // whose fast copy is being written
  uint32_t safe_at[most_ops];  // where each op of a second copy begins
  uint8_t safe_words[most_ops][cache_count];

  RegCache cache;
  bool caching = false;  // only while a block is translated
  // What eax holds: register word eax_word, while size is still eax_at.
  uint32_t eax_word = ~0u;
  uint32_t eax_at = ~0u;
  // edx holds MACH (a DMULS.L or DMULU.L just wrote it) while size is still mach_at.
  uint32_t mach_at = ~0u;
  // The SETcc into T's held register that ends at t_setcc_end, from t_setcc_at.
  uint32_t t_setcc_at = 0, t_setcc_end = ~0u;
  int8_t t_setcc_reg = -1;
  // A compare's SETcc of T right before an inline branch whose exit lies
  // behind the main line goes behind the branch's jump, on both ways.
  BranchExit emit_branch_setting_t(Sh4Core& cpu, const Sh4::Op& op, uint32_t i);
  // The flags hold T's condition t_flags_cc while size is still t_flags_at.
  uint32_t t_flags_at = ~0u;
  x64::Cond t_flags_cc = x64::Cond::o;
  // T's value as a CLRT or SETT on this straight line of code left it (-1
  // unknown): ops that neither write T nor join other code keep it.
  int8_t t_known = -1;
  static bool keeps_t(sh4::InlineOp id);
  // The op being emitted writes T that a later op of the block overwrites
  // before anything can read it or leave the block.
  bool t_dead = false;
  // A store earlier on this path of the block has set outside_access.
  bool outside_set = false;
  // The delay slot just written: inline without slow paths (quiet), or with
  // its only C++ code in slow paths [slow_from, slow_to), which then make
  // the exit's leave test themselves (leaves_in_slow).
  struct SlotWritten {
    bool written = false, quiet = false, leaves_in_slow = false;
    size_t slow_from = 0, slow_to = 0;
  };
  SlotWritten slot_written;
  void note_slot(const Sh4Core& cpu, const Sh4::Op& op, size_t slow_before, uint32_t calls_before);
  // Where the slot's slow paths go when it asked to leave: the cycles of the
  // ops a taken branch skipped given back, then out (every register is in
  // its word there).
  void emit_slot_leave(Sh4Core& cpu, const SlotWritten& slot, uint32_t refund);
  // The block being translated; the second pass of a self-loop (warm), the
  // words its start holds and the position behind their loads.
  const Sh4Core::Block* current = nullptr;
  bool warm = false;
  bool self_exit_seen = false;
  RegCache self_exit_cache;
  uint8_t start_words[cache_count] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t warm_entry = 0;
  // The SZ each op of the block runs with, as far as the block tells.
  bool sz_at[most_ops + 1];
  // Handler calls written so far, and whether a tail is being written.
  uint32_t handler_calls = 0;
  bool in_tail = false;
  // While a tail is written: the record of the block at its start, whose
  // ops its handlers get (op i of this block is op i - tail of that one, the
  // slot copies behind the exit moved back by two for each delayed branch
  // before the tail as well), and whether that block is the running one.
  struct TailCall {
    const Sh4Core::Block* record = nullptr;
    uint32_t tail = 0, branches_before = 0, count = 0;
    uint32_t index_of(uint32_t op) const { return op <= count ? op - tail : op - tail - 2 * branches_before; }
  };
  TailCall tail_call;
  bool tail_block_set = false;
  // The same for the handler call of a slow path written later.
  const Sh4Core::Block* call_record = nullptr;
  uint32_t call_index = 0;
  void emit_running_block(Sh4Core& cpu);  // mov [the current block], this block's slot
  BranchExit emit_branch(Sh4Core& cpu, const Sh4::Op& op, uint32_t i);
  void emit_branch_exit(Sh4Core& cpu, const Sh4Core::Block& block, const BranchExit& x);
  // The warm step of a branch back to the start, written right behind it.
  void emit_loop_step_in_line(Sh4Core& cpu, const Sh4Core::Block& block, const BranchExit& x);
  bool exit_in_line = false;  // the exit follows its branch, which jumps over it

 public:
  // Exits that went through their block's own tail inline, and those of
  // them with a joined step, for the tests.
  uint64_t tails_written = 0, steps_joined = 0;
  // Self-loops translated holding cycles_left and their loop counter in
  // host registers, for the tests.
  uint64_t counters_held = 0;
};

}  // namespace vesk
