// The command processor's state instructions: viewports, matrices, materials,
// texture heads, lights and light sets, mesh parameters and frame words.
#include <cmath>
#include <cstring>

#include "hikaru/gpu/gpu_internal.h"

namespace vesk {
namespace {

// Bit 8 belongs to the nine-bit opcode as well, so the forms of 0x161 are all odd and those of
// 0x021 all even.
uint32_t form_of(uint32_t w) { return (w >> 8) & 0xF; }
uint32_t short_form_of(uint32_t w) { return (w >> 8) & 7; }

[[noreturn]] void unknown_form(HikaruGpu& gpu, uint32_t w) { gpu.cp_fatal("instruction form not known", w); }

// The instruction carries three values; the fourth column is fixed at 0, 0, 0, 1, which
// effective_modelview relies on when it multiplies three columns only.
void set_row(HikaruModelview& m, uint32_t row, const uint32_t* w) {
  m.m[row][0] = as_float(w[1]);
  m.m[row][1] = as_float(w[2]);
  m.m[row][2] = as_float(w[3]);
  m.m[row][3] = row == 3 ? 1.0f : 0.0f;
}

// Writes one row of one of three matrices. Bit 14 is left out of the first test: 0x2000 just
// stores a row of matrix_b, 0x6000 stores it and switches matrix_b on. Any row written to matrix_a
// switches matrix_b off again, so a list has to load matrix_a first.
void set_matrix_row(HikaruGpu& gpu, const uint32_t* w) {
  uint32_t row = (w[0] >> 16) & 3;
  if ((w[0] & 0xB000) == 0x2000) {
    set_row(gpu.matrix_b, row, w);
    if (w[0] & 0x4000) gpu.matrix_b_on = 1;
    return;
  }
  // Any of bits 12 to 15 drops the instruction after the log line; bit 19 alone is logged and the
  // row is still written.
  if (w[0] & 0x8F000) {
    gpu.cp_log("@%08X: unhandled modelview bits %08X", gpu.pc, w[0]);
    if (w[0] & 0xF000) return;
  }
  if (w[0] & 0x40000) {
    set_row(gpu.matrix_c, row, w);
    // Whatever was marked as shared for the second matrix no longer matches once a row changes.
    gpu.forget_shared(HikaruGpu::same_second);
  } else {
    set_row(gpu.matrix_a, row, w);
    gpu.matrix_b_on = 0;
  }
}

// Transforms the point as a row vector by the modelview in force now, so the matrices must be
// loaded first; later matrix changes do not move it. The distance to the origin is the divisor in
// the projected size.
void set_lod_point(HikaruGpu& gpu, const uint32_t* w) {
  HikaruModelview m = gpu.effective_modelview();
  float x = as_float(w[1]), y = as_float(w[2]), z = as_float(w[3]);
  for (int j = 0; j < 3; ++j) gpu.lod_point[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + m.m[3][j];
  const float* p = gpu.lod_point;
  gpu.lod_distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// Bits 12 to 19 choose the target. The same code 0x08 means direction in form 9 and spot in form
// 0xB, which is why the form is passed in. Each store raises its own flag bit; an unknown code is
// logged and leaves the light as it was.
void set_light_vector(HikaruGpu& gpu, const uint32_t* w, uint32_t form) {
  HikaruLight& l = gpu.light;
  uint32_t what = (w[0] >> 12) & 0xFF;
  float v[3] = {as_float(w[1]), as_float(w[2]), as_float(w[3])};
  if (what == 0x10 || what == 0x16) {
    std::memcpy(l.position, v, sizeof v);
    l.flags |= 1u << 3;
  } else if (what == 0x08 && form == 9) {
    std::memcpy(l.direction, v, sizeof v);
    l.flags |= 1u << 4;
  } else if (what == 0x08) {
    std::memcpy(l.spot, v, sizeof v);
    l.flags |= 1u << 12;
  } else {
    gpu.cp_log("CP @%08X: unhandled light 161 param: %08X", gpu.pc, w[0]);
  }
}

}  // namespace

// With matrix_b on, a point goes through matrix_b first and matrix_a second. Since the fourth
// column is fixed, matrix_a's translation is added to row 3 alone: a matrix_b translation of
// (1,0,0) under an unrotated matrix_a translation of (5,0,0) gives (6,0,0).
HikaruModelview HikaruGpu::effective_modelview() const {
  if (!matrix_b_on) return matrix_a;
  const auto& a = matrix_a.m;
  const auto& b = matrix_b.m;
  HikaruModelview p;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      p.m[i][j] = b[i][0] * a[0][j] + b[i][1] * a[1][j] + b[i][2] * a[2][j];
      if (i == 3) p.m[i][j] += a[3][j];
    }
    p.m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
  return p;
}

void op_set_vector(HikaruGpu& gpu, const uint32_t* w) {
  switch (form_of(w[0])) {
    case 1: set_matrix_row(gpu, w); break;
    case 5: set_lod_point(gpu, w); break;
    case 9: set_light_vector(gpu, w, 9); break;
    case 0xB: set_light_vector(gpu, w, 0xB); break;
    default: unknown_form(gpu, w[0]);
  }
}

// Fills the working copy, one group of fields per form, each with its own flag bit. The active
// viewport is not affected until op_vp_commit stores the copy in a slot and op_vp_recall loads
// that slot.
void op_vp_set(HikaruGpu& gpu, const uint32_t* w) {
  HikaruViewport& v = gpu.viewport_regs;
  switch (short_form_of(w[0])) {
    case 0:
      v.clip[4] = as_float(w[1]);
      v.clip[5] = as_float(w[3]);
      // Kept as raw bits; op_lod_test_sphere turns it into a float when it needs it.
      v.f2 = w[2];
      v.flags |= 1u << 0;
      break;
    case 2:
      // Each word packs two signed 16-bit values, the upper one taken by a sign-keeping shift:
      // 0xFFF00280 gives 640 from the low half and -16 from the high half.
      v.clip[0] = static_cast<int16_t>(w[2]);
      v.clip[1] = static_cast<int16_t>(w[3]);
      v.clip[2] = static_cast<float>(static_cast<int32_t>(w[2]) >> 16);
      v.clip[3] = static_cast<float>(static_cast<int32_t>(w[3]) >> 16);
      v.offset_x = static_cast<int16_t>(w[1]);
      v.offset_y = static_cast<float>(static_cast<int32_t>(w[1]) >> 16);
      v.flags |= 1u << 1;
      break;
    case 4:
      v.range_b = as_float(w[2]);
      v.range_a = as_float(w[1]);
      v.func = w[3] >> 29;
      v.flags |= 1u << 2;
      break;
    case 6:
      v.dq_type = (w[0] >> 18) & 7;
      v.dq_behind = (w[0] >> 17) & 1;
      v.dq_unk = (w[0] >> 16) & 1;
      std::memcpy(v.dq_mask, &w[1], 4);
      v.dq_p = as_float(w[2]);
      v.dq_q = as_float(w[3]);
      v.flags |= 1u << 3;
      break;
    default: unknown_form(gpu, w[0]);
  }
}

void op_vp_ambient(HikaruGpu& gpu, const uint32_t* w) {
  gpu.viewport_regs.ambient_r = static_cast<uint16_t>(w[0] >> 16);
  gpu.viewport_regs.ambient_gb = w[1];
  gpu.viewport_regs.flags |= 1u << 4;
}

// Bit 24 alone decides the fourth byte, 0xFF or 0. Unlike the other viewport fields, the result
// also goes into clear_word at once, without a commit.
void op_vp_clear(HikaruGpu& gpu, const uint32_t* w) {
  HikaruViewport& v = gpu.viewport_regs;
  v.clear[0] = static_cast<uint8_t>(w[1]);
  v.clear[1] = static_cast<uint8_t>(w[1] >> 8);
  v.clear[2] = static_cast<uint8_t>(w[1] >> 16);
  v.clear[3] = (w[1] & (1u << 24)) ? 0xFF : 0;
  v.flags |= 1u << 5;
  std::memcpy(&gpu.clear_word, v.clear, 4);
}

// Copies the whole record, flags included, into one of eight slots; later changes to the working
// copy do not reach the slot.
void op_vp_commit(HikaruGpu& gpu, const uint32_t* w) { gpu.viewport_slots[(w[0] >> 16) & 7] = gpu.viewport_regs; }

// The stack depth may come from a stored state: it is checked before it
// indexes the stack, and a depth outside the stack is refused.
void op_vp_recall(HikaruGpu& gpu, const uint32_t* w) {
  // Done before the form is known, so even a refused push or pop drops the shared viewport; that
  // costs a rebuild at most.
  gpu.forget_shared(HikaruGpu::same_viewport);
  const HikaruViewport& slot = gpu.viewport_slots[(w[0] >> 16) & 7];
  // Form 0 replaces the active viewport, form 2 saves it on the stack first, and form 4 restores
  // the saved one and ignores the slot number.
  switch ((w[0] >> 12) & 0xF) {
    case 0: gpu.viewport = slot; break;
    case 2:
      if (gpu.viewport_depth < 0 || gpu.viewport_depth >= 32) {
        gpu.cp_log("CP @%08X: viewport stack depth %d outside the stack, push refused", gpu.pc, gpu.viewport_depth);
        return;
      }
      gpu.viewport_stack[gpu.viewport_depth++] = gpu.viewport;
      // Reaching 32 is already fatal, so 31 nested pushes are the most a list can hold.
      if (gpu.viewport_depth == 32) gpu.cp_fatal("viewport stack full", w[0]);
      gpu.viewport = slot;
      break;
    case 4:
      // A depth of 32 passes, because the decrement below brings it to 31, the last valid index.
      // Zero or a negative depth ends in the fatal error before the stack is read.
      if (gpu.viewport_depth > 32) {
        gpu.cp_log("CP @%08X: viewport stack depth %d outside the stack, pop refused", gpu.pc, gpu.viewport_depth);
        return;
      }
      if (--gpu.viewport_depth < 0) gpu.cp_fatal("viewport stack empty", w[0]);
      gpu.viewport = gpu.viewport_stack[gpu.viewport_depth];
      break;
    default: unknown_form(gpu, w[0]);
  }
}

// Changes the working material and raises one flag bit per group. It is marked as keeping a mesh
// open, so a material can change between the vertices of one mesh.
void op_mat_colour(HikaruGpu& gpu, const uint32_t* w) {
  HikaruMaterial& m = gpu.material;
  switch (form_of(w[0])) {
    case 0:
      // Three bytes only: the top byte of the word is not stored for diffuse and ambient, while
      // specular below takes all four.
      std::memcpy(m.diffuse, &w[1], 3);
      m.flags |= 1u << 0;
      break;
    case 2:
      std::memcpy(m.ambient, &w[1], 3);
      m.flags |= 1u << 1;
      break;
    case 4:
      std::memcpy(m.specular, &w[1], 4);
      m.flags |= 1u << 2;
      break;
    case 6:
      m.form6_a = static_cast<uint16_t>(w[0] >> 16);
      m.form6_b = static_cast<uint16_t>(w[1]);
      m.form6_c = static_cast<uint16_t>(w[1] >> 16);
      m.flags |= 1u << 3;
      break;
    case 0xA:
      // The same field and flag bit as form 0xA of op_mat_word, so the later of the two wins.
      m.blend_word = w[0];
      m.flags |= 1u << 6;
      break;
    default: unknown_form(gpu, w[0]);
  }
}

// Stores the whole instruction word, form bits included; whoever reads these fields has to pick
// out the bits.
void op_mat_word(HikaruGpu& gpu, const uint32_t* w) {
  HikaruMaterial& m = gpu.material;
  switch (form_of(w[0])) {
    case 0:
      m.word_081 = w[0];
      m.flags |= 1u << 4;
      break;
    case 8:
      m.flags_word = w[0];
      m.flags |= 1u << 5;
      break;
    case 0xA:
      m.blend_word = w[0];
      m.flags |= 1u << 6;
      break;
    case 0xC:
      m.word_c81 = w[0];
      m.flags |= 1u << 7;
      break;
    default: unknown_form(gpu, w[0]);
  }
}

// Number and base are each up to 0xFFFF, so the sum can pass the end of the table: base 0xFF00
// plus 0x200 is 0x10100, which is logged and skipped. The base is the one last set through
// op_mat_recall, or 0 at the start of a list.
void op_mat_commit(HikaruGpu& gpu, const uint32_t* w) {
  uint32_t i = (w[0] >> 16) + gpu.material_base;
  if (i > 0xFFFF) {
    gpu.cp_log("CP: material commit index exceeds MAX (%u >= %u), skipping", i, 65536u);
    return;
  }
  gpu.materials[i] = gpu.material;
}

// Without bit 12 this loads nothing and just sets the base, which later commits use as well. With
// it, the table entry replaces the whole working material, flags included.
void op_mat_recall(HikaruGpu& gpu, const uint32_t* w) {
  if (!(w[0] & 0x1000)) {
    gpu.material_base = w[0] >> 16;
    return;
  }
  uint32_t i = (w[0] >> 16) + gpu.material_base;
  if (i > 0xFFFF) {
    gpu.cp_log("CP: material recall index exceeds MAX (%u >= %u), skipping", i, 65536u);
    return;
  }
  gpu.material = gpu.materials[i];
}

void op_mat_alpha_thresh(HikaruGpu& gpu, const uint32_t* w) { gpu.alpha_thresh[(w[0] >> 16) & 0x3F] = w[1]; }

void op_tex_word(HikaruGpu& gpu, const uint32_t* w) {
  HikaruTexhead& t = gpu.texhead;
  switch (short_form_of(w[0])) {
    case 0:
      t.word_0c1 = w[0];
      t.flags |= 1u << 0;
      break;
    case 2:
      t.word_2c1 = w[0];
      t.flags |= 1u << 1;
      break;
    case 4:
      t.word_4c1 = w[0];
      t.flags |= 1u << 2;
      break;
    default: unknown_form(gpu, w[0]);
  }
}

// Four pairs, chosen by bits 16 and 17, with signed halves: 0xFFFF in one half means -1.
void op_tex_panning(HikaruGpu& gpu, const uint32_t* w) {
  auto& p = gpu.panning[(w[0] >> 16) & 3];
  p.x = static_cast<int16_t>(w[1] & 0xFFFF);
  p.y = static_cast<int16_t>(w[1] >> 16);
}

void op_tex_commit(HikaruGpu& gpu, const uint32_t* w) {
  uint32_t i = (w[0] >> 16) + gpu.texhead_base;
  if (i > 0xFFFF) {
    gpu.cp_log("CP: texhead commit index exceeds MAX (%u >= %u), skipping", i, 65536u);
    return;
  }
  gpu.texheads[i] = gpu.texhead;
}

// Works as op_mat_recall does, with a base of its own that op_tex_commit shares.
void op_tex_recall(HikaruGpu& gpu, const uint32_t* w) {
  if (!(w[0] & 0x1000)) {
    gpu.texhead_base = w[0] >> 16;
    return;
  }
  uint32_t i = (w[0] >> 16) + gpu.texhead_base;
  if (i > 0xFFFF) {
    gpu.cp_log("CP: texhead recall index exceeds MAX (%u >= %u), skipping", i, 65536u);
    return;
  }
  gpu.texhead = gpu.texheads[i];
}

// Begins a new light description: besides writing the two type bits, it clears the flags for
// position and direction. A list must therefore send the position and direction vectors after this
// instruction, or their flags are lost.
void op_lit_attenuation(HikaruGpu& gpu, const uint32_t* w) {
  HikaruLight& l = gpu.light;
  l.flags = (l.flags & ~(3u << 5 | 1u << 3 | 1u << 4)) | ((w[0] >> 16) & 3) << 5 | 1u;
  l.attenuation[0] = as_float(w[1]);
  l.attenuation[1] = as_float(w[2]);
}

void op_lit_colour(HikaruGpu& gpu, const uint32_t* w) {
  HikaruLight& l = gpu.light;
  switch (short_form_of(w[0])) {
    case 0:
      // Bit 23 of the word lands in flag 11 and bits 16 to 19 in flags 7 to 10. Both fields are
      // cleared first, so values from the previous light do not mix in.
      l.flags = (l.flags & ~(1u << 11 | 0xFu << 7)) | ((w[0] >> 23) & 1) << 11 | ((w[0] >> 16) & 0xF) << 7;
      l.diffuse[0] = static_cast<uint16_t>(w[1] & 0x3FF);
      l.diffuse[1] = static_cast<uint16_t>((w[1] >> 10) & 0x3FF);
      l.diffuse[2] = static_cast<uint16_t>((w[1] >> 20) & 0x3FF);
      l.flags |= 1u << 1;
      break;
    case 4:
      // The low half is a fixed-point fraction: 0x4000 gives 0.5.
      l.cone[0] = static_cast<float>(w[1] & 0xFFFF) * (1.0f / 32768.0f);
      // A small float with four fraction bits and a four-bit exponent: for an upper half of 0x0038
      // the exponent is 3 and the fraction 8, so 1.5 * 8 = 12. The result runs from 1 to 63488.
      l.cone[1] = (1.0f + static_cast<float>((w[1] >> 16) & 0xF) / 16.0f) *
                  std::ldexp(1.0f, static_cast<int>((w[1] >> 20) & 0xF));
      // The sense is inverted: a clear bit 24 sets the flag.
      if (w[0] & (1u << 24))
        l.flags &= ~(1u << 13);
      else
        l.flags |= 1u << 13;
      l.flags |= 1u << 2;
      break;
    default: unknown_form(gpu, w[0]);
  }
}

// Stores the light in one of 1024 places. The active light set holds copies made at recall, so it
// does not see this until it is recalled again.
void op_lit_commit(HikaruGpu& gpu, const uint32_t* w) { gpu.lights[(w[0] >> 16) & 0x3FF] = gpu.light; }

void op_lit_table(HikaruGpu& gpu, const uint32_t* w) {
  gpu.spot_words[(w[0] >> 24) & 3][(w[0] >> 16) & 0x1F] = w[1];
  // The active set may use the word just changed, so it must not be taken as unchanged.
  gpu.forget_shared(HikaruGpu::same_lightset);
}

// An entry holds four light numbers of ten bits, not the lights themselves; op_lit_recall_set
// looks them up, so lights may still be committed after the set that names them.
void op_lit_commit_set(HikaruGpu& gpu, const uint32_t* w) {
  uint32_t i = ((w[0] >> 16) & 0xFF) + gpu.lightset_base;
  if (i > 255) {
    gpu.cp_log("CP: lightset commit index exceeds MAX (%u >= %u), skipping", i, 256u);
    return;
  }
  LightsetEntry& e = gpu.lightset_entries[i];
  e.light[0] = static_cast<uint16_t>(w[1] & 0x3FF);
  e.light[1] = static_cast<uint16_t>((w[1] >> 16) & 0x3FF);
  e.light[2] = static_cast<uint16_t>(w[2] & 0x3FF);
  e.light[3] = static_cast<uint16_t>((w[2] >> 16) & 0x3FF);
  e.committed = 1;
}

void op_lit_recall_set(HikaruGpu& gpu, const uint32_t* w) {
  gpu.forget_shared(HikaruGpu::same_lightset);
  uint32_t v = (w[0] >> 16) & 0xFF;
  if (!(w[0] & 0x1000)) gpu.lightset_base = v;  // "set set base" recalls as well
  uint32_t i = v + gpu.lightset_base;
  if (i > 255) {
    gpu.cp_log("CP: lightset recall index exceeds MAX (%u >= %u), skipping", i, 256u);
    return;
  }
  const LightsetEntry& e = gpu.lightset_entries[i];
  // Moves bits 24 to 27 to mask bits 1 to 4, leaving bit 0 free to say that the set holds
  // committed lights: 0x05000000 gives 0x0A, and 0x0B once bit 0 is added.
  uint32_t off = (w[0] >> 23) & 0x1E;
  // An entry without a commit has no meaningful numbers. The lights are zeroed, so those of the
  // previous set do not linger, and mask bit 0 stays clear.
  if (!e.committed) {
    gpu.cp_log("CP: lightset %u recalled before it is committed", i);
    std::memset(gpu.lightset.lights, 0, sizeof gpu.lightset.lights);
    gpu.lightset.mask = off;
    return;
  }
  for (int n = 0; n < 4; ++n) gpu.lightset.lights[n] = gpu.lights[e.light[n] & 0x3FF];
  gpu.lightset.mask = off | 1;
}

void op_mesh_param(HikaruGpu& gpu, const uint32_t* w) {
  switch (form_of(w[0])) {
    case 1: {
      // An 11-bit signed number: 0x3FF is 1023, 0x400 is -1024 and 0x7FF is -1.
      int32_t bias = static_cast<int32_t>((w[0] >> 16) & 0x7FF);
      gpu.depth_bias = static_cast<int16_t>(bias >= 0x400 ? bias - 0x800 : bias);
      break;
    }
    // Accepted without effect; falling to the default would stop with a fatal error.
    case 3: break;
    // This is the value op_call saves and op_ret restores, so a called list may change it freely.
    case 5: gpu.pattern = static_cast<uint16_t>((w[0] >> 16) & 0x1F); break;
    // A power of two with an offset of 141: a field of 141 gives 1, and 131 gives 1/1024.
    case 9: gpu.precision = std::ldexp(1.0f, static_cast<int>((w[0] >> 16) & 0xFF) - 141); break;
    default: unknown_form(gpu, w[0]);
  }
}

void op_poly_type(HikaruGpu& gpu, const uint32_t* w) {
  uint32_t t = (w[0] >> 9) & 7;
  // These four types are logged the first time each turns up, remembered by one bit per type, and
  // then set like the others.
  if ((t == 0 || t == 2 || t == 3 || t == 7) && !(gpu.polytypes_met & (1u << t))) {
    gpu.polytypes_met |= 1u << t;
    gpu.cp_log("CP @%08X : polygon type %u, never met", gpu.pc, t);
  }
  gpu.poly_type = t;
  // The top byte maps 0 to 255 onto 0 to 1; the type and this alpha are always replaced together.
  gpu.mesh_alpha = static_cast<float>(w[0] >> 24) * (1.0f / 255.0f);
}

// Keeps the latest word of each of two forms whole; any other form is fatal.
void op_fb_word(HikaruGpu& gpu, const uint32_t* w) {
  switch (short_form_of(w[0])) {
    case 1: gpu.fb_word_181 = w[0]; break;
    case 7: gpu.fb_word_781 = w[0]; break;
    default: unknown_form(gpu, w[0]);
  }
}

}  // namespace vesk
