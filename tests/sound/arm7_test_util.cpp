/*
 * Makes repeatable random ARM code and data, plus two file helpers. One seeded Generator serves a
 * whole batch: for each sequence make_sequences draws start registers, calls emitters until out
 * holds enough words, and closes with end_word. While emitting, the Generator tracks what r9 to
 * r12 will hold at run time, so load and store addresses are known beforehand and kept inside the
 * data area. This works only while no emitted instruction changes those registers untracked.
 */
#include "sound/arm7_test_util.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vesk::test {

namespace {

// Register roles: the free registers take any result; r9 is a small index
// (0-63) never written; r10-r12 are bases inside the data area, changed only
// by write-backs the generator follows exactly (so those carry condition AL).
constexpr uint32_t free_regs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 14};
constexpr uint32_t index_reg = 9;

struct Generator {
  std::mt19937 rng;
  uint32_t base[16] = {};
  uint32_t index = 0;
  std::vector<uint32_t> out;

  uint32_t pick(uint32_t n) { return rng() % n; }
  bool chance(uint32_t percent) { return pick(100) < percent; }
  uint32_t free_reg() { return free_regs[pick(11)]; }
  // Any readable register but r15.
  uint32_t source() { return chance(70) ? free_reg() : 9 + pick(4); }
  uint32_t source_or_pc() { return chance(8) ? 15 : source(); }
  uint32_t cond() { return chance(70) ? 14u : pick(15); }
  uint32_t base_reg() { return 10 + pick(3); }

  // Admits 0x200400 to 0x20FBFF; the 1 KB margins exceed the largest single offset, r9 = 63
  // shifted left by 3, which is 504.
  static bool inside(uint32_t address) {
    return address >= seq_data_base + 0x400 && address < seq_data_base + seq_data_size - 0x400;
  }

  void data_processing() {
    const uint32_t op = pick(16);
    uint32_t s = pick(2);
    uint32_t rd = free_reg();
    uint32_t rn = source_or_pc();
    // TST, TEQ, CMP and CMN exist only with S set; with S clear these opcodes encode MRS, MSR and
    // others. They have no result, so the Rd field is 0.
    if (op >= 8 && op <= 11) s = 1, rd = 0;
    uint32_t word = cond() << 28 | op << 21 | s << 20 | rd << 12;
    switch (pick(3)) {
      case 0: word |= 1u << 25 | pick(16) << 8 | pick(256); break;
      case 1:  // amount 0 often: LSR and ASR by 32, RRX
        word |= (chance(25) ? 0 : pick(32)) << 7 | pick(4) << 5 | source_or_pc();
        break;
      default:
        // A register-specified shift must not read r15, so Rn is drawn again and the other
        // operands come from source().
        if (rn == 15) rn = source();
        word |= (chance(50) ? index_reg : source()) << 8 | pick(4) << 5 | 1u << 4 | source();
        break;
    }
    if (op == 13 || op == 15) rn = 0;
    out.push_back(word | rn << 16);
  }

  void status_transfer() {
    const uint32_t c = cond() << 28;
    switch (pick(3)) {
      case 0: out.push_back(c | 0x010F0000 | free_reg() << 12); break;
      case 1: out.push_back(c | 0x0120F000 | pick(16) << 16 | source()); break;
      default: out.push_back(c | 0x0320F000 | pick(16) << 16 | pick(16) << 8 | pick(256)); break;
    }
  }

  void multiply() {
    const uint32_t c = cond() << 28;
    if (chance(50)) {
      const uint32_t rd = free_reg();
      uint32_t rm = source();
      while (rm == rd) rm = source();
      const uint32_t a = pick(2);  // MUL's Rn field must be 0
      out.push_back(c | a << 21 | pick(2) << 20 | rd << 16 | (a ? source() : 0) << 12 | source() << 8 | 0x90 | rm);
      return;
    }
    // RdHi, RdLo and Rm must all differ, hence the redraws.
    const uint32_t hi = free_reg();
    uint32_t lo = free_reg();
    while (lo == hi) lo = free_reg();
    uint32_t rm = source();
    while (rm == hi || rm == lo) rm = source();
    out.push_back(c | 0x00800090 | pick(2) << 22 | pick(2) << 21 | pick(2) << 20 | hi << 16 | lo << 12 |
                  source() << 8 | rm);
  }

  // An offset register form of r9 whose value is known: {bits 11-4, value}.
  std::pair<uint32_t, uint32_t> index_offset() {
    switch (pick(4)) {
      case 0: {
        const uint32_t n = pick(4);
        return {n << 7, index << n};
      }
      case 1: {
        const uint32_t n = pick(5);  // LSR #0 stands for 32
        return {n << 7 | 1u << 5, n ? index >> n : 0};
      }
      case 2: {
        const uint32_t n = pick(5);  // ASR #0 fills with bit 31 (0 here)
        return {n << 7 | 2u << 5, n ? index >> n : 0};
      }
      default: return {0, index};
    }
  }

  // P, U, W and a condition for a transfer of `offset` from base n whose
  // address must be a multiple of `align`; false when no choice fits.
  bool place(uint32_t n, uint32_t offset, uint32_t align, bool allow_t_form, uint32_t& p, uint32_t& u,
             uint32_t& w, uint32_t& address, uint32_t& c) {
    for (int attempt = 0; attempt < 8; attempt++) {
      p = pick(2), u = pick(2);
      // Post-indexing writes back by itself; W set there selects the user-access form (LDRT,
      // STRT), which halfword transfers lack, so W stays 0 for them.
      w = p ? pick(2) : (allow_t_form && chance(12));
      const uint32_t computed = u ? base[n] + offset : base[n] - offset;
      address = p ? computed : base[n];
      const bool write_back = !p || w;
      // Post-indexing accesses the old base but leaves the computed one behind, so both must lie
      // inside. Base 0x204003 with offset 5 and align 4 passes pre-indexed upward (0x204008) and
      // fails post-indexed.
      if (address % align || !inside(address) || !inside(computed)) continue;
      // A failed condition would skip the write-back and leave base[n] wrong for the rest of the
      // sequence, so write-back forces AL.
      c = write_back ? 14 : cond();
      if (write_back) base[n] = computed;
      return true;
    }
    return false;
  }

  void single_transfer() {
    const uint32_t n = base_reg();
    const uint32_t b = pick(2), l = pick(2);
    uint32_t form, offset;
    if (chance(50)) {
      form = pick(b ? 256 : 64) * (b ? 1 : 4);
      offset = form;
    } else {
      auto [bits, value] = index_offset();
      form = 1u << 25 | bits | index_reg;
      offset = value;
    }
    uint32_t p, u, w, address, c;
    if (!place(n, offset, b ? 1 : 4, true, p, u, w, address, c)) return data_processing();
    uint32_t rd = l ? free_reg() : source();
    // Storing the base while writing it back is unpredictable; loads cannot hit this, as
    // free_reg() never returns a base.
    if (!l && rd == n && (!p || w)) rd = free_reg();
    out.push_back(c << 28 | 1u << 26 | p << 24 | u << 23 | b << 22 | w << 21 | l << 20 | n << 16 | rd << 12 | form);
  }

  void halfword_transfer() {
    const uint32_t n = base_reg();
    const uint32_t l = pick(2);
    const uint32_t kind = l ? 1 + pick(3) : 1;
    uint32_t form, offset;
    if (chance(50)) {
      offset = pick(256) & (kind == 2 ? 0xFF : 0xFE);
      // The immediate is split over bits 11-8 and 3-0: 0xA6 becomes 0xA00 | 6.
      form = 1u << 22 | (offset & 0xF0) << 4 | (offset & 15);
    } else {
      offset = index;
      form = index_reg;
    }
    uint32_t p, u, w, address, c;
    if (!place(n, offset, kind == 2 ? 1 : 2, false, p, u, w, address, c)) return data_processing();
    uint32_t rd = l ? free_reg() : source();
    if (!l && rd == n && (!p || w)) rd = free_reg();
    out.push_back(c << 28 | p << 24 | u << 23 | w << 21 | l << 20 | n << 16 | rd << 12 | 0x90 | kind << 5 | form);
  }

  void block_transfer() {
    const uint32_t n = base_reg();
    if (base[n] & 3) return data_processing();
    const uint32_t l = pick(2);
    uint32_t list = 0;
    while (!list) {
      for (uint32_t reg : free_regs)
        if (chance(30)) list |= 1u << reg;
      // Only stores may list r9 to r12, since loading one would overwrite a tracked value. The
      // base is left out because it may be written back.
      if (!l)
        for (uint32_t reg = 9; reg <= 12; reg++)
          if (reg != n && chance(20)) list |= 1u << reg;
    }
    const uint32_t size = 4 * uint32_t(__builtin_popcount(list));
    const uint32_t p = pick(2), u = pick(2), w = pick(2);
    const uint32_t next = u ? base[n] + size : base[n] - size;
    // At most 14 registers, 56 bytes, are moved, so 0x80 on either side covers all four addressing
    // modes.
    if (!inside(next) || !inside(base[n] + 0x80) || !inside(base[n] - 0x80)) return data_processing();
    const uint32_t c = w ? 14 : cond();
    if (w) base[n] = next;
    out.push_back(c << 28 | 4u << 25 | p << 24 | u << 23 | w << 21 | l << 20 | n << 16 | list);
  }

  // Needs no address check: the base starts inside and each update was checked. An unaligned base
  // gets the byte form, as a word swap needs alignment.
  void swap() {
    const uint32_t n = base_reg();
    const uint32_t b = (base[n] & 3) ? 1 : pick(2);
    out.push_back(cond() << 28 | 0x01000090 | b << 22 | n << 16 | free_reg() << 12 | source());
  }

  void branch() {
    // Over the next instruction: the target is the branch's address + 8.
    out.push_back(cond() << 28 | 0x0A000000 | pick(2) << 24);
    // The skipped instruction must be data processing: it never writes r9 to r12, so the tracked
    // values hold whether or not the branch is taken.
    data_processing();
  }

  uint32_t value() {
    static constexpr uint32_t special[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 31, 32, 33, 0xFF, 0x100};
    switch (pick(4)) {
      case 0: return special[pick(10)];
      case 1: return pick(64);
      default: return rng();
    }
  }
};

}  // namespace

std::vector<Sequence> make_sequences(uint32_t seed, unsigned count, unsigned max_length) {
  std::vector<Sequence> sequences;
  // The code area has 0x100000 / 0x200 = 2048 slots; a larger count is cut, so the result may be
  // shorter than asked.
  if (count * seq_slot_size > seq_data_base - seq_code_base) count = (seq_data_base - seq_code_base) / seq_slot_size;
  Generator g;
  g.rng.seed(seed);
  for (unsigned i = 0; i < count; i++) {
    Sequence s;
    s.address = seq_code_base + i * seq_slot_size;
    for (uint32_t& v : s.regs) v = g.value();
    g.index = g.pick(64);
    s.regs[index_reg] = g.index;
    for (uint32_t n = 10; n <= 12; n++) {
      g.base[n] = seq_data_base + 0x4000 + g.pick(0x8000);
      if (g.chance(75)) g.base[n] &= ~3u;
      s.regs[n] = g.base[n];
    }
    s.regs[15] = s.address;
    s.cpsr = Arm7::mode_usr | g.pick(16) << 28;
    g.out.clear();
    // max_length must be at least 4, or pick() would get 0 or a wrapped value. With 24 the length
    // is 4 to 24, and a closing branch pair can add one word.
    const unsigned length = 4 + g.pick(max_length - 3);
    while (g.out.size() < length) {
      switch (g.pick(20)) {
        case 0 ... 6: g.data_processing(); break;
        case 7: g.status_transfer(); break;
        case 8 ... 9: g.multiply(); break;
        case 10 ... 12: g.single_transfer(); break;
        case 13 ... 14: g.halfword_transfer(); break;
        case 15 ... 16: g.block_transfer(); break;
        case 17: g.swap(); break;
        default: g.branch(); break;
      }
    }
    g.out.push_back(end_word);
    s.words = g.out;
    sequences.push_back(s);
  }
  return sequences;
}

std::vector<uint8_t> make_data(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(seq_data_size);
  for (uint8_t& b : data) b = uint8_t(rng());
  return data;
}

// mkdtemp replaces the X's within path itself, so path holds the real name on success. Failure
// gives an empty string; removing the directory is left to the caller.
std::string make_temp_dir(const char* prefix) {
  std::string path = std::string("/tmp/") + prefix + "XXXXXX";
  return mkdtemp(path.data()) ? path : "";
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vesk::test
