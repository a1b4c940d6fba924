// The loop analysis: one trip of a loop run for real, instruction by
// instruction, with its loads, stores and outside accesses logged, then
// classified. A trip that leaves everything as it found it is an idle loop
// (only where the board allows known loops); a trip that reads one TCNT and
// computes every change from it by a chain of simple operations is a polling
// loop. Either becomes a record that the fast-forward (loops.cpp) applies.
#include <algorithm>
#include <bit>
#include <unordered_map>

#include "sh4/loops.h"
#include "sh4/ops_system_fpu.h"

namespace vesk {

using namespace sh4;

namespace sh4 {
namespace {

// ---- The analysis table. ----

enum : uint32_t {
  RN = d_reads_rn,
  WN = d_writes_rn,
  RM = d_reads_rm,
  WM = d_writes_rm,
  R0 = d_reads_r0,
  W0 = d_writes_r0,
  RT = d_reads_t,
  WT = d_writes_t,
  RPR = d_reads_pr,
  WPR = d_writes_pr,
  RFPUL = d_reads_fpul,
  WFPUL = d_writes_fpul,
  RFN = d_reads_frn,
  WFN = d_writes_frn,
  RFM = d_reads_frm,
  MEM = d_memory,
  LN = d_loads_rn,
  LPR = d_loads_pr,
  LFN = d_loads_frn,
  COND = d_conditional,
  DYN = d_dynamic_target,
  ON_T = d_taken_on_t,
  KNOWN = d_known_loops_only,
};

struct TableRow {
  Sh4Core::ChainedHandler handler;
  LoopOpInfo info;
};

#define ROW(h, descriptor, op_class) {&h<Chained>, {(descriptor), (op_class), 0}}
#define SHIFT(h, descriptor, op_class, count) {&h<Chained>, {(descriptor), (op_class), (count)}}

// What each instruction reads, writes and loads, from its operands in the
// SH-4 programming manual, by the op's register fields.
const TableRow table_rows[] = {
    // Class 0: no computation on a derived value.
    ROW(movt, WN | RT, 0),
    ROW(mov_imm, WN, 0),
    ROW(mova, W0, 0),
    ROW(mov_l_at_disp_pc, WN | MEM | LN, 0),
    ROW(mov_w_at_disp_pc, WN | MEM | LN, 0),
    ROW(mov_l_at_rm, RM | WN | MEM | LN, 0),
    ROW(mov_l_at_disp_rm, RM | WN | MEM | LN, 0),
    ROW(mov_l_at_r0_rm, R0 | RM | WN | MEM | LN, 0),
    ROW(mov_l_at_rm_plus, RM | WM | WN | MEM | LN, 0),
    ROW(mov_l_rm_at_minus_rn, RN | WN | RM | MEM, 0),
    ROW(mov_l_rm_at_r0_rn, R0 | RN | RM | MEM, 0),
    ROW(sts_l_pr, RN | WN | RPR | MEM, 0),
    ROW(lds_l_pr, RN | WN | WPR | MEM | LPR, 0),  // the register is in the n field
    ROW(and_rm_rn, RN | RM | WN, 0),
    ROW(and_imm, R0 | W0, 0),
    ROW(or_rm_rn, RN | RM | WN, 0),
    ROW(or_imm, R0 | W0, 0),
    ROW(xor_rm_rn, RN | RM | WN, 0),
    ROW(xor_imm, R0 | W0, 0),
    ROW(exts_b, RM | WN, 0),
    ROW(exts_w, RM | WN, 0),
    ROW(extu_b, RM | WN, 0),
    ROW(extu_w, RM | WN, 0),
    ROW(shll, RN | WN | WT, 0),  // SHLL and SHAL
    ROW(shlr, RN | WN | WT, 0),
    ROW(shar, RN | WN | WT, 0),
    ROW(dt, RN | WN | WT, 0),
    ROW(shad, RN | RM | WN, 0),
    ROW(shld, RN | RM | WN, 0),
    ROW(cmp_eq, RN | RM | WT, 0),
    ROW(cmp_eq_imm, R0 | WT, 0),
    ROW(tst, RN | RM | WT, 0),
    ROW(tst_imm, R0 | WT, 0),
    ROW(clrt, WT, 0),
    ROW(sett, WT, 0),
    ROW(nop, 0, 0),  // NOP, LDTLB, PREF, OCBI, OCBP, OCBWB: nothing happens
    ROW(bt, RT | COND | ON_T, 0),
    ROW(bf, RT | COND, 0),
    ROW(bt_s, RT | COND | ON_T, 0),
    ROW(bf_s, RT | COND, 0),
    ROW(bra, 0, 0),
    ROW(bsr, WPR, 0),
    ROW(jmp, RN | DYN, 0),
    ROW(jsr, RN | WPR | DYN, 0),
    ROW(rts, RPR | DYN, 0),
    ROW(fmov_s_at_rm, RM | WFN | MEM | LFN, 0),
    ROW(fldi0, WFN, 0),
    ROW(fldi1, WFN, 0),
    ROW(fabs, RFN | WFN, 0),
    ROW(fcmp_eq, RFN | RFM | WT, 0),
    // Class 1: copies.
    ROW(mov_rm_rn, RM | WN, 1),
    ROW(lds_fpul, RN | WFPUL, 1),  // the register is in the n field
    ROW(sts_fpul, RFPUL | WN, 1),
    ROW(fsts, RFPUL | WFN, 1),
    ROW(flds, RFN | WFPUL, 1),
    ROW(fmov_frm_frn, RFM | WFN, 1),
    // Integer arithmetic.
    ROW(add, RN | RM | WN, 2),
    ROW(add_imm, RN | WN, 2),
    ROW(sub, RN | RM | WN, 3),
    ROW(neg, RM | WN, 4),
    ROW(not_rm_rn, RM | WN, 5),
    SHIFT(shll2, RN | WN, 6, 2),
    SHIFT(shll8, RN | WN, 6, 8),
    SHIFT(shll16, RN | WN, 6, 16),
    SHIFT(shlr2, RN | WN, 7, 2),
    SHIFT(shlr8, RN | WN, 7, 8),
    SHIFT(shlr16, RN | WN, 7, 16),
    // Floating point.
    ROW(float_fpul, RFPUL | WFN, 8),
    ROW(ftrc, RFN | WFPUL, 9),
    ROW(fmul, RFN | RFM | WFN, 10),
    ROW(fadd, RFN | RFM | WFN, 11),
    ROW(fsub, RFN | RFM | WFN, 12),
    ROW(fdiv, RFN | RFM | WFN, 13),
    ROW(fneg, RFN | WFN, 14),
    // Compares.
    ROW(cmp_hi, RN | RM | WT, 15),
    ROW(cmp_hs, RN | RM | WT, 16),
    ROW(cmp_gt, RN | RM | WT, 17),
    ROW(cmp_ge, RN | RM | WT, 18),
    ROW(cmp_pz, RN | WT, 19),
    ROW(cmp_pl, RN | WT, 20),
    ROW(fcmp_gt, RFN | RFM | WT, 21),
    // Stores.
    ROW(mov_l_rm_at_rn, RN | RM | MEM, 22),
    ROW(mov_l_rm_at_disp_rn, RN | RM | MEM, 22),
    ROW(fmov_s_frm_at_rn, RN | RFM | MEM | KNOWN, 22),
};

#undef ROW
#undef SHIFT

const std::unordered_map<Sh4Core::ChainedHandler, LoopOpInfo>& loop_table() {
  static const std::unordered_map<Sh4Core::ChainedHandler, LoopOpInfo> table = [] {
    std::unordered_map<Sh4Core::ChainedHandler, LoopOpInfo> t;
    for (const TableRow& row : table_rows) t.emplace(row.handler, row.info);
    return t;
  }();
  return table;
}

inline uint64_t bit(int r) { return uint64_t(1) << r; }
inline int lowest(uint64_t mask) { return std::countr_zero(mask); }
inline uint32_t* words(Sh4::Registers& reg) { return &reg.r[0]; }
inline uint32_t physical(uint32_t address) { return address & 0x1FFFFFFF; }
inline bool overlap(const Sh4Core::LogRecord& a, uint32_t address, uint32_t size) {
  return physical(a.address) < physical(address) + size && physical(address) < physical(a.address) + a.size;
}

// ---- The trial trip. ----

struct Trial {
  std::vector<Sh4Core::LoopStep> steps;
  std::vector<Sh4Core::LoopRecord::CodeWord> code_words;
  uint32_t start[70];
  uint64_t start_time;
};

// The host bytes of the instruction at pc, or null when a trial may not run it.
const uint8_t* trial_code(Sh4Core& cpu, uint32_t pc) {
  if (cpu.at_watch(pc) || (pc & 1)) return nullptr;
  const uint8_t* page = cpu.read_pages[(pc >> 12) & 0x1FFFF];
  return page ? page + (pc & 0xFFF) : nullptr;
}

// Decodes the word at pc into step; false when the analysis does not know it.
bool trial_decode(Sh4Core& cpu, const uint8_t* code, uint32_t pc, Sh4Core::LoopStep& step, uint32_t& kind) {
  uint16_t word;
  std::memcpy(&word, code, 2);
  kind = Sh4Core::decode_op(word, pc, step.op);
  if (!loop_op_info(step.op, step)) return false;
  return !(step.store_only_known && !cpu.known_loops_on);
}

// Runs one op alone as a block of one, its exit taking PC to next.
void run_alone(Sh4Core& cpu, const Sh4::Op& op, uint32_t address, const uint8_t* code, uint32_t next) {
  cpu.scratch_ops.clear();
  cpu.scratch_ops.push_back(op);
  cpu.scratch_ops.push_back(Sh4::Op{&exit_plain<Chained>, next, 0, 0, 1, 0});
  Sh4Core::Block block;
  block.start = address;
  block.op_count = 1;
  block.code_halfwords = 1;
  block.code = reinterpret_cast<const uint16_t*>(code);
  block.saved_code = block.code;
  block.ops = cpu.scratch_ops.data();
  block.generation = cpu.reg.generation;
  cpu.enter_block(block, 0);
  cpu.set_current_block(nullptr);
  cpu.reg.left_early = 0;
}

bool trial_steps(Sh4Core& cpu, uint32_t head, Trial& trial) {
  for (;;) {
    const uint32_t pc = cpu.reg.pc;
    const uint8_t* code = trial_code(cpu, pc);
    if (!code) return false;
    cpu.leave_chain = 0;
    Sh4Core::LoopStep step;
    uint32_t kind;
    if (!trial_decode(cpu, code, pc, step, kind)) return false;
    uint16_t word;
    std::memcpy(&word, code, 2);

    if (kind >= branch && kind <= jump_delayed) {
      // Branches are decided here; nothing of them runs but a slot.
      const bool taken = !step.conditional || ((cpu.reg.t != 0) == bool(step.taken_on_t));
      uint32_t target = step.op.imm;
      if (step.dynamic_target) target = (step.reads_mask & bit(loop_reg::pr)) ? cpu.reg.pr : cpu.reg.r[step.op.n];
      if (taken && (target & 1)) return false;
      if (kind == branch || !taken) {
        std::memcpy(step.before, &cpu.reg, sizeof step.before);
        cpu.log_step = uint32_t(trial.steps.size());
        cpu.reg.cycles_left -= 1;
        cpu.reg.pc = taken ? target : pc + 2;  // a delayed branch not taken runs its slot next
        trial.steps.push_back(step);
        trial.code_words.push_back({pc, word});
      } else {
        // Taken with a slot: the slot must be one the analysis may run.
        const uint32_t slot_pc = pc + 2;
        const uint8_t* slot_code = trial_code(cpu, slot_pc);
        if (!slot_code) return false;
        Sh4Core::LoopStep slot;
        uint32_t slot_kind;
        if (!trial_decode(cpu, slot_code, slot_pc, slot, slot_kind)) return false;
        if (slot_kind >= pc_relative && slot_kind <= jump_delayed) return false;
        uint16_t slot_word;
        std::memcpy(&slot_word, slot_code, 2);

        std::memcpy(step.before, &cpu.reg, sizeof step.before);
        cpu.log_step = uint32_t(trial.steps.size());
        cpu.reg.cycles_left -= 1;
        if (step.writes_mask & bit(loop_reg::pr)) cpu.reg.pr = pc + 4;  // BSR, JSR
        trial.steps.push_back(step);
        trial.code_words.push_back({pc, word});

        slot.op.flags |= in_slot;
        std::memcpy(slot.before, &cpu.reg, sizeof slot.before);
        cpu.log_step = uint32_t(trial.steps.size());
        run_alone(cpu, slot.op, slot_pc, slot_code, target);
        trial.steps.push_back(slot);
        trial.code_words.push_back({slot_pc, slot_word});
      }
    } else {
      std::memcpy(step.before, &cpu.reg, sizeof step.before);
      cpu.log_step = uint32_t(trial.steps.size());
      run_alone(cpu, step.op, pc, code, pc + 2);
      trial.steps.push_back(step);
      trial.code_words.push_back({pc, word});
    }

    if (cpu.log_abandon || cpu.leave_chain || cpu.interrupt_pending || cpu.reg.run_state != Sh4::running)
      return false;
    if (cpu.reg.pc == head) return true;
    if (trial.steps.size() >= max_trial_steps) return false;
  }
}

bool run_trial(Sh4Core& cpu, uint32_t head, Trial& trial) {
  cpu.loop_logging = 1;
  cpu.log_abandon = 0;
  cpu.timer_reads = 0;
  cpu.read_log.clear();
  cpu.write_log.clear();
  std::memcpy(trial.start, &cpu.reg, sizeof trial.start);
  trial.start_time = cpu.slice_base + uint64_t(int64_t(cpu.slice_length) - cpu.reg.cycles_left);
  const bool ok = trial_steps(cpu, head, trial);
  cpu.loop_logging = 0;
  return ok;
}

// A store whose value a later store of the trip takes back leaves memory as
// it was: only the last store of the address stays, unchanged.
void reduce_writes(Sh4Core& cpu) {
  std::vector<Sh4Core::LogRecord>& writes = cpu.write_log;
  std::vector<Sh4Core::LogRecord>& reads = cpu.read_log;
  for (size_t i = 0; i < writes.size(); i++) {
    const Sh4Core::LogRecord w = writes[i];
    if (!w.changed) continue;
    size_t last = i;
    for (size_t j = 0; j < writes.size(); j++)
      if (writes[j].address == w.address && writes[j].size == w.size) last = j;
    if (last == i || writes[last].step == w.step || writes[last].value != w.old_value) continue;
    Sh4Core::LogRecord kept = writes[last];
    kept.changed = 0;
    std::vector<Sh4Core::LogRecord> left;
    for (size_t j = 0; j < writes.size(); j++) {
      if (j == last) left.push_back(kept);
      else if (writes[j].address != w.address || writes[j].size != w.size) left.push_back(writes[j]);
    }
    writes = std::move(left);
    std::erase_if(reads, [&](const Sh4Core::LogRecord& r) {
      return r.address == w.address && r.size == w.size && r.step > w.step;
    });
    i = size_t(-1);  // from the first record again
  }
}

int log_of(const std::vector<Sh4Core::LogRecord>& log, uint32_t step) {
  for (size_t i = 0; i < log.size(); i++)
    if (log[i].step == step) return int(i);
  return -1;
}

// Loop registers the trip reads before it writes them.
uint64_t inputs_of(const std::vector<Sh4Core::LoopStep>& steps) {
  uint64_t written = 0, input = 0;
  for (const Sh4Core::LoopStep& step : steps) {
    input |= step.reads_mask & ~written;
    written |= step.writes_mask;
  }
  return input;
}

// The step that last wrote register r before step k, counting round the
// loop from the trip's end when no earlier step did; -1 when none does.
int writer_before(const std::vector<Sh4Core::LoopStep>& steps, size_t k, int r) {
  for (size_t j = k; j-- > 0;)
    if (steps[j].writes_mask & bit(r)) return int(j);
  for (size_t j = steps.size(); j-- > k + 1;)
    if (steps[j].writes_mask & bit(r)) return int(j);
  return -1;
}

// The classification of a trip with one TCNT read: which steps compute from
// the counter, which decide the trip's way, and what must hold for a record.
bool classify_polling(Sh4Core& cpu, Trial& trial, Sh4Core::LoopRecord& record) {
  std::vector<Sh4Core::LoopStep>& steps = trial.steps;
  const size_t count = steps.size();
  const uint32_t read_step = cpu.timer_read_step;
  uint8_t state[loop_reg::count] = {};  // 1 integer, 2 float, 3 compare result
  std::vector<uint8_t> stored_state(count, 0);
  std::vector<uint8_t> read_dropped(cpu.read_log.size(), 0);
  auto derived_mask = [&state] {
    uint64_t mask = 0;
    for (int r = 0; r < loop_reg::count; r++)
      if (state[r]) mask |= bit(r);
    return mask;
  };
  auto forget = [&state](uint64_t written) {
    for (int r = 0; r < loop_reg::count; r++)
      if (written & bit(r)) state[r] = 0;
  };

  for (size_t i = 0; i < count; i++) {
    Sh4Core::LoopStep& step = steps[i];
    const uint64_t derived = derived_mask();
    step.derived_before = derived;
    const uint64_t derived_in = step.reads_mask & derived;

    if (i == read_step) {
      // The counter read: one general register loaded.
      if (std::popcount(step.loaded_mask) != 1 || (step.loaded_mask & ~uint64_t(0xFFFF)) || derived_in)
        return false;
      step.role = 1;
      step.dest = uint8_t(lowest(step.loaded_mask));
      forget(step.writes_mask);
      state[step.dest] = 1;
      continue;
    }

    if (cpu.known_loops_on && step.op_class == 22 && !step.same_operands) {
      // The data register: Rm, or FRm for FMOV.S.
      const int data = (step.reads_mask & bit(loop_reg::fr0 + step.op.m)) ? loop_reg::fr0 + step.op.m : step.op.m;
      if (derived_in == bit(data)) {
        const int w = log_of(cpu.write_log, uint32_t(i));
        if (w < 0) return false;
        const Sh4Core::LogRecord& write = cpu.write_log[size_t(w)];
        if (!cpu.write_pages[write.address >> 12]) return false;
        step.role = 4;
        step.source = uint8_t(data);
        step.address = write.address;
        step.size = write.size;
        stored_state[i] = state[data];
        continue;
      }
    }

    if (derived_in) {
      if (step.memory || step.dynamic_target || step.same_operands) return false;
      if (std::popcount(derived_in) != 1) return false;
      const uint64_t others = step.reads_mask & ~derived;
      if (std::popcount(others) > 1) return false;
      const int source = lowest(derived_in);
      const uint8_t w = state[source];
      if (step.conditional) {
        if (source != loop_reg::t || w != 3) return false;
        step.role = 3;
        step.source = loop_reg::t;
        step.expected = step.before[27];
        continue;
      }
      uint8_t next;
      switch (step.op_class) {
        case 1: next = w; break;
        case 5:
          if (w != 1 || !cpu.known_loops_on) return false;
          next = 1;
          break;
        case 8:
          if (w != 1) return false;
          next = 2;
          break;
        case 9:
          if (w != 2) return false;
          next = 1;
          break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
          if (w != 2) return false;
          next = 2;
          break;
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
          if (w != 1) return false;
          next = 3;
          break;
        case 21:
          if (w != 2) return false;
          next = 3;
          break;
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
          if (w != 1) return false;
          next = 1;
          break;
        default:
          return false;
      }
      if (std::popcount(step.writes_mask) != 1) return false;
      if (step.op_class == 13 && source != loop_reg::fr0 + step.op.n) return false;  // only as the dividend
      step.role = 2;
      step.source = uint8_t(source);
      step.source2 = others ? uint8_t(lowest(others)) : uint8_t(loop_reg::none);
      step.dest = uint8_t(lowest(step.writes_mask));
      state[step.dest] = next;
      continue;
    }

    // Reads nothing derived: independent, unless it loads back what a
    // derived store of this trip wrote.
    forget(step.writes_mask);
    if (std::popcount(step.loaded_mask) == 1) {
      const int r = log_of(cpu.read_log, uint32_t(i));
      if (r >= 0) {
        const Sh4Core::LogRecord& read = cpu.read_log[size_t(r)];
        for (size_t j = i; j-- > 0;) {
          if (steps[j].role != 4) continue;
          if (physical(steps[j].address) != physical(read.address) || steps[j].size != read.size) continue;
          step.role = 5;
          step.copy_of = uint32_t(j);
          step.dest = uint8_t(lowest(step.loaded_mask));
          state[step.dest] = stored_state[j];
          read_dropped[size_t(r)] = 1;
          break;
        }
      }
    }
  }

  // An other operand loaded by the trip itself is read again at every replay,
  // when only derived computations use the loaded value.
  for (size_t i = 0; i < count; i++) {
    Sh4Core::LoopStep& step = steps[i];
    if (step.role != 2 || step.source2 == loop_reg::none) continue;
    const int reg = step.source2;
    const int j = writer_before(steps, i, reg);
    if (j < 0 || size_t(j) > i) continue;  // written before the step in this trip
    const Sh4Core::LoopStep& load = steps[size_t(j)];
    if (load.role != 0 || load.loaded_mask != bit(reg)) continue;
    bool only_derived = true;
    for (size_t k = 0; k < count && only_derived; k++) {
      if (int(k) == j || !(steps[k].reads_mask & bit(reg))) continue;
      if (writer_before(steps, k, reg) == j && steps[k].role != 2) only_derived = false;
    }
    if (!only_derived) continue;
    const int r = log_of(cpu.read_log, uint32_t(j));
    if (r < 0) continue;
    step.from_memory = 1;
    step.address = cpu.read_log[size_t(r)].address;
    step.size = cpu.read_log[size_t(r)].size;
    read_dropped[size_t(r)] = 1;
  }

  // The registers the trip changed are all computed from the counter.
  uint32_t* end = words(cpu.reg);
  uint64_t changed = 0;
  for (int r = 0; r < loop_reg::count; r++)
    if (end[loop_reg::word(r)] != trial.start[loop_reg::word(r)]) changed |= bit(r);
  const uint64_t input = inputs_of(steps);
  const uint64_t derived_end = derived_mask();
  if (std::popcount(changed) > 8) return false;
  if ((changed & ~derived_end) || (changed & input) || (input & derived_end)) return false;
  if (!Sh4Core::same_registers(end, trial.start, loop_reg::all & ~changed, false)) return false;

  // Memory: derived stores are replayed; everything else must stay as it was.
  std::vector<const Sh4Core::LoopStep*> stores;
  for (const Sh4Core::LoopStep& step : steps)
    if (step.role == 4) stores.push_back(&step);
  auto hits_store = [&stores](const Sh4Core::LogRecord& access) {
    for (const Sh4Core::LoopStep* store : stores)
      if (overlap(access, store->address, store->size)) return true;
    return false;
  };
  for (size_t r = 0; r < cpu.read_log.size(); r++) {
    if (read_dropped[r]) continue;
    if (hits_store(cpu.read_log[r])) return false;
    record.reads.push_back(cpu.read_log[r]);
  }
  for (const Sh4Core::LogRecord& write : cpu.write_log) {
    if (write.step < count && steps[write.step].role == 4) continue;
    if (write.changed || hits_store(write)) return false;
    record.writes.push_back(write);
  }

  // Keep the steps that take part, with forwarded loads pointing among them.
  std::vector<uint32_t> kept_index(count, 0);
  for (size_t i = 0; i < count; i++) {
    if (steps[i].role == 0) continue;
    kept_index[i] = uint32_t(record.steps.size());
    record.steps.push_back(steps[i]);
  }
  for (Sh4Core::LoopStep& step : record.steps)
    if (step.role == 5) step.copy_of = kept_index[step.copy_of];
  record.input_mask = input;
  record.output_mask = derived_end;
  record.read_offset = uint32_t(cpu.timer_read_time - trial.start_time);
  record.timer_channel = cpu.timer_read_channel;
  return true;
}

}  // namespace

const LoopOpInfo* loop_op_entry(Sh4Core::ChainedHandler handler) {
  const auto& table = loop_table();
  const auto it = table.find(handler);
  return it == table.end() ? nullptr : &it->second;
}

size_t loop_op_table_size() { return loop_table().size(); }

bool loop_op_info(const Sh4::Op& op, Sh4Core::LoopStep& step) {
  const LoopOpInfo* info = loop_op_entry(op.handler);
  if (!info) return false;
  const uint32_t d = info->descriptor;
  const int n = op.n, m = op.m;
  uint64_t reads = 0, writes = 0, loaded = 0;
  if (d & d_reads_rn) reads |= bit(n);
  if (d & d_writes_rn) writes |= bit(n);
  if (d & d_reads_rm) reads |= bit(m);
  if (d & d_writes_rm) writes |= bit(m);
  if (d & d_reads_r0) reads |= bit(0);
  if (d & d_writes_r0) writes |= bit(0);
  if (d & d_reads_t) reads |= bit(loop_reg::t);
  if (d & d_writes_t) writes |= bit(loop_reg::t);
  if (d & d_reads_pr) reads |= bit(loop_reg::pr);
  if (d & d_writes_pr) writes |= bit(loop_reg::pr);
  if (d & d_reads_fpul) reads |= bit(loop_reg::fpul);
  if (d & d_writes_fpul) writes |= bit(loop_reg::fpul);
  if (d & d_reads_frn) reads |= bit(loop_reg::fr0 + n);
  if (d & d_writes_frn) writes |= bit(loop_reg::fr0 + n);
  if (d & d_reads_frm) reads |= bit(loop_reg::fr0 + m);
  if (d & d_loads_rn) loaded |= bit(n);
  if (d & d_loads_pr) loaded |= bit(loop_reg::pr);
  if (d & d_loads_frn) loaded |= bit(loop_reg::fr0 + n);
  step.reads_mask = reads;
  step.writes_mask = writes;
  step.loaded_mask = loaded;
  step.memory = (d & d_memory) != 0;
  step.conditional = (d & d_conditional) != 0;
  step.dynamic_target = (d & d_dynamic_target) != 0;
  step.taken_on_t = (d & d_taken_on_t) != 0;
  step.store_only_known = (d & d_known_loops_only) != 0;
  step.same_operands =
      n == m && (((d & d_reads_rn) && (d & d_reads_rm)) || ((d & d_reads_frn) && (d & d_reads_frm)));
  step.op_class = info->op_class;
  step.shift = info->shift;
  step.returning = returning_handler_of(op.handler);
  return true;
}

bool analyse_loop(Sh4Core& cpu, uint32_t head, bool& applied) {
  applied = false;
  uint32_t* live = words(cpu.reg);

  // The trip that just ended changed little, and on the Hikaru read a timer.
  uint64_t changed = 0;
  for (int r = 0; r < loop_reg::count; r++)
    if (live[loop_reg::word(r)] != cpu.loop_snapshot[loop_reg::word(r)]) changed |= bit(r);
  const int changes = std::popcount(changed);
  if (!cpu.known_loops_on) {
    if (!cpu.timer_read || changes > 8) return false;
  } else if (cpu.timer_read ? changes > 8 : changes != 0) {
    return false;
  }
  if (!Sh4Core::same_registers(live, cpu.loop_snapshot, loop_reg::all & ~changed, false)) return false;
  constexpr uint32_t fpscr_pr_sz = 3u << 19;
  if (cpu.reg.cycles_left < 320 || cpu.interrupt_pending || (cpu.reg.fpscr & fpscr_pr_sz) ||
      cpu.reg.run_state != Sh4::running)
    return false;

  Trial trial;
  if (!run_trial(cpu, head, trial)) return false;
  reduce_writes(cpu);

  Sh4Core::LoopRecord record;
  std::memcpy(record.registers, trial.start, sizeof record.registers);
  record.trip_cycles = uint32_t(trial.steps.size());
  record.code_words = trial.code_words;
  if (cpu.timer_reads == 0) {
    if (!cpu.known_loops_on) return false;
    for (uint32_t w = 0; w < 70; w++)
      if (w != 16 && live[w] != trial.start[w]) return false;
    for (const Sh4Core::LogRecord& write : cpu.write_log)
      if (write.changed) return false;
    record.idle = 1;
    record.input_mask = loop_reg::all;
    record.reads = cpu.read_log;
    record.writes = cpu.write_log;
  } else if (cpu.timer_reads == 1) {
    if (!classify_polling(cpu, trial, record)) return false;
  } else {
    return false;
  }

  if (!cpu.failed_heads.empty()) {
    Sh4Core::FailedHead& failed = cpu.failed_heads[(head >> 1) & (failed_head_slots - 1)];
    if (failed.head == head) failed = Sh4Core::FailedHead{1, 0, 0};
  }
  store_loop_record(cpu, std::move(record));
  applied = use_loop_record(cpu, cpu.loop_records.back(), false) == LoopUse::applied;
  return true;
}

}  // namespace sh4
}  // namespace vesk
