// The PMX1 translator's block driver, its entry and exit, and the run of
// translated blocks.
#include "pmx1/translate.h"

namespace vesk {

void Pmx1Core::flush_translations() {}

uint32_t Pmx1Core::run_translated(uint32_t, uint32_t, uint32_t& previous) {
  previous = 0;
  return 0;
}

}  // namespace vesk
