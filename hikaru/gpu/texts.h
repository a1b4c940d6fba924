// The GPU's text dumps: command-processor instructions as the CP trace shows
// them, and one-line texts of the display list's viewports, texture heads and
// light sets for the IDMA trace, the GPU's messages and the renderers' traces.
#pragma once

#include <cstdint>
#include <string>

#include "hikaru/gpu/display_list.h"

namespace vesk {

// What a formatter writes into: the mnemonic text (cut to 191 characters) and
// whether the instruction has word bits the formatter does not know.
struct CpTextContext {
  uint32_t pc;
  char text[192];
  uint8_t unhandled;

  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

using CpFormatter = void (*)(CpTextContext& c, const uint32_t* w);

// Indexed like the instruction table (word 0 & 0x1FF); none where there is no
// handler.
extern const CpFormatter (&cp_texts)[512];

// "CP @pc : ", the instruction's words (its 1, 2, 4 or 8 of them, "........"
// for the rest of eight), '!' when unhandled, 'M' when a mesh is open, then the
// mnemonic text. `words` holds at least the instruction's words.
std::string cp_disassemble(uint32_t pc, const uint32_t* words, bool mesh_open, bool& unhandled);

// Each thread has its own buffer, overwritten by that thread's next call.
const char* viewport_text(const HikaruViewport& v);
// Tells "ERROR: GPU: invalid slot %X,%X" once per slot outside the banks.
const char* texhead_text(const HikaruTexhead& texhead);
// One line per light that is on; empty with every light off.
const char* lightset_text(const HikaruLightset& s);

}  // namespace vesk
