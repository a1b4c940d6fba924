// Random integer, data-transfer and branch snippets run under qemu-sh4 and on
// our core; registers, T, S, Q, M, MACH, MACL and the data area must agree.
//
// Snippets are generated as assembly, assembled by binutils and packed a few
// dozen to a 4 KB code page, each page followed by one qemu leaves unmapped.
// Here a snippet runs from its start to its end label. Under qemu it runs from
// a prologue that sets T, Q and M (qemu 7.2 does not carry them through the
// signal context that seeds the other registers) and goes on past its end into
// the hole: into its first word when T is clear, its second when T is set.
// tests/sh4/qemu/runner.c records the state there, then runs a DIV1 probe that
// shows whether Q equals M. So T, S, Q == M (all that user code can observe of
// Q and M) and the registers and data are compared. One qemu process runs
// every snippet.
//
// Excluded by rule: rows outside this file's reach (the system and FPU rows,
// tested with their own module), RTE, and what qemu-sh4 7.2 runs differently
// from the hardware: MAC.W with S set, and MAC.W at addresses 2 mod 4 (qemu
// reads its operands as 32-bit words), MAC.L and MAC.W through one register
// (qemu reads both operands before it steps the register, the manual reads the
// second behind the first), and ADDV and SUBV with Rm other than Rn (qemu
// writes ADDV's sum to Rm and computes SUBV's T from the result and Rm), and
// DIV1 Rn,Rn and DIV1 by 0 (qemu reads the divisor after shifting the
// dividend, and takes subtracting 0 for a borrow), and
// T after ROTL and ROTR (qemu leaves it unchanged): each is followed at once by
// a compare, so only its result is compared. MAC.L with S set ends our process and is
// left out; accesses are aligned, since misaligned ones are address errors on
// the hardware and in qemu but not here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sh4/qemu_snippets.h"
#include "sh4/sh4_test_util.h"

namespace vesk::test {
namespace {

constexpr uint32_t code_base = 0x0C100000;
constexpr uint32_t data_base = 0x0C010000;
constexpr uint32_t data_size = 4096;
constexpr uint32_t gbr_value = data_base + 0x100;
constexpr uint32_t pointer_low = data_base + 0x400, pointer_high = data_base + 0xC00;
constexpr int snippet_count = 1600;

using Seed = SnippetSeed;

// ---- The generator. ----

class Generator {
 public:
  explicit Generator(uint32_t seed) : random(seed) {}

  struct Snippet {
    std::string body;  // instructions, labels local to the snippet
    std::vector<std::string> words, longs;  // literal pool: .word then .long
    int instruction_words = 0;
    Seed seed{};
    uint32_t t = 0, q = 0, m = 0;
    int bytes() const {
      const int body_bytes = (2 * instruction_words + 3) & ~3;
      return ((body_bytes + 2 * int(words.size()) + 3) & ~3) + 4 * int(longs.size());
    }
  };

  Snippet make(int id) {
    snippet = Snippet{};
    this->id = id;
    labels = 0;
    s_set = chance(25);
    for (int i = 0; i < 16; i++) known[i] = snippet.seed.r[i] = value();
    if (snippet.seed.r[15] >= 0xFFFFFF80) known[15] = snippet.seed.r[15] = 0x7F;
    for (int i = 0; i < 3; i++) {
      const int r = dest();
      known[r] = snippet.seed.r[r] = pointer(4);
    }
    snippet.seed.pr = value();
    snippet.seed.gbr = gbr_value;
    snippet.seed.mach = value();
    snippet.seed.macl = value();
    const uint32_t t = random() & 1, q = random() & 1, m = random() & 1;
    snippet.seed.sr = s_set ? 2 : 0;
    snippet.t = t, snippet.q = q, snippet.m = m;
    // qemu's prologue: DIV0S of registers with the right signs sets Q and M.
    put("p" + std::to_string(id) + ":");
    if (!q && !m) {
      put("div0u");
    } else {
      auto with_sign = [&](uint32_t sign, int other) {
        for (int n = 0; n < 16; n++)
          if (n != other && (snippet.seed.r[n] >> 31) == sign) return n;
        const int n = other == 14 ? 13 : 14;
        snippet.seed.r[n] = sign ? (snippet.seed.r[n] | 0x80000000) : (snippet.seed.r[n] & 0x7FFFFFFF);
        known[n] = snippet.seed.r[n];
        return n;
      };
      const int rm = with_sign(m, -1);
      const int rn = (snippet.seed.r[rm] >> 31) == q ? rm : with_sign(q, rm);
      put("div0s " + r(rm) + "," + r(rn));
    }
    put(t ? "sett" : "clrt");
    put("s" + std::to_string(id) + ":");
    const int fragments = 6 + int(random() % 14);
    for (int f = 0; f < fragments && snippet.instruction_words < 160; f++) fragment();
    // The end, then qemu's way into the hole behind the page (the packer names it).
    put("bra e" + std::to_string(id));
    put(plain_op().insn);
    put("e" + std::to_string(id) + ":");
    put("bt T" + std::to_string(id));
    put("bra HOLE");
    put("nop");
    put("T" + std::to_string(id) + ":");
    put("bra HOLE+2");
    put("nop");
    return snippet;
  }

 private:
  struct Piece {
    std::vector<std::string> setup;
    std::string insn;
  };

  std::mt19937 random;
  Snippet snippet;
  int id = 0;
  int labels = 0;
  bool s_set = false;
  int reserved = -1;  // holds a branch target while a slot is made
  bool in_loop = false;
  std::optional<uint32_t> known[16];

  bool chance(int percent) { return int(random() % 100) < percent; }
  int reg() { return int(random() % 16); }
  // R15 is only read: qemu-user takes an R15 of -128 to -1 for an atomic
  // (gUSA) sequence and rewinds PC and R15 when a signal comes.
  int dest() { return int(random() % 15); }
  std::string r(int n) { return "r" + std::to_string(n); }
  std::string label() { return "L" + std::to_string(id) + "_" + std::to_string(labels++); }

  uint32_t value() {
    static const uint32_t edges[] = {0, 1, 2, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000000, 0x7FFFFFFF, 0x8000,
                                     0x7FFF, 0xFFFF, 0x80, 0x7F, 0xFF, 0x100, 0xFFFF8000, 31, 32, 0xFFFFFFE0};
    switch (random() % 4) {
      case 0: return edges[random() % (sizeof edges / sizeof edges[0])];
      case 1: return uint32_t(random() % 256);
      case 2: return uint32_t(-int32_t(random() % 256));
      default: return uint32_t(random());
    }
  }

  uint32_t pointer(uint32_t align) {
    const uint32_t span = pointer_high - pointer_low;
    return (pointer_low + uint32_t(random() % span)) & ~(align - 1);
  }

  void put(const std::string& line) {
    snippet.body += "\t" + line + "\n";
    if (line.back() != ':') snippet.instruction_words++;
  }

  void emit(const Piece& p) {
    for (const std::string& s : p.setup) put(s);
    put(p.insn);
  }

  std::string literal_long(const std::string& expression) {
    const std::string name = label();
    snippet.longs.push_back(name + ":\t.long " + expression);
    return name;
  }
  std::string literal_word(uint16_t v) {
    const std::string name = label();
    snippet.words.push_back(name + ":\t.word " + std::to_string(v));
    return name;
  }

  bool valid(std::optional<uint32_t> v, uint32_t size, int32_t offset = 0) {
    if (!v) return false;
    const uint32_t a = *v + uint32_t(offset);
    return a >= data_base && a + size <= data_base + data_size && (a & (size - 1)) == 0 && *v >= pointer_low - 0x200 &&
           *v <= pointer_high + 0x200;
  }

  // A register holding a usable address, loaded from the pool when none does.
  int base_register(Piece& p, uint32_t size, int avoid = -1) {
    std::vector<int> usable;
    for (int n = 0; n < 16; n++)
      if (n != avoid && n != 15 && valid(known[n], size) && valid(known[n], size, 64)) usable.push_back(n);
    if (!usable.empty() && !chance(20)) return usable[random() % usable.size()];
    int n;
    do n = dest();
    while (n == avoid || n == reserved);
    const uint32_t address = pointer(4);
    p.setup.push_back("mov.l " + literal_long(std::to_string(address)) + "," + r(n));
    known[n] = address;
    return n;
  }

  void write(int n) { known[n].reset(); }

  // An operation on registers only; never one writing `keep`.
  Piece plain_op(int keep = -1) {
    Piece p;
    for (;;) {
      const int n = dest(), m = reg();
      if (n == keep) continue;
      const bool m_is_n = n == m;
      const char* two_write[] = {"mov",   "swap.b", "swap.w", "xtrct",  "add",    "addc",   "addv",   "sub",
                                 "subc",  "subv",   "and",    "or",     "xor",    "not",    "neg",    "negc",
                                 "exts.b", "exts.w", "extu.b", "extu.w", "div1",   "shad",   "shld"};
      const char* two_test[] = {"cmp/eq", "cmp/hs", "cmp/ge", "cmp/hi", "cmp/gt", "cmp/str", "tst", "div0s"};
      const char* two_mac[] = {"dmuls.l", "dmulu.l", "mul.l", "muls.w", "mulu.w"};
      // ROTL and ROTR come in a fragment of their own (qemu leaves T alone).
      const char* one_write[] = {"movt",  "dt",    "rotcl", "rotcr",  "shal",  "shar",
                                 "shll",  "shlr",  "shll2", "shlr2",  "shll8",  "shlr8",  "shll16", "shlr16"};
      switch (random() % 11) {
        case 0:
        case 1:
        case 2: {
          const std::string op = two_write[random() % std::size(two_write)];
          // qemu shifts Rn before it reads Rm for DIV1, and takes a zero Rm as
          // a borrow: only Rm other than Rn and known not to be 0 agree.
          // (In a loop the divisor may reach 0 on a later trip.)
          if (op == "div1" && (m_is_n || in_loop || !known[m] || *known[m] == 0)) continue;
          // qemu 7.2 writes ADDV's sum to Rm and takes SUBV's overflow from the
          // wrong operand: only Rm = Rn agrees with the hardware.
          p.insn = op + " " + r(op == "addv" || op == "subv" ? n : m) + "," + r(n);
          const std::optional<uint32_t> from = known[m];
          write(n);
          if (op == "mov") known[n] = from;
          return p;
        }
        case 3:
          p.insn = std::string(two_test[random() % std::size(two_test)]) + " " + r(m) + "," + r(n);
          return p;
        case 4:
          p.insn = std::string(two_mac[random() % std::size(two_mac)]) + " " + r(m) + "," + r(n);
          return p;
        case 5:
        case 6:
          p.insn = std::string(one_write[random() % std::size(one_write)]) + " " + r(n);
          write(n);
          return p;
        case 7:
          p.insn = std::string(chance(50) ? "cmp/pz " : "cmp/pl ") + r(n);
          return p;
        case 8: {
          const int8_t imm = int8_t(value());
          if (chance(50)) {
            p.insn = "mov #" + std::to_string(imm) + "," + r(n);
            known[n] = uint32_t(int32_t(imm));
          } else {
            p.insn = "add #" + std::to_string(imm) + "," + r(n);
            if (known[n]) known[n] = *known[n] + uint32_t(int32_t(imm));
          }
          return p;
        }
        case 9: {
          if (keep == 0) continue;
          const char* ops[] = {"and", "or", "xor", "tst", "cmp/eq"};
          const std::string op = ops[random() % std::size(ops)];
          const int imm = op == "cmp/eq" ? int(int8_t(value())) : int(value() & 0xFF);
          p.insn = op + " #" + std::to_string(imm) + ",r0";
          if (op != "tst" && op != "cmp/eq") write(0);
          return p;
        }
        default:
          p.insn = "div0u";
          return p;
      }
    }
  }

  // A load or store, with the setup that makes its address valid.
  Piece memory_op() {
    Piece p;
    static const char* suffix[] = {".b", ".w", ".l"};
    const int k = int(random() % 3);
    const uint32_t size = 1u << k;
    const std::string sfx = suffix[k];
    switch (random() % 12) {
      case 0: {  // Rm,@Rn
        const int b = base_register(p, size);
        p.insn = "mov" + sfx + " " + r(reg()) + ",@" + r(b);
        return p;
      }
      case 1: {  // @Rm,Rn
        const int b = base_register(p, size);
        const int n = dest();
        p.insn = "mov" + sfx + " @" + r(b) + "," + r(n);
        write(n);
        return p;
      }
      case 2: {  // Rm,@-Rn
        const int b = base_register(p, size);
        p.insn = "mov" + sfx + " " + r(reg()) + ",@-" + r(b);
        known[b] = *known[b] - size;
        return p;
      }
      case 3: {  // @Rm+,Rn
        const int b = base_register(p, size);
        const int n = dest();
        p.insn = "mov" + sfx + " @" + r(b) + "+," + r(n);
        const uint32_t next = *known[b] + size;
        write(n);
        if (n != b) known[b] = next;
        return p;
      }
      case 4:
      case 5: {  // @(R0,Rn) either way
        const int b = base_register(p, size, 0);
        const int32_t offset = (int32_t(random() % 64) - 32) & ~int32_t(size - 1);
        p.setup.push_back("mov #" + std::to_string(offset) + ",r0");
        known[0] = uint32_t(offset);
        const int other = dest();
        if (random() % 2) {
          p.insn = "mov" + sfx + " " + r(other) + ",@(r0," + r(b) + ")";
        } else {
          p.insn = "mov" + sfx + " @(r0," + r(b) + ")," + r(other);
          write(other);
        }
        return p;
      }
      case 6: {  // @(disp,GBR) with R0
        const uint32_t disp = uint32_t(random() % 254) * size;
        if (random() % 2) {
          p.insn = "mov" + sfx + " r0,@(" + std::to_string(disp) + ",gbr)";
        } else {
          p.insn = "mov" + sfx + " @(" + std::to_string(disp) + ",gbr),r0";
          write(0);
        }
        return p;
      }
      case 7: {  // @(disp,Rn): R0 for bytes and words, any register for longs
        const int b = base_register(p, size, k < 2 ? 0 : -1);
        const uint32_t disp = uint32_t(random() % 16) * size;
        const bool is_store = random() % 2;
        if (k < 2) {
          if (is_store) p.insn = "mov" + sfx + " r0,@(" + std::to_string(disp) + "," + r(b) + ")";
          else p.insn = "mov" + sfx + " @(" + std::to_string(disp) + "," + r(b) + "),r0", write(0);
        } else {
          const int other = dest();
          if (is_store) {
            p.insn = "mov.l " + r(other) + ",@(" + std::to_string(disp) + "," + r(b) + ")";
          } else {
            p.insn = "mov.l @(" + std::to_string(disp) + "," + r(b) + ")," + r(other);
            write(other);
          }
        }
        return p;
      }
      case 8: {  // MAC.L and MAC.W, with S clear and two registers
        if (s_set) return plain_op();
        const bool word = random() % 2;
        const int a = base_register(p, 4);
        const int b = base_register(p, 4, a);
        p.insn = std::string(word ? "mac.w @" : "mac.l @") + r(a) + "+,@" + r(b) + "+";
        const uint32_t step = word ? 2 : 4;
        known[b] = *known[b] + step;
        known[a] = *known[a] + step;
        return p;
      }
      case 9: {  // AND.B, OR.B, XOR.B, TST.B #imm,@(R0,GBR)
        const char* ops[] = {"and.b", "or.b", "xor.b", "tst.b"};
        const int32_t offset = int32_t(random() % 128);
        p.setup.push_back("mov #" + std::to_string(offset) + ",r0");
        known[0] = uint32_t(offset);
        p.insn = std::string(ops[random() % 4]) + " #" + std::to_string(value() & 0xFF) + ",@(r0,gbr)";
        return p;
      }
      case 10: {
        const int b = base_register(p, 1);
        p.insn = "tas.b @" + r(b);
        return p;
      }
      default: {  // PC-relative loads, which no delay slot may hold
        const int n = dest();
        if (random() % 2) p.insn = "mov.w " + literal_word(uint16_t(value())) + "," + r(n);
        else p.insn = "mov.l " + literal_long(std::to_string(value())) + "," + r(n);
        write(n);
        return p;
      }
    }
  }

  bool pc_relative(const std::string& insn) {
    return insn.find(",r") != std::string::npos && insn.find(" L") != std::string::npos;
  }

  // What a delay slot may hold: anything but branches and PC-relative code.
  Piece slot_op() {
    for (;;) {
      Piece p = chance(40) ? memory_op() : plain_op();
      if (!pc_relative(p.insn)) return p;
    }
  }

  Piece any_op() { return chance(40) ? memory_op() : plain_op(); }

  // Registers written inside code that may or may not run are unknown after it.
  void merge(const std::array<std::optional<uint32_t>, 16>& before) {
    for (int n = 0; n < 16; n++)
      if (known[n] != before[n]) known[n].reset();
  }
  std::array<std::optional<uint32_t>, 16> snapshot() {
    std::array<std::optional<uint32_t>, 16> s;
    for (int n = 0; n < 16; n++) s[n] = known[n];
    return s;
  }

  void fillers(int count) {
    for (int i = 0; i < count; i++) emit(any_op());
  }

  void fragment() {
    switch (random() % 16) {
      case 0: {  // BT or BF over a few instructions
        const std::string target = label();
        put(std::string(chance(50) ? "bt " : "bf ") + target);
        const auto before = snapshot();
        fillers(1 + int(random() % 3));
        merge(before);
        put(target + ":");
        return;
      }
      case 1: {  // BT/S or BF/S: the slot runs either way
        const std::string target = label();
        const Piece slot = slot_op();
        for (const std::string& s : slot.setup) put(s);
        put(std::string(chance(50) ? "bt/s " : "bf/s ") + target);
        put(slot.insn);
        const auto before = snapshot();
        fillers(1 + int(random() % 3));
        merge(before);
        put(target + ":");
        return;
      }
      case 2: {  // BRA, BRAF or JMP forward
        const std::string target = label();
        const int kind = int(random() % 3);
        const int k = 1 + int(random() % 14);
        const std::string branch_label = label();
        if (kind == 1) put("mov.l " + literal_long(target + "-(" + branch_label + "+4)") + "," + r(k));
        if (kind == 2) put("mov.l " + literal_long(target) + "," + r(k));
        if (kind) write(k);
        reserved = k;
        const Piece slot = slot_op();
        reserved = -1;
        for (const std::string& line : slot.setup) put(line);
        put(branch_label + ":");
        put(kind == 0 ? "bra " + target : kind == 1 ? "braf " + r(k) : "jmp @" + r(k));
        put(slot.insn);
        const auto before = snapshot();
        fillers(int(random() % 3));
        merge(before);
        put(target + ":");
        return;
      }
      case 3: {  // a call by BSR, BSRF or JSR, and its return by RTS
        const std::string function = label(), after = label();
        const int kind = int(random() % 3);
        const int k = 1 + int(random() % 14);
        const std::string branch_label = label();
        if (kind == 1) put("mov.l " + literal_long(function + "-(" + branch_label + "+4)") + "," + r(k));
        if (kind == 2) put("mov.l " + literal_long(function) + "," + r(k));
        if (kind) write(k);
        reserved = k;
        const Piece first = slot_op();
        reserved = -1;
        for (const std::string& line : first.setup) put(line);
        put(branch_label + ":");
        put(kind == 0 ? "bsr " + function : kind == 1 ? "bsrf " + r(k) : "jsr @" + r(k));
        put(first.insn);
        // The function runs next but is placed behind the return's BRA, so it
        // is made now, in the order things run, and its text kept aside.
        const std::string text_before = snippet.body;
        snippet.body.clear();
        put(function + ":");
        fillers(1 + int(random() % 3));
        const Piece last = slot_op();
        for (const std::string& line : last.setup) put(line);
        put("rts");
        put(last.insn);
        const std::string function_text = snippet.body;
        snippet.body = text_before;
        put("bra " + after);
        put(plain_op().insn);
        snippet.body += function_text;
        put(after + ":");
        return;
      }
      case 4:
      case 5: {  // a DT loop, by BF or BF/S
        const int k = dest();
        const int trips = 1 + int(random() % 4);
        put("mov #" + std::to_string(trips) + "," + r(k));
        write(k);  // counts down inside
        in_loop = true;
        const std::string head = label();
        const auto before = snapshot();
        put(head + ":");
        for (int i = 0, n = 1 + int(random() % 3); i < n; i++) {
          Piece p = plain_op(k);
          if (pc_relative(p.insn)) continue;
          emit(p);
        }
        put("dt " + r(k));
        if (chance(50)) {
          put("bf " + head);
        } else {
          Piece slot;
          do slot = plain_op(k);
          while (pc_relative(slot.insn));
          put("bf/s " + head);
          put(slot.insn);
        }
        in_loop = false;
        merge(before);
        known[k] = 0;
        return;
      }
      case 6:
        if (chance(50)) {
          put("mova " + literal_long("0") + ",r0");
          write(0);
          return;
        }
        if (chance(50)) {
          const int n = dest();
          put(std::string(chance(50) ? "rotl " : "rotr ") + r(n));
          put("cmp/eq " + r(reg()) + "," + r(reg()));
          write(n);
          return;
        }
        [[fallthrough]];
      default:
        emit(any_op());
    }
  }
};

// ---- Running things. ----

// What is compared: the registers, T, S, whether Q equals M, the data area.
struct Outcome {
  uint32_t r[16], pr, mach, macl, t, s, q_is_m;
  std::vector<uint8_t> data;
};

std::string describe(const Outcome& o) {
  char line[512];
  std::string text;
  for (int i = 0; i < 16; i++) {
    std::snprintf(line, sizeof line, "R%d=%08X%s", i, o.r[i], i % 8 == 7 ? "\n" : " ");
    text += line;
  }
  std::snprintf(line, sizeof line, "PR=%08X MACH=%08X MACL=%08X T=%u S=%u Q==M: %u\n", o.pr, o.mach, o.macl, o.t,
                o.s, o.q_is_m);
  return text + line;
}

bool same(const Outcome& a, const Outcome& b) {
  return std::memcmp(a.r, b.r, sizeof a.r) == 0 && a.pr == b.pr && a.mach == b.mach && a.macl == b.macl &&
         a.t == b.t && a.s == b.s && a.q_is_m == b.q_is_m && a.data == b.data;
}

Outcome run_ours(TestCpu& t, const Generator::Snippet& snippet, uint32_t start, uint32_t end,
                 const std::vector<uint8_t>& data, Form form, bool& arrived) {
  Sh4Core& cpu = *t.cpu;
  const Seed& seed = snippet.seed;
  std::memcpy(t.host(data_base), data.data(), data.size());
  std::memcpy(cpu.reg.r, seed.r, sizeof seed.r);
  cpu.reg.pc = start;
  cpu.reg.pr = seed.pr;
  cpu.reg.gbr = seed.gbr;
  cpu.reg.mach = seed.mach;
  cpu.reg.macl = seed.macl;
  cpu.reg.sr = (seed.sr & sh4::sr_s) | (snippet.q ? sh4::sr_q : 0) | (snippet.m ? sh4::sr_m : 0);
  cpu.reg.t = snippet.t;
  arrived = run_until(cpu, end, form, 20000);
  Outcome o;
  std::memcpy(o.r, cpu.reg.r, sizeof o.r);
  o.pr = cpu.reg.pr;
  o.mach = cpu.reg.mach;
  o.macl = cpu.reg.macl;
  o.t = cpu.reg.t;
  o.s = (cpu.reg.sr & sh4::sr_s) ? 1 : 0;
  o.q_is_m = ((cpu.reg.sr & sh4::sr_q) != 0) == ((cpu.reg.sr & sh4::sr_m) != 0);
  o.data.assign(t.host(data_base), t.host(data_base) + data_size);
  return o;
}

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

TEST(Sh4Qemu, SnippetsAgreeWithQemu) {
#if !defined(QEMU_SH4) || !defined(QEMU_RUNNER) || !defined(SH4_AS)
  GTEST_SKIP() << "qemu-sh4 or the SH-4 binutils were not found when the build was configured";
#else
  const char* seed_text = std::getenv("VESK_SH4_DIFF_SEED");
  const uint32_t seed = seed_text ? uint32_t(std::strtoul(seed_text, nullptr, 0)) : 1;
  Generator generator(seed);
  std::vector<Generator::Snippet> snippets;
  // The probe the runner uses, at the start of the first page.
  std::string text = runner_probe;
  uint32_t offset = 16, page = 0;
  std::vector<uint32_t> page_of;
  for (int i = 0; i < snippet_count; i++) {
    Generator::Snippet s = generator.make(i);
    if (offset + uint32_t(s.bytes()) + 16 > 4096) {
      text += page_hole(page);
      page++;
      offset = 0;
    }
    text += "\t.org " + std::to_string(page * 0x2000 + offset) + "\n";
    std::string body = s.body;
    for (size_t at; (at = body.find("HOLE")) != std::string::npos;) body.replace(at, 4, "H" + std::to_string(page));
    text += body + "\t.balign 4\n";
    for (const std::string& w : s.words) text += w + "\n";
    text += "\t.balign 4\n";
    for (const std::string& l : s.longs) text += l + "\n";
    offset = (offset + uint32_t(s.bytes()) + 7) & ~3u;
    page_of.push_back(page);
    snippets.push_back(std::move(s));
  }
  const uint32_t code_size = close_pages(text, page);

  const std::string dir = make_temp_dir("vesk-sh4-diff-");
  ASSERT_FALSE(dir.empty());
  std::vector<uint8_t> code;
  std::map<std::string, uint32_t> symbols;
  ASSERT_NO_FATAL_FAILURE(assemble_snippets(dir, text, code_base, code_size, code, symbols));

  std::vector<uint8_t> data(data_size);
  std::mt19937 fill(seed * 7 + 1);
  for (uint8_t& b : data) b = uint8_t(fill());

  // The package: header, data, seeds (starting at the prologues), code.
  std::vector<Seed> seeds;
  for (int i = 0; i < snippet_count; i++) {
    Seed qemu_seed = snippets[i].seed;
    qemu_seed.pc = symbols.at("p" + std::to_string(i));
    seeds.push_back(qemu_seed);
  }
  const size_t record = 23 * 4 + data_size;
  std::vector<uint8_t> results;
  ASSERT_NO_FATAL_FAILURE(run_under_qemu(dir, code_base, code, data_base, data, page + 1, seeds, 120, record, results));

  // Our side, in three ways: single instructions, chained blocks, and blocks
  // through the returning handlers.
  TestCpu t(16u << 20);
  std::memcpy(t.host(code_base), code.data(), code.size());
  std::set<uint32_t> rows;
  int failures = 0;
  for (int i = 0; i < snippet_count && failures < 5; i++) {
    const uint32_t start = symbols.at("s" + std::to_string(i)), end = symbols.at("e" + std::to_string(i));
    for (uint32_t a = start; a < end; a += 2) rows.insert(sh4::row_of(t.get16(a)));
    const uint32_t hole = symbols.at("H" + std::to_string(page_of[i]));
    const size_t at = record * size_t(i);
    Outcome theirs;
    for (int k = 0; k < 16; k++) theirs.r[k] = word_at(results, at + 4 * k);
    const uint32_t pc = word_at(results, at + 64);
    theirs.pr = word_at(results, at + 68);
    theirs.s = (word_at(results, at + 72) >> 1) & 1;
    theirs.mach = word_at(results, at + 80);
    theirs.macl = word_at(results, at + 84);
    theirs.t = pc == hole + 2;
    theirs.q_is_m = word_at(results, at + 88) == 0xFFFFFFFF;
    theirs.data.assign(results.begin() + long(at + 92), results.begin() + long(at + record));
    if (pc != hole && pc != hole + 2) {
      failures++;
      ADD_FAILURE() << "snippet " << i << " ended under qemu at " << std::hex << pc << "\n" << snippets[i].body;
      continue;
    }
    for (const Form form : {Form::single, Form::chained, Form::returning, Form::run_loop}) {
      bool arrived = false;
      const Outcome ours = run_ours(t, snippets[i], start, end, data, form, arrived);
      if (arrived && same(ours, theirs)) continue;
      failures++;
      ADD_FAILURE() << "snippet " << i
                    << (form == Form::single      ? " (single)"
                        : form == Form::chained   ? " (chained)"
                        : form == Form::returning ? " (returning)"
                                                  : " (run loop)")
                    << (arrived ? "" : " did not reach its end") << "\n"
                    << snippets[i].body << "qemu:\n" << describe(theirs) << "ours:\n" << describe(ours)
                    << (ours.data == theirs.data ? "" : "and the data area differs\n");
      break;
    }
  }
  // Every row this file covers appeared in some snippet.
  for (uint32_t row = 1; row <= 113; row++)
    EXPECT_TRUE(rows.count(row)) << "no snippet holds row " << row - 1 << " " << sh4::row_text[row - 1];
  if (failures == 0) run("rm -rf " + dir);
#endif
}

}  // namespace
}  // namespace vesk::test
