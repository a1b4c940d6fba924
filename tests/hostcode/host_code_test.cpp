/*
 * Tests a machine-code emitter both as bytes and as running code. The encoder tests emit into a
 * fresh int3-filled buffer, compare the bytes with expected hex, then pass the collected chunks to
 * one objdump run and compare the text it reads back. The mapping tests check which addresses a
 * code buffer may take: refused when occupied, near the program text when possible, anywhere
 * otherwise. They then emit a small probe function there and run it, checking its result, the
 * callee-saved registers, the stack alignment and how many calls needed the long form.
 */
#include "hostcode/host_code.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostcode/objdump.h"

// Enters emitted code with `argument` as its first parameter and returns its result; run_probe
// reads a zero in *broken as the callee-saved registers having come back intact.
extern "C" uint64_t vesk_call_checking_saved(const void* function, void* argument, uint32_t* broken);

namespace vesk {
namespace {

constexpr uint32_t kScratch = 64 * 1024;
constexpr uint8_t kFill = 0xCC;  // int3: bytes an encoder left alone
// Spacing of the addresses tried near the program text. 23 steps are 1472 MiB, which stays inside
// the 2 GiB a rel32 can span.
constexpr uintptr_t kStep = uintptr_t{64} << 20;

// Indexed by the hardware register number: the low three bits go into ModRM or the opcode, bit 3
// into the REX prefix.
const char* const kDword[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
// Entries 4 to 7 need a REX prefix, even an empty 0x40; without one the same numbers mean ah, ch,
// dh and bh.
const char* const kByte[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                               "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// Indexed by the low four bits of the jcc and setcc opcodes, so 4 is "e" and 0F 94 is sete. The
// spellings are the ones objdump prints, "b" and not "c".
const char* const kCondition[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                    "s", "ns", "p", "np", "l", "ge", "le", "g"};
// Indexed by the operation number in ModRM's middle field: 5 is sub, hence E9 (11 101 001) in "83
// e9 80".
const char* const kGroup1[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};

// A head over a 64 KiB buffer anywhere, filled so that unwritten bytes show.
std::unique_ptr<HostCode> scratch() {
  uint8_t* p = map_code(nullptr, kScratch);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a void
  // function.
  EXPECT_NE(p, nullptr);
  memset(p, kFill, kScratch);
  return std::make_unique<HostCode>(p, kScratch);
}

// Copies the bytes from `from` up to the current size, so they outlive the head they came from.
// `from` must not exceed the size.
std::vector<uint8_t> bytes_of(const HostCode& h, uint32_t from = 0) {
  return std::vector<uint8_t>(h.code + from, h.code + h.size);
}

// "0f 85 .. .. .. .." style: ".." is a byte that must still hold the fill.
std::string hex(const std::vector<uint8_t>& bytes, const char* pattern = "") {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    char b[4];
    // Byte i owns columns 3*i and 3*i+1 of the pattern, so byte 5 is looked up at column 15 and
    // needs 17 characters. Past the pattern's end nothing is a hole. A byte that was written where
    // the pattern has dots prints as hex and makes the comparison fail.
    bool hole = strlen(pattern) >= 3 * i + 2 && pattern[3 * i] == '.' && bytes[i] == kFill;
    snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
    out += hole ? (i ? " .." : "..") : b;
  }
  return out;
}

// Low byte first, with a space before each byte so that the result can follow an opcode:
// 0x12345678 with count 4 gives " 78 56 34 12". A smaller count drops the high bytes, which is how
// a negative distance becomes a rel32.
std::string le_hex(uint64_t value, int count) {
  std::string out;
  for (int i = 0; i < count; i++) {
    char b[4];
    snprintf(b, sizeof b, " %02x", static_cast<unsigned>(value >> 8 * i & 0xFF));
    out += b;
  }
  return out;
}

// Hands the object kept in rbx to a handler, which takes it in rdi.
static const uint8_t kMovRdiRbx[] = {0x48, 0x89, 0xDF};
static const uint8_t kJmpRax[] = {0xFF, 0xE0};
// Opcode without its rel32; the rows using it append the field themselves.
static const uint8_t kJe[] = {0x0F, 0x84};
static const uint8_t kAddEcx[] = {0x81, 0xC1};
static const uint8_t kImm5[] = {0x05};

// Expected bytes are the encodings of the instruction set manual; the texts are what
// objdump must read back from them.
struct Golden {
  const char* name;
  // Rows are captureless lambdas, which convert to plain function pointers.
  void (*emit)(HostCode&);
  const char* bytes;
  const char* text;
};

// A rel32 counts from the end of its four-byte field: target - field - 4. In rel32_back the field
// is at 2 and the target 0, giving -6, "fa ff ff ff". Branch targets are buffer positions, while
// emit_call takes an absolute address, hence h.code + 5 + 0x10 for a displacement of 0x10.
// Immediates from -128 to 127 use opcode 83 with one byte, others 81 with four. The prologue row
// emits a jump first, and its absence from the expected bytes shows that emit_prologue restarts
// the buffer at 0.
const Golden kGoldens[] = {
    {"u32", [](HostCode& h) { h.emit_bytes(kAddEcx, 2); h.emit_u32(0x12345678); },
     "81 c1 78 56 34 12", "add ecx,0x12345678"},
    {"bytes3", [](HostCode& h) { h.emit_bytes(kMovRdiRbx, 3); }, "48 89 df", "mov rdi,rbx"},
    {"bytes2", [](HostCode& h) { h.emit_bytes(kJmpRax, 2); }, "ff e0", "jmp rax"},
    {"rel32_back", [](HostCode& h) { h.emit_bytes(kJe, 2); h.emit_rel32(0); },
     "0f 84 fa ff ff ff", "je 0x0"},
    {"rel32_ahead", [](HostCode& h) { h.emit_bytes(kJe, 2); h.emit_rel32(0x1000); },
     "0f 84 fa 0f 00 00", "je 0x1000"},
    {"jcc_patched", [](HostCode& h) { patch_rel32(h.code, 0x20, h.emit_jcc(0x8F)); },
     "0f 8f 1a 00 00 00", "jg 0x20"},
    {"jne_patched_back", [](HostCode& h) { patch_rel32(h.code, 0, h.emit_jne()); },
     "0f 85 fa ff ff ff", "jne 0x0"},
    {"jmp_ahead", [](HostCode& h) { h.emit_jmp(0x105); }, "e9 00 01 00 00", "jmp 0x105"},
    {"jmp_self", [](HostCode& h) { h.emit_jmp(0); }, "e9 fb ff ff ff", "jmp 0x0"},
    {"call_near", [](HostCode& h) { h.emit_call(h.code + 5 + 0x10); }, "e8 10 00 00 00", "call 0x15"},
    {"state_load", [](HostCode& h) { h.emit_state_op(0x8B, 0, 0x10); },
     "8b 83 10 00 00 00", "mov eax,DWORD PTR [rbx+0x10]"},
    {"state_store_r9", [](HostCode& h) { h.emit_state_op(0x89, 9, 0x400); },
     "44 89 8b 00 04 00 00", "mov DWORD PTR [rbx+0x400],r9d"},
    {"state_negative", [](HostCode& h) { h.emit_state_op(0x8B, 15, -8); },
     "44 8b bb f8 ff ff ff", "mov r15d,DWORD PTR [rbx-0x8]"},
    {"state_store_imm", [](HostCode& h) { h.emit_state_op(0xC7, 0, 0x20); h.emit_u32(7); },
     "c7 83 20 00 00 00 07 00 00 00", "mov DWORD PTR [rbx+0x20],0x7"},
    {"state_cmp_imm8", [](HostCode& h) { h.emit_state_op(0x83, 7, 0x30); h.emit_bytes(kImm5, 1); },
     "83 bb 30 00 00 00 05", "cmp DWORD PTR [rbx+0x30],0x5"},
    {"reg_mov", [](HostCode& h) { h.emit_reg_reg(0x89, 0, 1); }, "89 c8", "mov eax,ecx"},
    {"reg_load_form", [](HostCode& h) { h.emit_reg_reg(0x8B, 1, 0); }, "8b c1", "mov eax,ecx"},
    {"reg_rm_high", [](HostCode& h) { h.emit_reg_reg(0x01, 8, 2); }, "41 01 d0", "add r8d,edx"},
    {"reg_reg_high", [](HostCode& h) { h.emit_reg_reg(0x29, 3, 12); }, "44 29 e3", "sub ebx,r12d"},
    {"reg_both_high", [](HostCode& h) { h.emit_reg_reg(0x31, 15, 15); }, "45 31 ff", "xor r15d,r15d"},
    {"alu_zero", [](HostCode& h) { h.emit_alu_imm(0, 0, 0); }, "83 c0 00", "add eax,0x0"},
    {"alu_127", [](HostCode& h) { h.emit_alu_imm(0, 0, 127); }, "83 c0 7f", "add eax,0x7f"},
    {"alu_minus_128", [](HostCode& h) { h.emit_alu_imm(5, 1, -128); }, "83 e9 80", "sub ecx,0xffffff80"},
    {"alu_128", [](HostCode& h) { h.emit_alu_imm(1, 2, 128); }, "81 ca 80 00 00 00", "or edx,0x80"},
    {"alu_minus_129", [](HostCode& h) { h.emit_alu_imm(7, 3, -129); },
     "81 fb 7f ff ff ff", "cmp ebx,0xffffff7f"},
    {"alu_int_min", [](HostCode& h) { h.emit_alu_imm(7, 0, INT32_MIN); },
     "81 f8 00 00 00 80", "cmp eax,0x80000000"},
    {"alu_int_max_high", [](HostCode& h) { h.emit_alu_imm(6, 9, INT32_MAX); },
     "41 81 f1 ff ff ff 7f", "xor r9d,0x7fffffff"},
    {"alu_imm8_high", [](HostCode& h) { h.emit_alu_imm(4, 15, -1); }, "41 83 e7 ff", "and r15d,0xffffffff"},
    {"and_imm", [](HostCode& h) { h.emit_and_imm(2, 0xFFF); }, "81 e2 ff 0f 00 00", "and edx,0xfff"},
    {"add_imm", [](HostCode& h) { h.emit_add_imm(12, -4); }, "41 83 c4 fc", "add r12d,0xfffffffc"},
    {"setcc_low", [](HostCode& h) { h.emit_setcc(0x4, 0); }, "0f 94 c0 0f b6 c0", "sete al; movzx eax,al"},
    {"setcc_bpl", [](HostCode& h) { h.emit_setcc(0xF, 5); },
     "40 0f 9f c5 40 0f b6 ed", "setg bpl; movzx ebp,bpl"},
    {"setcc_high", [](HostCode& h) { h.emit_setcc(0x7, 13); },
     "41 0f 97 c5 45 0f b6 ed", "seta r13b; movzx r13d,r13b"},
    {"prologue", [](HostCode& h) { h.emit_jmp(0); h.emit_prologue(); },
     "53 41 54 55 41 55 41 56 41 57 48 83 ec 08 48 89 fb",
     "push rbx; push r12; push rbp; push r13; push r14; push r15; sub rsp,0x8; mov rbx,rdi"},
    {"epilogue", [](HostCode& h) { h.emit_epilogue(); },
     "48 83 c4 08 41 5f 41 5e 41 5d 5d 41 5c 5b c3",
     "add rsp,0x8; pop r15; pop r14; pop r13; pop rbp; pop r12; pop rbx; ret"},
};

TEST(HostCodeEncoders, BytesAndDisassemblyOfEveryEncoder) {
  std::vector<std::vector<uint8_t>> chunks;
  for (const Golden& g : kGoldens) {
    auto h = scratch();
    g.emit(*h);
    chunks.push_back(bytes_of(*h));
    EXPECT_EQ(hex(chunks.back()), g.bytes) << g.name;
  }
  // One process serves the whole table and texts[i] belongs to chunks[i]. If objdump fails the
  // texts are empty and the loop below reports it, while the byte comparisons above still stand.
  std::vector<std::string> texts = vesk::test::objdump_x86_64(chunks);
  for (size_t i = 0; i < chunks.size(); i++)
    EXPECT_EQ(texts[i], kGoldens[i].text) << kGoldens[i].name;
}

// Every register in every slot the REX byte covers, every condition, every
// group-1 operation: only the disassembly is expected, from the register names.
TEST(HostCodeEncoders, EveryRegisterReadsBackAsItself) {
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::string> expected;
  char text[160];
  for (uint8_t r = 0; r < 16; r++) {
    auto h = scratch();
    // r serves as condition and register at once, so sixteen rounds cover both tables.
    h->emit_setcc(r, r);
    chunks.push_back(bytes_of(*h));
    snprintf(text, sizeof text, "set%s %s; movzx %s,%s", kCondition[r], kByte[r], kDword[r], kByte[r]);
    expected.push_back(text);

    // r = 0 to 2 gives low/low, 3 to 7 low/high, 8 to 10 high/high and 11 to 15 high/low, so the
    // two REX extension bits are tested apart and together.
    uint8_t reg = (r + 5) % 16;  // pairs low/low, low/high, high/high and high/low
    h = scratch();
    h->emit_reg_reg(0x89, r, reg);
    chunks.push_back(bytes_of(*h));
    snprintf(text, sizeof text, "mov %s,%s", kDword[r], kDword[reg]);
    expected.push_back(text);

    // The low registers get the one-byte immediate, the high ones the four-byte form.
    int32_t value = r < 8 ? 1 : 0x1000;
    h = scratch();
    h->emit_alu_imm(r % 8, r, value);
    chunks.push_back(bytes_of(*h));
    snprintf(text, sizeof text, "%s %s,%#x", kGroup1[r % 8], kDword[r], value);
    expected.push_back(text);

    h = scratch();
    // Displacements run from 4 to 64. Zero is avoided because %#x prints it as plain "0", without
    // the 0x objdump writes.
    h->emit_state_op(0x8B, r, 4 * r + 4);
    chunks.push_back(bytes_of(*h));
    snprintf(text, sizeof text, "mov %s,DWORD PTR [rbx+%#x]", kDword[r], 4 * r + 4);
    expected.push_back(text);
  }
  std::vector<std::string> texts = vesk::test::objdump_x86_64(chunks);
  for (size_t i = 0; i < chunks.size(); i++)
    EXPECT_EQ(texts[i], expected[i]) << hex(chunks[i]);
}

TEST(HostCodeEncoders, HolesStayUnwrittenUntilPatched) {
  auto h = scratch();
  h->emit_bytes(kMovRdiRbx, 3);
  // The encoder returns the position of the rel32 field, not of the instruction: 3 bytes of mov
  // plus 2 of opcode make 5. The next branch starts at 9, so its field is at 11.
  uint32_t jcc = h->emit_jcc(0x84);
  uint32_t jne = h->emit_jne();
  EXPECT_EQ(jcc, 5u);
  EXPECT_EQ(jne, 11u);
  EXPECT_EQ(h->size, 15u);
  // The dots in the expected text match only while the fields still hold 0xCC, so an encoder that
  // wrote a placeholder there would fail.
  EXPECT_EQ(hex(bytes_of(*h), "48 89 df 0f 84 .. .. .. .. 0f 85 .. .. .. .."),
            "48 89 df 0f 84 .. .. .. .. 0f 85 .. .. .. ..");
  patch_rel32(h->code, 0x100, jcc);  // ahead: 0x100 - 5 - 4
  patch_rel32(h->code, 0, jne);      // back to the start: 0 - 11 - 4
  EXPECT_EQ(hex(bytes_of(*h)), "48 89 df 0f 84 f7 00 00 00 0f 85 f1 ff ff ff");
}

// The rel32 edge, measured from the end of the 5-byte call, with the call at a
// position other than 0; the targets are addresses nobody calls.
TEST(HostCodeEncoders, CallsAtTheRel32Edge) {
  struct Row {
    int64_t distance;
    bool far;
  };
  // The 64-bit type lets the rows step one past each end of the int32 range without overflow.
  const Row rows[] = {
      {0, false}, {INT32_MAX, false}, {int64_t{INT32_MAX} + 1, true},
      {INT32_MIN, false}, {int64_t{INT32_MIN} - 1, true},
  };
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    auto h = scratch();
    h->size = 7;
    // A start value other than zero tells counting up (42) from merely setting the counter to 1.
    h->far_calls = 41;
    // 7 is where the call starts and 5 its short length, so `distance` is exactly the displacement
    // a short call would store.
    uintptr_t target = reinterpret_cast<uintptr_t>(h->code) + 7 + 5 + row.distance;
    h->emit_call(reinterpret_cast<const void*>(target));
    chunks.push_back(bytes_of(*h, 7));
    char text[80];
    if (row.far) {
      EXPECT_EQ(hex(chunks.back()), "48 b8" + le_hex(target, 8) + " ff d0") << row.distance;
      snprintf(text, sizeof text, "movabs rax,%#lx; call rax", static_cast<unsigned long>(target));
    } else {
      EXPECT_EQ(hex(chunks.back()), "e8" + le_hex(static_cast<uint64_t>(row.distance), 4)) << row.distance;
      // The chunk was cut out at position 7 but objdump places it at 0, so the printed target is 5
      // + distance. For INT32_MIN that is 0xffffffff80000005.
      snprintf(text, sizeof text, "call %#lx", static_cast<unsigned long>(5 + row.distance));
    }
    expected.push_back(text);
    EXPECT_EQ(h->far_calls, row.far ? 42u : 41u) << row.distance;
  }
  std::vector<std::string> texts = vesk::test::objdump_x86_64(chunks);
  for (size_t i = 0; i < chunks.size(); i++)
    EXPECT_EQ(texts[i], expected[i]);
}

TEST(HostCodeMapping, MapCodeRefusesAnOccupiedRange) {
  // Four pages, of which the middle two stay mapped and marked.
  constexpr uint32_t kPage = 4096;
  uint8_t* area = map_code(nullptr, 4 * kPage);
  ASSERT_NE(area, nullptr);
  // Freeing the outer pages of one mapping gives free pages known to lie right beside occupied
  // ones.
  munmap(area, kPage);
  munmap(area + 3 * kPage, kPage);
  memset(area + kPage, 0x5A, 2 * kPage);
  struct Row {
    uint32_t first_page, pages;
  };
  // Besides wholly occupied ranges, {0, 2} starts free and runs into page 1, {2, 2} ends on free
  // page 3, and {0, 4} spans everything: a partial overlap must be refused too.
  const Row refused[] = {{1, 1}, {2, 1}, {0, 2}, {2, 2}, {0, 4}};
  for (const Row& row : refused) {
    EXPECT_EQ(map_code(area + row.first_page * kPage, row.pages * kPage), nullptr)
        << row.first_page << "+" << row.pages;
  }
  // A replaced anonymous page would read as zeros, so surviving marks prove the old pages were
  // left in place.
  for (uint32_t i = kPage; i < 3 * kPage; i++)
    ASSERT_EQ(area[i], 0x5A) << i;

  // A free page is mapped at exactly its address, writable and executable.
  uint8_t* free_page = map_code(area, kPage);
  ASSERT_EQ(free_page, area);
  static const uint8_t kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
  memcpy(free_page, kReturn42, sizeof kReturn42);
  EXPECT_EQ(reinterpret_cast<int (*)()>(free_page)(), 42);
  // Page 0, mapped again above, and the two marked pages; page 3 is already gone.
  munmap(area, 3 * kPage);
}

// The calls of translated code: handlers take the guest object in rdi.
struct Probe {
  uint32_t calls;
  uint32_t value;
  uint32_t stack_residue;
};

// Two calls bring value from 0 to the 10 that emit_probe compares with. The returned 0 is dropped,
// as eax is overwritten after the second call.
uint64_t bump(Probe* probe) noexcept {
  probe->calls++;
  probe->value += 5;
  return 0;
}

// Entry and exit as a translator lays them out, with what the frame must survive:
// every callee-saved register overwritten, two handler calls, a patched branch to
// the shared exit. Returns value + 1000 when value was 10.
void emit_probe(HostCode& h) {
  h.emit_prologue();
  // rbp and r12 to r15. rbx is left out because it holds the probe for the rest of the body; the
  // prologue has already overwritten the caller's value.
  for (uint8_t r : {5, 12, 13, 14, 15})
    h.emit_reg_reg(0x31, r, r);  // xor r, r
  for (int i = 0; i < 2; i++) {
    // Repeated before each call, since a callee may change rdi but must preserve rbx.
    h.emit_bytes(kMovRdiRbx, 3);
    h.emit_call(&bump);
  }
  // On entry rsp is 8 past a multiple of 16. Six pushes and the extra 8 bytes add 56, so its low
  // four bits should be 0 here, as the ABI wants at a call.
  h.emit_reg_reg(0x89, 0, 4);  // mov eax, esp
  h.emit_and_imm(0, 15);
  h.emit_state_op(0x89, 0, offsetof(Probe, stack_residue));
  h.emit_state_op(0x8B, 0, offsetof(Probe, value));
  h.emit_alu_imm(7, 0, 10);
  // The exit is not placed yet, so the field is kept and patched after the epilogue is out.
  uint32_t hole = h.emit_jne();
  h.emit_add_imm(0, 1000);
  h.exit_label = h.size;
  h.emit_epilogue();
  patch_rel32(h.code, h.exit_label, hole);
}

// Clears the low 26 bits of an address inside the program text: 0x555559a3c120 becomes
// 0x555558000000.
uintptr_t text_base() {
  return reinterpret_cast<uintptr_t>(&map_code) & ~(kStep - 1);
}

bool in_reach_of_bump(const HostCode& h) {
  auto distance = static_cast<int64_t>(reinterpret_cast<uintptr_t>(&bump) -
                                       reinterpret_cast<uintptr_t>(h.code));
  // The distance is taken from the buffer's start, but a call may sit anywhere in it, so a
  // buffer's length is held back at both ends.
  return distance > INT32_MIN + int64_t{kScratch} && distance < INT32_MAX - int64_t{kScratch};
}

void run_probe(HostCode& h, uint64_t far_calls) {
  ASSERT_NE(h.code, nullptr);
  emit_probe(h);
  EXPECT_EQ(h.far_calls, far_calls);
  // 99 cannot result from masking with 15, so a store that never happened shows up.
  Probe probe{0, 0, 99};
  uint32_t broken = 0xFF;
  // 5 + 5 reaches 10, the jne falls through, and 1000 is added.
  EXPECT_EQ(vesk_call_checking_saved(h.code, &probe, &broken), 1010u);
  EXPECT_EQ(broken, 0u) << "callee-saved registers not given back";
  EXPECT_EQ(probe.calls, 2u);
  EXPECT_EQ(probe.stack_residue, 0u) << "rsp not 16-aligned at calls";
}

TEST(HostCodeMapping, NearTextBufferIsACandidateAndCallsShort) {
  HostCode h(32u << 20);  // an SH-4's buffer
  ASSERT_NE(h.code, nullptr);
  auto offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(h.code) - text_base());
  EXPECT_EQ(offset % static_cast<int64_t>(kStep), 0);
  int64_t k = offset / static_cast<int64_t>(kStep);
  // k = 0 would be the step that contains the text address itself.
  EXPECT_TRUE(k != 0 && k >= -23 && k <= 23) << k;
  EXPECT_EQ(h.capacity, 32u << 20);
  run_probe(h, 0);
}

TEST(HostCodeMapping, BufferOutOfReachRunsThroughLongCalls) {
  uint8_t* far = nullptr;
  // Steps of 8 GiB put the buffer beyond any rel32; occupied ones give null and the next is tried.
  for (uintptr_t k = 1; !far && k <= 64; k++)
    far = map_code(reinterpret_cast<void*>(text_base() + k * (uintptr_t{8} << 30)), kScratch);
  ASSERT_NE(far, nullptr);
  HostCode h(far, kScratch);
  ASSERT_FALSE(in_reach_of_bump(h));
  run_probe(h, 2);
}

TEST(HostCodeMapping, EveryCandidateTakenGivesABufferAnywhere) {
  std::vector<uintptr_t> candidates, taken;
  for (uintptr_t k = 1; k <= 23; k++) {
    candidates.push_back(text_base() + k * kStep);
    // Keeps the subtraction from wrapping below address zero.
    if (text_base() > k * kStep)
      candidates.push_back(text_base() - k * kStep);
  }
  for (uintptr_t a : candidates) {
    // One inaccessible page at the start is enough to make a candidate refuse a buffer, and
    // NOREPLACE leaves existing mappings alone.
    void* p = mmap(reinterpret_cast<void*>(a), 4096, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A refused address (in use, or kept by the system) is as good as taken.
    if (p == reinterpret_cast<void*>(a))
      taken.push_back(a);
    else if (p != MAP_FAILED)
      munmap(p, 4096);
  }
  {
    HostCode h(kScratch);
    ASSERT_NE(h.code, nullptr);
    for (uintptr_t a : candidates)
      EXPECT_NE(reinterpret_cast<uintptr_t>(h.code), a);
    // Here the system picks the address, so either call form can be right.
    run_probe(h, in_reach_of_bump(h) ? 0 : 2);
  }
  for (uintptr_t a : taken)
    munmap(reinterpret_cast<void*>(a), 4096);
}

}  // namespace
}  // namespace vesk
