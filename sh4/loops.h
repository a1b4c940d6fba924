// The loop fast-forward's records and the analysis that makes them: what the
// CPU keeps of a waiting loop it has seen through one trip, and how it applies
// whole trips of it at once. Only the core and its tests see this.
#pragma once

#include <cstdint>
#include <vector>

#include "sh4/sh4_internal.h"

namespace vesk {

// Loop registers by number, as the fast-forward's masks hold them.
namespace loop_reg {
constexpr int count = 35;
constexpr int t = 16;
constexpr int pr = 17;
constexpr int fpul = 18;
constexpr int fr0 = 19;
constexpr int none = 255;
constexpr uint64_t all = (uint64_t(1) << count) - 1;

// The word of Sh4::Registers that holds a loop register.
constexpr uint32_t word(int r) {
  if (r < 16) return uint32_t(r);
  if (r == t) return 27;
  if (r == pr) return 17;
  if (r == fpul) return 68;
  return 36 + uint32_t(r - fr0);
}
}  // namespace loop_reg

struct Sh4::LoopStep {
  Op op{};
  uint64_t reads_mask = 0, writes_mask = 0, loaded_mask = 0;
  uint8_t memory = 0, conditional = 0, dynamic_target = 0, taken_on_t = 0, same_operands = 0,
          store_only_known = 0;
  uint8_t op_class = 0;
  uint8_t shift = 0;  // the count of a class 6 or 7 shift
  // 0 independent, 1 timer read, 2 derived computation, 3 condition,
  // 4 derived store, 5 forwarded load.
  uint8_t role = 0;
  uint32_t expected = 0;  // a condition's T in the trial
  uint64_t derived_before = 0;
  uint8_t source = loop_reg::none, source2 = loop_reg::none, dest = loop_reg::none;
  uint8_t from_memory = 0;
  uint32_t address = 0, size = 0;
  uint32_t copy_of = 0;
  Sh4Core::ReturningHandler returning = nullptr;
  uint32_t before[70] = {};
};

struct Sh4::LoopRecord {
  struct CodeWord {
    uint32_t address;
    uint16_t word;
  };
  uint32_t registers[70] = {};
  uint64_t input_mask = 0;
  uint64_t output_mask = 0;
  uint32_t trip_cycles = 0;
  uint32_t read_offset = 0;
  uint32_t timer_channel = 0;
  uint8_t idle = 0;
  std::vector<LoopStep> steps;
  std::vector<CodeWord> code_words;
  std::vector<LogRecord> reads;
  std::vector<LogRecord> writes;
};

namespace sh4 {

constexpr uint32_t max_loop_records = 16;
constexpr uint32_t failed_head_slots = 4096;
constexpr uint32_t max_trial_steps = 128;

// The analysis table's descriptor bits. Registers are named by the op's
// fields: n is bits 8-11 of the word, m bits 4-7, whatever the manual calls
// them (LDS Rm,FPUL keeps its register in n).
enum : uint32_t {
  d_reads_rn = 1u << 0,
  d_writes_rn = 1u << 1,
  d_reads_rm = 1u << 2,
  d_writes_rm = 1u << 3,
  d_reads_r0 = 1u << 4,
  d_writes_r0 = 1u << 5,
  d_reads_t = 1u << 6,
  d_writes_t = 1u << 7,
  d_reads_pr = 1u << 8,
  d_writes_pr = 1u << 9,
  d_reads_fpul = 1u << 10,
  d_writes_fpul = 1u << 11,
  d_reads_frn = 1u << 12,
  d_writes_frn = 1u << 13,
  d_reads_frm = 1u << 14,
  d_memory = 1u << 15,
  d_loads_rn = 1u << 16,
  d_loads_pr = 1u << 17,
  d_loads_frn = 1u << 18,
  d_conditional = 1u << 19,
  d_dynamic_target = 1u << 20,
  d_taken_on_t = 1u << 21,
  d_known_loops_only = 1u << 22,
};

struct LoopOpInfo {
  uint32_t descriptor;
  uint8_t op_class;
  uint8_t shift;
};

// The analysis table entry of a chained handler, or null when the
// instruction ends a trial.
const LoopOpInfo* loop_op_entry(Sh4Core::ChainedHandler handler);
// Handlers in the table (one per instruction; SHLL and SHAL share theirs).
size_t loop_op_table_size();
// Fills a step's masks, flags and class from its op; false when the
// instruction is not in the table.
bool loop_op_info(const Sh4::Op& op, Sh4Core::LoopStep& step);

// A new analysis of the loop at head (the current PC). True when a record was
// made and stored; `applied` then tells whether trips were applied with it.
bool analyse_loop(Sh4Core& cpu, uint32_t head, bool& applied);

// Appends a record (the oldest goes when 16 are kept) and rebuilds known_loops.
void store_loop_record(Sh4Core& cpu, Sh4Core::LoopRecord&& record);
void rebuild_known_loops(Sh4Core& cpu);

// Applying a record at its head. With `check`, the record must still hold;
// without, it was made just now.
enum class LoopUse { applied, not_applied, invalid };
LoopUse use_loop_record(Sh4Core& cpu, const Sh4Core::LoopRecord& record, bool check);

// Replays one trip of a polling record with the counter value `count`; false
// when the trip would not go round the same way.
bool replay_trip(Sh4Core& cpu, const Sh4Core::LoopRecord& record, uint32_t count, Sh4Core::Replay& out);

}  // namespace sh4
}  // namespace vesk
