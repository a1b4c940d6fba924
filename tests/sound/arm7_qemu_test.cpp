// Random user-mode sequences run under qemu-arm (an SA-1110, architecture
// version 4) and on our core through each of its paths (single steps, the
// cache's steps and runs, translated code): registers, flags and the data
// area must agree.
//
// What the differential leaves out, and why (each is pinned to its own cases
// in arm7_edge_test.cpp):
//
// | Class                                   | Why not here                                          |
// |-----------------------------------------|-------------------------------------------------------|
// | BX                                      | not on the SA-1110 (undefined there)                  |
// | modes, banks, SPSRs, MSR of the control | qemu-user runs in user mode only                      |
// | field, exception returns (S with r15)   |                                                       |
// | SWI, undefined words, FIQ and IRQ entry | the kernel takes them in qemu-user                    |
// | LDM/STM with S (user-bank forms)        | privileged                                            |
// | cycles                                  | qemu counts none                                      |
// | condition NV                            | qemu undefines it on version 4; ours never runs it    |
// | unaligned LDR, LDRH, SWP, STR           | qemu does not rotate (and SWP faults); ours rotates   |
// | r15 stored (STR, STM), r15 written      | implementation-defined store; writes branch away      |
// | register-shifted forms reading r15      | unpredictable in the architecture                     |
// | base in the list with write-back, empty | unpredictable in the architecture                     |
// | lists, Rd = Rm in MUL, Rn = Rd with     |                                                       |
// | write-back                              |                                                       |
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "sound/arm7_test_util.h"

namespace vesk::test {
namespace {

// How often each class the differential claims to cover occurs in the sequences.
std::map<std::string, int> classes(const std::vector<Sequence>& sequences) {
  std::map<std::string, int> count;
  for (const Sequence& s : sequences)
    for (uint32_t w : s.words) {
      if (w == end_word) continue;
      const uint32_t cls = (w >> 25) & 7;
      if (cls == 0 && (w & 0x90) == 0x90) {
        if (w & 0x60) count[(w & 0x00100000) ? "halfword load" : "halfword store"]++;
        else if ((w & 0x0FC00000) == 0) count["MUL/MLA"]++;
        else if ((w & 0x0F800000) == 0x00800000) count["long multiply"]++;
        else count["SWP"]++;
      } else if ((cls == 0 || cls == 1) && (w & 0x01900000) == 0x01000000) {
        count[(w & 0x00200000) ? "MSR" : "MRS"]++;
      } else if (cls == 0) {
        count[(w & 0x10) ? "data processing, register shift" : "data processing, immediate shift"]++;
        if ((w & 0x10) == 0 && (w & 0xFE0) == 0x060) count["RRX"]++;
      } else if (cls == 1) {
        count["data processing, rotated immediate"]++;
      } else if (cls == 2 || cls == 3) {
        count[cls == 2 ? "LDR/STR, immediate offset" : "LDR/STR, register offset"]++;
        if (!(w & (1u << 24)) || (w & (1u << 21))) count["single transfer with write-back"]++;
      } else if (cls == 4) {
        count[(w & (1u << 20)) ? "LDM" : "STM"]++;
      } else if (cls == 5) {
        count["B/BL"]++;
      }
      if (w >> 28 != 14) count["conditional"]++;
    }
  return count;
}

TEST(Arm7Qemu, SequencesCoverEveryClass) {
  const std::map<std::string, int> count = classes(make_sequences(20261226, 400, 24));
  for (const char* name : {"halfword load", "halfword store", "MUL/MLA", "long multiply", "SWP", "MSR", "MRS",
                           "data processing, register shift", "data processing, immediate shift", "RRX",
                           "data processing, rotated immediate", "LDR/STR, immediate offset",
                           "LDR/STR, register offset", "single transfer with write-back", "LDM", "STM", "B/BL",
                           "conditional"}) {
    const auto it = count.find(name);
    EXPECT_GE(it == count.end() ? 0 : it->second, 10) << name;
  }
}

#if defined(QEMU_ARM) && defined(ARM7_RUNNER)

struct Result {
  uint32_t regs[16];
  uint32_t cpsr;
  std::vector<uint8_t> data;
};

std::vector<Result> run_under_qemu(const std::vector<Sequence>& sequences, const std::vector<uint8_t>& data) {
  const std::string dir = make_temp_dir("vesk-arm7-qemu-");
  EXPECT_FALSE(dir.empty());
  const uint32_t code_size = (uint32_t(sequences.size()) * seq_slot_size + 0xFFF) & ~0xFFFu;
  std::vector<uint8_t> package;
  auto put32 = [&package](uint32_t v) {
    for (int i = 0; i < 4; i++) package.push_back(uint8_t(v >> (8 * i)));
  };
  for (uint32_t v : {0x374D5241u, uint32_t(sequences.size()), seq_code_base, code_size, seq_data_base, seq_data_size})
    put32(v);
  package.insert(package.end(), data.begin(), data.end());
  for (const Sequence& s : sequences) {
    for (uint32_t v : s.regs) put32(v);
    put32(s.cpsr);
  }
  std::vector<uint8_t> code(code_size);
  for (const Sequence& s : sequences)
    for (size_t i = 0; i < s.words.size(); i++)
      for (int b = 0; b < 4; b++) code[s.address - seq_code_base + 4 * i + b] = uint8_t(s.words[i] >> (8 * b));
  package.insert(package.end(), code.begin(), code.end());
  {
    std::ofstream out(dir + "/package.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
  }
  const std::string command = std::string("timeout 60 ") + QEMU_ARM + " -cpu sa1110 " + ARM7_RUNNER + " < " + dir +
                              "/package.bin > " + dir + "/results.bin";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> bytes = slurp(dir + "/results.bin");
  std::remove((dir + "/package.bin").c_str());
  std::remove((dir + "/results.bin").c_str());
  std::remove(dir.c_str());
  const size_t record = 17 * 4 + seq_data_size;
  EXPECT_EQ(bytes.size(), record * sequences.size());
  std::vector<Result> results;
  for (size_t i = 0; i < sequences.size() && (i + 1) * record <= bytes.size(); i++) {
    Result r;
    std::memcpy(r.regs, &bytes[i * record], 64);
    std::memcpy(&r.cpsr, &bytes[i * record + 64], 4);
    r.data.assign(bytes.begin() + long(i * record + 68), bytes.begin() + long((i + 1) * record));
    results.push_back(std::move(r));
  }
  return results;
}

enum class Path { uncached, step_cached, run_cached, translated };

void run_ours(Arm7Machine& m, const Sequence& s, const std::vector<uint8_t>& data, Path path) {
  std::copy(data.begin(), data.end(), m.ram.begin() + seq_data_base);
  m.core.reset();
  m.core.switch_mode(Arm7::mode_usr);
  m.core.cpsr = s.cpsr;
  for (int i = 0; i < 15; i++) m.core.r[i] = s.regs[i];
  m.core.pc = s.regs[15];
  const uint32_t end = s.address + 4 * uint32_t(s.words.size() - 1);
  if (path == Path::run_cached) {
    Arm7::Inside(m.core).run_cached(Arm7::Inside(m.core).step_cached(), 2000);
    return;
  }
  if (path == Path::translated) {
    m.core.run(2000);
    return;
  }
  for (int steps = 0; m.core.pc != end && steps < 500; steps++)
    path == Path::uncached ? Arm7::Inside(m.core).step_uncached() : Arm7::Inside(m.core).step_cached();
}

std::string listing(const Sequence& s) {
  std::string text;
  char line[64];
  for (size_t i = 0; i < s.words.size(); i++) {
    std::snprintf(line, sizeof line, "  %08x: %08x\n", s.address + uint32_t(4 * i), s.words[i]);
    text += line;
  }
  for (int i = 0; i < 16; i++) {
    std::snprintf(line, sizeof line, "  r%d=%08x", i, s.regs[i]);
    text += line;
  }
  std::snprintf(line, sizeof line, "  cpsr=%08x\n", s.cpsr);
  return text + line;
}

TEST(Arm7Qemu, RandomSequencesAgreeOnEveryPath) {
  const std::vector<Sequence> sequences = make_sequences(20261226, 400, 24);
  const std::vector<uint8_t> data = make_data(7);
  const std::vector<Result> expected = run_under_qemu(sequences, data);
  ASSERT_EQ(expected.size(), sequences.size());

  Arm7Machine m;
  m.core.idle().mode = 0;
  m.core.enable_translation();
  ASSERT_TRUE(Arm7::Inside(m.core).translate());
  for (const Sequence& s : sequences) {
    std::vector<uint32_t> words = s.words;
    words.back() = spin_word;
    m.load(s.address, words);
  }
  int failures = 0;
  for (size_t i = 0; i < sequences.size() && failures < 5; i++) {
    const Sequence& s = sequences[i];
    const Result& want = expected[i];
    for (Path path : {Path::uncached, Path::step_cached, Path::run_cached, Path::translated}) {
      run_ours(m, s, data, path);
      bool same = m.core.cpsr == want.cpsr && m.core.pc == want.regs[15];
      for (int r = 0; r < 15; r++) same = same && m.core.r[r] == want.regs[r];
      same = same && std::equal(want.data.begin(), want.data.end(), m.ram.begin() + seq_data_base);
      if (same) continue;
      failures++;
      std::string diff;
      char line[96];
      for (int r = 0; r < 15; r++)
        if (m.core.r[r] != want.regs[r]) {
          std::snprintf(line, sizeof line, " r%d ours %08x qemu %08x;", r, m.core.r[r], want.regs[r]);
          diff += line;
        }
      std::snprintf(line, sizeof line, " pc ours %08x qemu %08x; cpsr ours %08x qemu %08x", m.core.pc, want.regs[15],
                    m.core.cpsr, want.cpsr);
      diff += line;
      for (uint32_t a = 0; a < seq_data_size; a++)
        if (want.data[a] != m.ram[seq_data_base + a]) {
          std::snprintf(line, sizeof line, "; first data difference at %08x", seq_data_base + a);
          diff += line;
          break;
        }
      ADD_FAILURE() << "sequence " << i << " path " << int(path) << ":" << diff << "\n" << listing(s);
      break;
    }
  }
}

#else
TEST(Arm7Qemu, RandomSequencesAgreeOnEveryPath) { GTEST_SKIP() << "qemu-arm or arm-none-eabi-gcc missing"; }
#endif

}  // namespace
}  // namespace vesk::test
