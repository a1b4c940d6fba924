// The command processor's instruction table and handlers; included by the
// GPU's own files and its tests only.
#pragma once

#include <cstdint>

#include "hikaru/gpu/gpu.h"

namespace vesk {

using CpHandler = void (*)(HikaruGpu& gpu, const uint32_t* w);
// Runs instructions of the handler's kind lying one after the other from `at`
// (the first one's mesh bookkeeping done): at most `room`, none starting past
// `last`; returns how many ran, pc after them.
using CpRunHandler = uint32_t (*)(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room);

struct CpInstruction {
  CpHandler handler;  // none: an invalid instruction
  uint32_t flags;
  uint32_t size;      // bytes, told by the index's bits 4-5
  CpRunHandler run;   // none: one at a time
};

enum : uint32_t {
  cp_sets_pc = 1,  // the handler sets pc itself
  cp_opens = 2,    // opens a mesh when none is open
  cp_keeps = 4,    // keeps an open mesh open
};

// Indexed by the low 9 bits of the first word.
extern const CpInstruction (&cp_instructions)[512];

// The instruction is 4 << bits 4-5 bytes long.
constexpr uint32_t cp_size(uint32_t word) { return 4u << ((word >> 4) & 3); }

// Control flow and level of detail.
void op_nop(HikaruGpu& gpu, const uint32_t* w);
void op_jump(HikaruGpu& gpu, const uint32_t* w);
void op_call(HikaruGpu& gpu, const uint32_t* w);
void op_ret(HikaruGpu& gpu, const uint32_t* w);
void op_kill(HikaruGpu& gpu, const uint32_t* w);
void op_lod_test_sphere(HikaruGpu& gpu, const uint32_t* w);
void op_lod_set_threshold(HikaruGpu& gpu, const uint32_t* w);
void op_lod_compare(HikaruGpu& gpu, const uint32_t* w);
// 161: matrix rows, the level-of-detail point, light vectors.
void op_set_vector(HikaruGpu& gpu, const uint32_t* w);

// Viewports.
void op_vp_set(HikaruGpu& gpu, const uint32_t* w);
void op_vp_ambient(HikaruGpu& gpu, const uint32_t* w);
void op_vp_clear(HikaruGpu& gpu, const uint32_t* w);
void op_vp_commit(HikaruGpu& gpu, const uint32_t* w);
void op_vp_recall(HikaruGpu& gpu, const uint32_t* w);

// Materials.
void op_mat_colour(HikaruGpu& gpu, const uint32_t* w);
void op_mat_word(HikaruGpu& gpu, const uint32_t* w);
void op_mat_commit(HikaruGpu& gpu, const uint32_t* w);
void op_mat_recall(HikaruGpu& gpu, const uint32_t* w);
void op_mat_alpha_thresh(HikaruGpu& gpu, const uint32_t* w);

// Texture heads.
void op_tex_word(HikaruGpu& gpu, const uint32_t* w);
void op_tex_panning(HikaruGpu& gpu, const uint32_t* w);
void op_tex_commit(HikaruGpu& gpu, const uint32_t* w);
void op_tex_recall(HikaruGpu& gpu, const uint32_t* w);

// Lights and light sets.
void op_lit_attenuation(HikaruGpu& gpu, const uint32_t* w);
void op_lit_colour(HikaruGpu& gpu, const uint32_t* w);
void op_lit_commit(HikaruGpu& gpu, const uint32_t* w);
void op_lit_table(HikaruGpu& gpu, const uint32_t* w);
void op_lit_commit_set(HikaruGpu& gpu, const uint32_t* w);
void op_lit_recall_set(HikaruGpu& gpu, const uint32_t* w);

// Mesh parameters and frame words.
void op_mesh_param(HikaruGpu& gpu, const uint32_t* w);
void op_poly_type(HikaruGpu& gpu, const uint32_t* w);
void op_fb_word(HikaruGpu& gpu, const uint32_t* w);

// Vertices.
void op_push_position_s(HikaruGpu& gpu, const uint32_t* w);
void op_push_position_d(HikaruGpu& gpu, const uint32_t* w);
void op_push_all(HikaruGpu& gpu, const uint32_t* w);
void op_push_texcoords1(HikaruGpu& gpu, const uint32_t* w);
void op_push_texcoords3(HikaruGpu& gpu, const uint32_t* w);
uint32_t run_push_position_s(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room);
uint32_t run_push_position_d(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room);
uint32_t run_push_all(HikaruGpu& gpu, const uint8_t* at, const uint8_t* last, uint32_t room);

inline float as_float(uint32_t bits) {
  float f;
  __builtin_memcpy(&f, &bits, 4);
  return f;
}

}  // namespace vesk
