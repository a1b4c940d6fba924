// The PMX1's decoder and its one decode table: every handler slot holds the
// chained and the step form of the same template, and every kind names the
// translator's inline form, so the three ways of running cannot drift apart.
#include <array>
#include <utility>

#include "pmx1/ops_memory.h"
#include "pmx1/ops_move.h"

namespace vesk {

using namespace pmx1;

// Stands in both slots of a word that decode could not accept, so such a word is refused when it
// is run, not when it is decoded.
int pmx1_not_emulated(Pmx1Core& core, const Pmx1Entry* entry, unsigned) { return refuse(core, entry); }

int pmx1_end_of_block(Pmx1Core&, const Pmx1Entry*, unsigned) { return 0; }

namespace pmx1 {

// Row n describes kind n, the number decode passes to take, so the order of the rows must follow
// the kind numbers.
const KindRow kind_rows[26] = {
    {0, "empty", Inline::none},
    {1, "cannot be run", Inline::none},
    {2, "no operation", Inline::nop},
    {3, "ALU with an immediate", Inline::alu_imm},
    {4, "load an immediate", Inline::load_imm},
    {5, "ALU on registers", Inline::alu_reg},
    {6, "shift by a register", Inline::alu_reg},
    {7, "register move", Inline::move_reg},
    {8, "ALU with an immediate to any destination", Inline::alu_imm_any},
    {9, "conditional ALU with an 8-bit immediate", Inline::cond_alu_imm},
    {10, "conditional ALU on registers to any destination", Inline::cond_alu_reg},
    {11, "conditional shift", Inline::cond_shift},
    {12, "compare or test with a 16-bit immediate", Inline::compare_imm},
    {13, "compare or test two registers", Inline::compare_reg},
    {14, "conditional compare or test with an 8-bit immediate", Inline::cond_compare},
    {15, "conditional branch", Inline::branch},
    {16, "conditional move", Inline::move},
    {17, "conditional exchange", Inline::exchange},
    {18, "conditional jump through a register", Inline::none},
    {19, "conditional implicit register access", Inline::implicit},
    {20, "tile accelerator", Inline::none},
    {21, "load and store through an address register", Inline::load_store},
    {22, "indexed store", Inline::none},
    {23, "store loop", Inline::none},
    {24, "accelerator parameters and the copy latch", Inline::none},
    {25, "timed transfer", Inline::none},
};

namespace {

// Turns a flat table index back into a template instance, the inverse of the index arithmetic in
// decode. The tests run in order: the "less than" tests near the end rely on the lower forms
// having been taken by the tests before them.
template <class Form, unsigned I>
constexpr Pmx1Handler main_handler() {
  // Below form_any_imm an index is 16 * form + condition code. Index 73 is form 4, code 9, which
  // gives move<Form, 1, 1, 9>: queue head to a store, under condition 9. Forms 6-8 share one
  // instance, because a special source never looks at the destination class.
  constexpr unsigned form = I / 16, code = I % 16;
  // Tested first because these indices carry an ALU op in place of form and condition; splitting
  // them by 16 would mean nothing.
  if constexpr (I >= form_any_imm) return &alu_any_immediate<Form, I - form_any_imm>;
  else if constexpr (form < 9 && form / 3 == 2) return &move<Form, 2, 0, code>;
  else if constexpr (form < 9) return &move<Form, form / 3, form % 3, code>;
  else if constexpr (form == form_implicit) return &implicit_access<Form, code>;
  else if constexpr (form == form_jump) return &jump<Form, code>;
  else if constexpr (form == form_exchange) return &exchange<Form, code>;
  else if constexpr (form == form_branch) return &branch<Form, code>;
  else if constexpr (form == form_compare) return &conditional_compare<Form, 1, code>;
  else if constexpr (form == form_test) return &conditional_compare<Form, 2, code>;
  else if constexpr (form < form_alu_reg) return &conditional_shift<Form, 5 + form - form_shift, code>;
  else if constexpr (form < form_alu_imm) return &conditional_alu_register<Form, form - form_alu_reg, code>;
  else return &conditional_alu_immediate<Form, form - form_alu_imm, code>;
}

template <size_t... I>
constexpr std::array<HandlerPair, sizeof...(I)> main_pairs(std::index_sequence<I...>) {
  return {HandlerPair{main_handler<Chained, I>(), main_handler<Step, I>()}...};
}
// Index is op + 7 * flag bit, here and in register_pairs. Op 3 with flags is 10, which the handler
// splits again as 10 % 7 = 3 and 10 / 7 = 1.
template <size_t... I>
constexpr std::array<HandlerPair, sizeof...(I)> immediate_pairs(std::index_sequence<I...>) {
  return {HandlerPair{&alu_immediate<Chained, I>, &alu_immediate<Step, I>}...};
}
template <size_t... I>
constexpr std::array<HandlerPair, sizeof...(I)> register_pairs(std::index_sequence<I...>) {
  return {HandlerPair{&alu_register<Chained, I>, &alu_register<Step, I>}...};
}


// The 16-bit immediate: bits 3-18, sign-extended when bit 1 is set, moved to
// the high half when bit 0 is.
uint32_t immediate16(uint32_t w) {
  // A field of 0xFFFE gives 0x0000FFFE plain, 0xFFFFFFFE with bit 1, and 0xFFFE0000 with bit 0.
  // With bit 0 set, bit 1 makes no difference, as the shift pushes the sign bits out.
  uint32_t v = (w >> 3) & 0xFFFF;
  if (w & 2) v = uint32_t(int32_t(int16_t(v)));
  if (w & 1) v <<= 16;
  return v;
}

}  // namespace

// Function templates cannot be template template arguments: the one-handler
// kinds take their pairs here.
#define PMX1_PAIR(h) HandlerPair{&h<Chained>, &h<Step>}
#define PMX1_PAIR_OP(h, op) HandlerPair{&h<Chained, op>, &h<Step, op>}

const std::array<HandlerPair, main_size> main_table = main_pairs(std::make_index_sequence<main_size>());
const std::array<HandlerPair, 14> immediate_alu_table = immediate_pairs(std::make_index_sequence<14>());
const std::array<HandlerPair, 14> register_alu_table = register_pairs(std::make_index_sequence<14>());

}  // namespace pmx1

// Starts from a refused entry and upgrades it through take once a form matches. An early return
// therefore leaves kind 1 and the refusing handlers, though operand fields may already be filled
// in.
void Pmx1Core::decode(Pmx1Entry& e, uint32_t w) {
  // Clears the address too, and nothing below sets it; the handlers compute pcs from it, so the
  // caller has to fill it in after decoding.
  e = Pmx1Entry{};
  e.word = w;
  e.kind = 1;
  e.condition = (w >> 1) & 15;
  e.a = (w >> 19) & 31;
  e.b = (w >> 14) & 31;
  e.c = (w >> 9) & 31;
  e.sets_flags = (w >> 27) & 1;
  e.chained = e.step = &pmx1_not_emulated;
  const uint32_t top = w >> 24, op = w >> 28, f = (w >> 27) & 1, g = (w >> 24) & 1;
  const uint32_t form_bits = (w >> 25) & 3;  // bit 26, bit 25
  const uint32_t d = (w >> 5) & 15, cond = e.condition;
  // Computed here but tested by the conditional forms alone: elsewhere these bits belong to an
  // immediate or a destination group.
  const bool valid = valid_condition(cond);
  auto take = [&](uint8_t kind, const HandlerPair& pair) {
    e.kind = kind;
    e.chained = pair.chained;
    e.step = pair.step;
  };
  auto take_main = [&](uint8_t kind, unsigned form) { take(kind, main_table[16 * form + cond]); };

  if (w == 0xF1000000 || (w & 0xFF07FFFF) == 0xF1000002) {
    take(2, PMX1_PAIR(nop));
  } else if (top == 0xF0) {
    if ((w & 1) || e.a != 0 || !valid) return;
    // Shifting up and back by 18 sign-extends the 14-bit field. The 16 covers the four delay slots
    // of thread 0; branch takes it off again for other threads. A field of 0x3FFE is -2, so the
    // operand is 8: thread 0 gets address + 8, the others address - 8.
    const int32_t displacement = int32_t(((w >> 5) & 0x3FFF) << 18) >> 18;
    e.operand = uint32_t(displacement * 4 + 16);
    take_main(15, form_branch);
  } else if (top == 0xA4) {
    if (!valid) return;
    const uint32_t destination = (w >> 10) & 15;
    e.source_group = uint8_t(d);
    e.destination_group = uint8_t(destination);
    if (w & 0x200) {
      if (d < 1 || d > 4 || destination < 1 || destination > 5) return;
      if (destination == 5)
        take_main(18, form_jump);
      else
        take_main(17, form_exchange);
    } else {
      // Source 6 with destination 0 gives classes 1 and 1, so form_move + 4. Groups that fit no
      // named class fall into class 2 and are left for the handler to accept or refuse.
      const unsigned source_class = (d >= 1 && d <= 4) ? 0 : d == 6 ? 1 : 2;
      const unsigned destination_class = (destination >= 1 && destination <= 4) ? 0 : destination == 0 ? 1 : 2;
      take_main(16, form_move + 3 * source_class + destination_class);
    }
  } else if (top == 0xAE) {
    take(20, PMX1_PAIR(tile_accelerator));
  } else if (top == 0xA5) {
    if (e.a != 0 || (w & 1) || (w & 0x3E00) || d < 1 || d > 4 || !valid) return;
    e.source_group = uint8_t(d);
    take_main(19, form_implicit);
  } else if (top == 0xBC) {
    // Must come before the general 0xB test, which would catch this word, match neither list and
    // leave it refused.
    take(23, HandlerPair{&store_loop, &store_loop});
  } else if (op == 0xB || op == 0xC) {
    if (top == 0xB0 || top == 0xB4)
      take(22, PMX1_PAIR(indexed_store));
    else if (top == 0xB2 || top == 0xB6 || top == 0xB7 || top == 0xC2 || top == 0xC6)
      take(21, PMX1_PAIR(load_store));
  } else if (top == 0xE2) {
    take(24, PMX1_PAIR(copy_latch));
  } else if (top == 0xE4) {
    take(25, PMX1_PAIR(timed_transfer));
  } else if (op == 8) {
    // Bit 27 selects test over compare here, so the flag setting read from it above is overridden.
    e.sets_flags = 1;
    e.op = f ? 2 : 1;
    e.source_group = uint8_t(1 + g);
    if (form_bits == 1) {
      if (w & 4) return;
      // The immediate occupies bits 3-18 and so covers the B field; the register is named by A
      // instead.
      e.b = e.a;
      e.operand = immediate16(w);
      take(12, f ? PMX1_PAIR_OP(compare_immediate, 2) : PMX1_PAIR_OP(compare_immediate, 1));
    } else if (form_bits == 3) {
      if ((w & 0x21) || e.a != 0 || !valid) return;
      e.operand = (w >> 6) & 0xFF;
      take_main(14, f ? form_test : form_compare);
    } else if (form_bits == 0) {
      if ((w & 0x1FF) || e.a != 0) return;
      take(13, f ? PMX1_PAIR_OP(compare_register, 2) : PMX1_PAIR_OP(compare_register, 1));
    }
  } else if (op <= 6 || op == 9) {
    // Op 9 is ALU op 0 on groups 3 and 4, where ops 0-6 work on groups 1 and 2.
    const unsigned alu_op = op == 9 ? 0 : op;
    const bool shift = alu_op >= 5;
    e.op = uint8_t(alu_op);
    e.source_group = uint8_t(op == 9 ? 3 + g : 1 + g);
    // The conditional forms have no flag-setting handlers, so the flag bit is refused there.
    if ((op == 9 && f) || (f && (form_bits & 2))) return;
    if (form_bits == 1) {
      if (shift) {
        if (w & 0x1FF) return;
        // The amount is a 5-bit field, at most 31, so alu_immediate needs no range check like the
        // one in alu_register.
        e.operand = e.c;
        take(3, immediate_alu_table[alu_op + 7 * f]);
      } else if (w & 4) {
        if (alu_op > 1 || f) return;
        // Op 1 is folded into a negated load: an immediate of 5 becomes 0xFFFFFFFB, and the
        // handler just stores it.
        e.operand = alu_op == 1 ? 0u - immediate16(w) : immediate16(w);
        take(4, PMX1_PAIR(load_immediate));
      } else {
        e.b = e.a;
        e.operand = immediate16(w);
        take(3, immediate_alu_table[alu_op + 7 * f]);
      }
    } else if (form_bits == 0) {
      if (w & 0x1FB) return;
      if (w & 4) {
        if (shift || f) return;
        take(7, PMX1_PAIR(move_register));
      } else {
        take(shift ? 6 : 5, register_alu_table[alu_op + 7 * f]);
      }
    } else if (form_bits == 3) {
      if (shift) {
        if (!valid || d < 1 || d > 4) return;
        e.destination_group = uint8_t(d);
        e.operand = e.c;
        // main_handler adds the 5 back to recover the shift op.
        take_main(11, form_shift + alu_op - 5);
      } else if (w & 0x20) {
        if (alu_op > 2) return;
        // With bit 5 set the condition field names the destination group, so the operation is
        // unconditional and the condition is not validated.
        e.destination_group = uint8_t(cond);
        e.operand = (w >> 6) & 0xFF;
        take(8, main_table[form_any_imm + alu_op]);
      } else {
        if ((w & 1) || !valid) return;
        // The group is not checked here; write_destination reports one that cannot be written when
        // the word runs.
        e.destination_group = uint8_t(d);
        e.operand = (w >> 6) & 0xFF;
        take_main(9, form_alu_imm + alu_op);
      }
    } else {
      if (shift || (w & 1) || !valid) return;
      e.destination_group = uint8_t(d);
      e.operand = (w >> 6) & 0xFF;
      take_main(10, form_alu_reg + alu_op);
    }
  }
}

}  // namespace vesk
