// The SH-4 translator's chain steps: from a block's exits straight into the
// next block's code. A step to a known target is a link site, patched to the
// block it reached; epochs let a site skip its checks while no C++ code ran
// since it last made them; a block that loops to itself keeps its registers
// held from trip to trip; a taken branch into the block's own last ops runs
// them inline (the tail), in two copies where its step goes straight back to
// the start; a block falling through into one that goes back to its start
// runs a copy of it inline (a loop longer than a block).
#include "sh4/translate_internal.h"

#include <cstddef>
#include <cstring>

namespace vesk {

using namespace sh4;

namespace {

// Where translated code finds the run state in the register block.
enum : uint32_t { w_block = 73, w_generation = 76 };

// [rbx + offset]: a member of the CPU, always disp32 (chain steps keep one shape).
Mem cpu_field(uint32_t offset, Width w = Width::dword) { return sized(wide(mem(rbx, int32_t(offset))), w); }

// The first site emitted places a field; every later one must place it there too.
void same_shape(Sh4Core& cpu, uint32_t& learned, uint32_t offset) {
  if (!learned) learned = offset;
  else if (learned != offset) cpu.fail("a link site out of shape", offset);
}

}  // namespace

// ---- Epochs. ----

void Sh4Translator::emit_epoch_step() { emit_inc(cpu_field(host_epoch_offset, Width::qword)); }

uint32_t Sh4Translator::take_site_pair() {
  if (site_pairs >= Sh4Core::site_epoch_pairs) return 0;
  return site_pairs++;
}

uint32_t Sh4Translator::site_slot(uint32_t pair, bool watched) const {
  return site_epochs_offset + 16 * pair + (watched ? 0 : 8);
}

void Sh4Translator::emit_epoch_load() { emit_mov(rcx, cpu_field(host_epoch_offset, Width::qword)); }

void Sh4Translator::emit_slot_store(uint32_t pair, bool watched) {
  emit_mov(cpu_field(site_slot(pair, watched), Width::qword), rcx);
}

uint32_t Sh4Translator::emit_site_test(uint32_t pair, bool watched, bool load_epoch) {
  if (load_epoch) emit_epoch_load();
  emit_cmp(cpu_field(site_slot(pair, watched), Width::qword), rcx);
  return emit_jcc(Cond::ne);
}

// ---- Chain steps and links. ----

void Sh4Translator::emit_loop_counters(Sh4Core& cpu, ChainHoles& holes, const uint32_t* target, bool watched_inline) {
  // The watched head chains while a back-off lasts, any other block while
  // the countdown to the next loop check does (the target in esi, or given).
  // Each counter is stepped down first and stepped back up on the way out
  // when it had run out. The case expected more often lies on the main line
  // (a self-loop is usually the watched head), the other one behind the chain.
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  const Mem head = cpu_field(offset_in(cpu, &cpu.loop_snapshot[16]));
  if (target) emit_cmp(head, Imm32{*target});
  else emit_cmp(esi, head);
  // dec dword [rbx + counter]; below its least (jcc) no chain.
  auto count_down = [&](bool watched) {
    emit_dec(cpu_field(watched ? backoff : countdown));
    const uint32_t hole = emit_jcc(watched ? Cond::l : Cond::le);  // was 0 or less, was below 2
    if (watched) holes.undo_backoff[holes.backoff_count++] = hole;
    else holes.undo_countdown[holes.countdown_count++] = hole;
  };
  holes.other_path = emit_jcc(watched_inline ? Cond::ne : Cond::e);
  holes.other_watched = !watched_inline;
  count_down(watched_inline);
  holes.counted = size;
}

void Sh4Translator::emit_counters_back(Sh4Core& cpu, const uint32_t* backoff_holes, uint32_t backoff_count,
                                       const uint32_t* countdown_holes, uint32_t countdown_count) {
  for (uint32_t h = 0; h < backoff_count; h++) patch_rel32(code, size, backoff_holes[h]);
  emit_inc(cpu_field(offset_in(cpu, &cpu.backoff_wait)));
  Label over;
  emit_jmp_short(over);
  for (uint32_t h = 0; h < countdown_count; h++) patch_rel32(code, size, countdown_holes[h]);
  emit_inc(cpu_field(offset_in(cpu, &cpu.check_countdown)));
  bind(over);
}

void Sh4Translator::emit_head_case(Sh4Core& cpu, uint32_t target, uint32_t pair, uint32_t watched_to,
                                   uint32_t other_to) {
  emit_epoch_load();
  emit_cmp(cpu_field(offset_in(cpu, &cpu.loop_snapshot[16])), Imm32{target});
  Label other;
  emit_j(Cond::ne, other);
  if (pair) emit_slot_store(pair, true);
  emit_jmp(Label(watched_to));
  bind(other);
  if (pair) emit_slot_store(pair, false);
  emit_jmp(Label(other_to));
}

void Sh4Translator::emit_chain_tail(Sh4Core& cpu, ChainHoles& holes) {
  // Behind the chain's jump: the other counter case, then the counters
  // stepped back up, landing where the chain step is given up.
  patch_rel32(code, size, holes.other_path);
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  emit_dec(cpu_field(holes.other_watched ? backoff : countdown));
  const uint32_t hole = emit_jcc(holes.other_watched ? Cond::l : Cond::le);
  if (holes.other_watched) holes.undo_backoff[holes.backoff_count++] = hole;
  else holes.undo_countdown[holes.countdown_count++] = hole;
  emit_jmp(Label(holes.counted));
  emit_counters_back(cpu, holes.undo_backoff, holes.backoff_count, holes.undo_countdown, holes.countdown_count);
  if (holes.charge_at) {
    // A link site's charge taken back: the one patched into the site.
    for (uint32_t h = 0; h < holes.charged_count; h++) patch_rel32(code, size, holes.charged[h]);
    emit_mov(ecx, mem_at(holes.charge_at));
    emit_add(word_mem(w_cycles_left), ecx);
  }
  for (uint32_t h = 0; h < holes.count; h++) patch_rel32(code, size, holes.fail[h]);
  land();
}

void Sh4Translator::emit_slot_checks(const Sh4Core::Block* slot, uint32_t host_offset, uint32_t op_count,
                                     ChainHoles& holes) {
  // rdx = the slot; it holds the block of this host offset, of the current
  // generation, and the slice has room for its ops, which are charged.
  using Block = Sh4Core::Block;
  emit_movabs(rdx, reinterpret_cast<uintptr_t>(slot));
  holes.host_offset_at = emit_cmp(dword_ptr(rdx, int32_t(offsetof(Block, host_offset))), Imm32{host_offset});
  holes.fail[holes.count++] = emit_jcc(Cond::ne);
  emit_mov(ecx, dword_ptr(rdx, int32_t(offsetof(Block, generation))));
  emit_cmp(ecx, word_mem(w_generation));
  holes.fail[holes.count++] = emit_jcc(Cond::ne);
  holes.charge_at = emit_sub(word_mem(w_cycles_left), Imm32{op_count});
  holes.charged[holes.charged_count++] = emit_jcc(Cond::l);
}

void Sh4Translator::emit_refund(uint32_t refund) {
  if (!refund) return;
  emit_add(word_mem(w_cycles_left), int32_t(refund));
}

uint32_t Sh4Translator::emit_link_site(Sh4Core& cpu, uint32_t target, bool leave_test,
                                       bool leave_to_exit, ChainHoles& holes, uint32_t& to_leave, bool set_block,
                                       bool fast) {
  // The skipped ops' refund goes back in the charge the link patches in
  // (the op count less the refund).
  if (leave_test) {
    emit_cmp(cpu_field(offset_in(cpu, &cpu.leave_chain), Width::byte), 0);
    if (leave_to_exit) emit_j(Cond::ne, Label(exit_label));
    else to_leave = emit_jcc(Cond::ne);
  }
  const Sh4Core::Block* slot = &cpu.block_cache[(target >> 1) & 0xFFFF];
  const uint32_t pair = fast ? take_site_pair() : 0;
  if (fast) {
    // While the site's epoch slot holds the epoch (it checked the record
    // below, with the watched head elsewhere, and no C++ code ran since),
    // only the charge and the countdown: the charge and the jump patched
    // in with the others by the link.
    const uint32_t at = size;
    const uint32_t to_site = emit_site_test(pair, false, true);
    const uint32_t charge = emit_sub(word_mem(w_cycles_left), Imm32{0});
    holes.charged[holes.charged_count++] = emit_jcc(Cond::l);
    emit_dec(cpu_field(offset_in(cpu, &cpu.check_countdown)));
    holes.undo_countdown[holes.countdown_count++] = emit_jcc(Cond::le);
    emit_movabs(rdx, reinterpret_cast<uintptr_t>(slot));
    emit_mov(qword_ptr(word_mem(w_block)), rdx);  // the current block
    emit_jmp_hole();  // to the block's code, patched with the link
    patch_rel32(code, size, to_site);
    same_shape(cpu, link_shape.fast_charge, charge - at);
    same_shape(cpu, link_shape.fast_length, size - at);
  }
  // The link: the slot's block as it was at the first chain through here
  // (its host_offset, op count and code, patched in by host_chain_link;
  // host offsets are unique while the buffer lasts), still of the current
  // generation.
  const uint32_t site = size;
  emit_slot_checks(slot, unlinked, 0, holes);
  same_shape(cpu, link_shape.host_offset, holes.host_offset_at - site);
  same_shape(cpu, link_shape.count_sub, holes.charge_at - site);
  emit_loop_counters(cpu, holes, &target, false);
  if (fast) {
    // The head is elsewhere: the epoch into the site's slot (pair 0, which
    // must not be written, keeps the site's shape: NOPs as long as the two).
    const uint32_t at = size;
    emit_epoch_load();
    emit_slot_store(pair, false);
    if (!pair) {
      const uint32_t length = size - at;
      size = at;
      emit_nops(length);
    }
    holes.counted = size;  // the watched head's case comes in behind
  }
  if (set_block) emit_mov(qword_ptr(word_mem(w_block)), rdx);  // the current block
  return site;
}

void Sh4Translator::emit_chain(Sh4Core& cpu, bool known, uint32_t target, uint32_t refund, bool leave_test) {
  // host_chain_to's fast case, which it alone would otherwise reach by a call:
  // the slot holds this target's translated code of the current generation,
  // the slice has room for it and the loop counters let it chain.
  using Block = Sh4Core::Block;
  static_assert(offsetof(Block, start) < 128 && offsetof(Block, host_offset) < 128 &&
                offsetof(Block, generation) < 128 && offsetof(Block, op_count) < 128);
  const Block* cache = cpu.block_cache.get();
  ChainHoles holes;
  if (known) {
    // A link charges cycles_left in place (the op count less the skipped
    // ops' refund, patched in); every other way out gives the refund back
    // in the register block.
    uint32_t to_leave = ~0u;
    const uint32_t site = emit_link_site(cpu, target, leave_test, !refund, holes, to_leave, true, true);
    const uint32_t jump = emit_jmp_hole();  // to the block's code, patched with the link
    same_shape(cpu, link_shape.jump, jump + 4 - site);
    holes.fail[holes.count++] = jump;  // unlinked (never reached): the call
    emit_chain_tail(cpu, holes);
    emit_refund(refund);
    emit_mov(rdi, rbx);
    emit_mov(esi, uint64_t(target));
    emit_mov(edx, uint64_t(site));
    emit_mov(ecx, uint64_t(refund));
    emit_call(&host_chain_link);
    emit_dispatch_result();
    if (to_leave != ~0u) {
      patch_rel32(code, size, to_leave);
      land();
      emit_refund(refund);
      emit_jmp(Label(exit_label));
    }
    return;
  }
  emit_refund(refund);
  if (leave_test) {
    emit_cmp(cpu_field(offset_in(cpu, &cpu.leave_chain), Width::byte), 0);
    emit_j(Cond::ne, Label(exit_label));
  }
  emit_mov(esi, word_mem(w_pc));
  emit_mov(eax, esi);
  emit_shr(eax, 1);
  emit_movzx(eax, ax);
  emit_imul(eax, eax, int32_t(sizeof(Block)));
  emit_movabs(rdx, reinterpret_cast<uintptr_t>(cache));
  emit_add(rdx, rax);
  emit_cmp(dword_ptr(rdx, int32_t(offsetof(Block, start))), esi);
  holes.fail[holes.count++] = emit_jcc(Cond::ne);
  emit_mov(eax, dword_ptr(rdx, int32_t(offsetof(Block, host_offset))));
  emit_test(eax, eax);
  holes.fail[holes.count++] = emit_jcc(Cond::e);
  emit_mov(ecx, dword_ptr(rdx, int32_t(offsetof(Block, generation))));
  emit_cmp(ecx, word_mem(w_generation));
  holes.fail[holes.count++] = emit_jcc(Cond::ne);
  emit_movzx(ecx, word_ptr(rdx, int32_t(offsetof(Block, op_count))));
  emit_cmp(word_mem(w_cycles_left), ecx);
  holes.fail[holes.count++] = emit_jcc(Cond::l);
  emit_loop_counters(cpu, holes, nullptr, false);
  emit_mov(qword_ptr(word_mem(w_block)), rdx);  // the current block
  emit_sub(word_mem(w_cycles_left), ecx);
  emit_movabs(rcx, reinterpret_cast<uintptr_t>(code));  // the buffer
  emit_add(rax, rcx);
  emit_jmp(rax);
  // Everything else: host_chain_to decides, from the start.
  emit_chain_tail(cpu, holes);
  emit_mov(rdi, rbx);  // esi holds the target
  emit_call(&host_chain_to);
  emit_dispatch_result();
}

void Sh4Translator::link(uint32_t site, const Sh4Core::Block& block, uint32_t refund) {
  const uint32_t charge = block.op_count - refund;
  // Linked there already (a chain step that stopped for the loop counters
  // alone goes on through here): stores into code cost the host a pipeline
  // flush each.
  if (!std::memcmp(code + site + link_shape.host_offset, &block.host_offset, 4) &&
      !std::memcmp(code + site + link_shape.count_sub, &charge, 4))
    return;
  std::memcpy(code + site + link_shape.host_offset, &block.host_offset, 4);
  std::memcpy(code + site + link_shape.count_sub, &charge, 4);
  patch_rel32(code, block.host_offset, site + link_shape.jump - 4);
  // The epoch's way ahead of the site.
  std::memcpy(code + site - link_shape.fast_length + link_shape.fast_charge, &charge, 4);
  patch_rel32(code, block.host_offset, site - 4);
}

namespace sh4 {

uint64_t host_chain_link(Sh4Core& cpu, uint32_t target, uint32_t site, uint32_t refund) {
  const uint64_t next = host_chain_to(cpu, target);
  if (next > 1) cpu.translator->link(site, cpu.block_cache[(target >> 1) & 0xFFFF], refund);
  return next;
}

uint64_t host_chain_tail(Sh4Core& cpu, uint32_t target, uint32_t site, uint32_t count, uint32_t refund) {
  const uint64_t next = host_chain_to(cpu, target);
  const Sh4Core::Block& block = cpu.block_cache[(target >> 1) & 0xFFFF];
  // A block of that many ops there decodes the same code as the tail (its
  // record, of the current generation, says the code is unchanged): the
  // site's checks of the record stand for the chain step into it, and the
  // tail's ops run inline behind them.
  if (next > 1 && block.op_count == count) {
    uint8_t* site_code = cpu.translator->code + site;
    const uint32_t charge = count - refund;
    uint8_t* host_offset = site_code + cpu.translator->link_shape.host_offset;
    uint8_t* count_sub = site_code + cpu.translator->link_shape.count_sub;
    // Only when not so already, as a link.
    if (std::memcmp(host_offset, &block.host_offset, 4)) std::memcpy(host_offset, &block.host_offset, 4);
    if (std::memcmp(count_sub, &charge, 4)) std::memcpy(count_sub, &charge, 4);
  }
  return next;
}

uint64_t host_chain_next(Sh4Core& cpu, uint32_t target, uint32_t site, uint32_t copy) {
  const uint64_t next = host_chain_to(cpu, target);
  const Sh4Core::Block& block = cpu.block_cache[(target >> 1) & 0xFFFF];
  // A record decoding the copy's code stands for it: the site's checks of
  // it are the chain step, and the copy runs behind them.
  if (next > 1 && block.start == target && cpu.translator->decodes_copy(block, copy)) {
    uint8_t* site_code = cpu.translator->code + site;
    const uint32_t charge = block.op_count;
    uint8_t* host_offset = site_code + cpu.translator->link_shape.host_offset;
    uint8_t* count_sub = site_code + cpu.translator->link_shape.count_sub;
    if (std::memcmp(host_offset, &block.host_offset, 4)) std::memcpy(host_offset, &block.host_offset, 4);
    if (std::memcmp(count_sub, &charge, 4)) std::memcpy(count_sub, &charge, 4);
  }
  return next;
}

}  // namespace sh4

// ---- The chain step back to the block's start. ----

void Sh4Translator::note_self_exit() {
  if (!self_exit_seen) {
    self_exit_seen = true;
    self_exit_cache = cache;
    return;
  }
  // A later way back adds what it holds in registers the first left free,
  // so that a word one way keeps from trip to trip is not stored and loaded
  // again at every trip; the other ways load it at their step.
  for (int h = 0; h < cache_count; h++) {
    const uint8_t w = cache.word[h];
    if (w == 0xFF || self_exit_cache.word[h] != 0xFF) continue;
    bool held = false;
    for (int k = 0; k < cache_count; k++) held |= self_exit_cache.word[k] == w;
    if (!held) self_exit_cache.word[h] = w;
  }
}

void Sh4Translator::emit_own_record_check(Sh4Core& cpu, uint32_t fail[2]) {
  // The slot holds this block of the current generation, which becomes the
  // running block.
  using Block = Sh4Core::Block;
  const Block& self = *current;
  emit_movabs(rdx, reinterpret_cast<uintptr_t>(&cpu.block_cache[(self.start >> 1) & 0xFFFF]));
  emit_cmp(dword_ptr(rdx, int32_t(offsetof(Block, host_offset))), int32_t(self.host_offset));
  fail[0] = emit_jcc(Cond::ne);
  emit_mov(ecx, dword_ptr(rdx, int32_t(offsetof(Block, generation))));
  emit_cmp(ecx, word_mem(w_generation));
  fail[1] = emit_jcc(Cond::ne);
  emit_mov(qword_ptr(word_mem(w_block)), rdx);  // the current block
}

void Sh4Translator::emit_warm_step_out(uint32_t refund, uint32_t to_exit) {
  const uint32_t start = current->start;
  if (pc_deferred) emit_store_imm(w_pc, start);
  emit_write_back(cache);
  emit_refund(refund);
  emit_mov(rdi, rbx);
  emit_mov(esi, uint64_t(start));
  emit_call(&host_chain_to);
  emit_dispatch_result();
  if (to_exit == ~0u) return;
  // Leaving.
  patch_rel32(code, size, to_exit);
  land();
  if (pc_deferred) emit_store_imm(w_pc, start);
  emit_write_back(cache);
  emit_refund(refund);
  emit_jmp(Label(exit_label));
}

void Sh4Translator::emit_warm_chain(Sh4Core& cpu, uint32_t refund, bool leave_test) {
  // The chain step back into this very block (its slot still holds this
  // translation, of the current generation), with the registers moved to
  // where its start holds them instead of written back; every other way
  // writes them back first. cycles_left is counted down in place.
  const Sh4Core::Block& self = *current;
  if (in_tail) tail_back_written = true;
  const int cycles_at = held_counter(w_cycles_left), counter_at = held_counter(w_loop_counter);
  if (cycles_at >= 0 && counter_at >= 0 && !loop_step_pair && !fused_loop_step)
    return emit_counted_step(cpu, refund, leave_test, cache_regs[cycles_at], cache_regs[counter_at]);
  // (esi and edi may hold registers here) The block record is checked
  // again only when C++ code ran since this step last checked it: nothing
  // else changes the slot, the generation, the running block (every chain
  // step into this block makes it the running one) or the watched head. The
  // step's epoch slots tell which case of the head it saw then.
  const uint32_t leave_offset = offset_in(cpu, &cpu.leave_chain);
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  const uint32_t pair = loop_step_pair ? loop_step_pair : take_site_pair();
  const bool fused = fused_loop_step;  // one of the slots holds the epoch, in rcx
  uint32_t to_exit = ~0u;
  if (leave_test) {
    emit_cmp(cpu_field(leave_offset, Width::byte), 0);
    to_exit = emit_jcc(Cond::ne);
  }
  const uint32_t to_other = emit_site_test(pair, true, !fused);
  // sub dword [cycles_left], op_count - refund (the skipped ops' cycles come
  // back in the same subtraction); the counter stepped down (the back-off
  // for the watched head, else the countdown); the trip.
  const uint32_t charge = self.op_count - refund;
  uint32_t to_fail[2], undo_backoff, undo_countdown;
  auto step = [&](bool watched) {
    const uint32_t at = size;
    emit_sub(word_mem(w_cycles_left), int32_t(charge));
    to_fail[watched] = emit_jcc(Cond::l);
    emit_dec(cpu_field(watched ? backoff : countdown));
    (watched ? undo_backoff : undo_countdown) = emit_jcc(watched ? Cond::l : Cond::le);  // was 0 or less, below 2
    emit_moves_to_start();  // each register to the word the start holds in it
    emit_jmp(Label(warm_entry));
    return at;
  };
  const uint32_t watched_step = step(true);
  patch_rel32(code, size, to_other);
  land();
  uint32_t record_fail[2] = {~0u, ~0u};
  if (fused) {
    step(false);
  } else {
    const uint32_t to_record = emit_site_test(pair, false, false);  // rcx holds the epoch still
    const uint32_t other_step = step(false);
    // The record: the slot holds this block of the current generation, which
    // becomes the running block; the epoch goes into the head's case's slot.
    patch_rel32(code, size, to_record);
    land();
    if (pc_deferred) emit_store_imm(w_pc, self.start);
    emit_own_record_check(cpu, record_fail);
    emit_head_case(cpu, self.start, pair, watched_step, other_step);
  }
  // Any other chain step: the counter stepped back up, the charge taken
  // back (the record's failures come before it), everything written back.
  emit_counters_back(cpu, &undo_backoff, 1, &undo_countdown, 1);
  for (const uint32_t hole : to_fail) patch_rel32(code, size, hole);
  emit_add(word_mem(w_cycles_left), int32_t(charge));
  for (const uint32_t hole : record_fail)
    if (hole != ~0u) patch_rel32(code, size, hole);
  land();
  emit_warm_step_out(refund, to_exit);
}

void Sh4Translator::emit_counted_step(Sh4Core& cpu, uint32_t refund, bool leave_test, Reg32 cycles, Reg32 counter) {
  // The warm chain's step with cycles_left and the loop counter held (the
  // counter as its load made it: the back-off plus one, or the countdown,
  // so that either runs out at 1). A trip in which no C++ code ran since
  // a step checked the record needs no check: it charges and counts alone.
  // Every load of the counter marks it (bit 31) as not checked, which makes
  // its step run out, into the check.
  const Sh4Core::Block& self = *current;
  uint32_t to_exit = ~0u;
  if (leave_test) {
    emit_cmp(cpu_field(offset_in(cpu, &cpu.leave_chain), Width::byte), 0);
    to_exit = emit_jcc(Cond::ne);
  }
  const uint32_t charge = self.op_count - refund;
  emit_sub(cycles, int32_t(charge));
  const uint32_t no_room = emit_jcc(Cond::l);
  emit_dec(counter);
  const uint32_t to_check = emit_jcc(Cond::le);
  emit_moves_to_start();  // each register to the word the start holds in it
  emit_jmp(Label(warm_entry));
  // Run out, or marked: the record, checked as the warm chain's is, unmarks it.
  patch_rel32(code, size, to_check);
  land();
  emit_inc(counter);
  emit_test(counter, counter);
  const uint32_t ran_out = emit_jcc(Cond::ns);
  emit_and(counter, 0x7FFFFFFF);
  if (pc_deferred) emit_store_imm(w_pc, self.start);
  uint32_t record_fail[2];
  emit_own_record_check(cpu, record_fail);
  emit_dec(counter);
  const uint32_t checked_out = emit_jcc(Cond::le);
  emit_moves_to_start();
  emit_jmp(Label(warm_entry));
  // Any other chain step: the counter stepped back up, the charge taken
  // back, everything written back.
  patch_rel32(code, size, checked_out);
  emit_inc(counter);
  for (const uint32_t hole : {ran_out, no_room, record_fail[0], record_fail[1]}) patch_rel32(code, size, hole);
  emit_add(cycles, int32_t(charge));
  land();
  emit_warm_step_out(refund, to_exit);
}

void Sh4Translator::emit_exit_after_branch(Sh4Core& cpu, const Sh4::Op* ops, uint32_t exit_index, bool known,
                                           uint32_t target) {
  const Sh4::Op& exit_op = ops[exit_index];
  const bool to_self = known && target == current->start && exit_op.handler == &exit_after_branch<Chained>;
  // Only a slot that ran C++ code can have asked to leave (an op in a slot
  // goes on); an inline one without slow paths cannot, and one whose slow
  // paths alone run C++ code makes the test in them.
  const SlotWritten slot = slot_written;
  const bool leave_test = !(known && (slot.quiet || slot.leaves_in_slow));
  if (to_self) note_self_exit();
  if (to_self && warm) {
    if (in_tail && tail_block_set) emit_running_block(cpu);
    emit_warm_chain(cpu, exit_op.imm, leave_test);
    pc_deferred = false;
  } else {
    write_back(true);
    if (exit_op.handler != &exit_after_branch<Chained>) {
      // Not the decoder's exit: its twin decides.
      emit_noted_call(twin(cpu, exit_op), exit_index);
      return emit_dispatch_result();
    }
    emit_chain(cpu, known, target, exit_op.imm, leave_test);
  }
  if (known && slot.leaves_in_slow) emit_slot_leave(cpu, slot, exit_op.imm);
}

void Sh4Translator::note_slot(const Sh4Core& cpu, const Sh4::Op& op, size_t slow_before, uint32_t calls_before) {
  const bool plain = has_inline_code(cpu, op) && handler_calls == calls_before;
  slot_written.written = true;
  slot_written.slow_from = slow_before;
  slot_written.slow_to = cpu.slow_paths.size();
  slot_written.quiet = plain && slot_written.slow_to == slow_before;
  slot_written.leaves_in_slow = plain && slot_written.slow_to > slow_before;
}

void Sh4Translator::emit_slot_leave(Sh4Core& cpu, const SlotWritten& slot, uint32_t refund) {
  land();
  for (size_t k = slot.slow_from; k < slot.slow_to; k++) cpu.slow_paths[k].leave_to = size;
  emit_refund(refund);
  emit_jmp(Label(exit_label));
}

// ---- Tails. ----

uint32_t Sh4Translator::own_tail(const Sh4Core& cpu, const Sh4Core::Block& block, uint32_t branch) const {
  if (in_tail) return 0;  // a tail's own branches are plain exits
  const Sh4::Op* ops = block.ops;
  const Sh4::Op& op = ops[branch];
  const InlineOp id = inline_op_of(op.handler);
  const uint32_t count = block.op_count;
  if (!(op.flags & (cond_branch | cond_branch_slot)) || !between(id, InlineOp::bt, InlineOp::bf_s) ||
      (op.flags & bad_slot))
    return 0;
  if (op.imm <= block.start || (op.imm & 1) || count < 2) return 0;
  // The block ends with a delayed jump, which a block starting in its last
  // ops ends with too.
  if (ops[count].handler != &exit_after_branch<Chained> || !(ops[count - 2].flags & jump_slot)) return 0;
  const uint32_t tail = (op.imm - block.start) / 2;
  if (tail + most_tail_ops < count || tail > count - 2) return 0;
  for (uint32_t i = tail; i < count - 2; i++)
    if (ops[i].flags & (jump_slot | in_slot)) return 0;
  // The block there decodes the same ops, but for a BF behind DT, fused only here.
  if (ops[tail].handler == &fused_delay_loop<Chained>) return 0;
  if (cpu.at_watch(op.imm)) return 0;
  return tail;
}

bool Sh4Translator::fused_loop(const Sh4Core& cpu, const Sh4Core::Block& block, uint32_t tail) const {
  // Plain register ops (eax and the held registers alone, no slow path, no
  // handler), BRA to the block's start, one more in its slot.
  const Sh4::Op* ops = block.ops;
  const uint32_t count = block.op_count;
  const Sh4::Op& jump = ops[count - 2];
  if (inline_op_of(jump.handler) != InlineOp::bra || (jump.flags & bad_slot) || jump.imm != block.start) return false;
  for (uint32_t i = tail; i < count; i++) {
    if (i == count - 2) continue;
    const Sh4::Op& op = ops[i];
    if ((op.flags & (cond_branch | cond_branch_slot | jump_slot)) || !has_inline_code(cpu, op) ||
        !keeps_run_hosts(inline_op_of(op.handler)))
      return false;
  }
  return true;
}

uint32_t Sh4Translator::tail_step_back(const Sh4Core& cpu, const Sh4Core::Block& block, uint32_t tail) const {
  const Sh4::Op* ops = block.ops;
  for (uint32_t i = tail; i < block.op_count && i <= tail + most_joined_ops; i++) {
    const Sh4::Op& op = ops[i];
    if (op.flags & (cond_branch | cond_branch_slot)) {
      if (!between(inline_op_of(op.handler), InlineOp::bt, InlineOp::bf_s) || (op.flags & bad_slot) ||
          op.imm != block.start)
        return 0;
      if (op.flags & cond_branch_slot) {
        const uint32_t slot = i + op.m;
        if (!slot_is_quiet(cpu, ops[slot]) || ops[slot + 1].handler != &exit_after_branch<Chained>) return 0;
      }
      return i;
    }
    if ((op.flags & jump_slot) || !has_inline_code(cpu, op) || !keeps_run_hosts(inline_op_of(op.handler))) return 0;
  }
  return 0;
}

void Sh4Translator::emit_moves_to_start() {
  // As the warm chain's steps: what the start does not hold written back;
  // what it holds elsewhere moved from register to register (eax breaking
  // a cycle), the start counting every held register newer than its word;
  // then what is held nowhere loaded.
  int source[cache_count];  // the register holding what register h wants (-1 none)
  for (int h = 0; h < cache_count; h++) {
    const uint8_t w = cache.word[h];
    source[h] = -1;
    for (int k = 0; k < cache_count; k++)
      if (start_words[h] != 0xFF && cache.word[k] == start_words[h]) source[h] = k;
    bool wanted = false;
    for (int k = 0; k < cache_count; k++) wanted |= w != 0xFF && start_words[k] == w;
    if (!wanted && (cache.dirty & (1 << h))) {
      if (w == w_loop_counter) emit_counter_store(cache_regs[h], true);
      else emit_mov(word_mem(w), cache_regs[h]);
    }
  }
  bool pending[cache_count];
  for (int h = 0; h < cache_count; h++) pending[h] = source[h] >= 0 && source[h] != h;
  bool eax_holds[cache_count] = {};  // the register's old value went to eax
  for (;;) {
    int ready = -1, any = -1;
    for (int h = 0; h < cache_count && ready < 0; h++) {
      if (!pending[h]) continue;
      any = h;
      bool read = false;  // another pending move still reads h
      for (int k = 0; k < cache_count; k++) read |= pending[k] && k != h && source[k] == h && !eax_holds[h];
      if (!read) ready = h;
    }
    if (any < 0) break;
    if (ready < 0) {
      // A cycle: the old value of one of its registers to eax.
      emit_mov(eax, cache_regs[any]);
      eax_holds[any] = true;
      continue;
    }
    const int from = source[ready];
    if (eax_holds[from]) emit_mov(cache_regs[ready], eax);
    else emit_mov(cache_regs[ready], cache_regs[from]);
    pending[ready] = false;
  }
  for (int h = 0; h < cache_count; h++) {
    if (start_words[h] == 0xFF || source[h] >= 0) continue;
    if (start_words[h] == w_loop_counter) emit_counter_load(cache_regs[h]);
    else emit_mov(cache_regs[h], word_mem(start_words[h]));
  }
}

void Sh4Translator::emit_epoch_step_ahead(Sh4Core& cpu, EpochStep& step, const Sh4Core::Block* record) {
  step.to_watched = emit_site_test(step.pair, false, true);
  if (step.room) {
    emit_cmp(word_mem(w_cycles_left), int32_t(step.charge));
    step.no_room[0] = emit_jcc(Cond::l);  // the checks in full
  }
  emit_dec(cpu_field(offset_in(cpu, &cpu.check_countdown)));
  step.undo_fast = emit_jcc(Cond::le);  // in full, with the counter stepped back up
  step.counted = size;
  if (step.charge) emit_sub(word_mem(w_cycles_left), int32_t(step.charge));
  if (record) {
    emit_movabs(rdx, reinterpret_cast<uintptr_t>(record));
    emit_mov(qword_ptr(word_mem(w_block)), rdx);  // the current block
  }
}

uint32_t Sh4Translator::emit_epoch_step_behind(Sh4Core& cpu, EpochStep& step, uint32_t target, ChainHoles& holes,
                                               bool set_block, uint32_t joined) {
  // The watched head's case, then the site's checks in full, which put the
  // epoch into the slot of the head's case as they pass.
  patch_rel32(code, size, step.to_watched);
  land();
  const uint32_t to_full = emit_site_test(step.pair, true, false);  // rcx holds the epoch still
  if (step.room) {
    emit_cmp(word_mem(w_cycles_left), int32_t(step.charge));
    step.no_room[1] = emit_jcc(Cond::l);
  }
  emit_dec(cpu_field(offset_in(cpu, &cpu.backoff_wait)));
  const uint32_t undo_watched = emit_jcc(Cond::l);
  emit_jmp(Label(step.counted));
  emit_counters_back(cpu, &undo_watched, 1, &step.undo_fast, 1);
  patch_rel32(code, size, to_full);
  for (const uint32_t hole : step.no_room)
    if (hole != ~0u) patch_rel32(code, size, hole);
  land();
  uint32_t no_leave = ~0u;
  const uint32_t site = emit_link_site(cpu, target, false, false, holes, no_leave, set_block);
  emit_head_case(cpu, target, step.pair, joined, joined);
  return site;
}

bool Sh4Translator::emit_tail_exit(Sh4Core& cpu, uint32_t tail, uint32_t refund, bool store_pc) {
  const Sh4Core::Block& self = *current;
  const SlotWritten slot = slot_written;  // the branch's own slot, if any
  const bool leave_test = slot.written && !(slot.quiet || slot.leaves_in_slow);
  const uint32_t target = self.start + 2 * tail;
  const Sh4Core::Block* record = &cpu.block_cache[(target >> 1) & 0xFFFF];
  // Written once without making that block the running one; again with it
  // when the tail's ops may call C++ code, which reads the running block.
  const uint32_t at = size;
  const size_t slow_before = cpu.slow_paths.size();
  const uint32_t calls_before = handler_calls;
  const RegCache held = cache;
  const bool held_outside = outside_set, seen = self_exit_seen;
  const RegCache seen_cache = self_exit_cache;
  uint32_t branches_before = 0;
  for (uint32_t i = 0; i < tail; i++)
    if (self.ops[i].flags & cond_branch_slot) branches_before++;

  // In a block that loops to itself, a site whose epoch slot holds the
  // epoch has passed its checks and no C++ code ran since: the record still
  // holds, the watched head is (the first slot) or is not (the second) the
  // tail's block as it was then. Every chain step into this block's code
  // leaves cycles_left at 0 or more, so a tail among the ops skipped (its
  // charge never more than the refund) fits; a tail that begins at or before
  // the branch charges more, and its slice may lack the room: the room is
  // tested before a counter steps, else the checks in full decide. The
  // counter and the charge remain.
  const uint32_t pair = warm ? take_site_pair() : 0;
  const bool fast = pair != 0;
  const uint32_t charge = self.op_count - tail - refund;
  const bool charge_may_not_fit = int32_t(charge) > 0;
  const uint32_t backoff = offset_in(cpu, &cpu.backoff_wait);
  const uint32_t countdown = offset_in(cpu, &cpu.check_countdown);
  // The joined step: the tail's branch back to the start and its charge
  // (the start's op count less the ops behind it or its slot).
  const uint32_t back = fast && store_pc ? tail_step_back(cpu, self, tail) : 0;
  const Sh4::Op* back_op = back ? &self.ops[back] : nullptr;
  const bool back_delayed = back && (back_op->flags & cond_branch_slot);
  const uint32_t back_charge =
      !back ? 0 : self.op_count - (back_delayed ? self.ops[back + back_op->m + 1].imm : self.op_count - 1 - back_op->index);
  const uint32_t back_pair = back ? take_site_pair() : 0;
  bool join = back_pair != 0;
  // A pair for the joined step's two cases of one watched head, the start
  // or the tail: a slot holds the epoch where both slots of its case did
  // when a step wrote it, one compare then standing for two.
  const uint32_t case_pair = join ? take_site_pair() : 0;
  for (int pass = 0;; pass++) {
    tail_block_set = pass == 1;
    // The joined step's ways to the checks in full, and into the tail's
    // copy behind the branch not taken, with the registers held there.
    uint32_t to_full[12], to_rest[3];
    uint32_t full_count = 0, rest_count = 0;
    RegCache rest_cache;
    uint32_t rest_at = 0;
    bool rest_seen = false, join_holds = join;
    if (join) {
      // One of three cases, by the slots that hold the epoch: the head is
      // the start (the tail's step counts down, the step back backs off),
      // elsewhere (both count down), or the tail (the other way round).
      // Each tests the room for both charges and steps both counters, each
      // stepped back up, and the charge taken back, where it cannot chain.
      emit_epoch_load();
      auto slot_test = [&](uint32_t of, bool watched) {
        emit_cmp(cpu_field(site_slot(of, watched), Width::qword), rcx);
        return emit_jcc(Cond::ne);
      };
      auto emit_case = [&](bool tail_watched, bool start_watched) {
        const Mem cycles = word_mem(w_cycles_left);
        emit_sub(cycles, int32_t(charge + back_charge));
        const uint32_t no_room = emit_jcc(Cond::l);
        // The counters as each step has them: the back-off for the watched
        // head (was 0 or less), else the countdown (was below 2).
        uint32_t undo[2], undo_count = 0;
        const bool both_count = !tail_watched && !start_watched;
        if (both_count) {
          emit_sub(cpu_field(countdown), 2);
          undo[undo_count++] = emit_jcc(Cond::le);  // was below 3
        } else {
          for (const bool watched : {tail_watched, start_watched}) {
            emit_dec(cpu_field(watched ? backoff : countdown));
            undo[undo_count++] = emit_jcc(watched ? Cond::l : Cond::le);
          }
        }
        // The tail's ops up to the branch, as its copy below has them.
        land();
        cache = held;
        outside_set = held_outside;
        in_tail = true;
        tail_call = {record, tail, branches_before, self.op_count};
        for (uint32_t i = tail; i < back; i++) {
          t_dead = t_dead_after(cpu, self.ops, self.op_count, i);
          emit_op(cpu, self, i, sz_at[i], true);
          t_dead = false;
        }
        const BranchExit x = emit_branch(cpu, *back_op, back);
        in_tail = false;
        tail_call = TailCall{};
        bool moves = false;
        for (int h = 0; h < cache_count; h++) moves |= cache.word[h] != start_words[h];
        const bool straight = !back_delayed && !moves;
        tail_back_written = true;
        if (straight) patch_rel32(code, warm_entry, x.hole);  // taken: the trip
        // Not taken: the step back's charge and counter given back, PC and
        // the running block as the tail's step leaves them, into the copy.
        if (rest_count) join_holds &= std::memcmp(rest_cache.word, cache.word, cache_count) == 0 &&
                                      rest_cache.dirty == cache.dirty;
        rest_cache = cache;
        emit_add(cycles, int32_t(back_charge));
        emit_inc(cpu_field(start_watched ? backoff : countdown));
        emit_store_imm(w_pc, target);
        if (tail_block_set) {
          emit_movabs(rdx, reinterpret_cast<uintptr_t>(record));
          emit_mov(qword_ptr(word_mem(w_block)), rdx);  // the current block
        }
        to_rest[rest_count++] = emit_jmp_hole();
        if (!straight) {
          patch_rel32(code, size, x.hole);
          land();
          cache = x.cache;
          if (back_delayed) emit_op(cpu, self, back + back_op->m, sz_at[back + 1], false);
          emit_moves_to_start();
          emit_jmp(Label(warm_entry));
        }
        // Given up: the counters stepped back up in turn, then the charge.
        land();
        for (uint32_t k = undo_count; k-- > 0;) {
          patch_rel32(code, size, undo[k]);
          const bool watched = both_count ? false : (k == 0 ? tail_watched : start_watched);
          if (both_count) emit_add(cpu_field(countdown), 2);
          else emit_inc(cpu_field(watched ? backoff : countdown));
        }
        patch_rel32(code, size, no_room);
        emit_add(cycles, int32_t(charge + back_charge));
        to_full[full_count++] = emit_jmp_hole();
      };
      // With the cases' own slots: the start watched (its watched slot),
      // the tail watched (the other), each tested first; the slots of the
      // pairs decide where neither holds the epoch, and write it there.
      uint32_t start_case_at = 0, tail_case_at = 0;
      if (case_pair) {
        const uint32_t to_tail_case = slot_test(case_pair, true);
        start_case_at = size;
        emit_case(false, true);
        patch_rel32(code, size, to_tail_case);
        const uint32_t to_pairs = slot_test(case_pair, false);
        tail_case_at = size;
        emit_case(true, false);
        patch_rel32(code, size, to_pairs);
        land();
      }
      auto enter_case = [&](bool tail_watched) {
        if (!case_pair) return emit_case(tail_watched, !tail_watched);
        emit_slot_store(case_pair, !tail_watched);
        emit_jmp(Label(tail_watched ? tail_case_at : start_case_at));
      };
      const uint32_t to_tail_watched = slot_test(pair, false);
      const uint32_t to_both_count = slot_test(back_pair, true);
      enter_case(false);
      patch_rel32(code, size, to_both_count);
      to_full[full_count++] = slot_test(back_pair, false);
      emit_case(false, false);
      patch_rel32(code, size, to_tail_watched);
      to_full[full_count++] = slot_test(pair, true);
      to_full[full_count++] = slot_test(back_pair, false);
      enter_case(true);
      for (uint32_t h = 0; h < full_count; h++) patch_rel32(code, size, to_full[h]);
      land();
      cache = held;
      outside_set = held_outside;
      if (cpu.slow_paths.size() != slow_before || handler_calls != calls_before) join_holds = false;
    }
    if (store_pc) emit_store_imm(w_pc, target);
    // The chain step into the block at the tail, as a link makes it, with
    // the registers still held: the site takes its record's host offset and
    // op count the first time it chains there (host_chain_tail).
    ChainHoles holes;
    uint32_t to_leave = ~0u, site = 0;
    EpochStep step{.pair = pair, .charge = charge, .room = charge_may_not_fit};
    if (fast) {
      if (leave_test) {
        emit_cmp(cpu_field(offset_in(cpu, &cpu.leave_chain), Width::byte), 0);
        to_leave = emit_jcc(Cond::ne);
      }
      emit_epoch_step_ahead(cpu, step, tail_block_set ? record : nullptr);
    } else {
      site = emit_link_site(cpu, target, leave_test, false, holes, to_leave, tail_block_set);
    }
    const uint32_t joined = size;
    land();
    // The tail's ops, as that block's: handlers get its ops.
    auto emit_tail_ops = [&] {
      in_tail = true;
      tail_call = {record, tail, branches_before, self.op_count};
      BranchExit exits[most_branch_exits];
      uint32_t exit_count = 0;
      for (uint32_t i = tail; i < self.op_count; i++) {
        const Sh4::Op& op = self.ops[i];
        if (op.flags & jump_slot) {
          emit_jump(cpu, self, i);
          break;
        }
        if (op.flags & (cond_branch | cond_branch_slot)) {
          exits[exit_count++] = emit_branch(cpu, op, i);
          if (join && i == back && !rest_seen) {
            // Where the joined step's branch not taken goes on.
            rest_seen = true;
            rest_at = size;
            join_holds &= std::memcmp(rest_cache.word, cache.word, cache_count) == 0 && rest_cache.dirty == cache.dirty;
          }
          continue;
        }
        t_dead = t_dead_after(cpu, self.ops, self.op_count, i);
        emit_op(cpu, self, i, sz_at[i], true);
        t_dead = false;
      }
      for (uint32_t e = 0; e < exit_count; e++) {
        // The step back takes the pair the joined step tests.
        const bool stepping_back = join && exits[e].op == back;
        if (stepping_back) loop_step_pair = back_pair;
        emit_branch_exit(cpu, self, exits[e]);
        if (stepping_back) loop_step_pair = 0;
      }
      in_tail = false;
      tail_call = TailCall{};
    };
    // A tail of plain register ops and a BRA back to the start with one in
    // its slot goes from its step to the start's step with no C++ code and
    // no way out between. Its fast step, behind a check of its epoch slot
    // made in this epoch, comes where the checks in full went on into the
    // start's step, which then checked the start's record or found its own
    // slot holding the epoch (else C++ code ran, and the epoch moved on): a
    // copy of the tail behind the fast step makes the start's step without
    // a look at the epoch, rcx holding it still. The checks in full go on
    // into the other copy, whose step checks as any.
    const bool fused = fast && fused_loop(cpu, self, tail) && (loop_step_pair = take_site_pair()) != 0;
    const RegCache at_join = cache;
    const bool outside_at_join = outside_set;
    fused_loop_step = fused;
    emit_tail_ops();
    fused_loop_step = false;
    uint32_t joined_full = joined;
    if (fused) {
      joined_full = size;
      land();
      cache = at_join;
      outside_set = outside_at_join;
      emit_tail_ops();
    }
    loop_step_pair = 0;
    const bool calls = cpu.slow_paths.size() != slow_before || handler_calls != calls_before;
    // The copies of a block's tails share a room of their own within the
    // block's (their slow paths, written later, counted at their most).
    const uint32_t used = size - at + most_slow_path_bytes * uint32_t(cpu.slow_paths.size() - slow_before);
    const bool fits = tail_bytes + used + most_tail_exit_bytes <= most_tail_bytes;
    const bool join_lost = join && (!join_holds || !rest_seen);
    if ((calls && !tail_block_set) || !fits || join_lost) {
      size = at;
      cpu.slow_paths.resize(slow_before);
      handler_calls = calls_before;
      cache = held;
      outside_set = held_outside;
      self_exit_seen = seen;
      self_exit_cache = seen_cache;
      slot_written = slot;
      land();
      if (join && (!fits || join_lost)) {
        // Again as the tail's exit alone.
        join = false;
        pass--;
        continue;
      }
      if (fits) continue;
      tail_block_set = false;
      write_back(false);  // as every other exit has them by now
      if (store_pc) emit_store_imm(w_pc, target);
      return false;
    }
    for (uint32_t h = 0; h < rest_count; h++) patch_rel32(code, rest_at, to_rest[h]);
    const uint32_t before_exit = size;
    if (fast) site = emit_epoch_step_behind(cpu, step, target, holes, tail_block_set, joined_full);
    tail_block_set = false;
    // Every other way: the registers written back, then as any chain step.
    emit_chain_tail(cpu, holes);
    emit_write_back(held);
    emit_refund(refund);
    emit_mov(rdi, rbx);
    emit_mov(esi, uint64_t(target));
    emit_mov(edx, uint64_t(site));
    emit_mov(ecx, uint64_t(self.op_count - tail));
    emit_mov(r8d, uint64_t(refund));
    emit_call(&host_chain_tail);
    emit_dispatch_result();
    if (to_leave != ~0u) {
      patch_rel32(code, size, to_leave);
      land();
      emit_write_back(held);
      emit_refund(refund);
      emit_jmp(Label(exit_label));
    }
    if (slot.leaves_in_slow) emit_slot_leave(cpu, slot, refund);
    if (size - before_exit > most_tail_exit_bytes) cpu.fail("a tail's exit longer than its room", size - before_exit);
    tail_bytes += used + (size - before_exit);
    tails_written++;
    if (join) steps_joined++;
    return true;
  }
}

// ---- The next block's copy. ----

bool Sh4Translator::plan_next_block(Sh4Core& cpu, const Sh4Core::Block& block) {
  const uint32_t target = block.ops[block.op_count].imm;
  // A watched start ends the block before it, and runs from the run loop.
  if (cpu.at_watch(target)) return false;
  next_ops.clear();
  if (!cpu.decode_block(target, 64, next_copy, next_ops)) return false;
  for (uint32_t i = 0; i < next_copy.op_count; i++) {
    const Sh4::Op& op = next_copy.ops[i];
    const InlineOp id = inline_op_of(op.handler);
    if (op.flags & bad_slot) continue;
    if ((op.flags & (cond_branch | cond_branch_slot)) && between(id, InlineOp::bt, InlineOp::bf_s) &&
        op.imm == block.start)
      return true;
    if ((op.flags & jump_slot) && id == InlineOp::bra && op.imm == block.start) return true;
  }
  return false;
}

bool Sh4Translator::decodes_copy(const Sh4Core::Block& record, uint32_t copy) const {
  if (copy + 2 > next_codes.size()) return false;
  const uint32_t halfwords = next_codes[copy];
  return record.code_halfwords == halfwords && record.op_count == next_codes[copy + 1] &&
         copy + 2 + halfwords <= next_codes.size() &&
         !std::memcmp(record.code, next_codes.data() + copy + 2, 2 * size_t(halfwords));
}

bool Sh4Translator::emit_next_block(Sh4Core& cpu, const Sh4Core::Block& block, bool alone) {
  const Sh4Core::Block& nb = next_copy;
  const uint32_t target = nb.start, n = nb.op_count;
  const Sh4Core::Block* record = &cpu.block_cache[(target >> 1) & 0xFFFF];
  const uint32_t at = size;
  const size_t slow_before = cpu.slow_paths.size(), codes_before = next_codes.size();
  const uint32_t calls_before = handler_calls;
  const RegCache held = cache;
  const bool held_outside = outside_set, seen = self_exit_seen;
  const RegCache seen_cache = self_exit_cache;
  const uint32_t copy = uint32_t(next_codes.size());
  next_codes.push_back(nb.code_halfwords);
  next_codes.push_back(uint16_t(n));
  next_codes.insert(next_codes.end(), nb.code, nb.code + nb.code_halfwords);

  // The step as a link makes it, its way while its epoch holds ahead of it
  // (as a tail's: in a block that loops to itself, a site whose epoch slot
  // holds the epoch passed its checks and no C++ code ran since), the room
  // for the charge tested before a counter steps.
  emit_store_imm(w_pc, target);
  const uint32_t pair = warm ? take_site_pair() : 0;
  const bool fast = pair != 0;
  ChainHoles holes;
  uint32_t to_leave = ~0u, site = 0;
  EpochStep step{.pair = pair, .charge = n, .room = true};
  if (fast) {
    emit_epoch_step_ahead(cpu, step, record);
  } else {
    site = emit_link_site(cpu, target, false, false, holes, to_leave, true);
  }
  const uint32_t joined = size;
  land();

  // The copy's ops, as that block's, with the SZ each runs with.
  bool sz_kept[most_ops + 1];
  std::memcpy(sz_kept, sz_at, sizeof sz_at);
  sz_at[0] = sz_kept[block.op_count];
  for (uint32_t i = 0; i < n; i++) sz_at[i + 1] = sz_at[i] != (inline_op_of(nb.ops[i].handler) == InlineOp::fschg);
  in_tail = true;
  tail_call = {record, 0, 0, n};
  tail_block_set = true;
  next = &nb;
  BranchExit exits[most_branch_exits];
  uint32_t exit_count = 0;
  bool ended = false;
  for (uint32_t i = 0; i < n; i++) {
    const Sh4::Op& op = nb.ops[i];
    if (op.flags & jump_slot) {
      emit_jump(cpu, nb, i);
      ended = true;
      break;
    }
    if (op.flags & (cond_branch | cond_branch_slot)) {
      t_known = -1;
      exits[exit_count++] = emit_branch(cpu, op, i);
      t_known = -1;
      continue;
    }
    t_dead = t_dead_after(cpu, nb.ops, n, i);
    emit_op(cpu, nb, i, sz_at[i], true);
    t_dead = false;
  }
  t_known = -1;
  if (!ended) {
    const uint32_t after = nb.ops[n].imm;
    write_back(false);
    emit_store_imm(w_pc, after);
    emit_chain(cpu, true, after, 0, false);
  }
  for (uint32_t e = 0; e < exit_count; e++) emit_branch_exit(cpu, nb, exits[e]);
  next = nullptr;
  tail_block_set = false;
  in_tail = false;
  tail_call = TailCall{};
  std::memcpy(sz_at, sz_kept, sizeof sz_at);

  // The copy takes the room of tails (a block that falls through has none);
  // behind a main line with no exits or spans to come, what the block's
  // room leaves (its slow paths, written later, counted at their most).
  const uint32_t used = size - at + most_slow_path_bytes * uint32_t(cpu.slow_paths.size() - slow_before);
  const uint32_t whole = size - block.host_offset + most_slow_path_bytes * uint32_t(cpu.slow_paths.size());
  const bool fits = alone ? whole + most_tail_exit_bytes + 1024 <= block_room
                          : tail_bytes + used + most_tail_exit_bytes <= most_tail_bytes;
  if (!fits) {
    size = at;
    cpu.slow_paths.resize(slow_before);
    next_codes.resize(codes_before);
    handler_calls = calls_before;
    cache = held;
    outside_set = held_outside;
    self_exit_seen = seen;
    self_exit_cache = seen_cache;
    land();
    return false;
  }
  const uint32_t before_exit = size;
  if (fast) site = emit_epoch_step_behind(cpu, step, target, holes, true, joined);
  // Every other way: the registers written back, then as any chain step.
  emit_chain_tail(cpu, holes);
  emit_write_back(held);
  emit_mov(rdi, rbx);
  emit_mov(esi, uint64_t(target));
  emit_mov(edx, uint64_t(site));
  emit_mov(ecx, uint64_t(copy));
  emit_call(&host_chain_next);
  emit_dispatch_result();
  if (size - before_exit > most_tail_exit_bytes) cpu.fail("a next block's step longer than its room", size - before_exit);
  tail_bytes += used + (size - before_exit);
  next_blocks_written++;
  return true;
}

void Sh4Translator::emit_running_block(Sh4Core& cpu) {
  // The tail ran as the block at its start; this one runs again. Its record
  // holds still when no C++ code ran since it was last checked.
  emit_movabs(rdx, reinterpret_cast<uintptr_t>(&cpu.block_cache[(current->start >> 1) & 0xFFFF]));
  emit_mov(qword_ptr(word_mem(w_block)), rdx);  // the current block
}

}  // namespace vesk
