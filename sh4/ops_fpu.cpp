// The floating-point instructions and the FPUL and FPSCR transfers. The host's
// IEEE arithmetic in its default mode does the work: round to nearest even,
// subnormals kept, NaNs as the host makes them. FPSCR's rounding mode, DN bit,
// flags, enables and causes change no result and are never updated; no
// floating-point exception is raised.
//
// Built with -ffp-contract=off, so that a product and a sum stay two roundings.
#include <cmath>
#include <cstring>

#include "sh4/fpu_math.h"
#include "sh4/onchip.h"
#include "sh4/ops_system_fpu.h"
#include "sh4/sh4_internal.h"

namespace vesk::sh4 {

namespace {

enum : uint32_t {
  fpscr_pr = 1u << 19,  // double precision
  fpscr_sz = 1u << 20,  // 64-bit moves
  fpscr_fr = 1u << 21,  // bank in FR0-FR15
  fpscr_mask = 0x3FFFFF,
};

inline bool double_precision(const Sh4Core& cpu) { return cpu.reg.fpscr & fpscr_pr; }
inline bool pair_moves(const Sh4Core& cpu) { return cpu.reg.fpscr & fpscr_sz; }

// Word and value conversions on values: no local of a handler may live in
// memory, or its chained form cannot end in a jump. std::bit_cast binds a
// reference and a memcpy into a float needs an address, both of which the
// sanitizers keep on the stack; the builtin works on the value itself.
inline float as_float(uint32_t w) { return __builtin_bit_cast(float, w); }
inline uint32_t as_word(float v) { return __builtin_bit_cast(uint32_t, v); }
inline double as_double(uint64_t w) { return __builtin_bit_cast(double, w); }
inline uint64_t as_dword(double v) { return __builtin_bit_cast(uint64_t, v); }

inline float fr(const Sh4Core& cpu, uint32_t n) { return as_float(cpu.reg.fr[n]); }
inline void set_fr(Sh4Core& cpu, uint32_t n, float v) { cpu.reg.fr[n] = as_word(v); }

// DRn: FRn holds the high word, FRn+1 the low one; bit 0 of n is ignored.
inline double dr(const Sh4Core& cpu, uint32_t n) {
  n &= 14;
  return as_double(uint64_t(cpu.reg.fr[n]) << 32 | cpu.reg.fr[n + 1]);
}
inline void set_dr(Sh4Core& cpu, uint32_t n, double v) {
  n &= 14;
  const uint64_t bits = as_dword(v);
  cpu.reg.fr[n] = uint32_t(bits >> 32);
  cpu.reg.fr[n + 1] = uint32_t(bits);
}

// With SZ set a register number names a pair: bit 0 the bank (1: XF), bits 3-1 the pair.
inline uint32_t* pair(Sh4Core& cpu, uint32_t n) { return (n & 1 ? cpu.reg.xf : cpu.reg.fr) + (n & 14); }

// In memory the pair's first register is at the lower address, each word little-endian.
inline uint64_t pair_value(Sh4Core& cpu, uint32_t n) {
  const uint32_t* p = pair(cpu, n);
  return uint64_t(p[1]) << 32 | p[0];
}
inline void set_pair(Sh4Core& cpu, uint32_t n, uint64_t v) {
  uint32_t* p = pair(cpu, n);
  p[0] = uint32_t(v);
  p[1] = uint32_t(v >> 32);
}

inline void fpu_enabled(Sh4Core& cpu, const Sh4::Op* op) {
  if (cpu.reg.sr & sr_fd) cpu.fault(op->index, op->flags, "FPU instruction with the FPU disabled");
}

void check_fpscr(Sh4Core& cpu) {
  if ((cpu.reg.fpscr & (fpscr_sz | fpscr_pr)) == (fpscr_sz | fpscr_pr))
    cpu.fail("FPSCR with SZ and PR both set", cpu.reg.fpscr);
}

// ---- 8-byte accesses, as load<> and store<> do the smaller ones. ----

struct SlowLoad64 {
  uint64_t value;
  bool go;
};

[[gnu::noinline]] SlowLoad64 load_slow64(Sh4Core& cpu, const Sh4::Op* op, uint32_t address) {
  uint64_t value = 0;
  const bool go = cpu.read_slow(op->index, op->flags, address, 8, &value);
  return {value, go};
}

[[gnu::noinline]] uint64_t log_store64(Sh4Core& cpu, uint32_t address, const uint8_t* host, uint64_t value) {
  cpu.log_write(address, 8, host, reinterpret_cast<const uint8_t*>(&value));
  return value;
}

[[gnu::always_inline]] inline uint64_t load64(Sh4Core& cpu, const Sh4::Op* op, uint32_t address, bool& go) {
  const uint8_t* page = cpu.read_pages[address >> 12];
  if (page && (address & 7) == 0) [[likely]] {
    const uint8_t* p = page + (address & 0xFFF);
    if (cpu.loop_logging) [[unlikely]] log_load(cpu, address, 8, p);
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  const SlowLoad64 slow = load_slow64(cpu, op, address);
  go = go && slow.go;
  return slow.value;
}

[[gnu::always_inline]] inline bool store64(Sh4Core& cpu, const Sh4::Op* op, uint32_t address, uint64_t value) {
  cpu.outside_access = 1;
  uint8_t* page = cpu.write_pages[address >> 12];
  if (page && (address & 7) == 0) [[likely]] {
    uint8_t* p = page + (address & 0xFFF);
    if (cpu.loop_logging) [[unlikely]] value = log_store64(cpu, address, p, value);
    std::memcpy(p, &value, 8);
    if (writes_code<8>(cpu, address)) [[unlikely]] return !cpu.note_code_write(p, 8);
    return true;
  }
  return cpu.write_slow(op, address, 8, value);
}

// A load into FRn, or with SZ into the pair n names.
[[gnu::always_inline]] inline bool load_fp(Sh4Core& cpu, const Sh4::Op* op, uint32_t address) {
  bool go = true;
  if (pair_moves(cpu)) {
    set_pair(cpu, op->n, load64(cpu, op, address, go));
  } else {
    cpu.reg.fr[op->n] = load<4>(cpu, op, address, go);
  }
  return go;
}

[[gnu::always_inline]] inline bool store_fp(Sh4Core& cpu, const Sh4::Op* op, uint32_t address) {
  if (pair_moves(cpu)) return store64(cpu, op, address, pair_value(cpu, op->m));
  return store<4>(cpu, op, address, cpu.reg.fr[op->m]);
}

// The FPUL and FPSCR stores of STS.L: Rn is lowered first.
template <class Form>
[[gnu::always_inline]] inline typename Form::Result store_word_pre_decrement(Sh4Core& cpu, const Sh4::Op* op,
                                                                              uint32_t value) {
  const uint32_t address = cpu.reg.r[op->n] - 4;
  cpu.reg.r[op->n] = address;
  return go_on_if<Form>(cpu, op, store<4>(cpu, op, address, value));
}

// A NaN operand's result as the host's SSE instructions give it, the first
// source's NaN ahead of the second's, made quiet. The compiler may put the
// operands of a sum or a product either way round, and translated code has
// them in a fixed order: FRm first for FADD and FMUL, FRn for FSUB and FDIV.
inline float nan_of(float first, float second) {
  return as_float(as_word(std::isnan(first) ? first : second) | 0x00400000u);
}
inline double nan_of(double first, double second) {
  return as_double(as_dword(std::isnan(first) ? first : second) | 0x0008000000000000ull);
}

template <bool frm_first, class T, class Op>
[[gnu::always_inline]] inline T arithmetic_value(T n, T m, Op f) {
  if (std::isnan(n) || std::isnan(m)) [[unlikely]]
    return frm_first ? nan_of(m, n) : nan_of(n, m);
  return f(n, m);
}

// Both precisions of a two-operand arithmetic instruction.
template <class Form, bool frm_first, class Op>
[[gnu::always_inline]] inline typename Form::Result arithmetic(Sh4Core& cpu, const Sh4::Op* op, Op f) {
  if (double_precision(cpu)) {
    set_dr(cpu, op->n, arithmetic_value<frm_first>(dr(cpu, op->n), dr(cpu, op->m), f));
  } else {
    set_fr(cpu, op->n, arithmetic_value<frm_first>(fr(cpu, op->n), fr(cpu, op->m), f));
  }
  return go_on<Form>(cpu, op);
}

// FIPR and FTRV work on copies, out of line so that the handlers keep no
// locals in memory and their chained forms stay tail calls.
[[gnu::noinline]] void inner_product(Sh4Core& cpu, uint32_t n, uint32_t m) {
  float x[4], y[4];
  std::memcpy(x, cpu.reg.fr + n, sizeof x);
  std::memcpy(y, cpu.reg.fr + m, sizeof y);
  set_fr(cpu, n + 3, vesk::fipr(x, y));
}

[[gnu::noinline]] void transform(Sh4Core& cpu, uint32_t n) {
  float v[4], m[16];
  std::memcpy(v, cpu.reg.fr + n, sizeof v);
  std::memcpy(m, cpu.reg.xf, sizeof m);
  vesk::ftrv(v, m);
  std::memcpy(cpu.reg.fr + n, v, sizeof v);
}

}  // namespace

void write_fpscr(Sh4Core& cpu, uint32_t value) {
  const uint32_t fpscr = value & fpscr_mask;
  if ((fpscr ^ cpu.reg.fpscr) & fpscr_fr) {
    uint32_t bank[16];
    std::memcpy(bank, cpu.reg.fr, sizeof bank);
    std::memcpy(cpu.reg.fr, cpu.reg.xf, sizeof bank);
    std::memcpy(cpu.reg.xf, bank, sizeof bank);
  }
  cpu.reg.fpscr = fpscr;
}

// ---- FPUL and FPSCR transfers. ----

SH4_HANDLER(lds_fpul) {
  fpu_enabled(cpu, op);
  cpu.reg.fpul = cpu.reg.r[op->n];
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(lds_fpscr) {
  fpu_enabled(cpu, op);
  write_fpscr(cpu, cpu.reg.r[op->n]);
  check_fpscr(cpu);
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(lds_l_fpul) {
  fpu_enabled(cpu, op);
  bool go = true;
  const uint32_t address = cpu.reg.r[op->n];
  cpu.reg.fpul = load<4>(cpu, op, address, go);
  cpu.reg.r[op->n] = address + 4;
  return go_on_if<Form>(cpu, op, go);
}
// The new FPSCR holds for the rest of the block: nothing decoded depends on it.
SH4_HANDLER(lds_l_fpscr) {
  fpu_enabled(cpu, op);
  bool go = true;
  const uint32_t address = cpu.reg.r[op->n];
  write_fpscr(cpu, load<4>(cpu, op, address, go));
  check_fpscr(cpu);
  cpu.reg.r[op->n] = address + 4;
  return go_on_if<Form>(cpu, op, go);
}
SH4_HANDLER(sts_fpul) {
  fpu_enabled(cpu, op);
  cpu.reg.r[op->n] = cpu.reg.fpul;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(sts_fpscr) {
  fpu_enabled(cpu, op);
  cpu.reg.r[op->n] = cpu.reg.fpscr;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(sts_l_fpul) {
  fpu_enabled(cpu, op);
  return store_word_pre_decrement<Form>(cpu, op, cpu.reg.fpul);
}
SH4_HANDLER(sts_l_fpscr) {
  fpu_enabled(cpu, op);
  return store_word_pre_decrement<Form>(cpu, op, cpu.reg.fpscr);
}

// ---- Mode switches. ----

SH4_HANDLER(fschg) {
  write_fpscr(cpu, cpu.reg.fpscr ^ fpscr_sz);
  check_fpscr(cpu);
  return go_on<Form>(cpu, op);
}
// SZ and PR do not change, so testing before or after is the same.
SH4_HANDLER(frchg) {
  check_fpscr(cpu);
  write_fpscr(cpu, cpu.reg.fpscr ^ fpscr_fr);
  return go_on<Form>(cpu, op);
}

// ---- Single-register instructions. ----

SH4_HANDLER(fsts) {
  cpu.reg.fr[op->n] = cpu.reg.fpul;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(flds) {
  cpu.reg.fpul = cpu.reg.fr[op->n];
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(float_fpul) {
  const int32_t v = int32_t(cpu.reg.fpul);
  if (double_precision(cpu)) {
    set_dr(cpu, op->n, double(v));
  } else {
    set_fr(cpu, op->n, float(v));
  }
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(ftrc) {
  cpu.reg.fpul = double_precision(cpu) ? ftrc_double(dr(cpu, op->n)) : ftrc_single(fr(cpu, op->n));
  return go_on<Form>(cpu, op);
}
// The sign of DRn is the sign bit of FRn (n even).
SH4_HANDLER(fneg) {
  cpu.reg.fr[double_precision(cpu) ? op->n & 14 : op->n] ^= 0x80000000u;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fabs) {
  cpu.reg.fr[double_precision(cpu) ? op->n & 14 : op->n] &= 0x7FFFFFFFu;
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fsqrt) {
  fpu_enabled(cpu, op);
  if (double_precision(cpu)) {
    set_dr(cpu, op->n, std::sqrt(dr(cpu, op->n)));
  } else {
    set_fr(cpu, op->n, std::sqrt(fr(cpu, op->n)));
  }
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fsrra) {
  if (!double_precision(cpu)) set_fr(cpu, op->n, fsrra_single(fr(cpu, op->n)));
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fldi0) {
  if (double_precision(cpu)) cpu.fault(op->index, op->flags, "FLDI0 in double precision");
  set_fr(cpu, op->n, 0.0f);
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fldi1) {
  if (double_precision(cpu)) cpu.fault(op->index, op->flags, "FLDI1 in double precision");
  set_fr(cpu, op->n, 1.0f);
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fcnvsd) {
  set_dr(cpu, op->n, double(as_float(cpu.reg.fpul)));
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fcnvds) {
  cpu.reg.fpul = as_word(float(dr(cpu, op->n)));
  return go_on<Form>(cpu, op);
}

// ---- Vector instructions (single precision only; in double they do nothing). ----

SH4_HANDLER(fipr) {
  if (!double_precision(cpu)) {
    fpu_enabled(cpu, op);
    inner_product(cpu, op->n, op->m);
  }
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fsca) {
  if (!double_precision(cpu)) {
    const uint32_t* entry = fsca_table() + 2 * (cpu.reg.fpul & 0xFFFF);
    cpu.reg.fr[op->n] = entry[0];
    cpu.reg.fr[op->n + 1] = entry[1];
  }
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(ftrv) {
  if (!double_precision(cpu)) {
    fpu_enabled(cpu, op);
    transform(cpu, op->n);
  }
  return go_on<Form>(cpu, op);
}

// ---- Two-register instructions. ----

SH4_HANDLER(fadd) {
  return arithmetic<Form, true>(cpu, op, [](auto n, auto m) { return n + m; });
}
SH4_HANDLER(fsub) {
  return arithmetic<Form, false>(cpu, op, [](auto n, auto m) { return n - m; });
}
SH4_HANDLER(fmul) {
  return arithmetic<Form, true>(cpu, op, [](auto n, auto m) { return n * m; });
}
SH4_HANDLER(fdiv) {
  return arithmetic<Form, false>(cpu, op, [](auto n, auto m) { return n / m; });
}
// Unordered operands compare false.
SH4_HANDLER(fcmp_eq) {
  cpu.reg.t = double_precision(cpu) ? dr(cpu, op->n) == dr(cpu, op->m) : fr(cpu, op->n) == fr(cpu, op->m);
  return go_on<Form>(cpu, op);
}
SH4_HANDLER(fcmp_gt) {
  cpu.reg.t = double_precision(cpu) ? dr(cpu, op->n) > dr(cpu, op->m) : fr(cpu, op->n) > fr(cpu, op->m);
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(fmov_s_at_r0_rm) { return go_on_if<Form>(cpu, op, load_fp(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->m])); }
SH4_HANDLER(fmov_s_frm_at_r0_rn) {
  return go_on_if<Form>(cpu, op, store_fp(cpu, op, cpu.reg.r[0] + cpu.reg.r[op->n]));
}
SH4_HANDLER(fmov_s_at_rm) { return go_on_if<Form>(cpu, op, load_fp(cpu, op, cpu.reg.r[op->m])); }
// Rm steps on first; the load is from the old Rm.
SH4_HANDLER(fmov_s_at_rm_plus) {
  const uint32_t address = cpu.reg.r[op->m];
  cpu.reg.r[op->m] = address + (pair_moves(cpu) ? 8 : 4);
  return go_on_if<Form>(cpu, op, load_fp(cpu, op, address));
}
SH4_HANDLER(fmov_s_frm_at_rn) { return go_on_if<Form>(cpu, op, store_fp(cpu, op, cpu.reg.r[op->n])); }
SH4_HANDLER(fmov_s_frm_at_minus_rn) {
  const uint32_t address = cpu.reg.r[op->n] - (pair_moves(cpu) ? 8 : 4);
  cpu.reg.r[op->n] = address;
  return go_on_if<Form>(cpu, op, store_fp(cpu, op, address));
}
SH4_HANDLER(fmov_frm_frn) {
  if (pair_moves(cpu)) {
    set_pair(cpu, op->n, pair_value(cpu, op->m));
  } else {
    cpu.reg.fr[op->n] = cpu.reg.fr[op->m];
  }
  return go_on<Form>(cpu, op);
}

SH4_HANDLER(fmac) {
  if (double_precision(cpu)) cpu.fault(op->index, op->flags, "FMAC in double precision");
  set_fr(cpu, op->n, vesk::fmac(fr(cpu, op->m), fr(cpu, 0), fr(cpu, op->n)));
  return go_on<Form>(cpu, op);
}

SH4_FPU_HANDLERS(SH4_INSTANTIATE_EACH)

}  // namespace vesk::sh4
