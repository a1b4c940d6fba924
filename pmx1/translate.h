// The translator of thread 0's blocks into x86-64 code. The core owns it by
// pointer; its buffer, emitters and run come with the instruction set.
#pragma once

#include "pmx1/pmx1.h"

namespace vesk {

class Pmx1Translator {};

}  // namespace vesk
