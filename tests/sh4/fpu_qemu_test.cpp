// Random floating-point snippets run under qemu-sh4 and on our core.
//
// The snippets go through the same runner and package as the integer
// differential test (tests/sh4/qemu/runner.c): qemu runs them one after the
// other and writes R0-R15, PC, PR, SR and the data area after each. T does not
// survive qemu's signal contexts: each snippet sets it and ends with it in R3.
// The runner
// knows nothing of the FPU, so each snippet loads its whole FPU state (FR and
// XF banks, FPUL, FPSCR) from an input block behind its code, runs one to six
// instructions, and stores the state into the last 256 bytes of the data area.
// 64-bit moves are left out of that frame (see below).
//
// FPSCR is set to what both sides compute the same way: round to nearest,
// subnormals kept (RM = 0, DN = 0). Compared: R0-R15, PC, T (through R3), the data area,
// FPUL, FR, XF and FPSCR's PR, SZ, FR, DN and RM bits. Left out, by rule:
// - FPSCR's flag, cause and enable bits: never updated here;
// - NaN bit patterns: the host's are used as they come, qemu makes the SH-4's
//   (any NaN matches any NaN, per single word, or per pair in double snippets);
// - FTRC of a value at or above 2^31, or of a NaN: qemu-sh4 7.2 saturates
//   those to 0x7FFFFFFF where the chip gives 0x80000000 (checked by goldens);
// - FIPR, FTRV (qemu traps when PR is 0), FSRRA (traps) and FSCA (missing):
//   checked against the documented values only;
// - FCNVSD and FCNVDS with PR clear, FLDI0, FLDI1 and FMAC with PR set, SZ
//   and PR together, FRCHG and FSCHG with PR set: not valid on the chip (qemu
//   traps the last two); FMOV memory moves in double
//   snippets (they would move halves of NaNs of either making);
// - STS FPSCR into a general register (it would carry qemu's flags), and FPUL
//   read as an integer (FLOAT, STS FPUL,Rn) after FLDS or FCNVDS put a float
//   there (it may be a NaN of either making);
// - 64-bit FMOV to and from memory: qemu-sh4 7.2 puts the pair as one
//   little-endian 64-bit value (FRn+1 at the lower address), the chip FRn
//   first; only the register-to-register pair moves are compared.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/services.h"
#include "sh4/qemu_snippets.h"
#include "sh4/sh4_test_util.h"

namespace vesk::test {
namespace {

constexpr uint32_t code_base = 0x0C100000;
constexpr uint32_t data_base = 0x0C010000;
constexpr uint32_t data_size = 4096;
constexpr uint32_t dump = data_base + 0xF00;  // FPSCR, FPUL; XF0-XF15 from 0xF80, FR0-FR15 from 0xFC0
constexpr int snippet_count = 1500;
constexpr uint32_t slot = 328;  // code bytes kept for each snippet

constexpr uint32_t pr = 1u << 19, sz = 1u << 20, fr_bit = 1u << 21;

using Seed = SnippetSeed;

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : random(seed) {}

  struct Snippet {
    std::string text;  // code, literals and input block; HOLE is the page's hole
    Seed seed{};
    bool doubles = false;  // compare FR/XF as pairs of doubles
    std::set<std::string> mnemonics;
  };

  Snippet make(int id) {
    s = Snippet{};
    this->id = id;
    fpul_float = false;
    for (uint32_t& w : state) w = value();
    for (int n = 1; n <= 10; n++) s.seed.r[n] = value();
    s.seed.r[0] = 8 * uint32_t(random() % 8);
    s.seed.r[13] = data_base + 0x200 + 8 * uint32_t(random() % 128);
    s.seed.r[11] = data_base + data_size;
    s.seed.r[12] = dump;
    s.seed.sr = uint32_t(random() & 1);
    body.clear();

    switch (random() % 10) {
      case 0:
      case 1:
      case 2: singles(); break;
      case 3:
      case 4:
      case 5: doubles(); break;
      case 6: pairs(); break;
      case 7: truncation(); break;
      case 8: modes(); break;
      default: single_memory(); break;
    }
    s.doubles = (mode & pr) != 0;

    // Single moves only: qemu-sh4 7.2 puts a pair's halves the other way
    // round in memory (as one little-endian 64-bit value), against the chip.
    const std::string n = std::to_string(id);
    std::string& t = s.text;
    t += "s" + n + ":\n";
    // T is set here and read back into R3 at the end: qemu-sh4 7.2 neither
    // takes T from the signal context the runner starts a snippet with nor
    // reliably puts it into the one the runner reads.
    t += "\tmov.l\tLin" + n + ",r14\n\tmov\t#0,r1\n\tlds\tr1,fpscr\n";
    t += (s.seed.sr & 1) ? "\tsett\n" : "\tclrt\n";
    for (int k = 0; k < 16; k++) t += "\tfmov.s\t@r14+,fr" + std::to_string(k) + "\n";
    t += "\tfrchg\n";
    for (int k = 0; k < 16; k++) t += "\tfmov.s\t@r14+,fr" + std::to_string(k) + "\n";
    t += "\tfrchg\n\tlds.l\t@r14+,fpul\n\tlds.l\t@r14+,fpscr\n";
    t += body;
    t += "e" + n + ":\n";
    t += "\tmovt\tr3\n\tsts\tfpscr,r1\n\tmov.l\tr1,@r12\n\tsts\tfpul,r2\n\tmov.l\tr2,@(4,r12)\n";
    // R1 held qemu's flags: cleared before the registers are compared.
    t += "\tmov.l\tLk" + n + ",r2\n\tand\tr1,r2\n\tlds\tr2,fpscr\n\tmov\t#0,r1\n";
    for (int k = 15; k >= 0; k--) t += "\tfmov.s\tfr" + std::to_string(k) + ",@-r11\n";  // FR0 at 0xFC0
    t += "\tfrchg\n";
    for (int k = 15; k >= 0; k--) t += "\tfmov.s\tfr" + std::to_string(k) + ",@-r11\n";  // XF0 at 0xF80
    t += "\tbra\tHOLE\n\tnop\n";
    t += "\t.balign 4\nLin" + n + ":\t.long\tin" + n + "\nLk" + n + ":\t.long\t" + hex(fr_bit) + "\n";
    t += "in" + n + ":\n";
    for (uint32_t w : state) t += "\t.long\t" + hex(w) + "\n";
    t += "\t.long\t" + hex(fpul) + "\n\t.long\t" + hex(mode) + "\n";
    return s;
  }

 private:
  std::mt19937 random;
  Snippet s;
  int id = 0;
  std::string body;
  uint32_t state[32] = {};  // FR0-FR15 then XF0-XF15 as loaded (before the mode's bank choice)
  uint32_t fpul = 0, mode = 0;
  bool fpul_float = false;

  bool chance(int percent) { return int(random() % 100) < percent; }
  std::string fr(int n) { return "fr" + std::to_string(n); }
  std::string dr(int n) { return "dr" + std::to_string(n); }
  int any() { return int(random() % 16); }
  int even() { return 2 * int(random() % 8); }

  static uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

  // Single floats reaching the corners: zeros, subnormals, infinities, NaNs,
  // numbers near 1, huge and tiny ones, exact small integers.
  uint32_t value() {
    const uint32_t r = uint32_t(random());
    switch (random() % 10) {
      case 0: return r;
      case 1: return r & 0x807FFFFF;                          // subnormal or zero
      case 2: return (r & 0x80000000) | (chance(50) ? 0x7F800000 : 0);  // infinity or zero
      case 3: return (r & 0x80000000) | 0x7F800000 | (r & 0x7FFFFF) | 1;  // NaN
      case 4: return bits(float(int(r % 64) - 32));
      case 5: return (r & 0x807FFFFF) | ((126 + r % 4) << 23);  // near 1
      case 6: return (r & 0x807FFFFF) | ((230 + r % 24) << 23);  // huge
      case 7: return (r & 0x807FFFFF) | ((1 + r % 24) << 23);    // tiny normal
      default: return (r & 0x807FFFFF) | ((100 + r % 56) << 23);
    }
  }

  void put(const std::string& line) {
    body += "\t" + line + "\n";
    s.mnemonics.insert(line.substr(0, line.find_first_of(" \t")));
    // After FLDS or FCNVDS, FPUL holds a computed float, which may be a NaN of
    // either making: it must not be read as an integer (FLOAT, STS to Rn).
    if (line.rfind("flds", 0) == 0 || line.rfind("fcnvds", 0) == 0) fpul_float = true;
    if (line.rfind("lds r", 0) == 0) fpul_float = false;
  }
  // FLOAT FPUL, or when FPUL may hold a NaN, a fresh FPUL from a register.
  void float_from_fpul(const std::string& destination) {
    if (fpul_float) {
      put("lds r" + std::to_string(1 + random() % 10) + ",fpul");
    } else {
      put("float fpul," + destination);
    }
  }

  void set_mode(uint32_t m) {
    mode = m;
    fpul = value();
  }
  uint32_t bank_bit() { return chance(25) ? fr_bit : 0; }

  void singles() {
    set_mode(bank_bit());
    for (int i = 0, n = 1 + int(random() % 6); i < n; i++) {
      const int a = any(), b = any();
      switch (random() % 18) {
        case 0: put("fadd " + fr(a) + "," + fr(b)); break;
        case 1: put("fsub " + fr(a) + "," + fr(b)); break;
        case 2: put("fmul " + fr(a) + "," + fr(b)); break;
        case 3: put("fdiv " + fr(a) + "," + fr(b)); break;
        case 4: put("fsqrt " + fr(a)); break;
        case 5: put("fabs " + fr(a)); break;
        case 6: put("fneg " + fr(a)); break;
        case 7: put("fcmp/eq " + fr(a) + "," + fr(b)); break;
        case 8: put("fcmp/gt " + fr(a) + "," + fr(b)); break;
        case 9: put("fmov " + fr(a) + "," + fr(b)); break;
        case 10: put("fmac fr0," + fr(a) + "," + fr(b)); break;
        case 11: put(chance(50) ? "fldi0 " + fr(a) : "fldi1 " + fr(a)); break;
        case 12: float_from_fpul(fr(a)); break;
        case 13: put("flds " + fr(a) + ",fpul"); break;
        case 14: put("fsts fpul," + fr(a)); break;
        case 15:
          if (chance(50) || fpul_float) {
            put("lds r" + std::to_string(1 + random() % 10) + ",fpul");
          } else {
            put("sts fpul,r" + std::to_string(1 + random() % 10));
          }
          break;
        case 16: put("frchg"); break;
        default: float_from_fpul(fr(a)); break;
      }
    }
  }

  void doubles() {
    set_mode(pr | bank_bit());
    for (int i = 0, n = 1 + int(random() % 6); i < n; i++) {
      const int a = even(), b = even();
      switch (random() % 13) {
        case 0: put("fadd " + dr(a) + "," + dr(b)); break;
        case 1: put("fsub " + dr(a) + "," + dr(b)); break;
        case 2: put("fmul " + dr(a) + "," + dr(b)); break;
        case 3: put("fdiv " + dr(a) + "," + dr(b)); break;
        case 4: put("fsqrt " + dr(a)); break;
        case 5: put("fabs " + dr(a)); break;
        case 6: put("fneg " + dr(a)); break;
        case 7: put("fcmp/eq " + dr(a) + "," + dr(b)); break;
        case 8: put("fcmp/gt " + dr(a) + "," + dr(b)); break;
        case 9: float_from_fpul(dr(a)); break;
        case 10:
        case 11: put("fcnvsd fpul," + dr(a)); break;
        default: put("fcnvds " + dr(a) + ",fpul"); break;
      }
    }
  }

  // Register names of 64-bit moves: DRn or XDn.
  std::string pair() { return (chance(50) ? "xd" : "dr") + std::to_string(even()); }

  void pairs() {
    set_mode(sz | bank_bit());
    for (int i = 0, n = 1 + int(random() % 6); i < n; i++) {
      if (chance(85)) {
        put("fmov " + pair() + "," + pair());
      } else {
        put("fschg");
        return;  // the rest would be single moves
      }
    }
  }

  void single_memory() {
    set_mode(bank_bit());
    for (int i = 0, n = 1 + int(random() % 6); i < n; i++) {
      const int a = any();
      switch (random() % 9) {
        case 0: put("fmov.s @r13," + fr(a)); break;
        case 1: put("fmov.s @r13+," + fr(a)); break;
        case 2: put("fmov.s " + fr(a) + ",@r13"); break;
        case 3: put("fmov.s " + fr(a) + ",@-r13"); break;
        case 4: put("fmov.s @(r0,r13)," + fr(a)); break;
        case 5: put("fmov.s " + fr(a) + ",@(r0,r13)"); break;
        case 6: put("lds.l @r13+,fpul"); break;
        case 7: put("sts.l fpul,@-r13"); break;
        default: put("fschg"); return;  // the rest would be pair moves
      }
    }
  }

  // One FTRC of a value qemu and the chip agree on: below 2^31 and no NaN.
  void truncation() {
    const bool wide = chance(50);
    set_mode(wide ? pr : 0);
    const int a = wide ? even() : any();
    uint32_t& high = state[a];
    static const double edges[] = {2147483647.5, 2147483520.0, -2147483648.0, -2147483648.5, -2147483649.0,
                                   -1e30, -0.0, 0.75, -0.75, 1e-40, 123456789.9, -987654321.5};
    if (wide) {
      double v;
      if (chance(40)) {
        v = edges[random() % std::size(edges)];
      } else {
        v = std::ldexp(double(int32_t(random())) + double(random() % 1000) / 1000.0, -int(random() % 40));
      }
      const uint64_t b = std::bit_cast<uint64_t>(v);
      high = uint32_t(b >> 32);
      state[a + 1] = uint32_t(b);
      put("ftrc " + dr(a) + ",fpul");
    } else {
      float v = std::bit_cast<float>(value());
      if (std::isnan(v) || v >= 2147483648.0f) v = chance(50) ? 2147483520.0f : -2147483648.0f;
      if (chance(30)) v = float(edges[random() % std::size(edges)]);
      if (!(v < 2147483648.0f)) v = 0.5f;
      high = bits(v);
      put("ftrc " + fr(a) + ",fpul");
    }
  }

  // FPSCR and FPUL transfers, and the mode switches.
  void modes() {
    set_mode(bank_bit() | (chance(30) ? sz : 0));
    const uint32_t choices[] = {0, pr, sz, fr_bit, fr_bit | pr, fr_bit | sz};
    const int k = 1 + int(random() % 10);
    s.seed.r[k] = choices[random() % std::size(choices)];
    switch (random() % 5) {
      case 0: put("lds r" + std::to_string(k) + ",fpscr"); break;
      case 1: put("frchg"); put("frchg"); put("frchg"); break;
      case 2: put("fschg"); break;
      case 3: put("lds.l @r13+,fpscr"); break;
      default: put("sts.l fpul,@-r13"); put("lds.l @r13+,fpul"); break;
    }
    // A memory load of FPSCR gets a valid mode from the data area.
    body = "\tmov.l\tr" + std::to_string(k) + ",@r13\n" + body;
  }
};

// ---- Running. ----

// What the runner writes after a snippet: registers, then the data area.
struct Registers {
  uint32_t r[16], pc, pr, sr, gbr, mach, macl;
};
static_assert(sizeof(Registers) == 88);
struct Outcome {
  Registers regs;
  std::vector<uint8_t> data;
};

uint32_t word_at(const std::vector<uint8_t>& data, uint32_t offset) {
  uint32_t w;
  std::memcpy(&w, data.data() + offset, 4);
  return w;
}

bool float_nan(uint32_t w) { return (w & 0x7F800000) == 0x7F800000 && (w & 0x7FFFFF); }
bool double_nan(uint64_t w) { return (w & 0x7FF0000000000000) == 0x7FF0000000000000 && (w & 0xFFFFFFFFFFFFF); }

// The data area with NaNs made one pattern and FPSCR's flags dropped.
std::vector<uint8_t> canonical(std::vector<uint8_t> data, bool doubles) {
  auto set32 = [&](uint32_t offset, uint32_t w) { std::memcpy(data.data() + offset, &w, 4); };
  for (uint32_t offset = 0; offset < data_size; offset += 4) {
    if (offset == dump - data_base) continue;
    const bool registers = offset >= dump - data_base + 0x80;
    if (doubles && registers) {
      // The dump holds each pair as FRn (high word) then FRn+1.
      const uint64_t v = uint64_t(word_at(data, offset)) << 32 | word_at(data, offset + 4);
      if (double_nan(v)) set32(offset, 0x7FF80000), set32(offset + 4, 0);
      offset += 4;
    } else if (float_nan(word_at(data, offset))) {
      set32(offset, 0x7FC00000);
    }
  }
  set32(dump - data_base, word_at(data, dump - data_base) & 0x003C0003);
  return data;
}

Outcome run_ours(TestCpu& t, const Seed& seed, const std::vector<uint8_t>& data, uint32_t hole, Form form,
                 bool& arrived) {
  Sh4Core& cpu = *t.cpu;
  std::memcpy(t.host(data_base), data.data(), data.size());
  std::memcpy(cpu.reg.r, seed.r, sizeof seed.r);
  cpu.reg.pc = seed.pc;
  cpu.reg.pr = seed.pr;
  cpu.reg.gbr = seed.gbr;
  cpu.reg.mach = seed.mach;
  cpu.reg.macl = seed.macl;
  cpu.reg.sr = seed.sr & sh4::sr_mask;
  cpu.reg.t = seed.sr & 1;
  arrived = run_until(cpu, hole, form, 1000);
  Outcome o;
  std::memcpy(o.regs.r, cpu.reg.r, sizeof o.regs.r);
  o.regs.pc = cpu.reg.pc;
  o.regs.pr = cpu.reg.pr;
  o.regs.sr = cpu.sr_with_t();
  o.regs.gbr = cpu.reg.gbr;
  o.regs.mach = cpu.reg.mach;
  o.regs.macl = cpu.reg.macl;
  o.data.assign(t.host(data_base), t.host(data_base) + data_size);
  return o;
}

std::string describe(const Outcome& o) {
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line, "PC=%08X T=%u FPSCR=%08X FPUL=%08X R13=%08X\n", o.regs.pc, o.regs.r[3],
                word_at(o.data, 0xF00), word_at(o.data, 0xF04), o.regs.r[13]);
  text += line;
  for (int k = 0; k < 16; k++) {
    std::snprintf(line, sizeof line, "FR%-2d=%08X XF%-2d=%08X%s", k, word_at(o.data, 0xFC0 + 4 * k), k,
                  word_at(o.data, 0xF80 + 4 * k), k % 4 == 3 ? "\n" : "  ");
    text += line;
  }
  return text;
}

TEST(Sh4FpuQemu, SnippetsAgreeWithQemu) {
#if !defined(QEMU_SH4) || !defined(QEMU_RUNNER) || !defined(SH4_AS)
  GTEST_SKIP() << "qemu-sh4 or the SH-4 binutils were not found when the build was configured";
#else
  const char* seed_text = std::getenv("VESK_SH4_DIFF_SEED");
  const uint32_t seed = seed_text ? uint32_t(std::atoi(seed_text)) : 1;
  Generator generator(seed);
  std::vector<Generator::Snippet> snippets;
  std::set<std::string> mnemonics;
  std::vector<uint32_t> page_of;
  // The runner's probe for Q and M comes first (unused here: nothing below
  // touches them).
  std::string text = runner_probe;
  uint32_t offset = 16, page = 0;
  for (int i = 0; i < snippet_count; i++) {
    Generator::Snippet s = generator.make(i);
    // Worst case: prologue 39, body 7, epilogue 42 instructions, literals 8, inputs 136 bytes.
    if (offset + slot > 4096) {
      text += page_hole(page);
      page++;
      offset = 0;
    }
    text += "\t.org " + std::to_string(page * 0x2000 + offset) + "\n";
    std::string body = s.text;
    std::string hole = "H";  // appended: GCC 12 warns falsely on "literal" + std::string
    hole += std::to_string(page);
    for (size_t at; (at = body.find("HOLE")) != std::string::npos;) body.replace(at, 4, hole);
    text += body + "\t.balign 8\ned" + std::to_string(i) + ":\n";
    mnemonics.insert(s.mnemonics.begin(), s.mnemonics.end());
    page_of.push_back(page);
    snippets.push_back(std::move(s));
    // The assembler knows the real size; until then, allow for the longest.
    offset += slot;
  }
  const uint32_t code_size = close_pages(text, page);

  const std::string dir = make_temp_dir("vesk-sh4-fpu-");
  ASSERT_FALSE(dir.empty());
  std::vector<uint8_t> code;
  std::map<std::string, uint32_t> symbols;
  ASSERT_NO_FATAL_FAILURE(assemble_snippets(dir, text, code_base, code_size, code, symbols));
  for (int i = 0; i < snippet_count; i++) {
    ASSERT_LE(symbols.at("ed" + std::to_string(i)) - symbols.at("s" + std::to_string(i)), slot) << i;
  }

  std::vector<uint8_t> data(data_size);
  std::mt19937 fill(seed * 13 + 5);
  for (uint8_t& b : data) b = uint8_t(fill());

  std::vector<Seed> seeds;
  for (int i = 0; i < snippet_count; i++) {
    snippets[i].seed.pc = symbols.at("s" + std::to_string(i));
    seeds.push_back(snippets[i].seed);
  }
  const size_t record = 23 * 4 + data_size;  // the registers, the probe's R0, the data area
  std::vector<uint8_t> results;
  ASSERT_NO_FATAL_FAILURE(run_under_qemu(dir, code_base, code, data_base, data, page + 1, seeds, 0, record, results));

  TestCpu t(16u << 20);
  std::memcpy(t.host(code_base), code.data(), code.size());
  const bool keep_all = std::getenv("VESK_SH4_DIFF_ALL") != nullptr;
  int failures = 0;
  // Both forms of the fused operations: the soft one, and the host's where it has FMA3.
  const bool saved_fma = sh4_use_fma;
  for (const bool use_fma : {false, true}) {
    if (use_fma && !__builtin_cpu_supports("fma")) continue;
    sh4_use_fma = use_fma;
    for (int i = 0; i < snippet_count && (keep_all || failures < 5); i++) {
      const uint32_t hole = symbols.at("H" + std::to_string(page_of[i]));
      Outcome theirs;
      std::memcpy(&theirs.regs, results.data() + record * i, sizeof theirs.regs);
      theirs.data.assign(results.begin() + long(record * i + 92), results.begin() + long(record * (i + 1)));
      const std::vector<uint8_t> expect = canonical(theirs.data, snippets[i].doubles);
      for (const Form form : {Form::single, Form::chained, Form::returning, Form::run_loop}) {
        bool arrived = false;
        const Outcome ours = run_ours(t, snippets[i].seed, data, hole, form, arrived);
        const std::vector<uint8_t> mine = canonical(ours.data, snippets[i].doubles);
        if (arrived && std::memcmp(ours.regs.r, theirs.regs.r, sizeof ours.regs.r) == 0 &&
            ours.regs.pc == theirs.regs.pc && mine == expect)
          continue;
        failures++;
        std::string differ;
        for (uint32_t at = 0; at < data_size; at += 4) {
          if (word_at(mine, at) != word_at(expect, at)) differ += " " + hex(data_base + at);
        }
        const char* how = form == Form::single      ? "single"
                          : form == Form::chained   ? "chained"
                          : form == Form::returning ? "returning"
                                                    : "run loop";
        ADD_FAILURE() << "snippet " << i << " (" << how << (use_fma ? ", host FMA" : "") << ")"
                      << (arrived ? "" : " did not reach its end") << ", data differing at" << differ << "\n"
                      << snippets[i].text << "qemu:\n" << describe(theirs) << "ours:\n" << describe(ours);
        break;
      }
    }
  }
  sh4_use_fma = saved_fma;
  // The instructions the comparison is for all appeared.
  for (const char* m : {"fadd", "fsub", "fmul", "fdiv", "fsqrt", "float", "ftrc", "fcmp/eq", "fcmp/gt", "fabs", "fneg",
                        "fcnvsd", "fcnvds", "fmov", "fmov.s", "fmac", "fldi0", "fldi1", "flds", "fsts", "frchg",
                        "fschg", "lds", "sts", "lds.l", "sts.l"})
    EXPECT_TRUE(mnemonics.count(m)) << "no snippet holds " << m;
  if (failures == 0) run("rm -rf " + dir);
#endif
}

}  // namespace
}  // namespace vesk::test
