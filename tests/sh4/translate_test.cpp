// The translator: its encoders checked against binutils' disassembler, the
// entry sequence, the edge cases of translated blocks (each against the
// manual's result and the interpreter's), the code buffer's low-water drop,
// a buffer out of call reach, and how much of typical code runs inline.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/services.h"
#include "hostcode/objdump.h"
#include "sh4/translate.h"
#include "sh4/translate_board.h"

namespace vesk::test {
namespace {

using namespace sh4;

constexpr uint32_t code_at = 0x8C010000;

std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    out += b;
  }
  return out;
}

std::string hex64(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// ---- Encoders. ----

// A translator over a 64 KiB buffer anywhere, for byte-level checks.
struct Scratch {
  TranslateBoard board;
  std::unique_ptr<Sh4Translator> t;
  Scratch() {
    uint8_t* p = map_code(nullptr, 65536);
    EXPECT_NE(p, nullptr);
    t = std::make_unique<Sh4Translator>(*board.cpu, p, 65536);
  }
  std::vector<uint8_t> bytes(uint32_t from = 0) const { return {t->code + from, t->code + t->size}; }
};

struct EncoderGolden {
  const char* name;
  void (*emit)(Sh4Translator&);
  const char* bytes;
  const char* text;
};

// Bytes by the instruction set manual; texts are what objdump reads back.
// Register word w is [rbp + 4w - 128]: R1 at -0x7c, T at -0x14, FR0 at
// +0x10, FPUL at +0x90 (the four-byte form), FPSCR at +0x94.
const EncoderGolden encoder_goldens[] = {
    {"load_r0", [](Sh4Translator& t) { t.emit_load(0); }, "8b 45 80", "mov eax,DWORD PTR [rbp-0x80]"},
    {"load_word_63", [](Sh4Translator& t) { t.emit_load(63); }, "8b 45 7c", "mov eax,DWORD PTR [rbp+0x7c]"},
    {"load_word_64", [](Sh4Translator& t) { t.emit_load(64); }, "8b 85 80 00 00 00",
     "mov eax,DWORD PTR [rbp+0x80]"},
    {"store_t", [](Sh4Translator& t) { t.emit_store(27); }, "89 45 ec", "mov DWORD PTR [rbp-0x14],eax"},
    {"store_fpul", [](Sh4Translator& t) { t.emit_store(68); }, "89 85 90 00 00 00",
     "mov DWORD PTR [rbp+0x90],eax"},
    {"store_imm_pc", [](Sh4Translator& t) { t.emit_store_imm(16, 0x8C010000); }, "c7 45 c0 00 00 01 8c",
     "mov DWORD PTR [rbp-0x40],0x8c010000"},
    {"operand_reg_field", [](Sh4Translator& t) { t.emit_mov(x64::ecx, Sh4Translator::word_mem(2)); },
     "8b 4d 88", "mov ecx,DWORD PTR [rbp-0x78]"},
    {"alu_add", [](Sh4Translator& t) { t.emit_add(x64::eax, 127); }, "83 c0 7f", "add eax,0x7f"},
    {"alu_sub", [](Sh4Translator& t) { t.emit_sub(x64::eax, 1); }, "83 e8 01", "sub eax,0x1"},
    {"alu_and", [](Sh4Translator& t) { t.emit_and(x64::eax, 0xFF); }, "25 ff 00 00 00", "and eax,0xff"},
    {"alu_or", [](Sh4Translator& t) { t.emit_or(x64::eax, -128); }, "83 c8 80", "or eax,0xffffff80"},
    {"alu_xor", [](Sh4Translator& t) { t.emit_xor(x64::eax, int32_t(0x80000000)); }, "35 00 00 00 80",
     "xor eax,0x80000000"},
    {"alu_cmp", [](Sh4Translator& t) { t.emit_cmp(x64::eax, 0); }, "83 f8 00", "cmp eax,0x0"},
    {"shift_shl", [](Sh4Translator& t) { t.emit_shl(x64::eax, 24); }, "c1 e0 18", "shl eax,0x18"},
    {"shift_shr", [](Sh4Translator& t) { t.emit_shr(x64::eax, 31); }, "c1 e8 1f", "shr eax,0x1f"},
    {"shift_sar", [](Sh4Translator& t) { t.emit_sar(x64::eax, 1); }, "d1 f8", "sar eax,1"},
    {"set_e", [](Sh4Translator& t) { t.emit_set_word(x64::Cond::e, 27); }, "0f 94 c0 0f b6 c0 89 45 ec",
     "sete al; movzx eax,al; mov DWORD PTR [rbp-0x14],eax"},
    {"set_ae", [](Sh4Translator& t) { t.emit_set_word(x64::Cond::ae, 27); }, "0f 93 c0 0f b6 c0 89 45 ec",
     "setae al; movzx eax,al; mov DWORD PTR [rbp-0x14],eax"},
    {"set_a", [](Sh4Translator& t) { t.emit_set_word(x64::Cond::a, 27); }, "0f 97 c0 0f b6 c0 89 45 ec",
     "seta al; movzx eax,al; mov DWORD PTR [rbp-0x14],eax"},
    {"set_ge", [](Sh4Translator& t) { t.emit_set_word(x64::Cond::ge, 27); }, "0f 9d c0 0f b6 c0 89 45 ec",
     "setge al; movzx eax,al; mov DWORD PTR [rbp-0x14],eax"},
    {"set_g", [](Sh4Translator& t) { t.emit_set_word(x64::Cond::g, 27); }, "0f 9f c0 0f b6 c0 89 45 ec",
     "setg al; movzx eax,al; mov DWORD PTR [rbp-0x14],eax"},
    {"compare_cmp_g", [](Sh4Translator& t) { t.emit_compare_to_t(x64::Alu::cmp, x64::Cond::g, 1, 2); },
     "8b 45 84 3b 45 88 0f 9f c0 0f b6 c0 89 45 ec",
     "mov eax,DWORD PTR [rbp-0x7c]; cmp eax,DWORD PTR [rbp-0x78]; setg al; movzx eax,al; "
     "mov DWORD PTR [rbp-0x14],eax"},
    {"compare_and_e", [](Sh4Translator& t) { t.emit_compare_to_t(x64::Alu::and_, x64::Cond::e, 3, 4); },
     "8b 45 8c 23 45 90 0f 94 c0 0f b6 c0 89 45 ec",
     "mov eax,DWORD PTR [rbp-0x74]; and eax,DWORD PTR [rbp-0x70]; sete al; movzx eax,al; "
     "mov DWORD PTR [rbp-0x14],eax"},
    {"compare_ops", [](Sh4Translator& t) {
       for (const x64::Alu k : {x64::Alu::add, x64::Alu::sub, x64::Alu::and_, x64::Alu::or_, x64::Alu::xor_})
         t.emit_compare_to_t(k, x64::Cond::ae, 0, 1);
     },
     "8b 45 80 03 45 84 0f 93 c0 0f b6 c0 89 45 ec 8b 45 80 2b 45 84 0f 93 c0 0f b6 c0 89 45 ec "
     "8b 45 80 23 45 84 0f 93 c0 0f b6 c0 89 45 ec 8b 45 80 0b 45 84 0f 93 c0 0f b6 c0 89 45 ec "
     "8b 45 80 33 45 84 0f 93 c0 0f b6 c0 89 45 ec",
     "mov eax,DWORD PTR [rbp-0x80]; add eax,DWORD PTR [rbp-0x7c]; setae al; movzx eax,al; "
     "mov DWORD PTR [rbp-0x14],eax; mov eax,DWORD PTR [rbp-0x80]; sub eax,DWORD PTR [rbp-0x7c]; setae al; "
     "movzx eax,al; mov DWORD PTR [rbp-0x14],eax; mov eax,DWORD PTR [rbp-0x80]; and eax,DWORD PTR [rbp-0x7c]; "
     "setae al; movzx eax,al; mov DWORD PTR [rbp-0x14],eax; mov eax,DWORD PTR [rbp-0x80]; "
     "or eax,DWORD PTR [rbp-0x7c]; setae al; movzx eax,al; mov DWORD PTR [rbp-0x14],eax; "
     "mov eax,DWORD PTR [rbp-0x80]; xor eax,DWORD PTR [rbp-0x7c]; setae al; movzx eax,al; "
     "mov DWORD PTR [rbp-0x14],eax"},
    {"shift_word", [](Sh4Translator& t) { t.emit_shift_word(x64::Shift::shl, 3, 2); }, "8b 45 8c c1 e0 02 89 45 8c",
     "mov eax,DWORD PTR [rbp-0x74]; shl eax,0x2; mov DWORD PTR [rbp-0x74],eax"},
    {"test_jump_pr", [](Sh4Translator& t) { patch_rel32(t.code, 0x40, t.emit_test_jump(69, 0x80000, x64::Cond::ne)); },
     "f7 85 94 00 00 00 00 00 08 00 0f 85 30 00 00 00", "test DWORD PTR [rbp+0x94],0x80000; jne 0x40"},
    {"test_jump_fd", [](Sh4Translator& t) { patch_rel32(t.code, 0, t.emit_test_jump(26, 0x8000, x64::Cond::e)); },
     "f7 45 e8 00 80 00 00 0f 84 f3 ff ff ff", "test DWORD PTR [rbp-0x18],0x8000; je 0x0"},
    {"load_xmm2", [](Sh4Translator& t) { t.emit_movss(x64::xmm2, Sh4Translator::word_mem(36)); }, "f3 0f 10 55 10",
     "movss xmm2,DWORD PTR [rbp+0x10]"},
    {"store_xmm0", [](Sh4Translator& t) { t.emit_movss(Sh4Translator::word_mem(51), x64::xmm0); }, "f3 0f 11 45 4c",
     "movss DWORD PTR [rbp+0x4c],xmm0"},
    // Two and four bytes index the page with the misaligned low bits above it.
    // The page's guess first, checked against the table's entry on the side.
    {"lookup_read_4", [](Sh4Translator& t) {
       Sh4SlowPath s{};
       t.use_bmi2 = true;
       t.emit_page_lookup(x64::r13, 4, s);
       patch_rel32(t.code, 0x80, s.guess_hole);
     },
     "48 8b 93 c0 0a 01 00 c4 e3 7b f0 c8 0c 81 e1 ff ff 3f 00 49 3b 94 cd 00 00 80 00 0f 85 5f 00 00 00",
     "mov rdx,QWORD PTR [rbx+0x10ac0]; rorx ecx,eax,0xc; and ecx,0x3fffff; "
     "cmp rdx,QWORD PTR [r13+rcx*8+0x800000]; jne 0x80"},  // page_guesses
    // A wrong guess: the entry, tested, kept, and back.
    {"guess_refill", [](Sh4Translator& t) {
       Sh4SlowPath s{};
       s.guess_table = 13;
       s.guess_slot = 0x106e0;
       s.guess_hole = t.emit_jne();
       s.guess_resume = 0x40;
       t.emit_guess_refill(s);
       patch_rel32(t.code, 0x80, s.sources[0]);
     },
     "0f 85 00 00 00 00 49 8b 94 cd 00 00 80 00 48 85 d2 0f 84 69 00 00 00 48 89 93 e0 06 01 00 eb 20",
     "jne 0x6; mov rdx,QWORD PTR [r13+rcx*8+0x800000]; test rdx,rdx; je 0x80; "
     "mov QWORD PTR [rbx+0x106e0],rdx; jmp 0x40"},
    {"page_index_2_r9", [](Sh4Translator& t) {
       t.use_bmi2 = true;
       t.emit_page_index(x64::r9d, 2);
     },
     "c4 c3 7b f0 c9 0c 81 e1 ff ff 1f 00", "rorx ecx,r9d,0xc; and ecx,0x1fffff"},
    {"page_index_4_r9_without_rorx", [](Sh4Translator& t) {
       t.use_bmi2 = false;
       t.emit_page_index(x64::r9d, 4);
     },
     "44 89 c9 c1 c9 0c 81 e1 ff ff 3f 00", "mov ecx,r9d; ror ecx,0xc; and ecx,0x3fffff"},
    {"lookup_write_1", [](Sh4Translator& t) {
       Sh4SlowPath s{};
       t.emit_page_lookup(x64::r14, 1, s);
       patch_rel32(t.code, 0x80, s.guess_hole);
     },
     "48 8b 93 c0 2a 01 00 89 c1 c1 e9 0c 49 3b 94 ce 00 00 80 00 0f 85 66 00 00 00",
     "mov rdx,QWORD PTR [rbx+0x12ac0]; mov ecx,eax; shr ecx,0xc; cmp rdx,QWORD PTR [r14+rcx*8+0x800000]; "
     "jne 0x80"},
    {"lookup_read_8", [](Sh4Translator& t) {
       Sh4SlowPath s{};
       t.emit_page_lookup(x64::r13, 8, s);
       patch_rel32(t.code, 0x80, s.guess_hole);
       for (uint32_t h = 0; h < s.source_count; h++) patch_rel32(t.code, 0x80, s.sources[h]);
     },
     "48 8b 93 c0 0a 01 00 89 c1 c1 e9 0c 49 3b 94 cd 00 00 80 00 0f 85 66 00 00 00 a8 07 0f 85 5e 00 00 00",
     "mov rdx,QWORD PTR [rbx+0x10ac0]; mov ecx,eax; shr ecx,0xc; cmp rdx,QWORD PTR [r13+rcx*8+0x800000]; "
     "jne 0x80; test al,0x7; jne 0x80"},
    {"handler_call_short", [](Sh4Translator& t) {
       t.emit_handler_call(reinterpret_cast<Sh4Core::ReturningHandler>(t.code + 0x100), 7);
     },
     "48 89 df 48 be 70 00 00 00 00 00 00 00 e8 ee 00 00 00", "mov rdi,rbx; movabs rsi,0x70; call 0x100"},
    {"handler_call_long", [](Sh4Translator& t) {
       t.emit_handler_call(reinterpret_cast<Sh4Core::ReturningHandler>(t.code + 0x100), 8);
     },
     "48 89 df 48 be 80 00 00 00 00 00 00 00 e8 ee 00 00 00", "mov rdi,rbx; movabs rsi,0x80; call 0x100"},
    {"dispatch_result", [](Sh4Translator& t) {
       t.exit_label = 0x30;
       t.emit_dispatch_result();
     },
     "48 83 f8 01 74 2a 48 ff 83 98 06 00 00 ff e0",
     "cmp rax,0x1; je 0x30; inc QWORD PTR [rbx+0x698]; jmp rax"},  // host_epoch
};

TEST(TranslateEncoders, BytesAndDisassemblyOfEveryEncoder) {
  std::vector<std::vector<uint8_t>> chunks;
  for (const EncoderGolden& g : encoder_goldens) {
    Scratch s;
    g.emit(*s.t);
    chunks.push_back(s.bytes());
    EXPECT_EQ(hex(chunks.back().data(), chunks.back().size()), g.bytes) << g.name;
  }
  const std::vector<std::string> texts = objdump_x86_64(chunks);
  for (size_t i = 0; i < chunks.size(); i++) EXPECT_EQ(texts[i], encoder_goldens[i].text) << encoder_goldens[i].name;
}

TEST(TranslateEncoders, EntrySequenceAndExit) {
  Scratch s;
  Sh4Core& cpu = *s.board.cpu;
  s.t->size = 0x200;  // the entry restarts the buffer
  s.t->emit_entry();
  EXPECT_EQ(s.t->entry, s.t->code);
  EXPECT_EQ(s.t->exit_label, 49u);
  const std::vector<std::vector<uint8_t>> chunks = {s.bytes()};
  const std::string expected =
      "push rbx; push r12; push rbp; push r13; push r14; push r15; sub rsp,0x8; mov rbx,rdi; movabs rbp," +
      hex64(reinterpret_cast<uintptr_t>(&cpu.reg) + 128) + "; movabs r13," +
      hex64(reinterpret_cast<uintptr_t>(cpu.read_pages.get())) + "; movabs r14," +
      hex64(reinterpret_cast<uintptr_t>(cpu.write_pages.get())) + "; jmp rsi; add rsp,0x8; pop r15; pop r14; pop r13; pop rbp; pop r12; pop rbx; ret";
  EXPECT_EQ(objdump_x86_64(chunks)[0], expected);
  EXPECT_EQ(s.t->generation_offset, uint32_t(reinterpret_cast<uint8_t*>(&cpu.reg.generation) -
                                             reinterpret_cast<uint8_t*>(&cpu)));
  EXPECT_EQ(s.t->page_shift, 12u);
  EXPECT_EQ(s.t->physical_pages, 131072u);
}

// ---- Translated blocks. ----

// Two boards, one with host code: every case runs on both and must give the
// manual's result on both.
struct Both {
  TranslateBoard interpreted, translated;
  Both() {
    sh4_use_fma = host_allows_sh4_fma();
    translated.cpu->enable_host_code();
  }
  template <class F>
  void each(F f) {
    f(interpreted);
    f(translated);
  }
  void load(uint32_t at, const std::vector<uint16_t>& words) {
    each([&](TranslateBoard& b) {
      b.put_code(at, words);
      b.cpu->bump_generation();
    });
  }
  void run(uint32_t pc, int cycles) {
    each([&](TranslateBoard& b) {
      b.cpu->reg.pc = pc;
      b.cpu->run(cycles);
    });
  }
  // The same registers and the same unanswered accesses on both.
  void expect_same() {
    Sh4::State a, b;
    interpreted.cpu->get_state(a);
    translated.cpu->get_state(b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the state records differ";
    EXPECT_EQ(interpreted.unhandled, translated.unhandled);
    EXPECT_EQ(interpreted.accesses, translated.accesses);
    EXPECT_EQ(interpreted.cpu->cycles_run, translated.cpu->cycles_run);
  }
};

// The idle end of every case: BRA to itself with a NOP in the slot.
const std::vector<uint16_t> idle = {0xAFFE, 0x0009};

std::vector<uint16_t> with_idle(std::vector<uint16_t> words) {
  words.insert(words.end(), idle.begin(), idle.end());
  return words;
}

TEST(TranslateBlocks, HostCodeIsOnAndBlocksAreTranslated) {
  Both both;
  Sh4Core& cpu = *both.translated.cpu;
  ASSERT_TRUE(cpu.has_host_code);
  ASSERT_NE(cpu.translator, nullptr);
  EXPECT_EQ(cpu.translator->capacity, 32u << 20);
  EXPECT_EQ(cpu.translator->far_calls, 0u);
  both.load(code_at, with_idle({0xE105 /* MOV #5,R1 */, 0x7102 /* ADD #2,R1 */}));
  both.run(code_at, 200);
  EXPECT_EQ(cpu.reg.r[1], 7u);
  both.expect_same();
  ASSERT_FALSE(cpu.blocks.empty());
  for (const Sh4Core::Block& b : cpu.blocks) EXPECT_NE(b.host_offset, 0u) << std::hex << b.start;
  EXPECT_EQ(cpu.translator->far_calls, 0u) << "every handler within a direct call";
  for (const Sh4Core::Block& b : both.interpreted.cpu->blocks) EXPECT_EQ(b.host_offset, 0u);
}

TEST(TranslateBlocks, EnablingAgainKeepsTheTranslatorAndDropsTheBlocks) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  cpu.enable_host_code();
  Sh4Translator* first = cpu.translator.get();
  b.put_code(code_at, with_idle({0xE105}));
  cpu.reg.pc = code_at;
  cpu.run(100);
  ASSERT_FALSE(cpu.blocks.empty());
  const uint32_t used = first->size;
  EXPECT_GT(used, first->exit_label);
  cpu.enable_host_code();
  EXPECT_EQ(cpu.translator.get(), first);
  EXPECT_TRUE(cpu.blocks.empty());
  EXPECT_EQ(first->size, first->exit_label + 15) << "the buffer starts again behind the entry";
  // A drop with nothing decoded leaves the buffer alone.
  first->size += 100;
  cpu.drop_blocks();
  EXPECT_EQ(first->size, first->exit_label + 115);
}

TEST(TranslateBlocks, PostIncrementIntoItselfAndPreDecrementOfItself) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  both.each([&](TranslateBoard& b) {
    b.put32(data, 0x12345678);
    b.put32(data + 0x100, 0);
    b.cpu->reg.r[1] = data;
    b.cpu->reg.r[2] = data + 0x104;
  });
  // MOV.L @R1+,R1; MOV.L R2,@-R2
  both.load(code_at, with_idle({0x6116, 0x2226}));
  both.run(code_at, 100);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[1], 0x12345678u) << "R1 is the loaded value, not stepped";
    EXPECT_EQ(b.cpu->reg.r[2], data + 0x100);
    EXPECT_EQ(b.get32(data + 0x100), data + 0x104) << "R2 as it was before the decrement";
  });
  both.expect_same();
}

TEST(TranslateBlocks, SlowPathsGiveTheHandlersResults) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  constexpr uint32_t read_only = 0x8C104000;  // a page without a write entry
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    b.put32(data, 0xA1B2C3D4);
    b.put32(data + 4, 0x55667788);
    const uint32_t page = (read_only & 0x1FFFFFFF) >> 12;
    cpu.set_write_entry(page, nullptr);
    cpu.reg.r[1] = data + 1;    // odd: MOV.W takes the slow path
    cpu.reg.r[2] = read_only;
    cpu.reg.r[3] = 0x12345678;
    cpu.reg.r[4] = 0x10000000;  // nobody answers
  });
  both.load(code_at, with_idle({
                         0x6011,  // MOV.W @R1,R0 (odd address)
                         0x2232,  // MOV.L R3,@R2 (no write entry)
                         0x6542,  // MOV.L @R4,R5 (unanswered)
                         0x7601,  // ADD #1,R6 (after the load that left its block)
                     }));
  both.run(code_at, 200);
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    // The bus reads RAM little-endian at the odd address: bytes C3 B2.
    EXPECT_EQ(cpu.reg.r[0], 0xFFFFB2C3u);
    EXPECT_EQ(b.get32(read_only), 0x12345678u);
    EXPECT_EQ(cpu.reg.r[5], 0u);
    EXPECT_EQ(cpu.reg.r[6], 1u);
    const std::vector<TranslateBoard::Access> reported = {{false, 0x10000000, 4, 0}};
    EXPECT_EQ(b.unhandled, reported);
    const std::vector<TranslateBoard::Access> reached = {
        {false, 0x0C100001, 2, 0}, {true, 0x0C104000, 4, 0x12345678}, {false, 0x10000000, 4, 0}};
    EXPECT_EQ(b.accesses, reached);
  });
  both.expect_same();
}

// A loop whose loads off R5 and stores off R4 share one page lookup each
// trip in translated code, with an access off R6 between them. Each case
// moves the bases where a run's test fails (a page edge, misalignment, no
// page entry) or the access between takes its slow path; every one must
// give what the interpreter gives, accesses in the same order.
TEST(TranslateBlocks, RunsOfAccessesOffOneBase) {
  constexpr uint32_t data = 0x8C100000;
  constexpr uint32_t io = 0xB4000000;  // the board's I/O area, uncached
  const std::vector<uint16_t> loop = {
      0xE903,  // MOV #3,R9
      0x6152,  // L: MOV.L @R5,R1
      0x5251,  // MOV.L @(4,R5),R2
      0x6751,  // MOV.W @R5,R7
      0x2412,  // MOV.L R1,@R4
      0x1421,  // MOV.L R2,@(4,R4)
      0x0676,  // MOV.L R7,@(R0,R6)
      0x7508,  // ADD #8,R5
      0x6356,  // MOV.L @R5+,R3
      0x6852,  // MOV.L @R5,R8
      0x1432,  // MOV.L R3,@(8,R4)
      0x8043,  // MOV.B R0,@(3,R4)
      0x2486,  // MOV.L R8,@-R4
      0x4910,  // DT R9
      0x8BF1,  // BF L
  };
  struct Case {
    const char* what;
    uint32_t r5, r4, r6;
    bool on_bus;  // the translated board reaches the bus
  };
  const Case cases[] = {
      {"all on RAM", data + 0x10, data + 0x810, data + 0x400, false},
      {"loads reach a page edge on the third trip", data + 0xFE0, data + 0x810, data + 0x400, false},
      {"a store just before the page", data + 0x10, data + 0x1000, data + 0x400, false},
      {"stores beside the loop on its page", data + 0x10, code_at + 0x40, data + 0x400, false},
      {"the access between goes to I/O", data + 0x10, data + 0x810, io + 0x40, true},
      {"loads from I/O", io + 0x100, data + 0x810, data + 0x400, true},
      {"stores to a misaligned base (through the bus)", data + 0x10, data + 0x812, data + 0x400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.each([&](TranslateBoard& b) {
      for (uint32_t i = 0; i < 0x2000; i += 4) b.put32(data + i, 0x9E3779B9u * (i + 1));
      b.cpu->reg.r[0] = 0;
      b.cpu->reg.r[5] = c.r5;
      b.cpu->reg.r[4] = c.r4;
      b.cpu->reg.r[6] = c.r6;
    });
    both.load(code_at, with_idle(loop));
    both.run(code_at, 400);
    both.expect_same();
    EXPECT_EQ(both.translated.accesses.empty(), !c.on_bus);
    EXPECT_GT(both.translated.cpu->translator->spans_written, 0u);
    EXPECT_GT(both.translated.cpu->translator->spans_keeping_pages, 0u) << "the loop keeps its pages";
  }
}

// A loop whose stores walk into a routine's code on the loop's own page (a
// page kept from trip to trip, with marks) on its third trip, the second in
// the loop's own block; the routine, called through a linked chain before
// and after, runs its new code.
TEST(TranslateBlocks, ALoopsStoresWalkIntoCodeOnItsPage) {
  Both both;
  constexpr uint32_t routine = code_at + 0x100;
  both.each([&](TranslateBoard& b) {
    b.put_code(routine, {0x7C01, 0x0009, 0x0009, 0x0009, 0x000B, 0x0009});  // ADD #1,R12 ... RTS
    b.cpu->reg.r[1] = 0x7B017B01;  // ADD #1,R11 twice
    b.cpu->reg.r[4] = routine - 40;
  });
  both.load(code_at, with_idle({
                         0xE803,  // MOV #3,R8
                         0xB07D,  // M: BSR to the routine
                         0x0009,
                         0x4810,  // DT R8
                         0x8907,  // BT to the end
                         0xE903,  // MOV #3,R9
                         0x2412,  // L: MOV.L R1,@R4
                         0x1411,  // MOV.L R1,@(4,R4)
                         0x7408,  // ADD #8,R4
                         0x4910,  // DT R9
                         0x8BFA,  // BF L
                         0xAFF4,  // BRA M
                         0x0009,
                     }));
  both.run(code_at, 600);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[12], 2u) << "the routine as it was, twice";
    EXPECT_EQ(b.cpu->reg.r[11], 4u) << "then its new code";
  });
  both.expect_same();
  EXPECT_GT(both.translated.cpu->translator->spans_keeping_pages, 0u);
}

// Stores of a run onto the running block's own code ahead: the new code runs.
TEST(TranslateBlocks, ARunOfStoresOverItsOwnBlock) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  both.each([&](TranslateBoard& b) {
    b.put32(data, 0x7B017B01);  // ADD #1,R11 twice
    b.cpu->reg.r[4] = code_at;
    b.cpu->reg.r[5] = data;
  });
  both.load(code_at, with_idle({
                         0x6152,  // MOV.L @R5,R1
                         0x1412,  // MOV.L R1,@(8,R4)
                         0x1413,  // MOV.L R1,@(12,R4)
                         0x0009,  // NOP
                         0x7301,  // ADD #1,R3 (replaced)
                         0x7301,  // ADD #1,R3 (replaced)
                         0x0009,  // NOP (replaced)
                         0x0009,  // NOP (replaced)
                     }));
  both.run(code_at, 200);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[11], 4u) << "the new code ran";
    EXPECT_EQ(b.cpu->reg.r[3], 0u);
  });
  both.expect_same();
  EXPECT_GT(both.translated.cpu->translator->spans_written, 0u);
}

// A store off a held base register onto another block's code on the same
// page (its bytes marked, the page of this generation): the code-write test
// runs, and the routine's new code runs when it is called again.
TEST(TranslateBlocks, AStoreOffAHeldBaseOntoCode) {
  constexpr uint32_t routine = code_at + 0x100;
  Both both;
  // BSR routine; NOP; L: MOV.L R0,@R1; ADD #4,R1; DT R2; BF L; BSR routine; NOP; idle
  both.load(code_at, with_idle({0xB07E, 0x0009, 0x2102, 0x7104, 0x4210, 0x8BFB, 0xB078, 0x0009}));
  both.load(routine, {0x7501, 0x000B, 0x0009});  // ADD #1,R5; RTS; NOP
  both.each([&](TranslateBoard& b) {
    b.cpu->reg.r[0] = 0x000B7502;  // ADD #2,R5; RTS
    b.cpu->reg.r[1] = routine;
    b.cpu->reg.r[2] = 1;
  });
  both.run(code_at, 400);
  both.expect_same();
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[5], 3u) << "the old routine, then the new one";
    EXPECT_EQ(b.get32(routine), 0x000B7502u);
  });
}

TEST(TranslateBlocks, StoreIntoTheRunningBlockLeavesIt) {
  Both both;
  // MOV.W R0,@(6,R1) writes the word at code_at + 6, two instructions ahead.
  both.each([&](TranslateBoard& b) {
    b.cpu->reg.r[0] = 0x7305;  // ADD #5,R3
    b.cpu->reg.r[1] = code_at;
  });
  both.load(code_at, with_idle({
                         0x8113,  // MOV.W R0,@(6,R1)
                         0x7201,  // ADD #1,R2
                         0x0009,  // NOP
                         0x7301,  // ADD #1,R3: replaced before it runs
                     }));
  both.run(code_at, 200);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[2], 1u);
    EXPECT_EQ(b.cpu->reg.r[3], 5u) << "the new instruction ran";
  });
  both.expect_same();
}

// A board that drops every block from a bus handler, as when it changes its
// page tables, while translated code runs: the entry is written again under
// the running code, which still leaves through it with the right PC.
TEST(TranslateBlocks, BlocksDroppedFromABusHandler) {
  Both both;
  both.each([](TranslateBoard& b) {
    b.on_write = [&b] { b.cpu->drop_blocks(); };
    b.cpu->reg.r[2] = TranslateBoard::io_base;
  });
  both.load(code_at, with_idle({0x7301 /* ADD #1,R3 */, 0x2212 /* MOV.L R1,@R2 */, 0x7401 /* ADD #1,R4 */}));
  both.run(code_at, 300);
  both.each([](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[3], 1u);
    EXPECT_EQ(b.cpu->reg.r[4], 1u);
    EXPECT_EQ(b.cpu->reg.pc, code_at + 6);
    EXPECT_EQ(b.accesses.size(), 1u);
  });
  both.expect_same();
}

// A loop on itself checks its block record again after any C++ code ran in
// a trip: a quiet bus store that goes on, while the board remaps the loop's
// data page, rewrites the loop's code behind the CPU or drops every block
// from it; and a loop
// at the watched address goes back to the run loop for the board every trip.
TEST(TranslateBlocks, ALoopOnItselfSeesWhatItsCallsChanged) {
  static constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> loop = {0x6A92,   // L: MOV.L @R9,R10
                                      0x31AC,   // ADD R10,R1
                                      0x2212,   // MOV.L R1,@R2 (the bus)
                                      0x4810,   // DT R8
                                      0x8BFA};  // BF L
  static uint8_t other_page[4096];
  std::memset(other_page, 0, sizeof other_page);
  uint32_t seven = 7;
  std::memcpy(other_page, &seven, 4);
  for (int change = 0; change < 3; change++) {
    Both both;
    both.load(code_at, with_idle(loop));
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      cpu.quiet[(TranslateBoard::io_base >> 12) & 0x1FFFF] = 1;
      cpu.reg.r[2] = TranslateBoard::io_base;
      cpu.reg.r[8] = 40;
      cpu.reg.r[9] = data;
      b.put32(data, 1);
      b.on_write = [&b, &cpu, change, n = 0]() mutable {
        if (++n != 20) return;
        if (change == 0) cpu.map_page((data & 0x1FFFFFFF) >> 12, other_page, other_page);
        if (change == 1) {
          b.put16(code_at + 2, 0x7102);  // ADD #2,R1 in place of the ADD, behind the CPU
          cpu.bump_generation();
        }
        if (change == 2) cpu.drop_blocks();
      };
    });
    both.run(code_at, 1000);
    both.each([&](TranslateBoard& b) {
      EXPECT_EQ(b.cpu->reg.r[8], 0u) << change;
      EXPECT_EQ(b.accesses.size(), 40u) << change;
      EXPECT_EQ(b.cpu->reg.r[1], change == 0 ? 20u + 20u * 7u : change == 1 ? 20u + 20u * 2u : 40u) << change;
    });
    both.expect_same();
    // After a drop the loop's block is decoded again, as the interpreter does.
    EXPECT_EQ(both.translated.cpu->blocks_decoded, both.interpreted.cpu->blocks_decoded) << change;
  }
  // The same loop watched: the board is called at each arrival at its head.
  Both both;
  both.load(code_at, with_idle(loop));
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    cpu.quiet[(TranslateBoard::io_base >> 12) & 0x1FFFF] = 1;
    cpu.reg.r[2] = TranslateBoard::io_base;
    cpu.reg.r[8] = 40;
    cpu.reg.r[9] = data;
    b.put32(data, 1);
    cpu.watch_on = 1;
    cpu.watch_pc = code_at & 0x1FFFFFFF;
  });
  both.run(code_at, 1000);
  both.each([&](TranslateBoard& b) {
    EXPECT_EQ(b.cpu->reg.r[1], 40u);
    EXPECT_EQ(b.idle_calls, 40u);
  });
  both.expect_same();
}

// A BT right behind a compare tests T as the compare's slow path left it:
// FCMP/GT with PR set goes through its handler (DR0 > DR2).
TEST(TranslateBlocks, BranchBehindACompareThatTookItsSlowPath) {
  for (const bool greater : {true, false}) {
    Both both;
    both.load(code_at, with_idle({0xF025,    // FCMP/GT DR2,DR0
                                  0x8900,    // BT over the next
                                  0xE101,    // MOV #1,R1
                                  0xE202}));  // MOV #2,R2
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      cpu.reg.fpscr |= 1u << 19;  // PR
      cpu.reg.fr[0] = greater ? 0x40000000 : 0x3FF00000;  // DR0 2.0 or 1.0
      cpu.reg.fr[2] = greater ? 0x3FF00000 : 0x40000000;  // DR2 1.0 or 2.0
    });
    both.run(code_at, 100);
    both.each([&](TranslateBoard& b) {
      EXPECT_EQ(b.cpu->reg.t, greater ? 1u : 0u);
      EXPECT_EQ(b.cpu->reg.r[1], greater ? 0u : 1u);
      EXPECT_EQ(b.cpu->reg.r[2], 2u);
    });
    both.expect_same();
  }
}

// A taken BT or BF gives back the ops behind it: 200 cycles run exactly 200
// instructions, two in the first block and 198 behind the target.
// The multiplies, rotates through T, carries, swaps and dynamic shifts at
// their edges, by the manual: R1 is Rm, R2 is Rn.
TEST(TranslateBlocks, ArithmeticAtItsEdges) {
  struct Case {
    const char* name;
    uint16_t word;
    uint32_t r1, r2, t;
    uint32_t want_r2, want_t, want_mach, want_macl;  // want_t 2: T as it was
  };
  constexpr uint32_t same = 0xDEADBEEF;  // MACH/MACL left alone
  const Case cases[] = {
      {"SHAD by 0", 0x421C, 0, 0x80000001, 0, 0x80000001, 2, same, same},
      {"SHAD left 31", 0x421C, 31, 3, 0, 0x80000000, 2, same, same},
      {"SHAD right 1", 0x421C, 0xFFFFFFFF, 0x80000000, 0, 0xC0000000, 2, same, same},
      {"SHAD right 32 (Rm negative, count 0)", 0x421C, 0x80000000, 0x80000000, 0, 0xFFFFFFFF, 2, same, same},
      {"SHAD by -32", 0x421C, 0xFFFFFFE0, 0x7FFFFFFF, 0, 0, 2, same, same},
      {"SHAD right 31", 0x421C, 0xFFFFFFE1, 0x80000000, 0, 0xFFFFFFFF, 2, same, same},
      {"SHLD right 32", 0x421D, 0x80000000, 0xFFFFFFFF, 0, 0, 2, same, same},
      {"SHLD right 1", 0x421D, 0xFFFFFFFF, 0x80000000, 0, 0x40000000, 2, same, same},
      {"SHLD by 32 is by 0", 0x421D, 32, 5, 0, 5, 2, same, same},
      {"ROTL", 0x4204, 0, 0x80000001, 0, 0x00000003, 1, same, same},
      {"ROTR", 0x4205, 0, 0x00000002, 1, 0x00000001, 0, same, same},
      {"ROTCL", 0x4224, 0, 0x80000000, 1, 0x00000001, 1, same, same},
      {"ROTCR", 0x4225, 0, 0x00000001, 1, 0x80000000, 1, same, same},
      {"ADDC carry in and out", 0x321E, 0xFFFFFFFF, 0, 1, 0, 1, same, same},
      {"ADDC no carry", 0x321E, 1, 2, 0, 3, 0, same, same},
      {"SUBC borrow in and out", 0x321A, 0, 0, 1, 0xFFFFFFFF, 1, same, same},
      {"NEGC of 0, T 0", 0x621A, 0, 7, 0, 0, 0, same, same},
      {"NEGC of 0, T 1", 0x621A, 0, 7, 1, 0xFFFFFFFF, 1, same, same},
      {"NEGC of 1", 0x621A, 1, 7, 0, 0xFFFFFFFF, 1, same, same},
      {"DMULS.L -2 * 3", 0x321D, 0xFFFFFFFE, 3, 0, 3, 2, 0xFFFFFFFF, 0xFFFFFFFA},
      {"DMULU.L", 0x3215, 0xFFFFFFFE, 3, 0, 3, 2, 2, 0xFFFFFFFA},
      {"MULS.W low halves", 0x221F, 0x0001FFFF, 0x00010002, 0, 0x00010002, 2, same, 0xFFFFFFFE},
      {"MULU.W low halves", 0x221E, 0x0001FFFF, 0x00010002, 0, 0x00010002, 2, same, 0x0001FFFE},
      {"MUL.L wraps", 0x0217, 0x10000, 0x10001, 0, 0x10001, 2, same, 0x10000},
      {"XTRCT", 0x221D, 0x11223344, 0x55667788, 0, 0x33445566, 2, same, same},
      {"SWAP.B", 0x6218, 0x11223344, 0, 0, 0x11224433, 2, same, same},
      {"SWAP.W", 0x6219, 0x11223344, 0, 0, 0x33441122, 2, same, same},
  };
  for (const Case& c : cases) {
    Both both;
    both.load(code_at, with_idle({c.word}));
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[1] = c.r1;
      b.cpu->reg.r[2] = c.r2;
      b.cpu->reg.t = c.t;
      b.cpu->reg.mach = b.cpu->reg.macl = same;
    });
    both.run(code_at, 40);
    const Sh4Core& cpu = *both.translated.cpu;
    EXPECT_EQ(cpu.reg.r[2], c.want_r2) << c.name;
    EXPECT_EQ(cpu.reg.t, c.want_t == 2 ? c.t : c.want_t) << c.name;
    EXPECT_EQ(cpu.reg.mach, c.want_mach) << c.name;
    EXPECT_EQ(cpu.reg.macl, c.want_macl) << c.name;
    both.expect_same();
  }
}

// Registers a block keeps in host registers reach the register block before
// every handler and slow path, and come back from it behind them: seven
// registers written (more than the host holds), an FMOV whose SZ test fails
// on the second run (its handler goes on), their sum, and a store through the
// bus (a page without a write entry, which leaves the block) of a register
// to an address both just written.
TEST(TranslateBlocks, HeldRegistersAroundHandlersAndSlowPaths) {
  Both both;
  constexpr uint32_t read_only = 0x8C104000;
  both.load(code_at, with_idle({
                         0xE101, 0xE202, 0xE303, 0xE404, 0xE505, 0xE606, 0xE707,  // MOV #k,Rk
                         0xF21C,                                                  // FMOV FR1,FR2
                         0x312C, 0x313C, 0x314C, 0x315C, 0x316C, 0x317C,          // ADD Rk,R1
                         0x68A3,                                                  // MOV R10,R8
                         0x2872,                                                  // MOV.L R7,@R8
                         0x0B02,                                                  // STC SR,R11
                         0x318C, 0x31BC,                                          // ADD R8,R1; ADD R11,R1
                     }));
  both.each([&](TranslateBoard& b) {
    const uint32_t page = (read_only & 0x1FFFFFFF) >> 12;
    b.cpu->set_write_entry(page, nullptr);
    b.cpu->reg.r[10] = read_only;
  });
  const Sh4Core& cpu = *both.translated.cpu;
  for (const bool sz : {false, true}) {
    both.each([&](TranslateBoard& b) {
      if (sz) b.cpu->reg.fpscr |= 1u << 20;
      for (uint32_t r = 1; r <= 9; r++) b.cpu->reg.r[r] = 0;
      b.cpu->reg.fr[1] = b.cpu->reg.fr[2] = 0;
    });
    both.run(code_at, 200);
    ASSERT_EQ(cpu.blocks.size(), 2u);
    EXPECT_NE(cpu.blocks[0].host_offset, 0u);
    EXPECT_EQ(both.translated.get32(read_only), 7u);
    EXPECT_EQ(cpu.reg.r[8], read_only);
    EXPECT_EQ(cpu.reg.r[1], 1 + 2 + 3 + 4 + 5 + 6 + 7 + read_only + cpu.reg.r[11]) << "SZ " << sz;
    both.expect_same();
  }
}

// A chain step to a known target links to the block it reached; when that
// block's code changes, the link stops holding and the step links again to
// the new block.
TEST(TranslateBlocks, ChainStepsLinkAndLinkAgain) {
  Both both;
  constexpr uint32_t b_at = code_at + 0x100;
  // A: ADD #1,R1; BRA B; NOP.  B: ADD #1,R3; BRA A; NOP.
  both.load(code_at, {0x7101, 0xA07D, 0x0009});
  both.load(b_at, {0x7301, 0xAF7D, 0x0009});
  Sh4Core& cpu = *both.translated.cpu;
  // The link site's host_offset field at the end of A's code that names B.
  auto linked_to = [&](uint32_t target_offset) {
    const Sh4Core::Block& a = cpu.block_cache[(code_at >> 1) & 0xFFFF];
    const uint8_t want[7] = {0x81, 0x7A, uint8_t(offsetof(Sh4Core::Block, host_offset)), uint8_t(target_offset),
                             uint8_t(target_offset >> 8), uint8_t(target_offset >> 16),
                             uint8_t(target_offset >> 24)};
    const uint8_t* p = cpu.translator->code + a.host_offset;
    for (uint32_t i = 0; i + 7 <= 2048; i++)
      if (std::memcmp(p + i, want, 7) == 0) return true;
    return false;
  };
  both.run(code_at, 600);
  both.expect_same();
  EXPECT_GT(cpu.reg.r[3], 50u);
  const uint32_t first_b = cpu.block_cache[(b_at >> 1) & 0xFFFF].host_offset;
  ASSERT_NE(first_b, 0u);
  EXPECT_TRUE(linked_to(first_b));
  // B becomes ADD #2,R3.
  both.load(b_at, {0x7302, 0xAF7D, 0x0009});
  const uint32_t r3 = cpu.reg.r[3];
  both.run(code_at, 600);
  both.expect_same();
  const uint32_t second_b = cpu.block_cache[(b_at >> 1) & 0xFFFF].host_offset;
  EXPECT_NE(second_b, first_b);
  EXPECT_TRUE(linked_to(second_b));
  EXPECT_EQ((cpu.reg.r[3] - r3) % 2, 0u);
  EXPECT_GT(cpu.reg.r[3] - r3, 100u);
}

// A block that branches back to its own start keeps its registers in the
// host from trip to trip: more registers than the host holds, so that they
// sit elsewhere at the branch than at the start; BF and BF/S, and a load
// through its slow path and a store in the loop.
TEST(TranslateBlocks, LoopsKeepTheirRegistersAcrossTrips) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> plain = {0x7101, 0x7201, 0x7301, 0x7401, 0x7501, 0x7601, 0x7701,  // ADD #1,Rk
                                       0x4810, 0x8BF6};                                          // DT R8; BF
  const std::vector<uint16_t> delayed = {0x7101, 0x7201, 0x7301, 0x7401, 0x7501, 0x7601,  // ADD #1,Rk
                                         0x6A92,                                          // MOV.L @R9,R10
                                         0x2B12,                                          // MOV.L R1,@R11
                                         0x4810, 0x8FF5, 0x7701};                         // DT R8; BF/S; ADD #1,R7
  for (const auto* words : {&plain, &delayed}) {
    Both both;
    both.load(code_at, with_idle(*words));
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[8] = 50;
      b.cpu->reg.r[9] = data + 1;  // odd: the load goes through its handler every trip
      b.cpu->reg.r[11] = data + 8;
      b.put32(data, 0x44332211);
      b.put32(data + 4, 0x88776655);
    });
    both.run(code_at, 3000);
    const Sh4Core& cpu = *both.translated.cpu;
    for (uint32_t r = 1; r <= 7; r++) EXPECT_EQ(cpu.reg.r[r], 50u) << "R" << r;
    EXPECT_EQ(cpu.reg.r[8], 0u);
    if (words == &delayed) {
      EXPECT_EQ(cpu.reg.r[10], 0x55443322u);
      EXPECT_EQ(both.translated.get32(data + 8), 50u);
    }
    both.expect_same();
  }
}

// Whether block a's code holds a chain site linked to the block of host
// offset `to` (the site's compare of its record's host_offset).
bool links_to(const Sh4Core& cpu, uint32_t a_at, uint32_t to) {
  const Sh4Core::Block& a = cpu.block_cache[(a_at >> 1) & 0xFFFF];
  const uint8_t want[7] = {0x81, 0x7A, uint8_t(offsetof(Sh4Core::Block, host_offset)), uint8_t(to), uint8_t(to >> 8),
                           uint8_t(to >> 16), uint8_t(to >> 24)};
  const uint8_t* p = cpu.translator->code + a.host_offset;
  for (uint32_t i = 0; i + 7 <= 4096; i++)
    if (std::memcmp(p + i, want, 7) == 0) return true;
  return false;
}

// A loop whose BF/S goes into the block's own last ops, a BRA back to the
// start behind `tail` (a partition scan's shape): the chain step into the
// block there runs inline and its ops follow with the registers held, their
// handlers given that block's ops; code written there later runs too.
// A scan whose branch goes into its block's own tail, at code_at:
// L: MOV.L @R7+,R6; CMP/HS R3,R6; BF/S T; ADD #1,R2; DT R8; BT out;
//    ADD #1,R4 (3 times); T: tail; BRA L; slot; out: idle.
// The words and the tail's address.
std::pair<std::vector<uint16_t>, uint32_t> tail_scan(const std::vector<uint16_t>& tail, uint16_t slot) {
  std::vector<uint16_t> w = {0x6676, 0x3632, 0, 0x7201, 0x4810, 0, 0x7401, 0x7401, 0x7401};
  const int t = int(w.size());
  w.insert(w.end(), tail.begin(), tail.end());
  const int bra = int(w.size());
  w.push_back(uint16_t(0xA000 | ((-2 * bra - 4) / 2 & 0xFFF)));
  w.push_back(slot);
  const int out = int(w.size());
  w.push_back(0xAFFE);
  w.push_back(0x0009);
  w[2] = uint16_t(0x8F00 | ((2 * t - 8) / 2));
  w[5] = uint16_t(0x8900 | ((2 * out - 14) / 2));
  return {w, code_at + 2 * t};
}

// The scan's data: `count` words of an LCG from `seed` at `data`, R7 at
// their start, R3 half of the range (the scan goes into its tail below it)
// and `trips` for R8.
void start_scan(TranslateBoard& b, uint32_t data, uint32_t count, uint32_t seed, uint32_t trips) {
  for (uint32_t i = 0; i < count; i++) b.put32(data + 4 * i, seed = seed * 1664525u + 1013904223u);
  b.cpu->reg.r[3] = 0x80000000;
  b.cpu->reg.r[7] = data;
  b.cpu->reg.r[8] = trips;
}

TEST(TranslateBlocks, ABranchIntoTheBlocksOwnTail) {
  constexpr uint32_t data = 0x8C100000;
  const struct {
    const char* what;
    std::vector<uint16_t> tail;
  } cases[] = {
      {"BRA and its slot", {}},
      {"a register op first", {0x6143 /* MOV R4,R1 */}},
      {"a load first, misaligned at the end (its handler)", {0x6B92 /* MOV.L @R9,R11 */}},
      // TST R4,R4; BF over ADD #1,R4 (to the BRA: a branch of the tail leaves it)
      {"a branch out of the tail", {0x2448, 0x8B00, 0x7401}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    const auto [words, tail_at] = tail_scan(c.tail, 0x7501 /* ADD #1,R5 */);
    both.load(code_at, words);
    both.each([&](TranslateBoard& b) {
      start_scan(b, data, 512, 7, 60);
      b.cpu->reg.r[9] = data + 4;
    });
    Sh4Core& cpu = *both.translated.cpu;
    const uint64_t tails = cpu.translator->tails_written;
    both.run(code_at, 4000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[8], 0u);
    EXPECT_GT(cpu.reg.r[5], 40u) << "trips through the tail";
    EXPECT_GT(cpu.translator->tails_written, tails);
    const Sh4Core::Block& tail = cpu.block_cache[(tail_at >> 1) & 0xFFFF];
    ASSERT_EQ(tail.start, tail_at);
    EXPECT_TRUE(links_to(cpu, code_at, tail.host_offset)) << "the site took the tail's record";

    // The tail's slot becomes ADD #2,R5: the loop runs the new code.
    both.load(code_at, tail_scan(c.tail, 0x7502).first);
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[5] = 0;
      b.cpu->reg.r[7] = data;
      b.cpu->reg.r[8] = 60;
    });
    both.run(code_at, 4000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[5] % 2, 0u);
    EXPECT_GT(cpu.reg.r[5], 80u);

    // The loop stopped halfway, then another block takes the tail's slot
    // (its start shares the slot in the block cache) and jumps back into the
    // loop: the loop checks the tail's record once more, and the tail block
    // is decoded again as the blocks decode it.
    both.each([&](TranslateBoard& b) {
      b.cpu->reg.r[5] = 0;
      b.cpu->reg.r[7] = data;
      b.cpu->reg.r[8] = 60;
    });
    both.run(code_at, 300);
    ASSERT_NE(cpu.reg.r[8], 0u);
    const uint32_t stopped_at = cpu.reg.pc;
    ASSERT_EQ(both.interpreted.cpu->reg.pc, stopped_at);
    const uint32_t alias = tail_at + 0x20000;
    both.load(alias, {0x4C2B /* JMP @R12 */, 0x0009});
    both.each([&](TranslateBoard& b) { b.cpu->reg.r[12] = stopped_at; });
    both.run(alias, 4000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[8], 0u);
    EXPECT_EQ(both.interpreted.cpu->blocks_decoded, cpu.blocks_decoded);
    EXPECT_EQ(cpu.block_cache[(tail_at >> 1) & 0xFFFF].start, tail_at);
    EXPECT_GT(cpu.reg.r[5], 80u);

    // Every trip through the tail, until the loads reach a page the tables
    // do not map: from there they go through the bus, each leaving the
    // block at its own address (the tail ran as the block at its start, and
    // the loop is its own running block again behind it).
    constexpr uint32_t unmapped = data + 0x1000;
    both.each([&](TranslateBoard& b) {
      b.cpu->map_page((unmapped & 0x1FFFFFFF) >> 12, nullptr, nullptr);
      b.cpu->reg.r[3] = 0xFFFFFFFF;
      b.cpu->reg.r[7] = unmapped - 400;
      b.cpu->reg.r[9] = data + 6;
      b.accesses.clear();
    });
    both.run(code_at, 4000);
    both.expect_same();
    EXPECT_GT(both.translated.accesses.size(), 20u);
    EXPECT_GT(cpu.reg.r[7], unmapped + 80);
  }
}

// A loop whose branch goes back into its block's own ops (the tail begins
// before the branch, so its block charges more than the ops the branch
// skips), the tail's step run again with nothing checked in between: a
// slice that ends with too few cycles left for the tail's block leaves for
// the run loop there, as the blocks do, at every budget.
TEST(TranslateBlocks, ABranchBackIntoTheBlocksOwnTailFitsTheSlice) {
  const struct {
    const char* what;
    std::vector<uint16_t> words;
  } cases[] = {
      // MOV #6,R7; L: ADD #1,R1; ADD #1,R4; DT R7; BF L; ADD #1,R3; BRA back to the MOV; NOP
      {"BF", {0xE706, 0x7101, 0x7401, 0x4710, 0x8BFB, 0x7301, 0xAFF8, 0x0009}},
      // MOV #6,R7; L: ADD #1,R1; DT R7; BF/S L; ADD #1,R2; BRA back to the MOV; NOP
      {"BF/S", {0xE706, 0x7101, 0x4710, 0x8FFC, 0x7201, 0xAFF9, 0x0009}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.load(code_at, c.words);
    for (int budget = 64; budget < 400; budget++) {
      both.each([&](TranslateBoard& b) { b.cpu->reset(); });
      both.run(code_at, budget);
      ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
      ASSERT_EQ(both.translated.cpu->reg.debt, both.interpreted.cpu->reg.debt) << "budget " << budget;
    }
    both.expect_same();
    EXPECT_GT(both.translated.cpu->translator->tails_written, 0u);
  }
}

// A halfword loop copies its own code one word down: its stores, off a held
// base and off base plus index, find entries on a page without code marks
// for their first trips and then on the loop's own page, whose entry has the
// same bias (one host mapping): the guess matches there too, and only the
// marks (tested where the guess meets a page with marks) see the code. Every
// budget ends on another op, and the whole state agrees with the blocks'.
TEST(TranslateBlocks, StoresWalkFromAPageWithoutMarksOntoCodeAtEveryBudget) {
  // MOV #12,R9; L: MOV.W @R3+,R1; MOV.W R1,@R2; MOV.W R1,@(R0,R2); ADD #2,R2; DT R9; BF L
  const std::vector<uint16_t> words = {0xE90C, 0x6135, 0x2211, 0x0215, 0x7202, 0x4910, 0x8BF9};
  Both both;
  for (int budget = 1; budget < 200; budget++) {
    both.load(code_at, with_idle(words));  // as it was before the last run's stores
    both.each([&](TranslateBoard& b) {
      b.cpu->reset();
      b.cpu->reg.r[0] = 2;
      b.cpu->reg.r[2] = code_at - 8;
      b.cpu->reg.r[3] = code_at + 2;
    });
    both.run(code_at, budget);
    ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
    both.expect_same();
    if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
  }
  EXPECT_NE(both.translated.get32(code_at) & 0xFFFF, 0xE90Cu) << "the stores reached the code";
}

// A byte loop as gcc makes one, on held registers: a load stepping its base,
// the extensions, the sign and immediate tests into T, MOVT, an ADDC and a
// SUBC taking those T values as carries, DMULU.L with MACH and MACL read
// back, DT and BF (and BF/S with a slot); data bytes on both sides of every
// sign and test. Every budget ends on another op of it, and the whole state
// agrees with the blocks' at each.
TEST(TranslateBlocks, AByteLoopsTestsAndCarriesAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> body = {
      0x6144,  // L: MOV.B @R4+,R1
      0x611C,  // EXTU.B R1,R1
      0x621F,  // EXTS.W R1,R2
      0x632E,  // EXTS.B R2,R3
      0x651D,  // EXTU.W R1,R5
      0x4311,  // CMP/PZ R3
      0x0329,  // MOVT R3
      0x4215,  // CMP/PL R2
      0x362E,  // ADDC R2,R6
      0x6013,  // MOV R1,R0
      0xC880,  // TST #0x80,R0
      0x373A,  // SUBC R3,R7
      0x8810,  // CMP/EQ #16,R0
      0x360E,  // ADDC R0,R6
      0x3615,  // DMULU.L R1,R6
      0x080A,  // STS MACH,R8
      0x0A1A,  // STS MACL,R10
      0x4910,  // DT R9
  };
  const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x10, 0x01, 0x90, 0x10, 0xFE, 0x00, 0x6E, 0x81};
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = {0xE90C};  // MOV #12,R9
    words.insert(words.end(), body.begin(), body.end());
    // BF L, or BF/S L with ADD R1,R11 in its slot; the branch is word 19.
    const int32_t disp = (2 - 2 * 19 - 4) / 2;
    words.push_back(uint16_t((delayed ? 0x8F00 : 0x8B00) | (disp & 0xFF)));
    if (delayed) words.push_back(0x3B1C);
    Both both;
    both.load(code_at, with_idle(words));
    for (int budget = 1; budget < 300; budget++) {
      both.each([&](TranslateBoard& b) {
        b.cpu->reset();
        for (uint32_t i = 0; i < sizeof bytes; i++) b.put8(data + i, bytes[i]);
        b.cpu->reg.r[4] = data;
        b.cpu->reg.r[6] = 0xFFFFFFF0;
        b.cpu->reg.r[7] = 3;
        b.cpu->reg.r[11] = 0;
      });
      both.run(code_at, budget);
      ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
      both.expect_same();
      if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.r[4], data + sizeof bytes);
  }
}

// gcc's 64-bit shifts: SHLD and SHAD by a count a MOV #imm set just before
// (left, right, a negative count of 0 that shifts everything out, 0 itself,
// -1), by one an ADD changed after its MOV, with another op between MOV and
// shift, and one in a BF/S slot; the shifted values mixed on every trip.
// Every budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, ShiftsByAMovedCountAtEveryBudget) {
  const std::vector<uint16_t> body = {
      0xE81D,  // L: MOV #29,R8
      0x418D,  // SHLD R8,R1
      0xE8E7,  // MOV #-25,R8
      0x312C,  // ADD R2,R1
      0x428D,  // SHLD R8,R2
      0xEAE0,  // MOV #-32,R10
      0x43AC,  // SHAD R10,R3
      0xEAF9,  // MOV #-7,R10
      0x44AC,  // SHAD R10,R4
      0xEB00,  // MOV #0,R11
      0x45BD,  // SHLD R11,R5
      0xEC03,  // MOV #3,R12
      0x7C01,  // ADD #1,R12
      0x46CD,  // SHLD R12,R6
      0xEDE0,  // MOV #-32,R13
      0x4EDD,  // SHLD R13,R14
      0xEDFF,  // MOV #-1,R13
      0x47DC,  // SHAD R13,R7
      0x319C,  // ADD R9,R1
      0x231A,  // XOR R1,R3
      0x342C,  // ADD R2,R4
      0x351C,  // ADD R1,R5
      0x3E1C,  // ADD R1,R14
      0x373C,  // ADD R3,R7
      0x365C,  // ADD R5,R6
      0x4910,  // DT R9
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = {0xE90C};  // MOV #12,R9
    words.insert(words.end(), body.begin(), body.end());
    // BF L, or BF/S L with SHLD R8,R2 in its slot.
    const int32_t branch = int32_t(words.size());
    const int32_t disp = (2 - 2 * branch - 4) / 2;
    words.push_back(uint16_t((delayed ? 0x8F00 : 0x8B00) | (disp & 0xFF)));
    if (delayed) words.push_back(0x428D);
    Both both;
    both.load(code_at, with_idle(words));
    for (int budget = 1; budget < 400; budget++) {
      both.each([&](TranslateBoard& b) {
        b.cpu->reset();
        const uint32_t start[] = {0,          0x12345678, 0x9ABCDEF0, 0x80000001, 0xF0F0F0F0,
                                  7,          0x01010101, 0x80000000};
        for (uint32_t r = 0; r < 8; r++) b.cpu->reg.r[r] = start[r];
        b.cpu->reg.r[14] = 0xFFFFFFFF;
      });
      both.run(code_at, budget);
      ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
      both.expect_same();
      if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.r[9], 0u);
  }
}

// T kept in the carry from op to op: ADDC and SUBC chains with register and
// immediate moves between, SHLL into ROTCL (a 64-bit shift) and ROTCL into
// ROTCL, a compare whose T is no carry before an ADDC, MOVT, and a BT on the
// carry past a move; the values grow so that carries come and go. Every
// budget ends on another op of it (inside each chain), and the whole state
// agrees with the blocks' at each.
TEST(TranslateBlocks, CarryChainsThroughMovesAtEveryBudget) {
  const std::vector<uint16_t> loop = {
      0xEF0C,  // MOV #12,R15
      0x0008,  // L: CLRT
      0x312E,  // ADDC R2,R1
      0x315C,  // ADD R5,R1 (flags of its own)
      0x312E,  // ADDC R2,R1
      0x6513,  // MOV R1,R5
      0x334E,  // ADDC R4,R3
      0xE607,  // MOV #7,R6
      0x376A,  // SUBC R6,R7
      0x398A,  // SUBC R8,R9
      0x0A29,  // MOVT R10
      0x4B00,  // SHLL R11
      0x6CB3,  // MOV R11,R12
      0x4D24,  // ROTCL R13
      0x4E24,  // ROTCL R14
      0x3122,  // CMP/HS R2,R1
      0x304E,  // ADDC R4,R0
      0x6803,  // MOV R0,R8
      0x8900,  // BT over the next op
      0x342C,  // ADD R2,R4
      0x322C,  // ADD R2,R2
      0x4F10,  // DT R15
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = loop;
    // BF L, or BF/S L with ADDC R3,R11 in its slot.
    const int32_t branch = int32_t(words.size());
    const int32_t disp = (2 - 2 * branch - 4) / 2;
    words.push_back(uint16_t((delayed ? 0x8F00 : 0x8B00) | (disp & 0xFF)));
    if (delayed) words.push_back(0x3B3E);
    Both both;
    both.load(code_at, with_idle(words));
    for (int budget = 1; budget < 320; budget++) {
      both.each([&](TranslateBoard& b) {
        b.cpu->reset();
        const uint32_t start[] = {0xFFFFFFF0, 0x7FFFFFFF, 0x40000001, 0xFFFFFFFF, 0x9E3779B9, 0x50000000, 0, 2,
                                  0x80000000, 1,          0,          0xC0000000, 0,          0x80000001,
                                  0xFFFFFFFE};
        for (uint32_t r = 0; r < 15; r++) b.cpu->reg.r[r] = start[r];
      });
      both.run(code_at, budget);
      ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
      both.expect_same();
      if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.r[15], 0u);
  }
}

// Products read back past the ops between: DMULU.L and DMULS.L with MACH
// and MACL read by STS after moves, arithmetic on held registers, DT and
// PC-relative loads, MACH
// right behind, MUL.L (which leaves MACH as it was) with both read after it,
// and a product's register written again before the next multiply reads it.
// Every budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, ProductsReadBackPastMovesAtEveryBudget) {
  const std::vector<uint16_t> loop = {
      0xEF0C,  // MOV #12,R15
      0x3215,  // L: DMULU.L R1,R2
      0x9DC8,  // MOV.W @(400,PC),R13
      0xE81D,  // MOV #29,R8
      0x331C,  // ADD R1,R3
      0x6433,  // MOV R3,R4
      0x051A,  // STS MACL,R5
      0x7001,  // ADD #1,R0
      0x060A,  // STS MACH,R6
      0x316D,  // DMULS.L R6,R1
      0x070A,  // STS MACH,R7
      0x0137,  // MUL.L R3,R1
      0xD864,  // MOV.L @(400,PC),R8
      0x4810,  // DT R8
      0xCA05,  // XOR #5,R0
      0x091A,  // STS MACL,R9
      0x0A0A,  // STS MACH,R10
      0x051A,  // STS MACL,R5
      0x7501,  // ADD #1,R5
      0x3515,  // DMULU.L R1,R5
      0x0B1A,  // STS MACL,R11
      0x315C,  // ADD R5,R1
      0x326C,  // ADD R6,R2
      0x339C,  // ADD R9,R3
      0x3B7C,  // ADD R7,R11
      0x4F10,  // DT R15
  };
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "BF/S" : "BF");
    std::vector<uint16_t> words = loop;
    // BF L, or BF/S L with STS MACH,R12 in its slot.
    const int32_t branch = int32_t(words.size());
    const int32_t disp = (2 - 2 * branch - 4) / 2;
    words.push_back(uint16_t((delayed ? 0x8F00 : 0x8B00) | (disp & 0xFF)));
    if (delayed) words.push_back(0x0C0A);
    Both both;
    both.load(code_at, with_idle(words));
    for (int budget = 1; budget < 400; budget++) {
      both.each([&](TranslateBoard& b) {
        b.cpu->reset();
        const uint32_t start[] = {0, 0x9E3779B9, 0x7FFFFFFF, 0xFFFFFFF3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t r = 0; r < 13; r++) b.cpu->reg.r[r] = start[r];
        b.put32(code_at + 408, 0x12348765);  // the MOV.W's datum in its low half
        b.put32(code_at + 428, 0x0BADF00D);  // the MOV.L's
      });
      both.run(code_at, budget);
      ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
      both.expect_same();
      if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
    }
    EXPECT_EQ(both.translated.cpu->reg.r[15], 0u);
  }
}

// Stores of values the loop only reads (a memset's fill, taken into a host
// register for the trips), with @-Rn storing a value other than its base and
// a byte store of its own base, DT and BF/S with a step in the slot. Every
// budget ends on another op of it, and the whole state agrees with the
// blocks' at each.
TEST(TranslateBlocks, StoresOfValuesTheLoopOnlyReadsAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> words = {
      0xE10C,  // MOV #12,R1
      0x2061,  // L: MOV.W R6,@R0
      0x2376,  // MOV.L R7,@-R3
      0x2430,  // MOV.B R3,@R4
      0x4110,  // DT R1
      0x8FFA,  // BF/S L
      0x7002,  // ADD #2,R0
  };
  Both both;
  both.load(code_at, with_idle(words));
  for (int budget = 1; budget < 90; budget++) {
    both.each([&](TranslateBoard& b) {
      b.cpu->reset();
      for (uint32_t i = 0; i < 0x100; i += 4) b.put32(data + i, 0);
      b.cpu->reg.r[0] = data;
      b.cpu->reg.r[3] = data + 0x100;
      b.cpu->reg.r[4] = data + 0x80;
      b.cpu->reg.r[6] = 0xA5C3;
      b.cpu->reg.r[7] = 0x12345678;
    });
    both.run(code_at, budget);
    ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
    both.expect_same();
    if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
  }
  EXPECT_EQ(both.translated.get32(data + 0xFC), 0x12345678u);
}

// A partition loop as gcc makes one: two ways back to the block's start,
// the first (BT/S) holding fewer registers than the second (BF behind DT),
// which also keeps R12, R4 and R1 in host registers from trip to trip; the
// first way loads them at its step. Both ways alternate on the data, every
// budget ends on another op, and the whole state agrees with the blocks'.
TEST(TranslateBlocks, TwoWaysBackHoldingDifferentRegistersAtEveryBudget) {
  constexpr uint32_t data = 0x8C100000, out = 0x8C101000;
  const std::vector<uint16_t> words = {
      0xE10C,  // MOV #12,R1
      0x6526,  // L: MOV.L @R2+,R5
      0x3533,  // CMP/GE R3,R5
      0x8DFC,  // BT/S L
      0x66C3,  // MOV R12,R6
      0x7C01,  // ADD #1,R12
      0x2452,  // MOV.L R5,@R4
      0x7404,  // ADD #4,R4
      0x4110,  // DT R1
      0x8BF6,  // BF L
      0x3C6C,  // ADD R6,R12
  };
  Both both;
  both.load(code_at, with_idle(words));
  for (int budget = 1; budget < 160; budget++) {
    both.each([&](TranslateBoard& b) {
      b.cpu->reset();
      uint32_t x = 0x2545F491;
      for (uint32_t i = 0; i < 0x100; i += 4) {
        x = x * 1664525u + 1013904223u;
        b.put32(data + i, x);
        b.put32(out + i, 0);
      }
      b.cpu->reg.r[2] = data;
      b.cpu->reg.r[3] = 0;
      b.cpu->reg.r[4] = out;
      b.cpu->reg.r[12] = 100;
    });
    both.run(code_at, budget);
    ASSERT_EQ(both.translated.cpu->reg.pc, both.interpreted.cpu->reg.pc) << "budget " << budget;
    both.expect_same();
    if (testing::Test::HasFailure()) FAIL() << "budget " << budget;
  }
  EXPECT_EQ(both.translated.cpu->reg.r[1], 0u) << "the loop ran to its end";
  EXPECT_GT(both.translated.cpu->reg.r[2], data + 4 * 14) << "both ways were taken";
}

// A block's store lands on data on most trips and once, late, on the next
// block's code, just before the link there, which has checked its target on
// trips since C++ code last ran: the store's C++ code steps the epoch on, so
// the link checks its target again and the new code runs.
TEST(TranslateBlocks, AStoreIntoTheNextBlocksCodeBeforeItsLink) {
  constexpr uint32_t next = code_at + 0x40, table = 0x8C100000;
  // A: MOV.L @R3+,R2; MOV.W R1,@R2; ADD #1,R1; BRA next; NOP
  // next: ADD #1,R5 (to be rewritten); DT R8; BF A; idle
  const uint16_t to_next = uint16_t(0xA000 | ((next - (code_at + 6) - 4) / 2 & 0xFFF));
  Both both;
  both.load(code_at, {0x6236, 0x2211, 0x7101, to_next, 0x0009});
  both.load(next, {0x7501, 0x4810, uint16_t(0x8B00 | ((code_at - (next + 4) - 4) / 2 & 0xFF)), 0xAFFE, 0x0009});
  both.each([&](TranslateBoard& b) {
    for (uint32_t i = 0; i < 150; i++) b.put32(table + 4 * i, i == 100 ? next : table + 0x800 + 4 * i);
    b.cpu->reg.r[1] = 0x7501;
    b.cpu->reg.r[3] = table;
    b.cpu->reg.r[8] = 150;
  });
  both.run(code_at, 8000);
  both.expect_same();
  EXPECT_EQ(both.translated.cpu->reg.r[8], 0u);
  EXPECT_EQ(both.translated.cpu->reg.r[5], 100u * 1u + 50u * 101u) << "ADD #1 100 times, then ADD #101";
}

// A polling loop whose trips go back through a tail of the jump alone: the
// loop check comes to watch it, and both copies of the tail (behind its fast
// step and behind its checks in full) take the step of the watched head as
// the blocks do, so that its counters and what the check skips stay the
// blocks' own. Idle, the check skips; with a register stepped each trip it
// backs off, and the watched trips count the back-off down.
TEST(TranslateBlocks, APollingLoopThroughATailIsWatchedAsTheBlocksWatchIt) {
  constexpr uint32_t word = 0x8C100000;
  const struct {
    const char* what;
    std::vector<uint16_t> words;
    bool skips;
  } cases[] = {
      // L: MOV.L @R4,R0; TST R0,R0; BF out; BT T; ADD #1,R1; T: BRA L; NOP; out: idle
      {"idle", {0x6042, 0x2008, 0x8B03, 0x8900, 0x7101, 0xAFF9, 0x0009, 0xAFFE, 0x0009}, true},
      // the same with ADD #1,R2 behind the load
      {"busy", {0x6042, 0x7201, 0x2008, 0x8B03, 0x8900, 0x7101, 0xAFF8, 0x0009, 0xAFFE, 0x0009}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.load(code_at, c.words);
    both.each([&](TranslateBoard& b) {
      b.put32(word, 0);
      b.cpu->reg.r[4] = word;
      b.cpu->reg.pc = code_at;
    });
    const Sh4Core& interpreted = *both.interpreted.cpu;
    const Sh4Core& cpu = *both.translated.cpu;
    for (int slice = 0; slice < 40; slice++) {
      SCOPED_TRACE(slice);
      both.each([&](TranslateBoard& b) { b.cpu->run(3000); });
      ASSERT_EQ(cpu.reg.pc, interpreted.reg.pc);
      EXPECT_EQ(cpu.cycles_skipped, interpreted.cycles_skipped);
      EXPECT_EQ(cpu.instructions_run, interpreted.instructions_run);
      EXPECT_EQ(cpu.backoff_wait, interpreted.backoff_wait);
      EXPECT_EQ(cpu.check_countdown, interpreted.check_countdown);
    }
    both.expect_same();
    EXPECT_GT(cpu.translator->tails_written, 0u);
    EXPECT_EQ(cpu.cycles_skipped > 0, c.skips);
  }
}

// Chain steps that found no pair of epoch slots left (the buffer's steps
// took them all) share pair 0, which never holds the epoch: they check in
// full every time, and nothing writes that pair.
TEST(TranslateBlocks, ChainStepsWithoutEpochSlotsCheckInFull) {
  constexpr uint32_t data = 0x8C100000;
  for (const uint32_t left : {0u, 1u}) {
    SCOPED_TRACE(left);
    Both both;
    both.load(code_at, tail_scan({}, 0x7501 /* ADD #1,R5 */).first);
    Sh4Core& cpu = *both.translated.cpu;
    cpu.translator->site_pairs = Sh4Core::site_epoch_pairs - left;
    both.each([&](TranslateBoard& b) { start_scan(b, data, 256, 5, 40); });
    both.run(code_at, 3000);
    both.expect_same();
    EXPECT_EQ(cpu.reg.r[8], 0u);
    EXPECT_GT(cpu.reg.r[5], 20u) << "trips through the tail";
    EXPECT_EQ(cpu.site_epochs[0], 0u);
    EXPECT_EQ(cpu.site_epochs[1], 0u);
  }
}

// A loop whose runs keep their pages, and a branch into its tail skips the
// base's step of the main line: that way back moves the base by another
// amount, so the pages are looked up again every trip. The base walks over
// the end of a page onto one the host keeps elsewhere, a trip's two loads
// astride it.
TEST(TranslateBlocks, ATailsWayBackMovesTheBaseItsOwnWay) {
  constexpr uint32_t page_end = 0x8C101000;
  // L: MOV.L @R7+,R6; MOV.L @R7+,R1; ADD R6,R2; ADD R1,R2; SHLR R10; BT T;
  //    DT R8; BT out; ADD #-16,R7; T: BRA L; NOP; out: idle
  const std::vector<uint16_t> words = {0x6676, 0x6176, 0x326C, 0x321C, 0x4A01, 0x8902, 0x4810,
                                       0x8902, 0x77F0, 0xAFF5, 0x0009, 0xAFFE, 0x0009};
  Both both;
  both.load(code_at, words);
  std::vector<uint8_t> elsewhere[2];
  int k = 0;
  both.each([&](TranslateBoard& b) {
    for (uint32_t i = 0; i < 64; i++) b.put32(page_end - 256 + 4 * i, 0x100 + i);
    for (uint32_t i = 0; i < 64; i++) b.put32(page_end + 4 * i, 0x1000000 + i);  // behind it in the host
    std::vector<uint8_t>& page = elsewhere[k++];
    page.assign(4096, 0);
    for (uint32_t i = 0; i < 64; i++) {
      const uint32_t v = 0x200 + i;
      std::memcpy(page.data() + 4 * i, &v, 4);
    }
    const uint32_t physical = (page_end & 0x1FFFFFFF) >> 12;
    b.cpu->map_page(physical, page.data(), page.data());
    b.cpu->reg.r[7] = page_end - 92;
    b.cpu->reg.r[8] = 12;
    b.cpu->reg.r[10] = 0x77777777;  // three trips through the tail, then one on the main line
  });
  both.run(code_at, 3000);
  both.expect_same();
  const Sh4Core& cpu = *both.translated.cpu;
  EXPECT_EQ(cpu.reg.r[8], 0u);
  EXPECT_GT(cpu.translator->tails_written, 0u);
  EXPECT_GT(cpu.reg.r[7], page_end) << "the base went over the page's end";
}

// One load's site over three pages in turn, each trip another: one in RAM,
// one the host keeps elsewhere (another biased entry) and one without an
// entry (through the bus). The site's guess is wrong every trip and must
// never stand for the page without an entry; then the second page is mapped
// to another buffer between runs, and the guess it left is stale.
TEST(TranslateBlocks, ALoadsPageGuessOverPagesInTurn) {
  constexpr uint32_t list = 0x8C100000, in_ram = 0x8C101000, kept = 0x8C102000, unmapped = 0x8C103000;
  // L: MOV.L @R9+,R7; MOV.L @R7,R6; ADD R6,R2; DT R8; BF L; idle
  const std::vector<uint16_t> words = {0x6796, 0x6672, 0x326C, 0x4810, 0x8BFA, 0xAFFE, 0x0009};
  constexpr uint32_t trips = 30;
  Both both;
  both.load(code_at, words);
  std::vector<uint8_t> elsewhere[2][2];
  uint32_t expected[2] = {};
  int k = 0;
  both.each([&](TranslateBoard& b) {
    const uint32_t pages[3] = {in_ram, kept, unmapped};
    for (uint32_t i = 0; i < trips; i++) {
      const uint32_t at = pages[i % 3] + 4 * i;
      b.put32(list + 4 * i, at);
      b.put32(at, 0x100 * i + 1);  // RAM behind the kept page and read by the bus
    }
    for (int run = 0; run < 2; run++) {
      std::vector<uint8_t>& page = elsewhere[k][run];
      page.assign(4096, 0);
      expected[run] = 0;
      for (uint32_t i = 0; i < trips; i++) {
        const uint32_t v = i % 3 == 1 ? 0x10000 * (run + 1) + i : 0x100 * i + 1;
        if (i % 3 == 1) std::memcpy(page.data() + 4 * i, &v, 4);
        expected[run] += v;
      }
    }
    k++;
    b.cpu->map_page((kept & 0x1FFFFFFF) >> 12, elsewhere[k - 1][0].data(), elsewhere[k - 1][0].data());
    b.cpu->map_page((unmapped & 0x1FFFFFFF) >> 12, nullptr, nullptr);
  });
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    k = 0;
    both.each([&](TranslateBoard& b) {
      if (run == 1) b.cpu->map_page((kept & 0x1FFFFFFF) >> 12, elsewhere[k][1].data(), elsewhere[k][1].data());
      k++;
      b.cpu->reg.r[2] = 0;
      b.cpu->reg.r[8] = trips;
      b.cpu->reg.r[9] = list;
      b.accesses.clear();
    });
    both.run(code_at, 2000);
    both.expect_same();
    EXPECT_EQ(both.translated.cpu->reg.r[2], expected[run]);
    EXPECT_EQ(both.translated.accesses.size(), trips / 3) << "the page without an entry, through the bus";
  }
}

// A slot's store that raises an interrupt's priority over IMASK (IPRA,
// through its slow path) asks to leave: the interrupt is taken at the
// branch's target before anything there runs. BRA to another block, and
// BT/S into the block's own tail.
TEST(TranslateBlocks, ASlotsSlowPathAsksToLeave) {
  constexpr uint32_t vbr = code_at + 0x1000;
  const struct {
    const char* what;
    std::vector<uint16_t> words;
    uint32_t target;
  } cases[] = {
      // L: BRA T; MOV.W R0,@R1; T: ADD R3,R0; BRA L; NOP
      {"BRA", {0xA000, 0x2101, 0x303C, 0xAFFB, 0x0009}, code_at + 4},
      // L: SETT; BT/S T; MOV.W R0,@R1; T: ADD R3,R0; BRA L; NOP
      {"BT/S", {0x0018, 0x8D00, 0x2101, 0x303C, 0xAFFA, 0x0009}, code_at + 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Both both;
    both.load(code_at, c.words);
    both.load(vbr + 0x600, idle);
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      cpu.reg.vbr = vbr;
      cpu.reg.sr = 0x40000000;  // MD, IMASK 0, BL clear
      ASSERT_TRUE(cpu.write_onchip(0xFFD00004, 2, 0));  // IPRA: every field 0
      cpu.update_interrupts();
      cpu.set_interrupt(27, 1);  // TMU0, at priority 0 until IPRA says more
      cpu.reg.r[0] = 0;
      cpu.reg.r[1] = 0xFFD00004;  // IPRA
      cpu.reg.r[3] = 0x0800;      // the third trip writes TMU0's priority 1
    });
    both.run(code_at, 2000);
    both.expect_same();
    const Sh4Core& cpu = *both.translated.cpu;
    EXPECT_EQ(cpu.reg.spc, c.target);
    EXPECT_EQ(cpu.reg.r_bank[0], 0x1000u) << "R0 of bank 0, behind the handler's bank";
  }
}

TEST(TranslateBlocks, TakenBranchGivesBackTheRestOfItsBlock) {
  for (const uint16_t branch : {uint16_t(0x8904) /* BT */, uint16_t(0x8B04) /* BF */}) {
    Both both;
    std::vector<uint16_t> words = {uint16_t(branch == 0x8904 ? 0x0018 : 0x0008), branch};  // SETT / CLRT
    for (int i = 0; i < 5; i++) words.push_back(0x7101);  // ADD #1,R1: skipped
    // Target: 62 times ADD #1,R2, then BRA back with ADD #1,R3 in the slot.
    for (int i = 0; i < 62; i++) words.push_back(0x7201);
    words.push_back(0xAFC0);  // BRA back to the first ADD #1,R2: d = (0x0E - 0x8A - 4) / 2
    words.push_back(0x7301);
    both.load(code_at, words);
    both.run(code_at, 200);
    both.each([&](TranslateBoard& b) {
      EXPECT_EQ(b.cpu->reg.r[1], 0u);
      EXPECT_EQ(b.cpu->reg.r[2], 3u * 62 + 6) << "198 = 3 trips of 64 and 6";
      EXPECT_EQ(b.cpu->reg.r[3], 3u);
      EXPECT_EQ(b.cpu->cycles_run, 200u);
      EXPECT_EQ(b.cpu->instructions_run, 200u);
    });
    both.expect_same();
  }
}

TEST(TranslateBlocks, DelayedBranchesAndTheirSlots) {
  Both both;
  // BSR to a routine that adds and returns with RTS; BT/S taken and not;
  // BRAF and JSR through registers; JMP back to the idle loop.
  const std::vector<uint16_t> words = {
      /* 00 */ 0xB006,  // BSR 0x10
      /* 02 */ 0x7101,  // ADD #1,R1 (slot)
      /* 04 */ 0x0018,  // SETT
      /* 06 */ 0x8D02,  // BT/S 0x0E
      /* 08 */ 0x7201,  // ADD #1,R2 (slot, both ways)
      /* 0A */ 0x7401,  // ADD #1,R4: skipped
      /* 0C */ 0x0009,
      /* 0E */ 0xA009,  // BRA 0x24
      /* 10 */ 0x7310,  // ADD #16,R3 (slot of the BRA at 0E; also the routine's first op)
      /* 12 */ 0x000B,  // RTS
      /* 14 */ 0x7501,  // ADD #1,R5 (slot)
      /* 16 */ 0x0009, 0x0009, 0x0009, 0x0009, 0x0009, 0x0009,
      /* 22 */ 0x0009,
      /* 24 */ 0x0008,  // CLRT
      /* 26 */ 0x8D01,  // BT/S 0x2C: not taken
      /* 28 */ 0x7601,  // ADD #1,R6 (runs as an ordinary op)
      /* 2A */ 0x0623,  // BRAF R6: to 0x2A + 4 + R6 (2) = 0x30
      /* 2C */ 0x7701,  // ADD #1,R7 (slot)
      /* 2E */ 0x0009,
      /* 30 */ 0x480B,  // JSR @R8
      /* 32 */ 0x0009,
      /* 34 */ 0x492B,  // JMP @R9
      /* 36 */ 0x0009,
  };
  both.each([&](TranslateBoard& b) {
    b.cpu->reg.r[6] = 1;
    b.cpu->reg.r[8] = code_at + 0x38;  // the routine at 0x38: RTS with ADD in the slot
    b.cpu->reg.r[9] = code_at + 0x3C;  // the idle loop
  });
  std::vector<uint16_t> all = words;
  all.insert(all.end(), {0x000B, 0x7A01});  // 38: RTS; ADD #1,R10
  all.insert(all.end(), idle.begin(), idle.end());  // 3C
  both.load(code_at, all);
  both.run(code_at, 300);
  both.each([&](TranslateBoard& b) {
    const Sh4Core& cpu = *b.cpu;
    EXPECT_EQ(cpu.reg.r[1], 1u);
    EXPECT_EQ(cpu.reg.r[2], 1u);
    EXPECT_EQ(cpu.reg.r[3], 32u) << "routine once, slot of BRA once";
    EXPECT_EQ(cpu.reg.r[4], 0u);
    EXPECT_EQ(cpu.reg.r[5], 1u);
    EXPECT_EQ(cpu.reg.r[6], 2u);
    EXPECT_EQ(cpu.reg.r[7], 1u);
    EXPECT_EQ(cpu.reg.r[10], 1u);
    EXPECT_EQ(cpu.reg.pr, code_at + 0x34);
    EXPECT_EQ(cpu.reg.pc, code_at + 0x3C);
  });
  both.expect_same();
}

TEST(TranslateBlocksDeathTest, JmpToAnOddAddressEndsWithTheHandlersMessage) {
  EXPECT_DEATH(
      {
        TranslateBoard b;
        b.cpu->enable_host_code();
        b.put_code(code_at, {0x0009, 0x412B /* JMP @R1 */, 0x0009});
        b.cpu->reg.r[1] = 0x8C020001;
        b.cpu->reg.pc = code_at;
        b.cpu->run(100);
      },
      "FATAL: sh4 M pc 8C010002 pr 00000000 sr 700000F0: JMP to an odd address \\(8C010002\\)");
}

// FSCHG in a block: the FMOVs behind it are made for the new SZ. Entered
// again with the other SZ, the same block's FMOVs go to their handlers.
TEST(TranslateBlocks, SzIsAssumedAndTestedAgain) {
  Both both;
  constexpr uint32_t data = 0x8C100000;
  const std::vector<uint16_t> words = {
      0xF12C,  // FMOV FR2,FR1 (SZ 0: one word; SZ 1: DR2 into XD0)
      0xF3FD,  // FSCHG
      0xF42C,  // FMOV DR2,DR4 (after the toggle)
      0xF41A,  // FMOV.S FR1,@R4 or FMOV XD0,@R4
      0xF348,  // FMOV.S @R4,FR3 or FMOV @R4,XD2
  };
  both.load(code_at, with_idle(words));
  for (uint32_t sz : {0u, 1u}) {
    both.each([&](TranslateBoard& b) {
      Sh4Core& cpu = *b.cpu;
      cpu.reg.fpscr = sz << 20;
      for (uint32_t i = 0; i < 16; i++) cpu.reg.fr[i] = 0x40000000 + i, cpu.reg.xf[i] = 0x50000000 + i;
      cpu.reg.r[4] = data;
      std::memset(b.host(data, 16), 0, 16);
    });
    both.run(code_at, 100);
    both.each([&](TranslateBoard& b) {
      const Sh4Core& cpu = *b.cpu;
      if (sz == 0) {
        // FR1 = FR2; toggle to SZ 1; DR4 = DR2; XD0 (XF0, XF1) to memory; memory into XD2.
        EXPECT_EQ(cpu.reg.fr[1], 0x40000002u);
        EXPECT_EQ(cpu.reg.fr[4], 0x40000002u);
        EXPECT_EQ(cpu.reg.fr[5], 0x40000003u);
        EXPECT_EQ(b.get32(data), 0x50000000u);
        EXPECT_EQ(b.get32(data + 4), 0x50000001u);
        EXPECT_EQ(cpu.reg.xf[2], 0x50000000u);
        EXPECT_EQ(cpu.reg.xf[3], 0x50000001u);
        EXPECT_EQ(cpu.reg.fpscr, 1u << 20);
      } else {
        // XD0 = DR2; toggle to SZ 0; FR4 = FR2; FR1 to memory; memory into FR3.
        EXPECT_EQ(cpu.reg.xf[0], 0x40000002u);
        EXPECT_EQ(cpu.reg.xf[1], 0x40000003u);
        EXPECT_EQ(cpu.reg.fr[4], 0x40000002u);
        EXPECT_EQ(b.get32(data), 0x40000001u);
        EXPECT_EQ(cpu.reg.fr[3], 0x40000001u);
        EXPECT_EQ(cpu.reg.fpscr, 0u);
      }
    });
    both.expect_same();
  }
}

TEST(TranslateBlocks, DoublePrecisionSendsTheSingleFormsToTheirHandlers) {
  Both both;
  // FADD DR2,DR4 with PR set; FLOAT FPUL,DR6; FTRC DR4,FPUL; FNEG DR8; FCMP/GT DR2,DR4.
  both.load(code_at, with_idle({0xF420, 0xF62D, 0xF43D, 0xF84D, 0xF425}));
  both.each([&](TranslateBoard& b) {
    Sh4Core& cpu = *b.cpu;
    cpu.reg.fpscr = 1u << 19;
    auto set_dr = [&](int n, double v) {
      uint64_t w;
      std::memcpy(&w, &v, 8);
      cpu.reg.fr[n] = uint32_t(w >> 32);
      cpu.reg.fr[n + 1] = uint32_t(w);
    };
    set_dr(2, 1.25);
    set_dr(4, 2.5);
    set_dr(8, 3.0);
    cpu.reg.fpul = uint32_t(-7);
  });
  both.run(code_at, 100);
  both.each([&](TranslateBoard& b) {
    const Sh4Core& cpu = *b.cpu;
    auto dr = [&](int n) {
      const uint64_t w = uint64_t(cpu.reg.fr[n]) << 32 | cpu.reg.fr[n + 1];
      double v;
      std::memcpy(&v, &w, 8);
      return v;
    };
    EXPECT_EQ(dr(4), 3.75);
    EXPECT_EQ(dr(6), -7.0);
    EXPECT_EQ(cpu.reg.fpul, 3u);
    EXPECT_EQ(dr(8), -3.0);
    EXPECT_EQ(cpu.reg.t, 1u) << "DR4 (3.75) > DR2 (1.25)";
  });
  both.expect_same();
}

// FMAC FR0,FRm,FRn rounded once: with FR0 = FRm = 1 + 2^-12 and
// FRn = -(1 + 2^-11) the result is 2^-24 exactly.
TEST(TranslateBlocks, FmacFusedOrThroughItsHandler) {
  for (const char* no_fma : {"0", "1"}) {
    setenv("VESK_SH4_NO_FMA", no_fma, 1);
    TranslateBoard b;
    b.cpu->enable_host_code();
    unsetenv("VESK_SH4_NO_FMA");
    Sh4Translator& t = *b.cpu->translator;
    EXPECT_EQ(t.use_fma, no_fma[0] == '0' && host_allows_sh4_fma());
    Sh4::Op fmac;
    Sh4Core::decode_op(0xF21E, code_at, fmac);  // FMAC FR0,FR1,FR2
    EXPECT_EQ(t.has_inline_code(*b.cpu, fmac), t.use_fma);
    b.put_code(code_at, with_idle({0xF21E}));
    b.cpu->reg.fr[0] = b.cpu->reg.fr[1] = 0x3F800800;  // 1 + 2^-12
    b.cpu->reg.fr[2] = 0xBF801000;                     // -(1 + 2^-11)
    b.cpu->reg.pc = code_at;
    b.cpu->run(50);
    EXPECT_EQ(b.cpu->reg.fr[2], 0x33800000u) << no_fma;
  }
}

// Every way out of an inline op (the SZ test, no entry or misalignment, a
// page of current code) leads to one slow path, which comes back behind it.
TEST(TranslateBlocks, TheTestsOfAStoreShareOneSlowPath) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  cpu.enable_host_code();
  b.put_code(code_at, {0xF21A /* FMOV.S FR1,@R2 */, 0xE105 /* MOV #5,R1 */, 0xAFFE, 0x0009});
  cpu.reg.pc = code_at;
  cpu.reg.r[2] = 0x8C100000;
  cpu.run(100);
  ASSERT_EQ(cpu.blocks.size(), 2u);
  // The first block's record is gone; translate it again to see it.
  Sh4Core::Block block = cpu.blocks[0];
  cpu.translate_block(block);
  ASSERT_EQ(cpu.slow_paths.size(), 1u);
  const Sh4SlowPath s = cpu.slow_paths[0];
  EXPECT_EQ(s.source_count, 3u);
  EXPECT_EQ(s.op, 0u);
  const uint8_t* code = cpu.translator->code;
  uint32_t target = 0;
  for (uint32_t h = 0; h < s.source_count; h++) {
    int32_t rel;
    std::memcpy(&rel, code + s.sources[h], 4);
    const uint32_t to = s.sources[h] + 4 + uint32_t(rel);
    if (h == 0) target = to;
    EXPECT_EQ(to, target) << "hole " << h;
  }
  // The slow path: the handler with the op's address, the leave test, back to resume.
  const std::vector<std::vector<uint8_t>> chunk = {{code + target, code + cpu.translator->size}};
  const std::string text = objdump_x86_64(chunk)[0];
  char call[64];
  std::snprintf(call, sizeof call, "mov rdi,rbx; movabs rsi,0x%llx; call ",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block.ops)));
  EXPECT_EQ(text.rfind(call, 0), 0u) << text;
  char back[32];
  std::snprintf(back, sizeof back, "jmp 0x%llx",
                static_cast<unsigned long long>(int64_t(int32_t(s.resume - target))));
  EXPECT_NE(text.find(std::string("test rax,rax; jne ")), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - std::strlen(back)), back) << text;
}

// ---- The code buffer. ----

// The largest blocks stay well within the room kept free before each: 64
// ops of branches whose exits each hold a slot copy with a store, registers
// held; branches back to the block's start (translated twice).
TEST(TranslateBuffer, TheLargestBlocksFitTheirRoom) {
  struct Shape {
    const char* name;
    std::vector<uint16_t> words;
  };
  std::vector<Shape> shapes(5);
  shapes[0].name = "BT/S with a store in each slot";
  shapes[1].name = "BT with stores between";
  shapes[2].name = "BF/S back to the start, FMOV stores in the slots";
  shapes[3].name = "stores of held registers";
  shapes[4].name = "BT/S into the block's own tail of stores, a store in each slot";
  for (int k = 0; k < 32; k++) {
    shapes[0].words.insert(shapes[0].words.end(), {0x8D00, uint16_t(0x2126 + (k % 6) * 0x100)});  // BT/S; MOV.L R2,@-Rk
    shapes[1].words.insert(shapes[1].words.end(), {0x8900, uint16_t(0x2126 + (k % 6) * 0x100)});  // BT; MOV.L
    const int32_t back = (0 - (4 * k) - 4) / 2;  // to the start
    shapes[2].words.insert(shapes[2].words.end(), {uint16_t(0x8F00 | (back & 0xFF)), 0xF21B});  // BF/S; FMOV.S FR1,@-R2
    shapes[3].words.insert(shapes[3].words.end(), {uint16_t(0x7101 + (k % 7) * 0x100), uint16_t(0x2A16 + (k % 5) * 0x10)});
    if (k < 28) {
      // BT/S to op 56, the tail: 6 stores, then BRA to the start.
      shapes[4].words.insert(shapes[4].words.end(), {uint16_t(0x8D00 | (54 - 2 * k)), uint16_t(0x2126 + (k % 6) * 0x100)});
    }
  }
  for (int k = 0; k < 6; k++) shapes[4].words.push_back(uint16_t(0x2126 + (k % 6) * 0x100));
  shapes[4].words.insert(shapes[4].words.end(), {0xAFC0, 0x0009});
  for (const Shape& shape : shapes) {
    TranslateBoard b;
    Sh4Core& cpu = *b.cpu;
    cpu.enable_host_code();
    b.put_code(code_at, shape.words);
    Sh4Core::Block block;
    std::vector<Sh4::Op> ops;
    ASSERT_TRUE(cpu.decode_block(code_at, 64, block, ops)) << shape.name;
    EXPECT_EQ(block.op_count, 64u) << shape.name;
    block.start = code_at;
    const uint64_t tails = cpu.translator->tails_written;
    const uint32_t before = cpu.translator->size;
    cpu.translate_block(block);
    EXPECT_LE(cpu.translator->size - before, Sh4Translator::block_room * 7 / 8) << shape.name;
    if (&shape == &shapes[4]) {
      EXPECT_GT(cpu.translator->tails_written, tails) << "some exits took the tail";
    }
  }
}


// A translator that got no executable memory: blocks run as ops, nothing
// is translated and the buffer's room never forces a drop.
TEST(TranslateBuffer, WithoutABufferBlocksRunAsOps) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  cpu.translator.reset(new Sh4Translator(cpu, nullptr, Sh4Translator::buffer_size));
  cpu.enable_host_code();
  EXPECT_FALSE(cpu.has_host_code);
  EXPECT_EQ(cpu.translator->entry, nullptr);
  b.put_code(code_at, with_idle({0xE105, 0x7102, 0x4105 /* ROTR R1 */}));
  cpu.reg.pc = code_at;
  cpu.run(300);
  EXPECT_EQ(cpu.reg.r[1], 0x80000003u);
  ASSERT_FALSE(cpu.blocks.empty());
  for (const Sh4Core::Block& block : cpu.blocks) EXPECT_EQ(block.host_offset, 0u);
  EXPECT_EQ(cpu.drop_count, 0u);
}

// A translator over a small buffer of its own fills it and drops every
// block at the low-water mark; the entry is written again and code runs on.
TEST(TranslateBuffer, LowWaterDropAndTheEntryWrittenAgain) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  constexpr uint32_t length = 128 * 1024;
  uint8_t* buffer = map_near_text(length);
  ASSERT_NE(buffer, nullptr);
  cpu.translator.reset(new Sh4Translator(cpu, buffer, length));
  cpu.translator->emit_entry();
  cpu.has_host_code = true;
  cpu.host_code = buffer;
  // 600 blocks of 60 ADDs and a BRA to the next: far more code than the buffer holds.
  constexpr uint32_t blocks = 600;
  for (uint32_t k = 0; k < blocks; k++) {
    std::vector<uint16_t> words(60, 0x7101);
    words.push_back(0xA002);  // BRA to the next 128-byte block
    words.push_back(0x7201);
    b.put_code(code_at + 128 * k, words);
  }
  b.put_code(code_at + 128 * blocks, idle);
  cpu.reg.pc = code_at;
  cpu.run(int(blocks * 62 + 100));
  EXPECT_EQ(cpu.reg.r[1], 60u * blocks);
  EXPECT_EQ(cpu.reg.r[2], blocks);
  EXPECT_GE(cpu.drop_count, 2u);
  EXPECT_LE(cpu.translator->size, length);
  EXPECT_EQ(cpu.translator->far_calls, 0u);
}

// A buffer anywhere: handlers out of rel32 reach are called the long way,
// counted, and the code still runs.
TEST(TranslateBuffer, AFarBufferRunsThroughLongCalls) {
  TranslateBoard b;
  Sh4Core& cpu = *b.cpu;
  constexpr uint32_t length = 1 << 20;
  // Far from the program: 64 GiB above it, or wherever the kernel puts it.
  uint8_t* want = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(&map_code) + (uintptr_t{64} << 30)) &
                                             ~uintptr_t{0xFFFFF});
  uint8_t* buffer = map_code(want, length);
  if (!buffer) buffer = map_code(nullptr, length);
  ASSERT_NE(buffer, nullptr);
  const int64_t distance = int64_t(reinterpret_cast<uintptr_t>(buffer) - reinterpret_cast<uintptr_t>(&map_code));
  if (distance > -(int64_t(1) << 31) && distance < (int64_t(1) << 31)) {
    munmap(buffer, length);
    GTEST_SKIP() << "no buffer out of reach could be had";
  }
  cpu.translator.reset(new Sh4Translator(cpu, buffer, length));
  cpu.translator->emit_entry();
  cpu.has_host_code = true;
  cpu.host_code = buffer;
  b.put_code(code_at, with_idle({0xE105, 0x0018 /* SETT */, 0x3117 /* CMP/GT R1,R1 */, 0x0129 /* MOVT R1 */,
                                 0x4105 /* ROTR R1: a handler */}));
  cpu.reg.pc = code_at;
  cpu.run(100);
  EXPECT_EQ(cpu.reg.r[1], 0u) << "MOVT gave 0, ROTR of 0";
  EXPECT_EQ(cpu.reg.t, 0u);
  EXPECT_GT(cpu.translator->far_calls, 0u);
}

// ---- How much runs inline. ----

// Runs a kernel instruction by instruction on an interpreted CPU and counts
// each op by the form the translator gives it.
struct InlineCount {
  uint64_t inline_ops = 0, handler_ops = 0;
};

InlineCount count_kernel(TranslateBoard& b, const Sh4Translator& t, uint32_t stop) {
  Sh4Core& cpu = *b.cpu;
  InlineCount count;
  cpu.slice_length = 1 << 30;
  cpu.reg.cycles_left = 1 << 30;
  for (int steps = 0; cpu.reg.pc != stop && steps < 1000000; steps++) {
    std::vector<Sh4::Op> ops;
    Sh4Core::Block block;
    if (!cpu.decode_block(cpu.reg.pc, 1, block, ops)) break;
    for (uint32_t i = 0; i < block.op_count; i++)
      (t.has_inline_code(cpu, ops[i]) ? count.inline_ops : count.handler_ops)++;
    cpu.set_current_block(&block);
    cpu.reg.cycles_left -= block.op_count;
    ops[0].handler(cpu, ops.data());
    cpu.set_current_block(nullptr);
  }
  EXPECT_EQ(cpu.reg.pc, stop);
  return count;
}

TEST(TranslateUse, TypicalKernelsRunMostlyInline) {
  struct Kernel {
    const char* name;
    std::vector<uint16_t> words;
    uint32_t stop;  // offset of the end
  };
  const Kernel kernels[] = {
      // Copy and sum 256 words: MOV.L @R4+,R0; MOV.L R0,@R5; ADD #4,R5; ADD R0,R1; DT R6; BF/S; XOR R1,R2.
      {"copy", {0x6046, 0x2502, 0x7504, 0x310C, 0x4610, 0x8FF9, 0x221A}, 14},
      // A dot product: FMOV.S @R4+,FR8; FMOV.S @R5+,FR9; FMUL FR8,FR9; FADD FR9,FR10; DT R6; BF/S; ADD #1,R1.
      {"dot", {0xF849, 0xF959, 0xF982, 0xFA90, 0x4610, 0x8FF9, 0x7101}, 14},
      // A call per element: BSR f; ADD #1,R7; CMP/HS R6,R7; BF back; (end) ...
      // f: STS.L PR,@-R15; MOV R7,R0; SHLL2 R0; MOV.L @(R0,R4),R3; ADD R3,R1; LDS.L @R15+,PR; RTS; NOP.
      {"calls",
       {0xB006, 0x7701, 0x3762, 0x8BFB, 0x0009, 0x0009, 0x0009, 0x0009, 0x4F22, 0x6073, 0x4008, 0x034E, 0x313C,
        0x4F26, 0x000B, 0x0009},
       8},
  };
  TranslateBoard translated;
  translated.cpu->enable_host_code();
  for (const Kernel& k : kernels) {
    TranslateBoard b;
    b.put_code(code_at, k.words);
    for (uint32_t i = 0; i < 512; i++) b.put32(0x8C100000 + 4 * i, 0x3F800000 + i);
    Sh4Core& cpu = *b.cpu;
    cpu.reg.pc = code_at;
    cpu.reg.r[4] = 0x8C100000;
    cpu.reg.r[5] = 0x8C101000;
    cpu.reg.r[6] = 200;
    cpu.reg.r[15] = 0x8C110000;
    const InlineCount c = count_kernel(b, *translated.cpu->translator, code_at + k.stop);
    const uint64_t all = c.inline_ops + c.handler_ops;
    EXPECT_GT(all, 1000u) << k.name;
    EXPECT_GE(c.inline_ops * 10, all * 9) << k.name << ": " << c.inline_ops << " inline of " << all;
  }
}

TEST(TranslateUse, TheSwitchForTheBoards) {
  unsetenv("VESK_SH4_TRANSLATE");
  EXPECT_TRUE(sh4_translate_wanted());
  for (const char* off : {"0", "false", "FALSE"}) {
    setenv("VESK_SH4_TRANSLATE", off, 1);
    EXPECT_FALSE(sh4_translate_wanted()) << off;
  }
  setenv("VESK_SH4_TRANSLATE", "maybe", 1);
  EXPECT_TRUE(sh4_translate_wanted());
  unsetenv("VESK_SH4_TRANSLATE");
}

}  // namespace
}  // namespace vesk::test
