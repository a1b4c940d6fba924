// The effect processor's program as x86-64 code: every kept step straight in
// a row, its fields fixed in the instructions, COEF and MADRS read from beside
// the prepared steps so that their writes need no new code. The code runs the
// frames whose memory words lie in one piece of wave RAM away from any
// watched page.
//
// rbx: the DSP state; r12d ACC, r13d FRC, r14d Y, r15d ADRS; ebp MDEC_CT & 127;
// r9 the tables below, r10 the wave RAM at the ring base. Within a step: esi
// INPUTS, edi the TEMP read (both sign-extended to 64 bits), r8d SHIFTED, the
// rest scratch.
#include <cstddef>

#include "hostcode/host_code.h"
#include "sound/aica.h"

namespace vesk {

struct AicaDspCode : HostCode {
  using HostCode::HostCode;
};

void AicaDspCodeDeleter::operator()(AicaDspCode* code) const { delete code; }

namespace {

using namespace x64;
using R = AicaDspRunStep;

// A step takes at most about 300 bytes: 128 of them fit with room to spare.
constexpr uint32_t kCodeSize = 64 * 1024, kStepRoom = 512;

// The saturation bounds, and the 16-bit float form by table. Decode, by the
// word's top 5 bits (sign and exponent): the value's top bits, and the right
// shift in the low 5 bits (always 8 or more, so they fall off). Encode, by the
// magnitude's top 12 of 23 bits: in the low 5 bits the left shift that brings
// the magnitude's leading one to bit 22 (at most 11: below that the value is
// kept as it is), and in bits 22-25 what turns that leading one and the bits
// above it into the exponent.
struct Tables {
  int64_t saturate_high, saturate_low;
  uint32_t decode[32];
  uint32_t encode[4096];
};

constexpr Tables make_tables() {
  Tables t{0x7FFFFF, -0x800000, {}, {}};
  for (uint32_t k = 0; k < 32; k++) {
    const uint32_t exponent = k & 15;
    const bool normal = exponent <= 11;
    const uint32_t top = ((k & 16) ? 0xC0000000u : 0) ^ (normal ? 0x40000000u : 0);
    t.decode[k] = top | (normal ? exponent + 8 : 19);
  }
  for (uint32_t k = 0; k < 4096; k++) {
    uint32_t exponent = 12;
    if (k != 0) {
      uint32_t top = 11;
      while (!(k >> top)) top--;
      exponent = 11 - top;
    }
    const uint32_t shift = exponent < 11 ? exponent : 11, leading = exponent < 12 ? 1 : 0;
    t.encode[k] = (exponent ^ leading) << 22 | shift;
  }
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

bool Aica::translate_dsp_program() {
  dsp_entry = nullptr;
  if (!dsp_code) dsp_code.reset(new AicaDspCode(kCodeSize));
  HostCode& h = *dsp_code;
  if (!h.code) return false;
  const uint8_t* const base = reinterpret_cast<const uint8_t*>(&dsp);
  auto at = [&](const void* p) { return mem(rbx, int32_t(static_cast<const uint8_t*>(p) - base)); };

  h.emit_prologue();
  h.emit_mov(r12d, at(&dsp.acc));
  h.emit_mov(r13d, at(&dsp.frc));
  h.emit_mov(r14d, at(&dsp.y));
  h.emit_mov(r15d, at(&dsp.adrs));
  h.emit_mov(ebp, at(&dsp.mdec_ct));
  h.emit_and(ebp, 127);
  h.emit_mov(r9, uint64_t(reinterpret_cast<uintptr_t>(&kTables)));
  h.emit_mov(r10, at(&dsp_frame.data));
  const int32_t table_high = int32_t(offsetof(Tables, saturate_high)),
                table_low = int32_t(offsetof(Tables, saturate_low)), table_decode = int32_t(offsetof(Tables, decode)),
                table_encode = int32_t(offsetof(Tables, encode));

  for (uint32_t i = 0; i < dsp_run_count; i++) {
    if (h.size + kStepRoom > h.capacity) return false;
    const R& s = dsp_run[i];
    const uint32_t f = s.flags;
    const bool zero_input = s.ira >= 50;
    const bool shift3 = s.shift == 3;

    // INPUTS.
    if ((f & (R::kXsel | R::kYrl)) || ((f & R::kAdrl) && !shift3)) {
      if (s.ira < 32)
        h.emit_movsxd(rsi, dword_ptr(at(&dsp.mems[s.ira])));
      else if (s.ira < 48)
        h.emit_movsxd(rsi, dword_ptr(at(&dsp.mixs[s.ira - 32])));
      else if (s.ira < 50) {
        h.emit_movsx(rsi, word_ptr(at(&dsp.exts[s.ira - 48])));
        h.emit_shl(rsi, 8);
      } else {
        h.emit_xor(esi, esi);
      }
    }
    if (f & R::kIwt) {
      h.emit_mov(eax, at(&dsp.pipeline[s.step & 3]));
      h.emit_mov(at(&dsp.mems[s.iwa]), eax);
    }
    // The TEMP read, where X or B takes it.
    const bool b_is_t = !(f & (R::kZero | R::kBsel));
    if (!(f & R::kXsel) || b_is_t) {
      h.emit_lea(eax, mem(rbp, s.tra));
      h.emit_and(eax, 127);
      h.emit_movsxd(rdi, dword_ptr(mem(rbx, rax, 4, at(&dsp.temp[0]).disp)));
    }
    // SHIFTED from the ACC before this step.
    if (f & R::kShifted) {
      const bool doubled = s.shift == 1 || s.shift == 2;
      if (s.shift >= 2) {
        h.emit_mov(r8d, r12d);
        h.emit_shl(r8d, uint8_t(doubled ? 9 : 8));
        h.emit_sar(r8d, 8);
      } else if (!doubled) {
        h.emit_mov(r8d, r12d);
        h.emit_cmp(r8d, 0x7FFFFF);
        h.emit_cmov(Cond::g, r8d, mem(r9, table_high));
        h.emit_cmp(r8d, -0x800000);
        h.emit_cmov(Cond::l, r8d, mem(r9, table_low));  // the low half of the 64-bit bound
      } else {
        h.emit_movsxd(r8, r12d);
        h.emit_add(r8, r8);
        h.emit_cmp(r8, 0x7FFFFF);
        h.emit_cmov(Cond::g, r8, mem(r9, table_high));
        h.emit_cmp(r8, -0x800000);
        h.emit_cmov(Cond::l, r8, mem(r9, table_low));
      }
    }
    if (f & R::kTwt) {
      h.emit_lea(eax, mem(rbp, s.twa));
      h.emit_and(eax, 127);
      h.emit_mov(mem(rbx, rax, 4, at(&dsp.temp[0]).disp), r8d);
    }
    // X (rsi or rdi, sign-extended) times the Y operand, >> 12, into edx.
    if ((f & R::kXsel) && zero_input) {
      h.emit_xor(edx, edx);
    } else {
      switch (s.ysel) {
        case 0:
          h.emit_movsxd(rdx, r13d);
          break;
        case 1:
          h.emit_movsxd(rdx, dword_ptr(at(&dsp_operands[i].coef)));
          break;
        case 2:
          h.emit_mov(edx, r14d);
          h.emit_sar(edx, 11);
          h.emit_movsxd(rdx, edx);
          break;
        default:
          h.emit_mov(edx, r14d);
          h.emit_sar(edx, 4);
          h.emit_and(edx, 0xFFF);
          break;
      }
      h.emit_imul(rdx, (f & R::kXsel) ? rsi : rdi);
      h.emit_sar(rdx, 12);
    }
    if (f & R::kYrl) h.emit_mov(r14d, esi);
    // ACC = (NEGB ? -B : B) + product.
    if (f & R::kZero) {
      h.emit_mov(r12d, edx);
    } else if (f & R::kBsel) {
      if (f & R::kNegb) h.emit_neg(r12d);
      h.emit_add(r12d, edx);
    } else if (f & R::kNegb) {
      h.emit_mov(r12d, edx);
      h.emit_sub(r12d, edi);
    } else {
      h.emit_lea(r12d, mem(rdi, rdx));
    }
    if (f & R::kFrcl) {
      h.emit_mov(r13d, r8d);
      if (shift3)
        h.emit_and(r13d, 0xFFF);
      else
        h.emit_sar(r13d, 11);
    }

    if (f & (R::kRead | R::kWrite)) {
      // The word address from the ring base into rax.
      h.emit_mov(eax, at(&dsp_operands[i].madrs));
      if (f & R::kAdreb) {
        h.emit_mov(edx, r15d);
        h.emit_and(edx, 0xFFF);
        h.emit_add(eax, edx);
      }
      if (f & R::kTable) {
        h.emit_and(eax, 0xFFFF);
      } else {
        h.emit_add(eax, at(&dsp_frame.ct));
        h.emit_and(eax, at(&dsp_frame.ring_mask));
      }
      if (f & R::kRead) {
        if (f & R::kNofl) {
          h.emit_movsx(edx, word_ptr(mem(r10, rax, 2)));
          h.emit_shl(edx, 8);
        } else {
          h.emit_movzx(edx, word_ptr(mem(r10, rax, 2)));
          // (top | m << 19) >> shift, by the word's top 5 bits.
          h.emit_mov(ecx, edx);
          h.emit_shr(ecx, 11);
          h.emit_mov(ecx, mem(r9, rcx, 4, table_decode));
          h.emit_and(edx, 0x7FF);
          h.emit_shl(edx, 19);
          h.emit_or(edx, ecx);
          h.emit_sar(edx, cl);
        }
        h.emit_mov(at(&dsp.pipeline[(s.step + 2) & 3]), edx);
      }
      if (f & R::kWrite) {
        if (f & R::kNofl) {
          h.emit_mov(edx, r8d);
          h.emit_sar(edx, 8);
        } else {
          // The magnitude's 23 bits (a 24-bit value's sign bits cancel),
          // shifted and given its exponent by the table entry; all but the
          // exponent inverted when negative.
          h.emit_mov(r11d, r8d);
          h.emit_sar(r11d, 31);
          h.emit_mov(edx, r8d);
          h.emit_xor(edx, r11d);
          h.emit_mov(ecx, edx);
          h.emit_shr(ecx, 11);
          h.emit_mov(ecx, mem(r9, rcx, 4, table_encode));
          h.emit_shl(edx, cl);
          h.emit_xor(edx, ecx);
          h.emit_shr(edx, 11);
          h.emit_and(r11d, 0x87FF);
          h.emit_xor(edx, r11d);
        }
        h.emit_mov(word_ptr(mem(r10, rax, 2)), dx);
      }
    }
    if (f & R::kAdrl) {
      h.emit_mov(r15d, shift3 ? r8d : esi);
      h.emit_sar(r15d, uint8_t(shift3 ? 12 : 16));
      h.emit_and(r15d, 0xFFF);
    }
    if (f & R::kEwt) {
      h.emit_mov(eax, r8d);
      h.emit_sar(eax, 8);
      h.emit_mov(word_ptr(at(&dsp.efreg[s.ewa])), ax);
    }
  }

  h.emit_mov(at(&dsp.acc), r12d);
  h.emit_mov(at(&dsp.frc), r13d);
  h.emit_mov(at(&dsp.y), r14d);
  h.emit_mov(at(&dsp.adrs), r15d);
  h.emit_epilogue();
  dsp_entry = reinterpret_cast<void (*)(AicaDspState*)>(h.code);
  return true;
}

}  // namespace vesk
