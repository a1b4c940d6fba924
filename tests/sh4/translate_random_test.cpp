// Translated code against the interpreter: random SH-4 programs drawn from
// the rows of the decode table that do not end the process, run for the same
// budgets on two CPUs, one with host code and one without. The whole state
// record, memory, cycles, debt, the run loop's counts and every access that
// reached the bus or went unanswered must agree.
//
// VESK_TRANSLATE_PROGRAMS=N runs N programs instead of the default number,
// VESK_TRANSLATE_SEED=S starts from another seed (for longer runs by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/services.h"
#include "sh4/translate.h"
#include "sh4/translate_board.h"

namespace vesk::test {
namespace {

using namespace sh4;

// Where things lie (P1 addresses of the RAM at 0x0C000000).
constexpr uint32_t code_area = 0x8C010000;  // 8 KB slots, one program each
constexpr uint32_t code_slots = 256;
constexpr uint32_t data_area = 0x8C300000;  // 64 KB of data and stack
constexpr uint32_t data_size = 0x10000;
constexpr uint32_t unanswered_area = 0x10000000;

// Registers by role: data registers take any value; base registers point
// at memory the accesses may use and change only by stepping; R10 points at
// the program's patch zone, which only safe instruction words overwrite.
constexpr uint8_t data_regs[] = {0, 1, 2, 3, 4, 5, 6, 7, 13, 14};
constexpr uint8_t base_regs[] = {8, 9, 11, 12, 15};
constexpr uint8_t r_patch = 10;

// Instruction words that may replace one another in the patch zone: plain,
// no memory, no fault in any state.
constexpr uint16_t safe_words[] = {0x0008, 0x0009, 0x0018, 0x0019, 0x0028, 0x0029, 0x0048,
                                   0x0058, 0x0002, 0x0012, 0x000A, 0x001A, 0x002A};

enum Role : uint8_t {
  none,
  dest,    // a general register written: a data register
  source,  // read only: any register
  base,    // an address register: a base register (may step)
  fpr,     // a floating-point register number
  bank,    // a banked register number 0-7
};

// How the generator uses a row.
enum Use : uint8_t {
  plain_op,      // one op, anywhere, also in delay slots
  r0_indexed,    // after MOV #imm,R0 (the address uses R0)
  pc_relative_op,  // one op, never in a slot
  single_only,   // needs PR = 0: free in single-precision programs, else after an FPSCR write
  cond_branch_op,
  jump,          // its own templates
  template_only, // written only by templates (they keep SR, PR, GBR and FPSCR sane)
  mac_l,         // after CLRS
  sleep_op,      // rarely
  never,         // ends the process whatever its operands
};

struct RowUse {
  const char* text;
  Use use;
  Role n, m;
};

// Every row of the decode table, by its text.
const RowUse row_uses[] = {
    {"MOV Rm,Rn", plain_op, dest, source},
    {"MOV.B Rm,@Rn", plain_op, base, source},
    {"MOV.W Rm,@Rn", plain_op, base, source},
    {"MOV.L Rm,@Rn", plain_op, base, source},
    {"MOV.B @Rm,Rn", plain_op, dest, base},
    {"MOV.W @Rm,Rn", plain_op, dest, base},
    {"MOV.L @Rm,Rn", plain_op, dest, base},
    {"MOV.B Rm,@-Rn", plain_op, base, source},
    {"MOV.W Rm,@-Rn", plain_op, base, source},
    {"MOV.L Rm,@-Rn", plain_op, base, source},
    {"MOV.B @Rm+,Rn", plain_op, dest, base},
    {"MOV.W @Rm+,Rn", plain_op, dest, base},
    {"MOV.L @Rm+,Rn", plain_op, dest, base},
    {"MOV.B Rm,@(R0,Rn)", r0_indexed, base, source},
    {"MOV.W Rm,@(R0,Rn)", r0_indexed, base, source},
    {"MOV.L Rm,@(R0,Rn)", r0_indexed, base, source},
    {"MOV.B @(R0,Rm),Rn", r0_indexed, dest, base},
    {"MOV.W @(R0,Rm),Rn", r0_indexed, dest, base},
    {"MOV.L @(R0,Rm),Rn", r0_indexed, dest, base},
    {"MOV #imm,Rn", plain_op, dest, none},
    {"MOV.W @(disp,PC),Rn", pc_relative_op, dest, none},
    {"MOV.L @(disp,PC),Rn", pc_relative_op, dest, none},
    {"MOV.B @(disp,GBR),R0", plain_op, none, none},
    {"MOV.W @(disp,GBR),R0", plain_op, none, none},
    {"MOV.L @(disp,GBR),R0", plain_op, none, none},
    {"MOV.B R0,@(disp,GBR)", plain_op, none, none},
    {"MOV.W R0,@(disp,GBR)", plain_op, none, none},
    {"MOV.L R0,@(disp,GBR)", plain_op, none, none},
    {"MOV.B R0,@(disp,Rn)", plain_op, none, base},
    {"MOV.W R0,@(disp,Rn)", plain_op, none, base},
    {"MOV.L Rm,@(disp,Rn)", plain_op, base, source},
    {"MOV.B @(disp,Rm),R0", plain_op, none, base},
    {"MOV.W @(disp,Rm),R0", plain_op, none, base},
    {"MOV.L @(disp,Rm),Rn", plain_op, dest, base},
    {"MOVA @(disp,PC),R0", pc_relative_op, none, none},
    {"MOVT Rn", plain_op, dest, none},
    {"SWAP.B Rm,Rn", plain_op, dest, source},
    {"SWAP.W Rm,Rn", plain_op, dest, source},
    {"XTRCT Rm,Rn", plain_op, dest, source},
    {"ADD Rm,Rn", plain_op, dest, source},
    {"ADD #imm,Rn", plain_op, dest, none},
    {"ADDC Rm,Rn", plain_op, dest, source},
    {"ADDV Rm,Rn", plain_op, dest, source},
    {"CMP/EQ #imm,R0", plain_op, none, none},
    {"CMP/EQ Rm,Rn", plain_op, source, source},
    {"CMP/HS Rm,Rn", plain_op, source, source},
    {"CMP/GE Rm,Rn", plain_op, source, source},
    {"CMP/HI Rm,Rn", plain_op, source, source},
    {"CMP/GT Rm,Rn", plain_op, source, source},
    {"CMP/PZ Rn", plain_op, source, none},
    {"CMP/PL Rn", plain_op, source, none},
    {"CMP/STR Rm,Rn", plain_op, source, source},
    {"DIV1 Rm,Rn", plain_op, dest, source},
    {"DIV0S Rm,Rn", plain_op, source, source},
    {"DIV0U", plain_op, none, none},
    {"DMULS.L Rm,Rn", plain_op, source, source},
    {"DMULU.L Rm,Rn", plain_op, source, source},
    {"DT Rn", plain_op, dest, none},
    {"EXTS.B Rm,Rn", plain_op, dest, source},
    {"EXTS.W Rm,Rn", plain_op, dest, source},
    {"EXTU.B Rm,Rn", plain_op, dest, source},
    {"EXTU.W Rm,Rn", plain_op, dest, source},
    {"MAC.L @Rm+,@Rn+", mac_l, base, base},
    {"MAC.W @Rm+,@Rn+", plain_op, base, base},
    {"MUL.L Rm,Rn", plain_op, source, source},
    {"MULS.W Rm,Rn", plain_op, source, source},
    {"MULU.W Rm,Rn", plain_op, source, source},
    {"NEG Rm,Rn", plain_op, dest, source},
    {"NEGC Rm,Rn", plain_op, dest, source},
    {"SUB Rm,Rn", plain_op, dest, source},
    {"SUBC Rm,Rn", plain_op, dest, source},
    {"SUBV Rm,Rn", plain_op, dest, source},
    {"AND Rm,Rn", plain_op, dest, source},
    {"AND #imm,R0", plain_op, none, none},
    {"AND.B #imm,@(R0,GBR)", r0_indexed, none, none},
    {"NOT Rm,Rn", plain_op, dest, source},
    {"OR Rm,Rn", plain_op, dest, source},
    {"OR #imm,R0", plain_op, none, none},
    {"OR.B #imm,@(R0,GBR)", r0_indexed, none, none},
    {"TAS.B @Rn", plain_op, base, none},
    {"TST Rm,Rn", plain_op, source, source},
    {"TST #imm,R0", plain_op, none, none},
    {"TST.B #imm,@(R0,GBR)", r0_indexed, none, none},
    {"XOR Rm,Rn", plain_op, dest, source},
    {"XOR #imm,R0", plain_op, none, none},
    {"XOR.B #imm,@(R0,GBR)", r0_indexed, none, none},
    {"ROTL Rn", plain_op, dest, none},
    {"ROTR Rn", plain_op, dest, none},
    {"ROTCL Rn", plain_op, dest, none},
    {"ROTCR Rn", plain_op, dest, none},
    {"SHAL Rn", plain_op, dest, none},
    {"SHAR Rn", plain_op, dest, none},
    {"SHLL Rn", plain_op, dest, none},
    {"SHLR Rn", plain_op, dest, none},
    {"SHLL2 Rn", plain_op, dest, none},
    {"SHLR2 Rn", plain_op, dest, none},
    {"SHLL8 Rn", plain_op, dest, none},
    {"SHLR8 Rn", plain_op, dest, none},
    {"SHLL16 Rn", plain_op, dest, none},
    {"SHLR16 Rn", plain_op, dest, none},
    {"SHAD Rm,Rn", plain_op, dest, source},
    {"SHLD Rm,Rn", plain_op, dest, source},
    {"BF label", cond_branch_op, none, none},
    {"BF/S label", cond_branch_op, none, none},
    {"BT label", cond_branch_op, none, none},
    {"BT/S label", cond_branch_op, none, none},
    {"BRA label", jump, none, none},
    {"BRAF Rn", jump, none, none},
    {"BSR label", jump, none, none},
    {"BSRF Rn", jump, none, none},
    {"JMP @Rn", jump, none, none},
    {"JSR @Rn", jump, none, none},
    {"RTS", jump, none, none},
    {"RTE", jump, none, none},
    {"CLRT", plain_op, none, none},
    {"SETT", plain_op, none, none},
    {"CLRS", plain_op, none, none},
    {"SETS", plain_op, none, none},
    {"CLRMAC", plain_op, none, none},
    {"NOP", plain_op, none, none},
    {"SLEEP", sleep_op, none, none},
    {"TRAPA #imm", never, none, none},
    {"LDC Rm,SR", template_only, none, none},
    {"LDC Rm,GBR", plain_op, base, none},
    {"LDC Rm,VBR", plain_op, source, none},
    {"LDC Rm,SSR", plain_op, source, none},
    {"LDC Rm,SPC", plain_op, source, none},
    {"LDC Rm,DBR", plain_op, source, none},
    {"LDC Rm,Rn_BANK", plain_op, source, bank},
    {"LDC.L @Rm+,SR", template_only, none, none},
    {"LDC.L @Rm+,GBR", template_only, none, none},
    {"LDC.L @Rm+,VBR", plain_op, base, none},
    {"LDC.L @Rm+,SSR", plain_op, base, none},
    {"LDC.L @Rm+,SPC", plain_op, base, none},
    {"LDC.L @Rm+,DBR", plain_op, base, none},
    {"LDC.L @Rm+,Rn_BANK", plain_op, base, bank},
    {"LDS Rm,MACH", plain_op, source, none},
    {"LDS Rm,MACL", plain_op, source, none},
    {"LDS Rm,PR", template_only, none, none},
    {"LDS.L @Rm+,MACH", plain_op, base, none},
    {"LDS.L @Rm+,MACL", plain_op, base, none},
    {"LDS.L @Rm+,PR", template_only, none, none},
    {"STC SR,Rn", plain_op, dest, none},
    {"STC GBR,Rn", plain_op, dest, none},
    {"STC VBR,Rn", plain_op, dest, none},
    {"STC SSR,Rn", plain_op, dest, none},
    {"STC SPC,Rn", plain_op, dest, none},
    {"STC SGR,Rn", plain_op, dest, none},
    {"STC DBR,Rn", plain_op, dest, none},
    {"STC Rm_BANK,Rn", plain_op, dest, bank},
    {"STC.L SR,@-Rn", plain_op, base, none},
    {"STC.L GBR,@-Rn", plain_op, base, none},
    {"STC.L VBR,@-Rn", plain_op, base, none},
    {"STC.L SSR,@-Rn", plain_op, base, none},
    {"STC.L SPC,@-Rn", plain_op, base, none},
    {"STC.L SGR,@-Rn", plain_op, base, none},
    {"STC.L DBR,@-Rn", plain_op, base, none},
    {"STC.L Rm_BANK,@-Rn", plain_op, base, bank},
    {"STS MACH,Rn", plain_op, dest, none},
    {"STS MACL,Rn", plain_op, dest, none},
    {"STS PR,Rn", plain_op, dest, none},
    {"STS.L MACH,@-Rn", plain_op, base, none},
    {"STS.L MACL,@-Rn", plain_op, base, none},
    {"STS.L PR,@-Rn", plain_op, base, none},
    {"LDTLB", plain_op, none, none},
    {"PREF @Rn", plain_op, source, none},
    {"OCBI @Rn", plain_op, source, none},
    {"OCBP @Rn", plain_op, source, none},
    {"OCBWB @Rn", plain_op, source, none},
    {"MOVCA.L R0,@Rn", plain_op, base, none},
    {"LDS Rm,FPUL", plain_op, source, none},
    {"LDS Rm,FPSCR", template_only, none, none},
    {"LDS.L @Rm+,FPUL", plain_op, base, none},
    {"LDS.L @Rm+,FPSCR", template_only, none, none},
    {"STS FPUL,Rn", plain_op, dest, none},
    {"STS FPSCR,Rn", plain_op, dest, none},
    {"STS.L FPUL,@-Rn", plain_op, base, none},
    {"STS.L FPSCR,@-Rn", plain_op, base, none},
    {"FSCHG", single_only, none, none},
    {"FRCHG", plain_op, none, none},
    {"FSTS FPUL,FRn", plain_op, fpr, none},
    {"FLDS FRm,FPUL", plain_op, fpr, none},
    {"FLOAT FPUL,FRn", plain_op, fpr, none},
    {"FTRC FRm,FPUL", plain_op, fpr, none},
    {"FNEG FRn", plain_op, fpr, none},
    {"FABS FRn", plain_op, fpr, none},
    {"FSQRT FRn", plain_op, fpr, none},
    {"FSRRA FRn", plain_op, fpr, none},
    {"FLDI0 FRn", single_only, fpr, none},
    {"FLDI1 FRn", single_only, fpr, none},
    {"FCNVSD FPUL,DRn", plain_op, fpr, none},
    {"FCNVDS DRm,FPUL", plain_op, fpr, none},
    {"FIPR FVm,FVn", plain_op, fpr, fpr},
    {"FSCA FPUL,DRn", plain_op, fpr, none},
    {"FTRV XMTRX,FVn", plain_op, fpr, none},
    {"FADD FRm,FRn", plain_op, fpr, fpr},
    {"FSUB FRm,FRn", plain_op, fpr, fpr},
    {"FMUL FRm,FRn", plain_op, fpr, fpr},
    {"FDIV FRm,FRn", plain_op, fpr, fpr},
    {"FCMP/EQ FRm,FRn", plain_op, fpr, fpr},
    {"FCMP/GT FRm,FRn", plain_op, fpr, fpr},
    {"FMOV.S @(R0,Rm),FRn", r0_indexed, fpr, base},
    {"FMOV.S FRm,@(R0,Rn)", r0_indexed, base, fpr},
    {"FMOV.S @Rm,FRn", plain_op, fpr, base},
    {"FMOV.S @Rm+,FRn", plain_op, fpr, base},
    {"FMOV.S FRm,@Rn", plain_op, base, fpr},
    {"FMOV.S FRm,@-Rn", plain_op, base, fpr},
    {"FMOV FRm,FRn", plain_op, fpr, fpr},
    {"FMAC FR0,FRm,FRn", single_only, fpr, fpr},
};

const RowUse* use_of_row(int row) {
  for (const RowUse& u : row_uses)
    if (std::string(u.text) == row_text[row]) return &u;
  return nullptr;
}

int row_named(const char* text) {
  for (int r = 0; r < row_count; r++)
    if (std::string(row_text[r]) == text) return r;
  ADD_FAILURE() << "no row " << text;
  return 0;
}

// The words of one piece of the program; `fix` says how the last word that
// needs a target gets it once the layout is known.
struct Segment {
  enum Fix : uint8_t { no_fix, cond, far, braf, mova, loop_back };
  std::vector<uint16_t> words;
  Fix fix = no_fix;
  uint32_t fix_word = 0;   // the word patched (the branch, or the MOVA)
  uint32_t loop_word = 0;  // loop_back: the word the loop goes back to
  int target = -1;         // segment index, chosen at layout
};

struct Program {
  std::vector<Segment> segments;
  std::vector<uint16_t> words;
  uint32_t start = 0;
  std::vector<uint32_t> segment_address;
  bool mixed = false;  // PR may be 1
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  uint32_t below(uint32_t n) { return uint32_t(random_() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  uint32_t bits() { return uint32_t(random_()); }

  uint8_t pick(const uint8_t* from, size_t count) { return from[below(uint32_t(count))]; }
  uint8_t data_reg() { return pick(data_regs, std::size(data_regs)); }
  uint8_t base_reg() { return pick(base_regs, std::size(base_regs)); }
  uint8_t any_reg() { return uint8_t(below(16)); }

  uint16_t word_of(int row, uint32_t n, uint32_t m, uint32_t low) {
    const Sh4Core::DecodeRow& r = sh4_chained_rows[row];
    uint32_t w = r.code;
    switch (r.format) {
      case 1: w |= n << 8; break;
      case 2: w |= n << 8 | m << 4; break;
      case 3: w |= n << 8 | (low & 0xFF); break;
      case 4: case 5: case 9: case 10: case 11: case 14: case 15: w |= low & 0xFF; break;
      case 6: case 7: w |= m << 4 | (low & 15); break;
      case 8: w |= n << 8 | m << 4 | (low & 15); break;
      case 12: case 13: w |= n << 8 | (low & 0xFF); break;
      case 16: w |= low & 0xFFF; break;
      case 17: w |= n << 8 | (m & 7) << 4; break;
      case 18: w |= (n & 3) << 10 | (m & 3) << 8; break;
      case 19: w |= (n & 3) << 10; break;
      case 20: w |= (n & 7) << 9; break;
      default: break;
    }
    return uint16_t(w);
  }

  uint32_t field(Role role, int avoid) {
    for (;;) {
      uint32_t r = 0;
      switch (role) {
        case none: return 0;
        case dest: r = data_reg(); break;
        case source: r = any_reg(); break;
        case base: r = base_reg(); break;
        case fpr: return below(16);
        case bank: return below(8);
      }
      if (int(r) != avoid) return r;
    }
  }

  // One op of a row with operands its role allows; `avoid` is a register it
  // must not write (a loop's counter).
  uint16_t op_of_row(int row, int avoid = -1) {
    const RowUse& u = *use_of_row(row);
    const uint32_t n = field(u.n, u.n == dest ? avoid : -1);
    const uint32_t m = field(u.m, u.m == dest ? avoid : -1);
    return word_of(row, n, m, bits());
  }

  // A row for one free op: in a delay slot only plain ops.
  int free_row(bool slot, bool single) {
    for (;;) {
      const int row = int(below(row_count));
      const RowUse* u = use_of_row(row);
      if (!u) continue;
      if (u->use == plain_op) return row;
      if (!slot && u->use == pc_relative_op) return row;
      if (u->use == single_only && single) return row;
    }
  }

  // A free op whose register writes avoid `avoid` (a loop's counter, never
  // R0, which some rows write unnamed).
  uint16_t free_op(bool slot, int avoid = -1) { return op_of_row(free_row(slot, !program_.mixed), avoid); }

  Program make() {
    program_ = Program{};
    program_.mixed = chance(40);
    const uint32_t count = 8 + below(72);
    bool patched = false;
    for (uint32_t s = 0; s < count; s++) {
      if (!patched && chance(8)) {
        patched = true;
        patch_zone_ = int(program_.segments.size());
        patch_length_ = 4 + below(9);
        for (uint32_t k = 0; k < patch_length_; k++) add({safe_words[below(std::size(safe_words))]});
        continue;
      }
      segment();
    }
    // Back to the start, for as long as the budget lasts.
    Segment back;
    back.words = {0xA000, 0x0009};  // BRA to the first segment; NOP
    back.fix = Segment::far;
    back.target = 0;
    program_.segments.push_back(back);
    layout();
    return program_;
  }

  // Runs of accesses off one base register are drawn too.
  bool runs = false;
  // The percentage of segments drawn from the shapes of compiled code.
  uint32_t shapes = 12;
  int patch_zone_ = -1;  // the segment where the patch zone begins
  uint32_t patch_length_ = 0;

 private:
  void add(std::vector<uint16_t> words) {
    Segment s;
    s.words = std::move(words);
    program_.segments.push_back(s);
  }

  // w, then DT R7 and BF back to word loop_word of w (BF/S with a free op in
  // its slot, delayed_chance percent of the time), the branch fixed at layout.
  void add_counted_loop(std::vector<uint16_t> w, uint32_t loop_word, uint32_t delayed_chance) {
    w.push_back(0x4710);  // DT R7
    Segment s;
    s.loop_word = loop_word;
    s.fix_word = uint32_t(w.size());
    const bool delayed = chance(delayed_chance);
    w.push_back(delayed ? 0x8F00 : 0x8B00);
    if (delayed) w.push_back(free_op(true, 7));
    s.words = w;
    s.fix = Segment::loop_back;
    program_.segments.push_back(s);
  }

  uint16_t r0_setup() { return word_of(row_named("MOV #imm,Rn"), 0, 0, below(256)); }

  // A value of FPSCR with PR clear (single-precision programs) or any
  // allowed one: SZ and PR never both. The bits are those of the value >> 16.
  uint32_t fpscr_high() {
    static const uint8_t single[] = {0x00, 0x10, 0x20, 0x30};
    static const uint8_t mixed[] = {0x00, 0x10, 0x20, 0x30, 0x08, 0x28};
    return program_.mixed ? mixed[below(6)] : single[below(4)];
  }

  // Accesses off one base register as copies and structure code make them:
  // loads or stores at displacements, with steps, ADD #imm to the base and
  // plain register ops between.
  void run_segment() {
    struct Form {
      const char* row;
      char base;  // the field that names the base: n, m, or g for GBR
      bool store;
    };
    static const Form forms[] = {
        {"MOV.L @(disp,Rm),Rn", 'm', false}, {"MOV.L @Rm,Rn", 'm', false},       {"MOV.L @Rm+,Rn", 'm', false},
        {"MOV.W @Rm,Rn", 'm', false},         {"MOV.B @Rm+,Rn", 'm', false},      {"MOV.W @(disp,Rm),R0", 'm', false},
        {"MOV.B @(disp,Rm),R0", 'm', false},  {"MOV.L Rm,@(disp,Rn)", 'n', true}, {"MOV.L Rm,@Rn", 'n', true},
        {"MOV.L Rm,@-Rn", 'n', true},         {"MOV.W Rm,@-Rn", 'n', true},       {"MOV.B Rm,@Rn", 'n', true},
        {"MOV.W R0,@(disp,Rn)", 'm', true},   {"MOV.B R0,@(disp,Rn)", 'm', true}, {"STS.L PR,@-Rn", 'n', true},
    };
    static const Form gbr_forms[] = {{"MOV.L @(disp,GBR),R0", 'g', false}, {"MOV.W @(disp,GBR),R0", 'g', false},
                                     {"MOV.L R0,@(disp,GBR)", 'g', true},  {"MOV.B R0,@(disp,GBR)", 'g', true}};
    const bool gbr = chance(20);
    const uint8_t base = base_reg();
    const bool stores = chance(50);
    std::vector<uint16_t> w;
    for (uint32_t k = 0, count = 2 + below(7); k < count; k++) {
      const uint32_t what = below(10);
      if (what == 0 && !gbr) {
        static const int8_t steps[] = {4, 8, 16, -4, -8, 1, 2};
        w.push_back(uint16_t(0x7000 | base << 8 | uint8_t(steps[below(7)])));  // ADD #step,base
        continue;
      }
      if (what == 1) {
        w.push_back(word_of(row_named("ADD Rm,Rn"), data_reg(), any_reg(), 0));
        continue;
      }
      // Mostly one kind, as a copy loop's halves are.
      const bool store = chance(80) ? stores : !stores;
      const Form* f;
      do {
        f = gbr ? &gbr_forms[below(std::size(gbr_forms))] : &forms[below(std::size(forms))];
      } while (f->store != store);
      const uint32_t other = store ? any_reg() : data_reg();
      const uint32_t n = f->base == 'n' ? base : other, m = f->base == 'm' ? base : other;
      w.push_back(word_of(row_named(f->row), n, m, below(gbr ? 16 : 8)));
    }
    add(w);
  }

  // A data register other than R7 (a loop's counter).
  uint8_t data_reg_but_7() {
    for (;;)
      if (const uint8_t r = data_reg(); r != 7) return r;
  }

  // The shapes compiled integer code is made of: ADDC, SUBC and NEGC chains
  // from a known T, DMULU.L or DMULS.L with MACH and MACL read back and a
  // SHLL/ROTCL pair, a byte or halfword loop through the extensions and the
  // tests into T, a jump table through BRAF on a data value, SHLD or SHAD
  // by a count a MOV #imm set (maybe changed or kept by an op between), a
  // partition loop whose branch goes into its block's own tail, a row of
  // rotates on one register (SWAP.W, ROTL, ROTR) with T read or not behind,
  // and a table load indexed by SHLL2 R0 (R0 read behind it or not), and
  // a loop longer than a block (64-bit arithmetic's).
  void shape_segment() {
    switch (below(9)) {
      case 0: {
        std::vector<uint16_t> w = {uint16_t(chance(50) ? 0x0008 : 0x0018)};  // CLRT or SETT
        // Ops that leave T between it and the chain: MOV, ADD, NEG, SHLL2,
        // DMULU.L, STS MACL.
        static const uint16_t keeping[] = {0x6003, 0x300C, 0x600B, 0x4008, 0x3005, 0x001A};
        for (uint32_t k = 0, n = chance(50) ? below(4) : 0; k < n; k++) {
          const uint16_t op = keeping[below(6)];
          const bool two = op >> 12 == 3 || op >> 12 == 6;  // Rm,Rn
          w.push_back(uint16_t(op | data_reg() << 8 | (two ? any_reg() << 4 : 0)));
        }
        static const uint16_t carries[] = {0x300E, 0x300A, 0x600A};  // ADDC, SUBC, NEGC
        for (uint32_t k = 0, n = 2 + below(5); k < n; k++)
          w.push_back(uint16_t(carries[below(3)] | data_reg() << 8 | any_reg() << 4));
        if (chance(50)) w.push_back(uint16_t(0x0029 | data_reg() << 8));  // MOVT
        return add(w);
      }
      case 1: {
        const uint8_t high = data_reg(), low = data_reg();
        std::vector<uint16_t> w = {uint16_t((chance(70) ? 0x3005 : 0x300D) | data_reg() << 8 | any_reg() << 4),
                                   uint16_t(0x000A | high << 8), uint16_t(0x001A | low << 8),
                                   uint16_t(0x4000 | low << 8),
                                   uint16_t(0x4024 | high << 8)};  // DMULU/DMULS; STS MACH; STS MACL; SHLL; ROTCL
        // Another multiply behind (MUL.L or DMULU.L), with STS MACL maybe read twice.
        if (chance(40)) {
          w.push_back(uint16_t((chance(50) ? 0x0007 : 0x3005) | data_reg() << 8 | any_reg() << 4));
          for (uint32_t k = below(3); k > 0; k--) w.push_back(uint16_t(0x001A | data_reg() << 8));
        }
        return add(w);
      }
      case 2: {
        // MOV #k,R7; L: maybe a store first; MOV.B or MOV.W @Rb+,Rd; an
        // extension; a test into T; maybe a store of it; DT R7; BF L (or BF/S
        // with a slot); the base stepped back.
        const uint32_t trips = 1 + below(40);
        const bool halves = chance(40);
        // Or a scan down, as a sort's: MOV.B, MOV.W or MOV.L @Rb,Rd; ADD #-size,Rb.
        const bool down = chance(30);
        const uint32_t size = down && chance(40) ? 4 : halves ? 2 : 1;
        const uint8_t b = base_reg(), d = data_reg_but_7(), e = data_reg_but_7();
        std::vector<uint16_t> w = {uint16_t(0xE700 | trips)};
        if (chance(30)) w.push_back(uint16_t(0x2000 | base_reg() << 8 | e << 4));  // a fill's MOV.B Re,@Rb' first
        if (down) {
          w.push_back(uint16_t((size == 4 ? 0x6002 : size == 2 ? 0x6001 : 0x6000) | d << 8 | b << 4));
          w.push_back(uint16_t(0x7000 | b << 8 | uint8_t(-int32_t(size))));
        } else {
          w.push_back(uint16_t((halves ? 0x6005 : 0x6004) | d << 8 | b << 4));
        }
        static const uint16_t extensions[] = {0x600C, 0x600D, 0x600E, 0x600F};
        w.push_back(uint16_t(extensions[below(4)] | e << 8 | d << 4));
        static const uint16_t tests[] = {0x2008, 0x3000, 0x3006, 0x3003};  // TST, CMP/EQ, CMP/HI, CMP/GE
        if (chance(30)) w.push_back(uint16_t((chance(50) ? 0x4011 : 0x4015) | e << 8));  // CMP/PZ, CMP/PL
        else w.push_back(uint16_t(tests[below(4)] | e << 8 | d << 4));
        if (chance(40)) w.push_back(uint16_t(0x0029 | data_reg_but_7() << 8));  // MOVT
        if (chance(40)) w.push_back(uint16_t(0x2000 | base_reg() << 8 | e << 4));  // MOV.B Re,@Rb'
        w.push_back(0x4710);  // DT R7
        Segment s;
        s.loop_word = 1;
        s.fix_word = uint32_t(w.size());
        const bool delayed = chance(40);
        w.push_back(delayed ? 0x8F00 : 0x8B00);
        if (delayed) w.push_back(uint16_t(0x7000 | e << 8 | below(256)));  // ADD #imm,Re
        w.push_back(uint16_t(0x7000 | b << 8 | uint8_t((down ? 1 : -1) * int32_t(trips * size))));
        s.words = w;
        s.fix = Segment::loop_back;
        program_.segments.push_back(s);
        return;
      }
      case 3: {
        static const int8_t counts[] = {0, 1, 7, 16, 29, 31, -1, -3, -16, -25, -31, -32, 32, -64};
        const uint8_t c = data_reg(), d = data_reg();
        std::vector<uint16_t> w = {uint16_t(0xE000 | c << 8 | uint8_t(counts[below(std::size(counts))]))};
        if (chance(30)) w.push_back(uint16_t(chance(50) ? 0x7001 | c << 8 : 0x300C | data_reg() << 8 | any_reg() << 4));
        w.push_back(uint16_t((chance(50) ? 0x400D : 0x400C) | d << 8 | c << 4));  // SHLD or SHAD Rc,Rd
        return add(w);
      }
      case 4: {
        // MOV #k,R7; L: MOV.L @Rb+,Rd; a compare into T; BT/S, BF/S (a slot),
        // BT or BF into T; up to three free ops, or a quicksort's swap; T: up
        // to two ops, mostly on registers; DT R7; BF L (or BF/S with a slot);
        // the base stepped back; BRA on, with a slot. The swap: MOV #j,Ri
        // before the loop; MOV Ri,Rs; SHLL2 Rs; ADD Rc,Rs; MOV Rb,Rt; MOV.L
        // @Rs,Re; ADD #-64,Rt; ADD #1 (or #-1),Ri; MOV.L Re,@(60,Rt); MOV.L
        // Rd,@Rs: through Ri * 4 + Rc, and back where the first load read.
        const uint32_t trips = 1 + below(30);
        const uint8_t b = base_reg(), d = data_reg_but_7();
        static const uint16_t compares[] = {0x3003, 0x3007, 0x3000, 0x2008, 0x3006};  // CMP/GE, /GT, /EQ, TST, CMP/HI
        static const uint16_t register_ops[] = {0x300C, 0x7000, 0x200A, 0x6003, 0x4008, 0x3008};  // ADD, ADD #, XOR, MOV, SHLL2, SUB
        auto register_op = [&] {
          const uint16_t op = register_ops[below(std::size(register_ops))];
          if (op == 0x7000 || op == 0x4008) return uint16_t(op | data_reg_but_7() << 8 | (op == 0x7000 ? below(256) : 0));
          return uint16_t(op | data_reg_but_7() << 8 | any_reg() << 4);
        };
        uint8_t x[5];  // Ri, Rs, Rt, Re distinct from Rd and R7
        x[0] = d;
        for (uint32_t k = 1; k < 5; k++)
          for (bool again = true; again;) {
            x[k] = data_reg_but_7();
            again = std::find(x, x + k, x[k]) != x + k;
          }
        const uint8_t i = x[1], sw = x[2], t = x[3], e = x[4], c = base_reg();
        const bool swap = chance(40);
        std::vector<uint16_t> w;
        if (swap) w.push_back(uint16_t(0xE000 | i << 8 | below(16)));
        const uint32_t head = uint32_t(w.size()) + 1;
        w.insert(w.end(), {uint16_t(0xE700 | trips), uint16_t(0x6006 | d << 8 | b << 4),
                           uint16_t(compares[below(std::size(compares))] | d << 8 | any_reg() << 4)});
        const uint32_t into = uint32_t(w.size());
        static const uint16_t branches[] = {0x8D00, 0x8F00, 0x8900, 0x8B00};  // BT/S, BF/S, BT, BF
        const uint16_t branch = branches[below(4)];
        w.push_back(branch);
        const uint16_t swap_ops[] = {uint16_t(0x6003 | sw << 8 | i << 4), uint16_t(0x4008 | sw << 8),
                                     uint16_t(0x300C | sw << 8 | c << 4), uint16_t(0x6003 | t << 8 | b << 4),
                                     uint16_t(0x6002 | e << 8 | sw << 4), uint16_t(0x70C0 | t << 8),
                                     uint16_t((chance(80) ? 0x7001 : 0x70FF) | i << 8),
                                     uint16_t(0x100F | t << 8 | e << 4), uint16_t(0x2002 | sw << 8 | d << 4)};
        uint32_t next_swap = 0;
        if (branch == 0x8D00 || branch == 0x8F00)
          w.push_back(swap ? swap_ops[next_swap++] : chance(70) ? register_op() : free_op(true, 7));
        if (swap) w.insert(w.end(), swap_ops + next_swap, std::end(swap_ops));
        else for (uint32_t k = below(4); k > 0; k--) w.push_back(free_op(false, 7));
        const uint32_t tail = uint32_t(w.size());
        // (Behind a swap only Rd changes: the other registers stay addresses.)
        auto tail_op = [&](bool slot) {
          if (swap) return uint16_t(0x7000 | d << 8 | below(256));
          return chance(slot ? 70 : 80) ? register_op() : free_op(slot, 7);
        };
        for (uint32_t k = below(3); k > 0; k--) w.push_back(tail_op(false));
        w.push_back(0x4710);  // DT R7
        const uint32_t back = uint32_t(w.size());
        const bool delayed = chance(40);
        w.push_back(uint16_t((delayed ? 0x8F00 : 0x8B00) | ((head - back - 2) & 0xFF)));
        if (delayed) w.push_back(tail_op(true));
        w[into] = uint16_t(w[into] | ((tail - into - 2) & 0xFF));
        w.push_back(uint16_t(0x7000 | b << 8 | uint8_t(-int32_t(4 * trips))));
        Segment s;
        s.fix = Segment::far;
        s.fix_word = uint32_t(w.size());
        w.push_back(0xA000);
        w.push_back(free_op(true));
        s.words = w;
        program_.segments.push_back(s);
        return;
      }
      case 5: {
        const uint8_t d = data_reg();
        static const uint16_t rotates[] = {0x6009, 0x4004, 0x4005};  // SWAP.W Rd,Rd, ROTL, ROTR
        std::vector<uint16_t> w;
        for (uint32_t k = 0, n = 2 + below(4); k < n; k++) {
          const uint16_t r = rotates[below(3)];
          w.push_back(uint16_t(r | d << 8 | (r == 0x6009 ? d << 4 : 0)));
        }
        if (chance(50)) w.push_back(uint16_t(0x0029 | data_reg() << 8));  // MOVT
        return add(w);
      }
      case 6: {
        // MOV Rd,R0; AND #15,R0; SHLL2 R0; MOV.L or MOV.W @(R0,Rb),Re; maybe ADD R0,Rf.
        const uint16_t load = chance(70) ? 0x000E : 0x000D;
        std::vector<uint16_t> w = {uint16_t(0x6003 | data_reg() << 4), 0xC90F, 0x4008,
                                   uint16_t(load | data_reg() << 8 | base_reg() << 4)};
        if (chance(30)) w.push_back(uint16_t(0x300C | data_reg() << 8));
        return add(w);
      }
      case 8: {
        // MOV #k,R7; L: 60 to 76 ops, half of them carries, products and
        // shifts on data registers, the others free; DT R7; BF L (or BF/S L
        // with a slot). The block at L falls through into one that goes back.
        static const uint16_t register_ops[] = {0x300E, 0x300A, 0x3005, 0x001A, 0x000A, 0x4000,
                                                0x4024, 0x6003, 0x200A, 0x300C, 0x0008};
        std::vector<uint16_t> w = {uint16_t(0xE700 | (1 + below(8)))};
        for (uint32_t k = 60 + below(17); k > 0; k--) {
          if (chance(50)) {
            w.push_back(free_op(true, 7));
            continue;
          }
          const uint16_t op = register_ops[below(std::size(register_ops))];
          const bool two = op >> 12 == 3 || op >> 12 == 6 || op >> 12 == 2;  // Rm,Rn
          w.push_back(op == 0x0008 ? op : uint16_t(op | data_reg_but_7() << 8 | (two ? any_reg() << 4 : 0)));
        }
        return add_counted_loop(w, 1, 40);
      }
      default: {
        // MOV Rd,R0; AND #3,R0; SHLL2 R0; BRAF R0; NOP; then four entries of
        // BRA to the end with an ADD #i,Re in the slot.
        const uint8_t e = data_reg();
        std::vector<uint16_t> w = {uint16_t(0x6003 | data_reg() << 4), 0xC903, 0x4008, 0x0023, 0x0009};
        for (uint32_t i = 0; i < 4; i++) {
          const uint32_t entry = uint32_t(w.size());  // the BRA's word; the end is word 13
          w.push_back(uint16_t(0xA000 | ((2 * 13 - 2 * entry - 4) / 2)));
          w.push_back(uint16_t(0x7000 | e << 8 | (i + 1)));
        }
        return add(w);
      }
    }
  }

  void segment() {
    if (runs && chance(30)) return run_segment();
    if (shapes && chance(shapes)) return shape_segment();
    const uint32_t kind = below(100);
    const uint8_t r1 = 1;  // templates use R1 and R0 as scratch
    if (kind < 49) return add({free_op(false)});
    if (kind < 52) {
      // A counted loop back to its own first op: MOV #n,R1; body; DT R1; BF
      // or BF/S with a slot. Its head starts a block that branches to itself.
      add({uint16_t(0xE100 | r1 << 8 | (1 + below(8)))});
      const int head = int(program_.segments.size());
      std::vector<uint16_t> body;
      for (uint32_t k = 1 + below(8); k > 0; k--) body.push_back(free_op(false));
      add(body);
      Segment s;
      const bool delayed = chance(50);
      s.words = {uint16_t(0x4010 | r1 << 8), uint16_t(delayed ? 0x8F00 : 0x8B00)};
      if (delayed) s.words.push_back(free_op(true));
      s.fix = Segment::cond;
      s.fix_word = 1;
      s.target = head;
      program_.segments.push_back(s);
      return;
    }
    if (kind < 58) {
      // MOV #imm,R0, then an op whose address uses R0.
      static const char* const rows[] = {"MOV.B Rm,@(R0,Rn)", "MOV.W Rm,@(R0,Rn)", "MOV.L Rm,@(R0,Rn)",
                                         "MOV.B @(R0,Rm),Rn", "MOV.W @(R0,Rm),Rn", "MOV.L @(R0,Rm),Rn",
                                         "AND.B #imm,@(R0,GBR)", "OR.B #imm,@(R0,GBR)", "TST.B #imm,@(R0,GBR)",
                                         "XOR.B #imm,@(R0,GBR)", "FMOV.S @(R0,Rm),FRn", "FMOV.S FRm,@(R0,Rn)"};
      return add({r0_setup(), op_of_row(row_named(rows[below(std::size(rows))]))});
    }
    if (kind < 66) {
      // A conditional branch, with its slot when delayed.
      static const char* const rows[] = {"BT label", "BF label", "BT/S label", "BF/S label"};
      const int row = row_named(rows[below(4)]);
      Segment s;
      s.words = {word_of(row, 0, 0, 0)};
      if (sh4_chained_rows[row].kind == branch_delayed) s.words.push_back(free_op(true));
      s.fix = Segment::cond;
      s.fix_word = 0;
      program_.segments.push_back(s);
      return;
    }
    if (kind < 72) {
      // BRA or BSR and a slot.
      Segment s;
      s.words = {uint16_t(chance(50) ? 0xA000 : 0xB000), free_op(true)};
      s.fix = Segment::far;
      program_.segments.push_back(s);
      return;
    }
    if (kind < 75) {
      // MOV #imm,R1; BRAF R1 or BSRF R1; slot.
      Segment s;
      s.words = {word_of(row_named("MOV #imm,Rn"), r1, 0, 0), uint16_t((chance(50) ? 0x0023 : 0x0003) | r1 << 8),
                 free_op(true)};
      s.fix = Segment::braf;
      program_.segments.push_back(s);
      return;
    }
    if (kind < 80) {
      // MOVA; ADD #imm,R0; then JMP, JSR, RTS (through PR) or RTE (through SPC).
      Segment s;
      s.words = {0xC700, 0x7000};
      switch (below(4)) {
        case 0: s.words.push_back(0x402B); break;  // JMP @R0
        case 1: s.words.push_back(0x400B); break;  // JSR @R0
        case 2: s.words.insert(s.words.end(), {0x402A, 0x000B}); break;  // LDS R0,PR; RTS
        default:
          // LDC R0,SPC; STC SR,R1; LDC R1,SSR; RTE
          s.words.insert(s.words.end(), {0x404E, uint16_t(0x0002 | r1 << 8), uint16_t(0x403E | r1 << 8), 0x002B});
          break;
      }
      s.words.push_back(free_op(true));
      s.fix = Segment::mova;
      program_.segments.push_back(s);
      return;
    }
    if (kind < 82) {
      // RTS to wherever PR points (always a segment start) and a slot.
      return add({0x000B, free_op(true)});
    }
    if (kind < 85) {
      // SR with some of S, Q, M, IMASK, RB and BL flipped; through LDC or LDC.L.
      static const uint16_t flips[][3] = {
          {0xE202, 0x0009, 0x0009},  // MOV #2,R2: S
          {0xE201, 0x4218, 0x0009},  // MOV #1,R2; SHLL8 R2: Q
          {0xE202, 0x4218, 0x0009},  // M
          {0xE230, 0x0009, 0x0009},  // IMASK bits 4-5
          {0xE220, 0x4228, 0x4218},  // MOV #0x20,R2; SHLL16; SHLL8: RB
          {0xE210, 0x4228, 0x4218},  // BL
      };
      const uint16_t* f = flips[below(6)];
      std::vector<uint16_t> w = {0x0102 /* STC SR,R1 */, f[0], f[1], f[2], 0x212A /* XOR R2,R1 */};
      if (chance(50)) {
        w.push_back(0x410E);  // LDC R1,SR
      } else {
        w.insert(w.end(), {0x2F16 /* MOV.L R1,@-R15 */, 0x4F07 /* LDC.L @R15+,SR */});
      }
      return add(w);
    }
    if (kind < 89) {
      // FPSCR from a register or from the stack, then maybe the ops that need PR 0.
      std::vector<uint16_t> w = {uint16_t(0xE100 | fpscr_high()), 0x4128 /* SHLL16 R1 */};
      if (chance(50)) {
        w.push_back(0x416A);  // LDS R1,FPSCR
      } else {
        w.insert(w.end(), {0x2F16, 0x4F66 /* LDS.L @R15+,FPSCR */});
      }
      add(w);
      if (program_.mixed && chance(60)) {
        // PR is 0 here only when the value had it clear; make sure.
        std::vector<uint16_t> single = {uint16_t(0xE100 | (below(4) * 0x10)), 0x4128, 0x416A};
        static const char* const rows[] = {"FSCHG", "FLDI0 FRn", "FLDI1 FRn", "FMAC FR0,FRm,FRn"};
        for (uint32_t k = 0, n = 1 + below(3); k < n; k++) single.push_back(op_of_row(row_named(rows[below(4)])));
        add(single);
      }
      return;
    }
    if (kind < 91) {
      // CLRS; MAC.L.
      return add({0x0048, op_of_row(row_named("MAC.L @Rm+,@Rn+"))});
    }
    if (kind < 94 && patch_zone_ >= 0) {
      // A safe word into the patch zone: MOV #safe,R0; MOV.W R0,@(disp,R10).
      const uint16_t safe = safe_words[below(std::size(safe_words))];
      const uint32_t disp = below(patch_length_);
      if (chance(70)) return add({uint16_t(0xE000 | safe), uint16_t(0x8100 | r_patch << 4 | disp)});
      // The low byte of a word (even byte address: the little-endian low half).
      return add({uint16_t(0xE000 | safe), uint16_t(0x8000 | r_patch << 4 | (2 * disp))});
    }
    if (kind < 95) {
      // PR and GBR through the stack.
      if (chance(50)) return add({0x4F22 /* STS.L PR,@-R15 */, 0x4F26 /* LDS.L @R15+,PR */});
      return add({0x4F13 /* STC.L GBR,@-R15 */, 0x4F17 /* LDC.L @R15+,GBR */});
    }
    if (kind < 97) {
      // A base register that is also the loaded or stored register.
      const uint16_t copy = uint16_t(0x6003 | 3 << 8 | pick(base_regs, 3) << 4);  // MOV R8/R9/R11,R3
      static const uint16_t self[] = {0x6336, 0x6335, 0x6334, 0x2336, 0x2335, 0x2334};
      return add({copy, self[below(6)]});
    }
    if (kind < 99) {
      // A counted loop: MOV #k,R7; L: (ops) DT R7; BF L (or BF/S L with a slot).
      const uint32_t body = below(3);
      std::vector<uint16_t> w = {uint16_t(0xE700 | (1 + below(40)))};
      for (uint32_t k = 0; k < body; k++) w.push_back(free_op(true, 7));
      // Back to the DT alone (the fused delay loop) or to the first op of the body.
      const uint32_t loop_word = chance(50) ? uint32_t(w.size()) : 1;
      return add_counted_loop(w, loop_word, 30);
    }
    if (chance(3)) return add({0x001B});  // SLEEP
    add({free_op(false)});
  }

  // Addresses, then every branch gets a target it can reach.
  void layout() {
    Program& p = program_;
    uint32_t at = 0;
    for (const Segment& s : p.segments) {
      p.segment_address.push_back(at);
      at += 2 * uint32_t(s.words.size());
    }
    const uint32_t end = at;
    auto reachable = [&](int64_t low, int64_t high, int fallback) {
      std::vector<int> in;
      for (size_t k = 0; k < p.segments.size(); k++) {
        const int64_t a = p.segment_address[k];
        if (a >= low && a <= high) in.push_back(int(k));
      }
      return in.empty() ? fallback : in[below(uint32_t(in.size()))];
    };
    for (size_t k = 0; k < p.segments.size(); k++) {
      Segment& s = p.segments[k];
      const uint32_t a = p.segment_address[k] + 2 * s.fix_word;
      const int next = int(k + 1 < p.segments.size() ? k + 1 : 0);
      uint16_t& w = s.words[s.fix_word];
      switch (s.fix) {
        case Segment::no_fix: break;
        case Segment::cond: {
          const int t = s.target >= 0 ? s.target : reachable(int64_t(a) + 4 - 256, int64_t(a) + 4 + 254, next);
          const int32_t d = (int32_t(p.segment_address[t]) - int32_t(a) - 4) / 2;
          w = uint16_t((w & 0xFF00) | (d & 0xFF));
          break;
        }
        case Segment::far: {
          const int t = s.target >= 0 ? s.target : reachable(0, end, next);
          const int32_t d = (int32_t(p.segment_address[t]) - int32_t(a) - 4) / 2;
          w = uint16_t((w & 0xF000) | (d & 0xFFF));
          break;
        }
        case Segment::braf: {
          // MOV #imm,R1 before BRAF at a + 2: the target is (a + 2) + 4 + imm.
          const uint32_t branch = a + 2;
          const int t = reachable(int64_t(branch) + 4 - 128, int64_t(branch) + 4 + 126, next);
          const int32_t imm = int32_t(p.segment_address[t]) - int32_t(branch) - 4;
          w = uint16_t((w & 0xFF00) | (imm & 0xFF));
          break;
        }
        case Segment::mova: {
          const uint32_t base4 = (a + 4) & ~3u;
          const int t = reachable(int64_t(base4) - 128, int64_t(base4) + 1020 + 127, next);
          const int32_t diff = int32_t(p.segment_address[t]) - int32_t(base4);
          const int32_t d = diff < 0 ? 0 : std::min(diff / 4, 255);
          const int32_t imm = diff - 4 * d;  // -128 to 127 by the range above
          w = uint16_t(0xC700 | d);
          s.words[s.fix_word + 1] = uint16_t(0x7000 | (imm & 0xFF));
          break;
        }
        case Segment::loop_back: {
          const int32_t target = int32_t(p.segment_address[k] + 2 * s.loop_word);
          w = uint16_t((w & 0xFF00) | (((target - int32_t(a) - 4) / 2) & 0xFF));
          break;
        }
      }
    }
    for (const Segment& s : p.segments) p.words.insert(p.words.end(), s.words.begin(), s.words.end());
  }

  std::mt19937 random_;
  Program program_;
};

std::string listing(const Program& p) {
  std::string out;
  char line[96];
  for (size_t i = 0; i < p.words.size(); i++) {
    const uint32_t row = sh4::row_of(p.words[i]);
    std::snprintf(line, sizeof line, "  %08X: %04X %s\n", p.start + 2 * uint32_t(i), p.words[i],
                  row ? row_text[row - 1] : "(undecodable)");
    out += line;
  }
  return out;
}

// Floats worth having in registers: zeros, ones, fractions, big and tiny
// values, infinities and a denormal; memory supplies NaNs of its own.
uint32_t nice_float(Generator& g) {
  static const uint32_t values[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x40490FDB, 0x3EAAAAAB,
                                    0x4B800000, 0xCF000000, 0x4F000000, 0x7F7FFFFF, 0x00000001, 0x007FFFFF,
                                    0x7F800000, 0xFF800000, 0x42F60000, 0x3DCCCCCD};
  if (g.chance(70)) return values[g.below(std::size(values))];
  return (g.bits() & 0x3FFFFFFF) | (g.chance(50) ? 0x80000000u : 0);  // finite, any sign
}

struct Pair {
  TranslateBoard interpreted, translated;
};

void start_program(TranslateBoard& b, const Program& p, const std::vector<uint8_t>& data,
                   const Sh4::Registers& regs) {
  Sh4Core& cpu = *b.cpu;
  cpu.reset();
  b.put_code(p.start, p.words);
  std::memcpy(b.host(data_area, data_size), data.data(), data_size);
  cpu.bump_generation();  // memory changed behind the CPU
  std::memcpy(&cpu.reg, &regs, 70 * 4);
  b.accesses.clear();
  b.unhandled.clear();
}

// Memory is compared where the programs reach (their code slot and the
// data area with room for the stepping base registers), or all of it.
std::string compare(Pair& pair, uint32_t code_at, bool all_memory = false) {
  Sh4Core& a = *pair.interpreted.cpu;
  Sh4Core& b = *pair.translated.cpu;
  Sh4::State sa, sb;
  a.get_state(sa);
  b.get_state(sb);
  std::string why;
  char text[160];
  if (std::memcmp(&sa, &sb, sizeof sa) != 0) {
    const uint32_t* wa = reinterpret_cast<const uint32_t*>(&sa);
    const uint32_t* wb = reinterpret_cast<const uint32_t*>(&sb);
    for (size_t i = 0; i < sizeof sa / 4; i++) {
      if (wa[i] == wb[i]) continue;
      std::snprintf(text, sizeof text, "state word at offset %zu: interpreted %08X translated %08X\n", 4 * i, wa[i],
                    wb[i]);
      why += text;
    }
  }
  auto same_memory = [&](uint32_t from, uint32_t length) {
    const uint8_t* x = pair.interpreted.host(from, length);
    const uint8_t* y = pair.translated.host(from, length);
    if (std::memcmp(x, y, length) == 0) return;
    for (uint32_t i = 0; i < length; i++) {
      if (x[i] == y[i]) continue;
      std::snprintf(text, sizeof text, "memory at %08X: interpreted %02X translated %02X\n", from + i, x[i], y[i]);
      why += text;
      return;
    }
  };
  if (all_memory) {
    same_memory(0x8C000000, pair.interpreted.ram_bytes);
  } else {
    same_memory(code_at & ~0x1FFFu, 0x3000);
    same_memory(data_area - 0x10000, 0x30000);
  }
  auto same = [&](const char* what, uint64_t x, uint64_t y) {
    if (x == y) return;
    std::snprintf(text, sizeof text, "%s: interpreted %llu translated %llu\n", what, (unsigned long long)x,
                  (unsigned long long)y);
    why += text;
  };
  same("cycles_run", a.cycles_run, b.cycles_run);
  same("debt", uint32_t(a.reg.debt), uint32_t(b.reg.debt));
  same("instructions_run", a.instructions_run, b.instructions_run);
  same("cycles_skipped", a.cycles_skipped, b.cycles_skipped);
  same("generation", a.reg.generation, b.reg.generation);
  same("outside_access", a.outside_access, b.outside_access);
  // The loop check's counters: a fault in how translated code steps them
  // shows here first, long before it changes a register.
  same("check_countdown", uint32_t(a.check_countdown), uint32_t(b.check_countdown));
  same("check_interval", uint32_t(a.check_interval), uint32_t(b.check_interval));
  same("backoff_wait", uint32_t(a.backoff_wait), uint32_t(b.backoff_wait));
  same("backoff_exponent", a.backoff_exponent, b.backoff_exponent);
  same("watched loop head", a.loop_snapshot[16], b.loop_snapshot[16]);
  same("idle calls", pair.interpreted.idle_calls, pair.translated.idle_calls);
  if (pair.interpreted.unhandled != pair.translated.unhandled) why += "the unanswered accesses differ\n";
  if (pair.interpreted.accesses != pair.translated.accesses) why += "the accesses that reached the bus differ\n";
  return why;
}

uint32_t env_number(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

TEST(TranslateRandom, EveryRowIsGeneratedOrEndsTheProcess) {
  for (int r = 0; r < row_count; r++) {
    const RowUse* u = use_of_row(r);
    ASSERT_NE(u, nullptr) << row_text[r];
    if (u->use == never) {
      EXPECT_EQ(std::string(row_text[r]), "TRAPA #imm");
    }
  }
}

// With data_on_code_pages the program sits at the start of its slot and the
// data that GBR reaches (GBR - 128 up to GBR + 1020) lies behind its code,
// on the code's pages; the other base registers point into the data area.
void run_programs(uint32_t default_count, bool data_on_code_pages, bool runs = false) {
  const uint32_t count = env_number("VESK_TRANSLATE_PROGRAMS", default_count);
  const uint32_t first_seed = env_number("VESK_TRANSLATE_SEED", 1);
  sh4_use_fma = host_allows_sh4_fma();

  auto pair = std::make_unique<Pair>();
  pair->translated.cpu->enable_host_code();
  ASSERT_TRUE(pair->translated.cpu->has_host_code);
  Sh4Core& translated = *pair->translated.cpu;
  Sh4Core& interpreted = *pair->interpreted.cpu;

  uint32_t failures = 0;
  uint64_t slow_paths = 0, translated_blocks = 0;
  uint32_t stored_near_code = 0;  // programs that changed data on their code's pages
  for (uint32_t k = 0; k < count && failures < 3; k++) {
    const uint32_t seed = first_seed + k;
    Generator g(seed * 2654435761u);
    g.runs = runs;
    // None where the programs are to store beside their code, as they did.
    if (data_on_code_pages) g.shapes = 0;
    Program p = g.make();
    // A quarter of the programs translated as on a host without BMI2.
    if (k % 4 == 3) translated.translator->use_bmi2 = false;
    else translated.translator->use_bmi2 = __builtin_cpu_supports("bmi2");
    // The layout was made from 0: the start keeps MOVA's alignment.
    p.start = code_area + (k % code_slots) * 0x2000 + 4 * g.below(0x400);
    std::vector<uint8_t> data(data_size);
    for (uint32_t i = 0; i < data_size; i += 4) {
      const uint32_t v = g.chance(20) ? nice_float(g) : g.chance(30) ? g.below(64) : g.bits();
      std::memcpy(&data[i], &v, 4);
    }
    Sh4::Registers regs{};
    for (uint8_t r : data_regs) regs.r[r] = g.chance(30) ? g.below(64) - 32 : g.bits();
    regs.r[8] = data_area + 0x4000 + 4 * g.below(0x400);
    regs.r[9] = data_area + 0x8000 + g.below(0x1000);
    regs.r[10] = g.patch_zone_ >= 0 ? p.start + p.segment_address[size_t(g.patch_zone_)] : data_area;
    regs.r[11] = unanswered_area + 4 * g.below(0x400);
    regs.r[12] = TranslateBoard::io_base + g.below(0x1000);
    regs.r[15] = data_area + 0xF000;
    for (uint32_t i = 0; i < 8; i++) regs.r_bank[i] = g.bits();
    regs.gbr = data_area + 0x2000 + g.below(0x800);
    regs.pr = p.start;
    regs.mach = g.bits();
    regs.macl = g.bits();
    regs.vbr = g.bits();
    regs.ssr = g.bits();
    regs.spc = g.bits();
    regs.sr = 0x700000F0 | (g.bits() & 0x302);  // MD, RB, BL, IMASK 15; S, Q, M at random
    regs.t = g.below(2);
    for (uint32_t i = 0; i < 16; i++) regs.fr[i] = nice_float(g), regs.xf[i] = nice_float(g);
    regs.fpul = g.chance(50) ? nice_float(g) : g.bits();
    regs.fpscr = (g.chance(50) ? 0x100000u : 0) | (g.chance(50) ? 0x200000u : 0) | 0x40001;
    if (p.mixed && !(regs.fpscr & 0x100000) && g.chance(50)) regs.fpscr |= 0x80000;
    regs.pc = p.start;

    // Keep both block stores in step: drop both well before the translator would.
    if (translated.translator->capacity - translated.translator->size < (2u << 20) ||
        translated.op_pool.size() > Sh4Core::op_pool_room / 2) {
      interpreted.drop_blocks();
      translated.drop_blocks();
    }
    std::vector<uint8_t> near_code;
    if (data_on_code_pages) {
      p.start = code_area + (k % code_slots) * 0x2000 + 4 * g.below(0x40);
      regs.pc = regs.pr = p.start;
      if (g.patch_zone_ >= 0) regs.r[10] = p.start + p.segment_address[size_t(g.patch_zone_)];
      const uint32_t code_end = (p.start + 2 * uint32_t(p.words.size()) + 3) & ~3u;
      regs.gbr = code_end + 0x100 + 4 * g.below(0x40);
      near_code.resize(0x500);
      for (uint32_t i = 0; i < near_code.size(); i += 4) {
        const uint32_t v = g.chance(20) ? nice_float(g) : g.chance(30) ? g.below(64) : g.bits();
        std::memcpy(&near_code[i], &v, 4);
      }
    }
    for (TranslateBoard* b : {&pair->interpreted, &pair->translated}) {
      start_program(*b, p, data, regs);
      if (near_code.empty()) continue;
      std::memcpy(b->host(regs.gbr - 0x100, uint32_t(near_code.size())), near_code.data(), near_code.size());
    }
    const bool watch = g.chance(5);
    if (watch) {
      const uint32_t at = p.start + p.segment_address[g.below(uint32_t(p.segments.size()))];
      for (Sh4Core* cpu : {&interpreted, &translated}) {
        cpu->watch_on = 1;
        cpu->watch_pc = at & 0x1FFFFFFF;
        cpu->drop_blocks();
      }
    }

    std::string why;
    for (uint32_t run = 0, runs = 1 + g.below(3); run < runs && why.empty(); run++) {
      const int budget = int(1 + g.below(g.chance(20) ? 100 : 4000));
      interpreted.run(budget);
      translated.run(budget);
      why = compare(*pair, p.start);
    }
    slow_paths += translated.slow_paths.size();
    if (!near_code.empty() &&
        std::memcmp(pair->translated.host(regs.gbr - 0x100), near_code.data(), near_code.size()) != 0)
      stored_near_code++;
    if (!why.empty() && std::getenv("VESK_TRANSLATE_DEBUG")) {
      for (Sh4Core* cpu : {&interpreted, &translated}) {
        std::fprintf(stderr, "%s:", cpu == &translated ? "translated" : "interpreted");
        for (const Sh4Core::Block& b : cpu->blocks) std::fprintf(stderr, " %08X+%u", b.start, b.op_count);
        std::fprintf(stderr, "\n");
      }
    }
    if (!why.empty()) {
      failures++;
      ADD_FAILURE() << "program " << seed << (p.mixed ? " (PR may be set)" : "") << ":\n"
                    << why << listing(p);
    }
    if (watch) {
      for (Sh4Core* cpu : {&interpreted, &translated}) {
        cpu->watch_on = 0;
        cpu->drop_blocks();
      }
    }
  }
  EXPECT_EQ(compare(*pair, 0, true), "");
  translated_blocks = translated.blocks_decoded;
  EXPECT_GT(translated_blocks, count) << "blocks were translated";
  EXPECT_GT(translated.translator->tails_written, count / 200) << "branches into their block's own tail";
  if (!data_on_code_pages) {
    EXPECT_GT(translated.translator->steps_joined, count / 20) << "tails whose steps back to the start were joined";
  }
  EXPECT_GT(translated.translator->trip_sites_written, count / 50) << "loops kept an access's page from trip to trip";
  EXPECT_GT(translated.translator->next_blocks_written, count / 50) << "loops longer than a block ran on inline";
  EXPECT_GT(translated.translator->counters_held, count / 50) << "loops held cycles_left and their counter";
  if (!data_on_code_pages) {
    EXPECT_GT(translated.translator->t_sets_moved, count / 10) << "compares set T behind their branch's jump";
    EXPECT_GT(translated.translator->stepped_sites_written, count / 50) << "swaps kept their pages through an index";
    EXPECT_GT(translated.translator->followers_written, count / 25) << "stores followed a load's page";
  }
  if (!data_on_code_pages) {
    EXPECT_GT(translated.translator->index_shifts_folded, count / 50) << "table loads took SHLL2 R0 as their scale";
  }
  if (runs) {
    EXPECT_GT(translated.translator->spans_written, count) << "stretches shared their lookups";
    EXPECT_GT(translated.translator->spans_keeping_pages, count / 20) << "loops kept their pages";
  }
  if (data_on_code_pages) {
    // Nearly a quarter of the programs change data beside their code, and
    // more than a quarter of the default ones; the programs past the default
    // number raise the bound by a fifth each, below the rate of long runs.
    const uint32_t extra = count > default_count ? count - default_count : 0;
    EXPECT_GT(stored_near_code, std::min(count, default_count) / 4 + extra / 5) << "stores beside code";
  }
  (void)slow_paths;
}

TEST(TranslateRandom, ProgramsAgreeWithTheInterpreter) {
#if defined(__SANITIZE_ADDRESS__)
  run_programs(800, false);
#else
  run_programs(3000, false);
#endif
}

TEST(TranslateRandom, ProgramsWithDataOnTheirCodePagesAgreeWithTheInterpreter) {
#if defined(__SANITIZE_ADDRESS__)
  run_programs(300, true);
#else
  run_programs(1000, true);
#endif
}

// Stretches of loads and stores off one base register share their page
// lookups in translated code: bases aligned or not, on RAM, on pages nobody
// answers and on I/O, GBR runs on the code's own pages.
TEST(TranslateRandom, ProgramsWithRunsOfAccessesAgreeWithTheInterpreter) {
#if defined(__SANITIZE_ADDRESS__)
  run_programs(300, false, true);
  run_programs(150, true, true);
#else
  run_programs(1200, false, true);
  run_programs(600, true, true);
#endif
}

}  // namespace
}  // namespace vesk::test
