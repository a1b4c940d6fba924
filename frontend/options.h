// The core options: registration in the form the frontend knows, the per-set
// options' visibility, and reading the answers into the core state.
#pragma once

#include <string_view>

#include "frontend/core_state.h"

namespace vesk::frontend {

// Languages 1 to 35 have tables of their own (keys, values and defaults).
constexpr unsigned option_languages = 35;

// Sends version 2 tables, version 1 tables or plain variables, by what the frontend reports.
void register_options();

// The option set of a set name: clones share their parent's ("sgnascaro" is "sgnascar").
// Null when the set has none.
const char* option_set_name(std::string_view set_name);

// Shows the 16 per-set options of `option_set` and hides the others; null hides them all.
void show_game_options(const char* option_set);

// Reads every option into the core state; the per-set ones for the loaded game's option set.
void read_options(CoreState& state);

// The woofer low-pass for a cut-off (Hz) at the Gaelco rate; a pass-through for 0 or
// any cut-off at or above half the rate. The history is cleared.
void set_woofer_cutoff(CoreState::Biquad& filter, double cutoff);

}  // namespace vesk::frontend
