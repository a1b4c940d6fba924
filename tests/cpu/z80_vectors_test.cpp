// The unprefixed Z80 opcodes against the public SingleStepTests z80 vectors
// (first 100 tests of each opcode). Our core steps whole instructions, so the
// per-T-state bus columns of a vector are not compared: only their number
// (the instruction's T-states). Everything else is: registers, WZ, the Q
// latch (through what SCF/CCF would then see), the EI and LD A,I/R flags,
// RAM, and the port accesses in order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/json_lines.h"
#include "cpu/z80.h"

namespace {

using vesk::test::Reader;
using vesk::test::read_gzip;

// The registers a state lists, by position.
constexpr std::string_view state_keys[] = {"pc", "sp", "a", "b", "c", "d", "e", "f", "h", "l", "i", "r", "ei",
                                           "wz", "ix", "iy", "af_", "bc_", "de_", "hl_", "im", "p", "q", "iff1",
                                           "iff2"};
constexpr size_t state_key_count = std::size(state_keys);

// A name that is not in the list gets the index one past the last key, which is the spare slot of
// State, so callers can use the result without a bounds check.
size_t key_index(std::string_view key) {
  for (size_t i = 0; i < state_key_count; ++i)
    if (state_keys[i] == key) return i;
  return state_key_count;
}

struct State {
  long values[state_key_count + 1];  // the last one takes unknown keys
  std::vector<std::pair<uint16_t, uint8_t>> ram;
};

struct Port {
  uint16_t port;
  uint8_t value;
  char kind;  // 'r' or 'w'
  bool operator==(const Port&) const = default;
};

struct Vector {
  std::string name;
  State initial, final;
  // One for each entry of the "cycles" array; the contents of the entries are skipped.
  unsigned cycles = 0;
  std::vector<Port> ports;
};

State read_state(Reader& r) {
  State s;
  // -1 marks a key the vector did not give. No register can hold it, so a key missing from a final
  // state shows up as a difference instead of passing as 0.
  for (long& v : s.values) v = -1;
  r.object([&](std::string_view key) {
    if (key == "ram") {
      r.array([&] {
        r.expect('[');
        long address = r.integer();
        r.expect(',');
        long value = r.integer();
        r.expect(']');
        s.ram.emplace_back(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
      });
    } else {
      s.values[key_index(key)] = r.integer();
    }
  });
  return s;
}

Vector read_vector(const char* begin, const char* end) {
  Reader r{begin, end};
  Vector v;
  r.object([&](std::string_view key) {
    if (key == "name") {
      v.name = std::string(r.string());
    } else if (key == "initial") {
      v.initial = read_state(r);
    } else if (key == "final") {
      v.final = read_state(r);
    } else if (key == "cycles") {
      r.array([&] {
        r.skip_value();
        ++v.cycles;
      });
    } else if (key == "ports") {
      r.array([&] {
        r.expect('[');
        long port = r.integer();
        r.expect(',');
        long value = r.integer();
        r.expect(',');
        std::string_view kind = r.string();
        r.expect(']');
        // An empty kind becomes '?', which matches neither 'r' nor 'w', so such an entry can never
        // equal an access the core made.
        v.ports.push_back({static_cast<uint16_t>(port), static_cast<uint8_t>(value), kind.empty() ? '?' : kind[0]});
      });
    } else {
      r.skip_value();
    }
  });
  return v;
}

class VectorBus : public vesk::Z80Bus {
public:
  uint8_t memory[65536] = {};
  // Every address the core writes, in order. It serves both to find writes the vector does not
  // list and to know which bytes to clear afterwards.
  std::vector<uint16_t> written;
  std::vector<Port> ports;
  const std::vector<Port>* expected_ports = nullptr;
  size_t next_in = 0;

  uint8_t read(uint16_t address) override { return memory[address]; }
  void write(uint16_t address, uint8_t value) override {
    memory[address] = value;
    written.push_back(address);
  }
  // Skips the vector's writes and takes the value of its next read. When no reads are left it
  // answers 0xFF, but the access is still recorded, so the surplus read makes the port lists
  // differ.
  uint8_t in(uint16_t port) override {
    // The vector tells what the device answers, in order.
    uint8_t value = 0xFF;
    while (next_in < expected_ports->size() && (*expected_ports)[next_in].kind != 'r') ++next_in;
    if (next_in < expected_ports->size()) value = (*expected_ports)[next_in++].value;
    ports.push_back({port, value, 'r'});
    return value;
  }
  void out(uint16_t port, uint8_t value) override { ports.push_back({port, value, 'w'}); }
  uint8_t acknowledge() override { return 0xFF; }
};

long get(const State& s, std::string_view key) { return s.values[key_index(key)]; }

// What SCF and CCF would put into bits 5 and 3 with A = 0: the vectors keep
// Q as the F an instruction wrote (or 0), we keep 0x28 or 0.
uint8_t scf_view_of_vector(long q, long f) { return static_cast<uint8_t>((q ^ f) & 0x28); }
// Both views give 0 if the last instruction wrote F, and F's own bits 5 and 3 if it did not. With
// F 0x28, the vector's Q is 0x28 or 0 and the results are 0x28 ^ 0x28 = 0 or 0 ^ 0x28 = 0x28. The
// core's latch of 0x28 masks the bits away, and 0 lets them through, which gives the same two
// answers.
uint8_t scf_view_of_core(uint8_t q, uint8_t f) { return static_cast<uint8_t>(f & ~q & 0x28); }

void load_initial(vesk::Z80& z80, const State& s) {
  vesk::Z80::Registers regs{};
  // The vectors keep the alternate and index registers as 16-bit numbers, while the core has them
  // as separate bytes; these two take the halves.
  auto pair_high = [&](const char* key) { return static_cast<uint8_t>(get(s, key) >> 8); };
  auto pair_low = [&](const char* key) { return static_cast<uint8_t>(get(s, key)); };
  regs.A = static_cast<uint8_t>(get(s, "a"));
  regs.F = static_cast<uint8_t>(get(s, "f"));
  regs.B = static_cast<uint8_t>(get(s, "b"));
  regs.C = static_cast<uint8_t>(get(s, "c"));
  regs.D = static_cast<uint8_t>(get(s, "d"));
  regs.E = static_cast<uint8_t>(get(s, "e"));
  regs.H = static_cast<uint8_t>(get(s, "h"));
  regs.L = static_cast<uint8_t>(get(s, "l"));
  regs.A_alt = pair_high("af_");
  regs.F_alt = pair_low("af_");
  regs.B_alt = pair_high("bc_");
  regs.C_alt = pair_low("bc_");
  regs.D_alt = pair_high("de_");
  regs.E_alt = pair_low("de_");
  regs.H_alt = pair_high("hl_");
  regs.L_alt = pair_low("hl_");
  regs.IX[0] = pair_high("ix");
  regs.IX[1] = pair_low("ix");
  regs.IY[0] = pair_high("iy");
  regs.IY[1] = pair_low("iy");
  regs.SP = static_cast<uint16_t>(get(s, "sp"));
  regs.PC = static_cast<uint16_t>(get(s, "pc"));
  regs.WZ = static_cast<uint16_t>(get(s, "wz"));
  regs.I = static_cast<uint8_t>(get(s, "i"));
  regs.R = static_cast<uint8_t>(get(s, "r"));
  regs.iff1 = static_cast<uint8_t>(get(s, "iff1"));
  regs.iff2 = static_cast<uint8_t>(get(s, "iff2"));
  regs.interrupt_mode = static_cast<uint8_t>(get(s, "im"));
  regs.ei_delay = static_cast<uint8_t>(get(s, "ei"));
  regs.after_ld_a_ir = static_cast<uint8_t>(get(s, "p"));
  // Any nonzero Q becomes the core's 0x28. That loses nothing as long as Q is 0 or equal to F,
  // which the first test asserts for each vector before running it.
  regs.q = get(s, "q") != 0 ? 0x28 : 0;
  z80.load_registers(regs);
}

// Empty when the core ends in the vector's final state, else what differs.
std::string compare(const Vector& v, vesk::Z80& z80, VectorBus& bus, uint32_t t_states) {
  // Differences are collected and not returned at the first one, so a report shows everything an
  // opcode got wrong.
  std::string out;
  auto check = [&](const char* name, long expected, long got) {
    if (expected != got) out += std::string(" ") + name + " " + std::to_string(got) + " (want " + std::to_string(expected) + ")";
  };
  const State& s = v.final;
  check("a", get(s, "a"), z80.A);
  check("f", get(s, "f"), z80.F);
  check("b", get(s, "b"), z80.B);
  check("c", get(s, "c"), z80.C);
  check("d", get(s, "d"), z80.D);
  check("e", get(s, "e"), z80.E);
  check("h", get(s, "h"), z80.H);
  check("l", get(s, "l"), z80.L);
  check("af_", get(s, "af_"), z80.A_alt << 8 | z80.F_alt);
  check("bc_", get(s, "bc_"), z80.B_alt << 8 | z80.C_alt);
  check("de_", get(s, "de_"), z80.D_alt << 8 | z80.E_alt);
  check("hl_", get(s, "hl_"), z80.H_alt << 8 | z80.L_alt);
  check("ix", get(s, "ix"), z80.IX[0] << 8 | z80.IX[1]);
  check("iy", get(s, "iy"), z80.IY[0] << 8 | z80.IY[1]);
  check("sp", get(s, "sp"), z80.SP);
  check("pc", get(s, "pc"), z80.PC);
  check("wz", get(s, "wz"), z80.WZ);
  check("i", get(s, "i"), z80.I);
  check("r", get(s, "r"), z80.R);
  check("iff1", get(s, "iff1"), z80.iff1);
  check("iff2", get(s, "iff2"), z80.iff2);
  check("im", get(s, "im"), z80.interrupt_mode);
  check("ei", get(s, "ei"), z80.ei_delay);
  check("p", get(s, "p"), z80.after_ld_a_ir);
  // Compared through the two views because the raw latches use different encodings and would
  // differ even when the cores agree.
  check("q(scf view)", scf_view_of_vector(get(s, "q"), get(s, "f")), scf_view_of_core(z80.q, z80.F));
  check("t-states", v.cycles, t_states);
  for (auto [address, value] : s.ram)
    if (bus.memory[address] != value) check(("ram " + std::to_string(address)).c_str(), value, bus.memory[address]);
  // The RAM check above looks just at listed addresses, so a stray write elsewhere would go
  // unnoticed without this second pass. It counts even if it stored the value that was already
  // there.
  for (uint16_t address : bus.written) {
    bool listed = false;
    for (auto [final_address, value] : s.ram) listed = listed || final_address == address;
    if (!listed) out += " wrote unlisted " + std::to_string(address);
  }
  if (bus.ports != v.ports) out += " port accesses differ";
  return out;
}

// Vectors our core deliberately does not follow, by name, with the reason.
const std::map<std::string, std::string, std::less<>> deviations = {};

const std::vector<Vector>& all_vectors() {
  // Unpacked and parsed on first use and then shared, since both tests walk through the same
  // vectors.
  static const std::vector<Vector> vectors = [] {
    std::vector<Vector> out;
    std::string text = read_gzip(VESK_SOURCE_DIR "/tests/cpu/data/z80-v1-subset.jsonl.gz");
    size_t position = 0;
    while (position < text.size()) {
      size_t newline = text.find('\n', position);
      // A last line without a newline ends at the end of the text; position then moves past the
      // size and the loop stops. Blank lines yield no vector.
      if (newline == std::string::npos) newline = text.size();
      if (newline > position) out.push_back(read_vector(text.data() + position, text.data() + newline));
      position = newline + 1;
    }
    return out;
  }();
  return vectors;
}

// Runs one vector from a clean bus; empty when it passes, else what differs.
std::string run_vector(const Vector& v, vesk::Z80& z80, VectorBus& bus) {
  // Relies on memory being zero apart from what is listed, which the clearing at the end of the
  // previous run provides.
  for (auto [address, value] : v.initial.ram) bus.memory[address] = value;
  bus.written.clear();
  bus.ports.clear();
  // The bus reads the expected ports through this pointer during the step, so the vector has to
  // outlive the run.
  bus.expected_ports = &v.ports;
  bus.next_in = 0;
  load_initial(z80, v.initial);
  uint32_t t_states = z80.step();
  std::string difference = compare(v, z80, bus, t_states);
  // Clears just the bytes that were touched, which is far cheaper than wiping 64 KiB for every
  // vector. It has to wait until compare() has read them, and all three lists are needed: a stray
  // write may be in neither the initial nor the final RAM.
  for (auto [address, value] : v.initial.ram) bus.memory[address] = 0;
  for (auto [address, value] : v.final.ram) bus.memory[address] = 0;
  for (uint16_t address : bus.written) bus.memory[address] = 0;
  return difference;
}

TEST(Z80Vectors, UnprefixedOpcodesMatchSingleStepTests) {
  const std::vector<Vector>& vectors = all_vectors();
  // 252 opcodes, the 256 first bytes without CB, DD, ED and FD, times 100 vectors. The test stops
  // here on any other number, so a short or unreadable file cannot pass by having nothing to
  // compare.
  ASSERT_EQ(vectors.size(), 25200u) << "cannot read the vectors";
  auto bus = std::make_unique<VectorBus>();
  vesk::Z80 z80(bus.get());
  size_t failures = 0;
  std::set<std::string> unexpected_passes;
  // Starts with every listed deviation and loses those that still fail. A name left at the end
  // either passes now or was not among the vectors.
  for (auto& [name, reason] : deviations) unexpected_passes.insert(name);
  for (const Vector& v : vectors) {
    long initial_q = get(v.initial, "q");
    ASSERT_TRUE(initial_q == 0 || initial_q == get(v.initial, "f")) << v.name << ": Q neither 0 nor F";
    std::string difference = run_vector(v, z80, *bus);
    if (deviations.count(v.name)) {
      if (!difference.empty()) unexpected_passes.erase(v.name);
    } else if (!difference.empty()) {
      // Details are printed for the first 40 failures, while the count goes on to the end.
      if (++failures <= 40) ADD_FAILURE() << v.name << ":" << difference;
    }
  }
  EXPECT_EQ(failures, 0u);
  for (const std::string& name : unexpected_passes) ADD_FAILURE() << name << " now passes: drop it from the deviations";
}

void set(State& s, std::string_view key, long value) { s.values[key_index(key)] = value; }

// The same vectors behind a DD or FD prefix: every opcode that does not
// address (HL) runs as it does alone, with HL's part played by IX or IY (the
// real HL untouched), 4 T-states and one R count more. EX DE,HL and EXX keep
// the real HL and are left out.
TEST(Z80Vectors, IndexPrefixedFormsBehaveLikeTheHlForms) {
  const std::vector<Vector>& vectors = all_vectors();
  ASSERT_EQ(vectors.size(), 25200u);
  auto bus = std::make_unique<VectorBus>();
  vesk::Z80 z80(bus.get());
  size_t failures = 0, runs = 0;
  for (uint8_t prefix : {0xDD, 0xFD}) {
    const char* index = prefix == 0xDD ? "ix" : "iy";
    for (const Vector& original : vectors) {
      // A vector's name begins with its opcode as two hex digits.
      unsigned opcode = static_cast<unsigned>(std::stoul(original.name.substr(0, 2), nullptr, 16));
      // Finds the opcodes that address (HL), which behind a prefix would take a displacement byte
      // that the vector does not have. In 0x40 to 0xBF these have 6 in the low three bits as
      // source, such as 0x46 or 0x86, or lie in 0x70 to 0x77 as stores. 0x76 fits both patterns
      // but is HALT, so it stays in the test.
      bool memory_form = opcode == 0x34 || opcode == 0x35 || opcode == 0x36 ||
                         (opcode >= 0x40 && opcode < 0xC0 && opcode != 0x76 &&
                          ((opcode & 7) == 6 || (opcode >= 0x70 && opcode < 0x78)));
      if (memory_form || opcode == 0xEB || opcode == 0xD9) continue;
      uint16_t pc = static_cast<uint16_t>(get(original.initial, "pc"));
      // The prefix goes in the byte before the opcode, so the operands and the final PC stay where
      // the vector has them. With PC 0 it wraps to 0xFFFF.
      uint16_t prefix_at = static_cast<uint16_t>(pc - 1);
      bool collides = false;
      // A vector that already uses that byte as data or stack is skipped, as the prefix would
      // change what it reads or be overwritten.
      for (auto [address, value] : original.initial.ram) collides = collides || address == prefix_at;
      for (auto [address, value] : original.final.ram) collides = collides || address == prefix_at;
      if (collides) continue;

      Vector v = original;
      // The index register takes over HL's value and the real H and L get its complement. With HL
      // 0x1234, IX starts at 0x1234 and HL at 0xEDCB, so an instruction that wrongly uses the real
      // HL works on different data. The final state expects the same complement, which shows that
      // HL was left alone.
      long hl = get(v.initial, "h") << 8 | get(v.initial, "l");
      set(v.initial, "pc", prefix_at);
      set(v.initial, index, hl);
      set(v.initial, "h", (hl >> 8) ^ 0xFF);
      set(v.initial, "l", (hl & 0xFF) ^ 0xFF);
      v.initial.ram.emplace_back(prefix_at, prefix);
      // One more opcode fetch moves R on by one within its low seven bits: 0x7F becomes 0x00 and
      // 0xFF becomes 0x80. The expected index value is built from the final H and L, so that has
      // to happen before those two are replaced.
      long r = get(v.final, "r");
      set(v.final, "r", (r & 0x80) | ((r + 1) & 0x7F));
      set(v.final, index, get(v.final, "h") << 8 | get(v.final, "l"));
      set(v.final, "h", (hl >> 8) ^ 0xFF);
      set(v.final, "l", (hl & 0xFF) ^ 0xFF);
      // Listed in the final RAM as well, so the run also checks that the prefix byte is still
      // intact.
      v.final.ram.emplace_back(prefix_at, prefix);
      v.cycles += 4;
      ++runs;
      std::string difference = run_vector(v, z80, *bus);
      if (!difference.empty() && ++failures <= 40) ADD_FAILURE() << std::hex << int(prefix) << " " << v.name << ":" << difference;
    }
  }
  // 225 opcodes remain after the exclusions, at most 45000 runs with two prefixes; collisions take
  // away some. The lower bound catches a filter that skips far too much and would leave the test
  // with little to check.
  EXPECT_GT(runs, 30000u);
  EXPECT_EQ(failures, 0u);
}

}  // namespace
