// The translator's encoders checked against binutils' disassembler, and the
// entry sequence and exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostcode/objdump.h"

#include "sh4/translate_test_util.h"

namespace vesk::test {
namespace {

// One row of the table: a snippet of encoder calls and the two independent forms its output has to
// match. A wrong encoding that still decodes to something plausible fails on the bytes, and a
// mistyped byte string fails on the text.
struct EncoderGolden {
  const char* name;
  // A plain function pointer, so the lambdas capture nothing. Whatever a row needs, such as a
  // flag, a label or a slow path record, it sets up inside its own body.
  void (*emit)(Sh4Translator&);
  // Lowercase hex pairs with single spaces between them, compared as a string with what hex()
  // gives.
  const char* bytes;
  // Instructions joined by "; ". Jump and call targets read as offsets from the start of the
  // snippet, so they match the offsets given to patch_rel32.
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
       // Five runs of 15 bytes that differ only in the opcode of the second instruction: 03, 2b,
       // 23, 0b, 33. The cmp form has its own row above.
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
       // Starts zeroed; the lookup records in it the jumps that still lack a target.
       Sh4SlowPath s{};
       // Set by hand so that the expected bytes do not depend on the machine running the test.
       t.use_bmi2 = true;
       // Rotating right by 12 puts the page number at the bottom and the address's low bits just
       // above its 20 bits; the mask keeps two of them. Address 0x8C010002 gives 0x0028C010, an
       // index past 0xFFFFF, while the aligned 0x8C010000 gives 0x8C010. One compare thus covers
       // both page and alignment.
       t.emit_page_lookup(x64::r13, 4, s);
       // Gives the open jne a target so that its displacement is fixed. The jump ends at 0x21,
       // hence 0x80 - 0x21 = 0x5f. Nothing has to exist at 0x80, as the snippet is only read back
       // and not run.
       patch_rel32(t.code, 0x80, s.guess_hole);
     },
     "48 8b 93 c0 0a 01 00 c4 e3 7b f0 c8 0c 81 e1 ff ff 3f 00 49 3b 94 cd 00 00 80 00 0f 85 5f 00 00 00",
     "mov rdx,QWORD PTR [rbx+0x10ac0]; rorx ecx,eax,0xc; and ecx,0x3fffff; "
     "cmp rdx,QWORD PTR [r13+rcx*8+0x800000]; jne 0x80"},  // page_guesses
    // A wrong guess: the entry, tested, kept, and back.
    {"guess_refill", [](Sh4Translator& t) {
       // A slow path filled in by hand in place of a lookup. The refill emits no index
       // computation: it uses rcx as the lookup left it, so nothing between the two may change
       // that register.
       Sh4SlowPath s{};
       // The number of the register holding the table, here r13.
       s.guess_table = 13;
       // Offset from rbx of the place where the guess is kept.
       s.guess_slot = 0x106e0;
       // Has to be emitted before the refill, which points this jump at its own first byte: the
       // jne ends at 6 and goes to 6.
       s.guess_hole = t.emit_jne();
       // Where the refill returns to. Its last jump ends at 0x20, so the two-byte form with a
       // displacement of 0x20 reaches 0x40.
       s.guess_resume = 0x40;
       t.emit_guess_refill(s);
       // The exit for an empty entry. It is taken before the store, so a null entry does not
       // replace the guess.
       patch_rel32(t.code, 0x80, s.sources[0]);
     },
     "0f 85 00 00 00 00 49 8b 94 cd 00 00 80 00 48 85 d2 0f 84 69 00 00 00 48 89 93 e0 06 01 00 eb 20",
     "jne 0x6; mov rdx,QWORD PTR [r13+rcx*8+0x800000]; test rdx,rdx; je 0x80; "
     "mov QWORD PTR [rbx+0x106e0],rdx; jmp 0x40"},
    {"page_index_2_r9", [](Sh4Translator& t) {
       // Two bytes have one alignment bit, so the mask keeps 21 bits where four bytes keep 22.
       t.use_bmi2 = true;
       t.emit_page_index(x64::r9d, 2);
     },
     "c4 c3 7b f0 c9 0c 81 e1 ff ff 1f 00", "rorx ecx,r9d,0xc; and ecx,0x1fffff"},
    {"page_index_4_r9_without_rorx", [](Sh4Translator& t) {
       // Without rorx the rotate works in place, so the address is copied to ecx first and r9d
       // stays intact, as it does with rorx.
       t.use_bmi2 = false;
       t.emit_page_index(x64::r9d, 4);
     },
     "44 89 c9 c1 c9 0c 81 e1 ff ff 3f 00", "mov ecx,r9d; ror ecx,0xc; and ecx,0x3fffff"},
    {"lookup_write_1", [](Sh4Translator& t) {
       // One byte cannot be misaligned, so a shift by 12 leaves just the page number and needs no
       // mask. r14 is the table of write pages, as the entry sequence loads it.
       Sh4SlowPath s{};
       t.emit_page_lookup(x64::r14, 1, s);
       patch_rel32(t.code, 0x80, s.guess_hole);
     },
     "48 8b 93 c0 2a 01 00 89 c1 c1 e9 0c 49 3b 94 ce 00 00 80 00 0f 85 66 00 00 00",
     "mov rdx,QWORD PTR [rbx+0x12ac0]; mov ecx,eax; shr ecx,0xc; cmp rdx,QWORD PTR [r14+rcx*8+0x800000]; "
     "jne 0x80"},
    {"lookup_read_8", [](Sh4Translator& t) {
       // Eight bytes index by the page alone, and the low three address bits get a test of their
       // own after the page compare. That gives a second way out, kept in sources apart from
       // guess_hole.
       Sh4SlowPath s{};
       t.emit_page_lookup(x64::r13, 8, s);
       patch_rel32(t.code, 0x80, s.guess_hole);
       // Patches as many exits as were recorded; the expected bytes hold one, the jne after the
       // alignment test.
       for (uint32_t h = 0; h < s.source_count; h++) patch_rel32(t.code, 0x80, s.sources[h]);
     },
     "48 8b 93 c0 0a 01 00 89 c1 c1 e9 0c 49 3b 94 cd 00 00 80 00 0f 85 66 00 00 00 a8 07 0f 85 5e 00 00 00",
     "mov rdx,QWORD PTR [rbx+0x10ac0]; mov ecx,eax; shr ecx,0xc; cmp rdx,QWORD PTR [r13+rcx*8+0x800000]; "
     "jne 0x80; test al,0x7; jne 0x80"},
    {"handler_call_short", [](Sh4Translator& t) {
       // The target lies in the same buffer, so a rel32 call reaches it: the call ends at 0x12 and
       // 0x100 - 0x12 = 0xee. Op 7 becomes 0x70 in rsi, 16 bytes per op.
       t.emit_handler_call(reinterpret_cast<Sh4Core::ReturningHandler>(t.code + 0x100), 7);
     },
     "48 89 df 48 be 70 00 00 00 00 00 00 00 e8 ee 00 00 00", "mov rdi,rbx; movabs rsi,0x70; call 0x100"},
    {"handler_call_long", [](Sh4Translator& t) {
       // Op 8 gives 0x80, which no longer fits a signed byte. The immediate keeps its eight bytes
       // either way, so the call stays at the same offset with the same displacement.
       t.emit_handler_call(reinterpret_cast<Sh4Core::ReturningHandler>(t.code + 0x100), 8);
     },
     "48 89 df 48 be 80 00 00 00 00 00 00 00 e8 ee 00 00 00", "mov rdi,rbx; movabs rsi,0x80; call 0x100"},
    {"dispatch_result", [](Sh4Translator& t) {
       // Stands in for the label that emit_entry sets. A result of 1 leaves through it (the je
       // ends at 6, so 0x30 - 6 = 0x2a); any other value is counted and jumped to as an address.
       t.exit_label = 0x30;
       t.emit_dispatch_result();
     },
     "48 83 f8 01 74 2a 48 ff 83 98 06 00 00 ff e0",
     "cmp rax,0x1; je 0x30; inc QWORD PTR [rbx+0x698]; jmp rax"},  // host_epoch
};

// Checks the bytes of each row first, then has all the snippets disassembled in one call and
// compares the texts by index, so chunks must stay in table order.
TEST(TranslateEncoders, BytesAndDisassemblyOfEveryEncoder) {
  std::vector<std::vector<uint8_t>> chunks;
  for (const EncoderGolden& g : encoder_goldens) {
    // A new one for each row: displacements count from offset 0, and a flag such as use_bmi2 set
    // by one row must not reach the next.
    Scratch s;
    g.emit(*s.t);
    chunks.push_back(s.bytes());
    // Does not stop at a mismatch, so the disassembly of a wrong encoding is still reported below.
    EXPECT_EQ(hex(chunks.back().data(), chunks.back().size()), g.bytes) << g.name;
  }
  const std::vector<std::string> texts = objdump_x86_64(chunks);
  for (size_t i = 0; i < chunks.size(); i++) EXPECT_EQ(texts[i], encoder_goldens[i].text) << encoder_goldens[i].name;
}

// The entry saves the registers that generated code keeps its bases in, loads those bases and
// jumps to the address passed as second argument; the exit undoes it in reverse order.
TEST(TranslateEncoders, EntrySequenceAndExit) {
  Scratch s;
  Sh4Core& cpu = *s.board.cpu;
  s.t->size = 0x200;  // the entry restarts the buffer
  s.t->emit_entry();
  EXPECT_EQ(s.t->entry, s.t->code);
  // The exit begins right behind "jmp rsi": 10 bytes of pushes, 4 for the sub, 3 for the mov,
  // three movabs of 10 and 2 for the jump make 49.
  EXPECT_EQ(s.t->exit_label, 49u);
  const std::vector<std::vector<uint8_t>> chunks = {s.bytes()};
  // Built at run time because the addresses belong to this board's CPU. rbp points 128 bytes into
  // the registers so that words 0 to 63 are reachable with a one-byte displacement. Six pushes,
  // the return address and the extra 8 bytes make 64, which keeps the stack 16-byte aligned for
  // calls to handlers.
  const std::string expected =
      "push rbx; push r12; push rbp; push r13; push r14; push r15; sub rsp,0x8; mov rbx,rdi; movabs rbp," +
      hex64(reinterpret_cast<uintptr_t>(&cpu.reg) + 128) + "; movabs r13," +
      hex64(reinterpret_cast<uintptr_t>(cpu.read_pages.get())) + "; movabs r14," +
      hex64(reinterpret_cast<uintptr_t>(cpu.write_pages.get())) + "; jmp rsi; add rsp,0x8; pop r15; pop r14; pop r13; pop rbp; pop r12; pop rbx; ret";
  EXPECT_EQ(objdump_x86_64(chunks)[0], expected);
  // Measured from the start of the CPU object, the address the entry puts in rbx.
  EXPECT_EQ(s.t->generation_offset, uint32_t(reinterpret_cast<uint8_t*>(&cpu.reg.generation) -
                                             reinterpret_cast<uint8_t*>(&cpu)));
  EXPECT_EQ(s.t->page_shift, 12u);
  // 131072 pages of 4096 bytes are 0x20000000 bytes, the whole 29-bit physical range.
  EXPECT_EQ(s.t->physical_pages, 131072u);
}

}  // namespace
}  // namespace vesk::test
