// The AICA's effect processor: up to 128 steps once per output frame over the
// latched mixer inputs, a ring buffer in wave RAM and 128 temporaries that
// move with the ring, giving the 16 effect outputs the mix adds.
#include <algorithm>

#include "sound/aica.h"

namespace vesk {

namespace {

// Turns the effect program's registers into step lists and runs them once per frame.
// decode_dsp_program unpacks the step words into dsp_steps, then prepare_dsp_run picks the steps
// that matter for host code into dsp_run, with their operands alongside in dsp_operands. A later
// COEF or MADRS write goes through refresh_dsp_operand, which patches both lists in place. run_dsp
// takes the host code when the frame's memory words allow it and otherwise interprets dsp_steps;
// both paths work on the state in dsp and lower mdec_ct by one.
constexpr uint32_t kCoef = 0x3000, kMadrs = 0x3200, kMpro = 0x3400;

int32_t sign_extend24(uint32_t v) { return int32_t(v << 8) >> 8; }

}  // namespace

// Builds the value at the top of 32 bits, with the mantissa below bits 31 and 30, then shifts it
// down with sign. Word 0x0000 gives 0x40000000 >> 8 = 0x400000 and 0x8000 gives -0x800000.
// Exponents 12 to 15 have no implied leading one and share the shift of 19, so 0x6001 decodes to
// 1.
int32_t aica_float_decode(uint16_t word) {
  const uint32_t sign = word >> 15, exponent = (word >> 11) & 0xF, mantissa = word & 0x7FF;
  const bool normal = exponent <= 11;
  const uint32_t bits = ((sign ? 0xC0000000u : 0) ^ (normal ? 0x40000000u : 0)) | mantissa << 19;
  return int32_t(bits) >> (normal ? exponent + 8 : 19);
}

// Works on the low 24 bits of value. A negative one is complemented, not negated, so its magnitude
// fits 23 bits and the final XOR can undo it: -1 has magnitude 0, becomes 0x6000 and leaves as
// 0xE7FF, which decodes to -1 again. Low bits beyond the mantissa are cut off.
uint16_t aica_float_encode(int32_t value) {
  const uint32_t t = uint32_t(value);
  const bool negative = (t >> 23) & 1;
  const uint32_t v = (negative ? ~t : t) & 0x7FFFFF;
  // Leading zeros counted from bit 22; twelve or more leave the value as it is.
  const uint32_t exponent = v == 0 ? 12 : std::min(uint32_t(__builtin_clz(v)) - 9, 12u);
  const uint32_t mantissa = exponent < 12 ? ((v << exponent) >> 11) & 0x7FF : v & 0x7FF;
  const uint32_t word = exponent << 11 | mantissa;
  return uint16_t(negative ? word ^ 0x87FF : word);
}

void Aica::decode_dsp_program() {
  dsp_step_count = 0;
  bool previous_zero = false, any = false;
  for (uint32_t n = 0; n < 128; n++) {
    const uint32_t at = kMpro + 16 * n;
    const uint16_t w0 = reg(at), w1 = reg(at + 4), w2 = reg(at + 8), w3 = reg(at + 12);
    const bool zero = (w0 | w1 | w2 | w3) == 0;
    // A repeated empty step recomputes the same ACC: it is left out.
    if (zero && previous_zero) continue;
    previous_zero = zero;
    any |= !zero;

    AicaDspStep& s = dsp_steps[dsp_step_count++];
    uint32_t f = 0;
    if (w1 & 0x0040) f |= AicaDspStep::kIwt;
    if (w0 & 0x0100) f |= AicaDspStep::kTwt;
    if (w1 & 0x8000) f |= AicaDspStep::kXsel;
    if (w2 & 0x0002) f |= AicaDspStep::kZero;
    if (w2 & 0x0001) f |= AicaDspStep::kBsel;
    if (w2 & 0x0004) f |= AicaDspStep::kNegb;
    if (w2 & 0x0008) f |= AicaDspStep::kYrl;
    if (w2 & 0x0040) f |= AicaDspStep::kFrcl;
    if (w2 & 0x6000) {
      if (w2 & 0x2000) f |= AicaDspStep::kMrd;
      if (w2 & 0x4000) f |= AicaDspStep::kMwt;
      // Memory is reached on odd steps only.
      if (n & 1) f |= AicaDspStep::kMemory;
    }
    if (w2 & 0x8000) f |= AicaDspStep::kTable;
    if (w3 & 0x0100) f |= AicaDspStep::kAdreb;
    if (w3 & 0x0080) f |= AicaDspStep::kNxadr;
    if (w3 & 0x8000) f |= AicaDspStep::kNofl;
    if (w2 & 0x0080) f |= AicaDspStep::kAdrl;
    if (w2 & 0x1000) f |= AicaDspStep::kEwt;
    s.flags = f;
    // The step's own number, not its place in the list: with empty steps left out the two differ,
    // and the pipeline slot and COEF go by the number.
    s.step = uint8_t(n);
    s.ira = uint8_t((w1 >> 7) & 0x3F);
    s.iwa = uint8_t((w1 >> 1) & 0x1F);
    s.tra = uint8_t((w0 >> 9) & 0x7F);
    s.twa = uint8_t((w0 >> 1) & 0x7F);
    s.shift = uint8_t((w2 >> 4) & 3);
    s.ysel = uint8_t((w1 >> 13) & 3);
    s.masa = uint8_t((w3 >> 9) & 0x3F);
    s.ewa = uint8_t((w2 >> 8) & 0xF);
    s.input_bank = s.ira < 32 ? 0 : s.ira < 48 ? 1 : s.ira < 50 ? 2 : 3;
    s.input_index = s.ira < 32 ? s.ira : s.ira < 48 ? uint8_t(s.ira - 32) : s.ira < 50 ? uint8_t(s.ira - 48) : 0;
    // Keeps the upper 13 bits with their sign, so 0x8000 becomes -4096, which the product's shift
    // by 12 turns into a factor of -1.
    s.coef = int16_t(reg(kCoef + 4 * n)) >> 3;
    s.madrs = reg(kMadrs + 4 * s.masa);
  }
  if (!any) dsp_step_count = 0;
  prepare_dsp_run();
}

void Aica::prepare_dsp_run() {
  using R = AicaDspRunStep;
  // From the last step back: a step whose only effect is its ACC is left out
  // when the next step kept neither adds that ACC nor shifts it out. The last
  // ACC is kept for the next frame.
  bool acc_read = true;
  bool keep[128];
  uint16_t run_flags[128];
  for (uint32_t i = dsp_step_count; i-- > 0;) {
    const AicaDspStep& s = dsp_steps[i];
    const uint32_t f = s.flags;
    const bool memory = f & AicaDspStep::kMemory;
    uint16_t r = 0;
    if (memory && (f & AicaDspStep::kMrd)) r |= R::kRead;
    if (memory && (f & AicaDspStep::kMwt)) r |= R::kWrite;
    if (f & AicaDspStep::kTwt) r |= R::kTwt;
    if (f & AicaDspStep::kIwt) r |= R::kIwt;
    if (f & AicaDspStep::kYrl) r |= R::kYrl;
    if (f & AicaDspStep::kFrcl) r |= R::kFrcl;
    if (f & AicaDspStep::kAdrl) r |= R::kAdrl;
    if (f & AicaDspStep::kEwt) r |= R::kEwt;
    // Taken before the operand selectors join r; after them, a step with nothing but XSEL set
    // would count as having an effect and be kept.
    const bool effects = r != 0;
    if ((r & (R::kWrite | R::kTwt | R::kFrcl | R::kEwt)) || ((r & R::kAdrl) && s.shift == 3)) r |= R::kShifted;
    if (f & AicaDspStep::kXsel) r |= R::kXsel;
    if (f & AicaDspStep::kBsel) r |= R::kBsel;
    if (f & AicaDspStep::kZero) r |= R::kZero;
    if (f & AicaDspStep::kNegb) r |= R::kNegb;
    if (f & AicaDspStep::kTable) r |= R::kTable;
    if (f & AicaDspStep::kAdreb) r |= R::kAdreb;
    if (f & AicaDspStep::kNofl) r |= R::kNofl;
    run_flags[i] = r;
    keep[i] = effects || acc_read;
    // A left-out step leaves acc_read false, so the step before it is judged against the same kept
    // step, which takes no ACC.
    if (keep[i]) acc_read = (r & R::kShifted) || ((r & R::kBsel) && !(r & R::kZero));
  }
  dsp_run_count = 0;
  dsp_memory_use = 0;
  for (uint32_t i = 0; i < dsp_step_count; i++) {
    if (!keep[i]) continue;
    const AicaDspStep& s = dsp_steps[i];
    R& r = dsp_run[dsp_run_count++];
    r.flags = run_flags[i];
    if (r.flags & (R::kRead | R::kWrite)) dsp_memory_use |= (r.flags & R::kTable) ? 2 : 1;
    r.step = s.step;
    r.masa = s.masa;
    r.ira = s.ira;
    r.iwa = s.iwa;
    r.tra = s.tra;
    r.twa = s.twa;
    r.shift = s.shift;
    r.ysel = s.ysel;
    r.ewa = s.ewa;
    r.nxadr = (s.flags & AicaDspStep::kNxadr) ? 1 : 0;
    dsp_operands[dsp_run_count - 1] = {s.coef, s.madrs + r.nxadr};
  }
  dsp_code_stale = true;
}

bool Aica::dsp_code_can_run(uint32_t start, uint32_t ring_mask, uint32_t mask) const {
  // The words the program's memory steps can reach: the ring's, the table's.
  uint32_t words = 0;
  if (dsp_memory_use & 1) words = ring_mask + 1;
  if (dsp_memory_use & 2) words = std::max(words, 0x10000u);
  // The host code adds word indexes to a fixed pointer without wrapping at the end of wave RAM, so
  // a ring or table that would run past it is left to the interpreter, which masks every address.
  if (start + 2 * words > mask + 1) return false;
  if (words == 0 || (!wave.read_watch && !wave.write_watch)) return true;
  // Pages first to last, a byte of the page bitmaps at a time.
  const uint32_t first = start >> 12, last = (start + 2 * words - 1) >> 12;
  for (uint32_t byte = first >> 3; byte <= last >> 3; byte++) {
    uint32_t bits = 0xFF;
    // Trims the first and last bitmap bytes to the range: pages 5 to 10 test bits 0xE0 of byte 0
    // and 0x07 of byte 1.
    if (byte == first >> 3) bits &= 0xFFu << (first & 7);
    if (byte == last >> 3) bits &= 0xFFu >> (7 - (last & 7));
    if (wave.read_watch && (wave.read_watch[byte] & bits)) return false;
    if (wave.write_watch && (wave.write_watch[byte] & bits)) return false;
  }
  return true;
}

// Patches one COEF or MADRS value into both lists without marking the code stale, since the host
// code reads dsp_operands as it runs. The lists are searched, not indexed: left-out steps shift
// the places, and one MADRS entry may serve several steps through MASA.
void Aica::refresh_dsp_operand(uint32_t offset) {
  const uint32_t n = (offset & 0x1FF) >> 2;
  for (uint32_t i = 0; i < dsp_step_count; i++) {
    AicaDspStep& s = dsp_steps[i];
    if (offset < kMadrs) {
      if (s.step == n) s.coef = int16_t(reg(offset)) >> 3;
    } else if (s.masa == n) {
      s.madrs = reg(offset);
    }
  }
  for (uint32_t i = 0; i < dsp_run_count; i++) {
    AicaDspRunStep& r = dsp_run[i];
    if (offset < kMadrs) {
      if (r.step == n) dsp_operands[i].coef = int16_t(reg(offset)) >> 3;
    } else if (r.masa == n) {
      dsp_operands[i].madrs = reg(offset) + r.nxadr;
    }
  }
}

void Aica::run_dsp() {
  const uint32_t ct = dsp.mdec_ct;
  if (dsp_step_count != 0) {
    const uint16_t ring = reg(0x2804);
    const uint32_t ring_base = uint32_t(ring & 0xFFF) * 2048;
    const uint32_t ring_mask = (8192u << ((ring >> 13) & 3)) - 1;
    const uint32_t mask = wave_mask();
    const uint32_t host_mask = mask & wave.mask, start = ring_base & host_mask;
    if (dsp_translate && dsp_code_can_run(start, ring_mask, host_mask)) {
      if (dsp_code_stale) {
        dsp_code_stale = false;
        if (!translate_dsp_program()) dsp_translate = false;
      }
      if (dsp_translate) {
        dsp_frame = {wave.data + start, ct, ring_mask};
        dsp_entry(&dsp);
        dsp.mdec_ct = ct - 1;
        return;
      }
    }
    int32_t acc = dsp.acc, frc = dsp.frc, y = dsp.y, adrs = dsp.adrs;
    int32_t exts_in[2] = {int32_t(dsp.exts[0]) * 256, int32_t(dsp.exts[1]) * 256};
    int32_t zero[1] = {0};
    int32_t* const banks[4] = {dsp.mems, dsp.mixs, exts_in, zero};
    // Writes a step does not make go to these instead, so that the run has no branch for them.
    int32_t scratch = 0;
    int16_t scratch16 = 0;

    for (uint32_t i = 0; i < dsp_step_count; i++) {
      const AicaDspStep& s = dsp_steps[i];
      const uint32_t f = s.flags;

      // Read before the MEMS write below, so a step that writes the cell it reads still gets the
      // old value.
      const int32_t inputs = banks[s.input_bank][s.input_index];
      // A memory read at step 5 fills slot (5 + 2) & 3 = 3, and step 7 takes slot 7 & 3 = 3.
      if (f & AicaDspStep::kIwt) dsp.mems[s.iwa] = dsp.pipeline[s.step & 3];

      int32_t* const temp_out = (f & AicaDspStep::kTwt) ? &dsp.temp[(ct + s.twa) & 127] : &scratch;
      // Because ct drops by one a frame, a value written at TWA 5 is found at TRA 6 in the next
      // frame. The fetch comes before this step's own TEMP write.
      const int32_t t = dsp.temp[(ct + s.tra) & 127];
      const int32_t b = (f & AicaDspStep::kZero) ? 0 : (f & AicaDspStep::kBsel) ? acc : t;
      const uint32_t ysel = s.ysel;
      // Uses FRC and Y as earlier steps left them; FRCL and YRL load them further down.
      const int32_t y_operand = ysel == 0 ? frc : ysel == 1 ? s.coef : ysel == 2 ? y >> 11 : (y >> 4) & 0xFFF;

      // The output side works on the ACC of the step before: SHIFT 1 and 2
      // double it, 0 and 1 saturate it, 2 and 3 keep its low 24 bits.
      const int64_t scaled = int64_t(acc) << ((s.shift + 1) >> 1 & 1);
      // ACC 0x500000 doubles to 0xA00000, which gives 0x7FFFFF with SHIFT 1 but wraps to -0x600000
      // with SHIFT 2.
      const int32_t saturated = int32_t(std::clamp<int64_t>(scaled, -0x800000, 0x7FFFFF));
      const int32_t shifted = s.shift < 2 ? saturated : sign_extend24(uint32_t(scaled));
      *temp_out = shifted;
      y = (f & AicaDspStep::kYrl) ? inputs : y;

      const int32_t x = (f & AicaDspStep::kXsel) ? inputs : t;
      const int64_t product = (int64_t(x) * y_operand) >> 12;
      const uint32_t addend = (f & AicaDspStep::kNegb) ? 0u - uint32_t(b) : uint32_t(b);
      acc = int32_t(addend + uint32_t(uint64_t(product)));
      if (f & AicaDspStep::kFrcl) frc = s.shift == 3 ? shifted & 0xFFF : shifted >> 11;

      if (f & AicaDspStep::kMemory) {
        uint32_t a = s.madrs;
        if (f & AicaDspStep::kAdreb) a += uint32_t(adrs) & 0xFFF;
        if (f & AicaDspStep::kNxadr) a += 1;
        // Ring words recede as ct falls: what is written at MADRS 0 now is read at MADRS 100 a
        // hundred frames later. Table addresses ignore ct and stay put.
        const uint32_t word = (f & AicaDspStep::kTable) ? a & 0xFFFF : (a + ct) & ring_mask;
        const uint32_t address = (word * 2 + ring_base) & mask;
        if (f & AicaDspStep::kMrd) {
          const uint16_t data = wave.read16(address);
          dsp.pipeline[(s.step + 2) & 3] =
              (f & AicaDspStep::kNofl) ? int32_t(int16_t(data)) * 256 : aica_float_decode(data);
        }
        if (f & AicaDspStep::kMwt)
          wave.write16(address, (f & AicaDspStep::kNofl) ? uint16_t(shifted >> 8) : aica_float_encode(shifted));
      }
      // Set after the memory access, so ADREB sees a new ADRS from the next step on.
      if (f & AicaDspStep::kAdrl) adrs = ((s.shift == 3) ? shifted >> 12 : inputs >> 16) & 0xFFF;
      *((f & AicaDspStep::kEwt) ? &dsp.efreg[s.ewa] : &scratch16) = int16_t(shifted >> 8);
    }
    dsp.acc = acc;
    dsp.frc = frc;
    dsp.y = y;
    dsp.adrs = adrs;
  }
  dsp.mdec_ct = ct - 1;
}

}  // namespace vesk
