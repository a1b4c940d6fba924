// The AICA's effect processor: its saved state, the decoded form of its
// program and the 16-bit float form its wave RAM words may take.
#pragma once

#include <cstdint>

namespace vesk {

// The effect processor's state, saved as it is (840 bytes).
struct AicaDspState {
  int32_t temp[128];     // 24-bit values sign-extended; moves with MDEC_CT
  int32_t mems[32];      // 24 bits
  int32_t mix_sums[16];  // the channels' sends of the frame being made
  int32_t mixs[16];      // latched, 20 bits shifted left by 4
  int16_t efreg[16];
  int16_t exts[2];
  int32_t pipeline[4];  // memory reads on their way to MEMS, two steps late
  int32_t acc, frc, y, adrs;
  uint32_t mdec_ct;  // ring position, one word lower every frame
};
static_assert(sizeof(AicaDspState) == 840);

// One program step as the run loop takes it: the fields of its four words.
struct AicaDspStep {
  enum : uint32_t {
    kIwt = 1u << 0,
    kTwt = 1u << 1,
    kXsel = 1u << 2,
    kZero = 1u << 3,
    kBsel = 1u << 4,
    kNegb = 1u << 5,
    kYrl = 1u << 6,
    kFrcl = 1u << 7,
    kMemory = 1u << 8,  // an odd step with MRD or MWT: the only ones that reach memory
    kMrd = 1u << 9,
    kMwt = 1u << 10,
    kTable = 1u << 11,
    kAdreb = 1u << 12,
    kNxadr = 1u << 13,
    kNofl = 1u << 14,
    kAdrl = 1u << 15,
    kEwt = 1u << 16,
  };
  uint32_t flags;
  uint8_t step;  // its number: COEF and the pipeline slot follow it
  uint8_t ira, iwa, tra, twa, shift, ysel, masa, ewa;
  // Prepared for the run: where INPUTS comes from (0 MEMS, 1 MIXS, 2 EXTS
  // shifted, 3 zero) and at which index, COEF >> 3 and MADRS of the step.
  uint8_t input_bank, input_index;
  int32_t coef;
  uint32_t madrs;
};

// A step as the host code is made from it: its operands resolved, and what it
// makes (SHIFTED, a memory read or write) chosen at decode. Steps whose only
// effect is an ACC the next step never reads are left out.
struct AicaDspRunStep {
  enum : uint16_t {
    kShifted = 1 << 0,  // SHIFTED is used: by TWT, FRCL, EWT, MWT or ADRL with SHIFT 3
    kRead = 1 << 1,     // memory read (an odd step)
    kWrite = 1 << 2,    // memory write (an odd step)
    kTwt = 1 << 3,
    kIwt = 1 << 4,
    kYrl = 1 << 5,
    kFrcl = 1 << 6,
    kAdrl = 1 << 7,
    kEwt = 1 << 8,
    kXsel = 1 << 9,
    kBsel = 1 << 10,  // B is ACC
    kZero = 1 << 11,
    kNegb = 1 << 12,
    kTable = 1 << 13,
    kAdreb = 1 << 14,
    kNofl = 1 << 15,
  };
  uint16_t flags;
  uint8_t step, masa;
  uint8_t ira, iwa, tra, twa, shift, ysel, ewa, nxadr;
};

// The operands the host code reads at run time, beside each run step, so that
// a COEF or MADRS write needs no new code: COEF >> 3, and MADRS plus NXADR.
struct AicaDspOperands {
  int32_t coef;
  uint32_t madrs;
};

// What the host code reads of a frame besides the DSP state.
struct AicaDspFrame {
  const uint8_t* data;  // the wave RAM at the ring base
  uint32_t ct, ring_mask;
};

// The program translated to host code (aica_dsp_x64.cpp).
struct AicaDspCode;
struct AicaDspCodeDeleter {
  void operator()(AicaDspCode* code) const;
};

// Wave RAM words in the 16-bit float form: sign, 4-bit exponent, 11-bit
// mantissa, against 24-bit values.
int32_t aica_float_decode(uint16_t word);
uint16_t aica_float_encode(int32_t value);

}  // namespace vesk
