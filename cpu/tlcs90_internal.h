// What the TLCS-90's own files share beside the class.
#pragma once

namespace vesk::tlcs90 {

// V after the logical operations, the rotates and DAA: set for an even count
// of ones.
inline bool even_parity(unsigned v) { return (__builtin_popcount(v) & 1) == 0; }

}  // namespace vesk::tlcs90
