// The command processor's instructions as text, with the word bits each
// formatter does not know flagged, and the one-line texts of viewports,
// texture heads and light sets.
#include "hikaru/gpu/texts.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "common/tell_once.h"
#include "hikaru/gpu/gpu_internal.h"

namespace vesk {

// Every call starts again at the front of the text, so a later print replaces an earlier one. Long
// text is cut to the buffer, and a formatting error leaves it empty.
void CpTextContext::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = 0;
  va_end(args);
}

namespace {

double f32(uint32_t bits) { return as_float(bits); }
uint32_t hi(uint32_t w) { return w >> 16; }
// Bit 8 belongs both to the 9-bit table index and to the form. An instruction whose index has bit
// 8 set, such as 0x161, therefore has odd forms, and one such as 0x091 has even ones.
uint32_t form_of(uint32_t w) { return (w >> 8) & 0xF; }
// Leaves bit 11 out, for instructions where that bit is not part of the form.
uint32_t short_form_of(uint32_t w) { return (w >> 8) & 7; }

void unknown_form(CpTextContext& c) {
  c.print("unknown form");
  c.unhandled = 1;
}

// Raises the mark but never lowers it, so a formatter may set unhandled itself and still call this
// afterwards with a false condition.
void flag(CpTextContext& c, bool unknown_bits) {
  if (unknown_bits) c.unhandled = 1;
}

// Control flow and level of detail.

const char* const jump_conditions[16] = {"",    "NEQ BID", "?2?", "?3?", "?4",  "COND",   "!COND", "COND",
                                         "?8?", "!COND",   "?A?", "?B?", "?C?", "EQ BID", "?E?",   "?F?"};
// Indexed by bits 12 to 15 of word 0, for both call and ret. The numbering differs from that of
// jumps: 8 is COND here, while jumps have it at 5 and 7. An entry between question marks shows the
// raw number.
const char* const call_conditions[16] = {"",     "?1?", "?2?", "?3?", "!COND", "?5?", "?6?", "?7?",
                                         "COND", "?9?", "?A?", "?B?", "?C?",   "?D?", "?E?", "?F?"};

// Word 1 counts 32-bit words, and bit 11 of word 0 makes it relative to pc. With pc = 0x48000100
// and word 1 = 0x10 the target is 0x48000140. Backward jumps work by wrapping: 0xFFFFFFFF * 4 is
// -4 in 32 bits.
uint32_t target_of(const CpTextContext& c, const uint32_t* w) { return w[1] * 4 + ((w[0] & 0x800) ? c.pc : 0); }

void text_nop(CpTextContext& c, const uint32_t* w) {
  c.print("nop");
  flag(c, w[0] != 0);
}

void text_jump(CpTextContext& c, const uint32_t* w) {
  c.print("jump %s @%08X [BID=%04X]", jump_conditions[(w[0] >> 12) & 0xF], target_of(c, w), hi(w[0]));
  // The high half is printed as the BID, bits 12 to 15 as the condition and bit 11 selects a
  // relative target, which leaves bits 9 and 10 as the unknown ones.
  flag(c, w[0] & 0x600);
}

void text_call(CpTextContext& c, const uint32_t* w) {
  c.print("call %s @%08X", call_conditions[(w[0] >> 12) & 0xF], target_of(c, w));
  // Besides the index, bit 11 and condition bits 14 and 15 are accepted. A condition that uses bit
  // 12 or 13 is flagged even though its table text is printed.
  flag(c, w[0] & ~0xC9FFu);
}

void text_ret(CpTextContext& c, const uint32_t* w) {
  c.print("ret %s", call_conditions[(w[0] >> 12) & 0xF]);
  // Accepts what call does except bit 11, since there is no target that could be relative.
  flag(c, w[0] & ~0xC1FFu);
}

void text_kill(CpTextContext& c, const uint32_t* w) {
  c.print("kill");
  flag(c, w[0] > 0x1FF);
}

void text_lod_test_sphere(CpTextContext& c, const uint32_t* w) {
  // The float shares word 0 with the instruction. Clearing the low 12 bits costs only the end of
  // the mantissa, so 0x3F800005 reads as 1.0.
  c.print("lod: test sphere [%f]", f32(w[0] & 0xFFFFF000));
  flag(c, w[0] & 0xE00);
}

void text_lod_set_threshold(CpTextContext& c, const uint32_t* w) {
  c.print("lod: set threshold [%f]", f32(w[1]));
  flag(c, w[0] > 0x1FF);
}

void text_lod_compare(CpTextContext& c, const uint32_t* w) {
  c.print("lod: compare size [%04X %04X]", w[1] >> 16, w[1] & 0xFFFF);
  flag(c, w[0] & ~0xC1FFu);
}

void text_set_vector(CpTextContext& c, const uint32_t* w) {
  // The same instruction loads vectors for the matrix, level of detail and light units. The form
  // tells which, and each form accepts a different number of bits above it.
  switch (form_of(w[0])) {
    case 1:
      c.print("mtx: set vector [%c %u (%f %f %f)]", (w[0] & (1u << 18)) ? 'P' : ' ', (w[0] >> 16) & 3, f32(w[1]),
              f32(w[2]), f32(w[3]));
      // Bits 16 to 19 are accepted, though the text shows just 16 to 18.
      flag(c, w[0] & ~0xF0FFFu);
      break;
    case 5:
      c.print("lod: set vector [%f %f %f]", f32(w[1]), f32(w[2]), f32(w[3]));
      flag(c, w[0] > 0x3FFFF);
      break;
    case 9:
      c.print("lit: set vector 9 [%f %f %f]", f32(w[1]), f32(w[2]), f32(w[3]));
      flag(c, w[0] > 0x1FFFF);
      break;
    case 0xB:
      c.print("lit: set vector B [%f %f %f]", f32(w[1]), f32(w[2]), f32(w[3]));
      flag(c, w[0] > 0xFFFF);
      break;
    default: unknown_form(c);
  }
}

// Viewports.

void text_vp_set(CpTextContext& c, const uint32_t* w) {
  switch (short_form_of(w[0])) {
    case 0:
      c.print("vp: set clip Z [f=%f f2=%f n=%f]", f32(w[1]), f32(w[2]), f32(w[3]));
      flag(c, w[0] > 0x7FF);
      break;
    case 2:
      // The values are signed 16-bit halves. The int16_t cast and the shift of a signed word both
      // keep the sign: word 2 = 0x0280FFFF gives -1 from its low half and 640 from its high half.
      c.print("vp: set clip XY [clipxy=(%f %f %f %f) offs=(%f,%f)]", double(int16_t(w[2])), double(int16_t(w[3])),
              double(int32_t(w[2]) >> 16), double(int32_t(w[3]) >> 16), double(int16_t(w[1])),
              double(int32_t(w[1]) >> 16));
      flag(c, w[0] > 0x7FF);
      break;
    case 4:
      c.print("vp: set depth [func=%u range=(%f,%f)]", w[3] >> 29, f32(w[1]), f32(w[2]));
      // The function takes the top three bits of word 3, and the 29 bits below it are expected to
      // be zero.
      flag(c, w[0] > 0x7FF || (w[3] & 0x1FFFFFFF));
      break;
    case 6:
      c.print("vp: set depth queue [type=%u behind=%u unk=%u mask=(%08X) P=%g Q=%g]", (w[0] >> 18) & 7,
              (w[0] >> 17) & 1, (w[0] >> 16) & 1, w[1], f32(w[2]), f32(w[3]));
      // The accepted bits end at 19, so a type of 4 or more, which needs bit 20, is flagged. So is
      // any nonzero type in bits 18 and 19 while the behind bit is set.
      flag(c, (w[0] & ~0xF07FFu) || ((w[0] & (1u << 17)) && (w[0] & 0xC0000)));
      break;
    default: c.text[0] = 0;  // no text, and no flag: running it is fatal
  }
}

void text_vp_ambient(CpTextContext& c, const uint32_t* w) {
  c.print("vp: set ambient [%X %X %X]", hi(w[0]), w[1] & 0xFFFF, w[1] >> 16);
  // Bit 11 has to be set here. It is a required part of the encoding, so its absence is flagged
  // just as a stray bit is.
  flag(c, !(w[0] & 0x800) || (w[0] & 0xF600));
}

void text_vp_clear(CpTextContext& c, const uint32_t* w) {
  c.print("vp: set clear [%X]", w[1]);
  // Beyond the index, bit 11 is both the one bit allowed and a bit that must be there.
  flag(c, w[0] > 0x1FFFFFF || (w[0] & ~0x9FFu) || !(w[0] & 0x800));
}

void text_vp_commit(CpTextContext& c, const uint32_t* w) {
  c.print("vp: commit @%u", (w[0] >> 16) & 7);
  flag(c, w[0] & ~0x701FFu);
}

void text_vp_recall(CpTextContext& c, const uint32_t* w) {
  const char* how;
  // A value of 6 has the push and pop bits together. The mask below accepts both bits, so the
  // default case has to raise the flag itself.
  switch ((w[0] >> 12) & 0xF) {
    case 0: how = ""; break;
    case 2: how = "push"; break;
    case 4: how = "pop"; break;
    default: how = "unknown"; c.unhandled = 1;
  }
  c.print("vp: recall @%u %s", (w[0] >> 16) & 7, how);
  flag(c, w[0] & ~0x761FFu);
}

// Materials.

void text_mat_colour(CpTextContext& c, const uint32_t* w) {
  // Forms 0, 2 and 4 carry one colour in word 1. Form 6 spreads its three values over the high
  // half of word 0 and both halves of word 1.
  switch (form_of(w[0])) {
    case 0:
      c.print("mat: set diffuse [%08X]", w[1]);
      flag(c, w[0] > 0x7FF);
      break;
    case 2:
      c.print("mat: set ambient [%08X]", w[1]);
      flag(c, w[0] > 0x7FF);
      break;
    case 4:
      c.print("mat: set specular [%X]", w[1]);
      flag(c, w[0] > 0x7FF);
      break;
    case 6:
      c.print("mat: set unknown [%X %X %X]", hi(w[0]), w[1] >> 16, w[1] & 0xFFFF);
      flag(c, w[0] & 0xF800);
      break;
    case 0xA:
      c.print("mat: set blending mode [mode=%u], second word dropped [%08X]", (w[0] >> 16) & 3, w[1]);
      flag(c, w[0] & ~0x30FFFu);
      break;
    default: unknown_form(c);
  }
}

void text_mat_word(CpTextContext& c, const uint32_t* w) {
  const uint32_t v = w[0];
  switch (form_of(v)) {
    case 0:
      c.print("mat: set unknown");
      flag(c, v & ~0xF1FFFu);
      break;
    case 8:
      c.print("mat: set flags [mode=%u zblend=%u tex=%u alpha=%u highl=%u y=%u x=%u X=%02X]", (v >> 16) & 3,
              (v >> 18) & 1, (v >> 19) & 1, (v >> 20) & 1, (v >> 21) & 1, (v >> 22) & 1, (v >> 23) & 1, v >> 24);
      // Everything from bit 16 up is printed as a field and the form takes bits 8 to 11, so bits
      // 12 to 15 are all that is left to flag.
      flag(c, v & 0xF000);
      break;
    case 0xA:
      c.print("mat: set blending mode [mode=%u]", (v >> 16) & 3);
      flag(c, v & ~0x30FFFu);
      break;
    case 0xC:
      c.print("mat: set unknown [%x %X]", (v >> 21) & 1, (v >> 16) & 0x1F);
      flag(c, v & 0xFFC0F000);
      break;
    default: unknown_form(c);
  }
}

void text_mat_commit(CpTextContext& c, const uint32_t* w) {
  c.print("mat: commit @base+%u", hi(w[0]));
  // Bit 12 must be set: in the recall instruction the same bit separates an offset from the base
  // from setting the base. The offset is expected to fit in 8 bits.
  flag(c, !(w[0] & 0x1000) || (w[0] & 0xFF00E000));
}

void text_mat_recall(CpTextContext& c, const uint32_t* w) {
  // One instruction does two jobs. With bit 12 set the high half is an offset added to the base,
  // flagged above 255; with it clear the high half is the new base and may use all 16 bits.
  if (w[0] & 0x1000) {
    c.print("mat: recall @base+%u", hi(w[0]));
    flag(c, w[0] & 0xFF00E000);
  } else {
    c.print("mat: set base %u", hi(w[0]));
    flag(c, w[0] & 0xE000);
  }
}

void text_mat_alpha_thresh(CpTextContext& c, const uint32_t* w) {
  c.print("mat: set alpha thresh [%u (%X %X)]", (w[0] >> 16) & 0x3F, w[1] & 0xFF, w[1] >> 8);
  flag(c, w[0] & 0xFFC0F000);
}

// Texture heads.

void text_tex_word(CpTextContext& c, const uint32_t* w) {
  const uint32_t v = w[0];
  switch (short_form_of(v)) {
    case 0:
      c.print("tex: set bias [mode=%u %X]", (v >> 16) & 0xF, (v >> 20) & 0xFF);
      // The printed mode has four bits, but bits 18 and 19 are in the flag mask, so a mode above 3
      // is shown and flagged.
      flag(c, v & 0xF00CF800);
      break;
    case 2:
      // Sizes are stored as exponents over 16: a field of 3 is 16 << 3 = 128 texels. The same
      // encoding is used by the texture transfers and texhead_text.
      c.print("tex: set format [%ux%u fmt=%u mode=%u wrap=(%u %u|%u %u) unk=%X]", 16u << ((v >> 16) & 7),
              16u << ((v >> 19) & 7), (v >> 26) & 7, v >> 29, (v >> 22) & 1, (v >> 23) & 1, (v >> 24) & 1,
              (v >> 25) & 1, (v >> 14) & 3);
      flag(c, v & 0x3800);
      break;
    case 4:
      // The slot is two bytes, x in bits 16 to 23 and y in bits 24 to 31, with the bank in bit 12.
      // texhead_text turns this same layout into texel positions.
      c.print("tex: set slot [bank=%u (%X,%X)]", (v >> 12) & 1, (v >> 16) & 0xFF, v >> 24);
      flag(c, v & 0xE000);
      break;
    default: unknown_form(c);
  }
}

void text_tex_panning(CpTextContext& c, const uint32_t* w) {
  // Both pans are signed halves of word 1, low half first: 0xFFF00008 prints as +8 -16.
  c.print("tex: set panning [%X %+d %+d]", (w[0] >> 16) & 3, int(int16_t(w[1])), int(int16_t(w[1] >> 16)));
  flag(c, w[0] & ~0x30FFFu);
}

void text_tex_commit(CpTextContext& c, const uint32_t* w) {
  c.print("tex: commit @base+%u", hi(w[0]));
  flag(c, !(w[0] & 0x1000) || (w[0] & 0xFF00E000));
}

void text_tex_recall(CpTextContext& c, const uint32_t* w) {
  // Works as in text_mat_recall: bit 12 chooses between an offset from the base and a new base.
  if (w[0] & 0x1000) {
    c.print("tex: recall @base+%u", hi(w[0]));
    flag(c, w[0] & 0xFF00E000);
  } else {
    c.print("tex: set base %u", hi(w[0]));
    flag(c, w[0] & 0xE000);
  }
}

// Lights and light sets.

void text_lit_attenuation(CpTextContext& c, const uint32_t* w) {
  c.print("lit: set attenuation [%u p=%f q=%f]", (w[0] >> 16) & 3, f32(w[1]), f32(w[2]));
  flag(c, w[0] & ~0x30FFFu);
}

void text_lit_colour(CpTextContext& c, const uint32_t* w) {
  switch (short_form_of(w[0])) {
    case 0:
      c.print("lit: set diffuse [%X amb=%u]", w[1], (w[0] >> 16) & 0xF);
      // The colour fills 30 bits, so either of the top two bits of word 1 raises the flag. Bit 23
      // of word 0 is accepted without being shown.
      flag(c, w[1] > 0x3FFFFFFF || (w[0] & 0xFF70F000));
      break;
    case 4:
      // Bit 24 works in reverse, set meaning no cone. The cosine is fixed point with 15 fraction
      // bits, so 0x4000 prints as 0.500.
      c.print("lit: set cone [%s cos_out=%.3f w=%02X]", (w[0] & (1u << 24)) ? "none" : "on",
              std::ldexp(double(w[1] & 0xFFFF), -15), (w[1] >> 16) & 0xFF);
      flag(c, w[0] & 0xFEFFF000);
      break;
    default: unknown_form(c);
  }
}

void text_lit_commit(CpTextContext& c, const uint32_t* w) {
  c.print("lit: commit @%u", (w[0] >> 16) & 0x3FF);
  flag(c, w[0] & 0xFC00F000);
}

void text_lit_table(CpTextContext& c, const uint32_t* w) {
  c.print("light: set table [%u:%u lo=%X hi=%X]", (w[0] >> 24) & 3, (w[0] >> 16) & 0x1F, w[1] >> 16, w[1] & 0xFFFF);
  flag(c, w[0] & 0xFCE0F000);
}

void text_lit_commit_set(CpTextContext& c, const uint32_t* w) {
  // Four light numbers of 10 bits each are packed two to a word, low half first. The six spare
  // bits above each number are checked by the flag below.
  c.print("lit: commit set @base+%u [%u %u %u %u]", (w[0] >> 16) & 0xFF, w[1] & 0x3FF, (w[1] >> 16) & 0x3FF,
          w[2] & 0x3FF, (w[2] >> 16) & 0x3FF);
  flag(c, !(w[0] & 0x1000) || (w[0] & 0xFF00E000) || (w[1] & 0xFC00FC00) || (w[2] & 0xFC00FC00));
}

void text_lit_recall_set(CpTextContext& c, const uint32_t* w) {
  if (w[0] & 0x1000)
    c.print("lit: recall set @base+%u [mask=%X]", (w[0] >> 16) & 0xFF, w[0] >> 24);
  else
    c.print("lit: set set base %u", (w[0] >> 16) & 0xFF);
  // Checked the same way for both uses. The top byte is printed as the mask, but its upper four
  // bits are flagged, so a mask above 0xF stands out.
  flag(c, w[0] & 0xF000E000);
}

void text_lit_unknown(CpTextContext& c, const uint32_t* w) {
  c.print("lit: unknown");
  flag(c, w[0] > 0xFFF);
}

void text_lit_unknown_bit(CpTextContext& c, const uint32_t* w) {
  c.print("lit: unknown [%u]", (w[0] >> 16) & 1);
  flag(c, w[0] & ~0x10FFFu);
}

// Mesh parameters, vertices and frame words.

void text_mesh_param(CpTextContext& c, const uint32_t* w) {
  const uint32_t v = w[0];
  switch (form_of(v)) {
    case 1: {
      int32_t bias = int32_t((v >> 16) & 0x7FF);
      // The field is an 11-bit two's complement number, widened by hand: 0x7FF is 2047, at least
      // 0x400, and becomes 2047 - 2048 = -1. The range is -1024 to 1023.
      c.print("mesh: set depth bias [%d]", bias >= 0x400 ? bias - 0x800 : bias);
      flag(c, v & 0xF800F000);
      break;
    }
    case 3:
      c.print("mesh: set unknown [%u]", (v >> 16) & 0xFF);
      flag(c, v & 0xFF00F000);
      break;
    case 5:
      c.print("mesh: set pattern [%X]", (v >> 16) & 0x1F);
      flag(c, v & 0xFFE0F000);
      break;
    case 9: {
      uint32_t e = (v >> 16) & 0xFF;
      // The byte is an exponent with a bias of 141, so 141 prints as 1.0 and 140 as 0.5.
      c.print("mesh: set precision s [%u %f]", e, std::ldexp(1.0, int(e) - 141));
      flag(c, v & 0xFF00F000);
      break;
    }
    default: unknown_form(c);
  }
}

const char* const poly_types[8] = {"invalid 0",  "opaque",     "shadow A",    "shadow B",
                                   "transparent", "background", "translucent", "invalid 7"};

void text_poly_type(CpTextContext& c, const uint32_t* w) {
  // The type is in bits 9 to 11, which covers exactly the eight names. Alpha is the top byte
  // scaled so that 0xFF gives 1.0.
  c.print("mesh: set poly type [%s alpha=%f]", poly_types[(w[0] >> 9) & 7], double((w[0] >> 24) / 255.0f));
  flag(c, w[0] & 0xFFF000);
}

void text_push_position_s(CpTextContext& c, const uint32_t* w) {
  c.print("mesh: push position s");
  flag(c, w[0] & 0x7F0000);
}

void text_push_position_d(CpTextContext& c, const uint32_t* w) {
  c.print("mesh: push position d");
  flag(c, w[0] & 0x7F0000);
}

void text_push_all(CpTextContext& c, const uint32_t* w) {
  c.print("mesh: push all d");
  // Bits 19 and 23 are let through here, while the two position pushes let only bit 23 of that
  // byte through.
  flag(c, w[0] & 0x770000);
}

void text_push_texcoords1(CpTextContext& c, const uint32_t* w) {
  c.print("mesh: push texcoords 1");
  // Of everything above the low 12 bits, bit 23 alone is accepted.
  flag(c, w[0] & 0xFF7FF000);
}

void text_push_texcoords3(CpTextContext& c, const uint32_t* w) {
  c.print("mesh: push texcoords 3 [texhead @base+%u]", hi(w[0]));
  flag(c, w[0] & 0xF000);
}

void text_fb_word(CpTextContext& c, const uint32_t* w) {
  const uint32_t v = w[0];
  // This instruction's index has bit 8 set, so its short forms are odd; 1 and 7 are the ones with
  // a text.
  switch (short_form_of(v)) {
    case 1:
      c.print("fb: set blending (%u %X)", (v >> 24) & 1, (v >> 16) & 0xFF);
      flag(c, v & 0xFE00F800);
      break;
    case 7:
      c.print("fb: set combiner (%X %X)", (v >> 24) & 7, (v >> 16) & 7);
      flag(c, v & 0xF8F8F800);
      break;
    default: unknown_form(c);
  }
}

void text_unk_unknown(CpTextContext& c, const uint32_t* w) {
  c.print("unk: unknown");
  flag(c, w[0] & 0xFF7FF000);
}

void text_unk_set_address(CpTextContext& c, const uint32_t* w) {
  c.print("unk: set address [%08X %08X]", w[1], w[2]);
  flag(c, w[0] > 0xFFF || w[3] != 0);
}

// Built at compile time, so the table is complete before any code runs. Entries not assigned below
// stay null, and readers must test for that before calling.
struct Texts {
  CpFormatter entries[512];
  constexpr Texts() : entries{} {
    entries[0x000] = text_nop;
    entries[0x012] = text_jump;
    entries[0x052] = text_call;
    entries[0x082] = text_ret;
    entries[0x1C2] = text_kill;
    entries[0x005] = text_lod_test_sphere;
    entries[0x055] = text_lod_set_threshold;
    entries[0x095] = text_lod_compare;
    entries[0x161] = text_set_vector;
    entries[0x021] = text_vp_set;
    entries[0x011] = text_vp_ambient;
    entries[0x191] = text_vp_clear;
    entries[0x004] = text_vp_commit;
    entries[0x003] = text_vp_recall;
    entries[0x091] = text_mat_colour;
    entries[0x081] = text_mat_word;
    entries[0x084] = text_mat_commit;
    entries[0x083] = text_mat_recall;
    entries[0x154] = text_mat_alpha_thresh;
    entries[0x0C1] = text_tex_word;
    entries[0x0D1] = text_tex_panning;
    entries[0x0C4] = text_tex_commit;
    entries[0x0C3] = text_tex_recall;
    entries[0x061] = text_lit_attenuation;
    entries[0x051] = text_lit_colour;
    entries[0x104] = text_lit_commit;
    entries[0x194] = text_lit_table;
    entries[0x064] = text_lit_commit_set;
    entries[0x043] = text_lit_recall_set;
    entries[0x006] = text_lit_unknown;
    entries[0x046] = text_lit_unknown_bit;
    entries[0x101] = text_mesh_param;
    entries[0x103] = text_poly_type;
    entries[0x113] = text_poly_type;
    // These instructions leave the low bits of the index free for their own use, so a whole run of
    // indices shares one formatter.
    for (uint32_t i = 0x12C; i <= 0x12F; ++i) entries[i] = text_push_position_s;
    for (uint32_t i = 0x1AC; i <= 0x1AF; ++i) entries[i] = text_push_position_d;
    for (uint32_t i = 0x1B8; i <= 0x1BF; ++i) entries[i] = text_push_all;
    for (uint32_t i = 0x158; i <= 0x15B; ++i) entries[i] = text_push_texcoords1;
    entries[0x0E8] = text_push_texcoords3;
    entries[0x0E9] = text_push_texcoords3;
    entries[0x181] = text_fb_word;
    entries[0x088] = text_unk_unknown;
    entries[0x1A1] = text_unk_set_address;
  }
};

constexpr Texts texts;

}  // namespace

const CpFormatter (&cp_texts)[512] = texts.entries;

std::string cp_disassemble(uint32_t pc, const uint32_t* words, bool mesh_open, bool& unhandled) {
  CpTextContext c;
  c.pc = pc;
  // Cleared before the formatter runs: one viewport form prints nothing, and flag() can only set
  // the mark.
  c.text[0] = 0;
  c.unhandled = 0;
  // The low nine bits of word 0 pick the formatter. An index without one gets the same text and
  // mark as an unknown form.
  if (CpFormatter f = texts.entries[words[0] & 0x1FF])
    f(c, words);
  else
    unknown_form(c);
  const uint32_t count = cp_size(words[0]) / 4;
  // Large enough that nothing is cut: 15 characters of prefix, eight columns of 9, four for the
  // marks, up to 191 of text and the terminator make 283, and the buffer has 288.
  char line[16 + 8 * 9 + 8 + sizeof c.text];
  int at = std::snprintf(line, sizeof line, "CP @%08X : ", pc);
  // Eight columns are printed for every length so the texts line up. words[i] is read only below
  // count, so the caller need not supply a full eight.
  for (uint32_t i = 0; i < 8; ++i)
    at += i < count ? std::snprintf(line + at, sizeof line - at, "%08X ", words[i])
                    : std::snprintf(line + at, sizeof line - at, "........ ");
  std::snprintf(line + at, sizeof line - at, "%c %c %s", c.unhandled ? '!' : ' ', mesh_open ? 'M' : ' ', c.text);
  unhandled = c.unhandled != 0;
  return line;
}

const char* viewport_text(const HikaruViewport& v) {
  // The returned pointer stays valid after the call, but two results cannot be used in one
  // expression: the second call overwrites the first.
  thread_local char text[512];
  std::snprintf(text, sizeof text,
                "clip=(%6.3f %6.3f %6.3f %6.3f %6.3f %6.3f) offs=(%6.3f %6.3f) depth=(%u %6.3f %6.3f) "
                "dq=(behind=%u type=%u unk=%u mask=%02X%02X%02X%02X P=%g Q=%g)",
                v.clip[0], v.clip[1], v.clip[2], v.clip[3], v.clip[4], v.clip[5], v.offset_x, v.offset_y,
                v.func & 7, v.range_a, v.range_b, v.dq_behind, v.dq_type, v.dq_unk, v.dq_mask[3], v.dq_mask[2],
                v.dq_mask[1], v.dq_mask[0], v.dq_p, v.dq_q);
  return text;
}

const char* texhead_text(const HikaruTexhead& t) {
  thread_local char text[512];
  static const char* const formats[8] = {"ABGR1555", "ABGR4444", "I4      ", "???3??? ",
                                         "LA8     ", "???5??? ", "???6??? ", "???7??? "};
  uint32_t w = t.word_4c1;
  uint32_t bank = (w >> 12) & 1, slot_x = (w >> 16) & 0xFF, slot_y = w >> 24;
  uint32_t x = 0, y = 0, offs = 0;
  // Bit 23 set means slot x is at least 0x80, and a word of 0xC0000000 or more means slot y is at
  // least 0xC0, the same bounds the transfers use. Slot (90,C1) gives x = 256, y = 16 and offs = 2
  // * (256 + 32768) = 0x10200. An invalid slot keeps zeros.
  if ((w & (1u << 23)) && w >= 0xC0000000) {
    x = (slot_x - 0x80) * 16;
    y = (slot_y - 0xC0) * 16;
    offs = 2 * (x + 2048 * y);
  } else {
    print_once(stderr, "ERROR: GPU: invalid slot %X,%X\n", slot_x, slot_y);
  }
  std::snprintf(text, sizeof text,
                "[bank=%X slot=(%2X,%2X) pos=(%3X,%3X) -> offs=%08X] [size=%3ux%3u format=%s] 0C1=%08X 2C1=%08X mode=%u",
                bank, slot_x, slot_y, x, y, offs, 16u << ((t.word_2c1 >> 16) & 7), 16u << ((t.word_2c1 >> 19) & 7),
                formats[(t.word_2c1 >> 26) & 7], t.word_0c1, t.word_2c1, t.word_2c1 >> 29);
  return text;
}

const char* lightset_text(const HikaruLightset& s) {
  thread_local char text[2048];
  size_t at = 0;
  text[0] = 0;
  for (int n = 0; n < 4; ++n) {
    // A set bit turns a light off, and light n is governed by bit n + 1. A mask of 0x1E therefore
    // skips all four and returns the empty text.
    if (s.mask & (2u << n)) continue;
    const HikaruLight& l = s.lights[n];
    int w = std::snprintf(
        text + at, sizeof text - at,
        "%u (%+10.3f %+10.3f) dir=%u (%+10.3f %+10.3f %+10.3f) pos=%u (%+10.3f %+10.3f %+10.3f) [%u %03X %03X %03X] "
        "spot=%u (%+10.3f %+10.3f %+10.3f) cone=%u (%.3f %.3f)\n",
        (l.flags >> 5) & 3, l.attenuation[0], l.attenuation[1], (l.flags >> 4) & 1, l.direction[0], l.direction[1],
        l.direction[2], (l.flags >> 3) & 1, l.position[0], l.position[1], l.position[2], (l.flags >> 7) & 15,
        l.diffuse[0], l.diffuse[1], l.diffuse[2], (l.flags >> 12) & 1, l.spot[0], l.spot[1], l.spot[2],
        (l.flags >> 13) & 1, l.cone[0], l.cone[1]);
    // snprintf returns the length it wanted, which can exceed the room left. Clamping keeps at on
    // the terminator, so the next light's size never underflows; a negative result leaves at
    // unchanged.
    if (w > 0) at = std::min(sizeof text - 1, at + size_t(w));
  }
  return text;
}

}  // namespace vesk
