// The specialised handlers: one per data-processing row and operand form and
// one per transfer row and offset form, each the generic executor's body with
// its form fixed, so the common instructions do not sort their form again.
#include <utility>

#include "sound/arm7/arm7_internal.h"

namespace vesk::arm7 {

namespace {

template <uint32_t Row, uint32_t Column>
void data_processing_form(Arm7& core, uint32_t word) {
  constexpr uint32_t op = Row >> 1;
  constexpr bool s = Row & 1;
  if constexpr (op >= 8 && op <= 11 && !s) {
    // Status-register transfer space: the decoder never sends a word here.
    core.instruction_cycles += Column == 4 ? 2 : 1;
  } else {
    data_processing_body(core, word, Column, op, s, false);
  }
}

template <uint32_t Row, uint32_t Column>
void transfer_form(Arm7& core, uint32_t word) {
  single_transfer_body(core, word, Row, Column);
}

template <size_t... I>
constexpr std::array<Arm7::Handler, sizeof...(I)> data_processing_handlers(std::index_sequence<I...>) {
  return {&data_processing_form<I / 6, I % 6>...};
}

template <size_t... I>
constexpr std::array<Arm7::Handler, sizeof...(I)> transfer_handlers(std::index_sequence<I...>) {
  return {&transfer_form<I / 5, I % 5>...};
}

}  // namespace

const std::array<Arm7::Handler, 192> data_processing_table = data_processing_handlers(std::make_index_sequence<192>());
const std::array<Arm7::Handler, 160> transfer_table = transfer_handlers(std::make_index_sequence<160>());

}  // namespace vesk::arm7
